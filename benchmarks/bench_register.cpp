// The engine as the register uses it, against SQLite, in one binary: walks,
// look-ups, incremental search, editing, an index build, filters and small
// transactions over 1,000,000 rows of Hungarian text.
//
// Both sides do the same work the register's way:
// - the engine's tables are opened shared through a catalog (lock file,
//   rollback log, unlock thread); SQLite keeps its rollback journal;
// - text is ordered by the Hungarian collation on both sides: the engine's
//   own, SQLite's through an ICU "hu" collator of the same strength (accents
//   count, case does not) registered as the collation HU of the text columns;
// - one cache budget of 256 MB on each side (the catalog's share; the
//   session registers none of its own);
// - writes are timed through the commit, which on both sides writes the
//   pages (the engine's commit flushes its files; SQLite's COMMIT writes its
//   own), with synchronous=OFF on SQLite as the engine does not sync;
// - every row a question returns is read on both sides (a column the index
//   does not hold), and the answers (counts and checksums) must agree.
//
// The big table is (Id, Name, Num, W, Title): Name distinct words made of
// Hungarian syllables, Num a number derived from the row, W the same number
// without an index, Title a word that repeats. The engine keeps it as a
// level-6 heap table with indexes on Name and on Num; SQLite as
// t(id INTEGER PRIMARY KEY, name, num, w, title) with the same two indexes.
// A record number is the rowid.
//
// The editing rows start from a new empty table each run, (Id, Name) with a
// unique index on Id and an index on Name (SQLite: a unique index on id and
// an index on name; a record number is the rowid).
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "benchmarks/BenchAnswer.h"
#include "benchmarks/BenchEngine.h"
#include "benchmarks/BenchHungarian.h"
#include "benchmarks/BenchSqlite.h"
#include "benchmarks/BenchTempDir.h"
#include "engine/language/procedural/VrcLibrary.h"
#include "engine/language/procedural/VrcStorageLinks.h"
#include "engine/language/sql/ZelSqlCalculations.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/accessors/ZelAccessorSet.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsString.h"

