/*
 * Exercises the tabula database layer against a real database file in a per-test temporary
 * directory. Each test starts from a fresh `rep` table whose (req, site) pair is unique, and
 * drives it through free functions (Exec, Query, FetchRows, FetchRow, Begin, Prepare) and the
 * Record accessors. Errors surface as brisk::Err and are logged through brisk's output stream,
 * which some tests redirect; TearDown closes the database and points that stream back at
 * std::cerr.
 */
#include "tabula/tabula.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "brisk/brisk.h"
#include "testutil/testutil.h"

namespace tabula {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

class TabulaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // dir_ must already be bound here, which holds only because tmp_ and dir_ are declared before
    // db_.
    db_.emplace(DB::Open((dir_ / "t.db").string()));
    Exec(*db_,
         "CREATE TABLE rep (id INTEGER PRIMARY KEY, req INTEGER NOT NULL, site TEXT NOT NULL, "
         "err TEXT NOT NULL DEFAULT '', note TEXT, CONSTRAINT res UNIQUE (req, site))");
  }
  void TearDown() override {
    db_.reset();
    // Tests point brisk output at a local stream or at nothing; without this reset, a later log
    // line would write through a pointer to a destroyed ostringstream.
    brisk::SetOutput(&std::cerr);
  }
  // COUNT(*) always yields exactly one row, so indexing [0] is sound even on an empty table.
  int64_t Count() { return FetchRows(Query(*db_, "SELECT COUNT(*) AS n FROM rep"))[0].Int("n"); }

  // tmp_ must stay declared before dir_: members initialise in declaration order, and dir_ is a
  // reference to the path tmp_ owns.
  testutil::TempDir tmp_{"kestrel-tabula"};
  const fs::path& dir_ = tmp_.path();
  std::optional<DB> db_;
};

