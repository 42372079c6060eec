// The string grid, the mask edit, the wrapping multi-line edit and forms
// embedded in a parent control.
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableWidget>

#include "platform/gui/GuiGrids.h"
#include "platform/gui/GuiMask.h"
#include "platform/gui/GuiStdCtrls.h"
#include "platform/gui/tests/GuiTestSupport.h"

namespace {

using guitest::GuiTest;

// Fixture with no members of its own; each test builds its own form and relies on GuiTest for
// setup and teardown.
class GuiGridsMask : public GuiTest {};

TEST_F(GuiGridsMask, StringGridHeaderWidthsAndTheEndOfAnEdit) {
  TForm form(nullptr);
  TStringGrid grid(&form);
  grid.SetParent(&form);
  grid.SetColCount(2);
  grid.SetRowCount(3);
  // One fixed row makes row 0 the header, so cells (0, 0) and (1, 0) hold titles and rows 1 and 2
  // hold data.
  grid.SetFixedRows(1);
  grid.SetColWidths(0, 123);
  grid.SetColWidths(1, 165);
  grid.SetEditing(true);
  grid.SetCells(0, 0, u"Name");
  grid.SetCells(1, 0, u"Expression");
  grid.SetCells(0, 1, u"A");
  struct Edit {
    int col, row;
    String value;
  };
  std::vector<Edit> edits;
  // The handler records every edit text the grid reports; the checks below expect it for a user
  // edit and never for SetCells.
  grid.SetOnSetEditText([&](TObject*, int col, int row, const String& value) { edits.push_back({col, row, value}); });
  int doubleClicks = 0;
  grid.SetOnDblClick([&](TObject*) { ++doubleClicks; });
  form.Show();
  guitest::ProcessEvents();

  EXPECT_EQ(grid.ColWidths(0), 123);
  EXPECT_EQ(grid.ColWidths(1), 165);
  EXPECT_EQ(grid.Cells(1, 0), u"Expression");
  // Cells takes the column first, then the row; reading past the 2 by 3 grid gives an empty string
  // rather than throwing.
  EXPECT_EQ(grid.Cells(5, 5), u"") << "outside the grid";
  // Writing is stricter than reading: a two-column grid has no column 2, so SetCells throws.
  EXPECT_THROW(grid.SetCells(2, 0, u"x"), Exception);
  // The header is never edited; the other rows are.
  EXPECT_FALSE(grid.Table()->item(0, 0)->flags() & Qt::ItemIsEditable);
  // The Qt table is indexed row first, so item(1, 1) is column 1 of the first data row.
  EXPECT_TRUE(grid.Table()->item(1, 1)->flags() & Qt::ItemIsEditable);
  EXPECT_TRUE(edits.empty()) << "texts set by code run nothing";

  // The user ends an edit of cell (1, 2).
  grid.Table()->setCurrentCell(2, 1);
  // Qt's (row 2, column 1) is Cells(1, 2) in the grid's column-first order; the editor this opens
  // is then found as the focus widget.
  grid.Table()->editItem(grid.Table()->item(2, 1));
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  editor->setText("new text");
  // Return commits the editor, which must raise OnSetEditText once with the column, the row and
  // the typed text.
  guitest::PressKey(editor, Qt::Key_Return);
  guitest::ProcessEvents();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].col, 1);
  EXPECT_EQ(edits[0].row, 2);
  EXPECT_EQ(edits[0].value, u"new text");
  EXPECT_EQ(grid.Row(), 2);
  EXPECT_EQ(grid.Col(), 1);

  // A double click is the grid's event and starts no edit.
  QWidget* viewport = grid.Table()->viewport();
  // Centre of row 1, column 0, in viewport coordinates, where the synthetic double click lands.
  QPoint at = grid.Table()->visualItemRect(grid.Table()->item(1, 0)).center();
  QMouseEvent dbl(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
  // sendEvent delivers at once, so the counter can be checked before any further events run.
  QCoreApplication::sendEvent(viewport, &dbl);
  EXPECT_EQ(doubleClicks, 1);
  guitest::ProcessEvents();
  bool editing = false;
  // An open editor would be a visible QLineEdit child of the viewport; a single visible one means
  // an edit started.
  for (QLineEdit* e : viewport->findChildren<QLineEdit*>()) editing = editing || e->isVisible();
  EXPECT_FALSE(editing);
}

