/*
 * Implements the date, time-of-day and time stamp column types: field sizes, reading and writing
 * stored values through the field codec, null handling, comparison, conversion to and from numbers
 * and strings, super types and date arithmetic. The getters and setters branch on the value's own
 * type word masked with 0x7FFF, so a date or time handed to a stamp setter is written in the stamp
 * form. Setters call StampType before taking StoredForm, and every write uses the size that
 * FPrecision and FHasNullByte give. Conversions and arithmetic that produce a day check it against
 * years 1 to 9999 before storing, raising kValueExceedsTypeRange otherwise.
 */
#include "engine/foundation/values/ZelDateTimeType.h"

#include <cmath>

#include "engine/foundation/text/KxStrUtils.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/ZelFieldCodec.h"

using namespace zel;

namespace {

constexpr int32_t kFirstDate = 545;       // 1 January of year 1
constexpr int32_t kLastDate = 5119903;    // 31 December 9999
// Last tick of a day, used as the largest time of day in GetMaximum.
constexpr int64_t kLastTime = kTicksPerDay - 1;

// Dates and time stamps compare and combine with each other; times stand apart.
bool IsDateOrStamp(int16_t Code) { return Code == ctDate || Code == ctTimeStamp; }

// Linear scan over raw column codes; an empty list matches nothing.
bool CodeIn(int16_t Code, std::initializer_list<int16_t> Codes) {
  for (int16_t c : Codes)
    if (c == Code) return true;
  return false;
}

// Maps an ordering of two integers onto the engine's less, equal and greater results.
int ThreeWay(int64_t A, int64_t B) { return A < B ? cmpLess : (A > B ? cmpGreater : cmpEqual); }

// Rounded to the nearest integer (halves to even) and held within +-2^62, far
// beyond any calendar, so the arithmetic on the result cannot overflow.
int64_t RoundClamped(double X) {
  constexpr double kLimit = 4611686018427387904.0;
  double r = zel::RoundHalfEven(X);
  // Casting NaN to an integer is undefined, so NaN maps to 0; infinities are caught by the two
  // limit checks below.
  if (std::isnan(r)) return 0;
  if (r >= kLimit) return int64_t(kLimit);
  if (r <= -kLimit) return -int64_t(kLimit);
  return int64_t(r);
}

// Dates and time stamps hold the days of years 1 to 9999; a result outside
// them would show as year 0 or 10000 (or an overflowed day count) and is
// refused before anything stores it.
int64_t FirstDay() { return PackedDateToDays(kFirstDate); }
int64_t LastDay() { return PackedDateToDays(kLastDate); }

// The error carries the offending value as text, this type's SQL name and both calendar bounds.
[[noreturn]] void RaiseOutsideYears(const String& Value, const TZelDataType* Type) {
  throw EZelEngine(err::kValueExceedsTypeRange,
                   {Value, Type->SqlName(), String(u"01.01.0001"), String(u"31.12.9999")});
}

// Days as a day number of Type, refused outside its years.
int32_t CheckedDay(int64_t Days, const TZelDataType* Type) {
  // The range check comes before narrowing to 32 bits, so the cast can never truncate; for example
  // LastDay() + 1 is refused rather than stored.
  if (Days < FirstDay() || Days > LastDay()) RaiseOutsideYears(os::IntToStr(Days), Type);
  return int32_t(Days);
}

// A number of days (with a fraction) that must fall on a day of Type.
void CheckDays(double Days, const TZelDataType* Type) {
  // The upper bound is exclusive at LastDay() + 1 so every fraction of the last day passes:
  // LastDay() + 0.999 is accepted, LastDay() + 1.0 is refused. NaN and infinities fail the
  // isfinite test.
  if (!std::isfinite(Days) || Days < double(FirstDay()) || Days >= double(LastDay() + 1))
    RaiseOutsideYears(FloatToStrStd(Days), Type);
}

// Marks the value as a reference by setting kReferenceBit in its type word; the accessors mask the
// word with 0x7FFF, so the bit does not change which stored form is read.
void SetRef(TZelDataValue& Value, int16_t Code, void* P) {
  Value.ColumnType = int16_t(uint16_t(Code) | kReferenceBit);
  Value.SetDataPtr(P);
}

[[noreturn]] void RaiseCannotCalculate() { throw Exception(u"Cannot perform the operation on this data type."); }

// A reference to the target's own data area: the target already holds the
// value, and re-referencing would make it point at its own pointer bytes.
bool RefersIntoItself(const TZelDataValue& Ref, const TZelDataValue& Target) {
  return TZelDataType::IsReference(Ref) && Ref.DataPtr() == static_cast<const void*>(Target.Data);
}

}  // namespace

