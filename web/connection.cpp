/*
 * Serves one connection as a loop of requests. Each pass reads a header into a parser that shares
 * one flat buffer across passes, builds a Request whose body reads through the Exchange, and runs
 * the handler under brisk::Catch. It then completes the response with ConnWriter::Finish or Fail,
 * and keeps the connection only if the parser, the Exchange and the writer all allow it.
 * Exchange::ReadBody feeds the parser's buffer_body straight into the caller's memory. SettleBody
 * drains a short leftover body so that the next request is parsed from the right stream position.
 */
#include "web/connection.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "brisk/brisk.h"
#include "web/exchange.h"

namespace web {

namespace http = boost::beast::http;

namespace {

// Largest request header.
constexpr size_t kMaxHeaderBytes = 1 << 20;
// Largest unread rest of a body that is read and dropped to keep the connection.
constexpr size_t kMaxDiscard = 256 << 10;

// A zero or negative timeout gives time_point::max(), meaning no deadline; 5000 ms gives now plus
// 5 s.
Conn::Clock::time_point deadlineAfter(std::chrono::milliseconds timeout) {
  return timeout.count() > 0 ? Conn::Clock::now() + timeout : Conn::Clock::time_point::max();
}

// Answers a request that cannot be served and ends the connection.
void reject(Conn& conn, int code, std::string_view reason, std::string_view text) {
  // The body repeats the code. For example, 431 gives "431 Request Header Fields Too Large", and
  // its size goes into Content-Length.
  std::string body = std::to_string(code) + " " + std::string(text);
  std::string head = "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason) +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n";
  Conn::error_code ec;
  conn.WriteAll(head, body, ec);
  // The connection is closed only after a successful write; on a write error the function returns
  // without closing it.
  if (!ec) conn.Close();
}

// A timeout and a premature end of the stream (partial_message or eof) get fixed texts; any other
// error carries the library's message.
std::string bodyErrorText(const Conn::error_code& ec) {
  if (ec == boost::system::errc::timed_out) return "web: read request body: i/o timeout";
  if (ec == http::error::partial_message || ec == boost::asio::error::eof) return "web: read request body: unexpected EOF";
  return "web: read request body: " + ec.message();
}

}  // namespace

size_t Exchange::ReadBody(char* out, size_t n) {
  // Returns 0 without touching the connection for a zero-length read or once the parser is done.
  if (n == 0 || parser.is_done()) return 0;
  brisk::Assert(!bodyFailed, "web: read request body after a failed read");
  // "100 Continue" is sent on the first real read, and only if no response header went out first.
  // A handler that answers without reading therefore never invites the body.
  if (expectContinue && !continueSent && !headerSent) {
    continueSent = true;
    Conn::error_code ec;
    conn.WriteAll("HTTP/1.1 100 Continue\r\n\r\n", {}, ec);
    if (ec) {
      bodyFailed = closeAfter = true;
      brisk::Raise(brisk::Errorf("web: write 100 Continue: %s", ec.message()));
    }
  }
  // Each round points the parser's buffer_body at `out`, and read_some decrements body.size as it
  // stores bytes, so got = n - body.size. The pointer is cleared afterwards so the parser never
  // keeps the caller's memory.
  auto& body = parser.get().body();
  while (true) {
    body.data = out;
    body.size = n;
    Conn::error_code ec;
    http::read_some(conn, buf, parser, ec);
    size_t got = n - body.size;
    body.data = nullptr;
    body.size = 0;
    // need_buffer only means that `out` is full.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      bodyFailed = closeAfter = true;
      brisk::Raise(brisk::NewError(bodyErrorText(ec)));
    }
    // A read_some may consume only framing, such as a chunk header, and yield no body bytes while
    // the parser is not done. Returning that 0 would look like the end of the body, so the loop
    // reads again.
    if (got > 0 || parser.is_done()) return got;
  }
}

void Exchange::SettleBody() {
  if (parser.is_done()) return;
  // If a read failed, the stream position is lost. If the client still waits for "100 Continue",
  // its body was never invited. In both cases the connection is marked to close instead of being
  // drained.
  if (bodyFailed || (expectContinue && !continueSent)) {
    closeAfter = true;
    return;
  }
  char sink[4096];
  size_t total = 0;
  try {
    // Reads and drops 4096 bytes at a time until the total exceeds 262144. A 300 KiB remainder
    // therefore stops the loop and closes the connection. A failure raised by ReadBody ends here
    // too.
    while (total <= kMaxDiscard) {
      size_t k = ReadBody(sink, sizeof sink);
      if (k == 0) return;
      total += k;
    }
  } catch (const brisk::Err&) {
  }
  closeAfter = true;
}

