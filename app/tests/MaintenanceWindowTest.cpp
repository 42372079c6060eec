// A maintenance window's navigator, grid and memo on the seeded '03 list:
// insert, edit, post, cancel and delete with their count label, the errors
// of bad values, a filter on the table, and closing the window while a
// record is pending.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/DataModule10.h"
#include "app/Form1.h"
#include "app/Form17.h"
#include "app/Form2.h"
#include "app/tests/TableWindowTestSupport.h"
#include "platform/os/OsString.h"

namespace {

using morvinttest::TableWindowCases;

std::string A(const String& Text) { return os::StringToUtf8(Text); }

class MaintenanceWindow : public morvinttest::TableWindowTest {
 protected:
  void SetUp() override {
    TableWindowTest::SetUp();
    // What the application would show, kept for the checks.
    app()->SetOnException([this](TObject*, const std::exception& e) { errors_.push_back(e.what()); });
  }
  // Types into the grid's current cell (the first key opens its editor).
  void TypeInGrid(TTableForm* Form, const QString& Text) {
    FocusGrid(Form);
    guitest::TypeText(nullptr, Text);
  }
  // A message box took the activation with it when it closed.
  void FocusGrid(TTableForm* Form) {
    QApplication::setActiveWindow(Form->Widget());
    Form->DBGrid1->SetFocus();
  }
  // Insert through the navigator, the cells typed in the grid.
  void InsertRow(TTableForm* Form, const QString& Code, const QString& Name) {
    Navigate(Form, nbInsert);
    Form->DBGrid1->SetSelectedIndex(0);
    if (!Code.isEmpty()) TypeInGrid(Form, Code);
    Form->DBGrid1->SetSelectedIndex(1);
    TypeInGrid(Form, Name);
  }
  std::string Count(TTableForm* Form) { return A(Form->Label2->Caption()); }

  std::vector<std::string> errors_;
};

TEST_F(MaintenanceWindow, NavigatorEditsAndTheCountFollows) {
  const auto& c = TableWindowCases()[0];
  TTableForm* form = c.Form();
  TZelTable* t = form->Table();
  const int seeded = t->RecordCount();
  FromMenu(c, [&] {
    EXPECT_EQ(Count(form), std::to_string(seeded));

    // Insert and post: one more.
    InsertRow(form, "9991", "Próba foglalkozás");
    EXPECT_EQ(t->State(), dsInsert);
    Navigate(form, nbPost);
    EXPECT_EQ(t->State(), dsBrowse);
    EXPECT_EQ(A(Current(form, u"KOD")), "9991");
    EXPECT_EQ(A(Current(form, u"MEGNEV")), "Próba foglalkozás");
    EXPECT_EQ(Count(form), std::to_string(seeded + 1));

    // Edit and cancel: the values come back.
    Navigate(form, nbEdit);
    form->DBGrid1->SetSelectedIndex(1);
    TypeInGrid(form, "Más");
    Navigate(form, nbCancel);
    EXPECT_EQ(t->State(), dsBrowse);
    EXPECT_EQ(A(Current(form, u"MEGNEV")), "Próba foglalkozás");

    // The memo edits the description; the post keeps the count.
    form->DBMemo1->Editor()->setFocus();
    guitest::TypeText(form->DBMemo1->Editor(), "Leírás");
    EXPECT_EQ(t->State(), dsEdit);
    Navigate(form, nbPost);
    EXPECT_EQ(A(Current(form, u"LEIRAS")), "Leírás");
    EXPECT_EQ(Count(form), std::to_string(seeded + 1));
    EXPECT_TRUE(errors_.empty());
  });
}

TEST_F(MaintenanceWindow, RefusedValuesKeepTheRecordAndTheCount) {
  const auto& c = TableWindowCases()[0];
  TTableForm* form = c.Form();
  TZelTable* t = form->Table();
  const int seeded = t->RecordCount();
  FromMenu(c, [&] {
    // A duplicate code: the unique index refuses it with the engine's
    // message, and the typed values stay.
    InsertRow(form, "0110", "Másik név");
    Navigate(form, nbPost);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find("unique"), std::string::npos) << errors_[0];
    EXPECT_EQ(t->State(), dsInsert);
    EXPECT_EQ(A(t->FieldByName(u"KOD").AsString()), "0110");
    EXPECT_EQ(A(t->FieldByName(u"MEGNEV").AsString()), "Másik név");
    EXPECT_EQ(Count(form), std::to_string(seeded));
    Navigate(form, nbCancel);

    // The editor's limit stops a code longer than its column.
    Navigate(form, nbEdit);
    form->DBGrid1->SetSelectedIndex(0);
    TypeInGrid(form, "12345678");
    ASSERT_NE(form->DBGrid1->Editor(), nullptr);
    EXPECT_EQ(form->DBGrid1->Editor()->text().size(), 6);
    Navigate(form, nbCancel);
    EXPECT_EQ(t->RecordCount(), seeded);
    EXPECT_EQ(Count(form), std::to_string(seeded));
  });
}

