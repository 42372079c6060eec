/*
 * Tests the calendar and clock helpers. Dates are packed as year, month and day in one integer.
 * Day numbers count from 1 January of year 0. Times are held as milliseconds or finer ticks. The
 * tests also cover text forms under the unit's date and time format codes and conversion to the
 * platform's floating date-time. Each test checks outputs and return codes on valid, boundary and
 * invalid input, where the parsers answer 0 for success and 1 for an error. Tests that change the
 * format codes run under the DisplayFormats fixture, which saves both codes before the test body
 * and restores them afterwards so later tests see the original settings.
 */
#include "engine/foundation/values/KxDateUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/os/Exceptions.h"
#include "engine/foundation/KxUtils.h"

namespace {

// Goes through EncodePackedDate, so the layout asserted in PackedDates.Layout applies to every
// date built here.
int32_t Date(int y, int m, int d) { return EncodePackedDate(y, m, d); }

// Restores the unit's format codes, which some tests change.
class DisplayFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    // Captured before the test body calls SetDateTimeFormats, so TearDown can put back whatever
    // codes were active.
    savedDate_ = DateFormatCode();
    savedTime_ = TimeFormatCode();
  }
  void TearDown() override { SetDateTimeFormats(savedDate_, savedTime_); }

 private:
  // The initial 3s are never used, because SetUp overwrites both fields before any test runs.
  int savedDate_ = 3, savedTime_ = 3;
};

// ---- packed dates and day numbers ---------------------------------------------------

TEST(PackedDates, Layout) {
  EXPECT_EQ(Date(2024, 2, 29), (2024 << 9) | (2 << 5) | 29);
  // The year is shifted left by 9 and the month by 5, with the day in the low bits, so year 1,
  // month 1, day 1 gives 512 + 32 + 1 = 545.
  EXPECT_EQ(Date(1, 1, 1), 545);
  int y, m, d;
  DecodePackedDate(0, y, m, d);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(d, 0);
  DecodePackedDate(Date(9999, 12, 31), y, m, d);
  // Folding the three parts into one number checks the top of the range in a single assertion:
  // 9999, 12, 31 must give 99991231.
  EXPECT_EQ(y * 10000 + m * 100 + d, 99991231);
  EXPECT_EQ(YearOfPackedDate(Date(1899, 12, 30)), 1899);
  EXPECT_EQ(MonthOfPackedDate(Date(1899, 12, 30)), 12);
  EXPECT_EQ(DayOfPackedDate(Date(1899, 12, 30)), 30);
  // The year sits in the highest bits, then the month, then the day, so plain integer order is
  // calendar order.
  EXPECT_LT(Date(2023, 12, 31), Date(2024, 1, 1));  // chronological as integers
}

TEST(PackedDates, ValidationAndLeapYears) {
  // Invalid input answers -1 instead of throwing. Years 0 and 10000 are refused, as are 29
  // February in 1900 (a century not divisible by 400) and in year 5.
  EXPECT_EQ(TryEncodePackedDate(2000, 2, 29), Date(2000, 2, 29));
  EXPECT_EQ(TryEncodePackedDate(2024, 2, 29), Date(2024, 2, 29));
  EXPECT_EQ(TryEncodePackedDate(1900, 2, 29), -1);
  EXPECT_EQ(TryEncodePackedDate(5, 2, 29), -1);
  EXPECT_EQ(TryEncodePackedDate(0, 1, 1), -1);
  EXPECT_EQ(TryEncodePackedDate(10000, 1, 1), -1);
  EXPECT_EQ(TryEncodePackedDate(2020, 13, 1), -1);
  EXPECT_EQ(TryEncodePackedDate(2020, 4, 31), -1);
  EXPECT_EQ(TryEncodePackedDate(2020, 1, 0), -1);
  // IsLeapYear applies the Gregorian rule on its own, so year 0 counts as leap even though
  // TryEncodePackedDate refuses that year.
  EXPECT_TRUE(IsLeapYear(0));
  EXPECT_TRUE(IsLeapYear(400));
  EXPECT_FALSE(IsLeapYear(100));
  EXPECT_EQ(DaysInMonth(2023, 2), 28);
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(LeapDaysBefore(0), 0);
  EXPECT_EQ(LeapDaysBefore(1), 1);  // year 0 is a leap year
  // For years 0 through 2000 this is year 0, plus 500 multiples of 4 in 1..2000, minus 20
  // centuries, plus 5 multiples of 400, which is 486.
  EXPECT_EQ(LeapDaysBefore(2001), 1 + 500 - 20 + 5);
}

