// The fast block coders' bit writer: code words collected in a 64-bit window
// and stored as whole big-endian words; the rest of the last word is zero.
#pragma once

#include <cstdint>
#include <cstring>

namespace kelodv::encode {

struct WordWriter64 {
  std::uint8_t* const start;
  std::uint8_t* out = start;
  std::uint64_t window = 0;
  int free = 64;  // bits of the window still to fill

  // length: 0..63, bits below 2^length.
  void put(std::uint64_t bits, int length) {
    if (length < free) {
      window = (window << length) | bits;
      free -= length;
      return;
    }
    const int spill = length - free;
    window = (window << free) | (bits >> spill);
    store(window);
    // The bits above the spilled ones are shifted out before the next store.
    window = bits;
    free = 64 - spill;
  }
  void store(std::uint64_t w) {
    const std::uint8_t bytes[8] = {
        static_cast<std::uint8_t>(w >> 56), static_cast<std::uint8_t>(w >> 48),
        static_cast<std::uint8_t>(w >> 40), static_cast<std::uint8_t>(w >> 32),
        static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16),
        static_cast<std::uint8_t>(w >> 8),  static_cast<std::uint8_t>(w)};
    std::memcpy(out, bytes, 8);
    out += 8;
  }
  int length() const { return 8 * static_cast<int>(out - start) + 64 - free; }
  void finish() {
    if (free < 64) store(window << free);
    free = 64;
  }
};

}  // namespace kelodv::encode
