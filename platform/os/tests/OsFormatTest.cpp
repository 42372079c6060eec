/*
 * Checks the os text formatting and number reading functions against tables of expected text. Each
 * case calls Format, FormatV or TryStrToFloat and compares the result with the text the case
 * expects, which is printed as UTF-8 when they differ. A FormatSettings passed explicitly replaces
 * the defaults for that call. Going by the expectations, the defaults use a dot for decimals and a
 * comma for thousands. A template that does not match its arguments is refused: TryFormatV returns
 * false and leaves its output alone, and Format throws EFormatError.
 */
#include "platform/os/OsFormat.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using os::Format;

// Each Format call runs while the array is initialised, so a throw fails the whole test rather
// than one case.
TEST(OsFormat, IntegersAndText) {
  struct Case {
    String got, expected;
  } cases[] = {
      {Format(u"Table \"%s\" not found", String(u"T")), u"Table \"T\" not found"},
      {Format(u"ZelLog%d_%.2d.txt", 17, 3), u"ZelLog17_03.txt"},
      {Format(u"%.3d|%5d|%-5d|", -7, 42, 42), u"-007|   42|42   |"},
      {Format(u"%x %X %.4x", 255, 3054, 10), u"FF BEE 000A"},
      {Format(u"%u", -1), u"4294967295"},
      {Format(u"%d", int64_t(1) << 40), u"1099511627776"},
      {Format(u"%.2s|%6s|%-3s|", String(u"abc"), String(u"xy"), String(u"z")),
       u"ab|    xy|z  |"},
      {Format(u"100%%"), u"100%"},
      {Format(u"%1:s %0:s %s", String(u"a"), String(u"b")), u"b a b"},
      {Format(u"%*d|%.*d", 4, 7, 3, 7), u"   7|007"},
      {Format(u"%s", u'c'), u"c"},
  };
  // String holds UTF-16 text, so the expected text is converted before gtest can print it.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << os::StringToUtf8(c.expected);
}

