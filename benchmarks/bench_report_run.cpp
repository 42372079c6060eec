// The report run: the grouped record report over 10,000 rows (title, page
// header with the date, two group levels, four data texts a record, group
// footers with totals, a summary, "page n" footers) recorded to metafiles,
// and one typical page of it played onto an image against the same texts,
// lines and fills drawn straight onto an image of the same size through the
// Qt canvas.
//
// The same report runs over the rows as a table of the database engine
// too (GroupedRunEngineTable: a directory database in a temporary folder,
// the table read along its index through the table component), beside its
// run over the rows in memory (GroupedRun); before timing, each side checks
// that it draws the pages of the other, record for record.
//
// No peer does a report's work. The figures of interest are "pages_per_s"
// of GroupedRun (goal: at least 200), the ratio of GroupedRunEngineTable's
// time to GroupedRun's (aim: at most 1.5) and the ratio PlayPage /
// DirectPage (goal: within 2, aim 1). Before timing, the played and the direct image
// are checked to agree within the golden pages' tolerance (at most 0.5 % of
// the pixels differing by more than 48 in a channel).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <variant>
#include <vector>

#include "benchmarks/BenchQt.h"
#include "platform/graphics/GfxFakePrinter.h"
#include "platform/graphics/GfxQtCanvas.h"
#include "platform/graphics/GfxScreen.h"
#include "report/engine/BxPrntr.h"
#include "report/engine/BxStartup.h"
#include "platform/os/OsTempDir.h"
#include "report/engine/tests/BxEngineTables.h"
#include "report/engine/tests/BxGroupedReport.h"
#include "report/engine/tests/BxPageImages.h"

