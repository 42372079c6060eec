/*
 * Shows children larger than the box through a Qt scroll area whose inner widget the area does not
 * resize; `UpdateRange` sets that widget's size to the right and bottom edges of the visible
 * children, and at least to the view. A watcher filters events on the inner widget, on the
 * viewport and on each child widget, and calls `UpdateRange` when any of them changes. Each
 * `TControlScrollBar` reads and writes one of the area's Qt bars, and its visible flag sets that
 * bar's policy. The `updating_` flag blocks re-entry while `UpdateRange` resizes the inner widget.
 */
#include "platform/gui/GuiScrollBox.h"

#include <QChildEvent>
#include <QEvent>
#include <QFrame>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

namespace gui {

// Keeps the children's area as large as the children and the view: it
// watches the area for children coming and going, each child for moves and
// resizes, and the view for its size.
class ScrollRangeWatcher : public QObject {
 public:
  explicit ScrollRangeWatcher(TScrollBox* box) : box_(box) {}

  // Returns false so every event still reaches its target.
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ChildAdded: {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        // Only the inner widget's widget children get the filter, so their moves and resizes come
        // back here.
        if (child->isWidgetType() && watched == box_->ClientWidget()) child->installEventFilter(this);
        box_->UpdateRange();
        break;
      }
      case QEvent::ChildRemoved:
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
        // The inner widget's own resizes come from `UpdateRange`, so reacting to them would only
        // repeat it.
        if (watched != box_->ClientWidget()) box_->UpdateRange();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  TScrollBox* box_;
};

}  // namespace gui

// ---------------------------------------------------------- TControlScrollBar

QScrollBar* TControlScrollBar::Bar() const {
  return kind_ == sbHorizontal ? box_->area_->horizontalScrollBar() : box_->area_->verticalScrollBar();
}

int TControlScrollBar::Position() const { return Bar()->value(); }

void TControlScrollBar::SetPosition(int value) {
  box_->UpdateRange();
  // The range is updated first so the maximum matches the current children: with a maximum of 300,
  // 500 becomes 300 and -5 becomes 0.
  Bar()->setValue(std::clamp(value, 0, Bar()->maximum()));
}

int TControlScrollBar::Range() const {
  const QWidget* content = box_->content_;
  return kind_ == sbHorizontal ? content->width() : content->height();
}

bool TControlScrollBar::Tracking() const { return Bar()->hasTracking(); }
void TControlScrollBar::SetTracking(bool value) { Bar()->setTracking(value); }
int TControlScrollBar::Increment() const { return Bar()->singleStep(); }
// A step of 0 or less becomes 1.
void TControlScrollBar::SetIncrement(int value) { Bar()->setSingleStep(std::max(1, value)); }

void TControlScrollBar::SetVisible(bool value) {
  visible_ = value;
  box_->ApplyScrollBarPolicy();
}

bool TControlScrollBar::IsScrollBarVisible() const {
  if (!visible_) return false;
  QRect view = box_->ClientRect();
  // For example, a range of 400 in a view 300 wide gives true.
  return kind_ == sbHorizontal ? Range() > view.width() : Range() > view.height();
}

// ----------------------------------------------------------------- TScrollBox

TScrollBox::TScrollBox(TComponent* owner) : TWinControl(owner) {
  area_ = new QScrollArea;
  // The area must not stretch the inner widget to the viewport, because `UpdateRange` owns its
  // size.
  area_->setWidgetResizable(false);
  area_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  content_ = new QWidget;
  content_->resize(0, 0);
  area_->setWidget(content_);
  // The view follows the thumb while it is dragged.
  area_->horizontalScrollBar()->setTracking(true);
  area_->verticalScrollBar()->setTracking(true);
  watcher_ = std::make_unique<gui::ScrollRangeWatcher>(this);
  content_->installEventFilter(watcher_.get());
  // The view changes size when a bar comes or goes, too.
  area_->viewport()->installEventFilter(watcher_.get());
  SetWidget(area_);
  SetTabStop(false);
  SetBounds(0, 0, 185, 41);
}

