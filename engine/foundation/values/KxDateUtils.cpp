#include "engine/foundation/values/KxDateUtils.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "engine/foundation/KxUtils.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsFormat.h"
#include "platform/os/OsTime.h"

namespace {

constexpr int kDaysOfMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The engine day number of 30 December 1899, day 0 of the platform's floating
// date: the platform's time stamp counts it as 693594, and engine days are
// time-stamp days + 366.
constexpr int32_t kDateTimeEpochDays = 693594 + 366;

// The format codes are set once at start-up and only read afterwards; the
// atomics merely keep a late change from being a data race.
std::atomic<int> gDateFormatCode{3};
std::atomic<int> gTimeFormatCode{3};

// Floor division and modulo: the day arithmetic must not depend on the sign.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

int64_t LeapDaysBefore64(int64_t Y) {
  if (Y == 0) return 0;
  int64_t y = Y - 1;
  return y / 4 + 1 + y / 400 - y / 100;
}

bool IsLeapYear64(int64_t Y) { return (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0; }

int64_t DaysInMonth64(int64_t Y, int M) {
  if (M < 1 || M > 12) return 0;
  return M == 2 && IsLeapYear64(Y) ? 29 : kDaysOfMonth[M - 1];
}

[[noreturn]] void RaiseTimeEncodeError() {
  throw EConvertError(u"Invalid argument to time encode");
}

[[noreturn]] void RaiseDateEncodeError() {
  throw EConvertError(u"Invalid argument to date encode");
}

// A rounded count of ticks or days as an integer; a value no integer of that
// size can hold (or NaN) is a conversion error, not undefined behaviour.
int64_t RoundToInt64(double x) {
  double r = zel::RoundHalfEven(x);
  if (!(r > -9.2e18 && r < 9.2e18)) throw EConvertError(u"Invalid floating point operation");
  return int64_t(r);
}

int32_t TruncToInt32(double x) {
  double t = std::trunc(x);
  if (!(t >= -2147483648.0 && t <= 2147483647.0)) RaiseDateEncodeError();
  return int32_t(t);
}

// Two decimal digits of n, as the fixed text forms write them digit by digit.
void AppendTwoDigits(String& out, int n) {
  out.push_back(char16_t(u'0' + n / 10));
  out.push_back(char16_t(u'0' + n % 10));
}

}  // namespace

// ---- packed dates -----------------------------------------------------------

int32_t EncodePackedDate(int Y, int M, int D) {
  // Computed unsigned: an unvalidated year may reach the sign bit.
  uint32_t v = (uint32_t(Y) << 9) | ((uint32_t(M) & 15u) << 5) | (uint32_t(D) & 31u);
  return int32_t(v);
}

int32_t TryEncodePackedDate(int Y, int M, int D) {
  if (Y < 1 || Y > 9999 || M < 1 || M > 12 || D < 1 || D > DaysInMonth(Y, M)) return -1;
  return EncodePackedDate(Y, M, D);
}

void DecodePackedDate(int32_t P, int& Y, int& M, int& D) {
  Y = P >> 9;
  M = (P >> 5) & 15;
  D = P & 31;
  if (P == 0) M = 1;
}

int YearOfPackedDate(int32_t P) { return P >> 9; }
int MonthOfPackedDate(int32_t P) { return P == 0 ? 1 : (P >> 5) & 15; }
int DayOfPackedDate(int32_t P) { return P & 31; }

int LeapDaysBefore(int Y) { return int(LeapDaysBefore64(Y)); }

int32_t PackedDateToDays(int32_t P) {
  if (P == 0) return 0;
  int64_t a = P < 0 ? -int64_t(P) : int64_t(P);
  int64_t Y = a >> 9;
  int M = int((a >> 5) & 15);
  int64_t D = a & 31;
  int64_t days = LeapDaysBefore64(Y) + 365 * Y + D;
  // Months 13 to 15 exist only in unvalidated values; they add no days.
  for (int m = 1; m < M && m <= 12; ++m) days += DaysInMonth64(Y, m);
  return int32_t(days);
}

int32_t DaysToPackedDate(int32_t N) {
  if (N == 0) return 0;
  int64_t n = N < 0 ? -int64_t(N) : int64_t(N);
  int64_t Y = n / 365;
  int64_t R = n % 365 - LeapDaysBefore64(Y);
  while (R <= 0) {
    R += IsLeapYear64(Y - 1) ? 366 : 365;
    --Y;
  }
  int M = 1;
  while (M < 12 && DaysInMonth64(Y, M) < R) {
    R -= DaysInMonth64(Y, M);
    ++M;
  }
  return EncodePackedDate(int(Y), M, int(R));
}

int32_t TodayPackedDate() {
  zel::DateTimeParts parts = zel::DecodeDateTime(Now());
  return EncodePackedDate(parts.Year, parts.Month, parts.Day);
}

int32_t TimeStampDateToDays(int32_t D) { return D + 366; }

int32_t DaysToTimeStampDate(int32_t N) { return N - 366 < 1 ? 1 : N - 366; }

String DayNameOfDays(int32_t N) {
  static constexpr const char16_t* kNames[7] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                                u"Thursday", u"Friday", u"Saturday"};
  return kNames[FloorMod(int64_t(N) + 5, 7)];
}

