/*
 * Tests web::Client against a local server built from a ServeMux whose handlers echo the request,
 * report the Host value, answer slowly, redirect, and return 418. The fixture starts the server in
 * its constructor, so each test gets a fresh listener. The cases cover methods and body sources,
 * header passing, status text, redirects, the Host override, time limits and transport failures.
 */
#include "web/client.h"

#include <fstream>

#include "web/mux.h"
#include "web/test_util.h"

namespace web {
namespace {

using namespace web::testing;

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() : running_(mux_) {
    mux_.HandleFunc("/echo", [](ResponseWriter& w, Request& r) {
      std::string body = ReadAll(r.Body());
      w.Header().Add("X-Multi", "1");
      w.Header().Add("X-Multi", "2");
      // The reply joins method, X-Token, Content-Type, content length and body with "|", so a bare
      // GET yields "GET|||0|".
      w.Write(r.Method() + "|" + r.Header().Get("X-Token") + "|" + r.Header().Get("Content-Type") + "|" +
              std::to_string(r.ContentLength()) + "|" + body);
    });
    mux_.HandleFunc("/host", [](ResponseWriter& w, Request& r) { w.Write(r.Host()); });
    mux_.HandleFunc("/slow", [](ResponseWriter& w, Request&) {
      std::this_thread::sleep_for(1500ms);
      w.Write("late");
    });
    mux_.HandleFunc("/moved", [](ResponseWriter& w, Request& r) { Redirect(w, r, "/echo", 302); });
    mux_.HandleFunc("/teapot", [](ResponseWriter& w, Request&) { w.WriteHeader(418); });
  }
  ServeMux mux_;
  // Members are destroyed in reverse order, so the server stops before the mux it serves goes
  // away.
  RunningServer running_;
  Client client_;
};

TEST_F(ClientTest, MethodsHeadersAndBodies) {
  TempDir dir;
  std::string file = (dir.path() / "body").string();
  // The file body is checked byte for byte by the PUT case.
  std::ofstream(file) << std::string(300000, 'f');
  struct Case {
    ClientRequest req;
    std::string want;
  } cases[] = {
      {{.url = running_.URL("/echo")}, "GET|||0|"},
      {{.method = "DELETE", .url = running_.URL("/echo")}, "DELETE|||0|"},
      {{.method = "POST", .url = running_.URL("/echo")}, "POST|||0|"},
      {{.method = "POST", .url = running_.URL("/echo"), .body = "a=1"}, "POST|||3|a=1"},
      {{.method = "PUT", .url = running_.URL("/echo"), .bodyFile = file}, "PUT|||300000|" + std::string(300000, 'f')},
      {{.method = "PATCH", .url = running_.URL("/echo"), .body = "p"}, "PATCH|||1|p"},
  };
  // The empty Content-Type in each expected reply shows the client adds none of its own; the
  // X-Multi check shows that repeated response fields arrive as separate values.
  for (Case& k : cases) {
    ClientResponse r = client_.Do(k.req);
    EXPECT_EQ(r.status, 200) << k.req.method;
    EXPECT_EQ(r.body, k.want) << k.req.method;
    EXPECT_EQ(r.header.Values("x-multi"), (std::vector<std::string>{"1", "2"}));
  }
  ClientRequest withHeaders{.method = "POST", .url = running_.URL("/echo"), .body = "{}"};
  withHeaders.header.Set("X-Token", "tok");
  withHeaders.header.Set("Content-Type", "application/json");
  EXPECT_EQ(client_.Do(withHeaders).body, "POST|tok|application/json|2|{}");
  // A body file that cannot be opened raises before any request is sent.
  EXPECT_THROW(client_.Do({.method = "PUT", .url = running_.URL("/echo"), .bodyFile = file + ".missing"}), brisk::Err);
}

TEST_F(ClientTest, StatusLinesAndRedirects) {
  ClientResponse teapot = client_.Do({.url = running_.URL("/teapot")});
  EXPECT_EQ(teapot.status, 418);
  // statusText joins the code with the reason taken from the status line.
  EXPECT_EQ(teapot.statusText, "418 I'm a teapot");
  ClientResponse missing = client_.Do({.url = running_.URL("/nothing")});
  EXPECT_EQ(missing.statusText, "404 Not Found");
  EXPECT_EQ(missing.body, "404 page not found\n");
  ClientResponse moved = client_.Do({.url = running_.URL("/moved")});
  EXPECT_EQ(moved.status, 200);
  // The 302 is followed, and the echoed GET shows where the redirected request arrived.
  EXPECT_EQ(moved.body, "GET|||0|");
  // Over plain http, host only sets the Host header; the connection still goes to the server's
  // URL.
  EXPECT_EQ(client_.Do({.url = running_.URL("/host"), .host = "repo.example:8080"}).body, "repo.example:8080");
}

TEST_F(ClientTest, TimeLimitsAndTransportFailures) {
  try {
    // A 200 ms limit against the handler's 1500 ms sleep makes libcurl give up first.
    client_.Do({.url = running_.URL("/slow"), .timeout = 200ms});
    ADD_FAILURE() << "no time-out";
  } catch (const brisk::Err& err) {
    EXPECT_TRUE(IsTimeout(err)) << err->Text();
    // Do builds the message from method and URL before the libcurl detail.
    EXPECT_TRUE(err->Text().starts_with("GET " + running_.URL("/slow") + ": ")) << err->Text();
  }
  // A limit longer than the sleep lets the same handler finish.
  EXPECT_EQ(client_.Do({.url = running_.URL("/slow"), .timeout = 5s}).body, "late");

  // A port with nobody listening: a transport failure that is not a time-out.
  int port;
  {
    HandlerFunc none([](ResponseWriter&, Request&) {});
    // Port 0 picks a free port; the probe is destroyed at the end of the block, before the request
    // is made.
    Server probe(none);
    ASSERT_EQ(probe.Listen("127.0.0.1", 0), nullptr);
    port = probe.Port();
  }
  try {
    client_.Do({.url = "http://127.0.0.1:" + std::to_string(port) + "/", .timeout = 2s});
    ADD_FAILURE() << "connected to a closed port";
  } catch (const brisk::Err& err) {
    EXPECT_FALSE(IsTimeout(err));
    // The raised error is itself a TransportError, not one wrapped inside another error.
    EXPECT_NE(dynamic_cast<const TransportError*>(err.get()), nullptr) << err->Text();
  }
  // A string libcurl cannot parse as a URL fails the check in Do and raises brisk::Err.
  EXPECT_THROW(client_.Do({.url = "not a url"}), brisk::Err);
}

}  // namespace
}  // namespace web
