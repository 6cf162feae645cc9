/*
 * Exercises base::Run with ordinary tools found on PATH (sh, cat, true, printf): separate and
 * combined output, exit status and signal reporting, start failure, large standard input, working
 * directory, environment, and arguments passed without a shell. Each test starts its own child and
 * checks only the Outcome fields it returns.
 */
#include "base/process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace base {
namespace {

TEST(Run, CapturesOutputSeparately) {
  Outcome r = base::Run({.program = "sh", .args = {"-c", "echo out; echo err >&2"}});
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
}

TEST(Run, CombinesOutputWhenAsked) {
  Outcome r = base::Run({.program = "sh", .args = {"-c", "echo a; echo b >&2; echo c"}, .combineOutput = true});
  EXPECT_EQ(r.out, "a\nb\nc\n");
  EXPECT_EQ(r.err, "");
}

// The shell signals itself through $$, so it ends by a signal rather than exit(): `exited` is
// false, `exitCode` stays -1 and the error names the signal.
TEST(Run, ReportsExitStatusAndSignal) {
  struct Case {
    std::string script, error;
    bool exited;
    int code;
  };
  const Case cases[] = {
      {"exit 2", "exit status 2", true, 2},
      {"kill -9 $$", "signal: killed", false, -1},
      {"kill -TERM $$", "signal: terminated", false, -1},
  };
  for (const auto& c : cases) {
    Outcome r = base::Run({.program = "sh", .args = {"-c", c.script}});
    EXPECT_EQ(r.error, c.error) << c.script;
    EXPECT_EQ(r.exited, c.exited) << c.script;
    EXPECT_EQ(r.exitCode, c.code) << c.script;
  }
}

TEST(Run, StartFailureIsAnError) {
  Outcome r = base::Run({.program = "no-such-program-kestrel"});
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error, "exec: \"no-such-program-kestrel\": No such file or directory");
}

TEST(Run, FeedsStandardInput) {
  std::string big(1 << 20, 'x');  // larger than a pipe buffer: input and output must interleave
  Outcome r = base::Run({.program = "cat", .input = big});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out.size(), big.size());
  EXPECT_EQ(base::Run({.program = "cat"}).out, "");  // no input means /dev/null, not a hang
}

// true exits without reading, so writing the 1 MiB input meets a closed pipe; the test expects ok,
// so that failed write must neither end the test process nor become the error.
TEST(Run, ChildThatIgnoresInputDoesNotKillUs) {
  Outcome r = base::Run({.program = "true", .input = std::string(1 << 20, 'x')});
  EXPECT_TRUE(r.ok()) << r.error;
}

TEST(Run, WorkingDirectoryAndEnvironment) {
  auto dir = std::filesystem::temp_directory_path();
  Outcome r = base::Run({.program = "sh", .args = {"-c", "pwd; echo $KESTREL_X; echo $HOME"},
                   .dir = dir.string(), .env = {"KESTREL_X=1", "HOME=/nowhere"}});
  // The expected path is canonicalized so a temp directory reached through a symbolic link still
  // matches what pwd prints; HOME=/nowhere shows an env entry overriding an inherited variable.
  EXPECT_EQ(r.out, std::filesystem::canonical(dir).string() + "\n1\n/nowhere\n");
}

TEST(Run, ArgumentsReachProgramUnchanged) {
  // printf repeats "%s|" once per argument; with no shell in between, "$HOME" and ";rm -rf /"
  // arrive as literal text.
  Outcome r = base::Run({.program = "printf", .args = {"%s|", "a b", "$HOME", ";rm -rf /"}});
  EXPECT_EQ(r.out, "a b|$HOME|;rm -rf /|");
}

}  // namespace
}  // namespace base
