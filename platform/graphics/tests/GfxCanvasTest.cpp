// The canvas on an image, fonts and the virtual screen.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxCanvas.h"
#include "platform/graphics/GfxFontEngine.h"
#include "platform/graphics/GfxFonts.h"
#include "platform/graphics/GfxMetafile.h"
#include "platform/graphics/GfxScreen.h"
#include "platform/graphics/tests/GfxTestSupport.h"

namespace {

class CanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gfxtest::EnsureQt();
    bitmap_.SetSize(200, 100);
  }
  TCanvas& C() { return *bitmap_.Canvas(); }
  TColor At(int x, int y) { return bitmap_.Pixel(x, y); }

  TBitmap bitmap_;
};

TEST(VirtualScreen, FixedDeviceWhateverTheDisplay) {
  ASSERT_EQ(gfx::ScreenPixelsPerInch(), 96);
  gfx::TDeviceCaps caps = gfx::ScreenDeviceCaps();
  EXPECT_EQ(caps.Get(gfx::LOGPIXELSX), 96);
  EXPECT_EQ(caps.Get(gfx::HORZRES), 1920);
  EXPECT_EQ(caps.Get(gfx::VERTRES), 1440);
  EXPECT_EQ(caps.Get(gfx::HORZSIZE), 508);
  EXPECT_EQ(caps.Get(gfx::VERTSIZE), 381);
  ASSERT_TRUE(gfx::SetScreenPixelsPerInch(120));
  EXPECT_EQ(gfx::ScreenDeviceCaps().WidthPixels, 2400);
  EXPECT_FALSE(gfx::SetScreenPixelsPerInch(0));
  EXPECT_EQ(gfx::ScreenPixelsPerInch(), 120);
  gfx::SetScreenPixelsPerInch(96);
}

TEST(Fonts, WindowsFacesResolveToMetricCompatibleFiles) {
  struct Case {
    const char16_t* face;
    const char16_t* family;
  };
  for (const Case& c : {Case{u"Arial", u"Liberation Sans"}, Case{u"Times New Roman", u"Liberation Serif"},
                        Case{u"Courier New", u"Liberation Mono"}, Case{u"arial", u"Liberation Sans"}}) {
    auto file = gfx::ResolveFontFile(c.face, false, false);
    EXPECT_EQ(file->Family(), c.family) << os::StringToUtf8(c.face);
  }
  auto bold = gfx::ResolveFontFile(u"Arial", true, false);
  EXPECT_NE(bold->Path(), gfx::ResolveFontFile(u"Arial", false, false)->Path());
  EXPECT_TRUE(gfx::ResolveFontFile(u"Courier New", false, false)->Metrics().FixedPitch);
}

TEST(Fonts, FileTablesAndWidthsForThePdfWriter) {
  auto file = gfx::ResolveFontFile(u"Arial", false, false);
  std::vector<uint8_t> bytes = file->FileBytes();
  ASSERT_GT(bytes.size(), 1000u);
  std::vector<uint8_t> head = file->Table("head");
  ASSERT_GE(head.size(), 54u);
  // The 'head' table's magic number.
  EXPECT_EQ((head[12] << 24) | (head[13] << 16) | (head[14] << 8) | head[15], 0x5F0F3CF5);
  EXPECT_TRUE(file->Table("zzzz").empty());
  EXPECT_EQ(file->Metrics().UnitsPerEm, 2048);
  // Arial's widths at 1000 units per em: space 278, 'A' 667, 'W' 944.
  std::vector<int> widths = file->CharWidths(U' ', U'W', 1000);
  ASSERT_EQ(widths.size(), size_t(U'W' - U' ' + 1));
  EXPECT_EQ(widths[0], 278);
  EXPECT_EQ(widths[U'A' - U' '], 667);
  EXPECT_EQ(widths[U'W' - U' '], 944);
  EXPECT_NE(file->GlyphIndex(U'ő'), 0u);
  EXPECT_FALSE(file->PostScriptName().empty());
}

