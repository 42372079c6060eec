// The standard preview window over real reports: navigation, zoom, keys,
// status bar, search, save and load, print and the report's veto. The
// window is driven from the report's AfterPreview, while the preview waits.
#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "platform/graphics/GfxQtPrinter.h"
#include "platform/gui/GuiButtons.h"
#include "platform/gui/GuiClipboard.h"
#include "platform/gui/GuiComCtrls.h"
#include "platform/gui/GuiGrids.h"
#include "platform/gui/GuiPrintDialog.h"
#include "platform/gui/GuiKeys.h"
#include "platform/gui/GuiMenus.h"
#include "platform/gui/GuiStdCtrls.h"
#include "platform/gui/GuiStrings.h"
#include "platform/gui/GuiText.h"
#include "platform/os/OsString.h"
#include "platform/os/OsTempDir.h"
#include "report/engine/BxComposite.h"
#include "report/engine/tests/BxEntryFixture.h"

namespace bxtest {
namespace {

// A key pressed and released on `target`, as the user's keyboard would.
void PressKey(QWidget* target, int key, const QString& text = QString(),
              Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QCoreApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QCoreApplication::sendEvent(target, &release);
}

// A filter a caller registers for "HTM": it notes the file it was made for
// and the texts it was given.
class NotingFilter : public TBxExportFilter {
 public:
  explicit NotingFilter(String fileName) : TBxExportFilter(std::move(fileName)) {}
  static std::vector<String>& Files() {
    static std::vector<String> files;
    return files;
  }
  static std::vector<String>& Texts() {
    static std::vector<String> texts;
    return texts;
  }
  String GetFileExtension() const override { return u"HTM"; }
  String GetName() const override { return u"Teszt weblap"; }
  void Start(int w, int h, TFont* font) override {
    TBxExportFilter::Start(w, h, font);
    Files().push_back(Filename());
  }
  void TextOut(double, double, TFont*, TColor, TAlignment, const String& text) override { Texts().push_back(text); }
};

// Answers the next file dialog with `path` and the filter numbered
// `filterIndex` (from 1), noting its title and filters.
struct FileAnswer {
  QString title;
  QStringList filters;
};
std::shared_ptr<FileAnswer> AnswerFileDialog(const String& path, int filterIndex) {
  auto seen = std::make_shared<FileAnswer>();
  Later([seen, path, filterIndex] {
    auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!d) return GiveUp("no file dialog");
    seen->title = d->windowTitle();
    seen->filters = d->nameFilters();
    d->selectNameFilter(seen->filters.value(filterIndex - 1));
    d->selectFile(gfx::ToQString(path));
    static_cast<QDialog*>(d)->accept();
  });
  return seen;
}

class StandardPreviewTest : public EntryFixture {
 protected:
  void SetUp() override {
    EntryFixture::SetUp();
    bx::SetPreviewFactory(
        TBxClassRef<TBxPreviewInterface>::Of<TBxStandardPreviewInterface>(u"TBxStandardPreviewInterface"));
    bx::SetReportLoaded(false);
  }

  // Previews `report` and runs `drive` on the open window; the window is
  // closed afterwards unless `drive` closed it.
  void PreviewWith(TBrisaRep& report, const std::function<void(TBxStandardPreview&)>& drive) {
    bool ran = false;
    report.OnAfterPreview = [&](TObject*) {
      if (ran) return;
      auto* control = dynamic_cast<TBxPreview*>(report.BxPrinter()->PreviewControl());
      ASSERT_NE(control, nullptr);
      auto* window = dynamic_cast<TBxStandardPreview*>(control->Owner());
      ASSERT_NE(window, nullptr);
      ran = true;
      // The run's last page-available message enables the actions.
      EXPECT_TRUE(PumpUntil([&] { return window->Print->Enabled(); }, 200));
      drive(*window);
      if (report.BxPrinter() && report.BxPrinter()->ShowingPreview()) window->Close();
    };
    report.Preview();
    EXPECT_TRUE(ran);
    QCoreApplication::processEvents();
  }

  // The standard window showing `report`'s printer.
  static TBxStandardPreview* WindowOf(TBrisaRep& report) {
    if (!report.BxPrinter()) return nullptr;
    auto* control = dynamic_cast<TBxPreview*>(report.BxPrinter()->PreviewControl());
    return control ? dynamic_cast<TBxStandardPreview*>(control->Owner()) : nullptr;
  }

