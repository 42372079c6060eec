// The rich text controls in report runs over the framework's in-memory data
// set: memo and blob fields holding RTF or plain text, recorded to
// metafiles at 96 dpi and read back page by page as their text records,
// fonts, colours and fills; stretching bands, continuing on later pages,
// the measured height of a band, and the pictures an export hands over.
#include "engine/testsupport/ZelSourceRoot.h"
#include "report/engine/BxRichText.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <map>

#include "platform/data/tests/MemDataSet.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/Streams.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxRound.h"
#include "report/engine/BxExtCtrls.h"
#include "report/engine/tests/BxGuiFixture.h"
#include "report/engine/tests/BxReportFixture.h"

namespace {

using memds::TMemDataSet;
using namespace emf;
using Bytes = std::vector<uint8_t>;

String U(const std::string& s) { return os::Utf8ToString(s); }

// The 32-bit words of a record after its type and size.
std::vector<int32_t> WordsOf(const TEmfRecord& r) {
  std::vector<int32_t> words;
  for (size_t at = 8; at + 4 <= r.Bytes.size(); at += 4) {
    int32_t w;
    std::memcpy(&w, r.Bytes.data() + at, 4);
    words.push_back(w);
  }
  return words;
}

String Joined(const TMetafile& page) {
  String all;
  for (const bxtest::TextRec& t : bxtest::TextsOf(page)) all += t.Text;
  return all;
}

// True when a brush or pen of the colour is made on the page.
bool MakesColour(const TMetafile& page, TColor colour) {
  bool found = false;
  page.EnumerateRecords([&](const TEmfRecord& r) {
    std::vector<int32_t> w = WordsOf(r);
    if (r.Type == EMR_CREATEBRUSHINDIRECT && w.size() > 2 && TColor(w[2]) == colour) found = true;
    if (r.Type == EMR_CREATEPEN && w.size() > 4 && TColor(w[4]) == colour) found = true;
    return !found;
  });
  return found;
}

// A filter that keeps the name and the metafile of every picture handed
// to it (the pictures are temporary).
class PictureFilter : public TBxExportFilter {
 public:
  struct Picture {
    String Name;
    String Text;
    double X = 0, Y = 0;
    int Width = 0, Height = 0;
  };
  std::vector<Picture> Pictures;
  void AcceptGraphic(double x, double y, TControl* control) override {
    // Band backgrounds arrive as shapes.
    auto* image = dynamic_cast<TBxImage*>(control);
    if (!image) return;
    auto* metafile = dynamic_cast<TMetafile*>(image->Picture()->Graphic());
    ASSERT_NE(metafile, nullptr);
    Pictures.push_back({image->Name(), Joined(*metafile), x, y, image->Width(), image->Height()});
  }
};

class BxRichTextTest : public bxtest::ReportFixture {
 protected:
  static constexpr int kTop = 100;  // the top margin (0.1 mm)

  void SetUp() override {
    bxtest::ReportFixture::SetUp();
    old_code_page_ = os::AnsiCodePage();
    os::SetAnsiCodePage(1250);
    Fresh();
  }
  // A new report over a new, empty data set.
  void Fresh() {
    owner_.reset();
    data_.reset();
    controls_ = 0;
    owner_ = std::make_unique<TComponent>(nullptr);
    report_ = new TBrisaRep(owner_.get());
    report_->SetUnits(TBxUnit::Native);
    for (int m : {TBxPage::kTopMargin, TBxPage::kBottomMargin, TBxPage::kLeftMargin, TBxPage::kRightMargin})
      report_->Page()->SetValue(m, 100);
    data_ = std::make_unique<TMemDataSet>(std::vector<memds::Column>{{u"ID", ftInteger},
                                                                     {u"MEMO", ftMemo},
                                                                     {u"BLOB", ftBlob},
                                                                     {u"NAME", ftString, 40}},
                                          u"Mem");
    data_->Open();
    report_->SetDataSet(data_.get());
  }
  void TearDown() override {
    owner_.reset();
    data_.reset();
    os::SetAnsiCodePage(old_code_page_);
    bxtest::ReportFixture::TearDown();
  }

