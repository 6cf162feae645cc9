/*
 * Tests integer syntax and parameter parsing. Each case feeds raw texts to Parse, then compares
 * the values and the English-formatted messages; those messages show numbers with thousands
 * separators.
 */
#include "plix/param/param.h"

#include <gtest/gtest.h>

#include "brisk/brisk.h"
#include "plix/param/int_syntax.h"

namespace plix {
namespace {

// The messages of a parse, each formatted by a localizer as the 400 reply shows them.
std::vector<std::string> Texts(const ParseResult& r) {
  std::vector<std::string> out;
  // Each message is formatted with its own arguments, so %[1] there is the parameter name.
  for (const auto& m : r.messages) out.push_back(LocalizerFor("en")->Format(m.Text, m.Args));
  return out;
}

TEST(ParseInt64, AcceptsTheIntegerSyntax) {
  struct Case {
    std::string text;
    int64_t value;
  };
  // "010" and "0_7" are octal through the leading zero. The last two cases are the int64 limits,
  // which rely on the wider negative limit.
  Case cases[] = {{"0", 0},       {"42", 42},       {"-42", -42},  {"+7", 7},       {"0x10", 16}, {"0X1f", 31},
                  {"010", 8},     {"0o17", 15},     {"0O17", 15},  {"0b101", 5},    {"0B1", 1},   {"1_000", 1000},
                  {"0x_ff", 255}, {"0_7", 7},       {"-0x10", -16},
                  {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}};
  for (const auto& c : cases) EXPECT_EQ(ParseInt64(c.text), c.value) << c.text;
}

TEST(ParseInt64, RejectsBadText) {
  struct Case {
    std::string text;
    std::string err;
  };
  // "08" fails because 8 is no octal digit, and " 1" because no space is trimmed. The two
  // 2^63-side texts exceed their limits by one.
  Case cases[] = {
      {"08", R"(parsing "08": invalid syntax)"},         {"12a", R"(parsing "12a": invalid syntax)"},
      {"", R"(parsing "": invalid syntax)"},             {"-", R"(parsing "-": invalid syntax)"},
      {"0x", R"(parsing "0x": invalid syntax)"},         {"1__0", R"(parsing "1__0": invalid syntax)"},
      {"_1", R"(parsing "_1": invalid syntax)"},         {"1_", R"(parsing "1_": invalid syntax)"},
      {" 1", R"(parsing " 1": invalid syntax)"},         {"0b2", R"(parsing "0b2": invalid syntax)"},
      {"9223372036854775808", R"(parsing "9223372036854775808": value out of range)"},
      {"-9223372036854775809", R"(parsing "-9223372036854775809": value out of range)"},
      {"99999999999999999999999", R"(parsing "99999999999999999999999": value out of range)"},
  };
  for (const auto& c : cases) {
    brisk::Err err;
    // Catch hands the raised error to the first lambda, which keeps it for the checks.
    brisk::Catch([&](brisk::Err e) { err = e; return brisk::Err(); }, [&] { ParseInt64(c.text); });
    ASSERT_NE(err, nullptr) << c.text;
    EXPECT_EQ(err->Text(), c.err);
  }
}

TEST(Param, IntegerDefaultsAndConversion) {
  auto ttl = Int64Param("TTL").WithDefault(604800);
  struct Case {
    RawValues values;
    std::vector<nlohmann::json> parsed;
    std::vector<std::string> messages;
  };
  // An empty text and a missing key both give the default. One bad text among good ones drops all
  // the values.
  Case cases[] = {
      {{{"ttl", {""}}}, {604800}, {}},
      {{}, {604800}, {}},
      {{{"ttl", {"0x10"}}}, {16}, {}},
      {{{"ttl", {"010", "5"}}}, {8, 5}, {}},
      {{{"ttl", {"08"}}}, {}, {R"(argument 'ttl' is not valid (parsing "08": invalid syntax))"}},
      {{{"ttl", {"1", "12a"}}}, {}, {R"(argument 'ttl' is not valid (parsing "12a": invalid syntax))"}},
  };
  for (const auto& c : cases) {
    ParseResult r = ttl.Parse(c.values);
    EXPECT_EQ(r.values, c.parsed);
    EXPECT_EQ(Texts(r), c.messages);
  }
  // Name returns "ttl" for the name given as "TTL", as Key normalises it.
  EXPECT_EQ(ttl.Name(), "ttl");
  EXPECT_EQ(ttl.Type(), "int64");
  EXPECT_EQ(StringParam("x").Type(), "string");
}

TEST(Param, RangeCheckGivesTheRuleThenTheDetail) {
  auto ttl = Int64Param("ttl").WithCheckers(ValueBetween(60, 2592000));
  struct Case {
    std::string text;
    std::vector<std::string> messages;
  };
  // The empty text converts to 0 because this parameter has no default, and 0 then fails the
  // minimum.
  Case cases[] = {
      {"60", {}},
      {"2592000", {}},
      {"59", {"value between 60~2,592,000", "value (59) less than min (60) (arg: ttl)"}},
      {"2592001", {"value between 60~2,592,000", "value (2,592,001) greater than max (2,592,000) (arg: ttl)"}},
      {"", {"value between 60~2,592,000", "value (0) less than min (60) (arg: ttl)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Texts(ttl.Parse({{"ttl", {c.text}}})), c.messages) << c.text;
  auto small = Int64Param("ttl").WithCheckers(ValueBetween(1, 5));
  // The failure on the second text reports only that text, and no value is returned.
  EXPECT_EQ(Texts(small.Parse({{"ttl", {"3", "9"}}})),
            (std::vector<std::string>{"value between 1~5", "value (9) greater than max (5) (arg: ttl)"}));
}

TEST(Param, ChoiceCheckIsExact) {
  auto chan = StringParam("chan").IsRequired().WithCheckers(ValueIsOneOf("alpha", "beta", "stable"));
  EXPECT_EQ(chan.Parse({{"chan", {"beta"}}}).values, std::vector<nlohmann::json>{"beta"});
  // Matching is case-sensitive, so "Alpha" fails.
  EXPECT_EQ(Texts(chan.Parse({{"chan", {"Alpha"}}})),
            (std::vector<std::string>{"one of: 'alpha', 'beta', 'stable'", "value (Alpha) is not allowed (arg: chan)"}));
  // A WithHelp on the checker replaces the stock rule text.
  auto custom = StringParam("chan").WithCheckers(ValueIsOneOf("a").WithHelp("通道名必须是%s", "a"));
  EXPECT_EQ(Texts(custom.Parse({{"chan", {"b"}}}))[0], "通道名必须是a");
}

TEST(Param, RequiredAndMissing) {
  EXPECT_EQ(Texts(StringParam("site").IsRequired().Parse({})), std::vector<std::string>{"missing required argument 'site'"});
  // The custom message is trimmed, and its %s receives the name.
  EXPECT_EQ(Texts(StringParam("site").IsRequired("  需要站点 %s ").Parse({})), std::vector<std::string>{"需要站点 site"});
  // A blank custom message keeps the default one.
  EXPECT_EQ(Texts(StringParam("site").IsRequired("   ").Parse({})), std::vector<std::string>{"missing required argument 'site'"});
  // The empty text is a value.
  EXPECT_EQ(StringParam("site").IsRequired().Parse({{"site", {""}}}).values, std::vector<nlohmann::json>{""});
  // A parameter that is neither required nor defaulted gives no values when absent.
  EXPECT_TRUE(StringParam("site").Parse({}).values.empty());
  EXPECT_EQ(StringParam("site").WithDefault("h0").Parse({}).values, std::vector<nlohmann::json>{"h0"});
  brisk::Err err;
  // A second message argument raises when the parameter is built.
  brisk::Catch([&](brisk::Err e) { err = e; return brisk::Err(); }, [] { StringParam("x").IsRequired("a", "b"); });
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Text(), "IsRequired(): too many arguments");
}

TEST(Param, CheckFunctionsReplaceValuesAndReportWithTheName) {
  auto upper = NewChecker<std::string>([](const std::string& v) -> CheckOutcome<std::string> {
    // %[1]s is the parameter name and %[2]d is the 3 given here.
    if (v.empty()) return {std::nullopt, "empty %[1]s, wanted %[2]d letters", {3}};
    // The thrown exception reaches Parse's catch and becomes a "not valid" message.
    if (v == "boom") throw std::runtime_error("exploded");
    std::string u = v;
    for (char& c : u) c = static_cast<char>(std::toupper(c));
    return {u, "", {}};
  });
  auto name = StringParam("name").WithCheckers(upper);
  EXPECT_EQ(name.Parse({{"name", {"ab", "cd"}}}).values, (std::vector<nlohmann::json>{"AB", "CD"}));
  // "ab" passes before "" fails, yet the result holds only the failure.
  EXPECT_EQ(Texts(name.Parse({{"name", {"ab", ""}}})), std::vector<std::string>{"empty name, wanted 3 letters (arg: name)"});
  EXPECT_EQ(Texts(name.Parse({{"name", {"boom"}}})), std::vector<std::string>{"argument 'name' is not valid (exploded)"});
  // The first failing checker ends the parse.
  auto two = Int64Param("n").WithCheckers(ValueBetween(0, 10), ValueBetween(5, 6));
  // 11 fails the first checker, so the second never runs; 7 passes the first and fails the second.
  EXPECT_EQ(Texts(two.Parse({{"n", {"11"}}}))[0], "value between 0~10");
  EXPECT_EQ(Texts(two.Parse({{"n", {"7"}}}))[0], "value between 5~6");
}

}  // namespace
}  // namespace plix
