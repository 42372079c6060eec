#include "report/engine/BxRichText.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "platform/graphics/GfxMetafile.h"
#include "platform/graphics/GfxRtfReader.h"
#include "platform/graphics/GfxScreen.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/Streams.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxBands.h"
#include "report/engine/BxPrntr.h"
#include "report/engine/BxRound.h"

namespace {

constexpr int kTwipsPerInch = 1440;
// The band grows by 5 mm at a time.
constexpr double kStretchStep = 50;
// No measurement reaches below this many twips (some 700 m of paper): a
// text that would need more is cut there.
constexpr int64_t kMaxTwips = int64_t(1) << 30;

// Exported pictures are numbered across the process, so their names stay
// unique whatever thread runs a report.
std::atomic<int> g_exported_pictures{0};

int64_t Twips(int64_t pixels, int dpi) { return pixels * kTwipsPerInch / std::max(1, dpi); }
int ClampTwips(int64_t twips) { return int(std::clamp<int64_t>(twips, -kMaxTwips, kMaxTwips)); }

}  // namespace

namespace bx {

std::string RtfEscaped(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (char16_t c : text) {
    if (c < 128) {
      bytes.push_back(char(c));
    } else {
      // RTF Unicode escapes carry signed 16-bit values; "?" is what a reader
      // without Unicode shows (skipped by one that has it).
      bytes += "\\u" + std::to_string(int(int16_t(c))) + "?";
    }
  }
  return bytes;
}

}  // namespace bx

// ---- TBxRichEditLines ----

int TBxRichEditLines::Count() const {
  const auto& paragraphs = editor_.Document().Paragraphs();
  return paragraphs.size() == 1 && paragraphs[0].Text.empty() ? 0 : int(paragraphs.size());
}

String TBxRichEditLines::Strings(int index) const {
  const auto& paragraphs = editor_.Document().Paragraphs();
  return index >= 0 && index < Count() ? paragraphs[size_t(index)].Text : String();
}

std::vector<String> TBxRichEditLines::All() const {
  std::vector<String> lines;
  for (int i = 0; i < Count(); ++i) lines.push_back(Strings(i));
  return lines;
}

void TBxRichEditLines::SetAll(const std::vector<String>& lines) {
  String text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += u"\r";
    text += lines[i];
  }
  if (lines.empty())
    editor_.Document().Clear();
  else
    editor_.SetPlainText(text);
}

void TBxRichEditLines::Put(int index, const String& s) {
  std::vector<String> lines = All();
  if (index < 0 || index >= int(lines.size())) throw EListError(u"List index out of bounds (" + os::IntToStr(index) + u")");
  lines[size_t(index)] = s;
  SetAll(lines);
}

void TBxRichEditLines::Insert(int index, const String& s) {
  std::vector<String> lines = All();
  if (index < 0 || index > int(lines.size())) throw EListError(u"List index out of bounds (" + os::IntToStr(index) + u")");
  lines.insert(lines.begin() + index, s);
  SetAll(lines);
}

void TBxRichEditLines::Delete(int index) {
  std::vector<String> lines = All();
  if (index < 0 || index >= int(lines.size())) throw EListError(u"List index out of bounds (" + os::IntToStr(index) + u")");
  lines.erase(lines.begin() + index);
  SetAll(lines);
}

void TBxRichEditLines::Clear() { editor_.Document().Clear(); }

void TBxRichEditLines::LoadFromStream(TStream& stream) {
  const std::vector<uint8_t> bytes = stream.ReadAll();
  editor_.LoadBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), os::AnsiCodePage());
}

// ---- TBxRichEdit ----

TBxRichEdit::TBxRichEdit(TComponent* owner)
    : TControl(owner), lines_(std::make_unique<TBxRichEditLines>(*this)) {}

TBxRichEdit::~TBxRichEdit() = default;

