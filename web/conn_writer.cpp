/*
 * Implements ConnWriter, which turns a handler's response calls into HTTP/1.1 bytes on a Conn.
 * WriteHeader fixes the status and takes a copy of the header. Write holds up to kHoldBack bytes,
 * so a small body complete at Finish goes out with Content-Length. commit sends the header once,
 * choosing Content-Length, chunked encoding or close-delimited framing. Finish sends what is still
 * held or ends the chunked stream, and Fail replaces an unsent response with a 500. A write error
 * marks the writer broken and the exchange for closing, and later sends raise.
 */
#include <charconv>
#include <ctime>

#include "brisk/brisk.h"
#include "web/content_type.h"
#include "web/exchange.h"
#include "web/internal.h"

namespace web {

namespace {

// A body up to this size, written before the handler returns, is framed with Content-Length.
constexpr size_t kHoldBack = 4096;

// The Date header value, made once a second per thread.
const std::string& dateNow() {
  // The per-thread cache formats the date at most once a second per thread and needs no lock.
  thread_local std::time_t last = 0;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    text = HTTPDate(now);
  }
  return text;
}

bool validName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    // Control characters, space, DEL, non-ASCII bytes and colons would corrupt the field line;
    // appendField drops a field named with any of them.
    if (c <= ' ' || c >= 0x7f || c == ':') return false;
  }
  return true;
}

// Appends "name: value" with line breaks in the value turned into blanks.
void appendField(std::string& out, std::string_view name, std::string_view value) {
  if (!validName(name)) return;
  out += name;
  out += ": ";
  // A value "a\r\nX: y" goes out as "a  X: y", so it cannot begin a field of its own.
  for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  out += "\r\n";
}

}  // namespace

// 1xx, 204 and 304 responses carry no body.
bool ConnWriter::bodyAllowed() const { return !(status_ >= 100 && status_ < 200) && status_ != 204 && status_ != 304; }

void ConnWriter::WriteHeader(int code) {
  // Only the first call counts; a later call leaves the status as it is.
  if (status_ != 0) return;
  brisk::Assert(code >= 100 && code <= 999, "invalid WriteHeader code %d", code);
  status_ = code;
  // Changes the handler makes to header_ after this point are not sent.
  sentHeader_ = header_;
  if (std::string cl = sentHeader_.Get("Content-Length"); !cl.empty()) {
    int64_t n = -1;
    auto [end, err] = std::from_chars(cl.data(), cl.data() + cl.size(), n);
    // "42" declares 42 bytes; "42x", "-1" or an overflowing value removes the field, leaving the
    // length undeclared at -1.
    if (err == std::errc() && end == cl.data() + cl.size() && n >= 0) {
      declared_ = n;
    } else {
      sentHeader_.Del("Content-Length");
    }
  }
}

void ConnWriter::Write(std::string_view data) {
  if (status_ == 0) WriteHeader(200);
  if (data.empty()) return;
  brisk::Assert(bodyAllowed(), "http: request method or response status code does not allow body");
  written_ += int64_t(data.size());
  // Writing past a declared length would break the framing, so it fails the assertion.
  brisk::Assert(declared_ < 0 || written_ <= declared_, "http: wrote more than the declared Content-Length");
  if (ex_.head) {
    // Nothing is sent, but the first bytes still choose the content type.
    if (!ex_.headerSent && pending_.size() < 512) pending_.append(data.substr(0, 512 - pending_.size()));
    return;
  }
  if (ex_.headerSent) {
    // Once the header is out, each write is sent at once, as its own chunk when chunked.
    if (chunked_) sendChunk(data);
    else send(data);
    return;
  }
  // Example: writes of 3000 then 2000 bytes. The first is held; the second brings the total to
  // 5000, past 4096, so the header goes out with the 3000 held bytes, as chunk "bb8" when no
  // length was declared, and the 2000 follow as chunk "7d0".
  if (pending_.size() + data.size() <= kHoldBack) {
    pending_.append(data);
    return;
  }
  std::string held = std::move(pending_);
  pending_.clear();
  commit(declared_, held, true);
  if (chunked_) sendChunk(data);
  else send(data);
}

void ConnWriter::Flush() {
  if (status_ == 0) WriteHeader(200);
  if (ex_.headerSent) return;
  std::string held = std::move(pending_);
  pending_.clear();
  // Committing now, before the body's size is known, means chunked encoding, or closing for
  // HTTP/1.0, unless a length was declared.
  commit(declared_, held);
}

void ConnWriter::WriteFile(int fd, int64_t offset, int64_t count) {
  if (status_ == 0) WriteHeader(200);
  if (count <= 0) return;
  // sendfile is used only on a plain socket and only when its bytes need no chunk framing; a
  // declared length keeps commit from choosing chunked.
  bool direct = ex_.conn.Plain() && (ex_.headerSent ? !chunked_ : declared_ >= 0);
  if (!direct && !ex_.head) {
    ResponseWriter::WriteFile(fd, offset, count);
    return;
  }
  // HEAD also reaches here: its bytes are counted against the declared length but not sent.
  brisk::Assert(bodyAllowed(), "http: request method or response status code does not allow body");
  written_ += count;
  brisk::Assert(declared_ < 0 || written_ <= declared_, "http: wrote more than the declared Content-Length");
  if (ex_.head) return;
  if (!ex_.headerSent) {
    std::string held = std::move(pending_);
    pending_.clear();
    commit(declared_, held, true);
  }
  // A connection broken by an earlier write is not written to again.
  if (broken_) brisk::Raise(brisk::NewError("web: write response: connection broken"));
  Conn::error_code ec;
  ex_.conn.SendFile(fd, off_t(offset), size_t(count), ec);
  if (ec) {
    broken_ = true;
    ex_.closeAfter = true;
    brisk::Raise(brisk::Errorf("web: write response: %s", ec.message()));
  }
}

