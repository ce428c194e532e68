#include "tool_test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kelodv/codec.h"
#include "y4m.h"

namespace kelodv::tool::test {

TempDir::TempDir() {
  char pattern[] = "/tmp/kelodv-tool-test-XXXXXX";
  // No fallback folder: the destructor removes whatever the path holds.
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = pattern;
}

// Tests make folders of their own inside (dvgrab's captures among them).
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  if (DIR* d = opendir(path_.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool fileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::vector<std::uint8_t> skeletonFrame(std::int32_t system, int applicationId,
                                        std::uint8_t marker) {
  const int sequences = system == kSystem625 ? 12 : 10;
  std::vector<std::uint8_t> f(static_cast<std::size_t>(sequences) * 12000, 0xFF);
  for (int s = 0; s < sequences; ++s) {
    int audio = 0, video = 0;
    for (int b = 0; b < 150; ++b) {
      std::uint8_t* block = f.data() + s * 12000 + b * 80;
      int section, number;
      if (b == 0) {
        section = 0, number = 0;
      } else if (b < 3) {
        section = 1, number = b - 1;
      } else if (b < 6) {
        section = 2, number = b - 3;
      } else if ((b - 6) % 16 == 0) {
        section = 3, number = audio++;
      } else {
        section = 4, number = video++;
      }
      block[0] = static_cast<std::uint8_t>(section << 5 | 0x1F);
      block[1] = static_cast<std::uint8_t>(s << 4 | 7);
      block[2] = static_cast<std::uint8_t>(number);
      if (section == 4) block[3] = 0x0F;  // STA 0
    }
  }
  // Every sequence's header block carries the same bytes, as recorders write.
  for (int s = 0; s < sequences; ++s) {
    f[s * 12000 + 3] = system == kSystem625 ? 0xBF : 0x3F;
    f[s * 12000 + 4] = static_cast<std::uint8_t>(0xF8 | applicationId);
  }
  f[451] = system == kSystem625 ? 0xE0 : 0xC0;
  f[564] = marker;
  return f;
}

PlanarPicture syntheticPicture(int width, int height, ChromaLayout layout, int frame) {
  PlanarPicture p;
  p.width = width;
  p.height = height;
  p.layout = layout;
  p.allocate();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int v = 40 + (x + 3 * frame) % 160 + ((y / 16 + x / 32) % 2) * 30;
      p.y()[y * width + x] = static_cast<std::uint8_t>(v);
    }
  }
  const int cw = chromaWidth(layout, width), ch = chromaHeight(layout, height);
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      p.cb()[y * cw + x] = static_cast<std::uint8_t>(64 + (x * 128) / cw);
      p.cr()[y * cw + x] = static_cast<std::uint8_t>(64 + ((y + frame) * 128) / ch);
    }
  }
  return p;
}

std::string syntheticY4m(int width, int height, ChromaLayout layout, int frames) {
  Y4mStreamInfo info;
  info.width = width;
  info.height = height;
  info.rateNumerator = height == 480 ? 30000 : 25;
  info.rateDenominator = height == 480 ? 1001 : 1;
  info.interlace = 'b';
  info.layout = layout;
  std::string s = formatY4mHeader(info);
  for (int f = 0; f < frames; ++f) {
    PlanarPicture p = syntheticPicture(width, height, layout, f);
    s += "FRAME\n";
    s.append(p.data.begin(), p.data.end());
  }
  return s;
}

RunResult runShell(const std::string& command, const TempDir& dir) {
  std::string out = dir.file(".stdout"), err = dir.file(".stderr");
  std::string line = "cd '" + dir.path() + "' && KELODV='" + toolPath() + "' FFMPEG='" +
                     ffmpegPath() + "' /bin/sh -c '" + command + "' >'" + out + "' 2>'" + err + "'";
  int raw = std::system(line.c_str());
  RunResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readText(out), readText(err)};
  unlink(out.c_str());
  unlink(err.c_str());
  return r;
}

RunResult runTool(const std::string& args, const TempDir& dir) {
  return runShell("\"$KELODV\" " + args, dir);
}

bool haveFfmpeg() {
  return access(ffmpegPath(), X_OK) == 0;
}

}  // namespace kelodv::tool::test