  static String Panel(TBxStandardPreview& w, int i) { return w.StatusBar->Panels()->Items(i)->Text(); }
  static std::vector<String> Results(TBxStandardPreview& w) {
    std::vector<String> items;
    for (int i = 0; i < w.SearchResultBox->Items()->Count(); ++i) items.push_back(w.SearchResultBox->Items()->Strings(i));
    return items;
  }
};

TEST_F(StandardPreviewTest, NavigationZoomKeysAndStatusBar) {
  TBrisaRep& report = MakeReport(10, 2);
  PreviewWith(report, [&](TBxStandardPreview& w) {
    ASSERT_EQ(w.BxPrinter()->PageCount(), 5);
    EXPECT_EQ(w.Caption(), u"Report Preview : Jelentés A");
    EXPECT_TRUE(w.Print->Enabled());
    EXPECT_FALSE(w.CancelButton->Enabled());
    EXPECT_EQ(Panel(w, 1), u"Page 1 of 5");
    EXPECT_EQ(Panel(w, 3), u"Jelentés A");

    struct Step {
      std::function<void()> act;
      int page;
    } steps[] = {
        {[&] { w.nextPage->Click(); }, 2},
        {[&] { w.LastPage->Click(); }, 5},
        {[&] { w.PreviewKey(VK_NEXT, {}); }, 5},  // Page Down on the last page
        {[&] { w.PreviousPage->Click(); }, 4},
        {[&] { w.FirstPage->Click(); }, 1},
        {[&] { w.PreviewKey(VK_END, {}); }, 5},
        {[&] { w.PreviewKey(VK_HOME, {}); }, 1},
        {[&] { w.PreviewKey(VK_NEXT, TShiftState{ssCtrl}); }, 5},
        {[&] { w.PreviewKey(VK_PRIOR, TShiftState{ssCtrl}); }, 1},
        {[&] { w.PreviewKey(VK_NEXT, {}); }, 2},
        {[&] { w.GotoPageText(u"4"); }, 4},
        {[&] { w.GotoPageText(u"kettő"); }, 1},
        {[&] { w.GotoPageText(u"3"); }, 3},
        {[&] { w.GotoPageText(u"9"); }, 1},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
      steps[i].act();
      EXPECT_EQ(w.BxPreview->PageNumber(), steps[i].page) << "step " << i;
      EXPECT_EQ(w.ThumbGrid->Row(), steps[i].page - 1) << "the thumbnail follows, step " << i;
    }
    EXPECT_EQ(Panel(w, 1), u"Page 1 of 5");

    // Zoom: the menu item's name gives the zoom.
    w.Zoom100->Click();
    EXPECT_EQ(Panel(w, 2), u"100%");
    auto* item = dynamic_cast<TMenuItem*>(w.FindComponent(u"N150"));
    ASSERT_NE(item, nullptr);
    item->Click();
    EXPECT_EQ(w.BxPreview->Zoom(), 150);
    EXPECT_EQ(Panel(w, 2), u"150%");

    // Up arrow at the top of page 3 goes to the bottom of page 2; at the
    // top of page 1 it stays at 0; the wheel scrolls as the arrows.
    TControlScrollBar* bar = w.BxPreview->VertScrollBar();
    w.GotoPageText(u"3");
    bar->SetPosition(0);
    w.PreviewKey(VK_UP, {});
    EXPECT_EQ(w.BxPreview->PageNumber(), 2);
    EXPECT_GT(bar->Position(), 0);
    w.PreviewKey(VK_HOME, {});
    bar->SetPosition(0);
    w.Wheel(-120);
    EXPECT_EQ(bar->Position(), bar->Increment());
    w.Wheel(120);
    EXPECT_EQ(bar->Position(), 0);
    w.PreviewKey(VK_UP, {});
    EXPECT_EQ(w.BxPreview->PageNumber(), 1);
    EXPECT_EQ(bar->Position(), 0);

    // Progress: 1, 3, 5, 7, 12, 100 shows 5 and 12 and clears at 100.
    std::vector<String> shown;
    for (int p : {1, 3, 5, 7, 12, 100}) {
      w.ProgressUpdate(p);
      shown.push_back(Panel(w, 0));
    }
    EXPECT_EQ(shown, (std::vector<String>{u"", u"", u"5%", u"5%", u"12%", u""}));

    SaveScreenshot(w.Widget()->grab().toImage(), "standard-preview.png");
    // Escape closes.
    w.PreviewKey(VK_ESCAPE, {});
    EXPECT_FALSE(report.BxPrinter() && report.BxPrinter()->ShowingPreview());
  });
}

TEST_F(StandardPreviewTest, SearchListsPagesByCaseRules) {
  TBrisaRep& report = MakeReport(10, 2);
  PreviewWith(report, [&](TBxStandardPreview& w) {
    struct Case {
      const char16_t* text;
      bool matchCase;
      std::vector<String> results;
    } cases[] = {
        {u"sor a4", false, {u"Page 2"}},
        {u"Sor A1", true, {u"Page 1", u"Page 5"}},  // "Sor A1" and "Sor A10"
        {u"Sor A9", true, {u"Page 5"}},
        {u"sor a9", true, {u"No matching text"}},
        {u"ÁRVÍZTŰRŐ", false, {u"Page 1", u"Page 2", u"Page 3", u"Page 4", u"Page 5"}},
        {u"Ő", true, {u"No matching text"}},
    };
    for (const Case& c : cases) {
      w.SearchFor(c.text, c.matchCase);
      EXPECT_EQ(Results(w), c.results) << os::StringToUtf8(c.text);
      EXPECT_EQ(w.SearchResultBox->Enabled(), c.results[0] != u"No matching text");
      EXPECT_EQ(w.SearchTextLabel->Caption(), c.text);
    }
    EXPECT_EQ(w.Tabs->ActivePage(), w.TabSearchResult) << "a search shows its results";
    w.SearchFor(u"sor a9", false);
    w.SearchResultBox->SetItemIndex(0);
    w.ResultClick();
    EXPECT_EQ(w.BxPreview->PageNumber(), 5);
    SaveScreenshot(w.Widget()->grab().toImage(), "standard-preview-search.png");
  });
}

TEST_F(StandardPreviewTest, SaveAndLoadSavedReportFiles) {
  os::ScopedTempDir dir;
  const String base = os::Utf8ToString((std::filesystem::path(dir.Path()) / "jelentes").string());
  TBrisaRep& report = MakeReport(6, 2);
  PreviewWith(report, [&](TBxStandardPreview& w) {
    w.SaveTo(base, 1);
    w.SaveTo(base + u".html", 1);
  });
  EXPECT_TRUE(std::filesystem::exists(os::StringToUtf8(base + u".BXP")));
  EXPECT_FALSE(std::filesystem::exists(os::StringToUtf8(base + u".html")));
  EXPECT_FALSE(std::filesystem::exists(os::StringToUtf8(base + u".HTM")));

  TBrisaRep& other = MakeReport(2, 2, u"B");
  PreviewWith(other, [&](TBxStandardPreview& w) {
    const int before = w.BxPrinter()->PageCount();
    Later([] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
      else GiveUp("no message box");
    });
    EXPECT_FALSE(w.LoadFrom(base + u".nincs"));
    EXPECT_EQ(w.BxPrinter()->PageCount(), before);
    // A damaged file is refused with its reason, and the pages shown stay.
    const std::string damaged = os::StringToUtf8(base) + ".sérült";
    {
      std::ofstream out(damaged, std::ios::binary);
      out << "BXP? nem jelentés";
    }
    Later([] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
      else GiveUp("no message box");
    });
    EXPECT_FALSE(w.LoadFrom(os::Utf8ToString(damaged)));
    EXPECT_EQ(w.BxPrinter()->PageCount(), before);
    EXPECT_EQ(w.BxPrinter()->Status(), mpFinished);
    EXPECT_EQ(w.ReportTitle(), u"Jelentés B");
    ASSERT_TRUE(w.LoadFrom(base + u".BXP"));
    EXPECT_EQ(w.BxPrinter()->PageCount(), 3);
    EXPECT_EQ(w.ReportTitle(), base + u".BXP");
    EXPECT_EQ(Panel(w, 3), base + u".BXP");
    EXPECT_TRUE(bx::ReportLoaded());
  });
  bx::SetReportLoaded(false);
}

