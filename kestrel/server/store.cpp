/*
 * Opens the process's SQLite store once and creates its three tables; Store then hands out the
 * open handle. initStore is serialized by the mutex and fills db only after the schema transaction
 * committed, so a failed open or schema step raises and a later call tries again.
 */
#include "kestrel/server/store.h"

#include <mutex>
#include <optional>

#include "brisk/brisk.h"
#include "kestrel/conf.h"

namespace kestrel::server {
namespace {

// Guards initStore only; Store reads db without it, so callers must come after a successful
// initStore.
std::mutex mu;
std::optional<tabula::DB> db;

// IF NOT EXISTS lets every start run the schema against an existing file without touching its
// rows.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS inst_req (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  site TEXT NOT NULL DEFAULT '', -- 主机名称\n"
    "  chan TEXT NOT NULL, -- 通道名称\n"
    "  pool TEXT NOT NULL, -- 软件池名称\n"
    "  pkg TEXT NOT NULL, -- 软件包名称\n"
    "  ver TEXT NOT NULL DEFAULT '', -- 安装版本（NONE表示卸载）\n"
    "  time INTEGER NOT NULL -- 指令时间戳\n"
    ")",
    "CREATE TABLE IF NOT EXISTS inst_rep (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  req INTEGER NOT NULL, -- 指令ID\n"
    "  site TEXT NOT NULL, -- 主机名称（listen）\n"
    "  err TEXT NOT NULL DEFAULT '', -- 错误消息（空表示成功）\n"
    "  time INTEGER NOT NULL, -- 回复时间戳\n"
    "  CONSTRAINT res UNIQUE (req, site)\n"
    ")",
    "CREATE TABLE IF NOT EXISTS instat (\n"
    "  name TEXT NOT NULL, -- 软件包名称\n"
    "  chan TEXT NOT NULL, -- 安装通道\n"
    "  pool TEXT NOT NULL, -- 软件池名称\n"
    "  ver TEXT NOT NULL, -- 当前版本\n"
    "  site TEXT NOT NULL, -- 主机名称（listen）\n"
    "  time INTEGER NOT NULL -- 更新时间戳\n"
    ")",
};

}  // namespace

void initStore() {
  std::lock_guard lock(mu);
  if (db) return;
  tabula::DB opened = tabula::DB::Open(cf.dbFile);
  tabula::Tx tx = tabula::Begin(opened);
  for (const char* sql : kSchema) tabula::Exec(tx, sql);
  tx.Commit();
  // Set after the commit, so db holds a handle only when all three tables exist.
  db.emplace(std::move(opened));
}

tabula::DB& Store() {
  brisk::Assert(db.has_value(), "the store is not open");
  return *db;
}

}  // namespace kestrel::server
