// The report run over the report printer to metafiles: the page and column
// flow, placing, breaking and stretching bands, the export filter's view of
// a run, the ends of a run and layouts that would otherwise never end. A
// test controller places the bands a script names; test printables print a
// text or need a given height. Every recorded page is read back as drawing
// calls in device pixels (96 per inch: 0.1 mm is 0.378 pixels).
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "engine/testsupport/ZelSourceRoot.h"
#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxQtCanvas.h"
#include "platform/gui/GuiForms.h"
#include "platform/os/Exceptions.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxRound.h"
#include "report/engine/tests/BxGuiFixture.h"
#include "report/engine/tests/BxReportFixture.h"

namespace {

using namespace emf;

// ---- pages as drawing calls ----

struct Call {
  std::string Kind;  // "text", "fill", "rect", "line", "image"
  int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  String Text;
  TColor Color = 0;  // the brush of fills and rectangles, the pen of lines
};

using Page = std::vector<Call>;

Page ReadPage(const TMetafile& metafile) {
  Page calls;
  std::map<uint32_t, TColor> brushes, pens;
  TColor brush = clWhite, pen = clBlack;
  int penX = 0, penY = 0;
  metafile.EnumerateRecords([&](const TEmfRecord& r) {
    std::vector<int32_t> w;
    for (size_t at = 8; at + 4 <= r.Bytes.size(); at += 4) {
      int32_t v;
      std::memcpy(&v, r.Bytes.data() + at, 4);
      w.push_back(v);
    }
    auto word = [&](size_t i) { return i < w.size() ? w[i] : 0; };
    switch (r.Type) {
      case EMR_CREATEBRUSHINDIRECT:
        brushes[uint32_t(word(0))] = TColor(word(2));
        pens.erase(uint32_t(word(0)));
        break;
      case EMR_CREATEPEN:
        pens[uint32_t(word(0))] = TColor(word(4));
        brushes.erase(uint32_t(word(0)));
        break;
      case EMR_SELECTOBJECT:
        if (brushes.count(uint32_t(word(0)))) brush = brushes[uint32_t(word(0))];
        if (pens.count(uint32_t(word(0)))) pen = pens[uint32_t(word(0))];
        break;
      case EMR_BITBLT: calls.push_back({"fill", word(4), word(5), word(4) + word(6), word(5) + word(7), {}, brush}); break;
      case EMR_RECTANGLE: calls.push_back({"rect", word(0), word(1), word(2), word(3), {}, brush}); break;
      case EMR_MOVETOEX: penX = word(0), penY = word(1); break;
      case EMR_LINETO:
        calls.push_back({"line", penX, penY, word(0), word(1), String(), pen});
        penX = word(0), penY = word(1);
        break;
      case EMR_STRETCHDIBITS: calls.push_back({"image", word(4), word(5), word(4) + word(16), word(5) + word(17), String(), 0}); break;
      case EMR_EXTTEXTOUTW: {
        const uint32_t count = uint32_t(word(9)), offset = uint32_t(word(10));
        String text(count, u'\0');
        if (offset + 2 * size_t(count) <= r.Bytes.size()) std::memcpy(text.data(), r.Bytes.data() + offset, 2 * count);
        calls.push_back({"text", word(7), word(8), 0, 0, text, 0});
        break;
      }
      default: break;
    }
    return true;
  });
  return calls;
}

std::vector<String> Texts(const Page& page) {
  std::vector<String> texts;
  for (const Call& c : page)
    if (c.Kind == "text") texts.push_back(c.Text);
  return texts;
}

const Call* FindText(const Page& page, const String& text) {
  for (const Call& c : page)
    if (c.Kind == "text" && c.Text == text) return &c;
  return nullptr;
}

// Device pixels of a native value on the 96-dpi metafile pages.
int Px(double native) { return bx::Rounded(native * 96 / 254.0); }

// ---- test printables ----

// Prints one text line at its place: a literal, or the value of an
// expression over the report's environment when it starts with "=".
class TextPrintable : public TBxPrintable {
 public:
  using TBxPrintable::TBxPrintable;
  String Text;
  std::function<void()> BeforeDraw;

  void Print(int x, int y) override {
    if (BeforeDraw) BeforeDraw();
    TBxPrinter* printer = BxPrinter();
    if (!printer) return;
    String shown = Text;
    if (!Text.empty() && Text[0] == u'=') {
      TBxEvaluator evaluator;
      evaluator.SetEnvironment(ParentReport()->Functions());
      evaluator.Prepare(Text.substr(1));
      shown = evaluator.AsString();
    }
    const TBxPlace p = PagePlace(x, y);
    if (TBxExportFilter* filter = ActiveFilter()) filter->TextOut(p.Left, p.Top, Font(), Color(), taLeftJustify, shown);
    if (FinalPass() && printer->Canvas()) printer->Canvas()->TextOut(printer->XPos(p.Left), printer->YPos(p.Top), shown);
  }
};

// Content of `Lines` lines, `LineHeight` high each, that stretches its band
// and goes on in the next column or page while lines are left. Each line
// prints as "<Prefix><n>".
class TallPrintable : public TBxPrintable {
 public:
  using TBxPrintable::TBxPrintable;
  TBxCustomBand* Band = nullptr;
  String Prefix = u"L";
  int Lines = 1;
  double LineHeight = 50;
  int Next = 0;
  int Passes = 0;

  int64_t PrintProgress() const override { return Next; }
  void Print(int x, int y) override {
    ++Passes;
    if (PrintFinished()) Next = 0;  // a new placement starts from the top
    TBxPrinter* printer = BxPrinter();
    const TBxPlace p = PagePlace(x, y);
    const double top = Size()->Native(TBxPrintableSize::kTop);
    int printed = 0;
    bool hasExpanded = false;
    while (Next < Lines) {
      const double over = top + (printed + 1) * LineHeight - Band->Size()->NativeLength() - Band->Expanded();
      if (over > 0) {
        if (!Band->CanExpand(over)) break;
        double grown = 0;
        Band->ExpandBand(over, grown, hasExpanded);
      }
      const String text = Prefix + os::Utf8ToString(std::to_string(Next + 1));
      if (FinalPass() && printer && printer->Canvas())
        printer->Canvas()->TextOut(printer->XPos(p.Left), printer->YPos(p.Top + printed * LineHeight), text);
      ++Next, ++printed;
    }
    SetPrintFinished(Next >= Lines);
  }
  void GetExpandedHeight(double& height) override { height = Lines * LineHeight * 96 / 254.0; }
};

// A controller that runs a script of steps, stopping when the run is
// cancelled.
class ScriptController : public TBxCustomController {
 public:
  using TBxCustomController::TBxCustomController;
  std::vector<std::function<void(TCustomBrisaRep&)>> Script;
  void Execute() override {
    TCustomBrisaRep& report = *ParentReport();
    for (auto& step : Script) {
      if (report.Cancelled || (report.BxPrinter() && report.BxPrinter()->Cancelled())) break;
      step(report);
    }
  }
};

class ScriptReport : public TCustomBrisaRep {
 public:
  explicit ScriptReport(TComponent* owner) : TCustomBrisaRep(owner) {
    auto controller = std::make_unique<ScriptController>(this);
    Controller_ = controller.get();
    SetController(std::move(controller));
    SetUnits(TBxUnit::Native);
  }
  ScriptController* Controller_;

