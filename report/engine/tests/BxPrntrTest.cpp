// The report printer: scripted runs without a report to metafiles and to the
// fake printer back end, printing recorded pages, saved report files with
// their paper detection, direct printing of a page range, and a run built on
// a second thread while the user-interface thread reads its pages.
#include "report/engine/BxPrntr.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <atomic>
#include <cmath>
#include <thread>

#include "platform/graphics/GfxCanvas.h"
#include "platform/graphics/GfxFakePrinter.h"
#include "platform/graphics/GfxQtCanvas.h"
#include "platform/graphics/GfxQtPrinter.h"
#include "platform/graphics/GfxScreen.h"
#include "platform/os/OsTempDir.h"
#include "report/engine/BxStartup.h"
#include "report/engine/tests/BxTestSupport.h"

namespace {

using bxtest::EnsureQt;
using bxtest::ReadPgm;
using bxtest::RunCommand;

// A window that keeps every message it receives.
struct MessageLog {
  std::vector<TMessage> Messages;
  // Members are built in declaration order, so Messages exists before the window whose handler
  // appends to it can receive anything.
  gui::MessageWindow Window{[this](TMessage& m) { Messages.push_back(m); }};

  // Collects the WParam of each logged message with id `msg`, in arrival order; for example, three
  // BX_MSG_PAGES messages carrying 1, 2 and 3 give {1, 2, 3}, and no match gives an empty vector.
  std::vector<uintptr_t> Values(unsigned msg) const {
    std::vector<uintptr_t> out;
    for (const TMessage& m : Messages)
      if (m.Msg == msg) out.push_back(m.WParam);
    return out;
  }
};

// Deliver runs Qt's event loop once, so posted messages reach their windows only when a test calls
// it; checks on posted messages therefore follow a Deliver.
void Deliver() { QCoreApplication::processEvents(); }

// What a report's parent offers the printer, set by the test.
struct FakeParent : TBxPrinterParent {
  // Each override answers its field, so a test sets the answers before it hands the parent to a
  // printer; AfterPrintCalls counts AfterPrint callbacks and UserCancel keeps the last value it
  // was given.
  bool Standard = false;
  bool Progress = false;
  bool IsExporting = false;
  // Paper values are in tenths of a millimetre: the factor test below maps 254 units to 96 pixels
  // at 96 dpi, so the defaults are A4 portrait.
  int Width = 2100, Length = 2970;
  int AfterPrintCalls = 0;
  bool UserCancel = false;
  bool UseStandardPrinter() const override { return Standard; }
  int MemoryLimit() const override { return 250000; }
  bool ShowProgress() const override { return Progress; }
  bool Exporting() const override { return IsExporting; }
  int PrevInitialZoom() const override { return 100; }
  int PageWidth() const override { return Width; }
  int PageLength() const override { return Length; }
  void AfterPrint() override { ++AfterPrintCalls; }
  void SetUserCancel(bool value) override { UserCancel = value; }
};

class BxPrinterTest : public ::testing::Test {
 protected:
  // Qt and the engine start first; then a fake back end with one laser device, whose defaults also
  // carry duplex, becomes the global printer, and the printer it replaces is kept in old_.
  void SetUp() override {
    EnsureQt();
    BxEngineStartup();
    backEnd_ = std::make_shared<TFakePrinterBackEnd>();
    TFakePrinterDevice laser = TFakePrinterBackEnd::LaserPrinter(u"Laser");
    laser.Defaults.dmFields |= DM_DUPLEX;
    backEnd_->Devices.push_back(laser);
    old_ = SetPrinter(std::make_unique<TPrinter>(backEnd_));
  }
  void TearDown() override {
    // The previous global printer goes back before the engine shuts down, and Deliver then handles
    // any messages the test left queued.
    SetPrinter(std::move(old_));
    BxEngineShutdown();
    Deliver();
  }
  // Installs a back end without printers (every paper size is accepted).
  void NoPrinters() {
    // Clearing the back end's list is not enough on its own: the tests call Refresh after each
    // change to the devices so the global printer sees it.
    backEnd_->Devices.clear();
    Printer()->Refresh();
  }