int32_t ThursdayOfWeek(int32_t N) { return int32_t(N - FloorMod(int64_t(N) + 4, 7) + 3); }

int IsoWeekOfPackedDate(int32_t P) {
  if (P <= 0) return 0;
  int32_t T = ThursdayOfWeek(PackedDateToDays(P));
  int Y = YearOfPackedDate(DaysToPackedDate(T));
  int32_t first = ThursdayOfWeek(PackedDateToDays(EncodePackedDate(Y, 1, 4)));
  return int(FloorDiv(int64_t(T) - first, 7) + 1);
}

// ---- times ------------------------------------------------------------------

int32_t TryEncodeTimeMs(int H, int N, int S, int Z) {
  if (H < 0 || H > 23 || N < 0 || N > 59 || S < 0 || S > 59 || Z < 0 || Z > 999) return -1;
  return ((H * 60 + N) * 60 + S) * 1000 + Z;
}

void SplitTimeMs(int32_t Ms, int& H, int& N, int& S, int& Z) {
  H = Ms / 3600000;
  N = Ms / 60000 % 60;
  S = Ms / 1000 % 60;
  Z = Ms % 1000;
}

void SplitTimeTicks(int64_t T, int& H, int& N, int& S, int& Z, int& Rest100ns) {
  H = HoursOfTicks(T);
  N = MinutesOfTicks(T);
  S = SecondsOfTicks(T);
  Z = MillisecondsOfTicks(T);
  Rest100ns = int(T % kTicksPerMs);
}

int HoursOfTicks(int64_t T) { return int(T / kTicksPerHour); }
int MinutesOfTicks(int64_t T) { return int(T / kTicksPerMinute % 60); }
int SecondsOfTicks(int64_t T) { return int(T / kTicksPerSecond % 60); }
int MillisecondsOfTicks(int64_t T) { return int(T / kTicksPerMs % 1000); }

int64_t MsToTicks(int32_t Ms) { return int64_t(Ms) * kTicksPerMs; }
int32_t TicksToMs(int64_t T) { return int32_t(T / kTicksPerMs); }

int64_t MinutesToTicks(double X) { return RoundToInt64(X * double(kTicksPerMinute)); }
double TicksToMinutes(int64_t T) { return double(T) / 10000.0 / 60000.0; }
int64_t TicksToMinutesInt(int64_t T) { return T / kTicksPerMs / 60000; }

int64_t CurrentTimeTicks() {
  double now = Now();
  double fraction = now - std::floor(now);
  return RoundToInt64(fraction * double(kTicksPerDay));
}

int64_t AddMinutesToTimeTicks(double X, int64_t T) {
  int64_t R = RoundToInt64(double(T) + X * double(kTicksPerMinute));
  // Floor modulo: a result of exactly minus one day wraps to 00:00, not 24:00.
  return FloorMod(R, kTicksPerDay);
}

// ---- time stamps ------------------------------------------------------------

TZelTimeStamp MakeZelTimeStamp(int32_t Date, int32_t Ms) { return TZelTimeStamp{Date, Ms}; }

TZelTimeStamp DaysTicksToZelTimeStamp(int32_t N, int64_t T) {
  return TZelTimeStamp{DaysToPackedDate(N), int32_t(T / kTicksPerMs)};
}

