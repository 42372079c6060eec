// Printers: the device-mode record, the back-end interface that knows the
// installed printers and prints, and `TPrinter`, the printer object the
// report engine talks to.
//
// The report engine reads and writes a printer's choices through a device-
// mode record (orientation, paper, copies, bin, duplex, collate, quality,
// colour) whose field mask says which of them the driver honours, asks the
// device for its resolution, unprintable offsets and paper size in pixels,
// and prints page by page on a canvas. `TPrinterBackEnd` is where those
// facts come from: `TQtPrinterBackEnd` (GfxQtPrinter) asks Qt Print Support
// over CUPS, or writes a PDF file; `TFakePrinterBackEnd` (GfxFakePrinter)
// answers fixed facts for tests.
//
// `TPrinter` keeps one selected printer and its device mode. Its device caps
// are asked of the back end without starting a job, so a report can be laid
// out (and exported) at the printer's resolution before anything prints. A
// machine without printers has an empty list: the device mode is absent and
// every job call raises `EPrinter`.
//
// The application has one shared printer (`Printer()`), the one the print
// dialog and a report with "use standard printer" work on; a report printer
// may also own a private `TPrinter` over the same back end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/graphics/GfxScreen.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsString.h"

class TCanvas;

// Field bits of `TDeviceMode::dmFields`.
constexpr uint32_t DM_ORIENTATION = 0x00000001;
constexpr uint32_t DM_PAPERSIZE = 0x00000002;
constexpr uint32_t DM_PAPERLENGTH = 0x00000004;
constexpr uint32_t DM_PAPERWIDTH = 0x00000008;
constexpr uint32_t DM_COPIES = 0x00000100;
constexpr uint32_t DM_DEFAULTSOURCE = 0x00000200;
constexpr uint32_t DM_PRINTQUALITY = 0x00000400;
constexpr uint32_t DM_COLOR = 0x00000800;
constexpr uint32_t DM_DUPLEX = 0x00001000;
constexpr uint32_t DM_COLLATE = 0x00008000;

constexpr int16_t DMORIENT_PORTRAIT = 1;
constexpr int16_t DMORIENT_LANDSCAPE = 2;
constexpr int16_t DMDUP_SIMPLEX = 1;
constexpr int16_t DMDUP_VERTICAL = 2;    // long edge in portrait
constexpr int16_t DMDUP_HORIZONTAL = 3;  // short edge in portrait
constexpr int16_t DMCOLOR_MONOCHROME = 1;
constexpr int16_t DMCOLOR_COLOR = 2;
constexpr int16_t DMCOLLATE_FALSE = 0;
constexpr int16_t DMCOLLATE_TRUE = 1;
constexpr int16_t DMPAPER_LETTER = 1;
constexpr int16_t DMPAPER_A4 = 9;
constexpr int16_t DMPAPER_USER = 256;
constexpr int16_t DMBIN_AUTO = 7;

// The device mode: a printer's choices as its driver keeps them. Lengths
// are tenths of a millimetre; quality is a resolution in dots per inch or
// a negative draft..high level.
struct TDeviceMode {
  String DeviceName;
  uint32_t dmFields = 0;
  int16_t dmOrientation = DMORIENT_PORTRAIT;
  int16_t dmPaperSize = DMPAPER_A4;
  int16_t dmPaperLength = 2970;
  int16_t dmPaperWidth = 2100;
  int16_t dmCopies = 1;
  int16_t dmDefaultSource = DMBIN_AUTO;
  int16_t dmPrintQuality = 0;
  int16_t dmColor = DMCOLOR_COLOR;
  int16_t dmDuplex = DMDUP_SIMPLEX;
  int16_t dmCollate = DMCOLLATE_FALSE;

  friend bool operator==(const TDeviceMode&, const TDeviceMode&) = default;
};

enum TPrinterOrientation { poPortrait, poLandscape };

class EPrinter : public Exception {
 public:
  using Exception::Exception;
};

// One installed printer as the back end lists it.
struct TPrinterInfo {
  String Device;
  String Driver;
  String Port;
};

// A print job in progress: pages drawn on `Canvas`, one after the other.
class TPrintJob {
 public:
  virtual ~TPrintJob() = default;
  // The current page's canvas, in device pixels with the origin at the
  // printable area's corner. Valid until the next `NewPage` or the end.
  virtual TCanvas& Canvas() = 0;
  virtual void NewPage() = 0;
  // Finishes the job (the output is complete).
  virtual void End() = 0;
  // Drops the job; nothing more reaches the device.
  virtual void Abort() = 0;
};

