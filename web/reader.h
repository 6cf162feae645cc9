// Readers: the byte streams that request bodies, multipart parts and uploaded files are read from.
//
// `Read` fills at most `n` bytes and returns how many it filled; it returns 0 only at the end of
// the data (or when `n` is 0). A failure (a broken connection, a read deadline, a body over its
// limit) is raised as a `brisk::Err`, following the error convention of code inside a request.
// A reader belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "brisk/error.h"

namespace web {

class Reader {
 public:
  virtual ~Reader() = default;
  // Bytes read into `buf`, at most `n`; 0 at the end of the data. Raises on failure.
  virtual size_t Read(char* buf, size_t n) = 0;
};

// The whole rest of the reader as one text.
std::string ReadAll(Reader& reader);

// A reader over a text held in memory.
std::unique_ptr<Reader> StringReader(std::string text);

// The error raised by a body reader limited with `Request::LimitBody` once the body goes past the
// limit: text "http: request body too large". It is its own type so that callers can tell it apart.
class BodyTooLarge : public brisk::Error {
 public:
  explicit BodyTooLarge(int64_t limit);
  // The limit that was exceeded, in bytes.
  int64_t Limit() const { return limit_; }

 private:
  int64_t limit_;
};

// True when the error, or an error it wraps, is a `BodyTooLarge`.
bool IsBodyTooLarge(const brisk::Err& err);

}  // namespace web
