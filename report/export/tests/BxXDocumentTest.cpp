// The XML report document model over documents written by real report
// runs: loading in every encoding (and the code-page file without a
// declaration), the header read, saving, pages, token replacement, page
// numbering, the text search, hints and the viewer's events, the zoom, and
// hostile or damaged input refused without a raise.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/os/OsCodePage.h"
#include "report/export/BxXDocument.h"
#include "report/export/BxXMLText.h"
#include "report/export/tests/BxPdfCheck.h"
#include "report/export/tests/BxXmlFixture.h"

namespace {

using xmltest::AsString;
using xmltest::kHungarian;

// Fixture over the shared XML document fixture, with two helpers: one builds a three-page export
// and one lists a page's text items. It exposes doc_ as the document under test and R() as the
// producing report.
class BxXDocumentTest : public xmltest::XmlDocFixture {
 protected:
  // Three pages of the standard detail: eight records a page.
  std::vector<uint8_t> ThreePages(TTextEncoding encoding = UTF8Encoding) {
    // Twenty records at eight a page fill pages of 8, 8 and 4, so the export holds exactly three
    // pages.
    StandardDetail(R());
    Rows(20);
    return ExportXml(R(), encoding);
  }

  // Returns the text of each Item child whose Type is Text, in document order, through ItemText.
  // The count is the number of text items, not of all items.
  std::vector<String> Texts(int page) {
    std::vector<String> out;
    // GetPage gives a null element for an index outside the pages, so the loop then runs zero
    // times and the result is empty.
    QDomElement p = doc_->GetPage(page);
    for (QDomElement i = p.firstChildElement("Item"); !i.isNull(); i = i.nextSiblingElement("Item"))
      if (i.attribute("Type") == "Text") out.push_back(TBxXDocument::ItemText(i));
    return out;
  }
};

// Three pages with one text item each. The header writes the width with a comma and the height
// with a point, and the orientation is landscape. The first item's text is wrapped in CR LF, which
// ItemText drops ("ABC #P/#C" reads back without them). The third page holds non-ASCII text, so
// any code-page or Unicode mix-up shows in its item.
const char kMinimal[] =
    "<?xml version=\"1.0\"?>\r\n<BXDocument>\r\n<Header Pagewidth=\"210,00\" Pageheight=\"297.00\" "
    "PaperName=\"A4\">\r\n<Orientation>Landscape</Orientation></Header>\r\n"
    "<Page Number=\"1\"><Item Type=\"Text\" X=\"10\" Y=\"20\" Height=\"12\" LY=\"0\">\r\nABC #P/#C\r\n</Item></Page>\r\n"
    "<Page Number=\"2\"><Item Type=\"Text\" X=\"10\" Y=\"20\" Height=\"12\">abc #P/#C</Item></Page>\r\n"
    "<Page Number=\"3\"><Item Type=\"Text\" X=\"1\" Y=\"2\" Height=\"12\">őrség #P/#C</Item></Page>\r\n"
    "</BXDocument>\r\n";

// One export is written in each of seven encodings and read back from bytes and then from a file,
// and each read must give the same header and pages.
TEST_F(BxXDocumentTest, EveryEncodingLoadsBackWithItsHeader) {
  // The code-page encodings depend on the process code page, so it is fixed before the export so
  // that both sides convert the same way.
  os::SetAnsiCodePage(1250);
  StandardDetail(R());
  Rows(20);
  for (TTextEncoding encoding : {UTF8Encoding, UnicodeEncoding, BigEndianUnicodeEncoding, DefaultEncoding,
                                 AnsiEncoding, ASCIIEncoding, UTF7Encoding}) {
    SCOPED_TRACE(int(encoding));
    const std::vector<uint8_t> bytes = ExportXml(R(), encoding);
    LoadBytes(bytes);
    ASSERT_TRUE(doc_->DocumentLoaded());
    EXPECT_EQ(doc_->Pagecount(), 3);
    EXPECT_DOUBLE_EQ(doc_->Pagewidth(), 210);
    EXPECT_DOUBLE_EQ(doc_->Pageheight(), 297);
    EXPECT_EQ(doc_->PaperName(), u"A4");
    // Zero is portrait here. The landscape document in the next test reads as 1.
    EXPECT_EQ(doc_->Orientation(), 0);
    EXPECT_EQ(doc_->FirstPage, 1);
    EXPECT_EQ(doc_->LastPage, 3);
    ASSERT_FALSE(Texts(0).empty());
    EXPECT_EQ(Texts(0)[0], kHungarian);
    // By file too.
    const std::string path = Path("enc.bxx");
    xmltest::WriteFile(path, bytes);
    // The same bytes are loaded again through a file. CurrentFile must then record that path.
    doc_->LoadFromFile(os::Utf8ToString(path));
    EXPECT_TRUE(doc_->DocumentLoaded());
    EXPECT_EQ(doc_->CurrentFile, os::Utf8ToString(path));
  }
}

// The document carries no encoding declaration, and its bytes are in code page 1250, so the load
// must fall back to the process code page rather than fail on bytes that are not valid UTF-8.
TEST_F(BxXDocumentTest, CodePageDocumentWithoutDeclarationLoads) {
  os::SetAnsiCodePage(1250);
  std::string text = kMinimal;
  AnsiString ansi = os::StringToAnsi(os::Utf8ToString(text), 1250);
  const std::string path = Path("cp.bxx");
  xmltest::WriteFile(path, std::vector<uint8_t>(ansi.begin(), ansi.end()));
  doc_->LoadFromFile(os::Utf8ToString(path));
  ASSERT_TRUE(doc_->DocumentLoaded());
  // The non-ASCII text on page 3 must come back intact, which only happens if the bytes were
  // decoded through code page 1250.
  EXPECT_EQ(Texts(2)[0], u"őrség #P/#C");
  EXPECT_EQ(doc_->Orientation(), 1);  // landscape
  EXPECT_DOUBLE_EQ(doc_->Pagewidth(), 210);  // a comma or a point
  // The same bytes through the in-memory path must load as well, not only through a file.
  LoadBytes(std::vector<uint8_t>(ansi.begin(), ansi.end()));
  EXPECT_TRUE(doc_->DocumentLoaded());
}

// Each case first loads the good document, so the check proves that a bad load clears the earlier
// state instead of keeping the old pages.
TEST_F(BxXDocumentTest, MissingOrBadHeadersAndDamagedFilesLeaveItUnloaded) {
  const struct {
    const char* Name;
    std::string Text;
  } cases[] = {
      {"no page height", "<BXDocument><Header Pagewidth=\"210\"/></BXDocument>"},
      {"no page width", "<BXDocument><Header Pageheight=\"297\"/></BXDocument>"},
      {"no header", "<BXDocument><Page/></BXDocument>"},
      {"zero width", "<BXDocument><Header Pagewidth=\"0\" Pageheight=\"297\"/></BXDocument>"},
      {"negative height", "<BXDocument><Header Pagewidth=\"10\" Pageheight=\"-2\"/></BXDocument>"},
      {"not a number", "<BXDocument><Header Pagewidth=\"wide\" Pageheight=\"297\"/></BXDocument>"},
      {"absurd", "<BXDocument><Header Pagewidth=\"1e300\" Pageheight=\"297\"/></BXDocument>"},
      {"cut short", std::string(kMinimal).substr(0, 200)},
      {"not XML", "\x01\x02garbage"},
      {"empty", ""},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"EBCDIC-XX\"?><BXDocument/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    LoadText(kMinimal);
    ASSERT_TRUE(doc_->DocumentLoaded());
    EXPECT_NO_THROW(LoadText(c.Text));
    EXPECT_FALSE(doc_->DocumentLoaded());
    EXPECT_EQ(doc_->Pagecount(), 0);
    // Nothing works on an unloaded document, and nothing raises.
    TMemoryStream out;
    // Saving an unloaded document writes no bytes at all, rather than an empty root.
    doc_->SaveToStream(out);
    EXPECT_EQ(out.Size(), 0);
  }
  // A file that does not exist leaves CurrentFile empty, so the name is recorded only on success.
  doc_->LoadFromFile(os::Utf8ToString(Path("missing.bxx")));
  EXPECT_FALSE(doc_->DocumentLoaded());
  EXPECT_TRUE(doc_->CurrentFile.empty());
  // A file above the size limit is refused before it is read (sparse here).
  const std::string big = Path("big.bxx");
  { std::ofstream(big) << kMinimal; }
  // The file is extended one byte past kMaxDocumentBytes. On most file systems the added range is
  // sparse, so the test stays cheap.
  std::filesystem::resize_file(big, uintmax_t(bx::kMaxDocumentBytes) + 1);
  doc_->LoadFromFile(os::Utf8ToString(big));
  EXPECT_FALSE(doc_->DocumentLoaded());
}

// Each case must load without raising and end unloaded. If a case loads after all, its saved form
// must not contain the secret file's text.
TEST_F(BxXDocumentTest, HostileMarkupIsRefusedWithoutReadingFilesOrTheNetwork) {
  const std::string secret = Path("secret.txt");
  { std::ofstream(secret) << "TOPSECRET"; }
  const std::string dtd = Path("outer.dtd");
  { std::ofstream(dtd) << "<!ENTITY leak SYSTEM \"file://" + secret + "\">"; }
  const std::string header = "<Header Pagewidth=\"210\" Pageheight=\"297\"/>";
  // Entity a is ten characters, and each of b through k references the one before ten times. So k
  // would expand to 10^11 characters: a's 10 times ten for each of the ten levels.
  std::string laughs = "<!DOCTYPE BXDocument [<!ENTITY a \"aaaaaaaaaa\">";
  for (char c = 'b'; c <= 'k'; ++c) {
    laughs += std::string("<!ENTITY ") + c + " \"";
    for (int i = 0; i < 10; ++i) laughs += std::string("&") + char(c - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><BXDocument>" + header + "<Page><Item Type=\"Text\" X=\"1\" Y=\"1\">&k;</Item></Page></BXDocument>";
  // A hundred thousand nested Item elements that are never closed. This tests depth and truncation
  // at once.
  std::string deep = "<BXDocument>" + header + "<Page>";
  for (int i = 0; i < 100000; ++i) deep += "<Item>";
  const struct {
    const char* Name;
    std::string Text;
  } cases[] = {
      {"entity expansion", laughs},
      {"external entity", "<!DOCTYPE BXDocument [<!ENTITY leak SYSTEM \"file://" + secret +
                              "\">]><BXDocument>" + header + "<Page><Item X=\"1\" Y=\"1\">&leak;</Item></Page></BXDocument>"},
      {"network entity", "<!DOCTYPE BXDocument [<!ENTITY net SYSTEM \"http://192.0.2.1/x\">]><BXDocument>" + header +
                             "<Page><Item X=\"1\" Y=\"1\">&net;</Item></Page></BXDocument>"},
      {"parameter entity", "<!DOCTYPE BXDocument [<!ENTITY % p SYSTEM \"file://" + dtd + "\"> %p;]><BXDocument>" +
                               header + "<Page><Item X=\"1\" Y=\"1\">&leak;</Item></Page></BXDocument>"},
      {"deep nesting", deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_NO_THROW(LoadText(c.Text));
    // The leak check runs before the unloaded check, so a wrongly loaded document still reports
    // whether it pulled in the file.
    if (doc_->DocumentLoaded()) {
      // Whatever loads never holds what the references point at.
      TMemoryStream out;
      doc_->SaveToStream(out);
      EXPECT_EQ(AsString(out.Bytes()).find("TOPSECRET"), std::string::npos);
    }
    // None of the five hostile cases may leave a loaded document.
    EXPECT_FALSE(doc_->DocumentLoaded());
  }
  // An external definition is not fetched: the document loads, and a
  // reference to what it would declare stays unresolved.
  LoadText("<!DOCTYPE BXDocument SYSTEM \"file://" + dtd + "\"><BXDocument>" + header +
           "<Page><Item X=\"1\" Y=\"1\">&leak;</Item></Page></BXDocument>");
  // Unlike the inline declarations above, a DOCTYPE that only names an external definition is
  // accepted. Its entity reference must not resolve to the secret.
  EXPECT_TRUE(doc_->DocumentLoaded());
  TMemoryStream out;
  doc_->SaveToStream(out);
  EXPECT_EQ(AsString(out.Bytes()).find("TOPSECRET"), std::string::npos);
}

// A save to a file must validate, carry the UTF-8 declaration and a stylesheet instruction, and
// reload with the same text items on each page.
TEST_F(BxXDocumentTest, SaveToFileLoadsBackTheSamePagesAndIsValid) {
  LoadBytes(ThreePages());
  ASSERT_TRUE(doc_->DocumentLoaded());
  const std::string path = Path("saved.bxx");
  doc_->SaveToFile(os::Utf8ToString(path));
  // XmlLint reports its exit status as text, and "rc=0" means the saved file passed.
  EXPECT_EQ(xmltest::XmlLint(path), "rc=0");
  const std::string bytes = AsString(pdftest::ReadBytes(path));
  EXPECT_TRUE(bytes.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?xml-stylesheet"));
  std::vector<std::vector<String>> before;
  for (int p = 0; p < 3; ++p) before.push_back(Texts(p));
  // A separate document reloads the file, so nothing cached in doc_ can hide a loss in the file.
  TBxXDocument other(nullptr);
  other.LoadFromFile(os::Utf8ToString(path));
  ASSERT_TRUE(other.DocumentLoaded());
  EXPECT_EQ(other.Pagecount(), 3);
  for (int p = 0; p < 3; ++p) {
    std::vector<String> after;
    QDomElement page = other.GetPage(p);
    for (QDomElement i = page.firstChildElement("Item"); !i.isNull(); i = i.nextSiblingElement("Item"))
      if (i.attribute("Type") == "Text") after.push_back(TBxXDocument::ItemText(i));
    EXPECT_EQ(after, before[p]) << p;
  }
  // The stream form: the root element in the code page, which loads back.
  os::SetAnsiCodePage(1250);
  TMemoryStream stream;
  doc_->SaveToStream(stream);
  EXPECT_TRUE(AsString(stream.Bytes()).starts_with("<BXDocument>\r\n")) << AsString(stream.Bytes()).substr(0, 100);
  TBxXDocument fromStream(nullptr);
  // The reload relies on the same code-page fallback as the undeclared file test.
  fromStream.LoadFromStream(stream);
  ASSERT_TRUE(fromStream.DocumentLoaded());
  EXPECT_EQ(fromStream.Pagecount(), 3);
}

// InitialiseDoc creates an empty but loaded document. Its title contains an ampersand, which must
// be written escaped as &amp;.
TEST_F(BxXDocumentTest, InitialiseAddAndGetPagesAndReplaceTokens) {
  LoadText(kMinimal);
  TBxXDocument target(nullptr);
  target.InitialiseDoc(u"Cím & más", u"A4", u"my.xsl", 0, 297, 210);
  ASSERT_TRUE(target.DocumentLoaded());
  EXPECT_EQ(target.Pagecount(), 0);
  EXPECT_TRUE(target.GetPage(0).isNull());
  // AddPage takes elements owned by another document. The source's page count staying at three
  // shows that they are copied.
  for (int p = 0; p < 3; ++p) target.AddPage(doc_->GetPage(p));
  EXPECT_EQ(target.Pagecount(), 3);
  EXPECT_FALSE(target.GetPage(2).isNull());
  EXPECT_TRUE(target.GetPage(3).isNull());
  // Both ends of the range are checked: index 3 is one past the last page, and -1 is below the
  // first.
  EXPECT_TRUE(target.GetPage(-1).isNull());
  // The copy is deep: the source keeps its pages.
  EXPECT_EQ(doc_->Pagecount(), 3);
  EXPECT_EQ(TBxXDocument::ItemText(target.GetPage(2).firstChildElement("Item")), u"őrség #P/#C");
  const std::string path = Path("init.bxx");
  target.SaveToFile(os::Utf8ToString(path));
  EXPECT_NE(AsString(pdftest::ReadBytes(path)).find("href=\"my.xsl\""), std::string::npos);
  EXPECT_NE(AsString(pdftest::ReadBytes(path)).find("<Title>Cím &amp; más</Title>"), std::string::npos);

  // The replacement is spliced in as markup, so "x&amp;y" reads back as the text "x&y". This holds
  // on the first and last pages alike.
  target.ReplaceToken(u"#P/#C", u"x&amp;y");
  ASSERT_TRUE(target.DocumentLoaded());
  EXPECT_EQ(target.Pagecount(), 3);
  EXPECT_EQ(TBxXDocument::ItemText(target.GetPage(0).firstChildElement("Item")), u"ABC x&y");
  EXPECT_EQ(TBxXDocument::ItemText(target.GetPage(2).firstChildElement("Item")), u"őrség x&y");
  // Replacing or numbering that would break the markup leaves the document
  // as it was: a caller's text never costs the pages.
  target.ReplaceToken(u"#X", u"x");
  // Replacing a closing tag with "<" would yield malformed markup. The document must keep its
  // three pages and earlier text.
  target.ReplaceToken(u"</Item>", u"<");
  ASSERT_TRUE(target.DocumentLoaded());
  EXPECT_EQ(target.Pagecount(), 3);
  EXPECT_EQ(TBxXDocument::ItemText(target.GetPage(2).firstChildElement("Item")), u"őrség x&y");
  // Using "Item" as the page token would rewrite element names. The result must be refused in the
  // same way, with the text unchanged.
  target.ReNumberpages(u"Item", u"#C");
  ASSERT_TRUE(target.DocumentLoaded());
  EXPECT_EQ(target.Pagecount(), 3);
  EXPECT_EQ(TBxXDocument::ItemText(target.GetPage(0).firstChildElement("Item")), u"ABC x&y");
}

// A Title holding both tokens is put in the header so the test can show that numbering touches
// only the pages.
TEST_F(BxXDocumentTest, ReNumberpagesNumbersEachPageAndLeavesTheHeadAlone) {
  std::string text = kMinimal;
  // The erase length of zero makes replace an insertion just before Orientation.
  text.replace(text.find("<Orientation>"), 0, "<Title>#P of #C</Title>");
  LoadText(text);
  ASSERT_TRUE(doc_->DocumentLoaded());
  // #P becomes the one-based page number and #C the page count: page 1 of 3 gives "ABC 1/3".
  doc_->ReNumberpages(u"#P", u"#C");
  ASSERT_TRUE(doc_->DocumentLoaded());
  EXPECT_EQ(Texts(0), std::vector<String>{u"ABC 1/3"});
  EXPECT_EQ(Texts(1), std::vector<String>{u"abc 2/3"});
  EXPECT_EQ(Texts(2), std::vector<String>{u"őrség 3/3"});
  const QDomElement title = doc_->DomDocument().documentElement().firstChildElement("Header").firstChildElement("Title");
  EXPECT_EQ(title.text(), "#P of #C");
}

// MakeTextIndex builds one entry per text item, here three. FindText fills pairs of the matched
// text and a position, and DBRecord holds the page index.
TEST_F(BxXDocumentTest, FindTextWithAndWithoutCaseHungarianIncluded) {
  LoadText(kMinimal);
  doc_->MakeTextIndex();
  ASSERT_EQ(doc_->TextIndex().size(), 3u);
  TPageItemList found;
  doc_->FindText(u"abc", false, found);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].second.DBRecord, 0);
  // Y is 20 mm: 20 / 25.4 * 96 = 75.59, rounded to 76.
  EXPECT_EQ(found[0].second.xpos, 38);  // 10 mm at 96 dpi
  EXPECT_EQ(found[0].second.ypos, 76);
  EXPECT_EQ(found[1].second.DBRecord, 1);
  found.clear();
  // With case sensitivity only page 2's lower-case "abc" matches.
  doc_->FindText(u"abc", true, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, u"abc #P/#C");
  found.clear();
  // Upper-case accented letters match their lower-case forms when case is ignored, so case folding
  // reaches beyond ASCII.
  doc_->FindText(u"ŐRSÉG", false, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].second.DBRecord, 2);
  found.clear();
  doc_->FindText(u"ŐRSÉG", true, found);
  EXPECT_TRUE(found.empty());
}

TEST_F(BxXDocumentTest, HintsEventsZoomAndPages) {
  // Hint names compare without case. The second add, under a name differing only in case, neither
  // replaces nor shadows the first.
  doc_->AddHint(u"Label1", u"first");
  doc_->AddHint(u"LABEL1", u"second");
  EXPECT_EQ(doc_->GetHint(u"label1"), u"first");
  EXPECT_EQ(doc_->GetHint(u"other"), u"");

  // The producing report hears the viewer's events.
  StandardDetail(R());
  Rows(1);
  std::vector<std::tuple<TObject*, int, String, int, String>> heard;
  R().OnPrevXEvent = [&](TObject* sender, int ev, const String& name, int rec, const String& text) {
    heard.emplace_back(sender, ev, name, rec, text);
  };
  // With no report attached, the event goes nowhere and nothing raises.
  doc_->FireEvent(etControlClick, u"Label1", 1, u"x");  // no report yet
  EXPECT_TRUE(heard.empty());
  // Loading from the report ties the document to it, so later events reach the report's handler
  // with the document as sender and the other arguments unchanged.
  doc_->LoadFromReport(R());
  ASSERT_TRUE(doc_->DocumentLoaded());
  EXPECT_EQ(doc_->Brisarep(), &R());
  doc_->FireEvent(etBandClick, u"Detail", 3, u"band");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], std::make_tuple(static_cast<TObject*>(doc_.get()), int(etBandClick), String(u"Detail"), 3,
                                      String(u"band")));

