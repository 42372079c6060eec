/*
 * Shows the print dialog a TPrintDlg record asks for and writes the choices back into the record.
 * PrintDlg builds a TPrintDialogForm, whose constructor lays out the controls, lists the printers
 * and picks one from the record's DevMode or the printer's own selection; ShowPrinter then fills
 * the property lists from that printer's device mode. Each property list keeps a vector of codes
 * beside its items, which ReadMode maps back into mode_. Closing with OK runs CheckInput, and only
 * after an OK result does PrintDlg call Store.
 */
#include "platform/gui/GuiPrintDialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "platform/gui/GuiApplication.h"
#include "platform/gui/GuiDialogs.h"
#include "platform/gui/GuiStdCtrls.h"
#include "platform/os/OsFormat.h"

namespace {

const char16_t kCaption[] = u"Nyomtatás";
const char16_t kNotANumber[] = u"Érvénytelen szám: \"%s\".";
const char16_t kPageOutOfRange[] = u"Az érték nem esik az oldaltartományba. Adjon meg egy számot %d és %d között.";
const char16_t kFromAfterTo[] = u"A kezdő oldal nem lehet nagyobb a záró oldalnál.";
const char16_t kCopiesOutOfRange[] = u"A példányszámnak %d és %d között kell lennie.";
// The upper bound CheckInput allows for the copy count.
constexpr int kMaxCopies = 9999;

// A code paired with the name shown for it in a list.
struct Choice {
  int16_t Code;
  const char16_t* Name;
};

const Choice kPapers[] = {
    {1, u"Letter"}, {5, u"Legal"}, {7, u"Executive"}, {8, u"A3"}, {9, u"A4"},
    {11, u"A5"},    {13, u"B5"},   {20, u"Boríték #10"}, {27, u"Boríték DL"}, {256, u"Egyéni méret"},
};
const Choice kSources[] = {
    {7, u"Automatikus"}, {1, u"Felső tálca"}, {2, u"Alsó tálca"}, {3, u"Középső tálca"},
    {4, u"Kézi adagolás"}, {5, u"Boríték"}, {15, u"Kazetta"},
};
const Choice kOrientations[] = {{DMORIENT_PORTRAIT, u"Álló"}, {DMORIENT_LANDSCAPE, u"Fekvő"}};
const Choice kDuplexes[] = {
    {DMDUP_SIMPLEX, u"Egyoldalas"}, {DMDUP_VERTICAL, u"Kétoldalas, hosszú él"}, {DMDUP_HORIZONTAL, u"Kétoldalas, rövid él"}};
const Choice kQualities[] = {{-4, u"Magas"}, {-3, u"Közepes"}, {-2, u"Alacsony"}, {-1, u"Piszkozat"}};

template <size_t N>
String NameOf(const Choice (&table)[N], int16_t code, const char16_t* otherwise) {
  for (const Choice& c : table)
    if (c.Code == code) return c.Name;
  // A code not in the table is named from the pattern: 300 with u"Papír %d" gives "Papír 300".
  return os::Format(otherwise, int(code));
}

// A list whose items stand for codes: the codes are kept beside the list.
void FillCodes(TComboBox* box, std::vector<int16_t>& codes, const std::vector<int16_t>& wanted,
               const std::function<String(int16_t)>& name, int16_t current) {
  codes = wanted;
  // The current code is appended when missing, so the list can always show it: wanted {1, 5} with
  // current 9 gives codes {1, 5, 9} and item index 2.
  if (std::find(codes.begin(), codes.end(), current) == codes.end()) codes.push_back(current);
  box->Items()->Clear();
  for (int16_t c : codes) box->Items()->Add(name(c));
  // The codes and the box's items stay in the same order, so an item index is also a position in
  // `codes`.
  box->SetItemIndex(int(std::find(codes.begin(), codes.end(), current) - codes.begin()));
}

TLabel* MakeLabel(TComponent* owner, TWinControl* parent, const String& caption, int left, int top) {
  auto* l = new TLabel(owner);
  l->SetParent(parent);
  l->SetCaption(caption);
  l->SetLeft(left);
  l->SetTop(top);
  return l;
}

TComboBox* MakeList(TComponent* owner, TWinControl* parent, int left, int top, int width) {
  auto* c = new TComboBox(owner);
  c->SetParent(parent);
  // Choices only; no free text can be typed.
  c->SetStyle(csDropDownList);
  c->SetBounds(left, top, width, 21);
  return c;
}

}  // namespace

