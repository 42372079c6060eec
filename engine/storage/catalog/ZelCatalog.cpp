// The catalog's life, its relation slots and look-ups. Opening and closing
// tables lives in ZelCatalogTables.cpp.
#include "engine/storage/catalog/ZelCatalog.h"

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/pages/ZelPageMan.h"
#include "engine/storage/catalog/ZelRelationList.h"

namespace {

// Open treats a database as managed only when both system table files exist under the same
// extension, checked first as ".zelt" and then as ".dat".
const char16_t* const kSysUserTables = u"sys_UserTables";
const char16_t* const kSysUserColumns = u"sys_UserColumns";

}  // namespace

// The catalog starts closed with kSlotCount (256) empty slots, where slot i-1 holds index i;
// GetFreeRltnIdx only ever hands out 1..254.
TZelCatalog::TZelCatalog(TZelServices* Services)
    : FServices(Services),
      FRelations(kSlotCount),
      FAccessorSet(std::make_unique<TZelAccessorSet>(this, true)),
      FAdlModel(std::make_unique<TZelAdlModel>(this)) {}

// Close does nothing on a closed catalog, so destroying one that never opened is harmless.
TZelCatalog::~TZelCatalog() { Close(); }

// When closed, the stored key is answered. When open and unmanaged, the key is empty. When open
// and managed, the key comes from whatever base table holds index 1, and is empty if that slot
// holds no base table.
String TZelCatalog::Key() const {
  if (!IsOpen()) return FKey;
  if (FManagementLevel != tmlManaged) return String();
  auto* table = dynamic_cast<TZelBaseTable*>(GetRelation(1));
  return table ? table->GetKey() : String();
}

// ---- life -----------------------------------------------------------------------

void TZelCatalog::Open() {
  if (IsOpen()) return;
  // IsOpen tests this section, so creating it marks the catalog open. AddRelation and SetRelation
  // lock it, so it must exist before any table opens.
  FRelationListSync = std::make_unique<os::CriticalSection>();
  FManagementLevel = tmlUnmanaged;
  try {
    TKxFileSystem* fs = FServices->DataFileSystem();
    // A trailing slash is added unless the location is empty or already ends with one: "db"
    // becomes "db/", and "" stays "".
    const String base = FLocation.empty() || FLocation.back() == u'/' ? FLocation : FLocation + u"/";
    auto both = [&](const char16_t* Ext) {
      return fs && fs->FileExists(base + kSysUserTables + Ext) && fs->FileExists(base + kSysUserColumns + Ext);
    };
    if (both(u".zelt") || both(u".dat")) {
      if (TryOpenTable(base + kSysUserTables, FKey, kRightsAll, true, false) < 0) throw EZelEngine(9999, String());
      // This must precede the Key() call below. Otherwise Key() would see an open, unmanaged
      // catalog and return an empty key for sys_UserColumns.
      FManagementLevel = tmlManaged;
      if (OpenTable(base + kSysUserColumns, Key(), kRightsAll, true, false, false) < 0)
        throw EZelEngine(9999, String());
      OpenAllTables();
    }
    // FClientRegistered records the registration, so Close unregisters only what this open
    // registered.
    GetPageManager().RegisterClient(Handle(), FCacheSize);
    FClientRegistered = true;
    FUnlockThread = std::make_unique<TZelUnlockThread>(*this);
    FUnlockThread->Start();
  } catch (...) {
    // A failed open leaves nothing behind: no relation, no section, no cache
    // share.
    FreeAllRelations();
    // The section is reset only after the relations are freed, because FreeRelation locks it.
    // Resetting it makes IsOpen false again.
    FRelationListSync.reset();
    FManagementLevel = tmlUnmanaged;
    throw;
  }
}

void TZelCatalog::Close() {
  if (!IsOpen()) return;
  // The thread goes first: no sweep may see a relation being freed.
  if (FUnlockThread) {
    FUnlockThread->Terminate();
    FUnlockThread->WaitFor();
    FUnlockThread.reset();
  }
  TZelRltnIdxSet all;
  FillRltnIdxSet(all);
  CloseRelations(all);
  // This runs while the relations still in use remain in their slots, before FreeAllRelations
  // empties them.
  DeleteTemporaryLeftovers();
  // Relations still in use are freed as well, each through FreeRelation, so
  // the process-wide list keeps no pointer to them.
  FreeAllRelations();
  RemoveSessionDirectory();
  // Unregistering needs both the earlier registration and a data file system.
  if (FClientRegistered && FServices->DataFileSystem()) GetPageManager().UnregisterClient(Handle(), FCacheSize);
  FClientRegistered = false;
  // Every free has finished by now, and from here IsOpen answers false.
  FRelationListSync.reset();
  FAdlModel->ClearStaticLinks();
  // Clearing and resizing leaves 256 empty slots again, as after construction.
  FRelations.clear();
  FRelations.resize(kSlotCount);
  FTopRltnIdx = 0;
  FAccessorSet->Clear();
}

