// The tool bar with its image list, the page control with its tab sheets and
// the drawing grid.
#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTabBar>
#include <QToolButton>
#include <limits>

#include "platform/graphics/GfxCanvas.h"
#include "platform/gui/GuiComCtrls.h"
#include "platform/gui/GuiForms.h"
#include "platform/gui/GuiGrids.h"
#include "platform/gui/GuiImgList.h"
#include "platform/gui/GuiStdCtrls.h"
#include "platform/gui/tests/GuiTestSupport.h"

namespace {

using guitest::GuiTest;

// Each test gets its own TApplication through GuiTest's SetUp and TearDown.
class GuiToolBarPagesGrid : public GuiTest {};

// A strip of `count` 16 x 16 images, each a square of its own colour on a
// magenta ground (the bottom-left pixel: transparent).
QImage Strip(int count) {
  // Magenta background first; each square covers pixels 3..12 of its 16 x 16 cell, so every image
  // keeps a magenta border and its bottom-left pixel stays magenta.
  QImage image(16 * count, 16, QImage::Format_RGB32);
  image.fill(QColor(255, 0, 255));
  QPainter p(&image);
  // Hue steps of 40 degrees give neighbouring images distinct colours: 0, 40, 80 and so on.
  for (int i = 0; i < count; ++i) p.fillRect(16 * i + 3, 3, 10, 10, QColor::fromHsv(i * 40 % 360, 255, 200));
  return image;
}

void Click(QWidget* w, QPoint at) {
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // Press and release are sent straight to the widget with local and global positions, so no
    // event loop is needed.
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  }
}

TEST_F(GuiToolBarPagesGrid, ImageListCutsStripsAndTellsItsClients) {
  TImageList images(nullptr);
  // Add returns the index of the first image cut from the strip: three images take 0..2, so the
  // next single one lands at 3.
  EXPECT_EQ(images.Add(Strip(3)), 0);
  EXPECT_EQ(images.Add(Strip(1)), 3);
  EXPECT_EQ(images.Count(), 4);
  EXPECT_EQ(images.Add(QImage()), -1);
  // The bottom-left colour is the transparent one.
  QImage first = images.Pixmap(0).toImage();
  // (0, 15) is the magenta corner and becomes transparent; (8, 8) lies inside the coloured square
  // and stays opaque.
  EXPECT_EQ(qAlpha(first.pixel(0, 15)), 0);
  EXPECT_EQ(qAlpha(first.pixel(8, 8)), 255);
  // With four images, 4 is one past the end, so the pixmap is null rather than an error; Replace
  // and Delete out of range throw instead.
  EXPECT_TRUE(images.Pixmap(4).isNull());
  EXPECT_TRUE(images.Pixmap(-1).isNull());
  EXPECT_THROW(images.Replace(4, Strip(1)), Exception);
  EXPECT_THROW(images.Delete(-1), Exception);

  int told = 0;
  {
    TComponent client(nullptr);
    // The client is registered with a callback; deleting image 0 tells it exactly once.
    images.RegisterChanges(&client, [&] { ++told; });
    images.Delete(0);
    EXPECT_EQ(told, 1);
  }
  // A freed client is told nothing more.
  images.Clear();
  // The client left its scope before Clear, so the count stays at 1.
  EXPECT_EQ(told, 1);
  EXPECT_EQ(images.Count(), 0);
}

// A 400 x 200 form with a four-image list and a tool bar; Add appends buttons in order and keeps
// them in buttons for index-based checks.
struct Bar {
  TForm form{nullptr};
  TImageList images{&form};
  TToolBar* bar;
  std::vector<TToolButton*> buttons;

  Bar() {
    form.SetClientWidth(400);
    form.SetClientHeight(200);
    form.SetShowHint(true);
    images.Add(Strip(4));
    bar = new TToolBar(&form);
    bar->SetParent(&form);
    bar->SetImages(&images);
  }
  TToolButton* Add(TToolButtonStyle style, int image = -1, const String& hint = String()) {
    auto* b = new TToolButton(&form);
    b->SetParent(bar);
    b->SetStyle(style);
    b->SetImageIndex(image);
    b->SetHint(hint);
    buttons.push_back(b);
    return b;
  }
};

