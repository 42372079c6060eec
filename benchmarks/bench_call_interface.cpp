// The call interface's table cursor against SQLite, in one binary: appends,
// a walk and look-ups by key over a table of 1,000,000 rows.
//
// The table is (Id, Name, Amount, Day): Id an integer with a unique index,
// Name a wide string, Amount a float, Day a date. The engine keeps it as a
// level-6 table of a directory database opened by a session through the
// calls (shared, with its lock file, rollback log and unlock thread);
// SQLite as t(id INTEGER NOT NULL, name TEXT, amount REAL, day INTEGER) with
// a unique index on id, a record number being the rowid. Ids are a
// scrambled permutation of 1..n, so both unique indexes take their keys out
// of order.
//
// Both sides do the same work a client of the interface does:
// - appends: ZelTableAppend, ZelTableSetRecord with a record image made
//   with the field codec, ZelTableAppendConfirm, in one transaction; the
//   peer binds a prepared INSERT between BEGIN and COMMIT. Timed through the
//   commit, which on both sides writes the pages (synchronous=OFF on SQLite,
//   as the engine does not sync). Each run starts from a new empty table;
// - walk: ZelTableFirst, ZelTableGetRecord and ZelTableMoveBy over every
//   record, Id and Amount read from the image with the codec; the peer steps
//   SELECT id, amount FROM t;
// - look-ups: every key once in random order, ZelTableLocateRec2 on the
//   unique index and ZelTableGetRecord, Amount and Day read; the peer binds
//   and resets a point SELECT (in one transaction, as the engine reads under
//   one lock while nobody writes).
// - filter: a static filter with a sort order built and walked through the
//   calls on a new cursor (ZelTableSetSortOrder "Day,Id", ZelTableSetSQLFilter
//   "Amount < <limit>" in force at once, then the walk as above); the peer
//   steps SELECT id, amount FROM t WHERE amount < <limit> ORDER BY day, id.
//   A fifth of the rows pass; neither side has an index on the condition's
//   column, so both scan, and both sort the rows that pass. (The engine
//   keeps an index for the cursor's order, which it walks when no filter is
//   in force; it is made once, before the first timed run.)
// One cache budget of 256 MB on each side. SQLite prepares outside the
// timing. Every run of either side must give the answer (count and
// checksum) worked out from the rows directly.
//
// Master and detail, on tables of their own: 10,000 parents P(Id) and
// 100,000 children C(Pid, Amount), ten per parent, scattered over the child
// table; an index on C's Pid on both sides, made before the timing. For each
// parent in turn the engine links a detail cursor to the parent's record
// (ZelTableLink with the link text "C[Pid]=P[Id]") and walks it
// (ZelTableGetRecord, Amount read); the peer binds the parent's id to a
// prepared SELECT amount FROM c WHERE pid = ? and steps it.
//
// Statements through handles, on tables of their own S(Id, Name, Amount)
// with a unique index on Id on both sides:
// - parameterised insert: "INSERT INTO S (Id, Name, Amount) VALUES (:Id,
//   :Name, :Amount)" prepared once and run 100,000 times with new values
//   (ZelStmtSetParam with each value's text, ZelStmtExecute) in one
//   transaction, into a new empty table each run; the peer binds, steps and
//   resets a prepared INSERT between BEGIN and COMMIT. The answer is the
//   table walked afterwards. The interface takes every value as text and
//   SQLite takes it as a number: each side is handed its values in the form
//   its interface takes, made before the timing (as the names are), so the
//   client's own formatting counts on neither side while reading the texts
//   counts on the engine's;
// - parameterised range select: "SELECT Id, Amount FROM S WHERE Id >= :Lo
//   AND Id < :Hi ORDER BY Id" over 100,000 rows, run 10,000 times for ranges of ten
//   keys, each result walked through its cursor (ZelStmtCreateResultTableHdl,
//   ZelTableGetRecord, ZelTableDelete); the peer binds, steps and resets.
//
// ZEL_BENCH_ROWS makes the table smaller, for runs under a profiler.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmarks/BenchAnswer.h"
#include "benchmarks/BenchSqlite.h"
#include "benchmarks/BenchTempDir.h"
#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelLocalSession.h"
#include "engine/foundation/values/KxDateUtils.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/catalog/ZelSessionList.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "platform/os/OsString.h"