namespace {

// ZEL_BENCH_ROWS makes the big table smaller, for runs under a profiler.
int RowCount() {
  const char* rows = std::getenv("ZEL_BENCH_ROWS");
  return rows && std::atoi(rows) >= 1000 ? std::atoi(rows) : 1000000;
}
const int kRows = RowCount();
constexpr int kLookups = 100000;
constexpr int kSearches = 10000;
constexpr int kSearchRows = 20;
constexpr int kAppends = 100000;
constexpr int kEdits = 10000;
constexpr int kTransactions = 2000;
constexpr int kPerTransaction = 10;
constexpr int32_t kCacheKB = 256 * 1024;

// ---- the rows ---------------------------------------------------------------------------

String RandomWord(std::mt19937& Rng, int MinParts, int MaxParts) {
  static const char16_t* const kSyllables[] = {
      u"cs",  u"a",   u"á",  u"e",   u"é",   u"i",   u"í",   u"o",   u"ó",   u"ö",   u"ő",   u"u",   u"ú",
      u"ü",   u"ű",   u"gy", u"ny",  u"sz",  u"zs",  u"ty",  u"ly",  u"dzs", u"dz",  u"b",   u"c",   u"d",
      u"f",   u"g",   u"h",  u"k",   u"l",   u"m",   u"n",   u"p",   u"r",   u"s",   u"t",   u"v",   u"z",
      u"j",   u"ter", u"ken", u"sze", u"mun", u"kás", u"gép", u"ke",  u"zelő", u"szer", u"kar", u"tartó"};
  constexpr int kCount = int(std::size(kSyllables));
  std::uniform_int_distribution<int> pick(0, kCount - 1), parts(MinParts, MaxParts);
  String w;
  const int n = parts(Rng);
  for (int i = 0; i < n; ++i) w += kSyllables[pick(Rng)];
  return w.size() > 30 ? w.substr(0, 30) : w;
}

struct Rows {
  std::vector<String> Name;   // distinct
  std::vector<String> Title;  // repeating
  std::vector<String> Lookup;           // kLookups names, in visiting order
  std::vector<std::string> LookupUtf8;  // the same for SQLite
  std::vector<String> Prefix;           // kSearches prefixes of 2-3 letters
  std::vector<std::string> PrefixUtf8;
  std::vector<String> Fresh;            // names the editing rows write
  std::vector<std::string> FreshUtf8;
};

int32_t NumOf(int32_t Row) { return int32_t((int64_t(Row) * 7919) % 1000003); }

const Rows& TheRows() {
  static const Rows rows = [] {
    Rows r;
    std::mt19937 rng(1250);
    std::unordered_set<String> seen;
    seen.reserve(size_t(kRows) * 2);
    while (int(r.Name.size()) < kRows) {
      String w = RandomWord(rng, 3, 6);
      if (seen.insert(w).second) r.Name.push_back(std::move(w));
    }
    r.Title.reserve(kRows);
    for (int i = 0; i < kRows; ++i) r.Title.push_back(RandomWord(rng, 2, 4));
    for (int i = 0; i < kLookups; ++i) {
      r.Lookup.push_back(r.Name[rng() % kRows]);
      r.LookupUtf8.push_back(os::StringToUtf8(r.Lookup.back()));
    }
    for (int i = 0; i < kSearches; ++i) {
      const String& w = r.Name[rng() % kRows];
      r.Prefix.push_back(w.substr(0, 2 + rng() % 2));
      r.PrefixUtf8.push_back(os::StringToUtf8(r.Prefix.back()));
    }
    for (int i = 0; i < kAppends + kEdits; ++i) {
      r.Fresh.push_back(RandomWord(rng, 3, 6));
      r.FreshUtf8.push_back(os::StringToUtf8(r.Fresh.back()));
    }
    return r;
  }();
  return rows;
}

using bench::Answer;

// ---- the works -------------------------------------------------------------------------------

enum Work {
  kIndexWalk,     // every record in Name order, reading Num
  kLookup,        // kLookups names, reading Num of each
  kSearch,        // kSearches prefixes, the next kSearchRows records of each
  kEditing,       // kAppends appends and kEdits edits of Name, one transaction
  kIndexBuild,    // an index on Title
  kFilter,        // W >= .. AND Title LIKE .., counting
  kIndexedFilter, // Num in a range AND Title LIKE .., reading each row
  kSmallCommits,  // kTransactions transactions of kPerTransaction appends
};

const char* const kFilterSql = "W >= 300000 AND Title LIKE 'ke%'";
const char* const kIndexedFilterSql = "Num >= 300000 AND Num < 400000 AND Title LIKE 'ke%'";

class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-register") {}
};

// ---- the engine --------------------------------------------------------------------------------

class EngineSide {
 public:
  EngineSide() {
    FPath = FDir.Path() + "/t";
    MakeBigTable();
    // A condition that no index serves is read in record order, without a
    // temporary index.
    FSession.Services().SetAutoCreateIndexes(false);
    FCatalog = std::make_unique<TZelCatalog>(&FSession.Services());
    FCatalog->SetLocation(os::Utf8ToString(FDir.Path()));
    FCatalog->SetCacheSize(kCacheKB);
    FCatalog->Open();
    FBig = FCatalog->OpenTable(os::Utf8ToString(FPath), String(), TZelCatalog::kRightsAll, true, false, false);
    if (FBig <= 0) std::abort();
    TZelRelation& big = *FCatalog->GetRelation(FBig);
    FByName = big.CreateIndex(u"ByName", u"Name", false, 0, nullptr);
    FByNum = big.CreateIndex(u"ByNum", u"Num", false, 0, nullptr);
    if (FByName < 0 || FByNum < 0) std::abort();
    FAccessor = std::make_unique<TZelAccessor>(&big, u"bench");
    FCatalogLink = std::make_unique<vrc::CatalogLink>(*FCatalog);
    FLink = std::make_unique<TVrcAccessorSetAdapter>(&FCatalog->AccessorSet());
    FEnvironment = std::make_unique<TVrcDbEnvironment>(&FLibrary, FCatalogLink.get());
    FContext = std::make_unique<TVrcContext>(&FLibrary, FLink.get());
    TZelRltnIdxSet available;
    SingleRltnIdxSet(FBig, available);
    for (const char* text : {kFilterSql, kIndexedFilterSql}) {
      FConditions.push_back(
          std::make_unique<TZelSqlCondition>(os::Utf8ToString(text), FContext.get(), FEnvironment.get()));
      FConditions.back()->Prepare(available, FBig, TZelPrepareOptions());
    }
  }
  ~EngineSide() {
    CloseSmall();
    FAccessor.reset();
    FConditions.clear();
    FContext.reset();
    FEnvironment.reset();
    FLink.reset();
    FCatalogLink.reset();
    FCatalog.reset();
  }

