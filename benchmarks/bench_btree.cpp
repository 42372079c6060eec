// Insert and point lookup of 1,000,000 fixed-size keys: the engine's paged
// B-tree (version 6) and B+tree against SQLite's B-tree on the same keys, in
// one binary.
//
// Each side keeps the whole data set in its cache (512 MB for both) and
// writes its file once at the end of the inserts: the trees flush, SQLite
// commits its single transaction (synchronous=OFF, so neither side waits
// for the disk). Keys are distinct random 64-bit integers inserted in random
// order and looked up in another random order, the trees on the reopened
// file and SQLite inside one read transaction. SQLite is measured twice: an
// indexed rowid table (two B-trees per row) and a WITHOUT ROWID table (one
// B-tree keyed by the value, like the engine's trees).
#include <sqlite3.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/KxMemory.h"
#include "engine/storage/trees/ZelBPlusTree.h"
#include "engine/storage/trees/ZelBTree.h"
#include "engine/storage/pages/ZelPageMan.h"
#include "platform/os/OsString.h"
#include "benchmarks/BenchSqlite.h"
#include "benchmarks/BenchTempDir.h"

namespace {

constexpr int kKeyCount = 1000000;
constexpr int32_t kCacheKB = 512 * 1024;

const std::vector<int64_t>& InsertOrder() {
  static const std::vector<int64_t> keys = [] {
    std::mt19937_64 rng(42);
    std::vector<int64_t> out(kKeyCount);
    for (auto& key : out) key = static_cast<int64_t>(rng() >> 1);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    while (static_cast<int>(out.size()) < kKeyCount) out.push_back(out.back() + 1);
    std::shuffle(out.begin(), out.end(), rng);
    return out;
  }();
  return keys;
}

const std::vector<int64_t>& LookupOrder() {
  static const std::vector<int64_t> keys = [] {
    std::vector<int64_t> out = InsertOrder();
    std::shuffle(out.begin(), out.end(), std::mt19937_64(7));
    return out;
  }();
  return keys;
}

bool LessInt64(const void* X, const void* Y, void*, uint8_t, bool&) {
  return TKxMemory::ReadInt64(X, 0) < TKxMemory::ReadInt64(Y, 0);
}

// Scratch directories named after this benchmark.
class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-btree") {}
};

// A tree on a fresh file with a page manager of its own.
template <class Tree>
class EngineTree {
 public:
  // SyncFlushes: every flush waits for the disk at its barriers.
  explicit EngineTree(bool SyncFlushes = false) {
    FFileSystem.SetBaseDirectory(os::Utf8ToString(FDir.Path()));
    FPageManager.RegisterClient(1, kCacheKB);
    FPageManager.SetSyncFlushes(SyncFlushes);
    FStorage = std::make_unique<TZelClientStorage>(FPageManager, nullptr, 1, &FFileSystem);
    FStorage->SetName(u"bench.idx");
    FStorage->SetPageSize(4096);
    FStorage->NewStorage();
    if constexpr (std::is_same_v<Tree, TZelBTree>) {
      FTree = std::make_unique<TZelBTree>(FStorage.get(), LessInt64, 6, 6);
      FTree->SetItemSize(8);
      FTree->New(FTree->CalcPageSize(6, 8, kKeyCount), nullptr);
    } else {
      FTree = std::make_unique<TZelBPlusTree>(FStorage.get(), LessInt64, 6);
      FTree->New(4096, nullptr);
    }
  }
  ~EngineTree() {
    FTree->Close();
    FTree.reset();
    FStorage.reset();
  }
  Tree& tree() { return *FTree; }

  void InsertAll(bool Flush = true) {
    for (int64_t key : InsertOrder()) FTree->Insert(&key, 8);
    if (Flush) FTree->Flush();
  }
  // The first Count keys, flushed after every Every of them, as a table
  // flushes after each few records.
  void InsertFlushingEvery(int Count, int Every) {
    const auto& keys = InsertOrder();
    for (int i = 0; i < Count; ++i) {
      FTree->Insert(&keys[size_t(i)], 8);
      if ((i + 1) % Every == 0) FTree->Flush();
    }
    FTree->Flush();
  }

  // Closes the file and opens it again, as a table opens its index: the
  // page manager then sizes its tile hash for the file.
  void Reopen() {
    FTree->Close();
    FStorage->Close();
    FStorage->Open(false, false);
    FTree->Open(nullptr);
  }

 private:
  TempDir FDir;
  TKxOSFileSystem FFileSystem;
  TZelPageManager FPageManager;
  std::unique_ptr<TZelClientStorage> FStorage;
  std::unique_ptr<Tree> FTree;
};

template <class Tree>
void BM_EngineInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto tree = std::make_unique<EngineTree<Tree>>();
    state.ResumeTiming();
    tree->InsertAll();
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeyCount);
}

