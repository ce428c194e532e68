// Misuse of the embedding API: each call gets its own status, and nothing is
// written into or past the caller's buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "api/api_test_support.h"
#include "kelodv/decoder.h"
#include "kelodv/encoder.h"
#include "kelodv/probe.h"

namespace kelodv::test {
namespace {

struct Inputs {
  std::vector<std::uint8_t> pal420, ntsc411;
  Decoder any, only625, empty;
  Encoder pal, ntsc, none;
};

struct Misuse {
  const char* what;
  Status expected;
  PictureFormat format;
  int height;
  std::function<Status(Inputs&, Picture&)> call;
};

std::vector<std::uint8_t> edited(std::vector<std::uint8_t> frame, std::size_t at,
                                 std::uint8_t value) {
  frame[at] = value;
  return frame;
}

const PictureFormat kYuy2 = PictureFormat::kYuy2;
const PictureFormat kI420 = PictureFormat::kPlanar420;

const Misuse kDecodeMisuse[] = {
    {"empty decoder", kStatusNotReady, kYuy2, 576,
     [](Inputs& in, Picture& p) { return in.empty.decode(in.pal420.data(), 144000, p); }},
    {"null frame", kStatusNullPointer, kYuy2, 576,
     [](Inputs& in, Picture& p) { return in.any.decode(nullptr, 144000, p); }},
    {"frame shorter than a probe", kStatusBufferTooSmall, kYuy2, 576,
     [](Inputs& in, Picture& p) { return in.any.decode(in.pal420.data(), 639, p); }},
    {"frame shorter than its size", kStatusBufferTooSmall, kYuy2, 576,
     [](Inputs& in, Picture& p) { return in.any.decode(in.pal420.data(), 143999, p); }},
    {"all-zero frame", kStatusDamagedFrame, kYuy2, 576,
     [](Inputs&, Picture& p) {
       Decoder d;
       const std::vector<std::uint8_t> zeros(144000, 0);
       return Decoder::create({}, &d) == kStatusOk ? d.decode(zeros.data(), zeros.size(), p)
                                                   : kStatusInternalError;
     }},
    {"50 Mbit/s frame", kStatusUnsupportedRate, kYuy2, 576,
     [](Inputs& in, Picture& p) {
       std::vector<std::uint8_t> frame = edited(in.pal420, 451, 4);
       frame.resize(288000);
       return in.any.decode(frame.data(), frame.size(), p);
     }},
    {"application ID 5", kStatusBadApplicationId, kYuy2, 576,
     [](Inputs& in, Picture& p) {
       const auto frame = edited(in.pal420, 4, in.pal420[4] | 5);
       return in.any.decode(frame.data(), frame.size(), p);
     }},
    {"525/60 frame to a 625/50 decoder", kStatusWrongSystem, kYuy2, 480,
     [](Inputs& in, Picture& p) { return in.only625.decode(in.ntsc411.data(), 120000, p); }},
    {"unknown format", kStatusUnsupportedFormat, kYuy2, 576,
     [](Inputs& in, Picture& p) {
       p.format = static_cast<PictureFormat>(42);
       return in.any.decode(in.pal420.data(), 144000, p);
     }},
    {"unknown range", kStatusUnsupportedFormat, kYuy2, 576,
     [](Inputs& in, Picture& p) {
       p.range = static_cast<Range>(7);
       return in.any.decode(in.pal420.data(), 144000, p);
     }},
    {"planar 4:1:1 from a 4:2:0 frame", kStatusUnsupportedFormat, PictureFormat::kPlanar411, 576,
     [](Inputs& in, Picture& p) { return in.any.decode(in.pal420.data(), 144000, p); }},
    {"picture of the other system's height", kStatusBadArgument, kYuy2, 480,
     [](Inputs& in, Picture& p) { return in.any.decode(in.pal420.data(), 144000, p); }},
    {"stride below a row", kStatusBadArgument, kYuy2, 576,
     [](Inputs& in, Picture& p) {
       p.planes[0].stride -= 2;
       return in.any.decode(in.pal420.data(), 144000, p);
     }},
    {"negative stride", kStatusBadArgument, kYuy2, 576,
     [](Inputs& in, Picture& p) {
       p.planes[0].stride = -p.planes[0].stride;
       return in.any.decode(in.pal420.data(), 144000, p);
     }},
    {"plane one byte short", kStatusBufferTooSmall, kYuy2, 576,
     [](Inputs& in, Picture& p) {
       p.planes[0].size -= 1;
       return in.any.decode(in.pal420.data(), 144000, p);
     }},
    // The 4-byte size of the component's pixel word in a 2-byte buffer.
    {"ARGB into a 2-byte buffer", kStatusBufferTooSmall, kYuy2, 576,
     [](Inputs& in, Picture& p) {
       p.format = PictureFormat::kArgb;
       p.planes[0].stride *= 2;
       return in.any.decode(in.pal420.data(), 144000, p);
     }},
    {"chroma plane one byte short", kStatusBufferTooSmall, kI420, 576,
     [](Inputs& in, Picture& p) {
       p.planes[2].size -= 1;
       return in.any.decode(in.pal420.data(), 144000, p);
     }},
    {"missing chroma plane", kStatusNullPointer, kI420, 576,
     [](Inputs& in, Picture& p) {
       p.planes[1].data = nullptr;
       return in.any.decode(in.pal420.data(), 144000, p);
     }},
};

const Misuse kEncodeMisuse[] = {
    {"empty encoder", kStatusNotReady, kYuy2, 576,
     [](Inputs& in, Picture& p) { return in.none.encode(p, in.pal420.data(), 144000); }},
    {"null frame", kStatusNullPointer, kYuy2, 576,
     [](Inputs& in, Picture& p) { return in.pal.encode(p, nullptr, 144000); }},
    {"frame buffer too small", kStatusBufferTooSmall, kYuy2, 576,
     [](Inputs& in, Picture& p) { return in.pal.encode(p, in.pal420.data(), 143999); }},
    {"planar 4:2:0 into a 4:1:1 encoder", kStatusUnsupportedFormat, kI420, 480,
     [](Inputs& in, Picture& p) { return in.ntsc.encode(p, in.ntsc411.data(), 120000); }},
    {"unknown format", kStatusUnsupportedFormat, kYuy2, 576,
     [](Inputs& in, Picture& p) {
       p.format = static_cast<PictureFormat>(0);
       return in.pal.encode(p, in.pal420.data(), 144000);
     }},
    {"625/50 picture into a 525/60 encoder", kStatusBadArgument, kYuy2, 576,
     [](Inputs& in, Picture& p) { return in.ntsc.encode(p, in.ntsc411.data(), 120000); }},
    {"picture plane short", kStatusBufferTooSmall, kYuy2, 576,
     [](Inputs& in, Picture& p) {
       p.planes[0].size -= 1;
       return in.pal.encode(p, in.pal420.data(), 144000);
     }},
    {"missing luma plane", kStatusNullPointer, kI420, 576,
     [](Inputs& in, Picture& p) {
       p.planes[0].data = nullptr;
       return in.pal.encode(p, in.pal420.data(), 144000);
     }},
};

class MisuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    requireGlobalTables();
    in.pal420 = readFile(fixturePath("bars_625_420.dv"));
    in.ntsc411 = readFile(fixturePath("bars_525_411.dv"));
    ASSERT_EQ(in.pal420.size(), kFrameBytes625);
    ASSERT_EQ(in.ntsc411.size(), kFrameBytes525);
    ASSERT_EQ(Decoder::create({}, &in.any), kStatusOk);
    ASSERT_EQ(Decoder::create({kSystem625}, &in.only625), kStatusOk);
    ASSERT_EQ(Encoder::create({kSystem625, 0, Aspect::k4x3}, &in.pal), kStatusOk);
    ASSERT_EQ(Encoder::create({kSystem525, 0, Aspect::k4x3}, &in.ntsc), kStatusOk);
  }
  Inputs in;
};

