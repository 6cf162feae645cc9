// Exchange: one request and its response on a server connection, with the body reader and the
// response writer that the handler gets. Internal to web; everything runs on the connection's
// thread.
#pragma once

#include <cstdint>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "web/conn.h"
#include "web/reader.h"
#include "web/response.h"

namespace web {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

struct Exchange {
  Conn& conn;
  boost::beast::flat_buffer& buf;
  RequestParser& parser;
  bool http10 = false;          // the request is HTTP/1.0
  bool head = false;            // the method is HEAD
  bool expectContinue = false;  // the client waits for "100 Continue" before sending the body
  bool continueSent = false;
  bool bodyFailed = false;      // reading the body failed; the stream position is lost
  bool headerSent = false;      // the response's header is on the wire
  bool closeAfter = false;      // the connection ends after this response

  // Reads body bytes into `out`; 0 at the end. Raises on failure.
  size_t ReadBody(char* out, size_t n);
  // Before the response header goes out: reads a small unread rest of the body so that the
  // connection can serve the next request, else marks it to close.
  void SettleBody();
};

// The request body as the handler reads it.
class ConnBody : public Reader {
 public:
  explicit ConnBody(Exchange& ex) : ex_(ex) {}
  size_t Read(char* buf, size_t n) override { return ex_.ReadBody(buf, n); }

 private:
  Exchange& ex_;
};

// The server's response writer: buffers a small body to frame it with Content-Length, streams
// larger ones chunked (or close-delimited for HTTP/1.0), sends files with sendfile(2).
class ConnWriter : public ResponseWriter {
 public:
  explicit ConnWriter(Exchange& ex) : ex_(ex) {}

  web::Header& Header() override { return header_; }
  void WriteHeader(int code) override;
  void Write(std::string_view data) override;
  void Flush() override;
  void WriteFile(int fd, int64_t offset, int64_t count) override;

  // Completes the response after the handler returned. Raises when writing fails.
  void Finish();
  // Answers 500 when nothing was sent yet; the connection then closes.
  void Fail();
  // True when a write failed: the connection is broken.
  bool Broken() const { return broken_; }

 private:
  // Sends the header, framed for a body of `contentLength` bytes (-1 unknown), with `body`.
  void commit(int64_t contentLength, std::string_view body, bool more = false);
  void send(std::string_view a, std::string_view b = {}, bool more = false);
  void sendChunk(std::string_view data);
  bool bodyAllowed() const;

  Exchange& ex_;
  web::Header header_;
  web::Header sentHeader_;  // the header as it was at WriteHeader
  int status_ = 0;
  int64_t declared_ = -1;   // Content-Length set by the handler
  int64_t written_ = 0;     // body bytes the handler wrote
  std::string pending_;     // body bytes held back before the header is sent
  bool chunked_ = false;
  bool broken_ = false;
};

}  // namespace web
