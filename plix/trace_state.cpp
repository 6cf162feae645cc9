/*
 * Validates W3C tracestate keys and values and keeps them in a TraceStates map that is ordered for
 * output by when each entry was set. CheckTraceStateKey splits a key at its first '@' and checks
 * each part through CheckPart. CheckTraceStateValue trims trailing blanks, then checks length and
 * characters. Set runs both checks before it takes the mutex, and stamps each entry with a rising
 * counter; Text sorts by that counter, highest first, and Clear resets it.
 */
#include "plix/trace_state.h"

#include <algorithm>
#include <vector>

#include "base/format.h"

namespace plix {
namespace {

bool StartChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }
bool KeyChar(char c) { return StartChar(c) || c == '*' || c == '-' || c == '/' || c == '_'; }

brisk::Err CheckPart(std::string_view part, std::string_view what, size_t max) {
  if (part.empty() || part.size() > max)
    return brisk::Errorf("tracestate: length of '%s' must be between 1 and %d", what, max);
  if (!StartChar(part[0])) return brisk::NewError("tracestate key must start with a digit or lowercase letter");
  for (char c : part.substr(1))
    if (!KeyChar(c)) return brisk::Errorf("tracestate key contains invalid character 0x%02X", static_cast<unsigned char>(c));
  return nullptr;
}

}  // namespace

std::pair<std::string, brisk::Err> CheckTraceStateKey(std::string_view key) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (!key.empty() && space(key.front())) key.remove_prefix(1);
  while (!key.empty() && space(key.back())) key.remove_suffix(1);
  size_t at = key.find('@');
  brisk::Err err = at == std::string_view::npos ? CheckPart(key, "simple-key", 256) : CheckPart(key.substr(0, at), "tenant-id", 241);
  // The system-id is checked only when the tenant part passed. "t@s@x" splits at the first '@', so
  // the system-id "s@x" fails with '@' as an invalid character.
  if (!err && at != std::string_view::npos) err = CheckPart(key.substr(at + 1), "system-id", 14);
  return {std::string(key), err};
}

std::pair<std::string, brisk::Err> CheckTraceStateValue(std::string_view value) {
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  if (value.empty() || value.size() > 256) return {"", brisk::NewError("tracestate: length of value must be between 1 and 256")};
  for (char c : value) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e || c == ',' || c == '=')
      return {"", brisk::Errorf("tracestate value contains invalid character 0x%02X", u)};
  }
  return {std::string(value), nullptr};
}

brisk::Err TraceStates::Set(std::string_view key, std::string_view value) {
  auto [k, keyErr] = CheckTraceStateKey(key);
  if (keyErr) return keyErr;
  auto [v, valueErr] = CheckTraceStateValue(value);
  if (valueErr) return valueErr;
  std::lock_guard lock(mu_);
  // Setting an existing key again gives it a new counter and moves it to the front of Text:
  // setting "a", then "b", then "a" again prints "a=3,b=2".
  entries_[k] = Entry{std::move(v), counter_++};
  return nullptr;
}

std::string TraceStates::Get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  return it == entries_.end() ? "" : it->second.value;
}

std::string TraceStates::Text() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<uint16_t, std::string>> items;
  for (const auto& [k, e] : entries_) items.emplace_back(e.order, k + "=" + e.value);
  // Descending order puts the highest counter, which belongs to the most recent Set, first.
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ",";
    out += item.second;
  }
  return out;
}

void TraceStates::Clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
  counter_ = 0;
}

}  // namespace plix
