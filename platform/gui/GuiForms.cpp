/*
 * Implements forms. Each TCustomForm owns a FormWidget window that holds an optional menu bar
 * above a client widget, where its controls live. FormWidget passes close requests and activation
 * changes to the form through gui::Guarded until the destructor detaches it. Geometry always flows
 * from the form's stored bounds to the widgets through LayoutWindow, and ApplyWindowFlags rebuilds
 * the flags whole on each style change. ShowModal runs its own event loop until a result is set
 * and CloseModal lets it stand. Focus moves go through SetFocusedControl, which runs OnExit and
 * OnEnter along the container chain.
 */
#include "platform/gui/GuiForms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QWidget>

#include "platform/gui/GuiApplication.h"
#include "platform/gui/GuiMenus.h"
#include "platform/gui/GuiText.h"

namespace gui {

// The top-level window of a form. It owns the menu bar and the client area;
// window events go back to the form.
class FormWidget : public QWidget {
 public:
  explicit FormWidget(TCustomForm* form) : QWidget(nullptr, Qt::Window), form_(form) {}

  // The destructor calls this first, so events that arrive during teardown no longer reach the
  // form.
  void Detach() { form_ = nullptr; }

 protected:
  void closeEvent(QCloseEvent* event) override {
    // The form decides: it hides itself (or ends the program) when it agrees.
    event->ignore();
    if (form_ && !form_->Destroying()) Guarded(form_, [this] { form_->CloseFromWindow(); });
  }

  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && form_ && !form_->Destroying()) {
      bool active = isActiveWindow();
      Guarded(form_, [this, active] { form_->Activated(active); });
    }
  }

 private:
  TCustomForm* form_;
};

}  // namespace gui

TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner) {
  form_widget_ = new gui::FormWidget(this);
  client_ = new QWidget(form_widget_);
  client_->setObjectName("client");
  // Calls TControl's setter, not the form's override, so no OnShow, placing or activation runs
  // during construction.
  TControl::SetVisible(false);  // forms are created hidden
  TControl::SetBounds(0, 0, 320, 240);
  SetWidget(form_widget_);
  SetParentFont(false);
  SetColor(clBtnFace);
  ApplyWindowFlags();
  LayoutWindow();
}

TCustomForm::~TCustomForm() {
  // Set first, so guarded window events and SetFocusedControl ignore the form from here on.
  SetDestroying();
  form_widget_->Detach();
  if (modal_) modal_result_ = mrCancel;
  if (menu_) {
    menu_->RemoveFreeNotification(this);
    menu_->Detach();
  }
  form_widget_->hide();
  // Children go first, while the form they stand on is still whole.
  DestroyComponents();
}

void TCustomForm::DoCreate() {
  if (on_create_) on_create_(this);
}

void TCustomForm::DoDestroy() {
  if (on_destroy_) on_destroy_(this);
}

QWidget* TCustomForm::ClientWidget() const { return client_; }

void TCustomForm::SetCaption(const String& caption) {
  caption_ = caption;
  form_widget_->setWindowTitle(gfx::ToQString(caption));
}

void TCustomForm::SetBorderStyle(TFormBorderStyle style) {
  border_style_ = style;
  ApplyWindowFlags();
  LayoutWindow();
}

void TCustomForm::SetBorderIcons(TBorderIcons icons) {
  border_icons_ = icons;
  ApplyWindowFlags();
}

void TCustomForm::SetWindowState(TWindowState state) {
  window_state_ = state;
  // While the form is hidden, only the state is stored; SetVisible applies it at the next showing.
  if (!form_widget_->isVisible()) return;
  if (state == wsMinimized) form_widget_->showMinimized();
  else if (state == wsMaximized) form_widget_->showMaximized();
  else form_widget_->showNormal();
}

void TCustomForm::SetFormStyle(TFormStyle style) {
  if (style == form_style_) return;
  form_style_ = style;
  ApplyWindowFlags();
}

