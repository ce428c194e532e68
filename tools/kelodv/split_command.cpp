// kelodv split: a capture cut into its recordings (or at timecode jumps),
// each scene a byte-for-byte copy of its frames.
#include <memory>

#include "aux_summary.h"
#include "commands.h"
#include "dv_reader.h"
#include "options.h"
#include "output_file.h"
#include "png_io.h"
#include "report.h"

namespace kelodv::tool {

int runSplit(const std::vector<std::string>& args) {
  static const std::vector<OptionSpec> kSpec = {
      {"--output", "-o", true}, {"--by", nullptr, true}, {"--quiet", "-q", false}, kCpuOption};
  ParsedArguments parsed;
  std::string error;
  if (!parseArguments(args, kSpec, parsed, &error)) return usageError("split", error);
  CpuLevel level;
  if (!parseCpuLevel(parsed, &level, &error)) return usageError("split", error);
  if (parsed.positional.size() != 1) return usageError("split", "give one input DV file");
  auto outPattern = parsed.value("--output");
  if (!outPattern || outPattern->empty()) return usageError("split", "give the outputs with -o");
  std::optional<FramePattern> pattern = parseFramePattern(*outPattern, &error);
  if (!error.empty()) return usageError("split", error);
  if (!pattern) return usageError("split", "-o needs a numbered pattern such as scene%03d.dv");
  const std::string by = parsed.value("--by").value_or("date");
  if (by != "date" && by != "timecode") return usageError("split", "--by takes date or timecode");

  InputFile input;
  DvReader reader(input);
  if (!openDvInput(parsed.positional[0], input, reader)) return kExitFailure;
  DvFrame frame;
  std::unique_ptr<OutputFile> out;
  FrameAuxFields previous;
  long scenes = 0, frames = 0, problems = 0;
  auto finish = [&]() {
    if (!out) return true;
    if (out->commit(&error)) return true;
    reportProblem(out->name(), kNoFrame, "write error: " + error);
    return false;
  };
  while (reader.next(frame)) {
    for (const DvNote& n : reader.takeNotes()) {
      reportProblem(input.name(), n.frame, n.message);
      ++problems;
    }
    const FrameAuxFields fields = frameAuxFields(frame, 0);
    const long gap = frame.index - previous.index;
    if (!out || (by == "date" ? recordingBreak(previous, fields, gap)
                              : timecodeJump(previous, fields, gap))) {
      if (!finish()) return kExitFailure;
      const std::string name = pattern->format(++scenes);
      if (std::string why = outputRefusal(name); !why.empty()) {
        reportProblem(name, kNoFrame, why);
        return kExitFailure;
      }
      out = std::make_unique<OutputFile>();
      if (!out->open(name, &error)) {
        reportProblem(name, kNoFrame, error);
        return kExitFailure;
      }
    }
    if (!out->write(frame.bytes.data(), frame.bytes.size())) {
      out->commit(&error);
      reportProblem(out->name(), kNoFrame, "write error: " + error);
      return kExitFailure;
    }
    previous = fields;
    ++frames;
  }
  for (const DvNote& n : reader.takeNotes()) {
    reportProblem(input.name(), n.frame, n.message);
    ++problems;
  }
  if (!reader.sawFrameStart()) {
    reportProblem(input.name(), kNoFrame,
                  input.failed() ? "read error: " + systemError(input.error())
                                 : "not a DV file (no DIF frame header found)");
    return kExitFailure;
  }
  if (!finish()) return kExitFailure;
  if (!parsed.has("--quiet")) {
    reportMessage("split " + std::to_string(frames) + " frames into " + std::to_string(scenes) +
                  (scenes == 1 ? " scene" : " scenes"));
  }
  return problems ? kExitInputProblems : kExitOk;
}

}  // namespace kelodv::tool
