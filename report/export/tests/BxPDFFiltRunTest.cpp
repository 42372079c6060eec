// The PDF filter's files from real report runs, read back by the poppler
// tools: the text pdftotext gives in each font mode and code page, the
// fonts pdffonts lists, the document information of pdfinfo, renders of
// pdftoppm without syntax complaints, and golden files of small reports
// (clock fixed). Every file goes through `pdftest::CheckPdf`.
//
// ZEL_UPDATE_PDF_GOLDEN=1 rewrites the golden files in tests/data (review
// the difference before committing).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/graphics/GfxMetafile.h"
#include "platform/graphics/GfxPrinters.h"
#include "platform/os/OsTempDir.h"
#include "report/engine/BxCtrls.h"
#include "report/engine/BxLabel.h"
#include "report/engine/tests/BxPageImages.h"
#include "report/engine/tests/BxRunCommand.h"
#include "report/export/BxExportUnit.h"
#include "report/export/BxPDFFilt.h"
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

  // The report's printer with `pages` recorded pages, each a red square
  // from 5 to 15 cm; the PDF filter's maker registered for ExportMetafile.
  TBxPrinter& RecordRedSquares(int pages) {
    bx::StartExportUnit();
    R().SetBxPrinter(std::make_unique<TBxPrinter>(&R()));
    TBxPrinter& printer = *R().BxPrinter();
    printer.BeginDoc();
    for (int p = 1; p <= pages; ++p) {
      printer.NewPage();
      TCanvas* canvas = printer.Canvas();
      EXPECT_NE(canvas, nullptr);
      if (!canvas) break;
      canvas->Brush()->SetColor(clRed);
      canvas->FillRect(Rect(printer.XPos(500), printer.YPos(500), printer.XPos(1500), printer.YPos(1500)));
    }
    printer.EndDoc();
    return printer;
  }

  static std::string Tool(const std::string& command) { return bxtest::RunCommand(command + " 2>&1"); }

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