  // BeginDoc, `pages` pages each marked with its number, EndDoc.
  static void ScriptedRun(TBxPrinter& printer, int pages) {
    printer.BeginDoc();
    for (int p = 1; p <= pages; ++p) {
      printer.NewPage();
      TCanvas* canvas = printer.Canvas();
      // Inside this void helper a failed ASSERT returns from the helper only, skipping EndDoc,
      // while the calling test goes on.
      ASSERT_NE(canvas, nullptr);
      canvas->Brush()->SetColor(clBlack);
      // XSize and YSize turn a paper length into canvas pixels, so the fill covers the whole
      // sheet; A4's 2100 units become about 794 pixels at 96 dpi.
      canvas->FillRect(Rect(0, 0, printer.XSize(printer.PaperWidthValue()), printer.YSize(printer.PaperLengthValue())));
      canvas->Font()->SetName(u"Arial");
      // XPos and YPos map paper positions, so page p's text sits 10 mm from the left and p × 10 mm
      // from the top.
      canvas->TextOut(printer.XPos(100), printer.YPos(100 * p), u"Oldal " + os::Utf8ToString(std::to_string(p)));
    }
    printer.EndDoc();
  }

  std::shared_ptr<TFakePrinterBackEnd> backEnd_;
  std::unique_ptr<TPrinter> old_;
};

// The run posts one BX_MSG_PAGES per finished page with its number in WParam, and the status moves
// from mpReady to mpFinished.
TEST_F(BxPrinterTest, ScriptedRunToMetafilesPostsPagesAndSavesThem) {
  os::ScopedTempDir dir("bxprntr");
  MessageLog client;
  TBxPrinter printer;
  printer.SetClient(&client.Window);
  EXPECT_EQ(printer.Status(), mpReady);
  ScriptedRun(printer, 3);
  Deliver();
  EXPECT_EQ(client.Values(BX_MSG_PAGES), (std::vector<uintptr_t>{1, 2, 3}));
  EXPECT_EQ(printer.Status(), mpFinished);
  EXPECT_EQ(printer.PageCount(), 3);
  // Page numbers start at 1: both 0 and PageCount() + 1 give null rather than an error.
  EXPECT_EQ(printer.GetPage(0), nullptr);
  EXPECT_EQ(printer.GetPage(4), nullptr);
  std::unique_ptr<TMetafile> first = printer.GetPage(1);
  ASSERT_NE(first, nullptr);
  // With the default A4 portrait paper, the recorded page is as wide as 2100 units in device
  // pixels.
  EXPECT_EQ(first->Width(), printer.XSize(2100));

  String path = os::Utf8ToString(dir.File("run.bxp"));
  printer.Save(path);
  TBxPageList saved;
  saved.LoadFromFile(path);
  EXPECT_EQ(saved.PageCount(), 3);
}

TEST_F(BxPrinterTest, PageNumberMovesOnlyWithinTheRecordedPages) {
  TBxPrinter printer;
  // With no pages recorded the request is ignored and the number stays 0; after a three-page run
  // it rests on the last page, 3, and can then move to 2.
  printer.SetPageNumber(2);
  EXPECT_EQ(printer.PageNumber(), 0);
  ScriptedRun(printer, 3);
  EXPECT_EQ(printer.PageNumber(), 3);
  printer.SetPageNumber(2);
  EXPECT_EQ(printer.PageNumber(), 2);
}

TEST_F(BxPrinterTest, ReportsStoredChoicesApplyToThePrinter) {
  TBxPrinter printer;
  TBxPrinterSettings stored;
  stored.PaperSize = TBxPaperSize::A5;
  stored.Orientation = poLandscape;
  stored.Copies = 3;
  stored.Title = u"Foglalkozások";
  // The stored choices reach the printer's own properties; A5 landscape answers 2100 × 1480, the
  // portrait 1480 × 2100 swapped.
  stored.ApplySettings(printer);
  EXPECT_EQ(printer.PaperSize(), TBxPaperSize::A5);
  EXPECT_EQ(printer.Orientation(), poLandscape);
  EXPECT_EQ(printer.Copies(), 3);
  EXPECT_EQ(printer.Title(), u"Foglalkozások");
  EXPECT_EQ(printer.PaperWidthValue(), 2100);
  EXPECT_EQ(printer.PaperLengthValue(), 1480);
}

TEST_F(BxPrinterTest, FactorsAndPositionsAtTheScreen) {
  // The expected numbers hold only at 96 dpi, so the test stops otherwise: 254 units give 96
  // pixels, and XSize(10) = 3.78 → 4 while YSize(-10) → −4, rounding symmetric about zero.
  ASSERT_EQ(gfx::ScreenPixelsPerInch(), 96);
  TBxPrinter printer;
  // The factors are read after BeginDoc, and AbortDoc then ends the run that was opened only to
  // read them.
  printer.BeginDoc();
  EXPECT_NEAR(printer.XFactor(), 96.0 / 254.0, 1e-12);
  EXPECT_EQ(printer.XPos(254), 96);
  EXPECT_EQ(printer.YPos(254), 96);
  EXPECT_EQ(printer.XSize(10), 4);
  EXPECT_EQ(printer.YSize(-10), -4);
  printer.AbortDoc();
}

TEST_F(BxPrinterTest, PaperValuesFollowTableCustomAndOrientation) {
  NoPrinters();
  TBxPrinter printer;
  struct Case { TBxPaperSize size; TPrinterOrientation orientation; int width, length; };
  // The custom width and length are set once and serve every case; Custom landscape swaps them,
  // and Default also answers 1000 × 500 when no printers are installed.
  printer.SetPaperWidth(1000);
  printer.SetPaperLength(500);
  for (const Case& c : {Case{TBxPaperSize::A4, poPortrait, 2100, 2970}, Case{TBxPaperSize::A4, poLandscape, 2970, 2100},
                        Case{TBxPaperSize::Letter, poPortrait, 2159, 2794},
                        Case{TBxPaperSize::Custom, poPortrait, 1000, 500},
                        Case{TBxPaperSize::Custom, poLandscape, 500, 1000},
                        Case{TBxPaperSize::Default, poPortrait, 1000, 500}}) {
    // Size and orientation are set together each round, so a case never inherits the previous
    // case's orientation.
    printer.SetPaperSize(c.size);
    printer.SetOrientation(c.orientation);
    EXPECT_EQ(printer.PaperWidthValue(), c.width) << int(c.size);
    EXPECT_EQ(printer.PaperLengthValue(), c.length) << int(c.size);
  }
}

// Out-of-turn calls raise EBxError with exact message texts, yet a refused BeginDoc leaves the
// running job, its canvas and its Cancelled flag as they were.
TEST_F(BxPrinterTest, CallsOutOfTurnRaise) {
  TBxPrinter printer;
  try {
    printer.NewPage();
    FAIL() << "NewPage before BeginDoc";
  } catch (const EBxError& e) {
    EXPECT_EQ(e.Message(), u"Illegal call to NewPage");
  }
  printer.BeginDoc();
  printer.NewPage();
  // Cancel only marks the run; drawing and EndDoc still work, and the one open page is stored.
  printer.Cancel();
  try {
    printer.BeginDoc();
    FAIL() << "BeginDoc twice";
  } catch (const EBxError& e) {
    EXPECT_EQ(e.Message(), u"BxPrinter not ready");
  }
  // The run goes on untouched.
  EXPECT_NE(printer.Canvas(), nullptr);
  EXPECT_TRUE(printer.Cancelled());
  printer.EndDoc();
  EXPECT_EQ(printer.PageList().PageCount(), 1);
  EXPECT_THROW(printer.NewPage(), EBxError);
  EXPECT_THROW(printer.BeginDoc(), EBxError);
  // Before a load the finished run is cleared away.
  TMemoryStream empty;
  // The empty stream fails to load, yet the status is mpReady afterwards: the finished pages are
  // dropped before reading starts, so a failed load still loses the old run.
  EXPECT_ANY_THROW(printer.LoadFromStream(empty));
  EXPECT_EQ(printer.Status(), mpReady);
  // BeginDoc is accepted again because the failed load left the printer ready.
  printer.BeginDoc();
  // Clearing the run from inside the run would free what it draws on.
  EXPECT_THROW(printer.LoadFromStream(empty), EBxError);
  EXPECT_EQ(printer.Status(), mpBusy);
  // The busy run is ended before the printer goes out of scope.
  printer.AbortDoc();
}

TEST_F(BxPrinterTest, AbortDocKeepsTheOpenPageUnlessExporting) {
  // The second NewPage closes the first page; AbortDoc then keeps the still open second page
  // unless the parent is exporting, giving 2 or 1 stored pages.
  for (bool exporting : {false, true}) {
    FakeParent parent;
    parent.IsExporting = exporting;
    TBxPrinter printer(&parent);
    printer.BeginDoc();
    printer.NewPage();
    printer.NewPage();
    printer.AbortDoc();
    EXPECT_EQ(printer.Status(), mpFinished);
    TBxPageList& store = printer.PageList();
    EXPECT_EQ(store.PageCount(), exporting ? 1 : 2) << exporting;
  }
}

TEST_F(BxPrinterTest, PrinterDestinationPrintsOnlyTheRange) {
  FakeParent parent;
  TBxPrinter printer(&parent);
  int afterPrint = 0;
  printer.SetAfterPrint([&](TObject*) { ++afterPrint; });
  printer.SetDestination(bxdPrinter);
  // Of five pages only 2 and 3 go to the job; PageCount still counts all five while the page list
  // keeps none of them.
  printer.SetFirstPage(2);
  printer.SetLastPage(3);
  printer.SetTitle(u"Jelentés");
  ScriptedRun(printer, 5);
  ASSERT_EQ(backEnd_->Jobs.size(), 1u);
  const TFakePrintJob& job = *backEnd_->Jobs[0];
  EXPECT_EQ(job.Pages.size(), 2u);
  EXPECT_TRUE(job.Ended);
  EXPECT_EQ(job.Title, u"Jelentés");
  EXPECT_EQ(printer.PageCount(), 5);
  EXPECT_EQ(printer.PageList().PageCount(), 0);  // out-of-range pages are thrown away
  // When printing, the left waste is the printer settings' left offset.
  EXPECT_EQ(printer.LeftWaste(), printer.Settings().LeftOffset());
  EXPECT_EQ(afterPrint, 1);
}

TEST_F(BxPrinterTest, DestroyedDuringItsOwnRunAbortsItsJob) {
  auto printer = std::make_unique<TBxPrinter>();
  printer->SetDestination(bxdPrinter);
  printer->BeginDoc();
  printer->NewPage();
  // Destroying the printer mid-run aborts the back end's job and leaves the global printer not
  // printing.
  printer.reset();
  ASSERT_EQ(backEnd_->Jobs.size(), 1u);
  EXPECT_TRUE(backEnd_->Jobs[0]->Aborted);
  EXPECT_FALSE(Printer()->Printing());
}

TEST_F(BxPrinterTest, LowResolutionPrinterFallsBack) {
  // At 20 dpi both factors stay at 0.37795 after BeginDoc, close to the screen's 96/254 rather
  // than 20/254; after NewPage only YFactor changes, to 1.0.
  backEnd_->Devices[0].Dpi = 20;
  Printer()->Refresh();
  TBxPrinter printer;
  printer.SetDestination(bxdPrinter);
  printer.BeginDoc();
  EXPECT_DOUBLE_EQ(printer.XFactor(), 0.37795);
  EXPECT_DOUBLE_EQ(printer.YFactor(), 0.37795);
  printer.NewPage();
  EXPECT_DOUBLE_EQ(printer.XFactor(), 0.37795);
  EXPECT_DOUBLE_EQ(printer.YFactor(), 1.0);
  printer.AbortDoc();
  ASSERT_EQ(backEnd_->Jobs.size(), 1u);
  EXPECT_TRUE(backEnd_->Jobs[0]->Aborted);
}

// A progress window that only passes the messages on.
struct TestProgress : TBxProgressWindow {
  // Statics, because the maker below is a capture-less lambda that cannot reach test locals;
  // Target must be set before Print.
  static inline MessageLog* Target = nullptr;
  static inline int Shown = 0, Hidden = 0;
  // Progress messages meant for the window land in the test's log.
  QObject* Receiver() override { return &Target->Window; }
  void Show() override { ++Shown; }
  void Hide() override { ++Hidden; }
};

TEST_F(BxPrinterTest, PrintOfRecordedPages) {
  FakeParent parent;
  parent.Progress = true;
  TBxPrinter printer(&parent);
  ScriptedRun(printer, 5);
  MessageLog progress;
  TestProgress::Target = &progress;
  TestProgress::Shown = TestProgress::Hidden = 0;
  bx::SetProgressWindowMaker([](TBxPrinter&) -> std::unique_ptr<TBxProgressWindow> {
    return std::make_unique<TestProgress>();
  });
  // Pages 2 to 4 are three pages, and progress is posted as a rounded percentage after each: 1/3 →
  // 33, 2/3 → 67, 3/3 → 100.
  printer.SetFirstPage(2);
  printer.SetLastPage(4);
  printer.Print();
  Deliver();
  ASSERT_EQ(backEnd_->Jobs.size(), 1u);
  EXPECT_EQ(backEnd_->Jobs[0]->Pages.size(), 3u);
  EXPECT_TRUE(backEnd_->Jobs[0]->Ended);
  EXPECT_EQ(progress.Values(BX_MSG_PROGRESS), (std::vector<uintptr_t>{33, 67, 100}));
  EXPECT_EQ(TestProgress::Shown, 1);
  EXPECT_EQ(TestProgress::Hidden, 1);
  EXPECT_EQ(parent.AfterPrintCalls, 1);
  // Once the print returns, the printer no longer has a client.
  EXPECT_EQ(printer.Client(), nullptr);

  // The maker is global; putting it back keeps later prints from building TestProgress windows
  // aimed at this test's log.
  bx::SetProgressWindowMaker(nullptr);
}

// The user cancels one print from its progress window; the next print of the
// same pages is a fresh request and prints them all.
TEST_F(BxPrinterTest, PrintAfterACancelledPrintPrintsEveryPage) {
  FakeParent parent;
  parent.Progress = true;
  TBxPrinter printer(&parent);
  ScriptedRun(printer, 5);
  // A function-local static is reachable from the local struct's capture-less handler, which test
  // locals are not.
  static TBxPrinter* cancelling = nullptr;
  cancelling = &printer;
  struct CancellingProgress : TBxProgressWindow {
    gui::MessageWindow Window{[](TMessage& m) {
      // Five pages post 20, 40, … so the cancel fires on the second page's message and the job is
      // aborted.
      if (m.Msg == BX_MSG_PROGRESS && m.WParam >= 40) cancelling->Cancel();
    }};
    QObject* Receiver() override { return &Window; }
    void Show() override {}
    void Hide() override {}
  };
  bx::SetProgressWindowMaker([](TBxPrinter&) -> std::unique_ptr<TBxProgressWindow> {
    return std::make_unique<CancellingProgress>();
  });
  printer.Print();
  Deliver();
  ASSERT_EQ(backEnd_->Jobs.size(), 1u);
  EXPECT_TRUE(backEnd_->Jobs[0]->Aborted);

  bx::SetProgressWindowMaker(nullptr);
  // The cancel does not carry over: the next print, with no progress window, prints all five pages
  // and ends its job.
  printer.Print();
  ASSERT_EQ(backEnd_->Jobs.size(), 2u);
  EXPECT_FALSE(backEnd_->Jobs[1]->Aborted);
  EXPECT_TRUE(backEnd_->Jobs[1]->Ended);
  EXPECT_EQ(backEnd_->Jobs[1]->Pages.size(), 5u);
  cancelling = nullptr;
}

// With a master set, Print posts BX_MSG_PRINT to the master instead of printing, as long as pages
// are recorded; SetPrintMetafile(true) prints the recorded pages directly.
TEST_F(BxPrinterTest, PrintWithMasterAsksForANewRun) {
  TBxPrinter printer;
  MessageLog master;
  printer.SetMaster(&master.Window);
  printer.Print();  // nothing recorded yet: nothing happens
  ScriptedRun(printer, 2);
  printer.Print();
  Deliver();
  EXPECT_EQ(master.Values(BX_MSG_PRINT).size(), 1u);
  EXPECT_TRUE(backEnd_->Jobs.empty());
  // The recorded pages themselves when asked to print the metafiles.
  printer.SetPrintMetafile(true);
  printer.Print();
  ASSERT_EQ(backEnd_->Jobs.size(), 1u);
  EXPECT_EQ(backEnd_->Jobs[0]->Pages.size(), 2u);
}

// Recorded pages printed to a PDF file: the file's pages, paper and text,
// and a rendered page against the metafile played onto an image.
TEST_F(BxPrinterTest, PrintOfRecordedPagesToAPdfFile) {
  os::ScopedTempDir dir("bxprntrpdf");
  std::string path = dir.File("print.pdf");
  // A Qt PDF back end at 300 dpi replaces the fake one for this test only; TearDown restores the
  // printer kept in SetUp.
  SetPrinter(std::make_unique<TPrinter>(std::shared_ptr<TPrinterBackEnd>(TQtPrinterBackEnd::PdfFile(path, 300))));
  TBxPrinter printer;
  printer.SetPaperSize(TBxPaperSize::A4);
  ASSERT_EQ(printer.PaperSize(), TBxPaperSize::A4);
  printer.BeginDoc();
  for (int p = 1; p <= 2; ++p) {
    printer.NewPage();
    TCanvas& canvas = *printer.Canvas();
    canvas.Brush()->SetColor(clBlack);
    // In paper units the block spans 200..1000 across and 200..p × 1000 down, so page 2 carries an
    // 80 × 180 mm block.
    canvas.FillRect(Rect(printer.XPos(200), printer.YPos(200), printer.XPos(1000), printer.YPos(p * 1000)));
    canvas.Brush()->SetColor(clWhite);
    canvas.Font()->SetName(u"DejaVu Sans");
    canvas.Font()->SetHeight(-printer.YSize(60));
    canvas.TextOut(printer.XPos(200), printer.YPos(2400), u"Árvíztűrő tükörfúrógép ő ű " + os::Utf8ToString(std::to_string(p)));
  }
  printer.EndDoc();
  printer.Print();

  std::string info = RunCommand("pdfinfo '" + path + "'");
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
  // 595 is A4's width in PostScript points: 210 mm / 25.4 × 72 ≈ 595.3.
  EXPECT_NE(info.find("595"), std::string::npos) << info;
  EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
  std::string text = RunCommand("pdftotext '" + path + "' -");
  EXPECT_NE(text.find("Árvíztűrő tükörfúrógép ő ű 1"), std::string::npos) << text;
  EXPECT_NE(text.find("ű 2"), std::string::npos) << text;

  // Page 2 at 20 dpi against the recorded page played onto an image of that size.
  std::string prefix = dir.File("page");
  RunCommand("pdftoppm -r 20 -gray -f 2 -l 2 '" + path + "' '" + prefix + "'");
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(ReadPgm(prefix + "-2.pgm", pixels, width, height));
  std::unique_ptr<TMetafile> page = printer.GetPage(2);
  ASSERT_NE(page, nullptr);
  // The recorded page is played onto an image the size of the rendered page, so pixels compare one
  // to one.
  QImage expected(width, height, QImage::Format_RGB32);
  expected.fill(Qt::white);
  {
    TQtCanvas canvas(&expected, gfx::ScreenDeviceCaps());
    page->Draw(canvas, Rect(0, 0, width, height));
  }
  int differing = 0, dark = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int printed = pixels[size_t(y * width + x)];
      dark += printed < 128;
      // A pixel differs only when the gray levels are more than 96 of 255 apart, which tolerates
      // edge smoothing; dark counts printed pixels below 128.
      if (std::abs(qGray(expected.pixel(x, y)) - printed) > 96) ++differing;
    }
  }
  // The block covers about a fifth of the page.
  EXPECT_GT(dark, width * height / 6);
  // At 20 dpi A4 is about 165 × 234 pixels, so fewer than about 772 may differ.
  EXPECT_LT(differing, width * height / 50) << width << " x " << height;
}

