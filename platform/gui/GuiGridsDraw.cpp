// The drawing grid: cells drawn by the grid's owner.
#include <QAbstractScrollArea>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/graphics/GfxQtCanvas.h"
#include "platform/graphics/GfxScreen.h"
#include "platform/gui/GuiGrids.h"

namespace gui {

// The scrolling face of the grid; the grid paints its viewport.
class DrawGridView : public QAbstractScrollArea {
 public:
  // Keeps the owning grid, which does all the sizing, scrolling and painting; the view only
  // forwards paint and resize events to it.
  explicit DrawGridView(TDrawGrid* grid) : grid_(grid) {
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(viewport());
    grid_->Paint(painter);
  }
  void resizeEvent(QResizeEvent* event) override {
    QAbstractScrollArea::resizeEvent(event);
    // A new viewport size changes how many rows fit, so the ranges and the first shown row are
    // worked out again before OnResize runs.
    grid_->UpdateScrollBars();
    grid_->TellResize();
  }
  // The grid scrolls by whole rows and columns through its bars' values.
  void scrollContentsBy(int, int) override { viewport()->update(); }

 private:
  TDrawGrid* grid_;
};

}  // namespace gui

namespace {

// The rows and the columns follow the same rules, each along its own axis:
// `sizes` are the rows' heights (or the columns' widths), the first `fixed`
// never scroll, and `line` pixels of grid line follow each one. Any size up
// to the largest int is allowed, so sums are taken in 64 bits.

// Far beyond any screen, yet room left to add a grid line.
constexpr int64_t kFar = std::numeric_limits<int>::max() / 2;

// Sums the fixed sizes with one grid line after each, capped at kFar: one fixed row of 24 with a
// line of 1 gives 25.
int FixedExtent(const std::vector<int>& sizes, int fixed, int line) {
  int64_t extent = 0;
  for (int i = 0; i < fixed; ++i) extent += int64_t(sizes[size_t(i)]) + line;
  return int(std::min(extent, kFar));
}

// How many after `first` fit whole into `extent` pixels.
int Fitting(const std::vector<int>& sizes, int first, int64_t extent, int line) {
  int n = 0;
  for (size_t i = size_t(first); i < sizes.size(); ++i) {
    extent -= sizes[i];
    if (extent < 0) break;
    extent -= line;
    ++n;
  }
  return n;
}

// `first` kept between the first scrolling one and the last first one: the
// one from which all the rest fit (at least one shows, however large).
int ClampFirst(const std::vector<int>& sizes, int fixed, int first, int extent, int line) {
  // Walks back from the last one while the one before still fits with everything after it, giving
  // the last first one.
  int last = int(sizes.size()) - 1;
  int64_t used = sizes[size_t(last)];
  while (last - 1 >= fixed && used + line + sizes[size_t(last - 1)] <= extent) {
    --last;
    used += int64_t(line) + sizes[size_t(last)];
  }
  // When even the last one does not fit, last stays the final index and the fixed count is still
  // the lower bound.
  return std::clamp(first, fixed, std::max(fixed, last));
}

template <class Sizes>
auto& SizeAt(Sizes& sizes, int index) {
  // Shared by the reading and writing of column widths and row heights, so both raise the same
  // error for a bad index.
  if (index < 0 || index >= int(sizes.size())) throw Exception(u"Grid index out of range");
  return sizes[size_t(index)];
}

}  // namespace

TDrawGrid::TDrawGrid(TComponent* owner) : TCustomControl(owner) {
  view_ = new gui::DrawGridView(this);
  // Five columns and five rows at the default sizes, with one fixed of each from the field
  // defaults.
  col_widths_.assign(5, default_col_width_);
  row_heights_.assign(5, default_row_height_);
  SetWidget(view_);
  WatchWidget(view_->viewport());
  SetColor(clWindow);
  SetTabStop(true);
  SetBounds(0, 0, 320, 120);
  // A bar value is an offset past the fixed rows; scrolling_ is on while UpdateScrollBars moves
  // the bar itself, so that move does not loop back into SetTopRow.
  QObject::connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, [this](int value) {
    if (!scrolling_) gui::Guarded(this, [this, value] { SetTopRow(fixed_rows_ + value); });
  });
  QObject::connect(view_->horizontalScrollBar(), &QScrollBar::valueChanged, [this](int value) {
    if (!scrolling_) gui::Guarded(this, [this, value] { SetLeftCol(fixed_cols_ + value); });
  });
  UpdateScrollBars();
}

