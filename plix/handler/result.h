// Result: what an action returns, which steers the action chain.
//
//   return {};              nothing: the action answered by itself (or sends nothing); the chain ends
//   return args;            the Args (the same or others): the next action runs with them
//   return plix::NewReply(403).WithHelp("denied");   a Reply: it is sent and the chain ends
//   return err;             a brisk::Err: a Reply inside it is sent, any other error is answered 500
//                           with its text
// Any other value is a programming error: the chain raises "invalid action reply '<type>'".
#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include "brisk/brisk.h"
#include "plix/arg/args.h"
#include "plix/internal/reply.h"

namespace plix {

class Result {
 public:
  enum class Kind { Nothing, Args, Reply, Error, Other };

  Result() = default;
  Result(std::nullptr_t) {}
  Result(plix::Args& args) : kind_(Kind::Args), args_(&args) {}
  Result(const plix::Reply& reply) : kind_(Kind::Reply), reply_(std::make_shared<plix::Reply>(reply)) {}
  Result(const brisk::Err& err);
  // Any other value: kept only by its type name, for the error it causes.
  template <typename T>
    requires(!std::is_convertible_v<const T&, brisk::Err> && !std::is_convertible_v<const T*, const plix::Reply*> &&
             !std::is_convertible_v<const T*, const plix::Args*>)
  Result(const T& other) : kind_(Kind::Other), type_(brisk::detail::TypeNameOfValue(other)) {}

  Kind kind() const { return kind_; }
  plix::Args* args() const { return args_; }
  // The reply (Kind::Reply), a copy that the chain may change.
  const std::shared_ptr<plix::Reply>& reply() const { return reply_; }
  const brisk::Err& error() const { return err_; }
  // The type name of an Other value.
  const std::string& type() const { return type_; }

 private:
  Kind kind_ = Kind::Nothing;
  plix::Args* args_ = nullptr;
  std::shared_ptr<plix::Reply> reply_;
  brisk::Err err_;
  std::string type_;
};

}  // namespace plix
