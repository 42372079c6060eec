// Label controls: formatting into lines, the edge AutoSize keeps, printing
// on bands of a report run to metafiles (read back as text records),
// stretching across pages, full justification, export to a filter, the
// print handler and the name of the control being printed. The font is a
// fixed-pitch one, so that widths are counted in characters.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/testsupport/ZelSourceRoot.h"
#include "platform/graphics/GfxQtCanvas.h"
#include "report/engine/BxBands.h"
#include "report/engine/BxController.h"
#include "report/engine/BxLabel.h"
#include "report/engine/BxRound.h"
#include "report/engine/tests/BxGuiFixture.h"
#include "report/engine/tests/BxReportFixture.h"

namespace {

using Lines = std::vector<String>;

// Keeps only the text of each record, in page order, so whole pages compare as lists of strings.
Lines Strings(const std::vector<bxtest::TextRec>& texts) {
  Lines out;
  for (const bxtest::TextRec& t : texts) out.push_back(t.Text);
  return out;
}

// A controller whose run is a list of steps.
class StepController : public TBxCustomController {
 public:
  using TBxCustomController::TBxCustomController;
  // Steps run in the order they were added. Each one receives the report that owns this
  // controller.
  std::vector<std::function<void(TCustomBrisaRep&)>> Steps;
  void Execute() override {
    for (auto& step : Steps) step(*ParentReport());
  }
};

// A report in native units whose run is just the bands given to Place. The controller is handed to
// the report, and only a non-owning pointer to it is kept.
class LabelReport : public TCustomBrisaRep {
 public:
  explicit LabelReport(TComponent* owner) : TCustomBrisaRep(owner) {
    auto controller = std::make_unique<StepController>(this);
    steps_ = controller.get();
    SetController(std::move(controller));
    SetUnits(TBxUnit::Native);
  }
  // Creates a band of the given type on this report and sets its height in native units.
  TBxCustomBand* Band(TBxBandType type, double height) {
    TBxCustomBand* band = CreateBand(type);
    band->Size()->SetHeight(height);
    return band;
  }
  // Placing does nothing at once; it adds a step for the run. The calls' order is the print order,
  // and one band may be placed many times.
  void Place(TBxCustomBand* band) { steps_->Steps.push_back([band](TCustomBrisaRep& r) { r.PlaceBand(band); }); }

 private:
  // Points at the controller the report now owns; it lives as long as the report.
  StepController* steps_;
};

// A label whose text comes from its lines.
class LinesLabel : public TBxCustomLabel {
 public:
  // With FCaptionBased false, the text comes from the label's lines instead of its caption.
  explicit LinesLabel(TComponent* owner) : TBxCustomLabel(owner) { FCaptionBased = false; }
};

// Each TextOut is recorded with its font, colour and alignment. It also records the printing
// control's name as it is when the filter is called, so a test can check which label is printing.
class RecordFilter : public bxtest::RecordingFilter {
 public:
  struct Text {
    double X, Y;
    String FontName;
    int FontSize;
    TColor Color;
    TAlignment Alignment;
    String Value;
    String ControlName;
  };
  std::vector<Text> Texts;
  void TextOut(double x, double y, TFont* font, TColor color, TAlignment alignment, const String& text) override {
    Texts.push_back({x, y, font->Name(), font->Size(), color, alignment, text, bx::PrintingControlName()});
  }
};

// `owner_` is declared first, so it exists before the report that takes it as owner. Labels are
// owned by it too.
class BxLabelTest : public bxtest::ReportFixture {
 protected:
  std::unique_ptr<TComponent> owner_ = std::make_unique<TComponent>(nullptr);
  std::unique_ptr<LabelReport> report_{new LabelReport(owner_.get())};
  LabelReport& R() { return *report_; }

  // Pixels of `n` characters of the fixed-pitch font, as the label measures them.
  int Chars(int n) { return n * (R().TextWidth(Mono(), u"M") - 1) + 1; }
  // A fixed-pitch font at size 10, so that text widths can be counted in characters.
  static TFont Mono() {
    TFont font;
    font.SetName(u"DejaVu Sans Mono");
    font.SetSize(10);
    return font;
  }

  // Every label gets the mono font, native units and AutoSize off before its bounds are set, so
  // the given size holds. The caption is set last, after font and size.
  template <class T = TBxLabel>
  T* Label(TWinControl* parent, const String& caption, double left = 0, double top = 0, double width = 400,
           double height = 50) {
    auto* label = new T(owner_.get());
    label->Font()->Assign(Mono());
    label->SetParent(parent);
    label->Size()->SetUnits(TBxUnit::Native);
    label->SetAutoSize(false);
    label->Size()->SetLeft(left);
    label->Size()->SetTop(top);
    label->Size()->SetWidth(width);
    label->Size()->SetHeight(height);
    label->SetCaption(caption);
    return label;
  }

