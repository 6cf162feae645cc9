/*
 * Exercises FileServer end to end over real connections. The fixture builds a temporary tree under
 * a root directory and serves that root through a RunningServer. The tree holds text, binary,
 * index and oddly named files, files and a directory beside the root, and symlinks pointing both
 * inside and outside it; get then fetches raw responses. Each test walks a table of targets or
 * request headers and checks the status, the body and selected header fields. The tables cover
 * content types, escapes beyond the root, redirects to canonical paths, directory listings,
 * conditional requests, byte ranges and large transfers over plain and TLS connections.
 */
#include "web/file_server.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "base/process.h"
#include "web/client.h"
#include "web/test_util.h"

namespace web {
namespace {

using namespace web::testing;
namespace fs = std::filesystem;

// Creates any missing parent directories first, so a nested path such as site/index.html is
// written in one call; the stream is binary so the bytes land unchanged, NULs included.
void writeFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// 2024-01-02 03:04:05 UTC.
constexpr std::time_t kModTime = 1704164645;
// The Last-Modified value expected for hello.txt, whose modification time the fixture constructor
// sets to kModTime.
const char* const kModDate = "Tue, 02 Jan 2024 03:04:05 GMT";

class FileServerTest : public ::testing::Test {
 protected:
  // Members are initialized in declaration order: dir_ exists before server_ takes its root path,
  // and running_ is built from server_ before the constructor body writes the tree.
  FileServerTest() : server_((dir_.path() / "root").string()), running_(server_) {
    fs::path root = dir_.path() / "root";
    writeFile(root / "hello.txt", "hello world\n");
    writeFile(root / "notes", "plain words\n");
    // The length 9 is given explicitly because the literal starts with a NUL, at which the plain
    // char* constructor would stop and yield an empty string.
    writeFile(root / "blob", std::string("\x00\x01\x02binary", 9));
    writeFile(root / "site/index.html", "<h1>home</h1>");
    // Names holding characters that are special in HTML or in URLs, so the listing test can check
    // both kinds of escaping.
    for (const char* name : {"a&b<c>.txt", "q?mark", "sp ace.txt", "x:y"}) writeFile(root / "dir" / name, "x");
    fs::create_directories(root / "dir/sub");
    // secret and outside sit beside root, not inside it; the traversal test checks that no target
    // ever brings back their contents.
    writeFile(dir_.path() / "secret", "top secret");
    fs::create_directories(dir_.path() / "outside");
    writeFile(dir_.path() / "outside/file", "outside");
    // link-in is a relative link resolving inside the root; link-out and dirlink-out are absolute
    // links, and link-up a relative one, all resolving outside it.
    fs::create_symlink("hello.txt", root / "link-in");
    fs::create_symlink(dir_.path() / "secret", root / "link-out");
    fs::create_symlink("../secret", root / "link-up");
    fs::create_symlink(dir_.path() / "outside", root / "dirlink-out");
    // Sets both the access and modification times of hello.txt to kModTime, giving Last-Modified
    // and the conditional and If-Range cases a fixed value to compare against.
    timespec times[2] = {{kModTime, 0}, {kModTime, 0}};
    utimensat(AT_FDCWD, (root / "hello.txt").c_str(), times, 0);
  }

  // Sends one raw request; headers is pasted in as given, so each field in it must end with CRLF,
  // as the test tables do.
  RawResponse get(const std::string& target, const std::string& headers = "", const std::string& method = "GET") {
    return Fetch(running_.Address(), running_.Port(), method, target, headers);
  }

