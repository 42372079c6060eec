// Enhanced metafiles: recording, saving, loading, enumerating and playing,
// checked against drawing straight onto an image, against fixed bytes and
// against a metafile written by an independent program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxEmf.h"
#include "platform/graphics/GfxEmfPlayer.h"
#include "platform/graphics/GfxMetafile.h"
#include "platform/graphics/tests/GfxTestSupport.h"
#include "platform/os/Streams.h"

#include "platform/graphics/tests/data/IndependentEmf.inc"

namespace {

constexpr int kPageWidth = 400;
constexpr int kPageHeight = 300;

// A page of everything a report draws.
void DrawPage(TCanvas& c, std::u16string_view text) {
  c.Brush()->SetColor(clWhite);
  c.FillRect(Rect(0, 0, kPageWidth, kPageHeight));
  c.Font()->SetName(u"Arial");
  c.Font()->SetSize(12);
  c.Font()->SetColor(clNavy);
  c.SetBkMode(TRANSPARENT);
  c.TextOut(20, 20, text);
  c.Font()->SetName(u"Times New Roman");
  c.Font()->SetStyle(TFontStyles{fsBold, fsUnderline});
  c.SetTextAlign(TA_RIGHT | TA_BASELINE);
  c.TextOut(380, 70, text);
  c.SetTextAlign(TA_TOP);
  c.Pen()->SetColor(clBlack);
  c.Pen()->SetWidth(1);
  c.MoveTo(20, 90);
  c.LineTo(380, 90);
  c.Pen()->SetWidth(3);
  c.Pen()->SetColor(clMaroon);
  c.Brush()->SetColor(clYellow);
  c.Rectangle(20, 100, 120, 160);
  c.Brush()->SetColor(clAqua);
  c.Ellipse(140, 100, 240, 160);
  c.Pen()->SetWidth(1);
  c.Brush()->SetStyle(bsClear);
  c.RoundRect(260, 100, 380, 160, 20, 20);
  TBitmap picture(30, 20);
  picture.Canvas()->Brush()->SetColor(clRed);
  picture.Canvas()->FillRect(Rect(0, 0, 15, 20));
  picture.Canvas()->Brush()->SetColor(clGreen);
  picture.Canvas()->FillRect(Rect(15, 0, 30, 20));
  c.StretchDraw(Rect(20, 180, 80, 220), picture);
  c.SaveDC();
  c.SetClipRect(Rect(100, 180, 200, 210));
  c.Brush()->SetStyle(bsSolid);
  c.Brush()->SetColor(clFuchsia);
  c.Pen()->SetColor(clBlack);
  c.Ellipse(90, 170, 220, 240);
  c.RestoreDC(-1);
  c.Font()->SetStyle(TFontStyles());
  c.Font()->SetOrientation(900);
  c.TextOut(300, 280, u"Up");
  c.Font()->SetOrientation(0);
  c.Polyline({Point(220, 250), Point(260, 230), Point(280, 260)});
}

TMetafile Record(std::u16string_view text) {
  TMetafile mf;
  mf.SetWidth(kPageWidth);
  mf.SetHeight(kPageHeight);
  {
    TMetafileCanvas canvas(mf);
    DrawPage(canvas, text);
  }
  return mf;
}

class MetafileTest : public ::testing::Test {
 protected:
  void SetUp() override { gfxtest::EnsureQt(); }
};

TEST_F(MetafileTest, RecordedSavedLoadedAndPlayedMatchesDirectDrawing) {
  for (std::u16string_view text : {std::u16string_view(u"Report line 1234"), std::u16string_view(u"Árvíztűrő tükörfúrógép ő ű")}) {
    TBitmap direct(kPageWidth, kPageHeight);
    DrawPage(*direct.Canvas(), text);

    TMetafile recorded = Record(text);
    TMemoryStream stream;
    recorded.SaveToStream(stream);
    stream.SetPosition(0);
    TMetafile loaded;
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.Width(), kPageWidth);
    EXPECT_EQ(loaded.Height(), kPageHeight);

    TBitmap played(kPageWidth, kPageHeight);
    String error;
    ASSERT_TRUE(gfx::PlayEnhMetafile(*played.Canvas(), loaded, Rect(0, 0, kPageWidth, kPageHeight), &error))
        << os::StringToUtf8(error);
    double share = gfxtest::DifferingShare(direct.Image(), played.Image());
    EXPECT_LT(share, 0.002) << os::StringToUtf8(String(text));
    // Something was drawn at all: ink of the text and the boxes' colours.
    EXPECT_GT(gfxtest::CountColor(played.Image(), Rect(20, 100, 120, 160), clYellow), 3000);
    EXPECT_GT(gfxtest::CountColor(played.Image(), Rect(20, 180, 50, 220), clRed), 400);
    EXPECT_EQ(gfxtest::CountColor(played.Image(), Rect(0, 0, 100, 180), clFuchsia), 0) << "the clip held";
    EXPECT_GT(gfxtest::CountColor(played.Image(), Rect(100, 180, 200, 210), clFuchsia), 500);
  }
}

