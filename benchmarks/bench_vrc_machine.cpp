// The procedural machine on loop-heavy user code: a function of two nested
// loops over 1,000 x 1,000 steps with integer arithmetic and comparisons,
// against the same stepwise algorithm as an SQLite recursive CTE (one row
// per inner step, carrying the loop counters and both sums), in one binary.
// Both sides compute the same two sums and are checked against each other
// and against the closed form before timing. The machine's counter reports
// the p-codes it ran, so p-codes per second can be read beside the time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "engine/foundation/services/ZelStartup.h"
#include "engine/language/procedural/VrcCompiler.h"
#include "engine/language/procedural/VrcInterpreter.h"
#include "engine/language/procedural/VrcScanner.h"

namespace {

constexpr int kN = 1000;

const char16_t* const kModule =
    u"vardef r: integer;\n"
    u"procedure Work(n: integer): integer\n"
    u"vardef i, j, s, c: integer;\n"
    u"for i := 1 to n do\n"
    u"  for j := 1 to n do\n"
    u"    s := s + i * j - (i + j);\n"
    u"    if i * 7 > j * 3 then\n"
    u"      c := c + 1;\n"
    u"    end;\n"
    u"  next;\n"
    u"next;\n"
    u"Work := s * 1000 + c;\n"
    u"endproc\n"
    u"procedure Main\nr := Work(1000);\nendproc\n";

const char* const kCte =
    "WITH RECURSIVE loop(i, j, s, c) AS ("
    " SELECT 1, 1, 0, 0"
    " UNION ALL"
    " SELECT CASE WHEN j = ?1 THEN i + 1 ELSE i END, CASE WHEN j = ?1 THEN 1 ELSE j + 1 END,"
    "        s + i * j - (i + j), c + (i * 7 > j * 3)"
    " FROM loop WHERE i <= ?1)"
    " SELECT s * 1000 + c FROM loop WHERE i > ?1";

int64_t Expected() {
  int64_t s = 0, c = 0;
  for (int64_t i = 1; i <= kN; ++i)
    for (int64_t j = 1; j <= kN; ++j) {
      s += i * j - (i + j);
      if (i * 7 > j * 3) ++c;
    }
  return s * 1000 + c;
}

class Machine {
 public:
  Machine() : library_(), environment_(&library_, nullptr), context_(&library_, nullptr) {
    TVrcUnitList units{{u"M.vrc", u"", u"", kModule}};
    compiler_.Compile(units, u"", &program_, &environment_);
  }
  int64_t Run() {
    interpreter_.StartProcedure(u"Main", &context_, u"M", &program_);
    interpreter_.Run(tdmRun);
    TVrcVariable* r = program_.ActiveModule()->GetVariable(0);
    return r->DataType()->GetInteger(*r->DataValuePtr());
  }
  int64_t Instructions() const { return interpreter_.InstructionCount(); }

 private:
  TVrcLibrary library_;
  TVrcDbEnvironment environment_;
  TVrcContext context_;
  TVrcCompiler compiler_;
  TVrcProgram program_;
  TVrcInterpreter interpreter_;
};

class Cte {
 public:
  Cte() {
    sqlite3_open(":memory:", &db_);
    if (sqlite3_prepare_v2(db_, kCte, -1, &stmt_, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
  }
  ~Cte() {
    sqlite3_finalize(stmt_);
    sqlite3_close(db_);
  }
  int64_t Run() {
    sqlite3_reset(stmt_);
    sqlite3_bind_int(stmt_, 1, kN);
    if (sqlite3_step(stmt_) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
    return sqlite3_column_int64(stmt_, 0);
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

struct Engine {
  Engine() {
    ZelEngineStartup();
    InitVrcScanner();
  }
};

void BM_Machine_NestedLoops(benchmark::State& State) {
  static Engine engine;
  Machine machine;
  const int64_t expected = Expected();
  if (machine.Run() != expected) State.SkipWithError("the machine's answer differs");
  for (auto _ : State) benchmark::DoNotOptimize(machine.Run());
  State.counters["pcodes_per_s"] =
      benchmark::Counter(double(machine.Instructions()) * double(State.iterations()), benchmark::Counter::kIsRate);
  State.counters["pcodes_per_run"] = double(machine.Instructions());
}

void BM_SqliteCte_NestedLoops(benchmark::State& State) {
  Cte cte;
  if (cte.Run() != Expected()) State.SkipWithError("SQLite's answer differs");
  for (auto _ : State) benchmark::DoNotOptimize(cte.Run());
}

BENCHMARK(BM_Machine_NestedLoops)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteCte_NestedLoops)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
