/*
 * Formats printf-like templates and converts doubles to and from text. A double becomes a Decimal
 * of at most 18 significant digits through Expand, is rounded by RoundTo, and is laid out by
 * Fixed, Scientific or General, which read digits by place through DigitAt. Formatter walks the
 * template once: Placeholder reads the index, flag, width and precision through Number, and
 * Convert builds the text for one argument. The argument cursor next_ is shared by these steps and
 * is moved by an index, a "*" or a conversion. TryFormatV returns false on any mismatch, and
 * FormatV throws EFormatError instead.
 */
#include "platform/os/OsFormat.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace os {

namespace {

// A double as decimal digits: value = 0.d1d2d3... * 10^(exponent + 1), i.e.
// the first digit stands at the 10^exponent place. `digits` never has leading
// zeros; zero is the empty digit string.
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// The platform rounds half away from zero on an 18-digit decimal expansion of
// the value, not on the exact binary value: 0.125 -> "0.13", 2.5 -> "3". We get
// the 18 digits correctly rounded from to_chars and round from there.
Decimal Expand(double value) {
  Decimal d;
  // signbit rather than value < 0, so -0.0 is marked negative too; Fixed prints no sign once no
  // digits remain.
  d.negative = std::signbit(value);
  double a = std::fabs(value);
  // Zero keeps empty digits and exponent 0.
  if (a == 0) return d;
  char buf[64];
  // Seventeen decimals in scientific form give 18 significant digits, e.g. 0.125 becomes
  // "1.25000000000000000e-01".
  auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 17);
  std::string_view text(buf, size_t(res.ptr - buf));
  size_t e = text.find('e');
  // For that text the digits become "125000000000000000" and the exponent -1; from_chars takes no
  // leading '+', so it is skipped.
  for (char c : text.substr(0, e))
    if (c != '.') d.digits.push_back(c);
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), d.exponent);
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Keeps `keep` significant digits (may be <= 0), rounding half away from zero.
Decimal RoundTo(Decimal d, int keep) {
  // Already no more digits than kept: nothing to round.
  if (int(d.digits.size()) <= keep) return d;
  // The whole value lies below the rounding place, e.g. 0.001 to 0 decimals gives keep = -3+1+0 =
  // -2 and so zero.
  if (keep < 0) {
    d.digits.clear();
    return d;
  }
  // Only the first dropped digit decides, since ties go away from zero: "125" kept to 2 sees '5'
  // and becomes "13".
  bool up = d.digits[size_t(keep)] >= '5';
  d.digits.resize(size_t(keep));
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[size_t(i)] == '9') d.digits[size_t(i--)] = '0';
    // Every kept digit was 9: "996" at exponent -1 kept to 2 carries to "00", becomes "10" at
    // exponent 0, then "1", i.e. 0.996 becomes 1.
    if (i < 0) {
      d.digits.insert(d.digits.begin(), '1');
      d.digits.pop_back();
      d.exponent += 1;
      // With keep 0 the insert and pop leave nothing, e.g. 0.6 to 0 decimals, so the carried 1 is
      // set explicitly.
      if (keep == 0) d.digits = "1";
    } else {
      d.digits[size_t(i)] += 1;
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Places outside the stored digits read '0': 120 (digits "12", exponent 2) at place 0 is index 2,
// so '0'.
char DigitAt(const Decimal& d, int place) {  // digit at 10^place
  int index = d.exponent - place;
  return index >= 0 && index < int(d.digits.size()) ? d.digits[size_t(index)] : '0';
}

// A separator goes before each position whose remaining count is a multiple of 3: "1234567"
// becomes "1,234,567". A zero separator means no grouping.
String Group(const std::string& intPart, char16_t sep) {
  String out;
  int n = int(intPart.size());
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0 && sep) out.push_back(sep);
    out.push_back(char16_t(intPart[size_t(i)]));
  }
  return out;
}

