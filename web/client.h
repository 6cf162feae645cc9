// Client: HTTP and HTTPS requests on libcurl.
//
// `Do` sends one request and returns the whole response. The body is taken from memory or
// streamed from a file of any size; redirects are followed (at most 10, as browsers do); a time
// limit covers the whole exchange. When the URL is https with a bare IP address as host and the
// request names a `host`, the connection goes to that address while the TLS server name, the
// certificate check and the Host header use `host`. A transport failure (resolving, connecting,
// TLS, sending, receiving, the time limit) raises a `TransportError`, which says whether it was
// the time limit; any HTTP status is a normal response.
//
// A Client may be used from any number of threads at once; it keeps idle connections for reuse.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "brisk/error.h"
#include "web/header.h"

namespace web {

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  Header header;
  std::string body;      // sent when `bodyFile` is empty; POST, PUT and PATCH send it even empty
  std::string bodyFile;  // path of a file sent as the body, streamed
  std::string host;      // the Host value; with https to a bare IP address, also the TLS name
  std::chrono::milliseconds timeout{0};  // limit of the whole exchange; 0 means none
};

struct ClientResponse {
  int status = 0;
  std::string statusText;  // code and reason, such as "404 Not Found"
  Header header;
  std::string body;
};

// A failure of the exchange itself.
class TransportError : public brisk::Error {
 public:
  TransportError(std::string text, bool timedOut) : Error(std::move(text)), timedOut_(timedOut) {}
  // True when the time limit ended the exchange.
  bool TimedOut() const { return timedOut_; }

 private:
  bool timedOut_;
};

// True when the error, or an error it wraps, is a `TransportError` that timed out.
bool IsTimeout(const brisk::Err& err);

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Verifies servers against the CA certificates of this PEM file instead of the system's.
  Client& WithCAFile(std::string path);

  // Sends the request and returns the response; raises `TransportError` when the exchange
  // fails and a `brisk::Err` for a request that cannot be made (bad URL, unreadable body file).
  ClientResponse Do(const ClientRequest& request) const;

 private:
  struct Pool;
  std::string caFile_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace web
