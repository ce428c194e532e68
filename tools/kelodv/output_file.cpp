#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "input_file.h"
#include "report.h"

namespace kelodv::tool {
namespace {

// Named temporaries the signal handler removes; fixed storage so that the
// handler touches nothing but async-signal-safe calls.
constexpr int kSlots = 8;
constexpr std::size_t kPathCapacity = 4096;
char pendingPaths[kSlots][kPathCapacity];
std::atomic<bool> slotUsed[kSlots];
std::atomic<bool> namedOnly{false};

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

std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a write to `path` lands: symbolic links followed, dangling ones too
// (their target is what gets created).
bool resolveLinks(std::string path, std::string* resolved, std::string* error) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      *resolved = path;
      return true;
    }
    std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 2);
    ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
      *error = systemError(n < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    std::string next(target.data(), static_cast<std::size_t>(n));
    path = next.empty() || next[0] == '/' ? next : folderOf(path) + next;
  }
  *error = systemError(ELOOP);
  return false;
}

struct Target {
  std::string path;  // symbolic links resolved
  bool exists = false;
  struct stat info {};
  std::string refusal;
};

// The targets of the outputs open in this run, so that two outputs naming
// one file (pictures and audio, say) are refused instead of one silently
// replacing the other. A target is its real folder and name, and its file
// identity once it exists; standard output is "-".
struct Claim {
  const void* owner;
  std::string place;
  bool exists;
  dev_t device;
  ino_t inode;
};
std::mutex claimsMutex;
std::vector<Claim> claims;

Claim claimOf(const void* owner, const Target& t) {
  std::string place = t.path;
  const std::string folder = folderOf(t.path);
  if (char* real = realpath(folder.empty() ? "." : folder.c_str(), nullptr)) {
    place = std::string(real) + "/" + baseOf(t.path);
    std::free(real);
  }
  return {owner, place, t.exists, t.exists ? t.info.st_dev : 0, t.exists ? t.info.st_ino : 0};
}

bool claimed(const Claim& c) {
  std::lock_guard<std::mutex> lock(claimsMutex);
  for (const Claim& other : claims) {
    if (other.place == c.place ||
        (c.exists && other.exists && other.device == c.device && other.inode == c.inode)) {
      return true;
    }
  }
  return false;
}

void addClaim(const Claim& c) {
  std::lock_guard<std::mutex> lock(claimsMutex);
  claims.push_back(c);
}

void dropClaims(const void* owner) {
  std::lock_guard<std::mutex> lock(claimsMutex);
  std::erase_if(claims, [owner](const Claim& c) { return c.owner == owner; });
}

constexpr const char* kClaimedRefusal = "is already an output of this command; nothing written";

Target inspect(const std::string& path) {
  Target t;
  if (!resolveLinks(path, &t.path, &t.refusal)) return t;
  if (baseOf(t.path).empty()) {
    t.refusal = "is a directory";
    return t;
  }
  if (stat(t.path.c_str(), &t.info) != 0) {
    // A missing file is made; a missing folder is reported when creating.
    if (errno != ENOENT) {
      t.refusal = systemError(errno);
    } else if (claimed(claimOf(nullptr, t))) {
      t.refusal = kClaimedRefusal;
    }
    return t;
  }
  t.exists = true;
  if (S_ISDIR(t.info.st_mode)) {
    t.refusal = "is a directory";
  } else if (S_ISREG(t.info.st_mode)) {
    if (auto input = inputWithIdentity(t.info.st_dev, t.info.st_ino)) {
      t.refusal = "is the same file as the input " + *input + "; nothing written";
    }
  } else if (!S_ISFIFO(t.info.st_mode) && !S_ISCHR(t.info.st_mode)) {
    t.refusal = "is not a regular file, FIFO or character device; nothing written";
  }
  if (t.refusal.empty() && S_ISREG(t.info.st_mode) && claimed(claimOf(nullptr, t))) {
    t.refusal = kClaimedRefusal;
  }
  return t;
}

