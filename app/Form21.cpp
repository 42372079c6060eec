/*
 * Builds the crosswalk's filter window over tbl_0308 with the crosswalk's four fields.
 */
#include "app/Form21.h"

#include "app/DataModule10.h"
#include "app/Form17.h"
#include "app/Form20.h"

TForm21* Form21 = nullptr;

// Counts after an apply go to Form17 and Form20, looked up through lambdas so either window may be
// created later.
TForm21::TForm21(TComponent* Owner)
    : TFilterForm(Owner, {u"Form21", u" Morvintód '03 - '08 Fordítókulcs - Megjelenítendő adatok szűrése:", TheDataModule10().tbl_0308, CrosswalkFilterFields(),
                          []() -> TTableForm* { return Form17; }, []() -> TTableForm* { return Form20; }}) {}

TForm21::~TForm21() {
  if (Form21 == this) Form21 = nullptr;
}
