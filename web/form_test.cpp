/*
 * Tests query parsing and escaping, media-type parsing, the streaming multipart reader and the
 * forms a request reads. Table-driven checks of plain functions go through raised, which turns a
 * brisk::Err into its text so that success and failure compare alike. TrickleReader feeds the
 * multipart reader in varied read sizes to test streaming. Form handling runs through a
 * RunningServer whose handlers parse the request and echo what they found, and the Client compares
 * the echoed body.
 */
#include "web/form.h"

#include <filesystem>
#include <mutex>

#include "web/client.h"
#include "web/test_util.h"
#include "web/url.h"

namespace web {
namespace {

using namespace web::testing;

// An empty Err, tested through its bool conversion, counts as no error.
std::string textOf(const brisk::Err& err) { return err ? err->Text() : ""; }

// The error text that `fn` raises, or "" when it raises nothing.
template <typename F>
std::string raised(F fn) {
  // Only brisk::Err is caught; any other exception escapes and fails the test.
  try {
    fn();
  } catch (const brisk::Err& err) {
    return textOf(err);
  }
  return "";
}

TEST(Query, ParsesPairsInOrder) {
  // Encode sorts keys and re-escapes values, while iteration keeps first-seen key order. A bare
  // flag and an explicit empty value both become empty strings, and the empty pair between && is
  // dropped.
  Values v = ParseQuery("a=1&b=x+y&a=%2F%41&empty=&flag&&c=%e4%b8%ad");
  EXPECT_EQ(v.Encode(), "a=1&a=%2FA&b=x+y&c=%E4%B8%AD&empty=&flag=");
  ASSERT_NE(v.Find("a"), nullptr);
  EXPECT_EQ(*v.Find("a"), (std::vector<std::string>{"1", "/A"}));
  EXPECT_EQ(v.Get("b"), "x y");
  EXPECT_EQ(v.Get("c"), "中");
  EXPECT_TRUE(v.Has("flag"));
  EXPECT_FALSE(v.Has("missing"));
  std::vector<std::string> keys;
  for (const auto& [k, vals] : v) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "empty", "flag", "c"}));
}

TEST(Query, RejectsInvalidEscapesAndSemicolons) {
  struct Case {
    const char* query;
    const char* error;
  } cases[] = {
      {"a=%zz", "invalid URL escape \"%zz\""},
      {"a=%4", "invalid URL escape \"%4\""},
      {"%=1", "invalid URL escape \"%\""},
      {"a=1;b=2", "invalid semicolon separator in query"},
      {"a=%41", ""},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(raised([&] { ParseQuery(k.query); }), k.error) << k.query;
  }
  Values lenient;
  // The lenient parser drops the pair with a bad escape and the pair holding a semicolon, keeping
  // only b=2.
  ParseQueryLenient("a=%zz&b=2&c=3;d=4", lenient);
  EXPECT_EQ(lenient.Encode(), "b=2");
}

