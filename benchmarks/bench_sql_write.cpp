// INSERT, UPDATE and DELETE against SQLite, in one binary, on a table
// t(Id, V, W) of 1,000,000 rows with one unique index (on Id):
//   Insert            1,000,000 executions of one prepared INSERT with
//                     parameters, in one transaction;
//   UpdateIndexed     UPDATE of the 10% of rows in a range of Id;
//   UpdateUnindexed   UPDATE of the 10% of rows in a range of V (no index);
//   DeleteIndexed     DELETE of the 10% of rows in another range of Id;
//   DeleteUnindexed   DELETE of the rows in another range of V.
// Each is one statement, run once, in this order, timed through its commit
// and the flush of the table. SQLite runs prepared statements inside
// BEGIN/COMMIT with its default journal, synchronous=OFF and the same cache
// budget. After each step both sides answer the row count and the sum of
// W, which must agree.
//
// ZEL_BENCH_ROWS makes the table smaller, for runs under a profiler; the Id
// ranges follow (each still 10% of the rows), the V ranges need not (V is
// spread evenly over 0..1000002 whatever the row count). Each side's Run is
// kept out of line, so that a profiler can take one step of one side apart
// (valgrind --tool=callgrind --dump-after='*Side::Run*').
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "benchmarks/BenchEngine.h"
#include "benchmarks/BenchSqlite.h"
#include "benchmarks/BenchSteps.h"
#include "benchmarks/BenchTempDir.h"
#include "engine/language/procedural/VrcStartup.h"
#include "engine/language/sql/ZelStatement.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "platform/os/OsString.h"

namespace {

int32_t RowCount() {
  const char* rows = std::getenv("ZEL_BENCH_ROWS");
  return rows && std::atoi(rows) >= 1000 ? std::atoi(rows) : 1000000;
}
const int32_t kRows = RowCount();
constexpr int32_t kCacheKB = 256 * 1024;
constexpr int32_t kPrime = 1000003;

int32_t ValueOf(int32_t Row) { return int32_t((int64_t(Row) * 7919) % kPrime); }

enum Work { kInsert, kUpdateIndexed, kUpdateUnindexed, kDeleteIndexed, kDeleteUnindexed, kWorkCount };
const char* const kNames[] = {"Insert", "UpdateIndexed", "UpdateUnindexed", "DeleteIndexed", "DeleteUnindexed"};
// The Id ranges start at 40% and 60% of the rows.
std::string IdRange(int32_t FromPercent) {
  const int32_t from = int32_t(int64_t(kRows) * FromPercent / 100) + 1;
  return "Id >= " + std::to_string(from) + " AND Id < " + std::to_string(from + kRows / 10);
}
const std::string kSql[] = {
    "INSERT INTO t (Id, V, W) VALUES (:i, :v, :w)",
    "UPDATE t SET W = W + 1 WHERE " + IdRange(40),
    "UPDATE t SET W = W + 2 WHERE V >= 100000 AND V < 200000",
    "DELETE FROM t WHERE " + IdRange(60),
    "DELETE FROM t WHERE V >= 300000 AND V < 400000",
};

struct Answer {
  int64_t Count = 0;
  int64_t Sum = 0;
  bool operator==(const Answer&) const = default;
  std::string Text() const { return std::to_string(Count) + " rows, sum " + std::to_string(Sum); }
};

class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-sql-write") {}
};

using bench::Fail;

class EngineSide {
 public:
  EngineSide() : FSession(kCacheKB, 1) {
    VrcEngineStartup();
    FCatalog = std::make_unique<TZelCatalog>(&FSession.Services());
    FCatalog->SetLocation(os::Utf8ToString(FDir.Path()));
    FCatalog->Open();
    Statement(u"CREATE TABLE t (Id INTEGER NOT NULL, V INTEGER, W INTEGER)");
    Statement(u"CREATE UNIQUE INDEX ById ON t (Id)");
  }
  ~EngineSide() {
    FCatalog->Close();
    FCatalog.reset();
    VrcEngineShutdown();
  }

