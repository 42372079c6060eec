/*
 * Gives every data type default behaviour and keeps the process-wide registry that hands out
 * shared type instances. The base class's value accessors, conversions and calculations throw, so
 * a family overrides only what its values support. The class-level Compare, Convert, Calculate and
 * GetSuperType take two types and ask each side in turn, the first that answers doing the work.
 * The registry list exists between CreateDataTypeList and FreeDataTypeList. The Get...Type lookups
 * search it under one recursive lock by code, nullability, level and family fields, and add a new
 * instance when nothing matches. Null types are also cached per low level for a read without the
 * lock.
 */
#include "engine/foundation/values/ZelData.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <type_traits>

#include "engine/foundation/text/KxStrUtils.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/ZelDateTimeType.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/foundation/values/ZelStringTypes.h"

using namespace zel;

// ---- nullability rules ------------------------------------------------------------

bool ColumnTypeIsNullable(int16_t ColumnType, int Level) {
  // Up to level 3, the char, string, record id and wide string codes are not nullable. Above level
  // 3 only the record id stays non-nullable, so ctString answers false at level 3 and true at
  // level 4.
  if (Level <= 3)
    return !(ColumnType == ctChar || ColumnType == ctString || ColumnType == ctRecordId ||
             ColumnType == ctWideString);
  return ColumnType != ctRecordId;
}

// A type that cannot be null never has a null byte. A nullable type has one unless its code is
// among the eight listed below.
bool ColumnTypeHasNullByte(int16_t ColumnType, int Level) {
  if (!ColumnTypeIsNullable(ColumnType, Level)) return false;
  switch (ColumnType) {
    case ctDate:
    case ctMemo:
    case ctEnum:
    case ctLink:
    case ctBlob:
    case ctRelation:
    case ctTimeStamp:
    case ctWideMemo:
      return false;
    default:
      return true;
  }
}

// ---- family tests -------------------------------------------------------------------

namespace zel {

// The families below that are asked for every value answer through the
// type's own virtual instead of a dynamic_cast (same answer, no class walk).
bool IsIntegerType(const TZelDataType* T) { return T != nullptr && T->AsIntegerType() != nullptr; }
// Asked for every calculated value: the type code tells it without a cast
// (the float type is the only one of its code).
bool IsFloatType(const TZelDataType* T) { return T != nullptr && T->ColumnType() == ctFloat; }
// These three use a plain dynamic_cast, which yields null for a null pointer, so they need no
// explicit null check of their own.
bool IsNumericType(const TZelDataType* T) { return dynamic_cast<const TZelNumericType*>(T) != nullptr; }
bool IsNullType(const TZelDataType* T) { return T != nullptr && T->AsNullType() != nullptr; }
bool IsStringType(const TZelDataType* T) { return T != nullptr && T->AsStringType() != nullptr; }
bool IsAnsiStringType(const TZelDataType* T) { return dynamic_cast<const TZelAnsiStringType*>(T) != nullptr; }
bool IsDateTimeType(const TZelDataType* T) { return dynamic_cast<const TZelDateTimeType*>(T) != nullptr; }

}  // namespace zel

// ---- the base class ------------------------------------------------------------------

TZelDataType::TZelDataType(int16_t AColumnType, int16_t ALevel, bool ANullable)
    : FLevel(ALevel), FColumnType(AColumnType), FNullable(ANullable) {}

// SqlName and VrcName turn the out-parameter virtuals GetSqlName and GetVrcName into returned
// strings.
String TZelDataType::SqlName() const {
  String s;
  GetSqlName(s);
  return s;
}

String TZelDataType::VrcName() const {
  String s;
  GetVrcName(s);
  return s;
}

// The base key carries only the three fields every type has. GetDataTypeByKey reads further key
// fields for the string, binary, date-time, float and enum codes.
TZelDataTypeKey TZelDataType::GetKey() const {
  TZelDataTypeKey key;
  key.ColumnType = FColumnType;
  key.Level = FLevel;
  key.Nullable = FNullable;
  return key;
}

// Bit 15 of the value's type word is masked off first, so a value whose word is 0x8000 plus this
// type's code still counts as this type.
bool TZelDataType::IsTypeOf(const TZelDataValue& Value) const {
  return (Value.ColumnType & 0x7FFF) == FColumnType;
}

// The sibling comes from the three-argument GetDataType, so it is the registry's default for this
// code. Any length, collation, precision or scale of this type is not carried over, and codes that
// GetDataType does not handle give null.
const TZelDataType* TZelDataType::GetNullableType(bool ANullable) const {
  return ANullable == FNullable ? this : GetDataType(FColumnType, ANullable, FLevel);
}

