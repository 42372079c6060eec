// Inserting rows into a B+tree data file and reading each back by its id,
// against SQLite's rowid table doing the same, in one binary, at 100,000
// and 1,000,000 rows.
//
// A row is (id, n, price, name): a record id, an integer, a float with two
// decimals and a text of 6 to 16 letters. The engine keeps it as a record of
// a level-6 B+tree data file ("_XXX" record id, integer, float, string of
// 20), whose record numbers are the ids; SQLite as (id INTEGER PRIMARY KEY,
// n INTEGER, price REAL, name TEXT). What is timed on each side: the new
// file, every row inserted in id order, the write to disk (the engine's
// flush, SQLite's commit), then every id read back once in a shuffled order
// (the engine's ReadRecord, SQLite's SELECT ... WHERE id = ?), and the
// close. Neither side syncs to the disk.
//
// The rows read, in the order read, give a count and a checksum that must
// be the ones the rows were made with, or the run fails.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmarks/BenchRows.h"
#include "benchmarks/BenchSqlite.h"
#include "benchmarks/BenchTempDir.h"
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/files/KxCrypt.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/storage/files/ZelBPlusDataFile.h"
#include "engine/storage/pages/ZelPageMan.h"
#include "platform/os/OsString.h"

namespace {

using bench::kMaxRows;
using bench::Row;
using bench::Rows;
using Answer = bench::RowAnswer;

constexpr int32_t kCacheKB = 256 * 1024;

// The ids 1 .. Count in the order they are read: shuffled, the same for
// both sides.
std::vector<int32_t> ReadOrder(int Count) {
  std::vector<int32_t> ids(static_cast<size_t>(Count));
  for (int i = 0; i < Count; ++i) ids[static_cast<size_t>(i)] = i + 1;
  std::shuffle(ids.begin(), ids.end(), std::mt19937(2002));
  return ids;
}

Answer ExpectedAnswer(const std::vector<int32_t>& Order) {
  Answer answer;
  const auto& rows = Rows();
  for (int32_t id : Order) {
    const Row& r = rows[static_cast<size_t>(id - 1)];
    answer.Add(r.Id, r.N, r.Price, r.Name);
  }
  return answer;
}

class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-bplus") {}
};

class EngineBPlus {
 public:
  EngineBPlus() {
    ZelEngineStartup();
    FFileSystem.SetBaseDirectory(os::Utf8ToString(FDir.Path()));
    FPageManager.RegisterClient(1, kCacheKB);
    FServices = std::make_unique<TZelServices>(1);
    FRow = std::make_unique<bench::RowColumns>(TZelBPlusDataFile::kRecordIdName);
    if (!TZelBPlusDataFile::SuitsTable(6, FRow->Columns(), emNone)) std::abort();
  }
  ~EngineBPlus() {
    FServices.reset();
    ZelEngineShutdown();
  }

  Answer InsertAndRead(int Count, const std::vector<int32_t>& Order) {
    auto storage = std::make_unique<TZelClientStorage>(FPageManager, nullptr, 1, &FFileSystem);
    storage->SetName(u"bench.zelt");
    auto file = std::make_unique<TZelBPlusDataFile>(FServices.get(), std::move(storage));
    TKxCryptor cryptor;
    TZelNamedDefs none;
    if (file->NewFile(6, &cryptor, none, none, none, FRow->Columns(), none, String(), kMaxRows) != 0) std::abort();
    std::vector<uint8_t> record(static_cast<size_t>(FRow->RecordSize()));
    const auto& rows = Rows();
    for (int i = 0; i < Count; ++i) {
      const Row& r = rows[static_cast<size_t>(i)];
      FRow->Write(r, record.data());
      if (file->InsertRecord(record.data()) != r.Id) std::abort();
    }
    if (file->Flush() != 0) std::abort();
    Answer answer;
    for (int32_t id : Order) {
      if (file->ReadRecord(id, record.data()) != 0) std::abort();
      FRow->AddTo(answer, record.data());
    }
    file->Close();
    return answer;
  }
  void Remove() { std::filesystem::remove(FDir.Path() + "/bench.zelt"); }

 private:
  TempDir FDir;
  TKxOSFileSystem FFileSystem;
  TZelPageManager FPageManager;
  std::unique_ptr<TZelServices> FServices;
  std::unique_ptr<bench::RowColumns> FRow;  // made once the engine has started
};

class SqliteRowid {
 public:
  Answer InsertAndRead(int Count, const std::vector<int32_t>& Order) {
    sqlite3* db = bench::SqliteOpen(File(), kCacheKB);
    bench::SqliteInsertRows(db, Count);
    Answer answer;
    sqlite3_stmt* select = bench::SqlitePrepare(db, "SELECT id, n, price, name FROM t WHERE id = ?");
    for (int32_t id : Order) {
      sqlite3_bind_int(select, 1, id);
      if (sqlite3_step(select) != SQLITE_ROW) std::abort();
      bench::SqliteAddRow(answer, select);
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return answer;
  }
  void Remove() { std::filesystem::remove(File()); }

 private:
  std::string File() const { return FDir.Path() + "/bench.db"; }

  TempDir FDir;
};

template <class Side>
void RunInsertAndRead(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<int32_t> order = ReadOrder(count);
  const Answer expected = ExpectedAnswer(order);
  Side side;
  for (auto _ : state) {
    const Answer answer = side.InsertAndRead(count, order);
    state.PauseTiming();
    if (!(answer == expected)) state.SkipWithError("the rows read back differ from those inserted");
    side.Remove();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_Engine(benchmark::State& state) { RunInsertAndRead<EngineBPlus>(state); }
void BM_Sqlite(benchmark::State& state) { RunInsertAndRead<SqliteRowid>(state); }

}  // namespace

BENCHMARK(BM_Engine)->Name("BPlusInsertReadById/Engine")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite)->Name("BPlusInsertReadById/Sqlite")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
