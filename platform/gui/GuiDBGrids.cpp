/*
 * Shows the records of a data set as an editable grid on top of Qt. TDBGrid hears about data set
 * changes through GridDataLink, which passes each one to the grid's Link* methods. It draws
 * through GridView, which paints, forwards mouse and size events, and shows a saved picture while
 * the data set's controls are disabled. TColumn and TColumnTitle keep per-column settings that
 * fall back to field or grid values until they are set explicitly, and TDBGridColumns switches
 * between columns built from the fields and a customized list. Typing happens in one QLineEdit
 * placed over the selected cell, and editor_modified_ tracks unsaved typing until UpdateRecord
 * writes it into the field.
 */
#include "platform/gui/GuiDBGrids.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <utility>

#include "platform/data/DataSet.h"
#include "platform/gui/GuiApplication.h"
#include "platform/gui/GuiDialogs.h"
#include "platform/gui/GuiText.h"

namespace gui {

// The grid's face: paints and passes mouse and size events to the grid.
class GridView : public QWidget {
 public:
  // The grid paints every pixel itself, so Qt need not clear the background first. Mouse tracking
  // delivers moves with no button held, which MouseMove uses to show the resize cursor over title
  // edges.
  explicit GridView(TDBGrid* grid) : grid_(grid) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
  }
  // Called from the grid's destructor, so that any later paint or input event on this widget does
  // nothing.
  void Detach() { grid_ = nullptr; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!grid_) return;
    QPainter p(this);
    // DataFrozen is true while the data set has its controls disabled.
    if (grid_->DataFrozen()) {
      // Nothing of the data set is read: the last picture stands in.
      p.fillRect(rect(), palette().color(QPalette::Base));
      if (!last_.isNull()) p.drawPixmap(0, 0, last_);
      return;
    }
    // The picture is sized in device pixels so it stays sharp on high-DPI screens, and it is kept
    // in last_ for the frozen case.
    QPixmap picture(size() * devicePixelRatioF());
    picture.setDevicePixelRatio(devicePixelRatioF());
    {
      QPainter face(&picture);
      grid_->Paint(face);
    }
    p.drawPixmap(0, 0, picture);
    last_ = std::move(picture);
  }
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    if (grid_) Guarded(grid_, [&] { grid_->ViewResized(); });
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (grid_ && !grid_->DataFrozen()) Guarded(grid_, [&] { grid_->MousePress(e->position().toPoint(), e->button()); });
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (grid_ && !grid_->DataFrozen()) Guarded(grid_, [&] { grid_->MouseMove(e->position().toPoint(), e->buttons()); });
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (grid_ && !grid_->DataFrozen()) Guarded(grid_, [&] { grid_->MouseRelease(e->position().toPoint()); });
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (grid_ && !grid_->DataFrozen()) Guarded(grid_, [&] { grid_->MouseDoubleClick(e->position().toPoint()); });
  }
  void wheelEvent(QWheelEvent* e) override {
    // angleDelta counts eighths of a degree, and one notch of a usual wheel is 120. Small deltas
    // from fine-grained wheels add up, so two deltas of 60 give one step, and -200 gives -1 step
    // with -80 carried over.
    accumulated_ += e->angleDelta().y();
    int steps = accumulated_ / 120;
    accumulated_ -= steps * 120;
    if (grid_ && steps != 0 && !grid_->DataFrozen()) Guarded(grid_, [&] { grid_->Wheel(steps); });
    // The event is accepted even when no step is taken, so it does not pass to the parent widget.
    e->accept();
  }

 private:
  TDBGrid* grid_;
  int accumulated_ = 0;
  // The face as last painted from the data.
  QPixmap last_;
};

// Forwards each data link notification to the grid. A scroll and a change of the whole data set
// are both handled by LinkDataChanged.
class GridDataLink : public TDataLink {
 public:
  explicit GridDataLink(TDBGrid* grid) : grid_(grid) {}

 protected:
  void ActiveChanged() override { grid_->LinkActiveChanged(); }
  void DataSetChanged() override { grid_->LinkDataChanged(); }
  void DataSetScrolled(int) override { grid_->LinkDataChanged(); }
  void RecordChanged(TField* field) override { grid_->LinkRecordChanged(field); }
  void EditingChanged() override { grid_->LinkEditingChanged(); }
  void UpdateData() override { grid_->LinkUpdateData(); }
  void CheckBrowseMode() override { grid_->LinkCheckBrowseMode(); }
  void LayoutChanged() override { grid_->LinkLayoutChanged(); }

 private:
  TDBGrid* grid_;
};

namespace {

constexpr int kIndicatorWidth = 11;
constexpr int kCellPadding = 2;
constexpr int kMinColumnWidth = 4;

// Any other value, including taLeftJustify, aligns left.
Qt::Alignment ToQtAlignment(TAlignment a) {
  switch (a) {
    case taCenter: return Qt::AlignHCenter;
    case taRightJustify: return Qt::AlignRight;
    default: return Qt::AlignLeft;
  }
}

// States in which the link's record buffers hold rows to show. In any other state Paint draws no
// rows and LoadEditor leaves the editor empty.
bool ShowsRows(TDataSetState state) {
  return state == dsBrowse || state == dsEdit || state == dsInsert || state == dsSetKey;
}

}  // namespace
}  // namespace gui

using gui::kCellPadding;
using gui::kIndicatorWidth;
using gui::kMinColumnWidth;

// ------------------------------------------------------------ TColumnTitle

TColumnTitle::TColumnTitle(TColumn* column) : column_(column) {
  // A change made while syncing_ is set comes from the grid's title font and does not count as the
  // title's own font. Any other change marks the font as set, so SyncColumnFonts stops overwriting
  // it.
  font_.SetOnChange([this] {
    if (!syncing_) font_set_ = true;
    column_->Changed();
  });
}

// The caption falls back first to the field's display label and then to the bare field name.
String TColumnTitle::Caption() const {
  if (caption_set_) return caption_;
  if (column_->Field()) return column_->Field()->DisplayLabel();
  return column_->FieldName();
}

void TColumnTitle::SetCaption(const String& caption) {
  caption_ = caption;
  caption_set_ = true;
  column_->Changed();
}

void TColumnTitle::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
  column_->Changed();
}

// ----------------------------------------------------------------- TColumn

TColumn::TColumn(TDBGrid* grid) : grid_(grid), title_(this) {
  // The title's font handler already exists, so its syncing_ flag keeps these initial copies of
  // the grid fonts from counting as fonts set for this column.
  syncing_ = true;
  font_.Assign(*grid->Font());
  syncing_ = false;
  title_.syncing_ = true;
  title_.font_.Assign(*grid->TitleFont());
  title_.syncing_ = false;
  font_.SetOnChange([this] {
    if (!syncing_) font_set_ = true;
    Changed();
  });
}