// Precision and the null byte flag are fixed for the life of the type and decide the stored size
// of times and of every field's indicator.
TZelDateTimeType::TZelDateTimeType(int16_t AColumnType, int16_t ALevel, bool ANullable, bool AHasNullByte,
                                   int16_t APrecision)
    : TZelDataType(AColumnType, ALevel, ANullable), FPrecision(APrecision), FHasNullByte(AHasNullByte) {}

// Adds precision and the null byte flag to the base key, so types differing only in these get
// distinct keys.
TZelDataTypeKey TZelDateTimeType::GetKey() const {
  TZelDataTypeKey key = TZelDataType::GetKey();
  key.Precision = FPrecision;
  key.HasNullByte = FHasNullByte;
  return key;
}

// Precision 1 or 2 stores minutes in 2 bytes, higher precision stores 4 bytes; for example
// precision 3 with a null byte gives 4 + 1 = 5 bytes.
int32_t TZelDateTimeType::TimeFieldSize() const { return (FPrecision <= 2 ? 2 : 4) + (FHasNullByte ? 1 : 0); }

// Stamps take 8 bytes; the default branch, which covers dates, takes 4; each adds one byte for the
// null indicator.
int32_t TZelDateTimeType::GetDataSize() const {
  switch (FColumnType) {
    case ctTime:
      return TimeFieldSize();
    case ctTimeStamp:
      return 8 + (FHasNullByte ? 1 : 0);
    default:
      return 4 + (FHasNullByte ? 1 : 0);
  }
}

// Any code other than date or time is named as a stamp.
void TZelDateTimeType::GetSqlName(String& Name) const {
  Name = FColumnType == ctDate ? u"Date" : FColumnType == ctTime ? u"Time" : u"TimeStamp";
}

// Differs from the SQL name only for stamps.
void TZelDateTimeType::GetVrcName(String& Name) const {
  Name = FColumnType == ctDate ? u"Date" : FColumnType == ctTime ? u"Time" : u"DateTime";
}

// Returns this type when nullability already matches, otherwise looks up the sibling with the same
// code, level and precision.
const TZelDataType* TZelDateTimeType::GetNullableType(bool ANullable) const {
  return ANullable == FNullable ? this : GetDateTimeType(FColumnType, ANullable, FLevel, FPrecision);
}

const TZelDataType* TZelDateTimeType::GetLevelType(int16_t ALevel) const {
  return ALevel == FLevel ? this : GetDateTimeType(FColumnType, FNullable, ALevel, FPrecision);
}

// Defaults to 1 January of year 1 rather than packed date 0, because IsNull reads a packed date of
// 0 as null.
void TZelDateTimeType::GetDefault(TZelDataValue& Value) const {
  switch (FColumnType) {
    case ctDate:
      return SetDate(Value, kFirstDate);
    case ctTime:
      return SetTime(Value, 0);
    default:
      return SetTimeStamp(Value, MakeZelTimeStamp(kFirstDate, 0));
  }
}

// For stamps the maximum is the last millisecond of 31 December 9999.
void TZelDateTimeType::GetMaximum(TZelDataValue& Value) const {
  switch (FColumnType) {
    case ctDate:
      return SetDate(Value, kLastDate);
    case ctTime:
      return SetTime(Value, kLastTime);
    default:
      return SetTimeStamp(Value, MakeZelTimeStamp(kLastDate, kMsPerDay - 1));
  }
}