void ConnWriter::Finish() {
  if (broken_) return;
  if (status_ == 0) WriteHeader(200);
  if (!ex_.headerSent) {
    int64_t length = declared_;
    // With no declared length the held bytes are the whole body: 3000 bytes in total give
    // Content-Length: 3000. A HEAD response with nothing written gets no length.
    if (length < 0 && bodyAllowed() && (!ex_.head || written_ > 0)) length = written_;
    commit(length, pending_);
    pending_.clear();
  } else if (chunked_) {
    // The zero-size chunk ends a chunked body.
    send("0\r\n\r\n");
  }
  // A body shorter than its declared length leaves the client waiting for more, so the connection
  // closes after this exchange.
  if (declared_ >= 0 && written_ < declared_ && !ex_.head && bodyAllowed()) ex_.closeAfter = true;
}

void ConnWriter::Fail() {
  ex_.closeAfter = true;
  // Once the header is out a 500 can no longer be sent, and closing is all that is left.
  if (ex_.headerSent || broken_) return;
  // Clears every field WriteHeader, Write and Finish consult, so the error page is framed from
  // scratch.
  header_ = web::Header();
  status_ = 0;
  declared_ = -1;
  written_ = 0;
  pending_.clear();
  header_.Set("Content-Type", "text/plain; charset=utf-8");
  header_.Set("X-Content-Type-Options", "nosniff");
  WriteHeader(500);
  Write("Internal Server Error\n");
  Finish();
}

void ConnWriter::commit(int64_t contentLength, std::string_view body, bool more) {
  ex_.SettleBody();
  web::Header& h = sentHeader_;
  // commit chooses the framing, so a Transfer-Encoding set by the handler is dropped.
  h.Del("Transfer-Encoding");
  if (!h.Has("Date")) h.Set("Date", dateNow());
  if (bodyAllowed()) {
    // Detection sees only the bytes held at commit time.
    if (!h.Has("Content-Type") && !body.empty()) h.Set("Content-Type", DetectContentType(body));
    if (contentLength >= 0) {
      h.Set("Content-Length", std::to_string(contentLength));
    } else if (ex_.head) {
      // No framing: a HEAD response carries no body.
    } else if (ex_.http10) {
      // HTTP/1.0 has no chunked encoding, so the body ends when the connection closes.
      ex_.closeAfter = true;
    } else {
      chunked_ = true;
      h.Set("Transfer-Encoding", "chunked");
    }
  }
  if (EqualFold(h.Get("Connection"), "close")) ex_.closeAfter = true;
  if (ex_.closeAfter) h.Set("Connection", "close");
  else if (ex_.http10) h.Set("Connection", "keep-alive");

  std::string reason = StatusText(status_);
  // A code without a known reason, such as 599, gets "status code 599".
  std::string head = "HTTP/1.1 " + std::to_string(status_) + " " +
                     (reason.empty() ? "status code " + std::to_string(status_) : reason) + "\r\n";
  for (const web::Header::Field& f : h) appendField(head, f.name, f.value);
  head += "\r\n";
  ex_.headerSent = true;
  // For HEAD the held bytes served only to choose the content type and are not sent.
  if (ex_.head || body.empty()) {
    send(head, {}, more);
  } else if (chunked_) {
    char size[32];
    // The first chunk's hex size line joins the header in one write; its closing CRLF follows with
    // more still set.
    auto [end, err] = std::to_chars(size, size + sizeof size, body.size(), 16);
    head.append(size, end);
    head += "\r\n";
    send(head, body, true);
    send("\r\n", {}, more);
  } else {
    send(head, body, more);
  }
}

void ConnWriter::send(std::string_view a, std::string_view b, bool more) {
  // Once a write has failed, every later send raises without touching the socket.
  if (broken_) brisk::Raise(brisk::NewError("web: write response: connection broken"));
  Conn::error_code ec;
  ex_.conn.WriteAll(a, b, ec, more);
  if (ec) {
    broken_ = true;
    ex_.closeAfter = true;
    brisk::Raise(brisk::Errorf("web: write response: %s", ec.message()));
  }
}

void ConnWriter::sendChunk(std::string_view data) {
  char size[32];
  auto [end, err] = std::to_chars(size, size + sizeof size, data.size(), 16);
  std::string prefix(size, end);
  prefix += "\r\n";
  // The size line and the data go in one WriteAll with more set, because the CRLF ending the chunk
  // follows at once.
  send(prefix, data, true);
  send("\r\n");
}

}  // namespace web
