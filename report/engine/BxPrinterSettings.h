// Printer settings and paper tables.
//
// `TPrinterSettings` is the report printer's view of the platform printer:
// it reads the printer's device mode and capabilities into plain values,
// refuses values the driver does not offer (its field mask and paper list
// say what it offers), and writes the chosen values back into the device
// mode before printing. `TBxPrinterSettings` holds the printer choices a
// report stores and hands them to a report printer.
//
// The paper-size and bin enumerations and their constant tables (device
// codes, paper sizes in millimetres) are shared by the report printer, the
// page setup and the preview.
//
// A machine without printers still lays out, previews and exports: settings
// that have never read a printer take every paper size and orientation, and
// start as A4 portrait.
#pragma once

#include <array>
#include <functional>
#include <optional>

#include "platform/graphics/GfxPrinters.h"
#include "platform/os/Components.h"

enum class TBxPaperSize {
  Default, Letter, LetterSmall, Tabloid, Ledger, Legal, Statement, Executive, A3, A4, A4Small, A5, B4, B5,
  Folio, Quarto, bx10X14, bx11X17, Note, Env9, Env10, Env11, Env12, Env14, CSheet, DSheet, ESheet, EnvDL,
  EnvC5, EnvC3, EnvC4, EnvC6, EnvC65, EnvB4, EnvB5, EnvB6, EnvItaly, EnvMonarch, EnvPersonal, FanfoldUSStd,
  FanfoldGerStd, FanfoldGerLegal, B4ISO, PostcardJap, bx9X11, bx10X11, bx15X11, EnvInvite, Reserved1,
  Reserved2, LetterExtra, LegalExtra, TabloidExtra, A4Extra, LetterTrans, A4Trans, LetterExtraTrans,
  SuperASuperAA4, SuperBSuperBA3, LetterPlus, A4Plus, A5Trans, B5Trans, A3Extra, A5Extra, B5Extra, A2,
  A3Trans, A3ExtraTrans, Custom
};
constexpr int kBxPaperSizeCount = 70;

enum class TBxBin {
  First, Upper, Lower, Middle, Manual, Envelope, EnvManual, Auto, Tractor, SmallFormat, LargeFormat,
  LargeCapacity, Cassette, Last
};
constexpr int kBxBinCount = 14;

// The device-mode paper code of a size (its ordinal; 256 for `Custom`).
int PaperCode(TBxPaperSize size);
// The first size with that code; nothing for a code no size has.
std::optional<TBxPaperSize> PaperSizeOfCode(int code);
// Width and height in millimetres, portrait; false for `Default` and
// `Custom`, which have no table entry.
bool PaperSizeMM(TBxPaperSize size, double& width, double& height);

int BinCode(TBxBin bin);
// The first bin with that code (1 gives `First`, 14 gives `Cassette`).
std::optional<TBxBin> BinOfCode(int code);

// Called before a read and before a write of the device mode; setting
// `cancel` skips the rest.
using TBxPrinterSettingsEvent = std::function<void(TObject* sender, bool& cancel, TDeviceMode* devMode)>;

class TPrinterSettings : public TObject {
 public:
  TPrinterSettings();

  // Stores the printer and, when it has printers, reads its settings.
  void SetPrinter(TPrinter* printer);
  TPrinter* Printer() const { return printer_; }
  // Reads the printer's device mode and capabilities (after `SetPrinter`
  // and after a change of printer).
  void ReadSettings();
  // Writes the choices into the printer's device mode.
  void ApplySettings();

  int Copies() const { return copies_; }
  void SetCopies(int value);
  bool Duplex() const { return duplex_; }
  void SetDuplex(bool value);
  TPrinterOrientation Orientation() const { return orientation_; }
  void SetOrientation(TPrinterOrientation value);
  TBxBin OutputBin() const { return output_bin_; }
  void SetOutputBin(TBxBin value);
  TBxPaperSize PaperSize() const { return paper_size_; }
  void SetPaperSize(TBxPaperSize value);
  // Whether the printer offers a size (`Letter` .. `Custom`); `Default` is
  // always taken, and every size while no printer has been read.
  bool PaperSizeOffered(TBxPaperSize size) const;
  int PaperWidth() const { return paper_width_; }  // 0.1 mm
  void SetPaperWidth(int value) { paper_width_ = value; }
  int PaperLength() const { return paper_length_; }
  void SetPaperLength(int value) { paper_length_ = value; }

  bool PrintMetafile() const { return print_metafile_; }
  void SetPrintMetafile(bool value) { print_metafile_ = value; }
  bool UseStandardPrinter() const { return use_standard_printer_; }
  void SetUseStandardPrinter(bool value) { use_standard_printer_ = value; }
  bool UseExtendedDuplex() const { return use_extended_duplex_; }
  void SetUseExtendedDuplex(bool value) { use_extended_duplex_ = value; }
  int ExtendedDuplex() const { return extended_duplex_; }
  void SetExtendedDuplex(int value) { extended_duplex_ = value; }
  bool UseCustomBinCode() const { return use_custom_bin_code_; }
  void SetUseCustomBinCode(bool value) { use_custom_bin_code_ = value; }
  int CustomBinCode() const { return custom_bin_code_; }
  void SetCustomBinCode(int value) { custom_bin_code_ = value; }
  bool UseCustomPaperCode() const { return use_custom_paper_code_; }
  void SetUseCustomPaperCode(bool value) { use_custom_paper_code_ = value; }
  int CustomPaperCode() const { return custom_paper_code_; }
  void SetCustomPaperCode(int value) { custom_paper_code_ = value; }
  int MemoryLimit() const { return memory_limit_; }
  void SetMemoryLimit(int value) { memory_limit_ = value; }
  int PrintQuality() const { return print_quality_; }
  void SetPrintQuality(int value) { print_quality_ = value; }
  int Collate() const { return collate_; }
  void SetCollate(int value) { collate_ = value; }
  int ColorOption() const { return color_option_; }
  void SetColorOption(int value) { color_option_ = value; }
  const String& Title() const { return title_; }
  void SetTitle(const String& value) { title_ = value; }