QPoint gui::PrintDialogPosition(const QRect& screen, const QSize& window) {
  // Centred across and a third of the way down: a 1024×768 area at the origin and a 470×346 window
  // give (277, 140).
  int left = screen.x() + (screen.width() - window.width()) / 2;
  int top = screen.y() + (screen.height() - window.height()) / 3;
  // A window larger than the area is held at the area's top-left corner rather than placed off it.
  return QPoint(std::max(screen.x(), left), std::max(screen.y(), top));
}

TPrintDialogForm::TPrintDialogForm(TPrinter& printer, const TPrintDlg& record)
    : TForm(nullptr),
      printer_(printer),
      flags_(record.Flags),
      min_page_(record.nMinPage),
      max_page_(record.nMaxPage) {
  Build();
  printers_ = printer_.Printers();
  for (const TPrinterInfo& p : printers_) PrinterBox->Items()->Add(p.Device);
  // The preset names the printer; otherwise the printer's own selection.
  int index = printer_.HasPrinters() ? printer_.PrinterIndex() : -1;
  // A preset device name found among the printers overrides the selection; the last match wins.
  if (record.DevMode) {
    for (size_t i = 0; i < printers_.size(); ++i)
      if (printers_[i].Device == record.DevMode->DeviceName) index = int(i);
  }
  if (index >= 0) {
    // The preset mode is kept only for its own device; otherwise the back end's default mode for
    // the chosen printer is used.
    mode_ = record.DevMode && record.DevMode->DeviceName == printers_[size_t(index)].Device
                ? *record.DevMode
                : printer_.BackEnd().DefaultDeviceMode(index);
    // Guards the PrinterBox handler so that selecting the printer here does not reset mode_ to the
    // default.
    filling_ = true;
    PrinterBox->SetItemIndex(index);
    filling_ = false;
    ShowPrinter(index);
  } else {
    // Without a printer nothing can be set or printed.
    PropertiesGroup->SetEnabled(false);
    OkButton->SetEnabled(false);
  }

  FromEdit->SetText(os::IntToStr(record.nFromPage));
  ToEdit->SetText(os::IntToStr(record.nToPage));
  // A copy count of 0 shows as 1.
  CopiesEdit->SetText(os::IntToStr(std::max<int>(1, record.nCopies)));
  CollateBox->SetChecked((flags_ & PD_COLLATE) != 0);
  PrintToFileBox->SetChecked((flags_ & PD_PRINTTOFILE) != 0);
  // Hidden and disabled are separate flags: the box may show but not be changeable.
  PrintToFileBox->SetVisible((flags_ & PD_HIDEPRINTTOFILE) == 0);
  PrintToFileBox->SetEnabled((flags_ & PD_DISABLEPRINTTOFILE) == 0);
  bool pages = (flags_ & PD_NOPAGENUMS) == 0;
  PagesButton->SetEnabled(pages);
  FromEdit->SetEnabled(pages);
  ToEdit->SetEnabled(pages);
  FromLabel->SetEnabled(pages);
  ToLabel->SetEnabled(pages);
  SelectionButton->SetEnabled((flags_ & PD_NOSELECTION) == 0);
  // Pages win over selection and selection over all, each only while its button is enabled.
  if ((flags_ & PD_PAGENUMS) && pages)
    PagesButton->SetChecked(true);
  else if ((flags_ & PD_SELECTION) && SelectionButton->Enabled())
    SelectionButton->SetChecked(true);
  else
    AllButton->SetChecked(true);
  // Typing a page number chooses the page range, as on the platform.
  auto choosePages = [this](TObject*) {
    // Only typing by the user counts: text set while filling, or in an unfocused edit, leaves the
    // range choice alone.
    if (!filling_ && PagesButton->Enabled() && (FromEdit->Focused() || ToEdit->Focused()))
      PagesButton->SetChecked(true);
  };
  FromEdit->SetOnChange(choosePages);
  ToEdit->SetOnChange(choosePages);
  PrinterBox->SetOnChange([this](TObject*) {
    if (filling_ || PrinterBox->ItemIndex() < 0) return;
    // Choosing another printer starts from that printer's default mode, dropping earlier choices.
    mode_ = printer_.BackEnd().DefaultDeviceMode(PrinterBox->ItemIndex());
    ShowPrinter(PrinterBox->ItemIndex());
  });
  SetOnCloseQuery([this](TObject*, bool& canClose) {
    // Only OK is checked; cancelling always closes.
    if (ModalResult() == mrOk) canClose = CheckInput();
  });
}

