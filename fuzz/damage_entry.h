// Entry of the whole-frame damage fuzz target, shared with the replay test:
// the concealing decode and the concealment at every kernel level and with
// both segment coders, which must all give the same pictures and reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decode_entry.h"
#include "kelodv/concealment.h"
#include "kernel_levels.h"

namespace kelodv::fuzz {

struct DamageRun {
  int status;
  FrameDamage damage;
  std::vector<std::uint8_t> plain;  // decodeFrame's picture
  std::vector<std::uint8_t> decoded;
  std::vector<std::uint8_t> fromPrevious;  // concealed from a previous picture
  std::vector<std::uint8_t> fromGrey;      // concealed without one
};

inline bool sameRun(const DamageRun& a, const DamageRun& b) {
  return a.status == b.status && a.plain == b.plain && a.decoded == b.decoded &&
         a.fromPrevious == b.fromPrevious && a.fromGrey == b.fromGrey &&
         a.damage.concealedMacroblocks == b.damage.concealedMacroblocks &&
         a.damage.repairedMacroblocks == b.damage.repairedMacroblocks &&
         a.damage.system == b.damage.system && a.damage.chroma == b.damage.chroma &&
         std::memcmp(a.damage.staBlocks, b.damage.staBlocks, sizeof a.damage.staBlocks) == 0 &&
         std::memcmp(a.damage.macroblockDamage, b.damage.macroblockDamage,
                     sizeof a.damage.macroblockDamage) == 0;
}

// Input: bytes 0 and 1 as for choosePicture; bytes 2 and 3 mark lost blocks
// (byte 2: count 0..63 and stride 1..4, byte 3: the first block / 7); the
// rest is the frame, cut or zero-padded to its size. False when two kernel
// levels or coders disagree. A whole-frame decode is slow under the
// sanitizers, so unless allLevels is set the reference level with the
// portable coder, which defines the result, is compared with one other
// level and coder, picked from the input.
inline bool decodeDamageEntry(const std::uint8_t* data, std::size_t size, bool allLevels = false) {
  if (initGlobalTables() != 0 || size < 4) return true;
  const PictureChoice pick = choosePicture(data[0], data[1]);
  std::vector<std::uint8_t> lost(kDamageBlocksPerFrame, 0);
  const int count = data[2] & 63, stride = 1 + (data[2] >> 6);
  for (int n = 0, at = 7 * data[3]; n < count; ++n, at += stride) {
    lost[std::size_t(at) % lost.size()] = 1;
  }
  const std::size_t key = data[0] ^ data[2] ^ data[3] ^ size ^ (size >> 8);
  data += 4;
  size -= 4;
  std::vector<std::uint8_t> frame(pick.frameBytes, 0);
  std::memcpy(frame.data(), data, size < frame.size() ? size : frame.size());

  static std::vector<LevelCodec> levels[2];
  if (levels[pick.which].empty()) {
    KernelLevelScope restore;
    levels[pick.which] = makeLevelCodecs(pick.system);
    if (levels[pick.which].empty()) return true;
  }
  // A previous picture that differs from any decode.
  std::vector<std::uint8_t> previous(pick.pictureBytes);
  for (std::size_t i = 0; i < previous.size(); ++i) {
    previous[i] = static_cast<std::uint8_t>(i * 37 + (i >> 11));
  }

  const std::vector<LevelCodec>& codecs = levels[pick.which];
  const std::size_t other = 1 + key % (codecs.size() - 1);
  KernelLevelScope restore;
  DamageRun first{};
  bool same = true;
  for (std::size_t i = 0; i < codecs.size(); ++i) {
    if (!allLevels && i != 0 && i != other) continue;
    const LevelCodec& level = codecs[i];
    selectKernelLevel(level.mask);
    DVCodecInterface* codec = level.codec.get();
    codec->setDecodeFieldGap(pick.fieldGap);
    DamageRun run{};
    run.plain.assign(pick.pictureBytes, 0);
    if (codec->decodeFrame(frame.data(), run.plain.data(), pick.format, pick.byteOrder) != 0) {
      run.plain.clear();
    }
    run.decoded.assign(pick.pictureBytes, 0);
    run.damage.lostBlocks = lost.data();
    run.status = decodeFrameWithDamage(codec, frame.data(), run.decoded.data(), pick.format,
                                       pick.byteOrder, &run.damage);
    run.fromPrevious = run.decoded;
    run.fromGrey = run.decoded;
    if (concealFromPrevious(codec, run.damage, previous.data(), run.fromPrevious.data(),
                            pick.format, pick.byteOrder) != kStatusOk) {
      run.fromPrevious.clear();
    }
    if (concealFromPrevious(codec, run.damage, nullptr, run.fromGrey.data(), pick.format,
                            pick.byteOrder) != kStatusOk) {
      run.fromGrey.clear();
    }
    if (i == 0) {
      first = std::move(run);
    } else {
      same = same && sameRun(first, run);
    }
  }
  return same;
}

}  // namespace kelodv::fuzz
