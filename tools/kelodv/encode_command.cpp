// kelodv encode: Y4M, PNG or raw RGB pictures to raw DV.
#include <chrono>
#include <memory>
#include <optional>

#include "codecs.h"
#include "commands.h"
#include "dv_format.h"
#include "frame_stamp.h"
#include "input_file.h"
#include "kelodv/codec.h"
#include "options.h"
#include "output_file.h"
#include "picture.h"
#include "pipeline.h"
#include "png_io.h"
#include "progress.h"
#include "report.h"
#include "writer_buffers.h"
#include "y4m.h"

namespace kelodv::tool {
namespace {

namespace pf = pixel_format;

enum class InputKind { kY4m, kPng, kArgb, kBgra };

std::optional<InputKind> parseInputKind(const std::string& s) {
  if (s == "y4m") return InputKind::kY4m;
  if (s == "png") return InputKind::kPng;
  if (s == "argb") return InputKind::kArgb;
  if (s == "bgra") return InputKind::kBgra;
  return std::nullopt;
}

struct EncodeJob {
  long index = 0;
  std::string source;  // the input it came from, for messages
  std::string problem;
  PlanarPicture planes;                   // Y4M input
  std::int64_t payloadAt = -1;            // where planes' bytes wait in the file, or -1
  std::vector<std::uint8_t> pixels;       // RGB input: 3 bytes (PNG) or 4 bytes (raw) per pixel
  EncodePlanes encodePlanes;              // Y4M input the engine cannot read as it is
  std::vector<std::uint8_t> engineInput;  // RGB input as the engine's 4-byte pixels
  std::vector<std::uint8_t> frame;
  std::vector<std::int16_t> audio;  // this frame's samples, interleaved
  int status = 0;
};

struct EncodeSettings {
  InputKind kind = InputKind::kY4m;
  std::int32_t system = kSystem625;
  std::int32_t chroma = kChroma420;
  bool fullRange = false;
  bool widescreen = false;
  EncodeQuality quality = kDefaultEncodeQuality;
};

// Where pictures come from; each next() fills one job or ends the input.
class PictureSource {
 public:
  virtual ~PictureSource() = default;
  // False at the end; *error set when the input is malformed there.
  virtual bool next(EncodeJob& job, std::string* error) = 0;
  // Name of the file the last picture came from, for messages.
  virtual std::string currentName() const = 0;
  // On the worker, before the encode: what next() left to read. Reading the
  // picture there puts it in the caches of the core that encodes it, and
  // takes the copy out of the one reading thread.
  virtual bool load(EncodeJob& /*job*/, std::string* /*error*/) const { return true; }
  int width = 0, height = 0;
};

class Y4mSource final : public PictureSource {
 public:
  explicit Y4mSource(InputFile& in) : in_(in), reader_(in) {}
  bool start(std::string* error) {
    if (!reader_.readHeader(error)) return false;
    width = reader_.info().width;
    height = reader_.info().height;
    return true;
  }
  bool fullRange() const { return reader_.info().fullRange; }
  const Y4mStreamInfo& info() const { return reader_.info(); }
  bool next(EncodeJob& job, std::string* error) override {
    return reader_.readFrame(job.planes, error, &job.payloadAt);
  }
  bool load(EncodeJob& job, std::string* error) const override {
    return job.payloadAt < 0 || reader_.readPayload(job.payloadAt, job.planes, error);
  }
  std::string currentName() const override { return in_.name(); }

 private:
  InputFile& in_;
  Y4mReader reader_;
};

class RawSource final : public PictureSource {
 public:
  RawSource(InputFile& in, int w, int h) : in_(in) {
    width = w;
    height = h;
  }
  bool next(EncodeJob& job, std::string* error) override {
    job.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    std::size_t got = in_.read(job.pixels.data(), job.pixels.size());
    if (got == job.pixels.size()) return true;
    if (got != 0) {
      *error = "truncated picture (" + std::to_string(got) + " of " +
               std::to_string(job.pixels.size()) + " bytes)";
    } else if (in_.failed()) {
      *error = "read error: " + systemError(in_.error());
    }
    return false;
  }
  std::string currentName() const override { return in_.name(); }

