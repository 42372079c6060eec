// The catalog's referential integrity: foreign keys are stored with the
// child table, but enforcing them needs parent and child together, which
// only the catalog knows. The stored table asks through its integrity
// events while it inserts, updates and deletes; the handlers here answer.
//
// Rules act on NoAction (refuse while dependent rows exist, tested before
// the change) and Cascade (carry the change to the dependent rows after
// it); other actions are never acted on.
//
// A change and its cascades form one unit: a cascade that fails at any
// depth undoes the change and every cascade step before it, through the
// rollback logs of the tables touched. Inside a transaction the logs are
// the transaction's and are undone back to where the unit began; outside
// one the unit runs as a private transaction of its own, committed or
// undone at its end.
//
// Tables of another table's rule are read under their read locks, so
// another process's committed changes are seen.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelRelationReadLock.h"

using namespace zel;

namespace {

constexpr int32_t kLowestRecordNo = 1;
constexpr int32_t kHighestRecordNo = 2147483647;

// The first Levels levels of a definition: the columns a rule names,
// whatever further levels the index that serves it has.
std::unique_ptr<TZelSortDef> LeadingLevels(const TZelSortDef& Def, int Levels) {
  std::unique_ptr<TZelSortDef> copy(static_cast<TZelSortDef*>(Def.Clone().release()));
  copy->LevelCount = int16_t(std::clamp<int>(Levels, 0, Def.LevelCount));
  return copy;
}

// An index entry buffer of the index's size.
std::vector<uint8_t> EntryBuffer(TZelIndexFile& Index) { return Index.CreateLongIndexInfo(); }

TZelLongIndexInfo& AsInfo(std::vector<uint8_t>& Buffer) { return *reinterpret_cast<TZelLongIndexInfo*>(Buffer.data()); }

// A write lock for a scope; a stored table's log starts under it when a
// lock held before kept it from starting.
class TWriteScope {
 public:
  explicit TWriteScope(TZelRelation& Relation) : FRelation(Relation), FResult(Relation.WaitWrite()) {
    if (FResult < 0) return;
    if (auto* table = dynamic_cast<TZelBaseTable*>(&Relation)) FResult = std::min<int16_t>(0, table->EnsureRollbackLog());
  }
  ~TWriteScope() { FRelation.EndWrite(); }
  TWriteScope(const TWriteScope&) = delete;
  TWriteScope& operator=(const TWriteScope&) = delete;
  int16_t Result() const { return FResult; }

 private:
  TZelRelation& FRelation;
  int16_t FResult;
};

}  // namespace

void TZelCatalog::BindIntegrityHandlers(TZelRelation& Relation) {
  Relation.OnCheckReferentialIntegrity = [this](TZelRelation* R, TZelForeignKeyDef* Rule, const void* New) {
    return CheckForeignKeyParent(R, Rule, New);
  };
  Relation.OnExecuteInsertIntegrityRules = [this](TZelRelation* R, const void* New, const void* Orig, bool Before) {
    return ExecuteInsertRules(R, New, Orig, Before);
  };
  // Asked twice for every record replaced: a table no rule names as its
  // parent is answered here, without the call that would find so.
  Relation.OnExecuteUpdateIntegrityRules = [this](TZelRelation* R, const void* New, const void* Orig, bool Before) {
    return MayBeRuleParent(R->RltnIdx()) ? ExecuteUpdateRules(R, New, Orig, Before) : int16_t(0);
  };
  Relation.OnExecuteDeleteIntegrityRules = [this](TZelRelation* R, const void* New, const void* Orig, bool Before) {
    return ExecuteDeleteRules(R, New, Orig, Before);
  };
  if (auto* table = dynamic_cast<TZelBaseTable*>(&Relation))
    table->SetIntegrityUnitHandlers([this](TZelRelation* R, bool Deleting) { return BeginIntegrityUnit(R, Deleting); },
                                    [this](int16_t Result) { return EndIntegrityUnit(Result); });
}

// ---- keys and dependent rows ------------------------------------------------------------------

