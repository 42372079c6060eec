// Prefix scans and point lookups through the index file, on a B-tree index
// (fixed-size entries) and a B+tree index (variable-size entries), against
// SQLite's indexed text column, in one binary.
//
// 1,000,000 rows with a text key of 6 to 14 letters from "a" .. "j", so a
// two-letter prefix matches about 10,000 rows. An index entry is what the
// relation layer builds for a level-6 table's NOT NULL text column of 16
// bytes: the int32 record number, then the key part (a length byte and the
// letters; zero padded to the column's 16 bytes in the B-tree, only as long
// as the text in the B+tree), ordered by the relation's own key compare
// under the built-in collation, then by record number. SQLite keeps the same
// rows as (id INTEGER PRIMARY KEY, k TEXT) with an index on k; its record
// number is the rowid.
//
// Both sides answer the same questions and check each other: a prefix scan
// counts the rows whose key starts with the prefix and sums their record
// numbers (SQLite: k LIKE 'ab%' with case-sensitive LIKE, so the index
// serves it, and k >= 'ab' AND k < 'ac'); a point lookup finds the first
// entry of a key and sums its record number (SQLite: the smallest id with
// k = ?). Each side keeps its whole file in its cache.
#include <sqlite3.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/storage/files/ZelIndexFile.h"
#include "engine/storage/pages/ZelPageMan.h"
#include "engine/storage/tables/ZelRelation.h"
#include "platform/os/OsString.h"
#include "benchmarks/BenchSqlite.h"
#include "benchmarks/BenchTempDir.h"

namespace {

constexpr int kRowCount = 1000000;
constexpr int kTextSize = 16;  // the column: a length byte, up to 15 letters
constexpr int kTableLevel = 6;
constexpr int kEntrySize = 4 + kTextSize;
constexpr int32_t kCacheKB = 512 * 1024;
// Prefixes scanned per iteration: "aa", "ab", ... every seventh of the 100.
constexpr int kPrefixesPerRun = 14;

const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = [] {
    std::mt19937 rng(2024);
    std::vector<std::string> out(kRowCount);
    for (auto& key : out) {
      key.resize(6 + rng() % 9);
      for (char& ch : key) ch = static_cast<char>('a' + rng() % 10);
    }
    return out;
  }();
  return keys;
}

// The keys in the order the lookups visit them (a shuffle of the rows),
// laid out one after another: fetching the next key from the table of all
// keys would be a memory miss on every lookup, paid alike by both sides and
// hiding the difference between the indexes.
const std::vector<std::string>& LookupKeys() {
  static const std::vector<std::string> lookups = [] {
    std::vector<int32_t> rows(kRowCount);
    for (int i = 0; i < kRowCount; ++i) rows[static_cast<size_t>(i)] = i;
    std::shuffle(rows.begin(), rows.end(), std::mt19937(11));
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (int32_t row : rows) out.push_back(Keys()[static_cast<size_t>(row)]);
    return out;
  }();
  return lookups;
}

std::vector<std::string> Prefixes() {
  std::vector<std::string> out;
  for (int i = 0; i < 100; i += 100 / kPrefixesPerRun)
    out.push_back(std::string{static_cast<char>('a' + i / 10), static_cast<char>('a' + i % 10)});
  return out;
}

// The key part's letters and their count.
std::string_view TextOf(const void* Entry) {
  const auto* part = static_cast<const uint8_t*>(Entry) + 4;
  return std::string_view(reinterpret_cast<const char*>(part + 1), part[0]);
}

// The relation's key compare of the text part, then the record number: what
// the index files of a table with this key use (without the walk over the
// definition's levels).
bool EntryLess(const void* X, const void* Y, void*, uint8_t, bool&) {
  thread_local std::u16string scratch[2];
  const int c = CompareKeyStringPart(static_cast<const uint8_t*>(X) + 4, static_cast<const uint8_t*>(Y) + 4,
                                     zel::ctString, kTextSize, kTextSize, false, kTableLevel, BuiltinCollationLocale,
                                     scoLigatureSensitive | scoAccentSensitive, scratch);
  if (c != 0) return c < 0;
  return TKxMemory::ReadInt32(X, 0) < TKxMemory::ReadInt32(Y, 0);
}

// The entry's size: the B+tree keeps the part only as long as its text.
int32_t MakeEntry(uint8_t* Entry, int32_t RecordNo, const std::string& Text, bool BPlus) {
  std::memset(Entry, 0, kEntrySize);
  TKxMemory::WriteInt32(Entry, 0, RecordNo);
  const size_t length = std::min<size_t>(Text.size(), kTextSize - 1);
  Entry[4] = uint8_t(length);
  std::memcpy(Entry + 5, Text.data(), length);
  return BPlus ? int32_t(5 + length) : kEntrySize;
}

// Scratch directories named after this benchmark.
class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-index") {}
};

struct Answer {
  int64_t Count = 0;
  int64_t Sum = 0;
  bool operator==(const Answer&) const = default;
};

