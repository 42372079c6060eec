// Subquery comparisons and full-text predicates. A subquery comparison
// reads the result its sub-command produced: IN looks the left value up in
// an order of that result, EXISTS counts its rows, and every other
// comparison is rewritten into a correlated EXISTS. CONTAINS reads the hits
// its command's full-text pre-search left in its result.
#include "engine/language/sql/ZelSqlPredicates.h"

#include <typeinfo>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/language/sql/ZelKeyLookup.h"
#include "engine/language/sql/ZelQueryExecPlan.h"
#include "engine/storage/files/ZelIndexFile.h"
#include "engine/language/sql/ZelResultSet.h"
#include "engine/language/sql/ZelSqlCalculations.h"
#include "engine/language/sql/ZelSqlFunctions.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/accessors/ZelAccessorSet.h"
#include "engine/storage/catalog/ZelRelationList.h"
#include "engine/language/procedural/VrcContext.h"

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

void TZelSqlSubQueryComparison::DoEvaluate(TZelRltnIdxSet& RltnIdxs, TZelTruthValue& Value) {
  // Every relation may have decided: the subquery reads whatever the outer
  // row holds.
  // (Byte by byte: a correlated subquery's comparison runs for every outer
  // row.)
  static_assert(TZelCatalog::kMaxRltnIdx == 254 && sizeof(RltnIdxs.Bytes) == 32);
  RltnIdxs.Bytes[0] |= 0xFE;
  for (size_t i = 1; i < 31; ++i) RltnIdxs.Bytes[i] = 0xFF;
  RltnIdxs.Bytes[31] |= 0x7F;
  if (FNarrowedRecords) {
    // The result the records were found in is taken as this reading's own,
    // as the look-up would take it: a result read again later (a sort asked
    // for afterwards) keeps it instead of running the subquery anew.
    if (FSubQuery->MustRecalc()) FSubQuery->Recalc();
    const int32_t recordNo = FNarrowedAccessor->RecordNo();
    if (recordNo > 0 && FNarrowedRecords->IsIncluded(recordNo)) {
      Value = tvTrue;
      return;
    }
  }
  if (!FSubQuery || !FSubResultSet || (FComparisonOperator != tcoIn && FComparisonOperator != tcoExists))
    RaiseNotSupported(u"sub-query comparison");
  // The outer row may have moved without a plan asking (a HAVING evaluated
  // while grouping, an UPDATE's rows): its values are taken afresh, and a
  // correlated subquery runs again only when one of them changed.
  if (TZelSqlCommand* parent = FSubQuery->ParentCommand()) parent->UpdateOuterReferences();
  if (FSubQuery->MustRecalc()) FSubQuery->Recalc();
  bool holds;
  if (FComparisonOperator == tcoExists) {
    holds = FSubResultSet->GetRecordCount() > 0;
  } else {
    const TZelDataType* type = FExpressionLeft->DataType();
    zel::TZelValueGuard left(type);
    FExpressionLeft->Calculate(left.Value);
    if (type->IsNull(left.Value)) {
      Value = tvUnknown;
      return;
    }
    zel::sql::TZelKeyLookup lookup(*FSubResultSet, FSubResultSetIndexNo);
    lookup.Begin();
    holds = lookup.Put(1, left.Value, type) && lookup.Occurs();
  }
  Value = holds != FIsNot ? tvTrue : tvFalse;
}

void TZelSqlSubQueryComparison::Prepare(TVrcContext* Context, TZelPrepareOptions Options,
                                        const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  // A comparison whose subquery does not run as a sub-command (a copy left
  // in a tree that is never evaluated, as a DELETE's own condition) has
  // nothing to read: it stays as written.
  if (!FSubResultSet || !FSubQuery) return;
  TZelBooleanFactor::Prepare(Context, Options, OnCheckForOuterReference);
  FSubResultSetIndexNo = ChooseLookUpIndex();
  // Only this comparison reads the result, once per outer row.
  if (auto* resultSet = dynamic_cast<TZelResultSet*>(FSubResultSet); resultSet && FSubResultSetIndexNo >= 0)
    resultSet->SetKeepsSearchKeys(true);
  if (FSubResultSetIndexNo >= 0) return;
  if (FComparisonOperator != tcoExists) RewriteIntoExists();
  // Only whether a row exists matters.
  if (auto* resultSet = dynamic_cast<TZelResultSet*>(FSubResultSet)) resultSet->SetTopCount(1);
}

