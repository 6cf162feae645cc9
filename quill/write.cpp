/*
 * Writes all of data to fd, retrying after short writes and EINTR, and returns an error with the
 * strerror text on any other failure.
 */
#include "quill/write.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quill {

brisk::Err WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return brisk::Errorf("write: %s", std::strerror(errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

}  // namespace quill
