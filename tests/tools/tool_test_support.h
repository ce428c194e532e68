// Helpers for the tool tests: scratch folders, synthetic DV frames and Y4M
// streams, and running the built program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"

namespace kelodv::tool::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> readBytes(const std::string& path);
std::string readText(const std::string& path);
bool fileExists(const std::string& path);

// A frame with every DIF block ID in place, the 625/50 flag, the given
// application ID, 0xFF elsewhere and `marker` in the first video block's
// payload, so that tests can tell frames apart.
std::vector<std::uint8_t> skeletonFrame(std::int32_t system, int applicationId,
                                        std::uint8_t marker);

// A picture with some structure (gradients, edges), different per frame.
PlanarPicture syntheticPicture(int width, int height, ChromaLayout layout, int frame);
// A Y4M stream of such pictures.
std::string syntheticY4m(int width, int height, ChromaLayout layout, int frames);

struct RunResult {
  int status;
  std::string out, err;
};
// Runs "kelodv ARGS" through the shell (ARGS may hold pipes and redirections
// of standard input); standard output and error are captured.
RunResult runTool(const std::string& args, const TempDir& dir);
// Runs a shell command line with $KELODV set to the tool.
RunResult runShell(const std::string& command, const TempDir& dir);

bool haveFfmpeg();
inline const char* toolPath() {
  return KELODV_TOOL_PATH;
}
inline const char* ffmpegPath() {
  return KELODV_FFMPEG_PATH;
}

}  // namespace kelodv::tool::test
