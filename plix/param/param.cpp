/*
 * Implements TypedParam for text and 64-bit integers. Raw texts are converted, or the default is
 * used when they are absent, and they then run through the checkers in order. Any raised error
 * becomes a single "not valid" message.
 */
#include "plix/param/param.h"

#include "brisk/brisk.h"
#include "plix/param/int_syntax.h"

namespace plix {

template <typename T>
std::string TypedParam<T>::TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

template <typename T>
std::string TypedParam<T>::Type() const {
  if constexpr (std::is_same_v<T, std::string>) return "string";
  else return "int64";
}

template <typename T>
T TypedParam<T>::Convert(const std::string& text) const {
  if constexpr (std::is_same_v<T, std::string>) {
    return text;
  } else {
    // An empty text counts as the default, or 0 when there is none, and still goes through the
    // checkers.
    if (text.empty()) return def_.value_or(0);
    return ParseInt64(text);
  }
}

template <typename T>
ParseResult TypedParam<T>::Parse(const RawValues& values) const {
  ParseResult result;
  brisk::Err failure;
  // Raised errors end the body and are kept in failure; these include ParseInt64's and, as the
  // tests show, exceptions thrown by check functions.
  brisk::Catch([&](brisk::Err e) { failure = e; return brisk::Err(); }, [&] {
    std::vector<T> parsed;
    if (auto it = values.find(key_); it != values.end())
      for (const auto& text : it->second) parsed.push_back(Convert(text));
    // A key present with no texts counts as missing, and a default returned here bypasses the
    // checkers.
    if (parsed.empty()) {
      if (req_) result.messages.push_back({omm_, {key_}});
      else if (def_) result.values.push_back(*def_);
      return;
    }
    for (const auto& checker : chk_) {
      std::optional<ParametricMessage> fail = checker.Validate(parsed);
      if (!fail) continue;
      // The rule message comes before the detail, and the detail's arguments get the key prepended
      // as %[1].
      if (!checker.Rule().empty()) result.messages.push_back({checker.Rule(), checker.RuleArgs()});
      std::vector<base::Arg> args{key_};
      args.insert(args.end(), fail->Args.begin(), fail->Args.end());
      result.messages.push_back({fail->Text + " (arg: %[1]s)", std::move(args)});
      return;
    }
    for (auto& v : parsed) result.values.push_back(std::move(v));
  });
  if (failure) {
    result.values.clear();
    result.messages = {{"argument '%[1]s' is not valid (%[2]v)", {key_, base::Arg(failure)}}};
  }
  return result;
}

template class TypedParam<std::string>;
template class TypedParam<int64_t>;

}  // namespace plix
