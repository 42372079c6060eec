// A link join through the query plan against SQLite's join, in one binary:
// a parent table of 100,000 rows (K, PV) and a child table of 1,000,000 rows
// (PK, CV), ten children per parent, the child's key PK indexed on both
// sides (the engine's index "ByPK", SQLite's index c_pk).
//
// The engine builds a plan of the parent joined to the child by a link
// (parent K to child PK), which reads the child's index range for each
// parent row; the peer steps SELECT count(*), sum(p.pv + c.cv) FROM p JOIN c
// ON c.pk = p.k. Both sides read one column of each side per combination
// and answer the count and the sum.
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
#include "engine/language/sql/ZelQueryExecPlan.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/accessors/ZelAccessorSet.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "platform/os/OsString.h"

namespace {

constexpr int kParents = 100000;
constexpr int kChildrenPerParent = 10;
constexpr int kChildren = kParents * kChildrenPerParent;
constexpr int32_t kCacheKB = 256 * 1024;

// Parent keys are spread, children arrive in an order unrelated to them.
int32_t ParentKey(int32_t Row) { return int32_t((int64_t(Row) * 7919) % 1000003); }
int32_t ParentValue(int32_t Row) { return Row % 1000; }
int32_t ChildParent(int32_t Row) { return 1 + int32_t((int64_t(Row) * 48271) % kParents); }
int32_t ChildValue(int32_t Row) { return Row % 97; }

struct Answer {
  int64_t Count = 0;
  int64_t Sum = 0;
  bool operator==(const Answer&) const = default;
};

class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-query-plan") {}
};

class EngineSide {
 public:
  EngineSide() {
    Make("p", u"K", u"PV", kParents, [](int32_t Row, int32_t& A, int32_t& B) {
      A = ParentKey(Row);
      B = ParentValue(Row);
    });
    Make("c", u"PK", u"CV", kChildren, [](int32_t Row, int32_t& A, int32_t& B) {
      A = ParentKey(ChildParent(Row));
      B = ChildValue(Row);
    });
    FSession.Services().SetAutoCreateIndexes(false);
    FCatalog = std::make_unique<TZelCatalog>(&FSession.Services());
    FCatalog->SetLocation(os::Utf8ToString(FDir.Path()));
    FCatalog->Open();
    if (FCatalog->OpenTable(os::Utf8ToString(FDir.Path() + "/p"), String(), TZelCatalog::kRightsAll, true, false, false) != 1 ||
        FCatalog->OpenTable(os::Utf8ToString(FDir.Path() + "/c"), String(), TZelCatalog::kRightsAll, true, false, false) != 2)
      std::abort();
    if (FCatalog->GetRelation(2)->CreateIndex(u"ByPK", u"PK", false, 0, nullptr) < 0) std::abort();
    std::unique_ptr<TZelSortDef> k, pk;
    if (FCatalog->GetRelation(1)->CalcIndexDefinition(u"K", false, k) != 0 ||
        FCatalog->GetRelation(2)->CalcIndexDefinition(u"PK", false, pk) != 0)
      std::abort();
    FSet = std::make_unique<TZelAccessorSet>(FCatalog.get(), false);
    FSet->Populate(1, u"bench");
    FPlan = std::make_unique<TZelQueryExecutionPlan>(FCatalog.get());
    FPlan->BeginBuild(FSet.get());
    FPlan->AddRelation(1);
    FPlan->AddRelation(2);
    FPlan->AddOperator(tjtInnerJoin, 1, *k, *pk, 2);
    FPlan->EndBuild();
  }
  ~EngineSide() {
    FPlan.reset();
    FSet.reset();
    FCatalog.reset();
  }

  Answer Run() {
    TZelAccessor& parent = *FPlan->GetAccessor(1);
    TZelAccessor& child = *FPlan->GetAccessor(2);
    Answer answer;
    FPlan->Reset();
    int32_t pv = 0, cv = 0;
    while (FPlan->FindNext()) {
      parent.ReadInt32(2, pv);
      child.ReadInt32(2, cv);
      ++answer.Count;
      answer.Sum += pv + cv;
    }
    return answer;
  }

