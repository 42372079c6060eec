// The writing commands: INSERT, UPDATE and DELETE over the write command's
// target table.
//
// SQL text comes from users: a target that is not open yet must be a plain
// name inside the database, as for the schema commands.
#include <typeinfo>

#include "engine/foundation/ZelSorter.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/language/sql/ZelEntrySorter.h"
#include "engine/language/sql/ZelRecordCopy.h"
#include "engine/language/sql/ZelResultSet.h"
#include "engine/language/sql/ZelSqlCalculations.h"
#include "engine/language/sql/ZelSqlCommandWrite.h"
#include "engine/language/sql/ZelSqlPredicates.h"
#include "engine/language/sql/ZelStatement.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/accessors/ZelAccessorSet.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/files/ZelIndexFile.h"
#include "engine/storage/tables/ZelRelation.h"
#include "engine/storage/tables/ZelRelationReadLock.h"
#include "engine/storage/trees/ZelBTree.h"

namespace zel::sql {


// ---- the write command ----------------------------------------------------------------------

int16_t TZelWriteCommand::SetupContext() {
  TZelServices* services = FCatalog->Services();
  const String name = FSqlCommand->TableName();
  TZelRltnIdx target = FCatalog->FindRltnIdx(name);
  if (target <= 0) {
    if (!IsPlainTableName(name)) return services->SetLastError(err::kInvalidTableOrIndexName, {name});
    uint16_t rights = TZelCatalog::kRightsAll;
    if (FCatalog->DeepFlush()) rights |= TZelCatalog::kRightDeepFlush;
    if (FCatalog->Exclusive()) rights |= TZelCatalog::kRightExclusive;
    target = FCatalog->TryOpenTable(TablePathInDatabase(*FCatalog, name), String(), rights, true, true);
    // An open that finds nothing answers 0: that is no table to write.
    if (target == 0) return services->SetLastError(err::kTableNotFound, {name});
    if (target < 0) return int16_t(target);
  }
  CreateContext();
  auto accessor = std::make_unique<TZelAccessor>(FCatalog->GetRelation(target), u"WriteCommand_Base");
  FTarget = accessor.get();
  GetAccessors()->AddAccessor(std::move(accessor));
  FTargetRltnIdx = target;
  return 0;
}

int32_t TZelWriteCommand::Execute() {
  const int64_t before = FBudget ? FBudget->Rows() : 0;
  FRowsHeld = 0;
  try {
    const int32_t result = TZelDmlCommand::Execute();
    if (FBudget) FRowsHeld = FBudget->Rows() - before;
    return result;
  } catch (const EZelEngine& e) {
    return FCatalog->Services()->SetLastError(e);
  }
}

void TZelWriteCommand::GetTouchedRelations(TZelTouchedRelations& Touched) {
  TZelDmlCommand::GetTouchedRelations(Touched);
  if (FTargetRltnIdx > 0) Touched.AddWrite(FTargetRltnIdx);
}

void TZelWriteCommand::Unprepare() {
  FTarget = nullptr;
  FTargetRltnIdx = 0;
  TZelDmlCommand::Unprepare();
}

void TZelWriteCommand::AddSplitQuery(std::shared_ptr<TZelSqlQuery> Query, TZelCursorType CursorType) {
  if (!FSubCommands) FSubCommands = std::make_unique<TZelCommandList>();
  auto command = std::make_unique<TZelQuery>(FCatalog, std::shared_ptr<TZelSqlCommand>(std::move(Query)));
  command->SetRequestedCursorType(CursorType);
  command->SetDbEnvironment(FDbEnvironment);
  command->SetBudget(FBudget);
  FSubCommands->Add(std::move(command));
}

TZelQuery* TZelWriteCommand::SplitQuery() const {
  return GetSubCommandCount() > 0 ? dynamic_cast<TZelQuery*>(FSubCommands->GetCommand(0)) : nullptr;
}

void TZelWriteCommand::CountRow() {
  // The split query's rows are the rows written: a row counts once.
  if (FRowsHeld > 0) {
    --FRowsHeld;
    return;
  }
  if (FBudget) FBudget->CountRow();
}

// ---- INSERT ---------------------------------------------------------------------------------

TZelSqlInsertCommand* TZelInsertCommand::SqlInsertCommand() const {
  return dynamic_cast<TZelSqlInsertCommand*>(FSqlCommand.get());
}

bool TZelInsertCommand::NeedsStatementUnit() const {
  // One record operation undoes itself.
  return FSource != nullptr;
}

int16_t TZelInsertCommand::SplitCommands() {
  TZelSqlInsertCommand* insert = SqlInsertCommand();
  if (!FSource && insert->SourceQuery()) FSource = insert->ReplaceSourceQuery(u"SplitQuery");
  if (!FSource) return 0;
  // A preparation after an earlier one starts from the source as written.
  insert->ReplaceSourceQuery(u"SplitQuery");
  AddSplitQuery(FSource->Clone(), tctKeySet);
  return FSubCommands->SplitCommands();
}

void TZelInsertCommand::ReplaceSplitNames() {
  TZelSqlQuery* source = SqlInsertCommand()->SourceQuery();
  if (!FSource || !source || !source->TableExpression() || !source->TableExpression()->TableTerm()) return;
  if (auto* primitive =
          dynamic_cast<TZelSqlTableSimplePrimitive*>(source->TableExpression()->TableTerm()->TablePrimitive()))
    primitive->SetTableName(GetSubResultName(0));
}

int16_t TZelInsertCommand::SetupContext() {
  if (const int16_t r = TZelWriteCommand::SetupContext(); r < 0) return r;
  TZelSqlInsertCommand* insert = SqlInsertCommand();
  TZelServices* services = FCatalog->Services();
  int width = insert->ValueCount();
  if (FSource) {
    const TZelQuery* query = SplitQuery();
    const TZelRelation* result = query ? FCatalog->GetRelation(query->GetResultRltnIdx()) : nullptr;
    width = result ? result->GetColumnCount() : 0;
  }
  // A column list must fit the values or the source's columns: a value
  // left over or a column left without one is no silent default.
  if ((!FSource && width == 0) || (insert->ColumnCount() > 0 && insert->ColumnCount() != width)) {
    services->SetLastError(err::kColumnCountMismatch, std::vector<os::FormatArg>{});
    return -64;
  }
  if (insert->ColumnCount() == 0) {
    TZelRelation& target = *Target()->Relation();
    for (int16_t c = 1; c <= width && c <= target.GetColumnCount(); ++c)
      insert->AddColumn(TZelExpression::CreateSimple(
          TZelTerm::CreateSimple(TZelSimpleFactor::CreateColumnReference(target.GetColumnDef(c)->Name))));
  }
  return 0;
}

int32_t TZelInsertCommand::Execute() {
  if (const int32_t r = TZelWriteCommand::Execute(); r < 0) return r;
  if (TargetRltnIdx() <= 0 || !Target()) return -1;
  return FSource ? InsertFromSource() : InsertValues();
}

int32_t TZelInsertCommand::InsertValues() {
  TZelAccessor& target = *Target();
  if (const int16_t r = target.Append(); r < 0) return r;
  try {
    CountRow();
    SqlInsertCommand()->ExecuteAssignment();
  } catch (const EZelEngine& e) {
    target.Cancel();
    return FCatalog->Services()->SetLastError(e);
  } catch (...) {
    target.Cancel();
    throw;
  }
  if (const int16_t r = target.Post(); r < 0) {
    target.Cancel();
    return r;
  }
  return 1;
}

int32_t TZelInsertCommand::InsertFromSource() {
  TZelServices* services = FCatalog->Services();
  TZelSqlInsertCommand* insert = SqlInsertCommand();
  TZelRelation& target = *Target()->Relation();
  const TZelQuery* query = SplitQuery();
  TZelRelation* result = query ? FCatalog->GetRelation(query->GetResultRltnIdx()) : nullptr;
  if (!result) return services->SetLastError(err::kTableNotFound, {u"SplitQuery"});
  // Insert column i takes source column i + 1.
  std::vector<int16_t> map(size_t(target.GetColumnCount()), 0);
  for (int i = 0; i < insert->ColumnCount(); ++i) {
    const String name = insert->GetColumnName(i);
    const int16_t column = target.FindColumn(name, false);
    if (column <= 0) {
      services->SetLastError(err::kUnknownIdentifier, {name});
      return -10;
    }
    map[size_t(column - 1)] = int16_t(i + 1);
  }
  TZelAccessor source(result, u"InsertCommand_Source");
  // The copy only appends, and the statement has held its locks on the
  // target and on the source's tables since before the source was read:
  // no other process changes them until the copy ends, so the source's rows
  // need no check for records gone after each append. (A caller holding no
  // such locks must not pause: the lock the copy takes itself may bring in
  // another process's deletes, some told only by that check.)
  struct Pause {
    TZelResultSet* Rows;
    explicit Pause(TZelResultSet* ARows) : Rows(ARows) {
      if (Rows) Rows->PauseRowChecks();
    }
    ~Pause() {
      if (Rows) Rows->ResumeRowChecks();
    }
  } pause(dynamic_cast<TZelResultSet*>(result));
  return CopyRecords(source, *Target(), map, [this] { CountRow(); });
}

// ---- UPDATE ---------------------------------------------------------------------------------

namespace {

// Whether the range of Def alone decides Condition for every key strictly
// inside its bounds (every comparison of the AND chain is one the range
// decides), so that only the records on a bound need the condition itself.
bool RangeDecides(TZelRelation& Relation, const TZelSortDef& Def, const TZelSearchCondition& Where) {
  if (Where.SearchCondition()) return false;
  std::vector<const TZelBooleanFactor*> factors;
  for (const TZelBooleanTerm* term = Where.BooleanTerm(); term; term = term->BooleanTerm())
    factors.push_back(term->BooleanFactor());
  return zel::sql::DecidedInsideRange(Relation, Relation.RltnIdx(), Def, factors).size() == factors.size();
}

// The records of index IndexNo between Lower and Upper into Rows, in its
// order, the entries read a leaf at a time; only a record whose key equals
// a bound is read, and taken when Condition holds for it. False when the
// walk cannot be made this way (Rows then holds nothing new). Budget, when
// given, is polled at every entry; its stop ends the statement, not just
// this way of taking the rows.
bool TakeIndexRange(TZelRelation& Relation, TZelIndexNo IndexNo, const TZelLongIndexInfo& Lower,
                    const TZelLongIndexInfo& Upper, TZelCondition& Condition, TZelBookmarkList& Rows,
                    TZelStatementBudget* Budget) {
  RelationReadLock lock(Relation);
  if (!lock.Ok() || !Relation.CheckIndexOpen(IndexNo, false)) return false;
  TZelIndexFile& index = *Relation.GetIndexFile(IndexNo);
  auto* tree = dynamic_cast<TZelBTree*>(index.BTree.get());
  const TZelSortDef& def = *index.IndexDef();
  const size_t stride = tree ? tree->KeySize() : 0;
  if (!tree || stride < sizeof(int32_t) || int32_t(stride) != index.IndSize()) return false;
  std::vector<uint8_t> found = index.CreateLongIndexInfo();
  auto& entry = *reinterpret_cast<TZelLongIndexInfo*>(found.data());
  std::vector<uint8_t> record(size_t(std::max<int32_t>(Relation.GetRecordSize(), 1)));
  constexpr int32_t kRun = 256;
  std::vector<uint8_t> run(stride * kRun);
  const int32_t before = Rows.Count();
  auto undo = [&] {
    while (Rows.Count() > before) Rows.DeleteAt(Rows.FindLast());
    return false;
  };
  // The entries come in ascending order from the lower key on: once one
  // has another key, none has it again. The upper key is told by the range
  // test itself.
  bool onLowerKey = true;
  try {
    const int16_t first = Relation.FindSortInfo(TZelSortNo(IndexNo), Lower, entry);
    if (first < 0) return undo();
    if (first == 0) return true;
    int32_t count = 1;
    std::memcpy(run.data(), found.data(), stride);
    for (;;) {
      for (int32_t i = 0; i < count; ++i) {
        if (Budget) Budget->CountStep();
        std::memcpy(found.data(), run.data() + size_t(i) * stride, stride);
        bool onUpperKey = false;
        if (Relation.TestFilterRange(IndexNo, nullptr, &Upper, entry, 0, &onUpperKey) != 0) return true;
        if (onLowerKey) onLowerKey = Relation.IsSameIndexKey(entry, Lower, def);
        if (onLowerKey || onUpperKey) {
          if (Relation.ReadRecord(entry.DateiVerweis, record.data()) < 0) return undo();
          if (!Condition.Evaluate(Relation.RltnIdx(), record.data())) continue;
        }
        Rows.Append(entry.DateiVerweis);
      }
      std::memcpy(found.data(), run.data() + size_t(count - 1) * stride, stride);
      const int32_t r = tree->FindNextRun(found.data(), run.data(), kRun, count);
      // 1 or -1: no entry follows.
      if (r != 0 || count <= 0) return r == 0 || r == 1 || r == -1 ? true : undo();
    }
  } catch (const EZelStatementStopped&) {
    undo();
    throw;
  } catch (const EZelEngine&) {
    return undo();
  } catch (const std::exception&) {
    return undo();
  }
}

// The index Condition's scan of Target would take (-1: none), with the
// definition of the one it would make where none serves.
struct IndexChoice {
  TZelTableRatings Ratings = TZelTableRatings(1);
  int Best = -1;
  bool Reverse = false;
  std::unique_ptr<TZelSortDef> Missing;
};

IndexChoice ChooseScanIndex(TZelAccessor& Target, TVrcContext* Context, TZelSqlCondition& Condition) {
  IndexChoice choice;
  choice.Ratings[0].RltnIdx = Target.RltnIdx();
  TZelSqlCondition::CalculateFieldRatings(*Condition.SearchCondition(), Context, choice.Ratings);
  choice.Best = TZelSqlCondition::ChooseIndex(*Target.Relation(), choice.Ratings[0].FieldRatings, choice.Reverse,
                                              choice.Missing);
  return choice;
}

// When the range of the chosen index alone decides Condition, the records
// of that range into Rows in its order, each read only on a bound; false
// when it does not (Rows then holds nothing new).
bool TakeDecidedRange(TZelRelation& Relation, const IndexChoice& Choice, TZelSqlCondition& Condition,
                      TZelBookmarkList& Rows, TZelStatementBudget* Budget) {
  if (Choice.Best < 0 || Choice.Reverse || !Relation.CheckIndexOpen(TZelIndexNo(Choice.Best), false)) return false;
  const TZelSortDef& def = *Relation.GetIndexFile(TZelIndexNo(Choice.Best))->IndexDef();
  if (!RangeDecides(Relation, def, *Condition.SearchCondition())) return false;
  TZelIndexBounds bounds;
  TZelSqlCondition::CalculateIndexBounds(Relation, def, bounds, Choice.Ratings[0].FieldRatings);
  auto lower = std::make_unique<TZelLongIndexInfo>();
  auto upper = std::make_unique<TZelLongIndexInfo>();
  // A null bound is keyed like a value, but no comparison with it holds:
  // the rows inside its range would be taken unchecked.
  bool nullLower = false, nullUpper = false;
  return TZelSqlCondition::CalculateIndexInfo(Relation, def, *lower, bounds, 1, false, &nullLower) &&
         TZelSqlCondition::CalculateIndexInfo(Relation, def, *upper, bounds, INT32_MAX, false, &nullUpper) &&
         !nullLower && !nullUpper &&
         TakeIndexRange(Relation, TZelIndexNo(Choice.Best), *lower, *upper, Condition, Rows, Budget);
}

// Every record of Target that Condition takes, into Rows, in the order of
// the condition's best index: the order decides which change comes first,
// and so whether a changed unique key collides. Where no index serves and
// a temporary one would be made, it is not: building it keys every record
// of the table for one pass over some of them. The records taken are keyed
// instead, in record order, and sorted as that index's entries would be,
// which is the order its range would have given.
void SelectRows(TZelAccessor& Target, TVrcContext* Context, TZelSqlCondition& Condition, TZelBookmarkList& Rows,
                TZelStatementBudget* Budget) {
  TZelRelation& relation = *Target.Relation();
  const IndexChoice choice = ChooseScanIndex(Target, Context, Condition);
  // The index the scan below would take: when its range alone decides the
  // condition, its entries give the rows without reading each record.
  if (TakeDecidedRange(relation, choice, Condition, Rows, Budget)) return;
  // Where the index would not serve, the choice is left as it was: a
  // definition no index can be made of (the making fails), or a bound its
  // column cannot hold (no range can be told); the records then come in
  // record order.
  const TZelSortDef* missing = choice.Missing.get();
  bool serves = missing && relation.CheckIndexDefinition(*missing);
  if (serves) {
    TZelIndexBounds bounds;
    TZelSqlCondition::CalculateIndexBounds(relation, *missing, bounds, choice.Ratings[0].FieldRatings);
    auto key = std::make_unique<TZelLongIndexInfo>();
    serves = TZelSqlCondition::CalculateIndexInfo(relation, *missing, *key, bounds, 1, false) &&
             TZelSqlCondition::CalculateIndexInfo(relation, *missing, *key, bounds, INT32_MAX, false);
  }
  // Each record judged is a step of the budget, so a cancel or a limit
  // reaches a scan that takes few rows or none.
  if (!serves) {
    TZelKeyTakingCondition scan(Condition, nullptr, Target, true, Budget);
    Target.AppendBookmarks(&scan, nullptr, Rows);
    return;
  }
  // The keying condition names no index: the target is read in record order.
  TZelRecordKeys keys(relation, *missing);
  TZelKeyTakingCondition keying(Condition, &keys, Target, false, Budget);
  Target.AppendBookmarks(&keying, nullptr, Rows);
  keys.SortInto(Rows);
}

}  // namespace

TZelSqlUpdateCommand* TZelUpdateCommand::SqlUpdateCommand() const {
  return dynamic_cast<TZelSqlUpdateCommand*>(FSqlCommand.get());
}

TZelUpdateCommand::~TZelUpdateCommand() { Unprepare(); }

int16_t TZelUpdateCommand::SplitCommands() {
  TZelSqlUpdateCommand* update = SqlUpdateCommand();
  if (!FKeptTree) {
    // The text's subqueries are kept aside and never prepared: each
    // preparation rewrites copies of them.
    FKeptTree = true;
    if (update->SearchCondition()) FPristineWhere = update->SearchCondition()->Clone();
    for (int i = 0; i < update->SubQueryCount(); ++i)
      FSetQueries.push_back(update->GetSubQuery(i) ? update->ReplaceSubquery(i, nullptr) : nullptr);
  } else {
    update->SetSearchCondition(FPristineWhere ? FPristineWhere->Clone() : nullptr);
  }
  FSetPlaces.clear();
  FWhereSubQueries = 0;
  for (TZelSqlSubQueryComparison* comparison : zel::sql::SubQueryComparisons(update->SearchCondition())) {
    if (!comparison->SubQuery()) continue;
    std::shared_ptr<TZelSqlQuery> copy = comparison->SubQuery()->CreateCopy();
    copy->SetParentCommand(update);
    comparison->SetSubQuery(copy);
    AddSplitQuery(std::move(copy), tctLiveResult);
    ++FWhereSubQueries;
  }
  for (size_t i = 0; i < FSetQueries.size(); ++i) {
    if (!FSetQueries[i]) continue;
    std::shared_ptr<TZelSqlQuery> copy = FSetQueries[i]->CreateCopy();
    copy->SetParentCommand(update);
    AddSplitQuery(std::move(copy), tctLiveResult);
    FSetPlaces.push_back(int(i));
  }
  // A subquery nested in these runs as their own sub-command.
  return FSubCommands ? FSubCommands->SplitCommands() : int16_t(0);
}

void TZelUpdateCommand::ReplaceSplitNames() {
  TZelSqlUpdateCommand* update = SqlUpdateCommand();
  int next = 0;
  for (TZelSqlSubQueryComparison* comparison : zel::sql::SubQueryComparisons(update->SearchCondition()))
    if (comparison->SubQuery()) comparison->ReplaceSubSelect(FCatalog, GetSubResultName(next++));
  // The emptied SET place reads the first column of its result.
  for (int place : FSetPlaces) {
    TZelCommand* command = FSubCommands->GetCommand(next++);
    const TZelRltnIdx result = command->GetResultRltnIdx();
    TZelRelation* relation = result > 0 ? FCatalog->GetRelation(result) : nullptr;
    if (!relation || relation->GetColumnCount() < 1) continue;
    update->ReplaceExpression(place, TZelExpression::CreateSimple(TZelTerm::CreateSimple(TZelSimpleFactor::CreateBoundColumn(
                                         relation->StdName() + u"." + relation->GetColumnDef(1)->Name, result, 1))));
  }
}

int16_t TZelUpdateCommand::SetupContext() {
  if (const int16_t r = TZelWriteCommand::SetupContext(); r < 0) return r;
  FResultAccessors.clear();
  for (int i = 0; i < GetSubCommandCount(); ++i) {
    const TZelRltnIdx result = FSubCommands->GetCommand(i)->GetResultRltnIdx();
    TZelRelation* relation = result > 0 ? FCatalog->GetRelation(result) : nullptr;
    if (!relation) return FCatalog->Services()->SetLastError(err::kTableNotFound, {GetSubResultName(i)});
    auto accessor = std::make_unique<TZelAccessor>(relation, u"UpdateParent_Access");
    FResultAccessors.push_back(accessor.get());
    GetAccessors()->AddAccessor(std::move(accessor));
  }
  return 0;
}

void TZelUpdateCommand::Unprepare() {
  FResultAccessors.clear();
  TZelWriteCommand::Unprepare();
}

void TZelUpdateCommand::FirstRows() {
  for (size_t i = 0; i < FResultAccessors.size(); ++i) FirstRow(i);
}

void TZelUpdateCommand::FirstRow(size_t Index) {
  // An empty result reads as a row of nulls.
  TZelAccessor& accessor = *FResultAccessors[Index];
  if (accessor.First() != 0) accessor.InitRecord(false);
}

int32_t TZelUpdateCommand::Execute() {
  if (const int32_t r = TZelWriteCommand::Execute(); r < 0) return r;
  TZelAccessor* target = Target();
  if (!target || !FCatalog->GetRelation(FCatalog->FindRltnIdx(FSqlCommand->TableName()))) return -1;
  if (target->RecordCount() == 0) return 0;
  TZelSqlUpdateCommand* update = SqlUpdateCommand();
  TZelServices* services = FCatalog->Services();
  // The rows are fixed before the first change: a changed key would
  // otherwise bring its record again further along its index.
  TZelBookmarkList rows;
  // The subqueries reading the updated rows start afresh: their tables may
  // have changed since the last execution.
  update->ForgetOuterValues();
  if (TZelSearchCondition* where = update->SearchCondition()) {
    if (const int16_t r = RunFulltextSearches(where); r < 0) return r;
    TZelSqlCondition condition(where->Clone(), GetContext());
    SelectRows(*target, GetContext(), condition, rows, Budget());
  } else {
    target->AppendBookmarks(nullptr, nullptr, rows);
  }
  target->SetAccess(TZelAccessor::kRecordNoAccess, false);
  FirstRows();
  int32_t changed = 0;
  for (int32_t slot = rows.FindFirst(); slot >= 0; slot = rows.FindNext(slot)) {
    // A cancel or a limit stops the run here, between two rows.
    if (Budget()) Budget()->CountStep();
    if (const int16_t r = target->GotoRecord(rows.GetItem(slot)); r != 0)
      return r < 0 ? r : services->SetLastError(err::kRecordNotFound, {});
    // A SET subquery that reads this row's values runs again when they
    // changed.
    update->UpdateOuterReferences();
    for (int i = 0; i < GetSubCommandCount(); ++i) {
      auto* query = dynamic_cast<TZelSqlQuery*>(FSubCommands->GetCommand(i)->SqlCommand());
      if (!query || !query->MustRecalc() || size_t(i) >= FResultAccessors.size()) continue;
      query->Recalc();
      FirstRow(size_t(i));
    }
    if (target->Edit() < 0) return -31;
    bool assigned = true;
    try {
      CountRow();
      update->ExecuteAssignment();
    } catch (const EZelEngine& e) {
      services->SetLastError(e);
      assigned = false;
    }
    if (!assigned || target->Post() < 0) {
      target->Cancel();
      return -25;
    }
    ++changed;
  }
  return changed;
}

// ---- DELETE ---------------------------------------------------------------------------------

TZelSqlDeleteCommand* TZelDeleteCommand::SqlDeleteCommand() const {
  return dynamic_cast<TZelSqlDeleteCommand*>(FSqlCommand.get());
}

int16_t TZelDeleteCommand::SplitCommands() {
  TZelSqlDeleteCommand* deletion = SqlDeleteCommand();
  // The condition as the text gave it, kept aside before its first
  // preparation: a prepared tree names the accessors of that preparation,
  // which are gone once it is unprepared.
  if (!FKeptTree) {
    FKeptTree = true;
    if (deletion->SearchCondition()) FPristineWhere = deletion->SearchCondition()->Clone();
  } else {
    deletion->SetSearchCondition(FPristineWhere ? FPristineWhere->Clone() : nullptr);
  }
  // A condition without subqueries is judged on the target itself (see
  // Execute): a query over it would never run, yet its alias relation and
  // accessors would stay open beside the target, each told of every record
  // the delete moves.
  if (JudgedOnTarget()) return 0;
  // SELECT * FROM table table [WHERE condition], live: its result deletes
  // the base records of its rows. Without a condition it holds every
  // record, so that emptying the table is undone like any other delete
  // and its integrity rules are kept.
  auto select = std::make_unique<TZelSqlSelectExpression>(FCatalog);
  select->AddSelectElement(std::make_unique<TZelSqlSelectElement>(String(), nullptr));
  select->TableReferences().Add(std::make_unique<TZelSqlTableReference>(deletion->TableName()));
  if (FPristineWhere) select->SetSearchCondition(FPristineWhere->Clone());
  auto query = std::make_unique<TZelSqlQuery>(
      FCatalog, nullptr,
      std::make_unique<TZelSqlTableExpression>(std::make_unique<TZelSqlTableTerm>(std::move(select))));
  AddSplitQuery(std::move(query), tctLiveResult);
  // Its rows are deleted highest record first, whatever order they come in.
  SplitQuery()->SetReadOnce(true);
  return FSubCommands->SplitCommands();
}

bool TZelDeleteCommand::JudgedOnTarget() const {
  TZelSearchCondition* where = SqlDeleteCommand()->SearchCondition();
  return where && zel::sql::SubQueryComparisons(where).empty();
}

int32_t TZelDeleteCommand::Execute() {
  // A condition without subqueries is judged on the target itself: through
  // the range of an index when that range alone decides it, otherwise
  // record by record as the target's best access reads them. Its records
  // are deleted highest first whatever order they come in, so they are not
  // put in any. A subquery's tree is the query's to prepare and run: such a
  // condition is left to it whole.
  TZelAccessor* target = Target();
  TZelSearchCondition* where = SqlDeleteCommand()->SearchCondition();
  if (JudgedOnTarget() && target && TargetRltnIdx() > 0) {
    StartWithoutSubCommands();
    if (const int16_t r = RunFulltextSearches(where); r < 0) return r;
    TZelSqlCondition condition(where->Clone(), GetContext());
    TZelBookmarkList rows;
    try {
      const IndexChoice choice = ChooseScanIndex(*target, GetContext(), condition);
      if (!TakeDecidedRange(*target->Relation(), choice, condition, rows, Budget())) {
        // An index that would have to be made for the scan is not: it
        // would key every record for one pass, and be kept up to date by
        // every delete after it. The records are read in record order.
        // Each record judged is a step of the budget, as each row its
        // query examined was.
        TZelKeyTakingCondition scan(condition, nullptr, *target, !choice.Missing, Budget());
        target->AppendBookmarks(&scan, nullptr, rows);
      }
    } catch (const EZelStatementStopped&) {
      throw;
    } catch (const EZelEngine& e) {
      return FCatalog->Services()->SetLastError(e);
    }
    std::vector<int32_t> records;
    records.reserve(size_t(rows.Count()));
    for (int32_t slot = rows.FindFirst(); slot >= 0; slot = rows.FindNext(slot)) records.push_back(rows.GetItem(slot));
    // Counted before the first is deleted, as a query holding them would
    // have counted them: past the budget nothing is deleted.
    for (size_t i = 0; i < records.size(); ++i) CountRow();
    target->SetAccess(TZelAccessor::kRecordNoAccess, false);
    const int32_t deleted =
        TZelResultSet::DeleteRecordsFromTop(*target, std::move(records), *FCatalog->Services(), Budget());
    return deleted < 0 ? -60 : deleted;
  }
  if (const int32_t r = TZelWriteCommand::Execute(); r < 0) return r;
  const TZelQuery* query = SplitQuery();
  TZelRelation* result = query ? FCatalog->GetRelation(query->GetResultRltnIdx()) : nullptr;
  if (!result) return -1;
  // The live result deletes its rows' records, polling the budget as the
  // range's records are deleted above.
  auto* rows = dynamic_cast<TZelResultSet*>(result);
  const int32_t deleted = rows ? rows->DeleteBaseRecords(Budget()) : result->ClearDat();
  if (deleted < 0) return -60;
  // The rows deleted count against the row budget as the rows an UPDATE or
  // INSERT writes (once: the query's result counted them already, unless
  // it holds fewer); past it the statement's unit puts them back.
  for (int32_t i = 0; i < deleted; ++i) CountRow();
  return deleted;
}

}  // namespace zel::sql
