/*
 * Builds a Request from the method, target, header fields and body, splitting the target into
 * host, decoded path and raw query. It also provides a query parsed on first use, cookie parsing,
 * body replacement and limiting, and form parsing. ParseForm fills form_ and postForm_.
 * ParseMultipartForm calls it first, then adds the multipart values to both and keeps the parsed
 * form. FormValue runs both and swallows their errors. LimitBody wraps the body in limitedBody,
 * which raises BodyTooLarge once the limit is passed.
 */
#include "web/request.h"

#include <algorithm>
#include <utility>

#include "brisk/brisk.h"

namespace web {

namespace {

// Largest URL-encoded body that ParseForm reads.
constexpr int64_t kMaxFormBody = 10 << 20;
// Memory budget of the multipart form that FormValue parses.
constexpr int64_t kDefaultMaxMemory = 32 << 20;

class limitedBody : public Reader {
 public:
  limitedBody(std::unique_ptr<Reader> inner, int64_t limit) : inner_(std::move(inner)), left_(limit), limit_(limit) {}
  size_t Read(char* buf, size_t n) override {
    if (n == 0) return 0;
    // Once the limit has been passed, every later read raises again without touching the inner
    // reader.
    if (over_) brisk::Raise(std::make_shared<const BodyTooLarge>(limit_));
    // Ask for one byte more than allowed: getting it means the body is too large.
    size_t got = inner_->Read(buf, size_t(std::min<int64_t>(int64_t(n), left_ + 1)));
    // For example, with a limit of 10 and `n` at 100, the read asks for 11 bytes. Getting 11
    // raises; getting 10 leaves `left_` at 0, so the next read asks for 1 byte and raises if it
    // gets one.
    if (int64_t(got) > left_) {
      over_ = true;
      brisk::Raise(std::make_shared<const BodyTooLarge>(limit_));
    }
    left_ -= int64_t(got);
    return got;
  }

 private:
  std::unique_ptr<Reader> inner_;
  int64_t left_, limit_;
  bool over_ = false;
};

bool isTokenChar(unsigned char c) {
  // Control bytes, space, DEL and non-ASCII bytes are excluded, and then the separator characters
  // are excluded.
  if (c <= ' ' || c >= 0x7f) return false;
  static constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?={}";
  return kSpecials.find(char(c)) == std::string_view::npos;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

Request::Request(std::string method, std::string target, web::Header header, std::unique_ptr<Reader> body,
                 int64_t contentLength)
    : method_(std::move(method)),
      target_(std::move(target)),
      header_(std::move(header)),
      body_(body ? std::move(body) : StringReader("")),
      contentLength_(contentLength) {
  // `t` views `target_`, which the request owns. `host_` starts as the Host header and is
  // overwritten for an absolute or authority-form target.
  std::string_view t = target_;
  host_ = header_.Get("Host");
  if (t == "*") {
    path_ = "*";
    return;
  }
  size_t scheme = t.find("://");
  if (!t.starts_with("/") && scheme != std::string_view::npos && t.find('/') > scheme) {
    // Absolute form: the authority names the host.
    std::string_view rest = t.substr(scheme + 3);
    size_t slash = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, slash);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    host_ = authority;
    // An absolute target with no '/' or '?' after its authority leaves `t` empty, so the path and
    // query stay empty.
    t = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  } else if (!t.starts_with("/")) {
    // Authority form (CONNECT).
    host_ = t;
    return;
  }
  size_t q = t.find('?');
  // Only the path is decoded; the query is kept raw for Query and ParseForm.
  path_ = PathUnescape(t.substr(0, q));
  if (q != std::string_view::npos) rawQuery_ = t.substr(q + 1);
}

Request::~Request() = default;

Request& Request::WithRemoteAddr(std::string addr) {
  remoteAddr_ = std::move(addr);
  return *this;
}

Request& Request::WithTLS(bool tls) {
  tls_ = tls;
  return *this;
}

const Values& Request::Query() const {
  // `query_` is mutable, so the const Query can parse once and cache the result.
  if (!query_) {
    query_ = std::make_unique<Values>();
    ParseQueryLenient(rawQuery_, *query_);
  }
  return *query_;
}

std::vector<std::pair<std::string, std::string>> Request::Cookies() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& line : header_.Values("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      // For example, `a=1; b="x y"; =z` gives (a, 1) and (b, x y). The pair "=z" is dropped
      // because its name is empty.
      std::string_view part = trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      size_t eq = part.find('=');
      std::string_view name = trim(part.substr(0, eq));
      std::string_view value = eq == std::string_view::npos ? std::string_view() : trim(part.substr(eq + 1));
      if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(c); })) continue;
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      out.emplace_back(name, value);
    }
  }
  return out;
}

