// Writing a stored table through an accessor's edit cycle against SQLite, in
// one binary: 100,000 appends (Append, SetValue per column, Post) into an
// empty table with two indexes, then 10,000 edits of one column of records
// picked at random (GotoRecord, Edit, SetValue, Post).
//
// Rows are (Id, V, K): Id the row number, V a number derived from it, K an
// 8-digit text in a shuffled order. The engine keeps them in a level-6 heap
// table opened shared through a catalog (lock file, rollback log) as a
// program opens it, with a unique index on Id and an index on K (Hungarian
// collation), the whole work one transaction timed through its commit,
// which writes the pages; SQLite as (id INTEGER, v INTEGER, k TEXT COLLATE
// HU) with a unique index on id and an index on k, HU being ICU's Hungarian
// collator of the same strength, inserts and updates through prepared
// statements in one transaction with synchronous=OFF (the engine does not
// sync either). Each run starts from a new empty table.
//
// Both sides then answer the same question outside the timing: the count of
// rows and a checksum of V in Id order, which must agree.
//
// Each side's timed work is one function kept out of line (Work), so that a
// profiler can count exactly it: valgrind --tool=callgrind
// --toggle-collect='*EngineSide::Work*' (or '*SqliteSide::Work*').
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
constexpr int kEdits = 10000;
constexpr int32_t kCacheKB = 256 * 1024;

int32_t ValueOf(int32_t Row) { return int32_t((int64_t(Row) * 7919) % 1000003); }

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

// The rows edited (1-based) and the value each edit writes.
struct EditStep {
  int32_t Row;
  int32_t Value;
};
const std::vector<EditStep>& Edits() {
  static const std::vector<EditStep> edits = [] {
    std::mt19937 rng(11);
    std::vector<EditStep> out(kEdits);
    for (EditStep& e : out) e = {int32_t(1 + rng() % kRowCount), int32_t(rng() % 1000000)};
    return out;
  }();
  return edits;
}

using bench::Answer;

class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-editing") {}
};

class EngineSide {
 public:
  EngineSide() {
    for (const std::string& key : Keys()) FKeys.push_back(key);
  }
  ~EngineSide() {
    Close();
  }

  // A new empty table with its two indexes.
  void Prepare() {
    Close();
    const std::string path = FDir.Path() + "/t" + std::to_string(++FRun);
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
      table.Close();
    }
    FTableNo = FDatabase.OpenShared(path);
    FTable = FDatabase.Catalog().GetRelation(FTableNo);
    FById = FTable->CreateIndex(u"ById", u"Id", true, 0, nullptr);
    if (FById < 0) std::abort();
    if (FTable->CreateIndex(u"ByK", u"K", false, 0, nullptr) < 0) std::abort();
    FAccessor = std::make_unique<TZelAccessor>(FTable, u"bench");
  }

  [[gnu::noinline]] void Work() {
    const TZelDataType* intType = FTable->GetColumnDef(1)->DataType;
    const TZelDataType* keyType = FTable->GetColumnDef(3)->DataType;
    zel::TZelValueGuard number(intType);
    zel::TZelValueGuard key(keyType);
    if (FDatabase.Catalog().BeginTransaction() != 0) std::abort();
    for (int32_t row = 1; row <= kRowCount; ++row) {
      if (FAccessor->Append() != 0) std::abort();
      intType->SetInteger(number.Value, row);
      FAccessor->SetValue(1, number.Value, intType);
      intType->SetInteger(number.Value, ValueOf(row));
      FAccessor->SetValue(2, number.Value, intType);
      keyType->SetAnsiString(key.Value, FKeys[size_t(row - 1)]);
      FAccessor->SetValue(3, key.Value, keyType);
      if (FAccessor->Post() != 0) std::abort();
    }
    for (const EditStep& e : Edits()) {
      if (FAccessor->GotoRecord(e.Row) != 0 || FAccessor->Edit() != 0) std::abort();
      intType->SetInteger(number.Value, e.Value);
      FAccessor->SetValue(2, number.Value, intType);
      if (FAccessor->Post() != 0) std::abort();
    }
    if (FDatabase.Catalog().EndTransaction(true) != 0) std::abort();
  }

  Answer Check() {
    Answer answer;
    FAccessor->SetAccess(TZelSortNo(FById), false);
    int32_t v = 0;
    for (int16_t r = FAccessor->First(); r == 0; r = FAccessor->Next()) {
      FAccessor->ReadInt32(2, v);
      answer.Add(v);
    }
    return answer;
  }

 private:
  void Close() {
    FAccessor.reset();
    if (FTableNo > 0) FDatabase.Catalog().DeleteTable(FTableNo, rfmNone, true);
    FTableNo = 0;
    FTable = nullptr;
  }

  TempDir FDir;
  bench::EngineCatalog FDatabase{FDir.Path(), kCacheKB};
  TZelRltnIdx FTableNo = 0;
  TZelRelation* FTable = nullptr;
  std::unique_ptr<TZelAccessor> FAccessor;
  std::vector<AnsiString> FKeys;
  int16_t FById = -1;
  int FRun = 0;
};

