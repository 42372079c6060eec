/*
 * Implements the value types for null, integers of several widths, doubles, enumerations and
 * GUIDs, each working on a TZelDataValue whose stored bytes it reads and writes through the field
 * codec, at places fixed by the type's level and null byte. Setters stamp the type's code into the
 * value first. A value may instead be a reference, with the reference bit set in its code and a
 * pointer to another value's bytes; CopyTo and SetReference keep that aliasing. Conversions pass
 * CanConvertTo/CanConvertFrom checks, then ConvertTo usually hands over to the target's
 * ConvertFrom or setters, with null mapped through SetNullOrDefault. Arithmetic first picks a type
 * with GetResultDataTypeWith, then CalculateWith computes in 64-bit integers or doubles and writes
 * through the result type's setters, so their range checks apply last.
 */
#include "engine/foundation/values/ZelNumericTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/foundation/text/KxStrUtils.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/foundation/values/ZelFloatCompare.h"

using namespace zel;

namespace {

// Bytes of the value of an integer code, without the indicator.
int32_t WidthOf(int16_t Code) {
  // Unknown codes give 0, so GetDataSize then counts only the indicator byte, if any.
  switch (Code) {
    case ctSmallInt:
      return 2;
    case ctByte:
    case ctBoolean:
      return 1;
    case ctRecordId:
    case ctLink:
    case ctBlob:
    case ctInteger:
      return 4;
    case ctBigInt:
      return 8;
    default:
      return 0;
  }
}

// A linear scan over a handful of codes; call sites pass some codes as raw numbers, compared
// exactly as written.
bool CodeIn(int16_t Code, std::initializer_list<int16_t> Codes) {
  return std::find(Codes.begin(), Codes.end(), Code) != Codes.end();
}

// Takes any two values ordered by < and >; here it is used on 64-bit integers read from both
// operands.
int ThreeWay(auto A, auto B) { return A < B ? cmpLess : (A > B ? cmpGreater : cmpEqual); }

// The error's arguments are the value as text, the type's SQL name, then the low and high bound as
// decimal text, in that order.
[[noreturn]] void RaiseOutOfRange(const String& ValueText, const TZelDataType* T, int64_t Low, int64_t High) {
  throw EZelEngine(err::kValueExceedsTypeRange, {ValueText, T->SqlName(), os::IntToStr(Low), os::IntToStr(High)});
}

// A double rounded to the nearest integer, halves to even. A value no 64-bit
// integer can hold (or not a number) is out of the target's range.
int64_t RoundToInt64(double D, const TZelDataType* Target) {
  // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  double r = zel::RoundHalfEven(D);
  // Written as a negated test so that NaN, for which every comparison is false, also fails; the
  // upper bound is exclusive because 2^63 does not fit an int64_t while -2^63 does. For example
  // 9.3e18 raises.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) {
    int64_t low, high;
    // The bounds are looked up only to report them in the error message; the test itself is
    // against the 64-bit range.
    TZelIntegerType::Bounds(Target->ColumnType(), low, high);
    RaiseOutOfRange(FloatToStrStd(D), Target, low, high);
  }
  // The cast is defined here because r is integral and inside the int64_t range.
  return int64_t(r);
}

// The 64-bit value cut to the width of a code, as a conversion does it.
int64_t CutToCode(int64_t N, int16_t Code) {
  // Casting through unsigned types keeps the low bits and reinterprets them: 70000 into SmallInt
  // gives 4464, 40000 gives -25536, and -1 into Byte gives 255. RecordId and Link are cut to a
  // signed 32-bit value, so a result above 2147483647 turns negative and SetInteger then rejects
  // it against their bounds of 0..2147483647.
  switch (Code) {
    case ctSmallInt:
      return int16_t(uint16_t(uint64_t(N)));
    case ctByte:
      return int64_t(uint64_t(N) & 0xFF);
    case ctBoolean:
      return N != 0 ? 1 : 0;
    case ctRecordId:
    case ctLink:
    case ctInteger:
      return int32_t(uint32_t(uint64_t(N)));
    default:
      return N;
  }
}

// Which integer codes a code takes without an explicit conversion.
bool ImplicitIntegerFrom(int16_t Target, int16_t Source) {
  // A source code missing from the target's list converts only when the caller asks for an
  // explicit conversion (see CanConvertFrom); Boolean takes nothing but Boolean.
  switch (Target) {
    case ctSmallInt:
      return CodeIn(Source, {2, 4, 5});
    case ctByte:
      return CodeIn(Source, {4, 5});
    case ctBoolean:
      return Source == ctBoolean;
    case ctRecordId:
    case ctLink:
    case ctInteger:
      return CodeIn(Source, {2, 4, 5, 9, 10, 16});
    case ctBigInt:
      return CodeIn(Source, {2, 4, 5, 9, 10, 16, 20});
    default:
      return false;
  }
}

// Whether integer code A is "bigger" than B for the result of an operation.
bool BiggerCode(int16_t A, int16_t B) {
  // Used only by GetResultDataTypeWith; when A is not bigger than B, that caller keeps its own
  // code, so equal or unrelated codes fall back to the calling type.
  switch (A) {
    case ctSmallInt:
      return CodeIn(B, {4, 5});
    case ctByte:
      return B == ctBoolean;
    case ctRecordId:
    case ctLink:
    case ctInteger:
      return CodeIn(B, {2, 4, 5});
    case ctBigInt:
      return CodeIn(B, {2, 4, 5, 16});
    default:
      return false;
  }
}

// Two's complement arithmetic that wraps instead of overflowing.
int64_t WrapAdd(int64_t A, int64_t B) { return int64_t(uint64_t(A) + uint64_t(B)); }
int64_t WrapSub(int64_t A, int64_t B) { return int64_t(uint64_t(A) - uint64_t(B)); }
int64_t WrapMul(int64_t A, int64_t B) { return int64_t(uint64_t(A) * uint64_t(B)); }

// Raised by CalculateWith for any operator the type has no case for.
[[noreturn]] void RaiseCannotCalculate() { throw Exception(u"Cannot perform the operation on this data type."); }

// A reference to the target's own data area: the target already holds the
// value, and re-referencing would make it point at its own pointer bytes.
bool RefersIntoItself(const TZelDataValue& Ref, const TZelDataValue& Target) {
  // Only a reference can alias like this; a plain Ref is never treated as pointing into Target.
  return TZelDataType::IsReference(Ref) && Ref.DataPtr() == static_cast<const void*>(Target.Data);
}

}  // namespace

// ---- null ------------------------------------------------------------------------------

TZelNullType::TZelNullType(int16_t ALevel) : TZelDataType(ctNull, ALevel, true) {}

// Only a value whose own code is the null code counts; the value's bytes are never read.
bool TZelNullType::IsTypeOf(const TZelDataValue& Value) const { return Value.ColumnType == ctNull; }
void TZelNullType::GetSqlName(String& Name) const { Name = u"<null type>"; }
void TZelNullType::GetVrcName(String& Name) const { Name = u"<null type>"; }
void TZelNullType::CopyTo(const TZelDataValue&, TZelDataValue& Other) const { Other.ColumnType = ctNull; }
// Null has no stored bytes, so any request to make a null value a reference is refused.
void TZelNullType::SetReference(TZelDataValue&, void*) const {
  throw Exception(u"Null type cannot be a reference.");
}
void TZelNullType::SetReference(TZelDataValue&, TZelDataValue&, const TZelDataType*) const {
  throw Exception(u"Null type cannot be a reference.");
}
void TZelNullType::Assign(TZelDataValue& Value, const TZelDataValue&, const TZelDataType*) const {
  Value.ColumnType = ctNull;
}
void TZelNullType::SetNull(TZelDataValue& Value) const { Value.ColumnType = ctNull; }

