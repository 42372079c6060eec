// The index set of a relation: finding the index that serves an order,
// opening an index on first use (rebuilding a system index whose file does
// not fit), creating indexes and building them in bulk from every record,
// and taking them away again.
//
// A bulk build reads the records in physical order in batches of at most
// BulkBatchBytes() bytes of entries, sorts each batch by the index's own
// order and hands it to the index file in that order. A batch is one block
// of entries with a list of their places, so a batch of a million entries
// costs two allocations, not a million; both are sized for the batch before
// it is read. The batch is sorted in cache-sized runs merged on the way out
// (tables/ZelEntryRuns.h).
#include <algorithm>
#include <cstring>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/storage/files/ZelEntryOrder.h"
#include "engine/storage/tables/ZelEntryRuns.h"
#include "engine/storage/tables/ZelRelation.h"
#include "platform/os/OsFormat.h"

using namespace zel;

// The state of one bulk build: the batch of entries in key order and how
// far the build has come.
class TBulkInsertInfo {
 public:
  TBulkInsertInfo(TZelIndexNo AIndexNo, const TZelSortDef& ADef) : IndexNo(AIndexNo), Def(ADef) {}

  // The batch's entries are ordered by the index's own order.
  struct EntryLess {
    const TZelEntryOrder* Order;
    bool operator()(const uint8_t* A, const uint8_t* B) const {
      bool unique = true;
      return Order->Less(A, B, 0, unique);
    }
  };

  TZelIndexNo IndexNo;
  const TZelSortDef& Def;
  // Entries handed out so far.
  int32_t RecNo = 0;
  // The last record read, 0 before the first.
  int32_t LastRecord = 0;
  bool RecordsEnd = false;
  // The batch: entries at 4-byte aligned places, their places, and the
  // runs that hand them out in key order.
  std::vector<uint8_t> Block;
  std::vector<TZelEntryPlace> Items;
  TZelEntryOrder Order;
  TZelEntryRuns<EntryLess> Runs{EntryLess{&Order}};
  bool Sorted = false;
  std::vector<uint8_t> Record;
};

namespace {

bool IsStringKeyCode(int Code) { return Code == ctString || Code == ctWideString; }

// Index errors travel through the relation's error function with the index
// name; a file the index file reports on comes with the file name.
int16_t Negated(int32_t Result) { return int16_t(Result < 0 ? std::max<int32_t>(Result, -32768) : 0); }

}  // namespace

int16_t TZelRelation::FindFreeIndexNo() {
  for (int16_t i = 0; i < GetMaxIndexCount(); ++i)
    if (!GetIndexFile(TZelIndexNo(i))) return i;
  return 255;
}

int16_t TZelRelation::FindIndexByName(const String& IndexName) {
  for (int16_t i = GetFirstIndexNo(); i <= GetLastIndexNo(); ++i) {
    TZelIndexFile* index = i >= 0 && i <= INT8_MAX ? GetIndexFile(TZelIndexNo(i)) : nullptr;
    if (index && index->IsSameName(IndexName)) return i;
  }
  return -1;
}

// ---- finding an index -----------------------------------------------------------------------

TZelSortNo TZelRelation::FindIndex(const TZelSortDef& IndexDef, TZelIndexFindOptions Options, bool& Reverse) {
  Reverse = false;
  if (!Options.Contains(tifoIncludeSpecial)) return -1;
  TZelSortDef* native = GetNativeSortDef();
  if (native && IndexDef.Covers(*native, !Options.Contains(tifoNoReverse), Reverse)) return 100;
  Reverse = false;
  return -1;
}

TZelSortNo TZelRelation::FindIndex(const String& SortOrder, TZelIndexFindOptions Options, bool& Reverse) {
  Reverse = false;
  std::unique_ptr<TZelSortDef> def;
  const int16_t parsed = CalcIndexDefinition(SortOrder, false, def);
  if (parsed < 0) return parsed;
  try {
    def = PrepareIndexDefCopy(*def);
  } catch (const EZelEngine& E) {
    return FServices->SetLastError(E);
  }
  const TZelSortNo found = FindIndex(*def, Options, Reverse);
  return found == -1 ? TZelSortNo(-err::kNoSuitableIndex) : found;
}

