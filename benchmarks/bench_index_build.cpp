// Building one index over 1,000,000 records: the stored table's bulk build
// (CreateUserIndex: read every record, sort in batches, load the tree)
// against SQLite's CREATE INDEX on the same rows, in one binary.
//
// A row is (n, name): an integer of 0 .. 999,999 and a text of 6 to 16
// lowercase letters. The engine keeps it as a level-6 table without
// encryption (integer, string of 20 under the Hungarian collation), opened
// shared through a catalog (lock file, unlock thread) as a program opens
// it; SQLite as (id INTEGER PRIMARY KEY, n INTEGER, name TEXT COLLATE HU)
// with its rollback journal, HU being ICU's Hungarian collator of the same
// strength, the id being the engine's record number. Two keys are built: the
// integer, and the text (a variable-size key). What is timed is the index
// build through the writing of its pages (the engine's flush; SQLite's
// statement writes its own); the index is dropped again untimed.
//
// After each build both sides walk their new index in key order (untimed):
// the record numbers in that order must give the same count and checksum,
// or the run fails. Ties of the key go by record number on both sides.
#include <sqlite3.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/pages/ZelPageMan.h"
#include "platform/os/OsString.h"
#include "benchmarks/BenchEngine.h"
#include "benchmarks/BenchHungarian.h"
#include "benchmarks/BenchIndexOrder.h"
#include "benchmarks/BenchSqlite.h"
#include "benchmarks/BenchTempDir.h"

namespace {

constexpr int kRows = 1000000;
constexpr int32_t kCacheKB = 512 * 1024;

struct Row {
  int32_t N;
  std::string Name;
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::mt19937 rng(23);
    std::vector<Row> out(kRows);
    for (Row& row : out) {
      row.N = static_cast<int32_t>(rng() % 1000000);
      row.Name.resize(6 + rng() % 11);
      for (char& ch : row.Name) ch = static_cast<char>('a' + rng() % 26);
    }
    return out;
  }();
  return rows;
}

using bench::Answer;

// Scratch directories named after this benchmark.
class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-indexbuild") {}
};

// The table, filled once through its data file and opened shared.
class EngineTable {
 public:
  EngineTable() {
    const std::string path = FDir.Path() + "/bench";
    {
      TZelBaseTable table(&FDatabase.Services());
      table.SetFileName(os::Utf8ToString(path + ".zelt"));
      table.SetLevel(6);
      table.SetCapacity(kRows);
      if (table.AddColumn(u"N", zel::ctInteger, 0, 0, String(), String()) != 0) std::abort();
      if (table.AddColumn(u"Name", zel::ctString, 20, 0, u"Hungarian", String()) != 0) std::abort();
      TZelNamedDefs none;
      if (table.NewFile(&FDatabase.FileSystem(), none, none, none) != 0) std::abort();
      std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordSize()));
      for (int i = 0; i < kRows; ++i) {
        const Row& r = Rows()[static_cast<size_t>(i)];
        std::fill(record.begin(), record.end(), 0);
        table.SetInt32(record.data(), 1, r.N, false);
        table.SetAnsiString(record.data(), 2, r.Name, false);
        if (table.DataFile()->InsertRecord(record.data()) != i + 1) std::abort();
      }
      table.Close();
    }
    FTable = dynamic_cast<TZelBaseTable*>(FDatabase.Catalog().GetRelation(FDatabase.OpenShared(path)));
    if (!FTable) std::abort();
  }

  // The build and the writing of its pages.
  int16_t Build(const String& Spec) {
    const int16_t slot = FTable->CreateIndex(u"Bench", Spec, false, kRows, nullptr);
    if (slot < 0 || FTable->Flush(true) != 0) std::abort();
    return slot;
  }

  // Untimed: the record numbers in key order, then the index deleted.
  Answer WalkAndDrop(int16_t Slot) {
    Answer answer;
    if (!FTable->CheckIndexOpen(TZelIndexNo(Slot), false)) std::abort();
    TZelIndexFile& index = *FTable->GetIndexFile(TZelIndexNo(Slot));
    std::vector<uint8_t> entry = index.CreateLongIndexInfo();
    for (int32_t r = index.Erster_Index(entry.data()); r == 0; r = index.Naechster_Index(entry.data()))
      answer.Add(TKxMemory::ReadInt32(entry.data(), 0));
    if (FTable->DeleteIndex(TZelIndexNo(Slot)) != 0) std::abort();
    return answer;
  }

 private:
  TempDir FDir;
  bench::EngineCatalog FDatabase{FDir.Path(), kCacheKB};
  TZelBaseTable* FTable = nullptr;
};