namespace {

int RowCount() {
  const char* rows = std::getenv("ZEL_BENCH_ROWS");
  return rows && std::atoi(rows) >= 1000 ? std::atoi(rows) : 1000000;
}
const int kRows = RowCount();
constexpr int32_t kCacheKB = 256 * 1024;
constexpr int16_t kId = 1, kName = 2, kAmount = 3, kDay = 4;

// ---- the rows -------------------------------------------------------------------------------------

// 7919 is prime to every row count used, so Id runs through 1..n once.
int32_t IdOf(int32_t Row) { return 1 + int32_t((int64_t(Row) * 7919) % kRows); }
double AmountOf(int32_t Row) { return Row * 0.25 + 1.0 / 3.0; }
int32_t DayOf(int32_t Row) { return EncodePackedDate(1990 + Row % 30, 1 + Row % 12, 1 + Row % 28); }

struct Rows {
  std::vector<String> Name;
  std::vector<std::string> NameUtf8;
  std::vector<int32_t> Lookup;  // every id once, in visiting order
};

const Rows& TheRows() {
  static const Rows rows = [] {
    Rows r;
    static const char16_t* const kWords[] = {u"Kovács", u"Szabó", u"Tóth", u"Nagy", u"Horváth", u"Varga",
                                             u"Kiss",   u"Molnár", u"Németh", u"Farkas", u"Balogh", u"Papp"};
    r.Name.reserve(size_t(kRows));
    r.NameUtf8.reserve(size_t(kRows));
    for (int32_t row = 1; row <= kRows; ++row) {
      String name = String(kWords[row % 12]) + u" " + kWords[(row / 12) % 12] + u" " +
                    os::Utf8ToString(std::to_string(row));
      r.NameUtf8.push_back(os::StringToUtf8(name));
      r.Name.push_back(std::move(name));
    }
    r.Lookup.resize(size_t(kRows));
    for (int32_t i = 0; i < kRows; ++i) r.Lookup[size_t(i)] = i + 1;
    std::mt19937 rng(62);
    std::shuffle(r.Lookup.begin(), r.Lookup.end(), rng);
    return r;
  }();
  return rows;
}

using bench::Answer;

enum Work { kAppend, kWalk, kLookup, kFilter };

// The filter's bound: a fifth of the rows have a smaller amount.
double FilterLimit() { return AmountOf(kRows / 5) + 0.1; }
std::string FilterLimitText() { return std::to_string(FilterLimit()); }

// The answers worked out directly: the walk and the append (walked after
// it) see the rows in append order, the look-ups visit ids in their order.
Answer Expected(int W) {
  Answer answer;
  if (W == kFilter) {
    std::vector<int32_t> passing;
    for (int32_t row = 1; row <= kRows; ++row)
      if (AmountOf(row) < FilterLimit()) passing.push_back(row);
    std::sort(passing.begin(), passing.end(), [](int32_t A, int32_t B) {
      return DayOf(A) != DayOf(B) ? DayOf(A) < DayOf(B) : IdOf(A) < IdOf(B);
    });
    for (int32_t row : passing) {
      answer.Add(int64_t(IdOf(row)));
      answer.AddDouble(AmountOf(row));
    }
    return answer;
  }
  if (W == kLookup) {
    std::vector<int32_t> rowOfId(size_t(kRows) + 1);
    for (int32_t row = 1; row <= kRows; ++row) rowOfId[size_t(IdOf(row))] = row;
    for (int32_t id : TheRows().Lookup) {
      answer.AddDouble(AmountOf(rowOfId[size_t(id)]));
      answer.Add(int64_t(DayOf(rowOfId[size_t(id)])));
    }
    return answer;
  }
  for (int32_t row = 1; row <= kRows; ++row) {
    answer.Add(int64_t(IdOf(row)));
    answer.AddDouble(AmountOf(row));
  }
  return answer;
}

class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-call-interface") {}
};

// ---- the engine through the calls -----------------------------------------------------------------

// Where a column sits in a record image, as the client learns it once.
struct FieldPlace {
  int32_t Offset = 0, Size = 0;
  bool HasIndicator = false;
};

class EngineSide {
 public:
  EngineSide() {
    ZelClientStartup();
    FSess = ZelCreateSession(u"");
    if (FSess <= 0) std::abort();
    const String location = os::Utf8ToString(FDir.Path());
    if (ZelSessOpenDb(FSess, location.c_str(), u"bench", u"", kCacheKB, 0) != 0) std::abort();
    // The walk and the look-ups read a table the appends filled.
    FBig = MakeTable(u"Big");
    if (Append(FBig) != Answer()) std::abort();
    if (ZelSessEndTransaction(FSess) != 0) std::abort();
  }
  ~EngineSide() {
    ZelSessDelete(FSess);
    ZelClientShutdown();
  }

  void Prepare(int W) {
    if (W == kAppend) FFresh = MakeTable(u"A" + os::Utf8ToString(std::to_string(++FRun)));
    if (W == kFilter && (FFiltered = ZelTableCreate(ZelTableGetRltnHdl(FBig), u"filter")) <= 0) std::abort();
    if (W == kFilter && !FOrderIndexMade) {
      if (ZelTableSetSortOrder(FFiltered, u"Day,Id") != 0 || ZelTableSetSortOrder(FFiltered, nullptr) != 0)
        std::abort();
      FOrderIndexMade = true;
    }
  }

  Answer Run(int W) {
    switch (W) {
      case kAppend: {
        Append(FFresh);
        if (ZelSessEndTransaction(FSess) != 0) std::abort();
        return Answer();
      }
      case kWalk:
        return Walk(FBig);
      case kFilter:
        return Filter();
      default:
        return Lookups();
    }
  }

  Answer Finish(int W, Answer Timed) {
    if (W == kFilter && ZelTableDelete(FFiltered) != 0) std::abort();
    if (W != kAppend) return Timed;
    Answer walked = Walk(FFresh);
    const int16_t rltn = ZelTableGetRltnHdl(FFresh);
    if (ZelTableDelete(FFresh) != 0) std::abort();
    TZelCatalog& catalog = *LocalSessionOfHdl(FSess)->Catalog();
    if (catalog.DeleteTable(TZelCatalog::GetRltnIdx(rltn), rfmNone, true) != 0) std::abort();
    return walked;
  }

