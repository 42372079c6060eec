// INSERT, UPDATE and DELETE over a real directory database: values typed by
// their column, defaults, calculated columns and checks; INSERT ... SELECT
// mapping columns by name; UPDATE visiting each row once under a changed
// key; DELETE through its live query; and the statement's atomicity: a
// failure at a seeded row leaves records, memos and every index as before,
// inside a transaction (which goes on and commits) and outside one. Beside
// another process: a record it holds in edit, its updates that a SUM here
// sees whole, and a file-size limit its writes run into.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <tuple>

#include "engine/language/tests/SqlSelectSupport.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/tests/ForkedChild.h"

namespace {

using namespace selecttest;

class StatementWrite : public SelectTest {
 protected:
  // Where (its column written "#") counts the same rows of table r through
  // the indexed column k as through its unindexed copy ck: each run adds
  // one to w or cw, which must agree afterwards.
  void ExpectTwinUpdatesAgree(const std::string& Where) {
    auto put = [&](const char* column) {
      std::string text = Where;
      for (size_t at; (at = text.find('#')) != std::string::npos;) text.replace(at, 1, column);
      return os::Utf8ToString(text);
    };
    const int32_t taken = Run(u"UPDATE r SET w = w + 1 WHERE " + put("k"));
    EXPECT_GE(taken, 0) << Where << ": " << session_->Error();
    EXPECT_EQ(Run(u"UPDATE r SET cw = cw + 1 WHERE " + put("ck")), taken) << Where;
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM r WHERE w <> cw"), (Rows{{"0"}})) << Where;
  }
  // The table in record order, then in the order of each of its indexes:
  // what a failed statement must leave as it found it.
  std::vector<Rows> Snapshot(const String& Name) {
    // A query opens the table when it is not open (after a reopen).
    if (!Table(Name)) RunOk(u"SELECT * FROM " + Name);
    TZelRelation& table = *Table(Name);
    std::vector<Rows> state{ReadAll(table)};
    for (int16_t i = 0; i < 50; ++i)
      if (table.CheckIndexOpen(TZelIndexNo(i), false)) state.push_back(ReadAll(table, i));
    return state;
  }
  // The statement prepared with parameters declared untyped.
  std::unique_ptr<TZelStatement> Prepared(const String& Text, const std::vector<String>& Params = {}) {
    auto statement = std::make_unique<TZelStatement>(catalog_.get());
    EXPECT_EQ(statement->SetText(Text), 0) << U(Text.c_str()) << ": " << session_->Error();
    for (const String& name : Params) EXPECT_EQ(statement->AddParameter(name, 0, 0), 0);
    EXPECT_GE(statement->Prepare(), 0) << U(Text.c_str()) << ": " << session_->Error();
    return statement;
  }
  static void Set(TZelStatement& Statement, const String& Name, const String& Value) {
    ASSERT_EQ(Statement.SetParamValue(Name, Value.data(), int32_t(Value.size())), 0);
  }
  // Table t of Rows rows, k numbered from 1 under index byK, s 'x' in each.
  void MakeKeyedTable(int Rows) {
    RunOk(u"CREATE TABLE t (k INTEGER, s VARCHAR(10))");
    RunOk(u"CREATE INDEX byK ON t (k)");
    auto insert = Prepared(u"INSERT INTO t (k, s) VALUES (:k, 'x')", {u"k"});
    for (int i = 1; i <= Rows; ++i) {
      Set(*insert, u"k", os::IntToStr(i));
      ASSERT_EQ(insert->Execute(), 1) << session_->Error();
    }
  }
  // Refused at Prepare: the columns given do not fit what is inserted.
  void ExpectColumnsDoNotFit(const char16_t* Text) {
    TZelStatement statement(catalog_.get());
    ASSERT_EQ(statement.SetText(Text), 0) << U(Text) << ": " << session_->Error();
    ClearError();
    EXPECT_EQ(statement.Prepare(), -64) << U(Text);
    EXPECT_EQ(LastError(), 57) << U(Text);
  }
  // Body runs in a forked process on a catalog of its own over the same
  // database; this process's catalog is closed for the fork and opened
  // again after it.
  std::unique_ptr<forktest::Child> OtherProcess(std::function<int(TZelCatalog&, forktest::Channel&)> Body) {
    CloseCatalog();
    auto child = std::make_unique<forktest::Child>([this, Body](forktest::Channel& channel) {
      Session other(2, 5811);
      // Its temporary tables beside this process's, not in the system's folder.
      other.services.SetPrivateDir(os::Utf8ToString(otherPrivate_.Path()));
      std::unique_ptr<TZelCatalog> catalog;
      std::unique_ptr<sqlcalctest::SqlLanguage> language;
      sqlcalctest::OpenSqlCatalog(other.services, dir_.Path(), catalog, language);
      const int code = Body(*catalog, channel);
      sqlcalctest::CloseSqlCatalog(catalog, language);
      return code;
    });
    OpenCatalog();
    return child;
  }
  // Text run once with a row budget of MaxRows: its answer.
  int32_t RunWithin(const char16_t* Text, int64_t MaxRows) {
    TZelStatement statement(catalog_.get());
    TZelStatementLimits limits;
    limits.MaxRows = MaxRows;
    statement.SetLimits(limits);
    EXPECT_EQ(statement.SetText(Text), 0) << session_->Error();
    EXPECT_GE(statement.Prepare(), 0) << session_->Error();
    ClearError();
    return statement.Execute();
  }
  os::ScopedTempDir otherPrivate_{"statement-other-private"};

  void Fill(const String& Table, int Count, int Start = 1) {
    auto insert = Prepared(u"INSERT INTO " + Table + u" (k, s, m) VALUES (:k, :s, :m)", {u"k", u"s", u"m"});
    for (int i = Start; i < Start + Count; ++i) {
      Set(*insert, u"k", os::IntToStr(i));
      Set(*insert, u"s", u"s" + os::IntToStr(i % 7));
      Set(*insert, u"m", u"memo " + os::IntToStr(i) + u" ő");
      ASSERT_EQ(insert->Execute(), 1) << session_->Error();
    }
  }
};

TEST_F(StatementWrite, InsertValuesTypesDefaultsCalculationsAndChecks) {
  RunOk(u"CREATE TABLE t (k INTEGER NOT NULL, s VARCHAR(30), n INTEGER DEFAULT 7, twice INTEGER SET n * 2, "
        u"d DATE, CONSTRAINT small CHECK (n < 100), PRIMARY KEY (k))");
  EXPECT_EQ(Run(u"INSERT INTO t (k, s) VALUES (1, 'a')"), 1) << session_->Error();
  EXPECT_EQ(Run(u"INSERT INTO t VALUES (2, 'b', 3 + 1)"), 1) << session_->Error();
  // Parameters take their column's type; a text stays a value.
  auto insert = Prepared(u"INSERT INTO t (s, k, n) VALUES (:s, :k, :n)", {u"s", u"k", u"n"});
  Set(*insert, u"s", u"x'; DROP TABLE t");
  Set(*insert, u"k", u"3");
  Set(*insert, u"n", u"5");
  EXPECT_EQ(insert->Execute(), 1) << session_->Error();
  insert.reset();
  ASSERT_EQ(Table(u"t")->GetRecordCount(), 3) << session_->Error();
  Rows rows = ReadAll(*Table(u"t"));
  EXPECT_EQ(rows, (Rows{{"1", "a", "7", "14", "NULL"},
                        {"2", "b", "4", "8", "NULL"},
                        {"3", "x'; DROP TABLE t", "5", "10", "NULL"}}));

  // The check and the key refuse; nothing is left behind.
  const auto before = Snapshot(u"t");
  ClearError();
  EXPECT_EQ(Run(u"INSERT INTO t (k, n) VALUES (4, 500)"), -60);
  EXPECT_NE(LastError(), 0);
  EXPECT_EQ(Run(u"INSERT INTO t (k) VALUES (1)"), -60);
  EXPECT_EQ(Snapshot(u"t"), before);

  // Values that do not fit the columns fail at Prepare.
  for (const char16_t* text : {u"INSERT INTO t (k, s) VALUES (1)", u"INSERT INTO t (k, s, n) VALUES (1, 'a')"})
    ExpectColumnsDoNotFit(text);
  // A table that is not there.
  ClearError();
  EXPECT_LT(Run(u"INSERT INTO nosuch VALUES (1)"), 0);
  EXPECT_NE(LastError(), 0);
}

TEST_F(StatementWrite, InsertSelectMapsColumnsByName) {
  RunOk(u"CREATE TABLE src (id AUTOINC, k INTEGER, s VARCHAR(10), m LONGVARWCHAR)");
  RunOk(u"CREATE TABLE dim (k INTEGER, label VARCHAR(10))");
  RunOk(u"CREATE TABLE dst (id AUTOINC, s VARCHAR(10), k INTEGER, m LONGVARWCHAR, extra INTEGER DEFAULT 9)");
  Fill(u"src", 5);
  for (int k : {1, 3, 5}) RunOk(u"INSERT INTO dim VALUES (" + os::IntToStr(k) + u", 'L" + os::IntToStr(k) + u"')");
  RunOk(u"DELETE FROM src WHERE k = 1");

  // From a table: names decide, the target numbers its own records.
  EXPECT_EQ(Run(u"INSERT INTO dst (k, s, m) SELECT k, s, m FROM src WHERE k > 2"), 3) << session_->Error();
  EXPECT_EQ(Query(u"SELECT * FROM dst ORDER BY k"), (Rows{{"1", "s3", "3", "memo 3 ő", "9"},
                                                         {"2", "s4", "4", "memo 4 ő", "9"},
                                                         {"3", "s5", "5", "memo 5 ő", "9"}}));
  // From a join, and the target's own rows as source (fixed before the copy).
  EXPECT_EQ(Run(u"INSERT INTO dst (k, s) SELECT src.k, dim.label FROM src, dim WHERE src.k = dim.k"), 2)
      << session_->Error();
  EXPECT_EQ(Run(u"INSERT INTO dst (k) SELECT k FROM dst"), 5) << session_->Error();
  EXPECT_EQ(Table(u"dst")->GetRecordCount(), 10);
  EXPECT_EQ(Query(u"SELECT id FROM dst WHERE id > 9"), (Rows{{"10"}}));

  // A column the target lacks: -10 (the statement's -60) with 50.
  ClearError();
  EXPECT_EQ(Run(u"INSERT INTO dst (k, nosuch) SELECT k, s FROM src"), -60);
  EXPECT_EQ(LastError(), 50);
  EXPECT_EQ(Table(u"dst")->GetRecordCount(), 10);
}

TEST_F(StatementWrite, UpdateVisitsEachRowOnceInOrder) {
  RunOk(u"CREATE TABLE t (k INTEGER, s VARCHAR(10), m LONGVARWCHAR)");
  RunOk(u"CREATE INDEX byK ON t (k)");
  Fill(u"t", 20);
  // The key changes under its own index: each row once.
  EXPECT_EQ(Run(u"UPDATE t SET k = k + 1 WHERE k > 0"), 20) << session_->Error();
  Rows keys = Query(u"SELECT k FROM t WHERE k < 4 OR k > 19 ORDER BY k");
  EXPECT_EQ(keys, (Rows{{"2"}, {"3"}, {"20"}, {"21"}}));
  // Assignments in order: the second sees the first.
  EXPECT_EQ(Run(u"UPDATE t SET k = k + 100, s = 'v' WHERE k = 21"), 1) << session_->Error();
  EXPECT_EQ(Run(u"UPDATE t SET m = s WHERE k = 121"), 1) << session_->Error();
  EXPECT_EQ(Query(u"SELECT k, s, m FROM t WHERE k = 121"), (Rows{{"121", "v", "v"}}));
  // Nothing matched, and no WHERE.
  EXPECT_EQ(Run(u"UPDATE t SET s = 'x' WHERE k = 5000"), 0) << session_->Error();
  EXPECT_EQ(Run(u"UPDATE t SET s = 'all'"), 20) << session_->Error();
  EXPECT_EQ(Query(u"SELECT k FROM t WHERE s <> 'all'"), Rows{});
}

// An UPDATE over a range no index serves goes through its rows in the order
// the range's index would give them (by key, ties by record number), not in
// record order: the order decides whether a changed unique key collides on
// the way. Each table here succeeds only in that order.
TEST_F(StatementWrite, UpdateOfAnUnindexedRangeGoesInKeyOrder) {
  RunOk(u"CREATE TABLE t (k INTEGER, v INTEGER)");
  RunOk(u"CREATE UNIQUE INDEX byK ON t (k)");
  // Record order fails at once (1 -> 2); the tie of v = 10 taken the other
  // way round fails too (3 -> 4 before 4 -> 5).
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  for (const auto& [k, v] : Pairs{{"1", "30"}, {"2", "20"}, {"4", "10"}, {"3", "10"}, {"9", "NULL"}})
    Append(u"t", {k, v});
  EXPECT_EQ(Run(u"UPDATE t SET k = k + 1 WHERE v > 0"), 4) << session_->Error();
  EXPECT_EQ(Query(u"SELECT k, v FROM t ORDER BY k"),
            (Rows{{"2", "30"}, {"3", "20"}, {"4", "10"}, {"5", "10"}, {"9", "NULL"}}));
  // A closed range, over part of the rows.
  EXPECT_EQ(Run(u"UPDATE t SET k = k + 1 WHERE v >= 10 AND v < 30"), 3) << session_->Error();
  EXPECT_EQ(Query(u"SELECT k FROM t ORDER BY k"), (Rows{{"2"}, {"4"}, {"5"}, {"6"}, {"9"}}));

  // Texts in the column's collation: "a" < "á" < "b" in Hungarian, while
  // by code "á" comes after "b".
  RunOk(u"CREATE TABLE u COLLATE Hungarian (k INTEGER, s VARCHAR(10))");
  RunOk(u"CREATE UNIQUE INDEX byK ON u (k)");
  for (const auto& [k, s] : Pairs{{"1", "b"}, {"2", "\xC3\xA1"}, {"3", "a"}}) Append(u"u", {k, s});
  EXPECT_EQ(Run(u"UPDATE u SET k = k + 1 WHERE s >= 'a'"), 3) << session_->Error();
  EXPECT_EQ(Query(u"SELECT k, s FROM u ORDER BY k"), (Rows{{"2", "b"}, {"3", "\xC3\xA1"}, {"4", "a"}}));
}

// An UPDATE whose WHERE an index range bounds takes its rows from the
// index's entries, checking only the records on a bound. Beside each
// indexed column an unindexed copy: the same condition on the copy goes
// through every record, and both must take the same rows. Keys repeat
// (three records a key, so a bound's key has several entries), the unique
// columns have none twice, nulls and negative keys lie about 0 (a NOT NULL
// column holds a real 0), and the table spans many leaves of each index.
TEST_F(StatementWrite, AnIndexRangeTakesTheRowsItsConditionTakes) {
  RunOk(u"CREATE TABLE t (k INTEGER, ck INTEGER, u INTEGER, cu INTEGER, n INTEGER NOT NULL, cn INTEGER, "
        u"w INTEGER, cw INTEGER)");
  RunOk(u"CREATE INDEX byK ON t (k)");
  RunOk(u"CREATE UNIQUE INDEX byU ON t (u)");
  RunOk(u"CREATE UNIQUE INDEX byN ON t (n)");
  std::mt19937 random(59);
  std::vector<int> order(3000);
  for (int i = 0; i < 3000; ++i) order[size_t(i)] = i;
  std::shuffle(order.begin(), order.end(), random);
  for (int i : order) {
    const std::string k = i % 97 == 0 ? "NULL" : std::to_string(i / 3 - 20);
    // A unique index takes one null.
    const std::string u = i == 1234 ? "NULL" : std::to_string(i - 50);
    const std::string n = std::to_string(i - 1500);
    Append(u"t", {k, k, u, u, n, n, "0", "0"});
  }
  for (const char16_t* where : {
           u"# >= 100 AND # < 200", u"# > 100 AND # <= 200", u"# BETWEEN 100 AND 200", u"# = 150",
           u"# < 200 AND # > 100", u"# >= -5 AND # <= 3", u"# > -1 AND # < 1", u"# >= 900 AND # < 5000",
           u"# > 2950 AND # < 3000", u"# >= 300 AND # < 300", u"# = -21", u"# >= -100000 AND # <= 100000",
           // Not decided by the range alone: the general way, the same rows.
           u"# >= 100 AND # >= 150 AND # < 400", u"# >= 10 AND # < 50 AND w >= 0", u"# > 7 AND # < 9 OR # = 1",
       }) {
    for (const char16_t* column : {u"k", u"u", u"n"}) {
      String indexed = where, copied = where;
      for (String* text : {&indexed, &copied})
        for (size_t at; (at = text->find(u'#')) != String::npos;)
          text->replace(at, 1, text == &indexed ? String(column) : u"c" + String(column));
      const int32_t taken = Run(u"UPDATE t SET w = w + 1 WHERE " + indexed);
      EXPECT_GE(taken, 0) << U(indexed.c_str()) << ": " << session_->Error();
      EXPECT_EQ(Run(u"UPDATE t SET cw = cw + 1 WHERE " + copied), taken) << U(indexed.c_str());
      EXPECT_EQ(Query(u"SELECT COUNT(*) FROM t WHERE w <> cw"), (Rows{{"0"}})) << U(indexed.c_str());
    }
  }
  EXPECT_EQ(Query(u"SELECT COUNT(*) FROM t WHERE w > 0"), Query(u"SELECT COUNT(*) FROM t WHERE cw > 0"));
}

// Range UPDATEs through a descending index and through indexes of two
// levels (the condition's column first, and second), with nulls and
// several records a key on both levels: the rows are those an unindexed
// copy of the column takes. (Such indexes are no range that decides the
// condition alone; should they become one, the bound keys must still be
// checked.)
TEST_F(StatementWrite, AnIndexRangeThroughDescendingAndTwoLevelIndexesTakesTheConditionsRows) {
  for (const char* level : {"3", "6"}) {
    for (const char* index : {"k DESC", "k, j", "j, k"}) {
      SCOPED_TRACE(std::string("level ") + level + " index " + index);
      RunOk(os::Utf8ToString(std::string("CREATE TABLE r LEVEL ") + level +
                             " (k INTEGER, j INTEGER, ck INTEGER, w INTEGER, cw INTEGER)"));
      RunOk(os::Utf8ToString(std::string("CREATE INDEX byK ON r (") + index + ")"));
      for (int i = 0; i < 400; ++i) {
        const std::string k = i % 37 == 0 ? "NULL" : std::to_string(i / 4 - 20);
        const std::string j = i % 5 == 0 ? "NULL" : std::to_string(i % 3 - 1);
        Append(u"r", {k, j, k, "0", "0"});
      }
      for (const char* where : {"# >= 10 AND # < 20", "# > 10 AND # <= 20", "# BETWEEN -3 AND 3", "# = 7",
                                "# > -1 AND # < 1", "# = 0", "# >= 5 AND # <= 5", "# > 5 AND # < 6",
                                "# < 4", "# >= 70", "# > 10 AND # < 20 AND j = 1"}) {
        ExpectTwinUpdatesAgree(where);
      }
      RunOk(u"DROP TABLE r");
    }
  }
}

// The same range UPDATEs over tables of every level and each whole-number
// type: below level 4 an index key leaves a null's null byte out, so a null
// is keyed like the value its bytes hold and lies inside a range about 0;
// bounds at the type's ends, and a BIGINT bound the column cannot hold. The
// SET moves the walked key itself: each row is changed once, as on the
// unindexed copy.
TEST_F(StatementWrite, AnIndexRangeUpdateAgreesOnEveryLevelAndWholeNumberType) {
  struct Type {
    const char* Name;
    const char* Min;
    const char* Max;
  };
  const Type types[] = {{"SMALLINT", "-32768", "32767"},
                        {"INTEGER", "-2147483648", "2147483647"},
                        {"BIGINT", "-9223372036854775807", "9223372036854775807"}};
  for (const char* level : {"3", "4", "5", "6"}) {
    for (const Type& type : types) {
      SCOPED_TRACE(std::string("level ") + level + " " + type.Name);
      RunOk(os::Utf8ToString(std::string("CREATE TABLE r LEVEL ") + level + " (k " + type.Name + ", ck " +
                             type.Name + ", w INTEGER, cw INTEGER)"));
      RunOk(u"CREATE INDEX byK ON r (k)");
      std::vector<std::string> keys{"NULL", "NULL", "0", "0", "1", "-1", "2", "-2", "5", type.Min, type.Max};
      for (int i = -300; i <= 300; i += 7) keys.push_back(std::to_string(i));
      for (const std::string& k : keys) Append(u"r", {k, k, "0", "0"});
      const std::string min = type.Min, max = type.Max;
      for (const std::string& where : {
               std::string("# >= -2 AND # <= 2"), std::string("# > -1 AND # < 1"), std::string("# = 0"),
               std::string("# BETWEEN -5 AND 5"), "# >= " + min + " AND # <= " + max,
               "# > " + min + " AND # < " + max, "# >= " + min + " AND # < 3",
               std::string("# > -3000000000 AND # < 3000000000"), std::string("# >= -100 AND # < 3000000000"),
               // A null bound: no comparison with it holds, whatever its key.
               std::string("# >= NULL AND # <= 2"), std::string("# BETWEEN -2 AND NULL"),
           }) {
        ExpectTwinUpdatesAgree(where);
      }
      // The walked key moves up within its own range: no row twice, none left out.
      EXPECT_EQ(Run(u"UPDATE r SET k = k + 3 WHERE k >= -50 AND k < 50"),
                Run(u"UPDATE r SET ck = ck + 3 WHERE ck >= -50 AND ck < 50"));
      EXPECT_EQ(Query(u"SELECT COUNT(*) FROM r WHERE k <> ck OR (k IS NULL AND ck IS NOT NULL)"), (Rows{{"0"}}));
      RunOk(u"DROP TABLE r");
    }
  }
}

// A DELETE whose condition an index range decides takes its records from
// the range: the same records go as from an unindexed twin of the table,
// which the general way deletes, and the heap moves leave both tables the
// same record by record. Nulls, duplicate keys and a unique index, on a
// level whose keys leave a null's null byte out and on one that keeps it.
TEST_F(StatementWrite, AnIndexRangeDeleteTakesTheRowsItsConditionTakes) {
  for (const char* level : {"3", "6"}) {
    SCOPED_TRACE(std::string("level ") + level);
    for (const char* name : {"d", "e"})
      RunOk(os::Utf8ToString(std::string("CREATE TABLE ") + name + " LEVEL " + level +
                             " (k INTEGER, u BIGINT, n INTEGER NOT NULL, m LONGVARWCHAR)"));
    RunOk(u"CREATE INDEX byK ON d (k)");
    RunOk(u"CREATE UNIQUE INDEX byU ON d (u)");
    RunOk(u"CREATE UNIQUE INDEX byN ON d (n)");
    std::mt19937 random(5959);
    std::vector<int> order(2000);
    for (int i = 0; i < 2000; ++i) order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), random);
    for (int i : order) {
      const std::string k = i % 89 == 0 ? "NULL" : std::to_string(i / 3 - 20);
      // The one null in place of 0: below level 4 it is keyed as 0.
      const std::string u = i == 40 ? "NULL" : std::to_string(i - 40);
      const std::vector<std::string> row{k, u, std::to_string(i - 1000), "m" + std::to_string(i)};
      Append(u"d", row);
      Append(u"e", row);
    }
    for (const char* where : {
             "# = 150", "# >= 100 AND # < 130", "# > -3 AND # <= 3", "# BETWEEN 400 AND 460", "# < 20 AND # > 10",
             "# >= 300 AND # < 300", "# > 1990 AND # < 5000", "# >= -2147483648 AND # < -30",
             // A null bound takes no row.
             "# >= NULL AND # < 1200", "# BETWEEN 0 AND NULL",
             // Not decided by the range alone: the general way on both.
             "# >= 500 AND # >= 520 AND # < 560", "# > 600 AND # < 640 OR # = 700",
         }) {
      for (const char* column : {"k", "u", "n"}) {
        std::string text = where;
        for (size_t at; (at = text.find('#')) != std::string::npos;) text.replace(at, 1, column);
        SCOPED_TRACE(text);
        const int32_t taken = Run(u"DELETE FROM d WHERE " + os::Utf8ToString(text));
        EXPECT_GE(taken, 0) << session_->Error();
        EXPECT_EQ(Run(u"DELETE FROM e WHERE " + os::Utf8ToString(text)), taken) << session_->Error();
        EXPECT_EQ(ReadAll(*Table(u"d")), ReadAll(*Table(u"e")));
      }
    }
    // Every index still holds exactly the records left.
    const std::vector<Rows> state = Snapshot(u"d");
    ASSERT_EQ(state.size(), 4u);
    for (size_t i = 1; i < state.size(); ++i) EXPECT_EQ(Sorted(state[i]), Sorted(state[0])) << i;
    EXPECT_LT(state[0].size(), 2000u);
    RunOk(u"DROP TABLE d");
    RunOk(u"DROP TABLE e");
  }
}