TEST_F(StandardPreviewTest, ReportVetoesActionsAndCloseIsRefusedWhilePrinting) {
  TBrisaRep& report = MakeReport(4, 2);
  std::vector<TStandPrevEventType> asked;
  bool veto = true;
  report.OnStandPrevEvent = [&](TObject*, TStandPrevEventType type, const String&, bool& handled) {
    asked.push_back(type);
    handled = veto && type != spOpen && type != spClose;
  };
  PreviewWith(report, [&](TBxStandardPreview& w) {
    const size_t jobs = backEnd_->Jobs.size();
    w.DoPrint();
    EXPECT_EQ(backEnd_->Jobs.size(), jobs);
    EXPECT_TRUE(w.ExitButton->Enabled());
    w.DoCancelReport();
    EXPECT_FALSE(report.UserCancel);
    // Closing is refused while the close button is off (printing).
    w.ExitButton->SetEnabled(false);
    w.Close();
    EXPECT_TRUE(report.BxPrinter()->ShowingPreview());
    w.ExitButton->SetEnabled(true);
    veto = false;
    w.DoCancelReport();
    EXPECT_TRUE(report.UserCancel);
    report.UserCancel = false;
  });
  EXPECT_EQ(asked, (std::vector<TStandPrevEventType>{spOpen, spPrint, spCancel, spCancel, spClose}));
}

TEST_F(StandardPreviewTest, TwoPreviewsKeepTheirOwnReports) {
  TBrisaRep& first = MakeReport(2, 2, u"A");
  TBrisaRep& second = MakeReport(2, 2, u"B");
  PreviewWith(first, [&](TBxStandardPreview& a) {
    PreviewWith(second, [&](TBxStandardPreview& b) {
      EXPECT_EQ(a.ReportTitle(), u"Jelentés A");
      EXPECT_EQ(b.ReportTitle(), u"Jelentés B");
      EXPECT_EQ(a.Report(), &first);
      EXPECT_EQ(b.Report(), &second);
    });
  });
}

// The keys of the window reach it whichever of its controls has the focus:
// the preview control scrolls by itself, and the result list moves its own
// selection, but the window sees Page Down and Escape first.
TEST_F(StandardPreviewTest, KeysReachTheWindowFromTheFocusedControl) {
  TBrisaRep& report = MakeReport(10, 2);
  PreviewWith(report, [&](TBxStandardPreview& w) {
    PressKey(w.BxPreview->Widget(), Qt::Key_PageDown);
    EXPECT_EQ(w.BxPreview->PageNumber(), 2);
    PressKey(w.BxPreview->Widget(), Qt::Key_End);
    EXPECT_EQ(w.BxPreview->PageNumber(), 5);
    PressKey(w.BxPreview->Widget(), Qt::Key_PageUp, QString(), Qt::ControlModifier);
    EXPECT_EQ(w.BxPreview->PageNumber(), 1);
    PressKey(w.SearchResultBox->Widget(), Qt::Key_Escape, QString(QChar(27)));
    EXPECT_FALSE(report.BxPrinter() && report.BxPrinter()->ShowingPreview());
  });
}

// A window whose report and printer go while it is open (the report freed
// after a background run) shows nothing more, and every command of it is
// harmless.
TEST_F(StandardPreviewTest, WindowOutlivesItsReportAndPrinter) {
  TBrisaRep* report = &MakeReport(6, 2);
  report->CreateInBGThread = true;
  report->Preview();
  ASSERT_NE(report->BxPrinter(), nullptr);
  auto* control = dynamic_cast<TBxPreview*>(report->BxPrinter()->PreviewControl());
  ASSERT_NE(control, nullptr);
  auto* w = dynamic_cast<TBxStandardPreview*>(control->Owner());
  ASSERT_NE(w, nullptr);
  QPointer<QWidget> face = w->Widget();
  ASSERT_TRUE(PumpUntil([&] { return w->Print->Enabled() && !report->BGThread(); }));
  delete report;
  EXPECT_EQ(w->BxPrinter(), nullptr);
  EXPECT_EQ(w->Report(), nullptr);
  w->UpdateStatusBar();
  w->PageAvailable(3);
  w->nextPage->Click();
  w->LastPage->Click();
  w->PreviewKey(VK_DOWN, {});
  w->PreviewKey(VK_NEXT, {});
  w->GotoPageText(u"2");
  w->SearchFor(u"Sor", false);
  EXPECT_EQ(Results(*w), std::vector<String>{u"No matching text"});
  w->DoPrint();
  w->DoCancelReport();
  w->SaveTo(u"/nonexistent/never", 2);
  w->Close();
  ASSERT_TRUE(PumpUntil([&] { return face.isNull(); }, 50));
}