// Example: bsDialog with the default icons gives Dialog plus a title, system menu and close
// button, but no minimize or maximize button, because dialog-like styles skip them. Maximize also
// needs bsSizeable.
void TCustomForm::ApplyWindowFlags() {
  bool was_visible = form_widget_->isVisible();
  Qt::WindowFlags flags = Qt::Window;
  if (border_style_ == bsNone) {
    flags |= Qt::FramelessWindowHint;
  } else {
    if (border_style_ == bsDialog) flags = Qt::Dialog;
    if (border_style_ == bsToolWindow || border_style_ == bsSizeToolWin) flags = Qt::Tool;
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (border_icons_.Contains(biSystemMenu))
      flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    bool dialog_like = border_style_ == bsDialog || border_style_ == bsToolWindow ||
                       border_style_ == bsSizeToolWin;
    if (border_icons_.Contains(biSystemMenu) && !dialog_like) {
      if (border_icons_.Contains(biMinimize)) flags |= Qt::WindowMinimizeButtonHint;
      if (border_icons_.Contains(biMaximize) && (border_style_ == bsSizeable))
        flags |= Qt::WindowMaximizeButtonHint;
    }
    if (border_icons_.Contains(biHelp)) flags |= Qt::WindowContextHelpButtonHint;
  }
  if (form_style_ == fsStayOnTop) flags |= Qt::WindowStaysOnTopHint;
  QWidget* parent = form_widget_->parentWidget();
  // An embedded form becomes a plain child widget, and every border and style flag is dropped.
  if (Parent()) flags = Qt::Widget;  // embedded: a child of its parent control
  // Changing the flags through setParent hides the widget, so a form that was visible is shown
  // again next.
  form_widget_->setParent(parent, flags);
  if (was_visible) form_widget_->show();
}

int TCustomForm::MenuHeight() const {
  // The menu bar's size hint height, or 0 without a bar; ClientRect, SetClientHeight and
  // LayoutWindow add or subtract it.
  return menu_bar_ ? menu_bar_->sizeHint().height() : 0;
}

QRect TCustomForm::ClientRect() const {
  return QRect(0, 0, Width(), std::max(0, Height() - MenuHeight()));
}

void TCustomForm::SetClientWidth(int v) { SetWidth(v); }
void TCustomForm::SetClientHeight(int v) { SetHeight(v + MenuHeight()); }

void TCustomForm::SetMenu(TMainMenu* menu) {
  if (menu == menu_) return;
  // Read while MenuHeight still counts the old bar. Example: a 218-pixel client with a 22-pixel
  // bar removed leaves the window 218 high.
  int client_height = ClientHeight();
  if (menu_) {
    menu_->RemoveFreeNotification(this);
    menu_->Detach();
  }
  menu_ = menu;
  // Cleared first, so a null menu leaves no bar behind.
  menu_bar_ = nullptr;
  if (menu_) {
    menu_->FreeNotification(this);
    menu_bar_ = menu_->MenuBar(form_widget_);
    menu_bar_->show();
  }
  // The client area keeps its size; the window grows by the menu bar.
  SetClientHeight(client_height);
}

void TCustomForm::ApplyBounds() {
  LayoutWindow();
}

// Fixed-size styles pin the window so the user cannot resize it. Sizeable styles first lift limits
// left by an earlier fixed style, then resize. The client sits below the bar and never gets a
// negative height.
void TCustomForm::LayoutWindow() {
  if (!form_widget_ || !client_) return;
  int menu_height = MenuHeight();
  if (border_style_ == bsSizeable || border_style_ == bsSizeToolWin) {
    form_widget_->setMinimumSize(0, 0);
    form_widget_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    form_widget_->resize(Width(), Height());
  } else {
    form_widget_->setFixedSize(Width(), Height());
  }
  form_widget_->move(Left(), Top());
  if (menu_bar_) menu_bar_->setGeometry(0, 0, Width(), menu_height);
  client_->setGeometry(0, menu_height, Width(), std::max(0, Height() - menu_height));
}

