/*
 * Builds the '03 table's search window over tbl_03 and dsr_03, with its filter window and record
 * report.
 */
#include "app/Form5.h"

#include "app/BrisaReport9.h"
#include "app/DataModule10.h"
#include "app/Form6.h"

TForm5* Form5 = nullptr;

TForm5::TForm5(TComponent* Owner)
    : TSearchForm(Owner, CodeTableDesign(u"Form5", u" Morvintód '03 adatok keresése:", 752, TheDataModule10().tbl_03, TheDataModule10().dsr_03), true) {
  // Form6 and BrisaReport9 are read at call time, so they may be created after this window.
  SetFilterWindow([]() -> TCustomForm* { return Form6; });
  SetRecordReport([]() -> TBrisaRep* { return BrisaReport9; });
}

TForm5::~TForm5() {
  if (Form5 == this) Form5 = nullptr;
}
