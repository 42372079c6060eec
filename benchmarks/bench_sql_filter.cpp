// A filter written as an SQL condition against SQLite, in one binary: the
// records of 100,000 that a range condition accepts, once on a column with
// an index (the engine reads the index range its condition chooses) and once
// on a column without one (both sides read every record).
//
// Both sides hold (Id, V, W, K): V and W carry the same values, only V is
// indexed (the engine's index "ByV", SQLite's index tv). The engine walks an
// accessor after SetBestAccess with the prepared condition, evaluating it on
// each record read; the peer steps SELECT count(*) FROM t WHERE <condition>.
// Both sides count the matching records.
//
// The engine's table is opened shared through a catalog (lock file, unlock
// thread), as a program opens it.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks/BenchSqlite.h"
#include "benchmarks/BenchEngine.h"
#include "benchmarks/BenchTempDir.h"
#include "engine/language/procedural/VrcLibrary.h"
#include "engine/language/procedural/VrcStorageLinks.h"
#include "engine/language/sql/ZelSqlCalculations.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/accessors/ZelAccessorSet.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "platform/os/OsString.h"

namespace {

constexpr int kRowCount = 100000;
constexpr int32_t kCacheKB = 256 * 1024;

int32_t ValueOf(int32_t Row) { return int32_t((int64_t(Row) * 7919) % 1000003); }
std::string KeyOf(int32_t Row) { return std::to_string(10000000 + int64_t((Row * 7919) % kRowCount) * 7); }

// About one record in a hundred.
const std::string kConditions[] = {"V >= 500000 AND V < 510000", "W >= 500000 AND W < 510000"};
enum Work { kIndexed, kUnindexed };

struct Answer {
  int64_t Count = 0;
  bool operator==(const Answer&) const = default;
};

class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-sql-filter") {}
};

class EngineSide {
 public:
  EngineSide() {
    const String path = os::Utf8ToString(FDir.Path() + "/t.zelt");
    {
      TZelBaseTable table(&FSession.Services());
      table.SetFileName(path);
      table.SetLevel(6);
      if (table.AddColumn(u"Id", zel::ctInteger, 0, 0, u"", u"") != 0 ||
          table.AddColumn(u"V", zel::ctInteger, 0, 0, u"", u"") != 0 ||
          table.AddColumn(u"W", zel::ctInteger, 0, 0, u"", u"") != 0 ||
          table.AddColumn(u"K", zel::ctString, 12, 0, u"", u"") != 0)
        std::abort();
      TZelNamedDefs none;
      if (table.NewFile(&FSession.FileSystem(), none, none, none) != 0) std::abort();
      std::vector<uint8_t> record(size_t(table.GetRecordSize()));
      for (int32_t row = 1; row <= kRowCount; ++row) {
        std::fill(record.begin(), record.end(), 0);
        table.SetInt32(record.data(), 1, row, false);
        table.SetInt32(record.data(), 2, ValueOf(row), false);
        table.SetInt32(record.data(), 3, ValueOf(row), false);
        table.SetAnsiString(record.data(), 4, KeyOf(row), false);
        if (table.DataFile()->InsertRecord(record.data()) != row) std::abort();
      }
      table.Close();
    }
    // A condition that no index serves is read in natural order, without a
    // temporary index.
    FSession.Services().SetAutoCreateIndexes(false);
    FCatalog = std::make_unique<TZelCatalog>(&FSession.Services());
    FCatalog->SetLocation(os::Utf8ToString(FDir.Path()));
    FCatalog->Open();
    if (FCatalog->OpenTable(os::Utf8ToString(FDir.Path() + "/t"), String(), TZelCatalog::kRightsAll, true, false, false) != 1)
      std::abort();
    if (FCatalog->GetRelation(1)->CreateIndex(u"ByV", u"V", false, 0, nullptr) < 0) std::abort();
    FCatalogLink = std::make_unique<vrc::CatalogLink>(*FCatalog);
    FLink = std::make_unique<TVrcAccessorSetAdapter>(&FCatalog->AccessorSet());
    FEnvironment = std::make_unique<TVrcDbEnvironment>(&FLibrary, FCatalogLink.get());
    FContext = std::make_unique<TVrcContext>(&FLibrary, FLink.get());
    TZelRltnIdxSet available;
    SingleRltnIdxSet(1, available);
    for (const std::string& text : kConditions) {
      FConditions.push_back(
          std::make_unique<TZelSqlCondition>(os::Utf8ToString(text), FContext.get(), FEnvironment.get()));
      FConditions.back()->Prepare(available, 1, TZelPrepareOptions());
    }
    FAccessor = std::make_unique<TZelAccessor>(FCatalog->GetRelation(1), u"bench");
  }
  ~EngineSide() {
    FAccessor.reset();
    FConditions.clear();
    FContext.reset();
    FEnvironment.reset();
    FLink.reset();
    FCatalogLink.reset();
    FCatalog.reset();
  }