TEST(Fonts, SizeAndHeightFollowTheResolution) {
  TFont screen;
  screen.SetName(u"Arial");
  screen.SetSize(10);
  EXPECT_EQ(screen.Height(), -13);
  EXPECT_EQ(screen.Size(), 10);
  TFont printer;
  printer.SetPixelsPerInch(600);
  printer.Assign(screen);
  EXPECT_EQ(printer.Height(), -83);  // the same 10 points at 600 dpi
  EXPECT_EQ(printer.Size(), 10);
  TLogFont lf = screen.LogFont();
  EXPECT_EQ(lf.Height, -13);
  EXPECT_EQ(lf.Weight, 400);
  TFont back;
  screen.SetStyle(TFontStyles{fsBold, fsUnderline});
  screen.SetOrientation(900);
  back.SetLogFont(screen.LogFont());
  EXPECT_EQ(back.Style(), screen.Style());
  EXPECT_EQ(back.Orientation(), 900);
  EXPECT_EQ(back.Name(), u"Arial");
}

TEST_F(CanvasTest, TextMetricsComeFromTheFontNotTheDisplay) {
  C().Font()->SetName(u"Arial");
  C().Font()->SetHeight(-20);
  TTextMetric m = C().GetTextMetrics();
  // Arial's cell: ascent 1854 and descent 434 of 2048 units.
  EXPECT_EQ(m.tmAscent, 18);
  EXPECT_EQ(m.tmDescent, 4);
  EXPECT_EQ(m.tmHeight, 22);
  EXPECT_EQ(C().TextHeight(u"A"), 22);
  EXPECT_EQ(C().TextWidth(u"AW"), C().TextWidth(u"A") + C().TextWidth(u"W"));
  EXPECT_EQ(C().TextWidth(u"W"), 19);  // 1933 * 20 / 2048 = 18.9, rounded
  EXPECT_EQ(C().TextWidth(u""), 0);
  // A cell height (positive) of 22 is the same font.
  C().Font()->SetHeight(22);
  EXPECT_EQ(C().GetTextMetrics().tmHeight, 22);
  EXPECT_EQ(C().TextWidth(u"W"), 19);
}

TEST_F(CanvasTest, FillsRectanglesAndClips) {
  C().Brush()->SetColor(clRed);
  C().FillRect(Rect(10, 10, 20, 20));
  EXPECT_EQ(At(10, 10), clRed);
  EXPECT_EQ(At(19, 19), clRed);
  EXPECT_EQ(At(20, 20), clWhite);  // right and bottom lie outside

  C().Brush()->SetColor(clBlue);
  C().SetClipRect(Rect(50, 0, 60, 100));
  C().FillRect(Rect(40, 40, 70, 50));
  EXPECT_EQ(At(45, 45), clWhite);
  EXPECT_EQ(At(55, 45), clBlue);
  EXPECT_EQ(At(65, 45), clWhite);
  C().ExcludeClipRect(Rect(50, 0, 55, 100));
  C().Brush()->SetColor(clLime);
  C().FillRect(Rect(40, 60, 70, 70));
  EXPECT_EQ(At(52, 65), clWhite);
  EXPECT_EQ(At(57, 65), clLime);
  C().RemoveClip();
  C().FillRect(Rect(40, 80, 70, 90));
  EXPECT_EQ(At(45, 85), clLime);
}

TEST_F(CanvasTest, SaveAndRestoreBringBackPenBrushClipAndTransform) {
  C().Pen()->SetColor(clRed);
  int level = C().SaveDC();
  EXPECT_EQ(level, 1);
  C().Pen()->SetColor(clBlue);
  C().SetClipRect(Rect(0, 0, 10, 10));
  C().SetTransform(TXForm{2, 0, 0, 2, 5, 5});
  C().SaveDC();
  EXPECT_FALSE(C().RestoreDC(3));
  EXPECT_TRUE(C().RestoreDC(-2));
  EXPECT_EQ(C().SaveLevel(), 0);
  EXPECT_EQ(C().Pen()->Color(), clRed);
  EXPECT_TRUE(C().Transform().IsIdentity());
  C().Brush()->SetColor(clRed);
  C().FillRect(Rect(100, 50, 110, 60));
  EXPECT_EQ(At(105, 55), clRed);  // the clip went with the restore
  EXPECT_FALSE(C().RestoreDC(-1));
}

