/*
 * Builds the stock checkers, each a lambda that holds its bounds or list by value, plus a rule
 * text.
 */
#include "plix/param/checker.h"

namespace plix {

Checker<int64_t> ValueBetween(int64_t min, int64_t max) {
  Checker<int64_t> c([min, max](const int64_t& v) -> CheckOutcome<int64_t> {
    // Failure arguments start at %[2] because Parse puts the parameter name first.
    if (v < min) return {std::nullopt, "value (%[2]v) less than min (%[3]v)", {v, min}};
    if (v > max) return {std::nullopt, "value (%[2]v) greater than max (%[3]v)", {v, max}};
    return {};
  });
  c.WithHelp("value between %[1]v~%[2]v", min, max);
  return c;
}

Checker<std::string> ValueIsOneOfList(const std::vector<std::string>& values) {
  Checker<std::string> c([values](const std::string& v) -> CheckOutcome<std::string> {
    for (const auto& allowed : values)
      if (v == allowed) return {};
    // With an empty list every value fails.
    return {std::nullopt, "value (%[2]v) is not allowed", {v}};
  });
  std::string list;
  for (const auto& allowed : values) {
    if (!list.empty()) list += ", ";
    // Each allowed text is quoted, so {"a", "b"} gives 'a', 'b'.
    list += base::Sprintf("'%v'", allowed);
  }
  c.WithHelp("one of: %s", list);
  return c;
}

}  // namespace plix
