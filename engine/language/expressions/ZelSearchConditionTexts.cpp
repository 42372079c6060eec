// Comparisons of texts, what a range over a code or a name filters each row
// by: a plain text column is read by a reference to its stored form in the
// accessor's record instead of a copy, and a parameter's value, converted
// into the operand's type as the general way converts it, is kept while its
// variable keeps its value instead of being converted on every row; one
// held in the operand's own type is read where the variable holds it.
//
// Both ways compare the same values through the same typed comparison: the
// general evaluation copies the column from the same reference and
// converts the parameter by the same calculation. A column whose
// definition changed since Prepare, or a parameter without a value, is
// calculated the general way, which also raises the general way's errors.
#include "engine/language/expressions/ZelSearchCondition.h"
#include "engine/language/sql/ZelSqlVariables.h"
#include "engine/storage/accessors/ZelAccessor.h"

using namespace zel::expr;

void TZelBooleanFactor::ReleaseTextValues() {
  for (TextOperand& operand : FTextOperands) {
    if (operand.Held) ReleaseValue(operand.Value);
    operand.Held = false;
  }
}

void TZelBooleanFactor::PlanTextComparison() {
  FTextPlan = false;
  ReleaseTextValues();
  if (FSearchCondition || FValueSet || !FExpressionLeft || !FExpressionRight || !IsOrderingComparison()) return;
  TZelExpression* operands[3] = {FExpressionLeft.get(), FExpressionRight.get(),
                                 FComparisonOperator == tcoBetween ? FExpressionRightEx.get() : nullptr};
  bool planned = false;
  for (int i = 0; i < 3; ++i) {
    FTextOperands[i] = TextOperand();
    if (operands[i] && PlanTextOperand(*operands[i], FTextOperands[i])) planned = true;
  }
  FTextPlan = planned;
}

bool TZelBooleanFactor::PlanTextOperand(TZelExpression& Operand, TextOperand& Plan) {
  const TZelDataType* type = Operand.DataType();
  if (type == nullptr || type->AsStringType() == nullptr ||
      (type->ColumnType() != zel::ctString && type->ColumnType() != zel::ctWideString))
    return false;
  auto* factor = dynamic_cast<TZelSimpleFactor*>(Operand.LoneFactor());
  if (factor == nullptr || factor->Sign() != sfsNone) return false;
  if (factor->FactorType() == sftColumn) {
    if (PlannableColumn(Operand, type) == nullptr) return false;
    Plan.Source = TextOperand::kColumn;
    Plan.Type = type;
    Plan.Accessor = factor->Accessor();
    Plan.FieldNo = factor->FieldNo();
    Plan.StoredSize = type->GetDataSize();
    return true;
  }
  if (factor->FactorType() == sftParameter && factor->DataType() == type) {
    Plan.Source = TextOperand::kParameter;
    Plan.Parameter = factor;
    return true;
  }
  return false;
}

const TZelDataValue& TZelBooleanFactor::ReadTextOperand(TextOperand& Plan, TZelExpression& Operand,
                                                       TZelDataValue& Scratch, TZelDataValue& Reference,
                                                       TZelRltnIdxSet& RltnIdxs) {
  if (Plan.Source == TextOperand::kColumn)
    if (uint8_t* field = PlannedField(*Plan.Accessor, Plan.FieldNo, Plan.Type, Plan.StoredSize)) {
      // A reference to the stored form, as the relation's value access
      // makes one before it copies it.
      TZelDataType::InitValue(Reference);
      Plan.Type->SetReference(Reference, field);
      IncludeRltnIdx(RltnIdxs, Plan.Accessor->RltnIdx());
      return Reference;
    }
  if (Plan.Source == TextOperand::kParameter) {
    // A parameter held in the operand's own type calculates to a copy of
    // its value: the value is compared where it is held. A null, or one
    // held in another type, is calculated (and kept) below.
    if (const TZelDataValue* held = Plan.Parameter->ParameterValueInPlace()) return *held;
    if (const TZelSqlVariable* variable = Plan.Parameter->Variable();
        variable != nullptr && variable->DataType() != nullptr && !IsNoValue(variable->Value(), variable->DataType())) {
      if (!Plan.Held || Plan.Variable != variable || Plan.Changes != variable->Changes()) {
        if (Plan.Held) ReleaseValue(Plan.Value);
        Plan.Held = false;
        TZelDataType::InitValue(Plan.Value);
        try {
          Operand.Calculate(Plan.Value, RltnIdxs);
        } catch (...) {
          ReleaseValue(Plan.Value);
          throw;
        }
        Plan.Held = true;
        Plan.Variable = variable;
        Plan.Changes = variable->Changes();
      }
      return Plan.Value;
    }
  }
  Operand.Calculate(Scratch, RltnIdxs);
  return Scratch;
}

void TZelBooleanFactor::EvaluateTexts(TZelRltnIdxSet& RltnIdxs, TZelTruthValue& Value) {
  // The order of the general evaluation: both operands, then (BETWEEN) the
  // lower bound only when the upper test holds.
  ClearRltnIdxSet(RltnIdxs);
  TZelDataValue leftReference, rightReference;
  const TZelDataValue& left = ReadTextOperand(FTextOperands[0], *FExpressionLeft, FLeftValue, leftReference, RltnIdxs);
  const TZelDataType* leftType = FExpressionLeft->DataType();
  const TZelDataValue& right =
      ReadTextOperand(FTextOperands[1], *FExpressionRight, FRightValue, rightReference, RltnIdxs);
  if (FComparisonOperator != tcoBetween) {
    Value = CompareValues(FComparisonOperator, left, leftType, right, FExpressionRight->DataType());
    return;
  }
  Value = CompareValues(tcoLessOrEqual, left, leftType, right, FExpressionRight->DataType());
  if (Value != tvTrue || !FExpressionRightEx) return;
  const TZelDataValue& lower =
      ReadTextOperand(FTextOperands[2], *FExpressionRightEx, FRightValue, rightReference, RltnIdxs);
  Value = CompareValues(tcoGreaterOrEqual, left, leftType, lower, FExpressionRightEx->DataType());
}
