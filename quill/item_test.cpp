/*
 * Tests the written form of LogItem against exact strings. The cases cover stamp layout across
 * time zones, one-line and multi-line messages, attribute order and value kinds, and a hex dump
 * checked against the hexdump tool. They also cover late-rendered references, the position of the
 * call stack, copying and removing attributes, and Flush to a file and to a full device. The
 * fixture sets the zone to UTC+8 before each test, so the example time reads 15:19:45.123+0800.
 */
#include "quill/item.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "base/process.h"
#include "quill/test_support.h"

namespace {

using namespace std::chrono_literals;
using quill::AttrMap;
using quill::LogItem;
using quill::Value;

// 15:19:45.123 on 11 November 2025 at UTC+8.
std::chrono::system_clock::time_point Example() {
  // The time is seven hours past UTC midnight; the 456 microseconds are cut off, so stamps show
  // .123.
  return std::chrono::sys_days(std::chrono::year{2025} / 11 / 11) + 7h + 19min + 45s + 123456us;
}

class LogItemTest : public ::testing::Test {
 protected:
  void SetUp() override { quill_test::SetZone("CST-8"); }
};

TEST_F(LogItemTest, TimeStampLayoutAndZone) {
  struct Case {
    const char* zone;
    std::string want;
  } cases[] = {
      {"CST-8", "- 20251111_151945.123+0800: m\n"},
      {"UTC0", "- 20251111_071945.123Z: m\n"},
      {"<-0330>3:30", "- 20251111_034945.123-0330: m\n"},
  };
  for (const auto& c : cases) {
    quill_test::SetZone(c.zone);
    EXPECT_EQ(LogItem(Example(), "m", {}).Text(), c.want) << c.zone;
  }
}

TEST_F(LogItemTest, OneLineMessage) {
  EXPECT_EQ(LogItem(Example(), "start kestrel on port 80", {}).Text(),
            "- 20251111_151945.123+0800: start kestrel on port 80\n");
}

TEST_F(LogItemTest, MessageOfSeveralLinesIsABlock) {
  // As the expected text shows, \r\n counts as one line end, the trailing newline adds no empty
  // line, and the tab appears as one blank after the two-blank indent.
  EXPECT_EQ(LogItem(Example(), "first\r\n\tsecond\n", {}).Text(),
            "- 20251111_151945.123+0800: |\n"
            "  first\n"
            "   second\n");
}

TEST_F(LogItemTest, AttributesInByteOrderOfNames) {
  // The map is in byte order, so "Zone" and "_x" sort before the lower-case names; the empty text
  // still writes "empty: " followed by a newline.
  AttrMap attrs{{"chan", std::string("beta")},
                {"Zone", std::string("upper case sorts first")},
                {"_x", std::string("underscore after upper case")},
                {"hosts", quill::Lines{"alpha", "beta"}},
                {"empty", std::string()}};
  EXPECT_EQ(LogItem(Example(), "m", attrs).Text(),
            "- 20251111_151945.123+0800: m\n"
            "  Zone: upper case sorts first\n"
            "  _x: underscore after upper case\n"
            "  chan: beta\n"
            "  empty: \n"
            "  hosts: |\n"
            "    alpha\n"
            "    beta\n");
}

TEST_F(LogItemTest, BytesAsCanonicalHexDump) {
  quill::Bytes bytes;
  // Twenty bytes fill one full row and four bytes of a second row, and the rest of that row is
  // padded with blanks.
  for (int i = 0; i < 20; i++) bytes.push_back(static_cast<uint8_t>(i * 13));
  const std::string text = LogItem(Example(), "m", {{"body", bytes}}).Text();
  EXPECT_EQ(text,
            "- 20251111_151945.123+0800: m\n"
            "  body: |\n"
            "    00000000  00 0d 1a 27 34 41 4e 5b  68 75 82 8f 9c a9 b6 c3  |...'4AN[hu......|\n"
            "    00000010  d0 dd ea f7                                       |....|\n");
}

TEST_F(LogItemTest, HexDumpMatchesHexdumpTool) {
  quill_test::TempDir dir;
  // The sizes cover empty input and rows shorter than, equal to and longer than the eight-byte
  // group and the 16-byte row.
  for (size_t size : {0, 1, 7, 8, 9, 16, 17, 40}) {
    quill::Bytes bytes;
    for (size_t i = 0; i < size; i++) bytes.push_back(static_cast<uint8_t>("kestrel\n\x01\xff"[i % 10]));
    const auto file = dir.path() / "bytes";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto out = base::Run({.program = "hexdump", .args = {"-C", "-v", file.string()}});
    ASSERT_TRUE(out.ok()) << out.err;
    // hexdump ends with a line holding the total length; the record leaves it out.
    std::string want = "  b: |\n";
    std::istringstream lines(out.out);
    for (std::string line; std::getline(lines, line);)
      if (line.find("  ") != std::string::npos) want += "    " + line + "\n";
    std::string text = LogItem(Example(), "m", {{"b", bytes}}).Text();
    EXPECT_EQ(text.substr(text.find('\n') + 1), want) << size << " bytes";
  }
}

TEST_F(LogItemTest, ReferenceRenderedWhenWritten) {
  std::string state = "starting";
  LogItem item(Example(), "m", {{"state", quill::Render(&state)}});
  // The change made after construction appears in the text because the reference is rendered when
  // Text runs.
  state = "running";
  EXPECT_EQ(item.Text(), "- 20251111_151945.123+0800: m\n  state: running\n");
  std::chrono::seconds wait = 90s;
  EXPECT_EQ(LogItem(Example(), "m", {{"wait", quill::Render(&wait)}}).Text(),
            "- 20251111_151945.123+0800: m\n  wait: 1m30s\n");
  std::string twoLines = "a\nb";
  EXPECT_EQ(LogItem(Example(), "m", {{"ref", quill::Render(&twoLines)}}).Text(),
            "- 20251111_151945.123+0800: m\n  ref: |\n    a\n    b\n");
}

TEST_F(LogItemTest, RawValueWritesOnlyTheLineEnd) {
  // Raw is none of text, list, bytes or reference, so only the line end follows the name.
  EXPECT_EQ(LogItem(Example(), "m", {{"!BADKEY", quill::Raw{42}}}).Text(),
            "- 20251111_151945.123+0800: m\n  !BADKEY: \n");
}

TEST_F(LogItemTest, CallStackComesLast) {
  AttrMap attrs{{"zz", std::string("last name")},
                {"callstack", quill::Lines{"(main.cpp:10) main", "(lib.cpp:3) run()"}}};
  EXPECT_EQ(LogItem(Example(), "m", attrs).Text(),
            "- 20251111_151945.123+0800: m\n"
            "  zz: last name\n"
            "  callstack:\n"
            "  - (main.cpp:10) main\n"
            "  - (lib.cpp:3) run()\n");
  // An empty list, or a callstack holding text, writes no callstack section at all.
  EXPECT_EQ(LogItem(Example(), "m", {{"callstack", quill::Lines{}}}).Text(), "- 20251111_151945.123+0800: m\n");
  EXPECT_EQ(LogItem(Example(), "m", {{"callstack", std::string("text")}}).Text(),
            "- 20251111_151945.123+0800: m\n");
}

TEST_F(LogItemTest, AttrsIsACopyAndTakeAttrRemoves) {
  LogItem item(Example(), "m", {{"basename", std::string("access.log")}, {"a", std::string("1")}});
  AttrMap copy = item.Attrs();
  copy.erase("a");
  EXPECT_EQ(item.Attrs().size(), 2u);
  auto taken = item.TakeAttr("basename");
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::get<std::string>(*taken), "access.log");
  // A second TakeAttr of the same name finds nothing, while the remaining attribute still appears
  // in the text.
  EXPECT_FALSE(item.TakeAttr("basename"));
  EXPECT_EQ(item.Text(), "- 20251111_151945.123+0800: m\n  a: 1\n");
}

TEST_F(LogItemTest, FlushWritesTheTextOrReturnsTheError) {
  quill_test::TempDir dir;
  const auto file = dir.path() / "out";
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  LogItem item(Example(), "m", {{"a", std::string("1")}});
  EXPECT_FALSE(item.Flush(fd));
  close(fd);
  EXPECT_EQ(quill_test::ReadFile(file), item.Text());

  // Writes to /dev/full fail with ENOSPC, and Flush returns that failure as its error.
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  brisk::Err err = item.Flush(full);
  close(full);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "write: No space left on device");
}

}  // namespace
