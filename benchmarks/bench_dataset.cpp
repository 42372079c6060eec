// The engine's data set against SQLite, in one binary: opening a data set
// and walking a table of 100,000 records in index order, and appending and
// editing records through a data set.
//
// The table is (Id, Key, Name, Amount): Id the engine's record id, Key an
// integer with a unique index, Name a wide string, Amount a float. Keys
// are a scrambled permutation of 1..n, so index order differs from append
// order. The engine keeps it as a level-6 table of a directory database
// opened by a database component (shared, with its lock file, as a program
// opens it); SQLite as t(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name
// TEXT, amount REAL) with a unique index on key. Neither index has a
// collation to apply: its key is an integer.
//
// - walk: the data set opens on the table along the unique index, with a
//   data link asking for a ring of 20 records (a grid of 20 rows), and is
//   walked with Next to its end, Key, Name and Amount read through the
//   fields (AsInteger, AsString, AsFloat) on every record; the data set is
//   closed untimed. The peer steps a prepared "SELECT key, name, amount FROM
//   t ORDER BY key", which walks the same index, reading the three columns
//   (the name as UTF-16, the database's text encoding).
// - edit: into a new empty table of the same form (made untimed), inside
//   one transaction, 100,000 AppendRecord calls (Key, Name, Amount), then
//   the first 10,000 records in record order edited with Edit, two fields
//   set (Name gains a "*", Amount doubles) and Post. The peer binds a
//   prepared INSERT 100,000 times and a prepared UPDATE ... WHERE id = ?
//   10,000 times between BEGIN and COMMIT. Both commits are timed. The
//   answer is the new table read in record order afterwards (untimed), the
//   engine through the data set, SQLite by rowid.
// - search: a second table s(Code, Name, Amount) of the same rows, Code a
//   text with an index ("C" and the key), Name the same unindexed text.
//   The data set (record order, the same ring of 20) makes 1,000 Locate
//   calls by Code, reading Name and Amount of each record found, 100 by
//   Name, reading Code, and one filtered walk: Filter "Amount < X" (about a
//   tenth of the rows) switched on and walked to its end reading Code and
//   Name (switched off untimed). The peer runs the same conditions as
//   prepared "SELECT ... WHERE code = ? LIMIT 1", "... WHERE name = ? LIMIT
//   1" and "SELECT code, name FROM s WHERE amount < X" (rowid order, as the
//   engine's filter walks record order). The engine's texts compare under
//   its built-in collation (case-insensitive); the peer's columns are
//   COLLATE NOCASE, its index on code too. The database component's
//   automatic indexes are switched off for this case, so the name locates
//   and the filter scan the table on both sides (with them on, the first
//   run makes an index for each condition and the later ones use it).
// One cache budget on each side. Every run of either side must give the
// answer (count and checksum over the values in the order read) worked out
// from the rows directly.
//
// - keystroke: the register's incremental search. A table in the register's
//   shape (KOD, MEGNEV, LEIRAS) of ZEL_BENCH_SEARCH_ROWS rows (1,000,000
//   unless set), names of generated lower-case words (unique, so that the
//   engine's built-in collation and SQLite's binary order agree), an index
//   on the name on both sides. The engine's table component opens it along
//   that index with a data link asking for 20 buffers, as a grid of 20 rows
//   does; each keystroke is FindNearest on the prefix typed so far (200
//   names typed character by character), then every field of the 20 rows the
//   ring holds is read through the link. SQLite answers each keystroke with
//   prepared queries over its index giving the same 20 rows (up to 9 before
//   the first name at or after the prefix, it and the rows after it, more
//   before near the end) and reads the same columns. Both check the rows
//   against a model sorted in memory. Two smaller figures ride along: what a
//   grid's repaint asks after the move (RecordCount, IsSequenced, RecNo), and
//   the keystrokes on the 646-row register table under the Hungarian
//   collation.
//
// - query: the query component. A table in the register's shape and made as
//   the register makes it (KOD under the Hungarian collation with a unique
//   index, MEGNEV under it with the name index, LEIRAS a wide memo), one row
//   per key (KOD the six-digit code 100000 + key, MEGNEV the key's name),
//   stored in scrambled order. A query "SELECT KOD, MEGNEV ... WHERE KOD >=
//   :Lo AND KOD <= :Hi ORDER BY KOD" is prepared once and run 10,000 times,
//   each with a range of 20 codes: the values set, the query opened (a data
//   link asking for a ring of 20, as a grid does), its rows read through the
//   fields to the end, and closed. Closing unprepares the statement, so
//   every later open prepares it again, as the component does for its user.
//   The peer binds the same statement, prepared once, over a UTF-16 table
//   whose two text columns and indexes use an ICU Hungarian collation of the
//   same strength, steps it and reads both columns as UTF-16.
//
// ZEL_BENCH_ROWS changes the number of rows, for runs under a profiler. The
// timed work of each case is a function of its side kept out of line (the
// edit case's EngineSide::Edit and SqliteSide::Edit, for example), so that
// callgrind's --toggle-collect counts exactly it.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks/BenchAnswer.h"
#include "benchmarks/BenchHungarian.h"
#include "benchmarks/BenchSearchRing.h"
#include "benchmarks/BenchSqlite.h"
#include "benchmarks/BenchTempDir.h"
#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCallInterfaceRelations.h"
#include "engine/client/ZelDataSet.h"
#include "engine/client/ZelDatabase.h"
#include "engine/client/ZelQuery.h"
#include "engine/foundation/text/KxStrUtils.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/testsupport/ZelSourceRoot.h"
#include "platform/data/DataSource.h"
#include "platform/os/OsString.h"

