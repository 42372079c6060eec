// The index set of the stored table: the index objects of its slots, the
// system indexes that follow from its keys, record-id, link and
// foreign-key definitions, the data file's list of index names, and the
// lock file's index count through which other sessions learn of a new
// index.
//
// Only user and temporary indexes are listed by name in the data file;
// system indexes follow from the definitions at every open and are built
// there when their files are missing or do not fit, under the write lock
// where the session can take it: other sessions opening the table at that
// moment wait for the build and take the file as built. Names in the list
// come from a file, so a name that would not make a file name inside the
// table's directory is left alone: never opened, never deleted.
#include <algorithm>
#include <exception>

#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "platform/os/OsFormat.h"

using namespace zel;

namespace {

String LowerExtension(const String& Name) {
  const size_t dot = Name.rfind(u'.');
  if (dot == String::npos || Name.find_first_of(u"/\\", dot) != String::npos) return String();
  return os::LowerCaseAscii(Name.substr(dot));
}

bool IsFullTextName(const String& Name) {
  const String ext = LowerExtension(Name);
  return ext == u".ift" || ext == u".zelf";
}

// ".ind" and ".zeli" name the file, not the index.
String WithoutIndexExtension(const String& Name) {
  const String ext = LowerExtension(Name);
  if (ext == u".ind" || ext == u".zeli") return Name.substr(0, Name.size() - ext.size());
  return Name;
}

// A column list as an index text; braces keep commas and blanks of
// a name inside it.
String ColumnListText(const std::vector<String>& Names) {
  String spec;
  for (const String& name : Names) {
    String bare = name;
    if (!bare.empty() && bare.front() == u'$') bare.erase(0, 1);
    if (!spec.empty()) spec += u",";
    spec += u"{" + bare + u"}";
  }
  return spec;
}

String JoinNames(const std::vector<String>& Names) {
  String out;
  for (const String& name : Names) {
    if (!out.empty()) out += u",";
    out += name;
  }
  return out;
}

std::vector<String> KeyColumns(const TZelCandidateKeyDef& Key) {
  std::vector<String> names;
  for (int i = 0; i < Key.ColumnCount(); ++i) names.push_back(Key.GetColumnName(i));
  return names;
}

std::unique_ptr<TZelSortDef> CloneDef(const TZelSortDef& Def) {
  return std::unique_ptr<TZelSortDef>(static_cast<TZelSortDef*>(Def.Clone().release()));
}

}  // namespace

TKxFileSystem* TZelBaseTable::GetIndexFileSystem(TZelIndexKind Kind) {
  return FDataFile ? FDataFile->GetFileSystem() : TZelRelation::GetIndexFileSystem(Kind);
}

int32_t TZelBaseTable::ReadRecordForIndex(int32_t RecNo, void* RecBuffer) {
  if (!FDataFile) return RecordError(err::kReadFile, {FFileName});
  return FDataFile->ReadRecord(RecNo, RecBuffer);
}

std::unique_ptr<TZelSortDef> TZelBaseTable::AutomaticIndexDef(TZelIndexNo IndexNo) {
  if (IndexNo >= 0 && IndexNo <= kLastIndexSlot && FAutoIndexDefs[size_t(IndexNo - kFirstIndexSlot)])
    return PrepareIndexDefCopy(*FAutoIndexDefs[size_t(IndexNo - kFirstIndexSlot)]);
  return TZelRelation::AutomaticIndexDef(IndexNo);
}

// ---- finding -------------------------------------------------------------------------------------

