// An output named on the command line. A file is written under a temporary
// name in the same folder and renamed only by commit(), so that a failed or
// interrupted run never leaves a half-written file under the real name; "-"
// writes straight to standard output.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace kelodv::tool {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // abandons an uncommitted file
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool open(const std::string& path, std::string* error);
  // False on a write error (the error text is kept for commit()).
  bool write(const void* data, std::size_t n);
  // Flushes and renames into place. False with *error set on any failure,
  // in which case nothing is left under either name.
  bool commit(std::string* error);
  // Removes the temporary file.
  void abandon();

  const std::string& name() const { return name_; }
  bool isStandardOutput() const { return toStdout_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  std::string temporaryPath_;
  std::string name_;
  std::string error_;
  bool toStdout_ = false;
  int slot_ = -1;
};

// Removes pending temporary files when the run is interrupted (SIGINT,
// SIGTERM, SIGHUP); also makes a closed pipe a write error instead of a
// signal. Call once at start-up.
void installOutputSignalHandlers();

}  // namespace kelodv::tool
