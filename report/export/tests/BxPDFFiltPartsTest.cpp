// The PDF filter's pieces outside a report run: ASCII85 against Python's
// decoder, the string map, the document's settings and page geometry, the
// invalid item, and the two text-grid filter bases with their process-wide
// settings.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "platform/os/OsCodePage.h"
#include "platform/os/OsFileStream.h"
#include "platform/os/OsTempDir.h"
#include "report/engine/BxPrntr.h"
#include "report/engine/tests/BxRunCommand.h"
#include "report/engine/tests/BxTestSupport.h"
#include "report/export/BxPDFFilt.h"
#include "report/export/BxXAbstractExportFilter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the encoder from one memory stream into another and answers its output as text, so each
// case can be compared with a plain string.
std::string A85(const Bytes& data) {
  TMemoryStream source(data), dest;
  ASCII85Encode(source, dest);
  return std::string(dest.Bytes().begin(), dest.Bytes().end());
}

// Covers each encoder branch: the empty input (only "~>"), a full zero group shortened to "z", a
// short final group, a zero group followed by a short one, an all-ones group, and a group with
// only its lowest byte set.
TEST(BxASCII85, GroupsZerosShortGroupsAndTheEnd) {
  struct Case {
    Bytes Data;
    std::string Text;
  } cases[] = {
      {{}, "~>"},
      {{0, 0, 0, 0}, "z~>"},
      {{0}, "!!~>"},
      {{0, 0, 0, 0, 0}, "z!!~>"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "s8W-!~>"},
      // "Man " and "sure" of the published example.
      {{'M', 'a', 'n', ' '}, "9jqo^~>"},
      {{'s', 'u', 'r', 'e', '.'}, "F*2M7/c~>"},
      {{0, 0, 0, 1}, "!!!!\"~>"},
  };
  // The expected strings are the encoder's whole output, so any extra line break or a missing
  // terminator fails the case.
  for (const Case& c : cases) EXPECT_EQ(A85(c.Data), c.Text);
}

TEST(BxASCII85, ALineBreaksOnceItHasPassed200Characters) {
  Bytes data(4000);
  std::mt19937 rng(4);
  // Setting the low bit makes every byte nonzero, so no group shortens to "z" and every group is
  // five characters.
  for (uint8_t& b : data) b = uint8_t(rng() | 1);  // no group of zeros
  const std::string text = A85(data);
  size_t start = 0, lines = 0;
  // Each line break is checked to come after exactly 205 characters, which is 41 groups: the first
  // group count whose total passes 200.
  for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2, ++lines)
    EXPECT_EQ(at - start, 205u) << lines;
  // 4000 bytes are 1000 groups, or 5000 characters; 5000 / 205 is 24 with 80 left over, so 24
  // breaks. When the characters fill the last line exactly, that line gets no break of its own.
  EXPECT_EQ(lines, 4000u / 4 * 5 / 205 - (4000 / 4 * 5 % 205 == 0 ? 1 : 0));
  EXPECT_EQ(text.substr(text.size() - 2), "~>");
  // The terminator follows the last group directly, never a line break.
  EXPECT_NE(text[text.size() - 3], '\n');
  // A "z" counts as five characters.
  const std::string zeros = A85(Bytes(4 * 50, 0));
  // 200 zero bytes make 50 groups; 41 of them fill a line because each "z" counts as five
  // characters, and the other 9 follow the break.
  EXPECT_EQ(zeros, std::string(41, 'z') + "\r\n" + std::string(9, 'z') + "~>");
}

TEST(BxASCII85, PythonsDecoderReadsRandomDataBack) {
  os::ScopedTempDir dir("a85");
  std::mt19937 rng(85);
  const size_t sizes[] = {1, 2, 3, 4, 5, 203, 4096, 100001};
  std::vector<Bytes> inputs;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    Bytes data(sizes[i]);
    // About a fifth of the bytes are zero, so some groups are all zeros and the decoder also meets
    // "z". The sizes cover every short-group length and inputs far past the 200-character line
    // limit.
    for (uint8_t& b : data) b = rng() % 5 == 0 ? 0 : uint8_t(rng());
    std::ofstream(dir.File("in" + std::to_string(i)), std::ios::binary) << A85(data);
    inputs.push_back(std::move(data));
  }
  // One interpreter decodes them all.
  bxtest::RunCommand("/usr/bin/python3 -c \"import base64,sys\n"
                     "for i in range(int(sys.argv[2])):\n"
                     " open(sys.argv[1]+'/out'+str(i),'wb').write(base64.a85decode("
                     "open(sys.argv[1]+'/in'+str(i),'rb').read(), adobe=True))\" '" +
                     dir.Path() + "' " + std::to_string(inputs.size()));
  // Each decoded file must match its input byte for byte; the trace names the size that failed.
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    std::ifstream in(dir.File("out" + std::to_string(i)), std::ios::binary);
    const Bytes back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, inputs[i]);
  }
}

