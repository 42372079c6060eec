/*
 * Tests the engine's date, time and time-stamp types through the shared TZelDataType interface. It
 * covers nulls and bounds, storage that depends on precision, the result types of arithmetic,
 * conversions to numbers and texts, typed accessors, and comparison across types. The fixture
 * fetches nullable variants of five types once per test in SetUp. The helpers Text and Calc reduce
 * each check to strings, so the case tables read as plain text. Every engine value lives in a
 * TZelValueGuard bound to its type and is written through that type before it is read.
 */
#include "engine/foundation/values/ZelDateTimeType.h"

#include <gtest/gtest.h>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/testsupport/ZelTestSupport.h"

namespace {

using namespace zel;
using T = TZelDataType;

class DateTimeTypes : public zeltest::EngineTest {
 protected:
  void SetUp() override {
    // The base fixture's SetUp runs before any type is fetched, so its setup is in place when
    // GetDataType is called.
    zeltest::EngineTest::SetUp();
    date_ = T::GetDataType(ctDate, true, 6);
    time_ = T::GetDataType(ctTime, true, 6);
    stamp_ = T::GetDataType(ctTimeStamp, true, 6);
    integer_ = T::GetDataType(ctInteger, true, 6);
    float_ = T::GetDataType(ctFloat, true, 6);
  }
  void TearDown() override { zeltest::EngineTest::TearDown(); }

  // Returns the value's text form via the out-parameter of ConvertToString, so tests can compare
  // against literal strings.
  String Text(const T* Type, const TZelDataValue& V) {
    String s;
    Type->ConvertToString(V, s);
    return s;
  }

  // Result of Type1 op Type2 on values given as texts, as text.
  String Calc(TZelDataBinaryOperator Op, const T* T1, const String& A, const T* T2, const String& B) {
    // A null result type means the operator is not defined for this pair of types, for example
    // Date multiplied by Integer. The operands are then never parsed.
    const T* r = T::GetResultDataType(Op, T1, T2);
    if (!r) return u"<none>";
    TZelValueGuard a(T1), b(T2), out(r);
    T1->ConvertFromString(a.Value, A);
    T2->ConvertFromString(b.Value, B);
    T::Calculate(Op, T1, a.Value, T2, b.Value, r, out.Value);
    // The SQL name of the result type is put in front of the value, so one string checks both the
    // chosen type and the value, for example "Date 01.03.2014".
    return r->SqlName() + u" " + Text(r, out.Value);
  }

  // Each type below is fetched in SetUp as a nullable variant.
  const T* date_;
  const T* time_;
  const T* stamp_;
  const T* integer_;
  const T* float_;
};

TEST_F(DateTimeTypes, NullsAndBounds) {
  TZelValueGuard v(date_);
  // On a nullable date, SetDate with 0 gives a null. The non-nullable date below instead uses 0 as
  // its non-null minimum.
  date_->SetDate(v.Value, 0);
  EXPECT_TRUE(date_->IsNull(v.Value));
  const T* fixed = T::GetDataType(ctDate, false, 3);
  TZelValueGuard f(fixed);
  fixed->GetMinimum(f.Value);
  EXPECT_FALSE(fixed->IsNull(f.Value));
  EXPECT_EQ(fixed->GetDate(f.Value), 0);

  struct Case {
    const T* Type;
    const char16_t* Default;
    const char16_t* Maximum;
  } cases[] = {
      {date_, u"01.01.0001", u"31.12.9999"},
      {time_, u"00:00:00.000", u"23:59:59.999"},
      {stamp_, u"01.01.0001_00:00:00.000", u"31.12.9999_23:59:59.999"},
      {T::GetDateTimeType(ctTime, false, 6, int16_t(2)), u"00:00", u"23:59"},
  };
  for (const Case& c : cases) {
    TZelValueGuard x(c.Type);
    c.Type->GetDefault(x.Value);
    EXPECT_EQ(Text(c.Type, x.Value), c.Default);
    c.Type->GetMaximum(x.Value);
    EXPECT_EQ(Text(c.Type, x.Value), c.Maximum);
    // Only nullable types are expected to report null as their minimum. A fixed type's minimum is
    // a real value, as checked above.
    if (c.Type->Nullable()) {
      c.Type->GetMinimum(x.Value);
      EXPECT_TRUE(c.Type->IsNull(x.Value));
    }
  }

  // A time stamp is null as all zeros, a time by its indicator.
  TZelValueGuard s(stamp_), t(time_);
  stamp_->SetNull(s.Value);
  // Only the first 8 bytes of the stored value are compared against zeros.
  EXPECT_EQ(std::vector<uint8_t>(s.Value.Data, s.Value.Data + 8), std::vector<uint8_t>(8, 0));
  // A non-zero time is stored first, so IsNull can pass only if SetNull overrides it.
  time_->SetTime(t.Value, 5 * kTicksPerMinute);
  time_->SetNull(t.Value);
  EXPECT_TRUE(time_->IsNull(t.Value));
  // The non-nullable variant must reject SetNull with an EZelEngine that names the type.
  const T* fixedTime = time_->GetNullableType(false);
  TZelValueGuard ft(fixedTime);
  try {
    fixedTime->SetNull(ft.Value);
    FAIL() << "no exception";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Message(), u"\"Time\" does not accept NULL values");
  }
}