TZelSortNo TZelBaseTable::FindIndex(const TZelSortDef& IndexDef, TZelIndexFindOptions Options, bool& Reverse) {
  Reverse = false;
  bool nativeReverse = false;
  // The physical order serves: no index is needed.
  if (TZelRelation::FindIndex(IndexDef, Options, nativeReverse) >= 0) return -1;
  const bool allowReverse = !Options.Contains(tifoNoReverse);
  for (int16_t i = GetFirstIndexNo(); i <= GetLastIndexNo(); ++i) {
    TZelIndexFile* index = GetIndexFile(TZelIndexNo(i));
    if (!index || index->IsLost) continue;
    if (!index->IsOpen && !Options.Contains(tifoNoOpen)) OpenIndex(TZelIndexNo(i));
    const TZelSortDef* def = index->IndexDef();
    if (!def) continue;
    bool reverse = false;
    const bool serves = Options.Contains(tifoExact) ? IndexDef.Equals(*def, allowReverse, reverse)
                                                     : IndexDef.Covers(*def, allowReverse, reverse);
    if (serves) {
      Reverse = reverse;
      return TZelSortNo(i);
    }
  }
  if (Options.Contains(tifoCreate) && !GetReadOnly()) {
    const int16_t created = CreateTempIndex(CloneDef(IndexDef));
    return created >= 0 ? created : TZelSortNo(-1);
  }
  return -1;
}

String TZelBaseTable::GetRealIndexName(const String& IndexName) {
  auto nameOf = [this](TZelIndexNo No) {
    TZelIndexFile* index = No >= 0 ? GetIndexFile(No) : nullptr;
    return index ? index->Name() : String();
  };
  switch (GetIndexKind(IndexName)) {
    case tikAdl: {
      const int16_t type = GetSysIndexType(IndexName);
      if (type == -1) return nameOf(FInrIndexNo);
      if (type == -2) return nameOf(FIdIndexNo);
      if (type < 1) return String();
      std::unique_ptr<TZelSortDef> def = BuildSysIndexDef(type);
      if (!def) return String();
      bool reverse = false;
      const TZelSortNo found = FindIndex(*def, TZelIndexFindOptions{tifoNoReverse}, reverse);
      return found >= 0 ? nameOf(TZelIndexNo(found)) : String();
    }
    case tikConstraint:
      return GetSysIndexType(IndexName) == -3 ? nameOf(FPrimIndexNo) : String();
    default:
      return IndexName;
  }
}

// ---- index objects -------------------------------------------------------------------------------

int16_t TZelBaseTable::InitIndex(const String& IndexName, TZelSortDef* IndexDef) {
  std::unique_ptr<TZelSortDef> copy;
  String fileName;
  try {
    if (IndexDef) {
      copy = PrepareIndexDefCopy(*IndexDef);
      copy->SetName(IndexName);
    }
    fileName = CalcIndexFileName(IndexName);
  } catch (const EZelEngine& E) {
    return FServices->SetLastError(E);
  }
  const int16_t slot = FindFreeIndexNo();
  if (slot == 255) return RecordError(err::kTooManyIndexes, {IndexName});
  const TZelIndexKind kind = GetIndexKind(IndexName);
  // Index pages above level 5 are encrypted with the table's key; older
  // index files are plain.
  auto index = std::make_unique<TZelIndexFile>(
      FServices, NewStorage(GetIndexFileSystem(kind), fileName, FLevel > 5 ? FCryptor.get() : nullptr),
      uint16_t(FLevel));
  index->SetName(IndexName);
  index->SetKind(kind);
  index->SetFileName(fileName);
  index->SetReadOnly(GetReadOnly() && kind != tikTemporary);
  index->SetExclusive(GetExclusive());
  index->SetCompareFunction(IndexLessFunction());
  index->SetKeyOrder(TZelIndexKeyOrder(*this));
  index->SetOnError([this](int16_t Code, const String& Argument) {
    if (Argument.empty())
      SetErrorInfo(Code, {});
    else
      SetErrorInfo(Code, {Argument});
  });
  std::unique_ptr<TZelSortDef> automatic;
  if (copy) {
    automatic = CloneDef(*copy);
    const int32_t set = index->SetIndexDefinition(std::move(copy));
    if (set < 0) return int16_t(set);
  }
  TZelTableLockingScope scope(*this);
  FIndexFiles[size_t(slot - kFirstIndexSlot)] = std::move(index);
  FAutoIndexDefs[size_t(slot - kFirstIndexSlot)] =
      GetIndexFile(TZelIndexNo(slot))->IsAutomatic() ? std::move(automatic) : nullptr;
  if (slot > FLastIndexNo) FLastIndexNo = slot;
  return slot;
}

