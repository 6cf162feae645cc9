// Reply: the API's reply envelope, and at the same time an error value.
//
// A JSON reply goes out as the object {"code", "data", "mesg"} under HTTP status 200, so clients read
// the outcome from `code` (numbered like HTTP statuses). A raw reply (made only by raw handlers)
// sends its payload as the body, its code as the HTTP status and its message in "X-Plix-Mesg".
// The message is a printf-style format with arguments, filled when read (Mesg); with a localizer it
// follows the call's language (digit grouping).
//
// Reply derives from brisk::Error, so API code raises it (`Raise()`, or brisk::Raise of `AsErr()`),
// brisk::Catch keeps it, and std::dynamic_pointer_cast<const plix::Reply> recovers it from an Err.
// Setters return the same reply so that calls chain. A reply belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "brisk/error.h"
#include "plix/internal/language.h"

namespace web {
class Reader;
class ResponseWriter;
}  // namespace web

namespace plix {

// A message not yet formatted: a printf-style format and its arguments.
struct ParametricMessage {
  std::string Text;
  std::vector<base::Arg> Args;
};

// The payload: absent, a JSON value (JSON replies), a byte string or a readable stream (raw replies).
using ReplyData = std::variant<std::monostate, nlohmann::ordered_json, std::string, std::shared_ptr<web::Reader>>;

class Reply : public brisk::Error {
 public:
  explicit Reply(int64_t code, bool raw = false) : brisk::Error(""), Code(code), Raw(raw) {}

  // JSON reply: stores the value (null means no data). Raw reply: a text is stored as its bytes;
  // any other value, null included, raises "data for raw Reply must be string, []byte or io.Reader".
  Reply& WithData(const nlohmann::ordered_json& value);
  // Stores a stream (a raw reply's body; a JSON reply holding one fails to encode).
  Reply& WithData(std::shared_ptr<web::Reader> stream);
  // No data: absent for a JSON reply; raises for a raw one.
  Reply& WithData(std::nullptr_t) { return WithData(nlohmann::ordered_json(nullptr)); }
  // Sets the message format and its arguments.
  template <typename... T>
  Reply& WithHelp(std::string format, const T&... args) {
    return WithMessage(std::move(format), std::vector<base::Arg>{base::Arg(args)...});
  }
  // Sets the message format and its argument list.
  Reply& WithMessage(std::string format, std::vector<base::Arg> args);
  Reply& WithLocalizer(std::shared_ptr<const plix::Localizer> localizer);
  Reply& WithMimeType(std::string mime);

  // The message filled with its arguments, by the localizer when there is one.
  std::string Mesg() const;
  // "HTTP/<code> <message>", the standard reason phrase standing in for an empty message.
  std::string Error() const;
  std::string Text() const override { return Error(); }
  bool IsRaw() const { return Raw; }
  // Raw: the MIME type set (may be empty); JSON: "application/json".
  std::string MimeType() const;
  const std::shared_ptr<const plix::Localizer>& Localizer() const { return fmt_; }
  // The payload as stored.
  const ReplyData& Data() const { return data_; }
  // The JSON payload, or null when there is none or it is not JSON.
  nlohmann::ordered_json JsonData() const;
  bool HasData() const { return !std::holds_alternative<std::monostate>(data_); }

  // The compact JSON encoding (keys in byte order; <, >, &, U+2028, U+2029 escaped). Raises when the
  // data cannot be encoded.
  std::string MarshalJSON() const;
  // Decodes a JSON envelope into this reply; returns the failure, raises nothing.
  brisk::Err UnmarshalJSON(std::string_view bytes);
  // MarshalJSON, or the encoder's error text.
  std::string String() const;
  // Writes the reply as the HTTP response; a failure leaves one line on standard error.
  void Emit(web::ResponseWriter& w);

  // This reply as an error value.
  brisk::Err AsErr() const { return std::make_shared<const Reply>(*this); }
  // Throws this reply as a brisk::Err.
  [[noreturn]] void Raise() const { brisk::Raise(AsErr()); }

  int64_t Code;
  bool Raw;

 private:
  void EmitJSON(web::ResponseWriter& w);
  void EmitRaw(web::ResponseWriter& w);

  ReplyData data_;
  std::shared_ptr<const plix::Localizer> fmt_;
  std::string mesg_;
  std::string mime_;
  std::vector<base::Arg> marg_;
};

// A JSON reply with the code, no data, no message, no localizer.
inline Reply NewReply(int64_t code) { return Reply(code); }
// The same as a raw reply.
inline Reply NewRawReply(int64_t code) { return Reply(code, true); }

// The JSON map of an envelope: `code` always, `data` unless null, `mesg` unless empty.
nlohmann::ordered_json MapReply(int64_t code, const nlohmann::ordered_json& data, std::string_view mesg);

// The reply that an Err carries, or nullptr when it is no Reply.
std::shared_ptr<const Reply> AsReply(const brisk::Err& err);

}  // namespace plix
