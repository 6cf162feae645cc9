/*
 * Tests loadConfig and completeServerConfig against YAML files written to a temporary directory.
 * It covers defaults, path derivation, the upload clamp, repeated server starts and rejected
 * files, then checks AccessCtrl's decisions from a table of networks, patterns, peers and
 * forwarded headers. Every test reloads the global cf, so none depends on another's state.
 */
#include "kestrel/conf.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testutil/testutil.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

class ConfTest : public ::testing::Test {
 protected:
  // Loads `yaml` (with work_dir set to the test's directory unless the text sets one).
  brisk::Err Load(const std::string& yaml, const std::string& file = "conf.yaml") {
    fs::path path = dir_.path() / file;
    fs::create_directories(path.parent_path());
    std::string text = yaml;
    // Any mention of work_dir, even inside another value, stops the append. Without the append,
    // derived paths and the log directory would fall under the default work_dir.
    if (yaml.find("work_dir") == std::string::npos) text += "\nwork_dir: " + dir_.path().string() + "\n";
    std::ofstream(path) << text;
    return loadConfig(path.string());
  }
  testutil::TempDir dir_{"kestrel-conf"};
};

TEST_F(ConfTest, DefaultsOfAServerConfiguration) {
  // The unknown key is ignored, and the flow mapping sets only chunk.
  ASSERT_EQ(Load("role: server\nunknown_key: 1\nupload: {chunk: 5}"), nullptr);
  EXPECT_EQ(cf.role, "server");
  EXPECT_EQ(cf.keep_rel, 2);
  EXPECT_EQ(cf.upload.limit, 104857600);
  EXPECT_EQ(cf.upload.chunk, 5);
  EXPECT_EQ(cf.ums, kDefaultUms);
  EXPECT_EQ(cf.port, 0);
  // cors stays empty until completeServerConfig supplies the defaults.
  EXPECT_TRUE(cf.cors.empty());
  completeServerConfig();
  EXPECT_EQ(cf.cors, kDefaultTrustedDomains);
  EXPECT_EQ(cf.dbFile, (dir_.path() / "kestrel.db").string());
  EXPECT_EQ(cf.repoRoot, (dir_.path() / "repo").string());
  EXPECT_EQ(cf.upload.store, (dir_.path() / "upload").string());
  EXPECT_TRUE(fs::is_directory(dir_.path() / "upload/wip"));
  EXPECT_TRUE(cf.upload.cors);
}

TEST_F(ConfTest, RelativeWorkDirIsReplacedByTheFilesDirectory) {
  // The relative "data" is discarded, not joined: work_dir becomes the file's own directory.
  ASSERT_EQ(Load("role: server\nwork_dir: data\n", "etc/k/conf.yaml"), nullptr);
  EXPECT_EQ(cf.work_dir, (dir_.path() / "etc/k").string());
  EXPECT_EQ(cf.logging.Path, (dir_.path() / "etc/k/logs").string());
}

TEST_F(ConfTest, SourceListPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"k.list", "/etc/apt/sources.list.d/k.list"},
      {"/tmp/k.list", "/tmp/k.list"},
  };
  for (const auto& [repo, want] : cases) {
    ASSERT_EQ(Load("role: client\nlisten:\n  repo: " + repo + "\n"), nullptr);
    EXPECT_EQ(cf.listen.repo, want);
  }
}

TEST_F(ConfTest, UploadLimitIsClamped) {
  const std::pair<std::string, int64_t> cases[] = {
      {"1", 10485760}, {"5000000000", 1048576000}, {"20000000", 20000000}};
  for (const auto& [limit, want] : cases) {
    ASSERT_EQ(Load("role: server\nupload:\n  limit: " + limit + "\n"), nullptr);
    completeServerConfig();
    EXPECT_EQ(cf.upload.limit, want) << limit;
  }
}

TEST_F(ConfTest, TlsFilesStayBelowWorkDirAcrossRestarts) {
  // The absolute tls_cert is still joined below work_dir, just like the relative key.
  ASSERT_EQ(Load("role: server\ntls_cert: /etc/ssl/c.pem\ntls_pkey: k.pem\n"), nullptr);
  completeServerConfig();
  completeServerConfig();  // a second start of the role must not join twice
  EXPECT_EQ(cf.tlsCert, (dir_.path() / "etc/ssl/c.pem").string());
  EXPECT_EQ(cf.tlsKey, (dir_.path() / "k.pem").string());
}

