// Header: the header fields of an HTTP request or response.
//
// Names compare without letter case; a name may carry several values; fields keep the order in
// which they were added, and are written in that order. Names are stored as first given.
// A Header is a plain value: it needs outside locking when shared between threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace web {

class Header {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  // The first value of the name, or "" when it is absent.
  std::string Get(std::string_view name) const;
  // Every value of the name, in order.
  std::vector<std::string> Values(std::string_view name) const;
  // True when the name has at least one value.
  bool Has(std::string_view name) const;
  // Replaces every value of the name by `value`.
  void Set(std::string_view name, std::string_view value);
  // Adds a value to the name, after those already present.
  void Add(std::string_view name, std::string_view value);
  // Removes every value of the name.
  void Del(std::string_view name);

  std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
  std::vector<Field>::const_iterator end() const { return fields_.end(); }
  size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// True when the two names are equal without letter case (ASCII).
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace web