TEST_F(CanvasTest, ShapesUseThePenAndTheBrush) {
  C().Pen()->SetColor(clBlack);
  C().Brush()->SetColor(clYellow);
  C().Rectangle(10, 10, 30, 30);
  EXPECT_EQ(At(10, 10), clBlack);
  EXPECT_EQ(At(29, 29), clBlack);
  EXPECT_EQ(At(20, 20), clYellow);
  EXPECT_EQ(At(30, 30), clWhite);
  C().Brush()->SetStyle(bsClear);
  C().Ellipse(40, 10, 80, 50);
  EXPECT_EQ(At(60, 30), clWhite);
  EXPECT_EQ(At(40, 30), clBlack);
  C().MoveTo(100, 5);
  C().LineTo(150, 5);
  EXPECT_EQ(At(120, 5), clBlack);
  EXPECT_EQ(C().PenPos(), Point(150, 5));
  C().Pen()->SetStyle(psClear);
  C().Brush()->SetStyle(bsSolid);
  C().Brush()->SetColor(clGreen);
  C().Polygon({Point(100, 20), Point(140, 20), Point(140, 60)});
  EXPECT_EQ(At(135, 30), clGreen);
}

// Where the ink of a text lands, by alignment.
TEST_F(CanvasTest, TextAlignmentPlacesTheRun) {
  struct Case {
    uint32_t align;
    int ink_left_min, ink_right_max;  // horizontal extent relative to x = 100
  };
  C().Font()->SetName(u"Arial");
  C().Font()->SetHeight(-20);
  int width = C().TextWidth(u"Hg");
  for (const Case& c : {Case{TA_LEFT, 100, 100 + width}, Case{TA_RIGHT, 100 - width, 100},
                        Case{TA_CENTER, 100 - width / 2 - 1, 100 + width / 2 + 1}}) {
    bitmap_.Canvas()->Brush()->SetColor(clWhite);
    bitmap_.Canvas()->FillRect(Rect(0, 0, 200, 100));
    C().SetBkMode(TRANSPARENT);
    C().SetTextAlign(c.align | TA_BASELINE);
    C().TextOut(100, 50, u"Hg");
    int left = 1000, right = -1, top = 1000, bottom = -1;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x)
        if (qGray(bitmap_.Image().pixel(x, y)) < 128)
          left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    EXPECT_GE(left, c.ink_left_min) << c.align;
    EXPECT_LE(right, c.ink_right_max) << c.align;
    EXPECT_LT(top, 50) << "the H stands on the baseline";
    EXPECT_GT(bottom, 50) << "the g hangs below it";
  }
}

TEST_F(CanvasTest, TextOptionsOpaqueClipAndCurrentPosition) {
  C().Font()->SetName(u"Arial");
  C().Font()->SetHeight(-30);
  C().SetBkColor(clYellow);
  C().SetBkMode(TRANSPARENT);
  TRect box = Rect(10, 10, 40, 60);
  C().ExtTextOut(10, 10, ETO_OPAQUE | ETO_CLIPPED, &box, u"WWWW", nullptr);
  EXPECT_EQ(At(12, 58), clYellow);
  for (int x = 40; x < 200; ++x) ASSERT_EQ(At(x, 20), clWhite) << "text clipped at the box, x " << x;
  C().SetTextAlign(TA_UPDATECP);
  C().MoveTo(50, 50);
  C().TextOut(0, 0, u"AB");
  EXPECT_EQ(C().PenPos(), Point(50 + C().TextWidth(u"AB"), 50));
  // Per-character advances override the font's.
  int dx[] = {40, 40};
  C().SetTextAlign(TA_TOP);
  C().ExtTextOut(100, 60, 0, nullptr, u"ll", dx);
  int inked = 0;
  for (int x = 100; x < 200; ++x)
    if (qGray(bitmap_.Image().pixel(x, 75)) < 128) ++inked;
  EXPECT_GT(inked, 1);
  EXPECT_LT(qGray(bitmap_.Image().pixel(143, 75)) + qGray(bitmap_.Image().pixel(142, 75)) +
                qGray(bitmap_.Image().pixel(144, 75)),
            3 * 200)
      << "the second l sits 40 pixels right of the first";
}