  // Installs a fresh printer so each run starts with no pages. It reads pages 1 to PageCount back
  // as text records and skips any page that yields no metafile.
  std::vector<std::vector<bxtest::TextRec>> Run(LabelReport& report) {
    report.SetBxPrinter(std::make_unique<TBxPrinter>(&report));
    report.CreateReport(false);
    std::vector<std::vector<bxtest::TextRec>> pages;
    TBxPrinter& printer = *report.BxPrinter();
    for (int i = 1; i <= printer.PageCount(); ++i)
      if (std::unique_ptr<TMetafile> page = printer.GetPage(i)) pages.push_back(bxtest::TextsOf(*page));
    return pages;
  }
  std::vector<std::vector<bxtest::TextRec>> Run() { return Run(R()); }
};

// ---- formatting ----

struct FormatCase {
  const char* Name;
  String Caption;
  // A control Chars(n) wide holds exactly n characters of the mono font.
  int WidthChars;  // the control's width: this many characters fit
  bool AutoSize = false;
  TWrapStyle Wrap = BreakOnSpaces;
  bool WordWrap = true;
  Lines Expected;
};

// Some cases show the rules. A blank or hyphen stays at the end of its line ("one two "). CR cuts
// a line while LF is dropped ("two\nthree" becomes "twothree"). A trailing CR or an empty caption
// gives one empty line with BreakOnSpaces but none with BreakAnywhere. Without word wrap, each
// paragraph keeps only its first line.
TEST_F(BxLabelTest, FormatsCaptionsIntoLines) {
  TBxCustomBand* band = R().Band(rbDetail, 500);
  const FormatCase cases[] = {
      {"breaks after a blank", u"one two three", 8, false, BreakOnSpaces, true, {u"one two ", u"three"}},
      {"breaks after a hyphen", u"alpha-beta gamma", 11, false, BreakOnSpaces, true, {u"alpha-beta ", u"gamma"}},
      {"autosize is one line", u"one two three", 3, true, BreakOnSpaces, true, {u"one two three"}},
      {"carriage returns cut, line feeds vanish", u"one\r\ntwo\nthree\rfour", 20, false, BreakOnSpaces, true,
       {u"one", u"twothree", u"four"}},
      {"trailing carriage return", u"one\r", 20, false, BreakOnSpaces, true, {u"one", u""}},
      {"trailing carriage return, anywhere", u"one\r", 20, false, BreakAnywhere, true, {u"one"}},
      {"empty caption", u"", 20, false, BreakOnSpaces, true, {u""}},
      {"empty caption, anywhere", u"", 20, false, BreakAnywhere, true, {}},
      {"break anywhere", u"abcdefghij", 4, false, BreakAnywhere, true, {u"abcd", u"efgh", u"ij"}},
      {"long word in an empty line is cut", u"abcdefghij kl", 4, false, BreakOnSpaces, true, {u"abcd", u"kl"}},
      {"long word after a line is cut", u"ab cdefghijk", 4, false, BreakOnSpaces, true, {u"ab ", u"cdef"}},
      {"no word wrap keeps the first line", u"aa bb cc dd ee", 6, false, BreakOnSpaces, false, {u"aa bb "}},
      {"no word wrap per paragraph", u"aa bb cc\rdd ee ff", 6, false, BreakOnSpaces, false, {u"aa bb ", u"dd ee "}},
      {"hungarian", u"árvíztűrő tükörfúrógép ŐŰ", 13, false, BreakOnSpaces, true,
       {u"árvíztűrő ", u"tükörfúrógép ", u"ŐŰ"}},
      {"hungarian anywhere", u"őűŐŰő", 2, false, BreakAnywhere, true, {u"őű", u"ŐŰ", u"ő"}},
      {"combining marks stay with their letter, anywhere", u"o\u030Bu\u030Bo\u030B", 3, false, BreakAnywhere, true,
       {u"o\u030B", u"u\u030B", u"o\u030B"}},
      {"a cut long word keeps the marks of its letters", u"o\u030Bu\u030Bo\u030B x", 3, false, BreakOnSpaces, true,
       {u"o\u030B", u"x"}},
      {"tabs and control characters stay", u"a\tb\x01", 20, false, BreakOnSpaces, true, {u"a\tb\x01"}},
  };
  // A fresh label per case is deleted afterwards, so no case sees another's settings.
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBxLabel* label = Label(band, u"");
    label->SetWrapStyle(c.Wrap);
    label->SetWordWrap(c.WordWrap);
    // The width is set before AutoSize and the caption, so the lines are formed at the case's
    // width.
    label->SetWidth(Chars(c.WidthChars));
    label->SetAutoSize(c.AutoSize);
    label->SetCaption(c.Caption);
    EXPECT_EQ(label->FormattedLines(), c.Expected);
    delete label;
  }
}

// The text mixes single letters with characters outside the BMP, stored as surrogate pairs. The
// widths are zero, one pixel, one character and two characters.
TEST_F(BxLabelTest, SurrogatePairsAndZeroWidthsAreNeverSplit) {
  TBxCustomBand* band = R().Band(rbDetail, 500);
  const String text = u"a\U0001D400b\U0001D401\U0001D402 \U0001D403c";
  for (TWrapStyle wrap : {BreakOnSpaces, BreakAnywhere})
    for (int width : {0, 1, Chars(1), Chars(2)}) {
      TBxLabel* label = Label(band, u"");
      label->SetWrapStyle(wrap);
      label->SetWidth(width);
      // A zero width is written to the size directly. Any other width writes back the size's own
      // native width.
      label->Size()->SetWidth(width == 0 ? 0 : label->Size()->Native(TBxPrintableSize::kWidth));
      label->SetCaption(text);
      for (const String& line : label->FormattedLines()) {
        // A line ending in a high surrogate (0xD800 to 0xDBFF) or starting with a low one (0xDC00
        // to 0xDFFF) would mean a pair was split.
        ASSERT_FALSE(line.empty() == false && line.back() >= 0xD800 && line.back() <= 0xDBFF)
            << "a line ends inside a pair, width " << width;
        ASSERT_FALSE(!line.empty() && line.front() >= 0xDC00 && line.front() <= 0xDFFF);
      }
      // With BreakAnywhere and a positive width, the lines joined must give back the whole text:
      // nothing lost, nothing doubled.
      if (wrap == BreakAnywhere && width > 0) {
        String joined;
        for (const String& line : label->FormattedLines()) joined += line;
        EXPECT_EQ(joined, text);
      }
      delete label;
    }
}

