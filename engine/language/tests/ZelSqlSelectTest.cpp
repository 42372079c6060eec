// SELECT over real tables: the select list and its names, data and
// calculated columns, joins, ORDER BY and TOP, parameters, live results
// written through, TABLE results, and the relations a query leaves behind.
#include <algorithm>
#include <tuple>

#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/language/sql/ZelResultSet.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/language/tests/SqlSelectSupport.h"

namespace {

using namespace selecttest;
using zel::sql::TZelQuery;

class SqlSelect : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    RunOk(u"CREATE TABLE emp (id INTEGER, name VARCHAR(20), dept INTEGER, boss INTEGER)");
    RunOk(u"CREATE TABLE dept (dno INTEGER, title VARCHAR(20))");
    Append(u"emp", {"1", "Anna", "10", "NULL"});
    Append(u"emp", {"2", "Bela", "20", "1"});
    Append(u"emp", {"3", "Cili", "10", "1"});
    Append(u"emp", {"4", "Dani", "NULL", "2"});
    Append(u"dept", {"10", "Sales"});
    Append(u"dept", {"20", "Stock"});
    Append(u"dept", {"30", "Empty"});
    slots_ = Slots();
  }
  void TearDown() override {
    // No query leaves a relation behind.
    EXPECT_EQ(Slots(), slots_);
    SelectTest::TearDown();
  }
  int32_t slots_ = 0;
};

TEST_F(SqlSelect, AsteriskAndQualifiedAsterisk) {
  EXPECT_EQ(Query(u"SELECT * FROM dept"), (Rows{{"10", "Sales"}, {"20", "Stock"}, {"30", "Empty"}}));
  auto statement = Select(u"SELECT d.*, e.name FROM dept d, emp e WHERE e.dept = d.dno AND e.id = 2");
  EXPECT_EQ(ColumnNames(Result(*statement)), (std::vector<std::string>{"dno", "title", "name"}));
  EXPECT_EQ(ReadAll(Result(*statement)), (Rows{{"20", "Stock", "Bela"}}));
  statement.reset();
  EXPECT_EQ(Failure(u"SELECT x.* FROM dept"), std::make_pair(int32_t(-50), int16_t(50)));
}

TEST_F(SqlSelect, ColumnNamesLabelsAndSuffixes) {
  struct Case {
    const char16_t* Text;
    std::vector<std::string> Names;
  } cases[] = {
      {u"SELECT name, name FROM emp", {"name", "name_1"}},
      {u"SELECT id AS k, name k FROM emp", {"k", "k_1"}},
      // Labels keep their places around an asterisk's columns.
      {u"SELECT title AS t, d.*, dno x FROM dept d", {"t", "dno", "title", "x"}},
      // Expressions are named by their SQL text as the query wrote it (the
      // alias, not the relation it reads through).
      {u"SELECT id + 1, id + 1, e.id * 2 FROM emp e", {"[id] + (1)", "[id] + (1)_1", "[e.id]*2"}},
      {u"SELECT id + 1111111111 + 2222222222 + 3333333333, id + 1111111111 + 2222222222 + 3333333333 FROM emp",
       {"[id] + (1111111111 + (2222222222 + (3333", "[id] + (1111111111 + (2222222222 + (33_1"}},
  };
  for (const Case& c : cases) {
    auto statement = Select(c.Text);
    EXPECT_EQ(ColumnNames(Result(*statement)), c.Names) << U(c.Text);
  }
}

TEST_F(SqlSelect, CalculatedAndDataColumns) {
  EXPECT_EQ(Query(u"SELECT id * 10, name, id / 2 FROM emp WHERE id <= 2"),
            (Rows{{"10", "Anna", "0.5"}, {"20", "Bela", "1"}}));
  // A calculated column computes the element's own tree.
  EXPECT_EQ(Query(u"SELECT CASE WHEN boss = 9 OR boss = 1 THEN 'one' ELSE name END FROM emp WHERE id <= 2"),
            (Rows{{"Anna"}, {"one"}}));
}

TEST_F(SqlSelect, JoinsWithNullableColumns) {
  EXPECT_EQ(Sorted(Query(u"SELECT e.name, d.title FROM emp e LEFT JOIN dept d ON e.dept = d.dno")),
            (Rows{{"Anna", "Sales"}, {"Bela", "Stock"}, {"Cili", "Sales"}, {"Dani", "NULL"}}));
  EXPECT_EQ(Sorted(Query(u"SELECT e.name, d.title FROM emp e RIGHT JOIN dept d ON e.dept = d.dno")),
            (Rows{{"Anna", "Sales"}, {"Bela", "Stock"}, {"Cili", "Sales"}, {"NULL", "Empty"}}));
  EXPECT_EQ(Sorted(Query(u"SELECT e.name, d.title FROM emp e FULL JOIN dept d ON e.dept = d.dno")),
            (Rows{{"Anna", "Sales"}, {"Bela", "Stock"}, {"Cili", "Sales"}, {"Dani", "NULL"}, {"NULL", "Empty"}}));
  EXPECT_EQ(Sorted(Query(u"SELECT e.name, d.title FROM emp e INNER JOIN dept d ON e.dept = d.dno")),
            (Rows{{"Anna", "Sales"}, {"Bela", "Stock"}, {"Cili", "Sales"}}));
  EXPECT_EQ(Query(u"SELECT e.name FROM emp e CROSS JOIN dept d").size(), 12u);
  // A condition on the kept side of an outer join keeps its rows.
  EXPECT_EQ(Sorted(Query(u"SELECT e.name, d.title FROM emp e LEFT JOIN dept d ON e.dept = d.dno AND e.id = 1")),
            (Rows{{"Anna", "Sales"}, {"Bela", "NULL"}, {"Cili", "NULL"}, {"Dani", "NULL"}}));
}

// The side an outer join found no row for is null in every column, a
// column that holds no null of its own too: read as the row's value, asked
// IS NULL in WHERE and in the select list, counted and summed, sorted and
// grouped, on either side of the join.
TEST_F(SqlSelect, MissingOuterSideIsNullInColumnsThatHoldNone) {
  RunOk(u"CREATE TABLE nn (k INTEGER NOT NULL, s VARCHAR(8) NOT NULL, w VARWCHAR(8) NOT NULL, x FLOAT NOT NULL, "
        u"g BIGINT NOT NULL, y BYTE NOT NULL, f BOOLEAN NOT NULL, d DATE NOT NULL, r AUTOINC)");
  Append(u"nn", {"10", "s", "w", "1.5", "7", "3", "True", "2020-01-02"});
  const char* columns[] = {"k", "s", "w", "x", "g", "y", "f", "d", "r"};
  // Each column of the missing side once: its value, its test, and a
  // calculation over it.
  for (const char* name : columns) {
    SCOPED_TRACE(name);
    const String c = os::Utf8ToString(name);
    const std::string value = Query(u"SELECT " + c + u" FROM nn")[0][0];
    struct Case {
      String Text;
      Rows Expected;
    } cases[] = {
        {u"SELECT d.dno, n." + c + u" FROM dept d LEFT JOIN nn n ON n.k = d.dno WHERE d.dno <> 10",
         {{"20", "NULL"}, {"30", "NULL"}}},
        {u"SELECT d.dno FROM dept d LEFT JOIN nn n ON n.k = d.dno WHERE n." + c + u" IS NULL", {{"20"}, {"30"}}},
        {u"SELECT d.dno FROM dept d LEFT JOIN nn n ON n.k = d.dno WHERE n." + c + u" IS NOT NULL", {{"10"}}},
        {u"SELECT d.dno FROM nn n RIGHT JOIN dept d ON n.k = d.dno WHERE n." + c + u" IS NULL", {{"20"}, {"30"}}},
        {u"SELECT d.dno, CASE WHEN n." + c + u" IS NULL THEN 'none' ELSE 'one' END FROM dept d "
             u"LEFT JOIN nn n ON n.k = d.dno",
         {{"10", "one"}, {"20", "none"}, {"30", "none"}}},
        {u"SELECT COUNT(n." + c + u"), COUNT(*) FROM dept d LEFT JOIN nn n ON n.k = d.dno", {{"1", "3"}}},
        {u"SELECT n." + c + u", COUNT(*) FROM dept d LEFT JOIN nn n ON n.k = d.dno GROUP BY n." + c,
         Sorted({{"NULL", "2"}, {value, "1"}})},
        {u"SELECT DISTINCT n." + c + u" FROM dept d FULL JOIN nn n ON n.k = d.dno WHERE d.dno > 10", {{"NULL"}}},
    };
    for (const Case& q : cases) EXPECT_EQ(Sorted(Query(q.Text)), q.Expected) << U(q.Text) << ": " << session_->Error();
  }
  // Calculations over the missing side are null, aggregates skip it, and
  // ORDER BY puts it with the nulls (first).
  Append(u"nn", {"30", "", "", "0", "0", "0", "False", "2020-01-01"});
  const struct {
    const char16_t* Text;
    Rows Expected;
  } cases[] = {
      {u"SELECT d.dno, n.k + 1, n.x * 2 FROM dept d LEFT JOIN nn n ON n.k = d.dno ORDER BY 1",
       {{"10", "11", "3"}, {"20", "NULL", "NULL"}, {"30", "31", "0"}}},
      {u"SELECT SUM(n.k), MIN(n.y), MAX(n.g), AVG(n.x), MIN(n.s) FROM dept d LEFT JOIN nn n ON n.k = d.dno",
       {{"40", "0", "7", "0.75", ""}}},
      {u"SELECT n.y, d.dno FROM dept d LEFT JOIN nn n ON n.k = d.dno ORDER BY n.y, d.dno",
       {{"NULL", "20"}, {"0", "30"}, {"3", "10"}}},
      {u"SELECT n.s, d.dno FROM dept d LEFT JOIN nn n ON n.k = d.dno ORDER BY n.s, d.dno",
       {{"NULL", "20"}, {"", "30"}, {"s", "10"}}},
      // A subquery reads it as null through its outer reference.
      {u"SELECT d.dno FROM dept d LEFT JOIN nn n ON n.k = d.dno WHERE NOT EXISTS "
       u"(SELECT * FROM emp e WHERE e.id <> n.k) ORDER BY d.dno",
       {{"20"}}},
      {u"SELECT e.name, n.k FROM emp e FULL JOIN nn n ON n.k = e.dept ORDER BY n.k, e.name",
       {{"Bela", "NULL"}, {"Dani", "NULL"}, {"Anna", "10"}, {"Cili", "10"}, {"NULL", "30"}}},
  };
  for (const auto& q : cases) EXPECT_EQ(Query(q.Text), q.Expected) << U(q.Text) << ": " << session_->Error();
  RunOk(u"DROP TABLE nn");
  slots_ = Slots();
}

