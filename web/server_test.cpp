/*
 * Drives a running server over loopback with raw sockets (`RawConn`, `Fetch`) and with `Client`.
 * The tests check keep-alive, connection closing, read and write deadlines, 400 answers,
 * 100-continue, response framing, handler failures, request bodies, TLS, listen errors, `Stop` and
 * many connections waiting at once.
 */
#include "web/server.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "base/process.h"
#include "web/client.h"
#include "web/test_util.h"

namespace web {
namespace {

using namespace web::testing;

// Echoes method, path, peer address and body length; records the last body error.
class Echo : public Handler {
 public:
  // Reads the whole body before answering, so body errors come up before anything is written.
  void ServeHTTP(ResponseWriter& w, Request& r) override {
    std::string body;
    try {
      body = ReadAll(r.Body());
    } catch (const brisk::Err& err) {
      std::lock_guard lock(mu);
      bodyError = err->Text();
      // Records the error text and rethrows it, so the server handles the failure as it would any
      // other.
      throw;
    }
    w.Header().Set("Content-Type", "text/plain");
    w.Write(r.Method() + " " + r.Path() + " " + r.RemoteAddr() + " " + std::to_string(body.size()));
  }
  std::mutex mu;
  std::string bodyError;
};

// `extra` must hold whole header lines, each ending in CRLF; the last CRLF ends the header.
std::string request(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: test\r\n" + extra + "\r\n";
}

// The parameter is the loopback address the server listens on.
class ServerFamily : public ::testing::TestWithParam<const char*> {};

TEST_P(ServerFamily, KeepAliveServesRequestsInTurnOnOneConnection) {
  Echo echo;
  RunningServer s(echo, GetParam());
  RawConn c(s.Address(), s.Port());
  // Two requests sent at once, a third after the answers: all on the same connection.
  c.Send(request("/a") + request("/b"));
  // The predicates parse copies, because `TakeResponse` removes the response it takes from its
  // argument.
  std::string got = c.ReadUntil([](const std::string& t) {
    std::string copy = t;
    return TakeResponse(copy) && TakeResponse(copy);
  });
  c.Send(request("/c"));
  got = c.ReadUntil([](const std::string& t) {
    std::string copy = t;
    return TakeResponse(copy) && TakeResponse(copy) && TakeResponse(copy);
  });
  std::vector<std::string> bodies;
  while (auto r = TakeResponse(got)) bodies.push_back(r->body);
  ASSERT_EQ(bodies.size(), 3u);
  std::string peer = bodies[0].substr(bodies[0].find(' ', 4) + 1);
  peer = peer.substr(0, peer.rfind(' '));
  std::string family = std::string(GetParam()) == "::1" ? "[::1]:" : "127.0.0.1:";
  EXPECT_TRUE(peer.starts_with(family)) << peer;
  // The same peer address on all three replies shows that one connection carried every request.
  EXPECT_EQ(bodies[0], "GET /a " + peer + " 0");
  EXPECT_EQ(bodies[1], "GET /b " + peer + " 0");
  EXPECT_EQ(bodies[2], "GET /c " + peer + " 0");
  // The connection is still open after the last answer.
  EXPECT_FALSE(c.WaitClosed(100ms));
}

INSTANTIATE_TEST_SUITE_P(Loopback, ServerFamily, ::testing::Values("127.0.0.1", "::1"));

// Covers "Connection: close", HTTP/1.0 without and with keep-alive, and a plain HTTP/1.1 request.
TEST(Server, ConnectionEndsWhenTheClientAsksOrSpeaksHTTP10) {
  Echo echo;
  RunningServer s(echo);
  struct Case {
    std::string request;
    bool closes;
  } cases[] = {
      {request("/", "Connection: close\r\n"), true},
      {"GET / HTTP/1.0\r\n\r\n", true},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false},
      {request("/"), false},
  };
  for (const Case& k : cases) {
    RawConn c(s.Address(), s.Port());
    c.Send(k.request);
    std::string got = c.ReadUntil("GET / ");
    // The status line reads HTTP/1.1 even when the request was HTTP/1.0.
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
    EXPECT_EQ(c.WaitClosed(300ms), k.closes) << k.request;
  }
}

// Three cases under a 300 ms read deadline: a partial header, a partial body, and an idle
// connection after a full exchange.
TEST(Server, ReadDeadlineCutsOffHalfRequestsAndIdleConnections) {
  Echo echo;
  RunningServer s(echo, "127.0.0.1", [](Server& srv) { srv.WithReadTimeout(300ms); });
  {
    RawConn half(s.Address(), s.Port());
    half.Send("GET / HTTP/1.1\r\nHost: te");
    EXPECT_TRUE(half.WaitClosed(5s));
    // The cut-off header gets no bytes at all, not even a 400.
    EXPECT_EQ(half.ReadUntil([](const std::string&) { return true; }), "");
  }
  {
    RawConn halfBody(s.Address(), s.Port());
    halfBody.Send("POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n0123456789");
    EXPECT_TRUE(halfBody.WaitClosed(5s));
    std::lock_guard lock(echo.mu);
    // 10 of the 100 declared body bytes arrive, so the handler's body read fails with this text.
    EXPECT_EQ(echo.bodyError, "web: read request body: i/o timeout");
  }
  {
    RawConn idle(s.Address(), s.Port());
    idle.Send(request("/"));
    EXPECT_NE(idle.ReadUntil("GET / ").find("200 OK"), std::string::npos);
    // After the answer, the idle connection is closed by the same read deadline.
    EXPECT_TRUE(idle.WaitClosed(5s));
  }
}

// The /late handler sleeps 500 ms, longer than the 200 ms write deadline.
TEST(Server, WriteDeadlineDropsLateResponses) {
  HandlerFunc slow([](ResponseWriter& w, Request& r) {
    if (r.Path() == "/late") std::this_thread::sleep_for(500ms);
    w.Write("done");
  });
  RunningServer s(slow, "127.0.0.1", [](Server& srv) { srv.WithWriteTimeout(200ms); });
  RawConn late(s.Address(), s.Port());
  late.Send(request("/late"));
  EXPECT_TRUE(late.WaitClosed(5s));
  // The late response never reaches the client: the connection closes with no bytes.
  EXPECT_EQ(late.ReadUntil([](const std::string&) { return true; }), "");
  // A fresh connection still gets its answer, so the deadline applies to each response.
  RawConn quick(s.Address(), s.Port());
  quick.Send(request("/quick"));
  EXPECT_NE(quick.ReadUntil("done").find("done"), std::string::npos);
}

TEST(Server, MalformedRequestsGet400AndTheConnectionCloses) {
  Echo echo;
  RunningServer s(echo);
  // In order: no valid request line, a header line with no colon, a bad percent escape, HTTP/1.1
  // without Host, an unknown version, and a non-numeric Content-Length.
  const char* cases[] = {
      "GARBAGE\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: t\r\nNo colon here\r\n\r\n",
      "GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n",
      "GET / HTTP/1.1\r\n\r\n",
      "GET / HTTP/9.9\r\nHost: t\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: abc\r\n\r\n",
  };
  for (const char* req : cases) {
    RawConn c(s.Address(), s.Port());
    c.Send(req);
    EXPECT_TRUE(c.WaitClosed(5s)) << req;
    std::string got = c.ReadUntil([](const std::string&) { return true; });
    EXPECT_TRUE(got.starts_with("HTTP/1.1 400 Bad Request\r\n")) << req << " -> " << got;
  }
}

TEST(Server, ExpectContinueIsAnsweredWhenTheHandlerReadsTheBody) {
  // Atomic because the handler reads it on a connection thread.
  std::atomic<bool> readBody = true;
  HandlerFunc h([&](ResponseWriter& w, Request& r) {
    if (!readBody) {
      Error(w, "refused", 413);
      return;
    }
    w.Write("got " + ReadAll(r.Body()));
  });
  RunningServer s(h);
  RawConn c(s.Address(), s.Port());
  c.Send("PUT /x HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  std::string got = c.ReadUntil("\r\n\r\n");
  // The interim answer arrives before any body byte is sent, only because the handler began
  // reading.
  EXPECT_EQ(got, "HTTP/1.1 100 Continue\r\n\r\n");
  c.Send("hello");
  got = c.ReadUntil("got hello");
  EXPECT_NE(got.find("HTTP/1.1 200 OK"), std::string::npos);

  // A handler that answers without reading gets no 100, and the connection ends after it.
  readBody = false;
  RawConn refused(s.Address(), s.Port());
  // The declared 5000000 bytes are never sent; the 413 comes without a 100, and the connection
  // closes.
  refused.Send("PUT /x HTTP/1.1\r\nHost: t\r\nContent-Length: 5000000\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_TRUE(refused.WaitClosed(5s));
  got = refused.ReadUntil([](const std::string&) { return true; });
  EXPECT_TRUE(got.starts_with("HTTP/1.1 413")) << got;
  EXPECT_EQ(got.find("100 Continue"), std::string::npos);
}

// Each path shows one framing rule, and the table gives the expected header fields and body for
// it.
TEST(Server, ResponseFraming) {
  HandlerFunc h([](ResponseWriter& w, Request& r) {
    const std::string& p = r.Path();
    if (p == "/small") {
      w.Write("abc");
    } else if (p == "/big") {
      // 100 writes of 1000 bytes pass the buffering limit, so the response is chunked.
      for (int i = 0; i < 100; i++) w.Write(std::string(1000, char('a' + i % 26)));
    } else if (p == "/declared") {
      // A declared Content-Length is kept, and 10 writes of 1000 bytes fill it exactly.
      w.Header().Set("Content-Length", "10000");
      for (int i = 0; i < 10; i++) w.Write(std::string(1000, 'x'));
    } else if (p == "/flushed") {
      // `Flush` sends the header before the length is known, which forces chunked encoding.
      w.Write("first");
      w.Flush();
      w.Write("second");
    } else if (p == "/nocontent") {
      // 204 carries no Content-Length and no Content-Type.
      w.WriteHeader(204);
    } else if (p == "/html") {
      w.Write("<html><body>hi</body></html>");
    }
  });
  RunningServer s(h);
  std::string big;
  for (int i = 0; i < 100; i++) big += std::string(1000, char('a' + i % 26));
  struct Case {
    std::string method, path;
    int status;
    std::string length, encoding, body, type;
  } cases[] = {
      {"GET", "/small", 200, "3", "", "abc", "text/plain; charset=utf-8"},
      {"HEAD", "/small", 200, "3", "", "", "text/plain; charset=utf-8"},
      {"GET", "/big", 200, "", "chunked", big, "text/plain; charset=utf-8"},
      {"GET", "/declared", 200, "10000", "", std::string(10000, 'x'), "text/plain; charset=utf-8"},
      {"GET", "/flushed", 200, "", "chunked", "firstsecond", "text/plain; charset=utf-8"},
      {"GET", "/nocontent", 204, "", "", "", ""},
      {"GET", "/html", 200, "28", "", "<html><body>hi</body></html>", "text/html; charset=utf-8"},
      {"GET", "/empty", 200, "0", "", "", ""},
  };
  // /empty matches no branch: the handler writes nothing and the answer is a 200 with length 0 and
  // no type.
  for (const Case& k : cases) {
    RawResponse r = Fetch(s.Address(), s.Port(), k.method, k.path);
    EXPECT_EQ(r.status, k.status) << k.path;
    EXPECT_EQ(r.header.Get("Content-Length"), k.length) << k.method << " " << k.path;
    EXPECT_EQ(r.header.Get("Transfer-Encoding"), k.encoding) << k.path;
    EXPECT_EQ(r.body, k.body) << k.path;
    EXPECT_EQ(r.header.Get("Content-Type"), k.type) << k.path;
    // Every response gets a Date field.
    EXPECT_TRUE(r.header.Has("Date")) << k.path;
  }
}

// A failure raised before anything was written becomes a 500; a failure after the header went out
// cuts the connection.
TEST(Server, HandlerFailureGets500OrACutConnection) {
  HandlerFunc h([](ResponseWriter& w, Request& r) {
    if (r.Path() == "/late") {
      // 10000 bytes exceed the buffered amount, so the status and the start of a chunked body are
      // already sent when the raise happens.
      w.Write(std::string(10000, 'x'));
    }
    brisk::Raise(brisk::NewError("boom"));
  });
  RunningServer s(h);
  RawConn early(s.Address(), s.Port());
  early.Send(request("/early"));
  EXPECT_TRUE(early.WaitClosed());
  std::string got = early.ReadUntil([](const std::string&) { return true; });
  std::optional<RawResponse> r = TakeResponse(got);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "Internal Server Error\n");

  RawConn late(s.Address(), s.Port());
  late.Send(request("/late"));
  EXPECT_TRUE(late.WaitClosed());
  got = late.ReadUntil([](const std::string&) { return true; });
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK")) << got;
  // The cut chunked body lacks its final chunk, so it does not parse as a complete response.
  EXPECT_FALSE(TakeResponse(got)) << "a failed chunked response must not look complete";
}

TEST(Server, ChunkedRequestBodyIsReadIncrementally) {
  Echo echo;
  RunningServer s(echo);
  RawConn c(s.Address(), s.Port());
  // The chunk sizes 5 and 6 add up to 11, which Echo reports as the body length.
  c.Send("POST /c HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  std::string got = c.ReadUntil(" 11");
  std::optional<RawResponse> r = TakeResponse(got);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->body.ends_with(" 11")) << r->body;
}

// The handler never reads its body.
TEST(Server, UnreadBodyIsSkippedWhenSmallAndEndsTheConnectionWhenLarge) {
  HandlerFunc h([](ResponseWriter& w, Request&) { w.Write("ignored the body"); });
  RunningServer s(h);
  RawConn small(s.Address(), s.Port());
  // The 1000 unread bytes are skipped and the /next request behind them is answered on the same
  // connection.
  small.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'b') + request("/next"));
  std::string got = small.ReadUntil([](const std::string& t) {
    std::string copy = t;
    return TakeResponse(copy) && TakeResponse(copy);
  });
  EXPECT_TRUE(TakeResponse(got) && TakeResponse(got));