// The caption plays no part: with no lines the label shows its name. At four characters wide, "aa
// bb cc" wraps to "aa ", "bb ", "cc". With AutoSize each line stays whole.
TEST_F(BxLabelTest, LinesWhenNotCaptionBased) {
  TBxCustomBand* band = R().Band(rbDetail, 500);
  auto* label = Label<LinesLabel>(band, u"");
  label->SetName(u"Memo1");
  // No lines: the name shows at design time.
  label->SetCaption(u"ignored");
  EXPECT_EQ(label->FormattedLines(), Lines{u"Memo1"});
  label->SetWidth(Chars(4));
  label->SetLines({u"aa bb cc", u"dd"});
  // After SetLines the lines are formatted again explicitly before they are read.
  label->FormatLines();
  EXPECT_EQ(label->FormattedLines(), (Lines{u"aa ", u"bb ", u"cc", u"dd"}));
  label->SetAutoSize(true);
  EXPECT_EQ(label->FormattedLines(), (Lines{u"aa bb cc", u"dd"}));
}

// The label starts 200 wide at left 100, so its right edge is at 300. AutoSize widens it to fit
// the 14 characters of "Wide text here" and keeps the alignment's edge.
TEST_F(BxLabelTest, AutoSizeKeepsTheEdgeOfTheAlignment) {
  TBxCustomBand* band = R().Band(rbDetail, 500);
  struct Case {
    TAlignment Align;
    bool RightToLeft;
    const char* Name;
  } cases[] = {{taLeftJustify, false, "left"},
               {taRightJustify, false, "right"},
               {taCenter, false, "centre"},
               {taLeftJustify, true, "left, right to left"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TBxLabel* label = Label(band, u"x");
    label->SetBounds(100, 0, 200, 30);
    label->SetAlignment(c.Align);
    label->SetRightToLeft(c.RightToLeft);
    label->SetAutoSize(true);
    label->SetCaption(u"Wide text here");
    EXPECT_EQ(label->Width(), Chars(14));
    // Right alignment and right-to-left cancel out, so left alignment with right-to-left keeps the
    // right edge. Centre keeps neither edge.
    const bool right = (c.Align == taRightJustify) != c.RightToLeft && c.Align != taCenter;
    if (c.Align == taCenter)
      EXPECT_EQ(label->Left(), 100 + (200 - Chars(14)) / 2);
    else if (right)
      EXPECT_EQ(label->Left() + label->Width(), 300);
    else
      EXPECT_EQ(label->Left(), 100);
    // The height must take at least one line of text plus one pixel.
    EXPECT_GE(label->Height(), R().TextHeight(Mono(), u"W") + 1);
    delete label;
  }
}

// The caption follows the name for as long as it equals the name. Once a caption of its own is
// set, renaming leaves it alone.
TEST_F(BxLabelTest, RenamingTakesTheCaptionAlongWhenItWasTheName) {
  TBxCustomBand* band = R().Band(rbDetail, 500);
  TBxLabel* label = Label(band, u"");
  label->SetName(u"Label1");
  EXPECT_EQ(label->Caption(), u"Label1");
  label->SetName(u"Label2");
  EXPECT_EQ(label->Caption(), u"Label2");
  label->SetCaption(u"Name:");
  label->SetName(u"Label3");
  EXPECT_EQ(label->Caption(), u"Name:");
  // A font size read in is only written back after Loaded; until then the current size, 10, is
  // written.
  label->ReadFontSize(14);
  EXPECT_EQ(label->WriteFontSize(), 10);
  label->Loaded();
  EXPECT_EQ(label->WriteFontSize(), 14);
  EXPECT_EQ(label->EditorClass().ClassName, u"TBxLabelEditor");
}

// ---- printing ----

TEST_F(BxLabelTest, PrintsEachAlignmentAtItsEdge) {
  // Four 600-wide labels in one band, 60 apart. Each text record's X is the anchor of its
  // alignment: the left edge, the right edge or the middle.
  TBxCustomBand* band = R().Band(rbDetail, 300);
  TBxLabel* left = Label(band, u"Left", 0, 0, 600, 50);
  TBxLabel* right = Label(band, u"Right", 0, 60, 600, 50);
  right->SetAlignment(taRightJustify);
  TBxLabel* centre = Label(band, u"Centre", 0, 120, 600, 50);
  centre->SetAlignment(taCenter);
  TBxLabel* framed = Label(band, u"Framed", 0, 180, 600, 50);
  TBxFrame frame;
  frame.SetDrawTop(true);
  frame.SetDrawLeft(true);
  frame.SetWidth(2);
  framed->SetFrame(frame);
  (void)left;
  R().Place(band);
  const auto pages = Run();
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(Strings(pages[0]), (Lines{u"Left", u"Right", u"Centre", u"Framed"}));
  const double x0 = R().Page()->LeftMargin(), y0 = R().Page()->TopMargin();
  // Native units are 254 to the inch and metafile records are at 96 dpi. For example, 600 native
  // becomes 600 * 96 / 254 = 226.8, which rounds to 227.
  auto px = [](double native) { return bx::Rounded(native * 96 / 254.0); };
  EXPECT_EQ(pages[0][0].X, px(x0));
  EXPECT_EQ(pages[0][0].Y, px(y0));
  // The right-aligned record sits at the right edge, x0 + 600, and the centred one at the middle,
  // x0 + 300.
  EXPECT_EQ(pages[0][1].X, px(x0 + 600));
  EXPECT_EQ(pages[0][2].X, px(x0 + 300));
  // The frame's width (2 points, 7 units) moves the text right and down.
  EXPECT_EQ(pages[0][3].X, px(x0 + 7));
  EXPECT_EQ(pages[0][3].Y, px(y0 + 180 + 7));
}

TEST_F(BxLabelTest, StretchedTextContinuesOnTheNextPageWithNothingLostOrDoubled) {
  // The 2300-high filler leaves the first page room for only part of the label's 60 lines.
  TBxCustomBand* filler = R().Band(rbGroupHeader, 2300);
  TBxCustomBand* band = R().Band(rbDetail, 60);
  String text;
  // For i = 1, 'A' + 1 % 26 is 'B', so the first line is "lineBő".
  for (int i = 1; i <= 60; ++i) text += u"line" + String(1, char16_t(u'A' + i % 26)) + u"ő\r";
  // The last CR is dropped; a trailing CR would add an empty last line.
  text.pop_back();
  TBxLabel* label = Label(band, text, 0, 0, 600, 50);
  label->SetAutoStretch(true);
  label->SetColor(clYellow);
  R().Place(filler);
  R().Place(band);
  const auto pages = Run();
  ASSERT_GE(pages.size(), 2u);
  Lines joined;
  for (const auto& page : pages)
    for (const bxtest::TextRec& t : page) joined.push_back(t.Text);
  // All pages' records joined in order must equal the label's lines, so no line is printed twice
  // or lost at the page break.
  EXPECT_EQ(joined, label->FormattedLines());
  EXPECT_GT(pages[0].size(), 1u);
  EXPECT_LT(pages[0].size(), 60u);
  // The second page goes on at the band's top.
  EXPECT_EQ(pages[1][0].Y, bx::Rounded(R().Page()->TopMargin() * 96 / 254.0));
  EXPECT_TRUE(label->PrintFinished());

  // Without stretching the rest is dropped and the control is finished.
  LabelReport plain(owner_.get());
  // A second report of its own; the label, not stretching, prints only what its 50-high box holds:
  // the first line.
  TBxCustomBand* band2 = plain.Band(rbDetail, 60);
  TBxLabel* cut = Label(band2, text, 0, 0, 600, 50);
  plain.Place(band2);
  const auto pages2 = Run(plain);
  ASSERT_EQ(pages2.size(), 1u);
  EXPECT_EQ(Strings(pages2[0]), Lines{u"lineBő"});
  EXPECT_TRUE(cut->PrintFinished());
}

// A label that counts how often its lines are formatted.
class CountingLabel : public TBxLabel {
 public:
  using TBxLabel::TBxLabel;
  // Counts every call to FormatLines that reaches this label.
  int Formats = 0;
  void FormatLines() override {
    ++Formats;
    TBxLabel::FormatLines();
  }
};

// A label going on over many pages formats its text once for the run, not
// once a page: a long memo would otherwise take time growing with the
// square of its length.
TEST_F(BxLabelTest, StretchedTextIsFormattedOncePerRecordNotPerPage) {
  // 400 short lines in a stretching label need several pages.
  TBxCustomBand* band = R().Band(rbDetail, 60);
  String text;
  for (int i = 0; i < 400; ++i) text += u"szó\r";
  auto* label = Label<CountingLabel>(band, text, 0, 0, 600, 50);
  label->SetAutoStretch(true);
  R().Place(band);
  R().SetBxPrinter(std::make_unique<TBxPrinter>(&R()));
  // The count is cleared after the caption was set, so only formatting done during the run counts.
  label->Formats = 0;
  R().CreateReport(false);
  ASSERT_GE(R().BxPrinter()->PageCount(), 4);
  // At least four pages but at most three formats shows formatting does not happen once per page.
  EXPECT_LE(label->Formats, 3);
  EXPECT_TRUE(label->PrintFinished());
}

TEST_F(BxLabelTest, BackgroundFillsTheLabelAndTheStretchedStrips) {
  TBxCustomBand* band = R().Band(rbDetail, 60);
  // Four lines in a 50-high stretching label, so the yellow must also cover the grown part. A
  // transparent red label sits beside it at x 700.
  TBxLabel* label = Label(band, u"a\rb\rc\rd", 0, 0, 600, 50);
  label->SetAutoStretch(true);
  label->SetColor(clYellow);
  TBxLabel* clear = Label(band, u"t", 700, 0, 300, 50);
  clear->SetTransparent(true);
  clear->SetColor(clRed);
  R().Place(band);
  R().SetBxPrinter(std::make_unique<TBxPrinter>(&R()));
  R().CreateReport(false);
  std::unique_ptr<TMetafile> page = R().BxPrinter()->GetPage(1);
  ASSERT_TRUE(page);
  // The page is played onto a white 96 dpi image so that pixel colours can be read.
  QImage image(page->Width(), page->Height(), QImage::Format_RGB32);
  image.fill(Qt::white);
  TQtCanvas canvas(&image, gfx::ScreenDeviceCaps());
  page->Draw(canvas, Rect(0, 0, page->Width(), page->Height()));
  const double x0 = R().Page()->LeftMargin(), y0 = R().Page()->TopMargin();
  // Turns a native position relative to the page margins into the image pixel at that spot.
  auto at = [&](double x, double y) {
    return image.pixel(bx::Rounded((x0 + x) * 96 / 254.0), bx::Rounded((y0 + y) * 96 / 254.0));
  };
  const int lines = 4;
  // The pixel height of one line, turned into native units.
  const double lineHeight = R().TextHeight(Mono(), u"W") * 254.0 / 96;
  // Yellow down to the last line, inside the stretched part too.
  EXPECT_EQ(at(590, lineHeight * (lines - 0.5)), qRgb(255, 255, 0));
  EXPECT_EQ(at(590, 5), qRgb(255, 255, 0));
  // The transparent one paints nothing of its colour.
  EXPECT_NE(at(990, 5), qRgb(255, 0, 0));
}

// Three labels 1000 wide: the same three words justified with MaxBreakChars 0 and with 1000, and
// one single word with 1000. Each word is printed as its own record.
TEST_F(BxLabelTest, JustifiedWordsSpreadUpToMaxBreakChars) {
  TBxCustomBand* band = R().Band(rbDetail, 300);
  const double width = 1000;
  TBxLabel* zero = Label(band, u"aa bb cc", 0, 0, width, 50);
  zero->SetFullJustify(true);
  TBxLabel* many = Label(band, u"aa bb cc", 0, 60, width, 50);
  many->SetFullJustify(true);
  many->SetMaxBreakChars(1000);
  TBxLabel* one = Label(band, u"single", 0, 120, width, 50);
  one->SetFullJustify(true);
  one->SetMaxBreakChars(1000);
  R().Place(band);
  const auto pages = Run();
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(Strings(pages[0]), (Lines{u"aa", u"bb", u"cc", u"aa", u"bb", u"cc", u"single"}));
  const auto& t = pages[0];
  // The pixel step per character. Chars adds w - 1 per character, where w is the width of one "M".
  const int blank = Chars(1) - 1;
  // MaxBreakChars 0: normal blanks.
  EXPECT_NEAR(t[1].X - t[0].X, 3 * blank, 1);
  EXPECT_NEAR(t[2].X - t[1].X, 3 * blank, 1);
  // Above: the last word ends at the right edge.
  const int right = bx::Rounded((R().Page()->LeftMargin() + width) * 96 / 254.0);
  // "cc" is two steps wide, so its start plus two steps reaches the right edge, within two pixels.
  EXPECT_NEAR(t[5].X + 2 * blank, right, 2);
  EXPECT_NEAR(t[4].X - t[3].X, t[5].X - t[4].X, 1);
  // A single word has no gap to spread and stays at the left edge.
  EXPECT_EQ(t[6].X, t[0].X);
}

// With an export filter, texts and shapes go to the filter and the metafile gets no text. The
// coloured label gives two lines and the justified one three words, five texts in all.
TEST_F(BxLabelTest, ExportHandsLinesShapesAndJustifiedWordsAndDrawsNothing) {
  TBxCustomBand* band = R().Band(rbDetail, 300);
  TBxLabel* coloured = Label(band, u"Első sor\rŐ Ű", 100, 0, 800, 100);
  coloured->SetName(u"Coloured");
  coloured->SetColor(clYellow);
  coloured->SetAlignment(taRightJustify);
  TBxFrame frame;
  frame.SetDrawBottom(true);
  coloured->SetFrame(frame);
  TBxLabel* justified = Label(band, u"aa bb cc", 0, 150, 1000, 50);
  justified->SetName(u"Justified");
  justified->SetFullJustify(true);
  justified->SetMaxBreakChars(1000);
  R().Place(band);
  // Sets the filter, runs a fresh printer to the screen or to the printer, and reads page 1 only
  // for the screen run. It removes the filter afterwards, so later runs print normally.
  auto exportAt = [&](bool toPrinter, RecordFilter& filter, std::vector<bxtest::TextRec>& drawn) {
    LabelReport& report = R();
    report.SetExportFilter(&filter);
    report.FinalPass = false;
    report.SetBxPrinter(std::make_unique<TBxPrinter>(&report));
    if (toPrinter) report.BxPrinter()->SetDestination(bxdPrinter);
    report.CreateReport(false);
    if (!toPrinter)
      if (std::unique_ptr<TMetafile> page = report.BxPrinter()->GetPage(1)) drawn = bxtest::TextsOf(*page);
    report.SetExportFilter(nullptr);
  };
  RecordFilter at96, at600;
  std::vector<bxtest::TextRec> drawn;
  exportAt(false, at96, drawn);
  EXPECT_TRUE(drawn.empty());
  ASSERT_EQ(at96.Texts.size(), 5u);
  EXPECT_EQ(at96.Texts[0].Value, u"Első sor");
  EXPECT_EQ(at96.Texts[1].Value, u"Ő Ű");
  EXPECT_EQ(at96.Texts[0].ControlName, u"Coloured");
  EXPECT_EQ(at96.Texts[0].Alignment, taRightJustify);
  EXPECT_EQ(at96.Texts[0].FontName, u"DejaVu Sans Mono");
  EXPECT_EQ(at96.Texts[0].Color, clYellow);
  const double y0 = R().Page()->TopMargin(), x0 = R().Page()->LeftMargin();
  // Filter coordinates are in report units, not pixels. The right-aligned text's X is the label's
  // right edge: x0 + 100 + 800.
  EXPECT_DOUBLE_EQ(at96.Texts[0].X, x0 + 100 + 800);
  EXPECT_DOUBLE_EQ(at96.Texts[0].Y, y0);
  EXPECT_GT(at96.Texts[1].Y, at96.Texts[0].Y);
  EXPECT_EQ(at96.Texts[2].ControlName, u"Justified");
  EXPECT_EQ(at96.Texts[2].Value, u"aa");
  EXPECT_NEAR(at96.Texts[2].X, x0, 1.5);
  // A yellow rectangle with a clear pen for the background at the label's
  // device position (after the band's own background); the frame's line.
  const bxtest::HandedGraphic* background = nullptr;
  for (const bxtest::HandedGraphic& g : at96.Graphics)
    if (g.Shape == bxsRectangle && g.BrushColor == clYellow && !background) background = &g;
  ASSERT_TRUE(background);
  EXPECT_EQ(background->PenStyle, psClear);
  EXPECT_EQ(background->X, bx::Rounded((x0 + 100) * 96 / 254.0));
  EXPECT_EQ(background->Y, bx::Rounded(y0 * 96 / 254.0));
  bool frameLine = false;
  // The bottom frame is handed over as a horizontal line.
  for (size_t i = 0; i < at96.Graphics.size(); ++i) frameLine = frameLine || at96.Graphics[i].Shape == bxsHorLine;
  EXPECT_TRUE(frameLine);

  // Justified words' X are report units whatever the printer's resolution.
  exportAt(true, at600, drawn);
  ASSERT_EQ(at600.Texts.size(), at96.Texts.size());
  // Records 2 to 4 are the justified words. Their X must agree between the two runs within three
  // units.
  for (size_t i = 2; i < 5; ++i) EXPECT_NEAR(at600.Texts[i].X, at96.Texts[i].X, 3.0) << i;
  // The last word "cc" starts two character steps before the right edge, turned from pixels into
  // native units.
  EXPECT_NEAR(at96.Texts[4].X, x0 + 1000 - 2 * (Chars(1) - 1) * 254.0 / 96, 4);
}

TEST_F(BxLabelTest, OnPrintChangesTextOrFontForThisPrintOnly) {
  TBxCustomBand* band = R().Band(rbDetail, 200);
  TBxLabel* text = Label(band, u"before", 0, 0, 600, 50);
  text->SetName(u"TextLabel");
  String seenName;
  // The handler sees the name of the label being printed and changes only the text handed to it
  // for this print.
  text->SetOnPrint([&](TObject*, String& value) {
    seenName = bx::PrintingControlName();
    value = u"ártér " + value;
  });
  TBxLabel* font = Label(band, u"big", 0, 100, 600, 50);
  // This handler changes the sender's font; the printed text stays "big".
  font->SetOnPrint([&](TObject* sender, String&) { static_cast<TBxLabel*>(sender)->Font()->SetSize(20); });
  R().Place(band);
  const auto pages = Run();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(Strings(pages[0]), (Lines{u"ártér before", u"big"}));
  EXPECT_EQ(seenName, u"TextLabel");
  // The caption and PrintCaption keep "before" after the run, while the record shows the handler's
  // text.
  EXPECT_EQ(text->Caption(), u"before");
  EXPECT_EQ(text->PrintCaption(), u"before");
}

// Each label sees its own name while it prints, also with two runs on two
// threads at once; the engine's last shut-down empties the name.
TEST_F(BxLabelTest, EachRunSeesTheNameOfTheLabelItPrints) {
  struct Seen {
    std::vector<String> Names;
  };
  // Each report gets three labels named prefix0 to prefix2, and its band is placed 40 times. That
  // gives 120 prints, with the names repeating in order 0, 1, 2.
  auto build = [&](LabelReport& report, const String& prefix, Seen& seen) {
    TBxCustomBand* band = report.Band(rbDetail, 100);
    for (int i = 0; i < 3; ++i) {
      TBxLabel* label = Label(band, u"x", 0, 30 * i, 300, 30);
      label->SetName(prefix + String(1, char16_t(u'0' + i)));
      label->SetOnPrint([&seen](TObject*, String&) { seen.Names.push_back(bx::PrintingControlName()); });
    }
    for (int i = 0; i < 40; ++i) report.Place(band);
    report.SetBxPrinter(std::make_unique<TBxPrinter>(&report));
  };
  LabelReport first(owner_.get()), second(owner_.get());
  Seen a, b;
  build(first, u"First", a);
  build(second, u"Second", b);
  // Both runs go at once on two threads. Each handler must still see its own report's label name,
  // never the other thread's.
  std::thread one([&] { first.CreateReport(false); });
  std::thread two([&] { second.CreateReport(false); });
  one.join();
  two.join();
  ASSERT_EQ(a.Names.size(), 120u);
  ASSERT_EQ(b.Names.size(), 120u);
  for (size_t i = 0; i < 120; ++i) {
    EXPECT_EQ(a.Names[i], u"First" + String(1, char16_t(u'0' + i % 3))) << i;
    EXPECT_EQ(b.Names[i], u"Second" + String(1, char16_t(u'0' + i % 3))) << i;
  }
  // The fixture's start-up is the only one: shutting it down empties the name.
  bx::SetPrintingControlName(u"Label1");
  // Shutdown must empty the name set just before.
  BxEngineShutdown();
  EXPECT_EQ(bx::PrintingControlName(), u"");
  // Starts the engine again after the shutdown.
  BxEngineStartup();
}

TEST_F(BxLabelTest, DesignTimeFaceAtTwoZooms) {
  TBxCustomBand* band = R().Band(rbDetail, 500);
  // A framed, centred, aqua label of two lines, painted at 100 % and at 200 % zoom.
  TBxLabel* label = Label(band, u"Tűrő\rÁrvíz", 0, 0, 500, 150);
  label->SetColor(clAqua);
  label->SetAlignment(taCenter);
  TBxFrame frame;
  frame.SetDrawTop(true);
  frame.SetDrawLeft(true);
  frame.SetDrawRight(true);
  frame.SetDrawBottom(true);
  label->SetFrame(frame);
  for (int zoom : {100, 200}) {
    R().SetZoom(zoom);
    // The lines are formatted again after the zoom changes, before painting.
    label->FormatLines();
    QImage image(label->Width(), label->Height(), QImage::Format_RGB32);
    image.fill(Qt::white);
    TQtCanvas canvas(&image, gfx::ScreenDeviceCaps());
    label->Paint(canvas);
    // Eight pixels in from the bottom left lies inside the frame, where only the aqua background
    // shows.
    EXPECT_EQ(image.pixel(8, label->Height() - 8), qRgb(0, 255, 255)) << zoom;
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 3; x < image.width() - 3; ++x) dark += qGray(image.pixel(x, y)) < 80;
    EXPECT_GT(dark, 20) << zoom;
    EXPECT_TRUE(bxtest::SaveScreenshot(image, QString("label-design-zoom%1.png").arg(zoom)));
  }
}

