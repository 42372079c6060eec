// Record-level check constraints of a table: a condition imported from the
// table (`ImportedConstraint`) or given by the application
// (`CustomConstraint`), with the message to show when it fails. The data set
// keeps them; a table data set reads and writes them with its definition.
#pragma once

#include "platform/data/Collections.h"

class TCheckConstraint : public TCollectionItem {
 public:
  TCheckConstraint() = default;

  // The name set with SetDisplayName, else the imported, else the custom
  // constraint.
  String DisplayName() const override;
  void SetDisplayName(const String& value) override;
  const String& ImportedConstraint() const { return imported_; }
  void SetImportedConstraint(const String& value);
  const String& CustomConstraint() const { return custom_; }
  void SetCustomConstraint(const String& value);
  const String& ErrorMessage() const { return errorMessage_; }
  void SetErrorMessage(const String& value);
  bool FromDictionary() const { return fromDictionary_; }
  void SetFromDictionary(bool value) { fromDictionary_ = value; }

  void Assign(const TPersistent& source) override;

 private:
  String name_, imported_, custom_, errorMessage_;
  bool fromDictionary_ = true;
};

class TCheckConstraints : public TOwnedCollection {
 public:
  explicit TCheckConstraints(TPersistent* owner) : TOwnedCollection(owner) {}
  TCheckConstraint& Items(int index) const {
    return static_cast<TCheckConstraint&>(TCollection::Items(index));
  }
  TCheckConstraint& Add() { return static_cast<TCheckConstraint&>(TCollection::Add()); }

 protected:
  std::unique_ptr<TCollectionItem> CreateItem() const override {
    return std::make_unique<TCheckConstraint>();
  }
};
