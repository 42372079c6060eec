// Statements over a table one of whose records cannot be read (a damaged
// tile): each ends with that read's error as the session's last error,
// rather than judging, copying or counting the record on the bytes of the
// record read before it.
#include <fstream>
#include <set>
#include <string>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/language/tests/SqlSelectSupport.h"
#include "engine/storage/tests/UnreadableAlias.h"

namespace {

using namespace selecttest;

// Table d holds k = 1..9 in records 1..9, s = "s<k>" and g = k mod 3; the
// catalog shows it as "Damaged" too, where record 5 cannot be read. Table b
// holds k = 2 and 7.
class SqlUnreadableRecord : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    RunOk(u"CREATE TABLE d (k INTEGER, s VARCHAR(10), g INTEGER)");
    RunOk(u"CREATE TABLE b (k INTEGER, s VARCHAR(10), g INTEGER)");
    for (int k = 1; k <= 9; ++k) Append(u"d", {std::to_string(k), "s" + std::to_string(k), std::to_string(k % 3)});
    for (int k : {2, 7}) Append(u"b", {std::to_string(k), "s" + std::to_string(k), std::to_string(k % 3)});
    auto alias = std::make_unique<UnreadableAlias>(&session_->services, catalog_->GetRelation(catalog_->FindRltnIdx(u"d")),
                                                   std::set<int32_t>{5});
    ASSERT_EQ(alias->Open(false), 0) << session_->Error();
    ASSERT_GT(catalog_->AddRelation(std::move(alias)), 0) << session_->Error();
  }

  // Runs the text: its answer, the last error after it, and the rows of its
  // result read as far as they can be (a row that cannot be read ends them
  // and its error becomes the answer).
  struct Outcome {
    int32_t Answer;
    int16_t Error;
    Rows Got;
  };
  Outcome Attempt(const String& Sql) {
    TZelStatement statement(catalog_.get());
    ClearError();
    Outcome out{statement.SetText(Sql), 0, {}};
    if (out.Answer >= 0) out.Answer = statement.Prepare();
    if (out.Answer >= 0) out.Answer = statement.Execute();
    if (out.Answer >= 0 && statement.ResultRltnIdx() > 0) {
      TZelRelation& result = Result(statement);
      TZelAccessor a(&result, u"test");
      const int16_t index = statement.ResultIndexNo();
      if (index >= 0 && index < 100) a.SetAccess(TZelSortNo(index), false);
      for (int16_t r = a.First(); r == 0; r = a.Next()) {
        if (const int16_t read = a.UpdateRecBuf(); read < 0) {
          out.Answer = read;
          break;
        }
        Row row;
        for (int16_t c = 1; c <= result.GetColumnCount(); ++c) row.push_back(Text(a, c));
        out.Got.push_back(row);
      }
    }
    out.Error = LastError();
    return out;
  }

  // Lines of the session log that hold the damaged record's read error.
  int LoggedReadErrors() const {
    std::ifstream log(os::StringToUtf8(session_->services.LogFileName(1)), std::ios::binary);
    int logged = 0;
    for (std::string line; std::getline(log, line);) logged += line.find("damaged") != std::string::npos ? 1 : 0;
    return logged;
  }

  struct Case {
    const char16_t* Text;
    Rows Before;  // the rows read before the one that cannot be read
  };
  // Each text ends with the read error, having shown only the rows before
  // it; the same text over d itself answers every row.
  void ExpectReadErrors(std::initializer_list<Case> Cases) {
    for (const Case& c : Cases) {
      SCOPED_TRACE(os::StringToUtf8(c.Text));
      // The read error is logged once, by the read that failed: no step
      // after it reads the record again to tell it from a calculation.
      ASSERT_EQ(session_->services.SetLogLevel(2), 0);
      const int loggedBefore = LoggedReadErrors();
      const Outcome out = Attempt(c.Text);
      EXPECT_EQ(LoggedReadErrors() - loggedBefore, 1);
      ASSERT_EQ(session_->services.SetLogLevel(0), 0);
      EXPECT_EQ(out.Answer < 0, true) << out.Answer;
      EXPECT_EQ(out.Error, zel::err::kReadFile) << session_->Error();
      EXPECT_EQ(out.Got, c.Before);
      String plain = c.Text;
      for (size_t at = plain.find(u"Damaged"); at != String::npos; at = plain.find(u"Damaged")) plain.replace(at, 7, u"d");
      const Outcome whole = Attempt(plain);
      EXPECT_GE(whole.Answer, 0) << session_->Error();
      EXPECT_EQ(whole.Error, 0) << session_->Error();
    }
  }
};

// The EXCEPT and INTERSECT reader reads the left side's records in key
// order; record 5 would pass as a repeat of record 4 (dropped, or written
// twice with ALL).
TEST_F(SqlUnreadableRecord, ExceptAndIntersectEndWithTheReadError) {
  ExpectReadErrors({
      {u"TABLE Damaged EXCEPT TABLE b", {}},
      {u"TABLE Damaged EXCEPT ALL TABLE b", {}},
      {u"TABLE Damaged INTERSECT TABLE b", {}},
      {u"SELECT k, s FROM Damaged EXCEPT SELECT k, s FROM b", {}},
      {u"SELECT k FROM b INTERSECT SELECT k FROM Damaged", {}},
  });
}

