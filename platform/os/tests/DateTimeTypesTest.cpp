/*
 * Checks the conversions between TDateTime, time stamps and milliseconds, the rejection of invalid
 * values, weekdays, and the replaceable clock behind Now, Date and Time.
 */
#include "platform/os/DateTimeTypes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

TEST(DateTimeTypes, TimeStampRoundTripsAcrossTheRange) {
  struct Case {
    int y, m, d, h, n, s, z;
    int32_t stampDate;  // 0 = not checked
  } cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, DateDelta},
      {1, 1, 1, 0, 0, 0, 0, 1},
      {9999, 12, 31, 23, 59, 59, 999, 0},
      {2000, 2, 29, 12, 0, 0, 0, 0},
      {1899, 12, 29, 6, 0, 0, 0, DateDelta - 1},  // before the epoch: negative
      {2014, 3, 5, 10, 20, 30, 456, 0},
  };
  for (const auto& c : cases) {
    // The time's sign follows the day number, so a date before the epoch gets its time subtracted;
    // the epoch day itself encodes as 0 and adds.
    TDateTime dt = EncodeDate(c.y, c.m, c.d) + (EncodeDate(c.y, c.m, c.d) < 0 ? -1 : 1) *
                                                     EncodeTime(c.h, c.n, c.s, c.z);
    TTimeStamp ts = DateTimeToTimeStamp(dt);
    if (c.stampDate) {
      EXPECT_EQ(ts.Date, c.stampDate) << c.y;
    }
    // Time is milliseconds since midnight: 10:20:30.456 gives 37230456.
    EXPECT_EQ(ts.Time, ((c.h * 60 + c.n) * 60 + c.s) * 1000 + c.z) << c.y;
    TTimeStamp back = MSecsToTimeStamp(TimeStampToMSecs(ts));
    EXPECT_EQ(back, ts) << c.y;
    int y, m, d, h, n, s, z;
    DecodeDate(TimeStampToDateTime(ts), y, m, d);
    DecodeTime(TimeStampToDateTime(ts), h, n, s, z);
    EXPECT_EQ((std::array{y, m, d, h, n, s, z}), (std::array{c.y, c.m, c.d, c.h, c.n, c.s, c.z}));
  }
  // -1.25 is 1899-12-29 06:00: the fraction counts forwards from midnight.
  EXPECT_EQ(DateTimeToTimeStamp(-1.25), (TTimeStamp{6 * 3600000, DateDelta - 1}));
  // The stamp is {Time, Date}, so {1, 2} is two days plus 1 ms.
  EXPECT_DOUBLE_EQ(TimeStampToMSecs(TTimeStamp{1, 2}), 2.0 * MSecsPerDay + 1);
}

TEST(DateTimeTypes, FractionRoundingUpCarriesIntoTheNextDay) {
  // 1e-10 of a day is under 0.01 ms, so the time rounds up to a full day and carries into time 0
  // of the next day.
  TTimeStamp ts = DateTimeToTimeStamp(1.0 - 1e-10);
  EXPECT_EQ(ts, (TTimeStamp{0, DateDelta + 1}));
}

TEST(DateTimeTypes, InvalidValuesRaise) {
  // 2013 has no February 29; year 0 and hour 24 are out of range, as are a stamp time of
  // MSecsPerDay and a stamp date of 0.
  EXPECT_THROW(EncodeDate(2013, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(DateTimeToTimeStamp(1e12), EConvertError);
  EXPECT_THROW(DateTimeToTimeStamp(std::nan("")), EConvertError);
  EXPECT_THROW(TimeStampToDateTime(TTimeStamp{MSecsPerDay, 5}), EConvertError);
  EXPECT_THROW(TimeStampToDateTime(TTimeStamp{0, 0}), EConvertError);
  EXPECT_THROW(MSecsToTimeStamp(-5), EConvertError);
  TDateTime v;
  // 1900 is a century not divisible by 400, so it has no February 29; 2000 does.
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, v));
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, v));
}

TEST(DateTimeTypes, WeekdaysAndInjectedClock) {
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2014, 3, 5)), 4);    // Wednesday
  // SetNowSource answers the previous source, restored afterwards so Now reads the real clock
  // again.
  auto old = os::SetNowSource([] { return EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 5, 0); });
  EXPECT_EQ(Date(), EncodeDate(2020, 1, 2));
  EXPECT_NEAR(Time(), EncodeTime(3, 4, 5, 0), 1e-9);
  os::SetNowSource(old);
  EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}

}  // namespace
