// The SQL functions and CASE over real tables: every standard function id
// the parser reaches with its value, type and texts and its null argument;
// the aggregates over a table with nulls; CAST in both directions and when
// it fails; CURRENTRECORDID; the LIKE bounds; the column data-type rule.
#include "engine/language/sql/ZelSqlFunctions.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <utility>

#include "engine/language/tests/ExpressionTestSupport.h"
#include "engine/language/tests/SqlParseSupport.h"
#include "engine/storage/tables/ZelRelation.h"

namespace {

using namespace exprtest;
using namespace sqlparsetest;

// Fixture shared by every test below: SetUp writes t's record 1, and the helpers parse, prepare
// and evaluate expression texts against the fixture's catalog, or refill table u for the aggregate
// checks.
class SqlFunctionsTest : public ExpressionTest {
 protected:
  // The base setup runs before Row, and Row fills record 1 of t in column order I, F, S, D, an
  // empty fifth column, then W; the values in every case table below are traced from these six
  // texts.
  void SetUp() override {
    ExpressionTest::SetUp();
    Row(1, {u"7", u"-2.5", u"abc", u"24.12.2014", u"", u"\u00E4bc"});
  }
  // Only parses; nothing is resolved or type-checked until Prepare, so a text can parse here and
  // still be refused later, which ExpectErrors with AtPrepare relies on.
  ExprPtr Expr(const String& Text) { return ParseExpr(Text, catalog_.get()); }
  // Each text, prepared and calculated over t's record, gives its value.
  void ExpectValues(std::initializer_list<std::pair<const char16_t*, const char16_t*>> Cases) {
    // SCOPED_TRACE tags any failing expectation with the text being checked, so one bad case among
    // many can be found.
    for (const auto& [text, value] : Cases) {
      SCOPED_TRACE(U(text));
      ExprPtr e = Expr(text);
      Prepare(*e);
      EXPECT_EQ(U(Value(*e)), U(value));
    }
  }
  // Each text fails with engine error Code: when it is prepared, or else
  // when it is calculated.
  void ExpectErrors(std::initializer_list<const char16_t*> Texts, int Code, bool AtPrepare) {
    for (const char16_t* text : Texts) {
      SCOPED_TRACE(U(text));
      ExprPtr e = Expr(text);
      // With AtPrepare the value is never computed; without it, Prepare sits outside ErrorOf, so
      // any exception there escapes and ends the test rather than matching Code.
      if (AtPrepare) {
        EXPECT_EQ(ErrorOf([&] { Prepare(*e); }), Code);
      } else {
        Prepare(*e);
        EXPECT_EQ(ErrorOf([&] { Value(*e); }), Code);
      }
    }
  }
  // The static_cast is unchecked, so call this only on an expression whose lone factor is a simple
  // factor carrying a function; the dynamic_cast gives nullptr when that function is not a
  // TSqlStdFunction.
  TSqlStdFunction* FunctionOf(TZelExpression& E) {
    return dynamic_cast<TSqlStdFunction*>(static_cast<TZelSimpleFactor*>(E.LoneFactor())->SqlFunction());
  }
  // Replaces u's records by these (K, N) pairs; an empty text is a null.
  void FillU(std::vector<std::pair<String, String>> Rows) {
    // Acc(2) is table u; First keeps returning 0 while a record remains, so the loop deletes until
    // u is empty and the new rows are the only ones.
    TZelAccessor* a = Acc(2);
    while (a->First() == 0) ASSERT_EQ(a->DeleteRecord(), 0) << session_->Error();
    for (const auto& [k, n] : Rows) {
      ASSERT_EQ(a->Append(), 0) << session_->Error();
      // The third argument is set when the text is empty, so an empty K or N is stored as a null
      // rather than as an empty string.
      ASSERT_EQ(a->SetAsStringW(1, k, k.empty()), 0) << session_->Error();
      ASSERT_EQ(a->SetAsStringW(2, n, n.empty()), 0) << session_->Error();
      ASSERT_EQ(a->Post(), 0) << session_->Error();
    }
  }
  // An aggregate expression run over every record of u.
  String Aggregate(const String& Text) {
    // Prepare must come before ResetAggregations, and the reset before the scan, so each call
    // starts from fresh totals; the loop stops at the first nonzero code from First or Next, and
    // Value then reads the accumulated result.
    ExprPtr e = Expr(Text);
    Prepare(*e);
    e->ResetAggregations();
    TZelAccessor* a = Acc(2);
    for (int16_t r = a->First(); r == 0; r = a->Next()) e->CalcAggregations();
    return Value(*e);
  }
};

// One row of kFunctions: ResultCode is the column type after Prepare, Sql the expected SqlText
// before Prepare, Easy the expected VrcText; a nullptr for either text skips that check. Arguments
// are offset from I, so EXP(I - 7) is EXP(0) = 1, LOG(I - 6) is LOG(1) = 0, SQRT(I + 2) is SQRT(9)
// = 3 and CHR(I + 58) is CHR(65) = 'A'.
struct FunctionCase {
  const char16_t* Text;
  const char16_t* Value;
  int16_t ResultCode;
  const char16_t* Sql;
  const char16_t* Easy;
};

// t's record: I 7, F -2.5, S 'abc', D 24.12.2014, W 'äbc'. Every case reads
// a column, so it also runs over a record of nulls.
const FunctionCase kFunctions[] = {
    {u"ABS(F)", u"2.5", ctFloat, u"ABS([F])", u"Abs(${F})"},
    {u"CEILING(F)", u"-2", ctFloat, u"CEILING([F])", u"Ceil(${F})"},
    {u"FLOOR(F)", u"-3", ctFloat, u"FLOOR([F])", u"Floor(${F})"},
    {u"FRAC(F)", u"-0.5", ctFloat, u"FRAC([F])", u"Frac(${F})"},
    {u"INT(F)", u"-2", ctFloat, u"INT([F])", u"Int(${F})"},
    {u"ROUND(F, 0)", u"-2", ctFloat, u"ROUND([F], 0)", u"Round(${F}, 0)"},
    {u"EXP(I - 7)", u"1", ctFloat, u"EXP([I] - (7))", u"Exp(${I} - (7))"},
    {u"LOG(I - 6)", u"0", ctFloat, u"LOG([I] - (6))", u"Log(${I} - (6))"},
    {u"SQRT(I + 2)", u"3", ctFloat, u"SQRT([I] + (2))", u"Sqrt(${I} + (2))"},
    {u"REALVAL(CAST(I AS VARCHAR(3)))", u"7", ctFloat, u"REALVAL(CAST([I] AS VARCHAR(3)))",
     u"RealVal((${I} AS String))"},
    {u"RANDOM(I - 6)", u"0", ctBigInt, u"RANDOM([I] - (6))", u"Random(${I} - (6))"},
    {u"CHR(I + 58)", u"A", ctWideString, u"CHR([I] + (58))", u"Chr(${I} + (58))"},
    {u"LEN(S)", u"3", ctInteger, u"CHAR_LENGTH([S])", u"Length(${S})"},
    {u"CHAR_LENGTH(W)", u"3", ctInteger, u"CHAR_LENGTH([W])", u"Length(${W})"},
    {u"UPPER(W)", u"\u00C4BC", ctWideString, u"UPPER([W])", u"UPPER(${W})"},
    {u"LOWER(S)", u"abc", ctString, u"LOWER([S])", u"LOWER(${S})"},
    {u"EXCHANGE(S, 'b', 'x')", u"axc", ctString, u"EXCHANGE([S], 'b', 'x')", u"Exchange(${S}, 'b', 'x')"},
    {u"NTIMES(S, 2)", u"abcabc", ctString, u"NTIMES([S], 2)", u"NTimes(${S}, 2)"},
    {u"SUBSTRING(S FROM 2)", u"bc", ctString, u"SUBSTRING([S] FROM 2)", u"LeftStr(RightStr(${S}, Length(${S}) - 2 + 1),-1)"},
    {u"SUBSTRING(S FROM 1 FOR 2)", u"ab", ctString, u"SUBSTRING([S] FROM 1 FOR 2)",
     u"LeftStr(RightStr(${S}, Length(${S}) - 1 + 1),2)"},
    {u"TRIM(BOTH 'a' FROM S)", u"bc", ctString, u"TRIM(BOTH 'a' FROM [S])",
     u"LTrim(RTrim(${S}, 'a'), 'a')"},
    {u"LTRIM(S, 'a')", u"bc", ctString, u"TRIM(LEADING 'a' FROM [S])", u"LTrim(${S}, 'a')"},
    {u"RTRIM(S)", u"abc", ctString, u"TRIM(TRAILING '' FROM [S])", u"RTrim(${S}, '')"},
    {u"EXTRACT(YEAR FROM D)", u"2014", ctInteger, u"EXTRACT(YEAR FROM [D])", u"Year(${D})"},
    {u"EXTRACT(MONTH FROM D)", u"12", ctInteger, u"EXTRACT(MONTH FROM [D])", u"Month(${D})"},
    {u"EXTRACT(DAY FROM D)", u"24", ctInteger, u"EXTRACT(DAY FROM [D])", u"DAY(${D})"},
    {u"EXTRACT(WEEKDAY FROM D)", u"3", ctInteger, u"EXTRACT(WEEKDAY FROM [D])", u"WeekDayNo(${D})"},
    {u"EXTRACT(WEEKDAYNAME FROM D)", u"Wednesday", ctWideString, u"EXTRACT(WEEKDAYNAME FROM [D])",
     u"DayOfWeek(${D})"},
    {u"EXTRACT(WEEK FROM D)", u"52", ctInteger, u"EXTRACT(WEEK FROM [D])", u"Week(${D})"},
    {u"EXTRACT(HOUR FROM TIMESTAMP '24.12.2014_10:20:30.400' + (I - 7))", u"10", ctInteger, nullptr, nullptr},
    {u"EXTRACT(MINUTE FROM TIME '10:20:30.400' + (I - 7))", u"20", ctInteger, nullptr, nullptr},
    {u"EXTRACT(SECOND FROM TIME '10:20:30.400' + (I - 7))", u"30", ctInteger, nullptr, nullptr},
    {u"EXTRACT(MILLISECOND FROM TIME '10:20:30.400' + (I - 7))", u"400", ctInteger, nullptr, nullptr},
    {u"STR(I)", u"7", ctString, u"STR([I])", u"Str(${I}, 0, 0, '', '', '')"},
    {u"DIGITSTR(I)", u"seven", ctString, u"DIGITSTR([I])", u"DigitStr(${I})"},
    {u"FILLSTR(S, '*', 5)", u"abc**", ctString, u"FILLSTR([S], '*', 5)", u"FillStr(${S}, '*', 5)"},
};

// Per case the order is parse, print, prepare, type, value, then the second printed form; SqlText
// is compared before Prepare, so it shows the parsed tree rather than the prepared one.
TEST_F(SqlFunctionsTest, EveryReachableFunction) {
  for (const FunctionCase& c : kFunctions) {
    SCOPED_TRACE(U(c.Text));
    ExprPtr e;
    ASSERT_NO_THROW(e = Expr(c.Text));
    if (c.Sql) EXPECT_EQ(U(e->SqlText()), U(c.Sql));
    ASSERT_NO_THROW(Prepare(*e));
    EXPECT_EQ(e->DataType()->ColumnType(), c.ResultCode);
    EXPECT_EQ(U(Value(*e)), U(c.Value));
    if (c.Easy) EXPECT_EQ(U(e->VrcText()), U(c.Easy));
  }
  // Every argument null: every function gives null.
  Row(1, {u"", u"", u"", u"", u"", u""});
  // Row has replaced record 1 with all empty texts; only the value is checked here, and "<null>"
  // is the text these helpers give for a null result.
  for (const FunctionCase& c : kFunctions) {
    SCOPED_TRACE(U(c.Text));
    ExprPtr e = Expr(c.Text);
    Prepare(*e);
    EXPECT_EQ(U(Value(*e)), "<null>");
  }
}

// Case maps every letter: wide text over the whole of Unicode, Ansi text
// through its code page (1252 here, where š is 0x9A and ÿ 0xFF).
TEST_F(SqlFunctionsTest, UpperAndLowerMapEveryLetter) {
  // The VARWCHAR casts take the wide path and the VARCHAR casts the Ansi path, so each pair covers
  // one kind of text.
  ExpectValues({
      {u"UPPER(CAST('őűäčž' AS VARWCHAR(10)))", u"ŐŰÄČŽ"},
      {u"LOWER(CAST('ŐŰÄČŽ' AS VARWCHAR(10)))", u"őűäčž"},
      {u"UPPER(CAST('šžÿä' AS VARCHAR(10)))", u"ŠŽŸÄ"},
      {u"LOWER(CAST('ŠŽŸÄ' AS VARCHAR(10)))", u"šžÿä"},
  });
}

// Dates and time stamps hold years 1 to 9999: a result outside them is
// error 81, never a date of year 0 or 10000 or an overflowed day count. A
// CAST that cannot convert gives null, as for every other type.
TEST_F(SqlFunctionsTest, DatesOutsideTheirYearsAreError81) {
  // Worked limits: I + 360 = 367 converts to 01.01.0001, while I + 359 = 366 and I - 8 = -1 give
  // null, as do the 1E300 products that no date or time stamp can hold.
  ExpectValues({
      {u"DATE '30.12.9999' + 1", u"31.12.9999"},
      {u"DATE '02.01.0001' - 1", u"01.01.0001"},
      {u"CAST(I + 360 AS DATE)", u"01.01.0001"},
      {u"CAST(I - 8 AS DATE)", u"<null>"},
      {u"CAST(I + 359 AS DATE)", u"<null>"},
      {u"CAST(I * 1E300 AS DATE)", u"<null>"},
      {u"CAST(I * 1E300 AS TIMESTAMP)", u"<null>"},
  });
  // All of these are checked at evaluation, not at Prepare: one day past either end of the year
  // range, and int64 maximum and minimum offsets, which must each give code 81 rather than wrap.
  ExpectErrors({u"DATE '31.12.9999' + 1", u"DATE '01.01.0001' - 1", u"DATE '01.01.2000' + 9223372036854775807",
                u"DATE '01.01.2000' - 9223372036854775807", u"DATE '01.01.2000' - (-9223372036854775807 - 1)",
                u"TIMESTAMP '31.12.9999_23:00:00.000' + 1", u"TIMESTAMP '01.01.0001_01:00:00.000' - 1",
                u"TIMESTAMP '01.01.2000_00:00:00.000' + 1E300"},
               81, false);
}

// An argument or a sign its operation cannot take is refused when the tree
// is prepared (44, naming the operand), not met as a plain exception while
// a row is evaluated.
TEST_F(SqlFunctionsTest, OperandTypesAreCheckedAtPrepare) {
  // Refused at Prepare with 44: a float position or length, a date part taken from a TIME, a time
  // part taken from an integer, and a sign on text. The values after them show that the same
  // functions with proper types still calculate, e.g. SUBSTRING(S FROM I - 5 FOR 1) starts at 2
  // and gives 'b'.
  ExpectErrors({u"SUBSTRING(S FROM 2.7)", u"SUBSTRING(S FROM 1 FOR F)", u"EXTRACT(YEAR FROM TIME '12:30:00.000')",
                u"EXTRACT(DAY FROM S)", u"EXTRACT(HOUR FROM I)", u"-S", u"-W", u"I + -S"},
               44, true);
  ExpectValues({
      {u"SUBSTRING(S FROM I - 5 FOR 1)", u"b"},
      {u"EXTRACT(HOUR FROM TIME '10:20:30.400')", u"10"},
      {u"EXTRACT(YEAR FROM D)", u"2014"},
      {u"-I", u"-7"},
      {u"-F", u"2.5"},
  });
}

TEST_F(SqlFunctionsTest, ParameterTypesAndTheCurrentClock) {
  // Each tuple is a function id, an argument index and the code ParameterColumnType must return;
  // -99 is the code expected at the places listed with it, such as index 1 of the single-argument
  // ABS.
  const std::tuple<TFunctionId, int, int16_t> cases[] = {
      {sftMax, 0, -99},       {sftCount, 0, -99},      {sftAbs, 0, ctFloat},        {sftAbs, 1, -99},
      {sftExtractYear, 0, ctTimeStamp}, {sftSubString, 0, ctWideString}, {sftSubString, 2, ctBigInt},
      {sftSubString, 3, -99}, {sftCast, 1, ctBigInt},  {sftChr, 0, ctBigInt},       {sftExchange, 1, ctWideString},
      {sftExchange, 2, -99},  {sftNTimes, 1, ctBigInt}, {sftStr, 0, ctFloat},       {sftStr, 2, ctBigInt},
      {sftStr, 5, ctWideString}, {sftStr, 6, -99},     {sftTrim, 0, -99},           {sftUpper, 0, ctWideString},
      {sftCurrent_Date, 0, -99},
  };
  for (const auto& [id, index, code] : cases) EXPECT_EQ(TSqlStdFunction::ParameterColumnType(id, index), code);
  // A parameter as argument takes the type its place expects.
  TZelSqlVariableList variables;
  ExprPtr e = Expr(u"ABS(:p)");
  // Walks down to the :p factor inside ABS and attaches the variable list before Prepare, so
  // preparing records p's type there; ABS's argument place is a float, which FindVariable then
  // shows.
  static_cast<TZelSimpleFactor*>(
      static_cast<TZelSimpleFactor*>(e->LoneFactor())->SqlFunction()->GetArgument(0)->LoneFactor())
      ->SetVariables(&variables);
  Prepare(*e);
  EXPECT_EQ(variables.FindVariable(u"p")->DataType()->ColumnType(), ctFloat);

  // Each clock text, its expected type and its printed SQL; TODAY and NOW print under the standard
  // names. The value changes between runs, so only non-null is checked.
  const std::tuple<const char16_t*, int16_t, const char*> clocks[] = {
      {u"CURRENT_DATE", ctDate, "CURRENT_DATE"},  {u"TODAY", ctDate, "CURRENT_DATE"},
      {u"CURRENT_TIME", ctTime, "CURRENT_TIME"},  {u"NOW", ctTime, "CURRENT_TIME"},
      {u"CURRENT_TIMESTAMP", ctTimeStamp, "CURRENT_TIMESTAMP"},
  };
  for (const auto& [text, code, sql] : clocks) {
    ExprPtr clock = Expr(text);
    Prepare(*clock);
    EXPECT_EQ(clock->DataType()->ColumnType(), code);
    EXPECT_FALSE(clock->DataType()->Nullable());
    EXPECT_EQ(U(clock->SqlText()), sql);
    EXPECT_NE(U(Value(*clock)), "<null>");
  }
}

TEST_F(SqlFunctionsTest, AggregatesOverATableWithNulls) {
  // The third row is null in both columns. Worked: COUNT(*) = 5 counts it, COUNT(K) = 4 skips it,
  // SUM = 1 + 2 + 2 + 5 = 10, AVG = 10 / 4 = 2.5, SUM(K * 1.5) = 15. A CASE that never matches
  // gives null for SUM, AVG and FIRST, but 0 for COUNT.
  FillU({{u"1", u"b"}, {u"2", u"A"}, {u"", u""}, {u"2", u"a"}, {u"5", u"B"}});
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"COUNT(*)", "5"}, {u"COUNT(K)", "4"}, {u"SUM(K)", "10"}, {u"AVG(K)", "2.5"},
      {u"MAX(K)", "5"},   {u"MIN(K)", "1"},   {u"FIRST(K)", "1"}, {u"LAST(K)", "5"},
      // Equal values (the built-in collation ignores case) keep the first
      // one read.
      {u"MAX(N)", "b"},   {u"MIN(N)", "A"},   {u"FIRST(N)", "b"}, {u"LAST(N)", "B"},
      {u"SUM(CASE WHEN K > 100 THEN K END)", "<null>"},
      {u"COUNT(CASE WHEN K > 100 THEN K END)", "0"},
      {u"SUM(K * 1.5)", "15"},
      {u"FIRST(CASE WHEN K > 100 THEN K END)", "<null>"},
      {u"AVG(CASE WHEN K > 100 THEN K END)", "<null>"},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(U(Aggregate(text)), value) << U(text);

