// kelodv decode: raw DV to Y4M, PNG or raw pixels.
#include <atomic>
#include <chrono>
#include <optional>

#include "codecs.h"
#include "commands.h"
#include "dv_format.h"
#include "dv_reader.h"
#include "kelodv/codec.h"
#include "kelodv/concealment.h"
#include "options.h"
#include "output/audio_output.h"
#include "output/frame_slots.h"
#include "output/output.h"
#include "pipeline.h"
#include "progress.h"
#include "report.h"
#include "writer_buffers.h"

namespace kelodv::tool {
namespace {

namespace pf = pixel_format;

struct DecodeJob {
  DvFrame frame;
  std::string problem;  // set when the frame is not to be decoded
  int status = 0;
  OutputFormat format;
  FrameDamage damage;
  int suspect = 0;                    // damaged macroblocks repaired in place
  int marked = 0;                     // video blocks the recorder marked as damaged
  std::vector<std::uint8_t> decoded;  // the engine's picture
  std::vector<std::uint8_t> output;   // converted for the writer
};

OutputFormat frameFormat(const DvFrame& frame, int scaleShift) {
  OutputFormat f;
  std::int32_t rate = 0;
  f.system = frame.system;
  readFrameFormat(frame.bytes.data(), frame.system, &rate, &f.chroma);
  f.aspect = displayAspect(frame.bytes.data());
  f.scaleShift = scaleShift;
  f.width = kPictureWidth >> scaleShift;
  f.height = pictureHeight(frame.system) >> scaleShift;
  return f;
}

// Decodes frames on the worker threads, finding the macroblocks that cannot
// be trusted (lost blocks, STA errors, impossible codes); the ordered
// consume stage then conceals those from the previous decoded picture,
// which only it knows, and converts the picture for the writer.
class FrameDecoder {
 public:
  FrameDecoder(const PictureWriter& writer, const FrameSlots& slots, int workers,
               ConcealPolicy policy)
      : writer_(writer),
        slots_(slots),
        policy_(policy),
        codecs_(workers),
        consumer_(1),
        // No more buffers than a job each in the pipeline's window and the
        // previous picture.
        buffers_(workers, static_cast<std::size_t>(pipelineWindow(workers)) + 1) {}

  void decode(int worker, DecodeJob& job) {
    job.status = kStatusOk;
    job.suspect = 0;
    if (!job.problem.empty()) return;
    // Counted here rather than in the ordered write stage, which bounds the
    // run at many threads; the scan also brings the frame, which the reading
    // thread wrote, into this core's caches ahead of the decode.
    job.marked = countMarkedBlocks(job.frame.bytes.data(), job.frame.bytes.size());
    DVCodecInterface* codec = codecs_.get(worker, job.frame.system);
    if (!codec) {
      job.status = kStatusNoMemory;
      return;
    }
    const OutputFormat& f = job.format;
    const EnginePicture picture = writer_.enginePicture();
    // Direct pictures decode straight into the bytes the writer takes.
    std::vector<std::uint8_t>& pixels = picture.direct ? job.output : job.decoded;
    buffers_.take(worker, static_cast<std::size_t>(f.width) * f.height * (picture.fourByte ? 4 : 2),
                  pixels);
    job.damage = FrameDamage{};
    job.damage.lostBlocks = job.frame.lost.data();
    job.status = setDecodeRgbOutput(codec, picture.rgb);
    if (job.status != kStatusOk) return;
    job.status = decodeFrameWithDamage(codec, job.frame.bytes.data(), pixels.data(), pixelFormat(f),
                                       flags(), &job.damage);
    if (job.status == kStatusOk) job.suspect = applyConcealPolicy(policy_, job.damage);
    if (job.status == kStatusOk && job.damage.concealedMacroblocks == 0 && !picture.direct) {
      writer_.convert(f, job.decoded.data(), job.output);
    }
  }