namespace {

int RowCount() {
  const char* rows = std::getenv("ZEL_BENCH_ROWS");
  return rows && std::atoi(rows) >= 100 ? std::atoi(rows) : 100000;
}
const int kRows = RowCount();
constexpr int32_t kCacheKB = 64 * 1024;
constexpr int kRing = 20;

// 7919 is prime to every row count used, so Key runs through 1..n once.
int32_t KeyOf(int32_t Row) { return 1 + int32_t((int64_t(Row) * 7919) % kRows); }
double AmountOf(int32_t Row) { return Row * 0.25 + 1.0 / 3.0; }
String NameOf(int32_t Row) {
  static const char16_t* const kWords[] = {u"Kovács", u"Szabó", u"Tóth",  u"Nagy",  u"Horváth", u"Varga",
                                           u"Kiss",   u"Molnár", u"Németh", u"Farkas", u"Balogh", u"Papp"};
  return String(kWords[Row % 12]) + u" " + kWords[(Row / 12) % 12] + u" " + os::Utf8ToString(std::to_string(Row));
}

using bench::Answer;

// A table made smaller for a profiler has each of its rows edited once at
// most.
const int kEdits = std::min(10000, kRows);
enum Work { kWalk, kEdit, kSearch };

// The search case: which rows are looked for, and the filter's bound.
constexpr int kCodeLocates = 1000;
constexpr int kNameLocates = 100;
String CodeOf(int32_t Row) {
  char text[16];
  std::snprintf(text, sizeof text, "C%07d", KeyOf(Row));
  return os::Utf8ToString(text);
}
int32_t CodeLocateRow(int I) { return 1 + int32_t((int64_t(I) * 7919 * 31 + 17) % kRows); }
int32_t NameLocateRow(int I) { return 1 + int32_t((int64_t(I) * 1000003 + 5) % kRows); }
double AmountBound() { return kRows * 0.025 + 0.5; }

Answer ExpectedSearch() {
  Answer answer;
  for (int i = 0; i < kCodeLocates; ++i) {
    answer.AddText(NameOf(CodeLocateRow(i)));
    answer.AddDouble(AmountOf(CodeLocateRow(i)));
  }
  for (int i = 0; i < kNameLocates; ++i) answer.AddText(CodeOf(NameLocateRow(i)));
  for (int32_t row = 1; row <= kRows; ++row)
    if (AmountOf(row) < AmountBound()) {
      answer.AddText(CodeOf(row));
      answer.AddText(NameOf(row));
    }
  return answer;
}

String EditedName(int32_t Row) { return NameOf(Row) + u"*"; }
double EditedAmount(int32_t Row) { return AmountOf(Row) * 2; }

// The rows in record order after the edits.
Answer ExpectedEdit() {
  Answer answer;
  for (int32_t row = 1; row <= kRows; ++row) {
    const bool edited = row <= kEdits;
    answer.Add(KeyOf(row));
    answer.AddText(edited ? EditedName(row) : NameOf(row));
    answer.AddDouble(edited ? EditedAmount(row) : AmountOf(row));
  }
  return answer;
}

// The rows in key order: the answer of a walk along the index.
Answer Expected() {
  std::vector<int32_t> rowOfKey(size_t(kRows) + 1);
  for (int32_t row = 1; row <= kRows; ++row) rowOfKey[size_t(KeyOf(row))] = row;
  Answer answer;
  for (int32_t key = 1; key <= kRows; ++key) {
    const int32_t row = rowOfKey[size_t(key)];
    answer.Add(key);
    answer.AddText(NameOf(row));
    answer.AddDouble(AmountOf(row));
  }
  return answer;
}

class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-dataset") {}
};

// ---- the engine's data set --------------------------------------------------------------------------

// A data set on one table of its database along one index, as the table
// component will open it.
class TableDataSet : public TZelDataSet {
 public:
  using TZelDataSet::TZelDataSet;
  using TZelDataSet::OpenCursor;
  String TableName, IndexName;

 protected:
  void OpenCursor() override {
    TZelDatabase* db = Database();
    const int16_t rltn = db->OpenTable(TableName, String(), false, kZelAllAccessRights, tfmDefault);
    const int16_t table = rltn > 0 ? ZelTableCreate(rltn, u"bench") : int16_t(-1);
    if (table <= 0 || (!IndexName.empty() && ZelTableSetIndex(table, IndexName.c_str(), false) != 0)) std::abort();
    SetTableHandle(table);
  }
};

class Window : public TDataLink {
 public:
  Window() { SetBufferCount(kRing); }
};

TZelFieldSpec Column(const String& Name, int16_t Type, int32_t Param = 0) {
  TZelFieldSpec spec;
  zelclient::SetFieldText(spec.Name, Name);
  spec.FldType = Type;
  spec.Param = Param;
  return spec;
}

// Starts the client and connects a database component on Dir, as a program
// opens its directory: shared, with the table files' lock files.
std::unique_ptr<TZelDatabase> StartDatabase(const String& Name, const bench::TempDir& Dir) {
  ZelClientStartup();
  auto database = std::make_unique<TZelDatabase>();
  database->SetDatabaseName(Name);
  database->SetLocation(os::Utf8ToString(Dir.Path()));
  database->SetCacheSizeKB(kCacheKB);
  database->SetConnected(true);
  return database;
}

class EngineSide {
 public:
  EngineSide() {
    FDatabase = StartDatabase(u"Bench", FDir);
    MakeTable();
    FDataSet = std::make_unique<TableDataSet>();
    FDataSet->SetDatabaseName(u"Bench");
    FDataSet->TableName = u"T";
    FDataSet->IndexName = u"ByKey";
    FSource = std::make_unique<TDataSource>(nullptr, FDataSet.get());
    FWindow.SetDataSource(FSource.get());
  }
  ~EngineSide() {
    FSearchWindow.SetDataSource(nullptr);
    FSearchSource.reset();
    FSearchSet.reset();
    FWindow.SetDataSource(nullptr);
    FSource.reset();
    FDataSet.reset();
    FDatabase.reset();
    ZelClientShutdown();
  }

