#include "engine/language/VrcCompiler.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/language/tests/VrcCompilerSupport.h"

namespace {

using namespace zel;
using namespace vrctest;

// ---- golden token streams ----------------------------------------------------------

enum class Kind { Scalar, InModule, Condition };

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
         c.P(14).W(1).W(kAgeCol).Int(1).P(44).P(21).L(21 + 6 + 21 + 2 + 2);
         c.P(14).W(1).W(kAgeCol).Int(2).P(44).P(22).L(23);
         c.P(14).W(1).W(kAgeCol).Int(3).P(44).P(41).P(42);
       }},
      {"parenthesised or under and", u"(Age = 1 or Age = 2) and Age = 3", Kind::Condition, 0,
       [](Code& c) {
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
    if (g.As != Kind::Condition) {
      ASSERT_NE(type, nullptr);
      EXPECT_EQ(type->ColumnType(), g.TypeCode);
    }
  }
}

TEST_F(GoldenStreams, ExpressionInAProgramLeavesTheProgramAsItWas) {
  const int32_t size = Prog().Size();
  const AnsiString tokens = Scalar(u"Total + 1", 0, true);
  EXPECT_EQ(Prog().Size(), size);
  // The stream starts with the expression's own first p-code.
  EXPECT_EQ(TVrcProgram(tokens).PeekPCode(1), 6);
  EXPECT_EQ(Hex(tokens), Hex(Code().P(6).W(0).W(0).Int(1).P(37).Bytes()));
}

}  // namespace