TDrawGrid::~TDrawGrid() = default;

// Changing the bounds by code tells OnResize too, not only a resize seen by the view.
void TDrawGrid::SetBounds(int left, int top, int width, int height) {
  TCustomControl::SetBounds(left, top, width, height);
  TellResize();
}

QRect TDrawGrid::ClientRect() const {
  // Before the view exists the base control's area is used.
  return view_ ? QRect(QPoint(0, 0), view_->viewport()->size()) : TCustomControl::ClientRect();
}

void TDrawGrid::TellResize() {
  // A handler that resizes rows may bring or take a scroll bar, which
  // resizes the client area again: that change is not told back to it, or
  // the two could chase each other.
  const QRect size(Width(), Height(), ClientWidth(), ClientHeight());
  if (telling_ || size == told_size_) return;
  // The size is recorded even without a handler, so one assigned later is not told an old size.
  told_size_ = size;
  if (!on_resize_) return;
  // The rollback turns telling_ off again even when the handler throws.
  const QScopedValueRollback<bool> telling(telling_, true);
  on_resize_(this);
}

QAbstractScrollArea* TDrawGrid::View() const { return view_; }
QWidget* TDrawGrid::Viewport() const { return view_->viewport(); }

// ------------------------------------------------------------- sizes

void TDrawGrid::SetColCount(int count) {
  count = std::max(1, count);
  col_widths_.resize(size_t(count), default_col_width_);
  // The fixed count drops to leave one scrolling column: three fixed columns and SetColCount(2)
  // leave one fixed.
  if (fixed_cols_ >= count) fixed_cols_ = count - 1;
  // The current column is kept inside the scrolling columns without asking OnSelectCell.
  col_ = std::clamp(col_, fixed_cols_, count - 1);
  left_col_ = ClampLeftCol(left_col_);
  UpdateScrollBars();
  Invalidate();
}

void TDrawGrid::SetRowCount(int count) {
  count = std::max(1, count);
  row_heights_.resize(size_t(count), default_row_height_);
  if (fixed_rows_ >= count) fixed_rows_ = count - 1;
  row_ = std::clamp(row_, fixed_rows_, count - 1);
  top_row_ = ClampTopRow(top_row_);
  UpdateScrollBars();
  Invalidate();
}

void TDrawGrid::SetFixedCols(int count) {
  if (count < 0 || count >= ColCount()) throw Exception(u"Fixed column count must be less than column count");
  fixed_cols_ = count;
  // The current and first shown column go to the first scrolling column; OnSelectCell is not
  // asked.
  col_ = left_col_ = count;
  UpdateScrollBars();
  Invalidate();
}

void TDrawGrid::SetFixedRows(int count) {
  if (count < 0 || count >= RowCount()) throw Exception(u"Fixed row count must be less than row count");
  fixed_rows_ = count;
  // The current and top row go to the first scrolling row; OnSelectCell is not asked.
  row_ = top_row_ = count;
  UpdateScrollBars();
  Invalidate();
}

void TDrawGrid::SetDefaultColWidth(int width) {
  default_col_width_ = std::max(0, width);
  // Every column takes the new width, so widths set one by one with SetColWidths are lost.
  std::fill(col_widths_.begin(), col_widths_.end(), default_col_width_);
  UpdateScrollBars();
  Invalidate();
}

