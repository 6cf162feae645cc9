/*
 * Implements the formatter behind Format and Sprintf. A Printer walks the format once, copying
 * literal text, parsing each directive into a Spec, choosing the argument by a cursor that "[n]"
 * can move, rendering it by verb and argument kind, and padding the result to the width. The Arg
 * constructors for errors and JSON, the type-name helpers, Arg::Text and FormatFloat supply the
 * text each verb falls back on. Misuse never throws; it writes the "%!" markers into the output
 * instead.
 */
#include "base/format.h"

#include <cxxabi.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <typeinfo>

namespace base {
namespace {

// __cxa_demangle returns a malloc'd buffer, so unique_ptr frees it with std::free; when demangling
// fails (non-zero status) the raw name is returned.
std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                  &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// Inserts a comma every three digits of a run of decimal digits starting at `from`.
std::string GroupDigits(std::string s, size_t from) {
  // Commas go in from the right so earlier insert positions stay valid: for "1234567" end is 7, a
  // comma goes at 4 ("1234,567"), then at 1 ("1,234,567"), and the loop stops at i = 1. Only the
  // leading digit run is grouped, so "1234.5" becomes "1,234.5".
  size_t end = from;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') end++;
  for (size_t i = end; i > from + 3; i -= 3) s.insert(i - 3, 1, ',');
  return s;
}

// Wraps the text in double quotes; other control bytes and DEL become \xHH, while bytes of 0x80
// and above are copied as they are, so UTF-8 passes through unchanged.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char* hex = "0123456789abcdef";
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Two digits per byte, high nibble first: "hi" gives "6869".
std::string Hex(std::string_view bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Width and precision of -1 mean not given; verb stays 0 until the directive reaches its verb
// character.
struct Spec {
  bool minus = false, plus = false, zero = false, space = false, sharp = false;
  int width = -1, precision = -1;
  char verb = 0;
};

class Printer {
 public:
  Printer(std::span<const Arg> args, const FormatOptions& options) : args_(args), options_(options) {}

  // For "a=%d!" with 5, "a=" is copied, Directive consumes "d" and appends "5", then the loop
  // copies "!".
  std::string Run(std::string_view f) {
    size_t i = 0;
    while (i < f.size()) {
      size_t pct = f.find('%', i);
      if (pct == std::string_view::npos) {
        out_.append(f.substr(i));
        break;
      }
      out_.append(f.substr(i, pct - i));
      i = Directive(f, pct + 1);
    }
    // Surplus arguments are reported only when no "[n]" index appeared anywhere, each as
    // TypeName=Text.
    if (!reordered_ && next_ < args_.size()) {
      out_ += "%!(EXTRA ";
      for (size_t k = next_; k < args_.size(); k++) {
        if (k > next_) out_ += ", ";
        out_ += args_[k].TypeName() + "=" + args_[k].Text();
      }
      out_ += ")";
    }
    // The output is moved out, so a Printer serves one Run only.
    return std::move(out_);
  }

 private:
  // Parses "[n]" at f[i]; on success moves the argument cursor and returns the index after it.
  size_t Index(std::string_view f, size_t i) {
    // Without '[' the position is returned unchanged; `reordered_` is set even when the index then
    // proves bad.
    if (i >= f.size() || f[i] != '[') return i;
    reordered_ = true;
    size_t close = f.find(']', i);
    int n = 0;
    // When ']' is missing the range is empty, so parsing fails; the digits must then fill exactly
    // up to ']' and give 1..argument count, so "%[4]v" with one argument or "%[0]v" becomes
    // BADINDEX.
    auto [ptr, ec] = std::from_chars(f.data() + i + 1, f.data() + (close == f.npos ? i + 1 : close), n);
    if (close == f.npos || ec != std::errc() || ptr != f.data() + close || n < 1 ||
        static_cast<size_t>(n) > args_.size()) {
      badIndex_ = true;
      // A bad index is skipped past its ']' or to the end of the format, and the cursor is left
      // where it was.
      return close == f.npos ? f.size() : close + 1;
    }
    // The index is 1-based in the format and 0-based in `next_`.
    next_ = static_cast<size_t>(n - 1);
    return close + 1;
  }

  // Reads a run of decimal digits; an empty run gives 0, as for "%.f".
  static size_t Number(std::string_view f, size_t i, int& value) {
    value = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') value = value * 10 + (f[i++] - '0');
    return i;
  }

  size_t Directive(std::string_view f, size_t i) {
    Spec s;
    // Flags may come in any order and repeat; '0' is taken as a flag here because a width must
    // start with 1 to 9.
    for (; i < f.size(); i++) {
      char c = f[i];
      if (c == '-') s.minus = true;
      else if (c == '+') s.plus = true;
      else if (c == '0') s.zero = true;
      else if (c == ' ') s.space = true;
      else if (c == '#') s.sharp = true;
      else break;
    }
    // The flag is reset for each directive; Index may run both before the width and after the
    // precision, and either can set it.
    badIndex_ = false;
    i = Index(f, i);
    if (i < f.size() && f[i] >= '1' && f[i] <= '9') i = Number(f, i, s.width);
    if (i < f.size() && f[i] == '.') i = Number(f, i + 1, s.precision);
    i = Index(f, i);
    if (i >= f.size()) {
      out_ += "%!(NOVERB)";
      return i;
    }
    s.verb = f[i++];
    // "%%" consumes no argument, and any flags or width before it are ignored.
    if (s.verb == '%') {
      out_ += '%';
      return i;
    }
    // A bad index consumes no argument.
    if (badIndex_) {
      out_ += std::string("%!") + s.verb + "(BADINDEX)";
      return i;
    }
    if (next_ >= args_.size()) {
      out_ += std::string("%!") + s.verb + "(MISSING)";
      return i;
    }
    // The cursor moves past each rendered argument, so after "%[2]s" a plain "%s" takes argument
    // 3.
    Pad(s, Render(s, args_[next_++]));
    return i;
  }

  // Wrong-kind markers read "%!d(string=x)"; an absent argument prints as "%!d(<nil>)".
  static std::string Bad(const Spec& s, const Arg& a) {
    if (a.kind() == Arg::Kind::Absent) return std::string("%!") + s.verb + "(<nil>)";
    return std::string("%!") + s.verb + "(" + a.TypeName() + "=" + a.Text() + ")";
  }

  std::string Integer(const Spec& s, const Arg& a, int base, bool upper) const {
    // The magnitude is negated in unsigned arithmetic, so INT64_MIN gives 2^63 and prints as
    // "-9223372036854775808" without signed overflow.
    bool negative = a.kind() == Arg::Kind::Int && a.Int() < 0;
    uint64_t magnitude = a.kind() == Arg::Kind::Int ? (negative ? 0 - static_cast<uint64_t>(a.Int())
                                                                : static_cast<uint64_t>(a.Int()))
                                                    : a.Uint();
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, base);
    std::string digits(buf, end);
    if (upper)
      for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Precision pads the digits with zeros before grouping and the "0x" prefix: "%.3d" of 7 gives
    // "007".
    if (s.precision >= 0 && digits.size() < static_cast<size_t>(s.precision))
      digits.insert(0, s.precision - digits.size(), '0');
    if (base == 10 && options_.groupDigits) digits = GroupDigits(digits, 0);
    if (s.sharp && base == 16) digits.insert(0, upper ? "0X" : "0x");
    return Sign(s, negative) + digits;
  }

  static std::string Sign(const Spec& s, bool negative) {
    if (negative) return "-";
    if (s.plus) return "+";
    if (s.space) return " ";
    return "";
  }

  std::string Floating(const Spec& s, double v) const {
    std::string text;
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-Inf" : Sign(s, false) + "+Inf";
    char buf[400];
    // %v, and %g without a precision, use the shortest form; other verbs go through to_chars with
    // precision 6 when none is given, so "%.2f" of 3.14159 gives "3.14".
    if (s.verb == 'v' || (s.verb == 'g' && s.precision < 0)) {
      text = FormatFloat(v);
    } else {
      auto fmt = s.verb == 'e' ? std::chars_format::scientific
                 : s.verb == 'g' ? std::chars_format::general
                                 : std::chars_format::fixed;
      int precision = s.precision < 0 ? 6 : s.precision;
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, fmt, precision);
      text.assign(buf, end);
    }
    // The minus sign is stripped and put back through Sign so that the '+' and ' ' flags also
    // apply to floats.
    bool negative = !text.empty() && text[0] == '-';
    if (negative) text.erase(0, 1);
    // Grouping is skipped when an exponent is present; otherwise only the integer part before '.'
    // is grouped.
    if (options_.groupDigits && text.find_first_of("e") == std::string::npos) text = GroupDigits(text, 0);
    return Sign(s, negative) + text;
  }

