// The About box: the program's name and version, the credits with their
// links, and a short report of the machine measured at every showing
// (system, processor, clock, memory, load). Double-clicking the author line
// shows the picture window; "MS Info" starts the system-information tool
// where there is one.
//
// The report is read through a system probe: the Linux one in the
// program, a fixed one in tests. Its figures are formatted with the
// process's format settings, which stand for the user's locale. The clock
// is measured with the time-stamp counter over a half-second sleep at the
// process's own priority: raising it to real time for the measurement
// could starve the machine, and the counter's ticks are divided by the time
// that really passed, so a sleep that runs long does not skew the figure.
#pragma once

#include <memory>

#include "platform/gui/GuiButtons.h"
#include "platform/gui/GuiExtCtrls.h"
#include "platform/gui/GuiForms.h"
#include "platform/gui/GuiStdCtrls.h"
#include "platform/os/OsSystemProbe.h"

class TForm7 : public TForm {
 public:
  explicit TForm7(TComponent* Owner);
  ~TForm7() override;

  // Credits.
  TPanel* Panel1;
  TImage* Image1;
  TLabel* Label1;
  TLabel* Label2;
  TLabel* Label3;
  TLabel* Label4;
  TLabel* Label5;
  TLabel* Label6;
  TLabel* Label7;
  TLabel* Label18;
  // System report: captions and values.
  TPanel* Panel2;
  TLabel* Label8;
  TLabel* Label9;
  TLabel* Label10;
  TLabel* Label11;
  TLabel* Label12;
  TLabel* Label13;
  TLabel* Label14;
  TLabel* Label15;
  TLabel* Label16;
  TLabel* Label17;
  TBitBtn* BitBtn1;
  TBitBtn* BitBtn2;

  void FormShow(TObject* Sender);
  void BitBtn1Click(TObject* Sender);
  void BitBtn2Click(TObject* Sender);
  void Label3DblClick(TObject* Sender);
  void Label7Click(TObject* Sender);
  void Label18Click(TObject* Sender);

  os::SystemProbe& SystemProbe() { return *probe_; }
  void SetSystemProbe(std::unique_ptr<os::SystemProbe> Probe) { probe_ = std::move(Probe); }

 private:
  // The processor's clock in MHz.
  double MeasureClock();

  std::unique_ptr<os::SystemProbe> probe_;
};

// Where the system-information tool lives on the platform it was made for.
constexpr const char16_t* kSystemInformationTool =
    u"C:\\Program Files\\Common Files\\Microsoft Shared\\MSINFO\\Msinfo32.exe";
// What the two links open: a new message with no fixed recipient, and the
// public site of the office the code lists come from.
constexpr const char16_t* kMailLink = u"mailto:?subject=Morvint";
constexpr const char16_t* kWebLink = u"https://www.ksh.hu";

// Set while the About box exists.
extern TForm7* Form7;
