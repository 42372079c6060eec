// SELECT, UPDATE and DELETE over an indexed table and its unindexed twin:
// the same rows in both, the same statement run on each with the same
// parameter values, the twin's condition an OR that keeps every row to the
// whole condition. Whatever an index range takes, the twin takes by
// checking every row: the answers, the rows selected and the tables after
// a write must agree.
#include <algorithm>
#include <optional>

#include "engine/language/tests/SqlSelectSupport.h"
#include "engine/storage/tables/ZelRelation.h"

namespace {

using namespace selecttest;

class IndexedTwin : public SelectTest {
 protected:
  // A statement parameter: its declared type and size, and its value (none:
  // a null).
  struct Param {
    const char16_t* Name;
    int16_t Type;
    int32_t Size;
    std::optional<std::string> Value;
  };
  // The verbs a condition is tried with; "#" stands for the table.
  static constexpr const char* kVerbs[] = {"SELECT * FROM # WHERE ", "UPDATE # SET id = id + 1000 WHERE ",
                                           "DELETE FROM # WHERE "};

  // Tables o and p of Columns (a text after the table's name up to the
  // last column's definition, "id INTEGER" added), each row of Values in
  // both.
  void MakeTwins(const std::string& Columns, const std::vector<std::string>& Values) {
    for (const char* table : {"o", "p"})
      RunOk(os::Utf8ToString(std::string("CREATE TABLE ") + table + " " + Columns + ", id INTEGER)"));
    for (size_t i = 0; i < Values.size(); ++i)
      for (const char16_t* table : {u"o", u"p"}) Append(table, {Values[i], std::to_string(i)});
  }
  void DropTwins() { RunOk(u"DROP TABLE o; DROP TABLE p"); }

  // An index of o on its first column that keys only the first Chars
  // characters of its text.
  void CreateCutIndex(int Chars) {
    TZelRelation& o = *Table(u"o");
    std::unique_ptr<TZelSortDef> def;
    ASSERT_EQ(o.CalcIndexDefinition(u"v", false, def), 0) << session_->Error();
    const TZelColumnDef& column = *o.GetColumnDef(1);
    const int width = column.DataType->ColumnType() == zel::ctWideString ? 2 : 1;
    def->Items[0].Size = int16_t(KeyPartHeaderSize(column) + width * Chars);
    ASSERT_LT(def->Items[0].Size, column.Size);
    def->SetSize(CalcIndexInfoSize(*def, o.GetLevel()));
    def->SetName(u"byV");
    ASSERT_GE(o.CreateIndex(*def, o.GetCapacity(), nullptr), 0) << session_->Error();
  }

  // One statement on o, its copy on p, both prepared with the parameters
  // declared.
  struct Twins {
    std::unique_ptr<TZelStatement> On[2];
    std::string Text[2];
  };
  Twins PrepareOnTwins(const std::string& Verb, const std::string& Where, const std::vector<Param>& Params) {
    Twins twins;
    for (int t = 0; t < 2; ++t) {
      auto& statement = twins.On[t];
      statement = std::make_unique<TZelStatement>(catalog_.get());
      for (const Param& p : Params) EXPECT_EQ(statement->AddParameter(p.Name, p.Type, p.Size), 0);
      std::string& text = twins.Text[t];
      text = Verb;
      text.replace(text.find('#'), 1, t ? "p" : "o");
      text += t ? "(" + Where + ") OR id < -1" : Where;
      EXPECT_EQ(statement->SetText(os::Utf8ToString(text)), 0) << text << ": " << session_->Error();
      EXPECT_EQ(statement->Prepare(), 0) << text << ": " << session_->Error();
    }
    return twins;
  }
  struct Outcome {
    int32_t Answer;
    Rows Selected;  // sorted
  };
  // Both run with the values of Params: the same answer, the same rows
  // selected, the same tables after it. What o gave.
  Outcome RunOnTwins(Twins& Statements, const std::vector<Param>& Params) {
    int32_t answers[2] = {0, 0};
    Rows selected[2];
    for (int t = 0; t < 2; ++t) {
      TZelStatement& statement = *Statements.On[t];
      for (const Param& p : Params) {
        const String value = p.Value ? os::Utf8ToString(*p.Value) : String();
        EXPECT_EQ(statement.SetParamValue(p.Name, value.c_str(), p.Value ? int32_t(value.size()) : -1), 0);
      }
      ClearError();
      answers[t] = statement.Execute();
      EXPECT_GE(answers[t], 0) << Statements.Text[t] << ": " << session_->Error();
      if (answers[t] >= 0 && statement.ResultRltnIdx() > 0) selected[t] = Sorted(ReadAll(Result(statement)));
    }
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(selected[0], selected[1]);
    EXPECT_EQ(Sorted(ReadAll(*Table(u"o"))), Sorted(ReadAll(*Table(u"p"))));
    return {answers[0], selected[0]};
  }

