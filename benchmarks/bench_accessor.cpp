// Reading a stored table through an accessor against SQLite, in one binary:
// a walk over every record in index order, a walk in record order reading
// a column of each record, and point look-ups by key.
//
// 100,000 rows of (Id, V, K): Id the row number, V a number derived from
// it, K an 8-digit text that orders the rows in a shuffled order. The
// engine keeps them in a level-6 heap table with an index on K, opened
// shared through a catalog (lock file, unlock thread) as a program opens
// it, K under the Hungarian collation; SQLite as (id INTEGER PRIMARY KEY,
// v INTEGER, k TEXT COLLATE HU) with an index on k, HU being ICU's
// Hungarian collator of the same strength. A record number is the rowid.
//
// Both sides answer the same questions and check each other's answers: the
// index walk folds the record numbers in key order into a checksum (SQLite:
// SELECT id FROM t ORDER BY k, served by the index); the record walk sums V
// in record order (SELECT v FROM t ORDER BY id); the look-ups find 10,000
// keys one by one, held in the order they are visited, and sum their record
// numbers (a prepared SELECT id FROM t WHERE k = ?). Each side keeps its
// whole file in its cache.
//
// bench_register measures the same kinds of work over 1,000,000 rows of
// Hungarian words.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmarks/BenchAnswer.h"
#include "benchmarks/BenchEngine.h"
#include "benchmarks/BenchHungarian.h"
#include "benchmarks/BenchSqlite.h"
#include "benchmarks/BenchTempDir.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/pages/ZelPageMan.h"
#include "platform/os/OsString.h"

namespace {

constexpr int kRowCount = 100000;
constexpr int kLookups = 10000;
constexpr int32_t kCacheKB = 256 * 1024;

int32_t ValueOf(int32_t Row) { return int32_t((int64_t(Row) * 7919) % 1000003); }

// K of every row: distinct 8-digit texts in a shuffled order.
const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<int32_t> numbers(kRowCount);
    for (int i = 0; i < kRowCount; ++i) numbers[size_t(i)] = 10000000 + i * 7;
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(2026));
    std::vector<std::string> out;
    out.reserve(kRowCount);
    for (int32_t n : numbers) out.push_back(std::to_string(n));
    return out;
  }();
  return keys;
}

// The keys the look-ups ask for, in visiting order: reading the next key is
// then no memory miss of its own, on either side, which has nothing to do
// with the index.
const std::vector<std::string>& LookupKeys() {
  static const std::vector<std::string> keys = [] {
    std::mt19937 rng(7);
    std::vector<std::string> out;
    out.reserve(kLookups);
    for (int i = 0; i < kLookups; ++i) out.push_back(Keys()[rng() % kRowCount]);
    return out;
  }();
  return keys;
}

using bench::Answer;

class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-accessor") {}
};

class EngineTable {
 public:
  EngineTable() {
    const std::string path = FDir.Path() + "/t";
    {
      TZelBaseTable table(&FDatabase.Services());
      table.SetFileName(os::Utf8ToString(path + ".zelt"));
      table.SetLevel(6);
      if (table.AddColumn(u"Id", zel::ctInteger, 0, 0, u"", u"") != 0 ||
          table.AddColumn(u"V", zel::ctInteger, 0, 0, u"", u"") != 0 ||
          table.AddColumn(u"K", zel::ctString, 12, 0, u"Hungarian", u"") != 0)
        std::abort();
      TZelNamedDefs none;
      if (table.NewFile(&FDatabase.FileSystem(), none, none, none) != 0) std::abort();
      std::vector<uint8_t> record(size_t(table.GetRecordSize()));
      const auto& keys = Keys();
      for (int32_t row = 1; row <= kRowCount; ++row) {
        std::fill(record.begin(), record.end(), 0);
        table.SetInt32(record.data(), 1, row, false);
        table.SetInt32(record.data(), 2, ValueOf(row), false);
        table.SetAnsiString(record.data(), 3, keys[size_t(row - 1)], false);
        if (table.DataFile()->InsertRecord(record.data()) != row) std::abort();
      }
      table.Close();
    }
    FTable = FDatabase.Catalog().GetRelation(FDatabase.OpenShared(path));
    FIndex = FTable->CreateIndex(u"ByK", u"K", false, 0, nullptr);
    if (FIndex < 0) std::abort();
    FAccessor = std::make_unique<TZelAccessor>(FTable, u"bench");
    // The look-up keys as the engine's texts, made once as SQLite's are.
    for (const std::string& key : LookupKeys()) FKeys.push_back(os::Utf8ToString(key));
  }
  ~EngineTable() { FAccessor.reset(); }

  Answer IndexWalk() {
    FAccessor->SetAccess(FIndex, false);
    Answer answer;
    for (int16_t r = FAccessor->First(); r == 0; r = FAccessor->Next()) answer.Add(FAccessor->RecordNo());
    return answer;
  }

  Answer RecordWalk() {
    FAccessor->SetAccess(TZelAccessor::kRecordNoAccess, false);
    Answer answer;
    int32_t v = 0;
    for (int16_t r = FAccessor->First(); r == 0; r = FAccessor->Next()) {
      FAccessor->ReadInt32(2, v);
      answer.Add(v);
    }
    return answer;
  }