// A code page beyond the three of the platform's own tables (Cyrillic
// 1251): the file's bytes and its fonts' encodings read the same table, so
// its letters come back and those it lacks become "?".
TEST_F(BxPDFFiltRun, OtherCodePagesKeepTheirLetters) {
  Label(0, u"\u0416\u0438\u0437\u043D\u044C \u00E9 \u0151");
  const std::string path = Run(fhNoEmbedding, u"1251");
  EXPECT_EQ(Trimmed(Tool("pdftotext -enc UTF-8 '" + path + "' -")), "\xD0\x96\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C ? ?");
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
  TBxPrinter& printer = RecordRedSquares(2);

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

namespace {

// A page rendered at 72 dpi, one pixel a point, and what pdftoppm said.
struct Rendered {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Rgb;
  std::string Messages;

  TRGBColor At(int x, int y) const {
    const size_t at = (size_t(y) * size_t(Width) + size_t(x)) * 3;
    return TRGBColor{Rgb[at], Rgb[at + 1], Rgb[at + 2]};
  }
  // The points of one colour (each part within 40) in a rectangle.
  int Count(int left, int top, int right, int bottom, TRGBColor colour) const {
    int n = 0;
    for (int y = std::max(0, top); y < std::min(Height, bottom); ++y)
      for (int x = std::max(0, left); x < std::min(Width, right); ++x) {
        const TRGBColor c = At(x, y);
        n += std::abs(c.Red - colour.Red) < 40 && std::abs(c.Green - colour.Green) < 40 &&
             std::abs(c.Blue - colour.Blue) < 40;
      }
    return n;
  }
};

Rendered RenderPage(const std::string& pdf, const std::string& stem, int page) {
  Rendered out;
  const std::string n = std::to_string(page);
  out.Messages = bxtest::RunCommand("pdftoppm -r 72 -f " + n + " -l " + n + " -singlefile '" + pdf + "' '" +
                                    stem + "' 2>&1");
  const std::string ppm = AsText(pdftest::ReadBytes(stem + ".ppm"));
  // "P6", width, height, 255, one white space, the samples.
  size_t at = 0;
  int fields[4] = {};
  for (int f = 0; f < 4; ++f) {
    while (at < ppm.size() && std::isspace(uint8_t(ppm[at]))) ++at;
    const size_t start = at;
    while (at < ppm.size() && !std::isspace(uint8_t(ppm[at]))) ++at;
    fields[f] = f == 0 ? 0 : std::atoi(ppm.substr(start, at - start).c_str());
  }
  ++at;
  out.Width = fields[1];
  out.Height = fields[2];
  if (at <= ppm.size()) out.Rgb.assign(ppm.begin() + std::ptrdiff_t(at), ppm.end());
  if (out.Rgb.size() < size_t(out.Width) * size_t(out.Height) * 3) out.Width = out.Height = 0;
  return out;
}

constexpr TRGBColor kWhite{255, 255, 255};
constexpr TRGBColor kRed{255, 0, 0};
constexpr TRGBColor kBlue{0, 0, 255};

// The page sizes pdfinfo reads: A4 both ways and Letter.
TEST_F(BxPDFFiltRun, PageSizesAsPdfinfoReadsThem) {
  struct Case {
    TBxPaperSize Paper;
    TPrinterOrientation Orientation;
    const char* Size;
  } cases[] = {
      {TBxPaperSize::A4, poPortrait, "Page size:       595 x 841 pts (A4)"},
      {TBxPaperSize::A4, poLandscape, "Page size:       841 x 595 pts (A4)"},
      {TBxPaperSize::Letter, poPortrait, "Page size:       612 x 792 pts (letter)"},
      {TBxPaperSize::Letter, poLandscape, "Page size:       792 x 612 pts (letter)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    report_ = MakeReport();
    R().Page()->SetPaperSize(c.Paper);
    R().Page()->SetOrientation(c.Orientation);
    Label(0, u"size");
    const std::string path = Run(fhNoEmbedding, u"1250");
    const std::string info = Tool("pdfinfo '" + path + "'");
    EXPECT_NE(info.find(c.Size), std::string::npos) << info;
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  }
}

// Two report runs into one document, ended by EndConcat: both runs'
// pages, each with its own size, and both texts in order.
TEST_F(BxPDFFiltRun, TwoReportRunsConcatenateIntoOneDocument) {
  Rows(2);
  Label(0, u"els\u0151 fut\u00E1s");
  TBrisaRep& second = *MakeReport();
  second.Page()->SetPaperSize(TBxPaperSize::A4);
  second.Page()->SetOrientation(poLandscape);
  auto* label = Place<TBxLabel>(second, 0, 0, 1500, 60);
  label->SetCaption(u"m\u00E1sodik fut\u00E1s");
  label->Font()->SetName(u"Arial");
  R().SetShowProgress(false);
  second.SetShowProgress(false);

  const std::string path = dir_->File("both.pdf");
  const String old = TBxPDFDocumentFilter().Codepage();
  {
    TBxPDFDocumentFilter filter(os::Utf8ToString(path));
    filter.SetCodepage(u"1250");
    filter.SetConcatenating(true);
    R().ExportToFilter(&filter);
    second.ExportToFilter(&filter);
    EXPECT_FALSE(std::filesystem::exists(path));
    filter.EndConcat();
    filter.SetCodepage(old);
  }
  pdftest::CheckPdfFile(path);
  const std::string info = Tool("pdfinfo -f 1 -l 2 '" + path + "'");
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    1 size:  595 x 841 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    2 size:  841 x 595 pts"), std::string::npos) << info;
  const std::string text = Tool("pdftotext -enc UTF-8 '" + path + "' -");
  const size_t first = text.find("els\xC5\x91 fut\xC3\xA1s");
  const size_t later = text.rfind("m\xC3\xA1sodik fut\xC3\xA1s");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(later, std::string::npos) << text;
  EXPECT_LT(text.rfind("els\xC5\x91 fut\xC3\xA1s"), text.find("m\xC3\xA1sodik fut\xC3\xA1s"));
}

// Rendered pages: a filled box has its colour inside and white around it;
// a picture shows its colours, its samples compressed or not.
TEST_F(BxPDFFiltRun, FilledBoxesAndPicturesShowTheirColours) {
  // One inch in from the margin (144 points from the page's left and top
  // edges), two inches wide and one inch high.
  auto* box = Place<TBxShape>(R(), 254, 254, 508, 254);
  box->SetShape(bxsRectangle);
  box->Brush()->SetColor(TColor(0xFF0000));
  box->Pen()->SetStyle(psClear);
  // A picture red above and blue below, stretched over the box's place
  // two inches lower.
  auto* image = Place<TBxImage>(R(), 254, 762, 508, 254);
  TBitmap picture(40, 20);
  picture.Canvas()->Brush()->SetColor(clRed);
  picture.Canvas()->FillRect(Rect(0, 0, 40, 10));
  picture.Canvas()->Brush()->SetColor(clBlue);
  picture.Canvas()->FillRect(Rect(0, 10, 40, 20));
  image->Picture()->SetGraphic(&picture);
  image->SetStretch(true);
  Detail(R())->Size()->SetHeight(1100);
  for (bool compressed : {true, false}) {
    SCOPED_TRACE(compressed);
    const std::string path =
        Run(fhNoEmbedding, u"1250", String(),
            compressed ? +[](TBxPDFDocumentFilter& f) { f.SetCompressionOn(true); }
                       : +[](TBxPDFDocumentFilter& f) { f.SetCompressionOn(false); });
    EXPECT_NE(AsText(pdftest::ReadBytes(path)).find(compressed ? "/ASCII85Decode /LZWDecode]" : "/ASCII85Decode]"),
              std::string::npos);
    const Rendered page = RenderPage(path, dir_->File("page"), 1);
    ASSERT_EQ(page.Width, 595);
    ASSERT_EQ(page.Height, 841);
    EXPECT_EQ(page.Messages.find("Syntax"), std::string::npos) << page.Messages;
    // The box, less two points at each edge, is blue; a band of four
    // points around it is white.
    EXPECT_EQ(page.Count(146, 146, 286, 214, kBlue), 140 * 68);
    EXPECT_EQ(page.Count(140, 140, 290, 218, kWhite), 150 * 78 - 144 * 72);
    // The picture: red above, blue below, white around (the renderer
    // widens a picture's edges by up to two points).
    EXPECT_EQ(page.Count(146, 290, 286, 322, kRed), 140 * 32);
    EXPECT_EQ(page.Count(146, 326, 286, 358, kBlue), 140 * 32);
    EXPECT_EQ(page.Count(136, 280, 296, 368, kWhite) - page.Count(140, 284, 292, 364, kWhite), 160 * 88 - 152 * 80);
  }
}

}  // namespace

namespace {

// A saved report file loaded into a printer of its own, without a report,
// exported page by page as pictures.
TEST_F(BxPDFFiltRun, ExportMetafileOfASavedReportFile) {
  TBxPrinter& recorder = RecordRedSquares(3);
  const String saved = os::Utf8ToString(dir_->File("pages.brp"));
  recorder.Save(saved);

  TBxPrinter printer(nullptr);
  printer.Load(saved);
  ASSERT_EQ(printer.Status(), mpFinished);
  ASSERT_EQ(printer.PageCount(), 3);
  ASSERT_EQ(::Printer()->GetDeviceCaps(gfx::LOGPIXELSX), 600);
  const std::string path = dir_->File("saved.pdf");
  printer.ExportMetafile(os::Utf8ToString(path), 1, 3);
  pdftest::CheckPdfFile(path);
  const std::string info = Tool("pdfinfo -f 1 -l 3 '" + path + "'");
  EXPECT_NE(info.find("Pages:           3\n"), std::string::npos) << info;
  const Rendered page = RenderPage(path, dir_->File("saved"), 3);
  EXPECT_EQ(page.Messages.find("Syntax"), std::string::npos) << page.Messages;
  // The shared printer's paper (A4 here), the square 5 to 15 cm from the
  // top left corner.
  EXPECT_NE(info.find("Page    3 size:  595 x 841 pts"), std::string::npos) << info;
  ASSERT_EQ(page.Width, 595);
  EXPECT_EQ(page.Count(148, 148, 420, 420, kRed), 272 * 272);
  EXPECT_EQ(page.Count(0, 0, page.Width, page.Height, kRed), page.Count(138, 138, 430, 430, kRed));
}

}  // namespace

namespace {

// A text run's box in points from the page's top left corner.
struct RunBox {
  std::string Text;
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// The text runs of a recorded page, each the cell its advances cover,
// turned into points.
std::vector<RunBox> RecordedRuns(const TMetafile& page, double pointsPerPixel) {
  std::vector<RunBox> runs;
  for (const bxtest::TextRec& r : bxtest::TextsOf(page))
    if (!r.Text.empty())
      runs.push_back({os::StringToUtf8(r.Text), r.Bounds.Left * pointsPerPixel, r.Bounds.Top * pointsPerPixel,
                      (r.Bounds.Right + 1) * pointsPerPixel, (r.Bounds.Bottom + 1) * pointsPerPixel});
  return runs;
}

// The lines pdftotext -bbox-layout finds, their words joined by blanks.
std::vector<RunBox> PdfLines(const std::string& layout) {
  std::vector<RunBox> lines;
  static const std::regex kLine(
      R"re(<line xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([\s\S]*?)</line>)re");
  static const std::regex kWord(R"re(<word[^>]*>([^<]*)</word>)re");
  for (std::sregex_iterator it(layout.begin(), layout.end(), kLine), end; it != end; ++it) {
    RunBox line{"", std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])};
    const std::string words = (*it)[5];
    for (std::sregex_iterator w(words.begin(), words.end(), kWord); w != end; ++w)
      line.Text += (line.Text.empty() ? "" : " ") + std::string((*w)[1]);
    lines.push_back(line);
  }
  return lines;
}

// Text runs start and end in the file where the report's recorded page has
// them: left, centred and right aligned, two faces, bold and a larger size,
// with Hungarian letters, in every font mode. A run set wider or narrower
// than the report measured it (widths in the wrong units, a lost
// character) ends away from the recorded end.
TEST_F(BxPDFFiltRun, TextRunsStartAndEndWhereTheRecordedPageHasThem) {
  struct Case {
    const char16_t* Caption;
    const char16_t* Face;
    TFontStyles Style;
    int Size;
    TAlignment Alignment;
  } cases[] = {
      {u"\u00C1rv\u00EDzt\u0171r\u0151 t\u00FCk\u00F6rf\u00FAr\u00F3g\u00E9p", u"Arial", {}, 12, taLeftJustify},
      {u"Foglalkoz\u00E1sok jegyz\u00E9ke", u"Times New Roman", {fsBold}, 16, taCenter},
      {u"K\u00F3d 2511 \u0150r \u0170r", u"Arial", {fsItalic}, 10, taRightJustify},
      {u"WWW iii MMM lll", u"Courier New", {}, 12, taLeftJustify},
  };
  double top = 0;
  for (const Case& c : cases) {
    TBxLabel* label = Label(top, c.Caption, c.Face, c.Style);
    label->Font()->SetSize(c.Size);
    label->SetAutoSize(false);
    label->Size()->SetWidth(1500);
    label->Size()->SetHeight(100);
    label->SetAlignment(c.Alignment);
    top += 150;
  }
  Detail(R())->Size()->SetHeight(top + 100);
  Rows(1);
  R().SetBxPrinter(std::make_unique<TBxPrinter>(&R()));
  R().BxPrinter()->SetDestination(bxdPrinter);
  R().CreateReport(false);
  ASSERT_FALSE(backEnd_->Jobs.empty());
  ASSERT_FALSE(backEnd_->Jobs.back()->Pages.empty());
  const double pointsPerPixel = 72.0 / ::Printer()->GetDeviceCaps(gfx::LOGPIXELSX);
  const std::vector<RunBox> recorded = RecordedRuns(*backEnd_->Jobs.back()->Pages.front(), pointsPerPixel);
  ASSERT_EQ(recorded.size(), std::size(cases));

  // One screen pixel each way: an export run hands the filter positions in
  // screen pixels, the printed page rounds to its own.
  constexpr double kTolerance = 0.75;
  for (TFontHandling handling : {fhNoEmbedding, fhAutoEmbed, fhSubstitute}) {
    SCOPED_TRACE(int(handling));
    const std::string path = Run(handling, u"1250");
    const std::vector<RunBox> lines = PdfLines(Tool("pdftotext -enc UTF-8 -bbox-layout '" + path + "' -"));
    for (const RunBox& want : recorded) {
      SCOPED_TRACE(want.Text);
      const RunBox* got = nullptr;
      for (const RunBox& line : lines)
        if (line.Text == want.Text) got = &line;
      ASSERT_NE(got, nullptr);
      EXPECT_NEAR(got->Left, want.Left, kTolerance);
      EXPECT_NEAR(got->Right, want.Right, kTolerance);
      // Rows: the file's line lies within the recorded cell's height.
      EXPECT_NEAR((got->Top + got->Bottom) / 2, (want.Top + want.Bottom) / 2, (want.Bottom - want.Top) / 4);
    }
  }
}

}  // namespace