// Null shares a super type only with another null type; against any other type there is none.
const TZelDataType* TZelNullType::GetSuperType(const TZelDataType* Other) const {
  return IsNullType(Other) ? this : nullptr;
}
// Null propagates through every operator: the result type is the null type itself.
const TZelDataType* TZelNullType::GetResultDataType(TZelDataUnaryOperator) const { return this; }
const TZelDataType* TZelNullType::GetResultDataTypeWith(TZelDataBinaryOperator, const TZelDataType*,
                                                        const TZelDataType*) const {
  return this;
}
void TZelNullType::CalculateWith(TZelDataBinaryOperator, const TZelDataType*, const TZelDataValue&,
                                 const TZelDataType*, const TZelDataValue&, const TZelDataType* ResultType,
                                 TZelDataValue& Result) const {
  // The null is written with the result type, not with this type, so the result takes the result
  // type's own null form.
  ResultType->SetNull(Result);
}
void TZelNullType::CalculateWith(TZelDataUnaryOperator, TZelDataValue& Result, const TZelDataType*,
                                 const TZelDataValue&) const {
  SetNull(Result);
}

// ---- numeric ---------------------------------------------------------------------------

TZelNumericType::TZelNumericType(int16_t AColumnType, int16_t ALevel, bool ANullable)
    : TZelDataType(AColumnType, ALevel, ANullable),
      FHasNullByte(FNullable && ColumnTypeHasNullByte(FColumnType, FLevel)) {}

const TZelDataType* TZelNumericType::GetSuperType(const TZelDataType* Other) const {
  // A non-numeric partner is left to the base type's rules.
  if (!IsNumericType(Other)) return TZelDataType::GetSuperType(Other);
  // An integer converts into a float implicitly and back, but only the float
  // holds both without cutting a fraction.
  if (IsFloatType(this) != IsFloatType(Other)) return IsFloatType(this) ? this : Other;
  // This type is tried first and Other second, so when conversion passes in both directions this
  // type wins; when neither passes the two have no common type.
  if (CanConvert(this, Other, false)) return this;
  if (CanConvert(Other, this, false)) return Other;
  return nullptr;
}

// ---- integer ---------------------------------------------------------------------------

TZelIntegerType::TZelIntegerType(int16_t AColumnType, int16_t ALevel, bool ANullable)
    : TZelNumericType(AColumnType, ALevel, ANullable) {
  // The field codec's placement, as ReadAs and IsFieldNull read it.
  const bool ind = GetHasNullByte();
  const int32_t size = GetDataSize();
  // The value's byte width comes from the column code alone; level and null byte only move where
  // those bytes sit.
  FWidth = uint8_t(WidthOf(FColumnType));
  FValueAt = int8_t(codec::ValueOffset(0, FLevel, ind));
  FIndicatorAt = int8_t(codec::IndicatorOffset(0, size, FLevel, ind));
  // Nullable RecordId and Link keep null as the value 0 instead of an indicator byte; SetNull
  // writes that 0 and IsNull tests for it.
  FZeroIsNull = FNullable && (FColumnType == ctRecordId || FColumnType == ctLink);
}

// RecordId and Link are non-negative; a code with no case here gets 0..0, so SetInteger then
// accepts only 0.
void TZelIntegerType::Bounds(int16_t Code, int64_t& Low, int64_t& High) {
  switch (Code) {
    case ctSmallInt:
      Low = -32768, High = 32767;
      break;
    case ctByte:
      Low = 0, High = 255;
      break;
    case ctBoolean:
      Low = 0, High = 1;
      break;
    case ctRecordId:
    case ctLink:
      Low = 0, High = 2147483647;
      break;
    case ctInteger:
      Low = -2147483648LL, High = 2147483647;
      break;
    case ctBigInt:
      Low = std::numeric_limits<int64_t>::min(), High = std::numeric_limits<int64_t>::max();
      break;
    default:
      Low = 0, High = 0;
      break;
  }
}

// For example a nullable Integer with a null byte takes 4 + 1 = 5 bytes, a BigInt without one 8.
int32_t TZelIntegerType::GetDataSize() const { return WidthOf(FColumnType) + (GetHasNullByte() ? 1 : 0); }

void TZelIntegerType::GetSqlName(String& Name) const {
  // A code with no case leaves an empty name.
  switch (FColumnType) {
    case ctSmallInt:
      Name = u"SmallInt";
      break;
    case ctByte:
      Name = u"Byte";
      break;
    case ctBoolean:
      Name = u"Boolean";
      break;
    case ctRecordId:
      Name = u"RecordId";
      break;
    case ctLink:
      Name = u"Link";
      break;
    case ctBlob:
      Name = u"Blob";
      break;
    case ctInteger:
      Name = u"Integer";
      break;
    case ctBigInt:
      Name = u"BigInt";
      break;
    default:
      Name.clear();
      break;
  }
}

// Every width, Boolean included, reports the same Vrc name.
void TZelIntegerType::GetVrcName(String& Name) const { Name = u"Integer"; }

// Goes through SetInteger and its range check; 0 lies inside every bound in Bounds.
void TZelIntegerType::GetDefault(TZelDataValue& Value) const { SetInteger(Value, 0); }

// For example a Byte's maximum is 255 and a SmallInt's 32767.
void TZelIntegerType::GetMaximum(TZelDataValue& Value) const {
  int64_t low, high;
  Bounds(FColumnType, low, high);
  SetInteger(Value, high);
}

void TZelIntegerType::GetMinimum(TZelDataValue& Value) const {
  // A nullable type above level 3 gives null as its minimum instead of the lowest number.
  if (FNullable && FLevel > 3) return SetNull(Value);
  int64_t low, high;
  Bounds(FColumnType, low, high);
  SetInteger(Value, low);
}

int32_t TZelIntegerType::GetSize(const TZelDataValue&) const { return GetDataSize(); }

void TZelIntegerType::CopyTo(const TZelDataValue& Value, TZelDataValue& Other) const {
  if (RefersIntoItself(Value, Other)) return;
  // An untyped target (code 0) takes the source's code before anything is written.
  if (Other.ColumnType == 0) Other.ColumnType = Value.ColumnType;
  // A reference source is not dereferenced: the target becomes a reference to the same bytes, so
  // both then see later writes there.
  if (IsReference(Value)) {
    Other.ColumnType = Value.ColumnType;
    Other.SetDataPtr(Value.DataPtr());
  } else {
    // A reference target is written in place.
    std::memcpy(StoredForm(Other), Value.Data, size_t(GetDataSize()));
  }
}

// The code keeps this type's column code with the reference bit set, and P must point at bytes
// laid out for this type.
void TZelIntegerType::SetReference(TZelDataValue& Value, void* P) const {
  Value.ColumnType = int16_t(uint16_t(FColumnType) | kReferenceBit);
  Value.SetDataPtr(P);
}

// Value then shares Other's stored bytes rather than holding a copy of them.
void TZelIntegerType::SetReference(TZelDataValue& Value, TZelDataValue& Other, const TZelDataType*) const {
  uint8_t* p = StoredForm(Other);
  Value.ColumnType = int16_t(uint16_t(FColumnType) | kReferenceBit);
  Value.SetDataPtr(p);
}