  // A band of the type, `height` high (0.1 mm).
  TBxCustomBand* Band(TBxBandType type, double height) {
    TBxCustomBand* band = CreateBand(type);
    band->Size()->SetHeight(height);
    return band;
  }
  // A band with a text control at its top left.
  TBxCustomBand* TextBand(TBxBandType type, double height, const String& text) {
    TBxCustomBand* band = Band(type, height);
    Text(band, text);
    return band;
  }
  TBxChildBand* Child(TBxCustomBand* parent, double height, TCBPrintOrder order) {
    TBxChildBand* last = parent->ChildBand();
    while (last && last->ChildBand()) last = last->ChildBand();
    (last ? static_cast<TBxCustomBand*>(last) : parent)->SetHasChild(true);
    TBxChildBand* child = (last ? static_cast<TBxCustomBand*>(last) : parent)->ChildBand();
    child->Size()->SetHeight(height);
    child->SetPrintOrder(order);
    return child;
  }
  // A text control on a band (or the report), at `top` within it.
  TextPrintable* Text(TWinControl* parent, const String& text, double top = 0, double left = 0) {
    auto* control = new TextPrintable(Owner() ? Owner() : this);
    control->SetParent(parent);
    control->Size()->SetUnits(TBxUnit::Native);
    control->Size()->SetLeft(left);
    control->Size()->SetTop(top);
    control->Size()->SetWidth(300);
    control->Size()->SetHeight(40);
    control->Text = text;
    return control;
  }
  TallPrintable* Tall(TBxCustomBand* band, int lines, double lineHeight = 50, const String& prefix = u"L") {
    auto* control = new TallPrintable(Owner() ? Owner() : this);
    control->SetParent(band);
    control->Size()->SetUnits(TBxUnit::Native);
    control->Size()->SetTop(0);
    control->Size()->SetHeight(lineHeight);
    control->Band = band;
    control->Lines = lines;
    control->LineHeight = lineHeight;
    control->Prefix = prefix;
    return control;
  }
  void Place(TBxCustomBand* band, int times = 1) {
    for (int i = 0; i < times; ++i) Controller_->Script.push_back([band](TCustomBrisaRep& r) { r.PlaceBand(band); });
  }
  void Step(std::function<void(TCustomBrisaRep&)> step) { Controller_->Script.push_back(std::move(step)); }
};

// What a filter is told, in order.
class CallFilter : public bxtest::RecordingFilter {
 public:
  std::vector<std::string> Calls;
  bool Streams = false;
  bool GetStreaming() const override { return Streams; }
  void Start(int w, int h, TFont* font) override {
    TBxExportFilter::Start(w, h, font);
    Calls.push_back("Start " + std::to_string(w) + "x" + std::to_string(h));
  }
  void NewPage() override { Calls.push_back("NewPage"); }
  void EndPage() override { Calls.push_back("EndPage"); }
  void Finish() override {
    TBxExportFilter::Finish();
    Calls.push_back("Finish");
  }
  void AcceptBand(TControl* band, double x, double y, double expanded) override {
    Calls.push_back("Band " + os::StringToUtf8(static_cast<TComponent*>(band)->Name()) + " " +
                    std::to_string(int(x)) + "," + std::to_string(int(y)) + " +" + std::to_string(int(expanded)));
  }
  void TextOut(double, double, TFont*, TColor, TAlignment, const String& text) override {
    Calls.push_back("Text " + os::StringToUtf8(text));
  }
  void AcceptGraphic(double x, double y, TControl* control) override {
    bxtest::RecordingFilter::AcceptGraphic(x, y, control);
    Calls.push_back("Graphic");
  }
};

class BxReportRunTest : public bxtest::ReportFixture {
 protected:
  std::unique_ptr<TComponent> owner_ = std::make_unique<TComponent>(nullptr);
  std::unique_ptr<ScriptReport> report_{new ScriptReport(owner_.get())};
  ScriptReport& R() { return *report_; }

