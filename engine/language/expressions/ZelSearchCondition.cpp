// Search conditions: preparation, three-valued evaluation with the deciding
// relations, the rewrites and the text forms.
#include "engine/language/expressions/ZelSearchCondition.h"

#include <array>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/storage/accessors/ZelAccessor.h"

using namespace zel::expr;

// ---- operator tables -----------------------------------------------------------------------------

namespace {

// One row per comparison operator, indexed by the operator's ordinal, so kOperators must follow
// the enumeration's order as the trailing comments name it. Negated is the operator for NOT (a op
// b); Mirrored is the one that keeps the meaning when the operands swap. For example, a < b is b >
// a, and NOT a < b is a >= b. tcoNone marks that no such operator exists.
struct TOperatorRow {
  const char16_t* SqlText;
  const char16_t* NativeText;
  TZelComparisonOperator Negated;
  TZelComparisonOperator Mirrored;
};

// The text for operators with no written form; the text lookups return it rather than failing.
constexpr const char16_t* kUnknownOp = u"<unknown op>";

// The null tests have no native text because the native writer turns them into IsUndef calls, and
// tcoEqualNull negates to nothing.
constexpr std::array<TOperatorRow, 17> kOperators = {{
    {kUnknownOp, kUnknownOp, tcoNone, tcoNone},                         // tcoNone
    {u"IS NULL", kUnknownOp, tcoIsNotNull, tcoNone},                    // tcoIsNull
    {u"IS NOT NULL", kUnknownOp, tcoIsNull, tcoNone},                   // tcoIsNotNull
    {u"=", u"=", tcoUnequal, tcoEqual},                                 // tcoEqual
    {kUnknownOp, kUnknownOp, tcoNone, tcoEqualNull},                    // tcoEqualNull
    {u"<>", u"<>", tcoEqual, tcoUnequal},                               // tcoUnequal
    {u"<", u"<", tcoGreaterOrEqual, tcoGreater},                        // tcoLess
    {u"<=", u"<=", tcoGreater, tcoGreaterOrEqual},                      // tcoLessOrEqual
    {u">", u">", tcoLessOrEqual, tcoLess},                              // tcoGreater
    {u">=", u">=", tcoLess, tcoLessOrEqual},                            // tcoGreaterOrEqual
    {u"IN", u"IN", tcoNone, tcoNone},                                   // tcoIn
    {u"BETWEEN", u"BETWEEN", tcoNone, tcoNone},                         // tcoBetween
    {u"LIKE", u"LIKE", tcoNone, tcoNone},                               // tcoLike
    {u"HAS", u"HAS", tcoNone, tcoNone},                                 // tcoHas
    {u"CONTAINS", u"CONTAINS", tcoNone, tcoNone},                       // tcoContains
    {u"FULLTEXTRANK", u"FULLTEXTRANK", tcoNone, tcoNone},               // tcoFullTextRank
    {kUnknownOp, kUnknownOp, tcoNone, tcoNone},                         // tcoExists
}};

// Operators arrive masked with 127; ordinals past the table have no row.
const TOperatorRow& Row(TZelComparisonOperator Op) {
  // Example: ordinal 131 masks to 3, the row of tcoEqual; any masked index of 17 or more falls
  // back to row 0.
  const size_t i = size_t(Op) & 127;
  return kOperators[i < kOperators.size() ? i : 0];
}

TZelTruthValue Negated(TZelTruthValue Value) {
  // Three-valued NOT: true and false swap, and unknown stays unknown.
  return Value == tvTrue ? tvFalse : Value == tvFalse ? tvTrue : tvUnknown;
}

}  // namespace

TZelComparisonOperator NegatedComparisonOperator(TZelComparisonOperator Op) { return Row(Op).Negated; }
TZelComparisonOperator MirroredComparisonOperator(TZelComparisonOperator Op) { return Row(Op).Mirrored; }
String ComparisonOperatorText(TZelComparisonOperator Op) { return Row(Op).NativeText; }
String ComparisonOperatorSqlText(TZelComparisonOperator Op) { return Row(Op).SqlText; }

bool IsLiteralOrParameter(const TZelExpression* Expression) {
  // True only for an expression that is a single literal or parameter factor; a null expression,
  // or a compound one such as 1 + 2, gives false.
  const TZelFactor* factor = Expression != nullptr ? Expression->LoneFactor() : nullptr;
  return factor != nullptr && (factor->IsLiteral() || factor->IsParam());
}

// ---- boolean factor ------------------------------------------------------------------------------

TZelBooleanFactor::TZelBooleanFactor() {
  // Both work values are initialized so the destructor can release them even if the factor is
  // never evaluated.
  TZelDataType::InitValue(FLeftValue);
  TZelDataType::InitValue(FRightValue);
}

// Each operand tree is cloned, never shared with Source.
TZelBooleanFactor::TZelBooleanFactor(const TZelBooleanFactor& Source)
    : TZelSyntaxNode(Source),
      FExpressionRight(Source.FExpressionRight ? Source.FExpressionRight->Clone() : nullptr),
      FExpressionRightEx(Source.FExpressionRightEx ? Source.FExpressionRightEx->Clone() : nullptr),
      FValueSet(Source.FValueSet ? Source.FValueSet->Clone() : nullptr),
      FSearchCondition(Source.FSearchCondition ? Source.FSearchCondition->Clone() : nullptr),
      FOptions(Source.FOptions),
      FIsNot(Source.FIsNot),
      FComparisonOperator(Source.FComparisonOperator),
      FLikeEscapeChar(Source.FLikeEscapeChar),
      FExpressionLeft(Source.FExpressionLeft ? Source.FExpressionLeft->Clone() : nullptr) {
  TZelDataType::InitValue(FLeftValue);
  TZelDataType::InitValue(FRightValue);
  // The copy of a prepared factor keeps its bindings: plan over its own
  // operands.
  if (Source.FIntegerPlan) PlanIntegerComparison();
  if (Source.FFloatPlan) PlanFloatComparison();
  if (Source.FLikePlan) PlanLike();
  if (Source.FTextPlan) PlanTextComparison();
  if (Source.FEmptyIsNull) PlanNullTest();
  // The sorted values never change: the copy shares them.
  FInLookup = Source.FInLookup;
}

