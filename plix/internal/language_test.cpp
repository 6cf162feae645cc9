/*
 * Tests the language matcher against Accept-Language headers, how registering a language changes
 * matching, and the digit grouping of localizers.
 */
#include "plix/internal/language.h"

#include <gtest/gtest.h>

namespace plix {
namespace {

TEST(Language, MatchesTheAcceptLanguageHeader) {
  struct Case {
    std::string header;
    std::string tag;
  };
  // An invalid header ("!!,zh", or a q value such as "x") falls back to "en" as a whole, and q=0
  // rules a language out, so "en;q=0, zh" gives "zh-Hans".
  Case cases[] = {
      {"", "en"},
      {"zh-CN,en;q=0.8", "zh-Hans"},
      {"zh-CN;q=0.9, en;q=0.8", "zh-Hans"},
      {"zh", "zh-Hans"},
      {"zh-Hans", "zh-Hans"},
      {"en;q=0", "en"},
      {"en;q=0, zh", "zh-Hans"},
      {"en-US,zh;q=0.5", "en"},
      {"ja", "en"},
      {"fr-FR,fr;q=0.9", "en"},
      {"en;q=x", "en"},
      {"zh;q=x", "en"},
      {"!!,zh", "en"},
      {"de;q=0.3, zh-CN;q=0.7", "zh-Hans"},
      {"*", "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchAcceptLanguage(c.header), c.tag) << c.header;
}

TEST(Language, RegisteredLanguagesJoinTheMatcher) {
  EXPECT_EQ(MatchAcceptLanguage("de-DE"), "en");
  // The registration stays in the process-wide registry for every test that runs after this one.
  RegisterLanguage("de");
  EXPECT_EQ(MatchAcceptLanguage("de-DE"), "de");
}

TEST(Localizer, GroupsDigits) {
  const base::Arg args[] = {2592000, "x1000", -1234567};
  EXPECT_EQ(LocalizerFor("en")->Format("%d %s %v", args), "2,592,000 x1000 -1,234,567");
  EXPECT_EQ(LocalizerFor("zh-Hans")->Tag(), "zh-Hans");
}

}  // namespace
}  // namespace plix
