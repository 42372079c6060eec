// The parser's two exceptions as each raising path builds them: code,
// message, Desc or TokenFound, unit, line text, row and column.
#include <gtest/gtest.h>

#include <functional>

#include "engine/foundation/services/ZelStartup.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "engine/language/tests/SqlScanSupport.h"
#include "engine/testsupport/ZelTestSupport.h"

namespace {

class SqlParserErrors : public zeltest::EngineTest {};

struct Expected {
  bool Unexpected;  // EZelSqlUnexpectedToken rather than a plain ESqlParser
  int16_t Code;
  String Message;
  String Desc;
  String TokenFound;
  String Line;
  int32_t Row;
  int32_t Column;
};

struct ErrorCase {
  const char* Name;
  String Text;
  int TokensBefore;  // tokens read before the action
  std::function<void(TSqlParser&)> Action;
  Expected Error;
};

TEST_F(SqlParserErrors, EachRaiseCarriesItsPosition) {
  const String text = u"SELECT a\r\n  FROM b #";
  const auto read = [](TSqlParser& p) { p.ReadToken(); };
  const ErrorCase cases[] = {
      {"character not allowed", text, 4, read,
       {false, 45, u"The character \"#\" is not allowed here", u"#", u"", u"  FROM b #", 2, 10}},
      {"unclosed string", u"SELECT 'a\nbc", 1, read,
       {true, 56, u"\"'\" expected but \"<end of statement>\" found", u"", u"<end of statement>", u"bc", 2, 2}},
      {"CheckToken", text, 2, [](TSqlParser& p) { p.CheckToken(sqltComma); },
       {true, 56, u"\",\" expected but \"a\" found", u"", u"a", u"SELECT a", 1, 8}},
      {"SkipToken", text, 3, [](TSqlParser& p) { p.SkipToken(sqltEndOfStatement); },
       {true, 56, u"\"<end of statement>\" expected but \"FROM\" found", u"", u"FROM", u"  FROM b #", 2, 3}},
      {"CheckName", u"SELECT 12", 2, [](TSqlParser& p) { p.CheckName(); },
       {true, 56, u"\"<name of table, index, column etc.>\" expected but \"12\" found", u"", u"12",
        u"SELECT 12", 1, 8}},
      {"RaiseExpected at the end", u"SELECT", 2, [](TSqlParser& p) { p.RaiseExpected(sqltFrom); },
       {true, 56, u"\"FROM\" expected but \"<end of statement>\" found", u"", u"<end of statement>",
        u"SELECT", 1, 7}},
      {"RaiseSyntaxError", text, 3, [](TSqlParser& p) { p.RaiseSyntaxError(); },
       {false, 25, u"Syntax error in expression \"FROM\"", u"FROM", u"", u"  FROM b #", 2, 3}},
      {"RaiseUnknownIdentifier", text, 4, [](TSqlParser& p) { p.RaiseUnknownIdentifier(u"zz"); },
       {false, 50, u"Unknown identifier \"zz\"", u"zz", u"", u"  FROM b #", 2, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSqlParser parser;
    parser.SetStatementText(c.Text);
    for (int i = 0; i < c.TokensBefore; ++i) parser.ReadToken();
    try {
      c.Action(parser);
      ADD_FAILURE() << "no exception";
    } catch (const ESqlParser& e) {
      const auto* unexpected = dynamic_cast<const EZelSqlUnexpectedToken*>(&e);
      EXPECT_EQ(unexpected != nullptr, c.Error.Unexpected);
      EXPECT_EQ(e.Code(), c.Error.Code);
      EXPECT_EQ(e.Message(), c.Error.Message);
      EXPECT_EQ(e.Desc(), c.Error.Desc);
      if (unexpected) {
        EXPECT_EQ(unexpected->TokenFound(), c.Error.TokenFound);
      }
      EXPECT_EQ(e.ErrorUnitName(), u"SQL command");
      EXPECT_EQ(e.ErrorLine(), c.Error.Line);
      EXPECT_EQ(e.ErrorLineNo(), c.Error.Row);
      EXPECT_EQ(e.ErrorCharNo(), c.Error.Column);
    }
  }
}

TEST_F(SqlParserErrors, PassingChecksReadOn) {
  TSqlParser parser;
  parser.SetStatementText(u"( [n] 'x' y");
  parser.ReadToken();
  parser.SkipToken(sqltLeftParenthesis);
  EXPECT_EQ(parser.LastTokenType(), sqltReference);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NO_THROW(parser.CheckName());
    parser.ReadToken();
  }
  EXPECT_NO_THROW(parser.CheckToken(sqltEndOfStatement));
}

// Callers that only know the engine's exceptions still get the code, the
// message and the position.
TEST_F(SqlParserErrors, CaughtAsCompilerError) {
  TSqlParser parser;
  parser.SetStatementText(u"a ?");
  parser.ReadToken();
  try {
    parser.ReadToken();
    FAIL() << "no exception";
  } catch (const EZelCompilerError& e) {
    EXPECT_EQ(e.Code(), 45);
    EXPECT_EQ(e.ErrorCharNo(), 3);
    EXPECT_EQ(e.ErrorLine(), u"a ?");
  }
}

}  // namespace
