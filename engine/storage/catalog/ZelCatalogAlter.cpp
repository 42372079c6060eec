// Restructuring a table (AlterTable): the new structure is built as a work
// table "~<name>" beside the old one, the records are copied into it with
// their record ids, and only then does it take the old table's place.
//
// The old files are not deleted before the new ones carry their names:
// they are moved aside, the work table is renamed, and only then are the
// moved files deleted. A failure at any step puts the old files back and
// opens the old table again in its slot, so its data never lives only in
// the work file. The link tables of relation columns the table keeps stay
// as they are (the records keep their ids, so their link records stay
// right), except for their names when the level changes: a level names a
// link table, so each takes the new level's name once the swap is done (a
// name another file has refuses the restructure before anything changes). A
// new relation column's link table, made beside the work table, takes the
// table's name then too, and a dropped one's link table is deleted.
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/services/ZelIdentifierHook.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/files/ZelIndexFile.h"

using namespace zel;

namespace {

constexpr uint16_t kRestructureRights = 0x0B;  // append, edit, index
constexpr const char16_t* kAsideSuffix = u".old~";

String DirectoryOf(const String& Path) {
  String dir, base, ext;
  SplitFileName(Path, dir, base, ext);
  return dir;
}

// The user indexes of the table as definitions for the work table, with
// the columns the mapping renames given their new names.
void CollectIndexDefs(TZelBaseTable& Table, const TZelTransferVector& Mapping, const TZelColumnDefs& Columns,
                      TZelNamedDefs& Defs) {
  for (TZelIndexNo i = Table.GetFirstIndexNo(); i <= Table.GetLastIndexNo(); ++i) {
    if (!Table.CheckIndexOpen(i, false)) continue;
    TZelIndexFile* index = Table.GetIndexFile(i);
    if (!index || index->Kind() != tikUser || !index->IndexDef()) continue;
    String spec = Table.GetIndexSpecification(i, true, false, 0, false);
    for (int16_t p = 1; p <= Mapping.Count(); ++p) {
      const int16_t d = Mapping.Destination(p);
      if (d < 1 || d > Columns.Count()) continue;
      const String oldName = Table.GetFieldName(Mapping.Source(p)), newName = Columns.GetColumnDef(d - 1)->Name;
      if (oldName != newName) spec = ReplaceIdentifier(spec, oldName, newName);
    }
    const bool calculated = index->IndexDef()->IsCalculated;
    if (calculated && spec.size() >= 2) spec = spec.substr(1, spec.size() - 2);
    Defs.Add(std::make_unique<TZelSortDef>(ExtractFileBaseName(index->Name()), calculated, index->Unique(), spec));
  }
}

String LinkTableStepName(const String& From, const String& To) {
  // A link table's name below level 6 is the relation column's alone, so
  // "Others" with the other extension may well be a table of its own; the
  // level-6 base carries the table's name and "!rel_".
  String dir, base, ext, toDir, toBase, toExt;
  SplitFileName(From, dir, base, ext);
  SplitFileName(To, toDir, toBase, toExt);
  return base.find(u"!rel_") != String::npos ? dir + base + toExt : dir + toBase + ext;
}

}  // namespace

int16_t TZelCatalog::RenameLinkTableFiles(const String& From, const String& To) {
  // The table's rename keeps the data file's extension, which the level
  // names too: the data file changes its extension alone, before the
  // table's rename or after it, so that the name in between has the base
  // that carries the table's name (see LinkTableStepName).
  const String step = LinkTableStepName(From, To);
  String dir, base, ext;
  SplitFileName(From, dir, base, ext);
  const bool extensionFirst = step != dir + ExtractFileBaseName(To) + ext;
  TKxFileSystem* fs = FileSystemFor(From);
  // A link table that was open is closed while its data file changes its
  // extension, and opened again then.
  auto moveExtension = [&](const String& A, const String& B, bool& WasOpen) -> int16_t {
    if (A == B) return 0;
    const TZelRltnIdx open = FindRltnIdx(A);
    WasOpen = open > 0;
    if (WasOpen)
      if (const int16_t r = TryCloseRelation(open, true, true); r < 0) return r;
    if (fs && !fs->FileExists(B) && fs->RenameFile(A, B)) return 0;
    return FServices->SetLastError(err::kWriteFile, {B});
  };
  bool wasOpen = false;
  int16_t r = 0;
  if (extensionFirst) {
    r = moveExtension(From, step, wasOpen);
    if (r == 0)
      if ((r = RenameTable(step, To, String())) < 0) fs->RenameFile(step, From);
  } else if ((r = RenameTable(From, step, String())) == 0) {
    if ((r = moveExtension(step, To, wasOpen)) < 0) RenameTable(step, From, String());
  }
  if (wasOpen) {
    const TZelRltnIdx reopened = OpenTable(r == 0 ? To : From, String(), kRightsAll, true, false, false);
    if (reopened < 0 && r == 0) return reopened;
  }
  return r;
}

