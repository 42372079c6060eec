// Appending rows to a heap data file against SQLite's INSERT of the same rows
// in one transaction, in one binary, at 20,000, 100,000 and 1,000,000 rows.
//
// A row is (id, n, price, name): a record id, an integer, a float with two
// decimals and a text of 6 to 16 letters. The engine keeps it as a fixed
// record of a level-6 heap file without encryption (record id, integer,
// float, string of 20); SQLite as (id INTEGER PRIMARY KEY, n INTEGER, price
// REAL, name TEXT). What is timed on each side is the whole append: the new
// file, every row, the write to disk (the engine's flush, SQLite's commit)
// and the close. Neither side syncs to the disk.
//
// Both sides then open their file again (untimed) and read every row back in
// id order: the row count and a checksum over the values read must be the
// ones the rows were made with, or the run fails.
#include <sqlite3.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/files/KxCrypt.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/storage/files/ZelHeapDataFile.h"
#include "engine/storage/pages/ZelPageMan.h"
#include "platform/os/OsString.h"
#include "benchmarks/BenchRows.h"
#include "benchmarks/BenchSqlite.h"
#include "benchmarks/BenchTempDir.h"

namespace {

using bench::kMaxRows;
using bench::Row;
using bench::Rows;
using Answer = bench::RowAnswer;

constexpr int32_t kCacheKB = 256 * 1024;

Answer ExpectedAnswer(int Count) {
  Answer answer;
  const auto& rows = Rows();
  for (int i = 0; i < Count; ++i) {
    const Row& r = rows[static_cast<size_t>(i)];
    answer.Add(r.Id, r.N, r.Price, r.Name);
  }
  return answer;
}

// Scratch directories named after this benchmark.
class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-heap") {}
};

// A heap file made anew for every append, in a directory of its own.
class EngineHeap {
 public:
  EngineHeap() {
    ZelEngineStartup();
    FFileSystem.SetBaseDirectory(os::Utf8ToString(FDir.Path()));
    FPageManager.RegisterClient(1, kCacheKB);
    FServices = std::make_unique<TZelServices>(1);
    FRow = std::make_unique<bench::RowColumns>(u"Id");
  }
  ~EngineHeap() {
    FServices.reset();
    ZelEngineShutdown();
  }

  // The timed part: a new file, Count rows, flushed and closed.
  void Append(int Count) {
    auto file = MakeFile();
    TKxCryptor cryptor;
    TZelNamedDefs none;
    if (file->NewFile(6, &cryptor, none, none, none, FRow->Columns(), none, String(), kMaxRows) != 0) std::abort();
    std::vector<uint8_t> record(static_cast<size_t>(FRow->RecordSize()));
    const auto& rows = Rows();
    for (int i = 0; i < Count; ++i) {
      FRow->Write(rows[static_cast<size_t>(i)], record.data());
      if (file->InsertRecord(record.data()) != i + 1) std::abort();
    }
    if (file->Flush() != 0) std::abort();
    file->Close();
  }

  // Untimed: every record read back from the file opened again, which is
  // then removed for the next append.
  Answer ReadBackAndRemove() {
    Answer answer;
    {
      auto file = MakeFile();
      TKxCryptor cryptor;
      TZelNamedDefs foreignKeys, candidateKeys, checks, types;
      TZelColumnDefs columns;
      String collation;
      int32_t capacity = 0;
      file->Open(true, false, foreignKeys, candidateKeys, checks, columns, types, collation, capacity, &cryptor);
      std::vector<uint8_t> record(static_cast<size_t>(FRow->RecordSize()));
      for (int32_t n = file->GetFirstRecordNo(); n > 0; n = file->GetNextRecordNo(n)) {
        if (file->ReadRecord(n, record.data()) != 0) std::abort();
        FRow->AddTo(answer, record.data());
      }
      file->Close();
    }
    std::filesystem::remove(FDir.Path() + "/bench.zelt");
    return answer;
  }

 private:
  std::unique_ptr<TZelHeapDataFile> MakeFile() {
    auto storage = std::make_unique<TZelClientStorage>(FPageManager, nullptr, 1, &FFileSystem);
    storage->SetName(u"bench.zelt");
    return std::make_unique<TZelHeapDataFile>(FServices.get(), std::move(storage));
  }

  TempDir FDir;
  TKxOSFileSystem FFileSystem;
  TZelPageManager FPageManager;
  std::unique_ptr<TZelServices> FServices;
  std::unique_ptr<bench::RowColumns> FRow;  // made once the engine has started
};

class SqliteHeap {
 public:
  void Append(int Count) {
    sqlite3* db = Open();
    bench::SqliteInsertRows(db, Count);
    sqlite3_close(db);
  }

  Answer ReadBackAndRemove() {
    Answer answer;
    sqlite3* db = Open();
    sqlite3_stmt* select = bench::SqlitePrepare(db, "SELECT id, n, price, name FROM t ORDER BY id");
    while (sqlite3_step(select) == SQLITE_ROW) {
      bench::SqliteAddRow(answer, select);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    std::filesystem::remove(File());
    return answer;
  }

 private:
  std::string File() const { return FDir.Path() + "/bench.db"; }
  sqlite3* Open() { return bench::SqliteOpen(File(), kCacheKB); }

  TempDir FDir;
};

template <class Side>
void RunAppend(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const Answer expected = ExpectedAnswer(count);
  Side side;
  for (auto _ : state) {
    side.Append(count);
    state.PauseTiming();
    if (!(side.ReadBackAndRemove() == expected)) state.SkipWithError("the rows read back differ from those appended");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_EngineAppend(benchmark::State& state) { RunAppend<EngineHeap>(state); }
void BM_SqliteInsert(benchmark::State& state) { RunAppend<SqliteHeap>(state); }

}  // namespace

BENCHMARK(BM_EngineAppend)->Name("HeapAppend/Engine")->Arg(20000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsert)->Name("HeapAppend/Sqlite")->Arg(20000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