  const TBxPrinterSettingsEvent& OnGetPrinterSettings() const { return on_get_; }
  void SetOnGetPrinterSettings(TBxPrinterSettingsEvent handler) { on_get_ = std::move(handler); }
  const TBxPrinterSettingsEvent& OnApplyPrinterSettings() const { return on_apply_; }
  void SetOnApplyPrinterSettings(TBxPrinterSettingsEvent handler) { on_apply_ = std::move(handler); }

  int PixelsPerX() const { return pixels_per_x_; }
  int PixelsPerY() const { return pixels_per_y_; }
  int TopOffset() const { return top_offset_; }    // 0.1 mm
  int LeftOffset() const { return left_offset_; }  // 0.1 mm
  // Never filled: no driver of the system reports them.
  int MaxExtentX() const { return 0; }
  int MaxExtentY() const { return 0; }
  int MinExtentX() const { return 0; }
  int MinExtentY() const { return 0; }
  // Both give the driver name, as they always have.
  const String& Device() const { return driver_; }
  const String& Driver() const { return driver_; }
  const String& Port() const { return port_; }
  // The printer index of the last read (-1 before any).
  int Index() const { return index_; }

 private:
  // How far the settings know the printer.
  enum class Source { NoPrinter, DeviceMode, ReadFailed };

  // The device mode the last read locked, when there is one.
  TDeviceMode* DevMode() const;
  bool DriverHas(uint32_t field) const;

  int index_ = -1;
  String device_, driver_, port_;
  Source source_ = Source::NoPrinter;
  int copies_ = 1;
  bool duplex_ = false;
  bool print_metafile_ = false;
  bool use_standard_printer_ = false;
  TBxPrinterSettingsEvent on_get_;
  TBxPrinterSettingsEvent on_apply_;
  bool use_extended_duplex_ = false;
  int extended_duplex_ = 0;
  bool use_custom_bin_code_ = false;
  int custom_bin_code_ = 0;
  int print_quality_ = 0;
  int collate_ = 0;
  int color_option_ = 0;
  int memory_limit_ = 250000;
  bool use_custom_paper_code_ = false;
  int custom_paper_code_ = 0;
  TPrinterOrientation orientation_ = poPortrait;
  TBxBin output_bin_ = TBxBin::First;
  TBxPaperSize paper_size_ = TBxPaperSize::A4;
  std::array<bool, kBxPaperSizeCount - 1> paper_sizes_{};  // Letter .. Custom
  int paper_width_ = 2100;
  int paper_length_ = 2970;
  int pixels_per_x_ = 0;
  int pixels_per_y_ = 0;
  int top_offset_ = 0;
  int left_offset_ = 0;
  TPrinter* printer_ = nullptr;
  String title_;
};

// The printer choices a report stores with its layout.
class TBxPrinterSettings : public TPersistent {
 public:
  int Copies = 1;
  bool Duplex = false;
  TPrinterOrientation Orientation = poPortrait;
  TBxBin OutputBin = TBxBin::Auto;
  TBxPaperSize PaperSize = TBxPaperSize::Letter;
  int PrinterIndex = -1;  // -1: the printer stays as it is
  String Title;
  int FirstPage = 0;  // 0: no limit
  int LastPage = 0;
  bool PrintMetafile = false;
  bool UseStandardPrinter = false;
  bool UseExtendedDuplex = false;
  int ExtendedDuplex = 0;
  int MemoryLimit = 250000;
  int PrintQuality = 0;
  int Collate = 0;
  int ColorOption = 0;
  bool UseCustomBinCode = false;
  int CustomBinCode = 0;
  bool UseCustomPaperCode = false;
  int CustomPaperCode = 0;

  // Hands the stored choices to a report printer: its printer index when it
  // differs, then paper size, copies, duplex, orientation, output bin and
  // title, each through the printer's checked setters.
  template <class ReportPrinter>
  void ApplySettings(ReportPrinter& printer) const {
    if (printer.PrinterIndex() != PrinterIndex) printer.SetPrinterIndex(PrinterIndex);
    printer.SetPaperSize(PaperSize);
    printer.SetCopies(Copies);
    printer.SetDuplex(Duplex);
    printer.SetOrientation(Orientation);
    printer.SetOutputBin(OutputBin);
    printer.SetTitle(Title);
  }
};

// The paper size of the application's shared printer; `Default` without
// printers, without a paper-size field, or on any error.
TBxPaperSize GetDefaultPaperSize();
