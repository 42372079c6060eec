// The printing host of print jobs: jobs compiled from ".job" sources and
// printed through an interpreter on the fake printer (the drawn text records
// against the layout at the real fonts' metrics), on the PDF-file printer
// (read back with poppler's tools), on two threads at once, and failing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/language/procedural/VrcCompiler.h"
#include "engine/language/procedural/VrcInterpreter.h"
#include "engine/language/procedural/VrcLibrary.h"
#include "engine/language/procedural/VrcStartup.h"
#include "engine/language/tests/VrcDotProcedureSupport.h"
#include "platform/graphics/GfxEmf.h"
#include "platform/graphics/GfxFakePrinter.h"
#include "platform/graphics/GfxFonts.h"
#include "platform/graphics/GfxQtPrinter.h"
#include "platform/os/OsTempDir.h"
#include "report/engine/BxJobPrinter.h"
#include "report/engine/tests/BxRunCommand.h"

// From BxTestSupport.h, whose page-store header cannot meet the engine's
// file-system header in one unit (both name the file open modes).
namespace bxtest {
void EnsureQt();
}  // namespace bxtest

namespace {

using bxtest::RunCommand;

std::string U8(const String& S) { return os::StringToUtf8(S); }

// One text record of a recorded page: reference point, text and advances.
struct DrawnText {
  int Page = 0;
  int X = 0, Y = 0;
  String Text;
  int Width = 0;  // the advances added up
};

std::vector<DrawnText> TextRecords(const TMetafile& Page, int PageNo) {
  std::vector<DrawnText> out;
  Page.EnumerateRecords([&](const TEmfRecord& r) {
    if (r.Type != emf::EMR_EXTTEXTOUTW || r.Bytes.size() < 76) return true;
    const auto word = [&](size_t At) {
      int32_t v = 0;
      if (At + 4 <= r.Bytes.size()) std::memcpy(&v, r.Bytes.data() + At, 4);
      return v;
    };
    DrawnText d;
    d.Page = PageNo;
    d.X = word(36);
    d.Y = word(40);
    const uint32_t count = uint32_t(word(44)), text = uint32_t(word(48)), dx = uint32_t(word(72));
    if (text + uint64_t(count) * 2 > r.Bytes.size()) return true;
    d.Text.assign(count, u'\0');
    std::memcpy(d.Text.data(), r.Bytes.data() + text, count * 2);
    for (uint32_t i = 0; dx != 0 && i < count; ++i) d.Width += word(dx + 4 * i);
    out.push_back(d);
    return true;
  });
  return out;
}

// A4 with 20 mm at the sides and 30 mm at top and bottom; a centred and a
// right-justified line, then numbered body lines in a smaller font, enough
// for three pages, a header from page 2 on and a footer on every page.
String LayoutJob(int Lines) {
  String s =
      u".font B = Arial, 12\n"
      u".font H = Times New Roman, 14, bold\n"
      u".ml 200, mr 200, mt 300, mb 300\n"
      u".prologue\n"
      u".setfont B\n"
      u"$( 'Árvíztűrő tükörfúrógép' CJust 0 )\n"
      u"$( 'jobb' RJust 0 )\n";
  for (int i = 1; i <= Lines; ++i) s += u"Sor " + os::IntToStr(i) + u"\n";
  s += u".header\n.setfont H\nFejléc\n.footer\n.setfont H\nLábléc\n";
  return s;
}

class JobPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bxtest::EnsureQt();
    VrcEngineStartup();
    lib_ = std::make_unique<TVrcLibrary>();
    vrctest::AddMarginDotProcedures(*lib_);
    env_ = std::make_unique<TVrcDbEnvironment>(lib_.get(), nullptr);
    context_ = std::make_unique<TVrcContext>(lib_.get(), nullptr);
    backEnd_ = std::make_shared<TFakePrinterBackEnd>();
    for (int dpi : {600, 300}) {
      TFakePrinterDevice laser = TFakePrinterBackEnd::LaserPrinter(u"Laser " + os::IntToStr(dpi));
      laser.Defaults.dmPaperSize = DMPAPER_A4;
      laser.Defaults.dmPrintQuality = int16_t(dpi);
      laser.Dpi = dpi;
      // Unlike offsets, so that one taken for the other shows.
      laser.OffsetX = dpi / 6;
      laser.OffsetY = dpi / 4;
      backEnd_->Devices.push_back(laser);
    }
    printer_ = std::make_unique<TPrinter>(backEnd_);
  }
  void TearDown() override {
    interpreter_.reset();
    context_.reset();
    env_.reset();
    lib_.reset();
    VrcEngineShutdown();
  }

  // The units compiled into a new program; a unit named "*.job" is a job.
  std::unique_ptr<TVrcProgram> Compile(TVrcUnitList Units) {
    auto program = std::make_unique<TVrcProgram>();
    TVrcCompiler compiler;
    compiler.Compile(Units, u"", program.get(), env_.get());
    return program;
  }
  std::unique_ptr<TVrcProgram> CompileJob(const String& Source) { return Compile({{u"J.job", u"", u"", Source}}); }

  // The message of what Run raised; empty when nothing.
  static std::string ErrorOf(const std::function<void()>& Run) {
    try {
      Run();
    } catch (const EZelEngine& e) {
      return std::to_string(e.Code());
    } catch (const Exception& e) {
      return U8(e.Message());
    }
    return "";
  }

  // The job laid out at the host's measurements on an A4 sheet without
  // drawing anything: what the printout asks to draw, in tenths of a
  // millimetre, page by page.
  std::vector<DrawnText> Layout(TVrcProgram& Program) {
    TPrinter unused(backEnd_);
    TBxJobPrinter measure(unused);
    std::vector<DrawnText> out;
    int page = 1;
    TVrcInterpreter interpreter;
    interpreter.SetPrintingCallbacks(
        [&](int X, int Y, const String& S) { out.push_back({page, X, Y, S, measure.TextWidth(S)}); },
        [&](const String& S, int Start, int Count, int& W, int& H) { measure.MeasureString(S, Start, Count, W, H); },
        [&] { ++page; },
        [](int& W, int& H) {
          W = 2100;
          H = 2970;
        },
        [&](const String& Face, int16_t Size, bool B, bool I, bool U) { measure.SetFont(Face, Size, B, I, U); });
    interpreter.PrintJob(u"J", &Program, context_.get());
    return out;
  }

  std::unique_ptr<TVrcLibrary> lib_;
  std::unique_ptr<TVrcDbEnvironment> env_;
  std::unique_ptr<TVrcContext> context_;
  std::unique_ptr<TVrcInterpreter> interpreter_ = std::make_unique<TVrcInterpreter>();
  std::shared_ptr<TFakePrinterBackEnd> backEnd_;
  std::unique_ptr<TPrinter> printer_;
};

