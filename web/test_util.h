// Helpers of web's tests: a server running on a loopback address in a thread, a raw socket
// client with bounded waits, and a temporary directory removed at the end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "web/header.h"
#include "web/server.h"

namespace web::testing {

using namespace std::chrono_literals;

// A server on `address` and a free port, serving until the object ends.
class RunningServer {
 public:
  explicit RunningServer(Handler& handler, std::string address = "127.0.0.1",
                         std::function<void(Server&)> configure = nullptr)
      : address_(std::move(address)), server_(handler) {
    if (configure) configure(server_);
    brisk::Err err = server_.Listen(address_, 0);
    if (err) throw std::runtime_error(err->Text());
    thread_ = std::thread([this] { serveErr_ = server_.Serve(); });
  }
  ~RunningServer() {
    server_.Stop();
    thread_.join();
  }
  int Port() const { return server_.Port(); }
  const std::string& Address() const { return address_; }
  // "http://127.0.0.1:PORT" followed by the path ("https" when `tls`).
  std::string URL(const std::string& path, bool tls = false) const {
    std::string host = address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
    return (tls ? "https://" : "http://") + host + ":" + std::to_string(Port()) + path;
  }
  Server& server() { return server_; }

 private:
  std::string address_;
  Server server_;
  std::thread thread_;
  brisk::Err serveErr_;
};

// A plain TCP client for sending exact bytes; every wait is bounded.
class RawConn {
 public:
  RawConn(const std::string& address, int port) {
    bool v6 = address.find(':') != std::string::npos;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage sa{};
    socklen_t len;
    if (v6) {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(sa);
      in6.sin6_family = AF_INET6;
      in6.sin6_port = htons(uint16_t(port));
      inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr);
      len = sizeof in6;
    } else {
      auto& in = reinterpret_cast<sockaddr_in&>(sa);
      in.sin_family = AF_INET;
      in.sin_port = htons(uint16_t(port));
      inet_pton(AF_INET, address.c_str(), &in.sin_addr);
      len = sizeof in;
    }
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), len) != 0) throw std::runtime_error("connect failed");
  }
  ~RawConn() { ::close(fd_); }

  void Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(size_t(n));
    }
  }
  // Reads until `done(received)` holds, the peer closes, or `limit` passes; returns what came.
  std::string ReadUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done(received_) && !closed_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) continue;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) closed_ = true;
      else received_.append(buf, size_t(n));
    }
    return received_;
  }
  // Reads until `text` has arrived (or the wait ends).
  std::string ReadUntil(const std::string& text, std::chrono::milliseconds limit = 5s) {
    return ReadUntil([&](const std::string& got) { return got.find(text) != std::string::npos; }, limit);
  }
  // True when the peer closes the connection within `limit`.
  bool WaitClosed(std::chrono::milliseconds limit = 5s) {
    ReadUntil([](const std::string&) { return false; }, limit);
    return closed_;
  }
  // Forgets what was received so far.
  void Clear() { received_.clear(); }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string received_;
  bool closed_ = false;
};

struct RawResponse {
  int status = 0;
  Header header;
  std::string body;
};

// Takes one complete response off the front of `text`: framed by Content-Length, chunked, or
// (when `toEnd`) by the end of the text. Nothing when it is incomplete.
inline std::optional<RawResponse> TakeResponse(std::string& text, bool head = false, bool toEnd = false) {
  size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  RawResponse r;
  std::string_view headText(text.data(), end);
  size_t lineEnd = headText.find("\r\n");
  std::string_view status = headText.substr(0, lineEnd);
  r.status = std::atoi(std::string(status.substr(9, 3)).c_str());
  while (lineEnd != std::string_view::npos) {
    size_t next = headText.find("\r\n", lineEnd + 2);
    std::string_view line = headText.substr(lineEnd + 2, next == std::string_view::npos ? std::string_view::npos : next - lineEnd - 2);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.header.Add(line.substr(0, colon), value);
    }
    lineEnd = next;
  }
  size_t pos = end + 4;
  bool noBody = head || r.status == 304 || r.status == 204 || r.status / 100 == 1;
  if (noBody) {
  } else if (r.header.Has("Content-Length")) {
    size_t n = std::stoul(r.header.Get("Content-Length"));
    if (text.size() < pos + n) return std::nullopt;
    r.body = text.substr(pos, n);
    pos += n;
  } else if (r.header.Get("Transfer-Encoding") == "chunked") {
    while (true) {
      size_t crlf = text.find("\r\n", pos);
      if (crlf == std::string::npos) return std::nullopt;
      size_t n = std::stoul(text.substr(pos, crlf - pos), nullptr, 16);
      if (text.size() < crlf + 2 + n + 2) return std::nullopt;
      r.body += text.substr(crlf + 2, n);
      pos = crlf + 2 + n + 2;
      if (n == 0) break;
    }
  } else if (toEnd) {
    r.body = text.substr(pos);
    pos = text.size();
  } else {
    return std::nullopt;
  }
  text.erase(0, pos);
  return r;
}

// Sends one request (with "Connection: close" added) and reads the whole response.
inline RawResponse Fetch(const std::string& address, int port, const std::string& method, const std::string& target,
                         const std::string& headers = "") {
  RawConn c(address, port);
  c.Send(method + " " + target + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n" + headers + "\r\n");
  c.WaitClosed();
  std::string got = c.ReadUntil([](const std::string&) { return true; });
  std::optional<RawResponse> r = TakeResponse(got, method == "HEAD", true);
  return r ? *r : RawResponse{};
}

// A fresh directory below the system's temporary directory, removed with its content.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "web-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace web::testing
