// Shared helpers of the GUI tests: one Qt application for the whole run
// (offscreen), a fresh application object per test, and ways to type, press
// keys and answer message boxes the way a user would.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>

#include "platform/gui/GuiApplication.h"
#include "platform/gui/GuiText.h"

namespace guitest {

// The Qt application, made once per test process.
void EnsureQt();

class GuiTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TApplication* app() { return app_.get(); }
  // Frees the application object (and with it every form) now.
  void DestroyApp() { app_.reset(); }

 private:
  std::unique_ptr<TApplication> app_;
};

void ProcessEvents();
// Runs `f` once the event loop is running again (from a modal loop too).
void RunLater(int ms, std::function<void()> f);
// Runs `f` as soon as `ready` holds (checked every few milliseconds; a test
// failure after five seconds).
void RunWhen(std::function<bool()> ready, std::function<void()> f);
// Shows `form` modally, runs `body` once its window is active (so typed keys
// reach the focus widget), then closes it.
void WhileModal(TCustomForm* form, std::function<void()> body);
// True while no message box is open.
bool NoMessageBox();

// Sends a key press and release to `target` (the focus widget when null).
void PressKey(QWidget* target, int key, const QString& text = QString(),
              Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Types each character as its own key press.
void TypeText(QWidget* target, const QString& text);

// What a message box showed and which button was pressed.
struct SeenBox {
  bool shown = false;
  QString caption;
  QString text;
  QStringList buttons;
};
// Waits for the next message box and presses the button with `label`.
std::shared_ptr<SeenBox> AnswerNextMessageBox(const QString& label);

// Waits for the next modal window `answer` takes (it answers true once it
// has answered it: typed, chosen, pressed); an input box or a file dialog.
void AnswerNextModal(std::function<bool(QWidget*)> answer);

// Catches what the desktop would be asked to open (a URL handler).
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void Open(const QUrl& url) { opened << url; }
};

// Where screenshots and other outputs of the tests go.
QString OutputDir();

}  // namespace guitest