TRichCharFormat TBxRichEdit::PlainFormat() const {
  TRichCharFormat format;
  const TFont& font = *Font();
  format.FontName = font.Name();
  format.HalfPoints = std::clamp(font.Size() * 2, 2, 3276);
  format.Bold = font.Style().Contains(fsBold);
  format.Italic = font.Style().Contains(fsItalic);
  format.Underline = font.Style().Contains(fsUnderline);
  format.StrikeOut = font.Style().Contains(fsStrikeOut);
  format.Color = font.Color();
  format.Charset = uint8_t(font.Charset());
  return format;
}

TRichParaFormat TBxRichEdit::PlainParaFormat() const {
  TRichParaFormat para;
  switch (alignment_) {
    case taCenter: para.Align = TRichAlign::Center; break;
    case taRightJustify: para.Align = TRichAlign::Right; break;
    default: para.Align = TRichAlign::Left; break;
  }
  return para;
}

void TBxRichEdit::SetPlainText(std::u16string_view text) { document_.SetPlainText(text, PlainFormat(), PlainParaFormat()); }

TRichReadResult TBxRichEdit::LoadBytes(std::string_view bytes, int ansiCodePage) {
  document_.Clear();
  return document_.Load(bytes, ansiCodePage, PlainFormat(), PlainParaFormat());
}

TRichReadResult TBxRichEdit::LoadText(std::u16string_view text) {
  if (text.substr(0, 5) == u"{\\rtf") {
    document_.Clear();
    return gfx::ReadRtf(bx::RtfEscaped(text), os::AnsiCodePage(), document_);
  }
  SetPlainText(text);
  return {};
}

// ---- TBxCustomRichText ----

// One print's devices and rectangle: the target's resolution, the device
// lines are laid out for, and the control's rectangle in twips.
struct TBxCustomRichText::Layout {
  TBxPrinter* Printer = nullptr;
  TCanvas* Target = nullptr;  // drawn on; null while only measuring
  gfx::TDeviceCaps TargetCaps;
  gfx::TDeviceCaps Reference;
  TFormatRange Range;
  TRichDocument* Document = nullptr;
  double Top = 0, Height = 0;  // 0.1 mm on the page

  int ResX() const { return std::max(1, TargetCaps.DpiX); }
  int ResY() const { return std::max(1, TargetCaps.DpiY); }
  int Measure(int bottom) {
    Range.Rc.Bottom = bottom;
    return Document->FormatRange(Range, false);
  }
  int BottomFor(double expansion) const {
    return ClampTwips(Twips(Printer->YPos(Top + Height + expansion), ResY()));
  }
};

TBxCustomRichText::TBxCustomRichText(TComponent* owner)
    : TBxPrintable(owner), FRichEdit(std::make_unique<TBxRichEdit>(nullptr)) {
  FRichEdit->SetColor(TBxPrintable::Color());
  SetBounds(Left(), Top(), 100, 100);
}

TBxCustomRichText::~TBxCustomRichText() { SetParentRichEdit(nullptr); }

void TBxCustomRichText::SetParentRichEdit(TBxRichEdit* value) {
  if (value == FParentRichEdit) return;
  if (FParentRichEdit) FParentRichEdit->RemoveFreeNotification(this);
  FParentRichEdit = value;
  if (value) value->FreeNotification(this);
}

void TBxCustomRichText::Notification(TComponent* component, TOperation operation) {
  TBxPrintable::Notification(component, operation);
  if (operation == opRemove && component == FParentRichEdit) FParentRichEdit = nullptr;
}

void TBxCustomRichText::SetColor(TColor value) {
  TBxPrintable::SetColor(value);
  if (FRichEdit) FRichEdit->SetColor(value);
}

void TBxCustomRichText::SetAlignment(TAlignment value) {
  TBxPrintable::SetAlignment(value);
  FRichEdit->SetAlignment(value);
}

void TBxCustomRichText::SetBounds(int left, int top, int width, int height) {
  TBxPrintable::SetBounds(left, top, width, height);
  if (FRichEdit) FRichEdit->SetBounds(1, 1, Width() - 2, Height() - 2);
}

