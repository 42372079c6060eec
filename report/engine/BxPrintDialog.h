// The report engine's print dialog component. Beside the usual page range
// and copies it returns the chosen printer's device-mode details (bin,
// paper, orientation, duplex code, quality, colour, collate), which the
// report copies into its printer settings.
//
// `TBxCommonDialog` is what common dialogs share: the show and close events,
// the window while it is open, and running a dialog modally over the active
// window, which gets the activation back afterwards. `TBxBasePrintDialog`
// exchanges the printer's names and device mode with the dialog;
// `TBxPrintDialog` is the dialog, run through the GUI library's print
// dialog over the application's shared printer.
#pragma once

#include <functional>
#include <optional>

#include "platform/graphics/GfxPrinters.h"
#include "platform/gui/GuiEvents.h"
#include "platform/gui/GuiPrintDialog.h"
#include "platform/os/Components.h"
#include "platform/os/SetOf.h"

class QWidget;

class TBxCommonDialog : public TComponent {
 public:
  explicit TBxCommonDialog(TComponent* owner) : TComponent(owner) {}

  bool Ctl3D() const { return ctl3d_; }
  void SetCtl3D(bool value) { ctl3d_ = value; }
  int HelpContext() const { return help_context_; }
  void SetHelpContext(int value) { help_context_ = value; }
  // The dialog's window while it is open, else null.
  QWidget* Handle() const { return handle_; }
  const String& Template() const { return template_; }
  void SetTemplate(const String& value) { template_ = value; }
  const TNotifyEvent& OnClose() const { return on_close_; }
  void SetOnClose(TNotifyEvent h) { on_close_ = std::move(h); }
  const TNotifyEvent& OnShow() const { return on_show_; }
  void SetOnShow(TNotifyEvent h) { on_show_ = std::move(h); }

  // The platform's help message is not part of this system: no message is
  // taken.
  virtual bool MessageHook(TMessage& message) { return false; }
  // Runs `dialogFunc` modally and gives the activation back to the window
  // that had it; the answer is the dialog's.
  virtual bool TaskModalDialog(const std::function<bool()>& dialogFunc);
  virtual bool Execute() = 0;

 protected:
  // The dialog's window opened (fires OnShow) or closed (fires OnClose).
  void WindowOpened(QWidget* window);
  void WindowClosed();

 private:
  bool ctl3d_ = true;
  int help_context_ = 0;
  QWidget* handle_ = nullptr;
  String template_;
  TNotifyEvent on_close_;
  TNotifyEvent on_show_;
};

class TBxBasePrintDialog : public TBxCommonDialog {
 public:
  // Names are kept to this many characters, as the platform's buffers hold.
  static constexpr size_t kNameLength = 1024;

  // Takes the application's shared printer.
  explicit TBxBasePrintDialog(TComponent* owner);

  TPrinter* Printer() const { return printer_; }
  String Device;
  String Driver;
  String Port;

 protected:
  // The printer's names (into Device, Driver, Port) and a copy of its
  // device mode (nothing without printers).
  std::optional<TDeviceMode> GetPrinterMode();
  // Hands a chosen device mode and names back to the printer.
  void SetPrinterMode(const std::optional<TDeviceMode>& mode, const std::optional<TDevNames>& names);

 private:
  TPrinter* printer_;
};

enum TPrintDialogOption { poPrintToFile, poPageNums, poSelection, poWarning, poHelp, poDisablePrintToFile };
using TPrintDialogOptions = os::SetOf<TPrintDialogOption>;
enum TPrintRange { prAllPages, prSelection, prPageNums };

class TBxPrintDialog : public TBxBasePrintDialog {
 public:
  explicit TBxPrintDialog(TComponent* owner) : TBxBasePrintDialog(owner) {}

  int FromPage = 0;
  int ToPage = 0;
  // Non-zero: collate.
  int Collate = 0;
  TPrintDialogOptions Options;
  bool PrintToFile = false;
  TPrintRange PrintRange = prAllPages;
  int MinPage = 0;
  int MaxPage = 0;
  int Copies() const { return copies_; }
  // Also sets the shared printer's number of copies.
  void SetCopies(int value);
  int PrintQuality = 0;
  int ColorOption = 0;
  int OutputBin = 0;
  int PaperSize = 0;
  bool Duplex = false;
  // Tenths of a millimetre, as the device mode gives them.
  double Paperwidth = 0;
  double Paperlength = 0;
  // The returned device mode's field mask.
  uint32_t FdmFields = 0;
  int16_t Orientation = 0;
  // The device mode's duplex value.
  int DuplexCode = 0;

  // The flag word the dialog is run with.
  uint32_t Flags() const;
  bool Execute() override;

 private:
  int copies_ = 0;
};
