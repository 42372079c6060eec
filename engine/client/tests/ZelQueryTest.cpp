// The query component: statements with parameters run and opened through the
// statement calls, parameter kinds passed as values, the SQL error's shape,
// the other failures, the master data source, live results and the
// database's Execute.
#include <cstdlib>
#include <functional>
#include <random>

#include "engine/client/ZelQuery.h"
#include "engine/client/tests/TableTestSupport.h"
#include "platform/os/DateTimeTypes.h"

namespace {

using namespace dstest;
using tabletest::Message;
using zelds::ENoResultSet;
using zelds::EVelmoSQLError;
using zelds::TZelQuery;

class QueryTest : public tabletest::TableTestBase {
 protected:
  void TearDown() override {
    queries_.clear();
    sources_.clear();
    TableTestBase::TearDown();
  }
  TZelQuery& NewQuery(const String& Sql = String(), const String& Name = String()) {
    queries_.push_back(std::make_unique<TZelQuery>());
    TZelQuery& q = *queries_.back();
    if (!Name.empty()) q.SetName(Name);
    q.SetDatabaseName(u"DB");
    if (!Sql.empty()) q.SetSQLW(Sql);
    return q;
  }
  TDataSource& NewSource(TDataSet& DataSet) {
    sources_.push_back(std::make_unique<TDataSource>());
    sources_.back()->SetDataSet(&DataSet);
    return *sources_.back();
  }
  int32_t Exec(const String& Sql) {
    TZelQuery q;
    q.SetDatabaseName(u"DB");
    q.SetSQLW(Sql);
    q.ExecSQL();
    return q.RowsAffected();
  }
  // "Codes": KOD (wide string of 6) and MEGNEV (wide string of 40), with
  // the rows given.
  void MakeCodes(const std::vector<std::pair<std::string, std::string>>& Rows) {
    Exec(u"CREATE TABLE Codes (KOD VARWCHAR(6), MEGNEV VARWCHAR(40))");
    TZelQuery& insert = NewQuery(u"INSERT INTO Codes (KOD, MEGNEV) VALUES (:K, :M)");
    insert.ParamByName(u"K").SetAsWideString(u"");
    insert.ParamByName(u"K").SetSize(6);
    insert.ParamByName(u"M").SetAsWideString(u"");
    insert.ParamByName(u"M").SetSize(40);
    insert.Prepare();
    for (const auto& [kod, megnev] : Rows) {
      insert.ParamByName(u"K").SetAsWideString(U(kod));
      insert.ParamByName(u"M").SetAsWideString(U(megnev));
      insert.ExecSQL();
      ASSERT_EQ(insert.RowsAffected(), 1);
    }
  }
  // The values of Field from the first record to the last.
  static std::vector<std::string> Column(TDataSet& D, const String& Field) {
    std::vector<std::string> values;
    for (D.First(); !D.Eof(); D.Next()) values.push_back(A(D.FieldByName(Field).AsString()));
    return values;
  }

  // Every row from the first to the last, as "value|value|..." per row.
  static std::vector<std::string> Rows(TDataSet& D) {
    std::vector<std::string> out;
    for (D.First(); !D.Eof(); D.Next()) {
      std::string row;
      for (int f = 0; f < D.FieldCount(); ++f) row += A(D.Fields(f).AsString()) + "|";
      out.push_back(row);
    }
    return out;
  }

  std::vector<std::unique_ptr<TZelQuery>> queries_;
  std::vector<std::unique_ptr<TDataSource>> sources_;
};

const std::vector<std::pair<std::string, std::string>> kCodes = {
    {"1111", "Ács"},        {"1112", "Asztalos"}, {"2111", "Bádogos"},  {"2112", "Ábrázoló"},
    {"3111", "Villanyász"}, {"3112", "Asszisztens"}, {"4111", "Kőműves"}, {"4112", "Abroncsos"}};

// ---- selecting with parameters ----------------------------------------------------------------

TEST_F(QueryTest, ParameterisedSelectIsWalkedRerunAndPreparedOnce) {
  MakeCodes(kCodes);
  TZelQuery& q = NewQuery(u"SELECT KOD, MEGNEV FROM Codes\nWHERE MEGNEV LIKE :Prefix AND KOD >= :Lo AND KOD <= :Hi\n"
                          u"ORDER BY KOD");
  ASSERT_EQ(q.Params().Count(), 3);
  EXPECT_EQ(A(q.Text()),
            "SELECT KOD, MEGNEV FROM Codes\r\nWHERE MEGNEV LIKE ? AND KOD >= ? AND KOD <= ?\r\nORDER BY KOD\r\n");
  struct Case {
    std::string Prefix, Lo, Hi;
    std::vector<std::string> Codes;
  };
  const std::vector<Case> cases = {
      {"A%", "1000", "9999", {"1112", "3112", "4112"}},
      {"A%", "1000", "3999", {"1112", "3112"}},
      {"%", "2000", "2999", {"2111", "2112"}},
      {"Z%", "0", "9", {}},
  };
  // Values that hold quotes and SQL travel as values.
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Prefix + " " + c.Lo + " " + c.Hi);
      q.ParamByName(u"Prefix").SetAsWideString(U(c.Prefix));
      q.ParamByName(u"Prefix").SetSize(40);
      q.ParamByName(u"Lo").SetAsWideString(U(c.Lo));
      q.ParamByName(u"Lo").SetSize(6);
      q.ParamByName(u"Hi").SetAsWideString(U(c.Hi));
      q.ParamByName(u"Hi").SetSize(6);
      if (prepared && !q.Prepared()) q.Prepare();
      const int16_t stmt = q.StmtHandle();
      q.Open();
      EXPECT_EQ(Column(q, u"KOD"), c.Codes);
      if (!c.Codes.empty()) {
        q.First();
        EXPECT_EQ(A(q.FieldByName(u"MEGNEV").AsString()),
                  std::find_if(kCodes.begin(), kCodes.end(), [&](auto& r) { return r.first == c.Codes[0]; })->second);
      }
      // Not prepared by the caller: the statement was freed at open.
      if (!prepared) EXPECT_EQ(q.StmtHandle(), 0);
      if (prepared) EXPECT_EQ(q.StmtHandle(), stmt);
      q.Close();
      // Closing unprepares.
      EXPECT_FALSE(q.Prepared());
    }
  }

  // Shown through a data link.
  q.ParamByName(u"Prefix").SetAsWideString(u"%");
  q.ParamByName(u"Lo").SetAsWideString(u"1111");
  q.ParamByName(u"Hi").SetAsWideString(u"9999");
  TDataSource& source = NewSource(q);
  TCountingLink link(4);
  link.SetDataSource(&source);
  q.Open();
  EXPECT_TRUE(link.Active());
  EXPECT_EQ(link.RecordCount(), 4);
  q.Next();
  EXPECT_GT(link.Scrolls + link.Changes, 0);
  link.SetDataSource(nullptr);
}

// A closed query keeps its ring's buffers for the next open: a text whose
// rows are longer or shorter than the last one's gets buffers of its own
// size, and nothing of an earlier open's rows shows in a later one's.
TEST_F(QueryTest, AQueryReopenedOnTextsOfOtherRowSizesShowsEachTextsRows) {
  MakeCodes(kCodes);
  Exec(u"INSERT INTO Codes (KOD) VALUES ('5111')");
  TZelQuery& q = NewQuery();
  TDataSource& source = NewSource(q);
  TCountingLink link(4);
  link.SetDataSource(&source);
  const struct {
    const char16_t* Text;
    const char16_t* Field;
    std::vector<std::string> Values;
  } cases[] = {
      {u"SELECT KOD FROM Codes WHERE KOD < '2' ORDER BY KOD", u"KOD", {"1111", "1112"}},
      {u"SELECT KOD, MEGNEV FROM Codes WHERE KOD >= '4' ORDER BY KOD", u"MEGNEV", {"Kőműves", "Abroncsos", ""}},
      {u"SELECT MEGNEV, KOD, MEGNEV AS M2 FROM Codes ORDER BY KOD", u"M2",
       {"Ács", "Asztalos", "Bádogos", "Ábrázoló", "Villanyász", "Asszisztens", "Kőműves", "Abroncsos", ""}},
  };
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases) {
      SCOPED_TRACE(A(c.Text));
      q.SetSQLW(c.Text);
      q.Open();
      EXPECT_EQ(Column(q, c.Field), c.Values);
      q.Close();
    }
  link.SetDataSource(nullptr);
}