  // Zoom: the request over the page's pixels at the document's scale.
  doc_->ZoomToWidth(397);  // 210 mm at 96 dpi is 793.7 pixels
  EXPECT_NEAR(doc_->ZoomFactor(), 50.02, 0.01);
  // 297 mm at 96 dpi is 1122.5 pixels, so 1123 gives about 100.04.
  doc_->ZoomToHeight(1123);
  EXPECT_NEAR(doc_->ZoomFactor(), 100.0, 0.05);
  // A print zoom of zero reads back as 100.
  doc_->SetPrintZoom(0);
  EXPECT_EQ(doc_->PrintZoom(), 100);
  // Staying on the current first page leaves PageHasChanged clear, and moving to the third page
  // sets it.
  doc_->SetCurrentPage(0);
  EXPECT_FALSE(doc_->PageHasChanged);
  doc_->SetCurrentPage(2);
  EXPECT_TRUE(doc_->PageHasChanged);
  doc_->SetOrientation(poLandscape);
  EXPECT_EQ(doc_->Orientation(), 1);
}

// Nine records at eight a page give two pages. SaveReportAsXML writes the file and also leaves the
// document loaded in doc_.
TEST_F(BxXDocumentTest, SaveReportAsXmlWritesTheLoadedDocument) {
  StandardDetail(R());
  Rows(9);
  const std::string path = Path("report.bxx");
  doc_->SaveReportAsXML(R(), os::Utf8ToString(path));
  ASSERT_TRUE(doc_->DocumentLoaded());
  EXPECT_EQ(doc_->Pagecount(), 2);
  EXPECT_EQ(xmltest::XmlLint(path), "rc=0");
  TBxXDocument back(nullptr);
  back.LoadFromFile(os::Utf8ToString(path));
  EXPECT_EQ(back.Pagecount(), 2);
}

