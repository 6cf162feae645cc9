// Helpers for tests: temporary directories, small real Debian packages, throw-away signing keys.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testutil {

// A fresh directory below the system's temp directory, removed with everything in it on destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kestrel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Builds NAME_VERSION_ARCH.deb in `dir` with dpkg-deb and returns its path; raises on failure.
std::filesystem::path MakeDeb(const std::filesystem::path& dir, const std::string& name, const std::string& version,
                              const std::string& arch = "all");

// Makes an ed25519 signing key for `email` in the keyring directory `gnupgHome` (created 0700)
// and returns the exported public key in binary form, for gpgv --keyring.
std::string MakeSigningKey(const std::filesystem::path& gnupgHome, const std::string& email);

// The whole content of a file; raises when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace testutil

namespace testutil {

// A free TCP port on 127.0.0.1 (bound once and released, so another process may take it).
int FreePort();

// A program running in the background with its standard output and error in a file; stopped by
// its own pid (SIGTERM, then SIGKILL after a bound) when destroyed.
class Daemon {
 public:
  Daemon(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
         const std::filesystem::path& output);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Waits at most `limit` for `text` to appear in the output; false on time-out or exit.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);
  // Waits at most `limit` for the program to exit; its exit status, or -1 while it runs on.
  int WaitExit(std::chrono::milliseconds limit);
  std::string Output() const;
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int status_ = -1;
  std::filesystem::path output_;
};

}  // namespace testutil