  // A record with a memo text and blob bytes.
  void Row(const String& memo, const std::string& blob = {}) {
    data_->Append();
    data_->FieldByName(u"ID").SetAsInteger(data_->RecordCount() + 1);
    if (!memo.empty()) data_->FieldByName(u"MEMO").SetAsString(memo);
    if (!blob.empty())
      static_cast<TBlobField&>(data_->FieldByName(u"BLOB")).SetAsBytes(std::vector<uint8_t>(blob.begin(), blob.end()));
    data_->FieldByName(u"NAME").SetAsString(u"N");
    data_->Post();
  }
  TBxCustomBand* Detail(double height) {
    TBxCustomBand* band = report_->CreateBand(rbDetail);
    band->Size()->SetHeight(height);
    return band;
  }
  // A rich text control on the band at (100, 0), 800 wide.
  TBxDBRichText* Rich(TBxCustomBand* band, const String& field, double height) {
    auto* rich = new TBxDBRichText(owner_.get());
    rich->SetName(u"RichText" + os::IntToStr(++controls_));
    rich->SetParent(band);
    rich->Size()->SetUnits(TBxUnit::Native);
    rich->Size()->SetLeft(100);
    rich->Size()->SetTop(0);
    rich->Size()->SetWidth(800);
    rich->Size()->SetHeight(height);
    rich->Font()->SetName(u"Arial");
    rich->Font()->SetSize(10);
    rich->SetDataSet(data_.get());
    rich->SetDataField(field);
    return rich;
  }
  std::vector<std::unique_ptr<TMetafile>> Run() {
    report_->SetBxPrinter(std::make_unique<TBxPrinter>(report_));
    report_->CreateReport(false);
    std::vector<std::unique_ptr<TMetafile>> pages;
    for (int i = 1; i <= report_->BxPrinter()->PageCount(); ++i) pages.push_back(report_->BxPrinter()->GetPage(i));
    return pages;
  }
  // A plain text of `lines` numbered lines with Hungarian letters.
  static String LongText(int lines) {
    String text;
    for (int i = 1; i <= lines; ++i) {
      if (i > 1) text += u"\r\n";
      text += U("Sor ") + os::IntToStr(i) + U(": árvíztűrő tükörfúrógép ŐŰ");
    }
    return text;
  }
  // The document a control prints for `text`, for measuring by hand.
  static int FitsIn(const String& text, int bottomPixels, int topPixels = 0) {
    TBxRichEdit editor(nullptr);
    editor.Font()->SetName(u"Arial");
    editor.Font()->SetSize(10);
    editor.LoadText(text);
    TFormatRange range;
    range.Reference = gfx::ScreenDeviceCaps();
    range.Rc = Rect(0, topPixels * 15, 800 * 96 / 254 * 15, bottomPixels * 15);
    return editor.Document().FormatRange(range, false) >= editor.Document().TextLength();
  }

