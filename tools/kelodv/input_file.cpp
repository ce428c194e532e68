#include "input_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "report.h"

namespace kelodv::tool {

InputFile::~InputFile() {
  if (owned_ && file_) std::fclose(file_);
}

bool InputFile::open(const std::string& path, std::string* error) {
  if (path == "-") {
    file_ = stdin;
    name_ = "standard input";
    return true;
  }
  name_ = path;
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) {
    *error = systemError(errno);
    return false;
  }
  owned_ = true;
  struct stat info;
  if (fstat(fileno(file_), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      *error = "is a directory";
      return false;
    }
    if (S_ISREG(info.st_mode)) size_ = info.st_size;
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

}  // namespace kelodv::tool
