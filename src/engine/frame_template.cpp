#include "engine/frame_template.h"

#include <cstring>
#include <initializer_list>

#include "common/allocation.h"
#include "engine/frame_layout.h"

namespace kelodv {

namespace {

// Video payload bytes without a defined pattern are 0xFF, like the padding of
// every other section: area bits the segment packer leaves uncovered then read
// as ones.
constexpr std::uint8_t kFill = 0xFF;

enum Section { kHeader = 0, kSubcode = 1, kVaux = 2, kAudio = 3, kVideo = 4, kSections = 5 };
constexpr int kSectionBlocks[kSections] = {1, 2, 3, 9, 135};

// Section and number within the section of block b of a DIF sequence.
void classifyBlock(int b, int* section, int* number) {
  if (b == 0) {
    *section = kHeader, *number = 0;
  } else if (b < 3) {
    *section = kSubcode, *number = b - 1;
  } else if (b < 6) {
    *section = kVaux, *number = b - 3;
  } else if ((b - 6) % 16 == 0) {
    *section = kAudio, *number = (b - 6) / 16;
  } else {
    *section = kVideo, *number = b - 7 - (b - 6) / 16;
  }
}

struct TemplateBuilder {
  std::uint8_t* frame = nullptr;
  std::uint8_t* payloads[kSections] = {};
  std::int32_t frameBytes = 0;
  std::int32_t system = 0;
  int sequences = 0;
  int channels = 1;

  ~TemplateBuilder() {
    for (std::uint8_t* p : payloads) releaseBytes(p);
    releaseBytes(frame);
  }

  // Payload of block `number` of `section` in sequence s of channel c.
  std::uint8_t* payload(int section, int c, int s, int number) const {
    return payloads[section] +
           kDifPayloadBytes * (kSectionBlocks[section] * (sequences * c + s) + number);
  }

  bool allocate() {
    frame = static_cast<std::uint8_t*>(allocateBytes(frameBytes));
    if (!frame) return false;
    for (int section = 0; section < kSections; ++section) {
      const std::size_t bytes =
          std::size_t{kDifPayloadBytes} * kSectionBlocks[section] * sequences * channels;
      payloads[section] = static_cast<std::uint8_t*>(allocateBytes(bytes));
      if (!payloads[section]) return false;
      std::memset(payloads[section], kFill, bytes);
    }
    return true;
  }

  void fillHeader(bool professional) {
    for (int c = 0; c < channels; ++c) {
      for (int s = 0; s < sequences; ++s) {
        std::uint8_t* p = payload(kHeader, c, s, 0);
        p[0] = system == kSystem625 ? 0xBF : 0x3F;
        p[1] = professional ? 0x69 : 0xF8;
        p[2] = p[3] = p[4] = professional ? 0x79 : 0x78;
      }
    }
  }

  void fillSubcode(bool professional) {
    for (int c = 0; c < channels; ++c) {
      for (int s = 0; s < sequences; ++s) {
        const int fr = s < sequences / 2 ? 0x80 : 0;
        for (int d = 0; d < 12; ++d) {
          std::uint8_t* sync = payload(kSubcode, c, s, d / 6) + 8 * (d % 6);
          if (d == 0 || d == 6 || d == 11) {
            sync[0] = static_cast<std::uint8_t>(fr + (professional ? 0x10 : 0));
          } else {
            sync[0] = static_cast<std::uint8_t>(fr + 0x70);
          }
          sync[1] = static_cast<std::uint8_t>(d);
        }
      }
    }
  }

  void fillVaux(bool fiftyMbit) {
    const bool is625 = system == kSystem625;
    const std::uint8_t vs[5] = {
        0x60, 0xFF, 0xFF, static_cast<std::uint8_t>((is625 ? 0xE0 : 0xC0) | (fiftyMbit ? 4 : 0)),
        0xFF};
    const std::uint8_t vsc[5] = {0x61, 0x3F, 0xC8, static_cast<std::uint8_t>(is625 ? 0xFD : 0xFC),
                                 0xFF};
    for (int c = 0; c < channels; ++c) {
      for (int s = 0; s < sequences; ++s) {
        // Even sequences carry the packs as packs 9 and 10, odd ones as 0 and 1.
        std::uint8_t* p = (s % 2 == 0) ? payload(kVaux, c, s, 2) + 45 : payload(kVaux, c, s, 0);
        std::memcpy(p, vs, 5);
        std::memcpy(p + 5, vsc, 5);
      }
    }
  }

  // Only channel 0 carries the block-header pattern; the second channel of a
  // 50 Mbit/s template keeps the fill value.
  void fillVideo() {
    for (int s = 0; s < sequences; ++s) {
      for (int n = 0; n < kSectionBlocks[kVideo]; ++n) {
        std::uint8_t* p = payload(kVideo, 0, s, n);
        p[0] = 0x08;
        for (int k : {1, 15, 29, 43}) p[k] = 0x8F, p[k + 1] = 0x03;
        p[57] = 0x00, p[58] = 0x13;
        p[67] = 0x00, p[68] = 0x23;
        for (int k : {3, 17, 31, 45, 59, 69}) p[k] = 0x49, p[k + 1] = 0x0D, p[k + 2] = 0x00;
      }
    }
  }

  void assemble() {
    int next[kSections] = {};
    for (int c = 0; c < channels; ++c) {
      for (int s = 0; s < sequences; ++s) {
        for (int b = 0; b < kDifBlocksPerSequence; ++b) {
          int section = 0, number = 0;
          classifyBlock(b, &section, &number);
          std::uint8_t* block =
              frame + kDifBlockBytes * (kDifBlocksPerSequence * (sequences * c + s) + b);
          block[0] = static_cast<std::uint8_t>(section * 0x20 + 0x1F);
          block[1] = static_cast<std::uint8_t>((s << 4) + (c << 3) + 7);
          block[2] = static_cast<std::uint8_t>(number);
          std::memcpy(block + 3, payloads[section] + kDifPayloadBytes * next[section]++,
                      kDifPayloadBytes);
        }
      }
    }
  }
};

}  // namespace

std::int32_t frameTemplateBytes(std::int32_t system, bool fiftyMbit) {
  return sequencesPerChannel(system) * kDifSequenceBytes * (fiftyMbit ? 2 : 1);
}

AlignedArray<std::uint8_t> buildFrameTemplate(std::int32_t system, bool professional,
                                              bool fiftyMbit) {
  TemplateBuilder builder;
  builder.system = system == kSystem625 ? kSystem625 : kSystem525;
  builder.sequences = sequencesPerChannel(builder.system);
  builder.channels = fiftyMbit ? 2 : 1;
  builder.frameBytes = frameTemplateBytes(builder.system, fiftyMbit);
  AlignedArray<std::uint8_t> result;
  if (!result.allocate(std::size_t(builder.frameBytes)) || !builder.allocate()) return {};
  builder.fillHeader(professional);
  builder.fillSubcode(professional);
  builder.fillVaux(fiftyMbit);
  builder.fillVideo();
  builder.assemble();
  std::memcpy(result.get(), builder.frame, std::size_t(builder.frameBytes));
  return result;
}

}  // namespace kelodv