// The loop re-reads FTopRltnIdx, which FreeRelation lowers as it goes, so the walk ends as soon as
// no slot above holds a relation.
void TZelCatalog::FreeAllRelations() {
  for (TZelRltnIdx i = 1; i <= FTopRltnIdx; ++i)
    if (IsValidRltnIdx(i)) FreeRelation(i);
}

// ---- slots -----------------------------------------------------------------------

TZelRltnIdx TZelCatalog::AddRelation(std::unique_ptr<TZelRelation> Relation) {
  // The section is re-entrant: SetRelation below locks it a second time on the same thread.
  Guard lock(*FRelationListSync);
  TZelRltnIdx index = GetFreeRltnIdx();
  // The first retry closes only unneeded temporary tables. The second retry closes any unneeded
  // table. Neither retry includes system tables.
  if (index == 0) {
    CloseUnneededTables(true, false);
    index = GetFreeRltnIdx();
  }
  if (index == 0) {
    CloseUnneededTables(false, false);
    index = GetFreeRltnIdx();
  }
  // Error 94 is recorded and its negated code answered, as for every recorded error.
  if (index == 0) return FServices->SetLastError(94, {});
  // The raw pointer is taken before the move, because the default accessor is built on it.
  TZelRelation* relation = Relation.get();
  SetRelation(index, std::move(Relation));
  CheckFiles(1);
  FAccessorSet->AddAccessor(std::make_unique<TZelAccessor>(relation, u"Session_Default"));
  return index;
}

// Scanning gives the lowest free index, for example 3 when only 1 and 2 are taken. Slots 255 and
// 256 are never offered.
TZelRltnIdx TZelCatalog::GetFreeRltnIdx() const {
  for (TZelRltnIdx i = 1; i <= kMaxRltnIdx; ++i)
    if (!FRelations[size_t(i - 1)]) return i;
  return 0;
}

void TZelCatalog::SetRelation(TZelRltnIdx RltnIdx, std::unique_ptr<TZelRelation> Relation) {
  Guard lock(*FRelationListSync);
  // Relation must not be null, and RltnIdx must lie in 1..256, since neither is checked. A
  // relation already in that slot is destroyed by the assignment.
  Relation->SetRltnIdx(RltnIdx);
  TZelRelation* relation = Relation.get();
  FRelations[size_t(RltnIdx - 1)] = std::move(Relation);
  FTopRltnIdx = std::max(FTopRltnIdx, RltnIdx);
  IncludeRltnIdx(FLegalFiles, RltnIdx);
  GetRelationList().SetRelation(CalcRltnHdl(RltnIdx), relation);
  // A newly placed relation may hold rules, so the gathered rule parents become unknown.
  ForgetRuleParents();
}

void TZelCatalog::FreeRelation(TZelRltnIdx RltnIdx) {
  // An index without a relation is ignored, which lets FreeAllRelations and Close call this
  // freely.
  if (!IsValidRltnIdx(RltnIdx)) return;
  {
    Guard lock(*FRelationListSync);
    // The process-wide entry and the default accessor go before the relation itself, so nothing
    // keeps pointing at it.
    GetRelationList().RemoveRelation(CalcRltnHdl(RltnIdx));
    FAccessorSet->DeleteAccessor(RltnIdx);
    ExcludeRltnIdx(FLegalFiles, RltnIdx);
    FRelations[size_t(RltnIdx - 1)].reset();
    // The top index then drops to the highest filled slot. For example, with 1, 2 and 5 filled,
    // freeing 5 leaves 2.
    ForgetRuleParents();
    while (FTopRltnIdx > 0 && !FRelations[size_t(FTopRltnIdx - 1)]) --FTopRltnIdx;
  }
  // Recalculating may open indexes of other relations: not under the
  // section the unlock thread's sweep waits for.
  FAdlModel->DeleteStaticLinks(RltnIdx);
}

// An index with no relation counts as inactive.
bool TZelCatalog::IsActiveRltnIdx(TZelRltnIdx RltnIdx) const {
  TZelRelation* relation = GetRelation(RltnIdx);
  return relation && relation->GetActive();
}

TZelAccessor* TZelCatalog::GetAccessor(TZelRltnIdx RltnIdx) const {
  return FAccessorSet->GetAccessor(RltnIdx);
}

// The walk stops at the top index, since no slot above it is filled.
TZelRltnIdxSet TZelCatalog::GetCurrentRltnSet() const {
  TZelRltnIdxSet set;
  for (TZelRltnIdx i = 1; i <= FTopRltnIdx; ++i)
    if (IsValidRltnIdx(i)) IncludeRltnIdx(set, i);
  return set;
}

