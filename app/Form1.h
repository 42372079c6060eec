// The register's main window: the only main menu, the background picture,
// the title line and a status bar that shows the hint of the menu item
// under the pointer. Showing it opens the three tables; closing it (or
// "Befejezés" in the menu) asks first.
#pragma once

#include "app/UUEncoder.h"
#include "platform/gui/GuiComCtrls.h"
#include "platform/gui/GuiExtCtrls.h"
#include "platform/gui/GuiForms.h"
#include "platform/gui/GuiMenus.h"
#include "platform/gui/GuiStdCtrls.h"

class TForm1 : public TForm {
 public:
  explicit TForm1(TComponent* Owner);
  ~TForm1() override;

  TImage* Image1;
  TLabel* Label1;
  TStatusBar* StatusBar1;
  TMainMenu* MainMenu1;
  TMenuItem* Mveletek1;
  TMenuItem* Adatkarbantarts1;
  TMenuItem* Morvintd031;
  TMenuItem* Morvintd081;
  TMenuItem* Morvintd03081;
  TMenuItem* N2;
  TMenuItem* Keress1;
  TMenuItem* Morvintd034;
  TMenuItem* Morvintd084;
  TMenuItem* Morvintd03084;
  TMenuItem* N3;
  TMenuItem* Szrs1;
  TMenuItem* Morvintd035;
  TMenuItem* Morvintd085;
  TMenuItem* Morvintd03085;
  TMenuItem* Informci1;
  TMenuItem* Lers1;
  TMenuItem* N5;
  TMenuItem* Frissts1;
  TMenuItem* Keress3;
  TMenuItem* N4;
  TMenuItem* Nvjegy1;
  TMenuItem* Keress2;
  TMenuItem* Befejezs1;
  // Encodes the lines of the update request.
  TUUEncoder* UUE;

  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void Befejezs1Click(TObject* Sender);
  void Lers1Click(TObject* Sender);
  void Nvjegy1Click(TObject* Sender);
  void Keress3Click(TObject* Sender);
  void Morvintd031Click(TObject* Sender);
  void Morvintd081Click(TObject* Sender);
  void Morvintd03081Click(TObject* Sender);
  void Morvintd034Click(TObject* Sender);
  void Morvintd084Click(TObject* Sender);
  void Morvintd03084Click(TObject* Sender);
  void Morvintd035Click(TObject* Sender);
  void Morvintd085Click(TObject* Sender);
  void Morvintd03085Click(TObject* Sender);

  // Where the description document and the updater are looked for: the
  // directory of the running program, which they ship with. Tests point it
  // elsewhere.
  const String& ProgramDirectory() const { return programDirectory_; }
  void SetProgramDirectory(const String& Directory) { programDirectory_ = Directory; }

 private:
  void BuildMenu();
  TMenuItem* AddItem(TMenuItem* Parent, const char16_t* Name, const char16_t* Caption, const char16_t* Hint);
  // The exit question; true on Yes.
  bool ConfirmExit();

  String programDirectory_;
};

// Set while the main window exists.
extern TForm1* Form1;