  // Runs the report to metafiles and reads every page back.
  std::vector<Page> Run(ScriptReport& report) {
    report.SetBxPrinter(std::make_unique<TBxPrinter>(&report));
    report.CreateReport(false);
    std::vector<Page> pages;
    TBxPrinter& printer = *report.BxPrinter();
    for (int i = 1; i <= printer.PageCount(); ++i)
      if (std::unique_ptr<TMetafile> page = printer.GetPage(i)) pages.push_back(ReadPage(*page));
    return pages;
  }
  std::vector<Page> Run() { return Run(R()); }
};

std::vector<std::vector<String>> AllTexts(const std::vector<Page>& pages) {
  std::vector<std::vector<String>> texts;
  for (const Page& page : pages) texts.push_back(Texts(page));
  return texts;
}

using Lines = std::vector<std::vector<String>>;

// ---- pages, headers and footers ----

// Three details of 1000 on pages of 2770 between margins: header 300 and
// footer 300 leave room for two details a page.
TEST_F(BxReportRunTest, PageHeadersAndFootersFollowTheOptions) {
  struct Case {
    bool FirstPageHeader, LastPageFooter;
    Lines Expected;
  } cases[] = {
      {true, true, {{u"H", u"D", u"D", u"F"}, {u"H", u"D", u"F"}}},
      {false, true, {{u"D", u"D", u"F"}, {u"H", u"D", u"F"}}},
      {true, false, {{u"H", u"D", u"D", u"F"}, {u"H", u"D"}}},
      {false, false, {{u"D", u"D", u"F"}, {u"H", u"D"}}},
  };
  for (const Case& c : cases) {
    ScriptReport report(owner_.get());
    TBrisaReportOptions options;
    if (c.FirstPageHeader) options.Include(TBrisaReportOption::FirstPageHeader);
    if (c.LastPageFooter) options.Include(TBrisaReportOption::LastPageFooter);
    report.SetOptions(options);
    report.Text(report.Band(rbPageHeader, 300), u"H");
    report.Text(report.Band(rbPageFooter, 300), u"F");
    TBxCustomBand* detail = report.TextBand(rbDetail, 1000, u"D");
    report.Place(detail, 3);
    const std::vector<Page> pages = Run(report);
    EXPECT_EQ(AllTexts(pages), c.Expected) << c.FirstPageHeader << c.LastPageFooter;
    // The footer sits on the bottom margin: 2970 - 100 - 300.
    if (const Call* footer = FindText(pages[0], u"F")) {
      EXPECT_EQ(footer->Y1, Px(2570));
    }
    // Page 1 starts at the top margin when it has no header.
    EXPECT_EQ(FindText(pages[0], u"D")->Y1, Px(c.FirstPageHeader ? 400 : 100));
  }
}

TEST_F(BxReportRunTest, TitleTakesItsRoomOnPageOneInEveryColumn) {
  R().Page()->SetColumns(2);
  R().Page()->SetColumnSpace(100);
  TBxCustomBand* title = R().TextBand(rbTitle, 500, u"T");
  R().Text(R().Band(rbPageHeader, 200), u"H");
  TBxCustomBand* detail = R().TextBand(rbDetail, 1000, u"=PAGENUMBER+'/'+COLUMNNUMBER");
  R().Place(title);
  R().Place(detail, 5);
  const std::vector<Page> pages = Run();
  ASSERT_EQ(pages.size(), 2u);
  // Column 1: title 300..800, details at 800 and 1800; column 2 starts
  // below the title's room: 800 and 1800; page 2 from under the header.
  const int columnStep = (2100 - 200 - 100) / 2 + 100;
  EXPECT_EQ(Texts(pages[0]), (std::vector<String>{u"H", u"T", u"1/1", u"1/1", u"1/2", u"1/2"}));
  std::vector<const Call*> details;
  for (const Call& c : pages[0])
    if (c.Kind == "text" && c.Text.size() == 3) details.push_back(&c);
  ASSERT_EQ(details.size(), 4u);
  EXPECT_EQ(details[0]->Y1, Px(800));
  EXPECT_EQ(details[2]->Y1, Px(800));
  EXPECT_EQ(details[2]->X1, Px(100 + columnStep));
  EXPECT_EQ(Texts(pages[1]), (std::vector<String>{u"H", u"2/1"}));
  EXPECT_EQ(FindText(pages[1], u"2/1")->Y1, Px(300));
}

TEST_F(BxReportRunTest, BottomAlignedSummarySitsOnTheFooterOrTheMargin) {
  for (bool lastPageFooter : {true, false}) {
    ScriptReport report(owner_.get());
    TBrisaReportOptions options{TBrisaReportOption::FirstPageHeader};
    if (lastPageFooter) options.Include(TBrisaReportOption::LastPageFooter);
    report.SetOptions(options);
    TBxCustomBand* footer = report.TextBand(rbPageFooter, 200, u"F");
    // A disabled child adds nothing to the footer's room; its own enabled
    // child still does.
    TBxChildBand* disabled = report.Child(footer, 150, cboAfterParent);
    disabled->SetEnabled(false);
    TBxChildBand* grandChild = report.Child(footer, 100, cboAfterParent);
    report.Text(grandChild, u"FC");
    TBxCustomBand* detail = report.TextBand(rbDetail, 300, u"D");
    TBxCustomBand* summary = report.Band(rbSummary, 400);
    summary->AlignToBottom = true;
    report.Text(summary, u"S");
    report.Place(detail);
    report.Step([&](TCustomBrisaRep& r) { EXPECT_EQ(r.FPageFooterSize, 300); });
    report.Place(summary);
    const std::vector<Page> pages = Run(report);
    ASSERT_EQ(pages.size(), 1u);
    // The summary ends on the footer's top (2970 - 100 - 300) or, without a
    // last footer, on the bottom margin.
    EXPECT_EQ(FindText(pages[0], u"S")->Y1, Px(lastPageFooter ? 2570 - 400 : 2870 - 400));
    EXPECT_EQ(FindText(pages[0], u"F") != nullptr, lastPageFooter);
    if (lastPageFooter) {
      ASSERT_TRUE(FindText(pages[0], u"FC"));
      EXPECT_EQ(FindText(pages[0], u"FC")->Y1, Px(2570 + 200));
    }
  }
}

// A bottom-aligned band that opens the run begins page 1 and sits on its
// bottom; it is not printed before any page exists.
TEST_F(BxReportRunTest, BottomAlignedBandBeginsTheFirstPage) {
  TBrisaReportOptions options{TBrisaReportOption::FirstPageHeader, TBrisaReportOption::LastPageFooter};
  R().SetOptions(options);
  R().Text(R().Band(rbPageFooter, 200), u"F");
  TBxCustomBand* title = R().TextBand(rbTitle, 400, u"T");
  title->AlignToBottom = true;
  TBxCustomBand* detail = R().TextBand(rbDetail, 300, u"D");
  R().Place(title);
  R().Place(detail);
  const std::vector<Page> pages = Run();
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_TRUE(FindText(pages[0], u"T"));
  // On the footer's top: 2970 - 100 - 200 - 400.
  EXPECT_EQ(FindText(pages[0], u"T")->Y1, Px(2270));
  EXPECT_EQ(Texts(pages[0]), (std::vector<String>{u"T", u"F"}));
  EXPECT_EQ(Texts(pages[1]), (std::vector<String>{u"D", u"F"}));
}

// A summary that gave up the last page's footer room but still has to break
// leaves a page behind it whose footer keeps its place above the margin.
TEST_F(BxReportRunTest, FooterKeepsItsPlaceWhenABottomSummaryBreaks) {
  for (int columns : {1, 2}) {
    ScriptReport report(owner_.get());
    report.SetOptions(TBrisaReportOptions{TBrisaReportOption::FirstPageHeader});
    report.Page()->SetColumns(columns);
    report.Text(report.Band(rbPageFooter, 300), u"F");
    TBxCustomBand* detail = report.TextBand(rbDetail, 1000, u"D");
    TBxCustomBand* summary = report.TextBand(rbSummary, 900, u"S");
    summary->AlignToBottom = true;
    report.Place(detail, 2);
    report.Place(summary);
    const std::vector<Page> pages = Run(report);
    ASSERT_EQ(pages.size(), 2u) << columns;
    EXPECT_EQ(Texts(pages[0]), (std::vector<String>{u"D", u"D", u"F"})) << columns;
    ASSERT_TRUE(FindText(pages[0], u"F"));
    // 2970 - 100 - 300, not on the bottom margin.
    EXPECT_EQ(FindText(pages[0], u"F")->Y1, Px(2570)) << columns;
    // The last page has no footer.
    EXPECT_EQ(Texts(pages[1]), (std::vector<String>{u"S"})) << columns;
  }
}

// A bottom-aligned band that is disabled or vetoed prints nothing and so
// moves nothing: the bands after it keep their place and no page is added.
TEST_F(BxReportRunTest, ABottomAlignedBandNotPrintedMovesNothing) {
  struct Case {
    int Columns;
    bool Veto;
  } cases[] = {{1, false}, {2, false}, {2, true}};
  for (const Case& c : cases) {
    ScriptReport report(owner_.get());
    report.Page()->SetColumns(c.Columns);
    TBxCustomBand* summary = report.TextBand(rbSummary, 400, u"S");
    summary->AlignToBottom = true;
    if (c.Veto)
      summary->BeforePrint = [](TBxCustomBand*, bool& print) { print = false; };
    else
      summary->SetEnabled(false);
    TBxCustomBand* detail = report.TextBand(rbDetail, 300, u"D");
    report.Place(detail);
    report.Place(summary);
    report.Place(detail);
    const std::vector<Page> pages = Run(report);
    EXPECT_EQ(AllTexts(pages), (Lines{{u"D", u"D"}})) << c.Columns << c.Veto;
    if (c.Veto) continue;
    // Without the veto the place is known before the band is placed.
    std::vector<int> tops;
    for (const Call& call : pages[0])
      if (call.Kind == "text") tops.push_back(call.Y1);
    EXPECT_EQ(tops, (std::vector<int>{Px(100), Px(400)})) << c.Columns;
  }
}

// ---- columns ----

TEST_F(BxReportRunTest, ColumnsColByColAndRowByRow) {
  struct Case {
    TBxPrintOrder Order;
    Lines Expected;
  } cases[] = {
      // Column by column: three columns, then page 2 in column 1. The
      // column header of the first column is the controller's to print.
      {TBxPrintOrder::ColByCol, {{u"1.1", u"1.1", u"C2", u"1.2", u"1.2", u"C3", u"1.3", u"1.3"},
                                 {u"C1", u"2.1"}}},
      // Row by row the controller lays out the columns: bands never break.
      {TBxPrintOrder::RowByRow, {{u"1.1", u"1.1", u"1.1", u"1.1", u"1.1", u"1.1", u"1.1"}}},
  };
  for (const Case& c : cases) {
    ScriptReport report(owner_.get());
    report.Page()->SetColumns(3);
    report.Page()->SetPrintOrder(c.Order);
    report.Text(report.Band(rbColumnHeader, 100), u"=('C'+COLUMNNUMBER)");
    TBxCustomBand* detail = report.TextBand(rbDetail, 1300, u"=PAGENUMBER+'.'+COLUMNNUMBER");
    report.Place(detail, 7);
    EXPECT_EQ(AllTexts(Run(report)), c.Expected) << int(c.Order);
  }
}

// ---- forced breaks ----

TEST_F(BxReportRunTest, ForcedBreaks) {
  // A forced page after the title is absorbed; the next one breaks.
  {
    ScriptReport report(owner_.get());
    TBxCustomBand* title = report.TextBand(rbTitle, 200, u"T");
    TBxCustomBand* group = report.Band(rbGroupHeader, 200);
    group->ForceNewPage = true;
    report.Text(group, u"G");
    report.Place(title);
    report.Step([](TCustomBrisaRep& r) { r.NoForceNewPage = true; });
    report.Place(group, 2);
    EXPECT_EQ(AllTexts(Run(report)), (Lines{{u"T", u"G"}, {u"G"}}));
  }
  // The first forced column break in column 1 stays in place; the next ones
  // break.
  {
    ScriptReport report(owner_.get());
    report.Page()->SetColumns(2);
    TBxCustomBand* detail = report.Band(rbDetail, 200);
    detail->ForceNewColumn = true;
    report.Text(detail, u"=PAGENUMBER+'.'+COLUMNNUMBER");
    TBxCustomBand* plain = report.TextBand(rbGroupFooter, 200, u"P");
    report.Place(plain);
    report.Place(detail, 3);
    EXPECT_EQ(AllTexts(Run(report)), (Lines{{u"P", u"1.1", u"1.2"}, {u"2.1"}}));
  }
}

// ---- linked bands, keeping on one page, measuring beforehand ----

TEST_F(BxReportRunTest, LinkKeepOnOnePageAndPrecalculatedBackground) {
  // 2770 of room: two details of 1000 leave 770. A band of 500 linked to one
  // of 400 breaks; alone it would fit.
  {
    ScriptReport report(owner_.get());
    TBxCustomBand* detail = report.TextBand(rbDetail, 1000, u"D");
    TBxCustomBand* linked = report.TextBand(rbGroupHeader, 500, u"L");
    TBxCustomBand* next = report.Band(rbGroupFooter, 400);
    linked->SetLinkBand(next);
    report.Place(detail, 2);
    report.Place(linked);
    EXPECT_EQ(AllTexts(Run(report)), (Lines{{u"D", u"D"}, {u"L"}}));
  }
  // A band of 100 whose control needs 10 lines of 100: kept on one page it
  // moves to page 2 whole; otherwise it breaks after 7 lines.
  for (bool keep : {true, false}) {
    ScriptReport report(owner_.get());
    TBxCustomBand* detail = report.Band(rbDetail, 1000);
    TBxCustomBand* memo = report.Band(rbGroupHeader, 100);
    memo->KeepOnOnePage = keep;
    report.Tall(memo, 10, 100);
    report.Place(detail, 2);
    report.Place(memo);
    const std::vector<Page> pages = Run(report);
    ASSERT_EQ(pages.size(), 2u) << keep;
    EXPECT_EQ(Texts(pages[0]).size(), keep ? 0u : 7u);
    EXPECT_EQ(Texts(pages[1]).size(), keep ? 10u : 3u);
  }
  // The background covers the measured height with PreCaluculateBandHeight.
  for (bool measure : {false, true}) {
    ScriptReport report(owner_.get());
    TBxCustomBand* memo = report.Band(rbDetail, 100);
    memo->SetColor(clYellow);
    memo->PreCaluculateBandHeight = measure;
    report.Tall(memo, 3, 100);
    report.Place(memo);
    const std::vector<Page> pages = Run(report);
    ASSERT_EQ(pages.size(), 1u);
    const Call* fill = nullptr;
    for (const Call& c : pages[0])
      if (c.Kind == "fill" && c.Color == clYellow) fill = &c;
    ASSERT_TRUE(fill);
    // Measured: the control's 300 and the band's pixel below it.
    EXPECT_EQ(fill->Y2, measure ? bx::Rounded((400 + 254 / 96.0) * 96 / 254) : Px(200)) << measure;
  }
}

// ---- backgrounds, report printables and the frame ----

TEST_F(BxReportRunTest, BackgroundsReportPrintablesAndFrame) {
  R().BackgroundColor = clAqua;
  R().Frame()->SetDrawTop(true);
  R().Frame()->SetDrawLeft(true);
  auto* image = new TBxImage(owner_.get());
  image->SetParent(&R());
  image->SetName(u"Back");
  image->Size()->SetUnits(TBxUnit::Native);
  image->Size()->SetLeft(100);
  image->Size()->SetTop(100);
  image->Size()->SetWidth(500);
  image->Size()->SetHeight(500);
  TBitmap bitmap(4, 4);
  bitmap.Canvas()->Brush()->SetColor(clRed);
  bitmap.Canvas()->FillRect(Rect(0, 0, 4, 4));
  image->Picture()->SetGraphic(&bitmap);
  R().SetBackImageControl(u"Back");
  R().Text(&R(), u"On the report", 2800, 100);
  TBxCustomBand* opaque = R().Band(rbDetail, 200);
  opaque->SetColor(clLime);
  TBxCustomBand* clear = R().Band(rbGroupFooter, 200);
  clear->SetColor(clFuchsia);
  clear->TransparentBand = true;
  R().Place(opaque);
  R().Place(clear);
  R().Place(opaque, 20);
  const std::vector<Page> pages = Run();
  ASSERT_EQ(pages.size(), 2u);
  for (const Page& page : pages) {
    // First the page colour over the whole page, then the picture stretched
    // into its box.
    ASSERT_GE(page.size(), 2u);
    EXPECT_EQ(page[0].Kind, "rect");
    EXPECT_EQ(page[0].Color, clAqua);
    EXPECT_EQ(page[0].X2, Px(2100));
    EXPECT_EQ(page[1].Kind, "image");
    EXPECT_EQ(page[1].X1, Px(100));
    EXPECT_EQ(page[1].X2 - page[1].X1, Px(500));
    int fuchsia = 0, lime = 0;
    for (const Call& c : page) fuchsia += c.Kind == "fill" && c.Color == clFuchsia, lime += c.Kind == "fill" && c.Color == clLime;
    EXPECT_EQ(fuchsia, 0);
    EXPECT_GT(lime, 0);
    // The report's own printable on every page, the frame at the margins.
    EXPECT_TRUE(FindText(page, u"On the report"));
    bool topEdge = false;
    for (const Call& c : page) topEdge |= c.Kind == "fill" && c.Y1 == Px(100) && c.X1 == Px(100) && c.X2 == Px(2000);
    EXPECT_TRUE(topEdge);
  }
}

// ---- child bands ----

TEST_F(BxReportRunTest, ChildBandsBeforeAfterAndBoth) {
  struct Case {
    TCBPrintOrder Order;
    bool Veto;
    std::vector<String> Expected;
  } cases[] = {
      {cboBeforeParent, false, {u"C", u"P"}},
      {cboAfterParent, false, {u"P", u"C"}},
      {cboBeforeAndAfter, false, {u"C", u"P", u"C"}},
      {cboAfterParent, true, {u"C"}},
      {cboBeforeParent, true, {}},
  };
  for (const Case& c : cases) {
    ScriptReport report(owner_.get());
    TBxCustomBand* lead = report.TextBand(rbGroupHeader, 100, u"");
    TBxCustomBand* parent = report.TextBand(rbDetail, 100, u"P");
    report.Text(report.Child(parent, 100, c.Order), u"C");
    if (c.Veto) parent->BeforePrint = [](TBxCustomBand*, bool& print) { print = false; };
    std::vector<bool> printed;
    parent->AfterPrint = [&](TBxCustomBand*, bool bandPrinted) { printed.push_back(bandPrinted); };
    report.Place(lead);
    report.Place(parent);
    const std::vector<Page> pages = Run(report);
    ASSERT_EQ(pages.size(), 1u);
    std::vector<String> texts = Texts(pages[0]);
    texts.erase(texts.begin());
    EXPECT_EQ(texts, c.Expected) << c.Order << c.Veto;
    EXPECT_EQ(printed, std::vector<bool>{!c.Veto});
  }
}

// ---- stretching ----

// A detail band of 50 whose control needs 250 (five lines of 50), with 120
// left on the page: two lines fit, the band breaks, three follow on page 2.
TEST_F(BxReportRunTest, StretchingBandContinuesOnTheNextPage) {
  CallFilter filter;
  TBxCustomBand* filler = R().Band(rbGroupHeader, 2650);
  TBxCustomBand* detail = R().Band(rbDetail, 50);
  detail->SetName(u"Memo");
  TallPrintable* memo = R().Tall(detail, 5, 50, u"M");
  R().Text(R().Band(rbPageHeader, 0), u"");
  R().Place(filler);
  R().Place(detail);
  const std::vector<Page> pages = Run();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(Texts(pages[0]), (std::vector<String>{u"M1", u"M2"}));
  EXPECT_EQ(Texts(pages[1]), (std::vector<String>{u"M3", u"M4", u"M5"}));
  EXPECT_EQ(FindText(pages[1], u"M3")->Y1, Px(100));
  EXPECT_EQ(memo->Passes, 2);
  EXPECT_EQ(detail->Size()->NativeLength(), 50);

  // The filter gets the band once, after the last pass, with its growth,
  // at the position where its placement began (the first band's is before
  // the first page).
  ScriptReport exported(owner_.get());
  TBxCustomBand* filler2 = exported.Band(rbGroupHeader, 2650);
  filler2->SetName(u"Filler");
  TBxCustomBand* detail2 = exported.Band(rbDetail, 50);
  detail2->SetName(u"Memo2");
  exported.Tall(detail2, 5, 50);
  exported.Place(filler2);
  exported.Place(detail2);
  exported.SetExportFilter(&filter);
  exported.FinalPass = false;
  Run(exported);
  std::vector<std::string> bands;
  for (const std::string& call : filter.Calls)
    if (call.rfind("Band ", 0) == 0) bands.push_back(call);
  EXPECT_EQ(bands, (std::vector<std::string>{"Band Filler 100,-1 +0", "Band Memo2 100,2750 +100"}));
}

// ---- export ----

TEST_F(BxReportRunTest, ExportHandsEveryPageToTheFilterAndDrawsNothing) {
  CallFilter filter;
  R().BackgroundColor = clSilver;
  R().Frame()->SetDrawBottom(true);
  TBxCustomBand* detail = R().Band(rbDetail, 1500);
  detail->SetName(u"Det");
  detail->SetColor(clYellow);
  R().Text(detail, u"D");
  // A frame line across the band; its pen dashed, its brush solid.
  auto* line = new TBxShape(owner_.get());
  line->SetParent(detail);
  line->Size()->SetLeft(500), line->Size()->SetTop(30), line->Size()->SetWidth(20), line->Size()->SetHeight(50);
  line->SetShape(bxsVertLine);
  line->SetTag(1000);
  line->Pen()->SetStyle(psDash);
  TBxCustomBand* clear = R().Band(rbGroupFooter, 100);
  clear->SetName(u"Clear");
  clear->SetColor(clFuchsia);
  clear->TransparentBand = true;
  R().Place(detail, 3);
  R().Place(clear);
  R().SetExportFilter(&filter);
  R().FinalPass = false;
  // To the 600-dpi printer, whose job keeps what was drawn on it.
  R().SetBxPrinter(std::make_unique<TBxPrinter>(&R()));
  R().BxPrinter()->SetDestination(bxdPrinter);
  R().CreateReport(false);
  // The printer began page 1 only, nothing was drawn on it, and its job
  // was aborted.
  EXPECT_EQ(R().BxPrinter()->PageCount(), 1);
  ASSERT_EQ(backEnd_->Jobs.size(), 1u);
  EXPECT_TRUE(backEnd_->Jobs[0]->Aborted);
  ASSERT_EQ(backEnd_->Jobs[0]->Pages.size(), 1u);
  EXPECT_TRUE(ReadPage(*backEnd_->Jobs[0]->Pages[0]).empty());
  std::vector<std::string> order;
  for (const std::string& call : filter.Calls)
    if (call != "Graphic") order.push_back(call);
  EXPECT_EQ(order, (std::vector<std::string>{"Start 2100x2970", "EndPage", "NewPage", "Text D", "Band Det 100,-1 +0",
                                             "EndPage", "NewPage", "Text D", "Band Det 100,1600 +0", "EndPage",
                                             "NewPage", "Text D", "Band Det 100,1600 +0", "Band Clear 100,1600 +0",
                                             "EndPage", "Finish"}));
  // A transparent band hands no background.
  for (const bxtest::HandedGraphic& g : filter.Graphics) EXPECT_NE(g.BrushColor, clFuchsia);
  // Shapes in screen pixels: device extents over 600/96, truncated. The
  // page colour over the page, then the band's colour over the band.
  auto device = [](double native) { return bx::Rounded(native * 600 / 254); };
  auto screen = [](int extent) { return int(extent / 6.25); };
  ASSERT_GE(filter.Graphics.size(), 2u);
  const bxtest::HandedGraphic& pageColour = filter.Graphics[0];
  EXPECT_EQ(pageColour.BrushColor, clSilver);
  EXPECT_EQ(pageColour.X, 0);
  EXPECT_EQ(pageColour.Width, screen(device(2100)));
  EXPECT_EQ(pageColour.Width, 793);  // 793.76: truncated, not rounded
  EXPECT_EQ(pageColour.Height, screen(device(2970)));
  const bxtest::HandedGraphic& band = filter.Graphics[1];
  EXPECT_EQ(band.BrushColor, clYellow);
  EXPECT_EQ(band.PenStyle, psClear);
  EXPECT_EQ(band.X, device(100));
  EXPECT_EQ(band.Y, device(100));
  EXPECT_EQ(band.Width, screen(device(2000) - device(100)));
  EXPECT_EQ(band.Height, screen(device(1600) - device(100)));
  // The frame line goes across the band with a solid pen and no brush; the
  // control keeps its own look and place.
  // (The control also hands itself as it prints, with its own look.)
  std::vector<bxtest::HandedGraphic> lines;
  for (const bxtest::HandedGraphic& g : filter.Graphics)
    if (g.Control == line && g.PenStyle == psSolid) lines.push_back(g);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].X, device(600));
  EXPECT_EQ(lines[0].Y, device(100));
  EXPECT_EQ(lines[0].Top, device(100));
  EXPECT_EQ(lines[0].Height, device(1601) - device(100));
  EXPECT_EQ(lines[0].PenStyle, psSolid);
  EXPECT_EQ(lines[0].BrushStyle, bsClear);
  EXPECT_EQ(line->Pen()->Style(), psDash);
  EXPECT_EQ(line->Brush()->Style(), bsSolid);
  EXPECT_EQ(line->Size()->Native(TBxPrintableSize::kTop), 30);
  EXPECT_EQ(line->Size()->Native(TBxPrintableSize::kHeight), 50);
}

