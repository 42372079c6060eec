// The SQLite side's plumbing shared by the benchmarks: a database opened with
// the settings every comparison uses (no sync, 4 KB pages, the cache budget
// the engine side gets), and statements run or prepared with any failure
// ending the run, since a benchmark that goes on after one measures nothing.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include <sqlite3.h>

namespace bench {

inline void SqliteExec(sqlite3* Db, const std::string& Sql) {
  if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

inline sqlite3_stmt* SqlitePrepare(sqlite3* Db, const char* Sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(Db, Sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
  return stmt;
}

inline sqlite3* SqliteOpen(const std::string& File, int32_t CacheKB) {
  sqlite3* db = nullptr;
  if (sqlite3_open(File.c_str(), &db) != SQLITE_OK) std::abort();
  SqliteExec(db, "PRAGMA synchronous=OFF");
  SqliteExec(db, "PRAGMA page_size=4096");
  SqliteExec(db, "PRAGMA cache_size=-" + std::to_string(CacheKB));
  return db;
}

}  // namespace bench
