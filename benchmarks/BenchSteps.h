// Steps run on an engine side and a peer side that live through all steps,
// each step working on what the one before left: the peer runs a step first
// and its answer is kept, then the engine runs it, and its answer must agree
// (else the run stops, printing both). Each side is built on first use.
//
// Engine and Peer have Run(int Step) and Check() -> Answer; Answer has ==
// and Text() -> std::string for the message.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

template <class Engine, class Peer, class Answer>
class Steps {
 public:
  static Engine& EngineSide() {
    static auto* side = new Engine();
    return *side;
  }
  static Peer& PeerSide() {
    static auto* side = new Peer();
    return *side;
  }

  // Registers the peer's and then the engine's run of each step, each timed
  // once; Names[step] labels them.
  static void Register(const char* const* Names, int Count) {
    FNames = Names;
    FPeerAnswers.assign(size_t(Count), Answer{});
    for (int step = 0; step < Count; ++step) {
      benchmark::RegisterBenchmark("BM_Sqlite", RunPeer)->Arg(step)->Iterations(1)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("BM_Engine", RunEngine)->Arg(step)->Iterations(1)->Unit(benchmark::kMillisecond);
    }
  }

 private:
  static void RunPeer(benchmark::State& State) {
    const int step = int(State.range(0));
    for (auto _ : State) PeerSide().Run(step);
    FPeerAnswers[size_t(step)] = PeerSide().Check();
    State.SetLabel(FNames[step]);
  }
  static void RunEngine(benchmark::State& State) {
    const int step = int(State.range(0));
    for (auto _ : State) EngineSide().Run(step);
    const Answer answer = EngineSide().Check();
    const Answer& peer = FPeerAnswers[size_t(step)];
    if (!(answer == peer)) {
      std::fprintf(stderr, "%s: engine %s; peer %s\n", FNames[step], answer.Text().c_str(), peer.Text().c_str());
      std::abort();
    }
    State.SetLabel(FNames[step]);
  }

  static inline const char* const* FNames = nullptr;
  static inline std::vector<Answer> FPeerAnswers;
};

}  // namespace bench
