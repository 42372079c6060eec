// Comparisons of a float with numbers ("Amount < 1250.5"), evaluated without
// value records: a column operand is read from its accessor's record through
// its own type, a literal is computed once by Prepare, and the two doubles
// are ordered as the float type orders them (equal within 15 significant
// digits; a NaN is neither less nor equal, so it comes out greater).
//
// The general evaluation dispatches on the left operand's type, so only a
// float on the left is planned: its comparison is the float type's, whatever
// the right operand (an integer or a float) is. Both ways read the stored
// forms through the same type routines and order them by the same rule
// (zel::CompareFloatValues), so they answer alike; a column whose definition
// changed since Prepare, or whose field is shorter than its type's stored
// form, or whose stored value is no finite number (which the general way
// refuses), or whose table is below level 2 (its floats in the 48-bit real
// form), is calculated the general way.
#include <cmath>

#include "engine/foundation/values/ZelFloatCompare.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/language/expressions/ZelSearchCondition.h"
#include "engine/storage/accessors/ZelAccessor.h"

void TZelBooleanFactor::PlanFloatComparison() {
  FFloatPlan = false;
  if (FIntegerPlan || FSearchCondition || FValueSet || !FExpressionLeft || !FExpressionRight) return;
  if (!IsOrderingComparison()) return;
  if (!zel::IsFloatType(FExpressionLeft->DataType())) return;
  if (!PlanFloatOperand(*FExpressionLeft, FFloatOperands[0]) ||
      !PlanFloatOperand(*FExpressionRight, FFloatOperands[1]))
    return;
  if (FComparisonOperator == tcoBetween && FExpressionRightEx &&
      !PlanFloatOperand(*FExpressionRightEx, FFloatOperands[2]))
    return;
  FFloatPlan = true;
}

bool TZelBooleanFactor::PlanFloatOperand(TZelExpression& Operand, FloatOperand& Plan) {
  Plan = FloatOperand();
  const TZelDataType* type = Operand.DataType();
  if (!zel::IsFloatType(type) && !zel::IsIntegerType(type)) return false;
  Plan.Type = type;
  auto* factor = dynamic_cast<TZelSimpleFactor*>(Operand.LoneFactor());
  if (factor == nullptr) return true;
  if (factor->FactorType() == sftColumn) {
    // An integer column is read the general way, which also checks its
    // stored value against its code's range; so is a float of a table below
    // level 2, stored in the 48-bit real form that its type does not read
    // (no plannable column).
    TZelSimpleFactor* column = zel::IsFloatType(type) ? PlannableColumn(Operand, type) : nullptr;
    if (column == nullptr) return true;
    Plan.Source = FloatOperand::kColumn;
    Plan.Accessor = factor->Accessor();
    Plan.FieldNo = factor->FieldNo();
    Plan.StoredSize = type->GetDataSize();
  } else if (factor->FactorType() == sftLiteral) {
    // A literal the general way cannot compute is calculated (and refused)
    // at every evaluation, as before.
    zel::TZelValueGuard value(type);
    try {
      Operand.Calculate(value.Value);
    } catch (const Exception&) {
      return true;
    }
    Plan.Source = FloatOperand::kConstant;
    Plan.IsNull = type->IsNull(value.Value);
    if (!Plan.IsNull) Plan.Value = type->GetDouble(value.Value);
  }
  return true;
}

bool TZelBooleanFactor::ReadFloatOperand(const FloatOperand& Plan, TZelExpression& Operand, TZelDataValue& Scratch,
                                         TZelRltnIdxSet& RltnIdxs, double& D) {
  if (Plan.Source == FloatOperand::kConstant) {
    D = Plan.Value;
    return !Plan.IsNull;
  }
  if (Plan.Source == FloatOperand::kColumn) {
    if (uint8_t* field = PlannedField(*Plan.Accessor, Plan.FieldNo, Plan.Type, Plan.StoredSize)) {
      // A reference to the stored form, as the relation's value access
      // makes one, read by the column's type.
      TZelDataValue stored;
      Plan.Type->SetReference(stored, field);
      if (Plan.Type->IsNull(stored)) {
        IncludeRltnIdx(RltnIdxs, Plan.Accessor->RltnIdx());
        return false;
      }
      D = Plan.Type->GetDouble(stored);
      // A stored NaN or infinity is refused by the general way's copy of
      // the value, which reports it.
      if (std::isfinite(D)) {
        IncludeRltnIdx(RltnIdxs, Plan.Accessor->RltnIdx());
        return true;
      }
    }
  }
  Operand.Calculate(Scratch, RltnIdxs);
  if (Plan.Type->IsNull(Scratch)) return false;
  D = Plan.Type->GetDouble(Scratch);
  return true;
}

void TZelBooleanFactor::EvaluateFloats(TZelRltnIdxSet& RltnIdxs, TZelTruthValue& Value) {
  // The order of the general evaluation: both operands, then (BETWEEN) the
  // lower bound only when the upper test holds.
  ClearRltnIdxSet(RltnIdxs);
  // A literal, the commonest operand beside a column, is taken here
  // without a call.
  auto read = [&RltnIdxs](const FloatOperand& Plan, TZelExpression& Operand, TZelDataValue& Scratch, double& D) {
    if (Plan.Source != FloatOperand::kConstant) return ReadFloatOperand(Plan, Operand, Scratch, RltnIdxs, D);
    D = Plan.Value;
    return !Plan.IsNull;
  };
  double left = 0, right = 0;
  const bool leftPresent = read(FFloatOperands[0], *FExpressionLeft, FLeftValue, left);
  bool rightPresent = read(FFloatOperands[1], *FExpressionRight, FRightValue, right);
  auto compared = [&] {
    return leftPresent && rightPresent ? zel::CompareFloatValues(left, right) : zel::cmpNull;
  };
  const bool between = FComparisonOperator == tcoBetween;
  Value = TruthOfAnswer(between ? tcoLessOrEqual : FComparisonOperator, compared(), !leftPresent && !rightPresent);
  if (!between || Value != tvTrue || !FExpressionRightEx) return;
  rightPresent = read(FFloatOperands[2], *FExpressionRightEx, FRightValue, right);
  Value = TruthOfAnswer(tcoGreaterOrEqual, compared(), false);
}
