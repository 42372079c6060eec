// UNION, EXCEPT and INTERSECT over real tables: the rows against a model of
// the rules, the column mapping (by position and CORRESPONDING), the result
// columns' types, chains split into sub-commands, and the errors.
#include <algorithm>
#include <map>
#include <set>

#include "engine/language/sql/ZelRowKeySet.h"
#include "engine/language/tests/SqlSelectSupport.h"

namespace {

using namespace selecttest;

class SqlSetOperations : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    RunOk(u"CREATE TABLE a (k INTEGER, s VARCHAR(10))");
    RunOk(u"CREATE TABLE b (k INTEGER, s VARCHAR(30))");
    RunOk(u"CREATE TABLE f (x FLOAT, y VARCHAR(5))");
    RunOk(u"CREATE TABLE m (k INTEGER, txt LONGVARCHAR)");
    for (const auto& row : kA) Append(u"a", row);
    for (const auto& row : kB) Append(u"b", row);
    Append(u"f", {"1.5", "p"});
    Append(u"f", {"2", "q"});
    slots_ = Slots();
  }
  void TearDown() override {
    EXPECT_EQ(Slots(), slots_);
    SelectTest::TearDown();
  }
  // EXCEPT and INTERSECT as the rules have them: each left row (each
  // distinct one without ALL) is kept when it occurs (INTERSECT) or does
  // not occur (EXCEPT) on the right, however often.
  static Rows Model(const Rows& Left, const Rows& Right, bool Except, bool All) {
    Rows out;
    for (const Row& row : Left) {
      if (!All && std::find(out.begin(), out.end(), row) != out.end()) continue;
      const bool occurs = std::find(Right.begin(), Right.end(), row) != Right.end();
      if (occurs != Except) out.push_back(row);
    }
    return Sorted(out);
  }
  // Whether the statement runs within the limits.
  bool RunsWithin(const char16_t* Text, const TZelStatementLimits& Limits) {
    TZelStatement statement(catalog_.get());
    statement.SetLimits(Limits);
    EXPECT_EQ(statement.SetText(Text), 0);
    EXPECT_GE(statement.Prepare(), 0) << session_->Error();
    return statement.Execute() >= 0;
  }
  const Rows kA = {{"1", "x"}, {"1", "x"}, {"2", "y"}, {"3", "z"}, {"NULL", "n"}, {"3", "z"}};
  const Rows kB = {{"1", "x"}, {"3", "z"}, {"4", "w"}, {"NULL", "n"}, {"1", "x"}};
  int32_t slots_ = 0;
};