TPrintDialogForm::~TPrintDialogForm() = default;

void TPrintDialogForm::Build() {
  // Fixed layout in client pixels; every control is owned by the form.
  SetCaption(kCaption);
  SetBorderStyle(bsDialog);
  SetBorderIcons(TBorderIcons{biSystemMenu});
  SetClientWidth(470);
  SetClientHeight(346);

  PrinterGroup = new TGroupBox(this);
  PrinterGroup->SetParent(this);
  PrinterGroup->SetCaption(u"Nyomtató");
  PrinterGroup->SetBounds(8, 8, 454, 56);
  NameLabel = MakeLabel(this, PrinterGroup, u"&Név:", 12, 26);
  PrinterBox = MakeList(this, PrinterGroup, 90, 22, 352);
  // The label's accelerator moves focus to the printer list.
  NameLabel->SetFocusControl(PrinterBox);

  PropertiesGroup = new TGroupBox(this);
  PropertiesGroup->SetParent(this);
  PropertiesGroup->SetCaption(u"Tulajdonságok");
  PropertiesGroup->SetBounds(8, 70, 454, 132);
  PaperLabel = MakeLabel(this, PropertiesGroup, u"&Papír:", 12, 26);
  PaperBox = MakeList(this, PropertiesGroup, 90, 22, 130);
  SourceLabel = MakeLabel(this, PropertiesGroup, u"&Forrás:", 232, 26);
  SourceBox = MakeList(this, PropertiesGroup, 312, 22, 130);
  OrientationLabel = MakeLabel(this, PropertiesGroup, u"&Tájolás:", 12, 56);
  OrientationBox = MakeList(this, PropertiesGroup, 90, 52, 130);
  DuplexLabel = MakeLabel(this, PropertiesGroup, u"&Kétoldalas:", 232, 56);
  DuplexBox = MakeList(this, PropertiesGroup, 312, 52, 130);
  QualityLabel = MakeLabel(this, PropertiesGroup, u"&Minőség:", 12, 86);
  QualityBox = MakeList(this, PropertiesGroup, 90, 82, 130);
  ColorBox = new TCheckBox(this);
  ColorBox->SetParent(PropertiesGroup);
  ColorBox->SetCaption(u"&Színes");
  ColorBox->SetBounds(312, 84, 130, 17);

  RangeGroup = new TGroupBox(this);
  RangeGroup->SetParent(this);
  RangeGroup->SetCaption(u"Nyomtatási tartomány");
  RangeGroup->SetBounds(8, 208, 240, 96);
  AllButton = new TRadioButton(this);
  AllButton->SetParent(RangeGroup);
  AllButton->SetCaption(u"&Mind");
  AllButton->SetBounds(12, 20, 100, 17);
  SelectionButton = new TRadioButton(this);
  SelectionButton->SetParent(RangeGroup);
  SelectionButton->SetCaption(u"&Kijelölés");
  SelectionButton->SetBounds(12, 44, 100, 17);
  PagesButton = new TRadioButton(this);
  PagesButton->SetParent(RangeGroup);
  PagesButton->SetCaption(u"&Oldalak");
  PagesButton->SetBounds(12, 68, 70, 17);
  FromLabel = MakeLabel(this, RangeGroup, u"tól:", 84, 70);
  FromEdit = new TEdit(this);
  FromEdit->SetParent(RangeGroup);
  FromEdit->SetBounds(110, 66, 44, 21);
  ToLabel = MakeLabel(this, RangeGroup, u"ig:", 162, 70);
  ToEdit = new TEdit(this);
  ToEdit->SetParent(RangeGroup);
  ToEdit->SetBounds(182, 66, 44, 21);

  CopiesGroup = new TGroupBox(this);
  CopiesGroup->SetParent(this);
  CopiesGroup->SetCaption(u"Példányok");
  CopiesGroup->SetBounds(256, 208, 206, 96);
  CopiesLabel = MakeLabel(this, CopiesGroup, u"&Példányszám:", 12, 26);
  CopiesEdit = new TEdit(this);
  CopiesEdit->SetParent(CopiesGroup);
  CopiesEdit->SetBounds(110, 22, 60, 21);
  CollateBox = new TCheckBox(this);
  CollateBox->SetParent(CopiesGroup);
  CollateBox->SetCaption(u"&Leválogatás");
  CollateBox->SetBounds(12, 56, 150, 17);

  PrintToFileBox = new TCheckBox(this);
  PrintToFileBox->SetParent(this);
  PrintToFileBox->SetCaption(u"Nyomtatás &fájlba");
  PrintToFileBox->SetBounds(16, 316, 200, 17);
  OkButton = new TButton(this);
  OkButton->SetParent(this);
  OkButton->SetCaption(u"OK");
  // OK is the default button and Cancel the cancel button; each closes the modal form with its own
  // result.
  OkButton->SetModalResult(mrOk);
  OkButton->SetDefault(true);
  OkButton->SetBounds(300, 312, 75, 25);
  CancelButton = new TButton(this);
  CancelButton->SetParent(this);
  // Cancel's caption is the one the message boxes use.
  CancelButton->SetCaption(gui::MessageButtonLabel(IDCANCEL));
  CancelButton->SetModalResult(mrCancel);
  CancelButton->SetCancel(true);
  CancelButton->SetBounds(386, 312, 75, 25);
}