 private:
  InputFile& in_;
};

class PngSource final : public PictureSource {
 public:
  PngSource(std::string path, std::optional<FramePattern> pattern)
      : path_(std::move(path)), pattern_(std::move(pattern)) {}
  // Reads the first picture to learn the size.
  bool start(std::string* error) {
    if (pattern_) {
      number_ = fileExists(pattern_->format(0)) ? 0 : 1;
      if (!fileExists(pattern_->format(number_))) {
        name_ = pattern_->format(0);
        *error = "no picture numbered 0 or 1 matches the pattern";
        return false;
      }
      // All of them are inputs before the output is opened.
      for (long n = number_; fileExists(pattern_->format(n)); ++n)
        rememberInput(pattern_->format(n));
    }
    if (!load(error)) return false;
    width = first_.width;
    height = first_.height;
    return true;
  }
  bool next(EncodeJob& job, std::string* error) override {
    if (haveFirst_) {
      haveFirst_ = false;
      job.pixels.swap(first_.pixels);
      return true;
    }
    if (!pattern_ || !fileExists(pattern_->format(number_))) return false;
    if (!load(error)) return false;
    if (first_.width != width || first_.height != height) {
      *error = "picture size " + std::to_string(first_.width) + "x" +
               std::to_string(first_.height) + " differs from the first picture's";
      return false;
    }
    haveFirst_ = false;
    job.pixels.swap(first_.pixels);
    return true;
  }
  std::string currentName() const override { return name_; }

 private:
  static bool fileExists(const std::string& name) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
  }
  bool load(std::string* error) {
    name_ = pattern_ ? pattern_->format(number_++) : path_;
    InputFile in;
    if (!in.open(name_, error)) return false;
    if (!readPng(in, first_, error)) return false;
    haveFirst_ = true;
    return true;
  }

  std::string path_;
  std::optional<FramePattern> pattern_;
  long number_ = 0;
  std::string name_;
  RgbImage first_;
  bool haveFirst_ = false;
};

class FrameEncoder {
 public:
  FrameEncoder(const EncodeSettings& s, const FrameStamper& stamper, int workers)
      : settings_(s),
        stamper_(stamper),
        codecs_(workers),
        frames_(workers, static_cast<std::size_t>(pipelineWindow(workers))) {}

  void encode(int worker, EncodeJob& job) {
    DVCodecInterface* codec = codecs_.get(worker, settings_.system);
    if (!codec) {
      job.status = kStatusNoMemory;
      return;
    }
    if (const int status = setEncodeQuality(codec, settings_.quality); status != kStatusOk) {
      job.status = status;
      return;
    }
    const int height = pictureHeight(settings_.system);
    const std::size_t pixels = static_cast<std::size_t>(kPictureWidth) * height;
    frames_.take(worker, frameBytesFor(settings_.system, false), job.frame);
    const std::optional<PlanarInput> planes =
        settings_.kind == InputKind::kY4m
            ? planarEncodeInput(job.planes, settings_.chroma, settings_.fullRange)
            : std::nullopt;
    if (planes) {
      job.status = encodePlanarFrame(codec, job.frame.data(), *planes, kRate25, settings_.chroma);
    } else if (settings_.kind == InputKind::kY4m) {
      // Resampled or level-mapped: 4:2:2 planes kept in the job.
      buildEncodePlanes(job.planes, settings_.chroma, settings_.fullRange, job.encodePlanes);
      job.status = encodePlanarFrame(codec, job.frame.data(), job.encodePlanes.input, kRate25,
                                     settings_.chroma);
    } else {
      job.engineInput.resize(pixels * 4);
      const bool png = settings_.kind == InputKind::kPng;
      const int in = png ? 3 : 4;
      // PNG pixels become A,R,G,B; raw pixels keep their order, whose alpha
      // byte the encoder ignores.
      const int alpha = settings_.kind == InputKind::kBgra ? 3 : 0;
      for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* s = job.pixels.data() + i * in;
        std::uint8_t* d = job.engineInput.data() + i * 4;
        for (int c = 0; c < 4; ++c) {
          if (png) {
            d[c] = c == 0 ? 0 : s[c - 1];
          } else {
            d[c] = s[c];
          }
          if (c != alpha && settings_.fullRange) d[c] = fullToVideoLevel(d[c]);
        }
      }
      const std::uint32_t flags = settings_.kind == InputKind::kBgra ? 0 : pf::kByteOrder;
      job.status = codec->encodeFrame(job.frame.data(), job.engineInput.data(), kRate25,
                                      settings_.chroma, pf::kComponentEncode, flags);
    }
    if (job.status == kStatusOk && settings_.widescreen) {
      markWidescreen(job.frame.data(), job.frame.size());
    }
    if (job.status == kStatusOk &&
        !stamper_.stamp(job.index, job.audio, job.frame.data(), job.frame.size())) {
      job.problem = "audio or timecode could not be written into the frame";
    }
  }

