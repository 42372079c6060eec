// The data grid: the records of a data source as rows, its fields as
// columns, with in-place editing.
//
// The grid shows a window of the data set's records (as many as fit; the
// data set keeps that many record buffers for it) and follows every change:
// scrolling, editing, posting, another order or filter. A row indicator marks
// the current record: an arrow while browsing, an I-beam while editing, a star
// while inserting.
//
// Editing: typing a character (or Enter or F2) opens the cell's editor and
// puts the data set into edit mode; the typed text goes into the field when
// the user leaves the cell or the row, presses Enter, or posts. Leaving the
// row posts the record (the data set's own rule); Esc puts back what was
// typed, and a second Esc cancels the record's changes. Down at the last
// record appends a new one, Ins inserts, Ctrl+Del deletes (after a question
// when ConfirmDelete is in the options). A read-only grid (ReadOnly, or no
// dgEditing) only moves.
//
// Keys: arrows, PgUp/PgDn (a page of rows), Ctrl+Home/Ctrl+End (first and
// last record), Home/End (first and last column), Tab/Shift+Tab (next and
// previous column, with dgTabs), Enter, F2, Esc, Ins, Ctrl+Del.
//
// The vertical scroll bar shows the current record number among all records
// when the data set numbers its records (IsSequenced), otherwise only top,
// middle or bottom, as a cursor without numbers allows.
#pragma once

#include <memory>
#include <vector>

#include "platform/data/DataSource.h"
#include "platform/data/Fields.h"
#include "platform/gui/GuiControls.h"

class QLineEdit;
class QScrollBar;
class TDBGrid;

enum TDBGridOption {
  dgEditing,
  dgAlwaysShowEditor,
  dgTitles,
  dgIndicator,
  dgColumnResize,
  dgColLines,
  dgRowLines,
  dgTabs,
  dgRowSelect,
  dgAlwaysShowSelection,
  dgConfirmDelete,
  dgCancelOnExit,
  dgMultiSelect
};
using TDBGridOptions = os::SetOf<TDBGridOption>;

namespace gui {
class GridView;
class GridDataLink;
}  // namespace gui

class TColumn;

class TColumnTitle {
 public:
  explicit TColumnTitle(TColumn* column);

  // The field's display label unless set.
  String Caption() const;
  void SetCaption(const String& caption);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment alignment);
  // The grid's TitleFont unless changed.
  TFont* Font() { return &font_; }

 private:
  friend class TColumn;
  friend class TDBGrid;
  TColumn* column_;
  String caption_;
  bool caption_set_ = false;
  TAlignment alignment_ = taLeftJustify;
  TFont font_;
  bool font_set_ = false;
  bool syncing_ = false;
};

class TColumn {
 public:
  explicit TColumn(TDBGrid* grid);

  TDBGrid* Grid() const { return grid_; }
  const String& FieldName() const { return field_name_; }
  void SetFieldName(const String& name);
  // The field of the grid's data set this column shows (null when none).
  TField* Field() const { return field_; }
  TColumnTitle* Title() { return &title_; }
  // The field's alignment unless set.
  TAlignment Alignment() const;
  void SetAlignment(TAlignment alignment);
  // Pixels; the field's display width unless set.
  int Width() const;
  void SetWidth(int width);
  // The grid's Font unless changed.
  TFont* Font() { return &font_; }
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  int Index() const;

 private:
  friend class TDBGrid;
  friend class TColumnTitle;
  void Changed();

  TDBGrid* grid_;
  String field_name_;
  TField* field_ = nullptr;
  TColumnTitle title_;
  TAlignment alignment_ = taLeftJustify;
  bool alignment_set_ = false;
  int width_ = 64;
  bool width_set_ = false;
  TFont font_;
  bool font_set_ = false;
  bool syncing_ = false;
  TColor color_ = clWindow;
  bool read_only_ = false;
  bool visible_ = true;
};

enum TDBGridColumnsState { csDefault, csCustomized };

class TDBGridColumns {
 public:
  explicit TDBGridColumns(TDBGrid* grid) : grid_(grid) {}

  // Adding a column makes the columns the program's own (csCustomized).
  TColumn* Add();
  int Count() const { return int(columns_.size()); }
  TColumn* Items(int index) const;
  void Clear();
  TDBGridColumnsState State() const { return state_; }
  // csDefault: one column per visible field, rebuilt as the fields change.
  void SetState(TDBGridColumnsState state);

 private:
  friend class TDBGrid;
  friend class TColumn;
  TDBGrid* grid_;
  std::vector<std::unique_ptr<TColumn>> columns_;
  TDBGridColumnsState state_ = csDefault;
};

using TDBGridClickEvent = std::function<void(TColumn* Column)>;

