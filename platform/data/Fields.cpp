/*
 * Fields that read and write one column of the current record through their data set, each typed
 * class converting between its stored layout and strings, numbers, dates, booleans, bytes and
 * variants. Reads go through GetData, which asks the data set's GetFieldData, except during
 * OnValidate, when it answers from the buffer being written. Writes go through SetData into
 * SetFieldData. Edit and display text pass through Text, DisplayText and SetText, which give way
 * to OnGetText and OnSetText when those are set. Blob fields instead open a fresh stream from the
 * data set for each read or write, and GetData returning false means null throughout.
 */
#include "platform/data/Fields.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/data/DataSet.h"
#include "platform/data/DataText.h"
#include "platform/os/Guid.h"
#include "platform/os/OsCodePage.h"

namespace {

// Reads a native value of type T from a field (unaligned-safe); false for null.
template <class T>
bool ReadNative(const TField& field, T& value) {
  // The buffer starts zeroed so any byte the data set leaves unwritten reads as 0. The value is
  // copied out with memcpy rather than through a cast pointer.
  uint8_t buf[sizeof(T)] = {};
  if (!field.GetData(buf)) return false;
  std::memcpy(&value, buf, sizeof(T));
  return true;
}

template <class T>
void WriteNative(TField& field, T value) {
  uint8_t buf[sizeof(T)];
  std::memcpy(buf, &value, sizeof(T));
  field.SetData(buf);
}

// Memo types are the blob types whose variant is text and whose edit text is the content itself.
bool IsMemoType(TFieldType t) { return t == ftMemo || t == ftFmtMemo || t == ftWideMemo; }

std::vector<uint8_t> Utf16Bytes(std::u16string_view s) {
  // Each code unit is written low byte first: u"AB" becomes 41 00 42 00.
  std::vector<uint8_t> out;
  out.reserve(s.size() * 2);
  for (char16_t c : s) {
    out.push_back(uint8_t(c & 0xFF));
    out.push_back(uint8_t(c >> 8));
  }
  return out;
}

String Utf16FromBytes(const std::vector<uint8_t>& b) {
  String out;
  out.reserve(b.size() / 2);
  // An odd trailing byte is dropped: {41, 00, 42} decodes to u"A".
  for (size_t i = 0; i + 1 < b.size(); i += 2) out.push_back(char16_t(b[i] | (b[i + 1] << 8)));
  return out;
}

std::vector<uint8_t> AnsiBytes(std::u16string_view s) {
  AnsiString a = os::StringToAnsi(s);
  return std::vector<uint8_t>(a.begin(), a.end());
}

String AnsiText(const std::vector<uint8_t>& b) {
  return os::AnsiToString(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// How much of UTF-16 text fits in `size` code units without leaving half a
// surrogate pair.
size_t CutUtf16Length(const String& s, int size) {
  // Example: "ab" followed by a surrogate pair is 4 units, and with size 3 the cut would end on
  // the high surrogate at index 2, so 2 units are kept. A negative size keeps 0.
  if (int(s.size()) <= size) return s.size();
  size_t n = size_t(std::max(size, 0));
  if (n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
  return n;
}

// A zeroed buffer of UTF-16 units for a field's value: fields are short, so
// reading or setting one value allocates nothing.
class TWideValueBuffer {
 public:
  explicit TWideValueBuffer(size_t units) {
    // Up to 256 units use the inline array and more go to the heap. Only the requested units are
    // zeroed, so callers must stay within the size they asked for.
    if (units > kLocalUnits) {
      heap_.assign(units, 0);
      data_ = heap_.data();
    } else {
      std::memset(local_, 0, units * sizeof(char16_t));
    }
  }
  // Copying is deleted because data_ may point into the object's own local_, which a copy would
  // still point at.
  TWideValueBuffer(const TWideValueBuffer&) = delete;
  TWideValueBuffer& operator=(const TWideValueBuffer&) = delete;
  char16_t* data() { return data_; }

 private:
  static constexpr size_t kLocalUnits = 256;
  char16_t local_[kLocalUnits];
  std::vector<char16_t> heap_;
  char16_t* data_ = local_;
};

}  // namespace

// ===========================================================================
// TField

TField::TField(TFieldType dataType, int size)
    : TComponent(nullptr), dataType_(dataType), size_(size) {}

TField::~TField() = default;

void TField::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // This pairs with the FreeNotification in SetLookupDataSet, so the field never keeps a pointer
  // to a lookup data set that has been destroyed.
  if (operation == opRemove && lookupDataSet_ && component == lookupDataSet_)
    lookupDataSet_ = nullptr;
}

void TField::ValidateContainer(TComponent* owner) {
  // Raises for any owner passed in. The message carries the field's display name and its data
  // set's name.
  DatabaseErrorFmt(data::msg::kFieldOwned, {DisplayName()}, DataSetName());
}

void TField::CheckInactive() const {
  // Changes to name, kind, size and lookup data set are allowed only while the data set is closed;
  // a field with no data set counts as closed.
  if (dataSet_ && dataSet_->Active()) DatabaseError(data::msg::kDataSetOpen, dataSet_->Name());
}

String TField::DataSetName() const { return dataSet_ ? dataSet_->Name() : String(); }

void TField::SetFieldName(const String& value) {
  // Setting the current name returns before the activity check, so it succeeds even on an open
  // data set.
  if (value == fieldName_) return;
  CheckInactive();
  // An empty name skips the duplicate check. Finding this same field is no duplicate, which covers
  // a change that differs only in case if FindField ignores case.
  if (dataSet_ && !value.empty()) {
    TField* other = dataSet_->FindField(value);
    if (other && other != this)
      DatabaseErrorFmt(data::msg::kDuplicateFieldName, {value}, dataSet_->Name());
  }
  fieldName_ = value;
}

String TField::DisplayName() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }

void TField::SetDisplayLabel(const String& value) {
  // A label equal to the field name is stored empty, so DisplayName keeps following later renames.
  // Labelling field "City" as "City" stores "".
  displayLabel_ = value == fieldName_ ? String() : value;
  if (dataSet_ && dataSet_->Active()) dataSet_->DataEvent(deLayoutChange);
}

void TField::SetFieldKind(TFieldKind value) {
  if (value == fieldKind_) return;
  CheckInactive();
  fieldKind_ = value;
}

void TField::SetSize(int value) {
  // An unchanged size returns at once. Otherwise the open-data-set check comes before the negative
  // check, so a negative size on an open data set reports the open data set.
  if (value == size_) return;
  CheckInactive();
  if (value < 0) DatabaseErrorFmt(data::msg::kFieldValueError, {DisplayName()}, DataSetName());
  size_ = value;
}

// With a DataSize of 0, GetData during validation copies nothing and only reports null or not.
int TField::DataSize() const { return 0; }

// Answers -1 for a field that has no data set.
int TField::Index() const { return dataSet_ ? dataSet_->FieldIndexOf(this) : -1; }

void TField::SetIndex(int value) {
  if (dataSet_) dataSet_->MoveField(this, value);
}

void TField::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  readOnly_ = value;
  if (dataSet_ && dataSet_->Active()) dataSet_->DataEvent(deLayoutChange);
}