void TDrawGrid::SetDefaultRowHeight(int height) {
  default_row_height_ = std::max(0, height);
  std::fill(row_heights_.begin(), row_heights_.end(), default_row_height_);
  UpdateScrollBars();
  Invalidate();
}

int TDrawGrid::ColWidths(int col) const { return SizeAt(col_widths_, col); }

void TDrawGrid::SetColWidths(int col, int width) {
  // Negative widths become 0; a zero-width column still takes its grid line.
  SizeAt(col_widths_, col) = std::max(0, width);
  UpdateScrollBars();
  Invalidate();
}

int TDrawGrid::RowHeights(int row) const { return SizeAt(row_heights_, row); }

void TDrawGrid::SetRowHeights(int row, int height) {
  SizeAt(row_heights_, row) = std::max(0, height);
  UpdateScrollBars();
  Invalidate();
}

void TDrawGrid::SetGridLineWidth(int width) {
  grid_line_width_ = std::max(0, width);
  UpdateScrollBars();
  Invalidate();
}

void TDrawGrid::SetOptions(TGridOptions options) {
  // Options change only the drawing and row selection, not the sizes, so the scroll bars stay as
  // they are.
  options_ = options;
  Invalidate();
}

int TDrawGrid::FixedHeight() const { return FixedExtent(row_heights_, fixed_rows_, grid_line_width_); }
int TDrawGrid::FixedWidth() const { return FixedExtent(col_widths_, fixed_cols_, grid_line_width_); }

int TDrawGrid::FittingRows(int first, int extent) const { return Fitting(row_heights_, first, extent, grid_line_width_); }
int TDrawGrid::FittingCols(int first, int extent) const { return Fitting(col_widths_, first, extent, grid_line_width_); }

int TDrawGrid::VisibleRowCount() const {
  // Counts whole scrolling rows from the top row in the height left below the fixed rows.
  return FittingRows(top_row_, view_->viewport()->height() - FixedHeight());
}

int TDrawGrid::ClampTopRow(int row) const {
  return ClampFirst(row_heights_, fixed_rows_, row, view_->viewport()->height() - FixedHeight(), grid_line_width_);
}

int TDrawGrid::ClampLeftCol(int col) const {
  return ClampFirst(col_widths_, fixed_cols_, col, view_->viewport()->width() - FixedWidth(), grid_line_width_);
}

void TDrawGrid::UpdateScrollBars() {
  // Guards the valueChanged handlers while the bars are set, since setRange and setValue may emit
  // it.
  scrolling_ = true;
  top_row_ = ClampTopRow(top_row_);
  left_col_ = ClampLeftCol(left_col_);
  QScrollBar* v = view_->verticalScrollBar();
  // Clamping the row count itself gives the last first row, so the bar's maximum is that row past
  // the fixed ones: five rows of 24, one fixed, 60 pixels give 3-1=2.
  v->setRange(0, ClampTopRow(RowCount()) - fixed_rows_);
  // A page is the whole rows that show, at least 1 even when none fits.
  v->setPageStep(std::max(1, VisibleRowCount()));
  v->setValue(top_row_ - fixed_rows_);
  QScrollBar* h = view_->horizontalScrollBar();
  h->setRange(0, ClampLeftCol(ColCount()) - fixed_cols_);
  h->setPageStep(std::max(1, FittingCols(left_col_, view_->viewport()->width() - FixedWidth())));
  h->setValue(left_col_ - fixed_cols_);
  scrolling_ = false;
  view_->viewport()->update();
}

// The row is clamped so the rows after it fill the view where they can; an unchanged row does
// nothing.
void TDrawGrid::SetTopRow(int row) {
  row = ClampTopRow(row);
  if (row == top_row_) return;
  top_row_ = row;
  UpdateScrollBars();
}

void TDrawGrid::SetLeftCol(int col) {
  col = ClampLeftCol(col);
  if (col == left_col_) return;
  left_col_ = col;
  UpdateScrollBars();
}

// ------------------------------------------------------------- cells

