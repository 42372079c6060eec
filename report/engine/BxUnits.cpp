#include "report/engine/BxUnits.h"

#include <QLocale>
#include <cmath>
#include <utility>

#include "platform/graphics/GfxScreen.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxRound.h"

namespace {

constexpr TBxDesignColors kTrueColorScheme{psSolid, psSolid, TColor(0xF9F9F9), TColor(0xF0F0F0), u"Small Fonts",
                                           TColor(0x707070), 6, psDot, TColor(0xFF8080), psDot, TColor(0x606060)};
constexpr TBxDesignColors kPaletteScheme{psDot, psSolid, TColor(0xC0C0C0), TColor(0xC0C0C0), u"Small Fonts",
                                         TColor(0xC0C0C0), 6, psDash, TColor(0x808080), psSolid, TColor(0x808080)};

// Set by the engine's start-up; plain data, so nothing runs before it.
TBxLocaleFacts gFacts;
const TBxDesignColors* gScheme = &kTrueColorScheme;

// The report font's size in points for the character unit.
double ReportFontSize(const TCustomBrisaRep* report) {
  return report ? std::abs(report->Font()->Size()) : 10.0;
}

}  // namespace

namespace bx {

TBxLocaleFacts SystemLocaleFacts() {
  QLocale locale = QLocale::system();
  TBxLocaleFacts facts;
  facts.USMeasurement = locale.measurementSystem() == QLocale::ImperialUSSystem;
  facts.Japanese = locale.language() == QLocale::Japanese;
  return facts;
}

void StartUnits(const TBxLocaleFacts& facts) {
  gFacts = facts;
  // More than 256 colours (the virtual screen is true-colour) takes the
  // scheme with the finer lines.
  int bits = gfx::ScreenDeviceCaps().Get(gfx::BITSPIXEL);
  gScheme = bits > 8 ? &kTrueColorScheme : &kPaletteScheme;
}

const TBxLocaleFacts& LocaleFacts() { return gFacts; }
const TBxDesignColors& DesignColors() { return *gScheme; }

// A font of size 0 is the platform's default size; it must not divide by 0.
double CharWidthMM(double size) { return 80.0 / (size > 0 ? size : 10.0) / 2.54; }
double CharHeightMM(double size) { return 145.3 / (size > 0 ? size : 10.0) / 2.54; }

}  // namespace bx

// ---- TBxUnitBase ----

TBxUnitBase::TBxUnitBase()
    : resolution_(gfx::ScreenPixelsPerInch()),
      units_(gFacts.USMeasurement ? TBxUnit::Inches : TBxUnit::MM),
      saved_units_(units_) {}

double TBxUnitBase::FromNative(TBxUnit unit, bool horizontal, double value) const {
  switch (unit) {
    case TBxUnit::MM: return value / 10;
    case TBxUnit::Inches: return value / 254;
    case TBxUnit::Pixels: return value / (254.0 / resolution_) * zoom_ / 100;
    case TBxUnit::Characters: {
      double size = ReportFontSize(parent_report_);
      return value / (horizontal ? bx::CharWidthMM(size) : bx::CharHeightMM(size)) / 10;
    }
    default: return value;
  }
}

double TBxUnitBase::ToNative(TBxUnit unit, bool horizontal, double value) const {
  switch (unit) {
    case TBxUnit::MM: return value * 10;
    case TBxUnit::Inches: return value * 254;
    case TBxUnit::Pixels: return value * (254.0 / resolution_) / zoom_ * 100;
    case TBxUnit::Characters: {
      double size = ReportFontSize(parent_report_);
      return value * (horizontal ? bx::CharWidthMM(size) : bx::CharHeightMM(size)) * 10;
    }
    default: return value;
  }
}

void TBxUnitBase::SwitchToPixels() {
  saved_units_ = units_;
  units_ = TBxUnit::Pixels;
}

void TBxUnitBase::SetZoom(int value) {
  if (value > 0) zoom_ = value;
}

int TBxUnitBase::PixelsOf(bool horizontal, double native) const {
  return bx::Rounded(FromNative(TBxUnit::Pixels, horizontal, native));
}