// QueryEscape turns spaces into + and escapes / and non-ASCII bytes. PathEscape keeps / and writes
// spaces as %20, and PathUnescape leaves + unchanged.
TEST(Query, Escaping) {
  EXPECT_EQ(QueryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(QueryUnescape("a+b%26c"), "a b&c");
  EXPECT_EQ(PathEscape("/a b/c?d#e%"), "/a%20b/c%3Fd%23e%25");
  EXPECT_EQ(PathUnescape("/a+b%20c"), "/a+b c");
}

// Types and parameter names come out in lower case, and a quoted value loses its quotes and
// backslash escapes. A trailing semicolon is accepted, and names differing only in case count as
// duplicates.
TEST(MediaType, Parses) {
  struct Case {
    const char* value;
    const char* type;
    std::map<std::string, std::string> params;
    const char* error;
  } cases[] = {
      {"text/html", "text/html", {}, ""},
      {"Multipart/Form-Data; Boundary=\"a b\\\"c\"", "multipart/form-data", {{"boundary", "a b\"c"}}, ""},
      {"application/json; charset=utf-8;", "application/json", {{"charset", "utf-8"}}, ""},
      {"form-data; name=file; filename=\"x.deb\"", "form-data", {{"name", "file"}, {"filename", "x.deb"}}, ""},
      {"", "", {}, "mime: no media type"},
      {"text/", "", {}, "mime: expected token after slash"},
      {"text/plain; charset", "", {}, "mime: invalid media parameter"},
      {"text/plain; a=1; A=2", "", {}, "mime: duplicate parameter name"},
      {"text/plain; a=\"open", "", {}, "mime: invalid media parameter"},
  };
  // params and type start empty in each round, so each raising case also checks that they are left
  // untouched.
  for (const Case& k : cases) {
    std::map<std::string, std::string> params;
    std::string type;
    EXPECT_EQ(raised([&] { type = ParseMediaType(k.value, &params); }), k.error) << k.value;
    EXPECT_EQ(type, k.type) << k.value;
    EXPECT_EQ(params, k.params) << k.value;
  }
}

// A body that hands out its bytes a few at a time, as a network would.
class TrickleReader : public Reader {
 public:
  TrickleReader(std::string text, size_t step) : text_(std::move(text)), step_(step) {}
  // Hands out at most step_ bytes per call, and 0 once the text is used up.
  size_t Read(char* buf, size_t n) override {
    size_t k = std::min({n, step_, text_.size() - pos_});
    text_.copy(buf, k, pos_);
    pos_ += k;
    return k;
  }

 private:
  std::string text_;
  size_t step_, pos_ = 0;
};

// The body is full of traps. A preamble comes before the first boundary, and a line starting with
// --XyZ that is not a delimiter belongs to the first part's content. A delimiter is followed by
// trailing spaces, the file name is a Windows-style path, and the file content starts and ends
// with CRLFs of its own. The CRLF before each delimiter is not content.
const std::string kBody =
    "preamble to skip\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"title\"\r\n"
    "\r\n"
    "hello\r\n--XyZnot-a-boundary\r\n"
    "--XyZ  \r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"C:/dir/pkg_1.0_all.deb\"\r\n"
    "Content-Type: application/octet-stream\r\n"
    "\r\n"
    "\r\n\r\n-binary-\r\n\r\n"
    "--XyZ--\r\n"
    "epilogue";

TEST(Multipart, ReaderStreamsPartsWhateverTheReadSizes) {
  // Read sizes from one byte up to more than the whole body split delimiters across reads at many
  // different positions.
  for (size_t step : {1, 3, 7, 64, 100000}) {
    TrickleReader body(kBody, step);
    MultipartReader reader(body, "XyZ");
    Part* p = reader.NextPart();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->FormName(), "title");
    EXPECT_EQ(p->FileName(), "");
    EXPECT_EQ(ReadAll(*p), "hello\r\n--XyZnot-a-boundary") << step;
    p = reader.NextPart();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->FormName(), "file");
    // Only the last path element of the file name is kept.
    EXPECT_EQ(p->FileName(), "pkg_1.0_all.deb");
    EXPECT_EQ(p->Header().Get("content-type"), "application/octet-stream");
    EXPECT_EQ(ReadAll(*p), "\r\n\r\n-binary-\r\n") << step;
    EXPECT_EQ(reader.NextPart(), nullptr);
  }
}

// Neither part is read here; each NextPart call must skip whatever is left of the one before it.
TEST(Multipart, UnreadPartsAreSkipped) {
  TrickleReader body(kBody, 5);
  MultipartReader reader(body, "XyZ");
  ASSERT_NE(reader.NextPart(), nullptr);
  Part* second = reader.NextPart();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->FormName(), "file");
  EXPECT_EQ(reader.NextPart(), nullptr);
}