TEST_F(QueryTest, QuotesAndStatementTextInValuesAreData) {
  MakeCodes({{"1", "O'Brien"}, {"2", "x' OR '1'='1"}});
  TZelQuery& q = NewQuery(u"SELECT KOD FROM Codes WHERE MEGNEV = :N");
  for (const auto& [value, expected] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"O'Brien", {"1"}}, {"x' OR '1'='1", {"2"}}, {"' OR ''='", {}}}) {
    q.ParamByName(u"N").SetAsWideString(U(value));
    q.Open();
    EXPECT_EQ(Column(q, u"KOD"), expected) << value;
    q.Close();
  }
}

// ---- parameter kinds --------------------------------------------------------------------------

TEST_F(QueryTest, ParameterKindsTravelAsValues) {
  const TDateTime day = EncodeDate(2014, 3, 5);
  const TDateTime time = EncodeTime(13, 45, 10, 250);
  struct Case {
    std::string Name, Type;
    std::function<void(TParam&)> Set;
    std::string Expected;  // the field's AsString of the row read back
    bool InWhere;          // the SELECT's WHERE compares with the parameter
  };
  const std::vector<Case> cases = {
      {"string", "VARWCHAR(40)", [](TParam& p) { p.SetAsWideString(U("Árvíztűrő \"tükör\" 'fúró'")); },
       "Árvíztűrő \"tükör\" 'fúró'", true},
      {"smallint", "SMALLINT", [](TParam& p) { p.SetAsSmallInt(-32000); }, "-32000", true},
      {"integer", "INTEGER", [](TParam& p) { p.SetAsInteger(2000000000); }, "2000000000", true},
      {"largeint", "BIGINT", [](TParam& p) { p.SetAsLargeInt(9000000000123LL); }, "9000000000123", true},
      {"float", "DOUBLE", [](TParam& p) { p.SetAsFloat(-1.5e-3); }, "-0.0015", true},
      {"currency", "DOUBLE", [](TParam& p) { p.SetAsCurrency(1234.56); }, "1234.56", true},
      {"date", "DATE", [&](TParam& p) { p.SetAsDate(day); }, "05.03.2014", true},
      {"time", "TIME", [&](TParam& p) { p.SetAsTime(time); }, "13:45:10.250", true},
      {"datetime", "TIMESTAMP", [&](TParam& p) { p.SetAsDateTime(day + time); }, "05.03.2014 13:45:10.250", true},
      {"boolean", "BOOLEAN", [](TParam& p) { p.SetAsBoolean(true); }, "True", true},
      // The engine compares no blobs: read back by the row's Id.
      {"blob", "LONGVARBINARY", [](TParam& p) { p.SetAsBlob({0, 1, 2, 0xFF, 'x'}); }, "", false},
      {"null", "INTEGER",
       [](TParam& p) {
         p.SetDataType(ftInteger);
         p.Clear();
       },
       "", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const String table = os::Format(u"K%d", ++n);
    Exec(os::Format(u"CREATE TABLE %s (Id INTEGER, V %s)", table, U(c.Type)));
    TZelQuery& insert = NewQuery(os::Format(u"INSERT INTO %s (Id, V) VALUES (1, :V)", table));
    c.Set(insert.ParamByName(u"V"));
    insert.ExecSQL();
    EXPECT_EQ(insert.RowsAffected(), 1);

    TZelQuery& select = NewQuery(c.InWhere ? os::Format(u"SELECT Id, V FROM %s WHERE V = :V", table)
                                           : os::Format(u"SELECT Id, V FROM %s WHERE Id = 1", table));
    if (c.InWhere) c.Set(select.ParamByName(u"V"));
    select.Open();
    ASSERT_FALSE(select.Eof());
    TField& v = select.FieldByName(u"V");
    if (c.Name == "null") {
      EXPECT_TRUE(v.IsNull());
    } else if (c.Name == "blob") {
      auto stream = select.CreateBlobStream(v, bmRead);
      // The stream's size counts the blob's header word; a read gives the data.
      std::vector<uint8_t> bytes(size_t(stream->GetSize()));
      bytes.resize(size_t(stream->Read(bytes.data(), int64_t(bytes.size()))));
      EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 1, 2, 0xFF, 'x'}));
    } else if (c.Name == "date" || c.Name == "time" || c.Name == "datetime") {
      const TDateTime expected = c.Name == "date" ? day : c.Name == "time" ? time : day + time;
      EXPECT_NEAR(v.AsDateTime(), expected, 1e-8);
    } else if (c.Name == "boolean") {
      EXPECT_TRUE(v.AsBoolean());
    } else if (c.Name == "float" || c.Name == "currency") {
      EXPECT_DOUBLE_EQ(v.AsFloat(), std::stod(c.Expected));
    } else {
      EXPECT_EQ(A(v.AsString()), c.Expected);
    }
    select.Next();
    EXPECT_TRUE(select.Eof());
  }
}

// A parameter holding a null, compared with a column that holds no null:
// the comparison is unknown on every row, so the query opens with no row
// and UPDATE and DELETE touch none, with an index on the column or not.
TEST_F(QueryTest, ANullParameterAgainstANotNullColumnFindsNoRow) {
  struct Case {
    std::string Type;
    TFieldType Kind;
    std::function<void(TParam&)> Set;  // a value of the column's
  };
  const std::vector<Case> cases = {
      {"INTEGER", ftInteger, [](TParam& p) { p.SetAsInteger(0); }},
      {"VARWCHAR(8) COLLATE Hungarian", ftWideString, [](TParam& p) { p.SetAsWideString(u"cs"); }},
      {"DATE", ftDate, [](TParam& p) { p.SetAsDate(EncodeDate(2014, 3, 5)); }},
      {"DOUBLE", ftFloat, [](TParam& p) { p.SetAsFloat(0.5); }},
  };
  const char* conditions[] = {"V = :P",  "V < :P",  "V <= :P", "V > :P", "V >= :P", "V <> :P", "V BETWEEN :P AND :P",
                              "V IN (:P, :P)"};
  for (const Case& c : cases) {
    for (const bool indexed : {false, true}) {
      SCOPED_TRACE(c.Type + (indexed ? " indexed" : ""));
      Exec(U("CREATE TABLE Nn (Id INTEGER, V " + c.Type + " NOT NULL)"));
      if (indexed) Exec(u"CREATE INDEX byV ON Nn (V)");
      TZelQuery& insert = NewQuery(u"INSERT INTO Nn (Id, V) VALUES (1, :V)");
      c.Set(insert.ParamByName(u"V"));
      insert.ExecSQL();
      ASSERT_EQ(insert.RowsAffected(), 1);
      for (const char* where : conditions) {
        for (const char* verb : {"SELECT Id FROM Nn WHERE ", "UPDATE Nn SET Id = Id + 1 WHERE ",
                                 "DELETE FROM Nn WHERE "}) {
          SCOPED_TRACE(std::string(verb) + where);
          TZelQuery& q = NewQuery(U(std::string(verb) + where));
          q.ParamByName(u"P").SetDataType(c.Kind);
          q.ParamByName(u"P").Clear();
          if (verb[0] == 'S') {
            ASSERT_NO_THROW(q.Open());
            EXPECT_TRUE(q.Eof());
          } else {
            ASSERT_NO_THROW(q.ExecSQL());
            EXPECT_EQ(q.RowsAffected(), 0);
          }
        }
      }
      TZelQuery& all = NewQuery(u"SELECT Id FROM Nn");
      all.Open();
      EXPECT_EQ(Column(all, u"Id"), std::vector<std::string>{"1"});
      queries_.clear();
      Exec(u"DROP TABLE Nn");
    }
  }
}

