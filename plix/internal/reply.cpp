/*
 * Implements Reply's setters, message filling and JSON encoding and decoding. Setters change the
 * reply in place and return it, so calls chain. The message is kept as a format with arguments and
 * filled only when Mesg is called, so a localizer set after WithHelp still applies. Error,
 * MarshalJSON and Emit all read the message through Mesg. UnmarshalJSON resets the whole envelope
 * from decoded JSON and returns any failure instead of raising it.
 */
#include "plix/internal/reply.h"

#include "base/json.h"
#include "brisk/brisk.h"
#include "plix/internal/key.h"
#include "web/response.h"

namespace plix {

// For a JSON reply, null is stored as monostate, so HasData is false and MapReply leaves out
// "data". A raw reply accepts only a JSON string, so null raises here as well.
Reply& Reply::WithData(const nlohmann::ordered_json& value) {
  if (!Raw) {
    if (value.is_null()) data_ = std::monostate{};
    else data_ = value;
    return *this;
  }
  brisk::Assert(value.is_string(), "data for raw Reply must be string, []byte or io.Reader");
  data_ = value.get<std::string>();
  return *this;
}

Reply& Reply::WithData(std::shared_ptr<web::Reader> stream) {
  // A null stream is allowed for a JSON reply and stored as no data; for a raw reply it raises.
  brisk::Assert(!Raw || stream != nullptr, "data for raw Reply must be string, []byte or io.Reader");
  if (stream) data_ = std::move(stream);
  else data_ = std::monostate{};
  return *this;
}

Reply& Reply::WithMessage(std::string format, std::vector<base::Arg> args) {
  mesg_ = std::move(format);
  marg_ = std::move(args);
  return *this;
}

Reply& Reply::WithLocalizer(std::shared_ptr<const plix::Localizer> localizer) {
  fmt_ = std::move(localizer);
  return *this;
}

Reply& Reply::WithMimeType(std::string mime) {
  mime_ = std::move(mime);
  return *this;
}

std::string Reply::Mesg() const {
  // With a localizer, "%v" of 2592000 gives "2,592,000"; without one, base::Format gives
  // "2592000".
  if (fmt_) return fmt_->Format(mesg_, marg_);
  return base::Format(mesg_, marg_);
}

std::string Reply::Error() const {
  std::string mesg = Mesg();
  // An empty message is replaced by the reason phrase; a code without one, such as 299, gives
  // "HTTP/299 ".
  if (mesg.empty()) mesg = web::StatusText(static_cast<int>(Code));
  return base::Sprintf("HTTP/%d %s", Code, mesg);
}

std::string Reply::MimeType() const { return Raw ? mime_ : "application/json"; }

nlohmann::ordered_json Reply::JsonData() const {
  if (auto* json = std::get_if<nlohmann::ordered_json>(&data_)) return *json;
  return nullptr;
}

std::string Reply::MarshalJSON() const {
  std::string mesg = Mesg();
  if (!Raw) {
    // Raw replies never encode their payload: only code, mesg, mime and raw:true are written, and
    // mesg and mime are left out when empty.
    brisk::Assert(!std::holds_alternative<std::shared_ptr<web::Reader>>(data_), "json: unsupported type: stream");
    return base::JsonText(MapReply(Code, JsonData(), mesg));
  }
  nlohmann::ordered_json m = {{"code", Code}};
  if (!mesg.empty()) m["mesg"] = mesg;
  if (!mime_.empty()) m["mime"] = mime_;
  m["raw"] = true;
  return base::JsonText(m);
}

brisk::Err Reply::UnmarshalJSON(std::string_view bytes) {
  brisk::Err err;
  // The handler keeps whatever the body raises and returns an empty Err, so a failed Assert comes
  // back as the returned error.
  brisk::Catch([&](brisk::Err e) { err = e; return brisk::Err(); }, [&] {
    nlohmann::json m = nlohmann::json::parse(bytes);
    // A JSON null decodes as an empty map; anything else that is not an object does not decode.
    brisk::Assert(m.is_object() || m.is_null(), "json: cannot unmarshal %s into a reply envelope", m.type_name());
    const nlohmann::json* code = m.is_object() && m.contains("code") ? &m["code"] : nullptr;
    brisk::Assert(code && code->is_number(), "reply.Unmarshal: code missing or invalid");
    // Every check comes before this first write, so a failed decode leaves the reply unchanged.
    // Num truncates toward zero: 200.9 becomes 200 and -3.7 becomes -3.
    Code = Num(base::Arg(*code)).first;
    // Data, message, arguments and localizer are reset so that nothing from an earlier state
    // survives. A "mesg" that is not a string is dropped.
    data_ = std::monostate{};
    if (m.contains("data") && !m["data"].is_null()) data_ = nlohmann::ordered_json(m["data"]);
    mesg_.clear();
    if (m.contains("mesg") && m["mesg"].is_string()) mesg_ = m["mesg"].get<std::string>();
    marg_.clear();
    fmt_ = nullptr;
  });
  return err;
}

std::string Reply::String() const {
  std::string out;
  // Never raises: if encoding fails, the result is the error's text.
  brisk::Catch([&](brisk::Err e) { if (e) out = e->Text(); return brisk::Err(); }, [&] { out = MarshalJSON(); });
  return out;
}

nlohmann::ordered_json MapReply(int64_t code, const nlohmann::ordered_json& data, std::string_view mesg) {
  nlohmann::ordered_json m = {{"code", code}};
  if (!data.is_null()) m["data"] = data;
  if (!mesg.empty()) m["mesg"] = mesg;
  return m;
}

// Gives nullptr for a null Err and for an error that is not a Reply.
std::shared_ptr<const Reply> AsReply(const brisk::Err& err) { return std::dynamic_pointer_cast<const Reply>(err); }

}  // namespace plix