void TZelCatalog::FillKeyFromRecord(TZelRelation& SourceRelation, TZelRelation& TargetRelation, TZelLongIndexInfo& Key,
                                    int32_t RecordNo, const void* SourceRecord, const TZelSortDef& TargetSortDef,
                                    const TZelSortDef& SourceSortDef) {
  // A scratch record of the target: the default accessor's record is the
  // session's current row and must not change under it.
  std::vector<uint8_t> record(size_t(std::max<int32_t>(TargetRelation.GetRecordSize(), 1)), 0);
  for (int i = 0; i < std::clamp<int>(TargetSortDef.LevelCount, 0, TZelSortDef::kMaxLevels); ++i) {
    const int16_t column = TargetSortDef.Items[size_t(i)].ColumnNo;
    if (column < 1 || column > TargetRelation.GetColumnCount()) continue;
    const TZelDataType* type = TargetRelation.GetColumnDef(column)->DataType;
    TZelValueGuard value(type);
    if (i >= SourceSortDef.LevelCount) {
      if (RecordNo == kLowestRecordNo) type->GetMinimum(value.Value);
      else type->GetMaximum(value.Value);
    } else {
      SourceRelation.GetValue(SourceRecord, SourceSortDef.Items[size_t(i)].ColumnNo, value.Value, type);
    }
    TargetRelation.SetValue(record.data(), column, value.Value, type);
  }
  TargetRelation.CalcIndexInfo(record.data(), TargetSortDef, RecordNo, Key);
}

std::unique_ptr<TZelAccessor> TZelCatalog::CreateChildAccessor(TZelRelation& ParentRelation, TZelIndexNo ParentIndexNo,
                                                               const void* ParentRecord, TZelIndexNo ChildIndexNo,
                                                               TZelRelation& ChildRelation) {
  TZelIndexFile& childIndex = *ChildRelation.GetIndexFile(ChildIndexNo);
  const TZelSortDef& parentDef = *ParentRelation.GetIndexFile(ParentIndexNo)->IndexDef();
  std::vector<uint8_t> lower = EntryBuffer(childIndex), upper = EntryBuffer(childIndex);
  FillKeyFromRecord(ParentRelation, ChildRelation, AsInfo(lower), kLowestRecordNo, ParentRecord,
                    *childIndex.IndexDef(), parentDef);
  FillKeyFromRecord(ParentRelation, ChildRelation, AsInfo(upper), kHighestRecordNo, ParentRecord,
                    *childIndex.IndexDef(), parentDef);
  auto accessor = std::make_unique<TZelAccessor>(&ChildRelation, u"ChildAccessor");
  accessor->SetAccess(tatIndex, ChildIndexNo, false);
  accessor->SetRange(ChildIndexNo, &AsInfo(lower), &AsInfo(upper));
  return accessor;
}

// ---- the parent check -------------------------------------------------------------------------

int16_t TZelCatalog::CheckForeignKeyParent(TZelRelation* Relation, TZelForeignKeyDef* Rule, const void* NewRecBuffer) {
  try {
    // A negative parent index holds the code of why the parent is missing;
    // none at all refuses as well instead of taking every row.
    if (Rule->ParentRltnIdx() < 0) return FServices->SetLastError(int16_t(-Rule->ParentRltnIdx()), {});
    TZelRelation* parent = GetRelation(Rule->ParentRltnIdx());
    if (!parent) return FServices->SetLastError(err::kParentTableNotFound, {Rule->ParentTableName()});
    if (!Relation->CheckIndexOpen(Rule->ChildIndexNo(), false) ||
        !parent->CheckIndexOpen(Rule->ParentIndexNo(), false))
      return FServices->SetLastError(err::kNoSuitableIndex, {Rule->ColumnNamesStr()});
    const auto childDef = LeadingLevels(*Relation->GetIndexFile(Rule->ChildIndexNo())->IndexDef(), Rule->ColumnCount());
    if (Relation->IsSortInfoNull(NewRecBuffer, *childDef)) return 0;
    TZelIndexFile& parentIndex = *parent->GetIndexFile(Rule->ParentIndexNo());
    const TZelSortDef& parentDef = *parentIndex.IndexDef();
    std::vector<uint8_t> built = EntryBuffer(parentIndex), found = EntryBuffer(parentIndex);
    FillKeyFromRecord(*Relation, *parent, AsInfo(built), kLowestRecordNo, NewRecBuffer, parentDef, *childDef);
    {
      zel::RelationReadLock lock(*parent);
      if (lock.Result() < 0) return lock.Result();
      if (parent->FindSortInfo(Rule->ParentIndexNo(), AsInfo(built), AsInfo(found)) > 0 &&
          parent->IsSameIndexKey(AsInfo(found), AsInfo(built), *LeadingLevels(parentDef, childDef->LevelCount)))
        return 0;
    }
    return FServices->SetLastError(err::kNoParentRow, {Rule->Name()});
  } catch (const EZelEngine& e) {
    return FServices->SetLastError(e);
  }
}

