// A stored table against SQLite, in one binary: 1,000,000 records inserted
// into a table with one unique index on an integer column in one
// transaction, then 1,000,000 point look-ups through that index in random
// order on the table opened again.
//
// A row is (id, n, price, name): a unique integer, an integer, a float with
// two decimals and a text of 6 to 40 letters, about 70 bytes. The engine keeps
// it in a level-6 heap table opened shared (lock file), isolation
// read-committed, so every insert takes its locks, runs the unique check,
// adds its index entry and writes its rollback-log entry; the transaction is
// committed (its pages flushed) at the end. SQLite keeps it as
// (id INTEGER NOT NULL, n INTEGER, price REAL, name TEXT) with a unique index
// on id, BEGIN/COMMIT, its default rollback journal, synchronous=OFF and
// prepared statements. Both sides get the same cache budget and neither
// syncs to the disk.
//
// Ids are inserted in a shuffled order and looked up in another one. Each
// side checks its answers: the look-ups' checksum must be the one the rows
// were made with, or the run fails.
//
// SmallCommits measures what a commit's flush costs: 2,000 transactions of
// 10 inserts each into the same table, each committed (the engine flushes
// the data and index files as one group); each side then counts its rows.
//
// The record-id pair: the engine's B+tree table (first column the record id
// "_XXX", records numbered by their ids, read by id without an index)
// against SQLite's rowid table (id INTEGER PRIMARY KEY, read by rowid).
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmarks/BenchSqlite.h"
#include "benchmarks/BenchEngine.h"
#include "benchmarks/BenchTempDir.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/pages/ZelPageMan.h"
#include "platform/os/OsString.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kSmallCommits = 2000;
constexpr int kRowsPerSmallCommit = 10;
constexpr int kNameLength = 40;
constexpr int32_t kCacheKB = 64 * 1024;

struct Row {
  int32_t Id;
  int32_t N;
  double Price;
  std::string Name;
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::mt19937 rng(23);
    std::vector<Row> out(kRows);
    for (int i = 0; i < kRows; ++i) {
      Row& row = out[size_t(i)];
      row.Id = i * 7 + 3;
      row.N = int32_t(rng() % 1000000);
      row.Price = double(rng() % 1000000) / 100.0;
      row.Name.resize(6 + rng() % (kNameLength - 5));
      for (char& ch : row.Name) ch = char('a' + rng() % 26);
    }
    std::shuffle(out.begin(), out.end(), rng);
    return out;
  }();
  return rows;
}

// The order of the look-ups: every row once.
const std::vector<int32_t>& LookupOrder() {
  static const std::vector<int32_t> order = [] {
    std::vector<int32_t> out(kRows);
    for (int i = 0; i < kRows; ++i) out[size_t(i)] = i;
    std::shuffle(out.begin(), out.end(), std::mt19937(29));
    return out;
  }();
  return order;
}

uint64_t Mix(uint64_t Sum, int64_t Id, int64_t N, double Price, std::string_view Name) {
  uint64_t h = 1469598103934665603ull;
  for (char ch : Name) h = (h ^ uint8_t(ch)) * 1099511628211ull;
  const uint64_t cents = uint64_t(std::llround(Price * 100));
  return Sum * 1000003u ^ (uint64_t(Id) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(N) << 17) ^ (cents * 31) ^ h;
}

uint64_t ExpectedChecksum() {
  uint64_t sum = 0;
  for (int32_t i : LookupOrder()) {
    const Row& r = Rows()[size_t(i)];
    sum = Mix(sum, r.Id, r.N, r.Price, r.Name);
  }
  return sum;
}

class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-table") {}
};

class EngineTable {
 public:
  // ById: a B+tree table whose record id is the row's id, read by id.
  explicit EngineTable(bool ById = false) : FById(ById) {}
  ~EngineTable() { FTable.reset(); }