TZelRltnIdx TZelSqlSubQueryComparison::LeftColumnRltnIdx() const {
  const TZelSimpleFactor* column = zel::sql::LoneColumn(FExpressionLeft.get());
  return column ? column->Accessor()->RltnIdx() : TZelRltnIdx(0);
}

namespace {

// Integer columns: their keys order values exactly as the look-up compares
// them, so equal keys are equal values.
bool ProbesByKey(int16_t ColumnType) {
  return ColumnType == zel::ctByte || ColumnType == zel::ctSmallInt || ColumnType == zel::ctInteger ||
         ColumnType == zel::ctBigInt;
}

// An index of Relation whose first level is Column (none: -1).
int16_t IndexLeadingWith(TZelRelation& Relation, int16_t Column) {
  for (int no = Relation.GetFirstIndexNo(); no <= Relation.GetLastIndexNo(); ++no) {
    if (!Relation.CheckIndexOpen(TZelIndexNo(no), false)) continue;
    const TZelSortDef* def = Relation.GetIndexFile(TZelIndexNo(no))->IndexDef();
    if (def && !def->IsCalculated && def->LevelCount >= 1 && def->Items[0].ColumnNo == Column) return int16_t(no);
  }
  return -1;
}

// The rows of a sub result in their order, each as its record image: a
// result set's read straight into a buffer (the rows of a reading are
// steady under its locks, and the set reads the base records ahead as an
// accessor would have it), another relation's through an accessor.
class TSubResultRows {
 public:
  explicit TSubResultRows(TZelRelation& Relation) : FRows(TZelResultSet::Of(&Relation)) {
    if (FRows)
      FRecord.assign(size_t(std::max(Relation.GetRecordSize(), 1)), 0);
    else
      FAccessor = std::make_unique<TZelAccessor>(&Relation, u"IN_Probe");
  }
  // 0 on the next row (the first at the first call), -19 past the last,
  // else the failure of the step. Unread is the row's read error (a base
  // record that cannot be read), 0 when it was read or failed only in a
  // calculation, whose column then reads as null.
  int16_t Next(int16_t& Unread) {
    Unread = 0;
    if (!FRows) {
      const int16_t r = FStarted ? FAccessor->Next() : FAccessor->First();
      FStarted = true;
      if (r == 0) Unread = ReadRowImage(*FAccessor);
      return r;
    }
    if (FRowNo >= FRows->GetRecordCount()) return -zel::err::kRecordNotFound;
    if (FRows->ReadRecord(++FRowNo, FRecord.data()) < 0) Unread = FRows->ReadBaseRecords();
    return 0;
  }
  const uint8_t* Record() { return FRows ? FRecord.data() : FAccessor->RecordPtr(); }

 private:
  TZelResultSet* FRows;
  std::vector<uint8_t> FRecord;
  std::unique_ptr<TZelAccessor> FAccessor;
  bool FStarted = false;
  int32_t FRowNo = 0;
};

// The whole number an index entry holds for Column, its first level: the
// key part is the column's stored bytes, so no record is read for it (a
// record the reading never needs, that might not read, is left alone).
// False for a null, for a part that is not the whole column, and below
// level 4, where a key does not keep the column's null byte.
bool EntryWholeNumber(TZelRelation& Relation, TZelIndexNo IndexNo, const TZelLongIndexInfo& Entry, int16_t Column,
                      int32_t& Value) {
  int32_t at = -1;
  if (Relation.FindIndexField(Column, IndexNo, at) != 1 || at != 0) return false;
  const bool nullByte = Relation.GetHasNullByte(Column);
  if (Relation.GetLevel() <= 3 && nullByte) return false;
  return ReadFieldInt32(Entry.Key, 0, Relation.GetFieldSize(Column), Value, Relation.GetLevel(), nullByte);
}

}  // namespace

