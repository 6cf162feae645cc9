/*
 * Supplies the two standard exception handlers; each builds a 500 reply, emits it and returns it.
 */
#include "plix/internal/panic.h"

namespace plix {

Reply ApiPanicHandler(web::ResponseWriter& w, const brisk::Err&) {
  Reply reply = NewReply(500).WithData("").WithHelp(kTechnicalIssue);
  reply.Emit(w);
  return reply;
}

Reply RawPanicHandler(web::ResponseWriter& w, const brisk::Err& value) {
  Reply reply = NewRawReply(500).WithHelp("%v", value);
  reply.Emit(w);
  return reply;
}

}  // namespace plix
