/*
 * Keeps the process-wide default TFormatSettings behind a mutex and implements the date, time and
 * number text conversions that take those settings. FormatDateTime walks a format string token by
 * token in DateFormatter and expands the nested formats named by the settings. The StrTo functions
 * read dates and times with a small Scanner and take the order of the date fields from the short
 * date format. FormatFloat splits a format into positive, negative and zero sections, rounds the
 * value as a decimal digit string, then writes those digits into the chosen section's
 * placeholders. Plain float text, float parsing and printf-style formatting go to the os layer,
 * which receives only the separator and currency fields of the settings.
 */
#include "platform/os/FormatSettings.h"

#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>

#include "platform/os/OsFormat.h"

namespace {

std::mutex& SettingsMutex() {
  static std::mutex m;
  return m;
}

TFormatSettings& Settings() {
  static TFormatSettings s;
  return s;
}

// Folds ASCII letters only; every other character compares exactly.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

bool StartsWithNoCase(std::u16string_view s, size_t at, std::u16string_view what) {
  // Callers pass at <= s.size(), so the subtraction cannot wrap.
  if (s.size() - at < what.size()) return false;
  for (size_t i = 0; i < what.size(); ++i)
    if (Lower(s[at + i]) != Lower(what[i])) return false;
  return true;
}


// ---------------------------------------------------------------------------
// FormatDateTime

// One formatter for every date text of the system: the display forms of the
// data-set layer and the engine's fixed forms differ only in their settings.
// A run of one token letter is read whole ("yyyyy" is one four-digit year,
// "hhh" one two-digit hour), as the platform's formatter reads it.
class DateFormatter {
 public:
  DateFormatter(const TFormatSettings& s, const os::DateTimeParts& p) : s_(s), p_(p) {}

