/*
 * Runs a modal print dialog and syncs its result with the application's printer and with the
 * dialog object's own settings. TBxCommonDialog wraps the modal call so the previously active
 * window gets focus back, even on an exception, and tracks the open window while firing show and
 * close callbacks. TBxBasePrintDialog reads the printer's device mode and names and writes a
 * chosen printer back. TBxPrintDialog builds a request record from its properties and runs it
 * through TaskModalDialog. On acceptance it copies the returned flags, page range, copy count and
 * device mode fields back into those properties.
 */
#include "report/engine/BxPrintDialog.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

// ------------------------------------------------------------ TBxCommonDialog

bool TBxCommonDialog::TaskModalDialog(const std::function<bool()>& dialogFunc) {
  // QPointer becomes null if the window is destroyed while the dialog runs, so the later
  // activation checks skip it.
  QPointer<QWidget> active = QApplication::activeWindow();
  bool result = false;
  try {
    result = dialogFunc();
  } catch (...) {
    // Focus is restored before rethrowing, so a throwing dialog still hands focus back.
    if (active) active->activateWindow();
    throw;
  }
  if (active) active->activateWindow();
  return result;
}

void TBxCommonDialog::WindowOpened(QWidget* window) {
  handle_ = window;
  if (on_show_) on_show_(this);
}

void TBxCommonDialog::WindowClosed() {
  if (on_close_) on_close_(this);
  // The handle is cleared only after the callback, so on_close_ can still reach the window.
  handle_ = nullptr;
}

// --------------------------------------------------------- TBxBasePrintDialog

TBxBasePrintDialog::TBxBasePrintDialog(TComponent* owner) : TBxCommonDialog(owner), printer_(::Printer()) {}

std::optional<TDeviceMode> TBxBasePrintDialog::GetPrinterMode() {
  TDeviceMode* mode = nullptr;
  String device, driver, port;
  if (!printer_->GetPrinter(device, driver, port, mode) || !mode) return std::nullopt;
  // Each name is truncated to kNameLength characters.
  Device = device.substr(0, kNameLength);
  Driver = driver.substr(0, kNameLength);
  Port = port.substr(0, kNameLength);
  return *mode;
}

void TBxBasePrintDialog::SetPrinterMode(const std::optional<TDeviceMode>& mode,
                                        const std::optional<TDevNames>& names) {
  // Without a names block the printer stays unchanged, even when a mode was returned.
  if (!names) return;
  // The names block's port: the one of the printer chosen, which need not
  // be the one the dialog started on.
  printer_->SetPrinter(names->Device, names->Driver, names->Port, mode ? &*mode : nullptr);
}

// ------------------------------------------------------------- TBxPrintDialog

void TBxPrintDialog::SetCopies(int value) {
  copies_ = value;
  ::Printer()->SetCopies(value);
}

uint32_t TBxPrintDialog::Flags() const {
  // PrintRange's value is used directly as flag bits, and both hooks are always set so the open
  // and destroy callbacks fire.
  uint32_t flags = uint32_t(PrintRange) | PD_ENABLEPRINTHOOK | PD_ENABLESETUPHOOK;
  if (Collate != 0) flags |= PD_COLLATE;
  if (!Options.Contains(poPrintToFile)) flags |= PD_HIDEPRINTTOFILE;
  if (!Options.Contains(poPageNums)) flags |= PD_NOPAGENUMS;
  if (!Options.Contains(poSelection)) flags |= PD_NOSELECTION;
  if (Options.Contains(poDisablePrintToFile)) flags |= PD_DISABLEPRINTTOFILE;
  if (PrintToFile) flags |= PD_PRINTTOFILE;
  if (Options.Contains(poHelp)) flags |= PD_SHOWHELP;
  if (!Options.Contains(poWarning)) flags |= PD_NOWARNING;
  return flags;
}

bool TBxPrintDialog::Execute() {
  TPrintDlg record;
  record.Printer = Printer();
  record.DevMode = GetPrinterMode();
  record.Flags = Flags();
  record.nFromPage = uint16_t(FromPage);
  record.nToPage = uint16_t(ToPage);
  record.nMinPage = uint16_t(MinPage);
  record.nMaxPage = uint16_t(MaxPage);
  record.nCopies = uint16_t(Printer()->Copies());
  record.OnInitDialog = [this](TPrintDialogForm& window) { WindowOpened(window.Widget()); };
  record.OnDestroy = [this] { WindowClosed(); };
  // On cancel or failure this returns false and leaves every property unchanged.
  if (!TaskModalDialog([&record] { return PrintDlg(record); })) return false;

  SetPrinterMode(record.DevMode, record.DevNames);
  PrintToFile = (record.Flags & PD_PRINTTOFILE) != 0;
  if (record.Flags & PD_SELECTION)
    PrintRange = prSelection;
  else if (record.Flags & PD_PAGENUMS)
    PrintRange = prPageNums;
  else
    PrintRange = prAllPages;
  FromPage = record.nFromPage;
  ToPage = record.nToPage;
  // A returned count of 1 keeps the printer's current count: with the printer at 3 and nCopies 1,
  // copies become 3.
  SetCopies(record.nCopies == 1 ? Printer()->Copies() : record.nCopies);
  if (record.DevMode) {
    const TDeviceMode& m = *record.DevMode;
    FdmFields = m.dmFields;
    OutputBin = m.dmDefaultSource;
    PaperSize = m.dmPaperSize;
    Paperwidth = m.dmPaperWidth;
    Paperlength = m.dmPaperLength;
    Orientation = m.dmOrientation;
    PrintQuality = m.dmPrintQuality;
    ColorOption = m.dmColor;
    DuplexCode = m.dmDuplex;
    // Any duplex code other than DMDUP_SIMPLEX counts as duplex.
    Duplex = m.dmDuplex != DMDUP_SIMPLEX;
    Collate = m.dmCollate;
  }
  return true;
}
