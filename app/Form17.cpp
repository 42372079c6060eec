/*
 * Builds the crosswalk's maintenance window from the crosswalk design over tbl_0308 and dsr_0308.
 */
#include "app/Form17.h"

#include "app/DataModule10.h"
#include "app/Form21.h"

TForm17* Form17 = nullptr;

TForm17::TForm17(TComponent* Owner)
    : TMaintenanceForm(Owner, CrosswalkDesign(u"Form17", u" Morvintód '03 - Morvintód '08 Fordítókulcs adatok karbantartása:", TheDataModule10().tbl_0308, TheDataModule10().dsr_0308)) {
  // Form21 is looked up when needed, so it may be created after this window.
  SetFilterWindow([]() -> TCustomForm* { return Form21; });
}

TForm17::~TForm17() {
  if (Form17 == this) Form17 = nullptr;
}