  void Run(std::u16string_view f, int depth) {
    // Nested formats (c, ddddd, t ...) cannot loop, but a settings string that
    // names itself would: stop at a small depth.
    if (depth > 2) return;
    // The whole format is scanned first, so an hour that comes before its marker already uses the
    // 12-hour clock: "h:nn AMPM" at 13:05 gives "1:05 PM".
    bool twelveHour = HasAmPm(f);
    bool lastWasHour = false;
    size_t i = 0;
    while (i < f.size()) {
      char16_t c = f[i];
      char16_t lc = Lower(c);
      // A run counts neighbouring copies of the same letter in either case, so "MM" and "mm" read
      // alike.
      size_t run = 1;
      while (i + run < f.size() && Lower(f[i + run]) == lc) ++run;
      switch (lc) {
        case u'"':
        case u'\'': {
          // Quoted text is copied without its quotes, and a quote with no partner takes the rest
          // of the format.
          size_t end = f.find(c, i + 1);
          if (end == std::u16string_view::npos) end = f.size();
          out_.append(f.substr(i + 1, end - i - 1));
          i = end < f.size() ? end + 1 : end;
          lastWasHour = false;
          continue;
        }
        // Writes the short date, then the long time only when the time is not exactly midnight.
        // Only one 'c' is consumed, so "cc" writes the text twice.
        case u'c':
          Run(s_.ShortDateFormat, depth + 1);
          if (p_.Hour || p_.Minute || p_.Second || p_.Millisecond) {
            out_.push_back(u' ');
            Run(s_.LongTimeFormat, depth + 1);
          }
          i += 1;
          lastWasHour = false;
          continue;
        case u'd':
          // d and dd give the day number, ddd and dddd the day name, ddddd the short date format,
          // and six or more letters the long date format.
          if (run <= 2) Number(p_.Day, int(run));
          else if (run <= 4) Name(run == 3 ? s_.ShortDayNames : s_.LongDayNames, p_.DayOfWeek);
          else Run(run == 5 ? s_.ShortDateFormat : s_.LongDateFormat, depth + 1);
          break;
        case u'm':
          // An m run right after an hour reads as minutes. Literal characters, separators and
          // am/pm markers leave lastWasHour set, so "hh:mm" still gives minutes; a number token or
          // quoted text clears it.
          if (lastWasHour && run <= 2) Number(p_.Minute, int(run));
          else if (run <= 2) Number(p_.Month, int(run));
          else Name(run == 3 ? s_.ShortMonthNames : s_.LongMonthNames, p_.Month);
          break;
        case u'y':
          // One or two letters give the last two digits, padded to two; three or more give the
          // year with at least four digits.
          if (run <= 2) Number(p_.Year % 100, 2);
          else Number(p_.Year, 4);
          break;
        case u'h': {
          int h = p_.Hour;
          if (twelveHour) {
            h %= 12;
            if (h == 0) h = 12;
          }
          Number(h, run >= 2 ? 2 : 1);
          lastWasHour = true;
          // Advances here and skips the reset at the end of the loop, so lastWasHour stays set for
          // a following m.
          i += run;
          continue;
        }
        case u'n': Number(p_.Minute, run >= 2 ? 2 : 1); break;
        case u's': Number(p_.Second, run >= 2 ? 2 : 1); break;
        case u'z': Number(p_.Millisecond, run >= 3 ? 3 : 1); break;
        case u't':
          // t is the short time and tt the long one. Only those characters are consumed, so "ttt"
          // writes the long time and then the short time.
          Run(run >= 2 ? s_.LongTimeFormat : s_.ShortTimeFormat, depth + 1);
          i += run >= 2 ? 2 : 1;
          lastWasHour = false;
          continue;
        case u'a':
          if (StartsWithNoCase(f, i, u"am/pm")) {
            // am/pm and a/p copy letters of the format itself and keep their case: the first pair
            // or letter before noon, the last after noon. ampm uses the settings' strings, and an
            // a that matches none of these is written as a literal.
            out_.append(f.substr(p_.Hour < 12 ? i : i + 3, 2));
            i += 5;
          } else if (StartsWithNoCase(f, i, u"a/p")) {
            out_.push_back(p_.Hour < 12 ? f[i] : f[i + 2]);
            i += 3;
          } else if (StartsWithNoCase(f, i, u"ampm")) {
            out_ += p_.Hour < 12 ? s_.TimeAMString : s_.TimePMString;
            i += 4;
          } else {
            out_.push_back(c);
            i += 1;
          }
          continue;
        // The slash and the colon stand for the settings' separators, whatever those are.
        case u'/':
          out_.push_back(s_.DateSeparator);
          i += 1;
          continue;
        case u':':
          out_.push_back(s_.TimeSeparator);
          i += 1;
          continue;
        default:
          out_.push_back(c);
          i += 1;
          continue;
      }
      // Number and name tokens reach here, and the whole run is consumed.
      lastWasHour = false;
      i += run;
    }
  }

  String Result() { return std::move(out_); }

 private:
  // The sign goes before the padding: -5 with two digits gives "-05".
  void Number(int value, int minDigits) {
    String digits = os::IntToStr(value);
    if (!digits.empty() && digits[0] == u'-') {
      out_.push_back(u'-');
      digits.erase(0, 1);
    }
    for (int k = int(digits.size()); k < minDigits; ++k) out_.push_back(u'0');
    out_ += digits;
  }

  // A name by its 1-based number; a number outside the list (a day of week
  // that is not known) writes nothing.
  template <size_t N>
  void Name(const std::array<String, N>& names, int number) {
    if (number >= 1 && number <= int(N)) out_ += names[number - 1];
  }

  // Quoted text cannot hold a marker, and an unmatched quote ends the search with false.
  static bool HasAmPm(std::u16string_view f) {
    for (size_t i = 0; i < f.size(); ++i) {
      if (f[i] == u'"' || f[i] == u'\'') {
        size_t end = f.find(f[i], i + 1);
        if (end == std::u16string_view::npos) return false;
        i = end;
        continue;
      }
      if (StartsWithNoCase(f, i, u"am/pm") || StartsWithNoCase(f, i, u"a/p") ||
          StartsWithNoCase(f, i, u"ampm"))
        return true;
    }
    return false;
  }

