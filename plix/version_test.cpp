// The server's version endpoint as the server declares it: GET, a help text, no parameters, data
// the build identity text; the process-wide cross-origin policy trusting a domain list.
#include <gtest/gtest.h>

#include "plix/cors/cors.h"
#include "plix/register.h"
#include "plix/test_server.h"

namespace plix {
namespace {

using plix::testing::TestServer;

TEST(VersionEndpoint, AnswersAsTheServerDeclaresIt) {
  const std::string version = "V156.cab8905-dev (2025-11-11 15:19:45 +0800)";
  // The handler is process-wide, so the test resets it to null at the end. The preflight below
  // shows that a subdomain of a listed domain is trusted.
  SetDefaultCORSHandler(SameOrigin({"kestrel.example", "corp.test"}));
  TestServer s;
  Register(API::New("/api/version")
               ->WithHandlers(NewMethodHandler("GET").WithHelp("获取kestrel的版本信息").WithActions(
                   [version](Args&, web::ResponseWriter&, web::Request&) -> Result { return NewReply(200).WithData(version); })),
           s.mux);

  web::ClientResponse get = s.Do({.url = "/api/version"});
  EXPECT_EQ(get.status, 200);
  // The reply is JSON indented by four blanks and ending in a newline, holding the status code and
  // the version text as data.
  EXPECT_EQ(get.body, "{\n    \"code\": 200,\n    \"data\": \"V156.cab8905-dev (2025-11-11 15:19:45 +0800)\"\n}\n");
  EXPECT_EQ(get.header.Get("Content-Type"), "application/json");
  EXPECT_EQ(get.header.Get("Content-Language"), "en");

  // Only GET is declared, so POST and HEAD are both refused with 405.
  for (std::string method : {"POST", "HEAD"}) {
    web::ClientResponse refused = s.Do({.method = method, .url = "/api/version"});
    EXPECT_EQ(refused.status, 405) << method;
    EXPECT_EQ(refused.statusText, "405 Method Not Allowed");
  }

  web::ClientRequest zh{.url = "/api/version"};
  zh.header.Set("Accept-Language", "zh-CN,en;q=0.8");
  // An Accept-Language preferring zh-CN is answered with the zh-Hans content language.
  EXPECT_EQ(s.Do(zh).header.Get("Content-Language"), "zh-Hans");

  web::ClientRequest trusted{.method = "OPTIONS", .url = "/api/version"};
  trusted.header.Set("Origin", "https://ops.kestrel.example");
  web::ClientResponse preflight = s.Do(trusted);
  // The preflight from a trusted origin gets 204 and has that origin echoed back, together with
  // credentials allowed.
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header.Get("Access-Control-Allow-Origin"), "https://ops.kestrel.example");
  EXPECT_EQ(preflight.header.Get("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(preflight.header.Get("Access-Control-Allow-Methods"), "GET, HEAD, OPTIONS, POST, DELETE, PUT, PATCH");
  EXPECT_EQ(preflight.header.Get("Access-Control-Allow-Headers"), "Content-Type, Authorization");
  EXPECT_EQ(preflight.header.Get("Vary"), "Origin");

  web::ClientRequest other{.method = "OPTIONS", .url = "/api/version"};
  // Here the trusted name is only the front part of an untrusted host, so it does not match; the
  // OPTIONS request gets 200 and no CORS fields at all.
  other.header.Set("Origin", "https://kestrel.example.evil.test");
  web::ClientResponse plain = s.Do(other);
  EXPECT_EQ(plain.status, 200);
  for (const auto& field : plain.header) EXPECT_FALSE(field.name.starts_with("Access-Control-")) << field.name;
  EXPECT_FALSE(plain.header.Has("Vary"));
  SetDefaultCORSHandler(nullptr);
}

}  // namespace
}  // namespace plix