  Answer Lookups() {
    Answer answer;
    // One read lock over all look-ups, as SQLite's run in one transaction.
    FTable->WaitRead();
    for (const String& key : FKeys)
      if (FAccessor->LocateRecord(FIndex, key, u',') == 1) answer.Add(FAccessor->RecordNo());
    FTable->EndRead();
    return answer;
  }

 private:
  TempDir FDir;
  bench::EngineCatalog FDatabase{FDir.Path(), kCacheKB};
  TZelRelation* FTable = nullptr;
  TZelIndexNo FIndex = -1;
  std::unique_ptr<TZelAccessor> FAccessor;
  std::vector<String> FKeys;
};

class SqliteTable {
 public:
  SqliteTable() {
    FDb = bench::SqliteOpen(FDir.Path() + "/bench.db", kCacheKB);
    FHungarian.Register(FDb);
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER NOT NULL, k TEXT COLLATE HU NOT NULL)");
    sqlite3_stmt* insert = Prepare("INSERT INTO t(id, v, k) VALUES (?, ?, ?)");
    Exec("BEGIN");
    const auto& keys = Keys();
    for (int32_t row = 1; row <= kRowCount; ++row) {
      sqlite3_bind_int(insert, 1, row);
      sqlite3_bind_int(insert, 2, ValueOf(row));
      sqlite3_bind_text(insert, 3, keys[size_t(row - 1)].c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    Exec("CREATE INDEX t_k ON t(k)");
    Exec("COMMIT");
    sqlite3_finalize(insert);
    FByKey = Prepare("SELECT id FROM t ORDER BY k");
    FById = Prepare("SELECT v FROM t ORDER BY id");
    FPoint = Prepare("SELECT id FROM t WHERE k = ?");
  }
  ~SqliteTable() {
    for (sqlite3_stmt* stmt : {FByKey, FById, FPoint}) sqlite3_finalize(stmt);
    sqlite3_close(FDb);
  }

  Answer Walk(sqlite3_stmt* Stmt) {
    Answer answer;
    while (sqlite3_step(Stmt) == SQLITE_ROW) answer.Add(sqlite3_column_int(Stmt, 0));
    sqlite3_reset(Stmt);
    return answer;
  }
  Answer IndexWalk() { return Walk(FByKey); }
  Answer RecordWalk() { return Walk(FById); }

  Answer Lookups() {
    Answer answer;
    Exec("BEGIN");
    for (const std::string& key : LookupKeys()) {
      sqlite3_bind_text(FPoint, 1, key.data(), int(key.size()), SQLITE_STATIC);
      if (sqlite3_step(FPoint) == SQLITE_ROW) answer.Add(sqlite3_column_int(FPoint, 0));
      sqlite3_reset(FPoint);
    }
    Exec("COMMIT");
    return answer;
  }

 private:
  void Exec(const std::string& Sql) { bench::SqliteExec(FDb, Sql); }
  sqlite3_stmt* Prepare(const char* Sql) { return bench::SqlitePrepare(FDb, Sql); }

  TempDir FDir;
  bench::SqliteHungarian FHungarian;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FByKey = nullptr;
  sqlite3_stmt* FById = nullptr;
  sqlite3_stmt* FPoint = nullptr;
};

enum Work { kIndexWalk, kRecordWalk, kLookupWork };

// Out of line, so a profiler can collect the timed work alone
// (valgrind --toggle-collect='*Run<*EngineTable*').
template <class Side>
[[gnu::noinline]] Answer Run(Side& S, int W) {
  switch (W) {
    case kIndexWalk:
      return S.IndexWalk();
    case kRecordWalk:
      return S.RecordWalk();
    default:
      return S.Lookups();
  }
}

// The peer's answers, computed once, that every run of either side must
// match.
const Answer& Expected(int W) {
  static const std::vector<Answer> answers = [] {
    SqliteTable peer;
    return std::vector<Answer>{peer.IndexWalk(), peer.RecordWalk(), peer.Lookups()};
  }();
  return answers[size_t(W)];
}

template <class Side>
void BM_Side(benchmark::State& state) {
  const int work = int(state.range(0));
  const Answer expected = Expected(work);
  Side side;
  for (auto _ : state)
    if (!(Run(side, work) == expected)) state.SkipWithError("the answers differ");
  state.SetItemsProcessed(state.iterations() * (work == kLookupWork ? kLookups : kRowCount));
}

}  // namespace

BENCHMARK(BM_Side<EngineTable>)->Name("IndexWalk/Engine")->Arg(kIndexWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteTable>)->Name("IndexWalk/Sqlite")->Arg(kIndexWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<EngineTable>)->Name("RecordWalk/Engine")->Arg(kRecordWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteTable>)->Name("RecordWalk/Sqlite")->Arg(kRecordWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<EngineTable>)->Name("Lookup/Engine")->Arg(kLookupWork)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteTable>)->Name("Lookup/Sqlite")->Arg(kLookupWork)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
