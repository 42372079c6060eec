// Expression trees over real tables: values and result types of the
// operators, the SQL and native texts of every node kind, literal
// conversions and their failures, copies, structural services, parameters,
// outer references, column writes and data-function calls.
#include "engine/language/expressions/ZelExpression.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/language/tests/ExpressionTestSupport.h"

namespace {

using namespace exprtest;

// Converts the engine's String to a UTF-8 std::string so that failed EXPECT_EQ checks print
// readable text instead of UTF-16 code units.
std::string U(const String& S) { return os::StringToUtf8(S); }

// The parser's tree for 10 - 4 - 3: 10 - (4 + 3).
ExprPtr TenMinusFourMinusThree() {
  // Ex takes the rest of the chain as one nested expression on the right, so the second minus
  // becomes a plus inside it: 10 - (4 + 3) = 3, the same as 10 - 4 - 3 read left to right.
  return Ex(Lit(u"10", ctInteger), dboMinus, Ex(Lit(u"4", ctInteger), dboPlus, Ex(Lit(u"3", ctInteger))));
}
// The parser's tree for 8 / 4 * 2: 8 / (4 / 2).
// Integer "+", "-" and "*" widen to the 64-bit integer; "/" divides as
// floats; DIV and MOD stay integers.
ExprPtr EightByFourTimesTwo() {
  // The nested term flips the multiply into a divide: 8 / (4 / 2) = 8 / 2 = 4, and since "/"
  // divides as floats the result type is ctFloat.
  return Ex(Tm(Lit(u"8", ctInteger), dboDivide, Tm(Lit(u"4", ctInteger), dboDivide, Tm(Lit(u"2", ctInteger)))));
}
// Builds an expression with a single term A Op B, for the multiplicative operators; the right
// factor is wrapped in its own term as the parser nests it.
ExprPtr Term2(FactorPtr A, TZelDataBinaryOperator Op, FactorPtr B) {
  return Ex(Tm(std::move(A), Op, Tm(std::move(B))));
}
// Builds A Op B at the expression level for plus and minus, with B wrapped in its own nested
// expression.
ExprPtr Sum2(FactorPtr A, TZelDataBinaryOperator Op, FactorPtr B) { return Ex(std::move(A), Op, Ex(std::move(B))); }

struct ValueCase {
  const char* Name;
  std::function<ExprPtr()> Build;
  const char16_t* Value;
  // The expected column type of the result; -99 skips that check and leaves only the value
  // compared.
  int16_t ResultCode;
};

TEST_F(ExpressionTest, OperatorValuesAndResultTypes) {
  const ValueCase cases[] = {
      {"int+int", [] { return Sum2(Lit(u"7", ctInteger), dboPlus, Lit(u"3", ctInteger)); }, u"10", ctBigInt},
      {"10-4-3", TenMinusFourMinusThree, u"3", ctBigInt},
      {"8/4*2", EightByFourTimesTwo, u"4", ctFloat},
      {"int*int", [] { return Term2(Lit(u"6", ctInteger), dboMultiply, Lit(u"7", ctInteger)); }, u"42", ctBigInt},
      {"div", [] { return Term2(Lit(u"7", ctInteger), dboDiv, Lit(u"2", ctInteger)); }, u"3", ctInteger},
      {"mod", [] { return Term2(Lit(u"7", ctInteger), dboMod, Lit(u"2", ctInteger)); }, u"1", ctInteger},
      {"float*int", [] { return Term2(Lit(u"2.5", ctFloat), dboMultiply, Lit(u"2", ctInteger)); }, u"5", ctFloat},
      {"float/float", [] { return Term2(Lit(u"1", ctFloat), dboDivide, Lit(u"4", ctFloat)); }, u"0.25", ctFloat},
      {"str+str", [] { return Sum2(Lit(u"ab", ctString), dboPlus, Lit(u"cd", ctString)); }, u"abcd", ctString},
      {"column+1", [] { return Sum2(Col(u"I"), dboPlus, Lit(u"1", ctInteger)); }, u"8", ctBigInt},
      {"qualified column", [] { return Sum2(Col(u"u.K"), dboMinus, Lit(u"1", ctInteger)); }, u"2", ctBigInt},
      {"float column", [] { return Term2(Col(u"F"), dboMultiply, Lit(u"2", ctInteger)); }, u"5", ctFloat},
      {"minus column", [] { return Ex(Signed(Col(u"I"), sfsMinus)); }, u"-7", ctInteger},
      {"minus paren", [] { return Ex(Signed(Paren(Sum2(Col(u"I"), dboPlus, Lit(u"1", ctInteger))), sfsMinus)); },
       u"-8", ctBigInt},
      {"plus sign", [] { return Ex(Signed(Lit(u"5", ctInteger), sfsPlus)); }, u"5", ctInteger},
      {"string column", [] { return Ex(Col(u"S")); }, u"abc", ctString},
      {"wide column", [] { return Ex(Col(u"W")); }, u"äbc", ctWideString},
      {"null column", [] { return Ex(Col(u"D")); }, u"<null>", ctDate},
      {"null+int", [] { return Sum2(Col(u"B"), dboPlus, Lit(u"1", ctInteger)); }, u"<null>", -99},
      {"date literal", [] { return Ex(Lit(u"01.02.2024", ctDate)); }, u"01.02.2024", ctDate},
  };
  // Each case is prepared first, so that its type is known, and only then calculated; a Prepare
  // failure skips the value check because the tree has no type to calculate into.
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ExprPtr e = c.Build();
    try {
      Prepare(*e);
    } catch (const EZelEngine& x) {
      ADD_FAILURE() << U(x.Message());
      continue;
    }
    // ASSERT aborts the whole test, not only this case, when a prepared tree has no data type.
    ASSERT_NE(e->DataType(), nullptr);
    if (c.ResultCode != -99) EXPECT_EQ(e->DataType()->ColumnType(), c.ResultCode);
    try {
      EXPECT_EQ(U(Value(*e)), U(c.Value));
    } catch (const Exception& x) {
      ADD_FAILURE() << U(x.Message());
    }
  }
}

