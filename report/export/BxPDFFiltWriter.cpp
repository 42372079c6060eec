// The PDF filter's file: at the end of the document the collected pages
// become catalog, outlines, page tree, pages and content streams, fonts,
// the information object, the procedure set, the cross-reference table and
// the trailer. The file is a list of text lines (each ended by CR LF when
// saved) with the embedded font programs' bytes between them; a running
// byte count records where each object begins. Every line is converted to
// the code page one character to one byte, so the count of characters is
// the count of bytes.
#include <algorithm>

#include "platform/os/OsCodePage.h"
#include "platform/os/OsFileStream.h"
#include "platform/os/OsFormat.h"
#include "platform/os/FormatSettings.h"
#include "report/engine/BxPrntr.h"
#include "report/export/BxPDFFilt.h"
#include "report/export/BxPDFFiltFile.h"

namespace {

const char16_t kProducer[] = u"BrisaReports PDF Export";

// Points as "%d": truncated, and kept inside what a reader takes.
int64_t PagePoints(double value) {
  if (!(value > 0)) return 0;
  return int64_t(std::min(value, 14400.0 * 100));
}

bool SameTextIgnoringCase(const String& a, const String& b) { return os::SameTextAscii(a, b); }

}  // namespace

// ---- the file's lines ----

void TBxPDFDocumentFilter::FileOut::Line(String line) {
  if (line.empty()) return;
  bytes_ += int64_t(line.size()) + 2;
  lines_.push_back(std::move(line));
}

void TBxPDFDocumentFilter::FileOut::Raw(std::vector<uint8_t> bytes) {
  bytes_ += int64_t(bytes.size());
  raws_.emplace_back(lines_.size(), std::move(bytes));
}

int TBxPDFDocumentFilter::FileOut::BeginObject() {
  xref_.push_back(os::Format(u"%-10.10d", bytes_));
  const int number = int(xref_.size());
  Line(os::Format(u"%d 0 obj", number));
  return number;
}

std::vector<uint8_t> TBxPDFDocumentFilter::FileOut::Encode(int codePage) const {
  std::vector<uint8_t> out;
  out.reserve(size_t(bytes_));
  const TBxPDFCodePage& table = TBxPDFCodePage::Of(codePage);
  size_t raw = 0;
  for (size_t i = 0; i <= lines_.size(); ++i) {
    for (; raw < raws_.size() && raws_[raw].first == i; ++raw)
      out.insert(out.end(), raws_[raw].second.begin(), raws_[raw].second.end());
    if (i == lines_.size()) break;
    table.Append(lines_[i], out);
    out.push_back('\r');
    out.push_back('\n');
  }
  return out;
}

// ---- the document ----

String TBxPDFDocumentFilter::InfoString(const String& text) const {
  // Readers take the information's strings in their own document encoding,
  // not in the file's code page: a text beyond ASCII goes as UTF-16 with its
  // byte order mark, in hex, so every letter comes back.
  if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; }))
    return u"(" + EscapedText(text) + u")";
  String out = u"<FEFF";
  for (char16_t c : text) out += os::Format(u"%.4X", int(c));
  return out + u">";
}

void TBxPDFDocumentFilter::Finish() {
  if (!FPDFConcatenating) {
    // Everything that can fail on the fonts is worked out before anything
    // changes, so a failure leaves the collected pages as they were.
    std::vector<FontObjects> fonts = PrepareFonts();
    WriteDocument(fonts);
  }
  TBxPAbstractExportFilter::Finish();
}

void TBxPDFDocumentFilter::EndConcat() {
  FPDFConcatenating = false;
  Finish();
}