String Fixed(double value, int decimals, const FormatSettings& s, bool thousands) {
  Decimal d = Expand(value);
  // The kept count runs down to the last decimal place: 1234.567 with 2 decimals has exponent 3,
  // keeps 6 digits "123457", and prints 1234.57.
  d = RoundTo(d, d.digits.empty() ? 0 : d.exponent + 1 + decimals);
  std::string intPart;
  // From the highest place down to the units, so the integer part is at least "0".
  for (int p = std::max(d.exponent, 0); p >= 0; --p) intPart.push_back(DigitAt(d, p));
  String out;
  // A value that rounds away entirely, like -0.001 with 2 decimals, prints "0.00" without a sign.
  if (d.negative && !d.digits.empty()) out.push_back(u'-');
  out += thousands ? Group(intPart, s.ThousandSeparator) : AsciiToString(intPart);
  if (decimals > 0) {
    out.push_back(s.DecimalSeparator);
    for (int p = -1; p >= -decimals; --p) out.push_back(char16_t(DigitAt(d, p)));
  }
  return out;
}

// Exponent 5 with plus and 3 digits gives "E+005"; a negative exponent always gets '-'.
String ExponentText(int exponent, bool plus, int minDigits) {
  String out(1, u'E');
  if (exponent < 0) out.push_back(u'-');
  else if (plus) out.push_back(u'+');
  std::string digits = std::to_string(std::abs(exponent));
  while (int(digits.size()) < minDigits) digits.insert(digits.begin(), '0');
  return out + AsciiToString(digits);
}

String Scientific(double value, int precision, const FormatSettings& s) {
  if (precision < 1) precision = 1;
  // Expand never yields more than 18 digits.
  if (precision > 18) precision = 18;
  Decimal d = RoundTo(Expand(value), precision);
  String out;
  if (d.negative) out.push_back(u'-');
  // Places past the stored digits fill with '0': 1.5 at precision 4 gives "1.500E+000".
  out.push_back(char16_t(DigitAt(d, d.exponent)));
  if (precision > 1) out.push_back(s.DecimalSeparator);
  for (int i = 1; i < precision; ++i) out.push_back(char16_t(DigitAt(d, d.exponent - i)));
  return out + ExponentText(d.digits.empty() ? 0 : d.exponent, true, 3);
}

String General(double value, int precision, const FormatSettings& s) {
  // An out-of-range precision falls back to 15 rather than being clamped.
  if (precision < 1 || precision > 18) precision = 15;
  Decimal d = RoundTo(Expand(value), precision);
  if (d.digits.empty()) return u"0";
  String out;
  if (d.negative) out.push_back(u'-');
  int n = int(d.digits.size());
  // The fixed layout is used for exponents from -4 up to precision-1: 0.0001 prints "0.0001",
  // while 1E20 at 15 digits goes scientific.
  if (d.exponent >= -4 && d.exponent < precision) {
    for (int p = std::max(d.exponent, 0); p >= 0; --p) out.push_back(char16_t(DigitAt(d, p)));
    // Place of the last significant digit: 2.5 has exponent 0 and n 2, giving -1 and one decimal;
    // 120 gives 1, so no separator.
    int lastPlace = d.exponent - n + 1;
    if (lastPlace < 0) {
      out.push_back(s.DecimalSeparator);
      for (int p = -1; p >= lastPlace; --p) out.push_back(char16_t(DigitAt(d, p)));
    }
    return out;
  }
  // Scientific without plus or padding: 0.00001 gives "1E-5".
  out.push_back(char16_t(d.digits[0]));
  if (n > 1) {
    out.push_back(s.DecimalSeparator);
    out += AsciiToString(std::string_view(d.digits).substr(1));
  }
  return out + ExponentText(d.exponent, false, 0);
}

String SpecialFloat(double v) {
  if (std::isnan(v)) return u"NAN";
  // Anything non-finite that is not NaN is an infinity, and its sign picks the text.
  return v < 0 ? u"-INF" : u"INF";
}