TEST(PackedDates, DayNumberBoundaries) {
  // Day 1 is 1 January of year 0. Year 0 has 366 days, so 1 January of year 1 is day 367 and day
  // 366 is the last day of year 0.
  EXPECT_EQ(PackedDateToDays(Date(0, 1, 1)), 1);
  EXPECT_EQ(PackedDateToDays(Date(1, 1, 1)), 367);
  EXPECT_EQ(DaysToPackedDate(366), Date(0, 12, 31));
  EXPECT_EQ(DaysToPackedDate(367), Date(1, 1, 1));
  // Zero maps to zero in both directions and stands for "no date".
  EXPECT_EQ(DaysToPackedDate(0), 0);
  EXPECT_EQ(PackedDateToDays(0), 0);
  EXPECT_EQ(DaysToPackedDate(-367), Date(1, 1, 1));  // the sign is dropped
  // Platform time-stamp day 1 is day number 367. A day inside year 0, such as 5, comes back as 1,
  // the first platform day.
  EXPECT_EQ(TimeStampDateToDays(1), 367);
  EXPECT_EQ(DaysToTimeStampDate(367), 1);
  EXPECT_EQ(DaysToTimeStampDate(5), 1);
  // Unvalidated months 13..15 cannot read outside the month table.
  EXPECT_EQ(PackedDateToDays(Date(2020, 15, 1)), PackedDateToDays(Date(2020, 12, 1)) + 31);
}

TEST(PackedDates, EveryDayOfTheRangeRoundTrips) {
  // Walk the calendar from 1 January of year 0 to 31 December 9999 with a
  // day counter of our own: the packed date and the day number must map onto
  // each other exactly, and packed dates must grow with the days.
  int32_t n = 0;
  int32_t previous = 0;
  int failures = 0;
  // Failures are capped at five so one systematic error does not flood the output with millions of
  // messages.
  for (int y = 0; y <= 9999 && failures < 5; ++y) {
    for (int m = 1; m <= 12; ++m) {
      // The month lengths are computed here independently of DaysInMonth, so a fault there cannot
      // hide itself.
      int days = (m == 2) ? ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0 ? 29 : 28)
                          : (m == 4 || m == 6 || m == 9 || m == 11 ? 30 : 31);
      for (int d = 1; d <= days; ++d) {
        ++n;
        int32_t p = Date(y, m, d);
        // All three are checked for each day: forward mapping, backward mapping and strictly
        // rising packed values.
        if (PackedDateToDays(p) != n || DaysToPackedDate(n) != p || p <= previous) {
          ADD_FAILURE() << y << "-" << m << "-" << d << " day " << n;
          ++failures;
        }
        previous = p;
      }
    }
  }
  EXPECT_EQ(n, PackedDateToDays(Date(9999, 12, 31)));
  // Ten thousand years of 365 days gives 3,650,000, plus 2500 - 100 + 25 = 2425 leap days, for
  // 3,652,425.
  EXPECT_EQ(n, 3652425);  // 10,000 Gregorian years, year 0 included
}

TEST(PackedDates, TextRoundTripsAcrossTheRange) {
  auto check = [](int32_t p) {
    String text = PackedDateToStrStd(p);
    int32_t back = -1;
    ASSERT_EQ(StrToPackedDate(text, back), 0) << os::StringToUtf8(text);
    ASSERT_EQ(back, p) << os::StringToUtf8(text);
  };
  int32_t first = PackedDateToDays(Date(1, 1, 1)), last = PackedDateToDays(Date(9999, 12, 31));
  // Stepping 37 days at a time samples every day-of-month and month position across the whole
  // range with roughly 98,700 checks instead of all of them.
  for (int32_t n = first; n <= last; n += 37) check(DaysToPackedDate(n));
  // Each listed year is covered day by day: the first year, plain leap years, centuries with and
  // without a leap day, and the last leap year and last year of the range.
  for (int y : {1, 4, 100, 400, 1600, 1899, 1900, 2000, 2024, 9996, 9999})
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= DaysInMonth(y, m); ++d) check(Date(y, m, d));
  // The fixed form is two-digit day, two-digit month and four-digit year joined by dots, and
  // packed 0 gives empty text.
  EXPECT_EQ(PackedDateToStrStd(Date(2024, 2, 29)), u"29.02.2024");
  EXPECT_EQ(PackedDateToStrStd(Date(1, 1, 1)), u"01.01.0001");
  EXPECT_EQ(PackedDateToStrStd(0), u"");
}