  // A prepared copy aggregates on its own.
  ExprPtr original = Expr(u"SUM(K)");
  Prepare(*original);
  // The original is dropped before the copy runs, so the copy must hold its own prepared state; it
  // aggregates without a second Prepare.
  ExprPtr copy = original->Clone();
  original.reset();
  copy->ResetAggregations();
  for (int16_t r = Acc(2)->First(); r == 0; r = Acc(2)->Next()) copy->CalcAggregations();
  EXPECT_EQ(U(Value(*copy)), "10");

  EXPECT_EQ(U(Expr(u"COUNT(K)")->SqlText()), "COUNT([K])");
  // A null literal counts nothing, so it is not written as COUNT(*).
  EXPECT_EQ(U(Aggregate(u"COUNT(NULL)")), "0");
  // The printed text of COUNT(NULL), parsed again, still counts 0, whereas a non-null literal such
  // as COUNT(5) is printed as COUNT(*).
  EXPECT_EQ(U(Aggregate(Expr(u"COUNT(NULL)")->SqlText())), "0");
  EXPECT_EQ(U(Expr(u"COUNT(5)")->SqlText()), "COUNT(*)");
  ExprPtr count = Expr(u"COUNT(*)");
  Prepare(*count);
  EXPECT_FALSE(count->DataType()->Nullable());
  // COUNT(*) is never null, even over an empty scan, and its second printed form is COUNT(1).
  EXPECT_EQ(U(count->VrcText()), "COUNT(1)");