void TZelDateTimeType::GetMinimum(TZelDataValue& Value) const {
  // A nullable type above level 3 uses null as its minimum; otherwise the zero forms are used, and
  // for a nullable date the packed 0 itself reads as null.
  if (FNullable && FLevel > 3) return SetNull(Value);
  switch (FColumnType) {
    case ctDate:
      return SetDate(Value, 0);
    case ctTime:
      return SetTime(Value, 0);
    default:
      return SetTimeStamp(Value, MakeZelTimeStamp(0, 0));
  }
}

// A reference is copied as a reference, so Other shares the referenced bytes; a plain value is
// copied through Assign with this type as the source.
void TZelDateTimeType::CopyTo(const TZelDataValue& Value, TZelDataValue& Other) const {
  if (RefersIntoItself(Value, Other)) return;
  if (IsReference(Value)) {
    Other.ColumnType = Value.ColumnType;
    Other.SetDataPtr(Value.DataPtr());
  } else {
    Assign(Other, Value, this);
  }
}

void TZelDateTimeType::SetReference(TZelDataValue& Value, void* P) const { SetRef(Value, FColumnType, P); }

// Points Value at Other's stored bytes; the third argument is not used.
void TZelDateTimeType::SetReference(TZelDataValue& Value, TZelDataValue& Other, const TZelDataType*) const {
  SetRef(Value, FColumnType, StoredForm(Other));
}

// Empty is tested before null, so an empty source ends the target's value instead of nulling it.
// The target form follows this type's code and the source converts through its own getter.
void TZelDateTimeType::Assign(TZelDataValue& Value, const TZelDataValue& Other,
                              const TZelDataType* OtherType) const {
  if (IsEmptyFor(Other, OtherType)) return DoneValue(Value);
  if (OtherType->IsNull(Other)) return SetNull(Value);
  switch (FColumnType) {
    case ctDate:
      return SetDate(Value, OtherType->GetDate(Other));
    case ctTime:
      return SetTime(Value, OtherType->GetTime(Other));
    default: {
      TZelTimeStamp s;
      OtherType->GetTimeStamp(Other, s);
      return SetTimeStamp(Value, s);
    }
  }
}

// Values are read and written in this type's stored form; the record's
// type word chooses which of the three forms it holds.

bool TZelDateTimeType::IsNull(const TZelDataValue& Value) const {
  // A non-nullable type never reports null, even if its stored date is 0.
  if (!FNullable) return false;
  const uint8_t* p = StoredForm(Value);
  switch (Value.ColumnType & 0x7FFF) {
    case ctDate: {
      int32_t d;
      // A date is null when the codec reports its indicator set or the stored packed date is 0.
      return !ReadFieldInt32(p, 0, GetDataSize(), d, FLevel, FHasNullByte) || d == 0;
    }
    case ctTime: {
      int64_t t;
      // Without a null byte no time can be null; with one, the codec's indicator alone decides.
      return FHasNullByte && !ReadFieldTicks(p, 0, TimeFieldSize(), t, FLevel, true);
    }
    case ctTimeStamp: {
      TZelTimeStamp s;
      return !ReadFieldTimeStamp(p, 0, 8 + (FHasNullByte ? 1 : 0), s, FLevel, FHasNullByte);
    }
    default:
      // Codes outside the three temporal forms are never null.
      return false;
  }
}

void TZelDateTimeType::SetNull(TZelDataValue& Value) const {
  // Nullability is checked before anything is written; a date writes packed 0 and a stamp writes
  // an all-zero stamp, the null forms named in the header.
  CheckNullable();
  StampType(Value);
  uint8_t* p = StoredForm(Value);
  switch (FColumnType) {
    case ctDate:
      return WriteFieldInt32(p, 0, GetDataSize(), true, 0, FLevel, FHasNullByte);
    case ctTime:
      return SetFieldNull(p, 0, GetDataSize(), FLevel, FHasNullByte, ctTime);
    default:
      return WriteFieldTimeStamp(p, 0, GetDataSize(), true, TZelTimeStamp{}, FLevel, FHasNullByte);
  }
}

