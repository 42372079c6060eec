// Expression trees as text: the SQL form, the native (procedural-language)
// form and the conversions between literal texts and values.
//
// Both forms are stored (CHECK constraints, calculated columns) and read
// back by the parsers, so they are built character for character. Quotes
// inside a literal are doubled, and a name is written so that it reads back
// as the same name: in brackets with "[" doubled, or in double quotes when
// it contains "]".
#include <cmath>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/text/KxStrUtils.h"
#include "engine/foundation/values/KxDateUtils.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/language/expressions/ZelExpression.h"
#include "platform/os/FormatSettings.h"
#include "platform/os/OsCodePage.h"

using namespace zel::expr;

namespace {

// Copies Text and writes each Quote character twice, so a reader that takes two quotes as one gets
// the text back: it's with a single quote becomes it''s. The reserve leaves room for two doublings
// only; the string grows past that as needed.
String Doubled(const String& Text, char16_t Quote) {
  String result;
  result.reserve(Text.size() + 2);
  for (char16_t c : Text) {
    result += c;
    if (c == Quote) result += c;
  }
  return result;
}

// Wraps the doubled text in single quotes, giving an SQL string literal that reads back as Text;
// an empty Text gives ''.
String SqlQuoted(const String& Text) { return u"'" + Doubled(Text, u'\'') + u"'"; }

// Two examples: a[b is written [a[[b], while a]b cannot use brackets and becomes "a]b", where any
// double quote inside would be doubled.
String SqlColumnName(const String& Name) {
  if (Name.find(u']') != String::npos) return u"\"" + Doubled(Name, u'"') + u"\"";
  return u"[" + Doubled(Name, u'[') + u"]";
}

// Any sign other than minus or plus adds nothing in front of the factor.
String SignText(TSqlFactorSign Sign) {
  switch (Sign) {
    case sfsMinus:
      return u"-";
    case sfsPlus:
      return u"+";
    default:
      return String();
  }
}

// Gives the type a literal of this code takes when the caller supplied none.
const TZelDataType* CreatedType(int16_t ColumnType) { return TZelDataType::GetDataType(ColumnType, true, 6); }

}  // namespace

// ---- SQL and native texts -----------------------------------------------------------------------

// The chains append to one text, so that a long chain keeps each level's
// frame small.

String TZelExpression::SqlText() const {
  String text;
  WriteSqlText(text);
  return text;
}

// The chain is right-nested: FTerm is the first operand and FExpression the rest. The rest goes in
// parentheses so the tree's grouping survives reading back: a tree for a - (b - c) must not be
// written a - b - c, which reads as (a - b) - c. Any operator other than dboMinus is written as
// plus.
void TZelExpression::WriteSqlText(String& Out) const {
  FTerm->WriteSqlText(Out);
  if (!FExpression) return;
  Out += FOperator == dboMinus ? u" - (" : u" + (";
  FExpression->WriteSqlText(Out);
  Out += u')';
}

String TZelExpression::VrcText() const {
  String text;
  WriteVrcText(text);
  return text;
}

// Writes the same right-nested shape as WriteSqlText but puts each term in its native form.
void TZelExpression::WriteVrcText(String& Out) const {
  FTerm->WriteEasyText(Out);
  if (!FExpression) return;
  Out += FOperator == dboMinus ? u" - (" : u" + (";
  FExpression->WriteVrcText(Out);
  Out += u')';
}

String TZelTerm::SqlText() const {
  String text;
  WriteSqlText(text);
  return text;
}

// A term is a factor, optionally followed by an operator and the rest of the term chain. Only a
// division encloses the rest in parentheses, so x /(y*z) keeps y*z as the divisor; DIV and MOD get
// spaces, and any other operator is written as * without them.
void TZelTerm::WriteSqlText(String& Out) const {
  if (FFactor) Out += FFactor->SqlText();
  if (!FTerm) return;
  Out += FOperator == dboDivide ? u"/(" : FOperator == dboDiv ? u" DIV " : FOperator == dboMod ? u" MOD " : u"*";
  FTerm->WriteSqlText(Out);
  if (FOperator == dboDivide) Out += u')';
}

String TZelTerm::EasyText() const {
  String text;
  WriteEasyText(text);
  return text;
}

