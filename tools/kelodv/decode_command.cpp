// kelodv decode: raw DV to Y4M, PNG or raw pixels.
#include <algorithm>
#include <cstring>
#include <optional>

#include "codecs.h"
#include "commands.h"
#include "dv_format.h"
#include "dv_reader.h"
#include "engine/frame_layout.h"
#include "options.h"
#include "output_file.h"
#include "picture.h"
#include "pipeline.h"
#include "png_io.h"
#include "progress.h"
#include "report.h"
#include "y4m.h"

namespace kelodv::tool {
namespace {

namespace pf = pixel_format;

enum class OutputKind { kY4m, kPng, kArgb, kBgra, kUyvy, kYuy2, kNull };

std::optional<OutputKind> parseOutputKind(const std::string& s) {
  if (s == "y4m") return OutputKind::kY4m;
  if (s == "png") return OutputKind::kPng;
  if (s == "argb") return OutputKind::kArgb;
  if (s == "bgra") return OutputKind::kBgra;
  if (s == "uyvy") return OutputKind::kUyvy;
  if (s == "yuy2") return OutputKind::kYuy2;
  if (s == "null") return OutputKind::kNull;
  return std::nullopt;
}

bool isRgb(OutputKind k) {
  return k == OutputKind::kPng || k == OutputKind::kArgb || k == OutputKind::kBgra;
}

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

struct DecodeSettings {
  OutputKind kind = OutputKind::kY4m;
  int scaleShift = 0;
  bool expandRange = true;
};

struct DecodeJob {
  DvFrame frame;
  std::string problem;  // set when the frame is not to be decoded
  int status = 0;
  std::vector<std::uint8_t> decoded;
  std::vector<std::uint8_t> output;
};

// The decoder's picture for one frame, converted to the output's bytes.
class FrameDecoder {
 public:
  FrameDecoder(const DecodeSettings& s, int workers) : settings_(s), codecs_(workers) {}

  void decode(int worker, DecodeJob& job) {
    job.status = kStatusOk;
    if (!job.problem.empty()) return;
    DVCodecInterface* codec = codecs_.get(worker, job.frame.system);
    if (!codec) {
      job.status = kStatusNoMemory;
      return;
    }
    const int height = pictureHeight(job.frame.system);
    const bool fourByte = isRgb(settings_.kind);
    const int shift = settings_.scaleShift;
    const int w = kPictureWidth >> shift, h = height >> shift;
    const int bpp = fourByte ? 4 : 2;
    job.decoded.resize(static_cast<std::size_t>(w) * h * bpp);
    PixelFormatFlags format = (fourByte ? pf::kFourBytePixels : pf::kTwoBytePixels) |
                              pf::kLayoutInterleaved | (pf::kScaleFull << shift);
    std::uint32_t flags = 0;
    if (settings_.kind == OutputKind::kUyvy || settings_.kind == OutputKind::kArgb ||
        settings_.kind == OutputKind::kPng) {
      flags = pf::kByteOrder;
    }
    job.status = codec->decodeFrame(job.frame.bytes.data(), job.decoded.data(), format, flags);
    if (job.status != kStatusOk) return;
    convert(job, w, h);
  }

 private:
  void convert(DecodeJob& job, int w, int h) {
    switch (settings_.kind) {
      case OutputKind::kY4m: {
        PlanarPicture p;
        p.width = w;
        p.height = h;
        std::int32_t rate, chroma;
        detectFrameFormat(job.frame.bytes.data(), job.frame.system, &rate, &chroma);
        p.layout = settings_.scaleShift == 0 ? streamLayout(chroma) : ChromaLayout::k422;
        p.allocate();
        if (settings_.scaleShift == 0) {
          extractStreamPlanes(job.decoded.data(), p);
        } else {
          extractPlanes422(job.decoded.data(), p);
        }
        job.output = std::move(p.data);
        break;
      }
      case OutputKind::kPng:
      case OutputKind::kArgb:
      case OutputKind::kBgra:
        convertRgb(job, w, h);
        break;
      case OutputKind::kUyvy:
      case OutputKind::kYuy2:
        job.output.swap(job.decoded);
        break;
      case OutputKind::kNull:
        break;
    }
  }