  // Chooses the rendering by verb, then by kind: %v sends integers and floats through Integer and
  // Floating so options such as grouping apply, and everything else uses Text; %s accepts strings,
  // errors and JSON and cuts the text to the precision in bytes; %x and %X also hex-dump a string.
  // Any other pairing of verb and kind gives the Bad marker.
  std::string Render(const Spec& s, const Arg& a) const {
    using K = Arg::Kind;
    bool integer = a.kind() == K::Int || a.kind() == K::Uint;
    switch (s.verb) {
      case 'T':
        return a.TypeName();
      case 'v':
        if (integer) return Integer(s, a, 10, false);
        if (a.kind() == K::Float) return Floating(s, a.Float());
        return a.Text();
      case 's':
        if (a.kind() == K::String || a.kind() == K::Error || a.kind() == K::Json) {
          std::string t = a.Text();
          if (s.precision >= 0 && t.size() > static_cast<size_t>(s.precision)) t.resize(s.precision);
          return t;
        }
        return Bad(s, a);
      case 'q':
        if (a.kind() == K::String || a.kind() == K::Error) return Quote(a.Text());
        return Bad(s, a);
      case 'd':
        return integer ? Integer(s, a, 10, false) : Bad(s, a);
      case 'x':
      case 'X':
        if (integer) return Integer(s, a, 16, s.verb == 'X');
        if (a.kind() == K::String) return Hex(a.str(), s.verb == 'X');
        return Bad(s, a);
      case 'f':
      case 'e':
      case 'g':
        return a.kind() == K::Float ? Floating(s, a.Float()) : Bad(s, a);
      default:
        return Bad(s, a);
    }
  }

