// PNG pictures: one file, or one per frame through a %d pattern numbered by
// the frame's position in the recording.
#include <optional>

#include "input_file.h"
#include "kelodv/codec.h"
#include "output/output.h"
#include "output/rgb_pixels.h"
#include "png_io.h"

namespace kelodv::tool {
namespace {

class PngWriter : public PictureWriter {
 public:
  PngWriter(const OutputOptions& options, std::optional<FramePattern> pattern)
      : path_(options.path), pattern_(std::move(pattern)), expandRange_(options.expandRange) {}

  EnginePicture enginePicture() const override {
    return {true, true, expandRange_ ? RgbOutput::kFullRange : RgbOutput::kVideoRange, false};
  }

  void convert(const OutputFormat& frame, const std::uint8_t* decoded,
               std::vector<std::uint8_t>& out) const override {
    argbToRgb(decoded, static_cast<std::size_t>(frame.width) * frame.height, out);
  }

  // Each picture stands alone, so the format may change.
  bool accepts(const OutputFormat&, const OutputFormat&) const override { return true; }
  long frameLimit() const override { return pattern_ ? -1 : 1; }

  // Every name the pattern can give for as many frames as the inputs can
  // hold, so that a name clashing with an input stops the run before the
  // first picture is written.
  bool open(std::string* error) override {
    const long most = pattern_ ? static_cast<long>(largestInputBytes() / kFrameBytes525) + 1 : 0;
    for (long i = 0; i <= most; ++i) {
      current_ = pattern_ ? pattern_->format(i) : path_;
      *error = outputRefusal(current_);
      if (!error->empty()) return false;
    }
    current_.clear();
    return true;
  }

  bool write(const OutputFormat& format, long index, const std::vector<std::uint8_t>& bytes,
             std::string* error) override {
    current_ = pattern_ ? pattern_->format(index) : path_;
    image_.width = format.width;
    image_.height = format.height;
    image_.pixels = bytes;
    OutputFile png;
    return png.open(current_, error) && writePng(png, image_, error) && png.commit(error);
  }

  bool close(std::string*) override { return true; }
  std::string name() const override { return current_.empty() ? path_ : current_; }

 private:
  std::string path_;
  std::optional<FramePattern> pattern_;
  bool expandRange_;
  std::string current_;
  RgbImage image_;
};

}  // namespace

std::unique_ptr<PictureWriter> makePngWriter(const OutputOptions& options, std::string* error) {
  if (options.path == "-") {
    *error = "PNG output needs a file name";
    return nullptr;
  }
  auto pattern = parseFramePattern(options.path, error);
  if (!error->empty()) return nullptr;
  return std::make_unique<PngWriter>(options, std::move(pattern));
}

}  // namespace kelodv::tool
