/*
 * Builds a two-row filter window for one table and applies the condition the user composes. Each
 * row has a field, an operator, a value and a connector control. Entering or leaving any of them
 * rebuilds the memo from both rows through FilterLine and remembers the built lines. Beállít turns
 * the table's filter off and sets the condition as the filter text. It switches the filter on when
 * the On radio button is checked, and a refused condition leaves it off with a message. The record
 * counts of the linked maintenance and search windows are refreshed after each attempt.
 */
#include "app/FilterForm.h"

#include "platform/gui/GuiApplication.h"

namespace {

// Height of the top-aligned panel; the rows below start at 52 and 80.
constexpr int kTopPanelHeight = 41;
constexpr const char16_t* kOn = u"Bekapcsolva";
constexpr const char16_t* kOff = u"Kikapcsolva";

}  // namespace

// Items shown in the field combos, each mapped to the column name written into the condition:
// choosing "Kód" writes KOD.
std::vector<TFilterField> CodeTableFilterFields() { return {{u"Kód", u"KOD"}, {u"Megnevezés", u"MEGNEV"}}; }

// The crosswalk table has columns for both code sets; for example, "Kód - 08" writes KOD08.
std::vector<TFilterField> CrosswalkFilterFields() {
  return {{u"Kód - 03", u"KOD03"},
          {u"Megnevezés - 03", u"MEGNEV03"},
          {u"Kód - 08", u"KOD08"},
          {u"Megnevezés - 08", u"MEGNEV08"}};
}

TFilterForm::TFilterForm(TComponent* Owner, TFilterFormDesign Layout) : TForm(Owner), design_(std::move(Layout)) {
  SetName(design_.Name);
  SetCaption(design_.Caption);
  SetBorderStyle(bsSingle);
  SetBorderIcons({biSystemMenu, biMinimize});
  SetPosition(poScreenCenter);
  SetClientWidth(541);
  SetClientHeight(225);
  SetShowHint(true);

  // All three builders run before the tab order round, which needs controls from each of them.
  BuildRows();
  BuildConditionBox();
  BuildTopPanel();

  // Enter walks the rows: row 1, row 2, then the radio buttons, the
  // buttons, and the memo last. The radio buttons' panel is the form's own
  // child (drawn over the group box's right part) so that the round meets
  // it before the buttons.
  const std::vector<TWinControl*> round = {ComboBox1, ComboBox2, Edit1,  ComboBox3, ComboBox4,
                                           ComboBox5, Edit2,     ComboBox6, Panel2, Panel1, GroupBox1};
  // Tab order is taken from the index in the list, so the vector's order is the order that Enter
  // and Tab follow.
  for (size_t i = 0; i < round.size(); ++i) round[i]->SetTabOrder(static_cast<int>(i));
  // The first row's field combo holds the focus when the window opens.
  SetActiveControl(ComboBox1);

  SetOnShow([this](TObject* Sender) { FormShow(Sender); });
}

TFilterForm::~TFilterForm() = default;

void TFilterForm::BuildTopPanel() {
  Panel1 = gui::Place<TPanel>(this, this, 0, 0, 541, kTopPanelHeight);
  Panel1->SetName(u"Panel1");
  Panel1->SetAlign(alTop);
  auto button = [this](const char16_t* Name, int Left, const char16_t* Caption, const char16_t* Hint) {
    auto* made = gui::Place<TBitBtn>(this, Panel1, Left, 8, 92, 25);
    made->SetName(Name);
    made->SetCaption(Caption);
    made->SetHint(Hint);
    return made;
  };
  BitBtn2 = button(u"BitBtn2", 8, u"Beállít", u"Megadott szűrési feltétel beállítása !");
  BitBtn3 = button(u"BitBtn3", 104, u"Alaphelyzet", u"Értékek alaphelyzetbe állítása !");
  BitBtn1 = button(u"BitBtn1", 441, u"Befejezés", u"Befejezés !");
  // These orders apply only among the panel's own buttons.
  BitBtn2->SetTabOrder(0);
  BitBtn3->SetTabOrder(1);
  BitBtn1->SetTabOrder(2);

  Label1 = gui::Place<TLabel>(this, Panel1, 250, 5, 140, 15);
  Label1->SetName(u"Label1");
  Label1->SetAutoSize(false);
  Label1->SetAlignment(taCenter);
  Label1->Font()->SetColor(clNavy);
  Label1->SetCaption(u"Szűrés");
  Label2 = gui::Place<TLabel>(this, Panel1, 250, 21, 140, 15);
  Label2->SetName(u"Label2");
  Label2->SetAutoSize(false);
  Label2->SetAlignment(taCenter);
  Label2->Font()->SetColor(clBlue);
  // Starts as Off; FormShow sets it from the table each time the window is shown.
  Label2->SetCaption(kOff);

  BitBtn2->SetOnClick([this](TObject* Sender) { BitBtn2Click(Sender); });
  BitBtn3->SetOnClick([this](TObject* Sender) { BitBtn3Click(Sender); });
  BitBtn1->SetOnClick([this](TObject* Sender) { BitBtn1Click(Sender); });
}