TZelSortNo TZelRelation::FindIndex(const String& SortOrder, TZelIndexFindOptions Options) {
  bool reverse = false;
  const TZelSortNo found = FindIndex(SortOrder, Options, reverse);
  return found < 0 ? TZelSortNo(-1) : found;
}

TZelSortNo TZelRelation::FindIndex(const TZelSortDef& IndexDef) {
  bool reverse = false;
  return FindIndex(IndexDef, TZelIndexFindOptions{}, reverse);
}

// ---- creating ------------------------------------------------------------------------------------

std::unique_ptr<TZelSortDef> TZelRelation::PrepareIndexDefCopy(const TZelSortDef& IndexDef) {
  auto copy = std::unique_ptr<TZelSortDef>(static_cast<TZelSortDef*>(IndexDef.Clone().release()));
  TZelCalculation* calc = copy->IsCalculated ? copy->Calculation() : nullptr;
  if (!calc) return copy;
  // Keys of a calculated index are compared as the calculation's result
  // type: it must be known before the first comparison.
  calc->Prepare(FRltnIdx, TZelPrepareOptions());
  if (!AdjustCalculationResultType(*calc)) throw EZelEngine(err::kInvalidIndexSpecification, {copy->Source()});
  const TZelDataType* type = calc->ResultType();
  if (copy->LevelCount < 1) copy->LevelCount = 1;
  copy->Items[0].ColumnNo = 0;
  copy->Items[0].ColumnType = uint8_t(type->ColumnType());
  copy->Items[0].Size = int16_t(type->GetDataSize());
  copy->IsVarSize = IsStringKeyCode(type->ColumnType());
  copy->SetSize(CalcIndexInfoSize(*copy, GetLevel()));
  return copy;
}

int16_t TZelRelation::CreateIndex(const String& IndexName, const String& IndexSpec, bool Unique,
                                  int32_t Capacity, ProgressCallback ProgFun) {
  std::unique_ptr<TZelSortDef> def;
  const int16_t parsed = CalcIndexDefinition(IndexSpec, Unique, def);
  if (parsed < 0) return parsed;
  def->SetName(IndexName);
  return CreateIndex(*def, Capacity, ProgFun);
}

int16_t TZelRelation::CreateIndex(const TZelSortDef& IndexDef, int32_t Capacity, ProgressCallback ProgFun) {
  if (IndexDef.LevelCount > GetMaxIndLevelCount())
    return RecordError(err::kHierarchicalIndexTooDeep, {CalcIndexSpecification(IndexDef, true, false, 0, false)});
  if (IndexDef.Size() > GetMaxIndSize())
    return RecordError(err::kIndexDataTooLarge, {CalcIndexSpecification(IndexDef, true, false, 0, false)});
  return NewIndex(IndexDef.Name(), const_cast<TZelSortDef*>(&IndexDef), Capacity, ProgFun);
}

int16_t TZelRelation::CreateTempIndex(std::unique_ptr<TZelSortDef> IndexDef) {
  int16_t result = -err::kIndexFileExists;
  for (int32_t i = 1; i <= 99; ++i) {
    result = NewIndex(CalcTempIndexName(i), IndexDef.get(), GetCapacity(), nullptr);
    if (result != -err::kIndexFileExists && result != -err::kIndexAlreadyOpen) break;
  }
  return result;
}

// ---- building ------------------------------------------------------------------------------------

