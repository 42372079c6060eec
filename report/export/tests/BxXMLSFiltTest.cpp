// The XML report document writer over real report runs: the document's
// lines (pages, header, text, shapes, pictures, bands), the picture data,
// the names of the printing control and the detail number, and the bytes of
// every text encoding, each file checked by xmllint against its internal
// document type definition.
#include <gtest/gtest.h>

#include <regex>

#include "platform/os/FormatSettings.h"
#include "platform/os/OsCodePage.h"
#include "report/export/BxLZW.h"
#include "report/export/BxXMLText.h"
#include "report/export/tests/BxXmlFixture.h"

namespace {

using xmltest::AsString;
using xmltest::kHungarian;

// Adds nothing to the XML fixture, so each test gets its own temporary directory and has the
// writers' text encoding restored after it.
class BxXMLSFiltTest : public xmltest::XmlFixture {};

using xmltest::Count;

// The opening tag of the first item whose attributes contain `marker`.
std::string ItemWith(const std::string& doc, const std::string& marker) {
  // Only the first occurrence of the marker counts; the result runs back to the nearest "<Item"
  // before it and forward to the first '>' after it, so a marker inside an attribute list yields
  // the whole opening tag.
  const size_t at = doc.find(marker);
  // An empty result means no item carried the marker, which is why callers assert it is not empty
  // before searching inside it.
  if (at == std::string::npos) return std::string();
  const size_t open = doc.rfind("<Item", at);
  return doc.substr(open, doc.find('>', at) - open + 1);
}

// Bytes from the hexadecimal lines that follow the item's opening tag.
std::vector<uint8_t> HexAfter(const std::string& doc, const std::string& openTag) {
  std::vector<uint8_t> out;
  // Reading starts just past the first copy of the tag and stops at the next "</Item>", so the
  // bytes come from that item's own data lines.
  size_t at = doc.find(openTag) + openTag.size();
  const size_t end = doc.find("</Item>", at);
  int high = -1;
  for (; at < end; ++at) {
    const char c = doc[at];
    // Only upper-case hexadecimal digits count; line breaks, spaces and any other character are
    // skipped, so "1F\r\nA0" gives the bytes 0x1F and 0xA0.
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    // A digit with no partner waits as the high half of a byte, and a lone digit left at the end
    // is dropped.
    if (high < 0)
      high = v;
    else
      out.push_back(uint8_t(high * 16 + v)), high = -1;
  }
  return out;
}

TEST_F(BxXMLSFiltTest, TwoPagesGiveTheirTagsAndAnA4Header) {
  Label(R(), 0, 0, u"row");
  Rows(10);  // eight 30 mm rows to a page
  const std::string doc = AsString(ExportXml(R()));
  EXPECT_EQ(Count(doc, "<Page Number=\"1\">"), 1u);
  EXPECT_EQ(Count(doc, "<Page Number=\"2\">"), 1u);
  EXPECT_EQ(Count(doc, "<Page Number="), 2u);
  EXPECT_EQ(Count(doc, "</Page>"), 2u);
  // A line break alone between the first page's close and the second page's open shows that pages
  // follow one another directly.
  const size_t tail = doc.find("</Page>\r\n<Page Number=\"2\">");
  EXPECT_NE(tail, std::string::npos);
  EXPECT_TRUE(doc.ends_with("</Page>\r\n</BXDocument>\r\n"));
  // The machine's decimal separator (a comma on the Hungarian default).
  const std::string sep(1, char(DefaultFormatSettings().DecimalSeparator));
  // Sizes are written with two decimals and the machine's separator, so A4 appears as "210,00" by
  // "297,00" under a comma separator.
  EXPECT_NE(doc.find("<Header Pagewidth=\"210" + sep + "00\" Pageheight=\"297" + sep +
                     "00\" PaperName=\"A4\" Units=\"mm\">"),
            std::string::npos);
  EXPECT_NE(doc.find("   <Creator>BxXDocumentFilter</Creator>\r\n"), std::string::npos);
  EXPECT_NE(doc.find("   <Orientation>Portrait</Orientation>\r\n</Header>\r\n\r\n<Page"), std::string::npos);
  // The UTF-8 document opens with the byte order mark, a declaration without an encoding, the
  // style-sheet instruction and an internal document type definition.
  EXPECT_TRUE(doc.starts_with("\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<?xml-stylesheet type=\"text/xsl\" "
                              "href=\"BXDStylesheet.xsl\"?>\r\n<!DOCTYPE BXDocument [\r\n"));
}

TEST_F(BxXMLSFiltTest, TextIsEscapedAndCarriesItsFontControlAndRecord) {
  Label(R(), 0, 0, u"a<b & 'c'", TFontStyles{fsBold, fsItalic, fsUnderline})->SetName(u"Styled");
  Label(R(), 0, 100, u"plain")->SetName(u"Plain");
  Rows(3);
  const std::string doc = AsString(ExportXml(R()));
  // The caption's '<', '&' and apostrophes become entities, and the text stands on its own line
  // just before the closing tag.
  EXPECT_NE(doc.find("\r\na&lt;b &amp; &apos;c&apos;\r\n</Item>\r\n"), std::string::npos);
  const std::string styled = ItemWith(doc, "CID=\"Styled\" DBR=\"0\"");
  ASSERT_FALSE(styled.empty());
  EXPECT_NE(styled.find("Type=\"Text\" LY=\"0\" Font=\"Arial\""), std::string::npos) << styled;
  // FR is padded to three places, and Dec lists the decorations in the order italic, underline,
  // each followed by a space.
  EXPECT_NE(styled.find("Height=\"12\" Color=\"#000000\" FR=\"  0\" FW=\"Bold\" Dec=\"Italic Underline \""),
            std::string::npos)
      << styled;
  // An unstyled label reads "normal" for weight and "none" for both decorations, still each
  // followed by a space.
  EXPECT_NE(ItemWith(doc, "CID=\"Plain\" DBR=\"0\"").find("FW=\"normal\" Dec=\"none none \""), std::string::npos);
  // One item per record, numbered by the controller.
  for (const char* dbr : {"CID=\"Plain\" DBR=\"0\"", "CID=\"Plain\" DBR=\"1\"", "CID=\"Plain\" DBR=\"2\""})
    EXPECT_EQ(Count(doc, dbr), 1u) << dbr;
}

TEST_F(BxXMLSFiltTest, ShapesOfEveryKindAndTheirLayers) {
  // The nine kinds sit 200 units apart on one band; kind 3 gets a height of 2.6 units, the
  // one-pixel case checked at the end.
  for (int kind = 0; kind <= 8; ++kind) {
    auto* shape = Place<TBxShape>(R(), 100 + kind * 200, 0, 150, kind == 3 ? 2.6 : 100);
    shape->SetName(String(u"S") + char16_t(u'0' + kind));
    shape->SetShape(TBxShapeType(kind));
    shape->Brush()->SetColor(clLime);
    shape->Pen()->SetColor(clRed);
  }
  Rows(1);
  const std::string doc = AsString(ExportXml(R()));
  // The written SP code is the kind itself except that kinds 2 and 3 trade places, so kind 2 is
  // written SP="3".
  const int codes[] = {0, 1, 3, 2, 4, 5, 6, 7, 8};
  for (int kind = 0; kind <= 8; ++kind) {
    SCOPED_TRACE(kind);
    const std::string item = ItemWith(doc, "CID=\"S" + std::to_string(kind) + "\"");
    ASSERT_FALSE(item.empty());
    EXPECT_NE(item.find("SP=\"" + std::to_string(codes[kind]) + "\""), std::string::npos) << item;
    // Kinds 0 and 1 are written as filled on layer 2, and every other kind as an outline on layer
    // 1.
    const bool filled = kind <= 1;
    EXPECT_NE(item.find(filled ? "LY=\"2\"" : "LY=\"1\""), std::string::npos) << item;
    EXPECT_NE(item.find(filled ? "FT=\"Fill\"" : "FT=\"Out\""), std::string::npos) << item;
    // Each kind writes the pen colour as Color and the brush colour as BC, here red and lime.
    EXPECT_NE(item.find("Color=\"#FF0000\" BC=\"#00FF00\""), std::string::npos) << item;
  }
  // A shape one screen pixel high (0.26 mm) is written 0.50 high.
  const std::string sep(1, char(DefaultFormatSettings().DecimalSeparator));
  EXPECT_NE(ItemWith(doc, "CID=\"S3\"").find("Height=\"0" + sep + "50\""), std::string::npos);
}

TEST_F(BxXMLSFiltTest, PicturesAsBitmapFileLzwOrReference) {
  // A stretched picture of 254 by 127 units is written 96 by 48, so the 20 by 10 source bitmap is
  // rendered at the placed size.
  auto* image = Place<TBxImage>(R(), 254, 254, 254, 127);
  image->SetName(u"Pic");
  TMemoryStream picture(xmltest::BitmapBytes(20, 10, clBlue));
  image->Picture()->LoadFromStream(picture);
  image->SetStretch(true);
  Rows(1);

  // Uncompressed: the hexadecimal data is the bitmap file itself.
  const std::string plain = AsString(ExportXml(R(), UTF8Encoding, [](auto& f) { f.SetCompressImages(false); }));
  const std::string plainTag = ItemWith(plain, "CID=\"Pic\"");
  EXPECT_NE(plainTag.find("Width=\"96\" Height=\"48\" LY=\"1\""), std::string::npos) << plainTag;
  EXPECT_NE(plainTag.find("Cmp=\"None\""), std::string::npos) << plainTag;
  // The exported bytes must equal a 96 by 48 blue bitmap saved here, not the source file that was
  // loaded.
  const std::vector<uint8_t> file = HexAfter(plain, plainTag);
  TBitmap expected(96, 48);
  expected.Canvas()->Brush()->SetColor(clBlue);
  expected.Canvas()->FillRect(Rect(0, 0, 96, 48));
  TMemoryStream want;
  expected.SaveToStream(want);
  EXPECT_EQ(file, want.Bytes());

  // Compressed: the LZW data decodes to the same file, 4096 digits a line.
  const std::string packed = AsString(ExportXml(R()));
  const std::string packedTag = ItemWith(packed, "CID=\"Pic\"");
  EXPECT_NE(packedTag.find("Cmp=\"lzw\""), std::string::npos);
  // The compressed item's hexadecimal data is LZW code, which must decode to that same bitmap
  // file.
  TMemoryStream code(HexAfter(packed, packedTag)), decoded;
  LZWDecode(code, decoded);
  EXPECT_EQ(decoded.Bytes(), want.Bytes());
  EXPECT_EQ(Count(plain.substr(plain.find(plainTag)), std::string(4096, 'X')), 0u);
  // The data is broken into lines of at most 4096 digits: no longer line may occur, and at least
  // one full-length line must.
  const std::regex longLine("\r\n[0-9A-F]{4097,}\r\n");
  EXPECT_FALSE(std::regex_search(plain, longLine));
  EXPECT_TRUE(std::regex_search(plain, std::regex("\r\n[0-9A-F]{4096}\r\n")));

  // By reference: the handler's address and no data.
  TControl* asked = nullptr;
  // The handler is asked for the picture's control and answers a URL with byRef set, so the writer
  // refers to the file instead of writing data.
  const std::string byRef = AsString(ExportXml(R(), UTF8Encoding, [&](auto& f) {
    f.OnImageURLNeeded = [&](TObject*, TControl* control, String& url, bool& byRef) {
      asked = control;
      url = u"pics/a&b.bmp";
      byRef = true;
    };
  }));
  EXPECT_EQ(asked, image);
  const std::string refTag = ItemWith(byRef, "ImageFile=");
  // The '&' in the answered URL is escaped inside the attribute.
  EXPECT_NE(refTag.find("ImageFile=\"pics/a&amp;b.bmp\">"), std::string::npos) << refTag;
  // The referenced item's tag carries no CID.
  EXPECT_EQ(refTag.find("CID="), std::string::npos);
  // No data lines follow; the item closes on the very next line.
  EXPECT_NE(byRef.find(refTag + "\r\n</Item>"), std::string::npos);
}

TEST_F(BxXMLSFiltTest, DataPicturesAndBands) {
  // One record holds ID 1 and, in PIC, a 40 by 10 red bitmap, which the data-bound picture reads
  // when the report runs.
  data_->Open();
  data_->Append();
  data_->FieldByName(u"ID").SetAsInteger(1);
  static_cast<TBlobField&>(data_->FieldByName(u"PIC")).SetAsBytes(xmltest::BitmapBytes(40, 10, clRed));
  data_->Post();
  auto* image = Place<TBxDBImage>(R(), 254, 0, 254, 127);
  image->SetName(u"DataPic");
  image->SetDataSet(data_.get());
  image->SetDataField(u"PIC");
  Detail(R())->SetName(u"DetailBand");
  const std::string doc = AsString(ExportXml(R()));
  const std::string item = ItemWith(doc, "CID=\"DataPic\"");
  EXPECT_NE(item.find("Type=\"Image\""), std::string::npos) << item;
  const std::string band = ItemWith(doc, "CID=\"DetailBand\"");
  EXPECT_NE(band.find("Type=\"Band\""), std::string::npos) << band;
  // The band's item closes straight after its opening tag and is followed by a blank line, so it
  // holds no nested items.
  EXPECT_NE(doc.find(band + "</Item>\r\n\r\n"), std::string::npos);
}

TEST_F(BxXMLSFiltTest, EveryEncodingWritesItsMarkAndIsValidXml) {
  StandardDetail(R());
  R().Page()->SetValue(TBxPage::kTopMargin, 254);
  Label(R(), 0, 200, u"\"Idéző\" & <jel>")->Font()->SetName(u"Font \"A&B\"");
  Rows(2);
  // With code page 1250 the default encoding declares windows-1250 and can write every Hungarian
  // letter as one byte.
  os::SetAnsiCodePage(1250);
  struct Case {
    TTextEncoding Encoding;
    std::string Mark;
    std::string Declaration;  // after the mark, as ASCII
    bool Lossless;            // Hungarian letters as themselves
  } cases[] = {
      {UTF8Encoding, "\xEF\xBB\xBF", "<?xml version=\"1.0\"?>", true},
      {UnicodeEncoding, "\xFF\xFE", "", true},
      {BigEndianUnicodeEncoding, "\xFE\xFF", "", true},
      {DefaultEncoding, "", "<?xml version=\"1.0\" encoding=\"windows-1250\"?>", true},
      {AnsiEncoding, "", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>", false},
      {ASCIIEncoding, "", "<?xml version=\"1.0\" encoding=\"us-ascii\"?>", false},
      {UTF7Encoding, "", "<?xml version=\"1.0\" encoding=\"UTF-7\"?>", true},
  };
  // Files that Python can read collect in paths; xmllint's and Python's printed text collects in
  // texts.
  std::string paths, texts;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Encoding));
    const std::vector<uint8_t> bytes = ExportXml(R(), c.Encoding);
    const std::string s = AsString(bytes);
    // Only UTF-8 and the two UTF-16 orders start with a byte order mark; the other encodings start
    // directly with the declaration.
    ASSERT_TRUE(s.starts_with(c.Mark));
    // The UTF-16 cases have no ASCII declaration to compare, so only their mark is checked.
    if (!c.Declaration.empty()) {
      EXPECT_TRUE(s.substr(c.Mark.size()).starts_with(c.Declaration + "\r\n")) << s.substr(0, 80);
    }
    // The encoding's numeric value names the file, so each case writes its own file in the
    // temporary directory.
    const std::string path = Path("enc" + std::to_string(int(c.Encoding)) + ".xml");
    xmltest::WriteFile(path, bytes);
    // Each file must be well formed and valid against its own document type definition, whatever
    // its encoding.
    EXPECT_EQ(xmltest::XmlLint(path), "rc=0");
    // A standard reader sees the Hungarian text, whatever the encoding
    // (Python's knows no UTF-7: xmllint re-encodes that one).
    if (c.Encoding == UTF7Encoding)
      texts += bxtest::RunCommand("xmllint --encode UTF-8 '" + path + "' 2>&1");
    else
      paths += " '" + path + "'";
    if (c.Encoding == DefaultEncoding) {
      // One byte a letter in the code page: ő is F5 in 1250.
      EXPECT_NE(s.find("\xF5\xFB"), std::string::npos);
    }
    // Encodings that cannot hold ő write it as the character reference &#337; and stay lossless
    // for a reader.
    if (!c.Lossless) {
      EXPECT_NE(s.find("&#337;"), std::string::npos);
    }
  }
  // For each file Python prints every text item's trimmed text and Font attribute as text/font,
  // joined by '|'.
  texts += bxtest::RunCommand(
      "python3 -c \"import sys,xml.etree.ElementTree as E\n"
      "for p in sys.argv[1:]:\n"
      " r=E.parse(p).getroot()\n"
      " print('|'.join((i.text or '').strip()+'/'+i.get('Font') for i in r.iter('Item') if i.get('Type')=='Text'))\"" +
      paths + " 2>&1");
  // Six files by Python and one by xmllint (which keeps the entities),
  // two records each.
  EXPECT_EQ(Count(texts, os::StringToUtf8(kHungarian) + "/Arial"), 6u * 2) << texts;
  // All seven files give the Hungarian text twice: six through Python and one through xmllint's
  // re-encoded output.
  EXPECT_EQ(Count(texts, os::StringToUtf8(kHungarian)), 7u * 2) << texts;
  EXPECT_EQ(Count(texts, "\"Idéző\" & <jel>/Font \"A&B\""), 6u * 2) << texts;
  // Python turns entities back into characters in both text and attributes, while xmllint's output
  // keeps them, so each form is counted apart.
  EXPECT_EQ(Count(texts, "\"Idéző\" &amp; &lt;jel&gt;"), 2u) << texts;
  EXPECT_EQ(Count(texts, "Font=\"Font &quot;A&amp;B&quot;\""), 2u) << texts;
}

