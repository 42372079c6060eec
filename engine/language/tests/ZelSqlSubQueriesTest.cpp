// Subqueries in SELECT, UPDATE and DELETE over real tables: IN, EXISTS and
// the comparisons with ANY, SOME and ALL, scalar subqueries in SET,
// correlated subqueries and their recalculation, nesting, the engine's own
// answers for nulls, and what the sub-commands leave behind.
#include <algorithm>

#include "engine/language/sql/ZelResultSet.h"
#include "engine/language/sql/ZelSqlPredicates.h"
#include "engine/language/tests/FailingAllocations.h"
#include "engine/language/tests/SmallStackSupport.h"
#include "engine/language/tests/SqlSelectSupport.h"

namespace {

using namespace selecttest;

class SqlSubQueries : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    RunOk(u"CREATE TABLE emp (id INTEGER, name VARCHAR(20), dept INTEGER, pay INTEGER)");
    RunOk(u"CREATE TABLE dept (dno INTEGER, title VARCHAR(20), budget INTEGER)");
    RunOk(u"CREATE TABLE nothing (k INTEGER)");
    Append(u"emp", {"1", "Anna", "10", "100"});
    Append(u"emp", {"2", "Bela", "20", "NULL"});
    Append(u"emp", {"3", "Cili", "10", "300"});
    Append(u"emp", {"4", "Dani", "NULL", "50"});
    Append(u"emp", {"5", "Ede", "40", "200"});
    Append(u"emp", {"6", "Feri", "30", "70"});
    Append(u"dept", {"10", "Sales", "350"});
    Append(u"dept", {"20", "Stock", "10"});
    Append(u"dept", {"30", "Empty", "NULL"});
    slots_ = Slots();
  }
  void TearDown() override {
    EXPECT_EQ(Slots(), slots_);
    SelectTest::TearDown();
  }
  int32_t slots_ = 0;

  // The sub-command path of a prepared statement: its first command, then
  // sub-command Path[0] of it, and so on.
  static zel::sql::TZelCommand* Command(TZelStatement& Statement, std::initializer_list<int> Path) {
    zel::sql::TZelCommand* command = Statement.Commands().GetCommand(0);
    for (int i : Path) command = command->SubCommands()->GetCommand(i);
    return command;
  }
  static TZelSqlSelectExpression* SelectOf(zel::sql::TZelCommand* Command) {
    auto* query = dynamic_cast<TZelSqlQuery*>(Command->SqlCommand());
    return query ? query->TableExpression()->SelectExpression() : nullptr;
  }
  // The outer query's subquery comparisons in walking order.
  static std::vector<TZelSqlSubQueryComparison*> Comparisons(TZelStatement& Statement) {
    TZelSqlSelectExpression* select = SelectOf(Command(Statement, {}));
    auto found = zel::sql::SubQueryComparisons(select->SearchCondition());
    for (auto* c : zel::sql::SubQueryComparisons(select->HavingCondition())) found.push_back(c);
    return found;
  }
  // A condition's text with the alias relations' names shortened to
  // "@": they are numbered by the catalog.
  static std::string Shown(const TZelSearchCondition* Condition) {
    if (!Condition) return "-";
    std::string text = U(Condition->SqlText());
    for (size_t at; (at = text.find("AliasFor")) != std::string::npos;) {
      size_t end = at;
      while (end < text.size() && text[end] != '.' && text[end] != ']') ++end;
      text.replace(at, end - at, "@");
    }
    return text;
  }
  // ki (k, v) of Inner rows, k indexed (kk), and ko (id, x) of Outer rows
  // whose x names k values, some of them held by no row of ki.
  void MakeKeyedPair(int Inner, int Outer) {
    RunOk(u"CREATE TABLE ki (k INTEGER, v INTEGER); CREATE TABLE ko (id INTEGER, x INTEGER)");
    for (int i = 1; i <= Inner; ++i) Append(u"ki", {std::to_string(i % 7), std::to_string(i % 5)});
    for (int i = 1; i <= Outer; ++i) Append(u"ko", {std::to_string(i), std::to_string(i % 9)});
    RunOk(u"CREATE INDEX kk ON ki (k)");
  }
  struct Case {
    const char16_t* Text;
    Rows Expected;
  };
  void ExpectRows(std::initializer_list<Case> Cases) {
    for (const Case& c : Cases) EXPECT_EQ(Query(c.Text), c.Expected) << U(c.Text) << ": " << session_->Error();
  }
};

// IN, EXISTS and the quantified comparisons, each against the plain
// reading of the data above.
TEST_F(SqlSubQueries, ComparisonsOverRealTables) {
  ExpectRows({
      // IN through the result set's own order; = ANY and = SOME are IN.
      {u"SELECT id FROM emp WHERE dept IN (SELECT dno FROM dept) ORDER BY id", {{"1"}, {"2"}, {"3"}, {"6"}}},
      {u"SELECT id FROM emp WHERE dept = ANY (SELECT dno FROM dept) ORDER BY id", {{"1"}, {"2"}, {"3"}, {"6"}}},
      {u"SELECT id FROM emp WHERE dept = SOME (SELECT dno FROM dept WHERE budget > 100) ORDER BY id", {{"1"}, {"3"}}},
      {u"SELECT id FROM emp WHERE dept NOT IN (SELECT dno FROM dept) ORDER BY id", {{"5"}}},
      {u"SELECT id FROM emp WHERE NOT dept IN (SELECT dno FROM dept WHERE dno > 10) ORDER BY id", {{"1"}, {"3"}, {"5"}}},
      // IN of a text, and of a value its column cannot hold as it is.
      {u"SELECT dno FROM dept WHERE title IN (SELECT name FROM emp) ORDER BY dno", {}},
      {u"SELECT id FROM emp WHERE name IN (SELECT title FROM dept WHERE dno = 10 OR dno = 20) OR "
       u"name IN (SELECT name FROM emp WHERE pay > 250)",
       {{"3"}}},
      {u"SELECT id FROM emp WHERE pay + 0.5 IN (SELECT pay FROM emp)", {}},
      // IN through an index made on a stored result (a grouping's table).
      {u"SELECT dno FROM dept WHERE dno IN (SELECT dept FROM emp GROUP BY dept) ORDER BY dno",
       {{"10"}, {"20"}, {"30"}}},
      {u"SELECT dno FROM dept WHERE dno IN (SELECT DISTINCT dept FROM emp WHERE pay > 60) ORDER BY dno",
       {{"10"}, {"30"}}},
      {u"SELECT dno FROM dept WHERE dno NOT IN (SELECT dept FROM emp WHERE pay >= 100 GROUP BY dept)", {{"20"}, {"30"}}},
      // An IN of an expression over a stored result: rewritten.
      {u"SELECT dno FROM dept WHERE dno + 0 IN (SELECT dept FROM emp GROUP BY dept) ORDER BY dno",
       {{"10"}, {"20"}, {"30"}}},
      // EXISTS, correlated or not.
      {u"SELECT id FROM emp e WHERE EXISTS (SELECT * FROM dept d WHERE d.dno = e.dept AND d.budget > 100) ORDER BY id",
       {{"1"}, {"3"}}},
      {u"SELECT id FROM emp e WHERE NOT EXISTS (SELECT * FROM dept d WHERE d.dno = e.dept) ORDER BY id",
       {{"4"}, {"5"}}},
      {u"SELECT COUNT(*) FROM emp WHERE EXISTS (SELECT * FROM nothing)", {{"0"}}},
      {u"SELECT COUNT(*) FROM emp WHERE NOT EXISTS (SELECT k FROM nothing)", {{"6"}}},
      // The quantified comparisons (nulls stay out of these).
      {u"SELECT id FROM emp WHERE pay > ALL (SELECT pay FROM emp WHERE dept = 10)", {{"2"}}},
      {u"SELECT id FROM emp WHERE pay >= ALL (SELECT pay FROM emp WHERE pay IS NOT NULL) ORDER BY id", {{"2"}, {"3"}}},
      {u"SELECT id FROM emp WHERE pay < ANY (SELECT pay FROM emp WHERE dept = 10) ORDER BY id",
       {{"1"}, {"4"}, {"5"}, {"6"}}},
      {u"SELECT id FROM emp WHERE pay <= SOME (SELECT budget FROM dept WHERE dno = 20) ORDER BY id", {}},
      {u"SELECT id FROM emp WHERE dept <> ALL (SELECT dno FROM dept) AND dept IS NOT NULL ORDER BY id", {{"5"}}},
      {u"SELECT id FROM emp WHERE pay <> ANY (SELECT pay FROM emp WHERE id = 1) ORDER BY id",
       {{"3"}, {"4"}, {"5"}, {"6"}}},
      {u"SELECT id FROM emp WHERE pay = ALL (SELECT pay FROM emp WHERE id = 1 OR id = 2) ORDER BY id", {{"1"}, {"2"}}},
      {u"SELECT id FROM emp WHERE pay < ALL (SELECT budget FROM dept WHERE budget > 20) ORDER BY id",
       {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}}},
      // Against an aggregated subquery: the comparison goes into HAVING.
      {u"SELECT id FROM emp WHERE pay > ANY (SELECT AVG(pay) FROM emp) ORDER BY id", {{"3"}, {"5"}}},
      {u"SELECT dno FROM dept WHERE budget >= ALL (SELECT MAX(pay) FROM emp) ORDER BY dno",
       {{"10"}, {"30"}}},
  });
}

// How each comparison reads its sub result: the look-up index, or the
// condition it became inside the subquery.
TEST_F(SqlSubQueries, RewrittenConditionsAndTheirPlace) {
  struct Rewrite {
    const char16_t* Text;
    int16_t Index;  // -1: rewritten; 100: the result set's order; 0: an index of a stored result
    const char* Where;
    const char* Having;
    int32_t Top;  // the result set's TOP, -1 for a stored result
  } cases[] = {
      {u"SELECT id FROM emp WHERE dept IN (SELECT dno FROM dept WHERE budget > 0)", 100, "[budget] > 0", "-", 0},
      {u"SELECT id FROM emp WHERE dept IN (SELECT dept FROM emp GROUP BY dept)", 0, "-", "-", -1},
      {u"SELECT id FROM emp e WHERE e.pay > ALL (SELECT budget FROM dept WHERE dno > 5)", -1,
       "[budget] >= @.pay AND ([dno] > 5)", "-", 1},
      {u"SELECT id FROM emp e WHERE e.pay < ANY (SELECT budget FROM dept)", -1, "[budget] > @.pay", "-", 1},
      {u"SELECT id FROM emp e WHERE e.pay <> ALL (SELECT budget FROM dept)", -1, "[budget] = @.pay", "-", 1},
      {u"SELECT id FROM emp e WHERE e.pay = ALL (SELECT budget FROM dept)", -1, "[budget] <> @.pay", "-", 1},
      {u"SELECT id FROM emp e WHERE e.pay + 1 IN (SELECT dept FROM emp GROUP BY dept)", -1, "-",
       "[dept] = @.pay + (1)", -1},
      {u"SELECT id FROM emp e WHERE EXISTS (SELECT * FROM dept WHERE dno = e.dept)", -1, "[dno] = @.dept", "-", 1},
      {u"SELECT id FROM emp e WHERE e.pay >= ALL (SELECT MAX(budget) FROM dept HAVING COUNT(*) > 1)", -1, "-",
       "MAX([budget]) > @.pay AND (COUNT(*) > 1)", -1},
      {u"SELECT id FROM emp e WHERE e.pay > ANY (SELECT DISTINCT budget FROM dept WHERE dno > 0)", -1,
       "[dno] > 0", "[budget] < @.pay", -1},
  };
  for (const Rewrite& c : cases) {
    SCOPED_TRACE(U(c.Text));
    auto statement = Select(c.Text);
    TZelSqlSubQueryComparison* comparison = Comparisons(*statement).at(0);
    EXPECT_EQ(comparison->SubResultSetIndexNo(), c.Index);
    zel::sql::TZelCommand* sub = Command(*statement, {0});
    EXPECT_EQ(Shown(SelectOf(sub)->SearchCondition()), c.Where);
    EXPECT_EQ(Shown(SelectOf(sub)->HavingCondition()), c.Having);
    auto* resultSet = dynamic_cast<TZelResultSet*>(comparison->SubResultSet());
    EXPECT_EQ(resultSet ? resultSet->TopCount() : -1, c.Top);
    EXPECT_EQ(comparison->ComparisonOperator(), c.Index < 0 ? tcoExists : tcoIn);
  }
}