  RawConn large(s.Address(), s.Port());
  // 100000000 bytes are declared and 1 MiB is sent; the answer carries "Connection: close" rather
  // than waiting for the rest.
  large.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100000000\r\n\r\n" + std::string(1 << 20, 'b'));
  got = large.ReadUntil("ignored the body");
  EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
}

// The peak resident memory of the process, in KiB.
long peakRSSKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // `stol` skips the spaces after "VmHWM:" and stops at " kB".
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Uploads 1 GiB and checks the byte count, a position-weighted sum, and how much the peak memory
// grew.
TEST(Server, GibibyteUploadIsStreamedWithoutHoldingTheBody) {
  TempDir dir;
  const int64_t size = int64_t(1) << 30;
  // A sparse file of zeros with a few marks, so that lost or repeated blocks change the sum.
  std::string path = (dir.path() / "big").string();
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // `ftruncate` extends the file with zeros without writing them.
  ASSERT_EQ(::ftruncate(fd, size), 0);
  uint64_t expectSum = 0;
  for (int64_t at : {int64_t(0), size / 3, size / 2 + 12345, size - 7}) {
    char mark[7] = {1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(::pwrite(fd, mark, sizeof mark, at), ssize_t(sizeof mark));
    // Each mark byte counts with weight (position % 1000) + 1; the byte 1 written at offset 0 adds
    // 1 × 1, the 2 after it adds 2 × 2.
    for (int j = 0; j < 7; j++) expectSum += uint64_t(mark[j]) * uint64_t((at + j) % 1000 + 1);
  }
  ::close(fd);

  // Weighs every byte by its position so that order matters too.
  HandlerFunc sum([](ResponseWriter& w, Request& r) {
    std::vector<char> buf(64 * 1024);
    uint64_t total = 0, weighted = 0;
    while (size_t n = r.Body().Read(buf.data(), buf.size())) {
      for (size_t i = 0; i < n; i++) {
        // The same weights as `expectSum`; zero bytes add nothing and are skipped.
        if (buf[i]) weighted += uint64_t(buf[i]) * uint64_t((total + i) % 1000 + 1);
      }
      total += n;
    }
    w.Write(std::to_string(total) + " " + std::to_string(weighted));
  });
  // Long deadlines so the gigabyte transfer is not cut off.
  RunningServer s(sum, "127.0.0.1", [](Server& srv) { srv.WithReadTimeout(120s).WithWriteTimeout(120s); });
  // Start the peak measurement here: writing "5" to clear_refs resets VmHWM.
  std::ofstream("/proc/self/clear_refs") << "5";
  // The baseline is read after the reset, so `grown` measures only the upload.
  long before = peakRSSKiB();
  Client c;
  ClientResponse resp = c.Do({.method = "POST", .url = s.URL("/upload"), .bodyFile = path});
  long grown = peakRSSKiB() - before;
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, std::to_string(size) + " " + std::to_string(expectSum));
  // 64 × 1024 KiB is 64 MiB, far less than the 1 GiB body.
  EXPECT_LT(grown, 64 * 1024) << "peak memory grew by " << grown << " KiB";
}

