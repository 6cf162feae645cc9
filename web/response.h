// ResponseWriter: how a handler answers.
//
// Set header fields through `Header()`, then send the status with `WriteHeader` (the first call
// wins; later calls are ignored) and the body with `Write`; a `Write` before any status sends 200
// first. The server's writer frames the body with Content-Length when the handler set one or
// wrote at most a few KiB before returning, and with chunked encoding otherwise; a HEAD request
// gets the header fields without a body. When the handler sets no Content-Type, one is taken from
// the first bytes written. Write failures (a broken connection, the write deadline) are raised.
// A writer belongs to the thread that serves the request; layers may wrap it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "web/header.h"

namespace web {

class Request;

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The header fields to send; changes after the status was sent have no effect.
  virtual web::Header& Header() = 0;
  // Sends the status code and the header fields; only the first call counts.
  virtual void WriteHeader(int code) = 0;
  // Sends body bytes (after status 200 when none was sent). Raises on failure, and when the
  // status or method allows no body or the bytes pass a declared Content-Length.
  virtual void Write(std::string_view data) = 0;
  // Sends what is buffered so far.
  virtual void Flush() = 0;
  // Sends `count` bytes of the open file `fd` from `offset` as body; the server's writer uses
  // sendfile(2) on plain connections. The default reads the file and calls `Write`.
  virtual void WriteFile(int fd, int64_t offset, int64_t count);
};

// The standard reason phrase of a status code ("Not Found"), or "" for an unknown code.
std::string StatusText(int code);

// Answers with the code and a plain-text body: the text and a line end, Content-Type
// "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff", any Content-Length removed.
void Error(ResponseWriter& w, std::string_view text, int code);

// Answers 404 with the plain-text body "404 page not found".
void NotFound(ResponseWriter& w, Request& r);

// Redirects to `url` with the code (301, 302, 303, 307 or 308): a path without a leading "/" is
// taken relative to the request's path; GET and HEAD get a short HTML body with the link.
void Redirect(ResponseWriter& w, Request& r, std::string_view url, int code);

}  // namespace web