TEST_F(CanvasTest, BrushChangeSetsBackgroundAndFontChangeTextColour) {
  C().Brush()->SetStyle(bsClear);
  EXPECT_EQ(C().BkMode(), TRANSPARENT);
  C().Brush()->SetStyle(bsSolid);
  C().Brush()->SetColor(clAqua);
  EXPECT_EQ(C().BkMode(), OPAQUE);
  EXPECT_EQ(C().BkColor(), clAqua);
  C().Font()->SetColor(clRed);
  EXPECT_EQ(C().TextColor(), clRed);
}

}  // namespace

namespace {

long ResidentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long total = 0, resident = 0;
  statm >> total >> resident;
  return resident * 4;
}

std::u16string SampleText(int round) {
  std::u16string text;
  for (char16_t ch = char16_t(0x21 + round * 37 % 90); text.size() < 60; ++ch) text.push_back(ch);
  return text + u"őűŐŰ";
}

}  // namespace

// Report threads draw text on their own images while the interface draws
// on its own: each thread's pixels are the ones drawn alone.
TEST(CanvasThreads, TextDrawnInSeveralThreadsAtOnce) {
  gfxtest::EnsureQt();
  constexpr int kRounds = 12;
  auto draw = [](int round) {
    TBitmap b(400, 40);
    TCanvas& c = *b.Canvas();
    c.Font()->SetName(round % 2 ? u"Arial" : u"Times New Roman");
    c.Font()->SetHeight(-(10 + round % 5));
    for (int i = 0; i < 5; ++i) c.TextOut(i, 10, SampleText(round));
    return b.Image().copy();
  };
  // The threads draw first, so that they fill the font caches together.
  std::vector<std::vector<QImage>> drawn(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) drawn[size_t(t)].push_back(draw((round + 3 * t) % kRounds));
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t)
    for (int round = 0; round < kRounds; ++round)
      EXPECT_TRUE(drawn[size_t(t)][size_t(round)] == draw((round + 3 * t) % kRounds)) << t << " " << round;
}

// Every height a metafile names gets its own size of the font; the sizes
// share the font file's data, so hundreds of them cost little memory.
TEST(CanvasThreads, ManyFontSizesKeepMemorySmall) {
  gfxtest::EnsureQt();
  TBitmap b(300, 60);
  TCanvas& c = *b.Canvas();
  c.Font()->SetName(u"Arial");
  c.TextOut(0, 10, u"x");
  long before = ResidentKilobytes();
  for (int height = 5; height < 305; ++height) {
    c.Font()->SetHeight(-height);
    c.TextOut(0, 10, u"x");
  }
  // A copy of the font file per size took over 150 MB here.
  EXPECT_LT(ResidentKilobytes() - before, 40 * 1024);
}

namespace {

// A page of text at a zoom or a turn, after an optional white rectangle
// with a solid brush over the whole page.
void DrawTextPage(TCanvas& c, int width, int height, bool filledFirst, const TXForm& xform) {
  if (filledFirst) {
    c.Pen()->SetColor(clWhite);
    c.Brush()->SetColor(clWhite);
    c.Brush()->SetStyle(bsSolid);
    c.Rectangle(0, 0, width, height);
  }
  c.SetTransform(xform);
  c.Font()->SetName(u"Arial");
  c.Font()->SetHeight(-16);
  c.SetBkMode(TRANSPARENT);
  c.TextOut(20, 20, u"Árvíztűrő tükörfúrógép 0123456789");
  c.Font()->SetOrientation(300);
  c.TextOut(40, 160, u"Elforgatott felirat");
}

QImage TextPage(const TXForm& xform, bool filledFirst) {
  TBitmap b(600, 400);
  DrawTextPage(*b.Canvas(), 600, 400, filledFirst, xform);
  return b.Image().copy();
}

}  // namespace