void TZelDateTimeType::SetTime(TZelDataValue& Value, int64_t Ticks) const {
  StampType(Value);
  uint8_t* p = StoredForm(Value);
  switch (Value.ColumnType & 0x7FFF) {
    case ctTime:
      return WriteFieldTicks(p, 0, TimeFieldSize(), false, Ticks, FLevel, FHasNullByte);
    case ctTimeStamp:
      // A time written into a stamp form is turned into a stamp through TimeTicksToZelTimeStamp.
      return WriteFieldTimeStamp(p, 0, 8 + (FHasNullByte ? 1 : 0), false, TimeTicksToZelTimeStamp(Ticks), FLevel,
                                 FHasNullByte);
    default:
      return TZelDataType::SetTime(Value, Ticks);
  }
}

int64_t TZelDateTimeType::GetTime(const TZelDataValue& Value) const {
  const uint8_t* p = StoredForm(Value);
  switch (Value.ColumnType & 0x7FFF) {
    case ctTime: {
      int64_t t = 0;
      // The codec's result is ignored here, so a null time reads as the 0 it was initialised to.
      ReadFieldTicks(p, 0, TimeFieldSize(), t, FLevel, FHasNullByte);
      return t;
    }
    case ctTimeStamp: {
      TZelTimeStamp s;
      ReadFieldTimeStamp(p, 0, 8 + (FHasNullByte ? 1 : 0), s, FLevel, FHasNullByte);
      // A stamp's time part is held in milliseconds and is scaled to ticks.
      return MsToTicks(s.Time);
    }
    default:
      return TZelDataType::GetTime(Value);
  }
}

void TZelDateTimeType::SetDate(TZelDataValue& Value, int32_t Date) const {
  StampType(Value);
  switch (Value.ColumnType & 0x7FFF) {
    case ctDate:
      return WriteFieldInt32(StoredForm(Value), 0, 4 + (FHasNullByte ? 1 : 0), false, Date, FLevel, FHasNullByte);
    case ctTimeStamp:
      // Writing a date into a stamp sets midnight and so discards any time part already stored.
      return SetTimeStamp(Value, MakeZelTimeStamp(Date, 0));
    default:
      return TZelDataType::SetDate(Value, Date);
  }
}

int32_t TZelDateTimeType::GetDate(const TZelDataValue& Value) const {
  const uint8_t* p = StoredForm(Value);
  switch (Value.ColumnType & 0x7FFF) {
    case ctDate: {
      int32_t d;
      ReadFieldInt32(p, 0, 4 + (FHasNullByte ? 1 : 0), d, FLevel, FHasNullByte);
      return d;
    }
    case ctTimeStamp: {
      TZelTimeStamp s;
      ReadFieldTimeStamp(p, 0, 8 + (FHasNullByte ? 1 : 0), s, FLevel, FHasNullByte);
      // Only the date part of the stamp is returned; its milliseconds are dropped.
      return s.Date;
    }
    default:
      return TZelDataType::GetDate(Value);
  }
}

void TZelDateTimeType::SetTimeStamp(TZelDataValue& Value, const TZelTimeStamp& S) const {
  StampType(Value);
  // StampType runs before the form test, so the test sees the type word this call has just
  // stamped.
  if ((Value.ColumnType & 0x7FFF) != ctTimeStamp) return TZelDataType::SetTimeStamp(Value, S);
  WriteFieldTimeStamp(StoredForm(Value), 0, 8 + (FHasNullByte ? 1 : 0), false, S, FLevel, FHasNullByte);
}

