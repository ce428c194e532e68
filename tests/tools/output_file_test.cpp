// Where the tool's outputs land: every kind of target, and the inputs that
// must never be overwritten.
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/test_support.h"
#include "tool_test_support.h"

namespace kelodv::tool {
namespace {

using test::runShell;
using test::TempDir;

// "kelodv" at the start of a command or after "& ", "; " runs the built tool.
std::string withTool(std::string command) {
  const std::string tool = "\"$KELODV\"";
  for (std::size_t at = 0; (at = command.find("kelodv ", at)) != std::string::npos;) {
    if (at == 0 || command[at - 1] == ' ' || command[at - 1] == '(') {
      command.replace(at, 6, tool);
      at += tool.size();
    } else {
      at += 6;
    }
  }
  return command;
}

TEST(Outputs, EveryKindOfTarget) {
  // One 625/50 frame decodes to 829440 bytes of UYVY. Commands run under
  // umask 027, so a new file is 0640; the checks must exit 0.
  const std::string pixels = "829440";
  struct Case {
    const char* name;
    std::string setup, command;
    int status;
    std::string message, check;
  } cases[] = {
      {"new file", "", "kelodv decode in.dv -o out.uyvy", 0, "",
       "test $(stat -c %a out.uyvy) = 640 && test $(stat -c %s out.uyvy) = " + pixels},
      {"existing file keeps its mode", "echo old > out.uyvy && chmod 604 out.uyvy",
       "kelodv decode in.dv -o out.uyvy", 0, "",
       "test $(stat -c %a out.uyvy) = 604 && test $(stat -c %s out.uyvy) = " + pixels},
      {"symbolic link followed", "echo old > real.uyvy && ln -s real.uyvy out.uyvy",
       "kelodv decode in.dv -o out.uyvy", 0, "",
       "test -L out.uyvy && test $(stat -c %s real.uyvy) = " + pixels},
      {"FIFO written in place", "mkfifo out.uyvy",
       "cat out.uyvy > copy & kelodv decode in.dv -o out.uyvy; s=$?; wait; exit $s", 0, "",
       "test -p out.uyvy && test $(stat -c %s copy) = " + pixels},
      {"input named again", "", "kelodv decode in.dv -o in.dv --to uyvy", 2,
       "kelodv: in.dv: is the same file as the input in.dv", "cmp in.dv orig.dv"},
      {"input through a symbolic link", "ln -s in.dv alias",
       "kelodv decode in.dv -o alias --to uyvy", 2, "alias: is the same file as the input in.dv",
       "test -L alias && cmp in.dv orig.dv"},
      {"input read through a symbolic link", "ln -s in.dv alias.dv",
       "kelodv decode alias.dv -o in.dv --to uyvy", 2, "same file as the input alias.dv",
       "cmp in.dv orig.dv"},
      {"input through a hard link", "ln in.dv twin.uyvy", "kelodv decode in.dv -o twin.uyvy", 2,
       "twin.uyvy: is the same file as the input in.dv", "cmp twin.uyvy orig.dv"},
      {"standard output appended to the input", "", "kelodv decode in.dv --to uyvy -o - >> in.dv",
       2, "standard output is the same file as the input in.dv", "cmp in.dv orig.dv"},
      {"encoder input named again", "kelodv decode in.dv -o in.y4m && cp in.y4m orig.y4m",
       "kelodv encode in.y4m -o in.y4m", 2, "in.y4m: is the same file as the input in.y4m",
       "cmp in.y4m orig.y4m"},
      // The second picture's name is the input: refused before the first.
      {"frame pattern naming the input", "cat orig.dv orig.dv > in.dv && ln in.dv f1.png",
       "kelodv decode in.dv -o f%d.png", 2, "f1.png: is the same file as the input in.dv",
       "test ! -e f0.png && cmp f1.png in.dv"},
      {"picture pattern input named as the output",
       "kelodv decode in.dv -o p0.png && cp p0.png p1.png && cp p1.png keep.png",
       "kelodv encode p%d.png -o p1.png", 2, "p1.png: is the same file as the input p1.png",
       "cmp p1.png keep.png"},
      // Two outputs of one command on one file: one would silently replace
      // the other.
      {"pictures and audio to one file", "", "kelodv decode in.dv -o out.y4m --audio out.y4m", 2,
       "out.y4m: is already an output of this command", "test ! -e out.y4m"},
      {"audio through a link to the pictures", "ln -s out.y4m a.wav",
       "kelodv decode in.dv -o out.y4m --audio a.wav", 2, "is already an output",
       "test ! -e out.y4m"},
      {"audio through a hard link to the pictures", "echo old > out.y4m && ln out.y4m a.wav",
       "kelodv decode in.dv -o out.y4m --audio a.wav", 2, "is already an output",
       "test \"$(cat out.y4m)\" = old"},
      {"pictures and audio to standard output", "", "kelodv decode in.dv -o - --audio - > both", 2,
       "is already an output", "test ! -s both"},
      {"picture pattern naming the audio", "", "kelodv decode in.dv -o f%d.png --audio f0.png", 2,
       "f0.png: is already an output", "test ! -e f0.png"},
      // SIGKILL once the output is open (its unnamed file shows in the
      // process's descriptors); nothing may be left.
      {"killed run", "mkfifo slow",
       "(cat in.dv; exec sleep 30) > slow & feeder=$!; kelodv decode slow -o out.uyvy & pid=$!; "
       "i=0; while [ $i -lt 400 ] && ! ls -l /proc/$pid/fd | grep -q deleted; do sleep 0.05; "
       "i=$((i+1)); done; ls -l /proc/$pid/fd | grep -q deleted; seen=$?; kill -9 $pid; "
       "kill $feeder; wait; exit $seen",
       0, "",
       "test -z \"$(ls -A | grep -v -x -e in.dv -e orig.dv -e slow -e .stdout -e .stderr)\""},
  };
  const auto frame = kelodv::test::readFile(kelodv::test::fixturePath("bars_625_420.dv"));
  ASSERT_EQ(frame.size(), 144000u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    test::writeBytes(dir.file("orig.dv"), frame);
    test::writeBytes(dir.file("in.dv"), frame);
    if (!c.setup.empty()) {
      ASSERT_EQ(runShell(withTool(c.setup), dir).status, 0);
    }
    auto r = runShell("umask 027; " + withTool(c.command), dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.message.empty()) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    auto check = runShell(c.check, dir);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
}

// Pictures are written on a thread of their own and frames worked on
// several; where no thread can start (the user's process limit reached),
// the work is done in place and the run goes on. The limit holds for a user
// other than root, so the tool runs as nobody.
TEST(Outputs, RunsWhereNoThreadCanStart) {
  if (geteuid() != 0) GTEST_SKIP() << "running the tool as another user needs root";
  TempDir dir;
  if (runShell("command -v setpriv && command -v prlimit && id nobody && getent group nogroup", dir)
          .status != 0) {
    GTEST_SKIP() << "no setpriv, prlimit or nobody here";
  }
  test::writeBytes(dir.file("in.dv"),
                   kelodv::test::readFile(kelodv::test::fixturePath("bars_625_420.dv")));
  ASSERT_EQ(runShell("\"$KELODV\" decode in.dv -o plain.uyvy -q && "
                     "\"$KELODV\" decode in.dv -o plain.y4m -q && "
                     "\"$KELODV\" encode plain.y4m -o plain.dv -q",
                     dir)
                .status,
            0);
  // The tool copied in, where nobody may run it whatever folder it was built
  // in; the leak check of a sanitizer build needs a thread of its own too.
  ASSERT_EQ(
      runShell("cp \"$KELODV\" kelodv && chmod 755 . kelodv && chmod 644 in.dv plain.y4m", dir)
          .status,
      0);
  const struct {
    const char* args;
    const char* out;
    const char* expected;
  } kRuns[] = {
      {"decode in.dv --to uyvy -o - --threads 1", "limited1.uyvy", "plain.uyvy"},
      {"decode in.dv --to uyvy -o - --threads 4", "limited4.uyvy", "plain.uyvy"},
      {"encode plain.y4m -o - --threads 4", "limited4.dv", "plain.dv"},
  };
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.args);
    auto r = runShell(std::string("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
                                  "setpriv --reuid=nobody --regid=nogroup --clear-groups "
                                  "prlimit --nproc=1 ./kelodv ") +
                          run.args + " -q > " + run.out,
                      dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::readBytes(dir.file(run.out)), test::readBytes(dir.file(run.expected)));
  }
}

}  // namespace
}  // namespace kelodv::tool