// Same rule as GetNullableType: only code, nullability and the new level are used for the lookup.
const TZelDataType* TZelDataType::GetLevelType(int16_t ALevel) const {
  return ALevel == FLevel ? this : GetDataType(FColumnType, FNullable, ALevel);
}

void TZelDataType::DoneValue(TZelDataValue& Value) const { ReleaseRecord(Value); }

// The switch reads the raw type word, unmasked. Heap data of the string, memo, blob and bytes
// codes is freed only when the record is not a reference. InitValue then resets the record in
// every case.
void TZelDataType::ReleaseRecord(TZelDataValue& Value) {
  // What a record owns follows from its type word alone, so a record is
  // released correctly whichever type object is asked.
  if (!IsReference(Value)) {
    switch (Value.ColumnType) {
      case ctString:
      case ctMemo:
      case ctWideString:
      case ctWideMemo:
      case ctBlob:
      case ctBytes:
        std::free(Value.DataPtr());
        break;
      default:
        break;
    }
  }
  InitValue(Value);
}

// Each base accessor throws. GetDouble and GetTimeStamp raise the engine's type-mismatch error
// naming the attempted conversion; the others raise a plain Exception with a fixed message.
void TZelDataType::SetInteger(TZelDataValue&, int64_t) const { throw Exception(u"Cannot assign integer."); }
int64_t TZelDataType::GetInteger(const TZelDataValue&) const { throw Exception(u"Is not an integer."); }
void TZelDataType::SetDouble(TZelDataValue&, double) const { throw Exception(u"Cannot assign double."); }
double TZelDataType::GetDouble(const TZelDataValue&) const {
  throw EZelEngine(err::kTypeMismatch, VrcName() + u"->Double");
}
void TZelDataType::SetGuid(TZelDataValue&, const TGUID&) const { throw Exception(u"Cannot assign GUID."); }
void TZelDataType::GetGuid(const TZelDataValue&, TGUID&) const { throw Exception(u"Is not a GUID."); }
void TZelDataType::SetTime(TZelDataValue&, int64_t) const { throw Exception(u"Cannot assign time."); }
int64_t TZelDataType::GetTime(const TZelDataValue&) const { throw Exception(u"Is not a time."); }
void TZelDataType::SetDate(TZelDataValue&, int32_t) const { throw Exception(u"Cannot assign date."); }
int32_t TZelDataType::GetDate(const TZelDataValue&) const { throw Exception(u"Is not a date."); }
void TZelDataType::SetTimeStamp(TZelDataValue&, const TZelTimeStamp&) const {
  throw Exception(u"Cannot assign time stamp.");
}
void TZelDataType::GetTimeStamp(const TZelDataValue&, TZelTimeStamp&) const {
  throw EZelEngine(err::kTypeMismatch, SqlName() + u"->DateTime");
}
// The AnsiString and String overloads forward to the pointer-and-length overload, so a family that
// overrides only that one serves both. The size is cut to int32_t.
void TZelDataType::SetAnsiString(TZelDataValue& Value, const AnsiString& S) const {
  SetAnsiString(Value, S.data(), int32_t(S.size()));
}
void TZelDataType::SetAnsiString(TZelDataValue&, const char*, int32_t) const {
  throw Exception(u"Cannot assign ANSI string.");
}
void TZelDataType::SetAnsiStringRef(TZelDataValue&, const AnsiString&) const {
  throw Exception(u"Cannot assign ANSI string reference.");
}
void TZelDataType::GetAnsiString(const TZelDataValue&, AnsiString&) const {
  throw Exception(u"Is not an ANSI string.");
}
char* TZelDataType::GetPAnsiChar(const TZelDataValue&) const { throw Exception(u"Is not an ANSI string."); }
void TZelDataType::SetWideString(TZelDataValue& Value, const String& S) const {
  SetWideString(Value, S.data(), int32_t(S.size()));
}
void TZelDataType::SetWideString(TZelDataValue&, const char16_t*, int32_t) const {
  throw Exception(u"Cannot assign Unicode string.");
}
void TZelDataType::GetWideString(const TZelDataValue&, String&) const { throw Exception(u"Is not a wide string."); }
void TZelDataType::SetObject(TZelDataValue&, void*) const { throw Exception(u"Cannot assign object."); }
void* TZelDataType::GetObject(const TZelDataValue&) const { throw Exception(u"Is not a class."); }
void TZelDataType::SetBytes(TZelDataValue&, const void*, int32_t, const void*, int32_t) const {
  throw Exception(u"Cannot assign bytes.");
}
void TZelDataType::GetBytes(const TZelDataValue&, std::vector<uint8_t>&) const {
  throw Exception(u"Is not a binary.");
}

