// The parsed SQL commands. The parser turns a statement into a tree of
// plain objects; execution prepares, optimises, rewrites and runs it.
//
// A query (`TZelSqlQuery`) holds a table expression and its ORDER BY. The
// table expression is a right-nested chain of table terms joined by UNION or
// EXCEPT; a table term a chain of table primitives joined by INTERSECT. A
// primitive is either a simple one (TABLE name, or a parenthesised table
// expression) or a select expression with its select list, FROM list of
// table references (joins nest left-deep), WHERE, GROUP BY and HAVING.
//
// Every tree regenerates its SQL text; table references and sort columns
// also their native text. Table, alias and internal-name lists are comma
// texts of double-quoted names without blanks.
//
// Ownership: every node owns its children. A subquery inside a condition is
// the exception: the comparison that holds it, that comparison's copies and
// the sub-command that later runs it share it (std::shared_ptr).
//
// A command tree raises `ESqlCommand` while it prepares or prints itself;
// callers that turn engine errors into results treat it like any
// `EZelEngine`.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/language/expressions/ZelExpression.h"

class ESqlCommand : public EZelEngine {
 public:
  ESqlCommand(int16_t ACode, std::initializer_list<os::FormatArg> Args) : EZelEngine(ACode, Args) {}
  ESqlCommand(int16_t ACode, const String& ADescription) : EZelEngine(ACode, ADescription) {}
};

class TZelCatalog;
class TZelRelation;
class TZelSearchCondition;
class TZelBooleanFactor;
class TZelSqlQuery;
class TZelSqlTableExpression;
class TZelSqlTableTerm;
class TZelSqlTablePrimitive;
class TZelSqlTableSimplePrimitive;
class TZelSqlSelectExpression;
class TZelSqlTableReference;

enum TZelJoinType : uint8_t {
  tjtNone,
  tjtCrossJoin,
  tjtInnerJoin,
  tjtLeftOuterJoin,
  tjtRightOuterJoin,
  tjtFullOuterJoin
};

// Recomputes a query's result (set by execution).
using TZelQueryRecalcEvent = std::function<void(TZelSqlQuery& Query)>;

// A column of an outer query that an inner query reads: execution copies
// the outer row's value into the variable before the inner query runs.
class TSqlOuterReference {
 public:
  TSqlOuterReference(TZelSqlQuery* ASubQuery, int16_t AFieldNo, TZelRltnIdx ARltnIdx,
                     std::unique_ptr<TZelSqlVariable> AVariable);

  TZelSqlQuery* SubQuery() const { return FSubQuery; }
  TZelRltnIdx RltnIdx() const { return FRltnIdx; }
  int16_t FieldNo() const { return FFieldNo; }
  TZelSqlVariable* Variable() const { return FVariable.get(); }

  // What the direct read of an integer column found out about this
  // reference's column, and the number it last gave the variable: kept while
  // the relation, its column list and that list's layout, the relation's
  // level and the variable's type stay (an ALTER TABLE, a reopened table or
  // a retyped variable works it out again); the number only while the
  // variable's change count is the one its writing left (anyone else's
  // write, a Clear or a retyping moves it).
  struct TKeptInteger {
    const TZelRelation* Relation = nullptr;
    const TZelColumnDefs* Defs = nullptr;
    uint64_t Stamp = 0;
    int16_t Level = 0;
    const TZelDataType* Type = nullptr;
    // Both null when the direct read cannot vouch for the column: the
    // variable's integer type and the column's.
    const TZelIntegerType* Integer = nullptr;
    const TZelIntegerType* Stored = nullptr;
    int32_t Position = 0;
    // Whether the variable holds what the read gave it last (a null when
    // not Present), and the change count that writing left.
    bool Known = false;
    bool Present = false;
    uint64_t Changes = 0;
    int64_t Number = 0;
  };
  TKeptInteger& KeptInteger() { return FKeptInteger; }

 private:
  TKeptInteger FKeptInteger;
  TZelSqlQuery* FSubQuery;
  TZelRltnIdx FRltnIdx;
  int16_t FFieldNo;
  std::unique_ptr<TZelSqlVariable> FVariable;
};

