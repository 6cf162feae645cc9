/*
 * Implements Conn over a non-blocking socket. Every read and write first tries the system call or
 * OpenSSL, and when that would block it waits in poll, bounded by the read or write deadline, then
 * tries again. EINTR means a retry, and end of stream or a TLS close becomes eof; other failures
 * become boost error codes. Close sends TLS close_notify, half-closes the socket and drains
 * incoming bytes for a bounded time. Shutdown, from another thread, makes every pending poll
 * return.
 */
#include "web/conn.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <openssl/err.h>

namespace web {

namespace {
using boost::system::errc::make_error_code;
namespace errc = boost::system::errc;

// How long Close waits for the peer to finish sending after the last response.
constexpr auto kLinger = std::chrono::milliseconds(500);
}  // namespace

// Conn owns both from here; the destructor frees the SSL object before closing the socket it uses.
Conn::Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

Conn::~Conn() {
  if (ssl_) SSL_free(ssl_);
  ::close(fd_);
}

// A full shutdown makes a poll blocked in another thread return, and that thread's next read or
// write then ends or fails.
void Conn::Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

bool Conn::wait(short events, Clock::time_point deadline, error_code& ec) {
  while (true) {
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      // Rounding up means a deadline 0.4 ms away waits 1 ms rather than reporting timed_out early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        ec = make_error_code(errc::timed_out);
        return false;
      }
      // Clamped because poll takes an int of milliseconds; a far deadline still fits.
      timeout = int(std::min<long long>(left, INT_MAX));
    }
    pollfd p{fd_, events, 0};
    int r = ::poll(&p, 1, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ec = error_code(errno, boost::system::system_category());
      return false;
    }
    // A zero return means the poll timed out; the loop then finds no time left and reports
    // timed_out.
    if (r > 0) return true;
  }
}

bool Conn::Handshake() {
  if (!ssl_) return true;
  error_code ec;
  while (true) {
    // SSL_get_error consults the thread's OpenSSL error queue, so stale entries from earlier calls
    // must be cleared first.
    ERR_clear_error();
    int r = SSL_accept(ssl_);
    if (r == 1) return true;
    int err = SSL_get_error(ssl_, r);
    // The handshake is bounded by the read deadline; a failed wait or any other TLS error gives
    // false.
    if (err == SSL_ERROR_WANT_READ && wait(POLLIN, readDeadline_, ec)) continue;
    if (err == SSL_ERROR_WANT_WRITE && wait(POLLOUT, readDeadline_, ec)) continue;
    return false;
  }
}

size_t Conn::ReadSome(char* buf, size_t n, error_code& ec) {
  ec = {};
  while (true) {
    if (!ssl_) {
      ssize_t k = ::recv(fd_, buf, n, 0);
      if (k > 0) return size_t(k);
      if (k == 0) {
        ec = boost::asio::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = error_code(errno, boost::system::system_category());
        return 0;
      }
      // Only EAGAIN or EWOULDBLOCK reach here: nothing has arrived yet, so wait for input and
      // retry.
      if (!wait(POLLIN, readDeadline_, ec)) return 0;
      continue;
    }
    ERR_clear_error();
    size_t k = 0;
    int r = SSL_read_ex(ssl_, buf, n, &k);
    if (r == 1) return k;
    int err = SSL_get_error(ssl_, r);
    if (err == SSL_ERROR_WANT_READ) {
      if (!wait(POLLIN, readDeadline_, ec)) return 0;
    } else if (err == SSL_ERROR_WANT_WRITE) {
      if (!wait(POLLOUT, readDeadline_, ec)) return 0;
    } else if (err == SSL_ERROR_ZERO_RETURN) {
      ec = boost::asio::error::eof;
      return 0;
    } else {
      // Every other TLS read failure is reported as connection_reset.
      ec = make_error_code(errc::connection_reset);
      return 0;
    }
  }
}