// Every column setter ends here, and the grid recomputes its geometry and repaints.
void TColumn::Changed() {
  if (grid_) grid_->ColumnsChanged();
}

void TColumn::SetFieldName(const String& name) {
  field_name_ = name;
  TDataSet* ds = grid_->ActiveDataSet();
  // The field is looked up only while the link is active. Otherwise it stays null until
  // BindColumns runs on the next activation.
  field_ = ds && !name.empty() ? ds->FindField(name) : nullptr;
  Changed();
}

TAlignment TColumn::Alignment() const {
  if (alignment_set_) return alignment_;
  return field_ ? field_->Alignment() : taLeftJustify;
}

void TColumn::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
  alignment_set_ = true;
  Changed();
}

// An explicit width wins. Otherwise the width fits either DisplayWidth digits of the cell font or
// the caption in the title font, whichever is wider. With DisplayWidth 10, a '0' 7 px wide and a
// 50 px caption, that is max(74, 54) = 74.
int TColumn::Width() const {
  if (width_set_ || !field_) return width_;
  QFontMetrics metrics(font_.ToQFont());
  QFontMetrics title_metrics(title_.font_.ToQFont());
  int by_field = field_->DisplayWidth() * metrics.horizontalAdvance(u'0') + 4;
  int by_title = title_metrics.horizontalAdvance(gfx::ToQString(title_.Caption())) + 4;
  return std::max(by_field, by_title);
}

void TColumn::SetWidth(int width) {
  // Negative widths are stored as 0.
  width_ = std::max(0, width);
  width_set_ = true;
  Changed();
}

void TColumn::SetColor(TColor color) {
  color_ = color;
  Changed();
}

void TColumn::SetReadOnly(bool value) {
  read_only_ = value;
  Changed();
}

void TColumn::SetVisible(bool value) {
  visible_ = value;
  Changed();
}

// A linear search of the grid's list, returning -1 for a column that is not in it.
int TColumn::Index() const {
  const auto& list = grid_->Columns()->columns_;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == this) return int(i);
  return -1;
}

// ---------------------------------------------------------- TDBGridColumns

TColumn* TDBGridColumns::Add() {
  // The first Add made by user code on default columns throws away the columns built from the
  // fields and makes the list customized. BuildDefaultColumns sets building_columns_, so its own
  // Adds do not trigger this.
  if (state_ == csDefault && !grid_->building_columns_) {
    columns_.clear();
    state_ = csCustomized;
  }
  columns_.push_back(std::make_unique<TColumn>(grid_));
  grid_->ColumnsChanged();
  return columns_.back().get();
}

TColumn* TDBGridColumns::Items(int index) const {
  // Indexes outside 0 to Count()-1 throw EListError.
  if (index < 0 || index >= Count()) throw EListError(u"List index out of bounds");
  return columns_[size_t(index)].get();
}

void TDBGridColumns::Clear() {
  columns_.clear();
  grid_->ColumnsChanged();
}

void TDBGridColumns::SetState(TDBGridColumnsState state) {
  state_ = state;
  // Going back to csDefault rebuilds the columns from the data set's visible fields.
  if (state == csDefault) grid_->BuildDefaultColumns();
  grid_->ColumnsChanged();
}

// ----------------------------------------------------------------- TDBGrid

TDBGrid::TDBGrid(TComponent* owner)
    : TCustomControl(owner),
      columns_(this),
      options_{dgEditing, dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines, dgTabs,
               dgConfirmDelete, dgCancelOnExit} {
  // The scroll bars and the editor are children of the view, so they are drawn over the grid's
  // face.
  link_ = std::make_unique<gui::GridDataLink>(this);
  view_ = new gui::GridView(this);
  vbar_ = new QScrollBar(Qt::Vertical, view_);
  hbar_ = new QScrollBar(Qt::Horizontal, view_);
  // The bars take no focus, so focus stays on the grid or its editor.
  for (QScrollBar* bar : {vbar_, hbar_}) bar->setFocusPolicy(Qt::NoFocus);
  editor_ = new QLineEdit(view_);
  editor_->setFrame(false);
  editor_->hide();
  SetWidget(view_);
  WatchWidget(editor_);
  SetColor(clWindow);
  SetTabStop(true);
  title_font_.SetOnChange([this] {
    SyncColumnFonts();
    ColumnsChanged();
  });
  // The vertical bar does not scroll pixels. Each user action moves the data set's cursor, and
  // UpdateScrollBars later sets the thumb from the data set.
  QObject::connect(vbar_, &QScrollBar::actionTriggered,
                   [this](int action) { gui::Guarded(this, [&] { ScrollBarAction(action); }); });
  QObject::connect(vbar_, &QScrollBar::sliderMoved, [this](int) {
    gui::Guarded(this, [&] { ScrollBarAction(QAbstractSlider::SliderMove); });
  });
  // The horizontal bar's value is the pixel offset of the columns.
  QObject::connect(hbar_, &QScrollBar::valueChanged,
                   [this](int value) { HorizontalScrolled(value); });
  // textEdited fires only for user typing, not for setText, so loading a value never marks the
  // editor as modified.
  QObject::connect(editor_, &QLineEdit::textEdited,
                   [this](const QString&) { gui::Guarded(this, [&] { EditorEdited(); }); });
  // The initial bounds also run ViewResized, which lays out the bars.
  SetBounds(0, 0, 320, 120);
}

// Destroying is set first, so Link* handlers return early while the data source is detached. The
// view is then detached so its events stop reaching the grid.
TDBGrid::~TDBGrid() {
  SetDestroying();
  link_->SetDataSource(nullptr);
  view_->Detach();
}

TDataSource* TDBGrid::DataSource() const { return link_->DataSource(); }

void TDBGrid::SetDataSource(TDataSource* source) {
  link_->SetDataSource(source);
  // The link change is handled here directly, so columns and geometry follow the new source.
  LinkActiveChanged();
}

// Null while the link is inactive, even if a data set is attached.
TDataSet* TDBGrid::ActiveDataSet() const { return link_->Active() ? link_->DataSet() : nullptr; }

void TDBGrid::SetOptions(TDBGridOptions options) {
  options_ = options;
  // Options change title and indicator sizes and the grid lines, so the layout is recomputed.
  if (!options_.Contains(dgEditing)) HideEditor();
  ViewResized();
}

void TDBGrid::SetReadOnly(bool value) {
  read_only_ = value;
  if (value) HideEditor();
  view_->update();
}

void TDBGrid::SetBorderStyle(TBorderStyle style) {
  border_style_ = style;
  ViewResized();
}