TEST_F(ConfTest, LoggingPathAlwaysFollowsWorkDir) {
  // The path key has no effect, while the other logging keys are read.
  ASSERT_EQ(Load("role: server\nlogging:\n  path: /var/log/x\n  debug: true\n  keep: 3\n"), nullptr);
  EXPECT_EQ(cf.logging.Path, (dir_.path() / "logs").string());
  EXPECT_TRUE(cf.logging.Debug);
  EXPECT_EQ(cf.logging.Keep, 3);
}

TEST_F(ConfTest, BadFilesAreErrors) {
  // Each is rejected with a "yaml: " prefix: an unreadable port, a port above 65535, a mapping
  // where a list is wanted, and a parse error.
  const char* cases[] = {"port: abc\n", "port: 70000\n", "pools: {a: 1}\n", "role: [unclosed\n"};
  for (const char* yaml : cases) {
    brisk::Err err = Load(yaml);
    ASSERT_NE(err, nullptr) << yaml;
    EXPECT_TRUE(err->Text().starts_with("yaml: ")) << err->Text();
  }
  // A missing file fails with an "open" message, so only the error's presence is checked.
  EXPECT_NE(loadConfig((dir_.path() / "missing.yaml").string()), nullptr);
}

struct AclCase {
  std::string name;
  std::vector<std::string> nets, dmz;
  std::string peer, forwarded, path;
  bool allowed;
};

// Peers are host:port, with IPv6 hosts in brackets. Without nets every IPv4 client passes, but an
// IPv6 one needs loopback or a DMZ match. An untrusted peer's X-Forwarded-For is ignored. When a
// trusted peer forwards, the forwarded client decides, with spaces around entries ignored, while
// an unparsable header leaves the trusted peer allowed.
TEST(AccessCtrl, Allowed) {
  const AclCase cases[] = {
      {"no nets: any IPv4 client", {}, {}, "192.0.2.1:5000", "", "/dists/x", true},
      {"no nets: IPv6 client refused", {}, {}, "[2001:db8::1]:5000", "", "/dists/x", false},
      {"no nets: IPv6 loopback", {}, {}, "[::1]:5000", "", "/dists/x", true},
      {"no nets: IPv6 client through DMZ", {}, {"^/pub/"}, "[2001:db8::1]:5000", "", "/pub/x", true},
      {"dmz path", {"10.0.0.0/8"}, {"^/pub/"}, "192.0.2.1:1", "", "/pub/x", true},
      {"outside dmz", {"10.0.0.0/8"}, {"^/pub/"}, "192.0.2.1:1", "", "/dists/x", false},
      {"untrusted peer cannot forward", {"10.0.0.0/8"}, {"^/pub/"}, "192.0.2.1:1", "10.1.1.1", "/dists/x", false},
      {"local proxy forwards outsider", {"10.0.0.0/8"}, {}, "127.0.0.1:1", "192.0.2.1", "/dists/x", false},
      {"local proxy forwards insider", {"10.0.0.0/8"}, {}, "127.0.0.1:1", " 10.9.9.9 , 192.0.2.1", "/dists/x", true},
      {"trusted peer, bad forwarded value", {"10.0.0.0/8"}, {}, "10.0.0.5:1", "not-an-ip", "/dists/x", true},
      {"trusted network", {" 10.0.0.0/8 ", ""}, {}, "10.2.3.4:1", "", "/dists/x", true},
      {"IPv6 network", {"2001:db8::/32"}, {}, "[2001:db8::7]:1", "", "/dists/x", true},
      {"unparsable peer", {}, {}, "garbage", "", "/dists/x", false},
      {"dmz is unanchored", {"10.0.0.0/8"}, {"pubkey"}, "192.0.2.1:1", "", "/a/pubkey.asc", true},
  };
  for (const auto& c : cases) {
    AccessCtrl acl;
    acl.Net = c.nets;
    acl.DMZ = c.dmz;
    acl.Init();
    web::Header header;
    // An empty forwarded value means no header at all, not an empty one.
    if (!c.forwarded.empty()) header.Set("X-Forwarded-For", c.forwarded);
    web::Request r("GET", c.path, header);
    r.WithRemoteAddr(c.peer);
    EXPECT_EQ(acl.Allowed(r), c.allowed) << c.name;
  }
}

TEST(AccessCtrl, InvalidEntriesRaise) {
  AccessCtrl badNet;
  // A /33 prefix is invalid for IPv4, so Init raises.
  badNet.Net = {"10.0.0.0/33"};
  EXPECT_THROW(badNet.Init(), brisk::Err);
  AccessCtrl badPattern;
  // An unclosed group does not compile, so Init raises.
  badPattern.DMZ = {"(unclosed"};
  EXPECT_THROW(badPattern.Init(), brisk::Err);
}

}  // namespace
}  // namespace kestrel
