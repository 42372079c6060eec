/*
 * Joins controls to Qt widgets. Each control holds one widget, tagged with a property that points
 * back to the control. A shared ControlBridge filter passes the widget's events to WidgetEvent,
 * which turns mouse presses, clicks, double clicks and context menus into the control's handlers;
 * windowed controls also turn key events into KeyDown, KeyPress and KeyUp. Bounds, font, colour,
 * hint and visibility are kept in fields and copied to the widget by the Apply methods. Font,
 * colour and ShowHint flow from parent to child while the matching Parent flag is set. A windowed
 * control keeps a child list and a tab list, and Realign places aligned children. KeyPreviewScope
 * uses thread-local state so a form with KeyPreview handles a key before the focused control does,
 * and only once.
 */
#include "platform/gui/GuiControls.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <algorithm>

#include "platform/gui/GuiForms.h"
#include "platform/gui/GuiHints.h"
#include "platform/gui/GuiMenus.h"
#include "platform/gui/GuiText.h"

namespace gui {

// Forwards the events of a control's widgets to the control. Exceptions stop
// here: they are shown by the application and the event goes on to Qt.
class ControlBridge : public QObject {
 public:
  // The control owns this bridge through bridge_. The bridge does not own the control.
  explicit ControlBridge(TControl* control) : control_(control) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Events for non-widget objects, and events arriving while the control is being destroyed,
    // pass through untouched.
    if (!watched->isWidgetType() || control_->Destroying()) return false;
    try {
      return control_->WidgetEvent(static_cast<QWidget*>(watched), event);
    } catch (...) {
      HandleCurrentException(control_);
      // After HandleCurrentException has the exception, returning true ends the event's delivery
      // here.
      return true;
    }
  }

 private:
  TControl* control_;
};

namespace {
// Name of the dynamic property holding the control pointer. SetWidget and the destructor write the
// same name as a literal.
constexpr const char* kControlProperty = "zelControl";
}

// Walks up the parent widgets, so an inner widget of a control maps to that control. A missing or
// null property moves the search on to the parent, and the result is nullptr when nothing up the
// chain is tagged.
TControl* ControlOfWidget(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    QVariant v = w->property(kControlProperty);
    if (v.isValid()) {
      auto* control = static_cast<TControl*>(v.value<void*>());
      if (control) return control;
    }
  }
  return nullptr;
}

Qt::CursorShape ToQtCursor(TCursor cursor) {
  switch (cursor) {
    case crNone: return Qt::BlankCursor;
    case crCross: return Qt::CrossCursor;
    case crIBeam: return Qt::IBeamCursor;
    case crSizeNESW: return Qt::SizeBDiagCursor;
    case crSizeNS: return Qt::SizeVerCursor;
    case crSizeNWSE: return Qt::SizeFDiagCursor;
    case crSizeWE: return Qt::SizeHorCursor;
    case crUpArrow: return Qt::UpArrowCursor;
    case crHourGlass: return Qt::WaitCursor;
    case crDrag: return Qt::DragMoveCursor;
    case crNoDrop:
    case crNo: return Qt::ForbiddenCursor;
    case crHSplit: return Qt::SplitHCursor;
    case crVSplit: return Qt::SplitVCursor;
    case crAppStart: return Qt::BusyCursor;
    case crHelp: return Qt::WhatsThisCursor;
    case crHandPoint: return Qt::PointingHandCursor;
    case crSizeAll: return Qt::SizeAllCursor;
    // Any cursor not listed here, crDefault included, becomes the plain arrow.
    default: return Qt::ArrowCursor;
  }
}

}  // namespace gui

// ---------------------------------------------------------------- TControl

TControl::TControl(TComponent* owner) : TComponent(owner) {
  // Every change to font_ reaches FontChanged, which applies it and hands it on to children.
  font_.SetOnChange([this] { FontChanged(); });
}

