// The data-aware controls over the in-memory test data set: the grid
// following the data set while scrolling and editing, posting when the row
// changes; the navigator's buttons by state; bound edits and memos.
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QToolButton>

#include "platform/data/tests/MemDataSet.h"
#include "platform/gui/GuiDBCtrls.h"
#include "platform/gui/GuiDBGrids.h"
#include "platform/gui/GuiForms.h"
#include "platform/gui/tests/GuiTestSupport.h"

namespace {

using guitest::GuiTest;
using guitest::PressKey;
using guitest::RunLater;
using guitest::TypeText;
using memds::Column;
using memds::TMemDataSet;

// Three columns: two strings of size 6 and 40, then a memo. The bound edit's MaxLength of 40 in
// the edit-and-memo test comes from MEGNEV's size.
std::vector<Column> CodeColumns() {
  return {{u"KOD", ftString, 6}, {u"MEGNEV", ftString, 40}, {u"LEIRAS", ftMemo, 0}};
}

// Codes start at 1000, so each fixture row has a four-digit code; for example, Code(5) is "1005".
// Tests compare the current KOD with it to tell where the data set stands, and the "0999" typed in
// the insert test can never clash with one.
String Code(int i) { return os::IntToStr(1000 + i); }

// A maintenance window in small: navigator, grid, a bound edit and memo.
class MaintenanceForm : public TForm {
 public:
  // The form owns every control and is each control's parent. The grid gets columns for KOD and
  // MEGNEV only, so its column 1 is the name, and LEIRAS is reached only through the memo. The
  // grid's height of 200 fixes its visible row count, which the tests read back rather than
  // assume.
  MaintenanceForm(TComponent* owner) : TForm(owner) {
    SetClientWidth(600);
    SetClientHeight(300);
    Navigator = new TDBNavigator(this);
    Navigator->SetParent(this);
    Navigator->SetBounds(4, 4, 240, 25);
    Grid = new TDBGrid(this);
    Grid->SetParent(this);
    Grid->SetBounds(4, 34, 380, 200);
    TColumn* kod = Grid->Columns()->Add();
    kod->SetFieldName(u"KOD");
    kod->Title()->SetCaption(u"Kód");
    kod->Title()->SetAlignment(taCenter);
    kod->SetWidth(45);
    TColumn* name = Grid->Columns()->Add();
    name->SetFieldName(u"MEGNEV");
    name->Title()->SetCaption(u"Megnevezés");
    name->SetWidth(250);
    Edit = new TDBEdit(this);
    Edit->SetParent(this);
    Edit->SetBounds(400, 34, 150, 21);
    Memo = new TDBMemo(this);
    Memo->SetParent(this);
    Memo->SetBounds(400, 64, 190, 120);
    Other = new TEdit(this);
    Other->SetParent(this);
    Other->SetBounds(400, 200, 150, 21);
  }
  TDBNavigator* Navigator;
  TDBGrid* Grid;
  TDBEdit* Edit;
  TDBMemo* Memo;
  TEdit* Other;
};

class GuiDataControls : public GuiTest {
 protected:
  // Forty rows are added before Open, and every control is bound to the source before it too, so
  // each control sees the data set open rather than attaching to an open one.
  void SetUp() override {
    GuiTest::SetUp();
    for (int i = 0; i < 40; ++i)
      table.AddRow({Variant(Code(i)), Variant(u"Név " + os::IntToStr(i)),
                    Variant(u"Leírás " + os::IntToStr(i))});
    app()->CreateForm(form);
    form->Grid->SetDataSource(&source);
    form->Navigator->SetDataSource(&source);
    form->Edit->SetDataSource(&source);
    form->Edit->SetDataField(u"MEGNEV");
    form->Memo->SetDataSource(&source);
    form->Memo->SetDataField(u"LEIRAS");
    // Counts each completed post, so a test can tell a row change or Post that wrote the record
    // from one that left it in edit or cancelled it.
    table.AfterPost = [this](TDataSet&) { ++posts; };
    table.Open();
  }
  void TearDown() override {
    DestroyApp();  // the controls let go of the data source first
    GuiTest::TearDown();
  }