// Null when selected_ is out of range or the column has no bound field.
TField* TDBGrid::SelectedField() const {
  if (selected_ < 0 || selected_ >= columns_.Count()) return nullptr;
  return columns_.Items(selected_)->Field();
}

void TDBGrid::SetSelectedIndex(int index) { MoveColumn(index); }

void TDBGrid::SetBounds(int left, int top, int width, int height) {
  TCustomControl::SetBounds(left, top, width, height);
  ViewResized();
}

// ---------------------------------------------------------------- columns

void TDBGrid::BuildDefaultColumns() {
  // Builds one column per visible field, in field order, and only in csDefault state. field_ is
  // set directly instead of through SetFieldName, so no ColumnsChanged runs per column. With no
  // active data set the list is left empty.
  if (columns_.state_ != csDefault) return;
  building_columns_ = true;
  columns_.columns_.clear();
  if (TDataSet* ds = ActiveDataSet()) {
    for (int i = 0; i < ds->FieldCount(); ++i) {
      TField& field = ds->Fields(i);
      if (!field.Visible()) continue;
      TColumn* column = columns_.Add();
      column->field_name_ = field.FieldName();
      column->field_ = &field;
    }
  }
  building_columns_ = false;
}

// Custom columns keep their settings and only look up their field again by name. A name with no
// match, or no active data set, leaves field_ null.
void TDBGrid::BindColumns() {
  if (columns_.state_ == csDefault) {
    BuildDefaultColumns();
  } else {
    TDataSet* ds = ActiveDataSet();
    for (auto& column : columns_.columns_)
      column->field_ =
          ds && !column->field_name_.empty() ? ds->FindField(column->field_name_) : nullptr;
  }
  // Keeps selected_ on an existing column, so 5 columns with selected_ 7 give 4. An empty list
  // gives 0.
  if (selected_ >= columns_.Count()) selected_ = std::max(0, columns_.Count() - 1);
}

// Only fonts never set explicitly follow the grid's font and title font.
void TDBGrid::SyncColumnFonts() {
  for (auto& column : columns_.columns_) {
    if (!column->font_set_) {
      column->syncing_ = true;
      column->font_.Assign(*Font());
      column->syncing_ = false;
    }
    if (!column->title_.font_set_) {
      column->title_.syncing_ = true;
      column->title_.font_.Assign(title_font_);
      column->title_.syncing_ = false;
    }
  }
}

void TDBGrid::ColumnsChanged() {
  // Changes made while building the default columns are covered by the ViewResized of the caller.
  if (Destroying() || building_columns_) return;
  ViewResized();
}

void TDBGrid::ApplyFont() {
  TCustomControl::ApplyFont();
  // Returns early while the view does not exist yet.
  if (!view_) return;
  SyncColumnFonts();
  ViewResized();
}

void TDBGrid::ApplyColor() {
  TCustomControl::ApplyColor();
  if (view_) view_->update();
}

// --------------------------------------------------------------- geometry

int TDBGrid::RowHeight() const {
  QFontMetrics metrics(const_cast<TFont*>(Font())->ToQFont());
  // The font height plus 3, plus 1 for the row line, so a 16 px font gives 20, or 19 without row
  // lines.
  return metrics.height() + 3 + (options_.Contains(dgRowLines) ? 1 : 0);
}

int TDBGrid::TitleHeight() const {
  if (!options_.Contains(dgTitles)) return 0;
  // The title row fits the tallest of the grid's title font and every column's title font.
  int height = QFontMetrics(const_cast<TFont&>(title_font_).ToQFont()).height();
  for (const auto& column : columns_.columns_)
    height = std::max(height, QFontMetrics(column->title_.font_.ToQFont()).height());
  return height + 4 + (options_.Contains(dgRowLines) ? 1 : 0);
}

int TDBGrid::DataLeft() const {
  // A single border takes 2 px on each side. The indicator column takes its width plus 1 for its
  // line.
  int border = border_style_ == bsSingle ? 2 : 0;
  return border + (options_.Contains(dgIndicator) ? kIndicatorWidth + 1 : 0);
}

