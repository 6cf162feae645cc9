// The streaming multipart reader.
//
// Layout of the reader's buffer: bytes [start_, end_) of `buf_` are read from the body and not yet
// consumed. A part's content ends at the delimiter CRLF "--" boundary; while looking for it, the
// last delimiter-length bytes of the buffer are held back, since they may begin a delimiter.
#include <algorithm>
#include <cstring>
#include <vector>

#include "brisk/brisk.h"
#include "web/form.h"

namespace web {

namespace {
constexpr size_t kBufferSize = 64 * 1024;
constexpr size_t kMaxHeaderBytes = 16 * 1024;
constexpr size_t kMaxHeaderLines = 100;
}  // namespace

class MultipartReader::Impl {
 public:
  class part : public Part {
   public:
    part(Impl& r, web::Header header) : r_(r), header_(std::move(header)) {}
    const web::Header& Header() const override { return header_; }
    std::string FormName() const override {
      std::map<std::string, std::string> params;
      if (disposition(&params) != "form-data") return "";
      return params["name"];
    }
    std::string FileName() const override {
      std::map<std::string, std::string> params;
      disposition(&params);
      std::string name = params["filename"];
      if (name.empty()) return "";
      while (name.size() > 1 && name.back() == '/') name.pop_back();
      size_t slash = name.rfind('/');
      return slash == std::string::npos || name.size() == 1 ? name : name.substr(slash + 1);
    }
    size_t Read(char* buf, size_t n) override {
      if (done_ || n == 0) return 0;
      size_t k = r_.readContent(buf, n);
      if (k == 0) done_ = true;
      return k;
    }
    bool Done() const { return done_; }

   private:
    std::string disposition(std::map<std::string, std::string>* params) const {
      std::string v = header_.Get("Content-Disposition");
      if (v.empty()) return "";
      try {
        return ParseMediaType(v, params);
      } catch (const brisk::Err&) {
        return "";
      }
    }

    Impl& r_;
    web::Header header_;
    bool done_ = false;
  };

  Impl(Reader& body, std::string boundary)
      : body_(body), dash_("--" + boundary), delim_("\r\n--" + boundary), buf_(kBufferSize) {}

  Part* next() {
    if (finished_) return nullptr;
    if (current_) {
      char sink[4096];
      while (current_->Read(sink, sizeof sink) > 0) {
      }
      current_.reset();
      // The delimiter is consumed; the rest of its line says whether this was the last part.
      std::string line = readLine();
      if (line.starts_with("--")) {
        finished_ = true;
        return nullptr;
      }
      if (!std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; })) {
        brisk::Raise(brisk::NewError("multipart: boundary line malformed"));
      }
    } else {
      // Skip the preamble up to the first boundary line.
      while (true) {
        std::string line = readLine();
        std::string_view l = line;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) {
          l.remove_suffix(1);
        }
        if (l == dash_) break;
        if (l.size() == dash_.size() + 2 && l.starts_with(dash_) && l.ends_with("--")) {
          finished_ = true;
          return nullptr;
        }
      }
    }
    current_ = std::make_unique<part>(*this, readHeader());
    return current_.get();
  }

 private:
  // Makes sure more bytes are buffered; false at the end of the body.
  bool fill() {
    if (eof_) return false;
    if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (end_ == buf_.size()) return true;
    size_t n = body_.Read(buf_.data() + end_, buf_.size() - end_);
    if (n == 0) eof_ = true;
    end_ += n;
    return n > 0;
  }

  [[noreturn]] static void unexpectedEOF() { brisk::Raise(brisk::NewError("multipart: NextPart: EOF")); }

  // One line, its line end included; raises at the end of the body or for an over-long line.
  std::string readLine() {
    size_t scanned = 0;
    while (true) {
      const char* base = buf_.data() + start_;
      const void* nl = std::memchr(base + scanned, '\n', end_ - start_ - scanned);
      if (nl) {
        size_t len = static_cast<const char*>(nl) - base + 1;
        std::string line(base, len);
        start_ += len;
        return line;
      }
      scanned = end_ - start_;
      if (scanned == buf_.size()) brisk::Raise(brisk::NewError("multipart: line too long"));
      if (!fill()) unexpectedEOF();
    }
  }

  web::Header readHeader() {
    web::Header header;
    size_t bytes = 0;
    for (size_t lines = 0;; lines++) {
      std::string line = readLine();
      bytes += line.size();
      if (bytes > kMaxHeaderBytes || lines > kMaxHeaderLines) brisk::Raise(brisk::NewError("multipart: header too large"));
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (line.empty()) return header;
      size_t colon = line.find(':');
      if (colon == std::string::npos || colon == 0) brisk::Raise(brisk::Errorf("malformed MIME header line: %s", line));
      std::string_view value = std::string_view(line).substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      header.Add(std::string_view(line).substr(0, colon), value);
    }
  }

  // Content bytes of the current part, 0 once its delimiter is reached (and consumed). A
  // delimiter is CRLF "--" boundary followed by "-", a blank or a line end; anything else
  // after it is content.
  size_t readContent(char* out, size_t n) {
    while (true) {
      std::string_view data(buf_.data() + start_, end_ - start_);
      size_t from = 0, at;
      bool needMore = false;
      while ((at = data.find(delim_, from)) != std::string_view::npos) {
        if (at + delim_.size() == data.size() && !eof_) {
          needMore = true;  // the byte after it decides
          break;
        }
        char next = at + delim_.size() < data.size() ? data[at + delim_.size()] : '-';
        if (next == '-' || next == ' ' || next == '\t' || next == '\r' || next == '\n') break;
        from = at + 1;
      }
      if (at == 0 && !needMore) {
        start_ += delim_.size();
        return 0;
      }
      size_t safe = at != std::string_view::npos ? at
                    : data.size() > delim_.size() ? data.size() - delim_.size()
                                                  : 0;
      if (safe > 0) {
        size_t k = std::min(n, safe);
        std::memcpy(out, data.data(), k);
        start_ += k;
        return k;
      }
      if (!fill()) unexpectedEOF();
    }
  }

  Reader& body_;
  const std::string dash_, delim_;
  std::vector<char> buf_;
  size_t start_ = 0, end_ = 0;
  bool eof_ = false, finished_ = false;
  std::unique_ptr<part> current_;
};

MultipartReader::MultipartReader(Reader& body, std::string boundary)
    : impl_(std::make_unique<Impl>(body, std::move(boundary))) {}
MultipartReader::~MultipartReader() = default;

Part* MultipartReader::NextPart() { return impl_->next(); }

}  // namespace web
