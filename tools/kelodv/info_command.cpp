// kelodv info: what a raw DV file holds, from the non-video blocks and the
// STA marks of the video blocks, and with --frames the damage of each frame.
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>

#include "aux_summary.h"
#include "codecs.h"
#include "commands.h"
#include "dv_format.h"
#include "dv_reader.h"
#include "kelodv/codec.h"
#include "kelodv/concealment.h"
#include "options.h"
#include "report.h"

namespace kelodv::tool {
namespace {

struct Problem {
  long frame;
  std::string message;
};

struct FrameReport {
  long index = 0;
  std::int64_t offset = 0;
  std::int32_t system = 0, chroma = 0;
  int lost = 0, repaired = 0, damaged = 0;
  std::array<int, 16> sta{};
  int concealed = 0;     // macroblocks decode conceals
  std::string replaced;  // why decode replaces the frame, or ""
};

// Decodes a frame to find the macroblocks decode would conceal (lost
// blocks, STA errors, codes no encoder writes); -1 when it cannot.
class DamageCounter {
 public:
  explicit DamageCounter(ConcealPolicy policy) : policy_(policy) {}

  int concealed(const DvFrame& frame) {
    auto& codec = codecs_[frame.system == kSystem625 ? 1 : 0];
    if (!codec) codec.reset(createCodecObject(frame.system));
    if (!codec) return -1;
    picture_.resize(static_cast<std::size_t>(kPictureWidth) * pictureHeight(frame.system) * 2);
    damage_ = FrameDamage{};
    damage_.lostBlocks = frame.lost.data();
    namespace pf = pixel_format;
    int status = decodeFrameWithDamage(codec.get(), frame.bytes.data(), picture_.data(),
                                       pf::kTwoBytePixels | pf::kLayoutInterleaved | pf::kScaleFull,
                                       0, &damage_);
    if (status != kStatusOk) return -1;
    static_cast<void>(applyConcealPolicy(policy_, damage_));
    return damage_.concealedMacroblocks;
  }