// A throw-away certificate for the name kestrel.test (no IP address in it).
class TLSFiles {
 public:
  // `dir` is constructed before this body runs, so its path is usable here.
  TLSFiles() {
    cert = (dir.path() / "cert.pem").string();
    key = (dir.path() / "key.pem").string();
    base::Outcome out = base::Run(base::Command{
        .program = "openssl",
        .args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=kestrel.test",
                 "-addext", "subjectAltName=DNS:kestrel.test", "-keyout", key, "-out", cert},
        .combineOutput = true});
    // Fails the test setup with openssl's combined output.
    if (!out.ok()) throw std::runtime_error("openssl: " + out.out);
  }
  TempDir dir;
  std::string cert, key;
};

class ServerTLS : public ::testing::TestWithParam<const char*> {};

// The parameter is the loopback address the TLS server listens on.
TEST_P(ServerTLS, ServesOverTLSWithTheServerNameFromTheHostValue) {
  TLSFiles files;
  // Echoes whether the request came over TLS, followed by the request's Host value.
  HandlerFunc h([](ResponseWriter& w, Request& r) { w.Write(std::string(r.TLS() ? "tls " : "plain ") + r.Host()); });
  RunningServer s(h, GetParam(), [&](Server& srv) { srv.WithTLS(files.cert, files.key); });
  Client c;
  c.WithCAFile(files.cert);
  // `host` supplies the name kestrel.test, which the certificate was made for.
  ClientResponse resp = c.Do({.url = s.URL("/", true), .host = "kestrel.test"});
  EXPECT_EQ(resp.body, "tls kestrel.test");
  // A keep-alive request after the first on the pooled connection.
  EXPECT_EQ(c.Do({.url = s.URL("/", true), .host = "kestrel.test"}).body, "tls kestrel.test");
  // Without the name the certificate does not fit the address: a transport failure, not a time-out.
  try {
    // Without `host`, the certificate does not match the bare loopback address.
    c.Do({.url = s.URL("/", true)});
    ADD_FAILURE() << "the certificate was accepted for a bare address";
  } catch (const brisk::Err& err) {
    EXPECT_FALSE(IsTimeout(err));
    // The test expects this failure to be a TransportError, not a time-out.
    EXPECT_NE(dynamic_cast<const TransportError*>(err.get()), nullptr) << err->Text();
  }
}

