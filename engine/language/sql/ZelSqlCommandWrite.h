// The parsed forms of the three writing statements: INSERT, UPDATE and
// DELETE. The parser fills them; the statement layer opens the target table
// (the command's `TableName`), prepares the tree against a context whose
// accessor set holds it and, for every record to write, lets the tree
// compute the new column values into the table's accessor
// (`ExecuteAssignment`).
//
// Target columns are expressions holding one column-reference factor each;
// preparing one binds it to the accessor it writes through. A literal or a
// parameter given as a column's value takes that column's type.
//
// The trees raise nothing themselves: errors of preparation and assignment
// come from the expressions.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/language/sql/ZelSqlCommand.h"

class TZelColumnDefs;

// INSERT INTO table [(columns)] VALUES (values) | query.
class TZelSqlInsertCommand : public TZelSqlCommand {
 public:
  explicit TZelSqlInsertCommand(TZelCatalog* ACatalog);
  ~TZelSqlInsertCommand() override;

  void AddColumn(std::unique_ptr<TZelExpression> Column);
  void AddValue(std::unique_ptr<TZelExpression> Value);
  int GetColumnCount() const { return int(FColumns.size()); }
  int ColumnCount() const { return GetColumnCount(); }
  TZelExpression* GetColumn(int Index) const { return FColumns.at(size_t(Index)).get(); }
  // The column name of the column's factor.
  String GetColumnName(int Index) const;
  int GetValueCount() const { return int(FValues.size()); }
  int ValueCount() const { return GetValueCount(); }
  TZelExpression* GetValue(int Index) const { return FValues.at(size_t(Index)).get(); }
  TZelSqlQuery* SourceQuery() const { return FSourceQuery.get(); }
  void SetSourceQuery(std::unique_ptr<TZelSqlQuery> Value) { FSourceQuery = std::move(Value); }
  // The source query becomes a query over TABLE ATableName (execution has
  // run the former one into that table); the former one is handed back.
  std::unique_ptr<TZelSqlQuery> ReplaceSourceQuery(const String& ATableName);

  // The target accessor's current record is the new record: each column
  // with a value gets it, in order.
  void ExecuteAssignment();

  // The target table in double quotes, then "," and the source query's
  // tables when it has any.
  String GetTableList() const override;
  String GetSqlText() const override;
  // The command, then the source query or else the values.
  void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) override;
  // Without a column list, the target table's first columns, as many as
  // there are values; then the source query, or each column and its value.
  void PreparePhase1(TVrcContext* Context, TZelPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference) override;
  void PreparePhase2(TVrcContext* Context, TZelPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference) override;
  void Optimize() override;

 private:
  std::vector<std::unique_ptr<TZelExpression>> FColumns;
  std::vector<std::unique_ptr<TZelExpression>> FValues;
  std::unique_ptr<TZelSqlQuery> FSourceQuery;
  // Column i's factor and, when value i is a lone factor, that factor:
  // found once per preparation, since a prepared INSERT assigns them for
  // every row it writes. Empty until prepared, and when the lists changed
  // since (ExecuteAssignment then finds them afresh).
  struct TAssignment {
    TZelSimpleFactor* Column;
    const TZelSimpleFactor* Value;
  };
  std::vector<TAssignment> FAssignments;
};

// UPDATE table SET column = value | (query), ... [WHERE condition]. The
// three lists run in parallel: entry i of each describes assignment i, whose
// value is either an expression or a subquery.
class TZelSqlUpdateCommand : public TZelSqlCommand {
 public:
  explicit TZelSqlUpdateCommand(TZelCatalog* ACatalog);
  ~TZelSqlUpdateCommand() override;