void TBxCustomRichText::Unprepare() {
  // A run that broke off in the middle of the text leaves nothing to go on
  // with: the next run starts the text afresh.
  LastChar = 0;
  SetPrintFinished(true);
  PrintedEditor().Document().ReleaseLayout();
  TBxPrintable::Unprepare();
}

void TBxCustomRichText::Print(int x, int y) {
  // Texts come from records: whatever happens here stays here, and the
  // control counts as done so the run goes on.
  try {
    PrintText(x, y);
  } catch (const std::exception&) {
    LastChar = PrintedEditor().Document().TextLength();
    SetPrintFinished(true);
  }
}

double TBxCustomRichText::Stretch(Layout& layout, TBxCustomBand& band) {
  const int length = layout.Document->TextLength();
  // The band grows one step at a time while the rest does not fit; the
  // measure is monotone in the height, so the smallest number of steps is
  // found by halving instead of measuring every step.
  int most = 0;
  while (most < 100000 && band.CanExpand(kStretchStep * (most + 1))) ++most;
  if (most == 0) return 0;
  const double before = band.Expanded();
  int low = 1, high = most;
  if (layout.Measure(layout.BottomFor(before + kStretchStep * most)) >= length) {
    while (low < high) {
      const int mid = low + (high - low) / 2;
      if (layout.Measure(layout.BottomFor(before + kStretchStep * mid)) >= length)
        high = mid;
      else
        low = mid + 1;
    }
  } else {
    low = most;
  }
  double expansion = before;
  bool hasExpanded = false;
  band.ExpandBand(kStretchStep * low, expansion, hasExpanded);
  return expansion;
}

void TBxCustomRichText::PrintText(int x, int y) {
  TBxPrinter* printer = BxPrinter();
  if (!printer) return;
  TRichDocument& document = PrintedEditor().Document();
  Layout layout;
  layout.Printer = printer;
  layout.Document = &document;
  TCanvas* canvas = printer->Canvas();
  layout.TargetCaps = canvas ? canvas->DeviceCaps() : gfx::ScreenDeviceCaps();
  layout.Reference = layout.TargetCaps;
  if (printer->Destination() == bxdPrinter) {
    try {
      layout.Reference = printer->PlatformPrinter().DeviceCaps();
    } catch (const std::exception&) {
    }
  }
  // Only the final pass draws; other passes (and exports) measure.
  layout.Target = FinalPass() ? canvas : nullptr;
  const TBxPlace p = PagePlace(x, y);
  layout.Top = p.Top;
  layout.Height = p.Height;
  const int resX = layout.ResX(), resY = layout.ResY();
  layout.Range.Target = layout.Target;
  layout.Range.Reference = layout.Reference;
  layout.Range.Rc = Rect(ClampTwips(Twips(printer->XPos(p.Left), resX)), ClampTwips(Twips(printer->YPos(p.Top), resY)),
                         ClampTwips(Twips(printer->XPos(p.Left + p.Width), resX)), layout.BottomFor(0));
  layout.Range.RcPage = Rect(0, 0, ClampTwips(Twips(printer->XSize(printer->PaperWidthValue()), resX)),
                             ClampTwips(Twips(printer->YSize(printer->PaperLengthValue()), resY)));

  if (PrintFinished()) LastChar = 0;
  const int length = document.TextLength();
  LastChar = std::clamp(LastChar, 0, length);
  const int first = LastChar;
  layout.Range.CpMin = first;
  layout.Range.CpMax = -1;
  const int bottom = layout.Range.Rc.Bottom;
  const int fits = layout.Measure(bottom);
  auto* band = dynamic_cast<TBxCustomBand*>(Parent());
  if (fits < length && FAutoStretch && band && length > 0) {
    SetPrintFinished(false);
    const double expansion = Stretch(layout, *band);
    layout.Range.Rc.Bottom = layout.BottomFor(expansion);
    const int end = document.FormatRange(layout.Range, layout.Target != nullptr);
    LastChar = end;
    if (end >= length || end == -1) {
      LastChar = length;
      SetPrintFinished(true);
    }
  } else {
    layout.Range.Rc.Bottom = bottom;
    LastChar = document.FormatRange(layout.Range, layout.Target != nullptr);
    // Without stretching what did not fit is dropped.
    SetPrintFinished(true);
    TBxPrintable::Print(x, y);
  }
  if (ActiveFilter()) ExportRange(layout, x, y, first, LastChar);
  if (PrintFinished()) document.ReleaseLayout();
}

