/*
 * Builds the about box from two lowered panels. The upper panel holds the icon, the program lines
 * and two clickable links; the lower one holds five caption and value rows about the machine. The
 * value rows, and the enabled state of the system information button, are filled again on every
 * showing from a system probe. That probe also measures the processor clock against a monotonic
 * timer. Clicking a link hands it to the shell, and double-clicking Label3 opens Form8 modally.
 */
#include "app/Form7.h"

#include "app/Form8.h"
#include "app/RegisterResources.h"
#include "platform/gui/GuiShell.h"
#include "platform/os/FormatSettings.h"

TForm7* Form7 = nullptr;

namespace {

// The value column starts at 129, so each caption label gets the 121 pixels between its left of 8
// and that column.
constexpr int kPanelWidth = 282;
constexpr int kValueLeft = 129;
constexpr int kValueWidth = 145;

// The version record's family name; an id of no known family has none.
String PlatformName(uint32_t Id) {
  switch (Id) {
    case os::kPlatformWin3x: return u"Win 3.x";
    case os::kPlatformWin9x: return u"Win 9x";
    case os::kPlatformWinNT: return u"Win NT";
    case os::kPlatformLinux: return u"Linux";
    default: return String();
  }
}

// Returns what TryFormatV wrote into text, using the default format settings.
String Formatted(std::u16string_view Template, const std::vector<os::FormatArg>& Args) {
  String text;
  TryFormatV(Template, Args, text, DefaultFormatSettings());
  return text;
}

}  // namespace

TForm7::TForm7(TComponent* Owner) : TForm(Owner) {
  SetName(u"Form7");
  SetCaption(u" Névjegy:");
  SetBorderStyle(bsSingle);
  SetBorderIcons({biSystemMenu});
  SetPosition(poScreenCenter);
  SetClientWidth(298);
  SetClientHeight(364);
  SetShowHint(true);

  // AutoSize is off and the height is fixed at 16, so the given width and alignment hold whatever
  // the caption.
  auto label = [this](TWinControl* Parent, const char16_t* Name, int Left, int Top, int Width, const String& Caption,
                      TAlignment Alignment) {
    TLabel* l = gui::Place<TLabel>(this, Parent, Left, Top, Width, 16);
    l->SetName(Name);
    l->SetAutoSize(false);
    l->SetAlignment(Alignment);
    l->SetCaption(Caption);
    return l;
  };
  // In the hint, the text before '|' is the short hint and the text after it is the long one.
  auto link = [](TLabel* Link, const String& Hint) {
    Link->SetCursor(crHandPoint);
    Link->SetHint(Hint);
    Link->Font()->SetColor(clBlue);
    Link->Font()->SetStyle({fsUnderline});
  };

  Panel1 = gui::Place<TPanel>(this, this, 8, 8, kPanelWidth, 196);
  Panel1->SetName(u"Panel1");
  Panel1->SetBevelOuter(bvLowered);
  Image1 = gui::Place<TImage>(this, Panel1, 10, 10, 32, 32);
  Image1->SetName(u"Image1");
  morvint::InitResources();
  Image1->Picture()->LoadFromResource(u":/morvint/pictures/Form7Image1.png");
  Label1 = label(Panel1, u"Label1", 0, 12, kPanelWidth, u"Morvintódok jegyzéke", taCenter);
  Label1->Font()->SetStyle({fsBold});
  Label1->Font()->SetHeight(-15);
  Label1->SetHeight(20);
  Label2 = label(Panel1, u"Label2", 0, 34, kPanelWidth, u"V2.0.0.0", taCenter);
  // Both lines run across the panel, over the icon at its left.
  Label1->SetTransparent(true);
  Label2->SetTransparent(true);
  Label3 = label(Panel1, u"Label3", 0, 62, kPanelWidth, u"Készítették: a Morvint fejlesztői", taCenter);
  Label4 = label(Panel1, u"Label4", 0, 88, kPanelWidth, u"A kódlisták forrása:", taCenter);
  Label5 = label(Panel1, u"Label5", 0, 106, kPanelWidth, u"Központi Statisztikai Hivatal", taCenter);
  Label6 = label(Panel1, u"Label6", 0, 124, kPanelWidth, u"1024 Budapest, Keleti Károly u. 5–7.", taCenter);
  Label7 = label(Panel1, u"Label7", 0, 150, kPanelWidth, u"E-mail küldése", taCenter);
  link(Label7, u"E-mail küldése|E-mail küldése a szerzőnek !");
  Label18 = label(Panel1, u"Label18", 0, 170, kPanelWidth, u"www.ksh.hu", taCenter);
  link(Label18, u"Cím behívása|Cím behívása böngésző programba !");

  Panel2 = gui::Place<TPanel>(this, this, 8, 212, kPanelWidth, 108);
  Panel2->SetName(u"Panel2");
  Panel2->SetBevelOuter(bvLowered);
  const char16_t* captions[] = {u"Operációs rendszer:", u"Processzor típusa:", u"Processzor sebessége:",
                                u"Fizikai memória:", u"Memória használatban:"};
  const char16_t* captionNames[] = {u"Label8", u"Label9", u"Label10", u"Label11", u"Label12"};
  const char16_t* valueNames[] = {u"Label13", u"Label14", u"Label15", u"Label16", u"Label17"};
  TLabel** captionLabels[] = {&Label8, &Label9, &Label10, &Label11, &Label12};
  TLabel** valueLabels[] = {&Label13, &Label14, &Label15, &Label16, &Label17};
  // Rows are 19 pixels apart from a top of 10; for example, the fifth row (i = 4) sits at 86.
  for (int i = 0; i < 5; ++i) {
    const int top = 10 + i * 19;
    *captionLabels[i] = label(Panel2, captionNames[i], 8, top, kValueLeft - 8, captions[i], taLeftJustify);
    *valueLabels[i] = label(Panel2, valueNames[i], kValueLeft, top, kValueWidth, String(), taRightJustify);
  }

  BitBtn1 = gui::Place<TBitBtn>(this, this, 8, 330, 137, 26);
  BitBtn1->SetName(u"BitBtn1");
  BitBtn1->SetCaption(u"Befejezés");
  BitBtn1->SetHint(u"Befejezés !");
  BitBtn2 = gui::Place<TBitBtn>(this, this, 153, 330, 137, 26);
  BitBtn2->SetName(u"BitBtn2");
  BitBtn2->SetCaption(u"MS Info");
  BitBtn2->SetHint(u"Rendszerinformáció megjelenítése !");
  // The button starts disabled; FormShow enables it only when the tool exists.
  BitBtn2->SetEnabled(false);

  probe_ = std::make_unique<os::LinuxSystemProbe>();

  SetOnShow([this](TObject* Sender) { FormShow(Sender); });
  BitBtn1->SetOnClick([this](TObject* Sender) { BitBtn1Click(Sender); });
  BitBtn2->SetOnClick([this](TObject* Sender) { BitBtn2Click(Sender); });
  Label3->SetOnDblClick([this](TObject* Sender) { Label3DblClick(Sender); });
  Label7->SetOnClick([this](TObject* Sender) { Label7Click(Sender); });
  Label18->SetOnClick([this](TObject* Sender) { Label18Click(Sender); });
}

