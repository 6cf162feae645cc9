#include "web/server.h"

#include "web/client.h"
#include "web/mux.h"
#include "web/test_util.h"

namespace web {
namespace {

using namespace web::testing;

TEST(Server, Smoke) {
  HandlerFunc h([](ResponseWriter& w, Request& r) { w.Write("hello " + r.Path()); });
  RunningServer s(h);
  Client c;
  ClientResponse resp = c.Do({.url = s.URL("/x")});
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.statusText, "200 OK");
  EXPECT_EQ(resp.body, "hello /x");
  EXPECT_EQ(resp.header.Get("Content-Length"), "8");
}

}  // namespace
}  // namespace web
