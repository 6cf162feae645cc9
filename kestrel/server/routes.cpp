/*
 * Builds the single router once and picks the API's cross-origin policy from the loaded
 * configuration.
 */
#include "kestrel/server/routes.h"

#include <memory>
#include <mutex>

#include "kestrel/conf.h"
#include "kestrel/server/api_version.h"
#include "kestrel/server/static_server.h"
#include "plix/cors/cors.h"

namespace kestrel::server {

web::ServeMux& registerRoutes() {
  static web::ServeMux mux;
  static std::once_flag once;
  std::call_once(once, [] {
    registerApiVersion(mux);
    // The catch-all "/" serves repository files under cf.acl. cf is read only on the first call.
    mux.Handle("/", std::make_shared<staticServer>(cf.repoRoot, cf.acl));
  });
  return mux;
}

void setCrossOriginPolicy() {
  plix::SetDefaultCORSHandler(cf.logging.Debug ? plix::AllowAll() : plix::SameOrigin(cf.cors));
}

}  // namespace kestrel::server
