#include "kestrel/server/scan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "kestrel/conf.h"
#include "kestrel/server/store.h"
#include "testutil/testutil.h"

namespace kestrel::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The store is opened once per process, so it lives in a directory that outlasts every test.
const fs::path& StoreDir() {
  static testutil::TempDir dir("kestrel-scan-store");
  return dir.path();
}

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cf = Config{};
    cf.work_dir = StoreDir().string();
    cf.dbFile = (StoreDir() / "kestrel.db").string();
    cf.repoRoot = repo_.path().string();
    cf.pools = {"main"};
    initStore();
    tabula::Exec(Store(), "DELETE FROM instat");
  }
  void Place(const std::string& chan, const std::string& pool, const std::string& name, const std::string& ver) {
    fs::path dir = repo_.path() / "pool" / chan / pool;
    fs::create_directories(dir);
    std::ofstream(dir / (name + "_" + ver + "_all.deb")) << "package";
  }
  void Installed(const std::string& name, const std::string& ver) {
    tabula::Exec(Store(), "INSERT INTO instat (name, chan, pool, ver, site, time) VALUES (?, 'alpha', 'main', ?, 'h1', 0)",
                 {name, ver});
  }
  // The versions of `name` left anywhere below pool/.
  std::set<std::string> Left(const std::string& name) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(repo_.path() / "pool")) {
      std::string base = e.path().filename().string();
      if (e.is_regular_file() && base.starts_with(name + "_"))
        out.insert(e.path().parent_path().parent_path().filename().string() + ":" + base.substr(name.size() + 1, base.rfind('_') - name.size() - 1));
    }
    return out;
  }

  testutil::TempDir repo_{"kestrel-scan-repo"};
};

TEST_F(ScanTest, KeepsNewestReleasesLatestAndInstalled) {
  struct Case {
    std::string name;
    std::vector<std::string> installed;
    int removed;
    std::set<std::string> left;
  };
  const Case cases[] = {
      {"none installed", {}, 2, {"alpha:10-1", "alpha:9-1"}},
      {"8-1 installed", {"8-1"}, 1, {"alpha:10-1", "alpha:9-1", "alpha:8-1"}},
  };
  cf.keep_rel = 2;
  for (const auto& c : cases) {
    tabula::Exec(Store(), "DELETE FROM instat");
    for (const char* v : {"10-1", "9-1", "8-1", "7-1"}) Place("alpha", "main", "tool", v);
    for (const auto& v : c.installed) Installed("tool", v);
    // 9-1 is the latest of alpha by text comparison; it is among the newest two anyway.
    EXPECT_EQ(removeObsoleted(), c.removed) << c.name;
    EXPECT_EQ(Left("tool"), c.left) << c.name;
  }
}

TEST_F(ScanTest, LatestOfAnyChannelStays) {
  cf.keep_rel = 2;
  for (const char* v : {"10-1", "11-1", "12-1"}) Place("alpha", "main", "app", v);
  Place("stable", "main", "app", "5-1");
  Place("beta", "main", "app", "6-1");
  Place("beta", "main", "app", "4-1");
  // Newest two releases: 12-1 and 11-1. Latest by text: alpha 12-1, beta 6-1, stable 5-1.
  EXPECT_EQ(removeObsoleted(), 2);  // 10-1 in alpha and 4-1 in beta
  EXPECT_EQ(Left("app"), (std::set<std::string>{"alpha:11-1", "alpha:12-1", "beta:6-1", "stable:5-1"}));
}

TEST_F(ScanTest, VersionIsRemovedFromEveryChannelThatHoldsIt) {
  cf.keep_rel = 1;
  Place("alpha", "main", "lib", "3-1");
  Place("alpha", "main", "lib", "2-1");
  Place("beta", "main", "lib", "3-1");
  Place("beta", "main", "lib", "2-1");
  Place("beta", "main", "lib", "1-1");
  EXPECT_EQ(removeObsoleted(), 3);  // 2-1 in both channels, 1-1 in beta
  EXPECT_EQ(Left("lib"), (std::set<std::string>{"alpha:3-1", "beta:3-1"}));
}

TEST_F(ScanTest, FilesThatAreNoPackagesAreIgnored) {
  cf.keep_rel = 1;
  Place("alpha", "main", "x", "1-1");
  Place("alpha", "main", "x", "2-1");
  std::ofstream(repo_.path() / "pool/alpha/main/README") << "not a package";
  std::ofstream(repo_.path() / "pool/alpha/main/nounderscore.deb") << "odd";
  EXPECT_EQ(removeObsoleted(), 1);
  EXPECT_EQ(Left("x"), (std::set<std::string>{"alpha:2-1"}));
  EXPECT_TRUE(fs::exists(repo_.path() / "pool/alpha/main/README"));
  EXPECT_TRUE(fs::exists(repo_.path() / "pool/alpha/main/nounderscore.deb"));
}

// The scanner thread lives for the rest of the process, so this test comes last.
TEST_F(ScanTest, ScannerServesRequestsInTurnAndNeverWaitsOnRequesters) {
  cf.keep_rel = 0;  // no clean-up: obsolete versions stay through full scans
  for (const char* d : {"dists/alpha/main", "dists/beta/main", "dists/stable/main"}) fs::create_directories(repo_.path() / d);
  testutil::MakeDeb(repo_.path() / "pool/beta/main", "tool", "1.0-1");
  testutil::MakeDeb(repo_.path() / "pool/beta/main", "tool", "2.0-1");
  testutil::MakeDeb(repo_.path() / "pool/beta/main", "tool", "3.0-1");
  setScanIdlePeriod(300ms);
  initRepoScan();

  // A requester that gives up at once gets 504; the scanner still finishes and takes the next one.
  EXPECT_EQ(requestPoolScan("beta", "main", 0ms).Code, 504);
  std::vector<std::thread> requesters;
  std::vector<int64_t> codes(3, 0);
  for (int i = 0; i < 3; i++)
    requesters.emplace_back([&, i] { codes[i] = requestPoolScan("beta", "main", 30s).Code; });
  for (auto& t : requesters) t.join();
  EXPECT_EQ(codes, (std::vector<int64_t>{200, 200, 200}));
  std::string packages = testutil::ReadFile(repo_.path() / "dists/beta/main/binary-all/Packages");
  EXPECT_NE(packages.find("Version: 1.0-1"), std::string::npos);
  EXPECT_TRUE(fs::exists(repo_.path() / "dists/beta/Release"));

  // Idle periods bring full scans, which write every channel's release file.
  fs::path stableRelease = repo_.path() / "dists/stable/Release";
  for (int i = 0; i < 100 && !fs::exists(stableRelease); i++) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(fs::exists(stableRelease));
  EXPECT_EQ(Left("tool").size(), 3u);
}

}  // namespace
}  // namespace kestrel::server