QRect TDBGrid::DataArea() const {
  int border = border_style_ == bsSingle ? 2 : 0;
  // A bar's space is taken from the area only while that bar is visible.
  int right = view_->width() - border - (vbar_->isVisible() ? vbar_->width() : 0);
  int bottom = view_->height() - border - (hbar_->isVisible() ? hbar_->height() : 0);
  int top = border + TitleHeight();
  int left = DataLeft();
  return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

// Returns Count()+1 x positions, already shifted left by the horizontal offset. A hidden column
// gets the same x as the next one, and the last entry is the right edge of all columns. With
// DataLeft 14, widths 50 and 30 and column lines, the result is 14, 65, 96.
std::vector<int> TDBGrid::ColumnLefts() const {
  std::vector<int> lefts;
  int x = DataLeft() - left_offset_;
  int line = options_.Contains(dgColLines) ? 1 : 0;
  for (const auto& column : columns_.columns_) {
    lefts.push_back(x);
    if (column->Visible()) x += column->Width() + line;
  }
  lefts.push_back(x);
  return lefts;
}

int TDBGrid::VisibleRowCount() const {
  // A partly visible row does not count. A height of 100 with 20 px rows gives 5 rows, and 99
  // gives 4. The result is never below 1.
  return std::max(1, DataArea().height() / std::max(1, RowHeight()));
}

QRect TDBGrid::CellRect(int row, int column) const {
  QRect area = DataArea();
  int row_height = RowHeight();
  int line = options_.Contains(dgRowLines) ? 1 : 0;
  // Row -1 is the title row. The height leaves out the pixel of the row line.
  int top = row < 0 ? area.top() - TitleHeight() : area.top() + row * row_height;
  int height = (row < 0 ? TitleHeight() : row_height) - line;
  // Column -1 is the indicator cell.
  if (column < 0) {
    int border = border_style_ == bsSingle ? 2 : 0;
    return QRect(border, top, kIndicatorWidth, height);
  }
  std::vector<int> lefts = ColumnLefts();
  // A column index past the end gives an empty rectangle.
  if (column >= columns_.Count()) return QRect();
  return QRect(lefts[size_t(column)], top, columns_.Items(column)->Width(), height);
}

// Sets row to -1 for the title row and column to -1 for the indicator. The row is not checked
// against the number of buffered records, so callers check it.
bool TDBGrid::CellAt(const QPoint& point, int& row, int& column) const {
  QRect area = DataArea();
  int border = border_style_ == bsSingle ? 2 : 0;
  // QRect::bottom() is inclusive, so the area ends at bottom()+1.
  if (point.y() < border || point.y() >= area.bottom() + 1) return false;
  row = point.y() < area.top() ? -1 : (point.y() - area.top()) / std::max(1, RowHeight());
  if (options_.Contains(dgIndicator) && point.x() >= border && point.x() < area.left()) {
    column = -1;
    return true;
  }
  if (point.x() < area.left() || point.x() > area.right()) return false;
  std::vector<int> lefts = ColumnLefts();
  for (int c = 0; c < columns_.Count(); ++c) {
    if (!columns_.Items(c)->Visible()) continue;
    // Hidden columns are skipped, since their span is zero wide.
    if (point.x() >= lefts[size_t(c)] && point.x() < lefts[size_t(c) + 1]) {
      column = c;
      return true;
    }
  }
  return false;
}

// The vertical bar is always shown. The horizontal bar appears only when the visible columns are
// wider than the space beside the indicator and the vertical bar. With width 320, border 2, bar
// extent 16 and DataLeft 14, that space is 320-4-16-12 = 288.
void TDBGrid::ViewResized() {
  if (!view_ || Destroying()) return;
  int border = border_style_ == bsSingle ? 2 : 0;
  int extent = view_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  int width = view_->width(), height = view_->height();
  // The horizontal bar only when the columns are wider than the grid.
  int columns_width = 0;
  int line = options_.Contains(dgColLines) ? 1 : 0;
  for (const auto& column : columns_.columns_)
    if (column->Visible()) columns_width += column->Width() + line;
  int data_width = width - 2 * border - extent - (DataLeft() - border);
  bool need_h = columns_width > data_width;
  vbar_->setGeometry(width - border - extent, border, extent,
                     height - 2 * border - (need_h ? extent : 0));
  vbar_->show();
  hbar_->setVisible(need_h);
  if (need_h) {
    hbar_->setGeometry(border, height - border - extent, width - 2 * border - extent, extent);
    // The range is the overflow in pixels, so 400 px of columns in 288 px allow scrolling by 112.
    hbar_->setRange(0, columns_width - data_width);
    hbar_->setPageStep(std::max(1, data_width));
    hbar_->setSingleStep(16);
  } else {
    // With no horizontal bar the columns return to their unscrolled position.
    left_offset_ = 0;
    hbar_->setValue(0);
  }
  if (DataFrozen()) {
    // The data set may be walked on another thread: its buffers and the
    // bar's position wait until its controls are enabled again.
    resize_pending_ = true;
    view_->update();
    return;
  }
  resize_pending_ = false;
  // The buffer count is set before the bar and the editor, because both read the link's record
  // count and active record.
  UpdateBufferCount();
  UpdateScrollBars();
  PlaceEditor();
  view_->update();
}

void TDBGrid::UpdateBufferCount() {
  int rows = VisibleRowCount();
  // The buffer count is changed only when the number of visible rows has changed.
  if (link_->BufferCount() != rows) link_->SetBufferCount(rows);
}

void TDBGrid::UpdateScrollBars() {
  // Guards against the method being entered again while the bar is being set.
  if (updating_scroll_bars_) return;
  updating_scroll_bars_ = true;
  TDataSet* ds = ActiveDataSet();
  // Blocks the bar's signals while its range and value are set from here.
  QSignalBlocker block(vbar_);
  if (!ds || ds->IsEmpty()) {
    vbar_->setRange(0, 0);
    vbar_->setEnabled(false);
  } else if (ds->IsSequenced() && ds->RecordCount() > 0) {
    int count = ds->RecordCount();
    int rows = VisibleRowCount();
    vbar_->setEnabled(count > 1);
    vbar_->setRange(0, std::max(0, count - 1));
    vbar_->setPageStep(std::max(1, rows));
    // Record numbers are 1-based and bar values 0-based, so with 50 records and RecNo 10 the range
    // is 0..49 and the value is 9. In insert state the thumb stays where it is.
    int recno = ds->State() == dsInsert ? -1 : ds->RecNo();
    // The thumb is not moved while the user is dragging it.
    if (recno > 0 && !vbar_->isSliderDown()) vbar_->setValue(recno - 1);
  } else {
    // No record numbers: top, middle or bottom.
    vbar_->setEnabled(true);
    vbar_->setRange(0, 4);
    vbar_->setPageStep(1);
    // Without record numbers, the thumb shows only the start, the middle or the end of the data
    // set.
    vbar_->setValue(ds->Bof() ? 0 : ds->Eof() ? 4 : 2);
  }
  updating_scroll_bars_ = false;
}

void TDBGrid::ScrollBarAction(int action) {
  TDataSet* ds = ActiveDataSet();
  if (!ds || DataFrozen()) return;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: ds->Next(); break;
    case QAbstractSlider::SliderSingleStepSub: ds->Prior(); break;
    // Page steps move the cursor by the number of visible rows.
    case QAbstractSlider::SliderPageStepAdd: ds->MoveBy(VisibleRowCount()); break;
    case QAbstractSlider::SliderPageStepSub: ds->MoveBy(-VisibleRowCount()); break;
    case QAbstractSlider::SliderToMinimum: ds->First(); break;
    case QAbstractSlider::SliderToMaximum: ds->Last(); break;
    case QAbstractSlider::SliderMove: {
      int pos = vbar_->sliderPosition();
      // With record numbers, the thumb position plus one is the target record. Otherwise only a
      // drag to either end moves the cursor, and a drag in between does nothing.
      if (ds->IsSequenced()) {
        if (pos + 1 != ds->RecNo()) ds->SetRecNo(pos + 1);
      } else if (pos <= vbar_->minimum()) {
        ds->First();
      } else if (pos >= vbar_->maximum()) {
        ds->Last();
      }
      break;
    }
    default: break;
  }
  // The bar shows where the data set is, not where Qt moved the thumb.
  QMetaObject::invokeMethod(
      vbar_, [this] { UpdateScrollBars(); }, Qt::QueuedConnection);
}

// Runs when the horizontal bar's value changes, including when ViewResized resets it to 0.
void TDBGrid::HorizontalScrolled(int value) {
  left_offset_ = value;
  PlaceEditor();
  view_->update();
}

// --------------------------------------------------------------- the link

void TDBGrid::LinkActiveChanged() {
  // On activation or deactivation, pending typing is dropped, the columns are bound again, and the
  // buffers, bars and editor are refreshed.
  if (Destroying()) return;
  editor_modified_ = false;
  BindColumns();
  if (!ActiveDataSet()) HideEditor();
  ViewResized();
  LoadEditor();
}

void TDBGrid::LinkLayoutChanged() {
  if (Destroying()) return;
  // A change of the data set's fields binds the columns again, as on activation.
  BindColumns();
  ViewResized();
  LoadEditor();
}

