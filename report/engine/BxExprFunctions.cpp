// The built-in functions of the expression language and the aggregates'
// folding, and their registration in the function library.
//
// A function's arguments come from records and from users' texts: any kind,
// any count, any size. Every function therefore checks what it got and
// answers a value (an error value when it cannot), never raises, never reads
// outside a text and never lets a number overflow.
#include <QChar>

#include <cmath>
#include <limits>
#include <optional>

#include "platform/os/DateTimeTypes.h"
#include "platform/os/OsFormat.h"
#include "report/engine/BxExpr.h"

namespace {

using bx::msg::kWrongArguments;

const TBxEvResult& Arg(const TBxEvElementFunction& f, size_t index) { return f.ArgList[index]->EvResult; }

bool IsNumber(const TBxEvResult& v) { return v.Kind == resInt || v.Kind == resDouble; }

double NumberOf(const TBxEvResult& v) { return v.Kind == resInt ? double(v.intResult) : v.dblResult; }

// A whole double as a 32-bit integer, or nothing when it lies outside (or is
// no number at all): casting such a double is undefined.
std::optional<int32_t> ToInt32(double whole) {
  if (!std::isfinite(whole) || whole < double(std::numeric_limits<int32_t>::min()) ||
      whole > double(std::numeric_limits<int32_t>::max()))
    return std::nullopt;
  return int32_t(whole);
}

TBxEvResult WrongArguments(const char16_t* name) { return TBxEvResult::Error(os::Format(kWrongArguments, name)); }

// ---------------------------------------------------------------------------
// Case mapping: the simple Unicode mapping, one UTF-16 unit at a time, so a
// text keeps its length (a surrogate half maps to itself).

char16_t UpperUnit(char16_t c) { return char16_t(QChar::toUpper(char32_t(c))); }
char16_t LowerUnit(char16_t c) { return char16_t(QChar::toLower(char32_t(c))); }

String MapCase(std::u16string_view text, char16_t (*map)(char16_t)) {
  String out(text);
  for (char16_t& c : out) c = map(c);
  return out;
}

// Whether a character, taken as a byte, leads a double-byte character in the
// process's ANSI code page. Every ANSI page the platform offers (1250, 1252)
// is single-byte, so no byte does; PRETTY keeps the rule for the two halves
// of such a character all the same.
bool IsAnsiLeadByte(char16_t c) {
  (void)c;
  return false;
}

// UPPER, LOWER and PRETTY share their argument rules: a wrong count is
// "Missing argument", a non-string argument becomes an error carrying its
// text (an error passes its own message on).
template <class Map>
TBxEvResult CaseFunction(const TBxEvElementFunction& f, const char16_t* name, const TFormatSettings& settings,
                         Map map) {
  if (f.ArgList.size() != 1) return TBxEvResult::Error(os::Format(bx::msg::kMissingArgument, name));
  const TBxEvResult& v = Arg(f, 0);
  if (v.Kind == resError) return v;
  if (v.Kind != resString) return TBxEvResult::Error(bx::ResultText(v, settings));
  return TBxEvResult::Str(map(v.StringVal));
}

// ---------------------------------------------------------------------------
// The simple built-ins

class TBxEvIfFunction : public TBxEvElementFunction {
 public:
  TBxEvResult Calculate() override {
    if (ArgList.size() != 3 || Arg(*this, 0).Kind != resBool) return WrongArguments(u"IF");
    return Arg(*this, 0).booResult ? Arg(*this, 1) : Arg(*this, 2);
  }
};

class TBxEvStrFunction : public TBxEvElementFunction {
 public:
  TBxEvResult Calculate() override {
    if (ArgList.size() != 1) return TBxEvResult::Error(bx::msg::kConversionError);
    const TBxEvResult& v = Arg(*this, 0);
    if (v.Kind == resString || v.Kind == resError) return TBxEvResult::Error(bx::msg::kConversionError);
    return TBxEvResult::Str(bx::ResultText(v, FormatSettings()));
  }
};

class TBxEvUpperFunction : public TBxEvElementFunction {
 public:
  TBxEvResult Calculate() override {
    return CaseFunction(*this, u"UPPER", FormatSettings(), [](const String& s) { return MapCase(s, UpperUnit); });
  }
};

class TBxEvLowerFunction : public TBxEvElementFunction {
 public:
  TBxEvResult Calculate() override {
    return CaseFunction(*this, u"LOWER", FormatSettings(), [](const String& s) { return MapCase(s, LowerUnit); });
  }
};

class TBxEvPrettyFunction : public TBxEvElementFunction {
 public:
  TBxEvResult Calculate() override {
    return CaseFunction(*this, u"PRETTY", FormatSettings(), [](const String& s) {
      String out = MapCase(s, LowerUnit);
      // A double-byte character's two halves are both capitalised.
      size_t capitals = !s.empty() && IsAnsiLeadByte(s[0]) ? 2 : 1;
      for (size_t i = 0; i < capitals && i < s.size(); ++i) out[i] = UpperUnit(s[i]);
      return out;
    });
  }
};

class TBxEvTimeFunction : public TBxEvElementFunction {
 public:
  TBxEvResult Calculate() override {
    if (!ArgList.empty()) return TBxEvResult::Error();
    return TBxEvResult::Str(FormatDateTime(FormatSettings().LongTimeFormat, Now(), FormatSettings()));
  }
};

class TBxEvDateFunction : public TBxEvElementFunction {
 public:
  TBxEvResult Calculate() override {
    if (!ArgList.empty()) return TBxEvResult::Error();
    return TBxEvResult::Str(FormatDateTime(FormatSettings().ShortDateFormat, Now(), FormatSettings()));
  }
};

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// COPY(text, start, count): start counts from 1 (below 1 counts as 1), the
// range is cut to the text, and it never begins or ends inside a surrogate
// pair: a start on a pair's second half moves on, an end on its first half
// moves back. Counted in 64 bits, so start plus count cannot overflow.
String CopyText(const String& text, int32_t start, int32_t count) {
  const int64_t length = int64_t(text.size());
  int64_t from = std::max<int64_t>(start, 1) - 1;
  int64_t n = count;
  if (n <= 0 || from >= length) return String();
  if (from > 0 && IsLowSurrogate(text[size_t(from)]) && IsHighSurrogate(text[size_t(from - 1)])) {
    ++from;
    --n;
  }
  int64_t last = from + n - 1;  // the last unit the range would take
  if (n > 0 && last + 1 < length && IsHighSurrogate(text[size_t(last)]) && IsLowSurrogate(text[size_t(last + 1)]))
    --n;
  if (n <= 0 || from >= length) return String();
  return text.substr(size_t(from), size_t(std::min(n, length - from)));
}

class TBxEvCopyFunction : public TBxEvElementFunction {
 public:
  TBxEvResult Calculate() override {
    if (ArgList.size() != 3 || Arg(*this, 0).Kind != resString || Arg(*this, 1).Kind != resInt ||
        Arg(*this, 2).Kind != resInt)
      return TBxEvResult::Error();
    return TBxEvResult::Str(CopyText(Arg(*this, 0).StringVal, Arg(*this, 1).intResult, Arg(*this, 2).intResult));
  }
};

template <bool kValue>
class TBxEvBooleanFunction : public TBxEvElementFunction {
 public:
  TBxEvResult Calculate() override {
    if (!ArgList.empty()) return TBxEvResult::Error(bx::msg::kTooManyArguments);
    return TBxEvResult::Bool(kValue);
  }
};
using TBxEvTrueFunction = TBxEvBooleanFunction<true>;
using TBxEvFalseFunction = TBxEvBooleanFunction<false>;

class TBxEvIntFunction : public TBxEvElementFunction {
 public:
  TBxEvResult Calculate() override {
    if (ArgList.size() != 1 || !IsNumber(Arg(*this, 0))) return WrongArguments(u"INT");
    const TBxEvResult& v = Arg(*this, 0);
    if (v.Kind == resInt) return v;
    std::optional<int32_t> whole = ToInt32(std::trunc(v.dblResult));
    return whole ? TBxEvResult::Int(*whole) : WrongArguments(u"INT");
  }
};

class TBxEvFracFunction : public TBxEvElementFunction {
 public:
  TBxEvResult Calculate() override {
    if (ArgList.size() != 1 || !IsNumber(Arg(*this, 0))) return TBxEvResult::Error();
    const TBxEvResult& v = Arg(*this, 0);
    if (v.Kind == resInt) return TBxEvResult::Double(0.0);
    double whole = 0;
    return TBxEvResult::Double(std::modf(v.dblResult, &whole));
  }
};

class TBxEvSqrtFunction : public TBxEvElementFunction {
 public:
  TBxEvResult Calculate() override {
    if (ArgList.size() != 1 || !IsNumber(Arg(*this, 0))) return TBxEvResult::Error(bx::msg::kInvalidSqrt);
    double x = NumberOf(Arg(*this, 0));
    if (std::isnan(x) || x < 0) return TBxEvResult::Error(bx::msg::kInvalidSqrt);
    return TBxEvResult::Double(std::sqrt(x));
  }
};

class TBxEvDivFunction : public TBxEvElementFunction {
 public:
  TBxEvResult Calculate() override {
    if (ArgList.size() != 2 || !IsNumber(Arg(*this, 0)) || !IsNumber(Arg(*this, 1))) return WrongArguments(u"DIV");
    std::optional<int32_t> x = Rounded(Arg(*this, 0));
    std::optional<int32_t> y = Rounded(Arg(*this, 1));
    if (!x || !y) return WrongArguments(u"DIV");
    if (*y == 0) return TBxEvResult::Error(bx::msg::kDivisionByZero);
    // The smallest integer over -1 wraps to itself, as the operators wrap.
    if (*y == -1) return TBxEvResult::Int(int32_t(0u - uint32_t(*x)));
    return TBxEvResult::Int(*x / *y);
  }

