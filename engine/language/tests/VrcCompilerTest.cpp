/*
 * Tests the compiler's main entry points. Scalar expressions and conditions are checked against
 * hand-built token streams and result types. Failures are checked by error code, message, line and
 * column. Nesting depth is tested at the limit, for time and on a small stack. The type parser,
 * parameter-list parser, expression comparison and reference reporting are tested as well. Streams
 * are compared through Hex so failures show the differing bytes. Every compile goes through the
 * CompilerTest fixture's library, catalog and environment.
 */
#include "engine/language/procedural/VrcCompiler.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <functional>

#include "engine/language/tests/VrcCompilerSupport.h"

namespace {

using namespace zel;
using namespace vrctest;

// ---- golden token streams ----------------------------------------------------------

enum class Kind { Scalar, InModule, Condition };

// One golden case. Expected fills a fresh Code, and TypeCode is compared against the result type
// only for scalar cases.
struct Golden {
  const char* Name;
  String Text;
  Kind As;
  uint16_t ClassId;
  std::function<void(Code&)> Expected;
  int16_t TypeCode;  // scalars only
};

// Column pushes: relation, column.
constexpr int16_t kAgeCol = 2, kNameCol = 1;

class GoldenStreams : public CompilerTest {};

TEST_F(GoldenStreams, Table) {
  const Golden cases[] = {
      // Literals of each type.
      {"integer", u"42", Kind::Scalar, 0, [](Code& c) { c.Int(42); }, ctBigInt},
      {"negative glued", u"-7", Kind::Scalar, 0, [](Code& c) { c.Int(-7); }, ctBigInt},
      {"positive glued", u"+7", Kind::Scalar, 0, [](Code& c) { c.Int(7); }, ctBigInt},
      {"float", u"1.5", Kind::Scalar, 0, [](Code& c) { c.Lit(u"1.5"); }, ctFloat},
      {"negative float", u"2 * -1.5", Kind::Scalar, 0, [](Code& c) { c.Int(2).Lit(u"-1.5").P(39); }, ctFloat},
      {"date", u"24.12.2014", Kind::Scalar, 0, [](Code& c) { c.Lit(u"24.12.2014"); }, ctDate},
      {"time", u"12:30", Kind::Scalar, 0, [](Code& c) { c.Lit(u"12:30"); }, ctTime},
      {"string", u"'it''s'", Kind::Scalar, 0, [](Code& c) { c.Str(u"it's"); }, ctWideString},
      {"empty string is not null", u"''", Kind::Scalar, 0, [](Code& c) { c.Str(u""); }, ctWideString},
      {"true", u"true", Kind::Scalar, 0, [](Code& c) { c.Bool(true); }, ctBoolean},
      {"false", u"FALSE", Kind::Scalar, 0, [](Code& c) { c.Bool(false); }, ctBoolean},
      // Arithmetic: precedence and result types.
      {"plus times", u"1 + 2 * 3", Kind::Scalar, 0, [](Code& c) { c.Int(1).Int(2).Int(3).P(39).P(37); }, ctBigInt},
      {"minus left to right", u"9 - 2 - 3", Kind::Scalar, 0, [](Code& c) { c.Int(9).Int(2).P(38).Int(3).P(38); },
       ctBigInt},
      {"parenthesis", u"(1 + 2) * 3", Kind::Scalar, 0, [](Code& c) { c.Int(1).Int(2).P(37).Int(3).P(39); },
       ctBigInt},
      {"divide", u"7 / 2", Kind::Scalar, 0, [](Code& c) { c.Int(7).Int(2).P(40); }, ctFloat},
      {"float times integer", u"1.5 * 2", Kind::Scalar, 0, [](Code& c) { c.Lit(u"1.5").Int(2).P(39); }, ctFloat},
      {"string plus string", u"'a' + 'b'", Kind::Scalar, 0, [](Code& c) { c.Str(u"a").Str(u"b").P(37); },
       ctWideString},
      {"date plus days", u"24.12.2014 + 7", Kind::Scalar, 0, [](Code& c) { c.Lit(u"24.12.2014").Int(7).P(37); },
       ctDate},
      // Comparisons.
      {"=", u"Age = 1", Kind::Condition, 0, [](Code& c) { c.P(14).W(1).W(kAgeCol).Int(1).P(44); }},
      {"<", u"Age < 1", Kind::Condition, 0, [](Code& c) { c.P(14).W(1).W(kAgeCol).Int(1).P(45); }},
      {"<=", u"Age <= 1", Kind::Condition, 0, [](Code& c) { c.P(14).W(1).W(kAgeCol).Int(1).P(46); }},
      {">", u"Age > 1", Kind::Condition, 0, [](Code& c) { c.P(14).W(1).W(kAgeCol).Int(1).P(47); }},
      {">=", u"Age >= 1", Kind::Condition, 0, [](Code& c) { c.P(14).W(1).W(kAgeCol).Int(1).P(48); }},
      {"<>", u"Age <> 1", Kind::Condition, 0, [](Code& c) { c.P(14).W(1).W(kAgeCol).Int(1).P(49); }},
      {"#", u"Age # 1", Kind::Condition, 0, [](Code& c) { c.P(14).W(1).W(kAgeCol).Int(1).P(49); }},
      // and / or. Offsets by hand: a column push is 6 bytes, an integer
      // literal 13 (p-code, type, indicator and 8 bytes), a comparison 2;
      // a jump lands after the operator that joins the right side.
      {"or", u"Age = 1 or Age = 2", Kind::Condition, 0,
       [](Code& c) {
         // The or-jump covers the right comparison, 6 + 13 + 2, plus the joining 42 operator's 2
         // bytes: 23 in all.
         c.P(14).W(1).W(kAgeCol).Int(1).P(44).P(21).L(6 + 13 + 2 + 2);
         c.P(14).W(1).W(kAgeCol).Int(2).P(44).P(42);
       }},
      {"and", u"Age = 1 and Age = 2", Kind::Condition, 0,
       [](Code& c) {
         c.P(14).W(1).W(kAgeCol).Int(1).P(44).P(22).L(23);
         c.P(14).W(1).W(kAgeCol).Int(2).P(44).P(41);
       }},
      {"and binds closer than or", u"Age = 1 or Age = 2 and Age = 3", Kind::Condition, 0,
       [](Code& c) {
         // The or-jump skips all of "Age = 2 and Age = 3": 21 for a comparison, 6 for the and-jump
         // (p-code plus 4-byte offset), 21, then the 41 and 42 at 2 bytes each, 52 in total.
         c.P(14).W(1).W(kAgeCol).Int(1).P(44).P(21).L(21 + 6 + 21 + 2 + 2);
         c.P(14).W(1).W(kAgeCol).Int(2).P(44).P(22).L(23);
         c.P(14).W(1).W(kAgeCol).Int(3).P(44).P(41).P(42);
       }},
      {"parenthesised or under and", u"(Age = 1 or Age = 2) and Age = 3", Kind::Condition, 0,
       [](Code& c) {
         // The inner or closes with 42 inside the parenthesis. The following and-jump then covers
         // only "Age = 3" and its 41.
         c.P(14).W(1).W(kAgeCol).Int(1).P(44).P(21).L(23);
         c.P(14).W(1).W(kAgeCol).Int(2).P(44).P(42).P(22).L(23);
         c.P(14).W(1).W(kAgeCol).Int(3).P(44).P(41);
       }},
      {"not", u"not Age = 1", Kind::Condition, 0, [](Code& c) { c.P(14).W(1).W(kAgeCol).Int(1).P(44).P(43); }},
      {"not parenthesis", u"not (Age = 1 or Age = 2)", Kind::Condition, 0,
       [](Code& c) {
         c.P(14).W(1).W(kAgeCol).Int(1).P(44).P(21).L(23);
         c.P(14).W(1).W(kAgeCol).Int(2).P(44).P(42).P(43);
       }},
      // Each jump lands after the operator that joins its right side, so a
      // taken jump leaves one value: the outer "and" jumps over the whole
      // parenthesis and its 41, the inner "or" only over its own 42.
      {"and over a parenthesised or, then or not", u"Age = 1 and (Age = 2 or Age = 3) or not Age = 4",
       Kind::Condition, 0,
       [](Code& c) {
         // The outer and-jump covers the whole parenthesis: 21 + 6 + 21, its 42, and the 41 that
         // joins it to the left.
         c.P(14).W(1).W(kAgeCol).Int(1).P(44).P(22).L(21 + 6 + 21 + 2 + 2);
         c.P(14).W(1).W(kAgeCol).Int(2).P(44).P(21).L(21 + 2);
         // The final or-jump skips "not Age = 4": a 21-byte comparison, the 43, and the closing
         // 42.
         c.P(14).W(1).W(kAgeCol).Int(3).P(44).P(42).P(41).P(21).L(21 + 2 + 2);
         c.P(14).W(1).W(kAgeCol).Int(4).P(44).P(43).P(42);
       }},
      {"parenthesis starts a comparison", u"(Age + 1) * 2 > 10", Kind::Condition, 0,
       [](Code& c) { c.P(14).W(1).W(kAgeCol).Int(1).P(37).Int(2).P(39).Int(10).P(47); }},
      {"nested parentheses of one value", u"((Age)) = 1", Kind::Condition, 0,
       [](Code& c) { c.P(14).W(1).W(kAgeCol).Int(1).P(44); }},
      {"doubled parentheses of a condition", u"((Age = 1))", Kind::Condition, 0,
       [](Code& c) { c.P(14).W(1).W(kAgeCol).Int(1).P(44); }},
      // Choice: the index and the items, then their count.
      {"Choice", u"Choice(2, 'a', 'b', 'c')", Kind::Scalar, 0,
       [](Code& c) { c.Int(2).Str(u"a").Str(u"b").Str(u"c").P(15).W(4); }, ctWideString},
      // Members: of the active class (its object pushed first) and of an
      // object the expression made; a static member of the active class.
      {"property of the active class", u"Title", Kind::Scalar, CompilerTest::kDocument,
       [](Code& c) { c.P(36).P(29).P(12).W(1).W(CompilerTest::kTitle); }, ctWideString},
      {"member chain", u"Following.Line(2)", Kind::Scalar, CompilerTest::kDocument,
       [](Code& c) {
         c.P(36).P(29).P(12).W(1).W(CompilerTest::kFollowing);
         c.P(29).Int(2).P(12).W(1).W(CompilerTest::kLine);
       },
       ctWideString},
      {"member of a made object", u"Open('x').Title", Kind::Scalar, CompilerTest::kDocument,
       [](Code& c) {
         c.P(28).Str(u"x").P(12).W(1).W(CompilerTest::kOpen);
         c.P(29).P(12).W(1).W(CompilerTest::kTitle);
       },
       ctWideString},
      // A static procedure of a default class, one with a missing optional
      // argument, and one whose var argument is a module variable.
      {"static of a default class", u"Upper('a')", Kind::Scalar, 0,
       [](Code& c) { c.P(28).Str(u"a").P(12).W(2).W(CompilerTest::kUpper); }, ctWideString},
      {"optional argument left out", u"Pad('a')", Kind::Scalar, 0,
       [](Code& c) { c.P(28).Str(u"a").Int(0).P(12).W(2).W(CompilerTest::kPad); }, ctWideString},
      {"optional argument given", u"Pad('a', 3)", Kind::Scalar, 0,
       [](Code& c) { c.P(28).Str(u"a").Int(3).P(12).W(2).W(CompilerTest::kPad); }, ctWideString},
      {"module variable to a var parameter", u"Count(Total)", Kind::InModule, 0,
       [](Code& c) { c.P(28).P(7).W(0).W(0).P(12).W(2).W(CompilerTest::kCount); }, ctBigInt},
      // Columns, both forms; a member of the active class goes before a
      // column of the same name.
      {"Table.Column", u"Person.Age", Kind::Scalar, 0, [](Code& c) { c.P(14).W(1).W(kAgeCol); }, ctInteger},
      {"plain column", u"Age", Kind::Scalar, 0, [](Code& c) { c.P(14).W(1).W(kAgeCol); }, ctInteger},
      {"table name read again as a column", u"Job + Job.Salary", Kind::Scalar, 0,
       [](Code& c) { c.P(14).W(1).W(5).P(14).W(2).W(2).P(37); }, ctFloat},
      {"column of the second table", u"Salary", Kind::Scalar, 0, [](Code& c) { c.P(14).W(2).W(2); }, ctFloat},
      {"Table.Column over a member", u"Job.Title", Kind::Scalar, CompilerTest::kDocument,
       [](Code& c) { c.P(14).W(2).W(1); }, ctWideString},
      {"string column", u"Name + '!'", Kind::Scalar, 0,
       [](Code& c) { c.P(14).W(1).W(kNameCol).Str(u"!").P(37); }, ctWideString},
      // Enumeration values: of a database column and of the library.
      {"database enumeration value", u"Retired", Kind::Scalar, 0, [](Code& c) { c.Int(2); }, ctBigInt},
      {"library enumeration value", u"Colour.Blue", Kind::Scalar, 0, [](Code& c) { c.Int(4); }, ctEnum},
      {"enumeration column compared", u"Status = Retired", Kind::Condition, 0,
       [](Code& c) { c.P(14).W(1).W(3).Int(2).P(44); }},
      // Module code: an array element, a variable, a procedure.
      {"array element", u"Tags[Total]", Kind::InModule, 0,
       [](Code& c) { c.P(6).W(0).W(0).P(6).W(1).W(1); }, ctBigInt},
      {"module procedure and variable", u"Twice(Total) + Total", Kind::InModule, 0,
       [](Code& c) { c.P(6).W(0).W(0).P(11).W(1).W(0).P(6).W(0).W(0).P(37); }, ctBigInt},
  };
  // A thrown case is recorded as a failure and skipped, so the remaining cases still run.
  for (const Golden& g : cases) {
    SCOPED_TRACE(g.Name);
    Code expected;
    g.Expected(expected);
    AnsiString tokens;
    const TZelDataType* type = nullptr;
    try {
      if (g.As == Kind::Condition)
        tokens = Condition(g.Text, g.ClassId);
      else
        tokens = Scalar(g.Text, g.ClassId, g.As == Kind::InModule, &type);
    } catch (const Exception& e) {
      ADD_FAILURE() << os::StringToUtf8(e.Message());
      continue;
    }
    EXPECT_EQ(Hex(tokens), Hex(expected.Bytes()));
    // Conditions produce no result type to check.
    if (g.As != Kind::Condition) {
      ASSERT_NE(type, nullptr);
      EXPECT_EQ(type->ColumnType(), g.TypeCode);
    }
  }
}

// Compiling into the program must hand back only the expression's own stream and leave the
// program's size unchanged. The expected bytes come from an empty Code, with no 500-byte prefix.
TEST_F(GoldenStreams, ExpressionInAProgramLeavesTheProgramAsItWas) {
  const int32_t size = Prog().Size();
  const AnsiString tokens = Scalar(u"Total + 1", 0, true);
  EXPECT_EQ(Prog().Size(), size);
  // The stream starts with the expression's own first p-code.
  EXPECT_EQ(TVrcProgram(tokens).PeekPCode(1), 6);
  EXPECT_EQ(Hex(tokens), Hex(Code().P(6).W(0).W(0).Int(1).P(37).Bytes()));
}

}  // namespace

