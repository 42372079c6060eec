// Rich text: the RTF reader (what it keeps, what it refuses), plain text in
// the ANSI code page, and format range over page rectangles, recorded into
// metafiles so the drawn text can be read back from the text records.
//
// The fuzz round mutates the fixture and reads and lays out every result.
// ZEL_GFX_FUZZ_ITERATIONS sets a longer round.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "platform/graphics/GfxEmf.h"
#include "platform/graphics/GfxMetafile.h"
#include "platform/graphics/GfxRichText.h"
#include "platform/graphics/GfxRtfReader.h"
#include "platform/graphics/tests/GfxTestSupport.h"
#include "platform/os/OsCodePage.h"

namespace {

// Bold, colour, a 1250 hex escape (0xF5 is "ő") and a unicode escape with
// its fallback character ("\u369?" is "ű"), over several paragraphs.
const std::string kFixture =
    "{\\rtf1\\ansi\\ansicpg1250\\deff0{\\fonttbl{\\f0\\fnil\\fcharset238 Arial;}{\\f1\\froman Times New Roman;}}"
    "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
    "{\\*\\generator Msftedit 5.41;}\\viewkind4\\uc1\\pard\\lang1038\\f0\\fs20 "
    "Foglalkoz\\'e1s: \\b gy\\'f5ri munk\\'e1s\\b0 , \\cf1 piros sz\\u246?veg\\cf0  \\u369?r\\'e1s.\\par "
    "\\pard\\qj\\li360 A le\\'edr\\'e1s hosszabb bekezd\\'e9s, amely t\\'f6bb sorra t\\'f6rik a keskeny "
    "t\\'e9glalapban, \\i d\\'f5lt \\i0 \\cf2 k\\'e9k\\cf0  \\ul al\\'e1h\\'fazott\\ulnone  sz\\'f6veggel.\\par "
    "\\pard\\qc\\f1\\fs28 K\\'f6z\\'e9pre\\line igaz\\'edtott\\tab sor\\par "
    "\\pard\\sb120\\sa120 Utols\\'f3 bekezd\\'e9s \\strike \\'e1th\\'fazva\\strike0  v\\'e9ge.\\par}";

struct ReadCase {
  const char* name;
  std::string input;
  std::u16string text;
};

TEST(GfxRtfReaderTest, ReadsTextOfTheSubset) {
  const std::vector<ReadCase> cases = {
      {"paragraphs and escapes", "{\\rtf1\\ansi\\ansicpg1250 a\\'f5b\\par c\\u369?d\\par}", u"aőb\rcűd\r"},
      {"skip count 2 and 0", "{\\rtf1 \\uc2\\u337\\'3f\\'3fx\\uc0\\u337 y}", u"őxőy"},
      {"negative unicode", "{\\rtf1 \\u-3913?}", u"\uF0B7"},
      {"fallback skip stops at a group", "{\\rtf1 \\uc3\\u337{a}b}", u"őab"},
      {"symbols", "{\\rtf1 \\{x\\}\\\\\\~\\line\\tab\\emdash}", u"{x}\\\u00A0\u000B\t\u2014"},
      {"destinations skipped", "{\\rtf1{\\info{\\title T}}{\\*\\unknown{x}y}{\\stylesheet{s}}z}", u"z"},
      {"text after the document ignored", "{\\rtf1 a}b{c}", u"a"},
      {"binary run with braces skipped", "{\\rtf1 a\\bin3 {}}b}", u"ab"},
      // "\bin" with its data is one unit of a fallback: its data must not
      // be read as text or as group marks.
      {"binary run as the fallback of a unicode escape", "{\\rtf1\\uc1\\u337\\bin2 }}x}", u"őx"},
      {"font charset decides the code page",
       "{\\rtf1\\ansicpg1250{\\fonttbl{\\f0\\fcharset0 A;}{\\f1\\fcharset238 B;}}\\f0\\'f5\\f1\\'f5}", u"õő"},
      {"literal 8-bit bytes", "{\\rtf1\\ansicpg1250 \xf5\xfb}", u"őű"},
      {"line ends in the source are not text", "{\\rtf1 a\r\nb\\\r\nc}", u"ab\rc"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRichDocument doc;
    TRichReadResult r = doc.Load(c.input, 1250);
    EXPECT_TRUE(r.Ok) << os::StringToUtf8(r.Error);
    EXPECT_EQ(doc.Text(), c.text);
    EXPECT_EQ(doc.TextLength(), int(c.text.size()));
  }
}

TEST(GfxRtfReaderTest, PlainTextIsReadInTheAnsiCodePage) {
  TRichDocument doc;
  EXPECT_TRUE(doc.Load("Els\xf5 sor\r\nm\xe1sodik \xfb\nharmadik", 1250).Ok);
  EXPECT_EQ(doc.Text(), u"Első sor\rmásodik ű\rharmadik");
  EXPECT_EQ(doc.Paragraphs().size(), 3u);
  EXPECT_FALSE(TRichDocument::IsRtf(" {\\rtf1}"));
}

TEST(GfxRtfReaderTest, KeepsFormats) {
  TRichDocument doc;
  ASSERT_TRUE(doc.Load(kFixture, 1250).Ok);
  const auto& paras = doc.Paragraphs();
  ASSERT_EQ(paras.size(), 5u);
  EXPECT_EQ(paras[0].Text, u"Foglalkozás: győri munkás, piros szöveg űrás.");
  auto formatAt = [&](size_t para, std::u16string_view needle) {
    size_t at = paras[para].Text.find(needle);
    EXPECT_NE(at, String::npos);
    const TRichRun* found = nullptr;
    for (const TRichRun& run : paras[para].Runs)
      if (run.Start <= at) found = &run;
    return found->Format;
  };
  EXPECT_TRUE(formatAt(0, u"győri").Bold);
  EXPECT_FALSE(formatAt(0, u"piros").Bold);
  EXPECT_EQ(formatAt(0, u"piros").Color, RGBColor(255, 0, 0));
  EXPECT_EQ(formatAt(0, u"Foglalkozás").FontName, u"Arial");
  EXPECT_EQ(formatAt(0, u"Foglalkozás").HalfPoints, 20);
  EXPECT_TRUE(formatAt(1, u"dőlt").Italic);
  EXPECT_TRUE(formatAt(1, u"aláhúzott").Underline);
  EXPECT_EQ(formatAt(1, u"kék").Color, RGBColor(0, 0, 255));
  EXPECT_EQ(paras[1].Format.Align, TRichAlign::Justify);
  EXPECT_EQ(paras[1].Format.LeftIndent, 360);
  EXPECT_EQ(paras[2].Format.Align, TRichAlign::Center);
  EXPECT_EQ(formatAt(2, u"Középre").FontName, u"Times New Roman");
  EXPECT_EQ(paras[3].Format.SpaceBefore, 120);
  EXPECT_TRUE(formatAt(3, u"áthúzva").StrikeOut);
}

TEST(GfxRtfReaderTest, DamagedInputGivesAClearErrorAndKeepsTheText) {
  struct Case {
    const char* name;
    std::string input;
    const char16_t* error;
    std::u16string text;
  };
  const std::vector<Case> cases = {
      {"group not closed", "{\\rtf1 abc{\\b d", u"not closed", u"abcd"},
      {"nesting too deep", "{\\rtf1 a" + std::string(100000, '{') + "x", u"nested too deeply", u"a"},
      {"number too long", "{\\rtf1 a\\fs123456789012 b}", u"parameter too long", u"a"},
      {"control word too long", "{\\rtf1 a\\" + std::string(40, 'q') + " b}", u"control word too long", u"a"},
      {"hex escape cut short", "{\\rtf1 ab\\'4", u"cut short", u"ab"},
      {"bad hex digits", "{\\rtf1 ab\\'zz}", u"cut short", u"ab"},
      {"backslash at the end", "{\\rtf1 ab\\", u"inside a control word", u"ab"},
      {"binary run past the end", "{\\rtf1 ab\\bin999 x}", u"binary data", u"ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRichDocument doc;
    TRichReadResult r = doc.Load(c.input, 1250);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find(c.error), String::npos) << os::StringToUtf8(r.Error);
    EXPECT_LE(r.Offset, c.input.size());
    EXPECT_EQ(doc.Text(), c.text);
  }
  // The largest parameter that is read is clamped, not refused.
  TRichDocument doc;
  EXPECT_TRUE(doc.Load("{\\rtf1\\fs2147483647\\li-2147483648\\uc2147483647\\u2147483647 a}", 1250).Ok);
}

// The text records of a metafile, in order.
std::vector<std::u16string> TextRecords(const TMetafile& page, std::vector<int>* xs = nullptr) {
  std::vector<std::u16string> out;
  page.EnumerateRecords([&](const TEmfRecord& r) {
    if (r.Type != emf::EMR_EXTTEXTOUTW || r.Bytes.size() < 76) return true;
    uint32_t count = 0, offset = 0;
    int32_t x = 0;
    std::memcpy(&x, r.Bytes.data() + 36, 4);
    std::memcpy(&count, r.Bytes.data() + 44, 4);
    std::memcpy(&offset, r.Bytes.data() + 48, 4);
    if (offset + uint64_t(count) * 2 > r.Bytes.size()) return true;
    std::u16string s(count, u'\0');
    std::memcpy(s.data(), r.Bytes.data() + offset, count * 2);
    out.push_back(s);
    if (xs) xs->push_back(x);
    return true;
  });
  return out;
}

class GfxFormatRangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gfxtest::EnsureQt();
    ASSERT_TRUE(doc_.Load(kFixture, 1250).Ok);
    printer_.DpiX = printer_.DpiY = 600;
  }

