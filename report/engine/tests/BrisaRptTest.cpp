// The report surface as a panel: its construction defaults, environment
// constants, zoom, preview size, measuring, what it answers its printer,
// and its design-time face rendered onto an image (saved as PNG files
// under gui-test-output/ for a look by eye).
#include "report/engine/BrisaRpt.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxQtCanvas.h"
#include "report/engine/tests/BxReportFixture.h"

namespace {

class BrisaRptTest : public bxtest::ReportFixture {};

TEST_F(BrisaRptTest, ConstructionDefaults) {
  // The flag is set before construction so that the check after it shows that building a report
  // clears it.
  bx::SetReportLoaded(true);
  TCustomBrisaRep report(nullptr);
  EXPECT_FALSE(bx::ReportLoaded());
  // Each check is evaluated once, when the array is built. The loop reports it by name, so a
  // failing default is named in the output.
  struct Case {
    const char* Name;
    bool Holds;
  } cases[] = {
      {"colour white", report.Color() == clWhite},
      {"background white", report.BackgroundColor == clWhite},
      {"at the top left", report.Left() == 0 && report.Top() == 0},
      {"zoom 100", report.Zoom() == 100},
      {"A4 from the default printer", report.Page()->PaperSize() == TBxPaperSize::A4},
      {"millimetres", report.Units() == TBxUnit::MM},
      {"panel of the page", report.Width() == 794 && report.Height() == 1123},
      {"snap to grid", report.SnapToGrid()},
      {"available", report.Available && report.State == bxAvailable},
      {"not exporting", !report.Exporting() && report.ExportFilter() == nullptr},
      {"final pass", report.FinalPass},
      {"preview shows thumbnails and search", report.PrevShowThumbs && report.PrevShowSearch},
      {"shows progress", report.ShowProgress()},
      {"prints when empty", report.PrintIfEmpty()},
      {"no title", report.ReportTitle().empty()},
      {"no bands hidden or rotated", !report.HideBands() && report.RotateBands() == 0},
      {"first page header and last page footer",
       report.Options() ==
           TBrisaReportOptions{TBrisaReportOption::FirstPageHeader, TBrisaReportOption::LastPageFooter}},
      {"Arial 10", report.Font()->Name() == u"Arial" && report.Font()->Size() == 10},
      {"no printer", report.BxPrinter() == nullptr},
      {"no events", !report.BeforePrint && !report.OnAfterPrint && !report.OnStartPage && !report.OnPreview},
      {"frame of no side", !report.Frame()->AnyFrame()},
      {"not modified", !report.Modified()},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.Holds) << c.Name;
  // The three report constants.
  TBxEvEnvironment& env = *report.Functions();
  // A fresh report lists its constants in this order.
  EXPECT_EQ(env.Names(), (std::vector<String>{u"PAGENUMBER", u"COLUMNNUMBER", u"REPORTTITLE"}));
  // Values are read between Prepare and Unprepare. Before any page is printed the page number is
  // 0, and with no title set the title is an empty string.
  env.Prepare();
  EXPECT_EQ(env.Value(u"PAGENUMBER").intResult, 0);
  EXPECT_EQ(env.Value(u"REPORTTITLE").Kind, resString);
  EXPECT_EQ(env.Value(u"REPORTTITLE").StringVal, u"");
  env.Unprepare();
}

TEST_F(BrisaRptTest, FontAndPaperFollowTheSystem) {
  // A Japanese system keeps the platform's default font.
  bx::StartUnits(TBxLocaleFacts{false, true});
  // Only the temporary report's font name is checked, against the Arial expected everywhere else.
  EXPECT_NE(TCustomBrisaRep(nullptr).Font()->Name(), u"Arial");
  // Without printers the default paper is unknown: the page keeps its size.
  bx::StartUnits(TBxLocaleFacts{true, false});
  // Clearing the fixture back end's devices and refreshing the printer leaves no device to ask for
  // a default paper.
  backEnd_->Devices.clear();
  Printer()->Refresh();
  TCustomBrisaRep report(nullptr);
  // With paper Default the page keeps a width of 8.5 in the inch units chosen for this locale.
  EXPECT_EQ(report.Page()->PaperSize(), TBxPaperSize::Default);
  EXPECT_EQ(report.Units(), TBxUnit::Inches);
  EXPECT_DOUBLE_EQ(report.Page()->Width(), 8.5);
  EXPECT_EQ(report.Font()->Name(), u"Arial");
}

TEST_F(BrisaRptTest, PreviewSizeAndZoomRange) {
  TCustomBrisaRep report(nullptr);
  // Zero and negative sizes read back as 500. Any positive size, even 1, is kept as stored.
  struct Case {
    int Stored, Read;
  } cases[] = {{0, 500}, {-3, 500}, {1, 1}, {640, 640}};
  for (const Case& c : cases) {
    report.SetPreviewWidth(c.Stored);
    report.SetPreviewHeight(c.Stored);
    EXPECT_EQ(report.PreviewWidth(), c.Read);
    EXPECT_EQ(report.PreviewHeight(), c.Read);
  }
  // Each of these zooms leaves the zoom at 100, the value from construction.
  for (int zoom : {0, 301, -1}) {
    report.SetZoom(zoom);
    EXPECT_EQ(report.Zoom(), 100);
  }
  report.SetZoom(25);
  EXPECT_EQ(report.Width(), 198);  // a quarter of A4's 793.7 pixels
  // The report passes its zoom on to its page.
  EXPECT_EQ(report.Page()->Zoom(), 25);
}

TEST_F(BrisaRptTest, TextWidthAndTextHeightMeasureOnTheReferenceSurface) {
  TCustomBrisaRep report(nullptr);
  TFont font;
  font.SetName(u"Arial");
  font.SetSize(10);
  // Only the bitmap's canvas is used, measuring with the same font the report is given.
  TBitmap surface(1, 1);
  surface.Canvas()->SetFont(font);
  const int width = surface.Canvas()->TextExtent(u"Morvint").cx;
  const int height = surface.Canvas()->TextExtent(u"A").cy;
  ASSERT_GT(width, 0);
  // TextWidth is the canvas extent plus one pixel, so an empty string still measures 1.
  EXPECT_EQ(report.TextWidth(font, u"Morvint"), width + 1);
  EXPECT_EQ(report.TextWidth(font, u""), 1);
  // TextHeight ignores the text. Descenders, an empty string and accented capitals all give the
  // height of "A".
  for (const char16_t* text : {u"A", u"gyq", u"", u"Árvíztűrő tükörfúrógép"})
    EXPECT_EQ(report.TextHeight(font, text), height);
  font.SetSize(20);
  // A larger font gives a taller line, so the height comes from the font.
  EXPECT_GT(report.TextHeight(font, u"x"), height);
}

TEST_F(BrisaRptTest, AnswersItsPrinter) {
  TCustomBrisaRep report(nullptr);
  report.PrinterSettings().UseStandardPrinter = true;
  report.PrinterSettings().MemoryLimit = 1234;
  report.SetShowProgress(false);
  int afterPrint = 0;
  report.OnAfterPrint = [&](TObject* sender) {
    EXPECT_EQ(sender, &report);
    ++afterPrint;
  };
  // The report is read through its printer-parent interface, the face a printer sees.
  TBxPrinterParent& parent = report;
  EXPECT_TRUE(parent.UseStandardPrinter());
  EXPECT_EQ(parent.MemoryLimit(), 1234);
  EXPECT_FALSE(parent.ShowProgress());
  // These are A4's 210 by 297 mm in tenths of a millimetre.
  EXPECT_EQ(parent.PageWidth(), 2100);
  EXPECT_EQ(parent.PageLength(), 2970);
  // AfterPrint reaches OnAfterPrint with the report as sender, exactly once.
  parent.AfterPrint();
  EXPECT_EQ(afterPrint, 1);
  // A cancel from the printer side lands in the report's UserCancel field.
  parent.SetUserCancel(true);
  EXPECT_TRUE(report.UserCancel);
  bxtest::RecordingFilter filter;
  report.SetExportFilter(&filter);
  // Exporting follows whether an export filter is set.
  EXPECT_TRUE(parent.Exporting());
  report.SetExportFilter(nullptr);
  EXPECT_FALSE(parent.Exporting());
  // The report's own print-as-metafile choice is what reaches a printer.
  report.PrinterSettings().PrintMetafile = false;
  report.PrinterSettings().PrintMetaFile = true;
  TBxPrinter printer(&report);
  report.PrinterSettings().ApplySettings(printer);
  EXPECT_TRUE(printer.PrintMetafile());
}

TEST_F(BrisaRptTest, SetUnitsReachesThePageAndThePrintablesOnTheReport) {
  TCustomBrisaRep report(nullptr);
  // The printable is owned by the report and placed on it. It starts in the report's millimetres.
  auto* control = new TBxPrintable(&report);
  control->SetParent(&report);
  EXPECT_EQ(control->Size()->Units(), TBxUnit::MM);
  report.SetUnits(TBxUnit::Characters);
  EXPECT_EQ(report.Page()->Units(), TBxUnit::Characters);
  EXPECT_EQ(control->Size()->Units(), TBxUnit::Characters);
  // 210 mm of Arial 10: 66.675 characters across.
  EXPECT_NEAR(report.Page()->Width(), 210 / (80 / 10.0 / 2.54), 1e-9);
  // Moving a control marks the layout changed.
  report.Paint(*std::make_unique<TBitmap>(1, 1)->Canvas());
  // After this paint the report reads as unmodified, so the SetBounds below is what sets the flag.
  EXPECT_FALSE(report.Modified());
  control->SetBounds(1, 2, 3, 4);
  EXPECT_TRUE(report.Modified());
}

// ---- the design-time face ----

QString OutputDir() {
  // If ZEL_TEST_HELPER_DIR is empty or unset, the system temp directory is used. The folder is
  // created when absent.
  QString base = QString::fromLocal8Bit(qgetenv("ZEL_TEST_HELPER_DIR"));
  if (base.isEmpty()) base = QDir::tempPath();
  QString dir = base + QStringLiteral("/gui-test-output");
  QDir().mkpath(dir);
  return dir;
}

QImage Face(TCustomBrisaRep& report, const char* name) {
  // The image is exactly the panel's size and starts gray, so any pixel the report leaves
  // unpainted stays gray.
  QImage image(report.Width(), report.Height(), QImage::Format_RGB32);
  image.fill(Qt::gray);
  {
    // The canvas lives in its own block and is gone before the image is saved and returned.
    TQtCanvas canvas(&image, gfx::ScreenDeviceCaps());
    report.Paint(canvas);
  }
  // Saving writes over a file of the same name, so each face is given its own name.
  image.save(OutputDir() + "/report-face-" + name + ".png");
  return image;
}

// The platform colour (blue in the high byte) of a pixel.
TColor ColorAt(const QImage& image, int x, int y) {
  QRgb p = image.pixel(x, y);
  // Qt keeps red in the high bits while the report's colours keep red in the low byte. The
  // channels are swapped so pixels compare directly with clWhite and the scheme colours.
  return TColor(qRed(p) | qGreen(p) << 8 | qBlue(p) << 16);
}

int CountInColumn(const QImage& image, int x, int from, int to, TColor color) {
  int n = 0;
  // Counts the rows from `from` up to, but not including, `to` whose pixel matches exactly.
  for (int y = from; y < to; ++y) n += ColorAt(image, x, y) == color;
  return n;
}

bool AnyDarkIn(const QImage& image, const QRect& area) {
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qGray(image.pixel(x, y)) < 200) return true;
  return false;
}

