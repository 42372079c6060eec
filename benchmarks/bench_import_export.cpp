// The batch move against SQLite, in one binary: a table of 1,000,000 rows
// exported to separated text and imported back.
//
// The table is (Key, Name, Amount, Day): Key an integer with a unique index,
// Name a wide string of Hungarian words, Amount a float, Day a date. The
// engine keeps it as a level-6 table of a directory database opened by a
// database component (shared, with its lock file, as a program opens it);
// SQLite as t(key INTEGER NOT NULL, name TEXT, amount REAL, day TEXT) with a
// unique index on key. One cache budget on each side.
//
// - export: a TZelBatchMove writes the table in record order to a text file:
//   ";" between fields, '"' around each non-empty one (a quote doubled), a
//   header row, the ANSI code page (1250). The peer steps a prepared "SELECT
//   key, name, amount, day FROM t" (rowid order) and writes each row under
//   the same rules, its name turned into the same code page, gathering the
//   lines and writing them every 100 rows as the engine's export does. Both
//   files are read back afterwards (untimed) by one plain reader and must
//   give the same rows.
// - import: into a new empty table with the same unique index (made
//   untimed), a TZelBatchMove reads the engine's file back. The peer parses
//   the same file with a plain reader in the benchmark and binds each row to
//   a prepared INSERT between BEGIN and COMMIT (synchronous=OFF). Both must
//   then hold the same keys and sums (read untimed).
//
// - export and import through the calls: the same two moves made by the
//   call interface's ZelTableExportToText and ZelTableImportFromText on the
//   tables' cursors (every column in order, mode 0 for the import), without
//   the batch move's component around them. The peer is the same.
//
// ZEL_BENCH_ROWS changes the number of rows, for runs under a profiler; the
// timed work is then ZelTableExportToText and ZelTableImportFromText on the
// engine's side, SqliteSide::Export and SqliteSide::Import on the peer's.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks/BenchAnswer.h"
#include "benchmarks/BenchSqlite.h"
#include "benchmarks/BenchTempDir.h"
#include "engine/client/ZelBatchMove.h"
#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCallInterfaceImportExport.h"
#include "engine/client/ZelDataSetDefs.h"
#include "engine/client/ZelDatabase.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsString.h"

namespace {

int RowCount() {
  const char* rows = std::getenv("ZEL_BENCH_ROWS");
  return rows && std::atoi(rows) >= 100 ? std::atoi(rows) : 1000000;
}
const int kRows = RowCount();
constexpr int32_t kCacheKB = 64 * 1024;

int32_t KeyOf(int32_t Row) { return 1 + int32_t((int64_t(Row) * 7919) % kRows); }
double AmountOf(int32_t Row) { return Row * 0.25; }
// Days 1.1.2000 + Row % 9000, counted once.
struct Day {
  int Y, M, D;
};
Day DateOf(int32_t Row) {
  static const std::vector<Day> kDays = [] {
    static const int kMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::vector<Day> days;
    Day day{2000, 1, 1};
    for (int i = 0; i < 9000; ++i) {
      days.push_back(day);
      const bool leap = (day.Y % 4 == 0 && day.Y % 100 != 0) || day.Y % 400 == 0;
      if (++day.D > kMonth[day.M - 1] + (day.M == 2 && leap ? 1 : 0)) {
        day.D = 1;
        if (++day.M > 12) day.M = 1, ++day.Y;
      }
    }
    return days;
  }();
  return kDays[size_t(Row % 9000)];
}
// As the file writes it.
std::string DayOf(int32_t Row) {
  const Day day = DateOf(Row);
  char text[16];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", day.D, day.M, day.Y);
  return text;
}
String NameOf(int32_t Row) {
  static const char16_t* const kWords[] = {u"Kovács", u"Szabó", u"Tóth",  u"Nagy",  u"Horváth", u"Varga",
                                           u"Kiss",   u"Molnár", u"Németh", u"Farkas", u"Balogh", u"Papp"};
  return String(kWords[Row % 12]) + u" tűző " + kWords[(Row / 12) % 12] + u" " +
         os::Utf8ToString(std::to_string(Row));
}
std::string AmountText(double Amount) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", Amount);
  return text;
}

using bench::Answer;
enum Work { kExport, kImport, kExportCalls, kImportCalls };
bool IsImport(int W) { return W == kImport || W == kImportCalls; }

// One row's fields as the file holds them (ANSI bytes).
using FileRow = std::vector<std::string>;

