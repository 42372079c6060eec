// The subquery comparison and the full-text predicate as the parser builds
// them: normalisation, texts, copies that share the subquery, alias
// replacement reaching into the subquery, and the refusal to prepare
// before result sets exist.
#include <gtest/gtest.h>

#include "engine/language/tests/LanguageTestSupport.h"
#include "engine/language/tests/SqlStatementSupport.h"

namespace {

using namespace sqlparsetest;

// Fixture for the subquery comparison tests; like the one below it takes all of its setup from
// langtest::EngineTest and adds nothing of its own.
class SqlSubQueryComparison : public langtest::EngineTest {};
class SqlPredicates : public langtest::EngineTest {};

// Returns the first boolean factor of the condition's first boolean term. Each test text here
// holds a single predicate, so this is the predicate under test, and a dynamic_cast on it shows
// which predicate class the parser built.
TZelBooleanFactor* FirstOf(const TZelSearchCondition& Condition) { return Condition.BooleanTerm()->BooleanFactor(); }

// Checks how each EXISTS, IN and quantified form is recorded straight after parsing, before any
// optimisation: the operator as written, the ALL and NOT flags, and whether there is a left
// expression.
TEST_F(SqlSubQueryComparison, ParsedForms) {
  struct Case {
    const char16_t* Condition;
    TZelComparisonOperator Operator;
    // HasLeft is false only for EXISTS, the one form with nothing on its left side.
    bool IsAll, IsNot, HasLeft;
  } cases[] = {
      {u"EXISTS (SELECT * FROM u)", tcoExists, false, false, false},
      {u"NOT EXISTS (SELECT * FROM u)", tcoExists, false, true, false},
      {u"I IN (SELECT K FROM u)", tcoIn, false, false, true},
      {u"I NOT IN (SELECT K FROM u)", tcoIn, false, true, true},
      {u"I > ALL (SELECT K FROM u)", tcoGreater, true, false, true},
      {u"I > all (SELECT K FROM u)", tcoGreater, true, false, true},
      {u"I > ANY (SELECT K FROM u)", tcoGreater, false, false, true},
      {u"NOT I <= SOME (SELECT K FROM u)", tcoLessOrEqual, false, true, true},
      {u"I = ANY ((SELECT K FROM u) UNION SELECT N FROM v)", tcoEqual, false, false, true},
  };
  // A lowercase quantifier and a parenthesised UNION subquery must give the same fields as the
  // plain forms do.
  for (const Case& c : cases) {
    auto condition = ParseCond(c.Condition);
    auto* comparison = dynamic_cast<TZelSqlSubQueryComparison*>(FirstOf(*condition));
    ASSERT_NE(comparison, nullptr) << U(c.Condition);
    EXPECT_EQ(comparison->ComparisonOperator(), c.Operator) << U(c.Condition);
    EXPECT_EQ(comparison->IsAll(), c.IsAll) << U(c.Condition);
    EXPECT_EQ(comparison->IsNot(), c.IsNot) << U(c.Condition);
    EXPECT_EQ(comparison->ExpressionLeft() != nullptr, c.HasLeft) << U(c.Condition);
    ASSERT_NE(comparison->SubQuery(), nullptr);
    // No sub result set has been assigned yet, so right after parsing the index is still -1.
    EXPECT_EQ(comparison->SubResultSetIndexNo(), -1);
  }
  // A value list stays a value list.
  auto values = ParseCond(u"I IN (1, 2)");
  // A parenthesised list of plain values must not become a subquery comparison; it is kept in the
  // factor's value set instead.
  EXPECT_EQ(dynamic_cast<TZelSqlSubQueryComparison*>(FirstOf(*values)), nullptr);
  EXPECT_NE(FirstOf(*values)->ValueSet(), nullptr);
}

// Optimize rewrites some forms: "= ANY" and "= SOME" turn into IN, and an IN subquery gets ORDER
// BY its first column in place of the user's sort. The other forms keep both their operator and
// their own ORDER BY.
TEST_F(SqlSubQueryComparison, Normalize) {
  struct Case {
    const char16_t* Condition;
    int Code;
    TZelComparisonOperator Operator;
    // Left empty when Code is nonzero, because the loop skips the text checks in that case.
    const char* SubQueryText;  // with its ORDER BY
  } cases[] = {
      {u"I = ANY (SELECT K FROM u)", 0, tcoIn, "SELECT [K] FROM u ORDER BY [1]"},
      {u"I = SOME (SELECT K FROM u)", 0, tcoIn, "SELECT [K] FROM u ORDER BY [1]"},
      {u"I = ALL (SELECT K FROM u)", 0, tcoEqual, "SELECT [K] FROM u"},
      {u"I > ANY (SELECT K FROM u ORDER BY K)", 0, tcoGreater, "SELECT [K] FROM u ORDER BY [K]"},
      {u"I IN (SELECT K FROM u ORDER BY N DESC, K)", 0, tcoIn, "SELECT [K] FROM u ORDER BY [1]"},
      {u"I IN (SELECT TOP 3 K FROM u)", 0, tcoIn, "SELECT TOP 3 [K] FROM u ORDER BY [1]"},
      {u"I IN (SELECT TOP 3 K FROM u ORDER BY K)", 187, tcoIn, ""},
      {u"I IN (SELECT TOP 3 K FROM u UNION SELECT N FROM v ORDER BY 1)", 0, tcoIn,
       "SELECT TOP 3 [K] FROM u UNION SELECT [N] FROM v ORDER BY [1]"},
      {u"I IN (SELECT * FROM u)", 0, tcoIn, "TABLE u ORDER BY [1]"},
      {u"EXISTS (SELECT * FROM u ORDER BY K)", 0, tcoExists, "TABLE u ORDER BY [K]"},
      {u"NOT (I IN (SELECT K FROM u))", 0, tcoIn, "SELECT [K] FROM u ORDER BY [1]"},
  };
  for (const Case& c : cases) {
    auto condition = ParseCond(c.Condition);
    // ErrorOfParse turns an exception thrown by Optimize into a code and a message, so an expected
    // refusal does not end the test.
    const ParseError error = ErrorOfParse([&] { condition->Optimize(); });
    EXPECT_EQ(error.Code, c.Code) << U(c.Condition) << ": " << error.Message;
    // Only TOP together with an ORDER BY inside the subquery is refused. TOP on its own is
    // accepted, and so is TOP in a UNION whose ORDER BY belongs to the whole union.
    if (c.Code != 0) {
      EXPECT_EQ(error.Message, "This feature is not supported: TOP in sub-query");
      continue;
    }
    auto* comparison = dynamic_cast<TZelSqlSubQueryComparison*>(FirstOf(*condition));
    ASSERT_NE(comparison, nullptr) << U(c.Condition);
    EXPECT_EQ(comparison->ComparisonOperator(), c.Operator) << U(c.Condition);
    // For example, "I IN (SELECT * FROM u)" prints as "TABLE u ORDER BY [1]": a star select prints
    // in TABLE form and carries the added sort.
    EXPECT_EQ(U(comparison->SubQuery()->SqlText()), c.SubQueryText) << U(c.Condition);
    // A condition is optimised again whenever its statement is (a join
    // condition at parse time and with its query): the sort by the first
    // column put there the first time is not taken for the user's ORDER BY.
    const ParseError again = ErrorOfParse([&] { condition->Optimize(); });
    EXPECT_EQ(again.Code, 0) << U(c.Condition) << ": " << again.Message;
    // The second pass must leave the text exactly as the first pass left it. A TOP 3 subquery that
    // now holds ORDER BY [1] must still be accepted and not refused under the TOP rule.
    EXPECT_EQ(U(comparison->SubQuery()->SqlText()), c.SubQueryText) << U(c.Condition);
  }
}

// Checks the same rule at statement level, where the join condition has already been optimised
// once by the parser.
TEST_F(SqlSubQueryComparison, JoinConditionWithTopSubQuerySurvivesTheQueryOptimize) {
  // The parser optimises a join condition; the statement optimises the
  // whole query once more.
  auto query = ParseQueryText(u"SELECT * FROM t JOIN s ON t.I IN (SELECT TOP 3 K FROM u)");
  ASSERT_NE(query, nullptr);
  // A result of code 0 shows that the sort added during the parser's pass is not mistaken for a
  // user ORDER BY under TOP.
  const ParseError error = ErrorOfParse([&] { query->Optimize(); });
  EXPECT_EQ(error.Code, 0) << error.Message;
}

// Checks the printed forms. An ORDER BY inside a subquery is dropped from the text, SOME prints as
// ANY, and an empty column list prints as *.
TEST_F(SqlPredicates, Texts) {
  struct Case {
    const char16_t* Condition;
    const char* Sql;
    // Easy is the placeholder text that GetEasyText returns: one wording for subquery comparisons
    // and another for CONTAINS.
    const char* Easy;
  } cases[] = {
      {u"EXISTS (SELECT * FROM u)", "Exists(SELECT * FROM u) ", "NOT YET IMPLEMENTED"},
      {u"NOT EXISTS (SELECT K FROM u ORDER BY K)", "NOT Exists(SELECT [K] FROM u) ", "NOT YET IMPLEMENTED"},
      {u"I NOT IN (SELECT K FROM u)", "NOT [I] IN (SELECT [K] FROM u) ", "NOT YET IMPLEMENTED"},
      {u"I > ALL (SELECT K FROM u)", "[I] > ALL (SELECT [K] FROM u) ", "NOT YET IMPLEMENTED"},
      {u"I <> SOME (SELECT K FROM u)", "[I] <> ANY (SELECT [K] FROM u) ", "NOT YET IMPLEMENTED"},
      {u"CONTAINS('word' IN (*))", "CONTAINS('word' IN (*))", "<Not yet implemented>"},
      {u"CONTAINS('word' IN ())", "CONTAINS('word' IN (*))", "<Not yet implemented>"},
      {u"NOT CONTAINS(:p IN (t.a, t.b))", "NOT CONTAINS(:p IN (t.a, t.b))", "<Not yet implemented>"},
      {u"CONTAINS('w' IN (a, [b c], t.*))", "CONTAINS('w' IN (t.a, t.[b c], t.*))", "<Not yet implemented>"},
      // A column without a table belongs to the table the others name.
      {u"CONTAINS('w' IN (t.a, b))", "CONTAINS('w' IN (t.a, t.b))", "<Not yet implemented>"},
      // Two tables read back as written (and are refused when prepared).
      {u"CONTAINS('w' IN (t.a, u.b))", "CONTAINS('w' IN (t.a, u.b))", "<Not yet implemented>"},
  };
  for (const Case& c : cases) {
    auto condition = ParseCond(c.Condition);
    // Subquery comparisons print with a trailing space and CONTAINS prints without one; the
    // expected strings keep both forms exactly.
    EXPECT_EQ(U(condition->SqlText()), c.Sql) << U(c.Condition);
    EXPECT_EQ(U(FirstOf(*condition)->GetEasyText()), c.Easy) << U(c.Condition);
    // The text reads back as itself.
    EXPECT_EQ(U(ParseCond(condition->SqlText())->SqlText()), c.Sql) << U(c.Condition);
  }
}

// Checks the table and columns that CONTAINS keeps. Both * and an empty list give a single empty
// column name, and the first table named becomes the full-text table, so "t.a, u.*" gives table t
// with the columns "a" and "".
TEST_F(SqlPredicates, FullTextColumns) {
  struct Case {
    const char16_t* Condition;
    const char* Table;
    // One entry per listed column, in the written order, each held without its table prefix.
    std::vector<String> Columns;
  } cases[] = {
      {u"CONTAINS('w' IN (*))", "", {u""}},
      {u"CONTAINS('w' IN ())", "", {u""}},
      {u"CONTAINS('w' IN (a))", "", {u"a"}},
      {u"CONTAINS('w' IN (t.a, u.*))", "t", {u"a", u""}},
      {u"CONTAINS(:p IN (a, t.b))", "t", {u"a", u"b"}},
  };
  for (const Case& c : cases) {
    auto condition = ParseCond(c.Condition);
    auto* predicate = dynamic_cast<TZelSqlFulltextPredicate*>(FirstOf(*condition));
    ASSERT_NE(predicate, nullptr) << U(c.Condition);
    // Every CONTAINS predicate reports tcoContains, whatever its column list is.
    EXPECT_EQ(predicate->ComparisonOperator(), tcoContains);
    EXPECT_EQ(U(predicate->FullTextTableName()), c.Table) << U(c.Condition);
    EXPECT_EQ(predicate->SearchColumnNames(), c.Columns) << U(c.Condition);
  }
}

// Clone copies the predicate and its left expression, but both copies hold the same subquery
// object through a shared_ptr.
TEST_F(SqlPredicates, CopiesShareTheSubquery) {
  auto condition = ParseCond(u"I > ALL (SELECT K FROM u)");
  auto* comparison = dynamic_cast<TZelSqlSubQueryComparison*>(FirstOf(*condition));
  ASSERT_NE(comparison, nullptr);
  // held is a third owner alongside the original and the copy. The use counts 3, 2 and 1 trace
  // each owner letting go in turn.
  const std::shared_ptr<TZelSqlQuery> held = comparison->SharedSubQuery();
  auto copy = condition->Clone();
  auto* copied = dynamic_cast<TZelSqlSubQueryComparison*>(FirstOf(*copy));
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, comparison);
  // Equal SubQuery() pointers show the subquery is shared, while the differing left-expression
  // pointers show the left side was copied.
  EXPECT_EQ(copied->SubQuery(), comparison->SubQuery());
  EXPECT_TRUE(copied->IsAll());
  EXPECT_NE(copied->ExpressionLeft(), comparison->ExpressionLeft());
  EXPECT_EQ(held.use_count(), 3);
  // Each owner lets go once: the original, then the copy.
  condition.reset();
  EXPECT_EQ(held.use_count(), 2);
  // The copy still prints its full text after the original is gone, so it does not depend on the
  // original staying alive.
  EXPECT_EQ(U(copy->SqlText()), "[I] > ALL (SELECT [K] FROM u) ");
  copy.reset();
  EXPECT_EQ(held.use_count(), 1);

