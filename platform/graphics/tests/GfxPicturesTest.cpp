// Bitmaps, device-independent bitmaps, JPEG images, pictures and code pages.
#include <gtest/gtest.h>

#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxCodePages.h"
#include "platform/graphics/GfxDib.h"
#include "platform/graphics/GfxJpeg.h"
#include "platform/graphics/GfxMetafile.h"
#include "platform/graphics/GfxPictures.h"
#include "platform/graphics/tests/GfxTestSupport.h"
#include "platform/os/Streams.h"

namespace {

class PicturesTest : public ::testing::Test {
 protected:
  // Runs gfxtest::EnsureQt before each test of this fixture; the CodePages test at the end is a
  // plain TEST and does not go through it.
  void SetUp() override { gfxtest::EnsureQt(); }
};

// Packs each word as four bytes, lowest first, which is the byte order of the bitmap header
// fields; Le({40}) gives 28 00 00 00.
std::vector<uint8_t> Le(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
  return out;
}

// A 40-byte header: width, height, planes and bit count, compression, then zeros.
std::vector<uint8_t> Header(int width, int height, int bits, uint32_t compression = 0, uint32_t used = 0) {
  // Ten words: header size 40, width, height, then planes 1 in the low half and the bit count in
  // the high half of one word (24 bits gives 0x00180001), compression, image size 0, 3780 pixels
  // per metre on both axes, colours used and colours important.
  return Le({40, uint32_t(width), uint32_t(height), 1u | (uint32_t(bits) << 16), compression, 0, 3780, 3780, used, 0});
}

TEST_F(PicturesTest, DecodesEveryBitDepth) {
  struct Case {
    const char* name;
    std::vector<uint8_t> info;
    std::vector<uint8_t> bits;  // one row of two pixels, bottom-up
    QRgb left, right;
  };
  // Appends b to a by-value copy of a, so a header and its colour table form one info block.
  auto with = [](std::vector<uint8_t> a, std::vector<uint8_t> b) { a.insert(a.end(), b.begin(), b.end()); return a; };
  // At 1 bit, 0x40 is 01000000, so the left pixel takes entry 0 (red) and the right one entry 1
  // (green). At 4 bits the high nibble 1 is the left pixel. At 16 bits the little-endian word
  // 0x7C00 fills the red field of 5-5-5. At 24 and 32 bits the bytes go blue, green, red, and
  // alpha stays 0xFF whatever the fourth byte holds. Rows are padded to four bytes.
  const Case cases[] = {
      {"1 bit", with(Header(2, 1, 1), Le({0x00FF0000, 0x0000FF00})), {0x40, 0, 0, 0}, 0xFFFF0000, 0xFF00FF00},
      {"4 bits", with(Header(2, 1, 4, 0, 2), Le({0x00112233, 0x00445566})), {0x10, 0, 0, 0}, 0xFF445566, 0xFF112233},
      {"8 bits", with(Header(2, 1, 8, 0, 2), Le({0x00FFFFFF, 0x00000000})), {1, 0, 0, 0}, 0xFF000000, 0xFFFFFFFF},
      {"16 bits 5-5-5", Header(2, 1, 16), {0x00, 0x7C, 0x1F, 0x00}, 0xFFFF0000, 0xFF0000FF},
      {"16 bits 5-6-5", with(Header(2, 1, 16, 3), Le({0xF800, 0x07E0, 0x001F})), {0xE0, 0x07, 0x00, 0xF8}, 0xFF00FF00, 0xFFFF0000},
      {"24 bits", Header(2, 1, 24), {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0, 0}, 0xFFFF0000, 0xFF0000FF},
      {"32 bits", Header(2, 1, 32), {0x00, 0xFF, 0x00, 0x00, 0x01, 0x02, 0x03, 0x00}, 0xFF00FF00, 0xFF030201},
  };
  for (const Case& c : cases) {
    gfx::TDibInfo info;
    QImage image = gfx::DecodeDib(c.info, c.bits, &info);
    // ASSERT_EQ ends the whole test on a wrong size, so pixel() is never read outside a smaller
    // image.
    ASSERT_EQ(image.size(), QSize(2, 1)) << c.name;
    EXPECT_EQ(image.pixel(0, 0), c.left) << c.name;
    EXPECT_EQ(image.pixel(1, 0), c.right) << c.name;
    EXPECT_EQ(info.XPelsPerMeter, 3780) << c.name;
  }
}

TEST_F(PicturesTest, RefusesBadBitmapHeaders) {
  struct Case {
    const char* name;
    std::vector<uint8_t> info;
    size_t bits;
  };
  // Each case fails on one point. Four bytes are no full 40-byte header, and 100000 a side passes
  // the per-side ceiling. Seven is no bit count, and compression 1 is run-length. 100 x 100 at 24
  // bits needs 100 rows of 300 bytes, not 16. Eight bits with colours used 0 calls for a 256-entry
  // table that is absent.
  const Case cases[] = {
      {"short header", {40, 0, 0, 0}, 16},
      {"zero width", Header(0, 1, 24), 16},
      {"huge picture", Header(100000, 100000, 1), 16},
      {"bit count 7", Header(2, 1, 7), 16},
      {"run-length", Header(2, 1, 8, 1), 16},
      {"pixels missing", Header(100, 100, 24), 16},
      {"no colour table", Header(2, 1, 8), 16},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bits(c.bits);
    EXPECT_THROW(gfx::DecodeDib(c.info, bits), EInvalidGraphic) << c.name;
  }
}

TEST_F(PicturesTest, BitmapFilesKeepResolutionAndMonochrome) {
  TBitmap colour(5, 3);
  colour.SetPixel(1, 1, clRed);
  colour.SetPixelsPerInch(300, 150);
  TMemoryStream stream;
  colour.SaveToStream(stream);
  stream.SetPosition(0);
  TBitmap loaded;
  loaded.LoadFromStream(stream);
  EXPECT_EQ(loaded.Width(), 5);
  EXPECT_EQ(loaded.PixelsPerInchX(), 300);
  EXPECT_EQ(loaded.PixelsPerInchY(), 150);
  EXPECT_EQ(loaded.Pixel(1, 1), clRed);
  EXPECT_FALSE(loaded.Monochrome());

  TBitmap mono(9, 2);
  mono.SetPixel(8, 1, clBlack);
  mono.SetMonochrome(true);
  TMemoryStream mono_stream;
  mono.SaveToStream(mono_stream);
  // Offset 28 is the 14-byte file header plus offset 14 of the info header, which is the low byte
  // of the bit count.
  EXPECT_EQ(mono_stream.Bytes()[28], 1) << "saved with one bit per pixel";
  mono_stream.SetPosition(0);
  TBitmap mono_loaded;
  mono_loaded.LoadFromStream(mono_stream);
  EXPECT_TRUE(mono_loaded.Monochrome());
  EXPECT_EQ(mono_loaded.Pixel(8, 1), clBlack);
  EXPECT_EQ(mono_loaded.Pixel(7, 1), clWhite);
  EXPECT_TRUE(gfx::IsMonochrome(mono_loaded.Image()));
  EXPECT_FALSE(gfx::IsMonochrome(loaded.Image()));

  std::vector<uint8_t> cut = stream.Bytes();
  // Drops the last 4 bytes of the colour file saved above, so its pixel data falls short.
  cut.resize(cut.size() - 4);
  TMemoryStream short_stream(cut);
  EXPECT_THROW(loaded.LoadFromStream(short_stream), EInvalidGraphic);
  // A failed load leaves the bitmap's previous contents: the red pixel from the earlier load.
  EXPECT_EQ(loaded.Pixel(1, 1), clRed) << "the old picture stays";
}

TEST_F(PicturesTest, JpegRoundTripAndDamage) {
  TBitmap source(64, 32);
  source.Canvas()->Brush()->SetColor(clBlue);
  // Only the left 32 columns are filled blue; the right half keeps the new bitmap's colour, which
  // the check at x 50 expects to be high in red.
  source.Canvas()->FillRect(Rect(0, 0, 32, 32));
  source.SetPixelsPerInch(200, 200);
  TJPEGImage jpeg;
  // JPEG is lossy, so the checks below use thresholds (over 200, under 40) rather than exact
  // colours.
  jpeg.SetCompressionQuality(95);
  jpeg.Assign(source);
  EXPECT_EQ(jpeg.Width(), 64);
  EXPECT_EQ(jpeg.PixelsPerInchX(), 200);
  TMemoryStream stream;
  jpeg.SaveToStream(stream);
  stream.SetPosition(0);
  TJPEGImage loaded;
  loaded.LoadFromStream(stream);
  QRgb left = loaded.Image().pixel(10, 10), right = loaded.Image().pixel(50, 10);
  EXPECT_GT(qBlue(left), 200);
  EXPECT_LT(qRed(left), 40);
  EXPECT_GT(qRed(right), 200);
  TBitmap drawn(64, 32);
  drawn.Canvas()->Draw(0, 0, loaded);
  EXPECT_GT(qBlue(drawn.Image().pixel(5, 5)), 200);

  std::vector<uint8_t> broken = jpeg.Data();
  broken.resize(20);
  EXPECT_THROW(loaded.SetData(broken), EInvalidGraphic);
  std::vector<uint8_t> garbage(100, 0xAB);
  // The data starts like a JPEG (FF D8, then a marker's FF), but the rest is 0xAB filler, and it
  // must still be refused.
  garbage[0] = 0xFF, garbage[1] = 0xD8, garbage[2] = 0xFF;
  EXPECT_THROW(loaded.SetData(garbage), EInvalidGraphic);
  EXPECT_EQ(loaded.Width(), 64) << "the old picture stays";
  // Cut anywhere, a file is refused when loaded, or decodes what is there,
  // or fails cleanly when drawn; it never crashes.
  for (size_t length = 4; length < jpeg.Data().size(); length += 37) {
    // Lengths run 4, 41, 78 and so on, each a prefix of the saved file.
    std::vector<uint8_t> truncated(jpeg.Data().begin(), jpeg.Data().begin() + ptrdiff_t(length));
    TJPEGImage partial;
    try {
      partial.SetData(truncated);
      (void)partial.Image();
    } catch (const EInvalidGraphic&) {
    }
  }
}

// A JPEG whose frame header claims `width` x `height` pixels.
std::vector<uint8_t> JpegClaiming(int width, int height) {
  TBitmap source(16, 8);
  TJPEGImage jpeg;
  jpeg.Assign(source);
  std::vector<uint8_t> data = jpeg.Data();
  // Patches only the first FF C0 marker found; the bound i + 8 keeps all four written bytes inside
  // data.
  for (size_t i = 0; i + 8 < data.size(); ++i)
    if (data[i] == 0xFF && data[i + 1] == 0xC0) {  // start of frame: length, precision, height, width
      // The fields are big-endian: 16385 is 0x4001, written as 0x40 then 0x01.
      data[i + 5] = uint8_t(height >> 8), data[i + 6] = uint8_t(height);
      data[i + 7] = uint8_t(width >> 8), data[i + 8] = uint8_t(width);
      break;
    }
  return data;
}

// A picture is decoded only up to what a report page can show: 16,384
// pixels a side and 64 MB of 32-bit pixels. Beyond, every format gives a
// clear error before any pixel memory is taken.
TEST_F(PicturesTest, PicturesLargerThanAPageCanShowAreRefused) {
  struct Case {
    int width, height;
    bool allowed;
  };
  // 16384 x 1024 and 4096 x 4096 are both 16,777,216 pixels, exactly 64 MB at 4 bytes, so the
  // ceiling is inclusive. 5000 x 5000 comes to 100,000,000 bytes, and 16385 passes the side limit.
  const Case cases[] = {
      {16384, 1024, true},  {4096, 4096, true},  {16385, 1, false},
      {1, 16385, false},    {5000, 5000, false}, {8000, 8000, false},
  };
  for (const Case& c : cases) {
    std::string name = std::to_string(c.width) + " x " + std::to_string(c.height);
    if (c.allowed) {
      // ReadDibInfo is given only the header, with no pixel bytes at all.
      EXPECT_NO_THROW(gfx::ReadDibInfo(Header(c.width, c.height, 24))) << name;
    } else {
      try {
        gfx::ReadDibInfo(Header(c.width, c.height, 24));
        ADD_FAILURE() << "bitmap " << name << " accepted";
      } catch (const EInvalidGraphic& e) {
        // The refusal is told apart from other errors by its message containing "too large".
        EXPECT_NE(e.Message().find(u"too large"), String::npos) << name;
      }
    }
    TJPEGImage jpeg;
    if (c.allowed) {
      EXPECT_NO_THROW(jpeg.SetData(JpegClaiming(c.width, c.height))) << name;
    } else {
      EXPECT_THROW(jpeg.SetData(JpegClaiming(c.width, c.height)), EInvalidGraphic) << "JPEG " << name;
    }
  }
  // Formats Qt reads: a one-bit portable bitmap of 5000 x 5000 is small in
  // the file but 100 MB as the picture's pixels.
  std::string pbm = "P4\n5000 5000\n";
  std::vector<uint8_t> bytes(pbm.begin(), pbm.end());
  // A P4 row is (5000 + 7) / 8 = 625 bytes, so 5000 rows give 3,125,000 bytes of data.
  bytes.resize(bytes.size() + 625 * 5000, 0);
  TPicture picture;
  EXPECT_THROW(picture.LoadFromStream(*std::make_unique<TMemoryStream>(bytes)), gfx::EPictureError);
  // A refused load leaves the picture holding no graphic.
  EXPECT_EQ(picture.Graphic(), nullptr);
  // A metafile's own size may be any size: its picture is rendered within
  // the ceiling, in proportion.
  TMetafile huge;
  huge.SetWidth(400000), huge.SetHeight(200000);
  {
    TMetafileCanvas c(huge);
    c.Brush()->SetColor(clRed);
    c.FillRect(Rect(0, 0, 400000, 200000));
  }
  picture.SetGraphic(&huge);
  QImage image = picture.Image();
  // At 2:1 within 16,777,216 pixels, the largest picture is about 5792 x 2896, which is why the
  // width can still exceed 5000.
  EXPECT_LE(int64_t(image.width()) * image.height() * 4, 64ll * 1024 * 1024);
  EXPECT_GT(image.width(), 5000);
  EXPECT_NEAR(double(image.width()) / image.height(), 2.0, 0.01);
  EXPECT_EQ(image.pixel(100, 100) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(PicturesTest, FormatComesFromTheFirstBytes) {
  TBitmap bitmap(4, 4);
  TMemoryStream bmp;
  bitmap.SaveToStream(bmp);
  TJPEGImage jpeg;
  jpeg.Assign(bitmap);
  TMetafile mf;
  mf.SetWidth(10), mf.SetHeight(10);
  { TMetafileCanvas c(mf); c.Rectangle(0, 0, 5, 5); }
  struct Case {
    std::vector<uint8_t> bytes;
    gfx::TPictureFormat format;
    const char* graphic;
  };
  // Three inputs come from saved objects. The "GIF8" bytes are reported as Unknown, and loading
  // them throws.
  const Case cases[] = {
      {bmp.Bytes(), gfx::TPictureFormat::Bitmap, "bitmap"},
      {jpeg.Data(), gfx::TPictureFormat::JPEG, "jpeg"},
      {mf.Data(), gfx::TPictureFormat::EnhMetafile, "metafile"},
      {{'G', 'I', 'F', '8'}, gfx::TPictureFormat::Unknown, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gfx::DetectPictureFormat(c.bytes), c.format);
    TPicture picture;
    TMemoryStream stream(c.bytes);
    if (!c.graphic) {
      EXPECT_THROW(picture.LoadFromStream(stream), gfx::EPictureError);
      continue;
    }
    picture.LoadFromStream(stream);
    // The dynamic_cast chain names the class of graphic the load created, or "?" when it is none
    // of the three.
    std::string kind = dynamic_cast<TBitmap*>(picture.Graphic())     ? "bitmap"
                       : dynamic_cast<TJPEGImage*>(picture.Graphic()) ? "jpeg"
                       : dynamic_cast<TMetafile*>(picture.Graphic())  ? "metafile"
                                                                      : "?";
    EXPECT_EQ(kind, c.graphic);
    EXPECT_FALSE(picture.Image().isNull());
  }
}

TEST(CodePages, SingleByteTablesAndIconv) {
  struct Case {
    unsigned charset;
    std::string bytes;
    String text;
  };
  const Case cases[] = {
      {238, "\xF5\xFB", u"őű"},         // Central European
      {0, "\xF5\xFB", u"õû"},           // Western
      {204, "\xC0\xE1", u"Аб"},         // Cyrillic through iconv
      {128, "\x82\xA0", u"あ"},         // Shift-JIS, two bytes one character
      {128, "\x82", u"\uFFFD"},         // a lone lead byte
  };
  for (const Case& c : cases)
    EXPECT_EQ(gfx::CodePageToString(c.bytes, gfx::CharsetToCodePage(c.charset)), c.text) << c.charset;
}

}  // namespace