TEST(PackedDates, WeeksAndDayNames) {
  // 1 January 2021 is a Friday, so it belongs to week 53 of 2020. Tuesday 31 December 2024 belongs
  // to week 1 of 2025.
  EXPECT_EQ(IsoWeekOfPackedDate(Date(2021, 1, 1)), 53);
  EXPECT_EQ(IsoWeekOfPackedDate(Date(2024, 12, 31)), 1);
  EXPECT_EQ(IsoWeekOfPackedDate(Date(2008, 12, 29)), 1);
  EXPECT_EQ(IsoWeekOfPackedDate(Date(2020, 12, 31)), 53);
  EXPECT_EQ(IsoWeekOfPackedDate(Date(2024, 6, 15)), 24);
  // Zero and negative packed values answer week 0 rather than failing.
  EXPECT_EQ(IsoWeekOfPackedDate(0), 0);
  EXPECT_EQ(IsoWeekOfPackedDate(-5), 0);
  // Under ISO 8601, 4 January always lies in week 1, so this checks every year of the range.
  for (int y = 1; y <= 9999; ++y) ASSERT_EQ(IsoWeekOfPackedDate(Date(y, 1, 4)), 1) << y;
  // Day 1 is a Saturday. Negative numbers keep the cycle going backwards: day 0 is a Friday and
  // day -3 a Tuesday.
  EXPECT_EQ(DayNameOfDays(1), u"Saturday");
  EXPECT_EQ(DayNameOfDays(PackedDateToDays(Date(2024, 1, 5))), u"Friday");
  EXPECT_EQ(DayNameOfDays(-3), u"Tuesday");
  // Weeks run Monday to Sunday. For Sunday, day 2, the week's Monday is day -4 and its Thursday is
  // day -1.
  EXPECT_EQ(ThursdayOfWeek(3), 6);  // Monday 3 January of year 0
  EXPECT_EQ(ThursdayOfWeek(2), -1);  // Sunday belongs to the week before
}

TEST(PackedDates, Today) {
  // Because the clock moves on, only validity and a lower bound on the year are asserted.
  int32_t today = TodayPackedDate();
  int y, m, d;
  DecodePackedDate(today, y, m, d);
  EXPECT_EQ(TryEncodePackedDate(y, m, d), today);
  EXPECT_GE(y, 2024);
}

// ---- times ------------------------------------------------------------------------------

TEST(Times, EncodingAndSplitting) {
  // 23 h, 59 min, 59 s and 999 ms add up to 86,399,999 ms, the last millisecond of the day. Any
  // component past its range answers -1.
  EXPECT_EQ(TryEncodeTimeMs(23, 59, 59, 999), 86399999);
  EXPECT_EQ(TryEncodeTimeMs(24, 0, 0, 0), -1);
  EXPECT_EQ(TryEncodeTimeMs(1, 60, 0, 0), -1);
  EXPECT_EQ(TryEncodeTimeMs(1, 0, 0, 1000), -1);
  int h, n, s, z, rest;
  // 45,296,789 ms splits as 43,200,000 for 12 h, 2,040,000 for 34 min, 56,000 for 56 s and 789 ms.
  SplitTimeMs(45296789, h, n, s, z);
  EXPECT_EQ(h, 12);
  EXPECT_EQ(n, 34);
  EXPECT_EQ(s, 56);
  EXPECT_EQ(z, 789);
  // A tick is 1/10,000 ms (1.5 minutes is 900,000,000 ticks). The 1234 extra ticks are below one
  // millisecond, so they come back in rest and TicksToMs drops them.
  int64_t t = MsToTicks(45296789) + 1234;
  SplitTimeTicks(t, h, n, s, z, rest);
  EXPECT_EQ(h, 12);
  EXPECT_EQ(n, 34);
  EXPECT_EQ(s, 56);
  EXPECT_EQ(z, 789);
  EXPECT_EQ(rest, 1234);
  EXPECT_EQ(TicksToMs(t), 45296789);
  EXPECT_EQ(MinutesToTicks(1.5), 900000000);
  EXPECT_DOUBLE_EQ(TicksToMinutes(900000000), 1.5);
  // The integer form truncates 1.5 minutes to 1.
  EXPECT_EQ(TicksToMinutesInt(900000000), 1);
  int64_t now = CurrentTimeTicks();
  EXPECT_GE(now, 0);
  EXPECT_LE(now, kTicksPerDay);
}

