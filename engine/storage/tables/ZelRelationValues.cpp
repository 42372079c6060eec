// TZelRelation: typed getters and setters over the record field codec, typed
// values in and out of record buffers, and text forms of columns.
#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/text/KxStrUtils.h"
#include "engine/foundation/values/ZelDateTimeType.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/storage/tables/ZelRelation.h"
#include "engine/storage/tables/ZelRelationColumn.h"
#include "platform/os/OsCodePage.h"

using zel::relation::Column;
using zel::relation::ColumnRef;

// ---- typed getters and setters ----------------------------------------------------------

bool TZelRelation::GetAnsiString(const void* Buffer, int16_t FieldNo, AnsiString& Value) {
  // Column gathers the field's code, byte position, size, table level, null-byte flag and
  // definition, which every step below reads. Value is left as it was whenever false is returned.
  Column c(*this, FieldNo);
  // A character column gives a one-character text. It gives false when the column has no byte or
  // the codec read reports no value. It returns before the OEM step at the end, so it is not
  // translated here.
  if (c.Code == zel::ctChar) {
    char ch;
    if (c.Size < 1 || !ReadFieldAnsiChar(Buffer, c.Pos, c.Size, ch, c.Level, c.NullByte)) return false;
    Value.assign(1, ch);
    return true;
  }
  // Only a string column whose type has a positive data size is read through that type. Every
  // other text column goes through the codec.
  if (c.Code == zel::ctString && c.Def->DataType->GetDataSize() > 0) {
    // Through the column's own type, which knows the code page of its text.
    ColumnRef ref(Buffer, *c.Def);
    if (c.Def->DataType->IsNull(ref.Value)) return false;
    c.Def->DataType->GetAnsiString(ref.Value, Value);
  } else if (!ReadFieldAnsiString(Buffer, c.Pos, c.Size, Value, c.Level, c.NullByte)) {
    return false;
  }
  // Below level 2 the stored bytes are in the OEM code page and are turned into ANSI for the
  // caller.
  if (c.Level < 2) OemToAnsiShortStr(Value);
  return true;
}

bool TZelRelation::SetAnsiString(void* Buffer, int16_t FieldNo, std::string_view Value, bool Undefined) {
  Column c(*this, FieldNo);
  // A column with no bytes refuses any write, defined or not.
  if (c.Size < 1) return false;
  if (c.Code == zel::ctChar) {
    // An undefined character is written as '\0' with its null mark. An empty but defined text is
    // written as a blank, so it is never taken as null.
    WriteFieldAnsiChar(Buffer, c.Pos, c.Size, Undefined, Undefined ? '\0' : (Value.empty() ? ' ' : Value[0]),
                       c.Level, c.NullByte);
    return true;
  }
  // An undefined value writes an empty text, whatever Value holds.
  std::string_view text = Undefined ? std::string_view() : Value;
  if (auto* type = dynamic_cast<const TZelAnsiStringType*>(c.Def->DataType); type && !Undefined) {
    // The type takes the bytes as they are, at most its maximum length of
    // them (its value would hold no more); the codec then cuts the text to
    // the column. Cut here in place: a record is built field by field in
    // bulk loads, and a value of the type costs allocations.
    text = text.substr(0, size_t(std::max(type->MaxLength(), 0)));
  }
  // Below level 2 the ANSI bytes go to OEM in a copy, so the caller's view is untouched. From
  // level 2 on they are written as they are.
  if (c.Level < 2) {
    AnsiString oem(text);
    AnsiToOemStringA(oem);
    WriteFieldAnsiString(Buffer, c.Pos, c.Size, Undefined, oem, c.Level, c.NullByte);
  } else {
    WriteFieldAnsiString(Buffer, c.Pos, c.Size, Undefined, text, c.Level, c.NullByte);
  }
  return true;
}

bool TZelRelation::GetWideString(const void* Buffer, int16_t FieldNo, String& Value) {
  Column c(*this, FieldNo);
  // A wide column needs room, as Fits judges it, for 2 bytes (one character) before the codec
  // reads it.
  return c.Fits(2) && ReadFieldWideString(Buffer, c.Pos, c.Size, Value, c.Level, c.NullByte);
}

bool TZelRelation::SetWideString(void* Buffer, int16_t FieldNo, std::u16string_view Value, bool Undefined) {
  Column c(*this, FieldNo);
  if (!c.Fits(2)) return false;
  // An undefined value writes an empty text with its null mark, whatever Value holds.
  WriteFieldWideString(Buffer, c.Pos, c.Size, Undefined, Undefined ? std::u16string_view() : Value, c.Level,
                       c.NullByte);
  return true;
}

namespace {

// The fixed-size members differ only in the codec routine and the bytes of
// their value form.
template <class T>
bool ReadFixed(const Column& C, const void* Buffer, T& Value, int32_t Bytes,
               bool (*Reader)(const void*, int32_t, int32_t, T&, int, bool)) {
  // A column too small for the value form reads as T{} and false, without calling the codec.
  // Otherwise the codec's own answer is returned.
  if (!C.Fits(Bytes)) {
    Value = T{};
    return false;
  }
  return Reader(Buffer, C.Pos, C.Size, Value, C.Level, C.NullByte);
}

template <class T, class V>
bool WriteFixed(const Column& C, void* Buffer, const T& Value, bool Undefined, int32_t Bytes,
                void (*Writer)(void*, int32_t, int32_t, bool, V, int, bool)) {
  if (!C.Fits(Bytes)) return false;
  // An undefined write passes T{}, so the caller's value never reaches the record.
  Writer(Buffer, C.Pos, C.Size, Undefined, Undefined ? T{} : Value, C.Level, C.NullByte);
  return true;
}

// The bytes a time value takes in a column of Size bytes.
int32_t TicksBytes(int32_t Size) {
  // Each value width accepts its own size and that size plus one. For example, a 5-byte column
  // takes a 4-byte value. Any other size gives 0, which GetTicks, SetTicks and StoreValue treat as
  // no room.
  switch (Size) {
    case 2:
    case 3:
      return 2;
    case 4:
    case 5:
      return 4;
    case 8:
    case 9:
      return 8;
    default:
      return 0;
  }
}

// A float of a table below level 2 in the 48-bit real form, with its
// indicator. The form raises for a value it cannot hold, before anything is
// written.
void WriteOldReal(void* Buffer, int32_t Pos, int32_t Size, int Level, bool NullByte, bool IsNull, double Value) {
  // The real is written first. If it raises, the indicator byte below is never touched.
  TKxMemory::WriteReal48(Buffer, size_t(zel::codec::ValueOffset(Pos, Level, NullByte)), IsNull ? 0.0 : Value);
  // A negative offset means the column has no indicator byte. Otherwise it holds 1 for a value and
  // 0 for NULL.
  int32_t at = zel::codec::IndicatorOffset(Pos, Size, Level, NullByte);
  if (at >= 0) static_cast<uint8_t*>(Buffer)[at] = IsNull ? 0 : 1;
}

}  // namespace

