// The catalog's table operations: opening a table with its link tables and
// undoing a failed open, the read-only and key retries, closing relations
// and the tests that keep a relation open, and resolving link columns.
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/KxUtils.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/files/ZelIndexFile.h"
#include "engine/storage/tables/ZelVirtualRelation.h"

using zel::ctLink;
using zel::ctRelation;

namespace {

String DirectoryOf(const String& FileName) {
  String dir, base, ext;
  SplitFileName(FileName, dir, base, ext);
  return dir;
}

// A separator or ".." in a linked table's name would reach outside the
// directory of the table that names it.
bool LeavesDirectory(std::u16string_view Name) {
  return Name.find(u'/') != Name.npos || Name.find(u'\\') != Name.npos || Name.find(u"..") != Name.npos;
}

bool BeginsWithSys(std::u16string_view Name) {
  return Name.size() >= 4 && CompareTextCollated(Name.substr(0, 4), u"sys_") == 0;
}

// The first index that opens whose first level is the link column and that
// has one level or the record-id column second; 255 when none.
TZelIndexNo LinkIndexOf(TZelRelation& Relation, int16_t ColumnNo) {
  for (int16_t i = Relation.GetFirstIndexNo(); i <= Relation.GetLastIndexNo(); ++i) {
    TZelIndexFile* index = Relation.GetIndexFile(TZelIndexNo(i));
    if (!index || index->IsLost) continue;
    if (!index->IsOpen && Relation.OpenIndex(TZelIndexNo(i)) < 0) continue;
    const TZelSortDef* def = index->IndexDef();
    if (!def || def->IsCalculated || def->LevelCount < 1 || def->Items[0].ColumnNo != ColumnNo) continue;
    if (def->LevelCount == 1 || def->Items[1].ColumnType == zel::ctRecordId) return TZelIndexNo(i);
  }
  return TZelIndexNo(255);
}

TZelAdlColumnDef* AdlColumn(TZelRelation& Relation, int16_t ColumnNo, int16_t Type) {
  if (Relation.GetDataType(ColumnNo) != Type) return nullptr;
  return dynamic_cast<TZelAdlColumnDef*>(Relation.GetColumnDef(ColumnNo));
}

}  // namespace

TKxFileSystem* TZelCatalog::FileSystemFor(const String& TableName) const {
  String dir, base, ext;
  SplitFileName(TableName, dir, base, ext);
  return FServices->DetermineFileSystem(dir);
}

String TZelCatalog::FindTableFile(const String& TableName) const {
  TKxFileSystem* fs = FileSystemFor(TableName);
  if (!fs) return String();
  String dir, base, ext;
  SplitFileName(TableName, dir, base, ext);
  if (!ext.empty()) return fs->FileExists(TableName) ? TableName : String();
  for (const char16_t* e : {u".dat", u".zelt"})
    if (fs->FileExists(TableName + e)) return TableName + e;
  return String();
}

uint16_t TZelCatalog::ApplyModes(uint16_t Rights) const {
  if (FReadOnly) Rights &= uint16_t(~kRightsAll);
  if (FExclusive) Rights |= kRightExclusive;
  if (FSharedReadOnly && (Rights & kRightsAll) == 0)
    Rights |= kRightSharedReadOnly;
  else
    Rights &= uint16_t(~kRightSharedReadOnly);
  return Rights;
}

TZelRltnIdx TZelCatalog::OpenTable(const String& TableName, const String& Key, uint16_t Rights,
                                   bool OpenLinkTables, bool Force, bool KeepRights) {
  const TZelRltnIdxSet before = GetCurrentRltnSet();
  TZelRltnIdx index = FindEmptyRltnIdx();
  if (index == 0) {
    CloseUnneededTables(false, false);
    index = FindEmptyRltnIdx();
  }
  if (index == 0) return FServices->SetLastError(94, {});
  const String bare = ExtractFileBaseName(TableName);
  if (FindRltnIdx(bare) > 0) return FServices->SetLastError(35, {bare});
  const String file = FindTableFile(TableName);
  if (!file.empty()) return OpenFoundTable(index, file, Key, Rights, OpenLinkTables, Force, KeepRights, before);
  // An unmanaged database answers the information-schema names with views.
  if (FManagementLevel != tmlManaged && bare.size() >= 4 &&
      CompareTextCollated(std::u16string_view(bare).substr(0, 4), u"sys_") == 0)
    if (const TZelRltnIdx view = OpenSchemaView(TableName); view != 0) return view;
  return FServices->SetLastError(37, {bare});
}