TEST(Times, AddMinutesWrapsIntoOneDay) {
  // Results wrap modulo one day. For example, -2881 minutes from midnight is two whole days back
  // plus one more minute, which gives 23:59. Likewise 3000 minutes is 2880 plus 120.
  EXPECT_EQ(AddMinutesToTimeTicks(-1, 0), 1439 * kTicksPerMinute);
  EXPECT_EQ(AddMinutesToTimeTicks(1, 1439 * kTicksPerMinute), 0);
  EXPECT_EQ(AddMinutesToTimeTicks(-1440, 0), 0);
  EXPECT_EQ(AddMinutesToTimeTicks(-2881, 0), 1439 * kTicksPerMinute);
  EXPECT_EQ(AddMinutesToTimeTicks(3000, 0), (3000 - 2880) * kTicksPerMinute);
  EXPECT_EQ(AddMinutesToTimeTicks(0.5, 0), 30 * kTicksPerSecond);
}

struct TimeCase {
  const char16_t* text;
  int result;
  int32_t ms;
};

TEST(Times, ParsingTable) {
  // 24:00 is accepted as exactly one full day of milliseconds, but anything later is not. On the
  // 12-hour clock, 12 AM is hour 0, hours 0 and above 12 are refused, and exactly one space must
  // come before the AM/PM marker.
  const TimeCase cases[] = {
      {u"24:00", 0, 86400000},
      {u"24:01", 1, 0},
      {u"24:00:00.001", 1, 0},
      {u"23:59:59.999", 0, 86399999},
      {u"12:30 AM", 0, 30 * 60000},
      {u"12:00 PM", 0, 12 * 3600000},
      {u"1:15 pm", 0, 13 * 3600000 + 15 * 60000},
      {u"11:59:60 PM", 1, 0},
      {u"13:00 PM", 1, 0},
      {u"0:30 AM", 1, 0},
      {u"10:00  AM", 1, 0},
      {u"10:00AM", 1, 0},
      {u"10:15:30.250", 0, 36930250},
      {u"1:2:3.5", 0, 3723005},  // the fraction counts whole milliseconds
      {u"7", 0, 7 * 3600000},
      {u"", 0, 0},
      {u"10:60", 1, 0},
      {u"x", 1, 0},
      {u"99999:00", 1, 0},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.text));
    int32_t ms = -1;
    EXPECT_EQ(StrToTimeMs(c.text, ms), c.result);
    EXPECT_EQ(ms, c.result == 0 ? c.ms : -1);  // left alone on an error
    int64_t ticks = -1;
    // The tick parser must agree on the result code and return the same time scaled by
    // kTicksPerMs.
    EXPECT_EQ(StrToTimeTicks(c.text, ticks), c.result);
    if (c.result == 0) {
      EXPECT_EQ(ticks, int64_t(c.ms) * kTicksPerMs);
    }
  }
}

// ---- time stamps ----------------------------------------------------------------------------

