/*
 * Converts between the report's paper-size and bin enumerations and device-mode codes, and moves
 * `TPrinterSettings` values between a printer and its device mode. `ReadSettings` fills the fields
 * from the device mode and device capabilities and sets `source_`, which later decides what the
 * setters accept. Most setters keep a value only when the last successful read's device mode has
 * the matching field. `ApplySettings` writes the choices into a copy of the printer's current
 * device mode, lets `on_apply_` cancel, and then hands the copy to the printer.
 */
#include "report/engine/BxPrinterSettings.h"

#include <algorithm>
#include <cmath>

namespace {

// Millimetres, portrait.
struct PaperMM {
  double Width;
  double Height;
};

// Portrait sizes of the named papers, by ordinal (`Default` and `Custom`
// have none).
constexpr std::array<PaperMM, kBxPaperSizeCount> kPaperMM = {{
    {0, 0},          {215.9, 279.4}, {215.9, 279.4}, {279.4, 431.8}, {431.8, 279.4}, {215.9, 355.6},
    {139.7, 215.9},  {190.5, 254},   {297, 420},     {210, 297},     {210, 297},     {148, 210},
    {250, 354},      {182, 257},     {215.9, 330.2}, {215, 275},     {254, 355.6},   {279.4, 431.8},
    {215.9, 279.4},  {98.43, 225.4}, {104.8, 241.3}, {114.3, 263.5}, {120.7, 279.4}, {127, 292.1},
    {431.8, 558.8},  {558.8, 863.6}, {863.6, 1117.6}, {110, 220},    {162, 229},     {324, 458},
    {229, 324},      {114, 162},     {114, 229},     {250, 353},     {176, 250},     {176, 125},
    {110, 230},      {98.43, 190.5}, {92.01, 165.1}, {377.8, 279.4}, {215.9, 304.8}, {215.9, 330.2},
    {250, 353},      {100, 148},     {228.6, 279.4}, {254, 279.4},   {381, 279.4},   {220, 220},
    {100, 100},      {100, 100},     {241.3, 304.8}, {241.3, 381},   {296.9, 457.2}, {236, 322},
    {279.4, 215.9},  {297, 210},     {304.8, 241.3}, {227, 356},     {305, 487},     {215.9, 322.3},
    {210, 330},      {210, 148},     {257, 182},     {322, 445},     {174, 235},     {201, 276},
    {420, 594},      {420, 297},     {445, 322},     {0, 0},
}};

// Device-mode source code for each `TBxBin` ordinal; two pairs of neighbours share a code, so the
// reverse lookup returns the earlier bin of each pair.
constexpr std::array<int, kBxBinCount> kBinCodes = {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 14};

// Halves go to the even neighbour, as everywhere in the report engine.
int RoundEven(double value) {
  // In the default rounding mode, 2.5 gives 2 and 3.5 gives 4. The negated test also catches NaN,
  // so NaN and values outside the int range give 0.
  double r = std::nearbyint(value);
  if (!(r > -2147483648.0 && r < 2147483647.0)) return 0;
  return int(r);
}

// Clamps rather than wraps, so 40000 becomes 32767.
int16_t ToShort(int value) { return int16_t(std::clamp(value, -32768, 32767)); }

// Device pixels to tenths of a millimetre.
int PixelsToTenthMM(int pixels, int dpi) { return dpi > 0 ? RoundEven(double(pixels) / dpi * 254) : 0; }

}  // namespace

// `Default` gives 0, so a code of 0 maps back to `Default`.
int PaperCode(TBxPaperSize size) {
  return size == TBxPaperSize::Custom ? DMPAPER_USER : int(size);
}

std::optional<TBxPaperSize> PaperSizeOfCode(int code) {
  for (int i = 0; i < kBxPaperSizeCount; ++i)
    if (PaperCode(TBxPaperSize(i)) == code) return TBxPaperSize(i);
  return std::nullopt;
}

// A4, ordinal 9, gives 210 by 297.
bool PaperSizeMM(TBxPaperSize size, double& width, double& height) {
  if (size == TBxPaperSize::Default || size == TBxPaperSize::Custom) return false;
  const PaperMM& p = kPaperMM[size_t(size)];
  width = p.Width;
  height = p.Height;
  return true;
}

// No range check: `bin` must be one of the enumerators.
int BinCode(TBxBin bin) { return kBinCodes[size_t(bin)]; }

std::optional<TBxBin> BinOfCode(int code) {
  for (int i = 0; i < kBxBinCount; ++i)
    if (kBinCodes[size_t(i)] == code) return TBxBin(i);
  return std::nullopt;
}

