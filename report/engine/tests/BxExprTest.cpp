// The expression language: compiling and evaluating texts (precedence, the
// exchanges, promotion, the operator table, literals and the factor's
// errors, signs and "not"), name resolution over data sets and
// environments, field values by field class, conversions, aggregation and
// the limits on outside text.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <thread>

#include "platform/data/tests/MemDataSet.h"
#include "report/engine/tests/BxExprFixture.h"

using bxtest::Describe;
using bxtest::ExprTest;
using memds::Column;
using memds::TMemDataSet;

using bxtest::Case;
using bxtest::RunCases;

// The cases pin the levels: "10-4-3" gives 3, so subtraction groups from the left. "/" always
// yields a double, even for an exact quotient such as 6/3. An integer meeting a double becomes a
// double, and a string on either side turns the other operand into text, so "1 + 'a'" is "1a" and
// a boolean adds as True or False. Comparison binds looser than "+", and "or" looser still: "6 OR
// 1 + 1" is 6 or 2, which is 6.
TEST_F(ExprTest, PrecedenceExchangesAndPromotion) {
  // Each pair is a text and its expected result, written as kind and value (int:7) or as "err:"
  // and the message; the lambda evaluates the text in the fixture.
  RunCases(this,
           {
               {u"1+2*3", "int:7"},
               {u"(1+2)*3", "int:9"},
               {u"7/2", "dbl:3.5"},
               {u"6/3", "dbl:2"},
               {u"10-4-3", "int:3"},
               {u"10-4+3", "int:9"},
               {u"10 - 4 + 3 - 2", "int:7"},
               {u"2*6/3*2", "dbl:8"},
               {u"24/4/3", "dbl:2"},
               {u"1 + 2.5", "dbl:3.5"},
               {u"2.5 * 2", "dbl:5"},
               {u"'a' + 1", "str:a1"},
               {u"1 + 'a'", "str:1a"},
               {u"1.5 + 'a'", "str:1.5a"},
               {u"(1=1) + 1", "str:True1"},
               {u"(1=2) + 'x'", "str:Falsex"},
               {u"'a' < 'B'", "bool:False"},
               {u"1 = 1.0", "bool:True"},
               {u"1 + 2 = 3", "bool:True"},
               {u"2 < 1 + 2", "bool:True"},
               // One comparison per level: the right part "0 and B < 3" ends in a name.
               {u"1 > 0 and B < 3", "err:Unknown function : B < 3"},
               {u"1 > 0 and 2 < 3", "err:Illegal character in numeric contant \"2 < 3\""},
               {u"(1 > 0) and (2 < 3)", "bool:True"},
               {u"6 or 3", "int:7"},
               {u"6 and 3", "int:2"},
               {u"6 OR 1 + 1", "int:6"},
               {u"1 + 2 or 4", "int:7"},
               {u"6or3", "err:Illegal character in numeric contant \"6or3\""},
               {u"2147483647 + 1", "int:-2147483648"},
               {u"65536 * 65536", "int:0"},
               {u"-2147483647 - 2", "int:2147483647"},
               // The left error wins; both operands are always evaluated.
               {u"(5/0) + FOO(1)", "err:Cannot divide by 0"},
               {u"1 + FOO(1)", "err:Unknown function : FOO"},
               {u"'x' + (5/0)", "err:Cannot divide by 0"},
               // Operators inside strings, names and parentheses do not split.
               {u"'1+2' + 'a-b'", "str:1+2a-b"},
               {u"'a''b'", "str:a''b"},
               {u"'x' + ('-') + 'y'", "str:x-y"},
               {u"10 - ('a' + 'b')", "err:Cannot subtract string expressions"},
               {u"10 - (2 + 3)", "int:5"},
               {u"10 / (2 * 5)", "dbl:1"},
               {u"10 - 2 * 3 + 1", "int:5"},
           },
           [&](const String& t) { return Eval(t); });
}