namespace {

// ---- compile errors ----------------------------------------------------------------

struct CompileError {
  // Unit, Line and Column stay empty or 0 unless the error was a located compiler error.
  int16_t Code = 0;  // 0: a plain exception
  String Message;
  String Unit;
  int32_t Line = 0;
  int32_t Column = 0;
  bool operator==(const CompileError&) const = default;
};

// Lets gtest print a CompileError when an EXPECT_EQ on two of them fails.
void PrintTo(const CompileError& e, std::ostream* os) {
  *os << "{" << e.Code << " \"" << os::StringToUtf8(e.Message) << "\" unit \"" << os::StringToUtf8(e.Unit) << "\" "
      << e.Line << ":" << e.Column << "}";
}

// Catches in order from most specific to least. A compiler error gives code, message, unit, line
// and column. A bare engine error counts as a failure but still returns its code and message. Any
// other exception yields code 0 and its message. Nothing thrown is a failure and returns an empty
// CompileError.
CompileError Catch(const std::function<void()>& Fn) {
  try {
    Fn();
  } catch (const EZelCompilerError& e) {
    return {e.Code(), e.Message(), e.ErrorUnitName(), e.ErrorLineNo(), e.ErrorCharNo()};
  } catch (const EZelEngine& e) {
    ADD_FAILURE() << "an engine error without a place: " << os::StringToUtf8(e.Message());
    return {e.Code(), e.Message()};
  } catch (const Exception& e) {
    return {0, e.Message()};
  }
  ADD_FAILURE() << "compiled";
  return {};
}

struct ErrorCase {
  const char* Name;
  String Text;
  Kind As;
  uint16_t ClassId;
  CompileError Expected;
};

class CompileErrors : public CompilerTest {};

TEST_F(CompileErrors, Table) {
  const ErrorCase cases[] = {
      // Unknown names, at the name.
      {"unknown name", u"1 +\n  Nobody", Kind::Scalar, 0,
       {56, u"\"Identifier\" expected but \"Nobody\" found", u"", 2, 3}},
      {"unknown member of an object", u"Open('x').Nobody", Kind::Scalar, kDocument,
       {136, u"\"Nobody\" is not a method or property of class \"Document\"", u"", 1, 11}},
      {"static member is not a member of the object", u"Open('x').Open", Kind::Scalar, kDocument,
       {136, u"\"Open\" is not a method or property of class \"Document\"", u"", 1, 11}},
      {"unknown enumeration value", u"Colour.Black", Kind::Scalar, 0,
       {56, u"\"Identifier\" expected but \"Black\" found", u"", 1, 8}},
      {"nothing where a value belongs", u"1 + )", Kind::Scalar, 0,
       {136, u"\")\" is not a method or property of class \"[Unknown]\"", u"", 1, 5}},
      {"active class that is no class", u"1 + )", Kind::Scalar, 999,
       {136, u"\")\" is not a method or property of class \"[Unknown]\"", u"", 1, 5}},
      {"a sign apart from its number", u"- 1", Kind::Scalar, kDocument,
       {136, u"\"-\" is not a method or property of class \"Document\"", u"", 1, 1}},
      // Type mismatches of arguments, operands and indexes.
      {"argument type", u"Upper(Born)", Kind::Scalar, 0, {44, u"Type mismatch: Date->String", u"", 1, 11}},
      {"var argument of a near type", u"Count(Age)", Kind::Scalar, 0,
       {44, u"Type mismatch: Integer->Integer", u"", 1, 10}},
      {"argument without a value", u"Upper(Nothing)", Kind::Scalar, 0,
       {161, u"The expression does not evaluate to a value", u"", 1, 14}},
      {"operands no operator joins", u"'a' * 2", Kind::Scalar, 0, {44, u"Type mismatch: String->Integer", u"", 1, 8}},
      {"Choice index", u"Choice('1', 'a')", Kind::Scalar, 0, {44, u"Type mismatch: Integer", u"", 1, 11}},
      {"Choice items", u"Choice(1, 'a', true)", Kind::Scalar, 0, {44, u"Type mismatch: Choice", u"", 1, 20}},
      {"array index", u"Tags['a']", Kind::InModule, 0, {44, u"Type mismatch: Integer", u"", 1, 9}},
      {"index on a plain variable", u"Total[1]", Kind::InModule, 0, {44, u"Type mismatch: Integer->array", u"", 1, 6}},
      // Too many and too few arguments.
      {"too many arguments", u"Upper('a', 'b')", Kind::Scalar, 0, {56, u"\"\" expected but \",\" found", u"", 1, 10}},
      {"missing mandatory argument", u"Upper", Kind::Scalar, 0, {0, u"Not enough parameters"}},
      {"missing mandatory argument in parentheses", u"Upper()", Kind::Scalar, 0, {0, u"Not enough parameters"}},
      {"argument left open", u"Pad('a',)", Kind::Scalar, 0,
       {136, u"\")\" is not a method or property of class \"[Unknown]\"", u"", 1, 9}},
      // "." after a value that is not an object.
      {"dot after a column", u"Age.Foo", Kind::Scalar, 0, {44, u"Type mismatch: Integer->class", u"", 1, 4}},
      {"dot after a string", u"'a'.Foo", Kind::Scalar, 0, {44, u"Type mismatch: VARWCHAR(16382)->class", u"", 1, 4}},
      {"dot after nothing", u"Nothing.Foo", Kind::Scalar, 0,
       {161, u"The expression does not evaluate to a value", u"", 1, 8}},
      // Names of another language: the SQL layer's native texts.
      {"div", u"Age div 2", Kind::Scalar, 0, {56, u"\"End of input\" expected but \"div\" found", u"", 1, 5}},
      {"IsUndef", u"IsUndef(Age)", Kind::Condition, 0, {56, u"\"Identifier\" expected but \"IsUndef\" found", u"", 1, 1}},
      {"in [...]", u"Age in [1, 2]", Kind::Condition, 0, {56, u"\"\" expected but \"in\" found", u"", 1, 5}},
      {"VON BIS", u"Age VON 1 BIS 2", Kind::Condition, 0, {56, u"\"\" expected but \"VON\" found", u"", 1, 5}},
      // Text left after the expression or condition.
      {"scalar left over", u"1 2", Kind::Scalar, 0, {56, u"\"End of input\" expected but \"2\" found", u"", 1, 3}},
      {"condition left over", u"Age = 1 Age", Kind::Condition, 0,
       {56, u"\"End of input\" expected but \"Age\" found", u"", 1, 9}},
      {"condition as a scalar", u"Age = 1", Kind::Scalar, 0, {56, u"\"End of input\" expected but \"=\" found", u"", 1, 5}},
      // Conditions need comparisons; parentheses must close where they belong.
      {"bare value as condition", u"Age", Kind::Condition, 0, {56, u"\"\" expected but \"\" found", u"", 1, 4}},
      {"bare parenthesis before and", u"(Age and Age = 1)", Kind::Condition, 0,
       {56, u"\"\" expected but \"and\" found", u"", 1, 6}},
      {"parenthesis left open", u"(Age = 1", Kind::Condition, 0, {56, u"\"\" expected but \"\" found", u"", 1, 9}},
      // Literals, at the literal.
      {"too many dots", u"1 + 1.2.3.4", Kind::Scalar, 0, {41, u"Expression not complete", u"", 1, 5}},
      {"no date", u"31.02.2014", Kind::Scalar, 0, {158, u"\"31.02.2014\" is not a valid timestamp", u"", 1, 1}},
  };
  // Every case is compared as a whole CompileError, so code, message, unit and place must all
  // match.
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Catch([&] {
                if (c.As == Kind::Condition)
                  Condition(c.Text, c.ClassId);
                else
                  Scalar(c.Text, c.ClassId, c.As == Kind::InModule);
              }),
              c.Expected);
  }
}

