/*
 * Checks that Render picks the expected kind and text for each type in value.h's table. Describe
 * turns any Value into one comparable string and renders references at that moment. Each test
 * fixes the time zone because time texts depend on the process's local offset.
 */
#include "quill/value.h"

#include <chrono>
#include <limits>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

#include "brisk/error.h"
#include "quill/test_support.h"

namespace {

using namespace std::chrono_literals;
using quill::Render;
using quill::Value;

// The kind and content of a value: "text:x", "lines:a|b", "bytes:0102", "ref:<rendered now>", "raw".
std::string Describe(const Value& v) {
  if (auto* text = std::get_if<std::string>(&v)) return "text:" + *text;
  if (auto* lines = std::get_if<quill::Lines>(&v)) {
    std::string out = "lines:";
    for (size_t i = 0; i < lines->size(); i++) out += (i ? "|" : "") + (*lines)[i];
    return out;
  }
  if (std::holds_alternative<quill::Bytes>(v)) return "bytes:" + quill::detail::FlatText(v);
  // A reference is rendered when described, not when Render made it.
  if (auto* ref = std::get_if<quill::Ref>(&v)) return "ref:" + Describe(ref->Render());
  return "raw";
}

struct Printable {
  int n;
};
std::ostream& operator<<(std::ostream& out, const Printable& p) { return out << "printable #" << p.n; }

// Its underlying value, 3, is what the enum case expects.
enum class Color { Red = 3 };

struct Case {
  const char* name;
  Value got;
  std::string want;
};

TEST(Render, EveryKind) {
  // UTC+8 makes 7h past midnight UTC show as hour 15 local and ends each time text with +08:00.
  quill_test::SetZone("CST-8");
  // A null const char* takes Render's text branch and gives <nil>, not a reference.
  const char* nullText = nullptr;
  std::string text = "hello";
  int number = 7;
  int* nullNumber = nullptr;
  std::chrono::sys_days day = std::chrono::year{2025} / 11 / 11;
  // uint8_t and int8_t are integer types distinct from char, so they print as numbers. Float 0.1
  // is widened to double first, so its shortest text shows the float's inexact value. Typed
  // pointers other than void and error pointers give the ref: kind.
  const Case cases[] = {
      {"nullptr", Render(nullptr), "text:<nil>"},
      {"literal", Render("start"), "text:start"},
      {"std::string", Render(text), "text:hello"},
      {"string_view", Render(std::string_view("view")), "text:view"},
      {"null char pointer", Render(nullText), "text:<nil>"},
      {"char", Render('x'), "text:x"},
      {"path", Render(std::filesystem::path("/var/log/kestrel")), "text:/var/log/kestrel"},
      {"two-line text", Render("first\nsecond\n"), "lines:first|second"},
      {"true", Render(true), "text:true"},
      {"false", Render(false), "text:false"},
      {"int8", Render(int8_t{-5}), "text:-5"},
      {"uint8 is a number", Render(uint8_t{200}), "text:200"},
      {"int64 min", Render(std::numeric_limits<int64_t>::min()), "text:-9223372036854775808"},
      {"uint64 max", Render(std::numeric_limits<uint64_t>::max()), "text:18446744073709551615"},
      {"Hex8", Render(quill::Hex8{255}), "text:ff"},
      {"Hex16", Render(quill::Hex16{255}), "text:00ff"},
      {"Hex32", Render(quill::Hex32{0xbeef}), "text:0000beef"},
      {"Hex64", Render(quill::Hex64{0x1234abcd5678ef90}), "text:1234abcd5678ef90"},
      {"address", Render(static_cast<const void*>(reinterpret_cast<void*>(0xdeadbeef))), "text:00000000deadbeef"},
      {"large float", Render(1234567.0), "text:1.234567e+06"},
      {"small float", Render(0.00001), "text:1e-05"},
      {"plain float", Render(100000.0), "text:100000"},
      {"plain small float", Render(0.0001), "text:0.0001"},
      {"fraction", Render(1.5), "text:1.5"},
      {"float32 widened", Render(0.1f), "text:0.10000000149011612"},
      {"complex", Render(std::complex<double>(1, 2)), "text:(1+2i)"},
      {"complex negative imaginary", Render(std::complex<float>(1.5f, -0.5f)), "text:(1.5-0.5i)"},
      {"bytes", Render(quill::Bytes{0x01, 0xab}), "bytes:01ab"},
      {"time point", Render(day + 7h + 19min + 45s + 123456789ns), "text:2025-11-11T15:19:45.123456789+08:00"},
      {"time point, trailing zeros dropped", Render(day + 7h + 19min + 45s + 120ms), "text:2025-11-11T15:19:45.12+08:00"},
      {"time point, whole second", Render(std::chrono::sys_seconds(day + 7h)), "text:2025-11-11T15:00:00+08:00"},
      {"error", Render(brisk::NewError("connection refused")), "text:connection refused"},
      {"empty error", Render(brisk::Err()), "text:<nil>"},
      {"error of two lines", Render(brisk::NewError("failed:\ndisk full")), "lines:failed:|disk full"},
      {"error pointer", Render(static_cast<const brisk::Error*>(brisk::NewError("raw").get())), "text:raw"},
      {"exception", Render(std::runtime_error("bad input")), "text:bad input"},
      {"duration", Render(90s), "text:1m30s"},
      {"duration hours", Render(2h), "text:2h0m0s"},
      {"duration fraction", Render(1500us), "text:1.5ms"},
      {"duration micro", Render(std::chrono::nanoseconds(1500)), "text:1.5µs"},
      {"duration nanos", Render(std::chrono::nanoseconds(100)), "text:100ns"},
      {"duration zero", Render(0s), "text:0s"},
      {"duration negative", Render(-1500ms), "text:-1.5s"},
      {"duration float seconds", Render(std::chrono::duration<double>(2.25)), "text:2.25s"},
      {"operator<<", Render(Printable{4}), "text:printable #4"},
      {"reference", Render(&number), "ref:text:7"},
      {"null reference", Render(nullNumber), "ref:text:<nil>"},
      {"reference to text", Render(&text), "ref:text:hello"},
      {"list", Render(std::vector<std::string>{"a", "b c"}), "text:[a b c]"},
      {"map", Render(std::map<std::string, int>{{"b", 2}, {"a", 1}}), "text:map[a:1 b:2]"},
      {"enum", Render(Color::Red), "text:3"},
  };
  // Each failure message names its case.
  for (const auto& c : cases) EXPECT_EQ(Describe(c.got), c.want) << c.name;
}

TEST(Render, TimePointAtUtcEndsInZ) {
  // A zero offset ends the text in Z, and 5 ms shows as .005 because only trailing zeros are
  // dropped.
  quill_test::SetZone("UTC0");
  std::chrono::sys_days day = std::chrono::year{2025} / 11 / 11;
  EXPECT_EQ(Describe(Render(day + 7h + 5ms)), "text:2025-11-11T07:00:00.005Z");
}

TEST(Render, ReferenceShowsTheValueWhenRendered) {
  int n = 1;
  Value v = Render(&n);
  // n changes after Render, so the expected 2 shows that the reference reads n only when
  // described.
  n = 2;
  EXPECT_EQ(Describe(v), "ref:text:2");
}

}  // namespace
