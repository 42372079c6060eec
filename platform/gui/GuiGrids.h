// The string grid: a table of texts with fixed header rows, column widths
// and cells the user may edit.
//
// Rows count from the top including the fixed rows, so row 0 is the header
// when there is one. When editing is allowed, a cell whose edit the user
// ends (Enter, leaving the cell) runs OnSetEditText with the cell's new text;
// texts set by code run nothing. A double click on a cell runs OnDblClick
// and does not start an edit.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/graphics/GfxTypes.h"
#include "platform/gui/GuiControls.h"
#include "platform/gui/GuiKeys.h"

class QTableWidget;
class QAbstractScrollArea;
class TCanvas;
class TQtCanvas;
namespace gui {
class DrawGridView;
}

using TSetEditEvent = std::function<void(TObject* Sender, int ACol, int ARow, const String& Value)>;

class TStringGrid : public TCustomControl {
 public:
  explicit TStringGrid(TComponent* owner);
  ~TStringGrid() override;

  int ColCount() const;
  void SetColCount(int count);
  int RowCount() const;
  void SetRowCount(int count);
  // Rows at the top shown as headers, never edited.
  int FixedRows() const { return fixed_rows_; }
  void SetFixedRows(int count);
  int ColWidths(int col) const;
  void SetColWidths(int col, int width);
  int DefaultRowHeight() const;
  void SetDefaultRowHeight(int height);

  // The text of a cell; the empty text outside the grid. Setting one
  // outside the grid raises "Grid index out of range".
  String Cells(int col, int row) const;
  void SetCells(int col, int row, const String& text);

  // The current cell (the focus cell).
  int Row() const;
  void SetRow(int row);
  int Col() const;
  void SetCol(int col);

  bool Editing() const { return editing_; }
  void SetEditing(bool value);

  const TSetEditEvent& OnSetEditText() const { return on_set_edit_text_; }
  void SetOnSetEditText(TSetEditEvent h) { on_set_edit_text_ = std::move(h); }

  QTableWidget* Table() const { return table_; }

 protected:
  QPalette::ColorRole ColorRole() const override { return QPalette::Base; }

 private:
  void CheckCell(int col, int row) const;
  void ApplyRowFlags(int row);
  void ApplyFlags();
  void ItemChanged(int col, int row);

  QTableWidget* table_;
  int fixed_rows_ = 0;
  bool editing_ = false;
  bool setting_ = false;
  TSetEditEvent on_set_edit_text_;
};

// ------------------------------------------------------------ drawing grid

enum TGridOption {
  goFixedVertLine,
  goFixedHorzLine,
  goVertLine,
  goHorzLine,
  goDrawFocusSelected,
  goRowSelect,
  goThumbTracking
};
using TGridOptions = os::SetOf<TGridOption>;
enum TGridDrawStateItem { gdSelected, gdFocused, gdFixed };
using TGridDrawState = os::SetOf<TGridDrawStateItem>;

using TDrawCellEvent =
    std::function<void(TObject* Sender, int ACol, int ARow, const TRect& Rect, TGridDrawState State)>;
using TSelectCellEvent = std::function<void(TObject* Sender, int ACol, int ARow, bool& CanSelect)>;

// A grid whose cells its owner draws: OnDrawCell is called for every cell
// that shows, with the cell's rectangle on the grid's Canvas (in the grid's
// client pixels, grid lines left out). With DefaultDrawing on, the grid
// fills the cell's background first (the selection's colour for a selected
// cell) and frames the focused cell after.
//
// Rows and columns count from the top left including the fixed ones. The
// current cell moves by the mouse, the arrow and paging keys and by code
// (Row, Col); every move asks OnSelectCell first, which may refuse it, and
// scrolls the cell into view. With goRowSelect the whole current row is the
// selection. A click on a cell moves there and then runs OnClick.
class TDrawGrid : public TCustomControl {
 public:
  explicit TDrawGrid(TComponent* owner);
  ~TDrawGrid() override;

