// Planar YCbCr pictures as Y4M carries them, and the conversions between
// them and the engine's 2-byte Y0,Cb,Y1,Cr pictures.
//
// Chroma sample sites. The decoder's full-size 2-byte output holds every
// chroma sample of the stream unmixed at a fixed place, and the encoder
// reads its chroma from the same places:
//   4:1:1: sample (line y, group c) is the chroma of pixel pair 2c of line y
//          (pixels 4c and 4c + 1).
//   4:2:0: in each 16-line macroblock row m, Cr row i (plane row 8m + i) is
//          the chroma of line 16m + {0,1,4,5,8,9,12,13}[i] and Cb row i that
//          of line 16m + {2,3,6,7,10,11,14,15}[i], pair c for column c; that
//          is, each field carries Cr on its lines 0, 2, 4, 6 and Cb on
//          lines 1, 3, 5, 7 of a macroblock.
// Decoding to Y4M picks the samples from those places, and encoding a Y4M
// picture that is already in the target's chroma format (4:1:1 into 4:1:1,
// any 4:2:0 siting into 4:2:0) puts them back there, so the round trip
// reaches the encoder without resampling.
//
// Other formats are converted: horizontally each target sample takes the
// mean of the source samples it covers (4:2:2 and 4:4:4 into 4:1:1 or
// 4:2:0), or the linear interpolation between 4:1:1 samples (4:1:1 into
// 4:2:0); vertically a 4:2:0 target takes a [1 2 1]/4 filter over the
// neighbouring lines of the same field from full-height sources, and a
// 4:2:0 source feeds a 4:1:1 target from its nearest row (row y/2 for the
// progressive sitings, the nearest row of the same field for 420paldv).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kelodv/engine_options.h"

namespace kelodv::tool {

enum class ChromaLayout { k411, k420Jpeg, k420Mpeg2, k420PalDv, k422, k444 };

bool isFourTwoZero(ChromaLayout layout);
int chromaWidth(ChromaLayout layout, int width);
int chromaHeight(ChromaLayout layout, int height);
// Y4M "C" tags: 411, 420jpeg, 420mpeg2, 420paldv, 422, 444 ("420" alone is
// 420jpeg, as in every Y4M reader).
const char* y4mChromaTag(ChromaLayout layout);
std::optional<ChromaLayout> parseY4mChromaTag(std::string_view tag);

struct PlanarPicture {
  int width = 0;
  int height = 0;
  ChromaLayout layout = ChromaLayout::k420Jpeg;
  std::vector<std::uint8_t> data;  // Y, then Cb, then Cr

  std::size_t lumaBytes() const { return static_cast<std::size_t>(width) * height; }
  std::size_t chromaBytes() const {
    return static_cast<std::size_t>(chromaWidth(layout, width)) * chromaHeight(layout, height);
  }
  std::size_t totalBytes() const { return lumaBytes() + 2 * chromaBytes(); }
  void allocate() { data.assign(totalBytes(), 0); }
  std::uint8_t* y() { return data.data(); }
  std::uint8_t* cb() { return data.data() + lumaBytes(); }
  std::uint8_t* cr() { return data.data() + lumaBytes() + chromaBytes(); }
  const std::uint8_t* y() const { return data.data(); }
  const std::uint8_t* cb() const { return data.data() + lumaBytes(); }
  const std::uint8_t* cr() const { return data.data() + lumaBytes() + chromaBytes(); }
};

// The layout a DV stream's own chroma format (ChromaFormat 8 or 4) has in Y4M.
ChromaLayout streamLayout(std::int32_t chroma);

// Full-size decoder output (720 x height, Y0,Cb,Y1,Cr) to planes in the
// stream's chroma format, chroma from its sample sites. out must have
// width, height and layout set and be allocated.
void extractStreamPlanes(const std::uint8_t* pairs, PlanarPicture& out);
// Any Y0,Cb,Y1,Cr picture (reduced decodes) to 4:2:2 planes.
void extractPlanes422(const std::uint8_t* pairs, PlanarPicture& out);

// A 720-pixel-wide picture to the encoder's 2-byte Y0,Cb,Y1,Cr input for the
// target ChromaFormat, as described above. fullRange input (levels 0..255)
// is first brought to the video range (luma 16..235, chroma 16..240).
void buildEncodeInput(const PlanarPicture& in, std::int32_t targetChroma, bool fullRange,
                      std::uint8_t* pairs);

// The same input as 4:2:2 planes for the engine's planar input: luma (the
// source's own plane unless levels are mapped) and the chroma of every pixel
// pair on every line, the values buildEncodeInput interleaves. The buffers
// are kept for the next picture; input points into them (and into the
// source's luma plane).
struct EncodePlanes {
  std::vector<std::uint8_t> y, cb, cr;
  std::vector<int> cbPairs, crPairs;  // before the 4:2:0 filter
  PlanarInput input;
};
void buildEncodePlanes(const PlanarPicture& in, std::int32_t targetChroma, bool fullRange,
                       EncodePlanes& out);

// The picture as the engine's planar input, when the engine can read it
// as it is: video-range planes already in the target's chroma format (4:1:1
// into 4:1:1, any 4:2:0 siting into 4:2:0), for which buildEncodeInput would
// only interleave the samples. The encoded frame is the same either way.
std::optional<PlanarInput> planarEncodeInput(const PlanarPicture& in, std::int32_t targetChroma,
                                             bool fullRange);

// Level maps between full-range and video-range RGB.
std::uint8_t videoToFullLevel(std::uint8_t v);
std::uint8_t fullToVideoLevel(std::uint8_t v);

}  // namespace kelodv::tool
