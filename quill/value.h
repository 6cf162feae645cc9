// Attribute values of log records, and how a C++ value becomes one.
//
// `Render(v)` turns a value into what a record keeps, at the moment of the call:
//
//   nullptr                                  the text "<nil>"
//   texts: std::string, std::string_view,    the text split into lines (quill/lines.h): one line
//     const char*, char, std::filesystem::path   stays a text, several make a list of texts
//   bool                                     "true" or "false"
//   integers of any width (also uint8_t)     decimal
//   const void* / void*                      the address as 16 hexadecimal digits
//   Hex8, Hex16, Hex32, Hex64                2, 4, 8 or 16 lowercase hexadecimal digits
//   float, double, long double               the shortest decimal that reads back as the same
//                                            double; 1.234567e+06 and 1e-05 but 100000 and 0.0001
//   std::complex<float|double>               (1+2i)
//   std::vector<uint8_t>                     the bytes themselves
//   std::chrono::system_clock time points    RFC 3339 in local time, up to nine fractional digits
//   errors: brisk::Err and other pointers    the error's text split into lines; "<nil>" when empty
//     to base::ErrorValue, std::exception
//   std::chrono::duration                    its text, as 1m30s, 1.5ms or 0s
//   anything with operator<<                 what operator<< writes, split into lines
//   other pointers                           a reference: rendered when the record is written,
//                                            "<nil>" when null
//   ranges and maps without operator<<       one line: [a b c], map[k:v k2:v2]
//   enumerations without operator<<          their underlying integer
//
// `uintptr_t` is `uint64_t` here and prints in decimal; pass `const void*` for an address.
//
// Pure functions; any thread. A reference must stay valid until its record is written.
#pragma once

#include <any>
#include <chrono>
#include <complex>
#include <concepts>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <ranges>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/format.h"

namespace quill {

// Unsigned integers that render as zero-padded lowercase hexadecimal.
struct Hex8 { uint8_t value; };
struct Hex16 { uint16_t value; };
struct Hex32 { uint32_t value; };
struct Hex64 { uint64_t value; };

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
struct Value;
// A value held by reference; Render gives its value when the record is written.
struct Ref {
  std::function<Value()> Render;
};
// A value kept as it was given, not rendered (a pair name that is not a text).
struct Raw {
  std::any value;
};
// One attribute value: a text, a list of texts, bytes, a reference or a raw value.
struct Value : std::variant<std::string, Lines, Bytes, Ref, Raw> {
  using variant::variant;
};
// Attributes by name, in byte order of names.
using AttrMap = std::map<std::string, Value>;

namespace detail {

// The lines of the text: one line as a text, several as a list.
Value TextValue(std::string_view text);
std::string HexText(uint64_t v, int digits);
std::string FloatText(double v);
std::string ComplexText(double re, double im);
std::string TimeText(std::chrono::sys_time<std::chrono::nanoseconds> t);
std::string DurationText(std::chrono::nanoseconds d);
// One text for a value inside a list or map: lists joined with line feeds, bytes in hex,
// references rendered now.
std::string FlatText(const Value& v);

template <typename T>
concept TextLike = std::convertible_to<const T&, std::string_view> && !std::same_as<T, std::nullptr_t>;
template <typename T>
concept Streamable = requires(std::ostream& out, const T& v) { out << v; };
template <typename T>
concept ErrorPointer = std::is_convertible_v<const T&, std::shared_ptr<const base::ErrorValue>> ||
                       std::is_convertible_v<const T&, const base::ErrorValue*>;
template <typename T>
concept ErrorObject = std::derived_from<T, base::ErrorValue> || std::derived_from<T, std::exception>;

template <typename T>
struct IsTimePoint : std::false_type {};
template <typename D>
struct IsTimePoint<std::chrono::time_point<std::chrono::system_clock, D>> : std::true_type {};
template <typename T>
struct IsDuration : std::false_type {};
template <typename R, typename P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};
template <typename T>
struct IsComplex : std::false_type {};
template <typename F>
struct IsComplex<std::complex<F>> : std::true_type {};
template <typename T>
struct IsPair : std::false_type {};
template <typename A, typename B>
struct IsPair<std::pair<A, B>> : std::true_type {};

}  // namespace detail