TZelBooleanFactor::~TZelBooleanFactor() {
  // Releases both work values and any text values the plans hold.
  ReleaseValue(FLeftValue);
  ReleaseValue(FRightValue);
  ReleaseTextValues();
}

std::unique_ptr<TZelBooleanFactor> TZelBooleanFactor::CreateSearchCondition(
    std::unique_ptr<TZelSearchCondition> Condition, bool IsNot) {
  // Wraps a whole condition as one factor, optionally negated, which is how ( … ) and NOT ( … )
  // are nested.
  auto factor = std::make_unique<TZelBooleanFactor>();
  factor->SetSearchCondition(std::move(Condition));
  factor->SetIsNot(IsNot);
  return factor;
}

std::unique_ptr<TZelBooleanFactor> TZelBooleanFactor::Clone() const {
  return std::unique_ptr<TZelBooleanFactor>(new TZelBooleanFactor(*this));
}

// Replacing an operand drops the plans, which point into the old one.
void TZelBooleanFactor::SetSearchCondition(std::unique_ptr<TZelSearchCondition> Value) {
  FSearchCondition = std::move(Value);
  DropPlans();
}
std::unique_ptr<TZelSearchCondition> TZelBooleanFactor::ReleaseSearchCondition() {
  DropPlans();
  return std::move(FSearchCondition);
}
void TZelBooleanFactor::SetExpressionLeft(std::unique_ptr<TZelExpression> Value) {
  FExpressionLeft = std::move(Value);
  DropPlans();
}
void TZelBooleanFactor::SetExpressionRight(std::unique_ptr<TZelExpression> Value) {
  FExpressionRight = std::move(Value);
  DropPlans();
}
void TZelBooleanFactor::SetExpressionRightEx(std::unique_ptr<TZelExpression> Value) {
  FExpressionRightEx = std::move(Value);
  DropPlans();
}
void TZelBooleanFactor::SetValueSet(std::unique_ptr<TZelSqlValueSet> Value) {
  FValueSet = std::move(Value);
  DropPlans();
}

void TZelBooleanFactor::Prepare(TVrcContext* Context, TZelPrepareOptions Options,
                                const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  // The options are recorded for ApplyJokers, which re-prepares with them. Old plans are dropped
  // so that a second Prepare starts clean. A factor that wraps a condition only prepares that
  // condition and plans nothing.
  FOptions = Options;
  DropPlans();
  if (FSearchCondition) {
    FSearchCondition->Prepare(Context, Options, OnCheckForOuterReference);
    return;
  }
  TZelExpression* const operands[] = {FExpressionLeft.get(), FExpressionRight.get(), FExpressionRightEx.get()};
  // Columns and computed operands first: literals and parameters take their
  // type from the other side.
  for (TZelExpression* operand : operands)
    if (operand != nullptr && !IsLiteralOrParameter(operand))
      operand->Prepare(Context, Options, OnCheckForOuterReference);
  // A left operand that is not a literal or parameter gives its type to the literal right-hand
  // operands and IN elements; in price = 5, the 5 is typed like price.
  TZelExpression* left = FExpressionLeft.get();
  if (left != nullptr && !IsLiteralOrParameter(left)) {
    for (TZelExpression* operand : {FExpressionRight.get(), FExpressionRightEx.get()})
      if (IsLiteralOrParameter(operand)) operand->LoneFactor()->SetReferenceExpression(left);
    if (FValueSet) {
      for (int i = 0; i < FValueSet->ExpressionCount(); ++i)
        if (IsLiteralOrParameter(FValueSet->GetExpressions(i)))
          FValueSet->GetExpressions(i)->LoneFactor()->SetReferenceExpression(left);
      FValueSet->Prepare(Context, Options, OnCheckForOuterReference);
    }
  }
  // The right operand then types a literal left side, so 5 < price also types the 5. When both
  // sides are literals or parameters, neither gets a reference, and the check below raises
  // kUnknownColumnType for any operand left untyped.
  TZelExpression* right = FExpressionRight.get();
  if (right != nullptr && !IsLiteralOrParameter(right)) {
    for (TZelExpression* operand : {FExpressionLeft.get(), FExpressionRightEx.get()})
      if (IsLiteralOrParameter(operand)) operand->LoneFactor()->SetReferenceExpression(right);
  }
  for (TZelExpression* operand : operands)
    if (IsLiteralOrParameter(operand)) operand->Prepare(Context, Options, OnCheckForOuterReference);
  if (FValueSet) FValueSet->Prepare(Context, Options, OnCheckForOuterReference);
  // Every operand and list element must have a type after preparation; the error names the first
  // untyped one by its SQL text.
  for (TZelExpression* operand : operands)
    if (operand != nullptr && operand->DataType() == nullptr)
      RaiseEngineError(zel::err::kUnknownColumnType, operand->SqlText());
  if (FValueSet)
    for (int i = 0; i < FValueSet->ExpressionCount(); ++i)
      if (FValueSet->GetExpressions(i)->DataType() == nullptr)
        RaiseEngineError(zel::err::kUnknownColumnType, FValueSet->GetExpressions(i)->SqlText());
  // The types are checked before jokers and planning, so the planners see only comparable
  // operands.
  CheckOperandTypes();
  // Jokers run before the planners because they can turn = into LIKE, which PlanLike must see.
  if (Options.Contains(tpoUseJokers)) ApplyJokers(Context, OnCheckForOuterReference);
  PlanIntegerComparison();
  PlanFloatComparison();
  PlanLike();
  PlanIn();
  PlanTextComparison();
  PlanNullTest();
}