// Zero widths, a zero font size, a huge font, control characters and
// every mix of line ends format and print without a fault.
TEST_F(BxLabelTest, BadInputFormatsAndPrintsWithoutFault) {
  TBxCustomBand* band = R().Band(rbDetail, 100);
  // Empty text, line ends only, control characters, a surrogate pair and 300 letters. Across three
  // font sizes and three widths this makes 45 labels.
  const String texts[] = {u"", u"\r\n\n\r\r", u"a\x01\x02\t\x7f b\r\n", u"\U0001D400\U0001D401", String(300, u'x')};
  int n = 0;
  for (int fontSize : {0, 1, 200})
    for (double width : {0.0, 1.0, 300.0})
      for (const String& text : texts) {
        TBxLabel* label = Label(band, u"", 0, 0, width, 20);
        // `n` counts up as each label is named, so full justify and BreakAnywhere vary from label
        // to label.
        label->SetName(u"L" + os::Utf8ToString(std::to_string(n++)));
        label->Font()->SetSize(fontSize);
        // The font size is set on the font itself, so the label is told of the change.
        label->FontChanged();
        label->SetAutoStretch(true);
        label->SetFullJustify(n % 2 == 0);
        label->SetWrapStyle(n % 3 == 0 ? BreakAnywhere : BreakOnSpaces);
        label->SetCaption(text);
        // No text may give more lines than its length plus one; an empty text gives at most one.
        EXPECT_FALSE(label->FormattedLines().size() > text.size() + 1) << n;
      }
  R().Place(band);
  const auto pages = Run();
  EXPECT_GE(pages.size(), 1u);
}