  void Prepare(int W) {
    if (W == kSearch) return PrepareSearch();
    if (W != kEdit) return;
    const String name = u"E" + os::Utf8ToString(std::to_string(++FRun));
    MakeEmptyTable(name);
    FEditSet = std::make_unique<TableDataSet>();
    FEditSet->SetDatabaseName(u"Bench");
    FEditSet->TableName = name;
    FEditSet->Open();
  }

  Answer Run(int W) { return W == kWalk ? Walk() : W == kEdit ? Edit() : Search(); }

  Answer Finish(int W, Answer Timed) {
    if (W == kSearch) {
      FSearchSet->SetFiltered(false);
      return Timed;
    }
    if (W == kWalk) {
      FDataSet->Close();
      return Timed;
    }
    // Read back through the data set, in record order.
    FEditSet->First();
    const Answer answer = ReadToEnd(*FEditSet);
    FEditSet.reset();
    return answer;
  }

 private:
  [[gnu::noinline]] Answer Walk() {
    FDataSet->Open();
    return ReadToEnd(*FDataSet);
  }

  // Key, Name and Amount of every record from the current one on.
  static Answer ReadToEnd(TZelDataSet& ds) {
    Answer answer;
    TField& key = ds.FieldByName(u"Key");
    TField& name = ds.FieldByName(u"Name");
    TField& amount = ds.FieldByName(u"Amount");
    for (; !ds.Eof(); ds.Next()) {
      answer.Add(key.AsInteger());
      answer.AddText(name.AsString());
      answer.AddDouble(amount.AsFloat());
    }
    return answer;
  }

  [[gnu::noinline]] Answer Edit() {
    TZelDataSet& ds = *FEditSet;
    FDatabase->StartTransaction();
    for (int32_t row = 1; row <= kRows; ++row)
      ds.AppendRecord({Variant(), Variant(KeyOf(row)), Variant(NameOf(row)), Variant(AmountOf(row))});
    TField& name = ds.FieldByName(u"Name");
    TField& amount = ds.FieldByName(u"Amount");
    ds.First();
    for (int32_t row = 1; row <= kEdits; ++row) {
      ds.Edit();
      name.SetAsString(EditedName(row));
      amount.SetAsFloat(EditedAmount(row));
      ds.Post();
      ds.Next();
    }
    FDatabase->Commit();
    return Answer();
  }

  // The search table made once and its data set opened as a user has it
  // open, untimed.
  void PrepareSearch() {
    if (FSearchSet) return;
    // Like the peer, the engine scans for the unindexed column: the indexes
    // it would otherwise make for a condition are not made.
    FDatabase->SetAutoCreateIndexes(false);
    MakeSearchTable();
    FSearchSet = std::make_unique<TableDataSet>();
    FSearchSet->SetDatabaseName(u"Bench");
    FSearchSet->TableName = u"S";
    FSearchSource = std::make_unique<TDataSource>(nullptr, FSearchSet.get());
    FSearchWindow.SetDataSource(FSearchSource.get());
    FSearchSet->Open();
  }

  [[gnu::noinline]] Answer Search() {
    TZelDataSet& ds = *FSearchSet;
    TField& code = ds.FieldByName(u"Code");
    TField& name = ds.FieldByName(u"Name");
    TField& amount = ds.FieldByName(u"Amount");
    Answer answer;
    for (int i = 0; i < kCodeLocates; ++i) {
      if (!ds.Locate(u"Code", Variant(CodeOf(CodeLocateRow(i))), TLocateOptions())) std::abort();
      answer.AddText(name.AsString());
      answer.AddDouble(amount.AsFloat());
    }
    for (int i = 0; i < kNameLocates; ++i) {
      if (!ds.Locate(u"Name", Variant(NameOf(NameLocateRow(i))), TLocateOptions())) std::abort();
      answer.AddText(code.AsString());
    }
    ds.SetFilterText(u"Amount < " + FloatToStrStd(AmountBound()));
    ds.SetFiltered(true);
    for (; !ds.Eof(); ds.Next()) {
      answer.AddText(code.AsString());
      answer.AddText(name.AsString());
    }
    return answer;
  }

  void MakeSearchTable() {
    const int16_t sess = FDatabase->Handle();
    TZelTableInfo info;
    zelclient::SetFieldText(info.FileName, String(u"S"));
    info.Level = 6;
    info.Capacity = kRows;
    const TZelFieldSpec fields[] = {Column(u"Id", zel::ctRecordId), Column(u"Code", zel::ctWideString, 12),
                                    Column(u"Name", zel::ctWideString, 40), Column(u"Amount", zel::ctFloat)};
    TZelKeySpec key;
    zelclient::SetFieldText(key.Name, String(u"ByCode"));
    zelclient::SetFieldText(key.Fields, String(u"Code"));
    if (ZelSessCreateTable(sess, &info, u"", 4, fields, 1, &key, 0, nullptr, 0, nullptr) != 0) std::abort();
    TableDataSet fill;
    fill.SetDatabaseName(u"Bench");
    fill.TableName = u"S";
    fill.Open();
    FDatabase->StartTransaction();
    for (int32_t row = 1; row <= kRows; ++row)
      fill.AppendRecord({Variant(), Variant(CodeOf(row)), Variant(NameOf(row)), Variant(AmountOf(row))});
    FDatabase->Commit();
    fill.Close();
  }

  void MakeEmptyTable(const String& Name) {
    TZelTableInfo info;
    zelclient::SetFieldText(info.FileName, Name);
    info.Level = 6;
    info.Capacity = kRows;
    const TZelFieldSpec fields[] = {Column(u"Id", zel::ctRecordId), Column(u"Key", zel::ctInteger),
                                    Column(u"Name", zel::ctWideString, 40), Column(u"Amount", zel::ctFloat)};
    if (ZelSessCreateTable(FDatabase->Handle(), &info, u"", 4, fields, 0, nullptr, 0, nullptr, 0, nullptr) != 0)
      std::abort();
  }

