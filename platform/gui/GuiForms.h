// Forms (windows) and data modules.
//
// A form is a top-level window whose client area holds its controls at the
// positions its definition gives. ClientWidth/ClientHeight are the client
// area; a main menu sits above it, so attaching one makes the window taller
// and leaves the client area as it was. Forms are created hidden and may be
// shown again and again; OnShow runs at every showing.
//
// ShowModal blocks in a message loop of its own until ModalResult is set
// (by code, a button with a modal result, or Close) and the close handlers
// agree. Windows shown from a modal form stay usable: they are placed above
// the modal window rather than blocked by it.
#pragma once

#include <QPointer>

#include "platform/gui/GuiControls.h"

class QMenuBar;
class TMainMenu;

enum TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = os::SetOf<TBorderIcon>;
enum TPosition {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter
};
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
// Windows of one program are never nested here: the two MDI styles show as
// normal windows.
enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;
constexpr TModalResult mrAll = 8;
constexpr TModalResult mrNoToAll = 9;
constexpr TModalResult mrYesToAll = 10;
constexpr TModalResult mrClose = 11;

namespace gui {
class FormWidget;
}

class TCustomForm : public TWinControl {
 public:
  explicit TCustomForm(TComponent* owner);
  ~TCustomForm() override;

  const String& Caption() const { return caption_; }
  void SetCaption(const String& caption);

  TFormBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TFormBorderStyle style);
  TBorderIcons BorderIcons() const { return border_icons_; }
  void SetBorderIcons(TBorderIcons icons);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition position) { position_ = position; }
  // Kept for the window definitions; the screen is always 96 pixels per inch.
  bool Scaled() const { return scaled_; }
  void SetScaled(bool value) { scaled_ = value; }
  bool KeyPreview() const { return key_preview_; }
  void SetKeyPreview(bool value) { key_preview_ = value; }
  TWindowState WindowState() const { return window_state_; }
  void SetWindowState(TWindowState state);
  // A form that stays on top stands above the other windows (not when
  // embedded in a control).
  TFormStyle FormStyle() const { return form_style_; }
  void SetFormStyle(TFormStyle style);

  TMainMenu* Menu() const { return menu_; }
  void SetMenu(TMainMenu* menu);

  QRect ClientRect() const override;
  void SetClientWidth(int v) override;
  void SetClientHeight(int v) override;

  // A form with a parent control is embedded in it: a child window at its
  // position, never placed on the screen; without one it is a window again.
  void SetParent(TWinControl* parent) override;
  void SetVisible(bool visible) override;
  TModalResult ShowModal();
  bool Modal() const { return modal_; }
  TModalResult ModalResult() const { return modal_result_; }
  void SetModalResult(TModalResult result) { modal_result_ = result; }
  // Modal: ModalResult := mrCancel. Otherwise asks OnCloseQuery and OnClose
  // and then hides the form, or ends the application for the main form.
  void Close();
  bool CloseQuery();

  TWinControl* ActiveControl() const { return active_control_; }
  void SetActiveControl(TWinControl* control);
  // Gives the focus to `control` (a control of this form).
  void FocusControl(TWinControl* control);
  // The focus moved to `control`: runs OnExit of the controls it left and
  // OnEnter of the ones it entered, the way the platform orders them.
  void SetFocusedControl(TWinControl* control);
  bool Active() const;

  const TNotifyEvent& OnShow() const { return on_show_; }
  void SetOnShow(TNotifyEvent h) { on_show_ = std::move(h); }
  const TNotifyEvent& OnHide() const { return on_hide_; }
  void SetOnHide(TNotifyEvent h) { on_hide_ = std::move(h); }
  const TCloseEvent& OnClose() const { return on_close_; }
  void SetOnClose(TCloseEvent h) { on_close_ = std::move(h); }
  const TCloseQueryEvent& OnCloseQuery() const { return on_close_query_; }
  void SetOnCloseQuery(TCloseQueryEvent h) { on_close_query_ = std::move(h); }
  const TNotifyEvent& OnCreate() const { return on_create_; }
  void SetOnCreate(TNotifyEvent h) { on_create_ = std::move(h); }
  const TNotifyEvent& OnDestroy() const { return on_destroy_; }
  void SetOnDestroy(TNotifyEvent h) { on_destroy_ = std::move(h); }
  const TNotifyEvent& OnActivate() const { return on_activate_; }
  void SetOnActivate(TNotifyEvent h) { on_activate_ = std::move(h); }
  const TNotifyEvent& OnDeactivate() const { return on_deactivate_; }
  void SetOnDeactivate(TNotifyEvent h) { on_deactivate_ = std::move(h); }

  // Runs OnCreate; the application calls it once the form is constructed and
  // its global reference is set. DoDestroy runs OnDestroy while the whole
  // form still exists, before the application frees it.
  virtual void DoCreate();
  virtual void DoDestroy();

  QWidget* ClientWidget() const override;
  // The Qt tab chain follows TabOrder; called when the order changes.
  void TabOrderChanged();

 protected:
  friend class gui::FormWidget;

  void ApplyBounds() override;
  void ApplyColor() override;
  // WM_NEXTDLGCTL moves the focus: wParam 0 to the next control in tab
  // order, 1 to the previous one (lParam 0).
  void WndProc(TMessage& message) override;
  virtual void DoShow();
  virtual void DoHide();
  virtual void DoClose(TCloseAction& action);
  // The window's close box, Alt+F4 or the system menu.
  void CloseFromWindow();
  void Activated(bool active);
  bool WantsMouseClicks() const override { return true; }

 private:
  int MenuHeight() const;
  void LayoutWindow();
  void ApplyWindowFlags();
  void PlaceOnScreen();
  void ApplyTabChain();
  void CloseModal();
  void FocusFirstControl();

  gui::FormWidget* form_widget_;
  QPointer<QWidget> client_;
  QPointer<QMenuBar> menu_bar_;
  String caption_;
  TFormBorderStyle border_style_ = bsSizeable;
  TBorderIcons border_icons_{biSystemMenu, biMinimize, biMaximize};
  TPosition position_ = poDesigned;
  TWindowState window_state_ = wsNormal;
  TFormStyle form_style_ = fsNormal;
  bool scaled_ = true;
  bool key_preview_ = false;
  TMainMenu* menu_ = nullptr;
  bool modal_ = false;
  TModalResult modal_result_ = mrNone;
  TWinControl* active_control_ = nullptr;
  bool tab_chain_dirty_ = true;
  QPointer<QWidget> borrowed_parent_;
  TNotifyEvent on_show_, on_hide_, on_create_, on_destroy_, on_activate_, on_deactivate_;
  TCloseEvent on_close_;
  TCloseQueryEvent on_close_query_;
};

class TForm : public TCustomForm {
 public:
  using TCustomForm::TCustomForm;
};

// A container of non-visual components (tables, data sources).
class TDataModule : public TComponent {
 public:
  explicit TDataModule(TComponent* owner);
  ~TDataModule() override;

  const TNotifyEvent& OnCreate() const { return on_create_; }
  void SetOnCreate(TNotifyEvent h) { on_create_ = std::move(h); }
  const TNotifyEvent& OnDestroy() const { return on_destroy_; }
  void SetOnDestroy(TNotifyEvent h) { on_destroy_ = std::move(h); }

  virtual void DoCreate();
  virtual void DoDestroy();

 private:
  TNotifyEvent on_create_, on_destroy_;
};
