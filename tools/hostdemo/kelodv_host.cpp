// kelodv-host: registers the components of a folder, lists them, runs a
// picture through the KEdv compressor and decompressor, and shows the
// compressor's settings dialog.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dv_format.h"
#include "engine/frame_layout.h"
#include "input_file.h"
#include "kelohost/host.h"
#include "output_file.h"

namespace {

using namespace kelodv::host;

constexpr OSType kCodecType = fourCC("KEdv");
constexpr int kWidth = 720;

std::string typeText(OSType t) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((t >> shift) & 0xFF);
  return "'" + s + "'";
}

std::uint32_t big(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

template <typename... A>
ComponentResult request(ComponentInstance instance, std::int16_t what, A... args) {
  ComponentParameters p = componentParameters(what, {toSlot(args)...});
  return callComponent(instance, &p);
}

void printCodecInfo(ComponentInstance compressor) {
  CodecInfo info{};
  ComponentResult result = request(compressor, kCodecGetCodecInfoSelect, &info);
  if (result != 0) {
    std::printf("    codec information: error %d\n", result);
    return;
  }
  const std::uint8_t* b = info.bytes;
  std::string name(reinterpret_cast<const char*>(b + 1), b[0] < 32 ? b[0] : 31);
  std::printf("    codec information: \"%s\" version %u.%u vendor %s\n", name.c_str(),
              big(b + 32, 2), big(b + 34, 2), typeText(big(b + 36, 4)).c_str());
  std::printf("      decompress flags 0x%08X, compress flags 0x%08X, format flags 0x%08X\n",
              big(b + 40, 4), big(b + 44, 4), big(b + 48, 4));
  std::printf("      accuracy %u/%u, speed %u/%u, level %u, minimum %ux%u\n", b[52], b[53],
              big(b + 54, 2), big(b + 56, 2), b[58], big(b + 62, 2), big(b + 60, 2));
}

int list() {
  ComponentDescription any{0, 0, 0, 0, 0};
  int count = 0;
  for (Component c = findNextComponent(nullptr, any); c; c = findNextComponent(c, any)) {
    ComponentDetails d;
    if (!getComponentDetails(c, &d)) continue;
    ++count;
    std::printf("%s %s %s  version 0x%08X  flags 0x%08X\n",
                typeText(d.description.componentType).c_str(),
                typeText(d.description.componentSubType).c_str(),
                typeText(d.description.componentManufacturer).c_str(), d.version, d.registerFlags);
    std::printf("    name: \"%s\"\n", d.name.c_str());
    if (!d.info.empty()) std::printf("    info: \"%s\"\n", d.info.c_str());
    if (!d.library.empty()) {
      std::printf("    code: %s in %s\n", d.entryName.c_str(), d.library.c_str());
    }
    if (d.description.componentType == fourCC("imco") &&
        d.description.componentSubType == kCodecType) {
      ComponentInstance compressor = nullptr;
      if (openComponent(c, &compressor) == 0) {
        printCodecInfo(compressor);
        closeComponent(compressor);
      }
    }
  }
  return count > 0 ? 0 : 1;
}

// Colour bars over the top two thirds, a grey ramp below.
std::vector<std::uint8_t> syntheticPicture(int height) {
  static const std::uint8_t bars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235},
                                          {16, 235, 16},   {235, 16, 235}, {235, 16, 16},
                                          {16, 16, 235},   {16, 16, 16}};
  std::vector<std::uint8_t> p(static_cast<std::size_t>(height) * kWidth * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* px = &p[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      px[0] = 255;
      if (y < height * 2 / 3) {
        const std::uint8_t* c = bars[x * 8 / kWidth];
        px[1] = c[0], px[2] = c[1], px[3] = c[2];
      } else {
        px[1] = px[2] = px[3] = static_cast<std::uint8_t>(16 + x * 219 / (kWidth - 1));
      }
    }
  }
  return p;
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); i += 4) {
    for (int k = 1; k < 4; ++k, ++n) {
      double d = static_cast<double>(a[i + k]) - b[i + k];
      sum += d * d;
    }
  }
  return sum == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