TControl::~TControl() {
  // Marks destruction first, so the bridge ignores events raised while the widget is taken down.
  SetDestroying();
  if (popup_menu_) popup_menu_->RemoveFreeNotification(this);
  if (parent_) parent_->RemoveControl(this);
  parent_ = nullptr;
  if (widget_) {
    // Clearing the tag first means ControlOfWidget cannot reach this control through the widget
    // while the widget is deleted.
    widget_->setProperty("zelControl", QVariant());
    if (bridge_) widget_->removeEventFilter(bridge_.get());
    delete widget_.data();
  }
}

// Properties may be set before the widget exists, so every stored value is pushed to it here. The
// widget stays hidden until SetParent gives it a parent.
void TControl::SetWidget(QWidget* widget) {
  widget_ = widget;
  widget->setProperty("zelControl", QVariant::fromValue<void*>(this));
  WatchWidget(widget);
  widget->setAttribute(Qt::WA_NoMousePropagation, false);
  ApplyBounds();
  ApplyFont();
  ApplyColor();
  ApplyHint();
  widget->setEnabled(enabled_);
  widget->hide();
}

void TControl::WatchWidget(QWidget* widget) {
  // One bridge per control serves every widget the control watches.
  if (!bridge_) bridge_ = std::make_unique<gui::ControlBridge>(this);
  widget->installEventFilter(bridge_.get());
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent == this) throw Exception(u"A control cannot be its own parent");
  if (parent_) parent_->RemoveControl(this);
  parent_ = parent;
  if (widget_) {
    widget_->setParent(parent_ ? parent_->ClientWidget() : nullptr);
    // Geometry is relative to the new parent's client widget, so it is applied again.
    ApplyBounds();
  }
  if (parent_) {
    parent_->InsertControl(this);
    ParentFontChanged();
    ParentColorChanged();
    ParentShowHintChanged();
  }
  // A widget is shown only while the control is Visible and has a parent.
  if (widget_) widget_->setVisible(visible_ && parent_ != nullptr);
  if (parent_ && align_ != alNone) parent_->Realign();
}

// Negative sizes become 0, so SetBounds(5, 5, -3, 10) gives width 0. The geometry is always
// applied, but the parent realigns only on a real change to an aligned control.
void TControl::SetBounds(int left, int top, int width, int height) {
  width = std::max(0, width);
  height = std::max(0, height);
  bool changed = left != left_ || top != top_ || width != width_ || height != height_;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  ApplyBounds();
  if (changed) RequestAlign();
}

void TControl::SetAlignedBounds(const QRect& r) {
  // The alignment of the parent places this control; do not ask it again.
  TAlign saved = align_;
  // With align_ cleared, the SetBounds below does not ask the parent to realign again.
  align_ = alNone;
  SetBounds(r.x(), r.y(), r.width(), r.height());
  align_ = saved;
}

void TControl::RequestAlign() {
  if (parent_ && align_ != alNone) parent_->Realign();
}

void TControl::ApplyBounds() {
  if (widget_) widget_->setGeometry(left_, top_, width_, height_);
}

// The border is kept. Width 100 with client width 96 means SetClientWidth(50) gives width 54.
void TControl::SetClientWidth(int v) { SetWidth(v + (width_ - ClientWidth())); }
void TControl::SetClientHeight(int v) { SetHeight(v + (height_ - ClientHeight())); }

void TControl::SetAlign(TAlign align) {
  if (align == align_) return;
  align_ = align;
  if (parent_) parent_->Realign();
}

void TControl::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (widget_) widget_->setVisible(visible_ && parent_ != nullptr);
  VisibleChanged();
  if (parent_ && align_ != alNone) parent_->Realign();
}

// Every control up the parent chain must be Visible, and the root's widget must be visible.
bool TControl::Showing() const {
  if (!visible_) return false;
  if (parent_) return parent_->Showing();
  return widget_ && widget_->isVisible();
}

void TControl::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (widget_) widget_->setEnabled(enabled_);
}

void TControl::SetColor(TColor color) {
  // An explicit colour switches ParentColor off even when the colour is unchanged. Children that
  // follow their parent's colour are then updated.
  parent_color_ = false;
  if (color == color_) return;
  color_ = color;
  ApplyColor();
  if (auto* self = dynamic_cast<TWinControl*>(this))
    for (int i = 0; i < self->ControlCount(); ++i) self->Controls(i)->ParentColorChanged();
}

