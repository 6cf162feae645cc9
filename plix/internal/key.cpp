/*
 * Key normalises names. Pure-ASCII names take a fast path that trims ASCII white space and
 * lower-cases A to Z; a name with any byte of 0x80 or above goes whole through ICU, for Unicode
 * white space and root-locale lower case. Num turns a base::Arg of integer or floating kind into
 * an int64, with an error for other kinds.
 */
#include "plix/internal/key.h"

#include <cmath>
#include <limits>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace plix {
namespace {

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Names outside ASCII: Unicode white space and Unicode lower case.
std::string UnicodeKey(std::string_view name) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), name.size()));
  int32_t begin = 0, end = s.length();
  while (begin < end && u_isUWhiteSpace(s.char32At(begin))) begin = s.moveIndex32(begin, 1);
  while (end > begin && u_isUWhiteSpace(s.char32At(s.moveIndex32(end, -1)))) end = s.moveIndex32(end, -1);
  std::string out;
  // The root locale gives language-neutral case mappings.
  icu::UnicodeString(s, begin, end - begin).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

std::string Key(std::string_view name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) return UnicodeKey(name);
  size_t begin = 0, end = name.size();
  while (begin < end && IsAsciiSpace(name[begin])) begin++;
  while (end > begin && IsAsciiSpace(name[end - 1])) end--;
  std::string out(name.substr(begin, end - begin));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::pair<int64_t, brisk::Err> Num(const base::Arg& value) {
  using K = base::Arg::Kind;
  switch (value.kind()) {
    case K::Int:
      return {value.Int(), nullptr};
    case K::Uint:
      return {static_cast<int64_t>(value.Uint()), nullptr};
    case K::Float: {
      // Cuts toward zero: 2.9 becomes 2 and -2.9 becomes -2.
      double f = std::trunc(value.Float());
      // NaN gives 0 without an error.
      if (std::isnan(f)) return {0, nullptr};
      // The literal rounds to 2^63 as a double, so every value outside the int64 range is clamped
      // here instead of being cast, which the language leaves undefined.
      if (f >= 9223372036854775807.0) return {std::numeric_limits<int64_t>::max(), nullptr};
      // -2^63 itself also lands here, and min is that same value.
      if (f <= -9223372036854775808.0) return {std::numeric_limits<int64_t>::min(), nullptr};
      return {static_cast<int64_t>(f), nullptr};
    }
    default:
      return {0, brisk::Errorf("Num: cannot cast '%T' into '%T'", value, 0)};
  }
}

}  // namespace plix
