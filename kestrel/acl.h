// AccessCtrl: who may read the static repository tree.
//
// Clients in the trusted networks (and loopback) may read everything; every client may read the
// paths that match a DMZ pattern. A trusted peer (a reverse proxy) may name the real client in
// X-Forwarded-For. Init runs at start-up; afterwards Allowed may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plix/net_range.h"
#include "web/request.h"

namespace re2 {
class RE2;
}

namespace kestrel {

struct AccessCtrl {
  std::vector<std::string> Net;  // trusted networks in CIDR notation (key "nets")
  std::vector<std::string> DMZ;  // patterns of paths every client may fetch (key "dmz")

  // Builds the trusted range and compiles the patterns; raises on an invalid network or pattern.
  // Without networks, every IPv4 client is trusted.
  void Init();
  // True when the request may read the static tree.
  bool Allowed(web::Request& r) const;

 private:
  std::shared_ptr<const plix::NetRange> range_;  // nothing is trusted before Init
  std::vector<std::shared_ptr<const re2::RE2>> patterns_;
};

}  // namespace kestrel