// The flush alone, after 1,000,000 inserts: the whole tree goes to the file
// (through the flush journal). Argument: 1 waits for the disk.
template <class Tree>
void BM_EngineFlush(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto tree = std::make_unique<EngineTree<Tree>>(state.range(0) != 0);
    tree->InsertAll(false);
    state.ResumeTiming();
    tree->tree().Flush();
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
}

// 20,000 inserts flushed every 20 keys: the cost a flush has whatever its
// size. Argument: 1 waits for the disk.
template <class Tree>
void BM_EngineSmallFlushes(benchmark::State& state) {
  constexpr int kCount = 20000, kEvery = 20;
  for (auto _ : state) {
    state.PauseTiming();
    auto tree = std::make_unique<EngineTree<Tree>>(state.range(0) != 0);
    state.ResumeTiming();
    tree->InsertFlushingEvery(kCount, kEvery);
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (kCount / kEvery));
}

template <class Tree>
void BM_EngineLookup(benchmark::State& state) {
  EngineTree<Tree> tree;
  tree.InsertAll();
  tree.Reopen();
  int64_t found = 0;
  for (auto _ : state) {
    found = 0;
    int64_t out = 0;
    for (int64_t key : LookupOrder()) found += tree.tree().Find(&key, &out, 8) == 0 && out == key;
    benchmark::DoNotOptimize(found);
  }
  if (found != kKeyCount) state.SkipWithError("a key was not found");
  state.SetItemsProcessed(state.iterations() * kKeyCount);
}

// ---------------------------------------------------------------------------
// SQLite

class SqliteTable {
 public:
  explicit SqliteTable(bool WithoutRowid) {
    const std::string file = FDir.Path() + "/bench.db";
    if (sqlite3_open(file.c_str(), &FDb) != SQLITE_OK) std::abort();
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA page_size=4096");
    Exec("PRAGMA cache_size=-" + std::to_string(kCacheKB));
    if (WithoutRowid) {
      Exec("CREATE TABLE t(k INTEGER PRIMARY KEY) WITHOUT ROWID");
    } else {
      Exec("CREATE TABLE t(k INTEGER NOT NULL)");
      Exec("CREATE INDEX t_k ON t(k)");
    }
  }
  ~SqliteTable() { sqlite3_close(FDb); }

  void Exec(const std::string& Sql) { bench::SqliteExec(FDb, Sql); }

  void InsertAll() {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(FDb, "INSERT INTO t(k) VALUES (?)", -1, &insert, nullptr);
    Exec("BEGIN");
    for (int64_t key : InsertOrder()) {
      sqlite3_bind_int64(insert, 1, key);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
    sqlite3_finalize(insert);
  }

  int64_t LookupAll() {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(FDb, "SELECT k FROM t WHERE k = ?", -1, &select, nullptr);
    int64_t found = 0;
    // One read transaction, as the engine's lookups run under one table lock.
    Exec("BEGIN");
    for (int64_t key : LookupOrder()) {
      sqlite3_bind_int64(select, 1, key);
      if (sqlite3_step(select) == SQLITE_ROW) found += sqlite3_column_int64(select, 0) == key;
      sqlite3_reset(select);
    }
    Exec("COMMIT");
    sqlite3_finalize(select);
    return found;
  }

 private:
  TempDir FDir;
  sqlite3* FDb = nullptr;
};

void BM_SqliteInsert(benchmark::State& state) {
  const bool withoutRowid = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto table = std::make_unique<SqliteTable>(withoutRowid);
    state.ResumeTiming();
    table->InsertAll();
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeyCount);
}

void BM_SqliteLookup(benchmark::State& state) {
  SqliteTable table(state.range(0) != 0);
  table.InsertAll();
  int64_t found = 0;
  for (auto _ : state) {
    found = table.LookupAll();
    benchmark::DoNotOptimize(found);
  }
  if (found != kKeyCount) state.SkipWithError("a key was not found");
  state.SetItemsProcessed(state.iterations() * kKeyCount);
}

}  // namespace

BENCHMARK(BM_EngineInsert<TZelBTree>)->Name("Insert/EngineBTree")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EngineInsert<TZelBPlusTree>)->Name("Insert/EngineBPlusTree")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EngineFlush<TZelBTree>)->Name("Flush/EngineBTree")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EngineFlush<TZelBPlusTree>)->Name("Flush/EngineBPlusTree")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EngineSmallFlushes<TZelBTree>)->Name("SmallFlushes/EngineBTree")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteInsert)->Name("Insert/SqliteIndexedTable")->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteInsert)->Name("Insert/SqliteWithoutRowid")->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EngineLookup<TZelBTree>)->Name("Lookup/EngineBTree")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EngineLookup<TZelBPlusTree>)->Name("Lookup/EngineBPlusTree")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteLookup)->Name("Lookup/SqliteIndexedTable")->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteLookup)->Name("Lookup/SqliteWithoutRowid")->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
