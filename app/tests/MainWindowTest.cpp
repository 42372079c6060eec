// The main window through its real widgets: the menu tree, the status bar's
// hints, both ways out, the description document, a missing table, the
// delete question, and screenshots of the window.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <filesystem>
#include <fstream>

#include "app/DataModule10.h"
#include "app/Form1.h"
#include "app/tests/RegisterStartSupport.h"
#include "platform/os/OsString.h"

namespace {

namespace fs = std::filesystem;
using morvinttest::ListRows;

// The question both exit paths are expected to ask, compared word for word with the text of the
// message box that was shown.
constexpr const char* kExitText = "Biztosan be kívánja fejezni a program használatát ?";
// After a declined close of the window this hint is still in the status bar. The menu path clears
// the status text instead.
constexpr const char16_t* kExitHint = u"Program használatának befejezése !";

class MainWindow : public morvinttest::RegisterTest {
 protected:
  // Set in the constructor so the flag is already in place when SetUp calls Start.
  MainWindow() { start_from_copy_ = true; }
  // The order matters: base setup first, then Start, then the window is shown. Pending events are
  // processed so that anything queued by showing the window has run before a test body begins.
  void SetUp() override {
    RegisterTest::SetUp();
    Start();
    Form1->Show();
    guitest::ProcessEvents();
  }
  // True only when all three tables are active. Tests use it to check that a declined or
  // interrupted action closed nothing.
  bool AllOpen() const {
    return DataModule10->tbl_03->Active() && DataModule10->tbl_08->Active() && DataModule10->tbl_0308->Active();
  }
};

// One menu item flattened with its nesting depth. The defaulted == compares all four fields, so
// EXPECT_EQ reports any field that differs.
struct MenuRow {
  int depth;
  String name, caption, hint;
  bool operator==(const MenuRow&) const = default;
};

// Pre-order walk: each child is pushed before its own children, so a parent always comes just
// before its subtree. For example, Mveletek1 is at depth 0, Adatkarbantarts1 at 1, then
// Morvintd031 at 2.
void Walk(const TMenuItem* item, int depth, std::vector<MenuRow>& rows) {
  for (int i = 0; i < item->Count(); ++i) {
    const TMenuItem* child = item->Items(i);
    rows.push_back({depth, child->Name(), child->Caption(), child->Hint()});
    Walk(child, depth + 1, rows);
  }
}

TEST_F(MainWindow, MenuTreeAsTheWindowDefinesIt) {
  // Listed in the walk's pre-order. Separators carry the caption "-" and an empty hint.
  const std::vector<MenuRow> expected = {
      {0, u"Mveletek1", u"Műveletek", u"Program eljárásai !"},
      {1, u"Adatkarbantarts1", u"Adatkarbantartás", u"Adatok karbantartása !"},
      {2, u"Morvintd031", u"Morvintód '03", u"Morvintód '03 adatok karbantartása (felvétel, módosítás, törlés) !"},
      {2, u"Morvintd081", u"Morvintód '08", u"Morvintód '08 adatok karbantartása (felvétel, módosítás, törlés) !"},
      {2, u"Morvintd03081", u"Morvintód '03 - '08",
       u"Morvintód '03 - '08 fordítókulcs adatok karbantartása (felvétel, módosítás, törlés) !"},
      {1, u"N2", u"-", u""},
      {1, u"Keress1", u"Keresés", u"Adatok keresése !"},
      {2, u"Morvintd034", u"Morvintód '03", u"Morvintód '03 adatok keresése !"},
      {2, u"Morvintd084", u"Morvintód '08", u"Morvintód '08 adatok keresése !"},
      {2, u"Morvintd03084", u"Morvintód '03 - '08", u"Morvintód '03 - '08 fordítókulcs adatok keresése !"},
      {1, u"N3", u"-", u""},
      {1, u"Szrs1", u"Szűrés", u"Megjelenítendő adatok szűrése !"},
      {2, u"Morvintd035", u"Morvintód '03", u"Megjelenítendő morvintód '03 adatok szűrése !"},
      {2, u"Morvintd085", u"Morvintód '08", u"Megjelenítendő morvintód '08 adatok szűrése !"},
      {2, u"Morvintd03085", u"Morvintód '03 - '08", u"Megjelenítendő morvintód '03 - '08 fordítókulcs adatok szűrése !"},
      {0, u"Informci1", u"Információ", u"Programmal kapcsolatos információk !"},
      {1, u"Lers1", u"Leírás", u"Program használatának leírása !"},
      {1, u"N5", u"-", u""},
      {1, u"Frissts1", u"Frissítés", u"Frissítés keresése (internet kapcsolat szükséges) !"},
      {2, u"Keress3", u"Keresés", u"Újabb verzió keresése, letöltése és telepítése !"},
      {1, u"N4", u"-", u""},
      {1, u"Nvjegy1", u"Névjegy", u"Program bemutatkozása !"},
      {0, u"Keress2", u"Kilépés", u"Program használatának befejezése !"},
      {1, u"Befejezs1", u"Befejezés", u"Program használatának befejezése !"},
  };
  std::vector<MenuRow> rows;
  Walk(Form1->MainMenu1->Items(), 0, rows);
  // Checked first and fatally, so the loop below never indexes past either vector.
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i], expected[i]) << i << ": " << os::StringToUtf8(rows[i].name);

  // The bar the user sees carries the three top items, and the separators
  // are drawn as lines.
  QMenuBar* bar = Form1->Widget()->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  QStringList top;
  // Only the bar's own actions are read here, which are the three top-level items; their submenus
  // are not included.
  for (QAction* action : bar->actions()) top << action->text();
  EXPECT_EQ(top, (QStringList{"Műveletek", "Információ", "Kilépés"}));
  // A "-" item becomes a Qt separator action, while an ordinary item such as Lers1 does not.
  EXPECT_TRUE(Form1->N2->Action()->isSeparator());
  EXPECT_FALSE(Form1->Lers1->Action()->isSeparator());
}