TEST_F(MetafileTest, PlaysScaledIntoAnyRectangle) {
  TMetafile mf = Record(u"Scaled");
  TBitmap half(kPageWidth / 2, kPageHeight / 2);
  ASSERT_TRUE(gfx::PlayEnhMetafile(*half.Canvas(), mf, Rect(0, 0, kPageWidth / 2, kPageHeight / 2)));
  EXPECT_EQ(half.Pixel(35, 65), clYellow);   // the box at (20..120, 100..160) halved
  EXPECT_EQ(half.Pixel(95, 65), clAqua);     // the ellipse's middle
  TBitmap offset(kPageWidth + 50, kPageHeight + 50);
  offset.Canvas()->StretchDraw(Rect(50, 50, 50 + kPageWidth, 50 + kPageHeight), mf);
  EXPECT_EQ(offset.Pixel(50 + 70, 50 + 130), clYellow);
}

TEST_F(MetafileTest, SizeRoundTripsThroughTheFrame) {
  for (int width : {1, 7, 96, 400, 793, 1123, 2480}) {
    TMetafile mf;
    mf.SetWidth(width);
    mf.SetHeight(width / 2 + 1);
    { TMetafileCanvas canvas(mf); canvas.MoveTo(0, 0); canvas.LineTo(1, 1); }
    TMemoryStream stream;
    mf.SaveToStream(stream);
    stream.SetPosition(0);
    TMetafile loaded;
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.Width(), width);
    EXPECT_EQ(loaded.Height(), width / 2 + 1);
  }
}

TEST_F(MetafileTest, LoadTakesExactlyTheByteCountOutOfALargerStream) {
  TMetafile mf = Record(u"x");
  TMemoryStream stream;
  stream.WriteBuffer("abcd", 4);
  mf.SaveToStream(stream);
  stream.WriteBuffer("tail", 4);
  stream.SetPosition(4);
  TMetafile loaded;
  loaded.LoadFromStream(stream);
  EXPECT_EQ(stream.Position(), 4 + int64_t(mf.Data().size()));
  EXPECT_EQ(loaded.Data(), mf.Data());
}

TEST_F(MetafileTest, TextStaysEnumerableInWideRecordsWithAdvancedGraphicsMode) {
  TMetafile mf = Record(u"Keresés: ő");
  std::vector<String> texts;
  mf.EnumerateRecords([&](const TEmfRecord& record) {
    if (record.Type == emf::EMR_EXTTEXTOUTW) {
      emf::TRecordReader r(record.Bytes);
      uint32_t mode, count, offset;
      r.U32(24, mode), r.U32(44, count), r.U32(48, offset);
      EXPECT_EQ(mode, uint32_t(GM_ADVANCED));
      auto bytes = r.Bytes(offset, 2 * count);
      String text(count, u'\0');
      std::memcpy(text.data(), bytes.data(), bytes.size());
      texts.push_back(text);
    }
    return true;
  });
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], u"Keresés: ő");
  EXPECT_EQ(texts.back(), u"Up");
  EXPECT_EQ(mf.RecordCount(), [&] {
    uint32_t n = 0;
    mf.EnumerateRecords([&](const TEmfRecord&) { return ++n, true; });
    return n;
  }());
}

