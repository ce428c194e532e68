// Registration problems named by the host, and the kelodv-host program on
// good and bad input.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/test_support.h"
#include "component_harness.h"

namespace kelodv::test {
namespace {

namespace fs = std::filesystem;

class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/kelodv-host-test-XXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "";
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }
  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream(path_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  void copy(const std::string& from, const std::string& name) const {
    fs::copy_file(from, path_ / name, fs::copy_options::overwrite_existing);
  }

 private:
  fs::path path_;
};

TEST(HostRegistration, SaysWhyAComponentIsLeftOut) {
  const std::string rsrc = "libkelodv_component.rsrc", so = "libkelodv_component.so";
  struct Case {
    const char* name;
    void (*setup)(const Scratch&, const std::string& rsrc, const std::string& so);
    int registered;
    const char* problem;      // in the registration problems, or nullptr
    const char* loadProblem;  // when the code fails to load, or nullptr
  } const cases[] = {
      {"missing folder", nullptr, 0, "No such file or directory", nullptr},
      {"empty folder", [](const Scratch&, const std::string&, const std::string&) {}, 0,
       "no component resource files", nullptr},
      {"malformed resources",
       [](const Scratch& s, const std::string& r, const std::string&) {
         s.write(r, {0, 0, 0, 16, 1, 2, 3});
       },
       0, "malformed resource file", nullptr},
      {"no code library",
       [](const Scratch& s, const std::string& r, const std::string&) {
         s.copy(KELODV_RESOURCE_FILE, r);
       },
       0, "not found", nullptr},
      {"code that is not a library",
       [](const Scratch& s, const std::string& r, const std::string& l) {
         s.copy(KELODV_RESOURCE_FILE, r);
         s.write(l, {'n', 'o', 't', ' ', 'E', 'L', 'F'});
       },
       2, nullptr, "file too short"},
      {"library without the entry point",
       [](const Scratch& s, const std::string& r, const std::string& l) {
         s.copy(KELODV_RESOURCE_FILE, r);
         s.copy(KELODV_HOST_LIBRARY, l);
       },
       2, nullptr, "no entry point KELO_ComponentDispatch"},
      {"working component",
       [](const Scratch& s, const std::string& r, const std::string& l) {
         s.copy(KELODV_RESOURCE_FILE, r);
         s.copy(KELODV_COMPONENT_LIBRARY, l);
       },
       2, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    std::string folder = scratch / "components";
    if (c.setup) {
      fs::create_directory(folder);
      c.setup(scratch, "components/" + rsrc, "components/" + so);
    }
    unregisterFileComponents();
    std::vector<RegistrationProblem> problems;
    EXPECT_EQ(registerComponentsInFolder(folder, &problems), c.registered);
    std::string said;
    for (const auto& p : problems) said += p.path + ": " + p.reason + "\n";
    if (c.problem) {
      EXPECT_NE(said.find(c.problem), std::string::npos) << said;
    } else {
      EXPECT_TRUE(problems.empty()) << said;
    }
    Component found = findNextComponent(nullptr, {0, kCodecType, 0, 0, 0});
    ASSERT_EQ(found != nullptr, c.registered > 0);
    if (!found) continue;
    std::string reason;
    EXPECT_EQ(loadComponentCode(found, &reason), c.loadProblem == nullptr) << reason;
    if (c.loadProblem) {
      EXPECT_NE(reason.find(c.loadProblem), std::string::npos) << reason;
    }
  }
  unregisterFileComponents();
}

struct ProgramRun {
  int status;
  std::string out;
};

ProgramRun runHost(const std::string& args, const Scratch& scratch) {
  const std::string out = scratch / "out.txt";
  const std::string line = std::string(KELODV_HOST_PROGRAM) + " " + args + " >" + out + " 2>&1";
  const int raw = std::system(line.c_str());
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text.str()};
}

TEST(HostProgram, FramesAndFolders) {
  if (std::string(KELODV_HOST_PROGRAM).empty()) GTEST_SKIP() << "kelodv-host not built";
  Scratch scratch;
  std::vector<std::uint8_t> ntsc = componentFixture("ntsc411.dv");
  std::vector<std::uint8_t> two = ntsc;
  two.insert(two.end(), ntsc.begin(), ntsc.end());
  scratch.write("two525.dv", two);
  std::vector<std::uint8_t> pal = componentFixture("pal420.dv");
  scratch.write("cut625.dv", {pal.begin(), pal.begin() + 100000});
  pal[4] = static_cast<std::uint8_t>((pal[4] & 0xF8) | 5);
  scratch.write("apt5.dv", pal);
  std::vector<std::uint8_t> noise(150000);
  kelodv::test::Rng rng(12);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng.next());
  scratch.write("noise.dv", noise);
  fs::create_directory(scratch.path() / "empty");

  const std::string built = std::string("registered 2 component(s) from ") + KELODV_COMPONENT_DIR;
  struct Case {
    std::string args;
    int status;
    std::string said;
  } const cases[] = {
      {"list", 0, built},
      {"decode " + scratch / "two525.dv", 0, "(525/60, 720x480): result 0"},
      {"decode " + scratch / "two525.dv", 0, "status 0, every pixel decoded"},
      {"decode " + scratch / "noise.dv", 1, "not a DV frame"},
      {"decode " + scratch / "apt5.dv", 1, "frame not decoded (status -4: application ID 5"},
      {"decode " + scratch / "cut625.dv", 1, "100000 bytes; the 625/50 frame"},
      {"--components " + scratch / "empty" + " roundtrip", 1, "no component resource files"},
      {"roundtrip --dv " + scratch / "missing/frame.dv", 1, "cannot write"},
      {"decode " + scratch / "two525.dv" + " --ppm " + scratch / "two525.dv", 1,
       "is the same file as the input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProgramRun r = runHost(c.args, scratch);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
  }
  EXPECT_EQ(fs::file_size(scratch / "two525.dv"), two.size());
}

}  // namespace
}  // namespace kelodv::test
