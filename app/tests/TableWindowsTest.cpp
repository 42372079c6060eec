// The register's six table windows through their real widgets on the lists
// seeded as at a first start: their look, the incremental search in both
// orders, the order switch, what a showing resets, the search windows'
// read-only grid, and screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>

#include "app/DataModule10.h"
#include "app/Form1.h"
#include "app/Form14.h"
#include "app/Form17.h"
#include "app/Form2.h"
#include "app/Form20.h"
#include "app/Form5.h"
#include "app/tests/TableWindowTestSupport.h"
#include "platform/os/OsString.h"

namespace {

using morvinttest::TableWindowCase;
using morvinttest::TableWindowCases;

std::string A(const String& Text) { return os::StringToUtf8(Text); }
QString Q(const String& Text) { return QString::fromStdU16String(Text); }

class TableWindows : public morvinttest::TableWindowTest {};

struct Look {
  String caption;
  int width;
  std::vector<std::tuple<String, String, int>> columns;
  String first, second;
};

TEST_F(TableWindows, EachWindowAsItsDefinitionGivesIt) {
  const std::vector<std::tuple<String, String, int>> codeColumns = {{u"KOD", u"Kód", 45},
                                                                     {u"MEGNEV", u"Megnevezés", 400}};
  const std::vector<std::tuple<String, String, int>> crossColumns = {{u"KOD03", u"Kód - '03", 60},
                                                                      {u"MEGNEV03", u"Megnevezés - '03", 320},
                                                                      {u"KOD08", u"Kód - '08", 60},
                                                                      {u"MEGNEV08", u"Megnevezés - '08", 320}};
  const std::vector<Look> looks = {
      {u" Morvintód '03 adatok karbantartása:", 761, codeColumns, u"Kód", u"Megnevezés"},
      {u" Morvintód '08 adatok karbantartása:", 761, codeColumns, u"Kód", u"Megnevezés"},
      {u" Morvintód '03 - Morvintód '08 Fordítókulcs adatok karbantartása:", 808, crossColumns, u"Kód '03",
       u"Kód '08"},
      {u" Morvintód '03 adatok keresése:", 752, codeColumns, u"Kód", u"Megnevezés"},
      {u" Morvintód '08 adatok keresése:", 752, codeColumns, u"Kód", u"Megnevezés"},
      {u" Morvintód '03 - Morvintód '08 Fordítókulcs adatok keresése:", 808, crossColumns, u"Kód '03", u"Kód '08"},
  };
  for (size_t w = 0; w < looks.size(); ++w) {
    const TableWindowCase& c = TableWindowCases()[w];
    SCOPED_TRACE(c.Name);
    TTableForm* form = c.Form();
    const Look& look = looks[w];
    EXPECT_EQ(A(form->Name()), c.Name);
    EXPECT_EQ(A(form->Caption()), A(look.caption));
    EXPECT_EQ(form->ClientWidth(), look.width);
    EXPECT_EQ(form->ClientHeight(), 295);
    EXPECT_EQ(form->BorderStyle(), bsSingle);
    EXPECT_FALSE(form->BorderIcons().Contains(biMaximize));
    EXPECT_EQ(form->Panel1->Height(), 41);
    ASSERT_EQ(form->DBGrid1->Columns()->Count(), int(look.columns.size()));
    for (int i = 0; i < form->DBGrid1->Columns()->Count(); ++i) {
      TColumn* column = form->DBGrid1->Columns()->Items(i);
      EXPECT_EQ(A(column->FieldName()), A(std::get<0>(look.columns[size_t(i)])));
      EXPECT_EQ(A(column->Title()->Caption()), A(std::get<1>(look.columns[size_t(i)])));
      EXPECT_EQ(column->Width(), std::get<2>(look.columns[size_t(i)]));
    }
    // The code columns' titles are centred; in the crosswalk their values too.
    EXPECT_EQ(form->DBGrid1->Columns()->Items(0)->Title()->Alignment(), taCenter);
    EXPECT_EQ(form->DBGrid1->Columns()->Items(0)->Alignment(), look.width == 808 ? taCenter : taLeftJustify);
    EXPECT_EQ(form->DBGrid1->Font()->Color(), clBlue);
    EXPECT_EQ(form->DBGrid1->TitleFont()->Color(), clNavy);
    EXPECT_TRUE(form->DBGrid1->TitleFont()->Style().Contains(fsBold));

    EXPECT_EQ(A(form->Kd1->Caption()), A(look.first));
    EXPECT_EQ(A(form->Magyar1->Caption()), A(look.second));
    EXPECT_TRUE(form->N1->IsLine());
    EXPECT_TRUE(form->Kd1->RadioItem() && form->Kd1->AutoCheck() && form->Kd1->Checked());
    EXPECT_TRUE(form->Magyar1->RadioItem() && form->Magyar1->AutoCheck() && !form->Magyar1->Checked());
    EXPECT_EQ(form->Edit1->PopupMenu(), form->PopupMenu1);
    EXPECT_EQ(form->Edit1->MaxLength(), 6);
    EXPECT_EQ(A(form->Edit1->Hint()),
              "Keresendő kifejezés|Jobb egérgomb: Keresés tárgyának és az adatok rendezettségének megváltoztatása !");
    EXPECT_EQ(A(form->Label1->Caption()), "Tárolt rekordok száma");
    EXPECT_EQ(form->Label1->Alignment(), taCenter);
    EXPECT_EQ(form->Label1->Font()->Color(), clNavy);
    EXPECT_EQ(form->Label2->Font()->Color(), clBlue);
    EXPECT_EQ(A(form->BitBtn1->Caption()), "Befejezés");
    EXPECT_EQ(A(form->BitBtn1->Hint()), "Befejezés !");
    EXPECT_EQ(form->DBMemo1 != nullptr, look.width != 808);
    if (form->DBMemo1) {
      EXPECT_EQ(A(form->DBMemo1->DataField()), "LEIRAS");
      EXPECT_EQ(form->DBMemo1->ScrollBars(), ssVertical);
      EXPECT_EQ(A(form->Label3->Caption()), "Leírás:");
      EXPECT_EQ(form->DBMemo1->ReadOnly(), !c.Maintenance);
    }

    if (c.Maintenance) {
      auto* m = static_cast<TMaintenanceForm*>(form);
      EXPECT_FALSE(m->DBNavigator1->ConfirmDelete());
      EXPECT_EQ(m->DBNavigator1->Hints().size(), 10u);
      EXPECT_EQ(A(m->DBNavigator1->Hints()[5]), "Rekord törlése|Rekord törlése !");
      EXPECT_EQ(A(m->DBNavigator1->Hints()[9]), "Frissítés|Frissítés !");
      EXPECT_EQ(A(form->SpeedButton1->Hint()), "Szűrés|Megjelenített adatok körének szűrése !");
      // The data module asks before a delete; the grid must not ask again.
      EXPECT_FALSE(form->DBGrid1->Options().Contains(dgConfirmDelete));
      EXPECT_TRUE(form->DBGrid1->Options().Contains(dgEditing));
      EXPECT_FALSE(form->DBGrid1->ReadOnly());
    } else {
      auto* s = static_cast<TSearchForm*>(form);
      EXPECT_EQ(A(form->SpeedButton1->Hint()), "Szűrés|Megjelenített adatok szűrése !");
      EXPECT_TRUE(form->DBGrid1->ReadOnly());
      EXPECT_FALSE(form->DBGrid1->Options().Contains(dgEditing));
      // The crosswalk's search window has no print button.
      EXPECT_EQ(s->SpeedButton2 != nullptr, look.width != 808);
      if (s->SpeedButton2) {
        EXPECT_EQ(A(s->SpeedButton2->Hint()), "Nyomtatás|Kiválasztott rekord adatainak nyomtatása !");
      }
    }
  }
  EXPECT_EQ(Form20->FindComponent(u"SpeedButton2"), nullptr);
  EXPECT_NE(Form5->FindComponent(u"SpeedButton2"), nullptr);
}

// Prefixes of a real key, typed key by key, refine the position: after each
// key the window stands where FindNearest of the whole text lands on a
// table component of the test's own.
TEST_F(TableWindows, TypingSearchesInBothOrdersAndEnterGoesToTheGrid) {
  for (const TableWindowCase& c : TableWindowCases()) {
    SCOPED_TRACE(c.Name);
    TTableForm* form = c.Form();
    const TTableFormDesign& d = form->Design();
    const String codeField = d.Columns[0].FieldName;
    const String secondField = d.Description ? String(u"MEGNEV") : d.Columns[2].FieldName;
    FromMenu(c, [&] {
      TZelTable* table = form->Table();
      EXPECT_EQ(A(table->IndexName()), A(d.First.IndexName));
      EXPECT_EQ(A(form->Label2->Caption()), std::to_string(table->RecordCount()));
      EXPECT_EQ(QApplication::focusWidget(), form->Edit1->LineEdit());

      // A code in the middle of the list, key by key.
      table->MoveBy(table->RecordCount() / 2);
      const String code = Current(form, codeField);
      table->First();
      for (size_t n = 1; n <= code.size(); ++n) {
        Type(form, Q(code.substr(n - 1, 1)));
        EXPECT_EQ(A(form->Edit1->Text()), A(code.substr(0, n)));
        EXPECT_EQ(A(Current(form, codeField)), A(LandsOn(form, d.First.IndexName, code.substr(0, n), codeField)));
      }
      EXPECT_EQ(A(Current(form, codeField)), A(code));
      // Past every code: the last record; the limit keeps the box at 6.
      form->Edit1->LineEdit()->clear();
      Type(form, "99999999");
      EXPECT_EQ(A(form->Edit1->Text()), "999999");
      table->Next();
      EXPECT_TRUE(table->Eof());

      // The second order keeps the current record and lets the box take its
      // own limit.
      form->Edit1->LineEdit()->clear();
      table->MoveBy(37);
      const String before = Current(form, codeField);
      form->Magyar1->Action()->trigger();
      EXPECT_EQ(A(table->IndexName()), A(d.Second.IndexName));
      EXPECT_TRUE(form->Magyar1->Checked());
      EXPECT_FALSE(form->Kd1->Checked());
      EXPECT_EQ(form->Edit1->MaxLength(), d.Second.MaxLength);
      EXPECT_EQ(A(Current(form, codeField)), A(before));

      // A key of the second order, typed in lower case: the name index is
      // case-insensitive, so it lands on the name itself.
      table->MoveBy(-50);
      const String key = Current(form, secondField);
      const QString typed = Q(key).left(d.Second.MaxLength == 6 ? 6 : 12).toLower();
      form->Edit1->LineEdit()->clear();
      Type(form, typed);
      EXPECT_EQ(A(Current(form, secondField)), A(LandsOn(form, d.Second.IndexName, typed.toStdU16String(), secondField)));
      EXPECT_TRUE(Q(Current(form, secondField)).startsWith(typed, Qt::CaseInsensitive))
          << A(Current(form, secondField)) << " for " << typed.toStdString();
      const String found = Current(form, codeField);

      // Enter goes on to the grid, which stands on the found record.
      guitest::PressKey(form->Edit1->LineEdit(), Qt::Key_Return, "\r");
      EXPECT_TRUE(form->DBGrid1->Focused());
      EXPECT_EQ(A(Current(form, codeField)), A(found));
      EXPECT_TRUE(guitest::NoMessageBox());
    });
    // A new showing: code order, the first item, the limit 6, an empty box.
    FromMenu(c, [&] {
      EXPECT_EQ(A(form->Table()->IndexName()), A(d.First.IndexName));
      EXPECT_TRUE(form->Kd1->Checked());
      EXPECT_FALSE(form->Magyar1->Checked());
      EXPECT_EQ(form->Edit1->MaxLength(), 6);
      EXPECT_EQ(A(form->Edit1->Text()), "");
      form->Table()->Next();
      EXPECT_FALSE(form->Table()->Eof());
    });
  }
}

// The search windows only show: keys that would edit, insert, delete or
// append in a maintenance window change nothing here.
TEST_F(TableWindows, SearchWindowsChangeNothing) {
  for (size_t w = 3; w < 6; ++w) {
    const TableWindowCase& c = TableWindowCases()[w];
    SCOPED_TRACE(c.Name);
    TTableForm* form = c.Form();
    TZelTable* t = form->Table();
    const int count = t->RecordCount();
    const String field = form->Design().Columns[1].FieldName;
    FromMenu(c, [&] {
      t->MoveBy(5);
      const String before = Current(form, field);
      QApplication::setActiveWindow(form->Widget());
      form->DBGrid1->SetFocus();
      guitest::TypeText(nullptr, "xyz");
      guitest::PressKey(nullptr, Qt::Key_F2);
      guitest::PressKey(nullptr, Qt::Key_Return, "\r");
      guitest::PressKey(nullptr, Qt::Key_Insert);
      guitest::PressKey(nullptr, Qt::Key_Delete, QString(), Qt::ControlModifier);
      EXPECT_EQ(t->State(), dsBrowse);
      EXPECT_EQ(A(Current(form, field)), A(before));
      if (form->DBMemo1) {
        guitest::TypeText(form->DBMemo1->Editor(), "abc");
        EXPECT_EQ(t->State(), dsBrowse);
      }
      // Down at the last record stays there.
      guitest::PressKey(form->DBGrid1->Widget(), Qt::Key_End, QString(), Qt::ControlModifier);
      guitest::PressKey(form->DBGrid1->Widget(), Qt::Key_Down);
      EXPECT_EQ(t->State(), dsBrowse);
      EXPECT_EQ(t->RecordCount(), count);
      EXPECT_TRUE(guitest::NoMessageBox());
    });
    EXPECT_EQ(t->RecordCount(), count);
  }
}

// "Befejezés" puts the code order back; the close box leaves the order
// chosen until the next showing.
TEST_F(TableWindows, SearchWindowOrderAfterEitherWayOut) {
  const TableWindowCase& c = TableWindowCases()[3];
  TTableForm* form = c.Form();
  FromMenu(c, [&] {
    form->Magyar1->Action()->trigger();
    form->Widget()->close();
  });
  EXPECT_EQ(A(form->Table()->IndexName()), "INDMN");
  FromMenu(c, [&] {
    EXPECT_EQ(A(form->Table()->IndexName()), "KOD");
    EXPECT_TRUE(form->Kd1->Checked());
    form->Magyar1->Action()->trigger();
    EXPECT_EQ(A(form->Table()->IndexName()), "INDMN");
  });
  // FromMenu left with "Befejezés".
  EXPECT_EQ(A(form->Table()->IndexName()), "KOD");
}

// The search box takes any text up to its limit; no character changes what
// is searched, and nothing fails.
TEST_F(TableWindows, AnyTextIsAKeyValue) {
  const std::vector<QString> texts = {
      "'",     "O'Brien", "' OR 1=1 --", "*",      "%",   "_",  "?",  "  ",
      "a b",   "\"",      "\\",          "Ő",      "ű",   "Жук", "中文", QString::fromUtf8("\xF0\x9F\x98\x80x"),
      "Kő*%_?", QString(45, QChar(u'z')),
  };
  const TableWindowCase& c = TableWindowCases()[3];
  TTableForm* form = c.Form();
  FromMenu(c, [&] {
    for (const bool names : {false, true}) {
      if (names) form->Magyar1->Action()->trigger();
      const int limit = names ? 40 : 6;
      const String index = names ? u"INDMN" : u"KOD";
      const String field = names ? u"MEGNEV" : u"KOD";
      for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        form->Edit1->LineEdit()->clear();
        form->Edit1->LineEdit()->insert(text);
        const String shown = form->Edit1->Text();
        EXPECT_LE(int(shown.size()), limit);
        EXPECT_EQ(QString::fromStdU16String(shown), text.left(limit).left(int(shown.size())));
        EXPECT_EQ(A(Current(form, field)), A(LandsOn(form, index, shown, field)));
        EXPECT_TRUE(guitest::NoMessageBox());
      }
    }
  });
}

