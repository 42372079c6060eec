// What the register's maintenance and search windows share: a window over
// one table of the data module, with a top panel (the record count, the
// filter button, the search box and "Befejezés") and a lower panel (the
// grid, and in the code tables' windows the description memo).
//
// The search box searches incrementally: every change of its text moves the
// table to the first record at or after the text in the current order (the
// last record when there is none). Its popup menu switches between the
// window's two orders; the first one (code order) is where every showing
// starts. The text is a key value and never a condition, so no character
// typed there changes what is searched.
//
// A window whose table could not be opened shows an empty grid and the count
// "0"; its search box and order switch do nothing, as the start-up has
// already said why.
#pragma once

#include <functional>
#include <vector>

#include "engine/client/ZelDataSet.h"
#include "platform/data/DataSource.h"
#include "platform/gui/GuiButtons.h"
#include "platform/gui/GuiDBCtrls.h"
#include "platform/gui/GuiDBGrids.h"
#include "platform/gui/GuiExtCtrls.h"
#include "platform/gui/GuiForms.h"
#include "platform/gui/GuiMenus.h"
#include "platform/gui/GuiStdCtrls.h"

// One search order of a window: the popup item's caption, the index and the
// search box's limit.
struct TTableFormOrder {
  String Caption;
  String IndexName;
  int MaxLength;
};

// One grid column: field, title, width in pixels; Centred centres the
// values (the title is centred for every code column).
struct TTableFormColumn {
  String FieldName;
  String Title;
  int Width;
  bool CentredTitle;
  bool CentredValues;
};

// What sets one window of a family apart from the others.
struct TTableFormDesign {
  String Name;
  String Caption;
  int ClientWidth;
  TZelTable* Table;
  TDataSource* Source;
  TTableFormOrder First;
  TTableFormOrder Second;
  std::vector<TTableFormColumn> Columns;
  // "Leírás:" and the memo on LEIRAS beside the grid.
  bool Description;
};

// The designs of the register's tables, from the data module's tables:
// the two code tables ("KOD"/"INDMN", memo) and the crosswalk
// ("KOD03"/"KOD08", four columns, no memo).
TTableFormDesign CodeTableDesign(const String& Name, const String& Caption, int ClientWidth, TZelTable* Table,
                                 TDataSource* Source);
TTableFormDesign CrosswalkDesign(const String& Name, const String& Caption, TZelTable* Table, TDataSource* Source);

class TTableForm : public TForm {
 public:
  ~TTableForm() override;

  TPanel* Panel1;
  TPanel* Panel2;
  TSpeedButton* SpeedButton1;
  TLabel* Label1;
  TLabel* Label2;
  TEdit* Edit1;
  TBitBtn* BitBtn1;
  TDBGrid* DBGrid1;
  TLabel* Label3;    // null in the crosswalk's windows
  TDBMemo* DBMemo1;  // null in the crosswalk's windows
  TPopupMenu* PopupMenu1;
  TMenuItem* Kd1;
  TMenuItem* N1;
  TMenuItem* Magyar1;

  void Edit1Change(TObject* Sender);
  void Edit1KeyPress(TObject* Sender, char16_t& Key);
  void Kd1Click(TObject* Sender);
  void Magyar1Click(TObject* Sender);
  // Shows the table's filter window modally.
  void SpeedButton1Click(TObject* Sender);

  TZelTable* Table() const { return table_; }
  const TTableFormDesign& Design() const { return design_; }
  // Label2 := the table's RecordCount ("0" while the table is closed).
  void ShowRecordCount();

 protected:
  TTableForm(TComponent* Owner, TTableFormDesign Layout);

  // The steps the two families' show handlers run in their own orders.
  void SelectFirstOrder();
  void EmptySearchBox();
  void MarkFirstOrder();
  bool TableOpen() const { return table_ && table_->Active(); }

  // Where the top panel's left part ends: the navigator or the print button
  // stand before the filter button.
  void PlaceFilterButton(int Left);
  // The table's filter window, looked up when the button is clicked: it is
  // made after this window.
  void SetFilterWindow(std::function<TCustomForm*()> Window) { filterWindow_ = std::move(Window); }

 private:
  void BuildTopPanel();
  void BuildLowerPanel();
  void BuildPopup();

  TTableFormDesign design_;
  TZelTable* table_;
  std::function<TCustomForm*()> filterWindow_;
};
