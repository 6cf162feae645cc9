// Registration of APIs on routers.
//
// Register installs an API on each router given, or on web::DefaultServeMux() when none is. An
// endpoint ending in "/?" answers both the path without its "/?" and the whole subtree below it
// ("/x/?" answers /x and /x/anything). Registration belongs to start-up, before the server
// listens; a pattern registered twice raises (from the router).
//
//   plix::Register(plix::API::New("/api/version")->WithHandlers(
//                      plix::NewMethodHandler("GET").WithHelp("获取kestrel的版本信息").WithActions(apiVersion)),
//                  mux);
#pragma once

#include <string>
#include <vector>

#include "plix/api/api.h"
#include "web/mux.h"

namespace plix {

// The router patterns of an endpoint.
std::vector<std::string> Patterns(const std::string& endpoint);

// Installs the API on the routers (the default router when the list is empty).
void RegisterOn(API& api, const std::vector<web::ServeMux*>& routers);

// Installs the API on each router given, or on the default router.
template <typename... M>
void Register(API& api, M&... routers) {
  RegisterOn(api, std::vector<web::ServeMux*>{&routers...});
}

}  // namespace plix
