// The tool's version query, the null output without -o, and binary output
// refused on a terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "common/test_support.h"
#include "kelodv/version.h"
#include "options.h"
#include "output_file.h"
#include "tool_test_support.h"

namespace kelodv::tool {
namespace {

using test::runTool;
using test::TempDir;

TEST(ToolVersion, BothSpellingsPrintTheVersions) {
  TempDir dir;
  for (const char* args : {"--version", "version", "--cpu reference version"}) {
    auto r = runTool(args, dir);
    EXPECT_EQ(r.status, 0) << args << r.err;
    EXPECT_EQ(r.out, std::string("kelodv ") + KELODV_VERSION_STRING + " (library " +
                         KELODV_VERSION_STRING + ")\n")
        << args;
  }
  EXPECT_EQ(runTool("version extra", dir).status, kExitFailure);
}

TEST(ToolNullOutput, NeedsNoOutputFile) {
  TempDir dir;
  ASSERT_EQ(runTool("decode " + kelodv::test::fixturePath("bars_625_420.dv") + " --to null -q", dir)
                .status,
            0);
  EXPECT_TRUE(dir.entries().empty());
  // Every other output still needs one.
  EXPECT_EQ(runTool("decode " + kelodv::test::fixturePath("bars_625_420.dv") + " --to yuy2 -q", dir)
                .status,
            kExitFailure);
}

// Standard output on a pseudo-terminal that the test holds itself.
TEST(ToolTerminalOutput, BinaryOutputIsNotWrittenToATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(slave, STDOUT_FILENO), STDOUT_FILENO);
  OutputFile out;
  std::string error;
  const bool opened = out.open("-", &error);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(slave);
  close(master);
  EXPECT_FALSE(opened);
  EXPECT_NE(error.find("terminal"), std::string::npos) << error;
}

}  // namespace
}  // namespace kelodv::tool
