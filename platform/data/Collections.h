// The collection classes that definitions are kept in: `TCollection` of
// `TCollectionItem`s, the owned collection, and the definition collection
// (`TDefCollection`) of named items (`TNamedItem`) that belongs to a data set.
//
// A collection owns its items. Every item gets an `ID` when it is added; the
// ID never changes and is never reused within the collection, so another list
// can pair its own items with these by ID (the engine's shadow field
// definitions do). Setting an item's `Index` moves it. Changes are announced
// through the virtual `Update`, batched between `BeginUpdate` and `EndUpdate`.
//
// Items and collections are `TPersistent` (platform/os/Components.h): they
// copy through `Assign`.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/os/Components.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsString.h"

class TDataSet;

class TCollection;

class TCollectionItem : public TPersistent {
 public:
  ~TCollectionItem() override = default;

  TCollection* Collection() const { return collection_; }
  int ID() const { return id_; }
  int Index() const;
  // Moves the item to `value` (clipped to the collection).
  void SetIndex(int value);
  // The name the item shows in lists; the default is the class name.
  virtual String DisplayName() const;
  virtual void SetDisplayName(const String& value);

 protected:
  TCollectionItem() = default;
  // Announces a change of this item (or, with `allItems`, of the collection).
  void Changed(bool allItems);

 private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
  int id_ = -1;
};

enum TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class TCollection : public TPersistent {
 public:
  ~TCollection() override;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  int Count() const { return int(items_.size()); }
  // Out of range raises `EListError`.
  TCollectionItem& Items(int index) const;
  TCollectionItem& Add();
  TCollectionItem& Insert(int index);
  // Takes a ready item (for collections whose items need constructor
  // arguments). `index` -1 appends.
  TCollectionItem& AddItem(std::unique_ptr<TCollectionItem> item, int index = -1);
  void Delete(int index);
  void Remove(TCollectionItem& item) { Delete(item.Index()); }
  void Clear();
  TCollectionItem* FindItemID(int id) const;

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

  // From another collection: clears this one and adds a copy of every item
  // (`TCollectionItem::Assign`), inside one update.
  void Assign(const TPersistent& source) override;

 protected:
  TCollection() = default;
  virtual std::unique_ptr<TCollectionItem> CreateItem() const = 0;
  // A change of `item` (null: of the whole collection), outside any update.
  virtual void Update(TCollectionItem* item);
  virtual void Notify(TCollectionItem& item, TCollectionNotification action);
  void Changed();

 private:
  friend class TCollectionItem;
  void MoveItem(int from, int to);
  std::vector<std::unique_ptr<TCollectionItem>> items_;
  int nextId_ = 0;
  int updateCount_ = 0;
};

// A collection that belongs to an object (a data set, a database).
class TOwnedCollection : public TCollection {
 public:
  TPersistent* Owner() const { return owner_; }

 protected:
  explicit TOwnedCollection(TPersistent* owner) : owner_(owner) {}

 private:
  TPersistent* owner_;
};

class TNamedItem;

// The definitions of a data set: field, index, foreign-key definitions.
// Names are unique in the collection, compared ignoring case.
class TDefCollection : public TOwnedCollection {
 public:
  TDataSet* DataSet() const { return dataSet_; }
  // False when the definitions may no longer match the data set's table and
  // must be read again before use.
  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }

  TNamedItem* Find(std::u16string_view name) const;
  int IndexOf(std::u16string_view name) const;
  std::vector<String> GetItemNames() const;

  // Called after every change outside an update (besides the data set's
  // `DefChanged`).
  std::function<void(TDefCollection&)> OnUpdate;

 protected:
  TDefCollection(TDataSet* dataSet, TPersistent* owner)
      : TOwnedCollection(owner), dataSet_(dataSet) {}
  void Update(TCollectionItem* item) override;

 private:
  TDataSet* dataSet_;
  bool updated_ = false;
};

class TNamedItem : public TCollectionItem {
 public:
  const String& Name() const { return name_; }
  void SetName(const String& value) { SetDisplayName(value); }
  String DisplayName() const override { return name_; }
  // A name already used by another item of a definition collection raises
  // `EDatabaseError` "Duplicate name '%s' in %s".
  void SetDisplayName(const String& value) override;
  void Assign(const TPersistent& source) override;

 private:
  String name_;
};