TComboBox* TFilterForm::AddCombo(const char16_t* Name, int Left, int Top, int Width,
                                 const std::vector<String>& Items) {
  auto* combo = gui::Place<TComboBox>(this, this, Left, Top, Width, 21);
  combo->SetName(Name);
  // csDropDown lets the user type any text besides the listed items, which is why FilterLine
  // quotes texts it does not know.
  combo->SetStyle(csDropDown);
  for (const String& item : Items) combo->Items()->Add(item);
  // The text starts empty rather than showing the first item.
  combo->SetText(String());
  return combo;
}

void TFilterForm::BuildRows() {
  std::vector<String> fields;
  for (const TFilterField& field : design_.Fields) fields.push_back(field.Item);
  // These are the same six operators that FilterCondition accepts, so a picked item passes through
  // unquoted.
  const std::vector<String> operators = {u"<", u">", u"=", u"<=", u">=", u"<>"};
  // "And" and "Or" are spelled exactly as ConnectorPart compares them; any other spelling gets
  // quoted.
  const std::vector<String> connectors = {u"And", u"Or"};

  auto rowLabel = [this](const char16_t* Name, const char16_t* Caption, int Top) {
    // Labels sit 3 pixels below the row top so they line up with the 21-pixel controls.
    auto* label = gui::Place<TLabel>(this, this, 8, Top + 3, 14, 15);
    label->SetName(Name);
    label->Font()->SetColor(clNavy);
    label->SetCaption(Caption);
    return label;
  };
  constexpr int row1 = 52, row2 = 80;
  Label3 = rowLabel(u"Label3", u"1.", row1);
  ComboBox1 = AddCombo(u"ComboBox1", 26, row1, 150, fields);
  ComboBox2 = AddCombo(u"ComboBox2", 180, row1, 56, operators);
  Edit1 = gui::Place<TEdit>(this, this, 240, row1, 220, 21);
  Edit1->SetName(u"Edit1");
  ComboBox3 = AddCombo(u"ComboBox3", 464, row1, 69, connectors);
  Label4 = rowLabel(u"Label4", u"2.", row2);
  ComboBox4 = AddCombo(u"ComboBox4", 26, row2, 150, fields);
  ComboBox5 = AddCombo(u"ComboBox5", 180, row2, 56, operators);
  Edit2 = gui::Place<TEdit>(this, this, 240, row2, 220, 21);
  Edit2->SetName(u"Edit2");
  ComboBox6 = AddCombo(u"ComboBox6", 464, row2, 69, connectors);

  // Entering and leaving each row control both rebuild the memo, so the memo follows every change
  // by the time the focus moves.
  for (TWinControl* control : std::vector<TWinControl*>{ComboBox1, ComboBox2, Edit1, ComboBox3, ComboBox4,
                                                        ComboBox5, Edit2, ComboBox6}) {
    control->SetOnEnter([this](TObject* Sender) { ComboBox1Enter(Sender); });
    control->SetOnExit([this](TObject* Sender) { ComboBox1Enter(Sender); });
  }
  ComboBox1->SetOnKeyPress([this](TObject* Sender, char16_t& Key) { ComboBox1KeyPress(Sender, Key); });
  ComboBox2->SetOnKeyPress([this](TObject* Sender, char16_t& Key) { ComboBox2KeyPress(Sender, Key); });
  Edit1->SetOnKeyPress([this](TObject* Sender, char16_t& Key) { Edit1KeyPress(Sender, Key); });
  ComboBox3->SetOnKeyPress([this](TObject* Sender, char16_t& Key) { ComboBox3KeyPress(Sender, Key); });
  ComboBox4->SetOnKeyPress([this](TObject* Sender, char16_t& Key) { ComboBox4KeyPress(Sender, Key); });
  ComboBox5->SetOnKeyPress([this](TObject* Sender, char16_t& Key) { ComboBox5KeyPress(Sender, Key); });
  Edit2->SetOnKeyPress([this](TObject* Sender, char16_t& Key) { Edit2KeyPress(Sender, Key); });
  ComboBox6->SetOnKeyPress([this](TObject* Sender, char16_t& Key) { ComboBox6KeyPress(Sender, Key); });
}

