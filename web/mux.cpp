/*
 * Routes a request by its path. ServeHTTP cleans the path with CleanPath, then asks match for an
 * exact pattern, a trailing-slash redirect or the longest subtree pattern. It answers with a 301
 * when a slash is missing or the path was unclean, and with 404 when nothing matches. The routes
 * live in an ordered map behind a shared mutex: Handle locks it exclusively and match takes it
 * shared, so registering and serving can overlap.
 */
#include "web/mux.h"

#include <mutex>
#include <vector>

#include "brisk/brisk.h"

namespace web {

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The `<=` test lets the element after the last slash, or the empty path itself, be visited. `i`
  // passes the size only once `slash` has reached the end.
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view elem = path.substr(i, slash - i);
    if (elem == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!elem.empty() && elem != ".") {
      parts.push_back(elem);
    }
    i = slash + 1;
  }
  std::string out;
  for (std::string_view p : parts) {
    out.push_back('/');
    out += p;
  }
  // Because `out.empty()` is tested first, `path.back()` never runs on an empty path, and "" gives
  // "/". For example, "/a/b/../" leaves the parts {a}, giving "/a", and the trailing slash makes
  // it "/a/".
  if (out.empty() || path.back() == '/') out.push_back('/');
  return out;
}

void ServeMux::Handle(const std::string& pattern, std::shared_ptr<Handler> handler) {
  brisk::Assert(!pattern.empty(), "web: invalid pattern");
  brisk::Assert(pattern[0] == '/', "web: pattern must begin with '/': %q", pattern);
  brisk::Assert(handler != nullptr, "web: nil handler");
  std::unique_lock lock(mu_);
  brisk::Assert(routes_.emplace(pattern, std::move(handler)).second, "web: multiple registrations for %s", pattern);
}

void ServeMux::HandleFunc(const std::string& pattern, HandlerFn fn) {
  brisk::Assert(fn != nullptr, "web: nil handler");
  Handle(pattern, std::make_shared<HandlerFunc>(std::move(fn)));
}

std::shared_ptr<Handler> ServeMux::match(const std::string& path, std::string* redirect) const {
  std::shared_lock lock(mu_);
  if (auto it = routes_.find(path); it != routes_.end()) return it->second;
  // This redirect is only offered when the caller passes a slot for it, and only after an exact
  // match has failed.
  if (redirect && !path.ends_with("/") && routes_.contains(path + "/")) {
    *redirect = path + "/";
    return nullptr;
  }
  // The longest subtree pattern is the longest prefix of the path that ends in "/".
  for (size_t end = path.size(); end > 0; end--) {
    if (path[end - 1] != '/') continue;
    if (auto it = routes_.find(path.substr(0, end)); it != routes_.end()) return it->second;
  }
  return nullptr;
}

void ServeMux::ServeHTTP(ResponseWriter& w, Request& r) {
  // The asterisk-form target gets a 400 and the connection is marked for closing.
  if (r.Target() == "*") {
    w.Header().Set("Connection", "close");
    w.WriteHeader(400);
    return;
  }
  std::string query = r.RawQuery().empty() ? "" : "?" + r.RawQuery();
  std::string clean = CleanPath(r.Path());
  std::string redirect;
  std::shared_ptr<Handler> handler = match(clean, &redirect);
  // The trailing-slash redirect is checked before the unclean-path one; both keep the query.
  if (!redirect.empty()) {
    Redirect(w, r, PathEscape(redirect) + query, 301);
    return;
  }
  // The clean form is compared with the decoded path, and the redirect target is re-escaped with
  // PathEscape.
  if (clean != r.Path()) {
    Redirect(w, r, PathEscape(clean) + query, 301);
    return;
  }
  if (!handler) {
    NotFound(w, r);
    return;
  }
  handler->ServeHTTP(w, r);
}

ServeMux& DefaultServeMux() {
  static ServeMux mux;
  return mux;
}

}  // namespace web
