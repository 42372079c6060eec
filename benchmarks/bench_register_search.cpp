// The register's incremental search on its real lists, against SQLite, in
// one binary; and the whole keystroke through the real window.
//
// The keystrokes: every prefix of every code in code order, and every prefix
// (up to the search box's 40 characters) of every name in name order, of
// the '03 list ("Morvint", 646 rows) as the register seeds it on a first
// start.
//
// - Search/Engine: the table component over the seeded table (opened shared
//   through the database component, as the program opens it), its order
//   switched by IndexName; each keystroke is FindNearest on the prefix, then
//   every row the grid shows is read through a data link of kRing buffers,
//   as a grid of that many rows reads them.
// - Search/Sqlite: the same rows in SQLite, indexes on the code and on the
//   name, the name ordered by the same Hungarian comparison registered as
//   the collation HU; prepared SELECTs fetch the same window of rows (up to
//   kBefore before the first key at or after the prefix, then on; the last
//   rows when none is).
//   Both answer a checksum over the codes and names they read, and each
//   must give the other's: the same record and the same rows.
// - Keystroke/Window: the maintenance window `TForm2` of the started
//   register, offscreen; each keystroke is a key event sent to the search
//   box and ends when the grid has repainted. Its counters give the median,
//   the 99th and 99.9th percentiles and the worst keystroke in milliseconds,
//   wall and the thread's own; ZEL_BENCH_SLOW_KEYS=1 names the keystrokes
//   over 16 ms of own time, ZEL_BENCH_KEY_LOG=<file> logs every one.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

#include "app/CodeLists.h"
#include "app/DataModule10.h"
#include "app/Form1.h"
#include "app/Form2.h"
#include "app/RegisterProgram.h"
#include "app/TableSeeder.h"
#include "benchmarks/BenchAnswer.h"
#include "benchmarks/BenchHungarian.h"
#include "benchmarks/BenchRegisterWindows.h"
#include "benchmarks/BenchSearchRing.h"
#include "benchmarks/BenchSqlite.h"
#include "benchmarks/BenchTempDir.h"
#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelDatabase.h"
#include "platform/data/DataSource.h"
#include "platform/os/OsString.h"

namespace {

using bench::Answer;

constexpr int32_t kCacheKB = 64 * 1024;
// A grid of the window's height shows about this many rows.
constexpr int kRing = 15;
constexpr int kBefore = (kRing - 1) / 2;
constexpr int kNameLimit = 40;

struct Row {
  String Kod, Name;
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    const morvint::TableLayout& layout = morvint::RegisterTables()[0];
    std::vector<Row> r;
    for (const auto& values : morvint::ReadCodeList(layout, morvint::ShippedListText(layout)).Rows)
      r.push_back({values[0], values[1]});
    return r;
  }();
  return rows;
}

// The keystrokes of one order: every prefix of every key.
struct Keys {
  String Index;
  std::vector<String> Prefixes;
};
const std::vector<Keys>& Keystrokes() {
  static const std::vector<Keys> keys = [] {
    Keys codes{u"KOD", {}}, names{u"INDMN", {}};
    for (const Row& row : Rows()) {
      for (size_t n = 1; n <= row.Kod.size(); ++n) codes.Prefixes.push_back(row.Kod.substr(0, n));
      for (size_t n = 1; n <= std::min<size_t>(row.Name.size(), kNameLimit); ++n)
        names.Prefixes.push_back(row.Name.substr(0, n));
    }
    return std::vector<Keys>{codes, names};
  }();
  return keys;
}
int64_t KeystrokeCount() { return int64_t(Keystrokes()[0].Prefixes.size() + Keystrokes()[1].Prefixes.size()); }

// The seeded tables, built once as a first start builds them.
const std::string& SeededDirectory() {
  static bench::TempDir dir("bench-register-search");
  static const bool seeded = [] {
    std::filesystem::create_directories(dir.Path() + "/morvint");
    morvint::SeedTables(dir.Path() + "/morvint");
    return true;
  }();
  (void)seeded;
  static const std::string path = dir.Path() + "/morvint";
  return path;
}

class EngineSide {
 public:
  EngineSide() {
    const std::string& dir = SeededDirectory();
    FDatabase = std::make_unique<TZelDatabase>();
    FDatabase->SetDatabaseName(u"SearchBench");
    FDatabase->SetLocation(os::Utf8ToString(dir));
    FDatabase->SetCacheSizeKB(kCacheKB);
    FDatabase->SetConnected(true);
    FTable = std::make_unique<TZelTable>();
    FTable->SetDatabaseName(u"SearchBench");
    FTable->SetTableName(u"Morvint");
    FTable->SetIndexName(u"KOD");
    FTable->Open();
    FSource = std::make_unique<TDataSource>(nullptr, FTable.get());
    FWindow.SetDataSource(FSource.get());
  }
  ~EngineSide() {
    FWindow.SetDataSource(nullptr);
    FSource.reset();
    FTable.reset();
    FDatabase.reset();
  }
  void Prepare(int) {}
  Answer Finish(int, Answer Timed) { return Timed; }

