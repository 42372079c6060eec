/*
 * Turns values into literals of the engine's condition language, checking numbers so that typed
 * text never reaches a condition. It also splits comma lists while respecting quotes and maps
 * between the engine's column codes, the component column types and the framework field types
 * through one shared table. It builds index specifications too. A per-thread progress data set and
 * handler are kept as well: ZelSetProgressDataSet must install them before a long operation, or
 * ZelProgressCallback finds none and answers 0.
 */
#include "engine/client/ZelDataSet.h"

#include <cmath>
#include <cstdio>

#include "engine/foundation/text/KxStrUtils.h"
#include "platform/data/DataText.h"
#include "platform/os/DateTimeTypes.h"

using namespace zelds;

namespace {

// Wraps the text in single quotes and doubles each single quote inside it, so that it's becomes
// 'it''s' and the literal cannot end early.
String QuotedText(const String& Text) {
  String out = u"'";
  for (char16_t c : Text) {
    out += c;
    if (c == u'\'') out += c;
  }
  out += u'\'';
  return out;
}

String Digits(int Value, int Width) {
  char buffer[16];
  // "%0*d" pads with zeros up to Width, so Digits(7, 2) gives "07"; a value wider than Width is
  // written whole, not cut.
  std::snprintf(buffer, sizeof buffer, "%0*d", Width, Value);
  return os::Utf8ToString(buffer);
}

// Fixed patterns whatever the locale: "dd.mm.yyyy" and "hh:nn:ss.zzz".
String DateText(TDateTime Value) {
  int y = 0, m = 0, d = 0;
  DecodeDate(Value, y, m, d);
  return Digits(d, 2) + u"." + Digits(m, 2) + u"." + Digits(y, 4);
}
String TimeText(TDateTime Value) {
  int h = 0, n = 0, s = 0, z = 0;
  DecodeTime(Value, h, n, s, z);
  return Digits(h, 2) + u":" + Digits(n, 2) + u":" + Digits(s, 2) + u"." + Digits(z, 3);
}

// Column types whose literal must be a whole number; ZelValueToLiteral tests this before its
// switch, so none of these types reach it.
bool IntegerLike(uint8_t Type) {
  switch (Type) {
    case dtInteger:
    case dtSmallInt:
    case dtByte:
    case dtAutoInc:
    case dtLargeInt:
    case dtLink:
      return true;
    default:
      return false;
  }
}

// The value as a whole number: a number without a fraction, or a text that
// reads as a decimal integer. Anything else would let typed text into the
// condition, so it is refused.
int64_t CheckedInteger(const Variant& Value, const String& FieldName) {
  int64_t n = 0;
  // Text must parse as a decimal integer; text that does not falls through to the error below.
  if (Value.VarType() == varString) {
    if (os::TryStrToInt(Value.AsString(), n)) return n;
  } else if (Value.IsNumeric()) {
    const double d = Value.AsDouble();
    // Numeric variants other than double and currency already hold whole numbers and are returned
    // as they are. Doubles must be finite and have no fraction: 3.0 gives 3, while 3.5 raises. The
    // 9.2e18 bound keeps the cast below the int64_t limit.
    if (Value.VarType() != varDouble && Value.VarType() != varCurrency) return Value.AsInt64();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return int64_t(d);
  }
  throw EConvertError(os::FormatV(data::msg::kInvalidIntegerValue, {VarToStr(Value), FieldName}));
}

// A finite number, or a text that reads as one in the locale's form or
// with "."; the literal is written anew from the number, so nothing typed
// reaches the condition. Not-a-number and infinities would be written as
// names.
double CheckedFloat(const Variant& Value, const String& FieldName) {
  if (Value.IsNumeric() || Value.VarType() == varString) {
    try {
      // AsDouble may raise EVariantError for text that is no number; it is caught, so every
      // refusal is reported by the single EConvertError below.
      const double d = Value.AsDouble();
      if (std::isfinite(d)) return d;
    } catch (const EVariantError&) {
    }
  }
  throw EConvertError(os::FormatV(data::msg::kInvalidFloatValue, {VarToStr(Value), FieldName}));
}

// Thread-local, so a long operation on one thread reports to its own data set and handler,
// unaffected by other threads.
thread_local TDataSet* tProgressDataSet = nullptr;
thread_local TZelProgressEvent tProgressHandler;

}  // namespace

// ---- values -------------------------------------------------------------------------------------

