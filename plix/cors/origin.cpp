/*
 * Normalises domain lists and Origin headers through Key, and matches a host against the set by
 * dropping whole labels from the left. OriginHost reads only what it needs from the URL: text
 * after "://", cut at the first "/", "?" or "#"; user info dropped after the last "@"; then the
 * port or the IPv6 brackets removed.
 */
#include "plix/cors/origin.h"

#include <algorithm>

#include "plix/internal/key.h"

namespace plix {
namespace {

// Characters a URL's host may hold (registered names, IPv4, and IPv6 inside brackets).
bool HostChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // ':' and the brackets let ports and IPv6 literals pass; a space fails, so "bad
  // host.example.org" gives "".
  return std::string_view("-._~!$&'()*+,;=%:[]").find(c) != std::string_view::npos;
}

}  // namespace

DomainSet MakeDomainSet(const std::vector<std::string>& domains) {
  DomainSet set;
  for (const auto& d : domains) {
    std::string k = Key(d);
    // "" and "  " both key to "" and are skipped.
    if (!k.empty()) set.insert(std::move(k));
  }
  return set;
}

std::string OriginHost(std::string_view origin) {
  size_t scheme = origin.find("://");
  // Rejects text with no "://", such as "null" or "example.org", and "://host" with an empty
  // scheme.
  if (scheme == std::string_view::npos || scheme == 0) return "";
  std::string_view authority = origin.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!std::all_of(authority.begin(), authority.end(), HostChar)) return "";
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return "";
    host = host.substr(1, close - 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // "example.org:8080" becomes "example.org".
    host = host.substr(0, colon);
  }
  return Key(host);
}

bool OriginAccepted(const DomainSet& domains, std::string_view origin) {
  std::string host = OriginHost(origin);
  std::string_view rest = host;
  while (true) {
    // An empty host never matches; "shop.example.org" checks itself, then "example.org".
    if (!rest.empty() && domains.contains(rest)) return true;
    size_t dot = rest.find('.');
    // "badexample.org" reaches "org" and then has no dot left, so it is rejected.
    if (dot == std::string_view::npos) return false;
    rest.remove_prefix(dot + 1);
  }
}

}  // namespace plix