TEST_F(SqlSetOperations, RowsFollowTheRules) {
  Rows all = kA;
  all.insert(all.end(), kB.begin(), kB.end());
  Rows distinct = Sorted(all);
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_EQ(Sorted(Query(u"SELECT k, s FROM a UNION ALL SELECT k, s FROM b")), Sorted(all));
  EXPECT_EQ(Sorted(Query(u"SELECT k, s FROM a UNION SELECT k, s FROM b")), distinct);
  EXPECT_EQ(Sorted(Query(u"TABLE a UNION TABLE b")), distinct);
  struct Case {
    const char16_t* Text;
    bool Except;
    bool All;
  } cases[] = {
      {u"SELECT k, s FROM a EXCEPT SELECT k, s FROM b", true, false},
      {u"SELECT k, s FROM a EXCEPT ALL SELECT k, s FROM b", true, true},
      {u"TABLE a INTERSECT TABLE b", false, false},
      {u"SELECT k, s FROM a INTERSECT ALL SELECT k, s FROM b", false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Sorted(Query(c.Text)), Model(kA, kB, c.Except, c.All)) << U(c.Text) << ": " << session_->Error();
  // The other way round.
  EXPECT_EQ(Sorted(Query(u"TABLE b EXCEPT ALL TABLE a")), Model(kB, kA, true, true));
}

// The rows a UNION drops as duplicates are no failure: the statement
// leaves no error behind for its caller to read.
TEST_F(SqlSetOperations, DroppedDuplicatesLeaveNoError) {
  for (const char16_t* text : {u"TABLE a UNION TABLE b", u"SELECT k FROM a UNION SELECT k FROM b ORDER BY k"}) {
    ClearError();
    EXPECT_FALSE(Query(text).empty()) << U(text) << ": " << session_->Error();
    EXPECT_EQ(LastError(), 0) << U(text) << ": " << session_->Error();
  }
}

TEST_F(SqlSetOperations, ColumnsMeetByPositionOrByName) {
  EXPECT_EQ(Sorted(Query(u"SELECT s, k FROM a UNION CORRESPONDING BY (k) SELECT k, s FROM b WHERE k = 4")),
            (Rows{{"1"}, {"2"}, {"3"}, {"4"}, {"NULL"}}));
  EXPECT_EQ(Sorted(Query(u"SELECT s, k FROM a WHERE k = 2 UNION CORRESPONDING SELECT k, s FROM b WHERE k = 4")),
            (Rows{{"w", "4"}, {"y", "2"}}));
  EXPECT_EQ(Sorted(Query(u"SELECT k FROM a WHERE k = 2 UNION SELECT k FROM b WHERE k = 4")), (Rows{{"2"}, {"4"}}));
}

// A side that only lists its table's columns is read from the table
// itself. Its rows, their order (a deleted record's gap taken by the last
// one) and the result's columns are those of the same side read through a
// condition every row passes; its rows still count against the budget.
TEST_F(SqlSetOperations, PlainSidesGiveWhatTheirQueriesWould) {
  RunOk(u"DELETE FROM a WHERE k = 2");
  RunOk(u"CREATE TABLE d (k INTEGER, s VARCHAR(10), t VARCHAR(10) COLLATE Hungarian)");
  for (const Row& row : Rows{{"1", "", "\xC3\xA1"}, {"NULL", "NULL", "a"}, {"2", "x", ""}, {"1", "", "A"}})
    Append(u"d", row);
  slots_ = Slots();
  const char16_t* const every = u" WHERE k IS NULL OR k = k";
  const struct {
    const char16_t* Plain;
    const char16_t* Filtered;
  } cases[] = {
      {u"SELECT k, s FROM a UNION SELECT k, s FROM b", u"SELECT k, s FROM a%1 UNION SELECT k, s FROM b%1"},
      {u"SELECT k FROM a UNION ALL SELECT k FROM b", u"SELECT k FROM a%1 UNION ALL SELECT k FROM b%1"},
      {u"SELECT s, k AS n FROM a UNION SELECT s, k FROM b", u"SELECT s, k AS n FROM a%1 UNION SELECT s, k FROM b%1"},
      {u"SELECT s, k FROM a UNION CORRESPONDING BY (k) SELECT k, s FROM b",
       u"SELECT s, k FROM a%1 UNION CORRESPONDING BY (k) SELECT k, s FROM b%1"},
      {u"SELECT k, s, k FROM b UNION CORRESPONDING SELECT s, k, k FROM a",
       u"SELECT k, s, k FROM b%1 UNION CORRESPONDING SELECT s, k, k FROM a%1"},
      {u"TABLE a UNION SELECT k, s FROM b", u"TABLE a UNION SELECT k, s FROM b%1"},
      {u"SELECT * FROM d UNION SELECT k, s, t FROM d", u"SELECT * FROM d%1 UNION SELECT k, s, t FROM d%1"},
      {u"SELECT k, s FROM d UNION SELECT k, s FROM a", u"SELECT k, s FROM d%1 UNION SELECT k, s FROM a%1"},
      {u"SELECT t FROM d UNION SELECT t FROM d ORDER BY 1", u"SELECT t FROM d%1 UNION SELECT t FROM d%1 ORDER BY 1"},
      {u"SELECT t, s FROM d UNION ALL SELECT t, s FROM d", u"SELECT t, s FROM d%1 UNION ALL SELECT t, s FROM d%1"},
  };
  for (const auto& c : cases) {
    String filtered = c.Filtered;
    for (size_t at; (at = filtered.find(u"%1")) != String::npos;) filtered.replace(at, 2, every);
    auto plain = Select(c.Plain);
    auto other = Select(filtered);
    EXPECT_EQ(ReadAll(Result(*plain), plain->ResultIndexNo()), ReadAll(Result(*other), other->ResultIndexNo()))
        << U(c.Plain) << ": " << session_->Error();
    EXPECT_EQ(ColumnNames(Result(*plain)), ColumnNames(Result(*other))) << U(c.Plain);
  }
  // Read at the source, a side's records are combinations the statement's
  // limit counts (a, without its deleted record, and b give ten).
  for (const char16_t* text :
       {u"SELECT k FROM a UNION SELECT k FROM b", u"SELECT k FROM a UNION ALL SELECT k FROM b"}) {
    for (int64_t limit : {9, 10}) {
      TZelStatementLimits limits;
      limits.MaxCombinations = limit;
      EXPECT_EQ(RunsWithin(text, limits), limit == 10) << U(text) << " within " << limit;
    }
  }
  ClearError();
}

TEST_F(SqlSetOperations, ResultColumnTypes) {
  RunOk(u"CREATE TABLE r (v VARCHAR(5), id AUTOINC)");
  Append(u"r", {"v"});
  slots_ = Slots();
  auto strings = Select(u"TABLE a UNION TABLE b");
  TZelRelation& result = Result(*strings);
  EXPECT_EQ(result.GetColumnDef(2)->DataType->GetKey().MaxLength, 30);
  EXPECT_EQ(ColumnNames(result), (std::vector<std::string>{"k", "s"}));
  // An integer and a fraction meet in the float type, whichever comes first.
  EXPECT_EQ(Sorted(Query(u"SELECT k FROM a WHERE k = 1 UNION SELECT x FROM f")), (Rows{{"1"}, {"1.5"}, {"2"}}));
  EXPECT_EQ(Sorted(Query(u"SELECT x FROM f UNION SELECT k FROM a WHERE k = 3")), (Rows{{"1.5"}, {"2"}, {"3"}}));
  // A record id meets an Integer as an Integer.
  auto ids = Select(u"SELECT id FROM r UNION ALL SELECT k FROM a WHERE k = 2");
  EXPECT_EQ(Result(*ids).GetColumnDef(1)->ColumnType(), ctInteger);
  EXPECT_EQ(Sorted(ReadAll(Result(*ids))), (Rows{{"1"}, {"2"}}));
}

// Whole numbers of every width meet a column of their own type: their
// extremes and their nulls come through as they are.
TEST_F(SqlSetOperations, WholeNumbersKeepTheirValuesAndNulls) {
  for (const char16_t* table : {u"w1", u"w2"})
    RunOk(String(u"CREATE TABLE ") + table + u" (i SMALLINT, y BYTE, g BIGINT, n INTEGER)");
  RunOk(u"INSERT INTO w1 VALUES (-32768, 0, -9223372036854775807, -2147483647)");
  RunOk(u"INSERT INTO w1 VALUES (32767, 255, 9223372036854775807, 2147483647)");
  RunOk(u"INSERT INTO w1 VALUES (NULL, NULL, NULL, NULL)");
  RunOk(u"INSERT INTO w2 VALUES (-1, 1, 9007199254740993, -1)");
  RunOk(u"INSERT INTO w2 VALUES (NULL, NULL, NULL, NULL)");
  RunOk(u"INSERT INTO w2 VALUES (32767, 255, 9223372036854775807, 2147483647)");
  slots_ = Slots();
  auto both = Select(u"TABLE w1 UNION TABLE w2");
  TZelRelation& result = Result(*both);
  const int16_t types[] = {ctSmallInt, ctByte, ctBigInt, ctInteger};
  for (int16_t c = 1; c <= 4; ++c) EXPECT_EQ(result.GetColumnDef(c)->ColumnType(), types[c - 1]);
  EXPECT_EQ(Sorted(ReadAll(result)),
            Sorted(Rows{{"-32768", "0", "-9223372036854775807", "-2147483647"},
                        {"32767", "255", "9223372036854775807", "2147483647"},
                        {"NULL", "NULL", "NULL", "NULL"},
                        {"-1", "1", "9007199254740993", "-1"}}));
}

// An empty text is a value, not a null: every set operation keeps the two
// apart, whether a text column goes into a result column of its own form
// or into a longer one or one of another kind (narrow into wide), and a
// UNION of a table with itself answers the table's rows.
TEST_F(SqlSetOperations, EmptyTextsStayApartFromNulls) {
  RunOk(u"CREATE TABLE e (k INTEGER, v VARCHAR(10), c CHAR(4), w VARWCHAR(10), h VARCHAR(10) COLLATE Hungarian)");
  RunOk(u"CREATE TABLE e2 (k INTEGER, v VARCHAR(30), c VARWCHAR(4), w VARCHAR(10), h VARCHAR(12) COLLATE Hungarian)");
  const Rows rows = {{"1", "", "", "", ""},
                     {"2", "NULL", "NULL", "NULL", "NULL"},
                     {"3", "x", "y", "z", "\xC5\x91"},
                     {"4", "", "NULL", "q", ""},
                     {"5", "NULL", "", "", "NULL"}};
  for (const Row& row : rows) {
    Append(u"e", row);
    Append(u"e2", row);
  }
  slots_ = Slots();
  ASSERT_EQ(Sorted(Query(u"TABLE e")), rows);
  Rows twice = rows;
  twice.insert(twice.end(), rows.begin(), rows.end());
  const Rows firstTwo = {rows[0], rows[1]};
  const struct {
    const char16_t* Text;
    Rows Expected;
  } cases[] = {
      {u"TABLE e UNION TABLE e", rows},
      {u"TABLE e UNION ALL TABLE e", Sorted(twice)},
      {u"TABLE e UNION TABLE e2", rows},
      {u"TABLE e2 UNION TABLE e", rows},
      {u"TABLE e UNION ALL TABLE e2", Sorted(twice)},
      {u"SELECT k, v, c, w, h FROM e UNION SELECT k, v, c, w, h FROM e2 ORDER BY k", rows},
      {u"TABLE e INTERSECT TABLE e2", rows},
      {u"TABLE e EXCEPT SELECT * FROM e2 WHERE k > 2", firstTwo},
      // The rows differ only by an empty text against a null: none is a
      // repeat of another.
      {u"SELECT v FROM e UNION SELECT w FROM e2", {{""}, {"NULL"}, {"q"}, {"x"}, {"z"}}},
      {u"SELECT v FROM e WHERE k <= 2 UNION ALL SELECT c FROM e2 WHERE k >= 4", {{""}, {""}, {"NULL"}, {"NULL"}}},
      {u"SELECT v FROM e WHERE k = 1 INTERSECT SELECT v FROM e2 WHERE k = 2", {}},
      {u"SELECT v FROM e WHERE k = 1 EXCEPT SELECT v FROM e2 WHERE k = 2", {{""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Sorted(Query(c.Text)), c.Expected) << U(c.Text) << ": " << session_->Error();
}

// A UNION of whole numbers without an order keeps the first of each row
// in the order the sides are read: a null is no zero, a row is the whole
// combination of its columns, and a repeat on either side (however often)
// goes.
TEST_F(SqlSetOperations, UnionOfWholeNumbersKeepsTheFirstOfEachRowInReadingOrder) {
  RunOk(u"CREATE TABLE n1 (i INTEGER, j SMALLINT, g BIGINT)");
  RunOk(u"CREATE TABLE n2 (i INTEGER, j SMALLINT, g BIGINT)");
  const Rows left = {{"1", "NULL", "5"},    {"1", "0", "5"},       {"0", "NULL", "5"},
                     {"1", "NULL", "5"},    {"NULL", "NULL", "5"}, {"NULL", "0", "5"},
                     {"NULL", "NULL", "5"}, {"1", "0", "5"},       {"1", "0", "-5"},
                     {"1", "NULL", "5"},    {"65536", "0", "5"},   {"0", "1", "5"}};
  const Rows right = {{"1", "0", "5"}, {"2", "2", "2"}, {"NULL", "0", "5"}, {"2", "2", "2"}, {"1", "0", "4294967301"}};
  for (const auto& row : left) Append(u"n1", row);
  for (const auto& row : right) Append(u"n2", row);
  slots_ = Slots();
  const Rows firsts = {{"1", "NULL", "5"}, {"1", "0", "5"},     {"0", "NULL", "5"}, {"NULL", "NULL", "5"},
                       {"NULL", "0", "5"}, {"1", "0", "-5"},    {"65536", "0", "5"}, {"0", "1", "5"},
                       {"2", "2", "2"},    {"1", "0", "4294967301"}};
  struct Case {
    const char16_t* Text;
    Rows Expected;
  } cases[] = {
      {u"TABLE n1 UNION TABLE n2", firsts},
      {u"SELECT i, j, g FROM n1 UNION SELECT i, j, g FROM n2", firsts},
      {u"SELECT i FROM n1 UNION SELECT i FROM n2", {{"1"}, {"0"}, {"NULL"}, {"65536"}, {"2"}}},
      {u"SELECT j FROM n2 UNION SELECT j FROM n1", {{"0"}, {"2"}, {"NULL"}, {"1"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Query(c.Text), c.Expected) << U(c.Text) << ": " << session_->Error();
  // Run again, the statement starts from nothing.
  auto statement = Select(cases[0].Text);
  ASSERT_GE(statement->Execute(), 0) << session_->Error();
  EXPECT_EQ(ReadAll(Result(*statement)), firsts);
}

// Whatever tells the repeats (a set of whole-number keys, the unique index
// with a set of entries in front of it, or the index alone once a set has
// no more room) a UNION keeps the first of each row in reading order, or in
// the ORDER BY's order.
TEST_F(SqlSetOperations, UnionKeepsTheSameRowsWhenItsKeySetRunsOutOfRoom) {
  RunOk(u"CREATE TABLE p1 (i INTEGER, g BIGINT, s VARCHAR(8))");
  RunOk(u"CREATE TABLE p2 (i INTEGER, g BIGINT, s VARCHAR(8))");
  Rows left, right;
  for (int n = 0; n < 900; ++n) {
    const std::string i = n % 11 == 0 ? "NULL" : std::to_string(n % 97);
    left.push_back({i, std::to_string(n % 5), "t" + std::to_string(n % 89)});
    right.push_back({std::to_string(n % 131), std::to_string(n % 3), "t" + std::to_string(n % 67)});
  }
  for (const auto& row : left) Append(u"p1", row);
  for (const auto& row : right) Append(u"p2", row);
  slots_ = Slots();
  // The first of each combination of the columns taken, left side first.
  const auto firsts = [&](std::vector<size_t> Columns) {
    Rows out;
    for (const Rows* side : {&left, &right})
      for (const Row& row : *side) {
        Row taken;
        for (size_t c : Columns) taken.push_back(row[c]);
        if (std::find(out.begin(), out.end(), taken) == out.end()) out.push_back(taken);
      }
    return out;
  };
  struct Case {
    const char16_t* Text;
    Rows Expected;
  } cases[] = {
      {u"SELECT i, g FROM p1 UNION SELECT i, g FROM p2", firsts({0, 1})},
      {u"SELECT s, i FROM p1 UNION SELECT s, i FROM p2", firsts({2, 0})},
      {u"SELECT g FROM p1 UNION SELECT g FROM p2 ORDER BY g", Sorted(firsts({1}))},
  };
  const size_t bound = zel::sql::RowKeySetBound();
  // Room for the first table of slots and a few keys only.
  for (const size_t room : {bound, size_t(2200), size_t(0)}) {
    zel::sql::SetRowKeySetBound(room);
    for (const Case& c : cases)
      EXPECT_EQ(Query(c.Text), c.Expected) << U(c.Text) << " in " << room << " bytes: " << session_->Error();
  }
  zel::sql::SetRowKeySetBound(bound);
}

// Whole-number keys in the patterns that strain a set placing neighbouring
// numbers together, against the first of each row in reading order: runs
// of neighbours, ascending and descending, numbers that all share their
// lowest bits, huge gaps, negatives and numbers across zero, nulls, and one
// side repeating part of the other; the key set grows several times.
TEST_F(SqlSetOperations, UnionOfWholeNumbersInStrainingPatternsKeepsEachRowOnce) {
  RunOk(u"CREATE TABLE h1 (i INTEGER, g BIGINT, j SMALLINT)");
  RunOk(u"CREATE TABLE h2 (i INTEGER, g BIGINT, j SMALLINT)");
  const int n = 3000;
  Rows left, right;
  for (int r = 0; r < n; ++r) {
    const int64_t pattern[] = {int64_t(r) * 16, int64_t(n - r), int64_t(r) * 700001, -int64_t(r) - 1, int64_t(r) - n / 2};
    const int64_t i = pattern[(r / 100) % 5];
    left.push_back({std::to_string(i), std::to_string((int64_t(1) << 40) + int64_t(r) * 16),
                    r % 17 == 0 ? "NULL" : std::to_string(r % 4000 - 2000)});
    // The second half of the left side again, then numbers of its own.
    const int s = r < n / 2 ? r + n / 2 : r + n;
    const int64_t other = pattern[(s / 100) % 5];
    const int64_t own = s < n ? other : int64_t(s) * 16 + 8;
    right.push_back({std::to_string(own), std::to_string((int64_t(1) << 40) + int64_t(s) * 16),
                     s % 17 == 0 ? "NULL" : std::to_string(s % 4000 - 2000)});
  }
  for (const auto& row : left) Append(u"h1", row);
  for (const auto& row : right) Append(u"h2", row);
  slots_ = Slots();
  const auto firsts = [&](std::vector<size_t> Columns) {
    Rows out;
    std::set<Row> seen;
    for (const Rows* side : {&left, &right})
      for (const Row& row : *side) {
        Row taken;
        for (size_t c : Columns) taken.push_back(row[c]);
        if (seen.insert(taken).second) out.push_back(taken);
      }
    return out;
  };
  struct Case {
    const char16_t* Text;
    Rows Expected;
  } cases[] = {
      {u"SELECT i FROM h1 UNION SELECT i FROM h2", firsts({0})},
      {u"SELECT g FROM h1 UNION SELECT g FROM h2", firsts({1})},
      {u"SELECT j FROM h1 UNION SELECT j FROM h2", firsts({2})},
      {u"SELECT g, i FROM h1 UNION SELECT g, i FROM h2", firsts({1, 0})},
      {u"SELECT i, j FROM h1 UNION SELECT i, j FROM h2", firsts({0, 2})},
      {u"SELECT j, i, g FROM h1 UNION SELECT j, i, g FROM h2", firsts({2, 0, 1})},
  };
  for (const Case& c : cases) EXPECT_EQ(Query(c.Text), c.Expected) << U(c.Text) << ": " << session_->Error();
}

// Repeats are told by value, not by stored bytes: a zero and a negative
// zero are one row, however the repeats are found.
TEST_F(SqlSetOperations, UnionTakesBothZerosOfAFloatAsOneRow) {
  RunOk(u"CREATE TABLE z (x FLOAT, i INTEGER)");
  Append(u"z", {"0", "1"});
  Append(u"z", {"2.5", "1"});
  slots_ = Slots();
  struct Case {
    const char16_t* Text;
    Rows Expected;
  } cases[] = {
      {u"SELECT x FROM z UNION SELECT -x FROM z", {{"0"}, {"2.5"}, {"-2.5"}}},
      {u"SELECT x, i FROM z UNION SELECT -x, i FROM z", {{"0", "1"}, {"2.5", "1"}, {"-2.5", "1"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Query(c.Text), c.Expected) << U(c.Text) << ": " << session_->Error();
}

// A statement run again after its key set ran out of room finds the unique
// index the earlier run built instead of building one more each run: the
// temporary index names run out after a hundred, and every extra index is
// written at every append.
TEST_F(SqlSetOperations, UnionRunAgainAfterItsKeySetFilledBuildsNoSecondIndex) {
  RunOk(u"CREATE TABLE q1 (i INTEGER, d DATE)");
  RunOk(u"CREATE TABLE q2 (i SMALLINT, d DATE)");
  for (int n = 0; n < 200; ++n) {
    Append(u"q1", {n % 11 == 0 ? "NULL" : std::to_string(n % 47), "2020-01-0" + std::to_string(1 + n % 5)});
    Append(u"q2", {std::to_string(n % 61 - 30), n % 13 == 0 ? "NULL" : "2020-01-0" + std::to_string(1 + n % 3)});
  }
  slots_ = Slots();
  const char16_t* text = u"SELECT i, d FROM q1 UNION SELECT i, d FROM q2";
  const Rows expected = Query(text);
  const size_t bound = zel::sql::RowKeySetBound();
  zel::sql::SetRowKeySetBound(2200);
  auto statement = Select(text);
  TZelRelation& result = Result(*statement);
  const int32_t indexes = result.GetLastIndexNo();
  EXPECT_EQ(ReadAll(result), expected);
  for (int run = 1; run <= 2; ++run) {
    ASSERT_GE(statement->Execute(), 0) << session_->Error();
    EXPECT_EQ(ReadAll(Result(*statement)), expected) << "run " << run;
    EXPECT_EQ(Result(*statement).GetLastIndexNo(), indexes) << "run " << run;
  }
  zel::sql::SetRowKeySetBound(bound);
}

// The rows a UNION drops as repeats count against the statement's row
// limit as the rows UNION ALL keeps do: whether a limit is passed does not
// depend on how the repeats are found.
TEST_F(SqlSetOperations, RepeatsCountAgainstTheRowLimitLikeKeptRows) {
  RunOk(u"CREATE TABLE r1 (i INTEGER)");
  RunOk(u"CREATE TABLE r2 (i INTEGER, s VARCHAR(5))");
  for (int i = 0; i < 8; ++i) {
    Append(u"r1", {"7"});
    Append(u"r2", {"7", "x"});
  }
  slots_ = Slots();
  const auto passes = [&](const char16_t* Text, int32_t MaxRows) {
    TZelStatementLimits limits;
    limits.MaxRows = MaxRows;
    return RunsWithin(Text, limits);
  };
  struct Case {
    const char16_t* All;
    const char16_t* Distinct;
  } cases[] = {
      {u"TABLE r1 UNION ALL TABLE r1", u"TABLE r1 UNION TABLE r1"},
      {u"SELECT i, s FROM r2 UNION ALL SELECT i, s FROM r2", u"SELECT i, s FROM r2 UNION SELECT i, s FROM r2"},
  };
  for (const Case& c : cases) {
    // The least limit UNION ALL runs within.
    int32_t least = 1;
    while (least < 100 && !passes(c.All, least)) ++least;
    ASSERT_LT(least, 100) << U(c.All);
    EXPECT_TRUE(passes(c.Distinct, least)) << U(c.Distinct);
    EXPECT_FALSE(passes(c.Distinct, least - 1)) << U(c.Distinct);
  }
  ClearError();
}

TEST_F(SqlSetOperations, LeftValuesTheRightColumnCannotHoldMatchNothing) {
  // Looked up on the right, a longer text or a fraction must not be cut
  // down to a value that is there.
  RunOk(u"CREATE TABLE longer (s VARCHAR(20))");
  RunOk(u"CREATE TABLE shorter (s VARCHAR(5))");
  Append(u"longer", {"abcdefgh"});
  Append(u"longer", {"abc"});
  Append(u"shorter", {"abcde"});
  Append(u"shorter", {"abc"});
  slots_ = Slots();
  struct Case {
    const char16_t* Text;
    Rows Expected;
  } cases[] = {
      {u"SELECT s FROM longer INTERSECT SELECT s FROM shorter", {{"abc"}}},
      {u"SELECT s FROM longer EXCEPT SELECT s FROM shorter", {{"abcdefgh"}}},
      {u"SELECT x FROM f INTERSECT SELECT k FROM a", {{"2"}}},
      {u"SELECT x FROM f EXCEPT ALL SELECT k FROM a", {{"1.5"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Sorted(Query(c.Text)), c.Expected) << U(c.Text) << ": " << session_->Error();
}

// The left side's rows collapse by their whole key: a text shorter than
// the row before it, a null, and a column after a text of another length.
TEST_F(SqlSetOperations, LeftKeysOfChangingLengthCollapseByTheirWholeValue) {
  RunOk(u"CREATE TABLE lens (s VARCHAR(20), n INTEGER)");
  const Rows rows = {{"abcdefgh", "1"}, {"abcdefgh", "1"}, {"b", "1"}, {"b", "1"}, {"b", "2"},
                     {"NULL", "1"},     {"NULL", "1"},     {"ab", "1"}, {"NULL", "NULL"}};
  for (const auto& row : rows) Append(u"lens", row);
  slots_ = Slots();
  EXPECT_EQ(Sorted(Query(u"SELECT s, n FROM lens EXCEPT SELECT s, k FROM a")),
            Sorted(Rows{{"abcdefgh", "1"}, {"b", "1"}, {"b", "2"}, {"NULL", "1"}, {"ab", "1"}, {"NULL", "NULL"}}))
      << session_->Error();
  EXPECT_EQ(Sorted(Query(u"SELECT s FROM lens INTERSECT SELECT s FROM lens")),
            Sorted(Rows{{"abcdefgh"}, {"b"}, {"NULL"}, {"ab"}}))
      << session_->Error();
}

TEST_F(SqlSetOperations, ChainsAreSplitIntoSubCommands) {
  struct Case {
    const char16_t* Text;
    Rows Expected;
  } cases[] = {
      {u"SELECT k FROM a UNION SELECT k FROM b UNION SELECT x FROM f ORDER BY 1",
       {{"NULL"}, {"1"}, {"1.5"}, {"2"}, {"3"}, {"4"}}},
      {u"(SELECT k FROM a EXCEPT SELECT k FROM b) UNION ALL (SELECT k FROM b INTERSECT SELECT k FROM a) ORDER BY k DESC",
       {{"3"}, {"2"}, {"1"}, {"NULL"}}},
      {u"SELECT k FROM a INTERSECT SELECT k FROM b INTERSECT SELECT k FROM a WHERE k > 1 ORDER BY k", {{"3"}}},
      {u"SELECT k FROM b EXCEPT (SELECT k FROM a UNION SELECT x FROM f)", {{"4"}}},
      {u"SELECT k, COUNT(*) FROM a GROUP BY k UNION SELECT k, COUNT(*) FROM b GROUP BY k ORDER BY 1, 2",
       {{"NULL", "1"}, {"1", "2"}, {"2", "1"}, {"3", "1"}, {"3", "2"}, {"4", "1"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Query(c.Text), c.Expected) << U(c.Text) << ": " << session_->Error();
  // Prepared again and run twice, a chain gives the same.
  auto statement = Select(cases[0].Text);
  ASSERT_GE(statement->Prepare(), 0) << session_->Error();
  ASSERT_GE(statement->Execute(), 0) << session_->Error();
  ASSERT_GE(statement->Execute(), 0) << session_->Error();
  EXPECT_EQ(ReadAll(Result(*statement), statement->ResultIndexNo()), cases[0].Expected);
}

TEST_F(SqlSetOperations, Errors) {
  ExpectFailures({
      {u"SELECT k FROM a UNION SELECT k, s FROM b", 57},
      {u"SELECT k FROM a UNION CORRESPONDING BY (nothing) SELECT k FROM b", 50},
      {u"SELECT s FROM a UNION CORRESPONDING SELECT k FROM b", 50},
      {u"SELECT k FROM a UNION SELECT s FROM b", 44},
      {u"TABLE a UNION TABLE b ORDER BY nothing", 50},
      // A memo cannot key the look-ups.
      {u"TABLE m EXCEPT TABLE m", 6},
  });
}

}  // namespace


namespace {

// A side that is no plain read of one table's columns (a top count, a
// condition, grouping, a calculation, a literal, more than one table) keeps
// the rows its query gives: only a plain side is read from its table.
TEST_F(SqlSetOperations, SidesThatAreNoPlainReadKeepTheirRows) {
  const Rows right = {{"1"}, {"3"}, {"4"}, {"NULL"}, {"1"}};
  const struct {
    const char16_t* Left;
    Rows Expected;
  } cases[] = {
      {u"SELECT TOP 2 k FROM a", {{"1"}, {"1"}}},
      {u"SELECT k FROM a WHERE k = 3", {{"3"}, {"3"}}},
      {u"SELECT k FROM a WHERE k IN (SELECT k FROM b WHERE k > 2)", {{"3"}, {"3"}}},
      {u"SELECT DISTINCT k FROM a", {{"1"}, {"2"}, {"3"}, {"NULL"}}},
      {u"SELECT k FROM a GROUP BY k", {{"1"}, {"2"}, {"3"}, {"NULL"}}},
      {u"SELECT k + 1 FROM a", {{"2"}, {"2"}, {"3"}, {"4"}, {"NULL"}, {"4"}}},
      {u"SELECT 7 FROM a", {{"7"}, {"7"}, {"7"}, {"7"}, {"7"}, {"7"}}},
      {u"SELECT a.k FROM a JOIN b ON a.k = b.k", {{"1"}, {"1"}, {"1"}, {"1"}, {"3"}, {"3"}}},
      {u"SELECT a.k FROM f, a",
       {{"1"}, {"1"}, {"2"}, {"3"}, {"NULL"}, {"3"}, {"1"}, {"1"}, {"2"}, {"3"}, {"NULL"}, {"3"}}},
  };
  for (const auto& c : cases) {
    Rows expected = c.Expected;
    expected.insert(expected.end(), right.begin(), right.end());
    const String text = String(c.Left) + u" UNION ALL SELECT k FROM b";
    EXPECT_EQ(Sorted(Query(text)), Sorted(expected)) << U(text) << ": " << session_->Error();
  }
}

// Plain sides over columns of every kind (a blob, a calculated column, a
// record id, NOT NULL columns, nulls) give the rows the same sides read
// through a condition every row passes; a prepared UNION run again reads
// the tables as they are then; a UNION feeding an INSERT into one of its
// own tables reads none of the rows it adds.
TEST_F(SqlSetOperations, PlainSidesOfEveryColumnKindRunAgainAndFeedTheirOwnTable) {
  RunOk(u"CREATE TABLE w (k INTEGER NOT NULL, s VARCHAR(8) NOT NULL, v VARWCHAR(8), x FLOAT, g BIGINT, y BYTE, "
        u"f BOOLEAN, d DATE, r AUTOINC, c DOUBLE SET k * 2, txt LONGVARCHAR)");
  Append(u"w", {"10", "s", "w", "1.5", "7", "3", "True", "2020-01-02", "NULL", "NULL", "long"});
  Append(u"w", {"11", "", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"});
  Append(u"w", {"10", "s", "w", "1.5", "7", "3", "True", "2020-01-02", "NULL", "NULL", "long"});
  slots_ = Slots();
  const auto same = [&](const String& Plain, const String& Filtered) {
    auto plain = Select(Plain);
    auto other = Select(Filtered);
    EXPECT_EQ(ReadAll(Result(*plain), plain->ResultIndexNo()), ReadAll(Result(*other), other->ResultIndexNo()))
        << U(Plain) << ": " << session_->Error();
  };
  for (const char16_t* columns : {u"k, s, v, x, g, y, f, d", u"r, c", u"txt, k", u"*"})
    for (const char16_t* op : {u" UNION ALL ", u" UNION "}) {
      // A blob is no key of the unique index that drops repeats.
      if (String(columns) == u"txt, k" && String(op) == u" UNION ") continue;
      const String list = u"SELECT " + String(columns) + u" FROM w";
      same(list + op + list, list + u" WHERE k = k" + op + list + u" WHERE k = k");
    }

  // Changed in place (the same records, other values) and in number.
  auto again = Select(u"SELECT k, s FROM a UNION ALL SELECT k, s FROM b");
  auto table = Select(u"TABLE a UNION ALL TABLE b");
  RunOk(u"UPDATE a SET s = 'u' WHERE k = 1");
  RunOk(u"UPDATE b SET s = 'v' WHERE k = 3");
  Append(u"a", {"9", "q"});
  RunOk(u"DELETE FROM b WHERE k = 4");
  const Rows now = Sorted(Query(u"SELECT k, s FROM a WHERE k = k OR k IS NULL UNION ALL "
                                u"SELECT k, s FROM b WHERE k = k OR k IS NULL"));
  for (auto* statement : {again.get(), table.get()}) {
    ASSERT_GE(statement->Execute(), 0) << session_->Error();
    EXPECT_EQ(Sorted(ReadAll(Result(*statement))), now);
  }

  // a: 7 rows, b: 4.
  RunOk(u"INSERT INTO a SELECT k, s FROM a UNION ALL SELECT k, s FROM b");
  EXPECT_EQ(Query(u"SELECT k FROM a").size(), 18u);
  RunOk(u"INSERT INTO b SELECT k, s FROM b UNION SELECT k, s FROM a");
  // b's 4 rows, and the 7 rows b and a hold between them once each.
  EXPECT_EQ(Query(u"SELECT k FROM b").size(), 4u + 7u);
}

}  // namespace
