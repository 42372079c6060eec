// The design of the register's search windows (`TForm5`, `TForm14`,
// `TForm20`): the table window without a navigator and without editing.
// The grid and memo only show; typing, Ins, Ctrl+Del and Down at the last
// record change nothing. The code tables' windows also carry the print
// button `SpeedButton2`.
//
// "Befejezés" puts the table back in code order before it closes; the close
// box leaves the order last chosen until the next showing resets it.
//
// The print button previews the current record in the table's record
// report. For the preview's time the table is filtered to the record's
// code, compared exactly (a code ending in "*" is no prefix here), so every
// window on the table shows that one record; the button stays disabled
// until the preview is closed. However the preview ends, the table gets
// its earlier filter text, options and on/off state back, the one-record
// filter switched off first: an earlier text the table had refused is then
// only kept, never applied, and the table is left usable.
#pragma once

#include <functional>

#include "app/TableForm.h"

class TBrisaRep;

class TSearchForm : public TTableForm {
 public:
  TSpeedButton* SpeedButton2;  // null in the crosswalk's window

  void FormShow(TObject* Sender);
  void BitBtn1Click(TObject* Sender);
  // Previews the current record (the code tables' windows).
  void SpeedButton2Click(TObject* Sender);

 protected:
  // Printable: the window has the print button.
  TSearchForm(TComponent* Owner, TTableFormDesign Layout, bool Printable);

  // The table's record report, looked up when the button is clicked: it is
  // made after this window.
  void SetRecordReport(std::function<TBrisaRep*()> Report) { report_ = std::move(Report); }

 private:
  // The record's one-record filter: the code as a text literal.
  static String RecordFilter(const String& Code);

  std::function<TBrisaRep*()> report_;
};