void TDBGrid::LinkDataChanged() {
  if (Destroying()) return;
  // Resized while frozen: the rows follow the size now.
  if (std::exchange(resize_pending_, false)) UpdateBufferCount();
  // A scroll or refill: whatever was typed was written by CheckBrowseMode.
  editor_modified_ = false;
  UpdateScrollBars();
  LoadEditor();
  PlaceEditor();
  view_->update();
}

void TDBGrid::LinkRecordChanged(TField* field) {
  if (Destroying()) return;
  // A null field means the whole record changed. A field other than the selected one does not
  // touch the editor.
  if (!field || field == SelectedField()) {
    // Text being typed is not overwritten by the field's value.
    if (!editor_modified_) LoadEditor();
  }
  view_->update();
}

void TDBGrid::LinkEditingChanged() {
  if (Destroying()) return;
  // On leaving the edit state, the editor shows the field's value again.
  if (!link_->Editing()) {
    editor_modified_ = false;
    LoadEditor();
  }
  UpdateScrollBars();
  view_->update();
}

// Writes the editor's text into the selected field through SetText, and only when the user has
// typed. The flag is cleared so the text is not written twice.
void TDBGrid::LinkUpdateData() {
  if (!editor_modified_) return;
  TField* field = SelectedField();
  if (field) field->SetText(gfx::FromQString(editor_->text()));
  editor_modified_ = false;
}

void TDBGrid::LinkCheckBrowseMode() {
  // The record is about to be posted or cancelled: hand over what was typed.
  if (editor_modified_) link_->UpdateRecord();
}

// ------------------------------------------------------------------ editor

bool TDBGrid::CanEditGrid() const {
  // Editing needs an active data set, the dgEditing option, and neither the grid, the link nor the
  // data set being read-only.
  TDataSet* ds = ActiveDataSet();
  return ds && options_.Contains(dgEditing) && !read_only_ && !link_->ReadOnly() &&
         ds->CanModify();
}

// Also needs a modifiable field in a writable column. Its result is whatever link_->Edit()
// returns, and that call puts the data set into editing.
bool TDBGrid::CanEditModify() {
  if (!CanEditGrid()) return false;
  if (selected_ < 0 || selected_ >= columns_.Count()) return false;
  TColumn* column = columns_.Items(selected_);
  TField* field = column->Field();
  if (!field || column->ReadOnly() || !field->CanModify()) return false;
  return link_->Edit();
}

bool TDBGrid::EditorMode() const { return editor_->isVisible(); }

void TDBGrid::SetEditorMode(bool value) {
  if (value)
    ShowEditor();
  else
    HideEditor();
}

// The editor is shown only for a column bound to a field. In an empty data set it is shown only
// while a record is being edited or inserted.
void TDBGrid::ShowEditor(bool selectAll) {
  if (!CanEditGrid() || columns_.Count() == 0) return;
  TField* field = SelectedField();
  if (!field || (link_->RecordCount() == 0 && !link_->Editing())) return;
  LoadEditor();
  PlaceEditor();
  editor_->show();
  editor_->setFocus(Qt::OtherFocusReason);
  if (selectAll) editor_->selectAll();
  view_->update();
}

void TDBGrid::HideEditor() {
  if (!editor_ || !editor_->isVisible()) return;
  bool had_focus = editor_->hasFocus();
  editor_->hide();
  // When the editor had focus, focus goes back to the view so keys still reach the grid.
  if (had_focus) view_->setFocus(Qt::OtherFocusReason);
  view_->update();
}

void TDBGrid::LoadEditor() {
  // Text already typed is never replaced with the field's value.
  if (!editor_ || editor_modified_) return;
  TField* field = SelectedField();
  QString text;
  if (field && ActiveDataSet() && gui::ShowsRows(ActiveDataSet()->State())) {
    // A field that throws while formatting its text leaves the editor empty.
    try {
      text = gfx::ToQString(field->Text());
    } catch (...) {
      text.clear();
    }
  }
  // EditorEdited ignores calls while this flag is set.
  loading_editor_ = true;
  editor_->setText(text);
  // String fields limit typing to the field's size, and at least one character. Other types get
  // QLineEdit's default limit of 32767.
  if (field && (field->DataType() == ftString || field->DataType() == ftWideString))
    editor_->setMaxLength(std::max(1, field->Size()));
  else
    editor_->setMaxLength(32767);
  if (selected_ >= 0 && selected_ < columns_.Count())
    editor_->setAlignment(gui::ToQtAlignment(columns_.Items(selected_)->Alignment()) |
                          Qt::AlignVCenter);
  loading_editor_ = false;
}

// The editor sits on the cell of the link's active record in the selected column, clipped to the
// data area. It is hidden when the cell is scrolled fully out of view.
void TDBGrid::PlaceEditor() {
  if (!editor_ || selected_ < 0 || selected_ >= columns_.Count()) return;
  int row = link_->ActiveRecord();
  QRect cell = CellRect(row, selected_).intersected(DataArea());
  if (cell.isEmpty()) {
    editor_->hide();
    return;
  }
  TColumn* column = columns_.Items(selected_);
  editor_->setFont(column->font_.ToQFont());
  QPalette p = editor_->palette();
  QColor text = gfx::ColorToQColor(column->font_.Color());
  if (text.isValid()) p.setColor(QPalette::Text, text);
  editor_->setPalette(p);
  // The one-pixel inset leaves the cell's left and top edge visible around the editor.
  editor_->setGeometry(cell.adjusted(1, 1, 0, 0));
}

void TDBGrid::EditorEdited() {
  if (loading_editor_) return;
  // When the field cannot be changed, the typed text is replaced by the field's value again.
  if (!CanEditModify()) {
    LoadEditor();
    return;
  }
  editor_modified_ = true;
}

// -------------------------------------------------------------- navigation

void TDBGrid::MoveColumn(int column) {
  // The target is clamped to existing columns, so -1 selects the first column and Count() the
  // last.
  if (columns_.Count() == 0) return;
  column = std::clamp(column, 0, columns_.Count() - 1);
  if (column == selected_) return;
  // The cell's text goes into its field before another cell is edited.
  if (editor_modified_) link_->UpdateRecord();
  selected_ = column;
  // Keep the new column in view.
  std::vector<int> lefts = ColumnLefts();
  QRect area = DataArea();
  // lefts already has the offset subtracted, and adding it back gives the column's unscrolled
  // position. With area left 14, a column at 300 that is 60 wide and an area 288 wide, 360 > 302,
  // so the bar moves to 360-14-288 = 58.
  int left = lefts[size_t(column)] + left_offset_;
  int right = left + columns_.Items(column)->Width();
  int visible_left = area.left() + left_offset_;
  if (hbar_->isVisible()) {
    if (left < visible_left)
      hbar_->setValue(left - area.left());
    else if (right > visible_left + area.width())
      hbar_->setValue(std::min(hbar_->maximum(), right - area.left() - area.width()));
  }
  LoadEditor();
  PlaceEditor();
  view_->update();
  // OnColEnter is called only when the selected column really changed.
  if (on_col_enter_) on_col_enter_(this);
}