void TZelIntegerType::Assign(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const {
  // A number of this very type goes over as its stored bytes: reading it
  // and writing it back gives them unchanged (same width, level and null
  // byte; a plain number has one form per value). Every parameter set and
  // every variable read takes this way.
  if (OtherType == this && (uint16_t(Other.ColumnType) & ~zel::kReferenceBit) == uint16_t(FColumnType) &&
      (FColumnType == ctInteger || FColumnType == ctSmallInt || FColumnType == ctBigInt || FColumnType == ctByte) &&
      !IsNull(Other)) {
    StampType(Value);
    std::memmove(StoredForm(Value), StoredForm(Other), size_t(GetDataSize()));
    return;
  }
  // Only integer sources are accepted; any other family raises a type mismatch.
  if (!IsIntegerType(OtherType)) RaiseTypeMismatch(OtherType, this);
  // Other values go through GetInteger and SetInteger, so the source's number is range-checked:
  // assigning a BigInt of 300 to a Byte raises an out-of-range error naming 0 and 255.
  if (IsEmptyFor(Other, OtherType))
    DoneValue(Value);
  else if (OtherType->IsNull(Other))
    SetNull(Value);
  else
    SetInteger(Value, OtherType->GetInteger(Other));
}

bool TZelIntegerType::IsNull(const TZelDataValue& Value) const {
  // A non-nullable type never reports null, whatever its bytes hold.
  if (!FNullable) return false;
  // For RecordId and Link a stored 0 therefore reads as null.
  if (FZeroIsNull) return GetInteger(Value) == 0;
  // Asked several times for every value a row takes: the indicator's place
  // is the one the constructor worked out (none without a null byte).
  return FIndicatorAt >= 0 && StoredForm(Value)[FIndicatorAt] == 0;
}

void TZelIntegerType::SetNull(TZelDataValue& Value) const {
  // The stamp and write follow the nullable check, so a refused request writes nothing.
  CheckNullable();
  StampType(Value);
  uint8_t* p = StoredForm(Value);
  // RecordId and Link store null as the number 0 in four bytes with no indicator, matching the
  // zero test in IsNull.
  if (FColumnType == ctRecordId || FColumnType == ctLink)
    WriteFieldInt32(p, 0, 4, false, 0, FLevel, false);
  else
    SetFieldNull(p, 0, GetDataSize(), FLevel, GetHasNullByte(), FColumnType);
}

void TZelIntegerType::SetInteger(TZelDataValue& Value, int64_t N) const {
  int64_t low, high;
  Bounds(FColumnType, low, high);
  // The range check runs before StampType, so a rejected number leaves Value's code and bytes as
  // they were.
  if (N < low || N > high) RaiseOutOfRange(os::IntToStr(N), this, low, high);
  StampType(Value);
  uint8_t* p = StoredForm(Value);
  int32_t size = GetDataSize();
  bool ind = GetHasNullByte();
  // The casts below cannot lose bits because N already passed this type's bounds; a code with no
  // case is stamped but no bytes are written.
  switch (FColumnType) {
    case ctSmallInt:
      WriteFieldInt16(p, 0, size, false, int16_t(N), FLevel, ind);
      break;
    case ctByte:
      WriteFieldUInt8(p, 0, size, false, uint8_t(N), FLevel, ind);
      break;
    case ctBoolean:
      WriteFieldUInt8(p, 0, size, false, N != 0 ? 1 : 0, FLevel, ind);
      break;
    case ctRecordId:
    case ctLink:
    case ctInteger:
      WriteFieldInt32(p, 0, size, false, int32_t(N), FLevel, ind);
      break;
    case ctBigInt:
      WriteFieldInt64(p, 0, size, false, N, FLevel, ind);
      break;
    default:
      break;
  }
}

// The width comes from the code passed in, not from this type, while level and null byte are this
// type's; Blob is read as four bytes.
int64_t TZelIntegerType::ReadAs(int16_t Code, const uint8_t* P) const {
  bool ind = GetHasNullByte();
  int32_t size = WidthOf(Code) + (ind ? 1 : 0);
  switch (Code) {
    case ctSmallInt: {
      int16_t v;
      ReadFieldInt16(P, 0, size, v, FLevel, ind);
      return v;
    }
    case ctByte:
    case ctBoolean: {
      uint8_t v;
      ReadFieldUInt8(P, 0, size, v, FLevel, ind);
      return v;
    }
    case ctRecordId:
    case ctLink:
    case ctBlob:
    case ctInteger: {
      int32_t v;
      ReadFieldInt32(P, 0, size, v, FLevel, ind);
      return v;
    }
    case ctBigInt: {
      int64_t v;
      ReadFieldInt64(P, 0, size, v, FLevel, ind);
      return v;
    }
    default:
      return 0;
  }
}

// An untyped null reads as 0. The code is taken from the value with its top bit masked off, so the
// read follows the width the value was stamped with; a value stamped SmallInt reads two bytes even
// through an Integer type.
int64_t TZelIntegerType::GetInteger(const TZelDataValue& Value) const {
  if (Value.ColumnType == ctNull) return 0;
  return ReadAs(int16_t(Value.ColumnType & 0x7FFF), StoredForm(Value));
}

double TZelIntegerType::GetDouble(const TZelDataValue& Value) const { return double(GetInteger(Value)); }

// Only integers compare here; a float on the other side needs the float type's comparison.
bool TZelIntegerType::CanCompareTo(const TZelDataType* Other) const { return IsIntegerType(Other); }

int TZelIntegerType::CompareTo(const TZelDataValue& Value, const TZelDataValue& Other, TStrCmpOptions,
                               const TZelDataType* OtherType) const {
  // Null on either side gives cmpNull before any bytes are read.
  if (IsNull(Value) || OtherType->IsNull(Other)) return cmpNull;
  return ThreeWay(GetInteger(Value), OtherType->GetInteger(Other));
}

// For an integer target the target's CanConvertFrom decides, so the implicit-conversion table is
// consulted in one place only.
bool TZelIntegerType::CanConvertTo(const TZelDataType* Other, bool Explicitly) const {
  if (IsIntegerType(Other)) return Other->CanConvertFrom(this, Explicitly);
  return TZelDataType::CanConvertTo(Other, Explicitly);
}

// The null type always converts in; between integers an explicit conversion always passes, and an
// implicit one only by the table.
bool TZelIntegerType::CanConvertFrom(const TZelDataType* Other, bool Explicitly) const {
  if (IsNullType(Other)) return true;
  if (!IsIntegerType(Other)) return TZelDataType::CanConvertFrom(Other, Explicitly);
  return Explicitly || ImplicitIntegerFrom(FColumnType, Other->ColumnType());
}

void TZelIntegerType::ConvertTo(const TZelDataValue& Value, TZelDataValue& Other,
                                const TZelDataType* OtherType) const {
  // A null source becomes the target's null, or its default where SetNullOrDefault chooses that.
  if (IsNull(Value)) {
    SetNullOrDefault(OtherType, Other);
  } else if (IsFloatType(OtherType)) {
    // A float target receives the exact 64-bit number and widens it to a double itself.
    OtherType->SetInteger(Other, GetInteger(Value));
  } else if (IsStringType(OtherType)) {
    String s;
    ConvertToString(Value, s);
    OtherType->SetWideString(Other, s);
  } else if (IsIntegerType(OtherType)) {
    // An integer target's ConvertFrom does the cutting to its width.
    OtherType->ConvertFrom(Other, Value, this);
  } else {
    TZelDataType::ConvertTo(Value, Other, OtherType);
  }
}

void TZelIntegerType::ConvertFrom(TZelDataValue& Value, const TZelDataValue& Other,
                                  const TZelDataType* OtherType) const {
  bool isFloat = IsFloatType(OtherType);
  // Families other than integer, float and null are left to the base type.
  if (!isFloat && !IsIntegerType(OtherType) && !IsNullType(OtherType))
    return TZelDataType::ConvertFrom(Value, Other, OtherType);
  if (OtherType->IsNull(Other)) return SetNullOrDefault(this, Value);
  // A float is rounded half to even and must fit 64 bits; an integer is read as it is.
  int64_t n = isFloat ? RoundToInt64(OtherType->GetDouble(Other), this) : OtherType->GetInteger(Other);
  // The number is cut rather than range-checked: 300 into a Byte gives 44 (300 & 0xFF) and -1
  // gives 255, with no error.
  n = CutToCode(n, FColumnType);
  // When source and target are one object, n already holds the source number; the value is reset
  // to untyped before SetInteger stamps it with this type.
  if (&Value == &Other) Value.ColumnType = 0;
  SetInteger(Value, n);
}

void TZelIntegerType::ConvertToString(const TZelDataValue& Value, String& S) const {
  // Null gives an empty string, Boolean gives "True" or "False", and every other code its decimal
  // number.
  if (IsNull(Value))
    S.clear();
  else if (FColumnType == ctBoolean)
    S = GetInteger(Value) != 0 ? u"True" : u"False";
  else
    S = os::IntToStr(GetInteger(Value));
}

void TZelIntegerType::ConvertFromString(TZelDataValue& Value, const String& S) const {
  // An empty string means null, so a non-nullable type fails in SetNull.
  if (S.empty()) return SetNull(Value);
  int64_t n;
  if (FColumnType == ctBoolean) {
    // Both words are matched with collated comparison; any other text raises the range error with
    // bounds 0 and 1.
    if (CompareTextCollated(S, u"True") == 0)
      n = 1;
    else if (CompareTextCollated(S, u"False") == 0)
      n = 0;
    else
      throw EZelEngine(err::kValueExceedsTypeRange, {S, String(u"Boolean"), String(u"0"), String(u"1")});
  } else if (!os::TryStrToInt(S, n)) {
    throw EConvertError(os::Format(u"'%s' is not a valid integer value", S));
  }
  // Parsed text is still range-checked, so "70000" into a SmallInt raises out of range.
  SetInteger(Value, n);
}

const TZelDataType* TZelIntegerType::GetResultDataType(TZelDataUnaryOperator Op) const {
  // Only unary minus has a result type; every other unary operator has none.
  if (Op != duoMinus) return nullptr;
  // Byte (0..255) becomes SmallInt under minus, as its negated values are below zero.
  if (FColumnType == ctByte) return GetDataType(ctSmallInt, FNullable, FLevel);
  return this;
}

const TZelDataType* TZelIntegerType::GetResultDataTypeWith(TZelDataBinaryOperator Op, const TZelDataType* Type1,
                                                           const TZelDataType* Type2) const {
  if (!IsIntegerType(Type1) || !IsIntegerType(Type2)) return nullptr;
  // The other operand is whichever of the two is not this type, and the bigger code of the pair
  // then drives the result; the result is nullable when either operand is. Example: Byte + Byte
  // keeps code Byte, and plus turns that into SmallInt.
  const TZelDataType* other = Type1 == this ? Type2 : Type1;
  int16_t code = BiggerCode(other->ColumnType(), FColumnType) ? other->ColumnType() : FColumnType;
  bool nullable = Type1->Nullable() || Type2->Nullable();
  int16_t result;
  switch (Op) {
    case dboMultiply:
      // SmallInt and Byte products widen to Integer; the listed codes widen to BigInt; any other
      // code has no product type.
      if (code == ctSmallInt || code == ctByte)
        result = ctInteger;
      else if (CodeIn(code, {9, 10, 16, 20}))
        result = ctBigInt;
      else
        return nullptr;
      break;
    case dboDivide:
      // Division of integers always yields a float.
      result = ctFloat;
      break;
    case dboDiv:
    case dboMod:
    case dboAnd:
    case dboOr:
      // The listed codes give Integer; any other code keeps its own code.
      result = CodeIn(code, {9, 10, 16}) ? ctInteger : code;
      break;
    case dboPlus:
    case dboMinus:
      if (code == ctSmallInt)
        result = ctInteger;
      else if (code == ctByte)
        result = ctSmallInt;
      else if (CodeIn(code, {9, 10, 16, 20}))
        result = ctBigInt;
      else
        return nullptr;
      break;
    default:
      return nullptr;
  }
  return GetDataType(result, nullable, FLevel);
}

void TZelIntegerType::CalculateWith(TZelDataBinaryOperator Op, const TZelDataType* Type1,
                                    const TZelDataValue& Value1, const TZelDataType* Type2,
                                    const TZelDataValue& Value2, const TZelDataType* ResultType,
                                    TZelDataValue& Result) const {
  // Null on either side makes the result null in the result type's form.
  if (Type1->IsNull(Value1) || Type2->IsNull(Value2)) return ResultType->SetNull(Result);
  int64_t a = Type1->GetInteger(Value1);
  int64_t b = Type2->GetInteger(Value2);
  int64_t r;
  // Sums, differences and products wrap at 64 bits, and the final SetInteger checks the number
  // against the result type: Byte 200 + 100 gives SmallInt 300, which fits.
  switch (Op) {
    case dboPlus:
      r = WrapAdd(a, b);
      break;
    case dboMinus:
      r = WrapSub(a, b);
      break;
    case dboMultiply:
      r = WrapMul(a, b);
      break;
    case dboDivide:
      // A zero divisor raises; otherwise the quotient is a double, e.g. 7 / 2 gives 3.5.
      if (b == 0) throw EZeroDivide(u"Floating point division by zero");
      return ResultType->SetDouble(Result, double(a) / double(b));
    case dboDiv:
    case dboMod:
      if (b == 0) throw EDivByZero(u"Division by zero");
      // The one quotient that does not fit wraps, as the processor's would.
      if (b == -1)
        r = Op == dboDiv ? WrapSub(0, a) : 0;
      else
        r = Op == dboDiv ? a / b : a % b;
      break;
    case dboAnd:
      r = a & b;
      break;
    case dboOr:
      r = a | b;
      break;
    default:
      RaiseCannotCalculate();
  }
  ResultType->SetInteger(Result, r);
}

void TZelIntegerType::CalculateWith(TZelDataUnaryOperator Op, TZelDataValue& Result, const TZelDataType* ArgType,
                                    const TZelDataValue& Arg) const {
  // The result is written with this type's own null form and, below, with this type's own bounds.
  if (ArgType->IsNull(Arg)) return SetNull(Result);
  int64_t a = ArgType->GetInteger(Arg);
  switch (Op) {
    case duoMinus:
      // Negation wraps at 64 bits first; for an Integer holding -2147483648 the result 2147483648
      // then fails the range check.
      return SetInteger(Result, WrapSub(0, a));
    case duoNot:
      // Bitwise complement, e.g. Not 0 gives -1.
      return SetInteger(Result, ~a);
    case duoInc:
      // Adds one with 64-bit wrap; the type's bounds then apply.
      return SetInteger(Result, WrapAdd(a, 1));
    default:
      RaiseCannotCalculate();
  }
}

// ---- float -----------------------------------------------------------------------------

TZelFloatType::TZelFloatType(int16_t ALevel, int16_t AScale, bool ANullable)
    : TZelNumericType(ctFloat, ALevel, ANullable), FScale(AScale) {}

TZelDataTypeKey TZelFloatType::GetKey() const {
  // The scale is added to the key so that float types differing only in scale stay apart.
  TZelDataTypeKey key = TZelDataType::GetKey();
  key.Scale = FScale;
  return key;
}

// An eight-byte double, plus one indicator byte when the type has a null byte.
int32_t TZelFloatType::GetDataSize() const { return 8 + (GetHasNullByte() ? 1 : 0); }
void TZelFloatType::GetSqlName(String& Name) const { Name = u"DOUBLE"; }
void TZelFloatType::GetVrcName(String& Name) const { Name = u"Real"; }

const TZelDataType* TZelFloatType::GetNullableType(bool ANullable) const {
  // A different nullability is fetched with the same level and scale.
  return ANullable == FNullable ? this : GetFloatType(ctFloat, ANullable, FLevel, FScale);
}

const TZelDataType* TZelFloatType::GetLevelType(int16_t ALevel) const {
  // A different level is fetched with the same nullability and scale.
  return ALevel == FLevel ? this : GetFloatType(ctFloat, FNullable, ALevel, FScale);
}

void TZelFloatType::GetDefault(TZelDataValue& Value) const { SetDouble(Value, 0.0); }
// The bounds are the constants 1e16 and -1e16, not the limits of a double.
void TZelFloatType::GetMaximum(TZelDataValue& Value) const { SetDouble(Value, 1e16); }
void TZelFloatType::GetMinimum(TZelDataValue& Value) const {
  // A nullable type above level 3 gives null as its minimum.
  if (FNullable && FLevel > 3) return SetNull(Value);
  SetDouble(Value, -1e16);
}

int32_t TZelFloatType::GetSize(const TZelDataValue&) const { return GetDataSize(); }

void TZelFloatType::CopyTo(const TZelDataValue& Value, TZelDataValue& Other) const {
  if (RefersIntoItself(Value, Other)) return;
  // A reference source makes the target a reference to the same bytes.
  if (IsReference(Value)) {
    Other.ColumnType = Value.ColumnType;
    Other.SetDataPtr(Value.DataPtr());
  } else {
    // A plain value is copied through Assign, which also passes on null and empty values.
    Assign(Other, Value, this);
  }
}

void TZelFloatType::SetReference(TZelDataValue& Value, void* P) const {
  Value.ColumnType = int16_t(uint16_t(ctFloat) | kReferenceBit);
  Value.SetDataPtr(P);
}

void TZelFloatType::SetReference(TZelDataValue& Value, TZelDataValue& Other, const TZelDataType*) const {
  uint8_t* p = StoredForm(Other);
  Value.ColumnType = int16_t(uint16_t(ctFloat) | kReferenceBit);
  Value.SetDataPtr(p);
}

void TZelFloatType::Assign(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const {
  // Any source with a GetDouble reading is taken; an empty source ends the target value and a null
  // one makes it null.
  if (IsEmptyFor(Other, OtherType))
    DoneValue(Value);
  else if (OtherType->IsNull(Other))
    SetNull(Value);
  else
    SetDouble(Value, OtherType->GetDouble(Other));
}

bool TZelFloatType::IsNull(const TZelDataValue& Value) const {
  // A non-nullable type, or one without a null byte, never reports null.
  if (!FNullable || !GetHasNullByte()) return false;
  return IsFieldNull(StoredForm(Value), ctFloat, 0, FLevel, true, GetDataSize());
}

void TZelFloatType::SetNull(TZelDataValue& Value) const {
  CheckNullable();
  StampType(Value);
  SetFieldNull(StoredForm(Value), 0, GetDataSize(), FLevel, GetHasNullByte(), ctFloat);
}

void TZelFloatType::SetInteger(TZelDataValue& Value, int64_t N) const {
  // Every 64-bit integer lies far inside the double range; it may only lose
  // its lowest digits.
  SetDouble(Value, double(N));
}

// The double is written as it is, with no check against GetMaximum or GetMinimum.
void TZelFloatType::SetDouble(TZelDataValue& Value, double D) const {
  StampType(Value);
  WriteFieldDouble(StoredForm(Value), 0, GetDataSize(), false, D, FLevel, GetHasNullByte());
}

// Reads the number whether or not the null indicator is set; callers ask IsNull first.
double TZelFloatType::GetDouble(const TZelDataValue& Value) const {
  double d;
  ReadFieldDouble(StoredForm(Value), 0, GetDataSize(), d, FLevel, GetHasNullByte());
  return d;
}

bool TZelFloatType::CanCompareTo(const TZelDataType* Other) const {
  // Null, integer and float types all compare against a float.
  return IsNullType(Other) || IsIntegerType(Other) || IsFloatType(Other);
}

int TZelFloatType::CompareTo(const TZelDataValue& Value, const TZelDataValue& Other, TStrCmpOptions,
                             const TZelDataType* OtherType) const {
  if (IsNull(Value) || OtherType->IsNull(Other)) return cmpNull;
  // Both sides are read as doubles, so an integer operand is widened first.
  return CompareFloatValues(GetDouble(Value), OtherType->GetDouble(Other));
}

bool TZelFloatType::CanConvertTo(const TZelDataType* Other, bool Explicitly) const {
  // Float to float always passes; to another numeric type only when explicit.
  if (IsFloatType(Other)) return true;
  if (Explicitly && IsNumericType(Other)) return true;
  return TZelDataType::CanConvertTo(Other, Explicitly);
}

bool TZelFloatType::CanConvertFrom(const TZelDataType* Other, bool Explicitly) const {
  // Every numeric source converts into a float, implicitly included.
  if (IsNumericType(Other)) return true;
  return TZelDataType::CanConvertFrom(Other, Explicitly);
}

void TZelFloatType::ConvertTo(const TZelDataValue& Value, TZelDataValue& Other,
                              const TZelDataType* OtherType) const {
  if (IsNull(Value)) return SetNullOrDefault(OtherType, Other);
  int16_t code = OtherType->ColumnType();
  // A float target takes the value through its own Assign.
  if (code == ctFloat) return OtherType->Assign(Other, Value, this);
  if (code == ctBoolean) {
    // Only whether it rounds to non-zero counts, so a float beyond every
    // 64-bit integer is true rather than out of range.
    double r = zel::RoundHalfEven(GetDouble(Value));
    // NaN survives rounding and would compare non-zero, so it is sent to RoundToInt64, which
    // raises the range error. Examples: 0.5 rounds to 0 and gives false, 1.5 rounds to 2 and gives
    // true.
    if (std::isnan(r)) RoundToInt64(r, OtherType);  // raises the range error
    return OtherType->SetInteger(Other, r != 0 ? 1 : 0);
  }
  // Other integer targets are range-checked, not cut: 2.5 into a Byte gives 2, while 300.0 raises,
  // unlike integer 300 into a Byte, which gives 44.
  if (IsIntegerType(OtherType)) return OtherType->SetInteger(Other, RoundToInt64(GetDouble(Value), OtherType));
  TZelDataType::ConvertTo(Value, Other, OtherType);
}

void TZelFloatType::ConvertFrom(TZelDataValue& Value, const TZelDataValue& Other,
                                const TZelDataType* OtherType) const {
  if (OtherType->IsNull(Other)) return SetNullOrDefault(this, Value);
  int16_t code = OtherType->ColumnType();
  // A float source is taken through Assign, which reads it as a double.
  if (code == ctFloat) return Assign(Value, Other, OtherType);
  // Integers other than BigInt widen to a double directly.
  if (IsIntegerType(OtherType) && code != ctBigInt) return SetInteger(Value, OtherType->GetInteger(Other));
  if (code == ctBigInt) {
    // For a BigInt source, an engine error raised while reading or writing leaves the value null
    // or default instead of propagating.
    try {
      SetInteger(Value, OtherType->GetInteger(Other));
    } catch (const EZelEngine&) {
      SetNullOrDefault(this, Value);
    }
    return;
  }
  TZelDataType::ConvertFrom(Value, Other, OtherType);
}

void TZelFloatType::ConvertToString(const TZelDataValue& Value, String& S) const {
  // Null gives an empty string; otherwise the standard float text form.
  if (IsNull(Value))
    S.clear();
  else
    S = FloatToStrStd(GetDouble(Value));
}

void TZelFloatType::ConvertFromString(TZelDataValue& Value, const String& S) const {
  // An empty string means null; other text is parsed in the standard float format, and its
  // failures come from StrToFloatStd.
  if (S.empty()) return SetNull(Value);
  SetDouble(Value, StrToFloatStd(S));
}

const TZelDataType* TZelFloatType::GetResultDataTypeWith(TZelDataBinaryOperator Op, const TZelDataType* Type1,
                                                         const TZelDataType* Type2) const {
  // Operators after dboDivide in the operator order have no float result, and both operands must
  // be numeric.
  if (Op > dboDivide || !IsNumericType(Type1) || !IsNumericType(Type2)) return nullptr;
  return this;
}

void TZelFloatType::CalculateWith(TZelDataBinaryOperator Op, const TZelDataType* Type1,
                                  const TZelDataValue& Value1, const TZelDataType* Type2,
                                  const TZelDataValue& Value2, const TZelDataType* ResultType,
                                  TZelDataValue& Result) const {
  // Null on either side makes the result null in the result type's form.
  if (Type1->IsNull(Value1) || Type2->IsNull(Value2)) return ResultType->SetNull(Result);
  double a = Type1->GetDouble(Value1);
  double b = Type2->GetDouble(Value2);
  double r;
  switch (Op) {
    case dboPlus:
      r = a + b;
      break;
    case dboMinus:
      r = a - b;
      break;
    case dboMultiply:
      r = a * b;
      break;
    case dboDivide:
      // A zero divisor raises the engine's division-by-zero error, where integer division raises
      // EZeroDivide instead.
      if (b == 0) throw EZelEngine(err::kDivisionByZero, std::vector<os::FormatArg>{});
      r = a / b;
      break;
    default:
      RaiseCannotCalculate();
  }
  ResultType->SetDouble(Result, r);
}

void TZelFloatType::CalculateWith(TZelDataUnaryOperator, TZelDataValue& Result, const TZelDataType* ArgType,
                                  const TZelDataValue& Arg) const {
  // A null argument writes nothing to Result; otherwise the negated double is written with this
  // type.
  if (!ArgType->IsNull(Arg)) SetDouble(Result, -ArgType->GetDouble(Arg));
}

// ---- enumeration -----------------------------------------------------------------------

TZelEnumType::TZelEnumType(int16_t ALevel, const TZelEnumItems& Items, bool AFlags, bool ANullable)
    : TZelEnumType(String(), ALevel, Items, AFlags, ANullable) {}

TZelEnumType::TZelEnumType(const String& AName, int16_t ALevel, const TZelEnumItems& Items, bool AFlags,
                           bool ANullable)
    : TZelDataType(ctEnum, ALevel, ANullable), FName(AName), FFlags(AFlags), FEnumItems(Items) {}

// at() throws std::out_of_range for an index outside the item list; GetEnumValue behaves the same
// way.
const String& TZelEnumType::GetEnumName(int32_t Index) const { return FEnumItems.at(size_t(Index)).Name; }
int32_t TZelEnumType::GetEnumValue(int32_t Index) const { return FEnumItems.at(size_t(Index)).Value; }

// Returns the first item with this value, or an empty string when no item has it.
String TZelEnumType::FindEnumName(int32_t Value) const {
  for (const TZelEnumItem& item : FEnumItems)
    if (item.Value == Value) return item.Name;
  return String();
}

// A name that is not found also yields 0, the same as an item whose value is 0; TryFindEnumValue
// tells the two apart.
int32_t TZelEnumType::FindEnumValue(const String& AName) const {
  int32_t v = 0;
  TryFindEnumValue(AName, v);
  return v;
}

bool TZelEnumType::TryFindEnumValue(const String& AName, int32_t& Value) const {
  // Names match with collated comparison and the first match wins.
  for (const TZelEnumItem& item : FEnumItems)
    if (CompareTextCollated(item.Name, AName) == 0) {
      Value = item.Value;
      return true;
    }
  return false;
}

bool TZelEnumType::HasEnumName(const String& AName) const {
  int32_t v;
  return TryFindEnumValue(AName, v);
}

bool TZelEnumType::HasItems(const TZelEnumItems& Items) const {
  // Same count and same order are required; values must be equal and names equal under collated
  // comparison.
  if (Items.size() != FEnumItems.size()) return false;
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i].Value != FEnumItems[i].Value || CompareTextCollated(Items[i].Name, FEnumItems[i].Name) != 0)
      return false;
  return true;
}