// One row per operator and operand kind. On integers "or" and "and" are bitwise (3 or 4 is 7, 3
// and 6 is 2), while doubles and strings reject both. Strings compare by case ("'a'<>'A'" is True)
// and take only "+". Booleans allow "=", "<>", "or" and "and" and reject ordering and arithmetic.
// Division by zero is an error value even for 1.5/0.0, never an infinity.
TEST_F(ExprTest, EveryCellOfTheOperatorTable) {
  // The same lambda as in the precedence test: each text is compiled and evaluated on its own.
  RunCases(this,
           {
               // integers
               {u"3<4", "bool:True"}, {u"3<=3", "bool:True"}, {u"3>4", "bool:False"},
               {u"3>=4", "bool:False"}, {u"3=3", "bool:True"}, {u"3<>3", "bool:False"},
               {u"3+4", "int:7"}, {u"3-4", "int:-1"}, {u"3*4", "int:12"}, {u"3/4", "dbl:0.75"},
               {u"3/0", "err:Cannot divide by 0"}, {u"3 or 4", "int:7"}, {u"3 and 6", "int:2"},
               // doubles
               {u"1.5<2.5", "bool:True"}, {u"1.5<=1.5", "bool:True"}, {u"1.5>2.5", "bool:False"},
               {u"2.5>=1.5", "bool:True"}, {u"1.5=1.5", "bool:True"}, {u"1.5<>1.5", "bool:False"},
               {u"1.5+1", "dbl:2.5"}, {u"2.5-1", "dbl:1.5"}, {u"1.5*2", "dbl:3"}, {u"3.0/2", "dbl:1.5"},
               {u"5.0/0", "err:Cannot divide by 0"}, {u"1.5/0.0", "err:Cannot divide by 0"},
               {u"1.5 or 2", "err:Operator OR is not compatible with numeric expressions"},
               {u"1.5 and 2", "err:Operator AND is not compatible with numeric expressions"},
               // strings
               {u"'a'<'b'", "bool:True"}, {u"'b'<='a'", "bool:False"}, {u"'b'>'a'", "bool:True"},
               {u"'a'>='b'", "bool:False"}, {u"'a'='a'", "bool:True"}, {u"'a'<>'A'", "bool:True"},
               {u"'a'+'b'", "str:ab"},
               {u"'a'-'b'", "err:Cannot subtract string expressions"},
               {u"'a'*'b'", "err:Cannot multiply string expressions"},
               {u"'a'/'b'", "err:Cannot divide string expressions"},
               {u"'a' or 'b'", "err:Operator OR is not compatible with string expressions"},
               {u"'a' and 'b'", "err:Operator AND is not compatible with string expressions"},
               // booleans
               {u"(1=1)<(1=2)", "err:Operator < is not compatible with boolean expressions"},
               {u"(1=1)<=(1=2)", "err:Operator <= is not compatible with boolean expressions"},
               {u"(1=1)>(1=2)", "err:Operator > is not compatible with boolean expressions"},
               {u"(1=1)>=(1=2)", "err:Operator >= is not compatible with boolean expressions"},
               {u"(1=1)=(1=1)", "bool:True"}, {u"(1=1)<>(1=2)", "bool:True"},
               {u"(1=1)+(1=2)", "err:Cannot add boolean expressions"},
               {u"(1=1)-(1=2)", "err:Cannot subtract boolean expressions"},
               {u"(1=1)*(1=2)", "err:Cannot multiply boolean expressions"},
               {u"(1=1)/(1=2)", "err:Cannot divide boolean expressions"},
               {u"(1=1) or (1=2)", "bool:True"}, {u"(1=1) and (1=2)", "bool:False"},
           },
           [&](const String& t) { return Eval(t); });
}

// Plain digits give an integer up to 2147483647; one more gives a double. Leading zeros stay
// decimal, so 007 is 7. An exponent may carry no sign, because "+" and "-" split the text first
// and leave "1E" as the operand. A leading dot is no number, so ".5" fails at the factor. Unknown
// names are upper-cased in the message, and an unclosed call reports an empty name. An empty text
// gives a one-space string, while '' gives an empty one.
TEST_F(ExprTest, LiteralsAndTheFactorsErrors) {
  // Each text is compiled and evaluated on its own, and the result is checked against the expected
  // kind and value.
  RunCases(this,
           {
               {u"42", "int:42"},
               {u"007", "int:7"},
               {u"2147483647", "int:2147483647"},
               {u"2147483648", "dbl:2147483648"},
               {u"99999999999999999999", "dbl:1E20"},
               {u"1e3", "dbl:1000"},
               {u"1E+3", "err:Illegal character in numeric contant \"1E\""},
               {u"2.5", "dbl:2.5"},
               // An exponent with a minus is split by the additive level first.
               {u"1e-5", "err:Illegal character in numeric contant \"1e\""},
               {u"1e999", "err:Illegal character in numeric contant \"1e999\""},
               {u"1.2.3", "err:Illegal character in numeric contant \"1.2.3\""},
               {u"1,5", "err:Illegal character in numeric contant \"1,5\""},
               {u"12abc", "err:Illegal character in numeric contant \"12abc\""},
               {u"'abc", "err:Missing '"},
               {u"'", "err:Missing '"},
               {u"(1+2", "err:Missing )"},
               {u"[Field", "err:Missing ]"},
               {u".5", "err:Error in expression : .5"},
               {u"#", "err:Error in expression : #"},
               {u"  ~x  ", "err:Error in expression : ~x"},
               {u"FOO(1)", "err:Unknown function : FOO"},
               {u"foo(1)", "err:Unknown function : FOO"},
               {u"FOO(1", "err:Unknown function : "},
               {u"", "str: "},
               {u"''", "str:"},
               {u"  'a b'  ", "str:a b"},
               {u"((((7))))", "int:7"},
           },
           [&](const String& t) { return Eval(t); });
}

