// Search conditions: the Boolean counterpart of the expression trees. WHERE
// and ON clauses, CHECK constraints written in SQL, filters and locate
// conditions are held in this form.
//
// The grammar is right-nested: a condition is a boolean term, optionally OR
// another condition; a boolean term is a boolean factor, optionally AND
// another term; a boolean factor is a parenthesised condition or one
// predicate, either optionally negated.
//
// Evaluation is three-valued and also yields the relations whose current
// records decided the outcome: for AND that of the side that made it false,
// for OR that of the side that made it true, else both. The query plan uses
// the set to know which relation to advance.
//
// Some three-valued rules are the engine's own and are kept as they are:
// the last comparison of an IN list decides, LIKE over a null is false, and
// BETWEEN computes its lower bound only when the upper test holds.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/KxUtils.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/language/expressions/ZelExpression.h"

class TZelIntegerType;
class TZelSqlVariable;

enum TZelComparisonOperator : uint8_t {
  tcoNone,
  tcoIsNull,
  tcoIsNotNull,
  tcoEqual,
  tcoEqualNull,  // equality that is true for two nulls
  tcoUnequal,
  tcoLess,
  tcoLessOrEqual,
  tcoGreater,
  tcoGreaterOrEqual,
  tcoIn,
  tcoBetween,
  tcoLike,
  tcoHas,  // substring test
  tcoContains,
  tcoFullTextRank,
  tcoExists
};

// True is zero.
enum TZelTruthValue : uint8_t { tvTrue = 0, tvFalse = 1, tvUnknown = 2 };

// tcoNone when the operator has no negation / no mirrored form.
TZelComparisonOperator NegatedComparisonOperator(TZelComparisonOperator Op);
TZelComparisonOperator MirroredComparisonOperator(TZelComparisonOperator Op);
// The native text and the SQL text of an operator.
String ComparisonOperatorText(TZelComparisonOperator Op);
String ComparisonOperatorSqlText(TZelComparisonOperator Op);

// A single term of a single factor that is a literal or a parameter.
bool IsLiteralOrParameter(const TZelExpression* Expression);

class TZelSearchCondition;

// ---- boolean factor ------------------------------------------------------------------------------

class TZelBooleanFactor : public TZelSyntaxNode {
 public:
  // Operator tcoEqual, nothing set.
  TZelBooleanFactor();
  ~TZelBooleanFactor() override;
  TZelBooleanFactor& operator=(const TZelBooleanFactor&) = delete;

  // A parenthesised condition, negated or not.
  static std::unique_ptr<TZelBooleanFactor> CreateSearchCondition(std::unique_ptr<TZelSearchCondition> Condition,
                                                                  bool IsNot);
  static std::unique_ptr<TZelBooleanFactor> CreateCopy(const TZelBooleanFactor& Source) { return Source.Clone(); }

  bool IsNot() const { return FIsNot; }
  void SetIsNot(bool Value) { FIsNot = Value; }
  bool IsFullText() const { return FComparisonOperator == tcoContains || FComparisonOperator == tcoFullTextRank; }
  TZelComparisonOperator ComparisonOperator() const { return FComparisonOperator; }
  void SetComparisonOperator(TZelComparisonOperator Value) {
    FComparisonOperator = Value;
    DropPlans();
  }
  char16_t LikeEscapeChar() const { return FLikeEscapeChar; }
  void SetLikeEscapeChar(char16_t Value) {
    FLikeEscapeChar = Value;
    DropPlans();
  }
  TZelPrepareOptions Options() const { return FOptions; }
  // Whether Prepare found a direct way for this comparison (integers read
  // in place, a LIKE against a literal pattern made ready once).
  bool IsPlanned() const {
    return FIntegerPlan || FFloatPlan || FTextPlan || FLikePlan != nullptr || FInLookup != nullptr;
  }

