// GROUP BY, aggregates, HAVING, TOP over groups and DISTINCT over real
// tables: the group rows, the errors of a select list that does not fit its
// grouping, and what a grouping leaves behind.
#include <algorithm>

#include "engine/language/sql/ZelResultSet.h"
#include "engine/language/tests/SqlSelectSupport.h"

namespace {

using namespace selecttest;

class SqlGrouping : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    RunOk(u"CREATE TABLE emp (id INTEGER, name VARCHAR(20), dept INTEGER, pay FLOAT)");
    RunOk(u"CREATE TABLE dept (dno INTEGER, title VARCHAR(20))");
    RunOk(u"CREATE TABLE nothing (k INTEGER)");
    Append(u"emp", {"1", "Anna", "10", "100"});
    Append(u"emp", {"2", "Bela", "20", "NULL"});
    Append(u"emp", {"3", "Cili", "10", "300"});
    Append(u"emp", {"4", "Dani", "NULL", "50"});
    Append(u"emp", {"5", "Ede", "NULL", "NULL"});
    Append(u"emp", {"6", "Feri", "30", "70"});
    Append(u"dept", {"10", "Sales"});
    Append(u"dept", {"20", "Stock"});
    Append(u"dept", {"30", "Empty"});
    slots_ = Slots();
  }
  void TearDown() override {
    EXPECT_EQ(Slots(), slots_);
    SelectTest::TearDown();
  }
  int32_t slots_ = 0;
};

