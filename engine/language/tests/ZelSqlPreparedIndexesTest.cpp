// A prepared statement whose plan chose an index, run again after the
// table's indexes changed: a dropped index and a new one taking its slot
// must never be read as the index the plan chose. Each run must answer
// what a statement prepared afresh answers.
#include <cstring>
#include <iterator>
#include <optional>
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

// A point on one integer level, read from a parameter or an outer row's
// value, keeps the key it built last and takes a later value's bytes alone.
// Between runs the table and its indexes change in ways that move or remake
// that key; each run must answer as the unindexed twin does, its outer rows'
// values null, beyond the column's range (a BIGINT) and back.
TEST_F(SqlPreparedIndexes, AKeptPointKeyFollowsTheTableBetweenRuns) {
  const Case texts[] = {
      {"point", u"SELECT id, v FROM %t WHERE k = :w"},
      {"exists", u"SELECT id FROM r WHERE EXISTS (SELECT * FROM %t x WHERE x.k = r.k AND x.v <> :w)"},
      {"in", u"SELECT id FROM r WHERE r.v IN (SELECT v FROM %t x WHERE x.k = r.k AND x.id <> :w)"},
  };
  // Made on both tables (%t), or on the indexed one alone.
  const Case changes[] = {
      {"nothing", u""},
      {"the index remade on another column", u"DROP INDEX o.byK; CREATE INDEX byK ON o (v)"},
      {"the index remade descending", u"DROP INDEX o.byK; CREATE INDEX byK ON o (k DESC)"},
      {"the index remade on two levels", u"DROP INDEX o.byK; CREATE INDEX byK ON o (k, v)"},
      {"a second index", u"CREATE INDEX byKV ON o (k DESC, id)"},
      // Refused while the statements hold the table (a column moved, its
      // type, the table's level): the kept key sees none of them.
      {"a column moved", u"ALTER TABLE %t DROP id, ADD id INTEGER"},
  };
  const std::optional<int32_t> values[] = {12, std::nullopt, 30, 7, 12};
  for (const Case& t : texts)
    for (const Case& change : changes) {
      SCOPED_TRACE(std::string(t.Name) + ", " + change.Name);
      MakeTables();
      // Outer rows: nulls and numbers no INTEGER holds among the keys.
      RunOk(u"CREATE TABLE r (id INTEGER, k BIGINT, v INTEGER)");
      for (int i = 1; i <= 50; ++i) {
        const std::string k = i % 9 == 0   ? "NULL"
                              : i % 7 == 0 ? std::to_string((int64_t(1) << 32) + i % 45)
                              : i % 11 == 0 ? std::to_string(-(int64_t(1) << 40))
                                            : std::to_string(i % 45);
        RunOk(os::Utf8ToString("INSERT INTO r (id, k, v) VALUES (" + std::to_string(i) + ", " + k + ", " +
                               std::to_string(i % 7) + ")"));
      }
      auto prepare = [&](const char16_t* Table) {
        auto statement = std::make_unique<TZelStatement>(catalog_.get());
        EXPECT_EQ(statement->AddParameter(u"w", zel::ctInteger, 0), 0);
        EXPECT_EQ(statement->SetText(On(t.Text, Table)), 0) << session_->Error();
        EXPECT_GE(statement->Prepare(), 0) << session_->Error();
        return statement;
      };
      auto run = [&](TZelStatement& Statement, const std::optional<int32_t>& Value) {
        const String text = os::Utf8ToString(Value ? std::to_string(*Value) : "");
        EXPECT_EQ(Statement.SetParamValue(u"w", text.c_str(), Value ? int32_t(text.size()) : -1), 0);
        const int32_t count = Statement.Execute();
        EXPECT_GE(count, 0) << session_->Error();
        Rows rows;
        if (count >= 0 && Statement.ResultRltnIdx() > 0) rows = Sorted(ReadAll(Result(Statement)));
        return Answer{count, rows};
      };
      auto indexed = prepare(u"o");
      auto twin = prepare(u"p");
      for (size_t at = 0; at < std::size(values); ++at) {
        SCOPED_TRACE(at);
        if (at == 2 && change.Text[0]) {
          // A change refused while a statement holds the table is made on
          // neither.
          if (change.Text.find(u"%t") == std::u16string::npos) {
            RunOk(change.Text);
          } else if (Run(On(change.Text, u"o")) >= 0) {
            RunOk(On(change.Text, u"p"));
          }
          ClearError();
        }
        const Answer answer = run(*indexed, values[at]);
        EXPECT_EQ(answer, run(*twin, values[at]));
        if (values[at]) EXPECT_FALSE(answer.Count == 0 && answer.Result.empty());
      }
      indexed.reset();
      twin.reset();
      RunOk(u"DROP TABLE o; DROP TABLE p; DROP TABLE q; DROP TABLE r");
    }
}