void TZelBooleanFactor::PlanNullTest() {
  // A null test on a plain column stored as memo or wide memo, whose expression has a string type,
  // treats an empty text as null. Field numbers outside 1 to the column count leave the flag
  // false.
  FEmptyIsNull = false;
  if ((FComparisonOperator != tcoIsNull && FComparisonOperator != tcoIsNotNull) || !FExpressionLeft) return;
  const auto* factor = dynamic_cast<const TZelSimpleFactor*>(FExpressionLeft->LoneFactor());
  if (factor == nullptr || factor->FactorType() != sftColumn || factor->Accessor() == nullptr) return;
  const TZelRelation& relation = *factor->Accessor()->Relation();
  const int16_t fieldNo = factor->FieldNo();
  if (fieldNo < 1 || fieldNo > relation.GetColumnCount()) return;
  const int16_t type = relation.GetDataType(fieldNo);
  FEmptyIsNull = (type == zel::ctMemo || type == zel::ctWideMemo) && FExpressionLeft->DataType() != nullptr &&
                 FExpressionLeft->DataType()->AsStringType() != nullptr;
}

bool TZelBooleanFactor::LeftIsNull(const TZelDataType* LeftType) const {
  // Example: with FEmptyIsNull set, an empty memo makes IS NULL true and IS NOT NULL false;
  // without the flag only a real null counts.
  if (LeftType->IsNull(FLeftValue)) return true;
  return FEmptyIsNull && LeftType->AsStringType() != nullptr && LeftType->AsStringType()->GetLength(FLeftValue) == 0;
}

void TZelBooleanFactor::CheckOperandTypes() const {
  const TZelComparisonOperator op = FComparisonOperator;
  // LIKE, HAS and CONTAINS need text on both sides; for them the lower bound and the IN list are
  // not checked.
  if (op == tcoLike || op == tcoHas || op == tcoContains) {
    for (const TZelExpression* operand : {FExpressionLeft.get(), FExpressionRight.get()})
      if (operand != nullptr && !zel::IsStringType(operand->DataType()))
        RaiseEngineError(zel::err::kTypeMismatch, operand->DataType()->SqlName() + u"-> String");
    return;
  }
  // Other operators check each right operand and IN element against the left type through
  // CanCompare; the error names the operand type and the left type. Without a left operand nothing
  // is checked.
  if (!FExpressionLeft) return;
  const TZelDataType* leftType = FExpressionLeft->DataType();
  auto check = [leftType](const TZelExpression* Operand) {
    if (Operand != nullptr && !TZelDataType::CanCompare(leftType, Operand->DataType()))
      RaiseEngineError(zel::err::kTypeMismatch, Operand->DataType()->SqlName() + u"->" + leftType->SqlName());
  };
  check(FExpressionRight.get());
  check(FExpressionRightEx.get());
  // Each element of an IN list is compared with the left operand as "=":
  // refused here, not by the comparison while rows are read.
  if (FValueSet)
    for (int i = 0; i < FValueSet->ExpressionCount(); ++i) check(FValueSet->GetExpressions(i));
}

void TZelBooleanFactor::ApplyJokers(TVrcContext* Context,
                                    const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  // Only "text column = literal" qualifies, and only when the literal ends in *; anything else is
  // left as it is.
  if (FComparisonOperator != tcoEqual || !FExpressionLeft || !FExpressionRight ||
      !zel::IsStringType(FExpressionLeft->DataType()) || !FExpressionRight->IsLiteral())
    return;
  auto* literal = dynamic_cast<TZelSimpleFactor*>(FExpressionRight->LoneFactor());
  if (literal == nullptr) return;
  String text = literal->ColumnNameOrLiteral();
  if (text.empty() || text.back() != u'*') return;
  text.pop_back();
  // Only the trailing "*" is a joker: the text before it is matched as it
  // stands, so its own "%" and "_" are escaped for the LIKE that finds the
  // prefix.
  String pattern;
  pattern.reserve(text.size() + 1);
  for (char16_t c : text) {
    if (c == u'%' || c == u'_' || c == u'\\') pattern += u'\\';
    pattern += c;
  }
  // Example: 'ab_c*' becomes 'ab\_c%' with escape \, while 'abc*' becomes 'abc%' with none,
  // because the pattern is longer than the text plus the % only when something was escaped. A lone
  // '*' gives '%', which matches any text.
  pattern += u'%';
  if (pattern.size() != text.size() + 1) FLikeEscapeChar = u'\\';
  literal->SetLiteralValue(pattern, literal->DataType());
  // The literal is prepared again so its value follows the new text; the operator changes last,
  // once the pattern is in place.
  FExpressionRight->Prepare(Context, FOptions, OnCheckForOuterReference);
  FComparisonOperator = tcoLike;
}

TZelTruthValue TZelBooleanFactor::CompareValues(TZelComparisonOperator Op, const TZelDataValue& Left,
                                                const TZelDataType* LeftType, const TZelDataValue& Right,
                                                const TZelDataType* RightType) {
  const int answer = TZelDataType::Compare(Left, LeftType, Right, RightType, TStrCmpOptions());
  // A negative answer from Compare is thrown as an engine error with no arguments, rather than
  // being read as a truth value.
  if (answer < 0) throw EZelEngine(zel::err::kAlreadyRecorded, std::vector<os::FormatArg>{});
  // Only tcoEqualNull cares whether both sides are null; for every other operator the flag is
  // false.
  const bool bothNull =
      answer == zel::cmpNull && Op == tcoEqualNull && LeftType->IsNull(Left) && RightType->IsNull(Right);
  return TruthOfAnswer(Op, answer, bothNull);
}

