#include "engine/language/sql/ZelRecordIntegerTest.h"

#include <exception>
#include <typeinfo>

#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/language/expressions/ZelExpression.h"
#include "engine/language/sql/ZelSqlCalculations.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/tables/ZelRelation.h"

namespace zel::sql {

namespace {

// A constant integer operand's value, computed once; false when it is not
// one or cannot be computed (the general way then computes, and refuses,
// it at every record).
bool ConstantInteger(TZelExpression* Operand, bool& IsNull, int64_t& N) {
  if (!Operand || !Operand->IsConstant() || !Operand->DataType()) return false;
  const TZelIntegerType* type = Operand->DataType()->AsIntegerType();
  if (!type) return false;
  try {
    TZelValueGuard value(Operand->DataType());
    Operand->Calculate(value.Value);
    IsNull = type->IsNull(value.Value);
    N = IsNull ? 0 : type->GetInteger(value.Value);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool TZelRecordIntegerTest::MakeComparison(const TZelBooleanFactor& Factor, TZelRltnIdx RltnIdx, Comparison& C) {
  // A subclass (a subquery's comparison) compares in its own way.
  if (typeid(Factor) != typeid(TZelBooleanFactor) || Factor.IsNot() || Factor.SearchCondition() ||
      Factor.ValueSet() || Factor.IsFullText())
    return false;
  C.Op = Factor.ComparisonOperator();
  switch (C.Op) {
    case tcoEqual:
    case tcoUnequal:
    case tcoLess:
    case tcoLessOrEqual:
    case tcoGreater:
    case tcoGreaterOrEqual:
      if (Factor.ExpressionRightEx()) return false;
      break;
    case tcoBetween:
      break;
    default:
      return false;
  }
  const TZelSimpleFactor* column = LoneColumn(Factor.ExpressionLeft());
  if (!column || column->FactorType() != sftColumn || column->Accessor()->RltnIdx() != RltnIdx) return false;
  TZelRelation& relation = *column->Accessor()->Relation();
  if (column->FieldNo() > relation.GetColumnCount()) return false;
  const TZelColumnDef& def = *relation.GetColumnDef(column->FieldNo());
  C.Type = def.DataType ? def.DataType->AsIntegerType() : nullptr;
  if (!C.Type || def.DataType != column->DataType() || def.Size < C.Type->GetDataSize() ||
      !TZelRelation::KeepsTypeForm(C.Type->ColumnType(), relation.GetLevel()))
    return false;
  C.Position = def.Position;
  TZelIntegerType::Bounds(C.Type->ColumnType(), C.Low, C.High);
  bool null = false;
  if (!ConstantInteger(Factor.ExpressionRight(), null, C.Value)) return false;
  C.Never = null;
  if (C.Op == tcoBetween) {
    if (!ConstantInteger(Factor.ExpressionRightEx(), null, C.Lower)) return false;
    C.Never = C.Never || null;
  }
  return true;
}

std::unique_ptr<TZelRecordIntegerTest> TZelRecordIntegerTest::Make(const TZelSearchCondition& Where,
                                                                   TZelRltnIdx RltnIdx) {
  if (Where.SearchCondition() || !Where.BooleanTerm()) return nullptr;
  auto test = std::unique_ptr<TZelRecordIntegerTest>(new TZelRecordIntegerTest());
  for (const TZelBooleanTerm* term = Where.BooleanTerm(); term; term = term->BooleanTerm()) {
    Comparison c;
    if (!term->BooleanFactor() || !MakeComparison(*term->BooleanFactor(), RltnIdx, c)) return nullptr;
    test->FComparisons.push_back(c);
  }
  return test;
}

TZelRecordIntegerTest::Answer TZelRecordIntegerTest::Judge(const uint8_t* Record) const {
  // Every column is read before the answer is given: a value out of its
  // code's range anywhere leaves the record to the general way, which
  // reports it in the order it evaluates.
  bool holds = true;
  for (const Comparison& c : FComparisons) {
    int64_t n = 0;
    const bool present = c.Type->ReadStored(Record + c.Position, n);
    if (present && (n < c.Low || n > c.High)) return kUnsure;
    if (!holds) continue;
    if (!present || c.Never) {
      holds = false;
      continue;
    }
    switch (c.Op) {
      case tcoEqual: holds = n == c.Value; break;
      case tcoUnequal: holds = n != c.Value; break;
      case tcoLess: holds = n < c.Value; break;
      case tcoLessOrEqual: holds = n <= c.Value; break;
      case tcoGreater: holds = n > c.Value; break;
      case tcoGreaterOrEqual: holds = n >= c.Value; break;
      case tcoBetween: holds = n <= c.Value && n >= c.Lower; break;
      default: return kUnsure;
    }
  }
  return holds ? kHolds : kFails;
}

}  // namespace zel::sql