// Each fixed-size accessor below only pairs its byte count with the codec routine for its form.
bool TZelRelation::GetInt16(const void* Buffer, int16_t FieldNo, int16_t& Value) {
  return ReadFixed(Column(*this, FieldNo), Buffer, Value, 2, ReadFieldInt16);
}
bool TZelRelation::SetInt16(void* Buffer, int16_t FieldNo, int16_t Value, bool Undefined) {
  return WriteFixed(Column(*this, FieldNo), Buffer, Value, Undefined, 2, WriteFieldInt16);
}
bool TZelRelation::GetInt32(const void* Buffer, int16_t FieldNo, int32_t& Value) {
  return ReadFixed(Column(*this, FieldNo), Buffer, Value, 4, ReadFieldInt32);
}
bool TZelRelation::SetInt32(void* Buffer, int16_t FieldNo, int32_t Value, bool Undefined) {
  return WriteFixed(Column(*this, FieldNo), Buffer, Value, Undefined, 4, WriteFieldInt32);
}
// Only a ctInteger column takes the value, and only within the 32-bit range. For example,
// 3000000000 gives false and nothing is written.
bool TZelRelation::SetWholeNumberInInt32Column(void* Buffer, int16_t FieldNo, int64_t Value) {
  return GetDataType(FieldNo) == zel::ctInteger && Value >= INT32_MIN && Value <= INT32_MAX &&
         SetInt32(Buffer, FieldNo, int32_t(Value), false);
}
bool TZelRelation::GetInt64(const void* Buffer, int16_t FieldNo, int64_t& Value) {
  return ReadFixed(Column(*this, FieldNo), Buffer, Value, 8, ReadFieldInt64);
}
bool TZelRelation::SetInt64(void* Buffer, int16_t FieldNo, int64_t Value, bool Undefined) {
  return WriteFixed(Column(*this, FieldNo), Buffer, Value, Undefined, 8, WriteFieldInt64);
}
bool TZelRelation::GetUInt8(const void* Buffer, int16_t FieldNo, uint8_t& Value) {
  return ReadFixed(Column(*this, FieldNo), Buffer, Value, 1, ReadFieldUInt8);
}
bool TZelRelation::SetUInt8(void* Buffer, int16_t FieldNo, uint8_t Value, bool Undefined) {
  return WriteFixed(Column(*this, FieldNo), Buffer, Value, Undefined, 1, WriteFieldUInt8);
}
// Any nonzero byte reads as true. The return value reports whether a value was present, apart from
// Value.
bool TZelRelation::GetBoolean(const void* Buffer, int16_t FieldNo, bool& Value) {
  uint8_t b = 0;
  bool present = GetUInt8(Buffer, FieldNo, b);
  Value = b != 0;
  return present;
}
bool TZelRelation::SetBoolean(void* Buffer, int16_t FieldNo, bool Value, bool Undefined) {
  // true is stored as the byte 1 and false as 0.
  return SetUInt8(Buffer, FieldNo, Value ? 1 : 0, Undefined);
}
bool TZelRelation::GetGuid(const void* Buffer, int16_t FieldNo, zel::TGUID& Value) {
  return ReadFixed(Column(*this, FieldNo), Buffer, Value, 16, ReadFieldGuid);
}
bool TZelRelation::SetGuid(void* Buffer, int16_t FieldNo, const zel::TGUID& Value, bool Undefined) {
  return WriteFixed(Column(*this, FieldNo), Buffer, Value, Undefined, 16, WriteFieldGuid);
}
bool TZelRelation::GetTimeStamp(const void* Buffer, int16_t FieldNo, TZelTimeStamp& Value) {
  return ReadFixed(Column(*this, FieldNo), Buffer, Value, 8, ReadFieldTimeStamp);
}
bool TZelRelation::SetTimeStamp(void* Buffer, int16_t FieldNo, const TZelTimeStamp& Value, bool Undefined) {
  return WriteFixed(Column(*this, FieldNo), Buffer, Value, Undefined, 8, WriteFieldTimeStamp);
}

bool TZelRelation::GetDouble(const void* Buffer, int16_t FieldNo, double& Value) {
  Column c(*this, FieldNo);
  // From level 2 on a float is a plain 8-byte double read by the codec.
  if (c.Level >= 2) return ReadFixed(c, Buffer, Value, 8, ReadFieldDouble);
  // Old tables keep the 48-bit real form.
  Value = 0;
  // The 48-bit form needs 6 bytes, and a field marked NULL reads as false with Value 0.
  if (!c.Fits(6) || IsFieldNull(Buffer, c.Code, c.Pos, c.Level, c.NullByte, c.Size)) return false;
  Value = TKxMemory::ReadReal48(Buffer, size_t(zel::codec::ValueOffset(c.Pos, c.Level, c.NullByte)));
  return true;
}

bool TZelRelation::SetDouble(void* Buffer, int16_t FieldNo, double Value, bool Undefined) {
  Column c(*this, FieldNo);
  // Below level 2 the value goes through WriteOldReal, whose exception marks a number the form
  // cannot hold.
  if (c.Level >= 2) return WriteFixed(c, Buffer, Value, Undefined, 8, WriteFieldDouble);
  if (!c.Fits(6)) return false;
  try {
    WriteOldReal(Buffer, c.Pos, c.Size, c.Level, c.NullByte, Undefined, Value);
  } catch (const Exception&) {
    // A value the real form cannot hold: refused before anything is written.
    return false;
  }
  return true;
}

bool TZelRelation::GetLink(const void* Buffer, int16_t FieldNo, int32_t& Value) {
  Column c(*this, FieldNo);
  // A link is a 32-bit id, so a column under 4 bytes reads as 0 and false.
  if (c.Size < 4) {
    Value = 0;
    return false;
  }
  // A link keeps its NULL as the id 0.
  return ReadFieldLink(Buffer, c.Pos, c.Size, Value, c.Level, c.Def->Nullable() || c.NullByte);
}