// A leading sign acts as a subtraction from zero, which is why a lone "-" reports the operand "0-"
// and why "-'a'" fails as a string subtraction. "6 or -1" is -1 because -1 has every bit set.
// "not" needs a boolean operand, and a "not" with no operand is looked up as a function. The
// empty-operand messages quote the trimmed sub-text that failed, so "1 - 2 + " reports "2 +".
TEST_F(ExprTest, SignsNotAndEmptyOperands) {
  // The texts are run one by one through the same evaluation lambda as in the tests above.
  RunCases(this,
           {
               {u"-3", "int:-3"},
               {u"+3", "int:3"},
               {u"- -3", "int:3"},
               {u"--3", "int:3"},
               {u"2 - -3", "int:5"},
               {u"2 * -3", "int:-6"},
               {u"2*-3+1", "int:-5"},
               {u"-2*3", "int:-6"},
               {u"-2 + 5", "int:3"},
               {u"10 - 2 - -3", "int:11"},
               {u"10 + -2 - 3", "int:5"},
               {u"1 = -1", "bool:False"},
               {u"6 or -1", "int:-1"},
               {u"-(2+3)", "int:-5"},
               {u"-'a'", "err:Cannot subtract string expressions"},
               {u"-", "err:Illegal character in numeric contant \"0-\""},
               {u"not (1=1)", "bool:False"},
               {u"NOT (1=2)", "bool:True"},
               {u"not(1=2)", "bool:True"},
               {u"not 1", "err:Invalid use of NOT"},
               {u"not 'a'", "err:Invalid use of NOT"},
               {u"not FOO(1)", "err:Unknown function : FOO"},
               {u"not not (1=1)", "bool:True"},
               {u"(not (1=1)) or (1=1)", "bool:True"},
               {u"NOTE", "err:Unknown function : NOTE"},
               {u"not", "err:Unknown function : NOT"},
               {u"()", "err:Error in expression : ()"},
               {u"1 + ", "err:Error in expression : 1 +"},
               {u"1 - 2 + ", "err:Error in expression : 2 +"},
               {u"(1) * ( )", "err:Error in expression : ( )"},
               {u"   ", "err:Error in expression : "},
           },
           [&](const String& t) { return Eval(t); });
}

// The decimal separator in the settings changes only how a double is written, not how a literal is
// read.
TEST_F(ExprTest, DecimalCommaInTheSettings) {
  TFormatSettings comma = TFormatSettings::English();
  comma.DecimalSeparator = u',';
  SetDefaultFormatSettings(comma);
  TBxEvaluator e;
  // The evaluator is prepared while the comma default is in force, so it copies those settings.
  e.Prepare(u"2.5 * 2 + 0.25");
  // The literal means two and a half whatever the separator; the text of a
  // double uses the settings copied when the evaluator was prepared.
  EXPECT_EQ(Describe(e.Value()), "dbl:5.25");
  // 2.5 * 2 + 0.25 is 5.25, written with the copied comma.
  EXPECT_EQ(bxtest::U8(e.AsString()), "5,25");
  SetDefaultFormatSettings(TFormatSettings::English());
  // Changing the default after preparation leaves this evaluator's text unchanged.
  EXPECT_EQ(bxtest::U8(e.AsString()), "5,25");
  // With English restored, a comma in a literal is still not a separator, and the text fails as a
  // number.
  EXPECT_EQ(Eval(u"1,5"), "err:Illegal character in numeric contant \"1,5\"");
}

