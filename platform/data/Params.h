// Parameters of a statement: `TParam` (name, data type, parameter type,
// value) in a `TParams` collection, and the parser that finds ":name"
// parameters in SQL text.
//
// Setting a value through a typed setter (`SetAsInteger`, `SetAsString` ...)
// also sets the data type; setting a variant (`SetValue`) sets it only while
// it is still ftUnknown. Any value assignment marks the parameter `Bound`;
// `AssignField` copies a field's type and value but leaves `Bound` alone, so a
// query can tell values the application bound from values taken over from a
// master record.
#pragma once

#include "platform/data/Collections.h"
#include "platform/data/DataSetTypes.h"
#include "platform/data/Variant.h"

class TField;

class TParam : public TCollectionItem {
 public:
  TParam() = default;

  const String& Name() const { return name_; }
  void SetName(const String& value) { name_ = value; }
  String DisplayName() const override { return name_.empty() ? TCollectionItem::DisplayName() : name_; }
  void SetDisplayName(const String& value) override { name_ = value; }
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType value) { dataType_ = value; }
  TParamType ParamType() const { return paramType_; }
  void SetParamType(TParamType value) { paramType_ = value; }
  int Size() const { return size_; }
  void SetSize(int value) { size_ = value; }
  int Precision() const { return precision_; }
  void SetPrecision(int value) { precision_ = value; }
  bool Bound() const { return bound_; }
  void SetBound(bool value) { bound_ = value; }

  const Variant& Value() const { return value_; }
  void SetValue(const Variant& value);
  bool IsNull() const { return VarIsClear(value_); }
  // Null value; the data type stays.
  void Clear();

  String AsString() const { return VarToStr(value_); }
  int32_t AsInteger() const { return IsNull() ? 0 : value_.AsInteger(); }
  int64_t AsLargeInt() const { return IsNull() ? 0 : value_.AsInt64(); }
  double AsFloat() const { return IsNull() ? 0 : value_.AsDouble(); }
  bool AsBoolean() const { return IsNull() ? false : value_.AsBoolean(); }
  TDateTime AsDateTime() const { return IsNull() ? 0 : value_.AsDateTime(); }

  void SetAsString(const String& value) { SetTyped(ftString, Variant(value)); }
  void SetAsWideString(const String& value) { SetTyped(ftWideString, Variant(value)); }
  void SetAsMemo(const String& value) { SetTyped(ftMemo, Variant(value)); }
  void SetAsSmallInt(int16_t value) { SetTyped(ftSmallint, Variant(short(value))); }
  void SetAsInteger(int32_t value) { SetTyped(ftInteger, Variant(int(value))); }
  void SetAsLargeInt(int64_t value) { SetTyped(ftLargeint, Variant(static_cast<long long>(value))); }
  void SetAsFloat(double value) { SetTyped(ftFloat, Variant(value)); }
  void SetAsCurrency(double value) { SetTyped(ftCurrency, Variant::FromCurrency(value)); }
  void SetAsBoolean(bool value) { SetTyped(ftBoolean, Variant(value)); }
  void SetAsDate(TDateTime value) { SetTyped(ftDate, Variant::FromDate(value)); }
  void SetAsTime(TDateTime value) { SetTyped(ftTime, Variant::FromDate(value)); }
  void SetAsDateTime(TDateTime value) { SetTyped(ftDateTime, Variant::FromDate(value)); }
  void SetAsBlob(std::vector<uint8_t> value) { SetTyped(ftBlob, Variant::FromBytes(std::move(value))); }

  // The raw bytes of the value, as a blob parameter passes them: a byte
  // array as it is; text as UTF-16LE for the wide types (ftWideString,
  // ftFixedWideChar, ftWideMemo) and as ANSI bytes in the process code page
  // otherwise; other values as their text in ANSI. Null gives no bytes.
  std::vector<uint8_t> AsBlob() const;
  int GetDataSize() const { return int(AsBlob().size()); }

  // The field's data type and value (Null for a null field). `Bound` stays
  // as it was.
  void AssignField(const TField& field);
  // The field's data type with the given value; `Bound` stays.
  void AssignFieldValue(const TField& field, const Variant& value);

  // From another parameter: everything (name, types, size, value, bound);
  // from a field: `AssignField`.
  void Assign(const TPersistent& source) override;

 private:
  void SetTyped(TFieldType type, const Variant& value);
  String name_;
  TFieldType dataType_ = ftUnknown;
  TParamType paramType_ = ptUnknown;
  int size_ = 0;
  int precision_ = 0;
  bool bound_ = false;
  Variant value_ = Variant::Null();
};

class TParams : public TCollection {
 public:
  TParams() = default;

  TParam& Items(int index) const { return static_cast<TParam&>(TCollection::Items(index)); }
  TParam& AddParam() { return static_cast<TParam&>(Add()); }
  TParam& CreateParam(TFieldType dataType, const String& name, TParamType paramType);
  // The first parameter of that name (ignoring case), or null.
  TParam* FindParam(std::u16string_view name) const;
  // Raises `EDatabaseError` "Parameter 'X' not found".
  TParam& ParamByName(std::u16string_view name) const;
  // For each parameter of `source`, the parameter of the same name here (if
  // any) takes it over (`TParam::Assign`).
  void AssignValues(const TParams& source);

  // Finds the parameters in `sql` and answers the text with each one
  // replaced by "?". With `create`, a parameter is added for each new name
  // (in order of first appearance; a repeated name adds nothing).
  //
  // A parameter is ":" followed by a name, where the ":" does not follow a
  // letter, digit or "_" (so "10:20" stays as it is). The name is a run of
  // letters, digits and "_", or any text in double quotes (":"first name"").
  // Nothing inside '...' or "..." text counts ('' and "" inside stay
  // literal), "::" stands for one literal ":", and a ":" followed by anything
  // else stays as it is.
  String ParseSQL(std::u16string_view sql, bool create);

 protected:
  std::unique_ptr<TCollectionItem> CreateItem() const override { return std::make_unique<TParam>(); }
};