  // Untimed work before a timed run.
  void Prepare(int W) {
    if (W == kEditing || W == kSmallCommits) MakeSmallTable();
  }

  // Out of line, so a profiler can collect the timed work alone
  // (valgrind --toggle-collect='*EngineSide::Run*').
  [[gnu::noinline]] Answer Run(int W) {
    switch (W) {
      case kIndexWalk:
        return IndexWalk();
      case kLookup:
        return Lookups();
      case kSearch:
        return Searches();
      case kEditing:
        return Editing();
      case kIndexBuild:
        return IndexBuild();
      case kFilter:
        return Filter(*FConditions[0], false);
      case kIndexedFilter:
        return Filter(*FConditions[1], true);
      default:
        return SmallCommits();
    }
  }

  // Untimed work after a timed run: what the work left, as an answer.
  Answer Finish(int W, Answer Timed) {
    if (W == kIndexBuild) {
      Answer walk;
      FAccessor->SetAccess(FBuilt, false);
      for (int16_t r = FAccessor->First(); r == 0; r = FAccessor->Next()) walk.Add(FAccessor->RecordNo());
      FAccessor->SetAccess(TZelAccessor::kRecordNoAccess, false);
      if (Big().DeleteIndex(FBuilt) != 0) std::abort();
      return walk;
    }
    if (W == kEditing || W == kSmallCommits) {
      Answer rows = SmallRows();
      CloseSmall();
      return rows;
    }
    return Timed;
  }

 private:
  TZelBaseTable& Big() { return *dynamic_cast<TZelBaseTable*>(FCatalog->GetRelation(FBig)); }

  void MakeBigTable() {
    const Rows& rows = TheRows();
    TZelBaseTable table(&FSession.Services());
    table.SetFileName(os::Utf8ToString(FPath + ".zelt"));
    table.SetLevel(6);
    table.SetCapacity(kRows);
    if (table.AddColumn(u"Id", zel::ctInteger, 0, 0, u"", u"") != 0 ||
        table.AddColumn(u"Name", zel::ctString, 30, 0, u"Hungarian", u"") != 0 ||
        table.AddColumn(u"Num", zel::ctInteger, 0, 0, u"", u"") != 0 ||
        table.AddColumn(u"W", zel::ctInteger, 0, 0, u"", u"") != 0 ||
        table.AddColumn(u"Title", zel::ctString, 30, 0, u"Hungarian", u"") != 0)
      std::abort();
    TZelNamedDefs none;
    if (table.NewFile(&FSession.FileSystem(), none, none, none) != 0) std::abort();
    std::vector<uint8_t> record(size_t(table.GetRecordSize()));
    for (int32_t row = 1; row <= kRows; ++row) {
      std::fill(record.begin(), record.end(), 0);
      table.SetInt32(record.data(), 1, row, false);
      table.SetAnsiString(record.data(), 2, os::StringToAnsi(rows.Name[size_t(row - 1)], os::kCodePage1250), false);
      table.SetInt32(record.data(), 3, NumOf(row), false);
      table.SetInt32(record.data(), 4, NumOf(row), false);
      table.SetAnsiString(record.data(), 5, os::StringToAnsi(rows.Title[size_t(row - 1)], os::kCodePage1250), false);
      if (table.DataFile()->InsertRecord(record.data()) != row) std::abort();
    }
    table.Close();
  }

