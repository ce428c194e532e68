#include "progress.h"

#include <unistd.h>

#include <cstdio>

#include "report.h"

namespace kelodv::tool {

ProgressLine::ProgressLine(bool quiet, long total)
    : enabled_(!quiet && isatty(STDERR_FILENO)),
      total_(total),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

ProgressLine::~ProgressLine() {
  finish();
}

void ProgressLine::update(long done) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  if (now - lastDraw_ < std::chrono::milliseconds(250)) return;
  lastDraw_ = now;
  double seconds = std::chrono::duration<double>(now - start_).count();
  double fps = seconds > 0 ? done / seconds : 0;
  char line[128];
  if (total_ > 0 && fps > 0) {
    long left = static_cast<long>((total_ - done) / fps + 0.5);
    std::snprintf(line, sizeof line, "\r%ld/%ld frames  %.1f fps  %ld:%02ld left\033[K", done,
                  total_, fps, left / 60, left % 60);
  } else {
    std::snprintf(line, sizeof line, "\r%ld frames  %.1f fps\033[K", done, fps);
  }
  showProgressLine(line);
}

void ProgressLine::finish() {
  if (!enabled_) return;
  clearProgressLine();
  enabled_ = false;
}

}  // namespace kelodv::tool
