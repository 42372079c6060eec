// The register's own table end to end: made by the table component in a
// directory database from its column and index definitions, filled from the
// delivered code list, opened again through a database component and shown
// in a data grid (a screenshot under the build directory), in the Hungarian
// order of its names.
#include <QImage>

#include "app/tests/RegisterTestSupport.h"
#include "engine/client/ZelCallInterface.h"
#include "platform/data/DataSource.h"
#include "platform/gui/GuiDBGrids.h"
#include "platform/gui/GuiForms.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/os/OsTempDir.h"

namespace {

using namespace registertest;

// A data link over a grid's window of rows, to read what each row shows.
class TRowsLink : public TDataLink {
 public:
  explicit TRowsLink(int Rows) { SetBufferCount(Rows); }
};

class RegisterForm : public TForm {
 public:
  explicit RegisterForm(TComponent* Owner) : TForm(Owner) {
    SetCaption(u"Morvint");
    SetClientWidth(640);
    SetClientHeight(320);
    Grid = new TDBGrid(this);
    Grid->SetParent(this);
    Grid->SetAlign(alClient);
    TColumn* kod = Grid->Columns()->Add();
    kod->SetFieldName(u"KOD");
    kod->Title()->SetCaption(u"Kód");
    kod->SetWidth(50);
    TColumn* name = Grid->Columns()->Add();
    name->SetFieldName(u"MEGNEV");
    name->Title()->SetCaption(u"Megnevezés");
    name->SetWidth(560);
  }
  TDBGrid* Grid;
};

class RegisterTableTest : public guitest::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    ZelClientStartup();
  }
  void TearDown() override {
    ZelClientShutdown();
    GuiTest::TearDown();
  }
  os::ScopedTempDir dir_;
};

TEST_F(RegisterTableTest, TheRegistersTableMadeFilledAndShownInNameOrder) {
  const auto rows = ReadCodeList("Morvint.csv");
  ASSERT_EQ(rows.size(), 646u);
  const String location = U(dir_.Path());
  // Made and filled through a table on an automatic database.
  MakeMorvint(location, rows);

  TZelDatabase db;
  db.SetDatabaseName(u"Register");
  db.SetLocation(location);
  TZelTable table;
  table.SetDatabaseName(u"Register");
  table.SetTableName(u"Morvint");
  table.SetIndexName(u"INDMN");
  table.Open();

  // The definitions as they were made.
  const TZelFieldDefs& defs = table.FieldDefsZel();
  ASSERT_EQ(defs.Count(), 3);
  EXPECT_EQ(A(defs.Items(0).Name()), "KOD");
  EXPECT_EQ(defs.Items(0).DataTypeZel(), zelds::dtWideString);
  EXPECT_EQ(defs.Items(0).Size(), 6);
  EXPECT_TRUE(defs.Items(0).Required());
  EXPECT_EQ(A(defs.Items(1).Name()), "MEGNEV");
  EXPECT_EQ(defs.Items(1).DataTypeZel(), zelds::dtWideString);
  EXPECT_EQ(defs.Items(1).Size(), 200);
  EXPECT_FALSE(defs.Items(1).Required());
  EXPECT_EQ(A(defs.Items(1).Spec), "Hungarian");
  EXPECT_EQ(A(defs.Items(2).Name()), "LEIRAS");
  EXPECT_EQ(defs.Items(2).DataTypeZel(), zelds::dtWideMemo);
  const TIndexDef* kod = table.IndexDefs().Find(u"KOD");
  ASSERT_NE(kod, nullptr);
  EXPECT_EQ(A(kod->Fields()), "KOD");
  EXPECT_TRUE(kod->Options().Contains(ixUnique));
  const TIndexDef* indmn = table.IndexDefs().Find(u"INDMN");
  ASSERT_NE(indmn, nullptr);
  EXPECT_EQ(A(indmn->Fields()), "MEGNEV");
  EXPECT_FALSE(indmn->Options().Contains(ixUnique));

  // Every name back as it was written, in the collation's order.
  const Hungarian hungarian;
  std::vector<String> names;
  for (table.First(); !table.Eof(); table.Next()) names.push_back(table.FieldByName(u"MEGNEV").AsString());
  ASSERT_EQ(names.size(), rows.size());
  for (size_t i = 1; i < names.size(); ++i)
    EXPECT_LE(hungarian.Compare(names[i - 1], names[i]), 0)
        << A(names[i - 1]) << " before " << A(names[i]);
  std::vector<String> sortedBack = names, sortedGiven;
  for (const auto& row : rows) sortedGiven.push_back(row[1]);
  std::sort(sortedBack.begin(), sortedBack.end());
  std::sort(sortedGiven.begin(), sortedGiven.end());
  EXPECT_EQ(sortedBack, sortedGiven) << "accents and spelling intact";
  // Hungarian, not code-unit order: "Ö" between "O" and "P".
  auto firstWith = [&](char16_t Letter) {
    for (size_t i = 0; i < names.size(); ++i)
      if (!names[i].empty() && names[i][0] == Letter) return int(i);
    return -1;
  };
  ASSERT_GE(firstWith(u'Ö'), 0);
  ASSERT_GE(firstWith(u'P'), 0);
  EXPECT_LT(firstWith(u'Ö'), firstWith(u'P'));

  // Shown in a grid: its rows are the first names in order.
  TDataSource source(nullptr, &table);
  RegisterForm* form = nullptr;
  app()->CreateForm(form);
  form->Grid->SetDataSource(&source);
  table.First();
  QImage shot;
  guitest::RunLater(20, [&] {
    shot = form->Widget()->grab().toImage();
    form->SetModalResult(mrOk);
  });
  form->ShowModal();
  const QString path = guitest::OutputDir() + "/register-table.png";
  EXPECT_TRUE(shot.save(path)) << path.toStdString();
  const int visible = form->Grid->VisibleRowCount();
  ASSERT_GT(visible, 3);
  TRowsLink link(visible);
  link.SetDataSource(&source);
  ASSERT_EQ(link.RecordCount(), visible);
  for (int i = 0; i < visible; ++i) {
    link.SetActiveRecord(i);
    EXPECT_EQ(A(table.FieldByName(u"MEGNEV").AsString()), A(names[size_t(i)])) << "row " << i;
  }
  link.SetActiveRecord(0);
  link.SetDataSource(nullptr);

  // Another order keeps the current record.
  table.MoveBy(100);
  const String code = table.FieldByName(u"KOD").AsString();
  const String name = table.FieldByName(u"MEGNEV").AsString();
  table.SetIndexName(u"KOD");
  EXPECT_EQ(A(table.FieldByName(u"KOD").AsString()), A(code));
  EXPECT_EQ(A(table.FieldByName(u"MEGNEV").AsString()), A(name));
  table.Next();
  EXPECT_GT(table.FieldByName(u"KOD").AsString(), code) << "now in code order";
  form->Grid->SetDataSource(nullptr);
}

}  // namespace