void TField::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  if (dataSet_ && dataSet_->Active()) dataSet_->DataEvent(deLayoutChange);
}

void TField::SetAlignment(TAlignment value) {
  if (value == alignment_) return;
  alignment_ = value;
  if (dataSet_ && dataSet_->Active()) dataSet_->DataEvent(deLayoutChange);
}

// A stored width of 0 means the class's DefaultDisplayWidth; negative widths are clamped to 0 on
// the way in.
int TField::DisplayWidth() const { return displayWidth_ > 0 ? displayWidth_ : DefaultDisplayWidth(); }

void TField::SetDisplayWidth(int value) {
  displayWidth_ = std::max(value, 0);
  if (dataSet_ && dataSet_->Active()) dataSet_->DataEvent(deLayoutChange);
}

bool TField::CanModify() const {
  // Only data and internal calculated fields that are not read-only, on an active data set, can be
  // changed, and the data set's own CanModify has the last word.
  if (readOnly_ || !dataSet_ || !dataSet_->Active()) return false;
  if (fieldKind_ != fkData && fieldKind_ != fkInternalCalc) return false;
  return dataSet_->CanModify();
}

void TField::SetLookupDataSet(TDataSet* value) {
  if (value == lookupDataSet_) return;
  CheckInactive();
  // The free notification moves with the pointer, so Notification always watches the current
  // lookup data set.
  if (lookupDataSet_) lookupDataSet_->RemoveFreeNotification(this);
  lookupDataSet_ = value;
  if (lookupDataSet_) lookupDataSet_->FreeNotification(this);
}

// A null buffer asks only whether a value exists, without copying any.
bool TField::IsNull() const { return !GetData(nullptr); }

// A null buffer writes null into the record.
void TField::Clear() { SetData(nullptr); }

// The base getters and setters all raise "Cannot access field 'X' as type T"; each typed class
// overrides the ones it supports.
String TField::GetAsString() const { AccessError(u"String"); }
int32_t TField::GetAsInteger() const { AccessError(u"Integer"); }
double TField::GetAsFloat() const { AccessError(u"Float"); }
bool TField::GetAsBoolean() const { AccessError(u"Boolean"); }
TDateTime TField::GetAsDateTime() const { AccessError(u"DateTime"); }
Variant TField::GetAsVariant() const { AccessError(u"Variant"); }

void TField::SetAsString(const String&) { AccessError(u"String"); }
void TField::SetAsWideString(const String& value) { SetAsString(value); }
void TField::SetAsInteger(int32_t) { AccessError(u"Integer"); }
void TField::SetAsLargeInt(int64_t value) {
  // 64-bit values that fit in 32 bits go on to SetAsInteger, so a class that overrides only
  // SetAsInteger still accepts them. 3000000000 raises here instead.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    AccessError(u"LargeInt");
  SetAsInteger(int32_t(value));
}
void TField::SetAsFloat(double) { AccessError(u"Float"); }
void TField::SetAsBoolean(bool) { AccessError(u"Boolean"); }
void TField::SetAsDateTime(TDateTime) { AccessError(u"DateTime"); }
void TField::SetVarValue(const Variant&) { AccessError(u"Variant"); }

void TField::SetAsVariant(const Variant& value) {
  // A clear variant writes null; any other variant goes to the type's SetVarValue.
  if (VarIsClear(value))
    Clear();
  else
    SetVarValue(value);
}

// The base text ignores displayText, so edit and display text are the same unless a class
// overrides this.
String TField::GetText(bool) const { return GetAsString(); }

