/*
 * Runs the server role's start-up and then its HTTP listener. InitServer fixes the order: the
 * configuration is completed first because every later step reads cf, then host tools are checked,
 * directories made, the signing key generated once and the store opened, and the scanner, whose
 * clean-up reads the store, starts last. runServer wraps start-up and serving in brisk::Catch, so
 * anything raised comes back as its error; the steps that call Halt, HaltText or ExitError end the
 * process instead.
 */
#include "kestrel/server/startup.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/file.h"
#include "base/process.h"
#include "brisk/brisk.h"
#include "kestrel/conf.h"
#include "kestrel/halt.h"
#include "kestrel/server/routes.h"
#include "kestrel/server/scan.h"
#include "kestrel/server/store.h"
#include "quill/log.h"
#include "web/server.h"

namespace kestrel::server {
namespace {

namespace fs = std::filesystem;

constexpr auto kRequestTimeout = std::chrono::seconds(60);

// Joined with each configured pool by initPaths; pool main gives dists/alpha/main through
// pool/stable/main, six directories per pool.
const char* const kChannelDirs[] = {"dists/alpha", "dists/beta", "dists/stable",
                                    "pool/alpha",  "pool/beta",  "pool/stable"};

const std::pair<const char*, const char*> kRequiredTools[] = {
    {"killall", "-l"},       {"dpkg-deb", "--help"},  {"dpkg-scanpackages", "--help"}, {"gpg", "--help"},
    {"gpg-agent", "--help"}, {"apt", "--help"},       {"apt-cache", "--help"},
};

// The batch parameters of the signing key, fed to gpg on standard input.
std::string KeyParameters() {
  // gpg batch parameters: Expire-Date 0 makes a key that never expires, and %no-protection with
  // %no-ask-passphrase leave it without a passphrase so signing needs no terminal.
  std::string text =
      "Key-Type: RSA\n"
      "Key-Length: 4096\n"
      "Name-Real: <signer-name>\n"
      "Name-Email: <signer-email>\n"
      "Expire-Date: 0\n"
      "%no-ask-passphrase\n"
      "%no-protection\n"
      "%commit";
  auto replaceAll = [&](const std::string& from, const std::string& to) {
    // The next search starts just past the inserted text, so within one call a replacement that
    // itself holds the placeholder is not replaced again; e.g. name "a<signer-name>" comes out as
    // written instead of looping.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  };
  replaceAll("<signer-name>", cf.signer.name);
  replaceAll("<signer-email>", cf.signer.email);
  return text;
}

// Runs gpg on the keyring; on failure writes gpg's standard error on standard output, removes the
// half-made keyring so the next start tries again, and ends the process with gpg's status.
base::Outcome RunGpg(const fs::path& keyring, std::vector<std::string> args, std::optional<std::string> input = {}) {
  base::Outcome r = base::Run({.program = "gpg", .args = std::move(args),
                               .env = {"GNUPGHOME=" + keyring.string()}, .input = std::move(input)});
  if (r.ok()) return r;
  std::fputs(r.err.c_str(), stdout);
  std::error_code ec;
  fs::remove_all(keyring, ec);
  // When gpg could not be started there is no exit status to pass on, so the process halts with
  // status 1 and the start error.
  if (!r.started) Halt(1, "%s", r.error);
  ExitError(r);
}

// Tests shorten the scanner's idle period with KESTREL_SCAN_IDLE_MS; the configuration file cannot.
void applyScanIdleSetting() {
  // atoi yields 0 for text that is no number, so an empty, zero, negative or non-numeric value
  // keeps the default period.
  if (const char* ms = std::getenv("KESTREL_SCAN_IDLE_MS"); ms && std::atoi(ms) > 0)
    setScanIdlePeriod(std::chrono::milliseconds(std::atoi(ms)));
}

}  // namespace

void initTools() {
  for (const auto& [tool, arg] : kRequiredTools) {
    base::Outcome r = base::Run({.program = tool, .args = {arg}});
    if (!r.ok()) Halt(2, "%v ('%s' not installed?)", r.error, tool);
  }
}

void initPaths() {
  for (const char* dir : kChannelDirs) {
    for (const auto& pool : cf.pools) {
      fs::path p = fs::path(cf.repoRoot) / dir / pool;
      std::error_code ec;
      fs::create_directories(p, ec);
      // create_directories is subject to the umask, so the mode is set explicitly; only the pool
      // directory gets 0755, parents made on the way keep the default mode.
      if (!ec) fs::permissions(p, fs::perms(0755), ec);
      if (ec) HaltText(1, base::Sprintf("mkdir %s: %s", p.string(), ec.message()));
    }
  }
}

void ensureNotRunning(const std::string& name) {
  // A process that survives killall for ten seconds is left alone rather than waited on forever.
  for (int attempt = 0; attempt < 1000; attempt++) {
    // killall fails once no process of that name is left, or when it cannot run at all; either
    // ends the wait.
    if (!base::Run({.program = "killall", .args = {name}}).ok()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void initGPGKeys() {
  fs::path keyring = fs::path(cf.work_dir) / "keyring";
  // The keyring directory is the only marker of a finished key: RunGpg removes it on any gpg
  // failure, so the next start generates again.
  if (fs::exists(keyring)) return;
  std::error_code ec;
  fs::create_directories(keyring, ec);
  if (!ec) fs::permissions(keyring, fs::perms(0700), ec);
  brisk::Assert(!ec, "mkdir %s: %s", keyring.string(), ec.message());
  ensureNotRunning("gpg-agent");
  RunGpg(keyring, {"--no-tty", "--batch", "--gen-key"}, KeyParameters());
  base::Outcome exported = RunGpg(keyring, {"--armor", "--export", cf.signer.name});
  base::ReplaceFile(fs::path(cf.repoRoot) / "pubkey.asc", exported.out, 0600, ".NEW");
}

void InitServer() {
  completeServerConfig();
  initTools();
  initPaths();
  initGPGKeys();
  initStore();
  applyScanIdleSetting();
  initRepoScan();
}

brisk::Err runServer() {
  brisk::Err err;
  brisk::Catch(&err, [] {
    InitServer();
    web::ServeMux& mux = registerRoutes();
    // Port 0 means none configured: 443 when both TLS files are set, else 80.
    if (cf.port == 0) cf.port = !cf.tlsCert.empty() && !cf.tlsKey.empty() ? 443 : 80;
    std::printf("start kestrel on port %d\n", cf.port);
    std::fflush(stdout);
    quill::Log("start kestrel on port {{p}}", "p", cf.port);
    setCrossOriginPolicy();

    web::Server server(mux);
    server.WithReadTimeout(kRequestTimeout).WithWriteTimeout(kRequestTimeout);
    if (!cf.tlsCert.empty() && !cf.tlsKey.empty()) server.WithTLS(cf.tlsCert, cf.tlsKey);
    // ListenAndServe returns only when the listener fails; Assert raises that failure, which the
    // surrounding Catch turns into the returned error.
    brisk::Assert(server.ListenAndServe("", cf.port));
  });
  return err;
}

}  // namespace kestrel::server
