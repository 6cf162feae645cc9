/*
 * Runs the API calls against a local test server. Its handlers answer fixed envelopes, fixed HTTP
 * statuses, a slow answer, or an echo of the request they received. The tests check filling of the
 * result, how each kind of failure maps to a plix::Reply, time limits, an unreachable service,
 * parameter encoding, and MakeRequest's refusals.
 */
#include "shared/api_call.h"

#include <gtest/gtest.h>

#include <thread>

#include "plix/internal/reply.h"
#include "plix/test_server.h"
#include "shared/identity.h"
#include "web/response.h"

namespace shared {
namespace {

using namespace std::chrono_literals;

struct Account {
  std::string name;
  int64_t level = 0;
};
// at() raises on a missing key or a value of the wrong type, which is how "/misfit" (name 5)
// becomes a 500 reply.
void from_json(const nlohmann::json& j, Account& a) {
  j.at("name").get_to(a.name);
  j.at("level").get_to(a.level);
}

// A stub service answering in the envelope, or not.
class Stub : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registers a handler that always answers with the given status and body, both captured by
    // value.
    auto answer = [this](const std::string& path, int status, std::string body) {
      s.mux.HandleFunc(path, [status, body](web::ResponseWriter& w, web::Request&) {
        w.Header().Set("Content-Type", "application/json");
        w.WriteHeader(status);
        w.Write(body);
      });
    };
    answer("/ok", 200, R"({"code":200,"data":{"name":"ann","level":3}})");
    answer("/empty", 200, R"({"code":200})");
    answer("/refused", 200, R"({"code":403,"data":[1],"mesg":"m"})");
    // HTTP 502 around a valid envelope shows that the status is checked before the body.
    answer("/gateway", 502, R"({"code":200})");
    answer("/garbage", 200, "<html>");
    answer("/nocode", 200, R"({"data":1})");
    answer("/misfit", 200, R"({"code":200,"data":{"name":5}})");
    // Echoes the method, target, body and the two headers back as data, so the encoding test can
    // see what actually arrived.
    s.mux.HandleFunc("/echo", [](web::ResponseWriter& w, web::Request& r) {
      std::string body = web::ReadAll(r.Body());
      nlohmann::json data = {{"method", r.Method()}, {"target", r.Target()}, {"body", body},
                             {"agent", r.Header().Get("User-Agent")}, {"type", r.Header().Get("Content-Type")}};
      w.Write(nlohmann::json{{"code", 200}, {"data", data}}.dump());
    });
    s.mux.HandleFunc("/slow", [](web::ResponseWriter& w, web::Request&) {
      // 1500 ms is longer than the 300 ms limit and shorter than the 5000 ms one used in
      // TimeLimits.
      std::this_thread::sleep_for(1500ms);
      w.Write(R"({"code":200})");
    });
  }
  // A GET with no parameters to the server's absolute URL for `path`.
  web::ClientRequest Get(const std::string& path) {
    auto [req, err] = MakeRequest("GET", s.URL(path), {});
    EXPECT_EQ(err, nullptr);
    return *req;
  }
  plix::testing::TestServer s;
};

TEST_F(Stub, SuccessFillsTheResult) {
  Account a;
  EXPECT_EQ(ExecPlixRequest(Get("/ok"), &a), nullptr);
  EXPECT_EQ(a.name, "ann");
  EXPECT_EQ(a.level, 3);
  Account kept{"kept", 1};
  // "/empty" has no data, so `fill` gets null and the result keeps its earlier values.
  EXPECT_EQ(ExecPlixRequest(Get("/empty"), &kept), nullptr);
  EXPECT_EQ(kept.name, "kept");
  // The overload without a result checks only the envelope.
  EXPECT_EQ(ExecPlixRequest(Get("/ok")), nullptr);
}