// The base rule checks the type code only: two types of one code but different level or
// nullability are comparable.
bool TZelDataType::CanCompareTo(const TZelDataType* Other) const { return Other->ColumnType() == FColumnType; }

int TZelDataType::CompareTo(const TZelDataValue&, const TZelDataValue&, TStrCmpOptions, const TZelDataType*) const {
  throw Exception(u"Cannot compare these types");
}

// Other == this compares instances, so the nullable and non-nullable siblings of one code are not
// treated as identical here. Converting to the null type is always refused, and any string type is
// accepted only when the conversion is explicit.
bool TZelDataType::CanConvertTo(const TZelDataType* Other, bool Explicitly) const {
  if (IsNullType(Other)) return false;
  if (Other == this) return true;
  return Explicitly && IsStringType(Other);
}

// A null source is accepted exactly when this type is nullable.
bool TZelDataType::CanConvertFrom(const TZelDataType* Other, bool Explicitly) const {
  if (IsNullType(Other)) return FNullable;
  if (Other == this) return true;
  return Explicitly && IsStringType(Other);
}

// A null value becomes null or the target's default through SetNullOrDefault. Same code is a plain
// Assign. A string target receives the text from ConvertToString. Anything else raises a type
// mismatch.
void TZelDataType::ConvertTo(const TZelDataValue& Value, TZelDataValue& Other, const TZelDataType* OtherType) const {
  if (IsNull(Value)) {
    SetNullOrDefault(OtherType, Other);
  } else if (OtherType->ColumnType() == FColumnType) {
    OtherType->Assign(Other, Value, this);
  } else if (IsStringType(OtherType)) {
    String s;
    ConvertToString(Value, s);
    OtherType->SetWideString(Other, s);
  } else {
    RaiseTypeMismatch(this, OtherType);
  }
}

// Unlike ConvertTo, this side also takes any integer family source through SetInteger. For a
// family that does not override SetInteger, that call throws.
void TZelDataType::ConvertFrom(TZelDataValue& Value, const TZelDataValue& Other,
                               const TZelDataType* OtherType) const {
  if (OtherType->IsNull(Other)) {
    SetNullOrDefault(this, Value);
  } else if (OtherType->ColumnType() == FColumnType) {
    Assign(Value, Other, OtherType);
  } else if (IsIntegerType(OtherType)) {
    SetInteger(Value, OtherType->GetInteger(Other));
  } else if (IsStringType(OtherType)) {
    String s;
    OtherType->GetWideString(Other, s);
    ConvertFromString(Value, s);
  } else {
    RaiseTypeMismatch(OtherType, this);
  }
}

void TZelDataType::ConvertToString(const TZelDataValue&, String&) const {
  throw EZelEngine(err::kUnknownError, String(u"Cannot convert to string"));
}

void TZelDataType::ConvertFromString(TZelDataValue&, const String&) const {
  throw EZelEngine(err::kTypeMismatch, u"String->" + VrcName());
}

const TZelDataType* TZelDataType::GetSuperType(const TZelDataType*) const { return nullptr; }
const TZelDataType* TZelDataType::GetResultDataType(TZelDataUnaryOperator) const { return nullptr; }
const TZelDataType* TZelDataType::GetResultDataTypeWith(TZelDataBinaryOperator, const TZelDataType*,
                                                        const TZelDataType*) const {
  return nullptr;
}

void TZelDataType::CalculateWith(TZelDataBinaryOperator, const TZelDataType*, const TZelDataValue&,
                                 const TZelDataType*, const TZelDataValue&, const TZelDataType*,
                                 TZelDataValue&) const {
  throw Exception(u"Cannot perform the operation on this data type.");
}

void TZelDataType::CalculateWith(TZelDataUnaryOperator, TZelDataValue&, const TZelDataType*,
                                 const TZelDataValue&) const {
  throw Exception(u"Cannot perform the operation on this data type.");
}

// Raises the engine's null-not-allowed error, naming the type's SQL name, for a non-nullable type.
void TZelDataType::CheckNullable() const {
  if (!FNullable) throw EZelEngine(err::kNullNotAllowed, SqlName());
}

