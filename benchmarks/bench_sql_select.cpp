// SELECT statements against SQLite, in one binary, over 1,000,000-row
// tables: t(Id, V, W, K, G, H) with indexes on Id, V and H (W holds the
// same values as V, unindexed; G and H both Id MOD 1000, only H indexed),
// u(Id, X) with an index on Id (X names a row of t), and two 500,000-row
// tables a(Id) and b(Id) that share half their values.
//
// Work, each through one prepared statement on both sides:
//   Point   100,000 executions of SELECT Id, W FROM t WHERE Id = ?, reading
//           the row;
//   Range   the 1% of t whose V lies in a range (index on V);
//   Filter  the same range over W (every record read);
//   Join    the 1% of u in a range of its Id, each joined to t by t.Id = u.X
//           (index on t.Id);
//   Sort    the 10% of t with W below a bound, ORDER BY W DESC (no index);
//   InSub   the rows of t whose V is IN a subquery of 10,000 Ids of u (the
//           index on V walked from one of the subquery's values to the next,
//           the rows found read in record order);
//   Exists  1% of u whose row of t (u.X, index on t.Id) has a V below a
//           bound: a correlated EXISTS run for every row of u;
//   Group   COUNT, SUM and AVG of V in the 1,000 groups of G (no index);
//   GroupIx the same over H (indexed);
//   Distinct  SELECT DISTINCT K (977 values);
//   Union   a UNION b (750,000 rows).
// Both sides read every result row and answer the count and a checksum
// (a sum, or for the sort the values in order); every run must give the
// peer's answer. The engine's tables are shared ones (lock file, read
// locks taken by each execution), as a statement meets them.
//
// ZEL_BENCH_ROWS makes the tables smaller, for runs under a profiler (the
// join's range of u.Id follows, so that it still takes 1% of u).
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks/BenchAnswer.h"
#include "benchmarks/BenchEngine.h"
#include "benchmarks/BenchSqlite.h"
#include "benchmarks/BenchTempDir.h"
#include "engine/language/procedural/VrcStartup.h"
#include "engine/language/sql/ZelStatement.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "platform/os/OsString.h"

namespace {

int RowCount() {
  const char* rows = std::getenv("ZEL_BENCH_ROWS");
  return rows && std::atoi(rows) >= 1000 ? std::atoi(rows) : 1000000;
}
const int32_t kRows = RowCount();
constexpr int32_t kPoints = 100000;
constexpr int32_t kCacheKB = 256 * 1024;
constexpr int32_t kPrime = 1000003;

int32_t ValueOf(int32_t Row) { return int32_t((int64_t(Row) * 7919) % kPrime); }
int32_t LinkOf(int32_t Row) { return int32_t((int64_t(Row) * 104729) % kRows) + 1; }
int32_t PointOf(int32_t I) { return int32_t((int64_t(I) * 48271) % kRows) + 1; }

const int32_t kHalf = kRows / 2;
int32_t GroupOf(int32_t Row) { return Row % 1000; }

enum Work {
  kPoint,
  kRange,
  kFilter,
  kJoin,
  kSort,
  kInSub,
  kExists,
  kGroup,
  kGroupIndexed,
  kDistinct,
  kUnion,
  kWorkCount
};
const char* const kNames[] = {"Point",  "Range", "Filter",  "Join",     "Sort", "InSub",
                              "Exists", "Group", "GroupIx", "Distinct", "Union"};
// Ranges of about 10,000 rows; the sort takes about 100,000.
const std::string kSql[] = {
    "SELECT Id, W FROM t WHERE Id = ?",
    "SELECT Id, W FROM t WHERE V >= 500000 AND V < 510000",
    "SELECT Id, W FROM t WHERE W >= 500000 AND W < 510000",
    "SELECT u.Id, t.W FROM u, t WHERE u.Id >= " + std::to_string(kRows / 100 * 40) + " AND u.Id < " +
        std::to_string(kRows / 100 * 41) + " AND t.Id = u.X",
    "SELECT Id, W FROM t WHERE W < 100000 ORDER BY W DESC",
    "SELECT Id, W FROM t WHERE V IN (SELECT Id FROM u WHERE Id <= " + std::to_string(kRows / 100) + ")",
    "SELECT Id, X FROM u WHERE Id <= " + std::to_string(kRows / 100) +
        " AND EXISTS (SELECT * FROM t WHERE t.Id = u.X AND t.V < 500000)",
    "SELECT G, COUNT(*), SUM(V), AVG(V) FROM t GROUP BY G",
    "SELECT H, COUNT(*), SUM(V), AVG(V) FROM t GROUP BY H",
    "SELECT DISTINCT K FROM t",
    "SELECT Id FROM a UNION SELECT Id FROM b",
};

// A grouping row, a distinct text or a union row as one number.
int64_t Fold(int W, const std::vector<double>& Values) {
  if (W == kGroup || W == kGroupIndexed)
    return int64_t(Values[0]) * kPrime + int64_t(Values[1]) * 7 + int64_t(Values[2]) + std::llround(Values[3] * 1000);
  return int64_t(Values[0]);
}

using bench::Answer;

// A sum is the same in any order; the sort's answer is the order itself.
void Take(Answer& A, int W, int64_t Value) {
  if (W == kSort) {
    A.Add(Value);
  } else {
    ++A.Count;
    A.Checksum += uint64_t(Value);
  }
}

class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-sql-select") {}
};

