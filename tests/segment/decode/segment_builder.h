// Builds compressed video segments bit by bit for the segment decoder tests,
// and runs a coder over them with exact-size buffers so that the sanitizers
// see any access outside the five DIF blocks or the coefficient blocks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/test_support.h"
#include "engine/frame_layout.h"
#include "segment/decode/decode_segment.h"
#include "segment/decode/quant_tables.h"
#include "segment/decode/segment_coder.h"
#include "segment/decode/vlc_table.h"

namespace kelodv::test {

inline constexpr int kSegmentBytes = 5 * kDifBlockBytes;
inline const std::string kEndOfBlock = "0110";

inline std::string bitsOf(std::uint32_t value, int count) {
  std::string s;
  for (int i = count - 1; i >= 0; --i) s += ((value >> i) & 1) ? '1' : '0';
  return s;
}

// The 12-bit block header: 9-bit DC, DCT mode, class.
inline std::string blockHeader(int dc, int mode, int blockClass) {
  return bitsOf(static_cast<std::uint32_t>(dc) & 0x1FF, 9) + bitsOf(mode, 1) +
         bitsOf(blockClass, 2);
}

// Direct codes from the code's text rows: (run, amplitude) -> bits without sign.
inline const std::map<std::pair<int, int>, std::string>& directCodes() {
  static const std::map<std::pair<int, int>, std::string> codes = [] {
    std::map<std::pair<int, int>, std::string> m;
    for (const char* row : VlcTextRows) {
      int run = 0, amplitude = 0;
      char code[32] = {}, kind[8] = {};
      if (std::sscanf(row, "%d %d %31s %7s", &run, &amplitude, code, kind) != 4) continue;
      if (kind[0] != 's' && kind[0] != 'z') continue;
      m.emplace(std::make_pair(run, amplitude), code);
    }
    return m;
  }();
  return codes;
}

inline std::string runEscape(int run) {
  return "1111110" + bitsOf(run, 6);
}
inline std::string amplitudeEscape(int amplitude) {
  const int magnitude = amplitude < 0 ? -amplitude : amplitude;
  return "1111111" + bitsOf(magnitude, 8) + (amplitude < 0 ? "1" : "0");
}

// One or two codes that skip `run` coefficients and then store `amplitude`
// (magnitude 0..255).
inline std::string codeFor(int run, int amplitude) {
  const int magnitude = amplitude < 0 ? -amplitude : amplitude;
  const auto& codes = directCodes();
  auto direct = codes.find({run, magnitude});
  if (direct != codes.end() && !(magnitude == 0 && run > 5) && magnitude < 23) {
    return direct->second + (magnitude == 0 ? "" : (amplitude < 0 ? "1" : "0"));
  }
  if (magnitude == 0) return runEscape(run);
  if (run == 0) return amplitudeEscape(amplitude);
  return codeFor(run - 1, 0) + codeFor(0, amplitude);
}

struct BlockSpec {
  int dc = 0;
  int mode = 0;
  int blockClass = 0;
  std::vector<std::pair<int, int>> codes;  // (run, amplitude)
  bool endOfBlock = true;
};

inline std::string blockBits(const BlockSpec& shape) {
  std::string bits = blockHeader(shape.dc, shape.mode, shape.blockClass);
  for (auto [run, amplitude] : shape.codes) bits += codeFor(run, amplitude);
  if (shape.endOfBlock) bits += kEndOfBlock;
  return bits;
}

inline std::int16_t dequantised(int value, int shift) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) << shift));
}

// The coefficients a block decodes to when all its codes are read.
inline std::vector<std::int16_t> expectedBlock(const BlockSpec& shape, int qno) {
  const std::int16_t* shifts =
      DequantShiftTable[QuantTableIndex[qno][4 * shape.mode + shape.blockClass]];
  std::vector<std::int16_t> block(64, 0);
  block[0] = dequantised(shape.dc, shifts[0]);
  int index = 1;
  for (auto [run, amplitude] : shape.codes) {
    index += run;
    if (index < 64) block[index] = dequantised(amplitude, shifts[index]);
    ++index;
  }
  return block;
}

struct SegmentImage {
  explicit SegmentImage(std::int32_t rate = kRate25)
      : rate(rate),
        starts(rate == kRate50 ? BlockAreaStarts50 : BlockAreaStarts25),
        sizes(rate == kRate50 ? BlockAreaSizes50 : BlockAreaSizes25),
        blocks(rate == kRate50 ? 4 : 6),
        bytes(kSegmentBytes, 0) {}

  void setQno(int macroblock, int qno) {
    std::uint8_t& b = bytes[kDifBlockBytes * macroblock + 3];
    b = static_cast<std::uint8_t>((b & 0xF0) | qno);
  }

