// The register's incremental search and its master/detail pair on the
// delivered code lists: names and codes typed character by character land
// where a model sorted under the engine's Hungarian collation says, and the
// crosswalk follows the code table.
#include <gtest/gtest.h>

#include "app/tests/RegisterTestSupport.h"
#include "engine/client/ZelCallInterface.h"
#include "platform/data/DataSource.h"
#include "platform/os/OsTempDir.h"

namespace {

using namespace registertest;

class TRowsLink : public TDataLink {
 public:
  explicit TRowsLink(int Rows) { SetBufferCount(Rows); }
};

class RegisterSearchTest : public testing::Test {
 protected:
  void SetUp() override {
    ZelClientStartup();
    rows_ = ReadCodeList("Morvint.csv");
    ASSERT_EQ(rows_.size(), 646u);
    MakeMorvint(U(dir_.Path()), rows_);
    db_ = std::make_unique<TZelDatabase>();
    db_->SetDatabaseName(u"Register");
    db_->SetLocation(U(dir_.Path()));
  }
  void TearDown() override {
    tables_.clear();
    db_.reset();
    ZelClientShutdown();
  }
  TZelTable& Open(const String& Table, const String& Index) {
    tables_.push_back(std::make_unique<TZelTable>());
    TZelTable& t = *tables_.back();
    t.SetDatabaseName(u"Register");
    t.SetTableName(Table);
    t.SetIndexName(Index);
    t.Open();
    return t;
  }
  // The model: Column's values in the collation's order; where a search
  // for Key lands: the first at or after it, else the last.
  std::vector<String> Sorted(int Column) const {
    std::vector<String> values;
    for (const auto& row : rows_) values.push_back(row[size_t(Column)]);
    std::stable_sort(values.begin(), values.end(),
                     [&](const String& x, const String& y) { return collation_.Compare(x, y) < 0; });
    return values;
  }
  String Expected(const std::vector<String>& Model, const String& Key) const {
    auto at = std::lower_bound(Model.begin(), Model.end(), Key,
                               [&](const String& x, const String& key) { return collation_.Compare(x, key) < 0; });
    return at == Model.end() ? Model.back() : *at;
  }

