/*
 * Checks date and time formatting and parsing, float masks and money under the default settings,
 * which the tests call Hungarian, and under the English ones, and the replacing of the process's
 * default settings.
 */
#include "platform/os/FormatSettings.h"

#include <gtest/gtest.h>

namespace {

// The default-constructed settings are the ones these tests treat as Hungarian.
TFormatSettings Hungarian() { return TFormatSettings(); }

TEST(FormatSettings, FormatDateTimeTokens) {
  // Tokens are case-insensitive, text in single or double quotes is copied as it stands, "c" is
  // the short date then the long time, and an empty format acts as "c".
  TDateTime dt = EncodeDate(2014, 3, 5) + EncodeTime(14, 7, 9, 45);
  TFormatSettings hu = Hungarian();
  TFormatSettings en = TFormatSettings::English();
  struct Case {
    const char16_t* format;
    const TFormatSettings* settings;
    const char16_t* expected;
  } cases[] = {
      {u"dd.mm.yyyy", &hu, u"05.03.2014"},
      {u"d.m.yy", &hu, u"5.3.14"},
      {u"hh:nn:ss.zzz", &hu, u"14:07:09.045"},
      {u"h:mm", &hu, u"14:07"},  // m after h is minutes
      {u"dd.mm.yyyy_hh:nn:ss.zzz", &hu, u"05.03.2014_14:07:09.045"},
      {u"c", &hu, u"2014. 03. 05. 14:07:09"},
      {u"c", &en, u"3/5/2014 2:07:09 PM"},
      {u"dddd, mmmm d", &en, u"Wednesday, March 5"},
      {u"ddd mmm", &hu, u"Sze márc."},
      {u"h:nn am/pm", &en, u"2:07 pm"},
      {u"hh a/p", &en, u"02 p"},
      {u"'day' d \"at\" h", &hu, u"day 5 at 14"},
      {u"YYYY-MM-DD", &hu, u"2014-03-05"},
      {u"", &hu, u"2014. 03. 05. 14:07:09"},
      // A run of one letter is one token, however long.
      {u"yyyyyy", &hu, u"2014"},
      {u"hhh:nnn", &hu, u"14:07"},
      {u"zzzz", &hu, u"045"},
      {u"ddddddd", &en, u"Wednesday, March 5, 2014"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDateTime(c.format, dt, *c.settings), c.expected) << os::StringToUtf8(c.format);
  // Parts without a known day of the week write no day name.
  os::DateTimeParts parts;
  parts.Year = 2014;
  parts.Month = 3;
  parts.Day = 5;
  // Only "dddd" is left out, so the space and the day remain.
  EXPECT_EQ(FormatDateTime(u"dddd d", parts, en), u" 5");
  // An empty format writes nothing here, unlike with a full TDateTime.
  EXPECT_EQ(FormatDateTime(u"", parts, en), u"");
  // "c" leaves out a midnight time.
  EXPECT_EQ(FormatDateTime(u"c", EncodeDate(2014, 3, 5), hu), u"2014. 03. 05.");
}

TEST(FormatSettings, ParsesDatesAndTimesInTheSettingsOrder) {
  // Dates are read in the order the settings give: year first for Hungarian, month first for
  // English; "14" reads as 2014 and PM adds 12 hours.
  TFormatSettings hu = Hungarian();
  TFormatSettings en = TFormatSettings::English();
  struct Case {
    const char16_t* text;
    const TFormatSettings* settings;
    bool ok;
    TDateTime expected;
  } cases[] = {
      {u"2014. 03. 05.", &hu, true, EncodeDate(2014, 3, 5)},
      {u"2014.3.5", &hu, true, EncodeDate(2014, 3, 5)},
      {u"2014-03-05 10:20", &hu, true, EncodeDate(2014, 3, 5) + EncodeTime(10, 20, 0, 0)},
      {u"3/5/2014", &en, true, EncodeDate(2014, 3, 5)},
      {u"3/5/14 2:07:09 PM", &en, true, EncodeDate(2014, 3, 5) + EncodeTime(14, 7, 9, 0)},
      {u"10:20:30.456", &hu, true, EncodeTime(10, 20, 30, 456)},
      {u"2014.02.30", &hu, false, 0},
      {u"2014.03.05 25:00", &hu, false, 0},
      {u"hello", &hu, false, 0},
      {u"", &hu, false, 0},
      {u"2014.03.05 10:20 x", &hu, false, 0},
  };
  for (const auto& c : cases) {
    // v starts at -1 and is compared only when the parse succeeds.
    TDateTime v = -1;
    // A day or hour out of range, or trailing text, makes the whole parse fail.
    EXPECT_EQ(TryStrToDateTime(c.text, v, *c.settings), c.ok) << os::StringToUtf8(c.text);
    if (c.ok) {
      EXPECT_NEAR(v, c.expected, 1e-9) << os::StringToUtf8(c.text);
    }
  }
  // StrToDate raises EConvertError where TryStrToDateTime answers false.
  EXPECT_THROW(StrToDate(u"x", hu), EConvertError);
  EXPECT_NEAR(StrToTime(u"1:02 PM", en), EncodeTime(13, 2, 0, 0), 1e-9);
}

TEST(FormatSettings, FormatFloatMasks) {
  // Sections split by ';' serve positive, negative and zero values; an empty section falls back to
  // the first, as with "0.00;;".
  TFormatSettings en = TFormatSettings::English();
  TFormatSettings hu = Hungarian();
  struct Case {
    const char16_t* format;
    double value;
    const TFormatSettings* settings;
    const char16_t* expected;
  } cases[] = {
      {u"0.00", 1.005, &en, u"1.01"},  // decimal rounding, not binary
      {u"0.00", -2.5, &en, u"-2.50"},
      {u"#,##0.00", 1234567.891, &en, u"1,234,567.89"},
      {u"#,###", 3145728, &hu, u"3\u00A0145\u00A0728"},
      {u"#,###\" KB\"", 3145.0, &en, u"3,145 KB"},
      {u"#.##", 0.5, &en, u".5"},
      {u"0", 0.5, &en, u"1"},  // halves away from zero
      {u"000", 7, &en, u"007"},
      {u"0.###", 2, &en, u"2"},
      {u"0.00;(0.00);zero", -3.14159, &en, u"(3.14)"},
      {u"0.00;(0.00);zero", 0, &en, u"zero"},
      {u"0.00;;", 0, &en, u"0.00"},
      {u"0.00E+00", 12345, &en, u"1.23E+04"},
      {u"0.0e-0", 0.00012, &en, u"1.2e-4"},
      {u"0.00", 3.14159, &hu, u"3,14"},
      {u"", 1.5, &hu, u"1,5"},
      {u"0.00", 999.999, &en, u"1000.00"},
  };
  // 999.999 rounds to 1000.00, the carry growing the integer part; "E+" always writes the
  // exponent's sign, "e-" writes only a minus.
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.format, c.value, *c.settings), c.expected)
        << os::StringToUtf8(c.format);
  }
}

