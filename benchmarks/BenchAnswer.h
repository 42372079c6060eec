// The answer a side of a comparison gives back, a count and a checksum over
// the values in the order read, and the timing loop of the comparisons whose
// sides prepare each run untimed, run the timed work and work out the answer
// afterwards (untimed) from what the run left.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace bench {

struct Answer {
  int64_t Count = 0;
  uint64_t Checksum = 0;
  bool operator==(const Answer&) const = default;
  void Add(int64_t Value) {
    Checksum = Checksum * 1000003u + uint64_t(Value);
    ++Count;
  }
  void AddDouble(double Value) {
    int64_t bits = 0;
    std::memcpy(&bits, &Value, sizeof bits);
    Add(bits);
  }
  void AddText(std::u16string_view Text) {
    uint64_t h = 1469598103934665603u;
    for (char16_t c : Text) h = (h ^ c) * 1099511628211u;
    Add(int64_t(h));
  }
};

// Side has Prepare(Work), Run(Work) -> Answer and Finish(Work, Answer) ->
// Answer; every run's finished answer must be Expected.
template <class Side>
void TimeWork(benchmark::State& State, Side& S, int Work, const Answer& Expected) {
  for (auto _ : State) {
    State.PauseTiming();
    S.Prepare(Work);
    State.ResumeTiming();
    const Answer timed = S.Run(Work);
    State.PauseTiming();
    const Answer answer = S.Finish(Work, timed);
    State.ResumeTiming();
    if (!(answer == Expected)) {
      State.SkipWithError("the answers differ");
      break;
    }
  }
}

}  // namespace bench
