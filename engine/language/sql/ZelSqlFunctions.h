// The SQL dialect's built-in functions and CASE, as nodes of the expression
// tree (ZelExpression.h).
//
// `TSqlStdFunction` serves every standard function id: the scalar functions
// (most of them computed by the value routines of ZelDataFuncs.h) and the
// aggregates, which the query execution drives row by row through
// `ResetAggregations` and `CalcAggregations` and which then give their
// running value. Three subclasses add their own preparation: CAST (a target
// column definition and a conversion direction), CURRENTRECORDID (the last
// record id given out in a table) and PICK (a condition; no SQL text makes
// it). `TZelSqlCaseOperation` is the CASE factor.
//
// Each node prints itself as SQL text that the parser reads back to the
// same node, and as native text (the procedural syntax).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/language/expressions/ZelExpression.h"
#include "engine/language/expressions/ZelSearchCondition.h"
#include "engine/language/sql/ZelSqlColumnDefinition.h"
#include "engine/language/sql/ZelSqlCommand.h"
#include "engine/language/sql/ZelSqlParser.h"

class TZelAccessorSet;

class TSqlStdFunction : public TZelFunction {
 public:
  explicit TSqlStdFunction(TFunctionId ASqlFunction);
  ~TSqlStdFunction() override;

  TFunctionId SqlFunction() const { return FSqlFunction; }

  // The column type code an argument should have; -99 for any type.
  static int16_t ParameterColumnType(TFunctionId AId, int AIndex);
  static bool IsAggregationId(TFunctionId AId);
  // MAX, MIN, FIRST, LAST, PICK and their kin: the result is one of the
  // first argument's values, of its type.
  static bool IsArgumentValueId(TFunctionId AId);

 protected:
  TSqlStdFunction(const TSqlStdFunction& Source);

  // RANDOM draws anew at every call: never a constant to work out once.
  bool GetIsDeterministic() const override;
  bool GetIsAggregation() const override;
  int16_t GetParameterColumnType(int AIndex) const override;
  void DoCalculate(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs) override;
  String GetEasyText() const override;
  String GetSqlText() const override;
  std::unique_ptr<TZelFunction> Clone() const override;
  // The same function id too: UPPER(S) is not LOWER(S).
  bool IsSyntacticallyEqual(const TZelFunction& Other) const override;
  void Prepare(TVrcContext* AContext, TZelPrepareOptions AOptions,
               const TCheckForOuterReferenceEvent& ACheckForOuterReference) override;
  void ResetAggregations() override;
  void CalcAggregations() override;

  // Prepares the arguments and sets the result type by the id.
  // An argument the function cannot read (a fraction where a count is
  // wanted, a time where a calendar day is) is engine error 44 at Prepare,
  // naming it, not an exception on the first row.
  void CheckArgumentTypes() const;
  void PrepareStandard(TVrcContext* AContext, TZelPrepareOptions AOptions,
                       const TCheckForOuterReferenceEvent& ACheckForOuterReference);
  // Calculates the arguments; false (and Result null) when one is null.
  bool CalculateStandard(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs);
  String ArgumentSqlText(int AIndex) const;
  String ArgumentEasyText(int AIndex) const;

  TFunctionId FSqlFunction;
  // Running values of an aggregate (the count of AVG in the second).
  TZelDataValue FValue1;
  const TZelDataType* FDataType1 = nullptr;
  TZelDataValue FValue2;
  const TZelDataType* FDataType2 = nullptr;

 private:
  // COUNT, SUM and AVG over a plain integer column, or COUNT of a literal
  // that is not null, planned by Prepare: a row's value is read where it
  // lies and added to the running value directly, without calculating the
  // argument into a value and the sum through the types' general
  // arithmetic. A group's first value, and whatever the direct read cannot
  // vouch for, takes the general way.
  struct DirectArgument {
    bool EveryRow = false;
    TZelAccessor* Accessor = nullptr;
    int16_t FieldNo = 0;
    const TZelIntegerType* Type = nullptr;
    int32_t StoredSize = 0;
    int64_t Low = 0;
    int64_t High = 0;
    // Rows taken since the running values were last written, held as plain
    // numbers: their count, their 64-bit sum (which wraps as the running
    // sum's addition does, so it adds up in any grouping), and for AVG
    // the running float sum itself (added in row order, as the float
    // type's addition would).
    bool Pending = false;
    int64_t Rows = 0;
    int64_t Sum = 0;
    double Total = 0;
  };
  void PlanDirectArgument();
  // False: the row goes the general way, nothing of it taken.
  bool AccumulateDirectly();
  // Writes the rows taken directly into the running values, before they
  // are read or the general way adds to them.
  void WriteDirectRows();

  DirectArgument FDirect;
  void ReleaseRunningValues();
  void AppendDefaultArgument(TVrcContext* AContext, TZelPrepareOptions AOptions, const String& AText,
                             int16_t ACode);
  void CalculateLikeBound(TZelDataValue& Result, bool AUpper);
};

