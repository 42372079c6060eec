// The PDF filter tests' fixture: the report engine tests' fixture (the
// engine started on metric defaults with a fake 600-dpi printer), a report
// over the in-memory data set whose detail band the tests fill, and an
// export run that hands the
// report to a filter the way the report's export entry point does (the
// filter owned by the report, a fresh report printer, no final pass).
//
// On the virtual 96-dpi screen a pixel is 0.75 point; with 1-inch margins
// the printable page starts 96 pixels (72 points) in from each edge, and
// an A4 page is 595.28 by 841.89 points.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/data/tests/MemDataSet.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxBands.h"
#include "report/engine/BxPrntr.h"
#include "report/engine/tests/BxReportFixture.h"
#include "report/export/BxPDFFilt.h"

namespace pdftest {

// The lines of one page's text or graphics list.
using Lines = std::vector<String>;

inline const Lines& TextOf(const TBxPDFDocumentFilter& filter, size_t page) {
  return filter.PDF().pagetextfiles.at(page).Lines;
}
inline const Lines& GraphicsOf(const TBxPDFDocumentFilter& filter, size_t page) {
  return filter.PDF().pagegraphicsfiles.at(page).Lines;
}

class PdfFixture : public bxtest::ReportFixture {
 protected:
  static constexpr int kMargin = 254;  // 1 inch: 96 screen pixels

  void SetUp() override {
    bxtest::ReportFixture::SetUp();
    owner_ = std::make_unique<TComponent>(nullptr);
    data_ = std::make_unique<memds::TMemDataSet>(
        std::vector<memds::Column>{{u"ID", ftInteger}, {u"NAME", ftString, 40}, {u"PIC", ftBlob}}, u"Mem");
    report_ = MakeReport();
  }
  void TearDown() override {
    owner_.reset();
    data_.reset();
    bxtest::ReportFixture::TearDown();
  }

  // A report in native units with 1-inch margins over the data set, whose
  // detail band is `detailHeight` high.
  TBrisaRep* MakeReport(double detailHeight = 300) {
    auto* report = new TBrisaRep(owner_.get());
    report->SetUnits(TBxUnit::Native);
    for (int m : {TBxPage::kTopMargin, TBxPage::kBottomMargin, TBxPage::kLeftMargin, TBxPage::kRightMargin})
      report->Page()->SetValue(m, kMargin);
    report->Bands()->SetHasDetail(true);
    report->Bands()->DetailBand()->Size()->SetHeight(detailHeight);
    report->SetDataSet(data_.get());
    return report;
  }
  TBrisaRep& R() { return *report_; }
  TBxCustomBand* Detail(TBrisaRep& report) { return report.Bands()->DetailBand(); }

  // A control on the report's detail band at (left, top), width × height
  // in 0.1 mm.
  template <class T>
  T* Place(TBrisaRep& report, double left, double top, double width, double height) {
    auto* control = new T(owner_.get());
    control->SetParent(Detail(report));
    control->Size()->SetUnits(TBxUnit::Native);
    control->Size()->SetLeft(left);
    control->Size()->SetTop(top);
    control->Size()->SetWidth(width);
    control->Size()->SetHeight(height);
    return control;
  }

  void Rows(int n) {
    if (!data_->Active()) data_->Open();
    for (int i = 1; i <= n; ++i) data_->AddRow({i, String(u"row"), Variant()});
  }

  // Runs `report` through `filter` as its export entry point does.
  static void Export(TBrisaRep& report, TBxPDFDocumentFilter& filter) {
    filter.SetOwner(&report);
    filter.SetOriginalBxPrinter(report.BxPrinter());
    report.SetExportFilter(&filter);
    report.FinalPass = false;
    report.SetBxPrinter(std::make_unique<TBxPrinter>(&report));
    try {
      report.CreateReport(false);
    } catch (...) {
      report.SetExportFilter(nullptr);
      report.FinalPass = true;
      throw;
    }
    report.SetExportFilter(nullptr);
    report.FinalPass = true;
  }

  std::unique_ptr<TComponent> owner_;
  std::unique_ptr<memds::TMemDataSet> data_;
  TBrisaRep* report_ = nullptr;
};

}  // namespace pdftest
