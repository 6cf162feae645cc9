// The standard exception handlers: what a call answers when an exception stopped it.
//
// ApiPanicHandler answers with the JSON reply 500 and a fixed message that reveals nothing of the
// exception; RawPanicHandler answers with a raw 500 whose message (header and body) is the
// exception's text. Both emit the reply and return it. Callable from any thread.
#pragma once

#include <functional>

#include "brisk/error.h"
#include "plix/internal/reply.h"

namespace web {
class ResponseWriter;
}  // namespace web

namespace plix {

// Turns the value of an exception into the reply it sends.
using PanicHandler = std::function<Reply(web::ResponseWriter&, const brisk::Err&)>;

// The fixed message of ApiPanicHandler.
inline constexpr const char* kTechnicalIssue =
    "Request failed due to a technical issue. Please retry later or contact support.";

// Emits and returns the JSON reply 500 with data "" and the technical-issue message.
Reply ApiPanicHandler(web::ResponseWriter& w, const brisk::Err& value);
// Emits and returns the raw reply 500 whose message is "%v" of the value.
Reply RawPanicHandler(web::ResponseWriter& w, const brisk::Err& value);

}  // namespace plix