// Width and line height from a font instance made at a resolution of a
// hundredth of a tenth of a millimetre: the same figures the host takes from
// the font's design units, by another path.
void ExpectMetricsOf(TBxJobPrinter& Host, const String& Face, int Points, bool Bold, const String& Sample) {
  SCOPED_TRACE(U8(Face));
  Host.SetFont(Face, int16_t(Points), Bold, false, false);
  TLogFont lf;
  lf.FaceName = Face;
  lf.Weight = Bold ? 700 : 400;
  lf.Height = -int(std::lround(Points * 25400.0 / 72.0));
  gfx::TFontInstance fine(lf);
  EXPECT_NEAR(Host.LineHeight(), fine.Metric().tmHeight / 100.0, 1.0);
  EXPECT_NEAR(Host.TextWidth(Sample), fine.TextWidth(Sample) / 100.0, 1.0);
  EXPECT_GT(Host.TextWidth(Sample), 0);
}

TEST_F(JobPrinterTest, MeasuresSpansFromOneInTenthsOfAMillimetre) {
  TBxJobPrinter host(*printer_);
  ExpectMetricsOf(host, u"Times New Roman", 14, true, u"Lábléc");
  ExpectMetricsOf(host, u"Courier New", 9, false, u"mono");
  ExpectMetricsOf(host, u"Arial", 12, false, u"Árvíztűrő tükörfúrógép");
  // A character outside the Basic Multilingual Plane is one character,
  // not two halves measured apart.
  ExpectMetricsOf(host, u"Arial", 12, false, u"a\U0001D400b\U0001F600");
  // "i" and "W" differ in width, so a span taken from the wrong start shows.
  const String s = u"iWi";
  struct Case {
    int Start, Count;
    const char16_t* Span;
  } cases[] = {
      {1, 1, u"i"}, {2, 1, u"W"}, {2, 2, u"Wi"}, {1, 3, u"iWi"}, {3, 5, u"i"},  // past the end: cut
      {0, 2, u"i"}, {-4, 9, u"iWi"}, {4, 1, u""}, {2, 0, u""}, {2, -3, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Start) + "," + std::to_string(c.Count));
    int w = -1, h = -1;
    host.MeasureString(s, c.Start, c.Count, w, h);
    EXPECT_EQ(w, host.TextWidth(c.Span));
    // Every span, the empty one included, is one line high.
    EXPECT_EQ(h, host.LineHeight());
  }
  EXPECT_LT(host.TextWidth(u"i"), host.TextWidth(u"W"));
  // Sizes below a point measure as one point.
  host.SetFont(u"Arial", 0, false, false, false);
  const int onePoint = host.LineHeight();
  host.SetFont(u"Arial", -12, false, false, false);
  EXPECT_EQ(host.LineHeight(), onePoint);
  host.SetFont(u"Arial", 1, false, false, false);
  EXPECT_EQ(host.LineHeight(), onePoint);
}

