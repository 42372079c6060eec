// What the engine test folders share: a fixture that starts the engine for
// each test, and stand-ins for the language layer's calculations and
// conditions, so foundation and storage tests need not link the language.
// Scratch directories come from os::ScopedTempDir.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "engine/foundation/services/ZelClientServices.h"
#include "engine/foundation/values/ZelDefinitions.h"

namespace zeltest {

// Counts for randomised and bulk tests: the short count in a normal run, so
// the sanitized suite stays quick on a small machine; the long count when the
// environment sets ZEL_LONG_TESTS (to anything but "0"), for a local run that
// hunts rarer faults. Run the long forms with, for example:
//   ZEL_LONG_TESTS=1 ./engine_storage_tests --gtest_filter='BPlusTreeTest.*'
int LongOrShort(int Long, int Short);

// The seed of a randomised test: ZEL_SEED in the environment repeats a run,
// else a fresh one is drawn. Printed with What, so a failing run can be
// repeated.
uint32_t SeedFor(const char* What);

// Asks Ready again and again, a millisecond apart, until it holds or Limit
// has passed; answers Ready's last word. For a state another thread or
// process reaches in its own time (an unlock sweep, a lock wait): the limit
// is far past what a loaded two-core machine under the sanitizers needs, and
// a passing test never waits for it.
bool Eventually(const std::function<bool()>& Ready,
                std::chrono::milliseconds Limit = std::chrono::seconds(30));

// Starts the engine before each test and shuts it down after it; fixtures
// that set up more call EngineTest::SetUp() first and TearDown() last.
// Given a code page, the test runs under it and the one before comes back.
class EngineTest : public ::testing::Test {
 protected:
  explicit EngineTest(int CodePage = 0) : FCodePage(CodePage) {}
  void SetUp() override;
  void TearDown() override;

 private:
  int FCodePage;
  int FSavedCodePage = 0;
};

// A calculation that knows only its kind and source; two are the same when
// both match. Prepared, it uses the one relation it is prepared for and
// yields an integer: 42 on its own, 43 on a record.
class FakeCalculation : public TZelCalculation {
 public:
  FakeCalculation(TZelExpressionSyntax AKind, const String& ASource) : TZelCalculation(ASource), FKind(AKind) {}
  TZelExpressionSyntax GetKind() const override { return FKind; }
  std::unique_ptr<TZelCalculation> Clone() const override;
  void Prepare(TZelRltnIdx RltnIdx, TZelPrepareOptions) override;
  void Unprepare() override;
  bool IsSame(const TZelCalculation& Other) const override;
  void Calculate(TZelDataValue& Result) override;
  void Calculate(TZelRltnIdx, const void*, TZelDataValue& Result) override;

 private:
  FakeCalculation(const FakeCalculation& Other) = default;
  TZelExpressionSyntax FKind;
};

// A condition that holds unless its source is "false"; evaluated over
// relations it names relation 1.
class FakeCondition : public TZelCondition {
 public:
  FakeCondition(TZelExpressionSyntax ASyntax, const String& ASource) : TZelCondition(ASource), FSyntax(ASyntax) {}
  TZelExpressionSyntax GetSyntax() const override { return FSyntax; }
  std::unique_ptr<TZelCondition> Clone() const override;
  void Prepare(const TZelRltnIdxSet&, TZelRltnIdx, TZelPrepareOptions) override {}
  void Unprepare() override {}
  using TZelCondition::Evaluate;
  bool Evaluate(TZelRltnIdxSet& RltnIdxs) override;
  bool Evaluate(TZelRltnIdx, const void*) override;
  int FindBestIndexAndBounds(TZelRltnIdx, TZelLongIndexInfo&, TZelLongIndexInfo&) override { return -1; }

 private:
  FakeCondition(const FakeCondition& Other) = default;
  TZelExpressionSyntax FSyntax;
};

// An in-process session with nothing behind it: closed, and every object it
// hands out none. A test's stand-in overrides what it needs.
class NullLocalSession : public zel::LocalSessionIntf {
 public:
  bool GetIsOpen() override { return false; }
  int16_t Initialize(int16_t SessionHdl) override {
    FHandle = SessionHdl;
    return 0;
  }
  void Uninitialize() override {}
  TZelServices* Services() override { return nullptr; }
  TZelCatalog* Catalog() override { return nullptr; }
  TVrcContext* DbContext() override { return nullptr; }
  TVrcDbEnvironment* DbEnvironment() override { return nullptr; }
  TVrcCompiler* Compiler() override { return nullptr; }
  TVrcInterpreter* Interpreter() override { return nullptr; }
  TVrcProgram* Program() override { return nullptr; }
  TVrcMachine* Machine() override { return nullptr; }
  std::unique_ptr<zel::TableCursorIntf> CreateCursor(int16_t, const String&, TZelRltnIdx) override {
    return nullptr;
  }
};

}  // namespace zeltest
