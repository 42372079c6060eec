// The PDF filter's file: object numbering, the header and trailer, fonts
// of the three font modes, the settings callers hand in and their bad
// input, the information object's escapes, code pages, concatenated runs,
// golden files of small reports (clock fixed), and what the poppler tools
// read back: text, fonts, document information and pixels. Every file a
// test writes goes through `pdftest::CheckPdf`.
//
// ZEL_UPDATE_PDF_GOLDEN=1 rewrites the golden files in the source tree
// (review the difference before committing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <fontconfig/fontconfig.h>

#include "platform/graphics/GfxFontEngine.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsTempDir.h"
#include "platform/os/Streams.h"
#include "report/engine/BxCtrls.h"
#include "report/engine/BxLabel.h"
#include "report/engine/tests/BxRunCommand.h"
#include "report/export/BxPDFFilt.h"
#include "report/export/tests/BxPdfCheck.h"
#include "report/export/tests/BxPdfFixture.h"

namespace {

using pdftest::AsText;
using pdftest::CheckPdf;

const TDateTime kWhen = EncodeDate(2026, 3, 14) + EncodeTime(9, 26, 53, 0);

// Takes ownership of the filter's stream, so the stream is freed when this returns. It rewinds to
// the start and reads every byte. If the filter holds no stream, the result is an empty vector.
std::vector<uint8_t> Written(TBxPDFDocumentFilter& filter) {
  std::unique_ptr<TStream> stream = filter.TakeStream();
  if (!stream) return {};
  // Rewinds first, so the read starts at the document's first byte whatever position the writing
  // left.
  stream->SetPosition(0);
  return stream->ReadAll();
}

// The code page setting is the process's: each test sets it and puts it back.
class CodePageScope {
 public:
  // The old value is read before the new one is set; the destructor puts it back. Because the
  // setting belongs to the process, a scope on one filter also governs documents built by other
  // filters, which is how the probe filter below works.
  CodePageScope(TBxPDFDocumentFilter& filter, const String& value) : filter_(filter), old_(filter.Codepage()) {
    filter.SetCodepage(value);
  }
  ~CodePageScope() { filter_.SetCodepage(old_); }