int16_t TZelBaseTable::RemoveInd(TZelIndexNo IndexNo) {
  if (IndexNo < 0 || IndexNo > kLastIndexSlot) return 0;
  TZelTableLockingScope scope(*this);
  if (FIndexFiles[size_t(IndexNo - kFirstIndexSlot)]) FIndexSlotChanges.fetch_add(1, std::memory_order_relaxed);
  FIndexFiles[size_t(IndexNo - kFirstIndexSlot)].reset();
  FAutoIndexDefs[size_t(IndexNo - kFirstIndexSlot)].reset();
  return 0;
}

int16_t TZelBaseTable::MoveIndex(TZelIndexNo IndexNoFrom, TZelIndexNo IndexNoTo) {
  // A foreign key of the table on itself holds a parent index here too.
  auto IsOwnParent = [this](const TZelForeignKeyDef& Key) {
    return CompareTextCollated(CalcStdTableName(Key.ParentTableName()), StdName()) == 0;
  };
  const int maxSlot = GetMaxIndexCount() - 1;
  if (IndexNoFrom < 0 || IndexNoTo < 0 || IndexNoFrom > maxSlot || IndexNoTo > maxSlot) return 0;
  if (IndexNoFrom == IndexNoTo) return 0;
  // The unlock thread's flush walks the slots under the section.
  TZelTableLockingScope scope(*this);
  auto rotate = [&](auto& Slots) {
    auto from = Slots.begin() + (IndexNoFrom - kFirstIndexSlot);
    auto to = Slots.begin() + (IndexNoTo - kFirstIndexSlot);
    if (from < to)
      std::rotate(from, from + 1, to + 1);
    else
      std::rotate(to, from, from + 1);
  };
  rotate(FIndexFiles);
  rotate(FAutoIndexDefs);
  FIndexSlotChanges.fetch_add(1, std::memory_order_relaxed);
  // The numbers held follow their indexes: the system numbers, the foreign
  // keys' (a key of the table on itself holds its parent index here too),
  // and those of the accessors and aliases that listen.
  auto follow = [&](TZelIndexNo& No) { No = MovedIndexNo(No, IndexNoFrom, IndexNoTo); };
  follow(FPrimIndexNo);
  follow(FIdIndexNo);
  follow(FInrIndexNo);
  for (int32_t i = 0; i < FForeignKeyDefs.Count(); ++i) {
    auto* key = FForeignKeyDefs.GetDefAs<TZelForeignKeyDef>(i);
    key->SetChildIndexNo(MovedIndexNo(key->ChildIndexNo(), IndexNoFrom, IndexNoTo));
    if (IsOwnParent(*key))
      key->SetParentIndexNo(MovedIndexNo(key->ParentIndexNo(), IndexNoFrom, IndexNoTo));
  }
  if (IndexNoTo > FLastIndexNo) FLastIndexNo = IndexNoTo;
  for (int32_t i = 0; i < GetCountAccessors(); ++i) GetClientAccessor(i)->IndexMoved(IndexNoFrom, IndexNoTo);
  return 0;
}

int16_t TZelBaseTable::ErzeugeIndexFile(TZelIndexNo IndexNo, int32_t Capacity, bool Repair,
                                        ProgressCallback ProgFun) {
  TZelTableLockingScope scope(*this);
  return TZelRelation::ErzeugeIndexFile(IndexNo, Capacity, Repair, ProgFun);
}

int16_t TZelBaseTable::OpenIndex(TZelIndexNo IndexNo) {
  TZelTableLockingScope scope(*this);
  return TZelRelation::OpenIndex(IndexNo);
}

int16_t TZelBaseTable::DeleteIndexFile(TZelIndexNo IndexNo) {
  TZelTableLockingScope scope(*this);
  return TZelRelation::DeleteIndexFile(IndexNo);
}

