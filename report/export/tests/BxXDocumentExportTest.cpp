// The document converted: PDF files from real report runs read back by the
// poppler tools, and HTML pages read by Python's HTML parser and laid out by
// a headless browser, with their positions, blocks, escaped text and JPEG
// pictures.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <array>
#include <map>
#include <regex>
#include <sstream>

#include "platform/graphics/GfxJpeg.h"
#include "platform/os/OsCodePage.h"
#include "report/export/BxLZW.h"
#include "report/export/BxXDocument.h"
#include "report/export/BxXMLText.h"
#include "report/engine/tests/BxPageImages.h"
#include "report/export/tests/BxPdfCheck.h"
#include "report/export/tests/BxXmlFixture.h"

namespace {

using xmltest::AsString;

class BxXDocumentExportTest : public xmltest::XmlDocFixture {
 protected:
  void Load(const std::string& text) {
    LoadText(text);
    ASSERT_TRUE(doc_->DocumentLoaded());
  }
  std::string Html() {
    TMemoryStream out;
    doc_->SaveAsHTMLStream(out);
    return AsString(out.Bytes());
  }
  // Python's parser over the page: "ok" when every opened tag is closed in
  // order (the void ones aside), then the texts of the blocks.
  std::string ParseHtml(const std::string& path) {
    return bxtest::RunCommand(
        "python3 -c \"import sys\nfrom html.parser import HTMLParser\n"
        "class P(HTMLParser):\n"
        " def __init__(s):\n  super().__init__(); s.stack=[]; s.bad=[]; s.texts=[]\n"
        " def handle_starttag(s,t,a):\n  t in ('hr','img','meta') or s.stack.append(t)\n"
        " def handle_endtag(s,t):\n  (s.stack and s.stack[-1]==t and s.stack.pop()) or s.bad.append(t)\n"
        " def handle_data(s,d):\n  d.strip() and s.texts.append(d.strip())\n"
        "p=P(); p.feed(open(sys.argv[1],encoding='utf-8').read()); p.close()\n"
        "print('ok' if not p.stack and not p.bad else 'unbalanced %s %s' % (p.stack,p.bad))\n"
        "print('\\n'.join(p.texts))\" '" +
        path + "' 2>&1");
  }
};

using xmltest::Count;

// Headless Chromium (scripts/setup.sh) kept inside a scratch folder: its
// profile, and the crash and settings files it puts under HOME whatever
// profile it is given. A page that never finishes loading is cut off after
// `seconds`, the browser's helper processes with it.
class HeadlessBrowser {
 public:
  explicit HeadlessBrowser(std::string scratch) : scratch_(std::move(scratch)) {}
  // The standard output of one launch with `args`.
  std::string Run(const std::string& args, int seconds = 180) const {
    const std::string home = "'" + scratch_ + "/home'";
    return bxtest::RunCommand("HOME=" + home + " XDG_CONFIG_HOME=" + home + "/.config XDG_CACHE_HOME=" + home +
                              "/.cache timeout -k 10 " + std::to_string(seconds) +
                              " chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-extensions "
                              "--hide-scrollbars --window-size=800,1130 --user-data-dir='" +
                              scratch_ + "/profile' " + args + " 2>/dev/null");
  }
  const std::string& Scratch() const { return scratch_; }

 private:
  std::string scratch_;
};

// Processes whose command line names `text`.
int ProcessesNaming(const std::string& text) {
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(text) != std::string::npos) ++found;
  }
  return found;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) out += {kHex[b >> 4], kHex[b & 15]};
  return out;
}

// Run-length data of a byte string: literal runs of up to 128 bytes.
std::vector<uint8_t> RunLength(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  for (size_t at = 0; at < bytes.size(); at += 128) {
    const size_t n = std::min<size_t>(128, bytes.size() - at);
    out.push_back(uint8_t(n - 1));
    out.insert(out.end(), bytes.begin() + at, bytes.begin() + at + n);
  }
  return out;
}

const std::string kHead =
    "<?xml version=\"1.0\"?>\r\n<BXDocument>\r\n<Header Pagewidth=\"210.00\" Pageheight=\"297.00\"/>\r\n";