TEST_F(MisuseTest, DecodeRefusalsWriteNothing) {
  for (const Misuse& m : kDecodeMisuse) {
    SCOPED_TRACE(m.what);
    GuardedPicture out(m.format, Range::kVideo, 720, m.height);
    Picture picture = out.picture;
    EXPECT_EQ(m.call(in, picture), m.expected) << statusText(m.expected);
    EXPECT_TRUE(out.untouched());
  }
}

TEST_F(MisuseTest, EncodeRefusalsWriteNothing) {
  for (const Misuse& m : kEncodeMisuse) {
    SCOPED_TRACE(m.what);
    GuardedPicture source(m.format, Range::kVideo, 720, m.height);
    Picture picture = source.picture;
    const std::vector<std::uint8_t> pal = in.pal420, ntsc = in.ntsc411;
    EXPECT_EQ(m.call(in, picture), m.expected) << statusText(m.expected);
    EXPECT_EQ(in.pal420, pal);
    EXPECT_EQ(in.ntsc411, ntsc);
  }
}

TEST(MisuseCreate, BadOptionsAndNullOutputs) {
  Decoder d;
  Encoder e;
  EXPECT_EQ(Decoder::create({3}, &d), kStatusBadArgument);
  EXPECT_EQ(Decoder::create({}, nullptr), kStatusNullPointer);
  EXPECT_EQ(Encoder::create({kSystem525, kChroma420, Aspect::k4x3}, &e), kStatusBadArgument);
  EXPECT_EQ(Encoder::create({kSystem625, kChroma422, Aspect::k4x3}, &e), kStatusBadArgument);
  EXPECT_EQ(Encoder::create({kSystem625, 0, static_cast<Aspect>(2)}, &e), kStatusBadArgument);
  EXPECT_EQ(Encoder::create({}, nullptr), kStatusNullPointer);
  EXPECT_FALSE(d.valid());
  EXPECT_FALSE(e.valid());
  EXPECT_EQ(e.frameBytes(), 0u);
}