  // Writes bits into an area from bit `offset`; returns the bit after them.
  int write(int macroblock, int area, int offset, const std::string& bits) {
    EXPECT_LE(offset + static_cast<int>(bits.size()), sizes[area]) << "area overflow";
    std::uint8_t* base = bytes.data() + kDifBlockBytes * macroblock + 3 + starts[area];
    for (char c : bits) {
      if (offset >= sizes[area]) break;
      const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (offset & 7));
      if (c == '1') {
        base[offset >> 3] |= mask;
      } else {
        base[offset >> 3] &= static_cast<std::uint8_t>(~mask);
      }
      ++offset;
    }
    return offset;
  }

  // Writes as much of segment block b's bits as its home area holds.
  void writeHome(int b, const std::string& bits) {
    const int area = b % blocks;
    write(b / blocks, area, 0, bits.substr(0, std::min<std::size_t>(bits.size(), sizes[area])));
  }

  std::int32_t rate;
  const std::int32_t* starts;
  const std::int32_t* sizes;
  int blocks;
  std::vector<std::uint8_t> bytes;
};

// Places each block's bit string (blocks per macroblock * 5 of them) the way
// the decoder reads them back: home area first, then the free bits of the
// macroblock in area order, then those of the whole segment. Unused bits get
// random filler. False when the strings do not fit.
inline bool packSegment(SegmentImage& image, const std::vector<std::string>& blockStrings,
                        Rng& rng) {
  struct Range {
    int macroblock, area, begin, end;
  };
  const std::int32_t* order = areaOrderForRate(image.rate);
  for (std::uint8_t& b : image.bytes) b = static_cast<std::uint8_t>(rng.next());
  std::vector<std::vector<Range>> freeBits(5);
  std::vector<std::string> rest(blockStrings.size());
  for (int i = 0; i < 5; ++i) {
    std::vector<Range> areaFree(6);
    for (int a = 0; a < 6; ++a) areaFree[a] = {i, a, 0, image.sizes[a]};
    for (int j = 0; j < image.blocks; ++j) {
      const std::string& s = blockStrings[image.blocks * i + j];
      const int home = std::min<int>(s.size(), image.sizes[j]);
      image.write(i, j, 0, s.substr(0, home));
      rest[image.blocks * i + j] = s.substr(home);
      areaFree[j].begin = home;
    }
    for (int p = 0; p < 6; ++p) freeBits[i].push_back(areaFree[order[p]]);
  }
  // Writes `bits` into the stream of ranges; returns what did not fit.
  auto place = [&](std::vector<Range*>& stream, std::string bits) {
    for (Range* r : stream) {
      if (bits.empty()) break;
      const int n = std::min<int>(bits.size(), r->end - r->begin);
      r->begin = image.write(r->macroblock, r->area, r->begin, bits.substr(0, n));
      bits = bits.substr(n);
    }
    return bits;
  };
  for (int i = 0; i < 5; ++i) {
    std::vector<Range*> stream;
    for (Range& r : freeBits[i]) stream.push_back(&r);
    for (int j = 0; j < image.blocks; ++j) {
      std::string& r = rest[image.blocks * i + j];
      if (r.empty()) continue;
      r = place(stream, r);
      if (!r.empty()) break;  // the macroblock's free bits are used up
    }
  }
  std::vector<Range*> stream;
  for (auto& ranges : freeBits) {
    for (Range& r : ranges) stream.push_back(&r);
  }
  for (std::string& r : rest) {
    if (!r.empty() && !place(stream, r).empty()) return false;
  }
  return true;
}

struct DecodedSegment {
  std::vector<std::int16_t> coefficients;
  std::uint32_t modeWord = 0;
  SegmentCheck check{};
};

// Decodes from a copy that ends exactly at the end of its heap buffer, into a
// coefficient buffer of exactly the segment's size.
// `checked` decodes through the reporting entry.
inline DecodedSegment decodeWith(const SegmentCoder& coder, const std::uint8_t* segment,
                                 bool checked = false) {
  std::vector<std::uint8_t> copy(segment, segment + kSegmentBytes);
  DecodedSegment out;
  out.coefficients.assign(static_cast<std::size_t>(5 * coder.blocksPerMacroblock * 64), 0);
  out.modeWord = 0xDEADBEEF;
  if (checked) {
    coder.decodeVideoSegmentChecked(copy.data(), out.coefficients.data(), &out.modeWord,
                                    &out.check);
  } else {
    coder.decodeVideoSegment(copy.data(), out.coefficients.data(), &out.modeWord);
  }
  return out;
}

inline std::vector<std::int16_t> blockOf(const DecodedSegment& d, int block) {
  return std::vector<std::int16_t>(d.coefficients.begin() + 64 * block,
                                   d.coefficients.begin() + 64 * (block + 1));
}

// A portable and a fast coder side by side, both set to the same rate. The
// fast one is the build the kernel table installs at this level (the program
// runs at each level), or the portable build of the fast coder where the
// table installs the portable coder.
class TwoCoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { requireGlobalTables(); }

  void SetUp() override {
    portable.reset(new (std::nothrow) SegmentCoder(kRate25));
    fast.reset(Kernels.createSegmentCoder(kRate25));
    if (!dynamic_cast<FastSegmentCoder*>(fast.get()))
      fast.reset(new (std::nothrow) FastSegmentCoder(kRate25));
    ASSERT_TRUE(portable && fast);
  }

  void useRate(std::int32_t rate) {
    portable->setRate(rate);
    fast->setRate(rate);
  }

  std::unique_ptr<SegmentCoder> portable;
  std::unique_ptr<SegmentCoder> fast;
};

}  // namespace kelodv::test