TZelRltnIdx TZelCatalog::OpenFoundTable(TZelRltnIdx Index, const String& FileName, const String& Key,
                                        uint16_t Rights, bool OpenLinkTables, bool Force, bool KeepRights,
                                        const TZelRltnIdxSet& Before) {
  auto owned = std::make_unique<TZelBaseTable>(FServices);
  TZelBaseTable* table = owned.get();
  BindIntegrityHandlers(*table);
  table->SetParentTableLookup([this, table](const String& Name, uint16_t ParentRights) -> TZelRelation* {
    // The rule being set up names a parent the gathered ones may lack.
    ForgetRuleParents();
    const String path = DirectoryOf(table->FileName()) + Name;
    TZelRltnIdx found = FindRltnIdx(Name);
    if (found <= 0) found = OpenTable(path, String(), ParentRights, false, false, true);
    return found > 0 ? GetRelation(found) : nullptr;
  });
  SetRelation(Index, std::move(owned));
  if (!KeepRights) Rights = ApplyModes(Rights);
  table->SetRights(Rights);
  table->SetFileName(FileName);
  table->SetKey(Key.empty() ? FKey : Key);
  const TZelServices::SavedError before = FServices->SaveLastError();
  int16_t result = table->Open(Force);
  if (result == -115 && (Rights & kRightsAll) != 0) {
    table->SetRights(uint16_t(Rights & ~kRightsAll));
    result = table->Open(Force);
    // Opened read-only, the table leaves no error of the try for writing.
    if (result >= 0) FServices->RestoreLastError(before);
  }
  if (result < 0) {
    FreeRelation(Index);
    return result;
  }
  if (OpenLinkTables) {
    result = OpenRelTables(Index);
    if (result < 0 && !Force) {
      CloseOpenedSince(Before);
      return result;
    }
  }
  FAccessorSet->AddAccessor(std::make_unique<TZelAccessor>(table, u"Session_Default"));
  GetAccessor(Index)->First();
  result = table->Setup(Force);
  if (result < 0 && !Force) {
    CloseOpenedSince(Before);
    return result;
  }
  CheckFiles(1);
  return Index;
}

void TZelCatalog::CloseOpenedSince(const TZelRltnIdxSet& Before) {
  TZelRltnIdxSet opened;
  ComplementRltnIdxSet(Before, opened);
  const TZelRltnIdxSet now = GetCurrentRltnSet();
  TZelRltnIdxSet both;
  for (TZelRltnIdx i = 1; i <= kMaxRltnIdx; ++i)
    if (RltnIdxInSet(opened, i) && RltnIdxInSet(now, i)) IncludeRltnIdx(both, i);
  // The error of the failed step stays the session's last error.
  const int16_t code = FServices->LastErrorCode();
  const String message = FServices->LastErrorMsg();
  CloseRelations(both);
  // Whatever CloseRelations could not close (still used) is freed too: a
  // failed open leaves no trace.
  bool freed = false;
  for (TZelRltnIdx i = 1; i <= kMaxRltnIdx; ++i)
    if (RltnIdxInSet(both, i) && GetRelation(i)) {
      FreeRelation(i);
      freed = true;
    }
  // A relation freed here skipped the close's own link check: the tables
  // still open must not keep a link to its slot.
  if (freed) CheckFiles(1);
  if (code != 0) FServices->SetLastError(EZelEngine::CreateMsg(code, message));
}

TZelRltnIdx TZelCatalog::TryOpenTable(const String& TableName, const String& Key, uint16_t Rights,
                                      bool OpenLinkTables, bool MustBeWritable) {
  if (const TZelRltnIdx open = FindRltnIdx(TableName); open > 0) return open;
  if (FDeepFlush) Rights |= kRightDeepFlush;
  // An open that succeeds at a later try leaves no error of the tries that
  // failed: the last error is put back as it was before the first.
  const TZelServices::SavedError before = FServices->SaveLastError();
  TZelRltnIdx result = OpenTable(TableName, Key, Rights, OpenLinkTables, false, false);
  bool retried = false;
  if (result == -37 && !MustBeWritable) {
    Rights &= uint16_t(~kRightsAll);
    result = OpenTable(TableName, Key, Rights, OpenLinkTables, false, false);
    retried = true;
  }
  for (int asked = 0; result == -38 && FServices->PasswordCallback() && asked < kMaxKeyQuestions; ++asked) {
    String key;
    if (FServices->AskTableKey(TableName, key) != 0) break;
    result = OpenTable(TableName, key, Rights, OpenLinkTables, false, false);
    retried = true;
  }
  if (retried && result > 0) FServices->RestoreLastError(before);
  return result;
}

