/*
 * Table-driven test of SplitLines: each case pairs an input text with its expected lines, and the
 * case name labels any failure.
 */
#include "quill/lines.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

struct Case {
  const char* name;
  std::string text;
  Lines want;
};

TEST(SplitLines, CleansAndSplits) {
  // The "controls dropped" input is built with an explicit length of 10 so that its embedded NUL
  // stays in the text; ESC is dropped but "[0m" is printable and kept.
  const Case cases[] = {
      {"empty", "", {""}},
      {"one line", "start kestrel on port 80", {"start kestrel on port 80"}},
      {"line feeds", "a\nb", {"a", "b"}},
      {"empty middle line", "a\n\nb", {"a", "", "b"}},
      {"carriage returns", "a\r\nb\rc", {"a", "b", "c"}},
      {"trailing white space", "abc \t\r\n\n", {"abc"}},
      {"only white space", " \n\t", {""}},
      {"leading blanks stay", "  indented", {"  indented"}},
      {"tabs and feeds become blanks", "a\tb\vc\fd", {"a b c d"}},
      {"trailing vertical tab is not trimmed", "a\v", {"a "}},
      {"controls dropped", std::string("a\x01\x1b[0mb\x7f\0c", 10), {"a[0mbc"}},
      {"UTF-8 kept", "héllo 世界 ✓", {"héllo 世界 ✓"}},
      {"Unicode spaces become blanks", "a\u00a0b\u2028c\u3000d", {"a b c d"}},
      {"format characters dropped", "a\u200bb\u00adc\ufeffd", {"abcd"}},
      {"C1 control dropped", "a\u0090b", {"ab"}},
      {"invalid UTF-8 replaced", "a\xff" "b", {"a\uFFFDb"}},
  };
  // EXPECT_EQ goes on after a mismatch, so every failing case is reported in one run.
  for (const auto& c : cases) EXPECT_EQ(quill::SplitLines(c.text), c.want) << c.name;
}

}  // namespace
