/*
 * Builds the signed APT indexes: arch finds a pool's architectures, genPackage turns a pool into
 * Packages and Packages.gz through dpkg-scanpackages, and genRelease digests every file below
 * dists/CHAN into Release and signs it with gpg. Run genPackage for a channel's pools before
 * genRelease, because Release lists the checksums of whichever Packages files exist when it runs.
 */
#include "kestrel/server/index.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <memory>

#include "base/file.h"
#include "base/process.h"
#include "brisk/brisk.h"
#include "kestrel/conf.h"
#include "kestrel/server/walk.h"
#include "quill/log.h"

namespace kestrel::server {
namespace {

namespace fs = std::filesystem;

// Window bits 15 + 16 make zlib write a gzip header and trailer, so the result is a .gz file. The
// buffer is sized from deflateBound, so one Z_FINISH call must end the stream, and any other
// result raises.
std::string Gzip(const std::string& data, int level) {
  z_stream zs{};
  brisk::Assert(deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) == Z_OK, "gzip: init failed");
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  brisk::Assert(rc == Z_STREAM_END, "gzip: compression failed");
  return out;
}

// One entry per Release checksum line: the name relative to dists/CHAN, the byte count and the
// three hex digests.
struct FileCheck {
  std::string Name, MD5Sum, SHA1, SHA256;
  int64_t Size = 0;
};

// Two lowercase hex digits per byte, so a 16-byte MD5 gives 32 characters.
std::string Hex(const unsigned char* bytes, unsigned size) {
  std::string out;
  for (unsigned i = 0; i < size; i++) out += base::Sprintf("%02x", bytes[i]);
  return out;
}

// Size and the three digests of the file, in one pass over its content.
FileCheck Check(const fs::path& file, std::string name) {
  using Ctx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
  Ctx md5(EVP_MD_CTX_new(), EVP_MD_CTX_free), sha1(EVP_MD_CTX_new(), EVP_MD_CTX_free),
      sha256(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr);
  EVP_DigestInit_ex(sha1.get(), EVP_sha1(), nullptr);
  EVP_DigestInit_ex(sha256.get(), EVP_sha256(), nullptr);
  std::ifstream in(file, std::ios::binary);
  brisk::Assert(static_cast<bool>(in), "open %s: cannot read", file.string());
  FileCheck c{.Name = std::move(name)};
  char buf[65536];
  // The final short read fails yet still sets gcount. A 100-byte file gives one pass with n = 100,
  // and the next read has gcount 0, which ends the loop.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    size_t n = static_cast<size_t>(in.gcount());
    EVP_DigestUpdate(md5.get(), buf, n);
    EVP_DigestUpdate(sha1.get(), buf, n);
    EVP_DigestUpdate(sha256.get(), buf, n);
    c.Size += static_cast<int64_t>(n);
  }
  // A read error ends the loop without setting eof and raises here, so digests of a partial file
  // are never returned.
  brisk::Assert(in.eof(), "read %s: failed", file.string());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(md5.get(), digest, &len);
  c.MD5Sum = Hex(digest, len);
  EVP_DigestFinal_ex(sha1.get(), digest, &len);
  c.SHA1 = Hex(digest, len);
  EVP_DigestFinal_ex(sha256.get(), digest, &len);
  c.SHA256 = Hex(digest, len);
  return c;
}

// Items are separated by single spaces, and no items give an empty string.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : " ") + s;
  return out;
}

// The current time in UTC as RFC 1123 with a numeric zone: "Mon, 14 Dec 2026 14:41:44 +0000".
std::string ReleaseDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  // Fixed English names keep the Date field independent of the locale.
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return base::Sprintf("%s, %02d %s %d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                       tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Signs Release in `dist` into `output` ("-abs" for Release.gpg, "--clearsign" for InRelease).
bool Sign(const fs::path& dist, const std::string& chan, const char* mode, const char* output) {
  // gpg runs in the channel directory on the relative name Release. --batch and --yes keep it from
  // prompting and let it overwrite an earlier signature, and GNUPGHOME selects work_dir/keyring.
  base::Outcome r = base::Run({.program = "gpg",
                               .args = {"--no-tty", "--batch", "--yes", mode, "--default-key", cf.signer.email,
                                        "-o", output, "Release"},
                               .dir = dist.string(),
                               .env = {base::Sprintf("GNUPGHOME=%s/keyring", cf.work_dir)}});
  if (r.ok()) return true;
  quill::Log(base::Sprintf("gpg-sign({{ch}}/%s): {{err}}", output), "ch", chan, "err", r.error, "output", r.err);
  return false;
}

}  // namespace

