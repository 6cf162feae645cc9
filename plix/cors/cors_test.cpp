/*
 * Registers one API under AllowAll and one under SameOrigin on a test server, sends a table of
 * requests, and checks the status, the five cross-origin headers and the preflight body.
 */
#include "plix/cors/cors.h"

#include <gtest/gtest.h>

#include "plix/register.h"
#include "plix/test_server.h"

namespace plix {
namespace {

using plix::testing::TestServer;

// A rejected or missing origin must leave out all five headers, not only Allow-Origin.
const char* kCorsHeaders[] = {"Access-Control-Allow-Origin", "Access-Control-Allow-Credentials", "Access-Control-Allow-Methods",
                              "Access-Control-Allow-Headers", "Vary"};

TEST(CORS, Policies) {
  TestServer s;
  auto ok = [](Args&, web::ResponseWriter&, web::Request&) -> Result { return NewReply(200); };
  Register(API::New("/all")->WithCORSHandler(AllowAll()).WithHandlers(NewMethodHandler("GET").WithActions(ok)), s.mux);
  // The blank domain is dropped by MakeDomainSet, and " Example.ORG " becomes example.org.
  Register(API::New("/same")->WithCORSHandler(SameOrigin({" Example.ORG ", ""})).WithHandlers(NewMethodHandler("GET").WithActions(ok)), s.mux);
  struct Case {
    std::string method, path, origin;
    int status;
    std::string allowHeaders;  // "" when no cross-origin header is expected
  };
  // Without an Origin, or with a rejected one, OPTIONS is not answered by the policy and gets 200.
  Case cases[] = {
      {"OPTIONS", "/all", "", 200, ""},
      {"OPTIONS", "/all", "https://anything.test", 204, "Content-Type, Authorization, X-CSRF-Token"},
      {"GET", "/all", "https://anything.test", 200, "Content-Type, Authorization, X-CSRF-Token"},
      {"OPTIONS", "/same", "https://shop.example.org", 204, "Content-Type, Authorization"},
      {"GET", "/same", "http://example.org:8080", 200, "Content-Type, Authorization"},
      {"OPTIONS", "/same", "https://badexample.org", 200, ""},
      {"OPTIONS", "/same", "null", 200, ""},
  };
  for (const auto& c : cases) {
    web::ClientRequest req{.method = c.method, .url = c.path};
    // An empty origin means no Origin header is sent.
    if (!c.origin.empty()) req.header.Set("Origin", c.origin);
    web::ClientResponse resp = s.Do(req);
    EXPECT_EQ(resp.status, c.status) << c.method << " " << c.path << " " << c.origin;
    if (c.allowHeaders.empty()) {
      for (const char* h : kCorsHeaders) EXPECT_FALSE(resp.header.Has(h)) << h << " for " << c.origin;
      continue;
    }
    // The origin is echoed back exactly as sent, port included.
    EXPECT_EQ(resp.header.Get("Access-Control-Allow-Origin"), c.origin);
    EXPECT_EQ(resp.header.Get("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(resp.header.Get("Access-Control-Allow-Methods"), "GET, HEAD, OPTIONS, POST, DELETE, PUT, PATCH");
    EXPECT_EQ(resp.header.Get("Access-Control-Allow-Headers"), c.allowHeaders);
    EXPECT_EQ(resp.header.Get("Vary"), "Origin");
    if (c.method == "OPTIONS") {
      // The 204 preflight has no body.
      EXPECT_EQ(resp.body, "");
    }
  }
}

}  // namespace
}  // namespace plix
