// What the expression tests share: the engine started around each test with
// English number settings, a few functions of the tests' own registered after
// the built-ins, and a value's kind and text in one string so that tables of
// cases read as they print.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/os/FormatSettings.h"
#include "report/engine/BxExpr.h"
#include "report/engine/BxStartup.h"

namespace bxtest {

// TWICE(x): an integer doubled; anything else is an error.
class TTwiceFunction : public TBxEvElementFunction {
 public:
  TBxEvResult Calculate() override {
    if (ArgList.size() != 1 || ArgList[0]->EvResult.Kind != resInt) return TBxEvResult::Error(u"twice?");
    return TBxEvResult::Int(int32_t(uint32_t(ArgList[0]->EvResult.intResult) * 2u));
  }
};

// ARGS(...): how many arguments came and their texts, joined by "|".
class TArgsFunction : public TBxEvElementFunction {
 public:
  TBxEvResult Calculate() override {
    String text = os::IntToStr(int64_t(ArgList.size()));
    for (const auto& arg : ArgList)
      text += u"|" + (arg->EvResult.Kind == resError ? u"!" + arg->EvResult.StringVal
                                                      : bx::ResultText(arg->EvResult, FormatSettings()));
    return TBxEvResult::Str(text);
  }
};

// TALLY(x): an aggregate summing integers while the evaluator aggregates.
class TTotalFunction : public TBxEvElementFunction {
 public:
  TTotalFunction() { FIsAggreg = true; }
  void Aggregate() override {
    if (ArgList.size() == 1 && ArgList[0]->EvResult.Kind == resInt)
      total_ = int32_t(uint32_t(total_) + uint32_t(ArgList[0]->EvResult.intResult));
  }
  TBxEvResult Calculate() override { return TBxEvResult::Int(total_); }
  void Reset() override { total_ = 0; }

 private:
  int32_t total_ = 0;
};

// RAISE: a registered function that throws.
class TRaiseFunction : public TBxEvElementFunction {
 public:
  TBxEvResult Calculate() override { throw Exception(u"raised inside"); }
};

inline void RegisterTestFunctions() {
  RegisterLibraryFunction(TBxLibraryItemClass::Of<TTwiceFunction>(u"TTwiceFunction"), u"TWICE",
                          u"TWICE(<X>)|Doubles <X>", u"2N", u"tests");
  RegisterLibraryFunction(TBxLibraryItemClass::Of<TArgsFunction>(u"TArgsFunction"), u"args",
                          u"ARGS(...)|Lists its arguments", u"7", u"tests");
  RegisterLibraryFunction(TBxLibraryItemClass::Of<TTotalFunction>(u"TTotalFunction"), u"TALLY",
                          u"TALLY(<X>)|Sums <X>", u"3N", u"tests");
  RegisterLibraryFunction(TBxLibraryItemClass::Of<TRaiseFunction>(u"TRaiseFunction"), u"RAISE",
                          u"RAISE|Raises", u"7", u"tests");
}

// "int:7", "dbl:3.5", "str:a1", "bool:True", "err:message".
inline std::string Describe(const TBxEvResult& v) {
  switch (v.Kind) {
    case resInt: return "int:" + std::to_string(v.intResult);
    case resDouble: return "dbl:" + os::StringToUtf8(FloatToStr(v.dblResult, TFormatSettings::English()));
    case resString: return "str:" + os::StringToUtf8(v.StringVal);
    case resBool: return std::string("bool:") + (v.booResult ? "True" : "False");
    case resError: return "err:" + os::StringToUtf8(v.StringVal);
  }
  return "?";
}

inline std::string U8(const String& s) { return os::StringToUtf8(s); }

// One call of a library function over values of any kind (also those no
// literal can write: NaN, infinities, the smallest integer), built as the
// compiler would queue it: the function, its arguments, the argument end.
inline TBxEvResult CallFunction(TBxFiFo& fifo, const String& name, const std::vector<TBxEvResult>& args) {
  fifo.Clear();
  fifo.Put(FunctionLibrary()->GetFunction(name));
  for (const TBxEvResult& arg : args) fifo.Put(std::make_unique<TBxEvElementConstant>(arg));
  fifo.Put(std::make_unique<TBxEvElementArgumentEnd>());
  fifo.Start();
  return fifo.Get()->Value(fifo);
}

inline TBxEvResult CallFunction(const String& name, const std::vector<TBxEvResult>& args) {
  TBxFiFo fifo;
  return CallFunction(fifo, name, args);
}

// A text and the value it should give, as Describe writes it.
struct Case {
  const char16_t* text;
  const char* expected;
};

class ExprTest;
inline void RunCases(ExprTest*, const std::vector<Case>& cases,
                     const std::function<std::string(const String&)>& eval) {
  for (const Case& c : cases) EXPECT_EQ(eval(c.text), c.expected) << "text: " << os::StringToUtf8(c.text);
}

class ExprTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = DefaultFormatSettings();
    SetDefaultFormatSettings(TFormatSettings::English());
    BxEngineStartup();
    RegisterTestFunctions();
  }
  void TearDown() override {
    BxEngineShutdown();
    SetDefaultFormatSettings(saved_);
  }

  std::string Eval(const String& text, TBxEvaluator* evaluator = nullptr) {
    TBxEvaluator own;
    TBxEvaluator& e = evaluator ? *evaluator : own;
    return Describe(e.Calculate(text));
  }

 private:
  TFormatSettings saved_;
};

}  // namespace bxtest