bool TBxUnitBase::ValidValues(const std::vector<double>& values, size_t count) {
  if (values.size() != count) return false;
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// ---- TBxBandSize ----

void TBxBandSize::SetHeight(double value) {
  if (!std::isfinite(value)) return;
  length_ = Stored(false, value);
  SetParentSizes();
}

void TBxBandSize::SetWidth(double value) {
  if (!std::isfinite(value)) return;
  width_ = Stored(true, value);
  SetParentSizes();
}

void TBxBandSize::SetParentSizes() {
  if (!parent_) return;
  WhileParentUpdating([&] {
    parent_->SetBounds(parent_->Left(), parent_->Top(), PixelsOf(true, width_), PixelsOf(false, length_));
  });
}

bool TBxBandSize::ReadValues(const std::vector<double>& values) {
  if (!ValidValues(values, 2)) return false;
  length_ = values[0];
  width_ = values[1];
  return true;
}

// ---- TBxPrintableSize ----

double TBxPrintableSize::GetValue(int index) const {
  if (index < 0 || index > 3) return 0;
  return Shown(Horizontal(index), values_[index]);
}

double TBxPrintableSize::Native(int index) const { return index >= 0 && index <= 3 ? values_[index] : 0; }

void TBxPrintableSize::SetValue(int index, double value) {
  if (index >= 0 && index <= 3) {
    if (!std::isfinite(value)) return;
    values_[index] = Stored(Horizontal(index), value);
  }
  SetParentSizes();
}

void TBxPrintableSize::SetParentSizes() {
  if (!parent_) return;
  WhileParentUpdating([&] {
    parent_->SetBounds(PixelsOf(true, values_[kLeft]), PixelsOf(false, values_[kTop]), PixelsOf(true, values_[kWidth]),
                       PixelsOf(false, values_[kHeight]));
  });
}

bool TBxPrintableSize::ReadValues(const std::vector<double>& values) {
  if (!ValidValues(values, 4)) return false;
  for (int i = 0; i < 4; ++i) values_[i] = values[size_t(i)];
  return true;
}

// ---- TBxPage ----

TBxPage::TBxPage(TCustomBrisaRep* report) : parent_(report) {
  SetParentReport(report);
  values_[kBottomMargin] = 0;
  if (bx::LocaleFacts().USMeasurement) {
    SetUnitsField(TBxUnit::Inches);
    SetPaperSize(TBxPaperSize::Letter);
    for (int margin : {kTopMargin, kBottomMargin, kLeftMargin, kRightMargin}) SetValue(margin, 0.5);
  } else {
    SetUnitsField(TBxUnit::MM);
    SetPaperSize(TBxPaperSize::A4);
    for (int margin : {kTopMargin, kBottomMargin, kLeftMargin, kRightMargin}) SetValue(margin, 10);
  }
}

double TBxPage::GetValue(int index) const {
  if (index < 0 || index > 6) return 0;
  return Shown(Horizontal(index), values_[index]);
}

void TBxPage::SetValue(int index, double value) {
  if (index < 0 || index > 6 || !std::isfinite(value)) return;
  double native = Stored(Horizontal(index), value);
  switch (index) {
    case kBottomMargin:
      values_[index] = native;
      SetParentSizes();
      BandWidthsChanged();
      break;
    case kWidth:
    case kLength:
      // A named paper keeps its table size.
      if (paper_size_ != TBxPaperSize::Custom) return;
      values_[index] = native;
      SetParentSizes();
      BandWidthsChanged();
      break;
    default:
      values_[index] = native;
      BandWidthsChanged();
      RepaintReport();
      break;
  }
}

void TBxPage::SetColumns(int value) {
  if (value <= 0 || value == columns_) return;
  columns_ = value;
  BandWidthsChanged();
  RepaintReport();
}

void TBxPage::SetPaperSize(TBxPaperSize value) {
  double width = 0, length = 0;
  if (value != TBxPaperSize::Default && value != TBxPaperSize::Custom && PaperSizeMM(value, width, length)) {
    SwitchToPixels();
    SetUnitsField(TBxUnit::MM);
    paper_size_ = TBxPaperSize::Custom;  // so that width and length may be set
    if (orientation_ == poLandscape) std::swap(width, length);
    SetWidth(width);
    SetLength(length);
    RestoreUnits();
    BandWidthsChanged();
  }
  paper_size_ = value;
}

void TBxPage::SetOrientation(TPrinterOrientation value) {
  if (paper_size_ == TBxPaperSize::Custom && value != orientation_) {
    std::swap(values_[kWidth], values_[kLength]);
    SetParentSizes();
  }
  orientation_ = value;
  if (parent_) parent_->PrinterSettings().Orientation = value;
  // A named size reads the table again in the new orientation.
  SetPaperSize(paper_size_);
}

void TBxPage::SetRuler(bool value) {
  if (value == ruler_) return;
  ruler_ = value;
  RepaintReport();
  if (parent_) parent_->SetUnits(parent_->Units());
}

void TBxPage::SetUnits(TBxUnit unit) {
  TBxUnitBase::SetUnits(unit);
  RepaintReport();
}

void TBxPage::SetParentSizes() {
  if (ParentUpdating() || !parent_) return;
  WhileParentUpdating([&] {
    parent_->SetBounds(parent_->Left(), parent_->Top(), PixelsOf(true, values_[kWidth]),
                       PixelsOf(false, values_[kLength]));
  });
}

bool TBxPage::ReadValues(const std::vector<double>& values) {
  if (!ValidValues(values, 7)) return false;
  for (int i = 0; i < 7; ++i) values_[i] = values[size_t(i)];
  SetParentSizes();
  return true;
}

void TBxPage::BandWidthsChanged() {
  if (parent_) parent_->SetBandValues();
}

void TBxPage::RepaintReport() {
  if (parent_) parent_->Invalidate();
}