TZelRltnIdx TZelCatalog::AddTable(const String& TableFileName, const String& Key, uint16_t Rights, bool Force) {
  const TZelRltnIdx result = OpenTable(TableFileName, Key, Rights, true, Force, false);
  if (result <= 0) return result;
  // A table the system tables do not list would vanish at the next open:
  // one that cannot be recorded is not added.
  if (const int16_t recorded = AddToSystemTables(*GetRelation(result)); recorded < 0) {
    const int16_t code = FServices->LastErrorCode();
    const String message = FServices->LastErrorMsg();
    TryCloseRelation(result, true, true);
    if (code != 0) FServices->SetLastError(EZelEngine::CreateMsg(code, message));
    return recorded;
  }
  return result;
}

void TZelCatalog::OpenAllTables() {
  std::vector<String> names;
  GetTableNames(names);
  const String base = FLocation.empty() || FLocation.back() == u'/' ? FLocation : FLocation + u"/";
  for (const String& name : names) TryOpenTable(base + name, String(), kRightsAll, true, false);
}

int16_t TZelCatalog::OpenRelTables(TZelRltnIdx RltnIdx) {
  auto* table = dynamic_cast<TZelBaseTable*>(GetRelation(RltnIdx));
  if (!table) return 0;
  const String dir = DirectoryOf(table->FileName());
  for (int16_t c = 1; c <= table->GetColumnCount(); ++c) {
    if (TZelAdlColumnDef* link = AdlColumn(*table, c, ctLink)) {
      // The name comes from the table file: one that leaves the table's
      // directory is not followed.
      if (link->LinkedTable != u"@" && !LeavesDirectory(link->LinkedTable) && FindRltnIdx(link->LinkedTable) <= 0)
        OpenTable(dir + link->LinkedTable, String(), table->Rights(), true, false, false);
    } else if (AdlColumn(*table, c, ctRelation)) {
      const String linkTable = table->CalcRelTableFileName(table->GetFieldName(c));
      if (FindRltnIdx(linkTable) <= 0) {
        const TZelRltnIdx r = OpenTable(dir + linkTable, String(), table->Rights(), true, false, false);
        // A missing link table is told with the table it belongs to.
        TKxFileSystem* fs = r < 0 ? FileSystemFor(dir + linkTable) : nullptr;
        if (fs && !fs->FileExists(dir + linkTable))
          return FServices->SetLastError(EZelEngine::CreateMsg(
              zel::err::kFileNotFoundOrAccessDenied,
              zel::FormatEngineMessage(zel::err::kFileNotFoundOrAccessDenied, {dir + linkTable}) +
                  u" (the link table of \"" + table->StdName() + u"\")"));
        if (r < 0) return r;
      }
    }
  }
  return 0;
}

// ---- closing ------------------------------------------------------------------------------

int16_t TZelCatalog::CheckRelationInUse(TZelRltnIdx RltnIdx) const {
  TZelRelation* relation = GetRelation(RltnIdx);
  if (!relation) return 0;
  if (relation->GetCountAccessors() >= 2) return -175;
  // One walk over the open relations: an alias that stands for this
  // relation, or an open table whose link column leads to it. Asked for
  // every temporary relation at every result cursor's close, so not two.
  for (TZelRltnIdx i = 1; i <= TopRltnIdx(); ++i) {
    TZelRelation* other = GetRelation(i);
    if (!other) continue;
    if (auto* alias = dynamic_cast<TZelVirtualRelation*>(other); alias && alias->BaseRelation() == relation)
      return -175;
    if (!other->GetActive()) continue;
    for (int16_t c = 1; c <= other->GetColumnCount(); ++c)
      if (TZelAdlColumnDef* col = AdlColumn(*other, c, ctRelation); col && col->LinkedRltnIdx == RltnIdx)
        return -175;
  }
  return 0;
}

