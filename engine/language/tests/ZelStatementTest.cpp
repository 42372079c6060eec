// The statement's life cycle and parameters: texts of several statements,
// mistakes in a text answered as syntax errors with their place, calls in
// any order, the kinds of statement not yet executed refused at Prepare,
// parameter types, values from the call interface and the procedural
// language, and the engine error every failure leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/language/tests/StatementSupport.h"

namespace {

using namespace stmttest;
using zel::sql::TZelCommandList;

class Statement : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    RunOk(u"CREATE TABLE a (x INTEGER, s VARCHAR(20)); CREATE TABLE b (y INTEGER)");
  }
};

TEST_F(Statement, SeveralStatementsBecomeCommandsInOrder) {
  TZelStatement statement(catalog_.get());
  ASSERT_EQ(statement.SetText(u"CREATE INDEX ix ON a (x); DROP INDEX a.ix;"), 0) << session_->Error();
  ASSERT_EQ(statement.Commands().GetCommandCount(), 2);
  EXPECT_NE(dynamic_cast<zel::sql::TZelCreateCommand*>(statement.Commands().GetCommand(0)), nullptr);
  EXPECT_NE(dynamic_cast<zel::sql::TZelDropCommand*>(statement.Commands().GetCommand(1)), nullptr);
  ASSERT_EQ(statement.Prepare(), 0) << session_->Error();
  EXPECT_TRUE(statement.IsPrepared());
  EXPECT_EQ(statement.Execute(), 0) << session_->Error();
  EXPECT_LT(Table(u"a")->GetIndexNo(u"ix"), 0);
  EXPECT_EQ(statement.ResultRltnIdx(), 0);
  EXPECT_EQ(statement.ResultIndexNo(), 0);
}

// A mistake in a text is a syntax error at the place the parser stood,
// whatever raised it; the statements before it keep their commands.
TEST_F(Statement, MistakesInTheTextAreSyntaxErrors) {
  struct Case {
    const char16_t* Text;
    int Commands;
    int Code;
    int Row, Column;
  } cases[] = {
      {u"DROP TABLE b;\nCREATE TABLE c (y INTEGR)", 1, 56, 2, 19},
      {u"DROP TABLE b;\nCREATE TABLE t LEVEL 4.5 (a INTEGER)", 1, 25, 2, 22},
      {u"CREATE TABLE t (a VARCHAR(2.5))", 0, 25, 1, 27},
      {u"DROP TABLE b; SELECT CURRENTRECORDID(1) FROM a", 1, 25, 1, 39},
      {u"SELECT * FROM a WHERE x IN (SELECT TOP 3 y FROM b ORDER BY y)", 0, 187, 1, 62},
  };
  for (const Case& c : cases) {
    TZelStatement statement(catalog_.get());
    ClearError();
    EXPECT_EQ(statement.SetText(c.Text), -59) << U(c.Text);
    EXPECT_EQ(statement.Commands().GetCommandCount(), c.Commands) << U(c.Text);
    EXPECT_EQ(LastError(), c.Code) << U(c.Text) << ": " << session_->Error();
    EXPECT_EQ(statement.LastErrorRow(), c.Row) << U(c.Text);
    EXPECT_EQ(statement.LastErrorCol(), c.Column) << U(c.Text);
  }
}

TEST_F(Statement, CallsInAnyOrderGetClearAnswers) {
  TZelStatement statement(catalog_.get());
  // Answered without an engine error of its own.
  ClearError();
  EXPECT_EQ(statement.Execute(), -46);
  EXPECT_EQ(LastError(), 0);
  statement.Unprepare();
  statement.Unprepare();
  EXPECT_FALSE(statement.IsPrepared());
  // An empty text prepares to nothing.
  EXPECT_EQ(statement.Prepare(), 0);
  EXPECT_EQ(statement.Execute(), 0);

  ASSERT_EQ(statement.SetText(u"CREATE INDEX ix ON a (x)"), 0);
  EXPECT_FALSE(statement.IsPrepared());
  EXPECT_EQ(statement.Execute(), -46);
  ASSERT_EQ(statement.Prepare(), 0) << session_->Error();
  ASSERT_EQ(statement.Prepare(), 0) << session_->Error();
  EXPECT_EQ(statement.Execute(), 0) << session_->Error();
  // The index exists now: running again is refused by the table.
  EXPECT_EQ(statement.Execute(), -60);
  EXPECT_NE(LastError(), 0);
  statement.Unprepare();
  EXPECT_EQ(statement.Execute(), -46);
  // A new text on a prepared statement: unprepared first.
  ASSERT_EQ(statement.Prepare(), 0);
  ASSERT_EQ(statement.SetText(u"DROP INDEX a.ix"), 0);
  EXPECT_FALSE(statement.IsPrepared());
  EXPECT_EQ(statement.Execute(), -46);
  ASSERT_EQ(statement.Prepare(), 0) << session_->Error();
  EXPECT_EQ(statement.Execute(), 0) << session_->Error();
}

