// A prepared statement whose plan chose an index, run again after the
// table's indexes changed: a dropped index and a new one taking its slot
// must never be read as the index the plan chose. Each run must answer
// what a statement prepared afresh answers.
#include <ostream>
#include <string>

#include "engine/language/tests/SqlSelectSupport.h"

namespace {

using namespace selecttest;

class SqlPreparedIndexes : public SelectTest {
 protected:
  // "o" read through the index byK on k, "p" the same rows without an
  // index: the answer a plan without any chosen index gives.
  void MakeTables() {
    RunOk(u"CREATE TABLE q (id INTEGER, k INTEGER, v INTEGER)");
    for (const char16_t* table : {u"o", u"p"}) {
      RunOk(String(u"CREATE TABLE ") + table + u" (id INTEGER, k INTEGER, v INTEGER)");
      for (int i = 1; i <= 40; ++i)
        Append(table, {std::to_string(i), std::to_string(41 - i), std::to_string(i % 7)});
    }
    RunOk(u"CREATE INDEX byK ON o (k)");
  }
  // The text with "%t" replaced by the table.
  static String On(const std::u16string& Text, const char16_t* Table) {
    String s = Text;
    for (size_t at = s.find(u"%t"); at != String::npos; at = s.find(u"%t", at)) s.replace(at, 2, Table);
    return s;
  }
  // A run's answer: its count, then its result's rows in a stable order.
  struct Answer {
    int32_t Count;
    Rows Result;
    bool operator==(const Answer&) const = default;
    friend void PrintTo(const Answer& A, std::ostream* Out) {
      *Out << A.Count << " " << ::testing::PrintToString(A.Result);
    }
  };
  Answer RunWith(TZelStatement& Statement, int Lo) {
    const std::string lo = std::to_string(Lo);
    EXPECT_EQ(Statement.SetParamValue(u"lo", os::Utf8ToString(lo).c_str(), int32_t(lo.size())), 0);
    const int32_t count = Statement.Execute();
    EXPECT_GE(count, 0) << session_->Error();
    Rows rows;
    if (count >= 0 && Statement.ResultRltnIdx() > 0) rows = Sorted(ReadAll(Result(Statement)));
    return {count, rows};
  }
  struct Case {
    const char* Name;
    std::u16string Text;
  };
  std::unique_ptr<TZelStatement> Prepared(const String& Text) {
    auto statement = std::make_unique<TZelStatement>(catalog_.get());
    EXPECT_EQ(statement->AddParameter(u"lo", zel::ctInteger, 0), 0);
    EXPECT_EQ(statement->SetText(Text), 0) << session_->Error();
    EXPECT_GE(statement->Prepare(), 0) << session_->Error();
    return statement;
  }
};

TEST_F(SqlPreparedIndexes, ARunAfterTheIndexesChangedAnswersAsAFreshPreparation) {
  const Case cases[] = {
      {"range", u"SELECT id, k FROM %t WHERE k >= :lo AND k < :lo + 14"},
      {"ordered", u"SELECT id, k FROM %t WHERE k >= :lo ORDER BY k"},
      {"subquery", u"SELECT id FROM p WHERE id IN (SELECT id FROM %t WHERE k >= :lo AND k < :lo + 14)"},
      {"join", u"SELECT p.id, x.v FROM p JOIN %t x ON x.k = p.k WHERE x.k >= :lo AND x.k < :lo + 5"},
      {"update", u"UPDATE %t SET v = v + 100 WHERE k >= :lo AND k < :lo + 14"},
      {"delete", u"DELETE FROM %t WHERE k >= :lo AND k < :lo + 3"},
      {"insert select", u"INSERT INTO q SELECT id, k, v FROM %t WHERE k >= :lo AND k < :lo + 14"},
      {"grouping", u"SELECT v, COUNT(*) FROM %t WHERE k >= :lo GROUP BY v ORDER BY v"},
      {"distinct", u"SELECT DISTINCT v FROM %t WHERE k >= :lo AND k < :lo + 9"},
      {"union", u"SELECT id FROM %t WHERE k >= :lo AND k < :lo + 5 UNION SELECT id FROM %t WHERE k < 3"},
  };
  // Between the runs: the index goes, then another takes its slot.
  const char16_t* changes[] = {u"DROP INDEX o.byK", u"CREATE INDEX byV ON o (v)"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeTables();
    auto statement = Prepared(On(c.Text, u"o"));
    for (int run = 0; run <= 2; ++run) {
      SCOPED_TRACE(run);
      if (run > 0) RunOk(changes[run - 1]);
      const int lo = 10 + 4 * run;
      const Answer indexed = RunWith(*statement, lo);
      auto fresh = Prepared(On(c.Text, u"p"));
      EXPECT_EQ(indexed, RunWith(*fresh, lo));
      EXPECT_FALSE(indexed.Count == 0 && indexed.Result.empty());
      fresh.reset();
      // Writes leave both tables alike.
      EXPECT_EQ(Sorted(Query(u"SELECT * FROM o")), Sorted(Query(u"SELECT * FROM p")));
    }
    statement.reset();
    RunOk(u"DROP TABLE o; DROP TABLE p; DROP TABLE q");
  }
}

// Preparing a prepared statement starts afresh from its text: no tree of
// the earlier preparation, with the accessors it named, is read again.
TEST_F(SqlPreparedIndexes, PreparingAgainStartsFromTheText) {
  MakeTables();
  for (const char16_t* text : {u"SELECT id FROM o WHERE k >= :lo AND k < :lo + 3",
                               u"UPDATE o SET v = v + 1 WHERE k >= :lo AND k < :lo + 3",
                               u"DELETE FROM o WHERE k >= :lo AND k < :lo + 3",
                               u"DELETE FROM o WHERE id IN (SELECT id FROM p WHERE k >= :lo + 10 AND k < :lo + 13)"}) {
    SCOPED_TRACE(os::StringToUtf8(text));
    auto statement = Prepared(text);
    EXPECT_EQ(RunWith(*statement, 1).Count, statement->ResultRltnIdx() > 0 ? 0 : 3);
    ASSERT_GE(statement->Prepare(), 0) << session_->Error();
    EXPECT_EQ(RunWith(*statement, 4).Count, statement->ResultRltnIdx() > 0 ? 0 : 3);
  }
  RunOk(u"DROP TABLE o; DROP TABLE p; DROP TABLE q");
}

// A prepared statement holds its table: DROP TABLE is refused while it
// does (175), the table keeps its rows and the statement runs on it again.
// Once the statement is gone the table goes, and a table made again under
// its name is what a statement prepared then reads and writes, never the
// dropped table's rows.
TEST_F(SqlPreparedIndexes, ATablePreparedStatementsHoldCannotBeDropped) {
  const Case cases[] = {
      {"select", u"SELECT id, k FROM %t WHERE k >= :lo AND k < :lo + 14"},
      {"update", u"UPDATE %t SET v = v + 100 WHERE k >= :lo AND k < :lo + 14"},
      {"delete", u"DELETE FROM %t WHERE k >= :lo AND k < :lo + 3"},
      {"insert select", u"INSERT INTO q SELECT id, k, v FROM %t WHERE k >= :lo AND k < :lo + 14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeTables();
    auto statement = Prepared(On(c.Text, u"o"));
    const Answer first = RunWith(*statement, 10);
    EXPECT_FALSE(first.Count == 0 && first.Result.empty());
    const Rows rows = Sorted(Query(u"SELECT * FROM o"));
    ClearError();
    EXPECT_EQ(Run(u"DROP TABLE o"), -60);
    EXPECT_EQ(LastError(), 175) << session_->Error();
    EXPECT_EQ(Sorted(Query(u"SELECT * FROM o")), rows);
    // Still prepared on the table it holds: it answers as a fresh one.
    const Answer again = RunWith(*statement, 20);
    auto fresh = Prepared(On(c.Text, u"p"));
    RunWith(*fresh, 10);
    EXPECT_EQ(again, RunWith(*fresh, 20));
    fresh.reset();
    statement.reset();
    // Made again with other rows: a statement prepared now reads those.
    RunOk(u"DROP TABLE o; DELETE FROM q");
    RunOk(u"CREATE TABLE o (note VARCHAR(20), v INTEGER, k INTEGER, id INTEGER)");
    RunOk(u"INSERT INTO o (id, k, v) SELECT id + 100, k, v + 1 FROM p");
    RunOk(u"CREATE INDEX byK ON o (k)");
    statement = Prepared(On(c.Text, u"o"));
    // Rows the fresh runs on "p" left (they took 10 to 12 and 20 to 22).
    const Answer made = RunWith(*statement, 14);
    EXPECT_FALSE(made.Count == 0 && made.Result.empty());
    for (const Row& row : made.Result) EXPECT_GT(std::stoi(row[0]), 100);
    for (const Row& row : Query(u"SELECT id FROM o")) EXPECT_GT(std::stoi(row[0]), 100);
    statement.reset();
    RunOk(u"DROP TABLE o; DROP TABLE p; DROP TABLE q");
  }
}

}  // namespace