  // A column v that holds no null, of a type a parameter is declared with,
  // the rows' values, and another value of the type.
  struct NotNullColumn {
    const char* Columns;
    int16_t Type;
    int32_t Size;
    std::vector<std::string> Values;
    const char* Value;
  };
  static std::vector<NotNullColumn> NotNullColumns() {
    return {
        {"(v INTEGER NOT NULL", zel::ctInteger, 0, {"-1", "0", "1", "2", "7"}, "0"},
        {"COLLATE Hungarian (v VARWCHAR(8) NOT NULL", zel::ctWideString, 20, {"", "a", "cs", "ccs", "d"}, "c"},
        {"(v DATE NOT NULL", zel::ctDate, 0, {"01.01.2020", "05.03.2014", "31.12.1899"}, "01.01.2000"},
        {"(v DOUBLE NOT NULL", zel::ctFloat, 0, {"-1.5", "0", "2.25", "1e300"}, "0.5"},
    };
  }

  // A column v keyed by an index of its first Chars characters.
  struct CutColumn {
    const char* Columns;
    int Chars;
  };
  using Bounds = std::pair<const char*, const char*>;
  // Each condition (on :lo and :hi) over each cut column of the words, run
  // as SELECT, UPDATE and DELETE with each pair of bounds.
  void RunOnCutTwins(const std::vector<CutColumn>& Cuts, const std::vector<std::string>& Words,
                     const std::vector<const char*>& Conditions, const std::vector<Bounds>& Pairs) {
    for (const CutColumn& c : Cuts) {
      for (const char* where : Conditions) {
        SCOPED_TRACE(std::string(c.Columns) + " cut to " + std::to_string(c.Chars) + ": " + where);
        MakeTwins(c.Columns, Words);
        CreateCutIndex(c.Chars);
        // DELETE last: the rows it leaves are the same in both.
        for (const char* verb : kVerbs) {
          const std::vector<Param> params{{u"lo", zel::ctWideString, 20, {}}, {u"hi", zel::ctWideString, 20, {}}};
          Twins twins = PrepareOnTwins(verb, where, params);
          for (const auto& [lo, hi] : Pairs) {
            SCOPED_TRACE(std::string(verb) + lo + " " + hi);
            RunOnTwins(twins, {{u"lo", zel::ctWideString, 20, lo}, {u"hi", zel::ctWideString, 20, hi}});
          }
        }
        DropTwins();
      }
    }
  }
};

// An index may key a text by its first characters only, and a cut text
// need not sort where the whole one does. Under the Hungarian collation
// "ccs" is two "cs" and sorts above "cd", but is keyed as "cc", below it;
// "dzs" is one letter and sorts above "dz", keyed as "dz"; upper and lower
// case tie and accents count last. Under the built-in collation an accent
// decides only where the letters tie: "áa" sorts below "ab" but is keyed
// as "á", above "a". A range keyed by such cut texts may leave out rows
// whose whole text it holds; every row of o must be taken as the twin
// takes it, by SELECT, UPDATE and DELETE alike.
TEST_F(IndexedTwin, ACutTextIndexTakesTheRowsAFullScanTakes) {
  // The Hungarian letters of two and three characters, their doubled forms,
  // accents and case.
  const std::vector<std::string> words{
      "a",   "\xC3\xA1", "aa",  "\xC3\xA1" "a", "ab",  "A",   "b",   "c",    "cc",  "ccs", "ccsa", "cd",
      "cs",  "CS",       "Cs",  "csa",          "cz",  "d",   "dd",  "ddz",  "ddzs", "dz",  "dzs", "dzsa",
      "e",   "g",        "ggy", "gy",           "gz",  "l",   "lly", "ly",   "lz",  "n",   "nny", "ny",
      "nz",  "o",        "\xC3\xB6", "\xC5\x91", "oz", "s",  "ssz", "sz",   "sza", "t",   "tty", "ty",
      "tz",  "u",        "\xC3\xBC", "\xC5\xB1", "z",  "zs", "zzs", "zsa",  "zz"};
  RunOnCutTwins({{"COLLATE Hungarian (v VARWCHAR(8) NOT NULL", 2},
                 {"COLLATE Hungarian (v VARWCHAR(8) NOT NULL", 1},
                 {"COLLATE Hungarian (v VARCHAR(8) NOT NULL", 2},
                 {"(v VARWCHAR(8) NOT NULL", 1}},
                words, {"v > :lo AND v < :hi", "v >= :lo AND v <= :hi", "v BETWEEN :lo AND :hi", "v = :lo"},
                {{"cd", "d"}, {"cc", "cz"}, {"cs", "d"}, {"d", "dzs"}, {"dz", "e"}, {"gz", "h"}, {"lz", "m"},
                 {"nz", "o"}, {"sz", "t"}, {"tz", "u"}, {"zs", "zz"}, {"a", "ab"}, {"aa", "b"}, {"o", "p"},
                 {"CS", "cz"}});
}

// Under the built-in collation a cut index still serves an equality and a
// LIKE prefix: every letter is one character, so a text equal to the bound
// or beginning with the prefix is keyed equal to the bound's cut or
// beginning with it, whatever its accents, its case or its "ß".
TEST_F(IndexedTwin, ACutBuiltinIndexTakesTheRowsOfAPrefixAFullScanTakes) {
  const std::vector<std::string> words{
      "a",  "\xC3\xA1", "aa", "\xC3\xA1" "a", "a\xC3\xA1", "ab", "Ab", "AB", "\xC3\x81" "b", "abc", "ab\xC3\xA7",
      "b",  "s",        "ss", "\xC3\x9F",     "\xC3\x9F" "a",  "s\xC3\x9F", "ssa", "st", "sz", "^a", " a", "a^"};
  std::vector<Bounds> patterns;
  for (const char* pattern : {"a%", "A%", "\xC3\xA1%", "ab%", "AB%", "\xC3\xA1" "a%", "a_%", "ab_", "a%b", "s%", "ss%",
                              "\xC3\x9F%", "s\xC3\x9F%", " a%", "^%", "a", "ab"})
    patterns.emplace_back(pattern, "zz");
  RunOnCutTwins({{"(v VARWCHAR(8) NOT NULL", 1},
                 {"(v VARWCHAR(8) NOT NULL", 2},
                 {"(v VARCHAR(8) NOT NULL", 1},
                 {"(v VARCHAR(8) NOT NULL", 3}},
                words, {"v LIKE :lo", "v = :lo", "v LIKE :lo AND v <> :hi"}, patterns);
}

// A typed parameter holding a null, compared with a column that holds no
// null: the comparison is unknown on every row, so SELECT finds no row and
// UPDATE and DELETE touch none, whether an index on the column gives a
// range or not. :y holds a value of the type.
TEST_F(IndexedTwin, ANullParameterAgainstANotNullColumnTakesNoRow) {
  const char* conditions[] = {"v = :x",        "v < :x",       "v <= :x",        "v > :x",
                              "v >= :x",       "v <> :x",      ":x < v",         "v BETWEEN :x AND :y",
                              "v BETWEEN :y AND :x", "v IN (:x, :x)", "v > :y AND v < :x"};
  for (const NotNullColumn& c : NotNullColumns()) {
    for (const char* index : {"", "CREATE INDEX byV ON o (v)"}) {
      SCOPED_TRACE(std::string(c.Columns) + " " + index);
      MakeTwins(c.Columns, c.Values);
      if (*index) RunOk(os::Utf8ToString(index));
      for (const char* verb : kVerbs) {
        for (const char* where : conditions) {
          SCOPED_TRACE(std::string(verb) + where);
          const std::vector<Param> params{{u"x", c.Type, c.Size, std::nullopt}, {u"y", c.Type, c.Size, c.Value}};
          Twins twins = PrepareOnTwins(verb, where, params);
          const Outcome outcome = RunOnTwins(twins, params);
          EXPECT_EQ(outcome.Answer, 0);
          EXPECT_EQ(outcome.Selected, Rows{});
        }
      }
      {
        // Written into the column, the null is refused, and nothing is added.
        TZelStatement insert(catalog_.get());
        ASSERT_EQ(insert.AddParameter(u"x", c.Type, c.Size), 0);
        ASSERT_EQ(insert.SetText(u"INSERT INTO o (v, id) VALUES (:x, 99)"), 0);
        ASSERT_EQ(insert.Prepare(), 0) << session_->Error();
        ASSERT_EQ(insert.SetParamValue(u"x", u"", -1), 0);
        EXPECT_LT(insert.Execute(), 0);
      }
      EXPECT_EQ(Table(u"o")->GetRecordCount(), int32_t(c.Values.size()));
      DropTwins();
    }
  }
}

// A null written into a column that holds none, from a parameter that may
// hold a null or from another table's column: every way of writing it is
// refused and leaves the table as it was, with an index on the column or
// not. A copy from a query stored the column's default in its place.
TEST_F(IndexedTwin, ANullParameterWrittenIntoANotNullColumnIsRefused) {
  const char* writes[] = {"INSERT INTO o (v, id) VALUES (:x, 99)",
                          "UPDATE o SET v = :x",
                          "UPDATE o SET v = :x WHERE id = 1",
                          "UPDATE o SET id = 5, v = :x WHERE v = v",
                          "INSERT INTO o (v, id) SELECT :x, 99 FROM p",
                          "INSERT INTO o (id, v) SELECT id + 10, :x FROM p WHERE id = 0",
                          "INSERT INTO o (v, id) SELECT v, id FROM q",
                          "INSERT INTO o SELECT * FROM q"};
  for (const NotNullColumn& c : NotNullColumns()) {
    for (const char* index : {"", "CREATE INDEX byV ON o (v)"}) {
      SCOPED_TRACE(std::string(c.Columns) + " " + index);
      MakeTwins(c.Columns, c.Values);
      if (*index) RunOk(os::Utf8ToString(index));
      // q's first row holds a value, its second a null: the copy of the
      // first is undone when the second is refused.
      std::string nullable = c.Columns;
      nullable.erase(nullable.find(" NOT NULL"), 9);
      RunOk(os::Utf8ToString("CREATE TABLE q " + nullable + ", id INTEGER)"));
      Append(u"q", {c.Values.back(), "1"});
      Append(u"q", {"NULL", "2"});
      const Rows before = Sorted(ReadAll(*Table(u"o")));
      for (const char* write : writes) {
        SCOPED_TRACE(write);
        TZelStatement statement(catalog_.get());
        ASSERT_EQ(statement.AddParameter(u"x", c.Type, c.Size), 0);
        ASSERT_EQ(statement.SetText(os::Utf8ToString(write)), 0) << session_->Error();
        ASSERT_GE(statement.Prepare(), 0) << session_->Error();
        ASSERT_EQ(statement.SetParamValue(u"x", u"", -1), 0);
        EXPECT_LT(statement.Execute(), 0);
        EXPECT_EQ(Sorted(ReadAll(*Table(u"o"))), before);
      }
      RunOk(u"DROP TABLE q");
      DropTwins();
    }
  }
}

}  // namespace