void TZelDateTimeType::GetTimeStamp(const TZelDataValue& Value, TZelTimeStamp& S) const {
  switch (Value.ColumnType & 0x7FFF) {
    case ctDate:
      // A date reads as a stamp at midnight of that day.
      S = MakeZelTimeStamp(GetDate(Value), 0);
      return;
    case ctTimeStamp:
      ReadFieldTimeStamp(StoredForm(Value), 0, 8 + (FHasNullByte ? 1 : 0), S, FLevel, FHasNullByte);
      return;
    default:
      return TZelDataType::GetTimeStamp(Value, S);
  }
}

bool TZelDateTimeType::IsTemporalCode(int16_t Code) const {
  return Code == ctDate || Code == ctTime || Code == ctTimeStamp;
}

// A date or stamp compares with either form; a time compares only with a time.
bool TZelDateTimeType::CanCompareTo(const TZelDataType* Other) const {
  int16_t c = Other->ColumnType();
  if (IsDateOrStamp(FColumnType)) return IsDateOrStamp(c);
  return c == FColumnType;
}

int TZelDateTimeType::CompareTo(const TZelDataValue& Value, const TZelDataValue& Other, TStrCmpOptions,
                                const TZelDataType* OtherType) const {
  // Null on either side yields cmpNull before any field is read; string options do not apply here.
  if (IsNull(Value) || OtherType->IsNull(Other)) return cmpNull;
  // Times compare by ticks, read through the other type's getter.
  if (FColumnType == ctTime) return ThreeWay(GetTime(Value), OtherType->GetTime(Other));
  // Two dates compare by their day counts from PackedDateToDays rather than by packed values.
  if (FColumnType == ctDate && OtherType->ColumnType() == ctDate)
    return ThreeWay(PackedDateToDays(GetDate(Value)), PackedDateToDays(OtherType->GetDate(Other)));
  // A date against a time stamp stands for its midnight, the way the time
  // stamp type reads a date: by days alone a date would equal every stamp of
  // its day while that stamp is greater than the date.
  TZelTimeStamp a, b;
  GetTimeStamp(Value, a);
  OtherType->GetTimeStamp(Other, b);
  return CompareTimeStamps(a, b) + 2;
}

bool TZelDateTimeType::CanConvertTo(const TZelDataType* Other, bool Explicitly) const {
  // Any explicit conversion to a string type is allowed; other targets go through the per-code
  // lists, where implicit conversion accepts only the first listed codes, and anything unmatched
  // falls to the base rule.
  if (Explicitly && IsStringType(Other)) return true;
  int16_t c = Other->ColumnType();
  switch (FColumnType) {
    case ctTime:
      if (c == ctTime || (Explicitly && CodeIn(c, {2, 3, 5, 16, 20}))) return true;
      break;
    case ctDate:
      if (c == ctDate || (Explicitly && CodeIn(c, {3, 5, 16, 20}))) return true;
      break;
    default:
      if (CodeIn(c, {17, 6, 13}) || (Explicitly && CodeIn(c, {3, 5, 16, 20}))) return true;
      break;
  }
  return TZelDataType::CanConvertTo(Other, Explicitly);
}

bool TZelDateTimeType::CanConvertFrom(const TZelDataType* Other, bool Explicitly) const {
  if (Explicitly && IsStringType(Other)) return true;
  int16_t c = Other->ColumnType();
  switch (FColumnType) {
    case ctTime:
      if (c == ctTime || (Explicitly && CodeIn(c, {2, 3, 13, 16}))) return true;
      break;
    case ctDate:
      if (c == ctDate || (Explicitly && CodeIn(c, {3, 16, 20}))) return true;
      break;
    default:
      // A stamp accepts stamps, dates and times even implicitly.
      if (CodeIn(c, {17, 3, 6, 13})) return true;
      break;
  }
  return TZelDataType::CanConvertFrom(Other, Explicitly);
}