// -1 when no printer is selected.
int TPrintDialogForm::ChosenPrinter() const { return PrinterBox->ItemIndex(); }

void TPrintDialogForm::ShowPrinter(int index) {
  // Raised for the whole refill so that list changes made here do not act as user choices.
  filling_ = true;
  std::vector<int16_t> papers;
  std::optional<std::vector<int16_t>> offered = printer_.BackEnd().PaperCodes(index);
  // When the back end gives no list or an empty one, the built-in paper table is offered.
  if (offered && !offered->empty()) {
    papers = *offered;
  } else {
    for (const Choice& c : kPapers) papers.push_back(c.Code);
  }
  FillCodes(PaperBox, papers_, papers, [](int16_t c) { return NameOf(kPapers, c, u"Papír %d"); },
            mode_.dmPaperSize);
  std::vector<int16_t> sources;
  for (const Choice& c : kSources) sources.push_back(c.Code);
  FillCodes(SourceBox, sources_, sources, [](int16_t c) { return NameOf(kSources, c, u"Tálca %d"); },
            mode_.dmDefaultSource);
  FillCodes(OrientationBox, orientations_, {DMORIENT_PORTRAIT, DMORIENT_LANDSCAPE},
            [](int16_t c) { return NameOf(kOrientations, c, u"%d"); }, mode_.dmOrientation);
  FillCodes(DuplexBox, duplexes_, {DMDUP_SIMPLEX, DMDUP_VERTICAL, DMDUP_HORIZONTAL},
            [](int16_t c) { return NameOf(kDuplexes, c, u"%d"); }, mode_.dmDuplex);
  std::vector<int16_t> qualities;
  // The device's horizontal resolution, when positive, heads the quality list as a dpi entry; the
  // negative codes after it are named from kQualities.
  int dpi = printer_.BackEnd().DeviceCaps(index, mode_).Get(gfx::LOGPIXELSX);
  if (dpi > 0) qualities.push_back(int16_t(dpi));
  for (const Choice& c : kQualities) qualities.push_back(c.Code);
  FillCodes(QualityBox, qualities_, qualities,
            [](int16_t c) { return c > 0 ? os::Format(u"%d dpi", int(c)) : NameOf(kQualities, c, u"%d"); },
            mode_.dmPrintQuality);
  ColorBox->SetChecked(mode_.dmColor == DMCOLOR_COLOR);
  // Only what the driver honours can be chosen.
  uint32_t f = mode_.dmFields;
  PaperBox->SetEnabled(f & DM_PAPERSIZE);
  SourceBox->SetEnabled(f & DM_DEFAULTSOURCE);
  OrientationBox->SetEnabled(f & DM_ORIENTATION);
  DuplexBox->SetEnabled(f & DM_DUPLEX);
  QualityBox->SetEnabled(f & DM_PRINTQUALITY);
  ColorBox->SetEnabled(f & DM_COLOR);
  // Collation is always offered, whatever the driver's fields.
  CollateBox->SetEnabled(true);
  filling_ = false;
}