bool TZelRelation::BulkInsertFeed(TBulkInsertInfo& Info, void* Buffer, bool& FirstBatch, int32_t& ItemSize) {
  const int32_t entrySize = Info.Def.Size();
  TZelEntryPlace item;
  if (!Info.Sorted || !Info.Runs.Next(item)) {
    Info.Block.clear();
    Info.Items.clear();
    Info.Sorted = false;
    if (Info.RecordsEnd) return false;
    if (Info.Record.empty()) Info.Record.assign(size_t(std::max(GetRecordSize(), 1)), 0);
    // Room for the whole batch at once: growing a block of tens of
    // megabytes step by step copies it over and over. A batch counts the
    // bytes its entries use; the block keeps each rounded up to 4 (at most
    // 7 bytes for every 4 counted).
    const int64_t left = std::max<int64_t>(int64_t(GetRecordCount()) - Info.RecNo, 0) + 1;
    const int64_t room = std::min<int64_t>(left * ((entrySize + 3) & ~3), int64_t(FBulkBatchBytes) * 7 / 4 + 8);
    Info.Block.reserve(size_t(room + 2 * int64_t(entrySize)));
    Info.Items.reserve(size_t(std::min<int64_t>(left, room / 4 + 1)));
    int64_t bytes = 0;
    while (!Info.RecordsEnd && bytes < FBulkBatchBytes) {
      // The end of the records is no error of the build.
      const int32_t recNo = QuietRecordNo(
          [&] { return Info.LastRecord == 0 ? GetFirstRecordNo() : GetNextRecordNo(Info.LastRecord); });
      if (recNo <= 0) {
        Info.RecordsEnd = true;
        break;
      }
      const int32_t read = ReadRecordForIndex(recNo, Info.Record.data());
      if (read < 0) throw EZelEngine(int16_t(-read), {FStdName});
      Info.LastRecord = recNo;
      // The key is built in place (the whole entry size is written, its
      // tail zeroed) and the block then keeps only what the key uses.
      const size_t at = Info.Block.size();
      Info.Block.resize(at + size_t(entrySize));
      int32_t length;
      try {
        length = CalcIndexInfo(Info.Record.data(), Info.Def, recNo,
                               *reinterpret_cast<TZelLongIndexInfo*>(Info.Block.data() + at));
      } catch (const EZelEngine& E) {
        FServices->SetLastError(E);
        throw EZelEngine(err::kAlreadyRecorded, {});
      }
      const uint32_t size = uint32_t(std::clamp<int32_t>(length + 4, 4, entrySize));
      Info.Block.resize(at + ((size + 3u) & ~3u));
      Info.Items.push_back({uint32_t(at), size});
      bytes += size;
    }
    if (Info.Items.empty()) return false;
    // The comparison may read up to a whole entry of the last item.
    Info.Block.resize(Info.Block.size() + size_t(entrySize), 0);
    // The batch is sorted by an entry order prepared for it.
    TZelIndexKeyOrder(*this).Prepare(Info.Def, Info.Order);
    Info.Runs.Sort(Info.Block.data(), Info.Items);
    Info.Sorted = true;
    FirstBatch = Info.RecNo == 0;
    Info.Runs.Next(item);
  }
  std::memcpy(Buffer, Info.Block.data() + item.Offset, item.Size);
  if (int32_t(item.Size) < entrySize)
    std::memset(static_cast<uint8_t*>(Buffer) + item.Size, 0, size_t(entrySize) - item.Size);
  ItemSize = int32_t(item.Size);
  ++Info.RecNo;
  return true;
}