// The plain reader: ";"-separated fields, '"' quotes with doubled quotes,
// CR LF line ends; the header row skipped.
template <class Fn>
void ReadFile(const std::string& Path, Fn&& OnRow) {
  std::ifstream in(Path, std::ios::binary);
  std::string line;
  bool header = true;
  FileRow row;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (header) {
      header = false;
      continue;
    }
    row.clear();
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (quoted) {
        if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') field += '"', ++i;
        else if (c == '"') quoted = false;
        else field += c;
      } else if (c == '"') {
        quoted = true;
      } else if (c == ';') {
        row.push_back(field);
        field.clear();
      } else {
        field += c;
      }
    }
    row.push_back(field);
    OnRow(row);
  }
}

// The rows of a file as an answer: key, name (as UTF-16), amount, day.
Answer FileAnswer(const std::string& Path) {
  Answer answer;
  ReadFile(Path, [&](const FileRow& Row) {
    if (Row.size() != 4) std::abort();
    answer.Add(std::atoll(Row[0].c_str()));
    answer.AddText(os::AnsiToString(Row[1]));
    answer.AddDouble(std::atof(Row[2].c_str()));
    answer.AddText(os::Utf8ToString(Row[3]));
  });
  return answer;
}

Answer ExpectedFile() {
  Answer answer;
  for (int32_t row = 1; row <= kRows; ++row) {
    answer.Add(KeyOf(row));
    answer.AddText(NameOf(row));
    answer.AddDouble(AmountOf(row));
    answer.AddText(os::Utf8ToString(DayOf(row)));
  }
  return answer;
}

// What an imported table holds: its count, the sum of its keys and of its
// amounts.
Answer TableAnswer(int64_t Count, int64_t KeySum, double AmountSum) {
  Answer answer;
  answer.Add(Count);
  answer.Add(KeySum);
  answer.AddDouble(AmountSum);
  return answer;
}

Answer ExpectedTable() {
  int64_t keys = 0;
  double amounts = 0;
  for (int32_t row = 1; row <= kRows; ++row) keys += KeyOf(row), amounts += AmountOf(row);
  return TableAnswer(kRows, keys, amounts);
}

class TempDir : public bench::TempDir {
 public:
  TempDir() : bench::TempDir("bench-import-export") {}
};

// ---- the engine ------------------------------------------------------------------------------------

class EngineSide {
 public:
  EngineSide() {
    ZelClientStartup();
    FDatabase = std::make_unique<TZelDatabase>();
    FDatabase->SetDatabaseName(u"Bench");
    FDatabase->SetLocation(os::Utf8ToString(FDir.Path()));
    FDatabase->SetCacheSizeKB(kCacheKB);
    FDatabase->SetConnected(true);
    FTable = MakeTable(u"T");
    FTable->Open();
    FDatabase->StartTransaction();
    for (int32_t row = 1; row <= kRows; ++row) {
      FTable->Append();
      FTable->Fields(0).SetAsInteger(KeyOf(row));
      FTable->Fields(1).SetAsString(NameOf(row));
      FTable->Fields(2).SetAsFloat(AmountOf(row));
      const Day day = DateOf(row);
      FTable->Fields(3).SetAsDateTime(EncodeDate(day.Y, day.M, day.D));
      FTable->Post();
    }
    FDatabase->Commit();
  }
  ~EngineSide() {
    FImport.reset();
    FTable.reset();
    FDatabase.reset();
    ZelClientShutdown();
  }

  std::string File() const { return FDir.Path() + "/engine.txt"; }

  void Prepare(int W) {
    // An export is judged by the file it writes: one an earlier run left
    // would pass for an export that failed.
    if (!IsImport(W)) {
      std::remove(File().c_str());
      return;
    }
    FImport.reset();
    FImport = MakeTable(u"I" + os::Utf8ToString(std::to_string(++FRun)));
    FImport->Open();
  }

  Answer Run(int W) {
    if (W == kExportCalls || W == kImportCalls) return RunCalls(W);
    TZelBatchMove move;
    move.SetFileType(tffSDF);
    move.SetFileName(os::Utf8ToString(File()));
    move.SetSeparator(';');
    move.SetQuote('"');
    move.SetColumnNames(true);
    move.SetCharSet(tcsAnsi);
    move.SetZelDataSet(W == kExport ? FTable.get() : FImport.get());
    move.SetDirection(W == kExport ? bmdExport : bmdImport);
    move.Execute();
    Answer answer;
    answer.Add(move.MovedCount());
    return answer;
  }

