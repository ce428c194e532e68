#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kelodv::tool {
namespace {

bool parseLong(const std::string& s, long* out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::optional<std::string> ParsedArguments::value(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

bool parseArguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& options,
                    ParsedArguments& out, std::string* error) {
  bool onlyPositional = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (onlyPositional || a == "-" || a.empty() || a[0] != '-') {
      out.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      onlyPositional = true;
      continue;
    }
    std::string name = a, inlineValue;
    bool hasInline = false;
    std::size_t eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      inlineValue = a.substr(eq + 1);
      hasInline = true;
    }
    auto it = std::find_if(options.begin(), options.end(), [&](const OptionSpec& s) {
      return name == s.name || (s.shortName && name == s.shortName);
    });
    if (it == options.end()) {
      *error = "unknown option " + name;
      return false;
    }
    if (!it->takesValue) {
      if (hasInline) {
        *error = std::string(it->name) + " takes no value";
        return false;
      }
      out.values[it->name] = "";
      continue;
    }
    if (!hasInline) {
      if (i + 1 >= args.size()) {
        *error = std::string(it->name) + " needs a value";
        return false;
      }
      inlineValue = args[++i];
    }
    out.values[it->name] = inlineValue;
  }
  return true;
}

bool parseCpuLevel(const ParsedArguments& args, CpuLevel* level, std::string* error) {
  auto v = args.value("--cpu");
  if (!v) {
    *level = CpuLevel::kNative;
    return true;
  }
  if (kelodv::parseCpuLevel(v->c_str(), level)) return true;
  std::string names;
  for (CpuLevel l : kCpuLevelsInOrder)
    names += (names.empty() ? "" : ", ") + std::string(cpuLevelName(l));
  *error = "unknown --cpu level " + *v + "; --cpu takes " + names;
  return false;
}

bool parseEncodeQuality(const ParsedArguments& args, EncodeQuality* quality, std::string* error) {
  auto v = args.value("--quality");
  if (!v) {
    *quality = kDefaultEncodeQuality;
  } else if (*v == "classic") {
    *quality = EncodeQuality::kClassic;
  } else if (*v == "fast") {
    *quality = EncodeQuality::kFast;
  } else if (*v == "best") {
    *quality = EncodeQuality::kBest;
  } else {
    *error = "unknown --quality " + *v + "; --quality takes classic, fast or best";
    return false;
  }
  return true;
}

const char* encodeQualityName(EncodeQuality quality) {
  switch (quality) {
    case EncodeQuality::kClassic:
      return "classic";
    case EncodeQuality::kFast:
      return "fast";
    case EncodeQuality::kBest:
      return "best";
  }
  return "?";
}

bool parseThreads(const ParsedArguments& args, int* threads, std::string* error) {
  auto v = args.value("--threads");
  if (!v) return true;
  long n;
  if (!parseLong(*v, &n) || n < 1 || n > 256) {
    *error = "--threads takes a count from 1 to 256";
    return false;
  }
  *threads = static_cast<int>(n);
  return true;
}

bool parseFrameRange(const std::string& text, FrameRange* range, std::string* error) {
  std::size_t colon = text.find(':');
  std::string first = colon == std::string::npos ? text : text.substr(0, colon);
  std::string last = colon == std::string::npos ? text : text.substr(colon + 1);
  FrameRange r;
  bool ok = true;
  if (!first.empty()) ok = parseLong(first, &r.first) && r.first >= 0;
  if (ok && !last.empty()) ok = parseLong(last, &r.last) && r.last >= r.first;
  if (!ok || text.empty()) {
    *error =
        "--frames takes FIRST:LAST (frame numbers from 0, both included, either may be left "
        "out)";
    return false;
  }
  *range = r;
  return true;
}

bool parseSize(const std::string& text, int* width, int* height) {
  std::size_t x = text.find('x');
  long w, h;
  if (x == std::string::npos || !parseLong(text.substr(0, x), &w) ||
      !parseLong(text.substr(x + 1), &h) || w <= 0 || h <= 0 || w > 16384 || h > 16384) {
    return false;
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

std::string extensionOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace kelodv::tool