// A point on an INTEGER index from a parameter of each whole-number type
// (and a float's), run again and again with values in and out of the
// column's range, negative, null and at the ends of the 32-bit range: a
// later value writes its bytes into the kept key, and every run must answer
// as the unindexed twin does.
TEST_F(SqlPreparedIndexes, APointParameterOfEachTypeAnswersAsTheTwin) {
  MakeTables();
  for (const char16_t* table : {u"o", u"p"})
    for (const char16_t* row : {u"90, 2147483647, 1", u"91, -2147483648, 2", u"92, -5, 3"})
      RunOk(String(u"INSERT INTO ") + table + u" (id, k, v) VALUES (" + row + u")");
  struct Type {
    const char* Name;
    int16_t Code;
  };
  const Type types[] = {{"SMALLINT", zel::ctSmallInt}, {"INTEGER", zel::ctInteger}, {"BIGINT", zel::ctBigInt},
                        {"BYTE", zel::ctByte},         {"FLOAT", zel::ctFloat}};
  // 2^32 + 12 and 2^31 + 12: their low 32 bits are keys the table holds.
  const char* values[] = {"12",         "4294967308", "12", "2147483660", "-5",         "12",
                          "",           "12",         "40", "2147483647", "-2147483648", "12"};
  for (const Type& type : types) {
    SCOPED_TRACE(type.Name);
    auto prepare = [&](const char16_t* Table) {
      auto statement = std::make_unique<TZelStatement>(catalog_.get());
      EXPECT_EQ(statement->AddParameter(u"w", type.Code, 0), 0);
      EXPECT_EQ(statement->SetText(On(u"SELECT id, v FROM %t WHERE k = :w", Table)), 0) << session_->Error();
      EXPECT_GE(statement->Prepare(), 0) << session_->Error();
      return statement;
    };
    auto indexed = prepare(u"o");
    auto twin = prepare(u"p");
    for (const char* value : values) {
      SCOPED_TRACE(value);
      const String text = os::Utf8ToString(value);
      const int32_t length = value[0] ? int32_t(text.size()) : -1;
      const int16_t set = indexed->SetParamValue(u"w", text.c_str(), length);
      ClearError();
      EXPECT_EQ(twin->SetParamValue(u"w", text.c_str(), length), set);
      ClearError();
      // The parameter takes the column's type: a number it cannot hold is
      // refused here, on both alike.
      if (set != 0) continue;
      Answer answers[2];
      for (int i = 0; i < 2; ++i) {
        TZelStatement& statement = i == 0 ? *indexed : *twin;
        answers[i].Count = statement.Execute();
        if (answers[i].Count >= 0 && statement.ResultRltnIdx() > 0)
          answers[i].Result = Sorted(ReadAll(Result(statement)));
        ClearError();
      }
      EXPECT_EQ(answers[0], answers[1]);
    }
    indexed.reset();
    twin.reset();
  }
  RunOk(u"DROP TABLE o; DROP TABLE p; DROP TABLE q");
}

}  // namespace

