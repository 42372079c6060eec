// Recording and playing a report page of 1,000 elements, against drawing
// the same page straight onto an image with QPainter through the canvas.
//
// The page mixes what reports draw: text runs, lines, boxes and ellipses.
// "Direct" draws it onto an A4 image at 96 dpi. "RecordAndPlay" records it
// into a metafile, saves and reloads the bytes (as the page store does) and
// plays it onto the same image. Both sides are checked to give the same
// pixels before timing. The ratio RecordAndPlay / Direct is the figure of
// interest (goal: within 2x).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "benchmarks/BenchQt.h"
#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxEmfPlayer.h"
#include "platform/graphics/GfxMetafile.h"
#include "platform/os/Streams.h"

namespace {

constexpr int kWidth = 794;   // A4 at 96 dpi
constexpr int kHeight = 1123;

void DrawPage(TCanvas& c) {
  c.Font()->SetName(u"Arial");
  c.Font()->SetSize(9);
  c.SetBkMode(TRANSPARENT);
  for (int i = 0; i < 1000; ++i) {
    int row = i / 4, col = i % 4;
    int x = 20 + col * 190, y = 20 + (row % 100) * 11;
    switch (i % 4) {
      case 0: c.TextOut(x, y, u"Foglalkozás 1234 ő ű"); break;
      case 1: c.MoveTo(x, y + 10); c.LineTo(x + 180, y + 10); break;
      case 2: c.Brush()->SetColor(i % 8 == 2 ? clSilver : clWhite); c.Rectangle(x, y, x + 150, y + 10); break;
      default: c.Ellipse(x, y, x + 20, y + 10); break;
    }
  }
}

void Direct(TBitmap& page) {
  TCanvas& c = *page.Canvas();
  c.Brush()->SetColor(clWhite);
  c.FillRect(Rect(0, 0, kWidth, kHeight));
  DrawPage(c);
}

void RecordAndPlay(TBitmap& page) {
  TMetafile recorded;
  recorded.SetWidth(kWidth);
  recorded.SetHeight(kHeight);
  {
    TMetafileCanvas canvas(recorded);
    canvas.Brush()->SetColor(clWhite);
    canvas.FillRect(Rect(0, 0, kWidth, kHeight));
    DrawPage(canvas);
  }
  TMemoryStream stream;
  recorded.SaveToStream(stream);
  stream.SetPosition(0);
  TMetafile loaded;
  loaded.LoadFromStream(stream);
  gfx::PlayEnhMetafile(*page.Canvas(), loaded, Rect(0, 0, kWidth, kHeight));
}

bool SamePixels() {
  TBitmap a(kWidth, kHeight), b(kWidth, kHeight);
  Direct(a);
  RecordAndPlay(b);
  return a.Image() == b.Image();
}

void BM_DirectDrawing(benchmark::State& state) {
  bench::EnsureQt("bench_graphics_metafile");
  TBitmap page(kWidth, kHeight);
  for (auto _ : state) Direct(page);
}
BENCHMARK(BM_DirectDrawing)->Unit(benchmark::kMillisecond);

void BM_RecordSaveLoadPlay(benchmark::State& state) {
  bench::EnsureQt("bench_graphics_metafile");
  if (!SamePixels()) {
    state.SkipWithError("recorded and played page differs from the directly drawn one");
    return;
  }
  TBitmap page(kWidth, kHeight);
  for (auto _ : state) RecordAndPlay(page);
}
BENCHMARK(BM_RecordSaveLoadPlay)->Unit(benchmark::kMillisecond);

void BM_RecordOnly(benchmark::State& state) {
  bench::EnsureQt("bench_graphics_metafile");
  for (auto _ : state) {
    TMetafile recorded;
    recorded.SetWidth(kWidth);
    recorded.SetHeight(kHeight);
    TMetafileCanvas canvas(recorded);
    DrawPage(canvas);
    canvas.Finish();
    benchmark::DoNotOptimize(recorded.Data().data());
  }
}
BENCHMARK(BM_RecordOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
