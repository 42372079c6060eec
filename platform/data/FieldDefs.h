// Field definitions: what the columns of a data set's records are, as the
// data set reads them from its table (`InternalInitFieldDefs`). Default fields
// are made from them (`TFieldDef::CreateField`), and persistent fields are
// bound to them by name when the data set opens.
//
// Each definition has a collection ID that never changes (the engine pairs
// its own definitions with these through it). `FieldNo` is the column number
// a bound field gets, 1 for the first column unless the data set sets it.
#pragma once

#include "platform/data/Collections.h"
#include "platform/data/DataSetTypes.h"

class TField;

class TFieldDef : public TNamedItem {
 public:
  TFieldDef() = default;

  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType value);
  int Size() const { return size_; }
  void SetSize(int value);
  int Precision() const { return precision_; }
  void SetPrecision(int value);
  bool Required() const { return attributes_.Contains(faRequired); }
  void SetRequired(bool value);
  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes value);
  bool InternalCalcField() const { return internalCalcField_; }
  void SetInternalCalcField(bool value);
  int FieldNo() const { return fieldNo_; }
  void SetFieldNo(int value) { fieldNo_ = value; }

  // Makes the field for this definition with the data set's field class
  // (`TDataSet::GetFieldClass`): name, size, required, read-only (faReadOnly)
  // and kind (fkInternalCalc for an internal calculated definition) are
  // taken over. The data set owns the field. A type without a field class
  // raises "Field 'X' is of an unknown type".
  TField& CreateField(TDataSet& dataSet) const;

  void Assign(const TPersistent& source) override;

 private:
  friend class TFieldDefs;
  TFieldType dataType_ = ftUnknown;
  int size_ = 0;
  int precision_ = 0;
  TFieldAttributes attributes_;
  bool internalCalcField_ = false;
  int fieldNo_ = 0;
};

class TFieldDefs : public TDefCollection {
 public:
  explicit TFieldDefs(TDataSet* dataSet);

  TFieldDef& Items(int index) const { return static_cast<TFieldDef&>(TCollection::Items(index)); }
  TFieldDef& AddFieldDef();
  TFieldDef& Add(const String& name, TFieldType dataType, int size = 0, bool required = false);
  TFieldDef* Find(std::u16string_view name) const {
    return static_cast<TFieldDef*>(TDefCollection::Find(name));
  }
  // Reads the definitions from the data set unless they are up to date.
  void Update();

 protected:
  using TDefCollection::Update;  // the collection's per-item hook, beside Update() above
  std::unique_ptr<TCollectionItem> CreateItem() const override;
  void Notify(TCollectionItem& item, TCollectionNotification action) override;
};
