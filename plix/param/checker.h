// Checkers: the rules a parameter's values must pass.
//
// A checker has a check function and a rule text (a help format describing the rule, with its
// arguments). The function returns, for one value, an optional replacement and a message format
// (empty when the value passes) with its arguments; in that format the parameter's name is
// argument 1, so the checker's own arguments start at %[2]. Checkers are built at start-up and only
// read afterwards; check functions must keep no per-call state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "plix/internal/reply.h"

namespace plix {

// What a check function says about one value.
template <typename T>
struct CheckOutcome {
  std::optional<T> replacement;  // takes the value's place when set
  std::string format;            // empty: the value passes
  std::vector<base::Arg> args;   // arguments of `format` from %[2] on
};

template <typename T>
using CheckerFunc = std::function<CheckOutcome<T>(const T&)>;

template <typename T>
class Checker {
 public:
  Checker() = default;
  explicit Checker(CheckerFunc<T> f) : chkf_(std::move(f)) {}

  // Replaces the rule text and its arguments.
  template <typename... A>
  Checker& WithHelp(std::string format, const A&... args) {
    rule_ = std::move(format);
    rarg_ = {base::Arg(args)...};
    return *this;
  }
  const std::string& Rule() const { return rule_; }
  const std::vector<base::Arg>& RuleArgs() const { return rarg_; }

  // Checks the values in order, writing replacements back; the first failure (its format and
  // arguments), or nothing when all pass or there is no function.
  std::optional<ParametricMessage> Validate(std::vector<T>& values) const {
    if (!chkf_) return std::nullopt;
    for (T& v : values) {
      CheckOutcome<T> out = chkf_(v);
      if (!out.format.empty()) return ParametricMessage{std::move(out.format), std::move(out.args)};
      if (out.replacement) v = std::move(*out.replacement);
    }
    return std::nullopt;
  }

 private:
  CheckerFunc<T> chkf_;
  std::string rule_;
  std::vector<base::Arg> rarg_;
};

// Passes min <= value <= max; rule "value between %[1]v~%[2]v".
Checker<int64_t> ValueBetween(int64_t min, int64_t max);

// Passes a text equal, byte for byte, to one of the values; rule "one of: 'a', 'b'".
Checker<std::string> ValueIsOneOfList(const std::vector<std::string>& values);
template <typename... S>
Checker<std::string> ValueIsOneOf(const S&... values) {
  return ValueIsOneOfList(std::vector<std::string>{std::string(values)...});
}

// A checker with the function and no rule.
template <typename T>
Checker<T> NewChecker(CheckerFunc<T> f) {
  return Checker<T>(std::move(f));
}

}  // namespace plix
