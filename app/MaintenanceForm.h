// The design of the register's maintenance windows (`TForm2`, `TForm11`,
// `TForm17`): the table window with a navigator that inserts, deletes,
// edits, posts, cancels and refreshes, and a grid and memo that edit the
// current record.
//
// The navigator does not ask before a delete: the data module asks, once.
// For the same reason the grid leaves out its own Ctrl+Del question.
//
// Closing the window (its button or the close box) while the table is
// editing or inserting posts the pending record, as leaving the row would;
// otherwise the change would wait unseen until the next search anywhere
// posted it, or be lost at exit. A post that fails is shown and the window
// stays open with the user's values, to be corrected or cancelled.
#pragma once

#include "app/TableForm.h"

class TMaintenanceForm : public TTableForm {
 public:
  TDBNavigator* DBNavigator1;

  void FormShow(TObject* Sender);
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  void BitBtn1Click(TObject* Sender);

 protected:
  TMaintenanceForm(TComponent* Owner, TTableFormDesign Layout);
};
