/*
 * Sets up the application object over Qt. It creates or adopts the widget application, holds the
 * single global pointer to it, and routes status tips, tooltips and focus changes into it. It also
 * turns exceptions raised during event dispatch into message boxes. The constructor installs an
 * event filter, a focus connection and two exception handlers, and the destructor removes them
 * again. Before components are destroyed, the destructor runs every form's and data module's
 * OnDestroy, then clears the global and deletes the Qt application only if it created it.
 */
#include "platform/gui/GuiApplication.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QScreen>
#include <QStatusTipEvent>
#include <atomic>
#include <cstdio>

#include "platform/gui/GuiComCtrls.h"
#include "platform/gui/GuiControls.h"
#include "platform/gui/GuiText.h"

namespace {

// Set and cleared by the one application object, on the GUI thread.
std::atomic<TApplication*> g_application{nullptr};

// The Qt application: no exception may unwind through Qt's dispatch.
class QtApplication : public QApplication {
 public:
  QtApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  // Key preview sees each event first, and an event it uses never reaches Qt's dispatch. Any
  // exception goes to the installed handler and the event counts as handled, so nothing unwinds
  // into Qt.
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      gui::KeyPreviewScope preview(receiver, event);
      if (preview.Used()) return true;
      return QApplication::notify(receiver, event);
    } catch (...) {
      gui::HandleCurrentException(nullptr);
      return true;
    }
  }
};

// Only components owned directly by root are visited, so a status bar owned by a nested component
// is not found.
void ForEachStatusBar(TComponent* root, const std::function<void(TStatusBar*)>& f) {
  for (int i = 0; i < root->ComponentCount(); ++i) {
    TComponent* c = root->Components(i);
    if (auto* bar = dynamic_cast<TStatusBar*>(c)) f(bar);
  }
}

}  // namespace

// Null before the application object is constructed and after its destructor has run.
TApplication* Application() { return g_application.load(); }

TScreen* Screen() {
  TApplication* app = Application();
  return app ? app->Screen() : nullptr;
}

namespace gui {

QApplication* CreateQtApplication(int& argc, char** argv) {
  auto* app = new QtApplication(argc, argv);
  // Closing the last window does not end the event loop, so only Terminate stops Run.
  app->setQuitOnLastWindowClosed(false);
  return app;
}

// Application-wide event routing: status tips become the application hint.
class ApplicationFilter : public QObject {
 public:
  explicit ApplicationFilter(TApplication* app) : app_(app) {}

  // A status tip becomes the application hint and is consumed. Tooltips are swallowed while
  // ShowHint is off, and every other event passes through.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::StatusTip) {
      auto* tip = static_cast<QStatusTipEvent*>(event);
      Guarded(nullptr, [&] { app_->SetHint(FromQString(tip->tip())); });
      return true;
    }
    if (event->type() == QEvent::ToolTip && !app_->ShowHint()) return true;
    return false;
  }

 private:
  TApplication* app_;
};

}  // namespace gui

// ------------------------------------------------------------------ TScreen

int TScreen::Width() const {
  // Answers 0 when there is no primary screen.
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().width() : 0;
}

int TScreen::Height() const {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().height() : 0;
}

// overridden_ records whether this screen has pushed an override cursor, so the old one is popped
// before a new one is pushed. This keeps at most one entry on Qt's stack. For example, crHourGlass
// then crDefault pushes once, then pops and pushes nothing.
void TScreen::SetCursor(TCursor cursor) {
  if (cursor == cursor_) return;
  cursor_ = cursor;
  if (overridden_) QGuiApplication::restoreOverrideCursor();
  overridden_ = cursor != crDefault;
  if (overridden_) QGuiApplication::setOverrideCursor(QCursor(gui::ToQtCursor(cursor)));
}

TCustomForm* TScreen::ActiveForm() const {
  QWidget* w = QApplication::activeWindow();
  return w ? dynamic_cast<TCustomForm*>(gui::ControlOfWidget(w)) : nullptr;
}