  ExprPtr sum = Expr(u"SUM(N)");
  // ADD_FAILURE runs only if Prepare returns normally; the message names the function whose
  // argument type was refused.
  try {
    Prepare(*sum);
    ADD_FAILURE() << "SUM over text prepared";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 44);
    EXPECT_EQ(U(e.Message()), "Type mismatch: SUM");
  }
}

TEST_F(SqlFunctionsTest, CastForwardReverseAndFailing) {
  struct Case {
    const char16_t* Text;
    const char* Value;
    bool Reverse;
  };
  // Reverse is what ReverseConversion must report, and only the float-to-integer cast expects
  // true. Text that does not convert gives null, or 0 when the target is NOT NULL; '31.02.2014' is
  // no real date and gives null.
  const Case cases[] = {
      {u"CAST('12' AS INTEGER)", "12", false},
      {u"CAST(I AS DOUBLE)", "7", false},
      {u"CAST(F AS INTEGER)", "-2", true},
      {u"CAST(S AS WCHAR(2))", "ab", false},
      {u"CAST('abc' AS INTEGER)", "<null>", false},
      {u"CAST('abc' AS INTEGER NOT NULL)", "0", false},
      {u"CAST('31.02.2014' AS DATE)", "<null>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U(c.Text));
    ExprPtr e = Expr(c.Text);
    ASSERT_NO_THROW(Prepare(*e));
    EXPECT_EQ(U(Value(*e)), c.Value);
    auto* cast = dynamic_cast<TSqlCastFunction*>(FunctionOf(*e));
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(cast->ReverseConversion(), c.Reverse);
  }
  // A target that cannot meet the argument at all.
  ExprPtr guid = Expr(u"CAST(D AS GUID)");
  // This cast is refused as ESqlCommand, not EZelEngine as for SUM, and its message names both
  // types.
  try {
    Prepare(*guid);
    ADD_FAILURE() << "cast prepared";
  } catch (const ESqlCommand& e) {
    EXPECT_EQ(e.Code(), 44);
    EXPECT_EQ(U(e.Message()), "Type mismatch: Date->Guid");
  }
  // Texts, and copies that keep their target.
  const std::pair<const char16_t*, const char*> texts[] = {
      {u"CAST(I AS VARCHAR(10) COLLATE x)", "CAST([I] AS VARCHAR(10))"},
      {u"CAST(I AS DOUBLE PRECISION (2))", "CAST([I] AS DECIMAL)"},
      {u"CAST(I AS ENUM(a, [b c]))", "CAST([I] AS ENUM([a], [b c]))"},
      {u"CAST(I AS LINK(t))", "CAST([I] AS LINK([t]))"},
  };
  // Each text must print the same three ways: as parsed, as a copy, and parsed again from its own
  // output. The collation is dropped, DOUBLE PRECISION (2) prints as DECIMAL, and names gain
  // brackets.
  for (const auto& [text, sql] : texts) {
    ExprPtr e = Expr(text);
    EXPECT_EQ(U(e->SqlText()), sql);
    EXPECT_EQ(U(e->Clone()->SqlText()), sql);
    EXPECT_EQ(U(Expr(e->SqlText())->SqlText()), sql);
  }
  ExprPtr e = Expr(u"CAST(I AS VARCHAR(5))");
  Prepare(*e);
  EXPECT_EQ(U(e->VrcText()), "(${I} AS String)");
}

TEST_F(SqlFunctionsTest, CurrentRecordId) {
  // Table r has a record-id column Id and an integer V; OpenTable must return 3, the index the
  // accessor is fetched by further down.
  ASSERT_EQ(Create("r.zelt", 6, {{u"Id", ctRecordId, 1}, {u"V", ctInteger}}), 0) << session_->Error();
  ASSERT_EQ(catalog_->OpenTable(Path("r"), String(), 15, true, false, false), 3) << session_->Error();
  set_->Populate(1, u"expr");
  ExprPtr e = Expr(u"CURRENTRECORDID(r)");
  // The printed text is the same before and after Prepare.
  EXPECT_EQ(U(e->SqlText()), "CURRENTRECORDID(r)");
  Prepare(*e);
  EXPECT_EQ(U(e->SqlText()), "CURRENTRECORDID(r)");
  EXPECT_EQ(U(e->VrcText()), "CurrentRecordId(r)");
  EXPECT_FALSE(e->DataType()->Nullable());
  // Each insert gives out the next id, and the function names the last.
  TZelAccessor* a = set_->GetAccessor(3);
  ASSERT_NE(a, nullptr);
  // Each pass appends a record with V = 5; after Post the function's value must match the Id just
  // stored, which is 1 on the first pass and 2 on the second.
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(a->Append(), 0);
    ASSERT_EQ(a->SetAsStringW(2, u"5", false), 0);
    ASSERT_EQ(a->Post(), 0) << session_->Error();
    String id;
    ASSERT_GE(a->GetAsString(1, id), 0);
    EXPECT_EQ(U(Value(*e)), U(id));
    EXPECT_EQ(U(Value(*e)), std::to_string(i));
  }
  // A copy keeps its table.
  ExprPtr copy = e->Clone();
  EXPECT_EQ(U(Value(*copy)), U(Value(*e)));

  // A table name that is no plain name keeps its quotes, so the text reads
  // back as the same call.
  for (const char16_t* text : {u"CURRENTRECORDID([my t])", u"CURRENTRECORDID([date])",
                               u"CURRENTRECORDID(\"a]b\")", u"CURRENTRECORDID([o'x])"}) {
    SCOPED_TRACE(U(text));
    // The printed form, parsed again, must print identically, so brackets or quotes around a name
    // with a space, a keyword, a bracket or an apostrophe have to survive printing.
    const String printed = Expr(text)->SqlText();
    ExprPtr again;
    ASSERT_NO_THROW(again = Expr(printed)) << U(printed);
    EXPECT_EQ(U(again->SqlText()), U(printed));
  }

  // Parsing accepts an unknown table; it is only looked up at Prepare, which raises code 88 naming
  // it.
  ExprPtr missing = Expr(u"CURRENTRECORDID(nosuch)");
  try {
    Prepare(*missing);
    ADD_FAILURE() << "missing table prepared";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 88);
    EXPECT_EQ(U(e.Message()), "Table \"nosuch\" not found");
  }
}