// The fake printers (600 and 300 dpi, unprintable offsets of 1/6 inch
// across and 1/4 inch down): the
// pages and every page's text records are the layout at the host's
// measurements, converted to device pixels less the offsets; the anchors
// of the layout are where the margins and the fonts put them.
TEST_F(JobPrinterTest, PrintsTheLayoutOnTheFakePrinter) {
  const std::unique_ptr<TVrcProgram> program = CompileJob(LayoutJob(120));
  const std::vector<DrawnText> layout = Layout(*program);
  ASSERT_FALSE(layout.empty());
  const int pages = layout.back().Page;
  ASSERT_EQ(pages, 3);

  TPrinter unused(backEnd_);
  TBxJobPrinter metrics(unused);
  metrics.SetFont(u"Arial", 12, false, false, false);
  const int body = metrics.LineHeight();
  metrics.SetFont(u"Times New Roman", 14, true, false, false);
  const int footer = metrics.LineHeight();

  for (int device = 0; device < 2; ++device) {
    const TFakePrinterDevice& d = backEnd_->Devices[size_t(device)];
    const int dpi = d.Dpi;
    SCOPED_TRACE(dpi);
    const auto px = [&](int Tenths) { return int(std::lround(Tenths * dpi / 254.0)) - d.OffsetX; };
    const auto py = [&](int Tenths) { return int(std::lround(Tenths * dpi / 254.0)) - d.OffsetY; };
    printer_->SetPrinterIndex(device);
    TBxJobPrinter host(*printer_);
    host.PrintJob(*interpreter_, u"J", program.get(), context_.get());
    ASSERT_FALSE(backEnd_->Jobs.empty());
    const TFakePrintJob& job = *backEnd_->Jobs.back();
    EXPECT_TRUE(job.Ended);
    EXPECT_EQ(job.Title, u"J");
    ASSERT_EQ(int(job.Pages.size()), pages);
    std::vector<DrawnText> drawn;
    for (int p = 0; p < pages; ++p) {
      std::vector<DrawnText> page = TextRecords(*job.Pages[size_t(p)], p + 1);
      drawn.insert(drawn.end(), page.begin(), page.end());
    }
    ASSERT_EQ(drawn.size(), layout.size());
    for (size_t i = 0; i < drawn.size(); ++i) {
      SCOPED_TRACE(U8(layout[i].Text));
      EXPECT_EQ(drawn[i].Page, layout[i].Page);
      EXPECT_EQ(drawn[i].Text, layout[i].Text);
      EXPECT_EQ(drawn[i].X, px(layout[i].X));
      EXPECT_EQ(drawn[i].Y, py(layout[i].Y));
      // Drawn exactly as wide as measured.
      EXPECT_NEAR(drawn[i].Width, layout[i].Width * dpi / 254.0, 1.0);
    }
    // The anchors: the centred title's middle at the sheet's, the
    // right-justified line ending at the right margin, the body lines one
    // line height apart from the top margin, the header only from page 2
    // on, the footer at the bottom margin less its own height.
    ASSERT_GE(drawn.size(), 4u);
    EXPECT_EQ(drawn[0].Text, u"Árvíztűrő tükörfúrógép");
    EXPECT_NEAR(drawn[0].X + drawn[0].Width / 2.0, px(1050), 1.5);
    EXPECT_EQ(drawn[0].Y, py(300));
    EXPECT_EQ(drawn[1].Text, u"jobb");
    EXPECT_NEAR(drawn[1].X + drawn[1].Width, px(1900), 1.5);
    EXPECT_EQ(drawn[1].Y, py(300 + body));
    EXPECT_EQ(drawn[2].Text, u"Sor 1");
    EXPECT_EQ(drawn[2].X, px(200));
    EXPECT_EQ(drawn[2].Y, py(300 + 2 * body));
    int next = 1;
    for (int p = 1; p <= pages; ++p) {
      SCOPED_TRACE(p);
      std::vector<const DrawnText*> onPage;
      for (const DrawnText& d : drawn)
        if (d.Page == p) onPage.push_back(&d);
      ASSERT_GE(onPage.size(), 2u);
      EXPECT_EQ(onPage.front()->Text == u"Fejléc", p > 1);
      if (p > 1) {
        EXPECT_EQ(onPage.front()->Y, py(300));
      }
      EXPECT_EQ(onPage.back()->Text, u"Lábléc");
      EXPECT_EQ(onPage.back()->Y, py(2670 - footer));
      for (const DrawnText* d : onPage) {
        if (d->Text.rfind(u"Sor ", 0) != 0) continue;
        EXPECT_EQ(d->Text, u"Sor " + os::IntToStr(next++));
        // Every body line lies above the footer.
        EXPECT_LE(d->Y, py(2670 - footer - body));
      }
    }
    EXPECT_EQ(next, 121);
  }
}

