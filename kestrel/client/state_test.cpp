/*
 * Exercises ClientState Load and Save on files in a temporary directory. It covers trimming the
 * server URL, keeping fields when the file or a member is missing, raising on bad files, and
 * writing an escaped mode-0600 file that survives a failed rewrite.
 */
#include "kestrel/client/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "brisk/error.h"
#include "testutil/testutil.h"

namespace kestrel::client {
namespace {

namespace fs = std::filesystem;

class ClientStateTest : public ::testing::Test {
 protected:
  // Each call truncates the file, so table rows never mix.
  void Write(const std::string& text) { std::ofstream(file()) << text; }
  std::string Read() { return testutil::ReadFile(file()); }
  fs::path file() const { return dir_ / "config.json"; }
  testutil::TempDir tmp_{"kestrel-state"};
  // Declared after tmp_, so the reference binds to an already initialized member.
  const fs::path& dir_ = tmp_.path();
};

TEST_F(ClientStateTest, LoadDropsOneTrailingSlash) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://h:1/", "http://h:1"},
      {"http://h:1//", "http://h:1/"},
      {"http://h:1", "http://h:1"},
  };
  for (const auto& [stored, want] : cases) {
    // The unknown "other" member is ignored.
    Write(R"({"server": ")" + stored + R"(", "token": "t", "other": 1})");
    ClientState s;
    s.Load(file());
    EXPECT_EQ(s.Server, want);
    EXPECT_EQ(s.Token, "t");
  }
}

TEST_F(ClientStateTest, MissingFileAndMembersLeaveFields) {
  ClientState s{.Token = "keep", .Server = "http://x"};
  s.Load(dir_ / "absent.json");
  EXPECT_EQ(s.Token, "keep");
  Write(R"({"token": "new"})");
  s.Load(file());
  EXPECT_EQ(s.Token, "new");
  EXPECT_EQ(s.Server, "http://x");
}

TEST_F(ClientStateTest, BadFilesRaise) {
  const char* cases[] = {"not json", "[1,2]", R"({"token": 5})"};
  for (const char* text : cases) {
    Write(text);
    ClientState s;
    EXPECT_THROW(s.Load(file()), brisk::Err) << text;
  }
}

TEST_F(ClientStateTest, SaveWritesIndentedEscapedPrivateFile) {
  ClientState s{.Token = "a<b>&c", .Server = "http://h:1/"};
  s.Save(file());
  EXPECT_EQ(Read(), "{\n    \"token\": \"a\\u003cb\\u003e\\u0026c\",\n    \"server\": \"http://h:1/\"\n}\n");
  struct stat st {};
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir_ / "config.json.wip"));
  ClientState back;
  back.Load(file());
  EXPECT_EQ(back.Token, "a<b>&c");
}

TEST_F(ClientStateTest, FailedSaveKeepsOldFile) {
  ClientState{.Token = "old", .Server = "s"}.Save(file());
  fs::create_directory(dir_ / "config.json.wip");  // the temporary name cannot be a file now
  // A non-empty directory at the temporary name makes the replacement fail, so the old file must
  // stay.
  fs::create_directory(dir_ / "config.json.wip" / "x");
  ClientState fresh{.Token = "new", .Server = "s"};
  EXPECT_ANY_THROW(fresh.Save(file()));
  ClientState back;
  back.Load(file());
  EXPECT_EQ(back.Token, "old");
}

}  // namespace
}  // namespace kestrel::client