TEST_F(GuiToolBarPagesGrid, ToolBarLaysOutItsButtonsInOrder) {
  Bar t;
  TToolButton* a = t.Add(tbsButton, 0, u"First page");
  TToolButton* sep = t.Add(tbsSeparator);
  TToolButton* b = t.Add(tbsButton, 1);
  TToolButton* c = t.Add(tbsButton, 2);
  t.form.Show();
  guitest::ProcessEvents();

  EXPECT_EQ(t.bar->Align(), alTop);
  EXPECT_EQ(t.bar->Width(), 400);
  ASSERT_EQ(t.bar->ButtonCount(), 4);
  EXPECT_EQ(c->Index(), 3);
  // Buttons are 23 wide and the separator 8, so the lefts run 0, 23, 23 + 8 = 31, 31 + 23 = 54,
  // all 22 high.
  struct Place {
    TToolButton* button;
    int left, width;
  } places[] = {{a, 0, 23}, {sep, 23, 8}, {b, 31, 23}, {c, 54, 23}};
  for (const Place& p : places) {
    EXPECT_EQ(p.button->Left(), p.left) << p.button->Index();
    EXPECT_EQ(p.button->Width(), p.width) << p.button->Index();
    EXPECT_EQ(p.button->Height(), 22);
  }
  // A hidden button leaves no gap; a wider separator moves the rest.
  b->SetVisible(false);
  // With b hidden, c takes b's place at 31.
  EXPECT_EQ(c->Left(), 31);
  sep->SetWidth(20);
  // The separator now spans 23..43, so c starts at 43.
  EXPECT_EQ(c->Left(), 43);
  b->SetVisible(true);
  // b reappears at 43 and pushes c to 43 + 23 = 66.
  EXPECT_EQ(b->Left(), 43);
  EXPECT_EQ(c->Left(), 66);
  // Freeing a button closes its gap.
  delete b;
  // Deleting b removes it from the bar, and c moves back to 43.
  EXPECT_EQ(t.bar->ButtonCount(), 3);
  EXPECT_EQ(c->Left(), 43);

  // Pictures from the list, the hint on the button, a separator nothing to press.
  EXPECT_FALSE(a->Button()->icon().isNull());
  EXPECT_EQ(a->Button()->toolTip(), "First page");
  EXPECT_TRUE(sep->Button()->icon().isNull());
  EXPECT_TRUE(sep->Button()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(a->Button()->autoRaise()) << "a flat bar";
  EXPECT_EQ(a->Button()->focusPolicy(), Qt::NoFocus);

  // Captions show only when the bar shows them, widening their button.
  a->SetCaption(u"&Close");
  EXPECT_TRUE(a->Button()->text().isEmpty());
  // The caption is held back until the bar shows captions; then the button widens and the
  // separator follows its right edge.
  t.bar->SetShowCaptions(true);
  EXPECT_EQ(a->Button()->text(), "&Close");
  EXPECT_GT(a->Width(), 23);
  EXPECT_EQ(sep->Left(), a->Width());
}

TEST_F(GuiToolBarPagesGrid, ToolButtonsClickAndGroupedCheckButtonsGoDownOneAtATime) {
  Bar t;
  TToolButton* fit = t.Add(tbsCheck, 0);
  TToolButton* width = t.Add(tbsCheck, 1);
  TToolButton* hundred = t.Add(tbsCheck, 2);
  TToolButton* sep = t.Add(tbsSeparator);
  TToolButton* apart = t.Add(tbsCheck, 3);
  TToolButton* plain = t.Add(tbsButton, 3);
  // fit, width and hundred form one group; the separator cuts apart off into a group of its own.
  for (TToolButton* b : {fit, width, hundred, apart}) b->SetGrouped(true);
  std::vector<int> clicks;
  // i is captured by value so each handler records its own position in buttons: fit 0, width 1,
  // hundred 2, sep 3, apart 4, plain 5.
  for (size_t i = 0; i < t.buttons.size(); ++i) t.buttons[i]->SetOnClick([&, i](TObject*) { clicks.push_back(int(i)); });
  t.form.Show();
  guitest::ProcessEvents();

  fit->Button()->click();
  EXPECT_TRUE(fit->Down());
  width->Button()->click();
  EXPECT_FALSE(fit->Down());
  EXPECT_TRUE(width->Down());
  // Clicked again it stays down: one of the group is always down.
  width->Button()->click();
  EXPECT_TRUE(width->Down());
  // The separator ends the group.
  apart->Button()->click();
  // Pressing apart leaves width down, since they are in different groups.
  EXPECT_TRUE(apart->Down());
  EXPECT_TRUE(width->Down());
  // Down from code releases the group too; a plain button never stays down.
  hundred->SetDown(true);
  EXPECT_FALSE(width->Down());
  plain->SetDown(true);
  EXPECT_FALSE(plain->Down());
  plain->Button()->click();
  EXPECT_FALSE(plain->Down());
  // A disabled button and a separator run nothing.
  plain->SetEnabled(false);
  plain->Button()->click();
  Click(sep->Button(), QPoint(2, 2));
  // 0 and 1 from fit and width, 1 again from the second click on width, then 4 and 5 from apart
  // and plain; the disabled plain button and the separator add nothing.
  EXPECT_EQ(clicks, (std::vector<int>{0, 1, 1, 4, 5}));
  // With AllowAllUp a grouped button comes up again.
  apart->SetAllowAllUp(true);
  apart->Button()->click();
  EXPECT_FALSE(apart->Down());
}

TEST_F(GuiToolBarPagesGrid, ToolBarFollowsItsImageList) {
  Bar t;
  TToolButton* b = t.Add(tbsButton, 5);
  // Only images 0..3 exist, so index 5 has no picture until the list grows to six.
  EXPECT_TRUE(b->Button()->icon().isNull()) << "no image 5 yet";
  t.images.Add(Strip(2));
  // Adding a two-image strip makes indices 4 and 5, and the change notification updates the icon
  // at once.
  EXPECT_FALSE(b->Button()->icon().isNull()) << "the list told the bar";
  t.images.Clear();
  EXPECT_TRUE(b->Button()->icon().isNull());
  t.images.Add(Strip(6));
  {
    TImageList other(nullptr);
    other.Add(Strip(6));
    // Switching lists re-reads the icon from the new list, which has six images.
    t.bar->SetImages(&other);
    EXPECT_FALSE(b->Button()->icon().isNull());
  }
  // The list went: the bar shows no pictures and is not told any more.
  EXPECT_EQ(t.bar->Images(), nullptr);
  EXPECT_TRUE(b->Button()->icon().isNull());
}

struct Pages {
  TForm form{nullptr};
  TPageControl* control;
  TTabSheet *thumbs, *results, *third;
  TButton* on_thumbs;

  // A 200 x 250 page control with three sheets added in order, so their page indices are 0, 1 and
  // 2; on_thumbs lies on the first sheet.
  Pages() {
    form.SetClientWidth(300);
    form.SetClientHeight(300);
    control = new TPageControl(&form);
    control->SetParent(&form);
    control->SetBounds(10, 10, 200, 250);
    thumbs = Sheet(u"ThumbNails");
    results = Sheet(u"Search Results");
    third = Sheet(u"Third");
    on_thumbs = new TButton(&form);
    on_thumbs->SetParent(thumbs);
    on_thumbs->SetBounds(5, 5, 60, 24);
  }
  TTabSheet* Sheet(const String& caption) {
    auto* sheet = new TTabSheet(&form);
    sheet->SetPageControl(control);
    sheet->SetCaption(caption);
    return sheet;
  }
};

TEST_F(GuiToolBarPagesGrid, PageControlShowsOneSheetBelowItsTabs) {
  Pages t;
  t.form.Show();
  guitest::ProcessEvents();

  ASSERT_EQ(t.control->PageCount(), 3);
  EXPECT_EQ(t.control->ActivePage(), t.thumbs) << "the first page added is active";
  EXPECT_EQ(t.results->PageIndex(), 1);
  QTabBar* tabs = t.control->TabBar();
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(1), "Search Results");
  EXPECT_EQ(tabs->currentIndex(), 0);
  // The sheet fills the control below the tabs.
  EXPECT_GE(t.thumbs->Top(), tabs->height());
  EXPECT_LE(t.thumbs->Width(), 200);
  EXPECT_GT(t.thumbs->Height(), 150);
  EXPECT_TRUE(t.on_thumbs->Widget()->isVisible());
  EXPECT_FALSE(t.results->Widget()->isVisible());

  t.control->SetActivePage(t.results);
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_FALSE(t.on_thumbs->Widget()->isVisible());
  EXPECT_TRUE(t.results->Widget()->isVisible());
  EXPECT_EQ(t.results->Top(), t.thumbs->Top());

  // A hidden tab: the sheet keeps its place among the pages, not among the tabs.
  t.control->SetActivePageIndex(0);
  // Hiding a tab removes it from the tab bar: results gets tab index -1, and third moves to tab 1
  // but keeps page 2.
  t.results->SetTabVisible(false);
  EXPECT_EQ(tabs->count(), 2);
  EXPECT_EQ(t.results->TabIndex(), -1);
  EXPECT_EQ(t.third->TabIndex(), 1);
  EXPECT_EQ(t.third->PageIndex(), 2);
  // A page whose tab is hidden cannot become active, and the attempt leaves the active page
  // unchanged.
  EXPECT_THROW(t.control->SetActivePage(t.results), Exception);
  EXPECT_EQ(t.control->ActivePage(), t.thumbs);
  // The active page's tab going leaves the next one active.
  t.thumbs->SetTabVisible(false);
  // results' tab is hidden too, so the next page with a visible tab, third, becomes active.
  EXPECT_EQ(t.control->ActivePage(), t.third);
  EXPECT_TRUE(t.third->Widget()->isVisible());
  EXPECT_FALSE(t.thumbs->Widget()->isVisible());
  t.third->SetTabVisible(false);
  EXPECT_EQ(t.control->ActivePage(), nullptr);
  EXPECT_EQ(tabs->count(), 0);
  t.results->SetTabVisible(true);
  // With no page active, showing a tab again activates its page.
  EXPECT_EQ(t.control->ActivePage(), t.results);

  // A sheet of another control is refused; a freed sheet leaves.
  TPageControl other(&t.form);
  TTabSheet stranger(nullptr);
  stranger.SetPageControl(&other);
  EXPECT_THROW(t.control->SetActivePage(&stranger), Exception);
  // Deleting the active page removes it and leaves no page active.
  delete t.results;
  EXPECT_EQ(t.control->PageCount(), 2);
  EXPECT_EQ(t.control->ActivePage(), nullptr);
  // An index out of range leaves the active page as it is, without throwing.
  t.control->SetActivePageIndex(7);
  EXPECT_EQ(t.control->ActivePage(), nullptr);
}

