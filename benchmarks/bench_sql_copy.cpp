// A table copied onto itself by one INSERT ... SELECT, against SQLite, with a
// small page cache (256 KB), as a table far larger than its cache has it:
//   t(k INTEGER, s VARCHAR(10), m LONGVARWCHAR), a unique index on k and an
//   index on s, ZEL_BENCH_ROWS rows (20,000 unless set);
//   InsertSelect  INSERT INTO t (k, s, m) SELECT k + 10000000, s, m || '+'
//                 FROM t, doubling the table;
//   UpdateAll     UPDATE t SET k = 0 - k, s = 'u', m = 'changed ő' over the
//                 doubled table, a statement writing as much, for scale.
// Each runs once, outside a transaction on the engine's side (its private
// transaction and rollback log), inside BEGIN/COMMIT on SQLite's, timed
// through the flush. Afterwards both sides answer the row count, the sum of
// k and the summed lengths of s and m, which must agree.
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
  return rows && std::atoi(rows) >= 100 ? std::atoi(rows) : 20000;
}
const int32_t kRows = RowCount();
constexpr int32_t kCacheKB = 256;

enum Work { kInsertSelect, kUpdateAll, kWorkCount };
const char* const kNames[] = {"InsertSelect", "UpdateAll"};
const char* const kSql[] = {
    "INSERT INTO t (k, s, m) SELECT k + 10000000, s, m || '+' FROM t",
    "UPDATE t SET k = 0 - k, s = 'u', m = 'changed ő'",
};

std::string SOf(int32_t Row) { return "s" + std::to_string(Row % 7); }
std::string MOf(int32_t Row) { return "memo " + std::to_string(Row) + " ő"; }

struct Answer {
  int64_t Count = 0;
  int64_t SumK = 0;
  int64_t Chars = 0;
  bool operator==(const Answer&) const = default;
  std::string Text() const {
    return std::to_string(Count) + " rows, k " + std::to_string(SumK) + ", chars " + std::to_string(Chars);
  }
};

class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-sql-copy") {}
};

using bench::Fail;

class EngineSide {
 public:
  EngineSide() : FSession(kCacheKB, 1) {
    VrcEngineStartup();
    FCatalog = std::make_unique<TZelCatalog>(&FSession.Services());
    FCatalog->SetLocation(os::Utf8ToString(FDir.Path()));
    FCatalog->Open();
    Statement(u"CREATE TABLE t (k INTEGER, s VARCHAR(10), m LONGVARWCHAR)");
    Statement(u"CREATE UNIQUE INDEX byK ON t (k)");
    Statement(u"CREATE INDEX byS ON t (s)");
    zel::sql::TZelStatement insert(FCatalog.get());
    for (const char16_t* name : {u"k", u"s", u"m"})
      if (insert.AddParameter(name, 0, 0) != 0) Fail(FSession.Services(), "parameter");
    if (insert.SetText(u"INSERT INTO t (k, s, m) VALUES (:k, :s, :m)") != 0 || insert.Prepare() < 0)
      Fail(FSession.Services(), "prepare");
    if (FCatalog->BeginTransaction() != 0) Fail(FSession.Services(), "begin");
    for (int32_t row = 1; row <= kRows; ++row) {
      for (auto [name, text] : {std::pair{u"k", std::to_string(row)}, std::pair{u"s", SOf(row)}, std::pair{u"m", MOf(row)}}) {
        const String value = os::Utf8ToString(text);
        if (insert.SetParamValue(name, value.data(), int32_t(value.size())) != 0) Fail(FSession.Services(), "value");
      }
      if (insert.Execute() != 1) Fail(FSession.Services(), "fill");
    }
    if (FCatalog->EndTransaction(true) != 0) Fail(FSession.Services(), "commit");
    if (FCatalog->FindRelation(u"t")->Flush(true) < 0) Fail(FSession.Services(), "flush");
  }
  ~EngineSide() {
    FCatalog->Close();
    FCatalog.reset();
    VrcEngineShutdown();
  }

  void Run(int W) {
    Statement(os::Utf8ToString(kSql[W]));
    if (FCatalog->FindRelation(u"t")->Flush(true) < 0) Fail(FSession.Services(), "flush");
  }

  Answer Check() {
    TZelAccessor a(FCatalog->FindRelation(u"t"), u"check");
    Answer answer;
    for (int16_t r = a.First(); r == 0; r = a.Next()) {
      int32_t k = 0;
      a.ReadInt32(1, k);
      String s, m;
      a.GetAsString(2, s);
      a.GetAsString(3, m);
      ++answer.Count;
      answer.SumK += k;
      answer.Chars += int64_t(s.size() + m.size());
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
    bench::SqliteExec(FDb, "CREATE TABLE t (k INTEGER, s VARCHAR(10), m TEXT)");
    bench::SqliteExec(FDb, "CREATE UNIQUE INDEX byK ON t (k)");
    bench::SqliteExec(FDb, "CREATE INDEX byS ON t (s)");
    bench::SqliteExec(FDb, "BEGIN");
    sqlite3_stmt* insert = bench::SqlitePrepare(FDb, "INSERT INTO t (k, s, m) VALUES (?, ?, ?)");
    for (int32_t row = 1; row <= kRows; ++row) {
      const std::string s = SOf(row), m = MOf(row);
      sqlite3_bind_int(insert, 1, row);
      sqlite3_bind_text(insert, 2, s.c_str(), int(s.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, m.c_str(), int(m.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bench::SqliteExec(FDb, "COMMIT");
  }
  ~SqliteSide() { sqlite3_close(FDb); }

  void Run(int W) {
    bench::SqliteExec(FDb, "BEGIN");
    bench::SqliteExec(FDb, kSql[W]);
    bench::SqliteExec(FDb, "COMMIT");
  }

  Answer Check() {
    // Lengths in UTF-16 units, as the engine's texts count them (every
    // letter here is one unit).
    sqlite3_stmt* s = bench::SqlitePrepare(FDb, "SELECT COUNT(*), TOTAL(k), TOTAL(LENGTH(s) + LENGTH(m)) FROM t");
    Answer answer;
    if (sqlite3_step(s) == SQLITE_ROW) {
      answer.Count = sqlite3_column_int64(s, 0);
      answer.SumK = int64_t(sqlite3_column_double(s, 1));
      answer.Chars = int64_t(sqlite3_column_double(s, 2));
    }
    sqlite3_finalize(s);
    return answer;
  }

 private:
  TempDir FDir;
  sqlite3* FDb = nullptr;
};

using CopySteps = bench::Steps<EngineSide, SqliteSide, Answer>;

}  // namespace

// Peer first, then the engine, step by step: each engine step is checked
// against the peer's state after the same step. Both sides are built (and
// filled) before the first timing.
int main(int argc, char** argv) {
  CopySteps::PeerSide();
  CopySteps::EngineSide();
  CopySteps::Register(kNames, kWorkCount);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
