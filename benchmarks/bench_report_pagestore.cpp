// The report page store against SQLite keeping the same page bytes in a
// table of (page number, blob).
//
// 1,000 recorded pages of a typical report page (about 60 texts and lines)
// are made once. Our side appends them to a page store (plain or
// compressed; it spills to its temporary file past the default memory
// limit), saves the store to a file, loads it, and reads the pages in
// order, in a fixed random order and the last page. SQLite inserts them in
// one transaction with synchronous=OFF, opens the database, and reads the
// same ways. Both sides build a metafile from each page they read. Before
// timing, each side's pages are checked against the ones written.
//
// The figures of interest are the ratios ours / SQLite per operation (goal:
// at most 1.0), and for compression its speed (counter "MB/s", of metafile
// bytes) and the store's size against the plain one ("size_ratio").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmarks/BenchQt.h"
#include "benchmarks/BenchSqlite.h"
#include "benchmarks/BenchTempDir.h"
#include "platform/graphics/GfxMetafile.h"
#include "platform/os/OsString.h"
#include "report/engine/BxPrntrPageList.h"

namespace {

// Page numbers run from 1 to kPages on both sides, and Pages()[n - 1] holds page n; every check
// and read order below relies on that offset.
constexpr int kPages = 1000;

// A record report page: a title, 28 rows of label and value with a rule
// under each, and a frame.
TMetafile RecordPage(int n) {
  TMetafile page;
  page.SetWidth(794);
  page.SetHeight(1123);
  // Every drawing call below records into page through c, and c.Finish() runs before page is
  // returned.
  TMetafileCanvas c(page);
  c.Font()->SetName(u"Arial");
  c.Font()->SetSize(12);
  c.SetBkMode(TRANSPARENT);
  // The title and the row values both depend on n, so no two pages have the same bytes; page 3,
  // row 5 prints 3 * 100 + 5 = 305.
  c.TextOut(40, 30, u"Foglalkozások jegyzéke – " + os::Utf8ToString(std::to_string(n)) + u". oldal");
  c.Font()->SetSize(9);
  for (int row = 0; row < 28; ++row) {
    // Rows are 34 apart from y = 80: row 27 sits at 80 + 27 * 34 = 998, and its rule at 1018,
    // inside the frame's bottom edge at 1060.
    int y = 80 + row * 34;
    c.TextOut(40, y, u"Megnevezés " + os::Utf8ToString(std::to_string(row + 1)));
    c.TextOut(260, y, u"gépkezelő, fűtő, őrző " + os::Utf8ToString(std::to_string(n * 100 + row)));
    c.MoveTo(40, y + 20);
    c.LineTo(750, y + 20);
  }
  c.Rectangle(30, 20, 764, 1060);
  c.Finish();
  return page;
}

const std::vector<TMetafile>& Pages() {
  // The vector is built on the first call and kept for the rest of the process; EnsureQt runs
  // first because the pages are drawn here.
  static std::vector<TMetafile>* pages = [] {
    bench::EnsureQt();
    auto* p = new std::vector<TMetafile>;
    for (int n = 1; n <= kPages; ++n) p->push_back(RecordPage(n));
    return p;
  }();
  return *pages;
}

const std::vector<int>& RandomOrder() {
  static std::vector<int> order = [] {
    std::vector<int> o;
    for (int n = 1; n <= kPages; ++n) o.push_back(n);
    // A fixed seed gives the same shuffled order on every run, so our store and SQLite read pages
    // in the same sequence.
    std::shuffle(o.begin(), o.end(), std::mt19937(1976));
    return o;
  }();
  return order;
}

// Total metafile bytes of all pages, the amount a write benchmark handles per iteration and the
// basis of its "MB/s".
int64_t PageBytes() {
  int64_t total = 0;
  for (const TMetafile& p : Pages()) total += int64_t(p.Data().size());
  return total;
}

// ---------------------------------------------------------------------------
// Our side

String StoreFile(const bench::TempDir& dir, bool compressed) {
  return os::Utf8ToString(dir.Path() + (compressed ? "/c.BXP" : "/p.BXP"));
}

// Each call builds a new store from nothing, so a timed write covers stream setup, any
// compression, Finish and the save; pages beyond the memory limit go to the stream's temporary
// file.
void WriteStore(const String& file, bool compressed) {
  TBxPageList store;
  store.SetStream(std::make_unique<TBxStream>(TBxStream::kDefaultMemoryLimit));
  store.SetCompression(compressed);
  for (const TMetafile& page : Pages()) store.AddPage(page);
  store.Finish();
  store.SaveToFile(file);
}

// The count is checked before the pages, so a short store fails here instead of asking for a page
// it lacks; each page must match byte for byte.
bool StoreHoldsThePages(const String& file) {
  TBxPageList store;
  store.LoadFromFile(file);
  if (store.PageCount() != kPages) return false;
  for (int n = 1; n <= kPages; ++n)
    if (store.GetPage(n)->Data() != Pages()[size_t(n - 1)].Data()) return false;
  return true;
}

// A store saved and checked once per benchmark, for the read benchmarks.
struct SavedStore {
  bench::TempDir dir{"bench-pagestore"};
  String file;
  bool ok = false;
  // dir is declared before file, so it is built first and file can use its path; when ok is false
  // the read benchmarks skip with an error.
  explicit SavedStore(bool compressed) : file(StoreFile(dir, compressed)) {
    WriteStore(file, compressed);
    ok = StoreHoldsThePages(file);
  }
};

void BM_Store_Write(benchmark::State& state) {
  bool compressed = state.range(0) != 0;
  bench::TempDir dir("bench-pagestore");
  String file = StoreFile(dir, compressed);
  WriteStore(file, compressed);
  // The first write is only checked; the timing loop then overwrites the same file on each
  // iteration.
  if (!StoreHoldsThePages(file)) return state.SkipWithError("the store does not hold the pages written");
  for (auto _ : state) WriteStore(file, compressed);
  // kIsRate divides by elapsed time, so total megabytes over all iterations become megabytes per
  // second.
  state.counters["MB/s"] = benchmark::Counter(double(PageBytes()) * double(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
  // Runs after the timing loop ends: a plain store is written beside the compressed one, and the
  // ratio of their file sizes shows the saving, e.g. 2 MB against 8 MB gives 0.25.
  if (compressed) {
    String plain = StoreFile(dir, false);
    WriteStore(plain, false);
    TMemoryStream a, b;
    a.LoadFromFile(file);
    b.LoadFromFile(plain);
    state.counters["size_ratio"] = double(a.Size()) / double(b.Size());
  }
}
BENCHMARK(BM_Store_Write)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Store_Load(benchmark::State& state) {
  SavedStore saved(state.range(0) != 0);
  if (!saved.ok) return state.SkipWithError("the store does not hold the pages written");
  for (auto _ : state) {
    TBxPageList store;
    store.LoadFromFile(saved.file);
    // DoNotOptimize keeps the load's result in use, so the timed loop cannot be dropped.
    benchmark::DoNotOptimize(store.PageCount());
  }
}
BENCHMARK(BM_Store_Load)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The store is loaded once before timing, so only GetPage is measured; bytes add up over all
// iterations, giving a rate over the whole run.
void ReadStore(benchmark::State& state, const std::vector<int>& order) {
  bool compressed = state.range(0) != 0;
  SavedStore saved(compressed);
  if (!saved.ok) return state.SkipWithError("the store does not hold the pages written");
  TBxPageList store;
  store.LoadFromFile(saved.file);
  int64_t bytes = 0;
  for (auto _ : state) {
    for (int n : order) {
      // Each page comes back as a new object and is freed at the end of this iteration.
      std::unique_ptr<TMetafile> page = store.GetPage(n);
      bytes += int64_t(page->Data().size());
    }
  }
  state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}

const std::vector<int>& InOrder() {
  static std::vector<int> order = [] {
    std::vector<int> o;
    for (int n = 1; n <= kPages; ++n) o.push_back(n);
    return o;
  }();
  return order;
}

const std::vector<int>& LastOnly() {
  // A single entry, so ReadLast times one fetch of page 1000 per iteration.
  static std::vector<int> order{kPages};
  return order;
}

void BM_Store_ReadInOrder(benchmark::State& state) { ReadStore(state, InOrder()); }
void BM_Store_ReadRandom(benchmark::State& state) { ReadStore(state, RandomOrder()); }
void BM_Store_ReadLast(benchmark::State& state) { ReadStore(state, LastOnly()); }
BENCHMARK(BM_Store_ReadInOrder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store_ReadRandom)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store_ReadLast)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// The SQLite side

std::string SqliteFile(const bench::TempDir& dir) { return dir.Path() + "/pages.db"; }

void WriteSqlite(const std::string& file) {
  // The old file is removed first so that CREATE TABLE does not meet the table left by the
  // previous iteration.
  std::remove(file.c_str());
  sqlite3* db = bench::SqliteOpen(file, 8192);
  bench::SqliteExec(db, "CREATE TABLE pages (page INTEGER PRIMARY KEY, data BLOB)");
  bench::SqliteExec(db, "BEGIN");
  sqlite3_stmt* insert = bench::SqlitePrepare(db, "INSERT INTO pages VALUES (?, ?)");
  for (int n = 1; n <= kPages; ++n) {
    const std::vector<uint8_t>& data = Pages()[size_t(n - 1)].Data();
    sqlite3_bind_int(insert, 1, n);
    // SQLITE_STATIC is sound here because the bytes belong to the static Pages() vector, which
    // outlives the statement.
    sqlite3_bind_blob(insert, 2, data.data(), int(data.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    // The reset lets the same prepared insert run again; the next pass binds new values over the
    // old ones.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  bench::SqliteExec(db, "COMMIT");
  sqlite3_close(db);
}

// Opens the database once, prepares the page query once, and reads the highest page number as the
// count; with pages 1 to 1000 that is 1000.
class SqlitePages {
 public:
  explicit SqlitePages(const std::string& file) {
    db_ = bench::SqliteOpen(file, 8192);
    select_ = bench::SqlitePrepare(db_, "SELECT data FROM pages WHERE page = ?");
    sqlite3_stmt* count = bench::SqlitePrepare(db_, "SELECT max(page) FROM pages");
    if (sqlite3_step(count) != SQLITE_ROW) std::abort();
    count_ = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
  }
  ~SqlitePages() {
    sqlite3_finalize(select_);
    sqlite3_close(db_);
  }
  int Count() const { return count_; }
  std::unique_ptr<TMetafile> Page(int n) {
    sqlite3_bind_int(select_, 1, n);
    // A page number with no row aborts the run.
    if (sqlite3_step(select_) != SQLITE_ROW) std::abort();
    // The blob pointer is valid only until the statement is reset, so the bytes are copied into
    // the page before sqlite3_reset.
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(select_, 0));
    int size = sqlite3_column_bytes(select_, 0);
    auto page = std::make_unique<TMetafile>();
    page->SetData(std::vector<uint8_t>(data, data + size));
    sqlite3_reset(select_);
    return page;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  int count_ = 0;
};

// Matches StoreHoldsThePages: count first, then every page compared byte for byte.
bool SqliteHoldsThePages(const std::string& file) {
  SqlitePages pages(file);
  if (pages.Count() != kPages) return false;
  for (int n = 1; n <= kPages; ++n)
    if (pages.Page(n)->Data() != Pages()[size_t(n - 1)].Data()) return false;
  return true;
}

void BM_Sqlite_Write(benchmark::State& state) {
  bench::TempDir dir("bench-pagestore");
  std::string file = SqliteFile(dir);
  WriteSqlite(file);
  if (!SqliteHoldsThePages(file)) return state.SkipWithError("SQLite does not hold the pages written");
  // As on our side, each timed write removes and rebuilds the whole database file.
  for (auto _ : state) WriteSqlite(file);
  state.counters["MB/s"] = benchmark::Counter(double(PageBytes()) * double(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Sqlite_Write)->Unit(benchmark::kMillisecond);

void BM_Sqlite_Load(benchmark::State& state) {
  bench::TempDir dir("bench-pagestore");
  std::string file = SqliteFile(dir);
  WriteSqlite(file);
  if (!SqliteHoldsThePages(file)) return state.SkipWithError("SQLite does not hold the pages written");
  for (auto _ : state) {
    SqlitePages pages(file);
    benchmark::DoNotOptimize(pages.Count());
  }
}
BENCHMARK(BM_Sqlite_Load)->Unit(benchmark::kMicrosecond);

// The database is written and checked here, and SqlitePages is opened once outside the loop, so
// only Page(n) is timed, as on our side.
void ReadSqlite(benchmark::State& state, const std::vector<int>& order) {
  bench::TempDir dir("bench-pagestore");
  std::string file = SqliteFile(dir);
  WriteSqlite(file);
  if (!SqliteHoldsThePages(file)) return state.SkipWithError("SQLite does not hold the pages written");
  SqlitePages pages(file);
  int64_t bytes = 0;
  for (auto _ : state) {
    for (int n : order) bytes += int64_t(pages.Page(n)->Data().size());
  }
  state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}

// These reuse the orders of our read benchmarks, so each pair of results reads the same pages in
// the same sequence.
void BM_Sqlite_ReadInOrder(benchmark::State& state) { ReadSqlite(state, InOrder()); }
void BM_Sqlite_ReadRandom(benchmark::State& state) { ReadSqlite(state, RandomOrder()); }
void BM_Sqlite_ReadLast(benchmark::State& state) { ReadSqlite(state, LastOnly()); }
BENCHMARK(BM_Sqlite_ReadInOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_ReadRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_ReadLast)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