// ---- the abstract command -------------------------------------------------------------------

class TZelSqlCommand : public TZelSyntaxNode {
 public:
  explicit TZelSqlCommand(TZelCatalog* ACatalog);
  ~TZelSqlCommand() override;
  TZelSqlCommand& operator=(const TZelSqlCommand&) = delete;

  TZelCatalog* Catalog() const { return FCatalog; }
  // The context kept by PreparePhase2 (not owned).
  TVrcContext* Context() const { return FContext; }
  void SetContext(TVrcContext* Value) { FContext = Value; }
  const String& TableName() const { return FTableName; }
  void SetTableName(const String& Value) { FTableName = Value; }
  bool IsPrepared() const { return FIsPrepared; }
  int OuterReferenceCount() const { return int(FOuterReferences.size()); }
  TSqlOuterReference* GetOuterReference(int Index) const { return FOuterReferences.at(size_t(Index)).get(); }

  String TableList() const { return GetTableList(); }
  String AliasList() const { return GetAliasList(); }
  String SqlText() const { return GetSqlText(); }

  // The table name in double quotes.
  virtual String GetTableList() const;
  // An empty quoted name.
  virtual String GetAliasList() const;
  virtual String GetSqlText() const = 0;
  // The catalog's table-name comparison with TableName.
  virtual bool UsesTable(const String& Name) const;
  virtual void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor);
  // Whether ColumnName is a column of this command's relations; then a new
  // variable of the column's type is recorded as an outer reference of
  // Inner and delivered.
  virtual bool CheckForOuterReference(TZelSqlQuery* Inner, const String& ColumnName, TZelSqlVariable*& Variable);
  virtual void PreparePhase1(TVrcContext* Context, TZelPrepareOptions Options,
                             const TCheckForOuterReferenceEvent& OnCheckForOuterReference);
  virtual void PreparePhase2(TVrcContext* Context, TZelPrepareOptions Options,
                             const TCheckForOuterReferenceEvent& OnCheckForOuterReference);
  // The engine column type code of a column of the command's tables ("col",
  // "table.col", braces around either part removed); ColumnType is left as
  // it is when there is none.
  virtual void GetZelColumnType(const String& ColumnName, int16_t& ColumnType) const;
  virtual void Optimize() {}

  // Copies the outer row's current values into the variables; an inner
  // query whose value changed (or had none) must recalculate.
  void UpdateOuterReferences();
  // A new run of this command begins: every inner query reading its outer
  // rows recalculates at its first row, however equal that row's values are
  // to the last ones of the run before (the tables it reads may have
  // changed since). Within a run, equal values keep their result.
  void ForgetOuterValues();
  // The inner queries that resolved them belong to one preparation.
  void ClearOuterReferences() { FOuterReferences.clear(); }

 protected:
  TZelSqlCommand(const TZelSqlCommand& Source);
  // CheckForOuterReference over the relations of the context kept by
  // PreparePhase2: the column found there gets a variable of its type,
  // recorded as an outer reference of Inner.
  bool FindOuterReference(TZelSqlQuery* Inner, const String& ColumnName, TZelSqlVariable*& Variable);

  TZelCatalog* FCatalog;
  TVrcContext* FContext = nullptr;
  String FTableName;
  std::vector<std::unique_ptr<TSqlOuterReference>> FOuterReferences;
  bool FIsPrepared = false;
};

// ---- sort item -------------------------------------------------------------------------------

class TZelSqlSortSpecification {
 public:
  TZelSqlSortSpecification() = default;
  TZelSqlSortSpecification(const String& AColumnNameOrIdx, bool AAsc) : FColumnNameOrIdx(AColumnNameOrIdx), FAsc(AAsc) {}
  virtual ~TZelSqlSortSpecification() = default;

  std::unique_ptr<TZelSqlSortSpecification> Clone() const { return CreateCopy(); }
  virtual std::unique_ptr<TZelSqlSortSpecification> CreateCopy() const;