TEST_F(TabulaTest, ParametersAreBoundNotSpliced) {
  // The quote and semicolon would end the statement and drop the table if the value were pasted
  // into the SQL text; reading it back unchanged shows it was bound.
  std::string hostile = "x'); DROP TABLE rep; --";
  Result r = Exec(*db_, "INSERT INTO rep (req, site, err) VALUES (?, ?, ?)", {1, hostile, ""});
  // The table is empty, so the INTEGER PRIMARY KEY hands out id 1.
  EXPECT_EQ(LastInsertId(r), 1);
  Records rows = FetchRows(Query(*db_, "SELECT site FROM rep WHERE req = ?", {1}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Str("site"), hostile);
}

TEST_F(TabulaTest, UniqueConstraintAndReplace) {
  Exec(*db_, "INSERT INTO rep (req, site) VALUES (?, ?)", {7, "h1"});
  // The duplicate insert below logs its failure; a null output keeps that out of the test log.
  brisk::SetOutput(nullptr);
  EXPECT_THROW(Exec(*db_, "INSERT INTO rep (req, site) VALUES (?, ?)", {7, "h1"}), brisk::Err);
  // REPLACE deletes the conflicting (7, "h1") row and inserts the new one, so the count stays 1
  // while err changes.
  Exec(*db_, "INSERT OR REPLACE INTO rep (req, site, err) VALUES (?, ?, ?)", {7, "h1", "failed"});
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(FetchRows(Query(*db_, "SELECT err FROM rep"))[0].Str("err"), "failed");
}

TEST_F(TabulaTest, RecordAccessors) {
  // nullptr binds SQL NULL to note; err holds a timestamp with a +01:00 offset for the time
  // accessors.
  Exec(*db_, "INSERT INTO rep (req, site, err, note) VALUES (?, ?, ?, ?)", {42, "abc", "2026-12-14T14:41:44.5+01:00", nullptr});
  Record r = FetchRows(Query(*db_, "SELECT * FROM rep"))[0];
  EXPECT_EQ(r.Str("req"), "42");  // an INTEGER column read as text
  EXPECT_EQ(r.Int("req"), 42);
  EXPECT_EQ(r.Uint("req"), 42u);
  EXPECT_EQ(r.Float64("req"), 42.0);
  // Text that does not parse as a number reads as 0 instead of raising.
  EXPECT_EQ(r.Int("site"), 0);  // text that does not read as a number
  using NText = std::pair<std::string, bool>;
  using NNumber = std::pair<int64_t, bool>;
  // The N-accessors pair a value with a found flag: NULL columns and columns absent from the row
  // both give the zero value and false.
  EXPECT_EQ(r.NInt("note"), NNumber(0, false));
  EXPECT_EQ(r.NStr("note"), NText("", false));
  EXPECT_EQ(r.NStr("missing"), NText("", false));
  // The offset is applied, so the time point is the UTC instant one hour before the wall-clock
  // text.
  auto [when, ok] = r.NTime("err");
  EXPECT_TRUE(ok);
  EXPECT_EQ(system_clock::to_time_t(when), 1797255704);  // 2026-12-14T13:41:44Z
  EXPECT_EQ(r.NTime("site").second, false);
  // The non-N form gives the default time_point, the clock's epoch, when the value is NULL.
  EXPECT_EQ(r.Time("note"), system_clock::time_point{});
  // The expected text has keys in alphabetical order, every value as a string (integers included),
  // and NULL as JSON null.
  EXPECT_EQ(r.MarshalJSON().dump(),
            R"({"err":"2026-12-14T14:41:44.5+01:00","id":"1","note":null,"req":"42","site":"abc"})");
}

TEST_F(TabulaTest, EmptyResultIsEmptyArray) {
  Records rows = FetchRows(Query(*db_, "SELECT * FROM rep"));
  EXPECT_TRUE(rows.empty());
  // An empty result must serialise as an empty array, not as null.
  EXPECT_EQ(MarshalJSON(rows).dump(), "[]");
  // FetchRows also accepts no query at all, giving no rows.
  EXPECT_TRUE(FetchRows(std::nullopt).empty());
}

TEST_F(TabulaTest, FetchRowStopsWhenCallbackSaysSo) {
  for (int i = 0; i < 5; i++) Exec(*db_, "INSERT INTO rep (req, site) VALUES (?, 'h')", {i});
  int seen = 0;
  FetchRow(Query(*db_, "SELECT req FROM rep ORDER BY req"), [&](const Record& r) {
    seen++;
    // Rows come as req 0..4; the callback answers true for 0 and 1 and false for 2, so iteration
    // stops after three calls.
    return r.Int("req") < 2;
  });
  EXPECT_EQ(seen, 3);
}

TEST_F(TabulaTest, FailureIsLoggedWithSqlAndArguments) {
  std::ostringstream log;
  brisk::SetOutput(&log);
  // The expected log has one line for the error, one for the SQL, then each argument with its
  // index and type name.
  EXPECT_THROW(Exec(*db_, "INSERT INTO nope (a, b) VALUES (?, ?)", {"x", int64_t{5}}), brisk::Err);
  EXPECT_EQ(log.str(),
            "[tabula] ERR: no such table: nope\n"
            "[tabula] SQL: INSERT INTO nope (a, b) VALUES (?, ?)\n"
            "[tabula]   ARG0 (string): x\n"
            "[tabula]   ARG1 (int64): 5\n");
}

TEST_F(TabulaTest, ExceptionBeforeCommitRollsBack) {
  // Raise unwinds out of the lambda with tx never committed; destroying tx rolls back both
  // inserts, so the table stays empty.
  brisk::Catch(nullptr, [&] {
    Tx tx = Begin(*db_);
    Exec(tx, "INSERT INTO rep (req, site) VALUES (1, 'a')");
    Exec(tx, "INSERT INTO rep (req, site) VALUES (2, 'a')");
    brisk::Raise(brisk::NewError("abort"));
  });
  EXPECT_EQ(Count(), 0);

  bool after = false;
  Tx tx = Begin(*db_);
  Stmt insert = Prepare(tx, "INSERT INTO rep (req, site) VALUES (?, ?)");
  insert.Exec({1, "a"});
  insert.Exec({2, "a"});
  // The callback runs only once Commit has gone through, so `after` is already true when checked.
  tx.Commit([&] { after = true; });
  EXPECT_TRUE(after);
  EXPECT_EQ(Count(), 2);
}

TEST_F(TabulaTest, ConcurrentWritersAllLand) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; t++)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; i++) {
        Tx tx = Begin(*db_);
        // Deleting the row first keeps each transaction valid under the unique (req, site)
        // constraint; 4 writers times 25 distinct (i, site) pairs give 100 rows.
        Exec(tx, "DELETE FROM rep WHERE site = ? AND req = ?", {"s" + std::to_string(t), i});
        Exec(tx, "INSERT INTO rep (req, site) VALUES (?, ?)", {i, "s" + std::to_string(t)});
        tx.Commit();
      }
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(Count(), 100);
}

TEST_F(TabulaTest, OpenFailureRaises) {
  // The parent directory "missing" does not exist, so Open cannot create the file and raises.
  EXPECT_THROW(DB::Open((dir_ / "missing" / "x.db").string()), brisk::Err);
}

}  // namespace
}  // namespace tabula