String Hex(uint64_t v) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  String out;
  // do-while so 0 still yields "0".
  do {
    out.insert(out.begin(), kDigits[v & 15]);
    v >>= 4;
  } while (v);
  return out;
}

// Negative values read as unsigned use the 32-bit form when they fit it, as the
// platform's integers are 32 bits wide.
uint64_t AsUnsigned(int64_t v) {
  // -1 becomes 4294967295; values below INT32_MIN keep their 64-bit two's complement.
  if (v < 0 && v >= INT32_MIN) return uint32_t(int32_t(v));
  return uint64_t(v);
}

// Widths and precisions beyond this are refused rather than allocated.
constexpr int64_t kMaxWidth = 100000;

// Holds references to the template, arguments and settings, so it lives only within one TryFormatV
// call.
class Formatter {
 public:
  Formatter(std::u16string_view templ, const std::vector<FormatArg>& args, const FormatSettings& s)
      : templ_(templ), args_(args), settings_(s) {}

  // Any failing placeholder ends the whole run with false; a lone '%' at the end fails in
  // Placeholder for want of a type.
  bool Run(String& out) {
    size_t i = 0;
    while (i < templ_.size()) {
      char16_t c = templ_[i++];
      if (c != u'%') {
        out.push_back(c);
        continue;
      }
      if (i < templ_.size() && templ_[i] == u'%') {
        out.push_back(u'%');
        ++i;
        continue;
      }
      if (!Placeholder(i, out)) return false;
    }
    return true;
  }

 private:
  // Reads digits or "*"; answers -1 when there is neither.
  bool Number(size_t& i, int& value) {
    // A "*" takes the next argument, which must be an integer; a negative one counts as absent.
    value = -1;
    if (i < templ_.size() && templ_[i] == u'*') {
      ++i;
      if (next_ >= args_.size() || args_[next_].kind() != FormatArg::Kind::Integer) return false;
      int64_t v = args_[next_++].integer();
      if (v > kMaxWidth) return false;  // the same bound as a written-out width
      value = v < 0 ? -1 : int(v);
      return true;
    }
    int64_t v = -1;
    while (i < templ_.size() && templ_[i] >= u'0' && templ_[i] <= u'9') {
      // v starts at -1 so that no digits stay -1; the first digit replaces it with 0.
      v = (v < 0 ? 0 : v) * 10 + (templ_[i++] - u'0');
      if (v > kMaxWidth) return false;  // no sane placeholder is this wide
    }
    value = int(v);
    return true;
  }

