/*
 * Implements the window-test fixture and its helpers. SetUp makes a fresh application, starts the
 * engine and installs a shared printer over a fake back end with two laser devices, keeping the
 * previous printer in `old_`. TearDown undoes this in reverse: it drains events, removes URL
 * handlers if CatchUrls ran, restores the old printer, shuts the engine down and destroys the
 * application. ScriptedRun drives a printer through BeginDoc, then NewPage and DrawPage for each
 * page, then EndDoc.
 */
#include "report/engine/tests/BxGuiFixture.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <string>

#include "platform/graphics/GfxCanvas.h"
#include "platform/graphics/GfxMetafile.h"
#include "platform/graphics/GfxQtCanvas.h"
#include "platform/graphics/GfxScreen.h"
#include "report/engine/BxStartup.h"
#include "report/engine/tests/BxTestSupport.h"

namespace bxtest {

namespace {
// CatchUrls registers these schemes and TearDown walks the same list to unregister them.
const char* const kSchemes[] = {"file", "http", "https", "mailto", "ftp", "javascript", "smb", "sftp", "data"};
}

void GuiFixture::SetUp() {
  EnsureQt();
  // Static, so they outlive the application object they are handed to.
  static int argc = 1;
  static char name[] = "report_engine_tests";
  static char* argv[] = {name, nullptr};
  app_ = std::make_unique<TApplication>(argc, argv);
  // An exception reaching the application fails the test.
  app_->SetOnException([](TObject*, const std::exception& e) {
    ADD_FAILURE() << "exception reached the application: " << e.what();
  });
  BxEngineStartup();
  backEnd_ = std::make_shared<TFakePrinterBackEnd>();
  TFakePrinterDevice laser = TFakePrinterBackEnd::LaserPrinter(u"Laser");
  laser.Defaults.dmFields |= DM_DUPLEX;
  backEnd_->Devices.push_back(laser);
  TFakePrinterDevice office = TFakePrinterBackEnd::LaserPrinter(u"Irodai");
  office.Info.Port = u"ipp://irodai";
  backEnd_->Devices.push_back(office);
  // SetPrinter hands back the printer it replaces; TearDown puts it back.
  old_ = SetPrinter(std::make_unique<TPrinter>(backEnd_));
}

void GuiFixture::TearDown() {
  // Events already posted run here, while the engine and application still exist.
  Deliver();
  if (catching_)
    for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
  SetPrinter(std::move(old_));
  BxEngineShutdown();
  app_.reset();
  Deliver();
}

void GuiFixture::CatchUrls() {
  catching_ = true;
  for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, &catcher_, "Open");
}

void GuiFixture::Deliver() {
  // Several passes, so events posted while handling events also run.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void GuiFixture::DrawPage(TBxPrinter& printer, int n) {
  TCanvas* canvas = printer.Canvas();
  ASSERT_NE(canvas, nullptr);
  canvas->Pen()->SetColor(clBlack);
  canvas->Brush()->SetStyle(bsClear);
  canvas->Rectangle(printer.XPos(100), printer.YPos(100), printer.XPos(2000), printer.YPos(2870));
  canvas->Font()->SetName(u"Arial");
  canvas->Font()->SetSize(14);
  canvas->TextOut(printer.XPos(200), printer.YPos(200), u"Foglalkozások jegyzéke");
  canvas->Font()->SetSize(10);
  canvas->TextOut(printer.XPos(200), printer.YPos(400), u"Árvíztűrő tükörfúrógép — " +
                                                            os::Utf8ToString(std::to_string(n)) + u". oldal");
  canvas->Brush()->SetStyle(bsSolid);
  canvas->Brush()->SetColor(clNavy);
  // The bar grows with the page number: page 3 ends at 200 + 450 = 650, so each page's drawing
  // differs.
  canvas->FillRect(Rect(printer.XPos(200), printer.YPos(600), printer.XPos(200 + 150 * n), printer.YPos(700)));
}

void GuiFixture::ScriptedRun(TBxPrinter& printer, int pages) {
  printer.BeginDoc();
  for (int p = 1; p <= pages; ++p) {
    printer.NewPage();
    DrawPage(printer, p);
  }
  printer.EndDoc();
}

bool SaveScreenshot(const QImage& image, const QString& name) {
  QString base = QString::fromLocal8Bit(qgetenv("ZEL_TEST_HELPER_DIR"));
  if (base.isEmpty()) base = QDir::tempPath();
  QString dir = base + "/gui-test-output";
  QDir().mkpath(dir);
  return image.save(dir + "/" + name);
}

// A zero-delay timer runs the step on the next pass of whichever event loop is running, a modal
// window's own loop included.
void Later(std::function<void()> step) { QTimer::singleShot(0, std::move(step)); }

void GiveUp(const char* what) {
  ADD_FAILURE() << what;
  if (TApplication* app = Application()) app->Terminate();
}

int InkIn(const QImage& image, const QRect& rect) {
  int ink = 0;
  // Clipping keeps pixel reads inside the image; the mask drops alpha, so only the colour decides
  // what counts as ink.
  QRect r = rect.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) ++ink;
  return ink;
}

}  // namespace bxtest