TEST_F(BxPrinterTest, ClosePreviewEndsTheRunAndTellsTheMaster) {
  TBxPrinter printer;
  MessageLog master;
  int afterPreview = 0;
  printer.SetMaster(&master.Window);
  printer.SetAfterPreview([&](TObject*) { ++afterPreview; });
  printer.BeginDoc();
  printer.SetShowingPreview(true);
  // Closing the preview cancels the run, calls AfterPreview once and hands the master
  // BX_MSG_PREVIEW_CLOSED with the printer's address in LParam.
  printer.ClosePreview(nullptr);
  EXPECT_TRUE(printer.Cancelled());
  EXPECT_EQ(afterPreview, 1);
  ASSERT_EQ(master.Messages.size(), 1u);  // sent, not posted
  EXPECT_EQ(master.Messages[0].Msg, BX_MSG_PREVIEW_CLOSED);
  EXPECT_EQ(master.Messages[0].LParam, intptr_t(&printer));
  printer.AbortDoc();
}

// Paper is detected from the saved pages: the standard sizes come back as the sizes listed, and
// the custom pages match nothing, so the B5 set beforehand stays while the orientation follows the
// page's shape.
TEST_F(BxPrinterTest, SaveAndLoadDetectThePaper) {
  NoPrinters();
  os::ScopedTempDir dir("bxprntr");
  struct Case { const char* name; TBxPaperSize size; TPrinterOrientation orientation; int width, length;
                TBxPaperSize expected; TPrinterOrientation expectedOrientation; };
  for (const Case& c : {Case{"A4", TBxPaperSize::A4, poPortrait, 0, 0, TBxPaperSize::A4Small, poPortrait},
                        Case{"A4 landscape", TBxPaperSize::A4, poLandscape, 0, 0, TBxPaperSize::A4Small, poLandscape},
                        Case{"Letter", TBxPaperSize::Letter, poPortrait, 0, 0, TBxPaperSize::Note, poPortrait},
                        Case{"100 x 50", TBxPaperSize::Custom, poPortrait, 1000, 500, TBxPaperSize::B5, poLandscape},
                        Case{"50 x 100", TBxPaperSize::Custom, poPortrait, 500, 1000, TBxPaperSize::B5, poPortrait}}) {
    SCOPED_TRACE(c.name);
    // Clearing the global flag first shows that this load is what sets it.
    bx::SetReportLoaded(false);
    TBxPrinter source;
    source.SetPaperSize(c.size);
    source.SetOrientation(c.orientation);
    source.SetPaperWidth(c.width);
    source.SetPaperLength(c.length);
    ScriptedRun(source, 2);
    String path = os::Utf8ToString(dir.File("paper.bxp"));
    source.Save(path);
    TMemoryStream bytes;
    source.PageList().SaveToStream(bytes);

    for (bool fromStream : {false, true}) {
      TBxPrinter loaded;
      loaded.SetPaperSize(TBxPaperSize::B5);  // kept when nothing matches
      // A handler is installed so the check below shows that loading clears it.
      loaded.SetOnPrintSetup([] {});
      if (fromStream) {
        bytes.SetPosition(0);
        loaded.LoadFromStream(bytes);
      } else {
        loaded.Load(path);
      }
      EXPECT_EQ(loaded.Status(), mpFinished);
      EXPECT_EQ(loaded.PageCount(), 2);
      EXPECT_TRUE(loaded.ReportLoaded());
      EXPECT_TRUE(bx::ReportLoaded());
      EXPECT_FALSE(loaded.OnPrintSetup());
      EXPECT_EQ(loaded.PaperSize(), c.expected);
      EXPECT_EQ(loaded.Orientation(), c.expectedOrientation);
      // Loaded pages are byte for byte the saved ones, whether they come from the file or from the
      // stream.
      for (int p = 1; p <= 2; ++p) EXPECT_EQ(loaded.GetPage(p)->Data(), source.GetPage(p)->Data());
    }
  }
}