  void MakeTable() {
    const int16_t sess = FDatabase->Handle();
    TZelTableInfo info;
    zelclient::SetFieldText(info.FileName, String(u"T"));
    info.Level = 6;
    info.Capacity = kRows;
    const TZelFieldSpec fields[] = {Column(u"Id", zel::ctRecordId), Column(u"Key", zel::ctInteger),
                                    Column(u"Name", zel::ctWideString, 40), Column(u"Amount", zel::ctFloat)};
    TZelKeySpec key;
    zelclient::SetFieldText(key.Name, String(u"ByKey"));
    zelclient::SetFieldText(key.Fields, String(u"Key"));
    if (ZelSessCreateTable(sess, &info, u"", 4, fields, 1, &key, 0, nullptr, 0, nullptr) != 0) std::abort();
    const int16_t rltn = FDatabase->OpenTable(u"T", String(), false, kZelAllAccessRights, tfmDefault);
    const int16_t t = rltn > 0 ? ZelTableCreate(rltn, u"fill") : int16_t(-1);
    if (t <= 0) std::abort();
    TZelFieldSpec spec[5];
    for (int16_t f = 1; f <= 4; ++f)
      if (ZelTableGetFieldSpec(t, f, &spec[f], sizeof spec[f]) != 0) std::abort();
    const int level = ZelTableGetRltnVersion(t);
    std::vector<uint8_t> rec(size_t(ZelTableGetRecordSize(t)));
    auto nb = [&](int f) { return (spec[f].Options & 8) != 0; };
    if (ZelSessBeginTransaction(sess) != 0) std::abort();
    for (int32_t row = 1; row <= kRows; ++row) {
      if (ZelTableAppend(t) != 0 || ZelTableGetRecord(t, rec.data(), int32_t(rec.size())) != 0) std::abort();
      WriteFieldInt32(rec.data(), spec[2].InternalPosition, spec[2].InternalSize, false, KeyOf(row), level, nb(2));
      WriteFieldWideString(rec.data(), spec[3].InternalPosition, spec[3].InternalSize, false, NameOf(row), level,
                           nb(3));
      WriteFieldDouble(rec.data(), spec[4].InternalPosition, spec[4].InternalSize, false, AmountOf(row), level,
                       nb(4));
      if (ZelTableSetRecord(t, rec.data(), int32_t(rec.size())) != 0 || ZelTableAppendConfirm(t) != 0) std::abort();
    }
    if (ZelSessEndTransaction(sess) != 0) std::abort();
    ZelTableDelete(t);
  }

  TempDir FDir;
  std::unique_ptr<TZelDatabase> FDatabase;
  std::unique_ptr<TableDataSet> FDataSet;
  std::unique_ptr<TableDataSet> FEditSet;
  int FRun = 0;
  std::unique_ptr<TDataSource> FSource;
  Window FWindow;
  std::unique_ptr<TableDataSet> FSearchSet;
  std::unique_ptr<TDataSource> FSearchSource;
  Window FSearchWindow;
};

// ---- SQLite -------------------------------------------------------------------------------------------------

class SqliteSide {
 public:
  SqliteSide() {
    FDb = bench::SqliteOpen(FDir.Path() + "/bench.db", kCacheKB);
    // Texts kept as UTF-16, as the engine keeps them: reading them back
    // converts nothing on either side.
    bench::SqliteExec(FDb, "PRAGMA encoding='UTF-16le'");
    bench::SqliteExec(FDb, "CREATE TABLE t(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT, amount REAL)");
    bench::SqliteExec(FDb, "CREATE UNIQUE INDEX t_key ON t(key)");
    sqlite3_stmt* insert = bench::SqlitePrepare(FDb, "INSERT INTO t(key, name, amount) VALUES (?, ?, ?)");
    bench::SqliteExec(FDb, "BEGIN");
    InsertRows(insert);
    bench::SqliteExec(FDb, "COMMIT");
    sqlite3_finalize(insert);
    FWalk = bench::SqlitePrepare(FDb, "SELECT key, name, amount FROM t ORDER BY key");
  }
  ~SqliteSide() {
    for (sqlite3_stmt* st : {FInsert, FUpdate, FReadBack, FByCode, FByName, FFiltered}) sqlite3_finalize(st);
    sqlite3_finalize(FWalk);
    sqlite3_close(FDb);
  }

  void Prepare(int W) {
    if (W == kSearch) return PrepareSearch();
    if (W != kEdit) return;
    sqlite3_finalize(FInsert);
    sqlite3_finalize(FUpdate);
    sqlite3_finalize(FReadBack);
    bench::SqliteExec(FDb, "DROP TABLE IF EXISTS e");
    bench::SqliteExec(FDb, "CREATE TABLE e(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT, amount REAL)");
    FInsert = bench::SqlitePrepare(FDb, "INSERT INTO e(key, name, amount) VALUES (?, ?, ?)");
    FUpdate = bench::SqlitePrepare(FDb, "UPDATE e SET name = ?, amount = ? WHERE id = ?");
    FReadBack = bench::SqlitePrepare(FDb, "SELECT key, name, amount FROM e ORDER BY id");
  }

  Answer Run(int W) { return W == kWalk ? Read(FWalk) : W == kEdit ? Edit() : Search(); }

  Answer Finish(int W, Answer Timed) { return W == kEdit ? Read(FReadBack) : Timed; }

 private:
  Answer Read(sqlite3_stmt* Select) {
    Answer answer;
    while (sqlite3_step(Select) == SQLITE_ROW) {
      answer.Add(sqlite3_column_int(Select, 0));
      const auto* name = static_cast<const char16_t*>(sqlite3_column_text16(Select, 1));
      answer.AddText(std::u16string_view(name, size_t(sqlite3_column_bytes16(Select, 1)) / 2));
      answer.AddDouble(sqlite3_column_double(Select, 2));
    }
    sqlite3_reset(Select);
    return answer;
  }

