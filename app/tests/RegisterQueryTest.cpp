// Queries over the register's tables, built and filled by the register's own
// seeder: a name prefix and a code range as parameters of a SELECT on
// "Morvint" (walked, re-run, prepared once, shown through a data link), and a
// query on the crosswalk that follows the "Morvint" table through a data
// source.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/TableSeeder.h"
#include "app/tests/RegisterTestSupport.h"
#include "engine/client/tests/DataSetTestSupport.h"
#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelQuery.h"
#include "platform/data/DataSource.h"
#include "platform/os/OsTempDir.h"

namespace {

using namespace registertest;
using zelds::TZelQuery;

// Each case gets a fresh temp directory, seeded by the register's own seeder, and a database
// component named "Register" located there, so components that name "Register" open these tables;
// rows_ holds Morvint.csv as the model to check results against.
class RegisterQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client is started before seeding and before the database component is made, and TearDown
    // undoes both in reverse order.
    ZelClientStartup();
    location_ = U(dir_.Path());
    rows_ = ReadCodeList("Morvint.csv");
    morvint::SeedTables(dir_.Path());
    db_ = std::make_unique<TZelDatabase>();
    db_->SetDatabaseName(u"Register");
    db_->SetLocation(location_);
  }
  void TearDown() override {
    // The database component is freed while the client is still running, before ZelClientShutdown.
    db_.reset();
    ZelClientShutdown();
  }
  // Reads Field from every record, from First to Eof, in dataset order; it leaves D at Eof, so a
  // caller walking D again must start from First.
  static std::vector<std::string> Column(TDataSet& D, const String& Field) {
    std::vector<std::string> values;
    for (D.First(); !D.Eof(); D.Next()) values.push_back(A(D.FieldByName(Field).AsString()));
    return values;
  }
  os::ScopedTempDir dir_;
  String location_;
  std::vector<std::vector<String>> rows_;
  std::unique_ptr<TZelDatabase> db_;
};

TEST_F(RegisterQueryTest, NamePrefixAndCodeRangeAsParameters) {
  TZelQuery q;
  q.SetDatabaseName(u"Register");
  q.SetSQLW(u"SELECT KOD, MEGNEV FROM Morvint\r\nWHERE MEGNEV LIKE :Prefix AND KOD >= :Lo AND KOD <= :Hi\r\nORDER BY KOD");
  struct Case {
    std::string Prefix, Lo, Hi;
  };
  // Every case runs once unprepared, then prepared; Prepare is called only on the first prepared
  // case, and later cases reuse the prepared statement with new parameter values.
  for (bool prepared : {false, true}) {
    for (const Case& c : std::vector<Case>{{"Fegyveres", "0000", "9999"},
                                           {"Ügyintéző", "3000", "4999"},
                                           {"Egyéb", "2000", "5999"},
                                           {"Gépi", "0000", "8000"},
                                           {"Nincs ilyen", "0000", "9999"}}) {
      SCOPED_TRACE(c.Prefix + " " + c.Lo + "-" + c.Hi + (prepared ? " prepared" : ""));
      std::vector<std::string> expected, names;
      for (const auto& row : rows_) {
        const std::string kod = A(row[0]), name = A(row[1]);
        // rfind(prefix, 0) == 0 is a starts-with test, and codes compare as strings, so 3000-4999
        // keeps "3500" but not "5000"; "Nincs ilyen" is expected to match nothing, so its result
        // must be empty.
        if (kod >= c.Lo && kod <= c.Hi && name.rfind(c.Prefix, 0) == 0) {
          expected.push_back(kod);
          names.push_back(name);
        }
      }
      // Sorted to stand for ORDER BY KOD.
      std::sort(expected.begin(), expected.end());
      // The trailing "%" makes the prefix a LIKE pattern, e.g. "Gépi%"; the sizes 200 and 6 are
      // the widths of MEGNEV and KOD.
      q.ParamByName(u"Prefix").SetAsWideString(U(c.Prefix + "%"));
      q.ParamByName(u"Prefix").SetSize(200);
      q.ParamByName(u"Lo").SetAsWideString(U(c.Lo));
      q.ParamByName(u"Lo").SetSize(6);
      q.ParamByName(u"Hi").SetAsWideString(U(c.Hi));
      q.ParamByName(u"Hi").SetSize(6);
      if (prepared && !q.Prepared()) q.Prepare();
      q.Open();
      EXPECT_EQ(Column(q, u"KOD"), expected);
      for (q.First(); !q.Eof(); q.Next())
        EXPECT_EQ(A(q.FieldByName(u"MEGNEV").AsString()).rfind(c.Prefix, 0), 0u);
      // Closed after each case so the next Open runs with the new parameter values.
      q.Close();
    }
  }
}