// Count 3 with separator ',' and quote '\'' gives 'Enum1','Enum2','Enum3'; a quote of 0 leaves
// names bare, and a count of 0 gives an empty string.
String TZelEnumType::CalcDefaultEnumNames(int32_t Count, char16_t Separator, char16_t Quote) {
  String out;
  for (int32_t i = 1; i <= Count; ++i) {
    if (i > 1) out += Separator;
    String name = os::Format(u"Enum%d", i);
    if (Quote != 0)
      out += Quote + name + Quote;
    else
      out += name;
  }
  return out;
}

void TZelEnumType::CalcEnumNames(const String& Text, char16_t Separator, std::vector<String>& Strings,
                                 char16_t Quote) {
  // Clears Strings first, so the output holds only the pieces of Text.
  Strings.clear();
  SplitToStrings(Text, Separator, Quote, Strings);
}

TZelDataTypeKey TZelEnumType::GetKey() const {
  // Flags and the full item list are part of the key, so enum types with different items or flags
  // stay apart.
  TZelDataTypeKey key = TZelDataType::GetKey();
  key.Flags = FFlags;
  key.EnumItems = FEnumItems;
  return key;
}

void TZelEnumType::GetSqlName(String& Name) const { Name = u"<enumeration>"; }
void TZelEnumType::GetVrcName(String& Name) const { Name = u"<enumeration>"; }