TEST_F(BrisaRptTest, DesignFaceShowsMarginsFrameColumnsAndRulerInMillimetres) {
  TCustomBrisaRep report(nullptr);
  TBxPage& page = *report.Page();
  page.SetColumns(2);
  page.SetColumnSpace(10);
  report.Frame()->SetDrawLeft(true);
  report.Frame()->SetDrawBottom(true);
  // The setup is two columns 10 mm apart, with a frame on the left and bottom sides only.
  QImage face = Face(report, "mm");
  // 794 by 1123 is A4 at 96 pixels per inch: 793.7 and 1122.5, rounded.
  ASSERT_EQ(face.size(), QSize(794, 1123));
  const TBxDesignColors& scheme = bx::DesignColors();
  // Ruler: a line every 5 mm (18.9 pixels), centimetres major and labelled.
  EXPECT_EQ(ColorAt(face, 19, 600), scheme.RulerMinorColor);
  // 76 is 20 mm: 20 × 96 / 25.4 = 75.6, rounded.
  EXPECT_EQ(ColorAt(face, 76, 600), scheme.RulerMajorColor);
  EXPECT_EQ(ColorAt(face, 600, 19), scheme.RulerMinorColor);
  // About 13 mm from the corner falls between ruler lines, so page white shows.
  EXPECT_EQ(ColorAt(face, 50, 50), clWhite);
  EXPECT_TRUE(AnyDarkIn(face, QRect(78, 2, 10, 10)));  // "2" for 2 cm
  // Margins at 10 mm (38 pixels), dotted in the margin colour; the right one
  // is not framed.
  EXPECT_GT(
      CountInColumn(face, 755, 100, 1000, scheme.MarginColor) + CountInColumn(face, 756, 100, 1000, scheme.MarginColor),
      100);
  // The frame: left side on the left margin, bottom one above the bottom margin.
  EXPECT_EQ(CountInColumn(face, 38, 100, 1000, clBlack), 900);
  // Every row from 100 to 999 of column 38 is frame black. Row 1084 is the last row inside the
  // bottom margin at 1123 − 38.
  EXPECT_EQ(ColorAt(face, 400, 1123 - 38 - 1), clBlack);
  // Column marks above the top margin: column 1 ends at 38 + 340 = 378, column 2
  // starts at 38 + 38 + 340 = 416 (pixels; 90 mm columns, 10 mm apart).
  EXPECT_GT(CountInColumn(face, 378, 0, 38, scheme.MarginColor), 5);
  EXPECT_GT(CountInColumn(face, 416, 0, 38, scheme.MarginColor), 5);
  // Midway in the 10 mm gap, the top 19 rows carry no column mark.
  EXPECT_EQ(CountInColumn(face, 397, 0, 19, scheme.MarginColor), 0);
}