TScrollBox::~TScrollBox() {
  // Marked first so that `UpdateRange` returns at once for events fired during teardown.
  SetDestroying();
  // A parent that went first took the widgets with it.
  if (!Widget()) return;
  content_->removeEventFilter(watcher_.get());
  area_->viewport()->removeEventFilter(watcher_.get());
  // Also removed from each child that got the filter in `ChildAdded`.
  for (QObject* child : content_->children()) child->removeEventFilter(watcher_.get());
}

void TScrollBox::SetBorderStyle(TBorderStyle style) {
  border_style_ = style;
  area_->setFrameShape(style == bsNone ? QFrame::NoFrame : QFrame::StyledPanel);
  UpdateRange();
}

QWidget* TScrollBox::ClientWidget() const { return content_; }

QRect TScrollBox::ClientRect() const {
  // The widget's own viewport is right once it has been laid out; before it
  // is shown the frame is all that is known.
  if (Widget() && area_->isVisible()) return QRect(0, 0, area_->viewport()->width(), area_->viewport()->height());
  // Before the box is shown, a width of 185 with a frame of 1 gives 183.
  int frame = border_style_ == bsNone ? 0 : area_->frameWidth();
  return QRect(0, 0, std::max(0, Width() - 2 * frame), std::max(0, Height() - 2 * frame));
}

void TScrollBox::UpdateRange() {
  // Resizing the inner widget fires resize events that lead back here.
  if (updating_ || Destroying() || !Widget()) return;
  updating_ = true;
  int right = 0, bottom = 0;
  // Hidden children do not count. A child at Left 150 and Width 100 gives right = 250, so a view
  // 183 wide gets an inner widget 250 wide.
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    if (!c->Visible()) continue;
    right = std::max(right, c->Left() + c->Width());
    bottom = std::max(bottom, c->Top() + c->Height());
  }
  QRect view = ClientRect();
  QSize size(std::max(right, view.width()), std::max(bottom, view.height()));
  // Resizing only on a change avoids needless resize events.
  if (content_->size() != size) content_->resize(size);
  updating_ = false;
}

void TScrollBox::ScrollInView(TControl* control) {
  if (!control || control->Parent() != this) return;
  UpdateRange();
  // With zero margins the area scrolls only as far as needed to show the control's top-left
  // corner.
  area_->ensureVisible(control->Left(), control->Top(), 0, 0);
}

void TScrollBox::ApplyScrollBarPolicy() {
  // With "as needed", a visible bar appears only while the range exceeds the view.
  area_->setHorizontalScrollBarPolicy(horz_.Visible() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  area_->setVerticalScrollBarPolicy(vert_.Visible() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void TScrollBox::ApplyColor() {
  TWinControl::ApplyColor();
  QColor c = gfx::ColorToQColor(Color());
  // An invalid colour leaves the palettes as they are.
  if (!c.isValid()) return;
  QPalette p = content_->palette();
  p.setColor(QPalette::Window, c);
  content_->setPalette(p);
  // Without the fill, the inner widget would not paint its window colour.
  content_->setAutoFillBackground(true);
  area_->viewport()->setPalette(p);
}

bool TScrollBox::WidgetEvent(QWidget* watched, QEvent* event) {
  // Shown for the first time, the viewport learns its real size.
  if (watched == area_ && event->type() == QEvent::Resize) UpdateRange();
  return TWinControl::WidgetEvent(watched, event);
}

void TScrollBox::SetBounds(int left, int top, int width, int height) {
  // Compared before the base call changes the size; a move alone neither updates the range nor
  // fires `on_resize_`.
  bool resized = width != Width() || height != Height();
  TWinControl::SetBounds(left, top, width, height);
  if (!resized) return;
  UpdateRange();
  if (on_resize_) gui::Guarded(this, [this] { on_resize_(this); });
}