  // Draws from `cp` into a page of `rc` (twips) recorded at 600 dpi.
  int DrawPage(int cp, const TRect& rc, TMetafile& page, bool render = true) {
    page.SetMMWidth(21000);
    page.SetMMHeight(29700);
    TMetafileCanvas canvas(page, printer_);
    TFormatRange range;
    range.Target = &canvas;
    range.Reference = printer_;
    range.Rc = rc;
    range.RcPage = Rect(0, 0, 11906, 16838);
    range.CpMin = cp;
    int next = doc_.FormatRange(range, render);
    canvas.Finish();
    return next;
  }

  TRichDocument doc_;
  gfx::TDeviceCaps printer_;
};

TEST_F(GfxFormatRangeTest, PagesJoinToTheWholeTextAndDrawWhatTheyClaim) {
  const TRect rc = Rect(1440, 1440, 1440 + 4320, 1440 + 1600);  // 3 x 1.1 inches
  const String text = doc_.Text();
  int cp = 0;
  String joined;
  int pages = 0;
  while (cp < doc_.TextLength()) {
    SCOPED_TRACE(pages);
    TMetafile measured, page;
    int measuredNext = DrawPage(cp, rc, measured, false);
    int next = DrawPage(cp, rc, page);
    ASSERT_GT(next, cp);
    EXPECT_EQ(measuredNext, next);
    EXPECT_TRUE(TextRecords(measured).empty());
    String part = doc_.TextRange(cp, next);
    // What the page drew is its part without paragraph ends, tabs and line breaks.
    String expected;
    for (char16_t c : part)
      if (c != u'\r' && c != u'\t' && c != u'\u000B') expected.push_back(c);
    String drawn;
    for (const std::u16string& s : TextRecords(page)) drawn += s;
    EXPECT_EQ(drawn, expected);
    joined += part;
    cp = next;
    ++pages;
  }
  EXPECT_EQ(joined, text);
  EXPECT_GE(pages, 2);
  EXPECT_NE(joined.find(u"győri"), String::npos);
  EXPECT_NE(joined.find(u"űrás"), String::npos);
}