int16_t TZelCatalog::CopyFullTextIndexes(TZelBaseTable& Old, TZelBaseTable& Work, const TZelTransferVector& Mapping,
                                         const TZelColumnDefs& ColumnDefs, int16_t Level) {
  // Tables up to level 3 search through link tables only.
  if (Level <= 3) return 0;
  for (int32_t no = 1; no <= Old.GetFullTextIndexCount(); ++no) {
    TZelFulltextIndex* index = Old.GetFullTextIndex(no);
    if (!index || !Old.CheckFullTextIndexOpen(no)) continue;
    // The columns under their new names; a dropped column leaves the list,
    // and an index left without columns goes.
    String fields;
    for (int16_t column : index->Columns())
      for (int16_t p = 1; p <= Mapping.Count(); ++p) {
        const int16_t d = Mapping.Destination(p);
        if (Mapping.Source(p) != column || d < 1 || d > ColumnDefs.Count()) continue;
        if (!fields.empty()) fields += u",";
        fields += ColumnDefs.GetColumnDef(d - 1)->Name;
        break;
      }
    if (fields.empty()) continue;
    const String separators = Level > 5 && Old.GetLevel() > 5 ? index->Separators() : String();
    if (Work.NewFullTextIndex(index->Name(), fields, index->DictionaryName(), separators, nullptr) <= 0)
      return -err::kAlreadyRecorded;
  }
  return 0;
}

