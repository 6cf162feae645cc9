// Printf-style message formatting over one small argument type.
//
// Every message of the system is a format such as "open %s: %v" or "%[2]v of %[1]d" filled with
// `Arg`s. The verbs are %v (default form), %s, %d, %x, %X, %q, %f, %g, %e, %T (type name) and %%,
// with the flags '-', '+', '0', ' ', a width, a precision and an index "[n]" (1-based). A missing
// argument prints "%!v(MISSING)", an unusable verb "%!d(string=x)", a bad index "%!v(BADINDEX)",
// and surplus arguments "%!(EXTRA type=value, ...)" unless an indexed verb was used.
//
// All functions are pure and may be called from any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base {

// Implemented by the system's error values so that messages can print them with %v.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  // The error's text.
  virtual std::string Text() const = 0;
};

// One argument of a message: a text, an integer, a float, a truth value, an error, absent, or a
// JSON value (scalars of which are taken as the matching plain kind).
class Arg {
 public:
  enum class Kind { Absent, String, Int, Uint, Float, Bool, Error, Json };

  Arg() = default;
  Arg(std::nullptr_t) {}
  Arg(const char* s) : kind_(Kind::String), type_("string"), str_(s ? s : "") {}
  Arg(std::string_view s) : kind_(Kind::String), type_("string"), str_(s) {}
  Arg(const std::string& s) : kind_(Kind::String), type_("string"), str_(s) {}
  Arg(bool b) : kind_(Kind::Bool), type_("bool"), int_(b) {}
  template <std::signed_integral T>
    requires(!std::same_as<T, char>)
  Arg(T v) : kind_(Kind::Int), type_(SignedName(sizeof(T), std::same_as<T, int>)), int_(v) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Arg(T v) : kind_(Kind::Uint), type_(UnsignedName(sizeof(T), std::same_as<T, unsigned>)), uint_(v) {}
  Arg(double v) : kind_(Kind::Float), type_("float64"), float_(v) {}
  Arg(float v) : kind_(Kind::Float), type_("float32"), float_(v) {}
  Arg(const std::shared_ptr<const ErrorValue>& e);
  Arg(const nlohmann::json& j);

  Kind kind() const { return kind_; }
  // The type name that %T prints: "string", "int", "int64", "uint64", "float64", "bool", ...
  const std::string& TypeName() const { return type_; }
  // The default form, as %v prints it.
  std::string Text() const;

  const std::string& str() const { return str_; }
  int64_t Int() const { return int_; }
  uint64_t Uint() const { return uint_; }
  double Float() const { return float_; }

 private:
  static const char* SignedName(size_t size, bool isInt);
  static const char* UnsignedName(size_t size, bool isUint);

  Kind kind_ = Kind::Absent;
  std::string type_ = "<nil>";
  std::string str_;  // a text, an error's text, or a JSON document
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
};

struct FormatOptions {
  // Writes integers with a comma every three digits (1,234,567).
  bool groupDigits = false;
};

// Fills the format with the arguments.
std::string Format(std::string_view format, std::span<const Arg> args, const FormatOptions& options = {});

// Fills the format with the arguments; Sprintf("n=%d", 3) gives "n=3".
template <typename... T>
std::string Sprintf(std::string_view format, const T&... args) {
  const Arg list[sizeof...(T) + 1] = {Arg(args)..., Arg()};
  return Format(format, std::span<const Arg>(list, sizeof...(T)));
}

// The shortest text that reads back as the same double, with an exponent when the decimal exponent
// is below -4 or 6 and above: 1.234567e+06, 1e-05, 100000, 0.0001.
std::string FormatFloat(double v);

}  // namespace base
