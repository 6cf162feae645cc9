// tabula: SQL statements and rows over SQLite.
//
//   tabula::DB db = tabula::DB::Open("/var/lib/kestrel/kestrel.db");
//   tabula::Exec(db, "INSERT INTO t (a, b) VALUES (?, ?)", {"x", 3});
//   for (const tabula::Record& r : tabula::FetchRows(tabula::Query(db, "SELECT a FROM t")))
//     use(r.Str("a"));
//
// Outside values reach SQL only as bound parameters. Every failure is raised as a brisk::Err after
// the lines "[tabula] ERR: ...", "[tabula] SQL: ..." and one "[tabula]   ARGn (type): value" per
// parameter are written to brisk's log.
//
// A DB may be used from all threads: it lends each statement a connection of its own, opened with
// a 5,000 ms wait for locks held elsewhere. A Tx, its statements and a Rows cursor belong to the
// thread that made them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tabula {

using Params = std::vector<base::Arg>;

class Pool;
// A borrowed connection; it returns to its pool when the last holder lets go.
using Conn = std::shared_ptr<sqlite3>;

// One fetched row: column name to text, or nullopt for SQL NULL. A missing column counts as NULL.
class Record {
 public:
  Record() = default;
  explicit Record(std::map<std::string, std::optional<std::string>> values) : values_(std::move(values)) {}

  std::string Str(const std::string& col) const;
  std::pair<std::string, bool> NStr(const std::string& col) const;
  // Base-10 signed 64-bit; NULL or unreadable gives 0.
  int64_t Int(const std::string& col) const;
  std::pair<int64_t, bool> NInt(const std::string& col) const;
  uint64_t Uint(const std::string& col) const;
  double Float64(const std::string& col) const;
  std::pair<double, bool> NFloat64(const std::string& col) const;
  // RFC 3339 (numeric zone or Z, fractions accepted); NULL or unreadable gives the zero time point.
  std::chrono::system_clock::time_point Time(const std::string& col) const;
  std::pair<std::chrono::system_clock::time_point, bool> NTime(const std::string& col) const;
  // The row as a JSON object: texts as strings, NULL as null.
  nlohmann::ordered_json MarshalJSON() const;

  const std::map<std::string, std::optional<std::string>>& values() const { return values_; }

 private:
  const std::optional<std::string>* Find(const std::string& col) const;
  std::map<std::string, std::optional<std::string>> values_;
};
using Records = std::vector<Record>;
// The rows as a JSON array; no rows give [].
nlohmann::ordered_json MarshalJSON(const Records& rows);

struct Result {
  int64_t lastInsertId = 0;
  int64_t rowsAffected = 0;
};
inline int64_t LastInsertId(const Result& r) { return r.lastInsertId; }

// A cursor over the rows of a query; closed by FetchRows/FetchRow or when destroyed.
class Rows {
 public:
  Rows(Conn conn, sqlite3_stmt* stmt, std::string sql, Params params);
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) = delete;
  ~Rows();
  // The next row, or nullopt at the end; raises the cursor's error.
  std::optional<Record> Next();

 private:
  Conn conn_;
  sqlite3_stmt* stmt_;
  std::string sql_;
  Params params_;
  std::vector<std::string> columns_;
};

// A statement prepared once and run many times on the operator that prepared it.
class Stmt {
 public:
  Stmt(Conn conn, sqlite3_stmt* stmt, std::string sql);
  Stmt(Stmt&&) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();
  Result Exec(const Params& params = {});
  Rows Query(const Params& params = {});

 private:
  Conn conn_;
  sqlite3_stmt* stmt_;
  std::string sql_;
};

// Anything that runs statements: the database or an open transaction.
class Operator {
 public:
  virtual ~Operator() = default;
  // The connection the next statement runs on.
  virtual Conn Connection() = 0;
};

class DB : public Operator {
 public:
  // Opens (creating if missing) the database file; raises on failure.
  static DB Open(const std::string& path);
  Conn Connection() override;

 private:
  explicit DB(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<Pool> pool_;
};

// A transaction on one connection. Commit() commits and then runs `after`; a Tx destroyed without
// Commit() (an exception left the caller) rolls every statement back.
class Tx : public Operator {
 public:
  explicit Tx(Conn conn);
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) = delete;
  ~Tx();
  Conn Connection() override { return conn_; }
  void Commit(const std::function<void()>& after = nullptr);

 private:
  Conn conn_;
  bool done_ = false;
};

Rows Query(Operator& op, const std::string& sql, const Params& params = {});
Result Exec(Operator& op, const std::string& sql, const Params& params = {});
Stmt Prepare(Operator& op, const std::string& sql);
// Starts a write transaction on a connection of its own.
Tx Begin(DB& db);

// All rows of the cursor; no cursor gives none.
Records FetchRows(std::optional<Rows> rows);
// Calls `each` once per row until it returns false.
void FetchRow(std::optional<Rows> rows, const std::function<bool(const Record&)>& each);

}  // namespace tabula
