/*
 * Checks that MakeDomainSet trims, lower-cases and drops blank domains, and that OriginAccepted
 * matches only whole-label suffixes of well-formed origin URLs.
 */
#include "plix/cors/origin.h"

#include <gtest/gtest.h>

namespace plix {
namespace {

TEST(SameOrigin, AcceptsWholeLabelSuffixes) {
  DomainSet set = MakeDomainSet({" Example.ORG ", "", "  ", "corp.test"});
  // Both blank entries are gone and " Example.ORG " is stored as example.org.
  EXPECT_EQ(set, (DomainSet{"corp.test", "example.org"}));
  struct Case {
    std::string origin;
    bool accepted;
  };
  Case cases[] = {
      {"https://example.org", true},
      {"http://example.org:8080", true},
      {"https://shop.example.org", true},
      {"https://a.b.EXAMPLE.org", true},
      {"https://user@a.example.org:1/x", true},
      {"https://badexample.org", false},
      {"https://example.org.evil.com", false},
      {"https://org", false},
      {"null", false},
      {"", false},
      {"example.org", false},
      {"https://bad host.example.org", false},
      {"http://[::1]:80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(OriginAccepted(set, c.origin), c.accepted) << c.origin;
  // The IPv6 host parses to "::1"; it is rejected above only because it is not in the set.
  EXPECT_EQ(OriginHost("http://[::1]:80"), "::1");
}

}  // namespace
}  // namespace plix