TEST_F(GuiToolBarPagesGrid, ChoosingATabAsksOnChangingThenRunsOnChange) {
  Pages t;
  std::vector<std::string> events;
  bool allow = false;
  t.control->SetOnChanging([&](TObject*, bool& ok) {
    events.push_back("changing");
    ok = allow;
  });
  t.control->SetOnChange([&](TObject*) { events.push_back("change"); });
  t.form.Show();
  guitest::ProcessEvents();

  // The user chooses the second tab: refused, the first stays.
  t.control->TabBar()->setCurrentIndex(1);
  EXPECT_EQ(t.control->ActivePage(), t.thumbs);
  EXPECT_EQ(t.control->TabBar()->currentIndex(), 0);
  allow = true;
  t.control->TabBar()->setCurrentIndex(1);
  EXPECT_EQ(t.control->ActivePage(), t.results);
  // The refused try logged only "changing"; the allowed one logged "changing" then "change".
  EXPECT_EQ(events, (std::vector<std::string>{"changing", "changing", "change"}));
  // Code choosing a page runs neither.
  t.control->SetActivePage(t.third);
  EXPECT_EQ(events.size(), 3u);
}

// One 150-wide column of ten 40-high rows in a 180 x 200 grid with row select and no fixed cells.
// The handlers log each drawn cell and each row asked about; refuse names the row OnSelectCell
// rejects.
struct Grid {
  TForm form{nullptr};
  TDrawGrid* grid;
  struct Drawn {
    int col, row;
    TRect rect;
    TGridDrawState state;
  };
  std::vector<Drawn> drawn;
  std::vector<int> asked;
  int refuse = -1;

