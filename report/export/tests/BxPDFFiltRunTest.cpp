// The PDF filter's files from real report runs, read back by the poppler
// tools: the text pdftotext gives in each font mode and code page, the
// fonts pdffonts lists, the document information of pdfinfo, renders of
// pdftoppm without syntax complaints, and golden files of small reports
// (clock fixed). Every file goes through `pdftest::CheckPdf`.
//
// ZEL_UPDATE_PDF_GOLDEN=1 rewrites the golden files in tests/data (review
// the difference before committing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/os/OsTempDir.h"
#include "report/engine/BxCtrls.h"
#include "report/engine/BxLabel.h"
#include "report/export/BxExportUnit.h"
#include "report/export/BxPDFFilt.h"
#include "report/export/tests/BxExportTestSupport.h"
#include "report/export/tests/BxPdfCheck.h"
#include "report/export/tests/BxPdfFixture.h"

namespace {

using pdftest::AsText;
using pdftest::CheckPdf;

const TDateTime kWhen = EncodeDate(2026, 3, 14) + EncodeTime(9, 26, 53, 0);

class BxPDFFiltRun : public pdftest::PdfFixture {
 protected:
  void SetUp() override {
    pdftest::PdfFixture::SetUp();
    dir_ = std::make_unique<os::ScopedTempDir>("pdfrun");
  }
  void TearDown() override {
    dir_.reset();
    pdftest::PdfFixture::TearDown();
  }

  TBxLabel* Label(double top, const String& caption, const String& face = u"Arial", TFontStyles style = {}) {
    auto* label = Place<TBxLabel>(R(), 0, top, 1500, 60);
    label->SetCaption(caption);
    label->Font()->SetName(face);
    label->Font()->SetSize(12);
    label->Font()->SetStyle(style);
    return label;
  }

  // Exports the report's one record into a file; answers its path.
  std::string Run(TFontHandling handling, const String& codePage, const String& title = String(),
                  void (*setup)(TBxPDFDocumentFilter&) = nullptr) {
    const std::string path = dir_->File("run.pdf");
    TBxPDFDocumentFilter filter(os::Utf8ToString(path));
    const String old = filter.Codepage();
    filter.SetCodepage(codePage);
    filter.SetFontHandling(handling);
    filter.SetClock([] { return kWhen; });
    if (!title.empty()) filter.SetDocumentInfo(u"Morvint", u"Author", u"Subject", title);
    if (setup) setup(filter);
    if (!data_->Active()) Rows(1);
    try {
      Export(R(), filter);
    } catch (...) {
      filter.SetCodepage(old);
      throw;
    }
    filter.SetCodepage(old);
    pdftest::CheckPdfFile(path);
    return path;
  }

  static std::string Tool(const std::string& command) { return exporttest::RunShell(command + " 2>&1"); }

  std::unique_ptr<os::ScopedTempDir> dir_;
};

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\f' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST_F(BxPDFFiltRun, TextComesBackInEveryFontMode) {
  Label(0, u"\u0151r\u00FClt \u0170R \u0150 \u00E1rv\u00EDzt\u0171r\u0151");
  Label(100, u"a(b)c\\d \u20AC");
  struct Case {
    TFontHandling Handling;
    const char16_t* CodePage;
    const char* Text;
  } cases[] = {
      {fhNoEmbedding, u"1250", "\xC5\x91r\xC3\xBClt \xC5\xB0R \xC5\x90 \xC3\xA1rv\xC3\xADzt\xC5\xB1r\xC5\x91\na(b)c\\d \xE2\x82\xAC"},
      {fhAutoEmbed, u"1250", "\xC5\x91r\xC3\xBClt \xC5\xB0R \xC5\x90 \xC3\xA1rv\xC3\xADzt\xC5\xB1r\xC5\x91\na(b)c\\d \xE2\x82\xAC"},
      {fhSubstitute, u"1250", "\xC5\x91r\xC3\xBClt \xC5\xB0R \xC5\x90 \xC3\xA1rv\xC3\xADzt\xC5\xB1r\xC5\x91\na(b)c\\d \xE2\x82\xAC"},
      {fhNoEmbedding, u"1252", "?r\xC3\xBClt ?R ? \xC3\xA1rv\xC3\xADzt?r?\na(b)c\\d \xE2\x82\xAC"},
      {fhSubstitute, u"1252", "?r\xC3\xBClt ?R ? \xC3\xA1rv\xC3\xADzt?r?\na(b)c\\d \xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Handling));
    SCOPED_TRACE(os::StringToUtf8(c.CodePage));
    const std::string path = Run(c.Handling, c.CodePage);
    const std::string text = Tool("pdftotext -enc UTF-8 '" + path + "' -");
    // Lines of text may come with blank lines between them.
    std::string joined;
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find('\n', at), text.size());
      const std::string line = text.substr(at, end - at);
      if (!line.empty() && line != "\f") joined += (joined.empty() ? "" : "\n") + line;
      at = end + 1;
    }
    EXPECT_EQ(Trimmed(joined), c.Text);
    const std::string render = Tool("pdftoppm -r 20 -png '" + path + "' '" + dir_->File("page") + "'");
    EXPECT_EQ(render.find("Syntax"), std::string::npos) << render;
  }
}

