// The composite report over real reports: pages shared and numbered
// across reports, a fresh page on request, whose footer a shared page
// gets, the events, a cancel in the middle, and each entry point (print to
// the PDF-file printer, preview through the tests' window, prepare, export,
// printer setup).
#include "report/engine/BxComposite.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "platform/graphics/GfxQtPrinter.h"
#include "platform/gui/GuiStdCtrls.h"
#include "platform/os/OsTempDir.h"
#include "report/engine/BxPrintDialog.h"
#include "report/engine/tests/BxEntryFixture.h"
#include "report/engine/tests/BxTestSupport.h"

namespace {

using bxtest::Previews;
using Pages = std::vector<std::vector<String>>;

bool Has(const std::vector<String>& texts, const String& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class BxCompositeTest : public bxtest::EntryFixture {
 protected:
  void SetUp() override {
    EntryFixture::SetUp();
    composite_ = new TBxCompositeReport(owner_.get());
    composite_->PrinterSettings().PaperSize = TBxPaperSize::A4;
    composite_->OnAddReports = [this](TObject*) {
      for (TBrisaRep* report : reports_) composite_->Reports().push_back(report);
    };
    composite_->OnStartReport = [this](TObject* sender, TCustomBrisaRep* report, int number) {
      EXPECT_EQ(sender, composite_);
      started_.push_back(number);
      EXPECT_EQ(report, reports_[size_t(number)]);
    };
    composite_->OnFinished = [this](TObject* sender) { finished_.push_back(sender); };
  }
  // Reports of `rows` records each, ten to a page, named A, B, C ...
  void Reports(std::initializer_list<int> rows) {
    char16_t name = u'A';
    for (int n : rows) reports_.push_back(&MakeReport(n, 10, String(1, name++)));
  }

  TBxCompositeReport* composite_ = nullptr;
  std::vector<TBrisaRep*> reports_;
  std::vector<int> started_;
  std::vector<TObject*> finished_;
};

// Two reports of a page and a half: the second goes on halfway down page
// 2; asked for a fresh page, it starts on page 3.
TEST_F(BxCompositeTest, ReportsShareAPageAndOneNumbering) {
  Reports({15, 15});
  composite_->Prepare();
  ASSERT_NE(composite_->BxPrinter(), nullptr);
  Pages pages = PageTexts(*composite_->BxPrinter());
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(composite_->PageCount(), 3);
  for (int p = 0; p < 3; ++p) EXPECT_TRUE(Has(pages[size_t(p)], u"Oldal " + os::IntToStr(p + 1))) << p;
  EXPECT_TRUE(Has(pages[1], u"Sor A15"));
  EXPECT_TRUE(Has(pages[1], u"Sor B1"));
  EXPECT_TRUE(Has(pages[1], u"Sor B5"));
  EXPECT_TRUE(Has(pages[2], u"Sor B6"));
  // The shared page has the later report's footer, and only that.
  EXPECT_TRUE(Has(pages[0], u"A lábléc"));
  EXPECT_TRUE(Has(pages[1], u"B lábléc"));
  EXPECT_FALSE(Has(pages[1], u"A lábléc"));
  EXPECT_TRUE(Has(pages[2], u"B lábléc"));
  EXPECT_EQ(composite_->BxPrinter()->ParentReport(), reports_[0]);
  EXPECT_EQ(reports_[0]->Tag(), 0);
  EXPECT_EQ(reports_[1]->Tag(), 0);
  // The reports hold no printer of the composite's after the run.
  EXPECT_EQ(reports_[0]->BxPrinter(), nullptr);
  EXPECT_EQ(reports_[1]->BxPrinter(), nullptr);

  reports_[1]->StartNewPageInComposite = true;
  started_.clear();
  composite_->Prepare();
  pages = PageTexts(*composite_->BxPrinter());
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_TRUE(Has(pages[1], u"Sor A15"));
  EXPECT_FALSE(Has(pages[1], u"Sor B1"));
  EXPECT_TRUE(Has(pages[2], u"Sor B1"));
  EXPECT_TRUE(Has(pages[3], u"Oldal 4"));
}

TEST_F(BxCompositeTest, EventsNumberTheReportsAndFinishEachAndTheComposite) {
  Reports({5, 5, 5});
  composite_->Prepare();
  EXPECT_EQ(started_, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(finished_, (std::vector<TObject*>{reports_[0], reports_[1], reports_[2], composite_}));
  EXPECT_EQ(composite_->PageCount(), 2);  // 15 rows, 10 to a page
}

// Cancelled in the second of three: the third never runs, the job is
// aborted, not ended, and the printer is gone.
TEST_F(BxCompositeTest, ACancelInTheSecondReportEndsTheRun) {
  Reports({15, 15, 15});
  reports_[1]->OnStartPage = [this](TObject*) { reports_[1]->Cancel(); };
  composite_->Print();
  EXPECT_EQ(started_, (std::vector<int>{0, 1}));
  EXPECT_EQ(finished_, (std::vector<TObject*>{reports_[0], composite_}));
  ASSERT_EQ(backEnd_->Jobs.size(), 1u);
  EXPECT_FALSE(backEnd_->Jobs[0]->Ended);
  EXPECT_TRUE(backEnd_->Jobs[0]->Aborted);
  EXPECT_EQ(composite_->BxPrinter(), nullptr);
  EXPECT_FALSE(composite_->Generating());
}

TEST_F(BxCompositeTest, PrintToThePdfFilePrinter) {
  os::ScopedTempDir dir;
  const std::string path = dir.Path() + "/osszetett.pdf";
  std::unique_ptr<TPrinter> fake =
      SetPrinter(std::make_unique<TPrinter>(std::shared_ptr<TPrinterBackEnd>(TQtPrinterBackEnd::PdfFile(path, 300))));
  Reports({15, 15});
  composite_->ReportTitle = u"Összetett jelentés";
  composite_->Print();
  SetPrinter(std::move(fake));
  ExpectPdf(path, 3, {"Árvíztűrő tükörfúrógép ő ű", "Sor B15", "Oldal 3"});
  EXPECT_EQ(composite_->BxPrinter(), nullptr);
}

// The preview waits for its window; closing it during the run cancels the
// report running (the third never runs).
TEST_F(BxCompositeTest, PreviewShowsTheDocumentAndItsCloseCancelsOrReleases) {
  Reports({15, 15, 15});
  int pagesAtClose = 0;
  bool closing = false;
  composite_->OnFinished = [&](TObject* sender) {
    finished_.push_back(sender);
    if (sender != composite_ || std::exchange(closing, true)) return;
    QTimer::singleShot(0, [&] {
      pagesAtClose = composite_->BxPrinter()->PageCount();
      EXPECT_TRUE(composite_->BxPrinter()->ShowingPreview());
      Previews().Last()->Close();
    });
  };
  composite_->Preview();
  EXPECT_EQ(Previews().Shows, 1);
  EXPECT_EQ(pagesAtClose, 5);
  EXPECT_EQ(composite_->BxPrinter(), nullptr);

  started_.clear();
  reports_[1]->OnStartPage = [this](TObject*) { Previews().Last()->Close(); };
  composite_->Preview();
  EXPECT_EQ(Previews().Shows, 2);
  EXPECT_EQ(started_, (std::vector<int>{0, 1}));
  EXPECT_TRUE(reports_[1]->Cancelled);
  EXPECT_EQ(composite_->BxPrinter(), nullptr);
}

TEST_F(BxCompositeTest, ExportHandsTheFilterTheWholeDocument) {
  Reports({15, 15});
  bxtest::CallFilter filter;
  composite_->ExportToFilter(&filter);
  const std::vector<String> calls = {u"Start",   u"EndPage", u"NewPage", u"EndPage", u"NewPage",
                                     u"EndPage", u"NewPage", u"EndPage", u"Finish"};
  EXPECT_EQ(filter.Calls, calls);
  EXPECT_TRUE(Has(filter.Texts, u"Sor A1"));
  EXPECT_TRUE(Has(filter.Texts, u"Sor B15"));
  EXPECT_TRUE(Has(filter.Texts, u"B lábléc"));
  EXPECT_TRUE(Has(filter.Texts, u"Oldal 3"));
  EXPECT_EQ(finished_.back(), composite_);
  EXPECT_EQ(composite_->BxPrinter(), nullptr);
  for (TBrisaRep* report : reports_) {
    EXPECT_FALSE(report->Exporting());
    EXPECT_TRUE(report->FinalPass);
    EXPECT_EQ(report->BxPrinter(), nullptr);
  }
}

TEST_F(BxCompositeTest, WithoutReportsNothingRunsButTheEnd) {
  composite_->Print();
  composite_->Preview();
  EXPECT_TRUE(finished_.empty());
  composite_->Prepare();
  EXPECT_EQ(finished_, (std::vector<TObject*>{composite_}));
  EXPECT_TRUE(backEnd_->Jobs.empty());
  EXPECT_EQ(Previews().Shows, 0);
}

TEST_F(BxCompositeTest, PrinterSetupOffersTheLastRunsPagesAndTakesTheRange) {
  Reports({15, 15});
  composite_->Prepare();
  String from, to;
  auto answer = [&](bool accept) {
    QTimer::singleShot(0, [&, accept] {
      auto* form = dynamic_cast<TPrintDialogForm*>(gui::ControlOfWidget(QApplication::activeModalWidget()));
      ASSERT_NE(form, nullptr);
      from = form->FromEdit->Text();
      to = form->ToEdit->Text();
      form->PagesButton->SetChecked(true);
      form->FromEdit->SetText(u"2");
      form->ToEdit->SetText(u"3");
      (accept ? form->OkButton : form->CancelButton)->Button()->click();
    });
  };
  answer(false);
  composite_->PrinterSetup();
  EXPECT_EQ(composite_->Tag(), 1);
  EXPECT_EQ(composite_->PrinterSettings().FirstPage, 0);
  answer(true);
  composite_->PrinterSetup();
  EXPECT_EQ(composite_->Tag(), 0);
  EXPECT_EQ(from, u"1");
  EXPECT_EQ(to, u"3");
  EXPECT_EQ(composite_->PrinterSettings().FirstPage, 2);
  EXPECT_EQ(composite_->PrinterSettings().LastPage, 3);
}

}  // namespace