  Grid() {
    form.SetClientWidth(300);
    form.SetClientHeight(300);
    grid = new TDrawGrid(&form);
    grid->SetParent(&form);
    grid->SetFixedCols(0);
    grid->SetFixedRows(0);
    grid->SetColCount(1);
    grid->SetRowCount(10);
    grid->SetOptions(grid->Options() + TGridOptions{goRowSelect});
    grid->SetDefaultColWidth(150);
    grid->SetDefaultRowHeight(40);
    grid->SetBounds(0, 0, 180, 200);
    grid->SetOnDrawCell([this](TObject*, int col, int row, const TRect& rect, TGridDrawState state) {
      drawn.push_back({col, row, rect, state});
      TCanvas* c = grid->Canvas();
      c->Brush()->SetStyle(bsClear);
      c->TextOut(rect.Left + 2, rect.Top + 2, u"Page");
    });
    grid->SetOnSelectCell([this](TObject*, int, int row, bool& can) {
      asked.push_back(row);
      can = row != refuse;
    });
  }
  // drawn is cleared before a synchronous repaint, so it then holds only the cells of that paint.
  void Paint() {
    drawn.clear();
    grid->Viewport()->repaint();
  }
};

TEST_F(GuiToolBarPagesGrid, DrawGridAsksItsOwnerToDrawTheCellsThatShow) {
  Grid t;
  t.form.Show();
  guitest::ProcessEvents();
  const int port = t.grid->Viewport()->height();
  t.Paint();
  // Rows 40 high with a line between: as many as reach into the view.
  const int showing = (port + 40) / 41;
  ASSERT_EQ(int(t.drawn.size()), std::min(10, showing));
  for (size_t i = 0; i < t.drawn.size(); ++i) {
    EXPECT_EQ(t.drawn[i].col, 0);
    EXPECT_EQ(t.drawn[i].row, int(i));
    // Cell i starts at i * 41, so row 1 is 0, 41, 150 x 40.
    EXPECT_EQ(t.drawn[i].rect, Bounds(0, int(i) * 41, 150, 40));
  }
  EXPECT_EQ(t.grid->Row(), 0);
  EXPECT_TRUE(t.drawn[0].state.Contains(gdSelected)) << "the current row";
  EXPECT_FALSE(t.drawn[1].state.Contains(gdSelected));
  EXPECT_FALSE(t.drawn[0].state.Contains(gdFixed));
  EXPECT_EQ(t.grid->CellRect(0, 1), Bounds(0, 41, 150, 40));
  EXPECT_EQ(t.grid->CellRect(1, 1), TRect{}) << "no such column";
  int col = 0, row = 0;
  // y = 45 falls in 41..80, row 1; x = 170 is past the 150-wide column, so col is -1.
  t.grid->MouseToCell(10, 45, col, row);
  EXPECT_EQ(row, 1);
  t.grid->MouseToCell(170, 45, col, row);
  EXPECT_EQ(col, -1) << "right of the only column";
  // Measuring outside painting uses the grid's font.
  EXPECT_GT(t.grid->Canvas()->TextHeight(u"P"), 5);

  // A change of size is told; a move is not.
  std::vector<int> widths;
  t.grid->SetOnResize([&](TObject*) { widths.push_back(t.grid->Width()); });
  // Same size in a new place: no OnResize. alLeft then changes only the height, and the single
  // call reports width 180.
  t.grid->SetBounds(5, 5, 180, 200);
  t.grid->SetAlign(alLeft);
  EXPECT_EQ(widths, (std::vector<int>{180})) << "aligned: taller, same width";
  t.grid->SetWidth(120);
  EXPECT_EQ(widths.back(), 120);
}