TZelTruthValue TZelBooleanFactor::TruthOfAnswer(TZelComparisonOperator Op, int Answer, bool BothNull) {
  // A comparison with a null is unknown, except under tcoEqualNull, where NULL with NULL is true
  // and NULL with 1 is false, so that operator never yields unknown. Operators without a case
  // below, such as IN or LIKE, give false.
  if (Answer == zel::cmpNull) {
    if (Op != tcoEqualNull) return tvUnknown;
    return BothNull ? tvTrue : tvFalse;
  }
  bool holds;
  switch (Op) {
    case tcoEqual:
    case tcoEqualNull:
      holds = Answer == zel::cmpEqual;
      break;
    case tcoUnequal:
      holds = Answer != zel::cmpEqual;
      break;
    case tcoLess:
      holds = Answer == zel::cmpLess;
      break;
    case tcoLessOrEqual:
      holds = Answer != zel::cmpGreater;
      break;
    case tcoGreater:
      holds = Answer == zel::cmpGreater;
      break;
    case tcoGreaterOrEqual:
      holds = Answer != zel::cmpLess;
      break;
    default:
      holds = false;
  }
  return holds ? tvTrue : tvFalse;
}

void TZelBooleanFactor::DoEvaluate(TZelRltnIdxSet& RltnIdxs, TZelTruthValue& Value) {
  if (FSearchCondition) {
    FSearchCondition->DoEvaluate(RltnIdxs, Value);
    if (FIsNot) Value = Negated(Value);
    return;
  }
  // A prepared plan replaces the general path. The plans are tried in a fixed order, the first
  // present one decides, and NOT is applied after it.
  if (FIntegerPlan) {
    EvaluateIntegers(RltnIdxs, Value);
    if (FIsNot) Value = Negated(Value);
    return;
  }
  if (FFloatPlan) {
    EvaluateFloats(RltnIdxs, Value);
    if (FIsNot) Value = Negated(Value);
    return;
  }
  if (FLikePlan) {
    EvaluateLike(RltnIdxs, Value);
    if (FIsNot) Value = Negated(Value);
    return;
  }
  if (FTextPlan) {
    EvaluateTexts(RltnIdxs, Value);
    if (FIsNot) Value = Negated(Value);
    return;
  }
  // A full-text factor leaves Value as the caller passed it and the relation set untouched.
  if (IsFullText()) return;
  // The relation set is cleared so it holds only what this factor's calculations add.
  ClearRltnIdxSet(RltnIdxs);
  if (!FExpressionLeft) RaiseEngineError(zel::err::kNoValue, String());
  FExpressionLeft->Calculate(FLeftValue, RltnIdxs);
  const TZelDataType* leftType = FExpressionLeft->DataType();
  if (FExpressionRight) {
    FExpressionRight->Calculate(FRightValue, RltnIdxs);
    const TZelDataType* rightType = FExpressionRight->DataType();
    switch (FComparisonOperator) {
      // FExpressionRight is the upper bound and FExpressionRightEx the lower one: for 5 BETWEEN 1
      // AND 10, 5 <= 10 holds, then 5 >= 1 is checked. The lower bound is compared only when the
      // upper one held, and FRightValue is reused for it.
      case tcoBetween:
        Value = CompareValues(tcoLessOrEqual, FLeftValue, leftType, FRightValue, rightType);
        if (Value == tvTrue && FExpressionRightEx) {
          FExpressionRightEx->Calculate(FRightValue, RltnIdxs);
          Value = CompareValues(tcoGreaterOrEqual, FLeftValue, leftType, FRightValue, FExpressionRightEx->DataType());
        }
        break;
      case tcoLike: {
        // A left operand without a string type makes LIKE false. Otherwise Matches applies % and _
        // as wildcards, with the factor's escape character.
        const TZelStringType* stringType = leftType->AsStringType();
        Value = stringType != nullptr && stringType->Matches(FLeftValue, FRightValue, u'%', u'_', FLikeEscapeChar,
                                                             rightType)
                    ? tvTrue
                    : tvFalse;
        break;
      }
      case tcoHas:
        // A null reads as an empty text, which every text would contain:
        // like LIKE, a null on either side is false instead.
        Value = !leftType->IsNull(FLeftValue) && !rightType->IsNull(FRightValue) &&
                        TZelDataType::GetWideString(leftType, FLeftValue)
                                .find(TZelDataType::GetWideString(rightType, FRightValue)) != String::npos
                    ? tvTrue
                    : tvFalse;
        break;
      default:
        Value = CompareValues(FComparisonOperator, FLeftValue, leftType, FRightValue, rightType);
    }
  } else if (FValueSet) {
    Value = EvaluateIn(RltnIdxs);
  } else if (FComparisonOperator == tcoIsNull) {
    Value = LeftIsNull(leftType) ? tvTrue : tvFalse;
  } else if (FComparisonOperator == tcoIsNotNull) {
    Value = LeftIsNull(leftType) ? tvFalse : tvTrue;
  } else {
    Value = tvFalse;
  }
  if (FIsNot) Value = Negated(Value);
}

TZelTruthValue TZelBooleanFactor::EvaluateIn(TZelRltnIdxSet& RltnIdxs) {
  // When PlanIn built a sorted lookup, it replaces the loop.
  if (FInLookup) return LookUpIn(*FInLookup, FLeftValue, FExpressionLeft->DataType());
  // The last comparison made decides, not the strongest one.
  TZelTruthValue value = tvFalse;
  // Each element is calculated into its own ResultValue and compared with = against the left
  // value; the loop stops at the first true.
  for (int i = 0; i < FValueSet->ExpressionCount(); ++i) {
    TZelExpression* element = FValueSet->GetExpressions(i);
    element->Calculate(element->ResultValue, RltnIdxs);
    value = CompareValues(tcoEqual, FLeftValue, FExpressionLeft->DataType(), element->ResultValue,
                          element->DataType());
    if (value == tvTrue) break;
  }
  return value;
}