namespace {

// Ranges over an index of one whole number no null reaches (a NOT NULL
// INTEGER, an AUTOINC, a NOT NULL DATE), ascending and descending, strict
// and inclusive, one-sided and at the ends of the 32-bit range, each read
// as the unindexed twin reads it.
TEST_F(SelectTest, RangesOverAnIndexOfOneWholeNumberAnswerAsTheTwin) {
  for (const char16_t* table : {u"o", u"p"}) {
    RunOk(String(u"CREATE TABLE ") + table + u" (id AUTOINC, k INTEGER NOT NULL, d DATE NOT NULL)");
    const char* keys[] = {"-2147483648", "-7", "0", "0", "5", "2147483647", "2147483647", "-2147483648", "1"};
    for (size_t i = 0; i < std::size(keys); ++i)
      RunOk(os::Utf8ToString("INSERT INTO " + os::StringToUtf8(table) + " (k, d) VALUES (" + keys[i] + ", DATE '0" +
                             std::to_string(1 + i % 9) + ".0" + std::to_string(1 + i % 5) + ".2001')"));
  }
  RunOk(u"CREATE INDEX byK ON o (k)");
  RunOk(u"CREATE INDEX byKDesc ON o (k DESC)");
  RunOk(u"CREATE INDEX byD ON o (d)");
  RunOk(u"CREATE INDEX byId ON o (id)");
  const char16_t* conditions[] = {
      u"k > -7",           u"k >= -7",          u"k < 5",        u"k <= 5",          u"k > 0 AND k < 2147483647",
      u"k >= 0 AND k <= 0", u"k >= -2147483648", u"k <= 2147483647", u"k < -2147483648", u"k > 2147483647",
      u"k = -2147483648",  u"k = 2147483647",   u"k BETWEEN -7 AND 1", u"id > 3 AND id <= 7", u"id < 2",
      u"id >= 9",          u"d > DATE '03.03.2001'", u"d <= DATE '04.04.2001'",
      u"d >= DATE '02.02.2001' AND d < DATE '05.05.2001'"};
  for (const char16_t* condition : conditions) {
    SCOPED_TRACE(os::StringToUtf8(condition));
    for (const char16_t* order : {u"", u" ORDER BY k", u" ORDER BY k DESC"}) {
      const String tail = String(u" WHERE ") + condition + order;
      const Rows indexed = Query(u"SELECT id, k, d FROM o" + tail);
      const Rows twin = Query(u"SELECT id, k, d FROM p" + tail);
      if (order[0]) EXPECT_EQ(indexed, twin) << os::StringToUtf8(order);
      else EXPECT_EQ(Sorted(indexed), Sorted(twin));
    }
  }
}

}  // namespace

