// An output named on the command line.
//
// A regular file (new or existing) is written as an unnamed file in the
// target's folder and linked in by commit(), so that a failed, interrupted
// or killed run never leaves a half-written file or a stray temporary; where
// the file system cannot make unnamed files, a named temporary is used and
// removed on failure. An existing file keeps its mode (and owner, where the
// process may set it); a new one gets 0666 less the umask. A symbolic link
// is followed, so its target is replaced and the link stays. A FIFO, a
// character device and "-" (standard output) are written in place. An
// output that is the same file as an input (device and inode), or the
// target of another output still open, is refused before anything is
// written.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
  // The same, except that the bytes are written on a thread of its own
  // while the caller goes on (decoding the next frame instead of waiting
  // for a pipe's reader or the page cache): they must stay as they are until
  // the next call on this file. A write error shows at the next call.
  bool writeBehind(const void* data, std::size_t n);
  // Overwrites the first n bytes already written (a header whose sizes are
  // known only at the end), then carries on at the end. False for outputs
  // that cannot seek: standard output, FIFOs and devices.
  bool rewriteStart(const void* data, std::size_t n);
  // Flushes and links the file into place. False with *error set on any
  // failure, in which case the target is left as it was.
  bool commit(std::string* error);
  // Drops an uncommitted file; the target is left as it was.
  void abandon();

  const std::string& name() const { return name_; }
  bool isStandardOutput() const { return toStdout_; }

 private:
  bool openTemporary(const std::string& folder, std::string* error);
  bool linkIntoPlace();
  bool writeParts(const void* data, std::size_t n);
  // Waits for a write behind to finish; stop also ends its thread.
  void settle(bool stop = false);

  // The one write behind at a time and its thread.
  struct Behind {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    const void* data = nullptr;
    std::size_t size = 0;
    bool busy = false;
    bool stop = false;
  };
  std::unique_ptr<Behind> behind_;

  std::FILE* file_ = nullptr;
  std::string path_;           // where the file ends up (symbolic links resolved)
  std::string temporaryPath_;  // named temporary, if one exists
  std::string name_;
  std::string error_;
  // Writes to a pipe, in parts of at most this size (output_file.cpp).
  static constexpr std::size_t kPipeChunk = 32 * 1024;

  bool toStdout_ = false;
  bool pipe_ = false;
  bool inPlace_ = false;  // FIFO or device
  bool unnamed_ = false;  // O_TMPFILE, not yet linked
  bool replaces_ = false;
  int slot_ = -1;
};

// Empty when `path` may be written: otherwise why not (it is an input, or a
// folder, ...). For outputs named by a pattern, so that a clash is found
// before the first file is written.
std::string outputRefusal(const std::string& path);

// Removes pending named temporaries when the run is interrupted (SIGINT,
// SIGTERM, SIGHUP); also makes a closed pipe a write error instead of a
// signal. Call once at start-up.
void installOutputSignalHandlers();

// Tests only: use named temporaries as on file systems without unnamed
// files.
void useNamedTemporariesForTesting(bool named);

}  // namespace kelodv::tool