// The run's last page can be announced before the run records its end
// (a background run still finishing its store): the window keeps looking
// until the run has ended and then enables its commands.
TEST_F(StandardPreviewTest, ARunEndingAfterItsLastPageMessageEnablesTheCommands) {
  TBxPrinter printer;
  auto* w = new TBxStandardPreview(nullptr, &printer);
  QPointer<QWidget> face = w->Widget();
  w->ShowPreview();
  printer.BeginDoc();
  for (int p = 1; p <= 2; ++p) {
    printer.NewPage();
    DrawPage(printer, p);
  }
  Deliver();
  EXPECT_FALSE(w->Print->Enabled());
  EXPECT_TRUE(w->CancelButton->Enabled());
  // Well past the window's first look while the run still goes.
  bool waited = false;
  QTimer::singleShot(60, [&] { waited = true; });
  ASSERT_TRUE(PumpUntil([&] { return waited; }));
  EXPECT_FALSE(w->Print->Enabled());
  // The run ends without another message.
  QObject* client = printer.Client();
  printer.SetClient(nullptr);
  printer.EndDoc();
  printer.SetClient(client);
  EXPECT_TRUE(PumpUntil([&] { return w->Print->Enabled(); }, 200));
  EXPECT_FALSE(w->CancelButton->Enabled());
  w->Close();
  ASSERT_TRUE(PumpUntil([&] { return face.isNull(); }, 50));
}

// Print runs the report again to the printer (here the PDF-file printer),
// unless a saved report file was loaded into a preview: then the recorded
// pages print.
TEST_F(StandardPreviewTest, PrintRunsTheReportAgainOrPrintsTheLoadedPages) {
  os::ScopedTempDir dir;
  const std::string firstPdf = dir.Path() + "/run.pdf", secondPdf = dir.Path() + "/loaded.pdf";
  const String saved = os::Utf8ToString(dir.Path() + "/fekvo");
  auto pdfPrinter = [](const std::string& path) {
    return std::make_unique<TPrinter>(std::shared_ptr<TPrinterBackEnd>(TQtPrinterBackEnd::PdfFile(path, 300)));
  };
  std::unique_ptr<TPrinter> fake = SetPrinter(pdfPrinter(firstPdf));
  TBrisaRep& report = MakeReport(25, 10);
  report.SetShowProgress(false);
  int runs = 0;
  report.OnStartPage = [&](TObject*) { runs += report.PageNumber == 1; };
  PreviewWith(report, [&](TBxStandardPreview& w) {
    TBxPrinter* shown = w.BxPrinter();
    w.DoPrint();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(w.BxPrinter(), shown);
    EXPECT_TRUE(w.ExitButton->Enabled());
    w.SaveTo(saved, 2);
  });
  SetPrinter(pdfPrinter(secondPdf));
  ExpectPdf(firstPdf, 3, {"Árvíztűrő tükörfúrógép ő ű", "Oldal 3", "Sor A25"});

  // A report's file loaded into the preview of another report: its
  // pages print, the other report does not run.
  TBrisaRep& other = MakeReport(2, 2, u"B");
  other.SetShowProgress(false);
  int otherRuns = 0;
  other.OnStartPage = [&](TObject*) { otherRuns += other.PageNumber == 1; };
  PreviewWith(other, [&](TBxStandardPreview& w) {
    ASSERT_TRUE(w.LoadFrom(saved + u".BXP"));
    EXPECT_EQ(w.BxPrinter()->PageCount(), 3);
    w.DoPrint();
    EXPECT_EQ(otherRuns, 1);
  });
  SetPrinter(std::move(fake));
  ExpectPdf(secondPdf, 3, {"Árvíztűrő tükörfúrógép ő ű", "Oldal 3", "Sor A25"});
  bx::SetReportLoaded(false);
}

// A landscape report's file loaded into the preview of a portrait one: the
// report page takes the file's paper and orientation.
TEST_F(StandardPreviewTest, ALoadedFileBringsItsPaperAndOrientation) {
  os::ScopedTempDir dir;
  const String saved = os::Utf8ToString(dir.Path() + "/fekvo");
  TBrisaRep& report = MakeReport(4, 2);
  report.Page()->SetOrientation(poLandscape);
  PreviewWith(report, [&](TBxStandardPreview& w) { w.SaveTo(saved, 1); });
  TBrisaRep& other = MakeReport(2, 2, u"B");
  PreviewWith(other, [&](TBxStandardPreview& w) {
    ASSERT_TRUE(w.LoadFrom(saved + u".BXP"));
    EXPECT_EQ(w.BxPrinter()->Orientation(), poLandscape);
    EXPECT_EQ(w.BxPrinter()->PaperSize(), TBxPaperSize::A4);
    EXPECT_EQ(other.Page()->Orientation(), poLandscape);
    EXPECT_EQ(other.Page()->PaperSize(), TBxPaperSize::A4);
    EXPECT_EQ(w.BxPreview->PageNumber(), 1);
    EXPECT_EQ(Panel(w, 1), u"Page 1 of " + os::Utf8ToString(std::to_string(w.BxPrinter()->PageCount())));
  });
  bx::SetReportLoaded(false);
}