 private:
  TBxPDFDocumentFilter& filter_;
  String old_;
};

// A4 pages, the document written to memory.
void ToMemoryA4(TBxPDFDocumentFilter& filter) {
  // 595.28 by 841.89 points is A4 portrait.
  filter.SetPageParams(595.28, 841.89, 0, 0, 0);
  filter.CreateStream(String());
}

// A 12-point run at x 72. Tests that put two runs on a page give the second y 200, so they do not
// share the default line at 100.
TPDFItemRec TextItem(const String& face, bool bold, bool italic, const String& text, double y = 100) {
  TPDFItemRec item;
  item.ItemType = IT_TEXT;
  item.XPos = 72;
  item.YPos = y;
  item.FontName = face;
  item.FontSize = 12;
  item.fbold = bold;
  item.fItalic = italic;
  item.FText = text;
  return item;
}

// A filter with `pages` pages, the two fonts on each, written to memory.
std::vector<uint8_t> TwoFontDocument(TFontHandling handling, int pages) {
  // The fixed clock keeps the document the same from run to run.
  TBxPDFDocumentFilter filter;
  filter.SetClock([] { return kWhen; });
  filter.SetFontHandling(handling);
  ToMemoryA4(filter);
  for (int p = 0; p < pages; ++p) {
    // A break goes only between pages, so `pages` pages need `pages` - 1 IT_NEWPAGE items; for 2
    // pages that is one break.
    if (p > 0) {
      TPDFItemRec page;
      page.ItemType = IT_NEWPAGE;
      filter.AddItem(page);
    }
    TPDFItemRec a = TextItem(u"Arial", false, false, u"alpha");
    TPDFItemRec b = TextItem(u"Times New Roman", true, false, u"beta", 200);
    filter.AddItem(a);
    filter.AddItem(b);
  }
  filter.Finish();
  return Written(filter);
}

std::vector<int> ResourceNumbers(const std::string& text) {
  std::vector<int> out;
  // Matches two-space-indented resource entries such as "  /F01 8 0 R " and keeps the object
  // numbers in the order the file lists them. Only two-digit font names match.
  static const std::regex kFont(R"(  /F\d\d (\d+) 0 R )");
  for (std::sregex_iterator it(text.begin(), text.end(), kFont), end; it != end; ++it)
    out.push_back(std::stoi((*it)[1]));
  return out;
}

// The object numbers whose dictionary holds `what`.
std::vector<int> ObjectsWith(const std::string& text, const std::string& what) {
  std::vector<int> out;
  static const std::regex kObj(R"((\d+) 0 obj\r\n)");
  for (std::sregex_iterator it(text.begin(), text.end(), kObj), end; it != end; ++it) {
    // The body searched runs from just after the object header to the next "endobj". That span
    // includes stream data. When no "endobj" follows, find gives npos and substr takes the rest of
    // the file.
    const size_t start = size_t(it->position()) + size_t(it->length());
    const size_t stop = text.find("endobj", start);
    if (text.substr(start, stop - start).find(what) != std::string::npos) out.push_back(std::stoi((*it)[1]));
  }
  return out;
}

// Even with no items the document gets one page. The page is object 4 and its content is object 5.
// The content is "BT\r\nET\r\n": 2 + 2 + 2 + 2 = 8 bytes, hence /Length 8. The information object
// is 6 and the procedure set is 7. /Size 8 counts objects 0 through 7.
TEST(BxPDFFiltFile, EmptyRunHasOnePageAndNoFonts) {
  TBxPDFDocumentFilter filter;
  filter.SetClock([] { return kWhen; });
  filter.CreateStream(String());
  filter.Finish();
  const std::vector<uint8_t> file = Written(filter);
  CheckPdf(file, "empty");
  const std::string text = AsText(file);
  EXPECT_NE(text.find("/Count 1\r\n/Kids [4 0 R]"), std::string::npos);
  EXPECT_NE(text.find("5 0 obj\r\n<< /Length 8 >>\r\nstream\r\nBT\r\nET\r\nendstream"), std::string::npos);
  EXPECT_EQ(text.find("/Type /Font"), std::string::npos);
  EXPECT_EQ(ObjectsWith(text, "/Producer (BrisaReports PDF Export)"), std::vector<int>{6});
  EXPECT_EQ(ObjectsWith(text, "[/PDF /Text]"), std::vector<int>{7});
  EXPECT_NE(text.find("/Size 8\r\n/Root 1 0 R\r\n/Info 6 0 R"), std::string::npos);
  EXPECT_NE(text.find("/ProcSet 7 0 R"), std::string::npos);
  // The binary comment's bytes, whatever the code page.
  EXPECT_EQ(text.substr(10, 7), std::string("%\xC5\xAD\x6F\x81\r\n"));
}

// Each page takes two objects, so the pages use 4–5 and 6–7 and the first font is always 8. The
// gap to the second font gives the objects per font: one when substituting, two without embedding,
// four when auto-embedding. For example, auto-embedding gives fonts 8 and 12, which end at 15. So
// the information object is 16 and the procedure set 17.
TEST(BxPDFFiltFile, TwoPagesTwoFontsNumbering) {
  struct Case {
    TFontHandling Handling;
    std::vector<int> Fonts;
    int Info;
  } cases[] = {
      {fhSubstitute, {8, 9}, 10},
      {fhNoEmbedding, {8, 10}, 12},
      {fhAutoEmbed, {8, 12}, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Handling));
    const std::vector<uint8_t> file = TwoFontDocument(c.Handling, 2);
    CheckPdf(file);
    const std::string text = AsText(file);
    EXPECT_EQ(ResourceNumbers(text), c.Fonts);
    EXPECT_EQ(ObjectsWith(text, "/Type /Font\r\n"), c.Fonts);
    EXPECT_EQ(ObjectsWith(text, "/Producer"), std::vector<int>{c.Info});
    EXPECT_EQ(ObjectsWith(text, "[/PDF /Text]"), std::vector<int>{c.Info + 1});
    EXPECT_NE(text.find("/Kids [4 0 R 6 0 R]"), std::string::npos);
  }
}