// Native counterpart of WriteSqlText: the operators become " / (", " div ", " mod " and " * ",
// with the same closing parenthesis after a division.
void TZelTerm::WriteEasyText(String& Out) const {
  if (FFactor) Out += FFactor->EasyText();
  if (!FTerm) return;
  Out += FOperator == dboDivide ? u" / (" : FOperator == dboDiv ? u" div " : FOperator == dboMod ? u" mod " : u" * ";
  FTerm->WriteEasyText(Out);
  if (FOperator == dboDivide) Out += u')';
}

// A literal whose value is null, or of the null type, is written as NULL.
static bool LiteralIsNull(const TZelDataType* DataType, const TZelDataValue& Value) {
  // A value that IsEmpty reports counts as null only through a null type; otherwise the type's own
  // null test decides.
  return zel::IsNullType(DataType) || (!TZelDataType::IsEmpty(Value) && DataType->IsNull(Value));
}

String TZelSimpleFactor::LiteralSqlText() const {
  // A literal of a code without a shared type (an enumeration item) has no
  // type until a column gives it one; its text is kept quoted meanwhile.
  if (FDataType == nullptr) return FColumnNameOrLiteral == u"NULL" ? u"NULL" : SqlQuoted(FColumnNameOrLiteral);
  if (LiteralIsNull(FDataType, FLiteralValue)) return u"NULL";
  // Past the untyped and null cases the column type picks the form. Text and binary types become
  // quoted literals, date, time and timestamp put their keyword before the quoted text, and every
  // other type, numbers among them, writes the stored literal text unquoted.
  switch (FDataType->ColumnType()) {
    case zel::ctString:
    case zel::ctMemo:
    case zel::ctEnum:
    case zel::ctBlob:
    case zel::ctWideString:
    case zel::ctWideMemo:
      return SqlQuoted(FColumnNameOrLiteral);
    case zel::ctDate:
      return u"DATE" + SqlQuoted(FColumnNameOrLiteral);
    case zel::ctTime:
      return u"TIME" + SqlQuoted(FColumnNameOrLiteral);
    case zel::ctTimeStamp:
      return u"TIMESTAMP" + SqlQuoted(FColumnNameOrLiteral);
    default:
      return FColumnNameOrLiteral;
  }
}

String TZelSimpleFactor::LiteralEasyText() const {
  // Untyped literals: NULL becomes lowercase null, and any other text gets the native quoting of
  // QuoteStringLiteral.
  if (FDataType == nullptr)
    return FColumnNameOrLiteral == u"NULL" ? u"null" : QuoteStringLiteral(FColumnNameOrLiteral);
  if (LiteralIsNull(FDataType, FLiteralValue)) return u"null";
  const int16_t code = FDataType->ColumnType();
  // An empty literal text of a non-string type has no value to show and is written as null; an
  // empty string stays an empty quoted text.
  if (FColumnNameOrLiteral.empty() && code != zel::ctString && code != zel::ctWideString) return u"null";
  // These types keep their literal text verbatim inside the native quotes. ctChar and ctGuid are
  // quoted here, while ctEnum is not and goes through the value conversion below.
  switch (code) {
    case zel::ctChar:
    case zel::ctString:
    case zel::ctMemo:
    case zel::ctBlob:
    case zel::ctWideString:
    case zel::ctWideMemo:
    case zel::ctGuid:
      return QuoteStringLiteral(FColumnNameOrLiteral);
    default:
      break;
  }
  // A literal that already holds a value is written from it, giving ValueToText's form rather than
  // the text as typed.
  if (!TZelDataType::IsEmpty(FLiteralValue)) return ValueToText(FLiteralValue, FDataType);
  // Otherwise the text is parsed with the standard formats (LocalFormats false) into a temporary
  // value held by the guard and written back, so the native text is the one ValueToText produces.
  // A text that does not parse raises the conversion's engine error.
  zel::TZelValueGuard value(FDataType);
  const TZelDataType* type = FDataType;
  TextToValue(FColumnNameOrLiteral, code, value.Value, false, type);
  return ValueToText(value.Value, type);
}

String TZelSimpleFactor::GetSqlText() const {
  // The sign comes first, so a negated column reads -[col] and a negated subexpression -(…).
  // Parameters are written as :name, and an outer reference uses the bound variable's name when
  // there is one.
  String text = SignText(FSign);
  switch (FType) {
    case sftFunction:
      if (FSqlFunction) text += FSqlFunction->SqlText();
      break;
    case sftExpression:
      text += u'(';
      if (FExpression) FExpression->WriteSqlText(text);
      text += u')';
      break;
    case sftColumn:
      text += SqlColumnName(FColumnNameOrLiteral);
      break;
    case sftParameter:
      text += u":" + FParameterName;
      break;
    case sftOuterReference:
      text += FVariable != nullptr ? FVariable->Name() : FColumnNameOrLiteral;
      break;
    case sftLiteral:
      text += LiteralSqlText();
      break;
    default:
      break;
  }
  return text;
}

