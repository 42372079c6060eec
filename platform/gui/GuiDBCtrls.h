// Data-aware controls bound to a field of a data source: edit, memo and text,
// and the navigator that moves through and edits a data set.
//
// A bound control shows the field of the current record and follows the data
// set: another record, a refreshed one, a change of the field by code or by
// another control. Typing into it puts the data set into edit mode (when the
// data source's AutoEdit allows) and the typed value goes into the field when
// the record is posted or the control is left. A control whose data set
// cannot be edited refuses the keys that would change it. Esc puts the
// field's value back.
//
// The navigator's ten buttons act on the data set and are enabled by its
// state: First/Prior not at the beginning, Next/Last not at the end,
// Insert/Edit/Delete when the data set can be modified and is browsing
// (Delete also needs a record), Post/Cancel while editing, Refresh while
// browsing.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "platform/data/DataSource.h"
#include "platform/data/Fields.h"
#include "platform/gui/GuiStdCtrls.h"

class QToolButton;

class TDBEdit : public TEdit {
 public:
  explicit TDBEdit(TComponent* owner);
  ~TDBEdit() override;

  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source) { link_.SetDataSource(source); }
  const String& DataField() const { return link_.FieldName(); }
  void SetDataField(const String& name) { link_.SetFieldName(name); }
  TField* Field() const { return link_.Field(); }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);

  void DoExit() override;

 protected:
  void Change() override;
  bool KeyDown(uint16_t& key, TShiftState shift) override;
  bool KeyPress(char16_t& key) override;

 private:
  void DataChange();
  void UpdateData();
  void ApplyEditable();

  TFieldDataLink link_;
  bool read_only_ = false;
  bool loading_ = false;
};

class TDBMemo : public TMemo {
 public:
  explicit TDBMemo(TComponent* owner);
  ~TDBMemo() override;

  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source) { link_.SetDataSource(source); }
  const String& DataField() const { return link_.FieldName(); }
  void SetDataField(const String& name) { link_.SetFieldName(name); }
  TField* Field() const { return link_.Field(); }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);

  void DoExit() override;

 protected:
  void Change() override;
  bool KeyDown(uint16_t& key, TShiftState shift) override;
  bool KeyPress(char16_t& key) override;

 private:
  void DataChange();
  void UpdateData();
  void ApplyEditable();

  TFieldDataLink link_;
  bool read_only_ = false;
  bool loading_ = false;
};

class TDBText : public TLabel {
 public:
  explicit TDBText(TComponent* owner);
  ~TDBText() override;

  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source) { link_.SetDataSource(source); }
  const String& DataField() const { return link_.FieldName(); }
  void SetDataField(const String& name) { link_.SetFieldName(name); }
  TField* Field() const { return link_.Field(); }

 private:
  TFieldDataLink link_;
};

enum TNavigateBtn {
  nbFirst,
  nbPrior,
  nbNext,
  nbLast,
  nbInsert,
  nbDelete,
  nbEdit,
  nbPost,
  nbCancel,
  nbRefresh
};
using TButtonSet = os::SetOf<TNavigateBtn>;
using TNavClick = std::function<void(TObject* Sender, TNavigateBtn Button)>;

namespace gui {
class NavigatorLink;
}

class TDBNavigator : public TCustomControl {
 public:
  static constexpr int kButtonCount = 10;

  explicit TDBNavigator(TComponent* owner);
  ~TDBNavigator() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* source);
  TButtonSet VisibleButtons() const { return visible_buttons_; }
  void SetVisibleButtons(TButtonSet buttons);
  // Ask "Delete record?" before deleting.
  bool ConfirmDelete() const { return confirm_delete_; }
  void SetConfirmDelete(bool value) { confirm_delete_ = value; }
  // One hint per button, in button order ("short|long" like any hint).
  const std::vector<String>& Hints() const { return hints_; }
  void SetHints(const std::vector<String>& hints);

  // Does what the button does (the same as clicking it).
  void BtnClick(TNavigateBtn button);
  bool ButtonEnabled(TNavigateBtn button) const;
  QToolButton* Button(TNavigateBtn button) const { return buttons_[size_t(button)]; }

  const TNavClick& BeforeAction() const { return before_action_; }
  void SetBeforeAction(TNavClick handler) { before_action_ = std::move(handler); }
  const TNavClick& OnNavClick() const { return on_nav_click_; }
  // The navigator's OnClick: which button was pressed, after its action.
  void SetOnNavClick(TNavClick handler) { on_nav_click_ = std::move(handler); }

  void SetBounds(int left, int top, int width, int height) override;
  void SetEnabled(bool enabled) override;

 protected:
  friend class gui::NavigatorLink;
  bool Focusable() const override { return true; }
  void ApplyHint() override;
  void UpdateButtons();
  void LayoutButtons();

 private:
  std::unique_ptr<gui::NavigatorLink> link_;
  std::array<QToolButton*, kButtonCount> buttons_{};
  TButtonSet visible_buttons_;
  bool confirm_delete_ = true;
  std::vector<String> hints_;
  TNavClick before_action_;
  TNavClick on_nav_click_;
};
