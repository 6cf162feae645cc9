/*
 * Splits a text into cleaned lines in one pass over its bytes. ASCII bytes are sorted by hand into
 * line breaks, blanks, kept or dropped characters, and other bytes are decoded as UTF-8 with ICU
 * and classed as white space, printable or neither.
 */
#include "quill/lines.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quill {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Letters, marks, numbers, punctuation and symbols are printable.
bool Printable(UChar32 c) {
  // Control, format, private-use, surrogate, unassigned and separator categories fall outside the
  // mask; separators are turned into blanks before this check.
  constexpr uint32_t kPrintable = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(c) & kPrintable) != 0;
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  // Only these four ASCII characters are trimmed, so "a\v" keeps its vertical tab, which becomes a
  // blank.
  size_t end = text.find_last_not_of(" \t\r\n");
  text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
  // Starting with one empty line gives {""} for empty or all-blank input.
  std::vector<std::string> lines(1);
  lines.back().reserve(text.size());
  const int32_t size = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < size;) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      i++;
      if (c == '\r' || c == '\n') {
        // CR LF counts as one break: in "a\r\nb" the index skips both bytes before the new line
        // starts.
        if (c == '\r' && i < size && text[i] == '\n') i++;
        lines.emplace_back();
      } else if (c == ' ' || (c >= '\t' && c <= '\r')) {
        lines.back() += ' ';
      } else if (c > 0x20 && c != 0x7f) {
        lines.back() += static_cast<char>(c);
      }
      continue;
    }
    // The start is kept so that a valid sequence is copied as its original bytes.
    int32_t start = i;
    UChar32 cp;
    // U8_NEXT moves i past the sequence, or past the bad bytes, and sets cp negative when they are
    // ill-formed: "a\xff" "b" gives "a", U+FFFD, "b".
    U8_NEXT(text.data(), i, size, cp);
    if (cp < 0) lines.back() += kReplacement;
    else if (u_isUWhiteSpace(cp)) lines.back() += ' ';
    else if (Printable(cp)) lines.back().append(text.substr(start, i - start));
  }
  return lines;
}

}  // namespace quill