const TZelDataType* TZelEnumType::GetNullableType(bool ANullable) const {
  return ANullable == FNullable ? this : GetEnumType(ANullable, FFlags, FLevel, FEnumItems);
}

const TZelDataType* TZelEnumType::GetLevelType(int16_t ALevel) const {
  return ALevel == FLevel ? this : GetEnumType(FNullable, FFlags, ALevel, FEnumItems);
}

bool TZelEnumType::HasValue(int64_t N) const {
  // A linear scan over the items.
  for (const TZelEnumItem& item : FEnumItems)
    if (item.Value == N) return true;
  return false;
}

void TZelEnumType::WriteByte(TZelDataValue& Value, int64_t N) const {
  StampType(Value);
  // Always one byte with no indicator; N is cut to its low eight bits.
  WriteFieldUInt8(StoredForm(Value), 0, 1, false, uint8_t(N), FLevel, false);
}

void TZelEnumType::GetDefault(TZelDataValue& Value) const {
  // A value 0 is preferred when some item has it, or when there are no items; otherwise the first
  // item's value is used.
  if (HasValue(0) || FEnumItems.empty())
    WriteByte(Value, 0);
  else
    WriteByte(Value, FEnumItems.front().Value);
}

// The bounds are written as they are, also a combination of flags that is no
// item of its own: a bound must be storable.
void TZelEnumType::GetMaximum(TZelDataValue& Value) const {
  // With flags the maximum is the OR of all values, e.g. items 1, 2 and 4 give 7; otherwise it is
  // the largest value. No items gives 0.
  int64_t m = 0;
  for (size_t i = 0; i < FEnumItems.size(); ++i) {
    int32_t v = FEnumItems[i].Value;
    if (FFlags)
      m |= v;
    else if (i == 0 || v > m)
      m = v;
  }
  WriteByte(Value, m);
}