void TDBGrid::MoveBy(int distance) {
  if (TDataSet* ds = ActiveDataSet()) ds->MoveBy(distance);
}

void TDBGrid::Down() {
  TDataSet* ds = ActiveDataSet();
  if (!ds) return;
  // Moving down from an inserted record with nothing typed drops that record. At the end of the
  // data set the move is ignored and the new record stays.
  if (ds->State() == dsInsert && !ds->Modified() && !editor_modified_) {
    // An untouched new record: leaving it downwards drops it.
    if (ds->Eof()) return;
    ds->Cancel();
    return;
  }
  ds->Next();
  // Moving past the last record appends a new one when editing is allowed.
  if (ds->Eof() && CanEditGrid()) ds->Append();
}

void TDBGrid::Up() {
  TDataSet* ds = ActiveDataSet();
  if (!ds) return;
  // Moving up from an untouched inserted record drops it instead of moving.
  if (ds->State() == dsInsert && !ds->Modified() && !editor_modified_) {
    ds->Cancel();
    return;
  }
  ds->Prior();
}

// Checks the data set itself, whether or not the link is active.
bool TDBGrid::DataFrozen() const {
  TDataSet* ds = link_->DataSet();
  return ds && ds->ControlsDisabled();
}

// A return of true means the key was handled. False leaves it to the editor or to the default
// handling.
bool TDBGrid::KeyDown(uint16_t& key, TShiftState shift) {
  if (TCustomControl::KeyDown(key, shift)) return true;
  if (DataFrozen()) return false;
  TDataSet* ds = ActiveDataSet();
  if (!ds) return false;
  bool ctrl = shift.Contains(ssCtrl);
  bool editing_text = editor_->isVisible() && editor_->hasFocus();
  int last_column = columns_.Count() - 1;
  switch (key) {
    case VK_UP: Up(); return true;
    case VK_DOWN: Down(); return true;
    case VK_PRIOR: MoveBy(-VisibleRowCount()); return true;
    case VK_NEXT: MoveBy(VisibleRowCount()); return true;
    // Ctrl+Home goes to the first record. Plain Home inside the editor moves the caret, and
    // otherwise selects the first column.
    case VK_HOME:
      if (ctrl) ds->First();
      else if (editing_text) return false;
      else MoveColumn(0);
      return true;
    case VK_END:
      if (ctrl) ds->Last();
      else if (editing_text) return false;
      else MoveColumn(last_column);
      return true;
    case VK_LEFT:
      // Inside the editor, Left moves the caret while the caret is not at the start or text is
      // selected. When the whole text is selected, Left moves to the previous column.
      if (editing_text && (editor_->cursorPosition() > 0 || editor_->hasSelectedText()) &&
          !(editor_->hasSelectedText() && editor_->selectedText() == editor_->text()))
        return false;
      MoveColumn(selected_ - 1);
      return true;
    case VK_RIGHT:
      // Right behaves the same way at the end of the text.
      if (editing_text && (editor_->cursorPosition() < editor_->text().size()) &&
          !(editor_->hasSelectedText() && editor_->selectedText() == editor_->text()))
        return false;
      MoveColumn(selected_ + 1);
      return true;
    case VK_TAB:
      // Tab wraps across rows. Shift+Tab on the first column goes up a record to the last column,
      // and Tab on the last column goes down to the first column.
      if (!options_.Contains(dgTabs) || shift.Contains(ssAlt)) return false;
      if (shift.Contains(ssShift)) {
        if (selected_ > 0) {
          MoveColumn(selected_ - 1);
        } else {
          Up();
          MoveColumn(last_column);
        }
      } else if (selected_ < last_column) {
        MoveColumn(selected_ + 1);
      } else {
        Down();
        MoveColumn(0);
      }
      return true;
    case VK_INSERT:
      if (shift.Contains(ssShift) || ctrl) return false;  // paste / copy in the editor
      if (CanEditGrid()) ds->Insert();
      return true;
    case VK_DELETE:
      if (!ctrl) return false;
      // Ctrl+Delete deletes the current record. A confirmation box is used when dgConfirmDelete is
      // set, through the application when there is one and otherwise through ShowMessageBox.
      if (CanEditGrid() && !ds->IsEmpty()) {
        bool go = true;
        if (options_.Contains(dgConfirmDelete)) {
          TApplication* app = Application();
          int answer =
              app ? app->MessageBox(u"Törli a rekordot?", u"Megerősítés",
                                    MB_OKCANCEL | MB_ICONQUESTION)
                  : gui::ShowMessageBox(nullptr, u"Törli a rekordot?", u"Megerősítés",
                                        MB_OKCANCEL | MB_ICONQUESTION);
          // Any answer other than Cancel goes ahead with the delete.
          go = answer != IDCANCEL;
        }
        if (go) ds->Delete();
      }
      return true;
    case VK_F2:
      if (editor_->isVisible()) {
        HideEditor();
      } else {
        ShowEditor(false);
      }
      return true;
    default:
      return false;
  }
}

bool TDBGrid::KeyPress(char16_t& key) {
  if (TCustomControl::KeyPress(key)) return true;
  if (DataFrozen()) return false;
  TDataSet* ds = ActiveDataSet();
  if (!ds) return false;
  bool in_editor = editor_->isVisible() && editor_->hasFocus();
  // Enter in the editor writes the typed text and hides the editor unless dgAlwaysShowEditor is
  // set. Enter on the grid opens the editor.
  if (key == 13) {
    if (in_editor) {
      if (editor_modified_) link_->UpdateRecord();
      if (!options_.Contains(dgAlwaysShowEditor)) HideEditor();
    } else {
      ShowEditor();
    }
    return true;
  }
  if (key == 27) {
    if (editor_modified_) {
      // First Esc: what was typed goes; the field keeps its value.
      editor_modified_ = false;
      LoadEditor();
      editor_->selectAll();
    } else if (link_->Editing()) {
      ds->Cancel();
      if (!options_.Contains(dgAlwaysShowEditor)) HideEditor();
    } else {
      HideEditor();
    }
    return true;
  }
  // Codes 32 and above, plus 8, 22 and 24, are the keys that may change the editor's text.
  bool changes_text = key >= 32 || key == 8 || key == 22 || key == 24;
  if (!changes_text) return false;
  if (in_editor) {
    // The editor takes the key only when the field may change.
    if (!CanEditModify()) return true;
    return false;
  }
  // Control codes typed on the grid itself, and keys for cells that cannot be edited, are
  // swallowed without opening the editor.
  if (key < 32 || !CanEditModify()) return true;
  // A character typed on the grid opens the editor with that character.
  ShowEditor(false);
  if (!editor_->isVisible()) return true;
  // Selecting all first means the typed character replaces the loaded value.
  editor_->selectAll();
  editor_->insert(QString(QChar(key)));
  // Called directly so the editor counts as modified.
  EditorEdited();
  return true;
}