  // Destruction runs in reverse order, so running_ goes first, before the FileServer and the
  // directory it serves.
  TempDir dir_;
  FileServer server_;
  RunningServer running_;
};

// A target ending in a slash whose directory has index.html gets that file as HTML, and a missing
// file, even under a missing directory, gets the plain-text 404 body. The two files without an
// extension are expected as text for notes and as octet-stream for blob.
TEST_F(FileServerTest, ServesFilesWithTypeAndDate) {
  struct Case {
    std::string target;
    int status;
    std::string body, type;
  } cases[] = {
      {"/hello.txt", 200, "hello world\n", "text/plain; charset=utf-8"},
      {"/notes", 200, "plain words\n", "text/plain; charset=utf-8"},
      {"/blob", 200, std::string("\x00\x01\x02binary", 9), "application/octet-stream"},
      {"/link-in", 200, "hello world\n", "text/plain; charset=utf-8"},
      {"/site/", 200, "<h1>home</h1>", "text/html; charset=utf-8"},
      {"/missing", 404, "404 page not found\n", "text/plain; charset=utf-8"},
      {"/site/missing/deeper", 404, "404 page not found\n", "text/plain; charset=utf-8"},
  };
  for (const Case& k : cases) {
    RawResponse r = get(k.target);
    EXPECT_EQ(r.status, k.status) << k.target;
    EXPECT_EQ(r.body, k.body) << k.target;
    EXPECT_EQ(r.header.Get("Content-Type"), k.type) << k.target;
  }
  RawResponse hello = get("/hello.txt");
  EXPECT_EQ(hello.header.Get("Last-Modified"), kModDate);
  EXPECT_EQ(hello.header.Get("Accept-Ranges"), "bytes");
  // 12 is the length of "hello world\n"; the HEAD request below must report the same length while
  // sending no body.
  EXPECT_EQ(hello.header.Get("Content-Length"), "12");
  RawResponse head = get("/hello.txt", "", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header.Get("Content-Length"), "12");
  EXPECT_EQ(head.body, "");
}

// Dot segments, literal or percent-encoded in either letter case, are expected to be rejected with
// 400. Symlinks that lead out of the root are answered 404, as if the file were absent.
TEST_F(FileServerTest, NothingOutsideTheRootIsReached) {
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {"/../secret", 400},
      {"/dir/../../secret", 400},
      {"/%2e%2e/secret", 400},
      {"/%2E%2E%2fsecret", 400},
      {"/dir/..%2f..%2fsecret", 400},
      {"/link-out", 404},
      {"/link-up", 404},
      {"/dirlink-out/file", 404},
      {"/dirlink-out/", 404},
  };
  for (const Case& k : cases) {
    RawResponse r = get(k.target);
    EXPECT_EQ(r.status, k.status) << k.target;
    // Whatever the status, neither outside file's content may appear in the error body.
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << k.target;
    EXPECT_EQ(r.body.find("outside"), std::string::npos) << k.target;
  }
  EXPECT_EQ(get("/../secret").body, "invalid URL path\n");
}

// Locations are relative. A directory without a slash gains one and keeps its query. A file asked
// for with a trailing slash is sent back through ../, and a direct request for index.html goes to
// its directory as ./.
TEST_F(FileServerTest, RedirectsToCanonicalPaths) {
  struct Case {
    std::string target, location;
  } cases[] = {
      {"/dir", "dir/"},
      {"/dir?x=1", "dir/?x=1"},
      {"/hello.txt/", "../hello.txt"},
      {"/site/index.html", "./"},
      {"/index.html", "./"},
  };
  for (const Case& k : cases) {
    RawResponse r = get(k.target);
    EXPECT_EQ(r.status, 301) << k.target;
    EXPECT_EQ(r.header.Get("Location"), k.location) << k.target;
  }
}

// Entries are expected sorted by name, with subdirectories given a trailing slash. The href is
// percent-escaped and the text HTML-escaped. x:y gets a ./ prefix so that a browser does not read
// x: as a URL scheme.
TEST_F(FileServerTest, ListsDirectoriesWithEscapedNames) {
  RawResponse r = get("/dir/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.body,
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"a&amp;b%3Cc%3E.txt\">a&amp;b&lt;c&gt;.txt</a>\n"
            "<a href=\"q%3Fmark\">q?mark</a>\n"
            "<a href=\"sp%20ace.txt\">sp ace.txt</a>\n"
            "<a href=\"sub/\">sub/</a>\n"
            "<a href=\"./x:y\">x:y</a>\n"
            "</pre>\n");
}

// An If-Modified-Since at or after the file time gives 304 with no body and no Content-Type but
// with Last-Modified, while an earlier or unparseable date serves the file. An If-Unmodified-Since
// earlier than the file time gives 412, and the last case shows it wins over If-Modified-Since.
TEST_F(FileServerTest, ConditionalRequests) {
  struct Case {
    std::string headers;
    int status;
    std::string body;
  } cases[] = {
      {"If-Modified-Since: Tue, 02 Jan 2024 03:04:05 GMT\r\n", 304, ""},
      {"If-Modified-Since: Wed, 03 Jan 2024 00:00:00 GMT\r\n", 304, ""},
      {"If-Modified-Since: Mon, 01 Jan 2024 00:00:00 GMT\r\n", 200, "hello world\n"},
      {"If-Modified-Since: not a date\r\n", 200, "hello world\n"},
      {"If-Unmodified-Since: Mon, 01 Jan 2024 00:00:00 GMT\r\n", 412, ""},
      {"If-Unmodified-Since: Tue, 02 Jan 2024 03:04:05 GMT\r\n", 200, "hello world\n"},
      {"If-Unmodified-Since: Mon, 01 Jan 2024 00:00:00 GMT\r\nIf-Modified-Since: Mon, 01 Jan 2024 00:00:00 GMT\r\n", 412, ""},
  };
  for (const Case& k : cases) {
    RawResponse r = get("/hello.txt", k.headers);
    EXPECT_EQ(r.status, k.status) << k.headers;
    EXPECT_EQ(r.body, k.body) << k.headers;
    if (k.status == 304) {
      EXPECT_FALSE(r.header.Has("Content-Type")) << k.headers;
      EXPECT_EQ(r.header.Get("Last-Modified"), kModDate);
    }
  }
}

TEST_F(FileServerTest, ByteRanges) {
  struct Case {
    std::string headers;
    int status;
    std::string body, contentRange;
  } cases[] = {
      {"Range: bytes=0-4\r\n", 206, "hello", "bytes 0-4/12"},
      {"Range: bytes=6-\r\n", 206, "world\n", "bytes 6-11/12"},
      {"Range: bytes=-6\r\n", 206, "world\n", "bytes 6-11/12"},
      {"Range: bytes=6-100\r\n", 206, "world\n", "bytes 6-11/12"},
      {"Range: bytes=100-200\r\n", 416, "invalid range: failed to overlap\n", "bytes */12"},
      {"Range: bytes=abc\r\n", 416, "invalid range\n", ""},
      {"Range: items=0-1\r\n", 416, "invalid range\n", ""},
      {"Range: bytes=5-2\r\n", 416, "invalid range\n", ""},
      {"Range: bytes=0-4\r\nIf-Range: Tue, 02 Jan 2024 03:04:05 GMT\r\n", 206, "hello", "bytes 0-4/12"},
      {"Range: bytes=0-4\r\nIf-Range: Mon, 01 Jan 2024 00:00:00 GMT\r\n", 200, "hello world\n", ""},
      {"Range: bytes=0-4\r\nIf-Range: \"some-etag\"\r\n", 200, "hello world\n", ""},
      {"Range: bytes=0-11,0-11\r\n", 200, "hello world\n", ""},
  };
  for (const Case& k : cases) {
    RawResponse r = get("/hello.txt", k.headers);
    EXPECT_EQ(r.status, k.status) << k.headers;
    EXPECT_EQ(r.body, k.body) << k.headers;
    EXPECT_EQ(r.header.Get("Content-Range"), k.contentRange) << k.headers;
  }
}

// Each part carries its own Content-Range and the file's Content-Type. Parts are separated by the
// boundary taken from the response Content-Type, and the closing delimiter ends in --.
TEST_F(FileServerTest, MultipleRangesAreSentAsMultipart) {
  RawResponse r = get("/hello.txt", "Range: bytes=0-0,6-10\r\n");
  EXPECT_EQ(r.status, 206);
  std::string type = r.header.Get("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
  std::string b = type.substr(type.find('=') + 1);
  EXPECT_EQ(r.body, "--" + b + "\r\nContent-Range: bytes 0-0/12\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nh" +
                        "\r\n--" + b + "\r\nContent-Range: bytes 6-10/12\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nworld" +
                        "\r\n--" + b + "--\r\n");
  // The declared length must match the whole multipart body, delimiters and CRLFs included.
  EXPECT_EQ(r.header.Get("Content-Length"), std::to_string(r.body.size()));
}

TEST(FileServer, LargeFilesOverPlainAndTLS) {
  TempDir dir;
  std::string content;
  // Builds 8 MiB from 524288 blocks of 16 bytes whose last byte cycles through A to Z, so a chunk
  // sent out of place changes the content.
  for (int i = 0; i < (8 << 20) / 16; i++) content += "0123456789abcde" + std::string(1, char('A' + i % 26));
  writeFile(dir.path() / "root/big.deb", content);
  std::string cert = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
  // Creates a self-signed certificate and key valid for one day for the test host name; the client
  // below trusts that certificate as its CA file, so the TLS fetch can verify the server.
  base::Outcome out = base::Run(base::Command{
      .program = "openssl",
      .args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=kestrel.test", "-addext",
               "subjectAltName=DNS:kestrel.test", "-keyout", key, "-out", cert},
      .combineOutput = true});
  ASSERT_TRUE(out.ok()) << out.out;
  FileServer files((dir.path() / "root").string());
  RunningServer plain(files);
  // Both servers share the one FileServer; the TLS one listens on ::1.
  RunningServer tls(files, "::1", [&](Server& s) { s.WithTLS(cert, key); });
  Client c;
  c.WithCAFile(cert);
  for (const std::string& url : {plain.URL("/big.deb"), tls.URL("/big.deb", true)}) {
    ClientResponse r = c.Do({.url = url, .host = "kestrel.test"});
    EXPECT_EQ(r.status, 200) << url;
    EXPECT_EQ(r.header.Get("Content-Type"), "application/vnd.debian.binary-package");
    // EXPECT_TRUE with only the size in the message keeps a failure from printing two 8 MiB
    // strings.
    EXPECT_TRUE(r.body == content) << url << " gave " << r.body.size() << " bytes";
    ClientRequest ranged{.url = url, .host = "kestrel.test"};
    // 5000000 is a multiple of 16, so this range covers exactly one block, ending in its letter
    // byte.
    ranged.header.Set("Range", "bytes=5000000-5000015");
    EXPECT_EQ(c.Do(ranged).body, content.substr(5000000, 16)) << url;
  }
}

}  // namespace
}  // namespace web
