/*
 * Tests that records written through quill::Log go to per-basename files in a directory. A file is
 * gzip-compressed under a time-stamped name once it reaches the split size, and old compressed
 * files are pruned to the keep count. Write, rename and mkdir failures are reported on standard
 * error. Each test starts logging with InitLogging, writes numbered records, then calls
 * ResetLogging before reading any file so background compression has finished. Files and
 * Compressed list the directory, and Unstamp replaces time stamps so contents compare exactly.
 */
#include "quill/rotate.h"

#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <thread>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quill/log.h"
#include "quill/test_support.h"

namespace {

namespace fs = std::filesystem;
using quill_test::Gunzip;
using quill_test::ReadFile;
using quill_test::TempDir;
using quill_test::Unstamp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Names of the files in the directory.
std::set<std::string> Files(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The compressed rotated files of `base` in the directory, oldest first; fails on an uncompressed one.
std::vector<fs::path> Compressed(const fs::path& dir, const std::string& base) {
  // Matches what follows "base.": a stamp of eight and six digits, an optional _N sequence and an
  // optional .gz; a name such as "log.old" fails it and is ignored.
  static const std::regex rotated(R"((\d{8}_\d{6})(?:_(\d+))?(\.gz)?)");
  // Keyed by stamp, then by sequence number. A name without a sequence counts as 0 and so comes
  // before _1, and _10 sorts after _2 because the sequence compares as a number.
  std::map<std::tuple<std::string, int>, fs::path> found;
  for (const auto& name : Files(dir)) {
    std::smatch m;
    if (!name.starts_with(base + ".")) continue;
    std::string suffix = name.substr(base.size() + 1);
    if (!std::regex_match(suffix, m, rotated)) continue;
    // An uncompressed rotated file fails the test but is still returned, so the size checks below
    // still count it.
    EXPECT_TRUE(m[3].matched) << name << " was not compressed";
    found[{m[1].str(), m[2].matched ? std::stoi(m[2].str()) : 0}] = dir / name;
  }
  std::vector<fs::path> out;
  for (const auto& [key, path] : found) out.push_back(path);
  return out;
}

// The expected text of record n once Unstamp has replaced its time stamp.
std::string Record(int n) { return "- STAMP: record " + std::to_string(n) + "\n"; }

class RotateTest : public ::testing::Test {
 protected:
  // Unstamp only recognizes +0800 stamps, so every test runs at UTC+8.
  void SetUp() override { quill_test::SetZone("CST-8"); }
  // Stops logging even when a test ends early, so the next test can call InitLogging afresh.
  void TearDown() override { quill::ResetLogging(); }

  void Init(int64_t split, int64_t keep) {
    ASSERT_FALSE(quill::InitLogging({.Path = dir_.path().string(), .Split = split, .Keep = keep}));
  }
  void LogRecords(int from, int to, const char* base = nullptr) {
    for (int n = from; n <= to; n++) {
      // The basename attribute picks the file that the record goes to.
      if (base) quill::Log("record {{n}}", "n", n, "basename", base);
      else quill::Log("record {{n}}", "n", n);
    }
  }

  TempDir dir_;
};

// A record is 37 bytes long: "- 20251111_151945.123+0800: record 1\n".

TEST_F(RotateTest, RotatesAtTheThresholdAfterWritingTheRecordWhole) {
  // With 37-byte records the file holds 37 bytes after record 1, below 50. Record 2 brings it to
  // 74, so the file rotates after that record and record 3 starts the new log.
  Init(50, 10);
  LogRecords(1, 3);
  quill::ResetLogging();  // lets the housekeeping finish
  EXPECT_EQ(Unstamp(ReadFile(dir_.path() / "log")), Record(3));
  auto old = Compressed(dir_.path(), "log");
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(Unstamp(Gunzip(old[0])), Record(1) + Record(2));
  EXPECT_EQ(Files(dir_.path()).size(), 2u);
}

TEST_F(RotateTest, RecordLongerThanTheThresholdIsKeptWhole) {
  Init(50, 10);
  const std::string longText(300, 'x');
  // The 300-byte record is written whole before the file rotates, so no current log remains
  // afterwards.
  quill::Log(longText);
  quill::ResetLogging();
  auto old = Compressed(dir_.path(), "log");
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(Unstamp(Gunzip(old[0])), "- STAMP: " + longText + "\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "log"));
}

TEST_F(RotateTest, RotationsWithinOneSecondKeepEveryFileInOrder) {
  // With a split of 1 every record rotates. Six rotations in the same second differ only by their
  // _N sequence, which Compressed orders numerically.
  Init(1, 100);
  LogRecords(1, 6);
  quill::ResetLogging();
  auto old = Compressed(dir_.path(), "log");
  ASSERT_EQ(old.size(), 6u);
  for (int n = 1; n <= 6; n++) EXPECT_EQ(Unstamp(Gunzip(old[n - 1])), Record(n)) << old[n - 1];
}

TEST_F(RotateTest, PrunesToKeepCompressedFilesWithTheCurrentOne) {
  // Four older compressed files, stamped one second apart so that their pruning order is known.
  for (int n = 1; n <= 4; n++) {
    const auto name = dir_.path() / ("log.20200101_00000" + std::to_string(n) + ".gz");
    gzFile gz = gzopen(name.c_str(), "wb");
    gzputs(gz, "old");
    gzclose(gz);
  }
  // A name outside the rotated pattern, which pruning must leave in place.
  std::ofstream(dir_.path() / "log.old") << "not a rotated file";
  // Keep 3 counts the current file: the new compressed file, the newest old one and log. The three
  // oldest old files are therefore removed.
  Init(50, 3);
  LogRecords(1, 3);
  quill::ResetLogging();
  auto old = Compressed(dir_.path(), "log");
  ASSERT_EQ(old.size(), 2u);
  EXPECT_EQ(old[0].filename(), "log.20200101_000004.gz");
  EXPECT_EQ(Unstamp(Gunzip(old[1])), Record(1) + Record(2));
  EXPECT_EQ(Unstamp(ReadFile(dir_.path() / "log")), Record(3));
  EXPECT_EQ(Files(dir_.path()).size(), 4u);  // log, log.old and the two compressed files
}

// In the last case, keep 3 with five rotations and no current file leaves two compressed files.
// The keep count reserves a place for the current file even when none remains.
TEST_F(RotateTest, ZeroSplitAndKeepMeanTheDefaults) {
  struct Case {
    int64_t split, keep;
    int records;
    size_t wantCompressed;
    bool wantCurrent;
  } cases[] = {
      {0, 0, 3, 0, true},     // 10 MiB: no rotation
      {-1, -1, 3, 0, true},   // likewise
      {1, 0, 12, 9, false},   // every record rotates; 10 files, of which none current
      {1, 3, 5, 2, false},
  };
  for (const auto& c : cases) {
    // Each case uses its own directory, and the ResetLogging below ends one case's logging before
    // the next InitLogging.
    TempDir dir;
    ASSERT_FALSE(quill::InitLogging({.Path = dir.path().string(), .Split = c.split, .Keep = c.keep}));
    LogRecords(1, c.records);
    quill::ResetLogging();
    EXPECT_EQ(Compressed(dir.path(), "log").size(), c.wantCompressed) << c.split << " " << c.keep;
    EXPECT_EQ(fs::exists(dir.path() / "log"), c.wantCurrent) << c.split << " " << c.keep;
  }
}

TEST_F(RotateTest, BasenameChoosesTheFile) {
  // Zero split and keep mean the defaults, so nothing rotates here.
  Init(0, 0);
  quill::Log("GET /dists/stable/Release", "basename", "access.log", "status", 200);
  quill::Log("start kestrel");
  quill::Log("blank base name", "basename", "  \t ");
  quill::Log("GET /pool/main", "basename", " access.log ");
  quill::Log("upload done", "basename", "upload.log");
  quill::Log("nested", "basename", "sub/app.log");
  quill::Log("number base name", "basename", 7);
  quill::Log("list base name", "basename", "a\nb");
  // Surrounding blanks of a basename are dropped. A blank or multi-line basename falls back to
  // log, a number becomes its text, and a slash makes a subdirectory. The basename itself is not
  // written into the record, while other attributes such as status are.
  EXPECT_EQ(Unstamp(ReadFile(dir_.path() / "access.log")),
            "- STAMP: GET /dists/stable/Release\n  status: 200\n- STAMP: GET /pool/main\n");
  EXPECT_EQ(Unstamp(ReadFile(dir_.path() / "log")),
            "- STAMP: start kestrel\n- STAMP: blank base name\n- STAMP: list base name\n");
  EXPECT_EQ(Unstamp(ReadFile(dir_.path() / "upload.log")), "- STAMP: upload done\n");
  EXPECT_EQ(Unstamp(ReadFile(dir_.path() / "sub" / "app.log")), "- STAMP: nested\n");
  EXPECT_EQ(Unstamp(ReadFile(dir_.path() / "7")), "- STAMP: number base name\n");
}

TEST_F(RotateTest, EachBaseNameRotatesAndPrunesAlone) {
  // Every record rotates its own file. Keep 2 then leaves one compressed file per basename, the
  // newest, with each basename counted on its own and no current file left.
  Init(1, 2);
  for (int n = 1; n <= 3; n++) {
    LogRecords(n, n, "access.log");
    LogRecords(n + 10, n + 10);
  }
  quill::ResetLogging();
  auto access = Compressed(dir_.path(), "access.log");
  auto log = Compressed(dir_.path(), "log");
  ASSERT_EQ(access.size(), 1u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(Unstamp(Gunzip(access[0])), Record(3));
  EXPECT_EQ(Unstamp(Gunzip(log[0])), Record(13));
  EXPECT_EQ(Files(dir_.path()).size(), 2u);
}

TEST_F(RotateTest, FailedRenameReopensTheFileAtTheNextRecord) {
  Init(50, 10);
  LogRecords(1, 1);
  fs::remove(dir_.path() / "log");  // the open file loses its name, so the rotation's rename fails
  quill_test::StderrCapture err(dir_.path() / "stderr.txt");
  // Record 2 goes into the unlinked file and is lost; the rotation after it then fails to rename
  // and reports that.
  LogRecords(2, 2);
  std::string reported = err.Take();
  EXPECT_THAT(reported, HasSubstr("ERROR: quill: rename " + (dir_.path() / "log").string() + " "));
  EXPECT_THAT(reported, HasSubstr("No such file or directory\n"));
  // The next record reopens log by its name, so the file holds only record 3.
  LogRecords(3, 3);
  EXPECT_EQ(Unstamp(ReadFile(dir_.path() / "log")), Record(3));
}

TEST_F(RotateTest, UnusableDirectoryDropsRecordsWithAReport) {
  const auto logs = dir_.path() / "logs";
  ASSERT_FALSE(quill::InitLogging({.Path = logs.string()}));
  fs::remove(logs);
  // A plain file where the directory was makes the mkdir before the next record fail.
  std::ofstream(logs) << "a file where the directory was";
  quill_test::StderrCapture err(dir_.path() / "stderr.txt");
  // The line of the Log call below, which the report names.
  const int line = __LINE__ + 1;
  quill::Log("lost");
  std::string reported = err.Take();
  EXPECT_THAT(reported, ::testing::StartsWith("ERROR: quill: mkdir " + logs.string() + ": "));
  EXPECT_THAT(reported, HasSubstr("\n   (" __FILE__ ":" + std::to_string(line) + ") "));

  // With the file gone, the next record creates the directory again.
  fs::remove(logs);
  quill::Log("written again");
  EXPECT_EQ(Unstamp(ReadFile(logs / "log")), "- STAMP: written again\n");
}

TEST_F(RotateTest, FullDiskDropsRecordsWithAReport) {
  Init(0, 0);
  // Every write through this link fails with ENOSPC.
  fs::create_symlink("/dev/full", dir_.path() / "log");
  quill_test::StderrCapture err(dir_.path() / "stderr.txt");
  quill::Log("lost");
  quill::Log("lost too");
  quill::Log("elsewhere", "basename", "other");
  std::string want = "ERROR: quill: " + (dir_.path() / "log").string() + ": write: No space left on device\n";
  std::string reported = err.Take();
  size_t first = reported.find(want);
  ASSERT_NE(first, std::string::npos) << reported;
  // The second search shows that each lost record is reported, not only the first.
  EXPECT_NE(reported.find(want, first + 1), std::string::npos) << reported;
  // A failing basename leaves the others writable.
  EXPECT_EQ(Unstamp(ReadFile(dir_.path() / "other")), "- STAMP: elsewhere\n");
}

TEST_F(RotateTest, ConcurrentRecordsStayWholeAcrossRotations) {
  // A 4096-byte split forces many rotations, and a keep of 1000 prunes none, so all 1200 records
  // remain.
  Init(4096, 1000);
  constexpr int kThreads = 4, kRecords = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([t] {
      for (int n = 0; n < kRecords; n++) quill::Log("thread {{t}} record {{n}}", "t", t, "n", n, "pad", "xxxxxxxx");
    });
  for (auto& th : threads) th.join();
  quill::ResetLogging();
  std::string all = ReadFile(dir_.path() / "log");
  auto old = Compressed(dir_.path(), "log");
  EXPECT_GT(old.size(), 5u);
  // The files end up concatenated out of order, which the multiset comparison allows. Pairing
  // consecutive lines still works only if each file holds whole two-line records.
  for (const auto& file : old) all = Gunzip(file) + all;
  std::multiset<std::string> got;
  std::istringstream lines(Unstamp(all));
  for (std::string a, b; std::getline(lines, a) && std::getline(lines, b);) got.insert(a + "|" + b);
  std::multiset<std::string> want;
  for (int t = 0; t < kThreads; t++)
    for (int n = 0; n < kRecords; n++)
      want.insert("- STAMP: thread " + std::to_string(t) + " record " + std::to_string(n) + "|  pad: xxxxxxxx");
  EXPECT_EQ(got, want);
}

TEST_F(RotateTest, HousekeepingFinishesAtProcessExit) {
  // The child never calls ResetLogging. The files are compressed only if exit-time work finishes
  // it. _exit(3) skips exit handlers when InitLogging fails, and that status makes the parent's
  // check fail.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (quill::InitLogging({.Path = dir_.path().string(), .Split = 1})) _exit(3);
    LogRecords(1, 3);
    std::exit(0);  // the exit handlers finish the compression and stop the thread
  }
  int status = 0;
  pid_t done = 0;
  // Polls up to 200 times at 50 ms, about 10 seconds, so a child stuck at exit is killed instead
  // of hanging the test.
  for (int i = 0; i < 200 && done == 0; i++) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) usleep(50'000);
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the child did not exit within 10 seconds";
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Three records with a split of 1 make three compressed files and no current log.
  EXPECT_EQ(Compressed(dir_.path(), "log").size(), 3u);
  EXPECT_EQ(Files(dir_.path()).size(), 3u);
}

}  // namespace
