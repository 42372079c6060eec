// Comparisons of integers, the commonest filter on stored tables, evaluated
// without value records: a column operand is read from its accessor's record
// through its own type, a literal is computed once by Prepare, a parameter
// or an enclosing query's column (an outer reference) is read from its
// variable when the variable holds a value of the operand's own type, and
// the two 64-bit values are compared directly.
//
// The general evaluation copies each operand into a value record (a column
// through the relation's value access, a literal by copying it), then
// compares through the types' generic dispatch. Both ways read the stored
// form through the same type routines, so they answer alike; whatever the
// direct read cannot vouch for (a column whose definition changed since
// Prepare, a field shorter than its type's stored form, a stored value
// outside its code's range) is calculated the general way, which also
// raises the general way's errors.
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/language/expressions/ZelSearchCondition.h"
#include "engine/language/sql/ZelResultSet.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/tables/ZelRelation.h"

TZelSimpleFactor* TZelBooleanFactor::PlannableColumn(TZelExpression& Operand, const TZelDataType* Type) {
  auto* factor = dynamic_cast<TZelSimpleFactor*>(Operand.LoneFactor());
  if (factor == nullptr || factor->FactorType() != sftColumn || factor->Sign() != sfsNone ||
      factor->Accessor() == nullptr || factor->DataType() != Type)
    return nullptr;
  TZelRelation& relation = *factor->Accessor()->Relation();
  if (factor->FieldNo() < 1 || factor->FieldNo() > relation.GetColumnCount() ||
      relation.GetColumnDef(factor->FieldNo())->DataType != Type ||
      !TZelRelation::KeepsTypeForm(Type->ColumnType(), relation.GetLevel()))
    return nullptr;
  return factor;
}

namespace {

// PlannedField's work, kept in line in the integer comparison, which reads
// a column of every record a filter walks.
[[gnu::always_inline]] inline uint8_t* FieldInPlace(TZelAccessor& Accessor, int16_t FieldNo, const TZelDataType* Type,
                                                    int32_t StoredSize) {
  const TZelRelation& relation = *Accessor.Relation();
  const TZelColumnDef* def = FieldNo <= relation.GetColumnCount() ? relation.GetColumnDef(FieldNo) : nullptr;
  if (def == nullptr || def->DataType != Type || def->Size < StoredSize) return nullptr;
  // A record that cannot be read ends the evaluation with its read error,
  // as the general way's read does.
  return JudgedRecordPtr(Accessor) + def->Position;
}

// A planned column's value read where it lies: false when the direct read
// cannot vouch for it (the general way then); else Present tells a null.
// In line in the integer comparison's every operand read.
template <class Plan>
[[gnu::always_inline]] inline bool ColumnInPlace(const Plan& P, TZelRltnIdxSet& RltnIdxs, int64_t& N, bool& Present) {
  uint8_t* field = FieldInPlace(*P.Accessor, P.FieldNo, P.Type, P.StoredSize);
  if (field == nullptr) return false;
  int64_t n = 0;
  const bool present = P.Type->ReadStored(field, n);
  if (present && (n < P.Low || n > P.High)) return false;
  IncludeRltnIdx(RltnIdxs, P.Accessor->RltnIdx());
  N = n;
  Present = present;
  return true;
}

}  // namespace

uint8_t* TZelBooleanFactor::PlannedField(TZelAccessor& Accessor, int16_t FieldNo, const TZelDataType* Type,
                                         int32_t StoredSize) {
  return FieldInPlace(Accessor, FieldNo, Type, StoredSize);
}

void TZelBooleanFactor::PlanIntegerComparison() {
  FIntegerPlan = false;
  if (FSearchCondition || FValueSet || !FExpressionLeft || !FExpressionRight) return;
  if (!IsOrderingComparison()) return;
  if (!PlanIntegerOperand(*FExpressionLeft, FIntegerOperands[0]) ||
      !PlanIntegerOperand(*FExpressionRight, FIntegerOperands[1]))
    return;
  if (FComparisonOperator == tcoBetween && FExpressionRightEx &&
      !PlanIntegerOperand(*FExpressionRightEx, FIntegerOperands[2]))
    return;
  FIntegerPlan = true;
}

