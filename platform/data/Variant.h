// `Variant`: the one value type that fields, parameters, lookups and key
// searches pass around. It holds nothing (Empty), the database null (Null),
// a Boolean, a 16-, 32- or 64-bit integer, a double, a currency amount, a
// date-time, UTF-16 text, a byte array or an array of variants.
//
// Conversions follow what users of the platform expect: numbers convert to
// each other (doubles to integers by rounding half to even, with a range
// check), text converts to numbers, Booleans and dates when it reads as one
// (with the process's format settings), Booleans become 1 or 0. Null converts
// to nothing: asking a Null for a value raises `EVariantError`; use `VarToStr`
// for the lenient "empty text for Null" form. There is one text kind; the
// platform's separate OLE-string kind is the same as `varString` here.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/os/DateTimeTypes.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsString.h"

enum TVarType : uint8_t {
  varEmpty,
  varNull,
  varSmallint,
  varInteger,
  varInt64,
  varDouble,
  varCurrency,
  varDate,
  varBoolean,
  varString,
  varBytes,
  varArray,
};

// A variant that cannot become the kind asked for.
class EVariantError : public EConvertError {
 public:
  using EConvertError::EConvertError;
};

class Variant {
 public:
  Variant() = default;  // Empty
  Variant(bool v) : type_(varBoolean) { num_.b = v; }
  Variant(short v) : type_(varSmallint) { num_.i = v; }
  Variant(int v) : type_(varInteger) { num_.i = v; }
  Variant(long v) : type_(varInt64) { num_.i = v; }
  Variant(long long v) : type_(varInt64) { num_.i = v; }
  Variant(unsigned short v) : type_(varInteger) { num_.i = v; }
  Variant(unsigned v) : type_(varInt64) { num_.i = v; }
  Variant(double v) : type_(varDouble) { num_.d = v; }
  Variant(String v) : type_(varString), text_(std::move(v)) {}
  Variant(std::u16string_view v) : type_(varString), text_(v) {}
  Variant(const char16_t* v) : type_(varString), text_(v ? v : u"") {}
  // Narrow text has no code page attached; convert it first.
  Variant(const char*) = delete;

  static Variant Null();
  static Variant FromCurrency(double amount);
  static Variant FromDate(TDateTime value);
  static Variant FromBytes(std::vector<uint8_t> bytes);
  static Variant Array(std::vector<Variant> items);
  static Variant Array(std::initializer_list<Variant> items);

  TVarType VarType() const { return type_; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsNull() const { return type_ == varNull; }
  bool IsArray() const { return type_ == varArray; }
  bool IsNumeric() const;  // integers, double, currency (not Boolean or date)

  // The text a text variant holds, read in place; null for any other kind.
  const String* Text() const { return type_ == varString ? &text_ : nullptr; }
  // Conversions; each raises `EVariantError` when the value has no such form.
  String AsString() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  std::vector<uint8_t> AsBytes() const;

  // Array elements (0-based); outside the array or on a non-array raises.
  int ArrayCount() const;
  const Variant& operator[](int index) const;
  Variant& operator[](int index);
  const std::vector<Variant>& Items() const { return items_; }

  // Exact equality: same kind and same value (an integer 1 is not a double 1;
  // see `VarSameValue` for the value comparison).
  bool operator==(const Variant& other) const;

  // The kind's name as messages show it ("Null", "Integer", "String" ...).
  static String TypeName(TVarType type);

 private:
  [[noreturn]] void CastError(TVarType to) const;

  TVarType type_ = varEmpty;
  union {
    int64_t i;
    double d;
    bool b;
  } num_{0};
  String text_;
  std::vector<uint8_t> bytes_;
  std::vector<Variant> items_;
};

bool VarIsNull(const Variant& v);
bool VarIsEmpty(const Variant& v);
// Null or Empty: no value at all.
bool VarIsClear(const Variant& v);
bool VarIsArray(const Variant& v);
// The text of a value; empty text for Null and Empty.
String VarToStr(const Variant& v);
// Value equality across kinds: numbers, Booleans and dates compare by value,
// text compares exactly, text against a number compares as a number when it
// reads as one. Null equals only Null, Empty only Empty.
bool VarSameValue(const Variant& a, const Variant& b);