  void MakeSmallTable() {
    CloseSmall();
    const std::string path = FDir.Path() + "/s" + std::to_string(++FSmallRun);
    {
      TZelBaseTable table(&FSession.Services());
      table.SetFileName(os::Utf8ToString(path + ".zelt"));
      table.SetLevel(6);
      if (table.AddColumn(u"Id", zel::ctInteger, 0, 0, u"", u"") != 0 ||
          table.AddColumn(u"Name", zel::ctString, 30, 0, u"Hungarian", u"") != 0)
        std::abort();
      TZelNamedDefs none;
      if (table.NewFile(&FSession.FileSystem(), none, none, none) != 0) std::abort();
      table.Close();
    }
    FSmall = FCatalog->OpenTable(os::Utf8ToString(path), String(), TZelCatalog::kRightsAll, true, false, false);
    if (FSmall <= 0) std::abort();
    TZelRelation& small = *FCatalog->GetRelation(FSmall);
    FSmallById = small.CreateIndex(u"ById", u"Id", true, 0, nullptr);
    if (FSmallById < 0 || small.CreateIndex(u"ByName", u"Name", false, 0, nullptr) < 0) std::abort();
    FSmallAccessor = std::make_unique<TZelAccessor>(&small, u"bench");
  }

  void CloseSmall() {
    FSmallAccessor.reset();
    if (FSmall > 0) {
      FCatalog->DeleteTable(FSmall, rfmNone, true);
      FSmall = 0;
    }
  }

  // Id and Name of every row of the small table in Id order.
  Answer SmallRows() {
    Answer answer;
    FSmallAccessor->SetAccess(FSmallById, false);
    String name;
    int32_t id = 0;
    for (int16_t r = FSmallAccessor->First(); r == 0; r = FSmallAccessor->Next()) {
      FSmallAccessor->ReadInt32(1, id);
      FSmallAccessor->GetAsString(2, name);
      answer.Add(id);
      answer.AddText(name);
    }
    return answer;
  }

  Answer IndexWalk() {
    FAccessor->SetAccess(FByName, false);
    Answer answer;
    int32_t num = 0;
    for (int16_t r = FAccessor->First(); r == 0; r = FAccessor->Next()) {
      FAccessor->ReadInt32(3, num);
      answer.Add(FAccessor->RecordNo());
      answer.Add(num);
    }
    return answer;
  }

  Answer Lookups() {
    FAccessor->SetAccess(FByName, false);
    Answer answer;
    int32_t num = 0;
    for (const String& key : TheRows().Lookup) {
      if (FAccessor->LocateRecord(FByName, key, u',') != 1) continue;
      FAccessor->ReadInt32(3, num);
      answer.Add(FAccessor->RecordNo());
      answer.Add(num);
    }
    return answer;
  }

  Answer Searches() {
    FAccessor->SetAccess(FByName, false);
    TZelRelation& big = Big();
    const size_t bytes = size_t(std::max<int32_t>(big.GetIndexFile(FByName)->IndexDef()->Size(), 8));
    std::vector<uint8_t> keyBytes(bytes);
    auto& key = *reinterpret_cast<TZelLongIndexInfo*>(keyBytes.data());
    Answer answer;
    int32_t num = 0;
    for (const String& prefix : TheRows().Prefix) {
      std::fill(keyBytes.begin(), keyBytes.end(), 0);
      if (big.StringToIndex(FByName, prefix, 0, u',', key) < 0) std::abort();
      bool exact = false;
      if (FAccessor->LocateRecord2(FByName, key, exact, 0) <= 0) continue;
      for (int n = 0; n < kSearchRows; ++n) {
        FAccessor->ReadInt32(3, num);
        answer.Add(FAccessor->RecordNo());
        answer.Add(num);
        if (FAccessor->Next() != 0) break;
      }
    }
    return answer;
  }

  Answer Editing() {
    const Rows& rows = TheRows();
    TZelAccessor& a = *FSmallAccessor;
    zel::TZelValueGuard number(FCatalog->GetRelation(FSmall)->GetColumnDef(1)->DataType);
    if (FCatalog->BeginTransaction() != 0) std::abort();
    for (int32_t row = 1; row <= kAppends; ++row) {
      if (a.Append() != 0) std::abort();
      number.Type()->SetInteger(number.Value, row);
      a.SetValue(1, number.Value, number.Type());
      a.SetAsStringW(2, rows.Fresh[size_t(row - 1)], false);
      if (a.Post() != 0) std::abort();
    }
    std::mt19937 rng(11);
    for (int i = 0; i < kEdits; ++i) {
      if (a.GotoRecord(int32_t(1 + rng() % kAppends)) != 0 || a.Edit() != 0) std::abort();
      a.SetAsStringW(2, rows.Fresh[size_t(kAppends + i)], false);
      if (a.Post() != 0) std::abort();
    }
    if (FCatalog->EndTransaction(true) != 0) std::abort();
    return Answer();
  }