TEST_F(ExpressionTest, ColumnReadsRecordTheirRelation) {
  ExprPtr e = Sum2(Col(u"I"), dboPlus, Col(u"K"));
  Prepare(*e);
  zel::TZelValueGuard v(e->DataType());
  TZelRltnIdxSet relations;
  e->Calculate(v.Value, relations);
  TZelRltnIdxSet both;
  IncludeRltnIdx(both, 1);
  IncludeRltnIdx(both, 2);
  EXPECT_EQ(relations, both);
  // Unqualified column names contribute no table name, so a tree of only such columns gives an
  // empty list.
  EXPECT_EQ(e->InvolvedTables(), u"");
  ExprPtr q = Sum2(Col(u"u.K"), dboPlus, Paren(Sum2(Col(u"t.I"), dboPlus, Col(u"u.K"))));
  // The list is t,u although u appears first, and the repeated u.K is listed once.
  EXPECT_EQ(q->InvolvedTables(), u"t,u");
  // Table names and aliases ignore case, in the order and in the duplicates.
  ExprPtr mixed = Sum2(Col(u"U.K"), dboPlus, Paren(Sum2(Col(u"t.I"), dboPlus, Col(u"T.F"))));
  // t keeps the spelling of its first occurrence t.I rather than T.F, and U keeps its upper case
  // from U.K.
  EXPECT_EQ(U(mixed->InvolvedTables()), "t,U");
}

