/*
 * Tests the logger end to end. Most tests call Init to install a rotating handler in a fresh
 * temporary directory, then compare the file "log" with its time stamps replaced by STAMP; others
 * install Capture to inspect records as objects. TearDown calls ResetLogging, so every test starts
 * with no handler, Dbg off and trace level 0.
 */
#include "quill/log.h"

#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brisk/error.h"
#include "quill/test_support.h"

// Outside namespace quill on purpose: frames of quill:: functions are left out of call stacks.
namespace {

using quill_test::ReadFile;
using quill_test::TempDir;
using quill_test::Unstamp;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Keeps the records it is given, unwritten.
class Capture : public quill::Handler {
 public:
  // The lock is taken because Emit may be called from any thread.
  void Emit(const std::shared_ptr<quill::LogItem>& record) override {
    std::lock_guard lock(mu_);
    records_.push_back(record);
  }
  std::vector<std::shared_ptr<quill::LogItem>> Records() {
    std::lock_guard lock(mu_);
    // Returns a copy, so callers can index and iterate without holding the lock.
    return records_;
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<quill::LogItem>> records_;
};

// Counts how often it is printed.
struct Counted {
  int* renders;
};
std::ostream& operator<<(std::ostream& out, const Counted& c) {
  // Each rendering bumps the caller's counter, which shows whether and how often a value was
  // rendered.
  ++*c.renders;
  return out << "counted";
}

// Logs into a fresh directory at UTC+8 with the given settings.
class LogTest : public ::testing::Test {
 protected:
  // POSIX TZ syntax reverses the sign, so "CST-8" is eight hours ahead of UTC.
  void SetUp() override { quill_test::SetZone("CST-8"); }
  void TearDown() override { quill::ResetLogging(); }

  // Path is always replaced by the test directory; the other fields come from the caller.
  void Init(quill::LogConfig config = {}) {
    config.Path = dir_.path().string();
    ASSERT_FALSE(quill::InitLogging(config));
  }
  // The file "log" with time stamps replaced by STAMP.
  std::string Written() { return Unstamp(ReadFile(dir_.path() / "log")); }

