/*
 * Passes every call through to the wrapped writer, recording the first status code and the
 * Content-Type header at that moment so that Reply can describe the answer.
 */
#include "plix/api/responser.h"

namespace plix {

void Responser::WriteHeader(int code) {
  if (code_ == 0) {
    code_ = code;
    // Later statuses are still forwarded but no longer change the recorded code or type.
    mime_ = w_.Header().Get("Content-Type");
  }
  w_.WriteHeader(code);
}

void Responser::Write(std::string_view data) {
  if (code_ == 0) WriteHeader(200);
  w_.Write(data);
}

void Responser::WriteFile(int fd, int64_t offset, int64_t count) {
  if (code_ == 0) WriteHeader(200);
  w_.WriteFile(fd, offset, count);
}

plix::Reply Responser::Reply() const {
  return NewRawReply(code_).WithMimeType(mime_).WithHelp("%s", web::StatusText(code_));
}

}  // namespace plix