// The same job on the PDF-file printer, read back with pdfinfo, pdftotext
// and pdftotext -bbox.
TEST_F(JobPrinterTest, PrintsHungarianTextToAPdfFile) {
  os::ScopedTempDir dir;
  const std::string path = dir.Path() + "/job.pdf";
  const std::unique_ptr<TVrcProgram> program = CompileJob(LayoutJob(120));
  const std::vector<DrawnText> layout = Layout(*program);
  TPrinter printer(std::shared_ptr<TPrinterBackEnd>(TQtPrinterBackEnd::PdfFile(path, 300)));
  TBxJobPrinter host(printer);
  host.PrintJob(*interpreter_, u"J", program.get(), context_.get(), u"Árvíztűrő");
  ASSERT_TRUE(std::filesystem::exists(path));

  const std::string info = RunCommand("pdfinfo '" + path + "'");
  EXPECT_NE(info.find("Pages:           3\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       595 x 842 pts (A4)"), std::string::npos) << info;

  // The text in order, each body line on the page the layout put it on.
  const std::string text = RunCommand("pdftotext -layout '" + path + "' -");
  std::vector<std::string> pages;
  for (size_t from = 0, at; (at = text.find('\f', from)) != std::string::npos; from = at + 1)
    pages.push_back(text.substr(from, at - from));
  ASSERT_EQ(pages.size(), 3u) << text;
  EXPECT_NE(pages[0].find("Árvíztűrő tükörfúrógép"), std::string::npos) << pages[0];
  size_t previous = 0;
  int previousPage = 1;
  for (const DrawnText& d : layout) {
    const std::string line = U8(d.Text) + "\n";
    const size_t at = pages[size_t(d.Page - 1)].find(line.rfind("Sor ", 0) == 0 ? line : U8(d.Text));
    EXPECT_NE(at, std::string::npos) << U8(d.Text) << " on page " << d.Page;
    if (line.rfind("Sor ", 0) != 0 || at == std::string::npos) continue;
    if (d.Page == previousPage) {
      EXPECT_GT(at, previous) << U8(d.Text);
    }
    previous = at;
    previousPage = d.Page;
  }
  EXPECT_EQ(pages[0].find("Fejléc"), std::string::npos);

  // Header and footer lines at their places, in points from the top left.
  const std::string bbox = RunCommand("pdftotext -bbox '" + path + "' -");
  const std::regex pageOrWord(
      R"re(<page |<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  struct Word {
    int Page;
    double XMin, YMin, XMax, YMax;
    std::string Text;
  };
  std::vector<Word> words;
  int page = 0;
  for (auto it = std::sregex_iterator(bbox.begin(), bbox.end(), pageOrWord); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    if (!m[1].matched) {
      ++page;
      continue;
    }
    words.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
  }
  const auto pt = [](int Tenths) { return Tenths * 72.0 / 254.0; };
  TBxJobPrinter metrics(printer);
  metrics.SetFont(u"Times New Roman", 14, true, false, false);
  const int footer = metrics.LineHeight();
  int headers = 0, footers = 0;
  for (const Word& w : words) {
    SCOPED_TRACE(w.Text + " on page " + std::to_string(w.Page));
    // A word's box is its line's cell: the top at the line's Y, one line
    // high (the header and footer share a font).
    if (w.Text == "Fejléc") {
      ++headers;
      EXPECT_GT(w.Page, 1);
      EXPECT_NEAR(w.XMin, pt(200), 0.5);
      EXPECT_NEAR(w.YMin, pt(300), 0.5);
      EXPECT_NEAR(w.YMax, pt(300 + footer), 0.5);
    } else if (w.Text == "Lábléc") {
      ++footers;
      EXPECT_NEAR(w.XMin, pt(200), 0.5);
      EXPECT_NEAR(w.YMin, pt(2670 - footer), 0.5);
      EXPECT_NEAR(w.YMax, pt(2670), 0.5);
    } else if (w.Text == "jobb") {
      EXPECT_NEAR(w.XMax, pt(1900), 0.5);
    }
  }
  EXPECT_EQ(headers, 2);
  EXPECT_EQ(footers, 3);
}

