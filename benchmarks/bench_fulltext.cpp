// A stored table's full-text index against SQLite's FTS5, in one binary.
//
// The same documents on both sides in the same order (rowid = record
// number): texts of generated words of lowercase letters a-z separated by
// blanks, so both tokenizers see the same words (FTS5 with "unicode61
// remove_diacritics 0", the engine with its default separators and a wide
// dictionary). Both get the same cache budget.
//
// Measured: the build (FTS5's inserts in one transaction against
// CreateFullTextIndex over the filled table), 1,000 single-word queries
// across the frequency range, 1,000 two-word AND queries and 200 prefix
// queries. Every query's record set is compared with FTS5's (untimed,
// before the timed runs); a difference ends the run.
//
// The word and AND queries also run through SQL on both sides: a prepared
// "SELECT Id FROM docs WHERE CONTAINS(:p IN (*))" in a catalog over the same
// files (the documents' Id is their record number), executed and its ids
// read, against a prepared "SELECT rowid FROM docs WHERE docs MATCH ?"
// stepped to its end. Both give the same sets (checked untimed first).
//
// Stops with a message when the linked SQLite has no FTS5.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "benchmarks/BenchEngine.h"
#include "benchmarks/BenchSqlite.h"
#include "benchmarks/BenchTempDir.h"
#include "engine/language/procedural/VrcStartup.h"
#include "engine/language/sql/ZelStatement.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/catalog/ZelRelationList.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsString.h"

namespace {

using namespace zel;

constexpr int kDocs = 20000;
constexpr int kWordsPerDoc = 40;
constexpr int kVocabulary = 20000;
constexpr int32_t kCacheKB = 256 * 1024;

const std::vector<std::string>& Vocabulary() {
  static const std::vector<std::string> words = [] {
    std::mt19937 rng(5);
    std::set<std::string> seen;
    std::vector<std::string> out;
    while (int(out.size()) < kVocabulary) {
      std::string w(3 + rng() % 8, 'a');
      for (char& c : w) c = char('a' + rng() % 26);
      if (seen.insert(w).second) out.push_back(w);
    }
    return out;
  }();
  return words;
}

// Zipf-like: word i with weight about 1 / (i + 1).
const std::vector<std::string>& Documents() {
  static const std::vector<std::string> docs = [] {
    std::mt19937 rng(7);
    std::vector<std::string> out;
    const auto& v = Vocabulary();
    for (int d = 0; d < kDocs; ++d) {
      std::string text;
      for (int w = 0; w < kWordsPerDoc; ++w) {
        const double u = std::uniform_real_distribution<double>(0, 1)(rng);
        const size_t at = std::min(v.size() - 1, size_t(std::pow(double(v.size()), u)) - 1);
        if (!text.empty()) text += ' ';
        text += v[at];
      }
      out.push_back(text);
    }
    return out;
  }();
  return docs;
}

class Sides {
 public:
  Sides() : FDir("bench-fulltext"), FEngine(kCacheKB, 1) {
    if (!sqlite3_compileoption_used("ENABLE_FTS5")) {
      std::fprintf(stderr, "The linked SQLite has no FTS5: nothing to compare with.\n");
      std::exit(2);
    }
    MakeEngineTables();
    FDb = bench::SqliteOpen(FDir.Path() + "/fts.db", kCacheKB);
  }
  ~Sides() {
    CloseSql();
    FDocs.reset();
    FDict.reset();
    sqlite3_close(FDb);
  }

