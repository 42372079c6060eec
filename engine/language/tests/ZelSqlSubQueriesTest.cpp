// Subqueries in SELECT, UPDATE and DELETE over real tables: IN, EXISTS and
// the comparisons with ANY, SOME and ALL, scalar subqueries in SET,
// correlated subqueries and their recalculation, nesting, the engine's own
// answers for nulls, and what the sub-commands leave behind.
#include <algorithm>

#include "engine/language/sql/ZelResultSet.h"
#include "engine/language/sql/ZelSqlPredicates.h"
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
};

TEST_F(SqlSubQueries, Smoke) {
  EXPECT_EQ(Query(u"SELECT id FROM emp WHERE dept IN (SELECT dno FROM dept) ORDER BY id"),
            (Rows{{"1"}, {"2"}, {"3"}, {"6"}}))
      << session_->Error();
  EXPECT_EQ(Query(u"SELECT id FROM emp WHERE EXISTS (SELECT dno FROM dept WHERE dno = emp.dept) ORDER BY id"),
            (Rows{{"1"}, {"2"}, {"3"}, {"6"}}))
      << session_->Error();
  EXPECT_EQ(Query(u"SELECT id FROM emp WHERE pay > ALL (SELECT budget FROM dept WHERE budget IS NOT NULL) ORDER BY id"),
            (Rows{}))
      << session_->Error();
  EXPECT_EQ(Query(u"SELECT id FROM emp WHERE pay > ANY (SELECT budget FROM dept) ORDER BY id"),
            (Rows{{"1"}, {"3"}, {"4"}, {"5"}, {"6"}}))
      << session_->Error();
}

}  // namespace