bool TZelRelation::SetLink(void* Buffer, int16_t FieldNo, int32_t Value, bool Undefined) {
  Column c(*this, FieldNo);
  if (c.Size < 4) return false;
  // The write passes only the column's null-byte flag, while GetLink also passes the column's
  // Nullable() when it reads.
  WriteFieldLink(Buffer, c.Pos, c.Size, Undefined, Value, c.Level, c.NullByte);
  return true;
}

bool TZelRelation::GetTicks(const void* Buffer, int16_t FieldNo, int64_t& Value) {
  Column c(*this, FieldNo);
  // The value width comes from the column size, and Value is 0 before any read. A column of an
  // unlisted size therefore gives 0 and false.
  int32_t bytes = TicksBytes(c.Size);
  Value = 0;
  return bytes > 0 && c.Fits(bytes) && ReadFieldTicks(Buffer, c.Pos, c.Size, Value, c.Level, c.NullByte);
}

bool TZelRelation::SetTicks(void* Buffer, int16_t FieldNo, int64_t Value, bool Undefined) {
  Column c(*this, FieldNo);
  int32_t bytes = TicksBytes(c.Size);
  if (bytes == 0 || !c.Fits(bytes)) return false;
  // An undefined time writes 0 ticks with its null mark.
  WriteFieldTicks(Buffer, c.Pos, c.Size, Undefined, Undefined ? 0 : Value, c.Level, c.NullByte);
  return true;
}

int16_t TZelRelation::GetBlockIdx(const void* Buffer, int16_t FieldNo, int32_t& Value) {
  Column c(*this, FieldNo);
  // The block index is read as a raw 32-bit integer at the column's position, without the codec,
  // level or null byte. A column under 4 bytes reads as 0. The function returns 4 in every case.
  Value = c.Size >= 4 ? TKxMemory::ReadInt32(Buffer, size_t(c.Pos)) : 0;
  return 4;
}

int16_t TZelRelation::SetBlockIdx(void* Buffer, int16_t FieldNo, int32_t Value) {
  Column c(*this, FieldNo);
  // The index is written raw at the position, and nothing is written for a column under 4 bytes.
  // The function returns 0 either way.
  if (c.Size >= 4) TKxMemory::WriteInt32(Buffer, size_t(c.Pos), Value);
  return 0;
}

// ---- type names ----------------------------------------------------------------------------------

String TZelRelation::ColumnTypeName(int16_t ColumnType) {
  // The names are indexed by column type code. For example, code 12 gives "Relation", and codes 14
  // and 15 have empty names.
  static const char16_t* const kNames[] = {u"Char",     u"String", u"Int16",    u"Float",    u"Byte",
                                           u"Boolean",  u"Date",   u"Memo",     u"Enum",     u"RecordId",
                                           u"Link",     u"Blob",   u"Relation", u"Time",     u"",
                                           u"",         u"LongInt", u"DateTime", u"WideString", u"WideMemo",
                                           u"Int64",    u"Guid"};
  // A code outside the table gives an empty name rather than reading past it.
  if (ColumnType < 0 || size_t(ColumnType) >= std::size(kNames)) return String();
  return kNames[ColumnType];
}

bool TZelRelation::KeepsTypeForm(int16_t ColumnType, int Level) {
  // From level 2 on every type keeps its own form. Below it, a float uses the 48-bit real and a
  // string the OEM page (see GetDouble and GetAnsiString).
  return Level >= 2 || (ColumnType != zel::ctFloat && ColumnType != zel::ctString);
}

// ---- typed values ----------------------------------------------------------------------------------

namespace {

// This column code is given the 32-bit range together with ids and links in IntegerRange.
constexpr int16_t kKeyPartCode = 25;

// The range StoreValue allows for an integer column code; false for codes
// that are stored without a range.
bool IntegerRange(int16_t Code, int64_t& Low, int64_t& High) {
  // Example: ctByte gives 0..255, so StoreValue rejects 300 with -81. ctBigInt takes the full
  // 64-bit range.
  switch (Code) {
    case zel::ctSmallInt:
      Low = INT16_MIN, High = INT16_MAX;
      return true;
    case zel::ctByte:
    case zel::ctBoolean:
    case zel::ctEnum:
      Low = 0, High = 255;
      return true;
    case zel::ctMemo:
    case zel::ctBlob:
    case zel::ctRecordId:
    case zel::ctLink:
    case zel::ctInteger:
    case kKeyPartCode:
      Low = INT32_MIN, High = INT32_MAX;
      return true;
    case zel::ctBigInt:
      Low = INT64_MIN, High = INT64_MAX;
      return true;
    default:
      // Codes not listed here have no range, and StoreValue then stores nothing for them.
      return false;
  }
}

// A value as an integer, through its own type's accessor. An enumeration
// ordinal is its unsigned byte; a float is rounded to the nearest integer
// (false when no 64-bit integer holds it); other families convert.
bool ValueAsInteger(const TZelDataType* Type, const TZelDataValue& Value, int64_t& N) {
  if (Type->ColumnType() == zel::ctEnum) {
    // The ordinal is cut to an unsigned byte, so an integer -1 gives 255.
    N = uint8_t(Type->GetInteger(Value));
    return true;
  }
  if (zel::IsIntegerType(Type)) {
    N = Type->GetInteger(Value);
    return true;
  }
  double d;
  if (zel::IsFloatType(Type)) {
    d = Type->GetDouble(Value);
  } else {
    const TZelDataType* wide = TZelDataType::GetDataType(zel::ctBigInt, true, 6);
    zel::TZelValueGuard temp(wide);
    TZelDataType::Convert(Value, temp.Value, Type, wide, true);
    N = wide->GetInteger(temp.Value);
    return true;
  }
  // The value is rounded half to even, so 2.5 becomes 2 and 3.5 becomes 4.
  d = zel::RoundHalfEven(d);
  // The bounds are -2^63 inclusive and 2^63 exclusive, so the cast below cannot overflow. The
  // negated compare also rejects NaN.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
  N = int64_t(d);
  return true;
}

double ValueAsDouble(const TZelDataType* Type, const TZelDataValue& Value) {
  // Numeric values give their double directly. Anything else is converted into a nullable float
  // type first, and that conversion may raise.
  if (zel::IsNumericType(Type)) return Type->GetDouble(Value);
  const TZelDataType* floatType = TZelDataType::GetFloatType(zel::ctFloat, true, 6, -1);
  zel::TZelValueGuard temp(floatType);
  TZelDataType::Convert(Value, temp.Value, Type, floatType, true);
  return floatType->GetDouble(temp.Value);
}

// A temporal value through its own type, or converted to the column's code.
template <class F>
void WithTemporal(const TZelDataType* Type, const TZelDataValue& Value, int16_t Code, F Use) {
  // A date or time value is used through its own type. Any other value is first converted to a
  // value of the column's code.
  if (zel::IsDateTimeType(Type)) return Use(Type, Value);
  const TZelDataType* target = TZelDataType::GetDataType(Code, true, 6);
  zel::TZelValueGuard temp(target);
  TZelDataType::Convert(Value, temp.Value, Type, target, true);
  Use(target, temp.Value);
}

bool SameCodePage(const TZelAnsiStringType* Value, const TZelAnsiStringType* Column) {
  // A value that is not an ANSI string (a null pointer) never counts as the same page.
  return Value && Value->CodePage() == Column->CodePage();
}

AnsiString ValueAsAnsi(const TZelDataType* Type, const TZelDataValue& Value) {
  AnsiString s;
  // ANSI strings and characters give their bytes directly. Any other value is made wide and then
  // narrowed to the ANSI page.
  if (zel::IsAnsiStringType(Type) || Type->ColumnType() == zel::ctChar)
    Type->GetAnsiString(Value, s);
  else
    s = os::StringToAnsi(TZelDataType::GetWideString(Type, Value));
  return s;
}

}  // namespace

