// The design of the register's search windows (`TForm5`, `TForm14`,
// `TForm20`): the table window without a navigator and without editing.
// The grid and memo only show; typing, Ins, Ctrl+Del and Down at the last
// record change nothing. The code tables' windows also carry the print
// button `SpeedButton2`.
//
// "Befejezés" puts the table back in code order before it closes; the close
// box leaves the order last chosen until the next showing resets it.
#pragma once

#include "app/TableForm.h"

class TSearchForm : public TTableForm {
 public:
  TSpeedButton* SpeedButton2;  // null in the crosswalk's window

  void FormShow(TObject* Sender);
  void BitBtn1Click(TObject* Sender);

 protected:
  // Printable: the window has the print button.
  TSearchForm(TComponent* Owner, TTableFormDesign Layout, bool Printable);
};