TEST_F(JobPrinterTest, FailedJobsAreAbortedAndTheNextOnePrints) {
  const std::unique_ptr<TVrcProgram> program =
      Compile({{u"M.vrc", u"", u"", u"procedure Main\nendproc\n"}, {u"J.job", u"", u"", u".prologue\nx\n"}});
  TBxJobPrinter host(*printer_);
  struct Case {
    const char* Name;
    std::function<void()> Run;
    std::string Error;
  };
  const std::unique_ptr<TVrcProgram> badFont = CompileJob(u".prologue\nbefore\n.setfont Nope\nx\n");
  const std::unique_ptr<TVrcProgram> badBand = CompileJob(u".prologue\nbefore\n$( 1 / 0 )\n");
  const Case cases[] = {
      {"no such job", [&] { host.PrintJob(*interpreter_, u"Nothing", program.get(), context_.get()); },
       "Job not found"},
      {"not a job", [&] { host.PrintJob(*interpreter_, u"M", program.get(), context_.get()); }, "Not a job"},
      {"unknown font", [&] { host.PrintJob(*interpreter_, u"J", badFont.get(), context_.get()); }, "50"},
      {"an engine error inside a band",
       [&] { host.PrintJob(*interpreter_, u"J", badBand.get(), context_.get()); },
       std::to_string(zel::err::kDivisionByZero)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ErrorOf(c.Run), c.Error);
    ASSERT_FALSE(backEnd_->Jobs.empty());
    EXPECT_TRUE(backEnd_->Jobs.back()->Aborted);
    EXPECT_FALSE(printer_->Printing());
    EXPECT_EQ(context_->Printout(), nullptr);
    // The next job prints, and nothing of the failed one with it.
    host.PrintJob(*interpreter_, u"J", program.get(), context_.get());
    const TFakePrintJob& next = *backEnd_->Jobs.back();
    EXPECT_TRUE(next.Ended);
    ASSERT_EQ(next.Pages.size(), 1u);
    std::vector<DrawnText> texts = TextRecords(*next.Pages[0], 1);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].Text, u"x");
  }

  // On the PDF-file printer a failed job leaves the file as it was.
  os::ScopedTempDir dir;
  const std::string path = dir.Path() + "/failed.pdf";
  TPrinter pdf(std::shared_ptr<TPrinterBackEnd>(TQtPrinterBackEnd::PdfFile(path, 150)));
  TBxJobPrinter pdfHost(pdf);
  EXPECT_NE(ErrorOf([&] { pdfHost.PrintJob(*interpreter_, u"J", badBand.get(), context_.get()); }), "");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()),
            0);
  // Without a printer nothing runs.
  TPrinter none(std::make_shared<TFakePrinterBackEnd>());
  TBxJobPrinter noneHost(none);
  EXPECT_EQ(ErrorOf([&] { noneHost.PrintJob(*interpreter_, u"J", program.get(), context_.get()); }),
            "No printer is installed");
}