  TZelSearchCondition* SearchCondition() const { return FSearchCondition.get(); }
  void SetSearchCondition(std::unique_ptr<TZelSearchCondition> Value);
  std::unique_ptr<TZelSearchCondition> ReleaseSearchCondition();
  TZelExpression* ExpressionLeft() const { return FExpressionLeft.get(); }
  void SetExpressionLeft(std::unique_ptr<TZelExpression> Value);
  // The right operand; the upper bound of BETWEEN.
  TZelExpression* ExpressionRight() const { return FExpressionRight.get(); }
  void SetExpressionRight(std::unique_ptr<TZelExpression> Value);
  // The lower bound of BETWEEN.
  TZelExpression* ExpressionRightEx() const { return FExpressionRightEx.get(); }
  void SetExpressionRightEx(std::unique_ptr<TZelExpression> Value);
  TZelSqlValueSet* ValueSet() const { return FValueSet.get(); }
  void SetValueSet(std::unique_ptr<TZelSqlValueSet> Value);

  String SqlText() const { return GetSqlText(); }
  String EasyText() const { return GetEasyText(); }

  virtual String GetEasyText() const;
  virtual String GetSqlText() const;
  // Value is left as the caller set it for a full-text factor.
  virtual void DoEvaluate(TZelRltnIdxSet& RltnIdxs, TZelTruthValue& Value);
  virtual std::unique_ptr<TZelBooleanFactor> Clone() const;
  virtual void ReplaceAlias(const String& Alias, const String& InternalName);
  virtual void Prepare(TVrcContext* Context, TZelPrepareOptions Options,
                       const TCheckForOuterReferenceEvent& OnCheckForOuterReference = {});
  // A parenthesised factor optimizes its condition. UnderNot: a NOT encloses
  // this factor (its own NOT counts as well).
  virtual void Normalize(bool UnderNot = false);
  virtual void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor);

  // The column a direct comparison (or an aggregate) may read in place: a plain column of
  // exactly Type, still of that type in its relation. None otherwise.
  static TZelSimpleFactor* PlannableColumn(TZelExpression& Operand, const TZelDataType* Type);
  // A planned column's stored form in its accessor's record; none when its
  // definition is no longer the one planned with (the general way then).
  static uint8_t* PlannedField(TZelAccessor& Accessor, int16_t FieldNo, const TZelDataType* Type,
                               int32_t StoredSize);

 protected:
  TZelBooleanFactor(const TZelBooleanFactor& Source);
  // The three-valued comparison of two operand values.
  static TZelTruthValue CompareValues(TZelComparisonOperator Op, const TZelDataValue& Left,
                                      const TZelDataType* LeftType, const TZelDataValue& Right,
                                      const TZelDataType* RightType);
  // The truth of Op for a compare answer (zel::cmpNull when a side is null;
  // BothNull then tells tcoEqualNull whether both are).
  static TZelTruthValue TruthOfAnswer(TZelComparisonOperator Op, int Answer, bool BothNull);

  std::unique_ptr<TZelExpression> FExpressionRight;
  std::unique_ptr<TZelExpression> FExpressionRightEx;
  std::unique_ptr<TZelSqlValueSet> FValueSet;
  std::unique_ptr<TZelSearchCondition> FSearchCondition;
  TZelDataValue FLeftValue;
  TZelDataValue FRightValue;
  TZelPrepareOptions FOptions;
  bool FIsNot = false;
  TZelComparisonOperator FComparisonOperator = tcoEqual;
  char16_t FLikeEscapeChar = 0;
  std::unique_ptr<TZelExpression> FExpressionLeft;

 private:
  // An operand of an integer comparison and where its value comes from: a
  // column read straight from its accessor's record, a literal computed once
  // by Prepare, a parameter read from its variable at every evaluation, or
  // the operand's own calculation.
  struct IntegerOperand {
    enum Kind : uint8_t { kCalculated, kColumn, kConstant, kParameter };
    Kind Source = kCalculated;
    // kConstant: the literal's value.
    bool IsNull = false;
    int64_t Value = 0;
    // The operand's type: the column's own type for a column.
    const TZelIntegerType* Type = nullptr;
    // kColumn: where it is read, the bytes its stored form takes and the
    // range of its code (a stored value outside it takes the general way,
    // which reports it).
    TZelAccessor* Accessor = nullptr;
    int16_t FieldNo = 0;
    int32_t StoredSize = 0;
    int64_t Low = 0;
    int64_t High = 0;
    // kParameter: the factor whose variable holds the value.
    TZelSimpleFactor* Parameter = nullptr;
  };

  void CheckOperandTypes() const;
  void ApplyJokers(TVrcContext* Context, const TCheckForOuterReferenceEvent& OnCheckForOuterReference);
  // An IN list of literals, looked up instead of walked: the values taken
  // into the left operand's type and sorted once.
  class InLookup;
  TZelTruthValue EvaluateIn(TZelRltnIdxSet& RltnIdxs);
  static TZelTruthValue LookUpIn(const InLookup& Lookup, const TZelDataValue& Left, const TZelDataType* LeftType);
  String BinaryEasyText(const String& Left, const String& Right) const;
  // The integer comparison (ZelSearchConditionIntegers.cpp): planned at the
  // end of Prepare when every operand of a comparison or BETWEEN is an
  // integer, and evaluated without value records or type dispatch, with
  // the general evaluation's answers, relations and errors.
  void PlanIntegerComparison();
  static bool PlanIntegerOperand(TZelExpression& Operand, IntegerOperand& Plan);
  void EvaluateIntegers(TZelRltnIdxSet& RltnIdxs, TZelTruthValue& Value);
  // False for a null.
  static bool ReadIntegerOperand(const IntegerOperand& Plan, TZelExpression& Operand, TZelDataValue& Scratch,
                                 TZelRltnIdxSet& RltnIdxs, int64_t& N);

  // Left, right and the lower bound of BETWEEN; valid while FIntegerPlan is
  // set, which every replacement of an operand or the operator clears. The
  // operands' own bindings are Prepare's as well: the tree is not changed
  // below a prepared factor.
  IntegerOperand FIntegerOperands[3];
  bool FIntegerPlan = false;

  // A comparison of two values or a BETWEEN, what the direct plans take.
  bool IsOrderingComparison() const {
    switch (FComparisonOperator) {
      case tcoEqual:
      case tcoEqualNull:
      case tcoUnequal:
      case tcoLess:
      case tcoLessOrEqual:
      case tcoGreater:
      case tcoGreaterOrEqual:
      case tcoBetween:
        return true;
      default:
        return false;
    }
  }


  // A float comparison (ZelSearchConditionFloats.cpp): the left operand a
  // float, the others floats or integers, compared as the float type
  // compares (within 15 significant digits) on values read in place or
  // computed once, with the general evaluation's answers and relations.
  struct FloatOperand {
    enum Kind : uint8_t { kCalculated, kColumn, kConstant };
    Kind Source = kCalculated;
    bool IsNull = false;
    double Value = 0;
    const TZelDataType* Type = nullptr;
    TZelAccessor* Accessor = nullptr;
    int16_t FieldNo = 0;
    int32_t StoredSize = 0;
  };
  void PlanFloatComparison();
  static bool PlanFloatOperand(TZelExpression& Operand, FloatOperand& Plan);
  void EvaluateFloats(TZelRltnIdxSet& RltnIdxs, TZelTruthValue& Value);
  // False for a null.
  static bool ReadFloatOperand(const FloatOperand& Plan, TZelExpression& Operand, TZelDataValue& Scratch,
                               TZelRltnIdxSet& RltnIdxs, double& D);
  FloatOperand FFloatOperands[3];
  bool FFloatPlan = false;

  // A LIKE of a text column against a literal (ZelSearchConditionLike.cpp):
  // the pattern is made ready once by Prepare and each record's text is
  // matched where it lies, with the general evaluation's answers.
  struct LikePlan {
    const TZelAnsiStringType* Type = nullptr;
    TZelAccessor* Accessor = nullptr;
    int16_t FieldNo = 0;
    int32_t StoredSize = 0;
    bool HasPattern = false;  // false: a null pattern, which nothing matches
    TZelAnsiStringType::LikePattern Pattern;
  };
  void PlanLike();
  void EvaluateLike(TZelRltnIdxSet& RltnIdxs, TZelTruthValue& Value);
  std::unique_ptr<LikePlan> FLikePlan;

  void PlanIn();
  std::shared_ptr<const InLookup> FInLookup;

  // A comparison or BETWEEN of texts (ZelSearchConditionTexts.cpp): a plain
  // text column is compared where it lies in its accessor's record, and a
  // parameter's value, converted as the general way converts it, is kept
  // while its variable keeps its value. The other operands are calculated
  // and everything compares as the general evaluation compares.
  struct TextOperand {
    enum Kind : uint8_t { kCalculated, kColumn, kParameter };
    Kind Source = kCalculated;
    // kColumn: the column's type, where it is read and its stored bytes.
    const TZelDataType* Type = nullptr;
    TZelAccessor* Accessor = nullptr;
    int16_t FieldNo = 0;
    int32_t StoredSize = 0;
    // kParameter: the factor, and its value as last calculated while its
    // variable had this many changes.
    TZelSimpleFactor* Parameter = nullptr;
    const TZelSqlVariable* Variable = nullptr;
    uint64_t Changes = 0;
    bool Held = false;
    TZelDataValue Value{};
  };
  void PlanTextComparison();
  static bool PlanTextOperand(TZelExpression& Operand, TextOperand& Plan);
  void EvaluateTexts(TZelRltnIdxSet& RltnIdxs, TZelTruthValue& Value);
  static const TZelDataValue& ReadTextOperand(TextOperand& Plan, TZelExpression& Operand, TZelDataValue& Scratch,
                                              TZelDataValue& Reference, TZelRltnIdxSet& RltnIdxs);
  void ReleaseTextValues();
  TextOperand FTextOperands[3];
  bool FTextPlan = false;

  // IS [NOT] NULL of a memo or wide-memo column: its record keeps only the
  // first block of the text, 0 for a null and an empty text alike, so the
  // empty text it reads as is its null (a blob reads as null already).
  void PlanNullTest();
  bool LeftIsNull(const TZelDataType* LeftType) const;
  bool FEmptyIsNull = false;

  // The plans point into the operands: replacing one drops them.
  void DropPlans() {
    FIntegerPlan = false;
    FFloatPlan = false;
    FLikePlan.reset();
    FInLookup.reset();
    FTextPlan = false;
    FEmptyIsNull = false;
  }
};

