/*
 * Turns report output into PDF content lines. TextOut and AcceptGraphic convert device or screen
 * pixels to points with factors taken from the owner report's printer, fill a TPDFItemRec and pass
 * it to AddItem. AddItem starts the page files on first use, applies the page adjustments and
 * right-to-left reversal, then WriteItem appends operators to the current page's text or graphics
 * line list in FPDF. NewPage only clears FFirstPage while that flag is set; after that, each call
 * queues an IT_NEWPAGE item that ends the page's text and opens the next page's lists. Fonts get
 * numbers in order of first use, and TDictionary is a key/value list with case-insensitive keys.
 */
#include "report/export/BxPDFFilt.h"

#include <QString>
#include <algorithm>
#include <cmath>

#include "platform/graphics/GfxCanvas.h"
#include "platform/graphics/GfxPrinters.h"
#include "platform/graphics/GfxScreen.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsFormat.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxCtrls.h"
#include "report/engine/BxDBImage.h"
#include "report/engine/BxExtCtrls.h"
#include "report/engine/BxPrntr.h"
#include "report/engine/BxRound.h"
#include "report/export/BxPDFFiltFile.h"

namespace {

const char16_t kName[] = u"PDF document";
const char16_t kDescription[] = u"PDF document filter";
const char16_t kExtension[] = u"PDF";
const char16_t kCreator[] = u"BrisaReports";
const char16_t kInvalidItem[] = u"Internal error: IT_INVALID";
// 72 points per inch divided by 25.4 millimetres per inch: about 2.8346 points to the millimetre.
constexpr double kPointsPerMM = 72 / 25.4;
// The control points of a quarter circle's curve, as a part of the radius.
constexpr double kCircleControl = 0.55229;

// Compares through QString with Qt::CaseInsensitive, so keys that differ only in letter case
// match, such as "Title" and "TITLE".
bool SameText(const String& a, const String& b) {
  return QString::fromUtf16(a.data(), qsizetype(a.size()))
             .compare(QString::fromUtf16(b.data(), qsizetype(b.size())), Qt::CaseInsensitive) == 0;
}

// "%d" of a real: truncated towards zero; a value no page can hold is kept
// inside a range every reader takes.
int64_t Truncated(double value) {
  // NaN would pass through clamp unchanged, and converting NaN to int64_t is undefined, so it is
  // mapped to 0 first.
  if (std::isnan(value)) return 0;
  // 1e15 is far inside int64_t's range, so the cast after trunc cannot overflow; for example, -2.7
  // gives -2 and 1e20 gives 1000000000000000.
  constexpr double kLimit = 1e15;
  return int64_t(std::trunc(std::clamp(value, -kLimit, kLimit)));
}

// Uses the same bounds as Truncated but keeps the fraction, for values printed with %f.
double Finite(double value) {
  if (std::isnan(value)) return 0;
  return std::clamp(value, -1e15, 1e15);
}

// The low byte of the RGB value becomes Red, the next byte Green and the third Blue; for example,
// 0x00336699 gives red 0x99, green 0x66 and blue 0x33.
TRGBColor RGBOf(TColor color) {
  const uint32_t c = uint32_t(gfx::ColorToRGB(color));
  return TRGBColor{uint8_t(c & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t((c >> 16) & 0xFF)};
}

// "r g b" with each part byte / 255 as "%4.2f", then the operator.
String ColorLine(const TRGBColor& c, const char16_t* op) {
  // Example: red 255, green 128 and blue 0 give "1.00 0.50 0.00" before the operator.
  const String parts = os::Format(u"%4.2f", c.Red / 255.0) + u" " + os::Format(u"%4.2f", c.Green / 255.0) + u" " +
                       os::Format(u"%4.2f", c.Blue / 255.0);
  return os::Trim(parts) + op;
}

// Strokes one segment: m moves to the start, l adds a line to the end and s closes and strokes the
// path, with every coordinate truncated to whole points.
String MoveLine(double x1, double y1, double x2, double y2) {
  return os::Format(u"%d %d m %d %d l s", Truncated(x1), Truncated(y1), Truncated(x2), Truncated(y2));
}

// The characters of a text in reverse order (pairs of surrogates kept).
String Reversed(const String& text) {
  String out;
  out.reserve(text.size());
  for (size_t i = text.size(); i > 0;) {
    --i;
    // A low surrogate preceded by a high one is copied together with it in the original order, so
    // characters outside the BMP stay valid; for example, "ab" followed by pair P gives P then
    // "ba".
    if (i > 0 && (text[i] & 0xFC00) == 0xDC00 && (text[i - 1] & 0xFC00) == 0xD800) {
      out += text[i - 1];
      out += text[i];
      --i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Maps report shape kinds to PDF item shapes. drawn is set to false for a rounded rectangle and
// for any value the switch does not list, and AcceptShape then drops the item.
TPDFShapeType PdfShape(TBxShapeType shape, bool& drawn) {
  drawn = true;
  switch (shape) {
    case bxsRectangle: return S_BOX;
    case bxsCircle: return S_CIRCLE;
    case bxsVertLine: return S_VLINE;
    case bxsHorLine: return S_HLINE;
    case bxsTopAndBottom: return S_TOPBOTTOM;
    case bxsRightAndLeft: return S_LEFTRIGHT;
    case bxsLeftDiagonal: return S_LEFTDIAG;
    case bxsRightDiagonal: return S_RIGHTDIAG;
    case bxsRoundRect: break;
  }
  drawn = false;
  return S_BOX;
}

}  // namespace

// ---- TDictionary ----

void TDictionary::Add(const String& key, const String& value) {
  // Duplicates are not checked; a repeated key adds a second pair that IndexOf never reaches,
  // because it returns the first match.
  keys_.push_back(key);
  values_.push_back(value);
}

// Linear scan using SameText, so lookup ignores letter case.
int TDictionary::IndexOf(const String& key) const {
  for (size_t i = 0; i < keys_.size(); ++i)
    if (SameText(keys_[i], key)) return int(i);
  return -1;
}

// A missing key gives an empty string, the same result as a key stored with an empty value.
String TDictionary::Value(const String& key) const {
  const int i = IndexOf(key);
  return i >= 0 ? values_[size_t(i)] : String();
}

// Removes only the first pair whose key matches.
void TDictionary::RemoveKey(const String& key) {
  const int i = IndexOf(key);
  if (i < 0) return;
  keys_.erase(keys_.begin() + i);
  values_.erase(values_.begin() + i);
}

// An out-of-range index gives an empty string instead of failing.
String TDictionary::Key(int index) const {
  return index >= 0 && index < Count() ? keys_[size_t(index)] : String();
}

void TDictionary::Clear() {
  keys_.clear();
  values_.clear();
}

// ---- construction and the protocol ----

TBxPDFDocumentFilter::TBxPDFDocumentFilter(String fileName) : TBxPAbstractExportFilter(std::move(fileName)) {
  // Each entry is written as a report font name, a colon and its replacement name.
  FSubstitutedFonts = {u"Arial:Helvetica", u"Times New Roman:Times", u"Courier New:Courier"};
  FDocCreator = kCreator;
  BGHFactor = 1.0;
}

TBxPDFDocumentFilter::~TBxPDFDocumentFilter() = default;

String TBxPDFDocumentFilter::GetName() const { return kName; }
String TBxPDFDocumentFilter::GetDescription() const { return kDescription; }
String TBxPDFDocumentFilter::GetFileExtension() const { return kExtension; }

// Stores the paper size in printer pixels; StartPageFiles falls back on it when there is neither
// an owner report nor a page size.
void TBxPDFDocumentFilter::Start(int paperWidth, int paperHeight, TFont* font) {
  TBxPAbstractExportFilter::Start(paperWidth, paperHeight, font);
  start_paper_ = {paperWidth, paperHeight};
  CreateStream(Filename());
}

void TBxPDFDocumentFilter::CreateStream(const String& fileName) {
  // Only an empty file name creates a memory stream; with a name, nothing is opened here and
  // FStream keeps its current value.
  if (!fileName.empty()) return;
  // The document goes to memory; the caller takes it from there.
  own_stream_ = std::make_unique<TMemoryStream>();
  FStream = own_stream_.get();
  saved_to_ = nullptr;
  FFreeStream = false;
}

void TBxPDFDocumentFilter::CloseStream() {}

// Hands the memory stream to the caller and clears FStream, so Stream() returns null afterwards
// and a second call returns an empty pointer.
std::unique_ptr<TStream> TBxPDFDocumentFilter::TakeStream() {
  FStream = nullptr;
  saved_to_ = nullptr;
  return std::move(own_stream_);
}

// Pages begin in StartPageFiles, so the first page needs no break item; each later page becomes an
// IT_NEWPAGE item handled in WriteItem.
void TBxPDFDocumentFilter::NewPage() {
  if (FFirstPage) {
    FFirstPage = false;
    return;
  }
  TPDFItemRec item;
  item.ItemType = IT_NEWPAGE;
  AddItem(item);
}

void TBxPDFDocumentFilter::EndPage() {}
void TBxPDFDocumentFilter::StorePage() {}

// Only the top margin is rounded. StartPageFiles later zeroes both adjustments and, when there is
// an owner report, replaces the page size.
void TBxPDFDocumentFilter::SetPageParams(double pageWidth, double pageHeight, double topMargin, double topAdjust,
                                         double leftAdjust) {
  FPageWidth = pageWidth;
  FPageHeight = pageHeight;
  FTopMargin = bx::Rounded(topMargin);
  FAdjustTM = topAdjust;
  FAdjustLM = leftAdjust;
}

void TBxPDFDocumentFilter::SetMargins(int topMarg, int leftMarg) {
  FTopMargin = topMarg;
  FLeftMargin = leftMarg;
}

void TBxPDFDocumentFilter::SetDocumentInfo(const String& creator, const String& author, const String& subject,
                                           const String& title) {
  FDocCreator = creator;
  FDocAuthor = author;
  FDocSubject = subject;
  FDocTitle = title;
}

// ---- pages ----

TCustomBrisaRep* TBxPDFDocumentFilter::OwnerReport() const { return dynamic_cast<TCustomBrisaRep*>(Owner()); }

TBxPrinter* TBxPDFDocumentFilter::ReportPrinter() const {
  TCustomBrisaRep* report = OwnerReport();
  return report ? report->BxPrinter() : nullptr;
}

// Converts pixels to points. The factors are in pixels per tenth of a millimetre, as screen ppi
// divided by 254 shows, so points per pixel is (72/25.4) / (factor * 10). Example: a 96 ppi screen
// gives about 0.378, so X is about 2.835 / 3.78 = 0.75. DevicePerScreen is how many device pixels
// one screen pixel spans.
void TBxPDFDocumentFilter::ComputeFactors() {
  // std::max keeps a zero screen resolution from producing a zero divisor.
  const double screen = std::max(1, gfx::ScreenPixelsPerInch()) / 254.0;
  double fx = screen, fy = screen;
  if (TBxPrinter* printer = ReportPrinter()) {
    fx = printer->XFactor();
    fy = printer->YFactor();
  }
  // !(fx > 0) also catches NaN, not only zero and negative values.
  if (!(fx > 0)) fx = screen;
  if (!(fy > 0)) fy = screen;
  factors_.X = kPointsPerMM / (fx * 10);
  factors_.Y = kPointsPerMM / (fy * 10);
  factors_.DevicePerScreen = fx / screen;
}

// Opens a new page: increments the page count, fixes the page size in points and adds empty text
// and graphics lists named by the page number. TextLines and GraphicsLines write to these last
// entries.
void TBxPDFDocumentFilter::StartPageFiles() {
  ComputeFactors();
  FAdjustTM = 0;
  FAdjustLM = 0;
  ++FPageNumber;
  if (TCustomBrisaRep* report = OwnerReport()) {
    // Page sizes are in tenths of a millimetre: the rounded value times 0.1 gives millimetres, and
    // times kPointsPerMM gives points. For example, 2100 gives 210 mm, about 595.3 points.
    FPageWidth = bx::Rounded(report->Page()->Width()) * 0.1 * kPointsPerMM;
    FPageHeight = bx::Rounded(report->Page()->Length()) * 0.1 * kPointsPerMM;
  } else if (!(FPageWidth > 0 && FPageHeight > 0) && start_paper_.first > 0 && start_paper_.second > 0) {
    // Without a report or page parameters the pages are a printer's
    // recorded pages (a loaded report file); their paper came to Start in
    // the shared printer's pixels. Pages of no size would show nothing.
    TPrinter& printer = *::Printer();
    const int dpiX = printer.GetDeviceCaps(gfx::LOGPIXELSX), dpiY = printer.GetDeviceCaps(gfx::LOGPIXELSY);
    // Example: 4960 pixels at 600 dpi is 4960 * 72 / 600 = 595.2 points; when the printer reports
    // no resolution, the screen's is used.
    FPageWidth = start_paper_.first * 72.0 / (dpiX > 0 ? dpiX : gfx::ScreenPixelsPerInch());
    FPageHeight = start_paper_.second * 72.0 / (dpiY > 0 ? dpiY : gfx::ScreenPixelsPerInch());
  }
  // Each page's size is recorded when the page starts, so a later size change affects only later
  // pages.
  FPDF.pages.push_back(TPDFPages{FPageWidth, FPageHeight});
  const String name = os::IntToStr(FPageNumber);
  FPDF.pagetextfiles.push_back(TPDFPageLines{name, {}});
  FPDF.pagegraphicsfiles.push_back(TPDFPageLines{name, {}});
  FMadeFirstPageFiles = true;
}

void TBxPDFDocumentFilter::EndPageText() {
  // The empty check lets a break before any page files exist do nothing, since TextLines() calls
  // back().
  if (!FPDF.pagetextfiles.empty()) TextLines().push_back(u"ET");
}

// back() requires a started page; callers reach these functions only after StartPageFiles has run.
std::vector<String>& TBxPDFDocumentFilter::TextLines() { return FPDF.pagetextfiles.back().Lines; }
std::vector<String>& TBxPDFDocumentFilter::GraphicsLines() { return FPDF.pagegraphicsfiles.back().Lines; }

// ---- items ----

void TBxPDFDocumentFilter::AddItem(TPDFItemRec& item) {
  if (!FMadeFirstPageFiles) StartPageFiles();
  // The adjustments are added in item units before WriteItem flips y.
  item.YPos += FAdjustTM;
  item.XPos += FAdjustLM;
  // Images carry no text; every other item's text is reversed for right-to-left, so "abc" is
  // written as "cba".
  if (FBiDiMode == bdRightToLeft && item.ItemType != IT_IMAGE) item.FText = Reversed(item.FText);
  WriteItem(item);
}

void TBxPDFDocumentFilter::WriteItem(TPDFItemRec& item) {
  // An invalid item throws, so the IT_INVALID case in the switch below is never reached.
  if (item.ItemType == IT_INVALID) throw EBxError(kInvalidItem);
  // The lower edge or baseline in PDF coordinates.
  const double y = FPageHeight - (FVertAdjust + item.YPos);
  const double x = item.XPos;
  switch (item.ItemType) {
    case IT_NEWPAGE:
      EndPageText();
      // The break closes the current page's text with ET before the next page's lists are opened.
      StartPageFiles();
      break;
    case IT_TEXT: WriteText(item, x, y); break;
    case IT_GRAPHIC: WriteGraphic(item, x, y); break;
    case IT_IMAGE: WriteImage(item, x, y); break;
    case IT_INVALID: break;
  }
}

String TBxPDFDocumentFilter::EscapedText(const String& text) const {
  // The glyph table is looked up once per call, for the code page in the process-wide Codepage
  // setting.
  const TBxPDFCodePage& table = TBxPDFCodePage::Of(bx::PdfFileCodePage(Codepage()));
  String out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    switch (c) {
      // Backslash and parentheses would end or break a PDF literal string, so each gets a
      // backslash.
      case u'\\': out += u"\\\\"; continue;
      case u'(': out += u"\\("; continue;
      case u')': out += u"\\)"; continue;
      // The euro sign skips the table check and is always written as the escape \200.
      case u'\u20AC': out += u"\\200"; continue;
      default: break;
    }
    if (c < 0x20) {
      // A control character would break the content line: written as its
      // octal escape.
      out += u'\\';
      // Example: a tab, code 9, becomes a backslash followed by 011, the octal digits taken from
      // shifts 6, 3 and 0.
      for (int shift : {6, 3, 0}) out += char16_t(u'0' + ((c >> shift) & 7));
      continue;
    }
    // A well-formed surrogate pair becomes one '?' for both units; a lone surrogate goes through
    // the table check below.
    if ((c & 0xFC00) == 0xD800 && i + 1 < text.size() && (text[i + 1] & 0xFC00) == 0xDC00) {
      out += u'?';
      ++i;
      continue;
    }
    // Any character missing from the code page's table becomes '?'.
    out += table.Has(c) ? c : u'?';
  }
  return out;
}

// Numbers fonts by first use as their index in FReportFonts. The key joins the trimmed face, the
// style letters, the charset and the space-free base name with tabs, so the same face with a
// different style or charset gets its own number. Example: bold "Times New Roman" with charset 0
// gives the fields Times New Roman, B, 0 and TimesNewRoman,Bold.
int TBxPDFDocumentFilter::FontNumber(const TPDFItemRec& item) {
  String face = os::Trim(item.FontName);
  String baseName;
  for (char16_t c : item.FontName)
    if (c != u' ') baseName += c;
  if (item.fbold || item.fItalic) {
    baseName += u",";
    if (item.fbold) baseName += u"Bold";
    if (item.fItalic) baseName += u"Italic";
  }
  String style;
  if (item.fbold) style += u"B";
  if (item.fItalic) style += u"I";
  const String key = face + u"\t" + style + u"\t" + os::IntToStr(item.FontCharset) + u"\t" + baseName;
  for (size_t i = 0; i < FReportFonts.size(); ++i)
    if (FReportFonts[i] == key) return int(i);
  FReportFonts.push_back(key);
  return int(FReportFonts.size() - 1);
}

void TBxPDFDocumentFilter::WriteText(const TPDFItemRec& item, double x, double y) {
  const String text = EscapedText(item.FText);
  const int font = FontNumber(item);
  std::vector<String>& lines = TextLines();
  lines.push_back(ColorLine(item.RGBFColor, u" rg"));
  // F%-2.2d pads the number to at least two digits, so font 3 becomes /F03; the size is FontSize
  // as an integer.
  lines.push_back(u"/" + os::Format(u"F%-2.2d", font) + os::Format(u" %d Tf", item.FontSize));
  // The text matrix places the baseline at the truncated point position, and Tj shows the escaped
  // string.
  lines.push_back(os::Format(u" 1 0 0 1 %d %d Tm (%s) Tj", Truncated(x), Truncated(y), text));
}

void TBxPDFDocumentFilter::WriteGraphic(const TPDFItemRec& item, double x, double y) {
  std::vector<String>& lines = GraphicsLines();
  const double w = Finite(item.Width), h = Finite(item.Height);
  const String stroke = ColorLine(item.RGBStrokeColor, u" RG");
  // Circles and lines use a whole-point width rounded by %2.0f; boxes use %f, which prints six
  // decimals.
  const String lineWidth = os::Format(u"%2.0f w", Finite(item.thickness));
  switch (item.Shape) {
    case S_BOX:
      lines.push_back(os::Format(u"%f w", Finite(item.thickness)));
      lines.push_back(item.Filled ? ColorLine(item.RGBFColor, u" rg") : stroke);
      // re takes the lower-left corner, so the box starts at y - h. A filled box is only filled,
      // never stroked, which is why AcceptShape adds a separate outline item.
      lines.push_back(os::Format(u"%d %d %d %d re ", Truncated(x), Truncated(y - h), Truncated(w), Truncated(h)) +
                      (item.Filled ? u"f" : u"s"));
      return;
    case S_CIRCLE: {
      lines.push_back(lineWidth);
      lines.push_back(item.Filled ? ColorLine(item.RGBFColor, u" rg") : stroke);
      // Four Bézier curves, one per quarter, approximate the ellipse inscribed in the w by h box.
      // They start at the top middle and run clockwise, each control point sitting kCircleControl
      // times the radius from its end point. Example: w 100 at x 0 gives rx 50, cx 50 and kx about
      // 27.6.
      const double rx = w / 2, ry = h / 2;
      const double kx = kCircleControl * rx, ky = kCircleControl * ry;
      const double cx = x + rx, cy = y - ry;
      lines.push_back(os::Format(u"%6.1f ", cx) + os::Format(u"%6.1f", Finite(y)) + u" m");
      const double curves[4][6] = {
          {cx + kx, y, x + w, cy + ky, x + w, cy},          // to the right middle
          {x + w, cy - ky, cx + kx, y - h, cx, y - h},      // to the bottom middle
          {cx - kx, y - h, x, cy - ky, x, cy},              // to the left middle
          {x, cy + ky, cx - kx, y, cx, y},                  // back to the top
      };
      for (int i = 0; i < 4; ++i) {
        String line;
        for (double v : curves[i]) line += os::Format(u" %6.1f", Finite(v)) + u" ";
        line = os::Trim(line) + u" c";
        if (i == 3) line += item.Filled ? u" f" : u" s";
        lines.push_back(line);
      }
      return;
    }
    // Oblique shapes produce no lines.
    case S_OBLIQUE: return;
    default: break;
  }
  // Each remaining shape strokes one or two segments using the whole-point width and the stroke
  // colour.
  lines.push_back(lineWidth);
  lines.push_back(stroke);
  switch (item.Shape) {
    // The horizontal line runs through the middle of the box's height, and the vertical line
    // through the middle of its width.
    case S_HLINE: lines.push_back(MoveLine(x, y - h / 2, x + w, y - h / 2)); break;
    case S_VLINE: lines.push_back(MoveLine(x + w / 2, y - h, x + w / 2, y)); break;
    case S_TOPBOTTOM:
      lines.push_back(MoveLine(x, y, x + w, y));
      lines.push_back(MoveLine(x, y - h, x + w, y - h));
      break;
    case S_LEFTRIGHT:
      lines.push_back(MoveLine(x, y - h, x, y));
      lines.push_back(MoveLine(x + w, y - h, x + w, y));
      break;
    // The right diagonal falls from top-left to bottom-right; the left diagonal rises from
    // bottom-left to top-right.
    case S_RIGHTDIAG: lines.push_back(MoveLine(x, y, x + w, y - h)); break;
    case S_LEFTDIAG: lines.push_back(MoveLine(x, y - h, x + w, y)); break;
    default: break;
  }
}

void TBxPDFDocumentFilter::WriteImage(TPDFItemRec& item, double x, double y) {
  std::vector<String>& lines = GraphicsLines();
  // Writes an inline image. cm maps the unit square to the scaled width and height at the
  // lower-left point, BI, ID and EI enclose the dictionary and the data, and q and Q keep the
  // transformation from reaching later items.
  lines.push_back(os::Format(u"q %d 0 0 %d %d %d cm", Truncated(item.Width * item.xscale),
                             Truncated(item.Height * item.yscale), Truncated(x), Truncated(y)));
  lines.push_back(u"BI");
  lines.push_back(os::Format(u"/Width %d", item.pixelWidth));
  lines.push_back(os::Format(u"/Height %d", item.pixelHeight));
  lines.push_back(u"/BitsPerComponent 8");
  lines.push_back(u"/ColorSpace /DeviceRGB");
  lines.push_back(u"/Filter [" + item.ImageFilter + u"]");
  lines.push_back(u"ID");
  String data;
  if (item.imgstr) {
    const std::vector<uint8_t>& bytes = item.imgstr->Bytes();
    data.reserve(bytes.size());
    // Each byte is widened to one UTF-16 unit of the same value, 0 to 255.
    for (uint8_t b : bytes) data += char16_t(b);
    // The picture data is released once it has been copied into the line.
    item.imgstr.reset();
  }
  lines.push_back(std::move(data));
  lines.push_back(u"EI");
  lines.push_back(u"Q");
}

// ---- text runs ----

TCanvas& TBxPDFDocumentFilter::MeasureCanvas(const TFont& font) {
  // A 1 by 1 bitmap created once and kept; it only supplies a canvas at screen resolution for
  // measuring.
  if (!measure_) {
    measure_ = std::make_unique<TBitmap>(1, 1);
    const int ppi = gfx::ScreenPixelsPerInch();
    measure_->SetPixelsPerInch(ppi, ppi);
  }
  TCanvas& canvas = *measure_->Canvas();
  canvas.SetFont(font);
  return canvas;
}

// The screen rounds each character's advance to its pixels, which at
// report sizes adds up to points over a run: a right-aligned run measured
// there ends that far from its edge, and runs of one column end unevenly.
// The viewer sets the run at the font's own advances, so the run is
// measured at a resolution where rounding no longer shows.
int TBxPDFDocumentFilter::AlignmentWidth(const TFont& font, const String& text) {
  constexpr int kFinePixelsPerInch = 7200;
  if (!fine_measure_) {
    fine_measure_ = std::make_unique<TBitmap>(1, 1);
    fine_measure_->SetPixelsPerInch(kFinePixelsPerInch, kFinePixelsPerInch);
  }
  TCanvas& canvas = *fine_measure_->Canvas();
  canvas.SetFont(font);
  // Converts fine pixels to device pixels: device pixels per screen pixel times screen pixels per
  // fine pixel. Example: DevicePerScreen 6.25 on a 96 ppi screen gives 6.25 * 96 / 7200, about
  // 0.0833, so a 1200 fine-pixel run is 100 device pixels.
  const double devicePerFine = factors_.DevicePerScreen * gfx::ScreenPixelsPerInch() / kFinePixelsPerInch;
  return int(std::lround(canvas.TextWidth(text) * devicePerFine));
}

void TBxPDFDocumentFilter::TextOut(double x, double y, TFont* font, TColor, TAlignment alignment,
                                   const String& text) {
  TBxPrinter* printer = ReportPrinter();
  // Without a font, or without a report printer to map positions, the text is dropped.
  if (!font || !printer) return;
  if (!FMadeFirstPageFiles) StartPageFiles();
  // The factors are recomputed on every call, so any change in the printer's factors takes effect
  // immediately.
  ComputeFactors();
  int px = printer->XPos(x);
  const int py = printer->YPos(y);
  // Left-aligned text needs no width, so the fine measuring is skipped.
  const int width = alignment == taLeftJustify ? 0 : AlignmentWidth(*font, text);
  TCanvas& canvas = MeasureCanvas(*font);
  const int screenWidth = canvas.TextWidth(text);
  // Right-aligned text ends at x and centred text is centred on it; for example, width 100 at x
  // 500 starts at 400 or at 450.
  if (alignment == taRightJustify)
    px -= width;
  else if (alignment == taCenter)
    px -= width / 2;
  const TFontStyles style = font->Style();
  if (style.Contains(fsUnderline) || style.Contains(fsStrikeOut)) {
    const int textHeight = canvas.TextHeight(text);
    // The line's box in screen pixels, as every shape's; its place in
    // device pixels.
    TBxShape line(nullptr);
    // The rule is a horizontal line shape passed through AcceptGraphic: its size stays in screen
    // pixels, as every shape's does, and is scaled by DevicePerScreen there, while its position is
    // in device pixels.
    line.SetShape(bxsHorLine);
    line.SetBounds(px, py, int(1.05 * screenWidth), 2);
    // The line is 1.05 times the screen width and 2 pixels high. The pen is one twelfth of the
    // font size and at least 1, so size 10 gives 1 and size 24 gives 2.
    line.Pen()->SetWidth(std::max(1, font->Size() / 12));
    line.Pen()->SetColor(font->Color());
    const double lineHeight = textHeight * factors_.DevicePerScreen;
    // The underline sits one text height below py and the strike-out half a text height below it,
    // both converted to device pixels.
    if (style.Contains(fsUnderline)) AcceptGraphic(px, py + lineHeight, &line);
    if (style.Contains(fsStrikeOut)) AcceptGraphic(px, py + lineHeight / 2, &line);
  }
  TPDFItemRec item;
  item.ItemType = IT_TEXT;
  item.XPos = px * factors_.X;
  // YPos is the baseline: the font size in points is added to the top position converted to
  // points.
  item.YPos = font->Size() + py * factors_.Y;
  item.FText = text;
  item.FontName = font->Name();
  item.FontCharset = font->Charset();
  item.FontSize = font->Size();
  item.FColor = font->Color();
  item.RGBFColor = RGBOf(font->Color());
  item.fbold = style.Contains(fsBold);
  item.fItalic = style.Contains(fsItalic);
  item.FAlignment = uint8_t(alignment);
  AddItem(item);
}

// ---- graphics ----

void TBxPDFDocumentFilter::AcceptGraphic(double xoff, double yoff, TControl* control) {
  if (!control) return;
  // Only rules, shapes and the three image classes produce items; any other control adds nothing,
  // although the page files are still started.
  if (!FMadeFirstPageFiles) StartPageFiles();
  ComputeFactors();
  // TBxHRule is checked first, so a rule is handled by AcceptRule before the shape checks are
  // tried.
  if (dynamic_cast<TBxHRule*>(control))
    AcceptRule(xoff, yoff, control);
  else if (dynamic_cast<TBxShape*>(control) || dynamic_cast<TBxPDFShape*>(control))
    AcceptShape(xoff, yoff, control);
  else if (dynamic_cast<TBxImage*>(control) || dynamic_cast<TBxDBImage*>(control) ||
           dynamic_cast<TBxGrDBImage*>(control))
    AcceptPicture(xoff, yoff, control);
}

void TBxPDFDocumentFilter::AcceptRule(double xoff, double yoff, TControl* control) {
  auto* rule = static_cast<TBxHRule*>(control);
  TPDFItemRec item;
  item.ItemType = IT_GRAPHIC;
  item.Shape = S_HLINE;
  item.XPos = xoff * factors_.X;
  item.YPos = yoff * factors_.Y;
  // Thickness and size go from device pixels to points; unlike a shape's box, a rule's box is not
  // multiplied by DevicePerScreen.
  item.thickness = rule->Pen()->Width() * factors_.X;
  item.RGBStrokeColor = RGBOf(rule->Pen()->Color());
  item.Width = rule->Width() * factors_.X;
  item.Height = rule->Height() * factors_.X;
  AddItem(item);
}

void TBxPDFDocumentFilter::AcceptShape(double xoff, double yoff, TControl* control) {
  TPen* pen = nullptr;
  TBrush* brush = nullptr;
  TBxShapeType kind = bxsRectangle;
  if (auto* shape = dynamic_cast<TBxShape*>(control)) {
    pen = shape->Pen(), brush = shape->Brush(), kind = shape->Shape();
  } else {
    // AcceptGraphic sends only TBxShape and TBxPDFShape here, so a control that is not a TBxShape
    // is a TBxPDFShape.
    auto* pdfShape = static_cast<TBxPDFShape*>(control);
    pen = pdfShape->Pen(), brush = pdfShape->Brush(), kind = pdfShape->ShapeType();
  }
  bool drawn = false;
  TPDFItemRec item;
  item.ItemType = IT_GRAPHIC;
  item.Shape = PdfShape(kind, drawn);
  // Rounded rectangles have no PDF shape and are dropped.
  if (!drawn) return;
  item.XPos = xoff * factors_.X;
  item.YPos = yoff * factors_.Y;
  item.thickness = pen->Width() * factors_.X;
  item.RGBStrokeColor = RGBOf(pen->Color());
  item.RGBFColor = RGBOf(brush->Color());
  // The size is in screen pixels: times DevicePerScreen gives device pixels, and times X gives
  // points; only the width takes BGHFactor. Example: 100 pixels with DevicePerScreen 6.25 and X
  // 0.12 gives 75 points.
  item.Width = control->Width() * factors_.X * BGHFactor * factors_.DevicePerScreen;
  item.Height = control->Height() * factors_.X * factors_.DevicePerScreen;
  // A clear brush leaves a box or circle stroked rather than filled.
  item.Filled = brush->Style() != bsClear;
  TPDFItemRec outline;
  // A visible pen adds an unfilled copy of the item; it is added after the fill, so its stroke is
  // drawn on top.
  const bool outlined = pen->Style() != psClear;
  if (outlined) {
    outline.ItemType = item.ItemType, outline.Shape = item.Shape;
    outline.XPos = item.XPos, outline.YPos = item.YPos;
    outline.thickness = item.thickness, outline.RGBStrokeColor = item.RGBStrokeColor;
    outline.RGBFColor = item.RGBFColor, outline.Width = item.Width, outline.Height = item.Height;
    outline.Filled = false;
  }
  AddItem(item);
  if (outlined) AddItem(outline);
}