  os::ScopedTempDir dir_;
  std::vector<std::vector<String>> rows_;
  std::unique_ptr<TZelDatabase> db_;
  std::vector<std::unique_ptr<TZelTable>> tables_;
  Hungarian collation_;
};

TEST_F(RegisterSearchTest, NamesAndCodesTypedKeyByKeyLandWhereTheCollationSays) {
  TZelTable& t = Open(u"Morvint", u"INDMN");
  const std::vector<String> names = Sorted(1);
  std::vector<String> typed = {rows_[0][1], rows_[100][1], rows_[333][1], rows_[645][1], u"Ügy", u"Öntő",
                               u"Úszómester", u"cs", u"Zsé", u"Ó"};
  for (const String& name : typed) {
    for (size_t n = 1; n <= std::min<size_t>(name.size(), 24); ++n) {
      const String prefix = name.substr(0, n);
      t.FindNearest({prefix});
      EXPECT_EQ(A(t.FieldByName(u"MEGNEV").AsString()), A(Expected(names, prefix))) << "typed " << A(prefix);
    }
  }
  // Past the last name: the last record.
  bool pastTheEnd = false;
  for (const char16_t* probe : {u"Zzzzzzzz", u"Zszzzzzz", u"Zszszszs", u"\u017Dzzz"}) {
    const auto model = std::lower_bound(names.begin(), names.end(), String(probe), [&](const String& x, const String& k) {
      return collation_.Compare(x, k) < 0;
    });
    if (model != names.end()) continue;
    pastTheEnd = true;
    t.FindNearest({String(probe)});
    EXPECT_EQ(A(t.FieldByName(u"MEGNEV").AsString()), A(names.back()));
    EXPECT_TRUE(t.Eof() || t.RecNo() > 0);
  }
  EXPECT_TRUE(pastTheEnd);
  // A prefix longer than the column is searched as the column holds it.
  const String longer = rows_[200][1] + String(300 - rows_[200][1].size(), u'x');
  t.FindNearest({longer});
  EXPECT_EQ(A(t.FieldByName(u"MEGNEV").AsString()), A(Expected(names, longer.substr(0, 200))));

  // Codes on their own index.
  t.SetIndexName(u"KOD");
  const std::vector<String> codes = Sorted(0);
  for (const String& code : {rows_[5][0], rows_[400][0], String(u"7"), String(u"99"), String(u"0")}) {
    for (size_t n = 1; n <= code.size(); ++n) {
      t.FindNearest({code.substr(0, n)});
      EXPECT_EQ(A(t.FieldByName(u"KOD").AsString()), A(Expected(codes, code.substr(0, n))));
    }
  }
}

TEST_F(RegisterSearchTest, TheNextKeystrokePostsAPendingEdit) {
  TZelTable& t = Open(u"Morvint", u"INDMN");
  t.FindNearest({rows_[10][1]});
  const String code = t.FieldByName(u"KOD").AsString();
  t.Edit();
  t.FieldByName(u"LEIRAS").SetAsString(u"Leírás a keresés közben");
  t.FindNearest({String(u"K")});
  EXPECT_EQ(t.State(), dsBrowse);
  t.SetIndexName(u"KOD");
  ASSERT_TRUE(t.FindKey({code}));
  EXPECT_EQ(A(t.FieldByName(u"LEIRAS").AsString()), "Leírás a keresés közben");
}

TEST_F(RegisterSearchTest, TheCrosswalkFollowsTheCodeTable) {
  const auto crosswalk = ReadCodeList("Morvint0308.csv");
  MakeCrosswalk(U(dir_.Path()), crosswalk);
  TZelTable& master = Open(u"Morvint", u"KOD");
  TDataSource masterSource(nullptr, &master);
  tables_.push_back(std::make_unique<TZelTable>());
  TZelTable& detail = *tables_.back();
  detail.SetDatabaseName(u"Register");
  detail.SetTableName(u"Morvint0308");
  detail.SetIndexName(u"KOD03");
  detail.SetMasterSource(&masterSource);
  detail.SetMasterFields(u"KOD");
  detail.SetDetailFields(u"KOD03");
  detail.Open();
  TDataSource detailSource(nullptr, &detail);
  TRowsLink link(20);
  link.SetDataSource(&detailSource);

  // What the detail shows through its link, against the crosswalk's rows
  // of the master's code.
  auto check = [&] {
    const String code = master.FieldByName(u"KOD").AsString();
    std::vector<std::string> want, got;
    for (const auto& row : crosswalk)
      if (row[0] == code) want.push_back(A(row[2]));
    std::sort(want.begin(), want.end());
    const int shown = link.RecordCount();
    for (int i = 0; i < shown; ++i) {
      link.SetActiveRecord(i);
      EXPECT_EQ(A(detail.FieldByName(u"KOD03").AsString()), A(code));
      got.push_back(A(detail.FieldByName(u"KOD08").AsString()));
    }
    link.SetActiveRecord(0);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "code " << A(code);
  };
  master.First();
  for (int i = 0; i < 12; ++i) {
    check();
    master.Next();
  }
  for (const String& code : {rows_[300][0], rows_[601][0], String(u"52")}) {
    master.FindNearest({code});
    check();
  }
  // A new crosswalk row takes the master's code.
  detail.Append();
  EXPECT_EQ(A(detail.FieldByName(u"KOD03").AsString()), A(master.FieldByName(u"KOD").AsString()));
  detail.Cancel();
  // A link back from the code table to the crosswalk would go round.
  EXPECT_THROW(master.SetMasterSource(&detailSource), EDatabaseError);
  // The master closed: the whole crosswalk, from its first row.
  master.Close();
  EXPECT_EQ(detail.RecordCount(), int(crosswalk.size()));
  std::vector<String> first03;
  for (const auto& row : crosswalk) first03.push_back(row[0]);
  std::sort(first03.begin(), first03.end());
  EXPECT_EQ(A(detail.FieldByName(u"KOD03").AsString()), A(first03.front()));
  link.SetDataSource(nullptr);
  detail.Close();
  detail.SetMasterSource(nullptr);
}

}  // namespace
