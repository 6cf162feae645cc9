// A real APT host installs from the repository: a package placed in a pool by hand is indexed and
// signed by the server's scanner, and this machine's apt-get verifies, downloads and installs it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/process.h"
#include "testutil/testutil.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::ReadFile;

constexpr const char* kPackage = "kestrel-e2e-probe";
constexpr const char* kVersion = "1.0-1";

// A directory that APT's unprivileged download user may write to.
void MakeAptDir(const fs::path& dir) {
  fs::create_directories(dir / "partial");
  const passwd* apt = getpwnam("_apt");
  if (!apt) return;
  for (const fs::path& p : {dir, dir / "partial"})
    if (chown(p.c_str(), apt->pw_uid, 0) != 0) FAIL() << "chown " << p;
}

class AptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "installing with apt-get needs root; run the tests as root";
    port_ = testutil::FreePort();
    sourceList_ = dir_.path() / "kestrel-e2e.list";
    MakeAptDir(dir_.path() / "lists");
    MakeAptDir(dir_.path() / "archives");
  }
  void TearDown() override {
    if (geteuid() == 0) base::Run({.program = "dpkg", .args = {"--purge", kPackage}});
  }

  // apt-get with this test's source list, package lists and download directory, so nothing of
  // the host's own APT state is read or changed except the installed packages themselves.
  base::Outcome Apt(std::vector<std::string> args) {
    std::vector<std::string> all = {"-o", "Dir::Etc::sourcelist=" + sourceList_.string(),
                                    "-o", "Dir::Etc::sourceparts=-",
                                    "-o", "Dir::State::Lists=" + (dir_.path() / "lists").string(),
                                    "-o", "Dir::Cache::archives=" + (dir_.path() / "archives").string(),
                                    "-o", "Dir::Cache::pkgcache=", "-o", "Dir::Cache::srcpkgcache="};
    all.insert(all.end(), args.begin(), args.end());
    return base::Run({.program = "apt-get", .args = all, .env = {"DEBIAN_FRONTEND=noninteractive"},
                      .combineOutput = true});
  }

  testutil::TempDir dir_{"kestrel-apt"};
  fs::path sourceList_;
  int port_ = 0;
};

TEST_F(AptTest, HostInstallsPackagePlacedInPoolByHand) {
  fs::path work = dir_.path() / "work";
  fs::path conf = dir_.path() / "server.yaml";
  std::ofstream(conf) << "role: server\nport: " << port_ << "\nwork_dir: " << work.string()
                      << "\nsigner:\n  name: E2E Signer\n  email: e2e@kestrel.test\npools: [main]\n";
  testutil::Daemon server(KESTREL_BINARY, {"serve", "-c", conf.string()}, {"KESTREL_SCAN_IDLE_MS=500"},
                          dir_.path() / "server.out");
  ASSERT_TRUE(server.WaitForOutput("start kestrel on port", 60s)) << server.Output();

  std::string arch = base::Run({.program = "dpkg", .args = {"--print-architecture"}}).out;
  arch.erase(arch.find_last_not_of("\n") + 1);
  fs::path deb = testutil::MakeDeb(dir_.path(), kPackage, kVersion, arch);
  fs::copy_file(deb, work / "repo/pool/alpha/main" / deb.filename());
  fs::path packages = work / "repo/dists/alpha/main" / ("binary-" + arch) / "Packages";
  bool indexed = false;
  for (int i = 0; i < 300 && !indexed; i++) {
    std::this_thread::sleep_for(100ms);
    indexed = fs::exists(packages) && ReadFile(packages).find(kPackage) != std::string::npos &&
              fs::exists(work / "repo/dists/alpha/InRelease");
  }
  ASSERT_TRUE(indexed) << server.Output();
  std::this_thread::sleep_for(500ms);  // let the scan that wrote the index finish signing

  // APT verifies as its unprivileged user, who cannot read the server's private copy of the key.
  fs::path key = dir_.path() / "kestrel-e2e.asc";
  fs::copy_file(work / "repo/pubkey.asc", key);
  fs::permissions(key, fs::perms(0644));
  std::ofstream(sourceList_) << "deb [signed-by=" << key.string() << "] http://127.0.0.1:" << port_ << " alpha main\n";

  base::Outcome update = Apt({"update"});
  ASSERT_TRUE(update.ok()) << update.out;
  for (const char* warning : {"unsigned", "NO_PUBKEY", "not signed", "W:", "E:"})
    EXPECT_EQ(update.out.find(warning), std::string::npos) << warning << "\n" << update.out;

  base::Outcome install = Apt({"install", "-y", std::string(kPackage) + "=" + kVersion});
  ASSERT_TRUE(install.ok()) << install.out;
  base::Outcome status = base::Run({.program = "dpkg", .args = {"-s", kPackage}});
  EXPECT_NE(status.out.find("Status: install ok installed"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find(std::string("Version: ") + kVersion), std::string::npos) << status.out;

  std::string access = ReadFile(work / "logs/access.log");
  EXPECT_NE(access.find("/pool/alpha/main/" + deb.filename().string()), std::string::npos) << access;

  EXPECT_TRUE(Apt({"remove", "-y", kPackage}).ok());
  EXPECT_EQ(base::Run({.program = "dpkg", .args = {"-s", kPackage}}).out.find("Status: install ok installed"),
            std::string::npos);
  fs::remove(sourceList_);
}

}  // namespace