TEST_F(QueryTest, ParameterTextsUseFixedForms) {
  TParams params;
  struct Case {
    std::string Name;
    std::function<void(TParam&)> Set;
    std::string Text;
    int32_t Length;
  };
  const TDateTime day = EncodeDate(2014, 3, 5);
  const TDateTime time = EncodeTime(13, 45, 10, 250);
  const std::vector<Case> cases = {
      {"date", [&](TParam& p) { p.SetAsDate(day); }, "05.03.2014", 10},
      {"time", [&](TParam& p) { p.SetAsTime(time); }, "13:45:10.250", 12},
      {"date-time", [&](TParam& p) { p.SetAsDateTime(day + time); }, "5.3.2014_13:45:10.250", 21},
      {"date-time without time", [&](TParam& p) { p.SetAsDateTime(day); }, "05.03.2014", 10},
      {"date-time without day", [&](TParam& p) { p.SetAsDateTime(time); }, "13:45:10.250", 12},
      {"float", [](TParam& p) { p.SetAsFloat(2.5); }, "2.5", 3},
      {"integral float", [](TParam& p) { p.SetAsFloat(3); }, "3", 1},
      {"largeint", [](TParam& p) { p.SetAsLargeInt(-9000000000123LL); }, "-9000000000123", 14},
      {"boolean", [](TParam& p) { p.SetAsBoolean(false); }, "false", 5},
      {"null", [](TParam& p) { p.Clear(); }, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TParam& p = params.CreateParam(ftUnknown, U(c.Name), ptInput);
    c.Set(p);
    const zelds::TParamText t = zelds::ParamValueText(p);
    EXPECT_EQ(A(t.Text), c.Text);
    EXPECT_EQ(t.Length, c.Length);
  }
  TParam& blob = params.CreateParam(ftUnknown, u"blob", ptInput);
  blob.SetAsBlob({7, 8});
  const zelds::TParamText t = zelds::ParamValueText(blob);
  EXPECT_TRUE(t.IsBlob);
  EXPECT_EQ(t.Blob, (std::vector<uint8_t>{0, 0, 7, 8}));
  EXPECT_EQ(t.Length, 4);
}

// ---- running statements -----------------------------------------------------------------------

TEST_F(QueryTest, ExecSQLCountsRowsAffected) {
  MakeCodes(kCodes);
  TZelQuery& q = NewQuery(u"UPDATE Codes SET MEGNEV = :M WHERE KOD >= :Lo");
  q.ParamByName(u"M").SetAsWideString(u"x");
  q.ParamByName(u"Lo").SetAsWideString(u"3000");
  q.ParamByName(u"Lo").SetSize(6);
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 4);
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.StmtHandle(), 0);
  q.SetSQLW(u"DELETE FROM Codes WHERE MEGNEV = :M");
  q.ParamByName(u"M").SetAsWideString(u"x");
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 4);
  EXPECT_EQ(Exec(u"DELETE FROM Codes"), 4);

  // A statement that fails leaves -1 and raises; nothing stays prepared.
  q.SetSQLW(u"INSERT INTO Missing (A) VALUES (1)");
  EXPECT_THROW(q.ExecSQL(), EDatabaseError);
  EXPECT_EQ(q.RowsAffected(), -1);
  EXPECT_EQ(q.StmtHandle(), 0);
}

// A query on a directory with no database component of its own gets an
// automatic one. A statement prepared once runs again and again: running it
// must not let that database go while the statement lives on its session.
TEST_F(QueryTest, PreparedStatementOnAnAutomaticDatabaseRunsAgain) {
  MakeCodes(kCodes);
  TZelQuery q;
  q.SetDatabaseName(U(dir_.Path()));
  q.SetSQLW(u"UPDATE Codes SET MEGNEV = :M WHERE KOD = :K");
  q.ParamByName(u"M").SetAsWideString(u"x");
  q.ParamByName(u"K").SetAsWideString(u"1111");
  q.ParamByName(u"K").SetSize(6);
  q.Prepare();
  for (const char16_t* kod : {u"1111", u"2111", u"3111"}) {
    q.ParamByName(u"K").SetAsWideString(kod);
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 1) << A(kod);
    EXPECT_TRUE(q.Prepared());
  }
  // An open and a close in between, then the statement is prepared again.
  q.SetSQLW(u"SELECT KOD FROM Codes WHERE MEGNEV = :M ORDER BY KOD");
  q.ParamByName(u"M").SetAsWideString(u"x");
  q.Prepare();
  q.Open();
  EXPECT_EQ(Column(q, u"KOD"), (std::vector<std::string>{"1111", "2111", "3111"}));
  q.Close();
  q.UnPrepare();
}

// A query kept prepared across runs while its table's indexes change: the
// index its plan chose goes, then another takes its slot. Every run counts
// the rows a fresh statement counts; an open result refreshed, and opened
// again, shows the rows it showed.
TEST_F(QueryTest, AQueryKeptPreparedFollowsTheIndexesOfItsTable) {
  MakeCodes(kCodes);
  Exec(u"CREATE INDEX byKod ON Codes (KOD)");
  TZelQuery& update = NewQuery(u"UPDATE Codes SET MEGNEV = MEGNEV WHERE KOD >= :Lo AND KOD < :Hi");
  update.ParamByName(u"Lo").SetAsWideString(u"2000");
  update.ParamByName(u"Lo").SetSize(6);
  update.ParamByName(u"Hi").SetAsWideString(u"4000");
  update.ParamByName(u"Hi").SetSize(6);
  update.Prepare();
  TZelQuery& select = NewQuery(u"SELECT KOD FROM Codes WHERE KOD >= :Lo ORDER BY KOD");
  select.ParamByName(u"Lo").SetAsWideString(u"2112");
  select.ParamByName(u"Lo").SetSize(6);
  select.Open();
  const std::vector<std::string> shown = {"2112", "3111", "3112", "4111", "4112"};
  EXPECT_EQ(Column(select, u"KOD"), shown);
  for (const char16_t* change : {u"", u"DROP INDEX Codes.byKod", u"CREATE INDEX byName ON Codes (MEGNEV)"}) {
    SCOPED_TRACE(A(change));
    if (*change) Exec(change);
    update.ExecSQL();
    EXPECT_EQ(update.RowsAffected(), 4);
    EXPECT_TRUE(update.Prepared());
    select.Refresh();
    EXPECT_EQ(Column(select, u"KOD"), shown);
  }
  select.Close();
  select.Open();
  EXPECT_EQ(Column(select, u"KOD"), shown);
  select.Close();
  update.UnPrepare();
}

