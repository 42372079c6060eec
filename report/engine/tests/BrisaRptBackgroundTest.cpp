// Background runs of real reports: the preview open while the thread still
// builds, a modal preview over a building thread, a print that returns at
// once, a data grid over the report's data set during the run, and the
// report destroyed while its thread runs. The thread is held at a gate
// where a test needs it to stand still; everything is waited for, never
// timed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/data/DataSource.h"
#include "platform/gui/GuiDBGrids.h"
#include "platform/gui/GuiMessages.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/tests/BxEntryFixture.h"

namespace {

using bxtest::Previews;

using bxtest::Gate;

class BrisaRptBackgroundTest : public bxtest::EntryFixture {
 protected:
  // A report of 30 pages built in the background, held at the start of
  // page `at`.
  TBrisaRep& Report(int at) {
    TBrisaRep& report = MakeReport(300, 10);
    report.CreateInBGThread = true;
    report.OnStartPage = [this, &report, at](TObject*) {
      if (report.PageNumber == at) gate_.Arrive(report.Cancelled);
    };
    return report;
  }
  // Waits for the thread and for its end to be taken on this thread.
  void Finish(TBrisaRep& report) {
    if (report.BGThread()) report.BGThread()->WaitFor();
    ASSERT_TRUE(PumpUntil([&] { return report.BGThread() == nullptr; }));
  }

  Gate gate_;
};

TEST_F(BrisaRptBackgroundTest, PreviewShowsPageOneEarlyAndItsCloseCancelsTheRun) {
  TBrisaRep& report = Report(3);
  report.Preview();  // returns with the thread building
  ASSERT_EQ(Previews().Shows, 1);
  ASSERT_NE(report.BGThread(), nullptr);
  bxtest::TestPreviewForm* window = Previews().Last();
  TBxPrinter* printer = report.BxPrinter();
  ASSERT_EQ(window->Preview->BxPrinter(), printer);
  ASSERT_TRUE(PumpUntil([&] { return window->Preview->PreviewImage()->ImageOK(); }));
  gate_.WaitArrived();
  EXPECT_EQ(printer->Status(), mpBusy);
  EXPECT_EQ(printer->PageCount(), 3);
  EXPECT_FALSE(report.Available);
  // A second preview while this one shows does nothing.
  report.Preview();
  EXPECT_EQ(Previews().Shows, 1);

  window->Close();
  EXPECT_TRUE(report.Cancelled);
  gate_.Open();
  Finish(report);
  EXPECT_TRUE(report.Available);
  // The cancelled run's printer went on this thread, once the preview had
  // let go of it.
  EXPECT_EQ(report.BxPrinter(), nullptr);
  EXPECT_EQ(window->Preview->BxPrinter(), nullptr);
  EXPECT_FALSE(DataOf(report).ControlsDisabled());
}

TEST_F(BrisaRptBackgroundTest, PreviewModalOpensWhileTheThreadBuilds) {
  TBrisaRep& report = Report(2);
  bool building = false;
  int pages = 0;
  Previews().OnShowModal = [&](bxtest::TestPreviewForm& window) {
    gate_.WaitArrived();
    building = !report.Available && report.BxPrinter()->Status() == mpBusy &&
               window.Preview->BxPrinter() == report.BxPrinter();
    gate_.Open();
    report.BGThread()->WaitFor();
    EXPECT_TRUE(PumpUntil([&] { return window.Preview->PreviewImage()->ImageOK(); }));
    pages = report.BxPrinter()->PageCount();
  };
  report.PreviewModal();
  EXPECT_EQ(Previews().ModalShows, 1);
  EXPECT_TRUE(building);
  EXPECT_EQ(pages, 30);
  Finish(report);
  EXPECT_FALSE(report.Cancelled);
  EXPECT_EQ(report.BxPrinter(), nullptr);  // the modal window closed
}

TEST_F(BrisaRptBackgroundTest, PrintBackgroundReturnsAtOnceAndPrintsEveryPage) {
  TBrisaRep& report = Report(2);
  report.PrintBackground();
  gate_.WaitArrived();  // the caller is back while the thread stands here
  EXPECT_FALSE(report.Available);
  EXPECT_TRUE(DataOf(report).ControlsDisabled());
  gate_.Open();
  Finish(report);
  ASSERT_EQ(backEnd_->Jobs.size(), 1u);
  EXPECT_TRUE(backEnd_->Jobs[0]->Ended);
  const auto pages = JobTexts();
  ASSERT_EQ(pages.size(), 30u);
  EXPECT_NE(std::find(pages[29].begin(), pages[29].end(), u"Sor A300"), pages[29].end());
  EXPECT_NE(std::find(pages[29].begin(), pages[29].end(), u"Oldal 30"), pages[29].end());
  EXPECT_FALSE(DataOf(report).ControlsDisabled());
  EXPECT_EQ(Previews().Shows, 0);
}

// The grid over the report's data set keeps its picture while the thread
// walks the data set, repainted as often as the window asks, and shows the
// data again once the run has ended.
TEST_F(BrisaRptBackgroundTest, AGridOverTheDataSetKeepsItsPictureDuringTheRun) {
  TBrisaRep& report = Report(3);
  TForm form(nullptr);
  form.SetClientWidth(400);
  form.SetClientHeight(300);
  TDataSource source(nullptr, &DataOf(report));
  auto* grid = new TDBGrid(&form);
  grid->SetParent(&form);
  grid->SetBounds(0, 0, 400, 300);
  grid->SetDataSource(&source);
  form.Show();
  Deliver();
  const QImage before = grid->Widget()->grab().toImage();

  report.Preview();
  gate_.WaitArrived();
  EXPECT_TRUE(DataOf(report).ControlsDisabled());
  EXPECT_TRUE(grid->DataFrozen());
  EXPECT_EQ(grid->Widget()->grab().toImage(), before);
  gate_.Open();
  while (report.BGThread() && !report.BGThread()->Finished()) {
    EXPECT_EQ(grid->Widget()->grab().toImage(), before);
    QCoreApplication::processEvents();
  }
  Finish(report);
  EXPECT_FALSE(grid->DataFrozen());
  // The data set stands on its last record now, and the grid shows it.
  EXPECT_NE(grid->Widget()->grab().toImage(), before);
  Previews().Last()->Close();
  EXPECT_EQ(report.BxPrinter(), nullptr);
}

// A report whose background thread is held before its run begins: the
// moment right after the caller is back, when the user may already cancel.
class HeldReport : public TBrisaRep {
 public:
  HeldReport(TComponent* owner, Gate& gate) : TBrisaRep(owner), gate_(gate) {}
  void CreateReport(bool compositePart) override {
    if (!std::exchange(held_, true)) gate_.Arrive(never_);
    TBrisaRep::CreateReport(compositePart);
  }

