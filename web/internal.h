// Helpers shared by the files of web; not part of its interface.
#pragma once

#include <unistd.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "web/reader.h"

namespace web {

// A Reader over an open file descriptor, which it owns and closes.
class FileReader : public Reader {
 public:
  explicit FileReader(int fd) : fd_(fd) {}
  ~FileReader() override { ::close(fd_); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  // Bytes read from the file; raises on a read error.
  size_t Read(char* buf, size_t n) override;

 private:
  int fd_;
};

// The text with &, <, >, " and ' replaced by character references.
std::string HTMLEscape(std::string_view text);

// The HTTP date form of a time: "Mon, 02 Jan 2006 15:04:05 GMT".
std::string HTTPDate(std::time_t t);
// The time of an HTTP date (IMF-fixdate, RFC 850 or asctime form), or nothing.
std::optional<std::time_t> ParseHTTPDate(std::string_view text);

}  // namespace web
