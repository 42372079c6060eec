/*
 * Builds and converts variant values. The factories make a default Variant and retag it; currency
 * and dates reuse the double slot. Each As... conversion switches on the kind and falls through to
 * CastError, which raises EVariantError naming both kinds. Text reaches numbers through
 * TextToDouble and RoundToInt. operator== requires the same kind, while VarSameValue compares
 * across kinds.
 */
#include "platform/data/Variant.h"

#include <cmath>
#include <limits>

#include "platform/os/FormatSettings.h"
#include "platform/os/OsFormat.h"

namespace {

// The default format settings are tried first, then os::TryStrToFloat; the result is false only
// when both refuse the text.
bool TextToDouble(const String& text, double& value) {
  if (TryStrToFloat(text, value, DefaultFormatSettings())) return true;
  return os::TryStrToFloat(text, value);
}

// Rounds half to even, as the platform's conversion of a double to an
// integer does; false when the result does not fit in [lo, hi].
bool RoundToInt(double v, int64_t lo, int64_t hi, int64_t& out) {
  if (!std::isfinite(v)) return false;
  // nearbyint follows the current rounding mode; under the default mode 2.5 gives 2 and 3.5 gives
  // 4.
  double r = std::nearbyint(v);
  // double(hi) of the largest Int64 rounds up to 2^63, which does not fit:
  // compare against the first value above the range instead.
  if (r < double(lo) || r >= double(hi) + 1.0) return false;
  out = int64_t(r);
  return true;
}

}  // namespace

Variant Variant::Null() {
  Variant v;
  v.type_ = varNull;
  return v;
}

// The amount sits in the double slot and only the tag marks it as currency, so it keeps double
// precision.
Variant Variant::FromCurrency(double amount) {
  Variant v(amount);
  v.type_ = varCurrency;
  return v;
}

Variant Variant::FromDate(TDateTime value) {
  Variant v(value);
  v.type_ = varDate;
  return v;
}

Variant Variant::FromBytes(std::vector<uint8_t> bytes) {
  Variant v;
  v.type_ = varBytes;
  v.bytes_ = std::move(bytes);
  return v;
}

Variant Variant::Array(std::vector<Variant> items) {
  Variant v;
  v.type_ = varArray;
  v.items_ = std::move(items);
  return v;
}

Variant Variant::Array(std::initializer_list<Variant> items) {
  return Array(std::vector<Variant>(items));
}

bool Variant::IsNumeric() const {
  return type_ == varSmallint || type_ == varInteger || type_ == varInt64 ||
         type_ == varDouble || type_ == varCurrency;
}

String Variant::TypeName(TVarType type) {
  switch (type) {
    case varEmpty: return u"Empty";
    case varNull: return u"Null";
    case varSmallint: return u"Smallint";
    case varInteger: return u"Integer";
    case varInt64: return u"Int64";
    case varDouble: return u"Double";
    case varCurrency: return u"Currency";
    case varDate: return u"Date";
    case varBoolean: return u"Boolean";
    case varString: return u"String";
    case varBytes: return u"Bytes";
    case varArray: return u"Array";
  }
  return u"Unknown";
}

void Variant::CastError(TVarType to) const {
  throw EVariantError(os::Format(u"Could not convert variant of type (%s) into type (%s)",
                                 TypeName(type_), TypeName(to)));
}

String Variant::AsString() const {
  switch (type_) {
    // Empty reads as empty text, but Null, bytes and arrays raise; VarToStr is the form that also
    // turns Null into empty text.
    case varEmpty: return String();
    case varSmallint:
    case varInteger:
    case varInt64: return os::IntToStr(num_.i);
    case varDouble:
    // Doubles and currency use DefaultFormatSettings, so the decimal separator follows the
    // process's settings.
    case varCurrency: return FloatToStr(num_.d, DefaultFormatSettings());
    case varDate: return DateTimeToStr(num_.d, DefaultFormatSettings());
    case varBoolean: return num_.b ? u"True" : u"False";
    case varString: return text_;
    default: CastError(varString);
  }
}

int64_t Variant::AsInt64() const {
  int64_t out = 0;
  switch (type_) {
    case varEmpty: return 0;
    case varSmallint:
    case varInteger:
    case varInt64: return num_.i;
    case varBoolean: return num_.b ? 1 : 0;
    case varDouble:
    case varCurrency:
    case varDate:
      // A date's fraction is rounded away: 1.5 gives 2 and 0.5 gives 0.
      if (RoundToInt(num_.d, std::numeric_limits<int64_t>::min(),
                     std::numeric_limits<int64_t>::max(), out))
        return out;
      break;
    case varString: {
      // Integer text is read directly first. Only text that fails is read as a float and rounded,
      // so "3.5" gives 4.
      if (os::TryStrToInt(text_, out)) return out;
      double d;
      if (TextToDouble(text_, d) &&
          RoundToInt(d, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                     out))
        return out;
      break;
    }
    default: break;
  }
  CastError(varInt64);
}

int32_t Variant::AsInteger() const {
  int64_t v;
  try {
    // A failure inside AsInt64 is raised again with Integer as the target kind, so the message
    // names the kind that was asked for.
    v = AsInt64();
  } catch (const EVariantError&) {
    CastError(varInteger);
  }
  // Values outside 32 bits raise instead of wrapping, so Int64 3000000000 fails.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    CastError(varInteger);
  return int32_t(v);
}