int16_t TZelRelation::StoreAnsiText(void* Buffer, int32_t Position, AnsiString& S, bool IsNull, int Level,
                                    bool HasNullByte, int32_t Size) {
  // -14 means no room: a column without a byte takes no text.
  if (Size < 1) return -14;
  // S is changed in place to OEM below level 2, so the caller's string holds the stored bytes
  // afterwards.
  if (Level < 2) AnsiToOemStringA(S);
  WriteFieldAnsiString(Buffer, Position, Size, IsNull, S, Level, HasNullByte);
  return 0;
}

// StoreValue returns 0 on success, -14 when the column has no room for the form and -81 when an
// integer is out of range. Exceptions raised by conversions pass to the caller.
int16_t TZelRelation::StoreValue(void* Buffer, int16_t ColumnType, int32_t Position, const TZelDataType* DataType,
                                 const TZelDataValue& Value, int Level, bool HasNullByte, int32_t Size) {
  // A value counts as null when its type is the null type or when the value itself is NULL.
  const bool isNull = zel::IsNullType(DataType) || DataType->IsNull(Value);
  // A size below 1 gives a room of -1, so every fits() check fails for it.
  const int32_t room = Size >= 1 ? zel::codec::ValueRoom(Size, HasNullByte) : -1;
  auto fits = [room](int32_t Bytes) { return room >= Bytes; };
  int64_t low, high;
  switch (ColumnType) {
    case zel::ctChar: {
      if (Size < 1) return -14;
      AnsiString s = isNull ? AnsiString() : ValueAsAnsi(DataType, Value);
      // An empty text, null or not, is stored as a null character.
      WriteFieldAnsiChar(Buffer, Position, Size, s.empty(), s.empty() ? '\0' : s[0], Level, HasNullByte);
      return 0;
    }
    case zel::ctString: {
      AnsiString s = isNull ? AnsiString() : ValueAsAnsi(DataType, Value);
      return StoreAnsiText(Buffer, Position, s, isNull, Level, HasNullByte, Size);
    }
    case zel::ctFloat: {
      double d = isNull ? 0.0 : ValueAsDouble(DataType, Value);
      if (Level >= 2) {
        if (!fits(8)) return -14;
        WriteFieldDouble(Buffer, Position, Size, isNull, d, Level, HasNullByte);
        return 0;
      }
      if (!fits(6)) return -14;
      WriteOldReal(Buffer, Position, Size, Level, HasNullByte, isNull, d);
      return 0;
    }
    // A date is stored as the 32-bit integer that the temporal type's GetDate gives.
    case zel::ctDate: {
      if (!fits(4)) return -14;
      int32_t date = 0;
      if (!isNull) WithTemporal(DataType, Value, zel::ctDate, [&](auto* T, auto& V) { date = T->GetDate(V); });
      WriteFieldInt32(Buffer, Position, Size, isNull, date, Level, HasNullByte);
      return 0;
    }
    case zel::ctTime: {
      // A time takes 2, 4 or 8 bytes according to the column size, from TicksBytes.
      int32_t bytes = TicksBytes(Size);
      if (bytes == 0 || !fits(bytes)) return -14;
      int64_t ticks = 0;
      if (!isNull) WithTemporal(DataType, Value, zel::ctTime, [&](auto* T, auto& V) { ticks = T->GetTime(V); });
      WriteFieldTicks(Buffer, Position, Size, isNull, ticks, Level, HasNullByte);
      return 0;
    }
    case zel::ctTimeStamp: {
      if (!fits(8)) return -14;
      TZelTimeStamp stamp;
      if (!isNull)
        WithTemporal(DataType, Value, zel::ctTimeStamp, [&](auto* T, auto& V) { T->GetTimeStamp(V, stamp); });
      WriteFieldTimeStamp(Buffer, Position, Size, isNull, stamp, Level, HasNullByte);
      return 0;
    }
    case zel::ctWideString: {
      if (!fits(2)) return -14;
      String s = isNull ? String() : TZelDataType::GetWideString(DataType, Value);
      WriteFieldWideString(Buffer, Position, Size, isNull, s, Level, HasNullByte);
      return 0;
    }
    // A text value must parse as a GUID, and raises EConvertError otherwise. SetColumnValue
    // reports that raise as error 44.
    case zel::ctGuid: {
      if (!fits(16)) return -14;
      zel::TGUID g{};
      if (!isNull) {
        if (zel::IsStringType(DataType)) {
          if (!zel::TryStringToGuid(TZelDataType::GetWideString(DataType, Value), g))
            throw EConvertError(u"Not a GUID");
        } else {
          g = TZelDataType::GetGuid(DataType, Value);
        }
      }
      WriteFieldGuid(Buffer, Position, Size, isNull, g, Level, HasNullByte);
      return 0;
    }
    default:
      break;
  }
  // From here on only integer-like codes remain. A code with no range, such as ctWideMemo or
  // ctRelation, is accepted without a write.
  if (!IntegerRange(ColumnType, low, high)) return 0;
  int64_t n = 0;
  // The range check runs before any write. For example, 70000 into a ctSmallInt gives -81 and
  // leaves the buffer as it was.
  if (!isNull && (!ValueAsInteger(DataType, Value, n) || n < low || n > high)) return -81;
  switch (ColumnType) {
    case zel::ctSmallInt:
      if (!fits(2)) return -14;
      WriteFieldInt16(Buffer, Position, Size, isNull, int16_t(n), Level, HasNullByte);
      break;
    case zel::ctByte:
    case zel::ctBoolean:
    case zel::ctEnum:
      if (!fits(1)) return -14;
      WriteFieldUInt8(Buffer, Position, Size, isNull, uint8_t(n), Level, HasNullByte);
      break;
    case zel::ctBigInt:
      if (!fits(8)) return -14;
      WriteFieldInt64(Buffer, Position, Size, isNull, n, Level, HasNullByte);
      break;
    default:
      // Ids, links and block indexes: a value is stored as present.
      if (!fits(4)) return -14;
      WriteFieldInt32(Buffer, Position, Size, isNull, int32_t(n), Level, HasNullByte);
      break;
  }
  return 0;
}