template <typename T>
Value Render(const T& v);

namespace detail {

// The one-line default form of a range or map: [a b c], map[k:v k2:v2].
template <typename T>
void AppendDefault(std::string& out, const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (TextLike<U> || !std::ranges::input_range<U>) {
    out += FlatText(Render(v));
  } else {
    using E = std::remove_cvref_t<std::ranges::range_value_t<U>>;
    out += IsPair<E>::value ? "map[" : "[";
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ' ';
      first = false;
      if constexpr (IsPair<E>::value) {
        AppendDefault(out, e.first);
        out += ':';
        AppendDefault(out, e.second);
      } else {
        AppendDefault(out, e);
      }
    }
    out += ']';
  }
}

}  // namespace detail

// What the record keeps for the value; see the table above.
template <typename T>
Value Render(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return std::string("<nil>");
  } else if constexpr (std::is_same_v<U, char>) {
    return detail::TextValue(std::string_view(&v, 1));
  } else if constexpr (std::is_convertible_v<const U&, const char*>) {
    const char* text = v;
    if (!text) return std::string("<nil>");
    return detail::TextValue(text);
  } else if constexpr (detail::TextLike<U>) {
    return detail::TextValue(std::string_view(v));
  } else if constexpr (std::is_same_v<U, std::filesystem::path>) {
    return detail::TextValue(v.native());
  } else if constexpr (std::is_same_v<U, bool>) {
    return std::string(v ? "true" : "false");
  } else if constexpr (std::is_integral_v<U>) {
    return std::to_string(v);
  } else if constexpr (std::is_same_v<U, Hex8> || std::is_same_v<U, Hex16> || std::is_same_v<U, Hex32> ||
                       std::is_same_v<U, Hex64>) {
    return detail::HexText(v.value, 2 * sizeof(v.value));
  } else if constexpr (std::is_floating_point_v<U>) {
    return detail::FloatText(static_cast<double>(v));
  } else if constexpr (detail::IsComplex<U>::value) {
    return detail::ComplexText(static_cast<double>(v.real()), static_cast<double>(v.imag()));
  } else if constexpr (std::is_same_v<U, Bytes>) {
    return v;
  } else if constexpr (detail::IsTimePoint<U>::value) {
    return detail::TimeText(std::chrono::time_point_cast<std::chrono::nanoseconds>(v));
  } else if constexpr (std::is_same_v<U, void*> || std::is_same_v<U, const void*>) {
    return detail::HexText(reinterpret_cast<uintptr_t>(v), 16);
  } else if constexpr (detail::ErrorPointer<U>) {
    if (!v) return std::string("<nil>");
    return detail::TextValue(v->Text());
  } else if constexpr (std::derived_from<U, base::ErrorValue>) {
    return detail::TextValue(v.Text());
  } else if constexpr (std::derived_from<U, std::exception>) {
    return detail::TextValue(v.what());
  } else if constexpr (detail::IsDuration<U>::value) {
    return detail::TextValue(detail::DurationText(std::chrono::duration_cast<std::chrono::nanoseconds>(v)));
  } else if constexpr (std::is_pointer_v<U>) {
    return Ref{[v]() -> Value { return v ? Render(*v) : Value(std::string("<nil>")); }};
  } else if constexpr (detail::Streamable<U>) {
    std::ostringstream out;
    out << v;
    return detail::TextValue(out.str());
  } else if constexpr (std::ranges::input_range<U>) {
    std::string out;
    detail::AppendDefault(out, v);
    return detail::TextValue(out);
  } else if constexpr (std::is_enum_v<U>) {
    return Render(static_cast<std::underlying_type_t<U>>(v));
  } else {
    static_assert(sizeof(U) == 0, "quill: this type of value cannot be logged");
  }
}

}  // namespace quill