// Halves round away from zero: 0.125 at two decimals gives 0.13 and 2.5 at none gives 3. A result
// of zero drops the minus sign, as -0.004 shows. Plain %f gives two decimals.
TEST(OsFormat, FloatsUseDotAndRoundHalfAway) {
  struct Case {
    String got, expected;
  } cases[] = {
      {Format(u"%f", 1.0), u"1.00"},
      {Format(u"%.2f", 0.125), u"0.13"},
      {Format(u"%.0f", 2.5), u"3"},
      {Format(u"%.2f", -0.004), u"0.00"},
      {Format(u"%.1f", 99.96), u"100.0"},
      {Format(u"%.3f", 1e-10), u"0.000"},
      {Format(u"%n", 1234567.891), u"1,234,567.89"},
      {Format(u"%.0n", 999.5), u"1,000"},
      {Format(u"%e", 1234.5), u"1.23450000000000E+003"},
      {Format(u"%.3e", -0.000123456), u"-1.23E-004"},
      {Format(u"%g", 0.1), u"0.1"},
      {Format(u"%g", 1e20), u"1E20"},
      {Format(u"%g", 123456.0), u"123456"},
      {Format(u"%g", 0.00001), u"1E-5"},
      {Format(u"%g", 0.0001), u"0.0001"},
      {Format(u"%f", std::nan("")), u"NAN"},
      {Format(u"%f", -HUGE_VAL), u"-INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << os::StringToUtf8(c.expected);

  os::FormatSettings comma;
  comma.DecimalSeparator = u',';
  comma.ThousandSeparator = u' ';
  // With these settings, 1234.5 under %n becomes "1 234,50".
  EXPECT_EQ(os::FormatV(u"%n", {1234.5}, comma), u"1 234,50");
}

// Money takes the symbol, its place and the decimals from the settings;
// without a symbol it reads like "%n".
TEST(OsFormat, MoneyPlacesTheCurrencySymbol) {
  // Only the symbol is set here; the loop sets the placement codes for each case. From the table,
  // positive codes 0 to 3 put the symbol before, after, before with a space, or after with a
  // space. Negative codes 0 to 15 each choose their own place for the sign or the parentheses.
  os::FormatSettings s;
  s.CurrencyString = u"Ft";
  struct Case {
    int positive, negative;
    double value;
    const char16_t* expected;
  } cases[] = {
      {0, 0, 1234.5, u"Ft1,234.50"},   {1, 0, 1.5, u"1.50Ft"},        {2, 0, 1.5, u"Ft 1.50"},
      {3, 0, 1.5, u"1.50 Ft"},         {3, 0, -1.5, u"(Ft1.50)"},     {3, 1, -1.5, u"-Ft1.50"},
      {3, 2, -1.5, u"Ft-1.50"},        {3, 3, -1.5, u"Ft1.50-"},      {3, 4, -1.5, u"(1.50Ft)"},
      {3, 5, -1.5, u"-1.50Ft"},        {3, 6, -1.5, u"1.50-Ft"},      {3, 7, -1.5, u"1.50Ft-"},
      {3, 8, -1.5, u"-1.50 Ft"},       {3, 9, -1.5, u"-Ft 1.50"},     {3, 10, -1.5, u"1.50 Ft-"},
      {3, 11, -1.5, u"Ft 1.50-"},      {3, 12, -1.5, u"Ft -1.50"},    {3, 13, -1.5, u"1.50- Ft"},
      {3, 14, -1.5, u"(Ft 1.50)"},     {3, 15, -1.5, u"(1.50 Ft)"},   {3, 8, -0.001, u"0.00 Ft"},
      {3, 8, 1e300 * 1e10, u"INF"},
  };
  for (const auto& c : cases) {
    // s is reused, so both codes are written on every pass.
    s.CurrencyFormat = uint8_t(c.positive), s.NegCurrFormat = uint8_t(c.negative);
    EXPECT_EQ(os::FormatV(u"%m", {c.value}, s), c.expected) << os::StringToUtf8(c.expected);
  }
  s.CurrencyDecimals = 0;
  // With CurrencyDecimals at 0, 2.5 rounds to 3, while an explicit .1 precision still gives 2.5.
  EXPECT_EQ(os::FormatV(u"%m|%.1m", {2.5, 2.5}, s), u"3 Ft|2.5 Ft");
  // The default settings have no currency symbol here, so %m reads like %n with a leading minus.
  EXPECT_EQ(Format(u"%m", -1234.5), u"-1,234.50");
}

TEST(OsFormat, MismatchIsReportedNeverFormatted) {
  // Each template fails against the single String argument: a number specifier, too few arguments,
  // an unknown or unfinished specifier, the index 3 that is out of range, or a * width that needs
  // an integer.
  const String bad[] = {u"%d", u"%f", u"%s %s", u"%q", u"%", u"%5", u"%.", u"%3:s", u"%*d"};
  for (const auto& t : bad) {
    String out = u"untouched";
    EXPECT_FALSE(os::TryFormatV(t, {String(u"x")}, out)) << os::StringToUtf8(t);
    EXPECT_EQ(out, u"untouched");
  }
  // Huge widths and precisions are refused before any text is built.
  EXPECT_THROW(Format(u"%*d", 2000000000, 1), os::EFormatError);  // never a 4 GB text
  EXPECT_THROW(Format(u"%.*s", 100001, String(u"x")), os::EFormatError);
  EXPECT_THROW(Format(u"%d", String(u"x")), os::EFormatError);
  EXPECT_THROW(Format(u"%s", 5), os::EFormatError);
  EXPECT_THROW(Format(u"%s %s", String(u"one")), os::EFormatError);
  try {
    Format(u"Bad %d", 1.5);
  } catch (const os::EFormatError& e) {
    // The exception carries the template that failed, for reporting.
    EXPECT_EQ(e.Template(), u"Bad %d");
  }
  // Surplus arguments are ignored, as the platform does.
  EXPECT_EQ(Format(u"%d", 1, 2), u"1");
}

// FloatToStr writes up to 15 significant digits. 123456789012345 stays plain while 1e15 switches
// to an exponent. For 0 the tolerance below is 0, so the read-back must be exact.
TEST(OsFormat, FloatToStrAndBack) {
  struct Case {
    double value;
    String text;
  } cases[] = {{0.1, u"0.1"},       {-2.5, u"-2.5"},  {1e20, u"1E20"},
               {0, u"0"},           {1e15, u"1E15"},  {123456789012345.0, u"123456789012345"},
               {1.0 / 3, u"0.333333333333333"}};
  for (const auto& c : cases) {
    EXPECT_EQ(os::FloatToStr(c.value), c.text);
    double back = 0;
    ASSERT_TRUE(os::TryStrToFloat(c.text, back)) << os::StringToUtf8(c.text);
    EXPECT_NEAR(back, c.value, std::fabs(c.value) * 1e-14);
  }
  double v = 0;
  // Refused: a comma under the default settings, trailing text, no digits, a doubled sign, an
  // empty exponent, and 1e400, which is out of double range.
  for (String bad : {u"", u"1,5", u"1.5x", u"e5", u".", u"--1", u"1e", u"1e400"})
    EXPECT_FALSE(os::TryStrToFloat(bad, v)) << os::StringToUtf8(bad);
  EXPECT_TRUE(os::TryStrToFloat(u" -.5E+1 ", v));
  EXPECT_EQ(v, -5.0);
  // Texts longer than any usual number read the same; blanks of any kind
  // around them are passed over.
  const String longZeros = u"\t 0." + String(80, u'0') + u"25e81\r\n";
  ASSERT_TRUE(os::TryStrToFloat(longZeros, v));
  EXPECT_DOUBLE_EQ(v, 2.5);
  EXPECT_FALSE(os::TryStrToFloat(String(70, u'1') + u"x", v));
  ASSERT_TRUE(os::TryStrToFloat(String(70, u' ') + u"12.5" + String(70, u' '), v));
  EXPECT_EQ(v, 12.5);
}

// Numbers of 64 characters and just over (where the text stops fitting a
// small buffer), the Hungarian decimal comma, exponents and words that are
// no numbers.
TEST(OsFormat, TryStrToFloatAroundItsEdges) {
  os::FormatSettings hungarian;
  hungarian.DecimalSeparator = u',';
  const os::FormatSettings dot;
  // Followed by "x", these 63 digits make a text of 64 characters.
  const String digits63(63, u'1');
  struct Case {
    String text;
    const os::FormatSettings* settings;
    bool ok;
    double value;
  } cases[] = {
      {u"1" + String(63, u'0'), &dot, true, 1e63},
      {u"1" + String(64, u'0'), &dot, true, 1e64},
      {u"-1" + String(63, u'0'), &dot, true, -1e63},
      {u"0." + String(61, u'0') + u"5", &dot, true, 5e-62},
      {u"0," + String(61, u'0') + u"5", &hungarian, true, 5e-62},
      {u"0," + String(62, u'0') + u"5", &hungarian, true, 5e-63},
      {u"0." + String(62, u'0') + u"5", &hungarian, false, 0},
      {digits63 + u"x", &dot, false, 0},
      {u"1" + String(60, u'0') + u"e-60", &dot, true, 1},
      {u"1" + String(61, u'0') + u"e-61", &dot, true, 1},
      {u" 12,5 ", &hungarian, true, 12.5},
      {u"12.5", &hungarian, false, 0},
      {u"12,5", &dot, false, 0},
      {u"-1,5E+2", &hungarian, true, -150},
      {u"2e-3", &dot, true, 0.002},
      {u"1e+", &dot, false, 0},
      {u"inf", &dot, false, 0},
      {u"-INF", &dot, false, 0},
      {u"nan", &dot, false, 0},
      {u"1e309", &dot, false, 0},
      {u"   ", &dot, false, 0},
      {u"1 2", &dot, false, 0},
  };
  for (const Case& c : cases) {
    // v starts at -7 so the test can see that a failed read leaves it unchanged.
    double v = -7;
    EXPECT_EQ(os::TryStrToFloat(c.text, v, *c.settings), c.ok) << os::StringToUtf8(c.text);
    if (c.ok) EXPECT_DOUBLE_EQ(v, c.value) << os::StringToUtf8(c.text);
    if (!c.ok) EXPECT_EQ(v, -7) << os::StringToUtf8(c.text);
  }
}

}  // namespace