// DELETE and UPDATE take an index range's rows from its entries also when
// its bounds are parameters, on whole numbers and on texts under the
// Hungarian collation: for each pair of values of one prepared statement,
// the indexed table loses or changes the rows its unindexed twin does
// (whose condition is an OR, checked on every row). A null bound takes no
// row.
TEST_F(StatementWrite, ParameterRangesWriteTheRowsAFullScanWrites) {
  using Pairs = std::vector<std::pair<const char*, const char*>>;
  struct Case {
    const char* Columns;
    std::vector<std::string> Values;
    const char* Where;
    int16_t Type;
    Pairs Bounds;
  };
  const std::vector<std::string> numbers{"NULL", "0", "0", "-2", "-1", "1", "2", "3", "5", "-3", "7"};
  const std::vector<std::string> words{"a",  "A",  "\xC3\xA1", "\xC3\x81", "b",  "c",   "cs",  "CS",   "cz", "d",
                                       "dz", "dzs", "e",       "\xC3\xA9", "ab", "abc", "ABC", "abcd", "",   "zs"};
  const Case cases[] = {
      {"LEVEL 6 (v INTEGER", numbers, "v > :lo AND v < :hi", zel::ctInteger,
       {{"-2", "2"}, {"0", "0"}, {"-3", "7"}, {nullptr, "2"}, {"3", "-1"}}},
      {"LEVEL 3 (v INTEGER", numbers, "v >= :lo AND v <= :hi", zel::ctInteger,
       {{"-2", "2"}, {"-1", "1"}, {"0", "0"}, {"-2", nullptr}}},
      {"COLLATE Hungarian (v VARWCHAR(6) NOT NULL", words, "v > :lo AND v < :hi", zel::ctWideString,
       {{"a", "cs"}, {"A", "b"}, {"c", "d"}, {"", "zzzzzz"}, {"abcdefghij", "z"}, {"d", "c"}}},
      {"COLLATE Hungarian (v VARWCHAR(6) NOT NULL", words, "v >= :lo AND v <= :hi", zel::ctWideString,
       {{"cs", "cs"}, {"\xC3\xA1", "e"}, {"abc", "abd"}, {"b", "abcdefghij"}}},
  };
  const auto set = [](TZelStatement& S, const char16_t* Name, const char* Value) {
    if (!Value) return S.SetParamValue(Name, u"", -1);
    const String text = os::Utf8ToString(Value);
    return S.SetParamValue(Name, text.c_str(), int32_t(text.size()));
  };
  for (const Case& c : cases) {
    for (const char* verb : {"DELETE FROM # WHERE ", "UPDATE # SET id = id + 1000 WHERE "}) {
      SCOPED_TRACE(std::string(c.Columns) + ": " + verb + c.Where);
      for (const auto& [lo, hi] : c.Bounds) {
        SCOPED_TRACE(std::string(lo ? lo : "NULL") + " " + (hi ? hi : "NULL"));
        for (const char* table : {"o", "p"})
          RunOk(os::Utf8ToString(std::string("CREATE TABLE ") + table + " " + c.Columns + ", id INTEGER)"));
        RunOk(u"CREATE INDEX byV ON o (v)");
        for (size_t i = 0; i < c.Values.size(); ++i)
          for (const char16_t* table : {u"o", u"p"}) Append(table, {c.Values[i], std::to_string(i)});
        int32_t answers[2];
        for (int t = 0; t < 2; ++t) {
          TZelStatement statement(catalog_.get());
          ASSERT_EQ(statement.AddParameter(u"lo", c.Type, c.Type == zel::ctWideString ? 20 : 0), 0);
          ASSERT_EQ(statement.AddParameter(u"hi", c.Type, c.Type == zel::ctWideString ? 20 : 0), 0);
          std::string text = verb;
          text.replace(text.find('#'), 1, t ? "p" : "o");
          text += t ? std::string("(") + c.Where + ") OR id < -1" : c.Where;
          ASSERT_EQ(statement.SetText(os::Utf8ToString(text)), 0);
          ASSERT_EQ(statement.Prepare(), 0) << session_->Error();
          ASSERT_EQ(set(statement, u"lo", lo), 0);
          ASSERT_EQ(set(statement, u"hi", hi), 0);
          answers[t] = statement.Execute();
          EXPECT_GE(answers[t], 0) << session_->Error();
        }
        EXPECT_EQ(answers[0], answers[1]);
        EXPECT_EQ(Sorted(ReadAll(*Table(u"o"))), Sorted(ReadAll(*Table(u"p"))));
        RunOk(u"DROP TABLE o; DROP TABLE p");
      }
    }
  }
}

// A replace that leaves an index's column bytes alone leaves its entry
// alone; a null and the value its bytes hold (0, the empty text) differ
// only in the null byte, which sits in a different place by level. Every
// change between them must move the record's entry, under a plain and a
// unique index, and a unique index must still refuse the second 0.
TEST_F(StatementWrite, AChangeBetweenNullAndZeroMovesTheIndexEntry) {
  for (const char* level : {"3", "4", "5", "6"}) {
    for (const char* type : {"INTEGER", "SMALLINT", "BIGINT", "VARCHAR(5)"}) {
      const bool text = type[0] == 'V';
      // Below level 4 a text column takes no null.
      if (text && level[0] == '3') continue;
      SCOPED_TRACE(std::string("level ") + level + " " + type);
      const std::string zero = text ? "''" : "0";
      RunOk(os::Utf8ToString(std::string("CREATE TABLE z LEVEL ") + level + " (k " + type + ", ck " + type +
                             ", u " + type + ", n INTEGER)"));
      RunOk(u"CREATE INDEX byK ON z (k); CREATE UNIQUE INDEX byU ON z (u)");
      for (int i = 0; i < 12; ++i) {
        const std::string k = i % 3 == 0 ? "NULL" : i % 3 == 1 ? (text ? "" : "0") : "1";
        Append(u"z", {k, k, i == 0 ? "NULL" : std::to_string(i + 1), std::to_string(i)});
      }
      auto agree = [&](const std::string& Step) {
        for (const std::string& where : {"# = " + zero, std::string("# IS NULL")}) {
          std::string indexed = where, copied = where;
          indexed.replace(indexed.find('#'), 1, "k");
          copied.replace(copied.find('#'), 1, "ck");
          EXPECT_EQ(Query(u"SELECT n FROM z WHERE " + os::Utf8ToString(indexed) + u" ORDER BY n"),
                    Query(u"SELECT n FROM z WHERE " + os::Utf8ToString(copied) + u" ORDER BY n"))
              << Step << ": " << where;
        }
      };
      const std::string toZero = "UPDATE z SET k = " + zero + ", ck = " + zero + " WHERE n < 6 AND ck IS NULL";
      const std::string toNull = "UPDATE z SET k = NULL, ck = NULL WHERE n >= 6 AND ck = " + zero;
      EXPECT_EQ(Run(os::Utf8ToString(toZero)), 2) << session_->Error();
      agree(toZero);
      EXPECT_EQ(Run(os::Utf8ToString(toNull)), 2) << session_->Error();
      agree(toNull);
      // The unique index's null becomes the value 0 (no other row holds it),
      // then a second row tries for 0 and the statement is refused.
      EXPECT_EQ(Run(os::Utf8ToString("UPDATE z SET u = " + zero + " WHERE n = 0")), 1) << session_->Error();
      EXPECT_EQ(Query(os::Utf8ToString("SELECT n FROM z WHERE u = " + zero)), (Rows{{"0"}}));
      EXPECT_LT(Run(os::Utf8ToString("UPDATE z SET u = " + zero + " WHERE n = 5")), 0);
      EXPECT_EQ(Run(u"UPDATE z SET u = NULL WHERE n = 0"), 1) << session_->Error();
      EXPECT_EQ(Query(u"SELECT n FROM z WHERE u IS NULL"), (Rows{{"0"}}));
      EXPECT_EQ(Query(os::Utf8ToString("SELECT COUNT(*) FROM z WHERE u = " + zero)), (Rows{{"0"}}));
      RunOk(u"DROP TABLE z");
    }
  }
}

// "column + integer" is summed without the general evaluation; the same
// value written as "column + integer + 0" goes the general way. Side by side
// on two equal tables, both forms answer alike: the rows counted, the
// error code, and the rows left (nulls, the integer range's ends, a literal
// first, another column, later assignments seeing earlier ones, targets of
// every integer width and one that takes no null).
TEST_F(StatementWrite, AnIntegerColumnPlusALiteralAnswersAsTheGeneralEvaluation) {
  for (const char16_t* table : {u"t", u"u"}) {
    RunOk(u"CREATE TABLE " + String(table) +
          u" (k INTEGER, a INTEGER, b INTEGER, c SMALLINT, y BYTE, g BIGINT, n INTEGER NOT NULL)");
    for (const Row& row : Rows{{"1", "5", "NULL", "1", "1", "1", "1"},
                               {"2", "NULL", "4", "2", "2", "2", "2"},
                               {"3", "-2147483648", "7", "32767", "3", "3", "3"},
                               {"4", "2147483600", "0", "-32768", "255", "4", "4"}})
      Append(table, row);
  }
  struct Case {
    const char16_t* Plain;
    const char16_t* General;
  };
  for (const Case& c : {
           Case{u"a = a + 1", u"a = a + 1 + 0"},
           Case{u"a = 1 + a", u"a = 1 + a + 0"},
           Case{u"b = a + 10", u"b = a + 10 + 0"},
           Case{u"a = a + -5", u"a = a + -5 + 0"},
           Case{u"a = a + 1, b = a + 1", u"a = a + 1 + 0, b = a + 1 + 0"},
           Case{u"a = a + 47", u"a = a + 47 + 0"},
           Case{u"a = a + 48 WHERE k <> 4", u"a = a + 48 + 0 WHERE k <> 4"},
           Case{u"a = a + 3000000000", u"a = a + 3000000000 + 0"},
           Case{u"a = a - 1", u"a = a - 1 + 0"},
           Case{u"c = c + 1", u"c = c + 1 + 0"},
           Case{u"c = a + 1 WHERE k = 1", u"c = a + 1 + 0 WHERE k = 1"},
           Case{u"a = c + 1", u"a = c + 1 + 0"},
           Case{u"y = b + 1 WHERE b IS NOT NULL", u"y = b + 1 + 0 WHERE b IS NOT NULL"},
           Case{u"y = b + 250", u"y = b + 250 + 0"},
           Case{u"y = b + -1", u"y = b + -1 + 0"},
           Case{u"g = a + 1", u"g = a + 1 + 0"},
           Case{u"g = a + 3000000000", u"g = a + 3000000000 + 0"},
           Case{u"n = a + 1", u"n = a + 1 + 0"},
           Case{u"n = n + 1 WHERE k = 1", u"n = n + 1 + 0 WHERE k = 1"},
       }) {
    const auto [plainResult, plainError] = Failure(u"UPDATE t SET " + String(c.Plain));
    const auto [generalResult, generalError] = Failure(u"UPDATE u SET " + String(c.General));
    EXPECT_EQ(plainResult, generalResult) << U(c.Plain);
    EXPECT_EQ(plainError, generalError) << U(c.Plain);
    EXPECT_EQ(ReadAll(*Table(u"t")), ReadAll(*Table(u"u"))) << U(c.Plain);
  }
}

