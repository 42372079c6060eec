/*
 * Builds the '03 table's maintenance window from the shared code-table design over tbl_03 and
 * dsr_03.
 */
#include "app/Form2.h"

#include "app/DataModule10.h"
#include "app/Form6.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(TComponent* Owner)
    : TMaintenanceForm(Owner, CodeTableDesign(u"Form2", u" Morvintód '03 adatok karbantartása:", 761, TheDataModule10().tbl_03, TheDataModule10().dsr_03)) {
  // Form6 is read at call time, so its creation order does not matter here.
  SetFilterWindow([]() -> TCustomForm* { return Form6; });
}

TForm2::~TForm2() {
  if (Form2 == this) Form2 = nullptr;
}
