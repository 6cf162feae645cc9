/*
 * Turns the text values of a Record into numbers, times and JSON. Every getter goes through Find,
 * which treats a missing column and SQL NULL alike. The N-variants return a flag; for strings and
 * numbers it means the value is present even when it did not parse, while for times it means the
 * parse succeeded. Numbers are parsed by ParseNumber and times by ParseRfc3339.
 */
#include <charconv>
#include <cstdio>
#include <ctime>

#include "tabula/tabula.h"

namespace tabula {
namespace {

template <typename T>
std::pair<T, bool> ParseNumber(const std::string& text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used: "12abc", "", " 12" and "+5" all fail, and so does a value out of
  // range for T.
  if (ec != std::errc() || end != text.data() + text.size()) return {T{}, false};
  return {value, true};
}

// RFC 3339: 2006-01-02T15:04:05[.fraction](Z|+hh:mm|-hh:mm).
std::pair<std::chrono::system_clock::time_point, bool> ParseRfc3339(const std::string& s) {
  using namespace std::chrono;
  std::tm tm{};
  int consumed = 0;
  // %n must report 19 characters, so the fields have a fixed width: "2006-1-02T..." fails.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%*1[Tt]%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &consumed) != 6 || consumed != 19)
    return {{}, false};
  size_t i = 19;
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    int digits = 0;
    for (i++; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++, digits++)
      if (digits < 9) nanos = nanos * 10 + (s[i] - '0');
    // A '.' with no digit after it is refused.
    if (digits == 0) return {{}, false};
    for (int d = digits; d < 9; d++) nanos *= 10;
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    i++;
  } else {
    int hh = 0, mm = 0;
    // The offset must be exactly six characters ending the text; "+05:30" gives hh 5 and mm 30, so
    // the offset is 19800 seconds.
    if (i + 6 != s.size() || (s[i] != '+' && s[i] != '-') ||
        std::sscanf(s.c_str() + i + 1, "%2d:%2d", &hh, &mm) != 2 || s[i + 3] != ':')
      return {{}, false};
    // Subtracting the offset turns local time into UTC: 10:00+02:00 becomes 08:00Z.
    offset = (s[i] == '-' ? -1 : 1) * (hh * 3600 + mm * 60);
    i += 6;
  }
  // Each field is checked on its own, and 60 seconds is allowed for a leap second; a day such as
  // 31 in February passes, and timegm carries it into the next month.
  if (i != s.size() || tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 60)
    return {{}, false};
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC.
  time_t secs = timegm(&tm) - offset;
  return {system_clock::time_point(seconds(secs)) + duration_cast<system_clock::duration>(nanoseconds(nanos)), true};
}

}  // namespace

const std::optional<std::string>* Record::Find(const std::string& col) const {
  auto it = values_.find(col);
  return it == values_.end() || !it->second ? nullptr : &it->second;
}

std::string Record::Str(const std::string& col) const { return NStr(col).first; }

std::pair<std::string, bool> Record::NStr(const std::string& col) const {
  const auto* v = Find(col);
  // An empty value gives ("", true), which keeps it apart from NULL.
  return v ? std::pair{**v, true} : std::pair{std::string(), false};
}

int64_t Record::Int(const std::string& col) const { return NInt(col).first; }

std::pair<int64_t, bool> Record::NInt(const std::string& col) const {
  const auto* v = Find(col);
  if (!v) return {0, false};
  // A present but unreadable value such as "abc" gives {0, true}.
  return {ParseNumber<int64_t>(**v).first, true};
}

uint64_t Record::Uint(const std::string& col) const {
  const auto* v = Find(col);
  // There is no flag here: NULL, "-1" or other unreadable text gives 0.
  return v ? ParseNumber<uint64_t>(**v).first : 0;
}

double Record::Float64(const std::string& col) const { return NFloat64(col).first; }

std::pair<double, bool> Record::NFloat64(const std::string& col) const {
  const auto* v = Find(col);
  if (!v) return {0, false};
  return {ParseNumber<double>(**v).first, true};
}

std::chrono::system_clock::time_point Record::Time(const std::string& col) const { return NTime(col).first; }

std::pair<std::chrono::system_clock::time_point, bool> Record::NTime(const std::string& col) const {
  const auto* v = Find(col);
  if (!v) return {{}, false};
  // Unlike NInt, the flag is false for unreadable text.
  return ParseRfc3339(**v);
}

nlohmann::ordered_json Record::MarshalJSON() const {
  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  // Keys follow the map's order, sorted by column name, not the order of the query's columns.
  for (const auto& [name, value] : values_) obj[name] = value ? nlohmann::ordered_json(*value) : nullptr;
  return obj;
}

nlohmann::ordered_json MarshalJSON(const Records& rows) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  // No rows give an empty array.
  for (const auto& r : rows) arr.push_back(r.MarshalJSON());
  return arr;
}

}  // namespace tabula