// One line, one box, one text on a fixed 96-dpi reference device. The
// bytes are what other EMF readers get; any change to them is deliberate.
TEST_F(MetafileTest, GoldenBytesOfASmallMetafile) {
  gfx::TDeviceCaps device;  // 96 dpi, 1920 x 1440 pixels, 508 x 381 mm
  TMetafile mf;
  mf.SetWidth(100);
  mf.SetHeight(50);
  {
    TMetafileCanvas c(mf, device);
    c.MoveTo(0, 0);
    c.LineTo(99, 0);
    c.Rectangle(10, 10, 40, 30);
    c.Font()->SetName(u"Arial");
    c.Font()->SetHeight(-12);
    c.TextOut(50, 20, u"Hi");
  }
  std::string hex;
  char buf[4];
  for (uint8_t b : mf.Data()) std::snprintf(buf, sizeof buf, "%02X", b), hex += buf;
  const char* golden =
#include "platform/graphics/tests/data/GoldenSmall.inc"
      ;
  EXPECT_EQ(hex, golden);
}

TEST_F(MetafileTest, IndependentlyWrittenMetafilePlays) {
  TMetafile mf;
  mf.SetData(std::vector<uint8_t>(std::begin(kIndependentEmf), std::end(kIndependentEmf)));
  EXPECT_EQ(mf.Width(), 118);  // frame 31.25 mm on the 96-dpi screen
  TBitmap page(100, 100);
  String error;
  ASSERT_TRUE(gfx::PlayEnhMetafile(*page.Canvas(), mf, Rect(0, 0, 100, 100), &error)) << os::StringToUtf8(error);
  EXPECT_EQ(page.Pixel(25, 25), clRed) << "anisotropic 16-bit polygon";
  EXPECT_EQ(page.Pixel(5, 5), clWhite);
  EXPECT_EQ(page.Pixel(65, 60), clBlue) << "polyline under the world transform";
  EXPECT_EQ(page.Pixel(20, 60), clWhite);
  EXPECT_EQ(page.Pixel(60, 10), clAqua) << "bit blit, top row";
  EXPECT_EQ(page.Pixel(60, 11), clYellow) << "bit blit, bottom row";
  EXPECT_EQ(page.Pixel(61, 10), clBlack);
  EXPECT_EQ(page.Pixel(85, 15), clLime) << "pattern blit with the brush";
  EXPECT_GT(gfxtest::CountColor(page.Image(), Rect(0, 60, 60, 80), clGreen), 10) << "ANSI text";
}

TEST_F(MetafileTest, DamagedMetafilesAreRefusedAndKeepTheOldContent) {
  TMetafile good = Record(u"ok");
  const std::vector<uint8_t>& bytes = good.Data();
  auto put32 = [](std::vector<uint8_t>& d, size_t off, uint32_t v) { std::memcpy(d.data() + off, &v, 4); };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"too short", [](auto& d) { d.resize(40); }},
      {"no signature", [](auto& d) { d[41] = 'X'; }},
      {"byte count above the data", [&](auto& d) { put32(d, 48, uint32_t(d.size() + 4)); }},
      {"byte count below the data", [&](auto& d) { put32(d, 48, uint32_t(d.size() - 4)); }},
      {"huge byte count", [&](auto& d) { put32(d, 48, 0xFFFFFFF0u); }},
      {"header size not aligned", [&](auto& d) { put32(d, 4, 110); }},
      {"record size zero", [&](auto& d) { put32(d, emf::kHeaderSize + 4, 0); }},
      {"record size odd", [&](auto& d) { put32(d, emf::kHeaderSize + 4, 13); }},
      {"record past the end", [&](auto& d) { put32(d, emf::kHeaderSize + 4, 0x7FFFFFF0u); }},
      {"no end record", [&](auto& d) { d.resize(d.size() - emf::kEofSize); put32(d, 48, uint32_t(d.size())); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> damaged = bytes;
    c.damage(damaged);
    TMetafile target = Record(u"old");
    std::vector<uint8_t> before = target.Data();
    EXPECT_THROW(target.SetData(damaged), EInvalidGraphic) << c.name;
    EXPECT_EQ(target.Data(), before) << c.name;
    TMemoryStream stream(damaged);
    EXPECT_THROW(target.LoadFromStream(stream), Exception) << c.name;
    EXPECT_EQ(target.Data(), before) << c.name;
  }
}