double Variant::AsDouble() const {
  switch (type_) {
    case varEmpty: return 0;
    case varSmallint:
    case varInteger:
    case varInt64: return double(num_.i);
    case varBoolean: return num_.b ? 1 : 0;
    case varDouble:
    case varCurrency:
    case varDate: return num_.d;
    case varString: {
      double d;
      if (TextToDouble(text_, d)) return d;
      break;
    }
    default: break;
  }
  CastError(varDouble);
}

bool Variant::AsBoolean() const {
  switch (type_) {
    case varEmpty: return false;
    case varSmallint:
    case varInteger:
    case varInt64: return num_.i != 0;
    case varBoolean: return num_.b;
    case varDouble:
    case varCurrency:
    // Any nonzero number, a date included, is true.
    case varDate: return num_.d != 0;
    case varString: {
      // "True" and "False" are checked before numbers, so "0" gives false and "2" gives true.
      if (os::SameTextAscii(text_, u"True")) return true;
      if (os::SameTextAscii(text_, u"False")) return false;
      double d;
      if (TextToDouble(text_, d)) return d != 0;
      break;
    }
    default: break;
  }
  CastError(varBoolean);
}

TDateTime Variant::AsDateTime() const {
  switch (type_) {
    case varEmpty: return 0;
    case varSmallint:
    case varInteger:
    // Integers are taken as they are; Booleans are not accepted here and raise.
    case varInt64: return double(num_.i);
    case varDouble:
    case varCurrency:
    case varDate: return num_.d;
    case varString: {
      TDateTime d;
      // Text is read with DefaultFormatSettings only; unlike the numeric conversions, there is no
      // second parser.
      if (TryStrToDateTime(text_, d, DefaultFormatSettings())) return d;
      break;
    }
    default: break;
  }
  CastError(varDate);
}

std::vector<uint8_t> Variant::AsBytes() const {
  if (type_ == varBytes) return bytes_;
  // Only a byte array or Empty converts; text raises rather than being encoded.
  if (type_ == varEmpty) return {};
  CastError(varBytes);
}

// A non-array counts as zero elements, while indexing it raises.
int Variant::ArrayCount() const { return type_ == varArray ? int(items_.size()) : 0; }

const Variant& Variant::operator[](int index) const {
  if (type_ != varArray || index < 0 || index >= int(items_.size()))
    throw EVariantError(os::Format(u"Variant array index %d out of bounds", index));
  return items_[size_t(index)];
}

Variant& Variant::operator[](int index) {
  if (type_ != varArray || index < 0 || index >= int(items_.size()))
    throw EVariantError(os::Format(u"Variant array index %d out of bounds", index));
  return items_[size_t(index)];
}

bool Variant::operator==(const Variant& other) const {
  // Kind is checked first, so Integer 1 and Int64 1 differ here.
  if (type_ != other.type_) return false;
  switch (type_) {
    case varEmpty:
    case varNull: return true;
    case varSmallint:
    case varInteger:
    case varInt64: return num_.i == other.num_.i;
    case varDouble:
    case varCurrency:
    case varDate: return num_.d == other.num_.d;
    case varBoolean: return num_.b == other.num_.b;
    case varString: return text_ == other.text_;
    case varBytes: return bytes_ == other.bytes_;
    // Arrays compare element by element through this same operator.
    case varArray: return items_ == other.items_;
  }
  return false;
}

bool VarIsNull(const Variant& v) { return v.IsNull(); }
bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
bool VarIsClear(const Variant& v) { return v.IsNull() || v.IsEmpty(); }
bool VarIsArray(const Variant& v) { return v.IsArray(); }

String VarToStr(const Variant& v) { return VarIsClear(v) ? String() : v.AsString(); }

bool VarSameValue(const Variant& a, const Variant& b) {
  // If either side is clear, the result is true only when both have the same kind, so Null never
  // equals Empty or any value.
  if (VarIsClear(a) || VarIsClear(b)) return a.VarType() == b.VarType();
  if (a.IsArray() || b.IsArray() || a.VarType() == varBytes || b.VarType() == varBytes)
    return a == b;
  auto isNumberLike = [](const Variant& v) {
    return v.IsNumeric() || v.VarType() == varBoolean || v.VarType() == varDate;
  };
  // Two texts compare exactly, case included, so "a" and "A" differ.
  if (a.VarType() == varString && b.VarType() == varString) return a.AsString() == b.AsString();
  if (isNumberLike(a) && isNumberLike(b)) {
    // Integers and Booleans compare as Int64, so True equals 1. A double, currency or date on
    // either side makes both doubles, so Integer 1 equals Double 1.0.
    bool ints = (a.VarType() == varSmallint || a.VarType() == varInteger ||
                 a.VarType() == varInt64 || a.VarType() == varBoolean) &&
                (b.VarType() == varSmallint || b.VarType() == varInteger ||
                 b.VarType() == varInt64 || b.VarType() == varBoolean);
    if (ints) return a.AsInt64() == b.AsInt64();
    return a.AsDouble() == b.AsDouble();
  }
  // Text against a number: equal when the text reads as that number.
  try {
    return a.AsDouble() == b.AsDouble();
  } catch (const EVariantError&) {
    return false;
  }
}
