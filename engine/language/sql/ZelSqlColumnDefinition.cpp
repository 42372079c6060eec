/*
 * Turns a column as parsed from SQL text into the engine's data type and column definition.
 * GetDataType picks the shared type from the SQL type together with the size, precision and string
 * parameter. CreateColumnDef builds the column from that type, adds the options and the AUTOINC or
 * link details, and compiles any expression into a calculation through the services. CreateCopy
 * gives an independent definition that owns its own copy of the expression.
 */
#include "engine/language/sql/ZelSqlColumnDefinition.h"

#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/language/expressions/ZelExpression.h"
#include "engine/language/sql/ZelSqlCommand.h"

namespace {
// Language level passed to every type lookup in GetDataType.
constexpr int16_t kSqlLevel = 6;

// Returns a copy of Text with every '[' turned into '{' and every ']' into '}', for example "[a]"
// gives "{a}"; all other characters stay as they are.
String Braced(String Text) {
  for (char16_t& c : Text) {
    if (c == u'[') c = u'{';
    else if (c == u']') c = u'}';
  }
  return Text;
}
}  // namespace

TZelSqlColumnDefinition::TZelSqlColumnDefinition(const String& AColumnName, TZelSqlType ASqlType)
    : FColumnName(AColumnName), FSqlType(ASqlType) {}

TZelSqlColumnDefinition::~TZelSqlColumnDefinition() = default;

std::unique_ptr<TZelSqlColumnDefinition> TZelSqlColumnDefinition::CreateCopy(
    const TZelSqlColumnDefinition& Source) {
  // Name and type go through the constructor and the remaining fields are set one by one, so a
  // field added to the class has to be added here as well.
  auto copy = std::make_unique<TZelSqlColumnDefinition>(Source.FColumnName, Source.FSqlType);
  copy->FSize = Source.FSize;
  copy->FPrecision = Source.FPrecision;
  copy->FStringParam = Source.FStringParam;
  copy->FMayBeNull = Source.FMayBeNull;
  copy->FExpressionIsDefault = Source.FExpressionIsDefault;
  // The expression is cloned, so the copy and the source each own one; a source without an
  // expression leaves the copy without one.
  if (Source.FExpression) copy->FExpression = Source.FExpression->Clone();
  return copy;
}

void TZelSqlColumnDefinition::SetExpression(std::unique_ptr<TZelExpression> Value) {
  FExpression = std::move(Value);
}

const TZelDataType* TZelSqlColumnDefinition::GetDataType() const {
  switch (FSqlType) {
    case sqlNone:
      return nullptr;
    case sqlDouble:
      // The precision is narrowed to int16_t for the lookup.
      return TZelDataType::GetFloatType(zel::ctFloat, FMayBeNull, kSqlLevel, int16_t(FPrecision));
    case sqlChar:
    case sqlVarChar:
    case sqlWChar:
    case sqlVarWChar:
      // All four string types share one lookup: the SQL type is mapped to the engine type, and the
      // collation and size go with it.
      return TZelDataType::GetStringType(TSqlParser::GetZelType(FSqlType), FMayBeNull, kSqlLevel,
                                         FStringParam, FSize);
    case sqlTime:
      return TZelDataType::GetDateTimeType(zel::ctTime, FMayBeNull, kSqlLevel, int16_t(FPrecision));
    case sqlEnum:
      // The value names in FStringParam are passed with ',' as the separator character.
      return TZelDataType::GetEnumType(FMayBeNull, kSqlLevel, u',', u'\0', FStringParam);
    default:
      // A type value past the table of SQL types yields no type instead of an out-of-range
      // mapping.
      if (FSqlType >= kZelSqlTypeCount) return nullptr;
      return TZelDataType::GetDataType(TSqlParser::GetZelType(FSqlType), FMayBeNull, kSqlLevel);
  }
}

std::unique_ptr<TZelColumnDef> TZelSqlColumnDefinition::CreateColumnDef(TZelServices* Services) const {
  uint32_t options = 0;
  // A nullable AUTOINC column gets the unique-id option in place of the nullable one; a non-null
  // column starts with no options.
  if (FMayBeNull) options = FSqlType == sqlAutoInc ? zel::kColUniqueIdInfo : zel::kColNullable;
  // A column whose expression is not a default is marked for calculation on write.
  if (!FExpressionIsDefault) options |= zel::kColCalcOnWrite;
  std::unique_ptr<TZelColumnDef> column = TZelColumnDef::CreateColumnDef(FColumnName, GetDataType(), options);
  // A null type from GetDataType, as for sqlNone, ends here as an unknown column type error that
  // names the SQL type.
  if (column == nullptr) throw ESqlCommand(zel::err::kUnknownColumnType, TSqlParser::GetSqlTypeName(FSqlType));
  if (FSqlType == sqlAutoInc) {
    if (auto* recordId = dynamic_cast<TZelRecordIdColumnDef*>(column.get())) {
      recordId->SetIndexSpec(Braced(FStringParam));
      // The AUTOINC number is where the ids start; a table refuses a record
      // id without a start value.
      recordId->StartValue = FPrecision > 0 ? FPrecision : 1;
    }
  } else if (FSqlType == sqlLink || FSqlType == sqlRelation) {
    // The cast yields null for a column of another class, and the linked table is then left unset.
    if (auto* link = dynamic_cast<TZelAdlColumnDef*>(column.get())) link->LinkedTable = FStringParam;
  }
  if (FExpression) {
    const String text = FExpression->SqlText();
    // The calculation is built from the expression's SQL text, so a text that would not parse back
    // to the same expression refuses the column.
    if (!zel::sql::ExpressionReadsBack(text))
      throw ESqlCommand(zel::err::kFeatureNotAtLevel,
                        {os::FormatArg(FColumnName), os::FormatArg(String(u"an expression text that does not read back"))});
    // Without services no calculation can be made; the error carries the expression text.
    if (Services == nullptr) throw ESqlCommand(zel::err::kInvalidSearchCondition, text);
    column->SetCalculation(Services->CreateCalculation(tesVelmoSQL, text));
  }
  return column;
}