TEST_F(GuiToolBarPagesGrid, DrawGridMovesByCodeKeysAndMouseAskingOnSelectCell) {
  Grid t;
  int clicks = 0;
  t.grid->SetOnClick([&](TObject*) { ++clicks; });
  t.form.Show();
  guitest::ProcessEvents();
  // The checks below need at least two rows in view and some rows hidden.
  const int visible = t.grid->VisibleRowCount();
  ASSERT_GE(visible, 2);
  ASSERT_LT(visible, 10);

  // From code: asked first, even for the current row; refused, it stays.
  t.grid->SetRow(3);
  EXPECT_EQ(t.grid->Row(), 3);
  t.refuse = 5;
  // Row 5 is refused, so Row stays 3. Asking again for the current row 3 still calls OnSelectCell,
  // which gives 3, 5, 3.
  t.grid->SetRow(5);
  EXPECT_EQ(t.grid->Row(), 3);
  t.grid->SetRow(3);
  EXPECT_EQ(t.asked, (std::vector<int>{3, 5, 3}));
  // Rows outside 0..9 throw.
  EXPECT_THROW(t.grid->SetRow(10), Exception);
  EXPECT_THROW(t.grid->SetRow(-1), Exception);
  t.refuse = -1;

  // The last row scrolls into view.
  t.grid->SetRow(9);
  // The last row scrolls to the bottom of the view, so with 4 rows visible the top row is 6 and
  // the scroll bar value is 6.
  EXPECT_EQ(t.grid->TopRow(), 10 - visible);
  EXPECT_EQ(t.grid->CellRect(0, 0), TRect{}) << "scrolled out";
  EXPECT_EQ(t.grid->View()->verticalScrollBar()->value(), 10 - visible);
  t.grid->SetRow(0);
  EXPECT_EQ(t.grid->TopRow(), 0);

  // Keys on the focused grid.
  t.grid->SetFocus();
  struct KeyCase {
    int key;
    int row;
  } keys[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}, {Qt::Key_End, 9},
              {Qt::Key_Down, 9}, {Qt::Key_Home, 0}, {Qt::Key_Up, 0},  {Qt::Key_PageDown, visible}};
  for (const KeyCase& k : keys) {
    guitest::PressKey(t.grid->View(), k.key);
    EXPECT_EQ(t.grid->Row(), k.row) << k.key;
  }

  // A click moves there, then runs OnClick.
  t.grid->SetRow(0);
  t.asked.clear();
  // y = 41 + 20 = 61 lies in row 1. The move is asked about first, then OnClick runs once.
  Click(t.grid->Viewport(), QPoint(20, 41 + 20));
  EXPECT_EQ(t.grid->Row(), 1);
  EXPECT_EQ(t.asked, (std::vector<int>{1}));
  EXPECT_EQ(clicks, 1);

  // Fewer rows keep the current one inside.
  t.grid->SetRowCount(1);
  EXPECT_EQ(t.grid->Row(), 0);
  EXPECT_EQ(t.grid->TopRow(), 0);
}