// A report built in the background: while it runs, only zoom, paging and
// cancel are offered, the thumbnails stop before the page being drawn, and
// the window does not close; its end enables the rest.
TEST_F(StandardPreviewTest, ABackgroundRunKeepsTheCommandsOffAndTheWindowOpenUntilItEnds) {
  Gate gate;
  TBrisaRep& report = MakeReport(12, 2);
  report.CreateInBGThread = true;
  report.OnStartPage = [&](TObject*) {
    if (report.PageNumber == 4) gate.Arrive(report.Cancelled);
  };
  report.PreviewModeless();
  TBxStandardPreview* w = WindowOf(report);
  ASSERT_NE(w, nullptr);
  QPointer<QWidget> face = w->Widget();
  gate.WaitArrived();
  ASSERT_TRUE(PumpUntil([&] { return w->CancelButton->Enabled() && w->BxPreview->PreviewImage()->ImageOK(); }));
  for (TToolButton* b : {w->Print, w->PrintSetup, w->SaveReport, w->LoadReport, w->FindButton, w->GotoPageButton,
                          w->FirstPage, w->nextPage, w->copybutton, w->SpeedButton1})
    EXPECT_FALSE(b->Enabled()) << os::StringToUtf8(b->Name());
  EXPECT_TRUE(w->ZoomFit->Enabled());
  // A thumbnail for each finished page, none for the page still being drawn.
  EXPECT_TRUE(PumpUntil([&] { return w->ThumbGrid->RowCount() == report.BxPrinter()->PageCount() - 1; }));
  EXPECT_EQ(report.BxPrinter()->PageCount(), 4);
  // Paging stops before the page still being drawn.
  w->PreviewKey(VK_END, {});
  EXPECT_EQ(w->BxPreview->PageNumber(), report.BxPrinter()->PageCount() - 1);
  w->Close();
  EXPECT_TRUE(report.BxPrinter()->ShowingPreview());
  EXPECT_FALSE(report.Cancelled);
  gate.Open();
  ASSERT_TRUE(PumpUntil([&] { return w->Print->Enabled() && !report.BGThread(); }));
  EXPECT_FALSE(w->CancelButton->Enabled());
  EXPECT_EQ(report.BxPrinter()->PageCount(), 6);
  EXPECT_EQ(Panel(*w, 1).substr(Panel(*w, 1).size() - 4), u"of 6");
  EXPECT_EQ(w->ThumbGrid->RowCount(), 6);
  w->Close();
  ASSERT_TRUE(PumpUntil([&] { return face.isNull(); }, 50));
}

// `PagesInPreview` = 2: the run stops once its second page is counted.
TEST_F(StandardPreviewTest, PagesInPreviewStopsTheBackgroundRun) {
  Gate gate;
  TBrisaRep& report = MakeReport(12, 2);
  report.CreateInBGThread = true;
  report.PagesInPreview = 2;
  report.OnStartPage = [&](TObject*) {
    if (report.PageNumber == 2) gate.Arrive(report.Cancelled);
  };
  report.PreviewModeless();
  TBxStandardPreview* w = WindowOf(report);
  ASSERT_NE(w, nullptr);
  gate.WaitArrived();
  ASSERT_TRUE(PumpUntil([&] { return bool(report.UserCancel); }));
  gate.Open();
  ASSERT_TRUE(PumpUntil([&] { return w->Print->Enabled() && !report.BGThread(); }));
  EXPECT_EQ(report.BxPrinter()->PageCount(), 2);
  EXPECT_FALSE(report.Cancelled);
  w->Close();
  QCoreApplication::processEvents();
}

// Go to page asks through the input box; Save and Load through the file
// dialogs; a type a caller registered a filter for is exported through it.
TEST_F(StandardPreviewTest, GoToPageSaveAndLoadAskTheUser) {
  os::ScopedTempDir dir;
  const String base = os::Utf8ToString(dir.Path() + "/párbeszéd");
  TBrisaRep& report = MakeReport(10, 2);
  PreviewWith(report, [&](TBxStandardPreview& w) {
    w.nextPage->Click();
    QString caption, prompt, offered;
    Later([&] {
      auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      if (!box) return GiveUp("no input box");
      caption = box->windowTitle();
      prompt = box->labelText();
      offered = box->textValue();
      box->setTextValue(QStringLiteral("4"));
      box->accept();
    });
    w.GotoPageButton->Click();
    EXPECT_EQ(w.BxPreview->PageNumber(), 4);
    EXPECT_EQ(caption, QStringLiteral("Select a page from 1 to 5"));
    EXPECT_EQ(prompt, QStringLiteral("Enter page number"));
    EXPECT_EQ(offered, QStringLiteral("2"));

    // The first type (the default, a saved report file) and no extension.
    std::shared_ptr<FileAnswer> seen = AnswerFileDialog(base, 1);
    w.SaveReport->Click();
    EXPECT_EQ(seen->title, QStringLiteral("Save report"));
    EXPECT_EQ(seen->filters, (QStringList{".BXP (*.BXP)", "BrisaReport file (*.BXP)"}));
    EXPECT_TRUE(std::filesystem::exists(os::StringToUtf8(base + u".BXP")));

    // With a filter registered for HTM, ".html" exports the report through
    // it; its own type in the list names it too.
    TBxExportFilterLibrary& library = *bx::ExportFilterLibrary();
    const TBxExportFilterClass noting = TBxExportFilterClass::Of<NotingFilter>(u"TNotingFilter");
    library.AddFilter(noting);
    NotingFilter::Files().clear();
    NotingFilter::Texts().clear();
    seen = AnswerFileDialog(base + u".html", 1);
    w.SaveReport->Click();
    EXPECT_EQ(seen->filters.value(2), QStringLiteral("Teszt weblap (*.HTM)"));
    seen = AnswerFileDialog(base + u"-2", 3);
    w.SaveReport->Click();
    library.RemoveFilter(noting);
    EXPECT_EQ(NotingFilter::Files(), (std::vector<String>{base + u".html", base + u"-2.HTM"}));
    EXPECT_NE(std::find(NotingFilter::Texts().begin(), NotingFilter::Texts().end(), u"Sor A10"),
              NotingFilter::Texts().end());
    EXPECT_EQ(w.BxPrinter()->PageCount(), 5);  // the preview keeps its pages
  });

  TBrisaRep& other = MakeReport(2, 2, u"B");
  PreviewWith(other, [&](TBxStandardPreview& w) {
    std::shared_ptr<FileAnswer> seen = AnswerFileDialog(base + u".BXP", 1);
    w.LoadReport->Click();
    EXPECT_EQ(seen->title, QStringLiteral("Load report"));
    EXPECT_EQ(seen->filters, QStringList{"BrisaReport file (*.BXP)"});
    EXPECT_EQ(w.BxPrinter()->PageCount(), 5);
    EXPECT_EQ(w.ReportTitle(), base + u".BXP");
  });
  bx::SetReportLoaded(false);
}

