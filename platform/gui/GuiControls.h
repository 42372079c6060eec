// Controls: the visual components a window is made of.
//
// A `TControl` is a component (owned and freed by its owner) that shows a Qt
// widget inside its parent control at an absolute position, as the window
// definitions give it. Owner and parent are separate, as on the platform: the
// owner frees, the parent shows. A parent that goes away first takes the
// widgets of its children with it; the child controls stay (their owner frees
// them) but show nothing.
//
// `TWinControl` is a control that can hold other controls and take the focus:
// tab order, Enter/Exit, key events and the alignment of children (top,
// bottom, left, right, client) are handled here.
//
// Every user handler runs inside `gui::Guarded`, so an exception in it is
// shown by the application and never reaches Qt.
#pragma once

#include <QPalette>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "platform/data/DataSetTypes.h"
#include "platform/graphics/GfxColors.h"
#include "platform/gui/GuiEvents.h"
#include "platform/graphics/GfxFonts.h"
#include "platform/gui/GuiMessages.h"
#include "platform/os/Components.h"

class QEvent;
class QKeyEvent;
class QWidget;
class TControl;
class TWinControl;
class TPopupMenu;
class TCustomForm;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
// TAlignment (taLeftJustify, taRightJustify, taCenter) is the data layer's:
// fields and controls share it.
// Controls use bsNone and bsSingle; forms all of them.
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using TBorderStyle = TFormBorderStyle;

using TCursor = int16_t;
constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeNESW = -6;
constexpr TCursor crSizeNS = -7;
constexpr TCursor crSizeNWSE = -8;
constexpr TCursor crSizeWE = -9;
constexpr TCursor crUpArrow = -10;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crDrag = -12;
constexpr TCursor crNoDrop = -13;
constexpr TCursor crHSplit = -14;
constexpr TCursor crVSplit = -15;
constexpr TCursor crNo = -18;
constexpr TCursor crAppStart = -19;
constexpr TCursor crHelp = -20;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crSizeAll = -22;