TZelRltnIdx TZelCatalog::FindRltnIdx(const String& Name) const {
  // Every relation's own test starts with its standard name: that part is
  // done here once for the name, not once per open relation, and only a
  // relation of that name is asked the rest.
  const String stdName = TZelRelation::CalcStdTableName(Name);
  for (TZelRltnIdx i = 1; i <= FTopRltnIdx; ++i)
    if (TZelRelation* relation = GetRelation(i); relation && CompareTextCollated(relation->StdName(), stdName) == 0 &&
                                                 relation->IsSameTableName(Name))
      return i;
  return 0;
}

// The handle is derived by the relation list from this session's handle and the index. GetRltnIdx
// reverses it from the handle alone.
int16_t TZelCatalog::CalcRltnHdl(TZelRltnIdx RltnIdx) const { return TRelationList::CalcRltnHdl(Handle(), RltnIdx); }

TZelRltnIdx TZelCatalog::GetRltnIdx(int16_t RltnHdl) { return TRelationList::GetRltnIdx(RltnHdl); }

// The count comes from the process-wide list's entries for this session, not from this catalog's
// slots.
int32_t TZelCatalog::RelationCount() const {
  int32_t count = 0;
  for (TZelRltnIdx i = 1; i <= kMaxRltnIdx; ++i)
    if (GetRelationList().GetSessionRelation(Handle(), i)) ++count;
  return count;
}

// This is the highest filled index, not kMaxRltnIdx.
TZelRltnIdx TZelCatalog::MaxRltnIdx() const { return FTopRltnIdx; }

// ---- names --------------------------------------------------------------------------

bool TZelCatalog::IsTableNameEqual(const String& Name1, const String& Name2) {
  // Two spellings are equal when their standard names compare equal under the collation.
  return CompareTextCollated(TZelRelation::CalcStdTableName(Name1), TZelRelation::CalcStdTableName(Name2)) == 0;
}

static bool BeginsWithSys(const String& Name) {
  // Names shorter than four characters never match.
  return Name.size() >= 4 && CompareTextCollated(std::u16string_view(Name).substr(0, 4), u"sys_") == 0;
}

void TZelCatalog::GetTableNames(std::vector<String>& Names) {
  Names.clear();
  // In a managed database, the names are read from column 1 of index 1's default accessor while
  // First/Next answer 0. A row whose read fails is skipped.
  if (FManagementLevel == tmlManaged) {
    TZelAccessor* accessor = GetAccessor(1);
    if (!accessor) return;
    for (int16_t r = accessor->First(); r == 0; r = accessor->Next()) {
      String name;
      if (accessor->GetAsString(1, name) >= 0) Names.push_back(name);
    }
    return;
  }
  // In an unmanaged database, files with ".dat", ".zelt" or ".rel" extensions in the location are
  // listed, except names starting with "sys_". Without a file system the list stays empty.
  TKxFileSystem* fs = FServices->DataFileSystem();
  if (!fs) return;
  const String base = FLocation.empty() || FLocation.back() == u'/' ? FLocation : FLocation + u"/";
  TKxFindFileRec found;
  for (bool more = fs->FindFirstFile(base + u"*.*", 0, found); more; more = fs->FindNextFile(found)) {
    String dir, name, ext;
    SplitFileName(found.Name, dir, name, ext);
    const bool table = CompareTextCollated(ext, u".dat") == 0 || CompareTextCollated(ext, u".zelt") == 0 ||
                       CompareTextCollated(ext, u".rel") == 0;
    if (table && !BeginsWithSys(name)) Names.push_back(TZelRelation::CalcStdTableName(found.Name));
  }
  fs->FindFileClose(found);
}

bool TZelCatalog::ExistsTable(const String& Name) {
  TKxFileSystem* fs = FileSystemFor(Name);
  if (!fs) return false;
  String dir, base, ext;
  SplitFileName(Name, dir, base, ext);
  // A name with an extension must exist exactly. A bare name exists as ".zelt" or as ".dat".
  if (!ext.empty()) return fs->FileExists(Name);
  return fs->FileExists(Name + u".zelt") || fs->FileExists(Name + u".dat");
}

String TZelCatalog::ComposeLink(const String& LeftTable, const String& LeftColumn, const String& RightTable,
                                const String& RightColumn) {
  // For example, ("Orders", "CustId", "Customers", "Id") gives "Orders[CustId]=Customers[Id]".
  return os::Format(u"%s[%s]=%s[%s]", LeftTable, LeftColumn, RightTable, RightColumn);
}

