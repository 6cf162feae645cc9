// URL query texts and form values.
//
// `Values` maps a key to its values: keys keep the order of their first appearance, values the
// order in which they came. Parsing follows the HTML form encoding: pairs separated by "&",
// "+" stands for a blank, %XX escapes a byte; an invalid escape (or a ";" separator) is an error,
// raised as a `brisk::Err`. All functions are pure; a Values needs outside locking when shared.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

class Values {
 public:
  using Entry = std::pair<std::string, std::vector<std::string>>;

  // The first value of the key, or "" when it is absent.
  std::string Get(std::string_view key) const;
  // Every value of the key, or nullptr when the key is absent.
  const std::vector<std::string>* Find(std::string_view key) const;
  // True when the key is present (with values or with an empty list).
  bool Has(std::string_view key) const;
  // Adds a value to the key.
  void Add(std::string_view key, std::string_view value);
  // Replaces the values of the key by the one value.
  void Set(std::string_view key, std::string_view value);
  // Removes the key.
  void Del(std::string_view key);
  // The form encoding "k=v&k2=v2", keys sorted, values of a key in their order.
  std::string Encode() const;

  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

// Parses a query or URL-encoded form body; raises on an invalid escape or a ";" separator.
Values ParseQuery(std::string_view query);
// Adds the pairs of the query to `into`, skipping pairs that do not parse.
void ParseQueryLenient(std::string_view query, Values& into);

// Form escaping: a blank becomes "+", bytes outside [A-Za-z0-9-_.~] become %XX.
std::string QueryEscape(std::string_view text);
// Undoes QueryEscape; raises on an invalid escape.
std::string QueryUnescape(std::string_view text);
// Escapes a path segment's bytes for use in a URL path ("/" kept, blanks as %20).
std::string PathEscape(std::string_view path);
// Decodes %XX escapes of a URL path ("+" stays); raises on an invalid escape.
std::string PathUnescape(std::string_view path);

}  // namespace web