TEST_F(TableWindows, Screenshots) {
  for (const TableWindowCase& c : TableWindowCases()) {
    TTableForm* form = c.Form();
    FromMenu(c, [&] {
      const QString base = guitest::OutputDir() + "/morvint-" + c.Name;
      Type(form, "5");
      EXPECT_TRUE(form->Widget()->grab().toImage().save(base + "-code-order.png"));
      form->Magyar1->Action()->trigger();
      form->Edit1->LineEdit()->clear();
      Type(form, form->Design().Description ? "Sz" : "3");
      EXPECT_TRUE(form->Widget()->grab().toImage().save(base + "-name-order.png"));
      if (c.Maintenance && form->DBMemo1) {
        Navigate(form, nbEdit);
        QApplication::setActiveWindow(form->Widget());
        form->DBGrid1->SetFocus();
        form->DBGrid1->SetSelectedIndex(1);
        guitest::TypeText(nullptr, "Szerkesztés alatt");
        EXPECT_EQ(form->Table()->State(), dsEdit);
        EXPECT_TRUE(form->Widget()->grab().toImage().save(base + "-edit.png"));
        Navigate(form, nbCancel);
      }
    });
  }
}

// A table that could not be opened at start: its windows show an empty
// grid and "0", and their search box and order switch do nothing.
class ClosedTableWindows : public morvinttest::TableWindowTest {
 protected:
  void SetUp() override {
    TableWindowTest::SetUp();
    for (const auto& entry : std::filesystem::directory_iterator(home_->DataDir()))
      if (entry.path().filename().string().rfind("Morvint08.", 0) == 0) std::filesystem::remove(entry.path());
    Restart();
    app()->SetOnException({});
    auto seen = guitest::AnswerNextMessageBox("OK");
    Form1->Show();
    guitest::ProcessEvents();
    EXPECT_TRUE(seen->shown);
    app()->SetOnException([](TObject*, const std::exception& e) { ADD_FAILURE() << e.what(); });
  }
};