TRect TDrawGrid::CellRect(int col, int row) const {
  // Outside the grid the rectangle is empty, not an error.
  if (col < 0 || row < 0 || col >= ColCount() || row >= RowCount()) return TRect{};
  // Scrolling cells before the first shown row or column are scrolled away and have no rectangle.
  if ((col >= fixed_cols_ && col < left_col_) || (row >= fixed_rows_ && row < top_row_)) return TRect{};
  int64_t x = 0, y = 0;
  for (int c = 0; c < col; ++c)
    if (c < fixed_cols_ || c >= left_col_) x += int64_t(col_widths_[size_t(c)]) + grid_line_width_;
  for (int r = 0; r < row; ++r)
    if (r < fixed_rows_ || r >= top_row_) y += int64_t(row_heights_[size_t(r)]) + grid_line_width_;
  const QWidget* port = view_->viewport();
  // A cell starting at or past the viewport's right or bottom edge does not show; one starting
  // inside is returned whole even if it runs past the edge.
  if (x >= port->width() || y >= port->height()) return TRect{};
  // A huge cell reaches far past the view, never past what an int holds.
  return TRect{int(x), int(y), int(std::min(x + col_widths_[size_t(col)], kFar)),
               int(std::min(y + row_heights_[size_t(row)], kFar))};
}

void TDrawGrid::MouseToCell(int x, int y, int& col, int& row) const {
  col = row = -1;
  // Walks the cells in the same order as CellRect; each cell's span takes in the grid line after
  // it, so a click on a line belongs to the cell left of or above it.
  auto find = [](int pos, int count, int fixed, int first, const std::vector<int>& sizes, int line) {
    int64_t at = 0;
    for (int i = 0; i < count; ++i) {
      // Scrolled-away cells take no space.
      if (i >= fixed && i < first) continue;
      const int64_t size = int64_t(sizes[size_t(i)]) + line;
      if (pos >= at && pos < at + size) return i;
      at += size;
    }
    return -1;
  };
  // A point left of or above the client area hits no cell, and one past the last cell in either
  // direction gives -1, -1.
  if (x < 0 || y < 0) return;
  int c = find(x, ColCount(), fixed_cols_, left_col_, col_widths_, grid_line_width_);
  int r = find(y, RowCount(), fixed_rows_, top_row_, row_heights_, grid_line_width_);
  if (c < 0 || r < 0) return;
  col = c;
  row = r;
}

TCanvas* TDrawGrid::Canvas() {
  // Inside Paint the drawing canvas is returned, so OnDrawCell draws on the painter.
  if (paint_canvas_) return paint_canvas_;
  if (!measure_canvas_) {
    measure_image_ = std::make_unique<QImage>(1, 1, QImage::Format_ARGB32);
    // Outside painting a 1x1 image backs the canvas, made once and kept for measuring.
    measure_canvas_ = std::make_unique<TQtCanvas>(measure_image_.get(), gfx::ScreenDeviceCaps());
  }
  // The font is set on every call, so measurements follow a font changed since the last call.
  measure_canvas_->SetFont(*Font());
  return measure_canvas_.get();
}