TEST_F(BxXDocumentExportTest, PdfOfAReportRunHasEveryPageItsTextAndAnItalicFont) {
  os::SetAnsiCodePage(1250);
  StandardDetail(R());
  Label(R(), 0, 200, u"dőlt betű", TFontStyles{fsItalic})->SetName(u"Italic1");
  Rows(20);
  doc_->LoadFromReport(R());
  ASSERT_TRUE(doc_->DocumentLoaded());
  ASSERT_EQ(doc_->Pagecount(), 3);
  const std::string path = Path("doc.pdf");
  doc_->SetZoomFactor(150);
  doc_->SaveAsPDFFile(os::Utf8ToString(path));
  EXPECT_EQ(doc_->ZoomFactor(), 150);  // restored
  pdftest::CheckPdfFile(path);
  const std::string info = bxtest::RunCommand("pdfinfo '" + path + "' 2>&1");
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
  const std::string fonts = bxtest::RunCommand("pdffonts '" + path + "' 2>&1");
  EXPECT_TRUE(std::regex_search(fonts, std::regex("Italic|Oblique"))) << fonts;
  // Each page's text on its own page: eight records, seven on the last.
  for (int page = 1; page <= 3; ++page) {
    const std::string text = bxtest::RunCommand("pdftotext -enc UTF-8 -f " + std::to_string(page) + " -l " +
                                                std::to_string(page) + " '" + path + "' - 2>&1");
    EXPECT_EQ(Count(text, "dőlt betű"), page < 3 ? 8u : 4u) << page << text;
    EXPECT_NE(text.find("Árvíztűrő"), std::string::npos) << text;
  }
}

// The page's millimetres become points, and a text item lands where its
// millimetres say on a page of that size.
TEST_F(BxXDocumentExportTest, PdfPageSizeAndTextPositionInPoints) {
  Load("<?xml version=\"1.0\"?>\r\n<BXDocument>\r\n<Header Pagewidth=\"100,00\" Pageheight=\"200.00\"/>\r\n"
       "<Page><Item Type=\"Text\" LY=\"0\" Font=\"Arial\" X=\"50,00\" Y=\"100\" Height=\"12\">\r\nmiddle\r\n"
       "</Item></Page><Page/></BXDocument>");
  const std::string path = Path("size.pdf");
  doc_->SaveAsPDFFile(os::Utf8ToString(path));
  const std::string pdf = AsString(pdftest::ReadBytes(path));
  // 100 by 200 mm are 283.46 by 566.93 points, written truncated.
  EXPECT_EQ(Count(pdf, "/MediaBox [0 0 283 566]"), 3u) << pdf.substr(0, 800);
  const std::string box = bxtest::RunCommand("pdftotext -bbox '" + path + "' - 2>&1");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(box, m, std::regex("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>middle<"))) << box;
  // 50 mm across is 141.7 points; the line's top sits near 100 mm down (283.5).
  EXPECT_NEAR(std::stod(m[1].str()), 141.7, 1.0) << box;
  EXPECT_NEAR(std::stod(m[2].str()), 283.5, 6.0) << box;
}