// ---- the rules of the children ------------------------------------------------------------------

int16_t TZelCatalog::RefuseDependentRows(TZelRelation& Parent, TZelForeignKeyDef& Rule, TZelRelation& Child,
                                         const void* ParentRecord) {
  zel::RelationReadLock lock(Child);
  if (lock.Result() < 0) return lock.Result();
  auto rows = CreateChildAccessor(Parent, Rule.ParentIndexNo(), ParentRecord, Rule.ChildIndexNo(), Child);
  const bool clean = FServices->LastErrorCode() == 0;
  const int16_t r = rows->First();
  if (r >= 0 && rows->RecordNo() > 0) return FServices->SetLastError(err::kIntegrityViolation, {Rule.Name()});
  if (r == -err::kRecordNotFound) {
    if (clean) FServices->ClearLastError();
    return 0;
  }
  return std::min<int16_t>(r, 0);
}

int16_t TZelCatalog::CascadeDelete(TZelRelation& Parent, TZelForeignKeyDef& Rule, TZelRelation& Child,
                                   const void* OrigRecBuffer) {
  TWriteScope lock(Child);
  if (lock.Result() < 0) return lock.Result();
  auto rows = CreateChildAccessor(Parent, Rule.ParentIndexNo(), OrigRecBuffer, Rule.ChildIndexNo(), Child);
  const bool clean = FServices->LastErrorCode() == 0;
  // Each round deletes the first dependent row left; the child's own rules
  // run inside the delete. The range is looked up again every round rather
  // than followed through the relation's notification: when the child is
  // the parent's own table (a rule referring to its table, or a cycle of
  // rules), the nested cascades move records of it before the outer delete
  // tells its accessors where its last record went, and that late news
  // would put the walk on a row outside the range.
  int16_t r = rows->First();
  while (r >= 0 && rows->RecordNo() > 0) {
    r = rows->DeleteRecord();
    if (r >= 0) r = rows->First();
  }
  if (r == -err::kRecordNotFound) {
    if (clean) FServices->ClearLastError();
    return 0;
  }
  return std::min<int16_t>(r, 0);
}

int16_t TZelCatalog::CascadeUpdate(TZelRelation& Parent, TZelForeignKeyDef& Rule, TZelRelation& Child,
                                   const void* NewRecBuffer, const void* OrigRecBuffer) {
  TWriteScope lock(Child);
  if (lock.Result() < 0) return lock.Result();
  const bool clean = FServices->LastErrorCode() == 0;
  // The dependent rows first, each edited exactly once afterwards: the
  // child's index may fold the old and the new key together (a case-only
  // change under a case-blind index), so the range would never empty.
  std::vector<int32_t> dependent;
  {
    auto rows = CreateChildAccessor(Parent, Rule.ParentIndexNo(), OrigRecBuffer, Rule.ChildIndexNo(), Child);
    for (int16_t r = rows->First(); r >= 0 && rows->RecordNo() > 0; r = rows->Next()) dependent.push_back(rows->RecordNo());
  }
  if (clean && FServices->LastErrorCode() == err::kRecordNotFound) FServices->ClearLastError();
  const TZelSortDef& parentDef = *Parent.GetIndexFile(Rule.ParentIndexNo())->IndexDef();
  const TZelSortDef& childDef = *Child.GetIndexFile(Rule.ChildIndexNo())->IndexDef();
  const int levels = std::min<int>({Rule.ColumnCount(), parentDef.LevelCount, childDef.LevelCount});
  TZelAccessor editor(&Child, u"ChildAccessor");
  for (const int32_t recNo : dependent) {
    if (int16_t r = editor.GotoRecord(recNo); r < 0) return r;
    if (int16_t r = editor.Edit(); r < 0) return r;
    uint8_t* row = editor.RecordPtr();
    for (int i = 0; i < levels; ++i) {
      const int16_t column = childDef.Items[size_t(i)].ColumnNo;
      const TZelDataType* type = Child.GetColumnDef(column)->DataType;
      TZelValueGuard value(type);
      Parent.GetValue(NewRecBuffer, parentDef.Items[size_t(i)].ColumnNo, value.Value, type);
      Child.SetValue(row, column, value.Value, type);
    }
    if (int16_t r = editor.Post(); r < 0) {
      editor.Cancel();
      return r;
    }
  }
  return 0;
}

