/*
 * Tests Reply's JSON encoding and decoding, message filling with and without a localizer, error
 * text, the data rules for raw replies, and recovering a raised reply from an Err. Also covers the
 * Key and Num helpers. Each table case builds a reply with chained setters and compares the
 * encoded or decoded result.
 */
#include "plix/internal/reply.h"

#include <gtest/gtest.h>

#include "brisk/brisk.h"
#include "plix/internal/key.h"

namespace plix {
namespace {

TEST(Reply, MarshalJSONOmitsAbsentDataAndEmptyMessage) {
  struct Case {
    Reply reply;
    std::string json;
  };
  // WithData("") keeps an empty string because it is not null. A message that fills to "" is left
  // out. ordered_json data keeps its insertion order, z before a. HTML-sensitive characters and
  // U+2028/U+2029 come out escaped. Raw payloads never appear.
  Case cases[] = {
      {NewReply(404), R"({"code":404})"},
      {NewReply(200).WithData(""), R"({"code":200,"data":""})"},
      {NewReply(200).WithData("x").WithHelp("%s", ""), R"({"code":200,"data":"x"})"},
      {NewReply(403).WithData(nlohmann::ordered_json{{"z", 1}, {"a", 2}}).WithHelp("denied"),
       R"({"code":403,"data":{"z":1,"a":2},"mesg":"denied"})"},
      {NewReply(200).WithData("<a href='x'>&\u2028\u2029</a>"),
       R"({"code":200,"data":"\u003ca href='x'\u003e\u0026\u2028\u2029\u003c/a\u003e"})"},
      {NewRawReply(500).WithHelp("boom %d", 7).WithMimeType("text/x"), R"({"code":500,"mesg":"boom 7","mime":"text/x","raw":true})"},
      {NewRawReply(200).WithData("payload"), R"({"code":200,"raw":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reply.MarshalJSON(), c.json);
}

TEST(Reply, MesgGroupsDigitsOnlyWithALocalizer) {
  // "%[2]v" picks the second argument by index, so the order of the arguments differs from the
  // order in the text.
  Reply r = NewReply(400).WithHelp("max %[2]v of %[1]s", "ttl", 2592000);
  EXPECT_EQ(r.Mesg(), "max 2592000 of ttl");
  r.WithLocalizer(LocalizerFor("zh-Hans"));
  EXPECT_EQ(r.Mesg(), "max 2,592,000 of ttl");
}

TEST(Reply, ErrorUsesTheReasonPhraseForAnEmptyMessage) {
  EXPECT_EQ(NewReply(404).Error(), "HTTP/404 Not Found");
  EXPECT_EQ(NewReply(403).WithHelp("m").Error(), "HTTP/403 m");
  EXPECT_EQ(NewReply(299).Error(), "HTTP/299 ");
}

TEST(Reply, RawDataMustBeTextOrStream) {
  EXPECT_EQ(std::get<std::string>(NewRawReply(200).WithData("abc").Data()), "abc");
  // Null, a number and an array all raise for a raw reply, with the same message.
  for (nlohmann::ordered_json bad : {nlohmann::ordered_json(nullptr), nlohmann::ordered_json(5), nlohmann::ordered_json::array()}) {
    brisk::Err err;
    brisk::Catch([&](brisk::Err e) { err = e; return brisk::Err(); }, [&] { NewRawReply(200).WithData(bad); });
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Text(), "data for raw Reply must be string, []byte or io.Reader");
  }
  // For a JSON reply, nullptr means no data, unlike the raw case above.
  EXPECT_FALSE(NewReply(200).WithData(nullptr).HasData());
}

TEST(Reply, RaisedReplyIsRecoveredFromTheError) {
  brisk::Err err;
  // Raise throws a copy of the reply as an Err. AsReply recovers it, and the Err's text is the
  // reply's Error().
  brisk::Catch([&](brisk::Err e) { err = e; return brisk::Err(); }, [] { NewReply(409).WithHelp("conflict %s", "x").Raise(); });
  auto reply = AsReply(err);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->Code, 409);
  EXPECT_EQ(reply->Mesg(), "conflict x");
  EXPECT_EQ(err->Text(), "HTTP/409 conflict x");
}

TEST(Reply, UnmarshalJSON) {
  struct Case {
    std::string body;
    std::string err;  // "" for success
    int64_t code;
    std::string mesg;
    std::string data;  // the data's JSON, "null" when absent
  };
  // Unknown keys and "raw" are ignored. Data goes through nlohmann::json, so its object keys come
  // back sorted (a before b). A non-string mesg is dropped. A string code, a missing code and a
  // top-level null are all rejected.
  Case cases[] = {
      {R"({"code":200,"data":{"b":[1,"x"],"a":true},"mesg":"ok","raw":true,"zz":1})", "", 200, "ok", R"({"a":true,"b":[1,"x"]})"},
      {R"({"code":200.9,"mesg":5})", "", 200, "", "null"},
      {R"({"code":-3.7,"data":null})", "", -3, "", "null"},
      {R"({"code":"200"})", "reply.Unmarshal: code missing or invalid", 0, "", ""},
      {R"({"data":1})", "reply.Unmarshal: code missing or invalid", 0, "", ""},
      {R"(null)", "reply.Unmarshal: code missing or invalid", 0, "", ""},
  };
  for (const auto& c : cases) {
    Reply r(0);
    brisk::Err err = r.UnmarshalJSON(c.body);
    if (!c.err.empty()) {
      ASSERT_NE(err, nullptr) << c.body;
      EXPECT_EQ(err->Text(), c.err);
      continue;
    }
    ASSERT_EQ(err, nullptr) << c.body << ": " << err->Text();
    EXPECT_EQ(r.Code, c.code);
    EXPECT_EQ(r.Mesg(), c.mesg);
    EXPECT_EQ(r.JsonData().dump(), c.data);
  }
  Reply r(0);
  // Malformed text, an array and empty input must each return an error.
  for (std::string bad : {"{", "[1,2]", ""}) EXPECT_NE(r.UnmarshalJSON(bad), nullptr) << bad;
}

// Expects Key to trim whitespace, including U+00A0, and to lowercase non-ASCII letters such as Ä.
TEST(Key, TrimsAndLowers) {
  EXPECT_EQ(Key(" Chan "), "chan");
  EXPECT_EQ(Key("\tX-Token\n"), "x-token");
  EXPECT_EQ(Key("\u00a0ÄRGER "), "ärger");
}

// Expects numeric types to be converted with truncation toward zero, and a string or an empty Arg
// to fail with a message naming the source type.
TEST(Num, ConvertsNumbersOnly) {
  EXPECT_EQ(Num(int8_t{-5}).first, -5);
  EXPECT_EQ(Num(uint16_t{65535}).first, 65535);
  EXPECT_EQ(Num(-7.9).first, -7);
  EXPECT_EQ(Num(2.5f).first, 2);
  auto [n, err] = Num("12");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Text(), "Num: cannot cast 'string' into 'int'");
  EXPECT_EQ(Num(base::Arg()).second->Text(), "Num: cannot cast '<nil>' into 'int'");
}

}  // namespace
}  // namespace plix