  Answer SmallCommits() {
    const Rows& rows = TheRows();
    TZelAccessor& a = *FSmallAccessor;
    zel::TZelValueGuard number(FCatalog->GetRelation(FSmall)->GetColumnDef(1)->DataType);
    int32_t row = 0;
    for (int t = 0; t < kTransactions; ++t) {
      if (FCatalog->BeginTransaction() != 0) std::abort();
      for (int i = 0; i < kPerTransaction; ++i) {
        ++row;
        if (a.Append() != 0) std::abort();
        number.Type()->SetInteger(number.Value, row);
        a.SetValue(1, number.Value, number.Type());
        a.SetAsStringW(2, rows.Fresh[size_t(row - 1)], false);
        if (a.Post() != 0) std::abort();
      }
      if (FCatalog->EndTransaction(true) != 0) std::abort();
    }
    return Answer();
  }

  Answer IndexBuild() {
    TZelBaseTable& big = Big();
    FBuilt = big.CreateIndex(u"ByTitle", u"Title", false, 0, nullptr);
    if (FBuilt < 0 || big.Flush(true) != 0) std::abort();
    return Answer();
  }

  Answer Filter(TZelSqlCondition& Condition, bool Indexed) {
    if (FAccessor->SetBestAccess(Condition) != Indexed) std::abort();
    if (!Indexed) FAccessor->SetAccess(TZelAccessor::kRecordNoAccess, false);
    Answer answer;
    int32_t id = 0;
    for (int16_t r = FAccessor->First(); r == 0; r = FAccessor->Next()) {
      if (!Condition.Evaluate(FBig, FAccessor->RecordPtr())) continue;
      if (Indexed) {
        FAccessor->ReadInt32(1, id);
        answer.Add(id);
      } else {
        ++answer.Count;
      }
    }
    return answer;
  }

  TempDir FDir;
  std::string FPath;
  bench::EngineSession FSession{0, 1};
  TVrcLibrary FLibrary;
  std::unique_ptr<TZelCatalog> FCatalog;
  TZelRltnIdx FBig = 0;
  TZelIndexNo FByName = -1;
  TZelIndexNo FByNum = -1;
  TZelIndexNo FBuilt = -1;
  std::unique_ptr<TZelAccessor> FAccessor;
  std::unique_ptr<vrc::CatalogLink> FCatalogLink;
  std::unique_ptr<TVrcAccessorSetAdapter> FLink;
  std::unique_ptr<TVrcDbEnvironment> FEnvironment;
  std::unique_ptr<TVrcContext> FContext;
  std::vector<std::unique_ptr<TZelSqlCondition>> FConditions;
  int FSmallRun = 0;
  TZelRltnIdx FSmall = 0;
  TZelIndexNo FSmallById = -1;
  std::unique_ptr<TZelAccessor> FSmallAccessor;
};

// ---- SQLite ------------------------------------------------------------------------------------------

