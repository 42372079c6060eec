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

#include "platform/gui/GuiControls.h"

class QTableWidget;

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