TEST_F(GfxFormatRangeTest, RectangleTooLowTakesNothingAndWholeTextFits) {
  TMetafile page;
  EXPECT_EQ(DrawPage(0, Rect(0, 0, 4320, 50), page), 0);
  EXPECT_EQ(DrawPage(5, Rect(0, 0, 4320, 50), page), 5);
  EXPECT_EQ(DrawPage(0, Rect(0, 0, 11000, 16000), page), doc_.TextLength());
  // Measuring without a target works and agrees.
  TFormatRange range;
  range.Reference = printer_;
  range.Rc = Rect(1440, 1440, 1440 + 4320, 1440 + 1600);
  int measured = doc_.FormatRange(range, true);
  TMetafile other;
  EXPECT_EQ(measured, DrawPage(0, range.Rc, other));
  // A range that ends early stops there.
  range.Rc = Rect(0, 0, 11000, 16000);
  range.CpMax = 10;
  EXPECT_EQ(doc_.FormatRange(range, false), 10);
}

// Layout is kept between measures of the same text; a document measured
// over and over must answer as a fresh one does after its width, its
// resolution, its starting point, its text or only its formats changed.
TEST_F(GfxFormatRangeTest, KeptLayoutFollowsWidthResolutionStartAndText) {
  struct Step {
    std::string rtf;  // loaded before measuring when not empty
    int width, dpi, cpMin, bottom;
    std::u16string append;  // appended to the last paragraph before measuring
  };
  const std::string longer = std::string("{\\rtf1 ") + std::string(60, 'a') + " " + std::string(60, 'b') + "\\par rest}";
  const std::string bigger = std::string("{\\rtf1\\fs48 ") + std::string(60, 'a') + " " + std::string(60, 'b') + "\\par rest}";
  const std::string indented =
      std::string("{\\rtf1\\fs48\\li900 ") + std::string(60, 'a') + " " + std::string(60, 'b') + "\\par rest}";
  const std::vector<Step> steps{
      {"", 4320, 600, 0, 1600, u""},       {"", 4320, 600, 0, 900, u""},
      {"", 2000, 600, 0, 1600, u""},       {"", 2000, 96, 0, 1600, u""},
      {"", 2000, 96, 37, 1600, u""},       {"", 2000, 96, 0, 1600, u""},
      {longer, 2000, 96, 0, 1600, u""},    {"", 2000, 96, 0, 16000, u""},
      {"", 2000, 96, 0, 16000, u" tovább szöveg szöveg szöveg szöveg"},
      // The same text and paragraphs, only larger or indented.
      {bigger, 2000, 96, 0, 1600, u""},    {indented, 2000, 96, 0, 1600, u""},
  };
  std::string loaded = kFixture;
  std::vector<std::u16string> appended;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const Step& s = steps[i];
    if (!s.rtf.empty()) {
      loaded = s.rtf;
      appended.clear();
      ASSERT_TRUE(doc_.Load(loaded, 1250).Ok);
    }
    if (!s.append.empty()) {
      appended.push_back(s.append);
      doc_.AppendText(s.append, {}, {});
    }
    TRichDocument fresh;  // new at every step: it keeps nothing from before
    ASSERT_TRUE(fresh.Load(loaded, 1250).Ok);
    for (const std::u16string& a : appended) fresh.AppendText(a, {}, {});
    TFormatRange range;
    range.Reference.DpiX = range.Reference.DpiY = s.dpi;
    range.CpMin = s.cpMin;
    // Rectangles of many heights, so that a line broken elsewhere, or one
    // of another height, changes where some rectangle stops.
    for (int bottom = 100; bottom <= s.bottom; bottom += std::max(100, s.bottom / 40)) {
      range.Rc = Rect(0, 0, s.width, bottom);
      const int expected = fresh.FormatRange(range, false);
      EXPECT_EQ(doc_.FormatRange(range, false), expected) << bottom;
    }
    EXPECT_EQ(doc_.TextLength(), fresh.TextLength());
  }
}

