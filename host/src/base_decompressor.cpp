// The base image decompressor ('imdc', 'base'): takes the generic
// decompression requests and drives its target's band requests, one band per
// frame.
#include "host_internal.h"

namespace kelodv::host {
namespace {

struct BaseState {
  ComponentInstance self;
  ComponentInstance target;
  std::int32_t decompressRecordSize;
  bool initialised;
};

BaseDecompressorLog requestLog{0, 0};

template <typename... A>
ComponentResult callTarget(BaseState* state, std::int16_t what, A... args) {
  ComponentParameters p = componentParameters(what, {toSlot(args)...});
  return callComponent(state->target, &p);
}

ComponentResult preDecompress(BaseState* state, CodecDecompressParams* params) {
  if (!params || !params->capabilities || !params->imageDescription ||
      !internal::isLiveHandle(reinterpret_cast<Handle>(params->imageDescription))) {
    return kParamErr;
  }
  ComponentResult result = callTarget(state, kCodecPreflightSelect, params);
  if (result != 0 || state->initialised) return result;
  ImageSubCodecDecompressCapabilities caps{};
  caps.recordSize = sizeof(caps);
  result = callTarget(state, kCodecInitializeSelect, &caps);
  if (result != 0) return result;
  state->decompressRecordSize = caps.decompressRecordSize;
  state->initialised = true;
  return 0;
}

ComponentResult bandDecompress(BaseState* state, CodecDecompressParams* params) {
  if (!state->initialised) return kParamErr;
  if (!params || !params->imageDescription ||
      !internal::isLiveHandle(reinterpret_cast<Handle>(params->imageDescription))) {
    return kParamErr;
  }
  Ptr record = nullptr;
  if (state->decompressRecordSize > 0) {
    record = internal::newPtrClear(state->decompressRecordSize);
    if (!record) return kMemFullErr;
  }
  ImageSubCodecDecompressRecord drp{};
  drp.rowBytes = internal::pixMapRowBytes(&params->dstPixMap);
  drp.codecData = params->data;
  drp.userDecompressRecord = record;
  ComponentResult result = callTarget(state, kCodecBeginBandSelect, params, &drp, 0);
  if (result == 0) result = callTarget(state, kCodecDrawBandSelect, &drp);
  ComponentResult ended = callTarget(state, kCodecEndBandSelect, &drp, result, 0);
  if (result == 0) result = ended;
  if (record) internal::disposePtr(record);
  return result;
}

bool implemented(std::int16_t selector) {
  switch (selector) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
    case kComponentCanDoSelect:
    case kComponentVersionSelect:
    case kComponentTargetSelect:
    case kCodecPreDecompressSelect:
    case kCodecBandDecompressSelect:
    case kCodecBusySelect:
      return true;
    default:
      return false;
  }
}

ComponentResult baseDispatch(ComponentParameters* params, void* storage) {
  auto* state = static_cast<BaseState*>(storage);
  ++requestLog.requests;
  requestLog.lastSelector = params->what;
  const Slot* s = params->params;
  int n = parameterCount(*params);
  switch (params->what) {
    case kComponentOpenSelect: {
      if (n < 1) return kParamErr;
      auto* self = reinterpret_cast<ComponentInstance>(s[0]);
      auto* created = reinterpret_cast<BaseState*>(internal::newPtrClear(sizeof(BaseState)));
      if (!created) return kMemFullErr;
      created->self = self;
      created->target = self;
      internal::setInstanceStorage(self, created);
      return 0;
    }
    case kComponentCloseSelect:
      if (state) internal::disposePtr(reinterpret_cast<Ptr>(state));
      return 0;
    case kComponentCanDoSelect:
      return n >= 1 && implemented(static_cast<std::int16_t>(s[0])) ? 1 : 0;
    case kComponentVersionSelect:
      return 0x00010001;
    case kComponentTargetSelect:
      if (n < 1 || !state) return kParamErr;
      state->target = reinterpret_cast<ComponentInstance>(s[0]);
      return 0;
    case kCodecPreDecompressSelect:
      if (n < 1 || !state) return kParamErr;
      return preDecompress(state, reinterpret_cast<CodecDecompressParams*>(s[0]));
    case kCodecBandDecompressSelect:
      if (n < 1 || !state) return kParamErr;
      return bandDecompress(state, reinterpret_cast<CodecDecompressParams*>(s[0]));
    case kCodecBusySelect:
      return 0;
    default:
      return kBadComponentSelector;
  }
}

}  // namespace

BaseDecompressorLog baseDecompressorLog() {
  return requestLog;
}
void resetBaseDecompressorLog() {
  requestLog = {0, 0};
}

namespace internal {
void registerBaseDecompressor() {
  registerBuiltInComponent({fourCC("imdc"), fourCC("base"), fourCC("appl"), 0, 0},
                           "Base image decompressor", &baseDispatch);
}
}  // namespace internal

}  // namespace kelodv::host
