// Pass 1 of the fast segment decoder for AVX-512 with VBMI; mirrors
// ScalarHomePass (segment/decode/decode_segment_fast_tmpl.h). Included only
// by files built with the AVX-512 and VBMI flags.
//
// The scalar pass spends about half its time on mispredicted exits (end of
// block, out of area bits, long codes), one per block or more. Here every
// block of the segment is a lane and the home areas are decoded in lock
// step, one code per block per step: those exits become lane masks, and the
// loop leaves once, when no lane is running. A lane that meets a code
// landing on index 64 (damaged data) stops and finishes afterwards on the
// scalar path.
//
// Gathers are slow on some processors, so codes up to 10 bits (the great
// majority) are looked up from tables held in registers: the run of leading
// ones (0..4) picks a class, and the class's 4 or 5 bits after the prefix's
// zero pick one of 128 entries, one byte table per field. Codes of 11 to 13
// bits have 128 entries of their own and the escapes are computed, only in
// the steps where some lane holds one.
#pragma once

#include <algorithm>

#include "kernels/x86/avx512_intrinsics.h"
#include "segment/decode/decode_segment_fast_tmpl.h"

namespace kelodv {
namespace {

// The rest of a stopped block's home area, one code at a time, as the scalar
// pass's slow step.
inline void finishHomeScalar(HomeReader& r, std::int16_t* block) {
  for (;;) {
    const std::uint32_t e = classifyPacked(r.high);
    const std::int32_t length = packedLength(e);
    if (length > r.remaining) {
      r.end = kHomeOutOfBits;
      return;
    }
    r.high = (r.high << length) | (r.low >> (64 - length));
    r.low <<= length;
    r.remaining -= length;
    const std::int32_t index = r.last + packedRun(e) + 1;
    if (index > 63) {
      if (index != 64) {
        r.entry = e;
        r.end = kHomeEnded;
        return;
      }
      r.landed64 = true;
      r.last = 63;
      continue;
    }
    r.last = index;
    storeCoefficient(block, index, packedAmplitude(e));
  }
}

// The byte tables: per 6-bit window top, the shift that leaves the class
// prefix and its bits in the low bits, and the addend that turns those into
// the entry index (mod 256); per entry, length, step and amplitude.
struct ShortCodeTables {
  alignas(64) std::uint8_t shift[64];
  alignas(64) std::uint8_t addend[64];
  alignas(64) std::uint8_t length[128];
  alignas(64) std::uint8_t step[128];
  alignas(64) std::int8_t amplitude[128];
};

// Classes of leading ones 0..4: bits after the prefix's zero and first entry.
inline constexpr std::int32_t kShortClassBits[5] = {4, 4, 5, 5, 5};
inline constexpr std::int32_t kShortClassBase[5] = {0, 16, 32, 64, 96};
// Windows from here up start with five ones: codes of 11 bits or more.
inline constexpr std::uint32_t kLongCodeTop = 0xF8000000u;

inline ShortCodeTables makeShortCodeTables() {
  ShortCodeTables t{};
  for (std::uint32_t top = 0; top < 64; ++top) {
    const std::int32_t ones = std::countl_one(static_cast<std::uint8_t>(top << 2));
    if (ones > 4) continue;  // a long code: the index is not used
    const std::int32_t bits = kShortClassBits[ones];
    t.shift[top] = static_cast<std::uint8_t>(32 - (ones + 1 + bits));
    const std::uint32_t prefix = ((1u << ones) - 1) << (bits + 1);
    t.addend[top] = static_cast<std::uint8_t>(kShortClassBase[ones] - prefix);
  }
  for (std::int32_t ones = 0; ones <= 4; ++ones) {
    const std::int32_t bits = kShortClassBits[ones];
    for (std::uint32_t v = 0; v < (1u << bits); ++v) {
      // The class's codes all end within its prefix and bits (up to 10).
      const std::uint32_t code = (((1u << ones) - 1) << (bits + 1)) | v;
      const VlcLookupEntry& e = VlcLookupFast[code << (kVlcLookupBits - (ones + 1 + bits))];
      const std::int32_t i = kShortClassBase[ones] + static_cast<std::int32_t>(v);
      t.length[i] = e.length;
      t.step[i] = e.step;
      t.amplitude[i] = static_cast<std::int8_t>(e.amplitude);
    }
  }
  return t;
}

// The codes under the prefix 111110 (11 to 13 bits), by the 7 bits after it.
struct LongCodeTables {
  alignas(64) std::uint8_t length[128];
  alignas(64) std::uint8_t step[128];
  alignas(64) std::int8_t amplitude[128];
};

inline LongCodeTables makeLongCodeTables() {
  LongCodeTables t{};
  for (std::int32_t i = 0; i < 128; ++i) {
    const VlcFastEntry& e = VlcSecondaryTableFast[0x100 + i];
    t.length[i] = e.length;
    t.step[i] = static_cast<std::uint8_t>(e.run + 1);
    t.amplitude[i] = static_cast<std::int8_t>(e.amplitude);
  }
  return t;
}

struct HomesAvx512Vbmi {
  static constexpr std::int32_t kLanes = 16;
  static constexpr std::int32_t kAreaSlotBytes = 16;  // home areas are 10 or 14 bytes
  static constexpr std::int32_t kHeaderBits = 12;
  static constexpr std::int32_t kMaxLogged = 2 * kLanes * (kAreaSlotBytes * 8 - kHeaderBits) / 3;

