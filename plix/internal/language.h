// The language registry, the language matcher and the localizer.
//
// The registry holds the languages the API speaks; Simplified Chinese (zh-Hans) is registered when
// the framework first uses it, English (en) is always there and is the fallback. A call's language
// is the registered language that best matches its Accept-Language header under the CLDR matching
// rules. Messages are never translated: a localizer only formats, writing integers with a comma
// every three digits as both languages do.
//
// RegisterLanguage belongs to start-up, before the server listens; everything else may be called
// from any thread at any time. A Localizer is immutable.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/format.h"

namespace web {
class Request;
}  // namespace web

namespace plix {

// A message formatter bound to one language tag.
class Localizer {
 public:
  explicit Localizer(std::string tag) : tag_(std::move(tag)) {}
  // The BCP 47 tag, such as "en" or "zh-Hans".
  const std::string& Tag() const { return tag_; }
  // The filled format, integers with digit grouping ("%d" of 2592000 gives "2,592,000").
  std::string Format(std::string_view format, std::span<const base::Arg> args) const;

 private:
  std::string tag_;
};

// The tag of the fallback language, "en".
inline constexpr std::string_view kFallbackLanguage = "en";

// Adds a language (a BCP 47 tag) to the registry and rebuilds the matcher; raises on a bad tag.
void RegisterLanguage(std::string_view tag);

// The tag of the registered language that best matches an Accept-Language header text; "en" when
// the header is empty or invalid, or nothing registered matches it.
std::string MatchAcceptLanguage(std::string_view acceptLanguage);

// The tag for a call: MatchAcceptLanguage of the request's Accept-Language header.
std::string MatchPreferredLanguage(const web::Request& request);

// The localizer of the tag; localizers of one tag are shared.
std::shared_ptr<const Localizer> LocalizerFor(const std::string& tag);

}  // namespace plix