// ---- boolean term (AND) ----------------------------------------------------------------------------

class TZelBooleanTerm : public TZelSyntaxNode {
 public:
  TZelBooleanTerm() = default;
  // Factor AND rest (the rest may be none).
  TZelBooleanTerm(std::unique_ptr<TZelBooleanFactor> AFactor, std::unique_ptr<TZelBooleanTerm> ARest);
  ~TZelBooleanTerm() override;
  TZelBooleanTerm& operator=(const TZelBooleanTerm&) = delete;

  static std::unique_ptr<TZelBooleanTerm> CreateSimple(std::unique_ptr<TZelBooleanFactor> AFactor);
  static std::unique_ptr<TZelBooleanTerm> CreateCopy(const TZelBooleanTerm& Source);
  virtual std::unique_ptr<TZelBooleanTerm> Clone() const { return CreateCopy(*this); }

  TZelBooleanFactor* BooleanFactor() const { return FBooleanFactor.get(); }
  void SetBooleanFactor(std::unique_ptr<TZelBooleanFactor> Value);
  TZelBooleanTerm* BooleanTerm() const { return FBooleanTerm.get(); }
  void SetBooleanTerm(std::unique_ptr<TZelBooleanTerm> Value);
  std::unique_ptr<TZelBooleanFactor> ReleaseBooleanFactor() { return std::move(FBooleanFactor); }
  std::unique_ptr<TZelBooleanTerm> ReleaseBooleanTerm() { return std::move(FBooleanTerm); }