void TZelBooleanFactor::Normalize(bool UnderNot) {
  // Any NOT on this factor or above it is passed down, so the inner Optimize skips the null-safe
  // rewrite.
  if (FSearchCondition) FSearchCondition->Optimize(UnderNot || FIsNot);
}

void TZelBooleanFactor::ReplaceAlias(const String& Alias, const String& InternalName) {
  for (TZelExpression* operand : {FExpressionLeft.get(), FExpressionRight.get(), FExpressionRightEx.get()})
    if (operand != nullptr) operand->ReplaceAlias(Alias, InternalName);
  if (FValueSet) FValueSet->ReplaceAlias(Alias, InternalName);
  if (FSearchCondition) FSearchCondition->ReplaceAlias(Alias, InternalName);
}

void TZelBooleanFactor::TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) {
  // Pre-order: the visitor sees the factor before its operands, its value set and its nested
  // condition.
  Visitor.PerformOperation(*this);
  for (TZelExpression* operand : {FExpressionLeft.get(), FExpressionRight.get(), FExpressionRightEx.get()})
    if (operand != nullptr) operand->TraverseDepthFirst(Visitor);
  if (FValueSet) FValueSet->TraverseDepthFirst(Visitor);
  if (FSearchCondition) FSearchCondition->TraverseDepthFirst(Visitor);
}

String TZelBooleanFactor::GetSqlText() const {
  const String prefix = FIsNot ? u"NOT " : u"";
  // A nested condition is written in parentheses, with NOT in front when the factor is negated.
  if (FSearchCondition) {
    String text = prefix + u"(";
    FSearchCondition->WriteSqlText(text);
    return text + u")";
  }
  const String left = FExpressionLeft ? FExpressionLeft->SqlText() : String();
  const String op = ComparisonOperatorSqlText(FComparisonOperator);
  if (FComparisonOperator == tcoIsNull || FComparisonOperator == tcoIsNotNull) return prefix + left + u" " + op;
  // BETWEEN writes the lower bound, FExpressionRightEx, first, matching how DoEvaluate uses the
  // two bounds.
  if (FComparisonOperator == tcoBetween)
    return prefix + left + u" BETWEEN " + (FExpressionRightEx ? FExpressionRightEx->SqlText() : String()) +
           u" AND " + (FExpressionRight ? FExpressionRight->SqlText() : String());
  // Without a right operand the IN list comes from the value set, as in x IN (1, 2).
  String right = FExpressionRight ? FExpressionRight->SqlText() : FValueSet ? FValueSet->SqlText() : String();
  // The escape character is part of the predicate's meaning: a stored
  // condition must read back with it.
  if (FComparisonOperator == tcoLike && FLikeEscapeChar != 0)
    right += u" ESCAPE '" + String(FLikeEscapeChar == u'\'' ? 2 : 1, FLikeEscapeChar) + u"'";
  return prefix + left + u" " + op + u" " + right;
}

String TZelBooleanFactor::BinaryEasyText(const String& Left, const String& Right) const {
  // A parameter writes nothing natively: an equality with it becomes a
  // truth test of the other side.
  auto emptyOperand = [](const String& Text, const TZelExpression* Operand) {
    // An empty text counts as a missing operand only when its type is not ctString, so an empty
    // string operand is still written.
    return Text.empty() &&
           (Operand == nullptr || Operand->DataType() == nullptr || Operand->DataType()->ColumnType() != zel::ctString);
  };
  const bool leftEmpty = emptyOperand(Left, FExpressionLeft.get());
  const bool rightEmpty = emptyOperand(Right, FExpressionRight.get());
  const String op = ComparisonOperatorText(FComparisonOperator);
  // Example: with a parameter on the right, flag = :p becomes NOT ${flag} and flag <> :p becomes
  // ${flag}. Any other operator with a missing side raises a type mismatch.
  if (!leftEmpty && !rightEmpty) return Left + u" " + op + u" " + Right;
  const String& other = leftEmpty ? Right : Left;
  if (FComparisonOperator == tcoEqual) return u"NOT " + other;
  if (FComparisonOperator == tcoUnequal) return other;
  if (rightEmpty) RaiseEngineError(zel::err::kTypeMismatch, u"NULL " + op + Left);
  RaiseEngineError(zel::err::kTypeMismatch, Right + u" " + op + u" NULL");
}

String TZelBooleanFactor::GetEasyText() const {
  const String prefix = FIsNot ? u"NOT " : u"";
  if (FSearchCondition) {
    String text = prefix + u"(";
    FSearchCondition->WriteEasyText(text);
    return text + u")";
  }
  // EXISTS is written as a fixed call; its subquery has no native text.
  if (FComparisonOperator == tcoExists) return prefix + u"Exists(1)";
  const String left = FExpressionLeft ? FExpressionLeft->VrcText() : String();
  switch (FComparisonOperator) {
    case tcoIsNull:
      // The null tests become IsUndef calls, and BETWEEN uses VON and BIS with the lower bound
      // first.
      return prefix + u"IsUndef(" + left + u")";
    case tcoIsNotNull:
      return prefix + u"NOT IsUndef (" + left + u")";
    case tcoBetween:
      return prefix + left + u" VON " + (FExpressionRightEx ? FExpressionRightEx->VrcText() : String()) + u" BIS " +
             (FExpressionRight ? FExpressionRight->VrcText() : String());
    case tcoLike: {
      String pattern = FExpressionRight ? FExpressionRight->VrcText() : String();
      // The SQL wildcards become the native ones throughout the pattern text: % turns into * and _
      // into ?.
      for (char16_t& c : pattern) c = c == u'%' ? u'*' : c == u'_' ? u'?' : c;
      return prefix + left + u" LIKE " + pattern;
    }
    default:
      break;
  }
  // An IN list without a right operand is written in square brackets, as in x in [1, 2].
  if (FValueSet && !FExpressionRight) return prefix + left + u" in [" + FValueSet->EasyText() + u"]";
  return prefix + BinaryEasyText(left, FExpressionRight ? FExpressionRight->VrcText() : String());
}