void TCustomForm::ApplyColor() {
  if (!client_) return;
  QColor c = gfx::ColorToQColor(Color());
  QPalette p = client_->palette();
  // When the colour gives an invalid QColor, the palette keeps its window colour and the client
  // does not fill its background.
  if (c.isValid()) p.setColor(QPalette::Window, c);
  client_->setPalette(p);
  client_->setAutoFillBackground(c.isValid());
  form_widget_->setPalette(p);
}

// Centres only for the centring positions; every other position keeps the stored bounds. Example:
// a 400-wide form over a 1000-wide area at x 0 gets left 300. A form wider than the area is pinned
// to the area's left edge instead of going negative.
void TCustomForm::PlaceOnScreen() {
  QRect area;
  QWidget* center_over = nullptr;
  if (position_ == poMainFormCenter || position_ == poOwnerFormCenter) {
    TCustomForm* main = Application() ? Application()->MainForm() : nullptr;
    if (position_ == poOwnerFormCenter) {
      // The owner wins when it is a form; otherwise the main form is used, and the primary screen
      // when that form is this one, hidden or missing.
      if (auto* owner = dynamic_cast<TCustomForm*>(Owner())) main = owner;
    }
    if (main && main != this && main->Widget() && main->Widget()->isVisible())
      center_over = main->Widget();
  }
  if (center_over) {
    area = center_over->frameGeometry();
  } else if (position_ == poScreenCenter || position_ == poDesktopCenter ||
             position_ == poMainFormCenter || position_ == poOwnerFormCenter) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    area = screen->availableGeometry();
  } else {
    return;
  }
  int left = area.x() + (area.width() - Width()) / 2;
  int top = area.y() + (area.height() - Height()) / 2;
  TControl::SetBounds(std::max(area.x(), left), std::max(area.y(), top), Width(), Height());
}

void TCustomForm::SetParent(TWinControl* parent) {
  if (parent == Parent()) return;
  // A parent borrowed from a modal window is forgotten; the new parent, or none, decides the
  // flags.
  borrowed_parent_ = nullptr;
  TWinControl::SetParent(parent);
  ApplyWindowFlags();
  LayoutWindow();
}

void TCustomForm::SetVisible(bool visible) {
  // Embedded forms skip the borrowed parent, placing, window state and activation.
  if (Parent()) {
    // Embedded: shown and hidden as a control, in place.
    if (visible == Visible()) return;
    TControl::SetVisible(visible);
    if (visible) {
      gui::Guarded(this, [this] { DoShow(); });
      LayoutWindow();
      ApplyTabChain();
      form_widget_->raise();
      FocusFirstControl();
    } else {
      gui::Guarded(this, [this] { DoHide(); });
    }
    return;
  }
  if (visible) {
    if (Visible() && form_widget_->isVisible()) return;
    // Shown over a modal window: a window of its own but above it, so the
    // modal loop does not block it.
    QWidget* modal = QApplication::activeModalWidget();
    // Only a non-modal form with no parent widget borrows one. Passing windowFlags keeps it a
    // window of its own rather than a child widget.
    if (!modal_ && modal && modal != form_widget_ && !form_widget_->parentWidget()) {
      borrowed_parent_ = modal;
      form_widget_->setParent(modal, form_widget_->windowFlags());
    }
    // Visible is set before OnShow runs, so handlers see the form as shown.
    TControl::SetVisible(true);
    // An exception in OnShow is shown, and the window still appears.
    gui::Guarded(this, [this] { DoShow(); });
    if (menu_bar_) menu_bar_->show();
    // Placed and laid out after OnShow, so a size the handler sets is used for centring.
    PlaceOnScreen();
    LayoutWindow();
    ApplyTabChain();
    if (window_state_ == wsMinimized) form_widget_->showMinimized();
    else if (window_state_ == wsMaximized) form_widget_->showMaximized();
    else form_widget_->show();
    form_widget_->raise();
    form_widget_->activateWindow();
    FocusFirstControl();
  } else {
    if (!Visible() && !form_widget_->isVisible()) return;
    TControl::SetVisible(false);
    gui::Guarded(this, [this] { DoHide(); });
    form_widget_->hide();
    // Drops the parent, so the next showing can borrow a different modal window or none.
    if (borrowed_parent_ || form_widget_->parentWidget()) {
      form_widget_->setParent(nullptr, form_widget_->windowFlags());
      borrowed_parent_ = nullptr;
    }
  }
}