 private:
  // A new empty table with the unique index ById, and a cursor on it.
  int16_t MakeTable(const String& Name) {
    TZelLocalSession& session = *static_cast<TZelLocalSession*>(LocalSessionOfHdl(FSess));
    TZelBaseTable scratch(session.Services());
    scratch.SetLevel(6);
    if (scratch.AddColumn(u"Id", zel::ctInteger, 0, 0, String(), String()) != 0 ||
        scratch.AddColumn(u"Name", zel::ctWideString, 40, 0, String(), String()) != 0 ||
        scratch.AddColumn(u"Amount", zel::ctFloat, 0, 0, String(), String()) != 0 ||
        scratch.AddColumn(u"Day", zel::ctDate, 0, 0, String(), String()) != 0)
      std::abort();
    TZelColumnDefs defs;
    for (int16_t i = 1; i <= scratch.GetColumnCount(); ++i) defs.Add(scratch.GetColumnDef(i)->Clone());
    TZelCatalog& catalog = *session.Catalog();
    if (catalog.CreateTable(Name, String(), nullptr, rfmAll, nullptr, nullptr, nullptr, nullptr, defs, kRows, 6,
                            String(), temNone) != 0)
      std::abort();
    const int16_t rltn = ZelSessOpenTable(FSess, Name.c_str(), u"", 15, 0, 0);
    if (rltn <= 0) std::abort();
    TZelRelation& relation = *catalog.GetRelation(TZelCatalog::GetRltnIdx(rltn));
    auto* table = dynamic_cast<TZelBaseTable*>(&relation);
    if (!table || table->CreateUserIndex(u"ById", u"Id", true, kRows, nullptr) != 0) std::abort();
    const int16_t cursor = ZelTableCreate(rltn, u"bench");
    if (cursor <= 0) std::abort();
    // The layout, as a client reads it from the field specs.
    FLevel = relation.GetLevel();
    for (int16_t f = 1; f <= 4; ++f) {
      TZelFieldSpec spec;
      if (ZelTableGetFieldSpec(cursor, f, &spec, sizeof spec) != 0) std::abort();
      FPlace[f] = {spec.InternalPosition, spec.InternalSize, relation.GetHasNullByte(f)};
    }
    FRecord.assign(size_t(ZelTableGetRecordSize(cursor)), 0);
    return cursor;
  }

  // Appends every row inside a transaction it leaves open.
  Answer Append(int16_t Cursor) {
    const Rows& rows = TheRows();
    uint8_t* rec = FRecord.data();
    const int32_t size = int32_t(FRecord.size());
    if (ZelSessBeginTransaction(FSess) != 0) std::abort();
    for (int32_t row = 1; row <= kRows; ++row) {
      if (ZelTableAppend(Cursor) != 0) std::abort();
      std::memset(rec, 0, FRecord.size());
      WriteFieldInt32(rec, FPlace[kId].Offset, FPlace[kId].Size, false, IdOf(row), FLevel, FPlace[kId].HasIndicator);
      WriteFieldWideString(rec, FPlace[kName].Offset, FPlace[kName].Size, false, rows.Name[size_t(row - 1)], FLevel,
                           FPlace[kName].HasIndicator);
      WriteFieldDouble(rec, FPlace[kAmount].Offset, FPlace[kAmount].Size, false, AmountOf(row), FLevel,
                       FPlace[kAmount].HasIndicator);
      WriteFieldInt32(rec, FPlace[kDay].Offset, FPlace[kDay].Size, false, DayOf(row), FLevel,
                      FPlace[kDay].HasIndicator);
      if (ZelTableSetRecord(Cursor, rec, size) != 0 || ZelTableAppendConfirm(Cursor) != 0) std::abort();
    }
    return Answer();
  }

  Answer Walk(int16_t Cursor) {
    Answer answer;
    uint8_t* rec = FRecord.data();
    const int32_t size = int32_t(FRecord.size());
    int32_t id = 0;
    double amount = 0;
    for (int32_t r = ZelTableFirst(Cursor); r >= 0; r = ZelTableMoveBy(Cursor, 1)) {
      if (ZelTableGetRecord(Cursor, rec, size) != 0) std::abort();
      ReadFieldInt32(rec, FPlace[kId].Offset, FPlace[kId].Size, id, FLevel, FPlace[kId].HasIndicator);
      ReadFieldDouble(rec, FPlace[kAmount].Offset, FPlace[kAmount].Size, amount, FLevel,
                      FPlace[kAmount].HasIndicator);
      answer.Add(int64_t(id));
      answer.AddDouble(amount);
    }
    return answer;
  }

  // Kept out of line so that a profiler can collect over it alone.
  [[gnu::noinline]] Answer Filter() {
    const String condition = u"Amount < " + os::Utf8ToString(FilterLimitText());
    if (ZelTableSetSortOrder(FFiltered, u"Day,Id") != 0) std::abort();
    if (ZelTableSetSQLFilter(FFiltered, condition.c_str(), 1, false) != 0) std::abort();
    return Walk(FFiltered);
  }

  Answer Lookups() {
    Answer answer;
    uint8_t* rec = FRecord.data();
    const int32_t size = int32_t(FRecord.size());
    std::vector<uint8_t> key(FRecord.size(), 0);
    double amount = 0;
    int32_t day = 0;
    for (int32_t id : TheRows().Lookup) {
      WriteFieldInt32(key.data(), FPlace[kId].Offset, FPlace[kId].Size, false, id, FLevel, FPlace[kId].HasIndicator);
      bool exact = true;
      if (ZelTableLocateRec2(FBig, u"ById", key.data(), size, 1, exact) <= 0 || !exact) continue;
      if (ZelTableGetRecord(FBig, rec, size) != 0) std::abort();
      ReadFieldDouble(rec, FPlace[kAmount].Offset, FPlace[kAmount].Size, amount, FLevel,
                      FPlace[kAmount].HasIndicator);
      ReadFieldInt32(rec, FPlace[kDay].Offset, FPlace[kDay].Size, day, FLevel, FPlace[kDay].HasIndicator);
      answer.AddDouble(amount);
      answer.Add(int64_t(day));
    }
    return answer;
  }

  TempDir FDir;
  int16_t FSess = 0;
  int16_t FBig = 0;
  int16_t FFresh = 0;
  int16_t FFiltered = 0;
  bool FOrderIndexMade = false;
  int FRun = 0;
  int16_t FLevel = 6;
  FieldPlace FPlace[5];
  std::vector<uint8_t> FRecord;
};

// ---- SQLite ------------------------------------------------------------------------------------------