void TZelEnumType::GetMinimum(TZelDataValue& Value) const {
  if (FNullable && FLevel > 3) return SetNull(Value);
  // The smallest item value; no items gives 0.
  int64_t m = 0;
  for (size_t i = 0; i < FEnumItems.size(); ++i)
    if (i == 0 || FEnumItems[i].Value < m) m = FEnumItems[i].Value;
  WriteByte(Value, m);
}

void TZelEnumType::CopyTo(const TZelDataValue& Value, TZelDataValue& Other) const {
  if (RefersIntoItself(Value, Other)) return;
  // The code is copied first, then either the pointer of a reference or the single stored byte.
  Other.ColumnType = Value.ColumnType;
  if (IsReference(Value))
    Other.SetDataPtr(Value.DataPtr());
  else
    Other.Data[0] = StoredForm(Value)[0];
}

void TZelEnumType::SetReference(TZelDataValue& Value, void* P) const {
  Value.ColumnType = int16_t(uint16_t(ctEnum) | kReferenceBit);
  Value.SetDataPtr(P);
}

void TZelEnumType::SetReference(TZelDataValue& Value, TZelDataValue& Other, const TZelDataType*) const {
  uint8_t* p = StoredForm(Other);
  Value.ColumnType = int16_t(uint16_t(ctEnum) | kReferenceBit);
  Value.SetDataPtr(p);
}

