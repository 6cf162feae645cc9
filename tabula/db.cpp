/*
 * Runs SQL on SQLite connections lent out by a pool per database file. Pool::Get hands out a Conn
 * whose deleter returns the connection to the pool, or closes it when the pool is gone or the
 * connection is still inside a transaction. DB borrows a fresh connection for each statement,
 * while a Tx keeps one connection so all its statements share it. Rows and Stmt hold their Conn,
 * so the connection stays borrowed while they live. Preparing, binding and stepping share
 * PrepareOn, Bind and Step, and each failure there goes through Fail, which logs and raises.
 */
#include <sqlite3.h>

#include <mutex>

#include "brisk/brisk.h"
#include "tabula/tabula.h"

namespace tabula {

// Idle connections of one database file; a connection in use belongs to one holder.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  explicit Pool(std::string path) : path_(std::move(path)) {}
  // Only idle connections are closed here; connections still lent out are closed by their deleter
  // once the pool is gone.
  ~Pool() {
    for (sqlite3* c : idle_) sqlite3_close_v2(c);
  }

  // The lock is held only while taking an idle connection, so opening a new one does not block
  // other threads. The connection returned most recently is reused first.
  Conn Get() {
    sqlite3* c = nullptr;
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        c = idle_.back();
        idle_.pop_back();
      }
    }
    if (!c) c = OpenConnection();
    // A weak reference, so an outstanding Conn does not keep the pool alive. weak_from_this needs
    // the Pool to be owned by a shared_ptr, as DB::Open does with make_shared.
    std::weak_ptr<Pool> home = weak_from_this();
    return Conn(c, [home](sqlite3* conn) {
      if (auto pool = home.lock()) pool->Put(conn);
      else sqlite3_close_v2(conn);
    });
  }

 private:
  sqlite3* OpenConnection() {
    sqlite3* c = nullptr;
    // NOMUTEX drops SQLite's per-connection lock, so a connection must be used by one thread at a
    // time, which fits one holder per Conn.
    int rc = sqlite3_open_v2(path_.c_str(), &c, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      // SQLite may still return a handle on failure; its message is more specific than the text
      // for the bare code.
      std::string text = c ? sqlite3_errmsg(c) : sqlite3_errstr(rc);
      sqlite3_close_v2(c);
      brisk::Raise(brisk::Errorf("open %s: %s", path_, text));
    }
    // A statement that finds the file locked retries for up to 5000 ms before failing with a busy
    // error.
    sqlite3_busy_timeout(c, 5000);
    return c;
  }

  void Put(sqlite3* c) {
    // A connection left inside a transaction (a holder that failed to finish it) is not reused.
    if (!sqlite3_get_autocommit(c)) {
      sqlite3_close_v2(c);
      return;
    }
    std::lock_guard lock(mu_);
    idle_.push_back(c);
  }

  std::string path_;
  std::mutex mu_;
  std::vector<sqlite3*> idle_;
};