 private:
  ConcealPolicy policy_;
  std::array<std::unique_ptr<DVCodecInterface>, 2> codecs_;
  std::vector<std::uint8_t> picture_;
  FrameDamage damage_;
};

struct FileSummary {
  long frames = 0;
  bool haveFormat = false;
  std::int32_t system = 0, chroma = 0, rate = 0;
  std::int32_t lastSystem = 0, lastChroma = 0;  // of the last decodable frame
  int applicationId = 0;
  std::size_t frameBytes = 0;
  DisplayAspect aspect = DisplayAspect::k4x3;
  long markedBlocks = 0;
  std::int64_t skippedBytes = 0;
  std::vector<Problem> problems;
  std::vector<FrameReport> frameReports;  // with --frames
  AuxSummary aux;
  std::vector<FrameAuxFields> frameAux;  // with --frames, one per report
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
  s.aux.printText();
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

void printFramesText(const FileSummary& s) {
  std::printf("\n%7s %12s  %-13s %5s %8s %7s %9s  %s  %s\n", "frame", "offset", "format", "lost",
              "repaired", "damaged", "concealed", frameAuxHeading().c_str(),
              "STA marks, replacement");
  for (std::size_t i = 0; i < s.frameReports.size(); ++i) {
    const FrameReport& f = s.frameReports[i];
    std::string notes = staCodesText(f.sta);
    if (!f.replaced.empty()) notes += (notes.empty() ? "replaced: " : "; replaced: ") + f.replaced;
    std::string concealed = f.concealed < 0 ? "-" : std::to_string(f.concealed);
    std::printf("%7ld %12lld  %-13s %5d %8d %7d %9s  %s  %s\n", f.index,
                static_cast<long long>(f.offset), formatName(f.system, f.chroma), f.lost,
                f.repaired, f.damaged, concealed.c_str(), frameAuxText(s.frameAux[i]).c_str(),
                notes.c_str());
  }
}

std::string framesJson(const FileSummary& s) {
  std::string j = "  \"per_frame\": [";
  for (std::size_t i = 0; i < s.frameReports.size(); ++i) {
    const FrameReport& f = s.frameReports[i];
    j += i ? ",\n    " : "\n    ";
    j += "{\"index\": " + std::to_string(f.index) + ", \"offset\": " + std::to_string(f.offset) +
         ", \"format\": " + jsonString(formatName(f.system, f.chroma)) +
         ", \"lost_blocks\": " + std::to_string(f.lost) +
         ", \"repaired_blocks\": " + std::to_string(f.repaired) +
         ", \"damaged_blocks\": " + std::to_string(f.damaged) + ", \"concealed_macroblocks\": " +
         (f.concealed < 0 ? std::string("null") : std::to_string(f.concealed)) + ", \"sta\": {";
    bool first = true;
    for (int c = 1; c < 16; ++c) {
      if (!f.sta[c]) continue;
      j += (first ? "\"" : ", \"") + std::to_string(c) + "\": " + std::to_string(f.sta[c]);
      first = false;
    }
    j += "}, \"replaced\": " + (f.replaced.empty() ? std::string("null") : jsonString(f.replaced)) +
         ", " + frameAuxJson(s.frameAux[i]) + "}";
  }
  j += s.frameReports.empty() ? "],\n" : "\n  ],\n";
  return j;
}

void printJson(const std::string& name, const FileSummary& s, bool frames) {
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
  j += s.aux.json();
  if (frames) j += framesJson(s);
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
  if (!parseArguments(args,
                      {{"--json", nullptr, false},
                       {"--frames", nullptr, false},
                       {"--conceal", nullptr, true},
                       {"--quiet", "-q", false},
                       kCpuOption},
                      parsed, &error)) {
    return usageError("info", error);
  }
  // Without --frames info reads the stream's own blocks and runs no
  // kernels; with it, it decodes every frame to find what decode conceals.
  CpuLevel level;
  if (!parseCpuLevel(parsed, &level, &error)) return usageError("info", error);
  if (parsed.positional.size() != 1) return usageError("info", "give one DV file");
  const bool perFrame = parsed.has("--frames");
  if (perFrame && !initialiseEngine(level, &error)) {
    reportMessage(error);
    return kExitFailure;
  }
  auto conceal = parseConcealPolicy(parsed.value("--conceal").value_or("lost"));
  if (!conceal) return usageError("info", "--conceal takes lost or all");
  DamageCounter damage(*conceal);
  const auto started = std::chrono::steady_clock::now();
  InputFile input;
  DvReader reader(input);
  if (!openDvInput(parsed.positional[0], input, reader)) return kExitFailure;
  FileSummary s;
  DvFrame frame;
  auto takeNotes = [&] {
    for (DvNote& n : reader.takeNotes()) s.problems.push_back({n.frame, std::move(n.message)});
  };
  while (reader.next(frame)) {
    takeNotes();
    ++s.frames;
    const auto sta = countStaCodes(frame.bytes.data(), frame.bytes.size());
    const int marked = countMarkedBlocks(frame.bytes.data(), frame.bytes.size());
    s.markedBlocks += marked;
    if (marked) s.problems.push_back({frame.index, staProblem(sta)});
    std::int32_t rate = 0, chroma = 0;
    int status = readFrameFormat(frame.bytes.data(), frame.system, &rate, &chroma);
    if (rate == kRate50) {
      status = kStatusFiftyMbit;
      chroma = kChroma422;  // named as what it is in the frame and range lists
    }
    if (!s.haveFormat && status == kStatusOk) {
      s.haveFormat = true;
      s.system = frame.system;
      s.rate = rate;
      s.chroma = chroma;
      s.applicationId = applicationId(frame.bytes.data());
      s.frameBytes = frame.bytes.size();
      s.aspect = displayAspect(frame.bytes.data());
      s.lastSystem = frame.system;
      s.lastChroma = chroma;
    }
    std::string replaced;
    if (status != kStatusOk) {
      replaced = engineStatusMessage(status, frame.bytes.data());
      s.problems.push_back({frame.index, replaced});
    } else if (frame.system != s.lastSystem || chroma != s.lastChroma) {
      // Reported where it changes, not again on every frame after.
      s.problems.push_back(
          {frame.index, std::string("format changes to ") + formatName(frame.system, chroma)});
      s.lastSystem = frame.system;
      s.lastChroma = chroma;
    }
    const FrameAuxFields fields = frameAuxFields(frame, chroma);
    s.aux.add(fields);
    if (perFrame) {
      s.frameAux.push_back(fields);
      s.frameReports.push_back({frame.index, frame.offset, frame.system, chroma, frame.lostBlocks,
                                frame.repairedBlocks, frame.damagedBlocks, sta,
                                replaced.empty() ? damage.concealed(frame) : -1, replaced});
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
    printJson(input.name(), s, perFrame);
  } else {
    printText(input.name(), s);
    if (perFrame) printFramesText(s);
  }
  for (const Problem& p : s.problems) reportProblem(input.name(), p.frame, p.message);
  if (!parsed.has("--quiet")) {
    reportSummary(
        "read", s.frames, "", static_cast<long>(s.problems.size()),
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  return s.problems.empty() ? kExitOk : kExitInputProblems;
}

}  // namespace kelodv::tool