bool TZelCatalog::FindField(const String& FieldName, const TZelRltnIdxSet& RltnIdxSet, bool CaseSensitive,
                            int16_t& FieldNo, TZelRltnIdx& RltnIdx) const {
  // The split is at the first dot, so "a.b.c" names table "a" and column "b.c". FieldNo and
  // RltnIdx are written only on success.
  const size_t dot = FieldName.find(u'.');
  if (dot != String::npos) {
    const TZelRltnIdx index = FindRltnIdx(FieldName.substr(0, dot));
    if (index <= 0 || !RltnIdxInSet(RltnIdxSet, index)) return false;
    const int16_t column = GetRelation(index)->FindColumn(std::u16string_view(FieldName).substr(dot + 1), CaseSensitive);
    if (column <= 0) return false;
    FieldNo = column;
    RltnIdx = index;
    return true;
  }
  // Without a dot, all 254 indexes are scanned rather than only up to the top index.
  for (TZelRltnIdx i = 1; i <= kMaxRltnIdx; ++i) {
    TZelRelation* relation = RltnIdxInSet(RltnIdxSet, i) ? GetRelation(i) : nullptr;
    if (!relation) continue;
    if (const int16_t column = relation->FindColumn(FieldName, CaseSensitive); column > 0) {
      FieldNo = column;
      RltnIdx = i;
      return true;
    }
  }
  return false;
}

// ---- transactions ---------------------------------------------------------------------

int16_t TZelCatalog::BeginTransaction() {
  // A second begin is refused with error 183. Beginning only sets the session's isolation level.
  if (FServices->GetIsolationLevel() != tilNone) return FServices->SetLastError(183, {});
  FServices->SetIsolationLevel(tilReadCommited);
  return 0;
}

int16_t TZelCatalog::EndTransaction(bool Commit) {
  // Outside a transaction, no table is touched.
  if (FServices->GetIsolationLevel() == tilNone) return 0;
  // A repeatable read keeps the last read lock of a table for the
  // transaction: that lock is the transaction's own, only locks beyond it
  // keep the transaction from ending.
  for (TZelRltnIdx i = 1; i <= kMaxRltnIdx; ++i) {
    TZelRelation* relation = GetRelation(i);
    if (!relation) continue;
    auto* table = dynamic_cast<TZelBaseTable*>(relation);
    const int32_t ownReads = table ? table->TransactionReadLocks() : 0;
    // For example, a table that keeps 1 read lock for the transaction but holds 2 is refused with
    // error 170 naming it. A relation that is not a base table may hold no read lock at all. The
    // refusal comes before the isolation level is cleared, so the transaction goes on.
    if (relation->CountReadLocks() > ownReads || relation->CountWriteLocks() > 1)
      return FServices->SetLastError(170, {relation->StdName()});
  }
  // From here the transaction is over, even if a commit below fails.
  FServices->SetIsolationLevel(tilNone);
  // A table that kept part of a failed statement it could not undo cannot
  // commit its part of the transaction, and the other tables must not
  // commit theirs alone: the whole transaction is rolled back, and the
  // commit fails.
  const TZelBaseTable* broken = nullptr;
  for (TZelRltnIdx i = 1; Commit && i <= kMaxRltnIdx && !broken; ++i) {
    auto* table = dynamic_cast<TZelBaseTable*>(GetRelation(i));
    if (table && table->GetActive() && table->TransactionBroken()) broken = table;
  }
  if (broken) Commit = false;
  int16_t result = 0;
  // The first negative result stops the walk, and later tables are neither committed nor rolled
  // back.
  for (TZelRltnIdx i = 1; i <= kMaxRltnIdx && result == 0; ++i) {
    auto* table = dynamic_cast<TZelBaseTable*>(GetRelation(i));
    if (!table || !table->GetActive()) continue;
    const int16_t r = Commit ? table->CommitModifications() : table->UndoModifications();
    if (r < 0) result = r;
  }
  // A successful rollback still fails the commit with the write error naming the broken table. If
  // the rollback itself failed, that code is answered instead.
  if (broken && result == 0) result = FServices->SetLastError(err::kWriteFile, {broken->StdName()});
  // The locks the transaction kept end with it.
  for (TZelRltnIdx i = 1; i <= kMaxRltnIdx; ++i) {
    TZelRelation* relation = GetRelation(i);
    if (!relation) continue;
    if (relation->CountWriteLocks() > 0) {
      const int16_t r = relation->EndWrite();
      if (r < 0 && result == 0) result = r;
    }
    if (auto* table = dynamic_cast<TZelBaseTable*>(relation))
      for (int32_t n = table->TransactionReadLocks(); n > 0 && relation->CountReadLocks() > 0; --n) {
        const int16_t r = relation->EndRead();
        if (r < 0 && result == 0) result = r;
      }
  }
  return result;
}