// ---- ends of a run ----

TEST_F(BxReportRunTest, VetoOpensNoDocument) {
  int asked = 0;
  R().BeforePrint = [&](TObject*, bool& print) { ++asked, print = false; };
  R().Place(R().Band(rbDetail, 100));
  R().SetBxPrinter(std::make_unique<TBxPrinter>(&R()));
  R().CreateReport(false);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(R().BxPrinter()->Status(), mpReady);
  EXPECT_TRUE(R().Available);
}

TEST_F(BxReportRunTest, AnExceptionClosesTheRunAndReachesTheCaller) {
  TBxCustomBand* detail = R().Band(rbDetail, 2000);
  TextPrintable* text = R().Text(detail, u"D");
  TextPrintable* onReport = R().Text(&R(), u"R");
  text->BeforeDraw = [&] {
    if (R().PageNumber == 2) throw EBxError(u"damaged");
  };
  R().Place(detail, 3);
  R().SetVisible(true);
  bool sawDataSets = false;
  R().Step([&](TCustomBrisaRep& r) { sawDataSets = r.AllDataSets() != nullptr; });
  R().Place(detail);
  R().SetBxPrinter(std::make_unique<TBxPrinter>(&R()));
  EXPECT_THROW(R().CreateReport(false), EBxError);
  EXPECT_TRUE(R().Available);
  EXPECT_TRUE(R().Visible());
  EXPECT_EQ(R().AllDataSets(), nullptr);
  EXPECT_EQ(R().Units(), TBxUnit::Native);
  EXPECT_FALSE(onReport->IsPrinting());
  EXPECT_FALSE(R().Functions()->Prepared());
  // The document was ended with the pages so far, and the report runs again.
  EXPECT_EQ(R().BxPrinter()->Status(), mpFinished);
  EXPECT_EQ(R().BxPrinter()->PageCount(), 2);
  text->BeforeDraw = nullptr;
  EXPECT_EQ(Run().size(), 4u);
  EXPECT_TRUE(sawDataSets);
}