  // The engine's A,R,G,B or B,G,R,A pixels to PNG's R,G,B or raw pixels
  // with an opaque alpha, levels expanded unless the video range is kept.
  void convertRgb(DecodeJob& job, int w, int h) {
    const bool png = settings_.kind == OutputKind::kPng;
    const bool alphaFirst = settings_.kind != OutputKind::kBgra;
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    job.output.resize(pixels * (png ? 3 : 4));
    auto level = [&](std::uint8_t v) { return settings_.expandRange ? videoToFullLevel(v) : v; };
    const std::uint8_t* src = job.decoded.data();
    std::uint8_t* dst = job.output.data();
    for (std::size_t i = 0; i < pixels; ++i, src += 4) {
      if (png) {
        *dst++ = level(src[1]);
        *dst++ = level(src[2]);
        *dst++ = level(src[3]);
      } else if (alphaFirst) {
        *dst++ = 255;
        *dst++ = level(src[1]);
        *dst++ = level(src[2]);
        *dst++ = level(src[3]);
      } else {
        *dst++ = level(src[0]);
        *dst++ = level(src[1]);
        *dst++ = level(src[2]);
        *dst++ = 255;
      }
    }
  }

  DecodeSettings settings_;
  WorkerCodecs codecs_;
};

struct StreamFormat {
  bool known = false;
  std::int32_t system = 0, chroma = 0;
  DisplayAspect aspect = DisplayAspect::k4x3;
};

}  // namespace

int runDecode(const std::vector<std::string>& args) {
  static const std::vector<OptionSpec> kSpec = {
      {"--output", "-o", true},    {"--to", nullptr, true},
      {"--scale", nullptr, true},  {"--range", nullptr, true},
      {"--frames", nullptr, true}, {"--threads", nullptr, true},
      {"--quiet", "-q", false},    kCpuOption};
  ParsedArguments parsed;
  std::string error;
  if (!parseArguments(args, kSpec, parsed, &error)) return usageError("decode", error);
  if (parsed.positional.size() != 1) return usageError("decode", "give one input DV file");
  auto outPath = parsed.value("--output");
  if (!outPath || outPath->empty()) return usageError("decode", "give the output with -o");

  DecodeSettings settings;
  std::string kindName =
      parsed.value("--to").value_or(*outPath == "-" ? "y4m" : extensionOf(*outPath));
  auto kind = parseOutputKind(kindName);
  if (!kind) {
    return usageError("decode", parsed.has("--to") ? "unknown output kind " + kindName
                                                   : "cannot tell the output kind from " +
                                                         *outPath + "; give --to");
  }
  settings.kind = *kind;
  std::string scale = parsed.value("--scale").value_or("full");
  if (scale == "full") {
    settings.scaleShift = 0;
  } else if (scale == "half") {
    settings.scaleShift = 1;
  } else if (scale == "quarter") {
    settings.scaleShift = 2;
  } else {
    return usageError("decode", "--scale takes full, half or quarter");
  }
  if (auto range = parsed.value("--range")) {
    if (*range != "full" && *range != "video") {
      return usageError("decode", "--range takes full or video");
    }
    if (!isRgb(settings.kind)) {
      return usageError("decode", "--range applies to the RGB outputs (png, argb, bgra) only");
    }
    settings.expandRange = *range == "full";
  }
  FrameRange range;
  if (auto f = parsed.value("--frames"); f && !parseFrameRange(*f, &range, &error)) {
    return usageError("decode", error);
  }
  int threads = defaultThreadCount();
  if (!parseThreads(parsed, &threads, &error)) return usageError("decode", error);
  CpuLevel level;
  if (!parseCpuLevel(parsed, &level, &error)) return usageError("decode", error);
  std::optional<FramePattern> pattern;
  if (settings.kind == OutputKind::kPng) {
    if (*outPath == "-") return usageError("decode", "PNG output needs a file name");
    pattern = parseFramePattern(*outPath, &error);
    if (!error.empty()) return usageError("decode", error);
  }
  const bool singlePicture = settings.kind == OutputKind::kPng && !pattern;

  if (!initialiseEngine(level, &error)) {
    reportMessage(error);
    return kExitFailure;
  }
  InputFile input;
  if (!input.open(parsed.positional[0], &error)) {
    reportProblem(parsed.positional[0], kNoFrame, error);
    return kExitFailure;
  }
  OutputFile output;
  const bool streamOutput = settings.kind != OutputKind::kPng && settings.kind != OutputKind::kNull;
  if (streamOutput && !output.open(*outPath, &error)) {
    reportProblem(*outPath, kNoFrame, error);
    return kExitFailure;
  }

  DvReader reader(input);
  FrameDecoder decoder(settings, threads);
  StreamFormat stream;
  long problems = 0, written = 0, produced = 0;
  bool fatal = false, headerWritten = false;
  std::optional<ProgressLine> progress;

  auto flushNotes = [&] {
    for (const DvNote& n : reader.takeNotes()) {
      if (!reader.sawFrameStart()) continue;  // reported once as "not a DV file"
      reportProblem(input.name(), n.frame, n.message);
      ++problems;
    }
  };

  PipelineStages<DecodeJob> stages;
  stages.produce = [&](DecodeJob& job) {
    if (singlePicture && produced > 0) return false;
    for (;;) {
      bool got = reader.next(job.frame);
      flushNotes();
      if (!got) return false;
      if (range.pastEnd(job.frame.index)) return false;
      if (!range.contains(job.frame.index)) continue;
      break;
    }
    if (!progress) {
      auto frameBytes = static_cast<std::int64_t>(job.frame.bytes.size());
      progress.emplace(parsed.has("--quiet"),
                       input.size() > 0 ? static_cast<long>(input.size() / frameBytes) : -1);
    }
    job.problem.clear();
    std::int32_t rate = 0, chroma = 0;
    if (detectFrameFormat(job.frame.bytes.data(), job.frame.system, &rate, &chroma) == kStatusOk &&
        rate == kRate25) {
      if (!stream.known) {
        stream = {true, job.frame.system, chroma, displayAspect(job.frame.bytes.data())};
      } else if (settings.kind != OutputKind::kPng &&
                 (job.frame.system != stream.system ||
                  (settings.kind == OutputKind::kY4m && chroma != stream.chroma))) {
        job.problem = std::string("format changes from ") +
                      formatName(stream.system, stream.chroma) + " to " +
                      formatName(job.frame.system, chroma) + " within the stream; frame skipped";
      }
    }
    ++produced;
    return true;
  };
  stages.work = [&](int worker, DecodeJob& job) { decoder.decode(worker, job); };
  stages.consume = [&](DecodeJob& job) {
    if (!job.problem.empty() || job.status != kStatusOk) {
      reportProblem(input.name(), job.frame.index,
                    job.problem.empty() ? engineStatusMessage(job.status, job.frame.bytes.data()) +
                                              "; frame skipped"
                                        : job.problem);
      ++problems;
      return true;
    }
    bool ok = true;
    if (settings.kind == OutputKind::kY4m) {
      if (!headerWritten) {
        Y4mStreamInfo info;
        info.width = kPictureWidth >> settings.scaleShift;
        info.height = pictureHeight(stream.system) >> settings.scaleShift;
        info.rateNumerator = stream.system == kSystem625 ? 25 : 30000;
        info.rateDenominator = stream.system == kSystem625 ? 1 : 1001;
        info.interlace = settings.scaleShift == 0 ? 'b' : 'p';
        pixelAspect(stream.system, stream.aspect, &info.aspectNumerator, &info.aspectDenominator);
        info.layout = settings.scaleShift == 0 ? streamLayout(stream.chroma) : ChromaLayout::k422;
        std::string header = formatY4mHeader(info);
        ok = output.write(header.data(), header.size());
        headerWritten = true;
      }
      ok = ok && output.write("FRAME\n", 6) && output.write(job.output.data(), job.output.size());
    } else if (settings.kind == OutputKind::kPng) {
      const int shift = settings.scaleShift;
      RgbImage image;
      image.width = kPictureWidth >> shift;
      image.height = pictureHeight(job.frame.system) >> shift;
      image.pixels.swap(job.output);
      std::string name = pattern ? pattern->format(job.frame.index) : *outPath;
      OutputFile png;
      if (!png.open(name, &error) || !writePng(png, image, &error) || !png.commit(&error)) {
        reportProblem(name, kNoFrame, error);
        fatal = true;
        return false;
      }
      image.pixels.swap(job.output);
    } else if (settings.kind != OutputKind::kNull) {
      ok = output.write(job.output.data(), job.output.size());
    }
    if (!ok) {
      output.commit(&error);
      reportProblem(output.name(), kNoFrame, "write error: " + error);
      fatal = true;
      return false;
    }
    ++written;
    progress->update(written);
    return true;
  };
  runPipeline(threads, stages);
  if (progress) progress->finish();
  flushNotes();

  if (!reader.sawFrameStart()) {
    reportProblem(input.name(), kNoFrame,
                  input.failed() ? "read error: " + systemError(input.error())
                                 : "not a DV file (no DIF frame header found)");
    return kExitFailure;
  }
  if (fatal) return kExitFailure;
  if (written == 0) {
    reportProblem(input.name(), kNoFrame, "no frame decoded; nothing written");
    return kExitFailure;
  }
  if (streamOutput && !output.commit(&error)) {
    reportProblem(output.name(), kNoFrame, "write error: " + error);
    return kExitFailure;
  }
  return problems ? kExitInputProblems : kExitOk;
}

}  // namespace kelodv::tool