namespace {

// The engine on metric defaults with a fake A4 printer, for the whole run.
struct Engine {
  Engine() {
    bench::EnsureQt("bench_report_run");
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

std::vector<bxtest::Records> PagesOf(TBxPrinter& printer) {
  std::vector<bxtest::Records> pages;
  for (int i = 1; i <= printer.PageCount(); ++i)
    if (std::unique_ptr<TMetafile> page = printer.GetPage(i)) pages.push_back(bxtest::RecordsOf(*page));
  return pages;
}

// The rows as an engine table in a directory database of its own, made
// once for the program and opened along its index.
struct EngineTable {
  os::ScopedTempDir dir;
  bxtest::EngineClient client;
  std::unique_ptr<bxtest::EngineDatabase> database;
  std::unique_ptr<TZelTable> table;
  EngineTable() {
    database = std::make_unique<bxtest::EngineDatabase>(u"Bench", os::Utf8ToString(dir.Path()));
    bxtest::MakeGroupedTable(u"Bench", u"Grouped", Rows());
    table = bxtest::OpenGroupedTable(u"Bench", u"Grouped");
  }
};

EngineTable& TheTable() {
  static EngineTable table;
  return table;
}

// The pages of one run over each side, made once.
const std::vector<bxtest::Records>& SidePages(bool engineTable) {
  static std::vector<bxtest::Records> pages[2];
  std::vector<bxtest::Records>& side = pages[engineTable ? 1 : 0];
  if (side.empty()) {
    TComponent owner(nullptr);
    bxtest::GroupedReport grouped(Rows(), &owner, engineTable ? TheTable().table.get() : nullptr);
    RunOnce(grouped.Report());
    side = PagesOf(*grouped.Report().BxPrinter());
  }
  return side;
}

// Times the report over the rows in memory or over the engine table,
// after checking that both draw the same pages.
void TimeGrouped(benchmark::State& state, bool engineTable) {
  TheEngine();
  if (SidePages(false) != SidePages(true)) {
    state.SkipWithError("the engine table's run draws other pages than the run in memory");
    return;
  }
  TComponent owner(nullptr);
  bxtest::GroupedReport grouped(Rows(), &owner, engineTable ? TheTable().table.get() : nullptr);
  int64_t pages = 0;
  for (auto _ : state) pages += RunOnce(grouped.Report());
  state.counters["pages_per_s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
  state.counters["pages"] = double(RunOnce(grouped.Report()));
}

void GroupedRun(benchmark::State& state) { TimeGrouped(state, false); }
BENCHMARK(GroupedRun)->Unit(benchmark::kMillisecond);

void GroupedRunEngineTable(benchmark::State& state) { TimeGrouped(state, true); }
BENCHMARK(GroupedRunEngineTable)->Unit(benchmark::kMillisecond);

// ---- one page: played against drawn straight ----
//
// The direct side draws the page's own drawing calls, not a reading of its
// texts: the recorded page is played once, outside the timing, onto a canvas
// that only writes the calls down with the state each one was made in (the
// font, pen and brush, the colours, the alignment and the transform that
// maps the page onto the image, exactly the player's). The direct page then
// makes those calls straight on the Qt canvas of an image, setting state
// only where it changes, as a program drawing the page itself would.

struct DrawState {
  TFont Font;
  TPen Pen;
  TBrush Brush;
  TColor TextColor = clBlack, BkColor = clWhite;
  int BkMode = OPAQUE, PolyFillMode = ALTERNATE, Rop2 = R2_COPYPEN;
  uint32_t TextAlign = 0, TextFlags = 0;
  TXForm Transform;
};

// A state to set before the next call; the flags mark the parts that need
// more than a field set (a font to resolve, a pen or brush to rebuild, a
// new painter transform).
struct SetCall {
  DrawState State;
  bool Font = false, Pen = false, Brush = false, Transform = false;
};
struct SaveCall {};
struct RestoreCall {
  int Level;
};
struct ClipCall {
  std::vector<TRect> Rects;
  int Mode;
};
struct MetaClipCall {};
struct LineCall {
  TPoint From, To;
};
struct ShapeCall {
  enum Kind { Rectangle, Ellipse, FillRect } What;
  TRect Rect;
};
struct RoundRectCall {
  TRect Rect;
  int Width, Height;
};
struct PointsCall {
  enum Kind { Polyline, Polygon, PolyBezier } What;
  std::vector<TPoint> Points;
};
struct TextCall {
  int X, Y;
  uint32_t Options;
  std::optional<TRect> Rect;
  String Text;
  std::vector<int> Dx;
};
struct ImageCall {
  TRect Dest, Src;
  QImage Picture;
  uint32_t Rop;
  bool Monochrome;
};
using DrawCall = std::variant<SetCall, SaveCall, RestoreCall, ClipCall, MetaClipCall, LineCall, ShapeCall,
                              RoundRectCall, PointsCall, TextCall, ImageCall>;

// Writes down the calls the player makes, each preceded by the state that
// changed since the last one written.
class CallRecorder : public TCanvas {
 public:
  CallRecorder() : TCanvas(gfx::ScreenDeviceCaps()) {
    // The state of a fresh canvas, which the direct side starts from too.
    Snapshot(written_);
  }
  std::vector<DrawCall> Calls;

  void SelectClipRects(const std::vector<TRect>& rects, int mode) override {
    Sync();
    Calls.push_back(ClipCall{rects, mode});
  }
  void SetMetaClip() override {
    Sync();
    Calls.push_back(MetaClipCall{});
  }
  void LineTo(int x, int y) override {
    Sync();
    Calls.push_back(LineCall{PenPos(), TPoint{x, y}});
    SetPenPosInternal(TPoint{x, y});
  }
  void Rectangle(int left, int top, int right, int bottom) override {
    Add(ShapeCall{ShapeCall::Rectangle, {left, top, right, bottom}});
  }
  void Ellipse(int left, int top, int right, int bottom) override {
    Add(ShapeCall{ShapeCall::Ellipse, {left, top, right, bottom}});
  }
  void FillRect(const TRect& rect) override { Add(ShapeCall{ShapeCall::FillRect, rect}); }
  void RoundRect(int left, int top, int right, int bottom, int w, int h) override {
    Add(RoundRectCall{{left, top, right, bottom}, w, h});
  }
  void Polyline(const std::vector<TPoint>& points) override { Add(PointsCall{PointsCall::Polyline, points}); }
  void Polygon(const std::vector<TPoint>& points) override { Add(PointsCall{PointsCall::Polygon, points}); }
  void PolyBezier(const std::vector<TPoint>& points) override { Add(PointsCall{PointsCall::PolyBezier, points}); }
  void ExtTextOut(int x, int y, uint32_t options, const TRect* rect, std::u16string_view text, const int* dx) override {
    TextCall call{x, y, options, rect ? std::optional<TRect>(*rect) : std::nullopt, String(text), {}};
    if (dx) call.Dx.assign(dx, dx + text.size());
    Add(std::move(call));
  }
  void StretchImage(const TRect& dest, const QImage& image, const TRect& src, uint32_t rop, bool monochrome) override {
    Add(ImageCall{dest, src, image, rop, monochrome});
  }

 protected:
  void OnSaveDC() override {
    // The state saved must be the one the direct side has.
    Sync();
    Calls.push_back(SaveCall{});
  }
  void OnRestoreDC(int) override {
    Calls.push_back(RestoreCall{SaveLevel() + 1});
    Snapshot(written_);
  }

 private:
  template <typename Call>
  void Add(Call call) {
    Sync();
    Calls.push_back(std::move(call));
  }

  void Snapshot(DrawState& s) {
    s.Font.SetPixelsPerInch(Font()->PixelsPerInch());
    s.Font.Assign(*Font());
    s.Pen.Assign(*Pen());
    s.Brush.Assign(*Brush());
    s.TextColor = TextColor(), s.BkColor = BkColor(), s.BkMode = BkMode();
    s.PolyFillMode = PolyFillMode(), s.Rop2 = ROP2(), s.TextAlign = TextAlign(), s.TextFlags = TextFlags();
    s.Transform = Transform();
  }

  void Sync() {
    DrawState now;
    Snapshot(now);
    SetCall set;
    set.Font = !(now.Font == written_.Font);
    set.Pen = !(now.Pen == written_.Pen);
    set.Brush = !(now.Brush == written_.Brush);
    set.Transform = !(now.Transform == written_.Transform);
    const bool fields = now.TextColor != written_.TextColor || now.BkColor != written_.BkColor ||
                        now.BkMode != written_.BkMode || now.PolyFillMode != written_.PolyFillMode ||
                        now.Rop2 != written_.Rop2 || now.TextAlign != written_.TextAlign ||
                        now.TextFlags != written_.TextFlags;
    if (set.Font || set.Pen || set.Brush || set.Transform || fields) {
      set.State.Font.SetPixelsPerInch(now.Font.PixelsPerInch());
      set.State.Font.Assign(now.Font);
      set.State.Pen.Assign(now.Pen);
      set.State.Brush.Assign(now.Brush);
      set.State.TextColor = now.TextColor, set.State.BkColor = now.BkColor, set.State.BkMode = now.BkMode;
      set.State.PolyFillMode = now.PolyFillMode, set.State.Rop2 = now.Rop2;
      set.State.TextAlign = now.TextAlign, set.State.TextFlags = now.TextFlags;
      set.State.Transform = now.Transform;
      Calls.push_back(std::move(set));
      written_.Font.Assign(now.Font);
      written_.Pen.Assign(now.Pen);
      written_.Brush.Assign(now.Brush);
      written_.TextColor = now.TextColor, written_.BkColor = now.BkColor, written_.BkMode = now.BkMode;
      written_.PolyFillMode = now.PolyFillMode, written_.Rop2 = now.Rop2;
      written_.TextAlign = now.TextAlign, written_.TextFlags = now.TextFlags;
      written_.Transform = now.Transform;
    }
  }

  DrawState written_;
};

struct TypicalPage {
  std::unique_ptr<TMetafile> Page;
  std::vector<DrawCall> Calls;
};

const TypicalPage& Typical() {
  static const TypicalPage page = [] {
    TheEngine();
    TypicalPage typical;
    TComponent owner(nullptr);
    bxtest::GroupedReport grouped(Rows(), &owner);
    RunOnce(grouped.Report());
    typical.Page = grouped.Report().BxPrinter()->GetPage(2);
    CallRecorder recorder;
    typical.Page->Draw(recorder, Rect(0, 0, typical.Page->Width(), typical.Page->Height()));
    typical.Calls = std::move(recorder.Calls);
    return typical;
  }();
  return page;
}

// Makes the calls on `canvas`.
struct Drawer {
  TCanvas& C;
  void operator()(const SetCall& s) {
    if (s.Font) C.Font()->Assign(s.State.Font);
    if (s.Pen) C.Pen()->Assign(s.State.Pen);
    if (s.Brush) C.Brush()->Assign(s.State.Brush);
    if (s.Transform) C.SetTransform(s.State.Transform);
    // After the font and brush, which set colours of their own.
    C.SetTextColor(s.State.TextColor);
    C.SetBkColor(s.State.BkColor);
    C.SetBkMode(s.State.BkMode);
    C.SetPolyFillMode(s.State.PolyFillMode);
    C.SetROP2(s.State.Rop2);
    C.SetTextAlign(s.State.TextAlign);
    C.SetTextFlags(s.State.TextFlags);
  }
  void operator()(const SaveCall&) { C.SaveDC(); }
  void operator()(const RestoreCall& r) { C.RestoreDC(r.Level); }
  void operator()(const ClipCall& c) { C.SelectClipRects(c.Rects, c.Mode); }
  void operator()(const MetaClipCall&) { C.SetMetaClip(); }
  void operator()(const LineCall& l) {
    C.MoveTo(l.From.X, l.From.Y);
    C.LineTo(l.To.X, l.To.Y);
  }
  void operator()(const ShapeCall& s) {
    switch (s.What) {
      case ShapeCall::Rectangle:
        C.Rectangle(s.Rect);
        break;
      case ShapeCall::Ellipse:
        C.Ellipse(s.Rect.Left, s.Rect.Top, s.Rect.Right, s.Rect.Bottom);
        break;
      case ShapeCall::FillRect:
        C.FillRect(s.Rect);
        break;
    }
  }
  void operator()(const RoundRectCall& r) {
    C.RoundRect(r.Rect.Left, r.Rect.Top, r.Rect.Right, r.Rect.Bottom, r.Width, r.Height);
  }
  void operator()(const PointsCall& p) {
    switch (p.What) {
      case PointsCall::Polyline:
        C.Polyline(p.Points);
        break;
      case PointsCall::Polygon:
        C.Polygon(p.Points);
        break;
      case PointsCall::PolyBezier:
        C.PolyBezier(p.Points);
        break;
    }
  }
  void operator()(const TextCall& t) {
    C.ExtTextOut(t.X, t.Y, t.Options, t.Rect ? &*t.Rect : nullptr, t.Text, t.Dx.empty() ? nullptr : t.Dx.data());
  }
  void operator()(const ImageCall& i) { C.StretchImage(i.Dest, i.Picture, i.Src, i.Rop, i.Monochrome); }
};

// The page's calls made straight on a white image of the page's size.
QImage Direct(const TypicalPage& typical) {
  QImage image(typical.Page->Width(), typical.Page->Height(), QImage::Format_RGB32);
  image.fill(Qt::white);
  TQtCanvas canvas(&image, gfx::ScreenDeviceCaps());
  Drawer drawer{canvas};
  for (const DrawCall& call : typical.Calls) std::visit(drawer, call);
  return image;
}

bool PagesAgree() {
  static const bool agree = [] {
    const TypicalPage& typical = Typical();
    const double share = bxtest::Differing(bxtest::Played(*typical.Page), Direct(typical), 48);
    size_t texts = 0, shapes = 0;
    for (const DrawCall& call : typical.Calls) {
      texts += std::holds_alternative<TextCall>(call);
      shapes += std::holds_alternative<LineCall>(call) || std::holds_alternative<ShapeCall>(call) ||
                std::holds_alternative<RoundRectCall>(call) || std::holds_alternative<PointsCall>(call);
    }
    std::fprintf(stderr,
                 "typical page: %zu calls (%zu texts, %zu lines and fills); played against direct: %.4f%% of the "
                 "pixels differ\n",
                 typical.Calls.size(), texts, shapes, share * 100);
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