class SqliteSide {
 public:
  SqliteSide() {
    FDb = bench::SqliteOpen(FDir.Path() + "/bench.db", kCacheKB);
    MakeTable("t");
    sqlite3_stmt* insert = bench::SqlitePrepare(FDb, "INSERT INTO t VALUES (?, ?, ?, ?)");
    Append(insert);
    sqlite3_finalize(insert);
    FWalk = bench::SqlitePrepare(FDb, "SELECT id, amount FROM t");
    FPoint = bench::SqlitePrepare(FDb, "SELECT amount, day FROM t WHERE id = ?");
    FFilter = bench::SqlitePrepare(
        FDb, ("SELECT id, amount FROM t WHERE amount < " + FilterLimitText() + " ORDER BY day, id").c_str());
  }
  ~SqliteSide() {
    for (sqlite3_stmt* s : {FWalk, FPoint, FInsert, FFreshWalk, FFilter}) sqlite3_finalize(s);
    sqlite3_close(FDb);
  }

  void Prepare(int W) {
    if (W != kAppend) return;
    sqlite3_finalize(FInsert);
    sqlite3_finalize(FFreshWalk);
    bench::SqliteExec(FDb, "DROP TABLE IF EXISTS a");
    MakeTable("a");
    FInsert = bench::SqlitePrepare(FDb, "INSERT INTO a VALUES (?, ?, ?, ?)");
    FFreshWalk = bench::SqlitePrepare(FDb, "SELECT id, amount FROM a");
  }

  Answer Run(int W) {
    switch (W) {
      case kAppend:
        Append(FInsert);
        return Answer();
      case kWalk:
        return Walk(FWalk);
      case kFilter:
        return Walk(FFilter);
      default:
        return Lookups();
    }
  }

  Answer Finish(int W, Answer Timed) { return W == kAppend ? Walk(FFreshWalk) : Timed; }

 private:
  void MakeTable(const std::string& Name) {
    bench::SqliteExec(FDb, "CREATE TABLE " + Name + "(id INTEGER NOT NULL, name TEXT, amount REAL, day INTEGER)");
    bench::SqliteExec(FDb, "CREATE UNIQUE INDEX " + Name + "_id ON " + Name + "(id)");
  }