TEST_F(BxPDFFiltRun, FontsAsPdffontsListsThem) {
  Label(0, u"plain");
  Label(100, u"bold italic", u"Times New Roman", {fsBold, fsItalic});
  struct Case {
    TFontHandling Handling;
    bool AddTT;
    std::vector<std::string> Expected;
  } cases[] = {
      {fhSubstitute, false, {"Helvetica Type 1 WinAnsi no", "Times-BoldItalic Type 1 WinAnsi no"}},
      {fhNoEmbedding, false, {"Arial TrueType Custom no", "TimesNewRoman,BoldItalic TrueType Custom no"}},
      {fhAutoEmbed, false, {"Arial TrueType Custom yes", "TimesNewRoman,BoldItalic TrueType Custom yes"}},
      {fhNoEmbedding, true, {"Arial TrueType Custom no", "TimesNewRoman,BoldItalic TrueType Custom yes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Handling));
    const std::string path =
        Run(c.Handling, u"1252", String(),
            c.AddTT ? +[](TBxPDFDocumentFilter& f) { f.AddTTFont(u"TimesNewRoman,BoldItalic"); } : nullptr);
    const std::string fonts = Tool("pdffonts '" + path + "' | tail -n +3 | awk '{print $1, $2, $3, $4, $5}'");
    std::vector<std::string> got;
    for (size_t at = 0; at < fonts.size();) {
      const size_t end = fonts.find('\n', at);
      std::string line = fonts.substr(at, end - at);
      // "Type 1" is two words; TrueType one: keep the name, type, encoding, emb.
      std::vector<std::string> words;
      for (size_t w = 0; w < line.size();) {
        const size_t sp = std::min(line.find(' ', w), line.size());
        words.push_back(line.substr(w, sp - w));
        w = sp + 1;
      }
      if (words.size() >= 4) {
        if (words[1] == "Type")
          got.push_back(words[0] + " Type 1 " + words[3] + " " + (words.size() > 4 ? words[4] : ""));
        else
          got.push_back(words[0] + " " + words[1] + " " + words[2] + " " + words[3]);
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
    EXPECT_EQ(got, c.Expected) << fonts;
  }
}

TEST_F(BxPDFFiltRun, InformationAsPdfinfoReadsIt) {
  Label(0, u"x");
  const std::string path = Run(fhNoEmbedding, u"1250", u"C\u00EDm (\u0151 \u0170) \\ v\u00E9ge");
  const std::string info = Tool("pdfinfo -enc UTF-8 '" + path + "'");
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("PDF version:     1.3\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Producer:        BrisaReports PDF Export\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       595 x 841 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Title:           C\xC3\xADm (\xC5\x91 \xC5\xB0) \\ v\xC3\xA9ge\n"), std::string::npos) << info;
}

// The golden files: the whole file byte for byte.
TEST_F(BxPDFFiltRun, GoldenFiles) {
  const std::filesystem::path data = std::filesystem::path(__FILE__).parent_path() / "data";
  ASSERT_TRUE(std::filesystem::exists(data)) << data;
  const bool update = std::getenv("ZEL_UPDATE_PDF_GOLDEN") != nullptr;
  for (const char* file : {"golden_empty.pdf", "golden_label.pdf", "golden_box.pdf"}) {
    SCOPED_TRACE(file);
    report_ = MakeReport();
    if (std::string(file) == "golden_label.pdf") Label(0, u"Foglalkoz\u00E1s \u0151");
    if (std::string(file) == "golden_box.pdf") {
      auto* box = Place<TBxShape>(R(), 100, 0, 400, 200);
      box->SetShape(bxsRectangle);
      box->Brush()->SetColor(TColor(0x0000FF));
    }
    const std::string path = Run(fhNoEmbedding, u"1250");
    const std::vector<uint8_t> got = pdftest::ReadBytes(path);
    const std::string golden = (data / file).string();
    if (update) std::ofstream(golden, std::ios::binary) << AsText(got);
    EXPECT_EQ(AsText(got), AsText(pdftest::ReadBytes(golden)));
  }
}

}  // namespace

namespace {

// Recorded pages exported as pictures: one page each.
TEST_F(BxPDFFiltRun, ExportMetafileMakesOnePicturePagePerRecordedPage) {
  bx::StartExportUnit();
  R().SetBxPrinter(std::make_unique<TBxPrinter>(&R()));
  TBxPrinter& printer = *R().BxPrinter();
  printer.BeginDoc();
  for (int p = 1; p <= 2; ++p) {
    printer.NewPage();
    TCanvas* canvas = printer.Canvas();
    ASSERT_NE(canvas, nullptr);
    canvas->Brush()->SetColor(clRed);
    canvas->FillRect(Rect(printer.XPos(500), printer.YPos(500), printer.XPos(1500), printer.YPos(1500)));
  }
  printer.EndDoc();

  ASSERT_EQ(printer.Status(), mpFinished);
  const std::string path = dir_->File("pages.pdf");
  printer.ExportMetafile(os::Utf8ToString(path), 1, 2);
  pdftest::CheckPdfFile(path);
  const std::string info = Tool("pdfinfo '" + path + "'");
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
  const std::string render = Tool("pdftoppm -r 20 -f 2 -l 2 -singlefile '" + path + "' '" + dir_->File("mf") + "'");
  EXPECT_EQ(render.find("Syntax"), std::string::npos) << render;
  // The second page shows the red square on white.
  const std::string ppm = AsText(pdftest::ReadBytes(dir_->File("mf.ppm")));
  size_t red = 0, white = 0;
  size_t at = 0;
  for (int fields = 0; fields < 4 && at < ppm.size(); ++at)
    if (ppm[at] == '\n' || ppm[at] == ' ') ++fields;
  for (; at + 2 < ppm.size(); at += 3) {
    const auto r = uint8_t(ppm[at]), g = uint8_t(ppm[at + 1]), b = uint8_t(ppm[at + 2]);
    red += r > 200 && g < 60 && b < 60;
    white += r > 240 && g > 240 && b > 240;
  }
  EXPECT_GT(red, 100u);
  EXPECT_GT(white, red);
}

}  // namespace
