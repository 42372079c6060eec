// The PDF filter's page content from real report runs over the in-memory
// data set: pages and page breaks, texts with their escapes, fonts,
// alignments, underlines and reading order, shapes of every kind, the rule
// and the PDF shape, pictures of the three image controls with their
// geometry and samples, and two reports exported at once on two threads.
// Expected lines are worked out from the page: 1-inch margins, so a control
// at the band's origin sits 96 screen pixels (72 points) in from the
// paper's left and top edges, and the A4 page is 841.89 points high.
#include "report/export/BxPDFFilt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "platform/graphics/GfxFontEngine.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsFormat.h"
#include "platform/os/OsTempDir.h"
#include "report/engine/BxCtrls.h"
#include "report/engine/BxDBImage.h"
#include "report/engine/BxExtCtrls.h"
#include "report/engine/BxLabel.h"
#include "report/engine/tests/BxRunCommand.h"
#include "report/export/BxLZW.h"
#include "report/export/tests/BxPdfFixture.h"

namespace {

using pdftest::GraphicsOf;
using pdftest::Lines;
using pdftest::TextOf;

// The A4 height of 297 mm in points, at 72 points to 25.4 mm. Page heights are compared with it,
// and the expected y values subtract screen tops (in points) from it, because PDF y grows upward
// from the bottom edge.
constexpr double kPageHeight = 2970 * 0.1 * 72 / 25.4;

// Helpers for the tests below. They place Arial 10 labels on a report and measure a text two ways:
// as the screen draws it and as the font file's own advances give it.
class BxPDFFiltTest : public pdftest::PdfFixture {
 protected:
  // Sizes and positions are in the report's units, where 254 is one inch (96 pixels). Every label
  // is set to 10 points, so the expected lines can count on "/Fxx 10 Tf".
  TBxLabel* Label(TBrisaRep& report, double left, double top, const String& caption, TFontStyles style = {},
                  const String& face = u"Arial", TFontCharset charset = DEFAULT_CHARSET) {
    auto* label = Place<TBxLabel>(report, left, top, 1000, 50);
    label->SetCaption(caption);
    label->Font()->SetName(face);
    label->Font()->SetSize(10);
    label->Font()->SetStyle(style);
    label->Font()->SetCharset(charset);
    return label;
  }
  // The lines of page 1 after exporting the report's one record.
  void ExportOne(TBxPDFDocumentFilter& filter) {
    // One record gives one detail band, so the report should fit on a single page. Because this
    // helper returns void, a failed ASSERT_EQ only leaves the helper, and the calling test goes
    // on.
    Rows(1);
    Export(R(), filter);
    ASSERT_EQ(filter.PDF().pages.size(), 1u);
  }
  // The text lines' third lines (the runs), in order.
  static Lines Runs(const Lines& text) {
    // Only run lines contain " Tj", so colour ("rg") and font ("Tf") lines are dropped and the
    // runs keep their output order.
    Lines runs;
    for (const String& line : text)
      if (line.find(u" Tj") != String::npos) runs.push_back(line);
    return runs;
  }
  // The x of a text run line.
  static int RunX(const String& run) { return std::stoi(os::StringToUtf8(run.substr(9))); }
  // Screen pixels of a text in the report font, as the screen measures it.
  static int ScreenWidth(const String& text, TFontStyles style = {}) {
    // A 1 by 1 bitmap is enough because only its canvas's measuring is used. The style is passed
    // because bold or underlined faces may measure differently from regular ones.
    TBitmap bitmap(1, 1);
    TFont font;
    font.SetName(u"Arial");
    font.SetSize(10);
    font.SetStyle(style);
    bitmap.Canvas()->SetFont(font);
    return bitmap.Canvas()->TextWidth(text);
  }
  // The width in screen pixels at the font's own advances (Arial 10).
  static int DesignWidth(const String& text) {
    // The advances are summed in font units, and the total is scaled once to pixels. The em of a
    // 10-point font is 10 * 96 / 72 = 13.33 pixels, and rounding happens only on the whole sum.
    const std::shared_ptr<const gfx::TFontFile> file = gfx::ResolveFontFile(u"Arial", false, false);
    double units = 0;
    for (char16_t c : text) units += file->DesignAdvance(c);
    return int(std::lround(units * (10 * 96 / 72.0) / file->Metrics().UnitsPerEm));
  }
  static int ScreenHeight(const String& text) {
    // Measured without a style. The underline test uses this height to place both the underline
    // and the strike-out.
    TBitmap bitmap(1, 1);
    TFont font;
    font.SetName(u"Arial");
    font.SetSize(10);
    bitmap.Canvas()->SetFont(font);
    return bitmap.Canvas()->TextHeight(text);
  }
};

std::string Dump(const Lines& lines) {
  std::string out;
  // Each line is quoted so that leading spaces show. Lines are cut to 120 characters, so an
  // image's sample line doesn't swamp the failure message.
  for (const String& l : lines) out += "\"" + os::StringToUtf8(l.size() > 120 ? l.substr(0, 120) : l) + "\"\n";
  return out;
}

// ---- pages ----

TEST_F(BxPDFFiltTest, TheFirstPageBreakAddsNoPageAndEveryLaterOneDoes) {
  {
    // A filter for the first, single-page export only. The later export uses a fresh report and
    // its own filter.
    TBxPDFDocumentFilter filter;
    Label(R(), 0, 0, u"one");
    ExportOne(filter);
    EXPECT_EQ(filter.PageNumber(), 1);
    EXPECT_EQ(filter.PDF().pagetextfiles[0].Name, u"1");
    // The last page's text is ended when the file is written.
    EXPECT_EQ(TextOf(filter, 0).back(), u" 1 0 0 1 72 759 Tm (one) Tj");
    // Portrait A4 width in points, 210 mm at 72 per 25.4.
    EXPECT_NEAR(filter.PDF().pages[0].PageWidth, 595.2756, 1e-3);
    EXPECT_NEAR(filter.PDF().pages[0].PageHeight, kPageHeight, 1e-9);
  }
  // Eight details of 30 mm fit the printable 246.2 mm: 20 rows, 3 pages.
  TBrisaRep& report = *MakeReport();
  // The label's y is 0 in each band, so every record gives exactly one run and the run count per
  // page counts the records on it.
  Label(report, 0, 0, u"row");
  TBxPDFDocumentFilter filter;
  Rows(19);
  Export(report, filter);
  ASSERT_EQ(filter.PDF().pages.size(), 3u);
  EXPECT_EQ(filter.PageNumber(), 3);
  for (size_t page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    EXPECT_EQ(filter.PDF().pagetextfiles[page].Name, os::IntToStr(int64_t(page + 1)));
    EXPECT_EQ(filter.PDF().pagegraphicsfiles[page].Name, os::IntToStr(int64_t(page + 1)));
    const Lines& text = TextOf(filter, page);
    // Eight runs, then eight, then four: 20 records over three pages.
    EXPECT_EQ(Runs(text).size(), page < 2 ? 8u : 4u);
    // Each page that a later page break ended closes its text with exactly one ET. The last page
    // has none yet, because its text is only ended when the file is written.
    EXPECT_EQ(text.back() == u"ET", page < 2);
    EXPECT_EQ(std::count(text.begin(), text.end(), String(u"ET")), page < 2 ? 1 : 0);
  }
}

// ---- texts ----

TEST_F(BxPDFFiltTest, TextsAreEscapedAndColoured) {
  // A label 1 inch right and half an inch down: (96 + 96, 96 + 48) pixels.
  TBxLabel* label = Label(R(), 254, 127, u"a(b)c\\d\u20ACe");
  // TColor keeps red in the low byte: red 0x99, green 0x66 and blue 0x33 become 153/255 = 0.60,
  // 102/255 = 0.40 and 51/255 = 0.20, written as "0.60 0.40 0.20 rg".
  label->Font()->SetColor(TColor(0x00336699));
  TBxPDFDocumentFilter filter;
  ExportOne(filter);
  // Parentheses and the backslash get a backslash before them. The euro becomes an octal escape of
  // its code-page byte (0x80 in code page 1252, octal 200). The label's top at 144 pixels becomes
  // y 723, the same distance below 733.89 points as 759 is below 769.89 in the page test.
  EXPECT_EQ(TextOf(filter, 0), (Lines{u"0.60 0.40 0.20 rg", u"/F00 10 Tf",
                                      u" 1 0 0 1 144 723 Tm (a\\(b\\)c\\\\d\\200e) Tj"}))
      << Dump(TextOf(filter, 0));
}

TEST_F(BxPDFFiltTest, ControlCharactersAreOctalAndCharactersTheCodePageLacksAreQuestionMarks) {
  TBxPDFDocumentFilter filter;
  // The code page is read before the cases and set back after them, so the last case's unusable
  // code page doesn't stay set.
  const String old = filter.Codepage();
  struct Case {
    const char16_t* CodePage;
    String Text;
    const char16_t* Written;
  } cases[] = {
      {u"1250", u"a\tb\nc\x01", u"a\\011b\\012c\\001"},
      {u"1250", u"\u0151\u00E9 \u4E2D?", u"\u0151\u00E9 ??"},
      {u"1252", u"\u0151\u00E9 \U0001F600", u"?\u00E9 ?"},
      {u"not a number", u"\u0151", u"?"},
  };
  // TextOut is called directly here, not through Export, so the report first gets a printer and
  // becomes the filter's owner.
  R().SetBxPrinter(std::make_unique<TBxPrinter>(&R()));
  filter.SetOwner(&R());
  TFont font;
  font.SetName(u"Arial");
  font.SetSize(10);
  for (const Case& c : cases) {
    filter.SetCodepage(c.CodePage);
    // Each call appends its run to page 1's text, so back() below is always the run the current
    // case just wrote.
    filter.TextOut(254, 254, &font, clWhite, taLeftJustify, c.Text);
    // The text from the first '(' on leaves out the matrix and position part, so only the written
    // characters are compared.
    const String line = TextOf(filter, 0).back();
    EXPECT_EQ(line.substr(line.find(u'(')), u"(" + String(c.Written) + u") Tj") << os::StringToUtf8(line);
  }
  filter.SetCodepage(old);
}

TEST_F(BxPDFFiltTest, EachFaceStyleAndCharacterSetIsAFontOfItsOwn) {
  Label(R(), 0, 0, u"regular");
  Label(R(), 0, 60, u"bold", {fsBold});
  Label(R(), 0, 120, u"bold again", {fsBold});
  Label(R(), 0, 180, u"central", {}, u"Arial", EASTEUROPE_CHARSET);
  // The surrounding spaces in the face name don't make a new font: the list shows the face
  // trimmed, and the PDF name has no spaces.
  Label(R(), 0, 240, u"times", {fsBold, fsItalic}, u" Times New Roman ");
  TBxPDFDocumentFilter filter;
  ExportOne(filter);
  // Each entry is the face, the style letters, the character set number and the PDF font name,
  // separated by tabs, in order of first use. The second bold label adds no entry, and character
  // set 238 makes a separate Arial.
  EXPECT_EQ(filter.ReportFonts(),
            (std::vector<String>{u"Arial\t\t1\tArial", u"Arial\tB\t1\tArial,Bold", u"Arial\t\t238\tArial",
                                 u"Times New Roman\tBI\t1\tTimesNewRoman,BoldItalic"}));
  Lines fonts;
  for (const String& line : TextOf(filter, 0))
    if (line.find(u" Tf") != String::npos) fonts.push_back(line);
  // Font resources are numbered in the same order as the list. The repeated bold label selects
  // /F01 again rather than a new font.
  EXPECT_EQ(fonts, (Lines{u"/F00 10 Tf", u"/F01 10 Tf", u"/F01 10 Tf", u"/F02 10 Tf", u"/F03 10 Tf"}));
}

TEST_F(BxPDFFiltTest, RightAlignedTextsEndAtTheirPositionAndCentredOnesAreCentredOnIt) {
  R().SetBxPrinter(std::make_unique<TBxPrinter>(&R()));
  TBxPDFDocumentFilter filter;
  filter.SetOwner(&R());
  // In a run: the printer converts with the screen's own factors.
  R().BxPrinter()->BeginDoc();
  TFont font;
  font.SetName(u"Arial");
  font.SetSize(10);
  // At 2 inches: 192 pixels.
  const String text = u"Aligned text";
  // Placed by the width the viewer sets the run at, not the screen's,
  // whose rounded advances would end the run a few pixels off.
  const int width = DesignWidth(text);
  // The two widths must differ here, or the checks below couldn't tell which width the filter
  // aligned by.
  EXPECT_NE(width, ScreenWidth(text));
  filter.TextOut(508, 254, &font, clWhite, taLeftJustify, text);
  filter.TextOut(508, 254, &font, clWhite, taRightJustify, text);
  filter.TextOut(508, 254, &font, clWhite, taCenter, text);
  const Lines runs = Runs(TextOf(filter, 0));
  ASSERT_EQ(runs.size(), 3u);
  // Pixels become points at 0.75, and the result is truncated: 192 pixels gives x 144.
  EXPECT_EQ(RunX(runs[0]), int(192 * 0.75));
  EXPECT_EQ(RunX(runs[1]), int((192 - width) * 0.75));
  // The centred run starts half the width before its anchor. Integer division rounds the half down
  // before the points conversion.
  EXPECT_EQ(RunX(runs[2]), int((192 - width / 2) * 0.75));
  // Ends the printer's document before the label export below runs on the same report.
  R().BxPrinter()->AbortDoc();
  // A right-aligned label's text ends at the label's right edge.
  TBxLabel* label = Label(R(), 0, 0, text);
  // AutoSize is turned off so the fixed 1016-unit width is kept and right alignment has an edge to
  // end at.
  label->SetAutoSize(false);
  label->Size()->SetWidth(1016);  // 4 inches: 384 pixels
  label->SetAlignment(taRightJustify);
  TBxPDFDocumentFilter run;
  ExportOne(run);
  const Lines labelRuns = Runs(TextOf(run, 0));
  ASSERT_EQ(labelRuns.size(), 1u);
  // The 96-pixel margin plus the label's 384 pixels gives its right edge. The run starts one
  // design width left of that edge.
  EXPECT_EQ(RunX(labelRuns[0]), int((96 + 384 - width) * 0.75)) << Dump(labelRuns);
}

TEST_F(BxPDFFiltTest, UnderlinesAndStrikeOutsAreRulesAtTheirHeights) {
  Label(R(), 254, 127, u"under", {fsUnderline});
  Label(R(), 254, 254, u"struck", {fsStrikeOut});
  TBxPDFDocumentFilter filter;
  ExportOne(filter);
  // Text tops at 144 and 192 pixels; the rule is 2 pixels high, so its
  // middle is 0.75 point below its top.
  const int height = ScreenHeight(u"under");
  const auto rule = [](double x, double top, int width) {
    // The first 0.75 is the pixel-to-point factor. The second moves from the rule's top to its
    // middle, which is one pixel (0.75 point) down.
    const double y = kPageHeight - top * 0.75 - 0.75;
    return os::Format(u"%d %d m %d %d l s", int(x * 0.75), int(y), int((x + width) * 0.75), int(y));
  };
  // The rule runs 5% longer than the screen width of the styled text, truncated to whole pixels.
  const String under = rule(192, 144 + height, int(1.05 * ScreenWidth(u"under", {fsUnderline})));
  const String struck = rule(192, 192 + height / 2.0, int(1.05 * ScreenWidth(u"struck", {fsStrikeOut})));
  // Each rule is a filled line and its outline: the shape's brush is solid.
  EXPECT_EQ(GraphicsOf(filter, 0), (Lines{u"0.75 w", u"1.00 1.00 1.00 rg", u"72 685 451 84 re f", u" 1 w",
                                          u"0.00 0.00 0.00 RG", under, u" 1 w", u"0.00 0.00 0.00 RG", under, u" 1 w",
                                          u"0.00 0.00 0.00 RG", struck, u" 1 w", u"0.00 0.00 0.00 RG", struck}))
      << Dump(GraphicsOf(filter, 0));
}

TEST_F(BxPDFFiltTest, RightToLeftTextIsWrittenReversed) {
  Label(R(), 0, 0, u"abc");
  TBxPDFDocumentFilter filter;
  // The reading order is set on the filter itself, so a label whose text is a plain left-to-right
  // caption is still written back to front.
  filter.SetBiDiMode(bdRightToLeft);
  ExportOne(filter);
  EXPECT_EQ(Runs(TextOf(filter, 0)), (Lines{u" 1 0 0 1 72 759 Tm (cba) Tj"}));
}

// ---- shapes ----

TEST_F(BxPDFFiltTest, EveryShapeKindWithItsFillAndOutline) {
  // Shapes of 1 inch by half an inch at (192, 192) pixels, 1 mm apart; odd
  // kinds with a clear brush.
  for (int kind = 0; kind <= 8; ++kind) {
    // Ten units is 1 mm, so each kind is shifted right by about 3.8 pixels. The first rectangle
    // comes out as x 144 and y 841.89 - 144 - 36 = 661.89, truncated to 661.
    auto* shape = Place<TBxShape>(R(), 254 + kind * 10, 254, 254, 127);
    shape->SetShape(TBxShapeType(kind));
    shape->Pen()->SetColor(clBlue);
    shape->Brush()->SetColor(clRed);
    // Kinds 1, 3, 5 and 7 get a clear brush, and the even kinds a solid one, so both brush cases
    // are covered.
    if (kind % 2) shape->Brush()->SetStyle(bsClear);
  }
  TBxPDFDocumentFilter filter;
  ExportOne(filter);
  const Lines expected = {
      // the band's background
      u"0.75 w", u"1.00 1.00 1.00 rg", u"72 685 451 84 re f",
      // rectangle, solid brush: filled, then outlined
      u"0.75 w", u"1.00 0.00 0.00 rg", u"144 661 72 36 re f",
      u"0.75 w", u"0.00 0.00 1.00 RG", u"144 661 72 36 re s",
      // circle, clear brush: two outlines
      u" 1 w", u"0.00 0.00 1.00 RG", u" 183.0  697.9 m",
      u"202.9   697.9   219.0   689.8   219.0   679.9 c", u"219.0   669.9   202.9   661.9   183.0   661.9 c",
      u"163.1   661.9   147.0   669.9   147.0   679.9 c", u"147.0   689.8   163.1   697.9   183.0   697.9 c s",
      u" 1 w", u"0.00 0.00 1.00 RG", u" 183.0  697.9 m",
      u"202.9   697.9   219.0   689.8   219.0   679.9 c", u"219.0   669.9   202.9   661.9   183.0   661.9 c",
      u"163.1   661.9   147.0   669.9   147.0   679.9 c", u"147.0   689.8   163.1   697.9   183.0   697.9 c s",
      // vertical line
      u" 1 w", u"0.00 0.00 1.00 RG", u"186 661 m 186 697 l s",
      u" 1 w", u"0.00 0.00 1.00 RG", u"186 661 m 186 697 l s",
      // horizontal line
      u" 1 w", u"0.00 0.00 1.00 RG", u"152 679 m 224 679 l s",
      u" 1 w", u"0.00 0.00 1.00 RG", u"152 679 m 224 679 l s",
      // top and bottom
      u" 1 w", u"0.00 0.00 1.00 RG", u"155 697 m 227 697 l s", u"155 661 m 227 661 l s",
      u" 1 w", u"0.00 0.00 1.00 RG", u"155 697 m 227 697 l s", u"155 661 m 227 661 l s",
      // right and left
      u" 1 w", u"0.00 0.00 1.00 RG", u"158 661 m 158 697 l s", u"230 661 m 230 697 l s",
      u" 1 w", u"0.00 0.00 1.00 RG", u"158 661 m 158 697 l s", u"230 661 m 230 697 l s",
      // the rounded rectangle draws nothing; left diagonal, right diagonal
      u" 1 w", u"0.00 0.00 1.00 RG", u"163 661 m 235 697 l s",
      u" 1 w", u"0.00 0.00 1.00 RG", u"163 661 m 235 697 l s",
      u" 1 w", u"0.00 0.00 1.00 RG", u"166 697 m 238 661 l s",
      u" 1 w", u"0.00 0.00 1.00 RG", u"166 697 m 238 661 l s",
  };
  EXPECT_EQ(GraphicsOf(filter, 0), expected) << Dump(GraphicsOf(filter, 0));
}

TEST_F(BxPDFFiltTest, ClearPensAndBrushesDecideTheItems) {
  struct Case {
    const char* Name;
    TBrushStyle Brush;
    TPenStyle Pen;
    Lines Want;
  } cases[] = {
      {"clear brush, visible pen", bsClear, psSolid,
       {u"0.75 w", u"0.00 0.00 1.00 RG", u"144 661 72 36 re s", u"0.75 w", u"0.00 0.00 1.00 RG",
        u"144 661 72 36 re s"}},
      {"solid brush, visible pen", bsSolid, psSolid,
       {u"0.75 w", u"1.00 0.00 0.00 rg", u"144 661 72 36 re f", u"0.75 w", u"0.00 0.00 1.00 RG",
        u"144 661 72 36 re s"}},
      {"solid brush, clear pen", bsSolid, psClear, {u"0.75 w", u"1.00 0.00 0.00 rg", u"144 661 72 36 re f"}},
      {"clear brush, clear pen", bsClear, psClear, {u"0.75 w", u"0.00 0.00 1.00 RG", u"144 661 72 36 re s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TBrisaRep& report = *MakeReport();
    // The band is made transparent so that, as far as possible, only the shape's own items are
    // drawn.
    Detail(report)->TransparentBand = true;
    auto* shape = Place<TBxShape>(report, 254, 254, 254, 127);
    shape->Pen()->SetColor(clBlue);
    shape->Pen()->SetStyle(c.Pen);
    shape->Brush()->SetColor(clRed);
    shape->Brush()->SetStyle(c.Brush);
    TBxPDFDocumentFilter filter;
    // All four cases build reports over the fixture's one data set. It is filled once, and the
    // later cases reuse its rows.
    if (!data_->Active()) Rows(1);
    Export(report, filter);
    Lines got = GraphicsOf(filter, 0);
    // Past the band's background.
    if (got.size() > c.Want.size()) got.erase(got.begin(), got.end() - long(c.Want.size()));
    EXPECT_EQ(got, c.Want) << Dump(GraphicsOf(filter, 0));
  }
}

TEST_F(BxPDFFiltTest, TheRuleAndThePdfShapeReachTheFilter) {
  // 254 units down places the rule box's top at 192 pixels (144 points). Its 36-point height puts
  // the middle at 162 points, so y is 841.89 - 162 = 679.89, giving 679.
  auto* rule = Place<TBxHRule>(R(), 254, 254, 254, 127);
  rule->Pen()->SetColor(clRed);
  rule->Pen()->SetWidth(2);
  // 508 units down plus the margin is 288 pixels, or 216 points. The 36-point-high rectangle
  // therefore starts at y 841.89 - 216 - 36 = 589.89, written as 589.
  auto* shape = Place<TBxPDFShape>(R(), 254, 508, 254, 127);
  shape->SetShapeType(bxsRectangle);
  shape->Pen()->SetStyle(psClear);
  shape->Brush()->SetColor(clLime);
  // The rounded PDF shape is placed on the same spot. The expected lines show that it adds no
  // item.
  auto* rounded = Place<TBxPDFShape>(R(), 254, 508, 254, 127);
  rounded->SetShapeType(bxsRoundRect);
  TBxPDFDocumentFilter filter;
  ExportOne(filter);
  Lines got = GraphicsOf(filter, 0);
  // The first three lines are the band's background: a width, a fill colour and a filled
  // rectangle.
  got.erase(got.begin(), got.begin() + 3);  // the band's background
  // The rule: width 2 pixels = 1.5 points, across its box's middle.
  EXPECT_EQ(got, (Lines{u" 2 w", u"1.00 0.00 0.00 RG", u"144 679 m 216 679 l s", u"0.75 w", u"0.00 1.00 0.00 rg",
                        u"144 589 72 36 re f"}))
      << Dump(got);
}

// ---- pictures ----

std::vector<uint8_t> BitmapBytes(int width, int height, TColor color) {
  // The colour fills the whole bitmap, and the bytes are what the bitmap saves, ready to be stored
  // in a blob or loaded as a picture.
  TBitmap bitmap(width, height);
  bitmap.Canvas()->Brush()->SetColor(color);
  bitmap.Canvas()->FillRect(Rect(0, 0, width, height));
  TMemoryStream stream;
  bitmap.SaveToStream(stream);
  return stream.Bytes();
}

// The image lines of page 1 but the samples.
Lines ImageLines(const TBxPDFDocumentFilter& filter) {
  Lines out;
  const Lines& all = GraphicsOf(filter, 0);
  // Every image item starts with a "q " line and is eleven lines long: matrix, BI, four header
  // lines, the filter, ID, the samples, EI and Q.
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].rfind(u"q ", 0) != 0) continue;
    for (size_t j = i; j < all.size() && j < i + 11; ++j)
      if (j != i + 8) out.push_back(all[j]);
  }
  return out;
}

