#include "kestrel/server/static_server.h"

#include "quill/log.h"

namespace kestrel::server {
namespace {

// Writes the access record when the request is done, however it ended.
class AccessRecord {
 public:
  explicit AccessRecord(web::Request& r) : r_(r) {}
  ~AccessRecord() {
    quill::Log("{{method}} {{uri}}", "basename", "access.log", "method", r_.Method(), "uri", r_.Path(), "client",
               r_.RemoteAddr(), "code", code);
  }
  int code = 404;

 private:
  web::Request& r_;
};

}  // namespace

void staticServer::ServeHTTP(web::ResponseWriter& w, web::Request& r) {
  AccessRecord record(r);
  if (!acl_.Allowed(r)) {
    web::Error(w, "Not Found", 404);
    return;
  }
  record.code = 200;
  back_.ServeHTTP(w, r);
}

}  // namespace kestrel::server
