/*
 * Builds the '08 table's maintenance window from the shared code-table design over the data
 * module's tbl_08 and dsr_08.
 */
#include "app/Form11.h"

#include "app/DataModule10.h"
#include "app/Form16.h"

TForm11* Form11 = nullptr;

TForm11::TForm11(TComponent* Owner)
    : TMaintenanceForm(Owner, CodeTableDesign(u"Form11", u" Morvintód '08 adatok karbantartása:", 761, TheDataModule10().tbl_08, TheDataModule10().dsr_08)) {
  // Form16 is read when needed, so the filter window may be created after this one.
  SetFilterWindow([]() -> TCustomForm* { return Form16; });
}

TForm11::~TForm11() {
  if (Form11 == this) Form11 = nullptr;
}