TEST_F(SqlGrouping, AggregatesOverGroupsAndOverAll) {
  struct Case {
    const char16_t* Text;
    Rows Expected;
  } cases[] = {
      // Over an empty table: one row without GROUP BY, none with it.
      {u"SELECT COUNT(*) FROM nothing", {{"0"}}},
      {u"SELECT k, COUNT(*) FROM nothing GROUP BY k", {}},
      {u"SELECT COUNT(*), SUM(k), MIN(k), MAX(k) FROM nothing", {{"0", "NULL", "NULL", "NULL"}}},
      // Nulls count only in COUNT(*); null keys form one group.
      {u"SELECT dept, COUNT(*), COUNT(pay), SUM(pay), MIN(pay), MAX(pay) FROM emp GROUP BY dept ORDER BY dept",
       {{"NULL", "2", "1", "50", "50", "50"},
        {"10", "2", "2", "400", "100", "300"},
        {"20", "1", "0", "NULL", "NULL", "NULL"},
        {"30", "1", "1", "70", "70", "70"}}},
      {u"SELECT dept, AVG(pay) FROM emp WHERE dept = 10 GROUP BY dept", {{"10", "200"}}},
      {u"SELECT COUNT(*), MAX(name) FROM emp", {{"6", "Feri"}}},
      // HAVING on an aggregate and on the key.
      {u"SELECT dept, COUNT(*) AS n FROM emp GROUP BY dept HAVING COUNT(*) > 1 ORDER BY dept",
       {{"NULL", "2"}, {"10", "2"}}},
      {u"SELECT dept, COUNT(*) FROM emp GROUP BY dept HAVING dept >= 20 ORDER BY 1", {{"20", "1"}, {"30", "1"}}},
      // A key that is an expression.
      {u"SELECT id MOD 2, COUNT(*), SUM(id) FROM emp GROUP BY id MOD 2 ORDER BY 1", {{"0", "3", "12"}, {"1", "3", "9"}}},
      // An aggregate inside an expression is accumulated once per row.
      {u"SELECT dept, SUM(pay) + 1 FROM emp WHERE dept = 10 GROUP BY dept", {{"10", "401"}}},
      // Grouping without aggregates still gives one row a group.
      {u"SELECT dept FROM emp GROUP BY dept ORDER BY dept DESC", {{"30"}, {"20"}, {"10"}, {"NULL"}}},
      // Over a join.
      {u"SELECT d.title, COUNT(*) FROM emp e JOIN dept d ON e.dept = d.dno GROUP BY d.title ORDER BY 1",
       {{"Empty", "1"}, {"Sales", "2"}, {"Stock", "1"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Query(c.Text), c.Expected) << U(c.Text) << ": " << session_->Error();
}

// COUNT, SUM and AVG read a plain integer column where it lies; the same
// aggregates over "column + 0" are calculated the general way. Both must
// agree on every kind of group: nulls first, last and throughout, columns
// of each width, the side of an outer join without a record, COUNT of a
// literal and of a null. Each run of a correlated subquery, and each run
// of a prepared statement, starts its running values afresh.
TEST_F(SqlGrouping, AggregatesOfIntegerColumnsAgreeWithTheirCalculation) {
  RunOk(u"CREATE TABLE nums (g INTEGER, b BYTE, s SMALLINT, i INTEGER, l BIGINT, nn INTEGER NOT NULL)");
  slots_ = Slots();
  const char* rows[][6] = {
      {"1", "NULL", "NULL", "NULL", "NULL", "2147483647"},
      {"1", "200", "-30000", "2000000000", "9000000000000000000", "2147483647"},
      {"1", "7", "5", "2000000000", "9000000000000000000", "-2147483648"},
      {"2", "NULL", "NULL", "NULL", "NULL", "-2147483648"},
      {"3", "1", "-1", "-5", "-9000000000000000000", "-2147483648"},
      {"3", "NULL", "NULL", "NULL", "NULL", "3"},
      {"3", "2", "3", "7", "1", "5"},
      {"4", "9", "9", "9", "9", "9"},
  };
  for (const auto& row : rows) Append(u"nums", {row[0], row[1], row[2], row[3], row[4], row[5]});
  const auto texts = [](const char* Column) {
    const std::string c = Column;
    return std::vector<std::string>{
        "SELECT g, COUNT(" + c + "), SUM(" + c + "), AVG(" + c + "), COUNT(*) FROM nums GROUP BY g",
        "SELECT COUNT(" + c + "), SUM(" + c + "), AVG(" + c + ") FROM nums",
        "SELECT COUNT(" + c + "), SUM(" + c + "), AVG(" + c + ") FROM nums WHERE g = 2",
        "SELECT g, SUM(" + c + ") FROM nums GROUP BY g HAVING COUNT(" + c + ") > 1",
        "SELECT d.dno, COUNT(" + c + "), SUM(" + c + "), AVG(" + c +
            "), COUNT(*) FROM dept d LEFT JOIN nums n ON n.g * 10 = d.dno GROUP BY d.dno",
        "SELECT e.id, COUNT(n." + c + "), SUM(n." + c + "), AVG(n." + c +
            ") FROM nums n RIGHT JOIN emp e ON n.g * 10 = e.dept GROUP BY e.id",
        "SELECT g, SUM(" + c + ") AS t, AVG(" + c + ") FROM nums GROUP BY g ORDER BY t DESC",
        "SELECT d.dno FROM dept d WHERE EXISTS (SELECT n.g FROM nums n WHERE n.g * 10 = d.dno GROUP BY n.g "
        "HAVING COUNT(n." + c + ") = 2 AND SUM(n." + c + ") > 0)",
        "SELECT d.dno FROM dept d WHERE d.dno < ALL (SELECT SUM(n." + c + ") FROM nums n WHERE n.g * 10 <= d.dno)",
        "SELECT d.dno FROM dept d WHERE d.dno < ALL (SELECT AVG(n." + c + ") FROM nums n WHERE n.g * 10 <= d.dno)",
        "SELECT d.dno FROM dept d WHERE 2 = ANY (SELECT COUNT(n." + c + ") FROM nums n WHERE n.g * 10 = d.dno)",
    };
  };
  // A correlated subquery's answer may leave no row for some column; each
  // text must give rows for one at least.
  std::vector<bool> answered(texts("g").size(), false);
  for (const char* column : {"b", "s", "i", "l", "nn"}) {
    const std::vector<std::string> direct = texts(column);
    const std::vector<std::string> calculated = texts((std::string(column) + " + 0").c_str());
    for (size_t q = 0; q < direct.size(); ++q) {
      SCOPED_TRACE(direct[q]);
      const Rows got = Query(os::Utf8ToString(direct[q]));
      if (!got.empty()) answered[q] = true;
      EXPECT_EQ(got, Query(os::Utf8ToString(calculated[q])));
    }
  }
  for (size_t q = 0; q < answered.size(); ++q) EXPECT_TRUE(answered[q]) << texts("c")[q];
  // The sums of the wide columns wrap as the 64-bit addition does.
  EXPECT_EQ(Query(u"SELECT g, COUNT(i), SUM(i), SUM(l), COUNT(NULL), COUNT(1) FROM nums GROUP BY g"),
            (Rows{{"1", "2", "4000000000", "-446744073709551616", "0", "3"},
                  {"2", "0", "NULL", "NULL", "0", "1"},
                  {"3", "2", "2", "-8999999999999999999", "0", "3"},
                  {"4", "1", "9", "9", "0", "1"}}));
  // A prepared statement run again after more rows counts them all once.
  const String text = u"SELECT g, COUNT(i), SUM(i), AVG(i), COUNT(*) FROM nums GROUP BY g";
  const auto statement = Select(text);
  Append(u"nums", {"4", "NULL", "NULL", "11", "NULL", "0"});
  ASSERT_GE(statement->Execute(), 0) << session_->Error();
  EXPECT_EQ(ReadAll(Result(*statement), statement->ResultIndexNo()), Query(text));
  EXPECT_EQ(Query(text).back(), (Row{"4", "2", "20", "10", "2"}));
}

TEST_F(SqlGrouping, TopOverGroups) {
  // Without ORDER BY the first groups in key order are kept.
  EXPECT_EQ(Query(u"SELECT TOP 2 dept, COUNT(*) FROM emp GROUP BY dept"), (Rows{{"NULL", "2"}, {"10", "2"}}));
  // With ORDER BY every group is written, and only the first TOP in that
  // order stay.
  auto statement = Select(u"SELECT TOP 2 dept, SUM(id) AS s FROM emp GROUP BY dept ORDER BY s DESC");
  EXPECT_EQ(ReadAll(Result(*statement), statement->ResultIndexNo()), (Rows{{"NULL", "9"}, {"30", "6"}}));
  EXPECT_EQ(Result(*statement).GetRecordCount(), 2);
  // A second run gives the same.
  ASSERT_GE(statement->Execute(), 0) << session_->Error();
  EXPECT_EQ(ReadAll(Result(*statement), statement->ResultIndexNo()), (Rows{{"NULL", "9"}, {"30", "6"}}));
}

TEST_F(SqlGrouping, PlainColumnsShowTheGroupsLastRow) {
  EXPECT_EQ(Query(u"SELECT dept, name FROM emp WHERE dept = 10 GROUP BY dept"), (Rows{{"10", "Cili"}}));
}

TEST_F(SqlGrouping, SelectListThatDoesNotFitTheGrouping) {
  ExpectFailures({
      // A plain element missing from GROUP BY.
      {u"SELECT name, COUNT(*) FROM emp GROUP BY dept", 172},
      {u"SELECT name, COUNT(*) FROM emp", 172},
      // A GROUP BY expression missing from the select list.
      {u"SELECT dept, COUNT(*) FROM emp GROUP BY dept, name", 172},
      {u"SELECT COUNT(*) FROM emp GROUP BY dept", 172},
      {u"SELECT dept, COUNT(*) FROM emp GROUP BY dept ORDER BY nothing", 50},
  });
}

TEST_F(SqlGrouping, Distinct) {
  Append(u"emp", {"7", "Anna", "10", "100"});
  struct Case {
    const char16_t* Text;
    Rows Expected;
  } cases[] = {
      {u"SELECT DISTINCT dept FROM emp", {{"NULL"}, {"10"}, {"20"}, {"30"}}},
      // The ORDER BY items lead the key.
      {u"SELECT DISTINCT name, dept FROM emp ORDER BY dept DESC",
       {{"Feri", "30"}, {"Bela", "20"}, {"Anna", "10"}, {"Cili", "10"}, {"Dani", "NULL"}, {"Ede", "NULL"}}},
      {u"SELECT DISTINCT dept * 2 AS d FROM emp ORDER BY d DESC", {{"60"}, {"40"}, {"20"}, {"NULL"}}},
      {u"SELECT TOP 1 DISTINCT dept FROM emp WHERE dept > 10", {{"20"}}},
      // A row without a partner reads the missing side as nulls.
      {u"SELECT DISTINCT d.title FROM emp e LEFT JOIN dept d ON d.dno = e.dept",
       {{"NULL"}, {"Empty"}, {"Sales"}, {"Stock"}}},
      {u"SELECT DISTINCT e.dept, d.title FROM emp e LEFT JOIN dept d ON d.dno = e.dept AND d.dno < 30",
       {{"NULL", "NULL"}, {"10", "Sales"}, {"20", "Stock"}, {"30", "NULL"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Query(c.Text), c.Expected) << U(c.Text) << ": " << session_->Error();

  ExpectFailures({{u"SELECT DISTINCT name FROM emp ORDER BY nothing", 50}});
}

// A value met many times is kept once, whatever comes between its
// repeats: texts its collation holds equal to it in another spelling, and
// rows that differ only where the key does not look (a memo).
TEST_F(SqlGrouping, DistinctKeepsOneRowOfValuesMetManyTimes) {
  RunOk(u"CREATE TABLE rep (k INTEGER, s VARCHAR(10), txt LONGVARCHAR)");
  slots_ = Slots();
  TZelAccessor& a = Acc(catalog_->FindRltnIdx(u"rep"));
  struct Stored {
    const char16_t* K;
    const char16_t* S;
    const char* Txt;
  } stored[] = {{u"1", u"abc", "m1"}, {u"2", u"abc", "m2"}, {u"1", u"abc", "m3"}, {u"1", u"ABC", "m4"},
                {u"1", u"abc", "m5"}, {u"1", u"abc", "m6"}, {u"2", u"abc", "m7"}, {u"1", u"ABC", "m8"}};
  for (const Stored& row : stored) {
    ASSERT_EQ(a.Append(), 0);
    ASSERT_EQ(a.SetAsStringW(1, row.K, false), 0);
    ASSERT_EQ(a.SetAsStringW(2, row.S, false), 0);
    ASSERT_EQ(a.SetMemo(3, AnsiString(row.Txt)), 0);
    ASSERT_EQ(a.Post(), 0) << session_->Error();
  }
  // Whether "abc" and "ABC" are one value is the column's collation's to
  // say, as its grouping has it; the first spelling met is kept.
  const Rows pairs = Query(u"SELECT DISTINCT k, s FROM rep");
  EXPECT_EQ(pairs.size(), Query(u"SELECT k, s FROM rep GROUP BY k, s").size()) << session_->Error();
  EXPECT_NE(std::find(pairs.begin(), pairs.end(), Row{"1", "abc"}), pairs.end());
  EXPECT_NE(std::find(pairs.begin(), pairs.end(), Row{"2", "abc"}), pairs.end());
  EXPECT_EQ(Query(u"SELECT DISTINCT k FROM rep ORDER BY k DESC"), (Rows{{"2"}, {"1"}})) << session_->Error();
  // The memo comes with the first row of its key, as it is written first.
  const Rows memos = Query(u"SELECT DISTINCT k, txt FROM rep ORDER BY k");
  ASSERT_EQ(memos.size(), 2u) << session_->Error();
  EXPECT_EQ(memos[0], (Row{"1", "m1"}));
  EXPECT_EQ(memos[1], (Row{"2", "m2"}));
  EXPECT_EQ(Query(u"SELECT TOP 1 DISTINCT k FROM rep ORDER BY k DESC"), (Rows{{"2"}})) << session_->Error();
}

// A row refused as a repeat is remembered by its whole key: rows after it
// that differ from it only in a later column, only as NULL against 0, or
// only in their last character are kept.
TEST_F(SqlGrouping, DistinctKeepsRowsThatDifferFromARepeatAnywhereInTheKey) {
  RunOk(u"CREATE TABLE pin (a INTEGER, b INTEGER, s VARCHAR(10))");
  slots_ = Slots();
  for (const char16_t* values : {u"1, 0, 'abcd'", u"1, 0, 'abcd'", u"1, NULL, 'abcd'", u"1, 0, 'abce'",
                                 u"1, 1, 'abcd'", u"2, 0, 'abcd'", u"1, 0, 'abcd'", u"1, NULL, 'abcd'"})
    RunOk(String(u"INSERT INTO pin VALUES (") + values + u")");
  Rows kept = Query(u"SELECT DISTINCT a, b, s FROM pin");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (Rows{{"1", "0", "abcd"}, {"1", "0", "abce"}, {"1", "1", "abcd"}, {"1", "NULL", "abcd"}, {"2", "0", "abcd"}}))
      << session_->Error();
}

TEST_F(SqlGrouping, DistinctLeavesNothingPendingAfterADuplicate) {
  Append(u"emp", {"7", "Anna", "10", "100"});
  auto statement = Select(u"SELECT DISTINCT name, dept FROM emp WHERE name = 'Anna'");
  TZelRelation& result = Result(*statement);
  EXPECT_EQ(result.GetRecordCount(), 1);
  // The result table takes a row after the refused duplicate.
  TZelAccessor a(&result, u"test");
  ASSERT_EQ(a.Append(), 0) << session_->Error();
  ASSERT_EQ(a.SetAsStringW(1, u"Zoli", false), 0);
  ASSERT_EQ(a.Post(), 0) << session_->Error();
  EXPECT_EQ(result.GetRecordCount(), 2);
  // Once the statement has run, a duplicate written into its result is a
  // failure again, reported with its message.
  ClearError();
  ASSERT_EQ(a.Append(), 0) << session_->Error();
  ASSERT_EQ(a.SetAsStringW(1, u"Zoli", false), 0);
  EXPECT_EQ(a.Post(), -err::kKeyViolation);
  EXPECT_EQ(LastError(), err::kKeyViolation);
  EXPECT_FALSE(session_->Error().empty());
  a.Cancel();
  EXPECT_EQ(result.GetRecordCount(), 2);
}

// A duplicate the DISTINCT drops is no failure: a statement that succeeds
// leaves no error behind for its caller to read.
TEST_F(SqlGrouping, DroppedDuplicatesLeaveNoError) {
  Append(u"emp", {"7", "Anna", "10", "100"});
  ClearError();
  EXPECT_EQ(Query(u"SELECT DISTINCT dept FROM emp").size(), 4u);
  EXPECT_EQ(LastError(), 0) << session_->Error();
  EXPECT_EQ(Query(u"SELECT DISTINCT name, dept FROM emp ORDER BY dept").size(), 6u);
  EXPECT_EQ(LastError(), 0) << session_->Error();
}

TEST_F(SqlGrouping, DistinctKeysLeaveMemoColumnsOut) {
  RunOk(u"CREATE TABLE notes (k INTEGER, txt LONGVARCHAR)");
  slots_ = Slots();
  TZelAccessor& a = Acc(catalog_->FindRltnIdx(u"notes"));
  for (const char* text : {"first", "second"}) {
    ASSERT_EQ(a.Append(), 0);
    ASSERT_EQ(a.SetAsStringW(1, u"1", false), 0);
    ASSERT_EQ(a.SetMemo(2, AnsiString(text)), 0);
    ASSERT_EQ(a.Post(), 0) << session_->Error();
  }
  // Rows differing only in the memo keep one of them, memo and all.
  const Rows rows = Query(u"SELECT DISTINCT k, txt FROM notes");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "1");
  EXPECT_TRUE(rows[0][1] == "first" || rows[0][1] == "second") << rows[0][1];
  // A memo cannot order a DISTINCT.
  ExpectFailures({{u"SELECT DISTINCT k, txt FROM notes ORDER BY txt", 162}});
}

TEST_F(SqlGrouping, RowsWrittenCountAgainstTheBudget) {
  TZelStatement statement(catalog_.get());
  TZelStatementLimits limits;
  // The plan delivers six rows; the groups written go past the limit.
  limits.MaxRows = 8;
  statement.SetLimits(limits);
  ASSERT_EQ(statement.SetText(u"SELECT DISTINCT id FROM emp"), 0);
  ASSERT_GE(statement.Prepare(), 0) << session_->Error();
  ClearError();
  EXPECT_EQ(statement.Execute(), -60);
  EXPECT_EQ(LastError(), 135) << session_->Error();
  limits.MaxRows = 0;
  statement.SetLimits(limits);
  EXPECT_GE(statement.Execute(), 0) << session_->Error();
}

TEST_F(SqlGrouping, GroupByAnIndexedColumnReadsTheIndexInsteadOfSorting) {
  // A grouping of one table whose group key is an index's key (in its
  // order, direction and collation) reads that index when no condition
  // chose another, and its intermediate result is not sorted. Every query
  // must answer, row for row in the result's order, as the same query over
  // an unindexed copy, which sorts: the groups, the values of each group's
  // last row (Hungarian and case-blind ties, FIRST and LAST), nulls, TOP.
  // Deleted rows move the last records into their gaps first, so that
  // record order is not the order the rows were written in.
  for (const char* table : {"o", "p"})
    RunOk(os::Utf8ToString(std::string("CREATE TABLE ") + table +
                           " (id INTEGER, v INTEGER, n INTEGER NOT NULL, d INTEGER, w INTEGER, "
                           "h VARWCHAR(6) COLLATE Hungarian, s VARCHAR(4), x INTEGER, f FLOAT, m VARWCHAR(250))"));
  RunOk(u"CREATE UNIQUE INDEX byId ON o (id); CREATE INDEX byV ON o (v); CREATE INDEX byN ON o (n); "
        u"CREATE INDEX byDd ON o (d DESC); CREATE INDEX byWId ON o (w, id); CREATE INDEX byH ON o (h); "
        u"CREATE INDEX byS ON o (s); CREATE INDEX byF ON o (f); CREATE INDEX byM ON o (m)");
  const char* words[] = {"A", "a", "ab", "Ab", "cs", "Cs", "cz", "d", "o", "ő", "z", "zs", "á"};
  const std::string stem(240, 'x');
  for (int i = 1; i <= 60; ++i) {
    const auto nullOr = [i](int Every, const std::string& Value) { return i % Every == 0 ? "NULL" : Value; };
    const Row row = {std::to_string((i * 17) % 61),
                     nullOr(6, std::to_string(i % 5 - 2)),
                     std::to_string(i % 4),
                     nullOr(7, std::to_string(i % 3)),
                     nullOr(9, std::to_string((i * 3) % 5)),
                     nullOr(8, words[(i * 7) % 13]),
                     nullOr(5, std::string(1, "aAbB"[i % 4])),
                     std::to_string(i % 10),
                     std::to_string(i % 4) + ".5",
                     nullOr(3, stem + char('a' + i % 4))};
    for (const char16_t* table : {u"o", u"p"}) Append(table, row);
  }
  RunOk(u"DELETE FROM o WHERE x = 3 OR x = 7; DELETE FROM p WHERE x = 3 OR x = 7");

  enum Read { kSorted, kIndex, kEither };
  struct Case {
    const char* Query;  // "%s" the table
    Read Indexed;       // how the indexed table's rows are found
  };
  const Case cases[] = {
      {"SELECT v, COUNT(*), SUM(id), MIN(id), MAX(id), FIRST(id), LAST(id) FROM %s GROUP BY v", kIndex},
      {"SELECT n, COUNT(*), FIRST(id), LAST(id), SUM(x) FROM %s GROUP BY n", kIndex},
      {"SELECT h, COUNT(*), FIRST(id), LAST(id) FROM %s GROUP BY h", kIndex},
      {"SELECT s, COUNT(*), FIRST(id), LAST(id) FROM %s GROUP BY s", kIndex},
      // A key the index only leads with: its later levels order each
      // group's rows their own way, so the rows are sorted.
      {"SELECT w, COUNT(*), FIRST(id), LAST(id) FROM %s GROUP BY w", kSorted},
      {"SELECT w, id, COUNT(*) FROM %s GROUP BY w, id", kIndex},
      {"SELECT id, w, COUNT(*) FROM %s GROUP BY id, w", kSorted},
      // A descending index gives the groups in the other order.
      {"SELECT d, COUNT(*), FIRST(id), LAST(id) FROM %s GROUP BY d", kSorted},
      {"SELECT f, COUNT(*) FROM %s GROUP BY f", kSorted},
      {"SELECT m, COUNT(*), LAST(id) FROM %s GROUP BY m", kEither},
      // Conditions: on another column, rated (it makes a temporary index)
      // or not; one that chooses another index; one over the key's own
      // index.
      {"SELECT v, COUNT(*), LAST(id) FROM %s WHERE x > 2 GROUP BY v", kSorted},
      {"SELECT v, COUNT(*), LAST(id) FROM %s WHERE x + 0 > 2 GROUP BY v", kIndex},
      {"SELECT v, COUNT(*), LAST(id) FROM %s WHERE id > 20 GROUP BY v", kSorted},
      {"SELECT v, COUNT(*), LAST(id) FROM %s WHERE v >= 0 GROUP BY v", kIndex},
      {"SELECT h, COUNT(*), LAST(id) FROM %s WHERE x * 1 < 8 GROUP BY h HAVING COUNT(*) > 1", kIndex},
      // An IN every row must satisfy keeps its record-order reading.
      {"SELECT v, COUNT(*), LAST(id) FROM %s WHERE v IN (SELECT n FROM %s WHERE n < 2) GROUP BY v", kEither},
      // TOP without ORDER BY keeps the first groups in key order.
      {"SELECT TOP 3 v, COUNT(*), LAST(id) FROM %s GROUP BY v", kIndex},
      {"SELECT TOP 2 h, COUNT(*) AS c FROM %s GROUP BY h ORDER BY c DESC, h", kIndex},
      {"SELECT h, COUNT(*) AS c FROM %s GROUP BY h ORDER BY h DESC", kIndex},
      // The result's index on a column with ties keeps the groups' order.
      {"SELECT COUNT(*), v FROM %s GROUP BY v", kIndex},
      {"SELECT a.v, COUNT(*) FROM %s a, %s b WHERE a.id = b.n GROUP BY a.v", kSorted},
      {"SELECT COUNT(*), SUM(v) FROM %s", kEither},
  };
  const auto text = [](std::string Q, const char* Table) {
    for (size_t at; (at = Q.find("%s")) != std::string::npos;) Q.replace(at, 2, Table);
    return os::Utf8ToString(Q);
  };
  // The intermediate result the grouping read: a result set with a sort
  // order (the group key).
  const auto intermediate = [this]() -> TZelResultSet* {
    TZelResultSet* found = nullptr;
    for (TZelRltnIdx r = 1; r <= catalog_->MaxRltnIdx(); ++r) {
      auto* set = dynamic_cast<TZelResultSet*>(catalog_->GetRelation(r));
      if (!set || !set->GetNativeSortDef() || set->GetNativeSortDef()->LevelCount == 0) continue;
      EXPECT_EQ(found, nullptr);
      found = set;
    }
    return found;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Query);
    auto statement = Select(text(c.Query, "o"));
    const Rows indexed = ReadAll(Result(*statement), statement->ResultIndexNo());
    if (c.Indexed != kEither) {
      TZelResultSet* read = intermediate();
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->SortedRows(), c.Indexed == kSorted);
    }
    statement.reset();
    const Rows sorted = Query(text(c.Query, "p"));
    EXPECT_FALSE(sorted.empty());
    EXPECT_EQ(indexed, sorted);
  }
  // Prepared once and run again after rows changed: the index is read
  // afresh.
  auto statement = Select(u"SELECT h, COUNT(*), LAST(id) FROM o GROUP BY h");
  for (const char16_t* table : {u"o", u"p"}) {
    Append(table, {"100", "1", "1", "1", "1", "CS", "A", "1", "1.5", "NULL"});
    Append(table, {"101", "1", "1", "1", "1", "a", "A", "1", "1.5", "NULL"});
  }
  ASSERT_GE(statement->Execute(), 0) << session_->Error();
  EXPECT_EQ(ReadAll(Result(*statement), statement->ResultIndexNo()),
            Query(u"SELECT h, COUNT(*), LAST(id) FROM p GROUP BY h"));
  statement.reset();
  RunOk(u"DROP TABLE o; DROP TABLE p");
}

}  // namespace