namespace gui {
class ControlBridge;
class KeyPreviewScope;
// The control that shows `widget`, or the nearest one above it.
TControl* ControlOfWidget(const QWidget* widget);
}  // namespace gui

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;

  TWinControl* Parent() const { return parent_; }
  virtual void SetParent(TWinControl* parent);

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
  virtual void SetBounds(int left, int top, int width, int height);
  QRect BoundsRect() const { return QRect(left_, top_, width_, height_); }
  // The area children are placed in, relative to the control.
  virtual QRect ClientRect() const { return QRect(0, 0, width_, height_); }
  int ClientWidth() const { return ClientRect().width(); }
  int ClientHeight() const { return ClientRect().height(); }
  virtual void SetClientWidth(int v);
  virtual void SetClientHeight(int v);

  TAlign Align() const { return align_; }
  void SetAlign(TAlign align);

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible and every parent visible.
  bool Showing() const;

  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);

  TColor Color() const { return color_; }
  void SetColor(TColor color);
  bool ParentColor() const { return parent_color_; }
  void SetParentColor(bool value);

  TFont* Font() { return &font_; }
  const TFont* Font() const { return &font_; }
  bool ParentFont() const { return parent_font_; }
  void SetParentFont(bool value);

  const String& Hint() const { return hint_; }
  void SetHint(const String& hint);
  bool ShowHint() const { return show_hint_; }
  void SetShowHint(bool value);
  bool ParentShowHint() const { return parent_show_hint_; }
  void SetParentShowHint(bool value);
  // ShowHint as it applies: the parent's when ParentShowHint is set.
  bool EffectiveShowHint() const;

  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor cursor);

  TPopupMenu* PopupMenu() const { return popup_menu_; }
  void SetPopupMenu(TPopupMenu* menu);

  const TNotifyEvent& OnClick() const { return on_click_; }
  void SetOnClick(TNotifyEvent handler) { on_click_ = std::move(handler); }
  const TNotifyEvent& OnDblClick() const { return on_dbl_click_; }
  void SetOnDblClick(TNotifyEvent handler) { on_dbl_click_ = std::move(handler); }
  const TMouseEvent& OnMouseDown() const { return on_mouse_down_; }
  void SetOnMouseDown(TMouseEvent handler) { on_mouse_down_ = std::move(handler); }

  // Runs OnClick (through the exception guard when called from an event).
  virtual void Click();
  virtual void DblClick();

  // Handles a window message now and returns its result; messages posted
  // or sent to the control's widget arrive here too.
  intptr_t Perform(unsigned msg, uintptr_t wParam, intptr_t lParam);

  void BringToFront();
  void SendToBack();
  void Invalidate();
  void Repaint();

  // The form this control stands on, or null.
  TCustomForm* ParentForm() const;

  QWidget* Widget() const { return widget_; }

 protected:
  friend class TWinControl;
  friend class gui::ControlBridge;

  // Takes ownership of the control's widget and starts watching its events.
  void SetWidget(QWidget* widget);
  // Watches events of an extra widget of the control (the editor inside a
  // combo box, the viewport of a memo).
  void WatchWidget(QWidget* widget);

  // The control's message handler; the default answers 0.
  virtual void WndProc(TMessage& message) { message.Result = 0; }

  // Events of the watched widgets; true eats the event.
  virtual bool WidgetEvent(QWidget* watched, QEvent* event);
  // Controls that get clicks from Qt signals (buttons) return false.
  virtual bool WantsMouseClicks() const { return true; }

  // Pushes the properties to the widget. Subclasses that show colour or font
  // in a special way override these.
  virtual void ApplyFont();
  virtual void ApplyColor();
  virtual void ApplyHint();
  virtual void ApplyBounds();
  // The palette role the control's colour fills; the background is filled
  // only when FillsBackground.
  virtual QPalette::ColorRole ColorRole() const { return QPalette::Window; }
  virtual bool FillsBackground() const { return true; }

  void ParentFontChanged();
  void ParentColorChanged();
  void ParentShowHintChanged();
  virtual void VisibleChanged() {}
  // Called by the parent's alignment to place an aligned control.
  void SetAlignedBounds(const QRect& r);
  void RequestAlign();

  void Notification(TComponent* component, TOperation operation) override;

 private:
  void FontChanged();

  TWinControl* parent_ = nullptr;
  QPointer<QWidget> widget_;
  std::unique_ptr<gui::ControlBridge> bridge_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  TAlign align_ = alNone;
  bool visible_ = true;
  bool enabled_ = true;
  TColor color_ = clWindow;
  bool parent_color_ = true;
  TFont font_;
  bool parent_font_ = true;
  bool applying_parent_font_ = false;
  String hint_;
  bool show_hint_ = false;
  bool parent_show_hint_ = true;
  TCursor cursor_ = crDefault;
  TPopupMenu* popup_menu_ = nullptr;
  bool suppress_click_ = false;
  bool pressed_inside_ = false;
  TNotifyEvent on_click_;
  TNotifyEvent on_dbl_click_;
  TMouseEvent on_mouse_down_;
};

// A control without a window of its own on the platform: never takes focus.
class TGraphicControl : public TControl {
 public:
  using TControl::TControl;
};