TZelTimeStamp TimeTicksToZelTimeStamp(int64_t T) { return TZelTimeStamp{0, int32_t(T / kTicksPerMs)}; }

TZelTimeStamp EngineDaysToZelTimeStamp(double X) {
  int32_t whole = TruncToInt32(X);
  double fraction = X - whole;
  return TZelTimeStamp{DaysToPackedDate(whole), int32_t(RoundToInt64(fraction * kMsPerDay))};
}

double ZelTimeStampToEngineDays(const TZelTimeStamp& S) {
  return PackedDateToDays(S.Date) + S.Time / double(kMsPerDay);
}

TZelTimeStamp DateTimeToZelTimeStamp(TDateTime X) {
  zel::DateTimeParts p = zel::DecodeDateTime(X);
  TZelTimeStamp s;
  s.Date = EncodePackedDate(p.Year, p.Month, p.Day);
  s.Time = ((p.Hour * 3600 + p.Minute * 60 + p.Second) * 1000) + p.Millisecond;
  return s;
}

TDateTime ZelTimeStampToDateTime(const TZelTimeStamp& S) {
  double date = 0;
  if (S.Date > 0) {
    int Y, M, D;
    DecodePackedDate(S.Date, Y, M, D);
    if (!zel::TryEncodeDateTime(Y, M, D, 0, 0, 0, 0, date)) RaiseDateEncodeError();
  }
  double time = S.Time / double(kMsPerDay);
  return date < 0 ? date - time : date + time;
}

TZelTimeStamp TimeStampToZelTimeStamp(const TTimeStamp& TS, bool RoundToSeconds) {
  TZelTimeStamp s;
  s.Date = DaysToPackedDate(TS.Date + 366);
  s.Time = RoundToSeconds ? (TS.Time + 500) / 1000 * 1000 : TS.Time;
  return s;
}

TTimeStamp ZelTimeStampToTimeStamp(const TZelTimeStamp& S) {
  TTimeStamp ts;
  int32_t days = PackedDateToDays(S.Date);
  ts.Date = days > 0 ? DaysToTimeStampDate(days) : 0;
  ts.Time = S.Time;
  return ts;
}

int CompareTimeStamps(const TZelTimeStamp& A, const TZelTimeStamp& B) {
  CheckPrecondition(A.Time >= 0 && A.Time < kMsPerDay && B.Time >= 0 && B.Time < kMsPerDay,
                    u"Invalid time stamp in CompareTimeStamps");
  if (A.Date != B.Date) return A.Date < B.Date ? -1 : 1;
  if (A.Time != B.Time) return A.Time < B.Time ? -1 : 1;
  return 0;
}

TZelTimeStamp AddMsToZelTimeStamp(const TZelTimeStamp& S, int64_t Ms) {
  int64_t total = int64_t(S.Time) + Ms;
  int64_t time = total % kMsPerDay;
  int64_t days = total / kMsPerDay;
  if (time < 0) {
    time += kMsPerDay;
    days -= 1;
  }
  return TZelTimeStamp{DaysToPackedDate(int32_t(PackedDateToDays(S.Date) + days)), int32_t(time)};
}

int64_t ZelTimeStampDiffMs(const TZelTimeStamp& A, const TZelTimeStamp& B) {
  return (int64_t(PackedDateToDays(A.Date)) - PackedDateToDays(B.Date)) * kMsPerDay + A.Time -
         B.Time;
}

// ---- display patterns -------------------------------------------------------

int DateFormatCode() { return gDateFormatCode.load(std::memory_order_relaxed); }
int TimeFormatCode() { return gTimeFormatCode.load(std::memory_order_relaxed); }

void SetDateTimeFormats(int DateCode, int TimeCode) {
  gDateFormatCode.store(DateCode, std::memory_order_relaxed);
  gTimeFormatCode.store(TimeCode, std::memory_order_relaxed);
}

String DatePattern() {
  switch (DateFormatCode()) {
    case 0: return u"dd\".\"mm\".\"yyyy";
    case 1: return u"d\".\"mm\".\"yy";
    case 2: return u"m\"/\"d\"/\"yy";
    case 3: return u"yyyy\"-\"mm\"-\"dd";
    case -1: return zel::EngineDateTimeSettings().ShortDateFormat;
    default: return String();
  }
}

