#include "engine/language/sql/ZelSqlColumnDefinition.h"

#include "engine/language/expressions/ZelExpression.h"

namespace {
constexpr int16_t kSqlLevel = 6;
}  // namespace

TZelSqlColumnDefinition::TZelSqlColumnDefinition(const String& AColumnName, TZelSqlType ASqlType)
    : FColumnName(AColumnName), FSqlType(ASqlType) {}

TZelSqlColumnDefinition::~TZelSqlColumnDefinition() = default;

std::unique_ptr<TZelSqlColumnDefinition> TZelSqlColumnDefinition::CreateCopy(
    const TZelSqlColumnDefinition& Source) {
  auto copy = std::make_unique<TZelSqlColumnDefinition>(Source.FColumnName, Source.FSqlType);
  copy->FSize = Source.FSize;
  copy->FPrecision = Source.FPrecision;
  copy->FStringParam = Source.FStringParam;
  copy->FMayBeNull = Source.FMayBeNull;
  copy->FExpressionIsDefault = Source.FExpressionIsDefault;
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
      return TZelDataType::GetFloatType(zel::ctFloat, FMayBeNull, kSqlLevel, int16_t(FPrecision));
    case sqlChar:
    case sqlVarChar:
    case sqlWChar:
    case sqlVarWChar:
      return TZelDataType::GetStringType(TSqlParser::GetZelType(FSqlType), FMayBeNull, kSqlLevel,
                                         FStringParam, FSize);
    case sqlTime:
      return TZelDataType::GetDateTimeType(zel::ctTime, FMayBeNull, kSqlLevel, int16_t(FPrecision));
    case sqlEnum:
      return TZelDataType::GetEnumType(FMayBeNull, kSqlLevel, u',', u'\0', FStringParam);
    default:
      if (FSqlType >= kZelSqlTypeCount) return nullptr;
      return TZelDataType::GetDataType(TSqlParser::GetZelType(FSqlType), FMayBeNull, kSqlLevel);
  }
}