int16_t TZelCatalog::RunCascade(const TZelForeignKeyDef& Rule, const std::function<int16_t()>& Step) {
  if (FCascadeDepth >= kMaxCascadeDepth)
    return FServices->SetLastError(err::kNotSupported, {u"cascades deeper than " + os::IntToStr(kMaxCascadeDepth) +
                                                        u" levels (integrity rule \"" + Rule.Name() + u"\")"});
  struct Deeper {
    int32_t& Depth;
    explicit Deeper(int32_t& D) : Depth(D) { ++Depth; }
    ~Deeper() { --Depth; }
  } deeper(FCascadeDepth);
  return Step();
}

namespace {

// An open relation holding integrity rules of its own; out of line, so the
// slot test before it stays small enough to be inlined.
[[gnu::noinline]] TZelRelation* HoldsOwnRules(TZelRelation& Relation) {
  if (!Relation.GetActive() || Relation.GetIntegrityRuleCount() <= 0) return nullptr;
  // An alias's rules are its base's, met at the base.
  return TZelAdlModel::IsAliasRelation(&Relation) ? nullptr : &Relation;
}

}  // namespace

// The rule searches below walk only the slots that hold a relation (the
// catalog's set of legal files): they run at every record written, and most
// of the 254 slots are empty.
TZelRelation* TZelCatalog::RuleHolder(TZelRltnIdx RltnIdx) const {
  if (RltnIdx <= 0 || size_t(RltnIdx) > FRelations.size()) return nullptr;
  TZelRelation* relation = FRelations[size_t(RltnIdx - 1)].get();
  return relation ? HoldsOwnRules(*relation) : nullptr;
}

void TZelCatalog::GatherRuleParents() {
  // Every relation in a slot counts, open or not and an alias too: a parent
  // gathered too many only costs its search, one missed would let a rule
  // go unkept.
  FUnit.RuleParents = TZelRltnIdxSet{};
  for (int i = NextRltnIdxInSet(FLegalFiles, 0); i > 0 && i <= kMaxRltnIdx; i = NextRltnIdxInSet(FLegalFiles, i)) {
    TZelRelation* relation = FRelations[size_t(i - 1)].get();
    if (!relation) continue;
    for (int32_t n = 0; n < relation->GetIntegrityRuleCount(); ++n)
      if (const TZelForeignKeyDef* rule = relation->GetIntegrityRule(n))
        IncludeRltnIdx(FUnit.RuleParents, rule->ParentRltnIdx());
  }
  FUnit.RuleParentsKnown = true;
}