// Function names match without regard to case, and calls nest. ARGS gives its argument count and
// then each argument, joined by "|", with a failed argument as "!" and its message. An argument's
// error is handed to the function instead of failing the call. Commas split arguments except
// inside quotes and parentheses, so "(2,3)" stays one argument and then fails as a number.
TEST_F(ExprTest, CallsArgumentsAndTheLibrary) {
  RunCases(this,
           {
               {u"TWICE(21)", "int:42"},
               {u"twice(21)", "int:42"},
               {u"TWICE(TWICE(1+1))", "int:8"},
               {u"TWICE(1) + TWICE(2)", "int:6"},
               {u"ARGS()", "str:0"},
               {u"ARGS", "str:0"},
               {u"ARGS(1, 'a,b', (2,3), 4)", "str:4|1|a,b|!Illegal character in numeric contant \"2,3\"|4"},
               {u"ARGS(1,)", "str:1|!Illegal character in numeric contant \"1,\""},
               {u"ARGS(,1)", "str:2|!Error in expression : ,1|1"},
               {u"ARGS(1 < 2, 'x' + 1)", "str:2|True|x1"},
               // Arguments are cut at commas inside bracketed names too.
               {u"ARGS([a,(b)+1])", "str:2|!Missing ]|!Unknown function : B"},
               {u"RAISE", "err:raised inside"},
               {u"RAISE + 1", "err:raised inside"},
           },
           [&](const String& t) { return Eval(t); });
  // The library: names upper-cased, entries in registration order.
  TBxFunctionLibrary* library = FunctionLibrary();
  // The fixture is expected to have registered its test functions, so the library must exist.
  ASSERT_NE(library, nullptr);
  // IndexOf ignores case. ARGS sits directly after TWICE because entries keep the order in which
  // they were registered.
  const int args = library->IndexOf(u"args");
  ASSERT_EQ(args, library->IndexOf(u"TWICE") + 1);
  TBxLibraryEntry* entry = library->GetEntry(args);
  EXPECT_EQ(bxtest::U8(entry->Name()), "ARGS");
  // Data, Vendor and Description hand back the text given at registration. The description joins a
  // usage form and a sentence with "|".
  EXPECT_EQ(bxtest::U8(entry->Data()), "7");
  EXPECT_EQ(bxtest::U8(entry->Vendor()), "tests");
  EXPECT_EQ(bxtest::U8(entry->Description()), "ARGS(...)|Lists its arguments");
  // Item().ClassName names the element class that the entry creates when its function is called.
  EXPECT_EQ(bxtest::U8(entry->Item().ClassName), "TArgsFunction");
  // Indexes outside 0..Count()-1 give a null entry rather than raising.
  EXPECT_EQ(library->GetEntry(-1), nullptr);
  EXPECT_EQ(library->GetEntry(library->Count()), nullptr);
  TBxFiFo fifo;
  // An unknown name still yields an element. Its value is the error, with the name kept as written
  // rather than upper-cased.
  std::unique_ptr<TBxEvElement> unknown = library->GetFunction(u"nope");
  EXPECT_EQ(Describe(unknown->Value(fifo)), "err:Unknown function : nope");
  std::unique_ptr<TBxEvElement> twice = library->GetFunction(u"twice");
  // A known name yields a fresh element of the registered class.
  EXPECT_NE(dynamic_cast<bxtest::TTwiceFunction*>(twice.get()), nullptr);
}

// Each TALLY occurrence keeps its own running total, which a plain evaluation reads without adding
// to it.
TEST_F(ExprTest, AnAggregateOccurrenceKeepsItsOwnTotal) {
  TBxEvaluator e;
  // Two separate occurrences: after three aggregation passes the first holds 3 and the second 6,
  // so the value is 3*1000 + 6 = 3006.
  e.Prepare(u"TALLY(1) * 1000 + TALLY(2)");
  EXPECT_TRUE(e.IsAggreg());
  e.Reset();
  EXPECT_EQ(Describe(e.Value()), "int:0");  // plain evaluation folds nothing
  e.DoAggregate();
  e.DoAggregate();
  e.DoAggregate();
  // After DoAggregate the aggregate flag is back to false, so the following Value calls only read
  // the totals.
  EXPECT_FALSE(e.Aggregate());
  EXPECT_EQ(Describe(e.Value()), "int:3006");
  // Reading twice gives the same number, because plain evaluation folds nothing in.
  EXPECT_EQ(Describe(e.Value()), "int:3006");
  e.Reset();
  // Reset clears every occurrence's total back to zero.
  EXPECT_EQ(Describe(e.Value()), "int:0");
  // With the flag set by hand, one Value call folds once: 1*1000 + 2 = 1002.
  e.SetAggregate(true);
  e.Value();
  e.SetAggregate(false);
  EXPECT_EQ(Describe(e.Value()), "int:1002");
  // A new preparation starts from fresh elements.
  e.Prepare(u"TALLY(5)");
  // Preparing a new text throws away the old elements and their totals.
  EXPECT_EQ(Describe(e.Value()), "int:0");
  TBxEvaluator plain;
  plain.Prepare(u"TWICE(2)");
  // IsAggreg is true only when some compiled element aggregates; TWICE does not.
  EXPECT_FALSE(plain.IsAggreg());
}

// Before Prepare, and again after UnPrepare, every reading call raises "Evaluator not prepared".
// IsAggreg, Reset and Peek quietly report nothing instead.
TEST_F(ExprTest, UnpreparedEvaluator) {
  TBxEvaluator e;
  EXPECT_FALSE(e.Prepared());
  try {
    e.Value();
    // Reached only if Value fails to raise.
    FAIL();
  } catch (const Exception& ex) {
    EXPECT_EQ(bxtest::U8(ex.Message()), "Evaluator not prepared");
  }
  EXPECT_THROW(e.DoAggregate(), Exception);
  EXPECT_THROW(e.AsString(), Exception);
  EXPECT_FALSE(e.IsAggreg());
  e.Reset();  // nothing to clear
  // Peek(i) gives the i-th element of the compiled queue, or null when there is none.
  EXPECT_EQ(e.Peek(0), nullptr);
  e.Prepare(u"1");
  EXPECT_TRUE(e.Prepared());
  EXPECT_NE(e.Peek(0), nullptr);
  // The text "1" compiles to a single element, so index 1 is already past the end.
  EXPECT_EQ(e.Peek(1), nullptr);
  e.UnPrepare();
  EXPECT_THROW(e.Value(), Exception);
}