TEST(BxXMLTextTest, Utf7RoundTripsAndRefusesBrokenInput) {
  const String samples[] = {u"", u"plain ASCII <tag a=\"1\">", u"a+b", u"Árvíztűrő ~\\ x", kHungarian,
                            String(u"\U0001F600 emoji")};
  // The samples include the empty string, a '+' and a character outside the basic plane, and each
  // must come back unchanged.
  for (const String& s : samples) {
    String back;
    ASSERT_TRUE(bx::Utf7Decode(bx::Utf7Encode(s), back));
    EXPECT_EQ(back, s);
  }
  // The smiley is encoded as "+Jjo" and closed with '-', so the literal '-' after it doubles to
  // "--".
  EXPECT_EQ(bx::Utf7Encode(u"Hi Mom -\u263A-!"), "Hi Mom -+Jjo--!");
  String out;
  EXPECT_TRUE(bx::Utf7Decode("Hi Mom -+Jjo--!", out));
  EXPECT_EQ(out, u"Hi Mom -\u263A-!");
  // The 18 bits of "AAB" give one zero character with the two leftover bits 01, so decoding fails.
  EXPECT_FALSE(bx::Utf7Decode("+AAB-", out));      // leftover bits not zero
  EXPECT_FALSE(bx::Utf7Decode("\x80", out));      // not 7-bit
}