class TPrinterBackEnd {
 public:
  virtual ~TPrinterBackEnd() = default;
  // The installed printers, read afresh.
  virtual std::vector<TPrinterInfo> Printers() = 0;
  // Index of the default printer in `Printers()`, -1 when there is none.
  virtual int DefaultPrinter() = 0;
  // The driver's defaults for a printer.
  virtual TDeviceMode DefaultDeviceMode(int index) = 0;
  // The paper codes the printer offers; nullopt when it cannot tell.
  virtual std::optional<std::vector<int16_t>> PaperCodes(int index) = 0;
  // Resolution, printable area and paper in device pixels for the given
  // choices, without starting a job.
  virtual gfx::TDeviceCaps DeviceCaps(int index, const TDeviceMode& mode) = 0;
  virtual std::unique_ptr<TPrintJob> StartJob(int index, const TDeviceMode& mode, const String& title) = 0;
};

class TPrinter {
 public:
  explicit TPrinter(std::shared_ptr<TPrinterBackEnd> backEnd);
  ~TPrinter();
  TPrinter(const TPrinter&) = delete;
  TPrinter& operator=(const TPrinter&) = delete;

  TPrinterBackEnd& BackEnd() { return *back_end_; }
  const std::shared_ptr<TPrinterBackEnd>& BackEndPtr() const { return back_end_; }

  // The printer list; `Refresh` reads it again (a selected printer that is
  // gone leaves the selection on the default).
  const std::vector<TPrinterInfo>& Printers();
  void Refresh();
  bool HasPrinters() { return !Printers().empty(); }

  // The selected printer; -1 selects the default. A new selection starts
  // from the driver's default device mode. Raises `EPrinter` for an index
  // outside the list, or while printing.
  int PrinterIndex();
  void SetPrinterIndex(int index);

  // The selected printer's names and its device mode, which the caller may
  // change in place (as with a locked device-mode handle). False, with
  // `mode` null, when no printer is installed.
  bool GetPrinter(String& device, String& driver, String& port, TDeviceMode*& mode);
  // Selects the printer named `device` and takes `mode` (when given) as its
  // device mode. An unknown name is an `EPrinter`.
  void SetPrinter(const String& device, const String& driver, const String& port, const TDeviceMode* mode);
  // The selected printer's device mode; null without printers.
  TDeviceMode* DeviceMode();
  void ResetDeviceMode();
  // The paper codes of the selected printer (nullopt: unknown or none).
  std::optional<std::vector<int16_t>> PaperCodes();

  // Device capabilities of the selected printer with the current device
  // mode; zeros without printers. No job is started.
  gfx::TDeviceCaps DeviceCaps();
  int GetDeviceCaps(int index) { return DeviceCaps().Get(index); }
  // The printable area in pixels.
  int PageWidth() { return DeviceCaps().WidthPixels; }
  int PageHeight() { return DeviceCaps().HeightPixels; }

  int Copies();
  void SetCopies(int copies);
  TPrinterOrientation Orientation();
  void SetOrientation(TPrinterOrientation orientation);

  const String& Title() const { return title_; }
  void SetTitle(const String& title) { title_ = title; }

  // The job. `BeginDoc` while printing, or any of the others while not, is
  // an `EPrinter`; `Abort` while not printing does nothing.
  void BeginDoc();
  void NewPage();
  void EndDoc();
  void Abort();
  bool Printing() const { return job_ != nullptr; }
  bool Aborted() const { return aborted_; }
  int PageNumber() const { return page_number_; }
  // The current page's canvas while printing; `EPrinter` otherwise.
  TCanvas& Canvas();

 private:
  void EnsureList();
  void Select(int index);
  void CheckNotPrinting();

  std::shared_ptr<TPrinterBackEnd> back_end_;
  std::optional<std::vector<TPrinterInfo>> printers_;
  int index_ = -1;  // into printers_; -1: nothing selected yet
  std::optional<TDeviceMode> mode_;
  String title_;
  // The caps of the last device mode asked about: layout code asks for one
  // value at a time, and a back end may have to build a device to answer.
  std::optional<std::pair<TDeviceMode, gfx::TDeviceCaps>> caps_cache_;
  std::unique_ptr<TPrintJob> job_;
  bool aborted_ = false;
  int page_number_ = 0;
};

// The application's shared printer, made on first use over the system's
// printers (Qt Print Support).
TPrinter* Printer();
// Replaces the shared printer (a test installs one over a fake back end);
// answers the previous one.
std::unique_ptr<TPrinter> SetPrinter(std::unique_ptr<TPrinter> printer);
