/*
 * Accepts TCP connections, plain or TLS, and serves each on its own detached thread with a small
 * stack. `Listen` prepares the acceptor, the optional TLS context and an eventfd. `Serve` polls
 * the listener and the eventfd, accepts sockets and hands each to `spawn`. `Stop` sets `stopping`,
 * shuts every registered connection down, signals the eventfd and waits on `idle` until `Serve`
 * has returned and the thread count is zero. `mu` guards the connection set, the thread count and
 * both flags, which are shared by the accept thread, the connection threads and callers of `Stop`.
 */
#include "web/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "brisk/brisk.h"
#include "web/conn.h"
#include "web/connection.h"

namespace web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The text of the newest OpenSSL error of this thread.
std::string sslErrorText() {
  // Takes one code from this thread's OpenSSL error queue and then clears the rest of the queue,
  // so a later failure does not report a stale entry.
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// "host:port" of a peer; IPv6 as "[addr]:port", IPv4-mapped IPv6 addresses as IPv4.
std::string peerText(const sockaddr_storage& sa) {
  // Every family other than AF_INET is read as IPv6.
  char host[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (sa.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(sa);
    inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    port = ntohs(in.sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(sa);
  port = ntohs(in6.sin6_port);
  if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
    inet_ntop(AF_INET, &in6.sin6_addr.s6_addr[12], host, sizeof host);
    return std::string(host) + ":" + std::to_string(port);
  }
  inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

// Lets the process open as many files as it is allowed to.
void raiseOpenFileLimit() {
  rlimit lim{};
  // Only the soft limit is raised, and only up to the hard limit; a failing `setrlimit` is
  // ignored.
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

// Holds the configuration, the listening state and the bookkeeping of live connections; it is
// shared by the accept loop and every connection thread.
struct Server::Impl {
  Handler& handler;
  // Zero means no deadline; both values are copied into every connection's options.
  std::chrono::milliseconds readTimeout{0}, writeTimeout{0};
  std::string certFile, keyFile;
  // Used as the thread stack size, but never below PTHREAD_STACK_MIN.
  size_t stackSize = 256 << 10;

  asio::io_context ioc;
  std::optional<tcp::acceptor> acceptor;
  int port = 0;
  SSL_CTX* tls = nullptr;
  int wake = -1;  // eventfd that wakes the accept loop on Stop

  // Guards `conns`, `threads`, `stopping` and `serving`.
  std::mutex mu;
  // Notified when a connection thread ends and when `Serve` returns; `Stop` waits on it.
  std::condition_variable idle;
  // Connections still being served, so `Stop` can shut them down.
  std::set<Conn*> conns;
  size_t threads = 0;
  bool stopping = false;
  // True while `Serve` runs its loop; while it is set, `Stop` leaves closing the acceptor to
  // `Serve`.
  bool serving = false;

  explicit Impl(Handler& h) : handler(h) {}
  // Runs after `~Server` has called `Stop`, so no connection thread still uses `tls` or `wake`.
  ~Impl() {
    if (tls) SSL_CTX_free(tls);
    if (wake >= 0) ::close(wake);
  }

  brisk::Err loadTLS() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return brisk::Errorf("tls: %s", sslErrorText());
    // Refuses protocol versions older than TLS 1.2; the modes permit partial writes from a moving
    // buffer.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    brisk::Err err;
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
      err = brisk::Errorf("tls: load certificate %s: %s", certFile, sslErrorText());
    } else if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      err = brisk::Errorf("tls: load private key %s: %s", keyFile, sslErrorText());
    } else if (SSL_CTX_check_private_key(ctx) != 1) {
      err = brisk::Errorf("tls: private key does not match certificate: %s", sslErrorText());
    }
    // On any load failure the new context is freed and `tls` stays unchanged.
    if (err) {
      SSL_CTX_free(ctx);
      return err;
    }
    tls = ctx;
    return nullptr;
  }

  // The body of a connection's thread.
  void run(Conn* conn, std::string remote) {
    // Anything raised while serving is caught here, so it never escapes the thread.
    brisk::Catch(nullptr, [&] {
      ConnOptions options{readTimeout, writeTimeout, std::move(remote), tls != nullptr};
      ServeConn(*conn, handler, options);
    });
    {
      // The connection leaves the set before it is deleted, so `Stop` never shuts down a freed
      // Conn.
      std::lock_guard lock(mu);
      conns.erase(conn);
    }
    delete conn;
    // The count drops last, after `delete`, so `Stop` cannot return while this thread still
    // touches the connection.
    std::lock_guard lock(mu);
    threads--;
    idle.notify_all();
  }

  // Heap-allocated handoff of the arguments through pthread's single void* parameter.
  struct threadStart {
    Impl* server;
    Conn* conn;
    std::string remote;
  };

  static void* threadMain(void* arg) {
    // Takes ownership of the handoff, so it is freed however `run` ends.
    std::unique_ptr<threadStart> start(static_cast<threadStart*>(arg));
    start->server->run(start->conn, std::move(start->remote));
    return nullptr;
  }

  // Starts the thread of an accepted socket; false when no thread could be made.
  bool spawn(int fd, std::string remote) {
    SSL* ssl = nullptr;
    // With TLS, each socket gets its own SSL object bound to the descriptor.
    if (tls) {
      ssl = SSL_new(tls);
      if (!ssl || SSL_set_fd(ssl, fd) != 1) {
        if (ssl) SSL_free(ssl);
        ::close(fd);
        // Returns true even though the socket was dropped, so the accept loop does not pause.
        return true;
      }
    }
    auto* conn = new Conn(fd, ssl);
    {
      std::lock_guard lock(mu);
      // Checked under the lock so that any connection registered here is seen by `Stop`'s shutdown
      // loop and counted in its wait.
      if (stopping) {
        delete conn;
        return true;
      }
      conns.insert(conn);
      threads++;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::max<size_t>(stackSize, PTHREAD_STACK_MIN));
    // Threads are detached and never joined; `Stop` waits on the `threads` count instead.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* start = new threadStart{this, conn, std::move(remote)};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &threadMain, start);
    pthread_attr_destroy(&attr);
    if (rc == 0) return true;
    // Thread creation failed: the registration is undone and false makes `Serve` pause 10 ms.
    delete start;
    std::lock_guard lock(mu);
    conns.erase(conn);
    delete conn;
    threads--;
    return false;
  }
};

Server::Server(Handler& handler) : impl_(std::make_unique<Impl>(handler)) {}

// Stops before `impl_` is destroyed, so every connection thread has ended by then.
Server::~Server() { Stop(); }

Server& Server::WithReadTimeout(std::chrono::milliseconds timeout) {
  impl_->readTimeout = timeout;
  return *this;
}

Server& Server::WithWriteTimeout(std::chrono::milliseconds timeout) {
  impl_->writeTimeout = timeout;
  return *this;
}

Server& Server::WithTLS(std::string certFile, std::string keyFile) {
  impl_->certFile = std::move(certFile);
  impl_->keyFile = std::move(keyFile);
  return *this;
}

Server& Server::WithStackSize(size_t bytes) {
  impl_->stackSize = bytes;
  return *this;
}

brisk::Err Server::Listen(std::string_view address, int port) {
  Impl& s = *impl_;
  // With SIGPIPE ignored, writing to a closed socket returns an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  raiseOpenFileLimit();
  // TLS is loaded only when at least one of the two file names is set.
  if (!s.certFile.empty() || !s.keyFile.empty()) {
    if (brisk::Err err = s.loadTLS()) return err;
  }
  boost::system::error_code ec;
  // An empty address listens on the IPv6 wildcard, and with v6_only off below it also accepts IPv4
  // through mapped addresses.
  asio::ip::address ip = address.empty() ? asio::ip::address(asio::ip::address_v6::any())
                                         : asio::ip::make_address(std::string(address), ec);
  std::string where = (ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string()) + ":" + std::to_string(port);
  if (ec) return brisk::Errorf("listen tcp %s:%d: %s", address, port, ec.message());
  tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  tcp::acceptor acceptor(s.ioc);
  const char* step = "socket";
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    step = "setsockopt";
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec && address.empty()) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec) {
      step = "bind";
      acceptor.bind(endpoint, ec);
    }
    if (!ec) {
      step = "listen";
      acceptor.listen(SOMAXCONN, ec);
    }
    // A non-blocking listener makes an `accept4` that finds nothing return EAGAIN instead of
    // blocking the loop and missing a `Stop`.
    if (!ec) acceptor.native_non_blocking(true, ec);
  }
  if (ec) return brisk::Errorf("listen tcp %s: %s: %s", where, step, ec.message());
  // Reads the actual port back, so port 0 reports the one the system picked.
  s.port = acceptor.local_endpoint(ec).port();
  s.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.wake < 0) return brisk::Errorf("listen tcp %s: eventfd: %s", where, std::strerror(errno));
  s.acceptor.emplace(std::move(acceptor));
  return nullptr;
}