TEST_F(BxXDocumentExportTest, HtmlIsBalancedEscapedAndPositionedPageByPage) {
  const std::string page =
      "<Item Type=\"Text\" LY=\"0\" Font=\" Arial \" X=\"10,00\" Y=\"20.00\" Height=\"12\" Color=\"#FF0000\" "
      "FW=\"Bold\" Dec=\"Italic none \">\r\na&lt;b &amp; <![CDATA[<script>x</script>]]>\r\n</Item>";
  Load(kHead + "<Title>t</Title><Page Number=\"1\">" + page + "</Page><Page Number=\"2\">" + page +
           "</Page></BXDocument>");
  doc_->SetReportTitle(u"<Cím & más>");
  const std::string path = Path("page.html");
  doc_->SaveAsHTMLFile(os::Utf8ToString(path));
  const std::string html = AsString(pdftest::ReadBytes(path));
  EXPECT_TRUE(html.starts_with("<html>\r\n<head>\r\n <meta charset=\"utf-8\">\r\n <title>&lt;Cím &amp; más&gt;</title>\r\n"
                               "</head>\r\n<body >\r\n"))
      << html.substr(0, 200);
  EXPECT_TRUE(html.ends_with("</body >\r\n</html>\r\n"));
  // 10 mm and 20 mm at 96 dpi are 38 and 76 pixels; page 2 is 1123 lower.
  EXPECT_NE(html.find("<div style=\"position:absolute;top:76px;left:38px;font-family:Arial;font-size:12.0pt;"
                      "color:#FF0000;text-decoration:none;text-align:left;background-color:!bgcolor;font-style:italic;"
                      "font-weight :bold;\">\r\na&lt;b &amp; &lt;script&gt;x&lt;/script&gt;\r\n</DIV>\r\n"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("top:1199px;left:38px"), std::string::npos);
  const std::string parsed = ParseHtml(path);
  EXPECT_TRUE(parsed.starts_with("ok\n")) << parsed;
  EXPECT_EQ(Count(parsed, "\na<b & <script>x</script>"), 2u) << parsed;
  EXPECT_EQ(Count(html, "<script"), 0u);
}

// A page that is not at 100 percent keeps its pages apart: each page's
// offset grows with the zoom as its items do.
TEST_F(BxXDocumentExportTest, HtmlPagesStayApartAtAnyZoom) {
  const std::string page =
      "<Item Type=\"Text\" LY=\"0\" Font=\"Arial\" X=\"0\" Y=\"0\" Height=\"10\">\r\ntop\r\n</Item>"
      "<Item Type=\"Text\" LY=\"0\" Font=\"Arial\" X=\"0\" Y=\"290\" Height=\"10\">\r\nbottom\r\n</Item>";
  Load(kHead + "<Page>" + page + "</Page><Page>" + page + "</Page></BXDocument>");
  const auto tops = [this]() {
    std::vector<int> out;
    const std::string html = Html();
    const std::regex top("top:(-?[0-9]+)px");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), top); it != std::sregex_iterator(); ++it)
      out.push_back(std::stoi((*it)[1].str()));
    return out;
  };
  for (const double zoom : {100.0, 50.0, 200.0}) {
    SCOPED_TRACE(zoom);
    doc_->SetZoomFactor(zoom);
    const std::vector<int> t = tops();
    ASSERT_EQ(t.size(), 4u);
    // 297 mm at 96 dpi is 1122.5 pixels a page at 100 percent.
    EXPECT_EQ(t[2], int(std::lround(1122.52 * zoom / 100)));
    EXPECT_LT(t[1], t[2]);
    EXPECT_EQ(t[3] - t[2], t[1] - t[0]);
  }
}

// Positions past what a pixel count of the platform holds are written as
// they are, not wrapped round.
TEST_F(BxXDocumentExportTest, HtmlOfAVeryTallDocumentKeepsItsPositions) {
  std::string pages;
  for (int p = 0; p < 6000; ++p) pages += "<Page/>";
  Load("<?xml version=\"1.0\"?>\r\n<BXDocument>\r\n<Header Pagewidth=\"210\" Pageheight=\"99999\"/>\r\n" + pages +
       "<Page><Item Type=\"Text\" LY=\"0\" Font=\"Arial\" X=\"0\" Y=\"99999\" Height=\"10\">\r\nz\r\n</Item>"
       "<Item Type=\"Graphic\" LY=\"1\" X=\"0\" Y=\"99999\" LW=\"1\" SP=\"3\" Width=\"1\" Height=\"10\"/>"
       "</Page></BXDocument>");
  ASSERT_EQ(doc_->Pagecount(), 6001);
  const std::string html = Html();
  // 6000 pages and one of 99999 mm at 96 / 25.4 pixels a millimetre.
  const int64_t top = std::llround(6000.0 * 99999 * 96 / 25.4) + std::llround(99999.0 * 96 / 25.4);
  EXPECT_NE(html.find("top:" + std::to_string(top) + "px;"), std::string::npos) << html.substr(html.size() - 600);
}

// A font name is document data: it names a family and nothing else, so it
// can neither add style rules (which could make a browser fetch) nor fill
// another key of the block's template.
TEST_F(BxXDocumentExportTest, HtmlFontNameCarriesNoStyleOfItsOwn) {
  Load(kHead +
       "<Page><Item Type=\"Text\" LY=\"0\" Font=\"Times New Roman;background-image:url(http://x.invalid/a) "
       "!color!weight\" X=\"0\" Y=\"0\" Height=\"10\" Color=\"#FF0000\" FW=\"Bold\">\r\nx\r\n</Item>"
       "<Item Type=\"Text\" LY=\"0\" Font=\"Árpád-Sans_2, Arial\" X=\"0\" Y=\"0\" Height=\"10\">\r\ny\r\n</Item>"
       "</Page></BXDocument>");
  const std::string html = Html();
  EXPECT_EQ(Count(html, "url("), 0u) << html;
  // The family runs up to the font size, with no rule or key inside it.
  const std::regex family("font-family:([^;\"]*);font-size:10\\.0pt;");
  std::smatch first;
  ASSERT_TRUE(std::regex_search(html, first, family)) << html;
  EXPECT_EQ(first[1].str().find_first_of(":()!"), std::string::npos) << first[1];
  EXPECT_NE(html.find(";color:#FF0000;"), std::string::npos) << html;
  EXPECT_NE(html.find("font-weight :bold;"), std::string::npos) << html;
  EXPECT_NE(html.find("font-family:Árpád-Sans_2, Arial;"), std::string::npos) << html;
}

