// kelodv demo: a synthetic moving sequence through all three formats, with
// speed and quality figures and a contact sheet.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "codecs.h"
#include "commands.h"
#include "dv_format.h"
#include "kelodv/codec.h"
#include "kernel_summary.h"
#include "options.h"
#include "output_file.h"
#include "picture.h"
#include "pipeline.h"
#include "png_io.h"
#include "progress.h"
#include "report.h"

namespace kelodv::tool {
namespace {

namespace pf = pixel_format;

struct Ycc {
  std::uint8_t y, cb, cr;
};

// 75% colour bars in BT.601 video levels.
constexpr Ycc kBars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                          {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};

// Frame t of the sequence, 4:4:4 in video levels: scrolling colour bars, a
// zone plate whose phase moves, a strip of one-pixel lines, luma and colour
// gradients, and a coloured square crossing the picture.
void synthesise(int height, int t, PlanarPicture& p) {
  p.width = kPictureWidth;
  p.height = height;
  p.layout = ChromaLayout::k444;
  p.allocate();
  const int w = p.width;
  const int barsEnd = height / 3, plateEnd = 2 * height / 3, linesEnd = plateEnd + 32;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < w; ++x) {
      Ycc v{128, 128, 128};
      if (y < barsEnd) {
        v = kBars[((x + 4 * t) % w) * 8 / w];
      } else if (y < plateEnd) {
        double dx = x - w / 2.0, dy = (y - (barsEnd + plateEnd) / 2.0) * 1.0;
        double phase = (dx * dx + dy * dy) * (M_PI / 1400.0) - t * 0.4;
        v.y = static_cast<std::uint8_t>(126 + 90 * std::cos(phase));
      } else if (y < linesEnd) {
        bool on = x < w / 3 ? x % 2 : x < 2 * w / 3 ? y % 2 : (x / 2 + y / 2) % 2;
        v.y = on ? 200 : 40;
      } else {
        v.y = static_cast<std::uint8_t>(16 + x * 219 / (w - 1));
        v.cb =
            static_cast<std::uint8_t>(16 + (y - linesEnd) * 224 / std::max(1, height - linesEnd));
        v.cr = static_cast<std::uint8_t>(240 - x * 224 / (w - 1));
      }
      int sx = 40 + 12 * t, sy = barsEnd / 2 + 3 * t;
      if (x >= sx && x < sx + 64 && y >= sy && y < sy + 64) v = {150, 60, 200};
      std::size_t i = static_cast<std::size_t>(y) * w + x;
      p.y()[i] = v.y;
      p.cb()[i] = v.cb;
      p.cr()[i] = v.cr;
    }
  }
}

struct Rgb {
  std::uint8_t r, g, b;
};

Rgb toRgb(int y, int cb, int cr) {
  auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
  int c = 298 * (y - 16) + 128;
  return {clamp((c + 409 * (cr - 128)) >> 8), clamp((c - 100 * (cb - 128) - 208 * (cr - 128)) >> 8),
          clamp((c + 516 * (cb - 128)) >> 8)};
}

double psnr(double squaredError, double samples) {
  if (squaredError <= 0) return 99.99;
  return 10.0 * std::log10(255.0 * 255.0 * samples / squaredError);
}

struct DemoJob {
  long index = 0;
  PlanarPicture original;
  std::vector<std::uint8_t> frame, decoded;
  int status = 0;
};

struct FormatResult {
  DvFormat format;
  EncodeQuality quality;
  double encodeFps = 0, decodeFps = 0, lumaPsnr = 0, chromaPsnr = 0;
  bool ok = true;
};

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Original, decoded and eight times the difference (around mid grey), side
// by side, into rows [top, top + height) of the sheet.
void drawSheetRow(const PlanarPicture& original, const std::uint8_t* decoded, int top,
                  RgbImage& sheet) {
  const int w = kPictureWidth;
  for (int y = 0; y < original.height; ++y) {
    std::uint8_t* row = sheet.pixels.data() + static_cast<std::size_t>(top + y) * sheet.width * 3;
    const std::uint8_t* line = decoded + static_cast<std::size_t>(y) * w * 2;
    for (int x = 0; x < w; ++x) {
      std::size_t i = static_cast<std::size_t>(y) * w + x;
      Rgb a = toRgb(original.y()[i], original.cb()[i], original.cr()[i]);
      const std::uint8_t* pair = line + (x / 2) * 4;
      Rgb b = toRgb(pair[(x % 2) * 2], pair[1], pair[3]);
      auto diff = [](int u, int v) {
        return static_cast<std::uint8_t>(std::clamp(128 + 8 * (v - u), 0, 255));
      };
      Rgb d{diff(a.r, b.r), diff(a.g, b.g), diff(a.b, b.b)};
      const Rgb cells[3] = {a, b, d};
      for (int c = 0; c < 3; ++c) {
        std::uint8_t* px = row + (static_cast<std::size_t>(c) * w + x) * 3;
        px[0] = cells[c].r;
        px[1] = cells[c].g;
        px[2] = cells[c].b;
      }
    }
  }
}