bool TZelSqlSubQueryComparison::MarkLeftRecords(TZelAccessor& Accessor, TZelFulltextResult& Records) {
  if (FComparisonOperator != tcoIn || FIsNot || !FSubQuery || !FSubResultSet || FSubResultSetIndexNo < 0) return false;
  const TZelSimpleFactor* column = zel::sql::LoneColumn(FExpressionLeft.get());
  if (!column || column->Accessor()->RltnIdx() != Accessor.RltnIdx() || FSubQuery->IsCorrelated()) return false;
  TZelRelation& relation = *Accessor.Relation();
  const int16_t columnNo = column->FieldNo();
  if (columnNo > relation.GetColumnCount() || FSubResultSet->GetColumnCount() < 1) return false;
  const TZelColumnDef& subColumn = *FSubResultSet->GetColumnDef(1);
  if (!ProbesByKey(relation.GetColumnDef(columnNo)->DataType->ColumnType()) ||
      !ProbesByKey(subColumn.DataType->ColumnType()))
    return false;
  // A probe costs a descent of the index: with about as many values as
  // records, reading every record is cheaper.
  const int32_t count = relation.GetRecordCount();
  const int32_t records = std::max(count, relation.GetLastRecordNo());
  if (int64_t(FSubResultSet->GetRecordCount()) * 8 > int64_t(records)) return false;
  // The set has a bit for every record number: a table numbered by record
  // ids far beyond its count reads its few records instead.
  if (!zel::sql::RecordSetPays(records, count)) return false;
  const int16_t indexNo = IndexLeadingWith(relation, columnNo);
  if (indexNo < 0) return false;
  zel::sql::TZelKeyLookup key(relation, indexNo);
  if (!key.KeyDef()) return false;

  Records.Clear();
  Records.SetMaxRecordCount(records);
  TSubResultRows values(*FSubResultSet);
  const TZelDataType* type = TZelDataType::GetVariableType(subColumn.DataType);
  zel::TZelValueGuard value(type);
  zel::TZelValueGuard last(type);
  bool hasLast = false;
  Accessor.SetAccess(TZelSortNo(indexNo), false);
  // The keys bounding the entries of one value, and those of the value
  // before it (the accessor's own work keys are its scratch while it
  // steps).
  // Each of the index's entry size (only that much of a key is written or
  // read), rounded up so that the next starts aligned.
  TZelIndexFile& file = *relation.GetIndexFile(TZelIndexNo(indexNo));
  const size_t entry = (size_t(std::max<int32_t>(file.IndSize(), 8)) + 7) & ~size_t(7);
  std::vector<uint8_t> keys(3 * entry, 0);
  auto* lower = reinterpret_cast<TZelLongIndexInfo*>(keys.data());
  auto* upper = reinterpret_cast<TZelLongIndexInfo*>(keys.data() + entry);
  auto* lastUpper = reinterpret_cast<TZelLongIndexInfo*>(keys.data() + 2 * entry);
  // Compared as the tree orders them.
  const auto less = [&relation, &file](const TZelLongIndexInfo& X, const TZelLongIndexInfo& Y) {
    bool unique = true;
    return file.EntryLess(&X, &Y, 0, unique, relation.GeneralIndexLess());
  };
  // The sub result comes in the order of its values, so their entries
  // mostly come in the index's order: the accessor walks on from one
  // value's entries to the next value's (a value below the entry it stands
  // on has none) and descends the index again only for a value out of that
  // order or behind more entries than a descent costs in steps.
  constexpr int kStepsForADescent = 8;
  bool walking = false;
  int16_t found = -19;
  // Only the columns of the key's first level change from value to value.
  key.Begin();
  int16_t unread = 0;
  int16_t r = values.Next(unread);
  // 32-bit whole numbers on both sides (the usual key) are read, told
  // apart and keyed as numbers, without value records.
  const bool wholeNumbers =
      subColumn.DataType->ColumnType() == zel::ctInteger && relation.GetDataType(columnNo) == zel::ctInteger;
  int32_t number = 0;
  int32_t lastNumber = 0;
  // After a whole number's entries were walked in an ascending index, the
  // walk stands on the first entry above them (or past the last): a greater
  // value below that entry's own has no entries and is not keyed. The
  // entry's value is read from the entry once, when a value asks.
  const bool skipsBetween = wholeNumbers && !key.KeyDef()->Items[0].Descending;
  bool walked = false;
  int32_t walkedNumber = 0;
  enum { landingUnread, landingHeld, landingUnknown } landing = landingUnread;
  int32_t landingNumber = 0;
  for (; r == 0; r = values.Next(unread)) {
    if (unread < 0) break;
    // A null matches nothing; the result's order puts equal values side by
    // side.
    if (wholeNumbers) {
      if (!FSubResultSet->GetInt32(values.Record(), 1, number) || (hasLast && number == lastNumber)) continue;
      lastNumber = number;
      hasLast = true;
      if (walked && number > walkedNumber) {
        if (found != 0) continue;
        if (landing == landingUnread) {
          landing = EntryWholeNumber(relation, TZelIndexNo(indexNo), *Accessor.CurrentIndexInfoPtr(), columnNo,
                                     landingNumber)
                        ? landingHeld
                        : landingUnknown;
        }
        if (landing == landingHeld && number < landingNumber) continue;
      }
      key.PutWholeNumber(columnNo, number);
    } else {
      if (FSubResultSet->GetValue(values.Record(), 1, value.Value, type) < 0) break;
      if (type->IsNull(value.Value)) continue;
      if (hasLast &&
          TZelDataType::Compare(value.Value, type, last.Value, type, subColumn.StrCmpOptions()) == zel::cmpEqual)
        continue;
      type->Assign(last.Value, value.Value, type);
      hasLast = true;
      // A value the column cannot hold is in no record.
      if (!key.Put(columnNo, value.Value, type)) continue;
    }
    key.LeadingRange(1, *lower, *upper);
    bool walk = walking && less(*lastUpper, *lower);
    for (int steps = 0; walk && found == 0 && less(*Accessor.CurrentIndexInfoPtr(), *lower); ++steps) {
      if (steps == kStepsForADescent) walk = false;
      else found = Accessor.Next();
    }
    if (!walk) {
      // No upper bound: the walk goes on past this value's entries.
      Accessor.SetRange(TZelIndexNo(indexNo), lower, nullptr);
      found = Accessor.First();
      walking = true;
    }
    for (; found == 0 && !less(*upper, *Accessor.CurrentIndexInfoPtr()); found = Accessor.Next())
      Records.AppendReference(Accessor.RecordNo(), 0);
    if (found != 0 && found != -19) break;
    walked = skipsBetween;
    walkedNumber = number;
    landing = landingUnread;
    std::swap(upper, lastUpper);
  }
  const bool read = r == -19;
  Accessor.ClearRange();
  // A row that cannot be read ends the query with its read error: the
  // records of its value would be left out.
  CheckResult(unread);
  return read;
}

