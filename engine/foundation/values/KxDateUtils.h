// Dates, times and time stamps in the engine's own compact forms.
//
// The engine never stores the run-time library's floating-point date. It keeps
//   - a date as a packed 32-bit value  year << 9 | month << 5 | day  (0 = no
//     date); packed values order chronologically, so they compare as integers;
//   - an engine day number for arithmetic: day 1 is 1 January of year 0 in the
//     proleptic Gregorian calendar, where year 0 is a leap year (day 367 is
//     1 January of year 1);
//   - a time as milliseconds (32-bit) or 100-ns ticks (64-bit) since midnight;
//   - a time stamp as a packed date plus milliseconds (`TZelTimeStamp`).
// Index keys and record fields hold these forms, so the arithmetic here must
// stay exact. The text forms come in two kinds: the fixed "Std" forms used
// inside the engine, and display forms chosen by two unit settings
// (`SetDateTimeFormats`). Parsers report 0 for success and 1 for an error and
// never raise; display formatting of a time of 24:00 or more raises the
// conversion error, as the platform does for a time it cannot encode.
#pragma once

#include <cstdint>

#include "platform/os/DateTimeTypes.h"
#include "platform/os/FormatSettings.h"
#include "platform/os/OsString.h"

// A packed date and milliseconds since midnight; 8 bytes, stored as is.
struct TZelTimeStamp {
  int32_t Date = 0;
  int32_t Time = 0;
};

// ---- packed dates and day numbers -----------------------------------------

int32_t EncodePackedDate(int Y, int M, int D);
// The packed value of a valid date of the years 1..9999, else -1.
int32_t TryEncodePackedDate(int Y, int M, int D);
// Splits the bit fields; 0 gives (0, 1, 0).
void DecodePackedDate(int32_t P, int& Y, int& M, int& D);
int YearOfPackedDate(int32_t P);
int MonthOfPackedDate(int32_t P);
int DayOfPackedDate(int32_t P);

// IsLeapYear and DaysInMonth (0 for a month outside 1..12) come from the
// platform's date unit.
int LeapDaysBefore(int Y);

int32_t PackedDateToDays(int32_t P);
int32_t DaysToPackedDate(int32_t N);
int32_t TodayPackedDate();

int32_t TimeStampDateToDays(int32_t D);  // + 366
int32_t DaysToTimeStampDate(int32_t N);  // - 366, at least 1

// The platform's long day name (English): ((N + 5) mod 7) + 1, 1 = Sunday.
String DayNameOfDays(int32_t N);
int32_t ThursdayOfWeek(int32_t N);
// ISO 8601 week number 1..53; 0 for P <= 0.
int IsoWeekOfPackedDate(int32_t P);

// ---- times ------------------------------------------------------------------

constexpr int32_t kMsPerDay = 86400000;
constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerMinute = 600000000;
constexpr int64_t kTicksPerHour = 36000000000;
constexpr int64_t kTicksPerDay = 864000000000;

int32_t TryEncodeTimeMs(int H, int N, int S, int Z);
void SplitTimeMs(int32_t Ms, int& H, int& N, int& S, int& Z);
void SplitTimeTicks(int64_t T, int& H, int& N, int& S, int& Z, int& Rest100ns);
int HoursOfTicks(int64_t T);
int MinutesOfTicks(int64_t T);
int SecondsOfTicks(int64_t T);
int MillisecondsOfTicks(int64_t T);
int64_t MsToTicks(int32_t Ms);
int32_t TicksToMs(int64_t T);
int64_t MinutesToTicks(double X);
double TicksToMinutes(int64_t T);
int64_t TicksToMinutesInt(int64_t T);
int64_t CurrentTimeTicks();
// Adds X minutes and wraps into one day, 0 <= result < one day.
int64_t AddMinutesToTimeTicks(double X, int64_t T);

// ---- time stamps ------------------------------------------------------------

TZelTimeStamp MakeZelTimeStamp(int32_t Date, int32_t Ms);
TZelTimeStamp DaysTicksToZelTimeStamp(int32_t N, int64_t T);
TZelTimeStamp TimeTicksToZelTimeStamp(int64_t T);
TZelTimeStamp EngineDaysToZelTimeStamp(double X);
double ZelTimeStampToEngineDays(const TZelTimeStamp& S);
// Raises EConvertError for a value outside the years 1..9999 (or not finite).
TZelTimeStamp DateTimeToZelTimeStamp(TDateTime X);
// Raises EConvertError when the date is not a valid one.
TDateTime ZelTimeStampToDateTime(const TZelTimeStamp& S);
TZelTimeStamp TimeStampToZelTimeStamp(const TTimeStamp& TS, bool RoundToSeconds);
TTimeStamp ZelTimeStampToTimeStamp(const TZelTimeStamp& S);
// -1, 0, 1; both times must lie in 0..86,399,999 (EKxPreconditionFailed).
int CompareTimeStamps(const TZelTimeStamp& A, const TZelTimeStamp& B);
TZelTimeStamp AddMsToZelTimeStamp(const TZelTimeStamp& S, int64_t Ms);
int64_t ZelTimeStampDiffMs(const TZelTimeStamp& A, const TZelTimeStamp& B);

// ---- text forms -------------------------------------------------------------

// Display patterns in the platform's date-time notation.
String DatePattern();
String TimePattern(int Precision);
int DateFormatCode();
int TimeFormatCode();
void SetDateTimeFormats(int DateCode, int TimeCode);

String PackedDateToStrStd(int32_t P);  // dd.mm.yyyy, empty for year 0
String PackedDateToStr(int32_t P);     // display form, empty when not encodable
String TimeTicksToStr(int Precision, int64_t T);
String TimeMsToStrStd(int32_t Ms, int Precision);
String TimeMsToStr(int32_t Ms, int Precision);
String ZelTimeStampToStrStd(const TZelTimeStamp& S, int Precision);
String ZelTimeStampToStr(const TZelTimeStamp& S, int Precision);

// 0 on success, 1 on an error (outputs are left as far as the parse got).
int StrToPackedDate(std::u16string_view Text, int32_t& P);
int StrToTimeMs(std::u16string_view Text, int32_t& Ms);
int StrToTimeTicks(std::u16string_view Text, int64_t& T);
int StrToZelTimeStamp(std::u16string_view Text, TZelTimeStamp& S);

namespace zel {

// A broken-down date and time for formatting.
using DateTimeParts = os::DateTimeParts;

// The platform settings the date-time patterns are formatted with. They are
// fixed, not read from the machine or the process's display settings, so
// every machine writes the same text: "." and ":" as separators, English
// day and month names, "AM"/"PM".
const TFormatSettings& EngineDateTimeSettings();

// The run-time library's encode/decode of its floating date.
bool TryEncodeDateTime(int Y, int M, int D, int H, int N, int S, int Z, TDateTime& out);
// Raises EConvertError outside the years 1..9999.
DateTimeParts DecodeDateTime(TDateTime X);

// The platform's Round: to nearest, halves to the even neighbour.
double RoundHalfEven(double x);

}  // namespace zel