class SqliteSide {
 public:
  SqliteSide() {
    FDb = bench::SqliteOpen(FDir.Path() + "/bench.db", kCacheKB);
    FHungarian.Register(FDb);
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT COLLATE HU NOT NULL, num INTEGER NOT NULL, "
         "w INTEGER NOT NULL, title TEXT COLLATE HU NOT NULL)");
    const Rows& rows = TheRows();
    sqlite3_stmt* insert = Prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?)");
    Exec("BEGIN");
    for (int32_t row = 1; row <= kRows; ++row) {
      const std::string name = os::StringToUtf8(rows.Name[size_t(row - 1)]);
      const std::string title = os::StringToUtf8(rows.Title[size_t(row - 1)]);
      sqlite3_bind_int(insert, 1, row);
      sqlite3_bind_text(insert, 2, name.data(), int(name.size()), SQLITE_STATIC);
      sqlite3_bind_int(insert, 3, NumOf(row));
      sqlite3_bind_int(insert, 4, NumOf(row));
      sqlite3_bind_text(insert, 5, title.data(), int(title.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
    sqlite3_finalize(insert);
    Exec("CREATE INDEX t_name ON t(name)");
    Exec("CREATE INDEX t_num ON t(num)");
    FWalk = Prepare("SELECT id, num FROM t ORDER BY name");
    FPoint = Prepare("SELECT id, num FROM t WHERE name = ? ORDER BY name");
    FSearch = Prepare("SELECT id, num FROM t WHERE name >= ? ORDER BY name LIMIT 20");
    FFilter = Prepare(std::string("SELECT count(*) FROM t WHERE ") + kFilterSql);
    FIndexedFilter = Prepare(std::string("SELECT id FROM t WHERE ") + kIndexedFilterSql);
  }
  ~SqliteSide() {
    for (sqlite3_stmt* s : {FWalk, FPoint, FSearch, FFilter, FIndexedFilter, FInsert, FUpdate}) sqlite3_finalize(s);
    sqlite3_close(FDb);
  }

  void Prepare(int W) {
    if (W != kEditing && W != kSmallCommits) return;
    sqlite3_finalize(FUpdate);
    sqlite3_finalize(FInsert);
    FUpdate = FInsert = nullptr;
    Exec("DROP TABLE IF EXISTS s");
    Exec("CREATE TABLE s(id INTEGER NOT NULL, name TEXT COLLATE HU NOT NULL)");
    Exec("CREATE UNIQUE INDEX s_id ON s(id)");
    Exec("CREATE INDEX s_name ON s(name)");
    FInsert = Prepare("INSERT INTO s(id, name) VALUES (?, ?)");
    FUpdate = Prepare("UPDATE s SET name = ? WHERE rowid = ?");
  }

  // Out of line, as the engine's (valgrind --toggle-collect='*SqliteSide::Run*').
  [[gnu::noinline]] Answer Run(int W) {
    switch (W) {
      case kIndexWalk:
        return AllRows(FWalk, 2);
      case kLookup:
        return KeyQueries(FPoint, TheRows().LookupUtf8, 1);
      case kSearch:
        return KeyQueries(FSearch, TheRows().PrefixUtf8, kSearchRows);
      case kEditing:
        return Editing();
      case kIndexBuild:
        Exec("CREATE INDEX t_title ON t(title)");
        return Answer();
      case kFilter: {
        Answer answer;
        if (sqlite3_step(FFilter) == SQLITE_ROW) answer.Count = sqlite3_column_int64(FFilter, 0);
        sqlite3_reset(FFilter);
        return answer;
      }
      case kIndexedFilter:
        return AllRows(FIndexedFilter, 1);
      default:
        return SmallCommits();
    }
  }

  Answer Finish(int W, Answer Timed) {
    if (W == kIndexBuild) {
      sqlite3_stmt* walk = Prepare("SELECT id FROM t INDEXED BY t_title ORDER BY title");
      Answer answer = AllRows(walk, 1);
      sqlite3_finalize(walk);
      Exec("DROP INDEX t_title");
      return answer;
    }
    if (W == kEditing || W == kSmallCommits) {
      sqlite3_stmt* walk = Prepare("SELECT id, name FROM s ORDER BY id");
      Answer answer;
      while (sqlite3_step(walk) == SQLITE_ROW) {
        answer.Add(sqlite3_column_int(walk, 0));
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(walk, 1));
        answer.AddText(os::Utf8ToString(std::string_view(text, size_t(sqlite3_column_bytes(walk, 1)))));
      }
      sqlite3_finalize(walk);
      return answer;
    }
    return Timed;
  }

 private:
  void Exec(const std::string& Sql) { bench::SqliteExec(FDb, Sql); }
  sqlite3_stmt* Prepare(const std::string& Sql) { return bench::SqlitePrepare(FDb, Sql.c_str()); }

  // Every row of a statement: its first Columns integer columns.
  static Answer AllRows(sqlite3_stmt* Stmt, int Columns) {
    Answer answer;
    while (sqlite3_step(Stmt) == SQLITE_ROW)
      for (int c = 0; c < Columns; ++c) answer.Add(sqlite3_column_int(Stmt, c));
    sqlite3_reset(Stmt);
    return answer;
  }

  // Each key bound in turn and at most MaxRows of its rows read (the
  // engine's look-up stops at the first), in one transaction, as the engine
  // reads under one lock while nobody writes.
  Answer KeyQueries(sqlite3_stmt* Stmt, const std::vector<std::string>& Keys, int MaxRows) {
    Answer answer;
    Exec("BEGIN");
    for (const std::string& key : Keys) {
      sqlite3_bind_text(Stmt, 1, key.data(), int(key.size()), SQLITE_STATIC);
      for (int n = 0; n < MaxRows && sqlite3_step(Stmt) == SQLITE_ROW; ++n) {
        answer.Add(sqlite3_column_int(Stmt, 0));
        answer.Add(sqlite3_column_int(Stmt, 1));
      }
      sqlite3_reset(Stmt);
    }
    Exec("COMMIT");
    return answer;
  }

  void InsertRow(int32_t Row) {
    const std::string& name = TheRows().FreshUtf8[size_t(Row - 1)];
    sqlite3_bind_int(FInsert, 1, Row);
    sqlite3_bind_text(FInsert, 2, name.data(), int(name.size()), SQLITE_STATIC);
    if (sqlite3_step(FInsert) != SQLITE_DONE) std::abort();
    sqlite3_reset(FInsert);
  }

  Answer Editing() {
    Exec("BEGIN");
    for (int32_t row = 1; row <= kAppends; ++row) InsertRow(row);
    std::mt19937 rng(11);
    for (int i = 0; i < kEdits; ++i) {
      const int32_t row = int32_t(1 + rng() % kAppends);
      const std::string& name = TheRows().FreshUtf8[size_t(kAppends + i)];
      sqlite3_bind_text(FUpdate, 1, name.data(), int(name.size()), SQLITE_STATIC);
      sqlite3_bind_int(FUpdate, 2, row);
      if (sqlite3_step(FUpdate) != SQLITE_DONE) std::abort();
      sqlite3_reset(FUpdate);
    }
    Exec("COMMIT");
    return Answer();
  }

  Answer SmallCommits() {
    int32_t row = 0;
    for (int t = 0; t < kTransactions; ++t) {
      Exec("BEGIN");
      for (int i = 0; i < kPerTransaction; ++i) InsertRow(++row);
      Exec("COMMIT");
    }
    return Answer();
  }

  TempDir FDir;
  bench::SqliteHungarian FHungarian;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FWalk = nullptr;
  sqlite3_stmt* FPoint = nullptr;
  sqlite3_stmt* FSearch = nullptr;
  sqlite3_stmt* FFilter = nullptr;
  sqlite3_stmt* FIndexedFilter = nullptr;
  sqlite3_stmt* FInsert = nullptr;
  sqlite3_stmt* FUpdate = nullptr;
};

