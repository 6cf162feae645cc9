#include "plix/internal/language.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <unicode/localematcher.h>
#include <unicode/locid.h>

#include "brisk/brisk.h"
#include "web/request.h"

namespace plix {
namespace {

// The matcher over the registered languages and one shared localizer per registered tag; rebuilt
// whole on every registration and swapped in, so readers never lock.
struct Matcher {
  icu::LocaleMatcher matcher;
  std::map<std::string, std::shared_ptr<const Localizer>, std::less<>> localizers;
};

struct Registry {
  std::mutex mu;
  std::set<std::string> tags;
  std::atomic<std::shared_ptr<const Matcher>> current;
};

std::string TagText(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::string tag = locale.toLanguageTag<std::string>(status);
  return U_SUCCESS(status) ? tag : std::string(kFallbackLanguage);
}

icu::Locale ParseTag(std::string_view text, bool& ok) {
  std::string tag(text);
  std::replace(tag.begin(), tag.end(), '_', '-');
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
  ok = U_SUCCESS(status) && !locale.isBogus() && !tag.empty();
  return locale;
}

// Builds the matcher for English plus the registered tags; called with the registry's mutex held.
void Rebuild(Registry& r) {
  bool ok = false;
  std::vector<icu::Locale> supported{ParseTag(kFallbackLanguage, ok)};
  for (const auto& tag : r.tags) supported.push_back(ParseTag(tag, ok));
  UErrorCode status = U_ZERO_ERROR;
  icu::LocaleMatcher::Builder builder;
  // Without an explicit default the first supported locale would win any non-match.
  builder.setSupportedLocales(supported.begin(), supported.end()).setDefaultLocale(&supported[0]);
  auto built = std::make_shared<Matcher>(Matcher{builder.build(status), {}});
  brisk::Assert(U_SUCCESS(status) != 0, "plix: building the language matcher: %s", u_errorName(status));
  for (const auto& locale : supported) {
    std::string tag = TagText(locale);
    built->localizers.emplace(tag, std::make_shared<const Localizer>(tag));
  }
  r.current.store(std::move(built));
}

Registry& registry() {
  static Registry* r = [] {
    auto* r = new Registry;
    r->tags.insert("zh-Hans");
    Rebuild(*r);
    return r;
  }();
  return *r;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits at the first `c`, both parts trimmed.
std::pair<std::string_view, std::string_view> Split(std::string_view s, char c) {
  size_t i = s.find(c);
  if (i == std::string_view::npos) return {Trim(s), {}};
  return {Trim(s.substr(0, i)), Trim(s.substr(i + 1))};
}

// Removes a leading `c` and the blanks after it; "" when `s` does not start with it.
std::string_view Consume(std::string_view s, char c) {
  if (s.empty() || s[0] != c) return {};
  return Trim(s.substr(1));
}

struct Preference {
  icu::Locale locale;
  double weight;
};

// The header's languages by weight, highest first (stable); empty when any entry or weight is
// invalid. Entries of weight 0 or below are dropped.
std::vector<Preference> ParseAcceptLanguage(std::string_view header) {
  // Names that browsers of old sent instead of tags; "*" asks for nothing in particular.
  static const std::map<std::string_view, std::string_view> kFallbacks = {
      {"english", "en"}, {"deutsch", "de"}, {"italian", "it"}, {"french", "fr"}, {"*", "mul"}};
  std::vector<Preference> prefs;
  while (!header.empty()) {
    auto [entry, rest] = Split(header, ',');
    header = rest;
    if (entry.empty()) continue;
    auto [tag, weightText] = Split(entry, ';');
    bool ok = false;
    icu::Locale locale = ParseTag(tag, ok);
    if (!ok) {
      auto fallback = kFallbacks.find(tag);
      if (fallback == kFallbacks.end()) return {};
      locale = ParseTag(fallback->second, ok);
    }
    double weight = 1;
    if (!weightText.empty()) {
      std::string number(Consume(Consume(weightText, 'q'), '='));
      char* end = nullptr;
      weight = number.empty() ? 0 : std::strtod(number.c_str(), &end);
      if (number.empty() || end != number.c_str() + number.size()) return {};
      if (weight <= 0) continue;
    }
    prefs.push_back({locale, weight});
  }
  std::stable_sort(prefs.begin(), prefs.end(), [](const Preference& a, const Preference& b) { return a.weight > b.weight; });
  return prefs;
}

}  // namespace

std::string Localizer::Format(std::string_view format, std::span<const base::Arg> args) const {
  return base::Format(format, args, base::FormatOptions{.groupDigits = true});
}

void RegisterLanguage(std::string_view tag) {
  bool ok = false;
  icu::Locale locale = ParseTag(tag, ok);
  brisk::Assert(ok, "plix: invalid language tag '%s'", tag);
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.tags.insert(TagText(locale));
  Rebuild(r);
}

std::string MatchAcceptLanguage(std::string_view acceptLanguage) {
  std::vector<Preference> prefs = ParseAcceptLanguage(acceptLanguage);
  if (prefs.empty()) return std::string(kFallbackLanguage);
  std::vector<icu::Locale> locales;
  locales.reserve(prefs.size());
  for (auto& p : prefs) locales.push_back(p.locale);
  std::shared_ptr<const Matcher> m = registry().current.load();
  icu::Locale::RangeIterator<std::vector<icu::Locale>::const_iterator> it(locales.cbegin(), locales.cend());
  UErrorCode status = U_ZERO_ERROR;
  icu::LocaleMatcher::Result result = m->matcher.getBestMatchResult(it, status);
  if (U_FAILURE(status) || result.getSupportedIndex() < 0 || !result.getSupportedLocale())
    return std::string(kFallbackLanguage);
  return TagText(*result.getSupportedLocale());
}

std::string MatchPreferredLanguage(const web::Request& request) {
  return MatchAcceptLanguage(request.Header().Get("Accept-Language"));
}

std::shared_ptr<const Localizer> LocalizerFor(const std::string& tag) {
  std::shared_ptr<const Matcher> m = registry().current.load();
  auto it = m->localizers.find(tag);
  if (it != m->localizers.end()) return it->second;
  return std::make_shared<const Localizer>(tag);
}

}  // namespace plix
