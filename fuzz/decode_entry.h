// Entry functions of the decoder fuzz targets, shared with the replay test
// that runs the committed corpora in the ordinary test build.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/frame_layout.h"
#include "kelodv/codec.h"
#include "kernels/kernel_levels.h"
#include "segment/decode/decode_segment.h"
#include "segment/decode/segment_coder.h"

namespace kelodv::fuzz {

// What the first two input bytes choose: byte 0 the system, pixel size,
// scale, layout, byte order and whether there is a field gap; byte 1 the gap.
struct PictureChoice {
  int which;  // 0: 525/60, 1: 625/50
  std::int32_t system;
  std::size_t frameBytes;
  PixelFormatFlags format;
  std::uint32_t byteOrder;
  std::int32_t fieldGap;
  std::size_t pictureBytes;  // exactly what the picture needs
};

inline PictureChoice choosePicture(std::uint8_t select, std::uint8_t extra) {
  PictureChoice c;
  c.which = select & 1;
  c.system = c.which ? kSystem625 : kSystem525;
  c.frameBytes = c.which ? kFrameBytes625 : kFrameBytes525;
  const bool fourByte = (select >> 1) & 1;
  const std::uint32_t scaleShift = ((select >> 2) & 3) % 3;  // full, half, quarter
  const std::uint32_t layout = 0x10000u << ((select >> 4) & 3);
  c.byteOrder = (select & 0x40) ? pixel_format::kByteOrder : 0;
  c.fieldGap = (select & 0x80) ? 4 * (1 + (extra & 7)) : 0;
  c.format = (pixel_format::kScaleFull << scaleShift) | layout |
             (fourByte ? pixel_format::kFourBytePixels : pixel_format::kTwoBytePixels);
  const std::size_t lineBytes = std::size_t(kPictureWidth >> scaleShift) * (fourByte ? 4 : 2);
  const std::size_t lines = std::size_t(pictureHeight(c.system)) >> scaleShift;
  c.pictureBytes = lineBytes * lines + (pixel_format::isFieldSeparated(c.format) ? c.fieldGap : 0);
  return c;
}

// Input: bytes 0 and 1 as for choosePicture, byte 1 also the segment for
// decodeSegment; the rest is the frame, cut or zero-padded to its size (two
// channels' worth when its header says 50 Mbit/s).
inline void decodeFrameEntry(const std::uint8_t* data, std::size_t size) {
  if (initGlobalTables() != 0 || size < 2) return;
  const std::uint8_t extra = data[1];
  const PictureChoice pick = choosePicture(data[0], extra);
  data += 2;
  size -= 2;

  static std::unique_ptr<DVCodecInterface> codecs[2] = {
      std::unique_ptr<DVCodecInterface>(createCodecObject(kSystem525)),
      std::unique_ptr<DVCodecInterface>(createCodecObject(kSystem625))};
  DVCodecInterface* codec = codecs[pick.which].get();
  if (codec == nullptr) return;
  const std::int32_t system = pick.system;
  const std::size_t frameBytes = pick.frameBytes;
  const PixelFormatFlags format = pick.format;
  const std::uint32_t byteOrder = pick.byteOrder;

  // Exactly the bytes the picture needs, so that the sanitizer sees any
  // write outside it.
  std::vector<std::uint8_t> pixels(pick.pictureBytes);
  codec->setDecodeFieldGap(pick.fieldGap);

  // A 50 Mbit/s frame (which decodeSegment accepts) spans two channels.
  std::int32_t rate = 0, chroma = 0;
  std::uint8_t header[kSignalTypeByte + 1] = {};
  std::memcpy(header, data, size < sizeof header ? size : sizeof header);
  detectFrameFormat(header, system, &rate, &chroma);
  const std::size_t bytes = rate == kRate50 ? 2 * frameBytes : frameBytes;
  std::vector<std::uint8_t> frame(bytes, 0);
  std::memcpy(frame.data(), data, size < bytes ? size : bytes);
  // Any status will do: the target looks for crashes and memory faults.
  static_cast<void>(codec->decodeFrame(frame.data(), pixels.data(), format, byteOrder));

  std::vector<std::int16_t> coefficients(6 * 5 * 64);
  std::int32_t modeBits = 0, blocksPerMacroblock = 0;
  const std::int32_t index = static_cast<std::int32_t>(extra) * 330 / 255 - 2;  // -2 .. 328
  static_cast<void>(codec->decodeSegment(frame.data(), format, byteOrder, index,
                                         coefficients.data(), &modeBits, &blocksPerMacroblock));
}

// Input: byte 0 chooses the rate (bit 0); the rest is one segment, cut or
// zero-padded to 400 bytes. Both coders decode it, plainly and checked;
// false when any result differs.
inline bool decodeSegmentEntry(const std::uint8_t* data, std::size_t size) {
  if (initGlobalTables() != 0 || size < 1) return true;
  static std::unique_ptr<SegmentCoder> portable(new (std::nothrow) SegmentCoder(kRate25));
  static std::unique_ptr<SegmentCoder> fast(new (std::nothrow) FastSegmentCoder(kRate25));
  // The coders the kernel table builds per tier (their decoders are
  // compiled for its instruction set), at each level this processor allows.
  static const std::vector<std::unique_ptr<SegmentCoder>> tiers = [] {
    std::vector<std::unique_ptr<SegmentCoder>> built;
    for (const auto& r :
         acceleratedRoutines(&KernelTable::createSegmentCoder, "createSegmentCoder")) {
      built.emplace_back(r.fn(kRate25));
    }
    return built;
  }();
  if (!portable || !fast) return true;
  const std::int32_t rate = (data[0] & 1) ? kRate50 : kRate25;
  portable->setRate(rate);
  fast->setRate(rate);
  for (const auto& tier : tiers) {
    if (tier) tier->setRate(rate);
  }

  constexpr std::size_t kSegmentBytes = 400;
  std::vector<std::uint8_t> segment(kSegmentBytes, 0);
  std::memcpy(segment.data(), data + 1, size - 1 < kSegmentBytes ? size - 1 : kSegmentBytes);
  const std::size_t count = std::size_t(5 * portable->blocksPerMacroblock * 64);
  std::vector<std::int16_t> a(count, 0), b(count, 0);
  std::vector<std::int16_t> c(count, 0);
  std::uint32_t modeA = 0, modeB = 0, modeC = 0;
  SegmentCheck checkA{}, checkB{};
  portable->decodeVideoSegmentChecked(segment.data(), a.data(), &modeA, &checkA);
  fast->decodeVideoSegmentChecked(segment.data(), b.data(), &modeB, &checkB);
  fast->decodeVideoSegment(segment.data(), c.data(), &modeC);
  if (!(a == b && a == c && modeA == modeB && modeA == modeC &&
        std::memcmp(&checkA, &checkB, sizeof checkA) == 0)) {
    return false;
  }
  for (const auto& tier : tiers) {
    if (!tier) continue;
    std::fill(b.begin(), b.end(), std::int16_t{0});
    std::fill(c.begin(), c.end(), std::int16_t{0});
    checkB = SegmentCheck{};
    tier->decodeVideoSegmentChecked(segment.data(), b.data(), &modeB, &checkB);
    tier->decodeVideoSegment(segment.data(), c.data(), &modeC);
    if (a != b || a != c || modeA != modeB || modeA != modeC ||
        std::memcmp(&checkA, &checkB, sizeof checkA) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace kelodv::fuzz