INSTANTIATE_TEST_SUITE_P(Loopback, ServerTLS, ::testing::Values("127.0.0.1", "::1"));

TEST(Server, ListenFailuresAreReturned) {
  HandlerFunc h([](ResponseWriter&, Request&) {});
  Server first(h);
  ASSERT_EQ(first.Listen("127.0.0.1", 0), nullptr);
  Server second(h);
  // A second bind to the same address and port must fail.
  brisk::Err inUse = second.Listen("127.0.0.1", first.Port());
  ASSERT_NE(inUse, nullptr);
  // The text comes from `Listen`'s "bind" step name followed by the system message.
  EXPECT_NE(inUse->Text().find("bind: Address already in use"), std::string::npos) << inUse->Text();

  TempDir dir;
  Server tls(h);
  tls.WithTLS((dir.path() / "missing.pem").string(), (dir.path() / "missing.key").string());
  brisk::Err unreadable = tls.Listen("127.0.0.1", 0);
  ASSERT_NE(unreadable, nullptr);
  // The missing certificate is reported before the key is tried.
  EXPECT_TRUE(unreadable->Text().starts_with("tls: load certificate")) << unreadable->Text();

  Server bad(h);
  // `make_address` rejects a host name.
  EXPECT_NE(bad.Listen("not-an-address", 0), nullptr);
}