  void MakeEngineTables() {
    TZelNamedDefs none;
    auto make = [&](const std::string& Name, auto Columns) {
      auto t = std::make_unique<TZelBaseTable>(&FEngine.Services());
      t->SetFileName(os::Utf8ToString(FDir.Path() + "/" + Name));
      t->SetLevel(6);
      Columns(*t);
      if (t->NewFile(&FEngine.FileSystem(), none, none, none) != 0) std::abort();
      t->Close();
      // Shared, with their lock files, as an application opens them.
      t->SetRights(0x0F);
      if (t->Open(false) != 0 || t->Setup(false) != 0) std::abort();
      return t;
    };
    FDict = make("dict.zelt", [](TZelBaseTable& T) {
      T.AddColumn(u"Word", ctWideString, 30, 0, String(), String());
      T.AddColumn(u"R", ctRecordId, 1, 0, String(), String());
    });
    if (FDict->CreateIndex(u"ByWord", u"Word", false, 0, nullptr) < 0) std::abort();
    FDocs = make("docs.zelt", [](TZelBaseTable& T) {
      T.AddColumn(u"Id", ctInteger, 0, 0, String(), String());
      T.AddColumn(u"Body", ctMemo, 0, 0, String(), String());
    });
    TZelBaseTable* dict = FDict.get();
    FDocs->SetParentTableLookup([dict](const String&, uint16_t) -> TZelRelation* { return dict; });
    std::vector<uint8_t> buffer(size_t(FDocs->GetRecordSize()), 0);
    int32_t id = 0;
    for (const std::string& d : Documents()) {
      FDocs->SetInt32(buffer.data(), 1, ++id, false);
      if (FDocs->AppendRecord(buffer.data(), {{2, d, String()}}) <= 0) std::abort();
    }
    FDocs->Flush(true);
  }