  // At least 1; the current cell and the fixed counts stay inside.
  int ColCount() const { return int(col_widths_.size()); }
  void SetColCount(int count);
  int RowCount() const { return int(row_heights_.size()); }
  void SetRowCount(int count);
  // Must stay below the column and row counts ("Fixed column count must be
  // less than column count").
  int FixedCols() const { return fixed_cols_; }
  void SetFixedCols(int count);
  int FixedRows() const { return fixed_rows_; }
  void SetFixedRows(int count);
  // Setting a default size gives it to every column or row.
  int DefaultColWidth() const { return default_col_width_; }
  void SetDefaultColWidth(int width);
  int DefaultRowHeight() const { return default_row_height_; }
  void SetDefaultRowHeight(int height);
  // One column's or row's size; an index outside raises "Grid index out of range".
  int ColWidths(int col) const;
  void SetColWidths(int col, int width);
  int RowHeights(int row) const;
  void SetRowHeights(int row, int height);
  int GridLineWidth() const { return grid_line_width_; }
  void SetGridLineWidth(int width);

  TGridOptions Options() const { return options_; }
  void SetOptions(TGridOptions options);
  bool DefaultDrawing() const { return default_drawing_; }
  void SetDefaultDrawing(bool value) { default_drawing_ = value; }

  // The current cell. Setting it asks OnSelectCell; a cell outside the
  // grid or inside the fixed ones raises "Grid index out of range".
  int Row() const { return row_; }
  void SetRow(int row);
  int Col() const { return col_; }
  void SetCol(int col);
  // The first scrolling row and column shown.
  int TopRow() const { return top_row_; }
  void SetTopRow(int row);
  int LeftCol() const { return left_col_; }
  void SetLeftCol(int col);
  // Scrolling rows that show whole.
  int VisibleRowCount() const;

  // The cell's rectangle in client pixels; empty when it does not show.
  TRect CellRect(int col, int row) const;
  // The cell under a client point; -1, -1 outside every cell.
  void MouseToCell(int x, int y, int& col, int& row) const;

  // The canvas the cells are drawn on while the grid paints; at other
  // times one that measures with the grid's font.
  TCanvas* Canvas();

  const TDrawCellEvent& OnDrawCell() const { return on_draw_cell_; }
  void SetOnDrawCell(TDrawCellEvent h) { on_draw_cell_ = std::move(h); }
  const TSelectCellEvent& OnSelectCell() const { return on_select_cell_; }
  void SetOnSelectCell(TSelectCellEvent h) { on_select_cell_ = std::move(h); }
  // Runs after the grid's width or height changed (by code or its
  // alignment), or its client area did (a scroll bar came or went).
  const TNotifyEvent& OnResize() const { return on_resize_; }
  void SetOnResize(TNotifyEvent h) { on_resize_ = std::move(h); }

  void SetBounds(int left, int top, int width, int height) override;
  // The area the cells show in: inside the frame and the scroll bars.
  QRect ClientRect() const override;

  QAbstractScrollArea* View() const;
  QWidget* Viewport() const;

 protected:
  QPalette::ColorRole ColorRole() const override { return QPalette::Base; }
  bool WidgetEvent(QWidget* watched, QEvent* event) override;
  bool KeyDown(uint16_t& key, TShiftState shift) override;

 private:
  friend class gui::DrawGridView;
  void Paint(QPainter& painter);
  // Moves the current cell after OnSelectCell agreed; false when refused.
  bool MoveCurrent(int col, int row);
  void CheckMovable(int col, int row) const;
  // Scrolls so the current cell shows.
  void ScrollIntoView();
  // Scroll bar ranges from the sizes and the client area.
  void UpdateScrollBars();
  int ClampTopRow(int row) const;
  int ClampLeftCol(int col) const;
  // Rows (or columns) after `first` that fit into `extent` pixels.
  int FittingRows(int first, int extent) const;
  int FittingCols(int first, int extent) const;
  int FixedHeight() const;
  int FixedWidth() const;
  // Runs OnResize once for each new size of the grid or its client area.
  void TellResize();

  gui::DrawGridView* view_ = nullptr;
  std::vector<int> col_widths_;
  std::vector<int> row_heights_;
  int fixed_cols_ = 1;
  int fixed_rows_ = 1;
  int default_col_width_ = 64;
  int default_row_height_ = 24;
  int grid_line_width_ = 1;
  TGridOptions options_{goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine};
  bool default_drawing_ = true;
  int row_ = 1;
  int col_ = 1;
  int top_row_ = 1;
  int left_col_ = 1;
  bool scrolling_ = false;
  TQtCanvas* paint_canvas_ = nullptr;
  std::unique_ptr<QImage> measure_image_;
  std::unique_ptr<TQtCanvas> measure_canvas_;
  TDrawCellEvent on_draw_cell_;
  TSelectCellEvent on_select_cell_;
  TNotifyEvent on_resize_;
  QRect told_size_;
  bool telling_ = false;
};