TEST(BxPDFFiltFile, StandardFontNames) {
  TBxPDFDocumentFilter filter;
  struct Case {
    const char16_t* Key;
    const char16_t* Name;
  } cases[] = {
      {u"Arial\tI\t1\tArial,Italic", u"Helvetica-Oblique"},
      {u"Times New Roman\tBI\t1\tTimesNewRoman,BoldItalic", u"Times-BoldItalic"},
      {u"Times New Roman\t\t1\tTimesNewRoman", u"Times"},
      {u"Courier New\tB\t1\tCourierNew,Bold", u"Courier-Bold"},
      {u"Comic Sans MS\t\t1\tComicSansMS", u"Courier"},
      {u"Comic Sans MS\tI\t1\tComicSansMS,Italic", u"Courier-Oblique"},
  };
  for (const Case& c : cases) EXPECT_EQ(filter.StandardFontName(c.Key), c.Name);
  // Blanks around both sides of the colon are trimmed. The family chosen here then takes the style
  // of the key, so bold Arial becomes Times-Bold.
  filter.AddFontMap(u" arial : Times-Roman ");
  EXPECT_EQ(filter.SubstitutedFonts().front(), u"arial:Times-Roman");
  EXPECT_EQ(filter.StandardFontName(u"Arial\tB\t1\tArial,Bold"), u"Times-Bold");
  // A mapping to an unknown family is still listed, but the lookup falls back to Courier.
  filter.AddFontMap(u"Verdana:NoSuchFamily");
  EXPECT_EQ(filter.SubstitutedFonts().size(), 4u);
  EXPECT_EQ(filter.StandardFontName(u"Verdana\t\t1\tVerdana"), u"Courier");
  // This target is returned exactly as written, in lower case and with no style suffix.
  filter.AddFontMap(u"Symbolic:symbol");
  EXPECT_EQ(filter.StandardFontName(u"Symbolic\t\t1\tSymbolic"), u"symbol");
}

// The probe filter only holds the process's code page. The documents themselves come from the
// filters that TwoFontDocument makes.
TEST(BxPDFFiltFile, SubstitutedFontsEncodeTheCodePage) {
  TBxPDFDocumentFilter probe;
  for (const char16_t* codePage : {u"1252", u"1250"}) {
    CodePageScope scope(probe, codePage);
    const std::vector<uint8_t> file = TwoFontDocument(fhSubstitute, 1);
    CheckPdf(file);
    const std::string text = AsText(file);
    if (String(codePage) == u"1252") {
      EXPECT_NE(text.find("/Encoding /WinAnsiEncoding\r\n"), std::string::npos);
    } else {
      EXPECT_NE(text.find("/BaseEncoding /WinAnsiEncoding /Differences [ 2 "), std::string::npos);
      // The standard fonts' own names: a name they lack has no glyph.
      EXPECT_NE(text.find("/ohungarumlaut"), std::string::npos);
      // A glyph name outside the standard fonts' names must not appear, since the reader would
      // find no glyph for it.
      EXPECT_EQ(text.find("/odblacute"), std::string::npos);
    }
  }
}

