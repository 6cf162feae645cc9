/*
 * Registers a GET-only route at /api/version that answers 200 with the build's version text.
 */
#include "kestrel/server/api_version.h"

#include "kestrel/build_info.h"
#include "plix/register.h"

namespace kestrel::server {
namespace {

plix::Result apiVersion(plix::Args&, web::ResponseWriter&, web::Request&) {
  // The handler reads no argument, header or body.
  return plix::NewReply(200).WithData(VersionText());
}

}  // namespace

void registerApiVersion(web::ServeMux& mux) {
  plix::Register(plix::API::New("/api/version")
                     ->WithHandlers(plix::NewMethodHandler("GET").WithHelp("获取kestrel的版本信息").WithActions(apiVersion)),
                 mux);
}

}  // namespace kestrel::server