bool writeFile(const std::string& path, const std::vector<std::vector<std::uint8_t>>& frames,
               std::string* error) {
  OutputFile out;
  if (!out.open(path, error)) return false;
  for (const auto& f : frames) out.write(f.data(), f.size());
  return out.commit(error);
}

}  // namespace

int runDemo(const std::vector<std::string>& args) {
  static const std::vector<OptionSpec> kSpec = {{"--out", nullptr, true},
                                                {"--frames", nullptr, true},
                                                {"--threads", nullptr, true},
                                                {"--quiet", "-q", false},
                                                kCpuOption,
                                                kQualityOption};
  ParsedArguments parsed;
  std::string error;
  if (!parseArguments(args, kSpec, parsed, &error)) return usageError("demo", error);
  if (!parsed.positional.empty()) return usageError("demo", "demo takes no file arguments");
  const std::string dir = parsed.value("--out").value_or("kelodv-demo");
  long frames = 25;
  if (auto f = parsed.value("--frames")) {
    char* end = nullptr;
    frames = std::strtol(f->c_str(), &end, 10);
    if (f->empty() || *end != '\0' || frames < 1 || frames > 300) {
      return usageError("demo", "--frames takes a count from 1 to 300");
    }
  }
  int threads = defaultThreadCount();
  if (!parseThreads(parsed, &threads, &error)) return usageError("demo", error);
  CpuLevel level;
  if (!parseCpuLevel(parsed, &level, &error)) return usageError("demo", error);
  EncodeQuality quality;
  if (!parseEncodeQuality(parsed, &quality, &error)) return usageError("demo", error);
  // The chosen mode, then the classic rate control beside it.
  std::vector<EncodeQuality> qualities = {quality};
  if (quality != EncodeQuality::kClassic) qualities.push_back(EncodeQuality::kClassic);
  if (!initialiseEngine(level, &error)) {
    reportMessage(error);
    return kExitFailure;
  }
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    reportProblem(dir, kNoFrame, systemError(errno));
    return kExitFailure;
  }

  const DvFormat formats[3] = {
      {kSystem525, kChroma411}, {kSystem625, kChroma411}, {kSystem625, kChroma420}};
  const char* fileNames[3] = {"demo-ntsc411.dv", "demo-pal411.dv", "demo-pal420.dv"};
  RgbImage sheet;
  sheet.width = 3 * kPictureWidth;
  sheet.height = 480 + 576 + 576;
  sheet.pixels.assign(static_cast<std::size_t>(sheet.width) * sheet.height * 3, 0);
  std::vector<FormatResult> results;
  int sheetTop = 0;
  const long sheetFrame = frames / 2;
  ProgressLine progress(parsed.has("--quiet"), 6 * frames * static_cast<long>(qualities.size()));
  long steps = 0;

  for (int f = 0; f < 3; ++f) {
    const DvFormat format = formats[f];
    const int height = pictureHeight(format.system);
    // Pictures are synthesised before the clock starts.
    std::vector<PlanarPicture> pictures(frames);
    std::vector<std::vector<std::uint8_t>> inputs(frames);
    for (long t = 0; t < frames; ++t) {
      synthesise(height, static_cast<int>(t), pictures[t]);
      inputs[t].resize(static_cast<std::size_t>(kPictureWidth) * height * 2);
      buildEncodeInput(pictures[t], format.chroma, false, inputs[t].data());
    }
    for (const EncodeQuality q : qualities) {
      WorkerCodecs codecs(threads);
      std::vector<std::vector<std::uint8_t>> stream(frames);
      std::vector<std::vector<std::uint8_t>> decoded(frames);
      FormatResult result{format, q};

      long next = 0;
      PipelineStages<DemoJob> encode;
      encode.produce = [&](DemoJob& job) {
        if (next == frames) return false;
        job.index = next++;
        return true;
      };
      encode.work = [&](int worker, DemoJob& job) {
        job.frame.resize(frameBytesFor(format.system, false));
        DVCodecInterface* codec = codecs.get(worker, format.system);
        job.status = codec ? setEncodeQuality(codec, q) : kStatusNoMemory;
        if (job.status == kStatusOk) {
          job.status = codec->encodeFrame(job.frame.data(), inputs[job.index].data(), kRate25,
                                          format.chroma, pf::kEngineDefaultEncode, 0);
        }
      };
      encode.consume = [&](DemoJob& job) {
        if (job.status != kStatusOk) {
          reportProblem(fileNames[f], job.index, engineStatusMessage(job.status, nullptr));
          result.ok = false;
          return false;
        }
        stream[job.index] = job.frame;
        progress.update(++steps);
        return true;
      };
      auto start = std::chrono::steady_clock::now();
      runPipeline(threads, encode);
      result.encodeFps = frames / seconds(start);
      if (!result.ok) return kExitFailure;

      double lumaError = 0, chromaError = 0;
      next = 0;
      PipelineStages<DemoJob> decode;
      decode.produce = encode.produce;
      decode.work = [&](int worker, DemoJob& job) {
        job.decoded.resize(static_cast<std::size_t>(kPictureWidth) * height * 2);
        DVCodecInterface* codec = codecs.get(worker, format.system);
        job.status = codec ? codec->decodeFrame(
                                 stream[job.index].data(), job.decoded.data(),
                                 pf::kTwoBytePixels | pf::kLayoutInterleaved | pf::kScaleFull, 0)
                           : kStatusNoMemory;
      };
      decode.consume = [&](DemoJob& job) {
        if (job.status != kStatusOk) {
          reportProblem(fileNames[f], job.index, engineStatusMessage(job.status, nullptr));
          result.ok = false;
          return false;
        }
        decoded[job.index].swap(job.decoded);
        progress.update(++steps);
        return true;
      };
      start = std::chrono::steady_clock::now();
      runPipeline(threads, decode);
      result.decodeFps = frames / seconds(start);
      if (!result.ok) return kExitFailure;

      // Luma everywhere; colour at the stream's own sample sites, against the
      // samples the encoder was given.
      for (long t = 0; t < frames; ++t) {
        PlanarPicture given, got;
        given.width = got.width = kPictureWidth;
        given.height = got.height = height;
        given.layout = got.layout = streamLayout(format.chroma);
        given.allocate();
        got.allocate();
        extractStreamPlanes(inputs[t].data(), given);
        extractStreamPlanes(decoded[t].data(), got);
        for (std::size_t i = 0; i < given.data.size(); ++i) {
          double d = static_cast<double>(given.data[i]) - got.data[i];
          (i < given.lumaBytes() ? lumaError : chromaError) += d * d;
        }
      }
      PlanarPicture shape;
      shape.width = kPictureWidth;
      shape.height = height;
      shape.layout = streamLayout(format.chroma);
      result.lumaPsnr = psnr(lumaError, static_cast<double>(shape.lumaBytes()) * frames);
      result.chromaPsnr = psnr(chromaError, 2.0 * shape.chromaBytes() * frames);
      results.push_back(result);
      if (q != quality) continue;
      // The files and the sheet show the chosen mode.
      drawSheetRow(pictures[sheetFrame], decoded[sheetFrame].data(), sheetTop, sheet);
      sheetTop += height;
      std::string path = dir + "/" + fileNames[f];
      if (!writeFile(path, stream, &error)) {
        reportProblem(path, kNoFrame, error);
        return kExitFailure;
      }
    }
  }
  progress.finish();

  std::string sheetPath = dir + "/contact-sheet.png";
  OutputFile sheetFile;
  if (!sheetFile.open(sheetPath, &error) || !writePng(sheetFile, sheet, &error) ||
      !sheetFile.commit(&error)) {
    reportProblem(sheetPath, kNoFrame, error);
    return kExitFailure;
  }

  std::printf("%ld frames per format, %d thread%s\n", frames, threads, threads == 1 ? "" : "s");
  std::printf("kernel level %s\n\n", kernelSummaryLine(cpuLevelName(level)).c_str());
  std::printf("%-14s  %-7s  %10s  %10s  %10s  %12s\n", "format", "quality", "encode fps",
              "decode fps", "luma PSNR", "colour PSNR");
  for (const FormatResult& r : results) {
    std::printf("%-14s  %-7s  %10.1f  %10.1f  %7.2f dB  %9.2f dB\n",
                formatName(r.format.system, r.format.chroma), encodeQualityName(r.quality),
                r.encodeFps, r.decodeFps, r.lumaPsnr, r.chromaPsnr);
  }
  std::printf("\nwrote %s/%s, %s/%s, %s/%s and %s\n", dir.c_str(), fileNames[0], dir.c_str(),
              fileNames[1], dir.c_str(), fileNames[2], sheetPath.c_str());
  return kExitOk;
}

}  // namespace kelodv::tool