TEST(BxPDFFiltFile, CustomWidthsAndEncodings) {
  // On a failing Finish, the lambda checks that the page still holds its three collected lines and
  // that nothing reached the stream. Then it returns an empty file and hands the message out
  // through `error`.
  auto run = [](const String& widths, const String& encoding, std::string& error) {
    TBxPDFDocumentFilter filter;
    ToMemoryA4(filter);
    // Widths are registered as "arial" but apply to the "Arial" item. The error message names the
    // Arial key, so the face match ignores case.
    if (!widths.empty()) filter.AddCustomWidths(u"arial", widths);
    if (!encoding.empty()) filter.AddCustomEncoding(u"Arial", encoding);
    TPDFItemRec a = TextItem(u"Arial", false, false, u"x");
    filter.AddItem(a);
    try {
      filter.Finish();
    } catch (const Exception& e) {
      error = os::StringToUtf8(e.Message());
      EXPECT_EQ(filter.PDF().pagetextfiles.at(0).Lines.size(), 3u);
      EXPECT_EQ(filter.Stream()->Size(), 0);
      return std::vector<uint8_t>{};
    }
    return Written(filter);
  };
  String w255, w256;
  for (int i = 0; i < 256; ++i) (i < 255 ? w255 : w256) += os::IntToStr(500 + i) + u" ";
  w256 = w255 + w256;
  std::string error;
  EXPECT_TRUE(run(w255, String(), error).empty());
  EXPECT_EQ(error, "Not enough Custom widths (255 < 256) for font \"Arial\t\t1\tArial\"  ");
  error.clear();
  // With "5x" appended there are 256 tokens, and the failure is the integer parse, not the count.
  EXPECT_TRUE(run(w255 + u" 5x", String(), error).empty());
  EXPECT_EQ(error, "'5x' is not a valid integer value");
  error.clear();
  const std::string text = AsText(run(w256, u"65 /Omega /alpha", error));
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_NE(text.find("/Widths [ \r\n500 501 502 "), std::string::npos);
  EXPECT_NE(text.find("754 755  ]"), std::string::npos);
  EXPECT_NE(text.find("/Encoding  <</Type/Encoding /Differences [ 65 /Omega /alpha ]>>"), std::string::npos);
}

TEST(BxPDFFiltFile, InformationIsEscapedAndCodePageFallsBack) {
  TBxPDFDocumentFilter filter;
  // The value is not a number, so the filter has to fall back to a code page of its own.
  CodePageScope scope(filter, u" not a number ");
  filter.SetClock([] { return kWhen; });
  // The arguments land as Creator, Author, Subject and Title. Parentheses and backslashes are
  // escaped inside the PDF strings, so a ")" in the subject cannot end the string early.
  filter.SetDocumentInfo(u"me (x)", u"a\\b", u"s) /Evil (x", u"T\u0151 (\u0150) \u20AC");
  filter.CreateStream(String());
  filter.Finish();
  const std::vector<uint8_t> file = Written(filter);
  CheckPdf(file);
  const std::string text = AsText(file);
  EXPECT_NE(text.find("/Subject (s\\) /Evil \\(x )"), std::string::npos);
  EXPECT_NE(text.find("/Author (a\\\\b)"), std::string::npos);
  EXPECT_NE(text.find("/Creator (me \\(x\\))"), std::string::npos);
  // Beyond ASCII: UTF-16 in hex, whatever the code page.
  EXPECT_NE(text.find("/Title <FEFF005401510020002801500029002020AC>"), std::string::npos);
}

TEST(BxPDFFiltFile, FontNamesAreEscaped) {
  TBxPDFDocumentFilter filter;
  ToMemoryA4(filter);
  // Parentheses, "#" and "/" cannot stand bare in a PDF name. They are written as "#" plus their
  // hex code: #28, #29, #23 and #2F.
  TPDFItemRec a = TextItem(u"My(Font)#1/x", false, false, u"x");
  filter.AddItem(a);
  filter.Finish();
  const std::vector<uint8_t> file = Written(filter);
  CheckPdf(file);
  EXPECT_NE(AsText(file).find("/BaseFont /My#28Font#29#231#2Fx\r\n"), std::string::npos);
}