  // In frame order, once the job's frame is written: its buffer goes back
  // to the worker that encoded it.
  void recycle(EncodeJob& job) { frames_.release(job.frame); }

 private:
  EncodeSettings settings_;
  const FrameStamper& stamper_;
  WorkerCodecs codecs_;
  WriterBuffers frames_;  // one a job in the pipeline's window
};

}  // namespace

int runEncode(const std::vector<std::string>& args) {
  static const std::vector<OptionSpec> kSpec = {{"--output", "-o", true},
                                                {"--from", nullptr, true},
                                                {"--size", nullptr, true},
                                                {"--format", nullptr, true},
                                                {"--range", nullptr, true},
                                                {"--aspect", nullptr, true},
                                                {"--threads", nullptr, true},
                                                {"--quiet", "-q", false},
                                                {"--audio", nullptr, true},
                                                {"--timecode", nullptr, true},
                                                {"--date", nullptr, true},
                                                kCpuOption,
                                                kQualityOption};
  ParsedArguments parsed;
  std::string error;
  if (!parseArguments(args, kSpec, parsed, &error)) return usageError("encode", error);
  if (parsed.positional.size() != 1) return usageError("encode", "give one input");
  const std::string inPath = parsed.positional[0];
  auto outPath = parsed.value("--output");
  if (!outPath || outPath->empty()) return usageError("encode", "give the output with -o");

  EncodeSettings settings;
  std::string kindName =
      parsed.value("--from").value_or(inPath == "-" ? "y4m" : extensionOf(inPath));
  auto kind = parseInputKind(kindName);
  if (!kind) {
    return usageError("encode", parsed.has("--from") ? "unknown input kind " + kindName
                                                     : "cannot tell the input kind from " + inPath +
                                                           "; give --from");
  }
  settings.kind = *kind;
  int rawWidth = 0, rawHeight = 0;
  if (settings.kind == InputKind::kArgb || settings.kind == InputKind::kBgra) {
    auto size = parsed.value("--size");
    if (!size || !parseSize(*size, &rawWidth, &rawHeight)) {
      return usageError("encode", "raw RGB input needs --size WxH");
    }
  }
  std::optional<DvFormat> format;
  if (auto f = parsed.value("--format")) {
    format = parseFormatName(*f);
    if (!format) {
      return usageError("encode", "unknown format " + *f +
                                      " (DV25 NTSC 411, DV25 PAL 411, DV25 PAL 420, or ntsc411, "
                                      "pal411, pal420)");
    }
  }
  std::optional<bool> fullRange;
  if (auto r = parsed.value("--range")) {
    if (*r != "full" && *r != "video") return usageError("encode", "--range takes full or video");
    fullRange = *r == "full";
  }
  if (auto a = parsed.value("--aspect")) {
    if (*a != "4:3" && *a != "16:9") return usageError("encode", "--aspect takes 4:3 or 16:9");
    settings.widescreen = *a == "16:9";
  }
  int threads = defaultThreadCount();
  if (!parseThreads(parsed, &threads, &error)) return usageError("encode", error);
  CpuLevel level;
  if (!parseCpuLevel(parsed, &level, &error)) return usageError("encode", error);
  if (!parseEncodeQuality(parsed, &settings.quality, &error)) return usageError("encode", error);
  StampSettings stamp;
  if (auto d = parsed.value("--date")) {
    stamp.haveDate = true;
    if (parseRecordingDateTime(d->c_str(), &stamp.date) != AuxStatus::kOk)
      return usageError("encode", "--date takes \"YYYY-MM-DD HH:MM:SS\" or YYYY-MM-DD, not " + *d);
  }
  std::optional<FramePattern> pattern;
  if (settings.kind == InputKind::kPng) {
    if (inPath == "-") return usageError("encode", "PNG input needs a file name");
    pattern = parseFramePattern(inPath, &error);
    if (!error.empty()) return usageError("encode", error);
  }

  if (!initialiseEngine(level, &error)) {
    reportMessage(error);
    return kExitFailure;
  }

  InputFile input;
  std::unique_ptr<PictureSource> source;
  std::optional<Y4mStreamInfo> y4mInfo;
  if (settings.kind == InputKind::kPng) {
    auto png = std::make_unique<PngSource>(inPath, pattern);
    if (!png->start(&error)) {
      reportProblem(png->currentName().empty() ? inPath : png->currentName(), kNoFrame, error);
      return kExitFailure;
    }
    source = std::move(png);
    settings.fullRange = fullRange.value_or(true);
  } else {
    if (!input.open(inPath, &error)) {
      reportProblem(inPath, kNoFrame, error);
      return kExitFailure;
    }
    if (settings.kind == InputKind::kY4m) {
      auto y4m = std::make_unique<Y4mSource>(input);
      if (!y4m->start(&error)) {
        reportProblem(input.name(), kNoFrame, error);
        return kExitFailure;
      }
      settings.fullRange = fullRange.value_or(y4m->fullRange());
      y4mInfo = y4m->info();
      source = std::move(y4m);
    } else {
      source = std::make_unique<RawSource>(input, rawWidth, rawHeight);
      settings.fullRange = fullRange.value_or(true);
    }
  }
  const std::string sizeText = std::to_string(source->width) + "x" + std::to_string(source->height);
  if (source->width != kPictureWidth || (source->height != 480 && source->height != 576)) {
    reportProblem(
        source->currentName(), kNoFrame,
        "picture size " + sizeText + ": the encoder takes 720x480 (525/60) or 720x576 (625/50)");
    return kExitFailure;
  }
  if (!format) {
    // A 576-line 4:1:1 picture comes from a 4:1:1 tape: kept as it is, not
    // resampled to 4:2:0.
    const bool pal411 = y4mInfo && y4mInfo->layout == ChromaLayout::k411;
    format = source->height == 480 ? DvFormat{kSystem525, kChroma411}
                                   : DvFormat{kSystem625, pal411 ? kChroma411 : kChroma420};
  }
  if (pictureHeight(format->system) != source->height) {
    reportProblem(source->currentName(), kNoFrame,
                  "picture size " + sizeText + " does not fit " +
                      formatName(format->system, format->chroma) + " (720x" +
                      std::to_string(pictureHeight(format->system)) + ")");
    return kExitFailure;
  }
  settings.system = format->system;
  settings.chroma = format->chroma;
  if (y4mInfo) {
    for (const std::string& w : checkY4mAgainstSystem(*y4mInfo, settings.system))
      reportProblem(source->currentName(), kNoFrame, "warning: " + w);
    if (!parsed.has("--aspect")) settings.widescreen = y4mIsWidescreen(*y4mInfo);
  }
  stamp.system = settings.system;
  if (auto t = parsed.value("--timecode")) {
    if (!parseTimecodeOption(*t, settings.system, &stamp.start, &error))
      return usageError("encode", error);
  }
  InputFile audioInput;
  std::optional<WavReader> wav;
  if (auto a = parsed.value("--audio")) {
    if (*a == "-" && inPath == "-") {
      return usageError("encode",
                        "the pictures and the audio cannot both come from standard input");
    }
    if (!audioInput.open(*a, &error)) {
      reportProblem(*a, kNoFrame, error);
      return kExitFailure;
    }
    wav.emplace(audioInput);
    if (!wav->readHeader(&error)) {
      reportProblem(audioInput.name(), kNoFrame, error);
      return kExitFailure;
    }
  }
  FrameStamper stamper;
  if (!stamper.start(stamp, wav ? &*wav : nullptr, &error)) {
    reportProblem(audioInput.name(), kNoFrame, error);
    return kExitFailure;
  }

  OutputFile output;
  if (!output.open(*outPath, &error)) {
    reportProblem(*outPath, kNoFrame, error);
    return kExitFailure;
  }

  FrameEncoder encoder(settings, stamper, threads);
  long produced = 0, written = 0, problems = 0;
  bool fatal = false;
  long total = -1;
  if (input.size() > 0 && settings.kind != InputKind::kPng) {
    std::size_t perFrame = static_cast<std::size_t>(source->width) * source->height *
                           (settings.kind == InputKind::kY4m ? 2 : 4);
    total = static_cast<long>(input.size() / static_cast<std::int64_t>(perFrame));
  }
  ProgressLine progress(parsed.has("--quiet"), total);
  const auto started = std::chrono::steady_clock::now();

  PipelineStages<EncodeJob> stages;
  stages.produce = [&](EncodeJob& job) {
    std::string readError;
    if (!source->next(job, &readError)) {
      if (!readError.empty()) {
        reportProblem(source->currentName(), produced, readError);
        ++problems;
      }
      return false;
    }
    job.index = produced++;
    job.source = source->currentName();
    job.problem.clear();
    stamper.takeAudio(job.index, job.audio);
    return true;
  };
  // Planes the workers read themselves go into a buffer of the worker's own:
  // the job's would be the one another core read into last, whose lines
  // would all move between the two cores' caches.
  std::vector<std::vector<std::uint8_t>> ownPlanes(static_cast<std::size_t>(std::max(threads, 1)));
  stages.work = [&](int worker, EncodeJob& job) {
    const bool own = job.payloadAt >= 0;
    if (own) job.planes.data.swap(ownPlanes[static_cast<std::size_t>(worker)]);
    if (source->load(job, &job.problem)) encoder.encode(worker, job);
    if (own) job.planes.data.swap(ownPlanes[static_cast<std::size_t>(worker)]);
  };
  stages.consume = [&](EncodeJob& job) {
    if (job.status != kStatusOk || !job.problem.empty()) {
      reportProblem(job.source, job.index,
                    job.problem.empty() ? engineStatusMessage(job.status, nullptr) : job.problem);
      fatal = true;
      return false;
    }
    if (!output.write(job.frame.data(), job.frame.size())) {
      output.commit(&error);
      reportProblem(output.name(), kNoFrame, "write error: " + error);
      fatal = true;
      return false;
    }
    encoder.recycle(job);
    progress.update(++written);
    return true;
  };
  runPipeline(threads, stages);
  progress.finish();
  if (fatal) return kExitFailure;
  if (stamper.audioEndedAt() >= 0) {
    reportProblem(audioInput.name(), stamper.audioEndedAt(),
                  "warning: the audio ends here; the rest is silent");
  } else if (stamper.audioLeftOver()) {
    reportProblem(audioInput.name(), kNoFrame,
                  "warning: the audio is longer than the pictures; its end is left out");
  }
  if (written == 0) {
    reportProblem(source->currentName(), kNoFrame, "no picture encoded; nothing written");
    return kExitFailure;
  }
  if (!output.commit(&error)) {
    reportProblem(output.name(), kNoFrame, "write error: " + error);
    return kExitFailure;
  }
  if (!parsed.has("--quiet")) {
    reportSummary(
        "encoded", written, "", problems,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  return problems ? kExitInputProblems : kExitOk;
}

}  // namespace kelodv::tool