TEST(TimeStamps, Arithmetic) {
  TZelTimeStamp feb1 = MakeZelTimeStamp(Date(2023, 2, 1), 12 * 3600000);
  TZelTimeStamp jan31 = MakeZelTimeStamp(Date(2023, 1, 31), 12 * 3600000);
  // The difference is signed and crosses the month end as one full day.
  EXPECT_EQ(ZelTimeStampDiffMs(feb1, jan31), 86400000);
  EXPECT_EQ(ZelTimeStampDiffMs(jan31, feb1), -86400000);

  // Subtracting 1 ms from midnight borrows a day, and 2024 being a leap year makes the previous
  // day 29 February.
  TZelTimeStamp s = AddMsToZelTimeStamp(MakeZelTimeStamp(Date(2024, 3, 1), 0), -1);
  EXPECT_EQ(s.Date, Date(2024, 2, 29));
  EXPECT_EQ(s.Time, 86399999);
  s = AddMsToZelTimeStamp(MakeZelTimeStamp(Date(2023, 12, 31), 86399999), 1);
  EXPECT_EQ(s.Date, Date(2024, 1, 1));
  EXPECT_EQ(s.Time, 0);
  // The 366 days back cross 29 February 2024, which lands exactly on 1 March 2023.
  s = AddMsToZelTimeStamp(MakeZelTimeStamp(Date(2024, 3, 1), 0), -int64_t(kMsPerDay) * 366);
  EXPECT_EQ(s.Date, Date(2023, 3, 1));
  EXPECT_EQ(s.Time, 0);

  EXPECT_EQ(CompareTimeStamps(feb1, jan31), 1);
  EXPECT_EQ(CompareTimeStamps(jan31, feb1), -1);
  EXPECT_EQ(CompareTimeStamps(feb1, feb1), 0);
  EXPECT_EQ(CompareTimeStamps(MakeZelTimeStamp(5, 1), MakeZelTimeStamp(5, 2)), -1);
  // A time equal to a full day, or a negative time, breaks a precondition. The exception names the
  // function in its message.
  try {
    CompareTimeStamps(MakeZelTimeStamp(5, kMsPerDay), feb1);
    FAIL();
  } catch (const EKxPreconditionFailed& e) {
    EXPECT_EQ(e.Message(), u"Invalid time stamp in CompareTimeStamps");
  }
  EXPECT_THROW(CompareTimeStamps(feb1, MakeZelTimeStamp(5, -1)), EKxPreconditionFailed);
}

TEST(TimeStamps, ConversionsToDaysTicksAndThePlatformForms) {
  // The 5 ticks below one millisecond are dropped from the time.
  TZelTimeStamp s = DaysTicksToZelTimeStamp(367, kTicksPerHour + 5);
  EXPECT_EQ(s.Date, Date(1, 1, 1));
  EXPECT_EQ(s.Time, 3600000);
  s = TimeTicksToZelTimeStamp(kTicksPerMinute);
  EXPECT_EQ(s.Date, 0);
  EXPECT_EQ(s.Time, 60000);
  // The integer part is the day number and the fraction is a share of the day, so .5 is 43,200,000
  // ms. Values far out of range throw EConvertError.
  s = EngineDaysToZelTimeStamp(367.5);
  EXPECT_EQ(s.Date, Date(1, 1, 1));
  EXPECT_EQ(s.Time, 43200000);
  EXPECT_DOUBLE_EQ(ZelTimeStampToEngineDays(s), 367.5);
  EXPECT_THROW(EngineDaysToZelTimeStamp(1e12), EConvertError);
  EXPECT_THROW(MinutesToTicks(std::numeric_limits<double>::infinity()), EConvertError);

  // Platform value 0.0 is 30 December 1899. At -1.25 the whole part moves back one day and the
  // quarter day still adds 6 hours.
  s = DateTimeToZelTimeStamp(0.0);
  EXPECT_EQ(s.Date, Date(1899, 12, 30));
  EXPECT_EQ(s.Time, 0);
  s = DateTimeToZelTimeStamp(-1.25);
  EXPECT_EQ(s.Date, Date(1899, 12, 29));
  EXPECT_EQ(s.Time, 6 * 3600000);
  EXPECT_DOUBLE_EQ(ZelTimeStampToDateTime(s), -1.25);
  s = DateTimeToZelTimeStamp(45296.5);
  EXPECT_EQ(s.Date, Date(2024, 1, 5));
  EXPECT_EQ(s.Time, 43200000);
  EXPECT_DOUBLE_EQ(ZelTimeStampToDateTime(s), 45296.5);
  // A stamp without a date converts to its time fraction alone.
  EXPECT_DOUBLE_EQ(ZelTimeStampToDateTime(MakeZelTimeStamp(0, 43200000)), 0.5);
  EXPECT_THROW(ZelTimeStampToDateTime(MakeZelTimeStamp(Date(2023, 2, 30), 0)), EConvertError);
  EXPECT_THROW(DateTimeToZelTimeStamp(1e10), EConvertError);
  EXPECT_THROW(DateTimeToZelTimeStamp(std::numeric_limits<double>::quiet_NaN()), EConvertError);
  // The boundaries of the platform's range.
  s = DateTimeToZelTimeStamp(-693593.0);
  EXPECT_EQ(s.Date, Date(1, 1, 1));
  // 0.999 of a day is 86,313,600 ms.
  s = DateTimeToZelTimeStamp(2958465.999);
  EXPECT_EQ(s.Date, Date(9999, 12, 31));
  EXPECT_EQ(s.Time, 86313600);
  // The first day has times too: before the epoch the fraction counts forwards.
  s = DateTimeToZelTimeStamp(-693593.5);
  EXPECT_EQ(s.Date, Date(1, 1, 1));
  EXPECT_EQ(s.Time, 43200000);
  // A value just short of year 10000 that rounds onto it has no packed date.
  EXPECT_THROW(DateTimeToZelTimeStamp(std::nextafter(2958466.0, 0.0)), EConvertError);
  // One day before 1 January of year 1 has no packed form, so the conversion throws.
  EXPECT_THROW(DateTimeToZelTimeStamp(-693594.0), EConvertError);

  TTimeStamp ts;
  ts.Date = 1;
  ts.Time = 1500;
  // Platform date 1 is 1 January of year 1. With true the 1500 ms time comes back as 2000.
  s = TimeStampToZelTimeStamp(ts, false);
  EXPECT_EQ(s.Date, Date(1, 1, 1));
  EXPECT_EQ(s.Time, 1500);
  EXPECT_EQ(TimeStampToZelTimeStamp(ts, true).Time, 2000);
  TTimeStamp back = ZelTimeStampToTimeStamp(s);
  EXPECT_EQ(back.Date, 1);
  EXPECT_EQ(back.Time, 1500);
  EXPECT_EQ(ZelTimeStampToTimeStamp(MakeZelTimeStamp(0, 7)).Date, 0);
}

