// Drawing documents: pages rendered offscreen and their pixels read back
// (layers, fills and outlines, line widths, the search frame, pictures),
// renderings of real report runs against the report's own recorded pages,
// thumbnails, saved report files, printing on the fake printer and the
// PDF-file printer, and the hit tests over the rendered page.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cmath>

#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxFakePrinter.h"
#include "platform/graphics/GfxMetafile.h"
#include "platform/graphics/GfxPrinters.h"
#include "platform/graphics/GfxQtPrinter.h"
#include "platform/gui/GuiExtCtrls.h"
#include "report/engine/BxPrntrPageList.h"
#include "report/export/BxXDocument.h"
#include "report/export/tests/BxXmlFixture.h"

namespace {

using xmltest::DocText;

// Pixels per millimetre at 96 dpi.
constexpr double kPx = 96 / 25.4;

int Px(double mm) { return int(std::lround(mm * kPx)); }

bool IsRed(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; }
bool IsBlue(QRgb c) { return qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60; }
bool IsDark(QRgb c) { return qRed(c) < 100 && qGreen(c) < 100 && qBlue(c) < 100; }
bool IsSilver(QRgb c) { return qRed(c) == 192 && qGreen(c) == 192 && qBlue(c) == 192; }
bool IsInk(QRgb c) { return (c & 0xFFFFFF) != 0xFFFFFF; }

template <class Pred>
int Count(const QImage& image, Pred pred, QRect area = QRect()) {
  if (area.isNull()) area = image.rect().adjusted(2, 2, -2, -2);  // inside the page frame
  area &= image.rect();
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (pred(image.pixel(x, y))) ++n;
  return n;
}

// The box of the pixels `pred` holds for, inside the page frame.
template <class Pred>
QRect Bounds(const QImage& image, Pred pred) {
  QRect box;
  for (int y = 2; y < image.height() - 2; ++y)
    for (int x = 2; x < image.width() - 2; ++x)
      if (pred(image.pixel(x, y))) box |= QRect(x, y, 1, 1);
  return box;
}

std::string Text(const char* x, const char* y, const std::string& text, const std::string& extra = "") {
  return std::string("<Item Type=\"Text\" LY=\"0\" Font=\"Arial\" X=\"") + x + "\" Y=\"" + y +
         "\" Height=\"12\" Color=\"#000000\" FR=\"  0\" FW=\"normal\" Dec=\"none none \" " + extra + ">\r\n" + text +
         "\r\n</Item>\r\n";
}

std::string Shape(int sp, const char* x, const char* y, const char* w, const char* h, const char* ft,
                  const char* lw = "0.26", const char* ly = "1", const char* color = "#000000",
                  const char* bc = "#FF0000") {
  return std::string("<Item Type=\"Graphic\" LY=\"") + ly + "\" X=\"" + x + "\" Y=\"" + y + "\" LW=\"" + lw +
         "\" SP=\"" + std::to_string(sp) + "\" Width=\"" + w + "\" Height=\"" + h + "\" Color=\"" + color +
         "\" BC=\"" + bc + "\" FT=\"" + ft + "\" CID=\"S\" DBR=\"0\">\r\n</Item>\r\n";
}

std::string Picture(const char* x, const char* y, const char* cmp, const std::vector<uint8_t>& bytes,
                    const char* cid = "Pic") {
  return std::string("<Item Type=\"Image\" X=\"") + x + "\" Y=\"" + y +
         "\" Width=\"20\" Height=\"10\" LY=\"1\" XS=\" 0.265\" YS=\" 0.265\" Cmp=\"" + cmp + "\" CID=\"" + cid +
         "\" DBR=\"4\">\r\n" + xmltest::Hex(bytes) + "\r\n</Item>\r\n";
}

class BxXDocumentRenderTest : public xmltest::XmlDocFixture {
 protected:
  QImage Screen(int page = 0) {
    doc_->RenderPage(page);
    return doc_->ScreenPage() ? doc_->ScreenPage()->Image() : QImage();
  }
  QImage Bitmap(int page = 0) {
    TBitmap bitmap;
    doc_->RenderPageToBM(bitmap, page);
    return bitmap.Image();
  }
  // A report run of three pages whose detail carries a label, a red box,
  // a ring, a line and a blue picture, loaded into the document.
  void LoadThreePages() {
    StandardDetail(R());
    Rows(20);
    LoadBytes(ExportXml(R()));
    ASSERT_TRUE(doc_->DocumentLoaded());
  }
};

// ---- the Part's edge cases ----

TEST_F(BxXDocumentRenderTest, LayersFillsOutlinesAndLineWidths) {
  LoadText(DocText({Shape(0, "10", "10", "20", "10", "Fill") +                      // red, no outline
                    Shape(0, "40", "10", "20", "10", "Out") +                       // outline only
                    Shape(0, "70", "10", "20", "10", "Fill", "0.26", "3") +         // layer 3: not drawn
                    Shape(3, "10", "30", "1", "10", "Out", "0.10") +                // 0.1 mm: one pixel
                    Shape(3, "20", "30", "1", "10", "Out", "1.00") +                // 1 mm: four pixels
                    Shape(2, "30", "30", "20", "10", "Out")}));                     // at the top of its box
  ASSERT_TRUE(doc_->DocumentLoaded());
  const QImage page = Screen();
  ASSERT_EQ(page.width(), Px(100));
  ASSERT_EQ(page.height(), Px(50));
  xmltest::SaveScreenshot(page, "xdoc-shapes.png");
  // "Fill": red inside and on its edge, nothing dark.
  const QRect fill(Px(10), Px(10), Px(20), Px(10));
  EXPECT_GT(Count(page, IsRed, fill.adjusted(3, 3, -3, -3)), 0);
  EXPECT_EQ(Count(page, IsRed, fill.adjusted(3, 3, -3, -3)), fill.adjusted(3, 3, -3, -3).width() *
                                                                 fill.adjusted(3, 3, -3, -3).height());
  EXPECT_EQ(Count(page, IsDark, fill.adjusted(-2, -2, 2, 2)), 0);
  // "Out": a dark outline, white inside.
  const QRect out(Px(40), Px(10), Px(20), Px(10));
  EXPECT_EQ(Count(page, IsRed, out.adjusted(-2, -2, 2, 2)), 0);
  EXPECT_EQ(Count(page, IsInk, out.adjusted(3, 3, -3, -3)), 0);
  EXPECT_GT(Count(page, IsDark, QRect(out.left() - 1, out.top() + 5, 3, 1)), 0);
  // Layer 3 is left out.
  EXPECT_EQ(Count(page, IsRed, QRect(Px(70) - 2, Px(10) - 2, Px(20) + 4, Px(10) + 4)), 0);
  // Line widths across one row.
  const int row = Px(35);
  EXPECT_EQ(Count(page, IsDark, QRect(Px(10) - 5, row, 10, 1)), 1);
  EXPECT_EQ(Count(page, IsDark, QRect(Px(20) - 8, row, 16, 1)), 4);
  // The horizontal line lies on the box's top, not its middle.
  EXPECT_GT(Count(page, IsDark, QRect(Px(40), Px(30) - 1, 1, 3)), 0);
  EXPECT_EQ(Count(page, IsDark, QRect(Px(40), Px(35) - 2, 1, 5)), 0);
}

TEST_F(BxXDocumentRenderTest, SearchTextFramesMatchesInRed) {
  LoadText(DocText({Text("10", "10", "Abc") + Text("10", "30", "xyz")}));
  ASSERT_TRUE(doc_->DocumentLoaded());
  EXPECT_EQ(Count(Screen(), IsRed), 0);
  doc_->SetSearchText(u"ab");
  const QImage framed = Screen();
  xmltest::SaveScreenshot(framed, "xdoc-search.png");
  const QRect red = Bounds(framed, IsRed);
  ASSERT_FALSE(red.isNull());
  // Around the first text only: from its position, as wide as the text.
  EXPECT_NEAR(red.left(), Px(10), 1);
  EXPECT_NEAR(red.top(), Px(10), 1);
  EXPECT_LT(red.bottom(), Px(30));
  EXPECT_GT(red.width(), 10);
  doc_->SetSearchText(u"");
  EXPECT_EQ(Count(Screen(), IsRed), 0);
}

TEST_F(BxXDocumentRenderTest, PicturesDrawFromBitmapOrLzwButNotRunLength) {
  const std::vector<uint8_t> blue = xmltest::BitmapBytes(20, 10, clBlue);
  LoadText(DocText({Picture("10", "10", "None", blue), Picture("10", "10", "rle", blue),
                    Picture("10", "10", "None", {'B', 'M', 1, 2, 3})}));
  ASSERT_TRUE(doc_->DocumentLoaded());
  QImage page = Screen(0);
  // At its own size at 100 %: 20 × 10 pixels at the item's place.
  EXPECT_EQ(Bounds(page, IsBlue), QRect(Px(10), Px(10), 20, 10));
  ASSERT_EQ(doc_->PageItemList().size(), 1u);
  EXPECT_EQ(doc_->PageItemList()[0].second.DBRecord, 4);
  EXPECT_EQ(Count(Screen(1), IsInk), 0);
  // A damaged picture draws nothing and records nothing.
  EXPECT_EQ(Count(Screen(2), IsInk), 0);
  EXPECT_TRUE(doc_->PageItemList().empty());
  // At 200 % the box doubles.
  doc_->SetZoomFactor(200);
  page = Screen(0);
  EXPECT_EQ(Bounds(page, IsBlue), QRect(Px(20), Px(20), 40, 20));
}

TEST_F(BxXDocumentRenderTest, PictureWithoutResolutionCountsAsTheScreens) {
  std::vector<uint8_t> blue = xmltest::BitmapBytes(20, 10, clBlue);
  // The info header's horizontal and vertical resolution: 0, none stated.
  ASSERT_GT(blue.size(), 46u);
  std::fill(blue.begin() + 38, blue.begin() + 46, 0);
  LoadText(DocText({Picture("10", "10", "None", blue)}));
  TBitmap printed(1, 1);
  printed.SetPixelsPerInch(192, 192);
  doc_->RenderPageToBM(printed, 0);
  // At 192 dpi the 96-dpi picture takes twice its pixels.
  const QRect box = Bounds(printed.Image(), IsBlue);
  EXPECT_EQ(box.size(), QSize(40, 20));
}

TEST_F(BxXDocumentRenderTest, PageOutsideTheDocumentDoesNothing) {
  LoadText(DocText({Text("10", "10", "Abc", "CID=\"L\" DBR=\"1\"")}));
  doc_->RenderPage(0);
  const TBitmap* shown = doc_->ScreenPage();
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(doc_->PageItemList().size(), 1u);
  for (int page : {-1, 1, 99}) {
    doc_->RenderPage(page);
    EXPECT_EQ(doc_->ScreenPage(), shown);
    EXPECT_EQ(doc_->PageItemList().size(), 1u);
    EXPECT_EQ(doc_->RenderThumbnail(page, Rect(0, 0, 100, 100)), nullptr);
    TBitmap bitmap(3, 3);
    doc_->RenderPageToBM(bitmap, page);
    EXPECT_EQ(bitmap.Width(), 3);
  }
  // An unloaded document draws nothing either.
  TBxXDocument empty(nullptr);
  empty.RenderPage(0);
  EXPECT_EQ(empty.ScreenPage(), nullptr);
}

// ---- hit tests ----

TEST_F(BxXDocumentRenderTest, HitTestsTakeTheLaterItemAndBandsReachUpwards) {
  LoadText(DocText({Text("10", "10", "First item", "CID=\"A\" DBR=\"1\"") +
                    Text("12", "10", "Second", "CID=\"B\" DBR=\"2\"") +
                    "<Item Type=\"Band\" X=\"100.00\" Y=\"200.00\" Width=\"50\" Height=\"30\" LY=\"1\" CID=\"Detail\" "
                    "DBR=\"7\"></Item>\r\n"}));
  doc_->RenderPage(0);
  ASSERT_EQ(doc_->PageItemList().size(), 2u);
  const TPageItem& a = doc_->PageItemList()[0].second;
  const TPageItem& b = doc_->PageItemList()[1].second;
  EXPECT_EQ(a.xpos, Px(10));
  EXPECT_EQ(a.ypos, Px(10));
  String name, text;
  int rec = -1;
  // Where both lie, the later one.
  ASSERT_TRUE(doc_->GetControlFromPosition(b.xpos + 2, b.ypos + 2, name, rec, text));
  EXPECT_EQ(name, u"B");
  EXPECT_EQ(rec, 2);
  EXPECT_EQ(text, u"Second");
  ASSERT_TRUE(doc_->GetControlFromPosition(a.xpos + 2, a.ypos + 2, name, rec, text));
  EXPECT_EQ(name, u"A");
  // Edges are outside.
  EXPECT_FALSE(doc_->GetControlFromPosition(a.xpos, a.ypos + 2, name, rec, text));
  // No hit: the name empties, the record number and text stay.
  rec = 42;
  text = u"kept";
  EXPECT_FALSE(doc_->GetControlFromPosition(1, 1, name, rec, text));
  EXPECT_EQ(name, u"");
  EXPECT_EQ(rec, 42);
  EXPECT_EQ(text, u"kept");
  // The band: 10 mm across, 20 mm down, its 30 pixels above that.
  const int bx = Px(10), by = Px(20);
  ASSERT_TRUE(doc_->GetBandFromPosition(bx + 5, by - 10, name, rec, text));
  EXPECT_EQ(name, u"Detail");
  EXPECT_EQ(rec, 7);
  EXPECT_EQ(text, u"band");
  EXPECT_FALSE(doc_->GetBandFromPosition(bx + 5, by + 5, name, rec, text));
  EXPECT_FALSE(doc_->GetBandFromPosition(bx + 5, by - 31, name, rec, text));
  // A thumbnail drawn meanwhile changes nothing for the next hit test.
  doc_->RenderThumbnail(0, Rect(0, 0, 50, 80));
  ASSERT_TRUE(doc_->GetControlFromPosition(b.xpos + 2, b.ypos + 2, name, rec, text));
  EXPECT_EQ(name, u"B");
  EXPECT_DOUBLE_EQ(doc_->Scale(), kPx);
}

// Another document, or one that does not load, leaves nothing of the page
// rendered before for the hit tests: no events for controls that are gone.
TEST_F(BxXDocumentRenderTest, HitTestsForgetThePageWhenADocumentLoads) {
  const std::string page = DocText({Text("10", "10", "First item", "CID=\"A\" DBR=\"1\"") +
                                    "<Item Type=\"Band\" X=\"100.00\" Y=\"200.00\" Width=\"50\" Height=\"30\" "
                                    "LY=\"1\" CID=\"Detail\" DBR=\"7\"></Item>\r\n"});
  for (const std::string& next : {std::string("<not a document"), DocText({""})}) {
    LoadText(page);
    doc_->RenderPage(0);
    String name, text;
    int rec = 0;
    ASSERT_TRUE(doc_->GetControlFromPosition(Px(10) + 2, Px(10) + 2, name, rec, text));
    ASSERT_TRUE(doc_->GetBandFromPosition(Px(10) + 5, Px(20) - 10, name, rec, text));
    LoadText(next);
    EXPECT_FALSE(doc_->GetControlFromPosition(Px(10) + 2, Px(10) + 2, name, rec, text));
    EXPECT_FALSE(doc_->GetBandFromPosition(Px(10) + 5, Px(20) - 10, name, rec, text));
    EXPECT_TRUE(doc_->PageItemList().empty());
  }
}

// ---- real report runs ----

// Each rendered page against the report's own recorded page played at
// the same resolution: the same ink in the same places, within a few
// pixels.
// Two drawings differ on purpose: a horizontal line lies at the top of its
// box (printing puts it at mid-height), so the line here is one pixel
// high; and a filled box has no outline, so dark ink is compared by place,
// not amount.
TEST_F(BxXDocumentRenderTest, RenderedPagesMatchTheReportsRecordedPages) {
  Label(R(), 0, 0, xmltest::kHungarian)->SetName(u"Label1");
  auto* box = Place<TBxShape>(R(), 1300, 0, 300, 100);
  box->SetName(u"Box1");
  box->Brush()->SetColor(clRed);
  auto* ring = Place<TBxShape>(R(), 1650, 0, 200, 100);
  ring->SetName(u"Ring1");
  ring->SetShape(bxsCircle);
  ring->Brush()->SetStyle(bsClear);
  auto* line = Place<TBxShape>(R(), 0, 150, 1000, 2);
  line->SetName(u"Line1");
  line->SetShape(bxsHorLine);
  auto* image = Place<TBxImage>(R(), 1300, 150, 254, 127);
  image->SetName(u"Image1");
  TMemoryStream picture(xmltest::BitmapBytes(20, 10, clBlue));
  image->Picture()->LoadFromStream(picture);
  image->SetStretch(true);
  Rows(20);
  R().Prepare();
  TBxPrinter* printer = R().BxPrinter();
  ASSERT_NE(printer, nullptr);
  ASSERT_EQ(printer->PageCount(), 3);
  LoadBytes(ExportXml(R()));
  ASSERT_TRUE(doc_->DocumentLoaded());
  ASSERT_EQ(doc_->Pagecount(), 3);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    const QImage rendered = Bitmap(p);
    std::unique_ptr<TMetafile> recorded = printer->GetPage(p + 1);
    ASSERT_NE(recorded, nullptr);
    TBitmap played(rendered.width(), rendered.height());
    played.Canvas()->StretchDraw(Rect(0, 0, rendered.width(), rendered.height()), *recorded);
    const QImage reference = played.Image();
    xmltest::SaveScreenshot(rendered, "xdoc-page" + std::to_string(p + 1) + "-rendered.png");
    xmltest::SaveScreenshot(reference, "xdoc-page" + std::to_string(p + 1) + "-recorded.png");
    for (auto [pred, what] : {std::pair{&IsRed, "red boxes"}, {&IsBlue, "pictures"}, {&IsDark, "text and lines"}}) {
      SCOPED_TRACE(what);
      const QRect a = Bounds(rendered, pred), b = Bounds(reference, pred);
      ASSERT_FALSE(b.isNull());
      EXPECT_NEAR(a.left(), b.left(), 3);
      EXPECT_NEAR(a.top(), b.top(), 3);
      EXPECT_NEAR(a.right(), b.right(), 3);
      EXPECT_NEAR(a.bottom(), b.bottom(), 3);
      if (pred == &IsDark) continue;
      const int na = Count(rendered, pred), nb = Count(reference, pred);
      EXPECT_NEAR(na, nb, nb / 10 + 10);
    }
  }
  // The screen page at 100 % is the same page; saved for a look.
  const QImage screen = Screen(0);
  EXPECT_EQ(screen.size(), Bitmap(0).size());
  xmltest::SaveScreenshot(screen, "xdoc-screen-page1.png");
}

