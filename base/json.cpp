/*
 * JsonText dumps a value with nlohmann's writer, keeping non-ASCII as UTF-8 and replacing invalid
 * UTF-8 instead of throwing, then escapes HTML markup characters and the two separators in the
 * finished text. The same escaping serves both ordered and unordered JSON.
 */
#include "base/json.h"

namespace base {
namespace {

// Outside strings JSON text holds none of these characters, so escaping every occurrence is safe.
std::string EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
             (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string JsonText(const nlohmann::ordered_json& value, int indent) {
  // The arguments are the indent, blank as the fill character, ensure_ascii off (so the separators
  // arrive raw and need the pass above) and replacement of invalid UTF-8.
  return EscapeHtml(value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string JsonText(const nlohmann::json& value, int indent) {
  return EscapeHtml(value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace base