struct StampCase {
  const char16_t* text;
  int result;
  int32_t date;
  int32_t time;
};

TEST(TimeStamps, ParsingTable) {
  // Text holding only a time gets date 545, which is 1 January of year 1. A leading blank or
  // underscore fails without writing either field. A bad date still sets Time to 0 while Date
  // keeps its old value, and a bad time keeps the parsed date; the -7 starting values show which
  // field was written.
  const StampCase cases[] = {
      {u"10:15", 0, 545, 36900000},
      {u"2020-01-05", 0, Date(2020, 1, 5), 0},
      {u"2020-01-05 10:15:00", 0, Date(2020, 1, 5), 36900000},
      {u"05.01.2020_10:15", 0, Date(2020, 1, 5), 36900000},
      {u"1/5/20 10:15 PM", 0, Date(2020, 1, 5), 22 * 3600000 + 15 * 60000},
      {u" 10:15", 1, -7, -7},
      {u"_10:15", 1, -7, -7},
      {u"2020-13-01 10:00", 1, -7, 0},
      {u"2020-01-05 25:00", 1, Date(2020, 1, 5), -7},
  };
  for (const StampCase& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.text));
    TZelTimeStamp s{-7, -7};
    EXPECT_EQ(StrToZelTimeStamp(c.text, s), c.result);
    EXPECT_EQ(s.Date, c.date);
    EXPECT_EQ(s.Time, c.time);
  }
}

struct DateCase {
  const char16_t* text;
  int result;
  int32_t date;
};

TEST(DateTexts, ParsingTable) {
  // Two-digit years 00 to 29 become 20xx and 30 to 99 become 19xx. An empty text succeeds with
  // packed 0.
  const DateCase cases[] = {
      {u"31.12.29", 0, Date(2029, 12, 31)},
      {u"1.1.30", 0, Date(1930, 1, 1)},
      {u"1.1.99", 0, Date(1999, 1, 1)},
      {u"1.1.0099", 0, Date(99, 1, 1)},  // four digits: no widening
      {u"0005-02-29", 1, 0},
      {u"29.02.2000", 0, Date(2000, 2, 29)},
      {u"29.02.1900", 1, 0},
      {u"31.04.2020", 1, 0},
      {u"2020-1-5x", 1, 0},
      {u"2020-02-30", 1, 0},
      {u"12/31/2020", 0, Date(2020, 12, 31)},
      {u"2020-12-31", 0, Date(2020, 12, 31)},
      {u"9999-12-31", 0, Date(9999, 12, 31)},
      {u"10000-01-01", 1, 0},
      {u"65536-1-1", 1, 0},  // a long digit run must not wrap round to a year
      {u"2020-00-10", 1, 0},
      {u"32.01.2020", 1, 0},
      {u"", 0, 0},
      {u"2020.01", 1, 0},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.text));
    // On error the expected 0 equals the starting value, so an output left untouched passes.
    int32_t p = c.result == 0 ? -7 : 0;
    EXPECT_EQ(StrToPackedDate(c.text, p), c.result);
    EXPECT_EQ(p, c.date);
  }
}