TEST_F(MainWindow, WindowAsItsDefinitionGivesIt) {
  EXPECT_EQ(Form1->Caption(), u"Morvintódok jegyzéke V2.0.0.0");
  // The component caption and the Qt window title must agree.
  EXPECT_EQ(Form1->Widget()->windowTitle(), QString("Morvintódok jegyzéke V2.0.0.0"));
  EXPECT_EQ(Form1->ClientWidth(), 537);
  EXPECT_EQ(Form1->ClientHeight(), 333);
  EXPECT_FALSE(Form1->BorderIcons().Contains(biMaximize));
  EXPECT_EQ(Form1->BorderStyle(), bsSingle);
  EXPECT_EQ(Form1->Label1->Caption(), u"Morvintódok jegyzéke V2.0.0.0");
  EXPECT_FALSE(Form1->Image1->Picture()->Empty());
  EXPECT_EQ(Form1->StatusBar1->Height(), 19);
  EXPECT_TRUE(Form1->StatusBar1->SimplePanel());
  EXPECT_TRUE(Form1->StatusBar1->AutoHint());
}

TEST_F(MainWindow, MenuHintShowsInTheStatusBar) {
  // What Qt does when the pointer rests on a menu item.
  Form1->Morvintd084->Action()->showStatusText(Form1->Widget());
  EXPECT_EQ(Form1->StatusBar1->SimpleText(), u"Morvintód '08 adatok keresése !");
  Form1->Frissts1->Action()->showStatusText(Form1->Widget());
  EXPECT_EQ(Form1->StatusBar1->SimpleText(), u"Frissítés keresése (internet kapcsolat szükséges) !");
}

TEST_F(MainWindow, ExitFromTheMenu) {
  // No: the tables stay open, the status text is cleared.
  auto no = guitest::AnswerNextMessageBox("Nem");
  Form1->Befejezs1->Click();
  EXPECT_TRUE(no->shown);
  EXPECT_EQ(no->caption, QString("Program vége:"));
  EXPECT_EQ(no->text, QString(kExitText));
  EXPECT_EQ(no->buttons.size(), 2);
  // Declining from the menu leaves the status text empty, unlike declining by closing the window.
  EXPECT_EQ(Form1->StatusBar1->SimpleText(), u"");
  EXPECT_TRUE(AllOpen());
  EXPECT_FALSE(app()->Terminated());

  // Yes: the loop ends; the window's own question is never asked.
  auto yes = guitest::AnswerNextMessageBox("Igen");
  Form1->Befejezs1->Click();
  EXPECT_TRUE(yes->shown);
  EXPECT_TRUE(app()->Terminated());
  // Processing events after termination must not bring up a second exit question from the window's
  // close handling.
  guitest::ProcessEvents();
  EXPECT_TRUE(guitest::NoMessageBox());
  EXPECT_EQ(Form1->StatusBar1->SimpleText(), u"");
  // The data module's end closes them.
  EXPECT_TRUE(AllOpen());
}

