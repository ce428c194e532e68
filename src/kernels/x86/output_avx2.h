// The AVX2 4-byte output's line building at full size, shared by the AVX2
// and AVX-512 routines: each macroblock as sixteen groups of sixteen pixels
// (luma and per-pixel chroma as 16-bit values, chroma plus 8192 as staged,
// and the lanes that stay at video levels), in the travel order below. Only
// functions with internal linkage live here, so that files compiled for
// different instruction sets can share it.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "kernels/color_setup.h"
#include "kernels/decode_order.h"
#include "kernels/rgb_levels.h"
#include "kernels/x86/kernels_x86.h"
#include "kernels/x86/rgb_conversion.h"

namespace kelodv::x86 {
namespace {

// A full-size six-block macroblock without the 4:1:1 edge shape: what the
// routines that keep the transform's 16-bit samples in registers place.
// Everything else goes through the sample buffer.
inline bool narrowShape(const ColorSetup& cs, std::int32_t edge) {
  return cs.decodeFull && !cs.decode422 && cs.lastBlock == 5 && (cs.decode420 || edge == 0);
}

// ---- 4-byte pixels at full size, sixteen per pass.
//
// Sixteen pixels travel in the order 0-3, 8-11 | 4-7, 12-15 (what packing
// two eight-lane rows gives), so that every step up to the byte interleave
// stays within 128-bit lanes and the interleave leaves pixels 0-7 and 8-15
// in order, with no lane crossing on the way.

// 32-bit samples to 16-bit values, wrapping like the reference's staging:
// pixels 0-7 in a, 8-15 in b, out in travel order.
inline __m256i wrap16(__m256i a, __m256i b) {
  const auto low = [](__m256i v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16); };
  return _mm256_packs_epi32(low(a), low(b));
}

inline __m256i loadRow(const BlockSamples& b, int y) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(b.s[y]));
}

// secondPixelChroma (kernels/x86/rgb_conversion.h) at 256 bits.
inline __m256i secondPixelChroma(__m256i c, __m256i next) {
  const __m256i sign = _mm256_set1_epi16(-32768);
  const __m256i up = _mm256_xor_si256(
      _mm256_avg_epu16(_mm256_xor_si256(c, sign), _mm256_xor_si256(next, sign)), sign);
  const __m256i negative = _mm256_cmpgt_epi16(_mm256_set1_epi16(8192), up);
  const __m256i even = _mm256_andnot_si256(_mm256_xor_si256(c, next), _mm256_set1_epi16(1));
  return _mm256_add_epi16(up, _mm256_and_si256(negative, even));
}

// Per-pixel chroma of eight pairs (16-bit, in order): sixteen pixels in
// travel order. The last pair's second pixel keeps the pair's value.
inline __m256i pixelsOfEightPairs(__m128i c) {
  const __m128i second = _mm_blend_epi16(secondPixelChroma(c, _mm_srli_si128(c, 2)), c, 0x80);
  const __m128i first8 = _mm_unpacklo_epi16(c, second), last8 = _mm_unpackhi_epi16(c, second);
  return _mm256_set_m128i(_mm_unpackhi_epi64(first8, last8), _mm_unpacklo_epi64(first8, last8));
}

// The same for two components' eight pairs, one per 128-bit lane: the
// sixteen pixels of lane 0's, then of lane 1's.
inline void pixelsOfEightPairsEach(__m256i c, __m256i* lane0, __m256i* lane1) {
  const __m256i second = _mm256_blend_epi16(secondPixelChroma(c, _mm256_srli_si256(c, 2)), c, 0x80);
  const __m256i first8 = _mm256_unpacklo_epi16(c, second), last8 = _mm256_unpackhi_epi16(c, second);
  const __m256i low = _mm256_unpacklo_epi64(first8, last8),
                high = _mm256_unpackhi_epi64(first8, last8);
  *lane0 = _mm256_permute2x128_si256(low, high, 0x20);
  *lane1 = _mm256_permute2x128_si256(low, high, 0x31);
}

// Per-pixel chroma of sixteen pairs (16-bit, in order): pixels 0-15 and
// 16-31, each in travel order.
inline void pixelsOfSixteenPairs(__m256i c, __m256i* first, __m256i* last) {
  const __m256i high = _mm256_permute2x128_si256(c, c, 0x81);
  // Lane 15 (the line's last pair) has no next pair: its second pixel takes
  // the pair's own value.
  __m256i second = secondPixelChroma(c, _mm256_alignr_epi8(high, c, 2));
  second = _mm256_blend_epi32(second, _mm256_blend_epi16(second, c, 0x80), 0x80);
  // Pairs in the order 0,1,4,5,8,9,12,13 | 2,3,6,7,10,11,14,15: unpacking
  // with the second pixels then gives both halves in travel order.
  const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i cq = _mm256_permutevar8x32_epi32(c, order);
  const __m256i sq = _mm256_permutevar8x32_epi32(second, order);
  *first = _mm256_unpacklo_epi16(cq, sq);
  *last = _mm256_unpackhi_epi16(cq, sq);
}