// An index file of every row, closed after loading and opened again, as a
// table opens its indexes.
class EngineIndex {
 public:
  explicit EngineIndex(bool BPlus) : FBPlus(BPlus) {
    ZelEngineStartup();
    FFileSystem.SetBaseDirectory(os::Utf8ToString(FDir.Path()));
    FPageManager.RegisterClient(1, kCacheKB);
    FServices = std::make_unique<TZelServices>(1);
    FIndex = MakeIndex();
    auto def = std::make_unique<TZelSortDef>(u"bench");
    def->AddLevel(1, static_cast<uint8_t>(zel::ctString), kTextSize);
    def->IsVarSize = BPlus;
    def->SetSize(kEntrySize);
    if (FIndex->SetIndexDefinition(std::move(def)) != 0 || FIndex->NewStorage(6, 4096) != 0) std::abort();
    uint8_t entry[kEntrySize];
    const auto& keys = Keys();
    for (int i = 0; i < kRowCount; ++i) {
      const int32_t size = MakeEntry(entry, i + 1, keys[static_cast<size_t>(i)], BPlus);
      if (FIndex->Add_Index(entry, size) != 0) std::abort();
    }
    if (FIndex->Close(true) != 0) std::abort();
    FIndex = MakeIndex();
    if (FIndex->Open() != 0) std::abort();
  }
  ~EngineIndex() {
    FIndex->Close(false);
    FIndex.reset();
    FServices.reset();
    ZelEngineShutdown();
  }

  Answer Scan(const std::string& Prefix) {
    uint8_t entry[kEntrySize];
    MakeEntry(entry, 0, Prefix, FBPlus);
    Answer answer;
    for (int32_t r = FIndex->Suche_Index(entry); r == 0; r = FIndex->Naechster_Index(entry)) {
      if (!TextOf(entry).starts_with(Prefix)) break;
      ++answer.Count;
      answer.Sum += TKxMemory::ReadInt32(entry, 0);
    }
    return answer;
  }

  Answer Lookups() {
    uint8_t entry[kEntrySize];
    Answer answer;
    for (const std::string& key : LookupKeys()) {
      MakeEntry(entry, 0, key, FBPlus);
      if (FIndex->Suche_Index(entry) == 0 && TextOf(entry) == key) {
        ++answer.Count;
        answer.Sum += TKxMemory::ReadInt32(entry, 0);
      }
    }
    return answer;
  }

 private:
  std::unique_ptr<TZelIndexFile> MakeIndex() {
    auto storage = std::make_unique<TZelClientStorage>(FPageManager, nullptr, 1, &FFileSystem);
    storage->SetName(u"bench.zeli");
    auto index = std::make_unique<TZelIndexFile>(FServices.get(), std::move(storage), 6);
    index->SetName(u"bench");
    index->SetFileName(u"bench.zeli");
    index->SetCompareFunction(EntryLess);
    return index;
  }

  bool FBPlus;
  TempDir FDir;
  TKxOSFileSystem FFileSystem;
  TZelPageManager FPageManager;
  std::unique_ptr<TZelServices> FServices;
  std::unique_ptr<TZelIndexFile> FIndex;
};