String TimePattern(int Precision) {
  if (Precision < 1) return String();
  if (Precision > 4) Precision = 4;
  switch (TimeFormatCode()) {
    case 0: {
      static constexpr const char16_t* k[4] = {u"hh", u"hh\":\"nn", u"hh\":\"nn\":\"ss",
                                               u"hh\":\"nn\":\"ss\".\"zzz"};
      return k[Precision - 1];
    }
    case 1: {
      static constexpr const char16_t* k[4] = {u"h", u"h\":\"nn", u"h\":\"nn\":\"ss",
                                               u"h\":\"nn\":\"ss\",\"zzz"};
      return k[Precision - 1];
    }
    case 2: {
      static constexpr const char16_t* k[4] = {u"h am/pm", u"h\":\"nn am/pm",
                                               u"h\":\"nn\":\"ss am/pm",
                                               u"h\":\"nn\":\"ss\".\"zzz am/pm"};
      return k[Precision - 1];
    }
    case 3: {
      static constexpr const char16_t* k[4] = {u"h", u"h\":\"nn", u"h\":\"nn\":\"ss",
                                               u"h\":\"nn\":\"ss\".\"zzz"};
      return k[Precision - 1];
    }
    case -1: {
      const auto& s = zel::EngineDateTimeSettings();
      return Precision <= 2 ? s.ShortTimeFormat : s.LongTimeFormat;
    }
    default: return String();
  }
}

// ---- text forms -------------------------------------------------------------

String PackedDateToStrStd(int32_t P) {
  int Y, M, D;
  DecodePackedDate(P, Y, M, D);
  if (Y == 0) return String();
  String out;
  AppendTwoDigits(out, D);
  out.push_back(u'.');
  AppendTwoDigits(out, M);
  out.push_back(u'.');
  AppendTwoDigits(out, Y / 100);
  AppendTwoDigits(out, Y % 100);
  return out;
}

String PackedDateToStr(int32_t P) {
  int Y, M, D;
  DecodePackedDate(P, Y, M, D);
  if (Y == 0 || TryEncodePackedDate(Y, M, D) < 0) return String();
  zel::DateTimeParts parts;
  parts.Year = Y;
  parts.Month = M;
  parts.Day = D;
  parts.DayOfWeek = int(FloorMod(int64_t(PackedDateToDays(P)) + 5, 7)) + 1;
  return DatePattern().empty() ? String() : FormatDateTime(DatePattern(), parts, zel::EngineDateTimeSettings());
}

namespace {

// A time of day as the platform encodes it for formatting: 24:00 and beyond
// (and negative times) cannot be encoded.
zel::DateTimeParts EncodeTimeForFormat(int64_t ms) {
  if (ms < 0 || ms >= kMsPerDay) RaiseTimeEncodeError();
  zel::DateTimeParts parts;
  parts.Hour = int(ms / 3600000);
  parts.Minute = int(ms / 60000 % 60);
  parts.Second = int(ms / 1000 % 60);
  parts.Millisecond = int(ms % 1000);
  // The time alone is the platform's day 0, 30 December 1899, a Saturday.
  parts.Year = 1899;
  parts.Month = 12;
  parts.Day = 30;
  parts.DayOfWeek = 7;
  return parts;
}

}  // namespace

String TimeTicksToStr(int Precision, int64_t T) {
  if (T < 0 || Precision < 1) return String();
  const char16_t* pattern = Precision == 1   ? u"hh"
                            : Precision == 2 ? u"hh\":\"nn"
                            : Precision == 3 ? u"hh\":\"nn\":\"ss"
                                             : u"hh\":\"nn\":\"ss.zzz";
  return FormatDateTime(pattern, EncodeTimeForFormat(T / kTicksPerMs), zel::EngineDateTimeSettings());
}

String TimeMsToStrStd(int32_t Ms, int Precision) { return TimeTicksToStr(Precision, MsToTicks(Ms)); }

String TimeMsToStr(int32_t Ms, int Precision) {
  return FormatDateTime(TimePattern(Precision), EncodeTimeForFormat(Ms), zel::EngineDateTimeSettings());
}

String ZelTimeStampToStrStd(const TZelTimeStamp& S, int Precision) {
  String out = PackedDateToStrStd(S.Date);
  if (!out.empty()) out.push_back(u'_');
  return out + TimeMsToStrStd(S.Time, Precision);
}