// The link an unnamed file gets: AT_EMPTY_PATH needs a capability, the
// /proc path does not.
bool linkUnnamed(int fd, const std::string& name) {
  if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// A fresh name beside `path`; `make` creates it and fails with EEXIST when
// taken.
template <typename Make>
bool makeNamedTemporary(const std::string& path, std::string* made, Make make) {
  static std::atomic<unsigned> counter{0};
  const std::string stem =
      folderOf(path) + "." + baseOf(path) + ".kelodv-" + std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem + std::to_string(counter.fetch_add(1));
    if (make(name)) {
      *made = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// A pipe's reader and writer take turns each time its buffer fills: at the
// default 64 KB that is dozens of switches per 4-byte frame. Grows the pipe
// to the most the system allows an unprivileged process (a pipe that cannot
// grow, the user's pipe allowance spent, is written as it is), and writes
// it unbuffered, so that frames reach it in writes of kPipeChunk instead of
// a stdio buffer's worth and the rest. True for a pipe; nothing changes for
// other outputs.
bool preparePipe(int fd, std::FILE* file) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return false;
  std::setvbuf(file, nullptr, _IONBF, 0);
#if defined(F_SETPIPE_SZ)
  long most = 1 << 20;
  if (std::FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "re")) {
    long value = 0;
    if (std::fscanf(limit, "%ld", &value) == 1 && value > 0) most = value;
    std::fclose(limit);
  }
  if (most > (1L << 26)) most = 1L << 26;
  const int current = fcntl(fd, F_GETPIPE_SZ);
  for (long size = most; size > current && size >= 65536; size /= 2) {
    if (fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size)) >= 0) break;
  }
#endif
  return true;
}

}  // namespace

std::string outputRefusal(const std::string& path) {
  if (path == "-") {
    return claimed({nullptr, "-", false, 0, 0}) ? std::string(kClaimedRefusal) : std::string();
  }
  return inspect(path).refusal;
}

void installOutputSignalHandlers() {
  std::signal(SIGPIPE, SIG_IGN);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, removePendingAndExit);
}

void useNamedTemporariesForTesting(bool named) {
  namedOnly.store(named);
}

OutputFile::~OutputFile() {
  abandon();
}

bool OutputFile::open(const std::string& path, std::string* error) {
  name_ = path;
  if (path == "-") {
    // Pictures and DV frames are binary: on a terminal they are noise, and
    // control sequences among them can change the terminal's state.
    if (isatty(STDOUT_FILENO)) {
      *error = "standard output is a terminal; redirect it, or give a file with -o";
      return false;
    }
    struct stat info;
    if (fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode)) {
      if (auto input = inputWithIdentity(info.st_dev, info.st_ino)) {
        *error = "standard output is the same file as the input " + *input + "; nothing written";
        return false;
      }
    }
    if (claimed({nullptr, "-", false, 0, 0})) {
      *error = kClaimedRefusal;
      return false;
    }
    addClaim({this, "-", false, 0, 0});
    toStdout_ = true;
    file_ = stdout;
    pipe_ = preparePipe(STDOUT_FILENO, file_);
    name_ = "standard output";
    return true;
  }
  Target t = inspect(path);
  if (!t.refusal.empty()) {
    *error = t.refusal;
    return false;
  }
  path_ = t.path;
  if (t.exists && !S_ISREG(t.info.st_mode)) {
    // A FIFO or device: writing is all it takes, and replacing the node
    // would break whoever reads it.
    int fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || !(file_ = fdopen(fd, "wb"))) {
      *error = systemError(errno);
      if (fd >= 0) close(fd);
      return false;
    }
    pipe_ = preparePipe(fd, file_);
    inPlace_ = true;
    return true;
  }
  if (!openTemporary(folderOf(path_), error)) return false;
  addClaim(claimOf(this, t));
  if (t.exists) {
    // The replacement keeps what the old file had; changing the owner
    // needs privileges, and without them the file stays the writer's own.
    replaces_ = true;
    const int fd = fileno(file_);
    if (t.info.st_uid != geteuid() || t.info.st_gid != getegid()) {
      [[maybe_unused]] int ignored = fchown(fd, t.info.st_uid, t.info.st_gid);
    }
    if (fchmod(fd, t.info.st_mode & 07777) != 0) {
      *error = systemError(errno);
      abandon();
      return false;
    }
  }
  return true;
}