namespace {

// A text range from parameters, prepared once and run again and again:
// each run must answer as the same range written as literals does, on an
// indexed Hungarian column (the bounds key the index) and on a column
// without an index (the condition compares each row), whatever type the
// parameters were declared with, for nulls, empty texts, texts longer
// than the column and Hungarian digraphs.
TEST_F(SelectTest, TextRangesFromParametersAnswerAsTheLiteralText) {
  RunOk(u"CREATE TABLE hu (k VARWCHAR(6) COLLATE Hungarian, n VARWCHAR(40) COLLATE Hungarian)");
  RunOk(u"CREATE INDEX byK ON hu (k)");
  const char* rows[][2] = {{"c", "cukor"},     {"cs", "csiga"},  {"cz", "czakó"},      {"d", "dió"},
                           {"100001", "Kiss"}, {"100002", "Nagy"}, {"10003", "Tóth Cs"}, {"NULL", "NULL"},
                           {"", ""},           {"ccs", "ccs"},   {"cd", "cd"},         {"Cs", "Csaba"}};
  for (const auto& row : rows) Append(u"hu", {row[0], row[1]});
  struct Declared {
    const char* Name;
    int16_t Code;
    int32_t Size;
  };
  const Declared declared[] = {{"WCHAR(6)", zel::ctWideString, 6},
                               {"WCHAR(40)", zel::ctWideString, 40},
                               {"CHAR(6)", zel::ctString, 6}};
  // Bounds: "-" is a null.
  const std::pair<const char*, const char*> bounds[] = {
      {"c", "d"},      {"cs", "cs"},          {"c", "cz"},     {"100001", "100002"}, {"", "c"},
      {"-", "d"},      {"c", "-"},            {"cs", "cs"},    {"ccs", "cd"},        {"1000011", "1000021"},
      {"a", "zzzzzz"}, {"Cs", "cs"},          {"csiga", "d"},  {"", ""},             {"c", "d"}};
  for (const auto& [column, columnSize] : {std::pair{"k", 6}, std::pair{"n", 40}})
    for (const char* form : {"%c >= :lo AND %c <= :hi", "%c BETWEEN :lo AND :hi", ":lo <= %c AND %c < :hi"})
      for (const Declared& type : declared) {
        std::string where = form;
        for (size_t at = where.find("%c"); at != std::string::npos; at = where.find("%c", at))
          where.replace(at, 2, column);
        SCOPED_TRACE(where + " " + type.Name);
        const auto prepare = [&](TZelStatement& Statement) {
          for (const char16_t* name : {u"lo", u"hi"})
            ASSERT_EQ(Statement.AddParameter(name, type.Code, type.Size), 0);
          ASSERT_EQ(Statement.SetText(os::Utf8ToString("SELECT k, n FROM hu WHERE " + where)), 0)
              << session_->Error();
          ASSERT_GE(Statement.Prepare(), 0) << session_->Error();
        };
        const auto run = [&](TZelStatement& Statement, const char* Lo, const char* Hi) {
          for (const auto& [name, value] : {std::pair{u"lo", Lo}, std::pair{u"hi", Hi}}) {
            const String text = os::Utf8ToString(value);
            EXPECT_EQ(Statement.SetParamValue(name, text.c_str(), text == u"-" ? -1 : int32_t(text.size())), 0)
                << session_->Error();
          }
          EXPECT_GE(Statement.Execute(), 0) << session_->Error();
          return Sorted(ReadAll(Result(Statement)));
        };
        TZelStatement statement(catalog_.get());
        prepare(statement);
        for (const auto& [lo, hi] : bounds) {
          SCOPED_TRACE(std::string(lo) + " .. " + hi);
          Rows expected;
          const size_t fits = size_t(std::min(type.Size, columnSize));
          if (std::strlen(lo) <= fits && std::strlen(hi) <= fits) {
            const auto literal = [](const char* Text) {
              return std::string(Text) == "-" ? std::string("NULL") : "'" + std::string(Text) + "'";
            };
            std::string fresh = where;
            fresh.replace(fresh.find(":lo"), 3, literal(lo));
            fresh.replace(fresh.find(":hi"), 3, literal(hi));
            expected = Sorted(Query(os::Utf8ToString("SELECT k, n FROM hu WHERE " + fresh)));
          } else {
            // A value longer than its parameter's type or the column: as a
            // statement prepared for this run alone answers.
            TZelStatement once(catalog_.get());
            prepare(once);
            expected = run(once, lo, hi);
            once.Unprepare();
          }
          EXPECT_EQ(run(statement, lo, hi), expected);
        }
        statement.Unprepare();
      }
  RunOk(u"DROP TABLE hu");
}

}  // namespace