TEST_F(SqlSubQueries, OrderByInAnInSubquery) {
  // TOP with ORDER BY would choose rows; it is refused while the text is
  // read.
  TZelStatement statement(catalog_.get());
  ClearError();
  EXPECT_EQ(statement.SetText(u"SELECT id FROM emp WHERE dept IN (SELECT TOP 1 dno FROM dept ORDER BY budget)"), -59);
  EXPECT_EQ(LastError(), 187);
  EXPECT_EQ(session_->Error(), "This feature is not supported: TOP in sub-query");
  // Without TOP the ORDER BY goes: the look-up order is the first column's.
  ExpectRows({{u"SELECT id FROM emp WHERE dept IN (SELECT dno FROM dept ORDER BY budget DESC, title) ORDER BY id",
               {{"1"}, {"2"}, {"3"}, {"6"}}},
              {u"SELECT id FROM emp WHERE dept IN (SELECT TOP 1 dno FROM dept) ORDER BY id", {{"1"}, {"3"}}}});
}

// The engine's own answers where nulls meet a subquery, pinned.
TEST_F(SqlSubQueries, NullsKeepTheEnginesRules) {
  ExpectRows({
      // NOT IN answers by look-up: a null in the subquery does not make it
      // unknown (standard SQL selects nothing here).
      {u"SELECT id FROM emp WHERE dept NOT IN (SELECT budget FROM dept) ORDER BY id", {{"2"}, {"5"}, {"6"}}},
      // A null left operand: IN and NOT IN are unknown.
      {u"SELECT id FROM emp WHERE dept IN (SELECT dno FROM dept) OR dept NOT IN (SELECT dno FROM dept) ORDER BY id",
       {{"1"}, {"2"}, {"3"}, {"5"}, {"6"}}},
      {u"SELECT id FROM emp WHERE NOT (dept IN (SELECT dno FROM dept)) ORDER BY id", {{"5"}}},
      // ALL becomes NOT EXISTS: a null inside the subquery is ignored ...
      {u"SELECT dno FROM dept WHERE 400 > ALL (SELECT budget FROM dept) ORDER BY dno", {{"10"}, {"20"}, {"30"}}},
      // ... and a null left operand holds for every row.
      {u"SELECT id FROM emp WHERE pay > ALL (SELECT budget FROM dept WHERE budget IS NOT NULL) ORDER BY id", {{"2"}}},
      // ANY becomes EXISTS: nothing compares with a null.
      {u"SELECT id FROM emp WHERE pay < ANY (SELECT budget FROM dept) ORDER BY id", {{"1"}, {"3"}, {"4"}, {"5"}, {"6"}}},
  });
}