  // A column name, table.column or a 1-based column number.
  const String& ColumnNameOrIdx() const { return FColumnNameOrIdx; }
  void SetColumnNameOrIdx(const String& Value) { FColumnNameOrIdx = Value; }
  bool Asc() const { return FAsc; }
  void SetAsc(bool Value) { FAsc = Value; }

  // "[column]", " DESC" when descending.
  String GetSqlText() const;
  // "-" when descending, then "${column}".
  String GetEasyText() const;

 private:
  String FColumnNameOrIdx;
  bool FAsc = true;
};

class TZelSqlSortSpecificationList {
 public:
  TZelSqlSortSpecificationList() = default;
  TZelSqlSortSpecificationList(const TZelSqlSortSpecificationList& Source);
  TZelSqlSortSpecificationList& operator=(const TZelSqlSortSpecificationList&) = delete;

  void Add(std::unique_ptr<TZelSqlSortSpecification> Item) { FSortSpecifications.push_back(std::move(Item)); }
  void Clear() { FSortSpecifications.clear(); }
  int GetCount() const { return int(FSortSpecifications.size()); }
  int Count() const { return GetCount(); }
  TZelSqlSortSpecification* GetItem(int Index) const { return FSortSpecifications.at(size_t(Index)).get(); }
  void DeleteAt(int Index);
  std::unique_ptr<TZelSqlSortSpecification> RemoveAt(int Index);

  // The items' texts joined by ", ".
  String GetSqlText() const;
  String GetZelText() const;

 private:
  std::vector<std::unique_ptr<TZelSqlSortSpecification>> FSortSpecifications;
};

// ---- table references ------------------------------------------------------------------------

// A table of a FROM list, or a join of two references.
class TZelSqlTableReference {
 public:
  // The table name is also the alias; no join.
  explicit TZelSqlTableReference(const String& ATableName);
  virtual ~TZelSqlTableReference();
  TZelSqlTableReference& operator=(const TZelSqlTableReference&) = delete;

  std::unique_ptr<TZelSqlTableReference> Clone() const { return CreateCopy(); }
  virtual std::unique_ptr<TZelSqlTableReference> CreateCopy() const;

  bool IsJoinedTable() const { return FIsJoinedTable; }
  void SetIsJoinedTable(bool Value) { FIsJoinedTable = Value; }
  const String& TableName() const { return FTableName; }
  void SetTableName(const String& Value) { FTableName = Value; }
  const String& TableAlias() const { return FTableAlias; }
  void SetAliasName(const String& Value) { FTableAlias = Value; }
  // FInternalName, or the table name when empty.
  String InternalName() const { return FInternalName.empty() ? FTableName : FInternalName; }
  void SetInternalName(const String& Value) { FInternalName = Value; }
  TZelJoinType JoinType() const { return FJoinType; }
  void SetJoinType(TZelJoinType Value) { FJoinType = Value; }
  TZelSqlTableReference* TableReferenceLeft() const { return FLeft.get(); }
  TZelSqlTableReference* TableReferenceRight() const { return FRight.get(); }
  void SetTableReferenceLeft(std::unique_ptr<TZelSqlTableReference> Value) { FLeft = std::move(Value); }
  void SetTableReferenceRight(std::unique_ptr<TZelSqlTableReference> Value) { FRight = std::move(Value); }
  TZelSearchCondition* JoinCondition() const { return FSearchCondition.get(); }
  void SetSearchCondition(std::unique_ptr<TZelSearchCondition> Value);

  // A join's lists are its left list "," its right list; a plain reference
  // gives its quoted internal name (table and internal-name lists) or its
  // quoted alias.
  String GetTableList() const;
  String GetAliasList() const;
  String GetInternalNameList() const;
  String GetSqlText() const;
  // The native link syntax; ESqlCommand 56 or 151 for a join condition it
  // cannot express, 187 for a cross join.
  String GetEasyText() const;