  void PrepareSearch() {
    if (FByCode) return;
    bench::SqliteExec(FDb,
                      "CREATE TABLE s(id INTEGER PRIMARY KEY, code TEXT COLLATE NOCASE NOT NULL, "
                      "name TEXT COLLATE NOCASE, amount REAL)");
    bench::SqliteExec(FDb, "CREATE INDEX s_code ON s(code)");
    sqlite3_stmt* insert = bench::SqlitePrepare(FDb, "INSERT INTO s(code, name, amount) VALUES (?, ?, ?)");
    bench::SqliteExec(FDb, "BEGIN");
    for (int32_t row = 1; row <= kRows; ++row) {
      const String code = CodeOf(row), name = NameOf(row);
      sqlite3_bind_text16(insert, 1, code.data(), int(code.size() * 2), SQLITE_TRANSIENT);
      sqlite3_bind_text16(insert, 2, name.data(), int(name.size() * 2), SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 3, AmountOf(row));
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    bench::SqliteExec(FDb, "COMMIT");
    sqlite3_finalize(insert);
    FByCode = bench::SqlitePrepare(FDb, "SELECT name, amount FROM s WHERE code = ? LIMIT 1");
    FByName = bench::SqlitePrepare(FDb, "SELECT code FROM s WHERE name = ? LIMIT 1");
    FFiltered = bench::SqlitePrepare(FDb, "SELECT code, name FROM s WHERE amount < ?");
  }

  static void AddText(Answer& A, sqlite3_stmt* Select, int Column) {
    const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(Select, Column));
    A.AddText(std::u16string_view(text, size_t(sqlite3_column_bytes16(Select, Column)) / 2));
  }

  Answer Search() {
    Answer answer;
    for (int i = 0; i < kCodeLocates; ++i) {
      const String code = CodeOf(CodeLocateRow(i));
      sqlite3_bind_text16(FByCode, 1, code.data(), int(code.size() * 2), SQLITE_TRANSIENT);
      if (sqlite3_step(FByCode) != SQLITE_ROW) std::abort();
      AddText(answer, FByCode, 0);
      answer.AddDouble(sqlite3_column_double(FByCode, 1));
      sqlite3_reset(FByCode);
    }
    for (int i = 0; i < kNameLocates; ++i) {
      const String name = NameOf(NameLocateRow(i));
      sqlite3_bind_text16(FByName, 1, name.data(), int(name.size() * 2), SQLITE_TRANSIENT);
      if (sqlite3_step(FByName) != SQLITE_ROW) std::abort();
      AddText(answer, FByName, 0);
      sqlite3_reset(FByName);
    }
    sqlite3_bind_double(FFiltered, 1, AmountBound());
    while (sqlite3_step(FFiltered) == SQLITE_ROW) {
      AddText(answer, FFiltered, 0);
      AddText(answer, FFiltered, 1);
    }
    sqlite3_reset(FFiltered);
    return answer;
  }

  static void InsertRows(sqlite3_stmt* Insert) {
    for (int32_t row = 1; row <= kRows; ++row) {
      const String name = NameOf(row);
      sqlite3_bind_int(Insert, 1, KeyOf(row));
      sqlite3_bind_text16(Insert, 2, name.data(), int(name.size() * 2), SQLITE_TRANSIENT);
      sqlite3_bind_double(Insert, 3, AmountOf(row));
      if (sqlite3_step(Insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(Insert);
    }
  }

  [[gnu::noinline]] Answer Edit() {
    bench::SqliteExec(FDb, "BEGIN");
    InsertRows(FInsert);
    for (int32_t row = 1; row <= kEdits; ++row) {
      const String name = EditedName(row);
      sqlite3_bind_text16(FUpdate, 1, name.data(), int(name.size() * 2), SQLITE_TRANSIENT);
      sqlite3_bind_double(FUpdate, 2, EditedAmount(row));
      sqlite3_bind_int(FUpdate, 3, row);
      if (sqlite3_step(FUpdate) != SQLITE_DONE) std::abort();
      sqlite3_reset(FUpdate);
    }
    bench::SqliteExec(FDb, "COMMIT");
    return Answer();
  }

 private:
  TempDir FDir;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FWalk = nullptr;
  sqlite3_stmt* FInsert = nullptr;
  sqlite3_stmt* FUpdate = nullptr;
  sqlite3_stmt* FReadBack = nullptr;
  sqlite3_stmt* FByCode = nullptr;
  sqlite3_stmt* FByName = nullptr;
  sqlite3_stmt* FFiltered = nullptr;
};

// ---- the register's incremental search ------------------------------------------------------------

int SearchRows() {
  const char* rows = std::getenv("ZEL_BENCH_SEARCH_ROWS");
  return rows && std::atoi(rows) >= 1000 ? std::atoi(rows) : 1000000;
}
const int kSearchRows = SearchRows();
constexpr int kTyped = 200;
constexpr int kBefore = (kRing - 1) / 2;

// Unique names of lower-case words: three words and the row number spelt
// in letters, run together (no blanks or marks, whose weights a collation
// may treat apart from the letters').
String SearchNameOf(int32_t Row) {
  static const char16_t* const kWords[] = {u"asztalos", u"pek", u"kovacs", u"lakatos", u"molnar", u"acs",
                                           u"fodrasz", u"kertesz", u"festo", u"tanar", u"orvos", u"mernok",
                                           u"szabo", u"varro", u"hentes", u"kalauz"};
  String name = String(kWords[Row % 16]) + kWords[(Row / 16) % 16] + kWords[(Row / 256) % 16];
  for (int32_t n = Row; n > 0; n /= 26) name += char16_t(u'a' + n % 26);
  return name;
}
String SearchCodeOf(int32_t Row) { return os::Utf8ToString(std::to_string(100000 + Row % 900000)); }

// The prefixes typed: each of kTyped names, one character more each time.
const std::vector<String>& Keystrokes() {
  static const std::vector<String> keys = [] {
    std::vector<String> k;
    for (int i = 0; i < kTyped; ++i) {
      const String name = SearchNameOf(1 + int32_t((int64_t(i) * 104729) % kSearchRows));
      for (size_t n = 1; n <= name.size(); ++n) k.push_back(name.substr(0, n));
    }
    return k;
  }();
  return keys;
}

// The rows a ring of 20 holds after the search: up to 9 before the first
// name at or after the key, then on; more before near the end.
Answer ExpectedKeystrokes() {
  std::vector<std::pair<String, int32_t>> sorted;
  for (int32_t row = 1; row <= kSearchRows; ++row) sorted.emplace_back(SearchNameOf(row), row);
  std::sort(sorted.begin(), sorted.end());
  Answer answer;
  const int64_t n = int64_t(sorted.size());
  for (const String& key : Keystrokes()) {
    int64_t at = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(key, int32_t(0))) - sorted.begin();
    if (at == n) at = n - 1;
    int64_t first = std::max<int64_t>(0, at - kBefore);
    first = std::max<int64_t>(0, std::min(first, n - kRing));
    for (int64_t i = first; i < std::min(n, first + kRing); ++i) {
      answer.AddText(SearchCodeOf(sorted[size_t(i)].second));
      answer.AddText(sorted[size_t(i)].first);
      answer.AddText(u"");
    }
  }
  return answer;
}

enum SearchWork { kKeystroke, kRepaint };

class KeystrokeEngine {
 public:
  KeystrokeEngine(const String& Database, int Rows, const String& Collation,
                  const std::vector<String>* Names = nullptr)
      : FName(Database) {
    FDatabase = StartDatabase(Database, FDir);
    Fill(Rows, Collation, Names);
    FTable = std::make_unique<TZelTable>();
    FTable->SetDatabaseName(Database);
    FTable->SetTableName(u"Morvint");
    FTable->SetIndexName(u"INDMN");
    FTable->Open();
    FSource = std::make_unique<TDataSource>(nullptr, FTable.get());
    FWindow.SetDataSource(FSource.get());
  }
  ~KeystrokeEngine() {
    FWindow.SetDataSource(nullptr);
    FSource.reset();
    FTable.reset();
    FDatabase.reset();
    ZelClientShutdown();
  }
  void Prepare(int) {}
  Answer Run(int W) { return Type(Keystrokes(), W == kRepaint); }
  Answer Finish(int, Answer Timed) { return Timed; }

