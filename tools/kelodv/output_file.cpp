#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "report.h"

namespace kelodv::tool {
namespace {

// Temporary paths the signal handler removes; fixed storage so that the
// handler touches nothing but async-signal-safe calls.
constexpr int kSlots = 8;
constexpr std::size_t kPathCapacity = 4096;
char pendingPaths[kSlots][kPathCapacity];
std::atomic<bool> slotUsed[kSlots];

int claimSlot(const std::string& path) {
  if (path.size() >= kPathCapacity) return -1;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (slotUsed[i].compare_exchange_strong(expected, true)) {
      std::memcpy(pendingPaths[i], path.c_str(), path.size() + 1);
      return i;
    }
  }
  return -1;
}

void releaseSlot(int slot) {
  if (slot >= 0) slotUsed[slot].store(false);
}

extern "C" void removePendingAndExit(int signal) {
  for (int i = 0; i < kSlots; ++i) {
    if (slotUsed[i].load()) unlink(pendingPaths[i]);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

void installOutputSignalHandlers() {
  std::signal(SIGPIPE, SIG_IGN);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, removePendingAndExit);
}

OutputFile::~OutputFile() {
  abandon();
}

bool OutputFile::open(const std::string& path, std::string* error) {
  if (path == "-") {
    toStdout_ = true;
    file_ = stdout;
    name_ = "standard output";
    return true;
  }
  path_ = path;
  name_ = path;
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) {
    *error = "is a directory";
    return false;
  }
  std::string pattern = folder + "." + base + ".kelodv-XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) {
    *error = systemError(errno);
    return false;
  }
  // mkstemp creates the file private; give it the permissions a plain
  // fopen would.
  fchmod(fd, 0666 & ~currentUmask());
  temporaryPath_ = pattern;
  slot_ = claimSlot(temporaryPath_);
  file_ = fdopen(fd, "wb");
  if (!file_) {
    *error = systemError(errno);
    close(fd);
    abandon();
    return false;
  }
  return true;
}

bool OutputFile::write(const void* data, std::size_t n) {
  if (!error_.empty() || !file_) return false;
  if (std::fwrite(data, 1, n, file_) != n) {
    error_ = systemError(errno);
    return false;
  }
  return true;
}

bool OutputFile::commit(std::string* error) {
  if (!file_) {
    *error = error_.empty() ? "not open" : error_;
    return false;
  }
  if (std::fflush(file_) != 0 && error_.empty()) error_ = systemError(errno);
  if (toStdout_) {
    file_ = nullptr;
    *error = error_;
    return error_.empty();
  }
  if (std::fclose(file_) != 0 && error_.empty()) error_ = systemError(errno);
  file_ = nullptr;
  if (error_.empty() && std::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
    error_ = systemError(errno);
  }
  if (!error_.empty()) {
    *error = error_;
    abandon();
    return false;
  }
  releaseSlot(slot_);
  slot_ = -1;
  temporaryPath_.clear();
  return true;
}

void OutputFile::abandon() {
  if (toStdout_) {
    if (file_) std::fflush(file_);
    file_ = nullptr;
    return;
  }
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temporaryPath_.empty()) {
    unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
  releaseSlot(slot_);
  slot_ = -1;
}

}  // namespace kelodv::tool
