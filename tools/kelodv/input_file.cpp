#include "input_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "report.h"

namespace kelodv::tool {
namespace {

struct KnownInput {
  std::uint64_t device, inode;
  std::int64_t size;
  std::string name;
  std::string path;  // empty for standard input, which stays open
};

// A closed input may have been deleted and its inode reused by a new file;
// it still counts only while its path leads to it.
bool stillThere(const KnownInput& k) {
  struct stat info;
  if (k.path.empty()) return true;
  return stat(k.path.c_str(), &info) == 0 && info.st_dev == k.device && info.st_ino == k.inode;
}

std::mutex knownMutex;
std::vector<KnownInput> knownInputs;

// Only regular files: a FIFO or terminal read and written at once loses
// nothing.
void rememberIdentity(const struct stat& info, const std::string& name, const std::string& path) {
  if (!S_ISREG(info.st_mode)) return;
  std::lock_guard<std::mutex> lock(knownMutex);
  KnownInput known{info.st_dev, info.st_ino, info.st_size, name, path};
  for (KnownInput& k : knownInputs) {
    if (k.device == known.device && k.inode == known.inode) {
      k = std::move(known);
      return;
    }
  }
  knownInputs.push_back(std::move(known));
}

}  // namespace

std::int64_t largestInputBytes() {
  std::lock_guard<std::mutex> lock(knownMutex);
  std::int64_t most = 0;
  for (const KnownInput& k : knownInputs) most = std::max(most, k.size);
  return most;
}

void rememberInput(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0) rememberIdentity(info, path, path);
}

std::optional<std::string> inputWithIdentity(std::uint64_t device, std::uint64_t inode) {
  std::lock_guard<std::mutex> lock(knownMutex);
  for (const KnownInput& k : knownInputs) {
    if (k.device == device && k.inode == inode && stillThere(k)) return k.name;
  }
  return std::nullopt;
}

InputFile::~InputFile() {
  if (owned_ && file_) std::fclose(file_);
}

bool InputFile::open(const std::string& path, std::string* error) {
  struct stat info;
  if (path == "-") {
    file_ = stdin;
    name_ = "standard input";
    if (fstat(fileno(stdin), &info) == 0) rememberIdentity(info, name_, "");
    return true;
  }
  name_ = path;
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) {
    *error = systemError(errno);
    return false;
  }
  owned_ = true;
  if (fstat(fileno(file_), &info) == 0) {
    rememberIdentity(info, name_, path);
    if (S_ISDIR(info.st_mode)) {
      *error = "is a directory";
      return false;
    }
    if (S_ISREG(info.st_mode)) {
      size_ = info.st_size;
      descriptor_ = fileno(file_);
    }
  }
  return true;
}

std::size_t InputFile::read(void* data, std::size_t n) {
  std::size_t got = 0;
  auto* bytes = static_cast<unsigned char*>(data);
  while (got < n && !error_) {
    std::size_t r = std::fread(bytes + got, 1, n - got, file_);
    got += r;
    if (r == 0) {
      if (std::ferror(file_)) error_ = errno ? errno : EIO;
      break;
    }
  }
  return got;
}

std::int64_t InputFile::position() {
  if (size_ < 0) return -1;
  const off_t at = ftello(file_);
  return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

bool InputFile::skip(std::int64_t n) {
  return size_ >= 0 && fseeko(file_, static_cast<off_t>(n), SEEK_CUR) == 0;
}

std::size_t InputFile::readAt(std::int64_t offset, void* data, std::size_t n, int* error) const {
  std::size_t got = 0;
  if (descriptor_ < 0) return 0;
  auto* bytes = static_cast<unsigned char*>(data);
  while (got < n) {
    const ssize_t r = pread(descriptor_, bytes + got, n - got, static_cast<off_t>(offset) + got);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r == 0) {
      break;
    } else if (errno != EINTR) {
      *error = errno;
      break;
    }
  }
  return got;
}

}  // namespace kelodv::tool