bool TZelCatalog::UnusedOnceSwept(TZelRltnIdx RltnIdx) {
  if (CheckRelationInUse(RltnIdx) == 0) return true;
  CloseUnneededTables(true, false);
  if (CheckRelationInUse(RltnIdx) == 0) return true;
  return ReleaseIdleHolders(RltnIdx) && CheckRelationInUse(RltnIdx) == 0;
}

void TZelCatalog::AddIdleHolder(const void* Key, TIdleHolder Release) {
  RemoveIdleHolder(Key);
  FIdleHolders.emplace_back(Key, std::move(Release));
}

void TZelCatalog::RemoveIdleHolder(const void* Key) {
  std::erase_if(FIdleHolders, [Key](const auto& Holder) { return Holder.first == Key; });
}

bool TZelCatalog::ReleaseIdleHolders(TZelRltnIdx RltnIdx) {
  if (FReleasingIdle || FIdleHolders.empty()) return false;
  FReleasingIdle = true;
  bool released = false;
  try {
    // A holder that lets go unregisters itself: the list is walked from a
    // copy.
    const std::vector<std::pair<const void*, TIdleHolder>> holders = FIdleHolders;
    for (const auto& [key, release] : holders)
      if (release(RltnIdx)) released = true;
  } catch (...) {
    FReleasingIdle = false;
    throw;
  }
  FReleasingIdle = false;
  // What the holders kept was in use: unneeded now, it is swept.
  if (released) CloseUnneededTables(true, false);
  return released;
}

int16_t TZelCatalog::CloseRelationIfUnused(TZelRltnIdx RltnIdx, bool WithRelFields, bool Remove) {
  return UnusedOnceSwept(RltnIdx) ? CloseRelation(RltnIdx, WithRelFields, Remove) : int16_t(-175);
}

int16_t TZelCatalog::TryCloseRelation(TZelRltnIdx RltnIdx, bool WithRelFields, bool Remove) {
  if (!UnusedOnceSwept(RltnIdx)) return FServices->SetLastError(175, {GetRelation(RltnIdx)->StdName()});
  return CloseRelation(RltnIdx, WithRelFields, Remove);
}

int16_t TZelCatalog::CloseRelation(TZelRltnIdx RltnIdx, bool WithRelFields, bool Remove) {
  TZelRelation* relation = GetRelation(RltnIdx);
  if (!relation) return 0;
  if (relation->Temporary && dynamic_cast<TZelBaseTable*>(relation)) {
    // A temporary table lives only while open: closing deletes it.
    const int16_t result = DeleteTable(RltnIdx, WithRelFields ? rfmAll : rfmNone, true);
    FreeRelation(RltnIdx);
    return result;
  }
  relation->Close();
  if (WithRelFields) {
    std::vector<TZelRltnIdx> linkTables;
    for (int16_t c = 1; c <= relation->GetColumnCount(); ++c)
      if (TZelAdlColumnDef* col = AdlColumn(*relation, c, ctRelation); col && col->LinkedRltnIdx > 0)
        linkTables.push_back(col->LinkedRltnIdx);
    for (TZelRltnIdx link : linkTables)
      if (IsValidRltnIdx(link) && CheckRelationInUse(link) == 0) CloseRelation(link, WithRelFields, true);
  }
  if (Remove) FreeRelation(RltnIdx);
  CheckFiles(1);
  return 0;
}

void TZelCatalog::CloseRelations(const TZelRltnIdxSet& RltnIdxSet) {
  TZelRltnIdxSet left = RltnIdxSet;
  for (int pass = 0; pass < kMaxRltnIdx && !IsEmptyRltnIdxSet(left); ++pass) {
    for (TZelRltnIdx i = 1; i <= kMaxRltnIdx; ++i) {
      if (!RltnIdxInSet(left, i)) continue;
      if (IsValidRltnIdx(i))
        TryCloseRelation(i, false, true);
      else
        ExcludeRltnIdx(left, i);
    }
  }
  FAdlModel->DeleteInvalidStaticLinks();
}

void TZelCatalog::CloseUnneededTables(bool TemporaryOnly, bool IncludeSystem) {
  // What only waits to run again keeps no table a full sweep closes: the
  // session's cached tables go (another session may then change them) and
  // full relation slots empty as before.
  if (!TemporaryOnly) ReleaseIdleHolders(0);
  for (bool closed = true; closed;) {
    closed = false;
    // Read in place: a cursor's delete sweeps every open relation. The
    // bound is read again each step, as closing lowers it.
    for (TZelRltnIdx i = 1; i <= TopRltnIdx(); ++i) {
      TZelRelation* relation = size_t(i) <= FRelations.size() ? FRelations[size_t(i - 1)].get() : nullptr;
      if (!relation || (TemporaryOnly && !relation->Temporary)) continue;
      if (!IncludeSystem && BeginsWithSys(relation->StdName())) continue;
      // Not in use, just asked: closed without asking again.
      if (CheckRelationInUse(i) < 0) continue;
      if (CloseRelation(i, true, true) == 0) closed = true;
    }
  }
}

