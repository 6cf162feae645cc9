// The error convention: check with Assert/Assure, which raise; stop at a boundary with Catch.
//
//   brisk::Err runOnce() {
//     brisk::Err err;
//     brisk::Catch(&err, [&] {
//       brisk::Assert(step(), "step failed: %s", name);
//       int64_t n;
//       brisk::Assure(count(), nullptr).Scan(&n);
//     });
//     return err;
//   }
//
// `Catch` runs the body of a unit of work, stops every exception it raises, turns it into an
// `Err`, hands it to the handler and writes its text to the component's log (standard error by
// default). The verbosity and the output stream are process-wide; set them before threads start.
#pragma once

#include <any>
#include <concepts>
#include <exception>
#include <functional>
#include <tuple>
#include <ostream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "base/format.h"
#include "brisk/error.h"

namespace brisk {

// Verbosity of Catch's log: 0 nothing, 1 the error's text (default), 2 or more the text and a trace.
void SetVerbosity(int level);
int Verbosity();
// Output stream of the log; nullptr writes nothing. Default std::cerr.
void SetOutput(std::ostream* out);

// Fills the format and writes it to the output stream, adding a line end when missing.
void LogText(const std::string& text);
template <typename... T>
void Log(std::string_view format, const T&... args) {
  LogText(base::Sprintf(format, args...));
}

// The call stack from the caller of Trace's caller outward, one "(file:line) function" per frame;
// frames of the C++ run-time support and of brisk are left out.
std::vector<std::string> Trace();

namespace detail {
// The message of an Assert: a lone format is used unchanged, else it is filled.
template <typename... T>
std::string Message(std::string_view format, const T&... args) {
  if constexpr (sizeof...(T) == 0) return std::string(format);
  else return base::Sprintf(format, args...);
}
std::string TypeNameOf(const std::type_info& type);
template <typename T>
std::string TypeNameOfValue(const T& value) {
  if constexpr (std::is_constructible_v<base::Arg, const T&>) return base::Arg(value).TypeName();
  else return TypeNameOf(typeid(T));
}
}  // namespace detail

// Returns when the check says success, else raises.
inline void Assert(std::nullptr_t) {}
inline void Assert(bool ok) {
  if (!ok) Raise(NewError("assertion failed"));
}
template <typename... T>
void Assert(bool ok, std::string_view format, const T&... args) {
  if (!ok) Raise(NewError(detail::Message(format, args...)));
}
namespace detail {
inline void AssertError(const Err& err) {
  if (err) Raise(err);
}
template <typename... T>
void AssertError(const Err& err, std::string_view format, const T&... args) {
  if (!err) return;
  std::string text = Message(format, args...);
  Raise(text.empty() ? err : NewError(std::move(text)));
}
}  // namespace detail

// An error (an `Err` or a pointer to any error type derived from `Error`): a present one is
// raised itself, or replaced by a new error when the message is not empty. Any other kind of
// value raises "brisk:assert(): expect <error> or <bool>, got <TYPE>".
template <typename V, typename... T>
  requires(!std::same_as<std::decay_t<V>, bool> && !std::same_as<std::decay_t<V>, std::nullptr_t>)
void Assert(const V& value, const T&... message) {
  if constexpr (std::is_convertible_v<const V&, Err>) {
    detail::AssertError(Err(value), message...);
  } else {
    Raise(Errorf("brisk:assert(): expect <error> or <bool>, got <%s>", detail::TypeNameOfValue(value)));
  }
}

// The values that Assure let through.
class Vals {
 public:
  explicit Vals(std::vector<std::any> values) : values_(std::move(values)) {}
  size_t size() const { return values_.size(); }
  const std::any& operator[](size_t i) const { return values_[i]; }

  // Stores the values into the pointed-to variables, position by position, converting between
  // arithmetic types. Raises on a count mismatch (storing nothing), a destination that is not a
  // pointer, or a value that does not convert; positions before a failing one stay stored.
  template <typename... D>
  void Scan(D... dest) const {
    if (sizeof...(D) != values_.size()) Raise(NewError("brisk:vals.scan(): number of arguments mismatch"));
    size_t i = 0;
    (Store(values_[i++], dest), ...);
  }