bool OutputFile::openTemporary(const std::string& folder, std::string* error) {
  const std::string dir = folder.empty() ? "." : folder;
  int fd = -1;
  if (!namedOnly.load()) {
    fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      *error = systemError(errno);
      return false;
    }
    // Without /proc the file could not be linked in at the end (unless the
    // capability for AT_EMPTY_PATH is held, which is not worth probing).
    if (fd >= 0 && access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) != 0) {
      close(fd);
      fd = -1;
    }
  }
  if (fd >= 0) {
    unnamed_ = true;
  } else {
    bool made = makeNamedTemporary(path_, &temporaryPath_, [&](const std::string& name) {
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      return fd >= 0;
    });
    if (!made) {
      *error = systemError(errno);
      return false;
    }
    slot_ = claimSlot(temporaryPath_);
  }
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
  settle();
  if (!error_.empty() || !file_) return false;
  return writeParts(data, n);
}

bool OutputFile::writeBehind(const void* data, std::size_t n) {
  settle();
  if (!error_.empty() || !file_) return false;
  if (!behind_) {
    try {
      auto behind = std::make_unique<Behind>();
      behind->thread = std::thread([this, b = behind.get()] {
        std::unique_lock lock(b->mutex);
        for (;;) {
          b->changed.wait(lock, [b] { return b->busy || b->stop; });
          if (!b->busy) return;
          lock.unlock();
          writeParts(b->data, b->size);
          lock.lock();
          b->busy = false;
          b->changed.notify_all();
        }
      });
      behind_ = std::move(behind);
    } catch (const std::exception&) {
      // No thread to be had: written here, as write() does.
      return writeParts(data, n);
    }
  }
  {
    std::lock_guard lock(behind_->mutex);
    behind_->data = data;
    behind_->size = n;
    behind_->busy = true;
  }
  behind_->changed.notify_all();
  return true;
}

void OutputFile::settle(bool stop) {
  if (!behind_) return;
  {
    std::unique_lock lock(behind_->mutex);
    behind_->changed.wait(lock, [this] { return !behind_->busy; });
    if (!stop) return;
    behind_->stop = true;
  }
  behind_->changed.notify_all();
  behind_->thread.join();
  behind_.reset();
}

bool OutputFile::writeParts(const void* data, std::size_t n) {
  // A pipe wakes its reader at the end of a write into it while empty, or
  // when full: one write of a frame larger than the pipe left the reader
  // asleep until the pipe was full, then the writer waited for it to drain.
  // In parts the reader drains while the rest is written (BGRA to a pipe
  // through wc: 5-10% less time per frame than whole frames at 1 MiB; 32 KiB
  // parts 4% less than 64 KiB on 1.66 MB frames, alike on 1.18 MB ones).
  const std::size_t chunk = pipe_ ? kPipeChunk : n;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t at = 0; at < n; at += chunk) {
    const std::size_t part = n - at < chunk ? n - at : chunk;
    if (std::fwrite(bytes + at, 1, part, file_) != part) {
      error_ = systemError(errno);
      return false;
    }
  }
  return true;
}

bool OutputFile::linkIntoPlace() {
  const int fd = fileno(file_);
  if (unnamed_) {
    if (!replaces_ && linkUnnamed(fd, path_)) return true;
    if (!replaces_ && errno != EEXIST) return false;
    // link() never replaces: link under a fresh name, then rename over.
    if (!makeNamedTemporary(path_, &temporaryPath_,
                            [&](const std::string& name) { return linkUnnamed(fd, name); })) {
      return false;
    }
    slot_ = claimSlot(temporaryPath_);
  }
  if (std::rename(temporaryPath_.c_str(), path_.c_str()) != 0) return false;
  releaseSlot(slot_);
  slot_ = -1;
  temporaryPath_.clear();
  return true;
}

bool OutputFile::rewriteStart(const void* data, std::size_t n) {
  settle();
  if (!error_.empty() || !file_ || toStdout_ || inPlace_) return false;
  if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(data, 1, n, file_) != n ||
      std::fseek(file_, 0, SEEK_END) != 0) {
    error_ = systemError(errno);
    return false;
  }
  return true;
}

bool OutputFile::commit(std::string* error) {
  settle(true);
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
  if (!inPlace_ && error_.empty()) {
    // The old contents are gone once the new file is renamed over them, so
    // the new ones must be on disk first.
    if (replaces_ && fsync(fileno(file_)) != 0) {
      error_ = systemError(errno);
    } else if (!linkIntoPlace()) {
      error_ = systemError(errno);
    }
  }
  if (std::fclose(file_) != 0 && error_.empty()) error_ = systemError(errno);
  file_ = nullptr;
  if (!error_.empty()) {
    *error = error_;
    abandon();
    return false;
  }
  return true;
}

void OutputFile::abandon() {
  settle(true);
  dropClaims(this);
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