// A closed query keeps its prepared statement waiting for the next open of
// the same text. Whatever changed between the opens, the reopened query
// answers as a fresh query would, and the waiting statement refuses no
// change of the table it reads.
TEST_F(QueryTest, AQueryReopenedAfterChangesAnswersAsAFreshOne) {
  MakeCodes(kCodes);
  // The filling INSERT, prepared, would hold the table itself.
  queries_.clear();
  Exec(u"CREATE INDEX byKod ON Codes (KOD)");
  const String sql = u"SELECT * FROM Codes WHERE KOD >= :Lo AND KOD <= :Hi ORDER BY KOD";
  // The rows of a fresh query's open, as "KOD MEGNEV ..." per row.
  const auto openWith = [&](TZelQuery& Q, const char16_t* Lo, const char16_t* Hi) {
    Q.ParamByName(u"Lo").SetAsWideString(Lo);
    Q.ParamByName(u"Lo").SetSize(6);
    Q.ParamByName(u"Hi").SetAsWideString(Hi);
    Q.ParamByName(u"Hi").SetSize(6);
    Q.Open();
  };
  struct Case {
    const char* Name;
    std::function<void()> Change;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}},
      {"rows written", [&] { Exec(u"UPDATE Codes SET MEGNEV = 'Új' WHERE KOD = '2111'"); }},
      {"a row added", [&] { Exec(u"INSERT INTO Codes (KOD, MEGNEV) VALUES ('2500', 'Közép')"); }},
      {"a rolled back delete",
       [&] {
         db_->StartTransaction();
         Exec(u"DELETE FROM Codes WHERE KOD < '3000'");
         db_->Rollback();
       }},
      {"its index dropped", [&] { Exec(u"DROP INDEX Codes.byKod"); }},
      {"an index made", [&] { Exec(u"CREATE INDEX byKod ON Codes (KOD)"); }},
      {"a column added",
       [&, added = 0]() mutable { Exec(u"ALTER TABLE Codes ADD MEGJ" + U(std::to_string(++added)) + u" VARWCHAR(10)"); }},
      {"a null in the new column", [&] { Exec(u"UPDATE Codes SET MEGJ1 = NULL WHERE KOD = '3111'"); }},
  };
  TZelQuery& kept = NewQuery(sql);
  for (const bool prepared : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (prepared ? " prepared" : ""));
      if (prepared) kept.Prepare();
      openWith(kept, u"2000", u"3999");
      kept.Close();
      ASSERT_NO_THROW(c.Change());
      openWith(kept, u"1112", u"3111");
      TZelQuery fresh;
      fresh.SetDatabaseName(u"DB");
      fresh.SetSQLW(sql);
      openWith(fresh, u"1112", u"3111");
      EXPECT_EQ(Rows(kept), Rows(fresh));
      EXPECT_EQ(kept.FieldCount(), fresh.FieldCount());
      fresh.Close();
      kept.Close();
      EXPECT_FALSE(kept.Prepared());
      EXPECT_EQ(kept.StmtHandle(), 0);
    }
  }
  // A dropped table: the waiting statement does not hold it, and the next
  // open fails as a fresh one would.
  EXPECT_NO_THROW(Exec(u"DROP TABLE Codes"));
  EXPECT_THROW(openWith(kept, u"0", u"9"), EDatabaseError);
  EXPECT_FALSE(kept.Active());
}

// A reopened query keeps its field definitions only while they are what its
// result's columns make: a column changed or renamed under the waiting
// statement, or definitions the caller changed or emptied while the query
// was closed, are made again, as a fresh query makes them.
TEST_F(QueryTest, AReopenedQuerysFieldDefinitionsFollowItsResult) {
  MakeCodes(kCodes);
  queries_.clear();
  const String sql = u"SELECT * FROM Codes WHERE KOD >= :Lo ORDER BY KOD";
  // Both definitions of every column, and the fields made from them.
  const auto describe = [](TZelQuery& Q) {
    std::string out;
    for (int i = 0; i < Q.FieldDefs().Count(); ++i) {
      const TFieldDef& base = Q.FieldDefs().Items(i);
      const TZelFieldDef& zel = Q.FieldDefsZel().Items(i);
      out += A(base.Name()) + " " + std::to_string(int(base.DataType())) + " " + std::to_string(base.Size()) + " " +
             std::to_string(base.Precision()) + " " + std::to_string(base.FieldNo()) +
             (base.Required() ? " required" : "") + (base.Attributes().Contains(faReadOnly) ? " read-only" : "") +
             " | " + std::to_string(int(zel.DataTypeZel())) + " " + std::to_string(zel.InitialFieldNo) + " " +
             std::to_string(zel.BufPosition) + " " + std::to_string(zel.BufSize) + " " +
             std::to_string(zel.Options) + " " + A(zel.Spec) + " " + A(zel.CalcExpression) + "\n";
    }
    for (int f = 0; f < Q.FieldCount(); ++f)
      out += A(Q.Fields(f).FieldName()) + " " + std::to_string(Q.Fields(f).Size()) + "\n";
    return out;
  };
  const auto openWith = [](TZelQuery& Q, const char16_t* Lo) {
    Q.ParamByName(u"Lo").SetAsWideString(Lo);
    Q.ParamByName(u"Lo").SetSize(6);
    Q.Open();
  };
  TZelQuery& kept = NewQuery(sql);
  // The second column's name as the renaming case left it.
  String name = u"MEGNEV";
  struct Case {
    const char* Name;
    std::function<void()> Change;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}},
      {"a column made narrower", [&] { Exec(u"ALTER TABLE Codes MODIFY " + name + u" VARWCHAR(5)"); }},
      {"a column renamed",
       [&] {
         const String to = name == u"MEGNEV" ? u"NEV" : u"MEGNEV";
         Exec(u"ALTER TABLE Codes RENAME " + name + u" TO " + to);
         name = to;
       }},
      {"a column made wider", [&] { Exec(u"ALTER TABLE Codes MODIFY " + name + u" VARWCHAR(30) NOT NULL"); }},
      {"a definition's size changed", [&] { kept.FieldDefs().Items(1).SetSize(2); }},
      {"a definition made read-only",
       [&] { kept.FieldDefs().Items(0).SetAttributes(TFieldAttributes{faReadOnly}); }},
      {"an engine definition's place changed", [&] { kept.FieldDefsZel().Items(1).BufPosition += 2; }},
      {"the definitions emptied", [&] { kept.FieldDefsZel().Clear(); }},
      {"a definition added", [&] { kept.FieldDefs().Add(u"EXTRA", ftInteger); }},
  };
  for (const bool prepared : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (prepared ? " prepared" : ""));
      if (prepared) kept.Prepare();
      openWith(kept, u"2000");
      kept.Close();
      ASSERT_NO_THROW(c.Change());
      openWith(kept, u"1112");
      TZelQuery fresh;
      fresh.SetDatabaseName(u"DB");
      fresh.SetSQLW(sql);
      openWith(fresh, u"1112");
      EXPECT_EQ(describe(kept), describe(fresh));
      EXPECT_EQ(Rows(kept), Rows(fresh));
      fresh.Close();
      kept.Close();
    }
}

// A query with fields the caller made binds them, at every open, to the
// columns its result has then: a column renamed while it was closed (the
// record the same size) is refused by name, not read under the old one.
TEST_F(QueryTest, AReopenedQuerysPersistentFieldsBindToTheCurrentColumns) {
  MakeCodes(kCodes);
  queries_.clear();
  TZelQuery& q = NewQuery(u"SELECT * FROM Codes WHERE KOD <= '1112' ORDER BY KOD");
  q.Open();
  q.Close();
  for (int i = 0; i < q.FieldDefs().Count(); ++i) q.FieldDefs().Items(i).CreateField(q);
  q.Open();
  EXPECT_EQ(Column(q, u"MEGNEV"), (std::vector<std::string>{"Ács", "Asztalos"}));
  q.Close();
  Exec(u"ALTER TABLE Codes RENAME MEGNEV TO NEV");
  EXPECT_EQ(Message([&] { q.Open(); }), "Field 'MEGNEV' not found");
  EXPECT_FALSE(q.Active());
  Exec(u"ALTER TABLE Codes RENAME NEV TO MEGNEV");
  q.Open();
  EXPECT_EQ(Column(q, u"MEGNEV"), (std::vector<std::string>{"Ács", "Asztalos"}));
  q.Close();
}