TEST_F(GfxFormatRangeTest, RangeEndingInsideALineDrawsOnlyTheRange) {
  ASSERT_TRUE(doc_.Load("{\\rtf1 Hello world\\par second}", 1250).Ok);
  struct Case {
    int cpMin, cpMax;
    std::u16string drawn;
  };
  for (const Case& c : std::vector<Case>{{0, 5, u"Hello"}, {6, 9, u"wor"}, {3, 14, u"lo worldse"}}) {
    SCOPED_TRACE(c.cpMax);
    TMetafile page;
    page.SetMMWidth(21000);
    page.SetMMHeight(29700);
    TMetafileCanvas canvas(page, printer_);
    TFormatRange range;
    range.Target = &canvas;
    range.Reference = printer_;
    range.Rc = Rect(0, 0, 11000, 16000);
    range.CpMin = c.cpMin;
    range.CpMax = c.cpMax;
    EXPECT_EQ(doc_.FormatRange(range, true), c.cpMax);
    canvas.Finish();
    std::u16string drawn;
    for (const std::u16string& s : TextRecords(page)) drawn += s;
    EXPECT_EQ(drawn, c.drawn);
  }
}

TEST_F(GfxFormatRangeTest, AlignmentPlacesTheLine) {
  // 2 inches wide at 600 dpi = 1200 pixels; the word is short.
  for (const char* align : {"\\ql", "\\qc", "\\qr"}) {
    SCOPED_TRACE(align);
    ASSERT_TRUE(doc_.Load(std::string("{\\rtf1") + align + " Sz\xf3}", 1250).Ok);
    TMetafile page;
    DrawPage(0, Rect(0, 0, 2880, 1440), page);
    std::vector<int> xs;
    std::vector<std::u16string> texts = TextRecords(page, &xs);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], u"Szó");
    gfx::TFontInstance font(TLogFont{-100, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 0, 0, u"Arial"});
    int width = font.TextWidth(u"Szó");  // 12 pt at 600 dpi
    int expected = std::string(align) == "\\ql" ? 0 : std::string(align) == "\\qc" ? (1200 - width) / 2 : 1200 - width;
    EXPECT_NEAR(xs[0], expected, 2);
  }
}

