// Fields: the objects through which a record's values are read and written.
//
// A field belongs to one data set (which owns it by std::unique_ptr) and
// names one value of the current record: a column of the data set's records (`fkData`), a value the
// application computes in OnCalcFields (`fkCalculated`), or a value looked up
// in another data set (`fkLookup`). Reading a field asks the data set for the
// value in the field's native form (`TDataSet::GetFieldData`); writing hands
// the native form to the data set (`TDataSet::SetFieldData`), which checks the
// state, calls `Validate` and announces the change.
//
// Native forms, as fields and data sets exchange them (DataSize bytes):
//
//   ftString, ftFixedChar  TStringField      Size+1      ANSI bytes + NUL
//   ftWideString           TWideStringField  (Size+1)*2  UTF-16 + NUL
//   ftGuid                 TGuidField        39          "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" + NUL
//   ftSmallint             TSmallintField    2           int16
//   ftInteger              TIntegerField     4           int32
//   ftAutoInc              TAutoIncField     4           int32
//   ftWord                 TWordField        2           uint16
//   ftLargeint             TLargeintField    8           int64
//   ftFloat, ftCurrency    TFloatField, TCurrencyField  8  double
//   ftBoolean              TBooleanField     2           int16, 0 or 1
//   ftDate                 TDateField        4           int32 TTimeStamp.Date
//   ftTime                 TTimeField        4           int32 milliseconds since midnight
//   ftDateTime             TDateTimeField    8           double TimeStampToMSecs
//   ftTimeStamp            TTimeStampField   8           double TimeStampToMSecs
//   ftBytes                TBytesField       Size        raw bytes
//   ftVarBytes             TVarBytesField    Size+2      uint16 length + bytes
//   ftBlob, ftMemo, ftWideMemo, ftGraphic    0           none: values travel
//                          through `TDataSet::CreateBlobStream`
//
// The value accessors come in pairs: `AsString()` reads through the virtual
// `GetAsString()`, and `SetAsString()` is itself virtual, so a derived field
// class overrides `GetAsX`/`SetAsX` to change how a kind of value is read or
// written. A null value reads as empty text, 0, false or a Null variant.
//
// A field is a component, for its name, tag and free notifications (a lookup
// field learns when its lookup data set goes), but never has an owner: its
// data set alone frees it, so `InsertComponent` refuses a field.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/data/Collections.h"
#include "platform/data/DataSetTypes.h"
#include "platform/os/FormatSettings.h"
#include "platform/os/Streams.h"
#include "platform/data/Variant.h"
#include "platform/os/Components.h"

class TDataSet;
class TField;
class TFieldDef;

using TFieldNotifyEvent = std::function<void(TField&)>;
// OnGetText: fill `text` (display form when `displayText`).
using TFieldGetTextEvent = std::function<void(TField&, String& text, bool displayText)>;
using TFieldSetTextEvent = std::function<void(TField&, const String& text)>;

// Makes a field object of one class; a data set maps field types to these
// (`TDataSet::GetFieldClass`). `NewField<T>` gives the maker of class T.
using TFieldClass = std::unique_ptr<TField> (*)();
template <class F>
std::unique_ptr<TField> NewField() {
  return std::make_unique<F>();
}

class TField : public TComponent {
 public:
  ~TField() override;