// Only the face named to AddTTFont is embedded. The page is 4–5, Arial 6–7 and bold Times starts
// at 8. Object 9 alone points to font file 10, so Arial has no font file.
TEST(BxPDFFiltFile, EmbeddingFollowsAddTTFont) {
  TBxPDFDocumentFilter filter;
  ToMemoryA4(filter);
  filter.AddTTFont(u"timesnewroman,bold");
  TPDFItemRec a = TextItem(u"Arial", false, false, u"x");
  TPDFItemRec b = TextItem(u"Times New Roman", true, false, u"y");
  filter.AddItem(a);
  filter.AddItem(b);
  filter.Finish();
  const std::vector<uint8_t> file = Written(filter);
  CheckPdf(file);
  const std::string text = AsText(file);
  EXPECT_EQ(ResourceNumbers(text), (std::vector<int>{6, 8}));
  EXPECT_EQ(ObjectsWith(text, "/FontFile2 10 0 R"), std::vector<int>{9});
  EXPECT_EQ(ObjectsWith(text, "/FontFile2"), std::vector<int>{9});
}

// A page break and one text run on the new page.
void NextPageWith(TBxPDFDocumentFilter& filter, const String& text) {
  TPDFItemRec page;
  page.ItemType = IT_NEWPAGE;
  filter.AddItem(page);
  TPDFItemRec item = TextItem(u"Arial", false, false, text);
  filter.AddItem(item);
}

// A file that cannot be created raises the platform's file error; nothing
// of the collected pages changes, and a later Finish writes them whole.
TEST(BxPDFFiltFile, AFileThatCannotBeCreatedKeepsThePages) {
  os::ScopedTempDir dir("pdfmiss");
  const std::string path = dir.File("missing") + "/x.pdf";
  // Given a file name, the filter writes to that path instead of memory. The path's directory does
  // not exist yet.
  TBxPDFDocumentFilter filter(os::Utf8ToString(path));
  filter.SetFontHandling(fhSubstitute);
  filter.SetPageParams(595.28, 841.89, 0, 0, 0);
  TPDFItemRec a = TextItem(u"Arial", false, false, u"kept");
  filter.AddItem(a);
  const std::vector<String> before = filter.PDF().pagetextfiles.at(0).Lines;
  EXPECT_THROW(filter.Finish(), Exception);
  // A second failure shows the first one left no state behind that would change the next attempt.
  EXPECT_THROW(filter.Finish(), Exception);
  EXPECT_EQ(filter.PDF().pages.size(), 1u);
  EXPECT_EQ(filter.PDF().pagetextfiles.at(0).Lines, before);
  std::filesystem::create_directory(dir.File("missing"));
  filter.Finish();
  const std::vector<uint8_t> file = pdftest::ReadBytes(path);
  CheckPdf(file, "after the directory came");
  EXPECT_NE(AsText(file).find("(kept) Tj\r\nET\r\nendstream"), std::string::npos);
}