void TZelSqlSubQueryComparison::SetNarrowedRecords(const TZelFulltextResult* Records) {
  const TZelSimpleFactor* column = Records ? zel::sql::LoneColumn(FExpressionLeft.get()) : nullptr;
  FNarrowedAccessor = column ? column->Accessor() : nullptr;
  FNarrowedRecords = FNarrowedAccessor ? Records : nullptr;
}

int16_t TZelSqlSubQueryComparison::ChooseLookUpIndex() const {
  if (FComparisonOperator != tcoIn) return -1;
  // A result set keeps its rows in the order of its first column.
  if (dynamic_cast<TZelResultSet*>(FSubResultSet)) return 100;
  if (!zel::sql::LoneColumn(FExpressionLeft.get()) || FSubResultSet->GetColumnCount() < 1) return -1;
  const TZelColumnDef& column = *FSubResultSet->GetColumnDef(1);
  if (!TZelRelation::CanIndexColumnType(column.ColumnType())) return -1;
  TZelSortDef definition(u"IN Sort Order");
  definition.AddLevel(1, uint8_t(column.ColumnType()), column.Size, false);
  if ((column.ColumnType() == zel::ctString || column.ColumnType() == zel::ctWideString) &&
      FSubResultSet->GetLevel() > 5)
    definition.IsVarSize = true;
  definition.SetSize(CalcIndexInfoSize(definition, FSubResultSet->GetLevel()));
  bool reverse = false;
  const TZelSortNo index = FSubResultSet->FindIndex(definition, TZelIndexFindOptions{tifoCreate, tifoNoReverse}, reverse);
  return index >= 0 && index < 100 ? int16_t(index) : int16_t(-1);
}