  void BuildEngine() {
    if (!FDocs) Fail("the SQL benchmarks run last");
    if (FDocs->GetFullTextIndexCount() > 0) {
      FDocs->DeleteFulltextIndex(1);
    }
    if (FDocs->CreateFullTextIndex(u"Words", u"Body", u"dict", String(), nullptr) != 0) {
      std::fprintf(stderr, "Build failed: %s\n", os::StringToUtf8(FEngine.Services().LastErrorMsg()).c_str());
      std::exit(4);
    }
  }
  void BuildSqlite() {
    bench::SqliteExec(FDb, "DROP TABLE IF EXISTS docs");
    bench::SqliteExec(FDb, "CREATE VIRTUAL TABLE docs USING fts5(body, tokenize='unicode61 remove_diacritics 0')");
    bench::SqliteExec(FDb, "BEGIN");
    sqlite3_stmt* insert = bench::SqlitePrepare(FDb, "INSERT INTO docs(rowid, body) VALUES(?, ?)");
    int64_t rowid = 0;
    for (const std::string& d : Documents()) {
      sqlite3_bind_int64(insert, 1, ++rowid);
      sqlite3_bind_text(insert, 2, d.c_str(), int(d.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bench::SqliteExec(FDb, "COMMIT");
  }

  std::vector<int32_t> EngineQuery(const std::string& Text) {
    if (!FDocs) Fail("the SQL benchmarks run last");
    TZelFulltextResult result(1);
    if (FDocs->SearchFullText({}, os::Utf8ToString(Text), &result, 0, nullptr) != 0) {
      std::fprintf(stderr, "Search failed: %s\n", os::StringToUtf8(FEngine.Services().LastErrorMsg()).c_str());
      std::exit(4);
    }
    return result.Hits();
  }
  // The SQL sides, made once the engine's index is built; the index is not
  // built again while they run.
  void OpenSql() {
    if (FCatalog) return;
    if (FDocs->GetFullTextIndexCount() == 0) BuildEngine();
    BuildSqlite();
    // The catalog opens the files as an application does; the tables the
    // earlier benchmarks searched directly let go of them first.
    FDocs.reset();
    FDict.reset();
    VrcEngineStartup();
    FEngine.Services().SetPrivateDir(os::Utf8ToString(FDir.Path()));
    FCatalog = std::make_unique<TZelCatalog>(&FEngine.Services());
    FCatalog->SetLocation(os::Utf8ToString(FDir.Path()));
    FCatalog->Open();
    for (const char* name : {"dict", "docs"})
      if (FCatalog->OpenTable(os::Utf8ToString(FDir.Path() + "/" + name), String(), 15, true, false, false) <= 0)
        Fail("open");
    FStatement = std::make_unique<zel::sql::TZelStatement>(FCatalog.get());
    if (FStatement->AddParameter(u"p", ctWideString, 200) != 0 ||
        FStatement->SetText(u"SELECT Id FROM docs WHERE CONTAINS(:p IN (*))") != 0 || FStatement->Prepare() < 0)
      Fail("prepare");
    FMatch = bench::SqlitePrepare(FDb, "SELECT rowid FROM docs WHERE docs MATCH ?");
  }
  void CloseSql() {
    if (!FCatalog) return;
    sqlite3_finalize(FMatch);
    FResult.reset();
    FStatement.reset();
    FCatalog->Close();
    FCatalog.reset();
    VrcEngineShutdown();
  }
  [[noreturn]] void Fail(const char* Step) {
    std::fprintf(stderr, "%s: %s\n", Step, os::StringToUtf8(FEngine.Services().LastErrorMsg()).c_str());
    std::exit(4);
  }
  // The ids the prepared SELECT gives for Text, in the result's order.
  std::vector<int32_t> EngineSqlQuery(const std::string& Text) {
    const String text = os::Utf8ToString(Text);
    if (FStatement->SetParamValue(u"p", text.data(), int32_t(text.size())) != 0 || FStatement->Execute() < 0)
      Fail("execute");
    // The result keeps its relation between runs: one accessor reads it.
    if (!FResult) FResult = std::make_unique<TZelAccessor>(FCatalog->GetRelation(FStatement->ResultRltnIdx()), u"bench");
    std::vector<int32_t> ids;
    int32_t id = 0;
    for (int16_t r = FResult->First(); r == 0; r = FResult->Next()) {
      FResult->ReadInt32(1, id);
      ids.push_back(id);
    }
    return ids;
  }
  // The rowids the prepared MATCH gives, stepped to its end.
  std::vector<int32_t> SqliteSqlQuery(const std::string& Match) {
    sqlite3_bind_text(FMatch, 1, Match.c_str(), int(Match.size()), SQLITE_TRANSIENT);
    std::vector<int32_t> hits;
    while (sqlite3_step(FMatch) == SQLITE_ROW) hits.push_back(int32_t(sqlite3_column_int64(FMatch, 0)));
    sqlite3_reset(FMatch);
    return hits;
  }

  std::vector<int32_t> SqliteQuery(const std::string& Match) {
    sqlite3_stmt* q = bench::SqlitePrepare(FDb, "SELECT rowid FROM docs WHERE docs MATCH ? ORDER BY rowid");
    sqlite3_bind_text(q, 1, Match.c_str(), int(Match.size()), SQLITE_TRANSIENT);
    std::vector<int32_t> hits;
    while (sqlite3_step(q) == SQLITE_ROW) hits.push_back(int32_t(sqlite3_column_int64(q, 0)));
    sqlite3_finalize(q);
    return hits;
  }

 private:
  bench::TempDir FDir;
  bench::EngineSession FEngine;
  std::unique_ptr<TZelBaseTable> FDict, FDocs;
  sqlite3* FDb = nullptr;
  std::unique_ptr<TZelCatalog> FCatalog;
  std::unique_ptr<zel::sql::TZelStatement> FStatement;
  std::unique_ptr<TZelAccessor> FResult;
  sqlite3_stmt* FMatch = nullptr;
};

Sides& Both() {
  static Sides sides;
  return sides;
}

// The questions: (engine text, FTS5 text).
std::vector<std::pair<std::string, std::string>> Questions(int Kind) {
  std::mt19937 rng(11 + Kind);
  const auto& v = Vocabulary();
  std::vector<std::pair<std::string, std::string>> out;
  const int count = Kind == 2 ? 200 : 1000;
  for (int i = 0; i < count; ++i) {
    // Across the frequency range: ranks spread log-uniformly.
    auto pick = [&] {
      const double u = std::uniform_real_distribution<double>(0, 1)(rng);
      return v[std::min(v.size() - 1, size_t(std::pow(double(v.size()), u)) - 1)];
    };
    if (Kind == 0) {
      const std::string w = pick();
      out.push_back({w, w});
    } else if (Kind == 1) {
      const std::string a = pick(), b = pick();
      out.push_back({a + " " + b, a + " AND " + b});
    } else {
      const std::string p = pick().substr(0, 3);
      out.push_back({p + "*", p + "*"});
    }
  }
  return out;
}

void Verify(int Kind) {
  static bool checked[3] = {false, false, false};
  if (checked[Kind]) return;
  checked[Kind] = true;
  for (const auto& [engine, fts] : Questions(Kind))
    if (Both().EngineQuery(engine) != Both().SqliteQuery(fts)) {
      std::fprintf(stderr, "Different answers for \"%s\"\n", engine.c_str());
      std::exit(3);
    }
}

// The tables are made and filled before the clock runs: each side's build
// is its index alone.
void BM_BuildEngine(benchmark::State& State) {
  Both();
  for (auto _ : State) Both().BuildEngine();
}
void BM_BuildFts5(benchmark::State& State) {
  Both();
  for (auto _ : State) Both().BuildSqlite();
}

void RunQueries(benchmark::State& State, int Kind, bool Engine) {
  Both().BuildEngine();
  Both().BuildSqlite();
  Verify(Kind);
  const auto questions = Questions(Kind);
  size_t hits = 0;
  for (auto _ : State)
    for (const auto& [engine, fts] : questions)
      hits += Engine ? Both().EngineQuery(engine).size() : Both().SqliteQuery(fts).size();
  benchmark::DoNotOptimize(hits);
}

// Through SQL: both answers sorted before they are compared (neither
// query asks for an order).
void RunSqlQueries(benchmark::State& State, int Kind, bool Engine) {
  Both().OpenSql();
  static bool checked[2] = {false, false};
  const auto questions = Questions(Kind);
  if (!checked[Kind]) {
    checked[Kind] = true;
    for (const auto& [engine, fts] : questions) {
      std::vector<int32_t> a = Both().EngineSqlQuery(engine), b = Both().SqliteSqlQuery(fts);
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      if (a != b) {
        std::fprintf(stderr, "Different SQL answers for \"%s\"\n", engine.c_str());
        std::exit(3);
      }
    }
  }
  size_t hits = 0;
  for (auto _ : State)
    for (const auto& [engine, fts] : questions)
      hits += Engine ? Both().EngineSqlQuery(engine).size() : Both().SqliteSqlQuery(fts).size();
  benchmark::DoNotOptimize(hits);
}

void BM_SingleWordEngine(benchmark::State& S) { RunQueries(S, 0, true); }
void BM_SingleWordFts5(benchmark::State& S) { RunQueries(S, 0, false); }
void BM_AndEngine(benchmark::State& S) { RunQueries(S, 1, true); }
void BM_AndFts5(benchmark::State& S) { RunQueries(S, 1, false); }
void BM_PrefixEngine(benchmark::State& S) { RunQueries(S, 2, true); }
void BM_PrefixFts5(benchmark::State& S) { RunQueries(S, 2, false); }
void BM_SqlSingleWordEngine(benchmark::State& S) { RunSqlQueries(S, 0, true); }
void BM_SqlSingleWordFts5(benchmark::State& S) { RunSqlQueries(S, 0, false); }
void BM_SqlAndEngine(benchmark::State& S) { RunSqlQueries(S, 1, true); }
void BM_SqlAndFts5(benchmark::State& S) { RunSqlQueries(S, 1, false); }

BENCHMARK(BM_BuildEngine)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BuildFts5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SingleWordEngine)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SingleWordFts5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AndEngine)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AndFts5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PrefixEngine)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PrefixFts5)->Unit(benchmark::kMillisecond)->Iterations(1);
// Last: they keep the engine's index as the earlier ones built it.
BENCHMARK(BM_SqlSingleWordEngine)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqlSingleWordFts5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqlAndEngine)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqlAndFts5)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
