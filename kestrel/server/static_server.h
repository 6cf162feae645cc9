// The static repository server: hands the repository tree to APT clients that the access-control
// list allows, answers 404 "Not Found" to the others, and writes one access.log record per
// request. Holds no state of its own; serves any number of requests at once.
#pragma once

#include <string>

#include "kestrel/acl.h"
#include "web/file_server.h"

namespace kestrel::server {

class staticServer : public web::Handler {
 public:
  // Serves the tree below `root` to the clients `acl` allows; `acl` must outlive the server.
  staticServer(std::string root, const AccessCtrl& acl) : back_(std::move(root)), acl_(acl) {}
  void ServeHTTP(web::ResponseWriter& w, web::Request& r) override;

 private:
  web::FileServer back_;
  const AccessCtrl& acl_;
};

}  // namespace kestrel::server