void TControl::SetParentColor(bool value) {
  parent_color_ = value;
  ParentColorChanged();
}

void TControl::ParentColorChanged() {
  if (!parent_color_ || !parent_) return;
  bool keep = parent_color_;
  SetColor(parent_->Color());
  // SetColor cleared the flag, so it is restored here to keep following the parent.
  parent_color_ = keep;
}

void TControl::SetParentFont(bool value) {
  parent_font_ = value;
  ParentFontChanged();
}

void TControl::ParentFontChanged() {
  if (!parent_font_ || !parent_) return;
  // The flag tells FontChanged that the change came from the parent, so ParentFont stays set.
  applying_parent_font_ = true;
  font_.Assign(*parent_->Font());
  applying_parent_font_ = false;
}

void TControl::FontChanged() {
  // A font change not made by the parent switches ParentFont off.
  if (!applying_parent_font_) parent_font_ = false;
  ApplyFont();
  if (auto* self = dynamic_cast<TWinControl*>(this))
    for (int i = 0; i < self->ControlCount(); ++i) self->Controls(i)->ParentFontChanged();
}

void TControl::ApplyFont() {
  if (!widget_) return;
  widget_->setFont(font_.ToQFont());
  QPalette p = widget_->palette();
  QColor c = gfx::ColorToQColor(font_.Color());
  // The text colours of the palette change only when the font colour maps to a valid QColor.
  if (c.isValid()) {
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
  }
  widget_->setPalette(p);
}

void TControl::ApplyColor() {
  if (!widget_) return;
  QColor c = gfx::ColorToQColor(color_);
  if (!c.isValid()) {
    // A colour with no valid QColor turns background filling off and leaves the palette as it is.
    widget_->setAutoFillBackground(false);
    return;
  }
  QPalette p = widget_->palette();
  p.setColor(ColorRole(), c);
  widget_->setPalette(p);
  widget_->setAutoFillBackground(FillsBackground());
}

void TControl::SetHint(const String& hint) {
  hint_ = hint;
  ApplyHint();
}

void TControl::SetShowHint(bool value) {
  show_hint_ = value;
  // An explicit ShowHint switches ParentShowHint off.
  parent_show_hint_ = false;
  ApplyHint();
}

void TControl::SetParentShowHint(bool value) {
  parent_show_hint_ = value;
  ApplyHint();
}

bool TControl::EffectiveShowHint() const {
  // Follows ParentShowHint up the chain until it reaches a control without it, or the root.
  if (parent_show_hint_ && parent_) return parent_->EffectiveShowHint();
  return show_hint_;
}

void TControl::ParentShowHintChanged() { ApplyHint(); }

void TControl::ApplyHint() {
  if (!widget_) return;
  // The tooltip shows the short part of the hint only while hints are on. The status tip always
  // gets the long part.
  widget_->setToolTip(EffectiveShowHint() ? gfx::ToQString(GetShortHint(hint_)) : QString());
  widget_->setStatusTip(gfx::ToQString(GetLongHint(hint_)));
}

void TControl::SetCursor(TCursor cursor) {
  cursor_ = cursor;
  if (!widget_) return;
  // Unsetting the cursor lets the widget take its parent's cursor.
  if (cursor == crDefault)
    widget_->unsetCursor();
  else
    widget_->setCursor(QCursor(gui::ToQtCursor(cursor)));
}

void TControl::SetPopupMenu(TPopupMenu* menu) {
  // The free notification moves with the menu, so a freed menu clears popup_menu_ through
  // Notification.
  if (popup_menu_) popup_menu_->RemoveFreeNotification(this);
  popup_menu_ = menu;
  if (popup_menu_) popup_menu_->FreeNotification(this);
}

void TControl::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == popup_menu_) popup_menu_ = nullptr;
}

void TControl::Click() {
  if (on_click_) on_click_(this);
}

void TControl::DblClick() {
  if (on_dbl_click_) on_dbl_click_(this);
}