// A job compiled against the process's library: "Seite" and "Zeile" in its
// footer and the margin dot procedures act on the printout being printed,
// so every page of the PDF file shows its own number.
TEST_F(JobPrinterTest, PageNumbersFromTheSystemLibrary) {
  TVrcDbEnvironment environment(&GetVrcLibrary(), nullptr);
  environment.SetLanguages({tlnEnglish, tlnGerman});
  TVrcContext context(&GetVrcLibrary(), nullptr);
  String source = u".font B = Arial, 12\n.ML 200\n.MT 300\n.prologue\n.setfont B\n";
  for (int i = 1; i <= 120; ++i) source += u"Sor " + os::IntToStr(i) + u"\n";
  source += u".footer\n.setfont B\nOldal $( Seite ) sor $( Zeile )\n";
  auto program = std::make_unique<TVrcProgram>();
  TVrcUnitList units{{u"J.job", u"", u"", source}};
  TVrcCompiler compiler;
  compiler.Compile(units, u"", program.get(), &environment);

  os::ScopedTempDir dir;
  const std::string path = dir.Path() + "/pages.pdf";
  TPrinter printer(std::shared_ptr<TPrinterBackEnd>(TQtPrinterBackEnd::PdfFile(path, 150)));
  TBxJobPrinter host(printer);
  TVrcInterpreter interpreter;
  host.PrintJob(interpreter, u"J", program.get(), &context);
  const std::string text = RunCommand("pdftotext -layout '" + path + "' -");
  std::vector<std::string> pages;
  for (size_t from = 0, at; (at = text.find('\f', from)) != std::string::npos; from = at + 1)
    pages.push_back(text.substr(from, at - from));
  ASSERT_GE(pages.size(), 2u) << text;
  for (size_t i = 0; i < pages.size(); ++i)
    EXPECT_NE(pages[i].find("Oldal " + std::to_string(i + 1) + " sor"), std::string::npos) << pages[i];
  EXPECT_EQ(context.Printout(), nullptr);

  // Outside a job there is no printout to ask.
  TVrcProgram module;
  TVrcUnitList moduleUnits{{u"M.vrc", u"", u"", u"vardef s: string;\nprocedure Main\ns := Seite;\nendproc\n"}};
  compiler.Compile(moduleUnits, u"", &module, &environment);
  EXPECT_EQ(ErrorOf([&] {
              interpreter.StartProcedure(u"Main", &context, u"M", &module);
              interpreter.Run(tdmRun);
            }),
            "187");
}

// A host leaves nothing of a job behind, in itself or in the interpreter:
// a job that chooses no font prints in the default one, whatever font the
// job before it (ended or failed) chose on the same host; and once the
// host is gone the interpreter prints without reaching it, its events
// having been the host's for each job's duration only.
TEST_F(JobPrinterTest, NothingOfAJobOutlivesIt) {
  const std::unique_ptr<TVrcProgram> bold =
      CompileJob(u".font H = Times New Roman, 14, bold\n.prologue\n.setfont H\nWWW\n");
  const std::unique_ptr<TVrcProgram> failing =
      CompileJob(u".font H = Times New Roman, 14, bold\n.prologue\n.setfont H\nWWW\n$( 1 / 0 )\n");
  const std::unique_ptr<TVrcProgram> plain = CompileJob(u".prologue\nWWW\n");
  TPrinter unused(backEnd_);
  TBxJobPrinter metrics(unused);
  metrics.SetFont(TBxJobPrinter::kDefaultFace, TBxJobPrinter::kDefaultSize, false, false, false);
  const int inDefault = metrics.TextWidth(u"WWW");
  metrics.SetFont(u"Times New Roman", 14, true, false, false);
  ASSERT_GT(metrics.TextWidth(u"WWW"), inDefault + 10);
  {
    TBxJobPrinter host(*printer_);
    for (TVrcProgram* before : {bold.get(), failing.get()}) {
      ErrorOf([&] { host.PrintJob(*interpreter_, u"J", before, context_.get()); });
      host.PrintJob(*interpreter_, u"J", plain.get(), context_.get());
      const TFakePrintJob& job = *backEnd_->Jobs.back();
      ASSERT_EQ(job.Pages.size(), 1u);
      const std::vector<DrawnText> texts = TextRecords(*job.Pages[0], 1);
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_NEAR(texts[0].Width, inDefault * job.Caps.DpiX / 254.0, 1.0);
    }
    host.PrintJob(*interpreter_, u"J", bold.get(), context_.get());
  }
  EXPECT_EQ(ErrorOf([&] { interpreter_->PrintJob(u"J", plain.get(), context_.get()); }), "");
  EXPECT_EQ(ErrorOf([&] { interpreter_->PrintJob(u"J", failing.get(), context_.get()); }),
            std::to_string(zel::err::kDivisionByZero));
}

