// Audio samples of a frame: the source pack's format and count, the slot
// shuffle, 16-bit linear and 12-bit nonlinear codes.
#include <cstring>

#include "frame_aux/aux_layout.h"
#include "kelodv/frame_aux.h"

namespace kelodv {

using namespace frame_aux;

namespace {

constexpr int kRates[3] = {48000, 44100, 32000};  // sample-frequency codes 0, 1, 2
// Count-field base and the slot-limited maximum, per system (525, 625) and rate code.
constexpr int kMinSamples[2][3] = {{1580, 1452, 1053}, {1896, 1742, 1264}};
constexpr int kMaxSamples[2][3] = {{1620, 1489, 1080}, {1944, 1786, 1296}};
constexpr int kMaxChannels = 4;
constexpr int kMaxPerChannel = 1944;

int rateCode(int rate) {
  for (int i = 0; i < 3; ++i)
    if (kRates[i] == rate) return i;
  return -1;
}
int systemIndex(std::int32_t system) {
  return system == 2 ? 1 : 0;
}

// Slots of one half of the frame for one channel (or pair).
int slotsPerHalf(std::int32_t system, AudioQuantization q) {
  return sequencesFor(system) / 2 * kAudioBlocks *
         (q == AudioQuantization::k12BitNonlinear ? 24 : 36);
}

// Frame byte offset of sample n of a half: the 16-bit sample, or the first
// byte of the 12-bit pair's three.
std::size_t sampleOffset(std::int32_t system, int half, int n, int bytesPerSlot) {
  const int s = sequencesFor(system) / 2;
  const int sequence = (n / 3 + 2 * (n % 3)) % s + half * s;
  const int block = 3 * (n % 3) + (n % (9 * s)) / (3 * s);
  const int pos = n / (9 * s);
  return audioBlockOffset(sequence, block) + 8 + std::size_t(bytesPerSlot) * pos;
}

bool usableSourcePack(const std::uint8_t* p) {
  if (p[0] != kPackAudioSource) return false;
  const int smp = (p[4] >> 3) & 7, qu = p[4] & 7;
  if (smp > 2) return false;
  return qu == 0 || (qu == 1 && smp == 2);
}

void conceal(std::int16_t* samples, int count, int stride, const std::uint8_t* bad) {
  int lastGood = -1;
  for (int i = 0; i <= count; ++i) {
    if (i < count && bad[i]) continue;
    // Samples lastGood+1 .. i-1 are bad: draw a line between the neighbours,
    // or hold the one that exists.
    if (i - lastGood > 1) {
      const int a =
          lastGood >= 0 ? samples[lastGood * stride] : (i < count ? samples[i * stride] : 0);
      const int b = i < count ? samples[i * stride] : a;
      const int span = i - lastGood;
      for (int j = lastGood + 1; j < i; ++j) {
        const int t = j - lastGood;
        samples[j * stride] = static_cast<std::int16_t>(a + (b - a) * t / span);
      }
    }
    lastGood = i;
  }
}

}  // namespace

const std::uint8_t* frame_aux::findAudioSource(const std::uint8_t* frame, std::int32_t system,
                                               int half) {
  const int s = sequencesFor(system) / 2;
  // The main-area slot first, then any other audio block of the half.
  for (int pass = 0; pass < 2; ++pass) {
    for (int sequence = half * s; sequence < (half + 1) * s; ++sequence) {
      for (int k = 0; k < kAudioBlocks; ++k) {
        if ((k == aauxBlockFor(sequence, 0)) != (pass == 0)) continue;
        const std::uint8_t* p = frame + audioBlockOffset(sequence, k) + 3;
        if (usableSourcePack(p)) return p;
      }
    }
  }
  return nullptr;
}

int audioMinSamples(std::int32_t system, int sampleRate) {
  const int code = rateCode(sampleRate);
  return code < 0 ? 0 : kMinSamples[systemIndex(system)][code];
}
int audioMaxSamples(std::int32_t system, int sampleRate) {
  const int code = rateCode(sampleRate);
  return code < 0 ? 0 : kMaxSamples[systemIndex(system)][code];
}

int audioSamplesForFrame(std::int32_t system, int sampleRate, bool locked, std::int64_t index) {
  if (rateCode(sampleRate) < 0 || index < 0) return 0;
  if (system != 2 && locked) {
    if (sampleRate == 48000) return index % 5 == 0 ? 1600 : 1602;
    if (sampleRate == 32000) {
      const std::int64_t i = index % 15;
      return i == 0 || i == 8 ? 1066 : 1068;
    }
  }
  // Running total floor(index * rate / frame rate).
  const std::int64_t num = system == 2 ? sampleRate : std::int64_t{sampleRate} * 1001;
  const std::int64_t den = system == 2 ? 25 : 30000;
  return static_cast<int>((index + 1) * num / den - index * num / den);
}

std::uint16_t compress12(std::int16_t sample) {
  auto positive = [](int y) {
    if (y < 512) return y;
    int seg = 2;
    while (seg < 7 && y >= (1 << (seg + 8))) ++seg;
    return (seg << 8) + ((y - (1 << (seg + 7))) >> (seg - 1));
  };
  const int y = sample;
  if (y >= 0) return static_cast<std::uint16_t>(positive(y));
  const int code = ~positive(~y) & 0xFFF;
  // The lowest inputs would land on the error code.
  return static_cast<std::uint16_t>(code == 0x800 ? 0x801 : code);
}

std::int16_t expand12(std::uint16_t code) {
  code &= 0xFFF;
  if (code == 0x800) return 0;
  auto positive = [](int x) {
    if (x < 512) return x;
    const int seg = x >> 8;
    return ((x - (seg << 8)) << (seg - 1)) + (1 << (seg + 7));
  };
  if (code & 0x800) return static_cast<std::int16_t>(~positive(~code & 0x7FF));
  return static_cast<std::int16_t>(positive(code));
}

AuxStatus readAudio(const std::uint8_t* frame, std::size_t bytes, const AudioFormat& format,
                    std::int16_t* out, std::size_t capacity, AudioReadResult* result,
                    bool doConceal) {
  if (result) *result = AudioReadResult{};
  const std::int32_t system = auxFrameSystem(frame, bytes);
  if (system == 0) return AuxStatus::kBadFrame;
  if (!format.present) return AuxStatus::kNoAudio;
  const bool twelve = format.quantization == AudioQuantization::k12BitNonlinear;
  const int channels = twelve ? 4 : 2;
  if (rateCode(format.sampleRate) < 0 || format.samplesPerFrame < 0 || !out || !result)
    return AuxStatus::kBadArgument;
  int n = format.samplesPerFrame;
  // A count field can claim more samples than the slots hold.
  if (n > slotsPerHalf(system, format.quantization)) n = slotsPerHalf(system, format.quantization);
  if (capacity < std::size_t(n) * channels) return AuxStatus::kBadArgument;

  std::uint8_t bad[kMaxChannels][kMaxPerChannel];
  int errors = 0;
  for (int half = 0; half < 2; ++half) {
    for (int i = 0; i < n; ++i) {
      const std::uint8_t* p = frame + sampleOffset(system, half, i, twelve ? 3 : 2);
      if (twelve) {
        const std::uint16_t a = static_cast<std::uint16_t>(p[0] << 4 | p[2] >> 4);
        const std::uint16_t b = static_cast<std::uint16_t>(p[1] << 4 | (p[2] & 0xF));
        const int c = 2 * half;
        bad[c][i] = a == 0x800;
        bad[c + 1][i] = b == 0x800;
        errors += bad[c][i] + bad[c + 1][i];
        out[i * channels + c] = expand12(a);
        out[i * channels + c + 1] = expand12(b);
      } else {
        const std::uint16_t v = static_cast<std::uint16_t>(p[0] << 8 | p[1]);
        bad[half][i] = v == 0x8000;
        errors += bad[half][i];
        out[i * channels + half] = v == 0x8000 ? 0 : static_cast<std::int16_t>(v);
      }
    }
  }
  if (doConceal && errors)
    for (int c = 0; c < channels; ++c) conceal(out + c, n, channels, bad[c]);
  result->samples = n;
  result->channels = channels;
  result->errorSamples = errors;
  result->concealed = doConceal && errors;
  return AuxStatus::kOk;
}

AuxStatus writeAudio(std::uint8_t* frame, std::size_t bytes, const AudioFormat& format,
                     const std::int16_t* samples) {
  const std::int32_t system = auxFrameSystem(frame, bytes);
  if (system == 0) return AuxStatus::kBadFrame;
  const int code = rateCode(format.sampleRate);
  const bool twelve = format.quantization == AudioQuantization::k12BitNonlinear;
  const int n = format.samplesPerFrame;
  if (code < 0 || (twelve && code != 2) || format.channels != (twelve ? 4 : 2) ||
      n < audioMinSamples(system, format.sampleRate) ||
      n > audioMaxSamples(system, format.sampleRate))
    return AuxStatus::kBadArgument;

  const int sequences = sequencesFor(system);
  const bool is625 = system == 2;
  for (int sequence = 0; sequence < sequences; ++sequence) {
    const int half = sequence < sequences / 2 ? 0 : 1;
    for (int k = 0; k < kAudioBlocks; ++k)
      std::memset(frame + audioBlockOffset(sequence, k) + 8, 0, 72);
    std::uint8_t mode = twelve ? 0x30 : static_cast<std::uint8_t>(half);
    if (twelve && half == 1 && format.secondPairEmpty) mode = 0x3F;
    const std::uint8_t source[5] = {
        kPackAudioSource,
        static_cast<std::uint8_t>((format.locked ? 0 : 0x80) | 0x40 |
                                  (n - audioMinSamples(system, format.sampleRate))),
        mode, static_cast<std::uint8_t>(is625 ? 0xE0 : 0xC0),
        static_cast<std::uint8_t>((format.emphasis ? 0x40 : 0x80) | code << 3 | (twelve ? 1 : 0))};
    // Normal speed forward: the value each system's decks write.
    const std::uint8_t control[5] = {kPackAudioControl, 0x1C, 0xCF,
                                     static_cast<std::uint8_t>(is625 ? 0xA0 : 0xF8), 0xFF};
    std::memcpy(frame + audioBlockOffset(sequence, aauxBlockFor(sequence, 0)) + 3, source, 5);
    std::memcpy(frame + audioBlockOffset(sequence, aauxBlockFor(sequence, 1)) + 3, control, 5);
  }
  if (!samples) return AuxStatus::kOk;
  for (int half = 0; half < 2; ++half) {
    for (int i = 0; i < n; ++i) {
      std::uint8_t* p = frame + sampleOffset(system, half, i, twelve ? 3 : 2);
      if (twelve) {
        const std::uint16_t a = compress12(samples[4 * i + 2 * half]);
        const std::uint16_t b = compress12(samples[4 * i + 2 * half + 1]);
        p[0] = static_cast<std::uint8_t>(a >> 4);
        p[1] = static_cast<std::uint8_t>(b >> 4);
        p[2] = static_cast<std::uint8_t>((a & 0xF) << 4 | (b & 0xF));
      } else {
        std::int16_t v = samples[2 * i + half];
        if (v == -32768) v = -32767;
        p[0] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
        p[1] = static_cast<std::uint8_t>(v & 0xFF);
      }
    }
  }
  return AuxStatus::kOk;
}

}  // namespace kelodv