class TDBGrid : public TCustomControl {
 public:
  explicit TDBGrid(TComponent* owner);
  ~TDBGrid() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* source);
  TDBGridColumns* Columns() { return &columns_; }
  TDBGridOptions Options() const { return options_; }
  void SetOptions(TDBGridOptions options);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);
  TFont* TitleFont() { return &title_font_; }
  TBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TBorderStyle style);

  // The current column (index into Columns) and its field.
  int SelectedIndex() const { return selected_; }
  void SetSelectedIndex(int index);
  TField* SelectedField() const;
  int VisibleRowCount() const;

  bool EditorMode() const;
  void SetEditorMode(bool value);
  // The data set's controls are disabled (a report may be walking it on
  // another thread): the grid neither reads nor moves it, and shows the
  // picture it painted last.
  bool DataFrozen() const;
  // The in-place editor (for tests and for the look).
  QLineEdit* Editor() const { return editor_; }

  const TDBGridClickEvent& OnTitleClick() const { return on_title_click_; }
  void SetOnTitleClick(TDBGridClickEvent h) { on_title_click_ = std::move(h); }
  const TDBGridClickEvent& OnCellClick() const { return on_cell_click_; }
  void SetOnCellClick(TDBGridClickEvent h) { on_cell_click_ = std::move(h); }
  const TNotifyEvent& OnColEnter() const { return on_col_enter_; }
  void SetOnColEnter(TNotifyEvent h) { on_col_enter_ = std::move(h); }

  void DoExit() override;
  void SetBounds(int left, int top, int width, int height) override;

  // Geometry, for painting, hit tests and tests: the rectangle of a data
  // cell (row in the visible window, column index) in widget pixels, and
  // the cell at a point (row -1: the titles; column -1: the indicator).
  QRect CellRect(int row, int column) const;
  bool CellAt(const QPoint& point, int& row, int& column) const;
  int TitleHeight() const;
  int RowHeight() const;

 protected:
  friend class gui::GridView;
  friend class gui::GridDataLink;
  friend class TColumn;
  friend class TColumnTitle;
  friend class TDBGridColumns;

  bool KeyDown(uint16_t& key, TShiftState shift) override;
  bool KeyPress(char16_t& key) override;
  void ApplyFont() override;
  void ApplyColor() override;
  QPalette::ColorRole ColorRole() const override { return QPalette::Base; }

  // Data link notifications.
  void LinkActiveChanged();
  void LinkDataChanged();
  void LinkRecordChanged(TField* field);
  void LinkEditingChanged();
  void LinkUpdateData();
  void LinkCheckBrowseMode();
  void LinkLayoutChanged();

  // View events.
  void Paint(QPainter& painter);
  void ViewResized();
  void MousePress(const QPoint& point, Qt::MouseButton button);
  void MouseMove(const QPoint& point, Qt::MouseButtons buttons);
  void MouseRelease(const QPoint& point);
  void MouseDoubleClick(const QPoint& point);
  void Wheel(int steps);

  void ColumnsChanged();

 private:
  TDataSet* ActiveDataSet() const;
  bool CanEditGrid() const;
  bool CanEditModify();
  void BindColumns();
  void BuildDefaultColumns();
  void SyncColumnFonts();
  int DataLeft() const;
  QRect DataArea() const;
  std::vector<int> ColumnLefts() const;
  void UpdateBufferCount();
  void UpdateScrollBars();
  void ScrollBarAction(int action);
  void HorizontalScrolled(int value);
  void MoveColumn(int column);
  void MoveBy(int distance);
  void Down();
  void Up();
  void ShowEditor(bool selectAll = true);
  void HideEditor();
  void LoadEditor();
  void PlaceEditor();
  void EditorEdited();
  void PaintIndicator(QPainter& painter, const QRect& rect, TDataSetState state);

  std::unique_ptr<gui::GridDataLink> link_;
  gui::GridView* view_;
  QScrollBar* vbar_;
  QScrollBar* hbar_;
  QLineEdit* editor_;
  TDBGridColumns columns_;
  TDBGridOptions options_;
  bool read_only_ = false;
  TFont title_font_;
  TBorderStyle border_style_ = bsSingle;
  int selected_ = 0;
  int left_offset_ = 0;
  bool editor_modified_ = false;
  bool loading_editor_ = false;
  bool updating_scroll_bars_ = false;
  // Resized while the data set was frozen: its buffers follow once it thaws.
  bool resize_pending_ = false;
  bool building_columns_ = false;
  int resizing_column_ = -1;
  int resize_start_x_ = 0;
  int resize_start_width_ = 0;
  TDBGridClickEvent on_title_click_;
  TDBGridClickEvent on_cell_click_;
  TNotifyEvent on_col_enter_;
};