TEST_F(ClosedTableWindows, ShowZeroAndSearchNothing) {
  for (size_t w : {1, 4}) {
    const TableWindowCase& c = TableWindowCases()[w];
    SCOPED_TRACE(c.Name);
    TTableForm* form = c.Form();
    ASSERT_FALSE(form->Table()->Active());
    FromMenu(c, [&] {
      EXPECT_EQ(A(form->Label2->Caption()), "0");
      Type(form, "12");
      form->Magyar1->Action()->trigger();
      Type(form, "ab");
      form->Kd1->Action()->trigger();
      EXPECT_TRUE(guitest::NoMessageBox());
      EXPECT_FALSE(form->Table()->Active());
    });
  }
}

// The round of the focus: search box, grid, memo, then the navigator and
// the buttons, and back to the search box.
TEST_F(TableWindows, TabOrderRunsFromTheSearchBoxThroughTheGrid) {
  for (const TableWindowCase& c : TableWindowCases()) {
    SCOPED_TRACE(c.Name);
    TTableForm* form = c.Form();
    std::vector<TWinControl*> expected = {form->Edit1, form->DBGrid1};
    if (form->DBMemo1) expected.push_back(form->DBMemo1);
    if (c.Maintenance) expected.push_back(static_cast<TMaintenanceForm*>(form)->DBNavigator1);
    expected.push_back(form->BitBtn1);
    expected.push_back(form->Edit1);
    // Only a showing window's controls take the focus.
    FromMenu(c, [&] {
      for (size_t i = 0; i + 1 < expected.size(); ++i)
        EXPECT_EQ(form->FindNextControl(expected[i], true, true), expected[i + 1]) << A(expected[i]->Name());
    });
  }
}

}  // namespace
