// The statement rules and the query trees without a catalog: what the
// parser builds for each form of query, the errors of bad texts, the text
// round trip, and the structural services (optimisation, alias
// replacement, name lists, swapping and finding references, native texts).
#include <gtest/gtest.h>

#include "engine/language/tests/LanguageTestSupport.h"
#include "engine/language/tests/SqlStatementSupport.h"

namespace {

using namespace sqlparsetest;

// Parsing, printing and error reports of statement texts.
class SqlStatements : public langtest::EngineTest {};
// Services on parsed query trees: optimisation, alias replacement, name lists, join swaps and
// lookups, native join texts and copies.
class SqlQueryTrees : public langtest::EngineTest {};

// Printed SQL of any command, used to compare trees through their text.
String Text(const TZelSqlCommand& Command) { return Command.SqlText(); }

// ---- statements ---------------------------------------------------------------------------------

TEST_F(SqlStatements, StatementsSeparatedBySemicolons) {
  // One input, with the printed text of each command it must yield, in order.
  struct Case {
    const char16_t* Text;
    std::vector<const char16_t*> Printed;
  } cases[] = {
      {u"SELECT * FROM a; SELECT * FROM b", {u"SELECT * FROM a", u"SELECT * FROM b"}},
      {u"SELECT * FROM a;", {u"SELECT * FROM a"}},
      {u"SELECT * FROM a", {u"SELECT * FROM a"}},
      {u"SELECT a FROM t;\nTABLE u;(SELECT b FROM v);", {u"SELECT [a] FROM t", u"TABLE u", u"(SELECT [b] FROM v) "}},
  };
  for (const Case& c : cases) {
    // Every text here holds only queries. A parenthesised query prints with a trailing space, and
    // column names print in brackets.
    const auto commands = ParseStatements(c.Text);
    ASSERT_EQ(commands.size(), c.Printed.size()) << U(c.Text);
    for (size_t i = 0; i < commands.size(); ++i) {
      EXPECT_NE(dynamic_cast<TZelSqlQuery*>(commands[i].get()), nullptr);
      EXPECT_EQ(U(Text(*commands[i])), U(c.Printed[i])) << U(c.Text);
    }
  }
}

// What each form reads as, shown by the text the tree prints.
TEST_F(SqlStatements, FormsPrintAsParsed) {
  // The cases show the printing rules: TOP 0 prints nothing and AS is dropped. A label with a
  // space or dots prints in brackets. A join condition is wrapped in parentheses on a new line,
  // plain JOIN prints as INNER JOIN, and RIGHT or FULL gains OUTER. Parentheses round a lone FROM
  // join vanish, empty leading list items are dropped, and ASC is not printed.
  struct Case {
    const char16_t* Text;
    const char16_t* Printed;
  } cases[] = {
      {u"SELECT TOP 10 DISTINCT a FROM t", u"SELECT TOP 10 DISTINCT [a] FROM t"},
      // TOP 0 is no limit, as if it were not there.
      {u"SELECT TOP 0 a FROM t", u"SELECT [a] FROM t"},
      {u"SELECT TOP 1 a FROM t UNION SELECT TOP 2 b FROM u", u"SELECT TOP 1 [a] FROM t UNION SELECT TOP 2 [b] FROM u"},
      {u"SELECT a AS x, b y, c FROM t", u"SELECT [a] x, [b] y, [c] FROM t"},
      {u"SELECT a AS \"my label\", b [q], c AS x.y.z, d AS 'lit' FROM t",
       u"SELECT [a] [my label], [b] q, [c] [x.y.z], [d] lit FROM t"},
      {u"SELECT t.*, u.K, [v w].* FROM t, u", u"SELECT t.*, [u.K], [v w].* FROM t, u"},
      {u"SELECT * FROM t AS x, u y, \"my table\" z", u"SELECT * FROM t x, u y, [my table] z"},
      {u"SELECT * FROM a LEFT OUTER JOIN b ON a.k = b.k JOIN c ON b.k = c.k",
       u"SELECT * FROM a LEFT OUTER JOIN b\n\rON ([a.k] = [b.k]) INNER JOIN c\n\rON ([b.k] = [c.k])"},
      {u"SELECT * FROM a RIGHT JOIN b ON a.k = b.k FULL JOIN c ON c.k = b.k INNER JOIN d ON d.k = a.k",
       u"SELECT * FROM a RIGHT OUTER JOIN b\n\rON ([a.k] = [b.k]) FULL OUTER JOIN c\n\rON ([c.k] = [b.k]) INNER JOIN "
       u"d\n\rON ([d.k] = [a.k])"},
      {u"SELECT * FROM a CROSS JOIN b", u"SELECT * FROM a CROSS JOIN b"},
      {u"SELECT * FROM (a x JOIN b y ON x.k = y.k), c",
       u"SELECT * FROM a x INNER JOIN b y\n\rON ([x.k] = [y.k]), c"},
      {u"SELECT * FROM a JOIN b ON a.k = b.k UNION SELECT * FROM c",
       u"SELECT * FROM a INNER JOIN b\n\rON ([a.k] = [b.k]) UNION SELECT * FROM c"},
      // ALL and CORRESPONDING are kept in the tree only.
      {u"SELECT a FROM t UNION ALL CORRESPONDING BY (a) SELECT a FROM u INTERSECT TABLE v EXCEPT SELECT a FROM w",
       u"SELECT [a] FROM t UNION SELECT [a] FROM u INTERSECT TABLE v EXCEPT SELECT [a] FROM w"},
      {u"SELECT a, COUNT(*) FROM t WHERE a > 1 GROUP BY a HAVING COUNT(*) > 2 ORDER BY a, 2 DESC, t.a ASC",
       u"SELECT [a], COUNT(*) FROM t WHERE [a] > 1 GROUP BY [a] HAVING COUNT(*) > 2 ORDER BY [a], [2] DESC, [t.a]"},
      {u"SELECT , a, b FROM , t, u GROUP BY , a, b ORDER BY , a", u"SELECT [a], [b] FROM t, u GROUP BY [a], [b] ORDER BY [a]"},
      {u"SELECT x.a AS b FROM t x WHERE x.a > 1 ORDER BY x.a DESC",
       u"SELECT [x.a] b FROM t x WHERE [x.a] > 1 ORDER BY [x.a] DESC"},
      {u"TABLE t", u"TABLE t"},
      {u"(SELECT a FROM t) ORDER BY 1", u"(SELECT [a] FROM t)  ORDER BY [1]"},
  };
  for (const Case& c : cases) {
    // Each text holds a single query.
    auto query = ParseQueryText(c.Text);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(U(Text(*query)), U(c.Printed)) << U(c.Text);
  }
}

TEST_F(SqlStatements, TopDistinctLabelsAndElements) {
  // Labels are read per element by index; an element without AS or a trailing name, including the
  // qualified asterisk, gives an empty label.
  auto query = ParseQueryText(u"SELECT TOP 10 DISTINCT t.*, a AS x, b y, c FROM t");
  TZelSqlSelectExpression* select = SelectOf(*query);
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(select->TopCount(), 10);
  EXPECT_TRUE(select->IsDistinct());
  ASSERT_EQ(select->SelectElementCount(), 4);
  EXPECT_TRUE(select->GetSelectElement(0)->IsQualifiedAsterisk());
  EXPECT_EQ(U(select->GetSelectElement(0)->TableName()), "t");
  EXPECT_NE(select->GetSelectElement(1)->ScalarExpression(), nullptr);
  const char* labels[] = {"", "x", "y", ""};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(U(select->GetLabel(i)), labels[i]) << i;

  // A bare * is an unqualified asterisk, and a query without TOP or DISTINCT reports 0 and false.
  auto star = ParseQueryText(u"SELECT * FROM t");
  EXPECT_TRUE(SelectOf(*star)->GetSelectElement(0)->IsAsterisk());
  EXPECT_EQ(SelectOf(*star)->TopCount(), 0);
  EXPECT_FALSE(SelectOf(*star)->IsDistinct());
}

TEST_F(SqlStatements, JoinsChainToTheLeft) {
  // The comma splits FROM into two references: the chain ((a LEFT OUTER JOIN b) INNER JOIN c),
  // where each later join takes the earlier one as its left side, and d CROSS JOIN e.
  auto query = ParseQueryText(u"SELECT * FROM a LEFT OUTER JOIN b ON a.k = b.k JOIN c ON b.k = c.k, d CROSS JOIN e");
  TZelSqlSelectExpression* select = SelectOf(*query);
  ASSERT_EQ(select->TableReferences().GetCount(), 2);
  const TZelSqlTableReference* top = select->TableReferences().GetItem(0);
  ASSERT_TRUE(top->IsJoinedTable());
  EXPECT_EQ(top->JoinType(), tjtInnerJoin);
  EXPECT_EQ(U(top->TableReferenceRight()->TableName()), "c");
  const TZelSqlTableReference* inner = top->TableReferenceLeft();
  ASSERT_TRUE(inner->IsJoinedTable());
  EXPECT_EQ(inner->JoinType(), tjtLeftOuterJoin);
  EXPECT_EQ(U(inner->TableReferenceLeft()->TableName()), "a");
  EXPECT_EQ(U(inner->TableReferenceRight()->TableName()), "b");
  EXPECT_NE(inner->JoinCondition(), nullptr);
  // A cross join has no condition, and a joined reference reports an empty table name.
  const TZelSqlTableReference* cross = select->TableReferences().GetItem(1);
  EXPECT_EQ(cross->JoinType(), tjtCrossJoin);
  EXPECT_EQ(cross->JoinCondition(), nullptr);
  EXPECT_TRUE(cross->TableName().empty());
}

TEST_F(SqlStatements, JoinsAfterACrossJoinChainToTheLeft) {
  // A cross join has no ON to end its right side: a join word after that
  // side continues the chain, as after any other join. Only parentheses
  // nest a join on the right.
  struct Case {
    // Top is the outer join type and Left the join type of its left side, tjtNone for a plain
    // table; Right is the right side's table name, empty when that side is a parenthesised join.
    const char16_t* From;
    TZelJoinType Top, Left;
    const char* Right;
  } cases[] = {
      {u"a CROSS JOIN b RIGHT JOIN c ON b.k = c.k", tjtRightOuterJoin, tjtCrossJoin, "c"},
      {u"a CROSS JOIN b CROSS JOIN c", tjtCrossJoin, tjtCrossJoin, "c"},
      {u"a JOIN b ON a.k = b.k CROSS JOIN c", tjtCrossJoin, tjtInnerJoin, "c"},
      {u"a CROSS JOIN (b CROSS JOIN c)", tjtCrossJoin, tjtNone, ""},
      {u"a CROSS JOIN (b RIGHT JOIN c ON b.k = c.k)", tjtCrossJoin, tjtNone, ""},
  };
  for (const Case& c : cases) {
    auto query = ParseQueryText(String(u"SELECT * FROM ") + c.From);
    ASSERT_NE(query, nullptr);
    // The printed text reads back as the same tree.
    auto again = ParseQueryText(query->SqlText());
    ASSERT_NE(again, nullptr);
    // The expectations must hold for the parsed tree and for the tree read back from its print.
    for (const TZelSqlQuery* q : {query.get(), again.get()}) {
      const TZelSqlTableReference* top = SelectOf(*q)->TableReferences().GetItem(0);
      EXPECT_EQ(top->JoinType(), c.Top) << U(q->SqlText());
      EXPECT_EQ(top->TableReferenceLeft()->JoinType(), c.Left) << U(q->SqlText());
      EXPECT_EQ(U(top->TableReferenceRight()->TableName()), c.Right) << U(q->SqlText());
    }
    EXPECT_EQ(U(again->SqlText()), U(query->SqlText()));
  }
}

TEST_F(SqlStatements, SetOperationsNestToTheRightWithIntersectTighter) {
  // The text reads as t UNION ((u INTERSECT v) EXCEPT w). Each expression node holds one term and
  // the flags of the operator that links that term to the next node, and INTERSECT binds its two
  // operands into a single term.
  auto query = ParseQueryText(
      u"SELECT a FROM t UNION SELECT b FROM u INTERSECT ALL CORRESPONDING BY (x.a, b) TABLE v "
      u"EXCEPT ALL CORRESPONDING SELECT d FROM w");
  const TZelSqlTableExpression* top = query->TableExpression();
  EXPECT_TRUE(top->IsUnion());
  EXPECT_FALSE(top->WithDuplicates());
  EXPECT_EQ(top->CorrespondingFields(), nullptr);
  // The term holding t has no INTERSECT partner.
  EXPECT_EQ(top->TableTerm()->TableTerm(), nullptr);
  const TZelSqlTableExpression* rest = top->TableExpression();
  ASSERT_NE(rest, nullptr);
  EXPECT_FALSE(rest->IsUnion());
  EXPECT_TRUE(rest->WithDuplicates());
  // CORRESPONDING without BY: an empty list (the columns met by name).
  ASSERT_NE(rest->CorrespondingFields(), nullptr);
  EXPECT_TRUE(rest->CorrespondingFields()->empty());
  const TZelSqlTableTerm* intersect = rest->TableTerm();
  ASSERT_NE(intersect->TableTerm(), nullptr);
  EXPECT_TRUE(intersect->WithDuplicates());
  ASSERT_NE(intersect->CorrespondingFields(), nullptr);
  // The qualifier of x.a is dropped, so only column names are kept.
  EXPECT_EQ(*intersect->CorrespondingFields(), (std::vector<String>{u"a", u"b"}));
  // A TABLE operand lists its one table, quoted.
  EXPECT_EQ(U(intersect->TableTerm()->TablePrimitive()->TableList()), "\"v\"");
  ASSERT_NE(rest->TableExpression(), nullptr);
  // The EXCEPT operand w ends the chain.
  EXPECT_EQ(rest->TableExpression()->TableExpression(), nullptr);
  EXPECT_FALSE(query->IsPrimitiveQuery());
}

TEST_F(SqlStatements, OrderByNamePositionAndTableColumn) {
  // A number is kept as a column name, a qualifier stays part of the name, and DESCENDING counts
  // as descending.
  auto query = ParseQueryText(u"SELECT a FROM t ORDER BY a, 1 DESC, t.b ASC, [x y].c DESCENDING");
  const TZelSqlSortSpecificationList& order = query->SortOrder();
  struct Expect {
    const char* Column;
    bool Asc;
  } expected[] = {{"a", true}, {"1", false}, {"t.b", true}, {"x y.c", false}};
  ASSERT_EQ(order.GetCount(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(U(order.GetItem(i)->ColumnNameOrIdx()), expected[i].Column);
    EXPECT_EQ(order.GetItem(i)->Asc(), expected[i].Asc);
  }
  // In this form each column becomes ${name}, with a leading minus for descending order.
  EXPECT_EQ(U(order.GetZelText()), "${a}, -${1}, ${t.b}, -${x y.c}");
}

// Every bad text names its error, message and place.
TEST_F(SqlStatements, ErrorsWithCodeMessageAndPlace) {
  // Each case holds text, code, message, row and column. Columns count from 1 and may stand one
  // past the end: ORDER BY ends a 24-character text, so its error is at column 25, and the second
  // row's error is at column 16 after 15 characters. TOP takes whole numbers only: 1.5 and
  // 99999999999 are refused, while 2147483647 in kCorpus parses.
  const StatementError cases[] = {
      {u"SELECT TOP x a FROM t", 56, "\"<number>\" expected but \"x\" found", 1, 12},
      {u"SELECT TOP 1.5 a FROM t", 25, "Syntax error in expression \"1.5\"", 1, 12},
      {u"SELECT TOP 99999999999 a FROM t", 25, "Syntax error in expression \"99999999999\"", 1, 12},
      {u"SELECT a, , b FROM t", 56, "\"<identifier>\" expected but \",\" found", 1, 11},
      {u"SELECT , , a FROM t", 56, "\"<identifier>\" expected but \",\" found", 1, 10},
      {u"SELECT a FROM , , t", 56, "\"<identifier>\" expected but \",\" found", 1, 17},
      {u"SELECT a FROM t ORDER BY a,, b", 56, "\"<identifier>\" expected but \",\" found", 1, 28},
      {u"SELECT a FROM t ORDER BY", 56, "\"<identifier>\" expected but \"<end of statement>\" found", 1, 25},
      {u"SELECT a FROM t ORDER BY t.,", 56, "\"<identifier>\" expected but \",\" found", 1, 28},
      {u"SELECT a FROM t GROUP a", 56, "\"BY\" expected but \"a\" found", 1, 23},
      {u"SELECT a AS x. FROM t", 56, "\"<identifier>\" expected but \"FROM\" found", 1, 16},
      {u"SELECT a FROM t x y", 56, "\"<end of statement>\" expected but \"y\" found", 1, 19},
      {u"SELECT a t", 56, "\"FROM\" expected but \"<end of statement>\" found", 1, 11},
      {u"SELECT a FROM 1", 56, "\"<identifier>\" expected but \"1\" found", 1, 15},
      {u"SELECT * FROM a JOIN b", 56, "\"ON\" expected but \"<end of statement>\" found", 1, 23},
      {u"SELECT * FROM a LEFT b ON a.k = b.k", 56, "\"JOIN\" expected but \"b\" found", 1, 22},
      {u"SELECT * FROM (a JOIN b ON a.k = b.k", 56, "\")\" expected but \"<end of statement>\" found", 1, 37},
      {u"SELECT a FROM t UNION CORRESPONDING BY () SELECT a FROM u", 56,
       "\"<identifier>\" expected but \")\" found", 1, 41},
      {u"(SELECT a FROM t", 56, "\")\" expected but \"<end of statement>\" found", 1, 17},
      {u"SELECT a FROM t UNION", 56, "\"SELECT\" expected but \"<end of statement>\" found", 1, 22},
      {u"SELECT a FROM t;\n  SELECT b FROM", 56, "\"<identifier>\" expected but \"<end of statement>\" found", 2, 16},
      {u"SELECT a FROM t WHERE", 56, "\"<identifier>\" expected but \"<end of statement>\" found", 1, 22},
      {u"", 56, "\"SELECT\" expected but \"<end of statement>\" found", 1, 1},
      {u"SELECT a FROM t WHERE a > ALL SELECT b FROM u", 56, "\"(\" expected but \"SELECT\" found", 1, 31},
      {u"SELECT a FROM t WHERE EXISTS (SELECT b FROM u", 56, "\")\" expected but \"<end of statement>\" found", 1, 46},
      {u"SELECT a FROM t WHERE a IN (SELECT b FROM u ORDER BY b", 56,
       "\")\" expected but \"<end of statement>\" found", 1, 55},
      {u"SELECT a FROM t WHERE CONTAINS(a IN (*))", 56, "\"<string>\" expected but \"a\" found", 1, 32},
      {u"SELECT a FROM t WHERE CONTAINS('w' IN (t.))", 56, "\"<identifier>\" expected but \")\" found", 1, 42},
  };
  ExpectStatementErrors(cases);
}

// Queries nest within the expression rules' limit: subqueries and
// parenthesised table expressions count as levels.
TEST_F(SqlStatements, NestingLimitCoversQueries) {
  // Builds Depth copies of Open, then Inner, then Depth copies of Close.
  const auto nested = [](int Depth, const String& Open, const String& Inner, const String& Close) {
    String text;
    for (int i = 0; i < Depth; ++i) text += Open;
    text += Inner;
    for (int i = 0; i < Depth; ++i) text += Close;
    return text;
  };
  // Code is the error the text must give, 0 for none.
  struct Case {
    String Text;
    int Code;
  } cases[] = {
      {nested(40, u"(", u"SELECT a FROM t", u")"), 0},
      {nested(400, u"(", u"SELECT a FROM t", u")"), 60},
      {nested(20, u"SELECT a FROM t WHERE EXISTS (", u"SELECT b FROM u", u")"), 0},
      {nested(400, u"SELECT a FROM t WHERE EXISTS (", u"SELECT b FROM u", u")"), 60},
      {nested(20, u"SELECT a FROM t WHERE a IN (", u"SELECT b FROM u", u")"), 0},
      {nested(400, u"SELECT a FROM t WHERE (a IN (", u"SELECT b FROM u", u"))"), 60},
      {u"SELECT * FROM " + nested(600, u"(", u"a", u")"), 60},
      {u"SELECT * FROM " + nested(100, u"(", u"a", u")"), 0},
  };
  for (const Case& c : cases) {
    // The round trip runs inside the capture, so a reparse that throws shows up as a non-zero
    // code; an ASSERT here leaves only the lambda.
    const ParseError error = ErrorOfParse([&] {
      auto commands = ParseStatements(c.Text);
      // What parses prints and reads back.
      ASSERT_EQ(commands.size(), 1u);
      EXPECT_EQ(U(ParseQueryText(commands[0]->SqlText())->SqlText()), U(commands[0]->SqlText()));
    });
    // Only the first 80 characters are shown, as the deep texts run to thousands.
    EXPECT_EQ(error.Code, c.Code) << U(c.Text.substr(0, 80)) << ": " << error.Message;
  }
  // A long join chain counts one level per join.
  String joins = u"SELECT * FROM a0";
  // Builds a FROM of a0 followed by 600 cross joins, a1 to a600, with no parentheses at all.
  for (int i = 1; i <= 600; ++i) joins += u" CROSS JOIN a" + os::IntToStr(i);
  EXPECT_EQ(ErrorOfParse([&] { ParseStatements(joins); }).Code, 60);
}

// ---- text round trip ----------------------------------------------------------------------------

const char16_t* const kCorpus[] = {
    u"SELECT * FROM t",
    u"SELECT a FROM t",
    u"SELECT TOP 5 DISTINCT a, b FROM t",
    u"SELECT TOP 2147483647 * FROM t ORDER BY a",
    u"SELECT TOP 1 a FROM t UNION SELECT TOP 2 b FROM u",
    u"(SELECT TOP 3 a FROM t) ORDER BY 1",
    u"SELECT a AS x, b y, c FROM t",
    u"SELECT a AS \"a b\", b AS \"c]d\", c AS x.y FROM t",
    u"SELECT t.*, u.K FROM t, u",
    u"SELECT \"odd name\".* FROM \"odd name\"",
    u"SELECT * FROM t x, u AS y, [table] z",
    u"SELECT * FROM a LEFT OUTER JOIN b ON a.k = b.k JOIN c ON b.k = c.k",
    u"SELECT * FROM a RIGHT JOIN b ON a.k = b.k AND a.m < b.m",
    u"SELECT * FROM a FULL OUTER JOIN b ON (a.k = b.k OR a.k IS NULL)",
    u"SELECT * FROM a CROSS JOIN b CROSS JOIN c",
    u"SELECT * FROM a JOIN (b JOIN c ON b.k = c.k) ON a.k = b.k",
    u"SELECT * FROM (a x JOIN b y ON x.k = y.k) JOIN c ON c.k = y.k",
    u"SELECT a FROM t UNION SELECT b FROM u",
    u"SELECT a FROM t UNION ALL SELECT b FROM u EXCEPT SELECT c FROM v",
    u"SELECT a FROM t INTERSECT SELECT b FROM u UNION TABLE v",
    u"(SELECT a FROM t) UNION (SELECT a FROM u)",
    u"((SELECT a FROM t))",
    u"TABLE t INTERSECT TABLE u EXCEPT TABLE v",
    u"SELECT a FROM t ORDER BY a",
    u"SELECT a FROM t ORDER BY 1 DESC, t.a, b ASC",
    u"SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 1 ORDER BY 2 DESC",
    u"SELECT a FROM t WHERE a IN (SELECT b FROM u)",
    u"SELECT a FROM t WHERE a NOT IN (SELECT b FROM u WHERE b > 1 ORDER BY b)",
    u"SELECT a FROM t WHERE EXISTS (SELECT * FROM u WHERE u.k = t.k)",
    u"SELECT a FROM t WHERE NOT EXISTS (SELECT * FROM u) AND a > 1",
    u"SELECT a FROM t WHERE a > ALL (SELECT b FROM u) OR a < ANY (SELECT c FROM v)",
    u"SELECT a FROM t WHERE a = SOME (SELECT b FROM u UNION SELECT c FROM v)",
    u"SELECT a FROM t WHERE CONTAINS('word' IN (*))",
    u"SELECT a FROM t WHERE CONTAINS(:p IN (t.a, t.b)) AND NOT CONTAINS('x' IN (u.*))",
    u"SELECT a FROM t WHERE (a IN (SELECT b FROM u WHERE b IN (SELECT c FROM v)))",
    u"SELECT a + 1 AS n, CASE WHEN a > 1 THEN 'x' ELSE 'y' END FROM t WHERE a BETWEEN 1 AND 5",
    u"SELECT , a FROM , t GROUP BY , a ORDER BY , a",
    u"SELECT a FROM t; SELECT b FROM u;",
    u"SELECT [select] FROM [from] [where] ORDER BY [order]",
};

// For each corpus text, every command's print must parse back to the same print and keep its TOP
// count, and after optimisation it must still print text that parses back to itself.
TEST_F(SqlStatements, TextRoundTrip) {
  for (const char16_t* text : kCorpus) {
    const auto first = ParseStatements(text);
    ASSERT_FALSE(first.empty()) << U(text);
    for (const auto& command : first) {
      const String printed = command->SqlText();
      String again;
      // Each command is printed alone, so an entry with several statements is checked one query at
      // a time.
      const ParseError error = ErrorOfParse([&] { again = ParseQueryText(printed)->SqlText(); });
      EXPECT_EQ(error.Code, 0) << U(text) << " printed " << U(printed) << ": " << error.Message;
      EXPECT_EQ(U(again), U(printed)) << U(text);
      // The text carries the TOP count, or the query read back from it
      // returns more rows.
      if (const auto* query = dynamic_cast<const TZelSqlQuery*>(command.get()); query && SelectOf(*query))
        EXPECT_EQ(SelectOf(*ParseQueryText(printed))->TopCount(), SelectOf(*query)->TopCount()) << U(printed);
      // An optimised query prints text that reads back as well.
      auto optimised = ParseQueryText(printed);
      // The optimisation runs on a fresh parse of the print, which leaves command untouched.
      optimised->Optimize();
      const String simplified = optimised->SqlText();
      // The inner check sits inside the capture, so a throw while reparsing the optimised text
      // shows as a non-zero code.
      EXPECT_EQ(ErrorOfParse([&] { EXPECT_EQ(U(ParseQueryText(simplified)->SqlText()), U(simplified)); }).Code, 0)
          << U(simplified);
    }
  }
}

// ---- optimisation -------------------------------------------------------------------------------

TEST_F(SqlQueryTrees, Optimize) {
  // Aliases is the alias list after optimisation.
  struct Case {
    const char16_t* Text;
    const char16_t* Optimised;
    const char* Aliases;
  } cases[] = {
      {u"SELECT * FROM t", u"TABLE t", "\"t\""},
      {u"SELECT * FROM t x", u"TABLE t", "\"x\""},
      {u"SELECT * FROM t WHERE a = 1", u"SELECT * FROM t WHERE [a] = 1", "\"t\""},
      {u"SELECT DISTINCT * FROM t", u"SELECT DISTINCT * FROM t", "\"t\""},
      {u"SELECT TOP 5 * FROM t", u"SELECT TOP 5 * FROM t", "\"t\""},
      {u"SELECT * FROM a, b", u"SELECT * FROM a, b", "\"a\",\"b\""},
      {u"SELECT * FROM a CROSS JOIN b", u"SELECT * FROM a CROSS JOIN b", "\"a\",\"b\""},
      {u"SELECT t.* FROM t", u"SELECT t.* FROM t", "\"t\""},
      {u"(SELECT a FROM t) UNION (SELECT a FROM s)", u"(SELECT [a] FROM t)  UNION (SELECT [a] FROM s) ",
       "\"\",\"\""},
      {u"(SELECT a FROM t)", u"SELECT [a] FROM t", "\"t\""},
      {u"((SELECT * FROM t x))", u"TABLE t", "\"x\""},
      {u"(SELECT a FROM t UNION ALL SELECT * FROM u)", u"SELECT [a] FROM t UNION TABLE u", "\"t\",\"u\""},
      {u"SELECT * FROM t INTERSECT SELECT * FROM u EXCEPT SELECT * FROM v", u"TABLE t INTERSECT TABLE u EXCEPT TABLE v",
       "\"t\",\"u\",\"v\""},
      {u"SELECT a FROM t WHERE (a = 1 OR b = 2)", u"SELECT [a] FROM t WHERE [a] = 1 OR [b] = 2", "\"t\""},
      {u"SELECT a FROM t WHERE EXISTS (SELECT * FROM u)", u"SELECT [a] FROM t WHERE Exists(TABLE u) ", "\"t\""},
  };
  // A lone SELECT * over one table with no WHERE, DISTINCT or TOP becomes TABLE; its alias leaves
  // the text but stays in the alias list. Outer parentheses round a single query, a set expression
  // or a WHERE condition are removed. Parenthesised union operands stay and give empty aliases,
  // and EXISTS prints as Exists(...).
  for (const Case& c : cases) {
    auto query = ParseQueryText(c.Text);
    query->Optimize();
    EXPECT_EQ(U(query->SqlText()), U(c.Optimised)) << U(c.Text);
    EXPECT_EQ(U(query->AliasList()), c.Aliases) << U(c.Text);
  }
  // The flags of a collapsed parenthesised expression come along.
  auto query = ParseQueryText(u"(SELECT a FROM t UNION ALL CORRESPONDING BY (a) SELECT a FROM u)");
  query->Optimize();
  EXPECT_TRUE(query->TableExpression()->IsUnion());
  EXPECT_TRUE(query->TableExpression()->WithDuplicates());
  ASSERT_NE(query->TableExpression()->CorrespondingFields(), nullptr);
}

// ---- aliases and name lists ---------------------------------------------------------------------

TEST_F(SqlQueryTrees, ReplaceAliases) {
  struct Case {
    const char16_t* Text;
    const char16_t* Internal;  // given to the first reference; empty: the table name
    const char16_t* Replaced;
  } cases[] = {
      {u"SELECT x.a AS b FROM t x WHERE x.a > 1 ORDER BY x.a DESC", u"",
       u"SELECT [t.a] b FROM t x WHERE [t.a] > 1 ORDER BY [t.a] DESC"},
      {u"SELECT x.*, x.a FROM t x GROUP BY x.a HAVING x.a > 1 ORDER BY x.a", u"t1",
       u"SELECT t1.*, [t1.a] FROM t x GROUP BY [t1.a] HAVING [t1.a] > 1 ORDER BY [t1.a]"},
      {u"SELECT X.* FROM t x ORDER BY X.a", u"t1", u"SELECT X.* FROM t x ORDER BY [X.a]"},
      {u"SELECT x.a, y.b FROM t x JOIN u y ON x.k = y.k ORDER BY y.b", u"",
       u"SELECT [t.a], [u.b] FROM t x INNER JOIN u y\n\rON ([t.k] = [u.k]) ORDER BY [u.b]"},
      {u"SELECT t.a FROM t ORDER BY t.a", u"", u"SELECT [t.a] FROM t ORDER BY [t.a]"},
      {u"SELECT x.a FROM t x UNION SELECT y.b FROM u y ORDER BY y.b", u"",
       u"SELECT [t.a] FROM t x UNION SELECT [u.b] FROM u y ORDER BY [u.b]"},
      // One reference's alias is the other's table: each column keeps the
      // table its alias named, not the one a later renaming would give.
      {u"SELECT a.x, b.y FROM b a, c b WHERE a.x = b.y ORDER BY a.x, b.y", u"",
       u"SELECT [b.x], [c.y] FROM b a, c b WHERE [b.x] = [c.y] ORDER BY [b.x], [c.y]"},
  };
  // Each alias qualifier becomes the reference's internal name, or its table name when none is
  // set, across the select list, WHERE, GROUP BY, HAVING, ORDER BY and join conditions. The FROM
  // list keeps its aliases, and a qualifier that differs from the alias in case (X against x)
  // stays as written.
  for (const Case& c : cases) {
    auto query = ParseQueryText(c.Text);
    if (*c.Internal != 0) {
      // The cast takes the select of the first term, which is a select in every case here.
      TZelSqlSelectExpression* select = dynamic_cast<TZelSqlSelectExpression*>(query->TableExpression()->TableTerm()->TablePrimitive());
      // Sequence number 0 is the first table in FROM.
      TZelSqlTableReference* first = select->TableReferences().FindTableReferenceBySequenceNo(0);
      first->SetInternalName(c.Internal);
    }
    query->ReplaceAliases();
    EXPECT_EQ(U(query->SqlText()), U(c.Replaced)) << U(c.Text);
  }
}

TEST_F(SqlQueryTrees, CommaTextLists) {
  // Each list holds the names in FROM order, quoted and joined by commas.
  struct Case {
    const char16_t* Text;
    const char* Tables;
    const char* Aliases;
    const char* Internal;
  } cases[] = {
      {u"SELECT * FROM t", "\"t\"", "\"t\"", "\"t\""},
      {u"SELECT * FROM a JOIN b ON a.k = b.k, c", "\"a\",\"b\",\"c\"", "\"a\",\"b\",\"c\"", "\"a\",\"b\",\"c\""},
      {u"SELECT * FROM a x CROSS JOIN b y, c z", "\"a\",\"b\",\"c\"", "\"x\",\"y\",\"z\"", "\"a\",\"b\",\"c\""},
      {u"SELECT a FROM t x UNION TABLE u INTERSECT SELECT * FROM v w", "\"t\",\"u\",\"v\"", "\"x\",\"u\",\"w\"",
       "\"t\",\"u\",\"v\""},
      {u"(SELECT a FROM t) UNION SELECT b FROM u", "\"u\"", "\"\",\"u\"", "\"\",\"u\""},
      {u"SELECT * FROM [a b] \"c,d\"", "\"a b\"", "\"c,d\"", "\"a b\""},
  };
  // A parenthesised query adds no table, only an empty alias and internal name; with no internal
  // name set, the internal list repeats the table names; a name holding a comma stays whole inside
  // its quotes.
  for (const Case& c : cases) {
    auto query = ParseQueryText(c.Text);
    EXPECT_EQ(U(query->TableList()), c.Tables) << U(c.Text);
    EXPECT_EQ(U(query->AliasList()), c.Aliases) << U(c.Text);
    EXPECT_EQ(U(query->GetInternalNameList()), c.Internal) << U(c.Text);
  }
  // Splitting undoes the quoting, keeps the comma inside a quoted name and keeps an empty last
  // entry.
  EXPECT_EQ(zel::sql::SplitNameList(u"\"a\",\"c,d\",\"\""), (std::vector<String>{u"a", u"c,d", u""}));
}

TEST_F(SqlQueryTrees, SwapAndFindBySequenceNo) {
  // Swap exchanges the two sides: LEFT and RIGHT OUTER trade places, INNER, FULL and CROSS keep
  // their type, and the ON condition keeps its order.
  struct SwapCase {
    const char16_t* From;
    const char16_t* Swapped;
  } swaps[] = {
      {u"a LEFT OUTER JOIN b ON a.k = b.k", u"b RIGHT OUTER JOIN a\n\rON ([a.k] = [b.k])"},
      {u"a RIGHT JOIN b ON a.k = b.k", u"b LEFT OUTER JOIN a\n\rON ([a.k] = [b.k])"},
      {u"a JOIN b ON a.k = b.k", u"b INNER JOIN a\n\rON ([a.k] = [b.k])"},
      {u"a FULL JOIN b ON a.k = b.k", u"b FULL OUTER JOIN a\n\rON ([a.k] = [b.k])"},
      {u"a CROSS JOIN b", u"b CROSS JOIN a"},
  };
  for (const SwapCase& c : swaps) {
    auto query = ParseQueryText(String(u"SELECT * FROM ") + c.From);
    TZelSqlTableReference* join = SelectOf(*query)->TableReferences().GetItem(0);
    join->Swap();
    EXPECT_EQ(U(join->GetSqlText()), U(c.Swapped)) << U(c.From);
  }

  // Order lists the table met at each sequence number.
  struct FindCase {
    const char16_t* From;
    std::vector<const char*> Order;
  } finds[] = {
      {u"a JOIN b ON a.k = b.k, c", {"a", "b", "c"}},
      {u"a JOIN b ON a.k = b.k JOIN c ON b.k = c.k, d CROSS JOIN e", {"a", "b", "c", "d", "e"}},
      {u"a JOIN (b JOIN c ON b.k = c.k) ON a.k = b.k", {"a", "b", "c"}},
      {u"a", {"a"}},
  };
  // Numbers run left to right through chained and parenthesised joins and across comma items; the
  // count itself and -1 give null.
  for (const FindCase& c : finds) {
    auto query = ParseQueryText(String(u"SELECT * FROM ") + c.From);
    const TZelSqlTableReferenceList& list = SelectOf(*query)->TableReferences();
    for (size_t i = 0; i < c.Order.size(); ++i) {
      const TZelSqlTableReference* found = list.FindTableReferenceBySequenceNo(int(i));
      ASSERT_NE(found, nullptr) << U(c.From) << " " << i;
      EXPECT_EQ(U(found->TableName()), c.Order[i]) << U(c.From) << " " << i;
    }
    EXPECT_EQ(list.FindTableReferenceBySequenceNo(int(c.Order.size())), nullptr) << U(c.From);
    EXPECT_EQ(list.FindTableReferenceBySequenceNo(-1), nullptr) << U(c.From);
  }
  // Asked of the query instead of the select's list, the lookup gives null even for a plain FROM
  // a.
  EXPECT_EQ(ParseQueryText(u"SELECT * FROM a")->FindTableReferenceBySequenceNo(0), nullptr);
}

TEST_F(SqlQueryTrees, NativeTextOfJoins) {
  // Code is the error GetEasyText must raise, 0 for none; Text is its result when it succeeds.
  struct Case {
    const char16_t* From;
    int Code;
    const char* Text;
  } cases[] = {
      {u"a JOIN b ON a.k = b.k", 0, "a,Ia[${a.k}]=Ib[${b.k}]"},
      {u"a LEFT JOIN b ON b.k = a.k", 0, "a,La[${a.k}]=Lb[${b.k}]"},
      {u"a JOIN b ON a.k + 1 = b.k AND a.m = 2", 0, "a,Ia[(${a.k} + (1))]=Ib[${b.k}]"},
      {u"a JOIN b ON a.k = b.k JOIN c ON b.k = c.k", 0, "a,Ia[${a.k}]=Ib[${b.k}],Ib[${b.k}]=Ic[${c.k}]"},
      {u"a CROSS JOIN b", 187, ""},
      {u"a JOIN b ON a.k < b.k", 56, ""},
      {u"a JOIN b ON (a.k = b.k OR a.m = b.m)", 0, "a,Ia[${a.k}]=Ib[${b.k}]"},
      {u"a JOIN b ON NOT (a.k = b.k OR a.m = b.m)", 56, ""},
      {u"a JOIN b ON a.k IS NULL", 56, ""},
      {u"a JOIN b ON a.k + b.k = 1", 151, ""},
      {u"a JOIN b ON a.k = 1", 151, ""},
  };
  for (const Case& c : cases) {
    auto query = ParseQueryText(String(u"SELECT * FROM ") + c.From);
    String text;
    const ParseError error = ErrorOfParse([&] { text = SelectOf(*query)->TableReferences().GetItem(0)->GetEasyText(); });
    EXPECT_EQ(error.Code, c.Code) << U(c.From) << ": " << error.Message;
    if (c.Code == 0) EXPECT_EQ(U(text), c.Text) << U(c.From);
  }
  auto plain = ParseQueryText(u"SELECT * FROM t x");
  // A plain reference gives its table name alone, without its alias.
  EXPECT_EQ(U(SelectOf(*plain)->TableReferences().GetItem(0)->GetEasyText()), "t");
}

TEST_F(SqlQueryTrees, CopiesAreDeepAndComplete) {
  auto query = ParseQueryText(
      u"SELECT TOP 3 DISTINCT x.a AS n, t.* FROM t x JOIN u ON x.k = u.k WHERE x.a > 1 GROUP BY x.a "
      u"HAVING COUNT(*) > 1 UNION ALL CORRESPONDING BY (a) TABLE v ORDER BY 1 DESC");
  // Clone builds a separate tree: the select and its WHERE condition are new objects, while TOP,
  // labels, ALL and the CORRESPONDING list carry over.
  auto copy = query->Clone();
  EXPECT_EQ(U(copy->SqlText()), U(query->SqlText()));
  const TZelSqlSelectExpression* original = dynamic_cast<TZelSqlSelectExpression*>(query->TableExpression()->TableTerm()->TablePrimitive());
  const TZelSqlSelectExpression* copied = dynamic_cast<TZelSqlSelectExpression*>(copy->TableExpression()->TableTerm()->TablePrimitive());
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, original);
  EXPECT_EQ(copied->TopCount(), 3);
  EXPECT_EQ(U(copied->GetLabel(0)), "n");
  EXPECT_NE(copied->SearchCondition(), original->SearchCondition());
  EXPECT_TRUE(copy->TableExpression()->WithDuplicates());
  ASSERT_NE(copy->TableExpression()->CorrespondingFields(), nullptr);
  // The copy lives on alone.
  query.reset();
  // The ORDER BY list and the HAVING text are read after the original is destroyed, so they must
  // belong to the copy.
  EXPECT_EQ(copy->SortOrder().GetCount(), 1);
  EXPECT_FALSE(copy->SortOrder().GetItem(0)->Asc());
  EXPECT_NE(copy->SqlText().find(u"HAVING COUNT(*) > 1"), String::npos);
}

}  // namespace
