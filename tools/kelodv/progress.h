// The progress line on standard error: frames done of total, frames per
// second and the time left. Drawn only when standard error is a terminal
// and the run is not quiet.
#pragma once

#include <chrono>

namespace kelodv::tool {

class ProgressLine {
 public:
  // total < 0 when unknown (pipes).
  ProgressLine(bool quiet, long total);
  ~ProgressLine();
  void update(long done);
  void finish();

 private:
  bool enabled_;
  long total_;
  std::chrono::steady_clock::time_point start_, lastDraw_;
};

}  // namespace kelodv::tool