// A printable that fails to let go of its run still leaves every other one,
// the controller and the environments unprepared; its error reaches the
// caller.
TEST_F(BxReportRunTest, AFailingUnprepareStillUnpreparesTheRest) {
  class Stubborn : public TextPrintable {
   public:
    using TextPrintable::TextPrintable;
    void Unprepare() override {
      TextPrintable::Unprepare();
      throw EBxError(u"stuck");
    }
  };
  TBxCustomBand* detail = R().TextBand(rbDetail, 300, u"D");
  auto* stubborn = new Stubborn(owner_.get());
  stubborn->SetParent(detail);
  TextPrintable* after = R().Text(detail, u"A");
  R().Place(detail);
  R().SetBxPrinter(std::make_unique<TBxPrinter>(&R()));
  EXPECT_THROW(R().CreateReport(false), EBxError);
  EXPECT_FALSE(after->IsPrinting());
  EXPECT_FALSE(R().Functions()->Prepared());
  EXPECT_TRUE(R().Available);
  EXPECT_EQ(R().BxPrinter()->Status(), mpFinished);
  EXPECT_EQ(R().BxPrinter()->PageCount(), 1);
}

TEST_F(BxReportRunTest, CancelFromAnotherThreadAbortsTheDocument) {
  R().Text(R().Band(rbPageFooter, 100), u"F");
  TBxCustomBand* detail = R().TextBand(rbDetail, 1000, u"D");
  std::atomic<bool> placed{false}, cancelled{false};
  R().Place(detail, 2);
  R().Step([&](TCustomBrisaRep&) {
    placed = true;
    while (!cancelled) std::this_thread::yield();
  });
  R().Place(detail, 10);
  std::thread canceller([&] {
    while (!placed) std::this_thread::yield();
    R().Cancel();
    cancelled = true;
  });
  const std::vector<Page> pages = Run();
  canceller.join();
  // The cancelled run keeps page 1 as it was when the run stopped: no
  // footer was placed after the cancel.
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(Texts(pages[0]), (std::vector<String>{u"D", u"D"}));
  EXPECT_TRUE(R().Cancelled);
  EXPECT_TRUE(R().Available);
  // Cancel while idle does nothing.
  ScriptReport idle(owner_.get());
  idle.Cancel();
  EXPECT_FALSE(idle.Cancelled);
}