  Answer Finish(int W, Answer) {
    if (!IsImport(W)) return FileAnswer(File());
    int64_t keys = 0, count = 0;
    double amounts = 0;
    // The calls leave the data set as it was before them.
    if (W == kImportCalls) FImport->Refresh();
    for (FImport->First(); !FImport->Eof(); FImport->Next()) {
      ++count;
      keys += FImport->Fields(0).AsInteger();
      amounts += FImport->Fields(2).AsFloat();
    }
    FImport->Close();
    return TableAnswer(count, keys, amounts);
  }

 private:
  // The move as the batch move makes it, straight through the calls.
  Answer RunCalls(int W) {
    const std::u16string file = os::Utf8ToString(File());
    const int16_t columns[] = {1, 2, 3, 4};
    int32_t moved = 0;
    if (W == kExportCalls) {
      moved = ZelTableExportToText(FTable->TableHandle(), file.c_str(), '"', ';', true, tcsAnsi, columns, 4, nullptr,
                                   nullptr);
    } else {
      int32_t failures = 0;
      moved = ZelTableImportFromText(FImport->TableHandle(), file.c_str(), 0, '"', ';', true, tcsAnsi, columns, 4,
                                     nullptr, false, false, nullptr, failures);
    }
    Answer answer;
    answer.Add(moved);
    return answer;
  }

  std::unique_ptr<TZelTable> MakeTable(const String& Name) {
    auto table = std::make_unique<TZelTable>();
    table->SetDatabaseName(u"Bench");
    table->SetTableName(Name);
    table->FieldDefsZel().Add(u"Key", zelds::dtInteger, true, 0);
    table->FieldDefsZel().Add(u"Name", zelds::dtWideString, false, 60);
    table->FieldDefsZel().Add(u"Amount", zelds::dtFloat, false, 0);
    table->FieldDefsZel().Add(u"Day", zelds::dtDate, false, 0);
    table->IndexDefs().Add(u"ByKey", u"Key", {ixUnique});
    table->CreateTable();
    return table;
  }

  TempDir FDir;
  std::unique_ptr<TZelDatabase> FDatabase;
  std::unique_ptr<TZelTable> FTable, FImport;
  int FRun = 0;
};

// ---- SQLite -----------------------------------------------------------------------------------------

