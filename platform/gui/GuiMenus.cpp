/*
 * Keeps a tree of menu items and mirrors it into Qt actions, menus and menu bars. Each TMenuItem
 * owns a QAction, plus a QMenu once it has children. A property change updates only the item's own
 * action, while a change to the tree's shape walks up to the root item's TMenu and has it rebuild
 * the whole Qt menu through Build. TMainMenu builds into a QMenuBar made for a window, TPopupMenu
 * into a QMenu made on first use. Radio exclusion is kept by the items themselves; the Qt action
 * groups only give the look.
 */
#include "platform/gui/GuiMenus.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QPoint>
#include <algorithm>
#include <map>

#include "platform/gui/GuiHints.h"
#include "platform/gui/GuiText.h"

// --------------------------------------------------------------- TMenuItem

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner), action_(std::make_unique<QAction>()) {
  QObject::connect(action_.get(), &QAction::triggered, [this] {
    gui::Guarded(this, [this] { Triggered(); });
  });
}

TMenuItem::~TMenuItem() {
  // Marked first so that the children deleted below see a destroying parent and do not rebuild the
  // menu once per child.
  SetDestroying();
  while (!items_.empty()) delete items_.back();
  groups_.clear();
  if (parent_) {
    TMenuItem* parent = parent_;
    parent->items_.erase(std::remove(parent->items_.begin(), parent->items_.end(), this),
                         parent->items_.end());
    parent_ = nullptr;
    // The parent lost a child, so the root menu is rebuilt unless the parent is itself going away.
    if (!parent->Destroying()) parent->Changed(true);
  }
}

void TMenuItem::SetCaption(const String& caption) {
  // The change counts as structural only when the item turns into or out of a separator: "File" to
  // "Edit" just retexts the action, "File" to "-" rebuilds.
  bool structure = (caption == u"-") != IsLine();
  caption_ = caption;
  Changed(structure);
}

void TMenuItem::SetHint(const String& hint) {
  hint_ = hint;
  Changed(false);
}

void TMenuItem::SetEnabled(bool value) {
  enabled_ = value;
  Changed(false);
}

void TMenuItem::SetVisible(bool value) {
  visible_ = value;
  Changed(false);
}

void TMenuItem::SetChecked(bool value) {
  checked_ = value;
  // Checking a radio item clears the checked radio items of its group under the same parent.
  if (value && radio_item_) UncheckSiblings();
  Changed(false);
}

void TMenuItem::SetRadioItem(bool value) {
  radio_item_ = value;
  if (checked_ && radio_item_) UncheckSiblings();
  // Radio state decides which action groups Build makes, hence a rebuild.
  Changed(true);
}

void TMenuItem::SetGroupIndex(int value) {
  group_index_ = value;
  if (checked_ && radio_item_) UncheckSiblings();
  Changed(true);
}

void TMenuItem::UncheckSiblings() {
  if (!parent_) return;
  // Siblings are changed directly, not through SetChecked, so no further unchecking or rebuild
  // follows.
  for (TMenuItem* sibling : parent_->items_) {
    if (sibling == this || !sibling->radio_item_ || sibling->group_index_ != group_index_)
      continue;
    if (sibling->checked_) {
      sibling->checked_ = false;
      sibling->ApplyToAction();
    }
  }
}

void TMenuItem::Add(TMenuItem* item) { Insert(Count(), item); }

void TMenuItem::Insert(int index, TMenuItem* item) {
  if (!item || item == this) throw Exception(u"Menu item cannot be inserted here");
  // Walks up from this item; finding `item` among its own ancestors would make a cycle.
  for (TMenuItem* p = this; p; p = p->parent_)
    if (p == item) throw Exception(u"Menu item cannot be inserted into itself");
  if (item->parent_) throw Exception(u"Menu inserted twice");
  // Out-of-range indices go to the nearest end: -3 inserts first, Count() + 5 appends.
  index = std::clamp(index, 0, Count());
  items_.insert(items_.begin() + index, item);
  item->parent_ = this;
  // An already checked radio item joining a parent wins over the checked siblings of its group.
  if (item->checked_ && item->radio_item_) item->UncheckSiblings();
  Changed(true);
}

void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) throw Exception(u"Menu item not found");
  items_.erase(it);
  // The item is only unlinked; it stays alive and can be inserted elsewhere.
  item->parent_ = nullptr;
  Changed(true);
}

int TMenuItem::IndexOf(const TMenuItem* item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : int(it - items_.begin());
}

QAction* TMenuItem::Action() const {
  // An item with children appears in its parent's menu as its submenu's action; a submenu left
  // over from earlier children is not used.
  if (submenu_ && !items_.empty()) return submenu_->menuAction();
  return action_.get();
}

TMenu* TMenuItem::RootMenu() const {
  const TMenuItem* item = this;
  while (item->parent_) item = item->parent_;
  // Null when the top of the tree is not a TMenu's root item.
  return item->menu_;
}

