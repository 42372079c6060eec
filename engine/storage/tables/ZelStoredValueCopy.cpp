/*
 * Copies one column's stored value from a source record into a column of another relation's record
 * without going through a general value. Applies checks both column definitions for a direct copy;
 * the constructor caches each side's position, size and null-byte flag; Copy then reads and
 * rewrites the field at level 6 for each record pair. The constructor dereferences DataType
 * unchecked, so Applies should hold first.
 */
#include "engine/storage/tables/ZelStoredValueCopy.h"

#include "engine/foundation/values/ZelData.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/storage/tables/ZelRelation.h"

namespace zel {

namespace {

// The level every column form below is written for: the null byte first.
constexpr int kStoredCopyLevel = 6;

// Least slot room a value of each type needs; zero marks types not copied this way, which makes
// Applies refuse them.
int32_t StoredValueBytes(int16_t Type) {
  switch (Type) {
    case ctByte: return 1;
    case ctSmallInt: return 2;
    case ctInteger: return 4;
    case ctBigInt:
    case ctFloat: return 8;
    case ctString: return 1;
    default: return 0;
  }
}

}  // namespace

bool TZelStoredValueCopy::Applies(TZelRelation& Source, int16_t From, TZelRelation& Target, int16_t To) {
  if (From < 1 || From > Source.GetColumnCount() || To < 1 || To > Target.GetColumnCount()) return false;
  if (Source.GetLevel() < kStoredCopyLevel || Target.GetLevel() < kStoredCopyLevel) return false;
  const TZelColumnDef& from = *Source.GetColumnDef(From);
  const TZelColumnDef& to = *Target.GetColumnDef(To);
  if (!from.DataType || !to.DataType) return false;
  // One data type is one code page, maximum length and range: a value of
  // one fits the other as it is.
  TZelDataTypeKey fromKey = from.DataType->GetKey();
  TZelDataTypeKey toKey = to.DataType->GetKey();
  // A nullable source cannot feed a non-nullable target, and a null byte cannot be dropped.
  if (fromKey.Nullable && !toKey.Nullable) return false;
  if (from.HasNullByte() && !to.HasNullByte()) return false;
  // Nullability is equalised so the key comparison ignores only it.
  fromKey.Nullable = toKey.Nullable;
  if (!(fromKey == toKey)) return false;
  const int32_t room = codec::ValueRoom(from.Size, from.HasNullByte());
  const int32_t bytes = StoredValueBytes(fromKey.ColumnType);
  // Both slots must offer the same room, at least the type's minimum: an integer column needs room
  // of 4 or more on each side.
  return bytes > 0 && room >= bytes && codec::ValueRoom(to.Size, to.HasNullByte()) == room;
}

TZelStoredValueCopy::TZelStoredValueCopy(TZelRelation& Source, int16_t From, TZelRelation& Target, int16_t To)
    : FType(Source.GetColumnDef(From)->DataType->ColumnType()),
      FFrom(Source.GetColumnDef(From)->Position),
      FFromSize(Source.GetColumnDef(From)->Size),
      FFromNullByte(Source.GetColumnDef(From)->HasNullByte()),
      FTo(Target.GetColumnDef(To)->Position),
      FToSize(Target.GetColumnDef(To)->Size),
      FToNullByte(Target.GetColumnDef(To)->HasNullByte()) {}

bool TZelStoredValueCopy::Copy(const uint8_t* SourceRecord, uint8_t* TargetRecord) const {
  // A null is written as a zero value, as a write of a null value does.
  const auto number = [&](auto Read, auto Write, auto Zero) {
    decltype(Zero) value = Zero;
    const bool present = Read(SourceRecord, FFrom, FFromSize, value, kStoredCopyLevel, FFromNullByte);
    // A missing value is written as null with a zero payload.
    Write(TargetRecord, FTo, FToSize, !present, present ? value : Zero, kStoredCopyLevel, FToNullByte);
    return true;
  };
  switch (FType) {
    case ctByte: return number(ReadFieldUInt8, WriteFieldUInt8, uint8_t(0));
    case ctSmallInt: return number(ReadFieldInt16, WriteFieldInt16, int16_t(0));
    case ctInteger: return number(ReadFieldInt32, WriteFieldInt32, int32_t(0));
    case ctBigInt: return number(ReadFieldInt64, WriteFieldInt64, int64_t(0));
    case ctFloat: return number(ReadFieldDouble, WriteFieldDouble, 0.0);
    case ctString: {
      const char* p = nullptr;
      int32_t count = 0;
      // A failed read or an empty string returns false and leaves the target untouched.
      if (!ReadFieldAnsiPtr(SourceRecord, FFrom, FFromSize, p, count, kStoredCopyLevel, FFromNullByte) || count == 0) return false;
      WriteFieldAnsiString(TargetRecord, FTo, FToSize, false, std::string_view(p, size_t(count)), kStoredCopyLevel, FToNullByte);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace zel
