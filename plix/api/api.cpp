/*
 * Serves one endpoint: construction puts a slash in front and records the wildcard names,
 * ServeHTTP picks the method's handler and applies cross-origin policy, access control, language
 * and optional gzip, and Dispatch collects and checks arguments before running the handler. A
 * failure while collecting arguments becomes a 500 reply, a refusal from the checks is sent as
 * given, and anything raised inside Dispatch is sent when it is a Reply or else goes to the
 * handler's panic handler. The reply that went out is passed to ApiOnExit.
 */
#include "plix/api/api.h"

#include <iostream>
#include <optional>
#include <regex>

#include "plix/api/collect.h"
#include "plix/api/gzip.h"
#include "plix/api/responser.h"
#include "plix/internal/language.h"
#include "plix/trace.h"
#include "web/response.h"

namespace plix {
namespace {

// A wildcard segment: a word-character name in braces, optionally followed by three characters.
const std::regex& wildcard() {
  // {id} matches with group 1 "id"; {rest...} also fills group 2 with "...", which PathValues
  // takes as the rest-of-path form.
  static const std::regex re(R"(\{(\w+)(.{3})?\})");
  return re;
}

// Starts at 1 to skip the leading slash: "/a/b" gives {"a","b"}, "/a/" gives {"a",""}, "/" gives
// {""}.
std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

}  // namespace

std::shared_ptr<API> API::New(std::string endpoint) { return std::shared_ptr<API>(new API(std::move(endpoint))); }

API::API(std::string endpoint) : endPoint_(std::move(endpoint)) {
  if (endPoint_.empty() || endPoint_[0] != '/') endPoint_ = "/" + endPoint_;
  for (std::sregex_iterator it(endPoint_.begin(), endPoint_.end(), wildcard()), end; it != end; ++it)
    pathArgs_.push_back((*it)[1]);
}

API& API::WithRawJSONBody() {
  rawJSON_ = true;
  return *this;
}

API& API::WithCORSHandler(CORSHandler handler) {
  corsProc_ = std::move(handler);
  return *this;
}

API& API::EnableGZIP() {
  gzip_ = true;
  return *this;
}

std::vector<std::pair<std::string, std::string>> API::PathValues(const std::string& path) const {
  std::vector<std::pair<std::string, std::string>> values;
  if (pathArgs_.empty()) return values;
  std::vector<std::string> pattern = Segments(endPoint_), actual = Segments(path);
  std::smatch m;
  // Segments are paired by position and literal ones are not compared; e.g. pattern
  // /item/{id}/file/{rest...} against /item/0x1f/file/a/b.txt gives id=0x1f and rest="a/b.txt". A
  // wildcard past the end of a shorter path gets no value.
  for (size_t i = 0; i < pattern.size() && i < actual.size(); i++) {
    if (!std::regex_match(pattern[i], m, wildcard())) continue;
    std::string value = actual[i];
    if (m[2].matched)  // {name...}: the rest of the path
      for (size_t j = i + 1; j < actual.size(); j++) value += "/" + actual[j];
    values.emplace_back(m[1], std::move(value));
  }
  return values;
}

std::shared_ptr<const Reply> API::Dispatch(const plix::Handler& h, web::ResponseWriter& w, web::Request& r, Args& args) {
  RawValues values;
  brisk::Err bad;
  brisk::Catch([&](brisk::Err e) { bad = e; return brisk::Err(); }, [&] { values = CollectArgs(r, rawJSON_, PathValues(r.Path())); });
  std::optional<Reply> refused;
  if (bad) {
    nlohmann::ordered_json where = {{"func", "parseArgs"}, {"method", r.Method()}, {"uri", r.Target()}};
    // The data map names where collection failed; uri is the full target, query included, and the
    // help is the raised error's text.
    refused = NewReply(500).WithData(where).WithHelp("%s", bad->Text());
  } else {
    refused = h.ValidateArgs(std::move(values), args);
  }
  if (refused) {
    auto sent = std::make_shared<Reply>(std::move(*refused));
    sent->WithLocalizer(args.Localizer()).Emit(w);
    return sent;
  }
  if (TraceContext* t = GetTraceContext(r)) t->Args = &args;
  Responser responser(w);
  std::shared_ptr<const Reply> reply = h.Exec(args, responser, r);
  // When the actions return no reply, the Responser's record of what was written stands in for
  // ApiOnExit.
  return reply ? reply : std::make_shared<const Reply>(responser.Reply());
}

void API::ServeHTTP(web::ResponseWriter& w, web::Request& r) {
  // The process-wide default is taken once per API, at its first call, and only when no policy of
  // its own was set.
  std::call_once(init_, [this] {
    if (!corsProc_) corsProc_ = DefaultCORSHandler();
  });
  // Runs before the method lookup, so an OPTIONS preflight gets its headers even without a
  // handler; it then ends with nothing more written.
  if (corsProc_) corsProc_(w, r);

  auto it = handlers_.find(r.Method());
  if (it == handlers_.end()) it = handlers_.find("*");
  if (it == handlers_.end()) {
    if (r.Method() != "OPTIONS") web::Error(w, "Method Not Allowed", 405);
    return;
  }
  const plix::Handler& h = it->second;
  if (!h.IsRemoteAllowed(r)) {
    web::Error(w, "Not Found", 404);
    std::cerr << "plix.IsRemoteAllowed: bloked access from " + r.RemoteAddr() + "\n" << std::flush;
    return;
  }

  ApiOnEnter(r, endPoint_);
  std::string language = MatchPreferredLanguage(r);
  std::shared_ptr<const Localizer> localizer = LocalizerFor(language);
  w.Header().Set("Content-Language", language);

  // Declared first so that the compressed stream is finished last, after every other step.
  std::optional<GzipWriter> gz;
  web::ResponseWriter* out = &w;
  if (gzip_ && WantsGzip(r)) out = &gz.emplace(w);

  Args* args = Args::Acquire();
  args->WithLocalizer(localizer);
  std::shared_ptr<const Reply> reply;
  brisk::Err raised;
  brisk::Catch([&](brisk::Err e) { raised = e; return brisk::Err(); }, [&] { reply = Dispatch(h, *out, r, *args); });
  if (raised) {
    // A raised Reply is sent like a returned one, in the call's language.
    if (auto asReply = AsReply(raised)) {
      auto sent = std::make_shared<Reply>(*asReply);
      sent->WithLocalizer(localizer).Emit(*out);
      reply = sent;
    } else {
      // Anything else is answered by the handler's panic handler, which writes the reply itself.
      reply = std::make_shared<const Reply>(h.HandlePanic(*out, raised));
    }
  }
  ApiOnExit(r, reply);
  args->Release();
}

}  // namespace plix
