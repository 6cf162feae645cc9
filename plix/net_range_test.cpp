/*
 * Tests NetRange trust decisions over peer addresses, X-Forwarded-For entries and CIDR lists. Also
 * tests that the loader runs exactly once and that ParseCIDR accepts and rejects the expected
 * texts.
 */
#include "plix/net_range.h"

#include <gtest/gtest.h>

#include "brisk/brisk.h"
#include "web/request.h"

namespace plix {
namespace {

// Builds a GET request with the given peer address. The X-Forwarded-For header is set only when a
// value is passed.
std::unique_ptr<web::Request> From(const std::string& peer, const std::string& forwarded = "") {
  auto r = std::make_unique<web::Request>("GET", "/");
  r->WithRemoteAddr(peer);
  if (!forwarded.empty()) r->Header().Set("X-Forwarded-For", forwarded);
  return r;
}

TEST(NetRange, IsTrustedRequest) {
  struct Case {
    std::vector<std::string> range;
    std::string peer, forwarded;
    bool flag, trusted;
  };
  // Each case gives the CIDRs to add, the peer, the forwarded header, whether forwarding is
  // allowed, and the expected trust. An untrusted peer's header is never read. A forwarded entry
  // that is not an IP leaves the trusted peer's result. A peer with no port or a host name is
  // never trusted.
  Case cases[] = {
      {{}, "127.0.0.1:5000", "", false, true},
      {{}, "127.9.9.9:5000", "", false, true},
      {{}, "[::1]:5000", "", false, true},
      {{}, "192.0.2.7:1", "", false, false},
      {{"192.0.2.0/24"}, "192.0.2.7:1", "", false, true},
      {{"192.0.2.0/24"}, "[::ffff:192.0.2.7]:1", "", false, true},
      {{"10.0.0.0/8"}, "192.0.2.7:1", "10.1.1.1", true, false},  // the peer itself is not trusted
      {{"10.0.0.0/8"}, "10.0.0.5:1", "192.0.2.7", true, false},  // a trusted proxy names an untrusted client
      {{"10.0.0.0/8"}, "10.0.0.5:1", "192.0.2.7", false, true},
      {{"10.0.0.0/8"}, "10.0.0.5:1", " 127.0.0.1 , 192.0.2.7", true, true},
      {{"10.0.0.0/8"}, "10.0.0.5:1", "not-an-ip", true, true},
      {{"2001:db8::/32"}, "[2001:db8::5]:443", "", false, true},
      {{"0.0.0.0/0"}, "203.0.113.9:80", "", false, true},
      {{}, "127.0.0.1", "", false, false},  // no port: cannot be split
      {{}, "localhost:80", "", false, false},
  };
  for (const auto& c : cases) {
    NetRange range;
    for (const auto& cidr : c.range) range.Add({ParseCIDR(cidr)});
    EXPECT_EQ(range.IsTrustedRequest(*From(c.peer, c.forwarded), c.flag), c.trusted) << c.peer << " " << c.forwarded;
  }
}

// The loader must not run at construction, must run on the first Contains, and must not run again.
TEST(NetRange, LoaderRunsOnceOnFirstUse) {
  int loads = 0;
  NetRange range([&] {
    loads++;
    return std::vector<Network>{ParseCIDR("192.0.2.0/24")};
  });
  EXPECT_EQ(loads, 0);
  EXPECT_TRUE(range.Contains(*ParseIP("192.0.2.200")));
  EXPECT_FALSE(range.Contains(*ParseIP("192.0.3.1")));
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(range.Get().size(), 1u);
  // Set after the first load replaces the list for good, because the once_flag keeps the loader
  // from running again.
  range.Set({});
  EXPECT_FALSE(range.Contains(*ParseIP("192.0.2.200")));
}

TEST(NetRange, ParseCIDR) {
  EXPECT_TRUE(ParseCIDR("10.1.2.3/8").Contains(*ParseIP("10.200.0.1")));
  EXPECT_FALSE(ParseCIDR("10.1.2.3/32").Contains(*ParseIP("10.1.2.4")));
  EXPECT_FALSE(ParseCIDR("10.0.0.0/8").Contains(*ParseIP("::1")));
  // Each text must raise with its own text in the message: no slash, too many bits, a short
  // address, a non-address, too many bits for IPv6, negative bits, and empty bits.
  for (std::string bad : {"10.0.0.0", "10.0.0.0/33", "10.0.0/8", "x/1", "::/129", "10.0.0.0/-1", "10.0.0.0/"}) {
    brisk::Err err;
    brisk::Catch([&](brisk::Err e) { err = e; return brisk::Err(); }, [&] { ParseCIDR(bad); });
    ASSERT_NE(err, nullptr) << bad;
    EXPECT_EQ(err->Text(), "invalid CIDR address: " + bad);
  }
}

}  // namespace
}  // namespace plix
