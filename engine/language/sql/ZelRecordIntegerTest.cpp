#include "engine/language/sql/ZelRecordIntegerTest.h"

#include <algorithm>
#include <cstdint>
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
  const TZelComparisonOperator op = Factor.ComparisonOperator();
  switch (op) {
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
  bool null = false, lowerNull = false;
  int64_t value = 0, lower = 0;
  if (!ConstantInteger(Factor.ExpressionRight(), null, value)) return false;
  if (op == tcoBetween && !ConstantInteger(Factor.ExpressionRightEx(), lowerNull, lower)) return false;
  // A comparison with a null holds for no value.
  const auto none = [&C] {
    C.Min = 1;
    C.Max = 0;
  };
  if (null || lowerNull) {
    none();
    return true;
  }
  switch (op) {
    case tcoEqual: C.Min = C.Max = value; break;
    case tcoUnequal:
      C.HasExcluded = true;
      C.Excluded = value;
      break;
    case tcoLess:
      if (value == INT64_MIN) none();
      else C.Max = value - 1;
      break;
    case tcoLessOrEqual: C.Max = value; break;
    case tcoGreater:
      if (value == INT64_MAX) none();
      else C.Min = value + 1;
      break;
    case tcoGreaterOrEqual: C.Min = value; break;
    // Lower (the expression written first) <= column <= Value.
    case tcoBetween:
      C.Min = lower;
      C.Max = value;
      break;
    default: return false;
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
    // An interval of a column read already narrows that one.
    auto same = std::find_if(test->FComparisons.begin(), test->FComparisons.end(), [&c](const Comparison& o) {
      return o.Position == c.Position && o.Type == c.Type && !o.HasExcluded;
    });
    if (c.HasExcluded || same == test->FComparisons.end()) {
      test->FComparisons.push_back(c);
      continue;
    }
    same->Min = std::max(same->Min, c.Min);
    same->Max = std::min(same->Max, c.Max);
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
    holds = holds && present && n >= c.Min && n <= c.Max && !(c.HasExcluded && n == c.Excluded);
  }
  return holds ? kHolds : kFails;
}

}  // namespace zel::sql