// Text draws the same whatever was drawn before it: a solid fill leaves
// the painter with an opaque background and its own brush, and zoomed or
// turned text must not pick them up.
TEST(CanvasText, ZoomedAndTurnedTextIgnoresAnEarlierSolidFill) {
  gfxtest::EnsureQt();
  const float c45 = float(std::cos(M_PI / 4)), s45 = float(std::sin(M_PI / 4));
  struct Case {
    const char* name;
    TXForm xform;
  };
  for (const Case& c : {Case{"100 %", TXForm{}}, Case{"200 %", TXForm{2, 0, 0, 2, 0, 0}},
                        Case{"45 degrees", TXForm{c45, s45, -s45, c45, 250, 0}}}) {
    QImage plain = TextPage(c.xform, false), filled = TextPage(c.xform, true);
    // Tolerance: any channel 48 apart counts as a differing pixel; none may.
    EXPECT_EQ(gfxtest::DifferingShare(plain, filled), 0.0) << c.name;
    EXPECT_LT(gfxtest::CountColor(plain, Rect(0, 0, 600, 400), clWhite), 600 * 400 - 300) << c.name << ": inked";
  }
  // The same page recorded, and played at 200 % as a zoomed preview plays it.
  auto played = [](bool filledFirst) {
    TMetafile page;
    page.SetWidth(300), page.SetHeight(200);
    {
      TMetafileCanvas c(page);
      DrawTextPage(c, 300, 200, filledFirst, TXForm{});
    }
    TBitmap b(600, 400);
    b.Canvas()->StretchDraw(Rect(0, 0, 600, 400), page);
    return b.Image().copy();
  };
  EXPECT_EQ(gfxtest::DifferingShare(played(false), played(true)), 0.0) << "played at 200 %";
}

namespace {

// Rows of `image` (between `top` and `bottom`) that are dark along most of
// [left, right) and nowhere else in the row.
std::vector<int> LineRows(const QImage& image, int left, int right, int top, int bottom) {
  std::vector<int> rows;
  for (int y = top; y < bottom; ++y) {
    int inside = 0, outside = 0;
    for (int x = 0; x < image.width(); ++x) {
      bool dark = qGray(image.pixel(x, y)) < 128;
      if (!dark) continue;
      if (x >= left && x < right) {
        ++inside;
      } else {
        ++outside;
      }
    }
    if (inside >= (right - left) * 9 / 10 && outside == 0) rows.push_back(y);
  }
  return rows;
}

}  // namespace

// Underline and strike-out run under and through the text only, where the
// font's metrics put them, wherever the text starts.
TEST_F(CanvasTest, UnderlineAndStrikeOutFollowTheText) {
  struct Case {
    TFontStyle style;
    const char16_t* text;
    int top, bottom;  // rows where the line must lie
  };
  // Arial at 20 pixels: the underline's centre 217/2048 em below the
  // baseline (y = 40), the strike-out's 530/2048 em above it.
  for (const Case& c : {Case{fsUnderline, u"Szó", 41, 47}, Case{fsStrikeOut, u"____", 32, 38}}) {
    bitmap_.SetSize(1, 1);
    bitmap_.SetSize(400, 80);
    C().Font()->SetName(u"Arial");
    C().Font()->SetHeight(-20);
    C().Font()->SetStyle(TFontStyles{c.style});
    C().SetBkMode(TRANSPARENT);
    C().SetTextAlign(TA_BASELINE);
    int width = C().TextWidth(c.text);
    C().TextOut(150, 40, c.text);
    EXPECT_FALSE(LineRows(bitmap_.Image(), 150, 150 + width, c.top, c.bottom).empty())
        << "a line from x = 150 to " << 150 + width << ", style " << int(c.style);
    EXPECT_TRUE(LineRows(bitmap_.Image(), 0, 150, 0, 80).empty()) << "nothing left of the text";
  }
}

namespace {

// What a binary raster operation (1..16) gives for one bit of pen and
// destination: the operation less one is its truth table, indexed by
// pen * 2 + destination.
uint32_t Rop2Result(int rop, uint32_t pen, uint32_t dest) {
  uint32_t out = 0;
  for (int bit = 0; bit < 24; ++bit) {
    uint32_t p = (pen >> bit) & 1, d = (dest >> bit) & 1;
    out |= (uint32_t((rop - 1) >> (p * 2 + d)) & 1) << bit;
  }
  return out;
}

}  // namespace

