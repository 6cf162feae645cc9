/*
 * Implements ReplaceFile with POSIX calls in a fixed order: remove any old temporary, create it
 * exclusively with the given mode, write everything, fsync, close, and rename over the target.
 * Each step that fails throws std::system_error whose message names the step and the temporary
 * path, and since rename is the last step the target is untouched by any earlier failure.
 */
#include "base/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace base {
namespace {

// The message reads "<step> <path>", for example "open /srv/Packages.NEW", with `err` kept as the
// error code.
[[noreturn]] void Fail(const std::string& what, const std::string& path, int err) {
  throw std::system_error(err, std::generic_category(), what + " " + path);
}

}  // namespace

void ReplaceFile(const std::filesystem::path& path, std::string_view content, mode_t mode,
                 std::string_view tmpSuffix) {
  std::string tmp = path.string() + std::string(tmpSuffix);
  // A file left by an earlier failure is removed, so the new one gets exactly `mode`.
  unlink(tmp.c_str());
  // O_EXCL makes the open fail rather than reuse a file that reappeared after the unlink, so the
  // mode given here is the one the new file gets.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) Fail("open", tmp, errno);
  size_t done = 0;
  // write may accept fewer bytes than asked; the loop resumes at `done`, and an interrupted call
  // is retried.
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may overwrite it.
      int e = errno;
      close(fd);
      Fail("write", tmp, e);
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) {
    int e = errno;
    close(fd);
    Fail("sync", tmp, e);
  }
  if (close(fd) != 0) Fail("close", tmp, errno);
  // A temporary left by a failure in any step before this rename is removed by the next call's
  // unlink.
  if (rename(tmp.c_str(), path.c_str()) != 0) Fail("rename", tmp, errno);
}

}  // namespace base
