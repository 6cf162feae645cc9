/*
 * Builds the cross-origin policies as closures that share one Allow step, and keeps the
 * process-wide default policy in a function-local static. Allow writes the five headers; for
 * OPTIONS it also writes status 204 to answer the preflight. An origin the policy rejects leaves
 * the response untouched.
 */
#include "plix/cors/cors.h"

#include <memory>

#include "plix/cors/origin.h"
#include "web/request.h"
#include "web/response.h"

namespace plix {
namespace {

void Allow(web::ResponseWriter& w, const web::Request& r, const std::string& origin, const char* headers) {
  web::Header& h = w.Header();
  h.Set("Access-Control-Allow-Origin", origin);
  h.Set("Access-Control-Allow-Credentials", "true");
  h.Set("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS, POST, DELETE, PUT, PATCH");
  h.Set("Access-Control-Allow-Headers", headers);
  h.Set("Vary", "Origin");
  // For other methods only the headers are set, and the status is left to the code that answers
  // afterwards.
  if (r.Method() == "OPTIONS") w.WriteHeader(204);
}

CORSHandler& defaultHandler() {
  // Heap-allocated and never deleted, so the default stays usable while other statics are
  // destroyed at exit.
  static CORSHandler* h = new CORSHandler;
  return *h;
}

}  // namespace

CORSHandler AllowAll() {
  return [](web::ResponseWriter& w, web::Request& r) {
    std::string origin = r.Header().Get("Origin");
    if (!origin.empty()) Allow(w, r, origin, "Content-Type, Authorization, X-CSRF-Token");
  };
}

CORSHandler SameOrigin(const std::vector<std::string>& domains) {
  // Built once; every copy of the closure shares this read-only set through the shared pointer.
  auto set = std::make_shared<const DomainSet>(MakeDomainSet(domains));
  return [set](web::ResponseWriter& w, web::Request& r) {
    std::string origin = r.Header().Get("Origin");
    if (OriginAccepted(*set, origin)) Allow(w, r, origin, "Content-Type, Authorization");
  };
}

void SetDefaultCORSHandler(CORSHandler handler) { defaultHandler() = std::move(handler); }

// Returns a copy, so a later SetDefaultCORSHandler does not change policies already taken.
CORSHandler DefaultCORSHandler() { return defaultHandler(); }

}  // namespace plix