TEST_F(GuiGridsMask, MaskEditKeepsDigitsAndShowsUnfilledPlacesAsBlanks) {
  TForm form(nullptr);
  TMaskEdit edit(&form);
  edit.SetParent(&form);
  // Each 9 is one digit place, so the text always has four characters.
  edit.SetEditMask(u"9999");
  struct Case {
    const char16_t* set;
    const char16_t* text;
  } cases[] = {{u"", u"    "}, {u"12", u"12  "}, {u"1234", u"1234"}, {u"12345", u"1234"}, {u"a1", u"1   "}};
  for (const Case& c : cases) {
    edit.SetText(c.set);
    EXPECT_EQ(edit.Text(), c.text) << os::StringToUtf8(c.set);
  }
  form.Show();
  edit.SetText(u"");
  edit.SetFocus();
  guitest::ProcessEvents();
  // Typing starts at the first place; the x is rejected, so 7 and 8 fill places one and two.
  edit.LineEdit()->setCursorPosition(0);
  guitest::TypeText(edit.LineEdit(), "7x8");
  EXPECT_EQ(edit.Text(), u"78  ");
}

TEST_F(GuiGridsMask, MultiLineEditWrapsAndCountsLineBreaksAsTwo) {
  TForm form(nullptr);
  TMultiLineEdit edit(&form);
  edit.SetParent(&form);
  // Only 120 pixels wide, so the 200 x characters set below cannot fit on one line and must wrap.
  edit.SetBounds(0, 0, 120, 80);
  form.Show();
  edit.SetText(String(200, u'x'));
  guitest::ProcessEvents();
  EXPECT_EQ(edit.Editor()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(edit.Editor()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(edit.Text(), String(200, u'x')) << "wrapping adds no line break";

  edit.SetText(u"ab\r\ncd\r\nef");
  EXPECT_EQ(edit.Text(), u"ab\r\ncd\r\nef");
  // Offsets count each CR LF as two characters: "ab" is 0 and 1, the break 2 and 3, so offset 4 is
  // "c".
  edit.SetSelStart(4);  // "c"
  edit.SetSelLength(4);  // "cd" and the line break
  EXPECT_EQ(edit.SelStart(), 4);
  EXPECT_EQ(edit.SelLength(), 4);
  EXPECT_EQ(edit.SelText(), u"cd\r\n");
  // Four selected characters are replaced by four new ones, so the cursor ends at 4 + 4 = 8 and
  // the text is 10 characters long.
  edit.SetSelText(u"X\r\nY");
  EXPECT_EQ(edit.Text(), u"ab\r\nX\r\nYef");
  EXPECT_EQ(edit.SelStart(), 8) << "the cursor goes after the new text";
  EXPECT_EQ(edit.SelLength(), 0);
  edit.SelectAll();
  EXPECT_EQ(edit.SelLength(), int(edit.Text().size()));
}

TEST_F(GuiGridsMask, AFormWithAParentStandsInsideIt) {
  TForm outer(nullptr);
  outer.SetClientWidth(300);
  outer.SetClientHeight(200);
  outer.Show();
  TForm inner(nullptr);
  // The border style changes both before and after SetParent, so embedding must hold whichever
  // order the calls come in.
  inner.SetBorderStyle(bsDialog);
  inner.SetParent(&outer);
  inner.SetBorderStyle(bsNone);
  inner.SetBounds(0, 0, 200, 100);
  TButton button(&inner);
  button.SetParent(&inner);
  inner.Show();
  guitest::ProcessEvents();
  EXPECT_FALSE(inner.Widget()->isWindow());
  EXPECT_EQ(inner.Widget()->window(), outer.Widget());
  EXPECT_TRUE(inner.Widget()->isVisible());
  EXPECT_EQ(inner.Widget()->pos(), QPoint(0, 0));
  // Only the inner form counts as a control of the outer form; the button belongs to the inner
  // form.
  EXPECT_EQ(outer.ControlCount(), 1);
  inner.Hide();
  EXPECT_FALSE(inner.Widget()->isWindow()) << "hiding keeps it embedded";
  // Dropping the parent turns the inner form back into its own window and removes it from the
  // outer form's controls.
  inner.SetParent(nullptr);
  EXPECT_TRUE(inner.Widget()->isWindow());
  EXPECT_EQ(outer.ControlCount(), 0);
}

TEST_F(GuiGridsMask, AControlFreedBeforeItsParentLeavesTheTabOrder) {
  TForm form(nullptr);
  auto* first = new TEdit(&form);
  first->SetParent(&form);
  auto* second = new TEdit(&form);
  second->SetParent(&form);
  // The child is deleted while the form lives on; the tab order gathered afterwards must list only
  // the remaining edit.
  delete first;
  std::vector<TWinControl*> list;
  form.GetTabOrderList(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], second);
}

}  // namespace
