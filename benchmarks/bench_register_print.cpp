// The register's print button on its real lists: from the click on the '03
// search window's print button to the preview window showing the record's
// page (built, its commands enabled, the page painted), offscreen. The
// records printed go round the whole list in code order. No peer does this
// work: the figure is the time itself (the aim is 0.3 s).
//
// The time is taken by hand (manual time): the clock starts at the click
// and stops once the preview has painted the page; closing the preview and
// giving the table its filter back are not counted.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include <stdlib.h>

#include "app/BrisaReport9.h"
#include "app/Form1.h"
#include "app/Form5.h"
#include "app/RegisterProgram.h"
#include "benchmarks/BenchRegisterWindows.h"
#include "platform/gui/GuiComCtrls.h"
#include "report/engine/BxPrev.h"

namespace {

// Both engines, stopped by main after the register is freed.
std::unique_ptr<morvint::EngineScope>& Engines() {
  static std::unique_ptr<morvint::EngineScope> engines;
  return engines;
}

void StartOnce() {
  if (bench::RegisterApplication()) return;
  Engines() = std::make_unique<morvint::EngineScope>();
  bench::StartRegisterOnce("bench_register_print");
  Form5->Show();
  QApplication::processEvents();
}

TBxStandardPreview* PreviewOf(TCustomBrisaRep& Report) {
  if (!Report.BxPrinter()) return nullptr;
  auto* control = dynamic_cast<TBxPreview*>(Report.BxPrinter()->PreviewControl());
  return control ? dynamic_cast<TBxStandardPreview*>(control->Owner()) : nullptr;
}

void BM_PrintButtonToPage(benchmark::State& State) {
  StartOnce();
  TZelTable* table = Form5->Table();
  const int records = table->RecordCount();
  int record = 0;
  TBrisaReport9& report = *BrisaReport9;
  std::chrono::steady_clock::time_point start;
  double seconds = 0;
  bool shown = false;
  // The first and the slowest click of the run, beside the mean.
  double first = -1, worst = 0;
  // After the pages are built, before the preview's own wait: the page
  // messages enable the commands, the page is painted, the clock stops.
  report.OnAfterPreview = [&](TObject*) {
    TBxStandardPreview* w = PreviewOf(report);
    if (!w) return;
    while (!w->Print->Enabled()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    w->Widget()->repaint();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    shown = w->BxPrinter() && w->BxPrinter()->PageCount() == 1;
    w->Close();
  };
  for (auto _ : State) {
    // The records in turn; the preview's end puts the table on its first.
    table->First();
    table->MoveBy(record);
    record = (record + 1) % records;
    shown = false;
    start = std::chrono::steady_clock::now();
    Form5->SpeedButton2->Button()->click();
    QApplication::processEvents();
    if (!shown) {
      State.SkipWithError("the preview did not show one page");
      break;
    }
    State.SetIterationTime(seconds);
    if (first < 0) first = seconds;
    worst = std::max(worst, seconds);
  }
  report.OnAfterPreview = nullptr;
  State.counters["first_ms"] = first * 1000;
  State.counters["worst_ms"] = worst * 1000;
}

int Register() {
  benchmark::RegisterBenchmark("Print/ButtonToPreviewPage", BM_PrintButtonToPage)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return 0;
}
const int kRegistered = Register();

}  // namespace

int main(int argc, char** argv) {
  if (!bench::RunBenchmarks(argc, argv)) return 1;
  bench::RegisterApplication().reset();
  Engines().reset();
  return 0;
}