void TZelSqlSubQueryComparison::RewriteIntoExists() {
  TZelSqlSelectExpression* select =
      FSubQuery->TableExpression() ? FSubQuery->TableExpression()->SelectExpression() : nullptr;
  if (!select || select->SelectElementCount() < 1 || !select->GetSelectElement(0)->ScalarExpression() ||
      !FExpressionLeft)
    RaiseNotSupported(u"sub-query comparison");
  TZelComparisonOperator op;
  switch (FComparisonOperator) {
    case tcoIn:
      op = tcoEqual;
      break;
    case tcoEqual:
    case tcoUnequal:
    case tcoLess:
    case tcoLessOrEqual:
    case tcoGreater:
    case tcoGreaterOrEqual:
      op = MirroredComparisonOperator(FComparisonOperator);
      break;
    default:
      op = tcoNone;
  }
  // x > ALL S holds when no row of S has s >= x.
  if (FIsAll) {
    op = NegatedComparisonOperator(op);
    FIsNot = !FIsNot;
  }
  auto factor = std::make_unique<TZelBooleanFactor>();
  factor->SetExpressionLeft(select->GetSelectElement(0)->ScalarExpression()->Clone());
  factor->SetComparisonOperator(op);
  std::unique_ptr<TZelExpression> outer = std::move(FExpressionLeft);
  outer->ConvertColumnsToOuterRefs();
  factor->SetExpressionRight(std::move(outer));
  SetComparisonOperator(tcoExists);
  FIsAll = false;

  const bool grouped = select->IsAggregated() || select->IsDistinct();
  std::unique_ptr<TZelSearchCondition> old = grouped ? select->ExtractHavingCondition() : select->ExtractSearchCondition();
  std::unique_ptr<TZelBooleanTerm> rest;
  if (old) rest = TZelBooleanTerm::CreateSimple(TZelBooleanFactor::CreateSearchCondition(std::move(old), false));
  auto condition = TZelSearchCondition::CreateSimple(std::make_unique<TZelBooleanTerm>(std::move(factor), std::move(rest)));
  if (grouped)
    select->SetHavingCondition(std::move(condition));
  else
    select->SetSearchCondition(std::move(condition));
}

