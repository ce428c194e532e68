// Decodes and discards: for timing and for checking a recording.
#include "output/output.h"

namespace kelodv::tool {
namespace {

class NullWriter : public PictureWriter {
 public:
  EnginePicture enginePicture() const override { return {false, false}; }
  void convert(const OutputFormat&, const std::uint8_t*,
               std::vector<std::uint8_t>&) const override {}
  bool open(std::string*) override { return true; }
  bool write(const OutputFormat&, long, const std::vector<std::uint8_t>&, std::string*) override {
    return true;
  }
  bool close(std::string*) override { return true; }
  std::string name() const override { return "null output"; }
};

}  // namespace

std::unique_ptr<PictureWriter> makeNullWriter(const OutputOptions&, std::string*) {
  return std::make_unique<NullWriter>();
}

}  // namespace kelodv::tool
