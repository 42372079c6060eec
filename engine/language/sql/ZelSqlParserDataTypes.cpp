// The column data-type rule of the SQL parser: a type name and what may
// follow it. Column definitions and CAST share it.
#include <limits>

#include "engine/language/sql/ZelSqlColumnDefinition.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsFormat.h"

namespace {

// Precision a DOUBLE column keeps when no "(n)" follows, and also when the number inside does not
// fit 32 bits.
constexpr int32_t kDefaultDoublePrecision = 4;
constexpr int32_t kDefaultAutoIncNumber = 1;

// Succeeds only for text the platform reads as an integer within int32 range; on failure AValue is
// left untouched. For example, "3000000000" reads as a 64-bit value but exceeds 2147483647, so the
// result is false.
bool TryStrToInt32(const String& AText, int32_t& AValue) {
  int64_t value;
  if (!os::TryStrToInt(AText, value) || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max())
    return false;
  AValue = int32_t(value);
  return true;
}

}  // namespace

// Raises the conversion error, not a parser error, so the message carries the rejected text but no
// token position.
void zel::sql::RaiseNotAnInteger(const String& AText) {
  throw EConvertError(os::Format(u"'%s' is not a valid integer value", AText));
}

// The platform's integer conversion: anything but a whole number in 32 bits
// is EConvertError, not a syntax error.
int32_t zel::sql::StrToInt(const String& AText) {
  int32_t value;
  if (!TryStrToInt32(AText, value)) RaiseNotAnInteger(AText);
  return value;
}

// Reads a type name and its optional tail from the current token and stops on the first token
// after it. AColumnName is stored as given, and CAST passes an empty one. An identifier that names
// no known type raises "data type expected".
std::unique_ptr<TZelSqlColumnDefinition> TSqlParser::ParseDataType(const String& AColumnName) {
  CheckToken(sqltIdentifier);
  const TZelSqlType sqlType = FindSqlType(FLastTokenString);
  if (sqlType == sqlNone) RaiseExpected(sqltDataType);
  auto definition = std::make_unique<TZelSqlColumnDefinition>(AColumnName, sqlType);
  ReadToken();

  switch (sqlType) {
    case sqlDouble: {
      definition->SetPrecision(kDefaultDoublePrecision);
      // The word PRECISION is optional, so DOUBLE PRECISION (8) and DOUBLE (8) give the same
      // definition.
      if (FLastTokenType == sqltPrecision) ReadToken();
      if (FLastTokenType == sqltLeftParenthesis) {
        ReadToken();
        CheckToken(sqltNumber);
        int32_t digits;
        // A number that is not a 32-bit integer is passed over silently, and the default 4 stays.
        if (TryStrToInt32(FLastTokenString, digits)) definition->SetPrecision(digits);
        ReadToken();
        SkipToken(sqltRightParenthesis);
      }
      break;
    }
    case sqlChar:
    case sqlVarChar:
    case sqlWChar:
    case sqlVarWChar:
      // Character types need "(size)". The size goes through StrToInt, so VARCHAR(99999999999)
      // raises EConvertError rather than a syntax error.
      SkipToken(sqltLeftParenthesis);
      CheckToken(sqltNumber);
      definition->SetSize(zel::sql::StrToInt(FLastTokenString));
      ReadToken();
      SkipToken(sqltRightParenthesis);
      if (FLastTokenType == sqltCollate) {
        ReadToken();
        CheckToken(sqltIdentifier);
        definition->SetStringParam(FLastTokenString);
        ReadToken();
      }
      break;
    case sqlTime:
      if (FLastTokenType == sqltLeftParenthesis) {
        ReadToken();
        int32_t precision;
        // Unlike DOUBLE, an out-of-range digit count for TIME is reported as "number expected".
        if (FLastTokenType != sqltNumber || !TryStrToInt32(FLastTokenString, precision))
          RaiseExpected(sqltNumber);
        definition->SetPrecision(precision);
        ReadToken();
        SkipToken(sqltRightParenthesis);
      }
      break;
    case sqlAutoInc:
      // Both parts are optional, and so is the comma between them: ('text', n), ('text' n), (n),
      // ('text') and () are all accepted.
      definition->SetPrecision(kDefaultAutoIncNumber);
      if (FLastTokenType == sqltLeftParenthesis) {
        ReadToken();
        if (FLastTokenType == sqltString) {
          definition->SetStringParam(FLastTokenString);
          ReadToken();
          if (FLastTokenType == sqltComma) ReadToken();
        }
        if (FLastTokenType == sqltNumber) {
          definition->SetPrecision(zel::sql::StrToInt(FLastTokenString));
          ReadToken();
        }
        SkipToken(sqltRightParenthesis);
      }
      // NOT NULL after AUTOINC is consumed here, but it changes nothing: the code below sets
      // AUTOINC non-null either way.
      if (FLastTokenType == sqltNot) {
        ReadToken();
        SkipToken(sqltNull);
      }
      break;
    case sqlLink:
    case sqlRelation:
      SkipToken(sqltLeftParenthesis);
      // The target may be written as a bare identifier or as a quoted name.
      if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltReference)
        RaiseExpected(sqltIdentifier);
      definition->SetStringParam(FLastTokenString);
      ReadToken();
      SkipToken(sqltRightParenthesis);
      break;
    case sqlEnum: {
      SkipToken(sqltLeftParenthesis);
      String names;
      bool first = true;
      // Commas between names are optional, so ENUM (a b c) is stored as "a,b,c". An empty list
      // "()" stores an empty string.
      while (FLastTokenType != sqltRightParenthesis) {
        if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltReference)
          RaiseExpected(sqltIdentifier);
        if (!first) names += u',';
        names += FLastTokenString;
        first = false;
        ReadToken();
        if (FLastTokenType == sqltComma) ReadToken();
      }
      definition->SetStringParam(names);
      ReadToken();
      break;
    }
    default:
      break;
  }

  // AUTOINC is non-null unless UNIQUE follows. Every other type is nullable unless NOT NULL
  // follows.
  if (sqlType == sqlAutoInc) {
    definition->SetMayBeNull(false);
    if (FLastTokenType == sqltUnique) {
      definition->SetMayBeNull(true);
      ReadToken();
    }
  } else {
    definition->SetMayBeNull(true);
    if (FLastTokenType == sqltNot) {
      ReadToken();
      SkipToken(sqltNull);
      definition->SetMayBeNull(false);
    }
  }
  return definition;
}