int16_t TZelBaseTable::BeginIndexRebuild(bool& Write) {
  TZelTableLockingScope scope(*this);
  // Without the lock file no other session shares the locks, and under the
  // exclusive lock none has the table open. Read locks of this session's
  // own beyond the check's cannot rise to write: the build stays under the
  // check's, as only another such session could meet it.
  Write = FLockFile && FExclusiveLocks == 0 && (FReadLocks == 1 || FUpgradeLocks > 0 || FWriteLocks > 0);
  if (!Write) return 0;
  // The check read no record: its lock ends whatever the isolation level.
  // Kept for a repeatable read, it could not rise to write.
  EndOwnLock(&TZelBaseTable::EndRead);
  // No rollback log: the build belongs to no transaction.
  const TZelIsolationLevel saved = FServices->GetIsolationLevel();
  FServices->SetIsolationLevel(tilNone);
  const int16_t locked = BeginWrite(true);
  FServices->SetIsolationLevel(saved);
  return locked;
}

void TZelBaseTable::EndIndexRebuild(bool Write) {
  if (!Write) {
    EndRead();
    return;
  }
  // Nor is the lock kept for a transaction, nor for the delayed unlock:
  // the sessions waiting for the build go on at once.
  TZelTableLockingScope scope(*this);
  EndOwnLock(&TZelBaseTable::EndWrite);
  try {
    AdjustTableLock();
  } catch (const std::exception&) {
    // The lock stays; the unlock thread lowers it later.
  }
}

void TZelBaseTable::EntladeIndex() {
  // The slots are filled afresh from the name list, perhaps in another order.
  FIndexSlotChanges.fetch_add(1, std::memory_order_relaxed);
  for (auto& index : FIndexFiles) {
    if (index) index->Close(false);
    index.reset();
  }
  for (auto& def : FAutoIndexDefs) def.reset();
  FLastIndexNo = -1;
  FFullTextIndexes.clear();
  FBadFullTextNames.clear();
}

// ---- the name list -------------------------------------------------------------------------------

void TZelBaseTable::InitIndexesFromNames() {
  if (!FDataFile) return;
  const std::vector<String> names = FDataFile->IndexNames();
  for (const String& name : names) {
    if (IsFullTextName(name)) {
      const String indexName = name.substr(0, name.rfind(u'.'));
      if (GetFullTextIndexNo(indexName) > 0) continue;
      // A name that would not make a file name inside the table's directory
      // is no index: the table opens without it, and Check names it.
      bool valid = !indexName.empty();
      try {
        if (valid) CalcFullTextFileName(indexName);
      } catch (const EZelEngine&) {
        valid = false;
      }
      if (!valid) {
        if (std::none_of(FBadFullTextNames.begin(), FBadFullTextNames.end(),
                         [&](const String& n) { return n == name; }))
          FBadFullTextNames.push_back(name);
        continue;
      }
      AddFullTextIndexObject(indexName);
      continue;
    }
    const TZelIndexKind kind = GetIndexKind(name);
    if (kind != tikUser && kind != tikTemporary) continue;
    const String indexName = FLevel > 3 ? WithoutIndexExtension(name) : name;
    if (FindIndexByName(indexName) >= 0) continue;
    try {
      CalcIndexFileName(indexName);
    } catch (const EZelEngine&) {
      continue;  // a name that would reach outside the table's directory
    }
    InitIndex(indexName, nullptr);
  }
}

int16_t TZelBaseTable::WriteIndNames(bool /*NewFile*/) {
  if (!FDataFile) return 0;
  std::vector<String>& names = FDataFile->IndexNames();
  names.clear();
  for (int16_t i = 0; i <= GetLastIndexNo(); ++i) {
    TZelIndexFile* index = GetIndexFile(TZelIndexNo(i));
    if (index && (index->Kind() == tikUser || index->Kind() == tikTemporary)) names.push_back(index->Name());
  }
  for (const auto& index : FFullTextIndexes)
    if (index) names.push_back(index->Name() + (FLevel < 6 ? u".ift" : u".zelf"));
  return int16_t(FDataFile->WriteIndexNames());
}

