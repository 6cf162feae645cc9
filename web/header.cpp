/*
 * Implements Header as a flat vector of fields searched linearly, matching names without ASCII
 * letter case, so each lookup is one pass and insertion order is kept.
 */
#include "web/header.h"

#include <algorithm>

namespace web {

namespace {
// ASCII only and independent of the locale, unlike std::tolower.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string Header::Get(std::string_view name) const {
  for (const Field& f : fields_) {
    if (EqualFold(f.name, name)) return f.value;
  }
  return "";
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const Field& f : fields_) {
    if (EqualFold(f.name, name)) out.push_back(f.value);
  }
  return out;
}

bool Header::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.name, name); });
}

void Header::Set(std::string_view name, std::string_view value) {
  // Set keeps the position of the first matching field and overwrites its value, then removes
  // every later match. So a name added twice and then set stays where it first appeared, with one
  // value.
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.name, name); });
  if (it == fields_.end()) {
    Add(name, value);
    return;
  }
  it->value = value;
  // remove_if starts just past it, so the kept field never moves and erase touches only later
  // elements.
  fields_.erase(std::remove_if(it + 1, fields_.end(), [&](const Field& f) { return EqualFold(f.name, name); }),
                fields_.end());
}

void Header::Add(std::string_view name, std::string_view value) {
  fields_.push_back(Field{std::string(name), std::string(value)});
}

void Header::Del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.name, name); }),
                fields_.end());
}

}  // namespace web