  void AddColumn(std::unique_ptr<TZelExpression> Column);
  // Also adds an empty subquery entry.
  void AddExpression(std::unique_ptr<TZelExpression> Expression);
  // Also adds an empty expression entry.
  void AddSubQuery(std::unique_ptr<TZelSqlQuery> Query);
  TZelExpression* GetColumn(int Index) const { return FColumns.at(size_t(Index)).get(); }
  int GetColumnCount() const { return int(FColumns.size()); }
  int ColumnCount() const { return GetColumnCount(); }
  // None where the value is a subquery.
  TZelExpression* GetExpression(int Index) const { return FExpressions.at(size_t(Index)).get(); }
  int GetExpressionCount() const { return int(FExpressions.size()); }
  int ExpressionCount() const { return GetExpressionCount(); }
  // None where the value is an expression.
  TZelSqlQuery* GetSubQuery(int Index) const { return FSubQueries.at(size_t(Index)).get(); }
  int GetSubQueryCount() const { return int(FSubQueries.size()); }
  int SubQueryCount() const { return GetSubQueryCount(); }
  bool GetHasSubQueries() const;
  bool HasSubQueries() const { return GetHasSubQueries(); }
  // Frees the old expression at Index and stores the new one.
  void ReplaceExpression(int Index, std::unique_ptr<TZelExpression> Expression);
  // Stores the new query (or none) at Index and hands the old one back.
  std::unique_ptr<TZelSqlQuery> ReplaceSubquery(int Index, std::unique_ptr<TZelSqlQuery> Query);
  TZelSearchCondition* SearchCondition() const { return FSearchCondition.get(); }
  void SetSearchCondition(std::unique_ptr<TZelSearchCondition> Value);

  // The accessor's current record is the record being changed: each
  // assignment in order, so later ones see the values of earlier ones.
  void ExecuteAssignment();

  String GetSqlText() const override;
  // The command, the values, WHERE, then each subquery.
  void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) override;
  // A subquery in SET or WHERE may read the updated table's columns.
  bool CheckForOuterReference(TZelSqlQuery* Inner, const String& ColumnName, TZelSqlVariable*& Variable) override;
  // Each column and its value (execution has replaced the subqueries by
  // then; an assignment still holding one is left alone).
  void PreparePhase1(TVrcContext* Context, TZelPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference) override;
  void PreparePhase2(TVrcContext* Context, TZelPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference) override;
  void Optimize() override;

 private:
  std::vector<std::unique_ptr<TZelExpression>> FColumns;
  std::vector<std::unique_ptr<TZelExpression>> FExpressions;
  std::vector<std::unique_ptr<TZelSqlQuery>> FSubQueries;
  std::unique_ptr<TZelSearchCondition> FSearchCondition;
  // Assignment i's parts, found once per preparation (an UPDATE assigns
  // them at every row): the column's factor, the value's lone factor, and
  // for a value of the form "integer column + integer literal" of the
  // updated record that column and that literal. Empty until prepared and
  // whenever the lists changed since.
  struct TAssignment {
    TZelSimpleFactor* Column;
    const TZelSimpleFactor* Value;
    const TZelSimpleFactor* SumColumn;
    const TZelSimpleFactor* SumLiteral;
    // The sum's column read, and the target written, on the record's bytes.
    TZelRelation::TInt32Place Read = {};
    TZelRelation::TInt32Place Write = {};
    // The literal's value and the range a sum must keep to be written as it
    // stands (the value's type's and the target's, both integer types),
    // taken at the first row: the literal and both types are the prepared
    // tree's, fixed until it is prepared again, which makes the list anew.
    // Not Usable: a null literal or a target of another type, left to the
    // general way.
    bool SumKnown = false;
    bool SumUsable = false;
    int64_t SumAdd = 0;
    int64_t SumLow = 0;
    int64_t SumHigh = 0;
  };
  std::vector<TAssignment> FAssignments;
};

// DELETE FROM table [WHERE condition].
class TZelSqlDeleteCommand : public TZelSqlCommand {
 public:
  explicit TZelSqlDeleteCommand(TZelCatalog* ACatalog);
  ~TZelSqlDeleteCommand() override;

  TZelSearchCondition* SearchCondition() const { return FSearchCondition.get(); }
  void SetSearchCondition(std::unique_ptr<TZelSearchCondition> Value);

  String GetSqlText() const override;
  void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) override;
  void PreparePhase1(TVrcContext* Context, TZelPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference) override;
  void PreparePhase2(TVrcContext* Context, TZelPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference) override;
  void Optimize() override;

 private:
  std::unique_ptr<TZelSearchCondition> FSearchCondition;
};