// A full-text predicate prepares with its statement; over a table without
// a full-text index its search fails when the statement runs.
TEST_F(Statement, ContainsOverATableWithoutFullTextIndexFailsAtTheSearch) {
  RunOk(u"INSERT INTO a VALUES (1, 'w')");
  for (const char16_t* text : {u"UPDATE a SET x = 2 WHERE CONTAINS('w' IN (*))", u"DELETE FROM a WHERE CONTAINS('w' IN (*))",
                               u"SELECT * FROM a WHERE CONTAINS('w' IN (*))"}) {
    TZelStatement statement(catalog_.get());
    ASSERT_EQ(statement.SetText(text), 0) << U(text);
    ClearError();
    EXPECT_GE(statement.Prepare(), 0) << U(text) << ": " << session_->Error();
    EXPECT_EQ(statement.Execute(), -60) << U(text);
    EXPECT_EQ(LastError(), zel::err::kNoSuitableIndex) << U(text) << ": " << session_->Error();
  }
}

TEST_F(Statement, ParameterTypes) {
  struct Case {
    const char16_t* Name;
    int16_t Code;
    int32_t Size;
    int ColumnType;  // -99: untyped
    int32_t MaxLength;
  } cases[] = {
      {u"u0", 0, 0, -99, 0},
      {u"u99", -99, 10, -99, 0},
      {u"s", ctString, 40, ctString, 40},
      {u"s0", ctString, 0, ctString, 255},
      {u"sneg", ctString, -5, ctString, 255},
      {u"s32764", ctString, 32764, ctString, 32764},
      {u"smemo", ctString, 40000, ctMemo, 0},
      {u"w", ctWideString, 30, ctWideString, 30},
      {u"w0", ctWideString, 0, ctWideString, 255},
      {u"wmemo", ctWideString, 16383, ctWideMemo, 0},
      {u"m", ctMemo, 100, ctMemo, 0},
      {u"wm", ctWideMemo, 100, ctWideMemo, 0},
      {u"blob", ctBlob, 0, ctBlob, 0},
      {u"bytes", ctBytes, 8, ctBlob, 0},
      {u"i", ctInteger, 0, ctInteger, 0},
      {u"d", ctDate, 0, ctDate, 0},
      {u"f", ctFloat, 0, ctFloat, 0},
  };
  TZelStatement statement(catalog_.get());
  for (const Case& c : cases) {
    ASSERT_EQ(statement.AddParameter(c.Name, c.Code, c.Size), 0) << U(c.Name);
    TZelSqlVariable* variable = statement.Parameters().FindVariable(c.Name);
    ASSERT_NE(variable, nullptr);
    EXPECT_EQ(variable->ColumnType(), c.ColumnType) << U(c.Name);
    if (variable->DataType()) EXPECT_TRUE(variable->DataType()->Nullable()) << U(c.Name);
    if (c.MaxLength > 0)
      EXPECT_EQ(static_cast<const TZelStringType*>(variable->DataType())->MaxLength(), c.MaxLength) << U(c.Name);
  }
  // A name declared before, in any case; no engine error of its own.
  ClearError();
  EXPECT_EQ(statement.AddParameter(u"s", ctInteger, 0), -71);
  EXPECT_EQ(LastError(), 0);
  EXPECT_EQ(statement.AddParameter(u"S", ctInteger, 0), -71);
  EXPECT_EQ(statement.Parameters().Count(), int(std::size(cases)));
}