  [[gnu::noinline]] Answer Run(int) {
    Answer answer;
    TField& kod = FTable->FieldByName(u"KOD");
    TField& name = FTable->FieldByName(u"MEGNEV");
    for (const Keys& keys : Keystrokes()) {
      FTable->SetIndexName(keys.Index);
      for (const String& key : keys.Prefixes) {
        FTable->FindNearest({Variant(key)});
        answer.AddText(kod.AsString());
        bench::ReadRing(FWindow, {&kod, &name}, answer);
      }
    }
    return answer;
  }

 private:
  class Ring : public TDataLink {
   public:
    Ring() { SetBufferCount(kRing); }
  };
  std::unique_ptr<TZelDatabase> FDatabase;
  std::unique_ptr<TZelTable> FTable;
  std::unique_ptr<TDataSource> FSource;
  Ring FWindow;
};

class SqliteSide {
 public:
  SqliteSide() {
    FDb = bench::SqliteOpen(FDir.Path() + "/search.db", kCacheKB);
    FHungarian.Register(FDb);
    bench::SqliteExec(FDb, "PRAGMA encoding='UTF-16le'");
    bench::SqliteExec(FDb,
                      "CREATE TABLE m(id INTEGER PRIMARY KEY, kod TEXT NOT NULL, megnev TEXT COLLATE HU, leiras TEXT)");
    bench::SqliteExec(FDb, "CREATE UNIQUE INDEX kod ON m(kod)");
    bench::SqliteExec(FDb, "CREATE INDEX indmn ON m(megnev COLLATE HU)");
    sqlite3_stmt* insert = bench::SqlitePrepare(FDb, "INSERT INTO m(kod, megnev) VALUES (?, ?)");
    bench::SqliteExec(FDb, "BEGIN");
    for (const Row& row : Rows()) {
      sqlite3_bind_text16(insert, 1, row.Kod.data(), int(row.Kod.size() * 2), SQLITE_TRANSIENT);
      sqlite3_bind_text16(insert, 2, row.Name.data(), int(row.Name.size() * 2), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    bench::SqliteExec(FDb, "COMMIT");
    sqlite3_finalize(insert);
    // Ties in the name order go by rowid on both sides of the index walk.
    FAfter[0] = bench::SqlitePrepare(FDb, "SELECT kod, megnev FROM m WHERE kod >= ? ORDER BY kod LIMIT ?");
    FBefore[0] = bench::SqlitePrepare(FDb, "SELECT kod, megnev FROM m WHERE kod < ? ORDER BY kod DESC LIMIT ?");
    FAfter[1] = bench::SqlitePrepare(
        FDb, "SELECT kod, megnev FROM m WHERE megnev >= ? ORDER BY megnev, id LIMIT ?");
    FBefore[1] = bench::SqlitePrepare(
        FDb, "SELECT kod, megnev FROM m WHERE megnev < ? ORDER BY megnev DESC, id DESC LIMIT ?");
  }
  ~SqliteSide() {
    for (sqlite3_stmt* st : {FAfter[0], FAfter[1], FBefore[0], FBefore[1]}) sqlite3_finalize(st);
    sqlite3_close(FDb);
  }
  void Prepare(int) {}
  Answer Finish(int, Answer Timed) { return Timed; }

  [[gnu::noinline]] Answer Run(int) {
    Answer answer;
    for (int order = 0; order < 2; ++order) {
      for (const String& key : Keystrokes()[size_t(order)].Prefixes) {
        const std::vector<bench::RingRow>& rows = FRing.Fetch(FAfter[order], FBefore[order], key);
        answer.AddText(rows[size_t(FRing.At)][0]);
        for (const bench::RingRow& row : rows)
          for (const String& value : row) answer.AddText(value);
      }
    }
    return answer;
  }

 private:
  bench::TempDir FDir{"bench-register-search-sqlite"};
  bench::SqliteHungarian FHungarian;
  bench::SqliteRing FRing{kRing, kBefore, 2};
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FAfter[2] = {};
  sqlite3_stmt* FBefore[2] = {};
};

// The engine started once for the whole run, before any side.
void EnsureEngine() {
  static const bool started = [] {
    ZelClientStartup();
    return true;
  }();
  (void)started;
}

SqliteSide& Sqlite() {
  static SqliteSide side;
  return side;
}
// SQLite's answer, which the engine's must equal (and SQLite's own every run).
const Answer& Expected() {
  static const Answer answer = Sqlite().Run(0);
  return answer;
}

void BM_SearchEngine(benchmark::State& State) {
  EnsureEngine();
  static EngineSide side;
  bench::TimeWork(State, side, 0, Expected());
  State.SetItemsProcessed(State.iterations() * KeystrokeCount());
}

void BM_SearchSqlite(benchmark::State& State) {
  bench::TimeWork(State, Sqlite(), 0, Expected());
  State.SetItemsProcessed(State.iterations() * KeystrokeCount());
}

// A steady-clock instant in seconds, to match a keystroke with a profile
// recorded on CLOCK_MONOTONIC (perf record -k mono).
double MonotonicSeconds(std::chrono::steady_clock::time_point At) {
  return std::chrono::duration<double>(At.time_since_epoch()).count();
}

// ZEL_BENCH_KEY_LOG=<file> writes every keystroke's window and cost, one a
// line ("start end wall_ms own_ms own_ms_before_repaint order text", times
// in CLOCK_MONOTONIC seconds), so the samples of a profile taken alongside
// can be counted per keystroke. This machine is a virtual one whose host
// can stop a processor for a whole 100 ms scheduling period and charge it
// to whatever thread was running: the profile shows those stops as a gap
// with no samples, where the keystroke's own work leaves samples.
FILE* KeyLog() {
  static FILE* const log = [] {
    const char* path = std::getenv("ZEL_BENCH_KEY_LOG");
    return path ? std::fopen(path, "w") : nullptr;
  }();
  return log;
}

double Percentile(const std::vector<double>& Sorted, int PerThousand) {
  return Sorted[Sorted.size() * size_t(PerThousand) / 1000];
}

// The whole keystroke in the real window: the register started over a data
// home whose directory holds the seeded tables, TForm2 shown offscreen.
void BM_KeystrokeWindow(benchmark::State& State) {
  EnsureEngine();
  bench::StartRegisterOnce("bench_register_search");
  if (!Form2->Widget()->isVisible()) {
    Form2->Show();
    QApplication::processEvents();
  }
  QLineEdit* box = Form2->Edit1->LineEdit();
  QWidget* grid = Form2->DBGrid1->Widget();
  std::vector<double> times, cpu;
  for (auto _ : State) {
    times.clear();
    cpu.clear();
    for (int order = 0; order < 2; ++order) {
      (order == 0 ? Form2->Kd1 : Form2->Magyar1)->Click();
      const std::vector<Row>& rows = Rows();
      for (const Row& row : rows) {
        State.PauseTiming();
        box->clear();
        QApplication::processEvents();
        State.ResumeTiming();
        const String& key = order == 0 ? row.Kod : row.Name;
        for (size_t n = 0; n < std::min<size_t>(key.size(), order == 0 ? 6 : kNameLimit); ++n) {
          const auto start = std::chrono::steady_clock::now();
          const double cpuStart = bench::ThreadCpuMs();
          const QString text = QString(QChar(key[n]));
          QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
          QApplication::sendEvent(box, &press);
          QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
          QApplication::sendEvent(box, &release);
          const double searched = bench::ThreadCpuMs() - cpuStart;
          grid->repaint();
          const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
          const double cost = bench::ThreadCpuMs() - cpuStart;
          if (std::getenv("ZEL_BENCH_SLOW_KEYS") && cost > 16)
            std::fprintf(stderr,
                         "slow key %.1f ms (%.1f ms own, %.1f ms before the repaint) at %.6f s: order %d, \"%s\"\n",
                         ms, cost, searched, MonotonicSeconds(start), order,
                         os::StringToUtf8(key.substr(0, n + 1)).c_str());
          if (FILE* log = KeyLog())
            std::fprintf(log, "%.6f %.6f %.3f %.3f %.3f %d %s\n", MonotonicSeconds(start),
                         MonotonicSeconds(start) + ms / 1000, ms, cost, searched, order,
                         os::StringToUtf8(key.substr(0, n + 1)).c_str());
          times.push_back(ms);
          cpu.push_back(cost);
        }
      }
    }
  }
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  State.counters["median_ms"] = Percentile(times, 500);
  State.counters["p99_ms"] = Percentile(times, 990);
  State.counters["p999_ms"] = Percentile(times, 999);
  State.counters["worst_ms"] = times.back();
  // On a loaded machine the wall clock also counts the time the process
  // waited for a processor; the thread's own time is what the keystroke
  // cost, but for the host's stops on a virtual machine (see KeyLog).
  std::sort(cpu.begin(), cpu.end());
  State.counters["cpu_median_ms"] = Percentile(cpu, 500);
  State.counters["cpu_p99_ms"] = Percentile(cpu, 990);
  State.counters["cpu_p999_ms"] = Percentile(cpu, 999);
  State.counters["cpu_worst_ms"] = cpu.back();
  if (FILE* log = KeyLog()) std::fflush(log);
  State.counters["keys"] = double(times.size());
  State.SetItemsProcessed(State.iterations() * int64_t(times.size()));
}

int Register() {
  benchmark::RegisterBenchmark("Search/Engine", BM_SearchEngine)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Search/Sqlite", BM_SearchSqlite)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Keystroke/Window", BM_KeystrokeWindow)->Unit(benchmark::kMillisecond)->Iterations(3);
  return 0;
}
const int kRegistered = Register();

}  // namespace

int main(int argc, char** argv) {
  if (!bench::RunBenchmarks(argc, argv)) return 1;
  bench::RegisterApplication().reset();
  return 0;
}