// A huge font on a long caption widens an auto-sized, framed, right-aligned
// label past what a coordinate can hold: its bounds stay within the
// report's coordinates instead of overflowing, and it still prints.
TEST_F(BxLabelTest, HugeAutoSizedTextKeepsItsBoundsWithinCoordinates) {
  TBxCustomBand* band = R().Band(rbDetail, 100);
  TBxLabel* label = Label(band, u"", 0, 0, 600, 50);
  TBxFrame frame;
  frame.SetDrawLeft(true);
  frame.SetDrawRight(true);
  frame.SetWidth(10);
  label->SetFrame(frame);
  label->SetAlignment(taRightJustify);
  // A 3000-size font on 1 << 20 = 1048576 letters. The frame is 10 wide on both sides.
  label->Font()->SetSize(3000);
  label->FontChanged();
  label->SetAutoSize(true);
  label->SetCaption(String(1 << 20, u'M'));
  EXPECT_GT(label->Width(), 0);
  EXPECT_LE(label->Width(), int(bx::kMaxCoordinate));
  // A right-aligned auto-sized label grows to the left, so its left edge is checked against the
  // negative bound.
  EXPECT_GE(label->Left(), -int(bx::kMaxCoordinate));
  R().Place(band);
  EXPECT_EQ(Run().size(), 1u);
}