TEST_F(GuiToolBarPagesGrid, DrawGridFixedRowsAndColumnsStayPut) {
  TForm form(nullptr);
  TDrawGrid grid(&form);
  grid.SetParent(&form);
  grid.SetBounds(0, 0, 300, 200);
  // An unconfigured grid has five columns, one fixed row, and its current row is the first
  // non-fixed one.
  EXPECT_EQ(grid.ColCount(), 5);
  EXPECT_EQ(grid.FixedRows(), 1);
  EXPECT_EQ(grid.Row(), 1);
  // Five fixed rows are refused, and so is column width index 5, since columns run 0..4.
  EXPECT_THROW(grid.SetFixedRows(5), Exception);
  EXPECT_THROW(grid.SetColWidths(5, 10), Exception);
  EXPECT_THROW(grid.SetRow(0), Exception) << "a fixed row is never current";
  std::vector<std::pair<int, TGridDrawState>> cells;
  grid.SetOnDrawCell([&](TObject*, int col, int row, const TRect&, TGridDrawState state) {
    // col * 10 + row only labels the cell in failure messages.
    if (col == 0 || row == 0) cells.push_back({col * 10 + row, state});
  });
  grid.SetRowCount(30);
  form.Show();
  guitest::ProcessEvents();
  grid.SetRow(29);
  EXPECT_GT(grid.TopRow(), 1);
  // After scrolling to row 29, the header row stays at y = 0, and the first scrolled row starts
  // just below it at 25.
  EXPECT_EQ(grid.CellRect(1, 0).Top, 0) << "the header row stays at the top";
  EXPECT_EQ(grid.CellRect(1, grid.TopRow()).Top, 25);
  cells.clear();
  grid.Viewport()->repaint();
  ASSERT_FALSE(cells.empty());
  // Every cell drawn in column 0 or row 0 is a fixed cell.
  for (auto& [where, state] : cells) EXPECT_TRUE(state.Contains(gdFixed)) << where;
}