TEST_F(BxPrinterTest, LoadOfDamagedFilesLosesNothing) {
  NoPrinters();
  os::ScopedTempDir dir("bxprntr");
  TBxPrinter printer;
  ScriptedRun(printer, 1);
  TMemoryStream bytes;
  printer.PageList().SaveToStream(bytes);
  String path = os::Utf8ToString(dir.File("damaged.bxp"));
  {
    // A page header claiming a huge frame: the store refuses it.
    std::vector<uint8_t> data(size_t(bytes.Size()));
    bytes.SetPosition(0);
    bytes.Read(data.data(), int64_t(data.size()));
    // The file keeps only the first half of a valid one-page save; the failed load leaves the
    // printer ready, not loaded and without pages.
    data.resize(data.size() / 2);
    TFileStream out(path, fmCreate);
    out.Write(data.data(), int64_t(data.size()));
  }
  TBxPrinter loaded;
  EXPECT_ANY_THROW(loaded.Load(path));
  EXPECT_EQ(loaded.Status(), mpReady);
  EXPECT_FALSE(loaded.ReportLoaded());
  EXPECT_EQ(loaded.GetPage(1), nullptr);
}

TEST_F(BxPrinterTest, PrintMetafileDirectPlacesPagesAtTheMargins) {
  FakeParent parent;
  TBxPrinter printer(&parent);
  ScriptedRun(printer, 3);
  // One inch and half an inch come out at 600 and 300 device pixels, within 2; the range 2..5 over
  // three pages prints pages 2 and 3.
  printer.DPLeftMargin = 254;  // one inch
  printer.DPTopmargin = 127;
  printer.PrintMetafileDirect(u"", 2, 5);  // pages 4 and 5 do not exist
  ASSERT_EQ(backEnd_->Jobs.size(), 1u);
  const TFakePrintJob& job = *backEnd_->Jobs[0];
  ASSERT_EQ(job.Pages.size(), 2u);
  for (const auto& page : job.Pages) {
    TRect bounds = page->Bounds();
    EXPECT_NEAR(bounds.Left, 600, 2);
    EXPECT_NEAR(bounds.Top, 300, 2);
  }
}