int16_t TZelRelation::RecordRangeError(const TZelDataValue& Value, const TZelDataType* DataType,
                                       int16_t ColumnType) {
  // The value's text is left empty when it cannot be converted, so the report itself cannot fail.
  String text;
  try {
    DataType->ConvertToString(Value, text);
  } catch (const Exception&) {
    text.clear();
  }
  int64_t low = 0, high = 0;
  // low and high stay 0 for a code without a range.
  IntegerRange(ColumnType, low, high);
  return RecordError(81, {text, ColumnTypeName(ColumnType), os::Format(u"%d", low), os::Format(u"%d", high)});
}

int16_t TZelRelation::SetValue(void* Buffer, int32_t FieldNo, const TZelDataValue& Value,
                               const TZelDataType* DataType) {
  // The field number is resolved to its column here, and the work is shared with PutValue.
  return SetColumnValue(Buffer, Column(*this, FieldNo), Value, DataType);
}

int16_t TZelRelation::SetColumnValue(void* Buffer, const Column& C, const TZelDataValue& Value,
                                     const TZelDataType* DataType) {
  int16_t result;
  try {
    // StoreValue writes an Ansi text's bytes as they are. A string column
    // keeps its bytes in its collation's code page, so a wide text or one of
    // another page goes into that page first, by its characters.
    auto* columnAnsi =
        C.Code == zel::ctString ? dynamic_cast<const TZelAnsiStringType*>(C.Def->DataType) : nullptr;
    // The text is re-encoded only for a string column with an ANSI type and a non-null text value.
    // That text must be wide or in another code page, since a text already in the column's page is
    // stored as it is.
    if (columnAnsi && zel::IsStringType(DataType) && !DataType->IsNull(Value) &&
        !SameCodePage(dynamic_cast<const TZelAnsiStringType*>(DataType), columnAnsi)) {
      zel::TZelValueGuard inPage(columnAnsi);
      columnAnsi->SetWideString(inPage.Value, TZelDataType::GetWideString(DataType, Value));
      result = StoreValue(Buffer, C.Code, C.Pos, columnAnsi, inPage.Value, C.Level, C.NullByte, C.Size);
    } else {
      result = StoreValue(Buffer, C.Code, C.Pos, DataType, Value, C.Level, C.NullByte, C.Size);
    }
  } catch (const EZelEngine& e) {
    // Engine errors keep their own code. Any other exception is reported as error 44 with the
    // source and column type names.
    return FServices->SetLastError(e);
  } catch (const Exception&) {
    return RecordError(44, {DataType->SqlName() + u"->" + C.Def->DataType->SqlName()});
  }
  // StoreValue's -81 becomes a range error with the limits, and -14 becomes error 14 naming the
  // column.
  if (result == -81) return RecordRangeError(Value, DataType, C.Code);
  if (result == -14) return RecordError(14, {C.Def->Name});
  return result;
}

int16_t TZelRelation::PutValue(void* Buffer, int32_t FieldNo, const TZelDataValue& DataValue,
                               const TZelDataType* DataType) {
  Column c(*this, FieldNo);
  const TZelDataType* columnType = c.Def->DataType;
  const bool isNull = zel::IsNullType(DataType) || DataType->IsNull(DataValue);
  // NULL into a column that is not nullable is refused with error 47 before any write.
  if (isNull && !c.Def->Nullable()) return RecordError(47, {c.Def->Name});
  auto mismatch = [&] { return RecordError(44, {DataType->SqlName() + u"->" + columnType->SqlName()}); };
  switch (c.Code) {
    case zel::ctLink:
      // A text for a link column names a linked record by its id-index key, and SetLinkFromText
      // finds or makes that record. A number is stored as the id itself. Any other type is a
      // mismatch.
      if (!isNull && zel::IsStringType(DataType))
        return SetLinkFromText(Buffer, FieldNo, TZelDataType::GetWideString(DataType, DataValue));
      if (!isNull && !zel::IsNumericType(DataType)) return mismatch();
      return SetColumnValue(Buffer, c, DataValue, DataType);
    // Memo and blob values are ignored here: nothing is written and 0 is returned.
    case zel::ctMemo:
    case zel::ctBlob:
    case zel::ctWideMemo:
      return 0;
    case zel::ctRelation:
      // A NULL becomes an empty text, which names no related record, so no pair is appended.
      return SetRelationFromText(Buffer, FieldNo,
                                 isNull ? String() : TZelDataType::GetWideString(DataType, DataValue));
    default:
      break;
  }
  // A NULL, or a value of the column's own code, needs no check and is stored directly.
  if (isNull || DataType->ColumnType() == c.Code) return SetColumnValue(Buffer, c, DataValue, DataType);
  if (c.Code == zel::ctEnum && zel::IsStringType(DataType)) {
    String name = TZelDataType::GetWideString(DataType, DataValue);
    // An empty name is NULL, which a column that is not nullable refuses with error 47.
    if (name.empty()) {
      if (!c.Def->Nullable()) return RecordError(47, {c.Def->Name});
      WriteFieldUInt8(Buffer, c.Pos, c.Size, true, 0, c.Level, c.NullByte);
      return 0;
    }
    auto* enumType = dynamic_cast<const TZelEnumType*>(columnType);
    int32_t ordinal = 0;
    // A name the enumeration does not have is error 50.
    if (!enumType || !enumType->TryFindEnumValue(name, ordinal)) return RecordError(50, {name});
    if (!c.Fits(1)) return RecordError(14, {c.Def->Name});
    WriteFieldUInt8(Buffer, c.Pos, c.Size, false, uint8_t(ordinal), c.Level, c.NullByte);
    return 0;
  }
  // The conversion only proves the value fits the column's type; the value
  // itself is stored, so that a range check sees it uncut.
  try {
    zel::TZelValueGuard converted(columnType);
    TZelDataType::Convert(DataValue, converted.Value, DataType, columnType, false);
  } catch (const EZelEngine& e) {
    // A range error (81) from this conversion is let through. SetColumnValue then reports it with
    // the column's limits.
    if (e.Code() != 81) return mismatch();
  } catch (const Exception&) {
    return mismatch();
  }
  return SetColumnValue(Buffer, c, DataValue, DataType);
}

