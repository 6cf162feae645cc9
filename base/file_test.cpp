/*
 * Tests ReplaceFile inside a scratch directory made under the system temp directory before each
 * test and removed after it. The cases check whole replacement, exact permission bits over a stale
 * temporary, and that a failed call leaves the old target content.
 */
#include "base/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace base {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at the same time apart.
    dir_ = fs::temp_directory_path() / ("kestrel-file-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ReplaceFileTest, ReplacesWholeAndLeavesNoTemporary) {
  fs::path p = dir_ / "Packages";
  ReplaceFile(p, "old");
  ReplaceFile(p, "new content");
  EXPECT_EQ(Slurp(p), "new content");
  EXPECT_FALSE(fs::exists(dir_ / "Packages.NEW"));
}

// The stale temporary has every permission bit set; ReplaceFile must unlink it, since the O_EXCL
// open would otherwise fail, and only then does the new file carry 0600.
TEST_F(ReplaceFileTest, ModeIsExactEvenOverAnOldTemporary) {
  fs::path p = dir_ / "config.json";
  std::ofstream(dir_ / "config.json.wip") << "stale";
  fs::permissions(dir_ / "config.json.wip", fs::perms::all);
  ReplaceFile(p, "{}", 0600, ".wip");
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  // Only the permission bits are compared; st_mode also carries the file-type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ReplaceFileTest, FailureKeepsTheTarget) {
  fs::path p = dir_ / "kept";
  ReplaceFile(p, "v1");
  // The suffix makes the temporary path "kept/missing/dir", a path under a regular file, so open
  // fails and the throw comes before rename.
  EXPECT_THROW(ReplaceFile(p, "v2", 0644, "/missing/dir"), std::system_error);
  EXPECT_EQ(Slurp(p), "v1");
}

}  // namespace
}  // namespace base
