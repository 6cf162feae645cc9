/*
 * Tests API dispatch end to end: each test registers APIs on a TestServer's mux, sends client
 * requests and reads the JSON envelope that answers them, whose code, data and mesg members carry
 * the outcome while the HTTP status of envelope replies stays 200. The cases cover where arguments
 * come from and which source wins, parse and check failures, typed parameters and extras, what
 * each kind of action result becomes, raw replies with their message header, routing of methods
 * and subtrees, path wildcards, gzip, language, tracing and access control.
 */
#include "plix/api/api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "plix/register.h"
#include "plix/test_server.h"
#include "plix/trace.h"

namespace plix {
namespace {

using plix::testing::TestServer;
using ::testing::HasSubstr;

// An action that answers with the call's arguments, extras and context as the reply's data.
Result Echo(Args& args, web::ResponseWriter&, web::Request&) {
  // Parses args.String() back into JSON so tests compare structured values; with no parameters
  // declared, every argument shows up as an extra holding a list of strings.
  return NewReply(200).WithData(nlohmann::ordered_json::parse(args.String()));
}

// Throws on a body that is not JSON, which fails the test at that point.
nlohmann::json Envelope(const web::ClientResponse& resp) { return nlohmann::json::parse(resp.body); }

class Dispatch : public ::testing::Test {
 protected:
  // Registers a new API holding only this handler; the server belongs to the fixture, so each test
  // starts with a mux of its own.
  void Add(Handler h, const std::string& endpoint = "/t") { Register(API::New(endpoint)->WithHandlers(std::move(h)), s.mux); }
  TestServer s;
};

TEST_F(Dispatch, ArgumentSourcesAndPrecedence) {
  Add(NewMethodHandler("POST").WithActions(Echo));
  Add(NewMethodHandler("GET").WithActions(Echo), "/g");
  struct Case {
    web::ClientRequest request;
    nlohmann::json args;
  };
  // Each case lists the arguments expected in the echo; JSON numbers keep their text as written,
  // so 1.50 stays "1.50", and nested values keep their spacing.
  Case cases[] = {
      // JSON members: a string, a list of strings, anything else as its raw JSON text.
      {{.method = "POST", .url = "/t", .header = {}, .body = R"({"chan":"beta","vers":["1","2"],"n":5,"o":{"a": [1, 2]},"f":1.50,"nul":null,"mix":["a",1]})"},
       {{"chan", {"beta"}}, {"vers", {"1", "2"}}, {"n", {"5"}}, {"o", {R"({"a": [1, 2]})"}}, {"f", {"1.50"}}, {"nul", {"null"}}, {"mix", {R"(["a",1])"}}}},
      // The query replaces a body member; headers come first of all.
      {{.method = "POST", .url = "/t?chan=alpha&Extra=1", .body = R"({"chan":"beta","site":"b"})"},
       {{"chan", {"alpha"}}, {"site", {"b"}}, {"extra", {"1"}}}},
      {{.method = "GET", .url = "/g"}, {}},
      {{.method = "GET", .url = "/g?site=q"}, {{"site", {"q"}}}},
      {{.method = "POST", .url = "/t", .body = "a=1&a=2&b=x+y"}, {{"a", {"1", "2"}}, {"b", {"x y"}}}},
      {{.method = "POST", .url = "/t?q=1", .body = ""}, {{"q", {"1"}}}},
      {{.method = "POST", .url = "/t", .body = "{\"x\":\"1\"}"}, {}},  // text/plain: left unread
  };
  // Headers are set after the table by index, so reordering the cases means moving these lines.
  // Case 1 shows the order header, then body, then query: X-Site and X-Chan are overwritten by the
  // body's site and the query's chan, and the query name Extra arrives as extra.
  cases[0].request.header.Set("Content-Type", "application/json; charset=utf-8");
  cases[1].request.header.Set("Content-Type", "application/json");
  cases[1].request.header.Set("X-Site", "h1");
  cases[1].request.header.Set("X-Chan", "h2");
  cases[2].request.header.Set("X-Site", "h1");
  // A header alone supplies site=h1; in the next case the query's site=q wins over the same
  // header.
  cases[2].args = {{"site", {"h1"}}};
  cases[3].request.header.Set("X-Site", "h1");
  // Form body: the repeated a becomes a two-item list and the plus sign decodes to a space.
  cases[4].request.header.Set("Content-Type", "application/x-www-form-urlencoded");
  // An empty JSON body is no parse error; only the query's q arrives.
  cases[5].request.header.Set("Content-Type", "application/json");
  // A text/plain body is not read at all, hence no arguments.
  cases[6].request.header.Set("Content-Type", "text/plain");
  for (auto& c : cases) {
    web::ClientResponse resp = s.Do(c.request);
    // ASSERT so that a failing case stops before an unexpected body is parsed.
    ASSERT_EQ(resp.status, 200) << c.request.url;
    nlohmann::json env = Envelope(resp);
    ASSERT_EQ(env["code"], 200) << resp.body;
    // The echo holds the extras (no parameters are declared) and nothing else.
    nlohmann::json got = env["data"];
    for (auto& [k, v] : c.args.items()) EXPECT_EQ(got[k], v) << c.request.url << " " << k << " in " << got.dump();
    // The size check catches keys beyond the expected ones.
    EXPECT_EQ(got.size(), c.args.size()) << got.dump();
  }
}

TEST_F(Dispatch, GetIgnoresTheBodyAndMultipartIsRead) {
  Add(NewMethodHandler("GET").WithActions(Echo));
  Add(NewMethodHandler("POST").WithActions(Echo), "/m");
  // A GET ignores its body even when it is labelled JSON; only the query's a arrives.
  web::ClientRequest get{.method = "GET", .url = "/t?a=1", .body = R"({"b":"2"})"};
  get.header.Set("Content-Type", "application/json");
  EXPECT_EQ(Envelope(s.Do(get))["data"], (nlohmann::json{{"a", {"1"}}}));
  // The form field site is read and the query's q joins it; the file part f does not become an
  // argument.
  web::ClientRequest multi{.method = "POST", .url = "/m?q=9",
                           .body = "--XB\r\nContent-Disposition: form-data; name=\"site\"\r\n\r\nh7\r\n"
                                   "--XB\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\nfile\r\n--XB--\r\n"};
  multi.header.Set("Content-Type", "multipart/form-data; boundary=XB");
  EXPECT_EQ(Envelope(s.Do(multi))["data"], (nlohmann::json{{"site", {"h7"}}, {"q", {"9"}}}));
}

TEST_F(Dispatch, UnparsableBodiesAnswerTheParseArgsMap) {
  Add(NewMethodHandler("POST").WithActions(Echo));
  // An array, a truncated object and a bare string all fail collection, each answered with code
  // 500 inside an HTTP 200 response.
  for (std::string body : {"[1,2]", "{\"a\":", "\"x\""}) {
    web::ClientRequest req{.method = "POST", .url = "/t?z=1", .body = body};
    req.header.Set("Content-Type", "application/json");
    web::ClientResponse resp = s.Do(req);
    EXPECT_EQ(resp.status, 200);
    nlohmann::json env = Envelope(resp);
    EXPECT_EQ(env["code"], 500) << body;
    // func is fixed, method is the request's, and uri keeps the query.
    EXPECT_EQ(env["data"], (nlohmann::json{{"func", "parseArgs"}, {"method", "POST"}, {"uri", "/t?z=1"}}));
    // mesg carries the parser's error text, which is not checked word for word.
    EXPECT_FALSE(env["mesg"].get<std::string>().empty());
  }
  // The map's keys come out in byte order.
  web::ClientRequest req{.method = "POST", .url = "/t", .body = "[1,2]"};
  req.header.Set("Content-Type", "application/json");
  // The envelope is indented four spaces per level, so the map's members sit at eight.
  EXPECT_THAT(s.Do(req).body, HasSubstr(R"("data": {
        "func": "parseArgs",
        "method": "POST",
        "uri": "/t"
    })"));
}

TEST_F(Dispatch, FailedChecksAnswer400WithTheRuleAndTheDetail) {
  // Counts action runs; staying at 0 through the failing cases shows that a failed check stops the
  // call before any action.
  int ran = 0;
  Add(NewMethodHandler("GET")
          .WithParams(Int64Param("ttl").WithCheckers(ValueBetween(1, 5)), Int64Param("max").WithCheckers(ValueBetween(60, 2592000)),
                      StringParam("chan").WithCheckers(ValueIsOneOf("alpha", "beta")))
          .WithActions([&](Args&, web::ResponseWriter&, web::Request&) -> Result {
            ran++;
            return NewReply(200);
          }));
  struct Case {
    std::string query;
    std::string mesg;
    std::string data;
  };
  // mesg holds the checker's rule and data the detail with the argument's name; numbers from 1,000
  // up get thousands separators, e.g. 2592001 shows as 2,592,001. Alpha is refused because the
  // comparison keeps case. A value that is no int64 puts the parse error in mesg and leaves data
  // empty.
  Case cases[] = {
      {"ttl=9", "value between 1~5", "value (9) greater than max (5) (arg: ttl)"},
      {"max=2592001", "value between 60~2,592,000", "value (2,592,001) greater than max (2,592,000) (arg: max)"},
      {"chan=Alpha", "one of: 'alpha', 'beta'", "value (Alpha) is not allowed (arg: chan)"},
      {"ttl=12a", R"(argument 'ttl' is not valid (parsing "12a": invalid syntax))", ""},
  };
  for (const auto& c : cases) {
    web::ClientResponse resp = s.Do({.url = "/t?" + c.query});
    EXPECT_EQ(resp.status, 200);
    nlohmann::json env = Envelope(resp);
    EXPECT_EQ(env["code"], 400) << c.query;
    EXPECT_EQ(env["mesg"], c.mesg);
    EXPECT_EQ(env["data"], c.data);
  }
  EXPECT_EQ(ran, 0);
  // ttl=5 is the upper bound and max=60 the lower one, and both pass, so ValueBetween includes its
  // ends.
  EXPECT_EQ(Envelope(s.Do({.url = "/t?ttl=5&max=60&chan=beta"}))["code"], 200);
  EXPECT_EQ(ran, 1);
}

TEST_F(Dispatch, ParsedArgumentsAreTypedAndExtrasKeptApart) {
  Add(NewMethodHandler("GET")
          .WithParams(Int64Param("n").WithDefault(7), StringParam("s").IsRequired())
          .WithActions([](Args& a, web::ResponseWriter&, web::Request&) -> Result {
            // Gets returns every value as a list; Extra("foo") finds the query's Foo because
            // extras are stored lower-case, while Extra("Foo") finds nothing.
            return NewReply(200).WithData({{"n", Gets<int64_t>(a, "n")}, {"s", Get<std::string>(a, "S")}, {"foo", a.Extra("foo")},
                                           {"Foo", a.Extra("Foo")}});
          }));
  // s= with an empty value satisfies IsRequired, and n, not given, takes its default 7 as a
  // one-item list.
  EXPECT_EQ(Envelope(s.Do({.url = "/t?s=&Foo=1"}))["data"], (nlohmann::json{{"n", {7}}, {"s", ""}, {"foo", "1"}, {"Foo", ""}}));
  // 0x10 parses as 16, and both values of the repeated n are kept in order.
  EXPECT_EQ(Envelope(s.Do({.url = "/t?s=x&n=0x10&n=2"}))["data"]["n"], (nlohmann::json{16, 2}));
  nlohmann::json missing = Envelope(s.Do({.url = "/t"}));
  // Without s the call ends in 400 with the argument named in mesg and empty data.
  EXPECT_EQ(missing["code"], 400);
  EXPECT_EQ(missing["mesg"], "missing required argument 's'");
  EXPECT_EQ(missing["data"], "");
}

TEST_F(Dispatch, ActionResultKinds) {
  auto next = [](Args& a, web::ResponseWriter&, web::Request&) -> Result {
    // Returning the Args continues the chain, and context set here is read by the next action.
    a.WithContext("uid", std::string("u1")).WithContext("level", int64_t{3});
    return a;
  };
  auto show = [](Args& a, web::ResponseWriter&, web::Request&) -> Result {
    return NewReply(200).WithData({GetContext<std::string>(a, "uid"), GetContext<int64_t>(a, "level")});
  };
  auto self = [](Args&, web::ResponseWriter& w, web::Request&) -> Result {
    w.Header().Set("Content-Type", "text/plain");
    w.WriteHeader(202);
    w.Write("mine");
    return {};
  };
  // The error's text is sent as mesg without formatting, so the percent sign stays.
  auto error = [](Args&, web::ResponseWriter&, web::Request&) -> Result { return brisk::NewError("disk 100% full"); };
  auto replyErr = [](Args&, web::ResponseWriter&, web::Request&) -> Result { return NewReply(409).WithHelp("taken").AsErr(); };
  auto other = [](Args&, web::ResponseWriter&, web::Request&) -> Result { return 42; };
  auto raise = [](Args&, web::ResponseWriter&, web::Request&) -> Result { NewReply(403).WithHelp("level %d needed", 4000).Raise(); };
  auto thrown = [](Args&, web::ResponseWriter&, web::Request&) -> Result { throw std::runtime_error("secret detail"); };
  Add(NewMethodHandler("GET").WithActions(next, show), "/next");
  Add(NewMethodHandler("GET").WithActions(next), "/broken");
  Add(NewMethodHandler("GET").WithActions(self), "/self");
  Add(NewMethodHandler("GET").WithActions(error), "/error");
  Add(NewMethodHandler("GET").WithActions(replyErr), "/replyerr");
  Add(NewMethodHandler("GET"), "/none");
  Add(NewMethodHandler("GET").WithActions(raise), "/raise");
  struct Case {
    std::string path;
    std::string body;
  };
  // Bodies are compared byte for byte: four-space indentation, a trailing newline, and data only
  // where the reply set it. A chain that ends by returning Args gives 500 "action chain broken", a
  // handler without actions 501, and %d with 4000 is formatted with a separator.
  Case cases[] = {
      {"/next", "{\n    \"code\": 200,\n    \"data\": [\n        \"u1\",\n        3\n    ]\n}\n"},
      {"/broken", "{\n    \"code\": 500,\n    \"mesg\": \"action chain broken\"\n}\n"},
      {"/error", "{\n    \"code\": 500,\n    \"mesg\": \"disk 100% full\"\n}\n"},
      {"/replyerr", "{\n    \"code\": 409,\n    \"mesg\": \"taken\"\n}\n"},
      {"/none", "{\n    \"code\": 501,\n    \"mesg\": \"Not Implemented\"\n}\n"},
      {"/raise", "{\n    \"code\": 403,\n    \"mesg\": \"level 4,000 needed\"\n}\n"},
  };
  for (const auto& c : cases) {
    web::ClientResponse resp = s.Do({.url = c.path});
    EXPECT_EQ(resp.status, 200) << c.path;
    EXPECT_EQ(resp.body, c.body) << c.path;
    EXPECT_EQ(resp.header.Get("Content-Type"), "application/json");
    EXPECT_EQ(resp.header.Get("X-Content-Type-Options"), "nosniff");
  }
  // A response the action wrote itself passes through unchanged, status 202 and plain text,
  // outside the envelope.
  web::ClientResponse mine = s.Do({.url = "/self"});
  EXPECT_EQ(mine.status, 202);
  EXPECT_EQ(mine.body, "mine");

  // Other results and exceptions become the technical-issue 500; the detail goes to standard error only.
  Add(NewMethodHandler("GET").WithActions(other), "/other");
  Add(NewMethodHandler("GET").WithActions(thrown), "/thrown");
  for (std::string path : {"/other", "/thrown"}) {
    ::testing::internal::CaptureStderr();
    web::ClientResponse resp = s.Do({.url = path});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(resp.status, 200);
    // The body carries only the fixed technical-issue message; the exception text and the int
    // result never reach the client.
    EXPECT_EQ(resp.body, "{\n    \"code\": 500,\n    \"data\": \"\",\n    \"mesg\": \"" + std::string(kTechnicalIssue) + "\"\n}\n");
    EXPECT_THAT(err, HasSubstr(path == "/other" ? "invalid action reply 'int'\n" : "secret detail\n"));
    // Standard error holds the detail and also a line that begins with "- (".
    EXPECT_THAT(err, HasSubstr("\n- ("));
  }
}

TEST_F(Dispatch, RawRepliesCarryTheMessageHeader) {
  auto reply = [](Reply r) {
    return [r](Args&, web::ResponseWriter&, web::Request&) -> Result { return r; };
  };
  // For raw replies the HTTP status is the reply's code and the message travels in the X-Plix-Mesg
  // header.
  Add(NewMethodHandler("GET").WithRawReply().WithActions(reply(NewRawReply(200).WithData("\x01\x02").WithHelp("abc"))), "/bytes");
  Add(NewMethodHandler("GET").WithRawReply().WithActions(reply(NewRawReply(500).WithHelp("软件"))), "/zh");
  Add(NewMethodHandler("GET").WithRawReply().WithActions(reply(NewRawReply(201).WithData(std::shared_ptr<web::Reader>(web::StringReader("streamed"))))),
      "/stream");
  Add(NewMethodHandler("GET").WithRawReply().WithActions(reply(NewRawReply(404).WithHelp("gone").WithMimeType("text/x"))), "/mime");
  Add(NewMethodHandler("GET").WithRawReply().WithParams(Int64Param("n").WithCheckers(ValueBetween(0, 1))).WithActions(reply(NewRawReply(200))),
      "/check");
  Add(NewMethodHandler("GET").WithRawReply().WithActions([](Args&, web::ResponseWriter&, web::Request&) -> Result {
    throw std::runtime_error("bad ünit");
  }),
      "/panic");
  struct Case {
    std::string path;
    int status;
    std::string type, mesg, body;
  };
  // With data set, the body is the data, typed application/octet-stream; without, the body repeats
  // the message as UTF-8 text. A message that is not plain ASCII appears in encoded form, the
  // expected value, in both header and body. WithMimeType overrides the type, a failed check gives
  // 400 with the rule in the header and the detail in the body, and a thrown exception gives 500
  // with its message shown.
  Case cases[] = {
      {"/bytes", 200, "application/octet-stream", "abc", "\x01\x02"},
      {"/zh", 500, "text/plain; charset=utf-8", "6L2v5Lu2", "6L2v5Lu2"},
      {"/stream", 201, "application/octet-stream", "", "streamed"},
      {"/mime", 404, "text/x", "gone", "gone"},
      {"/check?n=2", 400, "text/plain; charset=utf-8", "value between 0~1", "value (2) greater than max (1) (arg: n)"},
      {"/panic", 500, "text/plain; charset=utf-8", "YmFkIMO8bml0", "YmFkIMO8bml0"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    web::ClientResponse resp = s.Do({.url = c.path});
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(resp.status, c.status) << c.path;
    EXPECT_EQ(resp.header.Get("Content-Type"), c.type) << c.path;
    EXPECT_EQ(resp.header.Get("X-Plix-Mesg"), c.mesg) << c.path;
    EXPECT_EQ(resp.header.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(resp.body, c.body) << c.path;
  }
}

TEST(Reply, AStreamCannotBeJSON) {
  Reply r = NewReply(200).WithData(std::shared_ptr<web::Reader>(web::StringReader("x")));
  // A stream can only be sent raw; rendered as JSON it becomes this error text.
  EXPECT_EQ(r.String(), "json: unsupported type: stream");
}

TEST_F(Dispatch, MethodsWithoutAHandler) {
  Add(NewMethodHandler("GET").WithActions(Echo));
  Add(NewMethodHandler("*").WithActions([](Args&, web::ResponseWriter&, web::Request& r) -> Result {
    return NewReply(200).WithData(r.Method());
  }),
      "/any");
  // Every method but GET gets 405; the body is not checked for HEAD because HEAD answers carry
  // none.
  for (std::string method : {"DELETE", "HEAD", "POST"}) {
    web::ClientResponse resp = s.Do({.method = method, .url = "/t"});
    EXPECT_EQ(resp.status, 405) << method;
    if (method != "HEAD") {
      EXPECT_EQ(resp.body, "Method Not Allowed\n");
    }
  }
  // OPTIONS without a handler runs only the cross-origin step: 200 with an empty body.
  web::ClientResponse options = s.Do({.method = "OPTIONS", .url = "/t"});
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.body, "");
  // A "*" handler takes any method that has no handler of its own.
  EXPECT_EQ(Envelope(s.Do({.method = "DELETE", .url = "/any"}))["data"], "DELETE");
}

TEST_F(Dispatch, QuestionMarkEndpointsAnswerTheSubtree) {
  Add(NewMethodHandler("GET").WithActions([](Args&, web::ResponseWriter&, web::Request& r) -> Result {
    return NewReply(200).WithData(r.Path());
  }),
      "/x/?");
  EXPECT_EQ(Envelope(s.Do({.url = "/x"}))["data"], "/x");
  EXPECT_EQ(Envelope(s.Do({.url = "/x/anything/more"}))["data"], "/x/anything/more");
  // A trailing "/?" registers both the subtree pattern and the exact path; "/?" gives "/" and "",
  // while a bare "?" is kept as given.
  EXPECT_EQ(Patterns("/x/?"), (std::vector<std::string>{"/x/", "/x"}));
  EXPECT_EQ(Patterns("/?"), (std::vector<std::string>{"/", ""}));
  EXPECT_EQ(Patterns("?"), (std::vector<std::string>{"?"}));
}

TEST_F(Dispatch, PathWildcardsBecomeArguments) {
  auto api = API::New("item/{id}/file/{rest...}");
  EXPECT_EQ(api->Endpoint(), "/item/{id}/file/{rest...}");
  EXPECT_EQ(api->PathArgs(), (std::vector<std::string>{"id", "rest"}));
  api->WithHandlers(NewMethodHandler("GET").WithParams(Int64Param("id")).WithActions(Echo));
  // The router knows no wildcards: the API serves the subtree.
  s.mux.Handle("/item/", api);
  // The path's id wins over the query's id=1 and parses 0x1f as 31; rest joins the remaining
  // segments as a/b.txt.
  EXPECT_EQ(Envelope(s.Do({.url = "/item/0x1f/file/a/b.txt?id=1"}))["data"], (nlohmann::json{{"id", {31}}, {"rest", {"a/b.txt"}}}));
}

TEST_F(Dispatch, GzipForGetsThatAcceptIt) {
  // A "*" handler so that the POST below reaches the same action.
  Register(API::New("/z")->EnableGZIP().WithHandlers(NewMethodHandler("*").WithActions([](Args&, web::ResponseWriter&, web::Request&) -> Result {
    return NewReply(200).WithData(std::string(5000, 'z'));
  })),
           s.mux);
  web::ClientRequest get{.url = "/z"};
  // gzip is accepted among other encodings.
  get.header.Set("Accept-Encoding", "gzip, br");
  web::ClientResponse zipped = s.Do(get);
  EXPECT_EQ(zipped.header.Get("Content-Encoding"), "gzip");
  // 10000 bytes leave room for the envelope around the 5000 characters.
  std::string plain(10000, '\0');
  z_stream z{};
  // Adding 16 to the 15 window bits makes zlib expect the gzip wrapper.
  ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(zipped.body.data());
  z.avail_in = static_cast<uInt>(zipped.body.size());
  z.next_out = reinterpret_cast<Bytef*>(plain.data());
  z.avail_out = static_cast<uInt>(plain.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  plain.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_EQ(Envelope({.body = plain})["data"], std::string(5000, 'z'));
  // 5000 repeated characters compress far below 200 bytes.
  EXPECT_LT(zipped.body.size(), 200u);

  web::ClientRequest post{.method = "POST", .url = "/z"};
  post.header.Set("Accept-Encoding", "gzip");
  web::ClientResponse unzipped = s.Do(post);
  // A POST stays uncompressed even though it accepts gzip.
  EXPECT_EQ(unzipped.header.Get("Content-Encoding"), "");
  EXPECT_EQ(Envelope(unzipped)["data"], std::string(5000, 'z'));
  // A GET without Accept-Encoding stays uncompressed.
  EXPECT_EQ(s.Do({.url = "/z"}).header.Get("Content-Encoding"), "");
}

TEST_F(Dispatch, ContentLanguage) {
  // n=1000 fails ValueBetween(0, 999), so every call ends in a check reply whose detail text is
  // the same in each language.
  Add(NewMethodHandler("GET").WithParams(Int64Param("n").WithCheckers(ValueBetween(0, 999))).WithActions(Echo));
  struct Case {
    std::string accept, language;
  };
  // No header gives en; zh-CN at q 0.9 beats en at 0.8 and maps to zh-Hans; en at q 0 still falls
  // back to en; an unreadable q and the unsupported ja also give en.
  Case cases[] = {{"", "en"}, {"zh-CN;q=0.9, en;q=0.8", "zh-Hans"}, {"en;q=0", "en"}, {"zh;q=x", "en"}, {"ja", "en"}};
  for (const auto& c : cases) {
    web::ClientRequest req{.url = "/t?n=1000"};
    if (!c.accept.empty()) req.header.Set("Accept-Language", c.accept);
    web::ClientResponse resp = s.Do(req);
    EXPECT_EQ(resp.header.Get("Content-Language"), c.language) << c.accept;
    EXPECT_EQ(Envelope(resp)["data"], "value (1,000) greater than max (999) (arg: n)");
  }
}

TEST_F(Dispatch, TraceContextOfTheCall) {
  std::string seen;
  Add(NewMethodHandler("GET").WithActions([&](Args& a, web::ResponseWriter&, web::Request& r) -> Result {
    TraceContext* t = GetTraceContext(r);
    if (!t) return NewReply(500);
    seen = t->TraceId + " " + t->ParentSpanId + " " + std::to_string(t->Flags) + " " + t->SpanName + " " + t->Route + " " +
           (t->Args == &a ? "args" : "-");
    return NewReply(200);
  }));
  web::ClientRequest req{.url = "/t?q=1"};
  // Upper-case hex in the trace and parent ids comes out lower-cased, flags 01 become 1, and the
  // span name joins method and route.
  req.header.Set("Traceparent", "00-" + std::string(32, 'A') + "-00000000000000FF-01");
  s.Do(req);
  EXPECT_EQ(seen, std::string(32, 'a') + " 00000000000000ff 1 GET /t /t args");
  // With every call dropped there is no trace context, so the action answers 500 and seen keeps
  // its value.
  SetSampler([](const web::Request&) { return Sampling::Drop; });
  s.Do({.url = "/t"});
  // Restores the default sampler so later tests are traced again.
  SetSampler(nullptr);
  EXPECT_EQ(seen, std::string(32, 'a') + " 00000000000000ff 1 GET /t /t args");  // not traced: 500, seen unchanged
}

TEST_F(Dispatch, AccessControl) {
  auto range = std::make_shared<NetRange>();
  range->Add({ParseCIDR("10.0.0.0/8")});
  Add(NewMethodHandler("GET").WithAccessControl(range, true).WithActions(Echo));
  // The peer is loopback, trusted; the forwarded client is judged in its place.
  web::ClientRequest req{.url = "/t"};
  EXPECT_EQ(s.Do(req).status, 200);
  req.header.Set("X-Forwarded-For", "10.1.2.3");
  EXPECT_EQ(s.Do(req).status, 200);
  req.header.Set("X-Forwarded-For", "192.0.2.7, 10.1.2.3");
  ::testing::internal::CaptureStderr();
  web::ClientResponse refused = s.Do(req);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(refused.body, "Not Found\n");
  // The logged address is the connection's peer, not the forwarded client.
  EXPECT_THAT(err, HasSubstr("plix.IsRemoteAllowed: bloked access from 127.0.0.1:"));
}

TEST(Handler, DuplicatedParamsRaise) {
  brisk::Err err;
  // " A " is trimmed and lower-cased to a, a duplicate of the first parameter, and the raised text
  // uses the normalized name.
  brisk::Catch([&](brisk::Err e) { err = e; return brisk::Err(); }, [] { NewMethodHandler("get").WithParams(StringParam("a"), Int64Param(" A ")); });
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Text(), "duplicated param: a");
  // Method names are upper-cased.
  EXPECT_EQ(NewMethodHandler("get").Method(), "GET");
}

}  // namespace
}  // namespace plix