int16_t TZelRelation::ErzeugeIndexFile(TZelIndexNo IndexNo, int32_t Capacity, bool Repair, ProgressCallback ProgFun) {
  TZelIndexFile* index = GetIndexFile(IndexNo);
  if (!index) return RecordError(err::kIndexNotFoundOrInvalid, {os::Format(u"Index#%d", int32_t(IndexNo))});
  if (!Repair) {
    if (Capacity < 1) Capacity = GetCapacity();
    if (!index->IndexDef()) return RecordError(err::kIndexNotFoundOrInvalid, {index->Name()});
    const int32_t created = index->NewStorage(uint16_t(GetLevel()), index->CalcPageSizeForCapacity(Capacity));
    if (created < 0) return Negated(created);
    if (!CheckIndexDefinition(*index->IndexDef())) return -err::kAlreadyRecorded;
  } else {
    if (!CheckIndexOpen(IndexNo, false)) return -err::kAlreadyRecorded;
    const int32_t cleared = index->Clear_Index();
    if (cleared < 0) return Negated(cleared);
  }
  const int16_t locked = Repair ? BeginWrite(true) : BeginRead(true);
  if (locked < 0) return locked;
  int32_t result;
  {
    TBulkInsertInfo info(IndexNo, *index->IndexDef());
    TZelBulkProgress progress;
    if (ProgFun) progress = [ProgFun](int32_t Done, int32_t Count) { ProgFun(Done, Count); };
    result = index->BulkInsert(
        &info, GetRecordCount(), progress,
        [this](void*, void* Parameter, void* Buffer, bool& Flag, int32_t& ItemSize) {
          return BulkInsertFeed(*static_cast<TBulkInsertInfo*>(Parameter), Buffer, Flag, ItemSize);
        },
        this);
  }
  const int32_t flushed = index->Flush();
  index->Close(true);
  if (result >= 0 && flushed < 0) result = flushed;
  if (Repair)
    EndWrite();
  else
    EndRead();
  return Negated(result);
}

// ---- opening -------------------------------------------------------------------------------------

bool TZelRelation::CheckIndexOpen(TZelIndexNo IndexNo, bool /*CheckSize*/) {
  if (IndexNo < 0) return false;
  TZelIndexFile* index = GetIndexFile(IndexNo);
  if (!index) return false;
  if (!index->IsOpen) OpenIndex(IndexNo);
  return index->IsOpen && index->IndexDef() != nullptr;
}

void TZelRelation::CheckIndexOpen(TZelIndexNo IndexNo) {
  if (!CheckIndexOpen(IndexNo, false)) throw EZelEngine(err::kAlreadyRecorded, {});
}

std::unique_ptr<TZelSortDef> TZelRelation::AutomaticIndexDef(TZelIndexNo IndexNo) {
  TZelIndexFile* index = GetIndexFile(IndexNo);
  if (!index) return nullptr;
  std::unique_ptr<TZelSortDef> def = BuildSysIndexDef(GetSysIndexType(index->Name()));
  if (def) def = PrepareIndexDefCopy(*def);
  return def;
}

int32_t TZelRelation::OpenAndCheckIndex(TZelIndexFile& Index, const TZelSortDef* Expected) {
  const int32_t opened = Index.Open();
  if (opened < 0) return opened;
  TZelSortDef& def = *Index.IndexDef();
  bool fits;
  try {
    if (def.IsCalculated && def.Calculation()) {
      def.Calculation()->Prepare(FRltnIdx, TZelPrepareOptions());
      AdjustCalculationResultType(*def.Calculation());
    }
    fits = CheckIndexDefinition(def);
  } catch (const EZelEngine& E) {
    FServices->SetLastError(E);
    fits = false;
  }
  // A system index answers for a key of the table: a file over other
  // columns would answer wrongly however well it fits them.
  // A relation table's link index may have been made the fast form of
  // itself: its entries then hold what no rebuild from records gives back.
  if (fits && Expected && (!SameSortDefs(def, *Expected) || def.Size() != Expected->Size()) &&
      !IsFastRelIndexOf(def, *Expected))
    fits = false;
  // A file cut short reads as a tree without entries behind a count that
  // says otherwise.
  if (fits && Index.ItemCount() > 0) {
    std::vector<uint8_t> first = Index.CreateLongIndexInfo();
    if (Index.Erster_Index(first.data()) != 0) fits = false;
  }
  if (fits) return 0;
  Index.Close(false);
  Index.IsLost = true;
  return RecordError(err::kInconsistentIndexDefinition, {Index.Name()});
}