int16_t TZelBaseTable::NoteIndexAdded() {
  if (GetReadOnly()) return 0;
  const int16_t written = WriteIndNames(false);
  if (written < 0) return written;
  if (FLockFile) {
    try {
      FLockFile->WriteIndexCount(int16_t(FDataFile->IndexNames().size()));
    } catch (const EZelEngine& E) {
      return FServices->SetLastError(E);
    }
  }
  return 0;
}

void TZelBaseTable::IndexAdded() { NoteIndexAdded(); }

void TZelBaseTable::IndexRemoved(TZelIndexNo IndexNo) {
  if (!GetReadOnly()) WriteIndNames(false);
  for (int32_t i = 0; i < GetCountAccessors(); ++i) GetClientAccessor(i)->IndexRemoved(IndexNo);
}

// ---- creating and removing ----------------------------------------------------------------------

int16_t TZelBaseTable::NewIndex(const String& IndexName, TZelSortDef* IndexDef, int32_t Capacity,
                                ProgressCallback ProgFun) {
  if (GetIndexKind(IndexName) != tikTemporary && !(FRights & kRightIndex))
    return RecordError(err::kCannotCreateIndex, {IndexName});
  if (FindFreeIndexNo() == 255 && !(DropUnusedIndexes() && FindFreeIndexNo() != 255))
    return RecordError(err::kTooManyIndexes, {IndexName});
  if (!IndexDef) return RecordError(err::kInvalidIndexSpecification, {IndexName});
  try {
    std::unique_ptr<TZelSortDef> prepared = PrepareIndexDefCopy(*IndexDef);
    prepared->SetName(IndexName);
    if (!CheckIndexDefinition(*prepared)) return -err::kAlreadyRecorded;
  } catch (const EZelEngine& E) {
    return FServices->SetLastError(E);
  }
  String fileName;
  try {
    fileName = CalcIndexFileName(IndexName);
  } catch (const EZelEngine& E) {
    return FServices->SetLastError(E);
  }
  TKxFileSystem* fileSystem = GetIndexFileSystem(GetIndexKind(IndexName));
  auto nameTaken = [&]() -> int16_t {
    if (GetFullTextIndexNo(IndexName) > 0 || FindIndexByName(IndexName) >= 0) return RecordError(err::kIndexAlreadyOpen, {IndexName});
    if (fileSystem && fileSystem->FileExists(fileName)) return RecordError(err::kIndexFileExists, {fileName});
    return 0;
  };
  if (const int16_t taken = nameTaken(); taken < 0) return taken;

  const int16_t locked = BeginWrite(true);
  if (locked < 0) return locked;
  // Another process may have made an index of this name while this one
  // waited for the lock; the lock brought its name in.
  int16_t result = nameTaken();
  if (result == 0) result = InitIndex(IndexName, IndexDef);
  if (result >= 0) {
    const TZelIndexNo slot = TZelIndexNo(result);
    if (IndexDef->IsUnique) GetIndexFile(slot)->SetUnique(true);
    result = ErzeugeIndexFile(slot, Capacity, false, ProgFun);
    if (result >= 0) result = NoteIndexAdded();
    if (result < 0) {
      // Taking the index away again must not hide why it failed.
      std::unique_ptr<EZelEngine> reason = FServices->CreateLastErrorExc();
      DeleteIndexFile(slot);
      if (reason) FServices->SetLastError(*reason);
    } else {
      result = slot;
    }
  }
  EndWrite();
  return result;
}

int16_t TZelBaseTable::CreateUserIndex(const String& IndexName, const String& IndexSpec, bool Unique,
                                       int32_t Capacity, ProgressCallback ProgFun) {
  const String name = WithoutIndexExtension(IndexName);
  if (GetIndexKind(name) != tikUser) return RecordError(err::kInvalidIndexName, {name});
  return CreateIndex(name, IndexSpec, Unique, Capacity, ProgFun);
}

