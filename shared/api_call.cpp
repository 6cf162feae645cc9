/*
 * Builds form-encoded requests, sends them through one client shared by the whole process, and
 * turns envelope replies into errors. MakeRequest checks the URL with CheckURL, encodes the
 * parameters with web::Values, and puts them in the body or the query. ExecHttpRequest works on a
 * copy of the request: it applies the default time limit, moves `host` into the Host header unless
 * the TLS-name case applies, then calls the client and the callback. ExecPlixRequestWith is
 * ExecHttpRequest with a callback that checks the HTTP status and decodes a plix::Reply; any error
 * that is not a reply is wrapped as a 500. Each function runs its body inside brisk::Catch, so
 * anything raised comes back as the returned Err.
 */
#include "shared/api_call.h"

#include <arpa/inet.h>

#include "brisk/brisk.h"
#include "plix/internal/reply.h"
#include "shared/identity.h"
#include "web/url.h"

namespace shared {
namespace {

// Checks what a URL parser would refuse: control characters and blanks, a bad scheme, a bad
// percent escape, a port that is not a number.
void CheckURL(std::string_view url) {
  auto invalid = [&](std::string_view why) { brisk::Raise(brisk::Errorf("parse %q: %s", url, why)); };
  for (unsigned char c : url)
    if (c < 0x21 || c == 0x7f) invalid("invalid character in URL");
  // Each '%' needs two hex digits after it: "%zz" fails, and so does a '%' among the last two
  // characters, because i + 2 >= size.
  for (size_t i = url.find('%'); i != std::string_view::npos; i = url.find('%', i + 1))
    if (i + 2 >= url.size() || !std::isxdigit(static_cast<unsigned char>(url[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(url[i + 2])))
      invalid("invalid URL escape");
  size_t scheme = url.find("://");
  // Without "://" the URL is taken as relative, such as "/echo", and the scheme and port checks
  // are skipped.
  if (scheme == std::string_view::npos) return;
  if (scheme == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) invalid("missing protocol scheme");
  for (char c : url.substr(0, scheme))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') invalid("first path segment in URL cannot contain colon");
  std::string_view authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The authority ends at the first '/', '?' or '#', and any user part up to the last '@' is
  // dropped.
  authority = authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  size_t close = authority.rfind(']'), colon = authority.rfind(':');
  // Only a colon after the last ']' starts a port, so the colons inside "[::1]" are not read as
  // one. An empty port, as in "h:", passes.
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close))
    for (char c : authority.substr(colon + 1))
      if (!std::isdigit(static_cast<unsigned char>(c))) invalid("invalid port after host");
}

// The host part of the URL ("host:port" as written), or "".
std::string_view HostPart(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return authority;
}

bool BareIP(std::string_view host) {
  std::string h(host);
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

const web::Client& defaultClient() {
  // Made once, on the first call, and never deleted, so calls made during process exit can still
  // use it.
  static const web::Client* client = new web::Client;
  return *client;
}

}  // namespace

std::pair<std::optional<web::ClientRequest>, brisk::Err> MakeRequest(std::string_view method, std::string_view url,
                                                                    const Params& params) {
  std::optional<web::ClientRequest> request;
  brisk::Err err;
  brisk::Catch(&err, [&] {
    CheckURL(url);
    web::Values form;
    // Params is a std::map, so names come out sorted, and each name's values keep their order:
    // {"b": ["2 3", "&"]} gives "b=2+3&b=%26".
    for (const auto& [name, values] : params)
      for (const auto& v : values) form.Add(name, v);
    std::string encoded = form.Encode();
    web::ClientRequest r{.method = std::string(method)};
    if (method == "POST") {
      // A POST keeps the URL exactly as given, query included.
      r.url = std::string(url);
      r.body = encoded;
    } else if (method == "GET" || method == "DELETE") {
      // The query and fragment of `url` are dropped: "/echo?a=1" with t=x becomes "/echo?t=x", and
      // with no parameters it becomes "/echo".
      std::string_view base = url.substr(0, url.find_first_of("?#"));
      r.url = std::string(base) + (encoded.empty() ? "" : "?" + encoded);
    } else {
      brisk::Raise(brisk::Errorf("method '%s' not supported", method));
    }
    r.header.Set("User-Agent", UserAgent());
    // Set for every method, including a GET with no body.
    r.header.Set("Content-Type", "application/x-www-form-urlencoded");
    request = std::move(r);
  });
  // Makes sure a request never comes back together with an error.
  if (err) request.reset();
  return {std::move(request), err};
}

brisk::Err ExecHttpRequest(const web::ClientRequest& request, const ResponseCallback& callback) {
  brisk::Err err;
  brisk::Catch(&err, [&] {
    // Works on a copy so the caller's request stays unchanged; the callback sees this copy, with
    // its limit and headers as actually sent.
    web::ClientRequest sent = request;
    if (sent.timeout.count() <= 0) sent.timeout = kRequestLimit;
    // The client speaks TLS to `host` only for https to a bare IP address (no port); otherwise
    // the Host value is only the header.
    std::string_view host = HostPart(sent.url);
    bool tlsName = sent.url.starts_with("https://") && BareIP(host) && !sent.host.empty();
    if (!tlsName && !sent.host.empty()) {
      sent.header.Set("Host", sent.host);
      sent.host.clear();
    }
    // A refused connection or an exceeded limit raises here and leaves through Catch as the
    // returned error.
    web::ClientResponse response = defaultClient().Do(sent);
    // A non-null error from the callback is raised, so it leaves through Catch as the call's
    // error.
    if (callback) brisk::Assert(callback(sent, response));
  });
  return err;
}

brisk::Err ExecPlixRequestWith(const web::ClientRequest& request, const std::function<void(const nlohmann::json&)>& fill) {
  brisk::Err err = ExecHttpRequest(request, [&](const web::ClientRequest&, const web::ClientResponse& response) -> brisk::Err {
    // The HTTP status is checked before the body, so a 502 that carries a valid envelope still
    // fails, with its status text "502 Bad Gateway".
    brisk::Assert(response.status == 200, "%s", response.statusText);
    // The 0 is overwritten by UnmarshalJSON; a body without a valid code fails here.
    plix::Reply reply(0);
    brisk::Assert(reply.UnmarshalJSON(response.body));
    if (reply.Code != 200) return reply.AsErr();
    if (fill) fill(nlohmann::json(reply.JsonData()));
    return nullptr;
  });
  // Replies pass as they are; any other failure becomes a 500 whose message is the failure's text
  // and whose data is the trace taken here.
  if (!err || plix::AsReply(err)) return err;
  std::vector<std::string> trace = brisk::Trace();
  return plix::NewReply(500).WithHelp("%s", err->Text()).WithData(trace).AsErr();
}

}  // namespace shared