// Every binary raster operation on a filled shape and on a line: the
// result is the operation's truth table applied to pen or brush and the
// pixels already there. Pen modes choose their operation.
TEST_F(CanvasTest, RasterOperationsCombinePenAndDestination) {
  const TColor dest = RGBColor(0x30, 0xC0, 0x5A), ink = RGBColor(0x96, 0x0F, 0xF0);
  for (int rop = 1; rop <= 16; ++rop) {
    C().SetROP2(R2_COPYPEN);
    C().Brush()->SetColor(dest);
    C().FillRect(Rect(0, 0, 200, 100));
    C().SetROP2(rop);
    C().Brush()->SetColor(ink);
    C().Pen()->SetStyle(psClear);
    C().Rectangle(10, 10, 50, 50);
    C().Pen()->SetStyle(psSolid);
    C().Pen()->SetColor(ink);
    C().MoveTo(60, 20);
    C().LineTo(120, 20);
    TColor want = TColor(Rop2Result(rop, uint32_t(ink), uint32_t(dest)));
    EXPECT_EQ(At(30, 30), want) << "shape, operation " << rop;
    EXPECT_EQ(At(90, 20), want) << "line, operation " << rop;
    EXPECT_EQ(At(150, 60), dest) << "untouched, operation " << rop;
  }
  struct Mode {
    TPenMode mode;
    int rop;
  };
  for (const Mode& m : {Mode{pmBlack, R2_BLACK}, Mode{pmWhite, R2_WHITE}, Mode{pmNop, 11}, Mode{pmNot, R2_NOT},
                        Mode{pmCopy, R2_COPYPEN}, Mode{pmNotCopy, 4}, Mode{pmXor, R2_XORPEN}}) {
    C().Pen()->SetMode(pmCopy);
    C().Brush()->SetColor(dest);
    C().FillRect(Rect(0, 0, 200, 100));
    C().Pen()->SetMode(m.mode);
    EXPECT_EQ(C().ROP2(), m.rop);
    C().Pen()->SetColor(ink);
    C().MoveTo(60, 20);
    C().LineTo(120, 20);
    EXPECT_EQ(At(90, 20), TColor(Rop2Result(m.rop, uint32_t(ink), uint32_t(dest)))) << "pen mode " << int(m.mode);
  }
  // Recorded and played, a pen mode still applies.
  TMetafile mf;
  mf.SetWidth(200), mf.SetHeight(100);
  {
    TMetafileCanvas c(mf);
    c.Brush()->SetColor(dest);
    c.FillRect(Rect(0, 0, 200, 100));
    c.Pen()->SetColor(ink);
    c.Pen()->SetMode(pmXor);
    c.MoveTo(60, 20);
    c.LineTo(120, 20);
  }
  C().StretchDraw(Rect(0, 0, 200, 100), mf);
  EXPECT_EQ(At(90, 20), TColor(Rop2Result(R2_XORPEN, uint32_t(ink), uint32_t(dest)))) << "played";
}