// A new record whose code was never typed: the data set refuses it with its
// required-field message, in every maintenance window, and nothing is stored.
TEST_F(MaintenanceWindow, ARequiredCodeLeftEmptyIsRefused) {
  for (const auto& c : TableWindowCases()) {
    if (!c.Maintenance) continue;
    SCOPED_TRACE(c.Name);
    errors_.clear();
    TTableForm* form = c.Form();
    TZelTable* t = form->Table();
    const int seeded = t->RecordCount();
    const String code = form->Design().Columns[0].FieldName;
    const String name = form->Design().Columns[1].FieldName;
    FromMenu(c, [&] {
      InsertRow(form, "", "Kód nélkül");
      Navigate(form, nbPost);
      ASSERT_EQ(errors_.size(), 1u);
      EXPECT_EQ(errors_[0], "Field '" + A(code) + "' must have a value");
      EXPECT_EQ(t->State(), dsInsert);
      EXPECT_EQ(A(t->FieldByName(name).AsString()), "Kód nélkül");
      EXPECT_EQ(Count(form), std::to_string(seeded));
      Navigate(form, nbCancel);
    });
    EXPECT_EQ(t->RecordCount(), seeded);
  }
}

TEST_F(MaintenanceWindow, DeleteAsksOnceAndAFilteredCountGoesToZero) {
  const auto& c = TableWindowCases()[0];
  TTableForm* form = c.Form();
  TZelTable* t = form->Table();
  const int seeded = t->RecordCount();
  FromMenu(c, [&] {
    t->MoveBy(10);
    const String code = Current(form, u"KOD");

    // No: nothing changes, and no second question follows.
    auto no = guitest::AnswerNextMessageBox("Nem");
    Navigate(form, nbDelete);
    EXPECT_TRUE(no->shown);
    EXPECT_EQ(no->text, QString("Biztosan törölhető ?"));
    guitest::ProcessEvents();
    EXPECT_TRUE(guitest::NoMessageBox());
    EXPECT_EQ(A(Current(form, u"KOD")), A(code));
    EXPECT_EQ(Count(form), std::to_string(seeded));

    // Yes: one question, one record less.
    auto yes = guitest::AnswerNextMessageBox("Igen");
    Navigate(form, nbDelete);
    EXPECT_TRUE(yes->shown);
    guitest::ProcessEvents();
    EXPECT_TRUE(guitest::NoMessageBox());
    EXPECT_EQ(Count(form), std::to_string(seeded - 1));
    EXPECT_FALSE(t->Locate(u"KOD", Variant(code), {}));

    // Ctrl+Del in the grid asks the same one question.
    auto grid = guitest::AnswerNextMessageBox("Nem");
    FocusGrid(form);
    guitest::PressKey(nullptr, Qt::Key_Delete, QString(), Qt::ControlModifier);
    EXPECT_TRUE(grid->shown);
    guitest::ProcessEvents();
    EXPECT_TRUE(guitest::NoMessageBox());
    EXPECT_EQ(Count(form), std::to_string(seeded - 1));

    // With a filter on, the count after a post counts the rows it passes,
    // and deleting the last of them says "0".
    t->SetFilterText(u"KOD >= '99'");
    t->SetFiltered(true);
    InsertRow(form, "9991", "Első");
    Navigate(form, nbPost);
    InsertRow(form, "9992", "Második");
    Navigate(form, nbPost);
    EXPECT_EQ(Count(form), "2");
    for (int left = 1; left >= 0; --left) {
      auto again = guitest::AnswerNextMessageBox("Igen");
      Navigate(form, nbDelete);
      EXPECT_TRUE(again->shown);
      EXPECT_EQ(Count(form), std::to_string(left));
    }
    t->SetFiltered(false);
    t->SetFilterText(String());
    EXPECT_TRUE(errors_.empty()) << errors_.front();
  });
  EXPECT_EQ(t->RecordCount(), seeded - 1);
}

