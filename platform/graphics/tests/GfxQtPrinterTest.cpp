// The Qt printer back end writing PDF files: the text of a printed page is
// text in the file (searchable, copyable, its fonts embedded), and an
// aborted job leaves no document behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/graphics/GfxPrinters.h"
#include "platform/graphics/GfxQtPrinter.h"
#include "platform/graphics/tests/GfxTestSupport.h"
#include "platform/os/OsTempDir.h"

namespace {

// What a command writes to its standard output.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// A line of text in a face (the style stays as it was) and a size.
void Write(TCanvas& c, const char16_t* face, int size, int y, const char16_t* text) {
  c.Font()->SetName(face);
  c.Font()->SetSize(size);
  c.SetBkMode(TRANSPARENT);
  c.TextOut(100, y, text);
}

// Two pages of Hungarian text in three faces; the second page's face is
// still bold from the first.
void PrintTwoPages(TPrinter& printer) {
  printer.SetTitle(u"Foglalkozások jegyzéke");
  printer.BeginDoc();
  Write(printer.Canvas(), u"Arial", 12, 100, u"Őrző-védő ügyintéző");
  printer.Canvas().Font()->SetStyle(TFontStyles{fsBold});
  Write(printer.Canvas(), u"Times New Roman", 12, 300, u"Űrhajós mérnök");
  printer.NewPage();
  Write(printer.Canvas(), u"Courier New", 10, 100, u"árvíztűrő tükörfúrógép ő ű Ő Ű");
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

// Printed text comes back out of the PDF file as the same characters in
// the same order, and every font the file uses is embedded. Copies are
// made by playing recorded pages, which must keep the text as text too.
TEST(QtPdfPrinter, PrintedTextIsSearchableWithEmbeddedFonts) {
  gfxtest::EnsureQt();
  os::ScopedTempDir dir("gfxpdf");
  for (int copies : {1, 2}) {
    std::string path = dir.File("jegyzek" + std::to_string(copies) + ".pdf");
    TPrinter printer(std::shared_ptr<TPrinterBackEnd>(TQtPrinterBackEnd::PdfFile(path, 300)));
    printer.SetCopies(copies);
    PrintTwoPages(printer);
    printer.EndDoc();
    ASSERT_TRUE(std::filesystem::exists(path)) << copies;

    std::string text = Output("pdftotext -enc UTF-8 " + Quoted(path) + " -");
    // Copies uncollated (the device mode's default): each page twice.
    std::vector<std::vector<std::string>> pages{{"Őrző-védő ügyintéző", "Űrhajós mérnök"},
                                                {"árvíztűrő tükörfúrógép ő ű Ő Ű"}};
    size_t at = 0;
    for (const auto& page : pages)
      for (int copy = 0; copy < copies; ++copy)
        for (const std::string& line : page) {
          size_t found = text.find(line, at);
          ASSERT_NE(found, std::string::npos) << "\"" << line << "\" in order, copy " << copy + 1 << " of " << copies
                                              << ", in:\n" << text;
          at = found + line.size();
        }

    // pdffonts: two heading lines, then one line per font whose "emb"
    // column says whether the font is embedded.
    std::istringstream fonts(Output("pdffonts " + Quoted(path)));
    std::string line;
    int listed = 0;
    bool mono_bold = false;
    for (int i = 0; std::getline(fonts, line); ++i) {
      if (i < 2 || line.empty()) continue;
      ++listed;
      mono_bold = mono_bold || line.find("LiberationMono-Bold") != std::string::npos;
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      // name type [type...] encoding emb sub uni object id
      ASSERT_GE(w.size(), 7u) << line;
      EXPECT_EQ(w[w.size() - 5], "yes") << "embedded: " << line;
    }
    EXPECT_GE(listed, 3) << "Arial, Times New Roman bold and Courier New stand-ins";
    // The canvas keeps its font from page to page, recorded or not: the
    // second page's Courier New is still bold.
    EXPECT_TRUE(mono_bold) << copies;
  }
}

// Aborting a job after two pages leaves no document: no file where there
// was none, and an earlier file with the same name as it was.
TEST(QtPdfPrinter, AbortedJobLeavesNoDocument) {
  gfxtest::EnsureQt();
  os::ScopedTempDir dir("gfxpdf");
  for (int copies : {1, 2}) {
    for (bool earlier : {false, true}) {
      std::string path = dir.File("megszakitott" + std::to_string(copies) + (earlier ? "b" : "a") + ".pdf");
      if (earlier) std::ofstream(path) << "az előző dokumentum";
      TPrinter printer(std::shared_ptr<TPrinterBackEnd>(TQtPrinterBackEnd::PdfFile(path, 300)));
      printer.SetCopies(copies);
      PrintTwoPages(printer);
      printer.Abort();
      EXPECT_TRUE(printer.Aborted());
      if (earlier) {
        EXPECT_TRUE(ReadFile(path) == "az előző dokumentum") << "the earlier file is kept, copies " << copies;
      } else {
        EXPECT_FALSE(std::filesystem::exists(path)) << copies;
      }
      // Nothing else is left in the directory either.
      size_t files = 0;
      for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) files += entry.is_regular_file() ? 1 : 0;
      EXPECT_EQ(files, earlier ? 1u : 0u) << copies << " " << earlier;
      std::filesystem::remove(path);
    }
  }
}

// The file a PDF job writes until it ends is made afresh by the job: a link
// planted under a name it might choose is never followed, and the file the
// link points to stays as it was.
TEST(QtPdfPrinter, WorkingFileIsNeverALinkPlantedBeforehand) {
  gfxtest::EnsureQt();
  os::ScopedTempDir dir("gfxpdf");
  std::string victim = dir.File("masik.txt");
  std::ofstream(victim) << "más adata";
  std::string path = dir.File("jelentes.pdf");
  for (int n = 0; n < 200; ++n) {
    std::string name = dir.File(".jelentes.pdf." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".part");
    std::filesystem::create_symlink(victim, name);
  }
  for (int copies : {1, 2}) {
    TPrinter printer(std::shared_ptr<TPrinterBackEnd>(TQtPrinterBackEnd::PdfFile(path, 300)));
    printer.SetCopies(copies);
    PrintTwoPages(printer);
    printer.EndDoc();
    EXPECT_TRUE(ReadFile(victim) == "más adata") << "the linked file is untouched, copies " << copies;
    EXPECT_EQ(ReadFile(path).substr(0, 5), "%PDF-") << copies;
    EXPECT_FALSE(std::filesystem::is_symlink(path)) << copies;
  }
}
