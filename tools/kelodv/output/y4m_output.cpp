// YUV4MPEG2: planes in the stream's own chroma format at full size, 4:2:2
// for reduced pictures.
#include "kelodv/codec.h"
#include "output/stream_writer.h"
#include "picture.h"
#include "y4m.h"

namespace kelodv::tool {
namespace {

// Pixel aspect ratios of ITU-R BT.601 sampling (704 active pixels span the
// display width).
void pixelAspect(std::int32_t system, DisplayAspect aspect, int* num, int* den) {
  bool wide = aspect == DisplayAspect::k16x9;
  if (system == kSystem625) {
    *num = wide ? 118 : 59;
    *den = wide ? 81 : 54;
  } else {
    *num = wide ? 40 : 10;
    *den = wide ? 33 : 11;
  }
}

ChromaLayout layoutOf(const OutputFormat& f) {
  return f.scaleShift == 0 ? streamLayout(f.chroma) : ChromaLayout::k422;
}

class Y4mWriter : public StreamWriter {
 public:
  using StreamWriter::StreamWriter;

  EnginePicture enginePicture() const override { return {false, false}; }

  void convert(const OutputFormat& frame, const std::uint8_t* decoded,
               std::vector<std::uint8_t>& out) const override {
    PlanarPicture p;
    p.width = frame.width;
    p.height = frame.height;
    p.layout = layoutOf(frame);
    p.data.swap(out);
    p.allocate();
    if (frame.scaleShift == 0) {
      extractStreamPlanes(decoded, p);
    } else {
      extractPlanes422(decoded, p);
    }
    out.swap(p.data);
  }

  bool accepts(const OutputFormat& stream, const OutputFormat& frame) const override {
    return frame.system == stream.system && frame.chroma == stream.chroma;
  }
  bool oneAspect() const override { return true; }

  bool write(const OutputFormat& stream, long, const std::vector<std::uint8_t>& bytes,
             std::string* error) override {
    if (!headerWritten_) {
      Y4mStreamInfo info;
      info.width = stream.width;
      info.height = stream.height;
      info.rateNumerator = stream.system == kSystem625 ? 25 : 30000;
      info.rateDenominator = stream.system == kSystem625 ? 1 : 1001;
      info.interlace = stream.scaleShift == 0 ? 'b' : 'p';
      pixelAspect(stream.system, stream.aspect, &info.aspectNumerator, &info.aspectDenominator);
      info.layout = layoutOf(stream);
      std::string header = formatY4mHeader(info);
      if (!put(header.data(), header.size(), error)) return false;
      headerWritten_ = true;
    }
    return put("FRAME\n", 6, error) && putBehind(bytes.data(), bytes.size(), error);
  }

 private:
  bool headerWritten_ = false;
};

}  // namespace

std::unique_ptr<PictureWriter> makeY4mWriter(const OutputOptions& options, std::string*) {
  return std::make_unique<Y4mWriter>(options.path);
}

}  // namespace kelodv::tool