void TDrawGrid::Paint(QPainter& painter) {
  TQtCanvas canvas(&painter, gfx::ScreenDeviceCaps());
  // The scope clears paint_canvas_ when Paint leaves, also by an exception, so Canvas never hands
  // out the canvas that lives on this stack frame.
  struct Scope {
    TQtCanvas*& slot;
    ~Scope() { slot = nullptr; }
  } scope{paint_canvas_};
  paint_canvas_ = &canvas;
  const QRect port = view_->viewport()->rect();
  canvas.Brush()->SetStyle(bsSolid);
  canvas.Brush()->SetColor(Color());
  // The whole viewport is filled first, so space past the last cells shows the control's colour.
  canvas.FillRect(Rect(0, 0, port.width(), port.height()));
  const bool focused = view_->hasFocus();
  const bool row_select = options_.Contains(goRowSelect);
  for (int row = 0; row < RowCount(); ++row) {
    // Rows scrolled away above the top row are skipped whole.
    if (row >= fixed_rows_ && row < top_row_) continue;
    for (int col = 0; col < ColCount(); ++col) {
      TRect r = CellRect(col, row);
      // Only a rectangle empty in both directions is skipped, which is what CellRect returns for a
      // cell that does not show; a zero-width column of a shown row still gets its grid lines.
      if (r.Right <= r.Left && r.Bottom <= r.Top) continue;
      if (r.Top >= port.height()) break;
      const bool fixed = row < fixed_rows_ || col < fixed_cols_;
      TGridDrawState state;
      if (fixed) state.Include(gdFixed);
      const bool current = row == row_ && col == col_;
      // The focused cell shows as focused, not selected, unless the whole
      // row is the selection or the options ask for both.
      if (!fixed && (current || (row_select && row == row_)) &&
          !(current && focused && !row_select && !options_.Contains(goDrawFocusSelected)))
        state.Include(gdSelected);
      if (current && focused) state.Include(gdFocused);
      canvas.SetFont(*Font());
      if (default_drawing_) {
        canvas.Brush()->SetStyle(bsSolid);
        // Fixed cells get the button face, selected ones the highlight, the rest the control's
        // colour; the font colour is set to the highlight text for selected cells.
        canvas.Brush()->SetColor(fixed ? clBtnFace : state.Contains(gdSelected) ? clHighlight : Color());
        canvas.Font()->SetColor(state.Contains(gdSelected) ? clHighlightText : Font()->Color());
        canvas.FillRect(r);
      }
      // The handler draws after the default fill and before the grid lines and focus frame, so
      // those stay on top of what it draws.
      if (on_draw_cell_) gui::Guarded(this, [&] { on_draw_cell_(this, col, row, r, state); });
      // The grid lines, in the gaps right of and below the cell.
      const bool vert = options_.Contains(fixed ? goFixedVertLine : goVertLine);
      const bool horz = options_.Contains(fixed ? goFixedHorzLine : goHorzLine);
      if (grid_line_width_ > 0 && (vert || horz)) {
        canvas.Brush()->SetStyle(bsSolid);
        canvas.Brush()->SetColor(fixed ? clBlack : clSilver);
        // The vertical strip runs one line width lower than the cell, so the corner where the two
        // lines meet is filled.
        if (vert) canvas.FillRect(Rect(r.Right, r.Top, r.Right + grid_line_width_, r.Bottom + grid_line_width_));
        if (horz) canvas.FillRect(Rect(r.Left, r.Bottom, r.Right + grid_line_width_, r.Bottom + grid_line_width_));
      }
      // With row select the focused cell gets no frame; the highlighted row shows where the
      // current cell is.
      if (default_drawing_ && state.Contains(gdFocused) && !row_select) {
        painter.save();
        painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        // A one-pixel pen frame covers one pixel more than the given size, so one is taken off to
        // keep the frame inside the cell.
        painter.drawRect(r.Left, r.Top, r.Right - r.Left - 1, r.Bottom - r.Top - 1);
        painter.restore();
      }
    }
  }
}

// ------------------------------------------------------------- moving

void TDrawGrid::CheckMovable(int col, int row) const {
  // Fixed cells cannot become current, unlike CellRect, which accepts them.
  if (col < fixed_cols_ || row < fixed_rows_ || col >= ColCount() || row >= RowCount())
    throw Exception(u"Grid index out of range");
}

bool TDrawGrid::MoveCurrent(int col, int row) {
  CheckMovable(col, row);
  bool can_select = true;
  // The handler can refuse by clearing CanSelect; nothing changes before it answers, and a refused
  // move leaves cell and scroll position as they were.
  if (on_select_cell_) on_select_cell_(this, col, row, can_select);
  if (!can_select) return false;
  col_ = col;
  row_ = row;
  ScrollIntoView();
  view_->viewport()->update();
  return true;
}

