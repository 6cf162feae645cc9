// Server: an HTTP/1.1 server, plain or over TLS, one thread per connection.
//
// `Listen` opens the listening socket (all interfaces, IPv6 and IPv4, when no address is given);
// `Serve` accepts connections until `Stop` and runs each connection on its own thread with a
// small stack, so thousands of long-waiting requests can be open at once. A connection serves
// keep-alive requests one after the other; a malformed request is answered 400 and the connection
// closed; "Expect: 100-continue" is answered when the handler first reads the body.
//
// Deadlines: the read deadline bounds reading one whole request, body included, from the moment
// the server starts waiting for it (so it also closes idle keep-alive connections); the write
// deadline bounds the response, from the moment the request's header was read. Zero means none.
//
// Listen raises the process's open-file soft limit to its hard limit and ignores SIGPIPE.
// Configure with the `With...` setters before `Listen`; `Listen` and `Serve` belong to one thread;
// `Stop` may be called from any thread. Nothing is raised out of these calls: failures are
// returned as errors.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "brisk/error.h"
#include "web/handler.h"

namespace web {

class Server {
 public:
  // A server that hands every request to `handler`, which must outlive it.
  explicit Server(Handler& handler);
  // Stops the server.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The read deadline of one request (see above).
  Server& WithReadTimeout(std::chrono::milliseconds timeout);
  // The write deadline of one response (see above).
  Server& WithWriteTimeout(std::chrono::milliseconds timeout);
  // Serves TLS with the certificate (chain) file and the private key file, both PEM.
  Server& WithTLS(std::string certFile, std::string keyFile);
  // The stack size of connection threads; default 256 KiB.
  Server& WithStackSize(size_t bytes);

  // Opens the listener at `address` ("" for all interfaces, or an IP address such as
  // "127.0.0.1" or "::1") and `port` (0 picks a free one); loads the TLS files. Returns the error
  // when the address is in use, the port is not allowed or a TLS file cannot be used.
  brisk::Err Listen(std::string_view address, int port);
  // The port being listened on, after a successful `Listen`.
  int Port() const;
  // Accepts and serves connections until `Stop`; returns the error that ended accepting, or an
  // empty error after `Stop`.
  brisk::Err Serve();
  // `Listen` and then `Serve`.
  brisk::Err ListenAndServe(std::string_view address, int port);
  // Closes the listener, shuts every open connection down and waits until their threads have
  // ended (a handler still running finishes first). Serve returns. Idempotent.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace web
