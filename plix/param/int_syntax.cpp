/*
 * Parses API integer text by hand: the sign, then the base prefix, then the digits with their
 * underscores, then the range. It raises a formatted error for bad syntax or overflow.
 * UnderscoresOK runs only after the digit loop and only when an underscore was seen, on the text
 * past the sign.
 */
#include "plix/param/int_syntax.h"

#include "brisk/brisk.h"

namespace plix {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when every underscore stands between two digits (a base prefix counting as a digit).
bool UnderscoresOK(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  size_t i = 0;
  // Treating the prefix as a digit lets "0x_ff" pass, while "_1" and "1_" fail.
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
  }
  for (; i < s.size(); i++) {
    char c = Lower(s[i]);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

}  // namespace

int64_t ParseInt64(std::string_view text) {
  auto invalid = [&] { return brisk::Errorf("parsing %q: invalid syntax", text); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) brisk::Raise(invalid());
  std::string_view digits = s;
  unsigned base = 10;
  bool prefixed = false;
  if (s[0] == '0') {
    // A prefix needs at least one character after it, so "0x" alone falls to the plain-zero octal
    // branch and fails on 'x'.
    if (s.size() >= 3 && Lower(s[1]) == 'x') base = 16, digits = s.substr(2), prefixed = true;
    else if (s.size() >= 3 && Lower(s[1]) == 'o') base = 8, digits = s.substr(2), prefixed = true;
    else if (s.size() >= 3 && Lower(s[1]) == 'b') base = 2, digits = s.substr(2), prefixed = true;
    else base = 8, digits = s.substr(1);
  }
  bool underscores = false;
  uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    unsigned d;
    char l = Lower(c);
    if (l >= '0' && l <= '9') d = static_cast<unsigned>(l - '0');
    else if (l >= 'a' && l <= 'z') d = static_cast<unsigned>(l - 'a' + 10);
    else brisk::Raise(invalid());
    if (d >= base) brisk::Raise(invalid());
    // Overflow is noted but the loop goes on, so a later bad character still reports invalid
    // syntax rather than out of range.
    if (value > (UINT64_MAX - d) / base) overflow = true;
    else value = value * base + d;
  }
  // A prefix followed only by underscores, as in "0x_", has no digits.
  if (prefixed && digits.find_first_not_of('_') == std::string_view::npos) brisk::Raise(invalid());
  if (underscores && !UnderscoresOK(s)) brisk::Raise(invalid());
  // The negative limit is one larger: 2^63 becomes INT64_MIN through the unsigned negation below.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (overflow || value > limit) brisk::Raise(brisk::Errorf("parsing %q: value out of range", text));
  return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

}  // namespace plix
