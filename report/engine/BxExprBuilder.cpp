/*
 * Builds an expression editor dialog and an editor for user-defined functions. The builder stacks
 * a main page and four sub-pages (data field, function, parameters, variable) as panels over the
 * same area. Each insert button disables the main page, brings a sub-page to the front, and spins
 * the Qt event loop in WaitFor until that page's result field leaves kWaiting. A function argument
 * can be composed by a nested builder that RunExpressionBuilder embeds in its parent form and
 * waits on, instead of showing it modally. Closing a form calls EndWaits, which cancels pending
 * waits in it and in every builder embedded directly in it.
 */
#include "report/engine/BxExprBuilder.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QListWidget>
#include <memory>

#include "platform/data/DataSet.h"
#include "platform/data/DataText.h"
#include "platform/data/Fields.h"
#include "platform/gui/GuiApplication.h"
#include "platform/gui/GuiExtCtrls.h"
#include "platform/gui/GuiGrids.h"
#include "platform/gui/GuiScrollBox.h"
#include "platform/os/FormatSettings.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsFormat.h"
#include "report/engine/BxExpr.h"

namespace {

// The builder's texts.
const char16_t kBanner[] = u"Expression Builder";
const char16_t kEnterExpression[] = u"Enter expression:";
const char16_t kInsertAtCursor[] = u"Insert at cursor position";
const char16_t kDatabaseField[] = u"&Database field";
const char16_t kFunction[] = u"&Function";
const char16_t kVariable[] = u"&Variable";
const char16_t kValidate[] = u"Valida&te";
const char16_t kClear[] = u"&Clear";
const char16_t kOK[] = u"OK";
const char16_t kCancel[] = u"Cancel";
const char16_t kInsertField[] = u"Insert database field in expression";
const char16_t kSelectFunction[] = u"Select function";
const char16_t kContinue[] = u"Continue";
const char16_t kEnterParameters[] = u"Enter parameters for function";
const char16_t kSelectVariable[] = u"Select variable";
const char16_t kModifyVariables[] = u"&Modify variables";
// The position in this array is the category number: CategorySelected matches entry n against
// library entries whose data starts with the digit n, and position 0 shows every function.
const char16_t* const kCategories[] = {u"All",      u"Date & time", u"Math & trig", u"Statistical",
                                       u"Database", u"Logical",     u"Information", u"Other"};
// %d is the 1-based argument number that EnterArguments fills in with os::Format.
const char16_t kArgLogical[] = u"Argument %d - logical value";
const char16_t kArgNumeric[] = u"Argument %d - numeric value";
const char16_t kArgText[] = u"Argument %d - text Value";
const char16_t kArgValue[] = u"Argument %d - value";
// EditArgument fills in the 1-based argument number and the function name, for example "Enter 2.
// parameter for NAME".
const char16_t kEnterParameter[] = u"Enter %d. parameter for %s";
const char16_t kNoErrors[] = u"There are no errors. The result is : ";
const char16_t kError[] = u"ERROR: ";
// The environment editor's texts.
const char16_t kEditorCaption[] = u"User Defined Functions Edtor";
const char16_t kAvailableFunctions[] = u"Available User Defined Functions";
const char16_t kNameHeader[] = u"Name";
const char16_t kExpressionHeader[] = u"Expression";
const char16_t kLocalDefines[] = u"&Local defines";
const char16_t kGlobalDefines[] = u"&Global defines";
const char16_t kNewEntry[] = u"New entry";
const char16_t kNewOK[] = u"&OK";
const char16_t kNewCancel[] = u"&Cancel";
const char16_t kAdd[] = u"&Add";
const char16_t kEdit[] = u"&Edit";
const char16_t kDelete[] = u"&Delete";
const char16_t kClose[] = u"Close";

// The builder and the environment editor share this client size. Each builder page covers the area
// below the banner.
constexpr int kFormWidth = 384;
constexpr int kFormHeight = 332;
constexpr int kBannerHeight = 33;
constexpr int kRowStep = 40;  // one argument row of the parameter page

// These helpers make `owner` own the control, so it is freed with that form, and place it on
// `parent` at the given bounds.
TButton* MakeButton(TComponent* owner, TWinControl* parent, const String& caption, int left, int top, int width,
                    int height) {
  auto* button = new TButton(owner);
  button->SetParent(parent);
  button->SetCaption(caption);
  button->SetBounds(left, top, width, height);
  return button;
}

TGroupBox* MakeGroup(TComponent* owner, TWinControl* parent, const String& caption, int left, int top, int width,
                     int height) {
  auto* group = new TGroupBox(owner);
  group->SetParent(parent);
  group->SetCaption(caption);
  group->SetBounds(left, top, width, height);
  return group;
}

TListBox* MakeList(TComponent* owner, TWinControl* parent, int left, int top, int width, int height) {
  auto* list = new TListBox(owner);
  list->SetParent(parent);
  list->SetBounds(left, top, width, height);
  return list;
}

// Auto-size is turned off so that the given bounds hold, which the word-wrapped description labels
// rely on.
TLabel* MakeLabel(TComponent* owner, TWinControl* parent, int left, int top, int width, int height) {
  auto* label = new TLabel(owner);
  label->SetParent(parent);
  label->SetAutoSize(false);
  label->SetBounds(left, top, width, height);
  return label;
}

// Runs `handler` whenever the list's current line changes, by the user or
// by code.
void OnSelect(TListBox* list, std::function<void()> handler) {
  // The new row passed by the signal is ignored; the handlers read ItemIndex themselves. So a
  // SetItemIndex call in a fill method also runs the matching handler.
  QObject::connect(list->List(), &QListWidget::currentRowChanged,
                   [list, handler](int) { gui::Guarded(list, [&] { handler(); }); });
}

// Gives the empty text when nothing is selected (index -1) or the index is past the items. Callers
// read empty as "no choice".
String SelectedItem(const TListBox* list) {
  int index = list->ItemIndex();
  return index >= 0 && index < list->Items()->Count() ? list->Items()->Strings(index) : String();
}

// A value as Validate shows it; an error value gives the empty text.
String ValueText(const TBxEvResult& value) {
  switch (value.Kind) {
    case resInt: return os::IntToStr(value.intResult);
    case resDouble: return ::FloatToStr(value.dblResult, DefaultFormatSettings());
    case resString: return value.StringVal;
    case resBool: return value.booResult ? bx::msg::kTrue : bx::msg::kFalse;
    // resError and any other kind fall here. Validate reads the resulting empty text as a failed
    // evaluation.
    default: return String();
  }
}

// "DataSet.Field" as an expression names it. A name the language would
// split at an operator (or at " or ", " and "), or would not read as a name
// because it starts with no letter, goes in brackets, which keep it whole.
String FieldReference(const String& dataSet, const String& field) {
  // Example: "Orders" and "Unit Price" give Orders.Unit Price unbracketed, because spaces alone
  // are allowed. "Sales" and "Profit-Loss" contain '-' and give [Sales.Profit-Loss]. "Shop" and
  // "Rock Or Roll" contain " or " after lower-casing and are bracketed too. An empty data set name
  // has no leading letter, so it is always bracketed.
  const String plain = dataSet + u"." + field;
  const char16_t first = dataSet.empty() ? u'\0' : dataSet[0];
  bool bracket = !((first >= u'A' && first <= u'Z') || (first >= u'a' && first <= u'z'));
  for (char16_t c : plain)
    if (String(u"+-*/<>='()[]").find(c) != String::npos) bracket = true;
  const String lower = data::LowerCase(plain);
  if (lower.find(u" or ") != String::npos || lower.find(u" and ") != String::npos) bracket = true;
  return bracket ? u"[" + plain + u"]" : plain;
}

// The form `control` is embedded in, or null.
TCustomForm* EnclosingForm(const TControl* control) {
  // The walk starts at the parent, so a form yields the form it is embedded in, never itself.
  // FormClosing relies on this to climb upwards.
  for (TWinControl* p = control->Parent(); p; p = p->Parent())
    if (auto* form = dynamic_cast<TCustomForm*>(p)) return form;
  return nullptr;
}

// True when `form` or a form it is embedded in is closing: a modal one has
// its result, a window of its own is no longer shown.
bool FormClosing(const TCustomForm* form) {
  // Checks the form itself, then each form it sits in. The visibility test applies only to forms
  // without a parent, so a hidden embedded builder does not count as closing. A terminated
  // application ends every wait as well.
  for (const TCustomForm* f = form; f; f = EnclosingForm(f)) {
    if (f->Modal() && f->ModalResult() != mrNone) return true;
    if (!f->Parent() && !f->Visible()) return true;
  }
  TApplication* app = Application();
  return app && app->Terminated();
}

// Ends the waits of every builder embedded in `control`.
void EndEmbeddedWaits(TWinControl* control) {
  // Only direct children are checked. RunExpressionBuilder parents an embedded builder straight to
  // its form, and each builder's own EndWaits then reaches the builders embedded in it.
  for (int i = 0; i < control->ControlCount(); ++i)
    if (auto* builder = dynamic_cast<TBxExpressionBuilder*>(control->Controls(i))) builder->EndWaits();
}

// Lists the data sets owned by `owner` in component order. With `descend`, it also looks through
// windowed controls' own components. Other components are not searched, and duplicate names are
// kept.
void ListOwnedDataSets(TComponent* owner, bool descend, std::vector<TBxNamedDataSet>& list) {
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    TComponent* component = owner->Components(i);
    if (auto* dataSet = dynamic_cast<TDataSet*>(component)) {
      list.push_back(TBxNamedDataSet{dataSet->Name(), dataSet});
    } else if (descend && dynamic_cast<TWinControl*>(component)) {
      ListOwnedDataSets(component, true, list);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------

std::vector<TBxNamedDataSet> ListDataSets(TCustomForm* form, bool includeDataModules) {
  // The form's data sets come first, then those owned directly by each data module among the
  // application's components. FillDatasets keeps this order, so list row i and FDatasets[i] are
  // the same data set.
  std::vector<TBxNamedDataSet> list;
  if (form) ListOwnedDataSets(form, true, list);
  if (includeDataModules) {
    if (TApplication* app = Application()) {
      for (int i = 0; i < app->ComponentCount(); ++i)
        if (auto* module = dynamic_cast<TDataModule*>(app->Components(i))) ListOwnedDataSets(module, false, list);
    }
  }
  return list;
}

// Example: "a\r\nb\nc" becomes "abc"; the carriage return and the line feed after it are both
// skipped.
String bx::RemoveLineBreaks(const String& text) {
  String out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      ++i;  // the character after it (the line feed) goes too
      continue;
    }
    if (text[i] == u'\n') continue;
    out += text[i];
  }
  return out;
}

// ---------------------------------------------------------------------------
// The builder

TBxExpressionBuilder::TBxExpressionBuilder(TComponent* owner, TCustomForm* datasetForm,
                                           TBxEvEnvironment* localEnvironment)
    : TForm(owner), FDatasetForm(datasetForm), FLocalEnvironment(localEnvironment) {
  // These settings are for use as a standalone dialog. RunExpressionBuilder replaces them when the
  // builder is embedded in another form.
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetClientWidth(kFormWidth);
  SetClientHeight(kFormHeight);

  TopPanel = new TPanel(this);
  TopPanel->SetParent(this);
  TopPanel->SetBounds(0, 0, kFormWidth, kBannerHeight);
  TopPanel->SetCaption(kBanner);
  TopPanel->SetAlignment(taLeftJustify);
  TopPanel->Font()->SetSize(12);
  TopPanel->Font()->SetStyle(TFontStyles{fsBold});

  BuildDataFieldPage();
  BuildFunctionPage();
  BuildParamsPage();
  BuildVariablePage();
  BuildMainPage();  // last: in front
  // Validate reports through this replaceable callback. By default it opens the application's
  // message box with the application title, and shows nothing when there is no application.
  ShowMessage = [](const String& text) {
    if (TApplication* app = Application()) app->MessageBox(text, app->Title());
  };
}

TBxExpressionBuilder::~TBxExpressionBuilder() = default;

// Every page takes the client area below the 33-pixel banner: 384 wide and 332 - 33 = 299 high.
// Only the page brought to the front is seen.
TPanel* TBxExpressionBuilder::NewPage() {
  auto* page = new TPanel(this);
  page->SetParent(this);
  page->SetBevelOuter(bvNone);
  page->SetBounds(0, kBannerHeight, kFormWidth, kFormHeight - kBannerHeight);
  return page;
}

TButton* TBxExpressionBuilder::NewButton(TWinControl* parent, const String& caption, int left, int top, int width,
                                         int height) {
  return MakeButton(this, parent, caption, left, top, width, height);
}

void TBxExpressionBuilder::BuildMainPage() {
  MainPage = NewPage();
  Heading = MakeLabel(this, MainPage, 20, 16, 341, 16);
  Heading->SetCaption(kEnterExpression);
  Expr = new TWordWrapEdit(this);
  Expr->SetParent(MainPage);
  Expr->SetBounds(20, 36, 341, 91);
  InsertGroup = MakeGroup(this, MainPage, kInsertAtCursor, 20, 134, 341, 112);
  InsertDataFieldBtn = NewButton(InsertGroup, kDatabaseField, 8, 20, 105, 25);
  InsertFunctionBtn = NewButton(InsertGroup, kFunction, 118, 20, 105, 25);
  InsertVariableBtn = NewButton(InsertGroup, kVariable, 228, 20, 105, 25);
  InsertDataFieldBtn->SetOnClick([this](TObject*) { InsertDataField(); });
  InsertFunctionBtn->SetOnClick([this](TObject*) { InsertFunction(); });
  InsertVariableBtn->SetOnClick([this](TObject*) { InsertVariable(); });
  // The table binds each operator button member to its caption, so the loop below both creates the
  // buttons and fills the members.
  struct Op {
    TButton** button;
    const char16_t* caption;
  } ops[] = {{&AddPlus, u"+"},         {&AddMinus, u"-"},       {&AddMul, u"*"},         {&AddDiv, u"/"},
             {&AddEqual, u"="},        {&AddSmaller, u"<"},     {&AddLarger, u">"},      {&AddNotEqual, u"<>"},
             {&AddLessEqual, u"<="},   {&AddGreaterEqual, u">="}, {&AddNot, u"Not"},     {&AddAnd, u"And"},
             {&AddOr, u"Or"}};
  int index = 0;
  for (const Op& op : ops) {
    // The first ten captions are symbols and form a row at top 52: they are 29 wide and placed
    // every 32 pixels, so index 9 (">=") sits at 8 + 9*32 = 296 and ends at 325, inside the
    // 341-wide group. Not, And and Or form a second row at top 80, 44 wide and 48 apart: 8, 56,
    // 104.
    const bool word = index >= 10;
    const int left = word ? 8 + (index - 10) * 48 : 8 + index * 32;
    const int top = word ? 80 : 52;
    TButton* button = NewButton(InsertGroup, op.caption, left, top, word ? 44 : 29, 25);
    *op.button = button;
    // The caption is read back at click time and wrapped in spaces, so words like And do not run
    // into the names next to them.
    button->SetOnClick([this, button](TObject*) { InsertText(u" " + button->Caption() + u" "); });
    ++index;
  }
  ValidateBtn = NewButton(MainPage, kValidate, 20, 260, 75, 25);
  ValidateBtn->SetOnClick([this](TObject*) { Validate(); });
  Clear = NewButton(MainPage, kClear, 100, 260, 75, 25);
  Clear->SetOnClick([this](TObject*) { Expr->Clear(); });
  OK = NewButton(MainPage, kOK, 206, 260, 75, 25);
  OK->SetDefault(true);
  // FResult is what RunExpressionBuilder reads. Only a modally shown builder also gets a modal
  // result; an embedded builder has no modal loop to end.
  OK->SetOnClick([this](TObject*) {
    FResult = kAccepted;
    if (Modal()) SetModalResult(mrOk);
  });
  Cancel = NewButton(MainPage, kCancel, 286, 260, 75, 25);
  Cancel->SetCancel(true);
  Cancel->SetOnClick([this](TObject*) {
    FResult = kCancelled;
    if (Modal()) SetModalResult(mrCancel);
  });
  SetActiveControl(Expr);
}

// The OK and Cancel buttons only set FDataFieldResult, which ends the wait in RunPage;
// InsertDataField then reads the two list selections.
void TBxExpressionBuilder::BuildDataFieldPage() {
  DataFieldPage = NewPage();
  TGroupBox* group = MakeGroup(this, DataFieldPage, kInsertField, 20, 10, 341, 240);
  AvailableDatasets = MakeList(this, group, 8, 22, 160, 206);
  AvailableFields = MakeList(this, group, 173, 22, 160, 206);
  OnSelect(AvailableDatasets, [this] { DatasetSelected(); });
  DataFieldOKBtn = NewButton(DataFieldPage, kOK, 206, 260, 75, 25);
  DataFieldOKBtn->SetOnClick([this](TObject*) { FDataFieldResult = kAccepted; });
  DataFieldCancelBtn = NewButton(DataFieldPage, kCancel, 286, 260, 75, 25);
  DataFieldCancelBtn->SetOnClick([this](TObject*) { FDataFieldResult = kCancelled; });
}

void TBxExpressionBuilder::BuildFunctionPage() {
  FunctionPage = NewPage();
  TGroupBox* group = MakeGroup(this, FunctionPage, kSelectFunction, 20, 10, 341, 240);
  Categories = MakeList(this, group, 8, 22, 110, 140);
  // The categories are added in kCategories order, so each row index is the category digit that
  // CategorySelected matches.
  for (const char16_t* category : kCategories) Categories->Items()->Add(category);
  AvailableFunc = MakeList(this, group, 123, 22, 210, 140);
  FuncName = MakeLabel(this, group, 8, 168, 325, 16);
  FuncName->Font()->SetStyle(TFontStyles{fsBold});
  FuncDescription = MakeLabel(this, group, 8, 188, 325, 44);
  FuncDescription->SetWordWrap(true);
  OnSelect(Categories, [this] { CategorySelected(); });
  OnSelect(AvailableFunc, [this] { FunctionSelected(); });
  FunctionOKBtn = NewButton(FunctionPage, kContinue, 206, 260, 75, 25);
  FunctionOKBtn->SetOnClick([this](TObject*) { FFunctionResult = kAccepted; });
  FunctionCancelBtn = NewButton(FunctionPage, kCancel, 286, 260, 75, 25);
  FunctionCancelBtn->SetOnClick([this](TObject*) { FFunctionResult = kCancelled; });
  // Every function until a category is chosen.
  Categories->SetItemIndex(0);
}

// The argument rows are not created here. EnterArguments adds them to the scroll box for each
// function and frees them afterwards.
void TBxExpressionBuilder::BuildParamsPage() {
  FuncParamsPage = NewPage();
  TGroupBox* group = MakeGroup(this, FuncParamsPage, kEnterParameters, 20, 10, 341, 240);
  CopyFuncName = MakeLabel(this, group, 8, 20, 325, 16);
  CopyFuncName->Font()->SetStyle(TFontStyles{fsBold});
  CopyFuncDescription = MakeLabel(this, group, 8, 38, 325, 30);
  CopyFuncDescription->SetWordWrap(true);
  FuncParamSB = new TScrollBox(this);
  FuncParamSB->SetParent(group);
  FuncParamSB->SetBounds(8, 72, 325, 160);
  // One scroll step moves exactly one 40-pixel argument row.
  FuncParamSB->VertScrollBar()->SetIncrement(kRowStep);
  FuncParamOkBtn = NewButton(FuncParamsPage, kOK, 206, 260, 75, 25);
  FuncParamOkBtn->SetOnClick([this](TObject*) { FParamsResult = kAccepted; });
  FuncArgCancelBtn = NewButton(FuncParamsPage, kCancel, 286, 260, 75, 25);
  FuncArgCancelBtn->SetOnClick([this](TObject*) { FParamsResult = kCancelled; });
}

void TBxExpressionBuilder::BuildVariablePage() {
  VariablePage = NewPage();
  TGroupBox* group = MakeGroup(this, VariablePage, kSelectVariable, 20, 10, 341, 240);
  AvailableVariables = MakeList(this, group, 8, 22, 160, 206);
  VariableValue = MakeLabel(this, group, 173, 22, 160, 206);
  VariableValue->SetWordWrap(true);
  OnSelect(AvailableVariables, [this] { VariableSelected(); });
  ModifyVariables = NewButton(VariablePage, kModifyVariables, 20, 260, 120, 25);
  // Edits the local environment, with the global one also allowed, in a modal editor. The list is
  // refilled afterwards because names may have been added or renamed.
  ModifyVariables->SetOnClick([this](TObject*) {
    RunEnvironmentEditor(FLocalEnvironment, true, this);
    FillVariables();
  });
  VariableOKBtn = NewButton(VariablePage, kOK, 206, 260, 75, 25);
  VariableOKBtn->SetOnClick([this](TObject*) { FVariableResult = kAccepted; });
  VariableCancelBtn = NewButton(VariablePage, kCancel, 286, 260, 75, 25);
  VariableCancelBtn->SetOnClick([this](TObject*) { FVariableResult = kCancelled; });
}

// The lists are refilled each time the form is shown, so data sets and variables created since the
// last showing appear.
void TBxExpressionBuilder::DoShow() {
  TForm::DoShow();
  FillDatasets();
  FillVariables();
  if (Expr->CanFocus()) FocusControl(Expr);
}

// Closing the form releases any page wait still pending, so RunPage and WaitFor return instead of
// looping on a closed form.
void TBxExpressionBuilder::DoClose(TCloseAction& action) {
  TForm::DoClose(action);
  EndWaits();
}

// Escape or space typed while the form itself has focus sets Cancelled, which stops WaitFor's
// loop. The space is consumed; Escape continues to the check below.
bool TBxExpressionBuilder::KeyPress(char16_t& key) {
  if (key == 27 || key == u' ') {
    // The form itself holds the focus when no control of it has it.
    QWidget* focus = QApplication::focusWidget();
    if (!focus || gui::ControlOfWidget(focus) == this) {
      Cancelled = true;
      if (key == u' ') return true;
    }
  }
  if (key == 27 && Cancel->CanFocus()) {
    // Escape is also the Cancel button's, as a dialog's cancel button has
    // it: only while the main page can be used, not while a page waits
    // over it, lest the whole expression go.
    Cancel->Click();
    return true;
  }
  return TForm::KeyPress(key);
}

// Only waits still at kWaiting become cancelled, so a page that has already answered keeps its
// answer. An accepted builder stays accepted.
void TBxExpressionBuilder::EndWaits() {
  for (int* result : {&FDataFieldResult, &FFunctionResult, &FParamsResult, &FVariableResult})
    if (*result == kWaiting) *result = kCancelled;
  if (FResult != kAccepted) FResult = kCancelled;
  EndEmbeddedWaits(this);
}

bool TBxExpressionBuilder::WindowClosing() const { return FormClosing(this); }

// The result is taken by reference because the button handlers change it while processEvents runs.
// WaitForMoreEvents blocks until an event arrives instead of spinning. If the loop ends on
// Cancelled, the result stays kWaiting, which callers treat like a cancellation.
void TBxExpressionBuilder::WaitFor(const int& result) {
  while (result == kWaiting && !Cancelled) {
    if (WindowClosing()) {
      EndWaits();
      break;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}

// While the page waits, the main page is disabled. This blocks its buttons and makes Cancel
// unfocusable, which KeyPress checks before it handles Escape.
void TBxExpressionBuilder::RunPage(TPanel* page, int& result) {
  result = kWaiting;
  MainPage->SetEnabled(false);
  page->BringToFront();
  WaitFor(result);
  // The builder may be closing: the main page comes back all the same.
  MainPage->SetEnabled(true);
  MainPage->BringToFront();
}

// FDatasets and the list are filled in the same order, which DatasetSelected depends on.
// DatasetSelected is called explicitly so the field list is correct even when no selection change
// fires, such as with no data sets or when row 0 was already current.
void TBxExpressionBuilder::FillDatasets() {
  FDatasets = ListDataSets(FDatasetForm, true);
  AvailableDatasets->Items()->Clear();
  AvailableFields->Items()->Clear();
  for (const TBxNamedDataSet& item : FDatasets) AvailableDatasets->Items()->Add(item.Name);
  if (!FDatasets.empty()) AvailableDatasets->SetItemIndex(0);
  DatasetSelected();
}

// Local names come first, then global ones. A name in both appears twice; VariableSelected
// resolves it to the local entry.
void TBxExpressionBuilder::FillVariables() {
  AvailableVariables->Items()->Clear();
  VariableValue->SetCaption(String());
  if (FLocalEnvironment)
    for (int i = 0; i < FLocalEnvironment->Count(); ++i) AvailableVariables->Items()->Add(FLocalEnvironment->Strings(i));
  if (TBxEvEnvironment* global = GlobalEnvironment())
    for (int i = 0; i < global->Count(); ++i) AvailableVariables->Items()->Add(global->Strings(i));
  if (AvailableVariables->Items()->Count() > 0) AvailableVariables->SetItemIndex(0);
  VariableSelected();
}

// Replaces the current selection of Expr. After RunExpressionBuilder has selected all the text,
// the first insert therefore replaces the whole expression.
void TBxExpressionBuilder::InsertText(const String& text) {
  Expr->SetSelText(text);
  if (Expr->CanFocus()) FocusControl(Expr);
}

// The bounds check covers a list and FDatasets that differ in length. A null data set leaves the
// field list empty.
void TBxExpressionBuilder::DatasetSelected() {
  AvailableFields->Items()->Clear();
  int index = AvailableDatasets->ItemIndex();
  if (index < 0 || index >= int(FDatasets.size())) return;
  TDataSet* dataSet = FDatasets[size_t(index)].DataSet;
  if (!dataSet) return;
  for (int i = 0; i < dataSet->FieldCount(); ++i) AvailableFields->Items()->Add(dataSet->Fields(i).FieldName());
}

// For example, category 2 lists only entries whose data starts with '2'. A row index of -1 is
// treated as 0, so every function is listed. Entries with empty data appear only under All.
void TBxExpressionBuilder::CategorySelected() {
  AvailableFunc->Items()->Clear();
  FuncName->SetCaption(String());
  FuncDescription->SetCaption(String());
  TBxFunctionLibrary* library = FunctionLibrary();
  if (!library) return;
  const int category = std::max(0, Categories->ItemIndex());
  for (int i = 0; i < library->Count(); ++i) {
    TBxLibraryEntry* entry = library->GetEntry(i);
    if (!entry) continue;
    if (category == 0 || (!entry->Data().empty() && entry->Data()[0] == char16_t(u'0' + category)))
      AvailableFunc->Items()->Add(entry->Name());
  }
}

// The description is split at the first '|': "ABS(x)|Absolute value" gives the bold name "ABS(x)"
// and the text "Absolute value". Without a '|', the whole description becomes the name and the
// text is empty.
void TBxExpressionBuilder::FunctionSelected() {
  TBxFunctionLibrary* library = FunctionLibrary();
  const String name = SelectedItem(AvailableFunc);
  int index = library && !name.empty() ? library->IndexOf(name) : -1;
  TBxLibraryEntry* entry = index >= 0 ? library->GetEntry(index) : nullptr;
  if (!entry) {
    FuncName->SetCaption(String());
    FuncDescription->SetCaption(String());
    return;
  }
  const String& description = entry->Description();
  size_t bar = description.find(u'|');
  FuncName->SetCaption(description.substr(0, bar));
  FuncDescription->SetCaption(bar == String::npos ? String() : description.substr(bar + 1));
}

// The local environment is searched first, so a local definition hides a global one of the same
// name.
void TBxExpressionBuilder::VariableSelected() {
  const String name = SelectedItem(AvailableVariables);
  String expression;
  if (!name.empty()) {
    TBxEvEnvironment* holder = nullptr;
    if (FLocalEnvironment && FLocalEnvironment->IndexOf(name) >= 0) holder = FLocalEnvironment;
    else if (TBxEvEnvironment* global = GlobalEnvironment(); global && global->IndexOf(name) >= 0) holder = global;
    if (holder)
      if (TBxEvEmbeddedFunction* entry = holder->Objects(holder->IndexOf(name))) expression = entry->Expression();
  }
  VariableValue->SetCaption(expression);
}

// Nothing is inserted unless the page was accepted with both a data set and one of its fields
// selected.
void TBxExpressionBuilder::InsertDataField() {
  RunPage(DataFieldPage, FDataFieldResult);
  if (FDataFieldResult != kAccepted) return;
  const String dataSet = SelectedItem(AvailableDatasets);
  const String field = SelectedItem(AvailableFields);
  if (dataSet.empty() || field.empty()) return;
  InsertText(FieldReference(dataSet, field));
}

void TBxExpressionBuilder::InsertVariable() {
  RunPage(VariablePage, FVariableResult);
  if (FVariableResult != kAccepted) return;
  const String name = SelectedItem(AvailableVariables);
  if (!name.empty()) InsertText(name);
}

// The entry's data is a category digit followed by one letter per argument. Data of "3" or shorter
// inserts just the name. Data "2NN" asks for two numeric arguments and inserts, for example,
// NAME(a,b), with the arguments separated by commas and no spaces.
void TBxExpressionBuilder::InsertFunction() {
  RunPage(FunctionPage, FFunctionResult);
  if (FFunctionResult != kAccepted) return;
  TBxFunctionLibrary* library = FunctionLibrary();
  const String selected = SelectedItem(AvailableFunc);
  int index = library && !selected.empty() ? library->IndexOf(selected) : -1;
  TBxLibraryEntry* entry = index >= 0 ? library->GetEntry(index) : nullptr;
  if (!entry) return;
  if (entry->Data().size() < 2) {
    InsertText(entry->Name());
    return;
  }
  String arguments;
  if (EnterArguments(entry->Name(), entry->Data().substr(1), arguments))
    InsertText(entry->Name() + u"(" + arguments + u")");
}

// Row i is placed at top i*40: its label at +2, its edit at +18, and its "..." button 40 pixels
// from the right edge. The letters B, N and S select the logical, numeric and text labels; any
// other letter gives the generic value label. `arguments` is written only on acceptance, and the
// rows are freed either way.
bool TBxExpressionBuilder::EnterArguments(const String& name, const String& kinds, String& arguments) {
  CopyFuncName->SetCaption(FuncName->Caption());
  CopyFuncDescription->SetCaption(FuncDescription->Caption());
  const int boxWidth = FuncParamSB->Width();
  for (size_t i = 0; i < kinds.size(); ++i) {
    const int number = int(i) + 1;
    const int top = int(i) * kRowStep;
    const char16_t* label = kinds[i] == u'B' ? kArgLogical
                            : kinds[i] == u'N' ? kArgNumeric
                            : kinds[i] == u'S' ? kArgText
                                               : kArgValue;
    TLabel* caption = MakeLabel(this, FuncParamSB, 4, top + 2, boxWidth - 60, 15);
    caption->SetCaption(os::Format(label, number));
    auto* edit = new TEdit(this);
    edit->SetParent(FuncParamSB);
    edit->SetBounds(4, top + 18, boxWidth - 60, 21);
    TButton* more = NewButton(FuncParamSB, u"...", boxWidth - 40, top + 18, 20, 20);
    const size_t row = i;
    // The row index and function name are captured by value, so each "..." button edits its own
    // row.
    more->SetOnClick([this, row, name](TObject*) { EditArgument(row, name); });
    ArgLabels.push_back(caption);
    ArgEdits.push_back(edit);
    ArgButtons.push_back(more);
  }
  FuncParamSB->UpdateRange();
  RunPage(FuncParamsPage, FParamsResult);
  const bool accepted = FParamsResult == kAccepted;
  if (accepted) {
    arguments.clear();
    for (size_t i = 0; i < ArgEdits.size(); ++i) {
      if (i > 0) arguments += u",";
      arguments += ArgEdits[i]->Text();
    }
  }
  FreeArgumentRows();
  return accepted;
}

// Opens a nested builder embedded in this one, prefilled with the row's text. The text is written
// back only when that builder is accepted.
void TBxExpressionBuilder::EditArgument(size_t index, const String& functionName) {
  if (index >= ArgEdits.size()) return;
  String text = ArgEdits[index]->Text();
  const String heading = os::Format(kEnterParameter, int(index) + 1, functionName);
  // The index is checked again because the event loop of the nested builder may have freed the
  // rows in the meantime.
  if (RunExpressionBuilder(heading, text, FDatasetForm, FLocalEnvironment, this) && index < ArgEdits.size())
    ArgEdits[index]->SetText(text);
}

// Clearing the vectors makes the next EnterArguments start again at row 0. UpdateRange shrinks the
// scroll range to the now-empty box.
void TBxExpressionBuilder::FreeArgumentRows() {
  for (TLabel* c : ArgLabels) delete c;
  for (TEdit* c : ArgEdits) delete c;
  for (TButton* c : ArgButtons) delete c;
  ArgLabels.clear();
  ArgEdits.clear();
  ArgButtons.clear();
  FuncParamSB->UpdateRange();
}

// Data sets are passed in list order, bounded by both the list count and FDatasets. The evaluator
// is given only the local environment, but both environments are prepared. Line breaks are removed
// as they are for the final result.
void TBxExpressionBuilder::Validate() {
  TBxEvEnvironment* global = GlobalEnvironment();
  String message;
  // Both environments are prepared for the evaluation and unprepared
  // whatever it does; the report's before the process-wide one.
  if (global) global->Prepare();
  if (FLocalEnvironment) FLocalEnvironment->Prepare();
  try {
    TBxDataSetList dataSets;
    for (int i = 0; i < AvailableDatasets->Items()->Count() && i < int(FDatasets.size()); ++i)
      dataSets.push_back(FDatasets[size_t(i)].DataSet);
    TBxEvaluator evaluator;
    evaluator.SetDataSets(&dataSets);
    evaluator.SetEnvironment(FLocalEnvironment);
    TBxEvResult value = evaluator.Calculate(bx::RemoveLineBreaks(Expr->Text()));
    String text = ValueText(value);
    // A non-empty value text counts as success. Otherwise the message carries the error text of a
    // resError result.
    if (!text.empty()) message = kNoErrors + text;
    else message = kError + (value.Kind == resError ? value.StringVal : String());
  } catch (const Exception& e) {
    message = kError + e.Message();
  } catch (const std::exception& e) {
    message = kError + os::Utf8ToString(e.what());
  }
  if (FLocalEnvironment) FLocalEnvironment->Unprepare();
  if (global) global->Unprepare();
  if (ShowMessage) ShowMessage(message);
}

// The builder is owned by a unique_ptr and freed on return. When a parent form is given, the
// builder is embedded borderless at 0,0 inside it, its lists are filled here, and it waits in a
// local event loop; otherwise it runs modally. On acceptance, `expression` gets the text without
// line breaks; on cancellation, it is emptied.
bool RunExpressionBuilder(const String& heading, String& expression, TCustomForm* datasetForm,
                          TBxEvEnvironment* localEnvironment, TCustomForm* parentForm) {
  auto builder = std::make_unique<TBxExpressionBuilder>(nullptr, datasetForm, localEnvironment);
  if (parentForm) {
    builder->SetParent(parentForm);
    builder->SetBorderStyle(bsNone);
    builder->SetPosition(poDesigned);
    builder->SetBounds(0, 0, builder->Width(), builder->Height());
    builder->FillDatasets();
    builder->FillVariables();
  }
  if (!heading.empty()) builder->Heading->SetCaption(heading);
  builder->Expr->SetText(expression);
  builder->Expr->SelectAll();
  builder->MainPage->BringToFront();
  // The result and Cancelled are reset just before showing, so the wait starts from kWaiting.
  builder->SetResult(TBxExpressionBuilder::kWaiting);
  builder->Cancelled = false;
  if (parentForm) {
    builder->Show();
    builder->BringToFront();
    builder->WaitForResult();
  } else {
    builder->ShowModal();
  }
  const bool accepted = builder->Result() == TBxExpressionBuilder::kAccepted;
  expression = accepted ? bx::RemoveLineBreaks(builder->Expr->Text()) : String();
  return accepted;
}

// ---------------------------------------------------------------------------
// The environment editor

TBxEnvironmentEditor::TBxEnvironmentEditor(TComponent* owner) : TForm(owner) {
  SetCaption(kEditorCaption);
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetClientWidth(kFormWidth);
  SetClientHeight(kFormHeight);

  // NewGroup is the page for a new entry. AddEntry swaps it with ListGroup and waits on NewResult.
  NewGroup = MakeGroup(this, this, kNewEntry, 8, 8, 368, 276);
  NameEdit = new TEdit(this);
  NameEdit->SetParent(NewGroup);
  NameEdit->SetBounds(8, 24, 160, 21);
  ExpressionEdit = new TEdit(this);
  ExpressionEdit->SetParent(NewGroup);
  ExpressionEdit->SetBounds(8, 54, 322, 21);
  NewExprBtn = MakeButton(this, NewGroup, u"...", 336, 54, 21, 21);
  // Runs a nested builder embedded in the editor, headed by the name typed so far, with the editor
  // as the form whose data sets are offered.
  NewExprBtn->SetOnClick([this](TObject*) {
    String text = ExpressionEdit->Text();
    if (RunExpressionBuilder(NameEdit->Text(), text, this, FEnvironment, this)) ExpressionEdit->SetText(text);
  });
  NewOKBtn = MakeButton(this, NewGroup, kNewOK, 196, 240, 75, 25);
  NewOKBtn->SetOnClick([this](TObject*) { NewResult = TBxExpressionBuilder::kAccepted; });
  NewCancelBtn = MakeButton(this, NewGroup, kNewCancel, 280, 240, 75, 25);
  NewCancelBtn->SetOnClick([this](TObject*) { NewResult = TBxExpressionBuilder::kCancelled; });

  // The groups lie on one another and draw no background: only the one in
  // front is shown.
  NewGroup->Hide();
  ListGroup = MakeGroup(this, this, kAvailableFunctions, 8, 8, 368, 276);
  UDFGrid = new TStringGrid(this);
  UDFGrid->SetParent(ListGroup);
  UDFGrid->SetBounds(8, 20, 352, 220);
  UDFGrid->SetColCount(2);
  // One fixed header row plus at least one data row, so the grid keeps a blank row even when the
  // environment is empty.
  UDFGrid->SetRowCount(2);
  UDFGrid->SetFixedRows(1);
  UDFGrid->SetColWidths(0, 123);
  UDFGrid->SetColWidths(1, 165);
  UDFGrid->SetEditing(true);
  UDFGrid->SetCells(0, 0, kNameHeader);
  UDFGrid->SetCells(1, 0, kExpressionHeader);
  UDFGrid->SetOnSetEditText([this](TObject*, int col, int row, const String& value) { CellEdited(col, row, value); });
  UDFGrid->SetOnDblClick([this](TObject*) { EditCurrent(); });
  LocalCB = new TRadioButton(this);
  LocalCB->SetParent(ListGroup);
  LocalCB->SetCaption(kLocalDefines);
  LocalCB->SetBounds(8, 248, 150, 17);
  GlobalCB = new TRadioButton(this);
  GlobalCB->SetParent(ListGroup);
  GlobalCB->SetCaption(kGlobalDefines);
  GlobalCB->SetBounds(180, 248, 150, 17);
  // Local is checked first, so ShownEnvironment starts with the editor's environment.
  LocalCB->SetChecked(true);
  LocalCB->SetOnClick([this](TObject*) { FillGrid(); });
  GlobalCB->SetOnClick([this](TObject*) { FillGrid(); });

  AddBtn = MakeButton(this, this, kAdd, 8, 296, 75, 25);
  AddBtn->SetOnClick([this](TObject*) { AddEntry(); });
  EditBtn = MakeButton(this, this, kEdit, 90, 296, 75, 25);
  EditBtn->SetOnClick([this](TObject*) { EditCurrent(); });
  DeleteBtn = MakeButton(this, this, kDelete, 172, 296, 75, 25);  // deliberately without an action
  VariableOKBtn = MakeButton(this, this, kClose, 301, 296, 75, 25);
  VariableOKBtn->SetDefault(true);
  // This modal result ends the ShowModal call in RunEnvironmentEditor.
  VariableOKBtn->SetModalResult(mrOk);
}

TBxEnvironmentEditor::~TBxEnvironmentEditor() = default;

// May return null: the editor may have no environment set, or there may be no global environment.
TBxEvEnvironment* TBxEnvironmentEditor::ShownEnvironment() const {
  return LocalCB->Checked() ? FEnvironment : GlobalEnvironment();
}

// Grid row r shows entry r-1. For example, three functions give max(2, 4) = 4 rows, while an empty
// environment gives 2 rows with the data row blank.
void TBxEnvironmentEditor::FillGrid() {
  TBxEvEnvironment* environment = ShownEnvironment();
  const int count = environment ? environment->Count() : 0;
  UDFGrid->SetRowCount(std::max(2, count + 1));
  for (int row = 1; row < UDFGrid->RowCount(); ++row) {
    const int index = row - 1;
    TBxEvEmbeddedFunction* entry = index < count ? environment->Objects(index) : nullptr;
    UDFGrid->SetCells(0, row, index < count ? environment->Strings(index) : String());
    UDFGrid->SetCells(1, row, entry ? entry->Expression() : String());
  }
}

// Edits on the blank row or the header are ignored. After a rename, the cell is reloaded from the
// environment, so the grid shows the name the environment actually kept.
void TBxEnvironmentEditor::CellEdited(int col, int row, const String& value) {
  TBxEvEnvironment* environment = ShownEnvironment();
  const int index = row - 1;
  if (!environment || index < 0 || index >= environment->Count()) return;
  if (col == 0) {
    environment->RenameFunction(index, value);
    UDFGrid->SetCells(0, row, environment->Strings(index));
    return;
  }
  if (col != 1) return;
  if (environment->Prepared()) {
    // A prepared environment keeps its compiled entries: reports that run
    // (or ran and left it prepared) hold on to them.
    TBxEvEmbeddedFunction* entry = environment->Objects(index);
    UDFGrid->SetCells(1, row, entry ? entry->Expression() : String());
    return;
  }
  environment->ReplaceFunction(index, value);
}

// The current row's expression goes to a nested builder, which always gets the editor's own
// environment even while the global one is shown. The accepted text is then passed through
// CellEdited, so a prepared environment reverts the cell.
void TBxEnvironmentEditor::EditCurrent() {
  TBxEvEnvironment* environment = ShownEnvironment();
  const int row = UDFGrid->Row();
  if (!environment || row < 1 || row - 1 >= environment->Count()) return;
  String text = UDFGrid->Cells(1, row);
  if (!RunExpressionBuilder(UDFGrid->Cells(0, row), text, this, FEnvironment, this)) return;
  UDFGrid->SetCells(1, row, text);
  CellEdited(1, row, text);
}

// The list, its buttons and the Close button are hidden while the entry page waits. The wait ends
// on OK, Cancel or the editor closing. The list view is restored whatever the outcome.
void TBxEnvironmentEditor::AddEntry() {
  for (TButton* button : {AddBtn, EditBtn, DeleteBtn, VariableOKBtn}) button->Hide();
  ListGroup->Hide();
  NewGroup->Show();
  NewGroup->BringToFront();
  NewResult = TBxExpressionBuilder::kWaiting;
  while (NewResult == TBxExpressionBuilder::kWaiting) {
    if (FormClosing(this)) {
      EndWaits();
      break;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  if (NewResult == TBxExpressionBuilder::kAccepted) {
    if (TBxEvEnvironment* environment = ShownEnvironment())
      environment->AddFunction(NameEdit->Text(), ExpressionEdit->Text());
    FillGrid();
  }
  for (TButton* button : {AddBtn, EditBtn, DeleteBtn, VariableOKBtn}) button->Show();
  NewGroup->Hide();
  ListGroup->Show();
  ListGroup->BringToFront();
}

// Cancels a pending entry wait, then ends the waits of builders embedded directly in the editor.
void TBxEnvironmentEditor::EndWaits() {
  if (NewResult == TBxExpressionBuilder::kWaiting) NewResult = TBxExpressionBuilder::kCancelled;
  EndEmbeddedWaits(this);
}

// Closing the editor also releases the wait in AddEntry and those of embedded builders.
void TBxEnvironmentEditor::DoClose(TCloseAction& action) {
  TForm::DoClose(action);
  CloseDialog = true;
  EndWaits();
}

// The editor is freed on return. Without allowGlobal, the global radio button is disabled. With a
// null environment, the local radio button is disabled and the global list is shown instead.
void RunEnvironmentEditor(TBxEvEnvironment* environment, bool allowGlobal, TBxExpressionBuilder* builder) {
  // The builder that asked stays as it is: the editor's own embedded
  // builders offer the editor's data sets.
  (void)builder;
  auto editor = std::make_unique<TBxEnvironmentEditor>(nullptr);
  if (!allowGlobal) editor->GlobalCB->SetEnabled(false);
  if (environment) {
    editor->SetEnvironment(environment);
  } else {
    editor->LocalCB->SetEnabled(false);
    editor->GlobalCB->SetChecked(true);
  }
  editor->FillGrid();
  editor->ShowModal();
}
