// SQL filter conditions against SQLite, in one binary: parsing and preparing
// many conditions against a table, and evaluating one condition over every
// record of it.
//
// 100,000 rows of (Id, V, K) as in the accessor benchmark, without indexes:
// the engine keeps them in a level-6 heap table opened shared through a
// catalog (lock file, unlock thread) as a program opens it, K under the
// Hungarian collation; SQLite as (id INTEGER PRIMARY KEY, v INTEGER, k TEXT
// COLLATE HU), HU being ICU's Hungarian collator of the same strength.
//
// Parsing: 10,000 generated conditions of four shapes (comparisons, AND, OR,
// NOT, BETWEEN, IN, LIKE, arithmetic, CASE) are each parsed and prepared
// against the table; the peer prepares SELECT id FROM t WHERE <condition>.
// Both sides count the conditions they accepted.
//
// Evaluation: one prepared condition is evaluated on every record in record
// order; the peer steps SELECT count(*) FROM t WHERE <condition>, a full
// scan. Both sides count the matching records.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmarks/BenchEngine.h"
#include "benchmarks/BenchHungarian.h"
#include "benchmarks/BenchSqlite.h"
#include "benchmarks/BenchTempDir.h"
#include "engine/language/procedural/VrcContext.h"
#include "engine/language/procedural/VrcLibrary.h"
#include "engine/language/expressions/ZelSearchCondition.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/accessors/ZelAccessorSet.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "platform/os/OsString.h"

namespace {

constexpr int kRowCount = 100000;
constexpr int kConditionCount = 10000;
constexpr int32_t kCacheKB = 256 * 1024;

int32_t ValueOf(int32_t Row) { return int32_t((int64_t(Row) * 7919) % 1000003); }
std::string KeyOf(int32_t Row) { return std::to_string(10000000 + int64_t((Row * 7919) % kRowCount) * 7); }

// The filter conditions both sides read; written in the syntax the two
// dialects share.
const std::vector<std::string>& Conditions() {
  static const std::vector<std::string> conditions = [] {
    std::mt19937 rng(36);
    const auto n = [&](int Range) { return std::to_string(rng() % Range); };
    std::vector<std::string> out;
    for (int i = 0; i < kConditionCount; ++i) {
      switch (i % 4) {
        case 0:
          out.push_back("V > " + n(1000000) + " AND (K LIKE '10" + n(100) + "%' OR Id BETWEEN " + n(50000) +
                        " AND " + n(100000) + ")");
          break;
        case 1:
          out.push_back("NOT V IN (" + n(1000) + ", " + n(1000) + ", " + n(1000) + ") AND Id * 2 - " + n(100) +
                        " < V / 3 + " + n(1000));
          break;
        case 2:
          out.push_back("(Id = " + n(kRowCount) + " OR Id = " + n(kRowCount) + " OR K = '" + KeyOf(1 + int(rng() % kRowCount)) +
                        "') AND V >= " + n(10));
          break;
        default:
          out.push_back("CASE WHEN V > " + n(500000) + " THEN Id ELSE 0 END > " + n(kRowCount) +
                        " OR K NOT LIKE '1%' AND V <> " + n(1000));
          break;
      }
    }
    return out;
  }();
  return conditions;
}

const std::string kEvaluated = "V > 900000 AND K LIKE '1003%' OR Id BETWEEN 1000 AND 2000 OR V < 1000";

struct Answer {
  int64_t Count = 0;
  bool operator==(const Answer&) const = default;
};

class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-sql-conditions") {}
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
          table.AddColumn(u"K", zel::ctString, 12, 0, u"Hungarian", u"") != 0)
        std::abort();
      TZelNamedDefs none;
      if (table.NewFile(&FSession.FileSystem(), none, none, none) != 0) std::abort();
      std::vector<uint8_t> record(size_t(table.GetRecordSize()));
      for (int32_t row = 1; row <= kRowCount; ++row) {
        std::fill(record.begin(), record.end(), 0);
        table.SetInt32(record.data(), 1, row, false);
        table.SetInt32(record.data(), 2, ValueOf(row), false);
        table.SetAnsiString(record.data(), 3, KeyOf(row), false);
        if (table.DataFile()->InsertRecord(record.data()) != row) std::abort();
      }
      table.Close();
    }
    FCatalog = std::make_unique<TZelCatalog>(&FSession.Services());
    FCatalog->SetLocation(os::Utf8ToString(FDir.Path()));
    FCatalog->Open();
    if (FCatalog->OpenTable(os::Utf8ToString(FDir.Path() + "/t"), String(), TZelCatalog::kRightsAll, true, false, false) != 1)
      std::abort();
    FSet = std::make_unique<TZelAccessorSet>(FCatalog.get(), false);
    FSet->Populate(1, u"bench");
    FLink = std::make_unique<TVrcAccessorSetAdapter>(FSet.get());
    FContext = std::make_unique<TVrcContext>(&FLibrary, FLink.get());
    FEvaluated = Prepared(kEvaluated);
    for (const std::string& c : Conditions()) FTexts.push_back(os::Utf8ToString(c));
  }
  ~EngineSide() {
    FEvaluated.reset();
    FContext.reset();
    FLink.reset();
    FSet.reset();
    FCatalog.reset();
  }

  std::unique_ptr<TZelSearchCondition> Prepared(const String& Text) {
    TSqlParser parser;
    parser.SetStatementText(Text);
    auto condition = parser.ParseCondition(FCatalog.get());
    parser.ParseEnd();
    condition->Prepare(FContext.get(), {});
    return condition;
  }
  std::unique_ptr<TZelSearchCondition> Prepared(const std::string& Text) { return Prepared(os::Utf8ToString(Text)); }

  Answer Parse() {
    Answer answer;
    for (const String& text : FTexts)
      if (Prepared(text)) ++answer.Count;
    return answer;
  }

  Answer Evaluate() {
    Answer answer;
    TZelAccessor* accessor = FSet->GetAccessor(1);
    accessor->SetAccess(TZelAccessor::kRecordNoAccess, false);
    for (int16_t r = accessor->First(); r == 0; r = accessor->Next())
      if (FEvaluated->Evaluate()) ++answer.Count;
    return answer;
  }

 private:
  TempDir FDir;
  bench::EngineSession FSession{kCacheKB, 1};
  TVrcLibrary FLibrary;
  std::unique_ptr<TZelCatalog> FCatalog;
  std::unique_ptr<TZelAccessorSet> FSet;
  std::unique_ptr<TVrcAccessorSetAdapter> FLink;
  std::unique_ptr<TVrcContext> FContext;
  std::unique_ptr<TZelSearchCondition> FEvaluated;
  std::vector<String> FTexts;
};