// Closing the window while a record is pending posts it, by either way out;
// a post that fails keeps the window open with the typed values.
TEST_F(MaintenanceWindow, ClosingPostsThePendingRecord) {
  const auto& c = TableWindowCases()[0];
  TTableForm* form = c.Form();
  TZelTable* t = form->Table();
  const int seeded = t->RecordCount();

  // "Befejezés" with an edit in the grid.
  String code;
  FromMenu(c, [&] {
    t->MoveBy(3);
    code = Current(form, u"KOD");
    Navigate(form, nbEdit);
    form->DBGrid1->SetSelectedIndex(1);
    TypeInGrid(form, "Átírt név");
  });
  EXPECT_EQ(t->State(), dsBrowse);
  EXPECT_EQ(A(LandsOn(form, u"KOD", code, u"MEGNEV")), "Átírt név");

  // The close box with an inserted record.
  FromMenu(c, [&] {
    InsertRow(form, "9993", "Bezáráskor tárolt");
    form->Widget()->close();
  });
  EXPECT_EQ(A(LandsOn(form, u"KOD", u"9993", u"KOD")), "9993");
  EXPECT_EQ(A(Form2->Label2->Caption()), std::to_string(seeded + 1));

  // A duplicate code: shown, the window stays with the values, and the
  // user cancels with the navigator and leaves.
  bool checked = false;
  FromMenu(c, [&] {
    InsertRow(form, "0110", "Kétszer");
    form->BitBtn1->Button()->click();
    guitest::RunLater(0, [&] {
      checked = true;
      EXPECT_TRUE(form->Widget()->isVisible());
      EXPECT_EQ(form->ModalResult(), mrNone);
      ASSERT_EQ(errors_.size(), 1u);
      EXPECT_NE(errors_[0].find("unique"), std::string::npos) << errors_[0];
      EXPECT_EQ(t->State(), dsInsert);
      EXPECT_EQ(A(t->FieldByName(u"MEGNEV").AsString()), "Kétszer");
      Navigate(form, nbCancel);
      form->BitBtn1->Button()->click();
    });
  });
  EXPECT_TRUE(checked);
  EXPECT_EQ(t->State(), dsBrowse);
  EXPECT_EQ(t->RecordCount(), seeded + 1);
  EXPECT_EQ(errors_.size(), 1u);
}

// A search with a record pending posts it first; when that post fails, the
// search's message is shown and the record stays in edit.
TEST_F(MaintenanceWindow, SearchPostsFirstAndSaysWhenThatFails) {
  const auto& c = TableWindowCases()[0];
  TTableForm* form = c.Form();
  TZelTable* t = form->Table();
  FromMenu(c, [&] {
    InsertRow(form, "0110", "Kétszer");
    auto seen = guitest::AnswerNextMessageBox("OK");
    Type(form, "5");
    EXPECT_TRUE(seen->shown);
    EXPECT_EQ(seen->caption, QString("Adatok keresése:"));
    EXPECT_EQ(seen->text, QString("Hiba történt !!!"));
    EXPECT_EQ(t->State(), dsInsert);
    EXPECT_EQ(A(t->FieldByName(u"MEGNEV").AsString()), "Kétszer");
    Navigate(form, nbCancel);

    // A good pending edit is posted by the next key.
    Navigate(form, nbEdit);
    form->DBGrid1->SetSelectedIndex(1);
    TypeInGrid(form, "Keresés előtt");
    const String code = Current(form, u"KOD");
    Type(form, "7");
    EXPECT_EQ(t->State(), dsBrowse);
    EXPECT_EQ(A(LandsOn(form, u"KOD", code, u"MEGNEV")), "Keresés előtt");
    EXPECT_TRUE(errors_.empty());
  });
}

}  // namespace