int16_t TZelRelation::GetValue(const void* Buffer, int32_t FieldNo, TZelDataValue& Value,
                               const TZelDataType* DataType) {
  Column c(*this, FieldNo);
  const TZelDataType* columnType = c.Def->DataType;
  switch (c.Code) {
    case zel::ctEnum: {
      // The ordinal is an unsigned byte, whatever the type reads.
      uint8_t ordinal = 0;
      // A present ordinal is delivered by the target type: a text gives the enumeration's name, an
      // enumeration gives the stored value, and a float or integer gives the ordinal.
      bool present = c.Fits(1) && ReadFieldEnum(Buffer, c.Pos, c.Size, ordinal, c.Level, c.NullByte);
      if (!present) {
        // An absent ordinal gives the target type's NULL or default.
        TZelDataType::SetNullOrDefault(DataType, Value);
      } else if (zel::IsStringType(DataType)) {
        DataType->SetWideString(Value, GetEnumString(FieldNo, ordinal));
      } else if (DataType->ColumnType() == zel::ctEnum) {
        ColumnRef ref(Buffer, *c.Def);
        DataType->Assign(Value, ref.Value, columnType);
      } else if (zel::IsFloatType(DataType)) {
        DataType->SetDouble(Value, ordinal);
      } else {
        DataType->SetInteger(Value, ordinal);
      }
      return 0;
    }
    case zel::ctMemo:
    case zel::ctBlob:
    case zel::ctWideMemo:
    case zel::ctRelation:
      // The record holds a block reference (or nothing), not the value.
      TZelDataType::SetNullOrDefault(DataType, Value);
      return 0;
    default:
      break;
  }
  // Delivery assigns when the caller asks for the column's own type and converts otherwise. A
  // failed conversion raises to the caller.
  auto deliver = [&](const TZelDataValue& Stored) {
    if (DataType == columnType)
      DataType->Assign(Value, Stored, columnType);
    else
      TZelDataType::Convert(Stored, Value, columnType, DataType, true);
  };
  if (c.Code == zel::ctFloat && c.Level < 2) {
    // Old tables keep the 48-bit real form, which the column's type does not
    // read: the double is read as GetDouble reads it into a value of that
    // type. A column without room for the form reads as NULL, or as 0 where
    // the column has no NULL.
    double d = 0;
    zel::TZelValueGuard held(columnType);
    if (GetDouble(Buffer, int16_t(FieldNo), d) || !columnType->Nullable())
      columnType->SetDouble(held.Value, d);
    else
      columnType->SetNull(held.Value);
    deliver(held.Value);
    return 0;
  }
  if (c.Code == zel::ctString && c.Level < 2) {
    // Old tables keep their characters in the OEM code page, which the
    // column's type does not know: the text is read as GetAnsiString reads
    // it into a value of that type. (A character column's type reads
    // through the codec, which translates it.)
    AnsiString text;
    zel::TZelValueGuard held(columnType);
    if (GetAnsiString(Buffer, int16_t(FieldNo), text))
      columnType->SetAnsiString(held.Value, text);
    else
      columnType->SetNull(held.Value);
    deliver(held.Value);
    return 0;
  }
  // Every other column is read through its type straight from the record bytes.
  ColumnRef ref(Buffer, *c.Def);
  deliver(ref.Value);
  return 0;
}

// ---- text ------------------------------------------------------------------------------------------

int16_t TZelRelation::GetAsStringW(const void* Buffer, int32_t FieldNo, String& S) {
  Column c(*this, FieldNo);
  S.clear();
  // The result is 1 when a value is shown and 0 when the field is NULL or shows nothing.
  switch (c.Code) {
    case zel::ctChar:
    case zel::ctEnum:
    case zel::ctMemo:
    case zel::ctBlob:
    case zel::ctWideMemo:
    // These codes take the ANSI text. GetAsStringA has no case for ctRelation, so such a column
    // shows an empty text.
    case zel::ctRelation: {
      // Characters go through the ANSI code page, ordinals are unsigned
      // bytes, and memo and blob columns hold references: their text is the
      // ANSI one.
      AnsiString a;
      int16_t present = GetAsStringA(Buffer, FieldNo, a);
      S = os::AnsiToString(a);
      return present;
    }
    case zel::ctString:
    case zel::ctFloat:
      // Old string and float forms are read through GetAsStringA, which knows the OEM and 48-bit
      // forms.
      if (c.Level < 2) {
        AnsiString a;
        int16_t present = GetAsStringA(Buffer, FieldNo, a);
        S = os::AnsiToString(a);
        return present;
      }
      break;
    default:
      break;
  }
  ColumnRef ref(Buffer, *c.Def);
  // A NULL gives an empty text and 0.
  if (c.Def->DataType->IsNull(ref.Value)) return 0;
  c.Def->DataType->ConvertToString(ref.Value, S);
  return 1;
}

namespace {
AnsiString Narrow(const String& S) { return os::StringToAnsi(S); }
}  // namespace

