// The report's entry points over real reports (labels, shapes, data texts
// and system data over the in-memory data set): the preview through the
// tests' preview window and its wait, printing to the fake back end and to
// the PDF-file printer, export to a recording filter, preparing, the print
// dialog of the printer setup, the messages from printer and preview, and
// every entry point called during a run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "platform/graphics/GfxQtPrinter.h"
#include "platform/gui/GuiStdCtrls.h"
#include "platform/os/OsTempDir.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxPrintDialog.h"
#include "report/engine/tests/BxEntryFixture.h"
#include "report/engine/tests/BxTestSupport.h"

namespace {

using bxtest::Previews;
using Pages = std::vector<std::vector<String>>;

// Linear search over the texts: true as soon as one equals `text`; an empty list gives false.
bool Has(const std::vector<String>& texts, const String& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Raises when it prints for the `FailAt`th time.
class FailingPrintable : public TBxPrintable {
 public:
  using TBxPrintable::TBxPrintable;
  // At 0 it never raises, because the counter is already 1 at the first print.
  int FailAt = 0;
  // Every call is counted, and only the call that brings the count to exactly FailAt raises. For
  // example, with FailAt 14 the 14th print throws and the 15th and later prints pass again.
  void Print(int, int) override {
    if (++printed_ == FailAt) throw EBxError(u"A vezérlő nem nyomtatható");
  }

 private:
  int printed_ = 0;
};

// A progress window that only keeps what it is told.
struct ProgressLog {
  int Made = 0;
  int Shown = 0;
  String Caption;
};
// Global so that the windows made by the installed maker can report back. SetUp and each export
// case reset it, so counts never carry over.
ProgressLog gProgress;

// Counts each Show, keeps the last caption set, and ignores Hide, so a run's progress window
// leaves only numbers to check.
struct LoggedProgress : TBxProgressWindow {
  // Handed out by Receiver; it lives exactly as long as the window that owns it.
  QObject receiver;
  QObject* Receiver() override { return &receiver; }
  void Show() override { ++gProgress.Shown; }
  void Hide() override {}
  void SetCaption(const String& caption) override { gProgress.Caption = caption; }
};

class BrisaRptEntryTest : public bxtest::EntryFixture {
 protected:
  void SetUp() override {
    EntryFixture::SetUp();
    // Starts every test with no windows made or shown and an empty caption.
    gProgress = ProgressLog{};
  }
  static void LogProgressWindows() {
    // Installs a maker that counts each progress window requested and hands back a logging one
    // instead of a real window.
    bx::SetProgressWindowMaker([](TBxPrinter&) -> std::unique_ptr<TBxProgressWindow> {
      ++gProgress.Made;
      return std::make_unique<LoggedProgress>();
    });
  }
  // A printable on the detail band that raises on its `failAt`th print.
  FailingPrintable* FailOn(TBrisaRep& report, int failAt) {
    // The printable is owned by owner_, not by the report; only its parent is the report's detail
    // band.
    auto* failing = new FailingPrintable(owner_.get());
    failing->SetParent(report.Bands()->DetailBand());
    failing->FailAt = failAt;
    return failing;
  }
};

// ---- preview ----

// The wait ends when the window closes; a second preview meanwhile and a
// print request from the window both happen inside the wait.
TEST_F(BrisaRptEntryTest, PreviewWaitsForTheWindowAndPrintsFromInside) {
  // Here 25 rows at 10 per page give the 3 pages checked at the close.
  TBrisaRep& report = MakeReport(25, 10);
  int afterPreview = 0;
  TBxPrinterStatus statusAtClose = mpReady;
  int pagesAtClose = 0, showsDuringWait = -1;
  size_t jobsAtClose = 0;
  report.OnAfterPreview = [&](TObject* sender) {
    EXPECT_EQ(sender, &report);
    // The handler fires twice, once when the pages are built and once at the close. Only the first
    // call schedules the print and the close.
    if (++afterPreview > 1) return;
    // The pages are all built: the window asks for a print, then closes.
    gui::PostMessage(report.Handle(), BX_MSG_PRINT, 0, 0);
    // Closed once the print has run (a close during it would cancel it).
    auto close = std::make_shared<std::function<void()>>();
    *close = [&, close] {
      // The closer reschedules itself through a zero-delay timer until the print has run, that is,
      // until the report is available again and a job is recorded. It holds a shared pointer to
      // itself, and clearing it after the close breaks that cycle.
      if (!report.Available || backEnd_->Jobs.empty()) {
        QTimer::singleShot(0, *close);
        return;
      }
      report.Preview();  // one is open: nothing happens
      // The state is read before the close, because the close releases the report's printer.
      showsDuringWait = Previews().Shows;
      statusAtClose = report.BxPrinter()->Status();
      pagesAtClose = report.BxPrinter()->PageCount();
      jobsAtClose = backEnd_->Jobs.size();
      Previews().Last()->Close();
      *close = nullptr;
    };
    // The first attempt fires inside Preview's wait, because Preview does not return before the
    // window closes.
    QTimer::singleShot(0, *close);
  };
  report.Preview();
  EXPECT_EQ(Previews().Shows, 1);
  EXPECT_EQ(showsDuringWait, 1);
  EXPECT_EQ(statusAtClose, mpFinished);
  EXPECT_EQ(pagesAtClose, 3);
  // The window's close took the printer away from the report.
  EXPECT_EQ(report.BxPrinter(), nullptr);
  // The print request ran the report to the printer from inside the wait.
  ASSERT_EQ(jobsAtClose, 1u);
  // The print from inside the wait sent all three built pages and ended its document.
  EXPECT_EQ(backEnd_->Jobs[0]->Pages.size(), 3u);
  EXPECT_TRUE(backEnd_->Jobs[0]->Ended);
  EXPECT_EQ(afterPreview, 2);  // built, and closed
}

// Closed while page 2 is built (from a handler of the run itself): the run
// is cancelled, its document aborted, and Preview returns.
TEST_F(BrisaRptEntryTest, ClosingThePreviewDuringTheBuildCancelsTheRun) {
  // 60 rows make a 6-page report, and the close at page 2 stops it well before the end.
  TBrisaRep& report = MakeReport(60, 10);
  int availableAfterRun = -1, pagesAfterRun = -1;
  report.OnStartPage = [&](TObject*) {
    if (report.PageNumber == 2) Previews().Last()->Close();
  };
  report.OnAfterPreview = [&](TObject*) {
    // Records only the first call that still sees a printer. The later call at the close finds it
    // released.
    if (availableAfterRun >= 0 || !report.BxPrinter()) return;
    availableAfterRun = report.BxPrinter()->AvailablePages();
    pagesAfterRun = report.BxPrinter()->PageCount();
  };
  report.Preview();
  EXPECT_TRUE(report.Cancelled);
  EXPECT_EQ(report.BxPrinter(), nullptr);
  EXPECT_TRUE(report.Available);
  // Aborted: the page open at the cancel is stored, yet never announced as
  // an ended document's last page is.
  EXPECT_EQ(pagesAfterRun, 2);
  EXPECT_EQ(availableAfterRun, 1);
}

// The 14th print of the failing control falls inside the 25-row run. Preview swallows the
// exception, hides its window and releases the printer on both sides.
TEST_F(BrisaRptEntryTest, AControlThatRaisesClosesThePreviewAndNothingPassesOut) {
  TBrisaRep& report = MakeReport(25, 10);
  FailOn(report, 14);
  EXPECT_NO_THROW(report.Preview());
  ASSERT_EQ(Previews().Shows, 1);
  EXPECT_FALSE(Previews().Last()->Visible());
  EXPECT_EQ(Previews().Last()->Preview->BxPrinter(), nullptr);
  EXPECT_EQ(report.BxPrinter(), nullptr);
  EXPECT_TRUE(report.Available);
}

TEST_F(BrisaRptEntryTest, PreviewModalBuildsEveryPageFirst) {
  TBrisaRep& report = MakeReport(25, 10);
  int pages = 0;
  TBxPrinterStatus status = mpReady;
  bool bound = false;
  // Runs once the modal window shows. By then the run has built all pages, so the printer is
  // finished and already bound to the window.
  Previews().OnShowModal = [&](bxtest::TestPreviewForm& window) {
    pages = report.BxPrinter()->PageCount();
    status = report.BxPrinter()->Status();
    bound = window.Preview->BxPrinter() == report.BxPrinter() && report.BxPrinter()->ShowingPreview();
  };
  report.PreviewModal();
  EXPECT_EQ(Previews().ModalShows, 1);
  EXPECT_EQ(status, mpFinished);
  EXPECT_EQ(pages, 3);
  EXPECT_TRUE(bound);
  // The modal window closed: its close released the printer.
  EXPECT_EQ(report.BxPrinter(), nullptr);
}

// ---- printing ----

TEST_F(BrisaRptEntryTest, PrintSendsEveryPageAndPutsTheEarlierPrinterBack) {
  TBrisaRep& report = MakeReport(25, 10);
  // Prepare first leaves a printer on the report, so the check at the end can show that Print used
  // another one and restored this one.
  report.Prepare();
  TBxPrinter* earlier = report.BxPrinter();
  ASSERT_NE(earlier, nullptr);
  int afterPrint = 0;
  report.OnAfterPrint = [&](TObject*) { ++afterPrint; };
  report.Print();
  ASSERT_EQ(backEnd_->Jobs.size(), 1u);
  EXPECT_TRUE(backEnd_->Jobs[0]->Ended);
  Pages pages = JobTexts();
  ASSERT_EQ(pages.size(), 3u);
  // Each of the three printed pages carries its own page number text and the footer text.
  for (int p = 0; p < 3; ++p) {
    EXPECT_TRUE(Has(pages[size_t(p)], u"Oldal " + os::IntToStr(p + 1))) << p;
    EXPECT_TRUE(Has(pages[size_t(p)], u"A lábléc")) << p;
  }
  EXPECT_TRUE(Has(pages[2], u"Sor A25"));
  EXPECT_EQ(report.BxPrinter(), earlier);
  EXPECT_EQ(earlier->PageCount(), 3);
  // At least one call is required; the exact number of after-print calls is not pinned down.
  EXPECT_GE(afterPrint, 1);
}

TEST_F(BrisaRptEntryTest, PrintToThePdfFilePrinter) {
  os::ScopedTempDir dir;
  const std::string path = dir.Path() + "/report.pdf";
  // SetPrinter returns the printer it replaces, which is put back once the print is done.
  std::unique_ptr<TPrinter> fake =
      SetPrinter(std::make_unique<TPrinter>(std::shared_ptr<TPrinterBackEnd>(TQtPrinterBackEnd::PdfFile(path, 300))));
  TBrisaRep& report = MakeReport(25, 10);
  report.SetShowProgress(false);
  report.Print();
  SetPrinter(std::move(fake));
  // The PDF must have three pages and contain the listed texts, including the accented label.
  ExpectPdf(path, 3, {"Árvíztűrő tükörfúrógép ő ű", "Oldal 3", "Sor A25"});
}

TEST_F(BrisaRptEntryTest, WithoutPrintersNothingPrintsAndTheEarlierPrinterStays) {
  TBrisaRep& report = MakeReport(5, 10);
  report.Prepare();
  TBxPrinter* earlier = report.BxPrinter();
  // The back end is given no printers, so Print finds none to print on.
  auto none = std::make_shared<TFakePrinterBackEnd>();
  std::unique_ptr<TPrinter> fake = SetPrinter(std::make_unique<TPrinter>(none));
  report.Print();
  SetPrinter(std::move(fake));
  EXPECT_TRUE(none->Jobs.empty());
  EXPECT_TRUE(backEnd_->Jobs.empty());
  EXPECT_EQ(report.BxPrinter(), earlier);
  // The earlier printer keeps its single page, since 5 rows fit on one 10-row page.
  EXPECT_EQ(earlier->PageCount(), 1);
}

TEST_F(BrisaRptEntryTest, AFailingPrintPassesItsExceptionOnWithTheEarlierPrinterBack) {
  TBrisaRep& report = MakeReport(25, 10);
  report.Prepare();
  TBxPrinter* earlier = report.BxPrinter();
  // The control is added after Prepare, so only the new run of Print meets the raise, at the 5th
  // print.
  FailOn(report, 5);
  // Unlike Preview, Print lets the exception out, and only after restoring the earlier printer.
  EXPECT_THROW(report.Print(), EBxError);
  EXPECT_EQ(report.BxPrinter(), earlier);
  EXPECT_TRUE(report.Available);
}

// ---- export ----

TEST_F(BrisaRptEntryTest, ExportHandsTheFilterEveryPageOnATemporaryPrinter) {
  LogProgressWindows();
  struct Case {
    bool progress;
    int windows;
    const char16_t* caption;
  } cases[] = {{false, 0, u""}, {true, 1, u"Export Progress"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progress);
    gProgress = ProgressLog{};
    // A fresh report for each case, named differently per case.
    TBrisaRep& report = MakeReport(25, 10, c.progress ? u"P" : u"Q");
    report.SetShowProgress(c.progress);
    report.Prepare();
    TBxPrinter* earlier = report.BxPrinter();
    std::vector<int> recorded;
    TBxPrinter* temporary = nullptr;
    // Each page start records the printer in use and its page count at that moment.
    report.OnStartPage = [&](TObject*) {
      temporary = report.BxPrinter();
      recorded.push_back(report.BxPrinter()->PageCount());
    };
    bxtest::CallFilter filter;
    report.ExportToFilter(&filter);
    // The filter must see exactly this order of calls, from Start to Finish.
    const std::vector<String> calls = {u"Start",   u"EndPage", u"NewPage", u"EndPage", u"NewPage",
                                       u"EndPage", u"NewPage", u"EndPage", u"Finish"};
    EXPECT_EQ(filter.Calls, calls);
    EXPECT_TRUE(Has(filter.Texts, u"Oldal 3"));
    EXPECT_NE(temporary, earlier);
    // The temporary printer recorded page 1 and no other.
    EXPECT_EQ(recorded, (std::vector<int>{1, 1, 1}));
    // After the export the report is back on its prepared printer and is no longer exporting. The
    // filter was given the report as owner and that printer as the original.
    EXPECT_EQ(report.BxPrinter(), earlier);
    EXPECT_FALSE(report.Exporting());
    EXPECT_TRUE(report.FinalPass);
    EXPECT_EQ(filter.Owner(), &report);
    EXPECT_EQ(filter.OriginalBxPrinter(), earlier);
    EXPECT_EQ(gProgress.Made, c.windows);
    EXPECT_EQ(gProgress.Shown, c.windows);
    EXPECT_EQ(gProgress.Caption, c.caption);
  }
}

// ---- preparing ----

TEST_F(BrisaRptEntryTest, PreparedPagesStayAndSaveAndLoadBack) {
  os::ScopedTempDir dir;
  TBrisaRep& report = MakeReport(25, 10);
  report.Prepare();
  ASSERT_NE(report.BxPrinter(), nullptr);
  // The prepared printer stays loaded after Prepare, and the report's handle is its master.
  EXPECT_TRUE(report.BxPrinter()->ReportLoaded());
  EXPECT_EQ(report.BxPrinter()->Master(), report.Handle());
  const Pages built = PageTexts(*report.BxPrinter());
  ASSERT_EQ(built.size(), 3u);
  // A non-ASCII file name, converted from UTF-8, for the save and load round trip.
  const String file = os::Utf8ToString(dir.Path() + "/jelentés.bxp");
  report.BxPrinter()->Save(file);
  TBxPrinter loaded;
  // A separate printer loaded from the file must yield the same texts page by page.
  loaded.Load(file);
  EXPECT_EQ(PageTexts(loaded), built);
}

// ---- printer setup ----

TEST_F(BrisaRptEntryTest, PrinterSetupCancelledChangesNothing) {
  TBrisaRep& report = MakeReport(5, 10);
  report.PrinterSettings().FirstPage = 4;
  report.PrinterSettings().Copies = 2;
  // The copies typed into the dialog are dropped because the answer is a cancel.
  AnswerPrintDialog([](TPrintDialogForm& form) { form.CopiesEdit->SetText(u"5"); }, false);
  report.PrinterSetup();
  // Tag reads 1 after a cancelled dialog and 0 after an accepted one.
  EXPECT_EQ(report.Tag(), 1);
  EXPECT_EQ(report.PrinterSettings().FirstPage, 4);
  EXPECT_EQ(report.PrinterSettings().Copies, 2);
  // The user settings keep 1 copy, so nothing from the cancelled dialog reached them.
  EXPECT_EQ(report.UserPrinterSettings().Copies, 1);
}

TEST_F(BrisaRptEntryTest, PrinterSetupTakesThePageRangeAndOffersTheLastRunsPages) {
  struct Case {
    int rows;
    const char16_t *from, *to;
    bool pages;
    int first, last;
    const char16_t *offeredFrom, *offeredTo;
  } cases[] = {
      {65, u"2", u"3", true, 2, 3, u"1", u"7"},  // seven pages prepared
      {65, u"2", u"3", false, 0, 0, u"1", u"7"},
      {0, u"2", u"3", true, 2, 3, nullptr, nullptr},  // nothing prepared: 0 to 9999
  };
  for (const Case& c : cases) {
    // Each case gets its own report, named from its row count and mode.
    TBrisaRep& report = MakeReport(c.rows, 10, os::IntToStr(c.rows) + (c.pages ? u"p" : u"a"));
    // The empty case is not prepared, and its offered range is not checked.
    if (c.rows > 0) report.Prepare();
    String offeredFrom, offeredTo;
    AnswerPrintDialog(
        [&](TPrintDialogForm& form) {
          offeredFrom = form.FromEdit->Text();
          offeredTo = form.ToEdit->Text();
          if (c.pages) {
            form.PagesButton->SetChecked(true);
            form.FromEdit->SetText(c.from);
            form.ToEdit->SetText(c.to);
          } else {
            // Choosing all pages leaves FirstPage and LastPage at 0.
            form.AllButton->SetChecked(true);
          }
        },
        true);
    report.PrinterSetup();
    EXPECT_EQ(report.Tag(), 0);
    if (c.offeredFrom) {
      EXPECT_EQ(offeredFrom, c.offeredFrom);
      EXPECT_EQ(offeredTo, c.offeredTo);
    }
    EXPECT_EQ(report.PrinterSettings().FirstPage, c.first);
    EXPECT_EQ(report.PrinterSettings().LastPage, c.last);
  }
}

TEST_F(BrisaRptEntryTest, UserPrinterSettingsTakeTheDialogsAnswers) {
  TBrisaRep& report = MakeReport(5, 10);
  AnswerPrintDialog(
      [](TPrintDialogForm& form) {
        for (TComboBox* box : {form.SourceBox, form.DuplexBox, form.QualityBox, form.OrientationBox})
          if (box->Items()->Count() > 1) box->SetItemIndex(box->Items()->Count() - 1);
        form.ColorBox->SetChecked(!form.ColorBox->Checked());
        form.CollateBox->SetChecked(true);
        form.CopiesEdit->SetText(u"3");
      },
      true);
  report.PrinterSetup();
  ASSERT_EQ(report.Tag(), 0);
  // Copied after the dialog, so each user setting is compared with what the dialog left in the
  // device mode.
  const TDeviceMode mode = *Printer()->DeviceMode();
  const TBrisaRepPrinterSettings& user = report.UserPrinterSettings();
  EXPECT_EQ(user.CustomBinCode, mode.dmDefaultSource);
  EXPECT_EQ(user.ExtendedDuplex, mode.dmDuplex);
  // Duplex is true for any duplex mode other than simplex.
  EXPECT_EQ(user.Duplex, mode.dmDuplex != DMDUP_SIMPLEX);
  EXPECT_EQ(user.PrintQuality, mode.dmPrintQuality);
  EXPECT_EQ(user.ColorOption, mode.dmColor);
  EXPECT_NE(user.Collate, 0);
  EXPECT_EQ(user.Copies, 3);
  EXPECT_EQ(report.PrinterSettings().Copies, 3);
  EXPECT_EQ(user.Orientation, mode.dmOrientation == DMORIENT_LANDSCAPE ? poLandscape : poPortrait);
  EXPECT_EQ(report.Page()->Orientation(), user.Orientation);
  EXPECT_EQ(user.OutputBin, bx::BinOfDialog(mode.dmDefaultSource, TBxBin::Auto));
  EXPECT_EQ(report.PrinterSettings().PrinterIndex, Printer()->PrinterIndex());
}

TEST(BrisaRptBins, TheDialogsBinCodeFindsItsBin) {
  for (int i = 0; i < kBxBinCount; ++i) {
    const TBxBin bin = TBxBin(i);
    // Each bin's code, and the same code plus 256, must map to the bin BinOfCode finds for that
    // code, or to the bin itself when BinOfCode finds none.
    EXPECT_EQ(bx::BinOfDialog(BinCode(bin), TBxBin::Auto), BinOfCode(BinCode(bin)).value_or(bin)) << i;
    EXPECT_EQ(bx::BinOfDialog(BinCode(bin) + 256, TBxBin::Auto), BinOfCode(BinCode(bin)).value_or(bin)) << i;
  }
  // An unknown code falls back to the default that was passed in.
  EXPECT_EQ(bx::BinOfDialog(9999, TBxBin::Manual), TBxBin::Manual);
}

// ---- messages ----

TEST_F(BrisaRptEntryTest, MessagesReleaseCancelAndTakeTheDesignPicture) {
  TBrisaRep& report = MakeReport(25, 10);
  report.Prepare();
  // Page 1 available, told to the report as a printer's client.
  gui::SendMessage(report.Handle(), BX_MSG_PAGES, 2, 0);
  EXPECT_EQ(report.PreviewPage(), nullptr);
  gui::SendMessage(report.Handle(), BX_MSG_PAGES, 1, 0);
  ASSERT_NE(report.PreviewPage(), nullptr);
  std::vector<String> picture;
  for (const bxtest::TextRec& t : bxtest::TextsOf(*report.PreviewPage())) picture.push_back(t.Text);
  // The exposed preview page shows the same texts as the printer's first page.
  EXPECT_EQ(picture, PageTexts(*report.BxPrinter())[0]);
  // The preview closed: the printer goes.
  gui::SendMessage(report.Handle(), BX_MSG_PREVIEW_CLOSED, 0, 0);
  EXPECT_EQ(report.BxPrinter(), nullptr);
  // During a run it cancels the run instead.
  report.OnStartPage = [&](TObject*) {
    if (report.PageNumber == 2) gui::SendMessage(report.Handle(), BX_MSG_PREVIEW_CLOSED, 0, 0);
  };
  // A second run whose page 2 sends the close message. The run stops cancelled, and the printer
  // stays with the 2 pages built so far.
  report.Prepare();
  EXPECT_TRUE(report.Cancelled);
  ASSERT_NE(report.BxPrinter(), nullptr);
  EXPECT_EQ(report.BxPrinter()->PageCount(), 2);
}

// ---- during a run ----

TEST_F(BrisaRptEntryTest, EveryEntryPointDoesNothingDuringARunOfTheSameReport) {
  TBrisaRep& report = MakeReport(25, 10);
  report.SetShowProgress(false);
  TBxPrinter* running = nullptr;
  bool same = true;
  // From inside the run at page 2, every entry point is called in turn. None may swap the printer,
  // feed the filter, start a job, show a preview or start a thread.
  report.OnStartPage = [&](TObject*) {
    if (report.PageNumber != 2) return;
    running = report.BxPrinter();
    bxtest::CallFilter filter;
    report.Print();
    report.Preview();
    report.PreviewModal();
    report.Prepare();
    report.ExportToFilter(&filter);
    report.PrintBackground();
    report.PreviewModeless();
    same = report.BxPrinter() == running && filter.Calls.empty();
  };
  report.Prepare();
  EXPECT_TRUE(same);
  EXPECT_EQ(report.BxPrinter(), running);
  // The run itself goes on to build all three pages.
  EXPECT_EQ(report.BxPrinter()->PageCount(), 3);
  EXPECT_TRUE(backEnd_->Jobs.empty());
  EXPECT_EQ(Previews().Shows + Previews().ModalShows, 0);
  EXPECT_EQ(report.BGThread(), nullptr);
}

// ---- the XML document viewer ----

struct XDocumentLog {
  TBxXDocumentOptions Options;
  int Views = 0, ModalViews = 0;
};
// Global so that the viewers made by the registered maker can record the options and the calls
// they received.
XDocumentLog gXDocument;

struct LoggedXDocument : TBxXDocumentView {
  void ViewReport(TCustomBrisaRep&) override {
    gXDocument.Options = Options;
    ++gXDocument.Views;
  }
  void ViewReportModal(TCustomBrisaRep&) override {
    gXDocument.Options = Options;
    ++gXDocument.ModalViews;
  }
  void ViewCompositeReport(TBxCompositeReport&) override {}
};

TEST_F(BrisaRptEntryTest, PreviewXmlOpensTheRegisteredViewerWithTheReportsOptions) {
  TBrisaRep& report = MakeReport(5, 10);
  // No maker is registered yet, so there is nothing to open.
  report.PreviewXML(true);  // nothing registered: nothing shows
  EXPECT_EQ(gXDocument.ModalViews, 0);
  bx::SetXDocumentMaker([](TComponent*) -> std::unique_ptr<TBxXDocumentView> {
    return std::make_unique<LoggedXDocument>();
  });
  // A width of 0 reaches the viewer as 500, while the height of 320 passes through unchanged.
  report.SetPreviewWidth(0);
  report.SetPreviewHeight(320);
  report.PrevShowThumbs = false;
  report.PreviewLeft = 12;
  report.PrevInitialZoomValue = 1;
  report.PreviewXML(true);
  report.PreviewXML(false);
  EXPECT_EQ(gXDocument.ModalViews, 1);
  EXPECT_EQ(gXDocument.Views, 1);
  EXPECT_EQ(gXDocument.Options.InitialWidth, 500);
  EXPECT_EQ(gXDocument.Options.InitialHeight, 320);
  EXPECT_FALSE(gXDocument.Options.ShowThumbnails);
  EXPECT_TRUE(gXDocument.Options.ShowSearch);
  EXPECT_EQ(gXDocument.Options.InitialLeft, 12);
  EXPECT_EQ(gXDocument.Options.InitialZoomState, 1);
  // With zoom state 1 the initial zoom arrives as 100.
  EXPECT_EQ(gXDocument.Options.InitialZoom, 100.0);
}

}  // namespace