namespace {

// Writes the failure's three-part report to brisk's log and raises it.
[[noreturn]] void Fail(const std::string& err, const std::string& sql, const Params& params) {
  brisk::Log("[tabula] ERR: %s", err);
  brisk::Log("[tabula] SQL: %s", sql);
  for (size_t i = 0; i < params.size(); i++)
    brisk::LogText(base::Sprintf("[tabula]   ARG%d (%s): ", i, params[i].TypeName()) + params[i].Text());
  brisk::Raise(brisk::NewError(err));
}

sqlite3_stmt* PrepareOn(sqlite3* conn, const std::string& sql, const Params& params) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // Only the first statement in `sql` is compiled; any text after it (`tail`) is ignored.
  if (sqlite3_prepare_v2(conn, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK)
    Fail(sqlite3_errmsg(conn), sql, params);
  // SQLite gives no statement for SQL that holds only blanks or comments.
  if (!stmt) Fail("empty statement", sql, params);
  return stmt;
}

void Bind(sqlite3* conn, sqlite3_stmt* stmt, const std::string& sql, const Params& params) {
  // Resetting and clearing first lets a reused Stmt start fresh, without bindings left from an
  // earlier call.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  // The count must match exactly; for example, two '?' with one parameter fail before anything is
  // bound.
  if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(params.size()))
    Fail(base::Sprintf("sql: expected %d arguments, got %d", sqlite3_bind_parameter_count(stmt), params.size()),
         sql, params);
  for (size_t i = 0; i < params.size(); i++) {
    const base::Arg& a = params[i];
    int pos = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    switch (a.kind()) {
      case base::Arg::Kind::Absent: rc = sqlite3_bind_null(stmt, pos); break;
      case base::Arg::Kind::Int:
      case base::Arg::Kind::Bool: rc = sqlite3_bind_int64(stmt, pos, a.Int()); break;
      // A value above INT64_MAX wraps to a negative number in the conversion.
      case base::Arg::Kind::Uint: rc = sqlite3_bind_int64(stmt, pos, static_cast<int64_t>(a.Uint())); break;
      case base::Arg::Kind::Float: rc = sqlite3_bind_double(stmt, pos, a.Float()); break;
      default: {
        std::string text = a.Text();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, because `text` is destroyed at the end of
        // this block.
        rc = sqlite3_bind_text(stmt, pos, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
    }
    if (rc != SQLITE_OK) Fail(sqlite3_errmsg(conn), sql, params);
  }
}

Result Step(sqlite3* conn, sqlite3_stmt* stmt, const std::string& sql, const Params& params) {
  int rc;
  // Any rows the statement produces are discarded; only running it to completion matters.
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    // Read before the reset so the reported text is the step's own error.
    std::string err = sqlite3_errmsg(conn);
    sqlite3_reset(stmt);
    Fail(err, sql, params);
  }
  sqlite3_reset(stmt);
  // Both are per-connection counters, read right after the step on the same connection.
  return {sqlite3_last_insert_rowid(conn), sqlite3_changes64(conn)};
}

}  // namespace

Rows::Rows(Conn conn, sqlite3_stmt* stmt, std::string sql, Params params)
    : conn_(std::move(conn)), stmt_(stmt), sql_(std::move(sql)), params_(std::move(params)) {
  // Column names are read once; Next uses them as the keys of each Record.
  for (int i = 0; i < sqlite3_column_count(stmt_); i++) columns_.emplace_back(sqlite3_column_name(stmt_, i));
}

// The moved-from cursor's statement becomes null, so only one destructor finalizes it; finalizing
// null does nothing.
Rows::Rows(Rows&& o) noexcept
    : conn_(std::move(o.conn_)), stmt_(std::exchange(o.stmt_, nullptr)), sql_(std::move(o.sql_)),
      params_(std::move(o.params_)), columns_(std::move(o.columns_)) {}

Rows::~Rows() { sqlite3_finalize(stmt_); }

std::optional<Record> Rows::Next() {
  if (!stmt_) return std::nullopt;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_DONE) return std::nullopt;
  // Raised directly with SQLite's message, without going through Fail.
  if (rc != SQLITE_ROW) brisk::Raise(brisk::NewError(sqlite3_errmsg(conn_.get())));
  std::map<std::string, std::optional<std::string>> values;
  for (int i = 0; i < static_cast<int>(columns_.size()); i++) {
    if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) {
      values[columns_[i]] = std::nullopt;
      continue;
    }
    // Every value that is not NULL is read as bytes: integers and floats arrive as their text, and
    // the length keeps embedded zero bytes. The blob is fetched before its size, in the order
    // SQLite requires.
    const void* bytes = sqlite3_column_blob(stmt_, i);
    int n = sqlite3_column_bytes(stmt_, i);
    values[columns_[i]] = std::string(static_cast<const char*>(bytes), static_cast<size_t>(n));
  }
  return Record(std::move(values));
}

Stmt::Stmt(Conn conn, sqlite3_stmt* stmt, std::string sql)
    : conn_(std::move(conn)), stmt_(stmt), sql_(std::move(sql)) {}