  String SqlText() const;
  String EasyText() const;
  // The same texts appended to Out.
  void WriteSqlText(String& Out) const;
  void WriteEasyText(String& Out) const;

  void Prepare(TVrcContext* Context, TZelPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OnCheckForOuterReference = {});
  void DoEvaluate(TZelRltnIdxSet& RltnIdxs, TZelTruthValue& Value);
  void Normalize(bool UnderNot = false);
  // Removes Factor from the AND chain; true when the chain became empty
  // (the caller frees this term then).
  bool DeleteFactor(TZelBooleanFactor* Factor);
  TZelBooleanFactor* GetFullTextSearchCondition(int Index, int& Counter);
  void ReplaceAlias(const String& Alias, const String& InternalName);
  void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor);

 protected:
  TZelBooleanTerm(const TZelBooleanTerm& Source);

 private:
  std::unique_ptr<TZelBooleanFactor> FBooleanFactor;
  std::unique_ptr<TZelBooleanTerm> FBooleanTerm;
};

// ---- search condition (OR) --------------------------------------------------------------------------

class TZelSearchCondition : public TKxObjectWithInterfaces, public TZelSyntaxNode {
 public:
  TZelSearchCondition() = default;
  // One term (CreateSimple).
  explicit TZelSearchCondition(std::unique_ptr<TZelBooleanTerm> ATerm);
  ~TZelSearchCondition() override;
  TZelSearchCondition& operator=(const TZelSearchCondition&) = delete;