// Another session's writes between two opens show in the second.
TEST_F(QueryTest, AReopenedQuerySeesAnotherSessionsWrites) {
  MakeCodes(kCodes);
  TZelQuery& q = NewQuery(u"SELECT KOD FROM Codes WHERE KOD >= :Lo ORDER BY KOD");
  q.ParamByName(u"Lo").SetAsWideString(u"4000");
  q.ParamByName(u"Lo").SetSize(6);
  q.Open();
  EXPECT_EQ(Column(q, u"KOD"), (std::vector<std::string>{"4111", "4112"}));
  q.Close();
  TZelDatabase other;
  other.SetDatabaseName(u"Other");
  other.SetLocation(U(dir_.Path()));
  other.SetConnected(true);
  {
    TZelQuery insert;
    insert.SetDatabaseName(u"Other");
    insert.SetSQLW(u"INSERT INTO Codes (KOD, MEGNEV) VALUES ('4500', 'Más')");
    insert.ExecSQL();
    EXPECT_EQ(insert.RowsAffected(), 1);
  }
  q.Open();
  EXPECT_EQ(Column(q, u"KOD"), (std::vector<std::string>{"4111", "4112", "4500"}));
  q.Close();
  // A change of a parameter's declared size prepares afresh.
  q.ParamByName(u"Lo").SetSize(4);
  q.ParamByName(u"Lo").SetAsWideString(u"4112");
  q.Open();
  EXPECT_EQ(Column(q, u"KOD"), (std::vector<std::string>{"4112", "4500"}));
  q.Close();
  other.SetConnected(false);
}

// A closed query keeps out of another session of the same process no more
// than a freed statement did: once the session closes its cached tables,
// the other session changes the table or takes it whole, and the reopened
// query answers as a fresh one.
TEST_F(QueryTest, AWaitingStatementLetsAnotherSessionChangeOrTakeTheTable) {
  MakeCodes(kCodes);
  queries_.clear();
  Exec(u"CREATE INDEX byKod ON Codes (KOD)");
  const String sql = u"SELECT * FROM Codes WHERE KOD >= :Lo ORDER BY KOD";
  TZelDatabase other;
  other.SetDatabaseName(u"Other");
  other.SetLocation(U(dir_.Path()));
  other.SetConnected(true);
  const auto otherExec = [&](const String& Sql) {
    TZelQuery q;
    q.SetDatabaseName(u"Other");
    q.SetSQLW(Sql);
    q.ExecSQL();
    q.Close();
    other.CloseCachedTables();
  };
  const auto openAt = [&](TZelQuery& Q) {
    Q.ParamByName(u"Lo").SetAsWideString(u"2000");
    Q.ParamByName(u"Lo").SetSize(6);
    Q.Open();
  };
  String column = u"MEGJ";
  struct Case {
    const char* Name;
    std::function<void()> Change;
  };
  const std::vector<Case> cases = {
      {"a column added", [&] { otherExec(u"ALTER TABLE Codes ADD " + column + u" VARWCHAR(10)"); }},
      {"rows written", [&] { otherExec(u"UPDATE Codes SET " + column + u" = 'x' WHERE KOD = '3111'"); }},
      {"its index dropped", [&] { otherExec(u"DROP INDEX Codes.byKod"); }},
      {"an index made", [&] { otherExec(u"CREATE INDEX byKod ON Codes (KOD)"); }},
      {"opened exclusively by the other",
       [&] {
         TZelTable t;
         t.SetDatabaseName(u"Other");
         t.SetTableName(u"Codes");
         t.SetExclusive(true);
         t.Open();
         t.Close();
         other.CloseCachedTables();
       }},
      {"emptied", [&] { otherExec(u"DELETE FROM Codes"); }},
  };
  for (const bool prepared : {false, true}) {
    if (prepared) {
      // The prepared round on the emptied table, with a column of its own.
      column = u"MEGK";
    }
    TZelQuery kept;
    kept.SetDatabaseName(u"DB");
    kept.SetSQLW(sql);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (prepared ? " prepared" : ""));
      if (prepared) kept.Prepare();
      openAt(kept);
      kept.Close();
      db_->CloseCachedTables();
      EXPECT_NO_THROW(c.Change());
      ASSERT_NO_THROW(openAt(kept));
      TZelQuery fresh;
      fresh.SetDatabaseName(u"DB");
      fresh.SetSQLW(sql);
      ASSERT_NO_THROW(openAt(fresh));
      EXPECT_EQ(Rows(kept), Rows(fresh));
      EXPECT_EQ(kept.FieldCount(), fresh.FieldCount());
      fresh.Close();
      kept.Close();
    }
  }
  other.SetConnected(false);
}

// Statement handles and a session's relation slots are few. Closed
// queries, each keeping its statement waiting, must not take them all:
// more closed queries than there are handles still open, and a statement
// made after them still runs.
TEST_F(QueryTest, ClosedQueriesLeaveStatementHandlesForOthers) {
  MakeCodes(kCodes);
  queries_.clear();
  std::vector<std::unique_ptr<TZelQuery>> closed;
  for (int i = 0; i < 300; ++i) {
    closed.push_back(std::make_unique<TZelQuery>());
    TZelQuery& q = *closed.back();
    q.SetDatabaseName(u"DB");
    q.SetSQLW(u"SELECT KOD FROM Codes WHERE KOD = '1111'");
    ASSERT_NO_THROW(q.Open()) << i;
    ASSERT_EQ(q.RecordCount(), 1) << i;
    q.Close();
  }
  EXPECT_EQ(Exec(u"UPDATE Codes SET MEGNEV = 'Más' WHERE KOD = '1111'"), 1);
  // The waiting ones still open as before.
  for (auto& q : closed) {
    ASSERT_NO_THROW(q->Open());
    EXPECT_EQ(Column(*q, u"KOD"), std::vector<std::string>{"1111"});
    q->Close();
  }
}

// A disconnect deletes the session's statements. A query prepared but not
// open when its database disconnects must not keep the handle of a
// statement that is gone: the same handle number goes to the next statement
// made, and freeing the old query would free that one.
TEST_F(QueryTest, APreparedQueryLetsGoOfItsStatementWhenItsDatabaseDisconnects) {
  MakeCodes(kCodes);
  queries_.clear();
  TZelQuery& first = NewQuery(u"SELECT KOD FROM Codes WHERE KOD < :K ORDER BY KOD");
  first.ParamByName(u"K").SetAsWideString(u"2000");
  first.Prepare();
  db_->SetConnected(false);
  EXPECT_FALSE(first.Prepared());
  db_->SetConnected(true);
  TZelQuery& second = NewQuery(u"SELECT KOD FROM Codes WHERE KOD > :K ORDER BY KOD");
  second.ParamByName(u"K").SetAsWideString(u"4000");
  second.Prepare();
  // The first query prepares again when it opens, and its close or end
  // leaves the second's statement alone.
  first.Open();
  EXPECT_EQ(Column(first, u"KOD"), (std::vector<std::string>{"1111", "1112"}));
  first.Close();
  first.UnPrepare();
  queries_.erase(queries_.begin());
  ASSERT_TRUE(second.Prepared());
  second.Open();
  EXPECT_EQ(Column(second, u"KOD"), (std::vector<std::string>{"4111", "4112"}));
  second.Close();
}

