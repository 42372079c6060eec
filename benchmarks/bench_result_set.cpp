// A sorted result set against SQLite's ORDER BY, in one binary: a table of
// 1,000,000 rows (V, W) with V a permutation of 1..n in scrambled order and
// no index on either side.
//
// The engine builds a result set over a plan of the table alone, sorts it by
// V, recalculates it and reads every row back through ReadRecord; the peer
// steps SELECT v, w FROM t ORDER BY v. Both fold the W column in row order
// into one checksum, so both must deliver the same order.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks/BenchEngine.h"
#include "benchmarks/BenchSqlite.h"
#include "benchmarks/BenchTempDir.h"
#include "engine/language/sql/ZelResultSet.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "platform/os/OsString.h"

namespace {

// ZEL_BENCH_ROWS makes the table smaller, for runs under a profiler; a count
// that 7919 divides is taken as the default (V must stay a permutation).
int RowCount() {
  const char* rows = std::getenv("ZEL_BENCH_ROWS");
  const int n = rows ? std::atoi(rows) : 0;
  return n >= 1000 && n % 7919 != 0 ? n : 1000000;
}
const int kRows = RowCount();
constexpr int32_t kCacheKB = 256 * 1024;

// 7919 is prime to kRows, so V runs through 1..kRows once.
int32_t ValueV(int32_t Row) { return 1 + int32_t((int64_t(Row) * 7919) % kRows); }
int32_t ValueW(int32_t Row) { return Row % 1009; }

struct Answer {
  int64_t Count = 0;
  uint64_t Checksum = 0;
  bool operator==(const Answer&) const = default;
};
void Fold(Answer& A, int32_t V, int32_t W) {
  ++A.Count;
  A.Checksum = A.Checksum * 1000003u + uint64_t(uint32_t(W)) + (uint64_t(uint32_t(V)) << 20);
}

class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-result-set") {}
};

class EngineSide {
 public:
  EngineSide() {
    TZelBaseTable table(&FSession.Services());
    table.SetFileName(os::Utf8ToString(FDir.Path() + "/t.zelt"));
    table.SetLevel(6);
    if (table.AddColumn(u"V", zel::ctInteger, 0, 0, u"", u"") != 0 ||
        table.AddColumn(u"W", zel::ctInteger, 0, 0, u"", u"") != 0)
      std::abort();
    TZelNamedDefs none;
    if (table.NewFile(&FSession.FileSystem(), none, none, none) != 0) std::abort();
    std::vector<uint8_t> record(size_t(table.GetRecordSize()));
    for (int32_t row = 1; row <= kRows; ++row) {
      std::fill(record.begin(), record.end(), 0);
      table.SetInt32(record.data(), 1, ValueV(row), false);
      table.SetInt32(record.data(), 2, ValueW(row), false);
      if (table.DataFile()->InsertRecord(record.data()) != row) std::abort();
    }
    table.Close();
    FCatalog = std::make_unique<TZelCatalog>(&FSession.Services());
    FCatalog->SetLocation(os::Utf8ToString(FDir.Path()));
    FCatalog->Open();
    if (FCatalog->OpenTable(os::Utf8ToString(FDir.Path() + "/t"), String(), TZelCatalog::kRightsAll, true, false, false) != 1)
      std::abort();
    TZelRelation& base = *FCatalog->GetRelation(1);
    FResult = std::make_unique<TZelResultSet>(FCatalog.get(), u"sorted");
    auto set = std::make_unique<TZelAccessorSet>(FCatalog.get(), false);
    set->AddAccessor(std::make_unique<TZelAccessor>(&base, u"bench"));
    set->SetPrimaryRltnIdx(1);
    auto defs = std::make_unique<TZelColumnDefs>();
    std::vector<std::unique_ptr<TZelColumnOrigin>> origins;
    for (int16_t f = 1; f <= 2; ++f) {
      auto def = base.GetColumnDef(f)->Clone();
      def->BaseRltnIdx = 1;
      def->BaseFieldNo = f;
      defs->Add(std::move(def));
      origins.push_back(std::make_unique<TZelColumnOrigin>(qckData));
    }
    FResult->SetSchema(std::move(defs), std::move(origins));
    TZelAccessorSet* raw = set.get();
    FResult->SetAccessors(std::move(set));
    auto plan = std::make_unique<TZelQueryExecutionPlan>(FCatalog.get());
    plan->InitFromRelation(raw, 1);
    FResult->SetQueryExecutionPlan(std::move(plan));
    if (FResult->SetSortOrder(u"V") != 0) std::abort();
    FRecord.resize(size_t(FResult->GetRecordSize()));
  }
  ~EngineSide() {
    FResult.reset();
    FCatalog.reset();
  }

