/*
 * Implements ownership, ordering and change notification for collections. Each item holds a back
 * pointer and an ID taken from a counter that only grows, and its position is found by a linear
 * scan, so Index and Delete take longer as the count grows. Changes funnel into the virtual
 * Update, which is held back while updateCount_ is above zero and then issued once with a null
 * item by the EndUpdate that brings it back to zero. TDefCollection routes Update to OnUpdate and
 * to its data set, and TNamedItem keeps names unique, ignoring case, inside such a collection.
 */
#include "platform/data/Collections.h"

#include <algorithm>

#include "platform/data/DataSet.h"
#include "platform/data/DataText.h"
#include "platform/data/DatabaseError.h"
#include "platform/os/OsFormat.h"

// ---------------------------------------------------------------------------
// TCollectionItem

int TCollectionItem::Index() const {
  // An item outside any collection, or one already detached by Delete, reports -1.
  if (!collection_) return -1;
  const auto& items = collection_->items_;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].get() == this) return int(i);
  return -1;
}

void TCollectionItem::SetIndex(int value) {
  if (!collection_) return;
  int current = Index();
  // Out-of-range targets go to the ends: with 5 items, SetIndex(9) moves the item to 4 and
  // SetIndex(-2) to 0. A move is announced as a change of the whole collection.
  value = std::clamp(value, 0, collection_->Count() - 1);
  if (current >= 0 && value != current) {
    collection_->MoveItem(current, value);
    Changed(true);
  }
}

String TCollectionItem::DisplayName() const { return ClassName(); }

void TCollectionItem::SetDisplayName(const String&) { Changed(false); }

void TCollectionItem::Changed(bool allItems) {
  // Item changes are dropped inside an update; the EndUpdate that closes it reports one null-item
  // change in their place.
  if (collection_ && collection_->updateCount_ == 0)
    collection_->Update(allItems ? nullptr : this);
}

// ---------------------------------------------------------------------------
// TCollection

TCollection::~TCollection() {
  // Items go without notifications: the collection's own virtuals are no
  // longer those of the derived class here.
  while (!items_.empty()) items_.pop_back();
}

TCollectionItem& TCollection::Items(int index) const {
  if (index < 0 || index >= Count())
    throw EListError(os::Format(u"List index out of bounds (%d)", index));
  return *items_[size_t(index)];
}

TCollectionItem& TCollection::Add() { return AddItem(CreateItem()); }

TCollectionItem& TCollection::Insert(int index) { return AddItem(CreateItem(), index); }

TCollectionItem& TCollection::AddItem(std::unique_ptr<TCollectionItem> item, int index) {
  TCollectionItem& ref = *item;
  ref.collection_ = this;
  // nextId_ is never lowered by Delete or Clear: after items 0, 1 and 2 are added and one is
  // deleted, the next item still gets ID 3.
  ref.id_ = nextId_++;
  // A negative index, or one at or past the end, appends, so Insert(Count()) acts like Add.
  if (index < 0 || index >= Count())
    items_.push_back(std::move(item));
  else
    items_.insert(items_.begin() + index, std::move(item));
  // The item is already in place when Notify runs, so handlers see it at its final position.
  Notify(ref, cnAdded);
  Changed();
  return ref;
}

void TCollection::Delete(int index) {
  TCollectionItem& item = Items(index);
  Notify(item, cnDeleting);
  // The item may have moved while it was told (a notification can reorder).
  int at = item.Index();
  // The position is looked up again after the notification, and collection_ is cleared before the
  // reset, so the item's destructor sees no collection.
  std::unique_ptr<TCollectionItem> owned = std::move(items_[size_t(at)]);
  items_.erase(items_.begin() + at);
  owned->collection_ = nullptr;
  owned.reset();
  Changed();
}

void TCollection::Clear() {
  if (items_.empty()) return;
  // One update brackets all deletions, so only a single Update(nullptr) fires; the catch keeps the
  // counter balanced if a deletion throws.
  BeginUpdate();
  try {
    while (!items_.empty()) Delete(Count() - 1);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int id) const {
  for (const auto& item : items_)
    if (item->id_ == id) return item.get();
  return nullptr;
}

void TCollection::BeginUpdate() { ++updateCount_; }

void TCollection::EndUpdate() {
  // An EndUpdate with no open update does nothing, so the counter never goes below zero.
  if (updateCount_ > 0 && --updateCount_ == 0) Changed();
}

void TCollection::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TCollection*>(&source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  // Self-assignment returns early, since Clear would otherwise destroy the items about to be
  // copied.
  if (other == this) return;
  BeginUpdate();
  try {
    Clear();
    // Each copy gets a fresh ID from this collection; IDs are not carried over from the source.
    for (const auto& item : other->items_) Add().Assign(*item);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem&, TCollectionNotification) {}

void TCollection::Changed() {
  if (updateCount_ == 0) Update(nullptr);
}

void TCollection::MoveItem(int from, int to) {
  auto item = std::move(items_[size_t(from)]);
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, std::move(item));
}

// ---------------------------------------------------------------------------
// TDefCollection and TNamedItem

TNamedItem* TDefCollection::Find(std::u16string_view name) const {
  int i = IndexOf(name);
  // The lookup goes through IndexOf, which compares every name with data::SameText, so the first
  // match wins.
  return i < 0 ? nullptr : static_cast<TNamedItem*>(&Items(i));
}

int TDefCollection::IndexOf(std::u16string_view name) const {
  for (int i = 0; i < Count(); ++i)
    if (data::SameText(static_cast<TNamedItem&>(Items(i)).Name(), name)) return i;
  return -1;
}

std::vector<String> TDefCollection::GetItemNames() const {
  std::vector<String> names;
  for (int i = 0; i < Count(); ++i) names.push_back(static_cast<TNamedItem&>(Items(i)).Name());
  return names;
}

void TDefCollection::Update(TCollectionItem*) {
  if (OnUpdate) OnUpdate(*this);
  if (dataSet_) dataSet_->DefChanged(*this);
}

void TNamedItem::SetDisplayName(const String& value) {
  auto* defs = dynamic_cast<TDefCollection*>(Collection());
  // Renaming to the item's own name in another case, or to an empty name, skips the duplicate
  // check; any other name already in use raises before name_ changes.
  if (defs && !value.empty() && !data::SameText(value, name_) && defs->IndexOf(value) >= 0)
    DatabaseErrorFmt(data::msg::kDuplicateName, {value, defs->ClassName()});
  name_ = value;
  TCollectionItem::SetDisplayName(value);
}

void TNamedItem::Assign(const TPersistent& source) {
  if (const auto* other = dynamic_cast<const TNamedItem*>(&source)) {
    // Copying goes through SetName, so the duplicate-name check applies to the copy as well.
    SetName(other->Name());
    return;
  }
  TCollectionItem::Assign(source);
}