// The added variables push Last's index past 65535, the largest value a word operand holds. The
// error points just after the four-letter name, at column 5.
TEST_F(CompileErrors, IndexBeyondAWordIsRefused) {
  // 65536 module variables: the last one's index does not fit its operand.
  for (int i = 0; i < 65535; ++i)
    module_->AddGlobalVariable(std::make_unique<TVrcVariable>(u"v" + os::IntToStr(i), VrcType(ctBigInt)));
  module_->AddGlobalVariable(std::make_unique<TVrcVariable>(u"Last", VrcType(ctBigInt)));
  EXPECT_EQ(Catch([&] { Scalar(u"Last", 0, true); }), (CompileError{53, u"Too many variables", u"", 1, 5}));
}

// After a failed compile into the program, the compiler has dropped its program, environment and
// active class, and the program's size is unchanged.
TEST_F(CompileErrors, StateIsClearedAfterAFailure) {
  const int32_t size = Prog().Size();
  Catch([&] { Scalar(u"Total + Nobody", 0, true); });
  EXPECT_EQ(Prog().Size(), size);
  EXPECT_EQ(Comp().Program(), nullptr);
  EXPECT_EQ(Comp().Environment(), nullptr);
  EXPECT_EQ(Comp().ActiveClassId(), 0);
  // The next compile starts afresh.
  EXPECT_EQ(Hex(Scalar(u"Age")), Hex(Code().P(14).W(1).W(2).Bytes()));
}

}  // namespace