TEST_F(BxXDocumentRenderTest, ThumbnailsWithPicturesOrSilverBoxes) {
  LoadThreePages();
  std::unique_ptr<TBitmap> thumb = doc_->RenderThumbnail(0, Rect(0, 0, 200, 300));
  ASSERT_NE(thumb, nullptr);
  // The page takes 80 % of the thumbnail's width.
  EXPECT_NEAR(thumb->Width(), 160, 1);
  EXPECT_NEAR(thumb->Height(), 160 * 297 / 210, 2);
  xmltest::SaveScreenshot(thumb->Image(), "xdoc-thumb-pictures.png");
  EXPECT_GT(Count(thumb->Image(), IsBlue), 0);
  EXPECT_EQ(Count(thumb->Image(), IsSilver), 0);
  doc_->ShowImagesInThumbs = false;
  thumb = doc_->RenderThumbnail(0, Rect(0, 0, 200, 300));
  xmltest::SaveScreenshot(thumb->Image(), "xdoc-thumb-silver.png");
  EXPECT_EQ(Count(thumb->Image(), IsBlue), 0);
  EXPECT_GT(Count(thumb->Image(), IsSilver), 0);
  // The zoom is the document's again.
  EXPECT_DOUBLE_EQ(doc_->ZoomFactor(), 100);
}