// ---- boolean term ------------------------------------------------------------------------------

TZelBooleanTerm::TZelBooleanTerm(std::unique_ptr<TZelBooleanFactor> AFactor, std::unique_ptr<TZelBooleanTerm> ARest)
    : FBooleanFactor(std::move(AFactor)), FBooleanTerm(std::move(ARest)) {}

// Deep-copies the factor and the rest of the AND chain.
TZelBooleanTerm::TZelBooleanTerm(const TZelBooleanTerm& Source)
    : TZelSyntaxNode(Source),
      FBooleanFactor(Source.FBooleanFactor ? Source.FBooleanFactor->Clone() : nullptr),
      FBooleanTerm(Source.FBooleanTerm ? Source.FBooleanTerm->Clone() : nullptr) {}

TZelBooleanTerm::~TZelBooleanTerm() = default;

std::unique_ptr<TZelBooleanTerm> TZelBooleanTerm::CreateSimple(std::unique_ptr<TZelBooleanFactor> AFactor) {
  return std::make_unique<TZelBooleanTerm>(std::move(AFactor), nullptr);
}

std::unique_ptr<TZelBooleanTerm> TZelBooleanTerm::CreateCopy(const TZelBooleanTerm& Source) {
  return std::unique_ptr<TZelBooleanTerm>(new TZelBooleanTerm(Source));
}

void TZelBooleanTerm::SetBooleanFactor(std::unique_ptr<TZelBooleanFactor> Value) { FBooleanFactor = std::move(Value); }
void TZelBooleanTerm::SetBooleanTerm(std::unique_ptr<TZelBooleanTerm> Value) { FBooleanTerm = std::move(Value); }

String TZelBooleanTerm::SqlText() const {
  String text;
  WriteSqlText(text);
  return text;
}

// A term is an AND chain: the factor, then the rest joined by " AND "; a nested condition brings
// its own parentheses from the factor.
void TZelBooleanTerm::WriteSqlText(String& Out) const {
  if (FBooleanFactor) Out += FBooleanFactor->SqlText();
  if (!FBooleanTerm) return;
  Out += u" AND ";
  FBooleanTerm->WriteSqlText(Out);
}

String TZelBooleanTerm::EasyText() const {
  String text;
  WriteEasyText(text);
  return text;
}

void TZelBooleanTerm::WriteEasyText(String& Out) const {
  if (FBooleanFactor) Out += FBooleanFactor->EasyText();
  if (!FBooleanTerm) return;
  Out += u" AND ";
  FBooleanTerm->WriteEasyText(Out);
}

void TZelBooleanTerm::Prepare(TVrcContext* Context, TZelPrepareOptions Options,
                              const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  if (FBooleanFactor) FBooleanFactor->Prepare(Context, Options, OnCheckForOuterReference);
  if (FBooleanTerm) FBooleanTerm->Prepare(Context, Options, OnCheckForOuterReference);
}

// FBooleanFactor must be set. A false first factor decides alone, and its relation set stands. The
// rest is evaluated into its own set, and a non-true rest lowers Value: true AND unknown is
// unknown, unknown AND false is false, and unknown AND true stays unknown.
void TZelBooleanTerm::DoEvaluate(TZelRltnIdxSet& RltnIdxs, TZelTruthValue& Value) {
  FBooleanFactor->DoEvaluate(RltnIdxs, Value);
  if (!FBooleanTerm || Value == tvFalse) return;
  TZelRltnIdxSet rest;
  TZelTruthValue restValue = tvUnknown;
  FBooleanTerm->DoEvaluate(rest, restValue);
  if (restValue != tvTrue) Value = restValue;
  // A false rest alone decided the conjunction.
  if (restValue == tvFalse)
    RltnIdxs = rest;
  else
    UnionRltnIdxSet(RltnIdxs, rest);
}

void TZelBooleanTerm::Normalize(bool UnderNot) {
  if (FBooleanFactor) FBooleanFactor->Normalize(UnderNot);
  if (FBooleanTerm) FBooleanTerm->Normalize(UnderNot);
  // The children are normalized first. Then a factor that only wraps a single-factor condition, as
  // in (a), is replaced by that factor, with the NOT flags combined: NOT (a) gives NOT a, and NOT
  // (NOT a) gives a.
  TZelSearchCondition* inner = FBooleanFactor ? FBooleanFactor->SearchCondition() : nullptr;
  if (inner == nullptr || inner->SearchCondition() != nullptr || inner->BooleanTerm() == nullptr ||
      inner->BooleanTerm()->BooleanTerm() != nullptr || inner->BooleanTerm()->BooleanFactor() == nullptr)
    return;
  std::unique_ptr<TZelBooleanFactor> innerFactor = inner->BooleanTerm()->ReleaseBooleanFactor();
  innerFactor->SetIsNot(innerFactor->IsNot() != FBooleanFactor->IsNot());
  // The assignment destroys the old wrapper and its now empty condition; inner is not used after
  // this.
  FBooleanFactor = std::move(innerFactor);
}

bool TZelBooleanTerm::DeleteFactor(TZelBooleanFactor* Factor) {
  // Returns true when the term holds nothing more, so its owner drops it. Removing the first
  // factor pulls in the next term's factor and rest, and the emptied next term is destroyed on
  // return. A factor that is not found leaves the chain unchanged.
  if (FBooleanFactor.get() == Factor) {
    if (!FBooleanTerm) {
      FBooleanFactor.reset();
      return true;
    }
    std::unique_ptr<TZelBooleanTerm> next = std::move(FBooleanTerm);
    FBooleanFactor = next->ReleaseBooleanFactor();
    FBooleanTerm = next->ReleaseBooleanTerm();
    return false;
  }
  if (FBooleanTerm && FBooleanTerm->DeleteFactor(Factor)) FBooleanTerm.reset();
  return false;
}