TPrinterSettings::TPrinterSettings() = default;

// Null unless the last read succeeded, so `DriverHas` is false before any read and after a failed
// one.
TDeviceMode* TPrinterSettings::DevMode() const {
  if (source_ != Source::DeviceMode || !printer_) return nullptr;
  return printer_->DeviceMode();
}

bool TPrinterSettings::DriverHas(uint32_t field) const {
  TDeviceMode* mode = DevMode();
  return mode && (mode->dmFields & field) != 0;
}

void TPrinterSettings::SetPrinter(TPrinter* printer) {
  printer_ = printer;
  // A printer without printers is stored but not read, so `source_` keeps its previous value.
  if (printer_ && printer_->HasPrinters()) ReadSettings();
}

void TPrinterSettings::ReadSettings() {
  TDeviceMode* mode = nullptr;
  try {
    // `GetPrinter` also fills `device_`, `driver_` and `port_`.
    if (!printer_ || !printer_->GetPrinter(device_, driver_, port_, mode) || !mode) {
      source_ = Source::ReadFailed;
      return;
    }
  } catch (const Exception&) {
    source_ = Source::ReadFailed;
    return;
  }
  source_ = Source::DeviceMode;
  bool cancel = false;
  if (on_get_) on_get_(this, cancel, mode);
  // A cancel leaves `source_` as `DeviceMode` while every other field keeps its earlier value.
  if (cancel) return;
  try {
    gfx::TDeviceCaps caps = printer_->DeviceCaps();
    pixels_per_x_ = caps.DpiX;
    pixels_per_y_ = caps.DpiY;
    const uint32_t fields = mode->dmFields;
    copies_ = (fields & DM_COPIES) ? mode->dmCopies : 1;
    output_bin_ = TBxBin::First;
    if (fields & DM_DEFAULTSOURCE) output_bin_ = BinOfCode(mode->dmDefaultSource).value_or(TBxBin::First);
    if (fields & DM_DUPLEX) {
      // Any code other than simplex counts as duplex; the raw code is kept for `ApplySettings`.
      // Without the field, both keep their previous values.
      duplex_ = mode->dmDuplex != DMDUP_SIMPLEX;
      extended_duplex_ = mode->dmDuplex;
    }
    // 100 pixels at 600 dpi: 100 / 600 * 254 = 42.3, stored as 42.
    left_offset_ = PixelsToTenthMM(caps.OffsetX, pixels_per_x_);
    top_offset_ = PixelsToTenthMM(caps.OffsetY, pixels_per_y_);
    paper_size_ = TBxPaperSize::Default;
    if (fields & DM_PAPERSIZE) paper_size_ = PaperSizeOfCode(mode->dmPaperSize).value_or(TBxPaperSize::Default);
    paper_width_ = PixelsToTenthMM(caps.PhysicalWidth, pixels_per_x_);
    paper_length_ = PixelsToTenthMM(caps.PhysicalHeight, pixels_per_y_);
    // When the driver gives no list, the previous list stays. The array starts at `Letter`, hence
    // `i - 1`.
    if (std::optional<std::vector<int16_t>> codes = printer_->PaperCodes()) {
      paper_sizes_.fill(false);
      for (int16_t code : *codes) {
        for (int i = int(TBxPaperSize::Letter); i < kBxPaperSizeCount; ++i) {
          if (PaperCode(TBxPaperSize(i)) == code) {
            paper_sizes_[size_t(i - 1)] = true;
            break;
          }
        }
      }
    }
    // `Custom` is offered whether or not the driver lists it.
    paper_sizes_.back() = true;  // Custom
    print_quality_ = mode->dmPrintQuality;
    collate_ = mode->dmCollate;
    color_option_ = mode->dmColor;
    index_ = printer_->PrinterIndex();
  } catch (const Exception&) {
    // With `printer_` cleared, `ApplySettings` does nothing until `SetPrinter` is called again.
    printer_ = nullptr;
    source_ = Source::ReadFailed;
  }
}