  void Append(sqlite3_stmt* Insert) {
    const Rows& rows = TheRows();
    bench::SqliteExec(FDb, "BEGIN");
    for (int32_t row = 1; row <= kRows; ++row) {
      const std::string& name = rows.NameUtf8[size_t(row - 1)];
      sqlite3_bind_int(Insert, 1, IdOf(row));
      sqlite3_bind_text(Insert, 2, name.data(), int(name.size()), SQLITE_STATIC);
      sqlite3_bind_double(Insert, 3, AmountOf(row));
      sqlite3_bind_int(Insert, 4, DayOf(row));
      if (sqlite3_step(Insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(Insert);
    }
    bench::SqliteExec(FDb, "COMMIT");
  }

  static Answer Walk(sqlite3_stmt* Select) {
    Answer answer;
    while (sqlite3_step(Select) == SQLITE_ROW) {
      answer.Add(int64_t(sqlite3_column_int(Select, 0)));
      answer.AddDouble(sqlite3_column_double(Select, 1));
    }
    sqlite3_reset(Select);
    return answer;
  }

  Answer Lookups() {
    Answer answer;
    bench::SqliteExec(FDb, "BEGIN");
    for (int32_t id : TheRows().Lookup) {
      sqlite3_bind_int(FPoint, 1, id);
      if (sqlite3_step(FPoint) == SQLITE_ROW) {
        answer.AddDouble(sqlite3_column_double(FPoint, 0));
        answer.Add(int64_t(sqlite3_column_int(FPoint, 1)));
      }
      sqlite3_reset(FPoint);
    }
    bench::SqliteExec(FDb, "COMMIT");
    return answer;
  }

  TempDir FDir;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FWalk = nullptr;
  sqlite3_stmt* FPoint = nullptr;
  sqlite3_stmt* FInsert = nullptr;
  sqlite3_stmt* FFreshWalk = nullptr;
  sqlite3_stmt* FFilter = nullptr;
};

// ---- master and detail ---------------------------------------------------------------------------

constexpr int32_t kParents = 10000;
constexpr int32_t kChildren = 100000;
// Child j belongs to parent 1 + (j * 7919) mod 10,000: ten each, scattered.
int32_t ParentOfChild(int32_t Child) { return 1 + int32_t((int64_t(Child) * 7919) % kParents); }

Answer ExpectedMasterDetail() {
  std::vector<std::vector<int32_t>> children(size_t(kParents) + 1);
  for (int32_t j = 1; j <= kChildren; ++j) children[size_t(ParentOfChild(j))].push_back(j);
  Answer answer;
  for (int32_t p = 1; p <= kParents; ++p)
    for (int32_t j : children[size_t(p)]) answer.AddDouble(AmountOf(j));
  return answer;
}

// One side of each kind for the whole process: its tables are made once.
template <class Side>
Side& Only() {
  static Side side;
  return side;
}

class LinkEngineSide {
 public:
  LinkEngineSide() {
    ZelClientStartup();
    FSess = ZelCreateSession(u"");
    const String location = os::Utf8ToString(FDir.Path());
    if (FSess <= 0 || ZelSessOpenDb(FSess, location.c_str(), u"bench", u"", kCacheKB, 0) != 0) std::abort();
    TZelLocalSession& session = *static_cast<TZelLocalSession*>(LocalSessionOfHdl(FSess));
    TZelCatalog& catalog = *session.Catalog();
    auto make = [&](const String& Name, const String& Key, int16_t KeyType, const String& Value) {
      TZelBaseTable scratch(session.Services());
      scratch.SetLevel(6);
      if (scratch.AddColumn(Key, KeyType, 0, 0, String(), String()) != 0) std::abort();
      if (!Value.empty() && scratch.AddColumn(Value, zel::ctFloat, 0, 0, String(), String()) != 0) std::abort();
      TZelColumnDefs defs;
      for (int16_t i = 1; i <= scratch.GetColumnCount(); ++i) defs.Add(scratch.GetColumnDef(i)->Clone());
      if (catalog.CreateTable(Name, String(), nullptr, rfmAll, nullptr, nullptr, nullptr, nullptr, defs, kChildren,
                              6, String(), temNone) != 0)
        std::abort();
      const int16_t rltn = ZelSessOpenTable(FSess, Name.c_str(), u"", 15, 0, 0);
      if (rltn <= 0) std::abort();
      return rltn;
    };
    const int16_t parents = make(u"P", u"Id", zel::ctInteger, String());
    const int16_t children = make(u"C", u"Pid", zel::ctInteger, u"Amount");
    auto* table = dynamic_cast<TZelBaseTable*>(catalog.GetRelation(TZelCatalog::GetRltnIdx(children)));
    if (!table || table->CreateUserIndex(u"ByPid", u"Pid", false, kChildren, nullptr) < 0) std::abort();
    FParent = ZelTableCreate(parents, u"master");
    FDetail = ZelTableCreate(children, u"detail");
    if (FParent <= 0 || FDetail <= 0) std::abort();
    TZelRelation& child = *catalog.GetRelation(TZelCatalog::GetRltnIdx(children));
    TZelRelation& parent = *catalog.GetRelation(TZelCatalog::GetRltnIdx(parents));
    FLevel = child.GetLevel();
    FPid = {child.GetColumnDef(1)->Position, child.GetColumnDef(1)->Size, child.GetHasNullByte(1)};
    FAmount = {child.GetColumnDef(2)->Position, child.GetColumnDef(2)->Size, child.GetHasNullByte(2)};
    const FieldPlace id{parent.GetColumnDef(1)->Position, parent.GetColumnDef(1)->Size, parent.GetHasNullByte(1)};
    if (ZelSessBeginTransaction(FSess) != 0) std::abort();
    std::vector<uint8_t> rec(size_t(ZelTableGetRecordSize(FParent)), 0);
    for (int32_t p = 1; p <= kParents; ++p) {
      std::fill(rec.begin(), rec.end(), 0);
      WriteFieldInt32(rec.data(), id.Offset, id.Size, false, p, FLevel, id.HasIndicator);
      if (ZelTableAppend(FParent) != 0 || ZelTableSetRecord(FParent, rec.data(), int32_t(rec.size())) != 0 ||
          ZelTableAppendConfirm(FParent) != 0)
        std::abort();
    }
    FRecord.assign(size_t(ZelTableGetRecordSize(FDetail)), 0);
    for (int32_t j = 1; j <= kChildren; ++j) {
      std::fill(FRecord.begin(), FRecord.end(), 0);
      WriteFieldInt32(FRecord.data(), FPid.Offset, FPid.Size, false, ParentOfChild(j), FLevel, FPid.HasIndicator);
      WriteFieldDouble(FRecord.data(), FAmount.Offset, FAmount.Size, false, AmountOf(j), FLevel,
                       FAmount.HasIndicator);
      if (ZelTableAppend(FDetail) != 0 || ZelTableSetRecord(FDetail, FRecord.data(), int32_t(FRecord.size())) != 0 ||
          ZelTableAppendConfirm(FDetail) != 0)
        std::abort();
    }
    if (ZelSessEndTransaction(FSess) != 0) std::abort();
  }
  ~LinkEngineSide() {
    ZelSessDelete(FSess);
    ZelClientShutdown();
  }

  void Prepare(int) {}
  Answer Run(int) {
    Answer answer;
    double amount = 0;
    const int32_t size = int32_t(FRecord.size());
    for (int32_t p = 1; p <= kParents; ++p) {
      if (ZelTableLink(FDetail, FParent, p, u"C[Pid]=P[Id]", u"") != 0) std::abort();
      for (int32_t r = ZelTableFirst(FDetail); r >= 0; r = ZelTableMoveBy(FDetail, 1)) {
        if (ZelTableGetRecord(FDetail, FRecord.data(), size) != 0) std::abort();
        ReadFieldDouble(FRecord.data(), FAmount.Offset, FAmount.Size, amount, FLevel, FAmount.HasIndicator);
        answer.AddDouble(amount);
      }
    }
    return answer;
  }
  Answer Finish(int, Answer Timed) { return Timed; }

 private:
  TempDir FDir;
  int16_t FSess = 0, FParent = 0, FDetail = 0;
  int16_t FLevel = 6;
  FieldPlace FPid, FAmount;
  std::vector<uint8_t> FRecord;
};

class LinkSqliteSide {
 public:
  LinkSqliteSide() {
    FDb = bench::SqliteOpen(FDir.Path() + "/link.db", kCacheKB);
    bench::SqliteExec(FDb, "CREATE TABLE p(id INTEGER NOT NULL)");
    bench::SqliteExec(FDb, "CREATE TABLE c(pid INTEGER NOT NULL, amount REAL)");
    bench::SqliteExec(FDb, "CREATE INDEX c_pid ON c(pid)");
    bench::SqliteExec(FDb, "BEGIN");
    sqlite3_stmt* parent = bench::SqlitePrepare(FDb, "INSERT INTO p VALUES (?)");
    for (int32_t p = 1; p <= kParents; ++p) {
      sqlite3_bind_int(parent, 1, p);
      if (sqlite3_step(parent) != SQLITE_DONE) std::abort();
      sqlite3_reset(parent);
    }
    sqlite3_finalize(parent);
    sqlite3_stmt* child = bench::SqlitePrepare(FDb, "INSERT INTO c VALUES (?, ?)");
    for (int32_t j = 1; j <= kChildren; ++j) {
      sqlite3_bind_int(child, 1, ParentOfChild(j));
      sqlite3_bind_double(child, 2, AmountOf(j));
      if (sqlite3_step(child) != SQLITE_DONE) std::abort();
      sqlite3_reset(child);
    }
    sqlite3_finalize(child);
    bench::SqliteExec(FDb, "COMMIT");
    FDetail = bench::SqlitePrepare(FDb, "SELECT amount FROM c WHERE pid = ?");
  }
  ~LinkSqliteSide() {
    sqlite3_finalize(FDetail);
    sqlite3_close(FDb);
  }

  void Prepare(int) {}
  Answer Run(int) {
    Answer answer;
    for (int32_t p = 1; p <= kParents; ++p) {
      sqlite3_bind_int(FDetail, 1, p);
      while (sqlite3_step(FDetail) == SQLITE_ROW) answer.AddDouble(sqlite3_column_double(FDetail, 0));
      sqlite3_reset(FDetail);
    }
    return answer;
  }
  Answer Finish(int, Answer Timed) { return Timed; }

 private:
  TempDir FDir;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FDetail = nullptr;
};


template <class Side>
void BM_MasterDetail(benchmark::State& State, Side& (*TheSide)()) {
  static const Answer expected = ExpectedMasterDetail();
  bench::TimeWork(State, TheSide(), 0, expected);
  State.SetItemsProcessed(State.iterations() * kChildren);
}
void BM_LinkEngine(benchmark::State& State) { BM_MasterDetail<LinkEngineSide>(State, Only<LinkEngineSide>); }
void BM_LinkSqlite(benchmark::State& State) { BM_MasterDetail<LinkSqliteSide>(State, Only<LinkSqliteSide>); }

// ---- statements -----------------------------------------------------------------------------------

// ZEL_BENCH_STATEMENT_ROWS makes the statement table smaller (and the
// range runs a tenth of it), for runs under a profiler.
int32_t StatementRowCount() {
  const char* rows = std::getenv("ZEL_BENCH_STATEMENT_ROWS");
  return rows && std::atoi(rows) >= 1000 ? std::atoi(rows) : 100000;
}
const int32_t kStatementRows = StatementRowCount();
const int32_t kRangeRuns = kStatementRows / 10;
constexpr int32_t kRangeWidth = 10;
enum StatementWork { kInsertParams, kRangeSelect };

// The parameter values as the engine's interface takes them, texts made
// once before any timing (SQLite takes the numbers themselves).
struct StatementTexts {
  std::vector<String> Id, Amount;  // of row r at r - 1
  std::vector<String> Lo, Hi;      // of range run i at i
};

// The range of run i: ten keys somewhere in the table.
int32_t RangeLow(int32_t Run) { return 1 + int32_t((int64_t(Run) * 7919) % (kStatementRows - kRangeWidth)); }
int32_t StatementId(int32_t Row) { return 1 + int32_t((int64_t(Row) * 7919) % kStatementRows); }

Answer ExpectedStatements(int W) {
  Answer answer;
  if (W == kInsertParams) {
    for (int32_t row = 1; row <= kStatementRows; ++row) {
      answer.Add(int64_t(StatementId(row)));
      answer.AddDouble(AmountOf(row));
    }
    return answer;
  }
  std::vector<int32_t> rowOfId(size_t(kStatementRows) + 1);
  for (int32_t row = 1; row <= kStatementRows; ++row) rowOfId[size_t(StatementId(row))] = row;
  for (int32_t run = 0; run < kRangeRuns; ++run)
    for (int32_t id = RangeLow(run); id < RangeLow(run) + kRangeWidth; ++id) {
      answer.Add(int64_t(id));
      answer.AddDouble(AmountOf(rowOfId[size_t(id)]));
    }
  return answer;
}

String NumberText(int64_t N) { return os::Utf8ToString(std::to_string(N)); }
// Doubles as a text that reads back as the same value.
String NumberText(double D) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", D);
  return os::Utf8ToString(buffer);
}

const StatementTexts& TheStatementTexts() {
  static const StatementTexts texts = [] {
    StatementTexts t;
    for (int32_t row = 1; row <= kStatementRows; ++row) {
      t.Id.push_back(NumberText(int64_t(StatementId(row))));
      t.Amount.push_back(NumberText(AmountOf(row)));
    }
    for (int32_t run = 0; run < kRangeRuns; ++run) {
      t.Lo.push_back(NumberText(int64_t(RangeLow(run))));
      t.Hi.push_back(NumberText(int64_t(RangeLow(run) + kRangeWidth)));
    }
    return t;
  }();
  return texts;
}

class StatementEngineSide {
 public:
  StatementEngineSide() {
    ZelClientStartup();
    FSess = ZelCreateSession(u"");
    const String location = os::Utf8ToString(FDir.Path());
    if (FSess <= 0 || ZelSessOpenDb(FSess, location.c_str(), u"bench", u"", kCacheKB, 0) != 0) std::abort();
    MakeTable(u"S");
    FInsert = InsertStatement(u"S");
    if (Insert() != Answer()) std::abort();
    if (ZelStmtDelete(FInsert) != 0) std::abort();
    FSelect = Statement(u"SELECT Id, Amount FROM S WHERE Id >= :Lo AND Id < :Hi ORDER BY Id");
    if (ZelStmtAddParam(FSelect, u"Lo", zel::ctInteger, 0) != 0 || ZelStmtAddParam(FSelect, u"Hi", zel::ctInteger, 0) != 0 ||
        ZelStmtPrepare(FSelect, 2) != 0)
      std::abort();
  }
  ~StatementEngineSide() {
    ZelSessDelete(FSess);
    ZelClientShutdown();
  }