void TMenuItem::Changed(bool structure) {
  if (Destroying()) return;
  if (structure) {
    TMenu* menu = RootMenu();
    // Shape changes redo the whole Qt menu from the root; a detached tree or a destroying menu has
    // nothing to rebuild.
    if (menu && !menu->Destroying()) menu->Rebuild();
    return;
  }
  ApplyToAction();
}

void TMenuItem::ApplyToAction() {
  QAction* a = Action();
  a->setText(gfx::ToQString(caption_));
  a->setSeparator(IsLine());
  a->setStatusTip(gfx::ToQString(GetLongHint(hint_)));
  a->setEnabled(enabled_);
  a->setVisible(visible_);
  // A plain item shows a check mark only when it can be or already is checked; separators never
  // do.
  bool checkable = !IsLine() && (radio_item_ || auto_check_ || checked_);
  a->setCheckable(checkable);
  if (checkable) a->setChecked(checked_);
  if (submenu_) submenu_->setTitle(gfx::ToQString(caption_));
}

void TMenuItem::Triggered() {
  // Qt has toggled the check mark on its own; the item's state decides.
  ApplyToAction();
  // Siblings are reapplied too, as the action group may have changed their marks.
  if (parent_)
    for (TMenuItem* sibling : parent_->items_) sibling->ApplyToAction();
  // Click then applies AutoCheck and the handler to the state just restored.
  Click();
}

void TMenuItem::Click() {
  if (!enabled_) return;
  // Auto-check: a radio item always becomes checked, any other item toggles.
  if (auto_check_) SetChecked(radio_item_ ? true : !checked_);
  if (on_click_) on_click_(this);
}

void TMenuItem::Build(QWidget* container) {
  // Only take the actions out; they belong to the items.
  for (QAction* a : container->actions()) container->removeAction(a);
  // Groups from the previous build are dropped; each build makes one group per GroupIndex among
  // this item's children.
  groups_.clear();
  std::map<int, QActionGroup*> groups;
  for (TMenuItem* child : items_) {
    QAction* a;
    if (!child->items_.empty()) {
      // The submenu is created on first need and reused; its content is rebuilt recursively.
      if (!child->submenu_) child->submenu_ = std::make_unique<QMenu>();
      child->Build(child->submenu_.get());
      a = child->submenu_->menuAction();
    } else {
      a = child->action_.get();
    }
    child->ApplyToAction();
    // Separators never join a group.
    if (child->radio_item_ && !child->IsLine()) {
      QActionGroup*& group = groups[child->group_index_];
      if (!group) {
        groups_.push_back(std::make_unique<QActionGroup>(nullptr));
        group = groups_.back().get();
        // Exclusive look (radio marks); the items themselves keep the rule.
        group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
      }
      group->addAction(a);
    }
    container->addAction(a);
  }
}

// ------------------------------------------------------------------- TMenu

TMenu::TMenu(TComponent* owner) : TComponent(owner), items_(new TMenuItem(this)) {
  // Marks the root item so RootMenu can find this menu.
  items_->menu_ = this;
}

TMenu::~TMenu() {
  SetDestroying();
  // Cleared so that changes to items during the rest of destruction find no menu to rebuild.
  items_->menu_ = nullptr;
}

void TMenu::BuildInto(TMenuItem* item, QWidget* container) { item->Build(container); }

// --------------------------------------------------------------- TMainMenu

TMainMenu::TMainMenu(TComponent* owner) : TMenu(owner) {}

TMainMenu::~TMainMenu() {
  SetDestroying();
  Detach();
}

QMenuBar* TMainMenu::MenuBar(QWidget* window) {
  // A bar asked for by another window is thrown away and built anew there.
  if (bar_ && bar_->parentWidget() != window) Detach();
  if (!bar_) {
    bar_ = new QMenuBar(window);
    // Keeps the bar inside the window rather than in a system-wide menu bar.
    bar_->setNativeMenuBar(false);
    Rebuild();
  }
  return bar_;
}

void TMainMenu::Detach() {
  if (bar_) {
    // The items' actions are taken out before the bar is deleted; bar_ is a QPointer, so it reads
    // null afterwards.
    bar_->clear();
    delete bar_.data();
  }
}

void TMainMenu::Rebuild() {
  if (bar_) BuildInto(Items(), bar_);
}

// -------------------------------------------------------------- TPopupMenu

TPopupMenu::TPopupMenu(TComponent* owner) : TMenu(owner) {}

TPopupMenu::~TPopupMenu() {
  SetDestroying();
  // Takes the items' actions out of the menu before the unique_ptr deletes it.
  if (menu_) menu_->clear();
}

QMenu* TPopupMenu::Menu() {
  if (!menu_) {
    menu_ = std::make_unique<QMenu>();
    Rebuild();
  }
  return menu_.get();
}

void TPopupMenu::Rebuild() {
  if (menu_) BuildInto(Items(), menu_.get());
}

void TPopupMenu::Popup(int x, int y) {
  // OnPopup runs first so it can change items before the menu is built and shown; exec blocks
  // until the menu closes.
  if (on_popup_) on_popup_(this);
  Menu()->exec(QPoint(x, y));
}
