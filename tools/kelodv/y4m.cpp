#include "y4m.h"

#include <charconv>
#include <string_view>

#include "report.h"

namespace kelodv::tool {
namespace {

constexpr std::size_t kHeaderLimit = 4096;
constexpr int kMaxDimension = 16384;

bool parseInt(std::string_view s, int* out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool parseRatio(std::string_view s, int* num, int* den) {
  std::size_t colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  return parseInt(s.substr(0, colon), num) && parseInt(s.substr(colon + 1), den) && *num >= 0 &&
         *den >= 0;
}

std::string truncatedMessage(std::size_t got, std::size_t bytes) {
  return "truncated YUV4MPEG2 frame (" + std::to_string(got) + " of " + std::to_string(bytes) +
         " bytes)";
}

}  // namespace

bool y4mIsWidescreen(const Y4mStreamInfo& info) {
  if (info.aspectNumerator <= 0 || info.aspectDenominator <= 0 || info.height <= 0) return false;
  // width * num / (height * den) > (4/3 + 16/9) / 2 = 14/9
  return 9.0 * info.width * info.aspectNumerator > 14.0 * info.height * info.aspectDenominator;
}

std::vector<std::string> checkY4mAgainstSystem(const Y4mStreamInfo& info, std::int32_t system) {
  std::vector<std::string> warnings;
  const bool is625 = system == 2;
  if (info.rateNumerator > 0 && info.rateDenominator > 0) {
    const double rate = double(info.rateNumerator) / info.rateDenominator;
    const double want = is625 ? 25.0 : 30000.0 / 1001.0;
    if (rate < want * 0.999 || rate > want * 1.001) {
      warnings.push_back("the input runs at " + std::to_string(info.rateNumerator) + ":" +
                         std::to_string(info.rateDenominator) + " frames/s; " +
                         (is625 ? "625/50 DV plays 25" : "525/60 DV plays 30000:1001") +
                         ", so it will play at another speed");
    }
  }
  if (info.interlace == 't') {
    warnings.push_back(
        "the input is top field first; DV is bottom field first, so motion will judder "
        "unless the fields are reordered");
  }
  return warnings;
}

std::string formatY4mHeader(const Y4mStreamInfo& info) {
  std::string h = "YUV4MPEG2 W" + std::to_string(info.width) + " H" + std::to_string(info.height);
  if (info.rateNumerator > 0) {
    h += " F" + std::to_string(info.rateNumerator) + ":" + std::to_string(info.rateDenominator);
  }
  if (info.interlace != '?') h += std::string(" I") + info.interlace;
  if (info.aspectNumerator > 0) {
    h += " A" + std::to_string(info.aspectNumerator) + ":" + std::to_string(info.aspectDenominator);
  }
  h += std::string(" C") + y4mChromaTag(info.layout);
  h += info.fullRange ? " XCOLORRANGE=FULL" : " XCOLORRANGE=LIMITED";
  h += '\n';
  return h;
}

bool Y4mReader::readLine(std::string& line, std::size_t limit, bool* clean) {
  line.clear();
  *clean = false;
  char c;
  while (line.size() < limit) {
    if (input_.read(&c, 1) != 1) return !line.empty();
    if (c == '\n') {
      *clean = true;
      return true;
    }
    line += c;
  }
  return true;
}

bool Y4mReader::readHeader(std::string* error) {
  std::string line;
  bool clean;
  if (!readLine(line, kHeaderLimit, &clean) || line.rfind("YUV4MPEG2", 0) != 0) {
    *error = "not a YUV4MPEG2 stream";
    return false;
  }
  if (!clean) {
    *error = "malformed YUV4MPEG2 header (no end of line)";
    return false;
  }
  std::string_view rest(line);
  rest.remove_prefix(9);
  bool haveWidth = false, haveHeight = false;
  while (!rest.empty()) {
    std::size_t space = rest.find(' ');
    std::string_view token = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    if (token.empty()) continue;
    std::string_view value = token.substr(1);
    bool ok = true;
    switch (token[0]) {
      case 'W':
        ok = parseInt(value, &info_.width);
        haveWidth = true;
        break;
      case 'H':
        ok = parseInt(value, &info_.height);
        haveHeight = true;
        break;
      case 'F':
        ok = parseRatio(value, &info_.rateNumerator, &info_.rateDenominator);
        break;
      case 'A':
        ok = parseRatio(value, &info_.aspectNumerator, &info_.aspectDenominator);
        break;
      case 'I':
        ok = value.size() == 1;
        if (ok) info_.interlace = value[0];
        break;
      case 'C': {
        auto layout = parseY4mChromaTag(value);
        if (!layout) {
          *error = "unsupported YUV4MPEG2 colour format C" + std::string(value) +
                   " (411, 420jpeg, 420mpeg2, 420paldv, 422 and 444 are read)";
          return false;
        }
        info_.layout = *layout;
        break;
      }
      case 'X':
        if (value == "COLORRANGE=FULL") info_.fullRange = true;
        if (value == "COLORRANGE=LIMITED") info_.fullRange = false;
        break;
      default:
        break;  // unknown tags are ignored, as the format asks
    }
    if (!ok) {
      *error = "malformed YUV4MPEG2 header field " + std::string(token);
      return false;
    }
  }
  if (!haveWidth || !haveHeight || info_.width <= 0 || info_.height <= 0 ||
      info_.width > kMaxDimension || info_.height > kMaxDimension) {
    *error = "YUV4MPEG2 header without a valid picture size";
    return false;
  }
  return true;
}

bool Y4mReader::readFrame(PlanarPicture& picture, std::string* error, std::int64_t* payloadAt) {
  if (payloadAt) *payloadAt = -1;
  std::string line;
  bool clean;
  if (!readLine(line, kHeaderLimit, &clean)) {
    if (input_.failed()) *error = "read error";
    return false;
  }
  if (!clean || line.rfind("FRAME", 0) != 0 || (line.size() > 5 && line[5] != ' ')) {
    *error = "malformed YUV4MPEG2 frame header";
    return false;
  }
  picture.width = info_.width;
  picture.height = info_.height;
  picture.layout = info_.layout;
  const auto bytes = static_cast<std::int64_t>(picture.totalBytes());
  if (const std::int64_t at = payloadAt ? input_.position() : -1;
      at >= 0 && at + bytes <= input_.size() && input_.skip(bytes)) {
    *payloadAt = at;
    return true;
  }
  picture.data.resize(picture.totalBytes());
  std::size_t got = input_.read(picture.data.data(), picture.data.size());
  if (got != picture.data.size()) {
    *error = truncatedMessage(got, picture.data.size());
    return false;
  }
  return true;
}

bool Y4mReader::readPayload(std::int64_t payloadAt, PlanarPicture& picture,
                            std::string* error) const {
  // Sized here too: a new buffer's pages are first touched by the thread
  // that reads into it.
  picture.data.resize(picture.totalBytes());
  int failure = 0;
  const std::size_t got =
      input_.readAt(payloadAt, picture.data.data(), picture.data.size(), &failure);
  if (got == picture.data.size()) return true;
  *error =
      failure ? "read error: " + systemError(failure) : truncatedMessage(got, picture.data.size());
  return false;
}

}  // namespace kelodv::tool
