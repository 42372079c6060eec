// Opening, reading and closing a small database, as the register does at
// every start: the same three tables once in a single (compound) file and
// once as separate files in a directory, engine against engine.
//
// Each table is (Id, Name): 200 records, Name a Hungarian text. A run opens
// the database (the compound file, or nothing for a directory), opens a
// catalog and the three tables shared (lock files beside the database),
// reads every record's Name, and closes the catalog and the file. Both
// forms must read the same texts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks/BenchEngine.h"
#include "benchmarks/BenchTempDir.h"
#include "engine/foundation/files/KxCompoundFile.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "platform/os/OsString.h"

namespace {

constexpr int kTables = 3;
constexpr int kRecords = 200;
constexpr int32_t kCacheKB = 16 * 1024;

String NameOf(int Table, int Row) {
  static const char16_t* const kWords[] = {u"gépész", u"szerelő", u"karbantartó", u"ács", u"kőműves", u"villanyszerelő"};
  return String(kWords[(Table + Row) % 6]) + os::IntToStr(Row);
}

class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-small-database") {}
};

class Database {
 public:
  explicit Database(bool Compound) : FCompound(Compound) {
    FServices.SetStationId(1);
    auto locks = std::make_unique<TKxOSFileSystem>();
    locks->SetBaseDirectory(os::Utf8ToString(FDir.Path()) + u"/");
    FServices.SetOSFileSystem(&FHost);
    FServices.SetLockFileSystem(std::move(locks));
    if (FCompound) {
      FServices.SetDatabaseType(dbtSingleFile);
      FFile = std::make_unique<TKxCompoundFileIntf>(FileName());
      FFile->NewFile();
      FFile->Open();
      FServices.SetDataFileSystem(FFile.get());
    } else {
      FServices.SetDataFileSystem(&FHost);
    }
    for (int t = 0; t < kTables; ++t) {
      TZelBaseTable table(&FServices);
      table.SetFileName(TableName(t) + u".zelt");
      table.SetLevel(6);
      if (table.AddColumn(u"Id", zel::ctInteger, 0, 0, u"", u"") != 0 ||
          table.AddColumn(u"Name", zel::ctString, 30, 0, u"Hungarian", u"") != 0)
        std::abort();
      TZelNamedDefs none;
      if (table.NewFile(FServices.DataFileSystem(), none, none, none) != 0) std::abort();
      std::vector<uint8_t> record(size_t(table.GetRecordSize()));
      for (int row = 1; row <= kRecords; ++row) {
        std::fill(record.begin(), record.end(), 0);
        table.SetInt32(record.data(), 1, row, false);
        table.SetAsStringW(record.data(), 2, NameOf(t, row), false);
        if (table.DataFile()->InsertRecord(record.data()) != row) std::abort();
      }
      table.Close();
    }
    if (FCompound) FFile->Close();
  }

  // Open, read every Name, close; the texts' total length.
  int64_t Run() {
    if (FCompound) {
      FFile = std::make_unique<TKxCompoundFileIntf>(FileName());
      FFile->Open();
      FServices.SetDataFileSystem(FFile.get());
    }
    int64_t total = 0;
    {
      TZelCatalog catalog(&FServices);
      if (!FCompound) catalog.SetLocation(os::Utf8ToString(FDir.Path()));
      catalog.SetCacheSize(kCacheKB);
      catalog.Open();
      String name;
      for (int t = 0; t < kTables; ++t) {
        const TZelRltnIdx r = catalog.OpenTable(TableName(t), String(), TZelCatalog::kRightsAll, true, false, false);
        if (r <= 0) std::abort();
        TZelAccessor& accessor = *catalog.GetAccessor(r);
        for (int16_t s = accessor.First(); s == 0; s = accessor.Next()) {
          accessor.GetAsString(2, name);
          total += int64_t(name.size());
        }
      }
      catalog.Close();
    }
    if (FCompound) {
      FFile->Close();
      FFile.reset();
    }
    return total;
  }

 private:
  String FileName() const { return os::Utf8ToString(FDir.Path() + "/db.zeld"); }
  String TableName(int T) const {
    const String name = u"t" + os::IntToStr(T);
    return FCompound ? name : os::Utf8ToString(FDir.Path()) + u"/" + name;
  }

  TempDir FDir;
  bool FCompound;
  bench::EngineSession FSession{0, 1};
  TKxOSFileSystem FHost;
  TZelServices FServices{2};
  std::unique_ptr<TKxCompoundFileIntf> FFile;
};

int64_t Expected() {
  int64_t total = 0;
  for (int t = 0; t < kTables; ++t)
    for (int row = 1; row <= kRecords; ++row) total += int64_t(NameOf(t, row).size());
  return total;
}

void BM_OpenReadClose(benchmark::State& State) {
  Database database(State.range(0) == 1);
  const int64_t expected = Expected();
  for (auto _ : State)
    if (database.Run() != expected) {
      State.SkipWithError("the texts differ");
      break;
    }
}

}  // namespace

BENCHMARK(BM_OpenReadClose)->Name("SmallDatabase/Files")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenReadClose)->Name("SmallDatabase/Compound")->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