  bool Placeholder(size_t& i, String& out) {
    int first = 0;
    if (!Number(i, first)) return false;
    // A number followed by ':' is an index: next_ jumps there, so "%1:s %s" uses arguments 1 then
    // 2.
    if (i < templ_.size() && templ_[i] == u':') {
      if (first < 0) return false;
      next_ = size_t(first);
      ++i;
      first = -1;
    }
    bool left = false;
    int width = first;
    // '-' is read only when no width came before it.
    if (width < 0 && i < templ_.size() && templ_[i] == u'-') {
      left = true;
      ++i;
    }
    if (width < 0 && !Number(i, width)) return false;
    int precision = -1;
    if (i < templ_.size() && templ_[i] == u'.') {
      ++i;
      if (!Number(i, precision)) return false;
    }
    // A type character and an unused argument must both remain.
    if (i >= templ_.size() || next_ >= args_.size()) return false;
    char16_t type = templ_[i++];
    // ASCII upper case to lower by adding 32.
    if (type >= u'A' && type <= u'Z') type = char16_t(type + 32);
    String text;
    if (!Convert(type, args_[next_++], precision, text)) return false;
    // Padding only ever adds spaces; longer text is never cut.
    if (width > 0 && int(text.size()) < width) {
      String pad(size_t(width) - text.size(), u' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
    return true;
  }

  bool Convert(char16_t type, const FormatArg& arg, int precision, String& text) {
    using K = FormatArg::Kind;
    switch (type) {
      case u'd':
      case u'u':
      case u'x': {
        if (arg.kind() != K::Integer) return false;
        int64_t v = arg.integer();
        // Only d keeps a sign. Its '-' is stripped so zeros pad after it: -5 with "%.3d" gives
        // "-005".
        bool negative = type == u'd' && v < 0;
        String digits = type == u'x'   ? Hex(AsUnsigned(v))
                        : type == u'u' ? AsciiToString(std::to_string(AsUnsigned(v)))
                                       : AsciiToString(std::to_string(v));
        if (negative) digits.erase(0, 1);
        if (precision > 0 && int(digits.size()) < precision)
          digits.insert(0, size_t(precision) - digits.size(), u'0');
        text = negative ? u"-" + digits : digits;
        return true;
      }
      case u'e':
      case u'f':
      case u'g':
      case u'n':
      case u'm': {
        if (arg.kind() != K::Float) return false;
        double v = arg.floating();
        if (!std::isfinite(v)) {
          text = SpecialFloat(v);
        } else if (type == u'e') {
          // e and g default to 15 significant digits, f and n to 2 decimals, and m to the currency
          // decimals, all capped at 18.
          text = Scientific(v, precision < 0 ? 15 : precision, settings_);
        } else if (type == u'g') {
          text = General(v, precision < 0 ? 15 : precision, settings_);
        } else if (type == u'm') {
          text = Money(v, precision < 0 ? std::min<int>(settings_.CurrencyDecimals, 18) : std::min(precision, 18));
        } else {
          // n is grouped, f is not.
          text = Fixed(v, precision < 0 ? 2 : std::min(precision, 18), settings_, type != u'f');
        }
        return true;
      }
      case u'p': {
        if (arg.kind() != K::Pointer) return false;
        // Zero-padded to two digits per pointer byte, 16 where pointers are 8 bytes.
        text = Hex(uint64_t(arg.integer()));
        size_t wide = sizeof(void*) * 2;
        if (text.size() < wide) text.insert(0, wide - text.size(), u'0');
        return true;
      }
      case u's': {
        if (arg.kind() != K::Text) return false;
        text = arg.text();
        // Precision cuts the text to that many UTF-16 code units.
        if (precision >= 0 && size_t(precision) < text.size()) text.resize(size_t(precision));
        return true;
      }
      default:
        return false;
    }
  }

  // The amount with grouping and the currency symbol where the settings
  // put it.
  String Money(double v, int decimals) const {
    // A value that rounds to zero comes without a sign.
    String amount = Fixed(v, decimals, settings_, true);
    // The sign comes from Fixed's text, so an amount that rounds to zero takes the positive
    // layouts.
    const bool negative = !amount.empty() && amount[0] == u'-';
    if (negative) amount.erase(0, 1);
    const String& c = settings_.CurrencyString;
    if (c.empty()) return negative ? u"-" + amount : amount;
    if (!negative) {
      // An unknown CurrencyFormat takes the layout of 0.
      switch (settings_.CurrencyFormat) {
        case 1: return amount + c;
        case 2: return c + u" " + amount;
        case 3: return amount + u" " + c;
        default: return c + amount;
      }
    }
    // NegCurrFormat values from 16 up take the parenthesised layout of 0.
    switch (settings_.NegCurrFormat) {
      case 1: return u"-" + c + amount;
      case 2: return c + u"-" + amount;
      case 3: return c + amount + u"-";
      case 4: return u"(" + amount + c + u")";
      case 5: return u"-" + amount + c;
      case 6: return amount + u"-" + c;
      case 7: return amount + c + u"-";
      case 8: return u"-" + amount + u" " + c;
      case 9: return u"-" + c + u" " + amount;
      case 10: return amount + u" " + c + u"-";
      case 11: return c + u" " + amount + u"-";
      case 12: return c + u" -" + amount;
      case 13: return amount + u"- " + c;
      case 14: return u"(" + c + u" " + amount + u")";
      case 15: return u"(" + amount + u" " + c + u")";
      default: return u"(" + c + amount + u")";
    }
  }

  std::u16string_view templ_;
  const std::vector<FormatArg>& args_;
  const FormatSettings& settings_;
  // Index of the next argument: advanced by each "*" and conversion, reset by an index.
  size_t next_ = 0;
};

}  // namespace

// The message holds the template in UTF-8; Template() gives it back as it was.
EFormatError::EFormatError(const String& templ)
    : std::runtime_error("Format '" + StringToUtf8(templ) + "' invalid or incompatible with argument"),
      template_(templ) {}

bool TryFormatV(std::u16string_view templ, const std::vector<FormatArg>& args, String& out,
                const FormatSettings& settings) {
  String result;
  // Built in a local string so out stays unchanged on failure.
  if (!Formatter(templ, args, settings).Run(result)) return false;
  out = std::move(result);
  return true;
}

String FormatV(std::u16string_view templ, const std::vector<FormatArg>& args,
               const FormatSettings& settings) {
  String out;
  if (!TryFormatV(templ, args, out, settings)) throw EFormatError(String(templ));
  return out;
}

String FloatToStr(double value, const FormatSettings& settings) {
  if (!std::isfinite(value)) return SpecialFloat(value);
  // Non-finite values print NAN or INF; all others print through General at 15 digits.
  return General(value, 15, settings);
}

bool TryStrToFloat(std::u16string_view text, double& value, const FormatSettings& settings) {
  // Blanks around the number are ignored; the number is read from a view,
  // its ASCII form built on the stack for any usual length (a parameter or
  // a field is read this way once per value).
  size_t b = 0, e = text.size();
  while (b < e && static_cast<uint32_t>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<uint32_t>(text[e - 1]) <= ' ') --e;
  const std::u16string_view trimmed = text.substr(b, e - b);
  constexpr size_t kStack = 64;
  char stack[kStack];
  std::string heap;
  // Each ASCII character stands for one input character, so the trimmed length always fits.
  if (trimmed.size() > kStack) heap.resize(trimmed.size());
  char* const ascii = trimmed.size() > kStack ? heap.data() : stack;
  size_t length = 0;
  size_t i = 0, n = trimmed.size();
  auto digitsAt = [&](size_t& k) {
    size_t start = k;
    while (k < n && trimmed[k] >= u'0' && trimmed[k] <= u'9') ascii[length++] = char(trimmed[k++]);
    return k - start;
  };
  bool negative = false;
  // The sign is kept aside, not copied, and applied after parsing.
  if (i < n && (trimmed[i] == u'+' || trimmed[i] == u'-')) negative = trimmed[i++] == u'-';
  size_t intDigits = digitsAt(i);
  size_t fracDigits = 0;
  // The settings' separator becomes '.', the only one from_chars reads.
  if (i < n && trimmed[i] == settings.DecimalSeparator) {
    ++i;
    ascii[length++] = '.';
    fracDigits = digitsAt(i);
  }
  // A digit is needed on one side: "5." and ".5" pass, "." and "-" fail.
  if (intDigits + fracDigits == 0) return false;
  if (i < n && (trimmed[i] == u'e' || trimmed[i] == u'E')) {
    ascii[length++] = 'e';
    ++i;
    if (i < n && (trimmed[i] == u'+' || trimmed[i] == u'-')) ascii[length++] = char(trimmed[i++]);
    if (digitsAt(i) == 0) return false;
  }
  // Anything left over fails, e.g. "1,5" when the separator is '.'.
  if (i != n) return false;
  double parsed = 0;
  auto res = std::from_chars(ascii, ascii + length, parsed);
  // Out-of-range or infinite results fail, and value stays untouched.
  if (res.ec != std::errc() || res.ptr != ascii + length || !std::isfinite(parsed)) return false;
  value = negative ? -parsed : parsed;
  return true;
}

}  // namespace os