void TPrinterSettings::ApplySettings() {
  if (!printer_) return;
  TDeviceMode* current = nullptr;
  String device, driver, port;
  // The device mode is fetched again here, so the names and mode are the printer's current ones,
  // not those of the last read.
  if (!printer_->GetPrinter(device, driver, port, current) || !current) return;
  // The choices go into a copy, so that a handler that cancels leaves the
  // printer as it was.
  TDeviceMode mode = *current;
  double width = 0, height = 0;
  int paper_width = paper_width_, paper_length = paper_length_;
  // A named size overrides the stored dimensions (A4 gives 2100 by 2970); `Default` and `Custom`
  // send `paper_width_` and `paper_length_`.
  if (PaperSizeMM(paper_size_, width, height)) {
    paper_width = RoundEven(width * 10);
    paper_length = RoundEven(height * 10);
  }
  mode.dmFields |= DM_PAPERLENGTH | DM_PAPERWIDTH;
  mode.dmPaperLength = ToShort(paper_length);
  mode.dmPaperWidth = ToShort(paper_width);
  // `Default` leaves the driver's own paper code in place.
  if ((mode.dmFields & DM_PAPERSIZE) && paper_size_ != TBxPaperSize::Default)
    mode.dmPaperSize = ToShort(use_custom_paper_code_ ? custom_paper_code_ : PaperCode(paper_size_));
  mode.dmFields |= DM_COPIES;
  mode.dmCopies = ToShort(copies_);
  // The extended code picks the binding edge. It counts when asked for,
  // or when it agrees with `Duplex` (a report hands its stored code over
  // without the flag); a read leaves the printer's own code there, which
  // must not overrule a later change of `Duplex`.
  if (mode.dmFields & DM_DUPLEX) {
    // Example: a read stores a non-simplex code with `duplex_` true, so the code agrees and is
    // written. After `SetDuplex(false)` it no longer agrees and, unless `use_extended_duplex_` is
    // set, simplex is written. An extended code of 0 always falls back to the plain mapping.
    const bool agrees = (extended_duplex_ != DMDUP_SIMPLEX) == duplex_;
    if (extended_duplex_ != 0 && (use_extended_duplex_ || agrees))
      mode.dmDuplex = ToShort(extended_duplex_);
    else
      mode.dmDuplex = duplex_ ? DMDUP_HORIZONTAL : DMDUP_SIMPLEX;
  }
  mode.dmFields |= DM_DEFAULTSOURCE;
  mode.dmDefaultSource = ToShort(use_custom_bin_code_ ? custom_bin_code_ : BinCode(output_bin_));
  mode.dmFields |= DM_ORIENTATION;
  mode.dmOrientation = orientation_ == poLandscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
  // Collate is written only when the driver reports the field; its mask is not widened here.
  if (mode.dmFields & DM_COLLATE) mode.dmCollate = ToShort(collate_);
  bool cancel = false;
  if (on_apply_) on_apply_(this, cancel, &mode);
  // A cancelled apply leaves the printer's device mode untouched.
  if (!cancel) printer_->SetPrinter(device, driver, port, &mode);
}

void TPrinterSettings::SetCopies(int value) {
  // Rejected before any read and after a failed read, because `DriverHas` needs a device mode from
  // a successful read.
  if (DriverHas(DM_COPIES)) copies_ = value;
}

void TPrinterSettings::SetDuplex(bool value) {
  if (DriverHas(DM_DUPLEX)) duplex_ = value;
}

void TPrinterSettings::SetOutputBin(TBxBin value) {
  if (DriverHas(DM_DEFAULTSOURCE)) output_bin_ = value;
}

void TPrinterSettings::SetOrientation(TPrinterOrientation value) {
  // Unlike the other setters, orientation is also accepted while no printer has been read.
  if (source_ == Source::NoPrinter || DriverHas(DM_ORIENTATION)) orientation_ = value;
}

bool TPrinterSettings::PaperSizeOffered(TBxPaperSize size) const {
  int ordinal = int(size);
  if (ordinal < 0 || ordinal >= kBxPaperSizeCount) return false;
  if (size == TBxPaperSize::Default || source_ == Source::NoPrinter) return true;
  // After a failed read the list is an earlier printer's: nothing counts.
  if (source_ == Source::ReadFailed) return false;
  // Index `ordinal - 1`, because the array leaves out `Default`.
  return paper_sizes_[size_t(ordinal - 1)];
}

void TPrinterSettings::SetPaperSize(TBxPaperSize value) {
  if (PaperSizeOffered(value)) paper_size_ = value;
}

TBxPaperSize GetDefaultPaperSize() {
  try {
    TPrinter* printer = Printer();
    if (!printer->HasPrinters()) return TBxPaperSize::Default;
    TDeviceMode* mode = printer->DeviceMode();
    // A null mode or a missing paper-size field gives `Default`.
    if (!mode || !(mode->dmFields & DM_PAPERSIZE)) return TBxPaperSize::Default;
    return PaperSizeOfCode(mode->dmPaperSize).value_or(TBxPaperSize::Default);
  } catch (...) {
    return TBxPaperSize::Default;
  }
}