// ---- display forms ----------------------------------------------------------------------------

TEST_F(DisplayFormats, DatePatterns) {
  // Codes 0 to 3 and -1 each pick a pattern. An unknown code such as 7, like an invalid date,
  // gives empty text.
  int32_t p = Date(2020, 1, 5);
  struct Case {
    int code;
    const char16_t* text;
  } cases[] = {{0, u"05.01.2020"}, {1, u"5.01.20"}, {2, u"1/5/20"}, {3, u"2020-01-05"},
               {-1, u"2020.01.05"}, {7, u""}};
  for (const Case& c : cases) {
    SetDateTimeFormats(c.code, 3);
    EXPECT_EQ(PackedDateToStr(p), c.text) << c.code;
  }
  SetDateTimeFormats(3, 3);
  EXPECT_EQ(PackedDateToStr(0), u"");
  EXPECT_EQ(PackedDateToStr(Date(2023, 2, 30)), u"");
  // The display forms with four-digit years read back.
  for (int code : {0, 3}) {
    // Only codes 0 and 3 write four-digit years. The two-digit forms could not read year 1 back.
    SetDateTimeFormats(code, 3);
    for (int32_t d : {Date(1, 1, 1), Date(2024, 2, 29), Date(9999, 12, 31)}) {
      int32_t back = 0;
      EXPECT_EQ(StrToPackedDate(PackedDateToStr(d), back), 0);
      EXPECT_EQ(back, d);
    }
  }
}

TEST_F(DisplayFormats, TimePatterns) {
  // The time is 13:05:09.007. Precision 1 to 4 shows hours, minutes, seconds and milliseconds,
  // larger values stop at milliseconds, and 0 gives empty text.
  const int32_t t = 13 * 3600000 + 5 * 60000 + 9 * 1000 + 7;
  struct Case {
    int code;
    int precision;
    const char16_t* text;
  } cases[] = {
      {0, 1, u"13"},           {0, 2, u"13:05"},         {0, 3, u"13:05:09"},       {0, 4, u"13:05:09.007"},
      {1, 4, u"13:05:09,007"}, {1, 2, u"13:05"},         {2, 1, u"1 pm"},           {2, 2, u"1:05 pm"},
      {2, 4, u"1:05:09.007 pm"}, {3, 2, u"13:05"},       {3, 9, u"13:05:09.007"},   {-1, 2, u"13:05"},
      {-1, 3, u"13:05:09"},    {3, 0, u""},
  };
  for (const Case& c : cases) {
    SetDateTimeFormats(3, c.code);
    EXPECT_EQ(TimeMsToStr(t, c.precision), c.text) << c.code << "/" << c.precision;
  }
  SetDateTimeFormats(3, 2);
  // On the 12-hour clock, hour 0 shows as 12 am and noon as 12 pm. Times outside one day throw.
  EXPECT_EQ(TimeMsToStr(30 * 60000, 2), u"12:30 am");
  EXPECT_EQ(TimeMsToStr(12 * 3600000, 1), u"12 pm");
  EXPECT_THROW(TimeMsToStr(kMsPerDay, 2), EConvertError);
  EXPECT_THROW(TimeMsToStr(-1, 2), EConvertError);
}