// A body ending without the closing delimiter, or with no boundary at all, gives EOF. Text other
// than spaces after a delimiter is malformed, while --Bjunk is not a delimiter at all, so the
// reader runs out of input looking for one.
TEST(Multipart, MalformedBodiesRaise) {
  struct Case {
    std::string body;
    const char* error;
  } cases[] = {
      {"--B\r\nContent-Disposition: form-data; name=a\r\n\r\nno end", "multipart: NextPart: EOF"},
      {"no boundary at all", "multipart: NextPart: EOF"},
      {"--B\r\nbroken header line\r\n\r\nx\r\n--B--\r\n", "malformed MIME header line: broken header line"},
      {"--B\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n--B junk\r\n", "multipart: boundary line malformed"},
      {"--B\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n--Bjunk\r\n", "multipart: NextPart: EOF"},
  };
  for (const Case& k : cases) {
    auto body = StringReader(k.body);
    MultipartReader reader(*body, "B");
    EXPECT_EQ(raised([&] {
                while (Part* p = reader.NextPart()) ReadAll(*p);
              }),
              k.error)
        << k.body;
  }
}

// Builds a body delimited by BOUNDARY, adding a filename parameter only when one is given, which
// makes that part a file part.
std::string multipartBody(const std::vector<std::tuple<std::string, std::string, std::string>>& parts) {
  std::string out;
  for (const auto& [name, filename, content] : parts) {
    out += "--BOUNDARY\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (!filename.empty()) out += "; filename=\"" + filename + "\"";
    out += "\r\n\r\n" + content + "\r\n";
  }
  return out + "--BOUNDARY--\r\n";
}

// Parses a multipart form with a 100-byte memory budget and reports what it found.
struct FormProbe : public Handler {
  void ServeHTTP(ResponseWriter& w, Request& r) override {
    r.ParseMultipartForm(100);
    const MultipartForm* form = r.MultipartFormData();
    std::string out = "title=" + r.FormValue("title") + " q=" + r.FormValue("q");
    for (const auto& [name, files] : form->file) {
      for (const FileHeader& fh : files) {
        // Reports each file's size, where it is held, and the length read back through Open, so
        // both the memory path and the disk path are checked.
        out += " " + name + ":" + fh.filename + ":" + std::to_string(fh.size) + ":" +
               (fh.TempFile().empty() ? "memory" : "disk") + ":" + std::to_string(ReadAll(*fh.Open()).size());
        if (!fh.TempFile().empty()) {
          // The lock guards the list against handler calls on server threads, since the test reads
          // it afterwards from its own thread.
          std::lock_guard lock(mu);
          tempFiles.push_back(fh.TempFile());
        }
      }
    }
    w.Write(out);
  }
  std::mutex mu;
  std::vector<std::string> tempFiles;
};

TEST(Multipart, FormKeepsSmallFilesInMemoryAndRemovesTemporaryFilesAtTheEnd) {
  FormProbe probe;
  RunningServer s(probe);
  Client c;
  ClientRequest req{.method = "POST", .url = s.URL("/form?q=1")};
  req.header.Set("Content-Type", "multipart/form-data; boundary=BOUNDARY");
  req.body = multipartBody({{"title", "", "report"},
                            {"small", "a.txt", std::string(60, 'a')},
                            {"big", "b.bin", std::string(5000, 'b')},
                            {"small", "c.txt", std::string(50, 'c')}});
  ClientResponse resp = c.Do(req);
  // 60 bytes fit the budget of 100; the 50 after them do not, nor do the 5000.
  EXPECT_EQ(resp.body, "title=report q=1 big:b.bin:5000:disk:5000 small:a.txt:60:memory:60 small:c.txt:50:disk:50");
  std::lock_guard lock(probe.mu);
  ASSERT_EQ(probe.tempFiles.size(), 2u);
  // By the time the response has arrived, the request's form is expected to be destroyed and both
  // temporary files removed.
  for (const std::string& f : probe.tempFiles) EXPECT_FALSE(std::filesystem::exists(f)) << f;
}

