// A test server on 127.0.0.1 and a free port, serving a router in a thread until the object ends,
// with a client whose every exchange is bounded.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "web/client.h"
#include "web/mux.h"
#include "web/server.h"

namespace plix::testing {

class TestServer {
 public:
  TestServer() : server_(mux) {
    if (brisk::Err err = server_.Listen("127.0.0.1", 0)) throw std::runtime_error(err->Text());
    thread_ = std::thread([this] { server_.Serve(); });
  }
  ~TestServer() {
    server_.Stop();
    thread_.join();
  }
  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server_.Port()) + path; }
  // Sends the request to the path in `request.url`, with a 10-second limit.
  web::ClientResponse Do(web::ClientRequest request) const {
    request.url = URL(request.url);
    if (request.timeout.count() == 0) request.timeout = std::chrono::seconds(10);
    return client_.Do(request);
  }

  web::ServeMux mux;

 private:
  web::Server server_;
  web::Client client_;
  std::thread thread_;
};

}  // namespace plix::testing