  [[gnu::noinline]] void Run(int W) {
    if (W != kInsert) {
      Statement(os::Utf8ToString(kSql[W]));
    } else {
      zel::sql::TZelStatement insert(FCatalog.get());
      const TZelDataType* type = TZelDataType::GetDataType(zel::ctInteger, true, 6);
      for (const char16_t* name : {u"i", u"v", u"w"})
        if (insert.AddParameter(name, zel::ctInteger, 0) != 0) Fail(FSession.Services(), "parameter");
      if (insert.SetText(os::Utf8ToString(kSql[kInsert])) != 0 || insert.Prepare() < 0)
        Fail(FSession.Services(), "prepare");
      if (FCatalog->BeginTransaction() != 0) Fail(FSession.Services(), "begin");
      zel::TZelValueGuard value(type);
      for (int32_t row = 1; row <= kRows; ++row) {
        for (auto [name, v] : {std::pair{u"i", row}, std::pair{u"v", ValueOf(row)}, std::pair{u"w", row % 1000}}) {
          type->SetInteger(value.Value, v);
          if (insert.SetParamValue(name, value.Value, type) != 0) Fail(FSession.Services(), "value");
        }
        if (insert.Execute() != 1) Fail(FSession.Services(), "insert");
      }
      if (FCatalog->EndTransaction(true) != 0) Fail(FSession.Services(), "commit");
    }
    if (FCatalog->FindRelation(u"t")->Flush(true) < 0) Fail(FSession.Services(), "flush");
  }

  Answer Check() {
    TZelAccessor a(FCatalog->FindRelation(u"t"), u"check");
    Answer answer;
    for (int16_t r = a.First(); r == 0; r = a.Next()) {
      int32_t w = 0;
      a.ReadInt32(3, w);
      ++answer.Count;
      answer.Sum += w;
    }
    return answer;
  }

 private:
  void Statement(const String& Text) {
    zel::sql::TZelStatement statement(FCatalog.get());
    if (statement.SetText(Text) != 0 || statement.Prepare() < 0 || statement.Execute() < 0)
      Fail(FSession.Services(), os::StringToUtf8(Text).c_str());
  }

  TempDir FDir;
  bench::EngineSession FSession;
  std::unique_ptr<TZelCatalog> FCatalog;
};

class SqliteSide {
 public:
  SqliteSide() {
    FDb = bench::SqliteOpen(FDir.Path() + "/peer.db", kCacheKB);
    bench::SqliteExec(FDb, "CREATE TABLE t (Id INTEGER NOT NULL, V INTEGER, W INTEGER)");
    bench::SqliteExec(FDb, "CREATE UNIQUE INDEX ById ON t (Id)");
  }
  ~SqliteSide() { sqlite3_close(FDb); }

  [[gnu::noinline]] void Run(int W) {
    bench::SqliteExec(FDb, "BEGIN");
    if (W == kInsert) {
      sqlite3_stmt* insert = bench::SqlitePrepare(FDb, "INSERT INTO t (Id, V, W) VALUES (?, ?, ?)");
      for (int32_t row = 1; row <= kRows; ++row) {
        sqlite3_bind_int(insert, 1, row);
        sqlite3_bind_int(insert, 2, ValueOf(row));
        sqlite3_bind_int(insert, 3, row % 1000);
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
    } else {
      sqlite3_stmt* statement = bench::SqlitePrepare(FDb, kSql[W].c_str());
      if (sqlite3_step(statement) != SQLITE_DONE) std::abort();
      sqlite3_finalize(statement);
    }
    bench::SqliteExec(FDb, "COMMIT");
  }

  Answer Check() {
    sqlite3_stmt* s = bench::SqlitePrepare(FDb, "SELECT COUNT(*), TOTAL(W) FROM t");
    Answer answer;
    if (sqlite3_step(s) == SQLITE_ROW) {
      answer.Count = sqlite3_column_int64(s, 0);
      answer.Sum = int64_t(sqlite3_column_double(s, 1));
    }
    sqlite3_finalize(s);
    return answer;
  }

 private:
  TempDir FDir;
  sqlite3* FDb = nullptr;
};

using WriteSteps = bench::Steps<EngineSide, SqliteSide, Answer>;

}  // namespace

// Peer first, then the engine, step by step: each engine step is checked
// against the peer's state after the same step.
int main(int argc, char** argv) {
  WriteSteps::Register(kNames, kWorkCount);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