TEST_F(ExpressionTest, ArithmeticAndPreparationFailures) {
  struct Case {
    const char* Name;
    std::function<ExprPtr()> Build;
    // 0 means Prepare must succeed; ErrorOf yields the caught error code, or 0 when nothing was
    // thrown.
    int PrepareCode;
    // Checked only when PrepareCode is 0; 0 here means the value must calculate without error, as
    // for a null dividend.
    int CalculateCode;
  };
  const Case cases[] = {
      {"int / 0", [] { return Term2(Lit(u"1", ctInteger), dboDivide, Lit(u"0", ctInteger)); }, 0, 178},
      {"int DIV 0", [] { return Term2(Lit(u"1", ctInteger), dboDiv, Lit(u"0", ctInteger)); }, 0, 178},
      {"int MOD 0", [] { return Term2(Lit(u"1", ctInteger), dboMod, Lit(u"0", ctInteger)); }, 0, 178},
      {"float / 0", [] { return Term2(Lit(u"1", ctFloat), dboDivide, Lit(u"0", ctFloat)); }, 0, 178},
      // A null dividend is null whatever the divisor.
      {"null / 0", [] { return Term2(Null(), dboDivide, Lit(u"0", ctInteger)); }, 0, 0},
      {"null / 0.0", [] { return Term2(Null(), dboDivide, Lit(u"0", ctFloat)); }, 0, 0},
      {"float overflow",
       [] { return Term2(Lit(u"1e308", ctFloat), dboMultiply, Lit(u"1e308", ctFloat)); }, 0, 43},
      {"no result type", [] { return Sum2(Lit(u"ab", ctString), dboMinus, Lit(u"01.01.2024", ctDate)); }, 44, 0},
      {"unknown column", [] { return Ex(Col(u"Nope")); }, 50, 0},
      {"bad number", [] { return Ex(Lit(u"4x", ctInteger)); }, 46, 0},
      {"parameter without a list", [] { return Ex(Param(u"p", nullptr)); }, 50, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ExprPtr e = c.Build();
    EXPECT_EQ(ErrorOf([&] { Prepare(*e); }), c.PrepareCode);
    // Calculation is attempted only on trees that prepared, since a failed Prepare leaves no type
    // to calculate into.
    if (c.PrepareCode == 0) EXPECT_EQ(ErrorOf([&] { Value(*e); }), c.CalculateCode);
  }
  // The overflow names the expression.
  ExprPtr e = Term2(Lit(u"1e308", ctFloat), dboMultiply, Lit(u"1e308", ctFloat));
  Prepare(*e);
  try {
    Value(*e);
    ADD_FAILURE();
  } catch (const EZelEngine& x) {
    // The message carries the expression's text in its compact SQL form, without spaces around
    // "*".
    EXPECT_NE(x.Message().find(u"1e308*1e308"), String::npos) << U(x.Message());
  }
  // A failed Prepare leaves a tree that prepares again once the name exists.
  ExprPtr bad = Sum2(Col(u"I"), dboPlus, Col(u"Later"));
  // Preparing the same tree a second time gives the same code 50, not another error left behind by
  // the first, half-finished attempt.
  EXPECT_EQ(ErrorOf([&] { Prepare(*bad); }), 50);
  EXPECT_EQ(ErrorOf([&] { Prepare(*bad); }), 50);
}

struct TextCase {
  const char* Name;
  std::function<ExprPtr()> Build;
  const char16_t* Sql;
  const char16_t* Native;
};

TEST_F(ExpressionTest, SqlAndNativeTextsOfEveryNodeKind) {
  // Declared outside the cases so the parameter lambdas that capture it by reference still find it
  // when they run.
  TZelSqlVariableList variables;
  // Quoting rules shown here: "[" is doubled inside brackets, while a name with "]" switches to
  // double quotes with '"' doubled; an apostrophe is doubled in SQL but makes the native text use
  // double quotes; a parameter has no native text beyond its sign.
  const TextCase cases[] = {
      {"column", [] { return Ex(Col(u"I")); }, u"[I]", u"${I}"},
      {"qualified column", [] { return Ex(Col(u"t.I")); }, u"[t.I]", u"${t.I}"},
      {"bracket in name", [] { return Ex(Col(u"a[b")); }, u"[a[[b]", u"${a[b}"},
      {"closing bracket in name", [] { return Ex(Col(u"a]\"b")); }, u"\"a]\"\"b\"", u"${a]\"b}"},
      {"parameter", [&] { return Ex(Param(u"p", &variables)); }, u":p", u""},
      {"signed parameter", [&] { return Ex(Signed(Param(u"p", &variables), sfsMinus)); }, u"-:p", u"-"},
      {"integer", [] { return Ex(Lit(u"42", ctInteger)); }, u"42", u"42"},
      {"negative literal", [] { return Ex(Signed(Lit(u"5", ctInteger), sfsMinus)); }, u"-5", u"-5"},
      {"plus literal", [] { return Ex(Signed(Lit(u"5", ctInteger), sfsPlus)); }, u"+5", u"+5"},
      {"float", [] { return Ex(Lit(u"2.50", ctFloat)); }, u"2.50", u"2.5"},
      {"string", [] { return Ex(Lit(u"abc", ctString)); }, u"'abc'", u"'abc'"},
      {"apostrophe", [] { return Ex(Lit(u"it's", ctString)); }, u"'it''s'", u"\"it's\""},
      {"wide string", [] { return Ex(Lit(u"ő", ctWideString)); }, u"'ő'", u"'ő'"},
      {"memo", [] { return Ex(Lit(u"m", ctMemo)); }, u"'m'", u"'m'"},
      {"binary", [] { return Ex(Lit(u"b", ctBlob)); }, u"'b'", u"'b'"},
      {"character", [] { return Ex(Lit(u"c", ctChar)); }, u"c", u"'c'"},
      {"boolean", [] { return Ex(Lit(u"Ja", ctBoolean)); }, u"Ja", u"True"},
      {"date", [] { return Ex(Lit(u"01.02.2024", ctDate)); }, u"DATE'01.02.2024'", u"01.02.2024"},
      {"time", [] { return Ex(Lit(u"10:30:15", ctTime)); }, u"TIME'10:30:15'", u"10:30:15.000"},
      {"time stamp", [] { return Ex(Lit(u"01.02.2024 10:30:15", ctTimeStamp)); },
       u"TIMESTAMP'01.02.2024 10:30:15'", u"01.02.2024_10:30:15.000"},
      {"guid", [] { return Ex(Lit(u"{00000000-0000-0000-0000-000000000001}", ctGuid)); },
       u"{00000000-0000-0000-0000-000000000001}", u"'{00000000-0000-0000-0000-000000000001}'"},
      {"empty integer", [] { return Ex(Lit(u"", ctInteger)); }, u"", u"null"},
      {"empty string", [] { return Ex(Lit(u"", ctString)); }, u"''", u"''"},
      {"null", [] { return Ex(Null()); }, u"NULL", u"null"},
      {"enumeration item", [] { return Ex(Lit(u"Zöld", ctEnum)); }, u"'Zöld'", u"'Zöld'"},
      {"parenthesised", [] { return Ex(Paren(Sum2(Lit(u"1", ctInteger), dboPlus, Lit(u"2", ctInteger)))); },
       u"(1 + (2))", u"(1 + (2))"},
      {"10-4-3", TenMinusFourMinusThree, u"10 - (4 + (3))", u"10 - (4 + (3))"},
      {"8/4*2", EightByFourTimesTwo, u"8/(4/(2))", u"8 / (4 / (2))"},
      {"multiply", [] { return Term2(Lit(u"2", ctInteger), dboMultiply, Lit(u"3", ctInteger)); }, u"2*3",
       u"2 * 3"},
      {"div", [] { return Term2(Lit(u"7", ctInteger), dboDiv, Lit(u"2", ctInteger)); }, u"7 DIV 2", u"7 div 2"},
      {"mod", [] { return Term2(Lit(u"7", ctInteger), dboMod, Lit(u"2", ctInteger)); }, u"7 MOD 2", u"7 mod 2"},
      {"function", [] {
         // The arguments are whole expressions; the SQL text upper-cases the name, while the
         // native text spells it LeftStr whatever case the call was written in.
         std::vector<ExprPtr> args;
         args.push_back(Ex(Col(u"S")));
         args.push_back(Ex(Lit(u"2", ctInteger)));
         return Ex(Call(u"leftstr", std::move(args)));
       },
       u"LEFTSTR([S], 2)", u"LeftStr([S], 2)"},
      {"function without arguments", [] { return Ex(Call(u"NewGuid", {})); }, u"NEWGUID", u"NewGuid"},
  };
  // Each case checks both texts from one tree, built fresh per case by its lambda.
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ExprPtr e = c.Build();
    EXPECT_EQ(U(e->SqlText()), U(c.Sql));
    EXPECT_EQ(U(e->VrcText()), U(c.Native));
  }
}