using bench::Fail;

class EngineSide {
 public:
  EngineSide() : FSession(kCacheKB, 1) {
    VrcEngineStartup();
    // A grouping's result and a temporary index are files of the session's
    // own directory.
    FSession.Services().SetPrivateDir(os::Utf8ToString(FDir.Path()));
    Make("t", {u"Id", u"V", u"W", u"K", u"G", u"H"}, kRows, [](int32_t Row, TZelBaseTable& T, uint8_t* R) {
      T.SetInt32(R, 1, Row, false);
      T.SetInt32(R, 2, ValueOf(Row), false);
      T.SetInt32(R, 3, ValueOf(Row), false);
      T.SetAnsiString(R, 4, std::to_string(Row % 977), false);
      T.SetInt32(R, 5, GroupOf(Row), false);
      T.SetInt32(R, 6, GroupOf(Row), false);
    });
    Make("a", {u"Id"}, kHalf, [](int32_t Row, TZelBaseTable& T, uint8_t* R) { T.SetInt32(R, 1, Row, false); });
    Make("b", {u"Id"}, kHalf,
         [](int32_t Row, TZelBaseTable& T, uint8_t* R) { T.SetInt32(R, 1, Row + kHalf / 2, false); });
    Make("u", {u"Id", u"X"}, kRows, [](int32_t Row, TZelBaseTable& T, uint8_t* R) {
      T.SetInt32(R, 1, Row, false);
      T.SetInt32(R, 2, LinkOf(Row), false);
    });
    FCatalog = std::make_unique<TZelCatalog>(&FSession.Services());
    FCatalog->SetLocation(os::Utf8ToString(FDir.Path()));
    FCatalog->Open();
    for (const char* name : {"t", "u", "a", "b"})
      if (FCatalog->OpenTable(os::Utf8ToString(FDir.Path() + "/" + name), String(), 15, true, false, false) <= 0)
        Fail(FSession.Services(), "open");
    TZelRelation& t = *FCatalog->FindRelation(u"t");
    if (t.CreateIndex(u"ById", u"Id", false, 0, nullptr) < 0 || t.CreateIndex(u"ByV", u"V", false, 0, nullptr) < 0 ||
        t.CreateIndex(u"ByH", u"H", false, 0, nullptr) < 0 ||
        FCatalog->FindRelation(u"u")->CreateIndex(u"ById", u"Id", false, 0, nullptr) < 0)
      Fail(FSession.Services(), "index");
    // The filter and the sort are read without an index, as on the peer's
    // side: no temporary index is made for them.
    FSession.Services().SetAutoCreateIndexes(false);
    FPointType = TZelDataType::GetDataType(zel::ctInteger, true, 6);
    for (int w = 0; w < kWorkCount; ++w) {
      auto statement = std::make_unique<zel::sql::TZelStatement>(FCatalog.get());
      String text = os::Utf8ToString(kSql[w].c_str());
      if (w == kPoint) {
        text = u"SELECT Id, W FROM t WHERE Id = :p";
        if (statement->AddParameter(u"p", zel::ctInteger, 0) != 0) Fail(FSession.Services(), "parameter");
      }
      if (statement->SetText(text) != 0 || statement->Prepare() < 0) Fail(FSession.Services(), kNames[w]);
      FStatements.push_back(std::move(statement));
      FResults.push_back(nullptr);
    }
  }
  ~EngineSide() {
    FResults.clear();
    FStatements.clear();
    FCatalog->Close();
    FCatalog.reset();
    VrcEngineShutdown();
  }