class SqliteIndex {
 public:
  SqliteIndex() {
    const std::string file = FDir.Path() + "/bench.db";
    if (sqlite3_open(file.c_str(), &FDb) != SQLITE_OK) std::abort();
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA page_size=4096");
    Exec("PRAGMA cache_size=-" + std::to_string(kCacheKB));
    Exec("PRAGMA case_sensitive_like=ON");
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k TEXT NOT NULL)");
    sqlite3_stmt* insert = Prepare("INSERT INTO t(id, k) VALUES (?, ?)");
    Exec("BEGIN");
    const auto& keys = Keys();
    for (int i = 0; i < kRowCount; ++i) {
      sqlite3_bind_int(insert, 1, i + 1);
      sqlite3_bind_text(insert, 2, keys[static_cast<size_t>(i)].c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    Exec("CREATE INDEX t_k ON t(k)");
    Exec("COMMIT");
    sqlite3_finalize(insert);
    FLike = Prepare("SELECT id FROM t WHERE k LIKE ?");
    FRange = Prepare("SELECT id FROM t WHERE k >= ? AND k < ?");
    FPoint = Prepare("SELECT id FROM t WHERE k = ? ORDER BY id LIMIT 1");
    if (!UsesIndex("SELECT id FROM t WHERE k LIKE 'ab%'") || !UsesIndex("SELECT id FROM t WHERE k >= 'ab' AND k < 'ac'"))
      std::abort();
  }
  ~SqliteIndex() {
    for (sqlite3_stmt* stmt : {FLike, FRange, FPoint}) sqlite3_finalize(stmt);
    sqlite3_close(FDb);
  }

  Answer Scan(const std::string& Prefix, bool Like) {
    sqlite3_stmt* stmt = Like ? FLike : FRange;
    const std::string pattern = Prefix + "%";
    std::string upper = Prefix;
    ++upper.back();
    if (Like) {
      sqlite3_bind_text(stmt, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_text(stmt, 1, Prefix.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 2, upper.c_str(), -1, SQLITE_TRANSIENT);
    }
    Answer answer;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      ++answer.Count;
      answer.Sum += sqlite3_column_int(stmt, 0);
    }
    sqlite3_reset(stmt);
    return answer;
  }

  Answer Lookups() {
    Answer answer;
    // One read transaction, as the engine's lookups run under one table lock.
    Exec("BEGIN");
    for (const std::string& key : LookupKeys()) {
      sqlite3_bind_text(FPoint, 1, key.data(), int(key.size()), SQLITE_STATIC);
      if (sqlite3_step(FPoint) == SQLITE_ROW) {
        ++answer.Count;
        answer.Sum += sqlite3_column_int(FPoint, 0);
      }
      sqlite3_reset(FPoint);
    }
    Exec("COMMIT");
    return answer;
  }

 private:
  void Exec(const std::string& Sql) { bench::SqliteExec(FDb, Sql); }
  sqlite3_stmt* Prepare(const char* Sql) { return bench::SqlitePrepare(FDb, Sql); }
  // Whether the plan of Sql searches the index on k.
  bool UsesIndex(const char* Sql) {
    sqlite3_stmt* plan = Prepare((std::string("EXPLAIN QUERY PLAN ") + Sql).c_str());
    bool uses = false;
    while (sqlite3_step(plan) == SQLITE_ROW) {
      const char* detail = reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
      if (detail != nullptr && std::strstr(detail, "USING COVERING INDEX t_k (k>? AND k<?)") != nullptr) uses = true;
    }
    sqlite3_finalize(plan);
    return uses;
  }

  TempDir FDir;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FLike = nullptr;
  sqlite3_stmt* FRange = nullptr;
  sqlite3_stmt* FPoint = nullptr;
};

// The peer's answers, computed once, that every engine run must match.
const std::vector<Answer>& ExpectedScans() {
  static const std::vector<Answer> answers = [] {
    SqliteIndex peer;
    std::vector<Answer> out;
    for (const std::string& prefix : Prefixes()) out.push_back(peer.Scan(prefix, false));
    return out;
  }();
  return answers;
}

int64_t HitsPerRun() {
  int64_t hits = 0;
  for (const Answer& a : ExpectedScans()) hits += a.Count;
  return hits;
}

void BM_EngineScan(benchmark::State& state) {
  const std::vector<Answer>& expected = ExpectedScans();
  EngineIndex index(state.range(0) != 0);
  const std::vector<std::string> prefixes = Prefixes();
  for (auto _ : state) {
    for (size_t i = 0; i < prefixes.size(); ++i)
      if (!(index.Scan(prefixes[i]) == expected[i])) state.SkipWithError("the scan differs from SQLite's");
  }
  state.counters["hits"] = static_cast<double>(HitsPerRun());
  state.SetItemsProcessed(state.iterations() * HitsPerRun());
}

void BM_SqliteScan(benchmark::State& state) {
  const std::vector<Answer>& expected = ExpectedScans();
  SqliteIndex peer;
  const std::vector<std::string> prefixes = Prefixes();
  const bool like = state.range(0) != 0;
  for (auto _ : state) {
    for (size_t i = 0; i < prefixes.size(); ++i)
      if (!(peer.Scan(prefixes[i], like) == expected[i])) state.SkipWithError("LIKE and the range differ");
  }
  state.counters["hits"] = static_cast<double>(HitsPerRun());
  state.SetItemsProcessed(state.iterations() * HitsPerRun());
}

const Answer& ExpectedLookups() {
  static const Answer answer = [] {
    SqliteIndex peer;
    return peer.Lookups();
  }();
  return answer;
}

void BM_EngineLookup(benchmark::State& state) {
  const Answer expected = ExpectedLookups();
  EngineIndex index(state.range(0) != 0);
  for (auto _ : state)
    if (!(index.Lookups() == expected)) state.SkipWithError("the lookups differ from SQLite's");
  state.SetItemsProcessed(state.iterations() * kRowCount);
}

void BM_SqliteLookup(benchmark::State& state) {
  const Answer expected = ExpectedLookups();
  SqliteIndex peer;
  for (auto _ : state)
    if (!(peer.Lookups() == expected)) state.SkipWithError("the lookups differ between runs");
  state.SetItemsProcessed(state.iterations() * kRowCount);
}

}  // namespace

BENCHMARK(BM_EngineScan)->Name("PrefixScan/EngineBTree")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineScan)->Name("PrefixScan/EngineBPlusTree")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteScan)->Name("PrefixScan/SqliteLike")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteScan)->Name("PrefixScan/SqliteRange")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineLookup)->Name("PointLookup/EngineBTree")->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EngineLookup)->Name("PointLookup/EngineBPlusTree")->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteLookup)->Name("PointLookup/Sqlite")->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
