/*
 * Checks the registered data functions and the routines behind them. Registered functions are
 * found by name, given a result type from their argument types and run through Calculate, as an
 * SQL expression node does. The Calc routines are called directly with a result slot of a chosen
 * type. Results are compared as text through Show, where null prints as "<null>". Other tests
 * cover registry order and result types, null arguments, error codes and texts, and a clock and a
 * random source swapped in for one test. A last test checks the GUID bits.
 */
#include "engine/language/expressions/ZelDataFuncs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/language/tests/LanguageTestSupport.h"
#include "platform/os/DateTimeTypes.h"
#include "platform/os/OsRandom.h"

namespace {

using namespace zel;
using namespace langtest;

class DataFunctions : public EngineTest {};

// Utf decodes a UTF-8 literal into a String. Cp turns one into the code-page bytes of an ANSI
// string, so cases with "é" or "ő" really hold code-page text.
String Utf(const char* s) { return os::Utf8ToString(s); }
AnsiString Cp(const char* utf8) { return os::StringToAnsi(Utf(utf8)); }

// Runs a registered function as an SQL expression node would: result type
// from the argument types, then Calculate.
struct Outcome {
  // The column type code of the result type the function computed.
  int16_t ResultCode;
  String Text;
};
// Mirrors how an expression node runs a function: the types are collected, CalcResultType picks
// the result type, a value of that type is made, and Calculate fills it. The outcome pairs that
// type's code with the shown text.
Outcome RunFunc(const String& Name, const std::vector<Val>& Args) {
  const TZelDataFunc* f = nullptr;
  EXPECT_TRUE(TZelDataFunc::FindDataFunc(Name, f)) << os::StringToUtf8(Name);
  // An unknown name has already failed the test. The empty Outcome returned here has ResultCode 0
  // and empty text, so the row's checks fail too, without a call through null.
  if (!f) return {};
  std::vector<const TZelDataValue*> values;
  std::vector<const TZelDataType*> types;
  for (const Val& a : Args) {
    values.push_back(&a.Value());
    types.push_back(a.Type());
  }
  const TZelDataType* rt = f->CalcResultType(types);
  Val result(rt);
  f->Calculate(values, types, result.Value(), rt);
  return {rt->ColumnType(), Show(rt, result.Value())};
}

// Runs each registered function through RunFunc and checks the result's type code and text.
TEST_F(DataFunctions, EveryRegisteredFunctionComputesThroughItsEntry) {
  struct Case {
    const char16_t* Name;
    std::vector<Val> Args;
    int16_t ResultCode;
    String Expected;
  };
  const Val jan1 = DateVal(2014, 1, 1);
  const Val stamp = StampVal(2014, 3, 5, 13, 45, 30, 250);
  // Pos is 1-based with 0 for no match or an empty needle. Scan gives the last match: "aa" in
  // "aaaa" gives 3. HexStr pads to at most 16 digits, so 40 gives 16. WeekDayNo counts Monday as 1
  // and Sunday as 7. 2010-01-03 falls in week 53. A null TimeStr mode acts like 0.
  const std::vector<Case> cases = {
      {u"Sin", {FloatVal(0)}, ctFloat, u"0"},
      {u"Cos", {FloatVal(0)}, ctFloat, u"1"},
      {u"ArcTan", {FloatVal(1)}, ctFloat, FloatToStrStd(std::atan(1.0))},
      {u"Ascii", {WideVal(u"A")}, ctInteger, u"65"},
      {u"Ascii", {WideVal(u"")}, ctInteger, u"<null>"},
      {u"Ascii", {AnsiVal(Cp("é"))}, ctInteger, u"233"},
      {u"Pos", {WideVal(u"b"), WideVal(u"abcb")}, ctInteger, u"2"},
      {u"Pos", {WideVal(u""), WideVal(u"abc")}, ctInteger, u"0"},
      {u"Pos", {WideVal(u"x"), WideVal(u"abc")}, ctInteger, u"0"},
      {u"Pos", {AnsiVal("c"), WideVal(u"abc")}, ctInteger, u"3"},
      {u"Scan", {WideVal(u"aa"), WideVal(u"aaaa")}, ctInteger, u"3"},
      {u"Scan", {WideVal(u""), WideVal(u"aaaa")}, ctInteger, u"0"},
      {u"LeftStr", {WideVal(u"abcdef"), IntVal(3)}, ctWideString, u"abc"},
      {u"LeftStr", {AnsiVal("abc"), IntVal(5)}, ctString, u"abc"},
      {u"LeftStr", {WideVal(u"abc"), IntVal(0)}, ctWideString, u""},
      {u"LeftStr", {WideVal(u"abc"), IntVal(-4)}, ctWideString, u""},
      {u"RightStr", {WideVal(u"abcdef"), IntVal(2)}, ctWideString, u"ef"},
      {u"RightStr", {AnsiVal(Cp("aőc")), IntVal(2)}, ctString, Utf("őc")},
      {u"RightStr", {WideVal(u"abc"), IntVal(9)}, ctWideString, u"abc"},
      {u"RightStr", {WideVal(u"abc"), IntVal(-1)}, ctWideString, u""},
      {u"FillStr", {WideVal(u"ab"), IntVal(5)}, ctWideString, u"ab   "},
      {u"FillStr", {WideVal(u"abcdef"), IntVal(2)}, ctWideString, u"abcdef"},
      {u"HexStr", {IntVal(255), IntVal(0)}, ctWideString, u"FF"},
      {u"HexStr", {IntVal(255), IntVal(40)}, ctWideString, u"00000000000000FF"},
      {u"HexStr", {IntVal(255), IntVal(4)}, ctWideString, u"00FF"},
      {u"HexStr", {IntVal(-1), IntVal(0)}, ctWideString, u"FFFFFFFFFFFFFFFF"},
      {u"HexStr", {IntVal(0), IntVal(-3)}, ctWideString, u"0"},
      {u"Year", {jan1}, ctSmallInt, u"2014"},
      {u"Month", {stamp}, ctByte, u"3"},
      {u"Day", {stamp}, ctByte, u"5"},
      {u"Week", {jan1}, ctByte, u"1"},
      {u"Week", {DateVal(2010, 1, 3)}, ctByte, u"53"},
      {u"DayOfWeek", {jan1}, ctWideString, u"Wednesday"},
      {u"WeekDayNo", {jan1}, ctByte, u"3"},
      {u"WeekDayNo", {DateVal(2014, 1, 5)}, ctByte, u"7"},
      {u"WeekDayNo", {DateVal(2014, 1, 6)}, ctByte, u"1"},
      {u"Hour", {stamp}, ctByte, u"13"},
      {u"Minute", {stamp}, ctByte, u"45"},
      {u"Second", {stamp}, ctByte, u"30"},
      {u"Millisecond", {stamp}, ctSmallInt, u"250"},
      {u"Hour", {TimeVal(7, 8, 9, 10)}, ctByte, u"7"},
      {u"Millisecond", {TimeVal(7, 8, 9, 10)}, ctSmallInt, u"10"},
      {u"CombineDateTime", {jan1, TimeVal(13, 45, 30, 250)}, ctTimeStamp, u"01.01.2014_13:45:30.250"},
      {u"MakeTime", {IntVal(13), IntVal(45), IntVal(0), IntVal(0)}, ctTime, u"13:45:00.000"},
      {u"MakeDate", {IntVal(2014), IntVal(2), IntVal(28)}, ctDate, u"28.02.2014"},
      {u"MakeDateTime", {IntVal(2014), IntVal(2), IntVal(28), IntVal(1), IntVal(2), IntVal(3), IntVal(4)},
       ctTimeStamp, u"28.02.2014_01:02:03.004"},
      {u"TimeStr", {TimeVal(13, 45, 30, 250), IntVal(0)}, ctString, u"13:45:30"},
      {u"TimeStr", {TimeVal(13, 45, 30, 250), IntVal(1)}, ctString, u"13:45"},
      {u"TimeStr", {TimeVal(13, 45, 30, 250), IntVal(9)}, ctString, u"13:45:30.250"},
      {u"TimeStr", {TimeVal(13, 45, 30, 250), NullVal(TypeOf(ctByte))}, ctString, u"13:45:30"},
      {u"DateStr", {jan1}, ctString, u"2014-01-01"},
      {u"DateTimeStr", {stamp, IntVal(2)}, ctString, u"2014-03-05 13:45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.Name) + " -> " + os::StringToUtf8(c.Expected));
    Outcome o = RunFunc(c.Name, c.Args);
    EXPECT_EQ(o.ResultCode, c.ResultCode);
    EXPECT_EQ(o.Text, c.Expected);
  }
}

// The registry holds 28 functions. Each function is given its full list of parameter types, and
// must give a level-6 result type that is nullable, except NewGuid's.
TEST_F(DataFunctions, RegistryEntriesAndTheirResultTypes) {
  ASSERT_EQ(DataFuncs().size(), 28u);
  // Registry order differs from the id order only for Day.
  EXPECT_EQ(DataFuncs()[13]->Id(), dfiDay);
  EXPECT_EQ(DataFuncs()[14]->Id(), dfiDayOfWeek);
  for (const TZelDataFunc* f : DataFuncs()) {
    SCOPED_TRACE(os::StringToUtf8(f->Name()));
    std::vector<const TZelDataType*> types;
    // Wide-string parameters take WideType(), and the others the shared type for their code.
    for (int i = 0; i < f->MaxParams(); ++i) types.push_back(f->GetParameterColumnType(i) == ctWideString
                                                                 ? WideType()
                                                                 : TypeOf(f->GetParameterColumnType(i)));
    const TZelDataType* rt = f->CalcResultType(types);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->Level(), 6);
    EXPECT_EQ(rt->Nullable(), f->Id() != dfiNewGuid);
  }
  const TZelDataFunc* f = nullptr;
  ASSERT_TRUE(TZelDataFunc::FindDataFunc(u"MakeDateTime", f));
  // The name MakeDateTime maps to the id dfiMakeTimeStamp and takes 5 to 7 arguments, as the
  // MakeDateTime row with seven arguments uses.
  EXPECT_EQ(f->Id(), dfiMakeTimeStamp);
  EXPECT_EQ(f->MinParams(), 5);
  EXPECT_EQ(f->MaxParams(), 7);
  ASSERT_TRUE(TZelDataFunc::FindDataFunc(u"TimeStr", f));
  // These result types are asked for with no argument types, so their length and scale do not
  // depend on the arguments.
  auto* timeStr = dynamic_cast<const TZelStringType*>(f->CalcResultType({}));
  ASSERT_NE(timeStr, nullptr);
  EXPECT_EQ(timeStr->MaxLength(), 18);
  ASSERT_TRUE(TZelDataFunc::FindDataFunc(u"DateTimeStr", f));
  EXPECT_EQ(static_cast<const TZelStringType*>(f->CalcResultType({}))->MaxLength(), 58);
  ASSERT_TRUE(TZelDataFunc::FindDataFunc(u"Sin", f));
  EXPECT_EQ(static_cast<const TZelFloatType*>(f->CalcResultType({}))->Scale(), 4);
}

// The functions that take their result type from the text argument still
// answer a nullable level-6 type: a text column of a level-3 table keeps no
// null, yet LeftStr of it with a null count is null.
TEST_F(DataFunctions, ResultTypeOfTheTextArgumentIsMadeNullable) {
  // A level-3 text column of at most 20 characters that allows no null.
  const TZelDataType* column = TZelDataType::GetStringType(ctString, false, 3, String(), 20);
  ASSERT_FALSE(column->Nullable());
  Val text(column);
  column->SetAnsiString(text.Value(), AnsiString("abcdef"));
  for (const char16_t* name : {u"LeftStr", u"RightStr", u"FillStr"}) {
    SCOPED_TRACE(os::StringToUtf8(name));
    // The count is null, so each function must answer null even though the text argument's own
    // type allows none.
    Outcome o = RunFunc(name, {text, NullVal(TypeOf(ctInteger))});
    EXPECT_EQ(o.Text, u"<null>");
    const TZelDataFunc* f = nullptr;
    ASSERT_TRUE(TZelDataFunc::FindDataFunc(name, f));
    const TZelDataType* argTypes[] = {column, TypeOf(ctInteger)};
    // The result type keeps the text argument's column type and length of 20, but it is nullable
    // and level 6.
    auto* rt = dynamic_cast<const TZelStringType*>(f->CalcResultType(argTypes));
    ASSERT_NE(rt, nullptr);
    EXPECT_TRUE(rt->Nullable());
    EXPECT_EQ(rt->Level(), 6);
    EXPECT_EQ(rt->ColumnType(), ctString);
    EXPECT_EQ(rt->MaxLength(), 20);
  }
}

// Look-up ignores case and accents, so "Sín" finds Sin. A failed look-up answers false and resets
// f to nullptr, even when f held an entry before.
TEST_F(DataFunctions, FindIgnoresCaseAndAccents) {
  for (const String& name : {String(u"sin"), String(u"SIN"), String(u"Sin"), Utf("Sín")}) {
    const TZelDataFunc* f = nullptr;
    ASSERT_TRUE(TZelDataFunc::FindDataFunc(name, f)) << os::StringToUtf8(name);
    EXPECT_EQ(f->Id(), dfiSin);
  }
  const TZelDataFunc* f = DataFuncs()[0];
  EXPECT_FALSE(TZelDataFunc::FindDataFunc(u"Sine", f));
  EXPECT_EQ(f, nullptr);
  EXPECT_TRUE(TZelDataFunc::FindDataFunc(u"newguid", f));
  EXPECT_EQ(f->MinParams(), 0);
}

// Every function with parameters is given null for all MaxParams arguments and must answer null.
// Functions without parameters, such as NewGuid, are skipped.
TEST_F(DataFunctions, ANullArgumentGivesANullResult) {
  for (const TZelDataFunc* f : DataFuncs()) {
    if (f->MaxParams() == 0) continue;
    SCOPED_TRACE(os::StringToUtf8(f->Name()));
    std::vector<Val> args;
    for (int i = 0; i < f->MaxParams(); ++i) {
      const int16_t code = f->GetParameterColumnType(i);
      args.push_back(NullVal(code == ctWideString ? WideType() : TypeOf(code)));
    }
    EXPECT_EQ(RunFunc(f->Name(), args).Text, u"<null>");
  }
}

// The routines the SQL standard functions share, called directly.
TEST_F(DataFunctions, ValueRoutines) {
  struct Case {
    const char* What;
    const TZelDataType* ResultType;
    std::function<void(TZelResult)> Run;
    String Expected;
  };
  // Wraps a Val as an argument of its value and type. The Val must outlive the call, so the
  // substring cases keep their count in a named local before taking the argument's address.
  auto A = [](const Val& v) { return TZelArg{v.Value(), v.Type()}; };
  const Val blank = WideVal(u"");
  const Val nullText = NullVal(WideType());
  const TZelDataType* flt = TypeOf(ctFloat);
  const TZelDataType* big = TypeOf(ctBigInt);
  const TZelDataType* wide = WideType();
  const TZelDataType* ansi = AnsiType();
  // Log of 0 or less and Sqrt of -1 give null. Abs of null into a type that allows no null gives
  // 0. Ceiling and floor of ±3e9 give null. Rounding goes half to even: 0.125 to 2 digits gives
  // 0.12.
  const std::vector<Case> cases = {
      {"exp 0", flt, [&](TZelResult r) { CalcExp(A(FloatVal(0)), r); }, u"1"},
      {"log 0", flt, [&](TZelResult r) { CalcLog(A(FloatVal(0)), r); }, u"<null>"},
      {"log -1", flt, [&](TZelResult r) { CalcLog(A(FloatVal(-1)), r); }, u"<null>"},
      {"log e", flt, [&](TZelResult r) { CalcLog(A(FloatVal(std::exp(2.0))), r); }, u"2"},
      {"sqrt 9", flt, [&](TZelResult r) { CalcSqrt(A(FloatVal(9)), r); }, u"3"},
      {"sqrt -1", flt, [&](TZelResult r) { CalcSqrt(A(FloatVal(-1)), r); }, u"<null>"},
      {"abs", flt, [&](TZelResult r) { CalcAbs(A(IntVal(-5)), r); }, u"5"},
      {"abs null", flt, [&](TZelResult r) { CalcAbs(A(NullVal(flt)), r); }, u"<null>"},
      {"abs null, not nullable", TZelDataType::GetDataType(ctFloat, false, 6),
       [&](TZelResult r) { CalcAbs(A(NullVal(flt)), r); }, u"0"},
      {"ceiling 1.2", flt, [&](TZelResult r) { CalcCeiling(A(FloatVal(1.2)), r); }, u"2"},
      {"ceiling -1.2", flt, [&](TZelResult r) { CalcCeiling(A(FloatVal(-1.2)), r); }, u"-1"},
      {"ceiling 3e9", flt, [&](TZelResult r) { CalcCeiling(A(FloatVal(3e9)), r); }, u"<null>"},
      {"floor -1.2", flt, [&](TZelResult r) { CalcFloor(A(FloatVal(-1.2)), r); }, u"-2"},
      {"floor 1.7", flt, [&](TZelResult r) { CalcFloor(A(FloatVal(1.7)), r); }, u"1"},
      {"floor -3e9", flt, [&](TZelResult r) { CalcFloor(A(FloatVal(-3e9)), r); }, u"<null>"},
      {"frac", flt, [&](TZelResult r) { CalcFrac(A(FloatVal(-1.25)), r); }, u"-0.25"},
      {"int", big, [&](TZelResult r) { CalcInt(A(FloatVal(-1.9)), r); }, u"-1"},
      {"int 2^62", big, [&](TZelResult r) { CalcInt(A(FloatVal(4611686018427387904.0)), r); },
       u"4611686018427387904"},
      {"round 2.5", flt, [&](TZelResult r) { CalcRound(A(FloatVal(2.5)), A(IntVal(0)), r); }, u"2"},
      {"round 3.5", flt, [&](TZelResult r) { CalcRound(A(FloatVal(3.5)), A(IntVal(0)), r); }, u"4"},
      {"round 0.125 to 2", flt, [&](TZelResult r) { CalcRound(A(FloatVal(0.125)), A(IntVal(2)), r); }, u"0.12"},
      {"round to -2", flt, [&](TZelResult r) { CalcRound(A(FloatVal(1250)), A(IntVal(-2)), r); }, u"1200"},
      {"round to 20", flt, [&](TZelResult r) { CalcRound(A(FloatVal(1.5)), A(IntVal(20)), r); }, u"1.5"},
      {"realval", flt, [&](TZelResult r) { CalcRealVal(A(WideVal(u"-1.5e2")), r); }, u"-150"},
      {"digitstr", ansi, [&](TZelResult r) { CalcDigitStr(A(FloatVal(120.9)), r); }, u"one*two*zero"},
      {"str", ansi,
       [&](TZelResult r) {
         // The arguments are value 1234.5, width 10, 2 decimals, "," as the thousands separator,
         // "*" as padding, and an empty decimal separator that prints as ".". The result is
         // "**1,234.50".
         CalcStr(A(FloatVal(1234.5)), A(IntVal(10)), A(IntVal(2)), A(WideVal(u",")), A(AnsiVal("*")),
                 A(blank), r);
       },
       u"**1,234.50"},
      {"str, empty pad pads with blanks", ansi,
       [&](TZelResult r) { CalcStr(A(IntVal(7)), A(IntVal(5)), A(IntVal(1)), A(blank), A(blank), A(WideVal(u",")), r); },
       u"  7,0"},
      {"str null width", ansi,
       [&](TZelResult r) { CalcStr(A(IntVal(7)), A(NullVal(big)), A(IntVal(1)), A(blank), A(blank), A(blank), r); },
       u"<null>"},
      {"chr", wide, [&](TZelResult r) { CalcChr(A(IntVal(0x10041)), r); }, u"A"},
      {"length wide", big, [&](TZelResult r) { CalcLength(A(WideVal(u"abc")), r); }, u"3"},
      {"length ansi", big, [&](TZelResult r) { CalcLength(A(AnsiVal(Cp("áb"))), r); }, u"2"},
      {"upper", wide, [&](TZelResult r) { CalcUpper(A(WideVal(u"abc")), r); }, u"ABC"},
      {"lower ansi", ansi, [&](TZelResult r) { CalcLower(A(AnsiVal(Cp("ÁB"))), r); }, Utf("áb")},
      {"fillstr", wide, [&](TZelResult r) { CalcFillStr(A(WideVal(u"ab")), A(WideVal(u"xy")), A(IntVal(5)), r); },
       u"abxyx"},
      {"fillstr empty fill", wide,
       [&](TZelResult r) { CalcFillStr(A(WideVal(u"ab")), A(blank), A(IntVal(5)), r); }, u"ab"},
      {"fillstr long enough", wide,
       [&](TZelResult r) { CalcFillStr(A(WideVal(u"abcdef")), A(WideVal(u"x")), A(IntVal(3)), r); }, u"abcdef"},
      {"ntimes", wide, [&](TZelResult r) { CalcNTimes(A(WideVal(u"ab")), A(IntVal(3)), r); }, u"ababab"},
      {"ntimes 0", wide, [&](TZelResult r) { CalcNTimes(A(WideVal(u"ab")), A(IntVal(0)), r); }, u""},
      {"ntimes -2", wide, [&](TZelResult r) { CalcNTimes(A(WideVal(u"ab")), A(IntVal(-2)), r); }, u""},
      {"ntimes huge into 10", WideType(10),
       [&](TZelResult r) { CalcNTimes(A(WideVal(u"ab")), A(IntVal(int64_t(1) << 40)), r); }, u"ababababab"},
      {"fillstr huge into 5", WideType(5),
       [&](TZelResult r) { CalcFillStr(A(WideVal(u"a")), A(WideVal(u"b")), A(IntVal(int64_t(1) << 40)), r); },
       u"abbbb"},
      {"exchange", wide,
       [&](TZelResult r) { CalcExchange(A(WideVal(u"aaa")), A(WideVal(u"aa")), A(WideVal(u"b")), r); }, u"ba"},
      {"exchange grows", wide,
       [&](TZelResult r) { CalcExchange(A(WideVal(u"aXbX")), A(WideVal(u"X")), A(WideVal(u"yy")), r); },
       u"ayybyy"},
      {"exchange case-sensitive", wide,
       [&](TZelResult r) { CalcExchange(A(WideVal(u"aXbx")), A(WideVal(u"x")), A(WideVal(u"-")), r); }, u"aXb-"},
      {"exchange null old", wide,
       [&](TZelResult r) { CalcExchange(A(WideVal(u"abc")), A(nullText), A(WideVal(u"x")), r); }, u"abc"},
      {"exchange empty old", wide,
       [&](TZelResult r) { CalcExchange(A(WideVal(u"abc")), A(blank), A(WideVal(u"x")), r); }, u"abc"},
      {"exchange null text", wide,
       [&](TZelResult r) { CalcExchange(A(nullText), A(WideVal(u"a")), A(WideVal(u"x")), r); }, u"<null>"},
      {"exchange into 4", WideType(4),
       [&](TZelResult r) { CalcExchange(A(WideVal(u"aaaaaa")), A(WideVal(u"a")), A(WideVal(u"xyz")), r); },
       u"xyzx"},
      {"substring", wide,
       [&](TZelResult r) {
         // Kept in a named local so the count argument, whose address is passed, still refers to a
         // live value.
         Val n = IntVal(3);
         TZelArg count = A(n);
         CalcSubString(A(WideVal(u"abcdef")), A(IntVal(2)), &count, r);
       },
       u"bcd"},
      {"substring start 0", wide,
       [&](TZelResult r) { CalcSubString(A(WideVal(u"abcdef")), A(IntVal(0)), nullptr, r); }, u""},
      {"substring start past end", wide,
       [&](TZelResult r) { CalcSubString(A(WideVal(u"abcdef")), A(IntVal(7)), nullptr, r); }, u""},
      {"substring no count", wide,
       [&](TZelResult r) { CalcSubString(A(WideVal(u"abcdef")), A(IntVal(5)), nullptr, r); }, u"ef"},
      {"substring negative count", wide,
       [&](TZelResult r) {
         Val n = IntVal(-1);
         TZelArg count = A(n);
         CalcSubString(A(WideVal(u"abcdef")), A(IntVal(5)), &count, r);
       },
       u"ef"},
      {"substring ansi", ansi,
       [&](TZelResult r) {
         Val n = IntVal(99);
         TZelArg count = A(n);
         CalcSubString(A(AnsiVal(Cp("xőy"))), A(IntVal(2)), &count, r);
       },
       Utf("őy")},
      {"trim blanks only", wide, [&](TZelResult r) { CalcTrimBoth(A(WideVal(u"   ")), A(blank), r); }, u""},
      {"rtrim", wide, [&](TZelResult r) { CalcTrimTrailing(A(WideVal(u" a  ")), A(blank), r); }, u" a"},
      {"ltrim first char only", wide,
       [&](TZelResult r) { CalcTrimLeading(A(WideVal(u"xxyxa")), A(WideVal(u"xy")), r); }, u"yxa"},
      {"trim ansi text, wide char", ansi,
       [&](TZelResult r) { CalcTrimBoth(A(AnsiVal("**a*")), A(WideVal(u"*")), r); }, u"a"},
      // The wide character U+0150 is cut to its low byte 0x50, "P".
      {"trim ansi text by low byte", ansi,
       [&](TZelResult r) { CalcTrimBoth(A(AnsiVal("PaP")), A(WideVal(Utf("Ő"))), r); }, u"a"},
      // The code page byte of "Ő" (0xD5) is widened as it is: U+00D5.
      {"trim wide text by widened byte", wide,
       [&](TZelResult r) { CalcTrimBoth(A(WideVal(Utf("ÕaŐ"))), A(AnsiVal(Cp("Ő"))), r); }, Utf("aŐ")},
      {"week day name", wide, [&](TZelResult r) { CalcWeekDayName(A(DateVal(2014, 1, 5)), r); }, u"Sunday"},
      {"year of stamp", big, [&](TZelResult r) { CalcYearOfDate(A(StampVal(1999, 12, 31, 23, 0, 0, 0)), r); },
       u"1999"},
      {"second of time", big, [&](TZelResult r) { CalcSecond(A(TimeVal(1, 2, 59, 0)), r); }, u"59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case writes into a fresh value of its own result type.
    Val result(c.ResultType);
    c.Run(TZelResult{result.Value(), result.Type()});
    EXPECT_EQ(Show(result.Type(), result.Value()), c.Expected);
  }
}

TEST_F(DataFunctions, ErrorsCarryTheirCodesAndTexts) {
  struct Case {
    const char* What;
    const TZelDataType* ResultType;
    std::function<void(TZelResult)> Run;
    int Code;  // 0: a plain exception
    String Message;
  };
  auto A = [](const Val& v) { return TZelArg{v.Value(), v.Type()}; };
  // One million characters of 'a'. Replacing each 'a' with 20 characters would need 20 million,
  // past the 16 M named in the case.
  const Val big = WideVal(String(1 << 20, u'a'));
  // The date is checked before the time: month 13 with hour 99 raises the date error 137. Int of
  // 1e19 is out of range and raises 81.
  const std::vector<Case> cases = {
      {"date", TypeOf(ctDate), [&](TZelResult r) { CalcMakeDate(A(IntVal(2014)), A(IntVal(2)), A(IntVal(30)), r); }, 137,
       u"\"2014-2-30\" is not a valid date"},
      {"time", TypeOf(ctTime), [&](TZelResult r) { CalcMakeTime(A(IntVal(24)), A(IntVal(0)), A(IntVal(0)), A(IntVal(0)), r); }, 140,
       u"\"24:0:0.0\" is not a valid time"},
      {"date time, bad time", TypeOf(ctTimeStamp),
       [&](TZelResult r) {
         CalcMakeDateTime(A(IntVal(2014)), A(IntVal(1)), A(IntVal(1)), A(IntVal(1)), A(IntVal(60)), A(IntVal(0)),
                          A(IntVal(0)), r);
       },
       140, u"\"1:60:0.0\" is not a valid time"},
      {"date time, bad date first", TypeOf(ctTimeStamp),
       [&](TZelResult r) {
         CalcMakeDateTime(A(IntVal(2014)), A(IntVal(13)), A(IntVal(1)), A(IntVal(99)), A(IntVal(0)), A(IntVal(0)),
                          A(IntVal(0)), r);
       },
       137, u"\"2014-13-1\" is not a valid date"},
      // Two arguments for a template of four: the template is used raw.
      {"int", TypeOf(ctBigInt), [&](TZelResult r) { CalcInt(A(FloatVal(1e19)), r); }, 81,
       u"Value %s of type %s exceeds the allowed range from %s to %s"},
      {"round 21", TypeOf(ctFloat), [&](TZelResult r) { CalcRound(A(FloatVal(1)), A(IntVal(21)), r); }, 0, u"Invalid argument"},
      {"round -21", TypeOf(ctFloat), [&](TZelResult r) { CalcRound(A(FloatVal(1)), A(IntVal(-21)), r); }, 0, u"Invalid argument"},
      {"realval", TypeOf(ctFloat), [&](TZelResult r) { CalcRealVal(A(WideVal(u"1,5")), r); }, 0, u"Invalid double: \"1,5\""},
      {"ntimes past 16 M", WideType(), [&](TZelResult r) { CalcNTimes(A(WideVal(u"ab")), A(IntVal(10'000'000)), r); }, 99,
       u"Not enough memory"},
      {"fillstr past 16 M", WideType(),
       [&](TZelResult r) { CalcFillStr(A(WideVal(u"a")), A(WideVal(u"b")), A(IntVal(int64_t(1) << 40)), r); }, 99,
       u"Not enough memory"},
      {"exchange past 16 M", WideType(),
       [&](TZelResult r) { CalcExchange(A(big), A(WideVal(u"a")), A(WideVal(String(20, u'x'))), r); }, 99,
       u"Not enough memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Val typed(c.ResultType);
    try {
      c.Run(TZelResult{typed.Value(), typed.Type()});
      ADD_FAILURE() << "no exception";
    } catch (const EZelEngine& e) {
      EXPECT_EQ(e.Code(), c.Code);
      EXPECT_EQ(e.Message(), c.Message);
    } catch (const Exception& e) {
      EXPECT_EQ(c.Code, 0);
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

TEST_F(DataFunctions, TheClockIsReadOncePerCall) {
  int reads = 0;
  TDateTime instant = EncodeDate(2014, 3, 5) + EncodeTime(10, 20, 30, 400);
  // Every clock read goes through this counting source and returns instant. Each of the three
  // calls below must read it exactly once.
  auto previous = os::SetNowSource([&] {
    ++reads;
    return instant;
  });
  Val stamp(TypeOf(ctTimeStamp)), date(TypeOf(ctDate)), time(TypeOf(ctTime));
  CalcCurrentTimeStamp({stamp.Value(), stamp.Type()});
  EXPECT_EQ(reads, 1);
  CalcCurrentDate({date.Value(), date.Type()});
  CalcCurrentTime({time.Value(), time.Type()});
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(Show(stamp.Type(), stamp.Value()), u"05.03.2014_10:20:30.400");
  EXPECT_EQ(Show(date.Type(), date.Value()), u"05.03.2014");
  EXPECT_EQ(Show(time.Type(), time.Value()), u"10:20:30.400");

  // A whisker before midnight rounds to the next day's midnight: both parts
  // come from that one instant.
  instant = EncodeDate(2014, 12, 31) + (double(kTicksPerDay) - 0.3) / double(kTicksPerDay);
  CalcCurrentTimeStamp({stamp.Value(), stamp.Type()});
  EXPECT_EQ(Show(stamp.Type(), stamp.Value()), u"01.01.2015_00:00:00.000");
  // Restores the previous clock source, so later tests read the normal clock.
  os::SetNowSource(previous);
}

TEST_F(DataFunctions, RandomUsesTheProcessSource) {
  // A seeded source (seed 7) gives the same sequence on every run. The earlier source is kept to
  // be restored at the end.
  auto previous = os::SetRandomSource(std::make_unique<os::SeededRandom>(7));
  auto A = [](const Val& v) { return TZelArg{v.Value(), v.Type()}; };
  Val r(TypeOf(ctBigInt));
  // For n of 1, 10 and 2^40, every result lies in [0, n); a bound of 1 always gives 0.
  for (int64_t n : {int64_t(1), int64_t(10), int64_t(1) << 40}) {
    for (int i = 0; i < 20; ++i) {
      CalcRandom(A(IntVal(n)), {r.Value(), r.Type()});
      const int64_t x = r.Type()->GetInteger(r.Value());
      EXPECT_GE(x, 0);
      EXPECT_LT(x, n);
    }
  }
  // A bound of 0 or less gives 0.
  for (int64_t n : {0, -5}) {
    CalcRandom(A(IntVal(n)), {r.Value(), r.Type()});
    EXPECT_EQ(r.Type()->GetInteger(r.Value()), 0);
  }
  os::SetRandomSource(std::move(previous));
}

TEST_F(DataFunctions, NewGuidIsAVersion4GuidAndNeverNull) {
  Outcome a = RunFunc(u"NewGuid", {});
  Outcome b = RunFunc(u"NewGuid", {});
  EXPECT_EQ(a.ResultCode, ctGuid);
  EXPECT_NE(a.Text, u"<null>");
  EXPECT_NE(a.Text, b.Text);
  // Version 4 puts 4 in the top four bits of D3, and the variant sets the top two bits of D4[0] to
  // binary 10.
  for (int i = 0; i < 50; ++i) {
    TGUID g = NewRandomGuid();
    EXPECT_EQ(g.D3 >> 12, 4);
    EXPECT_EQ(g.D4[0] & 0xC0, 0x80);
  }
}

}  // namespace