// A range walked through its index over many index pages, the statement
// prepared once and run again after each change of its table: keys moved
// into, out of and inside the range, rows deleted and added, the index
// made again. Every run takes the rows the twin's full scan takes, however
// the walk took its entries along at the last run.
TEST_F(IndexedTwin, ARangeRunAgainAfterEachChangeOfItsTableTakesWhatAFullScanTakes) {
  std::vector<std::string> values;
  for (int row = 1; row <= 3000; ++row) values.push_back(row % 97 == 0 ? "NULL" : std::to_string(row * 37 % 500));
  MakeTwins("(v INTEGER", values);
  RunOk(u"CREATE INDEX byV ON o (v)");
  const std::vector<Param> params{{u"lo", zel::ctInteger, 0, {}}, {u"hi", zel::ctInteger, 0, {}}};
  Twins twins = PrepareOnTwins("SELECT * FROM # WHERE ", "v >= :lo AND v < :hi", params);
  const std::vector<Param> bounds{{u"lo", zel::ctInteger, 0, "100"}, {u"hi", zel::ctInteger, 0, "400"}};
  EXPECT_GT(RunOnTwins(twins, bounds).Selected.size(), 1000u);
  const char* const changes[] = {
      "UPDATE # SET v = v + 250 WHERE v >= 300 AND v < 320",
      "UPDATE # SET v = v - 1 WHERE v >= 200 AND v < 260",
      "DELETE FROM # WHERE v >= 120 AND v < 200",
      "INSERT INTO # (v, id) VALUES (150, 9001)",
      "UPDATE # SET v = 101 WHERE v IS NULL",
  };
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    for (const char* table : {"o", "p"}) {
      std::string text = change;
      text.replace(text.find('#'), 1, table);
      RunOk(os::Utf8ToString(text));
    }
    RunOnTwins(twins, bounds);
  }
  SCOPED_TRACE("the index made again");
  RunOk(u"DROP INDEX o.byV");
  RunOk(u"CREATE INDEX byV ON o (v)");
  RunOnTwins(twins, bounds);
  for (auto& statement : twins.On) statement.reset();
  DropTwins();
}