String TZelSimpleFactor::GetEasyText() const {
  // In the native form, columns and outer references become ${name}, and a subexpression is
  // written in its native form inside parentheses.
  String text = SignText(FSign);
  switch (FType) {
    case sftFunction:
      if (FSqlFunction) text += FSqlFunction->EasyText();
      break;
    case sftExpression:
      text += u'(';
      if (FExpression) FExpression->WriteVrcText(text);
      text += u')';
      break;
    case sftColumn:
      text += u"${" + FColumnNameOrLiteral + u"}";
      break;
    case sftOuterReference:
      text += u"${" + (FVariable != nullptr ? FVariable->Name() : FColumnNameOrLiteral) + u"}";
      break;
    case sftLiteral:
      text += LiteralEasyText();
      break;
    default:  // a parameter contributes only its sign
      break;
  }
  return text;
}

String TVelmoPlFunction::GetSqlText() const {
  // The function name is upper-cased with the built-in collation locale; a call without arguments
  // is written as the bare name with no parentheses.
  String text = UpperCaseLocale(FDataFunc->Name(), BuiltinCollationLocale);
  if (!FArgumentList.empty()) text += u"(" + ArgumentsSqlText() + u")";
  return text;
}

String TVelmoPlFunction::GetEasyText() const {
  // The native form keeps the name's case but still writes the arguments in their SQL form.
  String text = FDataFunc->Name();
  if (!FArgumentList.empty()) text += u"(" + ArgumentsSqlText() + u")";
  return text;
}

String TZelSqlValueSet::SqlText() const {
  String text;
  // Elements are separated by ", " and the whole list is parenthesized, e.g. (1, 2, 3); an empty
  // set gives ().
  for (size_t i = 0; i < FExpressions.size(); ++i) text += (i > 0 ? u", " : u"") + FExpressions[i]->SqlText();
  return u"(" + text + u")";
}

String TZelSqlValueSet::EasyText() const {
  String text;
  // Has no parentheses of its own; the native IN form of a boolean factor puts square brackets
  // around it.
  for (size_t i = 0; i < FExpressions.size(); ++i) text += (i > 0 ? u", " : u"") + FExpressions[i]->VrcText();
  return text;
}

// ---- literal texts and values --------------------------------------------------------------------