// An empty reader is left behind, so Body() always has a reader to return.
std::unique_ptr<Reader> Request::TakeBody() { return std::exchange(body_, StringReader("")); }

void Request::SetBody(std::unique_ptr<Reader> body) { body_ = body ? std::move(body) : StringReader(""); }

// Each call wraps the current body again, so every limit set so far applies.
void Request::LimitBody(int64_t maxBytes) { body_ = std::make_unique<limitedBody>(std::move(body_), maxBytes); }

void Request::ParseForm() {
  if (formParsed_) return;
  // The flag is set before parsing, so after a raise a later call returns at once, keeping
  // whatever was filled.
  formParsed_ = true;
  if (method_ == "POST" || method_ == "PUT" || method_ == "PATCH") {
    std::string ct = header_.Get("Content-Type");
    // A missing Content-Type counts as octet-stream, so the body is not read.
    if (ct.empty()) ct = "application/octet-stream";
    if (ParseMediaType(ct) == "application/x-www-form-urlencoded") {
      std::string body;
      char buf[16384];
      while (size_t n = body_->Read(buf, sizeof buf)) {
        body.append(buf, n);
        if (int64_t(body.size()) > kMaxFormBody) brisk::Raise(brisk::NewError("http: POST too large"));
      }
      postForm_ = ParseQuery(body);
    }
  }
  // Body values come first and query values are appended after them, so Get on a shared key
  // returns the body's value.
  form_ = postForm_;
  for (const auto& [key, values] : ParseQuery(rawQuery_)) {
    for (const std::string& v : values) form_.Add(key, v);
  }
}

void Request::ParseMultipartForm(int64_t maxMemory) {
  // `multipart_` is set only on success, so after a failure a later call parses again.
  if (multipart_) return;
  ParseForm();
  std::map<std::string, std::string> params;
  std::string ct = header_.Get("Content-Type");
  // Unlike MultipartBody, this rejects multipart/mixed.
  if (ct.empty() || ParseMediaType(ct, &params) != "multipart/form-data") {
    brisk::Raise(brisk::NewError("request Content-Type isn't multipart/form-data"));
  }
  auto reader = MultipartBody();
  auto form = MultipartForm::Read(*reader, maxMemory);
  for (const auto& [key, values] : form->value) {
    for (const std::string& v : values) {
      postForm_.Add(key, v);
      form_.Add(key, v);
    }
  }
  multipart_ = std::move(form);
}

std::string Request::FormValue(std::string_view key) {
  // The handler turns every error into null, so failures are dropped and `form_` keeps whatever
  // was parsed before the raise.
  brisk::Catch([](brisk::Err) -> brisk::Err { return nullptr; }, [&] {
    ParseForm();
    std::string ct = header_.Get("Content-Type");
    if (!ct.empty() && ParseMediaType(ct) == "multipart/form-data") ParseMultipartForm(kDefaultMaxMemory);
  });
  return form_.Get(key);
}

std::unique_ptr<MultipartReader> Request::MultipartBody() {
  std::map<std::string, std::string> params;
  std::string ct = header_.Get("Content-Type");
  std::string type = ct.empty() ? "" : ParseMediaType(ct, &params);
  if (type != "multipart/form-data" && type != "multipart/mixed") {
    brisk::Raise(brisk::NewError("request Content-Type isn't multipart/form-data"));
  }
  auto boundary = params.find("boundary");
  if (boundary == params.end() || boundary->second.empty()) {
    brisk::Raise(brisk::NewError("no multipart boundary param in Content-Type"));
  }
  // The reader holds a reference to the current `*body_`, so it must not be used after the request
  // is destroyed or after TakeBody, SetBody or LimitBody replaces that body.
  return std::make_unique<MultipartReader>(*body_, boundary->second);
}

}  // namespace web