String ZelValueToLiteral(const Variant& Value, uint8_t DataTypeZel, int Precision, const String& FieldName) {
  // Drops the flag in bit 7, so a flagged type still finds its case.
  const uint8_t type = DataTypeZel & kDataTypeMask;
  if (IntegerLike(type)) return os::IntToStr(CheckedInteger(Value, FieldName));
  switch (type) {
    case dtString:
    case dtMemo:
    case dtWideString:
    case dtWideMemo:
    case dtGuid:
    case dtEnum:
      return QuotedText(VarToStr(Value));
    case dtFloat:
      return FloatToStrStd(CheckedFloat(Value, FieldName));
    case dtBoolean:
      return Value.AsBoolean() ? u"True" : u"False";
    case dtDate:
      return DateText(Value.AsDateTime());
    case dtTime: {
      String text = TimeText(Value.AsDateTime());
      // Lengths of the prefixes of "hh:nn:ss.zzz" that are kept. Precision 1 keeps "hh", 2 keeps
      // "hh:nn", 3 keeps "hh:nn:ss" and 4 keeps all 12 characters. Any other Precision leaves the
      // full text; for example, 13:45:07.250 with Precision 2 becomes "13:45".
      static constexpr size_t kKept[] = {0, 2, 5, 8, 12};
      if (Precision >= 1 && Precision <= 4) text.resize(kKept[Precision]);
      return text;
    }
    case dtDateTime:
      // Date and time are joined by "_" into "dd.mm.yyyy_hh:nn:ss.zzz"; time precision does not
      // apply here.
      return DateText(Value.AsDateTime()) + u"_" + TimeText(Value.AsDateTime());
    default:
      DatabaseError(os::Format(u"Field '%s' of this type cannot be compared with a value", FieldName));
  }
}

bool ZelNextListItem(std::u16string_view Text, int& Pos, String& Item) {
  // Pos is 1-based; a value below 1 starts the scan at the first character.
  const size_t start = Pos < 1 ? 0 : size_t(Pos - 1);
  size_t i = start;
  // Only the quote that opened a text closes it: a double quote inside a
  // single-quoted text (or the other way round) is one of its letters. A
  // doubled quote closes and opens again, which leaves the scan inside.
  char16_t quote = 0;
  for (; i < Text.size(); ++i) {
    const char16_t c = Text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == u'\'' || c == u'"') {
      quote = c;
    } else if (c == u',') {
      break;
    }
  }
  Item = start < Text.size() ? String(Text.substr(start, i - start)) : String();
  // Pos is moved past the comma and the quotes stay in Item. Tracing "a,'b,c',d" from Pos 1 gives
  // "a" and Pos 3, then "'b,c'" and Pos 9, then "d" and Pos 11. A further call starts past the end
  // and returns false with an empty Item.
  Pos = int(i) + 2;
  return !Item.empty();
}

String ZelListToCommaText(const String& Text) {
  // A parenthesised or empty text is returned untouched; otherwise "a;b" becomes "a,b".
  if (Text.empty() || Text[0] == u'(') return Text;
  std::vector<String> items;
  SplitToStrings(Text, u';', 0, items);
  return JoinStrings(items, u',', 0);
}

// ---- type mappings ------------------------------------------------------------------------------

namespace {

// A row pairs an engine column code with a framework field type. Several component types share
// ftWideString (enum, link, relation, wide string), so the field-type mapping cannot recover the
// component type.
struct TypeRow {
  int16_t Column;
  TFieldType Field;
};
// Indexed by TZelDataType.
constexpr TypeRow kTypes[] = {
    {-1, ftUnknown}, {1, ftString},     {16, ftInteger},    {2, ftSmallint},   {3, ftFloat},
    {4, ftSmallint}, {5, ftBoolean},    {6, ftDate},        {7, ftMemo},       {8, ftWideString},
    {9, ftAutoInc},  {10, ftWideString}, {11, ftBlob},      {13, ftTime},      {12, ftWideString},
    {17, ftDateTime}, {18, ftWideString}, {19, ftWideMemo}, {20, ftLargeint},  {21, ftGuid},
};
constexpr int kTypeCount = int(sizeof kTypes / sizeof kTypes[0]);

}  // namespace

int16_t ZelDataTypeToColumnType(uint8_t DataType) {
  const int t = DataType & kDataTypeMask;
  // A masked type past the table's end (20 to 127) has no column and gives -1.
  return t < kTypeCount ? kTypes[t].Column : -1;
}