void TZelEnumType::Assign(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const {
  // A number reaches SetInteger, so it must be one of the item values.
  if (IsEmptyFor(Other, OtherType))
    DoneValue(Value);
  else if (OtherType->IsNull(Other))
    SetNull(Value);
  else
    SetInteger(Value, OtherType->GetInteger(Other));
}

bool TZelEnumType::IsNull(const TZelDataValue& Value) const {
  uint8_t b;
  // Null when ReadFieldEnum reports no value; the byte read is not used.
  return !ReadFieldEnum(StoredForm(Value), 0, 1, b, FLevel, false);
}

void TZelEnumType::SetNull(TZelDataValue& Value) const {
  // The error names this enumeration; a nullable type stores null as the byte 0.
  if (!FNullable) throw EZelEngine(err::kNullNotAllowed, FName);
  WriteByte(Value, 0);
}

void TZelEnumType::SetInteger(TZelDataValue& Value, int64_t N) const {
  // Only exact item values are accepted: items 1, 2 and 4 accept 4 and reject 3.
  if (!HasValue(N)) throw EOverflow(u"Enum overflow");
  WriteByte(Value, N);
}

int64_t TZelEnumType::GetInteger(const TZelDataValue& Value) const {
  // A value not stamped with the enum code, and an untyped null, are read by the base type.
  if ((Value.ColumnType & 0x7FFF) != ctEnum || Value.ColumnType == ctNull) return TZelDataType::GetInteger(Value);
  uint8_t b;
  ReadFieldEnum(StoredForm(Value), 0, 1, b, FLevel, false);
  // The stored byte is read back as signed, so a stored 200 reads as -56.
  return int8_t(b);
}

void TZelEnumType::GetWideString(const TZelDataValue& Value, String& S) const {
  // Null, or a value matching no item, gives an empty string.
  if (IsNull(Value))
    S.clear();
  else
    S = FindEnumName(int32_t(GetInteger(Value)));
}

bool TZelEnumType::CanCompareTo(const TZelDataType* Other) const {
  // Comparison is by number, against integers or other enumerations.
  return IsIntegerType(Other) || Other->ColumnType() == ctEnum;
}

int TZelEnumType::CompareTo(const TZelDataValue& Value, const TZelDataValue& Other, TStrCmpOptions,
                            const TZelDataType* OtherType) const {
  if (IsNull(Value) || OtherType->IsNull(Other)) return cmpNull;
  return ThreeWay(GetInteger(Value), OtherType->GetInteger(Other));
}

bool TZelEnumType::CanConvertTo(const TZelDataType* Other, bool Explicitly) const {
  // Any integer target accepts an enumeration; another enumeration decides through its own
  // CanConvertFrom.
  if (IsIntegerType(Other)) return true;
  if (Other->ColumnType() == ctEnum) return Other->CanConvertFrom(this, Explicitly);
  return TZelDataType::CanConvertTo(Other, Explicitly);
}

bool TZelEnumType::CanConvertFrom(const TZelDataType* Other, bool Explicitly) const {
  if (IsIntegerType(Other)) return true;
  // Enumerations with identical items convert both ways, implicitly included; otherwise the base
  // rules apply.
  if (auto* e = dynamic_cast<const TZelEnumType*>(Other); e && HasItems(e->FEnumItems)) return true;
  return TZelDataType::CanConvertFrom(Other, Explicitly);
}

void TZelEnumType::ConvertTo(const TZelDataValue& Value, TZelDataValue& Other, const TZelDataType* OtherType) const {
  if (IsNull(Value)) {
    SetNullOrDefault(OtherType, Other);
  } else if (IsStringType(OtherType)) {
    String s;
    GetWideString(Value, s);
    OtherType->SetWideString(Other, s);
  } else if (OtherType->ColumnType() == ctEnum) {
    OtherType->ConvertFrom(Other, Value, this);
  } else if (IsIntegerType(OtherType)) {
    // Conversions to integers are allowed, so they are carried out here: the
    // integer family takes no enumeration on its own.
    OtherType->SetInteger(Other, GetInteger(Value));
  } else {
    TZelDataType::ConvertTo(Value, Other, OtherType);
  }
}

void TZelEnumType::ConvertFrom(TZelDataValue& Value, const TZelDataValue& Other,
                               const TZelDataType* OtherType) const {
  if (OtherType->IsNull(Other)) return SetNullOrDefault(this, Value);
  // Text is matched by item name through ConvertFromString.
  if (IsStringType(OtherType)) {
    String s;
    OtherType->GetWideString(Other, s);
    return ConvertFromString(Value, s);
  }
  if (IsIntegerType(OtherType)) {
    int64_t n = OtherType->GetInteger(Other);
    // An integer must equal an item value, otherwise the conversion error names the number and
    // this type.
    if (!HasValue(n))
      throw EConvertError(os::Format(u"\"%d\" is not a valid enumeration value for %s.", n, SqlName()));
    return SetInteger(Value, n);
  }
  // Another enumeration passes its number, and SetInteger raises when this type has no item with
  // it.
  if (OtherType->ColumnType() == ctEnum) return SetInteger(Value, OtherType->GetInteger(Other));
  TZelDataType::ConvertFrom(Value, Other, OtherType);
}

void TZelEnumType::ConvertToString(const TZelDataValue& Value, String& S) const { GetWideString(Value, S); }

void TZelEnumType::ConvertFromString(TZelDataValue& Value, const String& S) const {
  // An empty string means null; SetNull refuses it for a non-nullable type.
  if (S.empty()) return SetNull(Value);
  int32_t v;
  // Names match with collated comparison, as in TryFindEnumValue.
  if (!TryFindEnumValue(S, v))
    throw EConvertError(os::Format(u"\"%s\" is not a valid enumeration value for %s.", S, SqlName()));
  SetInteger(Value, v);
}

const TZelDataType* TZelEnumType::GetSuperType(const TZelDataType* Other) const {
  auto* e = dynamic_cast<const TZelEnumType*>(Other);
  if (!e) return TZelDataType::GetSuperType(Other);
  // Other must have at least as many items, and this type's names must match Other's first names
  // position by position; values are not compared. For example {A, B} against {A, B, C} passes.
  if (e->FEnumItems.size() < FEnumItems.size()) return nullptr;
  for (size_t i = 0; i < FEnumItems.size(); ++i)
    if (CompareTextCollated(FEnumItems[i].Name, e->FEnumItems[i].Name) != 0) return nullptr;
  return this;
}

// ---- GUID --------------------------------------------------------------------------------

namespace zel {

String GuidToString(const TGUID& G) {
  // Produces 38 characters: braces around hex groups of 8-4-4-4-12 digits, upper case, each D4
  // byte as two digits.
  static const char16_t kHex[] = u"0123456789ABCDEF";
  String s;
  // Emits digits from the most significant nibble down, zero-padded: D1 = 0x1A gives "0000001A".
  auto put = [&](uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) s += kHex[(v >> (4 * i)) & 15];
  };
  s += u'{';
  put(G.D1, 8);
  s += u'-';
  put(G.D2, 4);
  s += u'-';
  put(G.D3, 4);
  s += u'-';
  put(G.D4[0], 2);
  put(G.D4[1], 2);
  s += u'-';
  for (int i = 2; i < 8; ++i) put(G.D4[i], 2);
  s += u'}';
  return s;
}

bool TryStringToGuid(std::u16string_view S, TGUID& G) {
  // Only the exact 38-character braced form is accepted, so every index read below stays within
  // 1..36.
  if (S.size() != 38 || S[0] != u'{' || S[37] != u'}') return false;
  size_t pos = 1;
  // Accepts upper- and lower-case hex digits and advances pos with each digit; any other character
  // fails the parse.
  auto hex = [&](int digits, uint64_t& v) {
    v = 0;
    for (int i = 0; i < digits; ++i, ++pos) {
      char16_t c = S[pos];
      int d;
      if (c >= u'0' && c <= u'9')
        d = c - u'0';
      else if (c >= u'A' && c <= u'F')
        d = c - u'A' + 10;
      else if (c >= u'a' && c <= u'f')
        d = c - u'a' + 10;
      else
        return false;
      v = v << 4 | uint64_t(d);
    }
    return true;
  };
  // Reads the character at pos and moves past it, dash or not.
  auto dash = [&] { return S[pos++] == u'-'; };
  uint64_t d1, d2, d3, b;
  // The parse fills a local GUID, so G is changed only when the whole text was valid.
  TGUID g;
  if (!hex(8, d1) || !dash() || !hex(4, d2) || !dash() || !hex(4, d3) || !dash()) return false;
  for (int i = 0; i < 2; ++i) {
    if (!hex(2, b)) return false;
    g.D4[i] = uint8_t(b);
  }
  if (!dash()) return false;
  for (int i = 2; i < 8; ++i) {
    if (!hex(2, b)) return false;
    g.D4[i] = uint8_t(b);
  }
  // The casts lose nothing, as 8, 4 and 4 hex digits fit 32, 16 and 16 bits.
  g.D1 = uint32_t(d1);
  g.D2 = uint16_t(d2);
  g.D3 = uint16_t(d3);
  G = g;
  return true;
}

}  // namespace zel

