// The engine's built-in data functions and the value routines behind them.
//
// SQL expressions may call 28 fixed functions by name (Sin, Pos, LeftStr,
// Year, MakeDate, NewGuid, ...) besides the SQL standard functions. Each is a
// `TZelDataFunc` in one process-wide registry that is built once and never
// changes: its name and class, the column types of its parameters, how many
// of them are mandatory, how the result type follows from the argument
// types, and how the result is computed.
//
// The computing is done by the value routines (`CalcSin`, `CalcTrim`, ...),
// which are public because the SQL standard functions call the same
// routines. A routine reads its arguments through their own data types and
// writes the result through the result type. Unless a routine says
// otherwise, a null argument gives a null result; text is read as UTF-16,
// and an "Ansi" routine works on the 8-bit characters of an Ansi text.
//
// Routines that build text (NTimes, FillStr, Exchange, Str) never build more
// characters than the result type keeps: the setter would cut the rest. A
// result type without a maximum takes at most 16 M characters; a longer
// result raises engine error 99 instead of exhausting memory.
//
// The registry is made by `InitZelDataFuncs` (the first `FindDataFunc` does
// it too) and freed by the engine's shut-down. Lookups take no lock once it
// exists.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "engine/foundation/values/ZelData.h"
#include "platform/os/OsString.h"

enum TZelDataFuncId : uint8_t {
  dfiSin,
  dfiCos,
  dfiAtan,
  dfiAscii,
  dfiPos,
  dfiScan,
  dfiLeftStr,
  dfiRightStr,
  dfiFillStr,
  dfiHexStr,
  dfiYear,
  dfiMonth,
  dfiWeek,
  dfiDayOfWeek,
  dfiWeekDayNo,
  dfiDay,
  dfiHour,
  dfiMinute,
  dfiSecond,
  dfiMillisecond,
  dfiCombineDateTime,
  dfiMakeTime,
  dfiMakeDate,
  dfiMakeTimeStamp,
  dfiTimeStr,
  dfiDateStr,
  dfiDateTimeStr,
  dfiNewGuid
};

class TZelDataFunc {
 public:
  TZelDataFunc(TZelDataFuncId AId, const String& AClassName, const String& AName,
               std::initializer_list<int16_t> AParameterColumnTypes, int16_t AMinParameters,
               int16_t AResultColumnType);
  TZelDataFunc(const TZelDataFunc&) = delete;
  TZelDataFunc& operator=(const TZelDataFunc&) = delete;

  TZelDataFuncId Id() const { return FId; }
  const String& Name() const { return FName; }
  const String& ClassName() const { return FClassName; }
  int16_t MinParams() const { return FMinParameters; }
  int16_t MaxParams() const { return int16_t(FParameterColumnTypes.size()); }
  // The declared result code; the type in use is CalcResultType's.
  int16_t ResultColumnType() const { return FResultColumnType; }

  // The first entry, in registry order, whose name equals AName under the
  // built-in collation without regard to case and accents.
  static bool FindDataFunc(const String& AName, const TZelDataFunc*& DataFunc);

  int16_t GetParameterColumnType(int Index) const { return FParameterColumnTypes.at(size_t(Index)); }
  // A shared type of the registry; for LeftStr, RightStr and FillStr the
  // first argument's type made nullable and of level 6.
  const TZelDataType* CalcResultType(std::span<const TZelDataType* const> ArgTypes) const;
  // Expects MaxParams arguments (the caller fills missing trailing ones with
  // their parameter type's default).
  void Calculate(std::span<const TZelDataValue* const> Args, std::span<const TZelDataType* const> ArgTypes,
                 TZelDataValue& Result, const TZelDataType* ResultType) const;

 private:
  TZelDataFuncId FId;
  String FClassName;
  String FName;
  std::vector<int16_t> FParameterColumnTypes;
  int16_t FMinParameters;
  int16_t FResultColumnType;
};

// Builds the registry when it does not exist yet; hands its freeing to the
// engine's shut-down.
void InitZelDataFuncs();
// Frees the registry now (the engine's shut-down does this).
void DoneZelDataFuncs();
// The registry in its fixed order.
const std::vector<const TZelDataFunc*>& DataFuncs();

// ---- value routines -------------------------------------------------------------

// An argument or result: a value record together with the type that reads it.
struct TZelArg {
  const TZelDataValue& Value;
  const TZelDataType* Type;
};
struct TZelResult {
  TZelDataValue& Value;
  const TZelDataType* Type;
};

// Longest text a result type without a maximum gets (characters).
inline constexpr int32_t kMaxUnboundedResultLength = 16 * 1024 * 1024;

