/*
 * Runs a background thread that, for each path handed to Submit, gzips the rotated files of that
 * path and prunes the oldest compressed ones. Submit pushes into a bounded channel and never
 * waits. Run takes names until Close closes the channel, and wraps each Tidy in brisk::Catch with
 * a handler that reports any error and returns none. Tidy lists the directory, keys each rotated
 * file by stamp and counter, compresses the plain ones with Gzip, then unlinks compressed files
 * starting from the oldest.
 */
#include "quill/housekeeper.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>
#include <vector>

#include "brisk/brisk.h"
#include "quill/frames.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

constexpr size_t kQueueSize = 64;

// The part after "P.": STAMP, an optional counter and an optional ".gz".
const RE2& RotatedSuffix() {
  // The object is never freed, so the pattern stays valid through static destruction. Its three
  // groups fill stamp, counter and gz in Tidy.
  static const RE2* re = new RE2(R"((\d{8}_\d{6})(?:_(\d{1,9}))?(\.gz)?)");
  return *re;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

brisk::Err Gzip(const std::string& from, const std::string& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return brisk::Errorf("open %s: %s", from, std::strerror(errno));
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return brisk::Errorf("open %s: %s", to, std::strerror(errno));
  gzFile gz = gzdopen(out.get(), "wb1");
  if (!gz) return brisk::Errorf("compress %s: out of memory", to);
  // Once gzdopen succeeds the gzFile owns the descriptor and gzclose closes it, so Fd gives it up
  // here to avoid a second close.
  out.release();
  std::vector<char> buf(128 * 1024);
  brisk::Err err;
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    // A read interrupted by a signal is retried instead of being reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = brisk::Errorf("read %s: %s", from, std::strerror(errno));
      break;
    }
    if (n == 0) break;
    if (gzwrite(gz, buf.data(), static_cast<unsigned>(n)) != n) {
      int code = 0;
      const char* text = gzerror(gz, &code);
      err = brisk::Errorf("compress %s: %s", to, code == Z_ERRNO ? std::strerror(errno) : text);
      break;
    }
  }
  // gzclose runs even after an error so the output descriptor is closed; its own error is kept
  // only when nothing failed earlier.
  int rc = gzclose(gz);
  if (!err && rc != Z_OK)
    err = brisk::Errorf("compress %s: %s", to, rc == Z_ERRNO ? std::strerror(errno) : "zlib error");
  return err;
}

}  // namespace

std::string RotatedPath(const std::string& path, const std::string& stamp, int counter) {
  std::string out = path + "." + stamp;
  if (counter > 0) out += "_" + std::to_string(counter);
  return out;
}

Housekeeper::Housekeeper(int64_t keep) : keep_(keep), queue_(kQueueSize), thread_([this] { Run(); }) {}

Housekeeper::~Housekeeper() { Close(); }

void Housekeeper::Submit(std::string path) { queue_.TrySend(std::move(path)); }

void Housekeeper::Close() {
  queue_.Close();
  if (thread_.joinable()) thread_.join();
}

void Housekeeper::Run() {
  while (auto path = queue_.Recv()) {
    brisk::Catch(
        [](brisk::Err err) -> brisk::Err {
          if (err) Report(err);
          return nullptr;
        },
        [&] { Tidy(*path); });
  }
}

void Housekeeper::Tidy(const std::string& path) {
  const fs::path current(path);
  const fs::path dir = current.parent_path();
  const std::string prefix = current.filename().string() + ".";
  // Rotated files of `path` by (STAMP, counter), oldest first.
  std::map<std::tuple<std::string, int>, std::string> compressed, plain;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::string stamp, counter, gz;
    if (!name.starts_with(prefix) ||
        !RE2::FullMatch(std::string_view(name).substr(prefix.size()), RotatedSuffix(), &stamp, &counter, &gz))
      continue;
    // A file without a counter gets 0, so it sorts before _1, _2 and so on within its stamp; stoi
    // cannot overflow because the pattern allows at most 9 digits.
    auto key = std::make_tuple(stamp, counter.empty() ? 0 : std::stoi(counter));
    (gz.empty() ? plain : compressed)[key] = it->path().string();
  }
  if (ec) Report(brisk::Errorf("list %s: %s", dir.string(), ec.message()));

  for (const auto& [key, file] : plain) {
    std::string target = file + ".gz";
    if (brisk::Err err = Gzip(file, target)) {
      Report(err);
      ::unlink(target.c_str());
      continue;
    }
    if (::unlink(file.c_str()) != 0) Report(brisk::Errorf("remove %s: %s", file, std::strerror(errno)));
    compressed[key] = target;
  }
  // The loop stops once fewer than keep_ compressed files remain: with keep_ 3 and five files, the
  // two oldest keys are removed.
  while (!compressed.empty() && static_cast<int64_t>(compressed.size()) >= keep_) {
    auto oldest = compressed.begin();
    // A file that is already gone is not reported, and the entry is erased either way, so the loop
    // always shrinks the map.
    if (::unlink(oldest->second.c_str()) != 0 && errno != ENOENT)
      Report(brisk::Errorf("remove %s: %s", oldest->second, std::strerror(errno)));
    compressed.erase(oldest);
  }
}

}  // namespace quill
