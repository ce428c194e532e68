// Entry of the embedding API's fuzz target, shared with the replay test:
// arbitrary bytes probed and decoded into a picture whose format, range,
// row padding and concealment the first byte chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelodv/decoder.h"
#include "kelodv/probe.h"

namespace kelodv::fuzz {

inline void apiDecodeEntry(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const std::uint8_t select = data[0];
  ++data;
  --size;
  FrameInfo info;
  (void)probe(data, size, &info);
  (void)readFrameHeader(data, size, &info);
  (void)frameStartIds(data, size);
  (void)markedVideoBlocks(data, size);

  // Bit 7 conceals; bit 6 pads the rows; bit 5 the full range; the low bits
  // pick one of the nine formats.
  DecoderOptions options;
  options.conceal = (select & 0x80) != 0;
  static Decoder plain, concealing;
  Decoder& decoder = options.conceal ? concealing : plain;
  if (!decoder.valid() && Decoder::create(options, &decoder) != kStatusOk) return;
  const PictureFormat format = static_cast<PictureFormat>(1 + (select & 0x1F) % 9);
  const Range range = (select & 0x20) ? Range::kFull : Range::kVideo;
  const int height = size >= kProbeBytes && (data[3] & 0x80) ? 576 : 480;
  const std::size_t padding = (select & 0x40) ? 24 : 0;
  std::vector<std::uint8_t> planes[kMaxPlanes];
  Picture picture;
  picture.format = format;
  picture.range = range;
  picture.width = 720;
  picture.height = height;
  for (int p = 0; p < planeCount(format); ++p) {
    std::size_t rowBytes = 0;
    std::int32_t rows = 0;
    if (planeGeometry(format, 720, height, p, &rowBytes, &rows) != kStatusOk) return;
    const std::size_t stride = rowBytes + padding;
    planes[p].resize((rows - 1) * stride + rowBytes);
    picture.planes[p] = {planes[p].data(), static_cast<std::ptrdiff_t>(stride), planes[p].size()};
  }
  (void)decoder.decode(data, size, picture, &info);
}

}  // namespace kelodv::fuzz