  void Prepare(int W) {
    if (W != kInsertParams) return;
    const String name = u"I" + os::Utf8ToString(std::to_string(++FRun));
    MakeTable(name);
    FInsert = InsertStatement(name);
  }
  Answer Run(int W) { return W == kInsertParams ? Insert() : Ranges(); }
  Answer Finish(int W, Answer Timed) {
    if (W != kInsertParams) return Timed;
    if (ZelStmtDelete(FInsert) != 0) std::abort();
    const String name = u"I" + os::Utf8ToString(std::to_string(FRun));
    const int16_t select = Statement(u"SELECT Id, Amount FROM " + name);
    if (ZelStmtPrepare(select, 2) != 0 || ZelStmtExecute(select) < 0) std::abort();
    Answer answer = Walk(ZelStmtCreateResultTableHdl(select));
    if (ZelStmtDelete(select) != 0 || Exec(u"DROP TABLE " + name) < 0) std::abort();
    return answer;
  }

 private:
  int16_t Statement(const String& Text) {
    const int16_t s = ZelSessCreateStatement(FSess);
    if (s <= 0 || ZelStmtSetSqlText(s, Text.c_str()) != 0) std::abort();
    return s;
  }
  int32_t Exec(const String& Text) {
    const int16_t s = Statement(Text);
    if (ZelStmtPrepare(s, 2) != 0) std::abort();
    const int32_t n = ZelStmtExecute(s);
    ZelStmtDelete(s);
    return n;
  }
  void MakeTable(const String& Name) {
    if (Exec(u"CREATE TABLE " + Name + u" (Id INTEGER, Name VARWCHAR(40), Amount DOUBLE)") < 0 ||
        Exec(u"CREATE UNIQUE INDEX ById ON " + Name + u" (Id)") < 0)
      std::abort();
  }
  int16_t InsertStatement(const String& Name) {
    const int16_t s = Statement(u"INSERT INTO " + Name + u" (Id, Name, Amount) VALUES (:Id, :Name, :Amount)");
    if (ZelStmtAddParam(s, u"Id", zel::ctInteger, 0) != 0 || ZelStmtAddParam(s, u"Name", zel::ctWideString, 40) != 0 ||
        ZelStmtAddParam(s, u"Amount", zel::ctFloat, 0) != 0 || ZelStmtPrepare(s, 2) != 0)
      std::abort();
    return s;
  }
  static void SetParam(int16_t S, const char16_t* Name, const String& Value) {
    if (ZelStmtSetParam(S, Name, Value.c_str(), int32_t(Value.size())) != 0) std::abort();
  }
  [[gnu::noinline]] Answer Insert() {
    const Rows& rows = TheRows();
    const StatementTexts& texts = TheStatementTexts();
    if (ZelSessBeginTransaction(FSess) != 0) std::abort();
    for (int32_t row = 1; row <= kStatementRows; ++row) {
      SetParam(FInsert, u"Id", texts.Id[size_t(row - 1)]);
      SetParam(FInsert, u"Name", rows.Name[size_t(row - 1) % rows.Name.size()]);
      SetParam(FInsert, u"Amount", texts.Amount[size_t(row - 1)]);
      if (ZelStmtExecute(FInsert) != 1) std::abort();
    }
    if (ZelSessEndTransaction(FSess) != 0) std::abort();
    return Answer();
  }
  // Kept out of line so that a profiler can collect over it alone.
  [[gnu::noinline]] Answer Ranges() {
    Answer answer;
    const StatementTexts& texts = TheStatementTexts();
    for (int32_t run = 0; run < kRangeRuns; ++run) {
      SetParam(FSelect, u"Lo", texts.Lo[size_t(run)]);
      SetParam(FSelect, u"Hi", texts.Hi[size_t(run)]);
      if (ZelStmtExecute(FSelect) < 0) std::abort();
      Walk(ZelStmtCreateResultTableHdl(FSelect), &answer);
    }
    return answer;
  }
  // The cursor's rows (Id, Amount) in its order; the cursor is deleted.
  Answer Walk(int16_t Cursor, Answer* Into = nullptr) {
    if (Cursor <= 0) std::abort();
    Answer own;
    Answer& answer = Into ? *Into : own;
    // Where the two columns sit, as a client reads it from the field specs
    // (a result may be the table itself with all its columns).
    auto place = [&](const char16_t* Name) {
      TZelFieldSpec spec;
      const int16_t field = ZelTableGetFieldNo(Cursor, Name);
      if (field <= 0 || ZelTableGetFieldSpec(Cursor, field, &spec, sizeof spec) != 0) std::abort();
      return FieldPlace{spec.InternalPosition, spec.InternalSize,
                        ColumnTypeHasNullByte(ZelTableGetDataType(Cursor, field), 6)};
    };
    FPlaces = place(u"Id");
    FAmountPlace = place(u"Amount");
    FRecord.resize(size_t(ZelTableGetRecordSize(Cursor)));
    int32_t id = 0;
    double amount = 0;
    for (int32_t r = ZelTableFirst(Cursor); r >= 0; r = ZelTableMoveBy(Cursor, 1)) {
      if (ZelTableGetRecord(Cursor, FRecord.data(), int32_t(FRecord.size())) != 0) std::abort();
      ReadFieldInt32(FRecord.data(), FPlaces.Offset, FPlaces.Size, id, 6, FPlaces.HasIndicator);
      ReadFieldDouble(FRecord.data(), FAmountPlace.Offset, FAmountPlace.Size, amount, 6, FAmountPlace.HasIndicator);
      answer.Add(int64_t(id));
      answer.AddDouble(amount);
    }
    if (ZelTableDelete(Cursor) != 0) std::abort();
    return own;
  }