void TZelDateTimeType::ConvertFrom(TZelDataValue& Value, const TZelDataValue& Other,
                                   const TZelDataType* OtherType) const {
  // A null source gives this type's null or default through SetNullOrDefault.
  if (OtherType->IsNull(Other)) return SetNullOrDefault(this, Value);
  int16_t c = OtherType->ColumnType();
  bool numeric = IsNumericType(OtherType);
  switch (FColumnType) {
    case ctDate:
      // A date taken from a stamp keeps only its day.
      if (c == ctTimeStamp) return SetDate(Value, OtherType->GetDate(Other));
      if (numeric) {
        const double days = OtherType->GetDouble(Other);
        if (!std::isfinite(days)) RaiseOutsideYears(FloatToStrStd(days), this);
        // A number is a day count: it is rounded half to even, so 2.5 becomes day 2, then checked
        // against the calendar before being packed.
        return SetDate(Value, DaysToPackedDate(CheckedDay(RoundClamped(days), this)));
      }
      break;
    case ctTime:
      if (c == ctTimeStamp) return SetTime(Value, OtherType->GetTime(Other));
      // A number is read as minutes and scaled to ticks, so 1.5 becomes one and a half minutes'
      // worth of ticks.
      if (numeric) return SetTime(Value, RoundClamped(OtherType->GetDouble(Other) * double(kTicksPerMinute)));
      break;
    default:
      // A time becomes a stamp on 1 January of year 1.
      if (c == ctTime) return SetTimeStamp(Value, MakeZelTimeStamp(kFirstDate, TicksToMs(OtherType->GetTime(Other))));
      if (c == ctDate) return SetTimeStamp(Value, MakeZelTimeStamp(OtherType->GetDate(Other), 0));
      if (numeric) {
        const double days = OtherType->GetDouble(Other);
        CheckDays(days, this);
        // A fractional day count is allowed here; CheckDays refuses anything outside the calendar
        // before the stamp is built.
        return SetTimeStamp(Value, EngineDaysToZelTimeStamp(days));
      }
      break;
  }
  TZelDataType::ConvertFrom(Value, Other, OtherType);
}

void TZelDateTimeType::ConvertTo(const TZelDataValue& Value, TZelDataValue& Other,
                                 const TZelDataType* OtherType) const {
  if (IsNull(Value)) return SetNullOrDefault(OtherType, Other);
  int16_t c = OtherType->ColumnType();
  switch (FColumnType) {
    case ctDate: {
      // A date converts to numbers as its day count, and to a boolean as whether that count is
      // non-zero.
      int32_t days = PackedDateToDays(GetDate(Value));
      if (c == ctFloat) return OtherType->SetDouble(Other, days);
      if (c == ctInteger || c == ctBigInt) return OtherType->SetInteger(Other, days);
      if (c == ctBoolean) return OtherType->SetInteger(Other, days != 0 ? 1 : 0);
      break;
    }
    case ctTime: {
      // Ticks are divided down to whole minutes, truncating toward zero, then narrowed to 16 bits
      // through the casts.
      int16_t minutes = int16_t(uint16_t(uint64_t(GetTime(Value) / kTicksPerMinute)));
      if (c == ctFloat) return OtherType->SetDouble(Other, minutes);
      if (CodeIn(c, {2, 16, 20})) return OtherType->SetInteger(Other, minutes);
      if (c == ctBoolean) return OtherType->SetInteger(Other, minutes != 0 ? 1 : 0);
      break;
    }
    default: {
      TZelTimeStamp s;
      GetTimeStamp(Value, s);
      // A stamp converts to numbers as its engine day count with a fraction; integer and boolean
      // targets round it half to even first.
      double days = ZelTimeStampToEngineDays(s);
      switch (c) {
        case ctFloat:
          return OtherType->SetDouble(Other, days);
        case ctBoolean:
          return OtherType->SetInteger(Other, RoundClamped(days) != 0 ? 1 : 0);
        case ctDate:
          return OtherType->SetDate(Other, s.Date);
        case ctTime:
          return OtherType->SetTime(Other, MsToTicks(s.Time));
        case ctInteger:
        case ctBigInt:
          return OtherType->SetInteger(Other, RoundClamped(days));
        case ctTimeStamp:
          // A stamp target copies through Assign rather than through a number.
          return OtherType->Assign(Other, Value, this);
        default:
          break;
      }
      break;
    }
  }
  TZelDataType::ConvertTo(Value, Other, OtherType);
}

