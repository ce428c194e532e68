#include "kelodv/frame_aux.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/allocation.h"
#include "common/test_support.h"
#include "engine/frame_template.h"
#include "kelodv/codec.h"

namespace kelodv {
namespace {

std::vector<std::uint8_t> blankFrame(std::int32_t system) {
  const AlignedArray<std::uint8_t> t = buildFrameTemplate(system, false, false);
  EXPECT_EQ(t.size(), std::size_t(frameTemplateBytes(system, false)));
  return std::vector<std::uint8_t>(t.get(), t.get() + t.size());
}

std::vector<int> bytesAt(const std::vector<std::uint8_t>& frame, std::size_t offset, int count) {
  return std::vector<int>(frame.begin() + offset, frame.begin() + offset + count);
}

AudioFormat format(int rate, bool twelve, bool locked, int samples) {
  AudioFormat a;
  a.present = true;
  a.sampleRate = rate;
  a.quantization = twelve ? AudioQuantization::k12BitNonlinear : AudioQuantization::k16BitLinear;
  a.channels = twelve ? 4 : 2;
  a.locked = locked;
  a.samplesPerFrame = samples;
  return a;
}

// The counters other writers were checked with: left n, right 0x4000 + 3n.
std::vector<std::int16_t> counters(int count, int channels, int start) {
  std::vector<std::int16_t> s(std::size_t(count) * channels);
  for (int i = 0; i < count; ++i)
    for (int c = 0; c < channels; ++c)
      s[std::size_t(i) * channels + c] =
          static_cast<std::int16_t>((0x4000 * c + (2 * c + 1) * (start + i)) & 0xFFFF);
  return s;
}

// Byte layout other decoders read: the first samples of sequence 0 / audio
// block 3 and the source packs, as a 48 kHz stereo recording lays them out.
TEST(FrameAudio, LayoutMatchesOtherWriters) {
  struct Case {
    std::int32_t system;
    int samples;
    std::size_t blockOffset;
    std::vector<int> pack, first;
  } cases[] = {
      {kSystem625, 1920, 0x10e0, {0x50, 0xD8, 0x00, 0xE0, 0x80}, {0x00, 0x0d, 0x00, 0x43}},
      {kSystem525, 1602, 0x10e0, {0x50, 0xD6, 0x00, 0xC0, 0x80}, {0x00, 0x0a, 0x00, 0x37}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> frame = blankFrame(c.system);
    const std::vector<std::int16_t> s = counters(c.samples, 2, 0);
    ASSERT_EQ(
        writeAudio(frame.data(), frame.size(), format(48000, false, false, c.samples), s.data()),
        AuxStatus::kOk);
    EXPECT_EQ(bytesAt(frame, c.blockOffset + 3, 5), c.pack);
    EXPECT_EQ(bytesAt(frame, c.blockOffset + 8, 4), c.first);
    // Audio source control at normal speed, in the next block.
    EXPECT_EQ(frame[c.blockOffset + 80 * 16 + 6], c.system == kSystem625 ? 0xA0 : 0xF8);
  }
}

// Every supported mode, over a whole locked cycle: what is written reads back
// exactly (12-bit through its companding), in the per-frame counts.
TEST(FrameAudio, RoundTripInEveryMode) {
  struct Case {
    std::int32_t system;
    int rate;
    bool twelve, locked;
    std::vector<int> counts;  // first frames of a recording
  } cases[] = {
      {kSystem625, 48000, false, true, {1920, 1920}},
      {kSystem625, 44100, false, false, {1764, 1764}},
      {kSystem625, 32000, false, false, {1280, 1280}},
      {kSystem625, 32000, true, false, {1280, 1280}},
      {kSystem525, 48000, false, true, {1600, 1602, 1602, 1602, 1602, 1600}},
      {kSystem525, 48000, false, false, {1601, 1602, 1601, 1602, 1602}},
      {kSystem525, 44100, false, false, {1471, 1471, 1472, 1471}},
      {kSystem525, 32000, true, true, {1066, 1068, 1068}},
      {kSystem525, 32000, false, false, {1067, 1068, 1068, 1067}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.system) + " " + std::to_string(c.rate) + (c.twelve ? " 12" : ""));
    int start = 0;
    for (std::size_t f = 0; f < c.counts.size(); ++f) {
      const int n = audioSamplesForFrame(c.system, c.rate, c.locked, std::int64_t(f));
      ASSERT_EQ(n, c.counts[f]);
      const int channels = c.twelve ? 4 : 2;
      std::vector<std::int16_t> in = counters(n, channels, 60000 + start);
      std::vector<std::uint8_t> frame = blankFrame(c.system);
      ASSERT_EQ(
          writeAudio(frame.data(), frame.size(), format(c.rate, c.twelve, c.locked, n), in.data()),
          AuxStatus::kOk);
      FrameAux aux;
      ASSERT_EQ(readFrameAux(frame.data(), frame.size(), &aux), AuxStatus::kOk);
      EXPECT_TRUE(aux.audio.present);
      EXPECT_EQ(aux.audio.sampleRate, c.rate);
      EXPECT_EQ(aux.audio.channels, channels);
      EXPECT_EQ(aux.audio.locked, c.locked);
      EXPECT_EQ(aux.audio.samplesPerFrame, n);
      std::vector<std::int16_t> out(1944 * 4);
      AudioReadResult r;
      ASSERT_EQ(readAudio(frame.data(), frame.size(), aux.audio, out.data(), out.size(), &r),
                AuxStatus::kOk);
      ASSERT_EQ(r.samples, n);
      EXPECT_EQ(r.errorSamples, 0);
      for (std::size_t i = 0; i < in.size(); ++i) {
        std::int16_t want = in[i] == -32768 ? -32767 : in[i];
        if (c.twelve) want = expand12(compress12(in[i]));
        ASSERT_EQ(out[i], want) << "sample " << i / channels << " channel " << i % channels;
      }
      start += n;
    }
  }
}

TEST(FrameAudio, CompandingInvertsOnEveryCode) {
  for (int code = 0; code < 4096; ++code) {
    if (code == 0x800) continue;
    EXPECT_EQ(compress12(expand12(static_cast<std::uint16_t>(code))), code) << code;
  }
  struct Pair {
    std::uint16_t code;
    int value;
  } known[] = {{0xFFF, -1},     {0xF00, -256},  {0xE00, -512}, {0xC00, -2045},
               {0x801, -32641}, {0x7FF, 32704}, {0x200, 512},  {0x800, 0}};
  for (const Pair& p : known) EXPECT_EQ(expand12(p.code), p.value) << p.code;
  // The lowest values must not become the error code.
  EXPECT_EQ(compress12(-32768), 0x801);
}

TEST(FrameAudio, ErrorSamplesAreCountedAndInterpolated) {
  std::vector<std::uint8_t> frame = blankFrame(kSystem625);
  std::vector<std::int16_t> in(1920 * 2);
  for (int i = 0; i < 1920; ++i) in[2 * i] = static_cast<std::int16_t>(10 * i), in[2 * i + 1] = 7;
  ASSERT_EQ(writeAudio(frame.data(), frame.size(), format(48000, false, false, 1920), in.data()),
            AuxStatus::kOk);
  // Left samples 100..102 and the very first become error codes: sample n
  // of the first half sits in sequence (n/3 + 2(n%3)) % 6, block
  // 3(n%3) + (n%54)/18, position n/54.
  for (int n : {0, 100, 101, 102}) {
    const int seq = (n / 3 + 2 * (n % 3)) % 6, block = 3 * (n % 3) + (n % 54) / 18;
    const std::size_t at = 12000 * seq + 80 * (6 + 16 * block) + 8 + 2 * (n / 54);
    frame[at] = 0x80, frame[at + 1] = 0x00;
  }
  FrameAux aux;
  ASSERT_EQ(readFrameAux(frame.data(), frame.size(), &aux), AuxStatus::kOk);
  std::vector<std::int16_t> out(1944 * 2);
  AudioReadResult r;
  ASSERT_EQ(readAudio(frame.data(), frame.size(), aux.audio, out.data(), out.size(), &r),
            AuxStatus::kOk);
  EXPECT_EQ(r.errorSamples, 4);
  EXPECT_TRUE(r.concealed);
  EXPECT_EQ(out[0], 10);  // held from the next good sample
  for (int n = 99; n <= 103; ++n) EXPECT_EQ(out[2 * n], 10 * n);
  ASSERT_EQ(readAudio(frame.data(), frame.size(), aux.audio, out.data(), out.size(), &r, false),
            AuxStatus::kOk);
  EXPECT_EQ(out[200], 0);
}

TEST(FrameAudio, RefusesWhatTheFrameCannotHold) {
  std::vector<std::uint8_t> frame = blankFrame(kSystem525);
  EXPECT_EQ(writeAudio(frame.data(), frame.size(), format(48000, false, false, 1621), nullptr),
            AuxStatus::kBadArgument);
  EXPECT_EQ(writeAudio(frame.data(), frame.size(), format(48000, true, false, 1600), nullptr),
            AuxStatus::kBadArgument);
  EXPECT_EQ(writeAudio(frame.data(), frame.size() - 1, format(48000, false, false, 1600), nullptr),
            AuxStatus::kBadFrame);
  std::vector<std::int16_t> out(1620 * 2);
  AudioReadResult r;
  EXPECT_EQ(
      readAudio(frame.data(), frame.size(), format(48000, false, false, 1600), out.data(), 100, &r),
      AuxStatus::kBadArgument);
  // No source pack: no audio. A count field claiming more than the slots
  // hold reads only the slots.
  FrameAux aux;
  ASSERT_EQ(readFrameAux(frame.data(), frame.size(), &aux), AuxStatus::kOk);
  EXPECT_FALSE(aux.audio.present);
  ASSERT_EQ(writeAudio(frame.data(), frame.size(), format(48000, false, false, 1600), nullptr),
            AuxStatus::kOk);
  frame[80 * (6 + 16 * 3) + 4] = 0xFF;  // count field 63: 1643 samples
  ASSERT_EQ(readFrameAux(frame.data(), frame.size(), &aux), AuxStatus::kOk);
  EXPECT_EQ(aux.audio.samplesPerFrame, 1643);
  ASSERT_EQ(readAudio(frame.data(), frame.size(), aux.audio, out.data(), out.size(), &r),
            AuxStatus::kOk);
  EXPECT_EQ(r.samples, 1620);
}

TEST(FrameTimecode, CountsAndLabels) {
  struct Case {
    std::int32_t system;
    const char* text;
    std::int64_t frames;
  } cases[] = {
      {kSystem625, "00:00:00:00", 0},
      {kSystem625, "10:20:30:12", ((10 * 60 + 20) * 60 + 30) * 25 + 12},
      {kSystem525, "00:00:59;29", 1799},
      {kSystem525, "00:01:00;02", 1800},
      {kSystem525, "00:09:59;29", 17981},
      {kSystem525, "00:10:00;00", 17982},
      {kSystem525, "23:59:59;29", 2589407},
      {kSystem525, "00:01:00:00", 1800},
  };
  for (const Case& c : cases) {
    Timecode tc;
    ASSERT_EQ(parseTimecode(c.text, c.system, &tc), AuxStatus::kOk) << c.text;
    EXPECT_EQ(timecodeToFrames(tc, c.system), c.frames) << c.text;
    const Timecode back = timecodeFromFrames(c.frames, c.system, tc.dropFrame);
    char text[12];
    formatTimecode(back, text);
    EXPECT_STREQ(text, c.text);
  }
  // The day wraps; skipped labels and out-of-range fields are refused.
  char text[12];
  formatTimecode(timecodeFromFrames(2589408, kSystem525, true), text);
  EXPECT_STREQ(text, "00:00:00;00");
  struct Bad {
    const char* text;
    std::int32_t system;
  } bad[] = {{"00:01:00;00", kSystem525}, {"00:00:00:25", kSystem625}, {"24:00:00:00", kSystem625},
             {"0:00:00:00", kSystem625},  {"00:00:00:0x", kSystem625}, {"00:00:00;00", kSystem625},
             {"00:00:00:30", kSystem525}};
  Timecode tc;
  for (const Bad& b : bad)
    EXPECT_EQ(parseTimecode(b.text, b.system, &tc), AuxStatus::kBadArgument) << b.text;
}

// Pack bytes other readers take, and their reading back from each area.
TEST(FramePacks, TimecodeDateAndAspectRoundTrip) {
  struct Case {
    std::int32_t system;
    const char* timecode;
    std::vector<int> pack;
  } cases[] = {
      {kSystem625, "10:20:30:12", {0x13, 0x12, 0xB0, 0xA0, 0xD0}},
      {kSystem525, "01:02:03;04", {0x13, 0x44, 0x83, 0x82, 0xC1}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> frame = blankFrame(c.system);
    FrameAuxWrite w;
    w.writeTimecode = true;
    ASSERT_EQ(parseTimecode(c.timecode, c.system, &w.timecode), AuxStatus::kOk);
    w.writeRecorded = true;
    ASSERT_EQ(parseRecordingDateTime("2024-03-17 13:45:56", &w.recorded), AuxStatus::kOk);
    w.writeBinaryGroup = true;
    for (int i = 0; i < 8; ++i) w.binaryGroup.nibbles[i] = static_cast<std::uint8_t>(i + 1);
    w.writeVideo = true;
    w.video.aspect = static_cast<std::uint8_t>(AuxAspect::k16x9);
    ASSERT_EQ(writeFrameAux(frame.data(), frame.size(), w), AuxStatus::kOk);
    // The one timecode slot some readers look at: sequence 0, SSYB 0.
    EXPECT_EQ(bytesAt(frame, 80 + 3 + 3, 5), c.pack);
    // The VSC pack those readers take the aspect from.
    EXPECT_EQ(frame[5 * 80 + 3 + 50 + 2] & 7, 2);

    // Each area alone yields the date: subcode, then VAUX, then AAUX.
    const std::size_t seq = c.system == kSystem625 ? 6 : 5;  // first of the second half
    const std::size_t subcodeDate = 12000 * seq + 80 + 3 + 8 + 3;
    EXPECT_EQ(bytesAt(frame, subcodeDate, 5), (std::vector<int>{0x62, 0xFF, 0xD7, 0x03, 0x24}));
    EXPECT_EQ(bytesAt(frame, subcodeDate + 8, 5), (std::vector<int>{0x63, 0xFF, 0xD6, 0xC5, 0xD3}));
    for (int area = 0; area < 3; ++area) {
      std::vector<std::uint8_t> copy = frame;
      for (std::size_t s = 0; s < seq * 2; ++s) {
        for (std::size_t b = 0; b < 150; ++b) {
          const int kind = b == 0 ? 0 : b < 3 ? 1 : b < 6 ? 2 : (b - 6) % 16 == 0 ? 3 : 4;
          if (kind >= 1 && kind <= 3 && kind <= area)
            std::memset(copy.data() + 12000 * s + 80 * b + 3, 0xFF, 77);
        }
      }
      FrameAux aux;
      ASSERT_EQ(readFrameAux(copy.data(), copy.size(), &aux), AuxStatus::kOk);
      char text[20];
      formatRecordingDateTime(aux.recorded, text);
      EXPECT_STREQ(text, "2024-03-17 13:45:56") << "area " << area;
      if (area == 0) {
        EXPECT_TRUE(aux.hasTimecode);
        char tc[12];
        formatTimecode(aux.timecode, tc);
        EXPECT_STREQ(tc, c.timecode);
        EXPECT_TRUE(aux.hasBinaryGroup);
        EXPECT_EQ(aux.binaryGroup.nibbles[7], 8);
        EXPECT_TRUE(aspectIsWide(aux.video.aspect));
        for (std::uint8_t code : {0, 1, 3, 4, 5, 6}) EXPECT_FALSE(aspectIsWide(code)) << int(code);
        EXPECT_FALSE(aux.video.firstFieldTop);
      }
    }
  }
}

TEST(FramePacks, DamagedPacksGiveWayToGoodCopies) {
  std::vector<std::uint8_t> frame = blankFrame(kSystem625);
  FrameAuxWrite w;
  w.writeTimecode = true;
  ASSERT_EQ(parseTimecode("01:00:00:00", kSystem625, &w.timecode), AuxStatus::kOk);
  ASSERT_EQ(writeFrameAux(frame.data(), frame.size(), w), AuxStatus::kOk);
  frame[80 + 3 + 3 + 1] = 0x3F;  // frame units 15 in the first copy
  FrameAux aux;
  ASSERT_EQ(readFrameAux(frame.data(), frame.size(), &aux), AuxStatus::kOk);
  EXPECT_TRUE(aux.hasTimecode);
  EXPECT_EQ(aux.timecode.hours, 1);
  EXPECT_FALSE(aux.recorded.hasDate);

  EXPECT_EQ(readFrameAux(frame.data(), 143999, &aux), AuxStatus::kBadFrame);
  RecordingDateTime when;
  for (const char* bad :
       {"2024-02-30 00:00:00", "2024-03-17 24:00:00", "1969-12-31", "2024-3-17x", ""})
    EXPECT_EQ(parseRecordingDateTime(bad, &when), AuxStatus::kBadArgument) << bad;
  ASSERT_EQ(parseRecordingDateTime("2024-02-29", &when), AuxStatus::kOk);
  EXPECT_FALSE(when.hasTime);
}

}  // namespace
}  // namespace kelodv
