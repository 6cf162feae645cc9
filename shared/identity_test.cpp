#include "shared/identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/process.h"

namespace shared {
namespace {

namespace fs = std::filesystem;

TEST(Identity, NameOfRunningExecutable) {
  InitIdentity();
  EXPECT_EQ(ExecutableName(), "shared_test");
  EXPECT_EQ(SysVer(), "");
  EXPECT_EQ(UserAgent(), "shared_test ");  // ends with the blank although the version is empty
}

TEST(Identity, SymbolicLinkGivesTheTargetsName) {
  fs::path link = fs::temp_directory_path() / ("other-name-" + std::to_string(getpid()));
  fs::create_symlink(fs::canonical("/proc/self/exe"), link);
  // Started through the link, the test above still sees the name of the file the link points to.
  base::Outcome r = base::Run({.program = link.string(),
                               .args = {"--gtest_filter=Identity.NameOfRunningExecutable"},
                               .combineOutput = true});
  fs::remove(link);
  EXPECT_TRUE(r.ok()) << r.out;
  EXPECT_NE(r.out.find("1 test from Identity"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace shared