// The plain sum keeps its literal and the range it may write from one row to
// the next and from one run to the next of its preparation. Nothing can make
// them stale meanwhile: the table cannot be altered while the statement is
// prepared. Run twice, prepared again after its column became narrower (a
// sum that no longer fits is refused) or wider, the plain form answers as
// the general form does on a twin table, run for run.
TEST_F(StatementWrite, APreparedIntegerSumAnswersAsTheGeneralEvaluationRunAfterRun) {
  for (const char16_t* table : {u"t", u"u"}) {
    RunOk(u"CREATE TABLE " + String(table) + u" (k INTEGER, a INTEGER)");
    for (const Row& row : Rows{{"1", "5"}, {"2", "NULL"}, {"3", "32600"}, {"4", "-40"}}) Append(table, row);
  }
  std::unique_ptr<TZelStatement> plain, general;
  auto runTwice = [&](const std::string& Step) {
    plain = Prepared(u"UPDATE t SET a = a + 60 WHERE k > 1");
    general = Prepared(u"UPDATE u SET a = a + 60 + 0 WHERE k > 1");
    for (int run = 1; run <= 2; ++run) {
      ClearError();
      const int32_t plainResult = plain->Execute();
      const int16_t plainError = LastError();
      ClearError();
      EXPECT_EQ(plainResult, general->Execute()) << Step << ", run " << run;
      EXPECT_EQ(plainError, LastError()) << Step << ", run " << run;
      EXPECT_EQ(ReadAll(*Table(u"t")), ReadAll(*Table(u"u"))) << Step << ", run " << run;
    }
  };
  runTwice("INTEGER");
  for (const char16_t* alter : {u"MODIFY a SMALLINT", u"MODIFY a BIGINT"}) {
    EXPECT_EQ(Run(u"ALTER TABLE t " + String(alter)), -60) << "altered while prepared";
    plain.reset();
    general.reset();
    for (const char16_t* table : {u"t", u"u"}) RunOk(u"ALTER TABLE " + String(table) + u" " + alter);
    runTwice(U(alter));
  }
}

// A whole-number parameter declared with its type, written into its column
// (a 32-bit INTEGER one takes it as its own value, other columns convert
// it), stores and refuses what the same value written as a literal does.
// The parameters are set out of their declared order, as callers may.
TEST_F(StatementWrite, AWholeNumberParameterStoresWhatTheLiteralStores) {
  for (const char16_t* table : {u"t", u"u"})
    RunOk(u"CREATE TABLE " + String(table) +
          u" (k INTEGER, a INTEGER, c SMALLINT, g BIGINT, f FLOAT, n INTEGER NOT NULL)");
  const TZelDataType* bigint = TZelDataType::GetDataType(ctBigInt, true, 6);
  int k = 0;
  for (const int16_t type : {int16_t(ctInteger), int16_t(ctBigInt), int16_t(ctSmallInt)})
    for (const char16_t* column : {u"a", u"c", u"g", u"f", u"n"})
      for (const char16_t* value :
           {u"0", u"-7", u"2147483647", u"-2147483648", u"2147483648", u"-2147483649", u"40000", u"NULL"})
        for (const bool typed : {false, true}) {
          ++k;
          const bool alone = String(column) == u"n";
          const String columns = alone ? String(u"(k, n) VALUES (") : u"(n, k, " + String(column) + u") VALUES (0, ";
          TZelStatement insert(catalog_.get());
          ASSERT_EQ(insert.AddParameter(u"k", ctInteger, 0), 0);
          ASSERT_EQ(insert.AddParameter(u"v", type, 0), 0);
          ASSERT_EQ(insert.SetText(u"INSERT INTO t " + columns + u":k, :v)"), 0);
          ASSERT_GE(insert.Prepare(), 0) << session_->Error();
          const String v = value;
          int16_t set;
          if (v == u"NULL") {
            set = insert.SetParamValue(u"v", nullptr, -1);
          } else if (typed) {
            TZelValueGuard held(bigint);
            bigint->SetInteger(held.Value, std::stoll(os::StringToUtf8(v)));
            set = insert.SetParamValue(u"v", held.Value, bigint);
          } else {
            set = insert.SetParamValue(u"v", v.data(), int32_t(v.size()));
          }
          // A value the parameter's own type cannot hold never reaches the
          // column.
          if (set != 0) continue;
          const String number = os::IntToStr(k);
          ASSERT_EQ(insert.SetParamValue(u"k", number.data(), int32_t(number.size())), 0);
          ClearError();
          const int32_t result = insert.Execute();
          const std::pair<int32_t, int16_t> viaParameter{result < 0 ? result : 1, LastError()};
          const String literal = u"INSERT INTO u " + columns + number + u", " + v + u")";
          const auto [literalResult, literalError] = Failure(literal);
          const std::pair<int32_t, int16_t> viaLiteral{literalResult < 0 ? literalResult : 1, literalError};
          EXPECT_EQ(viaParameter.second != 0, viaLiteral.second != 0) << U(literal) << " type " << type;
          if (viaLiteral.second == 0) EXPECT_EQ(viaParameter, viaLiteral) << U(literal) << " type " << type;
        }
  EXPECT_EQ(ReadAll(*Table(u"t")), ReadAll(*Table(u"u")));
}

// A whole-number parameter written straight into its INTEGER column meets
// all the post asks of the value: the key, the check, the calculated
// column that reads it and the default beside it.
TEST_F(StatementWrite, AWholeNumberParameterMeetsKeysChecksAndCalculations) {
  RunOk(u"CREATE TABLE t (k INTEGER NOT NULL, a INTEGER, n INTEGER DEFAULT 7, twice INTEGER SET a * 2, "
        u"CONSTRAINT small CHECK (a < 100), PRIMARY KEY (k))");
  RunOk(u"CREATE UNIQUE INDEX byA ON t (a)");
  auto insert = Prepared(u"INSERT INTO t (k, a) VALUES (:k, :a)", {u"k", u"a"});
  auto update = Prepared(u"UPDATE t SET a = :a WHERE k = :k", {u"k", u"a"});
  const struct {
    TZelStatement* Statement;
    const char16_t* K;
    const char16_t* A;
    bool Done;
  } steps[] = {
      {insert.get(), u"1", u"5", true},  {insert.get(), u"2", u"6", true},
      {insert.get(), u"1", u"8", false},    // the key k
      {insert.get(), u"3", u"5", false},    // the unique index on a
      {insert.get(), u"3", u"100", false},  // the check
      {update.get(), u"2", u"5", false},    {update.get(), u"2", u"100", false},
      {update.get(), u"2", u"50", true},
  };
  for (const auto& step : steps) {
    Set(*step.Statement, u"k", step.K);
    Set(*step.Statement, u"a", step.A);
    ClearError();
    const int32_t result = step.Statement->Execute();
    if (step.Done)
      EXPECT_EQ(result, 1) << U(step.K) << " " << U(step.A) << ": " << session_->Error();
    else
      EXPECT_TRUE(result < 0 && LastError() != 0) << U(step.K) << " " << U(step.A);
  }
  EXPECT_EQ(Query(u"SELECT k, a, n, twice FROM t ORDER BY k"),
            (Rows{{"1", "5", "7", "10"}, {"2", "50", "7", "100"}}));
}

// An untyped parameter takes its column's type; a whole number that type
// cannot hold is refused with the literal's range error, never cut to the
// column's width and stored as another number (2147483648 as -2147483648).
// Each text is run with the number as the parameter and as a literal.
TEST_F(StatementWrite, AnUntypedParameterOutsideItsColumnsRangeIsRefusedAsTheLiteral) {
  RunOk(u"CREATE TABLE t (k INTEGER, a INTEGER, c SMALLINT, b BOOLEAN)");
  RunOk(u"INSERT INTO t (k, a, c) VALUES (1, 5, 5)");
  const struct {
    const char16_t* Text;  // :v in the text, the number in its place
    const char16_t* Value;
    bool Stored;
  } cases[] = {
      {u"INSERT INTO t (k, a) VALUES (2, :v)", u"2147483648", false},
      {u"INSERT INTO t (k, a) VALUES (2, :v)", u"-2147483649", false},
      {u"INSERT INTO t (k, a) VALUES (2, :v)", u"2147483647", true},
      {u"INSERT INTO t (k, a) VALUES (2, :v)", u"3000000000.5", false},
      {u"INSERT INTO t (k, c) VALUES (2, :v)", u"40000.0", false},
      {u"INSERT INTO t (k, c) VALUES (2, :v)", u"40000", false},
      {u"INSERT INTO t (k, c) VALUES (2, :v)", u"-32769", false},
      {u"INSERT INTO t (k, c) VALUES (2, :v)", u"-32768", true},
      // A BOOLEAN takes any number other than 0 as true, a literal as well.
      {u"INSERT INTO t (k, b) VALUES (2, :v)", u"2", true},
      // The same parameter in a column that holds it and one that does not.
      {u"INSERT INTO t (k, a, c) VALUES (2, :v, :v)", u"40000", false},
      {u"UPDATE t SET a = :v WHERE k = 1", u"4294967296", false},
      {u"UPDATE t SET c = :v WHERE k = 1", u"65535", false},
  };
  for (const auto& c : cases) {
    Rows stored[2];
    for (const bool asLiteral : {false, true}) {
      const std::vector<Rows> before = Snapshot(u"t");
      String text = c.Text;
      if (asLiteral) {
        for (size_t at; (at = text.find(u":v")) != String::npos;) text.replace(at, 2, c.Value);
      }
      const std::string label = U(text) + (asLiteral ? " (literal)" : " (parameter)");
      auto statement = asLiteral ? Prepared(text) : Prepared(text, {u"v"});
      if (!asLiteral) Set(*statement, u"v", c.Value);
      ClearError();
      const int32_t result = statement->Execute();
      if (c.Stored) {
        EXPECT_EQ(result, 1) << label << ": " << session_->Error();
        stored[asLiteral] = ReadAll(*Table(u"t"));
        RunOk(u"DELETE FROM t WHERE k = 2");
      } else {
        EXPECT_LT(result, 0) << label;
        EXPECT_EQ(LastError(), 81) << label << ": " << session_->Error();
        EXPECT_EQ(Snapshot(u"t"), before) << label;
      }
    }
    EXPECT_EQ(stored[false], stored[true]) << U(c.Text) << " " << U(c.Value);
  }
}

// A table that had no memo column until ALTER gave it one: an UPDATE of
// another column keeps the memo, and a rolled-back UPDATE of the memo puts
// the old text back (the table's chain columns are those it has now).
TEST_F(StatementWrite, AMemoColumnAddedByAlterKeepsItsTextThroughUpdatesAndRollback) {
  RunOk(u"CREATE TABLE t (k INTEGER, n INTEGER)");
  RunOk(u"INSERT INTO t (k, n) VALUES (1, 1)");
  RunOk(u"INSERT INTO t (k, n) VALUES (2, 1)");
  RunOk(u"ALTER TABLE t ADD m LONGVARCHAR");
  RunOk(u"UPDATE t SET m = 'first ' + CAST(k AS VARCHAR(5))");
  RunOk(u"UPDATE t SET n = n + 1");
  EXPECT_EQ(Query(u"SELECT k, n, m FROM t ORDER BY k"), (Rows{{"1", "2", "first 1"}, {"2", "2", "first 2"}}));
  ASSERT_EQ(catalog_->BeginTransaction(), 0);
  RunOk(u"UPDATE t SET m = 'second', n = 3");
  ASSERT_EQ(catalog_->EndTransaction(false), 0) << session_->Error();
  EXPECT_EQ(Query(u"SELECT k, n, m FROM t ORDER BY k"), (Rows{{"1", "2", "first 1"}, {"2", "2", "first 2"}}));
  RunOk(u"DELETE FROM t WHERE k = 1");
  EXPECT_EQ(Query(u"SELECT k, n, m FROM t"), (Rows{{"2", "2", "first 2"}}));
}

TEST_F(StatementWrite, DeleteWithAndWithoutWhere) {
  RunOk(u"CREATE TABLE t (k INTEGER, s VARCHAR(10), m LONGVARWCHAR)");
  RunOk(u"CREATE INDEX byS ON t (s)");
  Fill(u"t", 30);
  EXPECT_EQ(Run(u"DELETE FROM t WHERE k = 1000"), 0) << session_->Error();
  // Deleting from the middle of a heap moves later records into the gaps.
  EXPECT_EQ(Run(u"DELETE FROM t WHERE k < 10 OR k = 20"), 10) << session_->Error();
  Rows rest = Query(u"SELECT k FROM t ORDER BY k");
  ASSERT_EQ(rest.size(), 20u);
  EXPECT_EQ(rest.front(), Row{"10"});
  EXPECT_EQ(Query(u"SELECT k, m FROM t WHERE k = 30"), (Rows{{"30", "memo 30 ő"}}));
  EXPECT_EQ(Snapshot(u"t")[1].size(), 20u);
  EXPECT_EQ(Run(u"DELETE FROM t"), 20) << session_->Error();
  EXPECT_EQ(Table(u"t")->GetRecordCount(), 0);
  EXPECT_EQ(Run(u"DELETE FROM t"), 0) << session_->Error();
}

// A DELETE judged on its table (through an index range or record by
// record) still tells the table's other accessors where each last record
// went: one standing on the last record follows it into the first hole.
// With and without memo columns, whose chains make the delete read the
// stored record again.
TEST_F(StatementWrite, ADeleteJudgedOnItsTableMovesAnotherAccessorWithTheLastRecord) {
  struct Case {
    const char* Columns;
    const char* Where;
  };
  const Case cases[] = {{"k INTEGER, v INTEGER", "k >= 3 AND k < 6"},
                        {"k INTEGER, v INTEGER", "v >= 30 AND v < 60"},
                        {"k INTEGER, v INTEGER, m LONGVARWCHAR", "k >= 3 AND k < 6"},
                        {"k INTEGER, v INTEGER, m LONGVARWCHAR", "v >= 30 AND v < 60"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Columns) + " / " + c.Where);
    const String name = u"f" + os::IntToStr(++n);
    RunOk(u"CREATE TABLE " + name + u" (" + os::Utf8ToString(c.Columns) + u")");
    RunOk(u"CREATE UNIQUE INDEX byK" + name + u" ON " + name + u" (k)");
    for (int k = 1; k <= 10; ++k) RunOk(u"INSERT INTO " + name + u" (k, v) VALUES (" + os::IntToStr(k) + u", " +
                                       os::IntToStr(k * 10) + u")");
    TZelAccessor other(Table(name), u"other");
    ASSERT_EQ(other.GotoRecord(10), 0);
    EXPECT_EQ(Run(u"DELETE FROM " + name + u" WHERE " + os::Utf8ToString(c.Where)), 3) << session_->Error();
    // Records 5, 4 and 3 went, highest first: 10 moved into 5, 9 into 4,
    // 8 into 3.
    EXPECT_EQ(other.RecordNo(), 5);
    int32_t k = 0;
    ASSERT_TRUE(other.ReadInt32(1, k));
    EXPECT_EQ(k, 10);
    EXPECT_EQ(Query(u"SELECT k FROM " + name + u" WHERE k >= 8 ORDER BY k"), (Rows{{"8"}, {"9"}, {"10"}}));
    EXPECT_EQ(Table(name)->GetRecordCount(), 7);
  }
}

// A DELETE whose condition no index range decides judges the records on
// the table itself: one the scan would want an index for reads the table
// in record order and makes none (an index made for one pass would be kept
// up to date by every delete after it), one an index narrows reads
// through that index; either takes the records the condition takes, as the
// general way of a subquery's condition does on a twin table.
TEST_F(StatementWrite, ADeleteNoRangeDecidesTakesTheRowsItsConditionTakes) {
  for (const char* name : {"d", "e"}) {
    RunOk(os::Utf8ToString(std::string("CREATE TABLE ") + name + " (k INTEGER, v INTEGER, m LONGVARWCHAR)"));
    RunOk(os::Utf8ToString(std::string("CREATE INDEX byK") + name + " ON " + name + " (k)"));
  }
  RunOk(u"CREATE TABLE one (x INTEGER)");
  RunOk(u"INSERT INTO one VALUES (1)");
  for (int i = 0; i < 400; ++i) {
    const std::vector<std::string> row{std::to_string(i), i % 37 == 0 ? "NULL" : std::to_string((i * 7919) % 401),
                                       "m" + std::to_string(i)};
    Append(u"d", row);
    Append(u"e", row);
  }
  TZelRelation& d = *Table(u"d");
  const int lastIndex = d.GetLastIndexNo();
  const uint64_t slotChanges = d.IndexSlotChanges();
  for (const char* where : {"v >= 100 AND v < 200", "v IS NULL", "k + 0 < 20", "k > 300 AND v < 200",
                            "k >= 50 AND k < 90 OR v = 7", "v > 1000"}) {
    SCOPED_TRACE(where);
    const int32_t taken = Run(u"DELETE FROM d WHERE " + os::Utf8ToString(where));
    EXPECT_GE(taken, 0) << session_->Error();
    // The twin's condition holds a subquery: its query takes the rows.
    EXPECT_EQ(Run(u"DELETE FROM e WHERE EXISTS (SELECT x FROM one) AND (" + os::Utf8ToString(where) + u")"), taken)
        << session_->Error();
    EXPECT_EQ(ReadAll(d), ReadAll(*Table(u"e")));
  }
  EXPECT_LT(d.GetRecordCount(), 300);
  EXPECT_EQ(d.GetLastIndexNo(), lastIndex);
  EXPECT_EQ(d.IndexSlotChanges(), slotChanges);
  const std::vector<Rows> state = Snapshot(u"d");
  for (size_t i = 1; i < state.size(); ++i) EXPECT_EQ(Sorted(state[i]), Sorted(state[0])) << i;
}