TEST_F(BxXDocumentExportTest, HtmlBlocksOfShapes) {
  Load(kHead + "<Page>"
                   "<Item Type=\"Graphic\" LY=\"2\" X=\"10\" Y=\"10\" LW=\"1.00\" SP=\"0\" Width=\"20\" Height=\"10\" "
                   "Color=\"#0000FF\" BC=\"#00FF00\" FT=\"Fill\"></Item>"
                   "<Item Type=\"Graphic\" LY=\"1\" X=\"10\" Y=\"30\" LW=\"1.00\" SP=\"0\" Width=\"20\" Height=\"10\" "
                   "Color=\"#0000FF\" BC=\"#00FF00\" FT=\"Out\"></Item>"
                   "<Item Type=\"Graphic\" LY=\"1\" X=\"10\" Y=\"50\" LW=\"0.10\" SP=\"2\" Width=\"20\" Height=\"0.5\" "
                   "Color=\"#123456\"></Item>"
                   "<Item Type=\"Graphic\" LY=\"1\" X=\"10\" Y=\"60\" LW=\"0.10\" SP=\"3\" Width=\"0.5\" Height=\"10\" "
                   "Color=\"#123456\"></Item>"
                   "<Item Type=\"Graphic\" LY=\"1\" X=\"10\" Y=\"70\" LW=\"0.10\" SP=\"1\" Width=\"5\" Height=\"5\"/>"
                   "<Item Type=\"Graphic\" LY=\"1\" X=\"oops\" Y=\"70\" SP=\"0\" Width=\"5\" Height=\"5\"/>"
                   "</Page></BXDocument>");
  const std::string html = Html();
  // Filled: one block of the fill colour (38, 38 - 10, 76 by 38 pixels).
  EXPECT_EQ(Count(html, "#00FF00"), 1u);
  EXPECT_NE(html.find("<DIV style=\"position:absolute;left:38px;top:28px;width:76px;height:38px;background-color:#00FF00;"
                      "\"></DIV>\r\n"),
            std::string::npos)
      << html;
  // Outlined: two edges of the pen colour 4 pixels wide (1 mm) and two rules.
  EXPECT_EQ(Count(html, "#0000FF"), 4u) << html;
  EXPECT_NE(html.find("left:38px;top:113px;width:4px;height:38px;background-color:#0000FF;"), std::string::npos);
  EXPECT_NE(html.find("left:110px;top:113px;width:4px;height:38px;"), std::string::npos);
  EXPECT_NE(html.find("<DIV style=\"position:absolute;left:38px;top:103px;height:4px;\"><hr width=\"76\" size=\"4\" "
                      "color=\"#0000FF\"></div>\r\n"),
            std::string::npos)
      << html;
  // A 0.1 mm line is one pixel; other shapes and broken items write nothing.
  EXPECT_NE(html.find("height:1px;\"><hr width=\"76\" size=\"1\" color=\"#123456\">"), std::string::npos) << html;
  EXPECT_NE(html.find("width:1px;height:38px;background-color:#123456;"), std::string::npos) << html;
  EXPECT_EQ(Count(html, "<DIV"), 1u + 4u + 1u + 1u);
}

// A large picture stretched into a small box has few millimetres to a
// pixel: the scale keeps enough digits for the picture to keep its size.
TEST_F(BxXDocumentExportTest, LargeDataPictureKeepsItsBoxSize) {
  data_->Open();
  data_->Append();
  data_->FieldByName(u"ID").SetAsInteger(1);
  static_cast<TBlobField&>(data_->FieldByName(u"PIC")).SetAsBytes(xmltest::BitmapBytes(3000, 4, clRed));
  data_->Post();
  auto* image = Place<TBxDBImage>(R(), 254, 0, 254, 127);  // 25.4 by 12.7 mm: 96 by 48 pixels
  image->SetName(u"DataPic");
  image->SetDataSet(data_.get());
  image->SetDataField(u"PIC");
  image->SetStretch(true);
  LoadBytes(ExportXml(R()));
  ASSERT_TRUE(doc_->DocumentLoaded());
  std::filesystem::create_directory(Path("big"));
  doc_->SaveAsHTMLFile(os::Utf8ToString(Path("big/page.html")));
  TJPEGImage picture;
  TMemoryStream stream(pdftest::ReadBytes(Path("big/Image0.jpg")));
  picture.LoadFromStream(stream);
  EXPECT_NEAR(picture.Width(), 96, 1);
  EXPECT_NEAR(picture.Height(), 48, 1);
}