// Most codes report 1 only when the text is not empty. Character and string columns report whether
// a value was present, so a present empty text returns 0.
int16_t TZelRelation::GetAsStringA(const void* Buffer, int32_t FieldNo, AnsiString& S) {
  Column c(*this, FieldNo);
  S.clear();
  bool present = false;
  switch (c.Code) {
    case zel::ctChar:
    case zel::ctString:
      present = GetAnsiString(Buffer, int16_t(FieldNo), S);
      return present ? 1 : 0;
    case zel::ctWideString: {
      String w;
      present = GetAsStringW(Buffer, FieldNo, w) > 0;
      S = Narrow(w);
      // A wide text counts as shown when it was present, even if it is empty.
      return present || !S.empty() ? 1 : 0;
    }
    case zel::ctSmallInt: {
      int16_t v;
      if (GetInt16(Buffer, int16_t(FieldNo), v)) S = std::to_string(v);
      break;
    }
    case zel::ctByte: {
      uint8_t v;
      if (GetUInt8(Buffer, int16_t(FieldNo), v)) S = std::to_string(v);
      break;
    }
    case zel::ctRecordId:
    case zel::ctInteger: {
      int32_t v;
      if (GetInt32(Buffer, int16_t(FieldNo), v)) S = std::to_string(v);
      break;
    }
    case zel::ctBigInt: {
      int64_t v;
      if (GetInt64(Buffer, int16_t(FieldNo), v)) S = std::to_string(v);
      break;
    }
    case zel::ctLink: {
      int32_t v;
      if (GetLink(Buffer, int16_t(FieldNo), v)) S = std::to_string(v);
      break;
    }
    case zel::ctFloat: {
      double v;
      auto* type = dynamic_cast<const TZelFloatType*>(c.Def->DataType);
      // A column whose type is not a float type is formatted with scale -1.
      if (GetDouble(Buffer, int16_t(FieldNo), v)) S = FloatToStrDecA(type ? type->Scale() : -1, v);
      break;
    }
    case zel::ctBoolean: {
      bool v;
      if (GetBoolean(Buffer, int16_t(FieldNo), v)) S = v ? "True" : "False";
      break;
    }
    case zel::ctDate: {
      int32_t v;
      // A date of 0 shows no text.
      if (GetInt32(Buffer, int16_t(FieldNo), v) && v != 0) S = Narrow(PackedDateToStrStd(v));
      break;
    }
    case zel::ctMemo:
    case zel::ctWideMemo:
    case zel::ctBlob: {
      int32_t block;
      GetBlockIdx(Buffer, int16_t(FieldNo), block);
      // A memo or blob shows only a placeholder word when it has a block (index above 0), never
      // its content.
      if (block > 0) S = c.Code == zel::ctBlob ? "Blob" : "Memo";
      break;
    }
    case zel::ctEnum: {
      uint8_t v = 0;
      // An enumeration shows the name of its unsigned ordinal.
      if (c.Fits(1) && ReadFieldEnum(Buffer, c.Pos, c.Size, v, c.Level, c.NullByte))
        S = Narrow(GetEnumString(FieldNo, v));
      break;
    }
    case zel::ctTime: {
      int64_t v;
      if (GetTicks(Buffer, int16_t(FieldNo), v)) S = Narrow(TimeMsToStrStd(TicksToMs(v), 4));
      break;
    }
    case zel::ctTimeStamp: {
      TZelTimeStamp v;
      if (GetTimeStamp(Buffer, int16_t(FieldNo), v)) S = Narrow(ZelTimeStampToStrStd(v, 4));
      break;
    }
    case zel::ctGuid: {
      zel::TGUID v;
      if (GetGuid(Buffer, int16_t(FieldNo), v)) S = Narrow(zel::GuidToString(v));
      break;
    }
    default:
      break;
  }
  return S.empty() ? 0 : 1;
}

namespace {

// A value's text in a code page as UTF-16 for the parsers, blanks and
// control bytes at either end left out. A value's text is short: it is
// widened in the object itself, not on the heap (an import parses a few
// values a record).
class TrimmedWide {
 public:
  TrimmedWide(std::string_view S, int CodePage) {
    // Bytes below 33 at either end are dropped. For example, "  12.5\r" becomes "12.5".
    size_t first = 0, last = S.size();
    while (first < last && static_cast<unsigned char>(S[first]) < 33) ++first;
    while (last > first && static_cast<unsigned char>(S[last - 1]) < 33) --last;
    S = S.substr(first, last - first);
    char16_t* out = FRoom;
    // Up to 48 characters fit in FRoom. A longer text is widened into FLong.
    if (S.size() > std::size(FRoom)) {
      FLong.resize(S.size());
      out = FLong.data();
    }
    // Each byte maps to one UTF-16 character through the code page, so the result has exactly as
    // many characters as the trimmed bytes.
    for (size_t i = 0; i < S.size(); ++i) out[i] = os::CodePageChar(static_cast<unsigned char>(S[i]), CodePage);
    FView = std::u16string_view(out, S.size());
  }
  // FView may point into this object's own FRoom, so a copy would point into the old object.
  // Copying is deleted for that reason.
  TrimmedWide(const TrimmedWide&) = delete;
  TrimmedWide& operator=(const TrimmedWide&) = delete;
  std::u16string_view View() const { return FView; }

 private:
  char16_t FRoom[48];
  String FLong;
  std::u16string_view FView;
};

// A number from text, with "." as the decimal separator; EConvertError for
// anything else.
double ParseNumber(std::string_view S) {
  double d;
  // Numbers are read in code page 1252, whatever the ANSI page of the system is.
  if (!TryStrToFloatStd(TrimmedWide(S, os::kCodePage1252).View(), d)) throw EConvertError(u"Not a number");
  return d;
}

int64_t RoundedInRange(std::string_view S, int64_t Low, int64_t High) {
  // Example: "255.5" rounds half to even to 256, which is out of range for a byte and raises.
  // "255.4" gives 255. NaN fails the negated compare.
  double d = zel::RoundHalfEven(ParseNumber(S));
  if (!(d >= double(Low) && d <= double(High))) throw EConvertError(u"Number out of range");
  return int64_t(d);
}

TZelTimeStamp ParseStamp(std::string_view S) {
  TZelTimeStamp stamp;
  // The code page's bytes below 33 are the blanks and control characters
  // that a trim of the text takes off.
  if (StrToZelTimeStamp(TrimmedWide(S, os::AnsiCodePage()).View(), stamp) != 0) throw EConvertError(u"Not a date");
  return stamp;
}

}  // namespace

