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
#include "engine/storage/ZelHeapDataFile.h"
#include "engine/storage/ZelPageMan.h"
#include "platform/os/OsString.h"
#include "benchmarks/BenchTempDir.h"

namespace {

constexpr int kMaxRows = 1000000;
constexpr int kNameLength = 20;
constexpr int32_t kCacheKB = 256 * 1024;

struct Row {
  int32_t Id;
  int32_t N;
  double Price;
  std::string Name;
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::mt19937 rng(19);
    std::vector<Row> out(kMaxRows);
    for (int i = 0; i < kMaxRows; ++i) {
      Row& row = out[static_cast<size_t>(i)];
      row.Id = i + 1;
      row.N = static_cast<int32_t>(rng() % 1000000);
      row.Price = static_cast<double>(rng() % 1000000) / 100.0;
      row.Name.resize(6 + rng() % 11);
      for (char& ch : row.Name) ch = static_cast<char>('a' + rng() % 26);
    }
    return out;
  }();
  return rows;
}

struct Answer {
  int64_t Count = 0;
  uint64_t Checksum = 0;
  bool operator==(const Answer&) const = default;

  void Add(int64_t Id, int64_t N, double Price, std::string_view Name) {
    uint64_t h = 1469598103934665603ull;
    for (char ch : Name) h = (h ^ static_cast<uint8_t>(ch)) * 1099511628211ull;
    const uint64_t cents = static_cast<uint64_t>(std::llround(Price * 100));
    Checksum = Checksum * 1000003u ^ (static_cast<uint64_t>(Id) * 0x9E3779B97F4A7C15ull) ^
               (static_cast<uint64_t>(N) << 17) ^ (cents * 31) ^ h;
    ++Count;
  }
};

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
    auto id = TZelColumnDef::CreateColumnDef(u"Id", TZelDataType::GetDataType(zel::ctRecordId, false, 6), 0);
    static_cast<TZelRecordIdColumnDef&>(*id).StartValue = 1;
    FColumns.Add(std::move(id));
    FColumns.Add(TZelColumnDef::CreateColumnDef(u"N", TZelDataType::GetDataType(zel::ctInteger, false, 6), 0));
    FColumns.Add(TZelColumnDef::CreateColumnDef(u"Price", TZelDataType::GetFloatType(zel::ctFloat, false, 6, 2), 0));
    const TZelDataType* text = TZelDataType::GetStringType(zel::ctString, false, 6, String(), kNameLength);
    FColumns.Add(TZelColumnDef::CreateStringColumnDef(u"Name", text, String(), 0));
    for (int i = 0; i < 4; ++i) FPosition[i] = FColumns[i]->Position;
    FNameSize = FColumns[3]->Size;
    FRecordSize = FColumns.RecordSize();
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
    if (file->NewFile(6, &cryptor, none, none, none, FColumns, none, String(), kMaxRows) != 0) std::abort();
    std::vector<uint8_t> record(static_cast<size_t>(FRecordSize));
    const auto& rows = Rows();
    for (int i = 0; i < Count; ++i) {
      const Row& r = rows[static_cast<size_t>(i)];
      std::memset(record.data(), 0, record.size());
      TKxMemory::WriteInt32(record.data(), FPosition[0], r.Id);
      TKxMemory::WriteInt32(record.data(), FPosition[1], r.N);
      TKxMemory::WriteDouble(record.data(), FPosition[2], r.Price);
      std::memcpy(record.data() + FPosition[3], r.Name.data(), std::min<size_t>(r.Name.size(), FNameSize));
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
      std::vector<uint8_t> record(static_cast<size_t>(FRecordSize));
      for (int32_t n = file->GetFirstRecordNo(); n > 0; n = file->GetNextRecordNo(n)) {
        if (file->ReadRecord(n, record.data()) != 0) std::abort();
        const char* name = reinterpret_cast<const char*>(record.data() + FPosition[3]);
        answer.Add(TKxMemory::ReadInt32(record.data(), FPosition[0]), TKxMemory::ReadInt32(record.data(), FPosition[1]),
                   TKxMemory::ReadDouble(record.data(), FPosition[2]), std::string_view(name, strnlen(name, FNameSize)));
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
  TZelColumnDefs FColumns;
  int32_t FPosition[4] = {};
  size_t FNameSize = 0;
  int32_t FRecordSize = 0;
};

class SqliteHeap {
 public:
  void Append(int Count) {
    sqlite3* db = Open();
    Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER NOT NULL, price REAL NOT NULL, name TEXT NOT NULL)");
    sqlite3_stmt* insert = Prepare(db, "INSERT INTO t(id, n, price, name) VALUES (?, ?, ?, ?)");
    Exec(db, "BEGIN");
    const auto& rows = Rows();
    for (int i = 0; i < Count; ++i) {
      const Row& r = rows[static_cast<size_t>(i)];
      sqlite3_bind_int(insert, 1, r.Id);
      sqlite3_bind_int(insert, 2, r.N);
      sqlite3_bind_double(insert, 3, r.Price);
      sqlite3_bind_text(insert, 4, r.Name.data(), static_cast<int>(r.Name.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    Exec(db, "COMMIT");
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }

  Answer ReadBackAndRemove() {
    Answer answer;
    sqlite3* db = Open();
    sqlite3_stmt* select = Prepare(db, "SELECT id, n, price, name FROM t ORDER BY id");
    while (sqlite3_step(select) == SQLITE_ROW) {
      const char* name = reinterpret_cast<const char*>(sqlite3_column_text(select, 3));
      answer.Add(sqlite3_column_int64(select, 0), sqlite3_column_int64(select, 1), sqlite3_column_double(select, 2),
                 std::string_view(name, static_cast<size_t>(sqlite3_column_bytes(select, 3))));
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    std::filesystem::remove(File());
    return answer;
  }

 private:
  std::string File() const { return FDir.Path() + "/bench.db"; }
  sqlite3* Open() {
    sqlite3* db = nullptr;
    if (sqlite3_open(File().c_str(), &db) != SQLITE_OK) std::abort();
    Exec(db, "PRAGMA synchronous=OFF");
    Exec(db, "PRAGMA page_size=4096");
    Exec(db, "PRAGMA cache_size=-" + std::to_string(kCacheKB));
    return db;
  }
  static void Exec(sqlite3* Db, const std::string& Sql) {
    if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  static sqlite3_stmt* Prepare(sqlite3* Db, const char* Sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(Db, Sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    return stmt;
  }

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
