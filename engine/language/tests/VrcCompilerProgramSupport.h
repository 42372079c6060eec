// The compiler tests for whole programs: the expression tests' world plus a
// default class with a static member that takes no arguments, two dot
// procedures, and helpers that compile units into a fresh program. Sizes of
// the common code pieces let expected jumps be worked out by hand.
#pragma once

#include <functional>

#include "engine/language/tests/VrcCompilerSupport.h"

namespace vrctest {

// Bytes of the pieces the expected jumps skip.
constexpr int32_t kMarker = 8;   // 0xEFEF, word unit, long line
constexpr int32_t kInt = 13;     // p-code 1, type, indicator, 8 bytes
constexpr int32_t kPush = 6;     // a variable or column push
constexpr int32_t kOp = 2;       // an operator or comparison
constexpr int32_t kStore = 8;    // 10, kind, index, count
constexpr int32_t kPop = 4;      // 27 1
constexpr int32_t kJump = 6;     // p-code and long offset

// Code with the statement pieces.
inline Code& Marker(Code& C, uint16_t Unit, int32_t Line) { return C.P(0xEFEF).W(Unit).L(Line); }
inline Code& Store(Code& C, uint16_t Kind, uint16_t Index, uint16_t Count) {
  return C.P(10).W(Kind).W(Index).W(Count);
}
inline Code& Pop(Code& C) { return C.P(27).W(1); }

// The text with CR LF line ends in place of LF.
inline String WithCrLf(const String& Text) {
  String out;
  for (char16_t c : Text) {
    if (c == u'\n') out += u'\r';
    out += c;
  }
  return out;
}

class ProgramTest : public CompilerTest {
 protected:
  static constexpr uint16_t kReport = 5;  // a default class
  static constexpr uint16_t kPageNo = 0;  // its static member without arguments
  static constexpr uint16_t kIndent = 1, kMargin = 2;  // dot procedures

  void SetUp() override {
    CompilerTest::SetUp();
    auto report = std::make_unique<TVrcClass>(u"Report", true, nullptr, u"Bericht");
    report->AddProcedure(Proc(u"PageNo", VrcType(ctBigInt), {cmaStatic}, {}));
    EXPECT_EQ(Lib().AddClass(std::move(report)), kReport);
    EXPECT_EQ(Lib().AddDotProcedure(Proc(u"indent", nullptr, {cmaStatic}, {{u"n", VrcType(ctBigInt), tppIn}})),
              kIndent);
    EXPECT_EQ(Lib().AddDotProcedure(Proc(u"margin", nullptr, {cmaStatic}, {{u"n", VrcType(ctBigInt), tppIn}})),
              kMargin);
  }

  // The units compiled into Program (a fresh one of the test's by default).
  void CompileUnits(TVrcUnitList Units, TVrcProgram* Program = nullptr) {
    Comp().Compile(Units, u"", Program ? Program : fresh_.get(), Env());
  }
  AnsiString Module(const String& Source, const String& ActiveClass = u"", const String& Path = u"M.vrc") {
    CompileUnits({{Path, u"", ActiveClass, Source}});
    return fresh_->TokenStream();
  }
  AnsiString Job(const String& Source, const String& Path = u"J.job") {
    CompileUnits({{Path, u"", u"", Source}});
    return fresh_->TokenStream();
  }
  AnsiString Block(const String& Source, uint16_t ClassId = 0) {
    AnsiString tokens;
    TZelRltnIdxSet used{};
    Comp().CompileBlock(ClassId, Source, used, tokens, nullptr, Env());
    return tokens;
  }

  TVrcProgram& Fresh() { return *fresh_; }
  void TearDown() override {
    fresh_.reset();
    CompilerTest::TearDown();
  }

 private:
  std::unique_ptr<TVrcProgram> fresh_ = std::make_unique<TVrcProgram>();
};

}  // namespace vrctest