  // The lanes of one zmm: bit positions in the half's slots, the 32 area
  // bits from the position on and at least 17 after them, area ends in the
  // slots, the last element stored (64 * block + index) and the window that
  // ended the block.
  struct Lanes {
    __m512i position;
    __m512i window;
    __m512i after;
    __m512i end;
    __m512i last;
    __m512i endWindow;
    __mmask16 running;
    __mmask16 ended;
    __mmask16 stopped;
  };

  static void run(HomeReader* homes, std::int32_t count, std::int16_t* coefficients,
                  const std::uint8_t* segment, const std::int32_t* areaStarts,
                  const std::int32_t* areaSizes, std::int32_t blocks) {
    // Each area in a 16-byte slot as big-endian 16-bit words, zero after its
    // end; 8 slots per vpermi2w table pair.
    alignas(64) std::uint8_t slots[2 * kLanes * kAreaSlotBytes] = {};
    alignas(64) std::int32_t ends[2 * kLanes] = {};
    const __m128i swapBytes = _mm_set_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    for (std::int32_t i = 0, b = 0; i < kMacroblocksPerSegment; ++i) {
      const std::uint8_t* dif = segment + kDifBlockBytes * i + 3;
      for (std::int32_t j = 0; j < blocks; ++j, ++b) {
        const __mmask16 bytes = static_cast<__mmask16>((1u << (areaSizes[j] >> 3)) - 1);
        const __m128i area = _mm_maskz_loadu_epi8(bytes, dif + areaStarts[j]);
        _mm_store_si128(reinterpret_cast<__m128i*>(slots + kAreaSlotBytes * b),
                        _mm_shuffle_epi8(area, swapBytes));
        ends[b] = areaSizes[j];
      }
    }

    const __m512i* table = reinterpret_cast<const __m512i*>(slots);
    Lanes lanes[2];
    // Bit offset of each lane's slot within its half's tables, and the
    // element of each lane's block's coefficient 0.
    const __m512i slotBits = _mm512_set_epi32(1920, 1792, 1664, 1536, 1408, 1280, 1152, 1024, 896,
                                              768, 640, 512, 384, 256, 128, 0);
    const __m512i blockBase[2] = {
        _mm512_srli_epi32(slotBits, 1),
        _mm512_add_epi32(_mm512_srli_epi32(slotBits, 1), _mm512_set1_epi32(64 * kLanes))};
    for (std::int32_t h = 0; h < 2; ++h) {
      Lanes& l = lanes[h];
      l.position = _mm512_add_epi32(slotBits, _mm512_set1_epi32(kHeaderBits));
      l.end = _mm512_add_epi32(slotBits, _mm512_load_si512(ends + kLanes * h));
      l.last = blockBase[h];
      l.endWindow = _mm512_setzero_si512();
      const std::int32_t inHalf = std::min(std::max(count - kLanes * h, 0), kLanes);
      l.running = static_cast<__mmask16>((1u << inHalf) - 1);
      l.ended = 0;
      l.stopped = 0;
    }
    const __m512i halfMask = _mm512_set1_epi32(0xFFFF);
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i upperTables = _mm512_set1_epi16(64);
    static const ShortCodeTables shortCodes = makeShortCodeTables();
    const __mmask64 kByte0 = 0x1111111111111111;
    const __m512i shiftTable = _mm512_load_si512(shortCodes.shift);
    const __m512i addendTable = _mm512_load_si512(shortCodes.addend);
    const __m512i lengthTable[2] = {_mm512_load_si512(shortCodes.length),
                                    _mm512_load_si512(shortCodes.length + 64)};
    const __m512i stepTable[2] = {_mm512_load_si512(shortCodes.step),
                                  _mm512_load_si512(shortCodes.step + 64)};
    const __m512i amplitudeTable[2] = {_mm512_load_si512(shortCodes.amplitude),
                                       _mm512_load_si512(shortCodes.amplitude + 64)};
    const __m512i longTop = _mm512_set1_epi32(static_cast<int>(kLongCodeTop));
    static const LongCodeTables longCodeTables = makeLongCodeTables();
    const struct {
      __m512i length[2], step[2], amplitude[2];
    } longTables = {
        {_mm512_load_si512(longCodeTables.length), _mm512_load_si512(longCodeTables.length + 64)},
        {_mm512_load_si512(longCodeTables.step), _mm512_load_si512(longCodeTables.step + 64)},
        {_mm512_load_si512(longCodeTables.amplitude),
         _mm512_load_si512(longCodeTables.amplitude + 64)}};
    const __m512i runEscapeTop = _mm512_set1_epi32(static_cast<int>(0xFC000000u));
    const __m512i amplitudeEscapeTop = _mm512_set1_epi32(static_cast<int>(0xFE000000u));
    // Coefficients stored, as (element << 16) | amplitude: at most one per
    // 3 area bits, and a whole vector written after the last.
    alignas(64) std::uint32_t log[kMaxLogged + kLanes];
    std::int32_t logged = 0;

    // The 64 bits from the 16-bit word holding the position on, as high and
    // low halves.
    // The 32 bits from word `word + offset` of the slots on: the word's
    // index in the high half of each lane, the next one's in the low half.
    const __m512i wordPairs = _mm512_set4_epi32(0x0D0C0D0C, 0x09080908, 0x05040504, 0x01000100);
    auto fetch = [&](const __m512i position, const __m512i* t, std::int32_t offset) {
      const __m512i index =
          _mm512_add_epi32(_mm512_shuffle_epi8(_mm512_srli_epi32(position, 4), wordPairs),
                           _mm512_set1_epi32((offset << 16) | (offset + 1)));
      return _mm512_mask_blend_epi16(_mm512_test_epi16_mask(index, upperTables),
                                     _mm512_permutex2var_epi16(t[0], index, t[1]),
                                     _mm512_permutex2var_epi16(t[2], index, t[3]));
    };
    const __m512i wordBits = _mm512_set1_epi32(15);
    for (std::int32_t h = 0; h < 2; ++h) {
      const __m512i high = fetch(lanes[h].position, table + 4 * h, 0);
      const __m512i low = fetch(lanes[h].position, table + 4 * h, 2);
      const __m512i bits = _mm512_and_si512(lanes[h].position, wordBits);
      lanes[h].window =
          _mm512_or_si512(_mm512_sllv_epi32(high, bits),
                          _mm512_srlv_epi32(low, _mm512_sub_epi32(_mm512_set1_epi32(32), bits)));
      lanes[h].after = _mm512_sllv_epi32(low, bits);
    }

    auto step = [&](Lanes& l, const __m512i* t, const __m512i blockLast,
                    const __m512i blockLanding) {
      const __m512i window = l.window;
      // The short code's entry index in byte 0; the other bytes are not read.
      const __m512i top6 = _mm512_srli_epi32(window, 26);
      const __m512i entry = _mm512_add_epi32(
          _mm512_srlv_epi32(window, _mm512_maskz_permutexvar_epi8(kByte0, top6, shiftTable)),
          _mm512_maskz_permutexvar_epi8(kByte0, top6, addendTable));
      __m512i length =
          _mm512_maskz_permutex2var_epi8(kByte0, lengthTable[0], entry, lengthTable[1]);
      __m512i run1 = _mm512_maskz_permutex2var_epi8(kByte0, stepTable[0], entry, stepTable[1]);
      __m512i amplitude = _mm512_srai_epi32(
          _mm512_slli_epi32(
              _mm512_maskz_permutex2var_epi8(kByte0, amplitudeTable[0], entry, amplitudeTable[1]),
              24),
          24);
      const __mmask16 isLong = _mm512_mask_cmpge_epu32_mask(l.running, window, longTop);
      if (isLong != 0) [[unlikely]] {
        // 11 to 13 bits: the 7 bits after the prefix 111110 pick the entry.
        const __m512i low13 = _mm512_srli_epi32(window, 19);
        length = _mm512_mask_mov_epi32(length, isLong,
                                       _mm512_maskz_permutex2var_epi8(kByte0, longTables.length[0],
                                                                      low13, longTables.length[1]));
        run1 = _mm512_mask_mov_epi32(
            run1, isLong,
            _mm512_maskz_permutex2var_epi8(kByte0, longTables.step[0], low13, longTables.step[1]));
        amplitude = _mm512_mask_mov_epi32(
            amplitude, isLong,
            _mm512_srai_epi32(
                _mm512_slli_epi32(_mm512_maskz_permutex2var_epi8(kByte0, longTables.amplitude[0],
                                                                 low13, longTables.amplitude[1]),
                                  24),
                24));
        // The escapes: 1111110 and a 6-bit run, 1111111 and an 8-bit
        // magnitude with its sign.
        const __mmask16 escape = _mm512_mask_cmpge_epu32_mask(isLong, window, runEscapeTop);
        const __mmask16 amplitudeEscape =
            _mm512_mask_cmpge_epu32_mask(escape, window, amplitudeEscapeTop);
        const __mmask16 runEscape = escape & ~amplitudeEscape;
        length = _mm512_mask_mov_epi32(length, runEscape, _mm512_set1_epi32(13));
        run1 = _mm512_mask_add_epi32(
            run1, runEscape,
            _mm512_and_si512(_mm512_srli_epi32(window, 19), _mm512_set1_epi32(0x3F)), one);
        amplitude = _mm512_mask_mov_epi32(amplitude, runEscape, _mm512_setzero_si512());
        length = _mm512_mask_mov_epi32(length, amplitudeEscape, _mm512_set1_epi32(16));
        run1 = _mm512_mask_mov_epi32(run1, amplitudeEscape, one);
        const __m512i magnitude =
            _mm512_and_si512(_mm512_srli_epi32(window, 17), _mm512_set1_epi32(0xFF));
        amplitude = _mm512_mask_mov_epi32(amplitude, amplitudeEscape, magnitude);
        amplitude = _mm512_mask_sub_epi32(
            amplitude,
            _mm512_mask_test_epi32_mask(amplitudeEscape, window, _mm512_set1_epi32(1 << 16)),
            _mm512_setzero_si512(), magnitude);
      }
      const __m512i next = _mm512_add_epi32(l.last, run1);
      const __mmask16 fits =
          _mm512_mask_cmple_epi32_mask(l.running, length, _mm512_sub_epi32(l.end, l.position));
      const __mmask16 store = _mm512_mask_cmple_epi32_mask(fits, next, blockLast);
      const __mmask16 landed = _mm512_mask_cmpeq_epi32_mask(fits, next, blockLanding);
      const __mmask16 ends = fits & ~store & ~landed;
      // Compressed in a register and stored whole: compress to memory is
      // slow on some processors.
      const __m512i stored =
          _mm512_ternarylogic_epi32(_mm512_slli_epi32(next, 16), amplitude, halfMask, 0xF8);
      _mm512_storeu_si512(log + logged, _mm512_maskz_compress_epi32(store, stored));
      logged += std::popcount(static_cast<std::uint32_t>(store));
      l.last = _mm512_mask_mov_epi32(l.last, store, next);
      // The chain of codes runs through the window alone; the bits after it
      // come from a fetch at the new position, which the next step's lookup
      // hides (a lane that stops does not use them).
      l.window = _mm512_or_si512(
          _mm512_sllv_epi32(window, length),
          _mm512_srlv_epi32(l.after, _mm512_sub_epi32(_mm512_set1_epi32(32), length)));
      const __m512i advanced = _mm512_add_epi32(l.position, length);
      l.position = _mm512_mask_mov_epi32(l.position, store | ends, advanced);
      l.after = _mm512_sllv_epi32(fetch(advanced, t, 2), _mm512_and_si512(advanced, wordBits));
      // Its entry is looked up again when the block is handed over.
      l.endWindow = _mm512_mask_mov_epi32(l.endWindow, ends, window);
      l.ended |= ends;
      l.stopped |= landed;
      l.running = store;
    };
    const __m512i lastIndex[2] = {_mm512_add_epi32(blockBase[0], _mm512_set1_epi32(63)),
                                  _mm512_add_epi32(blockBase[1], _mm512_set1_epi32(63))};
    const __m512i landingIndex[2] = {_mm512_add_epi32(blockBase[0], _mm512_set1_epi32(64)),
                                     _mm512_add_epi32(blockBase[1], _mm512_set1_epi32(64))};
    while ((lanes[0].running | lanes[1].running) != 0) {
      step(lanes[0], table, lastIndex[0], landingIndex[0]);
      step(lanes[1], table + 4, lastIndex[1], landingIndex[1]);
    }
    alignas(64) std::int32_t positions[2 * kLanes];
    alignas(64) std::int32_t lasts[2 * kLanes];
    alignas(64) std::uint32_t endWindows[2 * kLanes];
    for (std::int32_t h = 0; h < 2; ++h) {
      _mm512_store_si512(positions + kLanes * h, _mm512_sub_epi32(lanes[h].position, slotBits));
      _mm512_store_si512(lasts + kLanes * h, _mm512_sub_epi32(lanes[h].last, blockBase[h]));
      _mm512_store_si512(endWindows + kLanes * h, lanes[h].endWindow);
    }
    const std::uint32_t ended = lanes[0].ended | (std::uint32_t{lanes[1].ended} << kLanes);
    std::uint32_t stopped = lanes[0].stopped | (std::uint32_t{lanes[1].stopped} << kLanes);
    for (std::int32_t b = 0; b < count; ++b) {
      HomeReader& r = homes[b];
      const std::int32_t taken = positions[b] - kHeaderBits;  // < 128
      const unsigned __int128 window = ((static_cast<unsigned __int128>(r.high) << 64) | r.low)
                                       << taken;
      r.high = static_cast<std::uint64_t>(window >> 64);
      r.low = static_cast<std::uint64_t>(window);
      r.remaining -= taken;
      r.last = lasts[b];
      // Without a test per block: whether a block ended does not follow a
      // pattern.
      const std::uint32_t blockEnded = (ended >> b) & 1;
      static_assert(kHomeEnded == kHomeOutOfBits - 1, "the end is taken from blockEnded");
      r.entry = classifyPacked(std::uint64_t{endWindows[b]} << 32) & (0u - blockEnded);
      r.end = static_cast<HomeEnd>(kHomeOutOfBits - blockEnded);
    }
    // After the hand-over, so that the log's last vector stores have left
    // the store queue before they are read back; four per loop branch.
    auto writeLogged = [&](std::int32_t k) {
      storeCoefficient(coefficients, static_cast<std::int32_t>(log[k] >> 16),
                       static_cast<std::int16_t>(log[k]));
    };
    std::int32_t k = 0;
    for (; k + 4 <= logged; k += 4) {
      writeLogged(k);
      writeLogged(k + 1);
      writeLogged(k + 2);
      writeLogged(k + 3);
    }
    for (; k < logged; ++k) writeLogged(k);

    while (stopped != 0) {
      const std::int32_t b = std::countr_zero(stopped);
      stopped &= stopped - 1;
      // A code landing on 64 was not taken: the scalar step takes it again.
      homes[b].end = kHomeRunning;
      finishHomeScalar(homes[b], coefficients + 64 * b);
    }
  }
};

}  // namespace
}  // namespace kelodv