// Through the tool's outputs: a file is replaced only once the new one is
// complete, and never when it is the input.
bool writeOutput(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  kelodv::tool::OutputFile out;
  std::string error;
  if (out.open(path, &error)) {
    out.write(bytes.data(), bytes.size());
    if (out.commit(&error)) return true;
  }
  std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
  return false;
}

bool writePpm(const std::string& path, const std::vector<std::uint8_t>& argb, int height) {
  const std::string header =
      "P6\n" + std::to_string(kWidth) + " " + std::to_string(height) + "\n255\n";
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  for (std::size_t i = 0; i < argb.size(); i += 4)
    bytes.insert(bytes.end(), &argb[i + 1], &argb[i + 4]);
  return writeOutput(path, bytes);
}

Handle settingsHandle(std::uint32_t format, std::uint32_t colorInput) {
  const std::uint32_t words[7] = {fourCC("KELO"),        1, 2, colorInput, format,
                                  format == 1 ? 1u : 2u, 0};
  Handle h = newHandle(28);
  if (!h) return nullptr;
  for (int i = 0; i < 7; ++i) {
    for (int k = 0; k < 4; ++k)
      (*h)[i * 4 + k] = static_cast<std::uint8_t>(words[i] >> (24 - 8 * k));
  }
  return h;
}

struct RoundTrip {
  int format = 1;
  int colorInput = 1;
  std::string dvPath;
  std::string ppmPath;
};

int roundTrip(const RoundTrip& options) {
  int height = options.format == 1 ? 480 : 576;
  ComponentInstance compressor = nullptr, decompressor = nullptr;
  ComponentResult result = openADefaultComponent(fourCC("imco"), kCodecType, &compressor);
  if (result != 0) {
    std::fprintf(stderr, "no KEdv compressor (error %d)\n", result);
    return 1;
  }
  Handle settings = settingsHandle(static_cast<std::uint32_t>(options.format),
                                   static_cast<std::uint32_t>(options.colorInput));
  request(compressor, kCodecSetSettingsSelect, settings);
  disposeHandle(settings);

  std::vector<std::uint8_t> source = syntheticPicture(height);
  PixMap sourceMap =
      makePixMap(source.data(), kWidth * 4, {0, 0, static_cast<std::int16_t>(height), kWidth}, 32);
  ImageDescriptionHandle description =
      newImageDescription(kCodecType, kWidth, static_cast<std::int16_t>(height), 24);
  std::vector<std::uint8_t> frame(288000);
  std::int32_t size = 0;
  result = compressImage(compressor, &sourceMap, description, frame.data(),
                         static_cast<std::int32_t>(frame.size()), &size);
  std::printf("compressed %dx%d: result %d, %d bytes\n", kWidth, height, result, size);
  if (result != 0 || size <= 0) {
    closeComponent(compressor);
    disposeImageDescription(description);
    return 1;
  }
  std::printf("description name: \"%s\", data size %d\n", imageDescriptionName(description).c_str(),
              (*description)->dataSize);
  for (const ResourceData& e : imageDescriptionExtensions(description)) {
    std::printf("extension %s, %zu bytes:", typeText(e.type).c_str(), e.data.size());
    for (std::size_t i = 0; i + 4 <= e.data.size() && i < 32; i += 4) {
      std::uint32_t word = big(&e.data[i], 4);
      if (i < 8) {
        std::printf(" %s", typeText(word).c_str());
      } else {
        std::printf(" %u", word);
      }
    }
    std::printf(" ...\n");
  }
  bool written =
      options.dvPath.empty() || writeOutput(options.dvPath, {frame.begin(), frame.begin() + size});

  int status = 1;
  result = openADefaultComponent(fourCC("imdc"), kCodecType, &decompressor);
  if (result == 0) {
    std::vector<std::uint8_t> picture(source.size(), 0);
    PixMap destination = makePixMap(picture.data(), kWidth * 4,
                                    {0, 0, static_cast<std::int16_t>(height), kWidth}, 32);
    result = decompressImage(decompressor, frame.data(), size, description, &destination,
                             destination.bounds);
    std::printf("decompressed through the base decompressor: result %d, PSNR %.2f dB\n", result,
                psnr(source, picture));
    if (!options.ppmPath.empty() && !writePpm(options.ppmPath, picture, height)) written = false;
    status = result == 0 && written ? 0 : 1;
    closeComponent(decompressor);
  } else {
    std::fprintf(stderr, "no KEdv decompressor (error %d)\n", result);
  }
  closeComponent(compressor);
  disposeImageDescription(description);
  return status;
}