TEST_F(SqlSubQueries, SplittingAndNesting) {
  // Two subqueries in one WHERE read the first and the second sub-result.
  auto statement = Select(
      u"SELECT id FROM emp WHERE dept IN (SELECT dno FROM dept WHERE budget > 100) AND pay IN "
      u"(SELECT pay FROM emp WHERE id > 2) ORDER BY id");
  EXPECT_EQ(ReadAll(Result(*statement), statement->ResultIndexNo()), (Rows{{"3"}}));
  const auto comparisons = Comparisons(*statement);
  ASSERT_EQ(comparisons.size(), 2u);
  zel::sql::TZelCommand* outer = Command(*statement, {});
  ASSERT_EQ(outer->GetSubCommandCount(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(comparisons[size_t(i)]->SubResultSet()->StdName(), outer->GetSubResultName(i));
    EXPECT_EQ(comparisons[size_t(i)]->SubQuery(), outer->SubCommands()->GetCommand(i)->SqlCommand());
  }
  statement.reset();
  // Inside OR, parentheses and HAVING, in walking order.
  ExpectRows({
      {u"SELECT id FROM emp WHERE (id = 4 OR (dept IN (SELECT dno FROM dept WHERE budget < 20))) OR "
       u"EXISTS (SELECT * FROM dept WHERE dno = 99) ORDER BY id",
       {{"2"}, {"4"}}},
      {u"SELECT dept, COUNT(*) FROM emp GROUP BY dept HAVING dept IN (SELECT dno FROM dept WHERE budget > 100) "
       u"OR COUNT(*) > 1 ORDER BY dept",
       {{"10", "2"}}},
      // Three levels.
      {u"SELECT id FROM emp WHERE dept IN (SELECT dno FROM dept WHERE dno IN (SELECT dept FROM emp WHERE pay IN "
       u"(SELECT pay FROM emp WHERE pay > 250))) ORDER BY id",
       {{"1"}, {"3"}}},
      // Correlated at each level with its own parent.
      {u"SELECT id FROM emp e WHERE EXISTS (SELECT * FROM dept d WHERE d.dno = e.dept AND EXISTS "
       u"(SELECT * FROM emp f WHERE f.dept = d.dno AND f.id <> 1 AND EXISTS (SELECT * FROM nothing n WHERE n.k = f.id) "
       u"OR d.budget IS NULL)) ORDER BY id",
       {{"6"}}},
      // A subquery's own alias hides the outer one.
      {u"SELECT id FROM emp e WHERE e.dept IN (SELECT e.dno FROM dept e WHERE e.budget > 100)", {{"1"}, {"3"}}},
  });
  // Prepared again and run again: the same answer.
  auto again = Select(u"SELECT id FROM emp e WHERE e.pay > ALL (SELECT pay FROM emp f WHERE f.dept = e.dept AND "
                      u"f.id <> e.id) AND e.dept IS NOT NULL ORDER BY id");
  const Rows first = ReadAll(Result(*again), again->ResultIndexNo());
  EXPECT_EQ(first, (Rows{{"2"}, {"3"}, {"5"}, {"6"}}));
  for (int run = 0; run < 2; ++run) {
    ASSERT_GE(again->Prepare(), 0) << session_->Error();
    ASSERT_GE(again->Execute(), 0) << session_->Error();
    EXPECT_EQ(ReadAll(Result(*again), again->ResultIndexNo()), first);
  }
}

// A subquery nested in a subquery that reads a column of the outermost
// query: only the query just around a subquery resolves its outer names,
// so the statement is refused (50, the column unknown). Were it taken, the
// middle query's result would depend on the outer row as well; it must
// never serve another outer row.
TEST_F(SqlSubQueries, NestedSubqueryReadingTheOutermostRowGivesNoStaleAnswer) {
  const Case cases[] = {
      // The middle query reads no outer column itself.
      {u"SELECT id FROM emp e WHERE EXISTS (SELECT * FROM dept d WHERE EXISTS "
       u"(SELECT * FROM emp f WHERE f.id = e.id AND f.pay > 100)) ORDER BY id",
       {{"3"}, {"5"}}},
      {u"SELECT id FROM emp e WHERE NOT EXISTS (SELECT * FROM dept d WHERE EXISTS "
       u"(SELECT * FROM emp f WHERE f.id = e.id AND f.pay > 100)) ORDER BY id",
       {{"1"}, {"2"}, {"4"}, {"6"}}},
      // The innermost reads both the middle and the outermost row.
      {u"SELECT id FROM emp e WHERE EXISTS (SELECT * FROM dept d WHERE EXISTS "
       u"(SELECT * FROM emp f WHERE f.id = e.id AND f.dept = d.dno)) ORDER BY id",
       {{"1"}, {"2"}, {"3"}, {"6"}}},
      // Through IN: the middle result holds the departments only while the
      // outer row's pay is high enough.
      {u"SELECT id FROM emp e WHERE e.dept IN (SELECT dno FROM dept d WHERE EXISTS "
       u"(SELECT * FROM emp f WHERE f.id = e.id AND f.pay >= 100)) ORDER BY id",
       {{"1"}, {"3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U(c.Text));
    if (const auto [result, code] = Failure(c.Text); result < 0) EXPECT_EQ(code, 50) << session_->Error();
    else EXPECT_EQ(Query(c.Text), c.Expected) << session_->Error();
  }
}

TEST_F(SqlSubQueries, SubCommandSetUpFailureStopsTheParent) {
  TZelStatement statement(catalog_.get());
  ASSERT_EQ(statement.SetText(u"SELECT id FROM emp WHERE dept IN (SELECT dno FROM nosuch)"), 0);
  zel::sql::TZelCommandList& commands = statement.Commands();
  ASSERT_GE(commands.SplitCommands(), 0);
  ClearError();
  EXPECT_LT(commands.SetupTables(&statement.Parameters()), 0);
  EXPECT_NE(LastError(), 0);
  // The parent never built its context.
  EXPECT_EQ(commands.GetCommand(0)->GetContext(), nullptr);
  commands.Unprepare();
  // Through the statement: refused, nothing left open.
  ExpectFailures({{u"SELECT id FROM emp WHERE dept IN (SELECT dno FROM nosuch)", 0},
                  {u"SELECT id FROM emp WHERE EXISTS (SELECT nosuch FROM dept)", 50},
                  {u"SELECT id FROM emp WHERE dept IN (SELECT dno FROM dept WHERE nosuch = 1)", 50}});
}

// A correlated subquery runs again exactly when a value of the outer row
// it reads changed.
TEST_F(SqlSubQueries, CorrelatedSubqueriesRecalculateOnChange) {
  RunOk(u"CREATE TABLE runs (v INTEGER, n INTEGER)");
  for (const char* v : {"1", "1", "1", "2", "2", "3", "3", "1"}) Append(u"runs", {v, "0"});
  slots_ = Slots();
  TZelStatement statement(catalog_.get());
  ASSERT_EQ(statement.SetText(u"SELECT v FROM runs r WHERE EXISTS (SELECT * FROM dept WHERE dno = r.v * 10)"), 0);
  ASSERT_GE(statement.Prepare(), 0) << session_->Error();
  auto* sub = dynamic_cast<TZelSqlQuery*>(Command(statement, {0})->SqlCommand());
  ASSERT_NE(sub, nullptr);
  int recalculations = 0;
  const TZelQueryRecalcEvent original = sub->OnRecalc();
  sub->SetOnRecalc([&](TZelSqlQuery& Query) {
    ++recalculations;
    original(Query);
  });
  ASSERT_GE(statement.Execute(), 0) << session_->Error();
  EXPECT_EQ(ReadAll(Result(statement)), (Rows{{"1"}, {"1"}, {"1"}, {"2"}, {"2"}, {"3"}, {"3"}, {"1"}}));
  // 1, 2, 3 and 1 again.
  EXPECT_EQ(recalculations, 4);
  // The next run starts afresh although its first value is the last one
  // of the run before.
  recalculations = 0;
  ASSERT_GE(statement.Execute(), 0) << session_->Error();
  EXPECT_EQ(recalculations, 4);
  sub->SetOnRecalc(original);
  // Correlated in HAVING: the group's row is the outer row.
  ExpectRows({{u"SELECT dept, COUNT(*) FROM emp e GROUP BY dept HAVING EXISTS (SELECT * FROM dept d WHERE "
               u"d.dno = e.dept AND d.budget > 100) ORDER BY dept",
               {{"10", "2"}}}});
}

// A prepared statement run again whose first outer row holds the value the
// last outer row of the run before held: the subquery's tables changed in
// between, so its result of that run does not serve. Every form that reads
// a correlated subquery, the writes by the table they leave.
TEST_F(SqlSubQueries, CorrelatedSubqueriesStartAfreshAtEveryRun) {
  struct Case {
    const char16_t* Text;
    const char16_t* Change;  // made to the inner table between the two runs
    Rows First, Second;      // the result's rows, or o's after a write
  };
  const Case cases[] = {
      {u"SELECT v FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.v)", u"UPDATE i SET k = 5",
       {{"1"}, {"1"}}, {}},
      {u"SELECT v FROM o WHERE NOT EXISTS (SELECT * FROM i WHERE i.k = o.v)", u"UPDATE i SET k = 5", {},
       {{"1"}, {"1"}}},
      // Correlated through its WHERE, looked up through its result's order.
      {u"SELECT v FROM o WHERE v IN (SELECT k FROM i WHERE i.w = o.v)", u"UPDATE i SET w = 5", {{"1"}, {"1"}},
       {}},
      // Rewritten into a correlated NOT EXISTS.
      {u"SELECT v FROM o WHERE v >= ALL (SELECT k FROM i)", u"INSERT INTO i (k, w) VALUES (9, 9)",
       {{"1"}, {"1"}}, {}},
      {u"SELECT v, COUNT(*) FROM o GROUP BY v HAVING EXISTS (SELECT * FROM i WHERE i.k = o.v)",
       u"UPDATE i SET k = 5", {{"1", "2"}}, {}},
      // No row: the column gets null.
      {u"UPDATE o SET n = (SELECT w FROM i WHERE i.k = o.v)", u"UPDATE i SET k = 5", {{"1", "1"}, {"1", "1"}},
       {{"1", "NULL"}, {"1", "NULL"}}},
      {u"DELETE FROM o WHERE NOT EXISTS (SELECT * FROM i WHERE i.k = o.v)", u"UPDATE i SET k = 5",
       {{"1", "0"}, {"1", "0"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U(c.Text));
    RunOk(u"CREATE TABLE o (v INTEGER, n INTEGER); CREATE TABLE i (k INTEGER, w INTEGER)");
    Append(u"o", {"1", "0"});
    Append(u"o", {"1", "0"});
    Append(u"i", {"1", "1"});
    slots_ = Slots();
    {
      TZelStatement statement(catalog_.get());
      ASSERT_EQ(statement.SetText(c.Text), 0) << session_->Error();
      ASSERT_GE(statement.Prepare(), 0) << session_->Error();
      const bool writes = U(c.Text).rfind("SELECT", 0) != 0;
      const auto rows = [&] {
        EXPECT_GE(statement.Execute(), 0) << session_->Error();
        return writes ? ReadAll(*Table(u"o")) : ReadAll(Result(statement), statement.ResultIndexNo());
      };
      EXPECT_EQ(rows(), c.First);
      ASSERT_GE(Run(c.Change), 0) << session_->Error();
      EXPECT_EQ(rows(), c.Second);
    }
    RunOk(u"DROP TABLE o; DROP TABLE i");
    slots_ = Slots();
  }
}

// A correlated subquery comparing an indexed column with an outer column
// reads the index range of the outer row's value, computed again for each
// outer row; nulls and texts of another collation give the answers read
// without an index. An outer text of another collation bounds no range: on
// the left it decides the comparison in its own order (in Hungarian "cz"
// sorts before "cs").
TEST_F(SqlSubQueries, CorrelatedSubqueryReadsTheOuterRowsIndexRange) {
  RunOk(u"CREATE TABLE item (k INTEGER, s VARCHAR(6)); CREATE TABLE probe (k INTEGER, s VARCHAR(6)); "
        u"CREATE TABLE hu (k INTEGER, s VARCHAR(6) COLLATE Hungarian)");
  const char* texts[] = {"c", "cs", "cz", "CS", "d", "ca", "NULL"};
  for (int i = 1; i <= 120; ++i)
    Append(u"item", {i % 11 == 0 ? "NULL" : std::to_string(i % 40), texts[i % 7]});
  for (const String& table : {String(u"probe"), String(u"hu")}) {
    Append(table, {"3", "cz"});
    Append(table, {"NULL", "cs"});
    Append(table, {"39", "NULL"});
    Append(table, {"41", "c"});
    Append(table, {"7", "CS"});
  }
  slots_ = Slots();
  struct Probe {
    const char16_t* Text;
    bool Ranged;
  };
  const Probe probes[] = {
      {u"SELECT k, s FROM probe p WHERE EXISTS (SELECT * FROM item i WHERE i.k = p.k)", true},
      {u"SELECT k, s FROM probe p WHERE NOT EXISTS (SELECT * FROM item i WHERE p.k = i.k)", true},
      {u"SELECT k, s FROM probe p WHERE EXISTS (SELECT * FROM item i WHERE i.k > p.k AND i.s <> 'd')", true},
      {u"SELECT k, s FROM probe p WHERE k >= ALL (SELECT i.k FROM item i)", true},
      {u"SELECT k, s FROM probe p WHERE EXISTS (SELECT * FROM item i WHERE i.s = p.s)", true},
      {u"SELECT k, s FROM probe p WHERE EXISTS (SELECT * FROM item i WHERE p.s < i.s)", true},
      {u"SELECT k, s FROM hu p WHERE EXISTS (SELECT * FROM item i WHERE i.s = p.s)", false},
      {u"SELECT k, s FROM hu p WHERE EXISTS (SELECT * FROM item i WHERE p.s < i.s)", false},
      {u"SELECT k, s FROM hu p WHERE NOT EXISTS (SELECT * FROM item i WHERE i.s >= p.s)", false},
  };
  // Without indexes the engine would make its own for the subquery.
  TZelServices& services = *catalog_->GetRelation(catalog_->FindRltnIdx(u"item"))->Services();
  services.SetAutoCreateIndexes(false);
  std::vector<Rows> unindexed;
  for (const Probe& probe : probes) unindexed.push_back(Sorted(Query(probe.Text)));
  services.SetAutoCreateIndexes(true);
  RunOk(u"CREATE INDEX ik ON item (k); CREATE INDEX is_ ON item (s)");
  for (size_t n = 0; n < std::size(probes); ++n) {
    SCOPED_TRACE(U(probes[n].Text));
    auto statement = Select(probes[n].Text);
    EXPECT_EQ(Sorted(ReadAll(Result(*statement))), unindexed[n]);
    auto* sub = dynamic_cast<zel::sql::TZelQuery*>(Command(*statement, {0}));
    ASSERT_NE(sub, nullptr);
    auto* resultSet = dynamic_cast<TZelResultSet*>(sub->ResultSet());
    ASSERT_NE(resultSet, nullptr);
    TZelQueryExecutionPlan* plan = resultSet->QueryExecutionPlan();
    const TZelQueryRelationNode* leaf = plan->GetLeaf(catalog_->FindRltnIdx(u"AliasForitem"));
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->HasBounds(), probes[n].Ranged);
  }
  // The last outer row (k 7) reads its three items, not all 120.
  auto statement = Select(probes[0].Text);
  const auto* sub = dynamic_cast<zel::sql::TZelQuery*>(Command(*statement, {0}));
  EXPECT_LE(dynamic_cast<TZelResultSet*>(sub->ResultSet())->QueryExecutionPlan()->RowAccessCount(), 4);
  statement.reset();
  RunOk(u"DROP TABLE item; DROP TABLE probe; DROP TABLE hu");
  slots_ = Slots();
}

// Outer values of other types than the indexed column, values the column
// cannot hold, nulls, texts longer than the column and every comparison
// form: each pair of outer and inner row the correlated IN lets through is
// the same with ascending, descending and two-level indexes as without any.
// The join makes the subquery run again for many outer rows, so a range kept
// from an earlier row would show as a lost pair.
TEST_F(SqlSubQueries, CorrelatedIndexRangesAgreeWithUnindexedReadings) {
  // The last setup's indexes lead with c, which the subquery fixes: the
  // outer column bounds their second level.
  const char16_t* setups[] = {
      u"",
      u"CREATE INDEX a1 ON n (i); CREATE INDEX a2 ON n (sm); CREATE INDEX a3 ON n (f); CREATE INDEX a4 ON n (s); "
      u"CREATE INDEX a5 ON n (h); CREATE INDEX a6 ON n (b); CREATE INDEX a7 ON n (d); CREATE INDEX a8 ON n (ts)",
      u"CREATE INDEX a1 ON n (i DESC); CREATE INDEX a2 ON n (sm DESC); CREATE INDEX a3 ON n (f DESC); "
      u"CREATE INDEX a4 ON n (s DESC); CREATE INDEX a5 ON n (h DESC); CREATE INDEX a6 ON n (b DESC); CREATE INDEX a7 ON n (d DESC); CREATE INDEX a8 ON n (ts DESC)",
      u"CREATE INDEX a1 ON n (c, i); CREATE INDEX a2 ON n (c, sm DESC); CREATE INDEX a3 ON n (c, f); "
      u"CREATE INDEX a4 ON n (c, s); CREATE INDEX a5 ON n (c, h DESC); CREATE INDEX a6 ON n (c, b); CREATE INDEX a7 ON n (c, d); CREATE INDEX a8 ON n (c, ts DESC)",
  };
  // Inner column, outer column.
  const std::pair<const char*, const char*> pairs[] = {
      {"i", "i"}, {"i", "b"}, {"i", "f"}, {"sm", "i"}, {"f", "i"}, {"f", "b"},
      {"b", "i"}, {"s", "s"}, {"h", "h"}, {"d", "ts"}, {"d", "d"}, {"ts", "d"},
  };
  const char* forms[] = {
      "m.X = o.Y",  "m.X < o.Y",  "m.X <= o.Y",       "m.X > o.Y",                "m.X >= o.Y",
      "m.X <> o.Y", "o.Y >= m.X", "NOT (m.X < o.Y)", "m.X BETWEEN o.Y AND o.Y", "(m.X < o.Y OR m.X = o.Y)",
  };
  // Each text alone, then with c fixed.
  std::vector<std::string> texts;
  for (const char* narrowing : {"", "m.c = 1 AND "})
    for (const auto& [inner, outer] : pairs)
      for (const char* form : forms) {
        std::string condition = form;
        for (size_t at; (at = condition.find("X")) != std::string::npos;) condition.replace(at, 1, inner);
        for (size_t at; (at = condition.find("Y")) != std::string::npos;) condition.replace(at, 1, outer);
        texts.push_back("SELECT o.id, n.id FROM o, n WHERE n.id IN (SELECT m.id FROM n m WHERE " +
                        std::string(narrowing) + "(" + condition + ")) ORDER BY 1, 2");
      }
  const size_t half = texts.size() / 2;
  std::vector<Rows> unindexed;
  for (const char16_t* setup : setups) {
    SCOPED_TRACE(U(setup));
    RunOk(u"CREATE TABLE n (id INTEGER, c INTEGER, i INTEGER, sm SMALLINT, f DOUBLE, s VARCHAR(2), "
          u"h VARCHAR(2) COLLATE Hungarian, b BIGINT, d DATE, ts TIMESTAMP); "
          u"CREATE TABLE o (id INTEGER, i INTEGER, b BIGINT, f DOUBLE, s VARCHAR(8), h VARCHAR(8) COLLATE Hungarian, d DATE, ts TIMESTAMP)");
    const char* words[] = {"a", "ab", "b", "c", "cc", "cd", "cs", "cz", "d", "z", "NULL"};
    const char* ints[] = {"-5", "-3", "-2", "0", "2", "3", "5", "7", "2147483647", "-2147483647", "NULL"};
    const char* bigs[] = {"-5", "-3", "4294967301", "0", "2", "3", "5", "9000000000", "-4294967296", "7", "NULL"};
    for (int r = 0; r < 22; ++r) {
      const int k = r % 11;
      const std::string small = k >= 8 ? (k == 10 ? "NULL" : "32000") : ints[k];
      Append(u"n", {std::to_string(r + 1), std::to_string(r / 11), ints[k], small,
                    k == 10 ? "NULL" : std::to_string((k - 4) * 1.5), words[k], words[(k + 5) % 11], bigs[k],
                    k == 10 ? "NULL" : std::to_string(k + 10) + ".01.2020",
                    k == 10 ? "NULL" : std::to_string(k + 10) + ".01.2020 12:00:00"});
    }
    Append(u"o", {"1", "3", "5", "2.5", "ccs", "ccs", "15.01.2020", "15.01.2020 12:00:00"});
    Append(u"o", {"2", "-3", "4294967301", "-2.5", "c", "c", "13.01.2020", "13.01.2020 00:00:00"});
    Append(u"o", {"3", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"});
    Append(u"o", {"4", "2147483647", "-4294967296", "1e20", "abcdef", "cdzs", "31.12.2099", "31.12.2099 23:59:59"});
    Append(u"o", {"5", "0", "9000000000", "-1e20", "cd", "cz", "01.01.1900", "01.01.1900 00:00:00"});
    Append(u"o", {"6", "7", "-5", "3", "ZZ", "a", "17.01.2020", "16.01.2020 00:00:01"});
    // Without indexes the engine would make its own for the subquery.
    TZelServices& services = *catalog_->GetRelation(catalog_->FindRltnIdx(u"n"))->Services();
    services.SetAutoCreateIndexes(*setup != 0);
    if (*setup) RunOk(setup);
    const bool fixed = setup == setups[std::size(setups) - 1];
    for (size_t q = 0; q < texts.size(); ++q) {
      if (*setup && (q >= half) != fixed) continue;
      SCOPED_TRACE(texts[q]);
      const Rows rows = Query(os::Utf8ToString(texts[q]));
      if (unindexed.size() < texts.size()) unindexed.push_back(rows);
      else EXPECT_EQ(rows, unindexed[q]);
    }
    services.SetAutoCreateIndexes(true);
    RunOk(u"DROP TABLE n; DROP TABLE o");
  }
  slots_ = Slots();
}

TEST_F(SqlSubQueries, UpdateAndDeleteWithSubqueries) {
  // SET from a correlated subquery, per row; no row gives null.
  EXPECT_EQ(Run(u"UPDATE emp SET pay = (SELECT budget FROM dept WHERE dno = emp.dept)"), 6) << session_->Error();
  EXPECT_EQ(Query(u"SELECT id, pay FROM emp ORDER BY id"),
            (Rows{{"1", "350"}, {"2", "10"}, {"3", "350"}, {"4", "NULL"}, {"5", "NULL"}, {"6", "NULL"}}));
  EXPECT_EQ(Run(u"UPDATE emp SET pay = (SELECT k FROM nothing) WHERE id = 1"), 1) << session_->Error();
  EXPECT_EQ(Query(u"SELECT pay FROM emp WHERE id = 1"), (Rows{{"NULL"}}));
  // DELETE reaches its subqueries through its query.
  EXPECT_EQ(Run(u"DELETE FROM emp WHERE dept NOT IN (SELECT dno FROM dept)"), 1) << session_->Error();
  EXPECT_EQ(Query(u"SELECT id FROM emp ORDER BY id"), (Rows{{"1"}, {"2"}, {"3"}, {"4"}, {"6"}}));
}

// Correlated IN in HAVING reads the group's row; a SET subquery takes its
// first row in its own order; later statements see what earlier ones left.
TEST_F(SqlSubQueries, CorrelatedHavingOrderedSetAndFollowingWrites) {
  RunOk(u"CREATE TABLE runs (v INTEGER, n INTEGER)");
  for (const char* v : {"1", "1", "1", "2", "2", "3", "3", "1", "4"}) Append(u"runs", {v, "0"});
  slots_ = Slots();
  ExpectRows({
      {u"SELECT v, COUNT(*) FROM runs r GROUP BY v HAVING v IN (SELECT dno / 10 FROM dept WHERE dno <> r.v * 10)", {}},
      {u"SELECT v, COUNT(*) FROM runs r GROUP BY v HAVING v IN (SELECT dno / 10 FROM dept WHERE dno = r.v * 10) "
       u"ORDER BY v",
       {{"1", "4"}, {"2", "2"}, {"3", "2"}}},
      {u"SELECT COUNT(*), v FROM runs r GROUP BY v HAVING v NOT IN (SELECT dno / 10 FROM dept WHERE dno <> r.v * 10) "
       u"ORDER BY v",
       {{"4", "1"}, {"2", "2"}, {"2", "3"}, {"1", "4"}}},
      {u"SELECT v, COUNT(*) FROM runs r GROUP BY v HAVING COUNT(*) IN (SELECT dno / 10 FROM dept WHERE dno <> r.v * 10) "
       u"ORDER BY v",
       {{"3", "2"}, {"4", "1"}}},
      {u"SELECT v, COUNT(*) FROM runs r GROUP BY v HAVING v > ANY (SELECT dno / 10 FROM dept WHERE dno <> r.v * 10) "
       u"ORDER BY v",
       {{"2", "2"}, {"3", "2"}, {"4", "1"}}},
  });
  EXPECT_EQ(Run(u"UPDATE emp SET pay = (SELECT budget FROM dept ORDER BY budget DESC) WHERE id = 2"), 1)
      << session_->Error();
  EXPECT_EQ(Run(u"UPDATE emp SET pay = (SELECT id FROM emp ORDER BY id DESC) WHERE id < 2"), 1) << session_->Error();
  EXPECT_EQ(Query(u"SELECT id, pay FROM emp WHERE id < 3 ORDER BY id"), (Rows{{"1", "6"}, {"2", "350"}}));
  EXPECT_EQ(Run(u"DELETE FROM emp WHERE EXISTS (SELECT * FROM dept WHERE dno = emp.dept AND budget < 100)"), 1)
      << session_->Error();
  EXPECT_EQ(Run(u"INSERT INTO emp SELECT id + 10, name, dept, pay FROM emp WHERE dept IN (SELECT dno FROM dept)"), 3)
      << session_->Error();
  EXPECT_EQ(Query(u"SELECT id, pay FROM emp ORDER BY id"),
            (Rows{{"1", "6"}, {"3", "300"}, {"4", "50"}, {"5", "200"}, {"6", "70"}, {"11", "6"}, {"13", "300"},
                  {"16", "70"}}));
}

// A failure on a row midway leaves the target as it was; the table the
// subquery reads is untouched too.
TEST_F(SqlSubQueries, FailingWritesWithSubqueriesChangeNothing) {
  RunOk(u"CREATE TABLE p (id INTEGER NOT NULL, n INTEGER, CONSTRAINT small CHECK (n < 100), PRIMARY KEY (id))");
  RunOk(u"CREATE TABLE c (k INTEGER, pid INTEGER, FOREIGN KEY (pid) REFERENCES p (id))");
  for (int i = 1; i <= 12; ++i) Append(u"p", {std::to_string(i), "1"});
  Append(u"c", {"1", "7"});
  slots_ = Slots();
  const auto snapshot = [this] { return std::pair{ReadAll(*Table(u"p")), ReadAll(*Table(u"emp"))}; };
  const auto before = snapshot();
  for (const char16_t* text : {
           // The CHECK refuses row 7 after six rows changed.
           u"UPDATE p SET n = CASE WHEN id = 7 THEN 500 ELSE 2 END WHERE id IN (SELECT id FROM emp) OR "
           u"EXISTS (SELECT * FROM emp WHERE emp.id + 6 = p.id)",
           u"UPDATE p SET n = (SELECT MAX(pay) FROM emp WHERE emp.id = p.id - 3) WHERE id > 2",
           // The foreign key keeps row 7.
           u"DELETE FROM p WHERE id IN (SELECT id + 5 FROM emp) OR EXISTS (SELECT * FROM emp WHERE emp.id = p.id)",
       }) {
    ClearError();
    EXPECT_EQ(Run(text), -60) << U(text);
    EXPECT_NE(LastError(), 0) << U(text);
    EXPECT_EQ(snapshot(), before) << U(text);
  }
}

// An uncorrelated IN every row must satisfy, over a column an index leads
// with, reads only the records holding a value of the subquery: the rows,
// in their order without ORDER BY, and the rows UPDATE and DELETE change
// are the same as read without indexes. Duplicates and nulls on both
// sides, values the column cannot hold, deleted records, the same table,
// joins and two INs on one table; OR, NOT IN and floats read every record.
TEST_F(SqlSubQueries, InOverAnIndexedColumnReadsOnlyItsMatches) {
  struct Probe {
    const char16_t* Text;
    bool Narrowed;  // with the indexes, the plan reads fewer records than the table holds
  };
  const Probe probes[] = {
      {u"SELECT id, k FROM big WHERE k IN (SELECT v FROM few)", true},
      {u"SELECT id, k FROM big WHERE k = ANY (SELECT v FROM few WHERE v > 2) AND id > 50", true},
      {u"SELECT id FROM big WHERE k IN (SELECT v FROM few WHERE v IS NULL)", true},
      {u"SELECT id FROM big WHERE k IN (SELECT k FROM nothing)", true},
      {u"SELECT id, k FROM big WHERE k IN (SELECT k FROM big WHERE id < 20)", true},
      {u"SELECT id, sm FROM big WHERE sm IN (SELECT v FROM few)", true},
      {u"SELECT id, k FROM big WHERE k IN (SELECT bv FROM few)", true},
      {u"SELECT id, b FROM big WHERE b IN (SELECT sv FROM few)", true},
      {u"SELECT id FROM big WHERE (k IN (SELECT v FROM few) AND id < 150) AND sm IN (SELECT sv FROM few)", true},
      {u"SELECT id FROM big WHERE k IN (SELECT TOP 2 v FROM few)", true},
      {u"SELECT id FROM big WHERE k IN (SELECT v FROM few GROUP BY v)", true},
      {u"SELECT id, k FROM big WHERE k IN (SELECT v FROM few) ORDER BY k DESC, id", true},
      {u"SELECT k, COUNT(*) FROM big WHERE k IN (SELECT v FROM few) GROUP BY k", false},
      {u"SELECT big.id, dept.dno FROM big, dept WHERE big.k IN (SELECT v FROM few) AND dept.dno > 10", true},
      {u"SELECT big.id, d.dno FROM big LEFT JOIN dept d ON d.dno = big.k * 10 WHERE big.k IN (SELECT v FROM few)",
       true},
      {u"SELECT dept.dno, big.id FROM dept LEFT JOIN big ON big.id = dept.dno / 10 WHERE big.k IN (SELECT v FROM few)",
       true},
      // The outer query reads dept's three rows.
      {u"SELECT d.dno FROM dept d WHERE EXISTS (SELECT * FROM big WHERE big.k IN (SELECT v FROM few) AND "
       u"big.id = d.dno / 10)",
       true},
      {u"SELECT id FROM big WHERE k IN (SELECT v FROM few) OR id = 3", false},
      {u"SELECT id FROM big WHERE k NOT IN (SELECT v FROM few)", false},
      {u"SELECT id FROM big WHERE NOT (k IN (SELECT v FROM few))", false},
      {u"SELECT id FROM big WHERE f IN (SELECT v FROM few)", false},
      {u"SELECT id FROM big WHERE k + 0 IN (SELECT v FROM few)", false},
  };
  const char16_t* writes[] = {
      u"UPDATE big SET s = 'x' WHERE k IN (SELECT v FROM few) AND id > 100",
      u"DELETE FROM big WHERE sm IN (SELECT sv FROM few) AND id > 150",
      u"DELETE FROM big WHERE k IN (SELECT k FROM big WHERE id > 170)",
  };
  std::vector<Rows> plain;
  std::vector<int32_t> changed;
  std::vector<Rows> left;
  TZelServices& services = *catalog_->GetRelation(catalog_->FindRltnIdx(u"emp"))->Services();
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "plain");
    RunOk(u"CREATE TABLE big (id INTEGER, k INTEGER, sm SMALLINT, b BIGINT, f DOUBLE, s VARCHAR(4)); "
          u"CREATE TABLE few (v INTEGER, bv BIGINT, sv SMALLINT)");
    for (int i = 1; i <= 200; ++i) {
      const std::string k = i % 13 == 0 ? "NULL" : std::to_string(i % 17 - 2);
      Append(u"big", {std::to_string(i), k, i % 11 == 0 ? "NULL" : std::to_string(i % 7), std::to_string(i % 9),
                      std::to_string(i % 5), "a"});
    }
    // Duplicates, a null, a value SMALLINT cannot hold and BIGINT values
    // INTEGER cannot.
    const std::vector<std::vector<std::string>> few = {
        {"3", "3", "3"},       {"NULL", "NULL", "NULL"}, {"3", "4294967299", "5"}, {"-2", "-2", "-2"},
        {"40000", "4", "NULL"}, {"14", "9000000000", "1"}, {"7", "7", "3"},         {"0", "-4294967296", "0"}};
    for (const auto& row : few) Append(u"few", row);
    RunOk(u"DELETE FROM big WHERE id % 10 = 0");
    // No index but these: an index the engine made for another column would
    // order the rows by it.
    services.SetAutoCreateIndexes(false);
    if (indexed) RunOk(u"CREATE INDEX bk ON big (k); CREATE INDEX bsm ON big (sm DESC, id); CREATE INDEX bb ON big (b)");
    slots_ = Slots();
    for (size_t n = 0; n < std::size(probes); ++n) {
      SCOPED_TRACE(U(probes[n].Text));
      auto statement = Select(probes[n].Text);
      const Rows rows = ReadAll(Result(*statement), statement->ResultIndexNo());
      if (!indexed) {
        plain.push_back(rows);
        continue;
      }
      EXPECT_EQ(rows, plain[n]);
      auto* query = dynamic_cast<zel::sql::TZelQuery*>(Command(*statement, {}));
      auto* resultSet = query ? dynamic_cast<TZelResultSet*>(query->ResultSet()) : nullptr;
      if (!resultSet || !resultSet->QueryExecutionPlan()) continue;
      EXPECT_EQ(resultSet->QueryExecutionPlan()->RowAccessCount() < 180, probes[n].Narrowed);
    }
    for (size_t n = 0; n < std::size(writes); ++n) {
      SCOPED_TRACE(U(writes[n]));
      const int32_t count = Run(writes[n]);
      EXPECT_GT(count, 0) << session_->Error();
      if (!indexed) {
        changed.push_back(count);
        left.push_back(ReadAll(*Table(u"big")));
        continue;
      }
      EXPECT_EQ(count, changed[n]);
      EXPECT_EQ(ReadAll(*Table(u"big")), left[n]);
    }
    services.SetAutoCreateIndexes(true);
    RunOk(u"DROP TABLE big; DROP TABLE few");
  }
  slots_ = Slots();
}

// A table numbered by its record ids (its last record number the highest
// id) holding a few records with ids near 2^31: an IN over its indexed
// column reads its records instead of asking for a set with a bit for every
// record number (256 MB), with the same rows; numbered from 1 it is still
// narrowed. Sizes above 64 MB are refused here rather than made.
TEST_F(SqlSubQueries, InOverATableNumberedFarBeyondItsRecordsAsksForNoHugeSet) {
  struct Case {
    int64_t FirstId;
    bool Narrowed;
  };
  for (const Case c : {Case{1, true}, Case{2147483000, false}}) {
    SCOPED_TRACE(c.FirstId);
    ASSERT_EQ(Create("sp.zelt", 6, {{u"_XXX", ctRecordId, 1}, {u"N", ctInteger}, {u"K", ctInteger}}), 0)
        << session_->Error();
    ASSERT_GT(catalog_->OpenTable(Path("sp"), String(), 15, true, false, false), 0) << session_->Error();
    for (int i = 0; i < 40; ++i)
      Append(u"sp", {std::to_string(c.FirstId + i), std::to_string(i), std::to_string(i % 8)});
    RunOk(u"CREATE INDEX spk ON sp (K); CREATE TABLE few (v INTEGER)");
    Append(u"few", {"3"});
    ASSERT_EQ(catalog_->FindRelation(u"sp")->GetLastRecordNo(), int32_t(c.FirstId + 39));
    slots_ = Slots();
    {
      std::unique_ptr<TZelStatement> statement;
      Rows rows;
      size_t largest = 0;
      {
        const failalloc::WatchAllocationSizes watch(64u << 20);
        statement = Select(u"SELECT N, K FROM sp WHERE K IN (SELECT v FROM few)");
        rows = ReadAll(Result(*statement), statement->ResultIndexNo());
        largest = watch.Largest();
      }
      EXPECT_EQ(rows, (Rows{{"3", "3"}, {"11", "3"}, {"19", "3"}, {"27", "3"}, {"35", "3"}}));
      EXPECT_LT(largest, size_t(4u << 20));
      auto* query = dynamic_cast<zel::sql::TZelQuery*>(Command(*statement, {}));
      auto* resultSet = query ? dynamic_cast<TZelResultSet*>(query->ResultSet()) : nullptr;
      ASSERT_TRUE(resultSet && resultSet->QueryExecutionPlan());
      EXPECT_EQ(resultSet->QueryExecutionPlan()->RowAccessCount() < 40, c.Narrowed);
    }
    RunOk(u"DROP TABLE sp; DROP TABLE few");
    slots_ = Slots();
  }
}

// The records an IN allows, found through the column's index, whatever lies
// between the sub result's values: values next to each other, a few or
// many entries apart, between two entries, before the first entry and past
// the last, a null and a duplicate. Each value gives every record of its
// own and no other.
TEST_F(SqlSubQueries, InOverAnIndexFindsTheRecordsOfEveryValueWhateverLiesBetween) {
  RunOk(u"CREATE TABLE w (id INTEGER, n INTEGER); CREATE TABLE vals (v INTEGER)");
  // n runs 0, 3, ..., 177, four records each, scattered over the table.
  const auto n = [](int Id) { return Id * 7 % 240 / 4 * 3; };
  for (int id = 1; id <= 240; ++id) Append(u"w", {std::to_string(id), std::to_string(n(id))});
  TZelServices& services = *catalog_->GetRelation(catalog_->FindRltnIdx(u"emp"))->Services();
  services.SetAutoCreateIndexes(false);
  RunOk(u"CREATE INDEX wn ON w (n)");
  slots_ = Slots();
  const std::vector<std::vector<std::string>> cases = {
      {"3", "6", "9"},
      {"3", "9", "15", "18", "30"},
      {"6", "12", "18", "21", "42", "45"},
      {"0", "30", "150"},
      {"30", "31", "57", "60"},
      {"30", "31", "32", "33", "34", "35", "36"},
      {"-1", "0", "2", "3", "176", "177", "178"},
      {"-5", "1", "4", "178", "500"},
      {"171", "174", "177", "1000"},
      {"-3", "0", "NULL", "9", "9", "96"},
      {"177", "3"},
  };
  for (const auto& values : cases) {
    SCOPED_TRACE(::testing::PrintToString(values));
    RunOk(u"DELETE FROM vals");
    for (const std::string& v : values) Append(u"vals", {v});
    Rows expected;
    for (int id = 1; id <= 240; ++id)
      if (std::find(values.begin(), values.end(), std::to_string(n(id))) != values.end())
        expected.push_back({std::to_string(id), std::to_string(n(id))});
    auto statement = Select(u"SELECT id, n FROM w WHERE n IN (SELECT v FROM vals)");
    Rows rows = ReadAll(Result(*statement), statement->ResultIndexNo());
    std::sort(rows.begin(), rows.end(), [](const Row& A, const Row& B) { return std::stoi(A[0]) < std::stoi(B[0]); });
    EXPECT_EQ(rows, expected);
    // The index found them: the plan read no other record.
    auto* query = dynamic_cast<zel::sql::TZelQuery*>(Command(*statement, {}));
    auto* resultSet = query ? dynamic_cast<TZelResultSet*>(query->ResultSet()) : nullptr;
    ASSERT_TRUE(resultSet && resultSet->QueryExecutionPlan());
    EXPECT_EQ(resultSet->QueryExecutionPlan()->RowAccessCount(), int32_t(expected.size()));
  }
  services.SetAutoCreateIndexes(true);
  RunOk(u"DROP TABLE w; DROP TABLE vals");
  slots_ = Slots();
}

// The records an IN finds through an integer column's index are those the
// value look-up finds without it, at every table level's record layout:
// the extremes of the type, zero, a null where the level keeps one, and a
// duplicate.
TEST_F(SqlSubQueries, InOverAnIndexKeysItsValuesAsEveryLevelStoresThem) {
  RunOk(u"CREATE TABLE few (v INTEGER)");
  for (const char* v : {"2147483647", "-2147483648", "0", "NULL", "5", "5", "-7"}) Append(u"few", {v});
  const char* const values[] = {"0", "5", "-7", "2147483647", "-2147483648", "1", "-1", "NULL"};
  TZelServices& services = *catalog_->GetRelation(catalog_->FindRltnIdx(u"emp"))->Services();
  services.SetAutoCreateIndexes(false);
  for (const int16_t level : {3, 4, 5, 6}) {
    SCOPED_TRACE(level);
    ASSERT_EQ(Create("lv.zelt", level, {{u"ID", ctInteger}, {u"N", ctInteger}}), 0) << session_->Error();
    ASSERT_GT(catalog_->OpenTable(Path("lv"), String(), 15, true, false, false), 0) << session_->Error();
    for (int id = 1; id <= 64; ++id) Append(u"lv", {std::to_string(id), values[id % std::size(values)]});
    const String text = u"SELECT ID, N FROM lv WHERE N IN (SELECT v FROM few)";
    const Rows plain = Sorted(Query(text));
    EXPECT_FALSE(plain.empty());
    RunOk(u"CREATE INDEX lvn ON lv (N)");
    slots_ = Slots();
    auto statement = Select(text);
    EXPECT_EQ(Sorted(ReadAll(Result(*statement), statement->ResultIndexNo())), plain);
    auto* query = dynamic_cast<zel::sql::TZelQuery*>(Command(*statement, {}));
    auto* resultSet = query ? dynamic_cast<TZelResultSet*>(query->ResultSet()) : nullptr;
    ASSERT_TRUE(resultSet && resultSet->QueryExecutionPlan());
    EXPECT_EQ(resultSet->QueryExecutionPlan()->RowAccessCount(), int32_t(plain.size()));
    statement.reset();
    RunOk(u"DROP TABLE lv");
    slots_ = Slots();
  }
  services.SetAutoCreateIndexes(true);
  RunOk(u"DROP TABLE few");
  slots_ = Slots();
}

// A prepared IN reads its records afresh at every run: values the subquery
// gains, records the table gains, and an index dropped since.
TEST_F(SqlSubQueries, PreparedInFollowsTheSubqueryTheTableAndTheIndex) {
  RunOk(u"CREATE TABLE big (id INTEGER, k INTEGER); CREATE TABLE few (v INTEGER)");
  for (int i = 1; i <= 60; ++i) Append(u"big", {std::to_string(i), std::to_string(i % 6)});
  Append(u"few", {"2"});
  RunOk(u"CREATE INDEX bk ON big (k)");
  slots_ = Slots();
  auto statement = Select(u"SELECT id FROM big WHERE k IN (SELECT v FROM few) AND id > 40");
  const auto rows = [&] {
    EXPECT_GE(statement->Execute(), 0) << session_->Error();
    return ReadAll(Result(*statement), statement->ResultIndexNo());
  };
  EXPECT_EQ(rows(), (Rows{{"44"}, {"50"}, {"56"}}));
  Append(u"few", {"5"});
  Append(u"big", {"61", "5"});
  EXPECT_EQ(rows(), (Rows{{"41"}, {"44"}, {"47"}, {"50"}, {"53"}, {"56"}, {"59"}, {"61"}}));
  ClearError();
  ASSERT_GE(Run(u"DROP INDEX big.bk"), 0) << session_->Error();
  EXPECT_EQ(rows(), (Rows{{"41"}, {"44"}, {"47"}, {"50"}, {"53"}, {"56"}, {"59"}, {"61"}}));
  statement.reset();
  RunOk(u"DROP TABLE big; DROP TABLE few");
  slots_ = Slots();
}

// A result ordered after its run (a cursor's sort) reads its tables again
// with the subquery's result it had: the records an IN allowed at the run
// are no rule then, nor a value the subquery's table gained since. A
// record appended since and the table's last record moved into a deleted
// record's place are found as the query finds them.
TEST_F(SqlSubQueries, InReadAgainByALaterOrderFindsTheTableAsItIsThen) {
  RunOk(u"CREATE TABLE big (id INTEGER, k INTEGER); CREATE TABLE few (v INTEGER)");
  for (int i = 1; i <= 60; ++i) Append(u"big", {std::to_string(i), std::to_string(i % 6)});
  Append(u"few", {"0"});
  RunOk(u"CREATE INDEX bk ON big (k)");
  slots_ = Slots();
  auto statement = Select(u"SELECT id FROM big WHERE k IN (SELECT v FROM few)");
  EXPECT_EQ(Sorted(ReadAll(Result(*statement))),
            Sorted(Rows{{"6"}, {"12"}, {"18"}, {"24"}, {"30"}, {"36"}, {"42"}, {"48"}, {"54"}, {"60"}}));
  // The last record (60) takes record 1's place; 61 comes after.
  RunOk(u"DELETE FROM big WHERE id = 1");
  Append(u"big", {"61", "0"});
  Append(u"few", {"1"});
  bool reverse = false;
  ASSERT_GE(Result(*statement).FindIndex(u"id", TZelIndexFindOptions{tifoCreate}, reverse), 0) << session_->Error();
  EXPECT_EQ(Sorted(ReadAll(Result(*statement))),
            Sorted(Rows{{"6"}, {"12"}, {"18"}, {"24"}, {"30"}, {"36"}, {"42"}, {"48"}, {"54"}, {"60"}, {"61"}}));
  statement.reset();
  RunOk(u"DROP TABLE big; DROP TABLE few");
  slots_ = Slots();
}

// Subqueries nested as deep as the parser reads, on a thread with a small
// stack; more sub-results than free relation slots. Slow under the
// sanitizers (every depth is parsed on the way): the depth is the point.
TEST_F(SqlSubQueries, DeepNestingAndTooManySubResults) {
  int depth = 0;
  String deepest;
  for (int n = 1;; ++n) {
    String text = u"SELECT id FROM emp WHERE dept IN (";
    String tail = u")";
    for (int i = 1; i < n; ++i) {
      text += u"SELECT dno FROM dept WHERE dno IN (";
      tail += u")";
    }
    text += u"SELECT dno FROM dept" + tail;
    TZelStatement probe(catalog_.get());
    if (probe.SetText(text) < 0) break;
    depth = n;
    deepest = text;
    if (n > 400) break;
  }
  ASSERT_GT(depth, 3);
  int32_t prepared = 0, executed = 0;
  smallstack::OnSmallStack([&] {
    TZelStatement statement(catalog_.get());
    statement.SetText(deepest);
    prepared = statement.Prepare();
    executed = prepared >= 0 ? statement.Execute() : prepared;
  });
  // Each level holds an alias and a result: past the slots, 94.
  if (prepared >= 0) {
    EXPECT_EQ(executed, 0) << session_->Error();
  } else {
    EXPECT_EQ(LastError(), 94) << depth;
  }
  String many = u"SELECT id FROM emp WHERE id > 0";
  for (int i = 0; i < 140; ++i) many += u" AND dept IN (SELECT dno FROM dept)";
  ClearError();
  EXPECT_LT(Failure(many).first, 0);
  EXPECT_EQ(LastError(), 94) << session_->Error();
  // Everything closed again, the tables it opened too.
  EXPECT_LE(Slots(), slots_);
  slots_ = Slots();
}

// A correlated subquery's result keeps its row memory from one outer row to
// the next: a run of more rows than one block holds, then runs of a few,
// then many again, each answer read from its own rows only, sorted or not.
TEST_F(SqlSubQueries, CorrelatedResultsOfChangingSizeKeepNoRowOfAnEarlierRun) {
  RunOk(u"CREATE TABLE big (g INTEGER, v INTEGER); CREATE TABLE outer_rows (id INTEGER, g INTEGER, v INTEGER)");
  slots_ = Slots();
  for (int v = 1; v <= 4500; ++v) Append(u"big", {"1", std::to_string(v)});
  for (int v = 1; v <= 3; ++v) Append(u"big", {"2", std::to_string(v)});
  // A value of group 1 only in its second block, values of group 2, and
  // values of neither.
  const char* outer[][3] = {{"1", "1", "4500"}, {"2", "2", "4500"}, {"3", "1", "4099"}, {"4", "2", "2"},
                            {"5", "2", "9"},    {"6", "1", "1"},    {"7", "2", "4097"}, {"8", "1", "4501"}};
  for (const auto& row : outer) Append(u"outer_rows", {row[0], row[1], row[2]});
  const Rows expected = {{"1"}, {"3"}, {"4"}, {"6"}};
  for (const char16_t* text :
       {u"SELECT o.id FROM outer_rows o WHERE o.v IN (SELECT b.v FROM big b WHERE b.g = o.g) ORDER BY 1",
        u"SELECT o.id FROM outer_rows o WHERE o.v IN (SELECT b.v FROM big b WHERE b.g = o.g ORDER BY 1 DESC) ORDER BY 1",
        u"SELECT o.id FROM outer_rows o WHERE EXISTS (SELECT * FROM big b WHERE b.g = o.g AND b.v = o.v) ORDER BY 1"})
    EXPECT_EQ(Query(text), expected) << U(text) << ": " << session_->Error();
}

// A correlated EXISTS over an indexed key answers as the same subquery over
// an unindexed twin, prepared once and run again after both tables changed:
// the key's range holds the equality with the outer column (a null outer
// value included), a condition beyond the key, TOP and ORDER BY inside, NOT
// EXISTS. An UPDATE of the indexed table through its own correlated EXISTS
// leaves the twins alike.
TEST_F(SqlSubQueries, CorrelatedExistsOverAKeyAgreesWithAnUnindexedTwin) {
  RunOk(u"CREATE TABLE ki (k INTEGER, v INTEGER); CREATE TABLE kp (k INTEGER, v INTEGER); "
        u"CREATE TABLE ko (id INTEGER, x INTEGER)");
  RunOk(u"CREATE INDEX kk ON ki (k)");
  // Without indexes the engine would make its own for the twin.
  TZelServices& services = session_->services;
  services.SetAutoCreateIndexes(false);
  const auto appendBoth = [this](const std::string& K, const std::string& V) {
    for (const char16_t* table : {u"ki", u"kp"}) Append(table, {K, V});
  };
  for (int i = 1; i <= 60; ++i) appendBoth(i % 13 == 0 ? "NULL" : std::to_string(i % 20), std::to_string(i * 7 % 50));
  for (int i = 1; i <= 30; ++i) Append(u"ko", {std::to_string(i), i % 9 == 0 ? "NULL" : std::to_string(i % 25)});
  const std::string forms[] = {
      "EXISTS (SELECT * FROM @ i WHERE i.k = o.x)",
      "EXISTS (SELECT * FROM @ i WHERE i.k = o.x AND i.v < 20)",
      "NOT EXISTS (SELECT * FROM @ i WHERE o.x = i.k AND i.v >= 10)",
      "EXISTS (SELECT TOP 2 i.v FROM @ i WHERE i.k = o.x ORDER BY i.v DESC)",
      "o.id < 20 AND EXISTS (SELECT * FROM @ i WHERE i.k = o.x AND (i.v = 7 OR i.v > 40))",
  };
  const auto over = [](std::string Form, const char* Table) {
    Form.replace(Form.find('@'), 1, Table);
    return os::Utf8ToString("SELECT o.id, o.x FROM ko o WHERE " + Form);
  };
  std::vector<std::unique_ptr<TZelStatement>> keyed;
  for (const std::string& form : forms) keyed.push_back(Select(over(form, "ki")));
  const auto agree = [&] {
    for (size_t n = 0; n < std::size(forms); ++n) {
      SCOPED_TRACE(forms[n]);
      EXPECT_EQ(Sorted(ReadAll(Result(*keyed[n]))), Sorted(Query(over(forms[n], "kp"))));
    }
  };
  agree();
  RunOk(u"DELETE FROM ki WHERE v < 15 OR k = 4; DELETE FROM kp WHERE v < 15 OR k = 4");
  for (const char* k : {"24", "4", "NULL", "3"}) appendBoth(k, "12");
  for (auto& statement : keyed) EXPECT_GE(statement->Execute(), 0) << session_->Error();
  agree();
  std::vector<int32_t> updated;
  for (const std::string t : {"ki", "kp"})
    updated.push_back(Run(os::Utf8ToString("UPDATE " + t + " SET v = v + 100 WHERE EXISTS (SELECT * FROM " + t +
                                           " j WHERE j.k = " + t + ".v AND j.v < 30)")));
  EXPECT_GT(updated[0], 0) << session_->Error();
  EXPECT_EQ(updated[0], updated[1]);
  EXPECT_EQ(Sorted(Query(u"SELECT k, v FROM ki")), Sorted(Query(u"SELECT k, v FROM kp")));
  keyed.clear();
  services.SetAutoCreateIndexes(true);
  RunOk(u"DROP TABLE ki; DROP TABLE kp; DROP TABLE ko");
  slots_ = Slots();
}


// A prepared EXISTS that has run holds no index of its tables: the index
// its subquery read through can be dropped, and the next run (prepared
// again, a correlated subquery's plan as well) reads every record and
// answers as before.
TEST_F(SqlSubQueries, PreparedExistsLetsItsIndexBeDropped) {
  const char16_t* texts[] = {
      u"SELECT o.id FROM ko o WHERE EXISTS (SELECT * FROM ki i WHERE i.k = o.x)",
      u"SELECT o.id FROM ko o WHERE NOT EXISTS (SELECT * FROM ki i WHERE i.k = o.x AND i.v > 3)",
      u"SELECT o.id FROM ko o WHERE EXISTS (SELECT * FROM ki i WHERE i.k = 4)",
      u"SELECT o.id FROM ko o WHERE o.x > ALL (SELECT i.v FROM ki i WHERE i.k = o.x)",
  };
  for (const char16_t* text : texts) {
    SCOPED_TRACE(U(text));
    MakeKeyedPair(20, 12);
    auto statement = Select(text);
    const Rows before = Sorted(ReadAll(Result(*statement)));
    EXPECT_FALSE(before.empty());
    ClearError();
    EXPECT_GE(Run(u"DROP INDEX ki.kk"), 0) << session_->Error();
    EXPECT_GE(statement->Execute(), 0) << session_->Error();
    EXPECT_EQ(Sorted(ReadAll(Result(*statement))), before);
    statement.reset();
    RunOk(u"DROP TABLE ki; DROP TABLE ko");
  }
  slots_ = Slots();
}

// A prepared correlated subquery reads its outer integer column where it
// lies at every outer row, keeping the number it gave the reference last:
// the outer table's values changed between runs of the one statement (runs
// of one value, nulls between values, values gone null and back), each
// answer the join's that says the same.
TEST_F(SqlSubQueries, CorrelatedOuterColumnFollowsItsTableBetweenRuns) {
  RunOk(u"CREATE TABLE ki (k INTEGER, v INTEGER); CREATE TABLE ko (pad INTEGER, id INTEGER, x INTEGER)");
  for (int i = 1; i <= 20; ++i) Append(u"ki", {std::to_string(i % 7), std::to_string(i % 5)});
  for (int i = 1; i <= 12; ++i) Append(u"ko", {"0", std::to_string(i), std::to_string(i % 9)});
  RunOk(u"CREATE INDEX kk ON ki (k)");
  const char16_t* join = u"SELECT DISTINCT o.id FROM ko o, ki i WHERE i.k = o.x AND i.v > 2";
  auto statement = Select(u"SELECT o.id FROM ko o WHERE EXISTS (SELECT * FROM ki i WHERE i.k = o.x AND i.v > 2)");
  EXPECT_EQ(Sorted(ReadAll(Result(*statement))), Sorted(Query(join)));
  const char16_t* changes[] = {
      u"UPDATE ko SET x = x + 1 WHERE id > 6",
      u"UPDATE ko SET x = 4 WHERE id BETWEEN 5 AND 8",
      u"UPDATE ko SET x = NULL WHERE id IN (2, 3, 6, 11)",
      u"UPDATE ko SET x = 5 WHERE x IS NULL",
      u"UPDATE ko SET x = x - 2 WHERE id < 5",
      u"DELETE FROM ki WHERE k = 4",
  };
  for (const char16_t* change : changes) {
    SCOPED_TRACE(U(change));
    RunOk(change);
    ClearError();
    ASSERT_GE(statement->Execute(), 0) << session_->Error();
    EXPECT_EQ(Sorted(ReadAll(Result(*statement))), Sorted(Query(join)));
  }
  statement.reset();
  RunOk(u"DROP TABLE ki; DROP TABLE ko");
}

// An outer reference on the optional side of a LEFT JOIN: a row without a
// partner gives the reference a null by the general path, and the next row's
// value, the same as the one before the null, is a change all the same.
// Expected answers are fixed, so a reference that skipped that change (and
// kept the subquery's answer for the null) shows, with the inner key
// indexed or not.
TEST_F(SqlSubQueries, AnOuterReferenceTakesItsValueBackAfterAMissingPartner) {
  RunOk(u"CREATE TABLE ka (id INTEGER); CREATE TABLE kb (id INTEGER, x INTEGER); CREATE TABLE kc (k INTEGER)");
  for (int i = 1; i <= 6; ++i) Append(u"ka", {std::to_string(i)});
  // Rows 1, 3 and 5 meet 2 with 2 and 4 between them partnerless; row 6 meets 3.
  for (const auto& [id, x] : {std::pair{1, 2}, {3, 2}, {5, 2}, {6, 3}})
    Append(u"kb", {std::to_string(id), std::to_string(x)});
  Append(u"kc", {"2"});
  const Case cases[] = {
      {u"SELECT a.id FROM ka a LEFT JOIN kb b ON b.id = a.id WHERE EXISTS (SELECT * FROM kc c WHERE c.k = b.x)",
       {{"1"}, {"3"}, {"5"}}},
      {u"SELECT a.id FROM ka a LEFT JOIN kb b ON b.id = a.id WHERE NOT EXISTS (SELECT * FROM kc c WHERE c.k = b.x)",
       {{"2"}, {"4"}, {"6"}}},
      {u"SELECT a.id FROM ka a LEFT JOIN kb b ON b.id = a.id WHERE 2 IN (SELECT c.k FROM kc c WHERE c.k = b.x)",
       {{"1"}, {"3"}, {"5"}}},
  };
  for (const char16_t* index : {u"", u"CREATE INDEX kk ON kc (k)"}) {
    SCOPED_TRACE(U(index));
    if (index[0]) RunOk(index);
    for (const Case& c : cases) EXPECT_EQ(Sorted(Query(c.Text)), c.Expected) << U(c.Text) << ": " << session_->Error();
  }
  RunOk(u"DROP TABLE ka; DROP TABLE kb; DROP TABLE kc");
}

// A prepared correlated EXISTS over every table level and whole-number type
// of the outer column and the inner key, indexed: the outer rows hold runs of
// one value, nulls between them and values only a wider type holds; the
// outer values change between runs. Each answer is the join's that says the
// same, which reads no outer reference.
TEST_F(SqlSubQueries, CorrelatedOuterValuesOfEachTypeAndLevel) {
  struct Form {
    const char* Level;
    const char* Outer;
    const char* Inner;
  };
  const Form forms[] = {
      {"1", "SMALLINT", "SMALLINT"}, {"3", "INTEGER", "INTEGER"}, {"3", "SMALLINT", "INTEGER"},
      {"4", "INTEGER", "INTEGER"},   {"4", "BIGINT", "INTEGER"},  {"6", "INTEGER", "INTEGER"},
      {"6", "SMALLINT", "INTEGER"},  {"6", "BIGINT", "INTEGER"},  {"6", "INTEGER", "SMALLINT"},
      {"6", "BIGINT", "BIGINT"},     {"6", "BYTE", "INTEGER"},
  };
  for (const Form& f : forms) {
    const std::string trace = std::string("level ") + f.Level + ", outer " + f.Outer + ", inner " + f.Inner;
    SCOPED_TRACE(trace);
    const std::string make = std::string("CREATE TABLE ki LEVEL ") + f.Level + " (k " + f.Inner +
                             ", v SMALLINT); CREATE TABLE ko LEVEL " + f.Level + " (id SMALLINT, x " + f.Outer + ")";
    RunOk(os::Utf8ToString(make));
    for (int i = 1; i <= 20; ++i) Append(u"ki", {std::to_string(i % 7), std::to_string(i % 5)});
    const bool wide = std::string(f.Outer) == "BIGINT" && std::string(f.Inner) != "BIGINT";
    for (int i = 1; i <= 16; ++i) {
      const std::string x = i % 6 == 0         ? "NULL"
                            : wide && i % 5 == 0 ? std::to_string((int64_t(1) << 32) + 3)
                                                 : std::to_string(i / 3);
      Append(u"ko", {std::to_string(i), x});
    }
    RunOk(u"CREATE INDEX kk ON ki (k)");
    const char16_t* join = u"SELECT DISTINCT o.id FROM ko o, ki i WHERE i.k = o.x AND i.v > 1";
    auto statement = Select(u"SELECT o.id FROM ko o WHERE EXISTS (SELECT * FROM ki i WHERE i.k = o.x AND i.v > 1)");
    const Rows first = Sorted(ReadAll(Result(*statement)));
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, Sorted(Query(join)));
    for (const char16_t* change : {u"UPDATE ko SET x = x + 1 WHERE id > 8", u"UPDATE ko SET x = NULL WHERE id < 4"}) {
      SCOPED_TRACE(U(change));
      RunOk(change);
      ASSERT_GE(statement->Execute(), 0) << session_->Error();
      EXPECT_EQ(Sorted(ReadAll(Result(*statement))), Sorted(Query(join)));
    }
    statement.reset();
    RunOk(u"DROP TABLE ki; DROP TABLE ko");
  }
}

// Another session restructures the tables of a prepared correlated
// subquery between its runs: a column moved in the outer table (the outer
// reference reads it where it now lies) or in the inner one (the point key
// writes it there), the inner index remade on another column, descending,
// or gone. Each record keeps its size, so only the layout tells the
// change. Whether the other session may make the change or not, each run
// answers as the join that says the same.
TEST_F(SqlSubQueries, CorrelatedSubqueryFollowsAnotherSessionsRestructuring) {
  RunOk(u"CREATE TABLE ki (pad INTEGER, k INTEGER, v INTEGER); CREATE TABLE ko (pad INTEGER, id INTEGER, x INTEGER)");
  for (int i = 1; i <= 20; ++i) Append(u"ki", {std::to_string(100 + i), std::to_string(i % 7), std::to_string(i % 5)});
  for (int i = 1; i <= 12; ++i) Append(u"ko", {std::to_string(200 + i), std::to_string(i), std::to_string(i % 9)});
  RunOk(u"CREATE INDEX kk ON ki (k)");
  const char16_t* join = u"SELECT DISTINCT o.id FROM ko o, ki i WHERE i.k = o.x AND i.v > 2";
  auto statement = Select(u"SELECT o.id FROM ko o WHERE EXISTS (SELECT * FROM ki i WHERE i.k = o.x AND i.v > 2)");
  const Rows first = Sorted(ReadAll(Result(*statement)));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, Sorted(Query(join)));
  Session other(2, 1002);
  std::unique_ptr<TZelCatalog> catalog;
  std::unique_ptr<sqlcalctest::SqlLanguage> language;
  sqlcalctest::OpenSqlCatalog(other.services, Location(), catalog, language);
  const char16_t* changes[] = {
      u"ALTER TABLE ko DROP pad, ADD pad INTEGER",
      u"ALTER TABLE ki DROP pad, ADD pad INTEGER",
      u"DROP INDEX ki.kk; CREATE INDEX kk ON ki (v)",
      u"DROP INDEX ki.kk; CREATE INDEX kk ON ki (k DESC)",
      u"DROP INDEX ki.kk",
      u"CREATE INDEX kk ON ki (k)",
  };
  for (const char16_t* change : changes) {
    SCOPED_TRACE(U(change));
    {
      TZelStatement other_statement(catalog.get());
      if (other_statement.SetText(change) >= 0 && other_statement.Prepare() >= 0) other_statement.Execute();
      other.services.ClearLastError();
    }
    ClearError();
    if (statement->Execute() < 0) {
      // A run may refuse the changed table, with a reason.
      EXPECT_NE(LastError(), 0);
      continue;
    }
    EXPECT_EQ(Sorted(ReadAll(Result(*statement))), Sorted(Query(join)));
  }
  statement.reset();
  sqlcalctest::CloseSqlCatalog(catalog, language);
  RunOk(u"DROP TABLE ki; DROP TABLE ko");
}

// However a reading with correlated subqueries ends (to its last row, or
// stopped by a limit while a subquery runs), it leaves no read lock on any
// table and no index in use: nested correlated subqueries, one in HAVING
// (evaluated after the reading), an IN looked up in its result. The next
// run answers as the first did, and the subquery's index can be dropped.
TEST_F(SqlSubQueries, CorrelatedReadingsLeaveNoLockAndNoIndexInUse) {
  const char16_t* forms[] = {
      u"SELECT o.id FROM ko o WHERE EXISTS (SELECT * FROM ki i WHERE i.k = o.x AND i.v > 1)",
      u"SELECT o.id FROM ko o WHERE EXISTS (SELECT * FROM ki i WHERE i.k = o.x AND "
      u"EXISTS (SELECT * FROM ki j WHERE j.k = i.v AND j.v <> i.k))",
      u"SELECT o.x, COUNT(*) FROM ko o GROUP BY o.x HAVING EXISTS (SELECT * FROM ki i WHERE i.k = o.x)",
      u"SELECT o.id FROM ko o WHERE o.x IN (SELECT i.v FROM ki i WHERE i.k = o.x)",
      u"SELECT o.id FROM ko o WHERE NOT EXISTS (SELECT * FROM ki i WHERE i.k = o.x AND i.v = o.id MOD 5)",
  };
  for (const char16_t* text : forms) {
    SCOPED_TRACE(U(text));
    MakeKeyedPair(40, 30);
    const auto unlocked = [this] {
      for (const char16_t* table : {u"ki", u"ko"}) EXPECT_EQ(Table(table)->CountReadLocks(), 0) << U(table);
    };
    auto statement = Select(text);
    const Rows first = Sorted(ReadAll(Result(*statement)));
    EXPECT_FALSE(first.empty());
    unlocked();
    // Stopped at the second row combination (the first outer row's
    // subquery) and at the seventh (further on).
    for (const int64_t combinations : {1, 6}) {
      statement->SetLimits({combinations, 0, std::chrono::milliseconds(0)});
      ClearError();
      EXPECT_EQ(statement->Execute(), -60);
      EXPECT_EQ(LastError(), 135);
      unlocked();
    }
    statement->SetLimits({});
    ASSERT_GE(statement->Execute(), 0) << session_->Error();
    EXPECT_EQ(Sorted(ReadAll(Result(*statement))), first);
    unlocked();
    ClearError();
    EXPECT_GE(Run(u"DROP INDEX ki.kk"), 0) << session_->Error();
    ASSERT_GE(statement->Execute(), 0) << session_->Error();
    EXPECT_EQ(Sorted(ReadAll(Result(*statement))), first);
    unlocked();
    statement.reset();
    RunOk(u"DROP TABLE ki; DROP TABLE ko");
  }
  slots_ = Slots();
}

}  // namespace

namespace {

// One correlated form run over an indexed inner table and over its
// unindexed twin ("#" stands for the inner table): the same answer, the
// same tables after a write, no read lock left anywhere. The forms reach
// what a reading keeps between its subquery's runs: outer values that
// change, repeat and go null, an outer column of another integer type, an
// outer join's empty side, a subquery whose inner table the outer reading
// itself reads or the statement writes.
class CorrelatedTwins : public SelectTest {
 protected:
  void MakeTables(bool Indexed) {
    RunOk(u"CREATE TABLE ki (k INTEGER, v INTEGER); CREATE TABLE ko (id INTEGER, x INTEGER, s SMALLINT); "
          u"CREATE TABLE kp (id INTEGER, x INTEGER)");
    for (int i = 1; i <= 30; ++i)
      Append(u"ki", {i % 11 == 0 ? "NULL" : std::to_string(i % 7), i % 6 == 0 ? "NULL" : std::to_string(i % 5)});
    for (int i = 1; i <= 24; ++i)
      Append(u"ko", {std::to_string(i), i % 8 == 0 ? "NULL" : std::to_string(i % 9), std::to_string(i % 10)});
    for (int i = 1; i <= 6; ++i) Append(u"kp", {std::to_string(i * 3), std::to_string(i + 3)});
    if (Indexed) RunOk(u"CREATE INDEX kk ON ki (k)");
  }
  void DropTables() { RunOk(u"DROP TABLE ki; DROP TABLE ko; DROP TABLE kp"); }
  struct Outcome {
    int32_t Answer = 0;
    Rows Selected, Inner, Outer;
  };
  Outcome RunForm(const std::string& Form, bool Indexed) {
    MakeTables(Indexed);
    Outcome out;
    const String text = os::Utf8ToString(Form);
    auto statement = std::make_unique<TZelStatement>(catalog_.get());
    statement->SetRequestedCursorType(zel::sql::tctLiveResult);
    EXPECT_EQ(statement->SetText(text), 0) << Form << ": " << session_->Error();
    EXPECT_GE(statement->Prepare(), 0) << Form << ": " << session_->Error();
    // Run twice: the second run finds what the first left its subqueries
    // (and a write, the tables the first changed).
    for (int run = 0; run < 2; ++run) {
      out.Answer = statement->Execute();
      EXPECT_GE(out.Answer, 0) << Form << ": " << session_->Error();
      if (statement->ResultRltnIdx() > 0) out.Selected = Sorted(ReadAll(Result(*statement)));
      for (const char16_t* table : {u"ki", u"ko", u"kp"})
        EXPECT_EQ(Table(table)->CountReadLocks(), 0) << Form << " " << U(table);
    }
    statement.reset();
    out.Inner = Sorted(ReadAll(*Table(u"ki")));
    out.Outer = Sorted(ReadAll(*Table(u"ko")));
    DropTables();
    return out;
  }
};

TEST_F(CorrelatedTwins, IndexedAndUnindexedInnerTablesAnswerAlike) {
  const int32_t slots = Slots();
  const char* forms[] = {
      "SELECT o.id FROM ko o WHERE EXISTS (SELECT * FROM ki i WHERE i.k = o.x)",
      "SELECT o.id FROM ko o WHERE NOT EXISTS (SELECT * FROM ki i WHERE i.k = o.x)",
      "SELECT o.id FROM ko o WHERE EXISTS (SELECT * FROM ki i WHERE i.k = o.x AND i.v > o.id MOD 3)",
      "SELECT o.id FROM ko o WHERE EXISTS (SELECT * FROM ki i WHERE i.k = o.s)",
      "SELECT o.id FROM ko o WHERE NOT EXISTS (SELECT * FROM ki i WHERE i.k = o.s - 3)",
      "SELECT o.id FROM ko o WHERE EXISTS (SELECT * FROM ki i WHERE i.k = o.x + 1 AND i.v IS NULL)",
      "SELECT o.id FROM ko o WHERE EXISTS (SELECT * FROM ki i WHERE i.k > o.x AND i.k < o.x + 2)",
      "SELECT o.id FROM ko o WHERE EXISTS (SELECT * FROM ki i WHERE i.k = o.x) AND o.id > 5 OR o.id = 1",
      "SELECT o.id FROM ko o WHERE o.x IN (SELECT i.v FROM ki i WHERE i.k = o.x)",
      "SELECT o.id FROM ko o WHERE o.s > ALL (SELECT i.v FROM ki i WHERE i.k = o.x)",
      "SELECT o.id FROM ko o WHERE o.s = ANY (SELECT i.v + i.k FROM ki i WHERE i.k = o.x - 1)",
      "SELECT o.id, p.id FROM ko o LEFT JOIN kp p ON p.id = o.id WHERE NOT EXISTS "
      "(SELECT * FROM ki i WHERE i.k = p.x)",
      "SELECT o.id, p.id FROM ko o LEFT JOIN kp p ON p.id = o.id WHERE EXISTS "
      "(SELECT * FROM ki i WHERE i.k = p.x OR i.k = o.x)",
      "SELECT o.id FROM ko o, kp p WHERE p.x = o.x AND EXISTS (SELECT * FROM ki i WHERE i.k = p.id MOD 7)",
      "SELECT a.k, a.v FROM ki a WHERE EXISTS (SELECT * FROM ki b WHERE b.k = a.v)",
      "SELECT a.k, a.v FROM ki a WHERE NOT EXISTS (SELECT * FROM ki b WHERE b.k = a.k + 1 AND b.v = a.v)",
      "SELECT o.id FROM ko o WHERE EXISTS (SELECT * FROM ki i WHERE i.k = o.x AND "
      "NOT EXISTS (SELECT * FROM ki j WHERE j.k = i.v AND j.v = i.k MOD 5))",
      "SELECT o.id FROM ko o WHERE EXISTS (SELECT TOP 1 i.v FROM ki i WHERE i.k = o.x AND i.v > 1 ORDER BY i.v DESC)",
      "SELECT o.x, o.id FROM ko o WHERE EXISTS (SELECT * FROM ki i WHERE i.k = o.x) ORDER BY o.x DESC, o.id",
      "SELECT TOP 4 o.id FROM ko o WHERE EXISTS (SELECT * FROM ki i WHERE i.k = o.x) ORDER BY o.id",
      "SELECT TOP 4 o.id FROM ko o WHERE NOT EXISTS (SELECT * FROM ki i WHERE i.k = o.x)",
      "SELECT o.x, COUNT(*) FROM ko o WHERE EXISTS (SELECT * FROM ki i WHERE i.k = o.x) GROUP BY o.x",
      "UPDATE ko SET s = s + 100 WHERE EXISTS (SELECT * FROM ki i WHERE i.k = ko.x AND i.v > 2)",
      "UPDATE ki SET v = v + 10 WHERE NOT EXISTS (SELECT * FROM ko o WHERE o.x = ki.k + 3)",
      "DELETE FROM ko WHERE NOT EXISTS (SELECT * FROM ki i WHERE i.k = ko.x)",
      "DELETE FROM ki WHERE EXISTS (SELECT * FROM ki j WHERE j.k = ki.v AND j.v = ki.k)",
      "INSERT INTO ki SELECT o.x, o.id FROM ko o WHERE NOT EXISTS (SELECT * FROM ki i WHERE i.k = o.x)",
      "INSERT INTO ki SELECT o.x + 7, o.id FROM ko o WHERE EXISTS (SELECT * FROM ki i WHERE i.k = o.x)",
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    const Outcome indexed = RunForm(form, true);
    const Outcome scanned = RunForm(form, false);
    EXPECT_EQ(indexed.Answer, scanned.Answer);
    EXPECT_EQ(indexed.Selected, scanned.Selected);
    EXPECT_EQ(indexed.Inner, scanned.Inner);
    EXPECT_EQ(indexed.Outer, scanned.Outer);
  }
  EXPECT_EQ(Slots(), slots);
}

// A prepared correlated EXISTS run between changes of its inner table's
// indexes and columns: an index before the one it reads dropped (the
// numbers after it move), its own index dropped and made again over two
// columns and back over one (where the point key is written straight from
// the outer value again). Each change goes through and each run answers as
// the unindexed table does.
TEST_F(CorrelatedTwins, AHeldSubqueryLetsItsInnerTableChangeBetweenRuns) {
  const int32_t slots = Slots();
  const char* text = "SELECT o.id FROM ko o WHERE EXISTS (SELECT * FROM ki i WHERE i.k = o.x AND i.v > 1)";
  const Rows expected = RunForm(text, false).Selected;
  ASSERT_FALSE(expected.empty());
  MakeTables(false);
  RunOk(u"CREATE INDEX kv ON ki (v); CREATE INDEX kk ON ki (k)");
  auto statement = Select(os::Utf8ToString(text));
  EXPECT_EQ(Sorted(ReadAll(Result(*statement))), expected);
  for (const char16_t* change :
       {u"DROP INDEX ki.kv", u"CREATE INDEX kw ON ki (v, k)", u"DROP INDEX ki.kk", u"CREATE INDEX kk ON ki (k, v)",
        u"DROP INDEX ki.kw", u"DROP INDEX ki.kk", u"CREATE INDEX kk ON ki (k)"}) {
    SCOPED_TRACE(U(change));
    ClearError();
    EXPECT_GE(Run(change), 0) << session_->Error();
    ASSERT_GE(statement->Execute(), 0) << session_->Error();
    EXPECT_EQ(Sorted(ReadAll(Result(*statement))), expected);
    EXPECT_EQ(Table(u"ki")->CountReadLocks(), 0);
  }
  statement.reset();
  DropTables();
  EXPECT_EQ(Slots(), slots);
}

}  // namespace

// An IN over an indexed column answers what the same IN over a calculated
// left side answers (which no index narrows), whatever the index's shape
// and whatever the subquery's form: the extremes of the type, nulls on
// either side, values between and beyond the entries.
TEST_F(SqlSubQueries, InOverAnIndexAnswersAsTheGeneralLookUp) {
  RunOk(u"CREATE TABLE w (id INTEGER, n INTEGER); CREATE TABLE vals (v INTEGER, s SMALLINT, b BIGINT)");
  const auto n = [](int Id) -> std::string {
    if (Id % 61 == 0) return "NULL";
    if (Id % 53 == 0) return "2147483647";
    if (Id % 47 == 0) return "-2147483648";
    return std::to_string(Id * 7 % 240 / 4 * 3);
  };
  for (int id = 1; id <= 240; ++id) Append(u"w", {std::to_string(id), n(id)});
  for (const char* v : {"NULL", "-2147483648", "-1", "0", "3", "4", "5", "6", "60", "61", "62", "63", "100", "177",
                        "178", "2147483646", "2147483647", "9", "9"})
    Append(u"vals", {v, std::string(v).size() < 5 ? v : "NULL", v});
  RunOk(u"CREATE TABLE one (v INTEGER)");
  for (const char* v : {"177", "NULL", "3", "61", "-2147483648", "3"}) Append(u"one", {v});
  TZelServices& services = *catalog_->GetRelation(catalog_->FindRltnIdx(u"emp"))->Services();
  services.SetAutoCreateIndexes(false);
  const char16_t* const indexes[] = {u"CREATE INDEX wx ON w (n)", u"CREATE INDEX wx ON w (n DESC)",
                                     u"CREATE INDEX wx ON w (n, id)", u"CREATE UNIQUE INDEX wx ON w (n DESC, id)"};
  // The subquery, and one of the same values the twin reads.
  const struct {
    const char16_t* Sub;
    const char16_t* Twin;
  } subs[] = {
      {u"SELECT v FROM vals", u"SELECT v FROM vals"},
      {u"SELECT v FROM vals WHERE v > 5 AND v < 2147483647", u"SELECT v FROM vals WHERE v > 5 AND v < 2147483647"},
      {u"SELECT DISTINCT v FROM vals", u"SELECT v FROM vals"},
      {u"SELECT v FROM vals GROUP BY v", u"SELECT v FROM vals"},
      {u"SELECT v FROM vals WHERE v < 10 UNION SELECT v FROM vals WHERE v > 60",
       u"SELECT v FROM vals WHERE v < 10 OR v > 60"},
      {u"SELECT v - 1 FROM vals WHERE v > -2147483648", u"SELECT v - 1 FROM vals WHERE v > -2147483648"},
      {u"SELECT s FROM vals", u"SELECT s FROM vals"},
      {u"SELECT b FROM vals", u"SELECT b FROM vals"},
      {u"SELECT v FROM vals WHERE v > 1000 AND v < 2000", u"SELECT v FROM vals WHERE v > 1000 AND v < 2000"},
      {u"SELECT * FROM one", u"SELECT v FROM one"},
  };
  for (const char16_t* index : indexes) {
    RunOk(index);
    slots_ = Slots();
    for (const auto& sub : subs) {
      for (const char16_t* op : {u" IN (", u" NOT IN ("}) {
        SCOPED_TRACE(U(String(index) + u" / n" + op + sub.Sub + u")"));
        const Rows general = Sorted(Query(u"SELECT id, n FROM w WHERE n + 0" + String(op) + sub.Twin + u")"));
        EXPECT_EQ(Sorted(Query(u"SELECT id, n FROM w WHERE n" + String(op) + sub.Sub + u")")), general);
      }
    }
    RunOk(u"DROP INDEX w.wx");
    slots_ = Slots();
  }
  services.SetAutoCreateIndexes(true);
  RunOk(u"DROP TABLE w; DROP TABLE vals; DROP TABLE one");
  slots_ = Slots();
}