  // A join asks both sides; a plain reference compares the name with its
  // table name, internal name and alias (the catalog's comparison).
  bool ContainsTableName(const String& Name) const;
  // Exchanges the sides; left and right outer joins change places too.
  void Swap();
  void ReplaceAlias(const String& Alias, const String& InternalName);
  void Optimize();
  void PreparePhase1(TVrcContext* Context, TZelPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference);
  void PreparePhase2(TVrcContext* Context, TZelPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference);
  // Left, right, then the join condition; not the reference itself.
  void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor);
  // The N-th plain reference from 0, depth first, left before right; N
  // counts down by the references passed.
  TZelSqlTableReference* FindBySequenceNo(int& N);

 protected:
  TZelSqlTableReference(const TZelSqlTableReference& Source);

 private:
  bool FIsJoinedTable = false;
  String FTableAlias;
  String FInternalName;
  String FTableName;
  TZelJoinType FJoinType = tjtNone;
  std::unique_ptr<TZelSqlTableReference> FLeft;
  std::unique_ptr<TZelSqlTableReference> FRight;
  std::unique_ptr<TZelSearchCondition> FSearchCondition;
};

class TZelSqlTableReferenceList {
 public:
  TZelSqlTableReferenceList() = default;
  TZelSqlTableReferenceList(const TZelSqlTableReferenceList& Source);
  TZelSqlTableReferenceList& operator=(const TZelSqlTableReferenceList&) = delete;

  void Add(std::unique_ptr<TZelSqlTableReference> Item) { FTableReferences.push_back(std::move(Item)); }
  void Clear() { FTableReferences.clear(); }
  int GetCount() const { return int(FTableReferences.size()); }
  int Count() const { return GetCount(); }
  TZelSqlTableReference* GetItem(int Index) const { return FTableReferences.at(size_t(Index)).get(); }
  // The N-th non-joined reference from 0, depth first, left before right,
  // across the list; none past the end.
  TZelSqlTableReference* FindTableReferenceBySequenceNo(int N) const;

 private:
  std::vector<std::unique_ptr<TZelSqlTableReference>> FTableReferences;
};

// ---- select elements -------------------------------------------------------------------------

// "*" (both empty), "table.*" (table name set) or a scalar expression.
class TZelSqlSelectElement {
 public:
  TZelSqlSelectElement(const String& ATableName, std::unique_ptr<TZelExpression> AScalarExpression);
  virtual ~TZelSqlSelectElement();
  TZelSqlSelectElement& operator=(const TZelSqlSelectElement&) = delete;

  std::unique_ptr<TZelSqlSelectElement> Clone() const { return CreateCopy(); }
  virtual std::unique_ptr<TZelSqlSelectElement> CreateCopy() const;

  const String& TableName() const { return FTableName; }
  void SetTableName(const String& Value) { FTableName = Value; }
  TZelExpression* ScalarExpression() const { return FScalarExpression.get(); }
  bool IsAsterisk() const { return FTableName.empty() && !FScalarExpression; }
  bool IsQualifiedAsterisk() const { return !FTableName.empty(); }

  String GetSqlText() const;
  void ReplaceAlias(const String& Alias, const String& InternalName);

 protected:
  TZelSqlSelectElement(const TZelSqlSelectElement& Source);

 private:
  String FTableName;
  std::unique_ptr<TZelExpression> FScalarExpression;
};

// ---- table primitives ------------------------------------------------------------------------

class TZelSqlTablePrimitive : public TZelSyntaxNode {
 public:
  ~TZelSqlTablePrimitive() override = default;
  TZelSqlTablePrimitive& operator=(const TZelSqlTablePrimitive&) = delete;

  void SetInternalName(const String& Value) { FInternalName = Value; }
  String TableList() const { return GetTableList(); }
  String AliasList() const { return GetAliasList(); }
  String InternalNameList() const { return GetInternalNameList(); }
  String InternalName() const { return GetInternalName(); }
  String SqlText() const { return GetSqlText(); }
  bool IsTrivial() const { return GetIsTrivial(); }