std::string Mutate(std::string d, std::mt19937& rng) {
  static const char* kPieces[] = {"{", "}", "\\", "\\'", "\\u", "\\uc9", "\\bin", "\\par", "\\*", "-",
                                  "99999", "\\fs", "\\f7", "\\cf3", "\\li-9000", "\\sl-1", "\\'f5", "\\line"};
  int edits = 1 + int(rng() % 6);
  for (int e = 0; e < edits && !d.empty(); ++e) {
    size_t at = rng() % d.size();
    switch (rng() % 5) {
      case 0: d[at] = char(rng() % 256); break;
      case 1: d.insert(at, kPieces[rng() % (sizeof kPieces / sizeof *kPieces)]); break;
      case 2: d.erase(at, 1 + rng() % 8); break;
      case 3: d.resize(at); break;
      default: {
        size_t len = std::min<size_t>(d.size() - at, 1 + rng() % 40);
        d.insert(rng() % d.size(), d.substr(at, len));
        break;
      }
    }
  }
  return d;
}

TEST(GfxRtfFuzzTest, MutatedFixturesReadAndLayOutSafely) {
  gfxtest::EnsureQt();
  int iterations = 400;
  if (const char* env = std::getenv("ZEL_GFX_FUZZ_ITERATIONS")) iterations = std::max(1, std::atoi(env));
  std::mt19937 rng(20240917);
  gfx::TDeviceCaps reference;
  reference.DpiX = reference.DpiY = 300;
  int damaged = 0;
  for (int i = 0; i < iterations; ++i) {
    std::string input = Mutate(kFixture, rng);
    TRichDocument doc;
    TRichReadResult r = doc.Load(input, 1250);
    if (!r.Ok) ++damaged;
    ASSERT_LE(r.Offset, input.size());
    // Bounded output: never more text than input bytes.
    ASSERT_LE(size_t(doc.TextLength()), input.size());
    // Lay it all out in pages; every page must take something or the
    // rectangle be too low for a line.
    TFormatRange range;
    range.Reference = reference;
    range.Rc = Rect(0, 0, 2880, 2880);
    int cp = 0;
    for (int page = 0; cp < doc.TextLength() && page <= doc.TextLength(); ++page) {
      range.CpMin = cp;
      int next = doc.FormatRange(range, false);
      ASSERT_GE(next, cp);
      if (next == cp) break;  // a line taller than the page
      cp = next;
    }
  }
  EXPECT_GT(damaged, 0);
  EXPECT_LT(damaged, iterations);
}

}  // namespace