// Every order of closing, unpreparing, freeing and disconnecting frees the
// statement, the cursor and an automatic database once (the sanitizer
// checks for leaks and for use after free).
TEST_F(QueryTest, ClosingFreeingAndDisconnectingInAnyOrder) {
  MakeCodes(kCodes);
  queries_.clear();
  enum Step { Close, UnPrepare, Free, Disconnect };
  const std::vector<std::vector<Step>> orders = {
      {Close, UnPrepare, Free}, {UnPrepare, Close, Free}, {Free},       {Close, Free},
      {UnPrepare, Free},        {Disconnect, Free},       {Close, Disconnect, UnPrepare, Free}};
  for (const bool automatic : {false, true}) {
    for (const bool open : {false, true}) {
      for (size_t o = 0; o < orders.size(); ++o) {
        SCOPED_TRACE(std::to_string(o) + (automatic ? " automatic" : " component") + (open ? " open" : " prepared"));
        auto q = std::make_unique<TZelQuery>();
        q->SetDatabaseName(automatic ? U(dir_.Path()) : String(u"DB"));
        q->SetSQLW(u"SELECT KOD FROM Codes WHERE KOD < :K ORDER BY KOD");
        q->ParamByName(u"K").SetAsWideString(u"2000");
        q->Prepare();
        if (open) q->Open();
        for (const Step step : orders[o]) {
          switch (step) {
            case Close: q->Close(); break;
            case UnPrepare: q->UnPrepare(); break;
            case Free: q.reset(); break;
            case Disconnect:
              if (automatic) q->Database()->SetConnected(false);
              else db_->SetConnected(false);
              EXPECT_FALSE(q->Active());
              break;
          }
        }
        if (!db_->Connected()) db_->SetConnected(true);
        // The database still serves a query of its own.
        TZelQuery check;
        check.SetDatabaseName(automatic ? U(dir_.Path()) : String(u"DB"));
        check.SetSQLW(u"SELECT KOD FROM Codes WHERE KOD > '4000' ORDER BY KOD");
        check.Open();
        EXPECT_EQ(Column(check, u"KOD"), (std::vector<std::string>{"4111", "4112"}));
      }
    }
  }
}

TEST_F(QueryTest, DatabaseExecuteReturnsRowsAffected) {
  MakeCodes(kCodes);
  EXPECT_EQ(db_->Execute(u"DELETE FROM Codes WHERE KOD < '3000'"), 4);
  TParams params;
  params.CreateParam(ftWideString, u"K", ptInput).SetAsWideString(u"4111");
  EXPECT_EQ(db_->Execute(u"DELETE FROM Codes WHERE KOD = :K", &params), 1);
  EXPECT_EQ(db_->Execute(u"DELETE FROM Codes"), 3);
}

TEST_F(QueryTest, ProviderStatementTurnsMarksIntoParameters) {
  MakeCodes(kCodes);
  TZelQuery& q = NewQuery(u"SELECT KOD FROM Codes WHERE KOD = :Own");
  q.ParamByName(u"Own").SetAsWideString(u"1111");
  TParams params;
  params.CreateParam(ftWideString, u"a", ptInput).SetAsWideString(u"y");
  params.CreateParam(ftWideString, u"b", ptInput).SetAsWideString(u"2111");
  EXPECT_EQ(q.PSExecuteStatement(u"UPDATE Codes SET MEGNEV = ? WHERE KOD = ?", &params), 1);
  EXPECT_EQ(A(q.SQLW()), "SELECT KOD FROM Codes WHERE KOD = :Own");
  EXPECT_EQ(A(q.ParamByName(u"Own").AsString()), "1111");
  // Fewer marks than parameters: refused, nothing runs, all restored.
  TParams three;
  for (const char16_t* name : {u"x", u"y", u"z"}) three.CreateParam(ftWideString, name, ptInput).SetAsWideString(u"1");
  EXPECT_EQ(Message([&] { q.PSExecuteStatement(u"DELETE FROM Codes WHERE KOD = ? OR KOD = ?", &three); }),
            "The statement has fewer parameter marks than parameters");
  EXPECT_EQ(A(q.SQLW()), "SELECT KOD FROM Codes WHERE KOD = :Own");
  EXPECT_EQ(q.Params().Count(), 1);
  EXPECT_TRUE(q.PSIsSQLBased());
  EXPECT_EQ(A(q.PSGetQuoteChar()), "");
}

// ---- errors ----------------------------------------------------------------------------------------

TEST_F(QueryTest, SqlErrorNamesRowAndColumn) {
  MakeCodes(kCodes);
  TZelQuery& q = NewQuery(u"SELECT KOD\r\nFROM Codes WHERE WHERE KOD = 1");
  try {
    q.Prepare();
    FAIL() << "no error";
  } catch (const EVelmoSQLError& e) {
    EXPECT_EQ(e.ErrorRow(), 2);
    EXPECT_GE(e.ErrorCol(), 1);
    const std::string cut = A(zelds::CutAtErrorPosition(q.SQLW(), e.ErrorRow(), e.ErrorCol()));
    const std::string message = A(e.Message());
    EXPECT_EQ(message.rfind(os::StringToUtf8(os::Format(u"The SQL command has an error at row %d, column %d: \r\n",
                                                        e.ErrorRow(), e.ErrorCol())) +
                                cut + "\r\n",
                            0),
              0u)
        << message;
    EXPECT_EQ(message.back(), '.');
    EXPECT_EQ(e.ZelError(), -59);
  }
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.StmtHandle(), 0);
}

TEST_F(QueryTest, ErrorInSecondLineAtColumnFive) {
  MakeCodes(kCodes);
  // "FROM" is misspelt: the parser stops at its fifth character.
  TZelQuery& q = NewQuery(u"SELECT KOD\r\nFRM Codes");
  try {
    q.Open();
    FAIL() << "no error";
  } catch (const EVelmoSQLError& e) {
    EXPECT_EQ(e.ErrorRow(), 2);
    EXPECT_EQ(e.ErrorCol(), 5);
    const std::string message = A(e.Message());
    const std::string head = "The SQL command has an error at row 2, column 5: \r\nFRM \r\n";
    EXPECT_EQ(message.substr(0, head.size()), head) << message;
    EXPECT_EQ(message.back(), '.');
  }
  EXPECT_FALSE(q.Active());
}

TEST_F(QueryTest, ErrorCutStaysInsideTheText) {
  struct Case {
    std::string Text;
    int32_t Row, Col;
    std::string Cut;
  };
  for (const Case& c : std::vector<Case>{{"ab\r\ncdef", 2, 3, "cd"},
                                         {"ab\ncdef", 2, 1, ""},
                                         {"ab\rcdef", 1, 2, "a"},
                                         {"ab\r\ncd", 2, 99, "cd"},
                                         {"ab\r\ncd", 9, 3, ""},
                                         {"ab", 1, 99, "ab"},
                                         {"ab", 0, 2, "a"},
                                         {"ab", 1, -5, ""},
                                         {"", 3, 3, ""}}) {
    EXPECT_EQ(A(zelds::CutAtErrorPosition(U(c.Text), c.Row, c.Col)), c.Cut) << c.Text << " " << c.Row << "," << c.Col;
  }
}

TEST_F(QueryTest, OtherFailures) {
  MakeCodes(kCodes);
  TZelQuery& q = NewQuery(String(), u"Query1");
  EXPECT_EQ(Message([&] { q.Open(); }), "Query1: The SQL statement contains no text");
  EXPECT_EQ(Message([&] { q.ExecSQL(); }), "Query1: The SQL statement contains no text");

  q.SetSQLW(u"DELETE FROM Codes WHERE KOD = '9999'");
  EXPECT_THROW(q.Open(), ENoResultSet);
  EXPECT_EQ(Message([&] { q.Open(); }), "DELETE FROM Codes WHERE KOD = '9999'");
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.StmtHandle(), 0);

  // Changing SQL while open closes and unprepares.
  q.SetSQLW(u"SELECT KOD FROM Codes");
  q.Prepare();
  q.Open();
  ASSERT_TRUE(q.Active());
  q.SQL().Add(u"WHERE KOD > '2000'");
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(A(q.SQLW()), "SELECT KOD FROM Codes\r\nWHERE KOD > '2000'\r\n");
  q.Open();
  EXPECT_EQ(Column(q, u"KOD").size(), 6u);
  q.SetSQL(u"SELECT KOD FROM Codes WHERE KOD > :Min");
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.Params().Count(), 1);

  // Values of parameters are kept by name across text changes.
  q.ParamByName(u"Min").SetAsWideString(u"4000");
  q.SetSQLW(u"SELECT KOD FROM Codes WHERE KOD > :Min AND KOD < :Max");
  EXPECT_EQ(A(q.ParamByName(u"Min").AsString()), "4000");
  EXPECT_THROW(q.ParamByName(u"Gone"), EDatabaseError);
  q.SetParamCheck(false);
  q.SetSQLW(u"SELECT KOD FROM Codes WHERE KOD > :Other");
  EXPECT_EQ(A(q.Text()), "SELECT KOD FROM Codes WHERE KOD > :Other\r\n");
}