void TDBGrid::DoExit() {
  if (TDataSet* ds = ActiveDataSet()) {
    // With dgCancelOnExit, leaving the grid drops an untouched inserted record. Otherwise pending
    // typing is written into the field.
    if (options_.Contains(dgCancelOnExit) && ds->State() == dsInsert && !ds->Modified() &&
        !editor_modified_)
      ds->Cancel();
    else if (editor_modified_)
      link_->UpdateRecord();
  }
  TCustomControl::DoExit();
}

// ------------------------------------------------------------------- mouse

void TDBGrid::MousePress(const QPoint& point, Qt::MouseButton button) {
  // The grid takes focus on any button. Only the left button selects cells or resizes columns.
  if (CanFocus() && !Focused()) SetFocus();
  if (button != Qt::LeftButton) return;
  int row = 0, column = 0;
  // Column resizing: near the right edge of a title cell.
  if (options_.Contains(dgColumnResize) && options_.Contains(dgTitles) &&
      point.y() < DataArea().top()) {
    std::vector<int> lefts = ColumnLefts();
    for (int c = 0; c < columns_.Count(); ++c) {
      if (!columns_.Items(c)->Visible()) continue;
      int edge = lefts[size_t(c)] + columns_.Items(c)->Width();
      // A press within 3 px of a title's right edge starts a resize instead of selecting a cell.
      if (std::abs(point.x() - edge) <= 3) {
        resizing_column_ = c;
        resize_start_x_ = point.x();
        resize_start_width_ = columns_.Items(c)->Width();
        return;
      }
    }
  }
  if (!CellAt(point, row, column)) return;
  TDataSet* ds = ActiveDataSet();
  // A click on a title only calls OnTitleClick. Clicks on the indicator's title do nothing.
  if (row < 0) {
    if (column >= 0 && on_title_click_) on_title_click_(columns_.Items(column));
    return;
  }
  if (!ds) return;
  // Clicks below the last buffered record are ignored.
  if (row >= link_->RecordCount()) return;
  // The move is relative to the active buffer row, so with active row 2 a click on row 5 calls
  // MoveBy(3).
  int distance = row - link_->ActiveRecord();
  // Taken before moving. A click on the cell that is already current opens the editor.
  bool same_cell = distance == 0 && column == selected_;
  if (distance != 0) ds->MoveBy(distance);
  if (column >= 0) MoveColumn(column);
  if (same_cell && column >= 0) ShowEditor();
  if (column >= 0 && on_cell_click_) on_cell_click_(columns_.Items(column));
}

void TDBGrid::MouseMove(const QPoint& point, Qt::MouseButtons buttons) {
  if (resizing_column_ >= 0 && (buttons & Qt::LeftButton)) {
    // The new width is the old width plus the drag distance, and at least 4. Starting at 80 px
    // from x 200, a move to x 170 gives 50.
    int width = std::max(kMinColumnWidth, resize_start_width_ + point.x() - resize_start_x_);
    TColumn* column = columns_.Items(resizing_column_);
    // A column with its own width makes the list customized, so a rebuild from the fields cannot
    // discard it.
    if (columns_.state_ == csDefault) columns_.state_ = csCustomized;  // a width of its own
    column->width_ = width;
    column->width_set_ = true;
    ViewResized();
    return;
  }
  bool near_edge = false;
  if (options_.Contains(dgColumnResize) && options_.Contains(dgTitles) &&
      point.y() < DataArea().top()) {
    std::vector<int> lefts = ColumnLefts();
    for (int c = 0; c < columns_.Count(); ++c)
      if (columns_.Items(c)->Visible() &&
          std::abs(point.x() - (lefts[size_t(c)] + columns_.Items(c)->Width())) <= 3)
        near_edge = true;
  }
  // The default cursor is restored only when the control has no cursor of its own.
  if (near_edge)
    view_->setCursor(Qt::SplitHCursor);
  else if (Cursor() == crDefault)
    view_->unsetCursor();
}

void TDBGrid::MouseRelease(const QPoint&) { resizing_column_ = -1; }

void TDBGrid::MouseDoubleClick(const QPoint&) { DblClick(); }

void TDBGrid::Wheel(int steps) {
  // Turning the wheel away from the user gives positive steps and moves toward earlier records.
  if (TDataSet* ds = ActiveDataSet()) ds->MoveBy(-steps);
}

// ------------------------------------------------------------------ paint

void TDBGrid::PaintIndicator(QPainter& p, const QRect& r, TDataSetState state) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QColor ink(0, 0, 0);
  QPointF c = QRectF(r).center();
  if (state == dsEdit) {
    // An I-beam.
    p.setPen(QPen(ink, 1));
    p.drawLine(QPointF(c.x(), c.y() - 4), QPointF(c.x(), c.y() + 4));
    p.drawLine(QPointF(c.x() - 2, c.y() - 4), QPointF(c.x() + 2, c.y() - 4));
    p.drawLine(QPointF(c.x() - 2, c.y() + 4), QPointF(c.x() + 2, c.y() + 4));
  } else if (state == dsInsert) {
    // A star.
    p.setPen(QPen(ink, 1.2));
    for (int i = 0; i < 3; ++i) {
      p.save();
      p.translate(c);
      p.rotate(60.0 * i);
      p.drawLine(QPointF(0, -3.5), QPointF(0, 3.5));
      p.restore();
    }
  } else {
    // An arrow to the current record.
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    QPolygonF arrow;
    arrow << QPointF(c.x() - 2, c.y() - 4) << QPointF(c.x() + 2, c.y())
          << QPointF(c.x() - 2, c.y() + 4);
    p.drawPolygon(arrow);
  }
  p.restore();
}