void TPrintDialogForm::ReadMode() {
  auto pick = [](TComboBox* box, const std::vector<int16_t>& list, int16_t& field) {
    int i = box->ItemIndex();
    // An empty or out-of-range selection leaves the field as it was.
    if (i >= 0 && size_t(i) < list.size()) field = list[size_t(i)];
  };
  pick(PaperBox, papers_, mode_.dmPaperSize);
  pick(SourceBox, sources_, mode_.dmDefaultSource);
  pick(OrientationBox, orientations_, mode_.dmOrientation);
  pick(DuplexBox, duplexes_, mode_.dmDuplex);
  pick(QualityBox, qualities_, mode_.dmPrintQuality);
  // Colour is always written, whether or not the driver honours it.
  mode_.dmColor = ColorBox->Checked() ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
}

bool TPrintDialogForm::CheckInput() {
  // Reports the problem, puts the cursor in the offending edit with its text selected, and makes
  // the close fail.
  auto refuse = [this](TEdit* edit, const String& text) {
    gui::ShowMessageBox(Widget(), text, kCaption, MB_OK | MB_ICONEXCLAMATION);
    if (edit->CanFocus()) edit->SetFocus();
    edit->SelectAll();
    return false;
  };
  // Blanks around a number are allowed.
  auto number = [](TEdit* edit, int64_t& value) { return os::TryStrToInt(os::Trim(edit->Text()), value); };
  int64_t value = 0;
  if (PagesButton->Checked()) {
    int64_t from = 0, to = 0;
    // From and To are checked alike, From first: with pages 1 to 10, "0" in From is refused before
    // To is read.
    for (auto [edit, target] : {std::pair{FromEdit, &from}, std::pair{ToEdit, &to}}) {
      if (!number(edit, value)) return refuse(edit, os::Format(kNotANumber, edit->Text()));
      if (value < min_page_ || value > max_page_)
        return refuse(edit, os::Format(kPageOutOfRange, min_page_, max_page_));
      *target = value;
    }
    // Each end may be in range while the range is reversed, e.g. From 5 and To 3.
    if (from > to) return refuse(FromEdit, kFromAfterTo);
  }
  if (!number(CopiesEdit, value)) return refuse(CopiesEdit, os::Format(kNotANumber, CopiesEdit->Text()));
  // Copies are checked whatever range is chosen.
  if (value < 1 || value > kMaxCopies) return refuse(CopiesEdit, os::Format(kCopiesOutOfRange, 1, kMaxCopies));
  return true;
}