  virtual String GetTableList() const = 0;
  virtual String GetAliasList() const = 0;
  virtual String GetInternalNameList() const = 0;
  virtual String GetInternalName() const { return FInternalName; }
  virtual String GetSqlText() const = 0;
  virtual bool GetIsTrivial() const = 0;
  virtual std::unique_ptr<TZelSqlTablePrimitive> CreateCopy() const = 0;
  std::unique_ptr<TZelSqlTablePrimitive> Clone() const { return CreateCopy(); }
  virtual void Optimize() = 0;
  virtual void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) = 0;
  virtual void PreparePhase1(TVrcContext* Context, TZelPrepareOptions Options,
                             const TCheckForOuterReferenceEvent& OnCheckForOuterReference) = 0;
  virtual void PreparePhase2(TVrcContext* Context, TZelPrepareOptions Options,
                             const TCheckForOuterReferenceEvent& OnCheckForOuterReference) = 0;
  virtual void ReplaceAliases() = 0;

 protected:
  TZelSqlTablePrimitive() = default;
  TZelSqlTablePrimitive(const TZelSqlTablePrimitive&) = default;

  String FInternalName;
};

// TABLE name, or a parenthesised table expression (no table name).
class TZelSqlTableSimplePrimitive : public TZelSqlTablePrimitive {
 public:
  explicit TZelSqlTableSimplePrimitive(const String& ATableName);
  ~TZelSqlTableSimplePrimitive() override;

  const String& TableName() const { return FTableName; }
  void SetTableName(const String& Value) { FTableName = Value; }
  // FAliasName, or the table name when empty.
  String AliasName() const { return FAliasName.empty() ? FTableName : FAliasName; }
  void SetAliasName(const String& Value) { FAliasName = Value; }
  TZelSqlTableExpression* TableExpression() const { return FTableExpression.get(); }
  void SetTableExpression(std::unique_ptr<TZelSqlTableExpression> Value);
  // Detaches the table expression and names the primitive after the table
  // that replaces it.
  std::unique_ptr<TZelSqlTableExpression> ReplaceTableExpression(const String& ATableName);

  String GetTableList() const override;
  String GetAliasList() const override;
  String GetInternalNameList() const override;
  String GetInternalName() const override;
  String GetSqlText() const override;
  bool GetIsTrivial() const override { return !FTableName.empty(); }
  std::unique_ptr<TZelSqlTablePrimitive> CreateCopy() const override;
  void Optimize() override;
  void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) override;
  void PreparePhase1(TVrcContext* Context, TZelPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference) override;
  void PreparePhase2(TVrcContext* Context, TZelPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference) override;
  void ReplaceAliases() override;

 private:
  TZelSqlTableSimplePrimitive(const TZelSqlTableSimplePrimitive& Source);

  String FTableName;
  String FAliasName;
  std::unique_ptr<TZelSqlTableExpression> FTableExpression;
};

class TZelSqlSelectExpression final : public TZelSqlTablePrimitive {
 public:
  explicit TZelSqlSelectExpression(TZelCatalog* ACatalog);
  ~TZelSqlSelectExpression() override;