// Runs WndProc synchronously and returns whatever it stored in Result, which starts at 0.
intptr_t TControl::Perform(unsigned msg, uintptr_t wParam, intptr_t lParam) {
  TMessage message{msg, wParam, lParam, 0};
  WndProc(message);
  return message.Result;
}

void TControl::BringToFront() {
  if (widget_) widget_->raise();
}

void TControl::SendToBack() {
  if (widget_) widget_->lower();
}

void TControl::Invalidate() {
  if (widget_) widget_->update();
}

void TControl::Repaint() {
  if (widget_) widget_->repaint();
}

TCustomForm* TControl::ParentForm() const {
  const TControl* c = this;
  while (c->parent_) c = c->parent_;
  // Returns the root of the parent chain if it is a form, otherwise nullptr. A form without a
  // parent returns itself.
  return dynamic_cast<TCustomForm*>(const_cast<TControl*>(c));
}

bool TControl::WidgetEvent(QWidget* watched, QEvent* event) {
  if (event->type() == gui::MessageEvent::Type()) {
    // Messages are handled only when they come to the control's own widget.
    if (watched != widget_) return false;
    WndProc(static_cast<gui::MessageEvent*>(event)->Message());
    return true;
  }
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() == Qt::LeftButton) pressed_inside_ = true;
      if (on_mouse_down_) {
        TMouseButton b = me->button() == Qt::RightButton    ? mbRight
                         : me->button() == Qt::MiddleButton ? mbMiddle
                                                            : mbLeft;
        TShiftState s;
        if (me->modifiers() & Qt::ShiftModifier) s.Include(ssShift);
        if (me->modifiers() & Qt::ControlModifier) s.Include(ssCtrl);
        if (me->modifiers() & Qt::AltModifier) s.Include(ssAlt);
        // The position is mapped into the main widget's coordinates, even when the press arrived
        // at an inner widget.
        QPoint pos = watched->mapTo(widget_, me->position().toPoint());
        on_mouse_down_(this, b, s, pos.x(), pos.y());
      }
      // Mouse events are never consumed, so the Qt widget still reacts to them.
      return false;
    }
    case QEvent::MouseButtonRelease: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() != Qt::LeftButton) return false;
      // A click needs a left press that started on the control and a release inside the widget
      // that got it. Pressing, dragging off and releasing outside gives no click.
      bool click = pressed_inside_ && !suppress_click_ &&
                   watched->rect().contains(me->position().toPoint());
      pressed_inside_ = false;
      suppress_click_ = false;
      if (click && WantsMouseClicks()) Click();
      return false;
    }
    case QEvent::MouseButtonDblClick: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() != Qt::LeftButton) return false;
      // The release after a double click is no click of its own.
      suppress_click_ = true;
      pressed_inside_ = false;
      if (WantsMouseClicks()) DblClick();
      return false;
    }
    case QEvent::ContextMenu: {
      if (!popup_menu_) return false;
      auto* ce = static_cast<QContextMenuEvent*>(event);
      popup_menu_->SetPopupComponent(this);
      popup_menu_->Popup(ce->globalPos().x(), ce->globalPos().y());
      // The context menu is consumed only when the control has a popup menu.
      return true;
    }
    default:
      return false;
  }
}

// ------------------------------------------------------------- TWinControl

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl() {
  SetDestroying();
  // The children stay with their owner; they only lose this parent. Their
  // widgets die with this control's widget.
  for (TControl* c : std::vector<TControl*>(controls_)) {
    // parent_ is cleared directly rather than through SetParent, so no child edits this control's
    // lists during destruction.
    c->parent_ = nullptr;
    // Each child's widget is taken out of this control's widget and hidden.
    if (c->widget_) c->widget_->setParent(nullptr);
    if (c->widget_) c->widget_->hide();
  }
  controls_.clear();
  tab_list_.clear();
}

void TWinControl::InsertControl(TControl* control) {
  controls_.push_back(control);
  // Only windowed children join the tab list. They are appended, so the tab order starts as the
  // order of insertion.
  if (auto* w = dynamic_cast<TWinControl*>(control)) {
    tab_list_.push_back(w);
    TabOrderChanged();
  }
}

