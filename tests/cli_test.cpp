// The command line as an operator meets it: exit statuses, help, version and the client state file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/process.h"
#include "testutil/testutil.h"

namespace {

namespace fs = std::filesystem;

// Runs the built binary as a child process with HOME pointed at a temporary directory, so the
// client state under HOME/.kestrel is private to each test.
class CliTest : public ::testing::Test {
 protected:
  base::Outcome Kestrel(std::vector<std::string> args, const fs::path& home) {
    return base::Run({.program = KESTREL_BINARY, .args = std::move(args), .env = {"HOME=" + home.string()}});
  }
  base::Outcome Kestrel(std::vector<std::string> args) { return Kestrel(std::move(args), home_); }

  testutil::TempDir tmp_{"kestrel-cli"};
  const fs::path& home_ = tmp_.path();
};

TEST_F(CliTest, VersionNeedsNothingAndTouchesNothing) {
  // HOME names a directory that does not exist; `version` must still succeed and must not create
  // it.
  fs::path missing = home_ / "missing";
  base::Outcome r = Kestrel({"version"}, missing);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "V156.cab8905-dev (2025-11-11 15:19:45 +0800)\n");
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(CliTest, RejectedCommandLinesExit80) {
  // Each of these six command lines is rejected during parsing: exit status 80, a message on
  // stderr, nothing on stdout.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"serve"}, {"bogus"}, {"login", "onlyone"}, {"version", "--bogus"}, {"publish", "alpha"},
  };
  for (const auto& args : cases) {
    base::Outcome r = Kestrel(args);
    EXPECT_EQ(r.exitCode, 80) << testing::PrintToString(args);
    EXPECT_FALSE(r.err.empty()) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "") << testing::PrintToString(args);
  }
  // Rejected command lines leave no state directory behind.
  EXPECT_FALSE(fs::exists(home_ / ".kestrel"));
}

TEST_F(CliTest, HelpShowsTheCommandModel) {
  base::Outcome top = Kestrel({"--help"});
  EXPECT_EQ(top.exitCode, 0);
  for (const char* text : {"Lumenfold Deployment Service V4", "启动服务", "安装、升级或降级软件包", "获取访问令牌",
                           "查询或删除软件包", "推送软件包到指定通道", "显示版本信息", "服务器URL", "调试模式",
                           "Show context-sensitive help."})
    EXPECT_NE(top.out.find(text), std::string::npos) << text;

  // Per-command help is reached with -h as well as --help and exits 0.
  base::Outcome serve = Kestrel({"serve", "-h"});
  EXPECT_EQ(serve.exitCode, 0);
  EXPECT_NE(serve.out.find("配置文件"), std::string::npos) << serve.out;
  EXPECT_NE(serve.out.find("--config"), std::string::npos) << serve.out;

  base::Outcome package = Kestrel({"package", "--help"});
  for (const char* text : {"包名", "软件池", "发布通道（仅用于删除）", "删除指定软件包的指定版本（CSV格式）", "-p", "-c"})
    EXPECT_NE(package.out.find(text), std::string::npos) << text;
}

TEST_F(CliTest, ServerFlagIsStoredInPrivateStateFile) {
  // The command itself fails with exit 1, but the --server value is saved first.
  base::Outcome r = Kestrel({"package", "--server", "http://h:1/"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.rfind("kestrel: error: ", 0), 0u) << r.out;

  fs::path file = home_ / ".kestrel" / "config.json";
  // The saved file holds an empty token beside the URL, and its permission bits are 0600.
  EXPECT_EQ(testutil::ReadFile(file), "{\n    \"token\": \"\",\n    \"server\": \"http://h:1/\"\n}\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CliTest, MissingServerUrlIsRefused) {
  // Leaving out --server and passing an empty one get the same refusal on stdout.
  for (const auto& args : std::vector<std::vector<std::string>>{{"login", "a", "b"}, {"login", "a", "b", "--server", ""}}) {
    base::Outcome r = Kestrel(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "ERROR: 服务器URL未设置，请使用'--server'参数\n");
  }
}

TEST_F(CliTest, GlobalFlagsWorkAfterTheCommand) {
  // Global flags after the command are still parsed; login fails, yet the URL is stored for the
  // next call.
  base::Outcome first = Kestrel({"login", "a", "b", "--server", "http://stored", "--debug"});
  EXPECT_EQ(first.exitCode, 1);
  // The stored URL now serves a later command that does not name one.
  base::Outcome second = Kestrel({"package"});
  EXPECT_EQ(second.exitCode, 1);
  // `package` without --server finds the stored URL, so the missing-URL message must not appear.
  EXPECT_EQ(second.out.find("ERROR: 服务器URL未设置"), std::string::npos) << second.out;
}

TEST_F(CliTest, UnreadableStateFileFailsLikeACommand) {
  fs::create_directories(home_ / ".kestrel");
  // A state file that is not valid JSON makes the command fail with exit 1 and the usual error
  // prefix, not the parse status 80.
  std::ofstream(home_ / ".kestrel" / "config.json") << "{broken";
  base::Outcome r = Kestrel({"package", "--server", "http://h"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.rfind("kestrel: error: ", 0), 0u) << r.out;
}

}  // namespace