  TZelCatalog* Catalog() const { return FCatalog; }
  int SelectElementCount() const { return int(FSelectElements.size()); }
  TZelSqlSelectElement* GetSelectElement(int Index) const { return FSelectElements.at(size_t(Index)).get(); }
  // The label of element Index; empty for none.
  const String& GetLabel(int Index) const { return FLabelList.at(size_t(Index)); }
  // Appends the element with an empty label.
  void AddSelectElement(std::unique_ptr<TZelSqlSelectElement> Element);
  // The label of the element at Index.
  void AddLabelForSelectElement(int Index, const String& Label);
  // Detaches the element and deletes its label.
  std::unique_ptr<TZelSqlSelectElement> RemoveSelectElement(int Index);
  TZelSqlTableReferenceList& TableReferences() { return FTableReferences; }
  const TZelSqlTableReferenceList& TableReferences() const { return FTableReferences; }
  TZelSearchCondition* SearchCondition() const { return FSearchCondition.get(); }
  void SetSearchCondition(std::unique_ptr<TZelSearchCondition> Value);
  std::unique_ptr<TZelSearchCondition> ExtractSearchCondition();
  TZelSearchCondition* HavingCondition() const { return FHavingCondition.get(); }
  void SetHavingCondition(std::unique_ptr<TZelSearchCondition> Value);
  std::unique_ptr<TZelSearchCondition> ExtractHavingCondition();
  void DeleteHavingCondition();
  // Removes a boolean factor from WHERE; a WHERE left empty is freed.
  void DeleteFactor(TZelBooleanFactor* Factor);
  int GroupByExpressionCount() const { return int(FGroupByExpressions.size()); }
  TZelExpression* GetGroupByExpression(int Index) const { return FGroupByExpressions.at(size_t(Index)).get(); }
  void AddGroupByExpression(std::unique_ptr<TZelExpression> Expression);
  TZelExpression* GroupByRasterBegin() const { return FGroupByRasterBegin.get(); }
  bool IsDistinct() const { return FDistinct; }
  void SetIsDistinct(bool Value) { FDistinct = Value; }
  int32_t TopCount() const { return FTopCount; }
  void SetTopCount(int32_t Value) { FTopCount = Value; }
  TZelRltnIdxSet& VirtualRelations() { return FVirtualRelations; }
  bool IsAggregated() const;
  bool IsRastered() const { return FGroupByRasterBegin != nullptr; }
  // Frees every table reference and WHERE, then holds one reference to the
  // table.
  void ReplaceUngroupedTable(const String& ATableName);
  std::unique_ptr<TZelSqlSelectExpression> ExtractUngroupedSelect() { return nullptr; }
  // Over the FROM list's tables.
  void GetZelColumnType(const String& ColumnName, int16_t& ColumnType) const;
  // Replaces the alias by the internal name in every part of the select.
  void ReplaceAlias(const String& Alias, const String& InternalName);

  String GetTableList() const override;
  String GetAliasList() const override;
  String GetInternalNameList() const override;
  String GetSqlText() const override;
  bool GetIsTrivial() const override { return false; }
  std::unique_ptr<TZelSqlTablePrimitive> CreateCopy() const override;
  void Optimize() override;
  void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) override;
  void PreparePhase1(TVrcContext* Context, TZelPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference) override;
  void PreparePhase2(TVrcContext* Context, TZelPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference) override;
  void ReplaceAliases() override;

 private:
  TZelSqlSelectExpression(const TZelSqlSelectExpression& Source);
  template <class Fn>
  String JoinedLists(Fn&& List) const;

  TZelCatalog* FCatalog;
  std::vector<std::unique_ptr<TZelSqlSelectElement>> FSelectElements;
  std::vector<String> FLabelList;
  TZelSqlTableReferenceList FTableReferences;
  std::unique_ptr<TZelSearchCondition> FSearchCondition;
  std::vector<std::unique_ptr<TZelExpression>> FGroupByExpressions;
  std::unique_ptr<TZelExpression> FGroupByRasterBegin;
  std::unique_ptr<TZelExpression> FGroupByRasterEnd;
  std::unique_ptr<TZelExpression> FGroupByRasterStep;
  std::unique_ptr<TZelSearchCondition> FHavingCondition;
  bool FDistinct = false;
  TZelRltnIdxSet FVirtualRelations{};
  int32_t FTopCount = 0;
};

// ---- table terms and expressions ---------------------------------------------------------------

// What a set operation (UNION, EXCEPT, INTERSECT) carries besides its
// parts: ALL and the CORRESPONDING BY columns.
class TZelSqlSetOperationPart : public TZelSyntaxNode {
 public:
  bool WithDuplicates() const { return FAll; }
  void SetWithDuplicates(bool Value) { FAll = Value; }
  // None unless CORRESPONDING BY was given.
  const std::vector<String>* CorrespondingFields() const { return FCorrespondingFields ? &*FCorrespondingFields : nullptr; }
  // Creates the list when there is none, then appends the names.
  void AddCorrespondingFields(const std::vector<String>& Names);

 protected:
  TZelSqlSetOperationPart() = default;
  TZelSqlSetOperationPart(const TZelSqlSetOperationPart&) = default;
  TZelSqlSetOperationPart& operator=(const TZelSqlSetOperationPart&) = default;

