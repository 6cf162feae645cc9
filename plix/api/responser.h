// Responser: the response writer that actions get; it remembers what was sent so that the call's
// reply is known when an action answered by itself.
//
// At the first status it records the code and the Content-Type at that moment; a body write before
// any status sends 200 first. Everything else passes through. Belongs to one call's thread.
#pragma once

#include <string>

#include "plix/internal/reply.h"
#include "web/response.h"

namespace plix {

class Responser : public web::ResponseWriter {
 public:
  explicit Responser(web::ResponseWriter& w) : w_(w) {}

  web::Header& Header() override { return w_.Header(); }
  void WriteHeader(int code) override;
  void Write(std::string_view data) override;
  void Flush() override { w_.Flush(); }
  void WriteFile(int fd, int64_t offset, int64_t count) override;

  // A raw reply with the code sent, the Content-Type then and the code's reason phrase.
  plix::Reply Reply() const;

 private:
  web::ResponseWriter& w_;
  int code_ = 0;
  std::string mime_;
};

}  // namespace plix