namespace {

// A parameter declared longer than the column it bounds is not cut to the
// column's length: '100001' sorts before '1000011', so a lower bound of
// '1000011' keeps it out, through the index (k) as through the condition
// alone (j, the same texts without an index) and as the literal does.
TEST_F(SelectTest, ALongTextParameterBoundsAColumnAsItsLiteralDoes) {
  RunOk(u"CREATE TABLE hl (k VARWCHAR(6) COLLATE Hungarian, j VARWCHAR(6) COLLATE Hungarian)");
  RunOk(u"CREATE INDEX byK ON hl (k)");
  for (const char* text : {"100001", "100002", "10000", "1000012", "100003"}) Append(u"hl", {text, text});
  struct Bounds {
    const char* Lo;
    const char* Hi;
  };
  const Bounds cases[] = {{"1000011", "1000021"}, {"100001", "1000021"}, {"1000011", "100002"}, {"10000", "1000011"},
                          {"1000011", "1000011"}, {"0", "1000009"},     {"1000029", "9"}};
  for (const char* column : {"k", "j"})
    for (const char* form : {"%c >= %lo AND %c <= %hi", "%c BETWEEN %lo AND %hi", "%lo < %c AND %c < %hi",
                             "%c > %lo AND %c < %hi", "%lo <= %c AND %c <= %hi"}) {
      const auto with = [&](const std::string& Lo, const std::string& Hi) {
        std::string where = form;
        for (const auto& [from, to] : {std::pair{std::string("%c"), std::string(column)}, {"%lo", Lo}, {"%hi", Hi}})
          for (size_t at = where.find(from); at != std::string::npos; at = where.find(from, at))
            where.replace(at, from.size(), to);
        return os::Utf8ToString("SELECT j FROM hl WHERE " + where);
      };
      SCOPED_TRACE(os::StringToUtf8(with(":lo", ":hi")));
      TZelStatement statement(catalog_.get());
      for (const char16_t* name : {u"lo", u"hi"}) ASSERT_EQ(statement.AddParameter(name, zel::ctWideString, 40), 0);
      ASSERT_EQ(statement.SetText(with(":lo", ":hi")), 0) << session_->Error();
      ASSERT_GE(statement.Prepare(), 0) << session_->Error();
      for (const Bounds& b : cases) {
        SCOPED_TRACE(std::string(b.Lo) + " .. " + b.Hi);
        for (const auto& [name, value] : {std::pair{u"lo", b.Lo}, std::pair{u"hi", b.Hi}}) {
          const String text = os::Utf8ToString(value);
          ASSERT_EQ(statement.SetParamValue(name, text.c_str(), int32_t(text.size())), 0) << session_->Error();
        }
        ASSERT_GE(statement.Execute(), 0) << session_->Error();
        EXPECT_EQ(Sorted(ReadAll(Result(statement))),
                  Sorted(Query(with("'" + std::string(b.Lo) + "'", "'" + std::string(b.Hi) + "'"))));
      }
      statement.Unprepare();
    }
  RunOk(u"DROP TABLE hl");
}

}  // namespace

namespace {

// A correlated subquery bounds an indexed Hungarian text column by the
// outer row's text, read where the outer reference holds it: each outer
// row (nulls, empty texts, digraphs, a text longer than the inner column)
// must find what the same texts without an index find.
TEST_F(SelectTest, OuterTextsBoundAnIndexAsTheyBoundTheCondition) {
  RunOk(u"CREATE TABLE ot (o VARWCHAR(10) COLLATE Hungarian)");
  RunOk(u"CREATE TABLE it (k VARWCHAR(6) COLLATE Hungarian, j VARWCHAR(6) COLLATE Hungarian)");
  RunOk(u"CREATE INDEX byK ON it (k)");
  for (const char* text : {"c", "cs", "cz", "d", "ccs", "cd", "", "NULL", "100001", "100002"})
    Append(u"it", {text, text});
  for (const char* text : {"c", "cs", "NULL", "", "cd", "ccs", "1000011", "d", "cs", "zz"}) Append(u"ot", {text});
  for (const char* form : {"%c >= ot.o", "%c <= ot.o", "%c > ot.o AND %c < 'd'", "%c BETWEEN ot.o AND 'cz'",
                           "%c = ot.o", "ot.o < %c"}) {
    const auto with = [&](const char* Column) {
      std::string where = form;
      for (size_t at = where.find("%c"); at != std::string::npos; at = where.find("%c", at))
        where.replace(at, 2, Column);
      return os::Utf8ToString("SELECT o FROM ot WHERE EXISTS (SELECT * FROM it WHERE " + where + ")");
    };
    SCOPED_TRACE(os::StringToUtf8(with("k")));
    EXPECT_EQ(Sorted(Query(with("k"))), Sorted(Query(with("j"))));
  }
  RunOk(u"DROP TABLE ot; DROP TABLE it");
}

}  // namespace