// Records whose inner counts and offsets lie: playback stops at the record.
TEST_F(MetafileTest, PlaybackStopsAtADamagedRecord) {
  TMetafile mf = Record(u"text");
  struct Case {
    uint32_t type;
    size_t field;  // offset in the record to spoil
    uint32_t value;
  };
  const Case cases[] = {
      {emf::EMR_EXTTEXTOUTW, 48, 0x7FFFFFF0u},  // string offset
      {emf::EMR_EXTTEXTOUTW, 44, 0x40000000u},  // character count
      {emf::EMR_STRETCHDIBITS, 52, 0xFFFFFF00u},  // header size
      {emf::EMR_STRETCHDIBITS, 60, 0x10000000u},  // bits size
      {emf::EMR_POLYLINE16, 24, 0x20000000u},     // point count
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data = mf.Data();
    bool spoiled = false;
    size_t pos = 0;
    while (pos + 8 <= data.size()) {
      uint32_t type, size;
      std::memcpy(&type, &data[pos], 4), std::memcpy(&size, &data[pos + 4], 4);
      if (type == c.type && !spoiled) {
        std::memcpy(&data[pos + c.field], &c.value, 4);
        spoiled = true;
      }
      pos += size;
    }
    ASSERT_TRUE(spoiled) << c.type;
    TMetafile damaged;
    damaged.SetData(data);  // the record chain itself is sound
    TBitmap page(kPageWidth, kPageHeight);
    String error;
    EXPECT_FALSE(gfx::PlayEnhMetafile(*page.Canvas(), damaged, Rect(0, 0, kPageWidth, kPageHeight), &error))
        << c.type;
    EXPECT_NE(error.find(u"damaged"), String::npos);
    EXPECT_EQ(page.Canvas()->SaveLevel(), 0) << "the canvas is left as it was";
  }
}

// Text far off the page, huge text and a page scaled far up reach Qt's
// glyph cache only within its fixed-point range and its glyph sizes.
TEST_F(MetafileTest, FarAwayHugeAndScaledTextPlaysSafely) {
  TMetafile mf;
  mf.SetWidth(50), mf.SetHeight(50);
  {
    TMetafileCanvas c(mf);
    c.Font()->SetName(u"Arial");
    c.TextOut(100000000, 100000000, u"far");
    c.TextOut(-100000000, 10, u"far");
    c.Font()->SetHeight(-30000);
    c.TextOut(0, 0, u"huge");
    c.Font()->SetHeight(-12);
    c.SetTransform(TXForm{1000, 0, 0, 1000, 0, 0});
    c.TextOut(0, 0, u"scaled");
  }
  TBitmap page(50, 50);
  EXPECT_TRUE(gfx::PlayEnhMetafile(*page.Canvas(), mf, Rect(0, 0, 50, 50)));
}