int16_t TZelCatalog::ExecuteDeleteRules(TZelRelation* Relation, const void*, const void* OrigRecBuffer, bool Before) {
  const TZelRltnIdx parentIdx = Relation->RltnIdx();
  if (!MayBeRuleParent(parentIdx)) return 0;
  try {
    for (int i = NextRltnIdxInSet(FLegalFiles, 0); i > 0 && i <= kMaxRltnIdx; i = NextRltnIdxInSet(FLegalFiles, i)) {
      TZelRelation* holder = RuleHolder(TZelRltnIdx(i));
      if (!holder) continue;
      TZelRelation& child = *holder;
      for (int32_t n = 0; n < child.GetIntegrityRuleCount(); ++n) {
        TZelForeignKeyDef* rule = child.GetIntegrityRule(n);
        if (!rule || rule->ParentRltnIdx() != parentIdx) continue;
        if (rule->DeleteAction() != (Before ? traNone : traCascade)) continue;
        if (!child.CheckIndexOpen(rule->ChildIndexNo(), false) || !Relation->CheckIndexOpen(rule->ParentIndexNo(), false))
          return FServices->SetLastError(err::kNoSuitableIndex, {rule->ColumnNamesStr()});
        int16_t r;
        if (Before) {
          r = RefuseDependentRows(*Relation, *rule, child, OrigRecBuffer);
        } else {
          r = RunCascade(*rule, [&] { return CascadeDelete(*Relation, *rule, child, OrigRecBuffer); });
        }
        if (r < 0) return r;
      }
    }
  } catch (const EZelEngine& e) {
    return FServices->SetLastError(e);
  }
  return 0;
}

int16_t TZelCatalog::ExecuteUpdateRules(TZelRelation* Relation, const void* NewRecBuffer, const void* OrigRecBuffer,
                                        bool Before) {
  const TZelRltnIdx parentIdx = Relation->RltnIdx();
  if (!MayBeRuleParent(parentIdx)) return 0;
  try {
    for (int i = NextRltnIdxInSet(FLegalFiles, 0); i > 0 && i <= kMaxRltnIdx; i = NextRltnIdxInSet(FLegalFiles, i)) {
      TZelRelation* holder = RuleHolder(TZelRltnIdx(i));
      if (!holder) continue;
      TZelRelation& child = *holder;
      for (int32_t n = 0; n < child.GetIntegrityRuleCount(); ++n) {
        TZelForeignKeyDef* rule = child.GetIntegrityRule(n);
        if (!rule || rule->ParentRltnIdx() != parentIdx) continue;
        if (rule->UpdateAction() != (Before ? traNone : traCascade)) continue;
        if (!child.CheckIndexOpen(rule->ChildIndexNo(), false) || !Relation->CheckIndexOpen(rule->ParentIndexNo(), false))
          return FServices->SetLastError(err::kNoSuitableIndex, {rule->ColumnNamesStr()});
        // A change that leaves the referenced key as it is runs no rule.
        TZelIndexFile& parentIndex = *Relation->GetIndexFile(rule->ParentIndexNo());
        const auto keyDef = LeadingLevels(*parentIndex.IndexDef(), rule->ColumnCount());
        std::vector<uint8_t> oldKey = EntryBuffer(parentIndex), newKey = EntryBuffer(parentIndex);
        Relation->CalcIndexInfo(OrigRecBuffer, *parentIndex.IndexDef(), 0, AsInfo(oldKey));
        Relation->CalcIndexInfo(NewRecBuffer, *parentIndex.IndexDef(), 0, AsInfo(newKey));
        if (Relation->IsSameIndexKey(AsInfo(oldKey), AsInfo(newKey), *keyDef)) continue;
        int16_t r;
        if (Before) {
          r = RefuseDependentRows(*Relation, *rule, child, OrigRecBuffer);
        } else {
          r = RunCascade(*rule, [&] { return CascadeUpdate(*Relation, *rule, child, NewRecBuffer, OrigRecBuffer); });
        }
        if (r < 0) return r;
      }
    }
  } catch (const EZelEngine& e) {
    return FServices->SetLastError(e);
  }
  return 0;
}

// ---- units --------------------------------------------------------------------------------------

bool TZelCatalog::HasCascadeRule(TZelRltnIdx ParentRltnIdx, bool Deleting) const {
  if (!MayBeRuleParent(ParentRltnIdx)) return false;
  for (int i = NextRltnIdxInSet(FLegalFiles, 0); i > 0 && i <= kMaxRltnIdx; i = NextRltnIdxInSet(FLegalFiles, i)) {
    TZelRelation* holder = RuleHolder(TZelRltnIdx(i));
    if (!holder) continue;
    TZelRelation& child = *holder;
    for (int32_t n = 0; n < child.GetIntegrityRuleCount(); ++n) {
      const TZelForeignKeyDef* rule = child.GetIntegrityRule(n);
      if (rule && rule->ParentRltnIdx() == ParentRltnIdx &&
          (Deleting ? rule->DeleteAction() : rule->UpdateAction()) == traCascade)
        return true;
    }
  }
  return false;
}