  const TFormatSettings& s_;
  const os::DateTimeParts& p_;
  String out_;
};

// ---------------------------------------------------------------------------
// Parsing dates and times

struct Scanner {
  std::u16string_view s;
  size_t i = 0;
  // Blanks are space, no-break space and tab.
  void SkipBlanks() {
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\u00A0' || s[i] == u'\t')) ++i;
  }
  bool AtEnd() const { return i >= s.size(); }
  // Up to `maxDigits` decimal digits; false when none.
  bool Number(int& value, int& digits, int maxDigits = 4) {
    value = 0;
    digits = 0;
    // Stops at maxDigits, so "20001231" read with four digits gives 2000 and leaves 1231.
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9' && digits < maxDigits) {
      value = value * 10 + (s[i] - u'0');
      ++i;
      ++digits;
    }
    return digits > 0;
  }
};

bool IsDateSep(char16_t c, const TFormatSettings& st) {
  // These separators are accepted whatever the settings say, so "2000-01-02" and "2000.01.02" both
  // read.
  return c == st.DateSeparator || c == u'.' || c == u'/' || c == u'-';
}

// Order of year, month and day in the short date format: e.g. "ymd".
std::u16string DateOrder(const TFormatSettings& st) {
  // The first appearance of each letter wins, so "m/d/yyyy" gives "mdy". A format that lacks any
  // of the three letters falls back to year, month, day.
  std::u16string order;
  for (char16_t c : st.ShortDateFormat) {
    char16_t lc = Lower(c);
    if ((lc == u'y' || lc == u'm' || lc == u'd') && order.find(lc) == std::u16string::npos)
      order.push_back(lc);
  }
  return order.size() == 3 ? order : u"ymd";
}

bool ParseDatePart(Scanner& sc, const TFormatSettings& st, TDateTime& value) {
  int parts[3];
  int digits[3];
  int count = 0;
  sc.SkipBlanks();
  // Reads up to three numbers joined by date separators; a blank or any other character after a
  // number ends the date. "10:30" yields one number and fails here, which lets TryStrToDateTime
  // read it as a time.
  while (count < 3) {
    if (!sc.Number(parts[count], digits[count])) break;
    ++count;
    size_t before = sc.i;
    if (sc.i < sc.s.size() && IsDateSep(sc.s[sc.i], st)) {
      ++sc.i;
      sc.SkipBlanks();
    } else {
      sc.i = before;
      break;
    }
  }
  if (count < 2) return false;
  std::u16string order = DateOrder(st);
  int y = 0, m = 0, d = 0;
  bool yearDigits2 = false;
  if (count == 3) {
    for (int k = 0; k < 3; ++k) {
      if (order[k] == u'y') {
        y = parts[k];
        yearDigits2 = digits[k] <= 2;
      } else if (order[k] == u'm') {
        m = parts[k];
      } else {
        d = parts[k];
      }
    }
  } else {
    // Two numbers are month and day in the order of the format; the year is
    // this year.
    std::u16string md;
    for (char16_t c : order)
      if (c != u'y') md.push_back(c);
    m = md[0] == u'm' ? parts[0] : parts[1];
    d = md[0] == u'm' ? parts[1] : parts[0];
    int cy, cm, cd;
    // Uses Now(), so a clock set through os::SetNowSource also fixes the year here.
    DecodeDate(Now(), cy, cm, cd);
    y = cy;
  }
  // A year of one or two digits is moved into 1950..2049: 49 gives 2049 and 50 gives 1950.
  if (yearDigits2) y += y < 50 ? 2000 : 1900;
  return TryEncodeDate(y, m, d, value);
}