  // Out of line, so that a profiler can collect this function alone.
  [[gnu::noinline]] Answer Run() {
    Answer answer;
    if (FResult->Recalc() != 0) return answer;
    const int32_t n = FResult->GetRecordCount();
    for (int32_t row = 1; row <= n; ++row) {
      if (FResult->ReadRecord(row, FRecord.data()) != 0) return Answer{};
      int32_t v = 0, w = 0;
      FResult->GetInt32(FRecord.data(), 1, v);
      FResult->GetInt32(FRecord.data(), 2, w);
      Fold(answer, v, w);
    }
    return answer;
  }

 private:
  TempDir FDir;
  bench::EngineSession FSession{kCacheKB, 1};
  std::unique_ptr<TZelCatalog> FCatalog;
  std::unique_ptr<TZelResultSet> FResult;
  std::vector<uint8_t> FRecord;
};

class SqliteSide {
 public:
  SqliteSide() {
    FDb = bench::SqliteOpen(FDir.Path() + "/bench.db", kCacheKB);
    bench::SqliteExec(FDb, "CREATE TABLE t(v INTEGER NOT NULL, w INTEGER NOT NULL)");
    bench::SqliteExec(FDb, "BEGIN");
    sqlite3_stmt* insert = bench::SqlitePrepare(FDb, "INSERT INTO t(v, w) VALUES (?, ?)");
    for (int32_t row = 1; row <= kRows; ++row) {
      sqlite3_bind_int(insert, 1, ValueV(row));
      sqlite3_bind_int(insert, 2, ValueW(row));
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bench::SqliteExec(FDb, "COMMIT");
    FSelect = bench::SqlitePrepare(FDb, "SELECT v, w FROM t ORDER BY v");
  }
  ~SqliteSide() {
    sqlite3_finalize(FSelect);
    sqlite3_close(FDb);
  }

  // Out of line, so that a profiler can collect this function alone.
  [[gnu::noinline]] Answer Run() {
    Answer answer;
    while (sqlite3_step(FSelect) == SQLITE_ROW) Fold(answer, sqlite3_column_int(FSelect, 0), sqlite3_column_int(FSelect, 1));
    sqlite3_reset(FSelect);
    return answer;
  }

 private:
  TempDir FDir;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FSelect = nullptr;
};

// The answer both sides must give: rows in V order, worked out directly.
Answer Expected() {
  std::vector<int32_t> byV(size_t(kRows) + 1);
  for (int32_t row = 1; row <= kRows; ++row) byV[size_t(ValueV(row))] = row;
  Answer answer;
  for (int32_t v = 1; v <= kRows; ++v) Fold(answer, v, ValueW(byV[size_t(v)]));
  return answer;
}

template <class Side>
void BM_Side(benchmark::State& state) {
  const Answer expected = Expected();
  Side side;
  for (auto _ : state)
    if (!(side.Run() == expected)) state.SkipWithError("the answers differ");
  state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_Side<EngineSide>)->Name("SortedResult/Engine")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteSide>)->Name("SortedResult/Sqlite")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
