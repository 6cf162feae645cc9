// ServeMux: routes requests to handlers by URL path.
//
// A pattern is an exact path ("/api/login") or a subtree ending in "/" ("/api/", and "/" for
// everything). A request goes to the handler of the longest pattern that matches its path: an
// exact pattern matches its path only, a subtree pattern every path below it. A request for
// "/x" when only "/x/" is registered is redirected (301) to "/x/"; a path that is not clean
// ("/a/../b", "//a", "/a/./b") is redirected (301) to its clean form, the query kept. With no
// match the answer is 404 "404 page not found".
//
// Registration and serving may run at the same time from any threads.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "web/handler.h"

namespace web {

class ServeMux : public Handler {
 public:
  // Registers the handler for the pattern. Raises for an empty pattern, one not beginning with
  // "/", or one already registered.
  void Handle(const std::string& pattern, std::shared_ptr<Handler> handler);
  // Registers a function as the handler for the pattern; raises as `Handle`.
  void HandleFunc(const std::string& pattern, HandlerFn fn);
  // Dispatches the request as described above.
  void ServeHTTP(ResponseWriter& w, Request& r) override;

 private:
  std::shared_ptr<Handler> match(const std::string& path, std::string* redirect) const;

  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<Handler>> routes_;
};

// The process-wide router that registrations use when they are given none.
ServeMux& DefaultServeMux();

// The clean form of a URL path: one leading "/", no "." or ".." elements, no repeated "/";
// a trailing "/" is kept. "" gives "/".
std::string CleanPath(std::string_view path);

}  // namespace web