int32_t TZelRelation::RebuildIndex(TZelIndexNo IndexNo, std::unique_ptr<TZelSortDef> Definition) {
  TZelIndexFile& index = *GetIndexFile(IndexNo);
  if (!Definition) return -err::kInconsistentIndexDefinition;
  const bool readOnly = index.ReadOnly();
  const bool primary = index.IsPrimaryKey();
  int32_t result = index.SetIndexDefinition(std::move(Definition));
  if (primary) index.SetPrimary(true);
  index.SetReadOnly(false);
  if (result >= 0) result = ErzeugeIndexFile(IndexNo, GetCapacity(), false, nullptr);
  index.SetReadOnly(readOnly);
  return result;
}

namespace {

// The open failures a rebuild of an automatic index mends.
bool RebuildMends(int32_t OpenResult) {
  return OpenResult == -err::kInconsistentIndexDefinition || OpenResult == -err::kFileNotFoundOrAccessDenied ||
         OpenResult == -err::kReadFile || OpenResult == -err::kCannotOpenFile;
}

}  // namespace

int32_t TZelRelation::RebuildIndexAtOpen(TZelIndexNo IndexNo, const TZelSortDef* Expected) {
  TZelIndexFile* index = GetIndexFile(IndexNo);
  // Another session may have found the same file missing at the same
  // moment and be building it: the lock waits for that build, and what it
  // made is taken as it is when it fits.
  bool write = false;
  int32_t result = BeginIndexRebuild(write);
  if (result < 0) {
    // Not built, not found wanting: a later use tries again.
    index->IsLost = false;
    return result;
  }
  // The lock ends on every way out: an exception of no engine kind (memory
  // running out in the build) would otherwise leave the table write-locked
  // against every other session until this one closes it.
  struct RebuildLock {
    TZelRelation& Relation;
    bool Write;
    ~RebuildLock() {
      // Ending a lock raises only where memory runs out, which a destructor
      // must not let out.
      try {
        Relation.EndIndexRebuild(Write);
      } catch (...) {
      }
    }
  } lock{*this, write};
  const auto lost = [index] {
    index->Close(false);
    index->IsOpen = false;
    index->IsLost = true;
  };
  try {
    index->IsLost = false;
    result = OpenAndCheckIndex(*index, Expected);
    if (result < 0 && RebuildMends(result)) {
      std::unique_ptr<TZelSortDef> copy;
      if (Expected) copy = std::unique_ptr<TZelSortDef>(static_cast<TZelSortDef*>(Expected->Clone().release()));
      index->IsLost = false;
      result = RebuildIndex(IndexNo, std::move(copy));
      if (result >= 0) result = OpenAndCheckIndex(*index, Expected);
    }
    if (result < 0) {
      index->Close(false);
      index->IsLost = true;
    }
  } catch (const EZelEngine& E) {
    lost();
    result = FServices->SetLastError(E);
  } catch (...) {
    // A half-built file is not used; the exception goes on to the caller.
    lost();
    throw;
  }
  return result;
}

int16_t TZelRelation::OpenIndex(TZelIndexNo IndexNo) {
  TZelIndexFile* index = GetIndexFile(IndexNo);
  if (!index) return RecordError(err::kIndexNotFoundOrInvalid, {os::Format(u"Index#%d", int32_t(IndexNo))});
  if (index->IsOpen) return 0;
  if (index->IsLost) return RecordError(err::kIndexCorrupt, {index->Name()});
  const int16_t locked = BeginRead(true);
  if (locked < 0) return locked;
  // The check's read lock ends on every way out, an exception of no engine
  // kind included, unless a rebuild takes it over.
  struct CheckLock {
    TZelRelation* Relation;
    ~CheckLock() {
      try {
        if (Relation) Relation->EndRead();
      } catch (...) {
      }
    }
  } lock{this};
  int32_t result = 0;
  // What an automatic index must be is known before its file is read: the
  // file's own definition is what is in doubt.
  std::unique_ptr<TZelSortDef> expected;
  bool rebuild = false;
  try {
    if (index->IsLost) {
      result = RecordError(err::kIndexCorrupt, {index->Name()});
    } else if (!index->IsOpen) {
      if (index->IsAutomatic()) expected = AutomaticIndexDef(IndexNo);
      result = OpenAndCheckIndex(*index, expected.get());
      rebuild = result < 0 && index->IsAutomatic() && RebuildMends(result);
    }
  } catch (const EZelEngine& E) {
    index->Close(false);
    index->IsOpen = false;
    index->IsLost = true;
    result = FServices->SetLastError(E);
  }
  if (rebuild) {
    lock.Relation = nullptr;
    result = RebuildIndexAtOpen(IndexNo, expected.get());
  }
  return Negated(result);
}

