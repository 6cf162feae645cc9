/*
 * Runs a program as a child process and collects its output. Run makes close-on-exec pipes, maps
 * them onto the child's descriptors 0, 1 and 2 through posix_spawn file actions, starts the child
 * with a clean signal mask and a merged environment, and then, on the calling thread, Pump feeds
 * the input and reads both outputs through poll until they end, before waitpid supplies the exit
 * status. Fd owns each descriptor, so every early return closes the pipes that were made.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

extern char** environ;

namespace base {
namespace {

// A move-only owner of one descriptor, where -1 means none; destruction and reset close the held
// descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

bool MakePipe(Pipe& p) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of any spawned child; the dup2 file actions give the child its
  // own copies without that flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return true;
}

// The environment of this process with `additions` put in place of entries of the same name.
std::vector<std::string> MergedEnv(const std::vector<std::string>& additions) {
  std::vector<std::string> env;
  // An entry's name is the text before its first '='; an entry without '=' is compared whole.
  auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; e && *e; e++) {
    std::string entry(*e);
    bool replaced = false;
    // An addition replaces every environment entry of its name; the additions are then appended in
    // their given order.
    for (const auto& a : additions) replaced = replaced || name(a) == name(entry);
    if (!replaced) env.push_back(std::move(entry));
  }
  env.insert(env.end(), additions.begin(), additions.end());
  return env;
}

// The pointers point into `texts`, which must outlive them and not be resized; the trailing null
// ends argv and envp.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// strsignal's text is lowered, so a kill by SIGKILL reads "signal: killed".
std::string SignalText(int sig) {
  std::string text = strsignal(sig);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "signal: " + text;
}

// Writes to a pipe whose reader may be gone without raising SIGPIPE in this process.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t size) {
  // SIGPIPE is blocked for this thread only; a write that fails with EPIPE then leaves SIGPIPE
  // pending, and the zero-timeout sigtimedwait consumes it so restoring the mask does not deliver
  // it. errno is saved around that call.
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t n = write(fd, data, size);
  if (n < 0 && errno == EPIPE) {
    int saved = errno;
    timespec zero{};
    sigtimedwait(&pipeSet, nullptr, &zero);
    errno = saved;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return n;
}

// Moves data between this process and the child's pipes until both outputs reach end of file.
void Pump(Fd& in, const std::string& input, Fd& out, Fd& err, Outcome& result, bool combined) {
  size_t written = 0;
  // Non-blocking writes return partly instead of stalling while the child's output waits unread.
  if (in.get() >= 0) fcntl(in.get(), F_SETFL, O_NONBLOCK);
  char buf[65536];
  while (out.get() >= 0 || err.get() >= 0) {
    // Once all input is written the write end is closed, so the child reads end of file; an empty
    // input closes it on the first pass.
    if (in.get() >= 0 && written == input.size()) in.reset();
    pollfd fds[3];
    int n = 0;
    int inIdx = -1, outIdx = -1, errIdx = -1;
    if (in.get() >= 0) fds[inIdx = n++] = {in.get(), POLLOUT, 0};
    if (out.get() >= 0) fds[outIdx = n++] = {out.get(), POLLIN, 0};
    if (err.get() >= 0) fds[errIdx = n++] = {err.get(), POLLIN, 0};
    // poll waits without limit; any error other than an interrupt ends the pumping.
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event, including an error or hang-up, leads to a write attempt; a hard failure such as
    // EPIPE closes the input end.
    if (inIdx >= 0 && fds[inIdx].revents) {
      ssize_t w = WriteNoSigpipe(in.get(), input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      else if (w < 0 && errno != EAGAIN && errno != EINTR) in.reset();
    }
    auto drain = [&](int idx, Fd& fd, std::string& sink) {
      if (idx < 0 || !fds[idx].revents) return;
      ssize_t r = read(fd.get(), buf, sizeof buf);
      if (r > 0) sink.append(buf, static_cast<size_t>(r));
      else if (r == 0 || (errno != EINTR && errno != EAGAIN)) fd.reset();
    };
    drain(outIdx, out, result.out);
    drain(errIdx, err, combined ? result.out : result.err);
  }
}

}  // namespace

Outcome Run(const Command& command) {
  Outcome result;
  Pipe in, out, err;
  bool hasInput = command.input.has_value();
  // The error pipe is made only when the outputs are kept apart; with combined output `err` stays
  // empty, so Pump never reads it.
  if ((hasInput && !MakePipe(in)) || !MakePipe(out) || (!command.combineOutput && !MakePipe(err))) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without input the child's stdin is /dev/null, so reading it gives end of file at once.
  if (hasInput) posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  // With combined output the same write end becomes both 1 and 2, so both streams land in `out` in
  // the order the child writes them.
  posix_spawn_file_actions_adddup2(&actions, command.combineOutput ? out.write.get() : err.write.get(), 2);
  if (!command.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.dir.c_str());

  // The child starts with no blocked signals and SIGPIPE at its default, whatever this process uses.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The flags are needed for the mask and default settings to take effect in the child.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argvText{command.program};
  argvText.insert(argvText.end(), command.args.begin(), command.args.end());
  std::vector<std::string> envText = MergedEnv(command.env);
  auto argv = Pointers(argvText);
  auto envp = Pointers(envText);

  pid_t pid = 0;
  // posix_spawnp searches PATH for a name without a slash and returns an error number instead of
  // setting errno; argv[0] is the program name as given.
  int rc = posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    result.error = "exec: \"" + command.program + "\": " + std::strerror(rc);
    return result;
  }
  result.started = true;
  // The parent closes the child's ends; its own open write ends would otherwise keep the outputs
  // from ever reaching end of file.
  in.read.reset();
  out.write.reset();
  err.write.reset();

  Pump(in.write, command.input.value_or(""), out.read, err.read, result, command.combineOutput);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
    // A non-zero exit sets an error such as "exit status 2", while `started` and `exited` stay
    // true.
    if (result.exitCode != 0) result.error = "exit status " + std::to_string(result.exitCode);
  } else if (WIFSIGNALED(status)) {
    // A child killed by a signal leaves `exited` false and reports the signal as its error.
    result.error = SignalText(WTERMSIG(status));
  }
  return result;
}

}  // namespace base
