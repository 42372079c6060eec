// What the index-building benchmarks share beside bench::Answer (a side
// walks its new index and adds the record numbers in key order): the timing
// loop that builds an index timed and then walks and drops it untimed, so
// every iteration builds afresh.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "benchmarks/BenchAnswer.h"

namespace bench {

template <class Build, class WalkAndDrop>
void TimeIndexBuilds(benchmark::State& State, int64_t Rows, Build&& BuildIndex, WalkAndDrop&& Undo) {
  for (auto _ : State) {
    BuildIndex();
    State.PauseTiming();
    Undo();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * Rows);
}

}  // namespace bench