TEST_F(MetafileTest, MetafileIntoMetafileKeepsTheDrawing) {
  TMetafile inner = Record(u"nested");
  TMetafile outer;
  outer.SetWidth(kPageWidth);
  outer.SetHeight(kPageHeight);
  {
    TMetafileCanvas canvas(outer);
    canvas.StretchDraw(Rect(0, 0, kPageWidth, kPageHeight), inner);
  }
  TBitmap a(kPageWidth, kPageHeight), b(kPageWidth, kPageHeight);
  a.Canvas()->StretchDraw(Rect(0, 0, kPageWidth, kPageHeight), inner);
  b.Canvas()->StretchDraw(Rect(0, 0, kPageWidth, kPageHeight), outer);
  EXPECT_LT(gfxtest::DifferingShare(a.Image(), b.Image()), 0.002);
}

}  // namespace

namespace {

// A metafile of `width` x `height` pixels holding what `draw` draws.
TMetafile Recorded(int width, int height, const std::function<void(TCanvas&)>& draw) {
  TMetafile mf;
  mf.SetWidth(width), mf.SetHeight(height);
  TMetafileCanvas c(mf);
  draw(c);
  c.Finish();
  return mf;
}

// The records of one type in a metafile, as byte spans.
std::vector<std::vector<uint8_t>> RecordsOf(const TMetafile& mf, uint32_t type) {
  std::vector<std::vector<uint8_t>> out;
  mf.EnumerateRecords([&](const TEmfRecord& r) {
    if (r.Type == type) out.emplace_back(r.Bytes.begin(), r.Bytes.end());
    return true;
  });
  return out;
}

uint32_t FieldAt(const std::vector<uint8_t>& record, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, record.data() + offset, 4);
  return v;
}

// Rewrites the 32-bit field at `offset` of the first record of `type`.
std::vector<uint8_t> WithField(std::vector<uint8_t> data, uint32_t type, size_t offset, uint32_t value) {
  size_t pos = 0;
  while (pos + 8 <= data.size()) {
    uint32_t t = FieldAt(data, pos), size = FieldAt(data, pos + 4);
    if (t == type) {
      std::memcpy(&data[pos + offset], &value, 4);
      break;
    }
    pos += size;
  }
  return data;
}

}  // namespace

// A source rectangle reaching past the picture draws only the picture's
// part (the destination shrinks with it), as on an image; the recording
// must not pad the picture out to the rectangle's size.
TEST_F(MetafileTest, ImageSourceBeyondThePictureIsRecordedAsDrawn) {
  TBitmap picture(2, 2);
  picture.Canvas()->Brush()->SetColor(clRed);
  picture.Canvas()->FillRect(Rect(0, 0, 2, 2));
  for (TRect src : {Rect(0, 0, 4, 4), Rect(-2, -2, 2, 2), Rect(1, 0, 3, 2)}) {
    auto draw = [&](TCanvas& c) {
      c.Brush()->SetColor(clWhite);
      c.FillRect(Rect(0, 0, 100, 100));
      c.StretchImage(Rect(10, 10, 90, 90), picture.Image(), src, SRCCOPY, false);
    };
    TBitmap direct(100, 100);
    draw(*direct.Canvas());
    TMetafile mf = Recorded(100, 100, draw);
    auto blits = RecordsOf(mf, emf::EMR_STRETCHDIBITS);
    ASSERT_EQ(blits.size(), 1u);
    EXPECT_LE(FieldAt(blits[0], 60), 16u) << "bits of at most 2 x 2 pixels, src " << src.Left;
    TBitmap played(100, 100);
    ASSERT_TRUE(gfx::PlayEnhMetafile(*played.Canvas(), mf, Rect(0, 0, 100, 100)));
    EXPECT_LT(gfxtest::DifferingShare(direct.Image(), played.Image()), 0.01) << "src " << src.Left;
  }
}