TEST(BxXMLTextTest, EscapingNumbersAndColours) {
  EXPECT_EQ(bx::XmlEscaped(u"a<b & 'c' \"d\" >"), u"a&lt;b &amp; &apos;c&apos; &quot;d&quot; &gt;");
  // Control characters below 0x20 are dropped, but a tab is kept.
  EXPECT_EQ(bx::XmlEscaped(String(u"x\x01y\x1Fz\tq")), u"xyz\tq");
  double v = 0;
  // Either '.' or ',' is taken as the separator, and spaces around the number are allowed.
  for (const char16_t* text : {u"12.5", u"12,5", u" 12,50 "}) {
    EXPECT_TRUE(bx::ReadXmlNumber(text, v)) << os::StringToUtf8(text);
    EXPECT_DOUBLE_EQ(v, 12.5);
  }
  // Empty text, letters, a value that overflows, "nan" and a second separator are each rejected.
  for (const char16_t* text : {u"", u"abc", u"1e999", u"nan", u"1.2.3"}) EXPECT_FALSE(bx::ReadXmlNumber(text, v));
  EXPECT_EQ(bx::XmlColor(clRed), u"#FF0000");
  EXPECT_EQ(bx::XmlColor(RGBColor(1, 0xAB, 0x10)), u"#01AB10");
  TColor c = 0;
  // Reading takes lower-case digits, though writing gives upper case.
  EXPECT_TRUE(bx::ReadXmlColor(u"#01ab10", c));
  EXPECT_EQ(c, RGBColor(1, 0xAB, 0x10));
  // A colour without its '#' is refused, and so is one with a character that is not hexadecimal.
  EXPECT_FALSE(bx::ReadXmlColor(u"01AB10", c));
  EXPECT_FALSE(bx::ReadXmlColor(u"#01AB1G", c));
}