int16_t TZelRelation::SetAsStringA(void* Buffer, int32_t FieldNo, std::optional<std::string_view> S,
                                   bool Undefined) {
  Column c(*this, FieldNo);
  const int16_t no = int16_t(FieldNo);
  // A missing text (nullopt) and Undefined both make a NULL for the typed columns below.
  const bool nil = !S.has_value();
  const std::string_view s = nil ? std::string_view() : *S;
  const bool asNull = nil || Undefined;
  try {
    switch (c.Code) {
      case zel::ctChar:
      case zel::ctString:
        // Character and string columns use only Undefined, so a missing text with Undefined false
        // writes an empty text, not NULL.
        SetAnsiString(Buffer, no, s, Undefined);
        break;
      case zel::ctSmallInt:
        SetInt16(Buffer, no, asNull ? 0 : int16_t(RoundedInRange(s, INT16_MIN, INT16_MAX)), asNull);
        break;
      case zel::ctByte:
        SetUInt8(Buffer, no, asNull ? 0 : uint8_t(RoundedInRange(s, 0, 255)), asNull);
        break;
      case zel::ctFloat:
        // A column with room for its form refuses only a number the form
        // cannot hold (the 48-bit real form's range, below level 2).
        if (!SetDouble(Buffer, no, asNull ? 0 : ParseNumber(s), asNull) && c.Fits(c.Level < 2 ? 6 : 8))
          throw EConvertError(u"Number out of range");
        break;
      case zel::ctBoolean:
        // Only the exact texts "Ja" and "True" are true. Any other text, "true" included, stores
        // false.
        SetBoolean(Buffer, no, s == "Ja" || s == "True", asNull);
        break;
      case zel::ctDate: {
        int32_t date = 0;
        if (!asNull) {
          TZelTimeStamp stamp = ParseStamp(s);
          date = stamp.Date;
          // Past noon the date counts as the following day.
          if (stamp.Time > 43200000) date = DaysToPackedDate(PackedDateToDays(date) + 1);
        }
        // The room check runs after parsing, so a bad text is reported as error 55 before a small
        // column's error 14.
        if (!c.Fits(4)) return RecordError(14, {c.Def->Name});
        WriteFieldInt32(Buffer, c.Pos, c.Size, asNull, date, c.Level, c.NullByte);
        break;
      }
      case zel::ctEnum: {
        // An undefined text is a null, as for every other type: an empty
        // field of an imported file names no value.
        if (asNull) {
          SetUInt8(Buffer, no, 0, true);
          break;
        }
        int32_t ordinal = 0;
        // A single byte of 0..15 or 255 is taken as a raw ordinal; for example, the byte 3 gives
        // 3. Any other text, such as "A" (byte 65), is looked up as a name.
        if (s.size() == 1 && (uint8_t(s[0]) <= 15 || uint8_t(s[0]) == 255)) {
          ordinal = uint8_t(s[0]);
        } else {
          auto* type = dynamic_cast<const TZelEnumType*>(c.Def->DataType);
          if (!type || !type->TryFindEnumValue(os::AnsiToString(s), ordinal)) throw EConvertError(u"No such value");
        }
        SetUInt8(Buffer, no, uint8_t(ordinal), Undefined);
        break;
      }
      case zel::ctRecordId:
      case zel::ctInteger:
        SetInt32(Buffer, no, asNull ? 0 : int32_t(RoundedInRange(s, INT32_MIN, INT32_MAX)), asNull);
        break;
      case zel::ctLink:
        SetLink(Buffer, no, asNull ? 0 : int32_t(RoundedInRange(s, INT32_MIN, INT32_MAX)), asNull);
        break;
      case zel::ctTime:
        SetTicks(Buffer, no, asNull ? 0 : MsToTicks(ParseStamp(s).Time), asNull);
        break;
      case zel::ctTimeStamp:
        SetTimeStamp(Buffer, no, asNull ? TZelTimeStamp{} : ParseStamp(s), asNull);
        break;
      case zel::ctWideString:
        // Wide columns go through the UTF-16 path, with the text widened from ANSI.
        if (nil) return SetAsStringW(Buffer, FieldNo, std::nullopt, Undefined);
        return SetAsStringW(Buffer, FieldNo, os::AnsiToString(s), Undefined);
      case zel::ctBigInt: {
        int64_t v = 0;
        // A big integer is parsed whole, without the rounding the smaller integers get.
        if (!asNull && !TryStrToBigInt(TrimmedWide(s, os::AnsiCodePage()).View(), v)) throw EConvertError(u"Not a number");
        SetInt64(Buffer, no, v, asNull);
        break;
      }
      case zel::ctGuid: {
        zel::TGUID g{};
        if (!asNull && !zel::TryStringToGuid(TrimmedWide(s, os::AnsiCodePage()).View(), g))
          throw EConvertError(u"Not a GUID");
        SetGuid(Buffer, no, g, asNull);
        break;
      }
      default:
        break;
    }
  } catch (...) {
    // Whatever failed, the text did not fit the column.
    return RecordError(55, {os::AnsiToString(s) + u" -> " + ColumnTypeName(c.Code)});
  }
  return 0;
}

int16_t TZelRelation::SetAsStringW(void* Buffer, int32_t FieldNo, std::optional<std::u16string_view> S,
                                   bool Undefined) {
  Column c(*this, FieldNo);
  if (c.Code == zel::ctWideString) {
    // A wide column takes the text directly. A missing text or Undefined writes NULL.
    SetWideString(Buffer, int16_t(FieldNo), S.value_or(std::u16string_view()), Undefined || !S);
    return 0;
  }
  // A code outside 0..ctGuid is ignored and 0 is returned.
  if (c.Code < 0 || c.Code > zel::ctGuid) return 0;
  if (!S) return SetAsStringA(Buffer, FieldNo, std::nullopt, Undefined);
  AnsiString a;
  try {
    // A memo column has an ANSI string type too, but its bytes are a block
    // reference that takes no text.
    auto* type = c.Code == zel::ctString ? dynamic_cast<const TZelAnsiStringType*>(c.Def->DataType) : nullptr;
    // A defined text for a string column goes through the column's ANSI type into its own code
    // page. An undefined one takes the ANSI path below, which writes NULL.
    if (type && !Undefined) {
      // The column's type converts into the code page of its text; its bytes
      // go into the column as they are.
      zel::TZelValueGuard owned(type);
      type->SetWideString(owned.Value, String(*S));
      const char* chars = type->GetPAnsiChar(owned.Value);
      // A null character pointer from the type gives an empty text.
      a.assign(chars ? chars : "", chars ? size_t(type->GetLength(owned.Value)) : 0);
      if (c.Level < 2) AnsiToOemStringA(a);
      WriteFieldAnsiString(Buffer, c.Pos, c.Size, false, a, c.Level, c.NullByte);
      return 0;
    }
    a = os::StringToAnsi(*S);
  } catch (...) {
    return RecordError(55, {String(*S) + u" -> " + ColumnTypeName(c.Code)});
  }
  // Every other code gets the text narrowed to ANSI and parsed by SetAsStringA.
  return SetAsStringA(Buffer, FieldNo, std::string_view(a), Undefined);
}