String TField::Text() const {
  // A handler replaces GetText entirely, called with false for edit text and true for display
  // text. The const_cast is needed because the handler takes a non-const field.
  if (OnGetText) {
    String text;
    OnGetText(const_cast<TField&>(*this), text, false);
    return text;
  }
  return GetText(false);
}

String TField::DisplayText() const {
  if (OnGetText) {
    String text;
    OnGetText(const_cast<TField&>(*this), text, true);
    return text;
  }
  return GetText(true);
}

void TField::SetText(const String& value) {
  // A handler replaces the type's parsing entirely.
  if (OnSetText)
    OnSetText(*this, value);
  else
    SetAsString(value);
}

bool TField::GetData(void* buffer, bool nativeFormat) const {
  if (!dataSet_) DatabaseErrorFmt(data::msg::kDataSetMissing, {DisplayName()});
  // While OnValidate runs, reads answer from the value about to be written rather than from the
  // record. The copy is DataSize bytes, and null means no buffer was passed in.
  if (validating_) {
    if (buffer && validateBuffer_ && DataSize() > 0)
      std::memcpy(buffer, validateBuffer_, size_t(DataSize()));
    return validateBuffer_ != nullptr;
  }
  // Otherwise the data set answers; it fills the buffer and returns false for null.
  return dataSet_->GetFieldData(*this, buffer, nativeFormat);
}

void TField::SetData(const void* buffer, bool nativeFormat) {
  if (!dataSet_) DatabaseErrorFmt(data::msg::kDataSetMissing, {DisplayName()});
  dataSet_->SetFieldData(*this, buffer, nativeFormat);
}