class TSqlCastFunction : public TSqlStdFunction {
 public:
  explicit TSqlCastFunction(std::unique_ptr<TZelSqlColumnDefinition> ATargetType);

  TZelSqlColumnDefinition* TargetType() const { return FTargetType.get(); }
  // True when the argument's type converts into the target, not the
  // target's type from the argument.
  bool ReverseConversion() const { return FReverseConversion; }

 protected:
  TSqlCastFunction(const TSqlCastFunction& Source);

  void DoCalculate(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs) override;
  String GetEasyText() const override;
  String GetSqlText() const override;
  std::unique_ptr<TZelFunction> Clone() const override;
  void Prepare(TVrcContext* AContext, TZelPrepareOptions AOptions,
               const TCheckForOuterReferenceEvent& ACheckForOuterReference) override;

 private:
  std::unique_ptr<TZelSqlColumnDefinition> FTargetType;
  bool FReverseConversion = false;
};

class TSqlCurrentRecordIdFunction : public TSqlStdFunction {
 public:
  TSqlCurrentRecordIdFunction();

 protected:
  TSqlCurrentRecordIdFunction(const TSqlCurrentRecordIdFunction& Source);

  void DoCalculate(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs) override;
  String GetEasyText() const override;
  String GetSqlText() const override;
  std::unique_ptr<TZelFunction> Clone() const override;
  void Prepare(TVrcContext* AContext, TZelPrepareOptions AOptions,
               const TCheckForOuterReferenceEvent& ACheckForOuterReference) override;

 private:
  TZelAccessorSet* FContext = nullptr;
  TZelRltnIdx FRltnIdx = 0;
};

class TSqlPickFunction : public TSqlStdFunction {
 public:
  explicit TSqlPickFunction(std::unique_ptr<TZelSearchCondition> APickCondition);

  TZelSearchCondition* PickCondition() const { return FPickCondition.get(); }

 protected:
  TSqlPickFunction(const TSqlPickFunction& Source);

  String GetEasyText() const override;
  String GetSqlText() const override;
  std::unique_ptr<TZelFunction> Clone() const override;
  void Prepare(TVrcContext* AContext, TZelPrepareOptions AOptions,
               const TCheckForOuterReferenceEvent& ACheckForOuterReference) override;

 private:
  std::unique_ptr<TZelSearchCondition> FPickCondition;
};

// CASE: WHEN conditions with their THEN expressions, and one THEN expression
// more for ELSE when there is one.
class TZelSqlCaseOperation : public TZelFactor {
 public:
  TZelSqlCaseOperation() = default;
  ~TZelSqlCaseOperation() override;

  void AddWhenCondition(std::unique_ptr<TZelSearchCondition> Condition);
  void AddThenExpression(std::unique_ptr<TZelExpression> Expression);
  int WhenConditionCount() const { return int(FWhenConditions.size()); }
  int ThenExpressionCount() const { return int(FThenExpressions.size()); }
  TZelSearchCondition* GetWhenCondition(int Index) const { return FWhenConditions.at(size_t(Index)).get(); }
  TZelExpression* GetThenExpression(int Index) const { return FThenExpressions.at(size_t(Index)).get(); }

  bool GetIsAggregated() const override { return false; }
  bool GetIsColumnName() const override { return false; }
  bool GetIsConstant() const override { return false; }
  bool GetIsFunction() const override { return false; }
  bool GetIsParam() const override { return false; }
  bool GetIsCaseOperation() const override { return true; }
  bool GetIsLiteral() const override { return false; }
  String GetLiteralValue() const override { return String(); }
  AnsiString GetLiteralValueAnsi() const override { return AnsiString(); }
  String GetInvolvedTables() const override;
  void DoCalculate(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs) override;
  String GetEasyText() const override;
  String GetSqlText() const override;
  std::unique_ptr<TZelFactor> Clone() const override;
  void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) override;
  bool IsSyntacticallyEqual(const TZelFactor&) const override { return false; }
  void ReplaceAlias(const String& Alias, const String& InternalName) override;
  void ConvertColumnsToOuterRefs() override;
  // Every condition, then every expression; the type is the THEN
  // expressions' common super type (ESqlCommand 44 when there is none; an
  // integer and a float meet in the float), nullable: a CASE that meets no
  // true condition and has no ELSE is null.
  void Prepare(TVrcContext* Context, TZelPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OnCheckForOuterReference) override;
  void ResetAggregations() override;
  void CalcAggregations() override;

 protected:
  TZelSqlCaseOperation(const TZelSqlCaseOperation& Source);

 private:
  bool HasElse() const { return FThenExpressions.size() > FWhenConditions.size(); }
  // The value of a THEN expression in the case's type.
  void CalculateThen(int AIndex, TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs);

  std::vector<std::unique_ptr<TZelSearchCondition>> FWhenConditions;
  std::vector<std::unique_ptr<TZelExpression>> FThenExpressions;
};