// Copy page: the page shown goes to the clipboard as a picture and as its
// EMF bytes; a veto keeps the clipboard as it was.
TEST_F(StandardPreviewTest, CopyPutsThePageShownOnTheClipboard) {
  TBrisaRep& report = MakeReport(10, 2);
  bool veto = false;
  report.OnStandPrevEvent = [&](TObject*, TStandPrevEventType type, const String& name, bool& handled) {
    if (type == spCopy) {
      EXPECT_EQ(name, u"Copy");
      handled = veto;
    }
  };
  PreviewWith(report, [&](TBxStandardPreview& w) {
    TClipboard clipboard = gui::Clipboard();
    clipboard.SetAsText(u"előtte");
    veto = true;
    w.copybutton->Click();
    EXPECT_EQ(clipboard.AsText(), u"előtte");
    veto = false;
    w.LastPage->Click();
    w.copybutton->Click();
    std::unique_ptr<TMetafile> page = w.BxPrinter()->GetPage(5);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(clipboard.Data(bx::kPageClipboardFormat), page->Data());
    const QImage picture = clipboard.Picture();
    EXPECT_EQ(picture.size(), QSize(page->Width(), page->Height()));
    EXPECT_GT(InkIn(picture, picture.rect()), 0);
    SaveScreenshot(picture, "standard-preview-copied-page.png");
  });
}

// Save and Load vetoed by the report open no dialog.
TEST_F(StandardPreviewTest, VetoedSaveAndLoadOpenNoDialog) {
  TBrisaRep& report = MakeReport(4, 2);
  std::vector<String> asked;
  report.OnStandPrevEvent = [&](TObject*, TStandPrevEventType type, const String& name, bool& handled) {
    if (type == spSave || type == spLoad) asked.push_back(name);
    handled = true;
  };
  PreviewWith(report, [&](TBxStandardPreview& w) {
    auto dialogs = std::make_shared<int>(0);
    for (TToolButton* button : {w.SaveReport, w.LoadReport}) {
      // A dialog that opened anyway is counted and closed.
      Later([dialogs] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
          ++*dialogs;
          modal->close();
        }
      });
      button->Click();
      QCoreApplication::processEvents();
    }
    EXPECT_EQ(*dialogs, 0);
  });
  EXPECT_EQ(asked, (std::vector<String>{u"Save", u"Load"}));
}

// ---- thumbnails ----

// One thumbnail row per page, each a framed page with its shadow and its
// number; choosing a row shows its page (the row follows the page shown:
// NavigationZoomKeysAndStatusBar).
TEST_F(StandardPreviewTest, ThumbnailsFollowThePagesAndShowFramedPages) {
  TBrisaRep& report = MakeReport(10, 2);
  PreviewWith(report, [&](TBxStandardPreview& w) {
    EXPECT_EQ(w.Tabs->PageCount(), 2);
    EXPECT_EQ(w.TabThumbs->Caption(), u"ThumbNails");
    EXPECT_EQ(w.TabSearchResult->Caption(), u"Search Results");
    EXPECT_EQ(w.Tabs->ActivePage(), w.TabThumbs);
    TDrawGrid& grid = *w.ThumbGrid;
    ASSERT_EQ(grid.RowCount(), 5);
    EXPECT_EQ(grid.ColCount(), 1);
    EXPECT_EQ(grid.FixedRows(), 0);
    EXPECT_TRUE(grid.Options().Contains(goRowSelect));
    // The drawing is 20 pixels narrower than the column, which is 4
    // narrower than the grid, and as tall as an A4 page at that width,
    // less a line of text.
    EXPECT_EQ(grid.ColWidths(0), grid.ClientWidth() - 4);
    EXPECT_EQ(w.ThumbDrawWidth(), grid.ClientWidth() - 24);
    EXPECT_EQ(grid.DefaultRowHeight(), w.ThumbDrawHeight());
    const double a4 = w.ThumbDrawWidth() * 297.0 / 210.0;
    EXPECT_LT(w.ThumbDrawHeight(), a4);
    EXPECT_GT(w.ThumbDrawHeight(), a4 - 30);

    // Choosing a row shows its page.
    grid.SetRow(2);
    EXPECT_EQ(w.BxPreview->PageNumber(), 3);
    grid.SetRow(1);
    EXPECT_EQ(Panel(w, 1), u"Page 2 of 5");

    // Row 0 stands at the top: page 1 framed into (10, 10) .. (width - 30,
    // height - 10) of its cell, its shadow along the right, its number at
    // the corner.
    grid.SetRow(0);
    const QImage face = grid.Viewport()->grab().toImage();
    const TRect cell = grid.CellRect(0, 1);
    ASSERT_GT(cell.Bottom, cell.Top);
    const int x = cell.Left + 10, y = cell.Top + 10, right = cell.Right - 30, bottom = cell.Bottom - 10;
    auto black = [&](int px, int py) { return qGray(face.pixel(px, py)) < 60; };
    const int middle = (y + bottom) / 2;
    EXPECT_TRUE(black(x, middle)) << "left frame";
    EXPECT_TRUE(black(right - 1, middle)) << "shadow";
    EXPECT_TRUE(black(right - 2, middle)) << "shadow";
    EXPECT_FALSE(black(right - 1, y)) << "the shadow starts two pixels down";
    EXPECT_TRUE(black((x + right) / 2, bottom - 1)) << "bottom shadow";
    EXPECT_GT(InkIn(face, QRect(cell.Left, cell.Top, 10, 10)), 0) << "the number 2";
    EXPECT_EQ(InkIn(face, QRect(right + 2, cell.Top, cell.Right - right - 4, cell.Bottom - cell.Top)), 0);
    EXPECT_GT(InkIn(face, QRect(x + 2, y + 2, right - x - 6, bottom - y - 6)), 0) << "the page's texts";
    SaveScreenshot(w.Widget()->grab().toImage(), "standard-preview-thumbnails.png");
  });
}

