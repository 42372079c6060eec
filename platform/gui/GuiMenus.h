// Menus: the main menu of a window and popup menus attached to controls.
//
// A `TMenuItem` is a component with a caption, a hint, a click handler and
// child items; the caption "-" makes a separator. Radio items with the same
// GroupIndex under one parent exclude each other; AutoCheck sets the check
// when the item is clicked, before OnClick runs. The Qt menus are rebuilt from
// the items whenever the tree changes, so items may be added at any time.
#pragma once

#include <QPointer>
#include <memory>
#include <vector>

#include "platform/gui/GuiEvents.h"
#include "platform/os/Components.h"

class QAction;
class QActionGroup;
class QMenu;
class QMenuBar;
class QWidget;
class TMenu;

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* owner);
  ~TMenuItem() override;

  const String& Caption() const { return caption_; }
  void SetCaption(const String& caption);
  bool IsLine() const { return caption_ == u"-"; }
  const String& Hint() const { return hint_; }
  void SetHint(const String& hint);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  bool Checked() const { return checked_; }
  void SetChecked(bool value);
  bool RadioItem() const { return radio_item_; }
  void SetRadioItem(bool value);
  bool AutoCheck() const { return auto_check_; }
  void SetAutoCheck(bool value) { auto_check_ = value; }
  int GroupIndex() const { return group_index_; }
  void SetGroupIndex(int value);

  const TNotifyEvent& OnClick() const { return on_click_; }
  void SetOnClick(TNotifyEvent handler) { on_click_ = std::move(handler); }

  int Count() const { return int(items_.size()); }
  TMenuItem* Items(int index) const { return items_.at(size_t(index)); }
  TMenuItem* Parent() const { return parent_; }
  void Add(TMenuItem* item);
  void Insert(int index, TMenuItem* item);
  void Remove(TMenuItem* item);
  int IndexOf(const TMenuItem* item) const;

  // The platform's click: AutoCheck, then OnClick. Does nothing when disabled.
  virtual void Click();

  // The Qt action that stands for the item in its parent's menu.
  QAction* Action() const;

 private:
  friend class TMenu;

  void Changed(bool structure);
  void ApplyToAction();
  void Triggered();
  void Build(QWidget* container);
  void UncheckSiblings();
  TMenu* RootMenu() const;

  String caption_;
  String hint_;
  bool enabled_ = true;
  bool visible_ = true;
  bool checked_ = false;
  bool radio_item_ = false;
  bool auto_check_ = false;
  int group_index_ = 0;
  TNotifyEvent on_click_;
  TMenuItem* parent_ = nullptr;
  TMenu* menu_ = nullptr;  // set on the root item only
  std::vector<TMenuItem*> items_;
  std::unique_ptr<QAction> action_;
  std::unique_ptr<QMenu> submenu_;
  std::vector<std::unique_ptr<QActionGroup>> groups_;
};

class TMenu : public TComponent {
 public:
  explicit TMenu(TComponent* owner);
  ~TMenu() override;

  TMenuItem* Items() const { return items_; }

 protected:
  friend class TMenuItem;
  // The tree changed: rebuild what is shown.
  virtual void Rebuild() = 0;
  // Fills a Qt menu or menu bar with the children of `item`.
  void BuildInto(TMenuItem* item, QWidget* container);

 private:
  TMenuItem* items_;  // owned by this menu as a component
};

class TMainMenu : public TMenu {
 public:
  explicit TMainMenu(TComponent* owner);
  ~TMainMenu() override;

  // The menu bar shown by a form; created on first use, parented to `window`.
  QMenuBar* MenuBar(QWidget* window);
  void Detach();

 protected:
  void Rebuild() override;

 private:
  QPointer<QMenuBar> bar_;
};

class TPopupMenu : public TMenu {
 public:
  explicit TPopupMenu(TComponent* owner);
  ~TPopupMenu() override;

  // Shows the menu at the screen position and returns when it closes (after
  // the chosen item's handler has run).
  virtual void Popup(int x, int y);
  TComponent* PopupComponent() const { return popup_component_; }
  void SetPopupComponent(TComponent* c) { popup_component_ = c; }
  const TNotifyEvent& OnPopup() const { return on_popup_; }
  void SetOnPopup(TNotifyEvent handler) { on_popup_ = std::move(handler); }

  // The Qt menu, built from the items; for tests and for Popup.
  QMenu* Menu();

 protected:
  void Rebuild() override;

 private:
  std::unique_ptr<QMenu> menu_;
  TComponent* popup_component_ = nullptr;
  TNotifyEvent on_popup_;
};
