// Subquery comparisons and full-text predicates: what parsing, optimising
// and printing need. Their evaluation runs over result sets; until those
// exist, preparing either predicate is refused with engine error 187.
#include "engine/language/sql/ZelSqlPredicates.h"

#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/catalog/ZelRelationList.h"

namespace {

[[noreturn]] void RaiseNotSupported(const String& What) {
  throw EZelEngine(zel::err::kNotSupported, {os::FormatArg(What)});
}

}  // namespace

// ---- subquery comparison ------------------------------------------------------------------------

TZelSqlSubQueryComparison::TZelSqlSubQueryComparison() = default;

TZelSqlSubQueryComparison::TZelSqlSubQueryComparison(const TZelSqlSubQueryComparison& Source)
    : TZelBooleanFactor(Source),
      FIsAll(Source.FIsAll),
      FSubQuery(Source.FSubQuery),
      FSubResultSet(Source.FSubResultSet),
      FSubResultSetIndexNo(Source.FSubResultSetIndexNo) {}

TZelSqlSubQueryComparison::~TZelSqlSubQueryComparison() = default;

std::unique_ptr<TZelBooleanFactor> TZelSqlSubQueryComparison::Clone() const {
  return std::unique_ptr<TZelBooleanFactor>(new TZelSqlSubQueryComparison(*this));
}

void TZelSqlSubQueryComparison::ReplaceSubSelect(TZelCatalog* Catalog, const String& TableName) {
  FSubResultSet = Catalog != nullptr ? Catalog->FindRelation(TableName) : nullptr;
}

String TZelSqlSubQueryComparison::GetSqlText() const {
  const String query = FSubQuery && FSubQuery->TableExpression() ? FSubQuery->TableExpression()->GetSqlText() : String();
  String text = FIsNot ? u"NOT " : u"";
  if (FComparisonOperator == tcoExists) return text + u"Exists(" + query + u") ";
  const String left = FExpressionLeft ? FExpressionLeft->SqlText() : String();
  if (FComparisonOperator == tcoIn) return text + left + u" IN (" + query + u") ";
  // A quantified comparison reads back as written (SOME as ANY).
  return text + left + u" " + ComparisonOperatorSqlText(FComparisonOperator) + (FIsAll ? u" ALL (" : u" ANY (") +
         query + u") ";
}

String TZelSqlSubQueryComparison::GetEasyText() const { return u"NOT YET IMPLEMENTED"; }

void TZelSqlSubQueryComparison::DoEvaluate(TZelRltnIdxSet&, TZelTruthValue&) {
  RaiseNotSupported(u"sub-query comparison");
}

void TZelSqlSubQueryComparison::Prepare(TVrcContext*, TZelPrepareOptions, const TCheckForOuterReferenceEvent&) {
  RaiseNotSupported(u"sub-query comparison");
}

void TZelSqlSubQueryComparison::ReplaceAlias(const String& Alias, const String& InternalName) {
  TZelBooleanFactor::ReplaceAlias(Alias, InternalName);
  if (!FSubQuery) return;
  TZelReplaceOuterAliasVisitor visitor(Alias, InternalName);
  FSubQuery->TraverseDepthFirst(visitor);
}

void TZelSqlSubQueryComparison::Normalize(bool UnderNot) {
  TZelBooleanFactor::Normalize(UnderNot);
  if (FSubQuery) FSubQuery->Optimize();
  if (FComparisonOperator == tcoEqual && !FIsAll) FComparisonOperator = tcoIn;
  if (FComparisonOperator != tcoIn || !FSubQuery) return;
  // A subquery normalised before (a join condition is optimised when parsed
  // and again with its query) already holds the sort this step gives it.
  if (FSubQuery->OrderedForLookUp()) return;
  TZelSqlSortSpecificationList& order = FSubQuery->SortOrder();
  if (order.GetCount() > 0) {
    const TZelSqlSelectExpression* select =
        FSubQuery->TableExpression() ? FSubQuery->TableExpression()->SelectExpression() : nullptr;
    if (select != nullptr && select->TopCount() > 0) RaiseNotSupported(u"TOP in sub-query");
    order.Clear();
  }
  // The look-ups of IN read the result in the order of its first column.
  order.Add(std::make_unique<TZelSqlSortSpecification>(u"1", true));
  FSubQuery->SetOrderedForLookUp(true);
}

// ---- full-text predicate ------------------------------------------------------------------------

TZelSqlFulltextPredicate::TZelSqlFulltextPredicate() { FComparisonOperator = tcoContains; }

TZelSqlFulltextPredicate::TZelSqlFulltextPredicate(const TZelSqlFulltextPredicate& Source)
    : TZelBooleanFactor(Source),
      FFullTextTable(Source.FFullTextTable),
      FSearchColumnNames(Source.FSearchColumnNames),
      FAccessor(Source.FAccessor),
      FFulltextResult(Source.FFulltextResult ? Source.FFulltextResult->Clone() : nullptr),
      FSearchColumns(Source.FSearchColumns) {}

TZelSqlFulltextPredicate::~TZelSqlFulltextPredicate() = default;

std::unique_ptr<TZelBooleanFactor> TZelSqlFulltextPredicate::Clone() const {
  return std::unique_ptr<TZelBooleanFactor>(new TZelSqlFulltextPredicate(*this));
}

void TZelSqlFulltextPredicate::AddSearchColumn(const String& TableName, const String& ColumnName) {
  FSearchColumnNames.push_back(ColumnName);
  FFullTextTable = TableName;
}

String TZelSqlFulltextPredicate::GetSqlText() const {
  // The columns are written out so that the text reads back: each with the
  // predicate's table in front when it has one.
  String columns;
  for (size_t i = 0; i < FSearchColumnNames.size(); ++i) {
    if (i > 0) columns += u", ";
    if (!FFullTextTable.empty()) columns += zel::sql::SqlName(FFullTextTable) + u".";
    columns += FSearchColumnNames[i].empty() ? String(u"*") : zel::sql::SqlName(FSearchColumnNames[i]);
  }
  return String(FIsNot ? u"NOT " : u"") + u"CONTAINS(" + (FExpressionLeft ? FExpressionLeft->SqlText() : String()) +
         u" IN (" + columns + u"))";
}

String TZelSqlFulltextPredicate::GetEasyText() const { return u"<Not yet implemented>"; }

void TZelSqlFulltextPredicate::DoEvaluate(TZelRltnIdxSet&, TZelTruthValue&) { RaiseNotSupported(u"CONTAINS"); }

void TZelSqlFulltextPredicate::Prepare(TVrcContext*, TZelPrepareOptions, const TCheckForOuterReferenceEvent&) {
  RaiseNotSupported(u"CONTAINS");
}

void TZelSqlFulltextPredicate::ReplaceAlias(const String& Alias, const String& InternalName) {
  TZelBooleanFactor::ReplaceAlias(Alias, InternalName);
  if (!FFullTextTable.empty() && CompareTextCollated(FFullTextTable, Alias) == 0) FFullTextTable = InternalName;
}

// ---- visitor ----------------------------------------------------------------------------------

void TZelReplaceOuterAliasVisitor::PerformOperation(TZelSyntaxNode& Node) {
  if (auto* condition = dynamic_cast<TZelSearchCondition*>(&Node)) condition->ReplaceAlias(FAliasName, FInternalName);
}
