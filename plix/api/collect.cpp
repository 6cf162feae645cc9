#include "plix/api/collect.h"

#include <map>

#include <nlohmann/json.hpp>

#include "brisk/brisk.h"
#include "plix/internal/key.h"
#include "web/form.h"

namespace plix {
namespace {

constexpr int64_t kMultipartMemory = 10 << 20;

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && Space(s[i])) i++;
  return i;
}

// The index after the JSON string that starts at s[i].
size_t StringEnd(std::string_view s, size_t i) {
  for (i++; i < s.size(); i++) {
    if (s[i] == '\\') i++;
    else if (s[i] == '"') return i + 1;
  }
  return s.size();
}

// The index after the JSON value that starts at s[i] (the text is known to be valid JSON).
size_t ValueEnd(std::string_view s, size_t i) {
  int depth = 0;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c == '"') {
      i = StringEnd(s, i) - 1;
      if (depth == 0) return i + 1;
    } else if (c == '{' || c == '[') {
      depth++;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || Space(c))) {
      return i;
    }
  }
  return s.size();
}

// The texts of a member: a JSON string gives itself, a list of JSON strings its items, anything
// else its raw JSON text.
std::vector<std::string> MemberTexts(const std::string& raw) {
  nlohmann::json v = nlohmann::json::parse(raw);
  if (v.is_string()) return {v.get<std::string>()};
  if (v.is_array()) {
    std::vector<std::string> items;
    for (const auto& item : v) {
      if (!item.is_string()) return {raw};
      items.push_back(item.get<std::string>());
    }
    return items;
  }
  return {raw};
}

// Adds one source's values: names normalised, lists of one name joined, then replacing the lists
// that earlier sources set.
template <typename Entries>
void Merge(RawValues& into, const Entries& entries) {
  RawValues source;
  for (const auto& [name, values] : entries) {
    auto& list = source[Key(name)];
    list.insert(list.end(), values.begin(), values.end());
  }
  for (auto& [name, values] : source) into[name] = std::move(values);
}

std::string ReadBody(web::Request& r) {
  std::string body;
  char buf[16 * 1024];
  while (size_t n = r.Body().Read(buf, sizeof buf)) body.append(buf, n);
  return body;
}

std::string MediaType(const web::Request& r) {
  std::string type;
  brisk::Catch([](brisk::Err) { return brisk::Err(); }, [&] { type = web::ParseMediaType(r.Header().Get("Content-Type")); });
  return type;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> JsonMembers(std::string_view body) {
  nlohmann::json parsed = nlohmann::json::parse(body);
  brisk::Assert(parsed.is_object(), "json: cannot unmarshal %s into an object", parsed.type_name());
  std::vector<std::pair<std::string, std::string>> members;
  size_t i = SkipSpace(body, 0) + 1;  // after "{"
  while (true) {
    i = SkipSpace(body, i);
    if (i >= body.size() || body[i] == '}') break;
    if (body[i] == ',') i = SkipSpace(body, i + 1);
    size_t keyEnd = StringEnd(body, i);
    std::string name = nlohmann::json::parse(body.substr(i, keyEnd - i)).get<std::string>();
    i = SkipSpace(body, SkipSpace(body, keyEnd) + 1);  // after ":"
    size_t end = ValueEnd(body, i);
    members.emplace_back(std::move(name), std::string(body.substr(i, end - i)));
    i = end;
  }
  return members;
}

RawValues CollectArgs(web::Request& r, bool rawJSON, const std::vector<std::pair<std::string, std::string>>& pathValues) {
  RawValues values;

  std::vector<std::pair<std::string, std::vector<std::string>>> headers;
  for (const auto& field : r.Header()) {
    std::string key = Key(field.name);
    if (key.starts_with("x-")) headers.push_back({key.substr(2), {field.value}});
  }
  Merge(values, headers);

  const std::string& m = r.Method();
  if (m == "POST" || m == "PUT" || m == "PATCH") {
    std::string type = MediaType(r);
    if (type == "multipart/form-data" || type == "application/x-www-form-urlencoded") {
      if (type == "multipart/form-data") r.ParseMultipartForm(kMultipartMemory);
      else r.ParseForm();
      Merge(values, r.Form());
    } else if (type == "application/json" && !rawJSON) {
      std::string body = ReadBody(r);
      if (SkipSpace(body, 0) < body.size()) {
        // A name given twice keeps its last value, as a JSON object decoder does.
        std::map<std::string, std::vector<std::string>> members;
        for (auto& [name, raw] : JsonMembers(body)) members[name] = MemberTexts(raw);
        Merge(values, members);
      }
    }
  }

  Merge(values, r.Query());

  std::vector<std::pair<std::string, std::vector<std::string>>> path;
  for (const auto& [name, value] : pathValues) path.push_back({name, {value}});
  Merge(values, path);
  return values;
}

}  // namespace plix