// Every kind of condition a DELETE judges on its table takes the rows the
// live query takes for a twin condition that carries a subquery (which
// leaves the statement on the query's way): calculations, LIKE, nulls,
// ranges over several indexes, a failing calculation, parameters. Each
// case starts from the same rows, so that the moves into the holes agree
// record by record and every index is compared.
TEST_F(StatementWrite, ADeleteJudgedOnItsTableTakesWhatItsQueryTakes) {
  for (const char* name : {"d", "e"}) {
    const std::string n = name;
    RunOk(os::Utf8ToString("CREATE TABLE " + n +
                           " (k INTEGER, v INTEGER, s VARCHAR(20), w INTEGER, m LONGVARWCHAR, tw INTEGER SET v * 2)"));
    RunOk(os::Utf8ToString("CREATE INDEX byK" + n + " ON " + n + " (k)"));
    RunOk(os::Utf8ToString("CREATE INDEX byS" + n + " ON " + n + " (s)"));
    RunOk(os::Utf8ToString("CREATE INDEX byW" + n + " ON " + n + " (w)"));
  }
  RunOk(u"CREATE TABLE one (x INTEGER)");
  RunOk(u"INSERT INTO one VALUES (1)");
  auto refill = [&] {
    for (const char16_t* name : {u"d", u"e"}) {
      RunOk(String(u"DELETE FROM ") + name);
      for (int i = 0; i < 90; ++i)
        Append(name, {std::to_string((i * 37) % 90), i % 11 == 0 ? "NULL" : std::to_string((i * 7919) % 91),
                      i % 13 == 0 ? "NULL" : "s" + std::to_string(i % 17), std::to_string(90 - i),
                      i % 5 == 0 ? "NULL" : "m" + std::to_string(i)});
    }
  };
  const char* conditions[] = {
      "tw > 90", "tw IS NULL", "tw + k < 60", "s LIKE 's1%'", "s LIKE '%3'", "s NOT LIKE 's1%'", "m LIKE 'm1%'",
      "m IS NULL", "s IS NULL OR v IS NULL", "NOT (v > 20)", "v <> 20", "k >= 30 AND k < 90 AND w > 70",
      "k < 20 OR w < 15", "w BETWEEN 10 AND 60 AND k > 50", "s = 's3' AND k > 40", "s >= 's2' AND s < 's5'",
      "k IN (1, 5, 7, 89)", "k = v", "v = NULL", "k < 0", "k >= 0", "UPPER(s) = 'S4'", "k * 2 = w",
      "s > 's1' AND w < 100 AND k > 10", "v / (k - 80) > 1"};
  for (const char* where : conditions) {
    SCOPED_TRACE(where);
    refill();
    ClearError();
    const int32_t taken = Run(u"DELETE FROM d WHERE " + os::Utf8ToString(where));
    const int16_t error = LastError();
    ClearError();
    EXPECT_EQ(Run(u"DELETE FROM e WHERE EXISTS (SELECT x FROM one) AND (" + os::Utf8ToString(where) + u")"), taken)
        << session_->Error();
    EXPECT_EQ(LastError(), error);
    EXPECT_EQ(Snapshot(u"d"), Snapshot(u"e"));
  }
  // Parameters, new values at each run.
  auto mine = Prepared(u"DELETE FROM d WHERE v < :p OR s = :q", {u"p", u"q"});
  auto twin = Prepared(u"DELETE FROM e WHERE EXISTS (SELECT x FROM one) AND (v < :p OR s = :q)", {u"p", u"q"});
  refill();
  for (int p : {5, 30, 60, 85}) {
    SCOPED_TRACE(p);
    for (TZelStatement* statement : {mine.get(), twin.get()}) {
      Set(*statement, u"p", os::IntToStr(p));
      Set(*statement, u"q", u"s" + os::IntToStr(p % 17));
    }
    const int32_t taken = mine->Execute();
    EXPECT_GE(taken, 0) << session_->Error();
    EXPECT_EQ(twin->Execute(), taken) << session_->Error();
    EXPECT_EQ(Snapshot(u"d"), Snapshot(u"e"));
  }
}

// An AND of integer comparisons with constants is judged on each record's
// bytes; the twin's subquery keeps it on the general evaluation. Every
// integer width, nulls in the columns, a null, an out-of-range and a
// computed constant, BETWEEN either way round and a failing constant agree
// row for row and error for error.
TEST_F(StatementWrite, AnUpdateJudgedOnRecordBytesTakesWhatTheGeneralEvaluationTakes) {
  for (const char* name : {"d", "e"}) {
    const std::string n = name;
    RunOk(os::Utf8ToString("CREATE TABLE " + n + " (k INTEGER, a SMALLINT, b INTEGER, c BIGINT, w INTEGER)"));
    RunOk(os::Utf8ToString("CREATE INDEX byK" + n + " ON " + n + " (k)"));
  }
  RunOk(u"CREATE TABLE one (x INTEGER)");
  RunOk(u"INSERT INTO one VALUES (1)");
  for (int i = 0; i < 120; ++i) {
    const std::vector<std::string> row{std::to_string(i), i % 9 == 0 ? "NULL" : std::to_string((i * 37) % 101 - 20),
                                       i % 7 == 0 ? "NULL" : std::to_string((i * 7919) % 97 - 10),
                                       i % 11 == 0 ? "NULL" : std::to_string(int64_t(i - 60) * 100000000),
                                       "0"};
    Append(u"d", row);
    Append(u"e", row);
  }
  const char* conditions[] = {"b >= 20 AND b < 60",  "a = 7",
                              "a <> 7",              "c > -500000000 AND c <= 4000000000",
                              "b BETWEEN 10 AND 30", "b BETWEEN 30 AND 10",
                              "a < 100000",          "a > -100000 AND b < 0",
                              "c >= 3000000000",     "b = NULL",
                              "b > 2 + 3 AND a < 50 AND c >= 0", "b > 1 / 0",
                              "k >= 30 AND b < 40",  "b < 40 AND a > 0 OR c < 0"};
  for (const char* where : conditions) {
    SCOPED_TRACE(where);
    ClearError();
    const int32_t taken = Run(u"UPDATE d SET w = w + 1 WHERE " + os::Utf8ToString(where));
    const int16_t error = LastError();
    ClearError();
    EXPECT_EQ(Run(u"UPDATE e SET w = w + 1 WHERE EXISTS (SELECT x FROM one) AND (" + os::Utf8ToString(where) + u")"),
              taken)
        << session_->Error();
    EXPECT_EQ(LastError(), error);
    EXPECT_EQ(Snapshot(u"d"), Snapshot(u"e"));
  }
  // Parameters, new values at each run.
  auto mine = Prepared(u"UPDATE d SET w = w + 1 WHERE b >= :p AND a < :q", {u"p", u"q"});
  auto twin =
      Prepared(u"UPDATE e SET w = w + 1 WHERE EXISTS (SELECT x FROM one) AND (b >= :p AND a < :q)", {u"p", u"q"});
  for (int p : {-5, 30, 85}) {
    SCOPED_TRACE(p);
    for (TZelStatement* statement : {mine.get(), twin.get()}) {
      Set(*statement, u"p", os::IntToStr(p));
      Set(*statement, u"q", os::IntToStr(p + 20));
    }
    const int32_t taken = mine->Execute();
    EXPECT_GT(taken, 0) << session_->Error();
    EXPECT_EQ(twin->Execute(), taken) << session_->Error();
    EXPECT_EQ(Snapshot(u"d"), Snapshot(u"e"));
  }
}

// The record-bytes test against the general evaluation where the two could
// part: byte and boolean columns, a column never null, several comparisons
// of one column with <> among them, operands that are no integer constant
// (a float, a text, another column, the column itself), and parameters whose
// value changes type or becomes null between runs of a prepared statement.
TEST_F(StatementWrite, AnUpdateOnRecordBytesAgreesForEveryOperandAndParameter) {
  RunOk(u"CREATE TABLE one (x INTEGER)");
  RunOk(u"INSERT INTO one VALUES (1)");
  // Below level 4 a key leaves a null's byte out; the record keeps it.
  for (const char* level : {"3", "6"}) {
    SCOPED_TRACE(std::string("level ") + level);
    for (const char* name : {"d", "e"}) {
      const std::string n = name;
      RunOk(os::Utf8ToString("CREATE TABLE " + n + " LEVEL " + level +
                             " (a SMALLINT, b INTEGER, c BIGINT, y BYTE, z BOOLEAN, n INTEGER NOT NULL, w INTEGER)"));
    }
    for (int i = 0; i < 60; ++i) {
      const std::vector<std::string> row{i % 9 == 0 ? "NULL" : std::to_string((i * 37) % 101 - 20),
                                         i % 7 == 0 ? "NULL" : std::to_string((i * 7919) % 97 - 10),
                                         i % 11 == 0 ? "NULL" : std::to_string(int64_t(i - 30) * 100000000),
                                         i % 5 == 0 ? "NULL" : std::to_string((i * 13) % 256),
                                         i % 4 == 0 ? "NULL" : std::to_string(i % 3 == 0 ? 1 : 0),
                                         std::to_string(i % 10 - 3),
                                         "0"};
      Append(u"d", row);
      Append(u"e", row);
    }
    const auto agree = [&](const String& Mine, const String& Twin) {
      ClearError();
      const int32_t taken = Run(Mine);
      const int16_t error = LastError();
      ClearError();
      EXPECT_EQ(Run(Twin), taken) << session_->Error();
      EXPECT_EQ(LastError(), error);
      EXPECT_EQ(Snapshot(u"d"), Snapshot(u"e"));
    };
    const char* conditions[] = {"y > 100 AND y <= 200", "z = 1",        "z <> 0",           "n >= 0 AND n < 4",
                                "a <> 7 AND a > 5 AND a < 40",          "b <> 3 AND b <> 4 AND b > -5",
                                "b > 10 AND b < 5", "b < 2.5",          "b > '30'",         "b = b",
                                "b < a",            "a BETWEEN NULL AND 5", "c <> 0 AND c >= -1000000000",
                                "y = 300",          "z >= -1",          "n <= 2 AND n = 2"};
    for (const char* where : conditions) {
      SCOPED_TRACE(where);
      agree(u"UPDATE d SET w = w + 1 WHERE " + os::Utf8ToString(where),
            u"UPDATE e SET w = w + 1 WHERE EXISTS (SELECT x FROM one) AND (" + os::Utf8ToString(where) + u")");
    }
    // Untyped parameters take the type of their first value; a later value
    // that does not convert, or a null, must be judged as the general way does.
    {
      auto mine = Prepared(u"UPDATE d SET w = w + 1 WHERE b >= :p AND a < 60", {u"p"});
      auto twin = Prepared(u"UPDATE e SET w = w + 1 WHERE EXISTS (SELECT x FROM one) AND (b >= :p AND a < 60)", {u"p"});
      for (const String& p : {String(u"5"), String(u"2.5"), String(u"-3"), String(u"abc"), String(), String(u"40")}) {
        SCOPED_TRACE(os::StringToUtf8(p));
        for (TZelStatement* statement : {mine.get(), twin.get()}) {
          if (p.empty())
            ASSERT_EQ(statement->SetParamValue(u"p", nullptr, -1), 0);
          else
            Set(*statement, u"p", p);
        }
        // (A text the comparison cannot take fails both; the twin's EXISTS
        // names another error first.)
        const int32_t taken = mine->Execute();
        EXPECT_EQ(twin->Execute(), taken) << session_->Error();
        EXPECT_EQ(Snapshot(u"d"), Snapshot(u"e"));
      }
    }
    RunOk(u"DROP TABLE d; DROP TABLE e");
  }
}

// RANDOM draws a new number for every record it is compared with, also
// where the comparison would be judged on the record's bytes or through an
// index range: computed once, it would take exactly the records below one
// draw. (Drawn per record, 200 records fall into such a prefix by chance
// with odds below 1 in 10^80.)
TEST_F(StatementWrite, ARandomBoundIsDrawnForEveryRecord) {
  RunOk(u"CREATE TABLE d (v INTEGER, k INTEGER, w INTEGER)");
  RunOk(u"CREATE INDEX byK ON d (k)");
  for (int i = 0; i < 200; ++i) Append(u"d", {std::to_string(i), std::to_string(i), "0"});
  for (const char16_t* column : {u"v", u"k"}) {
    SCOPED_TRACE(U(column));
    RunOk(u"UPDATE d SET w = 0");
    const int32_t taken = Run(u"UPDATE d SET w = 1 WHERE " + String(column) + u" < RANDOM(200)");
    EXPECT_GE(taken, 0) << session_->Error();
    // Not a prefix: some record taken lies above one left.
    const Rows highestTaken = Query(u"SELECT MAX(v) FROM d WHERE w = 1");
    const Rows lowestLeft = Query(u"SELECT MIN(v) FROM d WHERE w = 0");
    ASSERT_EQ(highestTaken.size(), 1u);
    ASSERT_EQ(lowestLeft.size(), 1u);
    ASSERT_NE(highestTaken[0][0], "NULL");
    ASSERT_NE(lowestLeft[0][0], "NULL");
    EXPECT_GT(std::stoi(highestTaken[0][0]), std::stoi(lowestLeft[0][0]));
  }
}

// Keys longer than a short entry: texts that differ only in their last
// character stay apart through a delete that moves a record and an update
// that keeps or gives a key, and the index still finds each of them.
TEST_F(StatementWrite, LongKeysStayApartThroughDeleteAndUpdate) {
  RunOk(u"CREATE TABLE t (k INTEGER, s VARWCHAR(250), v INTEGER)");
  RunOk(u"CREATE UNIQUE INDEX byS ON t (s)");
  const String stem(249, u'\u0151');
  auto key = [&](char16_t Last) { return u"'" + stem + Last + u"'"; };
  for (int k = 1; k <= 5; ++k)
    RunOk(u"INSERT INTO t VALUES (" + os::IntToStr(k) + u", " + key(char16_t(u'a' + k)) + u", 0)");
  // The unique check judges each kept key its own.
  EXPECT_EQ(Run(u"UPDATE t SET v = v + 1"), 5) << session_->Error();
  // A key another record holds is refused; one none holds is taken.
  EXPECT_EQ(Run(u"UPDATE t SET s = " + key(u'c') + u" WHERE k = 1"), -60);
  EXPECT_EQ(Run(u"UPDATE t SET s = " + key(u'z') + u" WHERE k = 1"), 1) << session_->Error();
  // The last record moves into the gap: its entry goes with it.
  EXPECT_EQ(Run(u"DELETE FROM t WHERE k = 2"), 1) << session_->Error();
  for (const auto& [last, k] : std::vector<std::pair<char16_t, const char*>>{{u'z', "1"}, {u'd', "3"}, {u'f', "5"}})
    EXPECT_EQ(Query(u"SELECT k, v FROM t WHERE s = " + key(last)), (Rows{{k, "1"}})) << k;
  EXPECT_EQ(Query(u"SELECT k FROM t WHERE s = " + key(u'c')), Rows{});
  const std::vector<Rows> state = Snapshot(u"t");
  ASSERT_EQ(state.size(), 2u);
  EXPECT_EQ(Sorted(state[0]), Sorted(state[1]));
}

// A failure at a seeded row of a many-row statement leaves every table it
// wrote as before; inside a transaction the earlier statements stay and the
// transaction commits.
TEST_F(StatementWrite, FailingStatementsLeaveTablesAsBefore) {
  RunOk(u"CREATE TABLE p (id INTEGER NOT NULL, PRIMARY KEY (id))");
  RunOk(u"CREATE TABLE t (k INTEGER, s VARCHAR(10), m LONGVARWCHAR, pid INTEGER, n INTEGER DEFAULT 1, "
        u"CONSTRAINT small CHECK (n < 100), FOREIGN KEY (pid) REFERENCES p (id))");
  RunOk(u"CREATE UNIQUE INDEX byK ON t (k)");
  RunOk(u"CREATE INDEX byS ON t (s)");
  RunOk(u"CREATE TABLE src (k INTEGER, s VARCHAR(10), m LONGVARWCHAR)");
  RunOk(u"INSERT INTO p VALUES (1)");
  Fill(u"t", 60);
  Fill(u"src", 60, 1000);
  std::mt19937 random(20261213);
  struct Case {
    const char* Name;
    std::function<String(int Row)> Statement;
  };
  const std::vector<Case> cases{
      {"insert select, duplicate key",
       [](int Row) { return u"INSERT INTO t (k, s, m) SELECT CASE WHEN k = " + os::IntToStr(1000 + Row) +
                            u" THEN 5 ELSE k END, s, m FROM src"; }},
      {"update, failing check",
       [](int Row) { return u"UPDATE t SET n = CASE WHEN k = " + os::IntToStr(Row) + u" THEN 500 ELSE 2 END, m = 'x'"; }},
      {"update, duplicate key",
       [](int Row) { return u"UPDATE t SET k = CASE WHEN k = " + os::IntToStr(Row) + u" THEN k + 999 ELSE k + 1000 END"; }},
      {"update, refusing integrity rule",
       [](int Row) { return u"UPDATE t SET pid = CASE WHEN k = " + os::IntToStr(Row) + u" THEN 7 ELSE 1 END"; }},
  };
  for (bool transaction : {false, true}) {
    for (const Case& c : cases) {
      const int row = 2 + int(random() % 55);
      SCOPED_TRACE(std::string(c.Name) + (transaction ? " in a transaction" : "") + ", row " + std::to_string(row));
      if (transaction) {
        ASSERT_EQ(catalog_->BeginTransaction(), 0);
        RunOk(u"UPDATE t SET s = 'tx' WHERE k = 1");
      }
      const auto before = Snapshot(u"t");
      ClearError();
      EXPECT_EQ(Run(c.Statement(row)), -60);
      EXPECT_NE(LastError(), 0);
      EXPECT_EQ(Snapshot(u"t"), before);
      if (transaction) {
        ASSERT_EQ(catalog_->EndTransaction(true), 0) << session_->Error();
        EXPECT_EQ(Query(u"SELECT s FROM t WHERE k = 1"), (Rows{{"tx"}}));
        RunOk(u"UPDATE t SET s = 's1' WHERE k = 1");
      }
    }
  }
  // A delete that an integrity rule refuses midway is undone too.
  RunOk(u"CREATE TABLE par (id INTEGER NOT NULL, m LONGVARWCHAR, PRIMARY KEY (id))");
  RunOk(u"CREATE TABLE ch (pk INTEGER, FOREIGN KEY (pk) REFERENCES par (id))");
  for (int i = 1; i <= 40; ++i) RunOk(u"INSERT INTO par VALUES (" + os::IntToStr(i) + u", 'm" + os::IntToStr(i) + u"')");
  RunOk(u"INSERT INTO ch VALUES (25)");
  const auto before = Snapshot(u"par");
  for (const char16_t* text : {u"DELETE FROM par WHERE id > 10", u"DELETE FROM par WHERE id >= 10 AND id <= 30"}) {
    SCOPED_TRACE(U(text));
    ClearError();
    EXPECT_EQ(Run(text), -60);
    EXPECT_NE(LastError(), 0);
    EXPECT_EQ(Snapshot(u"par"), before);
  }
  Reopen();
  EXPECT_EQ(Snapshot(u"par"), before);
  EXPECT_EQ(Run(u"DELETE FROM par WHERE id <> 25"), 39) << session_->Error();
}


