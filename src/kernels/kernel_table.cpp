#include "kernels/kernel_table.h"

#include <atomic>
#include <mutex>

#include "kernels/cpu_features.h"
#include "kernels/kernel_names.h"

// The one place that knows whether the x86 routines are built.
#ifdef KELODV_X86_KERNELS
#include "kernels/x86/kernels_x86.h"
#define KELODV_X86(routine) routine
#else
#define KELODV_X86(routine) nullptr
#endif

namespace kelodv {

KernelTable Kernels{};

namespace {

// Kernel sets from the lowest requirement up; each one includes the one
// before it, so a slot can be upgraded step by step.
enum class Tier {
  reference,
  // 64-bit vector registers with the integer extensions that both SSE and
  // AMD's extended MMX bring.
  vector64,
  // Usable MMX and SSE: 128-bit stores.
  vector128,
  sse2,
  // 256-bit integer vectors, with BMI2's flagless shifts (both came with the
  // same processors).
  avx2,
  // 512-bit vectors with byte and word lanes and the 128/256-bit encodings.
  avx512,
  // And VBMI's byte permutes across two registers (tables held in registers).
  avx512vbmi,
};

constexpr bool reaches(const CpuFeatures& f, Tier tier) {
  switch (tier) {
    case Tier::reference:
      return true;
    case Tier::vector64:
      return f.hasMmxAndSse || (f.hasMmx && f.hasAmdMmxExtensions);
    case Tier::vector128:
      return f.hasMmxAndSse;
    case Tier::sse2:
      return f.hasMmxAndSse && f.hasSse2;
    case Tier::avx2:
      return reaches(f, Tier::sse2) && f.hasAvx2 && f.hasBmi2;
    case Tier::avx512:
      return reaches(f, Tier::avx2) && f.hasAvx512;
    case Tier::avx512vbmi:
      return reaches(f, Tier::avx512) && f.hasAvx512Vbmi;
  }
  return false;
}

template <typename Fn>
struct Routine {
  Tier tier;
  const char* name;
  Fn fn;  // nullptr until the routine is built for this architecture
};

template <typename Fn, std::size_t N>
struct Slot {
  const char* name;
  Fn KernelTable::*member;
  Routine<Fn> routines[N];  // routines[0] is the reference
};

// The candidates of every slot. Adding an accelerated routine is filling in
// its entry.
constexpr Slot<ClearSegmentBlocksFn, 4> kClear{
    "clearSegmentBlocks",
    &KernelTable::clearSegmentBlocks,
    {{Tier::reference, "clearSegmentBlocksReference", clearSegmentBlocksReference},
     {Tier::vector64, "clearSegmentBlocksByteString", KELODV_X86(clearSegmentBlocksByteString)},
     {Tier::vector128, "clearSegmentBlocksSse", KELODV_X86(clearSegmentBlocksSse)},
     {Tier::avx2, "clearSegmentBlocksAvx2", KELODV_X86(clearSegmentBlocksAvx2)}}};
constexpr Slot<SmoothMacroblockSeamsFn, 5> kSmooth{
    "smoothMacroblockSeams",
    &KernelTable::smoothMacroblockSeams,
    {{Tier::reference, "smoothMacroblockSeamsReference", smoothMacroblockSeamsReference},
     {Tier::vector64, "smoothMacroblockSeamsMmx", nullptr},
     {Tier::sse2, "smoothMacroblockSeamsSse2", KELODV_X86(smoothMacroblockSeamsSse2)},
     {Tier::avx2, "smoothMacroblockSeamsAvx2", KELODV_X86(smoothMacroblockSeamsAvx2)},
     {Tier::avx512, "smoothMacroblockSeamsAvx512", KELODV_X86(smoothMacroblockSeamsAvx512)}}};
constexpr Slot<ExpandDeferredSeamPixelsFn, 4> kExpandDeferred{
    "expandDeferredSeamPixels",
    &KernelTable::expandDeferredSeamPixels,
    {{Tier::reference, "expandDeferredSeamPixelsReference", expandDeferredSeamPixelsReference},
     {Tier::sse2, "expandDeferredSeamPixelsSse2", KELODV_X86(expandDeferredSeamPixelsSse2)},
     {Tier::avx2, "expandDeferredSeamPixelsAvx2", KELODV_X86(expandDeferredSeamPixelsAvx2)},
     {Tier::avx512, "expandDeferredSeamPixelsAvx512", KELODV_X86(expandDeferredSeamPixelsAvx512)}}};
// Both conditions of the 64-bit tier bring the store fence.
constexpr Slot<FinishFrameFn, 2> kFinish{
    "finishFrame",
    &KernelTable::finishFrame,
    {{Tier::reference, "finishFrameReference", finishFrameReference},
     {Tier::vector64, "finishFrameStoreFence", KELODV_X86(finishFrameStoreFence)}}};
constexpr Slot<OutputMacroblockFn, 5> kOutput4Half{
    "outputMacroblock4Half",
    &KernelTable::outputMacroblock4Half,
    {{Tier::reference, "outputMacroblockReference", outputMacroblockReference},
     {Tier::vector64, "outputMacroblock4HalfMmx", nullptr},
     {Tier::sse2, "outputMacroblock4Sse2", KELODV_X86(outputMacroblock4Sse2)},
     {Tier::avx2, "outputMacroblock4Avx2", KELODV_X86(outputMacroblock4Avx2)},
     {Tier::avx512, "outputMacroblock4Avx512", KELODV_X86(outputMacroblock4Avx512)}}};
constexpr Slot<OutputMacroblockFn, 5> kOutput4Full{
    "outputMacroblock4Full",
    &KernelTable::outputMacroblock4Full,
    {{Tier::reference, "outputMacroblockReference", outputMacroblockReference},
     {Tier::vector64, "outputMacroblock4FullMmx", nullptr},
     {Tier::sse2, "outputMacroblock4Sse2", KELODV_X86(outputMacroblock4Sse2)},
     {Tier::avx2, "outputMacroblock4Avx2", KELODV_X86(outputMacroblock4Avx2)},
     {Tier::avx512, "outputMacroblock4Avx512", KELODV_X86(outputMacroblock4Avx512)}}};
constexpr Slot<OutputMacroblockFn, 5> kOutput2Quarter{
    "outputMacroblock2Quarter",
    &KernelTable::outputMacroblock2Quarter,
    {{Tier::reference, "outputMacroblockReference", outputMacroblockReference},
     {Tier::vector64, "outputMacroblock2QuarterMmx", nullptr},
     {Tier::sse2, "outputMacroblock2Sse2", KELODV_X86(outputMacroblock2Sse2)},
     {Tier::avx2, "outputMacroblock2Avx2", KELODV_X86(outputMacroblock2Avx2)},
     {Tier::avx512, "outputMacroblock2Avx512", KELODV_X86(outputMacroblock2Avx512)}}};
constexpr Slot<OutputMacroblockFn, 5> kOutput2Half{
    "outputMacroblock2Half",
    &KernelTable::outputMacroblock2Half,
    {{Tier::reference, "outputMacroblockReference", outputMacroblockReference},
     {Tier::vector64, "outputMacroblock2HalfMmx", nullptr},
     {Tier::sse2, "outputMacroblock2Sse2", KELODV_X86(outputMacroblock2Sse2)},
     {Tier::avx2, "outputMacroblock2Avx2", KELODV_X86(outputMacroblock2Avx2)},
     {Tier::avx512, "outputMacroblock2Avx512", KELODV_X86(outputMacroblock2Avx512)}}};
constexpr Slot<OutputMacroblockFn, 5> kOutput2Full{
    "outputMacroblock2Full",
    &KernelTable::outputMacroblock2Full,
    {{Tier::reference, "outputMacroblockReference", outputMacroblockReference},
     {Tier::vector64, "outputMacroblock2FullMmx", nullptr},
     {Tier::sse2, "outputMacroblock2Sse2", KELODV_X86(outputMacroblock2Sse2)},
     {Tier::avx2, "outputMacroblock2Avx2", KELODV_X86(outputMacroblock2Avx2)},
     {Tier::avx512, "outputMacroblock2Avx512", KELODV_X86(outputMacroblock2Avx512)}}};
constexpr Slot<InputMacroblockFn, 5> kInput{
    "inputMacroblock",
    &KernelTable::inputMacroblock,
    {{Tier::reference, "inputMacroblockReference", inputMacroblockReference},
     {Tier::vector64, "inputMacroblockMmx", nullptr},
     {Tier::sse2, "inputMacroblockSse2", KELODV_X86(inputMacroblockSse2)},
     {Tier::avx2, "inputMacroblockAvx2", KELODV_X86(inputMacroblockAvx2)},
     {Tier::avx512, "inputMacroblockAvx512", KELODV_X86(inputMacroblockAvx512)}}};
constexpr Slot<InterleavePlanarFn, 2> kInterleavePlanar{
    "interleavePlanar",
    &KernelTable::interleavePlanar,
    {{Tier::reference, "interleavePlanarReference", interleavePlanarReference},
     {Tier::sse2, "interleavePlanarSse2", KELODV_X86(interleavePlanarSse2)}}};
constexpr Slot<InputPlanarMacroblockFn, 4> kInputPlanar{
    "inputPlanarMacroblock",
    &KernelTable::inputPlanarMacroblock,
    {{Tier::reference, "inputPlanarMacroblockReference", inputPlanarMacroblockReference},
     {Tier::sse2, "inputPlanarMacroblockSse2", KELODV_X86(inputPlanarMacroblockSse2)},
     {Tier::avx2, "inputPlanarMacroblockAvx2", KELODV_X86(inputPlanarMacroblockAvx2)},
     {Tier::avx512, "inputPlanarMacroblockAvx512", KELODV_X86(inputPlanarMacroblockAvx512)}}};
constexpr Slot<FindAreaPeaksFn, 3> kAreaPeaks{
    "findAreaPeaks",
    &KernelTable::findAreaPeaks,
    {{Tier::reference, "findAreaPeaksReference", findAreaPeaksReference},
     {Tier::sse2, "findAreaPeaksSse2", KELODV_X86(findAreaPeaksSse2)},
     {Tier::avx2, "findAreaPeaksAvx2", KELODV_X86(findAreaPeaksAvx2)}}};
constexpr Slot<QuantiseBlockFn, 4> kQuantise{
    "quantiseBlock",
    &KernelTable::quantiseBlock,
    {{Tier::reference, "quantiseBlockReference", quantiseBlockReference},
     {Tier::sse2, "quantiseBlockSse2", KELODV_X86(quantiseBlockSse2)},
     {Tier::avx2, "quantiseBlockAvx2", KELODV_X86(quantiseBlockAvx2)},
     {Tier::avx512, "quantiseBlockAvx512", KELODV_X86(quantiseBlockAvx512)}}};
constexpr Slot<RdBlockTablesFn, 4> kRdTables{
    "rdBlockTables",
    &KernelTable::rdBlockTables,
    {{Tier::reference, "rdBlockTablesReference", rdBlockTablesReference},
     {Tier::sse2, "rdBlockTablesSse2", KELODV_X86(rdBlockTablesSse2)},
     {Tier::avx2, "rdBlockTablesAvx2", KELODV_X86(rdBlockTablesAvx2)},
     {Tier::avx512vbmi, "rdBlockTablesAvx512Vbmi", KELODV_X86(rdBlockTablesAvx512Vbmi)}}};
constexpr Slot<RdLeastCostsFn, 4> kRdLeastCosts{
    "rdLeastCosts",
    &KernelTable::rdLeastCosts,
    {{Tier::reference, "rdLeastCostsReference", rdLeastCostsReference},
     {Tier::sse2, "rdLeastCostsSse2", KELODV_X86(rdLeastCostsSse2)},
     {Tier::avx2, "rdLeastCostsAvx2", KELODV_X86(rdLeastCostsAvx2)},
     {Tier::avx512, "rdLeastCostsAvx512", KELODV_X86(rdLeastCostsAvx512)}}};
constexpr Slot<InverseTransformsFn, 4> kInverseTransforms{
    "inverseTransforms",
    &KernelTable::inverseTransforms,
    {{Tier::reference, "inverseTransformsReference", inverseTransformsReference},
     {Tier::sse2, "inverseTransformsSse2", KELODV_X86(inverseTransformsSse2)},
     {Tier::avx2, "inverseTransformsAvx2", KELODV_X86(inverseTransformsAvx2)},
     {Tier::avx512, "inverseTransformsAvx512", KELODV_X86(inverseTransformsAvx512)}}};
// The pair slots at tiers without a pair routine of their own: two calls of
// the tier's output routine.
template <OutputMacroblockFn Single>
void outputPairOf(const std::int16_t* blocks, ColorSetup* cs, std::uint8_t* dstA,
                  std::uint8_t* dstB, std::uint32_t blockModes, std::int32_t edgeA,
                  std::int32_t edgeB) {
  Single(blocks, cs, dstA, blockModes, edgeA);
  Single(blocks + 6 * 64, cs, dstB, blockModes >> 6, edgeB);
}
constexpr Slot<OutputMacroblockPairFn, 4> kOutputPair4Full{
    "outputMacroblockPair4Full",
    &KernelTable::outputMacroblockPair4Full,
    {{Tier::reference, "outputMacroblockPairReference", outputPairOf<outputMacroblockReference>},
     {Tier::sse2, "outputMacroblockPair4Sse2", KELODV_X86(outputPairOf<outputMacroblock4Sse2>)},
     {Tier::avx2, "outputMacroblockPair4Avx2", KELODV_X86(outputPairOf<outputMacroblock4Avx2>)},
     {Tier::avx512, "outputMacroblockPair4Avx512", KELODV_X86(outputMacroblockPair4Avx512)}}};
constexpr Slot<OutputMacroblockPairFn, 4> kOutputPair2Full{
    "outputMacroblockPair2Full",
    &KernelTable::outputMacroblockPair2Full,
    {{Tier::reference, "outputMacroblockPairReference", outputPairOf<outputMacroblockReference>},
     {Tier::sse2, "outputMacroblockPair2Sse2", KELODV_X86(outputPairOf<outputMacroblock2Sse2>)},
     {Tier::avx2, "outputMacroblockPair2Avx2", KELODV_X86(outputPairOf<outputMacroblock2Avx2>)},
     {Tier::avx512, "outputMacroblockPair2Avx512", KELODV_X86(outputMacroblockPair2Avx512)}}};
// The 64-bit window decoder needs no vector registers, but its speed rests on
// the processors of the 64-bit tier; the wider tiers' builds widen what the
// compiler can vectorise around it (dequantisation, buffer set-up).
constexpr Slot<CreateSegmentCoderFn, 5> kSegmentCoder{
    "createSegmentCoder",
    &KernelTable::createSegmentCoder,
    {{Tier::reference, "SegmentCoder", createPortableSegmentCoder},
     {Tier::vector64, "FastSegmentCoder", createFastSegmentCoder},
     {Tier::avx2, "FastSegmentCoderAvx2", KELODV_X86(createFastSegmentCoderAvx2)},
     {Tier::avx512, "FastSegmentCoderAvx512", KELODV_X86(createFastSegmentCoderAvx512)},
     {Tier::avx512vbmi, "FastSegmentCoderAvx512Vbmi",
      KELODV_X86(createFastSegmentCoderAvx512Vbmi)}}};

// Starts from the reference and upgrades while the processor reaches the
// next routine's tier. The plan names the best routine the features allow;
// the table gets the best one that is built.
template <typename Fn, std::size_t N>
constexpr KernelSlotChoice choose(const Slot<Fn, N>& slot, const CpuFeatures& f,
                                  KernelTable* table) {
  KernelSlotChoice choice{slot.name, slot.routines[0].name, slot.routines[0].name};
  Fn fn = slot.routines[0].fn;
  for (std::size_t i = 1; i < N && reaches(f, slot.routines[i].tier); ++i) {
    choice.planned = slot.routines[i].name;
    if (slot.routines[i].fn != nullptr) {
      choice.installed = slot.routines[i].name;
      fn = slot.routines[i].fn;
    }
  }
  if (table != nullptr) table->*slot.member = fn;
  return choice;
}

constexpr KernelChoices chooseAll(const CpuFeatures& f, KernelTable* table) {
  return {choose(kClear, f, table),
          choose(kSmooth, f, table),
          choose(kFinish, f, table),
          choose(kOutput4Half, f, table),
          choose(kOutput4Full, f, table),
          choose(kOutput2Quarter, f, table),
          choose(kOutput2Half, f, table),
          choose(kOutput2Full, f, table),
          choose(kInput, f, table),
          choose(kInterleavePlanar, f, table),
          choose(kInputPlanar, f, table),
          choose(kAreaPeaks, f, table),
          choose(kQuantise, f, table),
          choose(kRdTables, f, table),
          choose(kRdLeastCosts, f, table),
          choose(kExpandDeferred, f, table),
          choose(kInverseTransforms, f, table),
          choose(kOutputPair4Full, f, table),
          choose(kOutputPair2Full, f, table),
          choose(kSegmentCoder, f, table)};
}

constexpr KernelChoices unselected() {
  KernelChoices choices = chooseAll(CpuFeatures{}, nullptr);
  for (auto& c : choices) c.planned = c.installed = "none";
  return choices;
}

// Constant-initialised, so that a selection made while other files are
// still being initialised is not overwritten.
constinit KernelChoices selection = unselected();

// Selection happens once, whichever thread gets there first; the others
// wait on the mutex and then see the filled table through the flag. Lock
// order: the table's mutex, then detection's.
constinit std::atomic<bool> kernelsSelected{false};
constinit std::mutex selectionMutex;

}  // namespace

void selectKernels() {
  if (kernelsSelected.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(selectionMutex);
  if (kernelsSelected.load(std::memory_order_relaxed)) return;
  detectCpuFeatures();
  selection = chooseAll(Cpu, &Kernels);
  Kernels.selected = true;
  kernelsSelected.store(true, std::memory_order_release);
}

KernelChoices planKernels(const CpuFeatures& features) {
  return chooseAll(features, nullptr);
}

KernelTable kernelTableFor(const CpuFeatures& features, KernelChoices* choices) {
  KernelTable table{};
  const KernelChoices made = chooseAll(features, &table);
  if (choices) *choices = made;
  table.selected = true;
  return table;
}

KernelChoices describeKernels() {
  return selection;
}

void resetKernelSelectionForTesting() {
  std::lock_guard<std::mutex> lock(selectionMutex);
  kernelsSelected.store(false, std::memory_order_relaxed);
  Kernels = KernelTable{};
  selection = unselected();
}

}  // namespace kelodv
