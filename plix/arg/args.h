// Args: the parsed, typed arguments of one API call, its call context and its extras.
//
// Values are kept under the normalised name (Key) as lists of JSON values: parameters store texts
// and 64-bit integers. The context carries what one action leaves for the next; the auth layer
// stores the caller's user id (std::string) under "uid" and access level (int64_t) under "level".
// Extras are the collected texts of names that no parameter declared.
//
// Args objects come from a process-wide, thread-safe pool (Acquire) and go back with Release; one
// belongs to one call at a time and needs no locking inside it.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "brisk/error.h"
#include "plix/internal/key.h"
#include "plix/internal/language.h"

namespace plix {

// Texts by normalised name: what argument collection gathered, and the extras.
using RawValues = std::map<std::string, std::vector<std::string>>;

class Args {
 public:
  // An empty Args from the pool.
  static Args* Acquire();
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  // Appends the value to the list of Key(name).
  void Add(std::string_view name, nlohmann::json value);
  // Replaces the list of Key(name).
  template <typename... V>
  void Set(std::string_view name, const V&... values) {
    SetValues(name, std::vector<nlohmann::json>{nlohmann::json(values)...});
  }
  void SetValues(std::string_view name, std::vector<nlohmann::json> values);
  // Removes Key(name).
  void Del(std::string_view name);
  bool Has(std::string_view name) const;
  // The first value of Key(name), or null.
  nlohmann::json Value(std::string_view name) const;
  // The values of Key(name), possibly none.
  const std::vector<nlohmann::json>& Values(std::string_view name) const;
  // The names that hold values, in no fixed order.
  std::vector<std::string> Keys() const;

  // Sets the context entry Key(name); returns this Args.
  Args& WithContext(std::string_view name, std::any value);
  // The context entry Key(name); an empty std::any when absent.
  std::any Context(std::string_view name) const;
  bool HasContext(std::string_view name) const;

  void SetExtras(RawValues values);
  // The extras; empty when none were set.
  const RawValues& Extras() const;
  // The first extra text of the name exactly as given (extras are stored normalised), or "".
  std::string Extra(const std::string& name) const;

  Args& WithLocalizer(std::shared_ptr<const plix::Localizer> localizer);
  const std::shared_ptr<const plix::Localizer>& Localizer() const { return i18n_; }

  // One JSON object of the extras and the arguments (an argument replacing an extra of its name),
  // keys in byte order; or the encoder's error text.
  std::string String() const;
  // Empties this Args and returns it to the pool; it must not be used afterwards.
  void Release();

 private:
  Args() = default;

  std::unordered_map<std::string, std::vector<nlohmann::json>> args_;
  std::unordered_map<std::string, std::any> ctxt_;
  std::unique_ptr<RawValues> xtra_;
  std::shared_ptr<const plix::Localizer> i18n_;
};

namespace detail {
template <typename T>
bool Holds(const nlohmann::json& v) {
  if constexpr (std::is_same_v<T, std::string>) return v.is_string();
  else if constexpr (std::is_same_v<T, bool>) return v.is_boolean();
  else if constexpr (std::is_same_v<T, int64_t>) return v.is_number_integer() && !v.is_number_unsigned();
  else if constexpr (std::is_same_v<T, uint64_t>) return v.is_number_unsigned();
  else if constexpr (std::is_same_v<T, double>) return v.is_number_float();
  else static_assert(sizeof(T) == 0, "argument values are texts, truth values, integers or floats");
}
template <typename T>
T As(const std::string& key, const nlohmann::json& v) {
  if (!Holds<T>(v)) brisk::Raise(brisk::Errorf("arg.gets: type of '%s' is '%T', not '%T'", key, v, T{}));
  return v.get<T>();
}
}  // namespace detail

// The first value of Key(name) as a T, or T's zero value when there is none; raises
// "arg.gets: type of '<name>' is '<type>', not '<T>'" when the stored value is not a T.
template <typename T>
T Get(const Args& args, std::string_view name) {
  const auto& values = args.Values(name);
  return values.empty() ? T{} : detail::As<T>(Key(name), values.front());
}

// Every value of Key(name) as T's, in order; raises as Get does.
template <typename T>
std::vector<T> Gets(const Args& args, std::string_view name) {
  std::string key = Key(name);
  std::vector<T> out;
  for (const auto& v : args.Values(key)) out.push_back(detail::As<T>(key, v));
  return out;
}

// The context entry Key(name) when it is a T, else T's zero value; never raises.
template <typename T>
T GetContext(const Args& args, std::string_view name) {
  std::any v = args.Context(name);
  if (const T* p = std::any_cast<T>(&v)) return *p;
  return T{};
}

}  // namespace plix