TForm7::~TForm7() {
  if (Form7 == this) Form7 = nullptr;
}

// Reads the time stamp counter, waits about 500 ms, then reads it again, timing the wait with the
// monotonic clock. For example, 1,500,000,000 ticks over 500,000,000 ns gives 3.0 × 1000 = 3000
// MHz.
double TForm7::MeasureClock() {
  os::SystemProbe& probe = *probe_;
  // A short first sleep before the first reading.
  probe.Sleep(10);
  uint64_t first = 0, last = 0;
  // If the counter cannot be read, the kernel's reported clock is used instead.
  if (!probe.ReadTimeStampCounter(first)) return probe.KernelClockMHz();
  const uint64_t start = probe.MonotonicNanoseconds();
  probe.Sleep(500);
  const uint64_t end = probe.MonotonicNanoseconds();
  // The same fallback applies when the second reading fails, when the counter went backwards, or
  // when no time passed.
  if (!probe.ReadTimeStampCounter(last) || last < first || end <= start) return probe.KernelClockMHz();
  // Ticks per microsecond are MHz.
  return double(last - first) * 1000.0 / double(end - start);
}

void TForm7::FormShow(TObject*) {
  // All values are re-read on each showing, so they follow the machine's current state.
  const os::TOSVersionInfo version = probe_->Version();
  Label13->SetCaption(Formatted(u"%s  (%d.%d.%d)", {PlatformName(version.PlatformId), version.MajorVersion,
                                                    version.MinorVersion, version.BuildNumber}));

  const os::TMemoryStatus memory = probe_->MemoryStatus();
  // Total physical memory is shown in KB, grouped by the default settings' thousands separator;
  // for example, 8,589,934,592 bytes becomes 8,388,608 KB.
  Label16->SetCaption(FormatFloat(u"#,###\" KB\"", double(memory.TotalPhys) / 1024.0, DefaultFormatSettings()));
  // "%%" gives a literal percent sign after the load figure.
  Label17->SetCaption(Formatted(u"%d %%", {memory.MemoryLoad}));

  // The measurement blocks showing the box for about half a second.
  Label15->SetCaption(Formatted(u"%f MHz", {MeasureClock()}));

  const os::TSystemInfo processor = probe_->SystemInfo();
  Label14->SetCaption(Formatted(u"%d  Rev. %d", {processor.ProcessorType, processor.ProcessorRevision}));

  // Whether the button is enabled follows whether the tool exists at each showing.
  BitBtn2->SetEnabled(probe_->FileExists(kSystemInformationTool));
}

void TForm7::BitBtn1Click(TObject*) { Close(); }

void TForm7::BitBtn2Click(TObject*) {
  // Asked again: a tool removed since the box was shown is not looked for
  // anywhere else.
  if (probe_->FileExists(kSystemInformationTool))
    ShellExecute(Widget(), u"open", kSystemInformationTool, u"", u"", SW_SHOWNORMAL);
}

// Double-clicking the authors' line opens Form8 modally.
void TForm7::Label3DblClick(TObject*) { Form8->ShowModal(); }

// The mail link is handed to the shell's default handler.
void TForm7::Label7Click(TObject*) { ShellExecute(Widget(), u"open", kMailLink, u"", u"", SW_SHOWNORMAL); }

// The web address is handed to the shell, which opens it in the default browser.
void TForm7::Label18Click(TObject*) { ShellExecute(Widget(), u"open", kWebLink, u"", u"", SW_SHOWNORMAL); }