// Takes the text after the last "_" and drops ".deb", so "tool_1.0-1_amd64.deb" gives "amd64". A
// linear search drops repeats and keeps the first-seen order.
std::vector<std::string> arch(const fs::path& dir) {
  std::vector<std::string> found;
  WalkFiles(
      dir,
      [&](const fs::path& file) {
        std::string path = file.string();
        if (!path.ends_with(".deb")) return;
        std::string last = path.substr(path.rfind('_') == std::string::npos ? 0 : path.rfind('_') + 1);
        last.resize(last.size() - 4);
        if (std::find(found.begin(), found.end(), last) == found.end()) found.push_back(last);
      },
      RaiseWalkError);
  return found;
}

void genPackage(const std::string& chan, const std::string& pool, const std::string& arch) {
  brisk::Catch(nullptr, [&] {
    std::string poolDir = "pool/" + chan + "/" + pool;
    // Runs from repoRoot with a relative pool path, so the Filename fields read
    // pool/CHAN/POOL/.... -m keeps every version, and LANG=C fixes the message language.
    base::Outcome r = base::Run({.program = "dpkg-scanpackages",
                                 .args = {"-a", arch, "-m", poolDir},
                                 .dir = cf.repoRoot,
                                 .env = {"LANG=C"}});
    if (!r.ok()) {
      quill::Log("dpkg-scanpackages: {{err}}", "err", r.error, "channel", chan, "pool", pool, "output", r.err);
      return;
    }
    fs::path target = fs::path(cf.repoRoot) / "dists" / chan / pool / ("binary-" + arch) / "Packages";
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    // A mkdir failure raises into the surrounding catch, so neither index is replaced.
    brisk::Assert(!ec, "mkdir %s: %s", target.parent_path().string(), ec.message());
    // Renamed over the old index, so a reader never finds it missing.
    base::ReplaceFile(target, r.out, 0644, ".NEW");
    base::ReplaceFile(target.string() + ".gz", Gzip(r.out, Z_BEST_COMPRESSION), 0666, ".NEW");
  });
}

// Each file's first path segment is its component, so "main/binary-all/Packages" gives "main". The
// three release files at the top are skipped, so Release never lists itself or its signatures.
void genRelease(const std::string& chan, const std::vector<std::string>& archs) {
  fs::path dist = fs::path(cf.repoRoot) / "dists" / chan;
  std::vector<std::string> components;
  std::vector<FileCheck> checks;
  WalkFiles(
      dist,
      [&](const fs::path& file) {
        std::string name = file.lexically_relative(dist).generic_string();
        if (name == "InRelease" || name == "Release" || name == "Release.gpg") return;
        std::string component = name.substr(0, name.find('/'));
        if (std::find(components.begin(), components.end(), component) == components.end())
          components.push_back(component);
        checks.push_back(Check(file, name));
      },
      RaiseWalkError);

  std::string text = "Architecture: " + Join(archs) + "\n";
  text += "Suite: " + chan + "\n";
  text += "Components: " + Join(components) + "\n";
  text += "Date: " + ReleaseDate() + "\n";
  // One helper writes all three sections. The member pointer picks which digest each line "
  // DIGEST SIZE NAME" shows.
  auto section = [&](const char* title, std::string FileCheck::*digest) {
    text += std::string(title) + "\n";
    for (const auto& c : checks) text += base::Sprintf("  %s %d %s\n", c.*digest, c.Size, c.Name);
  };
  section("MD5Sum:", &FileCheck::MD5Sum);
  section("SHA1:", &FileCheck::SHA1);
  section("SHA256:", &FileCheck::SHA256);
  base::ReplaceFile(dist / "Release", text, 0644, ".NEW");

  // InRelease is tried only after Release.gpg succeeds. Either failure is only logged, and the new
  // Release stays in place.
  if (Sign(dist, chan, "-abs", "Release.gpg")) Sign(dist, chan, "--clearsign", "InRelease");
}

}  // namespace kestrel::server
