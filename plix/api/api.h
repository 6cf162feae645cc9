// API: the object that answers one URL path, one Handler per HTTP method.
//
// ServeHTTP runs the dispatch of every call: the cross-origin policy (the API's own, or the
// process-wide default taken at the first call), the method's handler (else "*"; none answers 405,
// OPTIONS excepted), its access control (404), the trace context, the language (Content-Language
// and the call's localizer), optional gzip, argument collection and checking (500 for a body that
// does not parse, 400 for failed checks), the action chain, and the exception clean-up (a raised
// Reply is sent; anything else goes to the handler's panic handler). Args come from the
// process-wide pool and go back when the call ends.
//
// An endpoint may hold wildcard segments {name} (one segment) and {name...} (the rest of the path);
// their values become arguments. Build APIs at start-up with API::New and the With... setters, then
// Register them; afterwards an API is only read and serves any number of calls at once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "plix/cors/cors.h"
#include "plix/handler/handler.h"
#include "web/handler.h"

namespace plix {

class API : public web::Handler, public std::enable_shared_from_this<API> {
 public:
  // A new API for the endpoint ("/" put in front when missing).
  static std::shared_ptr<API> New(std::string endpoint);

  const std::string& Endpoint() const { return endPoint_; }
  // The names of the endpoint's wildcard segments, in order.
  const std::vector<std::string>& PathArgs() const { return pathArgs_; }
  // Stores each handler under its method ("*" answers methods without a handler of their own);
  // a later handler of a method replaces an earlier one.
  template <typename... H>
  API& WithHandlers(H... handlers) {
    (handlers_.insert_or_assign(handlers.Method(), std::move(handlers)), ...);
    return *this;
  }
  // Leaves JSON request bodies unread by argument collection.
  API& WithRawJSONBody();
  // Sets the API's own cross-origin policy.
  API& WithCORSHandler(CORSHandler handler);
  // Compresses replies to GET calls that accept gzip.
  API& EnableGZIP();

  void ServeHTTP(web::ResponseWriter& w, web::Request& r) override;

 private:
  explicit API(std::string endpoint);
  std::vector<std::pair<std::string, std::string>> PathValues(const std::string& path) const;
  std::shared_ptr<const Reply> Dispatch(const plix::Handler& h, web::ResponseWriter& w, web::Request& r, Args& args);

  CORSHandler corsProc_;
  bool gzip_ = false;
  std::map<std::string, plix::Handler> handlers_;
  std::string endPoint_;
  std::vector<std::string> pathArgs_;
  std::once_flag init_;
  bool rawJSON_ = false;
};

}  // namespace plix