// With a zero memory budget, value parts may still use 10 MiB. One byte more raises, and the
// handler turns that into a 400 carrying the error text.
TEST(Multipart, ValuePartsHaveALimit) {
  HandlerFunc h([](ResponseWriter& w, Request& r) {
    try {
      r.ParseMultipartForm(0);
      w.Write("parsed");
    } catch (const brisk::Err& err) {
      Error(w, err->Text(), 400);
    }
  });
  RunningServer s(h);
  Client c;
  ClientRequest req{.method = "POST", .url = s.URL("/")};
  req.header.Set("Content-Type", "multipart/form-data; boundary=BOUNDARY");
  req.body = multipartBody({{"v", "", std::string((10 << 20) + 1, 'v')}});
  EXPECT_EQ(c.Do(req).body, "multipart: message too large\n");
  req.body = multipartBody({{"v", "", std::string(10 << 20, 'v')}});
  EXPECT_EQ(c.Do(req).body, "parsed");
}

// Form merges body and query values, body values first for a shared key, while PostForm holds only
// the body values. Only a POST with the urlencoded type, parameters allowed, has its body read. A
// bad escape in either the body or the query makes ParseForm raise.
TEST(Forms, URLEncodedBodyAndQuery) {
  HandlerFunc h([](ResponseWriter& w, Request& r) {
    try {
      r.ParseForm();
    } catch (const brisk::Err& err) {
      Error(w, err->Text(), 400);
      return;
    }
    w.Write("form=" + r.Form().Encode() + " post=" + r.PostForm().Encode());
  });
  RunningServer s(h);
  Client c;
  struct Case {
    std::string method, target, type, body, want;
  } cases[] = {
      {"POST", "/?a=q&z=1", "application/x-www-form-urlencoded", "a=b+c&d=%21", "form=a=b+c&a=q&d=%21&z=1 post=a=b+c&d=%21"},
      {"POST", "/", "application/x-www-form-urlencoded; charset=utf-8", "a=%zz", "invalid URL escape \"%zz\"\n"},
      {"POST", "/?x=1", "text/plain", "a=b", "form=x=1 post="},
      {"GET", "/?x=1", "application/x-www-form-urlencoded", "a=b", "form=x=1 post="},
      {"GET", "/?x=%zz", "", "", "invalid URL escape \"%zz\"\n"},
  };
  for (const Case& k : cases) {
    ClientRequest req{.method = k.method, .url = s.URL(k.target), .body = k.body};
    if (!k.type.empty()) req.header.Set("Content-Type", k.type);
    EXPECT_EQ(c.Do(req).body, k.want) << k.method << " " << k.target << " " << k.body;
  }
}

// LimitBody(10) lets a 10-byte body through, and an 11th byte raises an error that IsBodyTooLarge
// recognizes. A fresh error with the same text is not recognized, so the check does not go by the
// text.
TEST(Forms, BodyLimitOverflowIsItsOwnError) {
  HandlerFunc h([](ResponseWriter& w, Request& r) {
    r.LimitBody(10);
    try {
      w.Write("read " + std::to_string(ReadAll(r.Body()).size()));
    } catch (const brisk::Err& err) {
      Error(w, std::string(IsBodyTooLarge(err) ? "too large: " : "other: ") + err->Text(), 413);
    }
  });
  RunningServer s(h);
  Client c;
  EXPECT_EQ(c.Do({.method = "POST", .url = s.URL("/"), .body = "0123456789"}).body, "read 10");
  ClientResponse over = c.Do({.method = "POST", .url = s.URL("/"), .body = "0123456789A"});
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "too large: http: request body too large\n");
  EXPECT_FALSE(IsBodyTooLarge(brisk::NewError("http: request body too large")));
}

}  // namespace
}  // namespace web
