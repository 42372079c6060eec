/*
 * Adds the navigator to the shared table window and reorders the tabs: navigator, close button,
 * search box. The filter button moves to 256, right of the navigator, which ends at 244. Showing
 * resets the first order, the count and the search box.
 */
#include "app/MaintenanceForm.h"

#include "platform/gui/GuiApplication.h"

TMaintenanceForm::TMaintenanceForm(TComponent* Owner, TTableFormDesign Layout)
    : TTableForm(Owner, std::move(Layout)) {
  DBNavigator1 = gui::Place<TDBNavigator>(this, Panel1, 4, 8, 240, 25);
  DBNavigator1->SetName(u"DBNavigator1");
  DBNavigator1->SetDataSource(Design().Source);
  DBNavigator1->SetConfirmDelete(false);
  DBNavigator1->SetShowHint(true);
  DBNavigator1->SetHints({u"Első rekord|Első rekord !", u"Előző rekord|Előző rekord !",
                          u"Következő rekord|Következő rekord !", u"Utolsó rekord|Utolsó rekord !",
                          u"Új rekord|Új rekord !", u"Rekord törlése|Rekord törlése !",
                          u"Rekord szerkesztése|Rekord szerkesztése !", u"Rekord tárolása|Rekord tárolása !",
                          u"Elvetés|Elvetés !", u"Frissítés|Frissítés !"});
  DBNavigator1->SetTabStop(true);
  DBNavigator1->SetTabOrder(0);
  BitBtn1->SetTabOrder(1);
  Edit1->SetTabOrder(2);
  PlaceFilterButton(256);
  SpeedButton1->SetHint(u"Szűrés|Megjelenített adatok körének szűrése !");

  // The grid's current options are copied and only the delete question is dropped, so every other
  // option the base set survives.
  TDBGridOptions options = DBGrid1->Options();
  options.Exclude(dgConfirmDelete);
  DBGrid1->SetOptions(options);

  BitBtn1->SetOnClick([this](TObject* Sender) { BitBtn1Click(Sender); });
  SetOnShow([this](TObject* Sender) { FormShow(Sender); });
  SetOnCloseQuery([this](TObject* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); });
}

void TMaintenanceForm::FormShow(TObject*) {
  SelectFirstOrder();
  ShowRecordCount();
  EmptySearchBox();
  MarkFirstOrder();
}

void TMaintenanceForm::FormCloseQuery(TObject*, bool& CanClose) {
  // A closed table, or one neither editing nor inserting, has nothing to post, and CanClose keeps
  // the value it came in with.
  if (!TableOpen()) return;
  const TDataSetState state = Table()->State();
  if (state != dsEdit && state != dsInsert) return;
  try {
    Table()->Post();
  } catch (...) {
    // Clearing CanClose keeps the window open after the failed post; the exception goes to the
    // application's handler instead of leaving the close query.
    CanClose = false;
    Application()->HandleException(this);
  }
}

void TMaintenanceForm::BitBtn1Click(TObject*) { Close(); }