  std::unique_ptr<TComponent> owner_;
  TBrisaRep* report_ = nullptr;
  std::unique_ptr<TMemDataSet> data_;
  int controls_ = 0;
  int old_code_page_ = 1252;
};

// ---- what reaches the page ----

TEST_F(BxRichTextTest, MemoAndBlobTextsPrintWithTheirFormatsAndLoseNoLetter) {
  struct Case {
    const char* Name;
    String Memo;
    std::string Blob;
    const char16_t* Field;
    String Want;  // the page's texts joined
  } cases[] = {
      {"RTF, code page 1250 escapes", U("{\\rtf1\\ansi\\ansicpg1250 \\'f5 \\'fb \\'d5 \\'db}"), {}, u"MEMO", U("ő ű Ő Ű")},
      {"RTF, unicode escapes", U("{\\rtf1\\ansi \\u337?\\u369?\\u336?\\u368?}"), {}, u"MEMO", U("őűŐŰ")},
      {"RTF with the letters as they are", U("{\\rtf1\\ansi árvíztűrő ŐŰ}"), {}, u"MEMO", U("árvíztűrő ŐŰ")},
      {"plain Hungarian", U("Árvíztűrő tükörfúrógép\r\nŐŰ őű"), {}, u"MEMO", U("Árvíztűrő tükörfúrógépŐŰ őű")},
      {"RTF blob", {}, "{\\rtf1\\ansi\\ansicpg1250 \\'f5\\'fb\\'d5\\'db}", u"BLOB", U("őűŐŰ")},
      // ő ű Ő Ű in code page 1250.
      {"plain blob in code page 1250", {}, "\xf5\xfb\xd5\xdb", u"BLOB", U("őűŐŰ")},
      {"empty memo", {}, {}, u"MEMO", String()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Fresh();
    Row(c.Memo, c.Blob);
    Rich(Detail(200), c.Field, 200);
    auto pages = Run();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(Joined(*pages[0]), c.Want);
  }
}

TEST_F(BxRichTextTest, RtfBoldColoursSizesAndAlignmentReachTheRecords) {
  Row(U("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"
        "\\f0\\fs20 normal \\b bold\\b0 \\cf1 red\\cf0 \\fs48 big\\par\\qc centre\\par\\qr right}"));
  Rich(Detail(400), u"MEMO", 400);
  auto pages = Run();
  ASSERT_EQ(pages.size(), 1u);
  std::vector<int> weights, heights;
  std::vector<uint32_t> textColours;
  pages[0]->EnumerateRecords([&](const TEmfRecord& r) {
    std::vector<int32_t> w = WordsOf(r);
    if (r.Type == EMR_EXTCREATEFONTINDIRECTW && w.size() > 5) {
      heights.push_back(w[1]);
      weights.push_back(w[5]);
    }
    if (r.Type == EMR_SETTEXTCOLOR && !w.empty()) textColours.push_back(uint32_t(w[0]));
    return true;
  });
  EXPECT_NE(std::find(weights.begin(), weights.end(), 700), weights.end());
  EXPECT_NE(std::find(weights.begin(), weights.end(), 400), weights.end());
  EXPECT_NE(std::find(textColours.begin(), textColours.end(), 0x0000FFu), textColours.end());
  // 10 and 24 points at 96 dpi.
  EXPECT_NE(std::find(heights.begin(), heights.end(), -13), heights.end());
  EXPECT_NE(std::find(heights.begin(), heights.end(), -32), heights.end());
  const auto texts = bxtest::TextsOf(*pages[0]);
  auto x = [&](const String& text) {
    for (const auto& t : texts)
      if (t.Text.find(text) != String::npos) return t.X;
    ADD_FAILURE() << os::StringToUtf8(text);
    return 0;
  };
  // The control spans 200 to 1000 (0.1 mm): 76 to 378 pixels.
  EXPECT_EQ(x(u"normal"), 76);
  EXPECT_GT(x(u"centre"), 76 + 100);
  EXPECT_GT(x(u"right"), x(u"centre"));
  EXPECT_LT(x(u"right"), 378);
}

TEST_F(BxRichTextTest, AParentEditorsContentPrintsInsteadOfTheOwn) {
  Row(u"own");
  TBxDBRichText* rich = Rich(Detail(200), u"MEMO", 200);
  TBxRichEdit parent(nullptr);
  parent.SetPlainText(u"parent");
  rich->SetParentRichEdit(&parent);
  auto pages = Run();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(Joined(*pages[0]), u"parent");
}

// ---- stretching ----

TEST_F(BxRichTextTest, TheBandGrowsInFiveMillimetreStepsAndStopsWhenTheTextFits) {
  struct Case {
    int Lines;
  } cases[] = {{1}, {3}, {9}, {20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Lines);
    Fresh();
    const String text = LongText(c.Lines);
    Row(text);
    Row(u"NEXT");
    TBxDBRichText* rich = Rich(Detail(100), u"MEMO", 100);
    rich->SetAutoStretch(true);
    auto pages = Run();
    ASSERT_EQ(pages.size(), 1u);
    // The second record's band starts where the first one ended.
    int nextY = -1;
    for (const auto& t : bxtest::TextsOf(*pages[0]))
      if (t.Text == u"NEXT") nextY = t.Y;
    ASSERT_GE(nextY, 0);
    // Band top plus 100 plus n steps of 50 (0.1 mm), at 96 dpi; the text's
    // first baseline lies a little below the band's top.
    int steps = -1;
    for (int n = 0; n <= 60 && steps < 0; ++n) {
      const int bandBottom = bx::Rounded((kTop + 100 + 50 * n) * 96 / 254.0);
      if (nextY >= bandBottom && nextY < bx::Rounded((kTop + 150 + 50 * n) * 96 / 254.0)) steps = n;
    }
    ASSERT_GE(steps, 0) << nextY;
    // The fewest steps that hold the text: one step fewer does not.
    const int top = bx::Rounded(kTop * 96 / 254.0);
    EXPECT_TRUE(FitsIn(text, bx::Rounded((kTop + 100 + 50 * steps) * 96 / 254.0), top));
    if (steps > 0) {
      EXPECT_FALSE(FitsIn(text, bx::Rounded((kTop + 100 + 50 * (steps - 1)) * 96 / 254.0), top));
    }
    if (c.Lines == 1) EXPECT_EQ(steps, 0);
    EXPECT_EQ(Joined(*pages[0]), [&] {
      String s = text + u"NEXT";
      s.erase(std::remove(s.begin(), s.end(), u'\r'), s.end());
      s.erase(std::remove(s.begin(), s.end(), u'\n'), s.end());
      return s;
    }());
  }
}

TEST_F(BxRichTextTest, ALongTextGoesOnOnTheNextPagesFromTheFirstUnprintedCharacter) {
  const String text = LongText(400);
  Row(text);
  TBxDBRichText* rich = Rich(Detail(100), u"MEMO", 100);
  rich->SetAutoStretch(true);
  const TColor frameColour = TColor(0x00AB12CD);
  rich->Frame()->SetColor(frameColour);
  rich->Frame()->SetDrawTop(true);
  rich->Frame()->SetDrawBottom(true);
  auto pages = Run();
  ASSERT_GE(pages.size(), 3u);
  ASSERT_LE(pages.size(), 20u);
  String joined;
  for (const auto& page : pages) joined += Joined(*page);
  String want = text;
  want.erase(std::remove(want.begin(), want.end(), u'\r'), want.end());
  want.erase(std::remove(want.begin(), want.end(), u'\n'), want.end());
  EXPECT_EQ(joined, want);
  // Each page but the last is full: its last text sits near the bottom
  // margin (2870, 1085 pixels), less than two lines above it.
  for (size_t i = 0; i + 1 < pages.size(); ++i) {
    const auto texts = bxtest::TextsOf(*pages[i]);
    ASSERT_FALSE(texts.empty());
    EXPECT_GT(texts.back().Y, 1085 - 40) << i;
    // The frame is drawn only where the text did not stretch.
    EXPECT_FALSE(MakesColour(*pages[i], frameColour)) << i;
  }
}

TEST_F(BxRichTextTest, TheFrameIsDrawnWhenTheTextFitsWithoutStretching) {
  Row(u"short");
  TBxDBRichText* rich = Rich(Detail(100), u"MEMO", 100);
  rich->SetAutoStretch(true);
  const TColor frameColour = TColor(0x00AB12CD);
  rich->Frame()->SetColor(frameColour);
  rich->Frame()->SetDrawTop(true);
  auto pages = Run();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(MakesColour(*pages[0], frameColour));
}

TEST_F(BxRichTextTest, WithoutAutoStretchTheRestIsDropped) {
  const String text = LongText(50);
  Row(text);
  Row(u"NEXT");
  Rich(Detail(100), u"MEMO", 100);
  auto pages = Run();
  ASSERT_EQ(pages.size(), 1u);
  const String joined = Joined(*pages[0]);
  ASSERT_GE(joined.size(), 4u);
  EXPECT_EQ(joined.substr(joined.size() - 4), u"NEXT");
  const String printed = joined.substr(0, joined.size() - 4);
  EXPECT_FALSE(printed.empty());
  EXPECT_EQ(printed, U("Sor 1: árvíztűrő tükörfúrógép ŐŰSor 2: árvíztűrő tükörfúrógép ŐŰ"));
  // The next record's band follows at once: 100 + 100 (0.1 mm).
  for (const auto& t : bxtest::TextsOf(*pages[0]))
    if (t.Text == u"NEXT") EXPECT_LT(t.Y, bx::Rounded(250 * 96 / 254.0));
}

TEST_F(BxRichTextTest, APrecalculatedBandBackgroundCoversTheStretchedHeight) {
  const String text = LongText(12);
  Row(text);
  TBxCustomBand* band = Detail(100);
  const TColor bandColour = TColor(0x00C0FFEE);
  band->SetColor(bandColour);
  band->PreCaluculateBandHeight = true;
  TBxDBRichText* rich = Rich(band, u"MEMO", 100);
  rich->SetAutoStretch(true);
  auto pages = Run();
  ASSERT_EQ(pages.size(), 1u);
  // The band's background: the fill made with the band's brush.
  int fillBottom = -1;
  bool bandBrush = false;
  std::map<uint32_t, TColor> brushes;
  pages[0]->EnumerateRecords([&](const TEmfRecord& r) {
    std::vector<int32_t> w = WordsOf(r);
    if (r.Type == EMR_CREATEBRUSHINDIRECT) brushes[uint32_t(w[0])] = TColor(w[2]);
    if (r.Type == EMR_SELECTOBJECT && brushes.count(uint32_t(w[0]))) bandBrush = brushes[uint32_t(w[0])] == bandColour;
    if (r.Type == EMR_BITBLT && bandBrush && fillBottom < 0) fillBottom = w[5] + w[7];
    return true;
  });
  const auto texts = bxtest::TextsOf(*pages[0]);
  ASSERT_FALSE(texts.empty());
  // The last line's baseline lies inside the background, which ends within
  // a step (50, 19 pixels) and a line below it.
  EXPECT_GT(fillBottom, texts.back().Y);
  EXPECT_LT(fillBottom, texts.back().Y + 19 + 20);
}

TEST_F(BxRichTextTest, TheExpandedHeightIsInScreenPixels) {
  for (int lines : {1, 10, 30}) {
    SCOPED_TRACE(lines);
    TBxDBRichText rich(nullptr);
    rich.Size()->SetUnits(TBxUnit::Native);
    rich.Size()->SetWidth(800);
    rich.Size()->SetHeight(100);
    rich.Font()->SetName(u"Arial");
    rich.Font()->SetSize(10);
    rich.RichEdit()->LoadText(LongText(lines));
    double height = -1;
    rich.GetExpandedHeight(height);
    // At least the control's own 38 pixels, and the lines need about 16
    // pixels each at 10 points.
    EXPECT_GE(height, 37.0);
    EXPECT_GE(height, lines * 14.0);
    EXPECT_LE(height, std::max(38.0, lines * 16.0) + 19 + 1);
  }
}

// ---- export ----

TEST_F(BxRichTextTest, AnExportHandsPicturesNamedAfterTheControlHoldingThePrintedText) {
  const String text = LongText(150);
  Row(text);
  TBxDBRichText* rich = Rich(Detail(100), u"MEMO", 100);
  rich->SetAutoStretch(true);
  PictureFilter filter;
  report_->SetExportFilter(&filter);
  report_->FinalPass = false;
  auto pages = Run();
  report_->SetExportFilter(nullptr);
  ASSERT_GE(filter.Pictures.size(), 2u);
  String joined;
  int last = -1;
  for (const PictureFilter::Picture& p : filter.Pictures) {
    ASSERT_EQ(p.Name.rfind(rich->Name() + u"_", 0), 0u) << os::StringToUtf8(p.Name);
    const int number = std::stoi(os::StringToUtf8(p.Name.substr(rich->Name().size() + 1)));
    EXPECT_GT(number, last);
    last = number;
    EXPECT_EQ(p.X, bx::Rounded(200 * 96 / 254.0));
    EXPECT_GT(p.Width, 0);
    EXPECT_GT(p.Height, 0);
    joined += p.Text;
  }
  String want = text;
  want.erase(std::remove(want.begin(), want.end(), u'\r'), want.end());
  want.erase(std::remove(want.begin(), want.end(), u'\n'), want.end());
  EXPECT_EQ(joined, want);
}

// ---- a golden page ----

// The page played at 96 dpi matches the stored picture as the run's golden
// pages do: at most 0.5 % of the pixels may differ by more than 48 in a
// channel. The run writes its page to gui-test-output/richtext-page1.png;
// copying it over tests/data/richtext-page1.png makes it the new golden page.
TEST_F(BxRichTextTest, GoldenPageWithRichTextAndFittedPictures) {
  TBitmap bitmap(40, 20);
  static const TColor kColours[] = {clRed, clLime, clBlue, clYellow};
  for (int q = 0; q < 4; ++q) {
    bitmap.Canvas()->Brush()->SetColor(kColours[q]);
    bitmap.Canvas()->FillRect(Bounds(q % 2 * 20, q / 2 * 10, 20, 10));
  }
  TMemoryStream stream;
  bitmap.SaveToStream(stream);
  const Bytes picture = stream.Bytes();
  Row(U("{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red200\\green0\\blue0;\\red0\\green0\\blue160;}"
        "\\f0\\fs28\\b\\cf1 \\'c1rv\\'edzt\\'fbr\\'f5 t\\'fck\\'f6rf\\'far\\'f3g\\'e9p\\b0\\cf0\\par"
        "\\fs20 Norm\\'e1l sz\\'f6veg \\i d\\'f5lt\\i0 , \\ul al\\'e1h\\'fazott\\ulnone , \\cf2 k\\'e9k\\cf0 .\\par"
        "\\qc K\\'f6z\\'e9pre z\\'e1rt \\u336?\\u368?\\par\\qr Jobbra z\\'e1rt}"),
      std::string(picture.begin(), picture.end()));
  TBxCustomBand* band = Detail(700);
  band->SetColor(TColor(0xF0F8FF));
  TBxDBRichText* rich = Rich(band, u"MEMO", 300);
  rich->Frame()->SetDrawTop(true), rich->Frame()->SetDrawBottom(true);
  rich->Frame()->SetDrawLeft(true), rich->Frame()->SetDrawRight(true);
  const TFitMode modes[] = {fmProportional, fmKeepWidth, fmKeepHeight, fmInsideProp};
  for (int m = 0; m < 4; ++m) {
    auto* image = new TBxGrDBImage(owner_.get());
    image->SetParent(band);
    image->Size()->SetUnits(TBxUnit::Native);
    image->Size()->SetLeft(100 + m * 450);
    image->Size()->SetTop(350);
    image->Size()->SetWidth(m % 2 ? 300 : 400);
    image->Size()->SetHeight(m % 2 ? 300 : 200);
    image->SetFitMode(modes[m]);
    image->SetClipImage(m == 3);
    image->Frame()->SetDrawBottom(true);
    image->SetDataSet(data_.get());
    image->SetDataField(u"BLOB");
  }
  auto pages = Run();
  ASSERT_EQ(pages.size(), 1u);
  const QImage played = bxtest::Played(*pages[0]);
  EXPECT_TRUE(bxtest::SaveScreenshot(played, "richtext-page1.png"));
  QImage golden(QString(zeltest::SourceRoot()) + "/report/engine/tests/data/richtext-page1.png");
  ASSERT_FALSE(golden.isNull());
  EXPECT_LE(bxtest::Differing(played, golden.convertToFormat(QImage::Format_RGB32), 48), 0.005);
}

// ---- the editor ----

TEST_F(BxRichTextTest, TheEditorsLinesAreItsParagraphs) {
  TBxRichEdit editor(nullptr);
  EXPECT_EQ(editor.Lines()->Count(), 0);
  editor.SetPlainText(u"a\r\nb\nc");
  ASSERT_EQ(editor.Lines()->Count(), 3);
  EXPECT_EQ(editor.Lines()->Strings(1), u"b");
  editor.Lines()->Put(1, u"B");
  editor.Lines()->Insert(0, u"z");
  editor.Lines()->Delete(3);
  EXPECT_EQ(editor.Document().Text(), u"z\ra\rB");
  EXPECT_THROW(editor.Lines()->Put(7, u"x"), EListError);
  TMemoryStream stream(std::vector<uint8_t>{'{', '\\', 'r', 't', 'f', '1', ' ', 'x', '}'});
  editor.Lines()->LoadFromStream(stream);
  EXPECT_EQ(editor.Document().Text(), u"x");
  editor.Lines()->Clear();
  EXPECT_EQ(editor.Lines()->Count(), 0);
  EXPECT_EQ(bx::RtfEscaped(U("aő")), "a\\u337?");
  EXPECT_EQ(bx::RtfEscaped(u"\uFFFF"), "\\u-1?");
}

// A printable that breaks the run while it is armed, as a failing event
// handler or data source would.
class FailingPrintable : public TBxPrintable {
 public:
  using TBxPrintable::TBxPrintable;
  bool Armed = false;
  void Print(int, int) override {
    if (Armed) throw Exception(u"broken run");
  }
};

TEST_F(BxRichTextTest, ARunThatBrokeOffMidTextLeavesNothingForTheNextRun) {
  Row(LongText(400));
  TBxCustomBand* band = Detail(100);
  TBxDBRichText* rich = Rich(band, u"MEMO", 100);
  rich->SetAutoStretch(true);
  auto* failing = new FailingPrintable(owner_.get());
  failing->SetParent(band);
  failing->Armed = true;
  // The text printed its first page and waits to go on when the run breaks.
  EXPECT_THROW(Run(), Exception);
  failing->Armed = false;
  data_->First();
  data_->Edit();
  data_->FieldByName(u"MEMO").SetAsString(u"Masik");
  data_->Post();
  auto pages = Run();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(Joined(*pages[0]), u"Masik");
}

TEST_F(BxRichTextTest, RichTextThatCannotBeReadPrintsNothing) {
  struct Case {
    const char* Name;
    String Memo;
    std::string Blob;
    const char16_t* Field;
  } cases[] = {
      {"memo with a group left open", u"{\\rtf1\\ansi cut short", {}, u"MEMO"},
      {"memo ending in a hex escape", u"{\\rtf1\\ansi text \\'f", {}, u"MEMO"},
      {"blob with a group left open", {}, "{\\rtf1\\ansi cut short", u"BLOB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Fresh();
    Row(c.Memo, c.Blob);
    TBxDBRichText* rich = Rich(Detail(200), c.Field, 200);
    auto pages = Run();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(Joined(*pages[0]), String());
    // What is measured is what prints: an empty text.
    data_->First();
    rich->Prepare();
    String text = u"x";
    rich->GetFieldString(text);
    EXPECT_EQ(text, String());
    rich->Unprepare();
  }
}

TEST_F(BxRichTextTest, ADataSetFreedFirstIsForgotten) {
  TBxDBRichText rich(nullptr);
  {
    TMemDataSet data({{u"ID", ftInteger}}, u"Gone");
    rich.SetDataSet(&data);
    EXPECT_EQ(rich.DataSet(), &data);
  }
  EXPECT_EQ(rich.DataSet(), nullptr);
}

}  // namespace