TZelBooleanFactor* TZelBooleanTerm::GetFullTextSearchCondition(int Index, int& Counter) {
  // Full-text factors are counted depth-first into Counter, nested conditions included, and the
  // one whose count reaches Index is returned. With Counter starting at 0, Index 1 finds the
  // first.
  if (FBooleanFactor) {
    if (FBooleanFactor->SearchCondition() != nullptr) {
      if (TZelBooleanFactor* found = FBooleanFactor->SearchCondition()->GetFullTextSearchCondition(Index, Counter))
        return found;
    } else if (FBooleanFactor->IsFullText() && ++Counter == Index) {
      return FBooleanFactor.get();
    }
  }
  return FBooleanTerm ? FBooleanTerm->GetFullTextSearchCondition(Index, Counter) : nullptr;
}

void TZelBooleanTerm::ReplaceAlias(const String& Alias, const String& InternalName) {
  if (FBooleanFactor) FBooleanFactor->ReplaceAlias(Alias, InternalName);
  if (FBooleanTerm) FBooleanTerm->ReplaceAlias(Alias, InternalName);
}

void TZelBooleanTerm::TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) {
  // Pre-order: the term is visited before its factor and its rest.
  Visitor.PerformOperation(*this);
  if (FBooleanFactor) FBooleanFactor->TraverseDepthFirst(Visitor);
  if (FBooleanTerm) FBooleanTerm->TraverseDepthFirst(Visitor);
}

// ---- search condition ------------------------------------------------------------------------------

TZelSearchCondition::TZelSearchCondition(std::unique_ptr<TZelBooleanTerm> ATerm) : FBooleanTerm(std::move(ATerm)) {}

TZelSearchCondition::TZelSearchCondition(const TZelSearchCondition& Source)
    : TKxObjectWithInterfaces(Source),
      TZelSyntaxNode(Source),
      FBooleanTerm(Source.FBooleanTerm ? Source.FBooleanTerm->Clone() : nullptr),
      FSearchCondition(Source.FSearchCondition ? Source.FSearchCondition->Clone() : nullptr) {}

TZelSearchCondition::~TZelSearchCondition() = default;

std::unique_ptr<TZelSearchCondition> TZelSearchCondition::CreateSimple(std::unique_ptr<TZelBooleanTerm> ATerm) {
  return std::make_unique<TZelSearchCondition>(std::move(ATerm));
}

std::unique_ptr<TZelSearchCondition> TZelSearchCondition::CreateCopy(const TZelSearchCondition& Source) {
  return std::unique_ptr<TZelSearchCondition>(new TZelSearchCondition(Source));
}

std::unique_ptr<TZelSearchCondition> TZelSearchCondition::AppendFactor(std::unique_ptr<TZelSearchCondition> Self,
                                                                       std::unique_ptr<TZelSearchCondition> Other) {
  // Builds (Self) AND (Other) as one term of two wrapped, non-negated factors, taking ownership of
  // both conditions.
  auto term = std::make_unique<TZelBooleanTerm>(
      TZelBooleanFactor::CreateSearchCondition(std::move(Self), false),
      TZelBooleanTerm::CreateSimple(TZelBooleanFactor::CreateSearchCondition(std::move(Other), false)));
  return CreateSimple(std::move(term));
}

void TZelSearchCondition::SetBooleanTerm(std::unique_ptr<TZelBooleanTerm> Value) { FBooleanTerm = std::move(Value); }
void TZelSearchCondition::SetSearchCondition(std::unique_ptr<TZelSearchCondition> Value) {
  FSearchCondition = std::move(Value);
}

String TZelSearchCondition::SqlText() const {
  String text;
  WriteSqlText(text);
  return text;
}

void TZelSearchCondition::WriteSqlText(String& Out) const {
  // A search condition is an OR chain of terms; each side of an OR is written without parentheses
  // of its own.
  if (FBooleanTerm) FBooleanTerm->WriteSqlText(Out);
  if (!FSearchCondition) return;
  Out += u" OR ";
  FSearchCondition->WriteSqlText(Out);
}

String TZelSearchCondition::EasyText() const {
  String text;
  WriteEasyText(text);
  return text;
}

void TZelSearchCondition::WriteEasyText(String& Out) const {
  if (FBooleanTerm) FBooleanTerm->WriteEasyText(Out);
  if (!FSearchCondition) return;
  Out += u" OR ";
  FSearchCondition->WriteEasyText(Out);
}

void TZelSearchCondition::Prepare(TVrcContext* Context, TZelPrepareOptions Options,
                                  const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  if (FBooleanTerm) FBooleanTerm->Prepare(Context, Options, OnCheckForOuterReference);
  if (FSearchCondition) FSearchCondition->Prepare(Context, Options, OnCheckForOuterReference);
}

bool TZelSearchCondition::Evaluate() {
  TZelRltnIdxSet relations;
  return Evaluate(relations);
}

bool TZelSearchCondition::Evaluate(TZelRltnIdxSet& RltnIdxs) {
  TZelTruthValue value = tvUnknown;
  DoEvaluate(RltnIdxs, value);
  // Only a true result counts, so unknown reads as false, as in a WHERE clause.
  return value == tvTrue;
}

void TZelSearchCondition::DoEvaluate(TZelRltnIdxSet& RltnIdxs, TZelTruthValue& Value) {
  // FBooleanTerm must be set. A true first term decides alone. A non-false rest raises Value:
  // false OR unknown is unknown, unknown OR true is true, and unknown OR false stays unknown.
  FBooleanTerm->DoEvaluate(RltnIdxs, Value);
  if (!FSearchCondition || Value == tvTrue) return;
  TZelRltnIdxSet rest;
  TZelTruthValue restValue = tvUnknown;
  FSearchCondition->DoEvaluate(rest, restValue);
  if (restValue != tvFalse) Value = restValue;
  // A true rest alone decided the disjunction.
  if (restValue == tvTrue)
    RltnIdxs = rest;
  else
    UnionRltnIdxSet(RltnIdxs, rest);
}