void ServeConn(Conn& conn, Handler& handler, const ConnOptions& options) {
  // The first deadline is set before Handshake, so the handshake is timed as well.
  conn.SetReadDeadline(deadlineAfter(options.readTimeout));
  if (!conn.Handshake()) return;
  // The buffer outlives each request, so bytes read past one request stay in it for the next
  // parser.
  boost::beast::flat_buffer buf(kMaxHeaderBytes + 64 * 1024);
  for (bool first = true;; first = false) {
    if (!first) conn.SetReadDeadline(deadlineAfter(options.readTimeout));
    // While waiting for the next header there is no write deadline; it starts only once a header
    // has arrived.
    conn.SetWriteDeadline(Conn::Clock::time_point::max());
    RequestParser parser;
    parser.header_limit(kMaxHeaderBytes);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    Conn::error_code ec;
    http::read_header(conn, buf, parser, ec);
    if (ec == http::error::header_limit) return reject(conn, 431, "Request Header Fields Too Large", "Request Header Fields Too Large");
    // bad_target only supplies Beast's HTTP error category. Any parser error in that category
    // answers 400, except end_of_stream and partial_message, which mean that the peer stopped.
    if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return reject(conn, 400, "Bad Request", "Bad Request");
    }
    if (ec) return;  // the peer closed, the connection broke or the read deadline passed
    conn.SetWriteDeadline(deadlineAfter(options.writeTimeout));

    auto& msg = parser.get();
    web::Header header;
    for (const auto& field : msg) {
      header.Add(std::string_view(field.name_string().data(), field.name_string().size()),
                 std::string_view(field.value().data(), field.value().size()));
    }
    // An HTTP/1.1 or later request without Host is refused.
    if (msg.version() >= 11 && !header.Has("Host")) return reject(conn, 400, "Bad Request", "Bad Request: missing required Host header");
    Exchange ex{conn, buf, parser};
    ex.http10 = msg.version() < 11;
    ex.head = msg.method() == http::verb::head;
    ex.expectContinue = !ex.http10 && EqualFold(header.Get("Expect"), "100-continue");
    // The length is -1 for chunked bodies, the declared Content-Length ("Content-Length: 12" gives
    // 12), and 0 otherwise.
    int64_t length = parser.chunked() ? -1 : parser.content_length() ? int64_t(*parser.content_length()) : 0;

    std::unique_ptr<Request> request;
    try {
      request = std::make_unique<Request>(std::string(msg.method_string().data(), msg.method_string().size()),
                                          std::string(msg.target().data(), msg.target().size()), std::move(header),
                                          std::make_unique<ConnBody>(ex), length);
    } catch (const brisk::Err&) {
      return reject(conn, 400, "Bad Request", "Bad Request");
    }
    request->WithRemoteAddr(options.remoteAddr).WithTLS(options.tls);

    ConnWriter w(ex);
    bool failed = false;
    // `failed` records whether the handler raised. The filter returns null when the writer is
    // broken and the error otherwise.
    brisk::Catch(
        [&](brisk::Err err) -> brisk::Err {
          failed = err != nullptr;
          return w.Broken() ? nullptr : err;
        },
        [&] { handler.ServeHTTP(w, *request); });
    // The request ends with its handler: its temporary files go before the client hears back.
    request.reset();
    try {
      // An error raised here is dropped; the keep-alive decision below reads Broken() instead.
      if (failed) w.Fail();
      else w.Finish();
    } catch (const brisk::Err&) {
    }
    bool keep = parser.keep_alive() && !ex.closeAfter && !w.Broken();
    if (!keep) {
      // A broken connection is left without Close.
      if (!w.Broken()) conn.Close();
      return;
    }
    // Shrinks a buffer that grew past 16 KiB, but only when it holds no pipelined bytes.
    if (buf.size() == 0 && buf.capacity() > 16 * 1024) buf.shrink_to_fit();
  }
}

}  // namespace web