void TField::Validate(const void* buffer) {
  // With no handler nothing is set, so reads keep going to the data set.
  if (!OnValidate) return;
  validating_ = true;
  validateBuffer_ = buffer;
  try {
    OnValidate(*this);
  } catch (...) {
    // Both flags are reset on the exception path and the normal path alike, so later reads never
    // use a buffer that is gone.
    validating_ = false;
    validateBuffer_ = nullptr;
    throw;
  }
  validating_ = false;
  validateBuffer_ = nullptr;
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

void TField::FocusControl() {
  // The event is raised only on an active data set and names this field.
  if (dataSet_ && dataSet_->Active()) dataSet_->DataEvent(deFocusControl, this);
}

void TField::AccessError(std::u16string_view typeName) const {
  DatabaseErrorFmt(data::msg::kFieldAccessError, {DisplayName(), String(typeName)});
}

void TField::ConvertError(std::u16string_view templ, const String& text) const {
  // The text comes first and the display name second, matching the order of the kInvalid*Value
  // templates. This raises EConvertError, not EDatabaseError.
  throw EConvertError(os::Format(templ, text, DisplayName()));
}

// ===========================================================================
// Text fields

TStringField::TStringField() : TField(ftString, 20) {}

bool TStringField::GetValue(String& value) const {
  // One extra zero byte past DataSize means strlen always finds an end.
  std::vector<char> buf(size_t(DataSize()) + 1, 0);
  if (!GetData(buf.data())) return false;
  size_t len = std::strlen(buf.data());  // the extra byte guarantees a NUL
  // The length is also capped at Size: a full 20-byte value with no NUL is read as 20 bytes.
  len = std::min(len, size_t(Size()));
  // The stored bytes are ANSI and are converted to UTF-16 here.
  value = os::AnsiToString(std::string_view(buf.data(), len));
  return true;
}

String TStringField::GetAsString() const {
  // Returned as the one named value, so the text is not copied once more
  // on its way out (a grid reads every cell this way).
  String v;
  if (!GetValue(v)) v.clear();
  return v;
}

int64_t TStringField::GetAsLargeInt() const {
  // A blank or all-space value reads as 0; a value that does not parse raises with the trimmed
  // text.
  String s = os::Trim(GetAsString());
  if (s.empty()) return 0;
  int64_t v;
  if (!os::TryStrToInt(s, v)) ConvertError(data::msg::kInvalidIntegerValue, s);
  return v;
}

int32_t TStringField::GetAsInteger() const {
  // Parsing at 64 bits first lets "3000000000" be caught here and raised as not a valid integer.
  int64_t v = GetAsLargeInt();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    ConvertError(data::msg::kInvalidIntegerValue, GetAsString());
  return int32_t(v);
}

double TStringField::GetAsFloat() const {
  String s = os::Trim(GetAsString());
  if (s.empty()) return 0;
  double v;
  if (!TryStrToFloat(s, v, DefaultFormatSettings())) ConvertError(data::msg::kInvalidFloatValue, s);
  return v;
}

bool TStringField::GetAsBoolean() const {
  String s = GetAsString();
  // Only the first character is checked, with no trimming: "Yes", "true" and "1" read true, while
  // " T" and "No" read false.
  return !s.empty() && (s[0] == u'T' || s[0] == u't' || s[0] == u'Y' || s[0] == u'y' || s[0] == u'1');
}

TDateTime TStringField::GetAsDateTime() const {
  String s = os::Trim(GetAsString());
  if (s.empty()) return 0;
  TDateTime v;
  if (!TryStrToDateTime(s, v, DefaultFormatSettings())) ConvertError(data::msg::kInvalidDateValue, s);
  return v;
}

Variant TStringField::GetAsVariant() const {
  String v;
  return GetValue(v) ? Variant(v) : Variant::Null();
}

void TStringField::SetAsString(const String& value) {
  AnsiString a = os::StringToAnsi(value);
  // The cut counts ANSI bytes after conversion, not UTF-16 units: with Size 5, "abcdefg" is stored
  // as "abcde".
  if (int(a.size()) > Size()) a.resize(size_t(Size()));
  // The zeroed buffer pads a shorter value with NULs up to DataSize.
  std::vector<char> buf(size_t(DataSize()), 0);
  std::memcpy(buf.data(), a.data(), a.size());
  SetData(buf.data());
}

void TStringField::SetAsInteger(int32_t value) { SetAsString(os::IntToStr(value)); }
void TStringField::SetAsLargeInt(int64_t value) { SetAsString(os::IntToStr(value)); }
void TStringField::SetAsFloat(double value) { SetAsString(FloatToStr(value, DefaultFormatSettings())); }
// Booleans are stored as the words True and False, which GetAsBoolean reads back through their
// first letter.
void TStringField::SetAsBoolean(bool value) { SetAsString(value ? u"True" : u"False"); }
void TStringField::SetAsDateTime(TDateTime value) {
  SetAsString(DateTimeToStr(value, DefaultFormatSettings()));
}
void TStringField::SetVarValue(const Variant& value) {
  // Text goes in as it is, without a copy made on the way.
  if (const String* text = value.Text())
    SetAsString(*text);
  else
    SetAsString(value.AsString());
}

TWideStringField::TWideStringField() : TStringField(ftWideString, 20) {}

bool TWideStringField::GetValue(String& value) const {
  // Every text a grid or a report shows comes here: a data set that reads
  // the text in place saves the zeroed buffer and the copy through it. A
  // field being validated answers from the value being written.
  if (DataSet() && !Validating()) {
    // A negative answer means the data set cannot read the text in place, so the buffered read
    // below runs. 0 means null and a positive answer means value has been filled.
    const int direct = DataSet()->GetWideFieldText(*this, value);
    if (direct >= 0) return direct > 0;
  }
  // Two spare zero units past Size leave room for a terminator after a full-length value.
  TWideValueBuffer buf(size_t(Size()) + 2);
  if (!GetData(buf.data())) return false;
  size_t len = 0;
  while (len < size_t(Size()) && buf.data()[len] != 0) ++len;
  value.assign(buf.data(), len);
  return true;
}

String TWideStringField::GetAsString() const {
  // As TStringField's: no copy on the way out.
  String v;
  if (!GetValue(v)) v.clear();
  return v;
}

void TWideStringField::SetAsString(const String& value) {
  // The buffer is one unit longer than Size and zeroed, so even a full-length value is followed by
  // a 0.
  TWideValueBuffer buf(size_t(Size()) + 1);
  // At most Size units are copied, and never half of a surrogate pair.
  std::memcpy(buf.data(), value.data(), CutUtf16Length(value, Size()) * sizeof(char16_t));
  SetData(buf.data());
}

TGuidField::TGuidField() : TStringField(ftGuid, 38) {}

void TGuidField::SetAsString(const String& value) {
  // A blank value clears the field. Invalid text raises quoting the untrimmed input, and valid
  // text is stored trimmed, in the form it was given.
  String s = os::Trim(value);
  if (s.empty()) {
    Clear();
    return;
  }
  TGUID guid;
  if (!TryStringToGUID(s, guid)) ConvertError(data::msg::kInvalidGuidValue, value);
  TStringField::SetAsString(s);
}

// ===========================================================================
// Numbers

TNumericField::TNumericField(TFieldType type, int size) : TField(type, size) {
  // Numeric fields align to the right unless told otherwise.
  SetAlignment(taRightJustify);
}

String TNumericField::FormatNumber(double value, bool displayText, const String& plain) const {
  // displayText picks the display format and otherwise the edit format; an empty format returns
  // the plain text unchanged.
  const String& format = displayText ? displayFormat_ : editFormat_;
  if (format.empty()) return plain;
  return FormatFloat(format, value, DefaultFormatSettings());
}

// typeMin_ and typeMax_ hold the range of the stored type: int32 here, -32768..32767 for smallint,
// 0..65535 for word.
TIntegerField::TIntegerField()
    : TIntegerField(ftInteger, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max()) {}

TIntegerField::TIntegerField(TFieldType type, int64_t lo, int64_t hi)
    : TNumericField(type, 0), typeMin_(lo), typeMax_(hi) {}

TSmallintField::TSmallintField() : TIntegerField(ftSmallint, -32768, 32767) {}
TWordField::TWordField() : TIntegerField(ftWord, 0, 65535) {}
TAutoIncField::TAutoIncField()
    : TIntegerField(ftAutoInc, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max()) {}

int TIntegerField::DataSize() const {
  // Smallint and word take 2 bytes; integer and autoinc take 4.
  return DataType() == ftSmallint || DataType() == ftWord ? 2 : 4;
}

// Each type is read at its own width and widened, and word is read unsigned, so 65535 stays 65535.
bool TIntegerField::GetValue(int64_t& value) const {
  switch (DataType()) {
    case ftSmallint: {
      int16_t v;
      if (!ReadNative(*this, v)) return false;
      value = v;
      return true;
    }
    case ftWord: {
      uint16_t v;
      if (!ReadNative(*this, v)) return false;
      value = v;
      return true;
    }
    default: {
      int32_t v;
      if (!ReadNative(*this, v)) return false;
      value = v;
      return true;
    }
  }
}

String TIntegerField::GetAsString() const {
  int64_t v;
  return GetValue(v) ? os::IntToStr(v) : String();
}

int32_t TIntegerField::GetAsInteger() const {
  int64_t v;
  return GetValue(v) ? int32_t(v) : 0;
}

int64_t TIntegerField::GetAsLargeInt() const {
  int64_t v;
  return GetValue(v) ? v : 0;
}

double TIntegerField::GetAsFloat() const { return double(GetAsLargeInt()); }

Variant TIntegerField::GetAsVariant() const {
  int64_t v;
  if (!GetValue(v)) return Variant::Null();
  // Smallint values become a short variant; word and the 32-bit types become int, which holds all
  // of them.
  if (DataType() == ftSmallint) return Variant(short(v));
  return Variant(int(v));
}

String TIntegerField::GetText(bool displayText) const {
  int64_t v;
  if (!GetValue(v)) return String();
  return FormatNumber(double(v), displayText, os::IntToStr(v));
}

void TIntegerField::CheckRange(int64_t value) const {
  int64_t lo = typeMin_, hi = typeMax_;
  // MinValue and MaxValue apply only when one of them is nonzero, and they can only narrow the
  // type's range. For a smallint with min -40000 and max 0 the check is -32768..0; with both 0
  // there is no extra limit.
  if (minValue_ != 0 || maxValue_ != 0) {
    lo = std::max(lo, minValue_);
    hi = std::min(hi, maxValue_);
  }
  // The message shows the effective bounds, not the ones set by MinValue and MaxValue.
  if (value < lo || value > hi)
    DatabaseErrorFmt(data::msg::kFieldRangeError,
                     {os::IntToStr(value), DisplayName(), os::IntToStr(lo), os::IntToStr(hi)});
}

void TIntegerField::SetAsLargeInt(int64_t value) {
  // After the range check the narrowing casts below cannot wrap.
  CheckRange(value);
  switch (DataType()) {
    case ftSmallint: WriteNative(*this, int16_t(value)); break;
    case ftWord: WriteNative(*this, uint16_t(value)); break;
    default: WriteNative(*this, int32_t(value)); break;
  }
}

void TIntegerField::SetAsInteger(int32_t value) { SetAsLargeInt(value); }

void TIntegerField::SetAsFloat(double value) {
  // Infinite, NaN and very large values are rejected before the cast so it stays defined. The
  // error shows the type's own range.
  if (!std::isfinite(value) || std::fabs(value) > 9.0e18)
    DatabaseErrorFmt(data::msg::kFieldRangeError,
                     {FloatToStr(value, DefaultFormatSettings()), DisplayName(),
                      os::IntToStr(typeMin_), os::IntToStr(typeMax_)});
  // Under the default rounding mode nearbyint rounds halves to even: 2.5 stores 2 and 3.5 stores
  // 4.
  SetAsLargeInt(int64_t(std::nearbyint(value)));
}

void TIntegerField::SetAsString(const String& value) {
  // A blank value clears the field. A parse failure quotes the untrimmed input, and parsed values
  // still pass the range check.
  String s = os::Trim(value);
  if (s.empty()) {
    Clear();
    return;
  }
  int64_t v;
  if (!os::TryStrToInt(s, v)) ConvertError(data::msg::kInvalidIntegerValue, value);
  SetAsLargeInt(v);
}

// The variant is converted to 64 bits first, so an out-of-range value reaches the range check.
void TIntegerField::SetVarValue(const Variant& value) { SetAsLargeInt(value.AsInt64()); }

TLargeintField::TLargeintField() : TNumericField(ftLargeint, 0) {}

bool TLargeintField::GetValue(int64_t& value) const { return ReadNative(*this, value); }

String TLargeintField::GetAsString() const {
  int64_t v;
  return GetValue(v) ? os::IntToStr(v) : String();
}

int32_t TLargeintField::GetAsInteger() const {
  int64_t v;
  if (!GetValue(v)) return 0;
  // A value outside int32 raises a range error rather than being truncated.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    DatabaseErrorFmt(data::msg::kFieldRangeError,
                     {os::IntToStr(v), DisplayName(),
                      os::IntToStr(std::numeric_limits<int32_t>::min()),
                      os::IntToStr(std::numeric_limits<int32_t>::max())});
  return int32_t(v);
}