void TBxPDFDocumentFilter::WriteDocument(std::vector<FontObjects>& fonts) {
  if (!FMadeFirstPageFiles) StartPageFiles();

  std::vector<String> lines;
  FileOut out(lines);
  out.Line(u"%PDF-1.3");
  // A comment of bytes above 127 tells transfer programs the file is binary.
  out.Raw({'%', 0xC5, 0xAD, 0x6F, 0x81, '\r', '\n'});

  out.BeginObject();
  for (const char16_t* line : {u"<<", u"/Type /Catalog", u"/Pages 3 0 R", u"/Outlines 2 0 R",
                               u"/ViewerPreferences << /HideToolbar false /FitWindow true >>", u">>", u"endobj"})
    out.Line(line);
  out.BeginObject();
  for (const char16_t* line : {u"<<", u"/Type /Outlines", u"/Count 0", u">>", u"endobj"}) out.Line(line);

  const int pageCount = int(FPDF.pages.size());
  const int firstFont = 2 * pageCount + 4;
  int afterFonts = firstFont;
  for (const FontObjects& font : fonts) afterFonts += int(font.Objects.size());

  out.BeginObject();
  out.Line(u"<<");
  out.Line(u"/Type /Pages");
  out.Line(os::Format(u"/Count %d", pageCount));
  String kids = u"/Kids [";
  for (int k = 1; k <= pageCount; ++k) kids += os::Format(u"%d 0 R ", 2 * k + 2);
  out.Line(os::TrimRight(kids) + u"]");
  const TPDFPages& first = FPDF.pages.front();
  out.Line(os::Format(u"/MediaBox [0 0 %d %d]", PagePoints(first.PageWidth), PagePoints(first.PageHeight)));
  out.Line(u"/Resources << ");
  out.Line(u"/Font << ");
  int number = firstFont;
  for (size_t i = 0; i < fonts.size(); ++i) {
    out.Line(os::Format(u"  /F%-2.2d %d 0 R ", int(i), number));
    number += int(fonts[i].Objects.size());
  }
  out.Line(u"  >>");
  out.Line(os::Format(u"/ProcSet %d 0 R", afterFonts + 1));
  out.Line(u">>");
  out.Line(u">>");
  out.Line(u"endobj");

  for (int k = 1; k <= pageCount; ++k) {
    const TPDFPages& page = FPDF.pages[size_t(k - 1)];
    out.BeginObject();
    out.Line(u"<<");
    out.Line(u"/Type /Page");
    out.Line(u"/Parent 3 0 R");
    out.Line(os::Format(u"/Contents %d 0 R", 2 * k + 3));
    out.Line(os::Format(u"/MediaBox [0 0 %d %d]", PagePoints(page.PageWidth), PagePoints(page.PageHeight)));
    out.Line(u">>");
    out.Line(u"endobj");

    const std::vector<String>& text = FPDF.pagetextfiles[size_t(k - 1)].Lines;
    const std::vector<String>& graphics = FPDF.pagegraphicsfiles[size_t(k - 1)].Lines;
    std::vector<const String*> content;
    static const String kBT = u"BT";
    static const String kET = u"ET";
    // The last page's text is ended here, in the file only: the collected
    // pages stay as they were, whatever happens to this writing.
    const bool ended = !text.empty() && text.back() == kET;
    auto addText = [&] {
      content.push_back(&kBT);
      for (const String& line : text) content.push_back(&line);
      if (!ended) content.push_back(&kET);
    };
    auto addGraphics = [&] {
      for (const String& line : graphics) content.push_back(&line);
    };
    if (FTextFirst) {
      addText();
      addGraphics();
    } else {
      addGraphics();
      addText();
    }
    int64_t length = 0;
    for (const String* line : content)
      if (!line->empty()) length += int64_t(line->size()) + 2;
    out.BeginObject();
    out.Line(os::Format(u"<< /Length %d >>", length));
    out.Line(u"stream");
    for (const String* line : content) out.Line(*line);
    out.Line(u"endstream");
    out.Line(u"endobj");
  }

  for (FontObjects& font : fonts) {
    for (FontObject& object : font.Objects) {
      out.BeginObject();
      for (String& line : object.Head) out.Line(std::move(line));
      if (!object.Program.empty()) out.Raw(std::move(object.Program));
      for (String& line : object.Tail) out.Line(std::move(line));
      out.Line(u"endobj");
    }
  }

  const TDateTime now = clock_ ? clock_() : Now();
  const int info = out.BeginObject();
  out.Line(u"<<");
  out.Line(u"/CreationDate " + InfoString(FormatDateTime(u"ddddd t", now)));
  out.Line(String(u"/Producer (") + kProducer + u")");
  out.Line(u"/Subject " + InfoString(FDocSubject + u" "));
  out.Line(u"/Creator " + InfoString(FDocCreator));
  out.Line(u"/Title " + InfoString(FDocTitle));
  out.Line(u"/Author " + InfoString(FDocAuthor));
  out.Line(u">>");
  out.Line(u"endobj");
  out.BeginObject();
  out.Line(u"[/PDF /Text]");
  out.Line(u"endobj");

  const int objects = int(out.XRef().size());
  const int64_t xref = out.Bytes();
  out.Line(u"xref");
  out.Line(os::Format(u"0 %d", objects + 1));
  out.Line(u"0000000000 65535 f");
  for (const String& offset : out.XRef()) out.Line(offset + u" 00000 n");
  out.Line(u"trailer");
  out.Line(u"<<");
  out.Line(os::Format(u"/Size %d", objects + 1));
  out.Line(u"/Root 1 0 R");
  out.Line(os::Format(u"/Info %d 0 R", info));
  out.Line(u">>");
  out.Line(u"startxref");
  out.Line(os::Format(u"%d", xref));
  out.Line(u"%%EOF");

  SaveDocument(out);
  FPDF.XRefBytes = out.XRef();
  FinalDoc() = std::move(lines);
}

void TBxPDFDocumentFilter::SaveDocument(const FileOut& out) {
  const std::vector<uint8_t> bytes = out.Encode(bx::PdfFileCodePage(Codepage()));
  if (!Filename().empty()) {
    TFileStream file(Filename(), fmCreate);
    file.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    return;
  }
  if (!FStream) CreateStream(Filename());
  // A repeated Finish writes the document again over the copy it wrote
  // before, as it replaces a named file: the stream holds one document.
  if (saved_to_ == FStream)
    FStream->SetPosition(saved_at_);
  else
    saved_to_ = FStream, saved_at_ = FStream->Position();
  FStream->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  FStream->SetSize(FStream->Position());
}

// ---- font settings ----

void TBxPDFDocumentFilter::AddFontMap(const String& ssmap) {
  const size_t colon = ssmap.find(u':');
  const String face = os::Trim(colon == String::npos ? ssmap : ssmap.substr(0, colon));
  const String standard = colon == String::npos ? String() : os::Trim(ssmap.substr(colon + 1));
  const String entry = face + u":" + standard;
  // A face has one entry: the lookup takes the first line of a face, so a
  // second line for it would never be seen.
  for (String& line : FSubstitutedFonts)
    if (SameTextIgnoringCase(os::Trim(line.substr(0, line.find(u':'))), face)) {
      line = entry;
      return;
    }
  FSubstitutedFonts.push_back(entry);
}

void TBxPDFDocumentFilter::AddTTFont(const String& fontName) {
  for (const String& name : FEmbedFonts)
    if (SameTextIgnoringCase(name, fontName)) return;
  FEmbedFonts.push_back(fontName);
}

void TBxPDFDocumentFilter::AddCustomWidths(const String& fontName, const String& widthstr) {
  FCustomWidths.Add(fontName, widthstr);
}

void TBxPDFDocumentFilter::AddCustomEncoding(const String& fontName, const String& encodingstr) {
  FCustomEncodings.Add(fontName, encodingstr);
}