TEST(MisuseProbe, ShortNullAndDamaged) {
  const std::vector<std::uint8_t> frame = readFile(fixturePath("bars_625_420.dv"));
  FrameInfo info;
  EXPECT_EQ(probe(nullptr, 640, &info), kStatusNullPointer);
  EXPECT_EQ(probe(frame.data(), 640, nullptr), kStatusNullPointer);
  EXPECT_EQ(probe(frame.data(), 639, &info), kStatusBufferTooSmall);
  const std::vector<std::uint8_t> zeros(640, 0);
  EXPECT_EQ(probe(zeros.data(), zeros.size(), &info), kStatusDamagedFrame);
  // Two damaged block IDs are forgiven, three are not.
  std::vector<std::uint8_t> damaged = frame;
  damaged[80] = damaged[160] = 0xFF;
  EXPECT_EQ(probe(damaged.data(), damaged.size(), &info), kStatusOk);
  damaged[240] = 0xFF;
  EXPECT_EQ(probe(damaged.data(), damaged.size(), &info), kStatusDamagedFrame);
}

TEST(MisusePicture, GeometryOfBadRequests) {
  std::size_t rowBytes = 0;
  std::int32_t rows = 0;
  EXPECT_EQ(planeGeometry(PictureFormat::kYuy2, 720, 576, 1, &rowBytes, &rows),
            kStatusBadArgument);
  EXPECT_EQ(planeGeometry(static_cast<PictureFormat>(10), 720, 576, 0, &rowBytes, &rows),
            kStatusUnsupportedFormat);
  EXPECT_EQ(planeGeometry(PictureFormat::kRgb24, 0, 576, 0, &rowBytes, &rows),
            kStatusBadArgument);
  EXPECT_EQ(planeGeometry(PictureFormat::kRgb24, 720, 576, 0, nullptr, &rows), kStatusNullPointer);
  std::vector<std::uint8_t> buffer(pictureBytes(PictureFormat::kPlanar420, 720, 576));
  EXPECT_EQ(buffer.size(), 720u * 576 * 3 / 2);
  Picture p;
  EXPECT_EQ(wrapPicture(&p, PictureFormat::kPlanar420, Range::kVideo, 720, 576, buffer.data(),
                        buffer.size() - 1),
            kStatusBufferTooSmall);
  EXPECT_EQ(wrapPicture(&p, PictureFormat::kPlanar420, Range::kFull, 720, 576, buffer.data(),
                        buffer.size()),
            kStatusOk);
  EXPECT_EQ(p.planes[2].data, buffer.data() + 720 * 576 + 360 * 288);
  EXPECT_EQ(p.planes[2].stride, 360);
}

TEST(Status, DistinctTextsAndTheOldName) {
  EXPECT_EQ(kStatusFiftyMbit, -1);
  std::vector<std::string> texts;
  for (int s = kStatusInternalError; s <= kStatusOk; ++s) texts.push_back(statusText(s));
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
  EXPECT_STREQ(statusText(-99), "unknown status");
}

}  // namespace
}  // namespace kelodv::test
