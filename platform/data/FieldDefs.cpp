/*
 * Defines the columns a data set reads, and turns each one into a field owned by that data set.
 * Each TFieldDef setter stores its value and calls Changed(false) so the owning collection hears
 * of it, while Assign copies every member directly inside one BeginUpdate/EndUpdate bracket.
 * TFieldDefs makes the items, numbers each added definition whose FieldNo is still 0, and
 * refreshes the whole list from the data set through InitFieldDefs only while it is not marked
 * updated.
 */
#include "platform/data/FieldDefs.h"

#include "platform/data/DataSet.h"

void TFieldDef::SetDataType(TFieldType value) {
  dataType_ = value;
  Changed(false);
}

void TFieldDef::SetSize(int value) {
  size_ = value;
  Changed(false);
}

void TFieldDef::SetPrecision(int value) {
  precision_ = value;
  Changed(false);
}

void TFieldDef::SetRequired(bool value) {
  if (value)
    attributes_.Include(faRequired);
  else
    attributes_.Exclude(faRequired);
  Changed(false);
}

void TFieldDef::SetAttributes(TFieldAttributes value) {
  attributes_ = value;
  Changed(false);
}

void TFieldDef::SetInternalCalcField(bool value) {
  internalCalcField_ = value;
  Changed(false);
}

TField& TFieldDef::CreateField(TDataSet& dataSet) const {
  // A null field class means the data set has no class for this type, and that raises before
  // anything is created.
  TFieldClass make = dataSet.GetFieldClass(dataType_);
  if (!make) DatabaseErrorFmt(data::msg::kUnknownFieldType, {Name()}, dataSet.Name());
  std::unique_ptr<TField> field = make();
  // A field class may serve several types (ftFixedChar with the string
  // class): the field takes the definition's type.
  field->SetDataType(dataType_);
  field->SetFieldName(Name());
  // Only text, byte and GUID types take the definition's size, and only a positive one. Other
  // types keep their class's default, and so does a size of 0: an ftString definition with size 0
  // keeps TStringField's 20.
  if (dataType_ == ftString || dataType_ == ftFixedChar || dataType_ == ftWideString ||
      dataType_ == ftFixedWideChar || dataType_ == ftBytes || dataType_ == ftVarBytes ||
      dataType_ == ftGuid) {
    if (size_ > 0) field->SetSize(size_);
  }
  field->SetRequired(Required());
  field->SetReadOnly(attributes_.Contains(faReadOnly));
  if (internalCalcField_) field->SetFieldKind(fkInternalCalc);
  // Only a definition with a precision asks which class the field is.
  if (precision_ > 0)
    if (auto* f = dynamic_cast<TFloatField*>(field.get())) f->SetPrecision(precision_);
  // AddField takes ownership, and the returned reference stays valid while the data set keeps the
  // field.
  return dataSet.AddField(std::move(field));
}

void TFieldDef::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TFieldDef*>(&source);
  // A source that is not a field definition falls back to the base Assign.
  if (!other) {
    TNamedItem::Assign(source);
    return;
  }
  TCollection* owner = Collection();
  if (owner) owner->BeginUpdate();
  try {
    // Members after the name are copied straight into the fields, not through the setters, so no
    // Changed call is made for each one. The collection hears of the change through the single
    // EndUpdate instead.
    SetName(other->Name());
    dataType_ = other->dataType_;
    size_ = other->size_;
    precision_ = other->precision_;
    attributes_ = other->attributes_;
    internalCalcField_ = other->internalCalcField_;
    fieldNo_ = other->fieldNo_;
  } catch (...) {
    if (owner) owner->EndUpdate();
    throw;
  }
  if (owner) owner->EndUpdate();
}

TFieldDefs::TFieldDefs(TDataSet* dataSet) : TDefCollection(dataSet, dataSet) {}

std::unique_ptr<TCollectionItem> TFieldDefs::CreateItem() const {
  return std::make_unique<TFieldDef>();
}

void TFieldDefs::Notify(TCollectionItem& item, TCollectionNotification action) {
  if (action == cnAdded) {
    auto& def = static_cast<TFieldDef&>(item);
    // Only a definition that has no number yet is numbered. It gets the count at the time it is
    // added, so a third definition added to a list of two gets 3. A number set before the add is
    // kept.
    if (def.fieldNo_ == 0) def.fieldNo_ = Count();
  }
}

TFieldDef& TFieldDefs::AddFieldDef() { return static_cast<TFieldDef&>(TCollection::Add()); }

TFieldDef& TFieldDefs::Add(const String& name, TFieldType dataType, int size, bool required) {
  // The whole build runs inside one update bracket. If any setter throws, the half-made definition
  // is deleted before EndUpdate and the rethrow, so no partial definition stays in the list.
  BeginUpdate();
  TFieldDef* def = nullptr;
  try {
    def = &AddFieldDef();
    def->SetName(name);
    def->SetDataType(dataType);
    def->SetSize(size);
    def->SetRequired(required);
  } catch (...) {
    if (def) Delete(def->Index());
    EndUpdate();
    throw;
  }
  EndUpdate();
  return *def;
}

void TFieldDefs::Update() {
  // Nothing happens when the list is already up to date or has no data set. The flag is set only
  // after InitFieldDefs returns, so a failed read leaves the list stale and the next call tries
  // again.
  if (Updated() || !DataSet()) return;
  DataSet()->InitFieldDefs();
  SetUpdated(true);
}