TEST_F(BrisaRptTest, DesignFaceRulersInInchesAndCharactersAndWithoutRuler) {
  TCustomBrisaRep report(nullptr);
  const TBxDesignColors& scheme = bx::DesignColors();
  report.SetUnits(TBxUnit::Inches);
  QImage inches = Face(report, "inches");
  // In inches a minor line falls every quarter inch (24 pixels) and a major one every inch (96).
  EXPECT_EQ(ColorAt(inches, 24, 610), scheme.RulerMinorColor);
  EXPECT_EQ(ColorAt(inches, 96, 610), scheme.RulerMajorColor);
  EXPECT_TRUE(AnyDarkIn(inches, QRect(98, 2, 10, 10)));  // "1"
  // At half size minor lines go below 60 % in millimetres but stay in inches.
  report.SetZoom(50);
  QImage small = Face(report, "inches-50");
  // At 50 % the quarter inch is 12 pixels.
  EXPECT_EQ(ColorAt(small, 12, 300), scheme.RulerMinorColor);
  report.SetUnits(TBxUnit::MM);
  QImage smallMM = Face(report, "mm-50");
  // At 50 %, 5 mm is about 9 pixels and has no minor line there, while 20 mm at 38 pixels is still
  // major.
  EXPECT_EQ(ColorAt(smallMM, 9, 300), clWhite);
  EXPECT_EQ(ColorAt(smallMM, 38, 300), scheme.RulerMajorColor);
  EXPECT_FALSE(AnyDarkIn(smallMM, QRect(40, 2, 10, 10)));  // no labels
  // The zoom goes back to 100 so the character ruler below is measured at full size.
  report.SetZoom(100);
  // Characters of Arial 10: ten characters are 119 pixels, a line 21.6.
  report.SetUnits(TBxUnit::Characters);
  QImage chars = Face(report, "characters");
  // One character is 2.54 × 10 / 8 = 3.175 mm, so ten make 31.75 mm. The major line there covers
  // more than 200 of the 900 rows checked.
  EXPECT_GT(CountInColumn(chars, 119, 100, 1000, scheme.RulerMajorColor), 200);
  EXPECT_TRUE(AnyDarkIn(chars, QRect(121, 2, 14, 10)));  // "10"
  // No ruler.
  report.Page()->SetRuler(false);
  QImage plain = Face(report, "no-ruler");
  // Without the ruler, both the inch-major and the character-major columns show page white.
  EXPECT_EQ(ColorAt(plain, 96, 600), clWhite);
  EXPECT_EQ(ColorAt(plain, 119, 600), clWhite);
}