void TBxCustomRichText::ExportRange(Layout& layout, int x, int y, int from, int to) {
  TBxExportFilter* filter = ActiveFilter();
  TBxPrinter& printer = *layout.Printer;
  const int resX = layout.ResX(), resY = layout.ResY();
  const TRect& rc = layout.Range.Rc;
  const int width = std::max(1, bx::Rounded((double(rc.Right) - rc.Left) * resX / kTwipsPerInch));
  const int height = std::max(1, bx::Rounded((double(rc.Bottom) - rc.Top) * resY / kTwipsPerInch));
  TMetafile metafile;
  metafile.SetMMWidth(int(std::lround(width * 2540.0 / resX)));
  metafile.SetMMHeight(int(std::lround(height * 2540.0 / resY)));
  {
    TMetafileCanvas canvas(metafile, layout.TargetCaps);
    TFormatRange range;
    range.Target = &canvas;
    range.Reference = layout.TargetCaps;
    range.Rc = Rect(0, 0, ClampTwips(Twips(width, resX)), ClampTwips(Twips(height, resY)));
    range.RcPage = Rect(0, 0, range.Rc.Right, ClampTwips(2 * int64_t(range.Rc.Bottom)));
    range.CpMin = from;
    range.CpMax = to;
    layout.Document->FormatRange(range, true);
    canvas.Finish();
  }
  TBxImage image(nullptr);
  image.SetAutoSize(true);
  const int number = g_exported_pictures.fetch_add(1);
  try {
    image.SetName(Name() + u"_" + os::IntToStr(number));
  } catch (const std::exception&) {
    // A control without a usable name hands an unnamed picture.
  }
  image.Picture()->SetGraphic(&metafile);
  image.Size()->ReadValues(Size()->WriteValues());
  image.SetBounds(image.Left(), image.Top(), metafile.Width(), metafile.Height());
  const TBxPlace p = PagePlace(x, y);
  filter->AcceptGraphic(printer.XPos(p.Left), printer.YPos(p.Top), &image);
}

void TBxCustomRichText::GetExpandedHeight(double& height) {
  String text;
  GetFieldString(text);
  TRichDocument& document = PrintedEditor().Document();
  TBxPrinter* printer = BxPrinter();
  const double yFactor = printer ? printer->YFactor() : TBxPrinter::kFallbackFactor;
  gfx::TDeviceCaps target = printer && printer->Canvas() ? printer->Canvas()->DeviceCaps() : gfx::ScreenDeviceCaps();
  gfx::TDeviceCaps reference = target;
  if (printer && printer->Destination() == bxdPrinter) {
    try {
      reference = printer->PlatformPrinter().DeviceCaps();
    } catch (const std::exception&) {
    }
  }
  const int resX = std::max(1, target.DpiX), resY = std::max(1, target.DpiY);
  const TBxPlace p = PagePlace(0, 0);
  auto xpos = [&](double v) { return printer ? printer->XPos(v) : bx::Rounded(v * yFactor); };
  auto ypos = [&](double v) { return printer ? printer->YPos(v) : bx::Rounded(v * yFactor); };
  TFormatRange range;
  range.Reference = reference;
  range.Rc = Rect(ClampTwips(Twips(xpos(p.Left), resX)), ClampTwips(Twips(ypos(p.Top), resY)),
                  ClampTwips(Twips(xpos(p.Left + p.Width), resX)), ClampTwips(Twips(ypos(p.Top + p.Height), resY)));
  range.RcPage = range.Rc;
  range.CpMin = 0;
  const int length = document.TextLength();
  int64_t bottom = range.Rc.Bottom;
  auto fitsAt = [&](int64_t b) {
    range.Rc.Bottom = ClampTwips(b);
    return document.FormatRange(range, false) >= length;
  };
  if (length > 0 && !fitsAt(bottom)) {
    // One step of 5 mm in twips; a step too small to move the bottom grows
    // until it does.
    int64_t step = 0;
    for (double s = kStretchStep; step == 0 && s < 1e6; s += 20) step = std::llround(s * yFactor * kTwipsPerInch / resY);
    step = std::max<int64_t>(step, 1);
    // The smallest number of steps after which the text fits: doubling,
    // then halving (the measure is monotone in the height).
    const int64_t start = bottom;
    int64_t low = 0, high = 1;
    while (start + high * step < kMaxTwips && !fitsAt(start + high * step)) {
      low = high;
      high *= 2;
    }
    if (start + high * step >= kMaxTwips) {
      bottom = kMaxTwips;
    } else {
      while (high - low > 1) {
        const int64_t mid = low + (high - low) / 2;
        if (fitsAt(start + mid * step))
          high = mid;
        else
          low = mid;
      }
      bottom = start + high * step;
    }
  }
  height = double(bottom - range.Rc.Top) / kTwipsPerInch * gfx::ScreenPixelsPerInch();
  document.ReleaseLayout();
}