// More pages than the side panel holds bring the grid's vertical bar: the
// column then fits what is left beside it, never needing a sideways bar.
TEST_F(StandardPreviewTest, ThumbnailsFitBesideTheGridsScrollBar) {
  TBrisaRep& report = MakeReport(10, 2);
  PreviewWith(report, [&](TBxStandardPreview& w) {
    TDrawGrid& grid = *w.ThumbGrid;
    QCoreApplication::processEvents();
    ASSERT_TRUE(grid.View()->verticalScrollBar()->isVisible()) << "five pages do not fit";
    EXPECT_EQ(grid.ClientWidth(), grid.Viewport()->width()) << "inside the frame and the bar";
    EXPECT_EQ(grid.ColWidths(0), grid.Viewport()->width() - 4);
    EXPECT_FALSE(grid.View()->horizontalScrollBar()->isVisible());
  });
}

// While the thumbnails have the focus the window leaves the paging keys to
// them (the grid's move shows its page); Escape still closes.
TEST_F(StandardPreviewTest, PagingKeysBelongToTheThumbnailsWhileTheyHaveTheFocus) {
  TBrisaRep& report = MakeReport(10, 2);
  PreviewWith(report, [&](TBxStandardPreview& w) {
    EXPECT_TRUE(w.BxPreview->Focused()) << "the page has the focus at first";
    w.ThumbGrid->SetFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(w.ThumbGrid->Focused());
    EXPECT_FALSE(w.PreviewKey(VK_NEXT, {}));
    EXPECT_FALSE(w.PreviewKey(VK_END, {}));
    EXPECT_EQ(w.BxPreview->PageNumber(), 1);
    QWidget* grid = w.ThumbGrid->View();
    PressKey(grid, Qt::Key_Down);
    EXPECT_EQ(w.BxPreview->PageNumber(), 2);
    PressKey(grid, Qt::Key_End);
    EXPECT_EQ(w.BxPreview->PageNumber(), 5);
    EXPECT_EQ(w.ThumbGrid->Row(), 4);
    w.Wheel(120);
    EXPECT_EQ(w.BxPreview->PageNumber(), 5) << "the wheel pages as the keys do";
    PressKey(grid, Qt::Key_Escape, QString(QChar(27)));
    EXPECT_FALSE(report.BxPrinter() && report.BxPrinter()->ShowingPreview());
  });
}

// ---- form style, window state ----

TEST_F(StandardPreviewTest, TheWindowTakesTheReportsFormStyleOrStaysOnTopMaximisedWithout) {
  struct Case {
    int style;
    TFormStyle expected;
  } cases[] = {{0, fsNormal}, {3, fsStayOnTop}};
  for (const Case& c : cases) {
    TBrisaRep& report = MakeReport(2, 2, c.style ? u"T" : u"N");
    report.PreviewFormStyle = c.style;
    PreviewWith(report, [&](TBxStandardPreview& w) {
      EXPECT_EQ(w.FormStyle(), c.expected);
      EXPECT_EQ(bool(w.Widget()->windowFlags() & Qt::WindowStaysOnTopHint), c.expected == fsStayOnTop);
      EXPECT_EQ(w.WindowState(), wsNormal);
    });
  }
  // Pages without a report: the whole screen, on top.
  TBxPrinter printer(nullptr);
  TBxStandardPreview window(nullptr, &printer);
  EXPECT_EQ(window.Report(), nullptr);
  EXPECT_EQ(window.WindowState(), wsMaximized);
  EXPECT_EQ(window.FormStyle(), fsStayOnTop);
  EXPECT_TRUE(window.ShowThumbs());
  EXPECT_TRUE(window.ShowSearch());
  EXPECT_TRUE(window.TabThumbs->TabVisible());
  window.Closing();
}

// Without thumbnails the tab goes; without search the tab and the find
// button go; without both the side panel goes.
TEST_F(StandardPreviewTest, TheSidePanelShowsWhatTheReportAsks) {
  struct Case {
    bool thumbs, search;
  } cases[] = {{true, false}, {false, true}, {false, false}};
  for (const Case& c : cases) {
    TBrisaRep& report = MakeReport(2, 2, os::Utf8ToString(std::to_string(c.thumbs * 2 + c.search)));
    report.PrevShowThumbs = c.thumbs;
    report.PrevShowSearch = c.search;
    PreviewWith(report, [&](TBxStandardPreview& w) {
      EXPECT_EQ(w.Tabs->Visible(), c.thumbs || c.search);
      EXPECT_EQ(w.TabThumbs->TabVisible(), c.thumbs);
      EXPECT_EQ(w.TabSearchResult->TabVisible(), c.search);
      EXPECT_EQ(w.FindButton->Visible(), c.search);
      if (c.search && !c.thumbs) EXPECT_EQ(w.Tabs->ActivePage(), w.TabSearchResult);
    });
  }
}

// ---- printer setup ----

