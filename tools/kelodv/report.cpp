#include "report.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace kelodv::tool {
namespace {
std::mutex stderrMutex;  // one line at a time, and the flag below
bool progressShown = false;

void clearProgress() {
  if (progressShown) {
    std::fputs("\r\033[K", stderr);
    progressShown = false;
  }
}
}  // namespace

void reportProblem(std::string_view file, long frame, std::string_view message) {
  std::string line = "kelodv: ";
  line += file;
  line += ": ";
  if (frame != kNoFrame) line += "frame " + std::to_string(frame) + ": ";
  line += message;
  line += '\n';
  std::lock_guard lock(stderrMutex);
  clearProgress();
  std::fputs(line.c_str(), stderr);
}

void reportMessage(std::string_view message) {
  std::string line = "kelodv: ";
  line += message;
  line += '\n';
  std::lock_guard lock(stderrMutex);
  clearProgress();
  std::fputs(line.c_str(), stderr);
}

void reportSummary(std::string_view verb, long frames, std::string_view detail, long problems,
                   double seconds) {
  char counts[96], timing[64];
  std::snprintf(counts, sizeof counts, " %ld frame%s", frames, frames == 1 ? "" : "s");
  std::snprintf(timing, sizeof timing, ", %.2f s, %.1f fps", seconds,
                seconds > 0 ? frames / seconds : 0.0);
  std::string line(verb);
  line += counts;
  if (!detail.empty()) {
    line += " (";
    line += detail;
    line += ")";
  }
  if (problems == 0) {
    line += ", no problems";
  } else {
    std::snprintf(counts, sizeof counts, ", %ld problem%s", problems, problems == 1 ? "" : "s");
    line += counts;
  }
  line += timing;
  reportMessage(line);
}

void showProgressLine(const char* line) {
  std::lock_guard lock(stderrMutex);
  std::fputs(line, stderr);
  std::fflush(stderr);
  progressShown = true;
}

void clearProgressLine() {
  std::lock_guard lock(stderrMutex);
  clearProgress();
}

std::string systemError(int error) {
  return std::strerror(error);
}

}  // namespace kelodv::tool
