// The standard controls: label, edit, memo, combo box, buttons, check and
// radio buttons, group box.
//
// Each keeps the platform's rules where users and the windows' code rely on
// them:
// - OnChange of an edit runs once per change of its text, whether typed or
//   set by code, and not when the text is set to what it already is.
// - MaxLength limits what the user types; text set by code is never cut.
// - An editable combo box never adds typed text to its items by itself.
// - A memo's Lines count the lines the user sees; a trailing line break does
//   not add an empty line.
#pragma once

#include <memory>

#include "platform/gui/GuiControls.h"
#include "platform/gui/GuiStrings.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QCheckBox;
class QRadioButton;

enum TTextLayout { tlTop, tlCenter, tlBottom };
enum TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };
enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TComboBoxStyle { csDropDown, csSimple, csDropDownList };
enum TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };

namespace gui {
class MaxLengthValidator;
}

class TLabel : public TGraphicControl {
 public:
  explicit TLabel(TComponent* owner);

  const String& Caption() const { return caption_; }
  void SetCaption(const String& caption);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment alignment);
  TTextLayout Layout() const { return layout_; }
  void SetLayout(TTextLayout layout);
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool value);
  bool WordWrap() const { return word_wrap_; }
  void SetWordWrap(bool value);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value);
  bool ShowAccelChar() const { return show_accel_char_; }
  void SetShowAccelChar(bool value);
  TWinControl* FocusControl() const { return focus_control_; }
  void SetFocusControl(TWinControl* control) { focus_control_ = control; }

 protected:
  void ApplyFont() override;
  bool FillsBackground() const override { return !transparent_; }

 private:
  void ApplyText();
  void AdjustBounds();
  QLabel* label_;
  String caption_;
  TAlignment alignment_ = taLeftJustify;
  TTextLayout layout_ = tlTop;
  bool auto_size_ = true;
  bool word_wrap_ = false;
  bool transparent_ = false;
  bool show_accel_char_ = true;
  TWinControl* focus_control_ = nullptr;
};

class TEdit : public TWinControl {
 public:
  explicit TEdit(TComponent* owner);
  ~TEdit() override;

  String Text() const;
  void SetText(const String& text);
  int MaxLength() const { return max_length_; }
  void SetMaxLength(int length);
  bool ReadOnly() const;
  void SetReadOnly(bool value);
  TEditCharCase CharCase() const { return char_case_; }
  void SetCharCase(TEditCharCase value);
  char16_t PasswordChar() const { return password_char_; }
  void SetPasswordChar(char16_t c);
  bool AutoSelect() const { return auto_select_; }
  void SetAutoSelect(bool value) { auto_select_ = value; }
  TBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TBorderStyle style);
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }

  int SelStart() const;
  void SetSelStart(int start);
  int SelLength() const;
  void SetSelLength(int length);
  String SelText() const;
  void SelectAll();
  void Clear() { SetText(String()); }

  const TNotifyEvent& OnChange() const { return on_change_; }
  void SetOnChange(TNotifyEvent h) { on_change_ = std::move(h); }

  QLineEdit* LineEdit() const { return edit_; }

 protected:
  virtual void Change();
  QPalette::ColorRole ColorRole() const override { return QPalette::Base; }
  bool WidgetEvent(QWidget* watched, QEvent* event) override;
  bool KeyPress(char16_t& key) override;

 private:
  QLineEdit* edit_;
  std::unique_ptr<gui::MaxLengthValidator> validator_;
  int max_length_ = 0;
  TEditCharCase char_case_ = ecNormal;
  char16_t password_char_ = 0;
  bool auto_select_ = true;
  bool modified_ = false;
  TBorderStyle border_style_ = bsSingle;
  TNotifyEvent on_change_;
};

class TMemo : public TWinControl {
 public:
  explicit TMemo(TComponent* owner);
  ~TMemo() override;

  TStrings* Lines() const { return lines_.get(); }
  // The whole text, lines joined by CR LF.
  String Text() const;
  void SetText(const String& text);
  bool ReadOnly() const;
  void SetReadOnly(bool value);
  TScrollStyle ScrollBars() const { return scroll_bars_; }
  void SetScrollBars(TScrollStyle style);
  bool WordWrap() const { return word_wrap_; }
  void SetWordWrap(bool value);
  TBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TBorderStyle style);
  bool WantTabs() const { return want_tabs_; }
  void SetWantTabs(bool value);
  int MaxLength() const { return max_length_; }
  void SetMaxLength(int value) { max_length_ = value; }
  void Clear() { SetText(String()); }

  const TNotifyEvent& OnChange() const { return on_change_; }
  void SetOnChange(TNotifyEvent h) { on_change_ = std::move(h); }

  QPlainTextEdit* Editor() const { return editor_; }

 protected:
  virtual void Change();
  QPalette::ColorRole ColorRole() const override { return QPalette::Base; }

 private:
  QPlainTextEdit* editor_;
  std::unique_ptr<TStrings> lines_;
  TScrollStyle scroll_bars_ = ssNone;
  bool word_wrap_ = true;
  bool want_tabs_ = false;
  int max_length_ = 0;
  TBorderStyle border_style_ = bsSingle;
  TNotifyEvent on_change_;
};