// Paints in this order: background, titles, indicator column, cells, grid lines, frame, and the
// corner between the bars, so each layer covers the one before.
void TDBGrid::Paint(QPainter& p) {
  QPalette palette = view_->palette();
  QColor base = gfx::ColorToQColor(Color());
  if (!base.isValid()) base = palette.color(QPalette::Base);
  QColor fixed = gfx::ColorToQColor(clBtnFace);
  QColor line_color(0xA0, 0xA0, 0xA0);
  QColor light = gfx::ColorToQColor(clBtnHighlight);
  QColor shadow = gfx::ColorToQColor(clBtnShadow);
  QRect all = view_->rect();
  p.fillRect(all, base);

  int border = border_style_ == bsSingle ? 2 : 0;
  QRect area = DataArea();
  int row_height = RowHeight();
  int title_height = TitleHeight();
  bool col_lines = options_.Contains(dgColLines);
  bool row_lines = options_.Contains(dgRowLines);
  std::vector<int> lefts = ColumnLefts();
  int columns_right = lefts.back();

  // Light edges on the top and left and shadow on the bottom and right make a cell look raised.
  auto raised = [&](const QRect& r) {
    p.fillRect(r, fixed);
    p.setPen(light);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(shadow);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
  };

  // Titles.
  if (title_height > 0) {
    int top = area.top() - title_height;
    if (options_.Contains(dgIndicator))
      raised(QRect(border, top, kIndicatorWidth + (col_lines ? 1 : 0), title_height));
    p.save();
    // Clipping to the data area's columns keeps titles scrolled to the left from drawing over the
    // indicator's title.
    p.setClipRect(QRect(area.left(), top, area.width(), title_height));
    for (int c = 0; c < columns_.Count(); ++c) {
      TColumn* column = columns_.Items(c);
      if (!column->Visible()) continue;
      QRect r(lefts[size_t(c)], top, column->Width() + (col_lines ? 1 : 0), title_height);
      raised(r);
      p.setFont(column->title_.font_.ToQFont());
      QColor ink = gfx::ColorToQColor(column->title_.font_.Color());
      p.setPen(ink.isValid() ? ink : palette.color(QPalette::ButtonText));
      p.drawText(r.adjusted(kCellPadding, 0, -kCellPadding, 0),
                 int(gui::ToQtAlignment(column->title_.Alignment()) | Qt::AlignVCenter),
                 gfx::ToQString(column->title_.Caption()));
    }
    // The title row is filled with the button face to the right of the last column.
    if (columns_right < area.right() + 1)
      p.fillRect(QRect(columns_right, top, area.right() + 1 - columns_right, title_height), fixed);
    p.restore();
  }

  TDataSet* ds = ActiveDataSet();
  // Outside the states that show rows, no rows are painted, even when a data set is attached.
  int rows = ds && gui::ShowsRows(ds->State()) ? link_->RecordCount() : 0;
  int active = ds ? link_->ActiveRecord() : -1;
  // The highlight appears only while the grid has focus, unless dgAlwaysShowSelection is set.
  bool focused = Focused() || options_.Contains(dgAlwaysShowSelection);

  // Indicator column.
  if (options_.Contains(dgIndicator)) {
    QRect column_rect(border, area.top(), kIndicatorWidth + (col_lines ? 1 : 0), area.height());
    p.fillRect(column_rect, fixed);
    for (int r = 0; r < rows; ++r) {
      QRect cell(border, area.top() + r * row_height, kIndicatorWidth + (col_lines ? 1 : 0),
                 row_height);
      raised(cell);
      if (r == active) PaintIndicator(p, cell, ds->State());
    }
  }

  // Records.
  p.save();
  p.setClipRect(area);
  // Each buffer row is made active in turn so that the fields return that row's values. The active
  // row is restored afterwards, because the editor and mouse handling rely on it.
  int saved_active = link_->ActiveRecord();
  for (int r = 0; r < rows; ++r) {
    link_->SetActiveRecord(r);
    int top = area.top() + r * row_height;
    for (int c = 0; c < columns_.Count(); ++c) {
      TColumn* column = columns_.Items(c);
      if (!column->Visible()) continue;
      QRect cell(lefts[size_t(c)], top, column->Width(), row_height - (row_lines ? 1 : 0));
      // Cells scrolled fully out of the area are skipped.
      if (cell.right() < area.left() || cell.left() > area.right()) continue;
      // With dgRowSelect the whole current row is highlighted. Otherwise only the selected cell
      // is, and only while the editor is hidden.
      bool selected = r == active && focused &&
                      (options_.Contains(dgRowSelect) || (c == selected_ && !editor_->isVisible()));
      QColor fill = gfx::ColorToQColor(column->Color());
      if (!fill.isValid()) fill = base;
      QColor ink = gfx::ColorToQColor(column->font_.Color());
      if (selected) {
        fill = palette.color(QPalette::Highlight);
        ink = palette.color(QPalette::HighlightedText);
      }
      p.fillRect(cell, fill);
      String text;
      if (TField* field = column->Field()) {
        try {
          text = field->DisplayText();
        } catch (...) {
          // A field that throws while formatting leaves its cell empty.
          text.clear();  // a value that cannot be shown leaves the cell empty
        }
      }
      p.setFont(column->font_.ToQFont());
      p.setPen(ink.isValid() ? ink : palette.color(QPalette::Text));
      p.drawText(cell.adjusted(kCellPadding, 0, -kCellPadding, 0),
                 int(gui::ToQtAlignment(column->Alignment()) | Qt::AlignVCenter),
                 gfx::ToQString(text));
    }
  }
  link_->SetActiveRecord(saved_active);

  // Grid lines over the records.
  p.setPen(line_color);
  // Column lines stop at the last record instead of running to the bottom of the area.
  int rows_bottom = area.top() + rows * row_height;
  if (col_lines)
    for (int c = 0; c < columns_.Count(); ++c)
      if (columns_.Items(c)->Visible()) {
        int x = lefts[size_t(c)] + columns_.Items(c)->Width();
        p.drawLine(x, area.top(), x, rows_bottom - 1);
      }
  if (row_lines)
    for (int r = 1; r <= rows; ++r) {
      int y = area.top() + r * row_height - 1;
      p.drawLine(area.left(), y, std::min(columns_right, area.right() + 1) - 1, y);
    }
  p.restore();

  // The frame.
  if (border > 0) {
    QRect frame = all.adjusted(0, 0, -1, -1);
    p.setPen(shadow);
    p.drawLine(frame.topLeft(), frame.topRight());
    p.drawLine(frame.topLeft(), frame.bottomLeft());
    p.setPen(light);
    p.drawLine(frame.bottomLeft(), frame.bottomRight());
    p.drawLine(frame.topRight(), frame.bottomRight());
    QRect inner = frame.adjusted(1, 1, -1, -1);
    p.setPen(gfx::ColorToQColor(cl3DDkShadow));
    p.drawLine(inner.topLeft(), inner.topRight());
    p.drawLine(inner.topLeft(), inner.bottomLeft());
    p.setPen(fixed);
    p.drawLine(inner.bottomLeft(), inner.bottomRight());
    p.drawLine(inner.topRight(), inner.bottomRight());
  }
  // The corner between the two scroll bars.
  if (hbar_->isVisible())
    p.fillRect(QRect(vbar_->x(), hbar_->y(), vbar_->width(), hbar_->height()), fixed);
}