int16_t TZelBaseTable::DeleteIndex(TZelIndexNo IndexNo) {
  TZelIndexFile* index = GetIndexFile(IndexNo);
  if (!index) return RecordError(err::kIndexNotFoundOrInvalid, {os::Format(u"Index#%d", int32_t(IndexNo))});
  const int16_t allowed = CheckRemoveIndex(IndexNo);
  if (allowed < 0) return RecordError(int16_t(-allowed), {index->Name()});
  const int16_t locked = BeginExclusive();
  if (locked < 0) return locked;
  DeleteIndexFile(IndexNo);
  IndexRemoved(IndexNo);
  EndExclusive();
  return 0;
}

int16_t TZelBaseTable::RenameIndex(TZelIndexNo IndexNo, const String& NewName) {
  TZelIndexFile* index = GetIndexFile(IndexNo);
  if (!index) return RecordError(err::kIndexNotFoundOrInvalid, {os::Format(u"Index#%d", int32_t(IndexNo))});
  String newFile;
  try {
    newFile = CalcIndexFileName(NewName);
  } catch (const EZelEngine& E) {
    return FServices->SetLastError(E);
  }
  // The exclusive level already keeps the unlock thread away (it stops
  // the delayed unlock); the section says so for the file closed and
  // renamed here, whatever the lock levels do.
  TZelTableLockingScope scope(*this);
  const int16_t locked = BeginExclusive();
  if (locked < 0) return locked;
  index->Close(true);
  int16_t result = -err::kWriteFile;
  TKxFileSystem* fileSystem = GetFileSystem();
  if (fileSystem && fileSystem->RenameFile(index->FileName(), newFile)) {
    index->SetName(NewName);
    index->SetFileName(newFile);
    WriteIndNames(false);
    result = 0;
  }
  EndExclusive();
  return result;
}

int16_t TZelBaseTable::RegenIndex(ProgressCallback ProgFun) {
  if (!(FRights & kRightIndex)) return 0;
  for (int16_t i = 0; i < GetIndexCount(); ++i) {
    TZelIndexFile* index = GetIndexFile(TZelIndexNo(i));
    if (!index) continue;
    // A rebuild is what ends the lost state.
    index->IsLost = false;
    const int16_t result = ErzeugeIndexFile(TZelIndexNo(i), GetCapacity(), true, ProgFun);
    if (result != 0) return result;
  }
  return 0;
}

int16_t TZelBaseTable::CreateFastRelIndex(TZelIndexNo IndexNo, int16_t MaskNr) {
  // The index is closed and its definition replaced outside any lock
  // level: without the section the unlock thread's flush would walk it
  // meanwhile.
  TZelTableLockingScope scope(*this);
  TZelIndexFile* index = GetIndexFile(IndexNo);
  if (!index) return RecordError(err::kIndexNotFoundOrInvalid, {os::Format(u"Index#%d", int32_t(IndexNo))});
  const bool first = IndexNo == GetSysIndexNo(1);
  if (!first && IndexNo != GetSysIndexNo(2)) return RecordError(err::kIndexDoesNotMatchTable, {index->Name()});
  if (!CheckIndexOpen(IndexNo, false)) return -err::kAlreadyRecorded;
  std::unique_ptr<TZelSortDef> def = CloneDef(*index->IndexDef());
  // Level 0 stays the link column the index is on; the other member of the
  // pair follows as the record number it stands for.
  def->Items[1] = TZelSortLevel{};
  def->Items[1].ColumnNo = first ? 2 : 1;
  def->Items[1].ColumnType = 25;
  def->Items[1].Size = 4;
  def->LevelCount = 2;
  if (MaskNr != 0) {
    def->Items[2] = TZelSortLevel{};
    def->Items[2].ColumnNo = -1;
    def->Items[2].ColumnType = uint8_t(ctSmallInt);
    def->Items[2].Size = 2;
    def->LevelCount = 3;
  }
  def->SetSize(CalcIndexInfoSize(*def, FLevel));
  if (SameSortDefs(*def, *index->IndexDef()) && def->Size() == index->IndexDef()->Size())
    return ErzeugeIndexFile(IndexNo, GetCapacity(), true, nullptr);
  index->Close(true);
  // The index is still a system index, and from now on this is the form
  // its file must have: a later open must not rebuild it as a plain one.
  if (FAutoIndexDefs[size_t(IndexNo - kFirstIndexSlot)])
    FAutoIndexDefs[size_t(IndexNo - kFirstIndexSlot)] = CloneDef(*def);
  const int32_t set = index->SetIndexDefinition(std::move(def));
  if (set < 0) return int16_t(set);
  return ErzeugeIndexFile(IndexNo, GetCapacity(), false, nullptr);
}