// ---- removing ------------------------------------------------------------------------------------

int16_t TZelRelation::DeleteIndexFile(TZelIndexNo IndexNo) {
  TZelIndexFile* index = GetIndexFile(IndexNo);
  if (!index) return 0;
  if (index->IsOpen) {
    index->Undo();
    index->Close(false);
  }
  TKxFileSystem* fileSystem = GetIndexFileSystem(index->Kind());
  const String fileName = index->FileName();
  RemoveInd(IndexNo);
  if (fileSystem && !fileName.empty() && fileSystem->FileExists(fileName)) fileSystem->DeleteFile(fileName);
  return 0;
}

int16_t TZelRelation::CheckRemoveIndex(TZelIndexNo IndexNo) {
  // A foreign key of the table on itself holds a parent index here too.
  auto IsOwnParent = [this](const TZelForeignKeyDef& Key) {
    return CompareTextCollated(CalcStdTableName(Key.ParentTableName()), StdName()) == 0;
  };
  TZelIndexFile* index = GetIndexFile(IndexNo);
  if (!index) return 0;
  // A user index may serve as the primary, id or record-id index; their
  // numbers must not be left pointing at an empty slot.
  const bool serves = IndexNo == FPrimIndexNo || IndexNo == FIdIndexNo || IndexNo == FInrIndexNo;
  if (index->IsAutomatic() || serves || (index->Kind() != tikTemporary && !(FRights & 0x08)))
    return -err::kPermissionDenied;
  // A foreign key walks the index it holds (a key of the table on itself
  // its parent index too): with the index gone it would name an empty slot.
  for (int32_t i = 0; i < GetIntegrityRuleCount(); ++i) {
    const TZelForeignKeyDef* key = GetIntegrityRule(i);
    if (key && (key->ChildIndexNo() == IndexNo || (IsOwnParent(*key) && key->ParentIndexNo() == IndexNo)))
      return -err::kIndexInUse;
  }
  if (GetActive()) {
    for (int32_t i = 0; i < GetCountAccessors(); ++i) {
      bool allowed = true;
      GetClientAccessor(i)->CanRemoveIndex(IndexNo, allowed);
      if (!allowed) return -err::kIndexInUse;
    }
  }
  return 0;
}

bool TZelRelation::DropUnusedIndexes() {
  auto unused = [this](TZelIndexNo i) {
    TZelIndexFile* index = GetIndexFile(i);
    if (!index) return false;
    if (index->Kind() == tikTemporary) return CheckRemoveIndex(i) == 0;
    return index->IsAutomatic() && index->IsLost;
  };
  bool any = false;
  for (int16_t i = GetFirstIndexNo(); i <= GetLastIndexNo() && !any; ++i) any = i >= 0 && unused(TZelIndexNo(i));
  if (!any) return true;
  if (BeginExclusive() < 0) return false;
  for (int i = 50; i >= 0; --i) {
    if (!unused(TZelIndexNo(i))) continue;
    DeleteIndexFile(TZelIndexNo(i));
    IndexRemoved(TZelIndexNo(i));
  }
  EndExclusive();
  return true;
}
