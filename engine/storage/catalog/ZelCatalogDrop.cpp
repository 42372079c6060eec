// Deleting, renaming and removing tables.
//
// Deleting and renaming change files that other sessions may have open, so
// both first take the table's exclusive lock, which the lock file grants
// only while no other session has the table open (103 otherwise, with
// nothing changed). A rename that fails part way puts back every name it
// already changed, link tables included, so a table is never left split
// across two names.
#include <algorithm>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/catalog/ZelCatalog.h"

using namespace zel;

namespace {

String DirectoryOf(const String& Path) {
  String dir, base, ext;
  SplitFileName(Path, dir, base, ext);
  return dir;
}

bool Kept(const std::vector<int16_t>* KeepList, int16_t ColumnNo) {
  return KeepList && std::find(KeepList->begin(), KeepList->end(), ColumnNo) != KeepList->end();
}

}  // namespace

int16_t TZelCatalog::DeleteTable(TZelRltnIdx RltnIdx, TRelFieldsMode RelFieldsMode, bool Remove,
                                 const std::vector<int16_t>* KeepList) {
  TZelRelation* relation = GetRelation(RltnIdx);
  auto* table = dynamic_cast<TZelBaseTable*>(relation);
  if (!table) return FServices->SetLastError(err::kCannotDeleteFiles, {relation ? relation->StdName() : String()});
  if (CheckRelationInUse(RltnIdx) < 0 && !(ReleaseIdleHolders(RltnIdx) && CheckRelationInUse(RltnIdx) == 0))
    return FServices->SetLastError(175, {table->StdName()});
  const bool tookExclusive = !(table->Rights() & kRightExclusive);
  if (tookExclusive)
    if (const int16_t r = table->BeginExclusive(); r < 0) return r;

  std::vector<String> files;
  table->GetFileNames(files);
  std::vector<String> linkTables;
  if (RelFieldsMode != rfmNone) {
    const String dir = DirectoryOf(table->FileName());
    for (int16_t c = 1; c <= table->GetColumnCount(); ++c) {
      if (table->GetDataType(c) != ctRelation) continue;
      if (RelFieldsMode == rfmList && Kept(KeepList, c)) continue;
      try {
        linkTables.push_back(dir + table->CalcRelTableFileName(table->GetFieldName(c)));
      } catch (const EZelEngine&) {
        // A column whose name makes no file name has no link table.
      }
    }
  }
  // Temporary tables are never recorded; asking would close the schema
  // views, which are temporary tables themselves.
  if (RltnIdx > 2 && !table->Temporary) DeleteFromSystemTables(table->StdName());
  TKxFileSystem* fs = FileSystemFor(table->FileName());
  table->Temporary = false;
  if (const int16_t r = TryCloseRelation(RltnIdx, true, Remove); r < 0) {
    if (TZelRelation* still = GetRelation(RltnIdx); tookExclusive && still && still->GetActive()) still->EndExclusive();
    return r;
  }
  int16_t result = 0;
  for (const String& file : files)
    if (fs && fs->FileExists(file) && !fs->DeleteFile(file)) result = FServices->SetLastError(err::kCannotDeleteFiles, {file});
  // A link table that is not there has nothing to delete: temporary tables
  // are made without theirs.
  for (const String& link : linkTables)
    if (!fs || fs->FileExists(link))
      if (const int16_t r = DeleteTable(link, String(), rfmNone); r < 0) result = r;
  return result;
}

int16_t TZelCatalog::DeleteTable(const String& TableName, const String& Key, TRelFieldsMode RelFieldsMode,
                                 const std::vector<int16_t>* KeepList) {
  const bool wasOpen = FindRltnIdx(TableName) > 0;
  const TZelRltnIdx index = TryOpenTable(TableName, Key, kRightsAll, true, true);
  if (index < 0) return index;
  const int16_t result = DeleteTable(index, RelFieldsMode, true, KeepList);
  // Refused, a table opened only to be deleted does not stay open.
  if (result < 0 && !wasOpen && IsValidRltnIdx(index)) {
    const int16_t code = FServices->LastErrorCode();
    const String message = FServices->LastErrorMsg();
    TryCloseRelation(index, true, true);
    FServices->SetLastError(EZelEngine::CreateMsg(code, message));
  }
  return result;
}