bool ParseTimePart(Scanner& sc, const TFormatSettings& st, TDateTime& value) {
  sc.SkipBlanks();
  int h, n = 0, s = 0, z = 0, digits;
  // Hour, minute and second take at most two digits each. Minutes and seconds are optional, so "7"
  // alone is 07:00.
  if (!sc.Number(h, digits, 2)) return false;
  auto sep = [&]() {
    if (sc.i < sc.s.size() && (sc.s[sc.i] == st.TimeSeparator || sc.s[sc.i] == u':')) {
      ++sc.i;
      return true;
    }
    return false;
  };
  if (sep()) {
    if (!sc.Number(n, digits, 2)) return false;
    if (sep()) {
      if (!sc.Number(s, digits, 2)) return false;
      if (sc.i < sc.s.size() && (sc.s[sc.i] == u'.' || sc.s[sc.i] == st.DecimalSeparator)) {
        ++sc.i;
        if (!sc.Number(z, digits, 3)) return false;
        // The fraction is read as decimal digits of a second: ".5" gives 500 ms and ".05" gives 50
        // ms.
        if (digits == 1) z *= 100;
        if (digits == 2) z *= 10;
      }
    }
  }
  sc.SkipBlanks();
  // An optional half-day marker.
  const std::pair<String, bool> markers[] = {
      {st.TimeAMString, false}, {st.TimePMString, true}, {u"AM", false}, {u"PM", true}};
  // The settings' strings are tried before the plain AM and PM. A marker needs an hour from 1 to
  // 12: 12 AM becomes 0 and 12 PM stays 12.
  for (const auto& [text, pm] : markers) {
    if (!text.empty() && StartsWithNoCase(sc.s, sc.i, text)) {
      if (h < 1 || h > 12) return false;
      h %= 12;
      if (pm) h += 12;
      sc.i += text.size();
      break;
    }
  }
  return TryEncodeTime(h, n, s, z, value);
}

// ---------------------------------------------------------------------------
// FormatFloat

// The decimal digits of |value| rounded to 15 significant digits, with the
// position of the decimal point: value = 0.digits * 10^exponent.
struct Decimal {
  std::string digits;  // no leading zeros; empty for zero
  int exponent = 0;
};

