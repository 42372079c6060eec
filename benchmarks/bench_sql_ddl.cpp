// CREATE INDEX through an SQL statement on a 1,000,000-row table, against
// SQLite's CREATE INDEX on the same rows, in one binary.
//
// The engine's table is a level-6 table of the shared benchmark rows (record
// id, integer, float, string of 20 under the Hungarian collation) opened by a
// catalog on a directory database, with its lock file, as a session has it;
// the statement is parsed, prepared and run for every build. SQLite keeps
// the rows as t(id INTEGER PRIMARY KEY, n, price, name COLLATE HU) with its
// rollback journal, HU being ICU's Hungarian collator of the same strength.
// Two keys are built: the integer and the text. What is timed is the
// statement and the writing of the index's pages (the engine's flush;
// SQLite's statement writes its own); the index is walked and dropped again
// untimed.
//
// After each build both sides walk their new index in key order: the record
// numbers (SQLite's ids) in that order must give the same count and
// checksum, or the run fails. Ties of a key go by record number on both.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks/BenchEngine.h"
#include "benchmarks/BenchHungarian.h"
#include "benchmarks/BenchRows.h"
#include "benchmarks/BenchIndexOrder.h"
#include "benchmarks/BenchSqlite.h"
#include "benchmarks/BenchTempDir.h"
#include "engine/foundation/KxMemory.h"
#include "engine/language/procedural/VrcStartup.h"
#include "engine/language/sql/ZelStatement.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/files/ZelIndexFile.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "platform/os/OsString.h"

namespace {

constexpr int kRows = bench::kMaxRows;
constexpr int32_t kCacheKB = 512 * 1024;

using bench::Answer;

// A step that failed ends the run with the engine's message.
using bench::Fail;

class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-sqlddl") {}
};

// The statement's side: a catalog over a directory with the table open.
class EngineDatabase {
 public:
  EngineDatabase() : FSession(kCacheKB, 1) {
    VrcEngineStartup();
    const String path = os::Utf8ToString(FDir.Path() + "/bench.zelt");
    FCatalog = std::make_unique<TZelCatalog>(&FSession.Services());
    FCatalog->SetLocation(os::Utf8ToString(FDir.Path()));
    FCatalog->Open();
    {
      // Made by the catalog, filled through the data file directly.
      bench::RowColumns columns(u"Id", u"Hungarian");
      if (FCatalog->CreateTable(path, String(), nullptr, rfmNone, nullptr, nullptr, nullptr, nullptr,
                                columns.Columns(), kRows, 6, String(), temNone) != 0)
        Fail(FSession.Services(), "create");
      TZelBaseTable table(&FSession.Services());
      table.SetFileName(path);
      table.SetRights(0x10F);
      if (table.Open(false) != 0) Fail(FSession.Services(), "open to fill");
      // The table's own layout: the price stays 0.
      std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordSize()));
      for (int i = 0; i < kRows; ++i) {
        const bench::Row& row = bench::Rows()[static_cast<size_t>(i)];
        std::fill(record.begin(), record.end(), 0);
        table.SetInt32(record.data(), 1, row.Id, false);
        table.SetInt32(record.data(), 2, row.N, false);
        table.SetAnsiString(record.data(), 4, row.Name, false);
        if (table.DataFile()->InsertRecord(record.data()) != i + 1) Fail(FSession.Services(), "fill");
      }
      table.Close();
    }
    FTable = FCatalog->OpenTable(path, String(), 15, true, false, false);
    if (FTable <= 0) Fail(FSession.Services(), "open");
  }
  ~EngineDatabase() {
    FCatalog->Close();
    FCatalog.reset();
    VrcEngineShutdown();
  }

  void Run(const String& Text) {
    zel::sql::TZelStatement statement(FCatalog.get());
    if (statement.SetText(Text) != 0 || statement.Prepare() < 0 || statement.Execute() < 0)
      Fail(*FCatalog->Services(), os::StringToUtf8(Text).c_str());
  }
  void Build(const char* Column) {
    Run(u"CREATE INDEX Bench ON bench (" + os::Utf8ToString(Column) + u")");
    if (FCatalog->GetRelation(FTable)->Flush(true) != 0) Fail(FSession.Services(), "flush");
  }

  // Untimed: the record numbers in key order, then the index dropped.
  Answer WalkAndDrop() {
    Answer answer;
    TZelRelation& table = *FCatalog->GetRelation(FTable);
    const int16_t slot = table.GetIndexNo(u"Bench");
    if (slot < 0 || !table.CheckIndexOpen(TZelIndexNo(slot), false)) std::abort();
    TZelIndexFile& index = *table.GetIndexFile(TZelIndexNo(slot));
    std::vector<uint8_t> entry = index.CreateLongIndexInfo();
    for (int32_t r = index.Erster_Index(entry.data()); r == 0; r = index.Naechster_Index(entry.data()))
      answer.Add(TKxMemory::ReadInt32(entry.data(), 0));
    Run(u"DROP INDEX bench.Bench");
    return answer;
  }

 private:
  TempDir FDir;
  bench::EngineSession FSession;
  std::unique_ptr<TZelCatalog> FCatalog;
  TZelRltnIdx FTable = 0;
};