  static std::unique_ptr<TZelSearchCondition> CreateSimple(std::unique_ptr<TZelBooleanTerm> ATerm);
  static std::unique_ptr<TZelSearchCondition> CreateCopy(const TZelSearchCondition& Source);
  virtual std::unique_ptr<TZelSearchCondition> Clone() const { return CreateCopy(*this); }
  // A new condition of one term with two parenthesised factors, Self AND
  // Other; it owns both.
  static std::unique_ptr<TZelSearchCondition> AppendFactor(std::unique_ptr<TZelSearchCondition> Self,
                                                           std::unique_ptr<TZelSearchCondition> Other);

  TZelBooleanTerm* BooleanTerm() const { return FBooleanTerm.get(); }
  void SetBooleanTerm(std::unique_ptr<TZelBooleanTerm> Value);
  // The OR rest.
  TZelSearchCondition* SearchCondition() const { return FSearchCondition.get(); }
  void SetSearchCondition(std::unique_ptr<TZelSearchCondition> Value);
  std::unique_ptr<TZelBooleanTerm> ReleaseBooleanTerm() { return std::move(FBooleanTerm); }
  std::unique_ptr<TZelSearchCondition> ReleaseSearchCondition() { return std::move(FSearchCondition); }

  String SqlText() const;
  String EasyText() const;
  // The same texts appended to Out.
  void WriteSqlText(String& Out) const;
  void WriteEasyText(String& Out) const;

  void Prepare(TVrcContext* Context, TZelPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OnCheckForOuterReference = {});
  // True only for tvTrue.
  bool Evaluate();
  // RltnIdxs receives the relations that decided the result.
  bool Evaluate(TZelRltnIdxSet& RltnIdxs);
  void DoEvaluate(TZelRltnIdxSet& RltnIdxs, TZelTruthValue& Value);
  // Normalizes, lifts a lone parenthesised condition and rewrites
  // A = B OR (A IS NULL AND B IS NULL) into A tcoEqualNull B. The two
  // differ when one side is null (unknown against false), which a WHERE
  // cannot tell apart but a NOT can: under a NOT the disjunction stays.
  void Optimize(bool UnderNot = false);
  // Removes Factor from the OR chain of AND chains; true when the condition
  // became empty (the caller frees it then).
  bool DeleteFactor(TZelBooleanFactor* Factor);
  // The Index-th full-text factor (from 1) left to right; Counter counts the
  // ones passed (start it at 0). None when there are fewer.
  TZelBooleanFactor* GetFullTextSearchCondition(int Index, int& Counter);
  void ReplaceAlias(const String& Alias, const String& InternalName);
  void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor);

 protected:
  TZelSearchCondition(const TZelSearchCondition& Source);

 private:
  bool RewriteNullSafeEquality();

  std::unique_ptr<TZelBooleanTerm> FBooleanTerm;
  std::unique_ptr<TZelSearchCondition> FSearchCondition;
};