Decimal ToDecimal(double value) {
  Decimal d;
  value = std::fabs(value);
  if (value == 0) return d;
  char buf[64];
  // Precision 14 in scientific form gives 15 significant digits. Example 123.45: once the trailing
  // zeros go, the digits are "12345" and the exponent is 2 + 1 = 3.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  std::string text(buf, res.ptr);
  size_t e = text.find('e');
  std::string mant = text.substr(0, e);
  int exp = 0;
  const char* ep = text.data() + e + 1;
  if (*ep == '+') ++ep;
  std::from_chars(ep, text.data() + text.size(), exp);
  for (char c : mant)
    if (c != '.') d.digits.push_back(c);
  d.exponent = exp + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Rounds to `places` digits after the decimal point (half away from zero).
void RoundDecimal(Decimal& d, int places) {
  // keep is the number of digits that survive. Example: digits "12345" with exponent 3 (123.45)
  // and places 1 give keep 4, and the dropped '5' rounds up to "1235", that is 123.5.
  int keep = d.exponent + places;
  if (keep >= int(d.digits.size())) return;
  // The value is below a tenth of the last kept place, so it rounds to zero.
  if (keep < 0) {
    d.digits.clear();
    return;
  }
  bool up = d.digits[keep] >= '5';
  d.digits.resize(keep);
  if (up) {
    int k = keep - 1;
    while (k >= 0 && d.digits[k] == '9') {
      d.digits[k] = '0';
      --k;
    }
    // A carry through all nines adds a leading digit: "9995" with keep 3 becomes "1000", and the
    // exponent grows by one.
    if (k < 0) {
      d.digits.insert(d.digits.begin(), '1');
      d.exponent += 1;
    } else {
      d.digits[k] += 1;
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  // Zero is kept as empty digits with exponent 0, the same form ToDecimal produces.
  if (d.digits.empty()) d.exponent = 0;
}

std::vector<String> SplitSections(std::u16string_view f) {
  // Makes at most three sections; any later ';' stays in the third section as text. Quoted text
  // keeps its quotes here for the later passes, and an unmatched quote takes the rest.
  std::vector<String> out(1);
  for (size_t i = 0; i < f.size(); ++i) {
    char16_t c = f[i];
    if (c == u'"' || c == u'\'') {
      size_t end = f.find(c, i + 1);
      if (end == std::u16string_view::npos) end = f.size() - 1;
      out.back().append(f.substr(i, end - i + 1));
      i = end;
    } else if (c == u';' && out.size() < 3) {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

struct SectionLayout {
  int intPlaces = 0;     // '0' and '#' before the decimal point
  int intZeros = 0;      // digits always shown in the integer part
  int fracPlaces = 0;    // placeholders after the decimal point
  int fracZeros = 0;     // decimal digits always shown
  bool thousands = false;
  bool scientific = false;
  bool expPlus = false;  // "E+": the exponent's sign is always shown
  int expDigits = 0;
  bool hasPoint = false;
};

SectionLayout Analyse(std::u16string_view f) {
  SectionLayout L;
  bool afterPoint = false;
  int firstIntZero = -1;
  int lastFracZero = -1;
  for (size_t i = 0; i < f.size(); ++i) {
    char16_t c = f[i];
    if (c == u'"' || c == u'\'') {
      size_t end = f.find(c, i + 1);
      i = end == std::u16string_view::npos ? f.size() : end;
      continue;
    }
    // Placeholders after the exponent are not counted.
    if (L.scientific) continue;
    if (c == u'0' || c == u'#') {
      if (afterPoint) {
        if (c == u'0') lastFracZero = L.fracPlaces;
        ++L.fracPlaces;
      } else {
        if (c == u'0' && firstIntZero < 0) firstIntZero = L.intPlaces;
        ++L.intPlaces;
      }
    } else if (c == u'.' && !afterPoint) {
      afterPoint = true;
      L.hasPoint = true;
    } else if (c == u',' && !afterPoint) {
      L.thousands = true;
    } else if ((c == u'E' || c == u'e') && i + 1 < f.size() && (f[i + 1] == u'+' || f[i + 1] == u'-')) {
      L.scientific = true;
      L.expPlus = f[i + 1] == u'+';
      size_t k = i + 2;
      while (k < f.size() && f[k] == u'0') {
        ++L.expDigits;
        ++k;
      }
      i = k - 1;
    }
  }
  // Placeholders from the first '0' up to the point are always written. "#,##0.00" has 4 integer
  // places with 1 shown zero, and 2 fraction places that are both shown.
  L.intZeros = firstIntZero < 0 ? 0 : L.intPlaces - firstIntZero;
  L.fracZeros = lastFracZero + 1;
  return L;
}

String ApplySection(std::u16string_view f, double value, bool withSign,
                    const TFormatSettings& st) {
  SectionLayout L = Analyse(f);
  Decimal d = ToDecimal(value);
  int exponent = 0;
  if (L.scientific) {
    if (!d.digits.empty()) {
      // In scientific form the mantissa gets as many integer digits as there are integer
      // placeholders, and at least one. Example: 1234.5 with "0.00E+00" gets exponent 3, and
      // rounding to two places gives 1.23.
      int lead = std::max(L.intPlaces, 1);
      exponent = d.exponent - lead;
      d.exponent = lead;
      RoundDecimal(d, L.fracPlaces);
      // 9.999 with "0.00E+00" rounds to 10.0, so the mantissa shifts back to 1.00 and the exponent
      // becomes 1.
      if (d.exponent > lead) {  // rounding carried into a new digit
        d.exponent -= 1;
        exponent += 1;
      }
    }
  } else {
    RoundDecimal(d, L.fracPlaces);
  }
  // Integer and fraction digit strings.
  std::string intDigits, fracDigits;
  // Takes the digits before the point, padded with zeros when the exponent reaches past the last
  // digit; a negative exponent puts zeros at the front of the fraction.
  for (int k = 0; k < d.exponent && k < int(d.digits.size()); ++k) intDigits.push_back(d.digits[k]);
  for (int k = int(d.digits.size()); k < d.exponent; ++k) intDigits.push_back('0');
  for (int k = d.exponent; k < 0; ++k) fracDigits.push_back('0');
  for (int k = std::max(d.exponent, 0); k < int(d.digits.size()); ++k)
    fracDigits.push_back(d.digits[k]);
  while (int(intDigits.size()) < L.intZeros) intDigits.insert(intDigits.begin(), '0');
  while (int(fracDigits.size()) < L.fracZeros) fracDigits.push_back('0');
  if (int(fracDigits.size()) > L.fracPlaces) fracDigits.resize(L.fracPlaces);
  // Zero is judged after rounding, so -0.001 with "0.00" shows no minus sign.
  bool isZero = d.digits.empty();

  String out;
  if (withSign && !isZero) out.push_back(u'-');
  int intRemaining = L.intPlaces;  // integer placeholders not yet reached
  size_t intPos = 0;               // next integer digit to emit
  int fracPos = 0;
  bool afterPoint = false;
  bool expDone = false;
  auto emitInt = [&](size_t upTo) {
    while (intPos < upTo) {
      out.push_back(char16_t(intDigits[intPos]));
      ++intPos;
      size_t left = intDigits.size() - intPos;
      // A separator follows a digit whenever a positive multiple of three digits remains:
      // "1234567" gives 1,234,567.
      if (L.thousands && left > 0 && left % 3 == 0) out.push_back(st.ThousandSeparator);
    }
  };
  for (size_t i = 0; i < f.size(); ++i) {
    char16_t c = f[i];
    if (c == u'"' || c == u'\'') {
      size_t end = f.find(c, i + 1);
      if (end == std::u16string_view::npos) end = f.size();
      out.append(f.substr(i + 1, end - i - 1));
      i = end;
      continue;
    }
    // After the exponent, every character is copied as it stands.
    if (expDone) {
      out.push_back(c);
      continue;
    }
    if ((c == u'0' || c == u'#') && !afterPoint) {
      // The digits beyond the placeholders go in front of the first one.
      size_t n = intDigits.size();
      // All digits beyond the placeholders go at the first one. Example: "#0" with 1234 writes
      // "123" at the first placeholder and "4" at the second. With 5, the first writes nothing and
      // the second writes "5".
      size_t upTo = intRemaining <= int(n) ? n - size_t(intRemaining) + 1 : 0;
      emitInt(upTo);
      --intRemaining;
      continue;
    }
    if (c == u'.' && !afterPoint) {
      emitInt(intDigits.size());
      afterPoint = true;
      // The decimal separator appears only when a fraction digit follows: "#.##" with 5 gives "5".
      if (!fracDigits.empty()) out.push_back(st.DecimalSeparator);
      continue;
    }
    if ((c == u'0' || c == u'#') && afterPoint) {
      // A placeholder past the available fraction digits writes nothing.
      if (fracPos < int(fracDigits.size())) out.push_back(char16_t(fracDigits[fracPos]));
      ++fracPos;
      continue;
    }
    // Analyse has already decided where the grouping goes, so the comma itself is not copied.
    if (c == u',') continue;
    if (L.scientific && (c == u'E' || c == u'e') && i + 1 < f.size() &&
        (f[i + 1] == u'+' || f[i + 1] == u'-')) {
      emitInt(intDigits.size());
      out.push_back(c);
      // The minus is always written and the plus only for "E+". The exponent is padded to the
      // number of zeros after its sign.
      if (exponent < 0) out.push_back(u'-');
      else if (L.expPlus) out.push_back(u'+');
      String e = os::IntToStr(std::abs(exponent));
      while (int(e.size()) < L.expDigits) e.insert(e.begin(), u'0');
      out += e;
      size_t k = i + 2;
      while (k < f.size() && f[k] == u'0') ++k;
      i = k - 1;
      expDone = true;
      continue;
    }
    // Once every integer placeholder has been passed, or when the section has none, any unwritten
    // integer digits go out before a literal.
    if (!afterPoint && intRemaining == 0) emitInt(intDigits.size());
    out.push_back(c);
  }
  // Integer digits still unwritten, for example when a section has no placeholder or literal after
  // them, come last.
  emitInt(intDigits.size());
  return out;
}

os::FormatSettings OsSettings(const TFormatSettings& st) {
  // Only the separators and currency fields pass to the os layer; the date fields are used in this
  // file alone.
  os::FormatSettings o;
  o.DecimalSeparator = st.DecimalSeparator;
  o.ThousandSeparator = st.ThousandSeparator;
  o.CurrencyString = st.CurrencyString;
  o.CurrencyFormat = st.CurrencyFormat;
  o.NegCurrFormat = st.NegCurrFormat;
  o.CurrencyDecimals = st.CurrencyDecimals;
  return o;
}

}  // namespace

bool TryFormatV(std::u16string_view templ, const std::vector<os::FormatArg>& args, String& out,
                const TFormatSettings& settings) {
  return os::TryFormatV(templ, args, out, OsSettings(settings));
}

TFormatSettings TFormatSettings::English() {
  TFormatSettings s;
  s.DecimalSeparator = u'.';
  s.ThousandSeparator = u',';
  s.DateSeparator = u'/';
  s.TimeSeparator = u':';
  s.ShortDateFormat = u"m/d/yyyy";
  s.LongDateFormat = u"dddd, mmmm d, yyyy";
  s.ShortTimeFormat = u"h:nn AMPM";
  s.LongTimeFormat = u"h:nn:ss AMPM";
  s.CurrencyString = u"$";
  s.CurrencyFormat = 0;
  s.NegCurrFormat = 0;
  s.CurrencyDecimals = 2;
  s.TimeAMString = u"AM";
  s.TimePMString = u"PM";
  s.ShortMonthNames = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                       u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  s.LongMonthNames = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                      u"July",    u"August",   u"September", u"October", u"November", u"December"};
  s.ShortDayNames = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
  s.LongDayNames = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                    u"Thursday", u"Friday", u"Saturday"};
  return s;
}

TFormatSettings DefaultFormatSettings() {
  // Returns a copy, so a caller keeps a consistent set while another thread replaces the default.
  std::lock_guard<std::mutex> lock(SettingsMutex());
  return Settings();
}

void SetDefaultFormatSettings(const TFormatSettings& settings) {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  Settings() = settings;
}

String FormatDateTime(std::u16string_view format, const os::DateTimeParts& parts,
                      const TFormatSettings& settings) {
  DateFormatter f(settings, parts);
  f.Run(format, 0);
  return f.Result();
}

String FormatDateTime(std::u16string_view format, TDateTime value,
                      const TFormatSettings& settings) {
  os::DateTimeParts p;
  DecodeDate(value, p.Year, p.Month, p.Day);
  DecodeTime(value, p.Hour, p.Minute, p.Second, p.Millisecond);
  p.DayOfWeek = DayOfWeek(value);
  // An empty format means "c": the short date, plus the long time when the time is not midnight.
  return FormatDateTime(format.empty() ? std::u16string_view(u"c") : format, p, settings);
}

String FormatDateTime(std::u16string_view format, TDateTime value) {
  return FormatDateTime(format, value, DefaultFormatSettings());
}

String DateToStr(TDateTime value, const TFormatSettings& settings) {
  // ddddd expands to the short date format, and tt in TimeToStr to the long time format.
  return FormatDateTime(u"ddddd", value, settings);
}

String TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(u"tt", value, settings);
}

String DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(u"c", value, settings);
}

bool TryStrToDate(std::u16string_view text, TDateTime& value, const TFormatSettings& settings) {
  Scanner sc{text};
  TDateTime d;
  if (!ParseDatePart(sc, settings, d)) return false;
  sc.SkipBlanks();
  // The whole text must be read; only blanks may follow.
  if (!sc.AtEnd()) return false;
  value = d;
  return true;
}

bool TryStrToTime(std::u16string_view text, TDateTime& value, const TFormatSettings& settings) {
  Scanner sc{text};
  TDateTime t;
  if (!ParseTimePart(sc, settings, t)) return false;
  sc.SkipBlanks();
  if (!sc.AtEnd()) return false;
  value = t;
  return true;
}

bool TryStrToDateTime(std::u16string_view text, TDateTime& value,
                      const TFormatSettings& settings) {
  Scanner sc{text};
  TDateTime d;
  if (!ParseDatePart(sc, settings, d)) {
    // A time alone is a time on day 0.
    return TryStrToTime(text, value, settings);
  }
  sc.SkipBlanks();
  if (sc.AtEnd()) {
    value = d;
    return true;
  }
  TDateTime t;
  if (!ParseTimePart(sc, settings, t)) return false;
  sc.SkipBlanks();
  if (!sc.AtEnd()) return false;
  // A negative date subtracts the time, because its fraction counts forwards: 1899-12-29 06:00
  // gives -1 and 0.25, that is -1.25.
  value = d >= 0 ? d + t : d - t;
  return true;
}

TDateTime StrToDate(std::u16string_view text, const TFormatSettings& settings) {
  TDateTime v;
  if (!TryStrToDate(text, v, settings))
    throw EConvertError(os::Format(u"'%s' is not a valid date", text));
  return v;
}

TDateTime StrToTime(std::u16string_view text, const TFormatSettings& settings) {
  TDateTime v;
  if (!TryStrToTime(text, v, settings))
    throw EConvertError(os::Format(u"'%s' is not a valid time", text));
  return v;
}

TDateTime StrToDateTime(std::u16string_view text, const TFormatSettings& settings) {
  TDateTime v;
  if (!TryStrToDateTime(text, v, settings))
    throw EConvertError(os::Format(u"'%s' is not a valid date and time", text));
  return v;
}

String FormatFloat(std::u16string_view format, double value, const TFormatSettings& settings) {
  // A non-finite value or an empty format gets the plain float text.
  if (!std::isfinite(value) || format.empty()) return FloatToStr(value, settings);
  std::vector<String> sections = SplitSections(format);
  auto section = [&](size_t k) -> const String& {
    // A section that is missing or empty falls back to the first.
    return k < sections.size() && !sections[k].empty() ? sections[k] : sections[0];
  };
  if (value < 0) {
    bool own = sections.size() > 1 && !sections[1].empty();
    // When the format has its own negative section, that section writes whatever marks the value
    // and no minus is added: "0.00;(0.00)" with -1.5 gives "(1.50)". Otherwise the first section
    // gets a leading minus.
    String s = ApplySection(section(1), value, !own, settings);
    return s;
  }
  // Only an exact zero picks the third section; a value that merely rounds to zero uses the first
  // or second. -0.0 is not below zero, so it lands here too.
  if (value == 0) return ApplySection(section(2), value, false, settings);
  return ApplySection(sections[0], value, false, settings);
}

String FormatFloat(std::u16string_view format, double value) {
  return FormatFloat(format, value, DefaultFormatSettings());
}

String FloatToStr(double value, const TFormatSettings& settings) {
  return os::FloatToStr(value, OsSettings(settings));
}

bool TryStrToFloat(std::u16string_view text, double& value, const TFormatSettings& settings) {
  return os::TryStrToFloat(text, value, OsSettings(settings));
}