void TZelDataType::RaiseTypeMismatch(const TZelDataType* From, const TZelDataType* To) {
  throw EZelEngine(err::kTypeMismatch, From->VrcName() + u"->" + To->VrcName());
}

// ---- class-level operations on values ------------------------------------------------

void TZelDataType::SetNullOrDefault(const TZelDataType* AType, TZelDataValue& Value) {
  // A non-nullable target gets the type's default instead of null, so converting a null into it
  // yields the default and raises no error.
  if (AType->Nullable())
    AType->SetNull(Value);
  else
    AType->GetDefault(Value);
}

TGUID TZelDataType::GetGuid(const TZelDataType* AType, const TZelDataValue& Value) {
  TGUID g;
  AType->GetGuid(Value, g);
  return g;
}

String TZelDataType::GetWideString(const TZelDataType* AType, const TZelDataValue& Value) {
  String s;
  AType->GetWideString(Value, s);
  return s;
}

// Comparability holds if either side accepts the other, matching the two paths Compare takes.
bool TZelDataType::CanCompare(const TZelDataType* Type1, const TZelDataType* Type2) {
  return Type1->CanCompareTo(Type2) || Type2->CanCompareTo(Type1);
}

int TZelDataType::Compare(const TZelDataValue& Value1, const TZelDataType* Type1, const TZelDataValue& Value2,
                          const TZelDataType* Type2, TStrCmpOptions Options) {
  if (Type1->CanCompareTo(Type2)) return Type1->CompareTo(Value1, Value2, Options, Type2);
  // Neither side knows the other: no family reads a value of a type it
  // cannot compare to.
  if (!Type2->CanCompareTo(Type1)) throw Exception(u"Cannot compare these types");
  // The values are swapped for Type2, so the answer is mirrored as 4 - r: a result of 1 becomes 3,
  // 3 becomes 1, and 2 stays 2. cmpNull passes through unchanged.
  int r = Type2->CompareTo(Value2, Value1, Options, Type1);
  return r == cmpNull ? cmpNull : 4 - r;
}

// Either direction suffices, which mirrors the two branches Convert chooses between.
bool TZelDataType::CanConvert(const TZelDataType* FromType, const TZelDataType* ToType, bool Explicitly) {
  return FromType->CanConvertTo(ToType, Explicitly) || ToType->CanConvertFrom(FromType, Explicitly);
}

void TZelDataType::Convert(const TZelDataValue& FromValue, TZelDataValue& ToValue, const TZelDataType* FromType,
                           const TZelDataType* ToType, bool Explicitly) {
  // The from type is asked whether it converts *from* the to type: a family
  // that knows how to convert from another knows how to convert to it.
  if (FromType->CanConvertFrom(ToType, Explicitly))
    FromType->ConvertTo(FromValue, ToValue, ToType);
  else if (ToType->CanConvertFrom(FromType, Explicitly))
    ToType->ConvertFrom(ToValue, FromValue, FromType);
  else
    RaiseTypeMismatch(FromType, ToType);
}

// The result is built in a temporary of ToType before Value is touched. A throwing conversion
// therefore leaves Value as it was. Only after success is the old value released by FromType and
// the temporary copied in.
void TZelDataType::Convert(TZelDataValue& Value, const TZelDataType* FromType, bool Explicitly,
                           const TZelDataType* ToType) {
  TZelValueGuard temp(ToType);
  Convert(Value, temp.Value, FromType, ToType, Explicitly);
  FromType->DoneValue(Value);
  ToType->CopyTo(temp.Value, Value);
}

// The first side to return a non-null type wins; null means neither side supports the operator for
// this pair.
const TZelDataType* TZelDataType::GetResultDataType(TZelDataBinaryOperator Op, const TZelDataType* Type1,
                                                    const TZelDataType* Type2) {
  if (const TZelDataType* t = Type1->GetResultDataTypeWith(Op, Type1, Type2)) return t;
  return Type2->GetResultDataTypeWith(Op, Type1, Type2);
}

void TZelDataType::Calculate(TZelDataBinaryOperator Op, const TZelDataType* Type1, const TZelDataValue& Value1,
                             const TZelDataType* Type2, const TZelDataValue& Value2,
                             const TZelDataType* ResultType, TZelDataValue& Result) {
  // The same GetResultDataTypeWith question picks the side that computes, so the side that
  // supplied the result type is the one that calculates it. ResultType is passed through
  // unchanged.
  if (Type1->GetResultDataTypeWith(Op, Type1, Type2))
    Type1->CalculateWith(Op, Type1, Value1, Type2, Value2, ResultType, Result);
  else if (Type2->GetResultDataTypeWith(Op, Type1, Type2))
    Type2->CalculateWith(Op, Type1, Value1, Type2, Value2, ResultType, Result);
  else
    throw Exception(u"Cannot perform this operation on these data types.");
}