String ZelTimeStampToStr(const TZelTimeStamp& S, int Precision) {
  String out = PackedDateToStr(S.Date);
  if (out.empty()) return out;
  out.push_back(DateFormatCode() == 0 && TimeFormatCode() == 0 ? u'_' : u' ');
  return out + TimeMsToStr(S.Time, Precision);
}

// ---- parsers ------------------------------------------------------------------

namespace {

// Reads an optional separator and a decimal number at the 0-based position
// `pos`. Digits are read while the value so far is at most 9999; the value is
// kept in 32 bits so that a long digit run cannot wrap round to a small,
// valid-looking number. `digits` counts the digits read.
int ParseNumberPart(std::u16string_view text, char16_t sep, size_t& pos, int& digits) {
  digits = 0;
  if (sep != 0) {
    if (pos >= text.size() || text[pos] != sep) return 0;
    ++pos;
  }
  int value = 0;
  while (pos < text.size() && value <= 9999 && text[pos] >= u'0' && text[pos] <= u'9') {
    value = value * 10 + (text[pos] - u'0');
    ++pos;
    ++digits;
  }
  return value;
}

// Hours, minutes, seconds and milliseconds of a time text; false when it is
// not a valid time.
bool ParseTimeParts(std::u16string_view text, int64_t& ms) {
  size_t pos = 0;
  int digits;
  int h = ParseNumberPart(text, 0, pos, digits);
  int n = ParseNumberPart(text, u':', pos, digits);
  int s = ParseNumberPart(text, u':', pos, digits);
  int z = ParseNumberPart(text, u'.', pos, digits);
  if (pos == text.size()) {
    bool valid = (h <= 23 && n <= 59 && s <= 59 && z <= 999) || (h == 24 && n == 0 && s == 0 && z == 0);
    if (!valid) return false;
  } else {
    std::u16string_view rest = text.substr(pos);
    if (rest.size() != 3 || rest[0] != u' ') return false;
    String suffix = os::UpperCaseAscii(rest.substr(1));
    bool pm = suffix == u"PM";
    if (!pm && suffix != u"AM") return false;
    if (h < 1 || h > 12 || n >= 60 || s >= 60 || z >= 1000) return false;
    if (h == 12) h = 0;
    if (pm) h += 12;
  }
  ms = int64_t(h) * 3600000 + int64_t(n) * 60000 + int64_t(s) * 1000 + z;
  return true;
}

}  // namespace

int StrToPackedDate(std::u16string_view Text, int32_t& P) {
  if (Text.empty()) {
    P = 0;
    return 0;
  }
  char16_t sep;
  enum { DMY, MDY, YMD } form;
  if (Text.find(u'.') != std::u16string_view::npos) {
    sep = u'.';
    form = DMY;
  } else if (Text.find(u'/') != std::u16string_view::npos) {
    sep = u'/';
    form = MDY;
  } else {
    sep = u'-';
    form = YMD;
  }
  size_t pos = 0;
  int digits[3];
  int a = ParseNumberPart(Text, 0, pos, digits[0]);
  int b = ParseNumberPart(Text, sep, pos, digits[1]);
  int c = ParseNumberPart(Text, sep, pos, digits[2]);
  if (pos != Text.size()) return 1;
  int Y, M, D, yearDigits;
  switch (form) {
    case DMY: D = a; M = b; Y = c; yearDigits = digits[2]; break;
    case MDY: M = a; D = b; Y = c; yearDigits = digits[2]; break;
    default: Y = a; M = b; D = c; yearDigits = digits[0]; break;
  }
  if (Y > 9999) return 1;
  if (yearDigits <= 2) Y += Y < 30 ? 2000 : 1900;
  if (D < 1 || D > 31 || M < 1 || M > 12) return 1;
  if ((M == 4 || M == 6 || M == 9 || M == 11) && D > 30) return 1;
  if (M == 2 && D > (IsLeapYear(Y) ? 29 : 28)) return 1;
  P = EncodePackedDate(Y, M, D);
  return 0;
}

int StrToTimeMs(std::u16string_view Text, int32_t& Ms) {
  int64_t ms;
  if (!ParseTimeParts(Text, ms)) return 1;
  Ms = int32_t(ms);
  return 0;
}

