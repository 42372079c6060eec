// What one run of a statement may spend: the row combinations its plans
// examine (inner plans included), the rows its results hold, the time it
// takes, and a cancel request another thread may send. SQL text comes from
// users; a statement must end with its rows or a clear error, never run
// without end.
//
// Past a limit the plan stops the run with engine error 135 naming the
// limit and its value; a cancel stops it with 114. The plan checks at every
// combination; the clock is read every kClockStride combinations. A
// statement's own loops over rows (an index range taken, the rows written)
// check the same way at every step, on a count of their own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "engine/foundation/services/ZelCommon.h"

// What the budget raises: the statement stops. Loops that fall back to
// another way on an engine error let this one through.
class EZelStatementStopped : public EZelEngine {
 public:
  using EZelEngine::EZelEngine;
};

// 0 switches a limit off.
struct TZelStatementLimits {
  int64_t MaxCombinations = 1'000'000'000;
  int64_t MaxRows = 50'000'000;
  std::chrono::milliseconds TimeLimit{0};
};

class TZelStatementBudget {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr int64_t kClockStride = 1024;

  // Tests hand their own clock; none is the steady clock.
  void SetClock(Clock Value) { FClock = std::move(Value); }
  // A new run: counters at 0, the time from now, no cancel pending.
  void Start(const TZelStatementLimits& Limits);
  // Any thread; the running statement stops at its next combination.
  void Cancel() { FCancelled.store(true, std::memory_order_relaxed); }

  // Raise 135 past a limit, 114 after a cancel (as EZelStatementStopped).
  void CountCombination();
  void CountRow() { CountRows(1); }
  void CountRows(int64_t Count);
  // Count combinations, each delivered as a row, at once: the run stops
  // where Count pairs of CountCombination and CountRow would stop first (a
  // row limit before a combination limit, a limit before a later clock
  // reading), its counts left where theirs would be. The clock is read once,
  // at the first stride the counts pass.
  void CountFoundRows(int64_t Count);
  // A step of a loop that examines no combination: a cancel seen at once,
  // the clock read every kClockStride steps. In line: a step may cost no
  // more than reading an index entry.
  void CountStep() {
    const int64_t n = FSteps.load(std::memory_order_relaxed) + 1;
    FSteps.store(n, std::memory_order_relaxed);
    if (FCancelled.load(std::memory_order_relaxed) || n % kClockStride == 0) CheckStep();
  }

  // Read by any thread while the run goes on.
  int64_t Combinations() const { return FCombinations.load(std::memory_order_relaxed); }
  int64_t Steps() const { return FSteps.load(std::memory_order_relaxed); }
  int64_t Rows() const { return FRows; }

 private:
  [[noreturn]] void RaiseCombinations() const;
  [[noreturn]] void RaiseRows() const;
  std::chrono::steady_clock::time_point Now() const;
  void CheckCancel() const;
  void CheckTime();
  void CheckStep();

  Clock FClock;
  TZelStatementLimits FLimits;
  std::chrono::steady_clock::time_point FStarted{};
  std::atomic<int64_t> FCombinations{0};
  std::atomic<int64_t> FSteps{0};
  int64_t FRows = 0;
  std::atomic<bool> FCancelled{false};
};
