// Handler: how an API answers one HTTP method, as a chain of actions.
//
// A handler declares its parameters (checked before any action runs: a failure answers 400), a help
// text, and the actions. Each action gets the call's Args, the response writer and the request, and
// steers the chain by its Result (handler/result.h). An exception raised inside the chain is
// answered by the handler's panic handler: ApiPanicHandler (JSON 500, fixed message), or
// RawPanicHandler with WithRawReply. WithAccessControl limits the callers to a trusted NetRange.
//
//   plix::NewMethodHandler("GET")
//       .WithHelp("获取kestrel的版本信息")
//       .WithParams(plix::StringParam("chan").IsRequired().WithCheckers(plix::ValueIsOneOf("alpha", "beta")))
//       .WithActions(checkToken, apiPublish)
//
// Handlers are built at start-up and copied into their API; afterwards they are only read, and one
// handler serves many calls at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "brisk/brisk.h"
#include "plix/arg/args.h"
#include "plix/handler/result.h"
#include "plix/internal/panic.h"
#include "plix/internal/reply.h"
#include "plix/net_range.h"
#include "plix/param/param.h"

namespace web {
class Request;
class ResponseWriter;
}  // namespace web

namespace plix {

using Action = std::function<Result(Args&, web::ResponseWriter&, web::Request&)>;

class Handler {
 public:
  // The handler of the method (upper case), with ApiPanicHandler and no parameters.
  explicit Handler(std::string method);

  const std::string& Method() const { return verb_; }
  // Adds parameters (TypedParam values, or shared pointers to Params); a name already declared
  // raises "duplicated param: <name>".
  template <typename... P>
  Handler& WithParams(P&&... params) {
    (AddParam(Shared(std::forward<P>(params))), ...);
    return *this;
  }
  // Replaces the action chain.
  template <typename... A>
  Handler& WithActions(A&&... actions) {
    exec_ = {Action(std::forward<A>(actions))...};
    return *this;
  }
  // Sets the help text (a description of the endpoint) and its arguments.
  template <typename... T>
  Handler& WithHelp(std::string format, const T&... args) {
    help_ = std::move(format);
    harg_ = {base::Arg(args)...};
    return *this;
  }
  // Answers with raw replies; exceptions go to RawPanicHandler.
  Handler& WithRawReply();
  // Serves only callers that `range` trusts; `allowForwarded` lets X-Forwarded-For name the caller.
  Handler& WithAccessControl(std::shared_ptr<const NetRange> range, bool allowForwarded);

  // True when no range is set or the range trusts the request.
  bool IsRemoteAllowed(const web::Request& r) const;
  // Parses and checks the declared parameters from the collected values into `args` (the values
  // left over become its extras); the 400 reply when a check fails.
  std::optional<Reply> ValidateArgs(RawValues values, Args& args) const;
  // Runs the chain; the reply sent, or nullptr when an action answered by itself.
  std::shared_ptr<const Reply> Exec(Args& args, web::ResponseWriter& w, web::Request& r) const;
  // Reports the exception on standard error and answers it with the panic handler.
  Reply HandlePanic(web::ResponseWriter& w, const brisk::Err& value) const;

  bool IsRaw() const { return rawr_; }
  // The help text and its arguments.
  ParametricMessage Help() const { return {help_, harg_}; }
  // The declared parameters by name.
  const std::map<std::string, std::shared_ptr<const Param>>& Params() const { return pars_; }

 private:
  template <typename P>
  static std::shared_ptr<const Param> Shared(P&& p) {
    if constexpr (std::is_convertible_v<std::decay_t<P>, std::shared_ptr<const Param>>) return p;
    else return std::make_shared<const std::decay_t<P>>(std::forward<P>(p));
  }
  void AddParam(std::shared_ptr<const Param> p);
  Reply NewCallReply(int64_t code) const { return rawr_ ? NewRawReply(code) : NewReply(code); }

  PanicHandler errh_;
  std::map<std::string, std::shared_ptr<const Param>> pars_;
  std::string help_;
  std::string verb_;
  std::vector<base::Arg> harg_;
  std::vector<Action> exec_;
  bool rawr_ = false;
  std::shared_ptr<const NetRange> acl_;
  bool aclForwarded_ = false;
};

// A handler for the method, with ApiPanicHandler and no parameters.
inline Handler NewMethodHandler(std::string method) { return Handler(std::move(method)); }

}  // namespace plix
