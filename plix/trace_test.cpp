/*
 * Unit tests for TraceContext: continuing or replacing an incoming traceparent, child spans, the
 * end hook and recycling, tracestate ordering and validation through SetState, and distinct
 * RandomHex results. Each test that opens a context ends it with End, including inside loops.
 * LowerHex checks that an id has exactly the given length and contains only lowercase hex digits.
 */
#include "plix/trace.h"

#include <gtest/gtest.h>

#include <set>

namespace plix {
namespace {

bool LowerHex(const std::string& s, size_t n) {
  return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(TraceContext, ContinuesAValidTraceparent) {
  std::string id(32, 'A'), parent = "0123456789ABCDEF";
  TraceContext* c = TraceContext::Open("00-" + id + "-" + parent + "-01", false, "GET /x");
  // Upper-case hex in the header is accepted and stored in lower case, for both the trace id and
  // the parent span id.
  EXPECT_EQ(c->TraceId, std::string(32, 'a'));
  EXPECT_EQ(c->ParentSpanId, "0123456789abcdef");
  EXPECT_EQ(c->Flags, 1);  // the header's flags, not the sampler's answer
  EXPECT_TRUE(LowerHex(c->SpanId, 16));
  EXPECT_EQ(c->SpanName, "GET /x");
  EXPECT_GT(c->StartTime, 0);
  // The outgoing traceparent keeps the incoming trace id but carries this context's new SpanId
  // where the incoming parent was.
  EXPECT_EQ(c->Traceparent(), "00-" + std::string(32, 'a') + "-" + c->SpanId + "-01");
  c->End();
}

TEST(TraceContext, StartsANewTraceOnAMalformedTraceparent) {
  std::string id(32, 'a'), span(16, 'b');
  // Each entry breaks one rule: empty text, version 01, a 33-character trace id, a one-digit flag
  // field, a trailing dash, and a non-hex character in the trace id.
  std::string bad[] = {"", "01-" + id + "-" + span + "-01", "00-" + id + "a-" + span + "-01",
                       "00-" + id + "-" + span + "-1", "00-" + id + "-" + span + "-01-", "00-" + std::string(31, 'a') + "g-" + span + "-01"};
  for (const auto& t : bad) {
    TraceContext* c = TraceContext::Open(t, true, "x");
    EXPECT_TRUE(LowerHex(c->TraceId, 32)) << t;
    EXPECT_NE(c->TraceId, id) << t;
    EXPECT_EQ(c->ParentSpanId, "") << t;
    // When the header is rejected the flags come from the sampling argument; true here gives 1,
    // and the last case below passes false and expects 0.
    EXPECT_EQ(c->Flags, 1) << t;
    c->End();
  }
  TraceContext* c = TraceContext::Open("", false, "x");
  EXPECT_EQ(c->Flags, 0);
  // The flags start after 2+1+32+1+16 = 52 characters, so substr(52) is the dash and the two flag
  // digits.
  EXPECT_EQ(c->Traceparent().substr(52), "-00");
  c->End();
}

TEST(TraceContext, ChildSharesTheTrace) {
  TraceContext* c = TraceContext::Open("", true, "parent");
  TraceContext* child = c->NewChild("child");
  EXPECT_EQ(child->TraceId, c->TraceId);
  EXPECT_EQ(child->ParentSpanId, c->SpanId);
  EXPECT_NE(child->SpanId, c->SpanId);
  EXPECT_EQ(child->SpanName, "child");
  EXPECT_EQ(child->Flags, 1);
  child->End();
  c->End();
}

TEST(TraceContext, EndCallsTheHookAndClears) {
  TraceContext* c = TraceContext::Open("", false, "x");
  c->Attr("k", "v");
  ASSERT_EQ(c->SetState("a", "1"), nullptr);
  std::string seen;
  // The hook runs while the attributes and state are still present and after EndTime is set, so it
  // reads "v", "1" and "+".
  c->End([&](TraceContext& t) { seen = t.Attrs["k"] + t.GetState("a") + (t.EndTime >= t.StartTime ? "+" : "-"); });
  EXPECT_EQ(seen, "v1+");
  TraceContext* again = TraceContext::Open("", false, "y");  // recycled, and empty
  EXPECT_TRUE(again->Attrs.empty());
  EXPECT_EQ(again->TraceState(), "");
  again->End();
}

TEST(TraceState, MostRecentFirst) {
  TraceContext* c = TraceContext::Open("", false, "x");
  EXPECT_EQ(c->TraceState(), "");
  ASSERT_EQ(c->SetState("a", "1"), nullptr);
  ASSERT_EQ(c->SetState("b", "2"), nullptr);
  // Blanks around the key and trailing blanks in the value are trimmed, so this replaces "a" with
  // "3" and moves it ahead of "b".
  ASSERT_EQ(c->SetState(" a ", "3  "), nullptr);
  EXPECT_EQ(c->TraceState(), "a=3,b=2");
  EXPECT_EQ(c->GetState("a"), "3");
  EXPECT_EQ(c->GetState("zz"), "");
  c->End();
}

TEST(TraceState, Checks) {
  struct Case {
    std::string key, value, err;
  };
  Case cases[] = {
      {"vendor@sys", "v", ""},
      {"a1*-/_z", "x y", ""},
      {std::string(256, 'k'), "v", ""},
      {std::string(241, 't') + "@" + std::string(14, 's'), "v", ""},
      {"Vendor", "v", "tracestate key must start with a digit or lowercase letter"},
      {"", "v", "tracestate: length of 'simple-key' must be between 1 and 256"},
      {std::string(257, 'k'), "v", "tracestate: length of 'simple-key' must be between 1 and 256"},
      {"@sys", "v", "tracestate: length of 'tenant-id' must be between 1 and 241"},
      {std::string(242, 't') + "@s", "v", "tracestate: length of 'tenant-id' must be between 1 and 241"},
      {"t@" + std::string(15, 's'), "v", "tracestate: length of 'system-id' must be between 1 and 14"},
      {"t@", "v", "tracestate: length of 'system-id' must be between 1 and 14"},
      {"t@s@x", "v", "tracestate key contains invalid character 0x40"},
      {"aB", "v", "tracestate key contains invalid character 0x42"},
      {"a", "a,b", "tracestate value contains invalid character 0x2C"},
      {"a", "a=b", "tracestate value contains invalid character 0x3D"},
      {"a", "caf\xc3\xa9", "tracestate value contains invalid character 0xC3"},
      {"a", "   ", "tracestate: length of value must be between 1 and 256"},
      {"a", std::string(257, 'v'), "tracestate: length of value must be between 1 and 256"},
  };
  for (const auto& c : cases) {
    TraceContext* t = TraceContext::Open("", false, "x");
    brisk::Err err = t->SetState(c.key, c.value);
    if (c.err.empty()) {
      EXPECT_EQ(err, nullptr) << c.key << ": " << err->Text();
    } else {
      ASSERT_NE(err, nullptr) << c.key;
      EXPECT_EQ(err->Text(), c.err);
      // A rejected Set leaves the state empty, because both checks run before anything is stored.
      EXPECT_EQ(t->TraceState(), "");
    }
    t->End();
  }
}

TEST(RandomHex, IsFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; i++) seen.insert(RandomHex(8));
  // 100 calls must give 100 distinct strings; any repeat would make the set smaller.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace plix