int64_t TLargeintField::GetAsLargeInt() const {
  int64_t v;
  return GetValue(v) ? v : 0;
}

double TLargeintField::GetAsFloat() const { return double(GetAsLargeInt()); }

Variant TLargeintField::GetAsVariant() const {
  int64_t v;
  return GetValue(v) ? Variant(static_cast<long long>(v)) : Variant::Null();
}

String TLargeintField::GetText(bool displayText) const {
  int64_t v;
  if (!GetValue(v)) return String();
  return FormatNumber(double(v), displayText, os::IntToStr(v));
}

// No range check is made: every int64 value is stored as it is.
void TLargeintField::SetAsLargeInt(int64_t value) { WriteNative(*this, value); }

void TLargeintField::SetAsFloat(double value) {
  // 9.2e18 sits just under the int64 limit, so the cast is defined. A value beyond it raises a
  // plain invalid-value error, not a range error.
  if (!std::isfinite(value) || std::fabs(value) > 9.2e18)
    DatabaseErrorFmt(data::msg::kFieldValueError, {DisplayName()});
  SetAsLargeInt(int64_t(std::nearbyint(value)));
}

void TLargeintField::SetAsString(const String& value) {
  String s = os::Trim(value);
  if (s.empty()) {
    Clear();
    return;
  }
  int64_t v;
  if (!os::TryStrToInt(s, v)) ConvertError(data::msg::kInvalidIntegerValue, value);
  SetAsLargeInt(v);
}

