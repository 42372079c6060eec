/*
 * Stores a check constraint's name, imported and custom conditions and error message. Each setter
 * reports a change of this item alone through Changed(false), so the owning collection can react
 * to it.
 */
#include "platform/data/CheckConstraints.h"

String TCheckConstraint::DisplayName() const {
  if (!name_.empty()) return name_;
  if (!imported_.empty()) return imported_;
  if (!custom_.empty()) return custom_;
  // With all three strings empty, the name falls back to the class name given by TCollectionItem.
  return TCollectionItem::DisplayName();
}

void TCheckConstraint::SetDisplayName(const String& value) {
  name_ = value;
  Changed(false);
}

void TCheckConstraint::SetImportedConstraint(const String& value) {
  imported_ = value;
  Changed(false);
}

void TCheckConstraint::SetCustomConstraint(const String& value) {
  custom_ = value;
  Changed(false);
}

void TCheckConstraint::SetErrorMessage(const String& value) {
  errorMessage_ = value;
  Changed(false);
}

void TCheckConstraint::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TCheckConstraint*>(&source);
  if (!other) {
    TCollectionItem::Assign(source);
    return;
  }
  name_ = other->name_;
  imported_ = other->imported_;
  custom_ = other->custom_;
  errorMessage_ = other->errorMessage_;
  // fromDictionary_ is copied too, and one change is announced only after every field is set.
  fromDictionary_ = other->fromDictionary_;
  Changed(false);
}