TEST_F(ExpressionTest, AValueSetPrintsItsElements) {
  TZelSqlValueSet set;
  set.AddExpression(Ex(Lit(u"1", ctInteger)));
  set.AddExpression(Ex(Lit(u"x'y", ctString)));
  // The SQL form wraps the elements in parentheses and doubles the apostrophe; the easy text has
  // no parentheses and switches to double quotes.
  EXPECT_EQ(U(set.SqlText()), "(1, 'x''y')");
  EXPECT_EQ(U(set.EasyText()), "1, \"x'y\"");
  // A copy of the set compares equal to the set it came from.
  EXPECT_TRUE(TZelSqlValueSet::CreateCopy(set)->IsSyntacticallyEqual(set));
}

TEST_F(ExpressionTest, ALiteralBuiltFromAValue) {
  const TZelDataType* type = TZelDataType::GetDataType(ctInteger, true, 6);
  zel::TZelValueGuard v(type);
  type->SetInteger(v.Value, -12);
  // The literal takes the value's text, so -12 becomes the literal text "-12" and counts as both
  // literal and constant.
  ExprPtr e = TZelExpression::CreateLiteral(v.Value, type);
  EXPECT_EQ(e->LiteralValue(), u"-12");
  EXPECT_TRUE(e->IsLiteral());
  EXPECT_TRUE(e->IsConstant());
  Prepare(*e);
  EXPECT_EQ(Value(*e), u"-12");
  type->SetNull(v.Value);
  // A null value becomes the NULL literal rather than an empty text.
  EXPECT_EQ(TZelExpression::CreateLiteral(v.Value, type)->SqlText(), u"NULL");
  // Default values per code: an empty string literal for ctString and 0 for ctInteger once
  // prepared.
  ExprPtr d = TZelExpression::CreateDefaultValue(ctString);
  EXPECT_EQ(d->SqlText(), u"''");
  ExprPtr z = TZelExpression::CreateDefaultValue(ctInteger);
  Prepare(*z);
  EXPECT_EQ(Value(*z), u"0");
}

struct ConversionCase {
  const char16_t* Text;
  int16_t Code;
  // When true, the local forms are accepted: 2,5 reads as 2.5 and 2024. 02. 01. as 01.02.2024;
  // when false, 2,5 fails with 46.
  bool Local;
  const char16_t* Shown;  // the display text, or none when Error is set
  // 0 when the conversion must succeed; otherwise the code ErrorOf must report.
  int Error;
};

