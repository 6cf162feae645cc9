/*
 * Checks JsonText's escaping of markup characters and separators, its indented form with member
 * order kept, and that invalid UTF-8 is replaced rather than thrown.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(JsonText, EscapesHtmlAndSeparators) {
  nlohmann::ordered_json v = {{"b", "<a href=\"x\">&</a>"}, {"a", "line\u2028para\u2029"}};
  EXPECT_EQ(JsonText(v),
            R"({"b":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","a":"line\u2028para\u2029"})");
}

TEST(JsonText, IndentsAndKeepsMemberOrder) {
  // ordered_json keeps insertion order, so "token" comes before "server".
  nlohmann::ordered_json v = {{"token", ""}, {"server", "http://h:1"}};
  EXPECT_EQ(JsonText(v, 4), "{\n    \"token\": \"\",\n    \"server\": \"http://h:1\"\n}");
}

// The invalid byte 0xFF becomes U+FFFD, whose UTF-8 is EF BF BD.
TEST(JsonText, InvalidUtf8IsReplacedNotThrown) {
  EXPECT_EQ(JsonText(nlohmann::json("a\xff")), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace base
