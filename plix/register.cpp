/*
 * Turns an endpoint into router patterns and registers one shared API object under each pattern on
 * each router.
 */
#include "plix/register.h"

namespace plix {

std::vector<std::string> Patterns(const std::string& endpoint) {
  // "/x/?" gives "/x/" for the subtree and "/x" for the bare path.
  if (endpoint.size() > 1 && endpoint.ends_with("/?"))
    return {endpoint.substr(0, endpoint.size() - 1), endpoint.substr(0, endpoint.size() - 2)};
  return {endpoint};
}

void RegisterOn(API& api, const std::vector<web::ServeMux*>& routers) {
  std::vector<web::ServeMux*> targets = routers;
  if (targets.empty()) targets.push_back(&web::DefaultServeMux());
  std::shared_ptr<API> self = api.shared_from_this();
  for (const auto& pattern : Patterns(api.Endpoint()))
    for (web::ServeMux* mux : targets) mux->Handle(pattern, self);
}

}  // namespace plix
