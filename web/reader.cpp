/*
 * Implements a reader over an in-memory string, a helper that reads a reader to its end, and the
 * BodyTooLarge error together with a check that looks for it through wrapped errors.
 */
#include "web/reader.h"

namespace web {

namespace {

class stringReader : public Reader {
 public:
  explicit stringReader(std::string text) : text_(std::move(text)) {}
  size_t Read(char* buf, size_t n) override {
    // `pos_` never passes the text's size, so the subtraction cannot wrap, and at the end `k` is
    // 0.
    size_t k = std::min(n, text_.size() - pos_);
    text_.copy(buf, k, pos_);
    pos_ += k;
    return k;
  }

 private:
  std::string text_;
  size_t pos_ = 0;
};

}  // namespace

std::string ReadAll(Reader& reader) {
  std::string out;
  char buf[16384];
  while (size_t n = reader.Read(buf, sizeof buf)) out.append(buf, n);
  return out;
}

std::unique_ptr<Reader> StringReader(std::string text) { return std::make_unique<stringReader>(std::move(text)); }

BodyTooLarge::BodyTooLarge(int64_t limit) : Error("http: request body too large"), limit_(limit) {}

bool IsBodyTooLarge(const brisk::Err& err) {
  // Follows Unwrap until it gives null, so a BodyTooLarge nested inside other errors is still
  // found.
  for (const brisk::Error* e = err.get(); e; e = e->Unwrap().get()) {
    if (dynamic_cast<const BodyTooLarge*>(e)) return true;
  }
  return false;
}

}  // namespace web
