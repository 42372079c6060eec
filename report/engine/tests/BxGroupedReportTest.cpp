// The grouped record report over 10,000 rows (BxGroupedReport.h), checked
// page by page against the pages computed from the rows; its golden pages
// under a fixed clock; and two threads running it at once over their own
// data sets, each getting the pages of a run alone.
//
// The golden pages are tests/data/grouped-report-page<n>.png (the first,
// the first with a region break, the last); a run writes its own to
// gui-test-output/, and copying them over renews the golden pages.
#include <gtest/gtest.h>

#include <QImage>
#include <thread>

#include "engine/testsupport/ZelSourceRoot.h"
#include "report/engine/BxController.h"
#include "report/engine/BxControllers.h"
#include "report/engine/tests/BxGroupedReport.h"
#include "report/engine/tests/BxGuiFixture.h"
#include "report/engine/tests/BxReportFixture.h"

namespace {

using Pages = std::vector<std::vector<String>>;
using bxtest::GroupedReport;

const TDateTime kClock = EncodeDate(2024, 3, 5) + EncodeTime(9, 30, 0, 0);

using bxtest::FixedClock;

Pages PagesOf(TBxPrinter& printer) {
  Pages pages;
  for (int i = 1; i <= printer.PageCount(); ++i) {
    std::unique_ptr<TMetafile> page = printer.GetPage(i);
    std::vector<String> texts;
    if (page)
      for (const bxtest::TextRec& t : bxtest::TextsOf(*page)) texts.push_back(t.Text);
    pages.push_back(std::move(texts));
  }
  return pages;
}

Pages RunGrouped(const std::vector<GroupedReport::Row>& rows) {
  TComponent owner(nullptr);
  GroupedReport grouped(rows, &owner);
  TBrisaRep& report = grouped.Report();
  report.SetBxPrinter(std::make_unique<TBxPrinter>(&report));
  report.CreateReport(false);
  return PagesOf(*report.BxPrinter());
}

class BxGroupedReportTest : public bxtest::ReportFixture {
 protected:
  FixedClock clock_{kClock};
};

// One run serves both checks: 10,000 rows take about 12 s under the
// sanitizers, and the page-by-page check needs that many to cross region,
// department and page breaks in every combination.
TEST_F(BxGroupedReportTest, TenThousandRowsPageByPageAndGoldenPages) {
  const std::vector<GroupedReport::Row> rows = GroupedReport::Rows(10000);
  TComponent owner(nullptr);
  GroupedReport grouped(rows, &owner);
  TBrisaRep& report = grouped.Report();
  report.SetBxPrinter(std::make_unique<TBxPrinter>(&report));
  report.CreateReport(false);
  TBxPrinter& printer = *report.BxPrinter();
  const Pages pages = PagesOf(printer);

  const TFormatSettings settings = DefaultFormatSettings();
  const Pages expected = GroupedReport::Model(rows, settings, FormatDateTime(u"c", std::trunc(kClock), settings));
  ASSERT_EQ(pages.size(), expected.size());
  for (size_t p = 0; p < pages.size(); ++p) ASSERT_EQ(pages[p], expected[p]) << "page " << p + 1;

  // The first page, the first page with a region break and the last page.
  int regionBreak = 0;
  for (size_t p = 1; p < pages.size() && !regionBreak; ++p)
    for (const String& text : pages[p])
      if (text == u"Régió 2") regionBreak = int(p) + 1;
  ASSERT_GT(regionBreak, 1);
  const struct {
    int page;
    const char* name;
  } golden[] = {{1, "grouped-report-page1.png"}, {regionBreak, "grouped-report-break.png"},
                {printer.PageCount(), "grouped-report-last.png"}};
  for (const auto& g : golden) {
    std::unique_ptr<TMetafile> page = printer.GetPage(g.page);
    ASSERT_TRUE(page);
    const QImage played = bxtest::Played(*page);
    EXPECT_TRUE(bxtest::SaveScreenshot(played, g.name));
    QImage stored(QString(zeltest::SourceRoot()) + "/report/engine/tests/data/" + g.name);
    EXPECT_FALSE(stored.isNull()) << g.name;
    EXPECT_LE(bxtest::Differing(played, stored.convertToFormat(QImage::Format_RGB32), 48), 0.005) << g.name;
  }
}

// Two runs at once over their own data sets give the pages of the runs
// one after the other; the printing control's name and the detail number
// stay each thread's own.
TEST_F(BxGroupedReportTest, TwoThreadsGiveThePagesOfOneRunAfterTheOther) {
  const std::vector<GroupedReport::Row> rows = GroupedReport::Rows(1500);
  const Pages alone = RunGrouped(rows);
  ASSERT_GT(alone.size(), 2u);
  Pages results[2];
  bx::SetPrintingControlName(u"main");
  bx::SetCurrentDetailNumber(-7);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&, t] { results[t] = RunGrouped(rows); });
    for (std::thread& thread : threads) thread.join();
  }
  for (int t = 0; t < 2; ++t) EXPECT_EQ(results[t], alone) << "thread " << t;
  // Nothing of the threads' runs reached this one.
  EXPECT_EQ(bx::PrintingControlName(), u"main");
  EXPECT_EQ(bx::CurrentDetailNumber(), -7);
  bx::SetPrintingControlName(String());
  bx::SetCurrentDetailNumber(0);
}

}  // namespace
