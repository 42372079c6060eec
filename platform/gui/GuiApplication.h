// The application object: the program's windows, its message loop, its
// title, hints and the default exception handler.
//
// One `TApplication` exists while the GUI runs; `Application()` reaches it.
// It owns the forms and data modules created through CreateForm; the first
// form created is the main window. Run shows the main window and runs the
// message loop until Terminate. Terminate ends the loop after the current
// message without closing any window, so no close question is asked on the
// way out.
//
// An exception that escapes an event handler is shown by HandleException in
// a message box captioned with the title, and the program goes on; `EAbort`
// is silent. Hints: the long part of the hint under the pointer becomes the
// application's Hint, shown by a status bar with AutoHint on the main window.
#pragma once

#include <QMetaObject>
#include <exception>
#include <functional>
#include <memory>

#include "platform/graphics/GfxScreen.h"
#include "platform/gui/GuiControls.h"
#include "platform/gui/GuiDialogs.h"
#include "platform/gui/GuiForms.h"

class QApplication;
class TApplication;

using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;

// The running application object, or null before one is made.
TApplication* Application();

namespace gui {
class ApplicationFilter;
// The Qt application the GUI runs on, with the exception guard around every
// event. A program makes it through TApplication; tests that keep one for the
// whole run make it here once.
QApplication* CreateQtApplication(int& argc, char** argv);
}  // namespace gui

// The screen: size, pixels per inch and the cursor shown over every window.
class TScreen {
 public:
  int Width() const;
  int Height() const;
  int PixelsPerInch() const { return gfx::ScreenPixelsPerInch(); }
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor cursor);
  // The form whose window is active, if it is one of ours.
  TCustomForm* ActiveForm() const;

 private:
  TCursor cursor_ = crDefault;
  bool overridden_ = false;
};

class TApplication : public TComponent {
 public:
  // Uses the Qt application if one exists; otherwise makes one and owns it.
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  void Initialize() {}

  const String& Title() const { return title_; }
  void SetTitle(const String& title) { title_ = title; }
  String ExeName() const;

  // Creates a form or data module owned by the application, stores it in
  // `reference`, and runs its OnCreate. The first form becomes MainForm.
  template <typename T>
  void CreateForm(T*& reference) {
    T* instance = new T(this);
    reference = instance;
    FormCreated(instance);
  }

  TCustomForm* MainForm() const { return main_form_; }
  bool ShowMainForm() const { return show_main_form_; }
  void SetShowMainForm(bool value) { show_main_form_ = value; }

  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  void ProcessMessages();
  void HandleMessage();

  // Call inside a catch block: shows the exception in flight (EAbort silent)
  // or hands it to OnException.
  void HandleException(TObject* sender);
  // Shows `e` (EAbort silent) or hands it to OnException.
  void ReportException(TObject* sender, const std::exception& e);
  void ShowException(const String& message);
  const TExceptionEvent& OnException() const { return on_exception_; }
  void SetOnException(TExceptionEvent h) { on_exception_ = std::move(h); }

  int MessageBox(const String& text, const String& caption, int flags = MB_OK);

  const String& Hint() const { return hint_; }
  void SetHint(const String& hint);
  const TNotifyEvent& OnHint() const { return on_hint_; }
  void SetOnHint(TNotifyEvent h) { on_hint_ = std::move(h); }
  bool ShowHint() const { return show_hint_; }
  void SetShowHint(bool value);

  TScreen* Screen() { return &screen_; }

 private:
  void FormCreated(TComponent* instance);
  void FocusChanged(QWidget* old, QWidget* now);

  std::unique_ptr<QApplication> owned_qt_app_;
  os::ExceptionHandler previous_os_handler_;
  std::unique_ptr<gui::ApplicationFilter> filter_;
  QMetaObject::Connection focus_connection_;
  String title_;
  TCustomForm* main_form_ = nullptr;
  bool show_main_form_ = true;
  bool terminated_ = false;
  String hint_;
  bool show_hint_ = true;
  TNotifyEvent on_hint_;
  TExceptionEvent on_exception_;
  TScreen screen_;
};

// The screen object of the running application.
TScreen* Screen();