  bool FAll = false;
  std::optional<std::vector<String>> FCorrespondingFields;
};

// A primitive, optionally INTERSECT the rest.
class TZelSqlTableTerm : public TZelSqlSetOperationPart {
 public:
  explicit TZelSqlTableTerm(std::unique_ptr<TZelSqlTablePrimitive> APrimitive);
  ~TZelSqlTableTerm() override;
  TZelSqlTableTerm& operator=(const TZelSqlTableTerm&) = delete;

  std::unique_ptr<TZelSqlTableTerm> Clone() const { return CreateCopy(); }
  virtual std::unique_ptr<TZelSqlTableTerm> CreateCopy() const;

  TZelSqlTablePrimitive* TablePrimitive() const { return FTablePrimitive.get(); }
  // Answers the primitive replaced.
  std::unique_ptr<TZelSqlTablePrimitive> ReplaceTablePrimitive(std::unique_ptr<TZelSqlTablePrimitive> Value);
  TZelSqlTableTerm* TableTerm() const { return FTableTerm.get(); }
  void SetTableTerm(std::unique_ptr<TZelSqlTableTerm> Value) { FTableTerm = std::move(Value); }
  std::unique_ptr<TZelSqlTableTerm> ReplaceTableTerm(std::unique_ptr<TZelSqlTableTerm> Value);

  String GetTableList() const;
  String GetAliasList() const;
  String GetInternalNameList() const;
  String GetSqlText() const;
  void Optimize();
  void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor);
  void PreparePhase1(TVrcContext* Context, TZelPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference);
  void PreparePhase2(TVrcContext* Context, TZelPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference);
  void ReplaceAliases();

 protected:
  TZelSqlTableTerm(const TZelSqlTableTerm& Source);

 private:
  friend class TZelSqlTableExpression;
  std::unique_ptr<TZelSqlTablePrimitive> FTablePrimitive;
  std::unique_ptr<TZelSqlTableTerm> FTableTerm;
};

// A term, optionally UNION or EXCEPT the rest.
class TZelSqlTableExpression : public TZelSqlSetOperationPart {
 public:
  explicit TZelSqlTableExpression(std::unique_ptr<TZelSqlTableTerm> ATerm);
  ~TZelSqlTableExpression() override;
  TZelSqlTableExpression& operator=(const TZelSqlTableExpression&) = delete;

  std::unique_ptr<TZelSqlTableExpression> Clone() const { return CreateCopy(); }
  virtual std::unique_ptr<TZelSqlTableExpression> CreateCopy() const;

  TZelSqlTableTerm* TableTerm() const { return FTableTerm.get(); }
  void SetTableTerm(std::unique_ptr<TZelSqlTableTerm> Value) { FTableTerm = std::move(Value); }
  std::unique_ptr<TZelSqlTableTerm> ReplaceTableTerm(std::unique_ptr<TZelSqlTableTerm> Value);
  TZelSqlTableExpression* TableExpression() const { return FTableExpression.get(); }
  void SetTableExpression(std::unique_ptr<TZelSqlTableExpression> Value) { FTableExpression = std::move(Value); }
  std::unique_ptr<TZelSqlTableExpression> ReplaceTableExpression(std::unique_ptr<TZelSqlTableExpression> Value);
  // UNION, else EXCEPT (only meaningful with a rest).
  bool IsUnion() const { return FIsUnion; }
  void SetIsUnion(bool Value) { FIsUnion = Value; }
  // One term without rest whose primitive is a table.
  bool IsTrivial() const;
  // One term without rest whose primitive is a select expression.
  bool IsSelect() const;
  // The select expression of IsSelect, else none.
  TZelSqlSelectExpression* SelectExpression() const;