  // The full-text copy must keep its own table and column names after the original condition is
  // destroyed.
  auto fullText = ParseCond(u"NOT CONTAINS('w' IN (t.a, t.b))");
  auto fullTextCopy = fullText->Clone();
  auto* predicate = dynamic_cast<TZelSqlFulltextPredicate*>(FirstOf(*fullTextCopy));
  ASSERT_NE(predicate, nullptr);
  fullText.reset();
  EXPECT_EQ(U(predicate->FullTextTableName()), "t");
  EXPECT_EQ(predicate->SearchColumnNames(), (std::vector<String>{u"a", u"b"}));
  EXPECT_EQ(U(fullTextCopy->SqlText()), "NOT CONTAINS('w' IN (t.a, t.b))");
}

// ReplaceAlias("x", "t1") renames x in the outer comparison and in nested subqueries at every
// depth. It matches the alias without regard to case, so X.a becomes t1.a, and leaves other
// aliases such as y untouched.
TEST_F(SqlPredicates, ReplaceAliasReachesIntoTheSubquery) {
  struct Case {
    const char16_t* Condition;
    const char* Replaced;
  } cases[] = {
      {u"x.I IN (SELECT K FROM u WHERE u.N = x.S)", "[t1.I] IN (SELECT [K] FROM u WHERE [u.N] = [t1.S]) "},
      {u"EXISTS (SELECT K FROM u WHERE K = x.I AND EXISTS (SELECT * FROM v WHERE v.a = x.I))",
       "Exists(SELECT [K] FROM u WHERE [K] = [t1.I] AND Exists(SELECT * FROM v WHERE [v.a] = [t1.I]) ) "},
      {u"CONTAINS('w' IN (X.a))", "CONTAINS('w' IN (t1.a))"},
      {u"CONTAINS('w' IN (y.a))", "CONTAINS('w' IN (y.a))"},
  };
  for (const Case& c : cases) {
    auto condition = ParseCond(c.Condition);
    // The expected text also shows that a column of the subquery's own table, such as u.N, keeps
    // its name.
    condition->ReplaceAlias(u"x", u"t1");
    EXPECT_EQ(U(condition->SqlText()), c.Replaced) << U(c.Condition);
  }
}

