/*
 * Builds the trusted network range and the compiled DMZ patterns in Init, assigning the members
 * only after every entry has parsed. Allowed first checks the request against the trusted range,
 * then against any pattern match.
 */
#include "kestrel/acl.h"

#include <re2/re2.h>

#include "brisk/brisk.h"

namespace kestrel {
namespace {

// Entries that are all whitespace trim to empty, and Init skips them.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

}  // namespace

void AccessCtrl::Init() {
  std::vector<plix::Network> nets;
  if (!Net.empty()) {
    nets = {plix::ParseCIDR("127.0.0.0/8"), plix::ParseCIDR("::1/128")};
    for (const auto& n : Net)
      if (std::string t = Trim(n); !t.empty()) nets.push_back(plix::ParseCIDR(t));
  } else {
    nets = {plix::ParseCIDR("0.0.0.0/0")};
  }
  auto range = std::make_shared<plix::NetRange>();
  range->Set(std::move(nets));
  std::vector<std::shared_ptr<const re2::RE2>> patterns;
  for (const auto& p : DMZ) {
    auto re = std::make_shared<const re2::RE2>(p, re2::RE2::Quiet);
    brisk::Assert(re->ok(), "acl.dmz: invalid pattern %q: %s", p, re->error());
    patterns.push_back(re);
  }
  range_ = std::move(range);
  patterns_ = std::move(patterns);
}

bool AccessCtrl::Allowed(web::Request& r) const {
  if (range_ && range_->IsTrustedRequest(r, true)) return true;
  for (const auto& re : patterns_)
    if (re2::RE2::PartialMatch(r.Path(), *re)) return true;
  return false;
}

}  // namespace kestrel