TEST_F(BxPrinterTest, PrinterIndexOutsideTheListKeepsTheSelection) {
  backEnd_->Devices.push_back(TFakePrinterBackEnd::LaserPrinter(u"Second"));
  Printer()->Refresh();
  TBxPrinter printer;
  EXPECT_EQ(printer.PrinterIndex(), 0);
  // An index outside the list raises EPrinter and the selection stays at 0; a valid index updates
  // the settings too.
  EXPECT_THROW(printer.SetPrinterIndex(5), EPrinter);
  EXPECT_EQ(printer.PrinterIndex(), 0);
  printer.SetPrinterIndex(1);
  EXPECT_EQ(printer.PrinterIndex(), 1);
  EXPECT_EQ(printer.Settings().Index(), 1);
}

// A preview factory that counts what it is asked for.
struct CountingPreview : TBxPreviewInterface {
  // The factory builds instances through a class reference, so counts live in statics; the static
  // Window gives Show an address the test can compare.
  static inline int Shown = 0, Modal = 0;
  static inline TObject Window;
  TObject* Show(TBxPrinter&) override {
    ++Shown;
    return &Window;
  }
  TObject* ShowModal(TBxPrinter&) override {
    ++Modal;
    return nullptr;
  }
};

TEST_F(BxPrinterTest, PreviewAndExportHooks) {
  TBxPrinter printer;
  int previews = 0;
  TBxExportFilter* exported = nullptr;
  CountingPreview::Shown = CountingPreview::Modal = 0;
  bx::SetPreviewFactory({});  // the start-up's standard window taken out
  printer.Preview();  // no factory, no handler: nothing shows
  EXPECT_EQ(printer.PreviewControl(), nullptr);
  bx::SetPreviewFactory(TBxClassRef<TBxPreviewInterface>::Of<CountingPreview>(u"CountingPreview"));
  printer.Preview();
  printer.PreviewModal();
  EXPECT_EQ(printer.PreviewControl(), &CountingPreview::Window);
  EXPECT_EQ(CountingPreview::Shown, 1);
  EXPECT_EQ(CountingPreview::Modal, 1);
  // The handler gets the printer as sender and takes over from the factory for both Preview and
  // PreviewModal.
  printer.SetOnPreview([&](TObject* sender) { previews += sender == &printer; });
  printer.Preview();
  printer.PreviewModal();
  EXPECT_EQ(previews, 2);
  EXPECT_EQ(CountingPreview::Shown, 1);  // the handler comes first
  printer.SetOnExportToFilter([&](TBxExportFilter* filter) { exported = filter; });
  // The test only checks that the same pointer reaches the export handler.
  printer.ExportToFilter(reinterpret_cast<TBxExportFilter*>(&previews));
  EXPECT_EQ(exported, reinterpret_cast<TBxExportFilter*>(&previews));
}