  // Kept out of line so that a profiler can collect over it alone.
  [[gnu::noinline]] Answer Run(int W) {
    zel::sql::TZelStatement& statement = *FStatements[size_t(W)];
    Answer answer;
    if (W != kPoint) {
      Execute(W, statement);
      ReadAll(W, answer);
      return answer;
    }
    zel::TZelValueGuard value(FPointType);
    for (int32_t i = 1; i <= kPoints; ++i) {
      FPointType->SetInteger(value.Value, PointOf(i));
      if (statement.SetParamValue(u"p", value.Value, FPointType) != 0) Fail(FSession.Services(), "value");
      Execute(W, statement);
      ReadAll(W, answer);
    }
    return answer;
  }

 private:
  template <class Fill>
  void Make(const char* Name, std::vector<String> Columns, int32_t Rows, Fill F) {
    TZelBaseTable table(&FSession.Services());
    table.SetFileName(os::Utf8ToString(FDir.Path() + "/" + Name + ".zelt"));
    table.SetLevel(6);
    for (const String& column : Columns)
      if (table.AddColumn(column, column == u"K" ? zel::ctString : zel::ctInteger, column == u"K" ? 8 : 0, 0, u"",
                          u"") != 0)
        std::abort();
    TZelNamedDefs none;
    if (table.NewFile(&FSession.FileSystem(), none, none, none) != 0) std::abort();
    std::vector<uint8_t> record(size_t(table.GetRecordSize()));
    for (int32_t row = 1; row <= Rows; ++row) {
      std::fill(record.begin(), record.end(), 0);
      F(row, table, record.data());
      if (table.DataFile()->InsertRecord(record.data()) != row) std::abort();
    }
    table.Close();
  }
  void Execute(int W, zel::sql::TZelStatement& Statement) {
    if (Statement.Execute() < 0) Fail(FSession.Services(), kNames[W]);
    if (!FResults[size_t(W)])
      FResults[size_t(W)] =
          std::make_unique<TZelAccessor>(FCatalog->GetRelation(Statement.ResultRltnIdx()), u"bench");
  }
  void ReadAll(int W, Answer& A) {
    TZelAccessor& result = *FResults[size_t(W)];
    if (W >= kGroup) {
      // The result's own order; the answer is a sum over its rows. Each
      // column is read as a user reading its type would, the peer reading
      // every column as a double: an integer through the typed 32-bit read,
      // another number through its value's double, a text through its
      // characters, converted as the peer converts a text to a double. A
      // null reads as 0, as the peer's does.
      TZelRelation& rows = *result.Relation();
      const int16_t columns = rows.GetColumnCount();
      std::vector<double> values(static_cast<size_t>(columns), 0.0);
      for (int16_t r = result.First(); r == 0; r = result.Next()) {
        for (int16_t c = 1; c <= columns; ++c) values[size_t(c - 1)] = ReadAsDouble(result, rows, c);
        Take(A, W, Fold(W, values));
      }
      return;
    }
    for (int16_t r = result.First(); r == 0; r = result.Next()) {
      int32_t id = 0, w = 0;
      result.ReadInt32(1, id);
      result.ReadInt32(2, w);
      Take(A, W, int64_t(id) * kPrime + w);
    }
  }