TEST_F(SqlFunctionsTest, LikeBoundsWithEscapes) {
  struct Case {
    const char16_t* Pattern;
    String Escape;
    const char16_t* Prefix;
  };
  // Prefix is the text before the first unescaped wildcard, with escapes removed: "a!%b%" with
  // escape ! gives "a%b", "a!!%" gives "a!", a trailing escape in "ab!" is dropped, "%x" gives an
  // empty prefix, and with the escape a single NUL character, "a!%" keeps ! as plain text.
  const Case cases[] = {
      {u"ab%c", u"", u"ab"},        {u"a!%b%", u"!", u"a%b"}, {u"a!_b_", u"!", u"a_b"},
      {u"a!!%", u"!", u"a!"},       {u"%x", u"", u""},        {u"a_b", u"", u"a"},
      {u"abc", u"", u"abc"},        {u"ab!", u"!", u"ab"},    {u"a!%", String(1, u'\0'), u"a!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U(c.Pattern));
    for (const TFunctionId id : {sftLikeLower, sftLikeUpper}) {
      // The bound functions have no SQL syntax, so each is built by hand from a pattern literal
      // and an escape literal and wrapped in a simple factor before preparing.
      auto bound = std::make_unique<TSqlStdFunction>(id);
      bound->AddArgument(TZelExpression::CreateLiteral(c.Pattern, ctWideString));
      bound->AddArgument(TZelExpression::CreateLiteral(c.Escape, ctWideString));
      auto f = std::make_unique<TZelSimpleFactor>();
      f->SetSqlFunction(std::move(bound));
      ExprPtr e = Ex(std::move(f));
      Prepare(*e);
      zel::TZelValueGuard v(e->DataType());
      // Calculate writes into the guard's value, typed by the prepared expression, and
      // GetWideString reads it back as text for comparison.
      e->Calculate(v.Value);
      const String text = TZelDataType::GetWideString(e->DataType(), v.Value);
      // The upper bound is the prefix filled with the type's highest
      // character.
      EXPECT_EQ(U(text), U(id == sftLikeLower ? String(c.Prefix) : String(c.Prefix) + u'\0'));
    }
  }
}

// PICK has no syntax: built directly, it prints and copies.
TEST_F(SqlFunctionsTest, PickPrintsAndCopies) {
  // The PICK takes the condition I = 7 and the argument S; both printed forms are checked before
  // Prepare, on the tree and on a copy.
  auto pick = std::make_unique<TSqlPickFunction>(Cond(Cmp(Ex(Col(u"I")), tcoEqual, Ex(Lit(u"7", ctInteger)))));
  pick->AddArgument(Ex(Col(u"S")));
  auto factor = std::make_unique<TZelSimpleFactor>();
  factor->SetSqlFunction(std::move(pick));
  ExprPtr e = Ex(std::move(factor));
  EXPECT_EQ(U(e->SqlText()), "PICK([S] AT [I] = 7)");
  EXPECT_EQ(U(e->Clone()->VrcText()), "PICK(${S}, ${I} = 7)");
  Prepare(*e);
  EXPECT_EQ(e->DataType()->ColumnType(), ctString);
  // Once prepared, PICK takes S's string type and is reported as aggregated.
  EXPECT_TRUE(e->IsAggregated());
}

TEST_F(SqlFunctionsTest, CaseTypesAndErrors) {
  const std::tuple<const char16_t*, const char*, int16_t> cases[] = {
      // An integer and a float THEN meet in the float, which loses no
      // fraction.
      {u"CASE WHEN I = 7 THEN 1 ELSE 2.5 END", "1", ctFloat},
      {u"CASE WHEN I = 1 THEN 1 ELSE 2.5 END", "2.5", ctFloat},
      {u"CASE WHEN I = 1 THEN 2.5 ELSE I END", "7", ctFloat},
      // Two integer types keep the common rule: the one that converts into
      // the other.
      {u"CASE WHEN I > 5 THEN I ELSE 0 END", "7", ctInteger},
      {u"CASE WHEN I = 1 THEN 'a' END", "<null>", ctString},
      {u"CASE I WHEN 1 THEN 'a' ELSE 'b' END", "b", ctString},
      {u"CASE WHEN D IS NULL THEN 'x' WHEN I = 7 THEN 'seven' END", "seven", ctString},
  };
  for (const auto& [text, value, code] : cases) {
    ExprPtr e = Expr(text);
    Prepare(*e);
    EXPECT_EQ(U(Value(*e)), value) << U(text);
    EXPECT_EQ(e->DataType()->ColumnType(), code) << U(text);
    EXPECT_TRUE(e->DataType()->Nullable());
  }
  // A string THEN and a date ELSE have no common type, so Prepare raises code 44.
  ExprPtr e = Expr(u"CASE WHEN I = 7 THEN 'x' ELSE D END");
  try {
    Prepare(*e);
    ADD_FAILURE() << "case prepared";
  } catch (const ESqlCommand& error) {
    EXPECT_EQ(error.Code(), 44);
  }
  e = Expr(u"CASE WHEN I = 7 THEN S ELSE 'b' END");
  EXPECT_EQ(U(e->VrcText()), "Choice(Sel(${I} = 7), ${S}, 'b')");
  // Unqualified columns name no table, so the list is empty; t.S and u.N give "t,u".
  EXPECT_EQ(U(e->InvolvedTables()), "");
  EXPECT_EQ(U(Expr(u"CASE WHEN I = 7 THEN t.S ELSE u.N END")->InvolvedTables()), "t,u");
}

TEST_F(SqlFunctionsTest, ColumnDataTypeRule) {
  struct Case {
    const char16_t* Text;
    TZelSqlType Type;
    int32_t Size, Precision;
    const char16_t* Param;
    bool MayBeNull;
    int16_t Code;
  };
  // Worked: FLOAT(2.5) gives precision 4; AUTOINC alone gives precision 1 and may not be null,
  // while AUTOINC('[x]', 5) UNIQUE keeps 5, the text [x] and may be null; the ENUM names lose
  // their quotes and are joined by commas.
  const Case cases[] = {
      {u"VARCHAR(20) NOT NULL", sqlVarChar, 20, 0, u"", false, ctString},
      {u"WCHAR(5) COLLATE hu", sqlWChar, 5, 0, u"hu", true, ctWideString},
      {u"INTEGER", sqlInteger, 0, 0, u"", true, ctInteger},
      {u"DOUBLE PRECISION (2)", sqlDouble, 0, 2, u"", true, ctFloat},
      {u"FLOAT(2.5)", sqlDouble, 0, 4, u"", true, ctFloat},
      {u"TIME(3)", sqlTime, 0, 3, u"", true, ctTime},
      {u"TIME", sqlTime, 0, 0, u"", true, ctTime},
      {u"AUTOINC('[x]', 5) UNIQUE", sqlAutoInc, 0, 5, u"[x]", true, ctRecordId},
      {u"AUTOINC", sqlAutoInc, 0, 1, u"", false, ctRecordId},
      {u"ENUM(a, \"b c\" d)", sqlEnum, 0, 0, u"a,b c,d", true, ctEnum},
      {u"BIGINT NOT NULL", sqlBigInt, 0, 0, u"", false, ctBigInt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U(c.Text));
    TSqlParser parser;
    parser.SetStatementText(c.Text);
    parser.InitParsing(nullptr);
    auto definition = parser.ParseDataType(u"col");
    parser.ParseEnd();
    // Every field is checked on a copy made by CreateCopy, so the copy must carry everything the
    // parser set, the name included.
    auto copy = TZelSqlColumnDefinition::CreateCopy(*definition);
    EXPECT_EQ(U(copy->ColumnName()), "col");
    EXPECT_EQ(copy->SqlType(), c.Type);
    EXPECT_EQ(copy->Size(), c.Size);
    EXPECT_EQ(copy->Precision(), c.Precision);
    EXPECT_EQ(U(copy->StringParam()), U(c.Param));
    EXPECT_EQ(copy->MayBeNull(), c.MayBeNull);
    if (c.Type != sqlWChar) {  // a collation the test machine may not have
      const TZelDataType* type = copy->GetDataType();
      ASSERT_NE(type, nullptr);
      EXPECT_EQ(type->ColumnType(), c.Code);
    }
  }
  // sqlNone maps to no data type, so GetDataType gives nullptr.
  EXPECT_EQ(TZelSqlColumnDefinition(u"x", sqlNone).GetDataType(), nullptr);
}

}  // namespace