void TZelSqlSubQueryComparison::ReplaceAlias(const String& Alias, const String& InternalName) {
  TZelBooleanFactor::ReplaceAlias(Alias, InternalName);
  if (!FSubQuery) return;
  // A table the subquery names under the same alias hides the outer one.
  for (const String& own : zel::sql::SplitNameList(FSubQuery->GetAliasList()))
    if (CompareTextCollated(own, Alias) == 0) return;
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
      FSearchColumnTables(Source.FSearchColumnTables),
      FAccessor(Source.FAccessor),
      FFulltextResult(Source.FFulltextResult ? Source.FFulltextResult->Clone() : nullptr),
      FSearchColumns(Source.FSearchColumns) {}

TZelSqlFulltextPredicate::~TZelSqlFulltextPredicate() = default;

std::unique_ptr<TZelBooleanFactor> TZelSqlFulltextPredicate::Clone() const {
  return std::unique_ptr<TZelBooleanFactor>(new TZelSqlFulltextPredicate(*this));
}

void TZelSqlFulltextPredicate::AddSearchColumn(const String& TableName, const String& ColumnName) {
  FSearchColumnNames.push_back(ColumnName);
  FSearchColumnTables.push_back(TableName);
  // One predicate searches one table: the first table named is it, and a
  // second one is refused when the predicate is prepared.
  if (FFullTextTable.empty()) FFullTextTable = TableName;
}

TZelRltnIdx TZelSqlFulltextPredicate::GetRltnIdx() const { return FAccessor ? FAccessor->RltnIdx() : 0; }

String TZelSqlFulltextPredicate::GetSqlText() const {
  String columns;
  for (size_t i = 0; i < FSearchColumnNames.size(); ++i) {
    if (i > 0) columns += u", ";
    // A column written without a table belongs to the predicate's.
    const String& own = i < FSearchColumnTables.size() ? FSearchColumnTables[i] : String();
    const String& table = own.empty() ? FFullTextTable : own;
    if (!table.empty()) columns += zel::sql::SqlName(table) + u".";
    columns += FSearchColumnNames[i].empty() ? String(u"*") : zel::sql::SqlName(FSearchColumnNames[i]);
  }
  return String(FIsNot ? u"NOT " : u"") + u"CONTAINS(" + (FExpressionLeft ? FExpressionLeft->SqlText() : String()) +
         u" IN (" + columns + u"))";
}

String TZelSqlFulltextPredicate::GetEasyText() const { return u"<Not yet implemented>"; }

void TZelSqlFulltextPredicate::DoEvaluate(TZelRltnIdxSet& RltnIdxs, TZelTruthValue& Value) {
  if (!FAccessor || !FFulltextResult) RaiseNotSupported(u"CONTAINS");
  IncludeRltnIdx(RltnIdxs, FAccessor->RltnIdx());
  const bool hit = FFulltextResult->IsIncluded(FAccessor->RecordNo());
  Value = hit != FIsNot ? tvTrue : tvFalse;
}

void TZelSqlFulltextPredicate::Prepare(TVrcContext* Context, TZelPrepareOptions Options,
                                       const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  FOptions = Options;
  if (FExpressionLeft) FExpressionLeft->Prepare(Context, Options, OnCheckForOuterReference);
  for (const String& table : FSearchColumnTables)
    if (!table.empty() && CompareTextCollated(table, FFullTextTable) != 0)
      RaiseNotSupported(u"CONTAINS over several tables");
  TZelAccessorSet* set =
      Context != nullptr && Context->AccessorSet() != nullptr ? Context->AccessorSet()->ZelAccessorSet() : nullptr;
  // Outside a statement there are no tables to search.
  if (!set) RaiseNotSupported(u"CONTAINS");
  TZelRltnIdx rltnIdx = set->PrimaryRltnIdx();
  if (!FFullTextTable.empty()) {
    rltnIdx = set->Catalog() ? set->Catalog()->FindRltnIdx(FFullTextTable) : 0;
    if (rltnIdx <= 0 || !set->GetAccessor(rltnIdx))
      throw ESqlCommand(zel::err::kUnknownIdentifier, {os::FormatArg(FFullTextTable)});
  }
  FAccessor = rltnIdx > 0 ? set->GetAccessor(rltnIdx) : nullptr;
  if (!FAccessor) throw ESqlCommand(zel::err::kUnknownIdentifier, {os::FormatArg(FFullTextTable)});
  TZelRelation& relation = *FAccessor->Relation();
  FSearchColumns.clear();
  const bool all = FSearchColumnNames.empty() || (FSearchColumnNames.size() == 1 && FSearchColumnNames[0].empty());
  if (!all && relation.GetLevel() > 3)
    for (const String& name : FSearchColumnNames) {
      const int16_t column = name.empty() ? int16_t(0) : relation.FindColumn(name, false);
      if (column <= 0) throw ESqlCommand(zel::err::kUnknownIdentifier, {os::FormatArg(name.empty() ? u"*" : name)});
      FSearchColumns.push_back(column);
    }
  // One result, filled by each search and read by each evaluation; a copy
  // of a searched predicate keeps the hits it was given.
  if (!FFulltextResult) FFulltextResult = std::make_unique<TZelFulltextResult>(relation.GetRecordCount());
}

String TZelSqlFulltextPredicate::GetFulltextExpression(bool* IsNull) {
  if (IsNull) *IsNull = true;
  if (!FExpressionLeft) return String();
  const TZelDataType* type = FExpressionLeft->DataType();
  if (!type) return String();
  zel::TZelValueGuard value(type);
  FExpressionLeft->Calculate(value.Value);
  if (type->IsNull(value.Value)) return String();
  if (IsNull) *IsNull = false;
  // A number or date searches the text it reads as.
  if (type->AsStringType()) return TZelDataType::GetWideString(type, value.Value);
  String text;
  type->ConvertToString(value.Value, text);
  return text;
}

int16_t TZelSqlFulltextPredicate::Search() {
  if (!FAccessor) RaiseNotSupported(u"CONTAINS");
  TZelRelation& relation = *FAccessor->Relation();
  bool isNull = true;
  const String text = GetFulltextExpression(&isNull);
  // Sized for the records the table holds now: a prepared query run again
  // after appends finds the new records.
  if (!FFulltextResult) FFulltextResult = std::make_unique<TZelFulltextResult>(0);
  FFulltextResult->Clear();
  FFulltextResult->SetMaxRecordCount(std::max(relation.GetRecordCount(), relation.GetLastRecordNo()));
  if (!isNull) {
    // Mode 1: a link-table search (level 3 and below) puts its hits in;
    // the table's own indexes always do.
    if (const int16_t r = relation.SearchFullText(FSearchColumns, text, FFulltextResult.get(), 1, nullptr); r < 0)
      return r;
  }
  FAccessor->AddFullTextResult(FFulltextResult->Clone());
  return 0;
}

void TZelSqlFulltextPredicate::ReplaceAlias(const String& Alias, const String& InternalName) {
  TZelBooleanFactor::ReplaceAlias(Alias, InternalName);
  if (!FFullTextTable.empty() && CompareTextCollated(FFullTextTable, Alias) == 0) FFullTextTable = InternalName;
  for (String& table : FSearchColumnTables)
    if (!table.empty() && CompareTextCollated(table, Alias) == 0) table = InternalName;
}

// ---- visitor ----------------------------------------------------------------------------------

void TZelReplaceOuterAliasVisitor::PerformOperation(TZelSyntaxNode& Node) {
  if (auto* condition = dynamic_cast<TZelSearchCondition*>(&Node)) condition->ReplaceAlias(FAliasName, FInternalName);
}

namespace zel::sql {

TZelSqlSubQueryComparison* AsSubQueryComparison(TZelSyntaxNode& Node) {
  // The class is final: an exact type match is the whole test.
  return typeid(Node) == typeid(TZelSqlSubQueryComparison) ? static_cast<TZelSqlSubQueryComparison*>(&Node) : nullptr;
}

std::vector<TZelSqlSubQueryComparison*> SubQueryComparisons(TZelSearchCondition* Condition) {
  class Collector : public TZelSyntaxNodeVisitor {
   public:
    void PerformOperation(TZelSyntaxNode& Node) override {
      if (auto* comparison = AsSubQueryComparison(Node)) Found.push_back(comparison);
    }
    std::vector<TZelSqlSubQueryComparison*> Found;
  } collector;
  if (Condition) Condition->TraverseDepthFirst(collector);
  return std::move(collector.Found);
}

bool HasFullText(TZelSearchCondition& Condition) {
  // The nodes the full-text visitor acts on.
  class TFulltextFinder : public TZelSyntaxNodeVisitor {
   public:
    void PerformOperation(TZelSyntaxNode& Node) override {
      if (Found) return;
      // The predicate's class is final: its exact type tells (see
      // AsSubQueryComparison).
      // Only a function node is asked its class: most nodes are none.
      if (typeid(Node) == typeid(TZelSqlFulltextPredicate))
        Found = true;
      else if (TZelFunction* call = Node.AsFunction())
        if (auto* function = dynamic_cast<TSqlStdFunction*>(call)) Found = function->SqlFunction() == sftFullTextRank;
    }
    bool Found = false;
  } finder;
  Condition.TraverseDepthFirst(finder);
  return finder.Found;
}

namespace {

template <class TFactor>
void CollectRequired(TZelSearchCondition* Condition, std::vector<TFactor*>& Found) {
  if (!Condition || Condition->SearchCondition()) return;
  for (TZelBooleanTerm* term = Condition->BooleanTerm(); term; term = term->BooleanTerm()) {
    TZelBooleanFactor* factor = term->BooleanFactor();
    if (!factor || factor->IsNot()) continue;
    if (factor->SearchCondition()) CollectRequired(factor->SearchCondition(), Found);
    else if (auto* wanted = dynamic_cast<TFactor*>(factor)) Found.push_back(wanted);
  }
}

}  // namespace

std::vector<TZelSqlFulltextPredicate*> RequiredFulltextPredicates(TZelSearchCondition* Condition) {
  std::vector<TZelSqlFulltextPredicate*> found;
  CollectRequired(Condition, found);
  return found;
}

bool ConditionIsFactor(const TZelSearchCondition* Condition, const TZelBooleanFactor* Factor) {
  while (Condition && !Condition->SearchCondition()) {
    const TZelBooleanTerm* term = Condition->BooleanTerm();
    const TZelBooleanFactor* only = term && !term->BooleanTerm() ? term->BooleanFactor() : nullptr;
    if (!only || only->IsNot()) return false;
    if (only == Factor) return true;
    Condition = only->SearchCondition();
  }
  return false;
}

std::vector<TZelSqlSubQueryComparison*> RequiredSubQueryComparisons(TZelSearchCondition* Condition) {
  std::vector<TZelSqlSubQueryComparison*> found;
  CollectRequired(Condition, found);
  return found;
}

}  // namespace zel::sql