void TLargeintField::SetVarValue(const Variant& value) { SetAsLargeInt(value.AsInt64()); }

TFloatField::TFloatField() : TFloatField(ftFloat) {}

TFloatField::TFloatField(TFieldType type) : TNumericField(type, 0) {}

TCurrencyField::TCurrencyField() : TFloatField(ftCurrency) { SetCurrency(true); }

bool TFloatField::GetValue(double& value) const { return ReadNative(*this, value); }

String TFloatField::GetAsString() const {
  double v;
  return GetValue(v) ? FloatToStr(v, DefaultFormatSettings()) : String();
}

int32_t TFloatField::GetAsInteger() const {
  double v;
  // The conversion and its rounding are Variant's own.
  return GetValue(v) ? Variant(v).AsInteger() : 0;
}

int64_t TFloatField::GetAsLargeInt() const {
  double v;
  return GetValue(v) ? Variant(v).AsInt64() : 0;
}

double TFloatField::GetAsFloat() const {
  double v;
  return GetValue(v) ? v : 0;
}

Variant TFloatField::GetAsVariant() const {
  double v;
  if (!GetValue(v)) return Variant::Null();
  // A currency field returns a currency variant; other float fields return a double.
  return currency_ ? Variant::FromCurrency(v) : Variant(v);
}

String TFloatField::GetText(bool displayText) const {
  double v;
  if (!GetValue(v)) return String();
  TFormatSettings fs = DefaultFormatSettings();
  // Without a display format, a currency field shows two decimals with thousands grouping: 1234.5
  // becomes 1,234.50 where the settings use ',' and '.'. Edit text stays the plain number.
  String plain = currency_ && displayText ? FormatFloat(u"#,##0.00", v, fs) : FloatToStr(v, fs);
  return FormatNumber(v, displayText, plain);
}

void TFloatField::SetAsFloat(double value) {
  if (!std::isfinite(value)) DatabaseErrorFmt(data::msg::kFieldValueError, {DisplayName()});
  // Limits apply only when one is nonzero, and then both are enforced as given; unlike integer
  // fields there is no type range to fall back on.
  if ((minValue_ != 0 || maxValue_ != 0) && (value < minValue_ || value > maxValue_)) {
    TFormatSettings fs = DefaultFormatSettings();
    DatabaseErrorFmt(data::msg::kFieldRangeError,
                     {FloatToStr(value, fs), DisplayName(), FloatToStr(minValue_, fs),
                      FloatToStr(maxValue_, fs)});
  }
  WriteNative(*this, value);
}

void TFloatField::SetAsString(const String& value) {
  String s = os::Trim(value);
  if (s.empty()) {
    Clear();
    return;
  }
  double v;
  if (!TryStrToFloat(s, v, DefaultFormatSettings())) ConvertError(data::msg::kInvalidFloatValue, value);
  SetAsFloat(v);
}

void TFloatField::SetVarValue(const Variant& value) { SetAsFloat(value.AsDouble()); }

// ===========================================================================
// Booleans

TBooleanField::TBooleanField() : TField(ftBoolean, 0) {}

void TBooleanField::SetDisplayValues(const String& value) {
  // "Yes;No" gives the true text "Yes" and the false text "No". "Yes" alone leaves the false text
  // empty, and "" or ";" fall back to True and False.
  size_t semi = value.find(u';');
  String t = semi == String::npos ? value : value.substr(0, semi);
  String f = semi == String::npos ? String() : value.substr(semi + 1);
  if (t.empty() && f.empty()) {
    t = u"True";
    f = u"False";
  }
  displayValues_ = value;
  trueText_ = t;
  falseText_ = f;
  // Data controls are told of the new texts only while the data set is active.
  if (DataSet() && DataSet()->Active()) DataSet()->DataEvent(deDataSetChange);
}

bool TBooleanField::GetValue(bool& value) const {
  int16_t v;
  if (!ReadNative(*this, v)) return false;
  // The value is stored in 16 bits, and any nonzero value reads as true.
  value = v != 0;
  return true;
}

String TBooleanField::GetAsString() const {
  bool v;
  // A false value shows the false text, which is empty for display values such as "Yes".
  return GetValue(v) ? (v ? trueText_ : falseText_) : String();
}

int32_t TBooleanField::GetAsInteger() const {
  bool v;
  return GetValue(v) && v ? 1 : 0;
}

bool TBooleanField::GetAsBoolean() const {
  bool v;
  return GetValue(v) && v;
}

Variant TBooleanField::GetAsVariant() const {
  bool v;
  return GetValue(v) ? Variant(v) : Variant::Null();
}

void TBooleanField::SetAsBoolean(bool value) { WriteNative(*this, int16_t(value ? 1 : 0)); }