// A bitmap record from outside whose source extent is far larger than its
// picture, played into a recording, records the picture, not an image of
// the extent's size.
TEST_F(MetafileTest, OversizedSourceExtentFromAFileStaysSmallWhenRerecorded) {
  TBitmap dot(1, 1);
  dot.SetPixel(0, 0, clBlue);
  TMetafile mf;
  mf.SetWidth(50), mf.SetHeight(50);
  {
    TMetafileCanvas c(mf);
    c.StretchDraw(Rect(0, 0, 50, 50), dot);
  }
  std::vector<uint8_t> data = WithField(mf.Data(), emf::EMR_STRETCHDIBITS, 40, 3000);  // cxSrc
  data = WithField(data, emf::EMR_STRETCHDIBITS, 44, 3000);                             // cySrc
  TMetafile outside;
  outside.SetData(data);
  TMetafile page;
  page.SetWidth(50), page.SetHeight(50);
  {
    TMetafileCanvas c(page);
    c.StretchDraw(Rect(0, 0, 50, 50), outside);
  }
  for (const auto& blit : RecordsOf(page, emf::EMR_STRETCHDIBITS)) EXPECT_LE(FieldAt(blit, 60), 4u);
}

// Text from a file whose advances add up past the integer range, repeated
// at the current position, and drawings whose device bounds lie past it
// are drawn or recorded without arithmetic overflow.
TEST_F(MetafileTest, RunsAndBoundsPastTheIntegerRangeDoNotOverflow) {
  const size_t n = 70000;
  std::u16string text(n, u'l');
  std::vector<int> dx(n, 1);
  TMetafile mf;
  mf.SetWidth(50), mf.SetHeight(50);
  {
    TMetafileCanvas c(mf);
    c.SetTextAlign(TA_UPDATECP);
    for (int i = 0; i < 3; ++i) c.ExtTextOut(0, 0, 0, nullptr, text, dx.data());
  }
  // Every advance becomes 32767: each run is 2.3e9 pixels wide.
  std::vector<uint8_t> data = mf.Data();
  size_t pos = 0;
  while (pos + 8 <= data.size()) {
    uint32_t type = FieldAt(data, pos), size = FieldAt(data, pos + 4);
    if (type == emf::EMR_EXTTEXTOUTW) {
      uint32_t off_dx = FieldAt(data, pos + 72);
      for (size_t i = 0; i < n; ++i) {
        int32_t big = 32767;
        std::memcpy(&data[pos + off_dx + 4 * i], &big, 4);
      }
    }
    pos += size;
  }
  TMetafile outside;
  outside.SetData(data);
  TBitmap page(50, 50);
  EXPECT_TRUE(gfx::PlayEnhMetafile(*page.Canvas(), outside, Rect(0, 0, 50, 50)));
  TMetafile rerecorded;
  {
    TMetafileCanvas c(rerecorded);
    c.StretchDraw(Rect(0, 0, 50, 50), outside);
    // A scale that puts the box's corner past the device's integer range.
    c.SetTransform(TXForm{1e6f, 0, 0, 1e6f, 0, 0});
    c.Rectangle(0, 0, 3000, 3000);
  }
  EXPECT_FALSE(rerecorded.Empty());
}

// A metafile whose frame sits at the end of the coordinate range can still
// be given a size.
TEST_F(MetafileTest, ResizingAFrameAtTheEdgeOfTheRange) {
  TMetafile mf = Record(u"x");
  std::vector<uint8_t> data = mf.Data();
  int32_t left = INT32_MAX - 10, right = INT32_MAX;
  std::memcpy(&data[24], &left, 4), std::memcpy(&data[32], &right, 4);
  std::memcpy(&data[28], &left, 4), std::memcpy(&data[36], &right, 4);
  TMetafile edge;
  edge.SetData(data);
  edge.SetWidth(400);
  edge.SetHeight(300);
  EXPECT_EQ(edge.Width(), 400);
  EXPECT_EQ(edge.Height(), 300);
}