  // --- Identity and layout ------------------------------------------------
  TDataSet* DataSet() const { return dataSet_; }
  const String& FieldName() const { return fieldName_; }
  // Refused while the field's data set is open.
  void SetFieldName(const String& value);
  // The label controls show: `DisplayLabel`, or the field name when none.
  String DisplayName() const;
  String DisplayLabel() const { return DisplayName(); }
  void SetDisplayLabel(const String& value);
  // Data fields count from 1 (the column of the record); calculated and
  // lookup fields have 0 or less. 0 while the field is not bound.
  int FieldNo() const { return fieldNo_; }
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind value);
  TFieldType DataType() const { return dataType_; }
  int Size() const { return size_; }
  void SetSize(int value);
  // Bytes of the native form (table above).
  virtual int DataSize() const;
  // Calculated and lookup fields: the offset of the field's slot (one
  // has-value byte, then DataSize bytes) in the data set's calculated-fields
  // area. Blob data fields: their number among the data set's blob fields
  // (0, 1, 2 ...).
  int Offset() const { return offset_; }
  // Position in the data set's field list; setting it moves the field.
  int Index() const;
  void SetIndex(int value);

  // --- Flags ----------------------------------------------------------------
  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  bool Calculated() const { return fieldKind_ == fkCalculated; }
  bool Lookup() const { return fieldKind_ == fkLookup; }
  virtual bool IsBlob() const { return false; }
  // Whether OnValidate is running: reads then answer from the value being
  // written, not from the record.
  bool Validating() const { return validating_; }
  // Whether a control may write the field now: not read-only, and a data set
  // that is open and modifiable.
  bool CanModify() const;
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  // pfInUpdate and pfInWhere by default; pfInKey marks a key field.
  TProviderFlags ProviderFlags() const { return providerFlags_; }
  void SetProviderFlags(TProviderFlags value) { providerFlags_ = value; }
  // Characters a control reserves for the value; 0 takes the class default.
  int DisplayWidth() const;
  void SetDisplayWidth(int value);

  // --- Lookup fields -------------------------------------------------------
  // The value is `LookupDataSet.Lookup(LookupKeyFields, values of KeyFields,
  // LookupResultField)`, computed with the calculated fields.
  TDataSet* LookupDataSet() const { return lookupDataSet_; }
  void SetLookupDataSet(TDataSet* value);
  const String& KeyFields() const { return keyFields_; }
  void SetKeyFields(const String& value) { keyFields_ = value; }
  const String& LookupKeyFields() const { return lookupKeyFields_; }
  void SetLookupKeyFields(const String& value) { lookupKeyFields_ = value; }
  const String& LookupResultField() const { return lookupResultField_; }
  void SetLookupResultField(const String& value) { lookupResultField_ = value; }

  // --- Values ---------------------------------------------------------------
  virtual bool IsNull() const;
  virtual void Clear();

  String AsString() const { return GetAsString(); }
  String AsWideString() const { return GetAsWideString(); }
  int32_t AsInteger() const { return GetAsInteger(); }
  int64_t AsLargeInt() const { return GetAsLargeInt(); }
  double AsFloat() const { return GetAsFloat(); }
  double AsCurrency() const { return GetAsFloat(); }
  bool AsBoolean() const { return GetAsBoolean(); }
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  Variant AsVariant() const { return GetAsVariant(); }
  Variant Value() const { return GetAsVariant(); }

  virtual void SetAsString(const String& value);
  virtual void SetAsWideString(const String& value);
  virtual void SetAsInteger(int32_t value);
  virtual void SetAsLargeInt(int64_t value);
  virtual void SetAsFloat(double value);
  void SetAsCurrency(double value) { SetAsFloat(value); }
  virtual void SetAsBoolean(bool value);
  virtual void SetAsDateTime(TDateTime value);
  // Null and Empty clear the field; anything else goes to `SetVarValue`.
  void SetAsVariant(const Variant& value);
  void SetValue(const Variant& value) { SetAsVariant(value); }

  // The text a control edits (`Text`) and shows (`DisplayText`): OnGetText
  // when assigned, else the class's formatting (display and edit formats).
  String Text() const;
  String DisplayText() const;
  // Writes a user's text: OnSetText when assigned, else `SetAsString`.
  void SetText(const String& value);

  // --- Native data -----------------------------------------------------------
  // Reads the value in native form into `buffer` (DataSize bytes); answers
  // false for null. A null `buffer` only asks whether there is a value.
  bool GetData(void* buffer, bool nativeFormat = true) const;
  // Writes the native form; a null `buffer` writes null.
  void SetData(const void* buffer, bool nativeFormat = true);
  // Runs OnValidate for a value about to be written. While it runs, reading
  // the field gives the new value.
  void Validate(const void* buffer);
  // Runs OnChange. Data sets call it when they announce the field's change.
  void Change();
  // Asks the controls to put the focus on this field's control.
  void FocusControl();

  // --- Events ---------------------------------------------------------------
  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

 protected:
  TField(TFieldType dataType, int size);

  virtual String GetAsString() const;
  virtual String GetAsWideString() const { return GetAsString(); }
  virtual int32_t GetAsInteger() const;
  virtual int64_t GetAsLargeInt() const { return GetAsInteger(); }
  virtual double GetAsFloat() const;
  virtual bool GetAsBoolean() const;
  virtual TDateTime GetAsDateTime() const;
  virtual Variant GetAsVariant() const;
  // Writes a non-null variant (the default refuses it).
  virtual void SetVarValue(const Variant& value);
  // Text for controls; the default is `AsString`.
  virtual String GetText(bool displayText) const;
  virtual int DefaultDisplayWidth() const { return size_ > 0 ? size_ : 10; }

  void SetDataType(TFieldType value) { dataType_ = value; }
  void Notification(TComponent* component, TOperation operation) override;
  // Refuses every owner: the data set owns its fields.
  void ValidateContainer(TComponent* owner) override;
  // "Cannot access field 'X' as type Y".
  [[noreturn]] void AccessError(std::u16string_view typeName) const;
  // EConvertError `templ` filled with the text and the display name.
  [[noreturn]] void ConvertError(std::u16string_view templ, const String& text) const;
  // The data set's name, for error messages.
  String DataSetName() const;

 private:
  friend class TDataSet;
  friend class TFieldDef;
  void CheckInactive() const;

  TDataSet* dataSet_ = nullptr;
  String fieldName_;
  String displayLabel_;
  int fieldNo_ = 0;
  TFieldKind fieldKind_ = fkData;
  TFieldType dataType_;
  int size_;
  int offset_ = 0;
  bool required_ = false;
  bool readOnly_ = false;
  bool visible_ = true;
  TAlignment alignment_ = taLeftJustify;
  TProviderFlags providerFlags_{pfInUpdate, pfInWhere};
  int displayWidth_ = 0;
  TDataSet* lookupDataSet_ = nullptr;
  String keyFields_;
  String lookupKeyFields_;
  String lookupResultField_;
  // Set while OnValidate runs: reads answer from the value being written.
  bool validating_ = false;
  const void* validateBuffer_ = nullptr;
};

