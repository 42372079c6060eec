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

#include "benchmarks/BenchTempDir.h"
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/files/KxCrypt.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/storage/ZelBPlusDataFile.h"
#include "engine/storage/ZelPageMan.h"
#include "platform/os/OsString.h"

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
    auto id = TZelColumnDef::CreateColumnDef(TZelBPlusDataFile::kRecordIdName,
                                             TZelDataType::GetDataType(zel::ctRecordId, false, 6), 0);
    static_cast<TZelRecordIdColumnDef&>(*id).StartValue = 1;
    FColumns.Add(std::move(id));
    FColumns.Add(TZelColumnDef::CreateColumnDef(u"N", TZelDataType::GetDataType(zel::ctInteger, false, 6), 0));
    FColumns.Add(TZelColumnDef::CreateColumnDef(u"Price", TZelDataType::GetFloatType(zel::ctFloat, false, 6, 2), 0));
    const TZelDataType* text = TZelDataType::GetStringType(zel::ctString, false, 6, String(), kNameLength);
    FColumns.Add(TZelColumnDef::CreateStringColumnDef(u"Name", text, String(), 0));
    if (!TZelBPlusDataFile::SuitsTable(6, FColumns, emNone)) std::abort();
    for (int i = 0; i < 4; ++i) FPosition[i] = FColumns[i]->Position;
    FNameSize = FColumns[3]->Size;
    FRecordSize = FColumns.RecordSize();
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
      if (file->InsertRecord(record.data()) != r.Id) std::abort();
    }
    if (file->Flush() != 0) std::abort();
    Answer answer;
    for (int32_t id : Order) {
      if (file->ReadRecord(id, record.data()) != 0) std::abort();
      const char* name = reinterpret_cast<const char*>(record.data() + FPosition[3]);
      answer.Add(TKxMemory::ReadInt32(record.data(), FPosition[0]), TKxMemory::ReadInt32(record.data(), FPosition[1]),
                 TKxMemory::ReadDouble(record.data(), FPosition[2]), std::string_view(name, strnlen(name, FNameSize)));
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
  TZelColumnDefs FColumns;
  int32_t FPosition[4] = {};
  size_t FNameSize = 0;
  int32_t FRecordSize = 0;
};

class SqliteRowid {
 public:
  Answer InsertAndRead(int Count, const std::vector<int32_t>& Order) {
    sqlite3* db = nullptr;
    if (sqlite3_open(File().c_str(), &db) != SQLITE_OK) std::abort();
    Exec(db, "PRAGMA synchronous=OFF");
    Exec(db, "PRAGMA page_size=4096");
    Exec(db, "PRAGMA cache_size=-" + std::to_string(kCacheKB));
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
    Answer answer;
    sqlite3_stmt* select = Prepare(db, "SELECT id, n, price, name FROM t WHERE id = ?");
    for (int32_t id : Order) {
      sqlite3_bind_int(select, 1, id);
      if (sqlite3_step(select) != SQLITE_ROW) std::abort();
      const char* name = reinterpret_cast<const char*>(sqlite3_column_text(select, 3));
      answer.Add(sqlite3_column_int64(select, 0), sqlite3_column_int64(select, 1), sqlite3_column_double(select, 2),
                 std::string_view(name, static_cast<size_t>(sqlite3_column_bytes(select, 3))));
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return answer;
  }
  void Remove() { std::filesystem::remove(File()); }

 private:
  std::string File() const { return FDir.Path() + "/bench.db"; }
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