TEST_F(Stub, FailuresAreReplies) {
  struct Case {
    std::string path;
    int64_t code;
    std::string mesg;  // "" when any text will do
  };
  Case cases[] = {
      {"/refused", 403, "m"},
      {"/gateway", 500, "502 Bad Gateway"},
      {"/garbage", 500, ""},
      {"/nocode", 500, "reply.Unmarshal: code missing or invalid"},
      {"/misfit", 500, ""},
      {"/missing", 500, "404 Not Found"},
  };
  for (const auto& c : cases) {
    Account a;
    brisk::Err err = ExecPlixRequest(Get(c.path), &a);
    auto reply = plix::AsReply(err);
    ASSERT_NE(reply, nullptr) << c.path;
    EXPECT_EQ(reply->Code, c.code) << c.path;
    if (!c.mesg.empty()) {
      EXPECT_EQ(reply->Mesg(), c.mesg) << c.path;
    } else {
      EXPECT_FALSE(reply->Mesg().empty()) << c.path;
    }
    if (c.code == 500) {
      EXPECT_TRUE(reply->JsonData().is_array()) << c.path;  // the caller's call stack
    }
  }
  auto refused = plix::AsReply(ExecPlixRequest(Get("/refused")));
  // Error() formats as "HTTP/<code> <mesg>".
  EXPECT_EQ(refused->Error(), "HTTP/403 m");
  // The refusing service's data is passed through unchanged.
  EXPECT_EQ(refused->JsonData(), nlohmann::ordered_json::array({1}));
}

TEST_F(Stub, TimeLimits) {
  web::ClientRequest seen;
  auto record = [&](const web::ClientRequest& r, const web::ClientResponse&) -> brisk::Err {
    seen = r;
    return nullptr;
  };
  // Without a limit of its own the request gets the 9-second one.
  ASSERT_EQ(ExecHttpRequest(Get("/ok"), record), nullptr);
  EXPECT_EQ(seen.timeout, 9000ms);
  // Its own limit is kept, and a service slower than it gives a 500 reply.
  web::ClientRequest quick = Get("/slow");
  quick.timeout = 300ms;
  auto started = std::chrono::steady_clock::now();
  auto reply = plix::AsReply(ExecPlixRequest(quick));
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->Code, 500);
  // Staying below the handler's 1500 ms sleep shows the client gave up at its own 300 ms limit.
  EXPECT_LT(waited, 1400ms);
  web::ClientRequest patient = Get("/slow");
  patient.timeout = 5000ms;
  ASSERT_EQ(ExecHttpRequest(patient, record), nullptr);
  EXPECT_EQ(seen.timeout, 5000ms);
}

TEST_F(Stub, UnreachableServiceIsA500) {
  web::ClientRequest r = Get("/ok");
  // Nothing listens on port 1 of the loopback address, so the connection fails.
  r.url = "http://127.0.0.1:1/ok";
  auto reply = plix::AsReply(ExecPlixRequest(r));
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->Code, 500);
}

TEST_F(Stub, MakeRequestEncodesTheParameters) {
  struct Case {
    std::string method, url;
    Params params;
    std::string target, body;
  };
  Case cases[] = {
      {"GET", "/echo?a=1", {{"t", {"x"}}}, "/echo?t=x", ""},
      {"DELETE", "/echo", {{"b", {"2 3", "&"}}, {"a", {"1"}}}, "/echo?a=1&b=2+3&b=%26", ""},
      {"GET", "/echo?a=1", {}, "/echo", ""},
      {"POST", "/echo?q=1", {{"phone", {"138 0000"}}, {"code", {"9"}}}, "/echo?q=1", "code=9&phone=138+0000"},
  };
  for (const auto& c : cases) {
    auto [req, err] = MakeRequest(c.method, s.URL(c.url), c.params);
    ASSERT_EQ(err, nullptr);
    nlohmann::json got;
    ASSERT_EQ(ExecPlixRequest(*req, &got), nullptr);
    EXPECT_EQ(got["method"], c.method);
    EXPECT_EQ(got["target"], c.target);
    EXPECT_EQ(got["body"], c.body);
    // HTTP drops the blank that ends the identity while the version text is empty.
    std::string agent = UserAgent();
    EXPECT_EQ(got["agent"], agent.substr(0, agent.find_last_not_of(' ') + 1));
    EXPECT_EQ(got["type"], "application/x-www-form-urlencoded");
  }
}

TEST(MakeRequest, RefusesOtherMethodsAndBadURLs) {
  auto [req, err] = MakeRequest("PUT", "http://127.0.0.1/x", {});
  EXPECT_FALSE(req);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Text(), "method 'PUT' not supported");
  // MakeRequest's errors are plain errors, not replies.
  EXPECT_EQ(plix::AsReply(err), nullptr);
  // Each URL breaks a different CheckURL rule: a port that is not digits, a blank, a bad escape,
  // and a scheme that begins with a digit.
  for (std::string bad : {"http://h:abc/x", "http://a b/", "http://h/%zz", "1http://h/"}) {
    auto [none, e] = MakeRequest("GET", bad, {});
    EXPECT_FALSE(none) << bad;
    EXPECT_NE(e, nullptr) << bad;
  }
}

}  // namespace
}  // namespace shared