void TZelDateTimeType::ConvertToString(const TZelDataValue& Value, String& S) const {
  S.clear();
  // A null value gives an empty string, and ConvertFromString reads an empty string back as null.
  if (IsNull(Value)) return;
  switch (FColumnType) {
    case ctDate:
      S = PackedDateToStrStd(GetDate(Value));
      break;
    case ctTime:
      S = TimeTicksToStr(FPrecision, GetTime(Value));
      break;
    default: {
      TZelTimeStamp s;
      GetTimeStamp(Value, s);
      S = ZelTimeStampToStrStd(s, 4);
      break;
    }
  }
}

void TZelDateTimeType::ConvertFromString(TZelDataValue& Value, const String& S) const {
  if (S.empty()) return SetNull(Value);
  switch (FColumnType) {
    case ctDate: {
      int32_t p;
      // Each parser returns non-zero on failure, which becomes an EConvertError quoting the input.
      if (StrToPackedDate(S, p) != 0) throw EConvertError(os::Format(u"\"%s\" is not a valid date", S));
      return SetDate(Value, p);
    }
    case ctTime: {
      int64_t t;
      if (StrToTimeTicks(S, t) != 0) throw EConvertError(os::Format(u"\"%s\" is not a valid time", S));
      return SetTime(Value, t);
    }
    default: {
      TZelTimeStamp s;
      if (StrToZelTimeStamp(S, s) != 0) throw EConvertError(os::Format(u"\"%s\" is not a valid time stamp", S));
      return SetTimeStamp(Value, s);
    }
  }
}

const TZelDataType* TZelDateTimeType::GetSuperType(const TZelDataType* Other) const {
  auto* o = dynamic_cast<const TZelDateTimeType*>(Other);
  // Non-temporal types use the base rule.
  if (!o) return TZelDataType::GetSuperType(Other);
  int16_t c = o->ColumnType();
  // Two times or two stamps resolve to the one with the higher precision; on a tie this type wins.
  if (c == FColumnType && c != ctDate) return o->FPrecision > FPrecision ? o : this;
  if (c == ctDate && FColumnType == ctDate) return this;
  // Mixed forms, such as a date with a time, widen to a stamp at level 6 that is nullable if
  // either side is and has the larger precision.
  return GetDateTimeType(ctTimeStamp, FNullable || o->Nullable(), 6, std::max(FPrecision, o->FPrecision));
}

const TZelDataType* TZelDateTimeType::GetResultDataTypeWith(TZelDataBinaryOperator Op, const TZelDataType* Type1,
                                                            const TZelDataType* Type2) const {
  // Answers nothing unless this type is the first operand.
  if (Type1 != this) return nullptr;
  bool integer = IsIntegerType(Type2);
  bool numeric = IsNumericType(Type2);
  // Adding or subtracting a fractional number of days needs a time part, so dates and stamps widen
  // to a precision-4 stamp.
  const TZelDataType* stamp = GetDateTimeType(ctTimeStamp, FNullable, FLevel, int16_t(4));
  if (Op == dboPlus) {
    if (integer) return this;
    if (numeric) return IsDateOrStamp(FColumnType) ? stamp : this;
    return nullptr;
  }
  if (Op != dboMinus) return nullptr;
  if (integer) return GetDateTimeType(FColumnType, FNullable, FLevel, FPrecision);
  if (numeric) return IsDateOrStamp(FColumnType) ? stamp : this;
  if (!IsDateTimeType(Type2)) return nullptr;
  int16_t c2 = Type2->ColumnType();
  bool nullable = FNullable || Type2->Nullable();
  // Date minus date gives whole days; any other mix of dates and stamps gives fractional days as a
  // float, and time minus time gives minutes as a float.
  if (FColumnType == ctDate && c2 == ctDate) return GetDataType(ctInteger, nullable, FLevel);
  if (IsDateOrStamp(FColumnType) && IsDateOrStamp(c2)) return GetDataType(ctFloat, nullable, FLevel);
  if (FColumnType == ctTime && c2 == ctTime) return GetDataType(ctFloat, nullable, FLevel);
  return nullptr;
}

