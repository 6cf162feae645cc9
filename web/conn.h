// Conn: one accepted connection's byte stream, plain or TLS, with read and write deadlines.
//
// The socket is non-blocking; every wait goes through poll(2) bounded by the current deadline, so
// a read or write that would pass it fails with `timed_out`, and so does a write begun after it. `read_some` makes a Conn a Beast
// SyncReadStream. `Shutdown` may be called from another thread to wake and end every wait; all
// other calls belong to the connection's thread. Internal to web.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <openssl/ssl.h>

namespace web {

class Conn {
 public:
  using Clock = std::chrono::steady_clock;
  using error_code = boost::system::error_code;

  // Takes ownership of the socket and, for TLS, of the SSL object already bound to it.
  Conn(int fd, SSL* ssl);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Sets the deadline of reads (and of the TLS handshake); Clock::time_point::max() for none.
  void SetReadDeadline(Clock::time_point t) { readDeadline_ = t; }
  // Sets the deadline of writes.
  void SetWriteDeadline(Clock::time_point t) { writeDeadline_ = t; }
  // Runs the TLS handshake (nothing for a plain connection); false when it failed.
  bool Handshake();
  // True for a plain (non-TLS) connection.
  bool Plain() const { return ssl_ == nullptr; }

  // Reads at least one byte, at most n; sets `eof` at the end of the stream.
  size_t ReadSome(char* buf, size_t n, error_code& ec);
  // Writes all of `a` then all of `b`; `more` hints that more data follows at once.
  void WriteAll(std::string_view a, std::string_view b, error_code& ec, bool more = false);
  // Sends `count` bytes of the file from `offset` with sendfile(2); plain connections only.
  void SendFile(int fd, off_t offset, size_t count, error_code& ec);
  // Ends the connection gracefully: TLS close_notify, then half-closes and briefly drains what
  // the peer still sends, so the last response is not lost to a reset.
  void Close();
  // Wakes every wait of the connection's thread and makes further I/O fail. Any thread.
  void Shutdown();

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() > 0) return ReadSome(static_cast<char*>(b.data()), b.size(), ec);
    }
    ec = {};
    return 0;
  }
  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  // Waits until the socket is ready for `events` or the deadline passes.
  bool wait(short events, Clock::time_point deadline, error_code& ec);
  void writeOne(std::string_view data, bool more, error_code& ec);
  // False (with `timed_out`) once the write deadline has passed.
  bool writeTimeLeft(error_code& ec) const;

  int fd_;
  SSL* ssl_;
  Clock::time_point readDeadline_ = Clock::time_point::max();
  Clock::time_point writeDeadline_ = Clock::time_point::max();
};

}  // namespace web