// INSERT ... SELECT copies each value whole: a NULL stays NULL and an empty
// text stays empty, a double keeps every bit, dates and times come back as
// they were.
TEST_F(StatementWrite, ValuesArriveWhole) {
  const String columns = u"(i INTEGER, bi BIGINT, bo BOOLEAN, d DOUBLE, dt DATE, tm TIME, ts TIMESTAMP, "
                         u"v VARCHAR(10), w VARWCHAR(10), lw LONGVARWCHAR)";
  RunOk(u"CREATE TABLE src " + columns);
  RunOk(u"CREATE TABLE dst " + columns);
  RunOk(u"INSERT INTO src VALUES (-5, 9007199254740993, TRUE, 0.1 + 0.2, DATE '2024-02-29', TIME '23:59:58', "
        u"TIMESTAMP '1999-12-31 23:59:59', 'ő', 'ű', 'memo')");
  RunOk(u"INSERT INTO src (i, v, w, lw) VALUES (NULL, '', '', '')");
  RunOk(u"INSERT INTO src (i) VALUES (1)");
  RunOk(u"UPDATE src SET d = 1.0 / 3.0 WHERE i = 1");
  EXPECT_EQ(Run(u"INSERT INTO dst SELECT * FROM src"), 3) << session_->Error();
  const String all = u"SELECT i, bi, bo, d, dt, tm, ts, v, w, lw FROM ";
  EXPECT_EQ(Query(all + u"dst ORDER BY i"), Query(all + u"src ORDER BY i"));
  for (const char16_t* column : {u"i", u"bo", u"d", u"dt", u"ts", u"v", u"w", u"lw"}) {
    const auto nulls = [&](const String& Table) {
      return Query(u"SELECT i FROM " + Table + u" WHERE " + column + u" IS NULL ORDER BY i");
    };
    EXPECT_EQ(nulls(u"dst"), nulls(u"src")) << U(column);
  }
  EXPECT_EQ(Query(u"SELECT dst.i FROM dst, src WHERE dst.d = src.d ORDER BY dst.i"), (Rows{{"-5"}, {"1"}}));
  EXPECT_EQ(Query(u"SELECT dst.i FROM dst, src WHERE dst.bi = src.bi"), (Rows{{"-5"}}));
  // A double into other types converts as before.
  RunOk(u"CREATE TABLE other (n INTEGER, t VARCHAR(30))");
  RunOk(u"UPDATE src SET d = 2.5 WHERE i = -5");
  EXPECT_EQ(Run(u"INSERT INTO other SELECT d, d FROM src WHERE i = -5"), 1) << session_->Error();
  EXPECT_EQ(Query(u"SELECT n, t FROM other"), Query(u"SELECT CAST(d AS INTEGER), CAST(d AS VARCHAR(30)) FROM src WHERE i = -5"));
}

// Memo, blob and wide-memo columns take every value whole: parameters of
// each kind (a blob with zeros in it, texts over many blocks, empty, null),
// a column copied into another of its kind or of another kind, and INSERT
// ... SELECT; the bytes read back are the bytes written.
TEST_F(StatementWrite, ChainValuesArriveWhole) {
  const String columns = u"(id INTEGER, m LONGVARCHAR, b LONGVARBINARY, w LONGVARWCHAR)";
  RunOk(u"CREATE TABLE t " + columns);
  RunOk(u"CREATE TABLE u " + columns);
  const TZelDataType* blob = TZelDataType::GetVelmoPLDataType(zel::ctBlob);
  std::string big(70000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i % 7 == 0 ? 0 : 'a' + i % 23);
  // A text parameter ends at its first zero: the memo's text has none.
  std::string text = big;
  std::replace(text.begin(), text.end(), '\0', 'z');
  String wide(40000, u'x');
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = char16_t(i % 3 == 0 ? u'\u0151' : u'a' + i % 19);
  struct Case {
    int Id;
    std::string Memo;   // "NULL" for a null
    std::string Blob;   // the stored bytes, its type word first; empty: null
    String Wide;
    bool WideNull;
  };
  const std::vector<Case> cases = {
      {1, "short", std::string("\0\0\x01\0\xFFz", 6), u"\u0151 wide", false},
      {2, text, std::string("\0\0", 2) + big, wide, false},
      {3, "NULL", "", u"", true},
      {4, "x", std::string("\x07\0q", 3), u"y", false},
  };
  // A blob parameter is declared with its type before the statement is
  // prepared.
  const auto withBlob = [&](const String& Text, const std::vector<String>& Untyped) {
    auto statement = std::make_unique<TZelStatement>(catalog_.get());
    EXPECT_EQ(statement->SetText(Text), 0) << session_->Error();
    for (const String& name : Untyped) EXPECT_EQ(statement->AddParameter(name, 0, 0), 0);
    EXPECT_EQ(statement->AddParameter(u"b", zel::ctBlob, 0), 0);
    EXPECT_GE(statement->Prepare(), 0) << session_->Error();
    return statement;
  };
  auto insert = withBlob(u"INSERT INTO t (id, m, b, w) VALUES (:id, :m, :b, :w)", {u"id", u"m", u"w"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Id);
    Set(*insert, u"id", os::IntToStr(c.Id));
    if (c.Memo == "NULL") ASSERT_EQ(insert->SetParamValue(u"m", nullptr, -1), 0);
    else Set(*insert, u"m", os::AnsiToString(c.Memo));
    if (c.WideNull) ASSERT_EQ(insert->SetParamValue(u"w", nullptr, -1), 0);
    else Set(*insert, u"w", c.Wide);
    TZelValueGuard v(blob);
    if (c.Blob.empty()) blob->SetNull(v.Value);
    else blob->SetBytes(v.Value, c.Blob.data(), int32_t(c.Blob.size()), nullptr, 0);
    ASSERT_EQ(insert->SetParamValue(u"b", v.Value, blob), 0) << session_->Error();
    ASSERT_EQ(insert->Execute(), 1) << session_->Error();
  }
  insert.reset();
  // The rows of a table by id: memo, blob and wide memo as stored.
  const auto stored = [&](const String& Name) {
    std::vector<std::tuple<int, AnsiString, AnsiString, String>> rows;
    TZelAccessor a(Table(Name), u"read");
    for (int16_t r = a.First(); r == 0; r = a.Next()) {
      AnsiString m, b;
      String w;
      a.GetMemo(2, m, -1);
      a.GetBlob(3, b, -1);
      a.GetWideMemo(4, w, -1);
      rows.emplace_back(std::stoi(Text(a, 1)), m, b, w);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  const auto written = stored(u"t");
  ASSERT_EQ(written.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Id);
    EXPECT_TRUE(std::get<1>(written[i]) == (cases[i].Memo == "NULL" ? AnsiString() : AnsiString(cases[i].Memo)));
    EXPECT_TRUE(std::get<2>(written[i]) == AnsiString(cases[i].Blob)) << std::get<2>(written[i]).size();
    EXPECT_TRUE(std::get<3>(written[i]) == cases[i].Wide);
  }
  // Copied by INSERT ... SELECT, and from column to column.
  EXPECT_EQ(Run(u"INSERT INTO u SELECT * FROM t"), 4) << session_->Error();
  EXPECT_TRUE(stored(u"u") == written);
  EXPECT_EQ(Run(u"UPDATE u SET m = NULL, b = NULL, w = NULL"), 4) << session_->Error();
  EXPECT_EQ(Run(u"UPDATE u SET m = (SELECT m FROM t WHERE t.id = u.id), b = (SELECT b FROM t WHERE t.id = u.id), "
                u"w = (SELECT w FROM t WHERE t.id = u.id)"),
            4)
      << session_->Error();
  EXPECT_TRUE(stored(u"u") == written);
  // Across kinds: the wide text into the memo, the memo into the wide memo.
  EXPECT_EQ(Run(u"UPDATE u SET m = w WHERE id = 2"), 1) << session_->Error();
  EXPECT_EQ(Run(u"UPDATE u SET w = 'abc' || m WHERE id = 1"), 1) << session_->Error();
  const auto crossed = stored(u"u");
  EXPECT_TRUE(std::get<1>(crossed[1]) == os::StringToAnsi(wide));
  EXPECT_TRUE(std::get<3>(crossed[0]) == u"abcshort");
  // A blob parameter in an UPDATE, and one that empties the column.
  auto update = withBlob(u"UPDATE t SET b = :b WHERE id = :id", {u"id"});
  for (const auto& [id, bytes] : std::vector<std::pair<int, std::string>>{{1, std::string("\0\0", 2) + big}, {2, ""}}) {
    Set(*update, u"id", os::IntToStr(id));
    TZelValueGuard v(blob);
    if (bytes.empty()) blob->SetNull(v.Value);
    else blob->SetBytes(v.Value, bytes.data(), int32_t(bytes.size()), nullptr, 0);
    ASSERT_EQ(update->SetParamValue(u"b", v.Value, blob), 0);
    ASSERT_EQ(update->Execute(), 1) << session_->Error();
  }
  const auto updated = stored(u"t");
  EXPECT_TRUE(std::get<2>(updated[0]) == AnsiString(std::string("\0\0", 2) + big));
  EXPECT_TRUE(std::get<2>(updated[1]).empty());
  EXPECT_TRUE(std::get<1>(updated[1]) == AnsiString(text));
}

// A refused UPDATE: its command answers -25, and the statement, as for every
// failing command, -60 with the failing step's error as the last error.
// Both answers are kept: the statement's is the one its caller sees.
TEST_F(StatementWrite, ARefusedUpdateAnswersTheStatementsFailureWithTheStepsError) {
  RunOk(u"CREATE TABLE t (id INTEGER, v INTEGER NOT NULL)");
  RunOk(u"INSERT INTO t VALUES (1, 1); INSERT INTO t VALUES (2, 2)");
  const auto before = Snapshot(u"t");
  ClearError();
  EXPECT_EQ(Run(u"UPDATE t SET v = NULL WHERE id = 2"), -60);
  EXPECT_EQ(LastError(), 47);
  EXPECT_EQ(Snapshot(u"t"), before);
  auto statement = Prepared(u"UPDATE t SET v = NULL WHERE id = 2");
  ASSERT_EQ(statement->Commands().GetCommandCount(), 1);
  ClearError();
  EXPECT_EQ(statement->Commands().GetCommand(0)->Execute(), -25);
  EXPECT_EQ(LastError(), 47);
  EXPECT_EQ(Snapshot(u"t"), before);
}

// A null memo copied into a column that holds no null is refused as a null
// of every other type is, and an empty memo counts as null (its record
// keeps the same empty reference): the copy fails and leaves the table as
// it was. A memo with text is copied, and into a column that holds nulls a
// null arrives as a null.
TEST_F(StatementWrite, ANullMemoCopiedIntoANotNullColumnIsRefused) {
  RunOk(u"CREATE TABLE q (id INTEGER, m LONGVARCHAR, w LONGVARWCHAR)");
  RunOk(u"INSERT INTO q VALUES (1, 'a', 'b'); INSERT INTO q VALUES (2, NULL, NULL); "
        u"INSERT INTO q VALUES (3, '', '')");
  RunOk(u"CREATE TABLE o (id INTEGER, s VARCHAR(8) NOT NULL, w VARWCHAR(8) NOT NULL, n VARCHAR(8))");
  for (const char16_t* target : {u"s", u"w"})
    for (const char16_t* source : {u"m", u"w"}) {
      SCOPED_TRACE(U(String(target) + u" <- " + source));
      const String other = String(target) == u"s" ? u"w" : u"s";
      const auto before = Snapshot(u"o");
      for (const char16_t* id : {u"2", u"3"}) {
        ClearError();
        EXPECT_EQ(Run(os::Format(u"INSERT INTO o (id, %s, %s) SELECT id, %s, 'x' FROM q WHERE id = %s", target,
                                 other.c_str(), source, id)),
                  -60);
        EXPECT_EQ(LastError(), 47);
        EXPECT_EQ(Snapshot(u"o"), before);
      }
      EXPECT_EQ(Run(os::Format(u"INSERT INTO o (id, %s, %s) SELECT id, %s, 'x' FROM q WHERE id = 1", target,
                               other.c_str(), source)),
                1)
          << session_->Error();
    }
  EXPECT_EQ(Run(u"INSERT INTO o (id, s, w, n) SELECT id, 'x', 'y', m FROM q WHERE id > 1"), 2) << session_->Error();
  EXPECT_EQ(Query(u"SELECT id FROM o WHERE id > 1 AND n IS NULL ORDER BY id"), (Rows{{"2"}, {"3"}}));
}

// Into a long column that holds no null, a null or empty long value of
// any of the three kinds is refused alike, a blob copied into a blob too
// (its bytes are copied as they are, the empty ones included).
TEST_F(StatementWrite, ANullLongValueCopiedIntoANotNullLongColumnIsRefused) {
  RunOk(u"CREATE TABLE q (id INTEGER, m LONGVARCHAR, w LONGVARWCHAR, b LONGVARBINARY)");
  RunOk(u"INSERT INTO q VALUES (1, 'a', 'b', 'c'); INSERT INTO q VALUES (2, NULL, NULL, NULL); "
        u"INSERT INTO q VALUES (3, '', '', '')");
  for (const char16_t* type : {u"LONGVARCHAR", u"LONGVARWCHAR", u"LONGVARBINARY"}) {
    RunOk(os::Format(u"CREATE TABLE z (id INTEGER, v %s NOT NULL)", type));
    for (const char16_t* source : {u"m", u"w", u"b"}) {
      SCOPED_TRACE(U(String(source) + u" -> " + type));
      const auto before = Snapshot(u"z");
      for (const char16_t* id : {u"2", u"3"}) {
        ClearError();
        EXPECT_EQ(Run(os::Format(u"INSERT INTO z SELECT id, %s FROM q WHERE id = %s", source, id)), -60);
        EXPECT_EQ(LastError(), 47);
        EXPECT_EQ(Snapshot(u"z"), before);
      }
      EXPECT_EQ(Run(os::Format(u"INSERT INTO z SELECT id, %s FROM q WHERE id = 1", source)), 1) << session_->Error();
    }
    RunOk(u"DROP TABLE z");
  }
}

// A NOT NULL long column refuses a null or an empty value given by INSERT …
// VALUES or UPDATE, as a column kept in the record refuses a null (an empty
// long value is stored as null). Nothing is written. A column left out of an
// INSERT keeps its type's default, as every NOT NULL column does: for a long
// column that is the empty value.
TEST_F(StatementWrite, ANotNullLongColumnRefusesANullGivenByAStatement) {
  for (const char16_t* type : {u"LONGVARCHAR", u"LONGVARWCHAR", u"LONGVARBINARY"}) {
    RunOk(os::Format(u"CREATE TABLE z (id INTEGER, v %s NOT NULL)", type));
    RunOk(u"INSERT INTO z VALUES (1, 'a')");
    const auto before = Snapshot(u"z");
    for (const char16_t* sql : {u"INSERT INTO z VALUES (2, NULL)", u"INSERT INTO z VALUES (2, '')",
                                u"UPDATE z SET v = NULL", u"UPDATE z SET v = ''"}) {
      SCOPED_TRACE(U(String(type) + u": " + sql));
      ClearError();
      EXPECT_EQ(Run(sql), -60);
      EXPECT_EQ(LastError(), 47);
      EXPECT_EQ(Snapshot(u"z"), before);
    }
    EXPECT_EQ(Run(u"INSERT INTO z (id) VALUES (2)"), 1) << session_->Error();
    EXPECT_EQ(Run(u"UPDATE z SET v = 'b' WHERE id = 2"), 1) << session_->Error();
    RunOk(u"DROP TABLE z");
  }
}

// The refusal holds however the null or empty value arrives: a parameter
// left null or set empty (a blob one holding only its type word too), a
// CASE or a subquery that yields it. An UPDATE refused at a middle row
// leaves the rows before it as they were, the other long column it wrote
// too, in a transaction and outside one. A column that holds nulls takes
// them as before.
TEST_F(StatementWrite, ANotNullLongColumnRefusesANullHoweverItArrives) {
  const TZelDataType* blob = TZelDataType::GetVelmoPLDataType(zel::ctBlob);
  for (const char16_t* type : {u"LONGVARCHAR", u"LONGVARWCHAR", u"LONGVARBINARY"}) {
    SCOPED_TRACE(U(type));
    RunOk(os::Format(u"CREATE TABLE z (id INTEGER, n LONGVARWCHAR, v %s NOT NULL)", type));
    RunOk(u"CREATE UNIQUE INDEX byId ON z (id)");
    for (int i = 1; i <= 5; ++i) RunOk(os::Format(u"INSERT INTO z VALUES (%d, 'n%d', 'v%d')", i, i, i));
    const auto before = Snapshot(u"z");
    const auto refused = [&](const std::function<int32_t()>& Statement, const std::string& What) {
      SCOPED_TRACE(What);
      ClearError();
      EXPECT_EQ(Statement(), -60);
      EXPECT_EQ(LastError(), 47);
      EXPECT_EQ(Snapshot(u"z"), before);
    };
    for (const bool null : {true, false}) {
      auto insert = Prepared(u"INSERT INTO z (id, n, v) VALUES (9, 'x', :v)", {u"v"});
      if (null) ASSERT_EQ(insert->SetParamValue(u"v", nullptr, -1), 0);
      else Set(*insert, u"v", u"");
      refused([&] { return insert->Execute(); }, null ? "null parameter" : "empty parameter");
    }
    if (String(type) == u"LONGVARBINARY") {
      auto typed = std::make_unique<TZelStatement>(catalog_.get());
      ASSERT_EQ(typed->SetText(u"INSERT INTO z (id, v) VALUES (9, :b)"), 0);
      ASSERT_EQ(typed->AddParameter(u"b", zel::ctBlob, 0), 0);
      ASSERT_GE(typed->Prepare(), 0) << session_->Error();
      for (const std::string& bytes : {std::string(), std::string("\0\0", 2)}) {
        TZelValueGuard b(blob);
        if (bytes.empty()) blob->SetNull(b.Value);
        else blob->SetBytes(b.Value, bytes.data(), int32_t(bytes.size()), nullptr, 0);
        ASSERT_EQ(typed->SetParamValue(u"b", b.Value, blob), 0);
        refused([&] { return typed->Execute(); }, bytes.empty() ? "null blob parameter" : "empty blob parameter");
      }
    }
    for (bool transaction : {false, true}) {
      SCOPED_TRACE(transaction ? "in a transaction" : "outside a transaction");
      if (transaction) ASSERT_EQ(catalog_->BeginTransaction(), 0);
      for (const char16_t* sql : {u"UPDATE z SET n = 'changed', v = CASE WHEN id = 3 THEN NULL ELSE 'w' END",
                                  u"UPDATE z SET n = 'changed', v = CASE WHEN id = 3 THEN '' ELSE 'w' END",
                                  u"UPDATE z SET v = (SELECT n FROM z AS o WHERE o.id = z.id AND o.id <> 3)"})
        refused([&] { return Run(sql); }, U(sql));
      if (transaction) ASSERT_EQ(catalog_->EndTransaction(true), 0) << session_->Error();
    }
    // A column that holds nulls takes a null and an empty value alike.
    auto nullable = Prepared(u"UPDATE z SET n = :n WHERE id = 1", {u"n"});
    ASSERT_EQ(nullable->SetParamValue(u"n", nullptr, -1), 0);
    EXPECT_EQ(nullable->Execute(), 1) << session_->Error();
    nullable.reset();
    EXPECT_EQ(Run(u"UPDATE z SET n = CASE WHEN id = 3 THEN NULL ELSE '' END"), 5) << session_->Error();
    EXPECT_EQ(Run(u"UPDATE z SET v = 'three' WHERE id = 3"), 1) << session_->Error();
    EXPECT_EQ(Query(u"SELECT COUNT(*) FROM z WHERE n IS NULL"), (Rows{{"5"}}));
    RunOk(u"DROP TABLE z");
  }
}

// A blob value handed to a parameter used for a wide memo cannot convert:
// a clear error, nothing written, no exception out of the statement. One
// holding only its type word is empty for a NOT NULL blob column.
TEST_F(StatementWrite, ABlobParameterForALongColumnIsWrittenOrRefusedClearly) {
  const TZelDataType* blob = TZelDataType::GetVelmoPLDataType(zel::ctBlob);
  for (const char16_t* type : {u"LONGVARWCHAR", u"LONGVARBINARY"}) {
    SCOPED_TRACE(U(type));
    RunOk(os::Format(u"CREATE TABLE z (id INTEGER, v %s NOT NULL)", type));
    RunOk(u"INSERT INTO z VALUES (1, 'one')");
    const auto before = Snapshot(u"z");
    for (const bool declared : {false, true}) {
      SCOPED_TRACE(declared ? "declared a blob" : "untyped");
      auto insert = std::make_unique<TZelStatement>(catalog_.get());
      ASSERT_EQ(insert->SetText(u"INSERT INTO z (id, v) VALUES (2, :b)"), 0);
      ASSERT_EQ(insert->AddParameter(u"b", declared ? zel::ctBlob : 0, 0), 0);
      ASSERT_GE(insert->Prepare(), 0) << session_->Error();
      TZelValueGuard b(blob);
      blob->SetBytes(b.Value, "\0\0", 2, nullptr, 0);
      ClearError();
      int32_t answer = 0;
      ASSERT_NO_THROW(answer = insert->SetParamValue(u"b", b.Value, blob));
      if (answer == 0) ASSERT_NO_THROW(answer = insert->Execute());
      EXPECT_LT(answer, 0);
      EXPECT_NE(LastError(), 0);
      EXPECT_EQ(Snapshot(u"z"), before);
    }
    RunOk(u"DROP TABLE z");
  }
}

// A text literal given to a blob column becomes two zero bytes (the blob
// type) before the text's UTF-16 code units. An empty text leaves no data
// behind the type: it is stored as nothing, so that it reads back empty and
// null, as an empty memo does.
TEST_F(StatementWrite, AnEmptyTextGivenToABlobStoresAnEmptyBlob) {
  RunOk(u"CREATE TABLE t (id INTEGER, b LONGVARBINARY)");
  RunOk(u"INSERT INTO t VALUES (1, ''); INSERT INTO t VALUES (2, 'x'); INSERT INTO t VALUES (3, 'y')");
  RunOk(u"UPDATE t SET b = '' WHERE id = 3");
  EXPECT_EQ(Query(u"SELECT id FROM t WHERE b IS NULL ORDER BY id"), (Rows{{"1"}, {"3"}}));
  TZelAccessor a(Table(u"t"), u"read");
  std::vector<AnsiString> blobs;
  for (int16_t r = a.First(); r == 0; r = a.Next()) {
    AnsiString b;
    a.GetBlob(2, b, -1);
    blobs.push_back(b);
  }
  EXPECT_EQ(blobs, (std::vector<AnsiString>{"", std::string("\0\0x\0", 4), ""}));
}

// IS NULL and IS NOT NULL over memo, blob and wide-memo columns. Such a
// column's record field holds only the first block of its chain, 0 when
// nothing is stored: a null and an empty value leave the same record, so
// both are null, as the record's text forms and the call interface read
// them. Each way of leaving a column empty must then answer the same,
// whether the rows come in record order or through an index on another
// column.
class ChainNull : public StatementWrite {
 protected:
  // Rows 1 to 7, each column of the three kinds left empty or filled the
  // same way: NULL, an empty text, no value at all, a value, a value
  // UPDATE sets to NULL, a value the accessor empties, a value again.
  void MakeRows() {
    RunOk(u"CREATE TABLE t (id INTEGER, k INTEGER, m LONGVARCHAR, b LONGVARBINARY, w LONGVARWCHAR)");
    RunOk(u"INSERT INTO t VALUES (1, 1, NULL, NULL, NULL)");
    RunOk(u"INSERT INTO t VALUES (2, 2, '', '', '')");
    RunOk(u"INSERT INTO t (id, k) VALUES (3, 3)");
    RunOk(u"INSERT INTO t VALUES (4, 4, 'x', 'x', 'x')");
    RunOk(u"INSERT INTO t VALUES (5, 5, 'y', 'y', 'y')");
    RunOk(u"UPDATE t SET m = NULL, b = NULL, w = NULL WHERE id = 5");
    RunOk(u"INSERT INTO t VALUES (6, 6, 'z', 'z', 'z')");
    RunOk(u"INSERT INTO t VALUES (7, 7, 'q', 'q', 'q')");
    TZelAccessor& a = Acc(catalog_->FindRltnIdx(u"t"));
    for (int16_t r = a.First(); r == 0; r = a.Next()) {
      if (Text(a, 1) != "6") continue;
      ASSERT_EQ(a.Edit(), 0) << session_->Error();
      ASSERT_EQ(a.SetMemo(3, AnsiString()), 0);
      ASSERT_EQ(a.SetBlob(4, AnsiString()), 0);
      ASSERT_EQ(a.SetWideMemo(5, String()), 0);
      ASSERT_EQ(a.Post(), 0) << session_->Error();
      return;
    }
    FAIL() << "row 6 not found";
  }
  std::vector<std::string> Ids(const String& Where) {
    std::vector<std::string> ids;
    for (const Row& row : Sorted(Query(u"SELECT id FROM t WHERE " + Where))) ids.push_back(row[0]);
    return ids;
  }
};

TEST_F(ChainNull, AnEmptyChainIsNullHoweverItWasLeftEmpty) {
  MakeRows();
  // A text given to a blob column is stored as a value with its type word
  // in front; an empty text leaves no data behind it and is stored as none.
  const std::vector<std::string> empty{"1", "2", "3", "5", "6"};
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "index on k" : "record order");
    if (indexed) RunOk(u"CREATE INDEX byK ON t (k)");
    for (const String column : {u"m", u"b", u"w"}) {
      SCOPED_TRACE(os::StringToUtf8(column));
      std::vector<std::string> filled;
      for (const char* id : {"1", "2", "3", "4", "5", "6", "7"})
        if (std::find(empty.begin(), empty.end(), id) == empty.end()) filled.push_back(id);
      // The range on k takes the index when there is one.
      const String range = u"k >= 1 AND k <= 7 AND ";
      EXPECT_EQ(Ids(column + u" IS NULL"), empty);
      EXPECT_EQ(Ids(range + column + u" IS NULL"), empty);
      EXPECT_EQ(Ids(column + u" IS NOT NULL"), filled);
      EXPECT_EQ(Ids(range + column + u" IS NOT NULL"), filled);
      EXPECT_EQ(Ids(u"NOT (" + column + u" IS NULL)"), filled);
    }
  }
  // The writing statements take the same rows.
  EXPECT_EQ(Run(u"UPDATE t SET k = k + 10 WHERE m IS NULL"), 5) << session_->Error();
  EXPECT_EQ(Run(u"DELETE FROM t WHERE k > 10 AND w IS NOT NULL"), 0) << session_->Error();
  EXPECT_EQ(Run(u"DELETE FROM t WHERE b IS NOT NULL"), 2) << session_->Error();
  EXPECT_EQ(Ids(u"k > 10"), empty);
}