void TZelSearchCondition::Optimize(bool UnderNot) {
  if (FBooleanTerm) FBooleanTerm->Normalize(UnderNot);
  if (FSearchCondition) FSearchCondition->Optimize(UnderNot);
  TZelBooleanFactor* factor = FBooleanTerm ? FBooleanTerm->BooleanFactor() : nullptr;
  // After the children are optimized, a condition that is only one non-negated factor wrapping
  // another condition, with no operands of its own, takes over that condition's term and OR rest,
  // removing one level of parentheses.
  if (!FSearchCondition && factor != nullptr && !FBooleanTerm->BooleanTerm() && !factor->IsNot() &&
      factor->SearchCondition() != nullptr && !factor->ExpressionLeft() && !factor->ExpressionRight() &&
      !factor->ValueSet()) {
    std::unique_ptr<TZelSearchCondition> inner = factor->ReleaseSearchCondition();
    // The old term, holding the now empty factor, lives in this local until the function returns.
    std::unique_ptr<TZelBooleanTerm> emptied = std::move(FBooleanTerm);
    FBooleanTerm = inner->ReleaseBooleanTerm();
    FSearchCondition = inner->ReleaseSearchCondition();
  }
  // The rewrite is skipped under NOT because it can turn unknown into false. For a = 1 and b =
  // NULL, the original gives unknown OR false, which is unknown, while tcoEqualNull gives false.
  // Under NOT these become unknown and true, which are different answers.
  if (!UnderNot) RewriteNullSafeEquality();
}

bool TZelSearchCondition::RewriteNullSafeEquality() {
  // Matches exactly a = b OR (a IS NULL AND b IS NULL), with the IS NULL tests in either order and
  // no further OR; NOT a <> b also counts as a = b. Syntactic equality of the operands decides. On
  // a match the factor becomes tcoEqualNull, the OR rest is dropped, and the result is true.
  if (!FSearchCondition || !FBooleanTerm || FBooleanTerm->BooleanTerm()) return false;
  TZelBooleanFactor* equal = FBooleanTerm->BooleanFactor();
  if (equal == nullptr || equal->SearchCondition() != nullptr || equal->ValueSet() != nullptr ||
      equal->ExpressionRightEx() != nullptr)
    return false;
  const bool isEqual = (equal->ComparisonOperator() == tcoEqual && !equal->IsNot()) ||
                       (equal->ComparisonOperator() == tcoUnequal && equal->IsNot());
  TZelExpression* a = equal->ExpressionLeft();
  TZelExpression* b = equal->ExpressionRight();
  if (!isEqual || a == nullptr || b == nullptr) return false;
  const TZelSearchCondition* rest = FSearchCondition.get();
  const TZelBooleanTerm* nulls = rest->BooleanTerm();
  if (rest->SearchCondition() != nullptr || nulls == nullptr || nulls->BooleanTerm() == nullptr ||
      nulls->BooleanTerm()->BooleanTerm() != nullptr)
    return false;
  auto isNullOf = [](const TZelBooleanFactor* f) -> TZelExpression* {
    if (f == nullptr || f->IsNot() || f->ComparisonOperator() != tcoIsNull || f->SearchCondition() != nullptr)
      return nullptr;
    return f->ExpressionLeft();
  };
  TZelExpression* first = isNullOf(nulls->BooleanFactor());
  TZelExpression* second = isNullOf(nulls->BooleanTerm()->BooleanFactor());
  if (first == nullptr || second == nullptr) return false;
  const bool same = (a->IsSyntacticallyEqual(*first) && b->IsSyntacticallyEqual(*second)) ||
                    (a->IsSyntacticallyEqual(*second) && b->IsSyntacticallyEqual(*first));
  if (!same) return false;
  equal->SetComparisonOperator(tcoEqualNull);
  equal->SetIsNot(false);
  FSearchCondition.reset();
  return true;
}

bool TZelSearchCondition::DeleteFactor(TZelBooleanFactor* Factor) {
  // Follows the same contract as the term's DeleteFactor: it returns true when the condition is
  // empty, and an emptied first term is replaced by the next term and its rest.
  if (FBooleanTerm && FBooleanTerm->DeleteFactor(Factor)) {
    if (!FSearchCondition) {
      FBooleanTerm.reset();
      return true;
    }
    std::unique_ptr<TZelSearchCondition> next = std::move(FSearchCondition);
    FBooleanTerm = next->ReleaseBooleanTerm();
    FSearchCondition = next->ReleaseSearchCondition();
    return false;
  }
  if (FSearchCondition && FSearchCondition->DeleteFactor(Factor)) FSearchCondition.reset();
  return false;
}

TZelBooleanFactor* TZelSearchCondition::GetFullTextSearchCondition(int Index, int& Counter) {
  // Searches the terms in order, sharing one counter across them.
  if (FBooleanTerm)
    if (TZelBooleanFactor* found = FBooleanTerm->GetFullTextSearchCondition(Index, Counter)) return found;
  return FSearchCondition ? FSearchCondition->GetFullTextSearchCondition(Index, Counter) : nullptr;
}

void TZelSearchCondition::ReplaceAlias(const String& Alias, const String& InternalName) {
  if (FBooleanTerm) FBooleanTerm->ReplaceAlias(Alias, InternalName);
  if (FSearchCondition) FSearchCondition->ReplaceAlias(Alias, InternalName);
}

void TZelSearchCondition::TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  if (FBooleanTerm) FBooleanTerm->TraverseDepthFirst(Visitor);
  if (FSearchCondition) FSearchCondition->TraverseDepthFirst(Visitor);
}
