/*
 * Meters one statement run against limits on row combinations, result rows and elapsed time, plus
 * a cancel flag that another thread may set. Start resets the counters and records the start time,
 * so it comes before any counting. The counting methods throw EZelStatementStopped once a limit is
 * passed or a cancel is pending. The clock is read only every kClockStride combinations or steps,
 * through Now.
 */
#include "engine/language/sql/ZelStatementBudget.h"

#include "engine/foundation/services/ZelMessages.h"
#include "platform/os/OsString.h"

void TZelStatementBudget::Start(const TZelStatementLimits& Limits) {
  FLimits = Limits;
  FCombinations.store(0, std::memory_order_relaxed);
  FSteps.store(0, std::memory_order_relaxed);
  FRows = 0;
  FCancelled.store(false, std::memory_order_relaxed);
  FStarted = Now();
}

std::chrono::steady_clock::time_point TZelStatementBudget::Now() const {
  return FClock ? FClock() : std::chrono::steady_clock::now();
}

void TZelStatementBudget::CountCombination() {
  // The count is loaded and stored in two steps rather than incremented atomically, so only one
  // thread may count; others only read or cancel.
  const int64_t n = FCombinations.load(std::memory_order_relaxed) + 1;
  FCombinations.store(n, std::memory_order_relaxed);
  CheckCancel();
  // Strictly greater: with MaxCombinations 3, the fourth call throws.
  if (FLimits.MaxCombinations > 0 && n > FLimits.MaxCombinations) RaiseCombinations();
  if (n % kClockStride == 0) CheckTime();
}

void TZelStatementBudget::CountRows(int64_t Count) {
  FRows += Count;
  if (FLimits.MaxRows > 0 && FRows > FLimits.MaxRows) RaiseRows();
}

void TZelStatementBudget::CountFoundRows(int64_t Count) {
  if (Count <= 0) return;
  const int64_t combinations = FCombinations.load(std::memory_order_relaxed), rows = FRows;
  // The single counts' step (1 .. Count) at which each stop would come;
  // none past Count. A step checks the combinations, then the clock, then
  // the rows.
  constexpr int64_t kNone = INT64_MAX;
  // Example: 8 combinations so far, limit 10, Count 5: 8+5 exceeds 10, so the stop comes at step
  // 3, the eleventh combination.
  const int64_t combinationStop = FLimits.MaxCombinations > 0 && combinations + Count > FLimits.MaxCombinations
                                      ? FLimits.MaxCombinations - combinations + 1
                                      : kNone;
  const int64_t rowStop = FLimits.MaxRows > 0 && rows + Count > FLimits.MaxRows ? FLimits.MaxRows - rows + 1 : kNone;
  // Example: 1020 combinations so far gives step 4, which reaches 1024. A count already at 1024
  // gives 1024, the next multiple.
  const int64_t clockAt = kClockStride - combinations % kClockStride;
  const auto countTo = [&](int64_t Step, int64_t Rows) {
    FCombinations.store(combinations + Step, std::memory_order_relaxed);
    FRows = rows + Rows;
  };
  // A cancel is seen at the first step.
  countTo(1, 0);
  CheckCancel();
  // At the combination stop's step the combination check throws before the clock. At the row
  // stop's step the clock still comes first. The row for the clock's step is not yet counted.
  if (clockAt <= Count && clockAt < combinationStop && clockAt <= rowStop) {
    countTo(clockAt, clockAt - 1);
    CheckTime();
  }
  if (combinationStop <= rowStop && combinationStop != kNone) {
    // The row of the stopping step is never counted.
    countTo(combinationStop, combinationStop - 1);
    RaiseCombinations();
  }
  if (rowStop != kNone) {
    countTo(rowStop, rowStop);
    RaiseRows();
  }
  countTo(Count, Count);
}

void TZelStatementBudget::RaiseCombinations() const {
  throw EZelStatementStopped(zel::err::kMessage, {u"The statement examined more than " +
                                                      os::IntToStr(FLimits.MaxCombinations) + u" row combinations"});
}

void TZelStatementBudget::RaiseRows() const {
  throw EZelStatementStopped(zel::err::kMessage, {u"The statement's results held more than " +
                                                      os::IntToStr(FLimits.MaxRows) + u" rows"});
}

void TZelStatementBudget::CheckCancel() const {
  if (FCancelled.load(std::memory_order_relaxed))
    throw EZelStatementStopped(zel::err::kOperationCanceled, std::vector<os::FormatArg>{});
}

void TZelStatementBudget::CheckStep() {
  CheckCancel();
  if (FSteps.load(std::memory_order_relaxed) % kClockStride == 0) CheckTime();
}

void TZelStatementBudget::CheckTime() {
  // A zero or negative limit switches the clock check off.
  if (FLimits.TimeLimit.count() <= 0) return;
  if (Now() - FStarted > FLimits.TimeLimit)
    throw EZelStatementStopped(zel::err::kMessage, {u"The statement ran longer than " +
                                                        os::IntToStr(int64_t(FLimits.TimeLimit.count())) + u" ms"});
}