uint16_t ZelColumnTypeToDataType(int16_t ColumnType) {
  const uint16_t code = uint16_t(ColumnType);
  const int low = code & 0xFF;
  uint16_t result = dtUnknown;
  // Every row is scanned. The table's column codes are distinct, so at most one row matches; for
  // example, 0x0110 maps its low byte 16 to dtInteger and gives 0x0102.
  for (int t = 1; t < kTypeCount; ++t)
    if (kTypes[t].Column == low) result = uint16_t(t);
  return uint16_t((code & 0xFF00) | result);
}

TFieldType ZelDataTypeToFieldType(uint8_t DataType) {
  const int t = DataType & kDataTypeMask;
  return t < kTypeCount ? kTypes[t].Field : ftUnknown;
}

zelds::TZelDataType ZelFieldTypeToDataType(TFieldType FieldType) {
  switch (FieldType) {
    case ftString:
    case ftFixedChar:
      return dtString;
    case ftSmallint:
      return dtSmallInt;
    case ftInteger:
    case ftWord:
      return dtInteger;
    case ftBoolean:
      return dtBoolean;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return dtFloat;
    case ftDate:
      return dtDate;
    case ftTime:
      return dtTime;
    case ftDateTime:
      return dtDateTime;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
      return dtBlob;
    case ftAutoInc:
      return dtAutoInc;
    case ftMemo:
    case ftFmtMemo:
      return dtMemo;
    case ftWideString:
    case ftFixedWideChar:
      return dtWideString;
    case ftWideMemo:
      return dtWideMemo;
    case ftLargeint:
      return dtLargeInt;
    case ftGuid:
      return dtGuid;
    default:
      return dtUnknown;
  }
}

int16_t ZelFieldTypeToColumnType(TFieldType FieldType) {
  switch (FieldType) {
    case ftString:
      return 1;
    case ftSmallint:
    case ftWord:
      return 2;
    case ftInteger:
      return 16;
    case ftBoolean:
      return 5;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return 3;
    case ftDate:
      return 6;
    case ftTime:
      return 13;
    case ftDateTime:
      return 17;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
      return 11;
    case ftAutoInc:
      return 9;
    case ftMemo:
      return 7;
    case ftWideString:
      return 18;
    case ftLargeint:
      return 20;
    case ftGuid:
      return 21;
    case ftWideMemo:
      return 19;
    default:
      return -99;
  }
}

void MakeIndexSpec(const String& Fields, TIndexOptions Options, String& Spec, const String& DescFields) {
  // An expression index passes its text through inside parentheses, with no field splitting.
  if (Options.Contains(ixExpression)) {
    Spec = os::Format(u"(%s)", Fields);
    return;
  }
  std::vector<String> fields, desc;
  SplitToStrings(Fields, u';', u'"', fields);
  SplitToStrings(DescFields, u';', u'"', desc);
  Spec.clear();
  for (const String& f : fields) {
    const String braced = u"{" + f + u"}";
    bool descending = false;
    for (const String& d : desc)
      if (data::SameText(u"{" + d + u"}", braced)) descending = true;
    if (!Spec.empty()) Spec += u',';
    Spec += (descending ? u"-$" : u"$") + braced;
  }
}

// ---- progress -----------------------------------------------------------------------------------

void ZelSetProgressDataSet(TDataSet* DataSet, TZelProgressEvent OnProgress) {
  tProgressDataSet = DataSet;
  // Clearing the data set also drops the handler, so a finished operation leaves nothing for
  // ZelProgressCallback to call.
  tProgressHandler = DataSet ? std::move(OnProgress) : TZelProgressEvent();
}

TDataSet* ZelProgressDataSet() { return tProgressDataSet; }

int16_t ZelProgressCallback(int32_t Done, int32_t Total) {
  if (!tProgressDataSet || !tProgressHandler) return 0;
  // The product is taken in 64 bits so that Done * 100 cannot overflow; for example, Done 30 and
  // Total 120 give 25.
  const int64_t percent = Total <= 0 ? 100 : int64_t(Done) * 100 / Total;
  bool stop = false;
  // A copy: the handler may end the operation and reset this thread's state.
  const TZelProgressEvent handler = tProgressHandler;
  handler(tProgressDataSet, uint8_t(percent), stop);
  // Non-zero tells the engine to stop the operation.
  return stop ? 1 : 0;
}
