/*
 * Converts between TDateTime doubles, TTimeStamp pairs and calendar parts, and supplies the
 * current time. Dates are encoded and decoded through day counts from 0001-01-01, using two
 * civil-calendar helpers. DateTimeToTimeStamp is the one place that splits a TDateTime, so
 * DecodeDate, DecodeTime and DayOfWeek share its range checks and its rounding. Now reads a
 * replaceable clock kept behind a mutex and falls back to the local system clock.
 */
#include "platform/os/DateTimeTypes.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>

#include "platform/os/OsFormat.h"

namespace {

// Days from 0001-01-01 (day 0) to the given civil date, proleptic Gregorian.
int64_t DaysFromCivil(int y, int m, int d) {
  // Shift the year so it starts in March: the leap day is then the last day.
  y -= m <= 2;
  const int64_t era = y / 400;  // y >= 0 here for years 1..9999
  const int64_t yoe = y - era * 400;
  // Day of the March-based year: March maps to 0 and February to 11, and (153 * mp + 2) / 5 gives
  // each month's first day. Check: 0001-01-01 gives y = 0, doy = 306 and a result of 0.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 306 = days from 0000-03-01 to 0001-01-01.
  return era * 146097 + doe - 306;
}

// Inverse of DaysFromCivil, with day 0 as 0001-01-01. The yoe line removes the leap days of each
// 4-, 100- and 400-year cycle before it divides by 365.
void CivilFromDays(int64_t days, int& y, int& m, int& d) {
  days += 306;
  const int64_t era = days / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so they add one back to the year.
  y = int(yoe + era * 400 + (m <= 2));
}

[[noreturn]] void InvalidDateTime(TDateTime value) {
  throw EConvertError(os::Format(u"%g is not a valid date and time", value));
}

std::mutex& NowMutex() {
  static std::mutex m;
  return m;
}

os::NowSource& NowFn() {
  static os::NowSource fn;
  return fn;
}

TDateTime SystemNow() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  // The milliseconds come from the epoch count, because time_t carries only whole seconds.
  int ms = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&t, &local);
  // A leap second (tm_sec 60) is clamped to 59, because EncodeTime rejects seconds above 59.
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), ms);
}

}  // namespace

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  // A day of slack on each side lets values just outside the range pass this coarse test; the
  // check on the day number below is the exact one.
  if (!std::isfinite(value) || value < MinDateTime - 1 || value > MaxDateTime + 1)
    InvalidDateTime(value);
  double whole = std::trunc(value);
  int64_t date = int64_t(whole) + DateDelta;
  // Taking the absolute value makes negative dates count forwards from midnight: -1.25 gives day
  // 693593 (1899-12-29) and 21600000 ms (06:00).
  int64_t time = std::llround(std::fabs(value - whole) * MSecsPerDay);
  if (time >= MSecsPerDay) {  // a fraction that rounds up to the next midnight
    time -= MSecsPerDay;
    date += 1;
  }
  if (date < 1 || date > DateDelta + int64_t(MaxDateTime)) InvalidDateTime(value);
  return TTimeStamp{int32_t(time), int32_t(date)};
}

TDateTime TimeStampToDateTime(const TTimeStamp& value) {
  if (value.Time < 0 || value.Time >= MSecsPerDay || value.Date <= 0)
    throw EConvertError(
        os::Format(u"'%d.%d' is not a valid timestamp", int(value.Date), int(value.Time)));
  double days = double(int64_t(value.Date) - DateDelta);
  double fraction = double(value.Time) / MSecsPerDay;
  // Undoes the split in DateTimeToTimeStamp: a negative day subtracts the fraction, so Date 693593
  // with 21600000 ms gives -1.25 again.
  return days >= 0 ? days + fraction : days - fraction;
}

double TimeStampToMSecs(const TTimeStamp& value) {
  return double(value.Date) * MSecsPerDay + double(value.Time);
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  if (!std::isfinite(msecs) || msecs <= 0 || msecs >= double(INT32_MAX) * MSecsPerDay)
    throw EConvertError(os::Format(u"%g is not a valid number of milliseconds", msecs));
  // Example: 86400001 ms gives Time 1 and Date 1, which is 0001-01-01 00:00:00.001.
  int64_t ms = std::llround(msecs);
  return TTimeStamp{int32_t(ms % MSecsPerDay), int32_t(ms / MSecsPerDay)};
}

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& value) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  // DaysFromCivil counts 1899-12-30 as 693593, one less than DateDelta, so that date encodes as 0.
  value = double(DaysFromCivil(year, month, day) - (DateDelta - 1));
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime v;
  if (!TryEncodeDate(year, month, day, v))
    throw EConvertError(
        os::Format(u"%d-%d-%d is not a valid date", year, month, day));
  return v;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& value) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 ||
      msec > 999)
    return false;
  // Example: 12:00:00.000 is 43200000 ms, which gives 0.5.
  value = double(((hour * 60 + min) * 60 + sec) * 1000 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime v;
  if (!TryEncodeTime(hour, min, sec, msec, v))
    throw EConvertError(
        os::Format(u"%d:%d:%d.%d is not a valid time", hour, min, sec, msec));
  return v;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  TTimeStamp ts = DateTimeToTimeStamp(value);
  // Time stamp dates start at 1, while the civil helper starts at 0.
  CivilFromDays(int64_t(ts.Date) - 1, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  int32_t t = DateTimeToTimeStamp(value).Time;
  msec = t % 1000;
  t /= 1000;
  sec = t % 60;
  t /= 60;
  min = t % 60;
  hour = t / 60;
}

// Date 1 (0001-01-01) is a Monday, giving 1 % 7 + 1 = 2. DateDelta 693594 gives 7, a Saturday.
int DayOfWeek(TDateTime value) { return DateTimeToTimeStamp(value).Date % 7 + 1; }

TDateTime Now() {
  os::NowSource fn;
  {
    std::lock_guard<std::mutex> lock(NowMutex());
    fn = NowFn();
  }
  // The source is copied under the lock and called after the lock is released, so a source that
  // calls SetNowSource does not block on the same mutex.
  return fn ? fn() : SystemNow();
}

TDateTime Date() { return std::trunc(Now()); }

TDateTime Time() {
  TDateTime now = Now();
  // The absolute value gives the time of day for negative dates too, because their fraction also
  // counts forwards.
  return std::fabs(now - std::trunc(now));
}

namespace os {

NowSource SetNowSource(NowSource source) {
  std::lock_guard<std::mutex> lock(NowMutex());
  NowSource old = std::move(NowFn());
  NowFn() = std::move(source);
  return old;
}

}  // namespace os
