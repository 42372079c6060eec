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
  const int64_t n = FCombinations.load(std::memory_order_relaxed) + 1;
  FCombinations.store(n, std::memory_order_relaxed);
  CheckCancel();
  if (FLimits.MaxCombinations > 0 && n > FLimits.MaxCombinations) RaiseCombinations();
  if (n % kClockStride == 0) CheckTime();
}

void TZelStatementBudget::CountCombinations(int64_t Count) {
  const int64_t before = FCombinations.load(std::memory_order_relaxed);
  const int64_t n = before + Count;
  FCombinations.store(n, std::memory_order_relaxed);
  CheckCancel();
  if (FLimits.MaxCombinations > 0 && n > FLimits.MaxCombinations) RaiseCombinations();
  // The clock at every stride passed.
  if (n / kClockStride != before / kClockStride) CheckTime();
}

void TZelStatementBudget::CountRows(int64_t Count) {
  FRows += Count;
  if (FLimits.MaxRows > 0 && FRows > FLimits.MaxRows)
    throw EZelStatementStopped(zel::err::kMessage, {u"The statement's results held more than " +
                                                        os::IntToStr(FLimits.MaxRows) + u" rows"});
}

void TZelStatementBudget::RaiseCombinations() const {
  throw EZelStatementStopped(zel::err::kMessage, {u"The statement examined more than " +
                                                      os::IntToStr(FLimits.MaxCombinations) + u" row combinations"});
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
  if (FLimits.TimeLimit.count() <= 0) return;
  if (Now() - FStarted > FLimits.TimeLimit)
    throw EZelStatementStopped(zel::err::kMessage, {u"The statement ran longer than " +
                                                        os::IntToStr(int64_t(FLimits.TimeLimit.count())) + u" ms"});
}