// Each row gives, for one text, the expected result of the four conversions.
TEST_F(ExprTest, Conversions) {
  struct Conv {
    const char16_t* text;
    const char* asString;
    const char* asInteger;
    const char* asFloat;
    const char* asBoolean;
  };
  // A thrown Exception becomes "raise:" plus its message, so a raising cell compares like any
  // other value.
  auto run = [](const std::function<std::string()>& f) {
    try {
      return f();
    } catch (const Exception& e) {
      return "raise:" + bxtest::U8(e.Message());
    }
  };
  // AsInteger rounds halves to the even neighbour (2.5 gives 2, 3.5 gives 4, -2.5 gives -2) and
  // raises when the value lies outside 32 bits, as 1e12 does. AsBoolean accepts the strings true
  // and false in any case. Booleans and strings do not convert to numbers. An error value raises
  // its message after the "Error in expression : " prefix.
  const std::vector<Conv> table = {
      {u"7", "7", "7", "7.000000", "raise:Not a boolean value"},
      {u"2.5", "2.5", "2", "2.500000", "raise:Not a boolean value"},
      {u"3.5", "3.5", "4", "3.500000", "raise:Not a boolean value"},
      {u"-2.5", "-2.5", "-2", "-2.500000", "raise:Not a boolean value"},
      {u"1e12", "1000000000000", "raise:Not a numeric value", "1000000000000.000000", "raise:Not a boolean value"},
      {u"'x'", "x", "raise:Not a numeric value", "raise:Not a numeric value", "raise:Not a boolean value"},
      {u"'true'", "true", "raise:Not a numeric value", "raise:Not a numeric value", "1"},
      {u"'FaLsE'", "FaLsE", "raise:Not a numeric value", "raise:Not a numeric value", "0"},
      {u"1=1", "True", "raise:Not a numeric value", "raise:Not a numeric value", "1"},
      {u"1/0", "raise:Error in expression : Cannot divide by 0", "raise:Not a numeric value",
       "raise:Not a numeric value", "raise:Not a boolean value"},
  };
  for (const Conv& c : table) {
    TBxEvaluator e;
    e.Prepare(c.text);
    // Labels any failing check with the text of its row.
    SCOPED_TRACE(bxtest::U8(c.text));
    EXPECT_EQ(run([&] { return bxtest::U8(e.AsString()); }), c.asString);
    EXPECT_EQ(run([&] { return std::to_string(e.AsInteger()); }), c.asInteger);
    // std::to_string writes a double with six decimals, hence "7.000000".
    EXPECT_EQ(run([&] { return std::to_string(e.AsFloat()); }), c.asFloat);
    // std::to_string of a bool gives 1 or 0.
    EXPECT_EQ(run([&] { return std::to_string(e.AsBoolean()); }), c.asBoolean);
  }
  TBxEvaluator e;
  e.Prepare(u"7");
  EXPECT_EQ(e.AsVariant().VarType(), varInteger);
  e.Prepare(u"'s'");
  EXPECT_EQ(bxtest::U8(e.AsVariant().AsString()), "s");
  e.Prepare(u"1 = 1");
  EXPECT_EQ(e.AsVariant().VarType(), varBoolean);
  e.Prepare(u"0.5");
  EXPECT_EQ(e.AsVariant().AsDouble(), 0.5);
  e.Prepare(u"FOO(1)");
  // An expression that evaluates to an error raises here rather than returning a variant.
  EXPECT_THROW(e.AsVariant(), Exception);
  // An error without a message still raises, with an empty message.
  EXPECT_THROW(bx::ResultAsString(TBxEvResult::Error(), TFormatSettings::English()), Exception);
  // Doubles outside 32 bits, infinities and NaN are no integers.
  for (double d : {2147483647.6, -2147483649.0, 1.0 / 0.0, std::nan("")})
    EXPECT_THROW(bx::ResultAsInteger(TBxEvResult::Double(d)), Exception) << d;
  // -2147483648.4 rounds to -2147483648, which still fits; 2147483647.6 above rounds to
  // 2147483648, which does not.
  EXPECT_EQ(bx::ResultAsInteger(TBxEvResult::Double(-2147483648.4)), INT32_MIN);
}

// ---------------------------------------------------------------------------
// Names over data sets and environments

class ExprDataTest : public ExprTest {
 protected:
  // Two in-memory sets that share a column named Total. Orders also has a column named Twice, the
  // same as a library function, and Items has "Order Total", a name with a space. Orders is first
  // in the list, which decides unqualified names.
  void SetUp() override {
    ExprTest::SetUp();
    orders_ = std::make_unique<TMemDataSet>(
        std::vector<Column>{{u"Total", ftInteger}, {u"Name", ftString, 20}, {u"Twice", ftInteger}}, u"Orders");
    orders_->AddRow({Variant(12), Variant(u"Kovács"), Variant(5)});
    orders_->Open();
    items_ = std::make_unique<TMemDataSet>(
        std::vector<Column>{{u"Total", ftFloat}, {u"Qty", ftInteger}, {u"Order Total", ftInteger}}, u"Items");
    items_->AddRow({Variant(2.5), Variant(3), Variant(99)});
    items_->Open();
    list_ = {orders_.get(), items_.get()};
  }
  // The data sets are released before the base fixture tears down.
  void TearDown() override {
    orders_.reset();
    items_.reset();
    ExprTest::TearDown();
  }
  // A fresh evaluator for each text. Calculate prepares and evaluates in one call, against the
  // data-set list and the given environment.
  std::string EvalData(const String& text, TBxEvEnvironment* env = nullptr) {
    TBxEvaluator e;
    e.SetDataSets(&list_);
    e.SetEnvironment(env);
    return Describe(e.Calculate(text));
  }

