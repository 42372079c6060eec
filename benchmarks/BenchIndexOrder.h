// What the index-building benchmarks share: the answer a side gives after
// walking its new index (the record numbers in key order, counted and
// checksummed), and the timing loop that builds an index timed and then
// walks and drops it untimed, so every iteration builds afresh.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace bench {

struct OrderAnswer {
  int64_t Count = 0;
  uint64_t Checksum = 0;
  bool operator==(const OrderAnswer&) const = default;
  void Add(int64_t RecNo) {
    Checksum = Checksum * 1000003u ^ static_cast<uint64_t>(RecNo);
    ++Count;
  }
};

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