namespace {

void TextToFloat(const String& Text, TZelDataValue& Value, bool LocalFormats, const TZelDataType*& DataType) {
  double x = 0;
  // The standard, locale-independent format is tried first. Only when it fails and LocalFormats is
  // set are the default format settings tried, so "1,5" can pass only through a locale with a
  // comma separator. A text neither accepts raises kInvalidNumber before any type is created.
  bool ok = TryStrToFloatStd(Text, x);
  if (!ok && LocalFormats) ok = TryStrToFloat(Text, x, DefaultFormatSettings());
  if (!ok) RaiseEngineError(zel::err::kInvalidNumber, Text);
  if (DataType == nullptr) DataType = TZelDataType::GetFloatType(zel::ctFloat, true, 6, 4);
  DataType->SetDouble(Value, x);
}

void TextToBoolean(const String& Text, TZelDataValue& Value, const TZelDataType*& DataType) {
  if (DataType == nullptr) DataType = CreatedType(zel::ctBoolean);
  // The names are compared through the collation: Ja or True store 1, Nein or False store 0. Any
  // other text raises a type mismatch naming the text and the target type.
  if (CompareTextCollated(Text, u"Ja") == 0 || CompareTextCollated(Text, u"True") == 0)
    DataType->SetInteger(Value, 1);
  else if (CompareTextCollated(Text, u"Nein") == 0 || CompareTextCollated(Text, u"False") == 0)
    DataType->SetInteger(Value, 0);
  else
    RaiseEngineError(zel::err::kTypeMismatch, u"\"" + Text + u"\"->" + DataType->SqlName());
}

// The locale's date and time forms; an unreadable or unrepresentable text
// fails.
bool LocalTimeStamp(const String& Text, int16_t ColumnType, TZelTimeStamp& Stamp) {
  const TFormatSettings settings = DefaultFormatSettings();
  TDateTime x = 0;
  // The parser is chosen by the column type: date only, time only, or date and time.
  bool ok = ColumnType == zel::ctDate   ? TryStrToDate(Text, x, settings)
            : ColumnType == zel::ctTime ? TryStrToTime(Text, x, settings)
                                        : TryStrToDateTime(Text, x, settings);
  if (!ok) return false;
  try {
    // For a time only the fraction of the day is kept. The absolute value is scaled to
    // milliseconds, rounded and reduced modulo kMsPerDay, so x = 2.25 and x = -0.25 both give a
    // quarter of kMsPerDay with date part 0.
    Stamp = ColumnType == zel::ctTime ? MakeZelTimeStamp(0, int32_t(std::llround(std::fabs(x) * kMsPerDay)) %
                                                                kMsPerDay)
                                      : DateTimeToZelTimeStamp(x);
  } catch (const EConvertError&) {
    return false;
  }
  return true;
}

void TextToDateTime(const String& Text, int16_t ColumnType, TZelDataValue& Value, bool LocalFormats,
                    const TZelDataType*& DataType) {
  // The error code is picked before parsing, so every failure for one column type reports the same
  // code together with the text.
  const int16_t code = ColumnType == zel::ctDate   ? zel::err::kInvalidDate
                       : ColumnType == zel::ctTime ? zel::err::kInvalidTime
                                                   : zel::err::kInvalidTimestamp;
  TZelTimeStamp stamp;
  bool ok;
  // With local formats the locale's forms are used alone. Otherwise each type has its own standard
  // parser, which signals success by returning 0.
  if (LocalFormats) {
    ok = LocalTimeStamp(Text, ColumnType, stamp);
  } else if (ColumnType == zel::ctDate) {
    ok = StrToPackedDate(Text, stamp.Date) == 0;
  } else if (ColumnType == zel::ctTime) {
    ok = StrToTimeMs(Text, stamp.Time) == 0;
  } else {
    ok = StrToZelTimeStamp(Text, stamp) == 0;
  }
  if (!ok) RaiseEngineError(code, Text);
  // The type is created only after a successful parse; a time is stored as ticks converted from
  // milliseconds.
  if (DataType == nullptr) DataType = TZelDataType::GetDateTimeType(ColumnType, true, 6, 4);
  if (ColumnType == zel::ctDate)
    DataType->SetDate(Value, stamp.Date);
  else if (ColumnType == zel::ctTime)
    DataType->SetTime(Value, MsToTicks(stamp.Time));
  else
    DataType->SetTimeStamp(Value, stamp);
}

void TextToEnumeration(const String& Text, TZelDataValue& Value, const TZelDataType*& DataType) {
  // A numeric text sets the ordinal directly but needs a known type to hold it. Without a type, or
  // for a name that no item of an enumeration type matches through the collation, the text is
  // reported as an unknown identifier. Names can be looked up only when DataType is an enumeration
  // type.
  int64_t n = 0;
  if (TryStrToBigInt(Text, n)) {
    if (DataType == nullptr) RaiseEngineError(zel::err::kUnknownIdentifier, Text);
    DataType->SetInteger(Value, n);
    return;
  }
  const auto* enumType = dynamic_cast<const TZelEnumType*>(DataType);
  if (enumType != nullptr)
    for (const TZelEnumItem& item : enumType->Items())
      if (CompareTextCollated(item.Name, Text) == 0) {
        DataType->SetInteger(Value, item.Value);
        return;
      }
  RaiseEngineError(zel::err::kUnknownIdentifier, Text);
}

void TextToBinary(const String& Text, int16_t ColumnType, TZelDataValue& Value, const TZelDataType*& DataType) {
  if (DataType == nullptr) DataType = CreatedType(ColumnType);
  // The bytes are two leading zero bytes followed by each UTF-16 code unit, low byte first: "A"
  // gives 0, 0, 0x41, 0, four bytes for one character.
  std::vector<uint8_t> bytes(2 + 2 * Text.size(), 0);
  for (size_t i = 0; i < Text.size(); ++i) {
    bytes[2 + 2 * i] = uint8_t(Text[i] & 0xFF);
    bytes[3 + 2 * i] = uint8_t(Text[i] >> 8);
  }
  DataType->SetBytes(Value, bytes.data(), int32_t(bytes.size()), nullptr, 0);
}

}  // namespace