void TZelCatalog::StartUnit() {
  // Outside a transaction the unit is one of its own: the tables log their
  // changes from their next write lock on.
  FUnit.Active = true;
  FUnit.Private = FServices->GetIsolationLevel() == tilNone;
  if (FUnit.Private) FServices->SetIsolationLevel(tilReadCommited);
  FUnit.Marks.clear();
  for (TZelRltnIdx i = 1; i <= kMaxRltnIdx; ++i)
    if (auto* table = dynamic_cast<TZelBaseTable*>(GetRelation(i)); table && table->GetActive())
      FUnit.Marks.emplace_back(i, table->RollbackLogPosition());
}

int16_t TZelCatalog::BeginStatementUnit(const TZelRltnIdxVector& Written) {
  if (FUnit.Depth++ > 0) return 0;
  StartUnit();
  // The statement's locks keep the tables as they are; each record it
  // writes asks for the rules naming its table.
  GatherRuleParents();
  // The statement holds its write locks already: their logs start now.
  for (TZelRltnIdx r : Written) {
    if (r < 0) break;
    auto* table = r > 0 ? dynamic_cast<TZelBaseTable*>(GetRelation(r)) : nullptr;
    if (!table || !table->GetActive()) continue;
    if (const int16_t started = table->EnsureRollbackLog(); started < 0) {
      FUnit.Depth = 1;
      EndIntegrityUnit(started);
      return started;
    }
  }
  return 0;
}

int16_t TZelCatalog::EndStatementUnit(int16_t Result) { return EndIntegrityUnit(Result); }

int16_t TZelCatalog::BeginIntegrityUnit(TZelRelation* Relation, bool Deleting) {
  if (FUnit.Depth++ > 0 || !HasCascadeRule(Relation->RltnIdx(), Deleting)) return 0;
  StartUnit();
  int16_t r = 0;
  if (auto* table = dynamic_cast<TZelBaseTable*>(Relation)) r = std::min<int16_t>(0, table->EnsureRollbackLog());
  if (r < 0) {
    FUnit.Depth = 1;
    EndIntegrityUnit(r);
  }
  return r;
}

int16_t TZelCatalog::EndIntegrityUnit(int16_t Result) {
  if (FUnit.Depth > 0) --FUnit.Depth;
  if (FUnit.Depth == 0) ForgetRuleParents();
  if (FUnit.Depth > 0 || !FUnit.Active) return Result;
  FUnit.Active = false;
  const bool isPrivate = FUnit.Private;
  std::vector<std::pair<TZelBaseTable*, int64_t>> tables;
  for (const auto& [index, mark] : FUnit.Marks)
    if (auto* table = dynamic_cast<TZelBaseTable*>(GetRelation(index)); table && table->GetActive())
      tables.emplace_back(table, mark);
  FUnit.Marks.clear();
  int16_t result = Result;
  if (Result < 0) {
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
      TZelBaseTable& table = *it->first;
      if (!table.HasRollbackLog() || table.RollbackLogPosition() <= it->second) continue;
      // A unit of its own owns the table's whole log (its mark is 0). When
      // the partial undo fails (a step it could not undo, or the disk is
      // full), the undo of the whole log, which works in memory and ends
      // the log with the first flush that gets through, takes the rows
      // back: left in, the commit below would keep the rows of a statement
      // that failed. Inside a transaction that goes on, the partial undo
      // works in memory too, and a transaction it could not bring back
      // fails its commit.
      if (table.UndoModifications(it->second) < 0 && isPrivate && it->second == 0) table.UndoModifications();
    }
  }
  if (!isPrivate) return result;
  FServices->SetIsolationLevel(tilNone);
  for (auto& [table, mark] : tables) {
    if (!table->HasRollbackLog()) continue;
    const int16_t r = table->CommitModifications();
    if (r < 0 && result >= 0) result = r;
  }
  // The write locks the unit's transaction kept go as a transaction's do.
  for (auto& [table, mark] : tables)
    if (table->TransactionWriteLocks() > 0) table->EndWrite();
  return result;
}
