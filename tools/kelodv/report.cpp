#include "report.h"

#include <cstdio>
#include <cstring>

namespace kelodv::tool {
namespace {
bool progressShown = false;

void clearProgress() {
  if (progressShown) {
    std::fputs("\r\033[K", stderr);
    progressShown = false;
  }
}
}  // namespace

void reportProblem(std::string_view file, long frame, std::string_view message) {
  clearProgress();
  std::string line = "kelodv: ";
  line += file;
  line += ": ";
  if (frame != kNoFrame) line += "frame " + std::to_string(frame) + ": ";
  line += message;
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

void reportMessage(std::string_view message) {
  clearProgress();
  std::string line = "kelodv: ";
  line += message;
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

void setProgressLineShown(bool shown) {
  progressShown = shown;
}

std::string systemError(int error) {
  return std::strerror(error);
}

}  // namespace kelodv::tool
