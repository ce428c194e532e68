// Where the non-video packs and samples lie in a 25 Mbit/s frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelodv::frame_aux {

inline constexpr std::size_t kSequenceBytes = 12000;
inline constexpr std::size_t kBlockBytes = 80;
inline constexpr int kAudioBlocks = 9;
inline constexpr int kVauxPacksPerBlock = 15;
inline constexpr int kSyncBlocksPerSubcode = 6;

inline constexpr std::uint8_t kPackTimecode = 0x13;
inline constexpr std::uint8_t kPackBinaryGroup = 0x14;
inline constexpr std::uint8_t kPackAudioSource = 0x50;
inline constexpr std::uint8_t kPackAudioControl = 0x51;
inline constexpr std::uint8_t kPackAudioDate = 0x52;
inline constexpr std::uint8_t kPackAudioTime = 0x53;
inline constexpr std::uint8_t kPackVideoSource = 0x60;
inline constexpr std::uint8_t kPackVideoControl = 0x61;
inline constexpr std::uint8_t kPackVideoDate = 0x62;
inline constexpr std::uint8_t kPackVideoTime = 0x63;
inline constexpr std::uint8_t kNoPack = 0xFF;

// DIF sequences of one channel: 10 for 525/60, 12 for 625/50.
inline int sequencesFor(std::int32_t system) {
  return system == 2 ? 12 : 10;
}
inline std::size_t frameBytesFor(std::int32_t system) {
  return system == 2 ? 144000 : 120000;
}

inline std::size_t blockOffset(int sequence, int block) {
  return kSequenceBytes * sequence + kBlockBytes * block;
}
// Audio block k (0..8) of a sequence.
inline std::size_t audioBlockOffset(int sequence, int k) {
  return blockOffset(sequence, 6 + 16 * k);
}
// The 5-byte pack of SSYB i (0..11) of a sequence's two subcode blocks.
inline std::size_t subcodePackOffset(int sequence, int i) {
  return blockOffset(sequence, 1 + i / kSyncBlocksPerSubcode) + 3 +
         8 * (i % kSyncBlocksPerSubcode) + 3;
}
// Pack p (0..44) of a sequence's three VAUX blocks.
inline std::size_t vauxPackOffset(int sequence, int p) {
  return blockOffset(sequence, 3 + p / kVauxPacksPerBlock) + 3 + 5 * (p % kVauxPacksPerBlock);
}
// The AAUX main-area slot (0 source, 1 source control, 2 date, 3 time) sits
// in audio block slot+3 of even sequences and block slot of odd ones.
inline int aauxBlockFor(int sequence, int slot) {
  return (sequence % 2 == 0 ? 3 : 0) + slot;
}
// VAUX main area: the source pack and what follows it.
inline int vauxMainPack(int sequence, int slot) {
  return (sequence % 2 == 0 ? 2 * kVauxPacksPerBlock + 9 : 0) + slot;
}

}  // namespace kelodv::frame_aux

namespace kelodv::frame_aux {

// Two BCD digits of `v`, the tens limited to `tensBits` bits.
inline bool bcdValue(std::uint8_t byte, int tensBits, int* value) {
  const int units = byte & 0xF, tens = (byte >> 4) & ((1 << tensBits) - 1);
  if (units > 9) return false;
  *value = 10 * tens + units;
  return true;
}
inline std::uint8_t bcdByte(int v) {
  return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10));
}

// The audio source pack of a frame half, found by ID in that half's audio
// blocks (first usable copy).
const std::uint8_t* findAudioSource(const std::uint8_t* frame, std::int32_t system, int half);

}  // namespace kelodv::frame_aux