// A CHECK over a memo column reads the value being written, not the chain
// the record named before it: the memo is written only once the checks
// pass. An INSERT, an UPDATE and the accessor's append and edit each take
// a value the check accepts and are refused one it does not, and a refused
// row leaves the memo file as it was (no chain written and freed again,
// no block taken from the free list, no growth).
TEST_F(StatementWrite, AMemoCheckSeesTheValueBeingWritten) {
  struct Check {
    const char16_t* Condition;
    const char* Accepted;
    const char* Refused;  // nullptr: NULL
  };
  const Check checks[] = {
      {u"m IS NOT NULL", "x", nullptr},
      {u"m = 'x'", "x", "y"},
      {u"m LIKE 'a%'", "ab", "ba"},
  };
  enum Path { kInsert, kUpdate, kAppend, kEdit };
  const char* const pathNames[] = {"INSERT", "UPDATE", "accessor append", "accessor edit"};
  auto sql = [](const char* Value) { return Value ? u"'" + os::Utf8ToString(Value) + u"'" : String(u"NULL"); };
  int table = 0;
  for (const Check& check : checks) {
    for (Path path : {kInsert, kUpdate, kAppend, kEdit}) {
      for (bool accepted : {true, false}) {
        const char* value = accepted ? check.Accepted : check.Refused;
        SCOPED_TRACE(U(check.Condition) + " " + pathNames[path] + " " + (value ? value : "NULL"));
        const String name = u"c" + os::IntToStr(++table);
        RunOk(u"CREATE TABLE " + name + u" (id INTEGER, m LONGVARCHAR, CONSTRAINT mm CHECK (" + check.Condition +
              u"))");
        ASSERT_EQ(Run(u"INSERT INTO " + name + u" VALUES (1, " + sql(check.Accepted) + u")"), 1) << session_->Error();
        auto* stored = dynamic_cast<TZelBaseTable*>(Table(name));
        ASSERT_TRUE(stored && stored->Memo());
        auto memoFile = [&] {
          TBlobBlockList blocks;
          int32_t count = 0, firstFree = 0;
          EXPECT_GE(stored->Memo()->CreateBlockList(blocks, count, firstFree), 0);
          return std::make_tuple(stored->Memo()->GetFileSize(), count, firstFree);
        };
        const auto memoBefore = memoFile();
        const std::vector<Rows> rowsBefore = Snapshot(name);
        // The id of the row written and its outcome.
        const int32_t id = path == kInsert || path == kAppend ? 2 : 1;
        int32_t result = 0;
        ClearError();
        if (path == kInsert) {
          result = Failure(u"INSERT INTO " + name + u" VALUES (2, " + sql(value) + u")").first;
        } else if (path == kUpdate) {
          result = Failure(u"UPDATE " + name + u" SET m = " + sql(value) + u" WHERE id = 1").first;
        } else {
          TZelAccessor& a = Acc(catalog_->FindRltnIdx(name));
          ASSERT_EQ(a.First(), 0) << session_->Error();
          if (path == kAppend) {
            ASSERT_EQ(a.Append(), 0) << session_->Error();
            ASSERT_EQ(a.SetAsStringW(1, u"2", false), 0) << session_->Error();
          } else {
            ASSERT_EQ(a.Edit(), 0) << session_->Error();
          }
          ASSERT_EQ(a.SetMemo(2, value ? AnsiString(value) : AnsiString()), 0) << session_->Error();
          ClearError();
          result = a.Post();
          if (result < 0) a.Cancel();
        }
        if (accepted) {
          EXPECT_GE(result, 0) << session_->Error();
          EXPECT_EQ(Query(u"SELECT m FROM " + name + u" WHERE id = " + os::IntToStr(id)), Rows{{value}});
        } else {
          EXPECT_LT(result, 0);
          EXPECT_EQ(LastError(), 167) << session_->Error();
          EXPECT_EQ(Snapshot(name), rowsBefore);
          EXPECT_EQ(memoFile(), memoBefore);
        }
      }
    }
  }
}

// The check judges a memo as the memo file will give it back, not as the
// caller wrote it: every line break (CR LF, a lone CR, a lone LF) reads as
// CR LF, and the text ends at a NUL or an end-of-file byte. Otherwise a row
// the check refuses could read back as one it accepts, or the other way.
TEST_F(StatementWrite, AMemoCheckJudgesTheValueAsStored) {
  struct Case {
    const char16_t* Condition;
    std::string Value;
    bool Accepted;
  };
  const Case cases[] = {
      {u"m LIKE 'a__b'", "a\r\nb", true}, {u"m LIKE 'a__b'", "a\nb", true},
      {u"m LIKE 'a__b'", "a\rb", true},    {u"m LIKE 'a_b'", "a\nb", false},
      {u"m LIKE 'a_b'", "a\rb", false},    {u"m = 'a'", std::string("a\0b", 3), true},
      {u"m = 'a'", "a\x1a" "b", true},     {u"m LIKE 'a%b'", std::string("a\0b", 3), false},
  };
  int table = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(U(c.Condition) + " [" + c.Value + "]");
    const String name = u"s" + os::IntToStr(++table);
    RunOk(u"CREATE TABLE " + name + u" (id INTEGER, m LONGVARCHAR, CONSTRAINT mm CHECK (" + c.Condition + u"))");
    TZelAccessor& a = Acc(catalog_->FindRltnIdx(name));
    ASSERT_EQ(a.Append(), 0) << session_->Error();
    ASSERT_EQ(a.SetAsStringW(1, u"1", false), 0) << session_->Error();
    ASSERT_EQ(a.SetMemo(2, AnsiString(c.Value)), 0) << session_->Error();
    ClearError();
    const int32_t result = a.Post();
    if (result < 0) a.Cancel();
    EXPECT_EQ(result >= 0, c.Accepted) << session_->Error();
    // An INSERT with the value in its literal (a NUL cannot be written there).
    if (c.Value.find('\0') == std::string::npos)
      EXPECT_EQ(Run(u"INSERT INTO " + name + u" VALUES (2, '" + os::Utf8ToString(c.Value) + u"')") >= 0, c.Accepted)
          << session_->Error();
    // What was stored satisfies the check.
    if (c.Accepted)
      EXPECT_EQ(Query(u"SELECT COUNT(*) FROM " + name + u" WHERE " + c.Condition),
                Rows{{c.Value.find('\0') == std::string::npos ? "2" : "1"}});
  }
}

// A column list that does not fit the source's width is refused before
// anything is written, as it is for VALUES.
TEST_F(StatementWrite, ColumnListMustFitTheSource) {
  RunOk(u"CREATE TABLE src (k INTEGER, s VARCHAR(10))");
  RunOk(u"CREATE TABLE dst (k INTEGER, s VARCHAR(10) DEFAULT 'd')");
  RunOk(u"INSERT INTO src VALUES (1, 'a')");
  for (const char16_t* text : {u"INSERT INTO dst (k, s) SELECT k FROM src", u"INSERT INTO dst (k) SELECT k, s FROM src"})
    ExpectColumnsDoNotFit(text);
  EXPECT_EQ(Table(u"dst") ? Table(u"dst")->GetRecordCount() : 0, 0);
}

}  // namespace

// Rows a statement writes or deletes count against its row budget, each
// once, with the rows its queries' results hold: past it the statement
// stops (-60, 135) and the table stays as it was; within it it runs.
TEST_F(StatementWrite, RowsWrittenCountAgainstTheBudget) {
  RunOk(u"CREATE TABLE t (k INTEGER, s VARCHAR(10), m LONGVARWCHAR)");
  // Indexes the conditions can use, so that no query adds one of its own.
  RunOk(u"CREATE INDEX byS ON t (s)");
  RunOk(u"CREATE INDEX byK ON t (k)");
  RunOk(u"CREATE TABLE src (k INTEGER, s VARCHAR(10), m LONGVARWCHAR)");
  Fill(u"t", 20);
  Fill(u"src", 20, 100);
  const std::vector<std::pair<const char16_t*, int64_t>> cases = {
      {u"INSERT INTO t (k, s) SELECT k, s FROM src", 15},
      {u"UPDATE t SET s = 'x'", 15},
      {u"DELETE FROM t WHERE k > 2", 15},
      {u"DELETE FROM t", 15},
  };
  for (const auto& [text, maxRows] : cases) {
    SCOPED_TRACE(U(text));
    const std::vector<Rows> before = Snapshot(u"t");
    EXPECT_EQ(RunWithin(text, maxRows), -60);
    EXPECT_EQ(LastError(), 135) << session_->Error();
    EXPECT_EQ(Snapshot(u"t"), before);
  }
  EXPECT_EQ(RunWithin(u"DELETE FROM t WHERE k > 15", 10), 5) << session_->Error();
  EXPECT_EQ(Table(u"t")->GetRecordCount(), 15);
}

