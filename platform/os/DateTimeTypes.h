// The platform's two date-and-time representations and the conversions
// between them.
//
// `TDateTime` is a double: the integer part counts days since 1899-12-30, the
// fraction is the time of day. Dates before 1899-12-30 are negative; their
// fraction still counts forwards from midnight (-1.25 is 1899-12-29 06:00).
//
// `TTimeStamp` splits the same moment into whole milliseconds since midnight
// and a day number counted from 0001-01-01 as day 1. Data sets hand date-time
// fields over as `TimeStampToMSecs` of a time stamp, date fields as the
// stamp's `Date` and time fields as its `Time`.
//
// Every conversion checks its range: a value that names no valid moment
// raises `EConvertError`, it is never wrapped around.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/os/Exceptions.h"

using TDateTime = double;

struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight, 0 .. 86399999
  int32_t Date = 0;  // days since 0001-01-01, plus 1
  bool operator==(const TTimeStamp&) const = default;
};

constexpr int32_t HoursPerDay = 24;
constexpr int32_t MinsPerDay = HoursPerDay * 60;
constexpr int32_t SecsPerDay = MinsPerDay * 60;
constexpr int32_t MSecsPerDay = SecsPerDay * 1000;
// `TTimeStamp.Date` of 1899-12-30, the day `TDateTime` counts from.
constexpr int32_t DateDelta = 693594;

// The range a `TDateTime` may take: 0001-01-01 to 9999-12-31 23:59:59.999.
constexpr double MinDateTime = -693593.0;
constexpr double MaxDateTime = 2958465.99999999;

TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& value);
// Date * 86400000 + Time, as a double (exact for every valid stamp).
double TimeStampToMSecs(const TTimeStamp& value);
// The inverse: a positive, whole number of milliseconds.
TTimeStamp MSecsToTimeStamp(double msecs);

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Calendar (proleptic Gregorian, years 1..9999) and clock parts.
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& value);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
// 1 = Sunday .. 7 = Saturday, as the platform numbers weekdays.
int DayOfWeek(TDateTime value);

// The current local date and time, today's date, and the time of day. The
// clock can be replaced (tests, golden report files); an empty function
// restores the system clock. Returns the previous source.
TDateTime Now();
TDateTime Date();
TDateTime Time();

namespace os {
using NowSource = std::function<TDateTime()>;
NowSource SetNowSource(NowSource source);
}  // namespace os