  TempDir FDir;
  int16_t FSess = 0, FInsert = 0, FSelect = 0;
  int FRun = 0;
  FieldPlace FPlaces, FAmountPlace;
  std::vector<uint8_t> FRecord;
};

class StatementSqliteSide {
 public:
  StatementSqliteSide() {
    FDb = bench::SqliteOpen(FDir.Path() + "/statements.db", kCacheKB);
    MakeTable("s");
    Insert();
    sqlite3_finalize(FInsert);
    FInsert = nullptr;
    FSelect = bench::SqlitePrepare(FDb, "SELECT id, amount FROM s WHERE id >= ? AND id < ? ORDER BY id");
  }
  ~StatementSqliteSide() {
    for (sqlite3_stmt* s : {FInsert, FSelect}) sqlite3_finalize(s);
    sqlite3_close(FDb);
  }

  void Prepare(int W) {
    if (W != kInsertParams) return;
    sqlite3_finalize(FInsert);
    FInsert = nullptr;
    bench::SqliteExec(FDb, "DROP TABLE IF EXISTS i");
    MakeTable("i");
  }
  // Kept out of line, as the engine's, so that a profiler can collect over
  // it alone.
  [[gnu::noinline]] Answer Run(int W) {
    if (W == kInsertParams) {
      Insert();
      return Answer();
    }
    Answer answer;
    for (int32_t run = 0; run < kRangeRuns; ++run) {
      sqlite3_bind_int(FSelect, 1, RangeLow(run));
      sqlite3_bind_int(FSelect, 2, RangeLow(run) + kRangeWidth);
      while (sqlite3_step(FSelect) == SQLITE_ROW) {
        answer.Add(sqlite3_column_int64(FSelect, 0));
        answer.AddDouble(sqlite3_column_double(FSelect, 1));
      }
      sqlite3_reset(FSelect);
    }
    return answer;
  }
  Answer Finish(int W, Answer Timed) {
    if (W != kInsertParams) return Timed;
    Answer answer;
    sqlite3_stmt* walk = bench::SqlitePrepare(FDb, "SELECT id, amount FROM i");
    while (sqlite3_step(walk) == SQLITE_ROW) {
      answer.Add(sqlite3_column_int64(walk, 0));
      answer.AddDouble(sqlite3_column_double(walk, 1));
    }
    sqlite3_finalize(walk);
    return answer;
  }

