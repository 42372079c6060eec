// `Format`: the platform's printf-like template language, written here so the
// engine's messages and files come out the same on every machine.
//
// A placeholder is "%" [index ":"] ["-"] [width] ["." precision] type, where
// index, width and precision may be "*" (taken from the arguments) and type is
// one of d u e f g n m p s x (upper or lower case). "%%" is a literal "%".
//   d  decimal integer; precision = minimum digits, zero-padded ("%.2d" -> "05")
//   u  unsigned decimal integer (a negative value is taken as 32-bit unsigned)
//   x  hexadecimal integer, upper-case digits; precision as for d
//   e  scientific "-d.ddd...E+ddd", precision = significant digits (default 15)
//   f  fixed "-ddd.ddd", precision = decimals (default 2)
//   g  shortest of fixed and scientific, precision = significant digits (15)
//   n  like f with thousand separators
//   m  money: like n with the settings' currency decimals (precision overrides),
//      symbol and the symbol's place for positive and negative amounts
//   p  pointer as 8 (or 16) hexadecimal digits
//   s  text; precision = maximum characters
// Numbers always use the given settings' separators, "." and "," by default:
// never the C library's locale.
//
// A template whose placeholders do not match the arguments (wrong kind, too
// few arguments, a broken placeholder) raises `os::EFormatError`: it is never
// formatted wrongly.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/os/OsString.h"

namespace os {

class FormatArg {
 public:
  enum class Kind { Integer, Float, Text, Pointer };

  FormatArg(int v) : kind_(Kind::Integer), int_(v) {}
  FormatArg(long v) : kind_(Kind::Integer), int_(v) {}
  FormatArg(long long v) : kind_(Kind::Integer), int_(v) {}
  FormatArg(unsigned v) : kind_(Kind::Integer), int_(v) {}
  FormatArg(unsigned long v) : kind_(Kind::Integer), int_(int64_t(v)) {}
  FormatArg(unsigned long long v) : kind_(Kind::Integer), int_(int64_t(v)) {}
  FormatArg(short v) : kind_(Kind::Integer), int_(v) {}
  FormatArg(unsigned short v) : kind_(Kind::Integer), int_(v) {}
  FormatArg(signed char v) : kind_(Kind::Integer), int_(v) {}
  FormatArg(unsigned char v) : kind_(Kind::Integer), int_(v) {}
  FormatArg(double v) : kind_(Kind::Float), float_(v) {}
  FormatArg(float v) : kind_(Kind::Float), float_(v) {}
  FormatArg(long double v) : kind_(Kind::Float), float_(double(v)) {}
  FormatArg(char16_t c) : kind_(Kind::Text), text_(1, c) {}
  FormatArg(std::u16string_view v) : kind_(Kind::Text), text_(v) {}
  FormatArg(const String& v) : kind_(Kind::Text), text_(v) {}
  FormatArg(const char16_t* v) : kind_(Kind::Text), text_(v ? v : u"") {}
  FormatArg(const void* p) : kind_(Kind::Pointer), int_(int64_t(reinterpret_cast<uintptr_t>(p))) {}
  // Narrow text has no code page attached here; convert it first.
  FormatArg(const char*) = delete;
  FormatArg(const std::string&) = delete;
  FormatArg(bool) = delete;

  Kind kind() const { return kind_; }
  int64_t integer() const { return int_; }
  double floating() const { return float_; }
  const String& text() const { return text_; }

 private:
  Kind kind_;
  int64_t int_ = 0;
  double float_ = 0;
  String text_;
};

class EFormatError : public std::runtime_error {
 public:
  explicit EFormatError(const String& templ);
  const String& Template() const { return template_; }

 private:
  String template_;
};

struct FormatSettings {
  char16_t DecimalSeparator = u'.';
  char16_t ThousandSeparator = u',';
  // Money ("%m"). `CurrencyFormat` places the symbol around a positive
  // amount: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $". `NegCurrFormat` a negative
  // one: 0 "($1)", 1 "-$1", 2 "$-1", 3 "$1-", 4 "(1$)", 5 "-1$", 6 "1-$",
  // 7 "1$-", 8 "-1 $", 9 "-$ 1", 10 "1 $-", 11 "$ 1-", 12 "$ -1", 13 "1- $",
  // 14 "($ 1)", 15 "(1 $)". Without a symbol, money reads like "%n".
  String CurrencyString;
  uint8_t CurrencyFormat = 0;
  uint8_t NegCurrFormat = 1;
  uint8_t CurrencyDecimals = 2;
};

String FormatV(std::u16string_view templ, const std::vector<FormatArg>& args,
               const FormatSettings& settings = FormatSettings());

// Like FormatV, but answers false instead of raising on a mismatch.
bool TryFormatV(std::u16string_view templ, const std::vector<FormatArg>& args, String& out,
                const FormatSettings& settings = FormatSettings());

template <class... A>
String Format(std::u16string_view templ, const A&... args) {
  return FormatV(templ, std::vector<FormatArg>{FormatArg(args)...});
}

// Floating-point text with "." whatever the locale: the shortest form that
// reads back to the same double ("0.1", "1E20", "-2.5"), as the platform's
// FloatToStr gives with 15 significant digits.
String FloatToStr(double value, const FormatSettings& settings = FormatSettings());

// Strict parse of a decimal number with the settings' decimal separator;
// false on anything else. Never uses the C library's locale.
bool TryStrToFloat(std::u16string_view text, double& value,
                   const FormatSettings& settings = FormatSettings());

}  // namespace os