// A null type on either side makes the other side's nullable variant the super type. That goes
// through GetNullableType, so only code, level and nullability are kept.
const TZelDataType* TZelDataType::GetSuperType(const TZelDataType* Type1, const TZelDataType* Type2) {
  if (IsNullType(Type1)) return Type2->GetNullableType(true);
  if (IsNullType(Type2)) return Type1->GetNullableType(true);
  if (const TZelDataType* t = Type1->GetSuperType(Type2)) return t;
  return Type2->GetSuperType(Type1);
}

// ---- the registry ------------------------------------------------------------------------

namespace {

// `DataTypeList`: appended to, never shrunk until the shut-down, searched in
// insertion order so the first registered match wins.
std::recursive_mutex gDataTypeLock;
// Null before CreateDataTypeList and again after FreeDataTypeList; DataTypeList() throws in those
// periods.
TKxObjectList<TZelDataType>* gDataTypeList = nullptr;
// The null type of each low level, once made: every release of a value
// record asks for one, so it is read without the lock. Set under the lock,
// emptied with the list.
constexpr int16_t kCachedNullLevels = 16;
// Value-initialised, so every slot starts as null, meaning not yet cached.
std::array<std::atomic<const TZelDataType*>, kCachedNullLevels> gNullTypes{};

TKxObjectList<TZelDataType>& DataTypeList() {
  if (!gDataTypeList)
    throw EKxPreconditionFailed(u"Data types are not available: the engine has not been started");
  return *gDataTypeList;
}

// Casts every entry of the list with no key check first. Here it is used only for null types,
// which are matched by level alone.
template <class T, class Pred>
const T* FindType(Pred Match) {
  for (TZelDataType* t : DataTypeList())
    if (auto* x = dynamic_cast<const T*>(t); x && Match(*x)) return x;
  return nullptr;
}

// The raw pointer is taken before the move, since T is empty afterwards.
const TZelDataType* AddType(std::unique_ptr<TZelDataType> T) {
  const TZelDataType* p = T.get();
  DataTypeList().Add(std::move(T));
  return p;
}

bool SameKey(const TZelDataType& T, int16_t Code, bool Nullable, int16_t Level) {
  return T.ColumnType() == Code && T.Nullable() == Nullable && T.Level() == Level;
}

// The type as T, or null: the string types answer for themselves, as
// every text column's type is looked up here while a query is prepared.
template <class T>
const T* TypeAs(const TZelDataType& Type) {
  // if constexpr picks the test at compile time. String types use the virtual AsStringType, the
  // base class needs no test at all, and every other class pays for a dynamic_cast.
  if constexpr (std::is_same_v<T, TZelStringType>)
    return Type.AsStringType();
  else if constexpr (std::is_same_v<T, TZelDataType>)
    return &Type;
  else
    return dynamic_cast<const T*>(&Type);
}

// FindType among the types of one column type code, nullability and level:
// the key is compared before the class is asked, since a cast costs far
// more than the three fields and most types of the list fail the key.
template <class T, class Pred>
const T* FindKeyedType(int16_t Code, bool Nullable, int16_t Level, Pred Match) {
  for (TZelDataType* t : DataTypeList())
    if (SameKey(*t, Code, Nullable, Level))
      if (auto* x = TypeAs<T>(*t); x && Match(*x)) return x;
  return nullptr;
}

// Rounds up to the next multiple: RoundUpTo(23, 10) = (23 + 9) / 10 * 10 = 30, while 30 stays 30.
int32_t RoundUpTo(int32_t N, int32_t Step) { return (N + Step - 1) / Step * Step; }

}  // namespace

// Repeated calls keep the existing list.
void CreateDataTypeList() {
  std::lock_guard lock(gDataTypeLock);
  if (!gDataTypeList) gDataTypeList = new TKxObjectList<TZelDataType>(true);
}

// The null-type cache is cleared before the list is deleted. The lock-free path in GetNullType
// then finds nothing, and a later CreateDataTypeList starts from an empty cache.
void FreeDataTypeList() {
  std::lock_guard lock(gDataTypeLock);
  for (auto& t : gNullTypes) t.store(nullptr, std::memory_order_release);
  delete gDataTypeList;
  gDataTypeList = nullptr;
}

