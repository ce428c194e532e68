// One writer per decode output format, behind a small interface. The decode
// command asks the writer what picture the engine should produce, lets it
// convert each decoded picture on the worker threads, and hands it the
// converted frames in recording order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dv_format.h"
#include "kelodv/engine_options.h"

namespace kelodv::tool {

struct OutputOptions {
  std::string path;         // "-" is standard output
  int scaleShift = 0;       // 0 full size, 1 half, 2 quarter
  bool expandRange = true;  // RGB outputs: video levels to full range
};

// The format of one frame as the writer sees it; the first frame's is the
// stream's.
struct OutputFormat {
  std::int32_t system = 0;
  std::int32_t chroma = 0;
  DisplayAspect aspect = DisplayAspect::k4x3;
  int scaleShift = 0;
  int width = 0;  // of the (reduced) picture
  int height = 0;
};

// The engine picture a writer converts from: interleaved 2-byte Y0,Cb,Y1,Cr
// or 4-byte pixels, with the engine's byte-order flag and, for 4-byte
// pixels, the levels and alpha the engine writes. Direct pictures are the
// output bytes themselves: the engine decodes into the buffer write() takes,
// and convert() is not called.
struct EnginePicture {
  bool fourByte = false;
  bool byteOrder = false;
  RgbOutput rgb = RgbOutput::kComponent;
  bool direct = false;
};

class PictureWriter {
 public:
  virtual ~PictureWriter() = default;

  virtual EnginePicture enginePicture() const = 0;
  // Decoded engine pixels to the bytes write() takes. Runs on the worker
  // threads at once, so it must not touch the writer's state.
  virtual void convert(const OutputFormat& frame, const std::uint8_t* decoded,
                       std::vector<std::uint8_t>& out) const = 0;
  // Before decoding starts, so that an output that cannot be created is
  // reported before any work is done.
  virtual bool open(std::string* error) = 0;
  // format: the frame's own (the first frame's is the stream's); index:
  // the frame's position in the recording. The bytes may still be read
  // after the call returns: they stay as they are until the next write()
  // or close().
  virtual bool write(const OutputFormat& format, long index, const std::vector<std::uint8_t>& bytes,
                     std::string* error) = 0;
  // Completes the output; false with *error set when it could not be.
  virtual bool close(std::string* error) = 0;
  // What problems name: the output file, or the picture being written.
  virtual std::string name() const = 0;

  // Whether a frame of this format can follow the stream's first frame
  // (streams of fixed picture size and chroma cannot change).
  virtual bool accepts(const OutputFormat& stream, const OutputFormat& frame) const {
    return frame.system == stream.system;
  }
  // Most frames the output holds; -1 for no limit.
  virtual long frameLimit() const { return -1; }
  // Whether the stream's first frame sets the display aspect of every frame
  // (one header for the stream).
  virtual bool oneAspect() const { return false; }
};

struct OutputKind {
  const char* name;
  bool rgb;  // takes --range
  // nullptr with *error set for a usage error (such as a PNG to "-").
  std::unique_ptr<PictureWriter> (*make)(const OutputOptions& options, std::string* error);
};

// The kind for a --to name or file extension, or nullptr.
const OutputKind* findOutputKind(const std::string& name);
// "y4m, png, ... or null", for messages.
std::string outputKindList();

std::unique_ptr<PictureWriter> makeY4mWriter(const OutputOptions& options, std::string* error);
std::unique_ptr<PictureWriter> makePngWriter(const OutputOptions& options, std::string* error);
std::unique_ptr<PictureWriter> makeArgbWriter(const OutputOptions& options, std::string* error);
std::unique_ptr<PictureWriter> makeBgraWriter(const OutputOptions& options, std::string* error);
std::unique_ptr<PictureWriter> makeUyvyWriter(const OutputOptions& options, std::string* error);
std::unique_ptr<PictureWriter> makeYuy2Writer(const OutputOptions& options, std::string* error);
std::unique_ptr<PictureWriter> makeNullWriter(const OutputOptions& options, std::string* error);

}  // namespace kelodv::tool