// Mathematics; results written as Float unless said otherwise.
void CalcSin(TZelArg X, TZelResult R);
void CalcCos(TZelArg X, TZelResult R);
void CalcArcTan(TZelArg X, TZelResult R);
void CalcExp(TZelArg X, TZelResult R);
void CalcLog(TZelArg X, TZelResult R);   // null for X <= 0
void CalcSqrt(TZelArg X, TZelResult R);  // null for X < 0
// A null X gives null when the result type is nullable, else its default.
void CalcAbs(TZelArg X, TZelResult R);
// Null outside -2147483648..2147483647.
void CalcCeiling(TZelArg X, TZelResult R);
void CalcFloor(TZelArg X, TZelResult R);
void CalcFrac(TZelArg X, TZelResult R);
// A 64-bit integer; engine error 81 when the truncation does not fit.
void CalcInt(TZelArg X, TZelResult R);
// Halves to even; D outside -20..20 raises the plain exception
// "Invalid argument".
void CalcRound(TZelArg X, TZelArg D, TZelResult R);
// 0 <= r < N from the process random source; 0 for N <= 0.
void CalcRandom(TZelArg N, TZelResult R);
// The text as a Float with "."; bad text raises EConvertError.
void CalcRealVal(TZelArg Text, TZelResult R);
void CalcDigitStr(TZelArg X, TZelResult R);
// Str(X, Width, Decimals, Thousands, Pad, DecimalChar); an empty Pad pads
// with blanks.
void CalcStr(TZelArg X, TZelArg Width, TZelArg Decimals, TZelArg Thousands, TZelArg Pad, TZelArg DecimalChar,
             TZelResult R);

// Text.
void CalcAscii(TZelArg Text, TZelResult R);  // null for an empty text
void CalcChr(TZelArg Code, TZelResult R);
void CalcLength(TZelArg Text, TZelResult R);
void CalcUpper(TZelArg Text, TZelResult R);
void CalcLower(TZelArg Text, TZelResult R);
void CalcPos(TZelArg Sub, TZelArg Text, TZelResult R);
void CalcScan(TZelArg Sub, TZelArg Text, TZelResult R);
void CalcLeftStr(TZelArg Text, TZelArg N, TZelResult R);
void CalcRightStr(TZelArg Text, TZelArg N, TZelResult R);
void CalcFillStr(TZelArg Text, TZelArg Fill, TZelArg N, TZelResult R);
void CalcNTimes(TZelArg Text, TZelArg N, TZelResult R);
// A null Old or New leaves Text unchanged.
void CalcExchange(TZelArg Text, TZelArg Old, TZelArg New, TZelResult R);
void CalcHexStr(TZelArg Value, TZelArg Digits, TZelResult R);
// Count may be absent (nullptr): to the end.
void CalcSubString(TZelArg Text, TZelArg Start, const TZelArg* Count, TZelResult R);
void CalcTrim(TZelArg Text, TZelArg TrimChar, bool Leading, bool Trailing, TZelResult R);
void CalcTrimBoth(TZelArg Text, TZelArg TrimChar, TZelResult R);
void CalcTrimLeading(TZelArg Text, TZelArg TrimChar, TZelResult R);
void CalcTrimTrailing(TZelArg Text, TZelArg TrimChar, TZelResult R);

// Dates and times. The current date and time are read once per call from the
// process clock (`Now`, replaceable by tests).
void CalcCurrentDate(TZelResult R);
void CalcCurrentTime(TZelResult R);
void CalcCurrentTimeStamp(TZelResult R);
// A date argument may also be a time stamp (its date part); a time argument
// may be a time stamp (its milliseconds).
void CalcYearOfDate(TZelArg Date, TZelResult R);
void CalcMonthOfDate(TZelArg Date, TZelResult R);
void CalcDayOfDate(TZelArg Date, TZelResult R);
void CalcWeek(TZelArg Date, TZelResult R);
void CalcWeekDayNo(TZelArg Date, TZelResult R);  // Monday 1 .. Sunday 7
void CalcWeekDayName(TZelArg Date, TZelResult R);
void CalcHour(TZelArg Time, TZelResult R);
void CalcMinute(TZelArg Time, TZelResult R);
void CalcSecond(TZelArg Time, TZelResult R);
void CalcMillisecond(TZelArg Time, TZelResult R);
void CalcCombineDateTime(TZelArg Date, TZelArg Time, TZelResult R);
// Engine error 137 for an invalid date, 140 for an invalid time.
void CalcMakeDate(TZelArg Year, TZelArg Month, TZelArg Day, TZelResult R);
void CalcMakeTime(TZelArg Hour, TZelArg Minute, TZelArg Second, TZelArg Millisecond, TZelResult R);
void CalcMakeDateTime(TZelArg Year, TZelArg Month, TZelArg Day, TZelArg Hour, TZelArg Minute, TZelArg Second,
                      TZelArg Millisecond, TZelResult R);
// Precision 0 or null shows seconds; it is kept within 2..4.
void CalcTimeStr(TZelArg Time, TZelArg Precision, TZelResult R);
void CalcDateStr(TZelArg Date, TZelResult R);
void CalcDateTimeStr(TZelArg TimeStamp, TZelArg Precision, TZelResult R);
// A version-4 GUID from the operating system's random source.
void CalcNewGuid(TZelResult R);

namespace zel {
// A new version-4 GUID (the engine's field order).
TGUID NewRandomGuid();
}  // namespace zel