  // In frame order, once the job's picture is written: the buffer the
  // job now holds (the one before) goes back to its writer.
  void recycle(DecodeJob& job) {
    buffers_.release(writer_.enginePicture().direct ? job.output : job.decoded);
  }

  // In frame order, for every frame decode() decoded.
  int conceal(DecodeJob& job) {
    const OutputFormat& f = job.format;
    const EnginePicture picture = writer_.enginePicture();
    std::vector<std::uint8_t>& pixels = picture.direct ? job.output : job.decoded;
    if (job.damage.concealedMacroblocks > 0) {
      DVCodecInterface* codec = consumer_.get(0, f.system);
      if (!codec) return kStatusNoMemory;
      const std::vector<std::uint8_t>& before =
          picture.direct ? slots_.previousPicture() : previousPicture_;
      const bool samePicture = previous_ && previous_->system == f.system &&
                               previous_->chroma == f.chroma && before.size() == pixels.size();
      int status = setDecodeRgbOutput(codec, picture.rgb);
      if (status != kStatusOk) return status;
      status = concealFromPrevious(codec, job.damage, samePicture ? before.data() : nullptr,
                                   pixels.data(), pixelFormat(f), flags());
      if (status != kStatusOk) return status;
      if (!picture.direct) writer_.convert(f, job.decoded.data(), job.output);
    }
    previous_ = f;
    // A direct picture is the written one, which the slots keep.
    if (!picture.direct) previousPicture_.swap(job.decoded);
    return kStatusOk;
  }

 private:
  PixelFormatFlags pixelFormat(const OutputFormat& f) const {
    return (writer_.enginePicture().fourByte ? pf::kFourBytePixels : pf::kTwoBytePixels) |
           pf::kLayoutInterleaved | (pf::kScaleFull << f.scaleShift);
  }
  std::uint32_t flags() const { return writer_.enginePicture().byteOrder ? pf::kByteOrder : 0; }

