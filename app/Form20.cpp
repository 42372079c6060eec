/*
 * Builds the crosswalk's search window over tbl_0308 and dsr_0308, passing false where the code
 * tables' search windows pass true.
 */
#include "app/Form20.h"

#include "app/DataModule10.h"
#include "app/Form21.h"

TForm20* Form20 = nullptr;

TForm20::TForm20(TComponent* Owner)
    : TSearchForm(Owner, CrosswalkDesign(u"Form20", u" Morvintód '03 - Morvintód '08 Fordítókulcs adatok keresése:", TheDataModule10().tbl_0308, TheDataModule10().dsr_0308), false) {
  // Form21 is read at call time.
  SetFilterWindow([]() -> TCustomForm* { return Form21; });
}

TForm20::~TForm20() {
  if (Form20 == this) Form20 = nullptr;
}