  // gtest makes a new fixture for each test, so each test gets its own directory.
  TempDir dir_;
};

TEST_F(LogTest, OneLineRecord) {
  Init();
  quill::Log("start kestrel on port {{p}}", "p", 80);
  // A one-line record is written as "- STAMP: " followed by the message.
  EXPECT_EQ(Written(), "- STAMP: start kestrel on port 80\n");
}

TEST_F(LogTest, MessageOfSeveralLines) {
  Init();
  quill::Log("scan finished\nwith warnings\n");
  // A message with line feeds is written as a "|" block of indented lines; the trailing line feed
  // adds no empty line.
  EXPECT_EQ(Written(), "- STAMP: |\n  scan finished\n  with warnings\n");
}

TEST_F(LogTest, TemplateValueInsertedWithItsLineFeed) {
  Init();
  quill::Log("apt said: {{out}} (exit {{code}})", "out", "reading lists\r\ndone\n", "code", 0);
  // The value's CR LF and its trailing LF go into the message, which is split into lines
  // afterwards.
  EXPECT_EQ(Written(), "- STAMP: |\n  apt said: reading lists\n  done (exit 0)\n");
}

TEST_F(LogTest, UnusedValuesAreAttributesInByteOrder) {
  Init();
  int version = 3;
  // A value named in the template is not repeated as an attribute; the rest are written in byte
  // order: "Chan" (0x43) before "_id" (0x5F) before the lowercase names.
  quill::Log("publish {{pkg}}", "pkg", "demo", "pool", "main", "Chan", "beta", "hosts", "alpha\nbeta", "body",
             quill::Bytes{'h', 'i', 0}, "version", &version, "_id", quill::Hex16{255});
  // Bytes show as a hex dump, Hex16 as four hex digits, and the pointer as the value it points to.
  EXPECT_EQ(Written(),
            "- STAMP: publish demo\n"
            "  Chan: beta\n"
            "  _id: 00ff\n"
            "  body: |\n"
            "    00000000  68 69 00                                          |hi.|\n"
            "  hosts: |\n"
            "    alpha\n"
            "    beta\n"
            "  pool: main\n"
            "  version: 3\n");
}

TEST_F(LogTest, TemplateFilling) {
  struct Case {
    const char* name;
    std::function<void()> log;
    std::string want;
  };
  int n = 5;
  // Each case logs one record; the expectations show that unnamed values stay as attributes, a
  // repeated name keeps its last value, and a name that is not a text stops the pairs so "b" never
  // reaches the template.
  const Case cases[] = {
      {"same placeholder twice", [] { quill::Log("a {{x}} b {{x}}", "x", 1); }, "- STAMP: a 1 b 1\n"},
      {"no value", [] { quill::Log("{{y}}"); }, "- STAMP: {{y}}\n"},
      {"bytes in hex", [] { quill::Log("key {{k}}", "k", quill::Bytes{0xde, 0xad}); }, "- STAMP: key dead\n"},
      {"reference leaves the placeholder and is dropped", [&] { quill::Log("n={{n}}", "n", &n); },
       "- STAMP: n={{n}}\n"},
      {"not a placeholder", [] { quill::Log("{{a-b}} {x} {{ y }}", "a-b", 1); }, "- STAMP: {{a-b}} {x} {{ y }}\n  a-b: 1\n"},
      {"later value of a name wins", [] { quill::Log("{{v}}", "v", 1, "v", 2); }, "- STAMP: 2\n"},
      {"last name without value ignored", [] { quill::Log("m", "a", 1, "b"); }, "- STAMP: m\n  a: 1\n"},
      {"name that is not a text", [] { quill::Log("m {{b}}", "a", 1, 2, "b", "c", 3); },
       "- STAMP: m {{b}}\n  !BADKEY: \n  a: 1\n"},
      {"absent value", [] { quill::Log("got {{v}}", "v", nullptr); }, "- STAMP: got <nil>\n"},
  };
  // The file is removed and Init called again so each case reads only its own record; the new
  // handler replaces and closes the previous one.
  for (const auto& c : cases) {
    std::filesystem::remove(dir_.path() / "log");
    Init();
    c.log();
    EXPECT_EQ(Written(), c.want) << c.name;
  }
}

TEST_F(LogTest, BadKeyKeepsTheNameValueUnrendered) {
  auto capture = std::make_shared<Capture>();
  quill::InstallHandler(capture);
  // 2.5 sits in a name position, so it becomes "!BADKEY" and "b", "c" are never collected.
  quill::Log("m", "a", 1, 2.5, "b", "c");
  ASSERT_EQ(capture->Records().size(), 1u);
  auto attrs = capture->Records()[0]->Attrs();
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(std::get<std::string>(attrs.at("a")), "1");
  // Raw holds the original double in a std::any, unrendered.
  EXPECT_EQ(std::any_cast<double>(std::get<quill::Raw>(attrs.at("!BADKEY")).value), 2.5);
}

TEST_F(LogTest, ReferenceIsRenderedWhenTheRecordIsWritten) {
  auto capture = std::make_shared<Capture>();
  quill::InstallHandler(capture);
  int pending = 1;
  // A pointer value is rendered only when the record's text is made.
  quill::Log("queue", "pending", &pending);
  // Changed after Log but before Text, so the record shows 9, not 1.
  pending = 9;
  ASSERT_EQ(capture->Records().size(), 1u);
  EXPECT_EQ(Unstamp(capture->Records()[0]->Text()), "- STAMP: queue\n  pending: 9\n");
}

TEST_F(LogTest, RecordTimeIsTheTimeOfTheCall) {
  auto capture = std::make_shared<Capture>();
  quill::InstallHandler(capture);
  auto before = std::chrono::system_clock::now();
  quill::Log("m");
  auto after = std::chrono::system_clock::now();
  ASSERT_EQ(capture->Records().size(), 1u);
  // The record's time lies between the two readings taken around the call.
  EXPECT_LE(before, capture->Records()[0]->When);
  EXPECT_LE(capture->Records()[0]->When, after);
}

TEST_F(LogTest, CallStackAtLevelOneIsTheCallersFrame) {
  Init({.Trace = 1});
  // The expected frame names the line of the Log call below, not a line inside quill.
  const int line = __LINE__ + 1;
  quill::Log("connect failed: {{err}}", "err", brisk::NewError("refused"), "chan", "beta");
  // In the expected text "callstack" comes after "chan", although it sorts before it.
  EXPECT_EQ(Written(), "- STAMP: connect failed: refused\n"
                       "  chan: beta\n"
                       "  callstack:\n"
                       "  - (" __FILE__ ":" + std::to_string(line) +
                           ") (anonymous namespace)::LogTest_CallStackAtLevelOneIsTheCallersFrame_Test::TestBody()\n");
}

TEST_F(LogTest, TraceAttributeSetsTheLevelOfOneRecord) {
  auto capture = std::make_shared<Capture>();
  quill::InstallHandler(capture);
  const int fullLine = __LINE__ + 1;
  // Level 2 given as a text gives the full stack for this record alone.
  quill::Log("full", "trace", "2");
  const int callerLine = __LINE__ + 1;
  // An integer 1 passed as "trace" also counts as level 1.
  quill::Log("caller only", "trace", 1);
  // "3" is not a level, so the process-wide level 0 applies and no stack is added.
  quill::Log("not a level", "trace", "3");
  quill::Log("none");
  auto records = capture->Records();
  ASSERT_EQ(records.size(), 4u);

  auto full = std::get<quill::Lines>(records[0]->Attrs().at("callstack"));
  // At least the test body and main are expected.
  ASSERT_GE(full.size(), 2u);
  EXPECT_THAT(full[0], StartsWith("(" __FILE__ ":" + std::to_string(fullLine) + ") "));
  EXPECT_THAT(full[0], HasSubstr("TraceAttributeSetsTheLevelOfOneRecord_Test::TestBody()"));
  // Innermost first, so the last frame is main.
  EXPECT_THAT(full.back(), HasSubstr(") main"));
  for (const auto& frame : full) {
    // Frames of quill:: and std:: functions are left out of the stack.
    EXPECT_THAT(frame, ::testing::Not(HasSubstr(") quill::"))) << frame;
    EXPECT_THAT(frame, ::testing::Not(HasSubstr(") std::"))) << frame;
  }
  // The "trace" attribute is never kept in the record.
  EXPECT_EQ(records[0]->Attrs().count("trace"), 0u);

  auto caller = std::get<quill::Lines>(records[1]->Attrs().at("callstack"));
  ASSERT_EQ(caller.size(), 1u);
  EXPECT_THAT(caller[0], StartsWith("(" __FILE__ ":" + std::to_string(callerLine) + ") "));

  // Both records had only "trace", which was removed, and got no stack.
  for (size_t i : {2, 3}) EXPECT_TRUE(records[i]->Attrs().empty()) << records[i]->Mesg;
}

TEST_F(LogTest, TraceLevelAboveTwoCountsAsTwo) {
  // 7 is clamped to 2, so every frame down to main is written.
  Init({.Trace = 7});
  quill::Log("m");
  std::string text = Written();
  EXPECT_THAT(text, HasSubstr("TraceLevelAboveTwoCountsAsTwo_Test::TestBody()"));
  EXPECT_THAT(text, HasSubstr(") main\n"));
}

TEST_F(LogTest, DbgFollowsTheDebugSwitch) {
  int renders = 0;
  Init({.Debug = false});
  quill::Dbg("hidden {{v}}", "v", Counted{&renders});
  quill::Log("shown");
  EXPECT_EQ(Written(), "- STAMP: shown\n");
  // Dbg checks the switch before collecting, so the value was never rendered.
  EXPECT_EQ(renders, 0);

  // The second Init writes to the same "log" file, so the earlier record stays and the new one is
  // appended.
  Init({.Debug = true});
  quill::Dbg("debug {{v}}", "v", Counted{&renders});
  EXPECT_EQ(Written(), "- STAMP: shown\n- STAMP: debug counted\n");
  // Rendered exactly once, when the record was made.
  EXPECT_EQ(renders, 1);
}

TEST_F(LogTest, WithoutHandlerRecordsGoToStandardError) {
  // No Init ran and TearDown reset the previous test, so records go to standard error and Dbg is
  // off.
  quill_test::StderrCapture err(dir_.path() / "stderr");
  quill::Log("no handler yet {{x}}", "x", 1, "y", "z");
  quill::Dbg("debug is off until InitLogging");
  EXPECT_EQ(Unstamp(err.Take()), "- STAMP: no handler yet 1\n  y: z\n");
}

TEST_F(LogTest, FailedInitLoggingChangesNothing) {
  Init({.Debug = true});
  const auto blocker = dir_.path() / "file";
  std::ofstream(blocker) << "x";
  // The plain file "blocker" makes the directory below it impossible to create.
  brisk::Err err = quill::InitLogging({.Path = (blocker / "logs").string(), .Debug = false});
  ASSERT_TRUE(err);
  EXPECT_THAT(err->Text(), HasSubstr("logs"));
  quill::Dbg("still debug");
  // The failed call kept the first handler and its debug switch, so Dbg still writes to the first
  // directory.
  EXPECT_EQ(Written(), "- STAMP: still debug\n");
}

TEST_F(LogTest, SecondInitLoggingReplacesTheHandler) {
  Init();
  quill::Log("first");
  TempDir other;
  ASSERT_FALSE(quill::InitLogging({.Path = other.path().string()}));
  quill::Log("second");
  // After the second InitLogging, the first directory holds only the record written before it.
  EXPECT_EQ(Written(), "- STAMP: first\n");
  EXPECT_EQ(Unstamp(ReadFile(other.path() / "log")), "- STAMP: second\n");
}

TEST_F(LogTest, DefaultInitLoggingUsesTmpdirAndExecutableName) {
  const char* saved = getenv("TMPDIR");
  std::string previous = saved ? saved : "";
  setenv("TMPDIR", dir_.path().c_str(), 1);
  brisk::Err err = quill::InitLogging();
  // TMPDIR is restored before the assertions, so a failure cannot leak it into later tests.
  if (saved) setenv("TMPDIR", previous.c_str(), 1);
  else unsetenv("TMPDIR");
  ASSERT_FALSE(err);
  quill::Dbg("debug is on");
  // The log directory is named after the executable under TMPDIR, and Dbg is on by default.
  EXPECT_EQ(Unstamp(ReadFile(dir_.path() / "quill_test" / "log")), "- STAMP: debug is on\n");
}

TEST_F(LogTest, RelativePathIsMadeAbsolute) {
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  brisk::Err err = quill::InitLogging({.Path = "rel/logs"});
  // The directory was made absolute when the handler was opened, so leaving it does not move the
  // file.
  std::filesystem::current_path("/");
  quill::Log("after leaving the directory");
  // The working directory is restored before the assertions run.
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(err);
  EXPECT_EQ(Unstamp(ReadFile(dir_.path() / "rel" / "logs" / "log")), "- STAMP: after leaving the directory\n");
}

}  // namespace
