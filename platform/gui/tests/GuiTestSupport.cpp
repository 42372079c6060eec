/*
 * Starts one offscreen Qt application per process, gives each test a fresh TApplication, and
 * drives the GUI as a user would from timers that fire inside modal loops. RunLater is the base.
 * RunWhen, AnswerNextMessageBox and AnswerNextModal each keep a closure in a shared_ptr that
 * reschedules itself every 5 ms until its condition holds or 1000 tries have passed, then clears
 * itself. Arm these before the call that opens the modal window, because that call blocks until
 * the window closes.
 */
#include "platform/gui/tests/GuiTestSupport.h"

#include <QDir>
#include <QEventLoop>
#include <cstdlib>

// fontconfig keeps its caches for the life of the process; that is no leak
// of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace guitest {

// Returns at once when an application exists, so every test may call it. A QT_QPA_PLATFORM set by
// the caller wins; only an unset one becomes offscreen. argc and argv are static because
// QApplication holds on to them for its whole life.
void EnsureQt() {
  if (QApplication::instance()) return;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "platform_gui_tests";
  static char* argv[] = {name, nullptr};
  // Kept for the whole run: Qt does not like being made twice in a process.
  gui::CreateQtApplication(argc, argv);
}

void GuiTest::SetUp() {
  EnsureQt();
  // Static for the same reason as in EnsureQt, so the arguments outlive app_.
  static int argc = 1;
  static char name[] = "platform_gui_tests";
  static char* argv[] = {name, nullptr};
  app_ = std::make_unique<TApplication>(argc, argv);
  // An unexpected exception fails the test instead of waiting in a message
  // box; tests of the message itself remove this handler.
  app_->SetOnException([](TObject*, const std::exception& e) {
    ADD_FAILURE() << "exception reached the application: " << e.what();
  });
}

void GuiTest::TearDown() {
  // The application object and its forms go first. Queued events they left are then drained so
  // none reaches the next test.
  app_.reset();
  ProcessEvents();
}

void ProcessEvents() {
  // Three passes, so events posted while handling one pass are handled in the next.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void RunLater(int ms, std::function<void()> f) {
  QTimer::singleShot(ms, QCoreApplication::instance(), std::move(f));
}

void RunWhen(std::function<bool()> ready, std::function<void()> f) {
  // Every copy of the closure shares tries and attempt. attempt holds the closure itself so it can
  // reschedule a copy; clearing it at the end breaks that self-reference. 1000 tries 5 ms apart
  // give the condition about five seconds.
  auto tries = std::make_shared<int>(0);
  auto attempt = std::make_shared<std::function<void()>>();
  *attempt = [=] {
    if (ready()) {
      f();
      *attempt = nullptr;
      return;
    }
    if (++*tries > 1000) {
      ADD_FAILURE() << "condition never held";
      *attempt = nullptr;
      return;
    }
    RunLater(5, *attempt);
  };
  RunLater(0, *attempt);
}

void WhileModal(TCustomForm* form, std::function<void()> body) {
  // Armed before ShowModal, which blocks in its own loop; the polling timers fire inside that
  // loop, and SetModalResult(mrOk) ends it after body.
  RunWhen([form] { return QApplication::activeWindow() == form->Widget(); },
          [form, body] {
            body();
            form->SetModalResult(mrOk);
          });
  form->ShowModal();
}

bool NoMessageBox() { return !qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }

void PressKey(QWidget* target, int key, const QString& text, Qt::KeyboardModifiers modifiers) {
  if (!target) target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr) << "no widget has the focus";
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QCoreApplication::sendEvent(target, &press);
  // The press may move the focus, as Tab does, so the release goes to whichever widget holds it
  // afterwards.
  QWidget* now = QApplication::focusWidget() ? QApplication::focusWidget() : target;
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QCoreApplication::sendEvent(now, &release);
}

void TypeText(QWidget* target, const QString& text) {
  for (QChar c : text) {
    // Letters map onto Key_A..Key_Z and digits onto Key_0..Key_9; 'b' gives Key_A + 1, that is
    // Key_B. Anything else is Key_unknown and is carried by the event text alone.
    int key = c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A')
              : c.isDigit() ? Qt::Key_0 + (c.unicode() - '0')
                            : Qt::Key_unknown;
    // A letter whose upper case lies above 'Z', such as an accented one, would otherwise be mapped
    // past Key_Z.
    if (c.toUpper().unicode() > 'Z') key = Qt::Key_unknown;
    PressKey(target, key, QString(c));
  }
}

std::shared_ptr<SeenBox> AnswerNextMessageBox(const QString& label) {
  auto seen = std::make_shared<SeenBox>();
  auto attempt = std::make_shared<std::function<void()>>();
  auto tries = std::make_shared<int>(0);
  *attempt = [seen, label, attempt, tries] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      if (++*tries > 1000) {
        ADD_FAILURE() << "no message box appeared";
        *attempt = nullptr;
        return;
      }
      RunLater(5, *attempt);
      return;
    }
    seen->shown = true;
    seen->caption = box->windowTitle();
    seen->text = box->text();
    for (QAbstractButton* b : box->buttons()) seen->buttons << b->text();
    for (QAbstractButton* b : box->buttons())
      if (b->text() == label) {
        b->click();
        *attempt = nullptr;  // break the cycle
        return;
      }
    ADD_FAILURE() << "no button labelled " << label.toStdString();
    // Closing the unanswered box ends its modal loop so the test does not hang.
    box->close();
    *attempt = nullptr;
  };
  RunLater(0, *attempt);
  return seen;
}

void AnswerNextModal(std::function<bool(QWidget*)> answer) {
  auto tries = std::make_shared<int>(0);
  auto attempt = std::make_shared<std::function<void()>>();
  *attempt = [answer, attempt, tries] {
    QWidget* modal = QApplication::activeModalWidget();
    // answer may decline a modal by returning false, and polling then goes on until one is taken
    // or the tries run out.
    if (modal && answer(modal)) {
      *attempt = nullptr;  // break the cycle
      return;
    }
    if (++*tries > 1000) {
      ADD_FAILURE() << "the expected window never appeared";
      if (modal) modal->close();
      *attempt = nullptr;
      return;
    }
    RunLater(5, *attempt);
  };
  RunLater(0, *attempt);
}

QString OutputDir() {
  QString base = QString::fromLocal8Bit(qgetenv("ZEL_TEST_HELPER_DIR"));
  // ctest names the build tree; run by hand, the temporary directory stands
  // in, so no run ever writes into the source tree.
  if (base.isEmpty()) base = QDir::tempPath();
  QString dir = base + QStringLiteral("/gui-test-output");
  // mkpath also creates missing parents, and the path is returned whether or not it succeeded.
  QDir().mkpath(dir);
  return dir;
}

}  // namespace guitest
