/*
 * Checks brisk's Assert, Assure, Scan, Catch, Log and Trace by running small bodies and comparing
 * what they raise, return or log. The fixture sends the log into a string stream for each test and
 * restores the output and verbosity afterwards. Raised reduces a body to the text of the Err it
 * threw, and Boundary reduces it to the error that Catch stored.
 */
#include "brisk/brisk.h"

#include <gtest/gtest.h>

#include <sstream>

// Outside namespace brisk: traces leave out brisk's own frames.
namespace {

using namespace brisk;

// Captures brisk's log for one test and restores the defaults afterwards.
class BriskTest : public ::testing::Test {
 protected:
  // Each test's Log calls and logged catches land in log_ alone.
  void SetUp() override { SetOutput(&log_); }
  // Undoes the SetOutput(nullptr) and SetVerbosity calls made inside tests, so later tests start
  // from the defaults.
  void TearDown() override {
    SetOutput(&std::cerr);
    SetVerbosity(1);
  }
  std::ostringstream log_;
};

// The text of what `body` raised, or "<none>".
template <typename F>
std::string Raised(F body) {
  // Only an Err is caught here; any other thrown type escapes Raised and fails the test.
  try {
    body();
  } catch (const Err& e) {
    return e->Text();
  }
  return "<none>";
}

// A false bool raises its filled format, or "assertion failed" when there is none. A present error
// is raised as it is unless a non-empty message replaces its text. nullptr, true and an empty Err
// pass, and any other argument type raises a message naming that type.
TEST_F(BriskTest, AssertTable) {
  Err failure = NewError("boom");
  struct Case {
    std::string name;
    std::function<void()> body;
    std::string want;
  };
  const Case cases[] = {
      {"absent", [] { Assert(nullptr); }, "<none>"},
      {"true", [] { Assert(true, "unused %d", 1); }, "<none>"},
      {"false", [] { Assert(false); }, "assertion failed"},
      {"false with format", [] { Assert(false, "n=%d", 3); }, "n=3"},
      {"false with lone format", [] { Assert(false, "100%"); }, "100%"},
      {"false with empty format", [] { Assert(false, ""); }, ""},
      {"empty error", [] { Assert(Err()); }, "<none>"},
      {"error", [&] { Assert(failure); }, "boom"},
      {"error, empty message", [&] { Assert(failure, ""); }, "boom"},
      {"error, message", [&] { Assert(failure, "open %s", "x"); }, "open x"},
      {"number", [] { Assert(5); }, "brisk:assert(): expect <error> or <bool>, got <int>"},
      {"text", [] { Assert(std::string("x")); }, "brisk:assert(): expect <error> or <bool>, got <string>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Raised(c.body), c.want) << c.name;
}

// EXPECT_EQ on two Err values compares the shared pointers, so this checks identity, not equal
// text.
TEST_F(BriskTest, AssertOfPresentErrorRaisesTheSameObject) {
  Err failure = NewError("same");
  try {
    Assert(failure);
    FAIL() << "not raised";
  } catch (const Err& e) {
    EXPECT_EQ(e, failure);
  }
}

// Only the last argument decides: false or a present error raises, nullptr passes, any other type
// raises, and a call with no values raises too.
TEST_F(BriskTest, AssureTable) {
  struct Case {
    std::string name;
    std::function<void()> body;
    std::string want;
  };
  const Case cases[] = {
      {"no values", [] { Assure(); }, "brisk:assure(): missing values"},
      {"false", [] { Assure(1, false); }, "assure not ok"},
      {"error", [] { Assure(1, NewError("bad")); }, "bad"},
      {"other last", [] { Assure(1, 2); }, "brisk:assure(): last value must be of type bool or error"},
      {"absent", [] { Assure(1, nullptr); }, "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Raised(c.body), c.want) << c.name;
}

// Values keep their original types inside std::any and the trailing status is dropped, so three
// arguments give two.
TEST_F(BriskTest, AssureReturnsValuesWithoutTheLast) {
  Vals v = Assure(1, 2, Err());
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(std::any_cast<int>(v[0]), 1);
  EXPECT_EQ(std::any_cast<int>(v[1]), 2);
  EXPECT_EQ(Assure("x", true).size(), 1u);
}

// Scan converts while it stores: the int 5 goes into an int64_t and the int 2 into a double.
TEST_F(BriskTest, ScanStoresWithConversion) {
  int64_t n = 0;
  Assure(5, nullptr).Scan(&n);
  EXPECT_EQ(n, 5);

  std::string s;
  double d = 0;
  Assure(std::string("a"), 2, Err()).Scan(&s, &d);
  EXPECT_EQ(s, "a");
  EXPECT_EQ(d, 2.0);
}

// The three failures are one value for two pointers, a value passed instead of a pointer, and the
// double 1.5 aimed at a string.
TEST_F(BriskTest, ScanFailures) {
  int64_t n = 0;
  std::string s = "kept";
  int first = 0;
  EXPECT_EQ(Raised([&] { Assure(5, nullptr).Scan(&n, &n); }), "brisk:vals.scan(): number of arguments mismatch");
  EXPECT_EQ(Raised([&] { Assure(5, nullptr).Scan(n); }), "brisk:vals.scan(): argument must be pointer");
  EXPECT_EQ(Raised([&] { Assure(7, 1.5, nullptr).Scan(&first, &s); }), "brisk:vals.scan(): argument type mismatch");
  EXPECT_EQ(first, 7);  // positions before the failing one stay stored
  EXPECT_EQ(s, "kept");
}

// A body that raises nothing leaves the preset in place, as CatchIntoErrorVariable checks.
Err Boundary(std::function<void()> body, Err preset = nullptr) {
  Err result = std::move(preset);
  Catch(&result, body);
  return result;
}

TEST_F(BriskTest, CatchIntoErrorVariable) {
  EXPECT_EQ(Boundary([] { Assert(false, "x=%d", 1); })->Text(), "x=1");
  Err preset = NewError("set by the function");
  EXPECT_EQ(Boundary([] {}, preset), preset);
  EXPECT_EQ(Boundary([] {}), nullptr);
  // Only the raised error was logged; the preset that was never raised left no line.
  EXPECT_EQ(log_.str(), "x=1\n");
}

TEST_F(BriskTest, CatchTurnsAnyThrownValueIntoAnError) {
  struct Odd {};
  struct Case {
    std::string name;
    std::function<void()> body;
    std::string want;
  };
  const Case cases[] = {
      {"bare text", [] { throw std::string("plain text"); }, "plain text"},
      {"C text", [] { throw "c text"; }, "c text"},
      {"number", [] { throw 7; }, "7"},
      {"std exception", [] { throw std::runtime_error("runtime"); }, "runtime"},
      {"error", [] { Raise(NewError("raised")); }, "raised"},
      {"other", [] { throw Odd{}; }, "exception of type"},
  };
  for (const auto& c : cases) {
    Err got = Boundary(c.body);
    ASSERT_TRUE(got) << c.name;
    // This is a prefix check, because the unknown-type text goes on with a type name.
    EXPECT_EQ(got->Text().substr(0, c.want.size()), c.want) << c.name;
  }
}

// A function handler runs after every body, with an empty Err when nothing was raised, and its
// return value is what gets logged.
TEST_F(BriskTest, CatchWithFunctionHandler) {
  int calls = 0;
  Err seen = NewError("placeholder");
  auto handler = [&](Err e) -> Err {
    calls++;
    seen = e;
    return e ? NewError("wrapped: " + e->Text()) : nullptr;
  };
  Catch(handler, [] {});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, nullptr);  // called with no error when nothing was raised
  Catch(handler, [] { Raise(NewError("inner")); });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(log_.str(), "wrapped: inner\n");
  // A handler that clears the error also silences the log.
  Catch([](Err) -> Err { return nullptr; }, [] { Raise(NewError("hidden")); });
  EXPECT_EQ(log_.str(), "wrapped: inner\n");
}

// A null handler logs the error and swallows it without rethrowing.
TEST_F(BriskTest, CatchWithNoHandlerStillLogs) {
  Catch(nullptr, [] { Raise(NewError("logged")); });
  EXPECT_EQ(log_.str(), "logged\n");
}

TEST_F(BriskTest, CatchWithInvalidHandlerRaises) {
  int notAHandler = 0;
  EXPECT_EQ(Raised([&] { Catch(notAHandler, [] {}); }), "brisk.Catch(): invalid arg type <int>");
}

// The error text is written verbatim and is never used as a format.
TEST_F(BriskTest, PercentSignIsLoggedUnchanged) {
  Catch(nullptr, [] { Raise(NewError("100% done %d")); });
  EXPECT_EQ(log_.str(), "100% done %d\n");
}

// Verbosity 0 drops logged errors. Verbosity 2 appends a trace whose lines begin "- (" and name
// this file, with no brisk::Catch frame.
TEST_F(BriskTest, VerbosityControlsLog) {
  SetVerbosity(0);
  Catch(nullptr, [] { Raise(NewError("quiet")); });
  EXPECT_EQ(log_.str(), "");
  SetVerbosity(2);
  Catch(nullptr, [] { Raise(NewError("loud")); });
  std::string out = log_.str();
  EXPECT_EQ(out.rfind("loud\n- (", 0), 0u) << out;
  EXPECT_NE(out.find("brisk_test.cpp:"), std::string::npos) << out;
  EXPECT_EQ(out.find(") brisk::Catch"), std::string::npos) << out;
}

// A line end is added only when it is missing, so the empty text yields a bare one; while the
// output is null, nothing is written.
TEST_F(BriskTest, LogAddsLineEndOnlyWhenMissing) {
  Log("a=%d", 1);
  Log("b\n");
  Log("");
  EXPECT_EQ(log_.str(), "a=1\nb\n\n");
  SetOutput(nullptr);
  Log("dropped");
  EXPECT_EQ(log_.str(), "a=1\nb\n\n");
}

// noinline keeps this helper as a frame of its own, so the frame that Trace leaves out is this one
// and not the test body.
__attribute__((noinline)) std::vector<std::string> TraceFromHelper() { return Trace(); }

TEST_F(BriskTest, TraceStartsAtCallerOfCaller) {
  auto lines = TraceFromHelper();
  ASSERT_FALSE(lines.empty());
  // TraceFromHelper (the direct caller) is left out; this test's body comes first.
  EXPECT_NE(lines[0].find("TraceStartsAtCallerOfCaller"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].rfind("(", 0), 0u);
  EXPECT_NE(lines[0].find("brisk_test.cpp:"), std::string::npos) << lines[0];
  for (const auto& l : lines) EXPECT_EQ(l.find(") brisk::"), std::string::npos) << l;
}

}  // namespace