void TWinControl::RemoveControl(TControl* control) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
  // By address: a control being destroyed is no TWinControl any more by
  // then, yet it must leave the tab order.
  tab_list_.erase(std::remove_if(tab_list_.begin(), tab_list_.end(),
                                 [control](TWinControl* w) { return static_cast<TControl*>(w) == control; }),
                  tab_list_.end());
  // Realign is skipped while the control is being destroyed.
  if (!Destroying()) Realign();
}

int TWinControl::TabOrder() const {
  TWinControl* p = Parent();
  // The result is -1 without a parent, or when the control is not in the parent's tab list.
  if (!p) return -1;
  auto it = std::find(p->tab_list_.begin(), p->tab_list_.end(), this);
  return it == p->tab_list_.end() ? -1 : int(it - p->tab_list_.begin());
}

void TWinControl::SetTabOrder(int order) {
  TWinControl* p = Parent();
  if (!p) return;
  auto& list = p->tab_list_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  // Out-of-range values are clamped. With three other entries, -5 becomes 0 and 99 becomes 3, the
  // end.
  order = std::clamp(order, 0, int(list.size()));
  list.insert(list.begin() + order, this);
  TabOrderChanged();
}

void TWinControl::TabOrderChanged() {
  if (TCustomForm* form = ParentForm()) form->TabOrderChanged();
  else if (auto* self = dynamic_cast<TCustomForm*>(this)) self->TabOrderChanged();
}

void TWinControl::SetTabStop(bool value) {
  tab_stop_ = value;
  ApplyTabStop();
}

void TWinControl::ApplyTabStop() {
  if (!Widget()) return;
  // A control that cannot take focus never gets it. Otherwise a tab stop allows tab and click
  // focus, and a control without one allows click focus only.
  if (!Focusable())
    Widget()->setFocusPolicy(Qt::NoFocus);
  else
    Widget()->setFocusPolicy(tab_stop_ ? Qt::StrongFocus : Qt::ClickFocus);
}

void TWinControl::ApplyFont() {
  TControl::ApplyFont();
}

void TWinControl::ApplyColor() {
  TControl::ApplyColor();
}

void TWinControl::ApplyHint() {
  TControl::ApplyHint();
  // Children that follow their parent's ShowHint work out their hint again.
  for (TControl* c : controls_) c->ParentShowHintChanged();
}

bool TWinControl::CanFocus() const {
  // Every control from this one up to the root must be Visible and Enabled.
  for (const TControl* c = this; c; c = c->Parent())
    if (!c->Visible() || !c->Enabled()) return false;
  TCustomForm* form = ParentForm();
  if (form) return form->Widget() && form->Widget()->isVisible();
  return Widget() && Widget()->isVisible();
}

bool TWinControl::Focused() const {
  TCustomForm* form = ParentForm();
  // The form's ActiveControl counts as focused even when Qt's focus is elsewhere.
  if (form && form->ActiveControl() == this) return true;
  QWidget* f = QApplication::focusWidget();
  return f && Widget() && (f == Widget() || Widget()->isAncestorOf(f));
}

void TWinControl::SetFocus() {
  if (!CanFocus()) throw Exception(u"Cannot focus a disabled or invisible window");
  TCustomForm* form = ParentForm();
  // Inside a form, focus goes through the form's FocusControl.
  if (form && form != this) {
    form->FocusControl(this);
    return;
  }
  if (Widget()) Widget()->setFocus(Qt::OtherFocusReason);
}

// Depth-first: each child is followed by its own tab list. Children A (holding A1 and A2) and B
// give A, A1, A2, B.
void TWinControl::GetTabOrderList(std::vector<TWinControl*>& list) const {
  for (TWinControl* c : tab_list_) {
    list.push_back(c);
    c->GetTabOrderList(list);
  }
}