  void Create() {
    auto table = NewTable();
    table->SetLevel(6);
    table->SetCapacity(kRows);
    if (FById)
      Check(table->AddColumn(u"_XXX", zel::ctRecordId, 1, 0, u"", u""));
    else
      Check(table->AddColumn(u"Id", zel::ctInteger, 0, 0, u"", u""));
    Check(table->AddColumn(u"N", zel::ctInteger, 0, 0, u"", u""));
    Check(table->AddColumn(u"Price", zel::ctFloat, 0, 0, u"", u""));
    Check(table->AddColumn(u"Name", zel::ctString, kNameLength, 0, u"", u""));
    TZelNamedDefs none;
    Check(table->NewFile(&FFileSystem, none, none, none));
    table->Close();
    if (FById) return;
    Open();
    Check(FTable->CreateUserIndex(u"ById", u"Id", true, 0, nullptr));
    FTable->Close();
    FTable.reset();
  }

  // The timed insert: one transaction, committed and flushed.
  void Insert() {
    Open();
    FServices->SetIsolationLevel(tilReadCommited);
    std::vector<uint8_t> record(size_t(FTable->GetRecordSize()));
    const TZelBlobDataList none;
    for (const Row& r : Rows()) {
      std::memset(record.data(), 0, record.size());
      FTable->SetInt32(record.data(), 1, r.Id, false);
      FTable->SetInt32(record.data(), 2, r.N, false);
      FTable->SetDouble(record.data(), 3, r.Price, false);
      FTable->SetAnsiString(record.data(), 4, r.Name, false);
      if (FTable->AppendRecord(record.data(), none) <= 0) std::abort();
    }
    Check(FTable->CommitModifications());
    FServices->SetIsolationLevel(tilNone);
    while (FTable->CountWriteLocks() > 0) FTable->EndWrite();
    FTable->Close();
    FTable.reset();
  }

  // Short transactions, each committed; the rows then in the table.
  int64_t SmallCommits() {
    Open();
    std::vector<uint8_t> record(size_t(FTable->GetRecordSize()));
    const TZelBlobDataList none;
    for (int c = 0; c < kSmallCommits; ++c) {
      FServices->SetIsolationLevel(tilReadCommited);
      for (int i = 0; i < kRowsPerSmallCommit; ++i) {
        const Row& r = Rows()[size_t(c * kRowsPerSmallCommit + i)];
        std::memset(record.data(), 0, record.size());
        FTable->SetInt32(record.data(), 1, r.Id, false);
        FTable->SetInt32(record.data(), 2, r.N, false);
        FTable->SetDouble(record.data(), 3, r.Price, false);
        FTable->SetAnsiString(record.data(), 4, r.Name, false);
        if (FTable->AppendRecord(record.data(), none) <= 0) std::abort();
      }
      Check(FTable->CommitModifications());
      FServices->SetIsolationLevel(tilNone);
      while (FTable->CountWriteLocks() > 0) FTable->EndWrite();
    }
    const int64_t count = FTable->GetRecordCount();
    Close();
    return count;
  }

  // The timed look-ups on the table opened again (the open is not timed).
  void Open() {
    FTable = NewTable();
    FTable->SetRights(0x0F);
    Check(FTable->Open(false));
    Check(FTable->Setup(false));
  }
  uint64_t Lookups() {
    std::vector<uint8_t> key(size_t(FTable->GetRecordSize()), 0), record(key.size());
    uint64_t sum = 0;
    AnsiString name;
    for (int32_t i : LookupOrder()) {
      int32_t recNo = Rows()[size_t(i)].Id;
      if (!FById) {
        FTable->SetInt32(key.data(), 1, recNo, false);
        recNo = FTable->LocateRecord(key.data(), 0);
      }
      if (recNo <= 0 || FTable->ReadRecord(recNo, record.data()) != 0) std::abort();
      int32_t id = 0, n = 0;
      double price = 0;
      FTable->GetInt32(record.data(), 1, id);
      FTable->GetInt32(record.data(), 2, n);
      FTable->GetDouble(record.data(), 3, price);
      FTable->GetAnsiString(record.data(), 4, name);
      sum = Mix(sum, id, n, price, name);
    }
    return sum;
  }
  void Close() {
    FTable->Close();
    FTable.reset();
  }

