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
#include <string>
#include <thread>

#include <gtest/gtest.h>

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