// Sizes near the largest int never wrap round while the grid adds them up:
// the cells below or right of a huge one do not show, and a click finds
// the huge cell it falls in.
TEST_F(GuiToolBarPagesGrid, DrawGridTakesHugeSizesWithoutWrappingRound) {
  Grid t;
  t.form.Show();
  guitest::ProcessEvents();
  // Width and height at int's maximum; adding even one line pixel to them would overflow.
  constexpr int huge = std::numeric_limits<int>::max();
  t.grid->SetColCount(3);
  t.grid->SetDefaultColWidth(huge);
  t.grid->SetDefaultRowHeight(huge);
  t.grid->SetGridLineWidth(1);
  t.Paint();
  // The first cell already reaches past the view, so nothing after it is drawn and its neighbours
  // have empty rects.
  ASSERT_EQ(t.drawn.size(), 1u) << "only the first cell shows";
  EXPECT_EQ(t.drawn[0].rect.Left, 0);
  EXPECT_GT(t.drawn[0].rect.Right, t.grid->Viewport()->width());
  EXPECT_GT(t.drawn[0].rect.Bottom, t.grid->Viewport()->height());
  EXPECT_EQ(t.grid->CellRect(1, 0), TRect{});
  EXPECT_EQ(t.grid->CellRect(0, 2), TRect{});
  int col = -1, row = -1;
  t.grid->MouseToCell(20, 20, col, row);
  EXPECT_EQ(col, 0);
  EXPECT_EQ(row, 0);
  // Each row fills the view, so making row 9 current makes it the top row and the only one drawn.
  t.grid->SetRow(9);
  EXPECT_EQ(t.grid->TopRow(), 9);
  t.Paint();
  ASSERT_EQ(t.drawn.size(), 1u);
  EXPECT_EQ(t.drawn[0].row, 9);
  t.grid->SetFixedRows(2);
  t.grid->SetFixedCols(1);
  t.Paint();
  // The fixed cell (0, 0) alone covers the view, so only it is drawn, and a click there maps to
  // row 0.
  EXPECT_EQ(t.drawn.size(), 1u) << "the first fixed cell fills the view";
  t.grid->MouseToCell(20, 20, col, row);
  EXPECT_EQ(row, 0);
}

TEST_F(GuiToolBarPagesGrid, ScreenshotOfTheThreeTogether) {
  Bar bar;
  // Three grouped check buttons with the first down, a separator, and a plain button with a hint.
  for (int i = 0; i < 3; ++i) bar.Add(tbsCheck, i)->SetGrouped(true);
  bar.Add(tbsSeparator);
  bar.Add(tbsButton, 3, u"Next page");
  bar.buttons[0]->SetDown(true);
  auto* pages = new TPageControl(&bar.form);
  pages->SetParent(&bar.form);
  pages->SetBounds(0, 29, 180, 170);
  auto* sheet = new TTabSheet(&bar.form);
  sheet->SetPageControl(pages);
  sheet->SetCaption(u"ThumbNails");
  auto* other = new TTabSheet(&bar.form);
  other->SetPageControl(pages);
  other->SetCaption(u"Search Results");
  auto* grid = new TDrawGrid(&bar.form);
  grid->SetParent(sheet);
  grid->SetAlign(alClient);
  grid->SetFixedCols(0);
  grid->SetFixedRows(0);
  grid->SetColCount(1);
  grid->SetRowCount(4);
  grid->SetDefaultRowHeight(60);
  grid->SetOptions({goRowSelect});
  grid->SetOnDrawCell([grid](TObject*, int, int row, const TRect& r, TGridDrawState) {
    TCanvas* c = grid->Canvas();
    c->Brush()->SetColor(clWhite);
    // A white box inset 20 pixels left and right and 8 top and bottom, labelled '1' + row, so rows
    // 0..3 read 1..4.
    c->FillRect(Rect(r.Left + 20, r.Top + 8, r.Right - 20, r.Bottom - 8));
    c->Brush()->SetStyle(bsClear);
    c->TextOut(r.Left + 2, r.Top + 2, std::u16string(1, char16_t(u'1' + row)));
  });
  bar.form.Show();
  guitest::ProcessEvents();
  QImage shot = bar.form.Widget()->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  // The whole form is grabbed and saved under OutputDir for inspection.
  shot.save(guitest::OutputDir() + "/toolbar-pages-grid.png");
}

}  // namespace