 private:
  std::unique_ptr<TZelBaseTable> NewTable() {
    auto table = std::make_unique<TZelBaseTable>(FServices);
    table->SetFileName(os::Utf8ToString(FDir.Path() + "/bench.zelt"));
    return table;
  }
  void Check(int32_t Result) {
    if (Result < 0) {
      std::fprintf(stderr, "%s\n", os::StringToUtf8(FServices->LastErrorMsg()).c_str());
      std::abort();
    }
  }

  bool FById;
  TempDir FDir;
  bench::EngineSession FSession{kCacheKB, 1001};
  TZelServices* FServices = &FSession.Services();
  TKxOSFileSystem& FFileSystem = FSession.FileSystem();
  std::unique_ptr<TZelBaseTable> FTable;
};

class SqliteTable {
 public:
  // ById: the id is the rowid.
  explicit SqliteTable(bool ById = false) : FById(ById) {}
  void Create() {
    sqlite3* db = OpenDb();
    if (FById) {
      Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, price REAL, name TEXT)");
    } else {
      Exec(db, "CREATE TABLE t(id INTEGER NOT NULL, n INTEGER, price REAL, name TEXT)");
      Exec(db, "CREATE UNIQUE INDEX t_id ON t(id)");
    }
    sqlite3_close(db);
  }
  void Insert() {
    sqlite3* db = OpenDb();
    sqlite3_stmt* insert = Prepare(db, "INSERT INTO t(id, n, price, name) VALUES (?, ?, ?, ?)");
    Exec(db, "BEGIN");
    for (const Row& r : Rows()) {
      sqlite3_bind_int(insert, 1, r.Id);
      sqlite3_bind_int(insert, 2, r.N);
      sqlite3_bind_double(insert, 3, r.Price);
      sqlite3_bind_text(insert, 4, r.Name.data(), int(r.Name.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    Exec(db, "COMMIT");
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  int64_t SmallCommits() {
    sqlite3* db = OpenDb();
    sqlite3_stmt* insert = Prepare(db, "INSERT INTO t(id, n, price, name) VALUES (?, ?, ?, ?)");
    for (int c = 0; c < kSmallCommits; ++c) {
      Exec(db, "BEGIN");
      for (int i = 0; i < kRowsPerSmallCommit; ++i) {
        const Row& r = Rows()[size_t(c * kRowsPerSmallCommit + i)];
        sqlite3_bind_int(insert, 1, r.Id);
        sqlite3_bind_int(insert, 2, r.N);
        sqlite3_bind_double(insert, 3, r.Price);
        sqlite3_bind_text(insert, 4, r.Name.data(), int(r.Name.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        sqlite3_reset(insert);
      }
      Exec(db, "COMMIT");
    }
    sqlite3_finalize(insert);
    sqlite3_stmt* count = Prepare(db, "SELECT count(*) FROM t");
    if (sqlite3_step(count) != SQLITE_ROW) std::abort();
    const int64_t rows = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
  }
  void Open() {
    FDb = OpenDb();
    FSelect = Prepare(FDb, "SELECT id, n, price, name FROM t WHERE id = ?");
  }
  uint64_t Lookups() {
    uint64_t sum = 0;
    for (int32_t i : LookupOrder()) {
      sqlite3_bind_int(FSelect, 1, Rows()[size_t(i)].Id);
      if (sqlite3_step(FSelect) != SQLITE_ROW) std::abort();
      const char* name = reinterpret_cast<const char*>(sqlite3_column_text(FSelect, 3));
      sum = Mix(sum, sqlite3_column_int64(FSelect, 0), sqlite3_column_int64(FSelect, 1),
                sqlite3_column_double(FSelect, 2), std::string_view(name, size_t(sqlite3_column_bytes(FSelect, 3))));
      sqlite3_reset(FSelect);
    }
    return sum;
  }
  void Close() {
    sqlite3_finalize(FSelect);
    sqlite3_close(FDb);
  }

 private:
  sqlite3* OpenDb() {
    sqlite3* db = nullptr;
    if (sqlite3_open((FDir.Path() + "/bench.db").c_str(), &db) != SQLITE_OK) std::abort();
    Exec(db, "PRAGMA synchronous=OFF");
    Exec(db, "PRAGMA page_size=4096");
    Exec(db, "PRAGMA cache_size=-" + std::to_string(kCacheKB));
    return db;
  }
  static void Exec(sqlite3* Db, const std::string& Sql) { bench::SqliteExec(Db, Sql); }
  static sqlite3_stmt* Prepare(sqlite3* Db, const char* Sql) { return bench::SqlitePrepare(Db, Sql); }

  bool FById;
  TempDir FDir;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FSelect = nullptr;
};

template <class Side>
void RunInsert(benchmark::State& state) {
  Rows();
  for (auto _ : state) {
    state.PauseTiming();
    auto side = std::make_unique<Side>();
    side->Create();
    state.ResumeTiming();
    side->Insert();
    state.PauseTiming();
    side->Open();
    if (side->Lookups() != ExpectedChecksum()) state.SkipWithError("the rows read back differ from those inserted");
    side->Close();
    side.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

template <class Side>
void RunLookups(benchmark::State& state) {
  Side side;
  side.Create();
  side.Insert();
  const uint64_t expected = ExpectedChecksum();
  for (auto _ : state) {
    state.PauseTiming();
    side.Open();
    state.ResumeTiming();
    const uint64_t sum = side.Lookups();
    state.PauseTiming();
    side.Close();
    if (sum != expected) state.SkipWithError("the look-ups found other rows");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

template <class Side>
void RunSmallCommits(benchmark::State& state) {
  Rows();
  for (auto _ : state) {
    state.PauseTiming();
    auto side = std::make_unique<Side>();
    side->Create();
    state.ResumeTiming();
    const int64_t rows = side->SmallCommits();
    state.PauseTiming();
    if (rows != int64_t(kSmallCommits) * kRowsPerSmallCommit) state.SkipWithError("rows are missing after the commits");
    side.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSmallCommits);
}

// The B+tree table and SQLite's rowid table: rows found by their ids.
class EngineIdTable : public EngineTable {
 public:
  EngineIdTable() : EngineTable(true) {}
};
class SqliteRowidTable : public SqliteTable {
 public:
  SqliteRowidTable() : SqliteTable(true) {}
};

void BM_EngineInsert(benchmark::State& state) { RunInsert<EngineTable>(state); }
void BM_EngineSmallCommits(benchmark::State& state) { RunSmallCommits<EngineTable>(state); }
void BM_SqliteSmallCommits(benchmark::State& state) { RunSmallCommits<SqliteTable>(state); }
void BM_SqliteInsert(benchmark::State& state) { RunInsert<SqliteTable>(state); }
void BM_EngineLookups(benchmark::State& state) { RunLookups<EngineTable>(state); }
void BM_SqliteLookups(benchmark::State& state) { RunLookups<SqliteTable>(state); }
void BM_EngineIdInsert(benchmark::State& state) { RunInsert<EngineIdTable>(state); }
void BM_SqliteRowidInsert(benchmark::State& state) { RunInsert<SqliteRowidTable>(state); }
void BM_EngineIdReads(benchmark::State& state) { RunLookups<EngineIdTable>(state); }
void BM_SqliteRowidReads(benchmark::State& state) { RunLookups<SqliteRowidTable>(state); }

}  // namespace

BENCHMARK(BM_EngineInsert)->Name("TableInsert/Engine")->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsert)->Name("TableInsert/Sqlite")->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineLookups)->Name("TableLookups/Engine")->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteLookups)->Name("TableLookups/Sqlite")->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineSmallCommits)->Name("SmallCommits/Engine")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteSmallCommits)->Name("SmallCommits/Sqlite")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineIdInsert)->Name("IdTableInsert/EngineBPlus")->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRowidInsert)->Name("IdTableInsert/SqliteRowid")->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineIdReads)->Name("IdTableReads/EngineBPlus")->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRowidReads)->Name("IdTableReads/SqliteRowid")->Iterations(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
