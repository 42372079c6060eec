// The fixture of the report engine's window tests: the widget application
// with a fresh application object, the engine started, the shared printer
// over a fake back end (a 600-dpi laser printer with duplex), a stand-in for
// the report, scripted runs, a catcher of what the desktop would open, and
// where screenshots go.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>

#include "platform/graphics/GfxFakePrinter.h"
#include "platform/gui/GuiApplication.h"
#include "report/engine/BxPrntr.h"
#include "report/engine/tests/BxPageImages.h"

namespace bxtest {

// What the report offers the printer, set by the test.
struct TestReport : TBxPrinterParent {
  bool Progress = false;
  int InitialZoom = 2;  // other
  bool UserCancel = false;
  int AfterPrintCalls = 0;
  bool UseStandardPrinter() const override { return false; }
  int MemoryLimit() const override { return 250000; }
  bool ShowProgress() const override { return Progress; }
  bool Exporting() const override { return false; }
  int PrevInitialZoom() const override { return InitialZoom; }
  int PageWidth() const override { return 2100; }
  int PageLength() const override { return 2970; }
  void AfterPrint() override { ++AfterPrintCalls; }
  void SetUserCancel(bool value) override { UserCancel = value; }
};

// Catches what the desktop would be asked to open (a URL handler).
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void Open(const QUrl& url) { opened << url; }
};

class GuiFixture : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // BeginDoc, `pages` A4 pages with Hungarian text and a frame, EndDoc.
  static void ScriptedRun(TBxPrinter& printer, int pages);
  // Draws page `n` of a run on the printer's open page.
  static void DrawPage(TBxPrinter& printer, int n);
  static void Deliver();
  // Catches every scheme a link could reach the desktop with, so nothing
  // leaves the test.
  void CatchUrls();

  std::shared_ptr<TFakePrinterBackEnd> backEnd_;
  UrlCatcher catcher_;

 private:
  std::unique_ptr<TApplication> app_;
  std::unique_ptr<TPrinter> old_;
  bool catching_ = false;
};

// Saves `image` as gui-test-output/`name` under the build directory (or the
// temporary directory when run by hand); false when it cannot be written.
bool SaveScreenshot(const QImage& image, const QString& name);
// Pixels of `image` inside `rect` that are not white.
int InkIn(const QImage& image, const QRect& rect);

// Windows that wait in a loop of their own (modal forms, pages of the
// expression builder): a test posts what the user does next before pressing
// the button that waits, and the step runs inside that loop.
void Later(std::function<void()> step);
// A step that cannot find its window fails the test and ends every loop,
// so a fault never hangs the run.
void GiveUp(const char* what);
// The form shown modally now, if it is a `T`.
template <class T>
T* ModalForm() {
  QWidget* w = QApplication::activeModalWidget();
  return w ? dynamic_cast<T*>(gui::ControlOfWidget(w)) : nullptr;
}

}  // namespace bxtest
