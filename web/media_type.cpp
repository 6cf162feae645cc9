// Parsing of media types with parameters ("multipart/form-data; boundary=x").
#include <cctype>

#include "brisk/brisk.h"
#include "web/form.h"

namespace web {

namespace {

// Control characters, space, DEL and bytes above it are never token characters, and neither are
// the specials listed below.
bool isTokenChar(unsigned char c) {
  if (c <= ' ' || c >= 0x7f) return false;
  static constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  return kSpecials.find(char(c)) == std::string_view::npos;
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  s = trimLeft(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes the leading token off `s`; "" when there is none.
std::string_view consumeToken(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && isTokenChar(static_cast<unsigned char>(s[n]))) n++;
  std::string_view tok = s.substr(0, n);
  s.remove_prefix(n);
  return tok;
}

// Takes a token or a quoted string off `s` into `out`; false when neither is there.
bool consumeValue(std::string_view& s, std::string& out) {
  if (s.empty()) return false;
  if (s.front() != '"') {
    std::string_view tok = consumeToken(s);
    out = tok;
    return !tok.empty();
  }
  out.clear();
  // Inside the quotes a backslash takes the next character literally. A string with no closing
  // quote returns false and leaves s unchanged.
  for (size_t i = 1; i < s.size(); i++) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\' && i + 1 < s.size()) c = s[++i];
    out.push_back(c);
  }
  return false;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The type is everything before the first semicolon, trimmed. A lone token with no slash, such as
// form-data, is accepted, as Content-Disposition values need.
std::string ParseMediaType(std::string_view value, std::map<std::string, std::string>* params) {
  size_t semi = value.find(';');
  std::string_view type = trim(value.substr(0, semi));
  if (type.empty()) brisk::Raise(brisk::NewError("mime: no media type"));
  std::string_view rest = type;
  consumeToken(rest);
  // Nothing was consumed, so the first character is not a token character.
  if (rest.size() == type.size()) brisk::Raise(brisk::NewError("mime: no media type"));
  if (!rest.empty()) {
    if (rest.front() != '/') brisk::Raise(brisk::NewError("mime: expected slash after first token"));
    rest.remove_prefix(1);
    if (consumeToken(rest).empty()) brisk::Raise(brisk::NewError("mime: expected token after slash"));
    if (!rest.empty()) brisk::Raise(brisk::NewError("mime: unexpected content after media subtype"));
  }
  std::map<std::string, std::string> found;
  // The parameters begin at the semicolon itself, so each round of the loop expects one.
  std::string_view ps = semi == std::string_view::npos ? std::string_view() : value.substr(semi);
  while (true) {
    ps = trimLeft(ps);
    if (ps.empty()) break;
    if (ps.front() != ';') brisk::Raise(brisk::NewError("mime: invalid media parameter"));
    ps = trimLeft(ps.substr(1));
    // A trailing semicolon with nothing after it ends the list without error.
    if (ps.empty()) break;
    std::string name = lower(consumeToken(ps));
    ps = trimLeft(ps);
    std::string val;
    // For example, "text/plain; charset" has a name but no = after it, so it raises here.
    if (name.empty() || ps.empty() || ps.front() != '=') brisk::Raise(brisk::NewError("mime: invalid media parameter"));
    ps = trimLeft(ps.substr(1));
    if (!consumeValue(ps, val)) brisk::Raise(brisk::NewError("mime: invalid media parameter"));
    // Names are lower-cased before the emplace, so a=1 and A=2 collide.
    if (!found.emplace(name, val).second) brisk::Raise(brisk::NewError("mime: duplicate parameter name"));
  }
  // params is written only once every parameter has parsed, so a raise leaves the caller's map
  // untouched.
  if (params) *params = std::move(found);
  return lower(type);
}

}  // namespace web
