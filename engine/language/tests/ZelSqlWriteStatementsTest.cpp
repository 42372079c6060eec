// INSERT, UPDATE and DELETE without a catalog: what the parser builds for
// each form, the texts the trees print (which read back), and the errors of
// bad texts with their code, message and place.
#include <gtest/gtest.h>

#include "engine/language/expressions/ZelSearchCondition.h"
#include "engine/language/sql/ZelSqlCommandWrite.h"
#include "engine/language/tests/LanguageTestSupport.h"
#include "engine/language/tests/SqlStatementSupport.h"

namespace {

using namespace sqlparsetest;

class SqlWriteStatements : public langtest::EngineTest {};

// Each form prints as the trees write it, and the print reads back to
// itself.
TEST_F(SqlWriteStatements, FormsPrintAndReadBack) {
  struct Case {
    const char16_t* Text;
    const char16_t* Printed;
  } cases[] = {
      // Two blanks before VALUES and one after the list, as written.
      {u"INSERT INTO t (a, b) VALUES (1, 2)", u"INSERT INTO t ([a], [b])  VALUES(1, 2) "},
      {u"insert into t values (1, 'x''y', NULL)", u"INSERT INTO t VALUES(1, 'x''y', NULL) "},
      // The value list accepts one leading comma.
      {u"INSERT INTO t VALUES (, 1, 2)", u"INSERT INTO t VALUES(1, 2) "},
      {u"INSERT INTO t SELECT * FROM s", u"INSERT INTO t SELECT * FROM s"},
      {u"INSERT INTO t (a) SELECT b FROM s ORDER BY b", u"INSERT INTO t ([a])  SELECT [b] FROM s ORDER BY [b]"},
      {u"INSERT INTO t (a) VALUES SELECT b FROM s", u"INSERT INTO t ([a])  SELECT [b] FROM s"},
      {u"INSERT INTO t VALUES SELECT b FROM s", u"INSERT INTO t SELECT [b] FROM s"},
      // VALUES before the end leaves the command without values.
      {u"INSERT INTO t (a) VALUES", u"INSERT INTO t ([a])  VALUES"},
      {u"INSERT INTO [my t] (\"x y\") VALUES (:p + 1)", u"INSERT INTO [my t] ([x y])  VALUES(:p + (1)) "},
      {u"UPDATE t SET a = b, b = a WHERE a = 1", u"UPDATE t SET [a] = [b], [b] = [a] WHERE [a] = 1"},
      {u"UPDATE t SET a = (SELECT MAX(x) FROM s), b = 2", u"UPDATE t SET [a] = (SELECT MAX([x]) FROM s), [b] = 2"},
      {u"UPDATE t SET t.a = 'it''s'", u"UPDATE t SET [t.a] = 'it''s'"},
      {u"DELETE FROM t WHERE a = 1", u"DELETE FROM t WHERE [a] = 1"},
      {u"DELETE FROM t", u"DELETE FROM t"},
      {u"DELETE FROM t WHERE a IN (SELECT b FROM u);", u"DELETE FROM t WHERE [a] IN (SELECT [b] FROM u) "},
  };
  for (const Case& c : cases) {
    const auto commands = ParseStatements(c.Text);
    ASSERT_EQ(commands.size(), 1u) << U(c.Text);
    const String printed = commands[0]->SqlText();
    EXPECT_EQ(U(printed), U(c.Printed)) << U(c.Text);
    const auto again = ParseStatements(printed);
    ASSERT_EQ(again.size(), 1u) << U(printed);
    EXPECT_EQ(U(again[0]->SqlText()), U(printed));
  }
}

TEST_F(SqlWriteStatements, InsertLists) {
  auto insert = ParseCommand<TZelSqlInsertCommand>(u"INSERT INTO t (a, t.b) VALUES (1, :p)");
  ASSERT_NE(insert, nullptr);
  EXPECT_EQ(U(insert->TableName()), "t");
  ASSERT_EQ(insert->ColumnCount(), 2);
  EXPECT_EQ(U(insert->GetColumnName(0)), "a");
  EXPECT_EQ(U(insert->GetColumnName(1)), "t.b");
  ASSERT_EQ(insert->ValueCount(), 2);
  EXPECT_TRUE(insert->GetValue(1)->LoneFactor()->IsParam());
  EXPECT_EQ(insert->SourceQuery(), nullptr);
  EXPECT_EQ(U(insert->TableList()), "\"t\"");

  auto select = ParseCommand<TZelSqlInsertCommand>(u"INSERT INTO t SELECT a FROM u, v");
  ASSERT_NE(select->SourceQuery(), nullptr);
  EXPECT_EQ(select->SourceQuery()->ParentCommand(), select.get());
  EXPECT_EQ(select->ColumnCount(), 0);
  EXPECT_EQ(U(select->TableList()), "\"t\",\"u\",\"v\"");
  // Execution runs the source query into a table and reads that instead.
  std::unique_ptr<TZelSqlQuery> former = select->ReplaceSourceQuery(u"tmp1");
  ASSERT_NE(former, nullptr);
  EXPECT_EQ(U(former->SqlText()), "SELECT [a] FROM u, v");
  EXPECT_EQ(U(select->SqlText()), "INSERT INTO t TABLE tmp1");
  EXPECT_EQ(U(select->TableList()), "\"t\",\"tmp1\"");

  auto bare = ParseCommand<TZelSqlInsertCommand>(u"INSERT INTO t (a) VALUES");
  EXPECT_EQ(bare->ValueCount(), 0);
  EXPECT_EQ(bare->SourceQuery(), nullptr);
}

TEST_F(SqlWriteStatements, UpdateListsRunInParallel) {
  auto update = ParseCommand<TZelSqlUpdateCommand>(u"UPDATE t SET a = 1, b = (SELECT MAX(x) FROM s), c = a + 1 WHERE a > 0");
  ASSERT_NE(update, nullptr);
  ASSERT_EQ(update->ColumnCount(), 3);
  EXPECT_EQ(update->ExpressionCount(), 3);
  EXPECT_EQ(update->SubQueryCount(), 3);
  EXPECT_TRUE(update->HasSubQueries());
  EXPECT_NE(update->GetExpression(0), nullptr);
  EXPECT_EQ(update->GetSubQuery(0), nullptr);
  EXPECT_EQ(update->GetExpression(1), nullptr);
  ASSERT_NE(update->GetSubQuery(1), nullptr);
  EXPECT_EQ(update->GetSubQuery(1)->ParentCommand(), update.get());
  EXPECT_NE(update->GetExpression(2), nullptr);
  EXPECT_NE(update->SearchCondition(), nullptr);

  // Execution puts the subquery's value in its place.
  update->ReplaceExpression(1, ParseExpr(u"7"));
  std::unique_ptr<TZelSqlQuery> query = update->ReplaceSubquery(1, nullptr);
  ASSERT_NE(query, nullptr);
  EXPECT_FALSE(update->HasSubQueries());
  EXPECT_EQ(U(update->SqlText()), "UPDATE t SET [a] = 1, [b] = 7, [c] = [a] + (1) WHERE [a] > 0");

  // Visiting: the command, the values, WHERE, then the subqueries.
  struct Kinds : TZelSyntaxNodeVisitor {
    void PerformOperation(TZelSyntaxNode& Node) override {
      if (dynamic_cast<TZelSqlQuery*>(&Node)) Order += 'Q';
      else if (dynamic_cast<TZelSqlCommand*>(&Node)) Order += 'C';
      else if (dynamic_cast<TZelExpression*>(&Node)) Order += 'E';
      else if (dynamic_cast<TZelSearchCondition*>(&Node)) Order += 'W';
    }
    std::string Order;
  };
  auto visited = ParseCommand<TZelSqlUpdateCommand>(u"UPDATE t SET a = 1, b = (SELECT x FROM s) WHERE a > 0");
  Kinds kinds;
  visited->TraverseDepthFirst(kinds);
  ASSERT_FALSE(kinds.Order.empty());
  EXPECT_EQ(kinds.Order.substr(0, 2), "CE");
  EXPECT_LT(kinds.Order.find('W'), kinds.Order.find('Q'));
}

// Every bad text names its error, message and place.
TEST_F(SqlWriteStatements, ErrorsWithCodeMessageAndPlace) {
  const StatementError cases[] = {
      // The count is checked before the comma is read: the error stands at
      // the comma before the 3.
      {u"INSERT INTO t (a, b) VALUES (1, 2, 3)", 150, "The value list contains more items the the column list", 1,
       34},
      {u"INSERT INTO t (a) VALUES (1,\n 2)", 150, "The value list contains more items the the column list", 1, 28},
      {u"INSERT INTO t (a+1) VALUES (1)", 56, "\"<name of table, index, column etc.>\" expected but \"a\" found", 1,
       16},
      {u"INSERT INTO t (1) VALUES (1)", 56, "\"<name of table, index, column etc.>\" expected but \"1\" found", 1, 16},
      {u"INSERT INTO t (a) 1", 56, "\"VALUES\" expected but \"1\" found", 1, 19},
      {u"INSERT INTO t VALUES", 56, "\"(\" expected but \"<end of statement>\" found", 1, 21},
      {u"INSERT INTO t VALUES 1", 56, "\"(\" expected but \"1\" found", 1, 22},
      {u"INSERT INTO t 1", 56, "\"(\" expected but \"1\" found", 1, 15},
      {u"INSERT t VALUES (1)", 56, "\"INTO\" expected but \"t\" found", 1, 8},
      {u"INSERT INTO VALUES (1)", 56, "\"<identifier>\" expected but \"VALUES\" found", 1, 13},
      {u"INSERT INTO t VALUES (1,, 2)", 56, "\"<identifier>\" expected but \",\" found", 1, 25},
      {u"INSERT INTO t VALUES (,, 1)", 56, "\"<identifier>\" expected but \",\" found", 1, 24},
      {u"INSERT INTO t VALUES (1", 56, "\")\" expected but \"<end of statement>\" found", 1, 24},
      {u"INSERT INTO t VALUES (1) x", 56, "\"<end of statement>\" expected but \"x\" found", 1, 26},
      // A parenthesis after "=" always starts a query.
      {u"UPDATE t SET a = (b + 1)", 56, "\"SELECT\" expected but \"b\" found", 1, 19},
      {u"UPDATE t SET a + 1 = 2", 56, "\"<name of table, index, column etc.>\" expected but \"a\" found", 1, 14},
      {u"UPDATE t a = 1", 56, "\"SET\" expected but \"a\" found", 1, 10},
      {u"UPDATE t SET a 1", 56, "\"=\" expected but \"1\" found", 1, 16},
      {u"UPDATE t SET a = 1,", 56, "\"<identifier>\" expected but \"<end of statement>\" found", 1, 20},
      {u"UPDATE t SET a = (SELECT x FROM s", 56, "\")\" expected but \"<end of statement>\" found", 1, 34},
      {u"DELETE t", 56, "\"FROM\" expected but \"t\" found", 1, 8},
      {u"DELETE FROM 1", 56, "\"<identifier>\" expected but \"1\" found", 1, 13},
      {u"DELETE FROM t WHERE", 56, "\"<identifier>\" expected but \"<end of statement>\" found", 1, 20},
  };
  ExpectStatementErrors(cases);
}

// The nesting limit of the expression rules holds inside values.
TEST_F(SqlWriteStatements, NestingLimitInsideValues) {
  String deep = u"INSERT INTO t VALUES (";
  for (int i = 0; i < 2000; ++i) deep += u"(";
  deep += u"1";
  for (int i = 0; i < 2000; ++i) deep += u")";
  deep += u")";
  EXPECT_EQ(ErrorOfParse([&] { ParseStatements(deep); }).Code, 60);
  // A long value list is read in a loop, whatever its length.
  String wide = u"INSERT INTO t VALUES (1";
  for (int i = 0; i < 20000; ++i) wide += u", 1";
  wide += u")";
  auto insert = ParseCommand<TZelSqlInsertCommand>(wide);
  ASSERT_NE(insert, nullptr);
  EXPECT_EQ(insert->ValueCount(), 20001);
}

}  // namespace
