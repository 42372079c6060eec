// The platform's print dialog: the installed printers, the page range
// (all, selection, pages from/to), copies and collate, print to file, and
// the chosen printer's properties (paper, source, orientation, duplex,
// quality, colour).
//
// It is a window of this library over the printer back end, not Qt's
// dialog: Qt's knows only CUPS printers, this one shows whatever `TPrinter`
// lists (the fake back end in tests, CUPS in use). The caller fills a
// `TPrintDlg` record the way the platform's call takes it: a flag word, the
// page numbers, the copies and the preset device mode; on acceptance it
// gets the flag word, the page numbers, the copies, the chosen printer's
// names and its device mode back. Nothing of the record changes on a
// cancel.
//
// The dialog shows modally over the active window, centred horizontally,
// its top at one third of the screen height the window leaves free. Typed
// page numbers and copies are checked when the user accepts: a text that is
// no number or a number out of range is refused with a message and the
// dialog stays open.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/graphics/GfxPrinters.h"
#include "platform/gui/GuiForms.h"

class TButton;
class TCheckBox;
class TComboBox;
class TEdit;
class TGroupBox;
class TLabel;
class TRadioButton;

// Flag bits of the record, the platform's values.
constexpr uint32_t PD_ALLPAGES = 0x0;
constexpr uint32_t PD_SELECTION = 0x1;
constexpr uint32_t PD_PAGENUMS = 0x2;
constexpr uint32_t PD_NOSELECTION = 0x4;
constexpr uint32_t PD_NOPAGENUMS = 0x8;
constexpr uint32_t PD_COLLATE = 0x10;
constexpr uint32_t PD_PRINTTOFILE = 0x20;
constexpr uint32_t PD_NOWARNING = 0x80;
constexpr uint32_t PD_SHOWHELP = 0x800;
constexpr uint32_t PD_ENABLEPRINTHOOK = 0x1000;
constexpr uint32_t PD_ENABLESETUPHOOK = 0x2000;
constexpr uint32_t PD_DISABLEPRINTTOFILE = 0x80000;
constexpr uint32_t PD_HIDEPRINTTOFILE = 0x100000;

class TPrintDialogForm;

// The names of the chosen printer.
struct TDevNames {
  String Driver;
  String Device;
  String Port;
};

struct TPrintDlg {
  uint32_t Flags = 0;
  uint16_t nFromPage = 0;
  uint16_t nToPage = 0;
  uint16_t nMinPage = 0;
  uint16_t nMaxPage = 0;
  uint16_t nCopies = 1;
  // In: the preset (whose device name picks the printer); out: the chosen
  // printer's device mode.
  std::optional<TDeviceMode> DevMode;
  // Out: the chosen printer's names.
  std::optional<TDevNames> DevNames;
  // The printers offered; the application's shared printer when null.
  TPrinter* Printer = nullptr;
  // Called once the window is placed and shown, and once it is closed.
  std::function<void(TPrintDialogForm& window)> OnInitDialog;
  std::function<void()> OnDestroy;
};

// Runs the dialog; true when the user accepted (the record then holds the
// answers), false on a cancel (the record is as it was).
bool PrintDlg(TPrintDlg& record);

namespace gui {
// The dialog's place on a screen area: horizontally centred, the top at one
// third of the height the window leaves free.
QPoint PrintDialogPosition(const QRect& screen, const QSize& window);
}  // namespace gui

// The dialog window; its controls are public so a caller's hook (and the
// tests) can reach them as a user would.
class TPrintDialogForm : public TForm {
 public:
  TPrintDialogForm(TPrinter& printer, const TPrintDlg& record);
  ~TPrintDialogForm() override;

  // The answers, once accepted.
  void Store(TPrintDlg& record) const;
  // The printer chosen in the list (an index into the printer list).
  int ChosenPrinter() const;
  // The device mode as the properties show it.
  const TDeviceMode& ChosenMode() const { return mode_; }

  TGroupBox* PrinterGroup;
  TLabel* NameLabel;
  TComboBox* PrinterBox;
  TGroupBox* PropertiesGroup;
  TLabel* PaperLabel;
  TComboBox* PaperBox;
  TLabel* SourceLabel;
  TComboBox* SourceBox;
  TLabel* OrientationLabel;
  TComboBox* OrientationBox;
  TLabel* DuplexLabel;
  TComboBox* DuplexBox;
  TLabel* QualityLabel;
  TComboBox* QualityBox;
  TCheckBox* ColorBox;
  TGroupBox* RangeGroup;
  TRadioButton* AllButton;
  TRadioButton* SelectionButton;
  TRadioButton* PagesButton;
  TLabel* FromLabel;
  TEdit* FromEdit;
  TLabel* ToLabel;
  TEdit* ToEdit;
  TGroupBox* CopiesGroup;
  TLabel* CopiesLabel;
  TEdit* CopiesEdit;
  TCheckBox* CollateBox;
  TCheckBox* PrintToFileBox;
  TButton* OkButton;
  TButton* CancelButton;

 private:
  void Build();
  // Fills the property lists from the chosen printer and `mode_`.
  void ShowPrinter(int index);
  // Reads the lists back into `mode_`.
  void ReadMode();
  // Checks the typed numbers; shows the reason and answers false when one is
  // refused.
  bool CheckInput();

  TPrinter& printer_;
  std::vector<TPrinterInfo> printers_;
  TDeviceMode mode_;
  // The codes behind each property list's items.
  std::vector<int16_t> papers_, sources_, orientations_, duplexes_, qualities_;
  uint32_t flags_;
  int min_page_, max_page_;
  bool filling_ = false;
};