int16_t TZelCatalog::RenameTable(const String& OldName, const String& NewName, const String& Key) {
  // A new name without a name part would leave a hidden file that no name
  // opens; one the system tables cannot hold would vanish at the next open.
  const String newStd = TZelRelation::CalcStdTableName(NewName);
  if (ExtractFileBaseName(NewName).empty()) return FServices->SetLastError(err::kInvalidIdentifier, {newStd});
  if (const int16_t r = CheckSystemTableName(newStd); r < 0) return r;
  // A name that differs only in case names the table itself.
  if (const TZelRltnIdx other = FindRltnIdx(NewName);
      other > 0 && IsActiveRltnIdx(other) && !IsTableNameEqual(OldName, NewName))
    return FServices->SetLastError(err::kTableAlreadyOpen, {NewName});

  TZelRltnIdx index = FindRltnIdx(OldName);
  const bool wasOpen = index > 0;
  uint16_t rights = kRightsAll;
  String openedName = OldName;
  if (wasOpen) {
    TZelRelation* relation = GetRelation(index);
    rights = relation->Rights();
    if (auto* table = dynamic_cast<TZelBaseTable*>(relation)) openedName = table->FileName();
    if (!(rights & kRightExclusive)) {
      if (const int16_t r = TryCloseRelation(index, true, true); r < 0) return r;
      index = 0;
    }
  }
  // Puts the table back as it was found: open again with its rights, or
  // closed. The error of the failed step stays. Name is a copy: the
  // table whose name it may be is freed on the way.
  auto restore = [&](int16_t Code, String Name) -> int16_t {
    const int16_t code = FServices->LastErrorCode();
    const String message = FServices->LastErrorMsg();
    if (const TZelRltnIdx open = FindRltnIdx(Name); open > 0) TryCloseRelation(open, true, true);
    if (wasOpen) OpenTable(Name, Key, rights, true, false, true);
    FServices->SetLastError(EZelEngine::CreateMsg(code, message));
    return Code;
  };
  if (index <= 0) {
    index = OpenTable(openedName, Key, kRightsAll, true, false, false);
    if (index < 0) return wasOpen ? restore(index, openedName) : index;
  }
  auto* table = dynamic_cast<TZelBaseTable*>(GetRelation(index));
  if (!table) return restore(FServices->SetLastError(err::kTableNotFound, {OldName}), openedName);
  // Another session with the table open refuses the exclusive lock: it
  // would go on reading files that no longer have their names.
  if (!(table->Rights() & kRightExclusive))
    if (const int16_t r = table->BeginExclusive(); r < 0) return restore(r, table->FileName());

  const String oldStd = table->StdName();
  std::vector<std::pair<TZelBaseTable*, String>> renamedLinks;  // link table, its old name
  int16_t result = 0;
  for (int16_t c = 1; c <= table->GetColumnCount() && result == 0; ++c) {
    if (table->GetDataType(c) != ctRelation) continue;
    auto* column = dynamic_cast<TZelAdlColumnDef*>(table->GetColumnDef(c));
    auto* link = column ? dynamic_cast<TZelBaseTable*>(GetRelation(column->LinkedRltnIdx)) : nullptr;
    if (!link) continue;
    const String oldLinkName = link->FileName();
    try {
      result = link->Rename(TZelRelation::CalcRelTableFileName(newStd, table->GetFieldName(c), table->GetLevel()));
    } catch (const EZelEngine& e) {
      result = FServices->SetLastError(e);
    }
    if (result == 0) renamedLinks.push_back({link, oldLinkName});
  }
  if (result == 0) result = table->Flush(true);
  if (result == 0) result = table->Rename(NewName);
  if (result < 0) {
    // The table kept its name (Rename puts its own files back); the link
    // tables renamed before get theirs back too.
    const int16_t code = FServices->LastErrorCode();
    const String message = FServices->LastErrorMsg();
    for (auto it = renamedLinks.rbegin(); it != renamedLinks.rend(); ++it) it->first->Rename(it->second);
    FServices->SetLastError(EZelEngine::CreateMsg(code, message));
    return restore(result, table->FileName());
  }
  RenameInSystemTables(oldStd, newStd);
  if (wasOpen && (rights & kRightExclusive)) {
    // Never closed: renamed in place, still open with its rights (and its
    // cursors, which closing would only refuse). Its link columns find
    // their renamed link tables again.
    CheckFiles(1);
    return 0;
  }
  const String newFileName = table->FileName();
  if (const int16_t r = TryCloseRelation(index, true, true); r < 0) return r;
  if (wasOpen) {
    const TZelRltnIdx reopened = OpenTable(newFileName, Key, rights, true, false, true);
    if (reopened < 0) return reopened;
  }
  return 0;
}

int16_t TZelCatalog::RemoveTable(const String& TableName) {
  DeleteFromSystemTables(TZelRelation::CalcStdTableName(TableName));
  if (const TZelRltnIdx index = FindRltnIdx(TableName); index > 0) return TryCloseRelation(index, true, true);
  return 0;
}