// A bitmap record in a compression this layer does not decode (a JPEG or
// run-length bitmap from another writer) is passed over like an unknown
// record; the rest of the page still plays.
TEST_F(MetafileTest, BitmapOfAnUndecodedCompressionIsPassedOver) {
  TBitmap dot(2, 2);
  TMetafile mf;
  mf.SetWidth(50), mf.SetHeight(50);
  {
    TMetafileCanvas c(mf);
    c.StretchDraw(Rect(0, 0, 10, 10), dot);
    c.Brush()->SetColor(clYellow);
    c.FillRect(Rect(20, 20, 40, 40));
  }
  for (uint32_t compression : {1u /* run-length, 8 bits */, 4u /* JPEG */, 5u /* PNG */}) {
    auto blits = RecordsOf(mf, emf::EMR_STRETCHDIBITS);
    ASSERT_EQ(blits.size(), 1u);
    TMetafile other;
    other.SetData(WithField(mf.Data(), emf::EMR_STRETCHDIBITS, FieldAt(blits[0], 48) + 16, compression));
    TBitmap page(50, 50);
    String error;
    EXPECT_TRUE(gfx::PlayEnhMetafile(*page.Canvas(), other, Rect(0, 0, 50, 50), &error)) << os::StringToUtf8(error);
    EXPECT_EQ(page.Pixel(30, 30), clYellow) << compression;
  }
}

namespace {

// A 100 x 100 picture that fills all of itself, then clips itself, removes
// its clip and fills again: every fill reaches the picture's edges.
TMetafile SelfClippingPicture() {
  return Recorded(100, 100, [](TCanvas& c) {
    c.Brush()->SetColor(clRed);
    c.FillRect(Rect(0, 0, 100, 100));
    c.SelectClipRects({Rect(0, 40, 100, 50), Rect(0, 45, 100, 60)}, RGN_COPY);
    c.Brush()->SetColor(clBlue);
    c.FillRect(Rect(0, 0, 100, 100));
    c.RemoveClip();
    c.Brush()->SetColor(clGreen);
    c.FillRect(Rect(95, 0, 100, 100));
  });
}

}  // namespace

// A picture stretched past a clipped box paints only inside the box,
// whatever clips it sets and removes itself, and the box's clip is the
// canvas's clip again afterwards. The same holds when the playing is
// recorded into another metafile and that is played.
TEST_F(MetafileTest, PlayingKeepsInsideTheCallersClip) {
  TMetafile picture = SelfClippingPicture();
  const TRect box = Rect(50, 50, 150, 150);
  auto play = [&](TCanvas& c) {
    c.SetClipRect(box);
    c.StretchDraw(Rect(0, 0, 300, 300), picture);
  };
  TBitmap direct(300, 300);
  play(*direct.Canvas());
  TMetafile page = Recorded(300, 300, play);
  TBitmap replayed(300, 300);
  replayed.Canvas()->StretchDraw(Rect(0, 0, 300, 300), page);
  for (TBitmap* b : {&direct, &replayed}) {
    const char* which = b == &direct ? "direct" : "replayed";
    EXPECT_EQ(gfxtest::CountColor(b->Image(), Rect(0, 0, 300, 300), clWhite), 300 * 300 - 100 * 100) << which;
    EXPECT_EQ(b->Pixel(100, 100), clRed) << which;
    EXPECT_EQ(b->Pixel(100, 140), clBlue) << which;  // the picture's own clip, inside the box
  }
  // The box's clip is back in force after playing.
  TCanvas& c = *direct.Canvas();
  c.Brush()->SetColor(clYellow);
  c.FillRect(Rect(0, 0, 300, 300));
  EXPECT_EQ(gfxtest::CountColor(direct.Image(), Rect(0, 0, 300, 300), clYellow), 100 * 100);
}