// A clip made of many rectangles, overlapping and touching, is their
// union: exactly the pixels inside any of them take a fill.
TEST_F(CanvasTest, ClipOfManyRectanglesIsTheirUnion) {
  constexpr int kW = 400, kH = 300;
  bitmap_.SetSize(kW, kH);
  std::vector<TRect> rects;
  std::vector<bool> inside(size_t(kW * kH), false);
  uint32_t seed = 12345;
  auto next = [&](int range) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 8) % uint32_t(range));
  };
  for (int i = 0; i < 20000; ++i) {
    int x = next(kW), y = next(kH);
    TRect r = Rect(x, y, x + 1 + next(6), y + 1 + next(4));
    if (i % 1000 == 0) r = Rect(x, y, x - 1 - next(20), y - 1 - next(20));  // given the wrong way round
    rects.push_back(r);
    TRect n = NormalizedRect(r);
    for (int py = std::max(0, n.Top); py < std::min(kH, n.Bottom); ++py)
      for (int px = std::max(0, n.Left); px < std::min(kW, n.Right); ++px) inside[size_t(py * kW + px)] = true;
  }
  auto start = std::chrono::steady_clock::now();
  C().SelectClipRects(rects, RGN_COPY);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("20,000 clip rectangles merged in %.3f s\n", seconds);
  C().Brush()->SetColor(clRed);
  C().FillRect(Rect(0, 0, kW, kH));
  int wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if ((At(x, y) == clRed) != inside[size_t(y * kW + x)]) ++wrong;
  EXPECT_EQ(wrong, 0);

  // The same rectangles taken away from a clip leave its complement.
  C().RemoveClip();
  C().Brush()->SetColor(clWhite);
  C().FillRect(Rect(0, 0, kW, kH));
  C().SelectClipRects(rects, RGN_DIFF);
  C().Brush()->SetColor(clBlue);
  C().FillRect(Rect(0, 0, kW, kH));
  wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if ((At(x, y) == clBlue) == inside[size_t(y * kW + x)]) ++wrong;
  EXPECT_EQ(wrong, 0);
}

// Bitmaps drawn with a ternary raster operation: the truth table over
// brush, source and destination, where Qt can express it; an operation
// that needs all three draws the bitmap as a copy.
TEST_F(CanvasTest, BitmapRasterOperationsCombineSourceBrushAndDestination) {
  const uint32_t dest = 0x3CC05A, source = 0x960FF0, brush = 0x5511EE;
  QImage picture(4, 4, QImage::Format_RGB32);
  picture.fill(QColor::fromRgb(source));
  auto apply = [&](uint32_t table) {
    uint32_t out = 0;
    for (int bit = 0; bit < 24; ++bit) {
      uint32_t p = (brush >> bit) & 1, s = (source >> bit) & 1, d = (dest >> bit) & 1;
      out |= ((table >> (p * 4 + s * 2 + d)) & 1) << bit;
    }
    return out;
  };
  struct Case {
    const char* name;
    uint32_t rop;
    uint32_t expected;  // as 0xRRGGBB
  };
  const Case cases[] = {
      {"SRCCOPY", SRCCOPY, source},          {"SRCPAINT", SRCPAINT, source | dest},
      {"SRCAND", SRCAND, source & dest},     {"SRCINVERT", SRCINVERT, source ^ dest},
      {"SRCERASE", SRCERASE, source & ~dest & 0xFFFFFF}, {"NOTSRCCOPY", NOTSRCCOPY, ~source & 0xFFFFFF},
      {"NOTSRCERASE", NOTSRCERASE, ~(source | dest) & 0xFFFFFF}, {"MERGEPAINT", MERGEPAINT, (~source | dest) & 0xFFFFFF},
      {"DSTINVERT", DSTINVERT, ~dest & 0xFFFFFF}, {"PATCOPY", PATCOPY, brush},
      {"PATINVERT", PATINVERT, brush ^ dest},  {"BLACKNESS", BLACKNESS, 0},
      {"WHITENESS", WHITENESS, 0xFFFFFF},      {"MERGECOPY (not expressible)", MERGECOPY, source},
  };
  for (const Case& c : cases) {
    if (std::string(c.name).find("not expressible") == std::string::npos)
      ASSERT_EQ(apply((c.rop >> 16) & 0xFF), c.expected) << c.name << ": the case's own arithmetic";
    C().Brush()->SetColor(gfx::QColorToColor(QColor::fromRgb(dest)));
    C().FillRect(Rect(0, 0, 200, 100));
    C().Brush()->SetColor(gfx::QColorToColor(QColor::fromRgb(brush)));
    C().StretchImage(Rect(10, 10, 30, 30), picture, Rect(0, 0, 4, 4), c.rop, false);
    EXPECT_EQ(bitmap_.Image().pixel(20, 20) & 0xFFFFFF, c.expected) << c.name;
    EXPECT_EQ(bitmap_.Image().pixel(50, 50) & 0xFFFFFF, dest) << c.name << ": outside";
  }
}