void TextToValue(const String& Text, int16_t ColumnType, TZelDataValue& Value, bool LocalFormats,
                 const TZelDataType*& DataType) {
  // The column type decides the conversion. DataType is filled in only when the caller passed
  // null; a given type is used as it is. Text types store the text unchanged, in a wide or narrow
  // string type sized to the text. Bad text is reported with RaiseEngineError, not with a return
  // value.
  switch (ColumnType) {
    case zel::ctChar:
    case zel::ctString:
    case zel::ctMemo:
    case zel::ctWideString:
    case zel::ctWideMemo: {
      if (DataType == nullptr) {
        const int16_t code = ColumnType == zel::ctWideString || ColumnType == zel::ctWideMemo ? zel::ctWideString
                                                                                               : zel::ctString;
        DataType = TZelDataType::GetApproxStringType(code, true, 9999, String(), int32_t(Text.size()));
      }
      DataType->SetWideString(Value, Text);
      return;
    }
    case zel::ctFloat:
      TextToFloat(Text, Value, LocalFormats, DataType);
      return;
    case zel::ctBoolean:
      TextToBoolean(Text, Value, DataType);
      return;
    case zel::ctDate:
    case zel::ctTime:
    case zel::ctTimeStamp:
      TextToDateTime(Text, ColumnType, Value, LocalFormats, DataType);
      return;
    case zel::ctEnum:
      TextToEnumeration(Text, Value, DataType);
      return;
    case zel::ctBlob:
    case zel::ctBytes:
      TextToBinary(Text, ColumnType, Value, DataType);
      return;
    case zel::ctRelation:
      // A relation literal always becomes the null value, whatever its text.
      if (DataType == nullptr) DataType = CreatedType(ColumnType);
      DataType->SetNull(Value);
      return;
    case zel::ctGuid: {
      zel::TGUID guid;
      if (!zel::TryStringToGuid(Text, guid)) RaiseEngineError(zel::err::kInvalidNumber, Text);
      if (DataType == nullptr) DataType = CreatedType(ColumnType);
      DataType->SetGuid(Value, guid);
      return;
    }
    default:
      break;
  }
  // Codes 14, 15, those above 22 and negative ones carry no literal form.
  if (ColumnType < 0 || ColumnType == 14 || ColumnType == 15 || ColumnType > zel::ctBytes) return;
  // The remaining codes are integer-like: the text must parse as a 64-bit integer such as "42", or
  // kInvalidNumber is raised.
  int64_t n = 0;
  if (!TryStrToBigInt(Text, n)) RaiseEngineError(zel::err::kInvalidNumber, Text);
  if (DataType == nullptr) DataType = CreatedType(ColumnType);
  DataType->SetInteger(Value, n);
}

String ValueToText(const TZelDataValue& Value, const TZelDataType* DataType) {
  // Gives empty text for no type or no value and "<null>" for a null; otherwise each type has its
  // own form. Types not listed, such as the blob and bytes types, also give empty text.
  if (DataType == nullptr || IsNoValue(Value, DataType)) return String();
  if (DataType->IsNull(Value)) return u"<null>";
  String text;
  switch (DataType->ColumnType()) {
    case zel::ctChar:
    case zel::ctString:
    case zel::ctMemo:
    case zel::ctWideString:
    case zel::ctWideMemo:
    case zel::ctEnum:
      DataType->ConvertToString(Value, text);
      return text;
    case zel::ctFloat:
      return os::AnsiToString(FloatToStrDecA(-1, DataType->GetDouble(Value)));
    case zel::ctBoolean:
      return DataType->GetInteger(Value) != 0 ? u"True" : u"False";
    case zel::ctDate:
      return PackedDateToStrStd(DataType->GetDate(Value));
    case zel::ctTime:
      return TimeTicksToStr(4, DataType->GetTime(Value));
    case zel::ctTimeStamp: {
      TZelTimeStamp stamp;
      DataType->GetTimeStamp(Value, stamp);
      return ZelTimeStampToStrStd(stamp, 4);
    }
    case zel::ctGuid: {
      zel::TGUID guid;
      DataType->GetGuid(Value, guid);
      return zel::GuidToString(guid);
    }
    case zel::ctSmallInt:
    case zel::ctByte:
    case zel::ctRecordId:
    case zel::ctLink:
    case zel::ctInteger:
    case zel::ctBigInt:
      return os::IntToStr(DataType->GetInteger(Value));
    default:
      return String();
  }
}
