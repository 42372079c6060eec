/*
 * Builds the '03 table's filter window over tbl_03 with the code-table fields.
 */
#include "app/Form6.h"

#include "app/DataModule10.h"
#include "app/Form2.h"
#include "app/Form5.h"

TForm6* Form6 = nullptr;

// After an apply, the record counts go to Form2 and Form5, which are read at call time.
TForm6::TForm6(TComponent* Owner)
    : TFilterForm(Owner, {u"Form6", u" Megjelenítendő adatok szűrése - Morvintód '03:", TheDataModule10().tbl_03, CodeTableFilterFields(),
                          []() -> TTableForm* { return Form2; }, []() -> TTableForm* { return Form5; }}) {}

TForm6::~TForm6() {
  if (Form6 == this) Form6 = nullptr;
}