// The fake printer, except that its jobs refuse every page after the
// first, as a printer that went away mid-job does.
class RefusingBackEnd : public TFakePrinterBackEnd {
 public:
  std::unique_ptr<TPrintJob> StartJob(int Index, const TDeviceMode& Mode, const String& Title) override {
    struct Job : TPrintJob {
      std::unique_ptr<TPrintJob> Inner;
      TCanvas& Canvas() override { return Inner->Canvas(); }
      void NewPage() override { throw EPrinter(u"The printer refused a new page"); }
      void End() override { Inner->End(); }
      void Abort() override { Inner->Abort(); }
    };
    auto job = std::make_unique<Job>();
    job->Inner = TFakePrinterBackEnd::StartJob(Index, Mode, Title);
    return job;
  }
};

// The printer's error, raised inside the interpreter by the new-page
// event, ends the job: the printer job is aborted, and the same host and
// interpreter print the next job, with nothing of the failed one.
TEST_F(JobPrinterTest, APrinterFailingMidJobAbortsIt) {
  auto refusing = std::make_shared<RefusingBackEnd>();
  refusing->Devices = backEnd_->Devices;
  TPrinter printer(refusing);
  TBxJobPrinter host(printer);
  const std::unique_ptr<TVrcProgram> pages = CompileJob(LayoutJob(120));
  EXPECT_EQ(ErrorOf([&] { host.PrintJob(*interpreter_, u"J", pages.get(), context_.get()); }),
            "The printer refused a new page");
  ASSERT_EQ(refusing->Jobs.size(), 1u);
  EXPECT_TRUE(refusing->Jobs[0]->Aborted);
  EXPECT_FALSE(refusing->Jobs[0]->Ended);
  EXPECT_FALSE(printer.Printing());
  EXPECT_EQ(context_->Printout(), nullptr);

  const std::unique_ptr<TVrcProgram> one = CompileJob(u".prologue\nx\n");
  host.PrintJob(*interpreter_, u"J", one.get(), context_.get());
  const TFakePrintJob& next = *refusing->Jobs.back();
  EXPECT_TRUE(next.Ended);
  ASSERT_EQ(next.Pages.size(), 1u);
  const std::vector<DrawnText> texts = TextRecords(*next.Pages[0], 1);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].Text, u"x");
}