namespace {

// ---- limits -----------------------------------------------------------------------------

String Repeat(const String& S, int N) {
  // Concatenates N copies of S; N of 0 or less gives an empty string.
  String r;
  for (int i = 0; i < N; ++i) r += S;
  return r;
}

// Texts that open Depth levels of each kind the grammar nests.
struct NestedText {
  const char* Name;
  Kind As;
  std::function<String(int Depth)> Make;
};

// Each Make(n) opens n levels of its kind. For example, "conditions" with 2 gives "((Age = 1))",
// and "arguments" with 2 gives "Upper(Upper('a'))".
const NestedText kNestedTexts[] = {
    {"conditions", Kind::Condition,
     [](int n) { return Repeat(u"(", n) + u"Age = 1" + Repeat(u")", n); }},
    {"one value in conditions", Kind::Condition,
     [](int n) { return Repeat(u"(", n) + u"Age" + Repeat(u")", n) + u" = 1"; }},
    {"conditions joined", Kind::Condition,
     [](int n) { return Repeat(u"(Age = 1 or ", n) + u"Age = 2" + Repeat(u")", n); }},
    {"expressions", Kind::Scalar, [](int n) { return Repeat(u"(1 + ", n) + u"1" + Repeat(u")", n); }},
    {"arguments", Kind::Scalar, [](int n) { return Repeat(u"Upper(", n) + u"'a'" + Repeat(u")", n); }},
    {"indexes", Kind::InModule, [](int n) { return Repeat(u"Tags[", n) + u"1" + Repeat(u"]", n); }},
};

class Limits : public CompilerTest {
 public:
  // Runs the text as a condition, a plain scalar, or a scalar in the module, according to the
  // kind.
  void Compile(const NestedText& T, int Depth) {
    const String text = T.Make(Depth);
    if (T.As == Kind::Condition)
      Condition(text);
    else
      Scalar(text, 0, T.As == Kind::InModule);
  }
};

TEST_F(Limits, NestingAboveTheLimitIsRefusedAtTheTokenThatOpensIt) {
  constexpr int kLimit = TVrcCompiler::kMaxNestingDepth;
  for (const NestedText& t : kNestedTexts) {
    SCOPED_TRACE(t.Name);
    EXPECT_NO_THROW(Compile(t, kLimit));
    const CompileError e = Catch([&] { Compile(t, kLimit + 1); });
    EXPECT_EQ(e.Code, 60);
    EXPECT_EQ(e.Message, u"The expression is too long or contains too many nested levels");
    EXPECT_EQ(e.Line, 1);
    // The opening bracket of level limit + 1.
    const String text = t.Make(kLimit + 1);
    size_t at = 0;
    // Finds the (limit + 1)-th opening bracket. The first search starts at 0 and each later one
    // one past the previous bracket, so the column is that bracket's 1-based index.
    for (int level = 0; level <= kLimit; ++level) at = text.find_first_of(u"([", at + (level ? 1 : 0));
    EXPECT_EQ(e.Column, int32_t(at + 1));
  }
}

// Every kind is compiled 100 levels deep, and each must finish within one second.
TEST_F(Limits, NestedParenthesesCompileInTimeThatGrowsWithTheText) {
  // Each level compiled twice would double the time per level: 2^100.
  for (const NestedText& t : kNestedTexts) {
    SCOPED_TRACE(t.Name);
    const auto start = std::chrono::steady_clock::now();
    Compile(t, 100);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

// Compiles every kind at the depth limit on a thread with a 1 MiB stack. The start routine takes
// only a void pointer, so the fixture and a failure list travel in Job. Messages are collected
// there and checked after the join.
TEST_F(Limits, TextAtTheLimitCompilesOnAOneMebibyteStack) {
  struct Job {
    Limits* Test;
    std::vector<String> Failures;
  } job{this, {}};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 1024 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  for (const NestedText& t : kNestedTexts) {
                    try {
                      j->Test->Compile(t, TVrcCompiler::kMaxNestingDepth);
                    } catch (const Exception& e) {
                      j->Failures.push_back(e.Message());
                    }
                  }
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  // The message is streamed only when the expectation fails, so front() is read only when the list
  // is non-empty.
  EXPECT_TRUE(job.Failures.empty()) << os::StringToUtf8(job.Failures.front());
}

}  // namespace

namespace {

// ---- the other entry points -------------------------------------------------------------

class EntryPoints : public CompilerTest {};

// Both texts are compiled and their code compared. Blanks, case, comments, the Table. prefix and
// redundant parentheses make no difference, but operand order, integer versus float, and string
// case do. A text that fails to compile throws; it is not answered false.
TEST_F(EntryPoints, IsSameScalarExpressionComparesTheCode) {
  struct Case {
    String A, B;
    bool Same;
  } cases[] = {
      {u"Age + 1", u"Age+1", true},                      // blanks do not count
      {u"Age + 1", u"person.AGE + 1 .. a comment", true},  // both column forms, case, comments
      {u"(Age) * 2", u"Age * 2", true},
      {u"Age + 1", u"1 + Age", false},
      {u"1", u"1.0", false},  // an integer and a float
      {u"'a'", u"'A'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.A + u" / " + c.B));
    EXPECT_EQ(Comp().IsSameScalarExpression(0, c.A, c.B, Env()), c.Same);
  }
  EXPECT_EQ(Catch([&] { Comp().IsSameScalarExpression(0, u"Age", u"Age +", Env()); }).Code, 136);
}

// Returns the result type. With no active class, Following is an unknown identifier, and a
// procedure without a result fails with 161.
TEST_F(EntryPoints, ValidateScalarExpressionAnswersTheType) {
  EXPECT_EQ(Comp().ValidateScalarExpression(0, Env(), u"Salary * 2")->ColumnType(), ctFloat);
  EXPECT_EQ(Comp().ValidateScalarExpression(kDocument, Env(), u"Title")->ColumnType(), ctWideString);
  EXPECT_EQ(Catch([&] { Comp().ValidateScalarExpression(0, Env(), u"Following"); }),
            (CompileError{56, u"\"Identifier\" expected but \"Following\" found", u"", 1, 1}));
  // A procedure without a result is no value.
  EXPECT_EQ(Catch([&] { Comp().ValidateScalarExpression(0, Env(), u"Nothing"); }).Code, 161);
}

// Array types map to the array classes whatever their bounds: integer[] to class 3, and string[10,
// 20] to class 4.
TEST_F(EntryPoints, ParseDataType) {
  struct Good {
    String Text;
    const TZelDataType* Type;
  } good[] = {
      {u"string", VrcType(ctWideString)},  {u"Boolean", VrcType(ctBoolean)}, {u"integer", VrcType(ctBigInt)},
      {u"real", VrcType(ctFloat)},         {u"time", VrcType(ctTime)},       {u"date", VrcType(ctDate)},
      {u"datetime", VrcType(ctTimeStamp)}, {u"Colour", Lib().GetEnumeration(1)},
      {u"document", Lib().GetClass(kDocument)},
      {u"integer[]", Lib().GetClass(3)},   {u"string[10, 20]", Lib().GetClass(4)},
  };
  for (const Good& g : good) {
    SCOPED_TRACE(os::StringToUtf8(g.Text));
    EXPECT_EQ(Comp().ParseDataType(g.Text, Env()), g.Type);
  }
  struct Bad {
    String Text;
    CompileError Expected;
  } bad[] = {
      {u"Nothing", {56, u"\"string\" expected but \"Nothing\" found", u"", 1, 1}},
      {u"", {56, u"\"string\" expected but \"\" found", u"", 1, 1}},
      // Class names count in the environment's languages only.
      {u"Dokument", {56, u"\"string\" expected but \"Dokument\" found", u"", 1, 1}},
      {u"integer[a]", {56, u"\"Integer\" expected but \"a\" found", u"", 1, 9}},
      {u"integer[1.5]", {56, u"\"Integer\" expected but \"1.5\" found", u"", 1, 9}},
      {u"integer[1", {56, u"\"\" expected but \"\" found", u"", 1, 10}},
      // A comma promises another bound.
      {u"integer[1,]", {56, u"\"Integer\" expected but \"]\" found", u"", 1, 11}},
      {u"boolean[]", {164, u"\"boolean[]\" is not a known type for variables and parameters", u"", 1, 8}},
      {u"integer;", {56, u"\"End of input\" expected but \";\" found", u"", 1, 8}},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(os::StringToUtf8(b.Text));
    EXPECT_EQ(Catch([&] { Comp().ParseDataType(b.Text, Env()); }), b.Expected);
  }
  // Once German is among the environment's languages, "Dokument" names the Document class.
  Env()->SetLanguages({tlnGerman});
  EXPECT_EQ(Comp().ParseDataType(u"Dokument", Env()), Lib().GetClass(kDocument));
}

TEST_F(EntryPoints, ParseParameterList) {
  // One "var a, b" declaration gives both names in/out passing and the Integer type. No parameter
  // is optional, and an empty text yields an empty list.
  auto list = Comp().ParseParameterList(u"FilePath: String; var a, b: Integer; Kind: Colour", Env());
  ASSERT_EQ(list->Count(), 4);
  struct Expected {
    String Name;
    const TZelDataType* Type;
    TVrcPassType Pass;
    int32_t Address;
  } expected[] = {
      {u"FilePath", VrcType(ctWideString), tppIn, 1},
      {u"a", VrcType(ctBigInt), tppInOut, 23},
      {u"b", VrcType(ctBigInt), tppInOut, 26},
      {u"Kind", Lib().GetEnumeration(1), tppIn, 38},
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const TVrcParameter* p = list->GetItem(i);
    EXPECT_EQ(p->Name(), expected[i].Name);
    EXPECT_EQ(p->DataType(), expected[i].Type);
    EXPECT_EQ(p->PassType(), expected[i].Pass);
    EXPECT_EQ(p->Address(), expected[i].Address);
    EXPECT_FALSE(p->IsOptional());
  }
  EXPECT_EQ(Comp().ParseParameterList(u"", Env())->Count(), 0);

  struct Bad {
    String Text;
    CompileError Expected;
  } bad[] = {
      {u"a Integer", {56, u"\"\" expected but \"Integer\" found", u"", 1, 3}},
      {u"a: Nothing", {56, u"\"string\" expected but \"Nothing\" found", u"", 1, 4}},
      {u"a: Integer b: String", {56, u"\"End of input\" expected but \"b\" found", u"", 1, 12}},
      {u"var : Integer", {56, u"\"Identifier\" expected but \":\" found", u"", 1, 5}},
      {u"a: Integer;", {56, u"\"Identifier\" expected but \"\" found", u"", 1, 12}},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(os::StringToUtf8(b.Text));
    EXPECT_EQ(Catch([&] { Comp().ParseParameterList(b.Text, Env()); }), b.Expected);
  }
}

// With the program passed, every reported reference carries the module. Columns, enumeration
// values and Choice name neither a procedure nor a variable. Positions are 1-based in the text:
// "Twice(" is 6 characters, so Total is reported at 7. For Job.Salary only Salary is reported, at
// 41, and for Colour.Red only Colour, at 1.
TEST_F(EntryPoints, EveryResolvedNameIsReported) {
  struct Reference {
    bool InModule;
    int32_t Position;
    String Procedure, Variable, Name;
    bool operator==(const Reference&) const = default;
  };
  std::vector<Reference> seen;
  Comp().SetOnSymbolReferenced(
      [&](TVrcModule* m, int32_t pos, TVrcProcedure* p, TVrcVariable* v, const String& name) {
        seen.push_back({m != nullptr, pos, p ? p->Name() : u"", v ? v->Name() : u"", name});
      });
  Scalar(u"Twice(Total) + Count(Total) + Age + Job.Salary + Retired + Choice(1, 2)", 0, true);
  Scalar(u"Colour.Red", 0, true);
  const std::vector<Reference> expected = {
      {true, 1, u"Twice", u"", u"Twice"},   {true, 7, u"", u"Total", u"Total"},
      {true, 16, u"Count", u"", u"Count"},  {true, 22, u"", u"Total", u"Total"},
      {true, 31, u"", u"", u"Age"},         {true, 41, u"", u"", u"Salary"},
      {true, 50, u"", u"", u"Retired"},     {true, 60, u"", u"", u"Choice"},
      {true, 1, u"", u"", u"Colour"},
  };
  EXPECT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < std::min(seen.size(), expected.size()); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(seen[i] == expected[i]) << seen[i].Position << " " << os::StringToUtf8(seen[i].Name);
  }
  seen.clear();
  // Without a program, the member calls are still reported by procedure name, but with no module.
  Scalar(u"Following.Line(1)", kDocument);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Procedure, u"Following");
  EXPECT_EQ(seen[1].Procedure, u"Line");
  EXPECT_FALSE(seen[1].InModule);
}

// The used set is replaced, not added to, so the stale relation 200 must be gone afterwards. The
// condition case reads Salary from Job and Name from Person.
TEST_F(EntryPoints, UsedRelationsAreTheRelationsWhoseColumnsAreRead) {
  struct Case {
    String Text;
    bool Condition;
    std::vector<int> Relations;
  } cases[] = {
      {u"1 + 2", false, {}},
      {u"Age + 1", false, {kPerson}},
      {u"Job.Salary * Age", false, {kPerson, kJob}},
      {u"Salary > 1 or Name = 'x'", true, {kPerson, kJob}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.Text));
    TZelRltnIdxSet used{}, expected{};
    IncludeRltnIdx(used, 200);  // stale content is replaced
    for (int r : c.Relations) IncludeRltnIdx(expected, r);
    AnsiString tokens;
    if (c.Condition)
      Comp().CompileBooleanExpression(0, c.Text, tokens, used, {}, Env());
    else
      Comp().CompileScalarExpression(0, c.Text, used, tokens, nullptr, Env());
    EXPECT_TRUE(used == expected);
  }
}

}  // namespace