Lines Image(const char16_t* cm, int width, int height,
            const char16_t* filter = u"/Filter [/ASCII85Decode /LZWDecode]") {
  // The ten lines of an image item apart from its samples. With the default filter, the samples
  // are expected LZW-compressed and then ASCII85-encoded.
  return {cm, u"BI", os::Format(u"/Width %d", width), os::Format(u"/Height %d", height), u"/BitsPerComponent 8",
          u"/ColorSpace /DeviceRGB", filter, u"ID", u"EI", u"Q"};
}

TEST_F(BxPDFFiltTest, PicturesOfImagesAreFittedByStretchTagAndFitMode) {
  // Every control is 1 inch by half an inch (96 by 48 pixels) at (192, 192).
  enum Kind { kImage, kDBImage, kFitted };
  struct Case {
    const char* Name;
    Kind Control;
    int PictureWidth, PictureHeight;
    bool Stretch;
    intptr_t Tag;
    TFitMode Fit;
    bool Clip;
    Lines Want;
  } cases[] = {
      {"image stretched", kImage, 20, 10, true, 0, fmProportional, false, Image(u"q 72 0 0 36 144 661 cm", 96, 48)},
      {"image at its own size", kImage, 20, 10, false, 0, fmProportional, false,
       Image(u"q 72 0 0 36 144 661 cm", 96, 48)},
      {"image tagged 999", kImage, 20, 10, false, 999, fmProportional, false,
       Image(u"q 72 0 0 36 144 661 cm", 20, 10)},
      // The fake printer's 600 dpi: pixels of 96/600 = 0.16; the box's
      // height 48 * 0.16 = 7.68, rounded to 8.
      {"image tagged 12345", kImage, 20, 10, false, 12345, fmProportional, false,
       Image(u"q 11 0 0 5 144 691 cm", 96, 48)},
      {"data image stretched", kDBImage, 20, 10, true, 0, fmProportional, false,
       Image(u"q 72 0 0 36 144 661 cm", 20, 10)},
      // Taller than the box: 48 wide, centred 24 pixels in.
      {"data image, tall picture", kDBImage, 20, 20, false, 0, fmProportional, false,
       Image(u"q 36 0 0 36 162 661 cm", 20, 20)},
      // Wider: 24 high, 12 pixels down.
      {"data image, wide picture", kDBImage, 40, 10, false, 0, fmProportional, false,
       Image(u"q 72 0 0 18 144 670 cm", 40, 10)},
      {"fitted inside", kFitted, 40, 10, false, 0, fmInsideProp, false, Image(u"q 72 0 0 18 144 670 cm", 40, 10)},
      {"fitted keeping the width", kFitted, 40, 10, false, 0, fmKeepWidth, false,
       Image(u"q 72 0 0 18 144 679 cm", 40, 10)},
      {"fitted keeping the height", kFitted, 40, 10, false, 0, fmKeepHeight, false,
       Image(u"q 144 0 0 36 144 661 cm", 40, 10)},
      {"fitted proportionally", kFitted, 40, 10, false, 0, fmProportional, false,
       Image(u"q 144 0 0 36 144 661 cm", 40, 10)},
      {"fitted proportionally, tall", kFitted, 10, 40, false, 0, fmProportional, false,
       Image(u"q 72 0 0 288 144 409 cm", 10, 40)},
      {"fitted, clipped", kFitted, 40, 10, false, 0, fmKeepWidth, true, Image(u"q 72 0 0 18 144 679 cm", 96, 48)},
      {"fitted, stretched", kFitted, 40, 10, true, 0, fmKeepWidth, false, Image(u"q 72 0 0 36 144 661 cm", 40, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case replaces the fixture's data set with one record whose PIC blob holds that case's
    // picture. The data controls read that record, and the report is built over it.
    data_ = std::make_unique<memds::TMemDataSet>(
        std::vector<memds::Column>{{u"ID", ftInteger}, {u"NAME", ftString, 40}, {u"PIC", ftBlob}}, u"Mem");
    data_->Open();
    const std::vector<uint8_t> bytes = BitmapBytes(c.PictureWidth, c.PictureHeight, clRed);
    data_->Append();
    data_->FieldByName(u"ID").SetAsInteger(1);
    static_cast<TBlobField&>(data_->FieldByName(u"PIC")).SetAsBytes(bytes);
    data_->Post();
    TBrisaRep& report = *MakeReport();
    Detail(report)->TransparentBand = true;
    if (c.Control == kImage) {
      auto* image = Place<TBxImage>(report, 254, 254, 254, 127);
      // The plain image control gets the same bytes as a loaded picture, not through a field.
      TMemoryStream stream(bytes);
      image->Picture()->LoadFromStream(stream);
      image->SetStretch(c.Stretch);
      image->SetTag(c.Tag);
    } else if (c.Control == kDBImage) {
      auto* image = Place<TBxDBImage>(report, 254, 254, 254, 127);
      image->SetDataSet(data_.get());
      image->SetDataField(u"PIC");
      image->SetStretch(c.Stretch);
    } else {
      auto* image = Place<TBxGrDBImage>(report, 254, 254, 254, 127);
      image->SetDataSet(data_.get());
      image->SetDataField(u"PIC");
      image->SetStretch(c.Stretch);
      image->SetFitMode(c.Fit);
      image->SetClipImage(c.Clip);
    }
    TBxPDFDocumentFilter filter;
    Export(report, filter);
    EXPECT_EQ(ImageLines(filter), c.Want) << Dump(GraphicsOf(filter, 0));
  }
}

// Decodes an image's sample line with Python's ASCII85 decoder and, when
// compressed, our LZW decoder.
std::vector<uint8_t> Samples(const String& line, bool compressed) {
  // The temporary directory holds the encoded input and the decoded output, and is gone when the
  // function returns.
  os::ScopedTempDir dir("pdfimg");
  {
    std::ofstream out(dir.File("in.a85"), std::ios::binary);
    // The sample line holds only ASCII85 characters, so narrowing each UTF-16 unit to a char
    // writes it unchanged.
    for (char16_t c : line) out.put(char(c));
  }
  // Python's base64.a85decode with adobe=True reads the Adobe framing of the encoded data. Its
  // binary output is redirected into out.bin.
  bxtest::RunCommand("/usr/bin/python3 -c \"import base64,sys; sys.stdout.buffer.write(base64.a85decode("
                     "open(sys.argv[1],'rb').read(), adobe=True))\" '" +
                     dir.File("in.a85") + "' > '" + dir.File("out.bin") + "'");
  std::ifstream in(dir.File("out.bin"), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!compressed) return bytes;
  TMemoryStream source(bytes), dest;
  // The LZW decoder from the filter's own library undoes the compression applied before the
  // ASCII85 step.
  LZWDecode(source, dest);
  return dest.Bytes();
}

TEST_F(BxPDFFiltTest, PictureSamplesAreRGBRowsCompressedOrNot) {
  for (bool compressed : {true, false}) {
    SCOPED_TRACE(compressed);
    TBrisaRep& report = *MakeReport();
    Detail(report)->TransparentBand = true;
    auto* image = Place<TBxImage>(report, 254, 254, 254, 127);
    // The picture is exactly the box's 96 by 48 pixels, so no resampling changes the colours being
    // checked.
    TBitmap picture(96, 48);
    picture.Canvas()->Brush()->SetColor(clRed);
    picture.Canvas()->FillRect(Rect(0, 0, 96, 24));
    picture.Canvas()->Brush()->SetColor(clBlue);
    picture.Canvas()->FillRect(Rect(0, 24, 96, 48));
    // TColor 0x00332211 has red 0x11, green 0x22 and blue 0x33, so the first sample is 11 22 33.
    picture.SetPixel(0, 0, TColor(0x00332211));
    image->Picture()->SetGraphic(&picture);
    TBxPDFDocumentFilter filter;
    filter.SetCompressionOn(compressed);
    if (!data_->Active()) Rows(1);
    Export(report, filter);
    const Lines& lines = GraphicsOf(filter, 0);
    // Eleven lines means the page holds exactly one image item and nothing else, not even a band
    // background.
    ASSERT_EQ(lines.size(), 11u) << Dump(lines);
    EXPECT_EQ(lines[6], compressed ? u"/Filter [/ASCII85Decode /LZWDecode]" : u"/Filter [/ASCII85Decode]");
    std::vector<uint8_t> expected;
    // Samples run in rows from the picture's top, three bytes per pixel in R, G, B order: red on
    // the top 24 rows, blue below, except pixel (0, 0).
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 96; ++x) {
        const bool top = y < 24;
        if (x == 0 && y == 0)
          expected.insert(expected.end(), {0x11, 0x22, 0x33});
        else
          expected.insert(expected.end(), {uint8_t(top ? 255 : 0), 0, uint8_t(top ? 0 : 255)});
      }
    EXPECT_EQ(Samples(lines[8], compressed), expected);
  }
}

// A data image without Stretch is fitted into the control keeping its
// proportions: the box takes the whole picture, neither squeezed nor cut
// to the control's size.
TEST_F(BxPDFFiltTest, AFittedDataImageShowsTheWholePictureUndistorted) {
  // The control is 1 inch by half an inch (96 by 48 pixels) at (192, 192).
  struct Case {
    const char* Name;
    int PictureWidth, PictureHeight;
    const char16_t* Box;
  } cases[] = {
      {"smaller, square", 20, 20, u"q 36 0 0 36 162 661 cm"},
      {"smaller, wide", 40, 10, u"q 72 0 0 18 144 670 cm"},
      {"larger, the control's proportions", 200, 100, u"q 72 0 0 36 144 661 cm"},
      {"larger, tall", 60, 120, u"q 18 0 0 36 171 661 cm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    data_ = std::make_unique<memds::TMemDataSet>(
        std::vector<memds::Column>{{u"ID", ftInteger}, {u"NAME", ftString, 40}, {u"PIC", ftBlob}}, u"Mem");
    data_->Open();
    data_->Append();
    data_->FieldByName(u"ID").SetAsInteger(1);
    static_cast<TBlobField&>(data_->FieldByName(u"PIC"))
        .SetAsBytes(BitmapBytes(c.PictureWidth, c.PictureHeight, clRed));
    data_->Post();
    TBrisaRep& report = *MakeReport();
    Detail(report)->TransparentBand = true;
    auto* image = Place<TBxDBImage>(report, 254, 254, 254, 127);
    image->SetDataSet(data_.get());
    image->SetDataField(u"PIC");
    TBxPDFDocumentFilter filter;
    // Compression is off, so the samples decode with ASCII85 alone.
    filter.SetCompressionOn(false);
    Export(report, filter);
    EXPECT_EQ(ImageLines(filter), Image(c.Box, c.PictureWidth, c.PictureHeight, u"/Filter [/ASCII85Decode]"))
        << Dump(GraphicsOf(filter, 0));
    const Lines& lines = GraphicsOf(filter, 0);
    ASSERT_EQ(lines.size(), 11u) << Dump(lines);
    std::vector<uint8_t> red;
    for (int i = 0; i < c.PictureWidth * c.PictureHeight; ++i) red.insert(red.end(), {255, 0, 0});
    // The samples stay at the picture's own size, not the box's: width times height red pixels.
    EXPECT_EQ(Samples(lines[8], false), red);
  }
}

TEST_F(BxPDFFiltTest, DamagedOrMissingPicturesGiveNoItem) {
  data_->Open();
  data_->Append();
  data_->FieldByName(u"ID").SetAsInteger(1);
  // The blob starts like a bitmap but holds only five bytes, so the picture can't be read from it.
  static_cast<TBlobField&>(data_->FieldByName(u"PIC")).SetAsBytes({'B', 'M', 1, 2, 3});
  data_->Post();
  Detail(R())->TransparentBand = true;
  auto* damaged = Place<TBxDBImage>(R(), 254, 254, 254, 127);
  damaged->SetDataSet(data_.get());
  damaged->SetDataField(u"PIC");
  // The second control has no data set or field, and the third has no picture loaded, even with
  // tag 999.
  Place<TBxGrDBImage>(R(), 254, 254, 254, 127);  // no field
  Place<TBxImage>(R(), 254, 254, 254, 127)->SetTag(999);  // no picture
  // A box past the largest picture taken: 22,677 pixels wide.
  auto* huge = Place<TBxImage>(R(), 254, 254, 60000, 127);
  TBitmap small(4, 4);
  huge->Picture()->SetGraphic(&small);
  huge->SetStretch(true);
  TBxPDFDocumentFilter filter;
  Export(R(), filter);
  EXPECT_TRUE(GraphicsOf(filter, 0).empty()) << Dump(GraphicsOf(filter, 0));
  // The size rule is also checked directly, without an export: values on both sides of it are
  // refused, and 4096 by 4096 is taken.
  EXPECT_FALSE(TBxPDFDocumentFilter::PictureSizeAllowed(16385, 1));
  EXPECT_FALSE(TBxPDFDocumentFilter::PictureSizeAllowed(8192, 8193));
  EXPECT_TRUE(TBxPDFDocumentFilter::PictureSizeAllowed(4096, 4096));
}

// ---- two at once ----

TEST_F(BxPDFFiltTest, TwoReportsExportedAtOnceGiveWhatEachGivesAlone) {
  auto other = std::make_unique<memds::TMemDataSet>(
      std::vector<memds::Column>{{u"ID", ftInteger}, {u"NAME", ftString, 40}, {u"PIC", ftBlob}}, u"Other");
  other->Open();
  // The second report's own data set has 30 rows, and the first report runs over the fixture's 25.
  // The two runs have different lengths and share no records.
  for (int i = 1; i <= 30; ++i) other->AddRow({i, String(u"other"), Variant()});
  Rows(25);
  TBrisaRep& first = R();
  Label(first, 0, 0, u"first (a)", {fsUnderline});
  Place<TBxShape>(first, 254, 60, 254, 100)->SetShape(bxsCircle);
  TBitmap picture(30, 20);
  picture.Canvas()->Brush()->SetColor(clGreen);
  picture.Canvas()->FillRect(Rect(0, 0, 15, 20));
  auto* image = Place<TBxImage>(first, 800, 0, 254, 127);
  image->Picture()->SetGraphic(&picture);
  image->SetStretch(true);
  TBrisaRep& second = *MakeReport(200);
  second.SetDataSet(other.get());
  Label(second, 100, 0, u"second \\ \u20AC", {fsBold});
  auto* rule = Place<TBxHRule>(second, 0, 100, 1000, 20);
  rule->Pen()->SetColor(clRed);
  // Each run gets its own filter, so the only things two threads share are the reports' controls
  // and data, not any filter state.
  auto run = [](TBrisaRep& report) {
    auto filter = std::make_unique<TBxPDFDocumentFilter>();
    Export(report, *filter);
    return filter;
  };
  auto lines = [](const TBxPDFDocumentFilter& filter) {
    // Each page adds two entries, its text lines and then its graphics lines, so pages and their
    // order are compared too.
    std::vector<Lines> pages;
    for (size_t i = 0; i < filter.PDF().pages.size(); ++i) {
      pages.push_back(TextOf(filter, i));
      pages.push_back(GraphicsOf(filter, i));
    }
    return pages;
  };
  const auto firstAlone = lines(*run(first));
  const auto secondAlone = lines(*run(second));
  // More than four entries means at least three pages, so both reports cross page breaks while
  // running alongside each other.
  ASSERT_GT(firstAlone.size(), 4u);
  ASSERT_GT(secondAlone.size(), 4u);
  for (int round = 0; round < 2; ++round) {
    std::unique_ptr<TBxPDFDocumentFilter> a, b;
    // a and b are written only inside their threads and read only after both joins, so the
    // comparisons see finished filters.
    std::thread t1([&] { a = run(first); });
    std::thread t2([&] { b = run(second); });
    t1.join();
    t2.join();
    // A second round repeats the check, because one clean pass at the same time doesn't show the
    // result is the same every time.
    EXPECT_EQ(lines(*a), firstAlone);
    EXPECT_EQ(lines(*b), secondAlone);
  }
}

}  // namespace