TEST_F(BrisaRptTest, DesignFaceShowsThePagePictureUntilTheLayoutChanges) {
  TCustomBrisaRep report(nullptr);
  // The ruler is off so it cannot cover the sampled pixel.
  report.Page()->SetRuler(false);
  auto picture = std::make_unique<TMetafile>();
  picture->SetWidth(100);
  picture->SetHeight(100);
  {
    TMetafileCanvas canvas(*picture);
    // 0x00AA00 has the same value in either byte order, so it compares directly with ColorAt.
    canvas.Brush()->SetColor(0x00AA00);
    canvas.FillRect(Rect(0, 0, 100, 100));
  }
  // The report takes ownership of the picture.
  report.SetPreviewPage(std::move(picture));
  QImage withPicture = Face(report, "page-picture");
  EXPECT_EQ(ColorAt(withPicture, 400, 600), 0x00AA00);
  // Modify drops the page picture, so the next face falls back to page white.
  report.Modify();
  EXPECT_EQ(report.PreviewPage(), nullptr);
  EXPECT_EQ(ColorAt(Face(report, "page-picture-dropped"), 400, 600), clWhite);
  // A disabled panel shows silver.
  report.SetEnabled(false);
  EXPECT_EQ(ColorAt(Face(report, "disabled"), 400, 600), clSilver);
}

}  // namespace