// Numbers from job code that no page can hold: every job ends, a fresh
// page taking at least one character (each of these lines is wider than
// any room it gets), so on at most one page a character and one more. The
// PDF-file printer takes the same pages.
TEST_F(JobPrinterTest, HostileLayoutNumbersEnd) {
  struct Case {
    const char* Name;
    const char16_t* Source;
    int MaxPages;
  } cases[] = {
      {"a line taller than the page", u".font G = Arial, 2000\n.prologue\n.setfont G\nHi\n", 3},
      {"a font of size 0", u".font Z = Arial, 0\n.prologue\n.setfont Z\ntiny\n", 1},
      // Only a page started for pending output forces its first line: the
      // first page stays empty.
      {"the largest font size", u".font G = Arial, 32767\n.prologue\n.setfont G\nW\n", 2},
      {"margins larger than the sheet", u".ml 30000, mt 40000\n.prologue\nfar\n.footer\nF\n", 4},
      {"margins at the 32-bit limit", u".ml 2147483647, mr 2147483647, mt 2147483647\n.prologue\nx y z\n", 6},
      {"a column narrower than a character", u".prologue\n$( 'abc' LJust 1 )\n", 1},
  };
  os::ScopedTempDir dir;
  TBxJobPrinter host(*printer_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::unique_ptr<TVrcProgram> program = CompileJob(c.Source);
    EXPECT_EQ(ErrorOf([&] { host.PrintJob(*interpreter_, u"J", program.get(), context_.get()); }), "");
    const TFakePrintJob& job = *backEnd_->Jobs.back();
    EXPECT_TRUE(job.Ended);
    EXPECT_GE(job.Pages.size(), 1u);
    EXPECT_LE(int(job.Pages.size()), c.MaxPages);
    const std::string path = dir.File("hostile.pdf");
    TPrinter pdf(std::shared_ptr<TPrinterBackEnd>(TQtPrinterBackEnd::PdfFile(path, 150)));
    TBxJobPrinter pdfHost(pdf);
    EXPECT_EQ(ErrorOf([&] { pdfHost.PrintJob(*interpreter_, u"J", program.get(), context_.get()); }), "");
    const std::string info = RunCommand("pdfinfo '" + path + "'");
    std::smatch pages;
    ASSERT_TRUE(std::regex_search(info, pages, std::regex(R"(Pages:\s+(\d+))"))) << info;
    EXPECT_EQ(std::stoul(pages[1]), job.Pages.size());
  }
}

// Two sessions, each with its own interpreter, context, printer and host,
// print at the same time to two PDF files; each file holds only its own
// job's text.
TEST_F(JobPrinterTest, TwoThreadsPrintTwoJobsToTwoPdfFiles) {
  os::ScopedTempDir dir;
  struct Session {
    std::unique_ptr<TVrcProgram> Program;
    std::unique_ptr<TVrcContext> Context;
    std::unique_ptr<TVrcInterpreter> Interpreter = std::make_unique<TVrcInterpreter>();
    std::unique_ptr<TPrinter> Printer;
    std::string Path;
    std::string Error;
  };
  Session sessions[2];
  const char16_t* words[2] = {u"alpha", u"omega"};
  constexpr int kLines = 150;
  for (int i = 0; i < 2; ++i) {
    String source = u".ml " + os::IntToStr(100 * (i + 1)) + u"\n.prologue\n";
    for (int line = 0; line < kLines; ++line) source += String(words[i]) + u"\n";
    Session& s = sessions[i];
    s.Program = CompileJob(source);
    s.Context = std::make_unique<TVrcContext>(lib_.get(), nullptr);
    s.Path = dir.Path() + "/session" + std::to_string(i) + ".pdf";
    s.Printer = std::make_unique<TPrinter>(std::shared_ptr<TPrinterBackEnd>(TQtPrinterBackEnd::PdfFile(s.Path, 150)));
  }
  std::vector<std::thread> threads;
  for (Session& s : sessions)
    threads.emplace_back([&s] {
      try {
        TBxJobPrinter host(*s.Printer);
        host.PrintJob(*s.Interpreter, u"J", s.Program.get(), s.Context.get());
      } catch (const Exception& e) {
        s.Error = U8(e.Message());
      } catch (const std::exception& e) {
        s.Error = e.what();
      }
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sessions[i].Error, "");
    const std::string text = RunCommand("pdftotext '" + sessions[i].Path + "' -");
    const auto count = [&](const std::string& Word) {
      int n = 0;
      for (size_t at = text.find(Word); at != std::string::npos; at = text.find(Word, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count(U8(words[i])), kLines);
    EXPECT_EQ(count(U8(words[1 - i])), 0);
  }
}

TEST_F(JobPrinterTest, WithoutAPrintServerJobsGoToAPdfFile) {
  if (!TQtPrinterBackEnd().Printers().empty()) GTEST_SKIP() << "the print server lists printers";
  const std::unique_ptr<TPrinter> printer = TBxJobPrinter::DefaultPrinter("/tmp/out.pdf");
  ASSERT_EQ(printer->Printers().size(), 1u);
  EXPECT_EQ(printer->Printers()[0].Device, u"PDF");
  EXPECT_EQ(printer->Printers()[0].Port, u"/tmp/out.pdf");
}

}  // namespace