int Server::Port() const { return impl_->port; }

brisk::Err Server::Serve() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (!s.acceptor) return brisk::NewError("web: Serve before a successful Listen");
    // A `Stop` that came first makes `Serve` return an empty error at once.
    if (s.stopping) return nullptr;
    s.serving = true;
  }
  brisk::Err err;
  auto backoff = std::chrono::milliseconds(0);
  int listenFd = s.acceptor->native_handle();
  while (true) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {s.wake, POLLIN, 0}};
    // Waits without a time limit until a connection arrives or `Stop` writes the eventfd.
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno != EINTR) {
      err = brisk::Errorf("accept: poll: %s", std::strerror(errno));
      break;
    }
    {
      // The stop flag is checked after each wake-up, before any accept.
      std::lock_guard lock(s.mu);
      if (s.stopping) break;
    }
    // Covers an interrupted poll and a wake-up that was only the eventfd.
    if (r <= 0 || !(fds[0].revents & POLLIN)) continue;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Transient failures: an aborted connection or nothing to accept.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) {
        err = brisk::Errorf("accept: %s", std::strerror(errno));
        break;
      }
      // Out of descriptors or memory: wait a little and try again, as connections end.
      backoff = std::clamp(backoff * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
      // Starting from 0, the sleeps go 5, 10, 20 and so on up to 640 ms, then stay at 1000 ms
      // until an accept succeeds.
      std::this_thread::sleep_for(backoff);
      continue;
    }
    // Any successful accept resets the back-off.
    backoff = std::chrono::milliseconds(0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // `TCP_NODELAY` above sends small responses without Nagle's delay.
    if (!s.spawn(fd, peerText(peer))) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Closing, clearing `serving` and notifying happen under the lock, so a waiting `Stop` sees all
  // three together.
  std::lock_guard lock(s.mu);
  boost::system::error_code ignored;
  s.acceptor->close(ignored);
  s.serving = false;
  s.idle.notify_all();
  return err;
}

brisk::Err Server::ListenAndServe(std::string_view address, int port) {
  if (brisk::Err err = Listen(address, port)) return err;
  return Serve();
}

void Server::Stop() {
  Impl& s = *impl_;
  std::unique_lock lock(s.mu);
  s.stopping = true;
  // Shutting the sockets down unblocks connection threads waiting in reads.
  for (Conn* c : s.conns) c->Shutdown();
  if (s.wake >= 0) {
    uint64_t one = 1;
    // Adding to the eventfd counter wakes `Serve`'s poll; the write result is not checked.
    [[maybe_unused]] ssize_t n = ::write(s.wake, &one, sizeof one);
  }
  // After a `Listen` without `Serve`, nothing else would close the acceptor.
  if (!s.serving && s.acceptor) {
    boost::system::error_code ignored;
    s.acceptor->close(ignored);
  }
  // A second call finds the flags already set and waits the same way, which makes `Stop`
  // idempotent.
  s.idle.wait(lock, [&] { return !s.serving && s.threads == 0; });
}

}  // namespace web