TEST_F(MainWindow, ExitByClosingTheWindow) {
  // No: the window stays, the tables stay open, and the status text stays.
  auto no = guitest::AnswerNextMessageBox("Nem");
  // close() raises the window's close handling, which asks the same question as the menu.
  Form1->Widget()->close();
  EXPECT_TRUE(no->shown);
  EXPECT_EQ(no->text, QString(kExitText));
  EXPECT_EQ(Form1->StatusBar1->SimpleText(), kExitHint);
  EXPECT_TRUE(AllOpen());
  EXPECT_TRUE(Form1->Widget()->isVisible());
  EXPECT_FALSE(app()->Terminated());

  // Yes: one question, the status text cleared, the tables closed in order.
  std::vector<String> closed;
  // Each table records its name when it closes, so the order of closing can be compared
  // afterwards.
  for (TZelTable* table : {DataModule10->tbl_03, DataModule10->tbl_08, DataModule10->tbl_0308})
    table->AfterClose = [&closed](TDataSet& DataSet) { closed.push_back(DataSet.Name()); };
  auto yes = guitest::AnswerNextMessageBox("Igen");
  Form1->Widget()->close();
  EXPECT_TRUE(yes->shown);
  EXPECT_EQ(Form1->StatusBar1->SimpleText(), u"");
  // The tables close in this order: tbl_03, then tbl_08, then tbl_0308.
  EXPECT_EQ(closed, (std::vector<String>{u"tbl_03", u"tbl_08", u"tbl_0308"}));
  EXPECT_TRUE(app()->Terminated());
  guitest::ProcessEvents();
  EXPECT_TRUE(guitest::NoMessageBox());
}

// File URLs are routed to catcher_ so that opening the description document is recorded rather
// than launched. The window's program directory is a fresh temporary directory.
class MainWindowDocument : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    QDesktopServices::setUrlHandler("file", &catcher_, "Open");
    Form1->SetProgramDirectory(os::Utf8ToString(program_.Path()));
  }
  void TearDown() override {
    // Removed before the fixture is torn down, so file URLs stop being routed to catcher_ once it
    // is destroyed.
    QDesktopServices::unsetUrlHandler("file");
    MainWindow::TearDown();
  }
  os::ScopedTempDir program_{"morvint-program"};
  guitest::UrlCatcher catcher_;
};

TEST_F(MainWindowDocument, PresentDocumentGoesToTheDesktopOpener) {
  // The document's name contains non-ASCII letters, so the path has to survive the conversion to a
  // URL.
  const QString path = QString::fromStdString(program_.Path()) + QString::fromUtf16(u"/Le\u00EDr\u00E1s.pdf");
  QFile pdf(path);
  ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
  // Only the path handed to the opener is checked; the file's content is not.
  pdf.write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  pdf.close();
  Form1->Lers1->Click();
  guitest::ProcessEvents();
  // Exactly one URL is opened: the local-file URL of the document in the program directory.
  ASSERT_EQ(catcher_.opened.size(), 1);
  EXPECT_EQ(catcher_.opened[0], QUrl::fromLocalFile(path));
  EXPECT_TRUE(guitest::NoMessageBox());
}

TEST_F(MainWindowDocument, MissingDocumentIsOneMessage) {
  // Also not found in the working directory or the data directory.
  std::ofstream(home_->DataDir() + "/Leírás.pdf") << "%PDF-1.4\n";
  auto seen = guitest::AnswerNextMessageBox("OK");
  Form1->Lers1->Click();
  EXPECT_TRUE(seen->shown);
  EXPECT_EQ(seen->caption, QString("Hiba történt:"));
  EXPECT_EQ(seen->text, QString("Leírás.pdf állomány nem található vagy nincs telepítve Acrobat olvasó program !!!"));
  // A single OK button is shown. After it is answered, no further box appears, nothing reaches the
  // opener, and the tables stay open.
  EXPECT_EQ(seen->buttons, QStringList{"OK"});
  guitest::ProcessEvents();
  EXPECT_TRUE(guitest::NoMessageBox());
  EXPECT_TRUE(catcher_.opened.isEmpty());
  EXPECT_TRUE(AllOpen());
}