// Grouping and DISTINCT read the intermediate rows in key order: record 5
// would be counted into record 4's group with record 4's values.
TEST_F(SqlUnreadableRecord, GroupingAndDistinctEndWithTheReadError) {
  ExpectReadErrors({
      {u"SELECT g, COUNT(*), SUM(k) FROM Damaged GROUP BY g", {}},
      {u"SELECT COUNT(*), MAX(s) FROM Damaged", {}},
      {u"SELECT g, MAX(k) FROM Damaged GROUP BY g HAVING MAX(k) > 0", {}},
      {u"SELECT DISTINCT s FROM Damaged", {}},
      {u"SELECT DISTINCT g, k FROM Damaged ORDER BY k", {}},
  });
}

// A result set copies its columns from the base records: a sorted result
// reads every row to sort it; an unsorted one reads a row when it is read.
TEST_F(SqlUnreadableRecord, ResultRowsEndWithTheReadError) {
  ExpectReadErrors({
      {u"SELECT k, s FROM Damaged ORDER BY s", {}},
      {u"SELECT s, k FROM Damaged ORDER BY k DESC", {}},
      {u"SELECT k, s FROM Damaged", {{"1", "s1"}, {"2", "s2"}, {"3", "s3"}, {"4", "s4"}}},
      {u"SELECT k + 1, s FROM Damaged", {{"2", "s1"}, {"3", "s2"}, {"4", "s3"}, {"5", "s4"}}},
      // Only calculated columns: nothing is copied from the base record,
      // the calculation reads it.
      {u"SELECT k * 2 FROM Damaged", {{"2"}, {"4"}, {"6"}, {"8"}}},
      {u"SELECT k * 2 FROM Damaged ORDER BY 1 DESC", {}},
  });
}

// A WHERE condition reads its columns from the plan's current records: the
// record that cannot be read would be judged on the bytes of record 4, by
// every way a comparison is evaluated (integers, floats and texts read in
// place, LIKE, the general way through value records).
TEST_F(SqlUnreadableRecord, WhereConditionsEndWithTheReadError) {
  ExpectReadErrors({
      // Read through a range of k, a record keyed strictly between the
      // bounds (or beyond a range's one bound) meets the condition without
      // being read: the result shows the rows before it and ends with the
      // read error when it reads record 5, as a result without a condition
      // does.
      {u"SELECT k FROM Damaged WHERE k > 3", {{"4"}}},
      {u"SELECT k FROM Damaged WHERE k BETWEEN 4 AND 6", {{"4"}}},
      {u"SELECT k FROM Damaged WHERE k BETWEEN 5 AND 6", {}},
      {u"SELECT k FROM Damaged WHERE s = 's5'", {}},
      {u"SELECT k FROM Damaged WHERE s LIKE 's%'", {}},
      {u"SELECT k FROM Damaged WHERE k + 0 > 3", {}},
      {u"SELECT k FROM Damaged WHERE k * 1.5 > 0", {}},
      {u"SELECT k FROM Damaged WHERE g IS NOT NULL", {}},
      {u"SELECT k FROM Damaged WHERE k IN (4, 5, 6)", {}},
      {u"SELECT COUNT(*) FROM Damaged WHERE k > 3", {}},
      {u"SELECT b.k FROM b, Damaged WHERE b.k < Damaged.k", {}},
      {u"SELECT o.k FROM d o WHERE EXISTS (SELECT * FROM Damaged WHERE Damaged.k = o.k + 3)", {}},
  });
}

// UNION copies each side's rows into its result: the record that cannot be
// read would be copied as a second record 4 (UNION ALL) or dropped as its
// duplicate (UNION).
TEST_F(SqlUnreadableRecord, UnionEndsWithTheReadError) {
  ExpectReadErrors({
      {u"TABLE Damaged UNION TABLE b", {}},
      {u"TABLE b UNION ALL TABLE Damaged", {}},
      {u"SELECT k, s FROM Damaged UNION SELECT k, s FROM b", {}},
      {u"SELECT k FROM Damaged UNION ALL SELECT k FROM b", {}},
      {u"SELECT k + 1 FROM b UNION ALL SELECT k * 2 FROM Damaged", {}},
  });
}

// IN (SELECT ...) searches the subquery's sorted rows by key: a row that
// cannot be read would be searched on the key of the row read before.
// Without an index over k and with one.
TEST_F(SqlUnreadableRecord, AKeySearchOfASubqueryEndsWithTheReadError) {
  const std::initializer_list<Case> cases = {
      {u"SELECT k FROM b WHERE k IN (SELECT k FROM Damaged)", {}},
      {u"SELECT k FROM b WHERE k NOT IN (SELECT k FROM Damaged)", {}},
      {u"SELECT k FROM b WHERE s IN (SELECT s FROM Damaged WHERE k > 0)", {}},
      {u"SELECT k FROM b WHERE k + 3 IN (SELECT k FROM Damaged)", {}},
  };
  ExpectReadErrors(cases);
  RunOk(u"CREATE INDEX dk ON d (k)");
  ExpectReadErrors(cases);
}