class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;

  int ControlCount() const { return int(controls_.size()); }
  TControl* Controls(int index) const { return controls_.at(size_t(index)); }

  int TabOrder() const;
  void SetTabOrder(int order);
  bool TabStop() const { return tab_stop_; }
  void SetTabStop(bool value);

  virtual bool CanFocus() const;
  bool Focused() const;
  virtual void SetFocus();

  // Moves the focus to the next (or previous) control in tab order after
  // `current`, among this control's children at any depth. With
  // `checkTabStop` controls whose TabStop is off are skipped.
  void SelectNext(TWinControl* current, bool goForward, bool checkTabStop);
  TWinControl* FindNextControl(TWinControl* current, bool goForward, bool checkTabStop) const;
  // Focusable children at any depth, in tab order.
  void GetTabOrderList(std::vector<TWinControl*>& list) const;

  const TNotifyEvent& OnEnter() const { return on_enter_; }
  void SetOnEnter(TNotifyEvent handler) { on_enter_ = std::move(handler); }
  const TNotifyEvent& OnExit() const { return on_exit_; }
  void SetOnExit(TNotifyEvent handler) { on_exit_ = std::move(handler); }
  const TKeyPressEvent& OnKeyPress() const { return on_key_press_; }
  void SetOnKeyPress(TKeyPressEvent handler) { on_key_press_ = std::move(handler); }
  const TKeyEvent& OnKeyDown() const { return on_key_down_; }
  void SetOnKeyDown(TKeyEvent handler) { on_key_down_ = std::move(handler); }
  const TKeyEvent& OnKeyUp() const { return on_key_up_; }
  void SetOnKeyUp(TKeyEvent handler) { on_key_up_ = std::move(handler); }

  void SetBounds(int left, int top, int width, int height) override;

  // Places the aligned children again.
  void Realign();

  // The widget children are placed in.
  virtual QWidget* ClientWidget() const { return Widget(); }

  virtual void DoEnter();
  virtual void DoExit();

 protected:
  friend class TControl;

  // The rectangle aligned children share (client rect minus borders).
  virtual QRect AdjustClientRect(const QRect& rect) const { return rect; }
  bool WidgetEvent(QWidget* watched, QEvent* event) override;
  // Key handling; returning true eats the key. The default runs the handlers.
  virtual bool KeyDown(uint16_t& key, TShiftState shift);
  virtual bool KeyPress(char16_t& key);
  virtual bool KeyUp(uint16_t& key, TShiftState shift);
  // Focus policy of the widget when TabStop is on and off. Containers that
  // never take the focus themselves return false from Focusable.
  virtual void ApplyTabStop();
  virtual bool Focusable() const { return true; }
  void ApplyFont() override;
  void ApplyColor() override;
  void ApplyHint() override;

 private:
  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);
  void TabOrderChanged();
  bool HandleKeyEvent(QWidget* watched, QKeyEvent* event);
  friend class gui::KeyPreviewScope;

  std::vector<TControl*> controls_;
  std::vector<TWinControl*> tab_list_;
  bool tab_stop_ = false;
  bool aligning_ = false;
  bool rewriting_key_ = false;
  TNotifyEvent on_enter_;
  TNotifyEvent on_exit_;
  TKeyPressEvent on_key_press_;
  TKeyEvent on_key_down_;
  TKeyEvent on_key_up_;
};

// A TWinControl with a custom-drawn face (the grid, the navigator).
class TCustomControl : public TWinControl {
 public:
  using TWinControl::TWinControl;
};

namespace gui {
Qt::CursorShape ToQtCursor(TCursor cursor);

// Makes a control of class T owned by `owner`, shows it on `parent` and
// places it: how a form's code builds what a designer would have laid out.
template <class T>
T* Place(TComponent* owner, TWinControl* parent, int left, int top, int width, int height) {
  auto* control = new T(owner);
  control->SetParent(parent);
  control->SetBounds(left, top, width, height);
  return control;
}

// Key preview: a key event meant for a control of a form whose KeyPreview is
// on reaches the form's key handlers first. The application opens one scope
// around the delivery of every event; a key the form used is not delivered,
// and one it left goes on to the control without the form seeing it again
// when it travels up to the form.
class KeyPreviewScope {
 public:
  KeyPreviewScope(QObject* receiver, QEvent* event);
  ~KeyPreviewScope();
  KeyPreviewScope(const KeyPreviewScope&) = delete;
  KeyPreviewScope& operator=(const KeyPreviewScope&) = delete;
  // The form used the key.
  bool Used() const { return used_; }
  // `form` previewed `event` already.
  static bool Previewed(const TWinControl* form, const QEvent* event);
  // Runs `send`, which delivers `replacement` in place of `original` (a
  // character a handler changed): a form that previewed the original does
  // not preview its replacement.
  static void PassOn(const QEvent* original, const QEvent* replacement, const std::function<void()>& send);

 private:
  const QEvent* outer_event_;
  const TWinControl* outer_form_;
  bool used_ = false;
};
}  // namespace gui