TEST(BxXMLTextTest, ReadersDecodeMarkDeclarationUtf8ThenCodePage) {
  os::SetAnsiCodePage(1250);
  const String hu = u"<a>őű</a>";
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool Ok;
  } cases[] = {
      {"utf-8 mark", bx::EncodeXmlText(hu, UTF8Encoding), true},
      {"utf-16 le", bx::EncodeXmlText(hu, UnicodeEncoding), true},
      {"utf-16 be", bx::EncodeXmlText(hu, BigEndianUnicodeEncoding), true},
      {"code page, no declaration", bx::EncodeXmlText(hu, DefaultEncoding), true},
      {"utf-8 without mark", {'<', 'a', '>', 0xC5, 0x91, 0xC5, 0xB1, '<', '/', 'a', '>'}, true},
      {"unknown encoding", {'<', '?', 'x', 'm', 'l', ' ', 'e', 'n', 'c', 'o', 'd', 'i', 'n', 'g', '=', '"', 'x', '"', '?', '>'}, false},
      {"odd utf-16", {0xFF, 0xFE, 'a'}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    String text;
    ASSERT_EQ(bx::DecodeXmlBytes(c.Bytes, text), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(text, hu);
    }
  }
  // A declaration is taken, and dropped from the text the parser gets.
  String text;
  // The declared windows-1252 overrides code page 1250, so F5 decodes as õ rather than ő.
  const std::string declared = "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\xF5</a>";
  ASSERT_TRUE(bx::DecodeXmlBytes(std::vector<uint8_t>(declared.begin(), declared.end()), text));
  // The encoding attribute is removed from the declaration that the parser receives.
  EXPECT_EQ(text, u"<?xml version=\"1.0\"?><a>õ</a>");
  // A style-sheet instruction is no declaration, whatever it carries.
  const String sheet = u"<?xml-stylesheet href=\"s.xsl\" encoding=\"us-ascii\"?>" + hu;
  const std::string utf8 = os::StringToUtf8(sheet);
  // The style-sheet instruction's encoding is ignored: the bytes decode as UTF-8 and the
  // instruction is kept unchanged.
  ASSERT_TRUE(bx::DecodeXmlBytes(std::vector<uint8_t>(utf8.begin(), utf8.end()), text));
  EXPECT_EQ(text, sheet);
}

}  // namespace
