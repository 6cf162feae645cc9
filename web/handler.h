// Handler: what answers a request.
//
// The server calls `ServeHTTP` on the connection's thread, once per request; the same handler
// serves many connections at once, so a handler must be safe to call from several threads.
// What a handler raises is caught by the server: it is logged, and when nothing was sent yet the
// client gets 500; the connection is then closed.
#pragma once

#include <functional>
#include <memory>

#include "web/request.h"
#include "web/response.h"

namespace web {

class Handler {
 public:
  virtual ~Handler() = default;
  // Answers the request through the writer.
  virtual void ServeHTTP(ResponseWriter& w, Request& r) = 0;
};

using HandlerFn = std::function<void(ResponseWriter&, Request&)>;

// A handler that calls the function.
class HandlerFunc : public Handler {
 public:
  explicit HandlerFunc(HandlerFn fn) : fn_(std::move(fn)) {}
  void ServeHTTP(ResponseWriter& w, Request& r) override { fn_(w, r); }

 private:
  HandlerFn fn_;
};

}  // namespace web