// A later join that reads a column of a side an outer join left without a
// record meets that column as a null, not as the 0 of an empty record: its
// ON equality matches no row (scanned or read through an index), and IS
// NULL holds; the same inside parentheses and through a right join.
TEST_F(SqlSelect, LaterJoinsReadTheMissingSideAsNull) {
  RunOk(u"CREATE TABLE oa (id INTEGER NOT NULL); CREATE TABLE ob (id INTEGER NOT NULL, x INTEGER NOT NULL)");
  RunOk(u"CREATE TABLE oc (x INTEGER NOT NULL, t VARCHAR(5)); CREATE TABLE od (x INTEGER NOT NULL, t VARCHAR(5))");
  for (const char* id : {"1", "2", "3"}) Append(u"oa", {id});
  Append(u"ob", {"1", "0"});
  Append(u"ob", {"2", "5"});
  for (const Row& row : Rows{{"0", "c0"}, {"5", "c5"}, {"7", "c7"}}) {
    Append(u"oc", row);
    Append(u"od", row);
  }
  RunOk(u"CREATE INDEX odx ON od (x)");
  const Rows matched = {{"1", "0", "c0"}, {"2", "5", "c5"}};
  Rows unmatched = matched;
  unmatched.push_back({"3", "NULL", "NULL"});
  const struct {
    const char16_t* Text;
    Rows Expected;
  } cases[] = {
      {u"SELECT oa.id, ob.x, oc.t FROM oa LEFT JOIN ob ON ob.id = oa.id LEFT JOIN oc ON oc.x = ob.x", unmatched},
      {u"SELECT oa.id, ob.x, od.t FROM oa LEFT JOIN ob ON ob.id = oa.id LEFT JOIN od ON od.x = ob.x", unmatched},
      {u"SELECT oa.id, ob.x, oc.t FROM oa LEFT JOIN ob ON ob.id = oa.id JOIN oc ON oc.x = ob.x", matched},
      {u"SELECT oa.id, ob.x, od.t FROM ob RIGHT JOIN oa ON ob.id = oa.id LEFT JOIN od ON od.x = ob.x", unmatched},
      {u"SELECT oa.id, ob.x, oc.t FROM oa LEFT JOIN (ob LEFT JOIN oc ON oc.x = ob.x) ON ob.id = oa.id", unmatched},
      {u"SELECT oa.id, ob.x, od.t FROM oa LEFT JOIN ob ON ob.id = oa.id LEFT JOIN od ON ob.x IS NULL AND od.x = 7",
       {{"1", "0", "NULL"}, {"2", "5", "NULL"}, {"3", "NULL", "c7"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Sorted(Query(c.Text)), c.Expected) << U(c.Text) << ": " << session_->Error();
  RunOk(u"DROP TABLE oa; DROP TABLE ob; DROP TABLE oc; DROP TABLE od");
  slots_ = Slots();
}

// A right row that met a left row is not delivered alone, even when the
// WHERE condition turns down every combination it was in: here the
// condition is decided by the first relation, whose jumps must not skip the
// left side's rows that would have met the right ones.
TEST_F(SqlSelect, OuterJoinRecordsMatchesTheWhereTurnsDown) {
  struct Case {
    const char16_t* Text;
    Rows Expected;
  } cases[] = {
      {u"SELECT e0.name, e2.name FROM emp e0 LEFT JOIN emp e1 ON e1.dept = e0.dept "
       u"RIGHT JOIN emp e2 ON e2.name = e1.name WHERE e0.name IS NULL",
       {{"NULL", "Dani"}}},
      {u"SELECT e0.name, e2.name FROM emp e0 INNER JOIN emp e1 ON e1.dept = e0.dept "
       u"FULL JOIN emp e2 ON e2.name = e1.name WHERE e0.name IS NULL",
       {{"NULL", "Dani"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Sorted(Query(c.Text)), c.Expected) << U(c.Text);
}

TEST_F(SqlSelect, SelfJoinThroughTwoAliases) {
  auto statement = Select(u"SELECT w.name, b.name AS boss, w.id FROM emp w, emp b WHERE w.boss = b.id ORDER BY w.id");
  EXPECT_EQ(ReadAll(Result(*statement)), (Rows{{"Bela", "Anna", "2"}, {"Cili", "Anna", "3"}, {"Dani", "Bela", "4"}}));
  auto* query = dynamic_cast<TZelQuery*>(statement->Commands().GetCommand(0));
  ASSERT_NE(query, nullptr);
  // Each reference reads through its own alias relation.
  auto* resultSet = dynamic_cast<TZelResultSet*>(query->ResultSet());
  ASSERT_NE(resultSet, nullptr);
  EXPECT_EQ(resultSet->AccessorSet()->AccessorCount(), 2);
  EXPECT_FALSE(query->IsLive());
  // A join result is read-only.
  EXPECT_TRUE(Result(*statement).GetReadOnly());
}

TEST_F(SqlSelect, OrderByNameNumberAndDescWithTop) {
  EXPECT_EQ(Query(u"SELECT name FROM emp ORDER BY name DESC"), (Rows{{"Dani"}, {"Cili"}, {"Bela"}, {"Anna"}}));
  EXPECT_EQ(Query(u"SELECT id, name FROM emp ORDER BY 2 DESC"),
            (Rows{{"4", "Dani"}, {"3", "Cili"}, {"2", "Bela"}, {"1", "Anna"}}));
  EXPECT_EQ(Query(u"SELECT e.id, e.dept FROM emp e ORDER BY e.dept, e.id DESC"),
            (Rows{{"4", "NULL"}, {"3", "10"}, {"1", "10"}, {"2", "20"}}));
  // Only the result's columns order it.
  EXPECT_EQ(Failure(u"SELECT e.id FROM emp e ORDER BY e.dept"), std::make_pair(int32_t(-50), int16_t(50)));
  EXPECT_EQ(Query(u"SELECT TOP 2 id FROM emp ORDER BY id DESC"), (Rows{{"4"}, {"3"}}));
  EXPECT_EQ(Query(u"SELECT id * 2 AS twice FROM emp ORDER BY twice DESC"), (Rows{{"8"}, {"6"}, {"4"}, {"2"}}));
  EXPECT_EQ(Failure(u"SELECT id FROM emp ORDER BY nothing"), std::make_pair(int32_t(-50), int16_t(50)));
}

TEST_F(SqlSelect, OrderByAlongTheIndexTheRangeWalksAsSorted) {
  // A result whose range walks an index in the ORDER BY's own order may
  // keep the order it finds; every such query must answer as the same query
  // over a copy without indexes, which sorts: the same ORDER BY keys in the
  // same order, the same rows. Nulls, duplicates, descending, two-level and
  // text indexes, tables of levels 6 and 4, TOP, labels and numbers, and a
  // prepared statement run again with new bounds.
  for (const char* level : {"6", "4"}) {
    SCOPED_TRACE(std::string("level ") + level);
    for (const char* table : {"o", "p"})
      RunOk(os::Utf8ToString(std::string("CREATE TABLE ") + table + " LEVEL " + level +
              " (v SMALLINT, w BIGINT, id INTEGER, s VARCHAR(10))"));
    RunOk(u"CREATE UNIQUE INDEX byId ON o (id); CREATE INDEX byV ON o (v); CREATE INDEX byW ON o (w DESC); "
          u"CREATE INDEX byS ON o (s); CREATE INDEX byVW ON o (v, w)");
    for (int i = 1; i <= 61; ++i) {
      const int id = (i * 37) % 61;
      const std::string v = i % 7 == 0 ? "NULL" : std::to_string((i * 5) % 13 - 4);
      const std::string w = i % 11 == 0 ? "NULL" : std::to_string(int64_t(i % 9 - 4) * 3000000000LL);
      const std::string text = i % 5 == 0 ? "NULL" : std::string(1, char((i % 2 ? 'a' : 'A') + i % 4));
      for (const char16_t* table : {u"o", u"p"}) Append(table, {v, w, std::to_string(id), text});
    }
    struct Case {
      const char* Query;  // "%s" the table
      size_t Keys;        // the leading columns the ORDER BY names
    };
    const Case cases[] = {
        {"SELECT id, v FROM %s WHERE id >= 5 AND id < 40 ORDER BY id", 1},
        {"SELECT id, v FROM %s WHERE id >= 5 ORDER BY id DESC", 1},
        {"SELECT v, id FROM %s WHERE v >= -3 AND v <= 6 ORDER BY v", 1},
        {"SELECT v, id FROM %s WHERE v >= -3 ORDER BY v, id", 2},
        {"SELECT v, w, id FROM %s WHERE v BETWEEN -2 AND 5 ORDER BY v, w", 2},
        {"SELECT v, w, id FROM %s WHERE v BETWEEN -2 AND 5 ORDER BY v, w DESC", 2},
        {"SELECT w, id FROM %s WHERE w < 9000000000 ORDER BY w DESC", 1},
        {"SELECT w, id FROM %s WHERE w < 9000000000 ORDER BY w", 1},
        {"SELECT w, id FROM %s WHERE w IS NULL OR w > 0 ORDER BY w", 1},
        {"SELECT TOP 5 v, id FROM %s WHERE v > 0 ORDER BY v, id", 2},
        {"SELECT TOP 7 id, v FROM %s WHERE id > 3 ORDER BY id", 1},
        {"SELECT TOP 4 id FROM %s WHERE id > 3 ORDER BY 1", 1},
        {"SELECT v AS x, id FROM %s WHERE v > 2 ORDER BY x", 1},
        {"SELECT s, id FROM %s WHERE s >= 'b' ORDER BY s", 1},
        {"SELECT v, id FROM %s WHERE v = 3 ORDER BY v", 1},
        {"SELECT id, v FROM %s ORDER BY id", 1},
    };
    const auto keys = [](const Rows& R, size_t N) {
      Rows k;
      for (const Row& row : R) k.emplace_back(row.begin(), row.begin() + long(N));
      return k;
    };
    const auto text = [](const char* Query, const char* Table) {
      std::string q = Query;
      q.replace(q.find("%s"), 2, Table);
      return os::Utf8ToString(q);
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Query);
      const Rows indexed = Query(text(c.Query, "o")), sorted = Query(text(c.Query, "p"));
      EXPECT_FALSE(sorted.empty());
      EXPECT_EQ(keys(indexed, c.Keys), keys(sorted, c.Keys));
      // TOP keeps rows whose keys tie at its end either way.
      if (std::string(c.Query).find("TOP") == std::string::npos) EXPECT_EQ(Sorted(indexed), Sorted(sorted));
    }
    // Prepared once, run with new bounds.
    for (const char16_t* table : {u"o", u"p"}) {
      TZelStatement statement(catalog_.get());
      ASSERT_EQ(statement.AddParameter(u"lo", zel::ctInteger, 0), 0);
      ASSERT_EQ(statement.SetText(String(u"SELECT v, id FROM ") + table + u" WHERE v >= :lo ORDER BY v, id"), 0);
      ASSERT_EQ(statement.Prepare(), 0) << session_->Error();
      for (const char16_t* lo : {u"-4", u"3", u"9"}) {
        ASSERT_EQ(statement.SetParamValue(u"lo", lo, int32_t(std::char_traits<char16_t>::length(lo))), 0);
        ASSERT_EQ(statement.Execute(), 0) << session_->Error();
        const Rows got = ReadAll(Result(statement));
        Rows expected;
        for (const Row& row : ReadAll(*Table(u"p")))
          if (row[0] != "NULL" && std::stoi(row[0]) >= std::stoi(U(lo))) expected.push_back({row[0], row[2]});
        std::sort(expected.begin(), expected.end(), [](const Row& A, const Row& B) {
          return std::make_pair(std::stoi(A[0]), std::stoi(A[1])) < std::make_pair(std::stoi(B[0]), std::stoi(B[1]));
        });
        EXPECT_EQ(got, expected) << U(table) << " " << U(lo);
      }
    }
    RunOk(u"DROP TABLE o; DROP TABLE p");
  }
}

TEST_F(SqlSelect, OrderBySkipAgreesWithTheSortInEveryQueryShape) {
  // Whether a result keeps the order its index walk finds is decided at
  // every run; each shape below must answer, row for row, as the same query
  // over an unindexed copy, which sorts. Every ORDER BY ends in the unique
  // id, so the order is fully determined.
  // Texts: case-blind ties of the built-in collation, and the Hungarian
  // one, where "cs" sorts after "cz" and "ő" after "z".
  for (const char* table : {"o", "p"})
    RunOk(os::Utf8ToString(std::string("CREATE TABLE ") + table +
                           " (v INTEGER, w INTEGER, id INTEGER, s VARCHAR(4), t VARWCHAR(6), "
                           "h VARWCHAR(6) COLLATE Hungarian)"));
  RunOk(u"CREATE UNIQUE INDEX byId ON o (id); CREATE INDEX byVW ON o (v, w DESC); CREATE INDEX byWd ON o (w DESC); "
        u"CREATE INDEX byS ON o (s); CREATE INDEX bySId ON o (s, id); CREATE INDEX byTId ON o (t, id); "
        u"CREATE INDEX byHd ON o (h DESC, id)");
  const char* words[] = {"A", "a", "ab", "Ab", "cs", "Cs", "cz", "d", "o", "ő", "z", "zs", "á"};
  for (int i = 1; i <= 40; ++i) {
    const int id = (i * 17) % 41;
    const std::string v = i % 6 == 0 ? "NULL" : std::to_string(i % 5 - 2);
    const std::string w = i % 7 == 0 ? "NULL" : std::to_string((i * 3) % 8 - 3);
    const std::string s = i % 4 == 0 ? "NULL" : std::string(1, char('a' + i % 3));
    const std::string t = i % 9 == 0 ? "NULL" : words[(i * 5) % 13];
    const std::string h = i % 8 == 0 ? "NULL" : words[(i * 7) % 13];
    for (const char16_t* table : {u"o", u"p"}) Append(table, {v, w, std::to_string(id), s, t, h});
  }
  const char* cases[] = {
      "SELECT v, w, id FROM %s WHERE v >= -1 ORDER BY v, w DESC, id",
      "SELECT v, w, id FROM %s WHERE v >= -1 ORDER BY v, w, id",
      "SELECT v, w, id FROM %s WHERE v >= -1 ORDER BY v DESC, w DESC, id",
      "SELECT v, w, id FROM %s WHERE v >= -1 ORDER BY v DESC, id",
      "SELECT v, w, id FROM %s WHERE v > -3 ORDER BY v, id DESC",
      "SELECT v, id FROM %s WHERE v IS NULL OR v > 0 ORDER BY v, id",
      "SELECT w, id FROM %s WHERE w < 2 ORDER BY w DESC, id",
      "SELECT w, id FROM %s WHERE w < 2 ORDER BY w, id",
      "SELECT w, id FROM %s WHERE w BETWEEN -2 AND 3 ORDER BY w DESC, id DESC",
      "SELECT id, v FROM %s WHERE id BETWEEN 3 AND 30 ORDER BY v, id",
      "SELECT id, v FROM %s WHERE id BETWEEN 3 AND 30 ORDER BY id DESC",
      "SELECT id, v FROM %s WHERE v = 1 ORDER BY id",
      "SELECT id, w FROM %s WHERE v = 1 ORDER BY w DESC, id",
      "SELECT id, s FROM %s WHERE s >= 'b' ORDER BY id",
      "SELECT id FROM %s WHERE id > 5 AND v > 0 ORDER BY id",
      "SELECT id FROM %s WHERE id > 5 OR v > 0 ORDER BY id",
      "SELECT id FROM %s WHERE id IN (30, 4, 17, 9) ORDER BY id",
      "SELECT id FROM %s WHERE id = 30 OR id = 4 OR id = 17 ORDER BY id",
      "SELECT id, v + 0 FROM %s WHERE v >= 0 ORDER BY 2, id",
      "SELECT id, -v FROM %s WHERE v >= 0 ORDER BY 2, id",
      "SELECT DISTINCT v FROM %s WHERE v >= -1 ORDER BY v",
      "SELECT DISTINCT v, w FROM %s WHERE v >= -1 ORDER BY v, w DESC",
      "SELECT v, COUNT(*), MIN(id) FROM %s WHERE v >= -1 GROUP BY v ORDER BY v",
      "SELECT v, COUNT(*) FROM %s GROUP BY v ORDER BY v DESC",
      "SELECT TOP 6 v, w, id FROM %s WHERE v >= 0 ORDER BY v, w DESC, id",
      "SELECT TOP 6 id FROM %s WHERE id > 2 ORDER BY id DESC",
      "SELECT id FROM %s WHERE id < 10 UNION SELECT id FROM %s WHERE id > 30 ORDER BY 1",
      "SELECT a.id, b.id FROM %s a, %s b WHERE a.id = b.v AND a.id >= 0 ORDER BY a.id, b.id",
      "SELECT a.id, b.id FROM %s a LEFT JOIN %s b ON b.v = a.id WHERE a.id < 6 ORDER BY a.id, b.id",
      "SELECT id FROM %s x WHERE id >= -2 AND EXISTS (SELECT * FROM %s y WHERE y.v = x.id) ORDER BY id",
      "SELECT s, id FROM %s WHERE s >= 'a' ORDER BY s, id",
      "SELECT s, id FROM %s WHERE s >= 'a' ORDER BY s DESC, id",
      "SELECT t, id FROM %s WHERE t >= 'a' ORDER BY t, id",
      "SELECT t, id FROM %s WHERE t BETWEEN 'A' AND 'cz' ORDER BY t, id",
      "SELECT t, id FROM %s WHERE t IS NULL OR t > 'b' ORDER BY t, id",
      "SELECT t, id FROM %s WHERE t > 'a' ORDER BY t DESC, id DESC",
      "SELECT h, id FROM %s WHERE h <= 'z' ORDER BY h DESC, id",
      "SELECT h, id FROM %s WHERE h >= 'c' ORDER BY h, id",
      "SELECT h, id FROM %s WHERE h > 'cs' ORDER BY h DESC, id",
      "SELECT t, id FROM %s WHERE t IN ('cz', 'A', 'd', 'zs') ORDER BY t, id",
      "SELECT t, id FROM %s WHERE t = 'cz' OR t = 'ab' OR t = 'A' ORDER BY t, id",
      "SELECT t, id FROM %s WHERE t LIKE 'c%' ORDER BY t, id",
      "SELECT TOP 4 t, id FROM %s WHERE t > 'a' ORDER BY t, id",
      "SELECT h, id FROM %s WHERE h IN ('cs', 'z', 'á', 'A') ORDER BY h DESC, id",
      "SELECT h, id FROM %s WHERE h BETWEEN 'cs' AND 'ő' ORDER BY h DESC, id",
      "SELECT h, id FROM %s WHERE h = 'z' OR h < 'b' ORDER BY h DESC, id",
      "SELECT s, id FROM %s WHERE s IN ('c', 'a') ORDER BY s, id",
      "SELECT t, id FROM %s x WHERE t >= 'a' AND EXISTS (SELECT * FROM %s y WHERE y.h = x.t) ORDER BY t, id",
  };
  const auto text = [](std::string Q, const char* Table) {
    for (size_t at; (at = Q.find("%s")) != std::string::npos;) Q.replace(at, 2, Table);
    return os::Utf8ToString(Q);
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    const Rows indexed = Query(text(c, "o")), sorted = Query(text(c, "p"));
    EXPECT_FALSE(sorted.empty());
    EXPECT_EQ(indexed, sorted);
  }
  // Long texts that differ only past what an index key can hold: the
  // index may order them by a prefix, the sort must not be skipped then.
  {
    RunOk(u"CREATE TABLE lo (id INTEGER, m VARWCHAR(250))");
    RunOk(u"CREATE TABLE lp (id INTEGER, m VARWCHAR(250))");
    RunOk(u"CREATE INDEX byM ON lo (m)");
    const std::string stem(240, 'x');
    for (int i = 0; i < 6; ++i)
      for (const char16_t* table : {u"lo", u"lp"})
        Append(table, {std::to_string(i), stem + char('f' - i)});
    const Rows indexed = Query(u"SELECT m, id FROM lo WHERE m >= 'x' ORDER BY m");
    EXPECT_EQ(indexed, Query(u"SELECT m, id FROM lp WHERE m >= 'x' ORDER BY m"));
    ASSERT_EQ(indexed.size(), 6u);
    EXPECT_EQ(indexed.front().back(), "5");
    RunOk(u"DROP TABLE lo; DROP TABLE lp");
  }
  // A prepared statement run again after its index went: the rows still
  // come sorted.
  {
    TZelStatement statement(catalog_.get());
    ASSERT_EQ(statement.AddParameter(u"lo", zel::ctInteger, 0), 0);
    ASSERT_EQ(statement.SetText(u"SELECT v, w, id FROM o WHERE v >= :lo ORDER BY v, w DESC, id"), 0);
    ASSERT_EQ(statement.SetParamValue(u"lo", u"-1", 2), 0);
    ASSERT_EQ(statement.Prepare(), 0) << session_->Error();
    ASSERT_EQ(statement.Execute(), 0) << session_->Error();
    const Rows before = ReadAll(Result(statement));
    EXPECT_EQ(before, Query(u"SELECT v, w, id FROM p WHERE v >= -1 ORDER BY v, w DESC, id"));
    statement.Unprepare();
    RunOk(u"DROP INDEX o.byVW");
    RunOk(u"CREATE INDEX byVW ON o (v DESC, w)");
    ASSERT_EQ(statement.Prepare(), 0) << session_->Error();
    ASSERT_EQ(statement.Execute(), 0) << session_->Error();
    EXPECT_EQ(ReadAll(Result(statement)), before);
  }
  RunOk(u"DROP TABLE o; DROP TABLE p");
}

TEST_F(SqlSelect, ParametersReadInPlaceAnswerAsTheirLiterals) {
  // A parameter of the comparison's own type is read from its variable;
  // any other type, a null, a value changed between runs and a parameter
  // named twice must answer as the same query with the value written in.
  RunOk(u"CREATE TABLE q (i INTEGER, v SMALLINT, b BIGINT, s VARCHAR(6))");
  RunOk(u"CREATE INDEX byI ON q (i)");
  for (int k = -3; k <= 12; ++k)
    Append(u"q", {k % 5 == 0 ? "NULL" : std::to_string(k), std::to_string(k % 4),
                  std::to_string(int64_t(k) * 1000000000LL), std::to_string(k)});
  struct Case {
    int16_t Type;
    const char* Where;  // ":a" stands for the parameter, "%a" for its literal
    std::vector<const char*> Values;  // nullptr: a null
  };
  const Case cases[] = {
      {zel::ctInteger, "i >= :a AND i < :a + 4", {"2", "-3", nullptr, "9", "2"}},
      {zel::ctInteger, "i = :a OR v = :a", {"3", nullptr, "1"}},
      {zel::ctSmallInt, "i > :a AND v <> :a", {"1", "7", nullptr, "-2"}},
      {zel::ctBigInt, "i < :a", {"5", "70000", "5000000000", "-5000000000", nullptr, "7"}},
      {zel::ctBigInt, "b >= :a AND i <= :a", {"2", "3000000000", nullptr}},
      {zel::ctInteger, "b > :a", {"2000000000", "-1", nullptr}},
      {zel::ctByte, "i <= :a", {"4", "200", nullptr}},
      {zel::ctString, "s = :a", {"7", "-2", nullptr}},
      {zel::ctString, "s >= :a AND NOT s > :a || '5'", {"1", "1", "-", nullptr, "1 ", "10", "1"}},
      {zel::ctString, "s BETWEEN :a AND '5' OR :a < s", {"1", "9", nullptr, "9", " "}},
      {zel::ctFloat, "i < :a", {"3.5", "1e300", nullptr}},
      {zel::ctInteger, "i >= -:a", {"2", nullptr, "-4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Where);
    TZelStatement statement(catalog_.get());
    ASSERT_EQ(statement.AddParameter(u"a", c.Type, c.Type == zel::ctString ? 10 : 0), 0);
    ASSERT_EQ(statement.SetText(os::Utf8ToString(std::string("SELECT i, v, b FROM q WHERE ") + c.Where + " ORDER BY b")),
              0);
    ASSERT_EQ(statement.Prepare(), 0) << session_->Error();
    for (const char* value : c.Values) {
      SCOPED_TRACE(value ? value : "NULL");
      const String text = value ? os::Utf8ToString(value) : String();
      // A value the prepared type cannot hold is refused when set.
      if (statement.SetParamValue(u"a", value ? text.data() : nullptr, value ? int32_t(text.size()) : -1) < 0) continue;
      const int32_t ran = statement.Execute();
      std::string literal = value ? (c.Type == zel::ctString ? std::string("'") + value + "'" : value) : "NULL";
      const std::string typeName = c.Type == zel::ctInteger    ? "INTEGER"
                                   : c.Type == zel::ctSmallInt ? "SMALLINT"
                                   : c.Type == zel::ctBigInt   ? "BIGINT"
                                   : c.Type == zel::ctByte     ? "BYTE"
                                   : c.Type == zel::ctFloat    ? "FLOAT"
                                                               : "VARCHAR(10)";
      if (!value || (c.Type != zel::ctString && c.Type != zel::ctFloat))
        literal = "CAST(" + literal + " AS " + typeName + ")";
      std::string where = c.Where;
      for (size_t at; (at = where.find(":a")) != std::string::npos;) where.replace(at, 2, literal);
      TZelStatement plain(catalog_.get());
      ASSERT_EQ(plain.SetText(os::Utf8ToString("SELECT i, v, b FROM q WHERE " + where + " ORDER BY b")), 0);
      const int32_t plainRan = plain.Prepare() < 0 ? -1 : plain.Execute();
      ASSERT_EQ(ran < 0, plainRan < 0) << session_->Error() << " " << where;
      if (ran >= 0) EXPECT_EQ(ReadAll(Result(statement)), ReadAll(Result(plain))) << where;
    }
  }
  RunOk(u"DROP TABLE q");
}

TEST_F(SqlSelect, ParametersChangeBetweenRuns) {
  TZelStatement statement(catalog_.get());
  ASSERT_EQ(statement.AddParameter(u"d", zel::ctInteger, 0), 0);
  ASSERT_EQ(statement.SetText(u"SELECT name, :d + id FROM emp WHERE dept = :d ORDER BY name"), 0) << session_->Error();
  ASSERT_EQ(statement.Prepare(), 0) << session_->Error();
  for (auto [dept, expected] : std::vector<std::pair<const char16_t*, Rows>>{
           {u"10", {{"Anna", "11"}, {"Cili", "13"}}}, {u"20", {{"Bela", "22"}}}, {u"30", {}}}) {
    ASSERT_EQ(statement.SetParamValue(u"d", dept, int32_t(std::char_traits<char16_t>::length(dept))), 0);
    ASSERT_EQ(statement.Execute(), 0) << session_->Error();
    EXPECT_EQ(ReadAll(Result(statement)), expected) << U(dept);
  }
}

TEST_F(SqlSelect, RangesOnTwoColumnsKeepEveryMatchingRow) {
  // Two columns rated together make a two-level index; a range on its
  // first level cannot narrow the second, so every row that matches must
  // still come, whatever the order of the conditions or their kind.
  RunOk(u"CREATE TABLE codes (k VARWCHAR(6), n VARWCHAR(40))");
  for (const auto& [k, n] : std::vector<std::pair<const char*, const char*>>{
           {"1111", "Bcs"}, {"1112", "Asztalos"}, {"2111", "Badogos"}, {"2112", "Abrazolo"},
           {"3111", "Villanyasz"}, {"3112", "Asszisztens"}, {"4111", "Komuves"}, {"4112", "Abroncsos"}})
    Append(u"codes", {k, n});
  struct Case {
    const char* Where;
    std::vector<std::string> Codes;
  };
  const std::vector<Case> cases = {
      {"n LIKE 'A%' AND k <= '3999'", {"1112", "2112", "3112"}},
      {"n LIKE 'A%' AND k >= '1000' AND k <= '3999'", {"1112", "2112", "3112"}},
      {"k >= '1000' AND k <= '3999' AND n LIKE 'A%'", {"1112", "2112", "3112"}},
      {"n LIKE 'A%' AND k >= '2000' AND k < '4000'", {"2112", "3112"}},
      {"n >= 'A' AND n < 'B' AND k <= '2999'", {"1112", "2112"}},
      {"n < 'B' AND k > '2000'", {"2112", "3112", "4112"}},
      {"n > 'Az' AND k < '3000'", {"1111", "2111"}},
      {"n LIKE '%' AND k >= '2000' AND k <= '2999'", {"2111", "2112"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Where);
    Rows expected;
    for (const std::string& code : c.Codes) expected.push_back({code});
    EXPECT_EQ(Query(os::Utf8ToString(std::string("SELECT k FROM codes WHERE ") + c.Where + " ORDER BY k")),
              expected);
  }
  // The same through parameters, prepared once: the pattern is unknown
  // when the plan is made.
  TZelStatement statement(catalog_.get());
  for (const char16_t* name : {u"p", u"lo", u"hi"}) ASSERT_EQ(statement.AddParameter(name, zel::ctWideString, 40), 0);
  ASSERT_EQ(statement.SetText(u"SELECT k FROM codes WHERE n LIKE :p AND k >= :lo AND k <= :hi ORDER BY k"), 0);
  ASSERT_EQ(statement.Prepare(), 0) << session_->Error();
  for (const auto& [p, lo, hi, codes] : std::vector<std::tuple<String, String, String, std::vector<std::string>>>{
           {u"A%", u"1000", u"9999", {"1112", "2112", "3112", "4112"}},
           {u"A%", u"1000", u"3999", {"1112", "2112", "3112"}},
           {u"%", u"2000", u"2999", {"2111", "2112"}},
           {u"B%", u"1000", u"1999", {"1111"}}}) {
    SCOPED_TRACE(os::StringToUtf8(p + u" " + lo + u" " + hi));
    ASSERT_EQ(statement.SetParamValue(u"p", p.c_str(), int32_t(p.size())), 0);
    ASSERT_EQ(statement.SetParamValue(u"lo", lo.c_str(), int32_t(lo.size())), 0);
    ASSERT_EQ(statement.SetParamValue(u"hi", hi.c_str(), int32_t(hi.size())), 0);
    ASSERT_EQ(statement.Execute(), 0) << session_->Error();
    Rows expected;
    for (const std::string& code : codes) expected.push_back({code});
    EXPECT_EQ(ReadAll(Result(statement), statement.ResultIndexNo()), expected);
  }
  statement.Unprepare();
  RunOk(u"DROP TABLE codes");
}

TEST_F(SqlSelect, RecordIdColumns) {
  RunOk(u"CREATE TABLE r (v INTEGER, rid AUTOINC)");
  Append(u"r", {"5"});
  Append(u"r", {"6"});
  auto one = Select(u"SELECT rid, v FROM r");
  EXPECT_EQ(Result(*one).GetColumnDef(1)->ColumnType(), zel::ctRecordId);
  EXPECT_EQ(ReadAll(Result(*one)), (Rows{{"1", "5"}, {"2", "6"}}));
  one.reset();
  // Over a join a record id is an Integer that may be null.
  auto joined = Select(u"SELECT r.rid, d.dno FROM dept d LEFT JOIN r ON r.v = d.dno");
  EXPECT_EQ(Result(*joined).GetColumnDef(1)->ColumnType(), zel::ctInteger);
  EXPECT_EQ(Sorted(ReadAll(Result(*joined))), (Rows{{"NULL", "10"}, {"NULL", "20"}, {"NULL", "30"}}));
  joined.reset();
  RunOk(u"DROP TABLE r");
  slots_ = Slots();
}

TEST_F(SqlSelect, LiveResultEditedThroughAnAccessor) {
  auto statement = Select(u"SELECT id, name FROM emp WHERE dept = 10 ORDER BY id");
  auto* query = dynamic_cast<TZelQuery*>(statement->Commands().GetCommand(0));
  ASSERT_TRUE(query->IsLive());
  TZelRelation& result = Result(*statement);
  {
    TZelAccessor a(&result, u"edit");
    ASSERT_EQ(a.First(), 0);
    ASSERT_EQ(a.Next(), 0);
    ASSERT_EQ(a.Edit(), 0) << session_->Error();
    ASSERT_EQ(a.SetAsStringW(2, u"Cecil", false), 0);
    ASSERT_EQ(a.Post(), 0) << session_->Error();
  }
  EXPECT_EQ(Query(u"SELECT name FROM emp WHERE id = 3"), (Rows{{"Cecil"}}));
}

TEST_F(SqlSelect, JoinPlanReadsByIndexRanges) {
  RunOk(u"CREATE TABLE big (k INTEGER, v INTEGER); CREATE TABLE small (k INTEGER, w INTEGER)");
  for (int i = 1; i <= 200; ++i) Append(u"big", {std::to_string(i % 50), std::to_string(i)});
  for (int i = 1; i <= 40; ++i) Append(u"small", {std::to_string(i), std::to_string(i * 7)});
  const String text = u"SELECT s.w, b.v FROM big b, small s WHERE b.k = s.k AND s.w = 70";
  const Rows unplanned = Sorted(Query(text));
  ASSERT_EQ(unplanned.size(), 4u);
  RunOk(u"CREATE INDEX bk ON big (k); CREATE INDEX sw ON small (w)");
  auto statement = Select(text);
  auto* query = dynamic_cast<TZelQuery*>(statement->Commands().GetCommand(0));
  auto* resultSet = dynamic_cast<TZelResultSet*>(query->ResultSet());
  TZelQueryExecutionPlan* plan = resultSet->QueryExecutionPlan();
  // The equality on an indexed column puts small first; big is read by the
  // range its row gives.
  EXPECT_EQ(plan->GetExpressionText(), u"AliasForsmall(w)AliasForbig(k)");
  EXPECT_TRUE(plan->GetLeaf(catalog_->FindRltnIdx(u"AliasForsmall"))->HasBounds());
  EXPECT_TRUE(plan->GetLeaf(catalog_->FindRltnIdx(u"AliasForbig"))->HasBounds());
  EXPECT_EQ(Sorted(ReadAll(Result(*statement))), unplanned);
  // One small record, then the four big ones of its key.
  EXPECT_LE(plan->RowAccessCount(), 6);
  statement.reset();
  RunOk(u"DROP TABLE big; DROP TABLE small");
  slots_ = Slots();
}

// The side an outer join may leave without a record reads its columns as
// nullable values, a key that holds no null too: its ON equality still
// reads it by the range of its index, and a row without a match still
// comes with nulls.
TEST_F(SqlSelect, OuterJoinOnAKeyWithoutNullsReadsByIndexRanges) {
  RunOk(u"CREATE TABLE big (k INTEGER NOT NULL, v INTEGER NOT NULL); CREATE TABLE small (k INTEGER, w INTEGER)");
  for (int i = 1; i <= 200; ++i) Append(u"big", {std::to_string(i % 50), std::to_string(i)});
  for (int i = 1; i <= 60; ++i) Append(u"small", {std::to_string(i), std::to_string(i * 7)});
  RunOk(u"CREATE INDEX bk ON big (k); CREATE INDEX sw ON small (w)");
  const struct {
    const char16_t* Text;
    Rows Expected;
  } cases[] = {
      {u"SELECT s.w, b.v FROM small s LEFT JOIN big b ON b.k = s.k WHERE s.w = 70",
       {{"70", "10"}, {"70", "110"}, {"70", "160"}, {"70", "60"}}},
      {u"SELECT s.w, b.v FROM small s LEFT JOIN big b ON b.k = s.k WHERE s.w = 420", {{"420", "NULL"}}},
  };
  for (const auto& c : cases) {
    auto statement = Select(c.Text);
    auto* query = dynamic_cast<TZelQuery*>(statement->Commands().GetCommand(0));
    auto* resultSet = dynamic_cast<TZelResultSet*>(query->ResultSet());
    TZelQueryExecutionPlan* plan = resultSet->QueryExecutionPlan();
    EXPECT_TRUE(plan->GetLeaf(catalog_->FindRltnIdx(u"AliasForbig"))->HasBounds()) << U(c.Text);
    EXPECT_EQ(Sorted(ReadAll(Result(*statement))), c.Expected) << U(c.Text);
    EXPECT_LE(plan->RowAccessCount(), 6) << U(c.Text);
  }
  RunOk(u"DROP TABLE big; DROP TABLE small");
  slots_ = Slots();
}

TEST_F(SqlSelect, JoinRangesAnswerAsTheWholeCondition) {
  // Tables joined by the WHERE clause, the inner ones read through the
  // index range their outer row gives, a comparison the range holds not
  // checked again: every answer must be that of the same condition with an
  // OR added, which no range reads, so each combination is checked on the
  // whole of it. Nulls on both sides of the equality (a null key would
  // find the inner rows whose column is null), a BIGINT value an INTEGER
  // column cannot hold, a float, the column written on either side, a
  // column named twice, three tables and a constant.
  RunOk(u"CREATE TABLE l (x INTEGER, big BIGINT, d DOUBLE, id INTEGER)");
  RunOk(u"CREATE TABLE r (k INTEGER, kb BIGINT, id INTEGER); CREATE TABLE s (k INTEGER, id INTEGER)");
  RunOk(u"CREATE INDEX rk ON r (k); CREATE INDEX rkb ON r (kb); CREATE INDEX sk ON s (k)");
  const char* xs[] = {"1", "2", "NULL", "5", "-3", "2"};
  const char* bigs[] = {"1", "3000000000", "NULL", "2", "-3", "NULL"};
  const char* ds[] = {"1", "2.5", "NULL", "5", "-3", "2"};
  for (int i = 0; i < 6; ++i) Append(u"l", {xs[i], bigs[i], ds[i], std::to_string(i)});
  const char* ks[] = {"1", "1", "2", "NULL", "NULL", "5", "7", "-3"};
  for (int i = 0; i < 8; ++i) Append(u"r", {ks[i], i % 3 ? ks[i] : "NULL", std::to_string(i)});
  for (int i = 0; i < 8; ++i) Append(u"s", {std::to_string(i % 4), std::to_string(i)});
  const char* wheres[] = {
      "r.k = l.x",
      "l.x = r.k",
      "r.k = l.x AND l.id > 1",
      "r.k = l.big",
      "r.kb = l.x",
      "r.kb = l.big",
      "r.k = l.d",
      "r.k = l.x AND r.k >= 2",
      "r.k = l.x AND r.k = l.big",
      "r.k = l.x AND s.k = r.id",
      "r.k = 2 AND l.x = r.k",
      "r.k = -3 AND l.id >= 0 AND l.id < 4",
  };
  for (const char* where : wheres) {
    SCOPED_TRACE(where);
    const std::string select = "SELECT l.id, r.id, s.id FROM l, r, s WHERE ";
    // s is read once per row unless the case joins it.
    const bool joinsS = std::string(where).find("s.k") != std::string::npos;
    const std::string ranged = select + where + (joinsS ? "" : " AND s.id = 0");
    const Rows answer = Sorted(Query(os::Utf8ToString(ranged)));
    const Rows whole = Sorted(Query(os::Utf8ToString("SELECT l.id, r.id, s.id FROM l, r, s WHERE (" +
                                                     ranged.substr(select.size()) + ") OR l.id < -100")));
    EXPECT_EQ(answer, whole);
  }
  // A parameter's null and values at each run of one prepared statement.
  std::unique_ptr<TZelStatement> statements[2];
  for (int t = 0; t < 2; ++t) {
    statements[t] = std::make_unique<TZelStatement>(catalog_.get());
    ASSERT_EQ(statements[t]->AddParameter(u"p", zel::ctInteger, 0), 0);
    ASSERT_EQ(
        statements[t]->SetText(t ? u"SELECT id FROM r WHERE (k = :p) OR id < -100" : u"SELECT id FROM r WHERE k = :p"),
        0);
    ASSERT_EQ(statements[t]->Prepare(), 0) << session_->Error();
  }
  for (const char16_t* value : std::initializer_list<const char16_t*>{u"1", nullptr, u"7", nullptr, u"-3"}) {
    Rows answers[2];
    for (int t = 0; t < 2; ++t) {
      ASSERT_EQ(value ? statements[t]->SetParamValue(u"p", value, int32_t(std::char_traits<char16_t>::length(value)))
                      : statements[t]->SetParamValue(u"p", u"", -1),
                0);
      ASSERT_EQ(statements[t]->Execute(), 0) << session_->Error();
      answers[t] = Sorted(ReadAll(Result(*statements[t])));
    }
    EXPECT_EQ(answers[0], answers[1]) << (value ? U(value) : "NULL");
  }
  for (auto& statement : statements) statement.reset();
  RunOk(u"DROP TABLE l; DROP TABLE r; DROP TABLE s");
}

TEST_F(SqlSelect, JoinRangesBelowLevelFourHoldNullRows) {
  // Below level 4 an index key carries no null byte: a null integer is
  // keyed like the value its bytes hold, so the range of that value holds
  // the null rows too, and the equality must still turn them away. Either
  // table may be the one read through a range (b through its index, a
  // through the temporary one a join makes), and a parameter keys a range
  // the same way, for a DELETE too; each answer must equal that of the same
  // condition with an OR added, which no range reads.
  RunOk(u"CREATE TABLE a LEVEL 3 (x INTEGER, id INTEGER)");
  RunOk(u"CREATE TABLE b LEVEL 3 (k INTEGER, w INTEGER, id INTEGER)");
  RunOk(u"CREATE INDEX bk ON b (k)");
  for (const char* x : {"0", "1", "NULL", "2"}) Append(u"a", {x, x == std::string("NULL") ? "3" : x});
  const char* ks[] = {"NULL", "0", "1", "2", "NULL"};
  for (int i = 0; i < 5; ++i) Append(u"b", {ks[i], "1", std::to_string(i)});
  const char* wheres[] = {
      "b.k = a.x",
      "b.k = a.x AND b.w = 1",
      "a.x = b.k AND a.id >= 0",
  };
  for (const char* where : wheres) {
    SCOPED_TRACE(where);
    const std::string select = std::string("SELECT a.id, b.id FROM a, b WHERE ") + where;
    EXPECT_EQ(Sorted(Query(os::Utf8ToString(select))),
              Sorted(Query(os::Utf8ToString(select + " OR a.id < -100"))));
  }
  TZelStatement statement(catalog_.get());
  ASSERT_EQ(statement.AddParameter(u"p", zel::ctInteger, 0), 0);
  ASSERT_EQ(statement.SetText(u"SELECT id FROM b WHERE k = :p"), 0);
  ASSERT_EQ(statement.Prepare(), 0) << session_->Error();
  ASSERT_EQ(statement.SetParamValue(u"p", u"0", 1), 0);
  ASSERT_EQ(statement.Execute(), 0) << session_->Error();
  EXPECT_EQ(ReadAll(Result(statement)), (Rows{{"1"}}));
  statement.Unprepare();
  // A DELETE finds its rows the same way: the null rows must stay.
  TZelStatement deletion(catalog_.get());
  ASSERT_EQ(deletion.AddParameter(u"p", zel::ctInteger, 0), 0);
  ASSERT_EQ(deletion.SetText(u"DELETE FROM b WHERE k = :p"), 0);
  ASSERT_EQ(deletion.Prepare(), 0) << session_->Error();
  ASSERT_EQ(deletion.SetParamValue(u"p", u"0", 1), 0);
  ASSERT_GE(deletion.Execute(), 0) << session_->Error();
  deletion.Unprepare();
  EXPECT_EQ(Sorted(Query(u"SELECT id FROM b")), (Rows{{"0"}, {"2"}, {"3"}, {"4"}}));
  RunOk(u"DROP TABLE a; DROP TABLE b");
}

TEST_F(SqlSelect, FloatsOfALevelOneTableAnswerAsTheValuesStored) {
  // A level-1 table keeps its floats in the 6-byte real form. Each value
  // is written as a typed value through an accessor and read back so, and
  // a query over the table (its columns, a calculation, a condition and a
  // sum) answers as it does over a level-6 table that holds the same values.
  RunOk(u"CREATE TABLE old LEVEL 1 (id SMALLINT, x FLOAT)");
  RunOk(u"CREATE TABLE cur (id SMALLINT, x FLOAT)");
  const double values[] = {2.5, -1.25, 0.0, std::ldexp(1.5, 100), -std::ldexp(1.0, -100)};
  for (const char16_t* table : {u"old", u"cur"}) {
    TZelAccessor& a = Acc(catalog_->FindRltnIdx(table));
    const TZelDataType* type = a.Relation()->GetColumnDef(2)->DataType;
    for (size_t i = 0; i < std::size(values); ++i) {
      ASSERT_EQ(a.Append(), 0) << session_->Error();
      ASSERT_EQ(a.SetAsStringW(1, os::Format(u"%d", int(i + 1)), false), 0);
      zel::TZelValueGuard in(type), out(type);
      type->SetDouble(in.Value, values[i]);
      ASSERT_EQ(a.SetValue(2, in.Value, type), 0) << session_->Error();
      ASSERT_EQ(a.Post(), 0) << session_->Error();
      ASSERT_GE(a.GetValue(2, out.Value, type), 0);
      EXPECT_EQ(type->GetDouble(out.Value), values[i]) << U(table) << " " << values[i];
    }
    Append(table, {"6", "NULL"});
  }
  EXPECT_EQ(Query(u"SELECT x FROM old WHERE id = 1"), (Rows{{"2.5"}}));
  for (const char16_t* query : {u"SELECT id, x FROM %s", u"SELECT id, x * 2 FROM %s",
                                u"SELECT id FROM %s WHERE x > -1 AND x < 3", u"SELECT id FROM %s WHERE x IS NULL",
                                u"SELECT SUM(x) FROM %s WHERE id < 3"}) {
    SCOPED_TRACE(U(query));
    const Rows old = Sorted(Query(os::Format(query, u"old")));
    EXPECT_FALSE(old.empty());
    EXPECT_EQ(old, Sorted(Query(os::Format(query, u"cur"))));
  }
  RunOk(u"DROP TABLE old; DROP TABLE cur");
}

TEST_F(SqlSelect, AnIndexedFloatOfALevelOneTableOrdersAndKeysAsItsValues) {
  // A level-1 table's index over a float holds the 6-byte real form of the
  // record: the order of its entries, a range read through it and a value
  // read back from its key answer as over a level-6 table.
  for (const char16_t* nulls : {u"NOT NULL", u""}) {
    SCOPED_TRACE(U(nulls));
    RunOk(os::Format(u"CREATE TABLE old LEVEL 1 (id SMALLINT, x FLOAT %s)", nulls));
    RunOk(os::Format(u"CREATE TABLE cur (id SMALLINT, x FLOAT %s)", nulls));
    RunOk(u"CREATE INDEX oldx ON old (x); CREATE INDEX curx ON cur (x)");
    const char* values[] = {"2.5", "-1.25", "4", "0", "1024", "-3", "0.5"};
    for (const char16_t* table : {u"old", u"cur"})
      for (size_t i = 0; i < std::size(values); ++i) Append(table, {std::to_string(i + 1), values[i]});
    for (const char16_t* query : {u"SELECT id, x FROM %s ORDER BY x", u"SELECT x FROM %s ORDER BY x DESC",
                                  u"SELECT id, x FROM %s WHERE x > 1 ORDER BY x", u"SELECT id, x FROM %s WHERE x = 4",
                                  u"SELECT id, x FROM %s WHERE x BETWEEN -2 AND 3 ORDER BY x",
                                  u"SELECT MIN(x), MAX(x) FROM %s", u"SELECT DISTINCT x FROM %s ORDER BY x"}) {
      SCOPED_TRACE(U(query));
      const Rows cur = Query(os::Format(query, u"cur"));
      EXPECT_FALSE(cur.empty());
      EXPECT_EQ(Query(os::Format(query, u"old")), cur);
    }
    RunOk(u"DROP TABLE old; DROP TABLE cur");
  }
}

TEST_F(SqlSelect, TextsOfALevelOneTableAnswerAsTheTextsStored) {
  // A level-1 table keeps its texts in the OEM code page. Written through
  // an accessor, by INSERT and by UPDATE, they read back and compare as the
  // texts given, in columns, calculations, conditions (in place, through an
  // index, LIKE, IN) and groups, as over a level-6 table holding the same.
  for (const char16_t* index : {u"", u"CREATE INDEX %sByS ON %s (s)"}) {
    SCOPED_TRACE(U(index));
    RunOk(u"CREATE TABLE old LEVEL 1 (id SMALLINT, s VARCHAR(12) NOT NULL, t VARCHAR(1) NOT NULL)");
    RunOk(u"CREATE TABLE cur (id SMALLINT, s VARCHAR(12) NOT NULL, t VARCHAR(1) NOT NULL)");
    for (const char16_t* table : {u"old", u"cur"}) {
      if (*index) RunOk(os::Format(index, table, table));
      Append(table, {"1", "\xC3\xA9t\xC3\xA9", "\xC3\xA9"});         // été, é
      Append(table, {"2", "M\xC3\xBCller", "\xC3\xBC"});             // Müller, ü
      Append(table, {"3", "abc", "a"});
      RunOk(os::Format(u"INSERT INTO %s VALUES (4, '\u00D6l', '\u00C4')", table));  // Öl, Ä
      RunOk(os::Format(u"INSERT INTO %s VALUES (5, '', '')", table));
      RunOk(os::Format(u"INSERT INTO %s VALUES (6, 'x', 'y')", table));
      RunOk(os::Format(u"UPDATE %s SET s = 'b\u00E4r', t = '\u00E4' WHERE id = 6", table));  // bär, ä
    }
    EXPECT_EQ(Query(u"SELECT s, t FROM old WHERE id = 1"), (Rows{{"\xC3\xA9t\xC3\xA9", "\xC3\xA9"}}));
    for (const char16_t* query :
         {u"SELECT id, s, t FROM %s", u"SELECT s FROM %s WHERE id = 6", u"SELECT id, s || t, UPPER(s) FROM %s",
          u"SELECT id FROM %s WHERE s = '\u00E9t\u00E9'", u"SELECT id FROM %s WHERE t = '\u00FC'",
          u"SELECT id FROM %s WHERE s <> 'abc'", u"SELECT id FROM %s WHERE s >= 'M\u00FC' AND s < 'N'",
          u"SELECT id FROM %s WHERE s LIKE '\u00E9%%'", u"SELECT id FROM %s WHERE s LIKE '%%\u00E4%%'",
          u"SELECT id FROM %s WHERE s IN ('\u00D6l', 'b\u00E4r')", u"SELECT id FROM %s WHERE s = t || 't\u00E9'",
          u"SELECT id FROM %s WHERE s = ''", u"SELECT s, COUNT(*) FROM %s GROUP BY s",
          u"SELECT DISTINCT t FROM %s", u"SELECT MAX(s) FROM %s WHERE id < 3"}) {
      SCOPED_TRACE(U(query));
      const Rows cur = Sorted(Query(os::Format(query, u"cur")));
      EXPECT_FALSE(cur.empty());
      EXPECT_EQ(Sorted(Query(os::Format(query, u"old"))), cur);
    }
    // The stored bytes are the OEM ones, as the table's own text access
    // reads and writes them.
    TZelAccessor& a = Acc(catalog_->FindRltnIdx(u"old"));
    ASSERT_EQ(a.First(), 0);
    EXPECT_EQ(Text(a, 2), "\xC3\xA9t\xC3\xA9");
    RunOk(u"DROP TABLE old; DROP TABLE cur");
  }
}

TEST_F(SqlSelect, JoinRangesLeaveJoinedTablesToTheWholeCondition) {
  // A table joined by ON may be read through the range its ON condition
  // keys, yet an outer join also gives the rows without a partner, whose
  // columns are null: an equality of the WHERE clause that such a range
  // would hold must still be checked on them. Each answer must equal that
  // of the same condition with an OR added, which no range reads.
  RunOk(u"CREATE TABLE l (x INTEGER, id INTEGER); CREATE TABLE r (k INTEGER, id INTEGER)");
  RunOk(u"CREATE INDEX lx ON l (x); CREATE INDEX rk ON r (k)");
  const char* xs[] = {"1", "2", "9", "NULL"};
  for (int i = 0; i < 4; ++i) Append(u"l", {xs[i], std::to_string(i + 1)});
  const char* ks[] = {"1", "1", "2", "5", "NULL"};
  for (int i = 0; i < 5; ++i) Append(u"r", {ks[i], std::to_string(i + 1)});
  const char* froms[] = {
      "l LEFT JOIN r ON r.k = l.x",
      "l RIGHT JOIN r ON r.k = l.x",
      "l FULL JOIN r ON r.k = l.x",
      "l INNER JOIN r ON r.k = l.x",
  };
  for (const char* from : froms)
    for (const char* where : {"r.k = l.x", "l.x = r.k AND r.id < 100"}) {
      SCOPED_TRACE(std::string(from) + " WHERE " + where);
      const std::string select = std::string("SELECT l.id, r.id FROM ") + from + " WHERE ";
      EXPECT_EQ(Sorted(Query(os::Utf8ToString(select + where))),
                Sorted(Query(os::Utf8ToString(select + "(" + where + ") OR l.id < -100"))));
    }
  RunOk(u"DROP TABLE l; DROP TABLE r");
}

TEST_F(SqlSelect, TableResults) {
  // Live: an alias of the table shows records appended later.
  auto live = Select(u"TABLE dept");
  EXPECT_EQ(ReadAll(Result(*live)).size(), 3u);
  Append(u"dept", {"40", "New"});
  EXPECT_EQ(ReadAll(Result(*live)).size(), 4u);
  // Static: the rows are fixed until it runs again.
  auto fixed = Select(u"TABLE dept", zel::sql::tctStatic);
  EXPECT_EQ(ReadAll(Result(*fixed)).size(), 4u);
  Append(u"dept", {"50", "Newer"});
  EXPECT_EQ(ReadAll(Result(*fixed)).size(), 4u);
  ASSERT_EQ(fixed->Execute(), 0) << session_->Error();
  EXPECT_EQ(ReadAll(Result(*fixed)).size(), 5u);
  EXPECT_EQ(ReadAll(Result(*live)).size(), 5u);
  // ORDER BY: an index of the live result, made when none serves.
  auto ordered = Select(u"TABLE dept ORDER BY title DESC");
  EXPECT_NE(ordered->ResultIndexNo(), TZelQuery::kNaturalOrder);
  EXPECT_EQ(ReadAll(Result(*ordered), ordered->ResultIndexNo()).front(), (Row{"20", "Stock"}));
  auto sortedStatic = Select(u"TABLE dept ORDER BY dept.dno DESC", zel::sql::tctKeySet);
  EXPECT_EQ(ReadAll(Result(*sortedStatic)).front(), (Row{"50", "Newer"}));
  live.reset();
  fixed.reset();
  ordered.reset();
  sortedStatic.reset();
  EXPECT_EQ(Failure(u"TABLE nothing").first < 0, true);
  EXPECT_EQ(Failure(u"TABLE dept ORDER BY nothing"), std::make_pair(int32_t(-50), int16_t(50)));
}

// Lists of literals are looked up, not walked; the last element still
// decides when nothing matched. A parameter in the list makes it a walk,
// the answer to compare with.
TEST_F(SqlSelect, InListsOfLiterals) {
  struct Case {
    const char16_t* List;
    Rows Expected;
  } cases[] = {
      {u"(3, 1, 9)", {{"2"}, {"4"}}},
      {u"(9, 8, NULL)", {}},
      {u"(NULL, 9, 8)", {{"1"}, {"2"}, {"3"}, {"4"}}},
      {u"(2, NULL, 1)", {{"3"}, {"4"}}},
      {u"(1.5, 2, 4)", {{"1"}, {"3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U(c.List));
    EXPECT_EQ(Query(u"SELECT id FROM emp WHERE NOT (id IN " + String(c.List) + u") ORDER BY id"), c.Expected);
    TZelStatement walked(catalog_.get());
    ASSERT_EQ(walked.AddParameter(u"w", zel::ctInteger, 0), 0);
    String list = c.List;
    list.insert(1, u":w, ");
    ASSERT_EQ(walked.SetText(u"SELECT id FROM emp WHERE NOT (id IN " + list + u") ORDER BY id"), 0);
    ASSERT_EQ(walked.SetParamValue(u"w", u"77", 2), 0);
    ASSERT_EQ(walked.Prepare(), 0) << session_->Error();
    ASSERT_EQ(walked.Execute(), 0) << session_->Error();
    EXPECT_EQ(ReadAll(Result(walked)), c.Expected);
  }
  EXPECT_EQ(Query(u"SELECT name FROM emp WHERE name IN ('cili', 'ANNA', 'x') ORDER BY name"),
            (Rows{{"Anna"}, {"Cili"}}));
  // A long list over every row.
  String list = u"0";
  for (int i = 1; i < 20000; ++i) list += u", " + os::IntToStr(i * 7);
  EXPECT_EQ(Query(u"SELECT id FROM emp WHERE id IN (" + list + u") ORDER BY id"), (Rows{}));
}

TEST_F(SqlSelect, BadInputGivesClearErrors) {
  ExpectFailures({
      {u"SELECT * FROM nothing", 0},
      {u"SELECT * FROM [../emp]", 58},
      {u"SELECT nothing FROM emp", 50},
      {u"SELECT e.id FROM emp", 50},
  });
}

}  // namespace

TEST_F(SqlSelect, IntegerRangeOfParametersAnswersAsAFullScan) {
  // A prepared selection read through an integer index range, run again
  // with new values: every answer must be that of the same statement over
  // an unindexed copy, which checks each row on the whole condition. Nulls
  // in the column and in the parameters, negative values, a BIGINT column,
  // a float parameter and comparisons that compete for the same bound.
  for (const char* table : {"o", "p"})
    RunOk(os::Utf8ToString(std::string("CREATE TABLE ") + table + " (v INTEGER, b BIGINT, id INTEGER)"));
  RunOk(u"CREATE INDEX byV ON o (v); CREATE INDEX byB ON o (b)");
  for (int i = 0; i < 30; ++i) {
    const std::string v = i % 7 == 0 ? "NULL" : std::to_string(i % 9 - 4);
    const std::string b = i % 5 == 0 ? "NULL" : std::to_string((int64_t(i % 6) - 3) * 300000000LL);
    for (const char16_t* table : {u"o", u"p"}) Append(table, {v, b, std::to_string(i)});
  }
  struct Case {
    const char* Where;
    int16_t LoType;
  };
  const Case cases[] = {
      {"v >= :lo AND v < :hi", zel::ctInteger},
      {"v > :lo AND v <= :hi", zel::ctInteger},
      {"v >= :lo AND v <= :hi", zel::ctInteger},
      {"v >= :lo AND v < :hi AND id > 10", zel::ctInteger},
      {"v >= :lo AND v >= 0 AND v < :hi", zel::ctInteger},
      {"v >= :lo AND v < :hi AND v <> 1", zel::ctInteger},
      {"v >= :lo AND v < :hi", zel::ctFloat},
      {"b >= :lo AND b < :hi", zel::ctInteger},
      {"b >= :lo AND b < :hi", zel::ctFloat},
  };
  // Null is an empty text of size -1.
  const std::vector<std::pair<const char16_t*, const char16_t*>> values = {
      {u"-2", u"3"}, {u"0", u"0"}, {u"4", u"-1"}, {nullptr, u"3"}, {u"-2", nullptr}, {u"-9", u"9"}, {u"1", u"2"}};
  const auto set = [](TZelStatement& S, const char16_t* Name, const char16_t* Value) {
    return Value ? S.SetParamValue(Name, Value, int32_t(std::char_traits<char16_t>::length(Value)))
                 : S.SetParamValue(Name, u"", -1);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Where);
    std::unique_ptr<TZelStatement> statements[2];
    for (int t = 0; t < 2; ++t) {
      statements[t] = std::make_unique<TZelStatement>(catalog_.get());
      ASSERT_EQ(statements[t]->AddParameter(u"lo", c.LoType, 0), 0);
      ASSERT_EQ(statements[t]->AddParameter(u"hi", zel::ctInteger, 0), 0);
      // The copy's condition is an OR, which no range reads (nor an
      // automatic index): every row is checked on it.
      const std::string where = t ? std::string("(") + c.Where + ") OR id < -1" : c.Where;
      ASSERT_EQ(statements[t]->SetText(os::Utf8ToString(std::string("SELECT v, b, id FROM ") + (t ? "p" : "o") +
                                                        " WHERE " + where)),
                0);
      ASSERT_EQ(statements[t]->Prepare(), 0) << session_->Error();
    }
    for (const auto& [lo, hi] : values) {
      // The BIGINT column holds multiples of three hundred million.
      const String scale = c.Where[0] == 'b' ? u"00000000" : u"";
      const String loText = lo ? String(lo) + (String(lo) == u"0" ? u"" : scale) : String();
      const String hiText = hi ? String(hi) + (String(hi) == u"0" ? u"" : scale) : String();
      Rows answers[2];
      for (int t = 0; t < 2; ++t) {
        ASSERT_EQ(set(*statements[t], u"lo", lo ? loText.c_str() : nullptr), 0);
        ASSERT_EQ(set(*statements[t], u"hi", hi ? hiText.c_str() : nullptr), 0);
        ASSERT_EQ(statements[t]->Execute(), 0) << session_->Error();
        answers[t] = Sorted(ReadAll(Result(*statements[t])));
      }
      EXPECT_EQ(answers[0], answers[1]) << (lo ? U(lo) : "NULL") << " " << (hi ? U(hi) : "NULL");
    }
  }
  RunOk(u"DROP TABLE o; DROP TABLE p");
}

// A range between two bounds spares its rows strictly inside the bound
// keys the comparisons it was made of. Each case is a table whose keys
// would let a row in that fails such a comparison if the sparing reached
// too far: a strict bound (its own key, or on a 32-bit
// integer column its neighbour's, is in the range), a nullable column
// keyed without its null byte (a null is keyed like 0), a second level (a
// key of the bound's value is not the bound's key), two lower bounds (the
// range takes one), a null or too long bound, texts equal under the
// Hungarian collation and letters of two characters, ascending and
// descending keys. The indexed table's answer must be that of an unindexed
// copy, whose condition is an OR that every row is checked on, for each
// pair of values of one prepared statement.
TEST_F(SqlSelect, RangeBetweenBoundsAnswersAsAFullScan) {
  using Pairs = std::vector<std::pair<const char*, const char*>>;
  struct Case {
    const char* Columns;  // of both tables, and id INTEGER
    const char* Index;    // on the first
    std::vector<std::string> Values;
    const char* Where;
    int16_t Type;
    Pairs Bounds;
  };
  const std::vector<std::string> numbers{"NULL", "0", "0", "-2", "-1", "1", "2", "3", "5", "-3", "7"};
  const Pairs numberBounds{{"-2", "2"}, {"-1", "1"}, {"0", "0"}, {"-3", "7"}, {nullptr, "2"}, {"-2", nullptr},
                           {"3", "-1"}};
  const std::vector<std::string> words{"a",  "A",  "\xC3\xA1", "\xC3\x81", "b",  "c",       "cs",  "CS",  "cz", "d",
                                       "dz", "dzs", "e",       "\xC3\xA9", "ab", "abc",     "ABC", "abcd", "",  "zs"};
  // A parameter compared with a column that holds no null takes none.
  const Pairs valueBounds{{"-2", "2"}, {"-1", "1"}, {"0", "0"}, {"-3", "7"}, {"3", "-1"}};
  const Pairs wordBounds{{"a", "cs"},     {"A", "b"},     {"c", "d"},           {"cs", "cs"},
                         {"\xC3\xA1", "e"}, {"", "zzzzzz"}, {"abc", "abd"},       {"abcdefghij", "z"},
                         {"b", "abcdefghij"}, {"d", "c"}};
  Pairs nullableWordBounds = wordBounds;
  nullableWordBounds.push_back({nullptr, "d"});
  std::vector<std::string> edgeNumbers = numbers;
  edgeNumbers.insert(edgeNumbers.end(), {"-2147483648", "2147483647", "-2147483647"});
  Pairs edgeBounds = numberBounds;
  edgeBounds.insert(edgeBounds.end(), {{"-2147483648", "2147483647"}, {"2147483647", "-2147483648"},
                                       {"-2147483647", "2147483646"}, {nullptr, nullptr}});
  const Pairs textBounds{{"-2", "2"}, {" 1", "2 "}, {"0", "0"}, {"-3", "7"}};
  const std::vector<std::string> bigEdges{"NULL",       "-9223372036854775808", "-9223372036854775807",
                                          "9223372036854775807", "9223372036854775806", "0", "1", "-1",
                                          "2147483648", "-2147483649"};
  const Pairs bigBounds{{"-9223372036854775808", "9223372036854775807"},
                        {"9223372036854775807", "9223372036854775807"},
                        {"-9223372036854775808", "-9223372036854775808"},
                        {"-9223372036854775807", "9223372036854775806"},
                        {"2147483647", "2147483649"},
                        {"-2147483650", "-2147483648"},
                        {"0", "0"}};
  const Case cases[] = {
      {"LEVEL 6 (v INTEGER", "CREATE INDEX byV ON o (v)", numbers, "v > :lo AND v < :hi", zel::ctInteger,
       numberBounds},
      {"LEVEL 6 (v INTEGER", "CREATE INDEX byV ON o (v)", numbers, "v BETWEEN :lo AND :hi AND id <> 4",
       zel::ctInteger, numberBounds},
      {"LEVEL 3 (v INTEGER", "CREATE INDEX byV ON o (v)", numbers, "v >= :lo AND v <= :hi", zel::ctInteger,
       numberBounds},
      {"LEVEL 6 (v INTEGER", "CREATE INDEX byV ON o (v, id)", numbers, "v > :lo AND v < :hi", zel::ctInteger,
       numberBounds},
      {"LEVEL 3 (v INTEGER", "CREATE INDEX byV ON o (v)", numbers, "v > :lo AND v < :hi", zel::ctInteger,
       numberBounds},
      {"LEVEL 6 (v INTEGER", "CREATE INDEX byV ON o (v, id)", numbers, "v > :lo AND id < 9 AND v < :hi",
       zel::ctInteger, numberBounds},
      {"LEVEL 6 (v INTEGER", "CREATE INDEX byV ON o (v)", numbers, "v > :lo AND v < :hi", zel::ctFloat,
       numberBounds},
      {"LEVEL 6 (v SMALLINT", "CREATE INDEX byV ON o (v)", numbers, "v > :lo AND v < :hi", zel::ctInteger,
       numberBounds},
      {"LEVEL 6 (v BIGINT", "CREATE INDEX byV ON o (v DESC)", numbers, "v > :lo AND v < :hi", zel::ctInteger,
       numberBounds},
      {"LEVEL 6 (v INTEGER", "CREATE INDEX byV ON o (v DESC)", numbers, "v > :lo AND v < :hi", zel::ctInteger,
       numberBounds},
      {"LEVEL 6 (v INTEGER", "CREATE INDEX byV ON o (v DESC, id)", numbers, "v >= :lo AND v < :hi",
       zel::ctInteger, numberBounds},
      {"LEVEL 6 (v INTEGER", "CREATE INDEX byV ON o (v)", numbers, "v >= :lo AND v > 0 AND v <= :hi",
       zel::ctInteger, numberBounds},
      {"LEVEL 6 (v INTEGER NOT NULL", "CREATE UNIQUE INDEX byV ON o (v)",
       {"-5", "-4", "-3", "-2", "-1", "0", "1", "2", "3", "4"}, "v > :lo AND v <= :hi", zel::ctInteger,
       valueBounds},
      {"COLLATE Hungarian (v VARWCHAR(6) NOT NULL", "CREATE INDEX byV ON o (v)", words, "v > :lo AND v < :hi",
       zel::ctWideString, wordBounds},
      {"COLLATE Hungarian (v VARWCHAR(6) NOT NULL", "CREATE INDEX byV ON o (v)", words, "v >= :lo AND v <= :hi",
       zel::ctWideString, wordBounds},
      {"COLLATE Hungarian (v VARWCHAR(6) NOT NULL", "CREATE INDEX byV ON o (v DESC)", words,
       "v > :lo AND v <= :hi", zel::ctWideString, wordBounds},
      {"COLLATE Hungarian (v VARWCHAR(6) NOT NULL", "CREATE INDEX byV ON o (v)", words,
       "v BETWEEN :lo AND :hi AND v <> 'cz'", zel::ctWideString, wordBounds},
      {"COLLATE Hungarian (v VARWCHAR(6)", "CREATE INDEX byV ON o (v)", words, "v > :lo AND v <= :hi",
       zel::ctWideString, nullableWordBounds},
      // Ranges open on one side: keyed there at the column's least or
      // greatest value, which a row may hold, with nulls below it.
      {"LEVEL 6 (v INTEGER", "CREATE INDEX byV ON o (v)", edgeNumbers, "v < :hi", zel::ctInteger, edgeBounds},
      {"LEVEL 6 (v INTEGER", "CREATE INDEX byV ON o (v)", edgeNumbers, "v >= :lo AND id <> 4", zel::ctInteger,
       edgeBounds},
      {"LEVEL 6 (v INTEGER NOT NULL", "CREATE UNIQUE INDEX byV ON o (v)",
       {"-2147483648", "-1", "0", "1", "2", "2147483647"}, "v > :lo", zel::ctInteger, edgeBounds},
      {"LEVEL 6 (v BIGINT", "CREATE INDEX byV ON o (v)", numbers, "v <= :hi", zel::ctInteger, numberBounds},
      {"LEVEL 6 (v SMALLINT", "CREATE INDEX byV ON o (v)", numbers, "v > :lo", zel::ctInteger, numberBounds},
      {"LEVEL 3 (v INTEGER", "CREATE INDEX byV ON o (v)", numbers, "v < :hi", zel::ctInteger, numberBounds},
      {"LEVEL 6 (v INTEGER", "CREATE INDEX byV ON o (v, id)", numbers, "v > :lo", zel::ctInteger, numberBounds},
      {"LEVEL 6 (v INTEGER", "CREATE INDEX byV ON o (v)", numbers, "v > :lo AND v > 0", zel::ctInteger,
       numberBounds},
      {"COLLATE Hungarian (v VARWCHAR(6) NOT NULL", "CREATE INDEX byV ON o (v)", words, "v > :lo",
       zel::ctWideString, wordBounds},
      // A whole number's row on a bound's key meets an inclusive bound and
      // a strict one keyed as its neighbour, not one keyed as itself (no
      // neighbour past the 32-bit edge, none on a column of another width).
      {"LEVEL 6 (v INTEGER", "CREATE INDEX byV ON o (v)", edgeNumbers, "v > :lo AND v < :hi", zel::ctInteger,
       edgeBounds},
      {"LEVEL 6 (v INTEGER", "CREATE INDEX byV ON o (v)", edgeNumbers, "v >= :lo AND v < :hi", zel::ctInteger,
       edgeBounds},
      {"LEVEL 6 (v BIGINT", "CREATE INDEX byV ON o (v)", numbers, "v > :lo AND v < :hi", zel::ctInteger,
       numberBounds},
      {"LEVEL 6 (v BIGINT", "CREATE INDEX byV ON o (v)", numbers, "v >= :lo AND v <= :hi", zel::ctInteger,
       numberBounds},
      {"LEVEL 6 (v SMALLINT", "CREATE INDEX byV ON o (v)", numbers, "v >= :lo AND v < :hi", zel::ctInteger,
       numberBounds},
      // A text parameter read as the column's number, and a wider
      // column's limits, where no neighbour is keyed.
      {"LEVEL 6 (v INTEGER", "CREATE INDEX byV ON o (v)", numbers, "v >= :lo AND v <= :hi", zel::ctWideString,
       textBounds},
      {"LEVEL 6 (v BIGINT", "CREATE INDEX byV ON o (v)", bigEdges, "v >= :lo AND v <= :hi", zel::ctBigInt,
       bigBounds},
      {"LEVEL 6 (v BIGINT", "CREATE INDEX byV ON o (v)", bigEdges, "v > :lo AND v < :hi", zel::ctBigInt,
       bigBounds},
      // A parameter bounding both sides, and a second range on the column.
      {"LEVEL 6 (v INTEGER", "CREATE INDEX byV ON o (v)", numbers, "v >= :lo AND v <= :lo AND v < :hi",
       zel::ctInteger, numberBounds},
      {"LEVEL 6 (v INTEGER NOT NULL", "CREATE INDEX byV ON o (v)", {"-3", "-2", "-1", "0", "1", "2", "3", "5"},
       "v > :lo AND v <= :hi AND NOT v = 2", zel::ctInteger, valueBounds},
  };
  const auto set = [](TZelStatement& S, const char16_t* Name, const char* Value) {
    if (!Value) return S.SetParamValue(Name, u"", -1);
    const String text = os::Utf8ToString(Value);
    return S.SetParamValue(Name, text.c_str(), int32_t(text.size()));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Columns) + " " + c.Index + ": " + c.Where);
    for (const char* table : {"o", "p"})
      RunOk(os::Utf8ToString(std::string("CREATE TABLE ") + table + " " + c.Columns + ", id INTEGER)"));
    RunOk(os::Utf8ToString(c.Index));
    for (size_t i = 0; i < c.Values.size(); ++i) {
      // Texts of the nullable column take a null now and then.
      const std::string value = std::string(c.Columns).find("NOT NULL") == std::string::npos && i % 7 == 3 &&
                                        c.Type == zel::ctWideString
                                    ? "NULL"
                                    : c.Values[i];
      for (const char16_t* table : {u"o", u"p"}) Append(table, {value, std::to_string(i)});
    }
    std::unique_ptr<TZelStatement> statements[2];
    for (int t = 0; t < 2; ++t) {
      statements[t] = std::make_unique<TZelStatement>(catalog_.get());
      ASSERT_EQ(statements[t]->AddParameter(u"lo", c.Type, c.Type == zel::ctWideString ? 20 : 0), 0);
      ASSERT_EQ(statements[t]->AddParameter(u"hi", c.Type, c.Type == zel::ctWideString ? 20 : 0), 0);
      const std::string where = t ? std::string("(") + c.Where + ") OR id < -1" : c.Where;
      ASSERT_EQ(statements[t]->SetText(os::Utf8ToString(std::string("SELECT v, id FROM ") + (t ? "p" : "o") +
                                                        " WHERE " + where)),
                0);
      ASSERT_EQ(statements[t]->Prepare(), 0) << session_->Error();
    }
    for (const auto& [lo, hi] : c.Bounds) {
      Rows answers[2];
      for (int t = 0; t < 2; ++t) {
        ASSERT_EQ(set(*statements[t], u"lo", lo), 0) << lo << " " << session_->Error();
        ASSERT_EQ(set(*statements[t], u"hi", hi), 0) << hi;
        ASSERT_EQ(statements[t]->Execute(), 0) << session_->Error() << " " << (lo ? lo : "NULL") << " "
                                               << (hi ? hi : "NULL");
        answers[t] = Sorted(ReadAll(Result(*statements[t])));
      }
      EXPECT_EQ(answers[0], answers[1]) << (lo ? lo : "NULL") << " " << (hi ? hi : "NULL");
    }
    statements[0].reset();
    statements[1].reset();
    RunOk(u"DROP TABLE o; DROP TABLE p");
  }
}

// An index may key a text by its first characters only. Under the
// Hungarian collation a cut text need not sort where the whole one does:
// "ccs" (two "cs") is keyed as "cc", which sorts below "cz", while "ccs"
// sorts above it. A row keyed strictly inside such a range may still fail
// a bound, so every row is checked.
TEST_F(SqlSelect, ARangeOfAPrefixKeyChecksTheWholeText) {
  for (const char* table : {"o", "p"})
    RunOk(os::Utf8ToString(std::string("CREATE TABLE ") + table +
                           " COLLATE Hungarian (v VARWCHAR(6) NOT NULL, id INTEGER)"));
  const char* words[] = {"b", "cc", "ccs", "ccsa", "cd", "cs", "cz", "d"};
  for (size_t i = 0; i < std::size(words); ++i)
    for (const char16_t* table : {u"o", u"p"}) Append(table, {words[i], std::to_string(i)});
  TZelRelation& o = *catalog_->GetRelation(catalog_->FindRltnIdx(u"o"));
  std::unique_ptr<TZelSortDef> def;
  ASSERT_EQ(o.CalcIndexDefinition(u"v", false, def), 0) << session_->Error();
  // Room for the count and two characters.
  def->Items[0].Size = int16_t(2 + 2 * 2 + (o.GetColumnDef(1)->HasNullByte() ? 1 : 0));
  def->SetSize(CalcIndexInfoSize(*def, o.GetLevel()));
  def->SetName(u"byV");
  ASSERT_GE(o.CreateIndex(*def, o.GetCapacity(), nullptr), 0) << session_->Error();
  for (const char* where : {"v > 'a' AND v < 'cz'", "v >= 'b' AND v <= 'cz'", "v BETWEEN 'cc' AND 'cz'"}) {
    SCOPED_TRACE(where);
    const auto rows = [&](const char* Table, const std::string& Where) {
      return Sorted(Query(os::Utf8ToString(std::string("SELECT v, id FROM ") + Table + " WHERE " + Where)));
    };
    EXPECT_EQ(rows("o", where), rows("p", std::string("(") + where + ") OR id < -1"));
  }
  RunOk(u"DROP TABLE o; DROP TABLE p");
}

TEST_F(SqlSelect, IntegerRangeOfUntypedParametersAtTheColumnsLimits) {
  // Untyped parameters take the type of their first values and are bound
  // again with values of other kinds (a fraction, a text, a value the
  // column cannot hold, the column's limits); the range is read through
  // indexes whose first level is the compared column but that have more
  // levels, one of them unique. Every answer and every error must be that
  // of an unindexed copy.
  // The index of the column alone lets its range decide the rows on a
  // bound's key: a fraction or a text taken since must not be keyed as a
  // whole number's bound.
  const char* indexes[] = {"CREATE INDEX byV ON o (v, id)", "CREATE UNIQUE INDEX byV ON o (v, id)",
                           "CREATE INDEX byV ON o (v)"};
  const char* values[] = {"NULL", "-2147483648", "-2147483647", "2147483647", "2147483646", "0", "1", "2", "-1"};
  // A text that no number reads ("abc") leaves the parameters texts for
  // every later run.
  const std::vector<std::pair<const char16_t*, const char16_t*>> bounds = {
      {u"-2147483648", u"2147483647"}, {u"-2147483648", u"-2147483648"}, {u"2147483647", u"2147483647"},
      {u"0", u"2147483646"},           {u"-1.5", u"1.5"},                 {u"0.5", u"0.5"},
      {u"0.5", u"1.5"},                {u"-0.5", u"0.5"},                 {u"1.4", u"1.6"},
      {u"-1.6", u"-0.4"},              {u" 1", u"2"},                     {u"1e0", u"2e0"},
      {u"2147483647.5", u"2147483647.5"}, {u"-2147483648.5", u"-2147483647.5"},
      {u"abc", u"2"},                  {u"-1", u""},                      {u"3000000000", u"1"},
      {u"-3000000000", u"1"},          {u"-1", u"3000000000"},            {u"2", u"-1"},
      {u"2147483646", u"2147483647"},  {u"-2147483648", u"-2147483647"}, {u"1", u"2x"},
      {u"-3000000001", u"3000000000"}};
  for (const char* index : indexes) {
    SCOPED_TRACE(index);
    for (const char* table : {"o", "p"})
      RunOk(os::Utf8ToString(std::string("CREATE TABLE ") + table + " (v INTEGER, id INTEGER)"));
    RunOk(os::Utf8ToString(index));
    for (int i = 0; i < 18; ++i)
      for (const char16_t* table : {u"o", u"p"}) Append(table, {values[i % 9], std::to_string(i - 9)});
    for (const char* where : {"v >= :lo AND v < :hi", "v > :lo AND v <= :hi", "v >= :lo AND v <= :hi"}) {
      SCOPED_TRACE(where);
      std::unique_ptr<TZelStatement> statements[2];
      for (int t = 0; t < 2; ++t) {
        statements[t] = std::make_unique<TZelStatement>(catalog_.get());
        ASSERT_EQ(statements[t]->AddParameter(u"lo", 0, 0), 0);
        ASSERT_EQ(statements[t]->AddParameter(u"hi", 0, 0), 0);
        ASSERT_EQ(statements[t]->SetParamValue(u"lo", u"1", 1), 0);
        ASSERT_EQ(statements[t]->SetParamValue(u"hi", u"2", 1), 0);
        // The copy's OR keeps every row to the whole condition.
        const std::string text = t ? std::string("SELECT v, id FROM p WHERE (") + where + ") OR id < -100"
                                   : std::string("SELECT v, id FROM o WHERE ") + where;
        ASSERT_EQ(statements[t]->SetText(os::Utf8ToString(text)), 0);
        ASSERT_EQ(statements[t]->Prepare(), 0) << session_->Error();
      }
      for (const auto& [lo, hi] : bounds) {
        Rows answers[2];
        int32_t ran[2];
        for (int t = 0; t < 2; ++t) {
          statements[t]->SetParamValue(u"lo", lo, int32_t(std::char_traits<char16_t>::length(lo)));
          statements[t]->SetParamValue(u"hi", hi, int32_t(std::char_traits<char16_t>::length(hi)));
          ran[t] = statements[t]->Execute();
          if (ran[t] >= 0) answers[t] = Sorted(ReadAll(Result(*statements[t])));
        }
        EXPECT_EQ(ran[0], ran[1]) << U(lo) << " " << U(hi);
        EXPECT_EQ(answers[0], answers[1]) << U(lo) << " " << U(hi);
      }
    }
    RunOk(u"DROP TABLE o; DROP TABLE p");
  }
}

TEST_F(SqlSelect, WholeNumberRangeOfBoundsTheColumnCannotHoldAnswersAsAFullScan) {
  // A row on a bound's key is taken unchecked only where the bound is the
  // column's own whole number. A fraction, a text or a number past the
  // column's limits written in the text must still see its rows checked
  // (a fraction keyed as a neighbouring whole number, a number past the
  // limits keyed at them, would take a row that fails it).
  struct Case {
    const char* Column;
    std::vector<const char*> Values;
    std::vector<const char*> Wheres;
  };
  const Case cases[] = {
      {"INTEGER",
       {"NULL", "-3", "-2", "-1", "0", "1", "2", "3", "4", "-2147483648", "2147483647"},
       {"v >= 1.5 AND v <= 3.5", "v > 1.5 AND v < 3.5", "v >= -2.5 AND v <= 2.5", "v BETWEEN -2.5 AND 0.5",
        "v > -2.5 AND v < -0.5", "v >= 3000000000 AND v <= 3000000001", "v >= -3000000001 AND v <= 1",
        "v > 2147483647 AND v < 3000000000", "v >= 2 AND v <= 3000000000", "v >= -3000000001 AND v < 0",
        "v >= '1' AND v <= '3'", "v > ' 1' AND v < '3'", "v >= 1 AND v <= 1.0", "v > 0.9999 AND v < 2.0001"}},
      {"SMALLINT",
       {"NULL", "-32768", "-32767", "-1", "0", "1", "2", "32766", "32767"},
       {"v >= -40000 AND v <= 40000", "v > 32766 AND v <= 40000", "v >= 1.5 AND v <= 2.5",
        "v > -32769 AND v < -32767", "v >= 32767 AND v <= 32768", "v > -1 AND v < 2", "v > 0 AND v <= 2"}},
      {"BIGINT",
       {"NULL", "-9223372036854775808", "-1", "0", "1", "2", "2147483647", "2147483648", "9223372036854775807"},
       {"v >= 0.5 AND v <= 2.5", "v > 2147483647.5 AND v <= 9223372036854775807",
        "v >= -9223372036854775808 AND v < 0", "v > 1 AND v < 2147483648.5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Column);
    for (const char* table : {"o", "p"})
      RunOk(os::Utf8ToString(std::string("CREATE TABLE ") + table + " LEVEL 6 (v " + c.Column + ", id INTEGER)"));
    RunOk(u"CREATE INDEX byV ON o (v)");
    for (size_t i = 0; i < c.Values.size(); ++i)
      for (const char16_t* table : {u"o", u"p"}) Append(table, {c.Values[i], std::to_string(i)});
    // Read in the index's order and against it.
    for (const char* where : c.Wheres)
      for (const char* order : {"", " ORDER BY v DESC"}) {
        SCOPED_TRACE(std::string(where) + order);
        int32_t ran[2];
        Rows answers[2];
        for (int t = 0; t < 2; ++t) {
          TZelStatement statement(catalog_.get());
          const std::string text = t ? std::string("SELECT v, id FROM p WHERE (") + where + ") OR id < -1" + order
                                     : std::string("SELECT v, id FROM o WHERE ") + where + order;
          ASSERT_EQ(statement.SetText(os::Utf8ToString(text)), 0);
          ran[t] = statement.Prepare();
          if (ran[t] >= 0) ran[t] = statement.Execute();
          if (ran[t] >= 0) answers[t] = Sorted(ReadAll(Result(statement)));
        }
        EXPECT_EQ(ran[0], ran[1]);
        EXPECT_EQ(answers[0], answers[1]);
      }
    RunOk(u"DROP TABLE o; DROP TABLE p");
  }
}

TEST_F(SqlSelect, IntegerRangeLeavesNoFactorAfterAnUnknownUnchecked) {
  // A factor that is unknown on a row does not end the AND chain: a later
  // one is still evaluated there and its error is the run's, whether the
  // rows come through the index range or not. The first row is in the
  // range, unknown on w, and divides by zero.
  for (const char* table : {"o", "p"})
    RunOk(os::Utf8ToString(std::string("CREATE TABLE ") + table + " (v INTEGER, w INTEGER, id INTEGER)"));
  RunOk(u"CREATE INDEX byV ON o (v)");
  for (const char16_t* table : {u"o", u"p"}) {
    Append(table, {"1", "NULL", "0"});
    Append(table, {"2", "1", "2"});
  }
  for (const char* factors : {"w > 0 AND 10 / id > 0", "w > 0 AND 10 % id > 0"}) {
    SCOPED_TRACE(factors);
    int32_t ran[2];
    for (int t = 0; t < 2; ++t) {
      TZelStatement statement(catalog_.get());
      ASSERT_EQ(statement.AddParameter(u"lo", zel::ctInteger, 0), 0);
      ASSERT_EQ(statement.AddParameter(u"hi", zel::ctInteger, 0), 0);
      ASSERT_EQ(statement.SetText(os::Utf8ToString(std::string("SELECT v, id FROM ") + (t ? "p" : "o") +
                                                  " WHERE v >= :lo AND v < :hi AND " + factors)),
                0);
      ASSERT_EQ(statement.Prepare(), 0) << session_->Error();
      ASSERT_EQ(statement.SetParamValue(u"lo", u"0", 1), 0);
      ASSERT_EQ(statement.SetParamValue(u"hi", u"5", 1), 0);
      ran[t] = statement.Execute();
    }
    EXPECT_LT(ran[1], 0);
    EXPECT_EQ(ran[0], ran[1]);
  }
  RunOk(u"DROP TABLE o; DROP TABLE p");
}

TEST_F(SqlSelect, RerunSelectionLeavesLinkColumnsAsACheckWould) {
  // A prepared selection run again does not check every relation's link
  // columns anew: opening, creating and closing tables check them. After
  // each run the link state must be the one a full check gives, whatever
  // changed in the catalog between runs.
  RunOk(u"CREATE TABLE c (n INTEGER, f LINK(p))");
  Append(u"c", {"1", "NULL"});
  Append(u"c", {"2", "NULL"});
  const auto linkState = [this] {
    std::vector<std::tuple<TZelRltnIdx, int16_t, TZelRltnIdx, TZelRltnIdx, int>> state;
    for (TZelRltnIdx r = 1; r <= TZelCatalog::kMaxRltnIdx; ++r) {
      TZelRelation* relation = catalog_->GetRelation(r);
      if (!relation || !relation->GetActive()) continue;
      for (int16_t c = 1; c <= relation->GetColumnCount(); ++c)
        if (auto* link = dynamic_cast<TZelAdlColumnDef*>(relation->GetColumnDef(c)))
          state.emplace_back(r, c, link->LinkedRltnIdx, link->RelatedRltnIdx, int(link->LinkIndexNo));
    }
    return state;
  };
  const auto expectChecked = [&](const char* Step) {
    const auto before = linkState();
    catalog_->CheckFiles(1);
    EXPECT_EQ(before, linkState()) << Step;
  };
  TZelStatement statement(catalog_.get());
  ASSERT_EQ(statement.SetText(u"SELECT n, f FROM c WHERE n >= 1"), 0);
  ASSERT_EQ(statement.Prepare(), 0) << session_->Error();
  ASSERT_EQ(statement.Execute(), 0) << session_->Error();
  expectChecked("first run");
  RunOk(u"CREATE TABLE p (m INTEGER)");
  ASSERT_EQ(statement.Execute(), 0) << session_->Error();
  expectChecked("after the linked table came");
  RunOk(u"DROP TABLE p");
  ASSERT_EQ(statement.Execute(), 0) << session_->Error();
  expectChecked("after the linked table went");
  // A table opened after the statement's result, whose link column gains
  // and loses the index it is read through: no table opens or closes.
  RunOk(u"CREATE TABLE d (m INTEGER, g LINK(c))");
  ASSERT_EQ(statement.Execute(), 0) << session_->Error();
  expectChecked("after a linking table came");
  auto* d = dynamic_cast<TZelBaseTable*>(catalog_->GetRelation(catalog_->FindRltnIdx(u"d")));
  ASSERT_NE(d, nullptr);
  ASSERT_GT(d->RltnIdx(), statement.ResultRltnIdx());
  // Through the table itself, as the call interface does: no statement
  // opens a relation on the way.
  ASSERT_GE(d->CreateUserIndex(u"byG", u"g", false, 0, nullptr), 0) << session_->Error();
  ASSERT_EQ(statement.Execute(), 0) << session_->Error();
  expectChecked("after the link column got an index");
  ASSERT_GE(d->DeleteIndex(TZelIndexNo(d->GetIndexNo(u"byG"))), 0) << session_->Error();
  ASSERT_EQ(statement.Execute(), 0) << session_->Error();
  expectChecked("after the link column lost its index");
  EXPECT_EQ(Sorted(ReadAll(Result(statement))).size(), 2u);
  statement.Unprepare();
  RunOk(u"DROP TABLE d; DROP TABLE c");
}