TEST_F(BxXDocumentRenderTest, SavedReportFileLoadsWithItsPagesAndOrientation) {
  LoadThreePages();
  const std::string path = Path("doc.bxp");
  doc_->SaveAsBXPFile(os::Utf8ToString(path));
  TBxPageList list;
  list.LoadFromFile(os::Utf8ToString(path));
  ASSERT_EQ(list.PageCount(), 3);
  // The report printer reads it with the same pages, portrait.
  TBxPrinter printer(nullptr);
  printer.Load(os::Utf8ToString(path));
  EXPECT_EQ(printer.PageCount(), 3);
  EXPECT_EQ(printer.Orientation(), poPortrait);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    std::unique_ptr<TMetafile> page = list.GetPage(p + 1);
    ASSERT_NE(page, nullptr);
    EXPECT_LT(page->Width(), page->Height());
    EXPECT_NEAR(page->Width(), Px(210), 1);
    const QImage rendered = Bitmap(p);
    TBitmap played(rendered.width(), rendered.height());
    played.Canvas()->StretchDraw(Rect(0, 0, rendered.width(), rendered.height()), *page);
    int differ = 0;
    for (int y = 0; y < rendered.height(); ++y)
      for (int x = 0; x < rendered.width(); ++x)
        if (rendered.pixel(x, y) != played.Image().pixel(x, y)) ++differ;
    EXPECT_LT(differ, rendered.width() * rendered.height() / 1000);
  }
}