// One side of each kind for the whole process: the big tables are made once.
EngineSide& Engine() {
  static EngineSide side;
  return side;
}
SqliteSide& Sqlite() {
  static SqliteSide side;
  return side;
}

// The peer's answers, computed once, that every run of either side must
// match (filled on the first run of a work).
Answer& Expected(int W) {
  static std::vector<Answer> answers(8);
  static std::vector<bool> known(8, false);
  if (!known[size_t(W)]) {
    Sqlite().Prepare(W);
    answers[size_t(W)] = Sqlite().Finish(W, Sqlite().Run(W));
    known[size_t(W)] = true;
  }
  return answers[size_t(W)];
}

template <class Side>
void BM_Side(benchmark::State& State, Side& (*TheSide)()) {
  const int work = int(State.range(0));
  const Answer expected = Expected(work);
  bench::TimeWork(State, TheSide(), work, expected);
}

void BM_Engine(benchmark::State& State) { BM_Side<EngineSide>(State, Engine); }
void BM_Sqlite(benchmark::State& State) { BM_Side<SqliteSide>(State, Sqlite); }

const char* const kNames[] = {"IndexWalk", "Lookup", "Search", "Editing",
                              "IndexBuild", "Filter", "IndexedFilter", "SmallCommits"};

int Register() {
  for (int w = 0; w < 8; ++w) {
    const std::string name = kNames[w];
    benchmark::RegisterBenchmark((name + "/Engine").c_str(), BM_Engine)->Arg(w)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/Sqlite").c_str(), BM_Sqlite)->Arg(w)->Unit(benchmark::kMillisecond);
  }
  return 0;
}
const int kRegistered = Register();

}  // namespace

BENCHMARK_MAIN();
