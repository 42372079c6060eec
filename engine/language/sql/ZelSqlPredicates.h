// The two boolean factors special to SQL: the comparison with a subquery
// (EXISTS, IN (SELECT ...), comparisons with ALL, ANY or SOME) and the
// full-text predicate CONTAINS. The parser makes them; optimising a
// condition normalises them; they print and copy like any factor.
//
// A subquery is shared: the comparison, its copies and (later) the
// sub-command that runs it hold the same `TZelSqlQuery`.
//
// Preparing a subquery comparison chooses how it reads its sub result: an
// IN looks its value up in the result's order (or an index made on a
// stored result), anything else becomes a correlated EXISTS whose
// subquery holds the comparison.
//
// A full-text predicate searches one table: its result is filled by the
// command's full-text pre-search before the rows are read, and evaluating
// it only asks whether the current record is among the hits.
#pragma once

#include <memory>
#include <vector>

#include "engine/language/expressions/ZelSearchCondition.h"
#include "engine/language/sql/ZelSqlCommand.h"

class TZelAccessor;
class TZelFulltextResult;

class TZelSqlSubQueryComparison final : public TZelBooleanFactor {
 public:
  TZelSqlSubQueryComparison();
  ~TZelSqlSubQueryComparison() override;

  TZelSqlQuery* SubQuery() const { return FSubQuery.get(); }
  const std::shared_ptr<TZelSqlQuery>& SharedSubQuery() const { return FSubQuery; }
  void SetSubQuery(std::shared_ptr<TZelSqlQuery> Value) { FSubQuery = std::move(Value); }
  bool IsAll() const { return FIsAll; }
  void SetIsAll(bool Value) { FIsAll = Value; }
  TZelRelation* SubResultSet() const { return FSubResultSet; }
  int16_t SubResultSetIndexNo() const { return FSubResultSetIndexNo; }
  // The sub result becomes the catalog's relation of that name.
  void ReplaceSubSelect(TZelCatalog* Catalog, const String& TableName);

  // "EXISTS(...)", "x IN (...)", "x > ALL (...)", "x = ANY (...)", each with
  // the subquery's table expression and a trailing blank.
  String GetSqlText() const override;
  String GetEasyText() const override;
  void DoEvaluate(TZelRltnIdxSet& RltnIdxs, TZelTruthValue& Value) override;
  // The copy shares the subquery and the sub result.
  std::unique_ptr<TZelBooleanFactor> Clone() const override;
  // Also renames the outer references inside the subquery.
  void ReplaceAlias(const String& Alias, const String& InternalName) override;
  void Prepare(TVrcContext* Context, TZelPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OnCheckForOuterReference = {}) override;
  // The relation of the left operand when it is a plain column of the
  // statement's own tables; 0 otherwise.
  TZelRltnIdx LeftColumnRltnIdx() const;
  // Marks in Records the records of the left column's relation whose column
  // holds a value of the sub result, found through an index of that
  // relation leading with the column and read through Accessor (over the
  // relation; left ranged as it was not before). Every record for which a
  // prepared IN holds is among them. False when it cannot say: not a plain
  // IN of a column, a correlated subquery, no such index, columns other
  // than integers (whose key order might part from the look-up's
  // equality), a sub result too large for probing to pay, a relation
  // numbered so far beyond its record count that a set over its record
  // numbers does not pay (RecordSetPays), or a failed read.
  bool MarkLeftRecords(TZelAccessor& Accessor, TZelFulltextResult& Records);
  // The records MarkLeftRecords found, for the reading they narrow (under
  // the locks it found them under); null ends it. Meanwhile a current
  // record of the left column among them holds without its value being
  // looked up: its column held a value of the sub result when its index
  // was probed, and nobody has written it since.
  void SetNarrowedRecords(const TZelFulltextResult* Records);
  // Optimises the subquery; "=" without ALL becomes IN; an IN subquery is
  // ordered by its first column (engine error 187 for TOP with ORDER BY).
  void Normalize(bool UnderNot = false) override;

 private:
  TZelSqlSubQueryComparison(const TZelSqlSubQueryComparison& Source);
  // 100 for a result set, an index found or made on a stored result for
  // IN of a plain column; -1 for none.
  int16_t ChooseLookUpIndex() const;
  // The comparison becomes [NOT] EXISTS over its subquery, which gets the
  // comparison with the left operand as an outer reference in WHERE (or,
  // aggregated or DISTINCT, in HAVING), ANDed with what stood there.
  void RewriteIntoExists();

  bool FIsAll = false;
  std::shared_ptr<TZelSqlQuery> FSubQuery;
  TZelRelation* FSubResultSet = nullptr;
  int16_t FSubResultSetIndexNo = -1;
  // Set by SetNarrowedRecords: the records and the left column's accessor.
  const TZelFulltextResult* FNarrowedRecords = nullptr;
  const TZelAccessor* FNarrowedAccessor = nullptr;
};