  // With no width, or text already as wide, the text goes out as it is; '-' pads on the right with
  // blanks; '0' with numeric verbs puts the zeros after a leading sign, so "%05d" of -42 gives
  // "-0042"; otherwise blanks go on the left.
  void Pad(const Spec& s, const std::string& text) {
    size_t width = s.width < 0 ? 0 : static_cast<size_t>(s.width);
    if (text.size() >= width) {
      out_ += text;
    } else if (s.minus) {
      out_ += text;
      out_.append(width - text.size(), ' ');
    } else if (s.zero && s.verb != 's' && s.verb != 'v' && s.verb != 'T' && s.verb != 'q') {
      size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+' || text[0] == ' ') ? 1 : 0;
      out_ += text.substr(0, sign);
      out_.append(width - text.size(), '0');
      out_ += text.substr(sign);
    } else if (s.zero && s.verb == 'v' && !text.empty() && text[0] != '%') {
      out_.append(width - text.size(), '0');
      out_ += text;
    } else {
      out_.append(width - text.size(), ' ');
      out_ += text;
    }
  }

  // These refer to the caller's arguments and options, which Format keeps alive for the Printer's
  // one Run.
  std::span<const Arg> args_;
  const FormatOptions& options_;
  std::string out_;
  size_t next_ = 0;
  bool reordered_ = false;
  bool badIndex_ = false;
};

}  // namespace

// A null pointer leaves the Arg absent, so it prints "<nil>". typeid on the dereferenced value
// gives the dynamic type, so a TestError prints with %T as "*base::(anonymous
// namespace)::TestError".
Arg::Arg(const std::shared_ptr<const ErrorValue>& e) {
  if (!e) return;
  kind_ = Kind::Error;
  const ErrorValue& value = *e;
  type_ = "*" + Demangle(typeid(value).name());
  str_ = e->Text();
}

// Null stays absent and scalars are rebuilt as the plain kinds, so %d works on json(5) and %s on
// json("text"); objects and arrays keep the Json kind with their compact dump as text.
Arg::Arg(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      break;
    case nlohmann::json::value_t::string:
      *this = Arg(j.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::boolean:
      *this = Arg(j.get<bool>());
      break;
    case nlohmann::json::value_t::number_integer:
      *this = Arg(j.get<int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      *this = Arg(j.get<uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      *this = Arg(j.get<double>());
      break;
    default:
      kind_ = Kind::Json;
      type_ = j.is_object() ? "map[string]interface {}" : "[]interface {}";
      str_ = j.dump();
  }
}

// Exactly `int` gives "int"; any other signed type is named by its size, with sizes other than 1,
// 2 and 4 taken as "int64".
const char* Arg::SignedName(size_t size, bool isInt) {
  if (isInt) return "int";
  switch (size) {
    case 1: return "int8";
    case 2: return "int16";
    case 4: return "int32";
    default: return "int64";
  }
}

const char* Arg::UnsignedName(size_t size, bool isUint) {
  if (isUint) return "uint";
  switch (size) {
    case 1: return "uint8";
    case 2: return "uint16";
    case 4: return "uint32";
    default: return "uint64";
  }
}

// A truth value is kept in `int_`; the kinds that carry text (strings, errors and JSON) return
// `str_`.
std::string Arg::Text() const {
  switch (kind_) {
    case Kind::Absent: return "<nil>";
    case Kind::Int: return std::to_string(int_);
    case Kind::Uint: return std::to_string(uint_);
    case Kind::Float: return FormatFloat(float_);
    case Kind::Bool: return int_ ? "true" : "false";
    default: return str_;
  }
}

std::string Format(std::string_view format, std::span<const Arg> args, const FormatOptions& options) {
  return Printer(args, options).Run(format);
}

// to_chars in scientific form without a precision gives the shortest digits that read back as the
// same double; the decimal exponent then picks the form. For 1234567 it is "1.234567e+06",
// exponent 6, so the exponent form stays; for 100000 the exponent is 5, so the fixed form "100000"
// is used.
std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "+Inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, end);  // [-]d[.ddd]e[+-]xx
  size_t e = sci.find('e');
  // atoi reads a signed exponent such as "+06" as 6 and "-05" as -5.
  int exp = std::atoi(sci.c_str() + e + 1);
  if (exp < -4 || exp >= 6) {
    // Exponent form keeps at least two exponent digits: 1e+21, 1.5e-07.
    std::string mant = sci.substr(0, e);
    std::string digits = std::to_string(exp < 0 ? -exp : exp);
    if (digits.size() < 2) digits.insert(0, "0");
    return mant + (exp < 0 ? "e-" : "e+") + digits;
  }
  auto [fend, fec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fend);
}

}  // namespace base
