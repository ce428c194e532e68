#include "wav.h"

#include <cstring>

#include "report.h"

namespace kelodv::tool {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
std::uint64_t le64(const std::uint8_t* p) {
  return le32(p) | std::uint64_t(le32(p + 4)) << 32;
}
std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void put16(std::vector<std::uint8_t>& v, std::uint32_t x) {
  v.push_back(x & 0xFF);
  v.push_back((x >> 8) & 0xFF);
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}
void put64(std::vector<std::uint8_t>& v, std::uint64_t x) {
  put32(v, static_cast<std::uint32_t>(x));
  put32(v, static_cast<std::uint32_t>(x >> 32));
}
void putTag(std::vector<std::uint8_t>& v, const char* tag) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(tag[i]));
}

}  // namespace

bool WavReader::readBytes(void* p, std::size_t n) {
  return input_.read(p, n) == n;
}

bool WavReader::readHeader(std::string* error) {
  std::uint8_t riff[12];
  if (!readBytes(riff, 12) ||
      (std::memcmp(riff, "RIFF", 4) != 0 && std::memcmp(riff, "RF64", 4) != 0) ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    *error = "not a WAV file";
    return false;
  }
  std::uint64_t dataSize64 = 0;
  bool haveFormat = false;
  for (;;) {
    std::uint8_t chunk[8];
    if (!readBytes(chunk, 8)) {
      *error = "WAV file without a data chunk";
      return false;
    }
    std::uint64_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) {
        *error = "WAV data before its format chunk";
        return false;
      }
      // Streamed files leave the size unknown (or 0): read to the end.
      if (size == kUnknownSize && dataSize64) size = dataSize64;
      remaining_ = size == kUnknownSize || size == 0 ? UINT64_MAX : size;
      return true;
    }
    // Everything but the format and RF64 sizes is skipped, in pieces, so a
    // claimed huge chunk costs no memory.
    std::uint8_t head[40] = {};
    const std::size_t keep = size < sizeof head ? std::size_t(size) : sizeof head;
    if (!readBytes(head, keep)) {
      *error = "truncated WAV header";
      return false;
    }
    for (std::uint64_t left = size - keep + (size & 1); left > 0;) {
      std::uint8_t skip[4096];
      const std::size_t n = left < sizeof skip ? std::size_t(left) : sizeof skip;
      if (!readBytes(skip, n)) {
        *error = "truncated WAV header";
        return false;
      }
      left -= n;
    }
    if (std::memcmp(chunk, "ds64", 4) == 0 && keep >= 16) {
      dataSize64 = le64(head + 8);
    } else if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (keep < 16) {
        *error = "WAV format chunk too short";
        return false;
      }
      std::uint16_t tag = le16(head);
      if (tag == kFormatExtensible && keep >= 26) tag = le16(head + 24);
      format_.channels = le16(head + 2);
      format_.sampleRate = static_cast<int>(le32(head + 4));
      const int bits = le16(head + 14);
      if (tag != kFormatPcm || bits != 16 || format_.channels < 1 || format_.channels > 8) {
        *error = "WAV audio must be 16-bit integer PCM";
        return false;
      }
      haveFormat = true;
    }
  }
}

std::size_t WavReader::read(std::int16_t* out, std::size_t frames) {
  const std::size_t frameBytes = std::size_t(2) * format_.channels;
  std::uint64_t want = std::uint64_t(frames) * frameBytes;
  if (want > remaining_) want = remaining_ - remaining_ % frameBytes;
  buffer_.resize(std::size_t(want));
  const std::size_t got = input_.read(buffer_.data(), buffer_.size());
  remaining_ -= got;
  const std::size_t whole = got / frameBytes;
  for (std::size_t i = 0; i < whole * format_.channels; ++i)
    out[i] = static_cast<std::int16_t>(le16(buffer_.data() + 2 * i));
  return whole;
}

bool WavWriter::open(const std::string& path, std::string* error) {
  return file_.open(path, error);
}

void WavWriter::start(const WavFormat& format) {
  format_ = format;
  started_ = true;
}

std::vector<std::uint8_t> wavHeader(const WavFormat& format, std::uint64_t frames, bool rf64,
                                    bool final) {
  const std::uint64_t data = frames * 2 * format.channels;
  const bool extensible = format.channels > 2;
  const std::uint32_t fmtBytes = extensible ? 40 : 16;
  const std::uint64_t riff = 4 + 8 + 28 + 8 + fmtBytes + 8 + data + (data & 1);
  const bool known = final && !rf64;
  std::vector<std::uint8_t> h;
  h.reserve(96);
  putTag(h, rf64 ? "RF64" : "RIFF");
  put32(h, known ? static_cast<std::uint32_t>(riff) : kUnknownSize);
  putTag(h, "WAVE");
  // Room for the RF64 sizes, so that the header keeps its length either way.
  putTag(h, rf64 ? "ds64" : "JUNK");
  put32(h, 28);
  put64(h, rf64 ? riff : 0);
  put64(h, rf64 ? data : 0);
  put64(h, rf64 ? frames : 0);
  put32(h, 0);
  putTag(h, "fmt ");
  put32(h, fmtBytes);
  put16(h, extensible ? kFormatExtensible : kFormatPcm);
  put16(h, format.channels);
  put32(h, format.sampleRate);
  put32(h, format.sampleRate * 2 * format.channels);
  put16(h, 2 * format.channels);
  put16(h, 16);
  if (extensible) {
    put16(h, 22);
    put16(h, 16);
    put32(h, 0x33);  // the second pair as the back pair
    static const std::uint8_t kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    for (std::uint8_t b : kPcmGuid) h.push_back(b);
  }
  putTag(h, "data");
  put32(h, known ? static_cast<std::uint32_t>(data) : kUnknownSize);
  return h;
}

bool WavWriter::write(const std::int16_t* samples, std::size_t frames, std::string* error) {
  if (!headerWritten_) {
    // Sizes unknown until the end; a stream that cannot seek keeps them so.
    const std::vector<std::uint8_t> h = wavHeader(format_, frames_, false, false);
    headerWritten_ = true;
    if (!file_.write(h.data(), h.size())) {
      file_.commit(error);
      *error = "write error: " + *error;
      return false;
    }
  }
  const std::size_t n = frames * format_.channels;
  bytes_.resize(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint16_t>(samples[i]);
    bytes_[2 * i] = v & 0xFF;
    bytes_[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  if (!file_.write(bytes_.data(), bytes_.size())) {
    file_.commit(error);
    *error = "write error: " + *error;
    return false;
  }
  frames_ += frames;
  return true;
}

bool WavWriter::writeSilence(std::size_t frames, std::string* error) {
  std::vector<std::int16_t> zero(frames * format_.channels, 0);
  return write(zero.data(), frames, error);
}

bool WavWriter::close(std::string* error) {
  if (!started_) start({48000, 2});
  if (!headerWritten_ && !write(nullptr, 0, error)) return false;
  const std::uint64_t data = frames_ * 2 * format_.channels;
  if (data & 1) {
    const std::uint8_t pad = 0;
    file_.write(&pad, 1);
  }
  const std::vector<std::uint8_t> h = wavHeader(format_, frames_, data + 100 > 0xFFFFFFFFu, true);
  // Where the output cannot seek, the unknown sizes stay: readers take the
  // data to the end of the stream.
  file_.rewriteStart(h.data(), h.size());
  if (!file_.commit(error)) {
    *error = "write error: " + *error;
    return false;
  }
  return true;
}

}  // namespace kelodv::tool
