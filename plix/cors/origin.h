// Which web origins the SameOrigin policy accepts.
//
// A domain set holds trusted domain names, trimmed and in lower case. An origin ("https://host:port")
// is accepted when its host name, or any suffix of it made of whole labels, is in the set: with
// example.org in the set, example.org and a.b.example.org are accepted, badexample.org is not.
// Pure functions; a domain set is only read once built and may be shared between threads.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace plix {

using DomainSet = std::set<std::string, std::less<>>;

// The set of the domains, each trimmed of white space and lower-cased, empty ones left out.
DomainSet MakeDomainSet(const std::vector<std::string>& domains);

// The host name of an origin URL (no port, no brackets), in lower case; "" when the text is no
// URL with a host.
std::string OriginHost(std::string_view origin);

// True when the origin's host or one of its label suffixes is in the set.
bool OriginAccepted(const DomainSet& domains, std::string_view origin);

}  // namespace plix