void TPrintDialogForm::Store(TPrintDlg& record) const {
  // ReadMode updates mode_, so this const method writes through a non-const view of the form.
  auto* self = const_cast<TPrintDialogForm*>(this);
  self->ReadMode();
  int64_t value = 0;
  // These four flags are recomputed from the controls; every other flag passes through unchanged.
  uint32_t flags = flags_ & ~(PD_SELECTION | PD_PAGENUMS | PD_COLLATE | PD_PRINTTOFILE);
  if (PagesButton->Checked()) {
    flags |= PD_PAGENUMS;
    // Page numbers are written only if they parse, which CheckInput has made sure of on OK.
    if (os::TryStrToInt(os::Trim(FromEdit->Text()), value)) record.nFromPage = uint16_t(value);
    if (os::TryStrToInt(os::Trim(ToEdit->Text()), value)) record.nToPage = uint16_t(value);
  } else if (SelectionButton->Checked()) {
    flags |= PD_SELECTION;
  }
  if (CollateBox->Checked()) flags |= PD_COLLATE;
  // A hidden print-to-file box never sets the flag, whatever its check.
  if (PrintToFileBox->Visible() && PrintToFileBox->Checked()) flags |= PD_PRINTTOFILE;
  record.Flags = flags;
  if (os::TryStrToInt(os::Trim(CopiesEdit->Text()), value)) record.nCopies = uint16_t(value);
  int index = ChosenPrinter();
  // Without a printer, DevMode and DevNames stay as the caller gave them.
  if (index < 0) return;
  TDeviceMode mode = mode_;
  mode.DeviceName = printers_[size_t(index)].Device;
  // The device mode carries the same copy count and collation as the record.
  mode.dmCopies = int16_t(record.nCopies);
  mode.dmCollate = CollateBox->Checked() ? DMCOLLATE_TRUE : DMCOLLATE_FALSE;
  record.DevMode = mode;
  record.DevNames = TDevNames{printers_[size_t(index)].Driver, printers_[size_t(index)].Device,
                              printers_[size_t(index)].Port};
}

bool PrintDlg(TPrintDlg& record) {
  // The record's printer if it names one, else the program's printer.
  TPrinter& printer = record.Printer ? *record.Printer : *Printer();
  TPrintDialogForm form(printer, record);
  QScreen* screen = QGuiApplication::primaryScreen();
  // A fixed area stands in when there is no primary screen.
  QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  QPoint at = gui::PrintDialogPosition(area, QSize(form.Width(), form.Height()));
  form.SetBounds(at.x(), at.y(), form.Width(), form.Height());
  // Keeps the bounds just set instead of letting the form place itself.
  form.SetPosition(poDesigned);
  // OnInitDialog gets the form once it is shown, so it can adjust the controls.
  if (record.OnInitDialog) form.SetOnShow([&record, &form](TObject*) { record.OnInitDialog(form); });
  TModalResult result = mrNone;
  try {
    result = form.ShowModal();
  } catch (...) {
    // OnDestroy runs whether ShowModal returns or throws; the exception then goes on to the
    // caller.
    if (record.OnDestroy) record.OnDestroy();
    throw;
  }
  if (record.OnDestroy) record.OnDestroy();
  // Cancel or any other result leaves the record as it was.
  if (result != mrOk) return false;
  form.Store(record);
  return true;
}
