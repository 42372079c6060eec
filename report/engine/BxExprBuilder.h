// The expression builder and the editor of expression environments: the
// windows a report designer composes expressions in.
//
// `TBxExpressionBuilder` builds an expression text from data fields, library
// functions with their arguments, environment variables and operators, and
// evaluates it on the spot (Validate). Its pages lie on top of each other;
// a sub-page (data field, function, parameters, variable) is brought to the
// front and waits in a local event loop of the user-interface thread until
// its OK or Cancel, or until the window closes (every waiting loop then ends
// as cancelled) or `Cancelled` is set. A builder runs modally, or embedded
// in a parent form at 0, 0 without a border; the "..." of a function
// argument runs a nested, embedded builder whose loop nests in the outer one.
//
// `TBxEnvironmentEditor` shows a report's environment, or the process-wide
// one, in a grid whose name and expression cells edit the entries.
//
// `ListDataSets` names the data sets an expression may refer to.
#pragma once

#include <functional>
#include <vector>

#include "platform/gui/GuiForms.h"
#include "platform/gui/GuiStdCtrls.h"

class TBxEvEnvironment;
class TButton;
class TDataSet;
class TGroupBox;
class TLabel;
class TListBox;
class TPanel;
class TRadioButton;
class TScrollBox;
class TStringGrid;

// The expression edit: several lines, wrapping, never scrolling sideways,
// so that a long expression stays in view.
class TWordWrapEdit : public TMultiLineEdit {
 public:
  using TMultiLineEdit::TMultiLineEdit;
};

// A data set an expression may name, with the name it is listed under.
struct TBxNamedDataSet {
  String Name;
  TDataSet* DataSet = nullptr;
};

// The data sets of `form`: its owned components in order, each data set
// listed and each owned windowed control searched the same way at its
// place; then, with `includeDataModules`, the data sets owned by each of the
// application's data modules in creation order (not searched deeper).
std::vector<TBxNamedDataSet> ListDataSets(TCustomForm* form, bool includeDataModules);

namespace bx {
// The text with its line breaks removed: every carriage return goes with
// the character after it, and a lone line feed goes too.
String RemoveLineBreaks(const String& text);
}  // namespace bx

class TBxExpressionBuilder : public TForm {
 public:
  // A page's result while it waits, once accepted and once cancelled.
  enum { kWaiting = 0, kAccepted = 1, kCancelled = 2 };

  TBxExpressionBuilder(TComponent* owner, TCustomForm* datasetForm, TBxEvEnvironment* localEnvironment);
  ~TBxExpressionBuilder() override;

  TPanel* TopPanel;
  // The main page.
  TPanel* MainPage;
  TLabel* Heading;
  TWordWrapEdit* Expr;
  TGroupBox* InsertGroup;
  TButton* InsertDataFieldBtn;
  TButton* InsertFunctionBtn;
  TButton* InsertVariableBtn;
  TButton *AddPlus, *AddMinus, *AddMul, *AddDiv, *AddEqual, *AddSmaller, *AddLarger, *AddNotEqual,
      *AddLessEqual, *AddGreaterEqual, *AddNot, *AddAnd, *AddOr;
  TButton* ValidateBtn;
  TButton* Clear;
  TButton* OK;
  TButton* Cancel;
  // The data-field page.
  TPanel* DataFieldPage;
  TListBox* AvailableDatasets;
  TListBox* AvailableFields;
  TButton* DataFieldOKBtn;
  TButton* DataFieldCancelBtn;
  // The function page.
  TPanel* FunctionPage;
  TListBox* Categories;
  TListBox* AvailableFunc;
  TLabel* FuncName;
  TLabel* FuncDescription;
  TButton* FunctionOKBtn;
  TButton* FunctionCancelBtn;
  // The function-parameter page and, while it waits, its argument rows.
  TPanel* FuncParamsPage;
  TLabel* CopyFuncName;
  TLabel* CopyFuncDescription;
  TScrollBox* FuncParamSB;
  TButton* FuncParamOkBtn;
  TButton* FuncArgCancelBtn;
  std::vector<TLabel*> ArgLabels;
  std::vector<TEdit*> ArgEdits;
  std::vector<TButton*> ArgButtons;
  // The variable page.
  TPanel* VariablePage;
  TListBox* AvailableVariables;
  TLabel* VariableValue;
  TButton* VariableOKBtn;
  TButton* VariableCancelBtn;
  TButton* ModifyVariables;

  TCustomForm* DatasetForm() const { return FDatasetForm; }
  TBxEvEnvironment* LocalEnvironment() const { return FLocalEnvironment; }
  // The data sets offered, in the order of `AvailableDatasets`.
  const std::vector<TBxNamedDataSet>& Datasets() const { return FDatasets; }

