/*
 * Table-driven tests of Format and Sprintf: each Case holds a format, its arguments and the
 * expected text, and each test runs every case and compares the output. The tables cover the
 * verbs, the "[n]" indexes, the "%!" misuse markers, the %T type names, digit grouping and the
 * exponent rule of FormatFloat.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <limits>

namespace base {
namespace {

// An error value with a fixed text, used both for %v and for %T, whose name comes from demangling
// the dynamic type.
class TestError : public ErrorValue {
 public:
  std::string Text() const override { return "disk full"; }
};

struct Case {
  std::string format;
  std::vector<Arg> args;
  std::string want;
};

TEST(Format, Verbs) {
  // Arg's constructors pick the kind from each initializer's C++ type, so 171u is a Uint, 1.5 a
  // Float and std::string("hi") a String.
  const Case cases[] = {
      {"n=%d", {3}, "n=3"},
      {"%v|%v|%v|%v", {"x", -7, true, 1.5}, "x|-7|true|1.5"},
      {"%s and %s", {"a", std::string("b")}, "a and b"},
      {"100%%", {}, "100%"},
      {"%02x%02X", {10, 171u}, "0aAB"},
      {"%x", {std::string("hi")}, "6869"},
      {"%5d|%-5d|%05d", {42, 42, -42}, "   42|42   |-0042"},
      {"%q", {"a\"b\n"}, "\"a\\\"b\\n\""},
      {"%.2f", {3.14159}, "3.14"},
      {"%v", {nullptr}, "<nil>"},
      {"%v", {std::shared_ptr<const ErrorValue>(std::make_shared<TestError>())}, "disk full"},
      {"%v", {std::shared_ptr<const ErrorValue>()}, "<nil>"},
      {"%v", {nlohmann::json{{"a", 1}}}, "{\"a\":1}"},
      {"%s", {nlohmann::json("text")}, "text"},
      {"%d", {nlohmann::json(5)}, "5"},
      {"%v", {std::numeric_limits<int64_t>::min()}, "-9223372036854775808"},
  };
  // The format is streamed into the failure message, so a failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(Format(c.format, c.args), c.want) << c.format;
}

TEST(Format, IndexedVerbs) {
  // A plain verb after an indexed one goes on from the index, and an index outside 1..argument
  // count gives BADINDEX rather than throwing.
  const Case cases[] = {
      {"%[2]v of %[1]d", {1, "two"}, "two of 1"},
      {"%[1]s %[1]s", {"a"}, "a a"},
      {"%[2]s %s", {"a", "b", "c"}, "b c"},
      // Once an indexed verb is used, unused arguments are not reported.
      {"%[3]v", {1, 2, 3}, "3"},
      {"%[4]v", {1}, "%!v(BADINDEX)"},
      {"%[0]v", {1}, "%!v(BADINDEX)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.format, c.args), c.want) << c.format;
}

TEST(Format, MarkersForMisuse) {
  // Each misuse writes a marker into the output in place of the bad directive, and the rest of the
  // format still prints.
  const Case cases[] = {
      {"%d %d", {1}, "1 %!d(MISSING)"},
      {"%d", {1, "x", true}, "1%!(EXTRA string=x, bool=true)"},
      {"%d", {"x"}, "%!d(string=x)"},
      {"%s", {5}, "%!s(int=5)"},
      {"%d", {nullptr}, "%!d(<nil>)"},
      {"end %", {}, "end %!(NOVERB)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.format, c.args), c.want) << c.format;
}

TEST(Format, TypeNames) {
  const Case cases[] = {
      {"%T", {"s"}, "string"},
      {"%T", {1}, "int"},
      {"%T", {int64_t{1}}, "int64"},
      {"%T", {uint64_t{1}}, "uint64"},
      {"%T", {1u}, "uint"},
      {"%T", {int16_t{1}}, "int16"},
      {"%T", {1.0}, "float64"},
      {"%T", {1.0f}, "float32"},
      {"%T", {false}, "bool"},
      {"%T", {nullptr}, "<nil>"},
      {"%T", {nlohmann::json::array()}, "[]interface {}"},
      {"%T", {std::shared_ptr<const ErrorValue>(std::make_shared<TestError>())},
       "*base::(anonymous namespace)::TestError"},
  };
  // Every case has exactly one argument, so its Text labels the failure.
  for (const auto& c : cases) EXPECT_EQ(Format(c.format, c.args), c.want) << c.args[0].Text();
}

TEST(Format, DigitGrouping) {
  // The option applies to decimal integers and to the integer part of floats, while %s text is
  // left alone.
  FormatOptions grouped{.groupDigits = true};
  const Case cases[] = {
      {"%d", {2592000}, "2,592,000"},
      {"%v", {-1234567}, "-1,234,567"},
      {"%d", {999}, "999"},
      {"%v", {1234.5}, "1,234.5"},
      {"%s", {"1234567"}, "1234567"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.format, c.args, grouped), c.want) << c.format;
}

TEST(Format, SprintfMatchesFormat) {
  EXPECT_EQ(Sprintf("%v ('%s' not installed?)", "exit status 2", "gpg"), "exit status 2 ('gpg' not installed?)");
  // Sprintf with no arguments still builds a non-empty array, since one absent Arg follows the
  // real ones and the span leaves it out.
  EXPECT_EQ(Sprintf("plain"), "plain");
}

TEST(FormatFloat, ShortestWithExponentRule) {
  // The cases lie on both sides of the exponent bounds -4 and 6 and include a negative exponent
  // form and infinity.
  const std::pair<double, std::string> cases[] = {
      {1234567, "1.234567e+06"}, {1e-05, "1e-05"}, {100000, "100000"}, {0.0001, "0.0001"},
      {1.5, "1.5"},              {0.1, "0.1"},     {-2.5e10, "-2.5e+10"}, {0, "0"},
      {1e100, "1e+100"},         {std::numeric_limits<double>::infinity(), "+Inf"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(FormatFloat(v), want);
}

}  // namespace
}  // namespace base
