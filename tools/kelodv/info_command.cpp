// kelodv info: what a raw DV file holds, from the non-video blocks alone.
#include <cstdio>

#include "commands.h"
#include "dv_format.h"
#include "dv_reader.h"
#include "engine/frame_layout.h"
#include "options.h"
#include "report.h"

namespace kelodv::tool {
namespace {

struct Problem {
  long frame;
  std::string message;
};

struct FileSummary {
  long frames = 0;
  bool haveFormat = false;
  std::int32_t system = 0, chroma = 0, rate = 0;
  int applicationId = 0;
  std::size_t frameBytes = 0;
  DisplayAspect aspect = DisplayAspect::k4x3;
  long markedBlocks = 0;
  std::int64_t skippedBytes = 0;
  std::vector<Problem> problems;
};

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

const char* aspectName(DisplayAspect a) {
  return a == DisplayAspect::k16x9 ? "16:9" : "4:3";
}
const char* frameRateName(std::int32_t system) {
  return system == kSystem625 ? "25" : "30000/1001";
}
const char* applicationName(int id) {
  return id == 0 ? "consumer" : id == 1 ? "25 Mbit/s professional" : "not decodable";
}

void printText(const std::string& name, const FileSummary& s) {
  std::printf("file            %s\n", name.c_str());
  std::printf("frames          %ld\n", s.frames);
  if (s.haveFormat) {
    std::printf("format          %s\n", formatName(s.system, s.chroma));
    std::printf("video system    %s (720x%d, %zu bytes per frame, %s frames/s)\n",
                systemName(s.system), pictureHeight(s.system), s.frameBytes,
                frameRateName(s.system));
    std::printf("chroma          %s\n", chromaName(s.chroma));
    std::printf("rate            %s\n", s.rate == kRate50 ? "50 Mbit/s" : "25 Mbit/s");
    std::printf("application ID  %d (%s)\n", s.applicationId, applicationName(s.applicationId));
    std::printf("display aspect  %s\n", aspectName(s.aspect));
  }
  std::printf("STA marks       %ld video DIF blocks with a nonzero STA\n", s.markedBlocks);
  std::printf("skipped bytes   %lld\n", static_cast<long long>(s.skippedBytes));
  if (s.problems.empty()) {
    std::printf("problems        none\n");
    return;
  }
  std::printf("problems        %zu\n", s.problems.size());
  for (const Problem& p : s.problems) {
    if (p.frame == kNoFrame) {
      std::printf("  %s\n", p.message.c_str());
    } else {
      std::printf("  frame %ld: %s\n", p.frame, p.message.c_str());
    }
  }
}

void printJson(const std::string& name, const FileSummary& s) {
  std::string j = "{\n  \"file\": " + jsonString(name) + ",\n";
  j += "  \"frames\": " + std::to_string(s.frames) + ",\n";
  if (s.haveFormat) {
    j += "  \"format\": " + jsonString(formatName(s.system, s.chroma)) + ",\n";
    j += "  \"system\": " + jsonString(systemName(s.system)) + ",\n";
    j += "  \"width\": 720,\n  \"height\": " + std::to_string(pictureHeight(s.system)) + ",\n";
    j += "  \"frame_bytes\": " + std::to_string(s.frameBytes) + ",\n";
    j += "  \"frame_rate\": " + jsonString(frameRateName(s.system)) + ",\n";
    j += "  \"chroma\": " + jsonString(chromaName(s.chroma)) + ",\n";
    j += "  \"rate_mbit\": " + std::string(s.rate == kRate50 ? "50" : "25") + ",\n";
    j += "  \"application_id\": " + std::to_string(s.applicationId) + ",\n";
    j += "  \"display_aspect\": " + jsonString(aspectName(s.aspect)) + ",\n";
  }
  j += "  \"sta_marked_blocks\": " + std::to_string(s.markedBlocks) + ",\n";
  j += "  \"skipped_bytes\": " + std::to_string(s.skippedBytes) + ",\n";
  j += "  \"problems\": [";
  for (std::size_t i = 0; i < s.problems.size(); ++i) {
    const Problem& p = s.problems[i];
    j += i ? ",\n    " : "\n    ";
    j += "{\"frame\": " + (p.frame == kNoFrame ? std::string("null") : std::to_string(p.frame)) +
         ", \"message\": " + jsonString(p.message) + "}";
  }
  j += s.problems.empty() ? "]\n}\n" : "\n  ]\n}\n";
  std::fputs(j.c_str(), stdout);
}

}  // namespace

int runInfo(const std::vector<std::string>& args) {
  ParsedArguments parsed;
  std::string error;
  if (!parseArguments(args, {{"--json", nullptr, false}, kCpuOption}, parsed, &error)) {
    return usageError("info", error);
  }
  // info reads the stream's own blocks and runs no kernels; the level is
  // checked only so that every command takes the same --cpu.
  CpuLevel level;
  if (!parseCpuLevel(parsed, &level, &error)) return usageError("info", error);
  if (parsed.positional.size() != 1) return usageError("info", "give one DV file");
  InputFile input;
  if (!input.open(parsed.positional[0], &error)) {
    reportProblem(parsed.positional[0], kNoFrame, error);
    return kExitFailure;
  }
  DvReader reader(input);
  FileSummary s;
  DvFrame frame;
  auto takeNotes = [&] {
    for (DvNote& n : reader.takeNotes()) s.problems.push_back({n.frame, std::move(n.message)});
  };
  while (reader.next(frame)) {
    takeNotes();
    ++s.frames;
    s.markedBlocks += countMarkedBlocks(frame.bytes.data(), frame.bytes.size());
    std::int32_t rate = 0, chroma = 0;
    int status = detectFrameFormat(frame.bytes.data(), frame.system, &rate, &chroma);
    if (!s.haveFormat) {
      s.haveFormat = true;
      s.system = frame.system;
      s.rate = rate;
      s.chroma = chroma;
      s.applicationId = applicationId(frame.bytes.data());
      s.frameBytes = frame.bytes.size();
      s.aspect = displayAspect(frame.bytes.data());
    }
    if (rate == kRate50) {
      s.problems.push_back({frame.index, "50 Mbit/s frame; the codec handles 25 Mbit/s only"});
    } else if (status != kStatusOk) {
      s.problems.push_back({frame.index, "application ID " +
                                             std::to_string(applicationId(frame.bytes.data())) +
                                             " is neither 0 nor 1; the codec refuses it"});
    } else if (frame.system != s.system || chroma != s.chroma) {
      s.problems.push_back(
          {frame.index, std::string("format changes to ") + formatName(frame.system, chroma)});
    }
  }
  takeNotes();
  s.skippedBytes = reader.skippedBytes();
  if (!reader.sawFrameStart()) {
    reportProblem(input.name(), kNoFrame,
                  input.failed() ? "read error: " + systemError(input.error())
                                 : "not a DV file (no DIF frame header found)");
    return kExitFailure;
  }
  if (parsed.has("--json")) {
    printJson(input.name(), s);
  } else {
    printText(input.name(), s);
  }
  for (const Problem& p : s.problems) reportProblem(input.name(), p.frame, p.message);
  return s.problems.empty() ? kExitOk : kExitInputProblems;
}

}  // namespace kelodv::tool