// The builder runs on a second thread; the user-interface thread reads each
// page as its message arrives.
TEST_F(BxPrinterTest, BackgroundRunWithPagesReadOnTheUserInterfaceThread) {
  auto printer = std::make_unique<TBxPrinter>();
  std::vector<int> read;
  gui::MessageWindow client([&](TMessage& m) {
    if (m.Msg != BX_MSG_PAGES) return;
    // The handler runs during Deliver on this thread, so `read` is touched by one thread only.
    if (std::unique_ptr<TMetafile> page = printer->GetPage(int(m.WParam))) read.push_back(int(m.WParam));
  });
  printer->SetClient(&client);
  std::thread first([&] { ScriptedRun(*printer, 4); });
  // Polling ends only when the run has finished and all four pages have been read, since the last
  // page's message can arrive after the status changes.
  while (printer->Status() != mpFinished || read.size() < 4) {
    // The page still being drawn is counted before it is stored: asking
    // for it gives nothing or the stored page, never an error.
    if (printer->Status() == mpBusy) printer->GetPage(printer->PageCount());
    Deliver();
    std::this_thread::yield();
  }
  first.join();
  EXPECT_EQ(read, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(BxPrinterTest, DestructionWaitsForTheBuilder) {
  auto printer = std::make_unique<TBxPrinter>();
  // `started` ensures BeginDoc has run before the printer is destroyed.
  std::atomic<bool> started{false};
  std::atomic<int> pagesAfterCancel{0};
  std::thread builder([&] {
    TBxPrinter& p = *printer;
    p.BeginDoc();
    started = true;
    // The loop ends only when destroying the printer cancels the run; the reset then waits for the
    // builder, which draws one more page and calls EndDoc against a printer that still exists.
    while (!p.Cancelled()) {
      p.NewPage();
      p.Canvas()->Rectangle(0, 0, 10, 10);
      std::this_thread::yield();
    }
    // Still drawing after the cancel: the printer must still be there.
    p.NewPage();
    p.Canvas()->Rectangle(0, 0, 10, 10);
    ++pagesAfterCancel;
    p.EndDoc();
  });
  while (!started) std::this_thread::yield();
  printer.reset();
  builder.join();
  // Exactly one page is drawn after the cancel, so the builder left its loop once and finished
  // before destruction completed.
  EXPECT_EQ(pagesAfterCancel, 1);
}

}  // namespace