class SqliteSide {
 public:
  ~SqliteSide() { Close(); }

  void Prepare() {
    Close();
    FDb = bench::SqliteOpen(FDir.Path() + "/bench" + std::to_string(++FRun) + ".db", kCacheKB);
    FHungarian.Register(FDb);
    Exec("CREATE TABLE t(id INTEGER NOT NULL, v INTEGER NOT NULL, k TEXT COLLATE HU NOT NULL)");
    Exec("CREATE UNIQUE INDEX t_id ON t(id)");
    Exec("CREATE INDEX t_k ON t(k)");
    FInsert = Prepare("INSERT INTO t(id, v, k) VALUES (?, ?, ?)");
    FUpdate = Prepare("UPDATE t SET v = ? WHERE id = ?");
  }

  [[gnu::noinline]] void Work() {
    const auto& keys = Keys();
    Exec("BEGIN");
    for (int32_t row = 1; row <= kRowCount; ++row) {
      sqlite3_bind_int(FInsert, 1, row);
      sqlite3_bind_int(FInsert, 2, ValueOf(row));
      sqlite3_bind_text(FInsert, 3, keys[size_t(row - 1)].c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(FInsert) != SQLITE_DONE) std::abort();
      sqlite3_reset(FInsert);
    }
    for (const EditStep& e : Edits()) {
      sqlite3_bind_int(FUpdate, 1, e.Value);
      sqlite3_bind_int(FUpdate, 2, e.Row);
      if (sqlite3_step(FUpdate) != SQLITE_DONE) std::abort();
      sqlite3_reset(FUpdate);
    }
    Exec("COMMIT");
  }

  Answer Check() {
    Answer answer;
    sqlite3_stmt* stmt = Prepare("SELECT v FROM t ORDER BY id");
    while (sqlite3_step(stmt) == SQLITE_ROW) answer.Add(sqlite3_column_int(stmt, 0));
    sqlite3_finalize(stmt);
    return answer;
  }

 private:
  void Close() {
    for (sqlite3_stmt* stmt : {FInsert, FUpdate}) sqlite3_finalize(stmt);
    FInsert = FUpdate = nullptr;
    if (FDb) sqlite3_close(FDb);
    FDb = nullptr;
  }
  void Exec(const std::string& Sql) { bench::SqliteExec(FDb, Sql); }
  sqlite3_stmt* Prepare(const char* Sql) { return bench::SqlitePrepare(FDb, Sql); }

  TempDir FDir;
  bench::SqliteHungarian FHungarian;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FInsert = nullptr;
  sqlite3_stmt* FUpdate = nullptr;
  int FRun = 0;
};

// The peer's answer, computed once, that every run of either side must
// match.
const Answer& Expected() {
  static const Answer answer = [] {
    SqliteSide peer;
    peer.Prepare();
    peer.Work();
    return peer.Check();
  }();
  return answer;
}

template <class Side>
void BM_AppendsThenEdits(benchmark::State& state) {
  const Answer expected = Expected();
  Side side;
  for (auto _ : state) {
    state.PauseTiming();
    side.Prepare();
    state.ResumeTiming();
    side.Work();
    state.PauseTiming();
    if (!(side.Check() == expected)) state.SkipWithError("the answers differ");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (kRowCount + kEdits));
}

}  // namespace

BENCHMARK(BM_AppendsThenEdits<EngineSide>)->Name("AppendsThenEdits/Engine")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendsThenEdits<SqliteSide>)->Name("AppendsThenEdits/Sqlite")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