 private:
  // Halves go to the even neighbour, as the platform rounds.
  static std::optional<int32_t> Rounded(const TBxEvResult& v) {
    if (v.Kind == resInt) return v.intResult;
    return ToInt32(std::nearbyint(v.dblResult));
  }
};

class TBxEvTypeOfFunction : public TBxEvElementFunction {
 public:
  TBxEvResult Calculate() override {
    if (ArgList.size() != 1) return WrongArguments(u"TypeOf");
    switch (Arg(*this, 0).Kind) {
      case resInt: return TBxEvResult::Str(u"INTEGER");
      case resDouble: return TBxEvResult::Str(u"FLOAT");
      case resString: return TBxEvResult::Str(u"STRING");
      case resBool: return TBxEvResult::Str(u"BOOLEAN");
      case resError: break;
    }
    return TBxEvResult::Str(u"ERROR");
  }
};

class TBxEvFormatNumericFunction : public TBxEvElementFunction {
 public:
  TBxEvResult Calculate() override {
    if (ArgList.size() != 2 || Arg(*this, 0).Kind != resString || !IsNumber(Arg(*this, 1)))
      return TBxEvResult::Error();
    try {
      return TBxEvResult::Str(FormatFloat(Arg(*this, 0).StringVal, NumberOf(Arg(*this, 1)), FormatSettings()));
    } catch (const std::exception&) {
      return TBxEvResult::Error(bx::msg::kInvalidFormat);
    }
  }
};

// ---------------------------------------------------------------------------
// MAX and MIN

// -1, 0 or 1 comparing a value with the total, or nothing when the two
// cannot be compared (other kinds, an error, a NaN).
std::optional<int> Order(const TBxEvResult& v, const TBxEvResult& total) {
  if (IsNumber(v) && IsNumber(total)) {
    if (v.Kind == resInt && total.Kind == resInt)
      return v.intResult < total.intResult ? -1 : (v.intResult > total.intResult ? 1 : 0);
    double a = NumberOf(v), b = NumberOf(total);
    if (a < b) return -1;
    if (a > b) return 1;
    if (a == b) return 0;
    return std::nullopt;
  }
  if (v.Kind != total.Kind) return std::nullopt;
  if (v.Kind == resString) {
    int c = v.StringVal.compare(total.StringVal);  // UTF-16 code units
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (v.Kind == resBool) return int(v.booResult) - int(total.booResult);
  return std::nullopt;
}

// `wanted` is 1 for the larger value, -1 for the smaller.
void FoldExtreme(const TBxEvElementFunction& f, TBxEvResult& total, bool& assigned, int wanted) {
  if (assigned && total.Kind == resError) return;
  if (f.ArgList.size() != 1) {
    total = TBxEvResult::Error();
    assigned = true;
    return;
  }
  const TBxEvResult& v = Arg(f, 0);
  if (!assigned) {
    total = v;
    assigned = true;
    return;
  }
  if (std::optional<int> order = Order(v, total); order && *order == wanted) total = v;
}

}  // namespace

// ---------------------------------------------------------------------------
// SUM and AVERAGE

void TBxEvSumFunction::FoldSum() {
  if (ResAssigned && SumResult.Kind == resError) return;
  if (ArgList.size() != 1) {
    SumResult = TBxEvResult::Error();
    ResAssigned = true;
    return;
  }
  const TBxEvResult& v = Arg(*this, 0);
  if (!ResAssigned) {
    ResAssigned = true;
    // An error passes its message on; a string or boolean has none to give.
    SumResult = IsNumber(v) || v.Kind == resError ? v : TBxEvResult::Error();
    return;
  }
  switch (v.Kind) {
    case resInt:
      if (SumResult.Kind == resInt)
        SumResult.intResult = int32_t(uint32_t(SumResult.intResult) + uint32_t(v.intResult));
      else
        SumResult.dblResult += v.intResult;
      break;
    case resDouble:
      SumResult = TBxEvResult::Double(NumberOf(SumResult) + v.dblResult);
      break;
    case resString:
      SumResult = TBxEvResult::Error();
      break;
    case resBool:
    case resError:
      break;
  }
}

TBxEvResult TBxEvSumFunction::Calculate() { return ResAssigned ? SumResult : TBxEvResult::Int(0); }

void TBxEvSumFunction::Reset() {
  SumResult = TBxEvResult();
  ResAssigned = false;
}

void TBxEvAverageFunction::Aggregate() {
  FoldSum();
  ++Count;
  aResult = SumResult.Kind == resError ? SumResult : TBxEvResult::Double(NumberOf(SumResult) / double(Count));
}

void TBxEvAverageFunction::Reset() {
  TBxEvSumFunction::Reset();
  Count = 0;
  aResult = TBxEvResult::Double(0.0);
}

// ---------------------------------------------------------------------------
// MAX, MIN and COUNT

void TBxEvMaxFunction::Aggregate() { FoldExtreme(*this, MaxResult, ResAssigned, 1); }
TBxEvResult TBxEvMaxFunction::Calculate() { return ResAssigned ? MaxResult : TBxEvResult::Int(0); }
void TBxEvMaxFunction::Reset() {
  MaxResult = TBxEvResult();
  ResAssigned = false;
}

void TBxEvMinFunction::Aggregate() { FoldExtreme(*this, MinResult, ResAssigned, -1); }
TBxEvResult TBxEvMinFunction::Calculate() { return ResAssigned ? MinResult : TBxEvResult::Int(0); }
void TBxEvMinFunction::Reset() {
  MinResult = TBxEvResult();
  ResAssigned = false;
}

TBxEvResult TBxEvCountFunction::Value(TBxFiFo& fifo) {
  if (fifo.Aggreg()) FCount = int32_t(uint32_t(FCount) + 1u);
  return TBxEvElementFunction::Value(fifo);
}

TBxEvResult TBxEvCountFunction::Calculate() {
  if (!ArgList.empty()) return TBxEvResult::Error(String(u"COUNT - ") + bx::msg::kTooManyArguments);
  return TBxEvResult::Int(FCount);
}

// ---------------------------------------------------------------------------
// Registration

namespace bx {

void RegisterBuiltInFunctions() {
  struct BuiltIn {
    TBxLibraryItemClass item;
    const char16_t* name;
    const char16_t* data;
    const char16_t* syntax;
    const char16_t* explanation;
  };
  // In the order the expression builder lists them.
  const BuiltIn builtIns[] = {
      {TBxLibraryItemClass::Of<TBxEvIfFunction>(u"TBxEvIfFunction"), u"IF", u"5BVV", u"IF(<Exp>, <X>, <Y>)|",
       msg::kExplainIf},
      {TBxLibraryItemClass::Of<TBxEvStrFunction>(u"TBxEvStrFunction"), u"STR", u"7N", u"STR(<X>)|",
       msg::kExplainStr},
      {TBxLibraryItemClass::Of<TBxEvUpperFunction>(u"TBxEvUpperFunction"), u"UPPER", u"7S", u"UPPER(<X>)|",
       msg::kExplainUpper},
      {TBxLibraryItemClass::Of<TBxEvLowerFunction>(u"TBxEvLowerFunction"), u"LOWER", u"7S", u"LOWER(<X>)|",
       msg::kExplainLower},
      {TBxLibraryItemClass::Of<TBxEvPrettyFunction>(u"TBxEvPrettyFunction"), u"PRETTY", u"7S", u"PRETTY(<X>)|",
       msg::kExplainPretty},
      {TBxLibraryItemClass::Of<TBxEvTimeFunction>(u"TBxEvTimeFunction"), u"TIME", u"1", u"TIME|",
       msg::kExplainTime},
      {TBxLibraryItemClass::Of<TBxEvDateFunction>(u"TBxEvDateFunction"), u"DATE", u"1", u"DATE|",
       msg::kExplainDate},
      {TBxLibraryItemClass::Of<TBxEvCopyFunction>(u"TBxEvCopyFunction"), u"COPY", u"7SNN",
       u"COPY(<X>, <St>,<Len>)|", msg::kExplainCopy},
      {TBxLibraryItemClass::Of<TBxEvSumFunction>(u"TBxEvSumFunction"), u"SUM", u"3N", u"SUM(<X>)|",
       msg::kExplainSum},
      {TBxLibraryItemClass::Of<TBxEvCountFunction>(u"TBxEvCountFunction"), u"COUNT", u"3", u"COUNT|",
       msg::kExplainCount},
      {TBxLibraryItemClass::Of<TBxEvMaxFunction>(u"TBxEvMaxFunction"), u"MAX", u"3V", u"MAX(<X>)|",
       msg::kExplainMax},
      {TBxLibraryItemClass::Of<TBxEvMinFunction>(u"TBxEvMinFunction"), u"MIN", u"3V", u"MIN(<X>)|",
       msg::kExplainMin},
      {TBxLibraryItemClass::Of<TBxEvAverageFunction>(u"TBxEvAverageFunction"), u"AVERAGE", u"3N",
       u"AVERAGE(<X>)|", msg::kExplainAverage},
      {TBxLibraryItemClass::Of<TBxEvTrueFunction>(u"TBxEvTrueFunction"), u"TRUE", u"5", u"TRUE|",
       msg::kExplainBoolean},
      {TBxLibraryItemClass::Of<TBxEvFalseFunction>(u"TBxEvFalseFunction"), u"FALSE", u"5", u"FALSE|",
       msg::kExplainBoolean},
      {TBxLibraryItemClass::Of<TBxEvIntFunction>(u"TBxEvIntFunction"), u"INT", u"2N", u"INT(<X>)|",
       msg::kExplainInt},
      {TBxLibraryItemClass::Of<TBxEvFracFunction>(u"TBxEvFracFunction"), u"FRAC", u"2N", u"FRAC(<X>)|",
       msg::kExplainFrac},
      {TBxLibraryItemClass::Of<TBxEvSqrtFunction>(u"TBxEvSqrtFunction"), u"SQRT", u"2N", u"SQRT(<X>)|",
       msg::kExplainSqrt},
      {TBxLibraryItemClass::Of<TBxEvDivFunction>(u"TBxEvDivFunction"), u"DIV", u"2NN", u"DIV(<X>, <Y>) | ",
       msg::kExplainDiv},
      {TBxLibraryItemClass::Of<TBxEvTypeOfFunction>(u"TBxEvTypeOfFunction"), u"TYPEOF", u"6N",
       u"TYPEOF(<Exp>)|", msg::kExplainTypeOf},
      {TBxLibraryItemClass::Of<TBxEvFormatNumericFunction>(u"TBxEvFormatNumericFunction"), u"FORMATNUMERIC",
       u"7SN", u"FORMATNUMERIC(<F>,<N>)|", msg::kExplainFormatNumeric},
  };
  for (const BuiltIn& f : builtIns)
    RegisterLibraryFunction(f.item, f.name, String(f.syntax) + f.explanation, f.data, kBuiltInVendor);
}

}  // namespace bx
