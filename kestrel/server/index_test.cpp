/*
 * Tests the indexer against the real tools. It builds .deb files with testutil, lets the functions
 * under test run dpkg-scanpackages and gpg, and checks the signatures with gpgv against an
 * exported public key. Each test gets a fresh temporary tree and a reset global cf, and the
 * checksums in Release are recomputed separately with OpenSSL.
 */
#include "kestrel/server/index.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <map>
#include <sstream>

#include "base/process.h"
#include "kestrel/conf.h"
#include "testutil/testutil.h"

namespace kestrel::server {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;

// A repository with a throw-away signing key, as the server lays it out below work_dir.
class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // cf is global, so resetting it keeps one test's changes, such as a moved repoRoot, from
    // reaching the next test.
    cf = Config{};
    cf.work_dir = dir_.path().string();
    cf.repoRoot = (dir_.path() / "repo").string();
    cf.signer.email = "signer@example.org";
    for (const char* d : {"dists/alpha/main", "dists/alpha/extra", "pool/alpha/main", "pool/alpha/extra"})
      fs::create_directories(dir_.path() / "repo" / d);
  }
  void WithKey() {
    // The key is made in work_dir/keyring, the GNUPGHOME that Sign uses. The returned public key
    // is stored as trusted.gpg for gpgv.
    std::string key = testutil::MakeSigningKey(dir_.path() / "keyring", cf.signer.email);
    keyring_ = dir_.path() / "trusted.gpg";
    std::ofstream(keyring_, std::ios::binary) << key;
  }
  fs::path Repo(const std::string& rel) const { return dir_.path() / "repo" / rel; }
  // gpgv runs in dists/alpha, so the file names are relative to that directory. The result is true
  // when gpgv exits successfully.
  bool Verify(std::vector<std::string> files) const {
    std::vector<std::string> args = {"--keyring", keyring_.string()};
    args.insert(args.end(), files.begin(), files.end());
    return base::Run({.program = "gpgv", .args = args, .dir = Repo("dists/alpha").string()}).ok();
  }

  testutil::TempDir dir_{"kestrel-index"};
  fs::path keyring_;
};

// Hashes the whole content in one EVP_Digest call, apart from the streaming code under test.
std::string Digest(const std::string& data, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; i++) hex += base::Sprintf("%02x", out[i]);
  return hex;
}

TEST_F(IndexTest, ArchFindsDistinctArchitecturesOfDebFiles) {
  fs::path pool = Repo("pool/alpha/main");
  testutil::MakeDeb(pool, "a", "1.0", "amd64");
  testutil::MakeDeb(pool, "b", "2.0", "all");
  testutil::MakeDeb(pool, "c", "1.0", "amd64");
  std::ofstream(pool / "notes_1_i386.txt") << "x";
  // A non-.deb file and a directory named like a package must both be ignored, and amd64 must
  // appear once although two packages have it.
  fs::create_directories(pool / "dir_1_arm64.deb");
  EXPECT_EQ(arch(pool), (std::vector<std::string>{"amd64", "all"}));
  // A missing directory gives an empty list, not an error.
  EXPECT_TRUE(arch(Repo("pool/missing")).empty());
}

TEST_F(IndexTest, PackagesListsEveryVersion) {
  fs::path pool = Repo("pool/alpha/main");
  testutil::MakeDeb(pool, "tool", "1.0-1");
  testutil::MakeDeb(pool, "tool", "2.0-1");
  // Both versions are in the same pool, and the index must list each of them, not only the newest.
  genPackage("alpha", "main", "all");
  std::string packages = ReadFile(Repo("dists/alpha/main/binary-all/Packages"));
  EXPECT_NE(packages.find("Version: 1.0-1"), std::string::npos) << packages;
  EXPECT_NE(packages.find("Version: 2.0-1"), std::string::npos) << packages;
  EXPECT_NE(packages.find("Filename: pool/alpha/main/tool_2.0-1_all.deb"), std::string::npos) << packages;
  base::Outcome gunzip = base::Run({.program = "gzip", .args = {"-dc", Repo("dists/alpha/main/binary-all/Packages.gz").string()}});
  EXPECT_EQ(gunzip.out, packages);
  // No temporary file may remain after the replace.
  EXPECT_FALSE(fs::exists(Repo("dists/alpha/main/binary-all/Packages.NEW")));
}

