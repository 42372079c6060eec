// The system library tests' world: a library filled as at start-up, an
// environment in both languages without catalog, a context with host access
// off, and helpers that compile and run modules and expressions on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/language/procedural/VrcCompiler.h"
#include "engine/language/procedural/VrcContext.h"
#include "engine/language/procedural/VrcInterpreter.h"
#include "engine/language/procedural/VrcStartup.h"
#include "engine/language/procedural/VrcSystem.h"
#include "engine/language/tests/LanguageTestSupport.h"

namespace vrcsystest {

using namespace zel;

class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VrcEngineStartup();
    InitVrcSystem(library_);
    environment_ = std::make_unique<TVrcDbEnvironment>(&library_, nullptr);
    environment_->SetLanguages({tlnEnglish, tlnGerman});
    context_ = std::make_unique<TVrcContext>(&library_, nullptr);
  }
  void TearDown() override {
    interpreter_.Reset();
    program_.reset();
    context_.reset();
    environment_.reset();
    VrcEngineShutdown();
  }

  // The module "M" compiled into a new program.
  TVrcProgram& Load(const String& Source) {
    interpreter_.Reset();
    program_ = std::make_unique<TVrcProgram>();
    TVrcUnitList units{{u"M.vrc", u"", u"", Source}};
    compiler_.Compile(units, u"", program_.get(), environment_.get());
    return *program_;
  }
  // Compiles the module and runs its Main to the end.
  void RunModule(const String& Source) {
    Load(Source);
    interpreter_.StartProcedure(u"Main", context_.get(), u"M", program_.get());
    interpreter_.Run(tdmRun);
  }
  TVrcVariable& Var(const String& Name) {
    TVrcModule* m = program_->ActiveModule();
    const int i = m->FindGlobalVariable(Name);
    EXPECT_GE(i, 0) << os::StringToUtf8(Name);
    return *m->GetVariable(i);
  }
  String Text(const String& Name) {
    TVrcVariable& v = Var(Name);
    String s;
    if (!v.DataType()->IsNull(*v.DataValuePtr())) v.DataType()->ConvertToString(*v.DataValuePtr(), s);
    return s;
  }
  // A scalar expression compiled and evaluated; its value as text ("<null>"
  // for a null).
  String Eval(const String& Expression) {
    AnsiString tokens;
    TZelRltnIdxSet used{};
    compiler_.CompileScalarExpression(0, Expression, used, tokens, nullptr, environment_.get());
    TZelValueGuard value(TZelDataType::GetVelmoPLDataType(ctBigInt));
    const TZelDataType* t = interpreter_.EvaluateScalarExpression(0, tokens, nullptr, value.Value, context_.get());
    if (t->IsNull(value.Value)) return u"<null>";
    String s;
    t->ConvertToString(value.Value, s);
    return s;
  }
  // The engine error code or the plain message Fn raises; "" when none.
  template <class F>
  static std::string ErrorOf(F&& Fn) {
    return langtest::EngineErrorOf(std::forward<F>(Fn));
  }

  TVrcLibrary library_;
  std::unique_ptr<TVrcDbEnvironment> environment_;
  std::unique_ptr<TVrcContext> context_;
  TVrcCompiler compiler_;
  TVrcInterpreter interpreter_;
  std::unique_ptr<TVrcProgram> program_;
};

}  // namespace vrcsystest