  Answer Run(int W) {
    TZelSqlCondition& condition = *FConditions[size_t(W)];
    // An index for the indexed condition only; the other reads every record.
    if (FAccessor->SetBestAccess(condition) != (W == kIndexed)) std::abort();
    if (W == kUnindexed) FAccessor->SetAccess(TZelAccessor::kRecordNoAccess, false);
    Answer answer;
    for (int16_t r = FAccessor->First(); r == 0; r = FAccessor->Next())
      if (condition.Evaluate(1, FAccessor->RecordPtr())) ++answer.Count;
    return answer;
  }

 private:
  TempDir FDir;
  bench::EngineSession FSession{kCacheKB, 1};
  TVrcLibrary FLibrary;
  std::unique_ptr<TZelCatalog> FCatalog;
  std::unique_ptr<vrc::CatalogLink> FCatalogLink;
  std::unique_ptr<TVrcAccessorSetAdapter> FLink;
  std::unique_ptr<TVrcDbEnvironment> FEnvironment;
  std::unique_ptr<TVrcContext> FContext;
  std::vector<std::unique_ptr<TZelSqlCondition>> FConditions;
  std::unique_ptr<TZelAccessor> FAccessor;
};

class SqliteSide {
 public:
  SqliteSide() {
    const std::string file = FDir.Path() + "/bench.db";
    if (sqlite3_open(file.c_str(), &FDb) != SQLITE_OK) std::abort();
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA cache_size=-" + std::to_string(kCacheKB));
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER NOT NULL, w INTEGER NOT NULL, k TEXT NOT NULL)");
    sqlite3_stmt* insert = Prepare("INSERT INTO t(id, v, w, k) VALUES (?, ?, ?, ?)");
    Exec("BEGIN");
    for (int32_t row = 1; row <= kRowCount; ++row) {
      const std::string key = KeyOf(row);
      sqlite3_bind_int(insert, 1, row);
      sqlite3_bind_int(insert, 2, ValueOf(row));
      sqlite3_bind_int(insert, 3, ValueOf(row));
      sqlite3_bind_text(insert, 4, key.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
    sqlite3_finalize(insert);
    Exec("CREATE INDEX tv ON t(v)");
    for (const std::string& text : kConditions) FCounts.push_back(Prepare("SELECT count(*) FROM t WHERE " + text));
  }
  ~SqliteSide() {
    for (sqlite3_stmt* s : FCounts) sqlite3_finalize(s);
    sqlite3_close(FDb);
  }

  Answer Run(int W) {
    sqlite3_stmt* count = FCounts[size_t(W)];
    Answer answer;
    if (sqlite3_step(count) == SQLITE_ROW) answer.Count = sqlite3_column_int64(count, 0);
    sqlite3_reset(count);
    return answer;
  }

 private:
  void Exec(const std::string& Sql) { bench::SqliteExec(FDb, Sql); }
  sqlite3_stmt* Prepare(const std::string& Sql) { return bench::SqlitePrepare(FDb, Sql.c_str()); }

  TempDir FDir;
  sqlite3* FDb = nullptr;
  std::vector<sqlite3_stmt*> FCounts;
};

// The peer's answers, computed once, that every run of either side must
// match.
const Answer& Expected(int W) {
  static const std::vector<Answer> answers = [] {
    SqliteSide peer;
    return std::vector<Answer>{peer.Run(kIndexed), peer.Run(kUnindexed)};
  }();
  return answers[size_t(W)];
}

template <class Side>
void BM_Side(benchmark::State& state) {
  const int work = int(state.range(0));
  const Answer expected = Expected(work);
  Side side;
  for (auto _ : state)
    if (!(side.Run(work) == expected)) state.SkipWithError("the answers differ");
  state.SetItemsProcessed(state.iterations() * kRowCount);
}

}  // namespace

BENCHMARK(BM_Side<EngineSide>)->Name("Indexed/Engine")->Arg(kIndexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteSide>)->Name("Indexed/Sqlite")->Arg(kIndexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<EngineSide>)->Name("Unindexed/Engine")->Arg(kUnindexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteSide>)->Name("Unindexed/Sqlite")->Arg(kUnindexed)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
