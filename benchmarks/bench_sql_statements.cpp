// SQL statements against SQLite, in one binary: reading 10,000 generated
// queries with joins, subqueries, set operations and ORDER BY, and 10,000
// generated INSERT, UPDATE, DELETE and CREATE TABLE statements.
//
// The engine tokenizes and parses each text into its query tree. The peer
// runs sqlite3_prepare_v2 on the same texts over the same schema; note that
// SQLite's prepare also resolves the names and plans the query, which the
// engine does later, when a statement is set up. Both sides count the
// statements they accepted, and every run must match the peer's count.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmarks/BenchEngine.h"
#include "engine/language/sql/ZelSqlCommand.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "platform/os/OsString.h"

namespace {

constexpr int kQueryCount = 10000;

// Written in the syntax the two dialects share, over t(a, b, c),
// u(k, n, m) and v(x, y).
const std::vector<std::string>& Queries() {
  static const std::vector<std::string> queries = [] {
    std::mt19937 rng(38);
    const auto n = [&](int Range) { return std::to_string(rng() % Range); };
    std::vector<std::string> out;
    for (int i = 0; i < kQueryCount; ++i) {
      switch (i % 4) {
        case 0:
          out.push_back("SELECT t.a, u.n AS name FROM t JOIN u ON t.a = u.k LEFT OUTER JOIN v ON v.x = u.m WHERE t.b > " +
                        n(1000) + " AND u.n LIKE 'x" + n(100) + "%' ORDER BY t.a DESC, u.n");
          break;
        case 1:
          out.push_back("SELECT a, b FROM t WHERE a IN (SELECT k FROM u WHERE m > " + n(1000) +
                        ") AND EXISTS (SELECT x FROM v WHERE v.y = t.c AND v.x < " + n(500) + ") ORDER BY 2");
          break;
        case 2:
          out.push_back("SELECT a FROM t WHERE b < " + n(1000) + " UNION SELECT k FROM u WHERE n = 'k" + n(100) +
                        "' EXCEPT SELECT x FROM v WHERE y BETWEEN " + n(10) + " AND " + n(1000) + " ORDER BY 1");
          break;
        default:
          out.push_back("SELECT DISTINCT t.a, COUNT(*) FROM t, u WHERE t.a = u.k AND (t.b BETWEEN " + n(100) + " AND " +
                        n(1000) + " OR u.m IN (1, 2, " + n(100) + ")) GROUP BY t.a HAVING COUNT(*) > " + n(5) +
                        " ORDER BY t.a");
          break;
      }
    }
    return out;
  }();
  return queries;
}

// The writing and schema statements, over the same schema; each CREATE
// TABLE names a table of its own.
const std::vector<std::string>& Writes() {
  static const std::vector<std::string> writes = [] {
    std::mt19937 rng(39);
    const auto n = [&](int Range) { return std::to_string(rng() % Range); };
    std::vector<std::string> out;
    for (int i = 0; i < kQueryCount; ++i) {
      switch (i % 4) {
        case 0:
          out.push_back("INSERT INTO u (k, n, m) VALUES (" + n(100000) + ", 'name " + n(1000) + "', " + n(50) + " * 2 + 1)");
          break;
        case 1:
          out.push_back("UPDATE t SET a = a + " + n(10) + ", b = c * 2, c = 'x' WHERE a > " + n(1000) +
                        " AND (b < " + n(500) + " OR c IN (1, 2, " + n(100) + "))");
          break;
        case 2:
          out.push_back("DELETE FROM v WHERE x BETWEEN " + n(100) + " AND " + n(1000) + " OR y = " + n(10) +
                        " OR y IN (SELECT k FROM u WHERE n LIKE 'd" + n(100) + "%')");
          break;
        default:
          out.push_back("CREATE TABLE w" + std::to_string(i) + " (a INTEGER NOT NULL, b VARCHAR(" + n(100) +
                        ") DEFAULT 'x', c DOUBLE, d DATE, e INTEGER DEFAULT " + n(100) +
                        ", PRIMARY KEY (a), UNIQUE (b), CHECK (a > " + n(10) + " AND c < 1000))");
          break;
      }
    }
    return out;
  }();
  return writes;
}

using TextSet = const std::vector<std::string>& (*)();

struct Answer {
  int64_t Count = 0;
  bool operator==(const Answer&) const = default;
};

template <TextSet Texts>
class EngineSide {
 public:
  EngineSide() {
    for (const std::string& q : Texts()) FTexts.push_back(os::Utf8ToString(q));
  }

  Answer Parse() {
    Answer answer;
    for (const String& text : FTexts) {
      TSqlParser parser;
      parser.SetStatementText(text);
      if (parser.ParseFirstStatement(nullptr) && !parser.ParseNextStatement(nullptr)) ++answer.Count;
    }
    return answer;
  }

 private:
  bench::EngineSession FSession{1024, 1};
  std::vector<String> FTexts;
};

template <TextSet Texts>
class SqliteSide {
 public:
  SqliteSide() {
    if (sqlite3_open(":memory:", &FDb) != SQLITE_OK) std::abort();
    for (const char* ddl : {"CREATE TABLE t(a INTEGER, b INTEGER, c INTEGER)",
                            "CREATE TABLE u(k INTEGER, n TEXT, m INTEGER)", "CREATE TABLE v(x INTEGER, y INTEGER)"})
      if (sqlite3_exec(FDb, ddl, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  ~SqliteSide() { sqlite3_close(FDb); }

  Answer Parse() {
    Answer answer;
    for (const std::string& text : Texts()) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(FDb, text.c_str(), -1, &stmt, nullptr) == SQLITE_OK && stmt) ++answer.Count;
      sqlite3_finalize(stmt);
    }
    return answer;
  }

 private:
  sqlite3* FDb = nullptr;
};

template <TextSet Texts>
const Answer& Expected() {
  static const Answer answer = [] {
    SqliteSide<Texts> peer;
    return peer.Parse();
  }();
  return answer;
}

template <template <TextSet> class Side, TextSet Texts>
void BM_Side(benchmark::State& state) {
  const Answer expected = Expected<Texts>();
  if (expected.Count != kQueryCount) state.SkipWithError("the peer refused some statements");
  Side<Texts> side;
  for (auto _ : state)
    if (!(side.Parse() == expected)) state.SkipWithError("the answers differ");
  state.SetItemsProcessed(state.iterations() * kQueryCount);
}

}  // namespace

BENCHMARK(BM_Side<EngineSide, Queries>)->Name("ParseQueries/Engine")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteSide, Queries>)->Name("ParseQueries/Sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<EngineSide, Writes>)->Name("ParseWrites/Engine")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Side<SqliteSide, Writes>)->Name("ParseWrites/Sqlite")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
