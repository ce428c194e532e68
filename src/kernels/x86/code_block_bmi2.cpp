// Mirrors codeQuantisedBlockReference (segment/encode/block_coding_fast.cpp), bit for bit, without
// a branch on the data: each pair's whole code (escapes included) is one look-up in the pair
// table, and the writer stores eight bytes after every pair and moves on by the whole bytes, so
// that no word boundary costs a misprediction. Those stores reach up to 8 bytes past the last
// word, which the slot allows.
#include <bit>
#include <cstring>

#include "kernels/x86/kernels_x86.h"

namespace kelodv {

std::int32_t codeQuantisedBlockBmi2(const std::int16_t* coefficients,
                                    const std::uint8_t magnitude[64], std::uint64_t nonzero,
                                    std::uint32_t header, const PairCodeSetup* setup,
                                    std::uint8_t* out) {
  std::uint64_t pending = std::uint64_t{header} << 52;  // from the top down
  int count = 12;                                       // bits pending, at most 7 after a flush
  int at = 0;
  const auto flush = [&] {
    const std::uint64_t word = __builtin_bswap64(pending);
    std::memcpy(out + at, &word, 8);
    at += count >> 3;
    pending <<= count & ~7;
    count &= 7;
  };
  flush();
  int previous = 0;
  for (std::uint64_t bits = nonzero; bits != 0; bits &= bits - 1) {
    const int k = std::countr_zero(bits);
    const unsigned a = magnitude[k];
    const int run = k - previous - 1;
    previous = k;
    const std::uint64_t entry =
        setup->code[run * kPairCodeColumns + (a < 32 ? a : kPairCodeColumns - 1)];
    const std::uint64_t takesAmplitude = 0 - (entry >> 8 & 1);
    const std::uint64_t code = (entry >> 32) | static_cast<std::uint16_t>(coefficients[k]) >> 15 |
                               ((std::uint64_t{a} << 1) & takesAmplitude);
    const int length = static_cast<int>(entry & 63);
    count += length;
    pending |= code << (64 - count);
    flush();
  }
  count += 4;
  pending |= std::uint64_t{0x6} << (64 - count);  // end of block
  flush();
  // The last word's tail, which the flushes may not have reached.
  const std::uint64_t last = __builtin_bswap64(pending);
  std::memcpy(out + at, &last, 8);
  return 8 * at + count;
}

}  // namespace kelodv