class SqliteSide {
 public:
  SqliteSide() {
    const std::string file = FDir.Path() + "/bench.db";
    if (sqlite3_open(file.c_str(), &FDb) != SQLITE_OK) std::abort();
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA cache_size=-" + std::to_string(kCacheKB));
    FHungarian.Register(FDb);
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER NOT NULL, k TEXT COLLATE HU NOT NULL)");
    sqlite3_stmt* insert = Prepare("INSERT INTO t(id, v, k) VALUES (?, ?, ?)");
    Exec("BEGIN");
    for (int32_t row = 1; row <= kRowCount; ++row) {
      const std::string key = KeyOf(row);
      sqlite3_bind_int(insert, 1, row);
      sqlite3_bind_int(insert, 2, ValueOf(row));
      sqlite3_bind_text(insert, 3, key.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
    sqlite3_finalize(insert);
    FCount = Prepare("SELECT count(*) FROM t WHERE " + kEvaluated);
    for (const std::string& c : Conditions()) FTexts.push_back("SELECT id FROM t WHERE " + c);
  }
  ~SqliteSide() {
    sqlite3_finalize(FCount);
    sqlite3_close(FDb);
  }

  Answer Parse() {
    Answer answer;
    for (const std::string& text : FTexts) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(FDb, text.c_str(), -1, &stmt, nullptr) == SQLITE_OK && stmt) ++answer.Count;
      sqlite3_finalize(stmt);
    }
    return answer;
  }

  Answer Evaluate() {
    Answer answer;
    if (sqlite3_step(FCount) == SQLITE_ROW) answer.Count = sqlite3_column_int64(FCount, 0);
    sqlite3_reset(FCount);
    return answer;
  }

 private:
  void Exec(const std::string& Sql) { bench::SqliteExec(FDb, Sql); }
  sqlite3_stmt* Prepare(const std::string& Sql) { return bench::SqlitePrepare(FDb, Sql.c_str()); }

  TempDir FDir;
  bench::SqliteHungarian FHungarian;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FCount = nullptr;
  std::vector<std::string> FTexts;
};

enum Work { kParse, kEvaluate };

template <class Side>
Answer Run(Side& S, int W) {
  return W == kParse ? S.Parse() : S.Evaluate();
}

// The peer's answers, computed once, that every run of either side must
// match.
const Answer& Expected(int W) {
  static const std::vector<Answer> answers = [] {
    SqliteSide peer;
    return std::vector<Answer>{peer.Parse(), peer.Evaluate()};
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
  state.SetItemsProcessed(state.iterations() * (work == kParse ? kConditionCount : kRowCount));
}

}  // namespace

BENCHMARK(BM_Side<EngineSide>)->Name("ParsePrepare/Engine")->Arg(kParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteSide>)->Name("ParsePrepare/Sqlite")->Arg(kParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<EngineSide>)->Name("Evaluate/Engine")->Arg(kEvaluate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteSide>)->Name("Evaluate/Sqlite")->Arg(kEvaluate)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