TEST_F(Statement, ParameterValuesFromTheCallInterface) {
  TZelStatement statement(catalog_.get());
  ASSERT_EQ(statement.AddParameter(u"i", ctInteger, 0), 0);
  ASSERT_EQ(statement.AddParameter(u"s", ctString, 5), 0);
  ASSERT_EQ(statement.AddParameter(u"b", ctBlob, 0), 0);
  ASSERT_EQ(statement.AddParameter(u"u", 0, 0), 0);
  const auto text = [&](const char16_t* Name, const String& Text, int32_t Size = -2) {
    return statement.SetParamValue(Name, Text.data(), Size == -2 ? int32_t(Text.size()) : Size);
  };
  const auto shown = [&](const char16_t* Name) {
    TZelSqlVariable* v = statement.Parameters().FindVariable(Name);
    return U(ValueToText(v->Value(), v->DataType()));
  };

  ClearError();
  EXPECT_EQ(text(u"nosuch", u"1"), -43);
  EXPECT_EQ(LastError(), 50);
  EXPECT_EQ(session_->Error(), "Unknown identifier \"nosuch\"");

  EXPECT_EQ(text(u"i", u"42"), 0) << session_->Error();
  EXPECT_EQ(shown(u"i"), "42");
  // Only the characters the size gives are read.
  EXPECT_EQ(text(u"i", u"4299", 2), 0) << session_->Error();
  EXPECT_EQ(shown(u"i"), "42");
  // A text ends at its zero; a parameter answers to its name in any case.
  const char16_t withZero[] = {u'4', u'3', 0, u'9'};
  EXPECT_EQ(statement.SetParamValue(u"I", withZero, 4), 0) << session_->Error();
  EXPECT_EQ(shown(u"i"), "43");
  ClearError();
  EXPECT_EQ(text(u"i", u"abc"), -100);
  EXPECT_NE(LastError(), 0);
  EXPECT_EQ(text(u"i", u"", -1), 0);
  EXPECT_EQ(shown(u"i"), "<null>");

  EXPECT_EQ(text(u"s", u"hello world", 5), 0) << session_->Error();
  EXPECT_EQ(shown(u"s"), "hello");

  // Blob bytes: exactly Size of them; none or -1 is a null.
  const uint8_t bytes[] = {0, 1, 2, 0xFF, 0xEE, 0xDD};
  EXPECT_EQ(statement.SetParamValue(u"b", bytes, 4), 0) << session_->Error();
  const TZelDataValue& stored = statement.Parameters().FindVariable(u"b")->Value();
  ASSERT_EQ(stored.BlobLength(), 4);
  EXPECT_EQ(std::memcmp(stored.Blob(), bytes, 4), 0);
  EXPECT_EQ(statement.SetParamValue(u"b", bytes, 0), 0);
  EXPECT_EQ(shown(u"b"), "<null>");
  EXPECT_EQ(statement.SetParamValue(u"b", nullptr, -1), 0);
  EXPECT_EQ(shown(u"b"), "<null>");

  // An untyped parameter reads every value as a literal afresh; what is
  // no literal stays text.
  struct Untyped {
    const char16_t* Text;
    int ColumnType;
  } untyped[] = {{u"12", ctBigInt}, {u"abc", ctWideString}, {u"2.5", ctFloat}, {u"true", ctBoolean},
                 {u"01.02.2020", ctDate}, {u"13", ctBigInt}};
  for (const Untyped& u : untyped) {
    EXPECT_EQ(text(u"u", u.Text), 0) << U(u.Text);
    EXPECT_EQ(statement.Parameters().FindVariable(u"u")->ColumnType(), u.ColumnType) << U(u.Text);
  }
  EXPECT_EQ(text(u"u", u"", -1), 0);
  EXPECT_EQ(shown(u"u"), "<null>");

  // Clearing empties every value.
  EXPECT_EQ(text(u"i", u"7"), 0);
  statement.ClearParams();
  EXPECT_TRUE(TZelDataType::IsEmpty(statement.Parameters().FindVariable(u"i")->Value()));
}

TEST_F(Statement, ParameterValuesFromTheProceduralLanguage) {
  TZelStatement statement(catalog_.get());
  ASSERT_EQ(statement.AddParameter(u"i", ctInteger, 0), 0);
  ASSERT_EQ(statement.AddParameter(u"u", 0, 0), 0);
  const TZelDataType* bigint = TZelDataType::GetDataType(ctBigInt, true, 6);
  TZelValueGuard value(bigint);
  bigint->SetInteger(value.Value, 9);
  EXPECT_EQ(statement.SetParamValue(u"i", value.Value, bigint), 0);
  EXPECT_EQ(U(ValueToText(statement.Parameters().FindVariable(u"i")->Value(),
                          statement.Parameters().FindVariable(u"i")->DataType())),
            "9");
  EXPECT_EQ(statement.SetParamValue(u"u", value.Value, bigint), 0);
  EXPECT_EQ(statement.Parameters().FindVariable(u"u")->ColumnType(), ctBigInt);
  // An unknown name is a failure, not a success.
  ClearError();
  EXPECT_EQ(statement.SetParamValue(u"nosuch", value.Value, bigint), -50);
  EXPECT_EQ(LastError(), 50);
  // A value given without its type cannot be read: a clear failure, typed
  // parameter or untyped, and the parameter keeps what it held.
  ASSERT_EQ(statement.AddParameter(u"v", 0, 0), 0);
  for (const char16_t* name : {u"i", u"v"}) {
    ClearError();
    int16_t answer = 0;
    EXPECT_NO_THROW(answer = statement.SetParamValue(name, value.Value, nullptr)) << U(name);
    EXPECT_EQ(answer, -43) << U(name);
    EXPECT_EQ(LastError(), zel::err::kTypeMismatch) << U(name);
  }
  EXPECT_EQ(U(ValueToText(statement.Parameters().FindVariable(u"i")->Value(),
                          statement.Parameters().FindVariable(u"i")->DataType())),
            "9");
}

}  // namespace