void TFilterForm::BuildConditionBox() {
  GroupBox1 = gui::Place<TGroupBox>(this, this, 8, 110, 525, 108);
  GroupBox1->SetName(u"GroupBox1");
  GroupBox1->SetCaption(u" Szűrési feltétel ");
  Memo1 = gui::Place<TMemo>(this, GroupBox1, 8, 18, 390, 82);
  Memo1->SetName(u"Memo1");
  Memo1->SetBorderStyle(bsNone);
  Memo1->SetColor(clInfoBk);

  // Placed at the group box's left plus 408 and its top plus the memo's offset (416, 128), so it
  // covers the box's right part while staying a child of the form.
  Panel2 = gui::Place<TPanel>(this, this, 8 + 408, 110 + 18, 109, 82);
  Panel2->SetName(u"Panel2");
  RadioButton1 = gui::Place<TRadioButton>(this, Panel2, 8, 16, 95, 17);
  RadioButton1->SetName(u"RadioButton1");
  RadioButton1->SetCaption(kOn);
  RadioButton2 = gui::Place<TRadioButton>(this, Panel2, 8, 48, 95, 17);
  RadioButton2->SetName(u"RadioButton2");
  RadioButton2->SetCaption(kOff);
  // Off is checked at the start; FormShow and Alaphelyzet set it again later.
  RadioButton2->SetChecked(true);
  RadioButton1->SetTabOrder(0);
  RadioButton2->SetTabOrder(1);
}

void TFilterForm::NextOnEnter(TWinControl* Control, char16_t Key) {
  // Key 13 is Enter, which moves to the next tab stop forward, just as Tab does.
  if (Key == 13) SelectNext(Control, true, true);
}

void TFilterForm::ComboBox1Enter(TObject*) {
  // Both rows are read untrimmed; FilterLine does the trimming.
  const TFilterRow rows[] = {{ComboBox1->Text(), ComboBox2->Text(), Edit1->Text(), ComboBox3->Text()},
                             {ComboBox4->Text(), ComboBox5->Text(), Edit2->Text(), ComboBox6->Text()}};
  Memo1->Clear();
  // built_ is refilled with only the non-empty lines, in row order.
  built_.clear();
  for (const TFilterRow& row : rows) {
    const String line = FilterLine(row, design_.Fields);
    if (line.empty()) continue;
    Memo1->Lines()->Add(line);
    built_.push_back(line);
  }
  // shown_ is the memo as it reads back now, so a later difference means the user edited the memo.
  shown_ = MemoLines();
}

std::vector<String> TFilterForm::MemoLines() const {
  std::vector<String> lines;
  for (int i = 0; i < Memo1->Lines()->Count(); ++i) lines.push_back(Memo1->Lines()->Strings(i));
  return lines;
}

void TFilterForm::FormShow(TObject*) {
  // Table() can be null here, and that reads as Off.
  const bool on = Table() && Table()->Filtered();
  Label2->SetCaption(on ? kOn : kOff);
  (on ? RadioButton1 : RadioButton2)->SetChecked(true);
}

void TFilterForm::BitBtn2Click(TObject*) {
  TZelTable* table = Table();
  // Outside the guard: switching the filter posts a record pending in the
  // table's window, and one the table refuses is said by the application
  // with the table's own message, not as a wrong condition.
  table->SetFiltered(false);
  const std::vector<String> lines = MemoLines();
  // When the memo is unedited, the built lines are used; otherwise the memo's own lines are used.
  // For example, "KOD = 'A' And" and "MEGNEV = 'B' " give "KOD = 'A' And MEGNEV = 'B'".
  const String text = FilterText(lines == shown_ ? built_ : lines);
  try {
    // The text is set even when the filter stays off.
    table->SetFilterText(text);
    if (RadioButton1->Checked()) {
      table->SetFiltered(true);
      Label2->SetCaption(kOn);
    } else {
      // The filter is already off from the step above, so only the label changes.
      Label2->SetCaption(kOff);
    }
  } catch (...) {
    // The refused condition must not stay switched on: every later move of
    // the table would meet it again.
    try {
      // A failure here is swallowed, so the message box below is always reached.
      table->SetFiltered(false);
    } catch (...) {
    }
    Application()->MessageBox(u"Hibás a szűrési feltétel !!!", u"Szűrő beállítása:", MB_OK);
  }
  // Runs after success and failure alike.
  ShowRecordCounts();
}

void TFilterForm::ShowRecordCounts() {
  // Maintenance and Search are callables that give the current window; an empty callable or a null
  // window is skipped.
  for (const auto& window : {design_.Maintenance, design_.Search})
    if (TTableForm* form = window ? window() : nullptr) form->ShowRecordCount();
}

void TFilterForm::BitBtn3Click(TObject*) {
  // Clears the controls and both remembered line lists, and checks Off; the table's filter and
  // Label2 stay as they are until Beállít is pressed.
  for (TComboBox* combo : {ComboBox1, ComboBox2, ComboBox3, ComboBox4, ComboBox5, ComboBox6}) combo->SetText(String());
  Edit1->Clear();
  Edit2->Clear();
  Memo1->Clear();
  built_.clear();
  shown_.clear();
  RadioButton2->SetChecked(true);
}

// Only closes the window; the table's filter stays as last set.
void TFilterForm::BitBtn1Click(TObject*) { Close(); }