  static double ReadAsDouble(TZelAccessor& Result, TZelRelation& Rows, int16_t Column) {
    const TZelDataType* valueType = Rows.GetColumnDef(Column)->DataType;
    if (Rows.GetDataType(Column) == zel::ctInteger) {
      int32_t value = 0;
      return Result.ReadInt32(Column, value) ? double(value) : 0.0;
    }
    if (zel::IsStringType(valueType)) {
      String text;
      Result.GetAsString(Column, text);
      return std::strtod(os::StringToUtf8(text).c_str(), nullptr);
    }
    zel::TZelValueGuard value(valueType);
    if (Result.GetValue(Column, value.Value, valueType) < 0) Fail(*Result.Services(), "read");
    return valueType->IsNull(value.Value) ? 0.0 : valueType->GetDouble(value.Value);
  }

  TempDir FDir;
  bench::EngineSession FSession;
  std::unique_ptr<TZelCatalog> FCatalog;
  std::vector<std::unique_ptr<zel::sql::TZelStatement>> FStatements;
  std::vector<std::unique_ptr<TZelAccessor>> FResults;
  const TZelDataType* FPointType = nullptr;
};

class SqliteSide {
 public:
  SqliteSide() : FDb(bench::SqliteOpen(FDir.Path() + "/bench.db", kCacheKB)) {
    bench::SqliteExec(FDb, "PRAGMA journal_mode=OFF");
    bench::SqliteExec(FDb, "CREATE TABLE t(id INTEGER, v INTEGER, w INTEGER, k TEXT, g INTEGER, h INTEGER)");
    bench::SqliteExec(FDb, "CREATE TABLE a(id INTEGER)");
    bench::SqliteExec(FDb, "CREATE TABLE b(id INTEGER)");
    bench::SqliteExec(FDb, "CREATE TABLE u(id INTEGER, x INTEGER)");
    bench::SqliteExec(FDb, "BEGIN");
    sqlite3_stmt* t = bench::SqlitePrepare(FDb, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)");
    sqlite3_stmt* u = bench::SqlitePrepare(FDb, "INSERT INTO u VALUES (?, ?)");
    for (int32_t row = 1; row <= kRows; ++row) {
      const std::string k = std::to_string(row % 977);
      sqlite3_bind_int(t, 1, row);
      sqlite3_bind_int(t, 2, ValueOf(row));
      sqlite3_bind_int(t, 3, ValueOf(row));
      sqlite3_bind_text(t, 4, k.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(t, 5, GroupOf(row));
      sqlite3_bind_int(t, 6, GroupOf(row));
      if (sqlite3_step(t) != SQLITE_DONE) std::abort();
      sqlite3_reset(t);
      sqlite3_bind_int(u, 1, row);
      sqlite3_bind_int(u, 2, LinkOf(row));
      if (sqlite3_step(u) != SQLITE_DONE) std::abort();
      sqlite3_reset(u);
    }
    sqlite3_finalize(t);
    sqlite3_finalize(u);
    for (const char* table : {"a", "b"}) {
      sqlite3_stmt* insert = bench::SqlitePrepare(FDb, (std::string("INSERT INTO ") + table + " VALUES (?)").c_str());
      for (int32_t row = 1; row <= kHalf; ++row) {
        sqlite3_bind_int(insert, 1, row + (table[0] == 'b' ? kHalf / 2 : 0));
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
    }
    bench::SqliteExec(FDb, "COMMIT");
    bench::SqliteExec(FDb, "CREATE INDEX tid ON t(id)");
    bench::SqliteExec(FDb, "CREATE INDEX tv ON t(v)");
    bench::SqliteExec(FDb, "CREATE INDEX th ON t(h)");
    bench::SqliteExec(FDb, "CREATE INDEX uid ON u(id)");
    bench::SqliteExec(FDb, "ANALYZE");
    for (const std::string& sql : kSql) FStatements.push_back(bench::SqlitePrepare(FDb, sql.c_str()));
  }
  ~SqliteSide() {
    for (sqlite3_stmt* s : FStatements) sqlite3_finalize(s);
    sqlite3_close(FDb);
  }

  // Kept out of line, as the engine's, so that a profiler can collect over
  // it alone.
  [[gnu::noinline]] Answer Run(int W) {
    sqlite3_stmt* stmt = FStatements[size_t(W)];
    Answer answer;
    const int32_t runs = W == kPoint ? kPoints : 1;
    for (int32_t i = 1; i <= runs; ++i) {
      if (W == kPoint) sqlite3_bind_int(stmt, 1, PointOf(i));
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        if (W < kGroup) {
          Take(answer, W, int64_t(sqlite3_column_int(stmt, 0)) * kPrime + sqlite3_column_int(stmt, 1));
          continue;
        }
        std::vector<double> values;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) values.push_back(sqlite3_column_double(stmt, c));
        Take(answer, W, Fold(W, values));
      }
      sqlite3_reset(stmt);
    }
    return answer;
  }