  const PictureWriter& writer_;
  const FrameSlots& slots_;
  ConcealPolicy policy_;
  WorkerCodecs codecs_;
  WorkerCodecs consumer_;
  WriterBuffers buffers_;
  std::optional<OutputFormat> previous_;
  std::vector<std::uint8_t> previousPicture_;
};

}  // namespace

int runDecode(const std::vector<std::string>& args) {
  static const std::vector<OptionSpec> kSpec = {{"--output", "-o", true},
                                                {"--to", nullptr, true},
                                                {"--scale", nullptr, true},
                                                {"--range", nullptr, true},
                                                {"--frames", nullptr, true},
                                                {"--threads", nullptr, true},
                                                {"--quiet", "-q", false},
                                                {"--missing", nullptr, true},
                                                {"--audio", nullptr, true},
                                                {"--conceal", nullptr, true},
                                                kCpuOption};
  ParsedArguments parsed;
  std::string error;
  if (!parseArguments(args, kSpec, parsed, &error)) return usageError("decode", error);
  if (parsed.positional.size() != 1) return usageError("decode", "give one input DV file");
  // Only the null output, which writes nothing, needs no -o.
  auto outPath = parsed.value("--output");
  if (!outPath && parsed.value("--to") == "null") outPath = "";
  if (!outPath || (outPath->empty() && parsed.value("--to") != "null")) {
    return usageError("decode", "give the output with -o");
  }

  OutputOptions options;
  options.path = *outPath;
  std::string kindName =
      parsed.value("--to").value_or(*outPath == "-" ? "y4m" : extensionOf(*outPath));
  const OutputKind* kind = findOutputKind(kindName);
  if (!kind) {
    return usageError("decode", parsed.has("--to") ? "unknown output kind " + kindName
                                                   : "cannot tell the output kind from " +
                                                         *outPath + "; give --to");
  }
  std::string scale = parsed.value("--scale").value_or("full");
  if (scale == "full") {
    options.scaleShift = 0;
  } else if (scale == "half") {
    options.scaleShift = 1;
  } else if (scale == "quarter") {
    options.scaleShift = 2;
  } else {
    return usageError("decode", "--scale takes full, half or quarter");
  }
  if (auto range = parsed.value("--range")) {
    if (*range != "full" && *range != "video") {
      return usageError("decode", "--range takes full or video");
    }
    if (!kind->rgb) {
      return usageError("decode", "--range applies to the RGB outputs (png, argb, bgra) only");
    }
    options.expandRange = *range == "full";
  }
  FrameRange range;
  if (auto f = parsed.value("--frames"); f && !parseFrameRange(*f, &range, &error)) {
    return usageError("decode", error);
  }
  int threads = defaultThreadCount();
  if (!parseThreads(parsed, &threads, &error)) return usageError("decode", error);
  CpuLevel level;
  if (!parseCpuLevel(parsed, &level, &error)) return usageError("decode", error);
  auto missing = parseMissingPolicy(parsed.value("--missing").value_or("repeat"));
  if (!missing) return usageError("decode", "--missing takes repeat, black or skip");
  auto conceal = parseConcealPolicy(parsed.value("--conceal").value_or("lost"));
  if (!conceal) return usageError("decode", "--conceal takes lost or all");
  const bool quiet = parsed.has("--quiet");
  std::unique_ptr<PictureWriter> writer = kind->make(options, &error);
  if (!writer) return usageError("decode", error);

  if (!initialiseEngine(level, &error)) {
    reportMessage(error);
    return kExitFailure;
  }
  InputFile input;
  DvReader reader(input);
  if (!openDvInput(parsed.positional[0], input, reader)) return kExitFailure;
  // The audio first: a picture pattern is checked against every output
  // already open when the writer opens.
  std::optional<AudioOutput> audio;
  if (auto audioPath = parsed.value("--audio")) {
    audio.emplace();
    if (!audio->open(*audioPath, &error)) {
      reportProblem(*audioPath, kNoFrame, error);
      return kExitFailure;
    }
  }
  if (!writer->open(&error)) {
    reportProblem(writer->name(), kNoFrame, error);
    return kExitFailure;
  }

  FrameSlots slots(*writer, *missing);
  // The writer may still be reading the last picture the slots hold
  // (PictureWriter::write): on every way out it goes first, which ends that.
  struct WriterFirst {
    std::unique_ptr<PictureWriter>& writer;
    ~WriterFirst() { writer.reset(); }
  } writerFirst{writer};
  FrameDecoder decoder(*writer, slots, threads, *conceal);
  std::optional<OutputFormat> stream;
  DisplayAspect aspect = DisplayAspect::k4x3;  // of the previous frame
  // Counted by the read stage and the write stage, which run at once.
  std::atomic<long> problems{0};
  long produced = 0, concealedFrames = 0, audioFrames = 0;
  bool fatal = false;
  std::optional<ProgressLine> progress;
  const auto started = std::chrono::steady_clock::now();

  auto flushNotes = [&] {
    for (const DvNote& n : reader.takeNotes()) {
      if (!reader.sawFrameStart()) continue;  // reported once as "not a DV file"
      reportProblem(input.name(), n.frame, n.message);
      ++problems;
    }
  };

  PipelineStages<DecodeJob> stages;
  stages.produce = [&](DecodeJob& job) {
    if (writer->frameLimit() >= 0 && produced >= writer->frameLimit()) return false;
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
      progress.emplace(quiet, input.size() > 0 ? static_cast<long>(input.size() / frameBytes) : -1);
    }
    job.problem.clear();
    job.format = frameFormat(job.frame, options.scaleShift);
    std::int32_t rate = 0, chroma = 0;
    if (readFrameFormat(job.frame.bytes.data(), job.frame.system, &rate, &chroma) == kStatusOk &&
        rate == kRate25) {
      if (!stream) {
        stream = job.format;
        aspect = stream->aspect;
      } else if (!writer->accepts(*stream, job.format)) {
        job.problem = std::string("format changes from ") +
                      formatName(stream->system, stream->chroma) + " to " +
                      formatName(job.format.system, job.format.chroma) + " within the stream";
      } else if (job.format.aspect != aspect && writer->oneAspect()) {
        // Not a problem of the input: info shows aspect changes as ranges.
        aspect = job.format.aspect;
        const std::string keeps = aspectName(stream->aspect);
        reportProblem(input.name(), job.frame.index,
                      aspect == stream->aspect
                          ? "warning: display aspect changes back to " + keeps
                          : std::string("warning: display aspect changes to ") +
                                aspectName(aspect) + "; " + writer->name() + " keeps " + keeps +
                                " (one aspect per stream)");
      }
    }
    ++produced;
    return true;
  };
  stages.work = [&](int worker, DecodeJob& job) { decoder.decode(worker, job); };
  stages.consume = [&](DecodeJob& job) {
    const long index = job.frame.index;
    bool ok;
    if (job.problem.empty() && job.status == kStatusOk) job.status = decoder.conceal(job);
    if (!job.problem.empty() || job.status != kStatusOk) {
      std::string why = job.problem.empty()
                            ? engineStatusMessage(job.status, job.frame.bytes.data())
                            : job.problem;
      reportProblem(input.name(), index, why + "; " + slots.replacement());
      ++problems;
      ok = slots.missing(index, &error);
    } else {
      if (job.marked) {
        reportProblem(input.name(), index,
                      staProblem(countStaCodes(job.frame.bytes.data(), job.frame.bytes.size())));
        ++problems;
      }
      if (job.suspect) {
        reportProblem(input.name(), index,
                      std::to_string(job.suspect) + " macroblock" + (job.suspect == 1 ? "" : "s") +
                          " with impossible codes repaired in place");
        ++problems;
      }
      if (int concealed = job.damage.concealedMacroblocks) {
        reportProblem(input.name(), index,
                      std::to_string(concealed) + " macroblock" + (concealed == 1 ? "" : "s") +
                          " concealed from the previous picture");
        ++problems;
        ++concealedFrames;
      }
      ok = slots.picture(job.format, index, job.output, &error);
      decoder.recycle(job);
    }
    if (!ok) {
      reportProblem(writer->name(), kNoFrame, error);
      fatal = true;
      return false;
    }
    if (audio) {
      // One audio entry per slot written: the slots of undecodable frames
      // (and those that waited for the first picture) are silent.
      const bool decoded = job.problem.empty() && job.status == kStatusOk;
      std::string note;
      while (audioFrames < slots.written()) {
        const bool own = decoded && audioFrames + 1 == slots.written();
        if (!audio->addFrame(job.frame, !own, &note, &error)) {
          reportProblem(audio->name(), kNoFrame, error);
          fatal = true;
          return false;
        }
        ++audioFrames;
        if (!note.empty()) {
          reportProblem(input.name(), index, note);
          ++problems;
        }
      }
    }
    progress->update(slots.written());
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
  if (slots.written() == 0) {
    reportProblem(input.name(), kNoFrame, "no frame decoded; nothing written");
    return kExitFailure;
  }
  if (!writer->close(&error)) {
    reportProblem(writer->name(), kNoFrame, "write error: " + error);
    return kExitFailure;
  }
  if (audio) {
    if (!audio->close(&error)) {
      reportProblem(audio->name(), kNoFrame, error);
      return kExitFailure;
    }
  }
  if (!quiet) {
    std::string detail;
    if (concealedFrames) detail = std::to_string(concealedFrames) + " concealed";
    if (slots.replaced()) {
      detail += (detail.empty() ? "" : ", ") + std::to_string(slots.replaced()) + " replaced";
    }
    if (audio) {
      detail += std::string(detail.empty() ? "" : ", ") +
                "audio: " + std::to_string(audio->errorSamples()) + " samples concealed, " +
                std::to_string(audio->silentFrames()) + " frames silent";
    }
    reportSummary(
        "decoded", slots.written(), detail, problems.load(),
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  return problems ? kExitInputProblems : kExitOk;
}

}  // namespace kelodv::tool