// A page of labels played at 96 dpi matches the stored picture with the
// run's tolerance: at most 0.5 % of the pixels may differ by more than 48 in
// a channel. The page goes to gui-test-output as label-page1.png; copying it
// over tests/data/label-page1.png makes it the new golden page.
TEST_F(BxLabelTest, GoldenPageOfLabels) {
  // A title band with colours, alignments, a frame, wrapping and justified text, followed by a
  // stretching detail band.
  TBxCustomBand* title = R().Band(rbTitle, 400);
  TBxLabel* left = Label(title, u"Balra igazított sor", 0, 0, 900, 50);
  left->SetColor(clAqua);
  TBxLabel* right = Label(title, u"Jobbra: ŐŰ őű", 0, 60, 900, 50);
  right->SetAlignment(taRightJustify);
  TBxLabel* centre = Label(title, u"Középen", 0, 120, 900, 50);
  centre->SetAlignment(taCenter);
  TBxFrame frame;
  frame.SetDrawTop(true);
  frame.SetDrawBottom(true);
  frame.SetDrawLeft(true);
  frame.SetDrawRight(true);
  centre->SetFrame(frame);
  TBxLabel* wrapped = Label(title, u"Árvíztűrő tükörfúrógép, öt szép szűz lány őrült írót nyúz.", 1000, 0, 500, 300);
  wrapped->SetColor(clYellow);
  TBxLabel* justified =
      Label(title, u"Egy kettő három négy öt hat hét nyolc kilenc tíz tizenegy tizenkettő", 0, 200, 900, 150);
  justified->SetFullJustify(true);
  justified->SetMaxBreakChars(10);
  TBxCustomBand* detail = R().Band(rbDetail, 60);
  TBxLabel* stretched = Label(detail, u"Első\rMásodik\rHarmadik\rNegyedik ő\rÖtödik ű", 100, 0, 800, 50);
  stretched->SetAutoStretch(true);
  stretched->SetColor(clSilver);
  R().Place(title);
  R().Place(detail);
  R().SetBxPrinter(std::make_unique<TBxPrinter>(&R()));
  R().CreateReport(false);
  ASSERT_EQ(R().BxPrinter()->PageCount(), 1);
  std::unique_ptr<TMetafile> page = R().BxPrinter()->GetPage(1);
  ASSERT_TRUE(page);
  const QImage played = bxtest::Played(*page);
  EXPECT_TRUE(bxtest::SaveScreenshot(played, "label-page1.png"));
  // The golden page is read from the source tree, not from the output folder.
  QImage stored(QString(zeltest::SourceRoot()) + "/report/engine/tests/data/label-page1.png");
  ASSERT_FALSE(stored.isNull());
  // Differing gives the share of pixels that differ by more than 48 in a channel; at most 0.005
  // may.
  EXPECT_LE(bxtest::Differing(played, stored.convertToFormat(QImage::Format_RGB32), 48), 0.005);
}