TEST_F(DateTimeTypes, StoredTimesFollowThePrecision) {
  const T* p2 = T::GetDateTimeType(ctTime, true, 5, int16_t(2));
  const T* p4 = T::GetDateTimeType(ctTime, true, 5, int16_t(4));
  // The stored size grows with precision: 3 bytes at precision 2, 5 bytes at precision 4.
  EXPECT_EQ(p2->DataSize(), 3);
  EXPECT_EQ(p4->DataSize(), 5);
  TZelValueGuard a(p2), b(p4);
  p2->ConvertFromString(a.Value, u"10:30:59");
  // The exact stored bytes are checked. The text form below shows that the seconds are dropped on
  // store.
  EXPECT_EQ(std::vector<uint8_t>(a.Value.Data, a.Value.Data + 3), (std::vector<uint8_t>{0x76, 0x02, 0x01}));
  EXPECT_EQ(Text(p2, a.Value), u"10:30");
  p4->ConvertFromString(b.Value, u"10:30:15.250");
  EXPECT_EQ(Text(p4, b.Value), u"10:30:15.250");
  // Comparison works across precisions: 10:30 is less than 10:30:15.250.
  EXPECT_EQ(T::Compare(a.Value, p2, b.Value, p4, 0), cmpLess);
  // Precisions keep their variants and give the super type.
  EXPECT_EQ(static_cast<const TZelDateTimeType*>(p2->GetNullableType(false))->Precision(), 2);
  EXPECT_EQ(T::GetSuperType(p2, p4), p4);
  EXPECT_EQ(T::GetSuperType(p4, p2), p4);
  // Per these assertions, a level-5 Date combined with the precision-2 Time widens to a nullable
  // level-6 TimeStamp with precision 4.
  const T* super = T::GetSuperType(T::GetDataType(ctDate, false, 5), p2);
  ASSERT_NE(super, nullptr);
  EXPECT_EQ(super->ColumnType(), ctTimeStamp);
  EXPECT_EQ(super->Level(), 6);
  EXPECT_TRUE(super->Nullable());
  EXPECT_EQ(static_cast<const TZelDateTimeType*>(super)->Precision(), 4);
  // A nullable and a non-nullable date give the nullable one as their super type.
  EXPECT_EQ(T::GetSuperType(date_, T::GetDataType(ctDate, false, 6)), date_);
}