// Codes needing extra fields are handed on with defaults: date-time codes with precision 4 and the
// default null-byte rule, memo codes with unlimited length, blob and bytes with size 0. For
// ctBytes, that finds only an existing type of size 0 and otherwise gives null. The remaining
// listed codes are matched on key alone under the lock.
const TZelDataType* TZelDataType::GetDataType(int16_t ColumnType, bool ANullable, int16_t ALevel) {
  switch (ColumnType) {
    case ctDate:
    case ctTime:
    case ctTimeStamp:
      return GetDateTimeType(ColumnType, ANullable, ALevel, int16_t(4));
    case ctMemo:
    case ctWideMemo:
      return GetStringType(ColumnType, ANullable, ALevel, String(), 0);
    case ctBlob:
    case ctBytes:
      return GetBinaryType(ColumnType, ANullable, ALevel, 0);
    case ctNull:
      // The null type is always nullable: asking for a non-nullable one must
      // not add a fresh instance on every call.
      return GetNullType(ALevel);
    case ctChar:
    case ctSmallInt:
    case ctFloat:
    case ctByte:
    case ctBoolean:
    case ctRecordId:
    case ctLink:
    case ctRelation:
    case ctInteger:
    case ctBigInt:
    case ctGuid:
      break;
    default:  // 1, 8, 18 need a length or a value list; others are unknown
      return nullptr;
  }
  std::lock_guard lock(gDataTypeLock);
  if (const TZelDataType* t =
          FindKeyedType<TZelDataType>(ColumnType, ANullable, ALevel, [](const TZelDataType&) { return true; }))
    return t;
  // The first registered type of the key is reused above. New ones get a class by code: float with
  // scale 2, and one integer class for every listed code without its own case, including boolean,
  // record id and link.
  switch (ColumnType) {
    case ctChar:
      return AddType(std::make_unique<TZelCharType>(ALevel, ANullable));
    case ctFloat:
      return AddType(std::make_unique<TZelFloatType>(ALevel, int16_t(2), ANullable));
    case ctRelation:
      return AddType(std::make_unique<TZelRelationType>(ALevel, ANullable));
    case ctGuid:
      return AddType(std::make_unique<TZelGuidType>(ALevel, ANullable));
    default:
      return AddType(std::make_unique<TZelIntegerType>(ColumnType, ALevel, ANullable));
  }
}

const TZelDataType* TZelDataType::GetDataType(int16_t ColumnType, bool ANullable, int16_t ALevel,
                                              int32_t StoredSize) {
  // The length is derived from the stored byte count. For ANSI strings, a size over 256 costs one
  // more byte: nullable 257 gives 255 and 258 gives 255, while non-nullable 256 gives 255 and 258
  // gives 256. Wide strings halve what remains, so a nullable 203 gives 100 and a non-nullable 202
  // gives 100. Other codes ignore StoredSize.
  if (ColumnType == ctString) {
    int32_t len;
    if (ANullable)
      len = StoredSize <= 257 ? StoredSize - 2 : StoredSize - 3;
    else
      len = StoredSize - 1 - (StoredSize > 256 ? 1 : 0);
    return GetStringType(ColumnType, ANullable, ALevel, String(), len);
  }
  if (ColumnType == ctWideString) {
    int32_t len = ANullable ? (StoredSize - 3) / 2 : (StoredSize - 2) / 2;
    return GetStringType(ColumnType, ANullable, ALevel, String(), len);
  }
  return GetDataType(ColumnType, ANullable, ALevel);
}

// Only the four text codes are handled; others give null. A MaxLength of 0 is matched as
// kUnlimitedLength. Memo types match any length, but the collation name must be equal. A new
// instance receives MaxLength as passed, the ANSI class for ctString and ctMemo and the wide class
// otherwise.
const TZelDataType* TZelDataType::GetStringType(int16_t ColumnType, bool ANullable, int16_t ALevel,
                                                const String& CollationName, int32_t MaxLength) {
  if (ColumnType != ctString && ColumnType != ctMemo && ColumnType != ctWideString && ColumnType != ctWideMemo)
    return nullptr;
  bool memo = ColumnType == ctMemo || ColumnType == ctWideMemo;
  int32_t length = MaxLength == 0 ? kUnlimitedLength : MaxLength;
  std::lock_guard lock(gDataTypeLock);
  if (const TZelStringType* t =
          FindKeyedType<TZelStringType>(ColumnType, ANullable, ALevel, [&](const TZelStringType& x) {
            return (memo || x.MaxLength() == length) && x.CollationName() == CollationName;
          }))
    return t;
  if (ColumnType == ctString || ColumnType == ctMemo)
    return AddType(std::make_unique<TZelAnsiStringType>(ColumnType, ALevel, CollationName, MaxLength, ANullable));
  return AddType(std::make_unique<TZelWideStringType>(ColumnType, ALevel, CollationName, MaxLength, ANullable));
}

