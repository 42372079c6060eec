// The report run: the grouped record report over 10,000 rows (title, page
// header with the date, two group levels, four data texts a record, group
// footers with totals, a summary, "page n" footers) recorded to metafiles,
// and one typical page of it played onto an image against the same texts
// drawn straight onto an image of the same size through the Qt canvas.
//
// No peer does a report's work. The figures of interest are "pages_per_s"
// of GroupedRun (goal: at least 200) and the ratio PlayPage / DirectPage
// (goal: within 2, aim 1). Before timing, the played and the direct image
// are checked to agree within the golden pages' tolerance (at most 0.5 % of
// the pixels differing by more than 48 in a channel).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>

#include "platform/graphics/GfxQtCanvas.h"
#include "platform/graphics/GfxFakePrinter.h"
#include "platform/graphics/GfxScreen.h"
#include "report/engine/BxPrntr.h"
#include "report/engine/BxStartup.h"
#include "report/engine/tests/BxGroupedReport.h"
#include "report/engine/tests/BxPageImages.h"

namespace {

void EnsureQt() {
  if (QGuiApplication::instance()) return;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "bench_report_run";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);
}

// The engine on metric defaults with a fake A4 printer, for the whole run.
struct Engine {
  Engine() {
    EnsureQt();
    gfx::SetScreenPixelsPerInch(96);
    BxEngineStartup();
    bx::StartUnits(TBxLocaleFacts{});
    auto backEnd = std::make_shared<TFakePrinterBackEnd>();
    TFakePrinterDevice laser = TFakePrinterBackEnd::LaserPrinter(u"Laser");
    laser.Defaults.dmPaperSize = DMPAPER_A4;
    backEnd->Devices.push_back(laser);
    SetPrinter(std::make_unique<TPrinter>(backEnd));
  }
};

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

const std::vector<bxtest::GroupedReport::Row>& Rows() {
  static const auto rows = bxtest::GroupedReport::Rows(10000);
  return rows;
}

// One run; answers the printer with its pages.
int RunOnce(TBrisaRep& report) {
  report.SetBxPrinter(std::make_unique<TBxPrinter>(&report));
  report.CreateReport(false);
  return report.BxPrinter()->PageCount();
}

void GroupedRun(benchmark::State& state) {
  TheEngine();
  TComponent owner(nullptr);
  bxtest::GroupedReport grouped(Rows(), &owner);
  int64_t pages = 0;
  for (auto _ : state) pages += RunOnce(grouped.Report());
  state.counters["pages_per_s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
  state.counters["pages"] = double(RunOnce(grouped.Report()));
}
BENCHMARK(GroupedRun)->Unit(benchmark::kMillisecond);

// ---- one page: played against drawn straight ----

struct Text {
  int X, Y;
  String Value;
};

struct TypicalPage {
  std::unique_ptr<TMetafile> Page;
  std::vector<Text> Texts;
  TFont Font;
};

const TypicalPage& Typical() {
  static const TypicalPage page = [] {
    TheEngine();
    TypicalPage typical;
    TComponent owner(nullptr);
    bxtest::GroupedReport grouped(Rows(), &owner);
    RunOnce(grouped.Report());
    typical.Page = grouped.Report().BxPrinter()->GetPage(2);
    for (const bxtest::TextRec& t : bxtest::TextsOf(*typical.Page)) typical.Texts.push_back({t.X, t.Y, t.Text});
    return typical;
  }();
  return page;
}

QImage Direct(const TypicalPage& typical) {
  QImage image(typical.Page->Width(), typical.Page->Height(), QImage::Format_RGB32);
  TQtCanvas canvas(&image, gfx::ScreenDeviceCaps());
  canvas.Brush()->SetColor(clWhite);
  canvas.FillRect(Rect(0, 0, image.width(), image.height()));
  canvas.SetFont(typical.Font);
  canvas.SetBkMode(TRANSPARENT);
  const TRect bounds = typical.Page->Bounds();
  const double sx = double(image.width()) / double(bounds.Right - bounds.Left + 1);
  const double sy = double(image.height()) / double(bounds.Bottom - bounds.Top + 1);
  for (const Text& t : typical.Texts) canvas.TextOut(int(t.X * sx + 0.5), int(t.Y * sy + 0.5), t.Value);
  return image;
}

bool PagesAgree() {
  static const bool agree = [] {
    const TypicalPage& typical = Typical();
    const double share = bxtest::Differing(bxtest::Played(*typical.Page), Direct(typical), 48);
    std::fprintf(stderr, "played against direct: %.4f%% of the pixels differ\n", share * 100);
    return share <= 0.005;
  }();
  return agree;
}

void PlayPage(benchmark::State& state) {
  if (!PagesAgree()) state.SkipWithError("the played page does not match the direct one");
  const TypicalPage& typical = Typical();
  for (auto _ : state) benchmark::DoNotOptimize(bxtest::Played(*typical.Page));
}
BENCHMARK(PlayPage)->Unit(benchmark::kMicrosecond);

void DirectPage(benchmark::State& state) {
  if (!PagesAgree()) state.SkipWithError("the played page does not match the direct one");
  const TypicalPage& typical = Typical();
  for (auto _ : state) benchmark::DoNotOptimize(Direct(typical));
}
BENCHMARK(DirectPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
