/*
 * Wraps a QTableWidget as a grid of texts with hidden headers and one-cell selection, and shows
 * fixed header rows by giving their items no select or edit flags and a button-coloured
 * background. Changing the counts, the fixed rows or the editing switch runs ApplyFlags, which
 * creates any missing items and resets the flags of every row. The setting_ flag marks writes made
 * by code, so the itemChanged signals they raise are dropped. Only a user's edit reaches
 * ItemChanged and then OnSetEditText.
 */
#include "platform/gui/GuiGrids.h"

#include <QHeaderView>
#include <QTableWidget>

#include "platform/gui/GuiText.h"

TStringGrid::TStringGrid(TComponent* owner) : TCustomControl(owner) {
  table_ = new QTableWidget(5, 5);
  table_->horizontalHeader()->hide();
  table_->verticalHeader()->hide();
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectItems);
  table_->verticalHeader()->setDefaultSectionSize(24);
  for (int c = 0; c < 5; ++c) table_->setColumnWidth(c, 64);
  SetWidget(table_);
  WatchWidget(table_->viewport());
  SetColor(clWindow);
  SetTabStop(true);
  SetBounds(0, 0, 320, 120);
  ApplyFlags();
  // Signals raised while setting_ is on come from SetCells or ApplyFlags, not from the user, and
  // are ignored.
  QObject::connect(table_, &QTableWidget::itemChanged, [this](QTableWidgetItem* item) {
    if (setting_ || !item) return;
    int col = item->column(), row = item->row();
    gui::Guarded(this, [this, col, row] { ItemChanged(col, row); });
  });
}

TStringGrid::~TStringGrid() = default;

int TStringGrid::ColCount() const { return table_->columnCount(); }

void TStringGrid::SetColCount(int count) {
  // At least one column stays, so SetColCount(0) gives one column; ApplyFlags then gives the new
  // cells their items and flags.
  table_->setColumnCount(std::max(1, count));
  ApplyFlags();
}

int TStringGrid::RowCount() const { return table_->rowCount(); }

void TStringGrid::SetRowCount(int count) {
  table_->setRowCount(std::max(1, count));
  ApplyFlags();
}

void TStringGrid::SetFixedRows(int count) {
  // At least one row stays below the fixed ones: with 3 rows the count may be 0, 1 or 2.
  if (count < 0 || count >= RowCount()) throw Exception(u"Fixed row count must be less than row count");
  fixed_rows_ = count;
  ApplyFlags();
}

int TStringGrid::ColWidths(int col) const { return table_->columnWidth(col); }

void TStringGrid::SetColWidths(int col, int width) {
  if (col < 0 || col >= ColCount()) throw Exception(u"Grid index out of range");
  table_->setColumnWidth(col, width);
}

int TStringGrid::DefaultRowHeight() const { return table_->verticalHeader()->defaultSectionSize(); }

void TStringGrid::SetDefaultRowHeight(int height) { table_->verticalHeader()->setDefaultSectionSize(height); }

void TStringGrid::CheckCell(int col, int row) const {
  if (col < 0 || row < 0 || col >= ColCount() || row >= RowCount()) throw Exception(u"Grid index out of range");
}

String TStringGrid::Cells(int col, int row) const {
  // Unlike SetCells, reading outside the grid is not an error and gives the empty text.
  if (col < 0 || row < 0 || col >= ColCount() || row >= RowCount()) return String();
  QTableWidgetItem* item = table_->item(row, col);
  return item ? gfx::FromQString(item->text()) : String();
}

void TStringGrid::SetCells(int col, int row, const String& text) {
  CheckCell(col, row);
  // Creating and filling the item raise itemChanged; with the flag on, neither reaches
  // OnSetEditText.
  setting_ = true;
  QTableWidgetItem* item = table_->item(row, col);
  if (!item) {
    item = new QTableWidgetItem;
    table_->setItem(row, col, item);
  }
  item->setText(gfx::ToQString(text));
  // A new item has default flags, which would make a cell of a fixed row editable, so the row's
  // flags are set again.
  ApplyRowFlags(row);
  setting_ = false;
}

// The table reports -1 when no cell is current; that reads as row 0.
int TStringGrid::Row() const { return std::max(table_->currentRow(), 0); }

void TStringGrid::SetRow(int row) {
  // Moving the row keeps the current column, and the pair is checked before the table is touched.
  CheckCell(Col(), row);
  table_->setCurrentCell(row, Col());
}

int TStringGrid::Col() const { return std::max(table_->currentColumn(), 0); }

void TStringGrid::SetCol(int col) {
  CheckCell(col, Row());
  table_->setCurrentCell(Row(), col);
}

void TStringGrid::SetEditing(bool value) {
  editing_ = value;
  ApplyFlags();
}

void TStringGrid::ApplyRowFlags(int row) {
  // Fixed-row cells are only enabled; other cells are selectable, and editable only while editing_
  // is on.
  const bool fixed = row < fixed_rows_;
  for (int c = 0; c < ColCount(); ++c) {
    QTableWidgetItem* item = table_->item(row, c);
    if (!item) {
      item = new QTableWidgetItem;
      table_->setItem(row, c, item);
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    if (!fixed) flags |= Qt::ItemIsSelectable;
    if (!fixed && editing_) flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    item->setBackground(fixed ? table_->palette().button() : QBrush());
  }
}

void TStringGrid::ApplyFlags() {
  // The previous value is restored rather than cleared, so a caller that already set the flag
  // keeps it set.
  bool was = setting_;
  setting_ = true;
  for (int r = 0; r < RowCount(); ++r) ApplyRowFlags(r);
  setting_ = was;
  // A double click is the grid's own event, never the start of an edit.
  table_->setEditTriggers(editing_ ? QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed |
                                         QAbstractItemView::SelectedClicked
                                   : QAbstractItemView::NoEditTriggers);
}

void TStringGrid::ItemChanged(int col, int row) {
  // The new text is read back from the item through Cells.
  if (on_set_edit_text_) on_set_edit_text_(this, col, row, Cells(col, row));
}