 private:
  template <typename P>
  static void Store(const std::any& value, P dest) {
    if constexpr (!std::is_pointer_v<P>) {
      Raise(NewError("brisk:vals.scan(): argument must be pointer"));
    } else {
      using T = std::remove_pointer_t<P>;
      if (value.type() == typeid(T)) {
        *dest = std::any_cast<const T&>(value);
        return;
      }
      if constexpr (std::is_arithmetic_v<T>) {
        if (StoreArithmetic(value, dest)) return;
      }
      if constexpr (std::is_constructible_v<T, const char*>) {
        if (value.type() == typeid(const char*)) {
          *dest = T(std::any_cast<const char*>(value));
          return;
        }
      }
      Raise(NewError("brisk:vals.scan(): argument type mismatch"));
    }
  }

  template <typename T>
  static bool StoreArithmetic(const std::any& value, T* dest) {
    return (TryAs<int>(value, dest) || TryAs<long>(value, dest) || TryAs<long long>(value, dest) ||
            TryAs<unsigned>(value, dest) || TryAs<unsigned long>(value, dest) ||
            TryAs<unsigned long long>(value, dest) || TryAs<short>(value, dest) ||
            TryAs<unsigned short>(value, dest) || TryAs<double>(value, dest) || TryAs<float>(value, dest));
  }
  template <typename S, typename T>
  static bool TryAs(const std::any& value, T* dest) {
    if (value.type() != typeid(S)) return false;
    *dest = static_cast<T>(std::any_cast<S>(value));
    return true;
  }

  std::vector<std::any> values_;
};

namespace detail {
template <typename V>
std::any Keep(const V& v) {
  if constexpr (std::is_array_v<V>) return std::any(static_cast<const std::remove_extent_t<V>*>(v));
  else return std::any(v);
}
}  // namespace detail

// Takes all results of a call whose last is an error or a success flag: raises that error (or
// "assure not ok" for false), else returns the other values.
template <typename... V>
Vals Assure(const V&... values) {
  if constexpr (sizeof...(V) == 0) {
    Raise(NewError("brisk:assure(): missing values"));
  } else {
    std::vector<std::any> kept{detail::Keep(values)...};
    const auto& last = std::get<sizeof...(V) - 1>(std::tie(values...));
    using Last = std::decay_t<decltype(last)>;
    if constexpr (std::is_same_v<Last, std::nullptr_t>) {
    } else if constexpr (std::is_same_v<Last, bool>) {
      if (!last) Raise(NewError("assure not ok"));
    } else if constexpr (std::is_convertible_v<const Last&, Err>) {
      if (Err e = last) Raise(e);
    } else {
      Raise(NewError("brisk:assure(): last value must be of type bool or error"));
    }
    kept.pop_back();
    return Vals(std::move(kept));
  }
}

namespace detail {
// What was caught, as an error: an `Err` stays itself, a text becomes its text, anything else its
// printed form.
Err CurrentError();
// Writes the error's text (and at verbosity 2 a trace) to the log.
void Report(const Err& err);
}  // namespace detail

// Runs `body` as the boundary of a unit of work and stops every exception it raises. The handler
// is nullptr (nothing more), a function Err(Err) called always with the error or an empty one
// (its result replaces the error), or an Err* that receives the error only when there is one.
// The error left is written to the log. Any other handler raises "brisk.Catch(): invalid arg type".
template <typename H, typename B>
void Catch(H&& handler, B&& body) {
  Err err;
  try {
    body();
  } catch (...) {
    err = detail::CurrentError();
  }
  using Handler = std::decay_t<H>;
  if constexpr (std::is_same_v<Handler, std::nullptr_t>) {
  } else if constexpr (std::is_same_v<Handler, Err*>) {
    if (err) *handler = err;
  } else if constexpr (std::is_invocable_r_v<Err, Handler&, Err>) {
    err = handler(err);
  } else {
    Raise(Errorf("brisk.Catch(): invalid arg type <%s>", detail::TypeNameOf(typeid(Handler))));
  }
  if (err) detail::Report(err);
}

}  // namespace brisk