void TBooleanField::SetAsString(const String& value) {
  String s = os::Trim(value);
  if (s.empty()) {
    Clear();
    return;
  }
  // Matching ignores case, and the true text is tried first. True and False are always accepted,
  // and an empty false text never matches, so a blank cannot mean false here; blank input clears
  // the field instead.
  if (data::SameText(s, trueText_) || data::SameText(s, u"True")) {
    SetAsBoolean(true);
  } else if ((!falseText_.empty() && data::SameText(s, falseText_)) || data::SameText(s, u"False")) {
    SetAsBoolean(false);
  } else {
    ConvertError(data::msg::kInvalidBoolValue, value);
  }
}

void TBooleanField::SetVarValue(const Variant& value) {
  // Text variants go through the display-value matching; all others convert through AsBoolean.
  if (value.VarType() == varString)
    SetAsString(value.AsString());
  else
    SetAsBoolean(value.AsBoolean());
}

// ===========================================================================
// Dates and times

TDateTimeField::TDateTimeField() : TDateTimeField(ftDateTime) {}
TDateTimeField::TDateTimeField(TFieldType type) : TField(type, 0) {}
TDateField::TDateField() : TDateTimeField(ftDate) {}
TTimeField::TTimeField() : TDateTimeField(ftTime) {}
TTimeStampField::TTimeStampField() : TDateTimeField(ftTimeStamp) {}

// Date and time take 4 bytes; datetime and timestamp take an 8-byte millisecond count.
int TDateTimeField::DataSize() const { return DataType() == ftDate || DataType() == ftTime ? 4 : 8; }

bool TDateTimeField::GetValue(TDateTime& value) const {
  switch (DataType()) {
    case ftDate: {
      int32_t days;
      if (!ReadNative(*this, days)) return false;
      // A date is stored as a day count alone, with the time of day 0.
      value = TimeStampToDateTime(TTimeStamp{0, days});
      return true;
    }
    case ftTime: {
      int32_t ms;
      if (!ReadNative(*this, ms)) return false;
      // A time is stored as milliseconds since midnight and read back with DateDelta as its date.
      value = TimeStampToDateTime(TTimeStamp{ms, DateDelta});
      return true;
    }
    default: {
      double ms;
      if (!ReadNative(*this, ms)) return false;
      value = TimeStampToDateTime(MSecsToTimeStamp(ms));
      return true;
    }
  }
}

String TDateTimeField::GetAsString() const { return GetText(false); }

double TDateTimeField::GetAsFloat() const { return GetAsDateTime(); }

TDateTime TDateTimeField::GetAsDateTime() const {
  TDateTime v;
  return GetValue(v) ? v : 0;
}

Variant TDateTimeField::GetAsVariant() const {
  TDateTime v;
  return GetValue(v) ? Variant::FromDate(v) : Variant::Null();
}

String TDateTimeField::GetText(bool displayText) const {
  TDateTime v;
  if (!GetValue(v)) return String();
  std::u16string_view format;
  // The display format is used only for display text. Edit text, or a display with no format set,
  // uses "ddddd" for dates, "tt" for times and "c" for the rest.
  if (displayText && !displayFormat_.empty())
    format = displayFormat_;
  else if (DataType() == ftDate)
    format = u"ddddd";
  else if (DataType() == ftTime)
    format = u"tt";
  else
    format = u"c";
  return FormatDateTime(format, v, DefaultFormatSettings());
}

void TDateTimeField::SetAsDateTime(TDateTime value) {
  // Only the part that matches the type is stored: a date field drops the time of day and a time
  // field drops the date.
  TTimeStamp ts = DateTimeToTimeStamp(value);
  switch (DataType()) {
    case ftDate: WriteNative(*this, int32_t(ts.Date)); break;
    case ftTime: WriteNative(*this, int32_t(ts.Time)); break;
    default: WriteNative(*this, TimeStampToMSecs(ts)); break;
  }
}

void TDateTimeField::SetAsString(const String& value) {
  String s = os::Trim(value);
  if (s.empty()) {
    Clear();
    return;
  }
  TFormatSettings fs = DefaultFormatSettings();
  TDateTime v;
  // The parser is chosen by type, so a time field does not accept a date and time string unless
  // TryStrToTime does.
  bool ok = DataType() == ftDate   ? TryStrToDate(s, v, fs)
            : DataType() == ftTime ? TryStrToTime(s, v, fs)
                                   : TryStrToDateTime(s, v, fs);
  if (!ok) ConvertError(data::msg::kInvalidDateValue, value);
  SetAsDateTime(v);
}

void TDateTimeField::SetVarValue(const Variant& value) { SetAsDateTime(value.AsDateTime()); }

// ===========================================================================
// Bytes

TBytesField::TBytesField() : TField(ftBytes, 16) {}
TVarBytesField::TVarBytesField() : TBytesField(ftVarBytes, 16) {}

// Variable bytes carry a 2-byte length before the data: Size 16 gives a DataSize of 18.
int TBytesField::DataSize() const { return DataType() == ftVarBytes ? Size() + 2 : Size(); }

std::vector<uint8_t> TBytesField::AsBytes() const {
  std::vector<uint8_t> buf(size_t(DataSize()), 0);
  if (!GetData(buf.data())) return {};
  // Fixed bytes come back whole, zero padding included.
  if (DataType() != ftVarBytes) return buf;
  uint16_t len = uint16_t(buf[0] | (buf[1] << 8));
  // The stored length is read low byte first and capped at Size, so the copy never runs past the
  // buffer.
  len = uint16_t(std::min<int>(len, Size()));
  return std::vector<uint8_t>(buf.begin() + 2, buf.begin() + 2 + len);
}

