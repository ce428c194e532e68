// Raw pixels without any header: 2-byte UYVY and YUY2 straight from the
// engine, 4-byte ARGB and BGRA with an opaque alpha.
#include "output/rgb_pixels.h"
#include "output/stream_writer.h"

namespace kelodv::tool {
namespace {

class RawWriter : public StreamWriter {
 public:
  RawWriter(const OutputOptions& options, bool fourByte, bool byteOrder, RgbOrder order)
      : StreamWriter(options.path),
        picture_{fourByte, byteOrder},
        order_(order),
        expandRange_(options.expandRange) {}

  EnginePicture enginePicture() const override { return picture_; }

  void convert(const OutputFormat& frame, const std::uint8_t* decoded,
               std::vector<std::uint8_t>& out) const override {
    const std::size_t pixels = static_cast<std::size_t>(frame.width) * frame.height;
    if (picture_.fourByte) {
      convertRgbPixels(decoded, pixels, order_, expandRange_, out);
    } else {
      out.assign(decoded, decoded + pixels * 2);
    }
  }

  bool write(const OutputFormat&, long, const std::vector<std::uint8_t>& bytes,
             std::string* error) override {
    return put(bytes.data(), bytes.size(), error);
  }

 private:
  EnginePicture picture_;
  RgbOrder order_;
  bool expandRange_;
};

}  // namespace

std::unique_ptr<PictureWriter> makeArgbWriter(const OutputOptions& options, std::string*) {
  return std::make_unique<RawWriter>(options, true, true, RgbOrder::kArgb);
}
std::unique_ptr<PictureWriter> makeBgraWriter(const OutputOptions& options, std::string*) {
  return std::make_unique<RawWriter>(options, true, false, RgbOrder::kBgra);
}
std::unique_ptr<PictureWriter> makeUyvyWriter(const OutputOptions& options, std::string*) {
  return std::make_unique<RawWriter>(options, false, true, RgbOrder::kRgb);
}
std::unique_ptr<PictureWriter> makeYuy2Writer(const OutputOptions& options, std::string*) {
  return std::make_unique<RawWriter>(options, false, false, RgbOrder::kRgb);
}

}  // namespace kelodv::tool
