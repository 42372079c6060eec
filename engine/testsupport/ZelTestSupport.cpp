/*
 * Implements the shared test helpers: counts and seeds read from the environment, a polling wait,
 * the engine-starting fixture, and the fake calculation and condition. The fixture starts the
 * engine before it switches the ANSI code page, and restores the code page before it shuts the
 * engine down, so the switch lies wholly inside the engine's lifetime.
 */
#include "engine/testsupport/ZelTestSupport.h"

#include "engine/foundation/services/ZelStartup.h"
#include "platform/os/OsCodePage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace zeltest {

using namespace zel;

int LongOrShort(int Long, int Short) {
  const char* v = std::getenv("ZEL_LONG_TESTS");
  // Any nonempty value other than exactly "0" picks Long, so "00" or "false" still count as set.
  return v != nullptr && *v != 0 && std::strcmp(v, "0") != 0 ? Long : Short;
}

uint32_t SeedFor(const char* What) {
  const char* env = std::getenv("ZEL_SEED");
  // strtoul reads base 10 and stops at the first non-digit, so a value with no leading digits
  // gives seed 0 rather than a fresh draw.
  const uint32_t seed = env ? uint32_t(std::strtoul(env, nullptr, 10)) : std::random_device{}();
  std::printf("[ seed     ] %s: %u\n", What, seed);
  return seed;
}

bool Eventually(const std::function<bool()>& Ready, std::chrono::milliseconds Limit) {
  const auto deadline = std::chrono::steady_clock::now() + Limit;
  while (!Ready()) {
    // Ready is asked once more after the deadline, so a state reached during the last sleep still
    // counts as success.
    if (std::chrono::steady_clock::now() >= deadline) return Ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void EngineTest::SetUp() {
  ZelEngineStartup();
  // Code page 0 means none was asked for: FSavedCodePage is left alone and TearDown skips the
  // restore.
  if (FCodePage != 0) {
    FSavedCodePage = os::AnsiCodePage();
    os::SetAnsiCodePage(FCodePage);
  }
}
void EngineTest::TearDown() {
  if (FCodePage != 0) os::SetAnsiCodePage(FSavedCodePage);
  ZelEngineShutdown();
}

std::unique_ptr<TZelCalculation> FakeCalculation::Clone() const {
  return std::unique_ptr<TZelCalculation>(new FakeCalculation(*this));
}
void FakeCalculation::Prepare(TZelRltnIdx RltnIdx, TZelPrepareOptions) {
  SingleRltnIdxSet(RltnIdx, FUsedRelations);
  // Both Calculate overloads write through FResultType, so Prepare must run before either of them.
  FResultType = TZelDataType::GetDataType(ctInteger, true, 6);
}
void FakeCalculation::Unprepare() { ClearRltnIdxSet(FUsedRelations); }
bool FakeCalculation::IsSame(const TZelCalculation& Other) const {
  return Other.Kind() == FKind && Other.Source() == Source();
}
void FakeCalculation::Calculate(TZelDataValue& Result) { FResultType->SetInteger(Result, 42); }
void FakeCalculation::Calculate(TZelRltnIdx, const void*, TZelDataValue& Result) {
  FResultType->SetInteger(Result, 43);
}

std::unique_ptr<TZelCondition> FakeCondition::Clone() const {
  return std::unique_ptr<TZelCondition>(new FakeCondition(*this));
}
bool FakeCondition::Evaluate(TZelRltnIdxSet& RltnIdxs) {
  // Relation 1 is reported as used whatever the source is; only the result depends on whether the
  // source is exactly "false".
  SingleRltnIdxSet(1, RltnIdxs);
  return Source() != u"false";
}
bool FakeCondition::Evaluate(TZelRltnIdx, const void*) { return Source() != u"false"; }

}  // namespace zeltest
