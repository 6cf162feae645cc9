/*
 * Implements the file reader, HTML escaping and HTTP date formatting and parsing used inside web.
 */
#include "web/internal.h"

#include <cerrno>
#include <cstring>

#include "brisk/brisk.h"

namespace web {

size_t FileReader::Read(char* buf, size_t n) {
  while (true) {
    // A read interrupted by a signal is retried, and 0 is returned at end of file. Any other
    // failure raises with the system's error message.
    ssize_t k = ::read(fd_, buf, n);
    if (k >= 0) return size_t(k);
    if (errno != EINTR) brisk::Raise(brisk::Errorf("read: %s", std::strerror(errno)));
  }
}

std::string HTMLEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string HTTPDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

std::optional<std::time_t> ParseHTTPDate(std::string_view text) {
  std::string s(text);
  // Tries the three HTTP date forms in turn. A form counts only when it consumes the whole text,
  // so trailing junk rejects it, and timegm reads the fields as UTC.
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    std::tm tm{};
    const char* end = strptime(s.c_str(), format, &tm);
    if (end && *end == '\0') return timegm(&tm);
  }
  return std::nullopt;
}

}  // namespace web
