/*
 * Formats the texts that Render stores: hexadecimal digits, floats and complex numbers through
 * base::FormatFloat, local RFC 3339 time stamps, compact durations, and one flat text for any
 * stored value. AppendFraction is shared by the time and duration forms to write a fraction
 * without trailing zeros.
 */
#include "quill/value.h"

#include <ctime>

#include "quill/lines.h"

namespace quill::detail {
namespace {

// Writes the fraction of v below 10^prec, leaving out trailing zeros and a dot with nothing after
// it, and returns v / 10^prec.
uint64_t AppendFraction(std::string& out, uint64_t v, int prec) {
  // Takes digits from the lowest up, skipping them until the first non-zero one and prepending the
  // rest. For example, v 1500 with prec 3 skips 0 and 0, keeps 5, writes .5 and returns 1.
  std::string digits;
  bool printed = false;
  for (int i = 0; i < prec; i++) {
    int digit = static_cast<int>(v % 10);
    printed = printed || digit != 0;
    if (printed) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (printed) out += "." + digits;
  return v;
}

}  // namespace

Value TextValue(std::string_view text) {
  Lines lines = SplitLines(text);
  if (lines.size() == 1) return std::move(lines[0]);
  return lines;
}

std::string HexText(uint64_t v, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(digits, '0');
  // Fills from the right and stops once v is zero, so the leading places stay 0; bits beyond the
  // digit count are dropped. 255 in four digits gives 00ff.
  for (int i = digits - 1; i >= 0 && v != 0; i--, v >>= 4) out[i] = kDigits[v & 15];
  return out;
}

std::string FloatText(double v) { return base::FormatFloat(v); }

std::string ComplexText(double re, double im) {
  std::string imag = base::FormatFloat(im);
  // Adds the plus sign that a non-negative imaginary part lacks: 2 becomes +2, giving (1+2i).
  if (imag[0] != '-' && imag[0] != '+') imag.insert(0, "+");
  return "(" + base::FormatFloat(re) + imag + "i)";
}

std::string TimeText(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  // Flooring keeps the nanosecond part non-negative for times before the epoch.
  auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  auto nanos = static_cast<uint64_t>((t - seconds).count());
  time_t clock = seconds.time_since_epoch().count();
  struct tm tm;
  localtime_r(&clock, &tm);
  std::string out = base::Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  AppendFraction(out, nanos, 9);
  if (tm.tm_gmtoff == 0) return out + "Z";
  // tm_gmtoff is seconds east of UTC: 28800 becomes 480 minutes, then +08:00.
  long offset = tm.tm_gmtoff / 60;
  out += offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return out + base::Sprintf("%02d:%02d", offset / 60, offset % 60);
}

std::string DurationText(std::chrono::nanoseconds d) {
  const bool negative = d.count() < 0;
  uint64_t u = static_cast<uint64_t>(d.count());
  // Negating in unsigned arithmetic gives the magnitude even for the most negative count.
  if (negative) u = -u;
  std::string out;
  if (u < 1'000'000'000) {
    if (u == 0) return "0s";
    if (u < 1'000) {
      out = std::to_string(u) + "ns";
    } else {
      // Below a millisecond the fraction has three digits and the unit is µs; otherwise it has six
      // digits in ms. For example, 1500000 ns gives 1 and .5, so 1.5ms.
      int prec = u < 1'000'000 ? 3 : 6;
      std::string fraction;
      uint64_t whole = AppendFraction(fraction, u, prec);
      out = std::to_string(whole) + fraction + (prec == 3 ? "µs" : "ms");
    }
  } else {
    std::string fraction;
    uint64_t seconds = AppendFraction(fraction, u, 9);
    // Hours are not reduced: 7200 s gives 0s, then 0m0s, then 2h0m0s.
    out = std::to_string(seconds % 60) + fraction + "s";
    uint64_t minutes = seconds / 60;
    if (minutes > 0) {
      out = std::to_string(minutes % 60) + "m" + out;
      uint64_t hours = minutes / 60;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

std::string FlatText(const Value& v) {
  if (auto* text = std::get_if<std::string>(&v)) return *text;
  if (auto* lines = std::get_if<Lines>(&v)) {
    std::string out;
    for (size_t i = 0; i < lines->size(); i++) out += (i ? "\n" : "") + (*lines)[i];
    return out;
  }
  if (auto* bytes = std::get_if<Bytes>(&v)) {
    std::string out;
    for (uint8_t b : *bytes) out += HexText(b, 2);
    return out;
  }
  if (auto* ref = std::get_if<Ref>(&v)) return FlatText(ref->Render());
  // Raw values flatten to an empty text.
  return "";
}

}  // namespace quill::detail
