// An input named on the command line: a file, or standard input for "-".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace kelodv::tool {

// Every regular file opened or named as an input is remembered (device and
// inode), so that an output naming the same file can be refused.
void rememberInput(const std::string& path);
// The name of the remembered input that is the same file as (device,
// inode), if any; an input whose path no longer leads to that file (deleted,
// its inode reused) does not count.
std::optional<std::string> inputWithIdentity(std::uint64_t device, std::uint64_t inode);
// Size of the largest remembered input (0 when there is none).
std::int64_t largestInputBytes();

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // False with *error set when the file cannot be opened or is a directory.
  bool open(const std::string& path, std::string* error);
  // Reads up to n bytes, fewer only at the end of the input or on an error.
  std::size_t read(void* data, std::size_t n);
  // Where the next read() starts in a regular file, or -1 (pipes, terminals).
  std::int64_t position();
  // Moves a regular file's next read() n bytes on; false when it cannot.
  bool skip(std::int64_t n);
  // Up to n bytes of a regular file from `offset`, fewer at its end or on an
  // error (then *error is set). Leaves read()'s place alone, so any thread
  // may call it while another reads on.
  std::size_t readAt(std::int64_t offset, void* data, std::size_t n, int* error) const;
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

  // The name used in messages: the path, or "standard input".
  const std::string& name() const { return name_; }
  // Size of a regular file, or -1 (pipes, terminals).
  std::int64_t size() const { return size_; }

 private:
  std::FILE* file_ = nullptr;
  bool owned_ = false;
  std::string name_;
  std::int64_t size_ = -1;
  int descriptor_ = -1;  // of a regular file, for readAt()
  int error_ = 0;
};

}  // namespace kelodv::tool
