// Cross-origin policies: which web origins may call the API from a browser.
//
// A policy reads the request's Origin header; when it accepts the origin it sets the five headers
// Access-Control-Allow-Origin (the origin as received), -Allow-Credentials "true", -Allow-Methods,
// -Allow-Headers and Vary "Origin", and answers a preflight (OPTIONS) with status 204. When it does
// not accept the origin it does nothing. Policies keep no per-call state and may serve any number
// of threads.
//
// The process-wide default policy is set once at start-up, before the server listens; every API
// without a policy of its own takes it at its first call.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace web {
class Request;
class ResponseWriter;
}  // namespace web

namespace plix {

using CORSHandler = std::function<void(web::ResponseWriter&, web::Request&)>;

// Accepts every non-empty Origin; allows the headers "Content-Type, Authorization, X-CSRF-Token".
CORSHandler AllowAll();
// Accepts origins whose host or a label suffix of it is one of the domains; allows the headers
// "Content-Type, Authorization".
CORSHandler SameOrigin(const std::vector<std::string>& domains);

// Sets the process-wide default policy (start-up only).
void SetDefaultCORSHandler(CORSHandler handler);
// The process-wide default policy; empty until set.
CORSHandler DefaultCORSHandler();

}  // namespace plix