TEST_F(DisplayFormats, FixedTimeAndStampTexts) {
  const int32_t t = 10 * 3600000 + 15 * 60000 + 7;
  // Here the precision comes first. A tick count of -1 gives empty text, while a full day throws.
  EXPECT_EQ(TimeTicksToStr(1, MsToTicks(t)), u"10");
  EXPECT_EQ(TimeTicksToStr(2, MsToTicks(t)), u"10:15");
  EXPECT_EQ(TimeTicksToStr(3, MsToTicks(t)), u"10:15:00");
  EXPECT_EQ(TimeTicksToStr(4, MsToTicks(t)), u"10:15:00.007");
  EXPECT_EQ(TimeTicksToStr(6, MsToTicks(t)), u"10:15:00.007");
  EXPECT_EQ(TimeTicksToStr(0, MsToTicks(t)), u"");
  EXPECT_EQ(TimeTicksToStr(2, -1), u"");
  EXPECT_THROW(TimeTicksToStr(2, kTicksPerDay), EConvertError);
  EXPECT_EQ(TimeMsToStrStd(t, 2), u"10:15");

  TZelTimeStamp noDate = MakeZelTimeStamp(0, t);
  // The display form needs a date and answers empty text without one, while the fixed form falls
  // back to the time alone.
  EXPECT_EQ(ZelTimeStampToStr(noDate, 2), u"");
  EXPECT_EQ(ZelTimeStampToStrStd(noDate, 2), u"10:15");
  TZelTimeStamp s = MakeZelTimeStamp(Date(2020, 1, 5), t);
  EXPECT_EQ(ZelTimeStampToStrStd(s, 2), u"05.01.2020_10:15");
  SetDateTimeFormats(3, 3);
  EXPECT_EQ(ZelTimeStampToStr(s, 2), u"2020-01-05 10:15");
  SetDateTimeFormats(0, 0);
  EXPECT_EQ(ZelTimeStampToStr(s, 2), u"05.01.2020_10:15");
  // The fixed form reads back.
  TZelTimeStamp back;
  // At precision 4 the fixed form keeps milliseconds, so the read-back stamp is exact.
  EXPECT_EQ(StrToZelTimeStamp(ZelTimeStampToStrStd(s, 4), back), 0);
  EXPECT_EQ(back.Date, s.Date);
  EXPECT_EQ(back.Time, s.Time);
}

TEST(FormatDateTime, PlatformTokens) {
  zel::DateTimeParts p;
  p.Year = 2024;
  p.Month = 3;
  p.Day = 7;
  p.Hour = 9;
  p.Minute = 5;
  p.Second = 3;
  p.Millisecond = 45;
  // DayOfWeek 5 produces Thursday in the names below, so counting starts at 1 for Sunday.
  p.DayOfWeek = 5;
  // In these cases the slash is replaced by the settings' dot, quoted text is copied without its
  // quotes, c writes the full date and time, and t writes the short time.
  struct Case {
    const char16_t* pattern;
    const char16_t* text;
  } cases[] = {
      {u"d/m/yy", u"7.3.24"},
      {u"dd mm yyyy", u"07 03 2024"},
      {u"ddd dddd mmm mmmm", u"Thu Thursday Mar March"},
      {u"h:m:s", u"9:5:3"},  // m right after an hour is the minute
      {u"hh:nn:ss.zzz", u"09:05:03.045"},
      {u"z", u"45"},
      {u"h am/pm", u"9 am"},
      {u"hh a/p", u"09 a"},
      {u"\"d\"d 'x'", u"d7 x"},
      {u"yyyy\"-\"mm", u"2024-03"},
      {u"c", u"2024.03.07 9:05:03"},
      {u"t", u"9:05"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, p, zel::EngineDateTimeSettings()), c.text) << os::StringToUtf8(c.pattern);
  p.Hour = 21;
  // The case of AM/PM in the pattern carries into the output, and ampm takes the settings'
  // upper-case marker.
  EXPECT_EQ(FormatDateTime(u"h AM/PM", p, zel::EngineDateTimeSettings()), u"9 PM");
  EXPECT_EQ(FormatDateTime(u"hh ampm", p, zel::EngineDateTimeSettings()), u"09 PM");
  p.Hour = 0;
  EXPECT_EQ(FormatDateTime(u"h am/pm", p, zel::EngineDateTimeSettings()), u"12 am");
}

TEST(FormatDateTime, RoundsHalvesToEven) {
  EXPECT_EQ(zel::RoundHalfEven(2.5), 2.0);
  EXPECT_EQ(zel::RoundHalfEven(3.5), 4.0);
  // The half rounds towards the even neighbour 0, keeping the sign; == treats -0.0 and 0.0 as
  // equal.
  EXPECT_EQ(zel::RoundHalfEven(-0.5), -0.0);
  EXPECT_EQ(zel::RoundHalfEven(1.4), 1.0);
}

}  // namespace