TEST_F(DateTimeTypes, Arithmetic) {
  // The cases below show the following rules. Numbers added to a time count minutes: 23:30 plus 45
  // wraps to 00:15, and 10:00 plus 0.5 gives 10:00:30. On dates and stamps, numbers count days:
  // 01.03.2014 minus 1.5 days is 27.02.2014 12:00. Date minus Date gives whole days as Integer, 2
  // across the leap day of 2000. Stamp minus Date gives fractional days as DOUBLE. Time minus Time
  // gives DOUBLE minutes: 10:30 minus 10:00:30 is 29.5.
  struct Case {
    TZelDataBinaryOperator Op;
    const T* A;
    const char16_t* AText;
    const T* B;
    const char16_t* BText;
    const char16_t* Expect;
  } cases[] = {
      {dboMinus, stamp_, u"01.03.2014_00:00", float_, u"1.5", u"TimeStamp 27.02.2014_12:00:00.000"},
      {dboPlus, stamp_, u"28.02.2014_23:00", float_, u"0.125", u"TimeStamp 01.03.2014_02:00:00.000"},
      {dboPlus, date_, u"28.02.2014", integer_, u"1", u"Date 01.03.2014"},
      {dboMinus, date_, u"01.01.2014", integer_, u"1", u"Date 31.12.2013"},
      {dboPlus, date_, u"28.02.2014", float_, u"0.5", u"TimeStamp 28.02.2014_12:00:00.000"},
      {dboPlus, stamp_, u"28.02.2014_10:00", integer_, u"2", u"TimeStamp 02.03.2014_10:00:00.000"},
      {dboPlus, time_, u"23:30", integer_, u"45", u"Time 00:15:00.000"},
      {dboMinus, time_, u"00:10", integer_, u"20", u"Time 23:50:00.000"},
      {dboPlus, time_, u"10:00", float_, u"0.5", u"Time 10:00:30.000"},
      {dboMinus, date_, u"01.03.2000", date_, u"28.02.2000", u"Integer 2"},
      {dboMinus, date_, u"01.03.2001", date_, u"28.02.2001", u"Integer 1"},
      {dboMinus, stamp_, u"02.03.2014_06:00", date_, u"01.03.2014", u"DOUBLE 1.25"},
      {dboMinus, time_, u"10:30", time_, u"10:00:30", u"DOUBLE 29.5"},
      {dboPlus, integer_, u"1", date_, u"01.01.2014", u"<none>"},
      {dboPlus, date_, u"01.01.2014", date_, u"01.01.2014", u"<none>"},
      {dboMultiply, date_, u"01.01.2014", integer_, u"2", u"<none>"},
  };
  for (const Case& c : cases) {
    // Each failure is tagged with the operand texts and the operator's numeric value.
    SCOPED_TRACE(os::StringToUtf8(c.AText) + " " + std::to_string(c.Op) + " " + os::StringToUtf8(c.BText));
    EXPECT_EQ(os::StringToUtf8(Calc(c.Op, c.A, c.AText, c.B, c.BText)), os::StringToUtf8(c.Expect));
  }
  // Null operands give null.
  TZelValueGuard a(date_), b(integer_), r(date_);
  date_->SetNull(a.Value);
  integer_->SetInteger(b.Value, 1);
  // Calculate is called directly with a null date, and the result is expected to be null.
  T::Calculate(dboPlus, date_, a.Value, integer_, b.Value, date_, r.Value);
  EXPECT_TRUE(date_->IsNull(r.Value));
}

TEST_F(DateTimeTypes, ConversionsBetweenTimesAndNumbers) {
  TZelValueGuard t(time_), n(integer_);
  time_->ConvertFromString(t.Value, u"10:30");
  // 10:30 converts to 630, the number of minutes since midnight.
  T::Convert(t.Value, n.Value, time_, integer_, true);
  EXPECT_EQ(integer_->GetInteger(n.Value), 630);
  TZelValueGuard back(time_);
  T::Convert(n.Value, back.Value, integer_, time_, true);
  EXPECT_EQ(Text(time_, back.Value), u"10:30:00.000");
  // The same integer-to-time conversion throws when the last argument is false.
  EXPECT_THROW(T::Convert(n.Value, back.Value, integer_, time_, false), EZelEngine);

  // Minutes are taken as a signed 16-bit number.
  TZelValueGuard d(float_);
  float_->SetDouble(d.Value, 90.25);
  // The fractional part of 90.25 minutes becomes 15 seconds, giving 01:30:15.
  T::Convert(d.Value, back.Value, float_, time_, true);
  EXPECT_EQ(Text(time_, back.Value), u"01:30:15.000");

  // A day number converts to a date and back; a time stamp's days keep the
  // time as a fraction.
  TZelValueGuard day(date_), s(stamp_), f(float_);
  date_->ConvertFromString(day.Value, u"29.02.2000");
  // The date's day number is kept, so the stamp check below can use it as a base without fixing
  // its value.
  T::Convert(day.Value, n.Value, date_, integer_, true);
  int64_t number = integer_->GetInteger(n.Value);
  TZelValueGuard day2(date_);
  T::Convert(n.Value, day2.Value, integer_, date_, true);
  EXPECT_EQ(Text(date_, day2.Value), u"29.02.2000");
  stamp_->ConvertFromString(s.Value, u"29.02.2000_18:00");
  T::Convert(s.Value, f.Value, stamp_, float_, false);
  // 18:00 is three quarters of a day, so the float is the day number plus 0.75.
  EXPECT_EQ(float_->GetDouble(f.Value), double(number) + 0.75);
  TZelValueGuard s2(stamp_);
  T::Convert(f.Value, s2.Value, float_, stamp_, false);
  // Converting the float back must give a stamp equal to the original.
  EXPECT_EQ(T::Compare(s.Value, stamp_, s2.Value, stamp_, 0), cmpEqual);
}