// ---- master data source and live results -------------------------------------------------------

TEST_F(QueryTest, FollowsMasterThroughDataSource) {
  MakeCodes(kCodes);
  Exec(u"CREATE TABLE Notes (KOD VARWCHAR(6), Note VARWCHAR(20))");
  for (const char* row : {"('1111', 'a')", "('1111', 'b')", "('2111', 'c')"})
    Exec(U(std::string("INSERT INTO Notes (KOD, Note) VALUES ") + row));
  TZelTable& master = NewTable(u"Codes", u"Master");
  master.Open();
  TDataSource& source = NewSource(master);
  TZelQuery& q = NewQuery(u"SELECT Note FROM Notes WHERE KOD = :KOD ORDER BY Note", u"Detail");
  q.ParamByName(u"KOD").SetDataType(ftWideString);
  q.ParamByName(u"KOD").SetSize(6);
  q.SetDataSource(&source);
  q.Open();
  EXPECT_EQ(Column(q, u"Note"), (std::vector<std::string>{"a", "b"}));
  master.Next();  // 1112
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(Column(q, u"Note"), std::vector<std::string>{});
  master.Next();  // 2111
  EXPECT_EQ(Column(q, u"Note"), std::vector<std::string>{"c"});
  EXPECT_FALSE(q.ParamByName(u"KOD").Bound());

  // A source linked back to the query is refused.
  TDataSource& own = NewSource(q);
  EXPECT_EQ(Message([&] { q.SetDataSource(&own); }),
            "DataSource property of query Detail refers to a data source that is itself linked to Detail");
  EXPECT_EQ(q.DataSource(), &source);

  // The source going away leaves the query without one.
  q.Close();
  sources_.front().reset();
  EXPECT_EQ(q.DataSource(), nullptr);
}

TEST_F(QueryTest, RequestLiveDecidesWhetherTheResultIsEditable) {
  MakeCodes(kCodes);
  TZelQuery& q = NewQuery(u"SELECT KOD, MEGNEV FROM Codes WHERE KOD = :K");
  q.ParamByName(u"K").SetAsWideString(u"1111");
  q.SetRequestLive(false);
  q.Open();
  EXPECT_FALSE(q.CanModify());
  EXPECT_THROW(q.Edit(), EDatabaseError);
  q.Close();

  q.SetRequestLive(true);
  q.Open();
  if (!q.CanModify()) GTEST_SKIP() << "the engine's result set of this SELECT is not live";
  q.Edit();
  q.FieldByName(u"MEGNEV").SetAsString(u"Ácsmester");
  q.Post();
  q.Close();
  TZelQuery& check = NewQuery(u"SELECT MEGNEV FROM Codes WHERE KOD = '1111'");
  check.Open();
  EXPECT_EQ(A(check.FieldByName(u"MEGNEV").AsString()), "Ácsmester");
}

// A live result's post refuses a new record missing a required column
// under that column's name, also when the select list orders the columns
// otherwise than the table and leaves some out; given, it posts, and an
// edit that leaves the required values alone posts too.
TEST_F(QueryTest, ALiveResultRefusesANewRecordMissingARequiredColumn) {
  Exec(u"CREATE TABLE Req (ID AUTOINC, NOTE VARCHAR(10), NAME VARCHAR(20) NOT NULL, QTY INTEGER NOT NULL, "
       u"CODE VARWCHAR(6) NOT NULL)");
  TZelQuery& q = NewQuery(u"SELECT CODE, QTY, NOTE, NAME, ID FROM Req");
  q.Open();
  ASSERT_TRUE(q.CanModify());
  ASSERT_TRUE(q.FieldByName(u"NAME").Required());
  for (const char16_t* missing : {u"NAME", u"CODE"}) {
    SCOPED_TRACE(A(String(missing)));
    q.Append();
    q.FieldByName(u"NOTE").SetAsString(u"n");
    q.FieldByName(u"QTY").SetAsInteger(3);
    for (const char16_t* given : {u"NAME", u"CODE"})
      if (String(given) != missing) q.FieldByName(given).SetAsString(u"x");
    EXPECT_EQ(Message([&] { q.Post(); }), "Field '" + A(String(missing)) + "' must have a value");
    EXPECT_EQ(q.State(), dsInsert);
    q.Cancel();
  }
  q.Append();
  q.FieldByName(u"NAME").SetAsString(u"Ács");
  q.FieldByName(u"CODE").SetAsString(u"A1");
  q.Post();
  q.Edit();
  q.FieldByName(u"NOTE").SetAsString(u"edited");
  q.Post();
  q.Close();
  TZelQuery& check = NewQuery(u"SELECT NAME, CODE, NOTE FROM Req");
  check.Open();
  EXPECT_EQ(Column(check, u"NAME"), (std::vector<std::string>{"Ács"}));
  EXPECT_EQ(Column(check, u"NOTE"), (std::vector<std::string>{"edited"}));
}

