// Command-line parsing shared by the commands.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kelodv/encode_quality.h"
#include "kelodv/kernels.h"

namespace kelodv::tool {

// Exit statuses of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitInputProblems = 1;  // problems reported; the run went on
inline constexpr int kExitFailure = 2;        // usage error, or the run was abandoned

struct OptionSpec {
  const char* name;       // "--to"
  const char* shortName;  // "-o", or nullptr
  bool takesValue;
};

struct ParsedArguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // by long name; flags map to ""

  bool has(const std::string& name) const { return values.count(name) != 0; }
  std::optional<std::string> value(const std::string& name) const;
};

// Accepts "--name value", "--name=value", short names and "--" before
// positional arguments; "-" alone is a positional argument.
bool parseArguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& options,
                    ParsedArguments& out, std::string* error);

// --cpu: native (what the processor offers), or a ceiling on the kernel
// levels (a level the processor lacks runs the highest one it has below it);
// reference runs the reference kernels and the plain segment coder. Every
// command that drives the codec accepts it. The levels are the library's.
using kelodv::CpuLevel;
inline constexpr OptionSpec kCpuOption{"--cpu", nullptr, true};
bool parseCpuLevel(const ParsedArguments& args, CpuLevel* level, std::string* error);

// --quality: classic, fast or best; the library's default when absent.
inline constexpr OptionSpec kQualityOption{"--quality", nullptr, true};
bool parseEncodeQuality(const ParsedArguments& args, EncodeQuality* quality, std::string* error);
const char* encodeQualityName(EncodeQuality quality);

// --threads: a positive count (1..256); the default is every core.
bool parseThreads(const ParsedArguments& args, int* threads, std::string* error);

// "FIRST:LAST" with both ends optional and inclusive, frame numbers from 0.
struct FrameRange {
  long first = 0;
  long last = -1;  // -1: to the end
  bool contains(long n) const { return n >= first && (last < 0 || n <= last); }
  bool pastEnd(long n) const { return last >= 0 && n > last; }
};
bool parseFrameRange(const std::string& text, FrameRange* range, std::string* error);

// "WxH".
bool parseSize(const std::string& text, int* width, int* height);

// Lower-cased extension of a path without the dot, or "".
std::string extensionOf(const std::string& path);

}  // namespace kelodv::tool