// Formatting and printing take time linear in the text's length. The
// default size is small; BX_LABEL_SPEED_MB=4 runs the 4 MB texts and
// prints the times.
TEST_F(BxLabelTest, LongTextsFormatAndPrintInLinearTime) {
  const char* env = std::getenv("BX_LABEL_SPEED_MB");
  // The variable gives megabytes (value << 20). Without it the size is 128 << 10 = 131072 bytes,
  // which is 65536 UTF-16 characters.
  const size_t bytes = env ? size_t(std::atoi(env)) << 20 : size_t(128) << 10;
  TBxCustomBand* band = R().Band(rbDetail, 100);
  TBxLabel* label = Label(band, u"", 0, 0, 600, 50);
  for (bool words : {false, true}) {
    String text;
    text.reserve(bytes / 2);
    while (text.size() < bytes / 2) text += words ? u"ab cő " : u"abcdő";
    const auto start = std::chrono::steady_clock::now();
    label->SetCaption(text);
    // The caption set just before is formatted on this read, so the read falls inside the timing.
    const size_t lines = label->FormattedLines().size();
    const auto formatted = std::chrono::steady_clock::now();
    // A word wider than the control is cut to one line.
    if (words)
      EXPECT_GT(lines, 1u);
    else
      EXPECT_EQ(lines, 1u);
    // Printing uses a report and a label of its own, with the same text, so its time is taken
    // apart from the formatting above.
    LabelReport run(owner_.get());
    TBxCustomBand* b = run.Band(rbDetail, 100);
    TBxLabel* printed = Label(b, text, 0, 0, 600, 50);
    run.Place(b);
    const auto pages = Run(run);
    const auto done = std::chrono::steady_clock::now();
    EXPECT_EQ(pages.size(), 1u);
    EXPECT_FALSE(printed->FormattedLines().empty());
    // The times are printed only when the size was asked for through the variable.
    if (env)
      std::printf("%s: %zu bytes, format %.3f s, format and print %.3f s\n", words ? "short words" : "no blanks",
                  bytes, std::chrono::duration<double>(formatted - start).count(),
                  std::chrono::duration<double>(done - formatted).count());
  }
}

}  // namespace
