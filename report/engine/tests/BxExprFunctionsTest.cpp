// The built-in functions and the aggregates: each function over the kinds
// and counts of its arguments, number and date texts under the Hungarian and
// the English settings, COPY's ranges and surrogate pairs, the aggregates'
// totals through Reset, DoAggregate and Value, over a data set of a few
// thousand records, and the library's entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "platform/data/tests/MemDataSet.h"
#include "platform/os/DateTimeTypes.h"
#include "report/engine/tests/BxExprFixture.h"

using bxtest::CallFunction;
using bxtest::Describe;
using bxtest::ExprTest;

namespace {

// The 32-bit limits reach the functions only through CallFunction, since a literal such as
// 3000000000 already leaves the integer kind, as the INT(3000000000) row shows.
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
// Infinity and NaN have no literal either; in the expected texts Describe writes them as INF and
// NAN.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One-letter builders for the five result kinds, so that each row of the direct-call and fold
// tables fits on one line.
TBxEvResult I(int32_t v) { return TBxEvResult::Int(v); }
TBxEvResult D(double v) { return TBxEvResult::Double(v); }
TBxEvResult S(String v) { return TBxEvResult::Str(std::move(v)); }
TBxEvResult B(bool v) { return TBxEvResult::Bool(v); }
TBxEvResult E(String v) { return TBxEvResult::Error(std::move(v)); }

class FunctionsTest : public ExprTest {
 protected:
  // Each case's text goes through Eval, and its result is compared as the Describe form
  // "kind:text", for example "int:1" or "err:" when the error message is empty.
  void Check(const std::vector<bxtest::Case>& cases) {
    bxtest::RunCases(this, cases, [&](const String& text) { return Eval(text); });
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Each function over its arguments' kinds and counts

TEST_F(FunctionsTest, IfTrueFalseAndTypeOf) {
  // The condition must be a boolean: an integer, a double, a string or an error all give the same
  // IF error. Only the chosen branch is evaluated, so 1/0 in the other branch does not leak, and
  // exactly three arguments are accepted.
  Check({
      {u"IF(1 > 0, 'yes', 'no')", "str:yes"},
      {u"IF(1 < 0, 'yes', 'no')", "str:no"},
      {u"IF(TRUE, 1, 2.5)", "int:1"},
      {u"IF(FALSE, 1, 2.5)", "dbl:2.5"},
      {u"IF(TRUE, FOO(1), 2)", "err:Unknown function : FOO"},  // the chosen value, errors included
      {u"IF(FALSE, 1, 1/0)", "err:Cannot divide by 0"},
      {u"IF(TRUE, 1, 1/0)", "int:1"},
      {u"IF(1, 2, 3)", "err:Wrong arguments for IF"},
      {u"IF(2.5, 2, 3)", "err:Wrong arguments for IF"},
      {u"IF('TRUE', 2, 3)", "err:Wrong arguments for IF"},
      {u"IF(FOO(1), 2, 3)", "err:Wrong arguments for IF"},
      {u"IF", "err:Wrong arguments for IF"},
      {u"IF(TRUE)", "err:Wrong arguments for IF"},
      {u"IF(TRUE, 1)", "err:Wrong arguments for IF"},
      {u"IF(TRUE, 1, 2, 3)", "err:Wrong arguments for IF"},
      {u"TRUE", "bool:True"},
      {u"TRUE()", "bool:True"},
      {u"FALSE", "bool:False"},
      {u"TRUE(1)", "err:Too many arguments"},
      {u"FALSE('a', 2)", "err:Too many arguments"},
      {u"TYPEOF(1)", "str:INTEGER"},
      {u"TYPEOF(1/2)", "str:FLOAT"},
      {u"TYPEOF('a')", "str:STRING"},
      {u"TYPEOF(1 = 1)", "str:BOOLEAN"},
      {u"TYPEOF(FOO(1))", "str:ERROR"},
      {u"TYPEOF()", "err:Wrong arguments for TypeOf"},
      {u"TYPEOF(1, 2)", "err:Wrong arguments for TypeOf"},
  });
}

TEST_F(FunctionsTest, StrAndCaseFunctions) {
  // STR accepts one number or boolean only. UPPER, LOWER and PRETTY need exactly one string: a
  // number or boolean comes back as an error carrying its own text, and an error argument passes
  // through unchanged.
  Check({
      {u"STR(5)", "str:5"},
      {u"STR(0-5)", "str:-5"},
      {u"STR(2.5)", "str:2.5"},
      {u"STR(1/3)", "str:0.333333333333333"},
      {u"STR(TRUE)", "str:True"},
      {u"STR(1 = 2)", "str:False"},
      {u"STR('a')", "err:Conversion error"},
      {u"STR(FOO(1))", "err:Conversion error"},
      {u"STR()", "err:Conversion error"},
      {u"STR(1, 2)", "err:Conversion error"},
      {u"UPPER('árvíztűrő tükörfúrógép')", "str:ÁRVÍZTŰRŐ TÜKÖRFÚRÓGÉP"},
      {u"UPPER('straße')", "str:STRAßE"},  // no single unit stands for SS
      {u"UPPER('')", "str:"},
      {u"UPPER(5)", "err:5"},  // the argument's text as the message
      {u"UPPER(2.5)", "err:2.5"},
      {u"UPPER(TRUE)", "err:True"},
      {u"UPPER(FOO(1))", "err:Unknown function : FOO"},
      {u"UPPER('a', 'b')", "err:Missing argument for UPPER"},
      {u"UPPER()", "err:Missing argument for UPPER"},
      {u"LOWER('ÁRVÍZTŰRŐ Tükör')", "str:árvíztűrő tükör"},
      {u"LOWER(1)", "err:1"},
      {u"LOWER()", "err:Missing argument for LOWER"},
      {u"PRETTY('hELLO wORLD')", "str:Hello world"},
      {u"PRETTY('őSZI ÁLMOK')", "str:Őszi álmok"},
      {u"PRETTY('ÁRVÍZ')", "str:Árvíz"},
      {u"PRETTY('űRHAJÓ')", "str:Űrhajó"},
      {u"PRETTY('ő')", "str:Ő"},
      {u"PRETTY('')", "str:"},
      {u"PRETTY('1st PLACE')", "str:1st place"},
      {u"PRETTY(1.5)", "err:1.5"},
      {u"PRETTY(1 < 2)", "err:True"},
      {u"PRETTY('a', 'b')", "err:Missing argument for PRETTY"},
  });
  // One unit at a time: a text keeps its length, surrogate halves stay.
  const String odd = u"x\xD801\xDC00y\xDC00\xD800";
  // Each of the six units is mapped on its own, so the pair and the reversed halves come back in
  // place and the length stays 6.
  EXPECT_EQ(CallFunction(u"UPPER", {S(odd)}).StringVal, u"X\xD801\xDC00Y\xDC00\xD800");
  // A leading lone high half counts as the first character, so the 'A' after it is lowered and not
  // kept.
  EXPECT_EQ(CallFunction(u"PRETTY", {S(u"\xD800" u"Ab")}).StringVal, u"\xD800" u"ab");
}

TEST_F(FunctionsTest, Arithmetic) {
  // INT truncates toward zero (-2.7 gives -2). FRAC keeps the sign (-2.5 gives -0.5). The DIV rows
  // match rounding each operand to the nearest integer, halves to even, and then an integer
  // division truncated toward zero: 7.6/2 is 8/2 = 4, and -7/2 is -3. In DIV(1, 0.4) the divisor
  // rounds to 0, which gives Division by Zero.
  Check({
      {u"INT(-2.7)", "int:-2"},
      {u"INT(2.7)", "int:2"},
      {u"INT(5)", "int:5"},
      {u"INT(2147483647.9)", "int:2147483647"},
      {u"INT(3000000000)", "err:Wrong arguments for INT"},
      {u"INT('1')", "err:Wrong arguments for INT"},
      {u"INT(TRUE)", "err:Wrong arguments for INT"},
      {u"INT(FOO(1))", "err:Wrong arguments for INT"},
      {u"INT()", "err:Wrong arguments for INT"},
      {u"INT(1, 2)", "err:Wrong arguments for INT"},
      {u"FRAC(-2.5)", "dbl:-0.5"},
      {u"FRAC(-1.5)", "dbl:-0.5"},
      {u"FRAC(2.25)", "dbl:0.25"},
      {u"FRAC(3)", "dbl:0"},
      {u"FRAC('a')", "err:"},
      {u"FRAC()", "err:"},
      {u"FRAC(1.5, 2)", "err:"},
      {u"SQRT(16)", "dbl:4"},
      {u"SQRT(2.25)", "dbl:1.5"},
      {u"SQRT(0)", "dbl:0"},
      {u"SQRT(-1)", "err:Invalid argument to SQRT function"},
      {u"SQRT(0-0.5)", "err:Invalid argument to SQRT function"},
      {u"SQRT('4')", "err:Invalid argument to SQRT function"},
      {u"SQRT()", "err:Invalid argument to SQRT function"},
      {u"SQRT(4, 9)", "err:Invalid argument to SQRT function"},
      {u"DIV(7, 2)", "int:3"},
      {u"DIV(0-7, 2)", "int:-3"},
      {u"DIV(7.6, 2)", "int:4"},
      {u"DIV(2.5, 1)", "int:2"},  // halves to the even neighbour
      {u"DIV(3.5, 1)", "int:4"},
      {u"DIV(7, 2.5)", "int:3"},
      {u"DIV(1, 0)", "err:Division by Zero"},
      {u"DIV(1, 0.4)", "err:Division by Zero"},
      {u"DIV(10000000000, 1)", "err:Wrong arguments for DIV"},
      {u"DIV(1, 10000000000)", "err:Wrong arguments for DIV"},
      {u"DIV('7', 2)", "err:Wrong arguments for DIV"},
      {u"DIV(7, TRUE)", "err:Wrong arguments for DIV"},
      {u"DIV(7)", "err:Wrong arguments for DIV"},
      {u"DIV(7, 2, 1)", "err:Wrong arguments for DIV"},
  });
  // Values no literal writes: what does not fit 32 bits is no integer.
  struct Direct {
    // The function is called by name with ready-made results, so the kinds and values here can be
    // ones the parser never produces.
    const char16_t* name;
    std::vector<TBxEvResult> args;
    const char* expected;
  };
  // -2147483648.9 truncates to kIntMin, while -2147483649.0 is past the range. In DIV,
  // 2147483647.4 rounds down and fits, but 2147483647.5 rounds to the even 2147483648, which does
  // not fit 32 bits.
  const std::vector<Direct> direct = {
      {u"INT", {D(kNaN)}, "err:Wrong arguments for INT"},
      {u"INT", {D(kInf)}, "err:Wrong arguments for INT"},
      {u"INT", {D(-2147483648.9)}, "int:-2147483648"},
      {u"INT", {D(-2147483649.0)}, "err:Wrong arguments for INT"},
      {u"DIV", {I(kIntMin), I(-1)}, "int:-2147483648"},
      {u"DIV", {I(kIntMin), I(1)}, "int:-2147483648"},
      {u"DIV", {D(kInf), I(0)}, "err:Wrong arguments for DIV"},
      {u"DIV", {I(1), D(kNaN)}, "err:Wrong arguments for DIV"},
      {u"DIV", {D(2147483647.4), I(1)}, "int:2147483647"},
      {u"DIV", {D(2147483647.5), I(1)}, "err:Wrong arguments for DIV"},
      {u"FRAC", {D(kInf)}, "dbl:0"},
      {u"SQRT", {D(kNaN)}, "err:Invalid argument to SQRT function"},
      {u"SQRT", {D(kInf)}, "dbl:INF"},
      {u"SQRT", {I(kIntMax)}, "dbl:46340.950001052"},
      {u"STR", {D(kInf)}, "str:INF"},
      {u"STR", {I(kIntMin)}, "str:-2147483648"},
  };
  // The function's name is added to the failure message, since several rows share a name.
  for (const Direct& d : direct)
    EXPECT_EQ(Describe(CallFunction(d.name, d.args)), d.expected) << bxtest::U8(d.name);
}

// ---------------------------------------------------------------------------
// COPY

TEST_F(FunctionsTest, CopyRanges) {
  // A start below 1 counts as 1, and a count that runs past the end is cut at the end. A count of
  // zero or below gives an empty text. Any argument that is not an integer, or a wrong count of
  // arguments, gives an error with an empty message.
  Check({
      {u"COPY('abcdef', 2, 3)", "str:bcd"},
      {u"COPY('abcdef', 0, 2)", "str:ab"},  // a start of 0 counts as 1
      {u"COPY('abcdef', 0-5, 2)", "str:ab"},
      {u"COPY('abc', 2, 10)", "str:bc"},  // what lies inside
      {u"COPY('abc', 3, 1)", "str:c"},
      {u"COPY('abc', 4, 1)", "str:"},
      {u"COPY('abc', 1, 0)", "str:"},
      {u"COPY('abc', 1, 0-1)", "str:"},
      {u"COPY('', 1, 1)", "str:"},
      {u"COPY('abc', 1.0, 2)", "err:"},  // doubles are not accepted
      {u"COPY('abc', 1, 2.0)", "err:"},
      {u"COPY(123, 1, 2)", "err:"},
      {u"COPY('abc', '1', 2)", "err:"},
      {u"COPY('abc', TRUE, 2)", "err:"},
      {u"COPY(FOO(1), 1, 2)", "err:"},
      {u"COPY('abc', 1)", "err:"},
      {u"COPY('abc', 1, 1, 1)", "err:"},
      {u"COPY()", "err:"},
  });
  // These ranges call COPY directly, with the integer extremes and with texts holding surrogate
  // halves.
  struct Range {
    String text;
    int32_t start, count;
    String expected;
  };
  // A high half followed by a low half, which UTF-16 reads as one character.
  const String pair = u"\xD83D\xDE00";  // one character, two units
  // The four units, numbered from 1: 1 'a', 2 the high half, 3 the low half, 4 'b'.
  const String s = u"a" + pair + u"b";   // a, high, low, b
  // Traces: {s,3,2} starts on the low half, so the start moves to 4 and the count drops to 1,
  // giving "b". {s,1,2} would end on the high half, so the count drops to 1, giving "a".
  // {pair+pair,2,3} moves the start to 3 with a count of 2, giving the second pair.
  // {pair+pair,2,2} moves to 3 with a count of 1, then the end rule cuts that to 0. A start of
  // kIntMin behaves as 1.
  const std::vector<Range> ranges = {
      // the largest integers as start and count
      {u"abc", kIntMax, kIntMax, u""},
      {u"abc", 1, kIntMax, u"abc"},
      {u"abc", 2, kIntMax, u"bc"},
      {u"abc", kIntMin, 2, u"ab"},
      {u"abc", kIntMin, kIntMax, u"abc"},
      {u"abc", 3, kIntMin, u""},
      // a pair at the start of the range: the start moves on, the count shrinks
      {s, 2, 2, pair},
      {s, 3, 1, u""},
      {s, 3, 2, u"b"},
      {s, 3, 9, u"b"},
      {u"a" + pair, 3, 5, u""},
      // a pair at the end of the range: the count shrinks
      {s, 1, 2, u"a"},
      {s, 2, 1, u""},
      {s, 1, 3, u"a" + pair},
      {pair, 1, 100, pair},
      {pair + pair, 2, 3, pair},  // both ends at once
      {pair + pair, 2, 2, u""},
      // lone halves are no pairs and are copied as they are
      {u"a\xD83D", 2, 1, u"\xD83D"},
      {u"\xDE00" u"b", 1, 1, u"\xDE00"},
      {u"a\xDE00" u"b", 2, 1, u"\xDE00"},
      {u"\xD83D\xD83D" u"b", 1, 1, u"\xD83D"},
  };
  // The result must be a string in every case. The failure message gives unit counts rather than
  // the text, because lone halves do not print.
  for (const Range& r : ranges) {
    TBxEvResult v = CallFunction(u"COPY", {S(r.text), I(r.start), I(r.count)});
    EXPECT_EQ(v.Kind, resString);
    EXPECT_TRUE(v.StringVal == r.expected) << "start " << r.start << " count " << r.count << " of "
                                           << r.text.size() << " units gave " << v.StringVal.size();
  }
}

// ---------------------------------------------------------------------------
// Numbers and dates under the process's settings

TEST_F(FunctionsTest, NumbersAndDatesFollowTheSettings) {
  // A fixed clock gives TIME and DATE known results. The previous clock source is kept so the test
  // can put it back at the end.
  const TDateTime now = EncodeDate(2026, 3, 7) + EncodeTime(14, 5, 9, 0);
  os::NowSource saved = os::SetNowSource([now] { return now; });
  struct Row {
    const char16_t* text;
    const char* hungarian;
    const char* english;
  };
  // Each row holds the result under the default settings and under English. The differences are
  // the decimal comma against the point, a no-break space against a comma as the thousands
  // separator, a 24-hour against a 12-hour time, and the date layout. The mask's sections are
  // positive;negative;zero, and its doubled quotes become one quote inside the literal.
  const std::vector<Row> rows = {
      {u"STR(1234.5)", "str:1234,5", "str:1234.5"},
      {u"STR(0-0.25)", "str:-0,25", "str:-0.25"},
      {u"STR(1e20)", "str:1E20", "str:1E20"},
      {u"FORMATNUMERIC('0.00', 3)", "str:3,00", "str:3.00"},
      {u"FORMATNUMERIC('#,##0.00', 1234567.891)", "str:1\u00A0234\u00A0567,89", "str:1,234,567.89"},
      {u"FORMATNUMERIC('0.00E+00', 12345)", "str:1,23E+04", "str:1.23E+04"},
      {u"FORMATNUMERIC('0;(0);''zero''', 0-5)", "str:(5)", "str:(5)"},
      {u"FORMATNUMERIC('0;(0);''zero''', 0)", "str:zero", "str:zero"},
      {u"FORMATNUMERIC('', 2.5)", "str:2,5", "str:2.5"},
      {u"FORMATNUMERIC(5, 1)", "err:", "err:"},
      {u"FORMATNUMERIC('0', 'a')", "err:", "err:"},
      {u"FORMATNUMERIC('0', TRUE)", "err:", "err:"},
      {u"FORMATNUMERIC('0')", "err:", "err:"},
      {u"FORMATNUMERIC('0', 1, 2)", "err:", "err:"},
      {u"TIME", "str:14:05:09", "str:2:05:09 PM"},
      {u"DATE", "str:2026. 03. 07.", "str:3/7/2026"},
      {u"DATE()", "str:2026. 03. 07.", "str:3/7/2026"},
      {u"TIME(1)", "err:", "err:"},
      {u"DATE('x')", "err:", "err:"},
  };
  // The settings are set again before each evaluation, so every row starts from a known state. The
  // default-constructed TFormatSettings gives the Hungarian column.
  for (const Row& r : rows) {
    SetDefaultFormatSettings(TFormatSettings());
    EXPECT_EQ(Eval(r.text), r.hungarian) << "Hungarian: " << bxtest::U8(r.text);
    SetDefaultFormatSettings(TFormatSettings::English());
    EXPECT_EQ(Eval(r.text), r.english) << "English: " << bxtest::U8(r.text);
  }
  // The real clock source is restored, so later tests do not see the fixed time.
  os::SetNowSource(saved);
}

// ---------------------------------------------------------------------------
// Aggregates

namespace {

// An evaluator over one environment value V that the test changes in place,
// so a fold sees any kind, errors included.
class AggregateTest : public FunctionsTest {
 protected:
  // V is declared with the text "0" and prepared, and its constant handle is then taken. This lets
  // a test overwrite V with a value of any kind without parsing anything again.
  void SetUp() override {
    FunctionsTest::SetUp();
    env_ = std::make_unique<TBxEvEnvironment>();
    env_->AddFunction(u"V", u"0");
    env_->Prepare();
    v_ = env_->GetConstant(u"V");
  }
  // The environment is released before the base fixture's teardown, which reverses the order of
  // SetUp.
  void TearDown() override {
    env_.reset();
    FunctionsTest::TearDown();
  }
  // The environment is set before Prepare, so that V resolves while the text is compiled.
  void Prepare(TBxEvaluator& e, const String& text) {
    e.SetEnvironment(env_.get());
    e.Prepare(text);
  }
  // For each value, V is overwritten and one DoAggregate folds that value into every aggregate in
  // the prepared expression.
  void Fold(TBxEvaluator& e, const std::vector<TBxEvResult>& values) {
    for (const TBxEvResult& v : values) {
      env_->SetConstant(v_, v);
      e.DoAggregate();
    }
  }
  // The value after a Reset and one fold of each value.
  std::string Total(const String& text, const std::vector<TBxEvResult>& values) {
    // A fresh evaluator for each row keeps totals from leaking between rows. The Reset sets the
    // start values before the first fold.
    TBxEvaluator e;
    Prepare(e, text);
    e.Reset();
    Fold(e, values);
    return Describe(e.Value());
  }

  std::unique_ptr<TBxEvEnvironment> env_;
  // This handle is valid only while env_ lives; SetConstant writes through it.
  TBxEvConstant v_;
};

}  // namespace

// Traced from the rows: SUM stays an integer until a double arrives. Booleans and errors are
// passed over once a number has been folded, but as the first value a boolean spoils the total and
// an error becomes it. A string spoils the total anywhere. AVERAGE counts booleans without adding
// them, so 1, true, 2 gives 3/3 = 1. MAX and MIN keep the winner's kind and compare strings by
// code unit: 'a' (0x61) is above 'B' (0x42), and 'Á' (0xC1) is above both. A NaN first value
// stays, since no comparison with it succeeds.
TEST_F(AggregateTest, TotalsOverEveryKind) {
  struct Row {
    const char16_t* text;
    std::vector<TBxEvResult> values;
    const char* expected;
  };
  const std::vector<Row> rows = {
      {u"SUM(V)", {I(1), I(2), I(3)}, "int:6"},
      {u"SUM(V)", {}, "int:0"},
      {u"SUM(V)", {I(1), D(2.5)}, "dbl:3.5"},  // a double turns the total into one
      {u"SUM(V)", {D(2.5), I(1)}, "dbl:3.5"},
      {u"SUM(V)", {I(1), D(0.5), I(2)}, "dbl:3.5"},
      {u"SUM(V)", {I(kIntMax), I(1)}, "int:-2147483648"},  // wraps as the operators do
      {u"SUM(V)", {I(1), B(true), I(2)}, "int:3"},            // booleans passed over
      {u"SUM(V)", {I(1), E(u"x"), I(2)}, "int:3"},            // so are errors
      {u"SUM(V)", {I(1), S(u"a"), I(2)}, "err:"},             // a string spoils the total
      {u"SUM(V)", {S(u"a"), I(1)}, "err:"},
      {u"SUM(V)", {B(true), I(1)}, "err:"},
      {u"SUM(V)", {E(u"boom"), I(1)}, "err:boom"},
      {u"SUM(V)", {D(1e308), D(1e308)}, "dbl:INF"},
      {u"SUM(V, 1)", {I(1)}, "err:"},
      {u"SUM()", {I(1)}, "err:"},
      {u"AVERAGE(V)", {}, "dbl:0"},
      {u"AVERAGE(V)", {I(1), I(2)}, "dbl:1.5"},
      {u"AVERAGE(V)", {I(1), D(2.5)}, "dbl:1.75"},
      {u"AVERAGE(V)", {I(1), B(true), I(2)}, "dbl:1"},  // counted, not summed
      {u"AVERAGE(V)", {I(1), S(u"a")}, "err:"},
      {u"AVERAGE(V)", {E(u"boom")}, "err:boom"},
      {u"MAX(V)", {I(1), I(3), I(2)}, "int:3"},
      {u"MAX(V)", {}, "int:0"},
      {u"MAX(V)", {I(1), D(2.5)}, "dbl:2.5"},
      {u"MAX(V)", {I(3), D(2.5)}, "int:3"},  // the winner keeps its kind
      {u"MAX(V)", {D(2.5), I(3)}, "int:3"},
      {u"MAX(V)", {S(u"a"), S(u"B")}, "str:a"},  // code units: 'a' above 'B'
      {u"MAX(V)", {S(u"A"), S(u"Á"), S(u"B")}, "str:Á"},
      {u"MAX(V)", {B(false), B(true), B(false)}, "bool:True"},
      {u"MAX(V)", {I(1), S(u"z"), B(true), I(2)}, "int:2"},  // other kinds passed over
      {u"MAX(V)", {I(1), E(u"e"), I(2)}, "int:2"},
      {u"MAX(V)", {E(u"e"), I(1)}, "err:e"},
      {u"MAX(V, 1)", {I(1)}, "err:"},
      {u"MIN(V)", {I(3), I(1), I(2)}, "int:1"},
      {u"MIN(V)", {B(true), B(false), B(true)}, "bool:False"},
      {u"MIN(V)", {S(u"a"), S(u"B")}, "str:B"},
      {u"MIN(V)", {I(3), D(2.5)}, "dbl:2.5"},
      {u"MIN(V)", {I(-1), D(0.5)}, "int:-1"},
      {u"MIN(V)", {D(kNaN), I(1)}, "dbl:NAN"},
      {u"MIN(V)", {}, "int:0"},
      {u"MIN()", {I(1)}, "err:"},
      {u"COUNT", {I(1), S(u"a"), E(u"e")}, "int:3"},
      {u"COUNT", {}, "int:0"},
      {u"COUNT(V)", {I(1)}, "err:COUNT - Too many arguments"},
  };
  // The message names the expression and the number of folded values.
  for (const Row& r : rows)
    EXPECT_EQ(Total(r.text, r.values), r.expected) << bxtest::U8(r.text) << " over " << r.values.size();
}

TEST_F(AggregateTest, ResetDoAggregateAndValueSequences) {
  // Before the first Reset the average is the integer 0; a Reset makes it
  // the double 0.
  TBxEvaluator average;
  Prepare(average, u"AVERAGE(V)");
  EXPECT_EQ(Describe(average.Value()), "int:0");
  average.Reset();
  EXPECT_EQ(Describe(average.Value()), "dbl:0");

  // An error total stays until Reset.
  TBxEvaluator sum;
  Prepare(sum, u"SUM(V)");
  // The string turns the total into an error, and the later numeric folds leave it unchanged until
  // Reset.
  Fold(sum, {I(1), S(u"a")});
  EXPECT_EQ(Describe(sum.Value()), "err:");
  Fold(sum, {I(2), D(1.5)});
  EXPECT_EQ(Describe(sum.Value()), "err:");
  sum.Reset();
  Fold(sum, {I(5)});
  EXPECT_EQ(Describe(sum.Value()), "int:5");

  // COUNT counts aggregating evaluations only and keeps its count.
  TBxEvaluator count;
  Prepare(count, u"COUNT");
  count.Reset();
  // Three folds give 3. Reading Value twice gives the same count, so Value itself does not fold.
  Fold(count, {I(0), I(0), I(0)});
  EXPECT_EQ(Describe(count.Value()), "int:3");
  EXPECT_EQ(Describe(count.Value()), "int:3");
  count.Reset();
  EXPECT_EQ(Describe(count.Value()), "int:0");

  // Inside IF an aggregate folds whichever branch is chosen.
  TBxEvaluator branch;
  // Traced: the SUM total 6 is 1+2+3, which includes the first value even though V > 1 was false
  // at that fold. COUNT shows 3 once V is 0. Both aggregates took every fold, and the condition,
  // read when Value is called, picks which total appears.
  Prepare(branch, u"IF(V > 1, SUM(V), COUNT)");
  branch.Reset();
  Fold(branch, {I(1), I(2), I(3)});
  EXPECT_EQ(Describe(branch.Value()), "int:6");
  env_->SetConstant(v_, I(0));
  EXPECT_EQ(Describe(branch.Value()), "int:3");

  // Two occurrences of one aggregate keep a total each.
  TBxEvaluator two;
  // Each occurrence folds its own argument: 6*100 + 12 = 612 over 1, 2, 3. After the Reset, one
  // fold of 4 gives 400 + 8 = 408.
  Prepare(two, u"SUM(V) * 100 + SUM(V * 2)");
  two.Reset();
  Fold(two, {I(1), I(2), I(3)});
  EXPECT_EQ(Describe(two.Value()), "int:612");
  two.Reset();
  Fold(two, {I(4)});
  EXPECT_EQ(Describe(two.Value()), "int:408");
  TBxEvaluator both;
  // MAX reaches 5 and MIN reaches -2, so the difference is 7.
  Prepare(both, u"MAX(V) - MIN(V)");
  both.Reset();
  Fold(both, {I(5), I(-2), I(3)});
  EXPECT_EQ(Describe(both.Value()), "int:7");
}

TEST_F(AggregateTest, ElementsFoldDirectly) {
  // The aggregate classes on their own: fields, Reset, Aggregate, Calculate.
  TBxEvSumFunction sum;
  EXPECT_TRUE(sum.IsAggreg());
  EXPECT_FALSE(sum.ResAssigned);
  sum.ArgList.push_back(std::make_unique<TBxEvResultClass>(I(4)));
  sum.Aggregate();
  sum.Aggregate();
  EXPECT_TRUE(sum.ResAssigned);
  EXPECT_EQ(Describe(sum.SumResult), "int:8");
  sum.Reset();
  EXPECT_EQ(Describe(sum.Calculate()), "int:0");
  TBxEvAverageFunction average;
  // Before any Reset the average holds the integer 0, the same as the evaluator check on AVERAGE
  // above.
  EXPECT_EQ(Describe(average.aResult), "int:0");
  average.ArgList.push_back(std::make_unique<TBxEvResultClass>(D(3)));
  average.Aggregate();
  EXPECT_EQ(average.Count, 1);
  EXPECT_EQ(Describe(average.Calculate()), "dbl:3");
  TBxEvCountFunction count;
  EXPECT_TRUE(count.IsAggreg());
  EXPECT_EQ(count.FCount, 0);
  TBxFiFo fifo;
  fifo.SetAggreg(true);
  // Each call builds a new COUNT element, so one aggregating call always answers 1.
  EXPECT_EQ(Describe(CallFunction(fifo, u"COUNT", {})), "int:1");  // a fresh element each call
}

// ---------------------------------------------------------------------------
// Over a data set

TEST_F(FunctionsTest, AggregatesOverThreeThousandRecords) {
  // The record count and the seed 7 are fixed, so every run folds the same data.
  memds::TMemDataSet items({{u"Qty", ftInteger}, {u"Price", ftFloat}, {u"Name", ftString, 20}}, u"Items");
  std::mt19937 rng(7);
  const int kRows = 3000;
  std::vector<int32_t> qty;
  std::vector<double> price;
  std::vector<String> name;
  const std::vector<String> words = {u"Ács", u"Bognár", u"Zöldséges", u"ács", u"Őr", u"Úszómester", u"Zab"};
  for (int i = 0; i < kRows; ++i) {
    // Quantities fall in -10000..10000. Prices are multiples of 1/8 below 12500, so every partial
    // sum of 3000 prices is exact in a double, which makes the EXPECT_EQ on doubles hold whatever
    // order the folds add in.
    qty.push_back(int32_t(rng() % 20001) - 10000);
    price.push_back(double(rng() % 100000) / 8.0);
    // Names mix upper and lower case and accented first letters, such as 'Ács' and 'ács', so MAX
    // and MIN must order by code unit, as std::max_element does on these strings.
    name.push_back(words[rng() % words.size()] + os::IntToStr(int64_t(rng() % 100)));
    items.AddRow({Variant(qty.back()), Variant(price.back()), Variant(name.back())});
  }
  items.Open();
  TBxDataSetList list{&items};
  const std::vector<const char16_t*> texts = {u"SUM(Qty)",  u"SUM(Price)", u"AVERAGE(Qty)", u"AVERAGE(Price)",
                                              u"MAX(Qty)",  u"MIN(Qty)",   u"MAX(Price)",   u"MIN(Price)",
                                              u"MAX(Name)", u"MIN(Name)",  u"COUNT"};
  std::vector<std::unique_ptr<TBxEvaluator>> evaluators;
  for (const char16_t* text : texts) {
    auto e = std::make_unique<TBxEvaluator>();
    e->SetDataSets(&list);
    e->Prepare(text);
    // Each evaluator is reset before its first fold, so it starts from the start values.
    e->Reset();
    evaluators.push_back(std::move(e));
  }
  // The nested loops give each evaluator one fold per record, 3000 folds in all.
  for (items.First(); !items.Eof(); items.Next())
    for (auto& e : evaluators) e->DoAggregate();

  // The quantity sum is at most 3000 * 10000 in size, so it fits 32 bits and the cast in expected
  // loses nothing.
  int64_t qtySum = 0;
  double priceSum = 0;
  for (int i = 0; i < kRows; ++i) {
    qtySum += qty[size_t(i)];
    priceSum += price[size_t(i)];
  }
  const std::vector<TBxEvResult> expected = {
      I(int32_t(qtySum)),
      D(priceSum),
      D(double(qtySum) / kRows),
      D(priceSum / kRows),
      I(*std::max_element(qty.begin(), qty.end())),
      I(*std::min_element(qty.begin(), qty.end())),
      D(*std::max_element(price.begin(), price.end())),
      D(*std::min_element(price.begin(), price.end())),
      S(*std::max_element(name.begin(), name.end())),
      S(*std::min_element(name.begin(), name.end())),
      I(kRows),
  };
  // The kind is compared first, and then only the field that belongs to that kind.
  for (size_t i = 0; i < texts.size(); ++i) {
    TBxEvResult v = evaluators[i]->Value();
    EXPECT_EQ(v.Kind, expected[i].Kind) << bxtest::U8(texts[i]);
    switch (v.Kind) {
      case resInt: EXPECT_EQ(v.intResult, expected[i].intResult) << bxtest::U8(texts[i]); break;
      case resDouble: EXPECT_EQ(v.dblResult, expected[i].dblResult) << bxtest::U8(texts[i]); break;
      default: EXPECT_TRUE(v.StringVal == expected[i].StringVal) << bxtest::U8(texts[i]); break;
    }
  }
}

// ---------------------------------------------------------------------------
// The library

TEST_F(FunctionsTest, TheLibrarysEntries) {
  struct Entry {
    const char* name;
    const char* data;
    const char* description;
    const char* className;
  };
  // The order matters: the i-th row is compared with library entry i. The description texts,
  // including the spaces around the bar in DIV, must match exactly.
  const std::vector<Entry> entries = {
      {"IF", "5BVV", "IF(<Exp>, <X>, <Y>)|Returns <X> or <Y> depending on the boolean expression <Exp>",
       "TBxEvIfFunction"},
      {"STR", "7N", "STR(<X>)|Convert a numeric <X> to a string", "TBxEvStrFunction"},
      {"UPPER", "7S", "UPPER(<X>)|Converts a string to upper case letters", "TBxEvUpperFunction"},
      {"LOWER", "7S", "LOWER(<X>)|Converts a string to lower case letters", "TBxEvLowerFunction"},
      {"PRETTY", "7S", "PRETTY(<X>)|Makes the first character upper case and the rest lower case",
       "TBxEvPrettyFunction"},
      {"TIME", "1", "TIME|Return current time as a string", "TBxEvTimeFunction"},
      {"DATE", "1", "DATE|Return current date as a string", "TBxEvDateFunction"},
      {"COPY", "7SNN", "COPY(<X>, <St>,<Len>)|Returns a substring of string X", "TBxEvCopyFunction"},
      {"SUM", "3N", "SUM(<X>)|Sums the numeric <X>", "TBxEvSumFunction"},
      {"COUNT", "3", "COUNT|Increments for each iteration", "TBxEvCountFunction"},
      {"MAX", "3V", "MAX(<X>)|Returns the highest <X>", "TBxEvMaxFunction"},
      {"MIN", "3V", "MIN(<X>)|Returns the lowest <X>", "TBxEvMinFunction"},
      {"AVERAGE", "3N", "AVERAGE(<X>)|Returns the average of numeric <X>", "TBxEvAverageFunction"},
      {"TRUE", "5", "TRUE|boolean value", "TBxEvTrueFunction"},
      {"FALSE", "5", "FALSE|boolean value", "TBxEvFalseFunction"},
      {"INT", "2N", "INT(<X>)|Returns the integer part of <X>", "TBxEvIntFunction"},
      {"FRAC", "2N", "FRAC(<X>)|Returns the fractional part of <X>", "TBxEvFracFunction"},
      {"SQRT", "2N", "SQRT(<X>)|Returns square root of <X>", "TBxEvSqrtFunction"},
      {"DIV", "2NN", "DIV(<X>, <Y>) | Integer division of <X> by <Y>", "TBxEvDivFunction"},
      {"TYPEOF", "6N", "TYPEOF(<Exp>)|Returns the data type of <Exp>", "TBxEvTypeOfFunction"},
      {"FORMATNUMERIC", "7SN", "FORMATNUMERIC(<F>,<N>)|Formats numeric <N> using the mask in <F>",
       "TBxEvFormatNumericFunction"},
  };
  TBxFunctionLibrary* library = FunctionLibrary();
  ASSERT_NE(library, nullptr);
  // The built-ins come first, the tests' own functions after them.
  ASSERT_GE(library->Count(), int(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const TBxLibraryEntry* entry = library->GetEntry(int(i));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(bxtest::U8(entry->Name()), entries[i].name);
    EXPECT_EQ(bxtest::U8(entry->Data()), entries[i].data) << entries[i].name;
    EXPECT_EQ(bxtest::U8(entry->Description()), entries[i].description);
    EXPECT_EQ(bxtest::U8(entry->Item().ClassName), entries[i].className);
    EXPECT_EQ(bxtest::U8(entry->Vendor()), bxtest::U8(bx::kBuiltInVendor)) << entries[i].name;
    // A data text whose first character is '3' must mark an aggregate, and every other first
    // character a non-aggregate.
    EXPECT_EQ(library->GetFunction(entry->Name())->IsAggreg(), entries[i].data[0] == '3') << entries[i].name;
  }
  // The first entry after the 21 built-ins is TWICE, one of the tests' own functions.
  EXPECT_EQ(bxtest::U8(library->GetEntry(int(entries.size()))->Name()), "TWICE");
}
