/*
 * Builds the '08 table's filter window over tbl_08 with the code-table fields.
 */
#include "app/Form16.h"

#include "app/DataModule10.h"
#include "app/Form11.h"
#include "app/Form14.h"

TForm16* Form16 = nullptr;

// After an apply, the record counts are shown in Form11 and Form14, which are read at call time so
// they can be created after this window.
TForm16::TForm16(TComponent* Owner)
    : TFilterForm(Owner, {u"Form16", u" Megjelenítendő adatok szűrése - Morvintód '08:", TheDataModule10().tbl_08, CodeTableFilterFields(),
                          []() -> TTableForm* { return Form11; }, []() -> TTableForm* { return Form14; }}) {}

TForm16::~TForm16() {
  if (Form16 == this) Form16 = nullptr;
}