int StrToTimeTicks(std::u16string_view Text, int64_t& T) {
  int64_t ms;
  if (!ParseTimeParts(Text, ms)) return 1;
  T = ms * kTicksPerMs;
  return 0;
}

int StrToZelTimeStamp(std::u16string_view Text, TZelTimeStamp& S) {
  size_t split = Text.find(u'_');
  if (split == std::u16string_view::npos) split = Text.find(u' ');
  if (split == 0) return 1;
  std::u16string_view datePart, timePart;
  bool hasTime;
  bool timeAlone = false;
  if (split == std::u16string_view::npos) {
    if (Text.find(u':') != std::u16string_view::npos) {
      timeAlone = true;
      timePart = Text;
      hasTime = true;
    } else {
      datePart = Text;
      hasTime = false;
    }
  } else {
    datePart = Text.substr(0, split);
    timePart = Text.substr(split + 1);
    hasTime = true;
  }
  int result = 0;
  if (timeAlone) S.Date = EncodePackedDate(1, 1, 1);
  else result = StrToPackedDate(datePart, S.Date);
  if (result != 0 || !hasTime) {
    S.Time = 0;
    return result;
  }
  return StrToTimeMs(timePart, S.Time);
}

// ---- the platform's date-time helpers -----------------------------------------

namespace zel {

double RoundHalfEven(double x) {
  if (!std::isfinite(x)) return x;
  double r = std::round(x);  // halves away from zero
  if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
  return r;
}

bool TryEncodeDateTime(int Y, int M, int D, int H, int N, int S, int Z, TDateTime& out) {
  if (TryEncodePackedDate(Y, M, D) < 0) return false;
  if (H < 0 || H > 23 || N < 0 || N > 59 || S < 0 || S > 59 || Z < 0 || Z > 999) return false;
  double date = double(PackedDateToDays(EncodePackedDate(Y, M, D)) - kDateTimeEpochDays);
  double time = (((H * 60.0 + N) * 60.0 + S) * 1000.0 + Z) / kMsPerDay;
  out = date < 0 ? date - time : date + time;
  return true;
}

DateTimeParts DecodeDateTime(TDateTime X) {
  // The platform rounds the whole value to milliseconds and then splits it;
  // for dates before its epoch the time counts forwards from midnight.
  // 1 January of year 1 is day -693593, and before the epoch its times are
  // -693593.x; 1 January of year 10000 is day 2958466. The day is checked
  // again after rounding, which may carry a value onto a day outside them.
  constexpr int64_t kFirstDay = -693593;
  constexpr int64_t kLastDay = 2958465;
  if (!(X > double(kFirstDay - 1) && X < double(kLastDay + 1))) {
    throw EConvertError(os::Format(u"'%s' is not a valid date and time", os::FloatToStr(X)));
  }
  int64_t ms = int64_t(RoundHalfEven(X * kMsPerDay));
  int64_t day = ms / kMsPerDay;  // truncates towards zero, as the platform does
  int64_t time = (ms < 0 ? -ms : ms) % kMsPerDay;
  if (day < kFirstDay || day > kLastDay) {
    throw EConvertError(os::Format(u"'%s' is not a valid date and time", os::FloatToStr(X)));
  }
  DateTimeParts p;
  int32_t packed = DaysToPackedDate(int32_t(day + kDateTimeEpochDays));
  DecodePackedDate(packed, p.Year, p.Month, p.Day);
  p.Hour = int(time / 3600000);
  p.Minute = int(time / 60000 % 60);
  p.Second = int(time / 1000 % 60);
  p.Millisecond = int(time % 1000);
  p.DayOfWeek = int(FloorMod(day + kDateTimeEpochDays + 5, 7)) + 1;
  return p;
}

const TFormatSettings& EngineDateTimeSettings() {
  static const TFormatSettings settings = [] {
    TFormatSettings s = TFormatSettings::English();
    s.DateSeparator = u'.';
    s.TimeSeparator = u':';
    s.ShortDateFormat = u"yyyy/mm/dd";
    s.LongDateFormat = u"yyyy/mm/dd";
    s.ShortTimeFormat = u"h:nn";
    s.LongTimeFormat = u"h:nn:ss";
    return s;
  }();
  return settings;
}

}  // namespace zel