// The last report of a composite run that is cancelled adds no final page
// footer either, and the composite's document is aborted.
TEST_F(BxReportRunTest, CancelledLastCompositePartPrintsNoFooter) {
  R().Text(R().Band(rbPageFooter, 100), u"F");
  TBxCustomBand* detail = R().TextBand(rbDetail, 300, u"D");
  R().Place(detail);
  R().Step([](TCustomBrisaRep& r) { r.Cancel(); });
  R().Place(detail);
  // As the composite hands its document to its last report.
  R().SetBxPrinter(std::make_unique<TBxPrinter>(&R()));
  TBxPrinter& printer = *R().BxPrinter();
  printer.BeginDoc();
  R().CurrentY = -1;
  R().PageNumber = 0;
  R().SetTag(999);
  R().CreateReport(true);
  EXPECT_TRUE(R().Cancelled);
  EXPECT_EQ(printer.Status(), mpFinished);
  ASSERT_EQ(printer.PageCount(), 1);
  EXPECT_EQ(Texts(ReadPage(*printer.GetPage(1))), (std::vector<String>{u"D"}));
}

// A run whose printer cannot begin its document (it is in use by another
// document) fails without closing that document.
TEST_F(BxReportRunTest, ARunThatCannotOpenItsDocumentLeavesThePrinterAlone) {
  R().Place(R().TextBand(rbDetail, 300, u"D"));
  R().SetBxPrinter(std::make_unique<TBxPrinter>(&R()));
  TBxPrinter& printer = *R().BxPrinter();
  printer.BeginDoc();
  printer.NewPage();
  for (bool finalPass : {true, false}) {
    R().FinalPass = finalPass;
    EXPECT_THROW(R().CreateReport(false), EBxError);
    EXPECT_EQ(printer.Status(), mpBusy) << finalPass;
    EXPECT_TRUE(R().Available);
  }
  printer.EndDoc();
  EXPECT_EQ(printer.PageCount(), 1);
}