 private:
  Gate& gate_;
  bool held_ = false;
  const std::atomic<bool> never_{false};
};

// The run is the thread's from the moment the caller is back, before the
// thread has begun it: another run meanwhile does nothing, and a cancel
// holds (the run ends at once, no document is ended, and the printer stays
// the run's until the run is over).
TEST_F(BrisaRptBackgroundTest, ACancelBeforeTheThreadBeginsTheRunHolds) {
  struct Case {
    const char* name;
    const char16_t* report;
    bool preview;  // else a background print
  };
  for (const Case& c : {Case{"preview closed", u"P", true}, Case{"print cancelled", u"Q", false}}) {
    SCOPED_TRACE(c.name);
    Gate gate;
    TBrisaRep& report =
        MakeReport(300, 10, c.report, [&gate](TComponent* owner) { return new HeldReport(owner, gate); });
    report.CreateInBGThread = true;
    int pages = 0;
    report.OnStartPage = [&pages](TObject*) { ++pages; };
    const size_t jobs = backEnd_->Jobs.size();
    if (c.preview)
      report.Preview();
    else
      report.PrintBackground();
    ASSERT_NE(report.BGThread(), nullptr);
    TBxPrinter* printer = report.BxPrinter();
    gate.WaitArrived();
    EXPECT_FALSE(report.Available);  // the run is the thread's already
    // Another run meanwhile does nothing.
    report.Print();
    report.Prepare();
    EXPECT_EQ(report.BxPrinter(), printer);
    EXPECT_EQ(backEnd_->Jobs.size(), jobs);
    if (c.preview)
      Previews().Last()->Close();
    else
      gui::SendMessage(report.Handle(), BX_MSG_PREVIEW_CLOSED, 0, 0);
    EXPECT_TRUE(report.Cancelled);
    // Still the run's printer: the thread is about to use it.
    EXPECT_EQ(report.BxPrinter(), printer);
    gate.Open();
    Finish(report);
    EXPECT_TRUE(report.Cancelled);
    EXPECT_TRUE(report.Available);
    EXPECT_LE(pages, 1);
    EXPECT_EQ(report.BxPrinter(), nullptr);
    for (size_t i = jobs; i < backEnd_->Jobs.size(); ++i) EXPECT_FALSE(backEnd_->Jobs[i]->Ended);
    EXPECT_FALSE(DataOf(report).ControlsDisabled());
  }
}

TEST_F(BrisaRptBackgroundTest, DestroyingTheReportDuringARunWaitsForIt) {
  TBrisaRep* report = &Report(2);
  memds::TMemDataSet& data = DataOf(*report);
  report->Preview();
  gate_.WaitArrived();
  bxtest::TestPreviewForm* window = Previews().Last();
  EXPECT_TRUE(data.ControlsDisabled());
  delete report;  // cancels the run and waits for the thread
  EXPECT_FALSE(data.ControlsDisabled());
  EXPECT_EQ(window->Preview->BxPrinter(), nullptr);
  // The end the thread posted goes nowhere.
  Deliver();
}

}  // namespace