// Poly records carry their bounds in device units, as outside readers
// that cull by bounds expect: under a x2 transform the rectangle doubles.
TEST_F(MetafileTest, PolyRecordsCarryDeviceBounds) {
  TMetafile mf;
  mf.SetWidth(300), mf.SetHeight(300);
  {
    TMetafileCanvas c(mf);
    c.SetTransform(TXForm{2, 0, 0, 2, 5, 0});
    std::vector<TPoint> points{Point(10, 10), Point(50, 30), Point(30, 60), Point(40, 20)};
    c.Polyline(points);
    c.Polygon(points);
    c.PolyBezier(points);
    c.Polyline({Point(10, 10), Point(50, 100000)});  // 32-bit points
  }
  struct Case {
    uint32_t type;
    TRect bounds;
  };
  for (const Case& c : {Case{emf::EMR_POLYLINE16, Rect(25, 20, 105, 120)}, Case{emf::EMR_POLYGON16, Rect(25, 20, 105, 120)},
                        Case{emf::EMR_POLYBEZIER16, Rect(25, 20, 105, 120)},
                        Case{emf::EMR_POLYLINE, Rect(25, 20, 105, 200000)}}) {
    auto records = RecordsOf(mf, c.type);
    ASSERT_EQ(records.size(), 1u) << c.type;
    TRect b;
    std::memcpy(&b, records[0].data() + 8, 16);
    EXPECT_EQ(b, c.bounds) << c.type;
  }
}

// Lines ending at the last 32-bit coordinate widen the metafile's bounds
// by their one pixel without overflowing.
TEST_F(MetafileTest, LineBoundsAtTheIntegerLimitSaturate) {
  TMetafile mf;
  {
    TMetafileCanvas c(mf);
    c.MoveTo(INT32_MAX - 3, INT32_MAX - 3);
    c.LineTo(INT32_MAX, INT32_MAX);
    c.Polyline({Point(INT32_MAX - 1, 0), Point(INT32_MAX, 5)});
    c.Polygon({Point(0, INT32_MAX - 1), Point(5, INT32_MAX), Point(0, INT32_MAX)});
  }
  TRect b = mf.Bounds();
  EXPECT_GT(b.Right, 1 << 29);
  EXPECT_GT(b.Bottom, 1 << 29);
  EXPECT_LE(b.Left, b.Right);
  EXPECT_LE(b.Top, b.Bottom);
}

// A wide pen is as wide as the transform makes it: the bounds of a poly
// record and of the metafile hold every pixel the pen inks, whatever the
// transform stretches or turns.
TEST_F(MetafileTest, BoundsHoldAWidePenUnderATransform) {
  const float c30 = float(std::cos(M_PI / 6)), s30 = float(std::sin(M_PI / 6));
  struct Case {
    const char* name;
    TXForm xform;
  };
  for (const Case& c : {Case{"x2", TXForm{2, 0, 0, 2, 0, 0}}, Case{"x3 y2", TXForm{3, 0, 0, 2, 0, 0}},
                        Case{"turned 30 degrees, x2", TXForm{2 * c30, 2 * s30, -2 * s30, 2 * c30, 100, 0}}}) {
    auto draw = [&](TCanvas& canvas) {
      canvas.SetTransform(c.xform);
      canvas.Pen()->SetColor(clBlack);
      canvas.Pen()->SetWidth(10);
      canvas.Polyline({Point(20, 20), Point(60, 20)});
    };
    TBitmap direct(400, 300);
    draw(*direct.Canvas());
    TRect ink{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 400; ++x)
        if (direct.Pixel(x, y) != clWhite)
          ink = TRect{std::min(ink.Left, x), std::min(ink.Top, y), std::max(ink.Right, x), std::max(ink.Bottom, y)};
    ASSERT_LE(ink.Left, ink.Right) << c.name;
    TMetafile mf = Recorded(400, 300, draw);
    auto records = RecordsOf(mf, emf::EMR_POLYLINE16);
    ASSERT_EQ(records.size(), 1u) << c.name;
    TRect written;
    std::memcpy(&written, records[0].data() + 8, 16);
    struct Written {
      const char* which;
      TRect bounds;
    };
    for (const auto& [which, b] : {Written{"record", written}, Written{"metafile", mf.Bounds()}}) {
      EXPECT_LE(b.Left, ink.Left) << c.name << ", " << which;
      EXPECT_LE(b.Top, ink.Top) << c.name << ", " << which;
      EXPECT_GE(b.Right, ink.Right) << c.name << ", " << which;
      EXPECT_GE(b.Bottom, ink.Bottom) << c.name << ", " << which;
    }
  }
}