TEST_F(BxXDocumentRenderTest, PrintsItsRangeOnThePrinter) {
  StandardDetail(R());
  Rows(40);
  LoadBytes(ExportXml(R()));
  ASSERT_EQ(doc_->Pagecount(), 5);
  doc_->FirstPage = 2;
  doc_->LastPage = 3;
  TPrinter& printer = *Printer();
  const size_t jobs = backEnd_->Jobs.size();
  doc_->Print(printer);
  ASSERT_EQ(backEnd_->Jobs.size(), jobs + 1);
  const TFakePrintJob& job = *backEnd_->Jobs.back();
  EXPECT_TRUE(job.Ended);
  // Two pages: one page break.
  ASSERT_EQ(job.Pages.size(), 2u);
  EXPECT_EQ(job.Caps.DpiX, 600);
  // At 600 dpi the label of page 2's first record lies where the page's
  // millimetres say.
  TBitmap played(job.Caps.WidthPixels / 4, job.Caps.HeightPixels / 4);
  played.Canvas()->StretchDraw(Rect(0, 0, played.Width(), played.Height()), *job.Pages[0]);
  const QImage rendered = Bitmap(1);
  const QRect a = Bounds(played.Image(), IsBlue), b = Bounds(rendered, IsBlue);
  EXPECT_NEAR(a.left() * 4 * 96 / 600.0, b.left(), 3);
  EXPECT_NEAR(a.top() * 4 * 96 / 600.0, b.top(), 3);
  // A printer whose printable area starts 120 device pixels in from the
  // paper's edge: the page moves back by as much, staying where its
  // millimetres put it on paper.
  backEnd_->Devices[0].OffsetX = 120;
  doc_->LastPage = 2;
  TPrinter offsetPrinter(backEnd_);
  doc_->Print(offsetPrinter);
  ASSERT_EQ(backEnd_->Jobs.back()->Pages.size(), 1u);
  const gfx::TDeviceCaps& caps = backEnd_->Jobs.back()->Caps;
  TBitmap shifted(caps.WidthPixels / 4, caps.HeightPixels / 4);
  shifted.Canvas()->StretchDraw(Rect(0, 0, shifted.Width(), shifted.Height()), *backEnd_->Jobs.back()->Pages[0]);
  EXPECT_NEAR(Bounds(shifted.Image(), IsBlue).left(), a.left() - 120 / 4, 1);
  EXPECT_EQ(Bounds(shifted.Image(), IsBlue).top(), a.top());
  // Printing leaves the screen's scale and zoom as they were.
  EXPECT_DOUBLE_EQ(doc_->Scale(), kPx);
  EXPECT_DOUBLE_EQ(doc_->ZoomFactor(), 100);
}

TEST_F(BxXDocumentRenderTest, PrintsHungarianTextToThePdfFilePrinter) {
  LoadThreePages();
  const std::string path = Path("printed.pdf");
  TPrinter pdf(std::shared_ptr<TPrinterBackEnd>(TQtPrinterBackEnd::PdfFile(path, 300)));
  doc_->Print(pdf);
  const std::string info = bxtest::RunCommand("pdfinfo '" + path + "' 2>&1");
  EXPECT_NE(info.find("Pages:           3\n"), std::string::npos) << info;
  const std::string text = bxtest::RunCommand("pdftotext -enc UTF-8 '" + path + "' - 2>&1");
  EXPECT_NE(text.find("Árvíztűrő tükörfúrógép őű"), std::string::npos) << text;
}

}  // namespace