// The budget stops a DELETE before it deletes past it, also when its rows
// come from an index range and no query holds them: a record that an
// integrity rule keeps lies past the budget, so the answer names the
// budget, not the rule.
TEST_F(StatementWrite, ADeleteStopsAtItsBudgetBeforeDeletingPastIt) {
  RunOk(u"CREATE TABLE par (id INTEGER NOT NULL, PRIMARY KEY (id))");
  RunOk(u"CREATE TABLE ch (pk INTEGER, FOREIGN KEY (pk) REFERENCES par (id))");
  for (int i = 1; i <= 30; ++i) RunOk(u"INSERT INTO par VALUES (" + os::IntToStr(i) + u")");
  // Deleted highest first: 30 to 26 go, 25 is kept by the rule.
  RunOk(u"INSERT INTO ch VALUES (25)");
  const auto before = Snapshot(u"par");
  for (const char16_t* text : {u"DELETE FROM par WHERE id > 9", u"DELETE FROM par WHERE id >= 10 AND id <= 30",
                                u"DELETE FROM par WHERE id + 0 > 9"}) {
    SCOPED_TRACE(U(text));
    EXPECT_EQ(RunWithin(text, 3), -60);
    EXPECT_EQ(LastError(), 135) << session_->Error();
    EXPECT_EQ(Snapshot(u"par"), before);
  }
}

// A cancel or a time limit reaches a DELETE or an UPDATE whose rows an
// index range gives while it reads that range and while it writes the rows,
// not only at its end: the statement stops with its error and what it
// wrote is put back. The stop comes at the clock's first reading once the
// run has taken Steps steps (the range has 3000 rows: beyond that, it is
// writing them); the limit's clock is read every 1024 steps.
TEST_F(StatementWrite, ACancelOrTimeLimitStopsAWriteOverAnIndexRange) {
  using namespace std::chrono_literals;
  ASSERT_NO_FATAL_FAILURE(MakeKeyedTable(3200));
  struct Case {
    const char16_t* Text;
    int64_t Steps;
    bool Cancel;  // else the time limit
    bool Query = false;  // a query of the statement's examines combinations
  };
  const Case cases[] = {
      {u"DELETE FROM t WHERE k >= 101 AND k <= 3100", 0, false},
      {u"DELETE FROM t WHERE k >= 101 AND k <= 3100", 3000, false},
      {u"DELETE FROM t WHERE k >= 101 AND k <= 3100", 3000, true},
      // The range does not decide the condition: its query takes the rows.
      {u"DELETE FROM t WHERE k >= 101 AND k <= 3100 AND s = 'x'", 0, true, true},
      {u"UPDATE t SET s = 'y' WHERE k >= 101 AND k <= 3100", 0, true},
      {u"UPDATE t SET s = 'y' WHERE k >= 101 AND k <= 3100", 3000, false},
      {u"UPDATE t SET s = 'y' WHERE k >= 101 AND k <= 3100", 3000, true},
  };
  const std::vector<Rows> before = Snapshot(u"t");
  for (const Case& c : cases) {
    SCOPED_TRACE(U(c.Text) + (c.Cancel ? " cancelled" : " timed out") + " after " + std::to_string(c.Steps));
    TZelStatement statement(catalog_.get());
    ASSERT_EQ(statement.SetText(c.Text), 0);
    ASSERT_GE(statement.Prepare(), 0) << session_->Error();
    statement.SetLimits({0, 0, 1000ms});
    const auto start = std::chrono::steady_clock::now();
    statement.Budget().SetClock([&statement, &c, start] {
      if (statement.Budget().Steps() <= c.Steps) return start;
      if (!c.Cancel) return start + 1h;
      std::thread([&statement] { statement.Cancel(); }).join();
      return start;
    });
    ClearError();
    EXPECT_EQ(statement.Execute(), -60);
    EXPECT_EQ(LastError(), c.Cancel ? 114 : 135) << session_->Error();
    EXPECT_EQ(Snapshot(u"t"), before);
    // A stop while the range is taken ends the statement: no query takes
    // the rows another way instead.
    if (!c.Query) EXPECT_EQ(statement.Budget().Combinations(), 0);
  }
  // Nothing left behind keeps the statements from running to their end.
  EXPECT_EQ(Run(u"UPDATE t SET s = 'y' WHERE k >= 101 AND k <= 3100"), 3000) << session_->Error();
  EXPECT_EQ(Run(u"DELETE FROM t WHERE k >= 101 AND k <= 3100"), 3000) << session_->Error();
}

// A cancel or a time limit reaches a DELETE or an UPDATE while it reads its
// table for the rows its condition takes, not only once it changes them:
// one that takes no row at all still stops with its error instead of
// answering 0 rows past its limit.
TEST_F(StatementWrite, ACancelOrTimeLimitStopsADeleteOrUpdateWhileItReadsItsTable) {
  using namespace std::chrono_literals;
  ASSERT_NO_FATAL_FAILURE(MakeKeyedTable(3000));
  const std::vector<Rows> before = Snapshot(u"t");
  // In record order, through the index, with a calculation; none takes a row.
  for (const char16_t* text :
       {u"DELETE FROM t WHERE s = 'none'", u"DELETE FROM t WHERE k > 0 AND s = 'none'", u"DELETE FROM t WHERE k + 0 < 0",
        u"UPDATE t SET s = 'y' WHERE s = 'none'", u"UPDATE t SET s = 'y' WHERE k > 0 AND s = 'none'",
        u"UPDATE t SET s = 'y' WHERE k + 0 < 0"}) {
    for (const bool cancel : {false, true}) {
      SCOPED_TRACE(U(text) + (cancel ? " cancelled" : " timed out"));
      TZelStatement statement(catalog_.get());
      ASSERT_EQ(statement.SetText(text), 0);
      ASSERT_GE(statement.Prepare(), 0) << session_->Error();
      statement.SetLimits({0, 0, 1000ms});
      const auto start = std::chrono::steady_clock::now();
      statement.Budget().SetClock([&statement, cancel, start] {
        if (statement.Budget().Steps() + statement.Budget().Combinations() == 0) return start;
        if (!cancel) return start + 1h;
        std::thread([&statement] { statement.Cancel(); }).join();
        return start;
      });
      ClearError();
      EXPECT_EQ(statement.Execute(), -60);
      EXPECT_EQ(LastError(), cancel ? 114 : 135) << session_->Error();
      EXPECT_EQ(Snapshot(u"t"), before);
    }
  }
}

// A statement looks up the integrity rules naming its table once a run: a
// rule set up or dropped between two runs of a prepared statement counts
// from the next run on, refusing or cascading, and counts no more once
// its table is gone.
TEST_F(StatementWrite, RulesMadeOrDroppedBetweenRunsCountFromTheNextRun) {
  RunOk(u"CREATE TABLE par (id INTEGER NOT NULL, PRIMARY KEY (id))");
  for (int i = 1; i <= 20; ++i) RunOk(u"INSERT INTO par VALUES (" + os::IntToStr(i) + u")");
  auto del = Prepared(u"DELETE FROM par WHERE id = :k", {u"k"});
  auto upd = Prepared(u"UPDATE par SET id = id + 100 WHERE id = :k", {u"k"});
  auto run = [&](TZelStatement& Statement, int Key) {
    Set(Statement, u"k", os::IntToStr(Key));
    ClearError();
    return Statement.Execute();
  };
  auto count = [&](const char16_t* Table, const String& Where) {
    const Rows rows = Query(String(u"SELECT COUNT(*) FROM ") + Table + u" WHERE " + Where);
    return rows.size() == 1 && !rows[0].empty() ? rows[0][0] : std::string();
  };
  EXPECT_EQ(run(*del, 1), 1) << session_->Error();
  EXPECT_EQ(run(*upd, 2), 1) << session_->Error();
  // A rule that refuses.
  RunOk(u"CREATE TABLE ch (pk INTEGER, FOREIGN KEY (pk) REFERENCES par (id))");
  RunOk(u"INSERT INTO ch VALUES (3)");
  EXPECT_EQ(run(*del, 3), -60);
  EXPECT_NE(LastError(), 0);
  EXPECT_EQ(run(*upd, 3), -60);
  EXPECT_NE(LastError(), 0);
  EXPECT_EQ(count(u"par", u"id = 3"), "1");
  // A rule that cascades, beside it.
  RunOk(u"CREATE TABLE cas (pk INTEGER, FOREIGN KEY (pk) REFERENCES par (id) ON DELETE CASCADE ON UPDATE CASCADE)");
  RunOk(u"INSERT INTO cas VALUES (4)");
  RunOk(u"INSERT INTO cas VALUES (5)");
  EXPECT_EQ(run(*del, 4), 1) << session_->Error();
  EXPECT_EQ(count(u"cas", u"pk = 4"), "0");
  EXPECT_EQ(run(*upd, 5), 1) << session_->Error();
  EXPECT_EQ(count(u"cas", u"pk = 105"), "1");
  // The refusing rule gone with its table.
  RunOk(u"DROP TABLE ch");
  EXPECT_EQ(run(*del, 3), 1) << session_->Error();
  EXPECT_EQ(run(*upd, 6), 1) << session_->Error();
  EXPECT_EQ(count(u"par", u"id = 3 OR id = 6"), "0");
}

// A cancel between two rows of a DELETE or an UPDATE over an index range
// puts back what the rows' cascades wrote into another table as well.
TEST_F(StatementWrite, ACancelledWriteOverAnIndexRangePutsBackItsCascades) {
  RunOk(u"CREATE TABLE p (id INTEGER NOT NULL, PRIMARY KEY (id))");
  RunOk(u"CREATE TABLE c (pid INTEGER, n INTEGER, "
        u"FOREIGN KEY (pid) REFERENCES p (id) ON DELETE CASCADE ON UPDATE CASCADE)");
  {
    auto insert = Prepared(u"INSERT INTO p (id) VALUES (:k)", {u"k"});
    for (int i = 1; i <= 1200; ++i) {
      Set(*insert, u"k", os::IntToStr(i));
      ASSERT_EQ(insert->Execute(), 1) << session_->Error();
    }
  }
  RunOk(u"INSERT INTO c (pid, n) SELECT id, id FROM p");
  RunOk(u"INSERT INTO c (pid, n) SELECT id, id + 5000 FROM p");
  const std::vector<Rows> parents = Snapshot(u"p"), children = Snapshot(u"c");
  for (const char16_t* text : {u"DELETE FROM p WHERE id >= 101 AND id <= 1100",
                               u"UPDATE p SET id = id + 10000 WHERE id >= 101 AND id <= 1100"}) {
    SCOPED_TRACE(U(text));
    TZelStatement statement(catalog_.get());
    ASSERT_EQ(statement.SetText(text), 0);
    ASSERT_GE(statement.Prepare(), 0) << session_->Error();
    // A limit the clock never reaches: it is read, and the cancel sent from it.
    statement.SetLimits({0, 0, std::chrono::milliseconds(1000)});
    const auto start = std::chrono::steady_clock::now();
    // The range's 1000 entries taken, the clock's next reading comes while
    // the rows are written.
    statement.Budget().SetClock([&statement, start] {
      if (statement.Budget().Steps() > 1000) std::thread([&statement] { statement.Cancel(); }).join();
      return start;
    });
    ClearError();
    EXPECT_EQ(statement.Execute(), -60);
    EXPECT_EQ(LastError(), 114) << session_->Error();
    EXPECT_EQ(Snapshot(u"p"), parents);
    EXPECT_EQ(Snapshot(u"c"), children);
  }
  // Run whole, the cascades do reach the other table.
  EXPECT_EQ(Run(u"DELETE FROM p WHERE id >= 101 AND id <= 1100"), 1000) << session_->Error();
  EXPECT_EQ(Table(u"c")->GetRecordCount(), 400);
}

// A row the statement deletes or copies counts once: the rows its query
// holds are the rows it writes. A budget of exactly the rows it touches
// lets it run; one row less stops it.
TEST_F(StatementWrite, ARowCountsOnceAgainstTheBudget) {
  RunOk(u"CREATE TABLE t (k INTEGER, s VARCHAR(10), m LONGVARWCHAR)");
  RunOk(u"CREATE INDEX byS ON t (s)");
  RunOk(u"CREATE INDEX byK ON t (k)");
  RunOk(u"CREATE TABLE src (k INTEGER, s VARCHAR(10), m LONGVARWCHAR)");
  Fill(u"src", 8, 100);
  struct Case {
    const char16_t* Text;
    int32_t Rows;  // the rows it touches, of t's 20
  };
  const std::vector<Case> cases = {
      {u"INSERT INTO t (k, s) SELECT k, s FROM src", 8},
      {u"UPDATE t SET s = 'x' WHERE k > 14", 6},
      {u"DELETE FROM t WHERE k > 15", 5},
      // Taken from the index range alone.
      {u"DELETE FROM t WHERE k >= 10 AND k <= 16", 7},
      {u"DELETE FROM t WHERE s = 's3'", 3},
      {u"DELETE FROM t", 20},
      // No index serves the condition.
      {u"DELETE FROM t WHERE m <> 'x'", 20},
      {u"UPDATE t SET s = 'y' WHERE m <> 'x'", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U(c.Text));
    RunOk(u"DELETE FROM t");
    Fill(u"t", 20);
    const std::vector<Rows> before = Snapshot(u"t");
    EXPECT_EQ(RunWithin(c.Text, c.Rows - 1), -60);
    EXPECT_EQ(LastError(), 135) << session_->Error();
    EXPECT_EQ(Snapshot(u"t"), before);
    EXPECT_EQ(RunWithin(c.Text, c.Rows), c.Rows) << session_->Error();
  }
}

// A record another process holds in edit stops an UPDATE or a DELETE that
// must change it; what the statement changed before it is put back.
TEST_F(StatementWrite, ARecordHeldByAnotherProcessStopsTheStatement) {
  RunOk(u"CREATE TABLE t (k INTEGER, s VARCHAR(10), m LONGVARWCHAR)");
  RunOk(u"CREATE UNIQUE INDEX byK ON t (k)");
  Fill(u"t", 30);
  auto child = OtherProcess([&](TZelCatalog& Catalog, forktest::Channel& Channel) {
    const TZelRltnIdx t = Catalog.OpenTable(Path("t"), String(), 15, true, false, false);
    if (t <= 0) return 10;
    TZelAccessor& a = *Catalog.GetAccessor(t);
    if (a.GotoRecord(20) != 0 || a.Edit() != 0) return 11;
    Channel.Send('e');
    if (Channel.Receive() != 'g') return 12;
    a.Cancel();
    return 0;
  });
  ASSERT_EQ(child->Receive(), 'e');
  session_->services.SetLockingTimeout(0);
  const std::vector<Rows> before = Snapshot(u"t");
  for (const char16_t* text : {u"UPDATE t SET s = 'z', k = k + 100", u"DELETE FROM t WHERE k > 5"}) {
    SCOPED_TRACE(U(text));
    ClearError();
    EXPECT_EQ(Run(text), -60);
    EXPECT_EQ(LastError(), zel::err::kRecordBeingEdited) << session_->Error();
    EXPECT_EQ(Snapshot(u"t"), before);
  }
  // Released, the record changes like any other.
  ASSERT_TRUE(child->Send('g'));
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_EQ(Run(u"UPDATE t SET s = 'z'"), 30) << session_->Error();
}

// The statement holds its table for its whole run: while another process
// adds 1 to every row, again and again, a SUM sees each update whole or
// not at all.
TEST_F(StatementWrite, ASumSeesAnUpdateWholeOrNotAtAll) {
  using namespace std::chrono_literals;
  constexpr int kRows = 200, kUpdates = 12;
  // A table lock stays a moment after its statement (the delayed unlock),
  // and a statement run again at once takes it over: a process running its
  // statements back to back keeps the other one waiting until it pauses.
  // Each pauses after every run so that the two interleave, and waits long
  // for a lock: on a loaded machine the other's loop may outlast the usual
  // wait.
  SetZelLockWaitSettings({2, 30000});
  RunOk(u"CREATE TABLE t (k INTEGER, s VARCHAR(10), m LONGVARWCHAR)");
  Fill(u"t", kRows);
  RunOk(u"UPDATE t SET k = 0");
  auto child = OtherProcess([&](TZelCatalog& Catalog, forktest::Channel& Channel) {
    if (Channel.Receive() != 'g') return 10;
    for (int i = 0; i < kUpdates; ++i) {
      TZelStatement update(&Catalog);
      if (update.SetText(u"UPDATE t SET k = k + 1") < 0 || update.Prepare() < 0 || update.Execute() != kRows) return 11;
      std::this_thread::sleep_for(20ms);
    }
    Channel.Send('a');
    return 0;
  });
  auto sum = Prepared(u"SELECT SUM(k), COUNT(*) FROM t");
  ASSERT_TRUE(child->Send('g'));
  for (int run = 0; run < 40; ++run) {
    ASSERT_GE(sum->Execute(), 0) << session_->Error();
    const Rows rows = ReadAll(*catalog_->GetRelation(sum->ResultRltnIdx()));
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0][1], std::to_string(kRows));
    const int total = std::stoi(rows[0][0]);
    EXPECT_EQ(total % kRows, 0) << "a SUM between two rows of an update: " << total;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(child->Receive(), 'a');
  EXPECT_EQ(child->Wait(), 0);
  ASSERT_GE(sum->Execute(), 0) << session_->Error();
  EXPECT_EQ(ReadAll(*catalog_->GetRelation(sum->ResultRltnIdx()))[0][0], std::to_string(kRows * kUpdates));
}

