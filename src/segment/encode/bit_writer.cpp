// Bit writer of the segment encoder: MSB-first writes and copies that leave
// every destination bit outside the written range untouched, so an area can
// be filled in several pieces over the template's content.
#include <bit>
#include <cstdint>
#include <cstring>

#include "segment/decode/segment_coder.h"
#include "segment/encode/bit_copy.h"

namespace kelodv {

std::uint8_t* SegmentCoder::blockBitBuffer(std::int32_t macroblock, std::int32_t block) {
  return blockBitBuffers[macroblock * blocksPerMacroblock + block].bytes;
}

void SegmentCoder::writeBits(int n) {
  // Shifts go through 64 bits so that n = 32 (or room = 8 after a full
  // byte) never shifts a 32-bit value by its width.
  std::uint64_t bits = accumulator;
  std::uint8_t* byte = output + (bitPosition >> 3);
  const int used = bitPosition & 7;
  const int room = 8 - used;
  int left = n;
  if (left < room) {
    const unsigned top = static_cast<unsigned>(bits >> (32 - left));
    const unsigned mask = ((1u << left) - 1u) << (room - left);
    *byte = static_cast<std::uint8_t>((*byte & ~mask) | (top << (room - left)));
    bits <<= left;
  } else {
    const unsigned top = static_cast<unsigned>(bits >> (32 - room));
    const unsigned mask = (1u << room) - 1u;
    *byte = static_cast<std::uint8_t>((*byte & ~mask) | top);
    bits = (bits << room) & 0xFFFFFFFFu;
    left -= room;
    ++byte;
    while (left >= 8) {
      *byte++ = static_cast<std::uint8_t>(bits >> 24);
      bits = (bits << 8) & 0xFFFFFFFFu;
      left -= 8;
    }
    if (left > 0) {
      const unsigned head = static_cast<unsigned>(bits >> (32 - left)) << (8 - left);
      const unsigned keep = (1u << (8 - left)) - 1u;
      *byte = static_cast<std::uint8_t>((*byte & keep) | head);
      bits <<= left;
    }
  }
  accumulator = static_cast<std::uint32_t>(bits);
  bitPosition += n;
}

int SegmentCoder::copyBits(const std::uint8_t* source, std::int32_t sourceBit,
                           std::uint8_t* destination, std::int32_t destinationBit,
                           std::int32_t count) {
  output = destination;
  bitPosition = destinationBit;
  std::uint32_t gathered = 0;
  int width = 0;
  const auto flush = [&] {
    accumulator = static_cast<std::uint32_t>(static_cast<std::uint64_t>(gathered) << (32 - width));
    pendingBits = width;
    writeBits(width);
    gathered = 0;
    width = 0;
  };
  // The bits ahead of destinationBit in its byte go out again unchanged, so
  // the writes start on a byte boundary.
  const int lead = destinationBit & 7;
  if (lead != 0 && count > 0) {
    gathered = static_cast<std::uint32_t>(destination[destinationBit >> 3] >> (8 - lead));
    width = lead;
    bitPosition -= lead;
  }
  int next = sourceBit;
  int remaining = count;
  while (remaining > 0) {
    const int avail = 8 - (next & 7);
    const int take = remaining < avail ? remaining : avail;
    const unsigned byte = source[next >> 3];
    const unsigned piece = (byte >> (avail - take)) & ((1u << take) - 1u);
    gathered = static_cast<std::uint32_t>((static_cast<std::uint64_t>(gathered) << take) | piece);
    width += take;
    next += take;
    remaining -= take;
    if (width > accumulatorWidth - 8) flush();
  }
  if (width > 0) flush();
  bitPosition = destinationBit + count;
  return 1;
}

}  // namespace kelodv

namespace kelodv {

namespace {

std::uint64_t loadBigEndian64(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

void storeBigEndian64(std::uint8_t* p, std::uint64_t w) {
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  std::memcpy(p, &w, 8);
}

}  // namespace

void copyBitsWide(const std::uint8_t* source, std::int32_t sourceBit, std::uint8_t* destination,
                  std::int32_t destinationBit, std::int32_t count) {
  // 56 bits a step, so that with the destination's lead (up to 7) they fit
  // one word.
  while (count > 0) {
    const int n = count < 56 ? count : 56;
    const std::uint8_t* in = source + (sourceBit >> 3);
    const unsigned skew = static_cast<unsigned>(sourceBit & 7);
    // At skew 0 the ninth byte shifts out whole.
    const std::uint64_t bits = (loadBigEndian64(in) << skew) | (in[8] >> (8 - skew));
    std::uint8_t* out = destination + (destinationBit >> 3);
    const unsigned lead = static_cast<unsigned>(destinationBit & 7);
    const std::uint64_t mask = (~std::uint64_t{0} << (64 - n)) >> lead;
    storeBigEndian64(out, (loadBigEndian64(out) & ~mask) | ((bits >> lead) & mask));
    sourceBit += n;
    destinationBit += n;
    count -= n;
  }
}

}  // namespace kelodv
