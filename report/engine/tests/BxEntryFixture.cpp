/*
 * Sets up the entry-point fixture and the preview window the tests register. SetUp gives each test
 * a fresh owner and an empty process-wide preview log, and installs TestPreviewFactory in the
 * preview slot, so every preview a report opens during the test is recorded in Previews().
 * MakeReport builds a report over an in-memory data set that data_ keeps alive until TearDown;
 * there the owner of the reports and controls is reset before the data sets they point at are
 * freed. PageTexts and JobTexts read page texts back from the printer or from the fake back end's
 * last job. PumpUntil and AnswerPrintDialog drive the Qt event loop for tests that wait on
 * windows.
 */
#include "report/engine/tests/BxEntryFixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "platform/gui/GuiPrintDialog.h"
#include "platform/gui/GuiStdCtrls.h"
#include "platform/os/OsString.h"
#include "report/engine/tests/BxPageImages.h"
#include "report/engine/tests/BxTestSupport.h"

namespace bxtest {

namespace {

// Decimal text of n, used in row names: row 3 of report "A" is named "Sor A3".
String Num(int n) { return os::Utf8ToString(std::to_string(n)); }

// The control is owned by `owner` but parented to the band. Its units are set to native before the
// four numbers are given, so left, top, width and height are read in native units, as MakeReport
// sets for the report itself.
template <class T>
T* Printable(TComponent* owner, TWinControl* band, double left, double top, double width, double height) {
  auto* control = new T(owner);
  control->SetParent(band);
  control->Size()->SetUnits(TBxUnit::Native);
  control->Size()->SetLeft(left);
  control->Size()->SetTop(top);
  control->Size()->SetWidth(width);
  control->Size()->SetHeight(height);
  return control;
}

}  // namespace

TestPreviewForm::TestPreviewForm(TBxPrinter& printer) : TForm(nullptr) {
  SetCaption(u"Előnézet");
  SetClientWidth(420);
  SetClientHeight(560);
  Preview = new TBxPreview(this);
  Preview->SetParent(this);
  Preview->SetAlign(alClient);
  Preview->SetBxPrinter(&printer);
  // Runs whether the test closes the window or the printer does, so the binding between control
  // and printer is undone in both cases.
  SetOnClose([this](TObject*, TCloseAction&) {
    // The printer learns first (its report may free it), then the control
    // lets go of a printer that is still there.
    if (TBxPrinter* bound = Preview->BxPrinter()) bound->ClosePreview(this);
    // Reads the binding again rather than reusing `bound`, because ClosePreview may already have
    // cleared it, and then there is nothing left to clear.
    if (Preview->BxPrinter()) Preview->SetBxPrinter(nullptr);
  });
}

// A function-local static, so the log outlives every test; SetUp and TearDown reset it instead of
// recreating it.
PreviewLog& Previews() {
  static PreviewLog log;
  return log;
}

// The window is stored in the log so that it outlives this call and the test can inspect it
// through Last(). The preview control is returned, not the form.
TObject* TestPreviewFactory::Show(TBxPrinter& printer) {
  auto window = std::make_unique<TestPreviewForm>(printer);
  window->Show();
  TestPreviewForm* shown = window.get();
  Previews().Windows.push_back(std::move(window));
  ++Previews().Shows;
  return shown->Preview;
}

// The window lives on the stack and is closed before the return, so OnShowModal is the only point
// at which a test can see it. Nothing is returned to the caller.
TObject* TestPreviewFactory::ShowModal(TBxPrinter& printer) {
  // No modal loop: the window shows, the test looks at it, and it closes.
  TestPreviewForm window(printer);
  window.Show();
  ++Previews().ModalShows;
  if (Previews().OnShowModal) Previews().OnShowModal(window);
  window.Close();
  return nullptr;
}

void EntryFixture::SetUp() {
  GuiFixture::SetUp();
  owner_ = std::make_unique<TComponent>(nullptr);
  // Destroys the windows of an earlier test before the log, with its counters and OnShowModal, is
  // replaced.
  Previews().Windows.clear();
  Previews() = PreviewLog{};
  // From here on, each preview a report asks for is served by TestPreviewFactory under the class
  // name TTestPreview.
  bx::SetPreviewFactory(TBxClassRef<TBxPreviewInterface>::Of<TestPreviewFactory>(u"TTestPreview"));
}

// Order matters here. Preview windows bound to printers go first, then the owner with the reports
// and their controls, then the data sets those reports referred to, and last the window fixture.
void EntryFixture::TearDown() {
  Previews().Windows.clear();
  Previews() = PreviewLog{};
  owner_.reset();
  data_.clear();
  GuiFixture::TearDown();
}

TBrisaRep& EntryFixture::MakeReport(int rows, int perPage, const String& name,
                                    const std::function<TBrisaRep*(TComponent*)>& make) {
  auto data = std::make_unique<memds::TMemDataSet>(
      std::vector<memds::Column>{{u"ID", ftInteger}, {u"NAME", ftString, 20}}, u"Mem" + name);
  for (int i = 1; i <= rows; ++i) data->AddRow({i, String(u"Sor " + name + Num(i))});
  data->Open();
  // Whichever way the report is made, owner_ owns it, so TearDown frees it.
  TBrisaRep* report = make ? make(owner_.get()) : new TBrisaRep(owner_.get());
  report->SetName(u"Report" + name);
  report->SetUnits(TBxUnit::Native);
  report->Page()->SetPaperSize(TBxPaperSize::A4);
  report->Page()->SetOrientation(poPortrait);
  for (int m : {TBxPage::kTopMargin, TBxPage::kBottomMargin, TBxPage::kLeftMargin, TBxPage::kRightMargin})
    report->Page()->SetValue(m, 100);
  report->SetReportTitle(u"Jelentés " + name);
  report->SetDataSet(data.get());

  TBxCustomBand* header = report->CreateBand(rbPageHeader);
  header->Size()->SetHeight(100);
  Printable<TBxLabel>(owner_.get(), header, 0, 0, 1800, 60)->SetCaption(u"Árvíztűrő tükörfúrógép ő ű");

  // The printable length less header and footer, shared by the details.
  TBxCustomBand* detail = report->CreateBand(rbDetail);
  // 2570 is 2970 less the 100 top and 100 bottom margins and the 100-high header and footer;
  // perPage 10 gives details 257 high, so ten fit on a page.
  detail->Size()->SetHeight(2570.0 / perPage);
  auto* field = Printable<TBxDBText>(owner_.get(), detail, 0, 0, 1000, 45);
  field->SetDataSet(data.get());
  field->SetDataField(u"NAME");
  auto* shape = Printable<TBxShape>(owner_.get(), detail, 1200, 0, 300, 40);
  shape->SetShape(bxsRectangle);

  TBxCustomBand* footer = report->CreateBand(rbPageFooter);
  footer->Size()->SetHeight(100);
  Printable<TBxLabel>(owner_.get(), footer, 0, 0, 900, 50)->SetCaption(name + u" lábléc");
  auto* page = Printable<TBxSysData>(owner_.get(), footer, 1000, 0, 600, 50);
  page->SetData(bxsPageNumber);
  page->SetText(u"Oldal ");
  // The report and the field keep raw pointers to the data set, so data_ must hold it until
  // TearDown.
  data_.push_back(std::move(data));
  return *report;
}

// Only valid for a report whose data set is a TMemDataSet, such as one from MakeReport; the cast
// is not checked.
memds::TMemDataSet& EntryFixture::DataOf(TBrisaRep& report) { return *static_cast<memds::TMemDataSet*>(report.DataSet()); }

// Pages are numbered from 1. A page the printer does not return still gets an empty list, so index
// i always holds page i+1.
std::vector<std::vector<String>> EntryFixture::PageTexts(TBxPrinter& printer) {
  std::vector<std::vector<String>> pages;
  for (int i = 1; i <= printer.PageCount(); ++i) {
    pages.emplace_back();
    if (std::unique_ptr<TMetafile> page = printer.GetPage(i))
      for (const TextRec& t : TextsOf(*page)) pages.back().push_back(t.Text);
  }
  return pages;
}

std::vector<std::vector<String>> EntryFixture::JobTexts() {
  std::vector<std::vector<String>> pages;
  // With no job received, the result is empty rather than a failure.
  if (backEnd_->Jobs.empty()) return pages;
  for (const auto& page : backEnd_->Jobs.back()->Pages) {
    pages.emplace_back();
    for (const TextRec& t : TextsOf(*page)) pages.back().push_back(t.Text);
  }
  return pages;
}

// Relies on the pdfinfo and pdftotext command-line tools. The padded "Pages:" text matches
// pdfinfo's aligned column, and the trailing newline keeps 1 from matching 12.
void EntryFixture::ExpectPdf(const std::string& path, int pages, const std::vector<std::string>& texts) {
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  const std::string info = RunCommand("pdfinfo '" + path + "'");
  EXPECT_NE(info.find("Pages:           " + std::to_string(pages) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       595 x 842 pts (A4)"), std::string::npos) << info;
  const std::string text = RunCommand("pdftotext '" + path + "' -");
  for (const std::string& t : texts) EXPECT_NE(text.find(t), std::string::npos) << t << " in " << text;
}

// Must be called before the call that opens the dialog: the polling timer then runs inside the
// dialog's own modal loop. It checks every millisecond, up to 1000 tries, then records a failure.
// The closure refers to itself through `poll`; clearing *poll on either exit breaks that cycle so
// it is freed.
void EntryFixture::AnswerPrintDialog(std::function<void(TPrintDialogForm&)> body, bool accept) {
  auto tries = std::make_shared<int>(0);
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [body, accept, tries, poll] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* form = modal ? dynamic_cast<TPrintDialogForm*>(gui::ControlOfWidget(modal)) : nullptr;
    if (!form) {
      if (++*tries > 1000) {
        ADD_FAILURE() << "no print dialog";
        *poll = nullptr;
        return;
      }
      QTimer::singleShot(1, *poll);
      return;
    }
    body(*form);
    (accept ? form->OkButton : form->CancelButton)->Button()->click();
    *poll = nullptr;
  };
  // The first check comes at the next turn of whichever event loop is running, normally the
  // dialog's own.
  QTimer::singleShot(0, *poll);
}

bool EntryFixture::PumpUntil(const std::function<bool()>& done, int limit) {
  // A wake-up now and then, for a state no message announces; nothing is
  // measured by it.
  QTimer wake;
  // Each round blocks until some event arrives, so without this timer a state change that posts no
  // message would never be rechecked.
  wake.start(20);
  for (int i = 0; i < limit; ++i) {
    if (done()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  // One last check after the limit, so a condition reached in the final round still counts.
  return done();
}

}  // namespace bxtest
