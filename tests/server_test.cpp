// The repository server as a process: start-up on a fresh work directory, the files it lays out,
// static serving with its access log, and the start-up failures that end the process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/process.h"
#include "testutil/testutil.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::ReadFile;

// Permission bits of `p`, or -1 when stat fails, so a missing path never matches an expected mode.
int Mode(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

class ServerTest : public ::testing::Test {
 protected:
  // The port is picked per test; FreePort releases it, so it is only very likely, not certain, to
  // still be free at start-up.
  void SetUp() override { port_ = testutil::FreePort(); }

  fs::path WriteConfig(const std::string& extra = "") {
    fs::path conf = dir_.path() / "server.yaml";
    std::ofstream(conf) << "role: server\n"
                        << "port: " << port_ << "\n"
                        << "work_dir: " << work().string() << "\n"
                        << "signer:\n  name: Test Signer\n  email: signer@kestrel.test\n"
                        << "pools: [main, extra]\n"
                        << "acl:\n  nets: [10.0.0.0/8]\n"
                        << extra;
    return conf;
  }
  std::unique_ptr<testutil::Daemon> Start(const fs::path& conf) {
    auto d = std::make_unique<testutil::Daemon>(KESTREL_BINARY, std::vector<std::string>{"serve", "-c", conf.string()},
                                                std::vector<std::string>{}, dir_.path() / "server.out");
    // The banner includes the port, so output from another server cannot satisfy the wait; EXPECT
    // keeps the test running so later checks show what went wrong.
    EXPECT_TRUE(d->WaitForOutput("start kestrel on port " + std::to_string(port_), 60s)) << d->Output();
    // Destroying the returned Daemon stops the server.
    return d;
  }
  // GET of `path` from 127.0.0.1: the status code, and the body in `body`.
  int Get(const std::string& path, std::string* body = nullptr, const std::vector<std::string>& extra = {}) {
    // --path-as-is keeps "..", so traversal paths reach the server unnormalised; -w prints only
    // the status code on stdout while the body goes to a file.
    std::vector<std::string> args = {"-s", "--path-as-is", "-o", (dir_.path() / "body").string(), "-w", "%{http_code}",
                                     "--max-time", "10"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("http://127.0.0.1:" + std::to_string(port_) + path);
    base::Outcome r = base::Run({.program = "curl", .args = args});
    // The body file is removed after each call, so a call that gets no body cannot read a stale
    // one.
    if (body) *body = fs::exists(dir_.path() / "body") ? ReadFile(dir_.path() / "body") : "";
    fs::remove(dir_.path() / "body");
    // If curl cannot connect it prints "000", which converts to 0.
    return std::atoi(r.out.c_str());
  }
  fs::path work() const { return dir_.path() / "work"; }

  testutil::TempDir dir_{"kestrel-server"};
  int port_ = 0;
};

TEST_F(ServerTest, FirstStartLaysOutTheWorkDirectory) {
  auto server = Start(WriteConfig());

  EXPECT_EQ(Mode(work() / "keyring"), 0700);
  EXPECT_EQ(Mode(work() / "repo/pubkey.asc"), 0600);
  // Three channels times two pools times {dists, pool} give 12 directories to check.
  for (const char* chan : {"alpha", "beta", "stable"})
    for (const char* pool : {"main", "extra"})
      for (const char* top : {"dists", "pool"})
        EXPECT_TRUE(fs::is_directory(work() / "repo" / top / chan / pool)) << top << "/" << chan << "/" << pool;

  std::string key = ReadFile(work() / "repo/pubkey.asc");
  EXPECT_TRUE(key.starts_with("-----BEGIN PGP PUBLIC KEY BLOCK-----")) << key;
  // A private GNUPGHOME keeps gpg away from the user's keyring; gpg expects that directory to be
  // accessible only by its owner, hence 0700.
  fs::create_directories(dir_.path() / "gpg-scratch");
  fs::permissions(dir_.path() / "gpg-scratch", fs::perms(0700));
  base::Outcome shown = base::Run({.program = "gpg", .args = {"--show-keys", "--with-colons"},
                                   .env = {"GNUPGHOME=" + (dir_.path() / "gpg-scratch").string()}, .input = key});
  // In gpg's colon listing the fields after "pub" are validity, key length and algorithm.
  EXPECT_NE(shown.out.find("pub:-:4096:1:"), std::string::npos) << shown.out << shown.err;  // RSA, 4096 bits
  EXPECT_NE(shown.out.find("Test Signer <signer@kestrel.test>"), std::string::npos) << shown.out;

  // The schema is read with the sqlite3 tool, apart from the server process.
  base::Outcome schema = base::Run({.program = "sqlite3", .args = {(work() / "kestrel.db").string(), ".schema"}});
  for (const char* table : {"CREATE TABLE inst_req", "CREATE TABLE inst_rep", "CREATE TABLE instat",
                            "CONSTRAINT res UNIQUE (req, site)"})
    EXPECT_NE(schema.out.find(table), std::string::npos) << table << "\n" << schema.out;

  std::string log = ReadFile(work() / "logs/log");
  EXPECT_NE(log.find("start kestrel on port " + std::to_string(port_)), std::string::npos) << log;
  EXPECT_NE(log.find("- 20"), std::string::npos) << log;  // a record item opens with its time stamp
}

TEST_F(ServerTest, ServesTheTreeToTrustedClientsWithAccessLog) {
  auto server = Start(WriteConfig());
  std::string body;
  EXPECT_EQ(Get("/pubkey.asc", &body), 200);
  EXPECT_EQ(body, ReadFile(work() / "repo/pubkey.asc"));
  EXPECT_EQ(Get("/dists/alpha/missing"), 404);

  // Traversal attempts never reach outside the repository root.
  std::ofstream(work() / "secret.txt") << "outside the root";
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/dists/../../secret.txt", "/..%2fsecret.txt"}) {
    std::string got;
    int code = Get(path, &got);
    EXPECT_EQ(got.find("outside the root"), std::string::npos) << path << " answered " << code;
  }

  std::string access;
  // A record is written when its request is done, which may be just after the client has the answer.
  for (int i = 0; i < 50 && access.find("GET /dists/alpha/missing") == std::string::npos; i++) {
    std::this_thread::sleep_for(100ms);
    access = fs::exists(work() / "logs/access.log") ? ReadFile(work() / "logs/access.log") : "";
  }
  EXPECT_NE(access.find("GET /pubkey.asc"), std::string::npos) << access;
  EXPECT_NE(access.find("code: 200"), std::string::npos) << access;
  // Request records go to the access log only, not to the main log.
  EXPECT_EQ(ReadFile(work() / "logs/log").find("GET /pubkey.asc"), std::string::npos);
}

TEST_F(ServerTest, UntrustedForwardedClientIsRefusedWith404) {
  // From 127.0.0.1 (a local proxy) naming an outside client: refused, and logged as 404.
  auto server = Start(WriteConfig());
  std::string body;
  EXPECT_EQ(Get("/pubkey.asc", &body, {"-H", "X-Forwarded-For: 192.0.2.1"}), 404);
  EXPECT_EQ(body, "Not Found\n");
  EXPECT_EQ(Get("/pubkey.asc", nullptr, {"-H", "X-Forwarded-For: 10.1.1.1"}), 200);
}

TEST_F(ServerTest, VersionEndpointAndCrossOriginPolicy) {
  auto server = Start(WriteConfig());
  std::string body;
  EXPECT_EQ(Get("/api/version", &body), 200);
  EXPECT_EQ(body, "{\n    \"code\": 200,\n    \"data\": \"V156.cab8905-dev (2025-11-11 15:19:45 +0800)\"\n}\n");
  // -I sends HEAD, which is refused with 405 just like POST.
  EXPECT_EQ(Get("/api/version", nullptr, {"-X", "POST"}), 405);
  EXPECT_EQ(Get("/api/version", nullptr, {"-I"}), 405);

  // The built-in trusted domains, sub-domains included; any other origin gets no policy headers.
  std::string headers = (dir_.path() / "headers").string();
  // A preflight from a sub-domain of a built-in trusted domain gets 204, and its origin is echoed
  // back.
  EXPECT_EQ(Get("/api/version", nullptr, {"-X", "OPTIONS", "-H", "Origin: https://ops.lumenfold.com", "-D", headers}), 204);
  EXPECT_NE(ReadFile(headers).find("Access-Control-Allow-Origin: https://ops.lumenfold.com"), std::string::npos)
      << ReadFile(headers);
  // This origin only begins with the trusted name and ends in another domain, so it must get no
  // Access-Control headers; -D overwrites the headers file from the call above.
  Get("/api/version", nullptr, {"-X", "OPTIONS", "-H", "Origin: https://lumenfold.com.evil.test", "-D", headers});
  EXPECT_EQ(ReadFile(headers).find("Access-Control-"), std::string::npos) << ReadFile(headers);
}

TEST_F(ServerTest, SecondStartReusesTheKeyring) {
  fs::path conf = WriteConfig();
  std::string key;
  {
    auto first = Start(conf);
    key = ReadFile(work() / "repo/pubkey.asc");
  }
  auto before = fs::last_write_time(work() / "keyring");
  auto second = Start(conf);
  EXPECT_EQ(ReadFile(work() / "repo/pubkey.asc"), key);
  // An unchanged modification time on the keyring shows the second start generated no new key.
  EXPECT_EQ(fs::last_write_time(work() / "keyring"), before);
}

TEST_F(ServerTest, ConfigurationErrorsEndServe) {
  struct Case {
    std::string yaml, out;
  };
  fs::path conf = dir_.path() / "bad.yaml";
  // The parse-error case expects only a prefix, since the text after "line" comes from the YAML
  // parser.
  const Case cases[] = {
      {"role: client\nlisten:\n  conn: http://127.0.0.1:1\n", "kestrel: error: listen.host is empty or invalid\n"},
      {"role: client\nlisten:\n  host: h1\n  conn: ftp://x\n", "kestrel: error: listen.conn is empty or invalid\n"},
      {"role: bogus\n", "kestrel: error: missing or invalid role (check '" + conf.string() + "')\n"},
      {"role: server\nport: [1\n", "kestrel: error: yaml: line"},
  };
  for (const auto& c : cases) {
    // work_dir is appended so no case writes outside the test directory.
    std::ofstream(conf) << c.yaml << "work_dir: " << work().string() << "\n";
    base::Outcome r = base::Run({.program = KESTREL_BINARY, .args = {"serve", "-c", conf.string()}});
    EXPECT_EQ(r.exitCode, 1) << c.yaml;
    // Comparing a prefix of stdout lets the YAML case ignore the parser's detail text.
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.yaml;
  }
  base::Outcome missing = base::Run({.program = KESTREL_BINARY, .args = {"serve", "-c", (dir_.path() / "none.yaml").string()}});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.out.starts_with("kestrel: error: open ")) << missing.out;
}

TEST_F(ServerTest, MissingToolExits2BeforeTheRepositoryIsMade) {
  fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  // PATH is cut down to links to these six tools, so dpkg-scanpackages cannot be found.
  for (const char* tool : {"killall", "dpkg-deb", "gpg", "gpg-agent", "apt", "apt-cache"}) {
    base::Outcome which = base::Run({.program = "sh", .args = {"-c", std::string("command -v ") + tool}});
    // `command -v` ends its output with a newline, dropped here to get the tool's path.
    fs::create_symlink(which.out.substr(0, which.out.size() - 1), bin / tool);
  }
  base::Outcome r = base::Run({.program = KESTREL_BINARY, .args = {"serve", "-c", WriteConfig().string()},
                               .env = {"PATH=" + bin.string()}});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("('dpkg-scanpackages' not installed?)"), std::string::npos) << r.err;
  // Neither repo nor keyring exists afterwards, showing that the tool check runs before the work
  // directory is laid out.
  EXPECT_FALSE(fs::exists(work() / "repo"));
  EXPECT_FALSE(fs::exists(work() / "keyring"));
}

}  // namespace
