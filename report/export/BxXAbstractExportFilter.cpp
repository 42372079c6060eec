/*
 * Implements the base XML-document export filter. Start opens the output file, copies the report
 * font and derives the character grid from the font's point size. Finish drops both fonts and
 * closes the file before the base filter finishes. Each page resets the processed flag and the
 * active font in NewPage, and EndPage marks the page processed through the virtual ProcessPage, so
 * a subclass's page work runs before the base filter's end of page. Graphics, bands and text are
 * accepted and ignored here, and the text encoding is one mutex-guarded variable shared by every
 * instance.
 */
#include "report/export/BxXAbstractExportFilter.h"

#include <mutex>

#include "platform/os/OsFileStream.h"
#include "report/engine/BxRound.h"

namespace {

const char16_t kAbstractName[] = u"BxAbstract";
// Tenths of a millimetre per point.
constexpr double kNativePerPoint = 3.5277777777777777778;

// Guards gEncoding, which every instance reads and writes through TextEncoding and
// SetTextEncoding.
std::mutex gEncodingLock;
TTextEncoding gEncoding = DefaultEncoding;

}  // namespace

TBxXAbstractExportFilter::TBxXAbstractExportFilter(String fileName) : TBxExportFilter(std::move(fileName)) {}

TBxXAbstractExportFilter::~TBxXAbstractExportFilter() {
  // Takes the stream so the output file is released when the filter goes, whether or not Finish
  // ran.
  std::unique_ptr<TStream> stream = std::move(FStream);
}

String TBxXAbstractExportFilter::GetName() const { return kAbstractName; }
String TBxXAbstractExportFilter::GetDescription() const { return String(); }
String TBxXAbstractExportFilter::GetFileExtension() const { return String(); }

void TBxXAbstractExportFilter::Start(int paperWidth, int paperHeight, TFont* font) {
  CreateStream(Filename());
  FFont = std::make_unique<TFont>();
  if (font) FFont->Assign(*font);
  FActiveFont = std::make_unique<TFont>();
  // Example: a 10 pt font gives a character 35.28 tenths of a millimetre wide and high, and a 2970
  // paper height then gives about 84 lines.
  FCharWidth = FFont->Size() * kNativePerPoint;
  FCharHeight = FCharWidth;
  FPaperWidth = paperWidth;
  FPaperHeight = paperHeight;
  // A font of no size gives no grid rather than a division by zero.
  FLineCount = FCharHeight > 0 ? bx::Rounded(FPaperHeight / FCharHeight) : 0;
  FPageProcessed = false;
  // The base Start runs last, so the grid and file already exist when it does.
  TBxExportFilter::Start(paperWidth, paperHeight, font);
}

void TBxXAbstractExportFilter::Finish() {
  FFont.reset();
  FActiveFont.reset();
  CloseStream();
  TBxExportFilter::Finish();
}

void TBxXAbstractExportFilter::NewPage() {
  FPageProcessed = false;
  // Each page starts with a new active font, so text on this page does not inherit the last page's
  // font.
  FActiveFont = std::make_unique<TFont>();
  TBxExportFilter::NewPage();
}

void TBxXAbstractExportFilter::EndPage() {
  // The subclass's ProcessPage runs before the base filter ends the page.
  ProcessPage();
  TBxExportFilter::EndPage();
}

void TBxXAbstractExportFilter::AcceptGraphic(double, double, TControl*) {}
void TBxXAbstractExportFilter::AcceptBand(TControl*, double, double, double) {}
void TBxXAbstractExportFilter::TextOut(double, double, TFont*, TColor, TAlignment, const String&) {}

void TBxXAbstractExportFilter::CreateStream(const String& fileName) {
  FStream = std::make_unique<TFileStream>(fileName, fmCreate);
}

void TBxXAbstractExportFilter::CloseStream() { FStream.reset(); }

void TBxXAbstractExportFilter::ProcessPage() { FPageProcessed = true; }
void TBxXAbstractExportFilter::StorePage() {}

TTextEncoding TBxXAbstractExportFilter::TextEncoding() const {
  std::lock_guard lock(gEncodingLock);
  return gEncoding;
}

void TBxXAbstractExportFilter::SetTextEncoding(TTextEncoding value) {
  std::lock_guard lock(gEncodingLock);
  gEncoding = value;
}

void TBxXAbstractExportFilter::AddLine(const String& line) {
  // Lines go to FinalDoc in call order.
  if (!line.empty()) FinalDoc().push_back(line);
}
