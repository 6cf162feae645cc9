// Calls to services that answer in the reply envelope {"code", "data", "mesg"}.
//
// MakeRequest builds a form-encoded request, ExecHttpRequest sends it with a time limit (9 seconds
// unless the request has its own), and ExecPlixRequest reads the envelope and fills the caller's
// value from its data. ExecPlixRequest's errors are always plix::Reply values: the service's own
// reply when its code is not 200 (code and message as sent), else a 500 whose message is the
// failure's text and whose data is the caller's call stack. Nothing is raised out of these calls.
//
// The functions keep no state; concurrent calls share the process's HTTP client, which is safe for
// concurrent use.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "brisk/error.h"
#include "web/client.h"

namespace shared {

using Params = std::map<std::string, std::vector<std::string>>;

// The limit of a request that has none of its own.
inline constexpr std::chrono::milliseconds kRequestLimit{9000};

// A "GET", "POST" or "DELETE" request to the URL with the parameters form-encoded (sorted by name):
// as the body of a POST, else as the URL's query, replacing any query in `url`. User-Agent is the
// program identity, Content-Type "application/x-www-form-urlencoded". No request and the error for
// an unparsable URL or another method ("method 'PUT' not supported").
std::pair<std::optional<web::ClientRequest>, brisk::Err> MakeRequest(std::string_view method, std::string_view url,
                                                                    const Params& params);

// Called with the request as sent and the response; its error becomes the call's.
using ResponseCallback = std::function<brisk::Err(const web::ClientRequest&, const web::ClientResponse&)>;

// Sends the request (limited to kRequestLimit when it has no timeout) and calls the callback, if
// given; the callback's error, or the sending error. With https to a bare IP address and a `host`,
// the TLS server name is the host.
brisk::Err ExecHttpRequest(const web::ClientRequest& request, const ResponseCallback& callback);

// Sends the request and reads the envelope; on code 200 hands its data (null when absent) to
// `fill`, if given. Returns nothing on success, else a plix::Reply as described above.
brisk::Err ExecPlixRequestWith(const web::ClientRequest& request, const std::function<void(const nlohmann::json&)>& fill);

// ExecPlixRequestWith, filling `result` (when not null) from the data with nlohmann's from_json;
// absent data leaves it unchanged, data that does not fit it gives a 500 reply.
template <typename T>
brisk::Err ExecPlixRequest(const web::ClientRequest& request, T* result) {
  if (!result) return ExecPlixRequestWith(request, nullptr);
  return ExecPlixRequestWith(request, [result](const nlohmann::json& data) {
    if (!data.is_null()) data.get_to(*result);
  });
}
inline brisk::Err ExecPlixRequest(const web::ClientRequest& request) { return ExecPlixRequestWith(request, nullptr); }

}  // namespace shared
