/*
 * Builds the label and expression settings dialogs in code and moves values between a report
 * control and those dialogs. `ShowEditor` creates a dialog on the stack, and `EditWith` fills it
 * from the control, lets `FillExtra` add the subclass fields, shows it modally, and only on OK
 * converts the sizes and writes everything back, ending with `ApplyExtra`. The expression editor
 * reuses that path, but its value is the control's expression rather than a caption. It also uses
 * the two hooks for the format mask and for the form whose data sets the expression builder
 * offers.
 */
#include "report/engine/BxLabelEditors.h"

#include <limits>

#include "platform/gui/GuiMask.h"
#include "platform/gui/GuiStdCtrls.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsFormat.h"
#include "report/engine/BxCtrlsData.h"
#include "report/engine/BxExprBuilder.h"
#include "report/engine/BxLabel.h"
#include "report/engine/BxRound.h"

namespace {

const char16_t kTextSettings[] = u"Text Settings";
const char16_t kExpressionSettings[] = u"Expression settings";
const char16_t kProperties[] = u"Properties";
const char16_t kAutosize[] = u"Autosize";
const char16_t kStretch[] = u"Stretch";
const char16_t kTransparent[] = u"Transparent";
const char16_t kOK[] = u"OK";
const char16_t kCancel[] = u"Cancel";
const char16_t kFormatMask[] = u"Format mask";
const char16_t kSizeMask[] = u"9999";
const char16_t kNotAnInteger[] = u"'%s' is not a valid integer value";

// Creates a control owned by `owner`, places it on `parent` and sets its bounds, so each layout
// line below is one call.
template <class T>
T* Make(TComponent* owner, TWinControl* parent, int left, int top, int width, int height) {
  auto* control = new T(owner);
  control->SetParent(parent);
  control->SetBounds(left, top, width, height);
  return control;
}

// The platform's text to integer: blanks around the digits (the unfilled
// places of the mask) are no part of the number.
int StrToInt(const String& text) {
  // Parsed into 64 bits so that a number outside int's range raises the same conversion error
  // instead of being cut down to an int.
  int64_t value = 0;
  if (!os::TryStrToInt(text, value) || value < std::numeric_limits<int>::min() ||
      value > std::numeric_limits<int>::max())
    throw EConvertError(os::Format(kNotAnInteger, text));
  return int(value);
}

String SizeText(double value) { return os::IntToStr(bx::Rounded(value)); }

}  // namespace

// ---------------------------------------------------------------------------
// The forms

TBxLabelEditorForm::TBxLabelEditorForm(TComponent* owner) : TForm(owner) {
  SetCaption(kTextSettings);
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  // The client area holds the group box (8 to 292 wide, 8 to 154 high) and the button row at 164
  // to 189.
  SetClientWidth(300);
  SetClientHeight(196);
  Properties = Make<TGroupBox>(this, this, 8, 8, 284, 146);
  Properties->SetCaption(kProperties);
  Value = Make<TEdit>(this, Properties, 8, 22, 268, 21);
  WidthEdit = Make<TMaskEdit>(this, Properties, 8, 54, 50, 21);
  WidthEdit->SetEditMask(kSizeMask);
  HeightEdit = Make<TMaskEdit>(this, Properties, 66, 54, 50, 21);
  HeightEdit->SetEditMask(kSizeMask);
  AutoSize = Make<TCheckBox>(this, Properties, 8, 86, 120, 17);
  AutoSize->SetCaption(kAutosize);
  Stretch = Make<TCheckBox>(this, Properties, 8, 106, 120, 17);
  Stretch->SetCaption(kStretch);
  Transparent = Make<TCheckBox>(this, Properties, 8, 126, 120, 17);
  Transparent->SetCaption(kTransparent);
  OKBtn = Make<TButton>(this, this, 136, 164, 75, 25);
  OKBtn->SetCaption(kOK);
  // OK answers Enter and Cancel answers Escape; each button's modal result ends `ShowModal` with
  // that value.
  OKBtn->SetDefault(true);
  OKBtn->SetModalResult(mrOk);
  Button4 = Make<TButton>(this, this, 217, 164, 75, 25);
  Button4->SetCaption(kCancel);
  Button4->SetCancel(true);
  Button4->SetModalResult(mrCancel);
  SetActiveControl(Value);
}

TBxExprEditorForm::TBxExprEditorForm(TComponent* owner) : TBxLabelEditorForm(owner) {
  SetCaption(kExpressionSettings);
  // Narrowed from 268 so the "..." button at 252 to 276 fits on the same row inside the group box.
  Value->SetWidth(240);
  ShowExprBuilder = Make<TButton>(this, Properties, 252, 22, 24, 21);
  ShowExprBuilder->SetCaption(u"...");
  ShowExprBuilder->SetOnClick([this](TObject*) { RunBuilder(); });
  MaskLabel = Make<TLabel>(this, Properties, 140, 70, 136, 15);
  MaskLabel->SetCaption(kFormatMask);
  Mask = Make<TComboBox>(this, Properties, 140, 86, 136, 21);
}