  String GetTableList() const;
  String GetAliasList() const;
  String GetInternalNameList() const;
  String GetSqlText() const;
  void Optimize();
  void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor);
  void PreparePhase1(TVrcContext* Context, TZelPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference);
  void PreparePhase2(TVrcContext* Context, TZelPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference);
  void ReplaceAliases();

 protected:
  TZelSqlTableExpression(const TZelSqlTableExpression& Source);

 private:
  std::unique_ptr<TZelSqlTableTerm> FTableTerm;
  std::unique_ptr<TZelSqlTableExpression> FTableExpression;
  bool FIsUnion = false;
};

// ---- query -----------------------------------------------------------------------------------

class TZelSqlQuery final : public TZelSqlCommand {
 public:
  TZelSqlQuery(TZelCatalog* ACatalog, TZelSqlCommand* AParentCommand,
               std::unique_ptr<TZelSqlTableExpression> ATableExpression);
  ~TZelSqlQuery() override;

  // A deep copy of the tree and its fields. The outer references this
  // query resolved for its subqueries stay with it: their variables are
  // read by the subqueries' own (uncopied) factors.
  std::unique_ptr<TZelSqlQuery> CreateCopy() const;
  std::unique_ptr<TZelSqlQuery> Clone() const { return CreateCopy(); }

  TZelSqlCommand* ParentCommand() const { return FParentCommand; }
  void SetParentCommand(TZelSqlCommand* Value) { FParentCommand = Value; }
  TZelSqlTableExpression* TableExpression() const { return FTableExpression.get(); }
  void SetTableExpression(std::unique_ptr<TZelSqlTableExpression> Value) { FTableExpression = std::move(Value); }
  TZelSqlSortSpecificationList& SortOrder() { return FSortSpecificationList; }
  const TZelSqlSortSpecificationList& SortOrder() const { return FSortSpecificationList; }
  TZelRelation* ResultSet() const { return FResultSet; }
  void SetResultSet(TZelRelation* Value) { FResultSet = Value; }
  const TZelQueryRecalcEvent& OnRecalc() const { return FOnRecalc; }
  void SetOnRecalc(TZelQueryRecalcEvent Value) { FOnRecalc = std::move(Value); }

  bool MustRecalc() const { return FMustRecalc; }
  void OuterReferenceModified() { FMustRecalc = true; }
  // Set once an IN comparison has put its own sort by the first column in
  // place of the ORDER BY, so that optimising again does not take that sort
  // for one the statement wrote.
  bool OrderedForLookUp() const { return FOrderedForLookUp; }
  void SetOrderedForLookUp(bool Value) { FOrderedForLookUp = Value; }
  // OnRecalc, then the result is current.
  void Recalc();
  // Reads a column of an enclosing query (nested subqueries do not count).
  bool IsCorrelated();
  // No UNION, EXCEPT or INTERSECT.
  bool IsPrimitiveQuery() const;
  void ReplaceAliases();
  TZelSqlTableReference* FindTableReferenceBySequenceNo(int) const { return nullptr; }
  int FullTextSearchConditionCount() const { return 0; }
  String GetInternalNameList() const;

  String GetTableList() const override;
  String GetAliasList() const override;
  String GetSqlText() const override;
  // Only a single select expression, one of whose references contains the
  // name.
  bool UsesTable(const String& Name) const override;
  void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) override;
  bool CheckForOuterReference(TZelSqlQuery* Inner, const String& ColumnName, TZelSqlVariable*& Variable) override;
  void PreparePhase1(TVrcContext* Context, TZelPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference) override;
  void PreparePhase2(TVrcContext* Context, TZelPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference) override;
  void Optimize() override;

 private:
  TZelSqlCommand* FParentCommand;
  std::unique_ptr<TZelSqlTableExpression> FTableExpression;
  TZelSqlSortSpecificationList FSortSpecificationList;
  TZelRelation* FResultSet = nullptr;
  TZelQueryRecalcEvent FOnRecalc;
  bool FMustRecalc = false;
  bool FOrderedForLookUp = false;
};

namespace zel::sql {
// A name as SQL text: bare when it reads back as one identifier, else
// bracketed (or double-quoted when it holds a "]").
String SqlName(const String& Name);
// The entries of a comma text of double-quoted names, quotes removed.
std::vector<String> SplitNameList(const String& List);
}  // namespace zel::sql