TEST(FormatSettings, ProcessSettingsCanBeReplaced) {
  TFormatSettings old = DefaultFormatSettings();
  TFormatSettings en = TFormatSettings::English();
  // Replaces the process-wide settings used by the overloads without a settings argument; they are
  // restored at the end so other tests keep the Hungarian defaults.
  SetDefaultFormatSettings(en);
  EXPECT_EQ(FormatFloat(u"0.0", 1.25), u"1.3");
  EXPECT_EQ(FormatDateTime(u"ddddd", EncodeDate(2001, 2, 3)), u"2/3/2001");
  SetDefaultFormatSettings(old);
  // 1.25 rounds half away from zero to 1.3 under both settings; only the decimal separator
  // differs.
  EXPECT_EQ(FormatFloat(u"0.0", 1.25), u"1,3");
}

}  // namespace

namespace {

// "%m" with the process's kind of settings: forints after the amount,
// dollars before it; a template that does not fit the value is refused.
TEST(FormatSettings, MoneyOfTheHungarianAndEnglishSettings) {
  String out;
  // The group separator is a no-break space and the currency follows the amount.
  ASSERT_TRUE(TryFormatV(u"%m", {os::FormatArg(-1234.5)}, out, TFormatSettings()));
  EXPECT_EQ(out, u"-1\u00A0234,50 Ft");
  ASSERT_TRUE(TryFormatV(u"%m", {os::FormatArg(1234.5)}, out, TFormatSettings::English()));
  EXPECT_EQ(out, u"$1,234.50");
  ASSERT_TRUE(TryFormatV(u"%m", {os::FormatArg(-2.0)}, out, TFormatSettings::English()));
  // English writes a negative amount in parentheses around the dollar sign.
  EXPECT_EQ(out, u"($2.00)");
  // %d refuses a floating value rather than converting it.
  EXPECT_FALSE(TryFormatV(u"%d", {os::FormatArg(2.5)}, out, TFormatSettings()));
}

}  // namespace