class SqliteSide {
 public:
  SqliteSide() {
    FDb = bench::SqliteOpen(FDir.Path() + "/bench.db", kCacheKB);
    MakeTable("t");
    bench::SqliteExec(FDb, "BEGIN");
    sqlite3_stmt* insert = bench::SqlitePrepare(FDb, "INSERT INTO t VALUES (?, ?, ?, ?)");
    for (int32_t row = 1; row <= kRows; ++row) {
      const std::string name = os::StringToUtf8(NameOf(row)), day = DayOf(row);
      sqlite3_bind_int(insert, 1, KeyOf(row));
      sqlite3_bind_text(insert, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 3, AmountOf(row));
      sqlite3_bind_text(insert, 4, day.c_str(), int(day.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bench::SqliteExec(FDb, "COMMIT");
  }
  ~SqliteSide() { sqlite3_close(FDb); }

  std::string File() const { return FDir.Path() + "/sqlite.txt"; }
  std::string ImportFile;

  void Prepare(int W) {
    if (!IsImport(W)) return;
    bench::SqliteExec(FDb, "DROP TABLE IF EXISTS i");
    MakeTable("i");
  }

  Answer Run(int W) { return W == kExport ? Export() : Import(); }

  Answer Finish(int W, Answer) {
    if (W == kExport) return FileAnswer(File());
    sqlite3_stmt* sums = bench::SqlitePrepare(FDb, "SELECT count(*), sum(key), sum(amount) FROM i");
    if (sqlite3_step(sums) != SQLITE_ROW) std::abort();
    const Answer answer =
        TableAnswer(sqlite3_column_int64(sums, 0), sqlite3_column_int64(sums, 1), sqlite3_column_double(sums, 2));
    sqlite3_finalize(sums);
    return answer;
  }

 private:
  void MakeTable(const std::string& Name) {
    bench::SqliteExec(FDb, "CREATE TABLE " + Name + "(key INTEGER NOT NULL, name TEXT, amount REAL, day TEXT)");
    bench::SqliteExec(FDb, "CREATE UNIQUE INDEX " + Name + "_key ON " + Name + "(key)");
  }

  // Appends Text between quotes, a quote doubled; an empty text stays empty.
  static void Quoted(std::string& Out, std::string_view Text) {
    if (Text.empty()) return;
    Out += '"';
    for (char c : Text) {
      if (c == '"') Out += '"';
      Out += c;
    }
    Out += '"';
  }

  // Out of line, as the engine's calls are, so that a profiler can count
  // the timed work alone (valgrind --toggle-collect).
  [[gnu::noinline]] Answer Export() {
    std::FILE* file = std::fopen(File().c_str(), "wb");
    if (!file) std::abort();
    // The engine's export gathers its lines and hands them to the file
    // every 100 rows, in one write each (so that a failed write never
    // leaves part of a row): the peer writes the same way.
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::string lines = "\"Key\";\"Name\";\"Amount\";\"Day\"\r\n";
    const auto write = [&] {
      std::fwrite(lines.data(), 1, lines.size(), file);
      lines.clear();
    };
    sqlite3_stmt* select = bench::SqlitePrepare(FDb, "SELECT key, name, amount, day FROM t");
    int64_t rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      Quoted(lines, std::to_string(sqlite3_column_int(select, 0)));
      lines += ';';
      // The name in the file's code page, as the engine writes it.
      const auto* name = static_cast<const char16_t*>(sqlite3_column_text16(select, 1));
      const int bytes = sqlite3_column_bytes16(select, 1);
      Quoted(lines, os::StringToAnsi(std::u16string_view(name, size_t(bytes) / 2)));
      lines += ';';
      Quoted(lines, AmountText(sqlite3_column_double(select, 2)));
      lines += ';';
      Quoted(lines, reinterpret_cast<const char*>(sqlite3_column_text(select, 3)));
      lines += "\r\n";
      if (++rows % 100 == 0) write();
    }
    write();
    sqlite3_finalize(select);
    std::fclose(file);
    Answer answer;
    answer.Add(rows);
    return answer;
  }

  [[gnu::noinline]] Answer Import() {
    bench::SqliteExec(FDb, "BEGIN");
    sqlite3_stmt* insert = bench::SqlitePrepare(FDb, "INSERT INTO i VALUES (?, ?, ?, ?)");
    int64_t rows = 0;
    ReadFile(ImportFile, [&](const FileRow& Row) {
      const std::string name = os::StringToUtf8(os::AnsiToString(Row[1]));
      sqlite3_bind_int64(insert, 1, std::atoll(Row[0].c_str()));
      sqlite3_bind_text(insert, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 3, std::atof(Row[2].c_str()));
      sqlite3_bind_text(insert, 4, Row[3].c_str(), int(Row[3].size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
      ++rows;
    });
    sqlite3_finalize(insert);
    bench::SqliteExec(FDb, "COMMIT");
    Answer answer;
    answer.Add(rows);
    return answer;
  }

  TempDir FDir;
  sqlite3* FDb = nullptr;
};

EngineSide& Engine() {
  static EngineSide side;
  return side;
}
SqliteSide& Sqlite() {
  static SqliteSide side;
  return side;
}

void BM_Export_Engine(benchmark::State& State) {
  bench::TimeWork(State, Engine(), kExport, ExpectedFile());
}
void BM_Export_Sqlite(benchmark::State& State) {
  bench::TimeWork(State, Sqlite(), kExport, ExpectedFile());
}
void BM_Import_Engine(benchmark::State& State) {
  // The file the engine wrote; the export runs first when only this runs.
  if (!std::ifstream(Engine().File()).good()) Engine().Run(kExport);
  bench::TimeWork(State, Engine(), kImport, ExpectedTable());
}
void BM_Import_Sqlite(benchmark::State& State) {
  if (!std::ifstream(Engine().File()).good()) Engine().Run(kExport);
  Sqlite().ImportFile = Engine().File();
  bench::TimeWork(State, Sqlite(), kImport, ExpectedTable());
}

void BM_ExportCalls_Engine(benchmark::State& State) {
  bench::TimeWork(State, Engine(), kExportCalls, ExpectedFile());
}
void BM_ImportCalls_Engine(benchmark::State& State) {
  if (!std::ifstream(Engine().File()).good()) Engine().Run(kExport);
  bench::TimeWork(State, Engine(), kImportCalls, ExpectedTable());
}

BENCHMARK(BM_Export_Engine)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Export_Sqlite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Import_Engine)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Import_Sqlite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportCalls_Engine)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportCalls_Engine)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