// Lengths are bucketed so that near lengths share one type: 7 gives 10, 23 gives 30, 101 gives
// 200, and 1001 gives 2000. Above 10000 the length becomes 32764 for ctString and 16382 for any
// other code.
const TZelDataType* TZelDataType::GetApproxStringType(int16_t ColumnType, bool ANullable, int16_t ALevel,
                                                      const String& CollationName, int32_t WantedLength) {
  int32_t n;
  if (WantedLength <= 10)
    n = 10;
  else if (WantedLength <= 100)
    n = RoundUpTo(WantedLength, 10);
  else if (WantedLength <= 1000)
    n = RoundUpTo(WantedLength, 100);
  else if (WantedLength <= 10000)
    n = RoundUpTo(WantedLength, 1000);
  else
    n = ColumnType == ctString ? 32764 : 16382;
  return GetStringType(ColumnType, ANullable, ALevel, CollationName, n);
}

// A blob matches at any size. ctBytes needs an existing type with exactly this MaxSize, and
// otherwise null is returned below.
const TZelDataType* TZelDataType::GetBinaryType(int16_t ColumnType, bool ANullable, int16_t ALevel,
                                                int32_t MaxLength) {
  if (ColumnType != ctBlob && ColumnType != ctBytes) return nullptr;
  std::lock_guard lock(gDataTypeLock);
  if (const TZelBinaryType* t = FindKeyedType<TZelBinaryType>(
          ColumnType, ANullable, ALevel,
          [&](const TZelBinaryType& x) { return ColumnType == ctBlob || x.MaxSize() == MaxLength; }))
    return t;
  // A fixed byte array has no record form yet; only blobs are made.
  if (ColumnType != ctBlob) return nullptr;
  return AddType(std::make_unique<TZelBinaryType>(ColumnType, ALevel, MaxLength, ANullable));
}

// Besides the key, both the null-byte flag and the precision must match, so the same code can have
// several registered instances.
const TZelDataType* TZelDataType::GetDateTimeType(int16_t ColumnType, bool ANullable, int16_t ALevel,
                                                  bool AHasNullByte, int16_t APrecision) {
  if (ColumnType != ctDate && ColumnType != ctTime && ColumnType != ctTimeStamp) return nullptr;
  std::lock_guard lock(gDataTypeLock);
  if (const TZelDateTimeType* t = FindKeyedType<TZelDateTimeType>(
          ColumnType, ANullable, ALevel,
          [&](const TZelDateTimeType& x) { return x.GetHasNullByte() == AHasNullByte && x.Precision() == APrecision; }))
    return t;
  return AddType(std::make_unique<TZelDateTimeType>(ColumnType, ALevel, ANullable, AHasNullByte, APrecision));
}

const TZelDataType* TZelDataType::GetDateTimeType(int16_t ColumnType, bool ANullable, int16_t ALevel,
                                                  int16_t APrecision) {
  // Only a nullable time gets a null byte by default. A nullable date or time stamp does not, in
  // line with ColumnTypeHasNullByte.
  return GetDateTimeType(ColumnType, ANullable, ALevel, ANullable && ColumnType == ctTime, APrecision);
}

const TZelDataType* TZelDataType::GetFloatType(int16_t ColumnType, bool ANullable, int16_t ALevel,
                                               int16_t AScale) {
  // The scale is part of the match, so each scale of a float key is its own instance.
  if (ColumnType != ctFloat) return nullptr;
  std::lock_guard lock(gDataTypeLock);
  if (const TZelFloatType* t = FindKeyedType<TZelFloatType>(
          ColumnType, ANullable, ALevel, [&](const TZelFloatType& x) { return x.Scale() == AScale; }))
    return t;
  return AddType(std::make_unique<TZelFloatType>(ALevel, AScale, ANullable));
}