bool TZelBooleanFactor::PlanIntegerOperand(TZelExpression& Operand, IntegerOperand& Plan) {
  Plan = IntegerOperand();
  const TZelDataType* type = Operand.DataType();
  Plan.Type = type != nullptr ? type->AsIntegerType() : nullptr;
  if (Plan.Type == nullptr) return false;
  auto* factor = dynamic_cast<TZelSimpleFactor*>(Operand.LoneFactor());
  if (factor == nullptr) return true;
  if (factor->FactorType() == sftColumn) {
    if (PlannableColumn(Operand, type) == nullptr) return true;
    Plan.Source = IntegerOperand::kColumn;
    Plan.Accessor = factor->Accessor();
    Plan.FieldNo = factor->FieldNo();
    Plan.StoredSize = Plan.Type->GetDataSize();
    TZelIntegerType::Bounds(Plan.Type->ColumnType(), Plan.Low, Plan.High);
  } else if (factor->FactorType() == sftLiteral) {
    // A literal the general way cannot compute is calculated (and refused)
    // at every evaluation, as before.
    zel::TZelValueGuard value(type);
    try {
      Operand.Calculate(value.Value);
    } catch (const Exception&) {
      return true;
    }
    Plan.Source = IntegerOperand::kConstant;
    Plan.IsNull = Plan.Type->IsNull(value.Value);
    if (!Plan.IsNull) Plan.Value = Plan.Type->GetInteger(value.Value);
  } else if ((factor->FactorType() == sftParameter || factor->FactorType() == sftOuterReference) &&
             factor->DataType() == type) {
    // Its value changes between runs (an outer reference's with the outer
    // row): read at every evaluation.
    Plan.Source = IntegerOperand::kParameter;
    Plan.Parameter = factor;
  }
  return true;
}

bool TZelBooleanFactor::ReadIntegerOperand(const IntegerOperand& Plan, TZelExpression& Operand,
                                           TZelDataValue& Scratch, TZelRltnIdxSet& RltnIdxs, int64_t& N) {
  if (Plan.Source == IntegerOperand::kConstant) {
    N = Plan.Value;
    return !Plan.IsNull;
  }
  if (Plan.Source == IntegerOperand::kParameter)
    if (const TZelDataValue* held = Plan.Parameter->FactorType() == sftOuterReference
                                        ? Plan.Parameter->OuterValueInPlace()
                                        : Plan.Parameter->ParameterValueInPlace()) {
      N = Plan.Type->GetInteger(*held);
      return true;
    }
  bool present = false;
  if (Plan.Source == IntegerOperand::kColumn && ColumnInPlace(Plan, RltnIdxs, N, present)) return present;
  Operand.Calculate(Scratch, RltnIdxs);
  if (Plan.Type->IsNull(Scratch)) return false;
  N = Plan.Type->GetInteger(Scratch);
  return true;
}

namespace {

int Compared(bool LeftPresent, int64_t Left, bool RightPresent, int64_t Right) {
  if (!LeftPresent || !RightPresent) return zel::cmpNull;
  return Left < Right ? zel::cmpLess : Left > Right ? zel::cmpGreater : zel::cmpEqual;
}

}  // namespace

void TZelBooleanFactor::EvaluateIntegers(TZelRltnIdxSet& RltnIdxs, TZelTruthValue& Value) {
  // The order of the general evaluation: both operands, then (BETWEEN) the
  // lower bound only when the upper test holds.
  ClearRltnIdxSet(RltnIdxs);
  // A literal and a column, the commonest operands, are taken here without
  // a call.
  auto read = [&RltnIdxs](const IntegerOperand& Plan, TZelExpression& Operand, TZelDataValue& Scratch, int64_t& N) {
    if (Plan.Source == IntegerOperand::kConstant) {
      N = Plan.Value;
      return !Plan.IsNull;
    }
    bool present = false;
    if (Plan.Source == IntegerOperand::kColumn && ColumnInPlace(Plan, RltnIdxs, N, present)) return present;
    return ReadIntegerOperand(Plan, Operand, Scratch, RltnIdxs, N);
  };
  int64_t left = 0, right = 0;
  const bool leftPresent = read(FIntegerOperands[0], *FExpressionLeft, FLeftValue, left);
  bool rightPresent = read(FIntegerOperands[1], *FExpressionRight, FRightValue, right);
  const bool between = FComparisonOperator == tcoBetween;
  Value = TruthOfAnswer(between ? tcoLessOrEqual : FComparisonOperator,
                        Compared(leftPresent, left, rightPresent, right), !leftPresent && !rightPresent);
  if (!between || Value != tvTrue || !FExpressionRightEx) return;
  rightPresent = read(FIntegerOperands[2], *FExpressionRightEx, FRightValue, right);
  Value = TruthOfAnswer(tcoGreaterOrEqual, Compared(leftPresent, left, rightPresent, right), false);
}