// Keys match without regard to case, but a second Add with the same key still adds an entry. That
// is why the count is 3, why lookups answer the first entry, and why removing a key uncovers the
// second. An index out of range gives an empty key rather than an error.
TEST(BxPDFDictionary, KeysIgnoreCaseAndTheFirstOfTwinsWins) {
  TDictionary map;
  map.Add(u"Arial", u"one");
  map.Add(u"ARIAL", u"two");
  map.Add(u"Times", u"three");
  EXPECT_EQ(map.Count(), 3);
  EXPECT_EQ(map.Value(u"arial"), u"one");
  EXPECT_TRUE(map.KeyExists(u"TIMES"));
  EXPECT_EQ(map.Value(u"Courier"), u"");
  EXPECT_FALSE(map.KeyExists(u"Courier"));
  map.RemoveKey(u"aRiAl");
  EXPECT_EQ(map.Value(u"Arial"), u"two");
  EXPECT_EQ(map.Key(0), u"ARIAL");
  EXPECT_EQ(map.Key(5), u"");
  map.Clear();
  EXPECT_EQ(map.Count(), 0);
}

// Checks every default that the run tests depend on, then that each setter changes only its own
// value.
TEST(BxPDFFilter, ANewFilterHasItsDefaults) {
  TBxPDFDocumentFilter filter;
  EXPECT_EQ(filter.Name(), u"PDF document");
  EXPECT_EQ(filter.Description(), u"PDF document filter");
  EXPECT_EQ(filter.FileExtension(), u"PDF");
  EXPECT_FALSE(filter.Streaming());
  EXPECT_TRUE(filter.TakesPdfGraphics());
  EXPECT_EQ(filter.PageLength(), 2500);
  EXPECT_TRUE(filter.TextOnTop());
  EXPECT_FALSE(filter.Concatenating());
  EXPECT_TRUE(filter.CompressionOn());
  EXPECT_EQ(filter.FontHandling(), fhNoEmbedding);
  EXPECT_EQ(filter.TopMargin(), 0);
  EXPECT_EQ(filter.leftMargin(), 0);
  EXPECT_EQ(filter.BGHFactor, 1.0);
  EXPECT_EQ(filter.DocCreator(), u"BrisaReports");
  EXPECT_EQ(filter.DocAuthor(), u"");
  filter.SetTextOnTop(false);
  EXPECT_FALSE(filter.TextOnTop());
  filter.SetDocumentInfo(u"c", u"a", u"s", u"t");
  EXPECT_EQ(filter.DocCreator() + filter.DocAuthor() + filter.DocSubject() + filter.DocTitle(), u"cast");
  filter.SetMargins(12, 34);
  EXPECT_EQ(filter.TopMargin(), 12);
  EXPECT_EQ(filter.leftMargin(), 34);
  // Without a file name the document goes to a memory stream the caller
  // takes.
  filter.Start(2100, 2970, nullptr);
  // With no file name, Start makes a memory stream. TakeStream hands it to the caller and clears
  // the filter's pointer. FreeStream is false before the handover.
  ASSERT_NE(filter.Stream(), nullptr);
  EXPECT_FALSE(filter.FreeStream());
  std::unique_ptr<TStream> stream = filter.TakeStream();
  EXPECT_NE(stream, nullptr);
  EXPECT_EQ(filter.Stream(), nullptr);
  // A path whose directory does not exist leaves the filter with no stream, and Start does not
  // throw.
  TBxPDFDocumentFilter named(u"/nonexistent/dir/x.pdf");
  named.Start(2100, 2970, nullptr);
  EXPECT_EQ(named.Stream(), nullptr);
  EXPECT_TRUE(named.FreeStream());
}