TEST_F(IndexTest, FailedScanKeepsOldIndex) {
  fs::path index = Repo("dists/alpha/main/binary-all/Packages");
  fs::create_directories(index.parent_path());
  std::ofstream(index) << "old index\n";
  cf.repoRoot = (dir_.path() / "no-such-root").string();  // dpkg-scanpackages cannot start there
  // genPackage must return without raising, and the existing index must keep its content.
  genPackage("alpha", "main", "all");
  EXPECT_EQ(ReadFile(index), "old index\n");
}

TEST_F(IndexTest, ReleaseIsSignedAndItsChecksumsMatch) {
  WithKey();
  testutil::MakeDeb(Repo("pool/alpha/main"), "tool", "1.0-1");
  testutil::MakeDeb(Repo("pool/alpha/extra"), "other", "3", "all");
  genPackage("alpha", "main", "all");
  genPackage("alpha", "extra", "all");
  // Runs after both pools' Packages files exist, so their digests appear in Release.
  genRelease("alpha", {"all"});

  EXPECT_TRUE(Verify({"Release.gpg", "Release"}));
  EXPECT_TRUE(Verify({"InRelease"}));

  std::istringstream release(ReadFile(Repo("dists/alpha/Release")));
  std::string line;
  std::vector<std::string> head;
  for (int i = 0; i < 4 && std::getline(release, line); i++) head.push_back(line);
  EXPECT_EQ(head[0], "Architecture: all");
  EXPECT_EQ(head[1], "Suite: alpha");
  // Components follow the lexical walk order, not the order in which the pools were indexed.
  EXPECT_EQ(head[2], "Components: extra main");
  EXPECT_TRUE(head[3].starts_with("Date: ") && head[3].ends_with(" +0000")) << head[3];

  std::map<std::string, const EVP_MD*> sections = {{"MD5Sum:", EVP_md5()}, {"SHA1:", EVP_sha1()}, {"SHA256:", EVP_sha256()}};
  const EVP_MD* md = nullptr;
  std::map<std::string, int> listed;
  // Each line after a section header reads "DIGEST SIZE NAME", and the most recent header picks
  // the digest to recompute.
  while (std::getline(release, line)) {
    if (sections.count(line)) {
      md = sections[line];
      continue;
    }
    ASSERT_NE(md, nullptr) << line;
    std::istringstream fields(line);
    std::string digest, name;
    int64_t size = 0;
    fields >> digest >> size >> name;
    std::string content = ReadFile(Repo("dists/alpha/" + name));
    EXPECT_EQ(digest, Digest(content, md)) << name;
    EXPECT_EQ(size, static_cast<int64_t>(content.size())) << name;
    listed[name]++;
  }
  // Three entries per file, one per section, and only the four index files are listed.
  EXPECT_EQ(listed, (std::map<std::string, int>{{"extra/binary-all/Packages", 3},
                                                {"extra/binary-all/Packages.gz", 3},
                                                {"main/binary-all/Packages", 3},
                                                {"main/binary-all/Packages.gz", 3}}));
}

TEST_F(IndexTest, EmptyChannelIsStillSigned) {
  WithKey();
  genRelease("alpha", {});
  std::string release = ReadFile(Repo("dists/alpha/Release"));
  // With no architectures or components the header fields are empty and the sections have no
  // lines, yet InRelease still verifies.
  EXPECT_TRUE(release.starts_with("Architecture: \nSuite: alpha\nComponents: \nDate: ")) << release;
  EXPECT_TRUE(release.ends_with("MD5Sum:\nSHA1:\nSHA256:\n")) << release;
  EXPECT_TRUE(Verify({"InRelease"}));
}

TEST_F(IndexTest, MissingKeyRewritesReleaseWithoutSignatures) {
  // An empty keyring directory holds no secret key, so the first gpg call fails.
  fs::create_directories(dir_.path() / "keyring");
  fs::permissions(dir_.path() / "keyring", fs::perms(0700));
  genRelease("alpha", {"all"});
  EXPECT_TRUE(fs::exists(Repo("dists/alpha/Release")));
  // Release.gpg fails, so InRelease is never attempted and neither file appears.
  EXPECT_FALSE(fs::exists(Repo("dists/alpha/Release.gpg")));
  EXPECT_FALSE(fs::exists(Repo("dists/alpha/InRelease")));
}

}  // namespace
}  // namespace kestrel::server
