/*
 * Builds HTTP responses through the ResponseWriter interface: reason phrases for status codes, a
 * file body sent through repeated `Write` calls, plain-text error answers and redirects. `Error`,
 * `NotFound` and `Redirect` follow the same order: set the header fields, then `WriteHeader`, then
 * the body, because header changes after the status is sent have no effect.
 */
#include "web/response.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "brisk/brisk.h"
#include "web/internal.h"
#include "web/mux.h"
#include "web/request.h"

namespace web {

// A plain switch with no table. Unlisted codes such as 299 fall to the default and give "", which
// `Redirect` then uses as its link text.
std::string StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// Reads and writes in 64 KiB steps. For count 100000 it sends 65536 bytes and then 34464. `pread`
// leaves the descriptor's own file offset untouched.
void ResponseWriter::WriteFile(int fd, int64_t offset, int64_t count) {
  std::vector<char> buf(64 * 1024);
  while (count > 0) {
    ssize_t n = ::pread(fd, buf.data(), size_t(std::min<int64_t>(count, int64_t(buf.size()))), offset);
    // A read interrupted by a signal is retried with the same offset and count.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) brisk::Raise(brisk::Errorf("read: %s", std::strerror(errno)));
    // End of file before `count` bytes were sent raises rather than looping forever; bytes already
    // passed to `Write` stay sent.
    if (n == 0) brisk::Raise(brisk::NewError("read: file shorter than expected"));
    Write(std::string_view(buf.data(), size_t(n)));
    offset += n;
    count -= n;
  }
}

// A Content-Length set earlier would not match this new body, so it is deleted before the status
// goes out.
void Error(ResponseWriter& w, std::string_view text, int code) {
  web::Header& h = w.Header();
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  std::string body(text);
  // The body is the text plus "\n", so "404 page not found" becomes 19 bytes.
  body.push_back('\n');
  w.Write(body);
}

// The request is unused; every call gives the same 404 answer.
void NotFound(ResponseWriter& w, Request&) { Error(w, "404 page not found", 404); }

namespace {

// True when the URL begins with a scheme ("http:") or an authority ("//host").
bool isAbsoluteURL(std::string_view url) {
  if (url.starts_with("//")) return true;
  // Only the text before the first colon is checked as a scheme. "mailto:x" is absolute; "/a:b"
  // and "a/b:c" are not, because '/' is not a scheme character.
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; i++) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    // The first character must be a letter; later ones may also be digits, '+', '-' or '.'.
    if (!std::isalpha(c) && !(i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'))) return false;
  }
  return true;
}

}  // namespace

// Absolute targets pass through unchanged; others are resolved against the request path and
// cleaned, keeping any query string as it was.
void Redirect(ResponseWriter& w, Request& r, std::string_view url, int code) {
  std::string target(url);
  if (!isAbsoluteURL(target)) {
    size_t q = target.find('?');
    std::string path = target.substr(0, q);
    std::string query = q == std::string::npos ? "" : target.substr(q);
    // A path without a leading '/' is relative. With request path "/dir/page" and url "other?x=1",
    // the base is "/dir/", the path becomes "/dir/other" and the target "/dir/other?x=1".
    if (path.empty() || path[0] != '/') {
      std::string old = r.Path().empty() ? "/" : r.Path();
      path = old.substr(0, old.rfind('/') + 1) + path;
    }
    // The trailing slash is recorded first and added back if `CleanPath` dropped it, so "/a/b/"
    // still ends in '/'.
    bool trailing = path.ends_with("/");
    path = CleanPath(path);
    if (trailing && !path.ends_with("/")) path += "/";
    target = path + query;
  }
  web::Header& h = w.Header();
  // A Content-Type the handler already set means it supplies its own body, so no HTML link is
  // written.
  bool hadType = h.Has("Content-Type");
  h.Set("Location", target);
  // HEAD gets the same Content-Type as GET but no body; other methods get neither.
  if (!hadType && (r.Method() == "GET" || r.Method() == "HEAD")) h.Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(code);
  if (!hadType && r.Method() == "GET") {
    // The target is HTML-escaped before going into the href attribute.
    w.Write("<a href=\"" + HTMLEscape(target) + "\">" + StatusText(code) + "</a>.\n\n");
  }
}

}  // namespace web