// 32-bit chroma pairs of a 4:1:1 row segment s (eight samples; the mean of
// each with the next, the last with itself): sixteen pairs, 16-bit, in order.
inline __m256i pairsOf411(__m256i s) {
  const __m256i next = _mm256_permutevar8x32_epi32(s, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7));
  const __m256i mean = _mm256_srai_epi32(_mm256_add_epi32(s, next), 1);
  return wrap16(_mm256_unpacklo_epi32(s, mean), _mm256_unpackhi_epi32(s, mean));
}

// Four samples (the edge shape's half row): eight pairs, 16-bit, in order.
inline __m128i pairsOf411Edge(__m128i s) {
  const __m128i next = _mm_shuffle_epi32(s, _MM_SHUFFLE(3, 3, 2, 1));
  const __m128i mean = _mm_srai_epi32(_mm_add_epi32(s, next), 1);
  const auto low = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); };
  return _mm_packs_epi32(low(_mm_unpacklo_epi32(s, mean)), low(_mm_unpackhi_epi32(s, mean)));
}

// Calls group(y, cb, cr, keepVideo, out) for the macroblock's sixteen groups
// of sixteen pixels, in line order (4:1:1's 32-pixel lines as two groups).
template <class Group>
inline void forEachSixteenPixels(const BlockSamples* b, const ColorSetup& cs, std::int32_t edge,
                                 std::uint8_t* dst, Group group) {
  const bool defer = cs.decodeDeferSeamPixels != 0;
  const __m256i none = _mm256_setzero_si256();
  // Deferred 4:1:1 seam pixels: column 0, and columns 29-31 (lanes 13-15 of
  // the second sixteen).
  const __m256i column0 =
      defer ? _mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) : none;
  const __m256i columns29 =
      defer ? _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1) : none;
  if (cs.decode420) {
    for (int y = 0; y < 16; ++y) {
      const int top = (y >> 3) * 2, row = y & 7;
      const __m256i luma = wrap16(loadRow(b[top], row), loadRow(b[top + 1], row));
      const auto mean = [&](const BlockSamples& c, const std::uint8_t* rows) {
        return _mm256_srai_epi32(_mm256_add_epi32(loadRow(c, rows[0]), loadRow(c, rows[1])), 1);
      };
      // Cr's eight pairs in lane 0, Cb's in lane 1.
      __m256i cr, cb;
      pixelsOfEightPairsEach(
          _mm256_permute4x64_epi64(wrap16(mean(b[4], kCrRows420[y]), mean(b[5], kCbRows420[y])),
                                   0xD8),
          &cr, &cb);
      const __m256i keep = defer && deferredSeamPixel(true, y, 0) ? _mm256_set1_epi16(-1) : none;
      group(luma, cb, cr, keep, dst + cs.rowOffsets[y]);
    }
  } else if (edge != 0) {
    for (int y = 0; y < 16; ++y) {
      const int top = (y >> 3) * 2, row = y & 7;
      const __m256i luma = wrap16(loadRow(b[top], row), loadRow(b[top + 1], row));
      const auto chroma = [&](const BlockSamples& c) {
        return pixelsOfEightPairs(pairsOf411Edge(
            _mm_load_si128(reinterpret_cast<const __m128i*>(c.s[row] + 4 * (y >> 3)))));
      };
      group(luma, chroma(b[5]), chroma(b[4]), column0, dst + cs.rowOffsets[y]);
    }
  } else {
    for (int y = 0; y < 8; ++y) {
      __m256i cr[2], cb[2];
      pixelsOfSixteenPairs(pairsOf411(loadRow(b[4], y)), &cr[0], &cr[1]);
      pixelsOfSixteenPairs(pairsOf411(loadRow(b[5], y)), &cb[0], &cb[1]);
      std::uint8_t* out = dst + cs.rowOffsets[y];
      for (int h = 0; h < 2; ++h)
        group(wrap16(loadRow(b[2 * h], y), loadRow(b[2 * h + 1], y)), cb[h], cr[h],
              h ? columns29 : column0, out + 64 * h);
    }
  }
}

}  // namespace
}  // namespace kelodv::x86
