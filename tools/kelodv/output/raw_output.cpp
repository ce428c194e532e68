// Raw pixels without any header, all straight from the engine: 2-byte UYVY
// and YUY2, 4-byte ARGB and BGRA with an opaque alpha.
#include "output/stream_writer.h"

namespace kelodv::tool {
namespace {

class RawWriter : public StreamWriter {
 public:
  RawWriter(const OutputOptions& options, bool fourByte, bool byteOrder)
      : StreamWriter(options.path),
        picture_{fourByte, byteOrder,
                 options.expandRange ? RgbOutput::kFullRange : RgbOutput::kVideoRange, true} {}

  EnginePicture enginePicture() const override { return picture_; }

  void convert(const OutputFormat&, const std::uint8_t*,
               std::vector<std::uint8_t>&) const override {}

  bool write(const OutputFormat&, long, const std::vector<std::uint8_t>& bytes,
             std::string* error) override {
    return putBehind(bytes.data(), bytes.size(), error);
  }

 private:
  EnginePicture picture_;
};

}  // namespace

std::unique_ptr<PictureWriter> makeArgbWriter(const OutputOptions& options, std::string*) {
  return std::make_unique<RawWriter>(options, true, true);
}
std::unique_ptr<PictureWriter> makeBgraWriter(const OutputOptions& options, std::string*) {
  return std::make_unique<RawWriter>(options, true, false);
}
std::unique_ptr<PictureWriter> makeUyvyWriter(const OutputOptions& options, std::string*) {
  return std::make_unique<RawWriter>(options, false, true);
}
std::unique_ptr<PictureWriter> makeYuy2Writer(const OutputOptions& options, std::string*) {
  return std::make_unique<RawWriter>(options, false, false);
}

}  // namespace kelodv::tool