 private:
  void MakeTable(const std::string& Name) {
    bench::SqliteExec(FDb, "CREATE TABLE " + Name + "(id INTEGER, name TEXT, amount REAL)");
    bench::SqliteExec(FDb, "CREATE UNIQUE INDEX " + Name + "_id ON " + Name + "(id)");
    FInsert = bench::SqlitePrepare(FDb, ("INSERT INTO " + Name + " VALUES (?, ?, ?)").c_str());
  }
  void Insert() {
    const Rows& rows = TheRows();
    bench::SqliteExec(FDb, "BEGIN");
    for (int32_t row = 1; row <= kStatementRows; ++row) {
      const std::string& name = rows.NameUtf8[size_t(row - 1) % rows.NameUtf8.size()];
      sqlite3_bind_int(FInsert, 1, StatementId(row));
      sqlite3_bind_text(FInsert, 2, name.data(), int(name.size()), SQLITE_STATIC);
      sqlite3_bind_double(FInsert, 3, AmountOf(row));
      if (sqlite3_step(FInsert) != SQLITE_DONE) std::abort();
      sqlite3_reset(FInsert);
    }
    bench::SqliteExec(FDb, "COMMIT");
  }

  TempDir FDir;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FInsert = nullptr;
  sqlite3_stmt* FSelect = nullptr;
};


template <class Side>
void BM_Statements(benchmark::State& State, Side& (*TheSide)()) {
  const int work = int(State.range(0));
  static std::vector<Answer> expected = {ExpectedStatements(kInsertParams), ExpectedStatements(kRangeSelect)};
  bench::TimeWork(State, TheSide(), work, expected[size_t(work)]);
  State.SetItemsProcessed(State.iterations() * (work == kInsertParams ? kStatementRows : kRangeRuns));
}
void BM_StatementEngine(benchmark::State& State) { BM_Statements<StatementEngineSide>(State, Only<StatementEngineSide>); }
void BM_StatementSqlite(benchmark::State& State) { BM_Statements<StatementSqliteSide>(State, Only<StatementSqliteSide>); }


template <class Side>
void BM_Side(benchmark::State& State, Side& (*TheSide)()) {
  const int work = int(State.range(0));
  static std::vector<Answer> expected = {Expected(kAppend), Expected(kWalk), Expected(kLookup), Expected(kFilter)};
  bench::TimeWork(State, TheSide(), work, expected[size_t(work)]);
  State.SetItemsProcessed(State.iterations() * kRows);
}

void BM_Engine(benchmark::State& State) { BM_Side<EngineSide>(State, Only<EngineSide>); }
void BM_Sqlite(benchmark::State& State) { BM_Side<SqliteSide>(State, Only<SqliteSide>); }

int Register() {
  const char* const names[] = {"Append", "Walk", "Lookup", "Filter"};
  for (int w = 0; w < 4; ++w) {
    const std::string name = names[w];
    benchmark::RegisterBenchmark((name + "/Engine").c_str(), BM_Engine)->Arg(w)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/Sqlite").c_str(), BM_Sqlite)->Arg(w)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("MasterDetail/Engine", BM_LinkEngine)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("MasterDetail/Sqlite", BM_LinkSqlite)->Unit(benchmark::kMillisecond);
  const char* const statementNames[] = {"InsertParams", "RangeSelect"};
  for (int w = 0; w < 2; ++w) {
    const std::string name = statementNames[w];
    benchmark::RegisterBenchmark((name + "/Engine").c_str(), BM_StatementEngine)->Arg(w)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/Sqlite").c_str(), BM_StatementSqlite)->Arg(w)->Unit(benchmark::kMillisecond);
  }
  return 0;
}
const int kRegistered = Register();

}  // namespace

BENCHMARK_MAIN();
