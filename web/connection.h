// ServeConn: the life of one server connection: read a request, run the handler, finish the
// response, and again while the connection stays alive. Internal to web; runs on the
// connection's own thread and raises nothing.
#pragma once

#include <chrono>
#include <string>

#include "web/conn.h"
#include "web/handler.h"

namespace web {

struct ConnOptions {
  std::chrono::milliseconds readTimeout{0};   // 0: none
  std::chrono::milliseconds writeTimeout{0};  // 0: none
  std::string remoteAddr;
  bool tls = false;
};

void ServeConn(Conn& conn, Handler& handler, const ConnOptions& options);

}  // namespace web