void TBxExprEditorForm::RunBuilder() {
  String text = Value->Text();
  // The edit changes only when the builder reports success; a cancelled builder leaves the typed
  // value as it was. `DSForm` may be null here.
  if (RunExpressionBuilder(String(), text, DSForm, nullptr, nullptr)) Value->SetText(text);
}

// ---------------------------------------------------------------------------
// The label editor

TColor TBxLabelEditor::GetColor() const { return Control()->Color(); }
TFont* TBxLabelEditor::GetFont() const { return Control()->Font(); }
TAlignment TBxLabelEditor::GetAlignment() const { return Control()->Alignment(); }
void TBxLabelEditor::SetAlignment(TAlignment value) { Control()->SetAlignment(value); }
void TBxLabelEditor::SetColor(TColor value) { Control()->SetColor(value); }
void TBxLabelEditor::SetFont(const TFont& value) { Control()->Font()->Assign(value); }

// A control that is not a custom label reads as an empty value.
String TBxLabelEditor::GetValue() const {
  auto* label = dynamic_cast<TBxCustomLabel*>(Control());
  return label ? label->Caption() : String();
}

void TBxLabelEditor::SetValue(const String& value) {
  if (auto* label = dynamic_cast<TBxCustomLabel*>(Control())) label->SetCaption(value);
}

bool TBxLabelEditor::ShowEditor() {
  // The form has no owner and lives on the stack, so it is destroyed when the editor returns,
  // whatever the result.
  TBxLabelEditorForm form(nullptr);
  return EditWith(form);
}

bool TBxLabelEditor::EditWith(TBxLabelEditorForm& form) {
  auto* label = dynamic_cast<TBxCustomLabel*>(Control());
  // Without a custom label there is nothing to edit, so no dialog is shown and the result is
  // false.
  if (!label) return false;
  form.Value->SetText(GetValue());
  form.WidthEdit->SetText(SizeText(label->Size()->Width()));
  form.HeightEdit->SetText(SizeText(label->Size()->Height()));
  form.AutoSize->SetChecked(label->AutoSize());
  form.Stretch->SetChecked(label->AutoStretch());
  form.Transparent->SetChecked(label->Transparent());
  // Runs before the dialog is shown, so the subclass fields appear already filled.
  FillExtra(form);
  if (form.ShowModal() != mrOk) return false;
  // Both numbers first: a text that is no number changes nothing.
  const int width = StrToInt(form.WidthEdit->Text());
  const int height = StrToInt(form.HeightEdit->Text());
  SetValue(form.Value->Text());
  label->Size()->SetWidth(width);
  label->Size()->SetHeight(height);
  label->SetAutoSize(form.AutoSize->Checked());
  label->SetAutoStretch(form.Stretch->Checked());
  label->SetTransparent(form.Transparent->Checked());
  ApplyExtra(form);
  return true;
}

// ---------------------------------------------------------------------------
// The expression editor

String TBxExprEditor::GetValue() const {
  auto* expr = dynamic_cast<TBxExpr*>(Control());
  return expr ? expr->Expression() : String();
}

void TBxExprEditor::SetValue(const String& value) {
  if (auto* expr = dynamic_cast<TBxExpr*>(Control())) expr->SetExpression(value);
}

bool TBxExprEditor::ShowEditor() {
  TBxExprEditorForm form(nullptr);
  return EditWith(form);
}

void TBxExprEditor::FillExtra(TBxLabelEditorForm& form) {
  auto& exprForm = static_cast<TBxExprEditorForm&>(form);
  // The mask comes from the expression control; for any other control the combo box keeps its
  // text.
  if (auto* expr = dynamic_cast<TBxExpr*>(Control())) exprForm.Mask->SetText(expr->Mask());
  // Reset first, so a control that is not placed on a form leaves no builder form from an earlier
  // run.
  exprForm.DSForm = nullptr;
  // Walks up the parents and takes the nearest one that is a form.
  for (TWinControl* p = Control()->Parent(); p; p = p->Parent())
    if (auto* f = dynamic_cast<TCustomForm*>(p)) {
      exprForm.DSForm = f;
      break;
    }
}

void TBxExprEditor::ApplyExtra(TBxLabelEditorForm& form) {
  if (auto* expr = dynamic_cast<TBxExpr*>(Control()))
    expr->SetMask(static_cast<TBxExprEditorForm&>(form).Mask->Text());
}