// Outside a statement a subquery comparison has no sub result to read: it
// prepares as written and refuses to evaluate; CONTAINS refuses both.
TEST_F(SqlPredicates, WithoutSubResultNothingIsEvaluated) {
  // Prepares says whether Prepare with a null context succeeds; evaluation is expected to be
  // refused in every case.
  struct Case {
    const char16_t* Condition;
    const char* Message;
    bool Prepares;
  } cases[] = {
      {u"EXISTS (SELECT * FROM u)", "This feature is not supported: sub-query comparison", true},
      {u"I IN (SELECT K FROM u)", "This feature is not supported: sub-query comparison", true},
      {u"I > ALL (SELECT K FROM u)", "This feature is not supported: sub-query comparison", true},
      {u"CONTAINS('w' IN (*))", "This feature is not supported: CONTAINS", false},
  };
  for (const Case& c : cases) {
    auto condition = ParseCond(c.Condition);
    const std::string text = U(condition->SqlText());
    // Prepare runs with a null context and no result sets. Subquery comparisons accept this, while
    // CONTAINS is expected to fail with code 187.
    const ParseError prepared = ErrorOfParse([&] { condition->Prepare(nullptr, {}); });
    EXPECT_EQ(prepared.Code, c.Prepares ? 0 : 187) << U(c.Condition);
    // Nothing of the subquery was rewritten.
    EXPECT_EQ(U(condition->SqlText()), text);
    // The factor's DoEvaluate is called directly with an empty relation set and an unknown
    // starting value. Every case expects code 187, so no truth value is ever checked.
    TZelRltnIdxSet relations{};
    TZelTruthValue value = tvUnknown;
    const ParseError evaluated = ErrorOfParse([&] { FirstOf(*condition)->DoEvaluate(relations, value); });
    EXPECT_EQ(evaluated.Code, 187) << U(c.Condition);
    EXPECT_EQ(evaluated.Message, c.Message) << U(c.Condition);
  }
}

}  // namespace