// --- Text ----------------------------------------------------------------

class TStringField : public TField {
 public:
  TStringField();
  int DataSize() const override { return Size() + 1; }
  // The value; false for null.
  virtual bool GetValue(String& value) const;
  // Longer text is cut to `Size` characters.
  void SetAsString(const String& value) override;
  void SetAsInteger(int32_t value) override;
  void SetAsLargeInt(int64_t value) override;
  void SetAsFloat(double value) override;
  void SetAsBoolean(bool value) override;
  void SetAsDateTime(TDateTime value) override;

 protected:
  explicit TStringField(TFieldType type, int size) : TField(type, size) {}
  String GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  bool GetAsBoolean() const override;
  TDateTime GetAsDateTime() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
};

class TWideStringField : public TStringField {
 public:
  TWideStringField();
  int DataSize() const override { return (Size() + 1) * 2; }
  bool GetValue(String& value) const override;
  void SetAsString(const String& value) override;

 protected:
  String GetAsString() const override;
};

// A GUID as its 38-character text. Writing checks the form; empty text
// writes null.
class TGuidField : public TStringField {
 public:
  TGuidField();
  void SetAsString(const String& value) override;
};

// --- Numbers ---------------------------------------------------------------

class TNumericField : public TField {
 public:
  // Masks for `FormatFloat`: DisplayText uses DisplayFormat, Text uses
  // EditFormat. Without a mask the plain form is used, which `SetText`
  // reads back (a display mask with grouping would not read back, so it is
  // never used for the edit text).
  const String& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const String& value) { displayFormat_ = value; }
  const String& EditFormat() const { return editFormat_; }
  void SetEditFormat(const String& value) { editFormat_ = value; }

 protected:
  TNumericField(TFieldType type, int size);
  String FormatNumber(double value, bool displayText, const String& plain) const;

 private:
  String displayFormat_;
  String editFormat_;
};