bool Conn::writeTimeLeft(error_code& ec) const {
  // Checked once at the start of each write call; waits inside it use the same deadline.
  if (writeDeadline_ == Clock::time_point::max() || Clock::now() < writeDeadline_) return true;
  ec = make_error_code(errc::timed_out);
  return false;
}

void Conn::writeOne(std::string_view data, bool more, error_code& ec) {
  while (!data.empty()) {
    if (!ssl_) {
      // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE; MSG_MORE lets the kernel
      // hold a partial packet for the next send.
      ssize_t k = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | (more ? MSG_MORE : 0));
      if (k >= 0) {
        data.remove_prefix(size_t(k));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = error_code(errno, boost::system::system_category());
        return;
      }
      if (!wait(POLLOUT, writeDeadline_, ec)) return;
      continue;
    }
    ERR_clear_error();
    size_t k = 0;
    int r = SSL_write_ex(ssl_, data.data(), data.size(), &k);
    if (r == 1) {
      data.remove_prefix(k);
      continue;
    }
    int err = SSL_get_error(ssl_, r);
    if (err == SSL_ERROR_WANT_WRITE) {
      if (!wait(POLLOUT, writeDeadline_, ec)) return;
    } else if (err == SSL_ERROR_WANT_READ) {
      if (!wait(POLLIN, writeDeadline_, ec)) return;
    } else {
      // Every other TLS write failure is reported as broken_pipe.
      ec = make_error_code(errc::broken_pipe);
      return;
    }
  }
}

void Conn::WriteAll(std::string_view a, std::string_view b, error_code& ec, bool more) {
  ec = {};
  if (!writeTimeLeft(ec)) return;
  if (!ssl_ && !a.empty() && !b.empty()) {
    // Both pieces in one system call while the socket takes them.
    iovec iov[2] = {{const_cast<char*>(a.data()), a.size()}, {const_cast<char*>(b.data()), b.size()}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    // A short count means the socket filled up: with a of 100 bytes, b of 50 and 120 sent, a is
    // used up and b keeps 30. A failure here is left to writeOne to retry or report.
    ssize_t k = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (k > 0) {
      size_t sent = size_t(k);
      size_t fromA = std::min(sent, a.size());
      a.remove_prefix(fromA);
      b.remove_prefix(sent - fromA);
    }
  }
  // While b remains, a goes out with MSG_MORE, so its tail is not sent as a lone packet.
  writeOne(a, more || !b.empty(), ec);
  if (!ec) writeOne(b, more, ec);
}

void Conn::SendFile(int fd, off_t offset, size_t count, error_code& ec) {
  ec = {};
  if (!writeTimeLeft(ec)) return;
  while (count > 0) {
    // sendfile advances offset itself; each call asks for at most 1 GiB.
    ssize_t k = ::sendfile(fd_, fd, &offset, std::min<size_t>(count, 1 << 30));
    if (k > 0) {
      count -= size_t(k);
      continue;
    }
    if (k == 0) {
      ec = make_error_code(errc::io_error);  // the file is shorter than announced
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = error_code(errno, boost::system::system_category());
      return;
    }
    if (!wait(POLLOUT, writeDeadline_, ec)) return;
  }
}

void Conn::Close() {
  if (ssl_) {
    ERR_clear_error();
    SSL_shutdown(ssl_);
  }
  ::shutdown(fd_, SHUT_WR);
  // Draining stops at end of stream, on an error, after kLinger, or after 256 KiB, whichever comes
  // first.
  auto until = Clock::now() + kLinger;
  char buf[4096];
  size_t drained = 0;
  error_code ec;
  while (drained < (256 << 10)) {
    ssize_t k = ::recv(fd_, buf, sizeof buf, 0);
    if (k > 0) {
      drained += size_t(k);
      continue;
    }
    // EINTR also falls through to wait, and recv is tried again once the socket is readable.
    if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
    if (!wait(POLLIN, until, ec)) return;
  }
}

}  // namespace web