// ---- link columns ------------------------------------------------------------------------

void TZelCatalog::CheckLinkColumns(TZelRelation& Relation) {
  Relation.HasLinkField = false;
  for (int16_t c = 1; c <= Relation.GetColumnCount(); ++c) {
    if (TZelAdlColumnDef* col = AdlColumn(Relation, c, ctRelation)) {
      col->LinkedRltnIdx = 0;
      col->RelatedRltnIdx = 0;
      col->LinkIndexNo = TZelIndexNo(255);
      col->LinkColumnNo = 0;
      const TZelRltnIdx linkTable = FindRltnIdx(Relation.CalcRelTableFileName(Relation.GetFieldName(c)));
      TZelRelation* link = GetRelation(linkTable);
      if (!link) continue;
      col->LinkedRltnIdx = linkTable;
      if (link->GetColumnCount() >= 2)
        if (TZelAdlColumnDef* back = AdlColumn(*link, 2, ctLink)) {
          col->RelatedRltnIdx = FindRltnIdx(back->LinkedTable);
          if (TZelRelation* related = GetRelation(col->RelatedRltnIdx)) col->LinkedTable = related->StdName();
        }
      col->LinkIndexNo = link->GetSysIndexNo(1);
      Relation.HasLinkField = true;
    } else if (TZelAdlColumnDef* link = AdlColumn(Relation, c, ctLink)) {
      col = link;
      col->RelatedRltnIdx = 0;
      col->LinkColumnNo = 0;
      Relation.HasLinkField = true;
      col->LinkedRltnIdx = col->LinkedTable == u"@" ? Relation.RltnIdx() : FindRltnIdx(col->LinkedTable);
      col->LinkIndexNo = LinkIndexOf(Relation, c);
      if (col->LinkedRltnIdx > 0) IncludeRltnIdx(Relation.DirectLinkSet, col->LinkedRltnIdx);
    }
  }
}

void TZelCatalog::CheckFiles(TZelRltnIdx FromRltnIdx) {
  // Read in place: every query's run sweeps every open relation.
  for (TZelRltnIdx i = std::max<TZelRltnIdx>(FromRltnIdx, 1); i <= TopRltnIdx(); ++i) {
    TZelRelation* relation = size_t(i) <= FRelations.size() ? FRelations[size_t(i - 1)].get() : nullptr;
    if (relation && relation->GetActive()) CheckLinkColumns(*relation);
  }
}

void TZelCatalog::UncheckFiles(TZelRltnIdx FromRltnIdx) {
  for (TZelRltnIdx i = std::max<TZelRltnIdx>(FromRltnIdx, 1); i <= TopRltnIdx(); ++i) {
    TZelRelation* relation = GetRelation(i);
    if (!relation) continue;
    for (int16_t c = 1; c <= relation->GetColumnCount(); ++c) {
      const int16_t type = relation->GetDataType(c);
      if (type != ctLink && type != ctRelation) continue;
      if (auto* col = dynamic_cast<TZelAdlColumnDef*>(relation->GetColumnDef(c))) {
        col->LinkedRltnIdx = 0;
        col->RelatedRltnIdx = 0;
      }
    }
  }
}

TZelRltnIdxSet TZelCatalog::LinkedRltnSet(const TZelRltnIdxSet& RltnSet) const {
  TZelRltnIdxSet result = RltnSet;
  for (TZelRltnIdx i = 1; i <= kMaxRltnIdx; ++i) {
    TZelRelation* relation = RltnIdxInSet(RltnSet, i) ? GetRelation(i) : nullptr;
    if (!relation) continue;
    for (int16_t c = 1; c <= relation->GetColumnCount(); ++c)
      if (TZelAdlColumnDef* col = AdlColumn(*relation, c, ctLink); col && col->LinkedRltnIdx > 0)
        IncludeRltnIdx(result, col->LinkedRltnIdx);
  }
  return result;
}
