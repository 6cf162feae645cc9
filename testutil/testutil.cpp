/*
 * Implements the test helpers: uniquely named temporary directories, small .deb packages built
 * with dpkg-deb, throw-away gpg signing keys, whole-file reads, a free loopback port, and Daemon,
 * which starts a program in the background. Daemon starts the child with posix_spawnp, sending
 * stdout and stderr into one file, and keeps pid_ and status_. WaitExit reaps the child at most
 * once and caches its status in status_; WaitForOutput and the destructor rely on that cache
 * instead of waiting on the pid again.
 */
#include "testutil/testutil.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <cstring>
#include <stdexcept>

#include "base/process.h"

namespace testutil {
namespace fs = std::filesystem;

// The name joins prefix, pid and a process-wide counter: the counter separates directories in one
// process, the pid separates test processes running at once, and remove_all clears leftovers from
// an earlier run that had the same pid.
TempDir::TempDir(const std::string& prefix) {
  static std::atomic<int> counter{0};
  path_ = fs::temp_directory_path() /
          (prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

// The error_code overload keeps the destructor from throwing when removal fails.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path MakeDeb(const fs::path& dir, const std::string& name, const std::string& version, const std::string& arch) {
  fs::path root = dir / (".build-" + name + "-" + version + "-" + arch);
  fs::create_directories(root / "DEBIAN");
  fs::create_directories(root / "usr/share/doc" / name);
  std::ofstream(root / "DEBIAN/control") << "Package: " << name << "\nVersion: " << version
                                          << "\nArchitecture: " << arch
                                          << "\nMaintainer: Test <test@example.org>\nDescription: test package "
                                          << name << "\n";
  std::ofstream(root / "usr/share/doc" / name / "README") << name << " " << version << "\n";
  fs::path deb = dir / (name + "_" + version + "_" + arch + ".deb");
  // --root-owner-group records the files as owned by root whoever builds the package; the staging
  // tree is removed before the result is checked, so it goes away on failure too.
  base::Outcome r = base::Run({.program = "dpkg-deb", .args = {"--root-owner-group", "-Zgzip", "--build", root.string(), deb.string()}});
  fs::remove_all(root);
  if (!r.ok()) throw std::runtime_error("dpkg-deb: " + r.error + ": " + r.err);
  return deb;
}

std::string MakeSigningKey(const fs::path& gnupgHome, const std::string& email) {
  fs::create_directories(gnupgHome);
  fs::permissions(gnupgHome, fs::perms(0700));
  std::vector<std::string> env = {"GNUPGHOME=" + gnupgHome.string()};
  base::Outcome gen = base::Run({.program = "gpg",
                                 .args = {"--batch", "--passphrase", "", "--quick-gen-key",
                                          "Test Signer <" + email + ">", "ed25519", "sign", "never"},
                                 .env = env});
  if (!gen.ok()) throw std::runtime_error("gpg key: " + gen.error + ": " + gen.err);
  base::Outcome exported = base::Run({.program = "gpg", .args = {"--export", email}, .env = env});
  // An export with no output is treated as a failure, as when no key matches the email.
  if (!exported.ok() || exported.out.empty()) throw std::runtime_error("gpg export: " + exported.err);
  return exported.out;
}

std::string ReadFile(const fs::path& path) {
  // Binary mode keeps the bytes exactly as stored.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testutil

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace testutil {

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0, left by the zero-initialisation, asks the kernel to choose; getsockname then reads
  // back the port it chose.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  // Closing the socket releases the port before it is returned, so another process can take it
  // first.
  close(fd);
  return ntohs(addr.sin_port);
}

Daemon::Daemon(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
               const fs::path& output)
    : output_(output) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp;
  // The child inherits the whole environment of the test, and `env` entries are appended after it.
  for (char** e = environ; *e; e++) envp.emplace_back(*e);
  envp.insert(envp.end(), env.begin(), env.end());
  // The char pointers point into the strings of argv and envp, so both vectors must outlive the
  // spawn call below.
  auto pointers = [](std::vector<std::string>& v) {
    std::vector<char*> p;
    for (auto& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  };
  auto a = pointers(argv);
  auto e = pointers(envp);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null, so the child never waits on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  // Standard error is a duplicate of standard output and shares its file offset, so both streams
  // land in one file in the order written.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // posix_spawnp searches PATH and returns an error number instead of setting errno.
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("spawn " + program + ": " + std::strerror(rc));
  pid_ = pid;
}

Daemon::~Daemon() {
  // The child is signalled only if it is still running: SIGTERM with 5 s to exit, then SIGKILL
  // with another 5 s.
  if (WaitExit(std::chrono::milliseconds(0)) != -1) return;
  kill(pid_, SIGTERM);
  if (WaitExit(std::chrono::seconds(5)) != -1) return;
  kill(pid_, SIGKILL);
  WaitExit(std::chrono::seconds(5));
}

int Daemon::WaitExit(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // status_ stays -1 until the child is reaped; afterwards later calls return the cached status at
  // once, because a pid can be waited for only once.
  while (status_ == -1) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // A normal exit gives its exit code; death by signal gives 128 plus the signal number, e.g.
      // 143 for SIGTERM (15).
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    // With a zero limit the loop checks once and returns without sleeping.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

bool Daemon::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The output is searched before the exit check, so text written just before the program exits
    // still counts.
    if (Output().find(text) != std::string::npos) return true;
    if (WaitExit(std::chrono::milliseconds(0)) != -1 || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string Daemon::Output() const {
  // The file is read in full on each call; while it is missing the stream fails and the result is
  // empty.
  std::ifstream in(output_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testutil