// A calculation that fails (a division by zero at k = 5) reads as null and
// is no read error: the row is kept, sorted and compared.
TEST_F(SqlUnreadableRecord, AFailedCalculationStillReadsAsNull) {
  struct NullCase {
    const char16_t* Text;
    Rows Want;
  };
  const NullCase cases[] = {
      {u"SELECT k, 10 DIV (k - 5) FROM d WHERE k BETWEEN 4 AND 6 ORDER BY k",
       {{"4", "-10"}, {"5", "NULL"}, {"6", "10"}}},
      {u"SELECT 10 DIV (k - 5), k FROM d WHERE k BETWEEN 5 AND 6", {{"NULL", "5"}, {"10", "6"}}},
      {u"SELECT 10 DIV (k - 5) FROM d WHERE k BETWEEN 5 AND 6 EXCEPT SELECT k FROM b", {{"NULL"}, {"10"}}},
      {u"SELECT 10 DIV (k - 5) FROM d WHERE k BETWEEN 5 AND 6 UNION SELECT k FROM b",
       {{"NULL"}, {"10"}, {"2"}, {"7"}}},
      {u"SELECT k FROM b UNION ALL SELECT 10 DIV (k - 5) FROM d WHERE k BETWEEN 5 AND 6",
       {{"2"}, {"7"}, {"NULL"}, {"10"}}},
      {u"SELECT k FROM b WHERE k IN (SELECT 10 DIV (k - 5) + 8 FROM d WHERE k BETWEEN 5 AND 6)", {}},
      {u"SELECT k FROM b WHERE k IN (SELECT 7 DIV (k - 5) FROM d WHERE k BETWEEN 5 AND 6)", {{"7"}}},
  };
  for (const NullCase& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.Text));
    EXPECT_EQ(Sorted(Query(c.Text)), Sorted(c.Want)) << session_->Error();
  }
}

// A read error ends a grouping with the rows before it already counted:
// the same prepared statement, run again once the damaged record is gone,
// counts its rows afresh.
TEST_F(SqlUnreadableRecord, AnAggregateRunAgainAfterAReadErrorStartsAfresh) {
  TZelStatement statement(catalog_.get());
  ASSERT_EQ(statement.SetText(u"SELECT COUNT(k), SUM(k), AVG(k), COUNT(*) FROM Damaged"), 0);
  ASSERT_GE(statement.Prepare(), 0) << session_->Error();
  ClearError();
  EXPECT_LT(statement.Execute(), 0);
  EXPECT_EQ(LastError(), zel::err::kReadFile) << session_->Error();
  // Records 5 to 9 go: record 5, the damaged one, is past the end now.
  RunOk(u"DELETE FROM d WHERE k >= 5");
  ClearError();
  ASSERT_GE(statement.Execute(), 0) << session_->Error();
  EXPECT_EQ(ReadAll(Result(statement), statement.ResultIndexNo()), (Rows{{"4", "10", "2.5", "4"}}));
}

}  // namespace

namespace {

// An IN through the index over k reads only the records whose k the
// subquery holds: a record it never needs, though its index entry lies
// between two of the values, is not read, and its read error is neither
// answered nor logged.
TEST_F(SqlUnreadableRecord, AnInThroughTheIndexReadsNoRecordBetweenItsValues) {
  for (int k = 10; k <= 99; ++k) Append(u"d", {std::to_string(k), "s" + std::to_string(k), std::to_string(k % 3)});
  RunOk(u"CREATE TABLE vals (v INTEGER)");
  for (const char* v : {"4", "7"}) Append(u"vals", {v});
  RunOk(u"CREATE INDEX dk ON d (k)");
  ASSERT_EQ(session_->services.SetLogLevel(2), 0);
  const int loggedBefore = LoggedReadErrors();
  const Outcome out = Attempt(u"SELECT k FROM Damaged WHERE k IN (SELECT v FROM vals)");
  EXPECT_EQ(LoggedReadErrors() - loggedBefore, 0);
  ASSERT_EQ(session_->services.SetLogLevel(0), 0);
  EXPECT_GE(out.Answer, 0) << session_->Error();
  EXPECT_EQ(out.Error, 0) << session_->Error();
  EXPECT_EQ(Sorted(out.Got), (Rows{{"4"}, {"7"}}));
  // A subquery row that cannot be read ends an IN narrowed through b's
  // index with its read error: the records of its value would be left out.
  for (int k = 100; k < 200; ++k) Append(u"b", {std::to_string(k), "s", "0"});
  RunOk(u"CREATE INDEX bk ON b (k)");
  ExpectReadErrors({{u"SELECT k FROM b WHERE k IN (SELECT k FROM Damaged WHERE k < 10)", {}}});
}

}  // namespace