class SqliteTable {
 public:
  SqliteTable() {
    FDb = bench::SqliteOpen(FDir.Path() + "/bench.db", kCacheKB);
    FHungarian.Register(FDb);
    Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, name TEXT COLLATE HU)");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(FDb, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < kRows; ++i) {
      const Row& r = Rows()[static_cast<size_t>(i)];
      sqlite3_bind_int(insert, 1, i + 1);
      sqlite3_bind_int(insert, 2, r.N);
      sqlite3_bind_text(insert, 3, r.Name.data(), static_cast<int>(r.Name.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }
  ~SqliteTable() { sqlite3_close(FDb); }

  void Build(const char* Column) { Exec(std::string("CREATE INDEX ix ON t(") + Column + ")"); }

  Answer WalkAndDrop(const char* Column) {
    Answer answer;
    sqlite3_stmt* walk = nullptr;
    const std::string sql = std::string("SELECT id FROM t INDEXED BY ix ORDER BY ") + Column + ", id";
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &walk, nullptr) != SQLITE_OK) std::abort();
    while (sqlite3_step(walk) == SQLITE_ROW) answer.Add(sqlite3_column_int64(walk, 0));
    sqlite3_finalize(walk);
    Exec("DROP INDEX ix");
    return answer;
  }

 private:
  void Exec(const std::string& Sql) { bench::SqliteExec(FDb, Sql); }

  TempDir FDir;
  bench::SqliteHungarian FHungarian;
  sqlite3* FDb = nullptr;
};

EngineTable& Engine() {
  static EngineTable table;
  return table;
}

SqliteTable& Sqlite() {
  static SqliteTable table;
  return table;
}

const char* ColumnOf(int64_t Key) { return Key == 0 ? "n" : "name"; }

// Both sides once, untimed: the same record numbers in the same order.
void CheckAnswers(int64_t Key) {
  const int16_t slot = Engine().Build(Key == 0 ? u"N" : u"Name");
  if (slot < 0) std::abort();
  const Answer engine = Engine().WalkAndDrop(slot);
  Sqlite().Build(ColumnOf(Key));
  const Answer sqlite = Sqlite().WalkAndDrop(ColumnOf(Key));
  if (!(engine == sqlite) || engine.Count != kRows) std::abort();
}

void BM_EngineCreateIndex(benchmark::State& State) {
  CheckAnswers(State.range(0));
  int16_t slot = -1;
  bench::TimeIndexBuilds(
      State, kRows, [&] { slot = Engine().Build(State.range(0) == 0 ? u"N" : u"Name"); },
      [&] {
        if (slot < 0) std::abort();
        Engine().WalkAndDrop(slot);
      });
}

void BM_SqliteCreateIndex(benchmark::State& State) {
  CheckAnswers(State.range(0));
  const char* column = ColumnOf(State.range(0));
  bench::TimeIndexBuilds(
      State, kRows, [&] { Sqlite().Build(column); }, [&] { Sqlite().WalkAndDrop(column); });
}

// Argument 0: the integer key; 1: the text key.
BENCHMARK(BM_EngineCreateIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteCreateIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