// A face whose font file cannot be read when the document is written: a
// copy of an installed font under a family of its own, made known to the
// font engine and then taken away. Finish raises "GetFontData error" in
// both TrueType modes, writes nothing and keeps the collected pages; once
// the file is back, a later Finish writes them whole with the font.
TEST(BxPDFFiltFile, AFontThatCannotBeReadGivesGetFontDataError) {
  os::ScopedTempDir dir("pdffont");
  const std::string font = dir.File("unreadable.ttf");
  // The copy starts from the file that Arial resolves to. The script renames name records 1, 4 and
  // 16 to a new family and record 6 to a new PostScript name, so no installed face shares its
  // names.
  const std::string source = gfx::ResolveFontFile(u"Arial", false, false)->Path();
  bxtest::RunCommand("/usr/bin/python3 -c \"from fontTools.ttLib import TTFont\n"
                     "f = TTFont('" + source + "')\n"
                     "for r in f['name'].names:\n"
                     "  if r.nameID in (1, 4, 16): r.string = 'Zel Unreadable'\n"
                     "  if r.nameID == 6: r.string = 'ZelUnreadable'\n"
                     "f.save('" + font + "')\" 2>&1");
  ASSERT_TRUE(std::filesystem::exists(font));
  ASSERT_TRUE(FcConfigAppFontAddFile(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(font.c_str())));
  // Confirms the font engine resolves the new family to the copy. Then the rename below takes the
  // file away while the family stays registered.
  ASSERT_EQ(gfx::ResolveFontFile(u"Zel Unreadable", false, false)->Path(), font);
  const std::string kept = dir.File("kept.ttf");
  std::filesystem::rename(font, kept);

  for (TFontHandling handling : {fhNoEmbedding, fhAutoEmbed}) {
    SCOPED_TRACE(int(handling));
    TBxPDFDocumentFilter filter;
    filter.SetFontHandling(handling);
    ToMemoryA4(filter);
    TPDFItemRec a = TextItem(u"Arial", false, false, u"first");
    TPDFItemRec b = TextItem(u"Zel Unreadable", false, false, u"second", 200);
    filter.AddItem(a);
    filter.AddItem(b);
    const std::vector<String> before = filter.PDF().pagetextfiles.at(0).Lines;
    try {
      filter.Finish();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(os::StringToUtf8(e.Message()), "GetFontData error");
    }
    // The error is raised before anything is written, in the non-embedding mode as well.
    EXPECT_EQ(filter.Stream()->Size(), 0);
    EXPECT_EQ(filter.PDF().pages.size(), 1u);
    EXPECT_EQ(filter.PDF().pagetextfiles.at(0).Lines, before);

    std::filesystem::copy_file(kept, font, std::filesystem::copy_options::overwrite_existing);
    filter.Finish();
    std::filesystem::remove(font);
    const std::vector<uint8_t> file = Written(filter);
    CheckPdf(file, "once the font was back");
    const std::string text = AsText(file);
    EXPECT_NE(text.find("/BaseFont /ZelUnreadable"), std::string::npos);
    EXPECT_NE(text.find("(second) Tj"), std::string::npos);
    // A font file object appears only when auto-embedding.
    EXPECT_EQ(text.find("/FontFile2") != std::string::npos, handling == fhAutoEmbed);
  }
}

// A second Finish writes the document again in place of the first copy:
// the stream holds one document, with whatever pages came since.
TEST(BxPDFFiltFile, RepeatedFinishReplacesTheDocument) {
  TBxPDFDocumentFilter filter;
  ToMemoryA4(filter);
  TPDFItemRec a = TextItem(u"Arial", false, false, u"first");
  filter.AddItem(a);
  filter.Finish();
  const int64_t once = filter.Stream()->Size();
  filter.Finish();
  // Finishing again with nothing new produces a file of the same size, so the first copy was
  // replaced rather than appended to.
  EXPECT_EQ(filter.Stream()->Size(), once);
  NextPageWith(filter, u"second");
  filter.Finish();
  const std::string text = AsText(Written(filter));
  CheckPdf(std::vector<uint8_t>(text.begin(), text.end()), "finished three times");
  // The search starts at offset 1, so any header after the first one shows up as a second
  // document.
  EXPECT_EQ(text.find("%PDF-", 1), std::string::npos);
  EXPECT_NE(text.find("/Count 2"), std::string::npos);
}

TEST(BxPDFFiltFile, ConcatenatedRunsMakeOneDocument) {
  TBxPDFDocumentFilter filter;
  ToMemoryA4(filter);
  // While concatenating, each Finish only closes a run. Nothing reaches the stream until EndConcat
  // writes all runs as one document, here of two pages.
  filter.SetConcatenating(true);
  TPDFItemRec a = TextItem(u"Arial", false, false, u"first");
  filter.AddItem(a);
  filter.Finish();
  EXPECT_EQ(filter.Stream()->Size(), 0);
  NextPageWith(filter, u"second");
  filter.Finish();
  EXPECT_EQ(filter.Stream()->Size(), 0);
  filter.EndConcat();
  const std::vector<uint8_t> file = Written(filter);
  CheckPdf(file);
  EXPECT_NE(AsText(file).find("/Count 2"), std::string::npos);
}

}  // namespace