TWinControl* TWinControl::FindNextControl(TWinControl* current, bool goForward,
                                          bool checkTabStop) const {
  std::vector<TWinControl*> list;
  GetTabOrderList(list);
  if (list.empty()) return nullptr;
  int n = int(list.size());
  int start = -1;
  for (int i = 0; i < n; ++i)
    if (list[size_t(i)] == current) start = i;
  // A current control not in the list starts at the end going forward and at 0 going back, so the
  // first step lands on the first entry or the last entry.
  if (start < 0) start = goForward ? n - 1 : 0;
  int i = start;
  for (int step = 0; step < n; ++step) {
    i = goForward ? (i + 1) % n : (i - 1 + n) % n;
    TWinControl* c = list[size_t(i)];
    // The search stops after one full round. The current control is never returned, and nullptr
    // means no other control qualified.
    if (c == current) break;
    if ((!checkTabStop || c->TabStop()) && c->CanFocus()) return c;
  }
  return nullptr;
}

void TWinControl::SelectNext(TWinControl* current, bool goForward, bool checkTabStop) {
  TWinControl* next = FindNextControl(current, goForward, checkTabStop);
  if (next) next->SetFocus();
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  TControl::SetBounds(left, top, width, height);
  // Unlike TControl, this always realigns the children, even when the bounds did not change.
  Realign();
}

// Edges are taken in this order: top, bottom, left, right, then client. A 200 by 100 client area
// with a 29-high top bar and a 50-wide left panel gives the client child (50, 29, 150, 71).
void TWinControl::Realign() {
  if (aligning_ || Destroying()) return;
  aligning_ = true;
  // AdjustClientRect can shrink the area that children are laid out in.
  QRect r = AdjustClientRect(ClientRect());
  int x = r.x(), y = r.y(), w = r.width(), h = r.height();
  auto aligned = [&](TAlign a) {
    std::vector<TControl*> list;
    for (TControl* c : controls_)
      if (c->Align() == a && c->Visible()) list.push_back(c);
    // Placed in the order they stand: the platform keeps the visual order.
    std::stable_sort(list.begin(), list.end(), [a](TControl* p, TControl* q) {
      switch (a) {
        case alTop: return p->Top() < q->Top();
        // Bottom-aligned controls are placed lowest edge first, so the lowest one ends up at the
        // bottom.
        case alBottom: return p->Top() + p->Height() > q->Top() + q->Height();
        case alLeft: return p->Left() < q->Left();
        case alRight: return p->Left() + p->Width() > q->Left() + q->Width();
        default: return false;
      }
    });
    return list;
  };
  for (TControl* c : aligned(alTop)) {
    c->SetAlignedBounds(QRect(x, y, w, c->Height()));
    y += c->Height();
    h -= c->Height();
  }
  for (TControl* c : aligned(alBottom)) {
    c->SetAlignedBounds(QRect(x, y + h - c->Height(), w, c->Height()));
    h -= c->Height();
  }
  for (TControl* c : aligned(alLeft)) {
    c->SetAlignedBounds(QRect(x, y, c->Width(), std::max(0, h)));
    x += c->Width();
    w -= c->Width();
  }
  for (TControl* c : aligned(alRight)) {
    c->SetAlignedBounds(QRect(x + w - c->Width(), y, c->Width(), std::max(0, h)));
    w -= c->Width();
  }
  for (TControl* c : aligned(alClient))
    c->SetAlignedBounds(QRect(x, y, std::max(0, w), std::max(0, h)));
  aligning_ = false;
}

void TWinControl::DoEnter() {
  if (on_enter_) on_enter_(this);
}

void TWinControl::DoExit() {
  if (on_exit_) on_exit_(this);
}

bool TWinControl::KeyDown(uint16_t& key, TShiftState shift) {
  if (on_key_down_) on_key_down_(this, key, shift);
  // A handler that sets the key to 0 marks it as used.
  return key == 0;
}

bool TWinControl::KeyPress(char16_t& key) {
  if (on_key_press_) on_key_press_(this, key);
  return key == 0;
}

bool TWinControl::KeyUp(uint16_t& key, TShiftState shift) {
  if (on_key_up_) on_key_up_(this, key, shift);
  return key == 0;
}