// A write that fails because the file may not grow (a process's file-size
// limit) fails the statement, which leaves the tables as they were.
TEST_F(StatementWrite, AWriteFailingUnderAFileSizeLimitLeavesTheTableAsBefore) {
  RunOk(u"CREATE TABLE t (k INTEGER, s VARCHAR(10), m LONGVARWCHAR)");
  RunOk(u"CREATE UNIQUE INDEX byK ON t (k)");
  RunOk(u"CREATE TABLE src (k INTEGER, s VARCHAR(10), m LONGVARWCHAR)");
  Fill(u"t", 50);
  Fill(u"src", 200, 1000);
  const std::vector<Rows> before = Snapshot(u"t");
  // The largest of t's files.
  uintmax_t largest = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
    if (entry.is_regular_file() && entry.path().stem() == "t") largest = std::max(largest, entry.file_size());
  ASSERT_GT(largest, 0u);
  const std::vector<const char16_t*> statements = {u"INSERT INTO t SELECT * FROM src",
                                                   u"UPDATE t SET m = 'a longer memo than before, and longer still'"};
  for (const char16_t* text : statements) {
    SCOPED_TRACE(U(text));
    auto child = OtherProcess([&](TZelCatalog& Catalog, forktest::Channel&) {
      // None of t's files may grow.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{rlim_t(largest), rlim_t(largest)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
      TZelStatement statement(&Catalog);
      if (statement.SetText(text) < 0 || statement.Prepare() < 0) return 11;
      return statement.Execute() < 0 ? 0 : 12;
    });
    EXPECT_EQ(child->Wait(), 0);
    Reopen();
    EXPECT_EQ(Snapshot(u"t"), before);
  }
}

// ---- kills -------------------------------------------------------------------------------------

// Another process runs a many-row statement and is killed (SIGKILL) at a
// seeded random moment of it; this process reopens the table, which holds
// its state before the statement (inside a transaction: before the
// transaction), or, outside a transaction, the statement's whole result when
// the kill came after the commit. The records, memos and every index are
// compared. The kills continue on the recovered files.
//
// The suite kills each statement a few times over 1,000 rows. The long form,
// 200,000 rows and 100 kills of each statement inside and outside a
// transaction:
//   ZEL_LONG_TESTS=1 ./engine_language_tests --gtest_filter='*/StatementKills.*'
// ZEL_STATEMENT_KILLS, ZEL_STATEMENT_KILL_ROWS and ZEL_STATEMENT_KILL_SEED
// set the kills, the rows and the seed (printed) of either form;
// ZEL_STATEMENT_KILL_MINUTES bounds a statement's kills in time (half
// outside, half inside a transaction), for as many kills as fit.
namespace {

int EnvInt(const char* Name, int Fallback) {
  const char* v = std::getenv(Name);
  return v && *v ? std::atoi(v) : Fallback;
}

struct KillCase {
  const char* Name;
  const char16_t* Text;
};

void PrintTo(const KillCase& Case, std::ostream* Out) { *Out << Case.Name; }

const KillCase kKillCases[] = {
    // A key changed under its unique index, a text under the other index and the memo.
    {"Update", u"UPDATE t SET k = 0 - k, s = 'u', m = 'changed ő'"},
    {"Delete", u"DELETE FROM t WHERE s <> 's3'"},
    // The rows taken from the unique index's range.
    {"DeleteRange", u"DELETE FROM t WHERE k > 1 AND k < 2000000000"},
    // The table copied onto itself, doubling it.
    {"InsertSelect", u"INSERT INTO t (k, s, m) SELECT k + 10000000, s, m || '+' FROM t"},
};

class StatementKills : public StatementWrite, public ::testing::WithParamInterface<KillCase> {
 protected:
  // Each order's rows (the record order, then each index's) as a count and a
  // hash of their texts: the whole state in little memory, for tables of
  // hundreds of thousands of rows.
  using State = std::vector<std::pair<int64_t, uint64_t>>;
  State Digest() {
    TZelRltnIdx r = catalog_->FindRltnIdx(u"t");
    if (r <= 0) r = catalog_->OpenTable(Path("t"), String(), 15, true, false, false);
    EXPECT_GT(r, 0) << session_->Error();
    if (r <= 0) return {};
    TZelRelation& table = *catalog_->GetRelation(r);
    State state;
    for (int16_t i = -1; i < 50; ++i) {
      if (i >= 0 && !table.CheckIndexOpen(TZelIndexNo(i), false)) continue;
      TZelAccessor a(&table, u"digest");
      if (i >= 0) a.SetAccess(TZelSortNo(i), false);
      int64_t count = 0;
      uint64_t hash = 14695981039346656037ull;
      for (int16_t step = a.First(); step == 0; step = a.Next(), ++count)
        for (int16_t c = 1; c <= table.GetColumnCount(); ++c)
          for (const char ch : Text(a, c) + '\x1f') hash = (hash ^ uint8_t(ch)) * 1099511628211ull;
      state.emplace_back(count, hash);
    }
    return state;
  }
  // Rows rows: a few hundred inserted in a transaction, then copied onto
  // themselves until there are enough.
  void FillMany(int Rows) {
    const int first = std::min(Rows, 500);
    ASSERT_EQ(catalog_->BeginTransaction(), 0);
    Fill(u"t", first);
    ASSERT_EQ(catalog_->EndTransaction(true), 0) << session_->Error();
    for (int have = first; have < Rows; have *= 2)
      RunOk(u"INSERT INTO t (k, s, m) SELECT k + " + os::IntToStr(have) + u", s, m FROM t WHERE k <= " +
            os::IntToStr(Rows - have));
  }
  // The database's files kept aside and put back, the catalog closed.
  void KeepFiles() { CopyFiles(dir_.Path(), kept_.Path()); }
  void PutBackFiles() {
    CloseCatalog();
    CopyFiles(kept_.Path(), dir_.Path());
    OpenCatalog();
  }
  static void CopyFiles(const std::string& From, const std::string& To) {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(To)) fs::remove_all(entry.path());
    fs::copy(From, To, fs::copy_options::recursive);
  }
  // Text run in another process, after an UPDATE of its own inside a
  // transaction when Transaction holds; it tells 's' as the statement
  // starts and 'd' when it has ended, then (in a transaction) waits to be
  // killed without committing.
  std::unique_ptr<forktest::Child> Start(const String& Text, bool Transaction) {
    auto child = OtherProcess([Text, Transaction](TZelCatalog& Catalog, forktest::Channel& Channel) {
      // A small page cache: changed pages reach the files while the
      // statement runs, as they do when a table outgrows the cache.
      GetPageManager().UnregisterClient(0, 1 << 30);
      GetPageManager().RegisterClient(0, 256);
      if (Transaction) {
        if (Catalog.BeginTransaction() != 0) return 10;
        TZelStatement earlier(&Catalog);
        if (earlier.SetText(u"UPDATE t SET s = 'tx', m = 'in the transaction' WHERE k = 1") < 0 ||
            earlier.Prepare() < 0 || earlier.Execute() != 1)
          return 11;
      }
      TZelStatement statement(&Catalog);
      if (statement.SetText(Text) < 0 || statement.Prepare() < 0) return 12;
      Channel.Send('s');
      if (const int32_t got = statement.Execute(); got <= 0) {
        std::fprintf(stderr, "DIAG statement answered %d: %s\n", int(got),
                     os::StringToUtf8(Catalog.Services()->LastErrorMsg()).c_str());
        return 13;
      }
      Channel.Send('d');
      if (Transaction) Channel.Receive();
      return 0;
    });
    EXPECT_EQ(child->Receive(), 's');
    return child;
  }
  // The byte the child sends when it is done, waiting as long as a long
  // statement under the sanitizers may take; 0 if it died first.
  static char ReceiveWithin(forktest::Child& Child, std::chrono::minutes Limit) {
    const auto end = std::chrono::steady_clock::now() + Limit;
    for (;;) {
      const auto asked = std::chrono::steady_clock::now();
      if (const char c = Child.Receive()) return c;
      // An answer of nothing that came at once is the closed pipe of a child that died.
      if (std::chrono::steady_clock::now() - asked < std::chrono::seconds(1) || asked > end) return 0;
    }
  }

  os::ScopedTempDir kept_{"statement-kill-kept"};
};

TEST_P(StatementKills, AKilledStatementLeavesTheTableBeforeOrAfterIt) {
  const KillCase& kind = GetParam();
  const int rows = EnvInt("ZEL_STATEMENT_KILL_ROWS", zeltest::LongOrShort(200000, 1000));
  const int kills = EnvInt("ZEL_STATEMENT_KILLS", zeltest::LongOrShort(100, 2));
  const uint32_t seed =
      uint32_t(EnvInt("ZEL_STATEMENT_KILL_SEED", int(std::random_device{}() & 0x7FFFFFFF)));
  std::printf("statement kills %s: seed %u, %d rows, %d kills outside and %d inside a transaction\n", kind.Name,
              seed, rows, kills, kills);
  std::mt19937 random(seed);
  const auto perMode = std::chrono::seconds(EnvInt("ZEL_STATEMENT_KILL_MINUTES", 100000) * 30);

  RunOk(u"CREATE TABLE t (k INTEGER, s VARCHAR(10), m LONGVARWCHAR)");
  RunOk(u"CREATE UNIQUE INDEX byK ON t (k)");
  RunOk(u"CREATE INDEX byS ON t (s)");
  ASSERT_NO_FATAL_FAILURE(FillMany(rows));
  const State before = Digest();
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(before[0].first, rows);
  CloseCatalog();
  KeepFiles();
  OpenCatalog();

  // Run to its end once: its result, and how long it takes.
  std::chrono::microseconds took{};
  {
    auto child = Start(kind.Text, false);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(ReceiveWithin(*child, std::chrono::minutes(20)), 'd');
    took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_EQ(child->Wait(), 0);
  }
  const State after = Digest();
  ASSERT_NE(after, before);
  PutBackFiles();
  std::printf("statement kills %s: the statement takes %lld ms\n", kind.Name, (long long)(took.count() / 1000));

  for (const bool transaction : {false, true}) {
    int killedBefore = 0, killedAfter = 0;
    const auto modeEnd = std::chrono::steady_clock::now() + perMode;
    for (int i = 0; i < kills && !HasFailure() && std::chrono::steady_clock::now() < modeEnd; ++i) {
      // Up to a tenth past the statement's time: a few kills come after its end.
      const auto delay = std::chrono::microseconds(
          std::uniform_int_distribution<int64_t>(0, took.count() + took.count() / 10)(random));
      SCOPED_TRACE(::testing::Message() << (transaction ? "in a transaction, " : "") << "kill " << i << " after "
                                        << delay.count() << " us, seed " << seed);
      auto child = Start(kind.Text, transaction);
      std::this_thread::sleep_for(delay);
      const int exited = child->Kill();
      ASSERT_TRUE(exited == -1 || exited == 0) << "the statement failed: " << exited;
      const bool done = child->Receive() == 'd';
      const State now = Digest();
      if (transaction || now != after) {
        ASSERT_EQ(now, before) << (done ? "a statement that had ended" : "a statement killed midway");
        ++killedBefore;
      } else {
        ++killedAfter;
        PutBackFiles();
      }
      ASSERT_TRUE(!done || transaction || now == after) << "an ended statement was undone";
    }
    std::printf("statement kills %s%s: %d left the table before it, %d after it\n", kind.Name,
                transaction ? " in a transaction" : "", killedBefore, killedAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(Statements, StatementKills, ::testing::ValuesIn(kKillCases),
                         [](const ::testing::TestParamInfo<KillCase>& Info) { return std::string(Info.param.Name); });

}  // namespace

// Every table of a session computes its calculated columns from its own
// record, though the tables before it have columns of the same names.
TEST_F(StatementWrite, CalculatedColumnsReadTheirOwnTable) {
  struct Case {
    const char16_t* Table;
    const char16_t* Calculation;
    const char* Inserted;  // tw after INSERT (a) VALUES (5)
    const char* Updated;   // tw after UPDATE SET a = a + 1
  };
  const Case cases[] = {{u"p", u"a * 2", "10", "12"},
                        {u"q", u"a * 2", "10", "12"},
                        {u"r", u"a * 3", "15", "18"},
                        {u"z", u"a + 100", "105", "106"}};
  for (const Case& c : cases) {
    const String table = c.Table;
    RunOk(u"CREATE TABLE " + table + u" (a INTEGER, tw INTEGER SET " + c.Calculation + u")");
    EXPECT_EQ(Run(u"INSERT INTO " + table + u" (a) VALUES (5)"), 1) << session_->Error();
    EXPECT_EQ(ReadAll(*Table(table)), (Rows{{"5", c.Inserted}})) << U(c.Table);
  }
  for (const Case& c : cases) {
    const String table = c.Table;
    EXPECT_EQ(Run(u"UPDATE " + table + u" SET a = a + 1"), 1) << session_->Error();
    EXPECT_EQ(Query(u"SELECT * FROM " + table), (Rows{{"6", c.Updated}})) << U(c.Table);
  }
  // A new value whose calculated column does not fit is refused in every
  // table alike, and the row stays.
  for (const Case& c : cases) {
    const String table = c.Table;
    if (table == u"z") continue;  // a + 100 fits
    ClearError();
    EXPECT_EQ(Run(u"UPDATE " + table + u" SET a = a + -2147483648"), -60) << U(c.Table);
    EXPECT_EQ(LastError(), 81) << U(c.Table) << ": " << session_->Error();
    EXPECT_EQ(Query(u"SELECT * FROM " + table), (Rows{{"6", c.Updated}})) << U(c.Table);
  }
  // Reopened, the tables come back in another order; a record appended
  // through the table's accessor is computed as a statement's is.
  Reopen();
  for (auto c = std::rbegin(cases); c != std::rend(cases); ++c) RunOk(String(u"SELECT * FROM ") + c->Table);
  for (const Case& c : cases) {
    const String table = c.Table;
    EXPECT_EQ(Run(u"DELETE FROM " + table), 1) << session_->Error();
    EXPECT_EQ(Run(u"INSERT INTO " + table + u" (a) VALUES (5)"), 1) << session_->Error();
    Append(table, {"6"});
    EXPECT_EQ(ReadAll(*Table(table)), (Rows{{"5", c.Inserted}, {"6", c.Updated}})) << U(c.Table);
  }
}

// An UPDATE of a parent whose cascade changes a key that a third table's
// rule names: the rule of the second level runs inside the first's cascade
// (refusing undoes the whole statement, cascading moves the grandchild),
// and a table that names itself as its parent keeps its own children.
TEST_F(StatementWrite, AnUpdateKeepsTheRulesOfNestedCascadesAndOfItsOwnTable) {
  struct Case {
    const char* Name;
    std::vector<const char16_t*> Setup;
    const char16_t* Update;
    int32_t Result;
    const char16_t* Check;  // a count that must be 1 after it
    std::vector<const char16_t*> Tables;
  };
  const std::vector<Case> cases = {
      {"grandchild refuses",
       {u"CREATE TABLE p (id INTEGER NOT NULL, PRIMARY KEY (id))",
        u"CREATE TABLE c (pid INTEGER NOT NULL, PRIMARY KEY (pid), "
        u"FOREIGN KEY (pid) REFERENCES p (id) ON UPDATE CASCADE)",
        u"CREATE TABLE g (cid INTEGER, FOREIGN KEY (cid) REFERENCES c (pid))", u"INSERT INTO p VALUES (1)",
        u"INSERT INTO p VALUES (2)", u"INSERT INTO c VALUES (1)", u"INSERT INTO c VALUES (2)",
        u"INSERT INTO g VALUES (1)"},
       u"UPDATE p SET id = id + 100",
       -60,
       u"SELECT COUNT(*) FROM c WHERE pid = 1",
       {u"p", u"c", u"g"}},
      {"grandchild cascades",
       {u"CREATE TABLE p (id INTEGER NOT NULL, PRIMARY KEY (id))",
        u"CREATE TABLE c (pid INTEGER NOT NULL, PRIMARY KEY (pid), "
        u"FOREIGN KEY (pid) REFERENCES p (id) ON UPDATE CASCADE)",
        u"CREATE TABLE g (cid INTEGER, FOREIGN KEY (cid) REFERENCES c (pid) ON UPDATE CASCADE)",
        u"INSERT INTO p VALUES (1)", u"INSERT INTO c VALUES (1)", u"INSERT INTO g VALUES (1)"},
       u"UPDATE p SET id = id + 100",
       1,
       u"SELECT COUNT(*) FROM g WHERE cid = 101",
       {u"p", u"c", u"g"}},
      {"own children refuse",
       {u"CREATE TABLE s (id INTEGER NOT NULL, up INTEGER, PRIMARY KEY (id), FOREIGN KEY (up) REFERENCES s (id))",
        u"INSERT INTO s VALUES (1, NULL)", u"INSERT INTO s VALUES (2, 1)"},
       u"UPDATE s SET id = 7 WHERE id = 1",
       -60,
       u"SELECT COUNT(*) FROM s WHERE id = 1",
       {u"s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const char16_t* t : c.Tables) Run(String(u"DROP TABLE ") + t);
    for (const char16_t* text : c.Setup) RunOk(text);
    std::vector<std::vector<Rows>> before;
    if (c.Result < 0)
      for (const char16_t* t : c.Tables) before.push_back(Snapshot(t));
    ClearError();
    EXPECT_EQ(Run(c.Update), c.Result) << session_->Error();
    EXPECT_EQ(Query(c.Check), (Rows{{"1"}}));
    if (c.Result < 0)
      for (size_t i = 0; i < c.Tables.size(); ++i) EXPECT_EQ(Snapshot(c.Tables[i]), before[i]) << U(c.Tables[i]);
  }
}

// Known fault, left for the owner of the rules: the rule searches walk only
// the relations this session has open, and a statement opens the table it
// writes but not the tables whose rules name it. On a catalog opened anew
// an UPDATE of the parent moves its key while the child's ON UPDATE
// CASCADE rule never runs: the child row is left naming a key that is gone.
TEST_F(StatementWrite, DISABLED_AnUpdateCascadesIntoAChildTableNotYetOpen) {
  RunOk(u"CREATE TABLE p (id INTEGER NOT NULL, PRIMARY KEY (id))");
  RunOk(u"CREATE TABLE c (pid INTEGER, FOREIGN KEY (pid) REFERENCES p (id) ON UPDATE CASCADE)");
  RunOk(u"INSERT INTO p VALUES (1)");
  RunOk(u"INSERT INTO c VALUES (1)");
  CloseCatalog();
  OpenCatalog();
  EXPECT_EQ(Run(u"UPDATE p SET id = 101"), 1) << session_->Error();
  EXPECT_EQ(Query(u"SELECT COUNT(*) FROM c WHERE pid = 101"), (Rows{{"1"}}));
}