TEST_F(RegisterQueryTest, ParameterisedResultShownThroughADataLink) {
  TZelQuery q;
  q.SetDatabaseName(u"Register");
  q.SetSQLW(u"SELECT KOD, MEGNEV FROM Morvint WHERE MEGNEV LIKE :Prefix AND KOD >= :Lo AND KOD <= :Hi ORDER BY KOD");
  q.ParamByName(u"Prefix").SetAsWideString(u"Egyéb%");
  q.ParamByName(u"Prefix").SetSize(200);
  q.ParamByName(u"Lo").SetAsWideString(u"3000");
  q.ParamByName(u"Lo").SetSize(6);
  q.ParamByName(u"Hi").SetAsWideString(u"5999");
  q.ParamByName(u"Hi").SetSize(6);
  std::vector<std::string> expected;
  for (const auto& row : rows_) {
    const std::string kod = A(row[0]);
    if (kod >= "3000" && kod <= "5999" && A(row[1]).rfind("Egyéb", 0) == 0) expected.push_back(kod);
  }
  std::sort(expected.begin(), expected.end());
  // At least three rows are needed so that the link's three-row window is full.
  ASSERT_GE(expected.size(), 3u) << "the list has enough such names to fill a window";

  TDataSource source;
  source.SetDataSet(&q);
  // A window of rows over the query, as a grid keeps one.
  dstest::TCountingLink link(3);
  link.SetDataSource(&source);
  q.Open();
  ASSERT_TRUE(link.Active());
  ASSERT_EQ(link.RecordCount(), 3);
  // The window's rows are the first codes in order, read as a grid reads them.
  for (int i = 0; i < 3; ++i) {
    link.SetActiveRecord(i);
    EXPECT_EQ(A(q.FieldByName(u"KOD").AsString()), expected[size_t(i)]) << "row " << i;
    EXPECT_EQ(A(q.FieldByName(u"MEGNEV").AsString()).rfind("Egyéb", 0), 0u);
  }
  link.SetActiveRecord(0);
  // Moving the query is heard by the window; re-running with other values
  // shows the new rows.
  const int heard = link.Changes + link.Scrolls;
  q.Last();
  EXPECT_GT(link.Changes + link.Scrolls, heard);
  EXPECT_EQ(A(q.FieldByName(u"KOD").AsString()), expected.back());
  q.Close();
  EXPECT_FALSE(link.Active());
  // Only Prefix changes; Lo and Hi keep 3000 and 5999 from before.
  q.ParamByName(u"Prefix").SetAsWideString(u"Nincs ilyen%");
  q.Open();
  EXPECT_TRUE(link.Active());
  EXPECT_EQ(link.RecordCount(), 0);
  link.SetDataSource(nullptr);
}

// The query's data source is the master table, so its :KOD parameter takes the KOD of the master's
// current record, and each master.Next re-runs the query.
TEST_F(RegisterQueryTest, CrosswalkQueryFollowsTheRegistersTable) {
  const auto crosswalk = ReadCodeList("Morvint0308.csv");
  TZelTable master;
  master.SetDatabaseName(u"Register");
  master.SetTableName(u"Morvint");
  master.SetIndexName(u"KOD");
  master.Open();
  TDataSource source;
  source.SetDataSet(&master);
  TZelQuery q;
  q.SetName(u"Crosswalk");
  q.SetDatabaseName(u"Register");
  q.SetSQLW(u"SELECT KOD03, KOD08 FROM Morvint0308 WHERE KOD03 = :KOD ORDER BY KOD08");
  // No value is set here; the type and size are declared because the value comes from the master's
  // field.
  q.ParamByName(u"KOD").SetDataType(ftWideString);
  q.ParamByName(u"KOD").SetSize(6);
  q.SetDataSource(&source);
  q.Open();
  for (int step = 0; step < 5 && !master.Eof(); ++step, master.Next()) {
    const std::string kod = A(master.FieldByName(u"KOD").AsString());
    SCOPED_TRACE(kod);
    std::vector<std::string> expected;
    for (const auto& row : crosswalk)
      if (A(row[0]) == kod) expected.push_back(A(row[2]));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Column(q, u"KOD08"), expected);
  }
  // A source linked back to the query is refused.
  TDataSource own;
  own.SetDataSet(&q);
  // The query's own source cannot serve as its master, because the link would point back to
  // itself.
  EXPECT_THROW(q.SetDataSource(&own), EDatabaseError);
  q.Close();
  q.SetDataSource(nullptr);
}

}  // namespace