TEST_F(DateTimeTypes, TextsAndTheirErrors) {
  struct Case {
    const T* Type;
    const char16_t* Text;
    const char16_t* Expect;  // text form, or the error message
  } cases[] = {
      {date_, u"31.12.29", u"31.12.2029"},
      {date_, u"2014-03-01", u"01.03.2014"},
      {date_, u"31.04.2020", u"\"31.04.2020\" is not a valid date"},
      {time_, u"1:2:3.5", u"01:02:03.005"},
      {time_, u"3:15 PM", u"15:15:00.000"},
      {time_, u"25:00", u"\"25:00\" is not a valid time"},
      {stamp_, u"10:15", u"01.01.0001_10:15:00.000"},
      {stamp_, u"01.03.2014 23:59:59.999", u"01.03.2014_23:59:59.999"},
      {stamp_, u"_10:15", u"\"_10:15\" is not a valid time stamp"},
  };
  for (const Case& c : cases) {
    TZelValueGuard v(c.Type);
    String out;
    try {
      c.Type->ConvertFromString(v.Value, c.Text);
      out = Text(c.Type, v.Value);
    } catch (const EConvertError& e) {
      out = e.Message();
    }
    EXPECT_EQ(out, c.Expect) << os::StringToUtf8(c.Text);
  }
}

TEST_F(DateTimeTypes, AccessorsFollowTheValuesTypeWord) {
  TZelValueGuard d(date_), s(stamp_), t(time_);
  date_->ConvertFromString(d.Value, u"01.03.2014");
  stamp_->ConvertFromString(s.Value, u"01.03.2014_10:00");
  TZelTimeStamp ts;
  date_->GetTimeStamp(d.Value, ts);
  EXPECT_EQ(ts.Date, EncodePackedDate(2014, 3, 1));
  // A date read as a time stamp has a zero time part.
  EXPECT_EQ(ts.Time, 0);
  EXPECT_EQ(stamp_->GetDate(s.Value), EncodePackedDate(2014, 3, 1));
  EXPECT_EQ(stamp_->GetTime(s.Value), 600 * kTicksPerMinute);
  // A date rejects time accessors, and a time rejects date accessors and the time-stamp read.
  EXPECT_THROW(date_->GetTime(d.Value), Exception);
  EXPECT_THROW(date_->SetTime(d.Value, 0), Exception);
  time_->SetTime(t.Value, 1);
  EXPECT_THROW(time_->GetDate(t.Value), Exception);
  try {
    time_->GetTimeStamp(t.Value, ts);
    FAIL() << "no exception";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Message(), u"Type mismatch: Time->DateTime");
  }
  // A time stamp takes a date and a time as parts of its value.
  stamp_->SetDate(s.Value, EncodePackedDate(2020, 1, 2));
  EXPECT_EQ(Text(stamp_, s.Value), u"02.01.2020_00:00:00.000");
  // After SetTime, the date part reads 0, so SetTime here does not keep the date stored by the
  // SetDate just before it.
  stamp_->SetTime(s.Value, 90 * kTicksPerMinute);
  EXPECT_EQ(stamp_->GetDate(s.Value), 0);
  EXPECT_EQ(stamp_->GetTime(s.Value), 90 * kTicksPerMinute);

}

// A date and a time stamp compare as two time stamps, the date standing for
// its midnight, whichever of them is asked: the order of a comparison must
// not depend on the side a value stands on.
TEST_F(DateTimeTypes, DatesAndTimeStampsCompareTheSameBothWays) {
  struct Case {
    const char16_t* Date;
    const char16_t* Stamp;
    // The expected code is written from the date's point of view.
    int DateVsStamp;
  } cases[] = {
      {u"01.03.2014", u"01.03.2014_10:00", cmpLess},
      {u"01.03.2014", u"01.03.2014_00:00", cmpEqual},
      {u"02.03.2014", u"01.03.2014_23:59:59.999", cmpGreater},
      {u"01.03.2014", u"28.02.2014_10:00", cmpGreater},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.Date) + " vs " + os::StringToUtf8(c.Stamp));
    TZelValueGuard d(date_), s(stamp_);
    date_->ConvertFromString(d.Value, c.Date);
    stamp_->ConvertFromString(s.Value, c.Stamp);
    EXPECT_EQ(T::Compare(d.Value, date_, s.Value, stamp_, 0), c.DateVsStamp);
    // The mirrored expectation is 4 minus the code. This relies on the comparison constants being
    // laid out so that the subtraction swaps less and greater and leaves equal unchanged.
    EXPECT_EQ(T::Compare(s.Value, stamp_, d.Value, date_, 0), 4 - c.DateVsStamp);
  }
}

}  // namespace