  [[gnu::noinline]] Answer Type(const std::vector<String>& Keys, bool Repaint) {
    Answer answer;
    TField& kod = FTable->FieldByName(u"KOD");
    TField& name = FTable->FieldByName(u"MEGNEV");
    TField& memo = FTable->FieldByName(u"LEIRAS");
    for (const String& key : Keys) {
      FTable->FindNearest({Variant(key)});
      if (Repaint) {
        // What a grid asks when it repaints: the scroll bar's range and place.
        benchmark::DoNotOptimize(FTable->RecordCount());
        benchmark::DoNotOptimize(FTable->IsSequenced());
        benchmark::DoNotOptimize(FTable->RecNo());
      }
      bench::ReadRing(FWindow, {&kod, &name, &memo}, answer);
    }
    return answer;
  }

 private:
  class Ring : public TDataLink {
   public:
    Ring() { SetBufferCount(kRing); }
  };

  void Fill(int Rows, const String& Collation, const std::vector<String>* Names) {
    TZelTable table;
    table.SetDatabaseName(FName);
    table.SetTableName(u"Morvint");
    table.SetCapacity(Rows);
    table.FieldDefsZel().Add(u"KOD", zelds::dtWideString, true, 6);
    table.FieldDefsZel().Add(u"MEGNEV", zelds::dtWideString, false, Collation, 200);
    table.FieldDefsZel().Add(u"LEIRAS", zelds::dtWideMemo, false, 0);
    table.IndexDefs().Add(u"INDMN", u"MEGNEV", {});
    table.CreateTable();
    table.Open();
    FDatabase->StartTransaction();
    for (int32_t row = 1; row <= Rows; ++row)
      table.AppendRecord({Variant(Names ? (*Names)[size_t(2 * (row - 1))] : SearchCodeOf(row)),
                          Variant(Names ? (*Names)[size_t(2 * (row - 1) + 1)] : SearchNameOf(row))});
    FDatabase->Commit();
  }