// ---- page shapes ----

TEST_F(BxReportRunTest, LandscapeAndCustomPagesStopAboveTheFooter) {
  struct Case {
    TBxPaperSize Paper;
    int Width, Length;  // the custom page as printed
    int PrintedLength;
  } cases[] = {
      {TBxPaperSize::A4, 0, 0, 2100},
      {TBxPaperSize::Custom, 3000, 1500, 1500},
  };
  for (const Case& c : cases) {
    ScriptReport report(owner_.get());
    if (c.Paper == TBxPaperSize::Custom) {
      report.Page()->SetPaperSize(TBxPaperSize::Custom);
      report.Page()->SetOrientation(poLandscape);
      report.Page()->SetWidth(c.Width);
      report.Page()->SetLength(c.Length);
    } else {
      report.Page()->SetOrientation(poLandscape);
    }
    report.Text(report.Band(rbPageFooter, 200), u"F");
    TBxCustomBand* detail = report.TextBand(rbDetail, 300, u"D");
    report.Place(detail, 12);
    const std::vector<Page> pages = Run(report);
    ASSERT_GE(pages.size(), 2u);
    // Room on a page: length - 200 margins - 200 footer.
    const size_t perPage = size_t((c.PrintedLength - 400) / 300);
    EXPECT_EQ(Texts(pages[0]).size(), perPage + 1) << int(c.Paper);
    int lowest = 0;
    for (const Call& call : pages[0])
      if (call.Kind == "text" && call.Text == u"D") lowest = std::max(lowest, call.Y1);
    EXPECT_LE(lowest + Px(300), Px(c.PrintedLength - 300) + 1);
    EXPECT_EQ(FindText(pages[0], u"F")->Y1, Px(c.PrintedLength - 300));
  }
}

// ---- layouts that would never end ----

TEST_F(BxReportRunTest, BrokenLayoutsEndWithBoundedPages) {
  // A page header that does not fit above a large footer is printed where
  // it is, not broken for ever.
  {
    ScriptReport report(owner_.get());
    report.Text(report.Band(rbPageHeader, 1500), u"H");
    report.Text(report.Band(rbPageFooter, 1500), u"F");
    report.Text(report.Band(rbColumnHeader, 100), u"C");
    TBxCustomBand* detail = report.TextBand(rbDetail, 100, u"D");
    report.Place(detail, 3);
    EXPECT_EQ(AllTexts(Run(report)),
              (Lines{{u"H", u"D", u"F"}, {u"H", u"C", u"D", u"F"}, {u"H", u"C", u"D", u"F"}}));
  }
  // Header and footer leave less room than a page's band needs: at the
  // top of a fresh column on a later page it prints where it is instead of
  // leaving that page empty.
  {
    ScriptReport report(owner_.get());
    report.Text(report.Band(rbPageHeader, 1000), u"H");
    report.Text(report.Band(rbPageFooter, 1000), u"F");
    TBxCustomBand* detail = report.TextBand(rbDetail, 500, u"D");
    TBxCustomBand* big = report.TextBand(rbGroupFooter, 1000, u"B");
    report.Place(detail);
    report.Step([](TCustomBrisaRep& r) { r.NewColumn(); });
    report.Place(big);
    EXPECT_EQ(AllTexts(Run(report)), (Lines{{u"H", u"D", u"F"}, {u"H", u"B", u"F"}}));
  }
  // A printable that can never print a line (taller than any page) gives up
  // on a fresh page, and a header that stretches drops what does not fit.
  {
    ScriptReport report(owner_.get());
    TBxCustomBand* header = report.Band(rbPageHeader, 100);
    report.Tall(header, 100, 100, u"H");
    TBxCustomBand* detail = report.Band(rbDetail, 100);
    TallPrintable* stuck = report.Tall(detail, 1, 5000, u"S");
    report.Place(detail, 2);
    const std::vector<Page> pages = Run(report);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(Texts(pages[0]).size(), 27u);  // 2770 of room: 27 lines of 100
    EXPECT_FALSE(FindText(pages[1], u"S1"));
    EXPECT_EQ(stuck->Passes, 3);
  }
  // Zero and negative heights, no room between the margins, more columns
  // than fit, huge sizes: every run ends with a bounded number of pages.
  struct Case {
    double Height, Margin;
    int Columns;
    double Footer;
  } cases[] = {
      {0, 100, 1, 0}, {-500, 100, 1, 0}, {300, 2000, 1, 0}, {300, 100, 100000, 0},
      {1e12, 100, 1, 0}, {300, 100, 1, 1e12}, {300, 100, 3, -1e12},
  };
  for (const Case& c : cases) {
    ScriptReport report(owner_.get());
    for (int m : {TBxPage::kTopMargin, TBxPage::kBottomMargin, TBxPage::kLeftMargin, TBxPage::kRightMargin})
      report.Page()->SetValue(m, c.Margin);
    report.Page()->SetColumns(c.Columns);
    report.Page()->SetColumnSpace(100);
    report.Text(report.Band(rbPageHeader, 100), u"H");
    report.Band(rbPageFooter, c.Footer);
    report.Text(report.Band(rbColumnHeader, 100), u"C");
    TBxCustomBand* detail = report.TextBand(rbDetail, c.Height, u"D");
    report.Place(detail, 20);
    const std::vector<Page> pages = Run(report);
    EXPECT_GE(pages.size(), 1u);
    EXPECT_LE(pages.size(), 21u) << c.Height << " " << c.Margin << " " << c.Columns << " " << c.Footer;
  }
}

