// GET /api/version: the build identity text, for anyone, no parameters.
#pragma once

#include "web/mux.h"

namespace kestrel::server {

void registerApiVersion(web::ServeMux& mux);

}  // namespace kestrel::server