TEST_F(BxXDocumentExportTest, HtmlPicturesAreJpegFilesByFixedNames) {
  const std::vector<uint8_t> bitmap = xmltest::BitmapBytes(20, 10, clBlue);
  TMemoryStream plain(bitmap), packed;
  LZWEncode(plain, packed);
  auto image = [](const char* cmp, const std::string& data, const char* extra = "") {
    return std::string("<Item Type=\"Image\" X=\"10\" Y=\"10\" Width=\"20\" Height=\"10\" LY=\"1\" XS=\" 0.265\" "
                       "YS=\" 0.265\" Cmp=\"") +
           cmp + "\"" + extra + ">\r\n" + data + "\r\n</Item>";
  };
  Load(kHead + "<Page>" + image("None", Hex(bitmap)) + image("lzw", Hex(packed.Bytes())) +
           image("rle", Hex(RunLength(bitmap))) + image("None", "", " ImageFile=\"/etc/passwd\"") +
           image("lzw", "FFFF00") + image("zip", Hex(bitmap)) + "</Page></BXDocument>");
  // The stream form writes its pictures into the current folder.
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::create_directory(Path("cwd"));
  std::filesystem::current_path(Path("cwd"));
  std::string html;
  try {
    html = Html();
  } catch (...) {
    std::filesystem::current_path(old);
    throw;
  }
  std::filesystem::current_path(old);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "Image" + std::to_string(i) + ".jpg";
    EXPECT_NE(html.find("<DIV style=\"position:absolute;left:38px;top:33px;\"><img src=\"./" + name + "\"></DIV>\r\n"),
              std::string::npos)
        << html;
    const std::vector<uint8_t> jpeg = pdftest::ReadBytes(Path("cwd/" + name));
    ASSERT_GE(jpeg.size(), 3u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    // The picture's own size on the page: 20 by 10 pixels of 0.265 mm.
    TJPEGImage picture;
    TMemoryStream stream(jpeg);
    picture.LoadFromStream(stream);
    EXPECT_EQ(picture.Width(), 20);
    EXPECT_EQ(picture.Height(), 10);
  }
  // A reference, damaged data and an unknown compression give no picture.
  EXPECT_EQ(Count(html, "<img"), 3u);
  EXPECT_FALSE(std::filesystem::exists(Path("cwd/Image3.jpg")));

  // The file form writes them beside the page and names them relatively.
  std::filesystem::create_directory(Path("out"));
  doc_->SaveAsHTMLFile(os::Utf8ToString(Path("out/page.html")));
  const std::string page = AsString(pdftest::ReadBytes(Path("out/page.html")));
  EXPECT_NE(page.find("<img src=\"Image1.jpg\">"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(Path("out/Image2.jpg")));
}

// A browser lays the HTML page of a report run out where the report's own
// recorded page puts its texts. Headless Chromium (scripts/setup.sh) loads
// the page from its file with a probe script that answers the box of every
// text as laid out; a screenshot goes beside the other test pictures.
TEST_F(BxXDocumentExportTest, HtmlInABrowserPutsTextsWhereTheRecordedPageHasThem) {
  ASSERT_EQ(std::system("chromium --version > /dev/null 2>&1"), 0) << "chromium is missing (scripts/setup.sh)";
  Label(R(), 0, 0, xmltest::kHungarian)->SetName(u"Title");
  auto* big = Label(R(), 500, 400, u"Második sor – nagy", {fsBold});
  big->Font()->SetSize(20);
  auto* small = Label(R(), 1200, 900, u"kicsi szöveg a jobb oldalon");
  small->Font()->SetSize(8);
  Rows(1);
  LoadBytes(ExportXml(R(), UTF8Encoding));
  ASSERT_TRUE(doc_->DocumentLoaded());
  ASSERT_EQ(doc_->Pagecount(), 1);

  R().SetBxPrinter(std::make_unique<TBxPrinter>(&R()));
  R().CreateReport(false);
  std::unique_ptr<TMetafile> recorded = R().BxPrinter()->GetPage(1);
  ASSERT_TRUE(recorded);
  // Recorded device pixels to the HTML page's 96 dpi pixels.
  const double pagePixels = doc_->Pagewidth() * 96 / 25.4;
  const double scale = pagePixels / recorded->Width();
  EXPECT_NEAR(recorded->MMWidth() / 100.0, doc_->Pagewidth(), 1);

  const std::string page = Path("page.html");
  doc_->SaveAsHTMLFile(os::Utf8ToString(page));
  std::string html = AsString(pdftest::ReadBytes(page));
  // A blank between a size and its unit is no CSS: the browser would set
  // the text at its own default size.
  EXPECT_EQ(Count(html, " pt;"), 0u) << html;
  const size_t end = html.rfind("</body");
  ASSERT_NE(end, std::string::npos);
  html.insert(end,
              "<script>var out=[];document.querySelectorAll('div').forEach(function(d){"
              "var t=d.firstChild;if(!t||t.nodeType!=3||!t.data.trim())return;var w=t.data.trim();"
              "var a=t.data.indexOf(w),r=document.createRange();r.setStart(t,a);r.setEnd(t,a+w.length);"
              "var b=r.getBoundingClientRect();out.push(w+'|'+b.left+'|'+b.top+'|'+b.width);});"
              "var p=document.createElement('pre');p.id='probe';p.textContent=out.join('\\n');"
              "document.body.appendChild(p);</script>\r\n");
  const std::string probe = Path("probe.html");
  xmltest::WriteFile(probe, std::vector<uint8_t>(html.begin(), html.end()));
  const HeadlessBrowser browser(Path("browser"));
  const std::string dom = browser.Run("--dump-dom 'file://" + probe + "'");
  const size_t from = dom.find("<pre id=\"probe\">"), to = dom.find("</pre>");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << dom.substr(0, 400);
  std::map<std::string, std::array<double, 3>> laidOut;  // left, top, width
  std::istringstream lines(dom.substr(from + 16, to - from - 16));
  for (std::string line; std::getline(lines, line);) {
    std::array<double, 3> box{};
    size_t bar = line.find('|');
    const std::string text = line.substr(0, bar);
    for (double& v : box) {
      v = std::stod(line.substr(bar + 1));
      bar = line.find('|', bar + 1);
    }
    laidOut[text] = box;
  }

  int compared = 0;
  for (const bxtest::TextRec& t : bxtest::TextsOf(*recorded)) {
    const std::string text = os::StringToUtf8(t.Text);
    SCOPED_TRACE(text);
    const auto it = laidOut.find(text);
    ASSERT_NE(it, laidOut.end()) << dom.substr(from, to - from);
    const auto& [left, top, width] = it->second;
    const double height = (t.Bounds.Bottom - t.Bounds.Top) * scale;
    // The same place within two pixels across; down, within a third of the
    // line (the browser adds half its leading above the text); the same
    // width within a tenth (both lay the text out in the same font files).
    EXPECT_NEAR(left, t.Bounds.Left * scale, 2.5);
    EXPECT_NEAR(top, t.Bounds.Top * scale, std::max(3.0, height / 3));
    EXPECT_NEAR(width, (t.Bounds.Right - t.Bounds.Left) * scale, 0.1 * width + 2);
    ++compared;
  }
  EXPECT_EQ(compared, 3);

  // The page as the browser shows it, for a look by eye.
  const char* helpers = std::getenv("ZEL_TEST_HELPER_DIR");
  const std::string shots = (helpers && *helpers ? std::string(helpers) : dir_->Path()) + "/gui-test-output";
  std::filesystem::create_directories(shots);
  browser.Run("--screenshot='" + shots + "/xdoc-html-chromium.png' 'file://" + page + "' > /dev/null");
  EXPECT_TRUE(std::filesystem::exists(shots + "/xdoc-html-chromium.png"));

  // The browser kept its files in the scratch folder, not the user's home.
  EXPECT_TRUE(std::filesystem::exists(browser.Scratch() + "/profile/Default"));
  EXPECT_TRUE(std::filesystem::exists(browser.Scratch() + "/home/.config/chromium"));
  // A page that never finishes loading does not hold the run up, and no
  // browser process outlives its launch.
  const std::string endless = Path("endless.html");
  const std::string never = "<html><body><div>x</div><script>for(;;){}</script></body></html>";
  xmltest::WriteFile(endless, std::vector<uint8_t>(never.begin(), never.end()));
  const auto start = std::chrono::steady_clock::now();
  browser.Run("--dump-dom 'file://" + endless + "'", 5);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(ProcessesNaming(browser.Scratch()), 0);
}

}  // namespace
