// The design-time editors of the text label and the expression control:
// `TBxLabelEditor` and `TBxExprEditor` answer the printable-editor protocol
// for their control, and their `ShowEditor` opens a small settings window
// (value, size, auto size, stretch, transparency; the expression control
// also its format mask and the expression builder).
//
// Width and height are typed in four-digit mask edits. Both are converted
// before anything is applied, so a text that is no number raises the
// conversion error and leaves the control as it was.
#pragma once

#include "platform/gui/GuiForms.h"
#include "report/engine/BxCtrls.h"

class TButton;
class TCheckBox;
class TComboBox;
class TEdit;
class TGroupBox;
class TLabel;
class TMaskEdit;

class TBxLabelEditorForm : public TForm {
 public:
  explicit TBxLabelEditorForm(TComponent* owner);

  TGroupBox* Properties;
  TEdit* Value;
  // The width and height edits (mask "9999").
  TMaskEdit* WidthEdit;
  TMaskEdit* HeightEdit;
  TCheckBox* AutoSize;
  TCheckBox* Stretch;
  TCheckBox* Transparent;
  TButton* OKBtn;
  TButton* Button4;
};

class TBxExprEditorForm : public TBxLabelEditorForm {
 public:
  explicit TBxExprEditorForm(TComponent* owner);

  TLabel* MaskLabel;
  TComboBox* Mask;
  TButton* ShowExprBuilder;
  // The form whose data sets the builder offers; may be null.
  TCustomForm* DSForm = nullptr;
  // "...": the builder on the value, modally.
  void RunBuilder();
};

class TBxLabelEditor : public TBxPrintableEditor {
 public:
  using TBxPrintableEditor::TBxPrintableEditor;

  TColor GetColor() const override;
  TFont* GetFont() const override;
  String GetPrintableClass() const override { return u"TBxLabel"; }
  String GetGlyphResName() const override { return u"BxLABEL"; }
  String GetValue() const override;
  String GetControlName() const override { return u"Text Control"; }
  TAlignment GetAlignment() const override;
  void SetAlignment(TAlignment value) override;
  void SetColor(TColor value) override;
  void SetFont(const TFont& value) override;
  void SetValue(const String& value) override;
  bool ShowEditor() override;

 protected:
  // Fills the form from the control, shows it modally and applies it on OK.
  bool EditWith(TBxLabelEditorForm& form);
  // The expression editor's mask; nothing for a label.
  virtual void FillExtra(TBxLabelEditorForm& form) {}
  virtual void ApplyExtra(TBxLabelEditorForm& form) {}
};

class TBxExprEditor : public TBxLabelEditor {
 public:
  using TBxLabelEditor::TBxLabelEditor;

  String GetPrintableClass() const override { return u"TBxExpr"; }
  String GetGlyphResName() const override { return u"BxEXPR"; }
  String GetValue() const override;
  String GetControlName() const override { return u"Expression Control"; }
  void SetValue(const String& value) override;
  bool ShowEditor() override;

 protected:
  void FillExtra(TBxLabelEditorForm& form) override;
  void ApplyExtra(TBxLabelEditorForm& form) override;
};