// ------------------------------------------------------------- TApplication

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr) {
  // An existing QApplication is adopted and left alive afterwards. A QGuiApplication without
  // widgets fails the cast and is refused.
  if (g_application.load()) throw Exception(u"Only one application object may exist");
  if (!QApplication::instance()) owned_qt_app_.reset(gui::CreateQtApplication(argc, argv));
  auto* qt_app = qobject_cast<QApplication*>(QApplication::instance());
  if (!qt_app) throw Exception(u"The GUI needs a widget application");
  qt_app->setQuitOnLastWindowClosed(false);
  g_application.store(this);
  title_ = gfx::FromQString(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
  filter_ = std::make_unique<gui::ApplicationFilter>(this);
  qt_app->installEventFilter(filter_.get());
  focus_connection_ = QObject::connect(qt_app, &QApplication::focusChanged,
                                       [this](QWidget* old, QWidget* now) {
                                         gui::Guarded(nullptr, [&] { FocusChanged(old, now); });
                                       });
  // The old OS handler is kept so the destructor can put it back.
  gui::SetExceptionHandler([this](TObject* sender) { HandleException(sender); });
  // Exceptions the lower layers can only report (a destructor, a notification
  // while cleaning up) are shown the same way.
  previous_os_handler_ =
      os::SetExceptionHandler([this](const std::exception& e) { ReportException(nullptr, e); });
}

TApplication::~TApplication() {
  // Undoes the constructor's hooks first, so no handler or focus callback reaches this object
  // while it is being torn down.
  SetDestroying();
  gui::SetExceptionHandler(nullptr);
  os::SetExceptionHandler(previous_os_handler_);
  QObject::disconnect(focus_connection_);
  if (QApplication::instance()) QApplication::instance()->removeEventFilter(filter_.get());
  // OnDestroy of every form and data module runs while all of them exist.
  for (int i = ComponentCount() - 1; i >= 0; --i) {
    TComponent* c = Components(i);
    if (auto* form = dynamic_cast<TCustomForm*>(c)) gui::Guarded(form, [&] { form->DoDestroy(); });
    if (auto* module = dynamic_cast<TDataModule*>(c))
      gui::Guarded(module, [&] { module->DoDestroy(); });
  }
  main_form_ = nullptr;
  DestroyComponents();
  // Restores the cursor while Qt still exists, and deletes the Qt application only after every
  // component that used it is gone.
  screen_.SetCursor(crDefault);
  g_application.store(nullptr);
  owned_qt_app_.reset();
}

String TApplication::ExeName() const {
  return gfx::FromQString(QCoreApplication::applicationFilePath());
}

void TApplication::FormCreated(TComponent* instance) {
  auto* form = dynamic_cast<TCustomForm*>(instance);
  if (form && !main_form_) main_form_ = form;
  if (form) form->DoCreate();
  if (auto* module = dynamic_cast<TDataModule*>(instance)) module->DoCreate();
}

void TApplication::Run() {
  // If Terminate was called first, for example while forms were being created, the main form is
  // not shown and exec is skipped. Setting terminated_ afterwards makes a later Run return at
  // once.
  if (main_form_ && show_main_form_ && !terminated_) main_form_->Show();
  if (!terminated_) QApplication::exec();
  terminated_ = true;
}

void TApplication::Terminate() {
  terminated_ = true;
  // exit(), not quit(): quit() would send close events to the windows and
  // ask the main window's close question once more.
  QCoreApplication::exit(0);
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TApplication::HandleMessage() {
  // Blocks until at least one event arrives, then handles what is pending.
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TApplication::HandleException(TObject* sender) {
  try {
    // Must be called from inside a catch block. Rethrowing is how the current exception gets
    // classified.
    throw;
  } catch (const std::exception& e) {
    ReportException(sender, e);
  } catch (...) {
    ShowException(u"Unknown exception");
  }
}

void TApplication::ReportException(TObject* sender, const std::exception& e) {
  // EAbort is silent. An OnException handler replaces the default message box.
  if (dynamic_cast<const EAbort*>(&e)) return;
  if (on_exception_) {
    on_exception_(sender, e);
    return;
  }
  auto* platform = dynamic_cast<const Exception*>(&e);
  ShowException(platform ? platform->Message() : os::Utf8ToString(e.what()));
}

void TApplication::ShowException(const String& message) {
  String text = message;
  // The platform ends an exception message with a full stop.
  if (!text.empty() && text.back() > u'.') text += u'.';
  MessageBox(text, title_, MB_OK | MB_ICONSTOP);
}

int TApplication::MessageBox(const String& text, const String& caption, int flags) {
  return gui::ShowMessageBox(nullptr, text, caption, flags);
}

void TApplication::SetHint(const String& hint) {
  // Repeating the same hint does nothing. An OnHint handler replaces the status bar display.
  if (hint == hint_) return;
  hint_ = hint;
  if (on_hint_) {
    on_hint_(this);
    return;
  }
  // Like the platform: the main window's status bar with AutoHint shows it,
  // else the one of the active window.
  TCustomForm* target = main_form_;
  bool shown = false;
  auto show = [&](TStatusBar* bar) {
    if (bar->AutoHint()) {
      bar->ShowApplicationHint(hint_);
      shown = true;
    }
  };
  if (target) ForEachStatusBar(target, show);
  if (!shown)
    if (TCustomForm* active = screen_.ActiveForm(); active && active != target)
      ForEachStatusBar(active, show);
}

void TApplication::SetShowHint(bool value) { show_hint_ = value; }

void TApplication::FocusChanged(QWidget* old, QWidget* now) {
  if (!now) return;
  TControl* control = gui::ControlOfWidget(now);
  auto* win = dynamic_cast<TWinControl*>(control);
  // Climbs from the focused widget's control to the nearest windowed control and tells its form,
  // unless either of them is being destroyed.
  while (control && !win) {
    control = control->Parent();
    win = dynamic_cast<TWinControl*>(control);
  }
  if (!win || win->Destroying()) return;
  TCustomForm* form = win->ParentForm();
  if (form && !form->Destroying()) form->SetFocusedControl(win);
}