 private:
  template <class Fill>
  void Make(const char* Name, const char16_t* A, const char16_t* B, int32_t Rows, Fill F) {
    TZelBaseTable table(&FSession.Services());
    table.SetFileName(os::Utf8ToString(FDir.Path() + "/" + Name + ".zelt"));
    table.SetLevel(6);
    if (table.AddColumn(A, zel::ctInteger, 0, 0, u"", u"") != 0 ||
        table.AddColumn(B, zel::ctInteger, 0, 0, u"", u"") != 0)
      std::abort();
    TZelNamedDefs none;
    if (table.NewFile(&FSession.FileSystem(), none, none, none) != 0) std::abort();
    std::vector<uint8_t> record(size_t(table.GetRecordSize()));
    for (int32_t row = 1; row <= Rows; ++row) {
      std::fill(record.begin(), record.end(), 0);
      int32_t a = 0, b = 0;
      F(row, a, b);
      table.SetInt32(record.data(), 1, a, false);
      table.SetInt32(record.data(), 2, b, false);
      if (table.DataFile()->InsertRecord(record.data()) != row) std::abort();
    }
    table.Close();
  }

  TempDir FDir;
  bench::EngineSession FSession{kCacheKB, 1};
  std::unique_ptr<TZelCatalog> FCatalog;
  std::unique_ptr<TZelAccessorSet> FSet;
  std::unique_ptr<TZelQueryExecutionPlan> FPlan;
};

class SqliteSide {
 public:
  SqliteSide() {
    FDb = bench::SqliteOpen(FDir.Path() + "/bench.db", kCacheKB);
    Exec("CREATE TABLE p(k INTEGER NOT NULL, pv INTEGER NOT NULL)");
    Exec("CREATE TABLE c(pk INTEGER NOT NULL, cv INTEGER NOT NULL)");
    Exec("BEGIN");
    Fill("INSERT INTO p(k, pv) VALUES (?, ?)", kParents, [](int32_t Row, int32_t& A, int32_t& B) {
      A = ParentKey(Row);
      B = ParentValue(Row);
    });
    Fill("INSERT INTO c(pk, cv) VALUES (?, ?)", kChildren, [](int32_t Row, int32_t& A, int32_t& B) {
      A = ParentKey(ChildParent(Row));
      B = ChildValue(Row);
    });
    Exec("COMMIT");
    Exec("CREATE INDEX c_pk ON c(pk)");
    Exec("ANALYZE");
    FJoin = bench::SqlitePrepare(FDb, "SELECT count(*), sum(p.pv + c.cv) FROM p JOIN c ON c.pk = p.k");
  }
  ~SqliteSide() {
    sqlite3_finalize(FJoin);
    sqlite3_close(FDb);
  }

  Answer Run() {
    Answer answer;
    if (sqlite3_step(FJoin) == SQLITE_ROW) {
      answer.Count = sqlite3_column_int64(FJoin, 0);
      answer.Sum = sqlite3_column_int64(FJoin, 1);
    }
    sqlite3_reset(FJoin);
    return answer;
  }

 private:
  void Exec(const std::string& Sql) { bench::SqliteExec(FDb, Sql); }
  template <class Make>
  void Fill(const char* Sql, int32_t Rows, Make M) {
    sqlite3_stmt* insert = bench::SqlitePrepare(FDb, Sql);
    for (int32_t row = 1; row <= Rows; ++row) {
      int32_t a = 0, b = 0;
      M(row, a, b);
      sqlite3_bind_int(insert, 1, a);
      sqlite3_bind_int(insert, 2, b);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }

  TempDir FDir;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FJoin = nullptr;
};

// The answer both sides must give, worked out from the rows themselves.
Answer Expected() {
  Answer answer;
  for (int32_t row = 1; row <= kChildren; ++row) {
    ++answer.Count;
    answer.Sum += ParentValue(ChildParent(row)) + ChildValue(row);
  }
  return answer;
}

template <class Side>
void BM_Side(benchmark::State& state) {
  const Answer expected = Expected();
  Side side;
  for (auto _ : state)
    if (!(side.Run() == expected)) state.SkipWithError("the answers differ");
  state.SetItemsProcessed(state.iterations() * kChildren);
}

}  // namespace

BENCHMARK(BM_Side<EngineSide>)->Name("LinkJoin/Engine")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteSide>)->Name("LinkJoin/Sqlite")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