const TZelDataType* TZelDataType::GetEnumType(bool ANullable, bool AFlags, int16_t ALevel,
                                              const TZelEnumItems& Items) {
  // Only enum types with an empty name are shared here. Named enum types in the list are never
  // returned, even with equal items and flags.
  std::lock_guard lock(gDataTypeLock);
  if (const TZelEnumType* t = FindKeyedType<TZelEnumType>(ctEnum, ANullable, ALevel, [&](const TZelEnumType& x) {
        return x.Name().empty() && x.Flags() == AFlags && x.HasItems(Items);
      }))
    return t;
  return AddType(std::make_unique<TZelEnumType>(ALevel, Items, AFlags, ANullable));
}

const TZelDataType* TZelDataType::GetEnumType(bool ANullable, int16_t ALevel, char16_t Separator, char16_t Quote,
                                              const String& Text) {
  // Names are split by the given separator and quote, then numbered from 1 in order: "a,b" gives a
  // = 1 and b = 2. Flags is always false on this path.
  std::vector<String> names;
  SplitToStrings(Text, Separator, Quote, names);
  TZelEnumItems items;
  for (size_t i = 0; i < names.size(); ++i) items.push_back({names[i], int32_t(i + 1)});
  return GetEnumType(ANullable, false, ALevel, items);
}

// Levels 0..15 are first read from the cache without the lock. Other levels, and a cache miss,
// search the list under the lock by class and level, add a type if none is found, and fill the
// cache slot.
const TZelDataType* TZelDataType::GetNullType(int16_t ALevel) {
  const bool cached = ALevel >= 0 && ALevel < kCachedNullLevels;
  if (cached)
    if (const TZelDataType* t = gNullTypes[size_t(ALevel)].load(std::memory_order_acquire)) return t;
  std::lock_guard lock(gDataTypeLock);
  const TZelDataType* t = FindType<TZelNullType>([&](const TZelNullType& x) { return x.Level() == ALevel; });
  if (!t) t = AddType(std::make_unique<TZelNullType>(ALevel));
  if (cached) gNullTypes[size_t(ALevel)].store(t, std::memory_order_release);
  return t;
}

// Each family is looked up with its own key fields. Codes not listed fall to the three-argument
// GetDataType, which ignores the remaining fields.
const TZelDataType* TZelDataType::GetDataTypeByKey(const TZelDataTypeKey& Key) {
  switch (Key.ColumnType) {
    case ctString:
    case ctMemo:
    case ctWideString:
    case ctWideMemo:
      return GetStringType(Key.ColumnType, Key.Nullable, Key.Level, Key.CollationName, Key.MaxLength);
    case ctBlob:
    case ctBytes:
      return GetBinaryType(Key.ColumnType, Key.Nullable, Key.Level, Key.MaxLength);
    case ctDate:
    case ctTime:
    case ctTimeStamp:
      return GetDateTimeType(Key.ColumnType, Key.Nullable, Key.Level, Key.HasNullByte, Key.Precision);
    case ctFloat:
      return GetFloatType(Key.ColumnType, Key.Nullable, Key.Level, Key.Scale);
    case ctEnum:
      return GetEnumType(Key.Nullable, Key.Flags, Key.Level, Key.EnumItems);
    case ctNull:
      return GetNullType(Key.Level);
    default:
      return GetDataType(Key.ColumnType, Key.Nullable, Key.Level);
  }
}

// Everything maps to level 6. Texts become nullable strings of length 16382, every integer size
// widens to a nullable bigint, and an enum becomes a non-nullable byte. Any other code gives null.
const TZelDataType* TZelDataType::GetVelmoPLDataType(int16_t ColumnType) {
  switch (ColumnType) {
    case ctString:
    case ctWideString:
      return GetStringType(ColumnType, true, 6, String(), 16382);
    case ctSmallInt:
    case ctByte:
    case ctInteger:
    case ctBigInt:
      return GetDataType(ctBigInt, true, 6);
    case ctFloat:
    case ctBoolean:
    case ctDate:
    case ctBlob:
    case ctTime:
    case ctTimeStamp:
      return GetDataType(ColumnType, true, 6);
    case ctEnum:
      return GetDataType(ctByte, false, 6);
    default:
      return nullptr;
  }
}

// Memo types are mapped to the string code of the same ANSI or wide kind with unlimited length,
// keeping nullability, level and collation. Every other type is returned as it is.
const TZelDataType* TZelDataType::GetVariableType(const TZelDataType* AType) {
  if (AType->ColumnType() != ctMemo && AType->ColumnType() != ctWideMemo) return AType;
  auto* s = static_cast<const TZelStringType*>(AType);
  return GetStringType(AType->ColumnType() == ctMemo ? ctString : ctWideString, AType->Nullable(), AType->Level(),
                       s->CollationName(), 0);
}