// A live result that carries its table's record ids takes whole records
// (AppendRecord, InsertRecord) as it takes Append and Post: each with the
// id the engine draws, none refused for not being a table of its own, and
// alike whether the select list names its columns or takes them all.
TEST_F(QueryTest, ALiveResultWithRecordIdsAddsWholeRecordsWithTheEnginesIds) {
  for (const char16_t* select : {u"SELECT * FROM Ids", u"SELECT ID, KOD FROM Ids", u"SELECT KOD, ID FROM Ids"}) {
    SCOPED_TRACE(A(String(select)));
    Exec(u"CREATE TABLE Ids (ID AUTOINC, KOD VARWCHAR(6))");
    Exec(u"INSERT INTO Ids (KOD) VALUES ('a')");
    TZelQuery& q = NewQuery(select);
    q.Open();
    ASSERT_TRUE(q.CanModify());
    const bool idFirst = q.Fields(0).FieldName() == u"ID";
    auto values = [&](const char16_t* Kod) {
      return idFirst ? std::vector<Variant>{Variant(), Variant(Kod)} : std::vector<Variant>{Variant(Kod), Variant()};
    };
    q.AppendRecord(values(u"b"));
    EXPECT_EQ(q.FieldByName(u"ID").AsInteger(), 2);
    q.InsertRecord(values(u"c"));
    EXPECT_EQ(q.FieldByName(u"ID").AsInteger(), 3);
    q.Append();
    q.FieldByName(u"KOD").SetAsString(u"d");
    q.Post();
    EXPECT_EQ(q.FieldByName(u"ID").AsInteger(), 4);
    q.Close();
    TZelQuery& check = NewQuery(u"SELECT ID, KOD FROM Ids ORDER BY ID");
    check.Open();
    EXPECT_EQ(Column(check, u"ID"), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(Column(check, u"KOD"), (std::vector<std::string>{"a", "b", "c", "d"}));
    check.Close();
    Exec(u"DROP TABLE Ids");
  }
}

// A live result's add refused by a unique key stays pending with the id
// drawn when it was begun: the corrected post stores that id (no gap for
// the refusal), and no later add takes it again.
TEST_F(QueryTest, ALiveResultsRefusedAddIsPostedWithTheIdDrawnForIt) {
  Exec(u"CREATE TABLE Ids (ID AUTOINC, KOD VARWCHAR(6))");
  Exec(u"CREATE UNIQUE INDEX byKod ON Ids (KOD)");
  Exec(u"INSERT INTO Ids (KOD) VALUES ('a')");
  TZelQuery& q = NewQuery(u"SELECT ID, KOD FROM Ids");
  q.Open();
  ASSERT_TRUE(q.CanModify());
  q.Append();
  q.FieldByName(u"KOD").SetAsString(u"a");
  EXPECT_THROW(q.Post(), EDatabaseError);
  ASSERT_EQ(q.State(), dsInsert);
  q.FieldByName(u"KOD").SetAsString(u"b");
  q.Post();
  EXPECT_EQ(q.FieldByName(u"ID").AsInteger(), 2);
  EXPECT_THROW(q.AppendRecord({Variant(), Variant(u"a")}), EDatabaseError);
  q.AppendRecord({Variant(), Variant(u"c")});
  EXPECT_GT(q.FieldByName(u"ID").AsInteger(), 2);
  q.Close();
  TZelQuery& check = NewQuery(u"SELECT ID, KOD FROM Ids ORDER BY ID");
  check.Open();
  EXPECT_EQ(Column(check, u"KOD"), (std::vector<std::string>{"a", "b", "c"}));
}

// A live result whose select list names its columns keeps its table's ids
// as the table does: a new record shows the id drawn for it at once (also
// through the call interface), a cancelled or refused add gives it back.
// Where a record shows two record-id columns (the id shown twice, or a
// table with two), the later one holds the record's id, as the relation
// counts it: a whole record added there stores the engine's id, never the
// buffer's, and a refused one gives its id back. The table component is
// the reference.
TEST_F(QueryTest, ALiveResultsNewRecordShowsItsIdAndGivesItBack) {
  struct Case {
    const char16_t* Table;
    const char16_t* Select;  // none: the table component
  };
  const char16_t* kOneId = u"CREATE TABLE Ids (ID AUTOINC, KOD VARWCHAR(6))";
  const char16_t* kTwoIds = u"CREATE TABLE Ids (OLD AUTOINC, ID AUTOINC, KOD VARWCHAR(6))";
  const Case cases[] = {
      {kOneId, u"SELECT * FROM Ids"},
      {kOneId, u"SELECT ID, KOD FROM Ids"},
      {kOneId, u"SELECT KOD, ID FROM Ids WHERE KOD <> 'x'"},
      {kOneId, u"SELECT ID, KOD, ID AS ID2 FROM Ids"},
      {kTwoIds, nullptr},
      {kTwoIds, u"SELECT * FROM Ids"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(A(String(c.Table)) + " / " + (c.Select ? A(String(c.Select)) : "table"));
    Exec(c.Table);
    Exec(u"CREATE UNIQUE INDEX byKod ON Ids (KOD)");
    Exec(u"INSERT INTO Ids (KOD) VALUES ('a')");
    TZelDataSet& q = c.Select ? static_cast<TZelDataSet&>(NewQuery(c.Select)) : NewTable(u"Ids");
    q.Open();
    ASSERT_TRUE(q.CanModify());
    q.Append();
    EXPECT_EQ(q.FieldByName(u"ID").AsInteger(), 2);
    EXPECT_EQ(ZelTableGetAutoNo(q.Handle()), 2);
    q.Cancel();
    q.Insert();
    EXPECT_EQ(q.FieldByName(u"ID").AsInteger(), 2);
    q.FieldByName(u"KOD").SetAsString(u"b");
    q.Post();
    EXPECT_EQ(q.FieldByName(u"ID").AsInteger(), 2);
    std::vector<Variant> refused(size_t(q.FieldCount())), taken(size_t(q.FieldCount()));
    refused[size_t(q.FieldByName(u"KOD").Index())] = Variant(u"a");
    taken[size_t(q.FieldByName(u"KOD").Index())] = Variant(u"c");
    EXPECT_THROW(q.InsertRecord(refused), EDatabaseError);
    q.InsertRecord(taken);
    EXPECT_EQ(q.FieldByName(u"ID").AsInteger(), 3);
    q.Close();
    TZelQuery& check = NewQuery(u"SELECT ID, KOD FROM Ids ORDER BY ID");
    check.Open();
    EXPECT_EQ(Column(check, u"ID"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(Column(check, u"KOD"), (std::vector<std::string>{"a", "b", "c"}));
    check.Close();
    Exec(u"DROP TABLE Ids");
  }
}

// ---- fuzz --------------------------------------------------------------------------------------------

// Mutated statement texts of several lines through Prepare: each prepares
// or raises the SQL error with a position inside the text and a message of
// three lines, or another database error.
TEST_F(QueryTest, FuzzedStatementTextsPrepareOrRaiseWithAPosition) {
  MakeCodes(kCodes);
  int runs = 300;
  if (const char* env = std::getenv("ZEL_QUERY_FUZZ_RUNS")) runs = std::atoi(env);
  const std::vector<std::string> seeds = {
      "SELECT KOD, MEGNEV\r\nFROM Codes\r\nWHERE KOD >= :Lo AND MEGNEV LIKE 'A%'\r\nORDER BY KOD",
      "UPDATE Codes\nSET MEGNEV = 'x'\nWHERE KOD = :K",
      "DELETE FROM Codes\rWHERE KOD IN ('1', '2')",
      "INSERT INTO Codes (KOD, MEGNEV)\r\nVALUES ('9', 'Ő')",
  };
  const std::string pieces[] = {"(", ")", "'", "\"", ",", ":", "\r\n", "\n", "\r", " ", "SELECT", "FROM", "WHERE",
                                "AND", "=", "*", "ő", "--", "/*", "0.5e", "9999999999999999999"};
  std::mt19937 rng(73);
  TZelQuery q;
  q.SetDatabaseName(u"DB");
  int prepared = 0, sqlErrors = 0, otherErrors = 0;
  for (int run = 0; run < runs; ++run) {
    std::string text = seeds[rng() % seeds.size()];
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0:
          text.insert(at, pieces[rng() % std::size(pieces)]);
          break;
        case 1:
          text.erase(std::min(at, text.size() - 1), 1 + rng() % 6);
          break;
        default:
          if (at < text.size()) text[at] = char(' ' + rng() % 95);
      }
    }
    const String sql = U(std::string(os::StringToUtf8(os::Utf8ToString(text))));
    q.SetSQLW(sql);
    try {
      q.Prepare();
      ++prepared;
      q.UnPrepare();
    } catch (const EVelmoSQLError& e) {
      ++sqlErrors;
      // Rows and columns inside the text (a column may stand just past a line's end).
      ASSERT_GE(e.ErrorRow(), 1) << text;
      ASSERT_GE(e.ErrorCol(), 1) << text;
      int lines = 1;
      for (size_t i = 0; i < sql.size(); ++i)
        if (sql[i] == u'\n' || (sql[i] == u'\r' && (i + 1 >= sql.size() || sql[i + 1] != u'\n'))) ++lines;
      ASSERT_LE(e.ErrorRow(), lines) << text;
      const std::string message = A(e.Message());
      ASSERT_EQ(message.find("The SQL command has an error at row "), 0u) << message;
      ASSERT_EQ(message.back(), '.') << message;
      ASSERT_NE(message.find(": \r\n"), std::string::npos);
    } catch (const EDatabaseError& e) {
      ++otherErrors;
    }
    ASSERT_FALSE(q.Prepared());
    ASSERT_EQ(q.StmtHandle(), 0);
  }
  EXPECT_GT(sqlErrors, 0);
  RecordProperty("prepared", prepared);
  RecordProperty("sql_errors", sqlErrors);
  RecordProperty("other_errors", otherErrors);
}

}  // namespace
