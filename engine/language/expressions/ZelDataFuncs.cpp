/*
 * Computes the engine's built-in data functions and holds the process-wide registry that names
 * them. A caller finds a `TZelDataFunc` by name with `FindDataFunc`, asks `CalcResultType` for the
 * result type, and then calls `Calculate`, which switches on the id and passes the arguments to
 * one `Calc...` routine. Each routine reads its arguments through their own data types with the
 * helpers in the anonymous namespace and writes the result through the result type. The registry
 * is one heap vector behind an atomic pointer. A mutex serialises only building it and freeing it.
 * It is built on first use and freed through the engine's shut-down hook.
 */
#include "engine/language/expressions/ZelDataFuncs.h"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/values/KxDateUtils.h"
#include "engine/foundation/text/KxStrUtils.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "platform/os/DateTimeTypes.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsRandom.h"

using namespace zel;

// ---- reading arguments and writing results ------------------------------------------

namespace {

bool IsNullArg(TZelArg A) { return A.Type->IsNull(A.Value); }
bool IsAnsi(TZelArg A) { return IsAnsiStringType(A.Type); }
double DoubleOf(TZelArg A) { return A.Type->GetDouble(A.Value); }
int64_t IntOf(TZelArg A) { return A.Type->GetInteger(A.Value); }
// Narrows a 64-bit argument to int by saturating, not wrapping: 5000000000 becomes 2147483647 and
// -5000000000 becomes -2147483648.
int ClampInt(int64_t N) {
  return int(std::clamp<int64_t>(N, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Reads any argument as text through its own type, so a non-text argument gets its type's text
// conversion in the width asked for.
template <class S>
S TextOf(TZelArg A);
template <>
AnsiString TextOf<AnsiString>(TZelArg A) {
  AnsiString s;
  A.Type->GetAnsiString(A.Value, s);
  return s;
}
template <>
String TextOf<String>(TZelArg A) {
  String s;
  A.Type->GetWideString(A.Value, s);
  return s;
}
String WideOf(TZelArg A) { return TextOf<String>(A); }

void WriteText(TZelResult R, const AnsiString& S) { R.Type->SetAnsiString(R.Value, S); }
void WriteText(TZelResult R, const String& S) { R.Type->SetWideString(R.Value, S); }
void WriteNull(TZelResult R) { R.Type->SetNull(R.Value); }

// Runs F on the text of A in A's own width: 8-bit characters for an Ansi
// string, UTF-16 otherwise.
template <class F>
void ByWidth(TZelArg A, F&& Fn) {
  // Fn is called with an AnsiString or a String, so callers pass generic lambdas and use
  // decltype(s)() for an empty text of the same width.
  if (IsAnsi(A))
    Fn(TextOf<AnsiString>(A));
  else
    Fn(TextOf<String>(A));
}

// How many characters a text built for T may take: T's maximum, or one more
// than an unbounded result may have, so that FitText can tell it is too long.
int64_t BuildLimit(const TZelDataType* T) {
  // A result type that is not a string type counts as unbounded here, like a string type without a
  // maximum.
  auto* s = dynamic_cast<const TZelStringType*>(T);
  if (s && !s->IsUnlimited()) return s->MaxLength();
  return int64_t(kMaxUnboundedResultLength) + 1;
}

// Cuts a built text to what T keeps; beyond 16 M characters for a T without
// a maximum, engine error 99.
template <class S>
void FitText(S& Text, const TZelDataType* T) {
  // Example: with a maximum of 10 a 12-character text is cut to 10. A non-string result type takes
  // the unbounded branch, so it raises above 16 M characters as well.
  auto* s = dynamic_cast<const TZelStringType*>(T);
  if (s && !s->IsUnlimited()) {
    if (int64_t(Text.size()) > s->MaxLength()) Text.resize(size_t(s->MaxLength()));
  } else if (int64_t(Text.size()) > kMaxUnboundedResultLength) {
    throw EZelEngine(err::kOutOfMemory, {});
  }
}

void WriteDouble(TZelResult R, double D) { R.Type->SetDouble(R.Value, D); }
void WriteInt(TZelResult R, int64_t N) { R.Type->SetInteger(R.Value, N); }

// A unary Float routine: null in, null out.
template <class F>
void FloatRoutine(TZelArg X, TZelResult R, F&& Fn) {
  // Fn writes the result itself, so it can still choose null for a value it rejects (Log, Sqrt,
  // Ceiling, Floor).
  if (IsNullArg(X)) return WriteNull(R);
  Fn(DoubleOf(X));
}

int32_t DateOf(TZelArg A) {
  // A time stamp argument gives its date part, so the date routines accept both dates and time
  // stamps.
  if (A.Type->ColumnType() == ctTimeStamp) {
    TZelTimeStamp s;
    A.Type->GetTimeStamp(A.Value, s);
    return s.Date;
  }
  return A.Type->GetDate(A.Value);
}

int64_t TicksOf(TZelArg A) {
  // A time stamp keeps milliseconds and is scaled to ticks here, so callers see one unit whichever
  // type comes in.
  if (A.Type->ColumnType() == ctTimeStamp) {
    TZelTimeStamp s;
    A.Type->GetTimeStamp(A.Value, s);
    return int64_t(s.Time) * kTicksPerMs;
  }
  return A.Type->GetTime(A.Value);
}

template <class F>
void DateRoutine(TZelArg D, TZelResult R, F&& Fn) {
  if (IsNullArg(D)) return WriteNull(R);
  Fn(DateOf(D));
}

template <class F>
void TimeRoutine(TZelArg T, TZelResult R, F&& Fn) {
  if (IsNullArg(T)) return WriteNull(R);
  // Unlike FloatRoutine and DateRoutine, Fn only maps ticks to an integer, and this routine writes
  // that integer.
  WriteInt(R, Fn(TicksOf(T)));
}

// Keeps the remainder in 0..B-1 for a negative A: FloorMod(-3, 7) = ((-3 % 7) + 7) % 7 = 4, where
// plain % gives -3.
int64_t FloorMod(int64_t A, int64_t B) { return ((A % B) + B) % B; }

// Precision of the time texts: 0 or none shows seconds; 2..4 otherwise.
int TextPrecision(TZelArg P) {
  // A null or 0 precision gives 3, and other values are clamped: 1 gives 2, 7 gives 4, -5 gives 2.
  if (IsNullArg(P)) return 3;
  int64_t p = IntOf(P);
  if (p == 0) return 3;
  return int(std::clamp<int64_t>(p, 2, 4));
}

// One reading of the clock gives both the date and the time of day, so a
// time stamp taken at midnight never joins one day's date to the next
// day's time. The time is rounded to the millisecond the temporal types
// keep; a rounding up to midnight belongs to the next day.
void ReadClock(int32_t& PackedDate, int32_t& Ms) {
  const TDateTime now = Now();
  // The whole part of the clock value is the day and the fraction is the time of day, scaled to
  // milliseconds and rounded to the nearest one.
  double day = std::floor(now);
  int64_t ms = std::llround((now - day) * double(kMsPerDay));
  // A fraction that rounds to a full day becomes millisecond 0 of the next day, so Ms stays below
  // kMsPerDay.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    day += 1;
  }
  int y, m, d;
  DecodeDate(day, y, m, d);
  PackedDate = EncodePackedDate(y, m, d);
  Ms = int32_t(ms);
}

// The first character of a text argument, as a byte or a UTF-16 unit; 0 for
// an empty or null text.
char FirstAnsiChar(TZelArg A) {
  // Only the first UTF-16 unit is converted to the Ansi code page, and a unit that converts to
  // nothing gives '?'.
  if (IsNullArg(A)) return 0;
  String s = WideOf(A);
  if (s.empty()) return 0;
  AnsiString a = os::StringToAnsi(s.substr(0, 1));
  return a.empty() ? '?' : a[0];
}

// Text padded with the characters of Pattern in turn up to N characters,
// built no longer than the result keeps.
void FillText(const String& Text, const String& Pattern, int64_t N, TZelResult R) {
  // An empty pattern, or a text already N or more long, is written unchanged and not cut. Capping
  // N by BuildLimit bounds the padding built: past 16 M on an unbounded result it builds one
  // character more, and FitText raises.
  if (Pattern.empty() || int64_t(Text.size()) >= N) return WriteText(R, Text);
  String out = PadWithPattern(Text, Pattern, int(std::min(N, BuildLimit(R.Type))));
  FitText(out, R.Type);
  WriteText(R, out);
}

}  // namespace

// ---- mathematics ------------------------------------------------------------------------

void CalcSin(TZelArg X, TZelResult R) {
  // These three map a Float in radians to a Float, and a null argument gives null.
  FloatRoutine(X, R, [&](double x) { WriteDouble(R, std::sin(x)); });
}
void CalcCos(TZelArg X, TZelResult R) {
  FloatRoutine(X, R, [&](double x) { WriteDouble(R, std::cos(x)); });
}
void CalcArcTan(TZelArg X, TZelResult R) {
  FloatRoutine(X, R, [&](double x) { WriteDouble(R, std::atan(x)); });
}
void CalcExp(TZelArg X, TZelResult R) {
  FloatRoutine(X, R, [&](double x) { WriteDouble(R, std::exp(x)); });
}
void CalcLog(TZelArg X, TZelResult R) {
  // A non-positive argument gives null rather than the infinity or NaN that std::log would give.
  FloatRoutine(X, R, [&](double x) { x > 0 ? WriteDouble(R, std::log(x)) : WriteNull(R); });
}
void CalcSqrt(TZelArg X, TZelResult R) {
  FloatRoutine(X, R, [&](double x) { x >= 0 ? WriteDouble(R, std::sqrt(x)) : WriteNull(R); });
}

void CalcAbs(TZelArg X, TZelResult R) {
  // Unlike the other Float routines, a null X writes the result type's default when that type is
  // not nullable.
  if (IsNullArg(X)) return TZelDataType::SetNullOrDefault(R.Type, R.Value);
  WriteDouble(R, std::fabs(DoubleOf(X)));
}

namespace {
// Both bounds are exact in a double; a NaN fails both tests and so counts as out of range.
bool InInt32Range(double X) { return X >= -2147483648.0 && X <= 2147483647.0; }
}  // namespace

// Example: 1.5 truncates to 1 and leaves 0.5, so the result is 2; -1.5 truncates to -1 and leaves
// -0.5, so the result stays -1.
void CalcCeiling(TZelArg X, TZelResult R) {
  FloatRoutine(X, R, [&](double x) {
    if (!InInt32Range(x)) return WriteNull(R);
    double t = std::trunc(x);
    WriteDouble(R, x - t > 0 ? t + 1 : t);
  });
}

// Example: -1.5 truncates to -1 and leaves -0.5, so the result is -2; 1.5 gives 1.
void CalcFloor(TZelArg X, TZelResult R) {
  FloatRoutine(X, R, [&](double x) {
    if (!InInt32Range(x)) return WriteNull(R);
    double t = std::trunc(x);
    WriteDouble(R, x - t < 0 ? t - 1 : t);
  });
}

void CalcFrac(TZelArg X, TZelResult R) {
  // The fraction keeps the sign of X: -1.25 gives -0.25.
  FloatRoutine(X, R, [&](double x) { WriteDouble(R, x - std::trunc(x)); });
}

void CalcInt(TZelArg X, TZelResult R) {
  FloatRoutine(X, R, [&](double x) {
    // Truncation goes toward zero, so -2.7 gives -2.
    double t = std::trunc(x);
    // 2^63 is exact as a double; NaN fails both tests.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
      throw EZelEngine(err::kValueExceedsTypeRange, {X.Type->SqlName(), String(u"function Int")});
    WriteInt(R, int64_t(t));
  });
}

void CalcRound(TZelArg X, TZelArg D, TZelResult R) {
  if (IsNullArg(X) || IsNullArg(D)) return WriteNull(R);
  int64_t d = IntOf(D);
  if (d < -20 || d > 20) throw Exception(u"Invalid argument");
  // Scaling by an exact power of ten (up to 10^27 a long double holds it
  // exactly) keeps the halves exact; the default rounding mode rounds them
  // to the even neighbour.
  const long double x = DoubleOf(X), scale = std::pow(10.0L, (long double)(d < 0 ? -d : d));
  // Example: X = 0.125 and D = 2 give 12.5, which rounds to the even 12, so the result is 0.12. X
  // = 1250 and D = -2 give 12.5, then 12, then 1200.
  const long double r = d < 0 ? std::nearbyintl(x / scale) * scale : std::nearbyintl(x * scale) / scale;
  WriteDouble(R, double(r));
}

void CalcRandom(TZelArg N, TZelResult R) {
  if (IsNullArg(N)) return WriteNull(R);
  int64_t n = IntOf(N);
  // A zero or negative bound gives 0 without drawing from the source.
  if (n <= 0) return WriteInt(R, 0);
  // The source draws below a 32-bit bound; a larger N still gets r < N.
  WriteInt(R, os::Random(uint32_t(std::min<int64_t>(n, std::numeric_limits<uint32_t>::max()))));
}

void CalcRealVal(TZelArg Text, TZelResult R) {
  if (IsNullArg(Text)) return WriteNull(R);
  // The text is read as UTF-16 whatever its type and parsed with "." as the decimal separator.
  WriteDouble(R, StrToFloatStd(WideOf(Text)));
}

void CalcDigitStr(TZelArg X, TZelResult R) {
  // X is truncated, then clamped and rounded to an int before it is spelled, and the spelling is
  // written as Ansi text.
  FloatRoutine(X, R, [&](double x) { WriteText(R, os::StringToAnsi(SpellDigits(ClampRoundToInt(std::trunc(x))))); });
}

void CalcStr(TZelArg X, TZelArg Width, TZelArg Decimals, TZelArg Thousands, TZelArg Pad, TZelArg DecimalChar,
             TZelResult R) {
  if (IsNullArg(X) || IsNullArg(Width) || IsNullArg(Decimals)) return WriteNull(R);
  // An enumeration value is written as its name, and the width and format arguments are not used.
  if (auto* e = dynamic_cast<const TZelEnumType*>(X.Type)) {
    String name;
    e->GetWideString(X.Value, name);
    return WriteText(R, name);
  }
  // An empty or null Thousands gives 0, which is passed on to the formatter as it is.
  const char thousands = FirstAnsiChar(Thousands);
  // A pad character 0 would put NUL bytes into the text: an empty Pad pads
  // with blanks.
  const char pad = FirstAnsiChar(Pad) ? FirstAnsiChar(Pad) : ' ';
  const char decimal = FirstAnsiChar(DecimalChar) ? FirstAnsiChar(DecimalChar) : '.';
  // Integer types are read as integers first, so the double is the exact integer value as far as a
  // double can hold it.
  const double x = IsIntegerType(X.Type) ? double(IntOf(X)) : DoubleOf(X);
  AnsiString s =
      FormatFloatFixedA(ClampInt(IntOf(Width)), ClampInt(IntOf(Decimals)), thousands, decimal, pad, x);
  // A formatted text longer than the result's maximum is cut to it.
  FitText(s, R.Type);
  WriteText(R, s);
}

// ---- text -----------------------------------------------------------------------------------

void CalcAscii(TZelArg Text, TZelResult R) {
  // Gives the first UTF-16 unit as an unsigned number in 0..65535, never negative.
  if (IsNullArg(Text)) return WriteNull(R);
  String s = WideOf(Text);
  if (s.empty()) return WriteNull(R);
  WriteInt(R, int64_t(uint16_t(s[0])));
}

void CalcChr(TZelArg Code, TZelResult R) {
  if (IsNullArg(Code)) return WriteNull(R);
  // Only the low 16 bits of the code are kept: 65601 gives the unit 65 (65601 - 65536), and -1
  // gives 0xFFFF.
  WriteText(R, String(1, char16_t(uint64_t(IntOf(Code)) & 0xFFFF)));
}

void CalcLength(TZelArg Text, TZelResult R) {
  if (IsNullArg(Text)) return WriteNull(R);
  // A string type reports its own length; any other type is measured through its UTF-16 text.
  if (auto* s = dynamic_cast<const TZelStringType*>(Text.Type)) return WriteInt(R, s->GetLength(Text.Value));
  WriteInt(R, int64_t(WideOf(Text).size()));
}

void CalcUpper(TZelArg Text, TZelResult R) {
  if (IsNullArg(Text)) return WriteNull(R);
  // The case mapping is done by the result type, from the argument's type and value.
  R.Type->CalculateWith(duoStringUpper, R.Value, Text.Type, Text.Value);
}

void CalcLower(TZelArg Text, TZelResult R) {
  if (IsNullArg(Text)) return WriteNull(R);
  R.Type->CalculateWith(duoStringLower, R.Value, Text.Type, Text.Value);
}

void CalcPos(TZelArg Sub, TZelArg Text, TZelResult R) {
  if (IsNullArg(Sub) || IsNullArg(Text)) return WriteNull(R);
  // The width of Sub decides the width: when Sub is Ansi, Text is read as Ansi too. The search
  // starts at position 1.
  if (IsAnsi(Sub)) return WriteInt(R, PosFromA(TextOf<AnsiString>(Sub), TextOf<AnsiString>(Text), 1));
  WriteInt(R, PosFrom(WideOf(Sub), WideOf(Text), 1));
}

void CalcScan(TZelArg Sub, TZelArg Text, TZelResult R) {
  if (IsNullArg(Sub) || IsNullArg(Text)) return WriteNull(R);
  // Counts occurrences of Sub in Text; note the order of the arguments, Sub first.
  WriteInt(R, CountOccurrences(WideOf(Sub), WideOf(Text)));
}

void CalcLeftStr(TZelArg Text, TZelArg N, TZelResult R) {
  if (IsNullArg(Text) || IsNullArg(N)) return WriteNull(R);
  const int64_t n = IntOf(N);
  // A count of 0 or less gives an empty text, and a count beyond the length gives the whole text.
  ByWidth(Text, [&](auto s) { WriteText(R, n <= 0 ? decltype(s)() : s.substr(0, size_t(std::min<int64_t>(n, s.size())))); });
}

void CalcRightStr(TZelArg Text, TZelArg N, TZelResult R) {
  if (IsNullArg(Text) || IsNullArg(N)) return WriteNull(R);
  const int64_t n = IntOf(N);
  // Example: "abcdef" with N = 2 gives "ef"; N = 9 gives "abcdef".
  ByWidth(Text, [&](auto s) {
    if (n <= 0) return WriteText(R, decltype(s)());
    if (n >= int64_t(s.size())) return WriteText(R, s);
    WriteText(R, s.substr(s.size() - size_t(n)));
  });
}

void CalcFillStr(TZelArg Text, TZelArg Fill, TZelArg N, TZelResult R) {
  if (IsNullArg(Text) || IsNullArg(Fill) || IsNullArg(N)) return WriteNull(R);
  // Unlike the registry's FillStr, this form takes its pattern from the Fill argument.
  FillText(WideOf(Text), WideOf(Fill), IntOf(N), R);
}

void CalcNTimes(TZelArg Text, TZelArg N, TZelResult R) {
  if (IsNullArg(Text) || IsNullArg(N)) return WriteNull(R);
  const String s = WideOf(Text);
  const int64_t n = IntOf(N);
  String out;
  if (n > 0 && !s.empty()) {
    // Builds only the copies needed to pass the limit. With a maximum of 10 and "abc", 10 / 3 + 1
    // = 4 copies (12 characters) are built and FitText cuts them to 10. On an unbounded result the
    // extra copy makes FitText raise.
    const int64_t want = std::min<int64_t>(n, BuildLimit(R.Type) / int64_t(s.size()) + 1);
    out.reserve(size_t(want) * s.size());
    for (int64_t i = 0; i < want; ++i) out += s;
  }
  FitText(out, R.Type);
  WriteText(R, out);
}

void CalcExchange(TZelArg Text, TZelArg Old, TZelArg New, TZelResult R) {
  if (IsNullArg(Text)) return WriteNull(R);
  const String text = WideOf(Text);
  if (IsNullArg(Old) || IsNullArg(New)) return WriteText(R, text);
  const String old = WideOf(Old), replacement = WideOf(New);
  if (old.empty()) return WriteText(R, text);
  const int64_t limit = BuildLimit(R.Type);
  String out;
  size_t from = 0;
  // The loop stops once the text built passes the limit, so a huge number of replacements is not
  // built out; FitText then cuts or raises.
  for (size_t at = text.find(old); at != String::npos && int64_t(out.size()) <= limit; at = text.find(old, from)) {
    out.append(text, from, at - from);
    out += replacement;
    from = at + old.size();
  }
  // The tail after the last match is added only while under the limit, because past it the result
  // is cut or rejected anyway.
  if (int64_t(out.size()) <= limit) out.append(text, from, String::npos);
  FitText(out, R.Type);
  WriteText(R, out);
}

void CalcHexStr(TZelArg Value, TZelArg Digits, TZelResult R) {
  if (IsNullArg(Value) || IsNullArg(Digits)) return WriteNull(R);
  // A negative value prints in two's complement: -1 gives sixteen F digits.
  uint64_t v = uint64_t(IntOf(Value));
  const int digits = int(std::clamp<int64_t>(IntOf(Digits), 0, 16));
  String s;
  do {
    s.insert(s.begin(), u"0123456789ABCDEF"[v & 15]);
    v >>= 4;
  } while (v != 0);
  // Digits are clamped to 0..16 and only pad: 255 with 4 digits gives "00FF", and 255 with 1 digit
  // still gives "FF".
  if (int(s.size()) < digits) s.insert(0, size_t(digits) - s.size(), u'0');
  WriteText(R, s);
}

void CalcSubString(TZelArg Text, TZelArg Start, const TZelArg* Count, TZelResult R) {
  if (IsNullArg(Text) || IsNullArg(Start) || (Count && IsNullArg(*Count))) return WriteNull(R);
  const int64_t start = IntOf(Start);
  // An absent count is -1, which the lambda below treats as "to the end".
  const int64_t count = Count ? IntOf(*Count) : -1;
  ByWidth(Text, [&](auto s) {
    const int64_t length = int64_t(s.size());
    // Start is 1-based. For "abcdef", start 3 with count 2 gives "cd", count 10 or a negative
    // count gives "cdef", and start 0 or 7 gives an empty text.
    if (start < 1 || start > length) return WriteText(R, decltype(s)());
    const int64_t rest = length - start + 1;
    WriteText(R, s.substr(size_t(start - 1), size_t(count < 0 || count > rest ? rest : count)));
  });
}

void CalcTrim(TZelArg Text, TZelArg TrimChar, bool Leading, bool Trailing, TZelResult R) {
  if (IsNullArg(Text) || IsNullArg(TrimChar)) return WriteNull(R);
  // The trim character in the text's width: a byte is widened as it is, a
  // UTF-16 unit is cut to its low byte.
  char16_t c = u' ';
  // An empty TrimChar keeps the blank.
  if (IsAnsi(TrimChar)) {
    AnsiString t = TextOf<AnsiString>(TrimChar);
    if (!t.empty()) c = char16_t(uint8_t(t[0]));
  } else {
    String t = WideOf(TrimChar);
    if (!t.empty()) c = t[0];
  }
  ByWidth(Text, [&](auto s) {
    using Char = typename decltype(s)::value_type;
    // For an Ansi text a wide trim character is cut to its low byte, so it may match a different
    // byte from the one given.
    const Char ch = sizeof(Char) == 1 ? Char(uint8_t(c & 0xFF)) : Char(c);
    size_t first = 0, last = s.size();
    // Leading trimming runs first, and the trailing loop stops at first, so a text made only of
    // the trim character becomes empty.
    if (Leading)
      while (first < last && s[first] == ch) ++first;
    if (Trailing)
      while (last > first && s[last - 1] == ch) --last;
    WriteText(R, s.substr(first, last - first));
  });
}

void CalcTrimBoth(TZelArg Text, TZelArg TrimChar, TZelResult R) { CalcTrim(Text, TrimChar, true, true, R); }
void CalcTrimLeading(TZelArg Text, TZelArg TrimChar, TZelResult R) { CalcTrim(Text, TrimChar, true, false, R); }
void CalcTrimTrailing(TZelArg Text, TZelArg TrimChar, TZelResult R) { CalcTrim(Text, TrimChar, false, true, R); }

// ---- dates and times --------------------------------------------------------------------

void CalcCurrentDate(TZelResult R) {
  // Each of the three current-value routines reads the clock once, and only the part it needs is
  // kept.
  int32_t date, ms;
  ReadClock(date, ms);
  R.Type->SetDate(R.Value, date);
}

void CalcCurrentTime(TZelResult R) {
  int32_t date, ms;
  ReadClock(date, ms);
  R.Type->SetTime(R.Value, MsToTicks(ms));
}

void CalcCurrentTimeStamp(TZelResult R) {
  int32_t date, ms;
  ReadClock(date, ms);
  R.Type->SetTimeStamp(R.Value, MakeZelTimeStamp(date, ms));
}

void CalcYearOfDate(TZelArg Date, TZelResult R) {
  DateRoutine(Date, R, [&](int32_t d) { WriteInt(R, YearOfPackedDate(d)); });
}
void CalcMonthOfDate(TZelArg Date, TZelResult R) {
  DateRoutine(Date, R, [&](int32_t d) { WriteInt(R, MonthOfPackedDate(d)); });
}
void CalcDayOfDate(TZelArg Date, TZelResult R) {
  DateRoutine(Date, R, [&](int32_t d) { WriteInt(R, DayOfPackedDate(d)); });
}
void CalcWeek(TZelArg Date, TZelResult R) {
  DateRoutine(Date, R, [&](int32_t d) { WriteInt(R, IsoWeekOfPackedDate(d)); });
}
void CalcWeekDayNo(TZelArg Date, TZelResult R) {
  // Example of the wrap: a day count of -3 gives FloorMod(1, 7) + 1 = 2. FloorMod keeps days
  // before the epoch in 1..7.
  DateRoutine(Date, R, [&](int32_t d) { WriteInt(R, FloorMod(int64_t(PackedDateToDays(d)) + 4, 7) + 1); });
}
void CalcWeekDayName(TZelArg Date, TZelResult R) {
  DateRoutine(Date, R, [&](int32_t d) { WriteText(R, DayNameOfDays(PackedDateToDays(d))); });
}

void CalcHour(TZelArg Time, TZelResult R) { TimeRoutine(Time, R, HoursOfTicks); }
void CalcMinute(TZelArg Time, TZelResult R) { TimeRoutine(Time, R, MinutesOfTicks); }
void CalcSecond(TZelArg Time, TZelResult R) { TimeRoutine(Time, R, SecondsOfTicks); }
void CalcMillisecond(TZelArg Time, TZelResult R) { TimeRoutine(Time, R, MillisecondsOfTicks); }

void CalcCombineDateTime(TZelArg Date, TZelArg Time, TZelResult R) {
  if (IsNullArg(Date) || IsNullArg(Time)) return WriteNull(R);
  // Ticks below a whole millisecond are dropped by the integer division.
  R.Type->SetTimeStamp(R.Value, MakeZelTimeStamp(DateOf(Date), int32_t(TicksOf(Time) / kTicksPerMs)));
}

namespace {

int32_t MakeDateOrRaise(TZelArg Year, TZelArg Month, TZelArg Day) {
  const int64_t y = IntOf(Year), m = IntOf(Month), d = IntOf(Day);
  // Clamping maps out-of-range inputs to int extremes rather than wrapping them into valid-looking
  // ones. The error text shows the unclamped inputs as Y-M-D.
  const int32_t p = TryEncodePackedDate(ClampInt(y), ClampInt(m), ClampInt(d));
  if (p < 0)
    throw EZelEngine(err::kInvalidDate, os::IntToStr(y) + u"-" + os::IntToStr(m) + u"-" + os::IntToStr(d));
  return p;
}

int32_t MakeTimeOrRaise(TZelArg Hour, TZelArg Minute, TZelArg Second, TZelArg Millisecond) {
  // The same clamping as MakeDateOrRaise; the error text shows H:N:S.Z from the unclamped inputs.
  const int64_t h = IntOf(Hour), n = IntOf(Minute), s = IntOf(Second), z = IntOf(Millisecond);
  const int32_t ms = TryEncodeTimeMs(ClampInt(h), ClampInt(n), ClampInt(s), ClampInt(z));
  if (ms < 0)
    throw EZelEngine(err::kInvalidTime, os::IntToStr(h) + u":" + os::IntToStr(n) + u":" + os::IntToStr(s) + u"." +
                                            os::IntToStr(z));
  return ms;
}

bool AnyNull(std::initializer_list<TZelArg> Args) {
  return std::any_of(Args.begin(), Args.end(), [](TZelArg A) { return IsNullArg(A); });
}

}  // namespace

void CalcMakeDate(TZelArg Year, TZelArg Month, TZelArg Day, TZelResult R) {
  // Any null part gives null before validation, so a null with invalid other parts does not raise.
  if (AnyNull({Year, Month, Day})) return WriteNull(R);
  R.Type->SetDate(R.Value, MakeDateOrRaise(Year, Month, Day));
}

void CalcMakeTime(TZelArg Hour, TZelArg Minute, TZelArg Second, TZelArg Millisecond, TZelResult R) {
  if (AnyNull({Hour, Minute, Second, Millisecond})) return WriteNull(R);
  R.Type->SetTime(R.Value, MsToTicks(MakeTimeOrRaise(Hour, Minute, Second, Millisecond)));
}

void CalcMakeDateTime(TZelArg Year, TZelArg Month, TZelArg Day, TZelArg Hour, TZelArg Minute, TZelArg Second,
                      TZelArg Millisecond, TZelResult R) {
  if (AnyNull({Year, Month, Day, Hour, Minute, Second, Millisecond})) return WriteNull(R);
  // The date is validated first, so an invalid date raises error 137 even when the time is also
  // invalid.
  const int32_t date = MakeDateOrRaise(Year, Month, Day);
  const int32_t ms = MakeTimeOrRaise(Hour, Minute, Second, Millisecond);
  R.Type->SetTimeStamp(R.Value, MakeZelTimeStamp(date, ms));
}

void CalcTimeStr(TZelArg Time, TZelArg Precision, TZelResult R) {
  if (IsNullArg(Time)) return WriteNull(R);
  // Ticks are truncated to whole milliseconds before formatting, and the text is written as Ansi.
  WriteText(R, os::StringToAnsi(TimeMsToStr(int32_t(TicksOf(Time) / kTicksPerMs), TextPrecision(Precision))));
}

void CalcDateStr(TZelArg Date, TZelResult R) {
  DateRoutine(Date, R, [&](int32_t d) { WriteText(R, os::StringToAnsi(PackedDateToStr(d))); });
}

void CalcDateTimeStr(TZelArg TimeStamp, TZelArg Precision, TZelResult R) {
  if (IsNullArg(TimeStamp)) return WriteNull(R);
  TZelTimeStamp s;
  TimeStamp.Type->GetTimeStamp(TimeStamp.Value, s);
  // The argument is read as a time stamp directly, unlike the date and time routines, which also
  // accept the other temporal type.
  WriteText(R, os::StringToAnsi(ZelTimeStampToStr(s, TextPrecision(Precision))));
}

TGUID zel::NewRandomGuid() {
  uint8_t bytes[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted. The loop keeps filling from
  // where it stopped, and an interruption is retried rather than failing.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Exception(u"The operating system gives no random bytes for a GUID");
    }
    got += size_t(n);
  }
  TGUID g;
  // The first 8 bytes fill D1, D2 and D3 most significant byte first.
  g.D1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  g.D2 = uint16_t(bytes[4] << 8 | bytes[5]);
  // Version 4 (random) in the top nibble of the third field; the RFC 4122
  // variant in the top two bits of the fourth part.
  g.D3 = uint16_t(((bytes[6] << 8 | bytes[7]) & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) g.D4[size_t(i)] = bytes[8 + i];
  // Keeps the low six bits of D4[0] and sets the top two bits to binary 10.
  g.D4[0] = uint8_t((g.D4[0] & 0x3F) | 0x80);
  return g;
}

void CalcNewGuid(TZelResult R) { R.Type->SetGuid(R.Value, NewRandomGuid()); }

// ---- the registry ------------------------------------------------------------------------

TZelDataFunc::TZelDataFunc(TZelDataFuncId AId, const String& AClassName, const String& AName,
                           std::initializer_list<int16_t> AParameterColumnTypes, int16_t AMinParameters,
                           int16_t AResultColumnType)
    : FId(AId),
      FClassName(AClassName),
      FName(AName),
      FParameterColumnTypes(AParameterColumnTypes),
      FMinParameters(AMinParameters),
      FResultColumnType(AResultColumnType) {}

namespace {

std::mutex gDataFuncLock;  // guards creation and freeing only
// Lookups load this pointer without taking the mutex.
std::atomic<std::vector<const TZelDataFunc*>*> gDataFuncs{nullptr};

std::unique_ptr<std::vector<const TZelDataFunc*>> BuildDataFuncs() {
  // One-letter shorthands for the parameter column types in the table below.
  constexpr int16_t F = ctFloat, W = ctWideString, I = ctInteger, B = ctBigInt, D = ctDate, T = ctTime,
                    S = ctTimeStamp, Y = ctByte, M = ctSmallInt;
  const String math = u"Math", str = u"String", dt = u"DateTime";
  auto list = std::make_unique<std::vector<const TZelDataFunc*>>();
  // Each entry is created with new and owned by the list; FreeDataFuncs deletes them.
  auto add = [&](TZelDataFuncId id, const String& cls, const char16_t* name, std::initializer_list<int16_t> params,
                 int16_t min, int16_t result) { list->push_back(new TZelDataFunc(id, cls, name, params, min, result)); };
  // The arguments after the parameter list are the count of mandatory parameters and the declared
  // result code, which is only stored. The table order is the order FindDataFunc scans.
  add(dfiSin, math, u"Sin", {F}, 1, 3);
  add(dfiCos, math, u"Cos", {F}, 1, 3);
  add(dfiAtan, math, u"ArcTan", {F}, 1, 3);
  add(dfiAscii, str, u"Ascii", {W}, 1, 16);
  add(dfiPos, str, u"Pos", {W, W}, 2, 16);
  add(dfiScan, str, u"Scan", {W, W}, 2, 16);
  add(dfiLeftStr, str, u"LeftStr", {W, I}, 2, 18);
  add(dfiRightStr, str, u"RightStr", {W, I}, 2, 18);
  add(dfiFillStr, str, u"FillStr", {W, I}, 2, 18);
  // HexStr needs only its value; the digit count may be left out.
  add(dfiHexStr, str, u"HexStr", {I, B}, 1, 18);
  add(dfiYear, dt, u"Year", {D}, 1, 2);
  add(dfiMonth, dt, u"Month", {D}, 1, 4);
  add(dfiWeek, dt, u"Week", {D}, 1, 4);
  add(dfiDay, dt, u"Day", {D}, 1, 4);
  add(dfiDayOfWeek, dt, u"DayOfWeek", {D}, 1, 1);
  add(dfiWeekDayNo, dt, u"WeekDayNo", {D}, 1, 4);
  add(dfiHour, dt, u"Hour", {S}, 1, 4);
  add(dfiMinute, dt, u"Minute", {S}, 1, 4);
  add(dfiSecond, dt, u"Second", {S}, 1, 4);
  add(dfiMillisecond, dt, u"Millisecond", {S}, 1, 2);
  add(dfiCombineDateTime, dt, u"CombineDateTime", {D, T}, 2, 17);
  // MakeTime needs only the hour and minute, and MakeDateTime needs only five of its seven parts.
  add(dfiMakeTime, dt, u"MakeTime", {Y, Y, Y, M}, 2, 13);
  add(dfiMakeDate, dt, u"MakeDate", {M, Y, Y}, 3, 6);
  add(dfiMakeTimeStamp, dt, u"MakeDateTime", {M, Y, Y, Y, Y, Y, M}, 5, 17);
  add(dfiTimeStr, dt, u"TimeStr", {T, Y}, 1, 1);
  add(dfiDateStr, dt, u"DateStr", {D}, 1, 1);
  add(dfiDateTimeStr, dt, u"DateTimeStr", {S, Y}, 1, 1);
  // NewGuid takes no parameters and has an empty class name.
  add(dfiNewGuid, String(), u"NewGuid", {}, 0, 21);
  return list;
}

// A null list is ignored, so freeing twice after the pointer is cleared does nothing.
void FreeDataFuncs(std::vector<const TZelDataFunc*>* List) {
  if (!List) return;
  for (const TZelDataFunc* f : *List) delete f;
  delete List;
}

}  // namespace

void InitZelDataFuncs() {
  {
    std::lock_guard lock(gDataFuncLock);
    // The check under the lock makes concurrent first calls build the registry once. A caller that
    // finds it built returns before registering the shut-down hook again.
    if (gDataFuncs.load()) return;
    gDataFuncs.store(BuildDataFuncs().release());
  }
  // Outside our lock: the shut-down holds its own while it calls us.
  ZelAtEngineShutdown(DoneZelDataFuncs);
}

void DoneZelDataFuncs() {
  std::lock_guard lock(gDataFuncLock);
  // Exchanging with null detaches the list before it is freed, so a later DataFuncs sees no
  // registry and builds a new one.
  FreeDataFuncs(gDataFuncs.exchange(nullptr));
}

const std::vector<const TZelDataFunc*>& DataFuncs() {
  // Builds the registry on first use, so callers need no explicit InitZelDataFuncs.
  if (!gDataFuncs.load()) InitZelDataFuncs();
  return *gDataFuncs.load();
}

bool TZelDataFunc::FindDataFunc(const String& AName, const TZelDataFunc*& DataFunc) {
  for (const TZelDataFunc* f : DataFuncs()) {
    // The comparison goes through the built-in collation, so case and accents do not matter. On a
    // miss DataFunc is set to null.
    if (CompareTextCollated(AName, f->FName) == 0) {
      DataFunc = f;
      return true;
    }
  }
  DataFunc = nullptr;
  return false;
}

const TZelDataType* TZelDataFunc::CalcResultType(std::span<const TZelDataType* const> ArgTypes) const {
  // Every type from these helpers is nullable and of level 6, except the Guid type below.
  auto type = [](int16_t code) { return TZelDataType::GetDataType(code, true, 6); };
  auto wide = [](int32_t length) { return TZelDataType::GetStringType(ctWideString, true, 6, String(), length); };
  auto ansi = [](int32_t storedSize) { return TZelDataType::GetDataType(ctString, true, 6, storedSize); };
  switch (FId) {
    case dfiSin:
    case dfiCos:
    case dfiAtan:
      // Sin, Cos and ArcTan share one Float type built with the extra argument 4.
      return TZelDataType::GetFloatType(ctFloat, true, 6, 4);
    case dfiAscii:
    case dfiPos:
    case dfiScan:
      return type(ctInteger);
    case dfiLeftStr:
    case dfiRightStr:
    case dfiFillStr:
      // The text's own type, but nullable and of level 6 like every other
      // result: a level-3 text column accepts no null, and a null count
      // must still give one.
      return ArgTypes.empty() || !ArgTypes[0] ? nullptr : ArgTypes[0]->GetNullableType(true)->GetLevelType(6);
    case dfiHexStr:
      return wide(16);
    case dfiYear:
    case dfiMillisecond:
      return type(ctSmallInt);
    case dfiMonth:
    case dfiWeek:
    case dfiDay:
    case dfiWeekDayNo:
    case dfiHour:
    case dfiMinute:
    case dfiSecond:
      return type(ctByte);
    case dfiDayOfWeek:
      return wide(20);
    case dfiCombineDateTime:
    case dfiMakeTimeStamp:
      return type(ctTimeStamp);
    case dfiMakeTime:
      return type(ctTime);
    case dfiMakeDate:
      return type(ctDate);
    case dfiTimeStr:
      return ansi(20);
    case dfiDateStr:
      return ansi(40);
    case dfiDateTimeStr:
      return ansi(60);
    case dfiNewGuid:
      // The GUID result is the only non-nullable one, since NewGuid never gives null.
      return TZelDataType::GetDataType(ctGuid, false, 6);
  }
  // Reached only for an id without a case.
  return nullptr;
}

void TZelDataFunc::Calculate(std::span<const TZelDataValue* const> Args, std::span<const TZelDataType* const> ArgTypes,
                             TZelDataValue& Result, const TZelDataType* ResultType) const {
  // Fewer arguments than declared parameters, or fewer types than arguments, raise before any
  // argument is read.
  if (Args.size() < size_t(MaxParams()) || ArgTypes.size() < Args.size())
    throw EKxPreconditionFailed(os::Format(u"%s takes %d arguments", FName, int(MaxParams())));
  // Pairs each value with its own type; index i must be below MaxParams, which the check above
  // ensures.
  auto a = [&](size_t i) { return TZelArg{*Args[i], ArgTypes[i]}; };
  const TZelResult r{Result, ResultType};
  switch (FId) {
    case dfiSin: return CalcSin(a(0), r);
    case dfiCos: return CalcCos(a(0), r);
    case dfiAtan: return CalcArcTan(a(0), r);
    case dfiAscii: return CalcAscii(a(0), r);
    case dfiPos: return CalcPos(a(0), a(1), r);
    case dfiScan: return CalcScan(a(0), a(1), r);
    case dfiLeftStr: return CalcLeftStr(a(0), a(1), r);
    case dfiRightStr: return CalcRightStr(a(0), a(1), r);
    case dfiFillStr:
      // Registered with two parameters: pads the text with blanks.
      if (IsNullArg(a(0)) || IsNullArg(a(1))) return WriteNull(r);
      return FillText(WideOf(a(0)), u" ", IntOf(a(1)), r);
    case dfiHexStr: return CalcHexStr(a(0), a(1), r);
    case dfiYear: return CalcYearOfDate(a(0), r);
    case dfiMonth: return CalcMonthOfDate(a(0), r);
    case dfiDay: return CalcDayOfDate(a(0), r);
    case dfiWeek: return CalcWeek(a(0), r);
    case dfiDayOfWeek: return CalcWeekDayName(a(0), r);
    case dfiWeekDayNo: return CalcWeekDayNo(a(0), r);
    case dfiHour: return CalcHour(a(0), r);
    case dfiMinute: return CalcMinute(a(0), r);
    case dfiSecond: return CalcSecond(a(0), r);
    case dfiMillisecond: return CalcMillisecond(a(0), r);
    case dfiCombineDateTime: return CalcCombineDateTime(a(0), a(1), r);
    case dfiMakeTime: return CalcMakeTime(a(0), a(1), a(2), a(3), r);
    case dfiMakeDate: return CalcMakeDate(a(0), a(1), a(2), r);
    case dfiMakeTimeStamp: return CalcMakeDateTime(a(0), a(1), a(2), a(3), a(4), a(5), a(6), r);
    case dfiTimeStr: return CalcTimeStr(a(0), a(1), r);
    case dfiDateStr: return CalcDateStr(a(0), r);
    case dfiDateTimeStr: return CalcDateTimeStr(a(0), a(1), r);
    case dfiNewGuid: return CalcNewGuid(r);
  }
}