Stmt::Stmt(Stmt&& o) noexcept
    : conn_(std::move(o.conn_)), stmt_(std::exchange(o.stmt_, nullptr)), sql_(std::move(o.sql_)) {}
Stmt::~Stmt() { sqlite3_finalize(stmt_); }

Result Stmt::Exec(const Params& params) {
  // Reuses the one prepared statement; Bind resets it first.
  Bind(conn_.get(), stmt_, sql_, params);
  return Step(conn_.get(), stmt_, sql_, params);
}

Rows Stmt::Query(const Params& params) {
  // A cursor needs a statement of its own, so the prepared one stays free for the next call.
  sqlite3_stmt* stmt = PrepareOn(conn_.get(), sql_, params);
  // Rows takes the statement before Bind, so if binding raises, the Rows destructor still
  // finalizes it.
  Rows rows(conn_, stmt, sql_, params);
  Bind(conn_.get(), stmt, sql_, params);
  return rows;
}

DB DB::Open(const std::string& path) {
  auto pool = std::make_shared<Pool>(path);
  // The returned Conn is dropped at once, so this first connection goes into the idle list for
  // later use.
  pool->Get();  // fails here when the file cannot be opened
  return DB(pool);
}

Conn DB::Connection() { return pool_->Get(); }

Tx::Tx(Conn conn) : conn_(std::move(conn)) {}
// The moved-from Tx is marked done, so its destructor issues no ROLLBACK.
Tx::Tx(Tx&& o) noexcept : conn_(std::move(o.conn_)), done_(std::exchange(o.done_, true)) {}

Tx::~Tx() {
  // Runs only for a transaction that was neither committed nor moved away; the result of the
  // ROLLBACK is not checked.
  if (!done_ && conn_) sqlite3_exec(conn_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Tx::Commit(const std::function<void()>& after) {
  brisk::Assert(!done_, "tabula: transaction already finished");
  // If COMMIT raises, done_ stays false and the destructor rolls back.
  Exec(*this, "COMMIT");
  done_ = true;
  // Runs only after a successful commit, when the transaction has ended.
  if (after) after();
}

Rows Query(Operator& op, const std::string& sql, const Params& params) {
  Conn conn = op.Connection();
  sqlite3_stmt* stmt = PrepareOn(conn.get(), sql, params);
  // Built before Bind for the same reason as in Stmt::Query. On a DB this is a fresh connection,
  // which stays borrowed until the cursor is destroyed.
  Rows rows(conn, stmt, sql, params);
  Bind(conn.get(), stmt, sql, params);
  return rows;
}

Result Exec(Operator& op, const std::string& sql, const Params& params) {
  Conn conn = op.Connection();
  sqlite3_stmt* stmt = PrepareOn(conn.get(), sql, params);
  // Finalizes the statement both after the result is returned and when Bind or Step raises.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owner(stmt, sqlite3_finalize);
  Bind(conn.get(), stmt, sql, params);
  return Step(conn.get(), stmt, sql, params);
}

Stmt Prepare(Operator& op, const std::string& sql) {
  Conn conn = op.Connection();
  // Prepared with no parameters, so a failure logs no ARG lines.
  return Stmt(conn, PrepareOn(conn.get(), sql, {}), sql);
}

Tx Begin(DB& db) {
  // The Tx exists before BEGIN runs, so if BEGIN raises (for example when still busy after 5000
  // ms), its destructor still runs on the connection.
  Tx tx(db.Connection());
  // IMMEDIATE takes the write lock now, so two writers never deadlock on a lock upgrade.
  Exec(tx, "BEGIN IMMEDIATE");
  return tx;
}

Records FetchRows(std::optional<Rows> rows) {
  Records out;
  // The cursor is taken by value and closes when this function returns.
  if (!rows) return out;
  while (auto r = rows->Next()) out.push_back(std::move(*r));
  return out;
}

void FetchRow(std::optional<Rows> rows, const std::function<bool(const Record&)>& each) {
  if (!rows) return;
  while (auto r = rows->Next())
    if (!each(*r)) return;
}

}  // namespace tabula