void TBytesField::SetAsBytes(const std::vector<uint8_t>& value) {
  std::vector<uint8_t> buf(size_t(DataSize()), 0);
  // Longer input is cut to Size bytes; for example, 20 bytes into a 16-byte field keep the first
  // 16.
  size_t n = std::min(value.size(), size_t(Size()));
  if (DataType() == ftVarBytes) {
    buf[0] = uint8_t(n & 0xFF);
    buf[1] = uint8_t(n >> 8);
    std::memcpy(buf.data() + 2, value.data(), n);
  } else {
    std::memcpy(buf.data(), value.data(), n);
  }
  SetData(buf.data());
}

// The bytes are read as ANSI text.
String TBytesField::GetAsString() const { return IsNull() ? String() : AnsiText(AsBytes()); }

void TBytesField::SetAsString(const String& value) { SetAsBytes(AnsiBytes(value)); }

Variant TBytesField::GetAsVariant() const {
  return IsNull() ? Variant::Null() : Variant::FromBytes(AsBytes());
}

void TBytesField::SetVarValue(const Variant& value) {
  if (value.VarType() == varBytes)
    SetAsBytes(value.AsBytes());
  else
    SetAsString(value.AsString());
}

// ===========================================================================
// Blobs

TBlobField::TBlobField() : TBlobField(ftBlob) {}
TBlobField::TBlobField(TFieldType type) : TField(type, 0) {}
TMemoField::TMemoField() : TBlobField(ftMemo) {}
TWideMemoField::TWideMemoField() : TBlobField(ftWideMemo) {}
TGraphicField::TGraphicField() : TBlobField(ftGraphic) {}

std::unique_ptr<TStream> TBlobField::OpenStream(TBlobStreamMode mode) const {
  if (!DataSet()) DatabaseErrorFmt(data::msg::kDataSetMissing, {DisplayName()});
  // Each call opens a new stream from the data set, and a null stream means the data set has no
  // blob support.
  std::unique_ptr<TStream> stream =
      DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), mode);
  if (!stream) DatabaseError(data::msg::kNoBlobStreams, DataSet()->Name());
  return stream;
}

bool TBlobField::IsNull() const {
  // Once this field has written the blob, null-ness is taken from the blob's size instead of from
  // GetData.
  if (modified_) return BlobSize() == 0;
  return TField::IsNull();
}

void TBlobField::Clear() {
  // A write stream is opened and released with nothing written, and the field is marked modified.
  std::unique_ptr<TStream> stream = OpenStream(bmWrite);
  modified_ = true;
  stream.reset();
}

// Each of these opens its own read stream for the one call.
int64_t TBlobField::BlobSize() const { return OpenStream(bmRead)->Size(); }

std::vector<uint8_t> TBlobField::AsBytes() const { return OpenStream(bmRead)->ReadAll(); }

void TBlobField::SetAsBytes(const std::vector<uint8_t>& value) {
  std::unique_ptr<TStream> stream = OpenStream(bmWrite);
  stream->WriteBuffer(value.data(), int64_t(value.size()));
  modified_ = true;
  stream.reset();  // the data set announces the change here
}

void TBlobField::LoadFromStream(TStream& stream) {
  std::unique_ptr<TStream> blob = OpenStream(bmWrite);
  blob->CopyFrom(stream, 0);
  modified_ = true;
  blob.reset();
}

void TBlobField::SaveToStream(TStream& stream) const {
  std::vector<uint8_t> bytes = AsBytes();
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

void TBlobField::LoadFromFile(const String& fileName) {
  TMemoryStream file;
  file.LoadFromFile(fileName);
  LoadFromStream(file);
}

void TBlobField::SaveToFile(const String& fileName) const {
  TMemoryStream file(AsBytes());
  file.SaveToFile(fileName);
}

String TBlobField::GetAsString() const {
  std::vector<uint8_t> bytes = AsBytes();
  // Wide text is decoded as UTF-16 low byte first, and other text as ANSI.
  return IsWideText() ? Utf16FromBytes(bytes) : AnsiText(bytes);
}

String TBlobField::GetAsWideString() const { return GetAsString(); }

void TBlobField::SetAsString(const String& value) {
  SetAsBytes(IsWideText() ? Utf16Bytes(value) : AnsiBytes(value));
}

void TBlobField::SetAsWideString(const String& value) { SetAsString(value); }

Variant TBlobField::GetAsVariant() const {
  if (IsNull()) return Variant::Null();
  // Memo types return a text variant; other blobs return bytes.
  if (IsMemoType(DataType())) return Variant(GetAsString());
  return Variant::FromBytes(AsBytes());
}

void TBlobField::SetVarValue(const Variant& value) {
  if (value.VarType() == varBytes)
    SetAsBytes(value.AsBytes());
  else
    SetAsString(value.AsString());
}

String TBlobField::GetText(bool displayText) const {
  // Edit text of a memo type is its content. Any other case shows the type's name in parentheses,
  // upper-cased when there is data, such as "(Blob)" empty and "(BLOB)" filled.
  if (IsMemoType(DataType()) && !displayText) return GetAsString();
  String name = FieldTypeName(DataType());
  return u"(" + (IsNull() ? name : data::UpperCase(name)) + u")";
}