TEST(BxPDFFilter, ItemsWithoutAReportFollowThePageParameters) {
  TBxPDFDocumentFilter filter;
  filter.SetPageParams(600, 800, 20.5, 0, 0);
  // The fractional margin 20.5 reads back as 20.
  EXPECT_EQ(filter.TopMargin(), 20);
  TPDFItemRec box;
  box.ItemType = IT_GRAPHIC;
  box.Shape = S_BOX;
  box.XPos = 10.9;
  box.YPos = 20;
  box.Width = 30;
  box.Height = 40;
  box.thickness = 1;
  box.Filled = true;
  // Colour parts become fractions of 255 with two decimals: 128 gives 0.50.
  box.RGBFColor = TRGBColor{255, 128, 0};
  filter.AddItem(box);
  // The first item starts the page, which sets the offsets to 0 again.
  filter.SetPageParams(600, 800, 0, 100, 50);
  TPDFItemRec text;
  text.ItemType = IT_TEXT;
  text.XPos = 1;
  text.YPos = 2;
  text.FontName = u"Courier New";
  text.FontSize = 12;
  text.FText = u"moved";
  filter.AddItem(text);
  TPDFItemRec image;
  image.ItemType = IT_IMAGE;
  image.XPos = 5;
  image.YPos = 700;
  image.Width = 20;
  image.Height = 10;
  image.xscale = 2;
  image.yscale = 3;
  image.pixelWidth = 4;
  image.pixelHeight = 2;
  image.ImageFilter = u"/ASCII85Decode";
  image.imgstr = std::make_unique<TMemoryStream>(std::vector<uint8_t>{'z', '~', '>'});
  filter.AddItem(image);
  // The three items share one page. Graphics and images go to the page's graphics lines and text
  // to its text lines. The text's 51 and 698 are its 1 and 2 moved by the second call's 50 and
  // 100, with y counted from the 800-high page.
  ASSERT_EQ(filter.PDF().pages.size(), 1u);
  EXPECT_EQ(filter.PDF().pages[0].PageWidth, 600);
  EXPECT_EQ(filter.PDF().pagegraphicsfiles[0].Lines,
            (std::vector<String>{u"1.00 w", u"1.00 0.50 0.00 rg", u"10 740 30 40 re f", u"q 40 0 0 30 55 0 cm",
                                 u"BI", u"/Width 4", u"/Height 2", u"/BitsPerComponent 8", u"/ColorSpace /DeviceRGB",
                                 u"/Filter [/ASCII85Decode]", u"ID", u"z~>", u"EI", u"Q"}));
  EXPECT_EQ(filter.PDF().pagetextfiles[0].Lines,
            (std::vector<String>{u"0.00 0.00 0.00 rg", u"/F00 12 Tf", u" 1 0 0 1 51 698 Tm (moved) Tj"}));
  // The first text item's face is recorded once in the report's font list.
  EXPECT_EQ(filter.ReportFonts(), (std::vector<String>{u"Courier New\t\t1\tCourierNew"}));
  TPDFItemRec invalid;
  // A record left with its default type is rejected with an EBxError and changes no page.
  try {
    filter.AddItem(invalid);
    ADD_FAILURE() << "no error";
  } catch (const EBxError& e) {
    EXPECT_EQ(e.Message(), u"Internal error: IT_INVALID");
  }
  // A page break ends the page's text and starts the next page.
  TPDFItemRec next;
  next.ItemType = IT_NEWPAGE;
  filter.AddItem(next);
  EXPECT_EQ(filter.PDF().pagetextfiles[0].Lines.back(), u"ET");
  EXPECT_EQ(filter.PDF().pages.size(), 2u);
  EXPECT_EQ(filter.PDF().pagetextfiles[1].Name, u"2");
}

// ---- the text-grid bases ----