  // Runs `body` while the form is shown modally.
  void WhileShown(std::function<void()> body) { guitest::WhileModal(form, std::move(body)); }

  QWidget* GridWidget() { return form->Grid->Widget(); }
  String Kod() { return table.FieldByName(u"KOD").AsString(); }
  String Name() { return table.FieldByName(u"MEGNEV").AsString(); }

  // Declared before source, so the source that points at it is built after it and destroyed before
  // it. Both outlive the form, which TearDown destroys first.
  TMemDataSet table{CodeColumns(), u"tbl_03"};
  TDataSource source{nullptr, &table};
  MaintenanceForm* form = nullptr;
  int posts = 0;
};

TEST_F(GuiDataControls, GridFollowsTheDataSetWhileScrolling) {
  WhileShown([&] {
    TDBGrid* grid = form->Grid;
    // Expectations scale with this count. With 8 visible rows, PageDown from Code(2) lands on
    // Code(10), and Up then lands on Code(9).
    int rows = grid->VisibleRowCount();
    ASSERT_GT(rows, 3);
    EXPECT_EQ(table.BufferCount(), rows) << "the data set keeps one buffer per visible row";
    grid->SetFocus();
    EXPECT_EQ(Kod(), Code(0));
    PressKey(GridWidget(), Qt::Key_Down);
    PressKey(GridWidget(), Qt::Key_Down);
    EXPECT_EQ(Kod(), Code(2));
    PressKey(GridWidget(), Qt::Key_PageDown);
    EXPECT_EQ(Kod(), Code(2 + rows));
    PressKey(GridWidget(), Qt::Key_Up);
    EXPECT_EQ(Kod(), Code(1 + rows));
    PressKey(GridWidget(), Qt::Key_End, QString(), Qt::ControlModifier);
    EXPECT_EQ(Kod(), Code(39));
    QScrollBar* bar = GridWidget()->findChild<QScrollBar*>();
    ASSERT_NE(bar, nullptr);
    // The bar is read only after pending events have run, so any update the grid defers has
    // reached it. Its range follows record indexes 0 to 39, not pages.
    guitest::ProcessEvents();
    EXPECT_EQ(bar->maximum(), 39);
    EXPECT_EQ(bar->value(), 39);
    PressKey(GridWidget(), Qt::Key_Home, QString(), Qt::ControlModifier);
    EXPECT_EQ(Kod(), Code(0));
    guitest::ProcessEvents();
    EXPECT_EQ(bar->value(), 0);

    // The data set moved by code: the grid's current row follows.
    table.MoveBy(3);
    // Moving three from Code(0) leaves record 3 current, so the bar is expected at 3 without any
    // key reaching the grid.
    guitest::ProcessEvents();
    EXPECT_EQ(bar->value(), 3);

    // A click on a row makes its record current.
    QRect cell = grid->CellRect(5, 1);
    // Cell (5, 1) is in the MEGNEV column. Pressing its centre is expected to select column 1 and
    // make Code(5) current.
    QPoint at = cell.center();
    QMouseEvent press(QEvent::MouseButtonPress, at, GridWidget()->mapToGlobal(at),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(GridWidget(), &press);
    EXPECT_EQ(grid->SelectedIndex(), 1);
    EXPECT_EQ(Kod(), Code(5)) << "row 5 of a window that starts at the first record";

    // Dragging the scroll bar's thumb moves to that record.
    bar->setSliderPosition(30);
    // The signal a drag emits is raised by hand; the grid is expected to take bar value 30 as
    // record index 30.
    emit bar->sliderMoved(30);
    EXPECT_EQ(Kod(), Code(30));
  });
}

// While its data set's controls are disabled (the data set is walked
// elsewhere, perhaps on another thread) the grid neither moves the data set
// nor changes its buffers; a resize meanwhile takes effect once they are
// enabled again.
TEST_F(GuiDataControls, GridLeavesADataSetWithDisabledControlsAlone) {
  WhileShown([&] {
    TDBGrid* grid = form->Grid;
    // Taken before anything changes, so later growth is measured against it.
    const int rows = table.BufferCount();
    ASSERT_EQ(rows, grid->VisibleRowCount());
    QScrollBar* bar = GridWidget()->findChild<QScrollBar*>();
    ASSERT_NE(bar, nullptr);
    // While controls are disabled, the grid doubles in height and the bar is stepped and sent to
    // its maximum. The buffers, the records in them and the current record are all expected to
    // stay as they were.
    table.DisableControls();
    grid->SetBounds(4, 34, 380, 400);
    guitest::ProcessEvents();
    EXPECT_EQ(table.BufferCount(), rows);
    EXPECT_EQ(table.BufferRecordCount(), rows);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    guitest::ProcessEvents();
    EXPECT_EQ(Kod(), Code(0));
    // Enabling applies the resize: more rows show and the buffers follow. One single step then
    // lands on Code(1), so the earlier scroll actions were dropped, not replayed.
    table.EnableControls();
    guitest::ProcessEvents();
    EXPECT_GT(grid->VisibleRowCount(), rows);
    EXPECT_EQ(table.BufferCount(), grid->VisibleRowCount());
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(Kod(), Code(1));
  });
}

TEST_F(GuiDataControls, GridWithoutColumnsShowsEveryVisibleField) {
  // A second grid, owned by the form, is bound with no columns added. Its collection stays in the
  // default state and mirrors the visible fields, each captioned with its field name.
  auto* grid = new TDBGrid(form);
  grid->SetParent(form);
  grid->SetDataSource(&source);
  ASSERT_EQ(grid->Columns()->State(), csDefault);
  ASSERT_EQ(grid->Columns()->Count(), 3);
  EXPECT_EQ(grid->Columns()->Items(1)->Field(), &table.FieldByName(u"MEGNEV"));
  EXPECT_EQ(grid->Columns()->Items(1)->Title()->Caption(), u"MEGNEV");
  EXPECT_GT(grid->Columns()->Items(1)->Width(), grid->Columns()->Items(0)->Width());
  // Default columns are rebuilt on each change: 3 become 2 when LEIRAS is hidden, 0 on close and 3
  // again on open.
  table.FieldByName(u"LEIRAS").SetVisible(false);
  EXPECT_EQ(grid->Columns()->Count(), 2);
  table.Close();
  EXPECT_EQ(grid->Columns()->Count(), 0);
  table.Open();
  EXPECT_EQ(grid->Columns()->Count(), 3) << "default fields are made again at open";
}

TEST_F(GuiDataControls, TypingEditsAndLeavingTheRowPosts) {
  WhileShown([&] {
    TDBGrid* grid = form->Grid;
    grid->SetFocus();
    // Right selects column 1, MEGNEV. The first character typed on the grid opens the editor and
    // puts the table in edit, and later ones go to the focused editor. Nothing is posted while the
    // row stays.
    PressKey(GridWidget(), Qt::Key_Right);
    EXPECT_EQ(grid->SelectedIndex(), 1);
    TypeText(GridWidget(), "U");
    TypeText(nullptr, "j");  // the editor has the focus now
    EXPECT_TRUE(grid->EditorMode());
    EXPECT_EQ(table.State(), dsEdit);
    EXPECT_EQ(grid->Editor()->text(), "Uj");
    TypeText(grid->Editor(), "ra");
    EXPECT_EQ(posts, 0);
    PressKey(grid->Editor(), Qt::Key_Down);  // the row changes: the record is posted
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(Kod(), Code(1));
    // Goes back to the edited record, where the bound edit, which follows the current record, must
    // show the posted name.
    table.Prior();
    EXPECT_EQ(Name(), u"Ujra");
    EXPECT_EQ(form->Edit->Text(), u"Ujra") << "the bound edit shows the posted value";
  });
}

TEST_F(GuiDataControls, EscUndoesTypingThenCancelsTheRecord) {
  WhileShown([&] {
    TDBGrid* grid = form->Grid;
    grid->SetFocus();
    // The first Esc only restores the editor's text from the field, and the record stays in edit.
    // The second Esc cancels the record, so the name is unchanged and nothing was posted.
    grid->SetSelectedIndex(1);
    TypeText(GridWidget(), "X");
    PressKey(grid->Editor(), Qt::Key_Escape, "\x1b");
    EXPECT_EQ(grid->Editor()->text(), "Név 0");
    EXPECT_EQ(table.State(), dsEdit);
    PressKey(grid->Editor(), Qt::Key_Escape, "\x1b");
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(Name(), u"Név 0");
    EXPECT_EQ(posts, 0);
  });
}

TEST_F(GuiDataControls, DownAtTheLastRecordAppendsAndAnUntouchedNewRowGoes) {
  WhileShown([&] {
    form->Grid->SetFocus();
    table.Last();
    // Down past the last record starts an append. Leaving the untouched new row with Up discards
    // it: 40 records remain and nothing is posted.
    PressKey(GridWidget(), Qt::Key_Down);
    EXPECT_EQ(table.State(), dsInsert);
    PressKey(GridWidget(), Qt::Key_Up);
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(table.RecordCount(), 40);
    // Insert, type a code, Enter writes the cell, Down posts the new record.
    table.First();
    // The typed "0999" goes into KOD. Return writes it to the field and closes the editor, but the
    // record stays in insert until Down leaves the row and posts it as the 41st record.
    PressKey(GridWidget(), Qt::Key_Insert);
    EXPECT_EQ(table.State(), dsInsert);
    TypeText(GridWidget(), "0");
    TypeText(nullptr, "999");
    PressKey(form->Grid->Editor(), Qt::Key_Return, "\r");
    EXPECT_FALSE(form->Grid->EditorMode());
    EXPECT_EQ(Kod(), u"0999");
    PressKey(GridWidget(), Qt::Key_Down);
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(table.RecordCount(), 41);
    EXPECT_EQ(posts, 1);
  });
}

TEST_F(GuiDataControls, ReadOnlyGridOnlyMoves) {
  // Set before showing. Typing, Insert and Ctrl+Del must leave the grid out of editor mode and the
  // table in browse with 40 records, while Down still moves.
  form->Grid->SetReadOnly(true);
  WhileShown([&] {
    form->Grid->SetFocus();
    TypeText(GridWidget(), "Z");
    PressKey(GridWidget(), Qt::Key_Insert);
    PressKey(GridWidget(), Qt::Key_Delete, QString(), Qt::ControlModifier);
    EXPECT_FALSE(form->Grid->EditorMode());
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(table.RecordCount(), 40);
    PressKey(GridWidget(), Qt::Key_Down);
    EXPECT_EQ(Kod(), Code(1));
  });
}

TEST_F(GuiDataControls, CtrlDelAsksAndDeletes) {
  WhileShown([&] {
    form->Grid->SetFocus();
    // Each answer is armed before the key that raises the box. The "Mégse" answer keeps the
    // record. The "OK" answer deletes it and leaves the next record, Code(1), current.
    auto seen = guitest::AnswerNextMessageBox("Mégse");
    PressKey(GridWidget(), Qt::Key_Delete, QString(), Qt::ControlModifier);
    EXPECT_TRUE(seen->shown);
    EXPECT_EQ(table.RecordCount(), 40);
    seen = guitest::AnswerNextMessageBox("OK");
    PressKey(GridWidget(), Qt::Key_Delete, QString(), Qt::ControlModifier);
    EXPECT_EQ(table.RecordCount(), 39);
    EXPECT_EQ(Kod(), Code(1));
  });
}

// One character per button in TNavigateBtn order: the button's letter when it is enabled, '-' when
// it is not. A whole state is checked in one comparison. The loop reads names[i], so kButtonCount
// must be at most ten.
struct NavState {
  TDBNavigator* nav;
  std::string Enabled() const {
    const char* names[] = {"F", "P", "N", "L", "I", "D", "E", "S", "C", "R"};
    std::string s;
    for (int i = 0; i < TDBNavigator::kButtonCount; ++i)
      s += nav->ButtonEnabled(TNavigateBtn(i)) ? names[i] : "-";
    return s;
  }
};

TEST_F(GuiDataControls, NavigatorButtonsFollowTheState) {
  // On the first record the first two buttons are off. At the last record the third and fourth are
  // off instead. In edit, only the first, second, eighth and ninth stay on.
  NavState state{form->Navigator};
  // Just opened, on the first record.
  EXPECT_EQ(state.Enabled(), "--NLIDE--R");
  form->Navigator->BtnClick(nbNext);
  EXPECT_EQ(state.Enabled(), "FPNLIDE--R");
  form->Navigator->BtnClick(nbLast);
  EXPECT_EQ(state.Enabled(), "FP--IDE--R");
  form->Navigator->BtnClick(nbEdit);
  EXPECT_EQ(table.State(), dsEdit);
  EXPECT_EQ(state.Enabled(), "FP-----SC-");
  form->Navigator->BtnClick(nbCancel);
  EXPECT_EQ(state.Enabled(), "FPNLIDE--R") << "after Cancel the data set is no longer at its end";
  form->Navigator->BtnClick(nbFirst);
  form->Navigator->BtnClick(nbInsert);
  EXPECT_EQ(table.State(), dsInsert);
  // Only the buttons from the fifth on are compared, as the position does not matter here.
  EXPECT_EQ(state.Enabled().substr(4), "---SC-");
  form->Navigator->BtnClick(nbCancel);

  // A read-only table: moving only.
  table.Close();
  // Closed, every button is off. Reopened read-only on the first record, only the third, fourth
  // and tenth are on.
  EXPECT_EQ(state.Enabled(), "----------");
  table.ReadOnlyTable = true;
  table.Open();
  EXPECT_EQ(state.Enabled(), "--NL-----R");
  table.Close();

  // An empty table.
  TMemDataSet empty(CodeColumns(), u"empty");
  // The empty data set is a local that dies when the test returns, so the source is detached from
  // it first. Open and empty, only the fifth, seventh and tenth buttons are on.
  source.SetDataSet(&empty);
  empty.Open();
  EXPECT_EQ(state.Enabled(), "----I-E--R");
  source.SetDataSet(nullptr);
  EXPECT_EQ(state.Enabled(), "----------");
}

TEST_F(GuiDataControls, NavigatorHintsAreHungarian) {
  // Each hint is split at '|': the tooltip takes the part before it and the status tip the part
  // after it. Only two hints are given, so the refresh button keeps its built-in text.
  form->Navigator->SetShowHint(true);
  EXPECT_EQ(form->Navigator->Button(nbFirst)->toolTip(), "Első rekord");
  form->Navigator->SetHints({u"Első rekord|Első rekord !", u"Előző rekord|Előző rekord !"});
  EXPECT_EQ(form->Navigator->Button(nbFirst)->toolTip(), "Első rekord");
  EXPECT_EQ(form->Navigator->Button(nbFirst)->statusTip(), "Első rekord !");
  EXPECT_EQ(form->Navigator->Button(nbRefresh)->toolTip(), "Frissítés");
}

TEST_F(GuiDataControls, NavigatorDeleteVetoedByASilentAbortKeepsTheRecord) {
  // With the navigator's own confirmation off, BeforeDelete asks the only question and calls Abort
  // on "Nem". The delete is then undone with no error box: the count, Code(2) and browse are
  // unchanged. Both clicks ask, so asked ends at 2.
  form->Navigator->SetConfirmDelete(false);
  int asked = 0;
  table.BeforeDelete = [&](TDataSet&) {
    ++asked;
    if (app()->MessageBox(u"Biztosan törölhető ?", u"Törlés jóváhagyás:", MB_YESNO) == IDNO)
      Abort();
  };
  table.MoveBy(2);
  WhileShown([&] {
    auto no = guitest::AnswerNextMessageBox("Nem");
    form->Navigator->Button(nbDelete)->click();
    EXPECT_TRUE(no->shown);
    EXPECT_EQ(table.RecordCount(), 40);
    EXPECT_EQ(Kod(), Code(2));
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_TRUE(guitest::NoMessageBox()) << "the abort is silent";
    auto yes = guitest::AnswerNextMessageBox("Igen");
    form->Navigator->Button(nbDelete)->click();
    EXPECT_EQ(table.RecordCount(), 39);
  });
  EXPECT_EQ(asked, 2);
}

TEST_F(GuiDataControls, BoundEditAndMemoFollowAndWriteTheirFields) {
  // The bound controls show record 0 before the form is shown, and MaxLength comes from MEGNEV's
  // size of 40.
  EXPECT_EQ(form->Edit->Text(), u"Név 0");
  EXPECT_EQ(form->Memo->Lines()->Strings(0), u"Leírás 0");
  EXPECT_EQ(form->Edit->MaxLength(), 40);
  table.Next();
  EXPECT_EQ(form->Edit->Text(), u"Név 1");
  EXPECT_EQ(form->Memo->Text(), u"Leírás 1");
  WhileShown([&] {
    // Select-all then typing replaces the name and puts the table in edit. Moving focus to the
    // memo writes the text into the field while the record is still in edit.
    form->Edit->SetFocus();
    form->Edit->SelectAll();
    TypeText(form->Edit->Widget(), "Uj");
    EXPECT_EQ(table.State(), dsEdit);
    EXPECT_EQ(Name(), u"Név 1") << "the field gets the text when the record is posted";
    form->Memo->SetFocus();  // leaving the edit writes its field
    EXPECT_EQ(Name(), u"Uj");
    form->Memo->Editor()->selectAll();
    TypeText(form->Memo->Editor(), "M");
    form->Navigator->BtnClick(nbPost);
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(table.FieldByName(u"LEIRAS").AsString(), u"M");
    // Esc puts the field's value back.
    form->Edit->SetFocus();
    // Typing "zz" starts an edit again; Esc brings back the field's value. Cancel then drops the
    // edit, so the navigator's Post stays the only counted post.
    TypeText(form->Edit->Widget(), "zz");
    PressKey(form->Edit->Widget(), Qt::Key_Escape, "\x1b");
    EXPECT_EQ(form->Edit->Text(), u"Uj");
    table.Cancel();
  });
  EXPECT_EQ(posts, 1);
}

TEST_F(GuiDataControls, BoundEditRefusesKeysWhenTheTableCannotChange) {
  table.Close();
  table.ReadOnlyTable = true;
  // Reopened read-only. A key typed into the bound edit is refused, leaving the text and the
  // browse state as they were.
  table.Open();
  WhileShown([&] {
    form->Edit->SetFocus();
    TypeText(form->Edit->Widget(), "X");
    EXPECT_EQ(form->Edit->Text(), u"Név 0");
    EXPECT_EQ(table.State(), dsBrowse);
  });
}

TEST_F(GuiDataControls, GridFollowsALargeTableByRecordNumber) {
  TMemDataSet big(CodeColumns(), u"big");
  // KOD equals the row index here, so the last record is "99999" and the bar's value equals the
  // current index. The memo column is an empty Variant.
  for (int i = 0; i < 100000; ++i) big.AddRow({Variant(os::IntToStr(i)), Variant(u"x"), Variant()});
  source.SetDataSet(&big);
  big.Open();
  WhileShown([&] {
    form->Grid->SetFocus();
    for (int i = 0; i < 20; ++i) PressKey(GridWidget(), Qt::Key_PageDown);
    // RecNo counts from 1 while the bar counts from 0. So twenty pages from the first record give
    // 1 + 20 * rows, and the maximum is 99999.
    EXPECT_EQ(big.RecNo(), 1 + 20 * form->Grid->VisibleRowCount());
    PressKey(GridWidget(), Qt::Key_End, QString(), Qt::ControlModifier);
    EXPECT_EQ(big.FieldByName(u"KOD").AsString(), u"99999");
    QScrollBar* bar = GridWidget()->findChild<QScrollBar*>();
    guitest::ProcessEvents();
    EXPECT_EQ(bar->maximum(), 99999);
    EXPECT_EQ(bar->value(), 99999);
    bar->setSliderPosition(50000);
    emit bar->sliderMoved(50000);
    EXPECT_EQ(big.FieldByName(u"KOD").AsString(), u"50000");
  });
  // big is destroyed when the test returns, so the source is pointed back at the fixture's table
  // first.
  source.SetDataSet(&table);
}

}  // namespace
