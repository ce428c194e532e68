// One-line problem reports on standard error, and the progress line that
// shares it.
#pragma once

#include <string>
#include <string_view>

namespace kelodv::tool {

inline constexpr long kNoFrame = -1;

// "kelodv: FILE: frame N: MESSAGE" (the frame part left out for kNoFrame).
void reportProblem(std::string_view file, long frame, std::string_view message);
// "kelodv: MESSAGE".
void reportMessage(std::string_view message);

// The closing line of a run: "kelodv: VERB N frames (DETAIL), P problems,
// T s, F fps"; the detail part is left out when empty.
void reportSummary(std::string_view verb, long frames, std::string_view detail, long problems,
                   double seconds);

// The progress line is drawn with a carriage return and no newline; reports
// clear it first so that they start at the beginning of a line. Reports and
// the progress line may come from several threads at once (the pipeline's
// read and write stages).
void showProgressLine(const char* line);
void clearProgressLine();

// Message of an errno value.
std::string systemError(int error);

}  // namespace kelodv::tool