// What the engine answers for a frame, from the header bytes it checks;
// empty when it decodes the frame.
std::string engineRefusal(const std::uint8_t* frame) {
  using namespace kelodv::tool;
  if (isFiftyMbit(frame)) return "status -1: a 50 Mbit/s frame; the codec decodes 25 Mbit/s";
  const int id = applicationId(frame);
  if (id > 1) {
    return "status -4: application ID " + std::to_string(id) + "; the codec decodes IDs 0 and 1";
  }
  return {};
}

// Decodes the first frame of a raw DV file through the base decompressor.
// The component answers 0 even for a frame the engine rejects and leaves
// the destination as it was, so the picture starts with an alpha the
// decoder never writes: any pixel still carrying it was not decoded.
int decodeFile(const std::string& path, const std::string& ppmPath) {
  using namespace kelodv::tool;
  InputFile in;
  std::string error;
  if (!in.open(path, &error)) {
    std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  std::vector<std::uint8_t> frame(kMaxFrameBytes);
  const std::size_t size = in.read(frame.data(), frame.size());
  if (size < kFrameProbeBytes || !isFrameStart(frame.data())) {
    std::fprintf(stderr, "%s: not a DV frame (no DIF header and sequence start at byte 0)\n",
                 path.c_str());
    return 1;
  }
  const std::int32_t system = headerSystem(frame.data());
  const std::size_t frameBytes = frameBytesFor(system, isFiftyMbit(frame.data()));
  if (size < frameBytes) {
    std::fprintf(stderr, "%s: %zu bytes; the %s frame its header announces takes %zu\n",
                 path.c_str(), size, systemName(system), frameBytes);
    return 1;
  }
  const int height = kelodv::pictureHeight(system);
  ComponentInstance decompressor = nullptr;
  ComponentResult result = openADefaultComponent(fourCC("imdc"), kCodecType, &decompressor);
  if (result != 0) {
    std::fprintf(stderr, "no KEdv decompressor (error %d)\n", result);
    return 1;
  }
  ImageDescriptionHandle description =
      newImageDescription(kCodecType, kWidth, static_cast<std::int16_t>(height), 24);
  constexpr std::uint8_t kUnwritten = 0xFF;
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(height) * kWidth * 4, kUnwritten);
  PixMap destination =
      makePixMap(picture.data(), kWidth * 4, {0, 0, static_cast<std::int16_t>(height), kWidth}, 32);
  result = decompressImage(decompressor, frame.data(), static_cast<std::int32_t>(frameBytes),
                           description, &destination, destination.bounds);
  closeComponent(decompressor);
  disposeImageDescription(description);
  std::size_t unwritten = 0;
  for (std::size_t i = 0; i < picture.size(); i += 4) unwritten += picture[i] == kUnwritten;
  std::printf("decompressed %s (%s, %dx%d): result %d\n", path.c_str(), systemName(system), kWidth,
              height, result);
  if (result != 0) return 1;
  if (unwritten != 0) {
    std::string why = engineRefusal(frame.data());
    std::printf(
        "engine: frame not decoded (%s)\n",
        why.empty() ? (std::to_string(unwritten) + " pixels left unwritten").c_str() : why.c_str());
    return 1;
  }
  std::printf("engine: status 0, every pixel decoded\n");
  return ppmPath.empty() || writePpm(ppmPath, picture, height) ? 0 : 1;
}

int settingsDialog() {
  ComponentInstance compressor = nullptr;
  ComponentResult result = openADefaultComponent(fourCC("imco"), kCodecType, &compressor);
  if (result != 0) {
    std::fprintf(stderr, "no KEdv compressor (error %d)\n", result);
    return 1;
  }
  setInteractiveDialogs(stdin, stdout);
  Handle settings = newHandle(0);
  Rect where{0, 0, 0, 0};
  result = request(compressor, kCodecRequestSettingsSelect, settings, &where,
                   static_cast<ModalFilterProcPtr>(nullptr));
  setInteractiveDialogs(nullptr, nullptr);
  std::printf("\nRequestSettings: result %d, settings:", result);
  for (std::int32_t i = 0; i + 4 <= handleSize(settings); i += 4) {
    std::printf(" %u", big(*settings + i, 4));
  }
  std::printf("\n");
  disposeHandle(settings);
  closeComponent(compressor);
  return result == 0 ? 0 : 1;
}

