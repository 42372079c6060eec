// LIKE of a text column against a literal pattern, the commonest text
// filter, evaluated without value records: the pattern is converted to the
// column's code page once by Prepare, and each record's text is matched
// where it lies instead of being copied out first.
//
// The general evaluation copies the column and the literal into value
// records and converts the pattern again for every record. Both ways match
// through the column type's own pattern routines, so they answer alike; a
// column whose definition changed since Prepare, or whose field is shorter
// than its type's stored form, is calculated the general way.
#include "engine/language/expressions/ZelSearchCondition.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/tables/ZelRelation.h"

void TZelBooleanFactor::PlanLike() {
  FLikePlan.reset();
  if (FComparisonOperator != tcoLike || FSearchCondition || FValueSet || !FExpressionLeft || !FExpressionRight)
    return;
  const auto* type = dynamic_cast<const TZelAnsiStringType*>(FExpressionLeft->DataType());
  if (type == nullptr || type->ColumnType() != zel::ctString) return;
  TZelSimpleFactor* column = PlannableColumn(*FExpressionLeft, type);
  auto* literal = dynamic_cast<TZelSimpleFactor*>(FExpressionRight->LoneFactor());
  if (column == nullptr || literal == nullptr || literal->FactorType() != sftLiteral) return;
  const TZelDataType* patternType = FExpressionRight->DataType();
  if (patternType == nullptr) return;
  auto plan = std::make_unique<LikePlan>();
  plan->Type = type;
  plan->Accessor = column->Accessor();
  plan->FieldNo = column->FieldNo();
  plan->StoredSize = type->GetDataSize();
  // A literal the general way cannot compute is calculated (and refused)
  // at every evaluation, as before.
  try {
    zel::TZelValueGuard value(patternType);
    FExpressionRight->Calculate(value.Value);
    plan->HasPattern =
        type->PrepareLike(value.Value, patternType, u'%', u'_', FLikeEscapeChar, plan->Pattern, true);
  } catch (const Exception&) {
    return;
  }
  FLikePlan = std::move(plan);
}

void TZelBooleanFactor::EvaluateLike(TZelRltnIdxSet& RltnIdxs, TZelTruthValue& Value) {
  ClearRltnIdxSet(RltnIdxs);
  const LikePlan& plan = *FLikePlan;
  if (uint8_t* field = PlannedField(*plan.Accessor, plan.FieldNo, plan.Type, plan.StoredSize)) {
    // The stored form read by the column's type where it lies.
    IncludeRltnIdx(RltnIdxs, plan.Accessor->RltnIdx());
    Value = plan.HasPattern && plan.Type->MatchesLikeStored(field, plan.Pattern) ? tvTrue : tvFalse;
    return;
  }
  FExpressionLeft->Calculate(FLeftValue, RltnIdxs);
  Value = plan.HasPattern && plan.Type->MatchesLike(FLeftValue, plan.Pattern) ? tvTrue : tvFalse;
}
