// Writing a reply as the HTTP response.
#include <iostream>

#include <openssl/evp.h>

#include "base/json.h"
#include "brisk/brisk.h"
#include "plix/internal/reply.h"
#include "web/reader.h"
#include "web/response.h"

namespace plix {
namespace {

// Only bytes 0x20 through 0x7e pass. A tab or any UTF-8 multibyte character fails and forces
// Base64 for the header.
bool PrintableASCII(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

std::string Base64(std::string_view bytes) {
  // Padded Base64 needs 4 characters for every 3 bytes, rounded up; for example, 5 bytes need 8.
  // The string is then cut to the length EVP_EncodeBlock reports.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Catches what `body` raises and writes it as one line "<prefix><text>" to standard error.
template <typename B>
void Reported(const char* prefix, B&& body) {
  // Prints any non-empty error and swallows it, so Emit never raises.
  brisk::Catch([prefix](brisk::Err e) {
    if (e) std::cerr << prefix << e->Text() << std::endl;
    return brisk::Err();
  }, body);
}

}  // namespace

void Reply::Emit(web::ResponseWriter& w) {
  if (Raw) EmitRaw(w);
  else EmitJSON(w);
}

void Reply::EmitJSON(web::ResponseWriter& w) {
  Reported("plix.Reply.Emit: ", [&] {
    brisk::Assert(!std::holds_alternative<std::shared_ptr<web::Reader>>(data_), "json: unsupported type: stream");
    // The body is indented by 4 and ends with a newline. WriteHeader is not called, so the status
    // is the writer's default.
    std::string body = base::JsonText(MapReply(Code, JsonData(), Mesg()), 4) + "\n";
    w.Header().Set("Content-Type", "application/json");
    w.Header().Set("X-Content-Type-Options", "nosniff");
    w.Write(body);
  });
}

void Reply::EmitRaw(web::ResponseWriter& w) {
  // Emit changes the stored reply: the default MIME type depends on the code, so 204 gets
  // "application/octet-stream" and 404 gets "text/plain; charset=utf-8".
  if (mime_.empty()) mime_ = Code < 400 ? "application/octet-stream" : "text/plain; charset=utf-8";
  w.Header().Set("Content-Type", mime_);
  std::string mesg = Mesg();
  if (!mesg.empty()) {
    if (!PrintableASCII(mesg)) mesg = Base64(mesg);
    w.Header().Set("X-Plix-Mesg", mesg);
    // An error reply with no payload sends its message (Base64 if needed) as the body, and keeps
    // it as data for later calls.
    if (Code >= 400 && !HasData()) data_ = mesg;
  }
  w.Header().Set("X-Content-Type-Options", "nosniff");
  Reported("plix.RawReply: ", [&] {
    w.WriteHeader(static_cast<int>(Code));
    if (auto* bytes = std::get_if<std::string>(&data_)) {
      w.Write(*bytes);
    } else if (auto* stream = std::get_if<std::shared_ptr<web::Reader>>(&data_)) {
      char buf[32 * 1024];
      while (size_t n = (*stream)->Read(buf, sizeof buf)) w.Write(std::string_view(buf, n));
    }
  });
}

}  // namespace plix
