/*
 * Implements Handler: the method name and parameter table built at start-up, argument validation
 * into Args, the action chain, and panic reporting. ValidateArgs fills the Args (declared values
 * plus left-over extras) that Exec hands to the first action. Each Result then ends the chain or
 * passes Args on. Replies are localised with the Args' localizer before they are emitted.
 */
#include "plix/handler/handler.h"

#include <iostream>
#include <sstream>

#include "web/request.h"
#include "web/response.h"

namespace plix {
namespace {

std::string Format(const std::shared_ptr<const Localizer>& localizer, const ParametricMessage& m) {
  // With no localizer, the message is formatted by base::Format with its default options.
  return localizer ? localizer->Format(m.Text, m.Args) : base::Format(m.Text, m.Args);
}

// The default exception reporter: the value's text, then one line per frame.
void ReportPanic(const std::string& text, const std::vector<std::string>& frames) {
  std::ostringstream out;
  out << text << "\n";
  for (const auto& f : frames) out << "- " << f << "\n";
  std::cerr << out.str() << std::flush;
}

}  // namespace

Handler::Handler(std::string method) : errh_(ApiPanicHandler), verb_(std::move(method)) {
  // Upper-cases ASCII letters only: "get" becomes "GET".
  for (char& c : verb_)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

void Handler::AddParam(std::shared_ptr<const Param> p) {
  // Raises before inserting, so the first parameter of a name is kept.
  if (pars_.contains(p->Name())) brisk::Raise(brisk::NewError("duplicated param: " + p->Name()));
  pars_.emplace(p->Name(), std::move(p));
}

Handler& Handler::WithRawReply() {
  rawr_ = true;
  // The raw flag and the panic handler change together, so errors are answered in the same style
  // as replies.
  errh_ = RawPanicHandler;
  return *this;
}

Handler& Handler::WithAccessControl(std::shared_ptr<const NetRange> range, bool allowForwarded) {
  acl_ = std::move(range);
  aclForwarded_ = allowForwarded;
  return *this;
}

// With no range set, every caller is allowed.
bool Handler::IsRemoteAllowed(const web::Request& r) const { return !acl_ || acl_->IsTrustedRequest(r, aclForwarded_); }

std::optional<Reply> Handler::ValidateArgs(RawValues values, Args& args) const {
  // Parameters run in name order (std::map), so the first failing name decides the 400.
  for (const auto& [name, param] : pars_) {
    ParseResult parsed = param->Parse(values);
    if (!parsed.messages.empty()) {
      const auto& loc = args.Localizer();
      // messages[0] becomes the help text; messages[1], when present, becomes the data.
      std::string detail = parsed.messages.size() > 1 ? Format(loc, parsed.messages[1]) : "";
      // The texts are final: "%s" keeps a stray placeholder in them from being filled again.
      return NewCallReply(400).WithHelp("%s", Format(loc, parsed.messages[0])).WithData(detail);
    }
    // A parameter that yields no values gets no entry in the Args.
    if (!parsed.values.empty()) args.SetValues(name, std::move(parsed.values));
    // Erasing each declared name leaves only undeclared values, which become the extras.
    values.erase(name);
  }
  args.SetExtras(std::move(values));
  return std::nullopt;
}

std::shared_ptr<const Reply> Handler::Exec(Args& args, web::ResponseWriter& w, web::Request& r) const {
  auto send = [&](Reply reply) {
    auto sent = std::make_shared<Reply>(std::move(reply));
    sent->Emit(w);
    return sent;
  };
  // A handler with no actions answers 501.
  if (exec_.empty()) return send(NewCallReply(501).WithLocalizer(args.Localizer()).WithHelp("Not Implemented"));
  // Later actions receive whatever Args the previous action returned; localisation below still
  // uses the original args.
  Args* current = &args;
  for (size_t i = 0; i < exec_.size(); i++) {
    Result result = exec_[i](*current, w, r);
    switch (result.kind()) {
      case Result::Kind::Nothing:
        return nullptr;
      case Result::Kind::Args:
        current = result.args();
        // Args returned by the last action have no next action to take them, so the call is
        // answered 500.
        if (i + 1 == exec_.size()) return send(NewReply(500).WithHelp("action chain broken"));
        continue;
      case Result::Kind::Reply:
        // The localizer is set before Emit so that the help text is rendered in the caller's
        // language.
        result.reply()->WithLocalizer(args.Localizer());
        result.reply()->Emit(w);
        return result.reply();
      case Result::Kind::Error:
        // "%s" stops the error text from being read as a format.
        return send(NewReply(500).WithHelp("%s", result.error()->Text()));
      case Result::Kind::Other:
        brisk::Raise(brisk::Errorf("invalid action reply '%s'", result.type()));
    }
  }
  return nullptr;
}

Reply Handler::HandlePanic(web::ResponseWriter& w, const brisk::Err& value) const {
  // Reports the value and the current trace first, then the panic handler builds and sends the
  // answer.
  ReportPanic(base::Sprintf("%v", value), brisk::Trace());
  return errh_(w, value);
}

}  // namespace plix