// 16-, 32-bit and unsigned 16-bit integers, by data type. `MinValue` and
// `MaxValue` narrow the range when either is non-zero; a value outside the
// range (or outside the type) raises `EDatabaseError`.
class TIntegerField : public TNumericField {
 public:
  TIntegerField();
  int DataSize() const override;
  int64_t MinValue() const { return minValue_; }
  int64_t MaxValue() const { return maxValue_; }
  void SetMinValue(int64_t value) { minValue_ = value; }
  void SetMaxValue(int64_t value) { maxValue_ = value; }
  bool GetValue(int64_t& value) const;
  void SetAsString(const String& value) override;
  void SetAsInteger(int32_t value) override;
  void SetAsLargeInt(int64_t value) override;
  void SetAsFloat(double value) override;

 protected:
  TIntegerField(TFieldType type, int64_t lo, int64_t hi);
  String GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  String GetText(bool displayText) const override;

 private:
  void CheckRange(int64_t value) const;
  int64_t typeMin_, typeMax_;
  int64_t minValue_ = 0, maxValue_ = 0;
};

class TSmallintField : public TIntegerField {
 public:
  TSmallintField();
};

class TWordField : public TIntegerField {
 public:
  TWordField();
};

class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField();
};

class TLargeintField : public TNumericField {
 public:
  TLargeintField();
  int DataSize() const override { return 8; }
  bool GetValue(int64_t& value) const;
  void SetAsString(const String& value) override;
  void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
  void SetAsLargeInt(int64_t value) override;
  void SetAsFloat(double value) override;

 protected:
  String GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  String GetText(bool displayText) const override;
};

// Doubles. `Currency` shows the value with two decimals and grouping when no
// display format is set. `MinValue`/`MaxValue` check as for integers.
class TFloatField : public TNumericField {
 public:
  TFloatField();
  int DataSize() const override { return 8; }
  bool Currency() const { return currency_; }
  void SetCurrency(bool value) { currency_ = value; }
  int Precision() const { return precision_; }
  void SetPrecision(int value) { precision_ = value; }
  double MinValue() const { return minValue_; }
  double MaxValue() const { return maxValue_; }
  void SetMinValue(double value) { minValue_ = value; }
  void SetMaxValue(double value) { maxValue_ = value; }
  bool GetValue(double& value) const;
  void SetAsString(const String& value) override;
  void SetAsInteger(int32_t value) override { SetAsFloat(value); }
  void SetAsLargeInt(int64_t value) override { SetAsFloat(double(value)); }
  void SetAsFloat(double value) override;

 protected:
  explicit TFloatField(TFieldType type);
  String GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  String GetText(bool displayText) const override;

 private:
  bool currency_ = false;
  int precision_ = 15;
  double minValue_ = 0, maxValue_ = 0;
};

class TCurrencyField : public TFloatField {
 public:
  TCurrencyField();
};

// --- Booleans -----------------------------------------------------------

class TBooleanField : public TField {
 public:
  TBooleanField();
  int DataSize() const override { return 2; }
  // The texts for true and false, "True;False" by default.
  const String& DisplayValues() const { return displayValues_; }
  void SetDisplayValues(const String& value);
  bool GetValue(bool& value) const;
  // Accepts the true or false text (ignoring case) or empty text (null).
  void SetAsString(const String& value) override;
  void SetAsBoolean(bool value) override;
  void SetAsInteger(int32_t value) override { SetAsBoolean(value != 0); }