// The answer of MoveCurrent is dropped, so a refused SetRow or SetCol leaves the current cell
// unchanged without an error.
void TDrawGrid::SetRow(int row) { MoveCurrent(col_, row); }
void TDrawGrid::SetCol(int col) { MoveCurrent(col, row_); }

void TDrawGrid::ScrollIntoView() {
  // A row above the top row becomes the top row; below, the top row moves down one at a time until
  // the current row is among those that fit whole. With four rows fitting, top 1 and row 10, the
  // top stops at 7 and rows 7 to 10 show.
  int top = top_row_;
  if (row_ < top) top = row_;
  else
    while (top < row_ && FittingRows(top, view_->viewport()->height() - FixedHeight()) <= row_ - top) ++top;
  int left = left_col_;
  // With goRowSelect the whole row is the selection, so the horizontal position is left as it is.
  if (!options_.Contains(goRowSelect)) {
    if (col_ < left) left = col_;
    else
      while (left < col_ && FittingCols(left, view_->viewport()->width() - FixedWidth()) <= col_ - left) ++left;
  }
  // Both are clamped so that moving to the last cells does not leave empty space after them.
  top_row_ = ClampTopRow(top);
  left_col_ = ClampLeftCol(left);
  UpdateScrollBars();
}

bool TDrawGrid::KeyDown(uint16_t& key, TShiftState shift) {
  // Keys the base control handles stop here.
  if (TCustomControl::KeyDown(key, shift)) return true;
  const bool ctrl = shift.Contains(ssCtrl);
  const bool row_select = options_.Contains(goRowSelect);
  const int first_row = fixed_rows_, last_row = RowCount() - 1;
  const int first_col = fixed_cols_, last_col = ColCount() - 1;
  // Page Up and Page Down move by the whole rows that show, at least one.
  const int page = std::max(1, VisibleRowCount());
  int row = row_, col = col_;
  switch (key) {
    case VK_UP: --row; break;
    case VK_DOWN: ++row; break;
    case VK_PRIOR: row -= page; break;
    case VK_NEXT: row += page; break;
    case VK_LEFT:
      // With row select Left and Right scroll the columns instead of moving the current cell.
      if (row_select) SetLeftCol(left_col_ - 1);
      else --col;
      break;
    case VK_RIGHT:
      if (row_select) SetLeftCol(left_col_ + 1);
      else ++col;
      break;
    case VK_HOME:
      // Home and End move along the row; with Ctrl, or with row select, they go to the first or
      // last scrolling row as well.
      if (ctrl || row_select) row = first_row;
      if (!row_select) col = first_col;
      break;
    case VK_END:
      if (ctrl || row_select) row = last_row;
      if (!row_select) col = last_col;
      break;
    default: return false;
  }
  // The target is kept inside the scrolling cells, so Up on the first scrolling row stays put.
  row = std::clamp(row, first_row, last_row);
  col = std::clamp(col, first_col, last_col);
  // Only a real move asks OnSelectCell; the key counts as handled even when nothing moved or the
  // move was refused.
  if (row != row_ || col != col_) MoveCurrent(col, row);
  return true;
}

bool TDrawGrid::WidgetEvent(QWidget* watched, QEvent* event) {
  if (watched == view_->viewport() && event->type() == QEvent::MouseButtonPress) {
    auto* me = static_cast<QMouseEvent*>(event);
    if (me->button() == Qt::LeftButton) {
      int col = -1, row = -1;
      MouseToCell(me->position().toPoint().x(), me->position().toPoint().y(), col, row);
      // The grid takes the focus even when the click hits a fixed cell or no cell.
      if (CanFocus()) SetFocus();
      // A click outside every cell gives -1, which fails these checks as well, so only scrolling
      // cells become current.
      if (col >= fixed_cols_ && row >= fixed_rows_) MoveCurrent(col, row);
    }
  }
  // The press goes on to the base control in every case.
  return TCustomControl::WidgetEvent(watched, event);
}