class TZelSqlFulltextPredicate final : public TZelBooleanFactor {
 public:
  // Operator tcoContains.
  TZelSqlFulltextPredicate();
  ~TZelSqlFulltextPredicate() override;

  // The table the columns name (the first that names one); empty: the
  // primary relation of the context.
  const String& FullTextTableName() const { return FFullTextTable; }
  // A single empty entry means every column.
  const std::vector<String>& SearchColumnNames() const { return FSearchColumnNames; }
  // Appends the column. A column written without a table belongs to the
  // table the others name; columns naming two tables are refused when
  // prepared.
  void AddSearchColumn(const String& TableName, const String& ColumnName);
  TZelAccessor* Accessor() const { return FAccessor; }
  TZelFulltextResult* FulltextResult() const { return FFulltextResult.get(); }
  TZelFulltextResult* GetFulltextResult() const { return FFulltextResult.get(); }
  const std::vector<int16_t>& FullTextSearchColumns() const { return FSearchColumns; }
  // The relation index of the searched table's accessor; 0 unprepared.
  TZelRltnIdx GetRltnIdx() const;
  // The search expression computed now, as text; IsNull tells a null
  // value (which finds nothing) from an empty text.
  String GetFulltextExpression(bool* IsNull = nullptr);
  // Runs the search into the result, sized to the table's record count,
  // and gives the accessor a copy. A null expression finds nothing. The
  // table's negative answer is returned.
  int16_t Search();

  // "CONTAINS(expression IN (columns))"; a column reads back with its
  // table name in front when it was written with one, "*" for all.
  String GetSqlText() const override;
  String GetEasyText() const override;
  // True when the accessor's current record is a hit; only the searched
  // relation decides.
  void DoEvaluate(TZelRltnIdxSet& RltnIdxs, TZelTruthValue& Value) override;
  std::unique_ptr<TZelBooleanFactor> Clone() const override;
  // A table name equal to the alias (without regard to case) becomes the
  // internal name.
  void ReplaceAlias(const String& Alias, const String& InternalName) override;
  // Binds the accessor of the searched table and the column numbers:
  // ESqlCommand 50 for an unknown table or column, 187 for columns of two
  // tables. Tables up to level 3 search through their link tables, which
  // know no columns: their column list is not looked at.
  void Prepare(TVrcContext* Context, TZelPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OnCheckForOuterReference = {}) override;

 private:
  TZelSqlFulltextPredicate(const TZelSqlFulltextPredicate& Source);

  String FFullTextTable;
  std::vector<String> FSearchColumnNames;
  // The table each column was written with (empty: none).
  std::vector<String> FSearchColumnTables;
  TZelAccessor* FAccessor = nullptr;
  std::unique_ptr<TZelFulltextResult> FFulltextResult;
  std::vector<int16_t> FSearchColumns;
};

// Renames the alias on every search condition it visits; a subquery
// comparison sends it through its subquery so that outer references follow
// a renamed outer table.
class TZelReplaceOuterAliasVisitor : public TZelSyntaxNodeVisitor {
 public:
  TZelReplaceOuterAliasVisitor(const String& AAliasName, const String& AInternalName)
      : FAliasName(AAliasName), FInternalName(AInternalName) {}
  void PerformOperation(TZelSyntaxNode& Node) override;

 private:
  String FAliasName;
  String FInternalName;
};

namespace zel::sql {
// The node as a subquery comparison; none when it is another node. The class
// is final, so the node's exact type tells: a visitor asks this of every
// node of a tree, and a cast through the node's bases costs far more.
TZelSqlSubQueryComparison* AsSubQueryComparison(TZelSyntaxNode& Node);
// The subquery comparisons of a condition in walking order: through AND and
// OR chains and parenthesised factors, not into the subqueries themselves.
std::vector<TZelSqlSubQueryComparison*> SubQueryComparisons(TZelSearchCondition* Condition);
// Whether Condition holds a CONTAINS or a FULLTEXTRANK: the nodes only a
// command's full-text pre-search gives their answers.
bool HasFullText(TZelSearchCondition& Condition);
// The CONTAINS factors, not negated, that every row satisfying Condition
// satisfies: those of its top AND chain when it has no OR, and of
// parenthesised conditions standing in that chain alike.
std::vector<TZelSqlFulltextPredicate*> RequiredFulltextPredicates(TZelSearchCondition* Condition);
// Whether Condition is Factor alone, bare or in parentheses (never under a
// NOT): it holds exactly where Factor does.
bool ConditionIsFactor(const TZelSearchCondition* Condition, const TZelBooleanFactor* Factor);
// The subquery comparisons every row satisfying Condition satisfies, by the
// same rule.
std::vector<TZelSqlSubQueryComparison*> RequiredSubQueryComparisons(TZelSearchCondition* Condition);
}  // namespace zel::sql
