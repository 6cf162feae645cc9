/*
 * Tests CleanPath on a table of inputs, and tests ServeMux through a running server. The checks
 * are that the longest matching pattern wins, that missing trailing slashes and unclean paths get
 * a 301 with the query kept, that an unmatched path gets the 404 text and headers, and that empty,
 * relative, duplicate or null registrations raise.
 */
#include "web/mux.h"

#include "web/test_util.h"

namespace web {
namespace {

using namespace web::testing;

TEST(CleanPath, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "/"},          {"/", "/"},           {"a/b", "/a/b"},     {"/a/../b", "/b"},
      {"//a//b/", "/a/b/"}, {"/a/./b/.", "/a/b"}, {"/../../x", "/x"}, {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
  };
  // Streaming the input into the failure message makes a failing case name itself.
  for (const Case& k : cases) EXPECT_EQ(CleanPath(k.in), k.out) << k.in;
}

TEST(ServeMux, LongestPatternWinsAndPathsAreRedirected) {
  ServeMux mux;
  for (const char* pattern : {"/", "/api/", "/api/login", "/api/upload", "/static/", "/static/deep/", "/x/"}) {
    std::string name = pattern;
    // Each handler writes its own pattern and the path it saw, so the body shows which pattern
    // won.
    mux.HandleFunc(pattern, [name](ResponseWriter& w, Request& r) { w.Write(name + " " + r.Path()); });
  }
  RunningServer s(mux);
  struct Case {
    std::string target;
    int status;
    std::string body, location;
  } cases[] = {
      {"/", 200, "/ /", ""},
      {"/anything/else", 200, "/ /anything/else", ""},
      {"/api/login", 200, "/api/login /api/login", ""},
      {"/api/login/more", 200, "/api/ /api/login/more", ""},
      {"/api/other", 200, "/api/ /api/other", ""},
      {"/api/upload?t=1", 200, "/api/upload /api/upload", ""},
      {"/static/deep/a", 200, "/static/deep/ /static/deep/a", ""},
      {"/static/deeper", 200, "/static/ /static/deeper", ""},
      {"/x", 301, "", "/x/"},
      {"/static?q=1", 301, "", "/static/?q=1"},
      {"/api", 301, "", "/api/"},
      {"/a/../api/login", 301, "", "/api/login"},
      {"//api//login", 301, "", "/api/login"},
      {"/api/./x?k=v", 301, "", "/api/x?k=v"},
      {"/a%20b/../c%3Fd", 301, "", "/c%3Fd"},
  };
  // In the cases above, "/static/deeper" falls to "/static/" because "/static/deep/" is not a
  // prefix of it. "/a%20b/../c%3Fd" is decoded to "/a b/../c?d", cleaned to "/c?d", and escaped
  // back to "/c%3Fd".
  for (const Case& k : cases) {
    RawResponse r = Fetch(s.Address(), s.Port(), "GET", k.target);
    EXPECT_EQ(r.status, k.status) << k.target;
    EXPECT_EQ(r.header.Get("Location"), k.location) << k.target;
    // The body is compared only for 200 answers; redirect bodies are not checked.
    if (k.status == 200) {
      EXPECT_EQ(r.body, k.body) << k.target;
    }
  }
}

TEST(ServeMux, NoMatchIs404AndBadRegistrationsRaise) {
  ServeMux mux;
  mux.HandleFunc("/only", [](ResponseWriter& w, Request&) { w.Write("only"); });
  RunningServer s(mux);
  RawResponse r = Fetch(s.Address(), s.Port(), "GET", "/other");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  EXPECT_EQ(r.header.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.header.Get("Content-Type"), "text/plain; charset=utf-8");

  auto noop = [](ResponseWriter&, Request&) {};
  // "/only" is already registered above, so this second registration must raise.
  EXPECT_THROW(mux.HandleFunc("/only", noop), brisk::Err);
  EXPECT_THROW(mux.HandleFunc("", noop), brisk::Err);
  EXPECT_THROW(mux.HandleFunc("relative", noop), brisk::Err);
  EXPECT_THROW(mux.Handle("/nil", nullptr), brisk::Err);
}

}  // namespace
}  // namespace web