int16_t TZelCatalog::AlterTable(TZelRltnIdx RltnIdx, const String& Collation, ProgressCallback Progress,
                                const TZelTransferVector& Mapping, TZelNamedDefs* ForeignKeyDefs,
                                TZelNamedDefs* CheckDefs, TZelNamedDefs* KeyDefs, const TZelColumnDefs& ColumnDefs,
                                int32_t Capacity, int16_t Level, const String& Key,
                                TZelEncryptionMethod EncryptionMethod) {
  auto* table = dynamic_cast<TZelBaseTable*>(GetRelation(RltnIdx));
  if (!table || (table->Rights() & kRestructureRights) != kRestructureRights)
    return FServices->SetLastError(err::kNoRestructureRight,
                                   {GetRelation(RltnIdx) ? GetRelation(RltnIdx)->StdName() : String()});
  if (RelationCount() > kMaxRltnIdx - 2) return FServices->SetLastError(94, {});
  // A relation column's link table is found by the column's name: renamed
  // through the mapping, the column would come out with an empty link
  // table and its link records would be dropped with the old one.
  for (int16_t p = 1; p <= Mapping.Count(); ++p) {
    const int16_t s = Mapping.Source(p), d = Mapping.Destination(p);
    if (s < 1 || s > table->GetColumnCount() || d < 1 || d > ColumnDefs.Count()) continue;
    if (table->GetDataType(s) == ctRelation &&
        CompareTextCollated(table->GetFieldName(s), ColumnDefs.GetColumnDef(d - 1)->Name) != 0)
      return FServices->SetLastError(err::kFeatureNotAtLevel, {table->StdName(), String(u"renamed relation columns")});
  }
  if (CheckRelationInUse(RltnIdx) < 0) {
    CloseUnneededTables(true, false);
    if (CheckRelationInUse(RltnIdx) < 0 && !(ReleaseIdleHolders(RltnIdx) && CheckRelationInUse(RltnIdx) == 0))
      return FServices->SetLastError(175, {table->StdName()});
  }
  if (!(table->Rights() & kRightExclusive)) {
    if (const int16_t r = table->BeginExclusive(); r < 0) return r;
    table->EndExclusive();
  }
  if (Level < 1 || Level > 6) Level = 6;

  const String oldFile = table->FileName();
  const String oldStd = table->StdName();
  const uint16_t oldRights = table->Rights();
  const String newKey = EncryptionMethod == temNone || !Key.empty() ? Key : table->GetKey();
  const String dir = DirectoryOf(oldFile);
  const String workFile = CalcTableFileName(dir + u"~" + ExtractFileBaseName(oldFile), Level, false);
  const String finalFile = CalcTableFileName(dir + ExtractFileBaseName(oldFile), Level, false);
  TKxFileSystem* fs = FileSystemFor(oldFile);
  if (!fs) return FServices->SetLastError(err::kFileNotFoundOrAccessDenied, {oldFile});

  if (fs->FileExists(workFile))
    if (const int16_t r = DeleteTable(workFile, String(), rfmAll); r < 0 && r != -err::kFileNotFoundOrAccessDenied)
      return r;
  TZelNamedDefs indexDefs;
  CollectIndexDefs(*table, Mapping, ColumnDefs, indexDefs);
  if (const int16_t r = CreateTable(workFile, Collation, table, rfmList, &indexDefs, ForeignKeyDefs, CheckDefs,
                                    KeyDefs, ColumnDefs, Capacity, Level, newKey, EncryptionMethod);
      r < 0)
    return r;

  // From here a failure removes the work table and leaves the old one as
  // it was; the error of the failed step stays.
  TZelRltnIdx work = 0;
  auto dropWork = [&](int16_t Code) -> int16_t {
    const int16_t code = FServices->LastErrorCode();
    const String message = FServices->LastErrorMsg();
    if (work > 0 && IsValidRltnIdx(work))
      DeleteTable(work, rfmNone, true);
    else
      DeleteTable(workFile, String(), rfmNone);
    if (code != 0) FServices->SetLastError(EZelEngine::CreateMsg(code, message));
    return Code;
  };
  work = OpenTable(workFile, newKey, kRightsAll, false, false, false);
  if (work < 0) return dropWork(work);
  if (TZelAccessor* accessor = GetAccessor(RltnIdx)) accessor->SetAccess(tatRecordNo, TZelAccessor::kNoIndex, false);
  if (const int32_t r = TransferRelation(RltnIdx, work, Progress, false, nullptr, Mapping); r < 0)
    return dropWork(int16_t(r));
  if (const int16_t r = GetRelation(work)->Flush(true); r < 0) return dropWork(r);
  if (const int16_t r = CopyFullTextIndexes(*table, *dynamic_cast<TZelBaseTable*>(GetRelation(work)), Mapping,
                                            ColumnDefs, Level);
      r < 0)
    return dropWork(r);

  // Relation columns by name: a dropped one's link table goes once the new
  // table is in place, a new one's link table (made under the work table's
  // name) takes the table's name.
  std::vector<std::pair<String, TZelRltnIdx>> droppedLinks;
  std::vector<String> addedLinks;
  auto hasRelationColumn = [](TZelRelation& R, const String& Name) {
    for (int16_t c = 1; c <= R.GetColumnCount(); ++c)
      if (R.GetDataType(c) == ctRelation && CompareTextCollated(R.GetFieldName(c), Name) == 0) return true;
    return false;
  };
  try {
    for (int16_t c = 1; c <= table->GetColumnCount(); ++c) {
      if (table->GetDataType(c) != ctRelation || hasRelationColumn(*GetRelation(work), table->GetFieldName(c))) continue;
      auto* def = dynamic_cast<TZelAdlColumnDef*>(table->GetColumnDef(c));
      droppedLinks.push_back({dir + table->CalcRelTableFileName(table->GetFieldName(c)), def ? def->LinkedRltnIdx : 0});
    }
    for (int16_t c = 1; c <= GetRelation(work)->GetColumnCount(); ++c)
      if (GetRelation(work)->GetDataType(c) == ctRelation && !hasRelationColumn(*table, GetRelation(work)->GetFieldName(c)))
        addedLinks.push_back(GetRelation(work)->GetFieldName(c));
  } catch (const EZelEngine& e) {
    return dropWork(FServices->SetLastError(e));
  }

  // A kept relation column's link table under the old level's name and the
  // new one's.
  std::vector<std::pair<String, String>> levelLinks;
  try {
    for (int16_t c = 1; c <= table->GetColumnCount(); ++c) {
      if (table->GetDataType(c) != ctRelation || !hasRelationColumn(*GetRelation(work), table->GetFieldName(c)))
        continue;
      const String from = dir + TZelRelation::CalcRelTableFileName(oldStd, table->GetFieldName(c), table->GetLevel());
      const String to = dir + TZelRelation::CalcRelTableFileName(oldStd, table->GetFieldName(c), Level);
      if (from != to) levelLinks.push_back({from, to});
    }
  } catch (const EZelEngine& e) {
    return dropWork(FServices->SetLastError(e));
  }
  // Once the table is swapped a link table that cannot take its new name
  // leaves the table unopenable: a name another file has refuses the
  // restructure while nothing has changed.
  for (const auto& [from, to] : levelLinks)
    for (const String& name : {LinkTableStepName(from, to), to})
      if (fs->FileExists(name)) return dropWork(FServices->SetLastError(err::kWriteFile, {name}));

  // The old table's own files go aside; its slot stays.
  std::vector<String> oldFiles;
  table->GetFileNames(oldFiles);
  if (const int16_t r = TryCloseRelation(RltnIdx, true, false); r < 0) return dropWork(r);
  std::vector<String> moved;
  auto reopenOld = [&](int16_t Code) -> int16_t {
    const int16_t code = FServices->LastErrorCode();
    const String message = FServices->LastErrorMsg();
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) fs->RenameFile(*it + kAsideSuffix, *it);
    table->SetFileName(oldFile);
    table->SetRights(oldRights);
    OpenRelationTree(RltnIdx, false, false);
    if (code != 0) FServices->SetLastError(EZelEngine::CreateMsg(code, message));
    return dropWork(Code);
  };
  for (const String& file : oldFiles) {
    if (!fs->FileExists(file)) continue;
    if (fs->FileExists(file + kAsideSuffix) || !fs->RenameFile(file, file + kAsideSuffix))
      return reopenOld(FServices->SetLastError(err::kWriteFile, {file}));
    moved.push_back(file);
  }
  auto* workTable = dynamic_cast<TZelBaseTable*>(GetRelation(work));
  int16_t renamed = 0;
  try {
    renamed = workTable->Rename(finalFile);
  } catch (const EZelEngine& e) {
    renamed = FServices->SetLastError(e);
  }
  if (renamed < 0) return reopenOld(renamed);
  TryCloseRelation(work, true, true);
  work = 0;
  for (const String& file : moved) fs->DeleteFile(file + kAsideSuffix);
  for (const auto& [file, linkIdx] : droppedLinks) {
    if (linkIdx > 0 && IsValidRltnIdx(linkIdx))
      DeleteTable(linkIdx, rfmNone, true);
    else
      DeleteTable(file, String(), rfmNone);
  }
  int16_t linkResult = 0;
  // The kept link tables take the new level's names; one that cannot keeps
  // its old name, its records with it, and the error is answered.
  for (const auto& [from, to] : levelLinks)
    if (const int16_t r = RenameLinkTableFiles(from, to); r < 0 && linkResult == 0) linkResult = r;
  for (const String& column : addedLinks) {
    try {
      const String from = dir + TZelRelation::CalcRelTableFileName(u"~" + oldStd, column, Level);
      const String to = dir + TZelRelation::CalcRelTableFileName(oldStd, column, Level);
      if (const int16_t r = RenameTable(from, to, String()); r < 0 && linkResult == 0) linkResult = r;
    } catch (const EZelEngine& e) {
      if (linkResult == 0) linkResult = FServices->SetLastError(e);
    }
  }

  table->SetFileName(finalFile);
  table->SetRights(oldRights);
  table->SetKey(newKey);
  // The default accessor's buffers have the old record's size: a new one
  // comes with the open.
  FAccessorSet->DeleteAccessor(RltnIdx);
  if (const int16_t r = OpenRelationTree(RltnIdx, false, false); r < 0) return r;
  // A relation column the restructure added has a new link table: it is
  // opened now, as an open of the table would, so that the column leads
  // somewhere.
  if (const int16_t r = OpenRelTables(RltnIdx); r < 0) return r;
  CheckFiles(1);
  if (linkResult < 0) return linkResult;
  if (FManagementLevel == tmlManaged) {
    DeleteFromSystemTables(u"~" + oldStd);
    DeleteFromSystemTables(oldStd);
    AddToSystemTables(*table);
  } else {
    CloseSchemaViews();
  }
  return 0;
}