class SqliteDatabase {
 public:
  SqliteDatabase() : FDb(bench::SqliteOpen(FDir.Path() + "/bench.db", kCacheKB)) {
    FHungarian.Register(FDb);
    bench::SqliteInsertRows(FDb, kRows, "HU");
  }
  ~SqliteDatabase() { sqlite3_close(FDb); }

  void Build(const char* Column) { bench::SqliteExec(FDb, std::string("CREATE INDEX ix ON t(") + Column + ")"); }

  Answer WalkAndDrop(const char* Column) {
    Answer answer;
    const std::string sql = std::string("SELECT id FROM t INDEXED BY ix ORDER BY ") + Column + ", id";
    sqlite3_stmt* walk = bench::SqlitePrepare(FDb, sql.c_str());
    while (sqlite3_step(walk) == SQLITE_ROW) answer.Add(sqlite3_column_int64(walk, 0));
    sqlite3_finalize(walk);
    bench::SqliteExec(FDb, "DROP INDEX ix");
    return answer;
  }

 private:
  TempDir FDir;
  bench::SqliteHungarian FHungarian;
  sqlite3* FDb;
};

EngineDatabase& Engine() {
  static EngineDatabase database;
  return database;
}

SqliteDatabase& Sqlite() {
  static SqliteDatabase database;
  return database;
}

const char* EngineColumn(int64_t Key) { return Key == 0 ? "N" : "Name"; }
const char* SqliteColumn(int64_t Key) { return Key == 0 ? "n" : "name"; }

// Both sides once, untimed: the same record numbers in the same order.
void CheckAnswers(int64_t Key) {
  Engine().Build(EngineColumn(Key));
  const Answer engine = Engine().WalkAndDrop();
  Sqlite().Build(SqliteColumn(Key));
  const Answer sqlite = Sqlite().WalkAndDrop(SqliteColumn(Key));
  if (!(engine == sqlite) || engine.Count != kRows) std::abort();
}

void BM_StatementCreateIndex(benchmark::State& State) {
  CheckAnswers(State.range(0));
  const char* column = EngineColumn(State.range(0));
  bench::TimeIndexBuilds(
      State, kRows, [&] { Engine().Build(column); }, [&] { Engine().WalkAndDrop(); });
}

void BM_SqliteCreateIndex(benchmark::State& State) {
  CheckAnswers(State.range(0));
  const char* column = SqliteColumn(State.range(0));
  bench::TimeIndexBuilds(
      State, kRows, [&] { Sqlite().Build(column); }, [&] { Sqlite().WalkAndDrop(column); });
}

// Argument 0: the integer key; 1: the text key.
BENCHMARK(BM_StatementCreateIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteCreateIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
