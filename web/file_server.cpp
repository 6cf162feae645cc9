/*
 * Serves files below a root directory. ServeHTTP rejects ".." elements and redirects
 * "/index.html", then opens the root as an O_PATH directory. It opens the target with openat2
 * under RESOLVE_BENEATH and uses fstat to tell a directory from a file. A directory is answered
 * with its index.html or an HTML listing. A file goes to serveContent, which applies the
 * conditional headers, picks a content type, parses ranges and writes 200 or 206 through
 * WriteFile. Open and stat failures map through serveError to 404, 403 or 500. fdHolder closes
 * every descriptor when its scope ends.
 */
#include "web/file_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <vector>

#include <openssl/rand.h>

#include "brisk/brisk.h"
#include "web/content_type.h"
#include "web/internal.h"
#include "web/mux.h"

namespace web {

namespace {

// A file descriptor that closes itself.
class fdHolder {
 public:
  // -1 means no descriptor.
  explicit fdHolder(int fd = -1) : fd_(fd) {}
  ~fdHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  fdHolder(fdHolder&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  // Swapping hands the previous descriptor to `o`, which closes it when destroyed.
  fdHolder& operator=(fdHolder&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Opens `name` (relative) below the directory `dir`; the kernel refuses any resolution that
// leaves it, through ".." or through a symbolic link. Returns -1 with errno set on failure.
int openBeneath(int dir, const std::string& name) {
  open_how how{};
  // O_NONBLOCK keeps an open of a FIFO from waiting for a writer.
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  while (true) {
    long fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
    // Retries only on EINTR. An attempt to leave the root fails with EXDEV, which serveError
    // answers 404.
    if (fd >= 0 || errno != EINTR) return int(fd);
  }
}

// Splits on '/' and tests each element for exactly "..". "/a/../b" is true; "/a..b" and "/..a" are
// false.
bool containsDotDot(std::string_view path) {
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    if (path.substr(i, slash - i) == "..") return true;
    i = slash + 1;
  }
  return false;
}

// The last element of a path, trailing slashes ignored.
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Redirects to a path relative to the request's, keeping the query.
void localRedirect(ResponseWriter& w, Request& r, const std::string& to) {
  std::string location = to;
  if (!r.RawQuery().empty()) location += "?" + r.RawQuery();
  w.Header().Set("Location", location);
  w.WriteHeader(301);
}

// Answers a failure to open or read a file without telling more than the kind of failure.
void serveError(ResponseWriter& w, int err) {
  // ELOOP and EXDEV come from refused resolutions and are answered like a missing file.
  if (err == ENOENT || err == ENOTDIR || err == EXDEV || err == ELOOP || err == ENAMETOOLONG) {
    Error(w, "404 page not found", 404);
  } else if (err == EACCES || err == EPERM) {
    Error(w, "403 Forbidden", 403);
  } else {
    Error(w, "500 Internal Server Error", 500);
  }
}

enum class cond { none, yes, no };

bool isGetOrHead(const Request& r) { return r.Method() == "GET" || r.Method() == "HEAD"; }

cond ifMatch(const Request& r) {
  std::string v = r.Header().Get("If-Match");
  if (v.empty()) return cond::none;
  // No entity tags are made, so only "*" matches.
  return v.find('*') != std::string::npos ? cond::yes : cond::no;
}

cond ifNoneMatch(const Request& r) {
  std::string v = r.Header().Get("If-None-Match");
  if (v.empty()) return cond::none;
  // The file exists, so "*" matches and the condition fails. Any other list cannot match a tag, so
  // the condition holds.
  return v.find('*') != std::string::npos ? cond::no : cond::yes;
}

cond ifUnmodifiedSince(const Request& r, std::time_t modtime) {
  std::string v = r.Header().Get("If-Unmodified-Since");
  // A modtime of 0 or less counts as unknown and disables the header, as does an unparsable date.
  if (v.empty() || modtime <= 0) return cond::none;
  std::optional<std::time_t> t = ParseHTTPDate(v);
  if (!t) return cond::none;
  // Compared in whole seconds: modtime 1000 and a header date of 1000 give yes.
  return modtime <= *t ? cond::yes : cond::no;
}

cond ifModifiedSince(const Request& r, std::time_t modtime) {
  if (!isGetOrHead(r)) return cond::none;
  std::string v = r.Header().Get("If-Modified-Since");
  if (v.empty() || modtime <= 0) return cond::none;
  std::optional<std::time_t> t = ParseHTTPDate(v);
  if (!t) return cond::none;
  // A file not newer than the client's date gives no, which callers answer 304.
  return modtime <= *t ? cond::no : cond::yes;
}

// True when the ranges of the request apply: no If-Range, or one naming the file's date.
bool ifRange(const Request& r, std::time_t modtime) {
  std::string v = r.Header().Get("If-Range");
  if (v.empty()) return true;
  // An entity tag can never match, so the ranges are dropped and the whole file is sent.
  if (v.starts_with("\"") || v.starts_with("W/")) return false;
  std::optional<std::time_t> t = ParseHTTPDate(v);
  return t && modtime > 0 && *t == modtime;
}

void writeNotModified(ResponseWriter& w) {
  // A 304 carries no body, so the headers that describe one are removed.
  w.Header().Del("Content-Type");
  w.Header().Del("Content-Length");
  w.Header().Del("Content-Encoding");
  w.WriteHeader(304);
}

// Answers the conditional headers; true when the response is complete.
bool checkPreconditions(ResponseWriter& w, Request& r, std::time_t modtime) {
  // If-Match takes precedence over If-Unmodified-Since, and a failure answers 412.
  cond c = ifMatch(r);
  if (c == cond::none) c = ifUnmodifiedSince(r, modtime);
  if (c == cond::no) {
    w.WriteHeader(412);
    return true;
  }
  switch (ifNoneMatch(r)) {
    case cond::no:
      // Only GET and HEAD get 304; other methods get 412.
      if (isGetOrHead(r)) writeNotModified(w);
      else w.WriteHeader(412);
      return true;
    case cond::none:
      // If-Modified-Since is consulted only when If-None-Match is absent.
      if (ifModifiedSince(r, modtime) == cond::no) {
        writeNotModified(w);
        return true;
      }
      break;
    case cond::yes:
      break;
  }
  return false;
}

struct byteRange {
  int64_t start, length;
  std::string contentRange(int64_t size) const {
    // Start 0, length 500 and size 1000 give "bytes 0-499/1000".
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
  }
};

struct rangeError {
  std::string text;
  bool noOverlap;
};

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<int64_t> parseCount(std::string_view s) {
  int64_t v = 0;
  auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Rejects empty text, trailing characters, negative values and numbers too large for int64.
  if (s.empty() || err != std::errc() || end != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

// The ranges of a Range header for a file of `size` bytes; unsatisfiable ranges are dropped.
std::vector<byteRange> parseRange(std::string_view header, int64_t size, std::optional<rangeError>& error) {
  std::vector<byteRange> out;
  if (header.empty()) return out;
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) {
    error = rangeError{"invalid range", false};
    return {};
  }
  bool noOverlap = false;
  std::string_view rest = header.substr(kPrefix.size());
  while (true) {
    size_t comma = rest.find(',');
    std::string_view ra = trimBlanks(rest.substr(0, comma));
    // Empty elements are skipped, so "bytes=0-1,,5-6" gives two ranges.
    if (!ra.empty()) {
      size_t dash = ra.find('-');
      if (dash == std::string_view::npos) {
        error = rangeError{"invalid range", false};
        return {};
      }
      std::string_view first = trimBlanks(ra.substr(0, dash)), last = trimBlanks(ra.substr(dash + 1));
      // A suffix range counts from the end. For size 1000, "-200" gives {800, 200}, "-5000" the
      // whole file, and "-0" no overlap.
      if (first.empty()) {
        std::optional<int64_t> n = parseCount(last);
        if (!n) {
          error = rangeError{"invalid range", false};
          return {};
        }
        int64_t len = std::min(*n, size);
        if (len == 0) noOverlap = true;
        else out.push_back({size - len, len});
      } else {
        std::optional<int64_t> start = parseCount(first);
        if (!start) {
          error = rangeError{"invalid range", false};
          return {};
        }
        // A start at or past the end overlaps nothing but does not fail the header unless every
        // range does.
        if (*start >= size) {
          noOverlap = true;
        } else if (last.empty()) {
          // An open end runs to the last byte: "500-" for size 1000 gives {500, 500}.
          out.push_back({*start, size - *start});
        } else {
          std::optional<int64_t> end = parseCount(last);
          if (!end || *start > *end) {
            error = rangeError{"invalid range", false};
            return {};
          }
          // The end is clamped to the file: "900-2000" for size 1000 gives {900, 100}.
          out.push_back({*start, std::min(*end, size - 1) - *start + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  // 416 is answered only when nothing was satisfiable; partly overlapping headers keep their valid
  // ranges.
  if (noOverlap && out.empty()) error = rangeError{"invalid range: failed to overlap", true};
  return out;
}

std::string randomBoundary() {
  unsigned char bytes[16];
  // 16 random bytes become 32 hex characters.
  RAND_bytes(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string contentTypeOf(const std::string& name, int fd) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  // A dot counts only after the last slash, so "a.d/file" has no extension.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string type = TypeByExtension(std::string_view(name).substr(dot));
    if (!type.empty()) return type;
  }
  char head[512];
  // pread leaves the file offset alone. A failed read sniffs empty data, which yields text/plain.
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  return DetectContentType(std::string_view(head, n > 0 ? size_t(n) : 0));
}

// Sends a file's content, whole or in the requested ranges.
void serveContent(ResponseWriter& w, Request& r, const std::string& name, const struct stat& st, int fd) {
  std::time_t modtime = st.st_mtime;
  if (modtime > 0) w.Header().Set("Last-Modified", HTTPDate(modtime));
  if (checkPreconditions(w, r, modtime)) return;
  // A Content-Type already set by the handler is kept.
  std::string ctype = w.Header().Has("Content-Type") ? w.Header().Get("Content-Type") : contentTypeOf(name, fd);
  w.Header().Set("Content-Type", ctype);

  int64_t size = st.st_size;
  std::vector<byteRange> ranges;
  std::string rangeHeader = r.Header().Get("Range");
  // Ranges apply only to GET and HEAD, and only when If-Range allows them.
  if (!rangeHeader.empty() && isGetOrHead(r) && ifRange(r, modtime)) {
    std::optional<rangeError> error;
    ranges = parseRange(rangeHeader, size, error);
    if (error) {
      if (error->noOverlap) w.Header().Set("Content-Range", "bytes */" + std::to_string(size));
      Error(w, error->text, 416);
      return;
    }
    int64_t total = 0;
    for (const byteRange& br : ranges) total += br.length;
    // Ranges that add up to more than the file are answered with the whole file.
    if (total > size) ranges.clear();
  }

  w.Header().Set("Accept-Ranges", "bytes");
  // HEAD gets the same headers, Content-Length included, but no body.
  bool send = r.Method() != "HEAD";
  if (ranges.size() == 1) {
    const byteRange& br = ranges[0];
    w.Header().Set("Content-Range", br.contentRange(size));
    w.Header().Set("Content-Length", std::to_string(br.length));
    w.WriteHeader(206);
    if (send) w.WriteFile(fd, br.start, br.length);
    return;
  }
  if (ranges.size() > 1) {
    // Content-Length is summed in advance from each part head, each range length and the tail. The
    // first head lacks the leading CRLF that separates later parts from the preceding data.
    std::string boundary = randomBoundary();
    std::vector<std::string> heads;
    int64_t length = 0;
    for (size_t i = 0; i < ranges.size(); i++) {
      heads.push_back((i == 0 ? "--" : "\r\n--") + boundary + "\r\nContent-Range: " + ranges[i].contentRange(size) +
                      "\r\nContent-Type: " + ctype + "\r\n\r\n");
      length += int64_t(heads.back().size()) + ranges[i].length;
    }
    std::string tail = "\r\n--" + boundary + "--\r\n";
    length += int64_t(tail.size());
    w.Header().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    w.Header().Set("Content-Length", std::to_string(length));
    w.WriteHeader(206);
    if (!send) return;
    for (size_t i = 0; i < ranges.size(); i++) {
      w.Write(heads[i]);
      w.WriteFile(fd, ranges[i].start, ranges[i].length);
    }
    w.Write(tail);
    return;
  }
  w.Header().Set("Content-Length", std::to_string(size));
  w.WriteHeader(200);
  if (send) w.WriteFile(fd, 0, size);
}

// Answers with an HTML list of the directory's entries.
void dirList(ResponseWriter& w, int fd) {
  // The descriptor is duplicated so that closedir closes the copy while `file` still owns the
  // original.
  DIR* dir = ::fdopendir(::dup(fd));
  if (!dir) {
    Error(w, "Error reading directory", 500);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // DT_UNKNOWN falls back to fstatat without following a symbolic link.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st{};
      isDir = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    names.push_back(isDir ? name + "/" : name);
  }
  ::closedir(dir);
  // Names sort byte-wise, with directories marked by a trailing "/".
  std::sort(names.begin(), names.end());
  std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const std::string& name : names) {
    std::string href = PathEscape(name);
    // A colon in the first segment would read as a URL scheme.
    if (size_t colon = href.find(':'); colon != std::string::npos && colon < href.find('/')) href = "./" + href;
    body += "<a href=\"" + HTMLEscape(href) + "\">" + HTMLEscape(name) + "</a>\n";
  }
  body += "</pre>\n";
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.Write(body);
}

}  // namespace

FileServer::FileServer(std::string root) : root_(std::move(root)) {}

void FileServer::ServeHTTP(ResponseWriter& w, Request& r) {
  std::string path = r.Path();
  // A leading slash is added so that path checks and redirects see an absolute path.
  if (!path.starts_with("/")) path = "/" + path;
  if (containsDotDot(path)) {
    Error(w, "invalid URL path", 400);
    return;
  }
  // Tested before cleaning, so "/dir/index.html" redirects to "./", its directory.
  if (path.ends_with("/index.html")) {
    localRedirect(w, r, "./");
    return;
  }
  std::string name = CleanPath(path);
  // A trailing slash is dropped from every cleaned name except "/".
  if (name.size() > 1 && name.back() == '/') name.pop_back();

  // The root is opened anew for each request, so the server keeps no descriptor between requests.
  fdHolder root(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) {
    serveError(w, errno);
    return;
  }
  // "/" opens the root itself as "."; any other name loses its leading slash so that it resolves
  // relative to the root.
  fdHolder file(openBeneath(root.get(), name == "/" ? "." : name.substr(1)));
  if (file.get() < 0) {
    serveError(w, errno);
    return;
  }
  struct stat st{};
  if (::fstat(file.get(), &st) != 0) {
    serveError(w, errno);
    return;
  }
  bool isDir = S_ISDIR(st.st_mode);
  if (isDir && !path.ends_with("/")) {
    // "/docs" redirects to "docs/", which resolves relative to the request's directory.
    localRedirect(w, r, PathEscape(baseName(path)) + "/");
    return;
  }
  if (!isDir && path.ends_with("/")) {
    // "/a.txt/" redirects to "../a.txt".
    localRedirect(w, r, "../" + PathEscape(baseName(path)));
    return;
  }
  if (isDir) {
    fdHolder index(openBeneath(file.get(), "index.html"));
    struct stat ist{};
    // index.html is served only when it opens below the directory and is a regular file; otherwise
    // the directory is listed.
    if (index.get() >= 0 && ::fstat(index.get(), &ist) == 0 && S_ISREG(ist.st_mode)) {
      serveContent(w, r, "index.html", ist, index.get());
      return;
    }
    // A listing honours only If-Modified-Since, compared with the directory's mtime.
    if (ifModifiedSince(r, st.st_mtime) == cond::no) {
      writeNotModified(w);
      return;
    }
    if (st.st_mtime > 0) w.Header().Set("Last-Modified", HTTPDate(st.st_mtime));
    dirList(w, file.get());
    return;
  }
  serveContent(w, r, name, st, file.get());
}

}  // namespace web
