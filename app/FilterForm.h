// The design of the register's filter windows (`TForm6`, `TForm16`,
// `TForm21`): two rows of field, operator, value and connector from which
// the window builds a condition (FilterCondition.h), a memo that shows it,
// and "Beállít", which hands the memo's condition to the table as its filter
// and switches the filter on or off by the radio buttons. The table's two
// other windows then show the new record count.
//
// The memo is editable: what the user types there is a condition of their
// own in the data set's filter language, applied as it stands; the memo is
// built again whenever the focus enters or leaves a row control. A condition
// the data set refuses is said in a message box and leaves the table
// unfiltered.
//
// The rows and the memo keep their texts between showings (the window lives
// as long as the program) until "Alaphelyzet" empties them.
#pragma once

#include <functional>
#include <vector>

#include "app/FilterCondition.h"
#include "app/TableForm.h"

struct TFilterFormDesign {
  String Name;
  String Caption;
  TZelTable* Table;
  std::vector<TFilterField> Fields;
  // The table's maintenance and search windows, whose counts follow an
  // apply; read when needed, as they may be made after this window.
  std::function<TTableForm*()> Maintenance;
  std::function<TTableForm*()> Search;
};

// The field lists: the code tables' two columns, the crosswalk's four.
std::vector<TFilterField> CodeTableFilterFields();
std::vector<TFilterField> CrosswalkFilterFields();

class TFilterForm : public TForm {
 public:
  ~TFilterForm() override;

  TPanel* Panel1;
  TBitBtn* BitBtn2;
  TBitBtn* BitBtn3;
  TLabel* Label1;
  TLabel* Label2;
  TBitBtn* BitBtn1;
  TLabel* Label3;  // "1."
  TLabel* Label4;  // "2."
  TComboBox* ComboBox1;
  TComboBox* ComboBox2;
  TEdit* Edit1;
  TComboBox* ComboBox3;
  TComboBox* ComboBox4;
  TComboBox* ComboBox5;
  TEdit* Edit2;
  TComboBox* ComboBox6;
  TGroupBox* GroupBox1;
  TMemo* Memo1;
  TPanel* Panel2;
  TRadioButton* RadioButton1;
  TRadioButton* RadioButton2;

  void ComboBox1Enter(TObject* Sender);
  void ComboBox1KeyPress(TObject* Sender, char16_t& Key) { NextOnEnter(ComboBox1, Key); }
  void ComboBox2KeyPress(TObject* Sender, char16_t& Key) { NextOnEnter(ComboBox2, Key); }
  void Edit1KeyPress(TObject* Sender, char16_t& Key) { NextOnEnter(Edit1, Key); }
  void ComboBox3KeyPress(TObject* Sender, char16_t& Key) { NextOnEnter(ComboBox3, Key); }
  void ComboBox4KeyPress(TObject* Sender, char16_t& Key) { NextOnEnter(ComboBox4, Key); }
  void ComboBox5KeyPress(TObject* Sender, char16_t& Key) { NextOnEnter(ComboBox5, Key); }
  void Edit2KeyPress(TObject* Sender, char16_t& Key) { NextOnEnter(Edit2, Key); }
  void ComboBox6KeyPress(TObject* Sender, char16_t& Key) { NextOnEnter(ComboBox6, Key); }
  void FormShow(TObject* Sender);
  void BitBtn2Click(TObject* Sender);
  void BitBtn3Click(TObject* Sender);
  void BitBtn1Click(TObject* Sender);

  TZelTable* Table() const { return design_.Table; }
  const TFilterFormDesign& Design() const { return design_; }

 protected:
  TFilterForm(TComponent* Owner, TFilterFormDesign Layout);

 private:
  void BuildTopPanel();
  void BuildRows();
  void BuildConditionBox();
  TComboBox* AddCombo(const char16_t* Name, int Left, int Top, int Width, const std::vector<String>& Items);
  void NextOnEnter(TWinControl* Control, char16_t Key);
  std::vector<String> MemoLines() const;
  // Label2 of the table's maintenance and search windows.
  void ShowRecordCounts();

  TFilterFormDesign design_;
  // The lines the rows last gave, and the memo's lines as it shows them. A
  // value may hold a line break (pasted into its box), which the memo can
  // only show as two lines; while the memo still shows what the rows gave,
  // "Beállít" applies the lines as built, so the value reaches the table as
  // it was typed.
  std::vector<String> built_;
  std::vector<String> shown_;
};