// ---- TBxDBRichText ----

TBxDBRichText::TBxDBRichText(TComponent* owner) : TBxCustomRichText(owner) {}

void TBxDBRichText::Notification(TComponent* component, TOperation operation) {
  TBxCustomRichText::Notification(component, operation);
  if (operation == opRemove) link_.Forget(component);
}

void TBxDBRichText::Prepare() {
  TBxCustomRichText::Prepare();
  TField* field = link_.Lookup();
  text_from_field_ = field && field->IsBlob();
  if (text_from_field_) RichEdit()->Document().Clear();
}

void TBxDBRichText::Unprepare() {
  // A later run without the field (its data set gone) prints the control's
  // lines: the last record's text must not be printed again there.
  if (std::exchange(text_from_field_, false)) RichEdit()->Document().Clear();
  link_.Drop();
  TBxCustomRichText::Unprepare();
}

bool TBxDBRichText::LoadField() {
  TField* field = link_.Field();
  if (!field || !field->IsBlob()) return false;
  TBxRichEdit& editor = *RichEdit();
  const TFieldType type = field->DataType();
  TRichReadResult read;
  if (type == ftMemo || type == ftFmtMemo || type == ftWideMemo) {
    const String text = field->AsString();
    if (text.empty())
      editor.Document().Clear();
    else
      read = editor.LoadText(text);
  } else {
    const std::vector<uint8_t> bytes = static_cast<TBlobField*>(field)->AsBytes();
    read = editor.LoadBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                            os::AnsiCodePage());
  }
  // Rich text that cannot be read prints nothing rather than the part read
  // before the damage.
  if (!read.Ok) editor.Document().Clear();
  return true;
}

void TBxDBRichText::GetFieldString(String& text) {
  text.clear();
  try {
    if (CanPrint()) Prepare();
    TField* field = link_.Field();
    if (!field) return;
    if (LoadField())
      text = RichEdit()->Document().Text();
    else if (dynamic_cast<TStringField*>(field))
      text = field->DisplayText();
  } catch (const std::exception&) {
    text.clear();
  }
}

void TBxDBRichText::GetExpandedHeight(double& height) {
  try {
    LoadField();
  } catch (const std::exception&) {
    RichEdit()->Document().Clear();
  }
  TBxCustomRichText::GetExpandedHeight(height);
}

void TBxDBRichText::Print(int x, int y) {
  // A print that goes on from `LastChar` on a later page keeps the record's
  // document: reading it again for every page would cost a long text its
  // whole length per page.
  if (link_.Field() && PrintFinished()) {
    try {
      if (!LoadField()) RichEdit()->Document().Clear();
    } catch (const std::exception&) {
      // A record whose text cannot be read prints nothing.
      RichEdit()->Document().Clear();
    }
  }
  TBxCustomRichText::Print(x, y);
}