  std::unique_ptr<TMemDataSet> orders_, items_;
  // The list holds plain pointers; orders_ and items_ own the sets.
  TBxDataSetList list_;
};

// Environment entries map a name to an expression text, and Prepare compiles them before use. The
// cases show the lookup order for a bare name: library function, then field in list order, then
// this environment, then the global one. Brackets skip the library and allow spaces. A name
// followed by parentheses is looked up only as a function, so "Total(1)" is unknown.
TEST_F(ExprDataTest, Resolution) {
  TBxEvEnvironment env;
  env.AddFunction(u"Qty", u"1000");
  env.AddFunction(u"Rate", u"3");
  env.AddFunction(u"Orders.Extra", u"'entry'");
  GlobalEnvironment()->AddFunction(u"Shared", u"'global'");
  GlobalEnvironment()->AddFunction(u"Rate", u"'global rate'");
  env.Prepare();
  RunCases(this,
           {
               {u"Total", "int:12"},  // the first data set in the list wins
               {u"total + 1", "int:13"},
               {u"Items.Total", "dbl:2.5"},
               {u"items.total * 2", "dbl:5"},
               {u"[Orders.Total]", "int:12"},
               {u"[Order Total]", "int:99"},
               {u"[Items.Order Total]", "int:99"},
               {u"Name", "str:Kovács"},
               {u"Twice", "err:twice?"},        // a library function hides a field
               {u"[Twice]", "int:5"},           // brackets name the field
               {u"Twice()", "err:twice?"},
               {u"Qty", "int:3"},               // a field hides an entry
               {u"Rate * 2", "int:6"},          // the own environment before the global one
               {u"Shared", "str:global"},
               {u"Orders.Extra", "str:entry"},  // no such field: the entries
               {u"Nope.Total", "err:Unknown function : NOPE.TOTAL"},
               {u"Nope", "err:Unknown function : NOPE"},
               {u"[nope x]", "err:Unknown function : nope x"},
               {u"Nope(1)", "err:Unknown function : NOPE"},
               {u"Total(1)", "err:Unknown function : TOTAL"},
           },
           [&](const String& t) { return EvalData(t, &env); });
  // Without a data-set list names go straight to the environments.
  TBxEvaluator e;
  // With no data-set list, Qty is found among the entries and gives 1000 instead of the field's 3.
  e.SetEnvironment(&env);
  EXPECT_EQ(Describe(e.Calculate(u"Qty")), "int:1000");
}