TEST_F(MainWindow, DeleteQuestion) {
  TZelTable* codes = DataModule10->tbl_03;
  // The cursor is moved to the second record, and its key and the record count are kept so that
  // any change can be detected.
  codes->First();
  codes->Next();
  const String code = codes->FieldByName(u"KOD").AsString();
  const int count = codes->RecordCount();

  // No: nothing changes and nothing is shown.
  auto no = guitest::AnswerNextMessageBox("Nem");
  // Answering No aborts the delete with EAbort.
  EXPECT_THROW(codes->Delete(), EAbort);
  EXPECT_TRUE(no->shown);
  EXPECT_EQ(no->caption, QString("Törlés jóváhagyás:"));
  EXPECT_EQ(no->text, QString("Biztosan törölhető ?"));
  guitest::ProcessEvents();
  EXPECT_TRUE(guitest::NoMessageBox());
  EXPECT_EQ(codes->RecordCount(), count);
  EXPECT_EQ(codes->FieldByName(u"KOD").AsString(), code);
  // The table is back in browse state rather than left partway through a delete.
  EXPECT_EQ(codes->State(), dsBrowse);

  // Yes: the record goes.
  auto yes = guitest::AnswerNextMessageBox("Igen");
  codes->Delete();
  EXPECT_TRUE(yes->shown);
  EXPECT_EQ(codes->RecordCount(), count - 1);
  // Locate with no options finds no record carrying the deleted key.
  EXPECT_FALSE(codes->Locate(u"KOD", Variant(code), {}));

  // The other two tables ask the same question.
  for (TZelTable* table : {DataModule10->tbl_08, DataModule10->tbl_0308}) {
    table->First();
    const int before = table->RecordCount();
    auto again = guitest::AnswerNextMessageBox("Nem");
    EXPECT_THROW(table->Delete(), EAbort);
    EXPECT_EQ(again->text, QString("Biztosan törölhető ?"));
    EXPECT_EQ(table->RecordCount(), before);
  }
}

TEST_F(MainWindow, Screenshots) {
  // The window is grabbed on its own; its width matches the client width of 537.
  QImage window = Form1->Widget()->grab().toImage();
  EXPECT_EQ(window.width(), 537);
  EXPECT_TRUE(window.save(guitest::OutputDir() + "/morvint-main-window.png"));

  // With "Műveletek" open, as the user sees it after a click on the bar.
  QMenuBar* bar = Form1->Widget()->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  // Making the item active on the bar opens its popup, as a click would.
  bar->setActiveAction(Form1->Mveletek1->Action());
  guitest::ProcessEvents();
  QMenu* menu = Form1->Mveletek1->Action()->menu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(menu->isVisible());
  // The popup is a separate window, so the window's grab leaves it out. It is painted onto the
  // grab at its own position, mapped from global into window coordinates.
  QImage composed = Form1->Widget()->grab().toImage();
  {
    // The block ends the painter before the image is saved.
    QPainter painter(&composed);
    const QPoint at = Form1->Widget()->mapFromGlobal(menu->mapToGlobal(QPoint(0, 0)));
    painter.drawPixmap(at, menu->grab());
  }
  EXPECT_TRUE(composed.save(guitest::OutputDir() + "/morvint-main-window-menu.png"));
  // Hidden so the popup does not stay open after the test.
  menu->hide();
}

// A table missing from an existing directory: its open fails with the
// engine's message, the tables after it stay closed, and the program goes
// on.
class MissingTable : public morvinttest::RegisterTest {};

TEST_F(MissingTable, OneMessageLaterTablesClosedProgramUsable) {
  // The first start seeds the data. The table's files are then removed and the program is started
  // again over existing data.
  Start();  // seeds
  for (const auto& entry : fs::directory_iterator(home_->DataDir()))
    if (entry.path().filename().string().rfind("Morvint08.", 0) == 0) fs::remove(entry.path());
  Restart();
  // The restart must not seed; otherwise the removed table would simply be recreated.
  ASSERT_FALSE(DataModule10->Seeded());
  app()->SetOnException({});  // the application's own handler shows it
  auto seen = guitest::AnswerNextMessageBox("OK");
  Form1->Show();
  guitest::ProcessEvents();
  EXPECT_TRUE(seen->shown);
  // The engine's message names the missing table's file.
  EXPECT_TRUE(seen->text.contains("Morvint08")) << seen->text.toStdString();
  // The table before the missing one is open, while it and the table after it stay closed.
  EXPECT_TRUE(DataModule10->tbl_03->Active());
  EXPECT_FALSE(DataModule10->tbl_08->Active());
  EXPECT_FALSE(DataModule10->tbl_0308->Active());
  EXPECT_TRUE(guitest::NoMessageBox());
  EXPECT_TRUE(Form1->Widget()->isVisible());

  // Still usable: the menu answers.
  auto no = guitest::AnswerNextMessageBox("Nem");
  // The menu still answers; declining keeps the program running.
  Form1->Befejezs1->Click();
  EXPECT_TRUE(no->shown);
  EXPECT_FALSE(app()->Terminated());
  // Nothing was made in place of the missing table.
  for (const auto& entry : fs::directory_iterator(home_->DataDir()))
    EXPECT_NE(entry.path().filename().string().rfind("Morvint08.", 0), 0u) << entry.path();
}

}  // namespace