void TZelDateTimeType::CalculateWith(TZelDataBinaryOperator Op, const TZelDataType* Type1,
                                     const TZelDataValue& Value1, const TZelDataType* Type2,
                                     const TZelDataValue& Value2, const TZelDataType* ResultType,
                                     TZelDataValue& Result) const {
  // Null on either side gives a null result before any value is read.
  if (Type1->IsNull(Value1) || Type2->IsNull(Value2)) return ResultType->SetNull(Result);
  int sign = Op == dboPlus ? 1 : -1;
  int16_t c1 = Type1->ColumnType();
  if (!IsNumericType(Type2)) {
    int16_t c2 = Type2->ColumnType();
    // A non-numeric second operand is accepted only for subtraction.
    if (Op != dboMinus) RaiseCannotCalculate();
    if (c1 == ctDate && c2 == ctDate)
      return ResultType->SetInteger(
          Result, int64_t(PackedDateToDays(Type1->GetDate(Value1))) - PackedDateToDays(Type2->GetDate(Value2)));
    if (IsDateOrStamp(c1) && IsDateOrStamp(c2)) {
      TZelTimeStamp a, b;
      Type1->GetTimeStamp(Value1, a);
      Type2->GetTimeStamp(Value2, b);
      // The millisecond difference is divided by the day length, so twelve hours apart gives 0.5.
      return ResultType->SetDouble(Result, double(ZelTimeStampDiffMs(a, b)) / double(kMsPerDay));
    }
    if (c1 == ctTime && c2 == ctTime)
      return ResultType->SetDouble(Result, TicksToMinutes(Type1->GetTime(Value1) - Type2->GetTime(Value2)));
    RaiseCannotCalculate();
  }
  if (c1 == ctDate && IsIntegerType(Type2)) {
    const int64_t n = Type2->GetInteger(Value2);
    int64_t moved, days;
    // Both the sign multiplication and the addition are checked for 64-bit overflow, which raises
    // the range error before CheckedDay runs.
    if (__builtin_mul_overflow(int64_t(sign), n, &moved) ||
        __builtin_add_overflow(int64_t(PackedDateToDays(Type1->GetDate(Value1))), moved, &days))
      RaiseOutsideYears(os::IntToStr(n), ResultType);
    return ResultType->SetDate(Result, DaysToPackedDate(CheckedDay(days, ResultType)));
  }
  if (IsDateOrStamp(c1)) {
    TZelTimeStamp s;
    Type1->GetTimeStamp(Value1, s);
    const double days = Type2->GetDouble(Value2);
    // No move larger than the whole calendar can land inside it.
    if (!std::isfinite(days) || std::fabs(days) > double(LastDay() - FirstDay() + 1))
      RaiseOutsideYears(FloatToStrStd(days), ResultType);
    // The day offset is scaled to milliseconds and rounded half to even before the sign is
    // applied.
    const int64_t ms = sign * RoundClamped(days * double(kMsPerDay));
    const int64_t total = int64_t(s.Time) + ms;
    // Floor division on the time part: a total of -1 ms gives 0 - 1, so a shift of -1 day to the
    // previous day; the day is checked before the stamp is built.
    const int64_t dayShift = total / kMsPerDay - (total % kMsPerDay < 0 ? 1 : 0);
    CheckedDay(int64_t(PackedDateToDays(s.Date)) + dayShift, ResultType);
    return ResultType->SetTimeStamp(Result, AddMsToZelTimeStamp(s, ms));
  }
  if (c1 == ctTime)
    return ResultType->SetTime(Result, AddMinutesToTimeTicks(sign * Type2->GetDouble(Value2), Type1->GetTime(Value1)));
  RaiseCannotCalculate();
}