// An edit of several lines for one long text: lines wrap at the edge and
// it never scrolls sideways. Positions and lengths count a line break as the
// two characters CR LF, as the text handed out has them.
class TMultiLineEdit : public TMemo {
 public:
  explicit TMultiLineEdit(TComponent* owner);

  int SelStart() const;
  void SetSelStart(int start);
  int SelLength() const;
  void SetSelLength(int length);
  String SelText() const;
  // Replaces the selection; the cursor goes after the new text.
  void SetSelText(const String& text);
  void SelectAll();
};

class TComboBox : public TWinControl {
 public:
  explicit TComboBox(TComponent* owner);
  ~TComboBox() override;

  TStrings* Items() const { return items_.get(); }
  String Text() const;
  void SetText(const String& text);
  int ItemIndex() const;
  void SetItemIndex(int index);
  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle style);
  int DropDownCount() const;
  void SetDropDownCount(int count);
  int MaxLength() const { return max_length_; }
  void SetMaxLength(int length);
  void Clear();

  const TNotifyEvent& OnChange() const { return on_change_; }
  void SetOnChange(TNotifyEvent h) { on_change_ = std::move(h); }
  const TNotifyEvent& OnSelect() const { return on_select_; }
  void SetOnSelect(TNotifyEvent h) { on_select_ = std::move(h); }

  QComboBox* Combo() const { return combo_; }

 protected:
  virtual void Change();
  QPalette::ColorRole ColorRole() const override { return QPalette::Base; }

 private:
  void ConnectEditor();
  QComboBox* combo_;
  std::unique_ptr<TStrings> items_;
  std::unique_ptr<gui::MaxLengthValidator> validator_;
  TComboBoxStyle style_ = csDropDown;
  int max_length_ = 0;
  bool setting_text_ = false;
  TNotifyEvent on_change_;
  TNotifyEvent on_select_;
};

class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* owner);

  String Caption() const;
  void SetCaption(const String& caption);
  int ModalResult() const { return modal_result_; }
  void SetModalResult(int result) { modal_result_ = result; }
  bool Default() const { return default_; }
  void SetDefault(bool value);
  bool Cancel() const { return cancel_; }
  void SetCancel(bool value) { cancel_ = value; }

  // Sets the form's ModalResult (when it has one) and runs OnClick.
  void Click() override;

  QPushButton* Button() const { return button_; }

 protected:
  bool WantsMouseClicks() const override { return false; }
  void ApplyColor() override {}

 private:
  QPushButton* button_;
  int modal_result_ = 0;
  bool default_ = false;
  bool cancel_ = false;
};

class TCheckBox : public TWinControl {
 public:
  explicit TCheckBox(TComponent* owner);

  String Caption() const;
  void SetCaption(const String& caption);
  bool Checked() const;
  void SetChecked(bool value);
  TCheckBoxState State() const;
  void SetState(TCheckBoxState state);
  bool AllowGrayed() const;
  void SetAllowGrayed(bool value);

 protected:
  bool WantsMouseClicks() const override { return false; }
  bool FillsBackground() const override { return false; }

 private:
  QCheckBox* box_;
};

class TRadioButton : public TWinControl {
 public:
  explicit TRadioButton(TComponent* owner);

  String Caption() const;
  void SetCaption(const String& caption);
  bool Checked() const;
  // Checking one unchecks the other radio buttons of the same parent.
  void SetChecked(bool value);

 protected:
  bool WantsMouseClicks() const override { return false; }
  bool FillsBackground() const override { return false; }

 private:
  QRadioButton* button_;
};

class TGroupBox : public TWinControl {
 public:
  explicit TGroupBox(TComponent* owner);

  String Caption() const;
  void SetCaption(const String& caption);

 protected:
  QRect AdjustClientRect(const QRect& rect) const override;
  bool Focusable() const override { return false; }
  bool FillsBackground() const override { return false; }

 private:
  QGroupBox* box_;
};

class QListWidget;

// A list of lines to pick one from.
class TListBox : public TWinControl {
 public:
  explicit TListBox(TComponent* owner);
  ~TListBox() override;

  TStrings* Items() const { return items_.get(); }
  // The selected line, -1 for none.
  int ItemIndex() const;
  void SetItemIndex(int index);
  int TopIndex() const;
  void SetTopIndex(int index);
  TBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TBorderStyle style);
  void Clear() { items_->Clear(); }

  QListWidget* List() const { return list_; }

 protected:
  QPalette::ColorRole ColorRole() const override { return QPalette::Base; }

 private:
  QListWidget* list_;
  std::unique_ptr<TStrings> items_;
  TBorderStyle border_style_ = bsSingle;
};