// One column of each field class. The cases show how each class is read: string classes and GUIDs
// as text; small, word, large and auto-increment integers as 32-bit integers; float and currency
// as doubles; boolean as boolean; date and time classes as the field's own text. Memo and bytes
// fields give an error value.
TEST_F(ExprDataTest, FieldValuesByFieldClass) {
  std::vector<Column> columns = {
      {u"S", ftString, 10},    {u"W", ftWideString, 10}, {u"G", ftGuid},       {u"SI", ftSmallint},
      {u"I", ftInteger},       {u"WO", ftWord},          {u"LI", ftLargeint},  {u"AI", ftAutoInc},
      {u"F", ftFloat},         {u"C", ftCurrency},       {u"B", ftBoolean},    {u"D", ftDate},
      {u"T", ftTime},          {u"DT", ftDateTime},      {u"TS", ftTimeStamp}, {u"M", ftMemo},
      {u"BY", ftBytes, 2},     {u"BIG", ftLargeint},
  };
  // One row, matching the columns in order. The large-int value 1234567890123 / 1000 truncates to
  // 1234567890, which fits in 32 bits.
  TMemDataSet all(columns, u"All");
  TDateTime when = 45000.5;  // 2023-03-15 12:00
  all.AddRow({Variant(u"ansi"), Variant(u"ő wide"), Variant(u"{00000000-0000-0000-0000-000000000001}"),
              Variant(-7), Variant(70000), Variant(65535), Variant(1234567890123LL / 1000), Variant(),
              Variant(1.25), Variant(9.5), Variant(true), Variant::FromDate(45000), Variant::FromDate(0.5),
              Variant::FromDate(when), Variant::FromDate(when), Variant(u"memo"), Variant(), Variant(5000000000LL)});
  all.Open();
  TBxDataSetList list{&all};
  auto value = [&](const String& name) {
    TBxEvaluator e;
    e.SetDataSets(&list);
    return Describe(e.Calculate(name));
  };
  TFormatSettings en = TFormatSettings::English();
  EXPECT_EQ(value(u"S"), "str:ansi");
  EXPECT_EQ(value(u"W"), "str:ő wide");
  EXPECT_EQ(value(u"G"), "str:{00000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(value(u"SI"), "int:-7");
  EXPECT_EQ(value(u"I"), "int:70000");
  EXPECT_EQ(value(u"WO"), "int:65535");
  EXPECT_EQ(value(u"LI"), "int:1234567890");
  EXPECT_EQ(value(u"AI"), "int:1");
  EXPECT_EQ(value(u"F"), "dbl:1.25");
  EXPECT_EQ(value(u"C"), "dbl:9.5");
  EXPECT_EQ(value(u"B"), "bool:True");
  // Date and time classes are compared with the field's AsString, so the expected text follows the
  // data set's formatting rather than a fixed string.
  EXPECT_EQ(value(u"D"), "str:" + bxtest::U8(all.FieldByName(u"D").AsString()));
  EXPECT_EQ(value(u"T"), "str:" + bxtest::U8(all.FieldByName(u"T").AsString()));
  EXPECT_EQ(value(u"DT"), "str:" + bxtest::U8(all.FieldByName(u"DT").AsString()));
  EXPECT_EQ(value(u"TS"), "str:" + bxtest::U8(all.FieldByName(u"TS").AsString()));
  // Ensures the comparison above is not made between two empty texts.
  EXPECT_FALSE(all.FieldByName(u"TS").AsString().empty());
  EXPECT_EQ(value(u"M"), "err:Field M is of unknown type");
  EXPECT_EQ(value(u"BY"), "err:Field BY is of unknown type");
  // A value the field cannot give as a 32-bit integer is an error value.
  EXPECT_EQ(value(u"BIG").rfind("err:", 0), 0u);

  // BCD fields read as floats, whatever their class.
  class TBcdField : public TField {
   public:
    // A field of the given class whose only override is the float getter, returning 12.75.
    explicit TBcdField(TFieldType type) : TField(type, 0) {}

   protected:
    double GetAsFloat() const override { return 12.75; }
  };
  TBxFiFo fifo;
  for (TFieldType type : {ftBCD, ftFMTBcd}) {
    TBcdField bcd(type);
    // The field element is built straight on the field and evaluated with a fresh FiFo, without an
    // evaluator.
    TBxEvElementDataField element(&bcd);
    EXPECT_EQ(Describe(element.Value(fifo)), "dbl:12.75");
  }
}

// Field values are read at each evaluation, not copied when the text is compiled.
TEST_F(ExprDataTest, DefaultFieldsAcrossReopening) {
  TBxEvaluator e;
  e.SetDataSets(&list_);
  e.Prepare(u"Total * 2 + Qty");
  // Total 12 from Orders and Qty 3 from Items: 12*2 + 3 = 27.
  EXPECT_EQ(Describe(e.Value()), "int:27");
  // Closing frees the default field objects the queue was compiled with.
  orders_->Close();
  // While the set is closed, evaluation gives an error value instead of reading a freed field.
  EXPECT_EQ(Describe(e.Value()), "err:Field 'Total' not found");
  orders_->Open();
  // After reopening, the same compiled queue finds the fields again.
  EXPECT_EQ(Describe(e.Value()), "int:27");
  orders_->Edit();
  orders_->FieldByName(u"Total").SetAsInteger(20);
  orders_->Post();
  // The edited Total of 20 gives 20*2 + 3 = 43 with no new Prepare.
  EXPECT_EQ(Describe(e.Value()), "int:43");
}

TEST_F(ExprTest, LimitsOnOutsideText) {
  // Builds "1" followed by that many copies of the operator and "1", so chain(2, "+") is "1+1+1".
  auto chain = [](int operators, const char16_t* op) {
    String s = u"1";
    for (int i = 0; i < operators; ++i) s += String(op) + u"1";
    return s;
  };
  // Wraps "1" in that many openers and closers, so nested(2, "(", ")") is "((1))".
  auto nested = [](int levels, const String& open, const String& close) {
    String s;
    for (int i = 0; i < levels; ++i) s += open;
    s += u"1";
    for (int i = 0; i < levels; ++i) s += close;
    return s;
  };
  // 250 operators join 251 ones.
  EXPECT_EQ(Eval(chain(250, u"+")), "int:251");
  // 1 minus 250 ones is -249, which holds only if subtraction groups from the left.
  EXPECT_EQ(Eval(chain(250, u" - ")), "int:-249");
  EXPECT_EQ(Eval(chain(250, u"*")), "int:1");
  EXPECT_EQ(Eval(nested(64, u"(", u")")), "int:1");
  // Doubling 1 sixty-four times gives 2^64, and 2^64 modulo 2^32 is 0.
  EXPECT_EQ(Eval(nested(64, u"TWICE(", u")")), "int:0");  // wraps at 32 bits
  // Thirty-two negations are an even count, so the sign is back to plus.
  EXPECT_EQ(Eval(nested(32, u"-(", u")")), "int:1");
  // Too many operators, too deep a nesting or too long a text each give this error value instead
  // of being compiled.
  EXPECT_EQ(Eval(chain(5000, u"+")), "err:Expression too complex");
  EXPECT_EQ(Eval(nested(1000, u"(", u")")), "err:Expression too complex");
  EXPECT_EQ(Eval(nested(1000, u"ARGS(1,", u")")), "err:Expression too complex");
  EXPECT_EQ(Eval(String(size_t(kBxMaxExpressionLength) + 1, u'1')), "err:Expression too complex");
  // At exactly the length limit the text passes the length check and fails only as a numeric
  // literal.
  EXPECT_EQ(Eval(String(size_t(kBxMaxExpressionLength), u'1')).rfind("err:Illegal", 0), 0u);

  // Every text up to the length limit compiles quickly, whatever its shape:
  // no rescans that grow with the square of the text. The slowest time is
  // printed for the record, not asserted (machines differ).
  const std::vector<String> shapes = {
      chain(kBxMaxExpressionLength / 2 - 1, u"+"), chain(kBxMaxExpressionLength / 2 - 1, u"-"),
      chain(kBxMaxExpressionLength / 2 - 1, u"/"), chain(kBxMaxExpressionLength / 6 - 1, u" or "),
      nested(kBxMaxExpressionLength / 2 - 1, u"(", u")"), nested(kBxMaxExpressionLength / 3 - 1, u"-(", u")"),
      u"ARGS(" + chain(kBxMaxExpressionLength / 2 - 4, u",") + u")",
      nested(kBxMaxExpressionLength / 6 - 1, u"ARGS(", u")"), nested(kBxMaxExpressionLength / 4 - 1, u"not (", u")"),
      String(size_t(kBxMaxExpressionLength), u'\''), String(size_t(kBxMaxExpressionLength), u'['),
      String(size_t(kBxMaxExpressionLength), u'-'), String(size_t(kBxMaxExpressionLength), u' '),
      String(size_t(kBxMaxExpressionLength), u'('),
  };
  // Each shape's count keeps its length at or just under the limit. For example, chain(L/2 - 1,
  // "+") has 1 + 2*(L/2 - 1) = L - 1 characters when L is even.
  double slowest = 0;
  for (const String& text : shapes) {
    auto start = std::chrono::steady_clock::now();
    TBxEvaluator e;
    e.Prepare(text);
    e.Value();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Setting BX_EXPR_SHAPES prints each shape's time with the first 12 characters of its text.
    if (std::getenv("BX_EXPR_SHAPES")) std::printf("%.3f s %s\n", took, bxtest::U8(text.substr(0, 12)).c_str());
    slowest = std::max(slowest, took);
  }
  std::printf("slowest text at the length limit: %.3f s\n", slowest);
}

// The loop grows a TALLY chain one operator at a time until a fresh probe reports the depth limit,
// keeping the last text that passed. That text then runs on a thread with a small stack.
TEST_F(ExprTest, JustBelowTheDepthLimitOnASmallStack) {
  // The deepest chain that still compiles, run on a thread with a 1 MiB
  // stack: compiled, evaluated, aggregated, reset and freed.
  String text = u"TALLY(1)";
  for (int i = 0; i < 250; ++i) text += u"+TALLY(1)";
  int operators = 250;
  for (;;) {
    String longer = text + u"+TALLY(1)";
    TBxEvaluator probe;
    probe.Prepare(longer);
    if (Describe(probe.Value()) == "err:Expression too complex") break;
    text = longer;
    ++operators;
  }
  ASSERT_GE(operators, 250);
  std::string result;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 1 << 20 is 1048576 bytes, the 1 MiB the test means.
  pthread_attr_setstacksize(&attr, 1 << 20);
  // pthread_create passes one void pointer, so the text and the result slot travel together in one
  // struct on this stack. The join below keeps them alive until the thread ends.
  struct Job {
    String* text;
    std::string* result;
  } job{&text, &result};
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  // The lambda captures nothing, so it converts to the plain function pointer that
                  // pthread_create needs.
                  auto* j = static_cast<Job*>(arg);
                  TBxEvaluator e;
                  e.Prepare(*j->text);
                  // Reset before the two aggregation passes, so each total starts from zero.
                  e.Reset();
                  e.DoAggregate();
                  e.DoAggregate();
                  *j->result = Describe(e.Value());
                  e.Reset();
                  // Reset and UnPrepare walk the whole deep queue too, and so must also fit in the
                  // small stack.
                  e.UnPrepare();
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  // There are operators + 1 TALLY(1) occurrences, each folded twice, so the sum is 2*(operators +
  // 1).
  EXPECT_EQ(result, "int:" + std::to_string(2 * (operators + 1)));
}
