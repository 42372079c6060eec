// The process's format settings and the display conversions that use them:
// dates and times (`FormatDateTime`, `StrToDateTime` ...) and numbers with a
// format mask (`FormatFloat`).
//
// These are display formats, the way fields show their values to a user and
// read a user's text back. Numbers that reach conditions, SQL or files never
// go through here: they use os::FloatToStr with ".".
//
// The defaults are those of a Hungarian desktop, since the register is
// Hungarian: "yyyy. mm. dd." dates, "h:nn:ss" times, decimal comma. A program
// (or a test) that wants other settings sets them once with
// `SetDefaultFormatSettings`; every function also takes explicit settings.
#pragma once

#include <array>

#include <vector>

#include "platform/os/DateTimeTypes.h"
#include "platform/os/OsFormat.h"
#include "platform/os/OsString.h"

struct TFormatSettings {
  char16_t DecimalSeparator = u',';
  char16_t ThousandSeparator = u'\u00A0';
  char16_t DateSeparator = u'.';
  char16_t TimeSeparator = u':';
  String ShortDateFormat = u"yyyy/ mm/ dd/";
  String LongDateFormat = u"yyyy/ mmmm d/";
  String ShortTimeFormat = u"h:nn";
  String LongTimeFormat = u"h:nn:ss";
  // Money: the symbol, its place around positive and negative amounts
  // (the codes of os::FormatSettings) and the decimals; "1 234,50 Ft".
  String CurrencyString = u"Ft";
  uint8_t CurrencyFormat = 3;
  uint8_t NegCurrFormat = 8;
  uint8_t CurrencyDecimals = 2;
  String TimeAMString = u"de.";
  String TimePMString = u"du.";
  std::array<String, 12> ShortMonthNames = {u"jan.", u"febr.", u"márc.", u"ápr.",
                                            u"máj.", u"jún.",  u"júl.",  u"aug.",
                                            u"szept.", u"okt.", u"nov.", u"dec."};
  std::array<String, 12> LongMonthNames = {u"január", u"február",   u"március", u"április",
                                           u"május",  u"június",    u"július",  u"augusztus",
                                           u"szeptember", u"október", u"november", u"december"};
  // Sunday first, as `DayOfWeek` counts.
  std::array<String, 7> ShortDayNames = {u"V", u"H", u"K", u"Sze", u"Cs", u"P", u"Szo"};
  std::array<String, 7> LongDayNames = {u"vasárnap", u"hétfő",    u"kedd",   u"szerda",
                                        u"csütörtök", u"péntek", u"szombat"};

  // English names and "m/d/yyyy", "h:nn AMPM" style formats with a decimal
  // point: handy for tests and for text that must not follow the desktop.
  static TFormatSettings English();
};

// A copy of the process's settings, and their replacement. Thread-safe.
TFormatSettings DefaultFormatSettings();
void SetDefaultFormatSettings(const TFormatSettings& settings);

// Date and time as text. Tokens (letters in either case):
//   c       short date, then the long time unless the time is midnight
//   d dd    day;  ddd dddd  short/long day name;  ddddd dddddd  short/long date
//   m mm    month (minutes when it directly follows an hour token);
//   mmm mmmm  short/long month name
//   yy yyyy year in two or four digits
//   h hh    hour (12-hour when the format has an am/pm token); n nn minutes;
//   s ss    seconds; z zzz milliseconds; t tt short/long time
//   am/pm a/p ampm   the half-day marker; / and : the date and time separators
//   "..." '...'      literal text; any other character is copied
String FormatDateTime(std::u16string_view format, TDateTime value,
                      const TFormatSettings& settings);

namespace os {
// A broken-down date and time, for dates the platform's floating date cannot
// hold (the engine's year 0) and for callers that have the parts already.
struct DateTimeParts {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
  int DayOfWeek = 0;  // 1 = Sunday .. 7 = Saturday, 0 when unknown (no day name)
};
}  // namespace os

// The same tokens over parts. An empty format gives the empty text here; the
// TDateTime form reads it as "c", as the platform does.
String FormatDateTime(std::u16string_view format, const os::DateTimeParts& parts,
                      const TFormatSettings& settings);
String FormatDateTime(std::u16string_view format, TDateTime value);

// The date part in the short date format, the time in the long time format,
// both with "c" rules for the combined form.
String DateToStr(TDateTime value, const TFormatSettings& settings);
String TimeToStr(TDateTime value, const TFormatSettings& settings);
String DateTimeToStr(TDateTime value, const TFormatSettings& settings);

// Text to date and time. The date's part order (year, month, day) follows the
// short date format; parts are separated by the date separator, ".", "/" or
// "-" (blanks after a separator and one trailing separator are allowed). A
// two-digit year below 50 is 20xx, otherwise 19xx. The time is h[:n[:s[.z]]]
// with an optional am/pm marker. Anything else is refused.
bool TryStrToDate(std::u16string_view text, TDateTime& value, const TFormatSettings& settings);
bool TryStrToTime(std::u16string_view text, TDateTime& value, const TFormatSettings& settings);
bool TryStrToDateTime(std::u16string_view text, TDateTime& value,
                      const TFormatSettings& settings);
// The same, raising `EConvertError` "'%s' is not a valid date" (time,
// date and time).
TDateTime StrToDate(std::u16string_view text, const TFormatSettings& settings);
TDateTime StrToTime(std::u16string_view text, const TFormatSettings& settings);
TDateTime StrToDateTime(std::u16string_view text, const TFormatSettings& settings);

// `Format` with these settings' separators and money format; false when the
// template does not match its arguments.
bool TryFormatV(std::u16string_view templ, const std::vector<os::FormatArg>& args, String& out,
                const TFormatSettings& settings);

// A number through a format mask: up to three sections separated by ";"
// (positive; negative; zero; an empty section falls back to the first),
// "0" a digit always shown, "#" a digit shown when significant, "." the
// decimal separator, "," thousand grouping, "E+" "E-" "e+" "e-" scientific
// notation, quoted text and any other character copied. Decimal digits are
// rounded half away from zero on the value's 15-digit decimal form, so 1.005
// with "0.00" gives 1.01. An empty format gives the general form.
String FormatFloat(std::u16string_view format, double value, const TFormatSettings& settings);
String FormatFloat(std::u16string_view format, double value);

// The general (shortest, 15 significant digits) form with the settings'
// decimal separator, and its strict inverse.
String FloatToStr(double value, const TFormatSettings& settings);
bool TryStrToFloat(std::u16string_view text, double& value, const TFormatSettings& settings);
