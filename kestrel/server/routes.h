// The server's routes: the web API, and every other path to the static repository server.
#pragma once

#include "web/mux.h"

namespace kestrel::server {

// The process-wide router; its routes are registered on the first call only.
web::ServeMux& registerRoutes();

// Sets the API's cross-origin policy: every origin when logging.debug is on, else the origins
// whose host or a parent domain of it is in cf.cors.
void setCrossOriginPolicy();

}  // namespace kestrel::server