TEST(Server, StopClosesTheListenerAndOpenConnections) {
  Echo echo;
  auto s = std::make_unique<RunningServer>(echo);
  std::string address = s->Address();
  int port = s->Port();
  RawConn open(address, port);
  open.Send(request("/"));
  open.ReadUntil("GET / ");
  // The test expects that destroying the RunningServer closes the open connection within 1 s.
  s.reset();
  EXPECT_TRUE(open.WaitClosed(1s));
  // Connecting again must fail, because the listener is closed too.
  EXPECT_THROW(RawConn(address, port), std::runtime_error);
}

// 300 handlers wait at the same time, each holding its own connection thread.
TEST(Server, ManyConnectionsWaitAtOnce) {
  // Each request waits until all have arrived, so all threads are alive together.
  constexpr int kConns = 300;
  std::atomic<int> arrived = 0;
  HandlerFunc h([&](ResponseWriter& w, Request&) {
    arrived++;
    // Each handler waits at most 10 s, so a server that never reaches 300 threads still lets the
    // test end.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (arrived < kConns && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    w.Write("ok");
  });
  RunningServer s(h);
  std::vector<std::unique_ptr<RawConn>> conns;
  for (int i = 0; i < kConns; i++) {
    conns.push_back(std::make_unique<RawConn>(s.Address(), s.Port()));
    conns.back()->Send(request("/"));
  }
  int answered = 0;
  // Counts the connections whose reply contains "ok".
  for (auto& c : conns) answered += c->ReadUntil("ok").find("ok") != std::string::npos;
  EXPECT_EQ(answered, kConns);
}

}  // namespace
}  // namespace web
