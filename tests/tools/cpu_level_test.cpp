// The built program at both kernel levels: what `kernels` reports, and that
// the level changes only the code that runs, not what decodes come out as.
#include <gtest/gtest.h>

#include <sstream>

#include "common/test_support.h"
#include "kernels/cpu_features.h"
#include "kernels/kernel_names.h"
#include "tool_test_support.h"

namespace kelodv::tool {
namespace {

using test::readBytes;
using test::runTool;
using test::TempDir;

struct SlotLine {
  std::string planned, installed;
};

// The "SLOT PLANNED INSTALLED" row of every slot the library names.
std::vector<SlotLine> slotLines(const std::string& out) {
  std::vector<SlotLine> rows;
  for (const KernelSlotChoice& c : planKernels(CpuFeatures{})) {
    std::size_t at = out.find(std::string("\n") + c.slot + " ");
    if (at == std::string::npos) {
      ADD_FAILURE() << "no row for " << c.slot << " in\n" << out;
      rows.push_back({});
      continue;
    }
    std::istringstream line(out.substr(at + 1, out.find('\n', at + 1) - at - 1));
    std::string slot;
    SlotLine row;
    line >> slot >> row.planned >> row.installed;
    rows.push_back(row);
  }
  return rows;
}

TEST(CpuLevel, KernelsReportsEverySlotAndReferenceMeansReference) {
  TempDir dir;
  auto native = runTool("kernels", dir);
  ASSERT_EQ(native.status, 0) << native.err;
  EXPECT_NE(native.out.find("processor       "), std::string::npos) << native.out;
  EXPECT_NE(native.out.find("detected        "), std::string::npos);
  EXPECT_NE(native.out.find("kernel level    native"), std::string::npos);
  EXPECT_NE(native.out.find("segment coder   "), std::string::npos);
  for (const SlotLine& row : slotLines(native.out)) {
    EXPECT_FALSE(row.planned.empty() || row.installed.empty()) << native.out;
  }

  const KernelChoices reference = planKernels(CpuFeatures{});
  // Both places the option may go.
  for (const char* args : {"kernels --cpu reference", "--cpu reference kernels"}) {
    auto r = runTool(args, dir);
    ASSERT_EQ(r.status, 0) << args << r.err;
    EXPECT_NE(r.out.find("detected        none"), std::string::npos) << args << r.out;
    EXPECT_NE(r.out.find("kernel level    reference (0 of " + std::to_string(kKernelSlotCount)),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("segment coder   SegmentCoder\n"), std::string::npos) << r.out;
    std::vector<SlotLine> rows = slotLines(r.out);
    for (int i = 0; i < kKernelSlotCount; ++i) {
      EXPECT_EQ(rows[i].planned, reference[i].installed) << args << " " << reference[i].slot;
      EXPECT_EQ(rows[i].installed, reference[i].installed) << args << " " << reference[i].slot;
    }
  }
}

TEST(CpuLevel, DecodesAreTheSameAtBothLevels) {
  TempDir dir;
  // Every output kernel slot: two- and four-byte pixels at each scale.
  struct Case {
    const char* fixture;
    const char* output;
    const char* scale;
  } cases[] = {
      {"detail_525_411.dv", "out.y4m", "full"},  {"detail_625_420.dv", "out.y4m", "full"},
      {"detail_625_411.dv", "out.argb", "full"}, {"detail_525_411.dv", "out.bgra", "half"},
      {"detail_625_420.dv", "out.uyvy", "half"}, {"detail_625_411.dv", "out.uyvy", "quarter"},
  };
  for (const Case& c : cases) {
    std::string command = "decode " + kelodv::test::fixturePath(c.fixture) + " -q -o " + c.output +
                          " --scale " + c.scale;
    std::string out = dir.file(c.output);
    ASSERT_EQ(runTool(command, dir).status, 0) << command;
    auto native = readBytes(out);
    auto r = runTool(command + " --cpu reference", dir);
    ASSERT_EQ(r.status, 0) << command << r.err;
    EXPECT_FALSE(native.empty()) << command;
    EXPECT_TRUE(readBytes(out) == native) << command;
  }
}

TEST(CpuLevel, EncodesValidFramesAtBothLevels) {
  TempDir dir;
  auto y4m = test::syntheticY4m(720, 576, ChromaLayout::k420PalDv, 2);
  test::writeBytes(dir.file("in.y4m"), std::vector<std::uint8_t>(y4m.begin(), y4m.end()));
  for (const char* level : {"native", "reference"}) {
    std::string out = std::string(level) + ".dv";
    auto r = runTool("encode in.y4m -q -o " + out + " --cpu " + level, dir);
    ASSERT_EQ(r.status, 0) << level << r.err;
    EXPECT_EQ(readBytes(dir.file(out)).size(), 2u * 144000) << level;
    auto info = runTool("info " + out, dir);
    EXPECT_EQ(info.status, 0) << level << info.err;
    EXPECT_NE(info.out.find("DV25 PAL 420"), std::string::npos) << level;
    EXPECT_EQ(runTool("decode " + out + " -q -o back.y4m --cpu " + level, dir).status, 0);
  }
}

TEST(CpuLevel, UnknownLevelIsAUsageError) {
  TempDir dir;
  for (const char* args : {"kernels --cpu sse9", "--cpu fast kernels", "info x.dv --cpu=mmx",
                           "decode x.dv -o out.y4m --cpu", "demo --cpu Native -q"}) {
    auto r = runTool(args, dir);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("--cpu"), std::string::npos) << args << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << args;
  }
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace kelodv::tool