bool TWinControl::HandleKeyEvent(QWidget* watched, QKeyEvent* event) {
  // This skips a replacement event this control is sending itself, and an event the form has
  // already previewed.
  if (rewriting_key_ || gui::KeyPreviewScope::Previewed(this, event)) return false;
  TShiftState shift = gui::ShiftStateOf(*event);
  uint16_t vk = gui::VirtualKeyOf(*event);
  if (event->type() == QEvent::KeyRelease) {
    if (vk == 0) return false;
    return KeyUp(vk, shift);
  }
  // A key used in KeyDown gets no KeyPress.
  if (vk != 0 && KeyDown(vk, shift)) return true;
  char16_t original = gui::KeyCharOf(*event);
  if (original == 0) return false;
  char16_t key = original;
  if (KeyPress(key)) return true;
  // When the character is unchanged, Qt handles the original event.
  if (key == original) return false;
  // The handler changed the character: deliver the new one instead.
  int qt_key = key == 13 ? Qt::Key_Return : key == 27 ? Qt::Key_Escape
             : key == 8  ? Qt::Key_Backspace : key == 9 ? Qt::Key_Tab
                         : Qt::Key_unknown;
  QKeyEvent replaced(QEvent::KeyPress, qt_key, event->modifiers(),
                     QString(QChar(key)));
  // Set while the replacement is sent, so that when it comes back through this control's filter it
  // is not handled again.
  rewriting_key_ = true;
  gui::KeyPreviewScope::PassOn(event, &replaced, [&] { QCoreApplication::sendEvent(watched, &replaced); });
  rewriting_key_ = false;
  // The original event is consumed and only the replacement reaches the widget.
  return true;
}

bool TWinControl::WidgetEvent(QWidget* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      return HandleKeyEvent(watched, static_cast<QKeyEvent*>(event));
    default:
      return TControl::WidgetEvent(watched, event);
  }
}

// ------------------------------------------------------------- key preview

namespace gui {

namespace {
// The key event being delivered now and the form that previewed it (events
// are delivered one at a time on the GUI thread; a modal loop inside a
// handler nests its own).
thread_local const QEvent* t_previewed_event = nullptr;
thread_local const TWinControl* t_previewing_form = nullptr;
}  // namespace

// The outer state is saved and put back by the destructor, so scopes nested by modal loops unwind
// in order. The form handles the key here, before the receiver does.
KeyPreviewScope::KeyPreviewScope(QObject* receiver, QEvent* event)
    : outer_event_(t_previewed_event), outer_form_(t_previewing_form) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return;
  if (!receiver->isWidgetType()) return;
  TControl* control = ControlOfWidget(static_cast<QWidget*>(receiver));
  TCustomForm* form = control ? control->ParentForm() : nullptr;
  // A key for the form itself goes its usual way.
  if (!form || !form->KeyPreview() || control == form || form->Destroying()) return;
  // The same event travelling on to parent widgets is previewed only once.
  if (t_previewed_event == event) return;  // already seen on its way here
  // used_ records whether the form's handler used the key.
  Guarded(form, [&] { used_ = form->HandleKeyEvent(static_cast<QWidget*>(receiver), static_cast<QKeyEvent*>(event)); });
  // Seen: the form does not handle it again when it travels up to the form.
  t_previewed_event = event;
  t_previewing_form = form;
}

KeyPreviewScope::~KeyPreviewScope() {
  t_previewed_event = outer_event_;
  t_previewing_form = outer_form_;
}

void KeyPreviewScope::PassOn(const QEvent* original, const QEvent* replacement, const std::function<void()>& send) {
  struct Restore {
    const QEvent* outer = t_previewed_event;
    ~Restore() { t_previewed_event = outer; }
  } restore;
  // The form heard the key already: the character that replaces it is the
  // same key press, so the form does not hear it a second time.
  if (restore.outer == original) t_previewed_event = replacement;
  // The replacement is sent while the marker points at it, and Restore puts the old marker back
  // even if send throws.
  send();
}

// True only for the exact event that was previewed, and only for the form that previewed it.
bool KeyPreviewScope::Previewed(const TWinControl* form, const QEvent* event) {
  return event == t_previewed_event && form == t_previewing_form;
}

}  // namespace gui
