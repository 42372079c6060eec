/*
 * Builds the '08 table's search window over tbl_08 and dsr_08, linking it to its filter window and
 * record report.
 */
#include "app/Form14.h"

#include "app/BrisaReport15.h"
#include "app/DataModule10.h"
#include "app/Form16.h"

TForm14* Form14 = nullptr;

TForm14::TForm14(TComponent* Owner)
    : TSearchForm(Owner, CodeTableDesign(u"Form14", u" Morvintód '08 adatok keresése:", 752, TheDataModule10().tbl_08, TheDataModule10().dsr_08), true) {
  // Both lambdas read their globals at call time, so Form16 and BrisaReport15 may be created
  // later.
  SetFilterWindow([]() -> TCustomForm* { return Form16; });
  SetRecordReport([]() -> TBrisaRep* { return BrisaReport15; });
}

TForm14::~TForm14() {
  if (Form14 == this) Form14 = nullptr;
}