// Only upper-case hex digits are taken, and everything else is skipped. So "4A 6b\r\nF0F" yields
// the digits 4 A 6 F 0 F, which pair as 4A, 6F and 0F. The lower-case b is dropped, not paired.
TEST(BxXDocumentHex, HexToStreamTakesUpperCasePairsOnly) {
  TMemoryStream out;
  bx::HexToStream(u"4A 6b\r\nF0F\n", out);
  EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{0x4A, 0x6F, 0x0F}));
}

// A length byte n below 128 copies the next n+1 bytes: 0x02 copies "ABC". A byte of 128 or more
// repeats the next byte 257-n times: 0xFE gives three 0x44 and 0x80 gives 129. A run cut short
// raises EBxError.
TEST(BxXDocumentHex, RunLengthDecode) {
  struct Case {
    std::vector<uint8_t> In, Out;
    bool Ok;
  } cases[] = {
      {{0x02, 0x41, 0x42, 0x43, 0xFE, 0x44}, {0x41, 0x42, 0x43, 0x44, 0x44, 0x44}, true},
      {{0x80, 0x01}, std::vector<uint8_t>(129, 0x01), true},
      {{}, {}, true},
      {{0x05, 0x41}, {}, false},  // ends inside a copy
      {{0xFE}, {}, false},        // ends before the repeated byte
  };
  // Each case uses a fresh stream pair, so a failed case leaves no output behind for the next one.
  for (const Case& c : cases) {
    TMemoryStream in(c.In), out;
    if (c.Ok) {
      bx::RunLengthDecode(in, out, 1 << 20);
      EXPECT_EQ(out.Bytes(), c.Out);
    } else {
      EXPECT_THROW(bx::RunLengthDecode(in, out, 1 << 20), EBxError);
    }
  }
  // Bounded output, and blocks of 2047 bytes.
  std::vector<uint8_t> many;
  // Each 0x81 pair expands to 257-129 = 128 bytes of 0x07, so forty pairs give 5120 bytes.
  for (int i = 0; i < 40; ++i) many.insert(many.end(), {0x81, 0x07});
  TMemoryStream in(many), out;
  // The limit is exactly the output size, so reaching the limit is allowed.
  bx::RunLengthDecode(in, out, 40 * 128);
  EXPECT_EQ(out.Size(), 40 * 128);
  TMemoryStream again(many), small;
  // With a limit of 1000 the eighth run would pass it, so decoding raises instead of writing past
  // the bound.
  EXPECT_THROW(bx::RunLengthDecode(again, small, 1000), EBxError);
}

}  // namespace