void TCustomForm::FocusFirstControl() {
  TWinControl* target = active_control_;
  // Falls back to the first control FindNextControl finds from no starting control when the stored
  // one cannot take focus.
  if (!target || !target->CanFocus()) target = FindNextControl(nullptr, true, true);
  if (target && target->CanFocus()) FocusControl(target);
}

void TCustomForm::WndProc(TMessage& message) {
  if (message.Msg == WM_NEXTDLGCTL && message.LParam == 0) {
    SelectNext(active_control_, message.WParam == 0, true);
    message.Result = 0;
    return;
  }
  TWinControl::WndProc(message);
}

void TCustomForm::DoShow() {
  if (on_show_) on_show_(this);
}

void TCustomForm::DoHide() {
  if (on_hide_) on_hide_(this);
}

void TCustomForm::DoClose(TCloseAction& action) {
  if (on_close_) on_close_(this, action);
}

// Starts at true; the handler refuses by setting can_close to false.
bool TCustomForm::CloseQuery() {
  bool can_close = true;
  if (on_close_query_) on_close_query_(this, can_close);
  return can_close;
}

void TCustomForm::Close() {
  // A modal form only sets the result; the ShowModal loop then asks the handlers in CloseModal, so
  // they are not asked twice.
  if (modal_) {
    modal_result_ = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  // OnClose may change the starting caHide. For the main form, any action other than caNone ends
  // the application.
  TCloseAction action = caHide;
  DoClose(action);
  if (action == caNone) return;
  TApplication* app = Application();
  if (app && app->MainForm() == this) {
    app->Terminate();
    return;
  }
  if (action == caMinimize) {
    form_widget_->showMinimized();
    return;
  }
  // caHide and caFree: the register keeps its windows for the whole run, so
  // a form is never freed by closing it.
  Hide();
}

void TCustomForm::CloseFromWindow() { Close(); }

TModalResult TCustomForm::ShowModal() {
  if (Visible() && form_widget_->isVisible())
    throw Exception(u"Cannot make a visible window modal");
  if (!Enabled()) throw Exception(u"Cannot make a disabled window modal");
  modal_ = true;
  modal_result_ = mrNone;
  // Set before Show, so the window is modal from its first appearance.
  form_widget_->setWindowModality(Qt::ApplicationModal);
  try {
    Show();
    while (true) {
      // Waits for events only while no result is set, so a result set before Show or by a handler
      // is seen at once. When the handlers refuse, CloseModal resets the result to mrNone and the
      // loop waits again.
      if (modal_result_ == mrNone)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
      TApplication* app = Application();
      if (app && app->Terminated()) modal_result_ = mrCancel;
      if (modal_result_ != mrNone) {
        CloseModal();
        if (modal_result_ != mrNone) break;
      }
    }
  } catch (...) {
    modal_ = false;
    form_widget_->setWindowModality(Qt::NonModal);
    Hide();
    throw;
  }
  TModalResult result = modal_result_;
  modal_ = false;
  Hide();
  form_widget_->setWindowModality(Qt::NonModal);
  return result;
}

void TCustomForm::CloseModal() {
  // A failing close handler keeps the window open, as a refusal would.
  TCloseAction action = caNone;
  gui::Guarded(this, [&] {
    // Any action other than caNone accepts the close; ShowModal hides the form afterwards, not
    // this method.
    TCloseAction asked = CloseQuery() ? caHide : caNone;
    DoClose(asked);
    action = asked;
  });
  if (action == caNone) modal_result_ = mrNone;
}

bool TCustomForm::Active() const { return form_widget_->isActiveWindow(); }

void TCustomForm::Activated(bool active) {
  if (active) {
    if (on_activate_) on_activate_(this);
  } else {
    if (on_deactivate_) on_deactivate_(this);
  }
}

void TCustomForm::SetActiveControl(TWinControl* control) {
  if (control && control->ParentForm() != this)
    throw Exception(u"Invalid control for this form");
  // On a shown form the focus really moves, and FocusControl records it through SetFocusedControl;
  // on a hidden form the control is only stored.
  if (Visible() && form_widget_->isVisible() && control) {
    FocusControl(control);
    return;
  }
  active_control_ = control;
}

void TCustomForm::FocusControl(TWinControl* control) {
  if (!control) return;
  SetFocusedControl(control);
  if (control->Widget()) control->Widget()->setFocus(Qt::OtherFocusReason);
}

void TCustomForm::SetFocusedControl(TWinControl* control) {
  // The form itself counts as no control.
  if (control == this) control = nullptr;
  if (control == active_control_ || Destroying()) return;
  TWinControl* old = active_control_;
  active_control_ = control;
  // Controls left: from the old one up to (not including) the first common
  // container; then the ones entered, from the top down to the new control.
  auto chain = [this](TWinControl* c) {
    std::vector<TWinControl*> list;
    for (; c && c != this; c = c->Parent()) list.push_back(c);
    return list;
  };
  std::vector<TWinControl*> left = chain(old);
  std::vector<TWinControl*> entered = chain(control);
  // Example: old Edit1 and new Edit2, both in Panel1, give left = [Edit1, Panel1] and entered =
  // [Edit2, Panel1]. The shared Panel1 is popped, so only Edit1 exits and Edit2 enters.
  while (!left.empty() && !entered.empty() && left.back() == entered.back()) {
    left.pop_back();
    entered.pop_back();
  }
  for (TWinControl* c : left) c->DoExit();
  // Entered controls run outermost first, which reverses the child-to-parent chain.
  for (auto it = entered.rbegin(); it != entered.rend(); ++it) (*it)->DoEnter();
}

void TCustomForm::TabOrderChanged() {
  // Always marked dirty, but rebuilt now only if the window is visible; otherwise it is rebuilt at
  // the next showing.
  tab_chain_dirty_ = true;
  if (form_widget_ && form_widget_->isVisible()) ApplyTabChain();
}

void TCustomForm::ApplyTabChain() {
  if (!tab_chain_dirty_) return;
  tab_chain_dirty_ = false;
  std::vector<TWinControl*> list;
  GetTabOrderList(list);
  QWidget* previous = nullptr;
  for (TWinControl* c : list) {
    QWidget* w = c->Widget();
    // Widgets that take no focus are left out, so each focusable widget links straight to the
    // previous focusable one and Tab skips the rest.
    if (!w || w->focusPolicy() == Qt::NoFocus) continue;
    if (previous) QWidget::setTabOrder(previous, w);
    previous = w;
  }
}

// ------------------------------------------------------------- TDataModule

TDataModule::TDataModule(TComponent* owner) : TComponent(owner) {}

// Flags destroying before the owned components are freed.
TDataModule::~TDataModule() {
  SetDestroying();
  DestroyComponents();
}

void TDataModule::DoCreate() {
  if (on_create_) on_create_(this);
}

void TDataModule::DoDestroy() {
  if (on_destroy_) on_destroy_(this);
}
