/*
 * Sorts an error into a Result: an empty error stays Nothing, an error carrying a Reply becomes
 * Kind::Reply, and anything else becomes Kind::Error.
 */
#include "plix/handler/result.h"

namespace plix {

Result::Result(const brisk::Err& err) {
  if (!err) return;
  if (auto reply = AsReply(err)) {
    kind_ = Kind::Reply;
    reply_ = std::make_shared<plix::Reply>(*reply);
    return;
  }
  kind_ = Kind::Error;
  err_ = err;
}

}  // namespace plix
