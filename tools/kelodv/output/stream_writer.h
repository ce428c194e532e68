// The part shared by the writers of one output stream (Y4M, raw pixels):
// the file opened before decoding and completed at the end.
#pragma once

#include "output/output.h"
#include "output_file.h"

namespace kelodv::tool {

class StreamWriter : public PictureWriter {
 public:
  explicit StreamWriter(std::string path) : path_(std::move(path)) {}

  bool open(std::string* error) override { return file_.open(path_, error); }
  bool close(std::string* error) override { return file_.commit(error); }
  std::string name() const override { return file_.name().empty() ? path_ : file_.name(); }

 protected:
  bool put(const void* data, std::size_t n, std::string* error) {
    return file_.write(data, n) || failed(error);
  }
  // For bytes that stay as they are until the next put or close (a
  // picture, see PictureWriter::write): written while the next frame
  // decodes.
  bool putBehind(const void* data, std::size_t n, std::string* error) {
    return file_.writeBehind(data, n) || failed(error);
  }

 private:
  bool failed(std::string* error) {
    file_.commit(error);
    *error = "write error: " + *error;
    return false;
  }

  std::string path_;
  OutputFile file_;
};

}  // namespace kelodv::tool
