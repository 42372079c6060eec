// The printer back end over Qt Print Support: the system's printers (CUPS
// underneath), or one printer that writes a PDF file.
//
// A device mode maps onto a QPrinter: the paper code through Qt's table of
// the platform's paper codes (a code Qt does not know, and the user-defined
// code, take the mode's width and length), orientation, copies and collate,
// duplex, colour, paper source and, where it gives one, the resolution.
// The canvas origin is the corner of the printable area, as on the
// platform's printers; the unprintable margins are the physical offsets.
//
// A device that cannot make copies itself (the PDF writer) gets them made
// here: the job records each page as an enhanced metafile and plays the
// set as often as asked, collated or page by page, when the job ends. A
// system printer's job is recorded the same way: Qt submits it to CUPS when
// its painter ends and cannot withdraw it, so its pages reach the printer
// only at the end, and an aborted job submits nothing. A PDF file is
// written under a new temporary name beside it (made by the job, never
// through a link) and takes its name at the end; an aborted job leaves no
// file, or the file as it was.
//
// Text reaches both as text: the fonts are embedded (CUPS jobs are PDF
// too), so the output can be searched and copied.
#pragma once

#include <string>

#include <QPageLayout>
#include <QPageSize>

#include "platform/graphics/GfxPrinters.h"

class QPrinter;

namespace gfx {

// The paper of a device mode as Qt sees it, and its orientation.
QPageSize PageSizeOf(const TDeviceMode& mode);
QPageLayout::Orientation OrientationOf(const TDeviceMode& mode);

// Resolution, printable area and paper of a configured QPrinter.
TDeviceCaps CapsOfPrinter(QPrinter& printer);

}  // namespace gfx

class TQtPrinterBackEnd : public TPrinterBackEnd {
 public:
  // The system's printers.
  TQtPrinterBackEnd();
  // One printer, "PDF", whose jobs write `pdfPath` (UTF-8) at `dpi`.
  static std::unique_ptr<TQtPrinterBackEnd> PdfFile(const std::string& pdfPath, int dpi = 600);

  std::vector<TPrinterInfo> Printers() override;
  int DefaultPrinter() override;
  TDeviceMode DefaultDeviceMode(int index) override;
  std::optional<std::vector<int16_t>> PaperCodes(int index) override;
  gfx::TDeviceCaps DeviceCaps(int index, const TDeviceMode& mode) override;
  std::unique_ptr<TPrintJob> StartJob(int index, const TDeviceMode& mode, const String& title) override;

 private:
  // Makes a QPrinter for printer `index` set up from `mode`.
  std::unique_ptr<QPrinter> MakePrinter(int index, const TDeviceMode& mode);

  bool pdf_ = false;
  std::string pdf_path_;
  int pdf_dpi_ = 600;
};