void usage() {
  std::fprintf(
      stderr,
      "usage: kelodv-host [--components DIR] COMMAND\n"
      "  (DIR defaults to the build tree's component folder, else the installed one)\n"
      "  list                         registered components and codec information\n"
      "  roundtrip [--format 1|2|3] [--rgb] [--dv FILE] [--ppm FILE]\n"
      "                               compress a synthetic picture and decompress it\n"
      "  decode FILE.dv [--ppm FILE]  decompress the first frame of a raw DV file\n"
      "  settings                     the compressor's settings dialog on this terminal\n");
}

}  // namespace

// The build tree's component folder when this is the built program, else
// the installed one beside it, else the configured install folder. A folder
// counts when it holds the component's resource file.
std::string defaultComponentFolder() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    for (const char* relative : {KELODV_BUILD_COMPONENT_DIR, KELODV_INSTALLED_COMPONENT_DIR}) {
      const fs::path folder = (program.parent_path() / relative).lexically_normal();
      if (fs::is_regular_file(folder / KELODV_COMPONENT_RESOURCE, error)) return folder.string();
    }
  }
  return KELODV_DEFAULT_COMPONENT_DIR;
}

// Registers the folder's components and says why any is left out or
// cannot run; the number of usable components.
int registerComponents(const std::string& folder) {
  std::vector<RegistrationProblem> problems;
  int registered = registerComponentsInFolder(folder, &problems);
  std::printf("registered %d component(s) from %s\n", registered, folder.c_str());
  for (const RegistrationProblem& p : problems) {
    std::fprintf(stderr, "not registered: %s: %s\n", p.path.c_str(), p.reason.c_str());
  }
  ComponentDescription any{0, 0, 0, 0, 0};
  for (Component c = findNextComponent(nullptr, any); c; c = findNextComponent(c, any)) {
    ComponentDetails d;
    std::string reason;
    if (!getComponentDetails(c, &d) || d.library.empty()) continue;
    if (!loadComponentCode(c, &reason)) {
      std::fprintf(stderr, "cannot load \"%s\" (%s): %s\n", d.name.c_str(), d.resourceFile.c_str(),
                   reason.c_str());
      --registered;
    }
  }
  std::printf("\n");
  return registered;
}

int main(int argc, char** argv) {
  kelodv::tool::installOutputSignalHandlers();
  std::string folder;
  std::string command;
  std::string input;
  RoundTrip options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--components" && hasValue) {
      folder = argv[++i];
    } else if (a == "--format" && hasValue) {
      options.format = std::atoi(argv[++i]);
    } else if (a == "--rgb") {
      options.colorInput = 0;
    } else if (a == "--dv" && hasValue) {
      options.dvPath = argv[++i];
    } else if (a == "--ppm" && hasValue) {
      options.ppmPath = argv[++i];
    } else if (command.empty() && a[0] != '-') {
      command = a;
    } else if (command == "decode" && input.empty() && a[0] != '-') {
      input = a;
    } else {
      usage();
      return 2;
    }
  }
  if (options.format < 1 || options.format > 3) {
    std::fprintf(stderr, "formats are 1 (DV25 NTSC 411), 2 (DV25 PAL 411) and 3 (DV25 PAL 420)\n");
    return 2;
  }
  if (folder.empty()) folder = defaultComponentFolder();
  if (registerComponents(folder) <= 0 && command != "list") {
    std::fprintf(stderr, "no usable component in %s\n", folder.c_str());
    return 1;
  }
  if (command == "list") return list();
  if (command == "roundtrip") return roundTrip(options);
  if (command == "settings") return settingsDialog();
  if (command == "decode" && !input.empty()) return decodeFile(input, options.ppmPath);
  usage();
  return 2;
}