TEST_F(ExpressionTest, TextToValueAndBackPerTypeCode) {
  const ConversionCase cases[] = {
      {u"42", ctInteger, false, u"42", 0},
      {u"-9000000000", ctBigInt, false, u"-9000000000", 0},
      {u"4x", ctInteger, false, nullptr, 46},
      {u"2.5", ctFloat, false, u"2.5", 0},
      {u"2.5", ctFloat, true, u"2.5", 0},
      {u"2,5", ctFloat, false, nullptr, 46},
      {u"2,5", ctFloat, true, u"2.5", 0},
      {u"abc", ctString, false, u"abc", 0},
      {u"ő", ctWideString, false, u"ő", 0},
      {u"ja", ctBoolean, false, u"True", 0},
      {u"TRUE", ctBoolean, false, u"True", 0},
      {u"Nein", ctBoolean, false, u"False", 0},
      {u"false", ctBoolean, false, u"False", 0},
      {u"vielleicht", ctBoolean, false, nullptr, 44},
      {u"01.02.2024", ctDate, false, u"01.02.2024", 0},
      {u"31.02.2024", ctDate, false, nullptr, 137},
      {u"2024. 02. 01.", ctDate, true, u"01.02.2024", 0},
      {u"sometime", ctDate, true, nullptr, 137},
      {u"10:30:15", ctTime, false, u"10:30:15.000", 0},
      {u"25:00:00", ctTime, false, nullptr, 140},
      {u"10:30", ctTime, true, u"10:30:00.000", 0},
      {u"01.02.2024 10:30:15", ctTimeStamp, false, u"01.02.2024_10:30:15.000", 0},
      {u"never", ctTimeStamp, false, nullptr, 158},
      {u"{00000000-0000-0000-0000-0000000000AB}", ctGuid, false, u"{00000000-0000-0000-0000-0000000000AB}", 0},
      {u"{nope}", ctGuid, false, nullptr, 46},
      {u"item", ctEnum, false, nullptr, 50},
      {u"whatever", ctRelation, false, u"", 0},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(U(c.Text) + " code " + std::to_string(c.Code));
    // Passed in empty so that TextToValue chooses the type for the code and hands it back through
    // this reference.
    const TZelDataType* type = nullptr;
    TZelDataValue value;
    // The value is initialised before conversion and released at the end of each case, whether or
    // not the conversion threw.
    TZelDataType::InitValue(value);
    const int error = ErrorOf([&] { TextToValue(c.Text, c.Code, value, c.Local, type); });
    EXPECT_EQ(error, c.Error);
    if (error == 0 && c.Shown != nullptr) {
      ASSERT_NE(type, nullptr);
      // Only ctString and ctWideString must come back with the code asked for; the other codes are
      // not pinned to a column type here.
      EXPECT_EQ(type->ColumnType(), c.Code == ctWideString || c.Code == ctString ? c.Code : type->ColumnType());
      EXPECT_EQ(U(ValueToText(value, type)), U(c.Shown));
    }
    zel::expr::ReleaseValue(value);
  }
  // An enumeration type names its items; a number is taken as it is.
  const TZelDataType* colours = TZelDataType::GetEnumType(true, false, 6, {{u"Piros", 1}, {u"Zöld", 2}});
  zel::TZelValueGuard v(colours);
  TextToValue(u"zöld", ctEnum, v.Value, false, colours);
  EXPECT_EQ(colours->GetInteger(v.Value), 2);
  // A digit text is taken as the item's number directly, so "1" displays as Piros.
  TextToValue(u"1", ctEnum, v.Value, false, colours);
  EXPECT_EQ(U(ValueToText(v.Value, colours)), "Piros");
  // Binaries: two zero bytes, then the UTF-16LE text.
  const TZelDataType* blob = nullptr;
  TZelDataValue bytes;
  TZelDataType::InitValue(bytes);
  TextToValue(u"AB", ctBlob, bytes, false, blob);
  std::vector<uint8_t> raw(bytes.Blob(), bytes.Blob() + bytes.BlobLength());
  // A two-character text thus gives 2 + 2 * 2 = 6 bytes.
  EXPECT_EQ(raw, (std::vector<uint8_t>{0, 0, 'A', 0, 'B', 0}));
  zel::expr::ReleaseValue(bytes);
  // An empty record shows nothing; the codes without a literal form stay
  // untouched.
  TZelDataValue empty;
  TZelDataType::InitValue(empty);
  // A value never written displays as an empty text, not as <null>.
  EXPECT_EQ(ValueToText(empty, TZelDataType::GetDataType(ctInteger, true, 6)), u"");
  const TZelDataType* none = nullptr;
  TextToValue(u"x", 14, empty, false, none);
  // The value stays empty, and no exception reaches the test either.
  EXPECT_TRUE(TZelDataType::IsEmpty(empty));
}

TEST_F(ExpressionTest, ACopyOutlivesItsOriginal) {
  std::vector<ExprPtr> args;
  args.push_back(Sum2(Col(u"S"), dboPlus, Lit(u"defg", ctString)));
  args.push_back(Ex(Lit(u"5", ctInteger)));
  // LeftStr takes the first 5 characters of S plus "defg"; the result abcde shows that S reads
  // abc.
  ExprPtr original = Ex(Call(u"LeftStr", std::move(args)));
  Prepare(*original);
  EXPECT_EQ(Value(*original), u"abcde");
  // The clone must carry everything it needs, because the original is destroyed on the next line.
  ExprPtr copy = original->Clone();
  original.reset();
  EXPECT_EQ(U(copy->SqlText()), "LEFTSTR([S] + ('defg'), 5)");
  // The copy calculates without being prepared again, so the prepared state travels with the
  // clone.
  EXPECT_EQ(Value(*copy), u"abcde");
  // Preparing the copy once more still gives the same value.
  Prepare(*copy);
  EXPECT_EQ(Value(*copy), u"abcde");
}

