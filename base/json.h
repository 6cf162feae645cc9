// The one JSON writer for texts that browsers or other services read.
//
// Like nlohmann's dump, but the characters of HTML markup (<, >, &) and the line and paragraph
// separators U+2028 and U+2029 are written as \u escapes, so the text is safe to embed in HTML.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace base {

// The value as JSON text; `indent` < 0 gives the compact form, otherwise that many blanks a level.
std::string JsonText(const nlohmann::ordered_json& value, int indent = -1);
std::string JsonText(const nlohmann::json& value, int indent = -1);

}  // namespace base