int16_t TZelBaseTable::RecalcAutoInc() {
  if (FInrIndexNo < 0 || !FDataFile) return 0;
  if (!CheckIndexOpen(FInrIndexNo, false)) return -err::kAlreadyRecorded;
  TZelIndexFile& index = *GetIndexFile(FInrIndexNo);
  std::vector<uint8_t> last = index.CreateLongIndexInfo();
  const int32_t found = index.Letzter_Index(last.data());
  if (found < 0) return int16_t(found);
  if (found != 0) return 0;  // no records, no highest id
  const int32_t highest = TKxMemory::ReadInt32(last.data(), 4);
  if (highest < 1 || highest == INT32_MAX) return 0;
  return int16_t(std::min<int32_t>(FDataFile->WriteNextRecordId(highest + 1), 0));
}

// ---- system indexes and Setup --------------------------------------------------------------------

void TZelBaseTable::InitSystemIndexes(const TZelNamedDefs& KeyDefs) {
  FInrIndexNo = FIdIndexNo = FPrimIndexNo = -1;
  const TZelIndexFindOptions noOpen{tifoNoOpen, tifoNoReverse};
  // A key's index answers for the key's uniqueness and its look-ups: an
  // index that only begins with its columns, or is not unique, cannot.
  const TZelIndexFindOptions exact{tifoNoOpen, tifoNoReverse, tifoExact};
  // The index of Def by name, else by definition, else a new object. An
  // index made here belongs to the definitions, whatever its name says.
  auto findOrInit = [&](const String& Name, TZelSortDef& Def, bool ByName) -> int16_t {
    int16_t slot = ByName ? FindIndexByName(Name) : int16_t(-1);
    bool reverse = false;
    if (slot < 0) slot = FindIndex(Def, ByName ? exact : noOpen, reverse);
    if (slot >= 0) return slot;
    slot = CheckResult(InitIndex(Name, &Def));
    TZelIndexFile* index = GetIndexFile(TZelIndexNo(slot));
    if (!index->IsAutomatic()) {
      index->SetKind(tikConstraint);
      FAutoIndexDefs[size_t(slot - kFirstIndexSlot)] = CloneDef(*index->IndexDef());
    }
    return slot;
  };

  for (int i = 0; i < KeyDefs.Count(); ++i) {
    auto* key = KeyDefs.GetDefAs<TZelCandidateKeyDef>(i);
    std::unique_ptr<TZelSortDef> def;
    if (key->IndexDef())
      def = CloneDef(*key->IndexDef());
    else
      CheckResult(CalcIndexDefinition(ColumnListText(KeyColumns(*key)), true, def));
    String name = key->Name();
    if (name.empty()) name = key->IsPrimaryKey() ? GetSysIndexName(-3) : u"sys_Unique" + os::IntToStr(i);
    const int16_t slot = findOrInit(name, *def, true);
    TZelIndexFile* index = GetIndexFile(TZelIndexNo(slot));
    if (key->IsPrimaryKey()) {
      FPrimIndexNo = TZelIndexNo(slot);
      index->SetPrimary(true);
    } else {
      index->SetUnique(true);
    }
  }
  if (HasRecordId()) {
    std::unique_ptr<TZelSortDef> inr = BuildSysIndexDef(-1);
    FInrIndexNo = TZelIndexNo(findOrInit(GetSysIndexName(-1), *inr, false));
    if (std::unique_ptr<TZelSortDef> id = BuildSysIndexDef(-2))
      FIdIndexNo = TZelIndexNo(findOrInit(GetSysIndexName(-2), *id, false));
    else
      FIdIndexNo = FPrimIndexNo >= 0 ? FPrimIndexNo : FInrIndexNo;
  }
  for (int16_t n = 1; n <= 9; ++n) {
    std::unique_ptr<TZelSortDef> link = BuildSysIndexDef(n);
    if (!link) break;
    findOrInit(GetSysIndexName(n), *link, false);
  }
  for (int i = 0; i < FForeignKeyDefs.Count(); ++i) {
    auto* foreignKey = FForeignKeyDefs.GetDefAs<TZelForeignKeyDef>(i);
    std::unique_ptr<TZelSortDef> def;
    CheckResult(CalcIndexDefinition(ColumnListText(foreignKey->ColumnNames()), false, def));
    findOrInit(u"sys_FK" + foreignKey->Name(), *def, false);
  }
}