TEST(BxTextGridFilters, ThePdfSettingsAreOneForTheProcess) {
  // Both filters read one shared setting. The first values are the platform's ANSI code page and
  // encoding.
  TBxPDFDocumentFilter a, b;
  const String codepage = a.Codepage();
  const TTextEncoding encoding = a.TextEncoding();
  EXPECT_EQ(codepage, os::IntToStr(os::AnsiCodePage()));
  EXPECT_EQ(encoding, AnsiEncoding);
  a.SetCodepage(u"1252");
  a.SetTextEncoding(UTF8Encoding);
  EXPECT_EQ(b.Codepage(), u"1252");
  EXPECT_EQ(b.TextEncoding(), UTF8Encoding);
  // Restores the shared settings so tests run after this one start from the process defaults.
  a.SetCodepage(codepage);
  a.SetTextEncoding(encoding);
  // Surrounding blanks are ignored. A name, an empty string or a number too large for a code page
  // each fall back to 1252.
  EXPECT_EQ(bx::PdfFileCodePage(u" 1250 "), 1250);
  EXPECT_EQ(bx::PdfFileCodePage(u"Hungarian"), 1252);
  EXPECT_EQ(bx::PdfFileCodePage(u""), 1252);
  EXPECT_EQ(bx::PdfFileCodePage(u"99999999999"), 1252);
  // The abstract base takes no PDF graphics, and ProcessPage marks its page as processed.
  TBxPAbstractExportFilter base;
  EXPECT_EQ(base.Name(), u"BxAbstract");
  EXPECT_EQ(base.Description(), u"");
  EXPECT_FALSE(base.TakesPdfGraphics());
  base.ProcessPage();
  EXPECT_TRUE(base.PageProcessed());
}

// Makes the protected AddLine and FinalDoc callable from the test.
class GridFilter : public TBxXAbstractExportFilter {
 public:
  using TBxXAbstractExportFilter::TBxXAbstractExportFilter;
  using TBxXAbstractExportFilter::AddLine;
  using TBxExportFilter::FinalDoc;
};

TEST(BxTextGridFilters, TheXmlBaseMeasuresItsGridFromTheReportFont) {
  bxtest::EnsureQt();
  os::ScopedTempDir dir("grid");
  const String file = dir.Dir() + u"grid.xml";
  GridFilter filter(file);
  EXPECT_EQ(filter.Name(), u"BxAbstract");
  EXPECT_EQ(filter.TextEncoding(), DefaultEncoding);
  TFont font;
  font.SetName(u"Arial");
  font.SetSize(10);
  filter.Start(2100, 2970, &font);
  EXPECT_TRUE(filter.Active());
  // A 10-point font is 10 / 72 inch, or 35.28 tenths of a millimetre. The same cell is used for
  // both width and height.
  EXPECT_NEAR(filter.CharHeight(), 35.2777777, 1e-6);
  EXPECT_EQ(filter.CharWidth(), filter.CharHeight());
  EXPECT_EQ(filter.PaperWidth(), 2100);
  // 2970 / 35.28 is 84.2, so the page holds 84 whole lines.
  EXPECT_EQ(filter.LineCount(), 84);
  EXPECT_EQ(filter.ColCount(), 0);
  ASSERT_NE(filter.Stream(), nullptr);
  ASSERT_NE(filter.Font(), nullptr);
  EXPECT_EQ(filter.Font()->Size(), 10);
  EXPECT_EQ(filter.Font()->Name(), u"Arial");
  filter.EndPage();
  EXPECT_TRUE(filter.PageProcessed());
  filter.NewPage();
  EXPECT_FALSE(filter.PageProcessed());
  // An empty line does not reach the final document; only "<x/>" does.
  filter.AddLine(u"");
  filter.AddLine(u"<x/>");
  EXPECT_EQ(filter.FinalDoc(), (std::vector<String>{u"<x/>"}));
  // Finish releases the stream and the font and marks the filter inactive, leaving the written
  // file behind.
  filter.Finish();
  EXPECT_EQ(filter.Stream(), nullptr);
  EXPECT_EQ(filter.Font(), nullptr);
  EXPECT_FALSE(filter.Active());
  // The file was made.
  EXPECT_NO_THROW(TFileStream(file, fmOpenRead));
  // The setting is the process's.
  GridFilter other;
  // The encoding is also shared by the whole process: a filter made earlier sees the change, and
  // the next line puts the default back.
  filter.SetTextEncoding(UTF8Encoding);
  EXPECT_EQ(other.TextEncoding(), UTF8Encoding);
  filter.SetTextEncoding(DefaultEncoding);
  // A file that cannot be made fails the start.
  GridFilter bad(dir.Dir() + u"missing/x.xml");
  // Start throws when the file's directory does not exist.
  EXPECT_THROW(bad.Start(2100, 2970, &font), Exception);
}

}  // namespace