TZelGuidType::TZelGuidType(int16_t ALevel, bool ANullable) : TZelDataType(ctGuid, ALevel, ANullable) {}

// Sixteen bytes of GUID, plus one for nullable types, whatever the level.
int32_t TZelGuidType::GetDataSize() const { return FNullable ? 17 : 16; }
void TZelGuidType::GetSqlName(String& Name) const { Name = u"Guid"; }
void TZelGuidType::GetVrcName(String& Name) const { Name = u"Guid"; }

void TZelGuidType::GetDefault(TZelDataValue& Value) const { SetGuid(Value, NullGuid()); }
void TZelGuidType::GetMaximum(TZelDataValue& Value) const { SetGuid(Value, MaxGuid()); }
void TZelGuidType::GetMinimum(TZelDataValue& Value) const {
  // A nullable type above level 3 gives null as its minimum.
  if (FNullable && FLevel > 3) return SetNull(Value);
  SetGuid(Value, NullGuid());
}

void TZelGuidType::CopyTo(const TZelDataValue& Value, TZelDataValue& Other) const {
  // A null stays null; SetGuid alone would turn it into the zero GUID.
  StampType(Other);
  if (IsNull(Value))
    SetNull(Other);
  else
    SetGuid(Other, TZelDataType::GetGuid(this, Value));
}

void TZelGuidType::SetReference(TZelDataValue& Value, void* P) const {
  Value.ColumnType = int16_t(uint16_t(ctGuid) | kReferenceBit);
  Value.SetDataPtr(P);
}

void TZelGuidType::SetReference(TZelDataValue& Value, TZelDataValue& Other, const TZelDataType*) const {
  uint8_t* p = StoredForm(Other);
  Value.ColumnType = int16_t(uint16_t(ctGuid) | kReferenceBit);
  Value.SetDataPtr(p);
}

void TZelGuidType::Assign(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const {
  if (IsEmptyFor(Other, OtherType))
    DoneValue(Value);
  else if (OtherType->IsNull(Other))
    SetNull(Value);
  else
    SetGuid(Value, TZelDataType::GetGuid(OtherType, Other));
}

bool TZelGuidType::IsNull(const TZelDataValue& Value) const {
  // A non-nullable GUID is never null.
  return FNullable && IsFieldNull(StoredForm(Value), ctGuid, 0, FLevel, true, GetDataSize());
}

void TZelGuidType::SetNull(TZelDataValue& Value) const {
  CheckNullable();
  StampType(Value);
  SetFieldNull(StoredForm(Value), 0, GetDataSize(), FLevel, true, ctGuid);
}

void TZelGuidType::SetGuid(TZelDataValue& Value, const TGUID& G) const {
  StampType(Value);
  // Nullability, not a separate null-byte flag, tells the codec whether the indicator byte is
  // present.
  WriteFieldGuid(StoredForm(Value), 0, GetDataSize(), false, G, FLevel, FNullable);
}

void TZelGuidType::GetGuid(const TZelDataValue& Value, TGUID& G) const {
  ReadFieldGuid(StoredForm(Value), 0, GetDataSize(), G, FLevel, FNullable);
}

int TZelGuidType::CompareTo(const TZelDataValue& Value, const TZelDataValue& Other, TStrCmpOptions,
                            const TZelDataType* OtherType) const {
  if (IsNull(Value) || OtherType->IsNull(Other)) return cmpNull;
  return CompareGuids(TZelDataType::GetGuid(this, Value), TZelDataType::GetGuid(OtherType, Other)) + 2;
}

bool TZelGuidType::CanConvertFrom(const TZelDataType* Other, bool Explicitly) const {
  // Another GUID type always converts in; everything else follows the base rules.
  if (Other->ColumnType() == ctGuid) return true;
  return TZelDataType::CanConvertFrom(Other, Explicitly);
}

void TZelGuidType::ConvertFrom(TZelDataValue& Value, const TZelDataValue& Other,
                               const TZelDataType* OtherType) const {
  if (OtherType->IsNull(Other)) return SetNullOrDefault(this, Value);
  // Text is parsed through ConvertFromString, so it must be the braced 38-character form.
  if (IsStringType(OtherType)) {
    String s;
    OtherType->GetWideString(Other, s);
    return ConvertFromString(Value, s);
  }
  // A GUID source is copied through Assign, which passes on its null and empty states.
  if (OtherType->ColumnType() == ctGuid) return Assign(Value, Other, OtherType);
  TZelDataType::ConvertFrom(Value, Other, OtherType);
}

void TZelGuidType::ConvertToString(const TZelDataValue& Value, String& S) const {
  if (IsNull(Value))
    S.clear();
  else
    S = GuidToString(TZelDataType::GetGuid(this, Value));
}

void TZelGuidType::ConvertFromString(TZelDataValue& Value, const String& S) const {
  // An empty string means null; any other text that fails to parse raises a type mismatch.
  if (S.empty()) return SetNull(Value);
  TGUID g;
  if (!TryStringToGuid(S, g)) throw EZelEngine(err::kTypeMismatch, String(u"String->Guid"));
  SetGuid(Value, g);
}

const TZelDataType* TZelGuidType::GetSuperType(const TZelDataType* Other) const {
  // Two GUID types share this one as super type; any other pairing follows the base rules.
  return Other->ColumnType() == ctGuid ? this : TZelDataType::GetSuperType(Other);
}