  // Set by Escape or Space while the form itself holds the focus: ends a
  // waiting loop.
  bool Cancelled = false;
  // The main page's result: 1 after OK, 2 after Cancel or closing.
  int Result() const { return FResult; }
  void SetResult(int value) { FResult = value; }

  // Fills the data sets (first selected, its fields listed) and the
  // variables (first selected, its expression shown).
  void FillDatasets();
  void FillVariables();
  // Puts `text` in place of the edit's selection; the cursor goes after it.
  void InsertText(const String& text);
  // Evaluates the edit's text and shows the outcome (never raises).
  void Validate();
  // Every waiting page and the main page end as cancelled (the main page
  // keeps an OK); embedded builders inside end theirs too.
  void EndWaits();
  // Runs the local event loop until `result` is set, `Cancelled` is set or
  // the window closes.
  void WaitFor(const int& result);
  // The same for the main page (an embedded builder's run).
  void WaitForResult() { WaitFor(FResult); }
  // True when this window, or a window it is embedded in, is closing.
  bool WindowClosing() const;

  // Where Validate's message goes: a message box unless replaced.
  std::function<void(const String& text)> ShowMessage;

 protected:
  void DoShow() override;
  void DoClose(TCloseAction& action) override;
  bool KeyPress(char16_t& key) override;

 private:
  void BuildMainPage();
  void BuildDataFieldPage();
  void BuildFunctionPage();
  void BuildParamsPage();
  void BuildVariablePage();
  TPanel* NewPage();
  TButton* NewButton(TWinControl* parent, const String& caption, int left, int top, int width, int height);
  // Shows `page` in front with the main page disabled and waits for it.
  void RunPage(TPanel* page, int& result);

  void InsertDataField();
  void InsertFunction();
  void InsertVariable();
  void DatasetSelected();
  void CategorySelected();
  void FunctionSelected();
  void VariableSelected();
  // The parameter page over the entry's argument kinds; the joined
  // arguments, or false when cancelled.
  bool EnterArguments(const String& name, const String& kinds, String& arguments);
  void EditArgument(size_t index, const String& functionName);
  void FreeArgumentRows();

  TCustomForm* FDatasetForm;
  TBxEvEnvironment* FLocalEnvironment;
  std::vector<TBxNamedDataSet> FDatasets;
  int FResult = kWaiting;
  int FDataFieldResult = kWaiting;
  int FFunctionResult = kWaiting;
  int FParamsResult = kWaiting;
  int FVariableResult = kWaiting;
};

// Runs the builder on `expression` and answers whether it was accepted;
// then `expression` holds the edited text on one line, else the empty text.
// With `parentForm` the builder runs embedded in it, else modally. A
// non-empty `heading` replaces "Enter expression:".
bool RunExpressionBuilder(const String& heading, String& expression, TCustomForm* datasetForm,
                          TBxEvEnvironment* localEnvironment, TCustomForm* parentForm);

class TBxEnvironmentEditor : public TForm {
 public:
  explicit TBxEnvironmentEditor(TComponent* owner);
  ~TBxEnvironmentEditor() override;

  TGroupBox* ListGroup;
  TStringGrid* UDFGrid;
  TRadioButton* LocalCB;
  TRadioButton* GlobalCB;
  TGroupBox* NewGroup;
  // The new entry's name and expression.
  TEdit* NameEdit;
  TEdit* ExpressionEdit;
  TButton* NewExprBtn;
  TButton* NewOKBtn;
  TButton* NewCancelBtn;
  TButton* AddBtn;
  TButton* EditBtn;
  TButton* DeleteBtn;
  TButton* VariableOKBtn;

  TBxEvEnvironment* Environment() const { return FEnvironment; }
  void SetEnvironment(TBxEvEnvironment* environment) { FEnvironment = environment; }
  // The environment the grid shows: the local one while LocalCB is checked,
  // else the process-wide one.
  TBxEvEnvironment* ShownEnvironment() const;
  void FillGrid();
  // The end of an edit of a cell (row 1 is the first entry).
  void CellEdited(int col, int row, const String& value);
  // Edit or a double click: the builder embedded over the current row.
  void EditCurrent();
  // Add: the "New entry" group waits for OK or Cancel.
  void AddEntry();
  // A waiting "New entry" and embedded builders end as cancelled.
  void EndWaits();

  bool CloseDialog = false;
  int NewResult = TBxExpressionBuilder::kWaiting;

 protected:
  void DoClose(TCloseAction& action) override;

 private:
  TBxEvEnvironment* FEnvironment = nullptr;
};

// Edits `environment` as the local one (nothing: the process-wide one only);
// without `allowGlobal` the process-wide one is not offered.
void RunEnvironmentEditor(TBxEvEnvironment* environment, bool allowGlobal, TBxExpressionBuilder* builder);