  String FName;
  TempDir FDir;
  std::unique_ptr<TZelDatabase> FDatabase;
  std::unique_ptr<TZelTable> FTable;
  std::unique_ptr<TDataSource> FSource;
  Ring FWindow;
};

class KeystrokeSqlite {
 public:
  KeystrokeSqlite() {
    FDb = bench::SqliteOpen(FDir.Path() + "/search.db", kCacheKB);
    bench::SqliteExec(FDb, "PRAGMA encoding='UTF-16le'");
    bench::SqliteExec(FDb, "CREATE TABLE m(id INTEGER PRIMARY KEY, kod TEXT NOT NULL, megnev TEXT, leiras TEXT)");
    bench::SqliteExec(FDb, "CREATE INDEX indmn ON m(megnev)");
    sqlite3_stmt* insert = bench::SqlitePrepare(FDb, "INSERT INTO m(kod, megnev) VALUES (?, ?)");
    bench::SqliteExec(FDb, "BEGIN");
    for (int32_t row = 1; row <= kSearchRows; ++row) {
      const String kod = SearchCodeOf(row), name = SearchNameOf(row);
      sqlite3_bind_text16(insert, 1, kod.data(), int(kod.size() * 2), SQLITE_TRANSIENT);
      sqlite3_bind_text16(insert, 2, name.data(), int(name.size() * 2), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    bench::SqliteExec(FDb, "COMMIT");
    sqlite3_finalize(insert);
    FAfter = bench::SqlitePrepare(FDb, "SELECT kod, megnev, leiras FROM m WHERE megnev >= ? ORDER BY megnev LIMIT ?");
    FBefore =
        bench::SqlitePrepare(FDb, "SELECT kod, megnev, leiras FROM m WHERE megnev < ? ORDER BY megnev DESC LIMIT ?");
  }
  ~KeystrokeSqlite() {
    sqlite3_finalize(FAfter);
    sqlite3_finalize(FBefore);
    sqlite3_close(FDb);
  }
  void Prepare(int) {}
  Answer Finish(int, Answer Timed) { return Timed; }

  [[gnu::noinline]] Answer Run(int) {
    Answer answer;
    for (const String& key : Keystrokes())
      for (const bench::RingRow& row : FRing.Fetch(FAfter, FBefore, key))
        for (const String& value : row) answer.AddText(value);
    return answer;
  }

 private:
  TempDir FDir;
  bench::SqliteRing FRing{kRing, kBefore, 3};
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FAfter = nullptr;
  sqlite3_stmt* FBefore = nullptr;
};

KeystrokeEngine& SearchEngine() {
  static KeystrokeEngine side(u"Search", kSearchRows, String());
  return side;
}

void BM_KeystrokeEngine(benchmark::State& State) {
  static const Answer expected = ExpectedKeystrokes();
  bench::TimeWork(State, SearchEngine(), int(State.range(0)), expected);
  State.SetItemsProcessed(State.iterations() * int64_t(Keystrokes().size()));
}
void BM_KeystrokeSqlite(benchmark::State& State) {
  static const Answer expected = ExpectedKeystrokes();
  static KeystrokeSqlite side;
  bench::TimeWork(State, side, kKeystroke, expected);
  State.SetItemsProcessed(State.iterations() * int64_t(Keystrokes().size()));
}

// The register's own table (646 rows, Hungarian names), the delivered code
// list read from the source tree; the keystrokes type every name.
void BM_KeystrokeRegister(benchmark::State& State) {
  static std::vector<String> pairs, keys;
  if (pairs.empty()) {
    std::ifstream in(std::string(zeltest::SourceRoot()) + "/app/data/Morvint.csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      const size_t a = line.find(';'), b = line.find(';', a + 1);
      if (b == std::string::npos) continue;
      pairs.push_back(os::Utf8ToString(line.substr(0, a)));
      pairs.push_back(os::Utf8ToString(line.substr(a + 1, b - a - 1)));
    }
    for (size_t i = 1; i < pairs.size(); i += 2)
      for (size_t n = 1; n <= pairs[i].size(); ++n) keys.push_back(pairs[i].substr(0, n));
  }
  if (pairs.empty()) {
    State.SkipWithError("app/data/Morvint.csv not found");
    return;
  }
  static KeystrokeEngine side(u"Register", int(pairs.size() / 2), u"Hungarian", &pairs);
  for (auto _ : State) benchmark::DoNotOptimize(side.Type(keys, false));
  State.SetItemsProcessed(State.iterations() * int64_t(keys.size()));
}

// ---- a parameterised query ------------------------------------------------------------------------

constexpr int kQueryRuns = 10000;
constexpr int kQueryRows = 20;
String QueryCodeOf(int32_t Key) { return os::Utf8ToString(std::to_string(100000 + Key)); }
// The first key of run I's range.
int32_t QueryFirstKey(int I) { return 1 + int32_t((int64_t(I) * 7919) % (kRows - kQueryRows)); }

Answer ExpectedQueries() {
  Answer answer;
  for (int i = 0; i < kQueryRuns; ++i)
    for (int32_t key = QueryFirstKey(i); key < QueryFirstKey(i) + kQueryRows; ++key) {
      answer.AddText(QueryCodeOf(key));
      answer.AddText(NameOf(key));
    }
  return answer;
}

class QueryEngine {
 public:
  QueryEngine() {
    FDatabase = StartDatabase(u"Query", FDir);
    Fill();
    FQuery = std::make_unique<zelds::TZelQuery>();
    FQuery->SetDatabaseName(u"Query");
    FQuery->SetSQLW(u"SELECT KOD, MEGNEV FROM Morvint WHERE KOD >= :Lo AND KOD <= :Hi ORDER BY KOD");
    for (const char16_t* name : {u"Lo", u"Hi"}) {
      FQuery->ParamByName(name).SetDataType(ftWideString);
      FQuery->ParamByName(name).SetSize(6);
    }
    FSource = std::make_unique<TDataSource>(nullptr, FQuery.get());
    FWindow.SetDataSource(FSource.get());
    FQuery->Prepare();
  }
  ~QueryEngine() {
    FWindow.SetDataSource(nullptr);
    FSource.reset();
    FQuery.reset();
    FDatabase.reset();
    ZelClientShutdown();
  }
  void Prepare(int) {}
  Answer Finish(int, Answer Timed) { return Timed; }

  [[gnu::noinline]] Answer Run(int) {
    Answer answer;
    zelds::TZelQuery& q = *FQuery;
    TParam& lo = q.ParamByName(u"Lo");
    TParam& hi = q.ParamByName(u"Hi");
    for (int i = 0; i < kQueryRuns; ++i) {
      lo.SetAsWideString(QueryCodeOf(QueryFirstKey(i)));
      hi.SetAsWideString(QueryCodeOf(QueryFirstKey(i) + kQueryRows - 1));
      q.Open();
      TField& kod = q.FieldByName(u"KOD");
      TField& name = q.FieldByName(u"MEGNEV");
      for (; !q.Eof(); q.Next()) {
        answer.AddText(kod.AsString());
        answer.AddText(name.AsString());
      }
      q.Close();
    }
    return answer;
  }

 private:
  // As the register's seeder makes its table, filled in scrambled order.
  void Fill() {
    TZelTable table;
    table.SetDatabaseName(u"Query");
    table.SetTableName(u"Morvint");
    table.SetTableLevel(6);
    table.SetCapacity(kRows);
    table.FieldDefsZel().Add(u"KOD", zelds::dtWideString, true, u"Hungarian", 6);
    table.FieldDefsZel().Add(u"MEGNEV", zelds::dtWideString, false, u"Hungarian", 200);
    table.FieldDefsZel().Add(u"LEIRAS", zelds::dtWideMemo, false, u"Hungarian", 0);
    TIndexOptions unique, caseInsensitive;
    unique.Include(ixUnique);
    caseInsensitive.Include(ixCaseInsensitive);
    table.IndexDefs().Add(u"KOD", u"KOD", unique);
    table.IndexDefs().Add(u"INDMN", u"MEGNEV", caseInsensitive);
    table.CreateTable();
    table.Open();
    FDatabase->StartTransaction();
    for (int32_t row = 1; row <= kRows; ++row)
      table.AppendRecord({Variant(QueryCodeOf(KeyOf(row))), Variant(NameOf(KeyOf(row)))});
    FDatabase->Commit();
  }

  TempDir FDir;
  std::unique_ptr<TZelDatabase> FDatabase;
  std::unique_ptr<zelds::TZelQuery> FQuery;
  std::unique_ptr<TDataSource> FSource;
  Window FWindow;
};

class QuerySqlite {
 public:
  QuerySqlite() {
    FDb = bench::SqliteOpen(FDir.Path() + "/query.db", kCacheKB);
    bench::SqliteExec(FDb, "PRAGMA encoding='UTF-16le'");
    FHungarian.Register16(FDb);
    bench::SqliteExec(FDb,
                      "CREATE TABLE m(id INTEGER PRIMARY KEY, kod TEXT COLLATE HU NOT NULL, megnev TEXT COLLATE HU, "
                      "leiras TEXT COLLATE HU)");
    bench::SqliteExec(FDb, "CREATE UNIQUE INDEX m_kod ON m(kod)");
    bench::SqliteExec(FDb, "CREATE INDEX m_indmn ON m(megnev)");
    sqlite3_stmt* insert = bench::SqlitePrepare(FDb, "INSERT INTO m(kod, megnev) VALUES (?, ?)");
    bench::SqliteExec(FDb, "BEGIN");
    for (int32_t row = 1; row <= kRows; ++row) {
      const String kod = QueryCodeOf(KeyOf(row)), name = NameOf(KeyOf(row));
      sqlite3_bind_text16(insert, 1, kod.data(), int(kod.size() * 2), SQLITE_TRANSIENT);
      sqlite3_bind_text16(insert, 2, name.data(), int(name.size() * 2), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    bench::SqliteExec(FDb, "COMMIT");
    sqlite3_finalize(insert);
    FSelect = bench::SqlitePrepare(FDb, "SELECT kod, megnev FROM m WHERE kod >= ? AND kod <= ? ORDER BY kod");
  }
  ~QuerySqlite() {
    sqlite3_finalize(FSelect);
    sqlite3_close(FDb);
  }
  void Prepare(int) {}
  Answer Finish(int, Answer Timed) { return Timed; }

  [[gnu::noinline]] Answer Run(int) {
    Answer answer;
    for (int i = 0; i < kQueryRuns; ++i) {
      const String lo = QueryCodeOf(QueryFirstKey(i)), hi = QueryCodeOf(QueryFirstKey(i) + kQueryRows - 1);
      sqlite3_bind_text16(FSelect, 1, lo.data(), int(lo.size() * 2), SQLITE_STATIC);
      sqlite3_bind_text16(FSelect, 2, hi.data(), int(hi.size() * 2), SQLITE_STATIC);
      while (sqlite3_step(FSelect) == SQLITE_ROW)
        for (int c = 0; c < 2; ++c) {
          const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(FSelect, c));
          answer.AddText(std::u16string_view(text, size_t(sqlite3_column_bytes16(FSelect, c)) / 2));
        }
      sqlite3_reset(FSelect);
    }
    return answer;
  }

 private:
  TempDir FDir;
  // Outlives the database it is registered with.
  bench::SqliteHungarian FHungarian;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FSelect = nullptr;
};

template <class Side>
void BM_Query(benchmark::State& State) {
  static const Answer expected = ExpectedQueries();
  static Side side;
  bench::TimeWork(State, side, 0, expected);
  State.SetItemsProcessed(State.iterations() * kQueryRuns);
}

template <class Side>
Side& Only() {
  static Side side;
  return side;
}

template <class Side>
void BM_Side(benchmark::State& State) {
  const int work = int(State.range(0));
  static const Answer expected[] = {Expected(), ExpectedEdit(), ExpectedSearch()};
  bench::TimeWork(State, Only<Side>(), work, expected[work]);
  State.SetItemsProcessed(State.iterations() * (work == kSearch ? kCodeLocates + kNameLocates : kRows));
}

void BM_Engine(benchmark::State& State) { BM_Side<EngineSide>(State); }
void BM_Sqlite(benchmark::State& State) { BM_Side<SqliteSide>(State); }

int Register() {
  const char* const names[] = {"IndexWalk", "AppendAndEdit", "Search"};
  for (int w : {kWalk, kEdit, kSearch}) {
    const std::string name = names[w];
    benchmark::RegisterBenchmark((name + "/Engine").c_str(), BM_Engine)->Arg(w)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/Sqlite").c_str(), BM_Sqlite)->Arg(w)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("Keystroke/Engine", BM_KeystrokeEngine)->Arg(kKeystroke)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Keystroke/Sqlite", BM_KeystrokeSqlite)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("KeystrokeWithRepaint/Engine", BM_KeystrokeEngine)
      ->Arg(kRepaint)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("KeystrokeRegister646/Engine", BM_KeystrokeRegister)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("ParamQuery/Engine", BM_Query<QueryEngine>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ParamQuery/Sqlite", BM_Query<QuerySqlite>)->Unit(benchmark::kMillisecond);
  return 0;
}
const int kRegistered = Register();

}  // namespace

BENCHMARK_MAIN();