// The dialog's answers go to the printer shown and to the report's own
// settings; the bin is the first with the dialog's code, and a code no bin
// has stays a custom code (12 is no Cassette, 0 no First).
TEST_F(StandardPreviewTest, PrinterSetupTakesTheAnswersAndFindsTheBinByItsCode) {
  TBrisaRep& report = MakeReport(4, 2);
  std::vector<TStandPrevEventType> asked;
  bool veto = true;
  report.OnStandPrevEvent = [&](TObject*, TStandPrevEventType type, const String& name, bool& handled) {
    if (type == spPrintSetup) {
      asked.push_back(type);
      EXPECT_EQ(name, u"PrintSetup");
      handled = veto;
    }
  };
  PreviewWith(report, [&](TBxStandardPreview& w) {
    // Vetoed: no dialog.
    auto dialogs = std::make_shared<int>(0);
    Later([dialogs] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        ++*dialogs;
        modal->close();
      }
    });
    w.PrintSetup->Click();
    QCoreApplication::processEvents();
    EXPECT_EQ(*dialogs, 0);
    veto = false;

    struct Case {
      int16_t code;
      TBxBin bin;
      bool custom;
    } cases[] = {
        {1, TBxBin::First, false}, {2, TBxBin::Lower, false}, {14, TBxBin::Cassette, false},
        {12, TBxBin::First, true}, {0, TBxBin::First, true},  {15, TBxBin::First, true},
    };
    for (const Case& c : cases) {
      // The dialog offers the printer's own bin beside its list.
      for (TFakePrinterDevice& device : backEnd_->Devices) device.Defaults.dmDefaultSource = c.code;
      Printer()->DeviceMode()->dmDefaultSource = c.code;
      w.BxPrinter()->SetOutputBin(TBxBin::First);
      report.PrinterSettings().OutputBin = TBxBin::First;
      AnswerPrintDialog(
          [](TPrintDialogForm& form) {
            form.CopiesEdit->SetText(u"3");
            form.CollateBox->SetChecked(true);
          },
          true);
      w.PrintSetup->Click();
      ASSERT_EQ(report.Tag(), 0) << c.code;
      TBxPrinter& printer = *w.BxPrinter();
      const TBrisaRepPrinterSettings& own = report.PrinterSettings();
      EXPECT_EQ(printer.OutputBin(), c.bin) << c.code;
      EXPECT_EQ(printer.UseCustomBinCode(), c.custom) << c.code;
      EXPECT_EQ(own.OutputBin, c.bin) << c.code;
      EXPECT_EQ(own.UseCustomBinCode, c.custom) << c.code;
      if (c.custom) {
        EXPECT_EQ(printer.CustomBinCode(), c.code);
        EXPECT_EQ(own.CustomBinCode, c.code);
      }
      EXPECT_EQ(printer.Copies(), 3);
      EXPECT_NE(printer.Collate(), 0);
      EXPECT_EQ(own.Copies, 3);
      EXPECT_NE(own.Collate, 0);
      EXPECT_EQ(own.FirstPage, 1) << "the dialog's range, as it answered";
      EXPECT_EQ(own.LastPage, 2);
    }
  });
  EXPECT_EQ(asked.size(), 7u);
}

// Cancelled, nothing changes and nothing prints; accepted with
// PrintAfterSetup, the report prints.
TEST_F(StandardPreviewTest, PrinterSetupCancelledChangesNothingAndPrintAfterSetupPrints) {
  TBrisaRep& report = MakeReport(4, 2);
  report.PrintAfterSetup = true;
  report.PrinterSettings().Copies = 2;
  int runs = 0;
  report.OnStartPage = [&](TObject*) { runs += report.PageNumber == 1; };
  PreviewWith(report, [&](TBxStandardPreview& w) {
    const size_t jobs = backEnd_->Jobs.size();
    const int copies = w.BxPrinter()->Copies();
    AnswerPrintDialog([](TPrintDialogForm& form) { form.CopiesEdit->SetText(u"5"); }, false);
    w.DoPrinterSetup();
    EXPECT_EQ(report.Tag(), 1);
    EXPECT_EQ(report.PrinterSettings().Copies, 2);
    EXPECT_EQ(w.BxPrinter()->Copies(), copies);
    EXPECT_EQ(backEnd_->Jobs.size(), jobs);
    EXPECT_EQ(runs, 1);

    AnswerPrintDialog([](TPrintDialogForm&) {}, true);
    w.DoPrinterSetup();
    EXPECT_EQ(report.Tag(), 0);
    EXPECT_EQ(runs, 2) << "the report ran again to the printer";
    EXPECT_EQ(backEnd_->Jobs.size(), jobs + 1);
    EXPECT_TRUE(w.ExitButton->Enabled());
  });
}

// A report of a composite: the answers go into the composite's settings and
// the printer shown.
TEST_F(StandardPreviewTest, PrinterSetupOfACompositesPreviewFillsTheCompositesSettings) {
  auto* composite = new TBxCompositeReport(owner_.get());
  composite->PrinterSettings().PaperSize = TBxPaperSize::A4;
  TBrisaRep& a = MakeReport(3, 2, u"A");
  TBrisaRep& b = MakeReport(3, 2, u"B");
  composite->OnAddReports = [&](TObject*) {
    composite->Reports().push_back(&a);
    composite->Reports().push_back(&b);
  };
  bool checked = false;
  composite->OnFinished = [&](TObject* sender) {
    if (sender != composite) return;
    QTimer::singleShot(0, [&] {
      TBxPrinter* printer = composite->BxPrinter();
      auto* control = printer ? dynamic_cast<TBxPreview*>(printer->PreviewControl()) : nullptr;
      auto* w = control ? dynamic_cast<TBxStandardPreview*>(control->Owner()) : nullptr;
      if (!w) return GiveUp("no standard preview");
      EXPECT_EQ(w->BxPrinter()->PageCount(), 3) << "B goes on where A ends";
      for (TFakePrinterDevice& device : backEnd_->Devices) device.Defaults.dmDefaultSource = 12;
      Printer()->DeviceMode()->dmDefaultSource = 12;
      AnswerPrintDialog(
          [](TPrintDialogForm& form) {
            form.CopiesEdit->SetText(u"4");
            form.CollateBox->SetChecked(true);
          },
          true);
      w->DoPrinterSetup();
      const TBxCompositePrinterSettings& s = composite->PrinterSettings();
      EXPECT_EQ(s.Copies, 4);
      EXPECT_NE(s.Collate, 0);
      EXPECT_TRUE(s.UseCustomBinCode);
      EXPECT_EQ(s.CustomBinCode, 12);
      EXPECT_EQ(w->BxPrinter()->Copies(), 4);
      EXPECT_TRUE(w->BxPrinter()->UseCustomBinCode());
      EXPECT_EQ(w->BxPrinter()->CustomBinCode(), 12);
      checked = true;
      w->Close();
    });
  };
  composite->Preview();
  EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace bxtest