void TZelBaseTable::SetupForeignKey(TZelForeignKeyDef& ForeignKey) {
  const String columns = ColumnListText(ForeignKey.ColumnNames());
  bool reverse = false;
  const TZelIndexFindOptions options{tifoNoReverse};
  TZelSortNo child = FindIndex(columns, options, reverse);
  if (child < 0) {
    CreateIndex(u"IR_" + ForeignKey.Name(), columns, false, GetCapacity(), nullptr);
    child = FindIndex(columns, options, reverse);
  }
  if (child < 0) throw EZelEngine(err::kNoSuitableIndex, {JoinNames(ForeignKey.ColumnNames())});
  ForeignKey.SetChildIndexNo(TZelIndexNo(child));

  TZelRelation* parent = FParentTableLookup ? FParentTableLookup(ForeignKey.ParentTableName(), FRights) : nullptr;
  if (!parent) throw EZelEngine(err::kParentTableNotFound, {ForeignKey.ParentTableName()});
  ForeignKey.SetParentRltnIdx(parent->RltnIdx());
  const TZelSortNo parentIndex = parent->FindIndex(ColumnListText(ForeignKey.ParentColumnNames()), options, reverse);
  if (parentIndex < 0)
    throw EZelEngine(err::kNoSuitableIndex,
                     {ForeignKey.ParentTableName() + u"." + JoinNames(ForeignKey.ParentColumnNames())});
  ForeignKey.SetParentIndexNo(TZelIndexNo(parentIndex));
}

int16_t TZelBaseTable::Setup(bool Force) {
  // The table is open, so the unlock thread may flush it meanwhile: the
  // index files are closed and made again here under its section, not
  // while the flush walks them.
  TZelTableLockingScope scope(*this);
  try {
    if (TZelRelation::Setup(Force) < 0) throw CreateInternalError();
    for (int i = 0; i < FKeyDefs.Count(); ++i) {
      auto* key = FKeyDefs.GetDefAs<TZelCandidateKeyDef>(i);
      std::unique_ptr<TZelSortDef> def;
      CheckResult(CalcIndexDefinition(ColumnListText(KeyColumns(*key)), true, def));
      key->SetIndexDef(std::move(def));
    }
    EntladeIndex();
    InitIndexesFromNames();
    for (int16_t i = 0; i <= GetLastIndexNo(); ++i)
      if (GetIndexFile(TZelIndexNo(i))) CheckIndexOpen(TZelIndexNo(i), false);
    InitSystemIndexes(FKeyDefs);
    for (int16_t i = 0; i <= GetLastIndexNo(); ++i) {
      TZelIndexFile* index = GetIndexFile(TZelIndexNo(i));
      if (!index || !index->IsAutomatic() || index->IsOpen) continue;
      if (OpenIndex(TZelIndexNo(i)) >= 0) continue;
      if (Force && i == FIdIndexNo && FInrIndexNo >= 0 && FInrIndexNo != i) {
        FIdIndexNo = FInrIndexNo;
        continue;
      }
      throw EZelEngine(err::kAlreadyRecorded, {});
    }
    if (!Force)
      for (int i = 0; i < FForeignKeyDefs.Count(); ++i)
        SetupForeignKey(*FForeignKeyDefs.GetDefAs<TZelForeignKeyDef>(i));
  } catch (const EZelEngine& E) {
    return FServices->SetLastError(E);
  }
  return 0;
}