// ---- golden pages ----

// A banded report of two pages: page colour and frame, a coloured page
// header with a frame line, a title with a shape and a picture, details in
// two columns with frames and frame lines, and a page footer.
void BuildBandedReport(ScriptReport& report) {
  report.Page()->SetColumns(2);
  report.Page()->SetColumnSpace(100);
  report.BackgroundColor = TColor(0xF0FAFF);
  TBxFrame frame;
  frame.SetDrawTop(true), frame.SetDrawBottom(true), frame.SetDrawLeft(true), frame.SetDrawRight(true);
  frame.SetWidth(2);
  report.Frame()->Assign(frame);

  TBxCustomBand* header = report.Band(rbPageHeader, 200);
  header->SetColor(TColor(0xFFE0C0));
  header->Frame()->SetDrawBottom(true);
  report.Text(header, u"Header", 50, 50);
  TBxCustomBand* title = report.Band(rbTitle, 600);
  title->SetColor(TColor(0xC0FFFF));
  auto* circle = new TBxShape(report.Owner());
  circle->SetParent(title);
  circle->Size()->SetUnits(TBxUnit::Native);
  circle->Size()->SetLeft(100), circle->Size()->SetTop(100), circle->Size()->SetWidth(400), circle->Size()->SetHeight(400);
  circle->SetShape(bxsCircle);
  circle->Brush()->SetColor(clRed);
  auto* image = new TBxImage(report.Owner());
  image->SetParent(title);
  image->Size()->SetUnits(TBxUnit::Native);
  image->Size()->SetLeft(700), image->Size()->SetTop(100), image->Size()->SetWidth(400), image->Size()->SetHeight(400);
  image->SetStretch(true);
  TBitmap bitmap(8, 8);
  for (int q = 0; q < 4; ++q) {
    static const TColor kColours[] = {clRed, clLime, clBlue, clYellow};
    bitmap.Canvas()->Brush()->SetColor(kColours[q]);
    bitmap.Canvas()->FillRect(Bounds(q % 2 * 4, q / 2 * 4, 4, 4));
  }
  image->Picture()->SetGraphic(&bitmap);

  TBxCustomBand* detail = report.Band(rbDetail, 250);
  detail->SetColor(clWhite);
  detail->Frame()->Assign(frame);
  report.Text(detail, u"=PAGENUMBER+'.'+COLUMNNUMBER", 50, 50);
  auto* line = new TBxShape(report.Owner());
  line->SetParent(detail);
  line->Size()->SetUnits(TBxUnit::Native);
  line->Size()->SetLeft(500), line->Size()->SetTop(0), line->Size()->SetWidth(20), line->Size()->SetHeight(50);
  line->SetShape(bxsVertLine);
  line->Pen()->SetWidth(3);
  line->Pen()->SetColor(clNavy);
  line->SetTag(1000);

  TBxCustomBand* footer = report.Band(rbPageFooter, 150);
  footer->SetColor(TColor(0xE0E0E0));
  report.Text(footer, u"Footer", 30, 50);
  report.Place(title);
  report.Place(detail, 30);
}

using bxtest::Differing;
using bxtest::Played;

// The pages played at 96 dpi match the stored pictures: at most 0.5 % of
// the pixels may differ by more than 48 in a channel (fonts and
// anti-aliasing vary a little between machines). The pages of a run go to
// gui-test-output as report-run-page<n>.png; copying them over
// tests/data/report-run-page<n>.png makes them the new golden pages.
TEST_F(BxReportRunTest, GoldenPagesOfABandedReport) {
  BuildBandedReport(R());
  R().SetBxPrinter(std::make_unique<TBxPrinter>(&R()));
  R().CreateReport(false);
  TBxPrinter& printer = *R().BxPrinter();
  ASSERT_EQ(printer.PageCount(), 2);
  for (int n = 1; n <= 2; ++n) {
    std::unique_ptr<TMetafile> page = printer.GetPage(n);
    ASSERT_TRUE(page);
    const QImage played = Played(*page);
    const QString name = QString("report-run-page%1.png").arg(n);
    EXPECT_TRUE(bxtest::SaveScreenshot(played, name));
    QImage golden(QString(zeltest::SourceRoot()) + "/report/engine/tests/data/" + name);
    EXPECT_FALSE(golden.isNull()) << name.toStdString();
    EXPECT_LE(Differing(played, golden.convertToFormat(QImage::Format_RGB32), 48), 0.005) << name.toStdString();
  }
}

// ---- two runs at once ----

TEST_F(BxReportRunTest, TwoReportsOnTwoThreadsGiveTheirOwnPages) {
  auto pagesOf = [](TBxPrinter& printer) {
    std::vector<std::vector<uint8_t>> pages;
    for (int i = 1; i <= printer.PageCount(); ++i)
      if (std::unique_ptr<TMetafile> page = printer.GetPage(i)) pages.push_back(page->Data());
    return pages;
  };
  auto build = [&](ScriptReport& report, int which) {
    if (which == 0) {
      BuildBandedReport(report);
    } else {
      report.Page()->SetColumns(3);
      report.Text(report.Band(rbPageFooter, 300), u"=('Page '+PAGENUMBER)");
      TBxCustomBand* detail = report.Band(rbDetail, 400);
      report.Tall(detail, 3, 200);
      report.Place(detail, 25);
    }
    report.SetBxPrinter(std::make_unique<TBxPrinter>(&report));
  };
  std::vector<std::vector<uint8_t>> alone[2];
  for (int which = 0; which < 2; ++which) {
    ScriptReport report(owner_.get());
    build(report, which);
    report.CreateReport(false);
    alone[which] = pagesOf(*report.BxPrinter());
    ASSERT_GE(alone[which].size(), 2u);
  }
  ScriptReport first(owner_.get()), second(owner_.get());
  build(first, 0);
  build(second, 1);
  std::thread a([&] { first.CreateReport(false); });
  std::thread b([&] { second.CreateReport(false); });
  a.join();
  b.join();
  EXPECT_EQ(pagesOf(*first.BxPrinter()), alone[0]);
  EXPECT_EQ(pagesOf(*second.BxPrinter()), alone[1]);
}

}  // namespace