 protected:
  String GetAsString() const override;
  int32_t GetAsInteger() const override;
  bool GetAsBoolean() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;

 private:
  String displayValues_ = u"True;False";
  String trueText_ = u"True";
  String falseText_ = u"False";
};

// --- Dates and times ---------------------------------------------------------

// ftDateTime and ftTimeStamp; `TDateField` and `TTimeField` keep only their
// part. Without a `DisplayFormat` a date shows in the short date format, a time
// in the long time format and a date-time in the "c" format.
class TDateTimeField : public TField {
 public:
  TDateTimeField();
  int DataSize() const override;
  const String& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const String& value) { displayFormat_ = value; }
  bool GetValue(TDateTime& value) const;
  // Empty text writes null; other text must read as a date (time, date and
  // time) in the process's format settings.
  void SetAsString(const String& value) override;
  void SetAsDateTime(TDateTime value) override;
  void SetAsFloat(double value) override { SetAsDateTime(value); }

 protected:
  explicit TDateTimeField(TFieldType type);
  String GetAsString() const override;
  double GetAsFloat() const override;
  TDateTime GetAsDateTime() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  String GetText(bool displayText) const override;

 private:
  String displayFormat_;
};

class TDateField : public TDateTimeField {
 public:
  TDateField();
};

class TTimeField : public TDateTimeField {
 public:
  TTimeField();
};

class TTimeStampField : public TDateTimeField {
 public:
  TTimeStampField();
};

// --- Binary -------------------------------------------------------------------

class TBytesField : public TField {
 public:
  TBytesField();
  int DataSize() const override;
  std::vector<uint8_t> AsBytes() const;
  void SetAsBytes(const std::vector<uint8_t>& value);
  void SetAsString(const String& value) override;

 protected:
  explicit TBytesField(TFieldType type, int size) : TField(type, size) {}
  String GetAsString() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
};

class TVarBytesField : public TBytesField {
 public:
  TVarBytesField();
};

// --- Blobs ----------------------------------------------------------------------

// Values of any length that travel through the data set's blob streams.
// Each access opens a stream (`TDataSet::CreateBlobStream`) and frees it; a
// write stream replaces the whole value. `Modified` is set by writes and
// cleared when the data set changes state.
class TBlobField : public TField {
 public:
  TBlobField();
  int DataSize() const override { return 0; }
  bool IsBlob() const override { return true; }
  bool IsNull() const override;
  // Writes an empty value.
  void Clear() override;

  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }
  int64_t BlobSize() const;

  std::vector<uint8_t> AsBytes() const;
  void SetAsBytes(const std::vector<uint8_t>& value);
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const String& fileName);
  void SaveToFile(const String& fileName) const;

  // Text forms: the bytes as ANSI text in the process code page (memo,
  // blob, graphic) or as UTF-16 (wide memo).
  void SetAsString(const String& value) override;
  void SetAsWideString(const String& value) override;

 protected:
  explicit TBlobField(TFieldType type);
  String GetAsString() const override;
  String GetAsWideString() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& value) override;
  // "(MEMO)" for a value, "(Memo)" for none, and so on by type.
  String GetText(bool displayText) const override;
  bool IsWideText() const { return DataType() == ftWideMemo; }
  // A stream from the data set; never null.
  std::unique_ptr<TStream> OpenStream(TBlobStreamMode mode) const;

 private:
  bool modified_ = false;
};

class TMemoField : public TBlobField {
 public:
  TMemoField();
};

class TWideMemoField : public TBlobField {
 public:
  TWideMemoField();
};

class TGraphicField : public TBlobField {
 public:
  TGraphicField();
};