 private:
  TempDir FDir;
  sqlite3* FDb;
  std::vector<sqlite3_stmt*> FStatements;
};

// The peer's answers, computed once, that every run of either side must
// match.
const Answer& Expected(int W) {
  static const std::vector<Answer> answers = [] {
    SqliteSide peer;
    std::vector<Answer> out;
    for (int w = 0; w < kWorkCount; ++w) out.push_back(peer.Run(w));
    return out;
  }();
  return answers[size_t(W)];
}

template <class Side>
void BM_Side(benchmark::State& state) {
  const int work = int(state.range(0));
  const Answer expected = Expected(work);
  static std::unique_ptr<Side> side;
  if (!side) side = std::make_unique<Side>();
  for (auto _ : state)
    if (!(side->Run(work) == expected)) state.SkipWithError("the answers differ");
  if (work == kWorkCount - 1) side.reset();
}

}  // namespace

BENCHMARK(BM_Side<EngineSide>)->Name("Point/Engine")->Arg(kPoint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<EngineSide>)->Name("Range/Engine")->Arg(kRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<EngineSide>)->Name("Filter/Engine")->Arg(kFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<EngineSide>)->Name("Join/Engine")->Arg(kJoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<EngineSide>)->Name("Sort/Engine")->Arg(kSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<EngineSide>)->Name("InSub/Engine")->Arg(kInSub)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<EngineSide>)->Name("Exists/Engine")->Arg(kExists)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<EngineSide>)->Name("Group/Engine")->Arg(kGroup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<EngineSide>)->Name("GroupIx/Engine")->Arg(kGroupIndexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<EngineSide>)->Name("Distinct/Engine")->Arg(kDistinct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<EngineSide>)->Name("Union/Engine")->Arg(kUnion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteSide>)->Name("Point/Sqlite")->Arg(kPoint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteSide>)->Name("Range/Sqlite")->Arg(kRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteSide>)->Name("Filter/Sqlite")->Arg(kFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteSide>)->Name("Join/Sqlite")->Arg(kJoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteSide>)->Name("Sort/Sqlite")->Arg(kSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteSide>)->Name("InSub/Sqlite")->Arg(kInSub)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteSide>)->Name("Exists/Sqlite")->Arg(kExists)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteSide>)->Name("Group/Sqlite")->Arg(kGroup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteSide>)->Name("GroupIx/Sqlite")->Arg(kGroupIndexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteSide>)->Name("Distinct/Sqlite")->Arg(kDistinct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteSide>)->Name("Union/Sqlite")->Arg(kUnion)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