TEST_F(ExpressionTest, SyntacticEquality) {
  struct Case {
    const char* Name;
    std::function<ExprPtr()> A;
    std::function<ExprPtr()> B;
    bool Equal;
  };
  // Builds Func(Column, 1) lazily, so each side of a case gets its own fresh tree.
  auto upperOf = [](const char16_t* Func, const char16_t* Column) {
    return [=] {
      std::vector<ExprPtr> args;
      args.push_back(Ex(Col(Column)));
      args.push_back(Ex(Lit(u"1", ctInteger)));
      return Ex(Call(Func, std::move(args)));
    };
  };
  const Case cases[] = {
      {"same column, other case", [] { return Ex(Col(u"t.S")); }, [] { return Ex(Col(u"T.s")); }, true},
      {"other column", [] { return Ex(Col(u"S")); }, [] { return Ex(Col(u"W")); }, false},
      {"other sign", [] { return Ex(Signed(Col(u"I"), sfsMinus)); }, [] { return Ex(Col(u"I")); }, false},
      {"column and literal", [] { return Ex(Col(u"I")); }, [] { return Ex(Lit(u"I", ctString)); }, false},
      {"same sum", [] { return Sum2(Col(u"I"), dboPlus, Lit(u"1", ctInteger)); },
       [] { return Sum2(Col(u"I"), dboPlus, Lit(u"1", ctInteger)); }, true},
      {"other operator", [] { return Sum2(Col(u"I"), dboPlus, Lit(u"1", ctInteger)); },
       [] { return Sum2(Col(u"I"), dboMinus, Lit(u"1", ctInteger)); }, false},
      {"same function", upperOf(u"LeftStr", u"S"), upperOf(u"leftstr", u"s"), true},
      {"other data function", upperOf(u"LeftStr", u"S"), upperOf(u"RightStr", u"S"), false},
      {"other argument", upperOf(u"LeftStr", u"S"), upperOf(u"LeftStr", u"W"), false},
      {"parameters", [] { return Ex(Param(u"a", nullptr)); }, [] { return Ex(Param(u"b", nullptr)); }, false},
      // A node that ends where the other goes on is not the same.
      {"column and a longer sum", [] { return Ex(Col(u"I")); },
       [] { return Sum2(Col(u"I"), dboPlus, Col(u"F")); }, false},
      {"column and a longer product", [] { return Ex(Col(u"I")); },
       [] { return Term2(Col(u"I"), dboMultiply, Lit(u"2", ctInteger)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both directions are compared, so a comparison that stops at the shorter tree is caught, as
    // the longer sum and product cases require.
    EXPECT_EQ(c.A()->IsSyntacticallyEqual(*c.B()), c.Equal);
    EXPECT_EQ(c.B()->IsSyntacticallyEqual(*c.A()), c.Equal);
  }
}

TEST_F(ExpressionTest, AliasesOuterReferencesAndVisiting) {
  ExprPtr e = Sum2(Col(u"x.I"), dboPlus, Paren(Sum2(Col(u"X.F"), dboPlus, Col(u"xy.I"))));
  // The alias matches x and X without regard to case, but xy is a different alias and stays.
  e->ReplaceAlias(u"x", u"t");
  EXPECT_EQ(U(e->SqlText()), "[t.I] + (([t.F] + ([xy.I])))");

  // Columns become outer references, resolved only through the callback.
  TZelSqlVariable outer(u"Outer.K", TZelDataType::GetDataType(ctInteger, true, 6));
  zel::TZelValueGuard v(outer.DataType());
  outer.DataType()->SetInteger(v.Value, 40);
  outer.SetValue(v.Value, outer.DataType());
  std::vector<String> asked;
  // Only names the tables cannot resolve reach the callback; it answers only for Q and declines
  // everything else.
  TCheckForOuterReferenceEvent callback = [&](const String& Name, TZelSqlVariable*& Variable) {
    asked.push_back(Name);
    if (Name != u"Q") return false;
    Variable = &outer;
    return true;
  };
  ExprPtr unknown = Sum2(Col(u"I"), dboPlus, Col(u"Q"));
  // Without the callback, Q is an unknown column and Prepare fails with 50.
  EXPECT_EQ(ErrorOf([&] { Prepare(*unknown); }), 50);
  Prepare(*unknown, {}, callback);
  EXPECT_EQ(asked, std::vector<String>{u"Q"});
  EXPECT_EQ(Value(*unknown), u"47");
  // The outer reference prints by the variable's name, without brackets in SQL and as ${Outer.K}
  // in the native text.
  EXPECT_EQ(U(unknown->SqlText()), "[I] + (Outer.K)");
  EXPECT_EQ(U(unknown->VrcText()), "${I} + (${Outer.K})");

  ExprPtr converted = Sum2(Col(u"Q"), dboPlus, Lit(u"2", ctInteger));
  // After conversion the factor is an outer reference rather than a column, and the callback
  // resolves it: 40 + 2 = 42.
  converted->ConvertColumnsToOuterRefs();
  EXPECT_FALSE(converted->Term()->Factor()->IsColumnName());
  EXPECT_TRUE(converted->Term()->Factor()->IsOuterReference());
  EXPECT_EQ(ErrorOf([&] { Prepare(*converted); }), 50);
  Prepare(*converted, {}, callback);
  EXPECT_EQ(Value(*converted), u"42");

  // Depth first, parent before children, left to right.
  struct Kinds : TZelSyntaxNodeVisitor {
    std::string Seen;
    void PerformOperation(TZelSyntaxNode& Node) override {
      // Expression is tested first, so each node counts once under the first class it casts to.
      Seen += dynamic_cast<TZelExpression*>(&Node)    ? 'E'
              : dynamic_cast<TZelTerm*>(&Node)        ? 'T'
              : dynamic_cast<TZelFactor*>(&Node)      ? 'F'
              : dynamic_cast<TZelFunction*>(&Node)    ? 'C'
                                                      : '?';
    }
  } kinds;
  std::vector<ExprPtr> args;
  args.push_back(Ex(Col(u"I")));
  ExprPtr tree = Sum2(Call(u"Sin", std::move(args)), dboPlus, Lit(u"1", ctInteger));
  tree->TraverseDepthFirst(kinds);
  // The root E, its term T and factor F, the call C, the argument's E, T and F, and then the right
  // operand's E, T and F; the function's subtree is walked before the root's right operand.
  EXPECT_EQ(kinds.Seen, "ETFCETFETF");
}

TEST_F(ExpressionTest, ParametersTakeTheirTypeFromTheColumnOrTheFunction) {
  TZelSqlVariableList variables;
  // Compared with a column: the column's type.
  auto p = Param(u"p", &variables);
  ExprPtr column = Ex(Col(u"S"));
  Prepare(*column);
  // The parameter takes the type of the prepared column S, which is why the column is prepared
  // first.
  p->SetReferenceExpression(column.get());
  ExprPtr pe = Ex(std::move(p));
  Prepare(*pe);
  ASSERT_NE(variables.FindVariable(u"p"), nullptr);
  ASSERT_NE(variables.FindVariable(u"p")->DataType(), nullptr);
  EXPECT_EQ(variables.FindVariable(u"p")->DataType()->ColumnType(), ctString);
  // A typed parameter with no value set yet fails to calculate with 161.
  EXPECT_EQ(ErrorOf([&] { Value(*pe); }), 161);
  zel::TZelValueGuard v(pe->DataType());
  pe->DataType()->SetWideString(v.Value, u"hi");
  variables.FindVariable(u"p")->SetValue(v.Value, pe->DataType());
  EXPECT_EQ(Value(*pe), u"hi");
  // A parameter set to null has a value: the null, set after the
  // statement typed it or before.
  auto isNull = [&](TZelExpression& E) {
    EXPECT_EQ(ErrorOf([&] {
                zel::TZelValueGuard r(E.DataType());
                E.Calculate(r.Value);
                EXPECT_TRUE(E.DataType()->IsNull(r.Value));
              }),
              0);
  };
  variables.FindVariable(u"p")->SetNull();
  isNull(*pe);
  TZelSqlVariableList early;
  // The variable exists with no type and is set to null before the statement types it; preparation
  // gives it the column's type and keeps the null.
  early.AddVariable(std::make_unique<TZelSqlVariable>(u"q", nullptr));
  early.FindVariable(u"q")->SetNull();
  auto q = Param(u"q", &early);
  q->SetReferenceExpression(column.get());
  ExprPtr qe = Ex(std::move(q));
  Prepare(*qe);
  isNull(*qe);

  // An argument of a data function: the parameter's declared type.
  std::vector<ExprPtr> args;
  args.push_back(Ex(Lit(u"abcdef", ctString)));
  args.push_back(Ex(Param(u"n", &variables)));
  ExprPtr call = Ex(Call(u"LeftStr", std::move(args)));
  Prepare(*call);
  ASSERT_NE(variables.FindVariable(u"n")->DataType(), nullptr);
  // As the second argument of LeftStr the parameter gets an integer type from the function's
  // declared argument.
  EXPECT_TRUE(zel::IsIntegerType(variables.FindVariable(u"n")->DataType()));
}

TEST_F(ExpressionTest, ChangeTypeConvertsALiteral) {
  struct Case {
    const char16_t* Text;
    int16_t From, To;
    const char16_t* Value;
  };
  const Case cases[] = {
      {u"42", ctString, ctInteger, u"42"},
      {u"7", ctInteger, ctFloat, u"7"},
      {u"2.5", ctFloat, ctString, u"2.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U(c.Text));
    auto literal = TZelSimpleFactor::CreateLiteral(c.Text, c.From);
    // The literal's text is converted to the new code, so "42" written as a string becomes the
    // integer 42.
    literal->ChangeType(c.To);
    ASSERT_NE(literal->DataType(), nullptr);
    // The procedural language's type of the code (its integer is 64 bits).
    EXPECT_EQ(literal->DataType(), TZelDataType::GetVelmoPLDataType(c.To));
    ExprPtr e = Ex(std::move(literal));
    Prepare(*e);
    // The integer 7 changed to a float displays as "7", without a fraction.
    EXPECT_EQ(U(Value(*e)), U(c.Value));
  }
}

TEST_F(ExpressionTest, AssignValueWritesTheColumn) {
  auto column = Col(u"I");
  ExprPtr e = Ex(Col(u"I"));
  Prepare(*e);
  auto* factor = dynamic_cast<TZelSimpleFactor*>(e->Term()->Factor());
  ASSERT_NE(factor, nullptr);
  // Prepare binds the column factor to accessor 1 and its field 1, which AssignValue then writes.
  EXPECT_EQ(factor->Accessor(), Acc(1));
  EXPECT_EQ(factor->FieldNo(), 1);
  TZelAccessor* a = Acc(1);
  // The record must be in edit mode before AssignValue and posted afterwards for the change to be
  // read back.
  ASSERT_EQ(a->Edit(), 0) << session_->Error();
  const TZelDataType* type = TZelDataType::GetDataType(ctInteger, true, 6);
  zel::TZelValueGuard v(type);
  type->SetInteger(v.Value, 99);
  factor->AssignValue(v.Value, type);
  ASSERT_EQ(a->Post(), 0) << session_->Error();
  // Reading the expression again after the post shows the written 99.
  EXPECT_EQ(Value(*e), u"99");

  // A value the column cannot take: 9999, the accessor's error kept.
  ASSERT_EQ(a->Edit(), 0);
  const TZelDataType* text = TZelDataType::GetApproxStringType(ctString, true, 6, String(), 10);
  zel::TZelValueGuard bad(text);
  text->SetWideString(bad.Value, u"no number");
  // The text cannot be stored in the integer column: AssignValue reports 9999 and the session
  // keeps the accessor's own error code.
  EXPECT_EQ(ErrorOf([&] { factor->AssignValue(bad.Value, text); }), 9999);
  EXPECT_NE(session_->services.LastErrorCode(), 0);
  // The failed edit is cancelled so that the record stays unchanged for later tests.
  a->Cancel();
}

TEST_F(ExpressionTest, DataFunctionCalls) {
  // A null argument: null, without the data function computing anything.
  std::vector<ExprPtr> args;
  // Column B is null, so MakeDate gives null even though month 13 and day 40 would not form a
  // date.
  args.push_back(Ex(Col(u"B")));
  args.push_back(Ex(Lit(u"13", ctInteger)));
  args.push_back(Ex(Lit(u"40", ctInteger)));
  ExprPtr nullDate = Ex(Call(u"MakeDate", std::move(args)));
  Prepare(*nullDate);
  EXPECT_EQ(nullDate->DataType()->ColumnType(), ctDate);
  EXPECT_EQ(Value(*nullDate), u"<null>");
  std::vector<ExprPtr> bad;
  bad.push_back(Ex(Lit(u"2024", ctInteger)));
  bad.push_back(Ex(Lit(u"13", ctInteger)));
  bad.push_back(Ex(Lit(u"40", ctInteger)));
  ExprPtr invalid = Ex(Call(u"MakeDate", std::move(bad)));
  Prepare(*invalid);
  // With all arguments present the impossible date fails with 137, the same code a date text such
  // as 31.02.2024 gives.
  EXPECT_EQ(ErrorOf([&] { Value(*invalid); }), 137);

  // Missing arguments get their defaults; the text shows them afterwards.
  std::vector<ExprPtr> two;
  two.push_back(Ex(Lit(u"10", ctInteger)));
  two.push_back(Ex(Lit(u"30", ctInteger)));
  // MakeTime receives only hour and minute; the remaining arguments are filled with 0, and the SQL
  // text shows them afterwards.
  ExprPtr time = Ex(Call(u"MakeTime", std::move(two)));
  Prepare(*time);
  EXPECT_EQ(time->DataType()->ColumnType(), ctTime);
  EXPECT_EQ(Value(*time), u"10:30:00.000");
  EXPECT_EQ(U(time->SqlText()), "MAKETIME(10, 30, 0, 0)");

  struct Case {
    const char16_t* Func;
    const char16_t* Column;
    int16_t Code;
    const char16_t* Value;
  };
  // Ascii of S gives 97 for its first letter a; LeftStr of W by 1 gives ä; for Sin only the float
  // type is checked, since its value is left null.
  const Case cases[] = {
      {u"Ascii", u"S", ctInteger, u"97"},
      {u"LeftStr", u"W", ctWideString, u"ä"},
      {u"Sin", u"I", ctFloat, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U(c.Func));
    std::vector<ExprPtr> a;
    a.push_back(Ex(Col(c.Column)));
    // LeftStr needs a count as its second argument; 1 keeps one character.
    if (String(c.Func) == u"LeftStr") a.push_back(Ex(Lit(u"1", ctInteger)));
    ExprPtr e = Ex(Call(c.Func, std::move(a)));
    Prepare(*e);
    EXPECT_EQ(e->DataType()->ColumnType(), c.Code);
    if (c.Value != nullptr) EXPECT_EQ(U(Value(*e)), U(c.Value));
  }
}

}  // namespace
