// Searches over one index of a relation: locating a record by its key,
// finding the entry at or after a key, stepping through the index under a
// read lock, testing an entry against range bounds, and ordering bookmark
// lists by a key.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/ZelSorter.h"
#include "engine/storage/tables/ZelIndexEntryBuffer.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/tables/ZelRelation.h"
#include "engine/storage/tables/ZelRelationReadLock.h"

using namespace zel;


int32_t TZelRelation::LocateRecord(const void* RecBuffer, TZelIndexNo IndexNo) {
  const TZelSortDef* def = OpenedIndexDef(IndexNo);
  if (!def) return -err::kIndexCorrupt;
  TZelIndexFile& index = *GetIndexFile(IndexNo);
  try {
    TZelEntryBuffer key(*def), found(*def);
    CalcIndexInfo(RecBuffer, *def, 0, key.Info());
    std::copy_n(key.Data(), def->Size(), found.Data());
    const int32_t r = index.Suche_Index(found.Data());
    // -1 is an empty index: no record has the key.
    if (r == -1) return 0;
    if (r < 0) return r;
    if (r != 0) return 0;
    return IsSameIndexKey(key.Info(), found.Info(), *def) ? found.Info().DateiVerweis : 0;
  } catch (const EZelEngine& E) {
    return FServices->SetLastError(E);
  }
}

int16_t TZelRelation::FindSortInfo(TZelSortNo AccessId, const TZelLongIndexInfo& SearchInfo,
                                   TZelLongIndexInfo& FoundInfo) {
  if (AccessId >= 100 || AccessId < 0 || AccessId > INT8_MAX)
    return RecordError(err::kNoSuitableIndex, {os::Format(u"Index#%d", int(AccessId))});
  const TZelSortDef* def = OpenedIndexDef(TZelIndexNo(AccessId));
  if (!def) return -err::kIndexCorrupt;
  CopyIndexInfo(FoundInfo, SearchInfo, def->Size());
  TZelIndexFile& index = *GetIndexFile(TZelIndexNo(AccessId));
  const int32_t r = index.Suche_Index(&FoundInfo);
  if (r < 0) return int16_t(r);
  if (r != 0) return 0;
  try {
    // The keys are compared as the tree ordered them: equal keys clear the
    // flag whichever entry sorts first.
    bool unique = true;
    index.EntryLess(&SearchInfo, &FoundInfo, 0, unique, GeneralIndexLess());
    return !unique && FoundInfo.DateiVerweis != 0 ? 3 : 1;
  } catch (const EZelEngine& E) {
    return FServices->SetLastError(E);
  }
}

namespace {

enum class Step { First, Next, Last, Prev };

}  // namespace

// One step of the index under a read level; with Reading, the record of
// the entry reached is read in the same level.
template <class Reading>
static int16_t StepIndex(TZelRelation& Relation, TZelIndexNo IndexNo, TZelLongIndexInfo& Value, Step What,
                         Reading Read) {
  zel::RelationReadLock lock(Relation, zel::RelationReadLock::kStep);
  if (lock.Result() < 0) return lock.Result();
  if (!Relation.CheckIndexOpen(IndexNo, false)) {
    TZelIndexFile* index = IndexNo >= 0 ? Relation.GetIndexFile(IndexNo) : nullptr;
    return Relation.Services()->SetLastError(err::kIndexCorrupt,
                                             {index ? index->Name() : u"Index#" + os::IntToStr(IndexNo)});
  }
  TZelIndexFile& index = *Relation.GetIndexFile(IndexNo);
  int32_t r = 0;
  switch (What) {
    case Step::First:
      r = index.Erster_Index(&Value);
      break;
    case Step::Next:
      r = index.Naechster_Index(&Value);
      break;
    case Step::Last:
      r = index.Letzter_Index(&Value);
      break;
    case Step::Prev:
      r = index.Vorheriger_Index(&Value);
      break;
  }
  if (r == 0) Read(Value.DateiVerweis);
  return int16_t(r);
}

static int16_t StepIndex(TZelRelation& Relation, TZelIndexNo IndexNo, TZelLongIndexInfo& Value, Step What) {
  return StepIndex(Relation, IndexNo, Value, What, [](int32_t) {});
}

int16_t TZelRelation::FindFirstIndexInfo(TZelIndexNo IndexNo, TZelLongIndexInfo& Value) {
  return StepIndex(*this, IndexNo, Value, Step::First);
}

int16_t TZelRelation::FindNextIndexInfo(TZelIndexNo IndexNo, TZelLongIndexInfo& Value) {
  return StepIndex(*this, IndexNo, Value, Step::Next);
}

int16_t TZelRelation::FindLastIndexInfo(TZelIndexNo IndexNo, TZelLongIndexInfo& Value) {
  return StepIndex(*this, IndexNo, Value, Step::Last);
}

int16_t TZelRelation::FindPrevIndexInfo(TZelIndexNo IndexNo, TZelLongIndexInfo& Value) {
  return StepIndex(*this, IndexNo, Value, Step::Prev);
}

int16_t TZelBaseTable::StepIndexReading(TZelIndexNo IndexNo, TZelLongIndexInfo& Value, bool Forward, void* RecBuffer,
                                        uint64_t& Steady) {
  Steady = 0;
  return StepIndex(*this, IndexNo, Value, Forward ? Step::Next : Step::Prev,
                   [&](int32_t RecNo) { Steady = ReadSteadyRecordInStep(RecNo, RecBuffer); });
}

int16_t TZelBaseTable::StepIndexRun(TZelIndexNo IndexNo, TZelLongIndexInfo& Value, uint8_t* Run, int32_t RunBytes,
                                    int32_t& Count, int32_t& EntryBytes, uint64_t& Steady) {
  Count = 0;
  EntryBytes = 0;
  Steady = 0;
  zel::RelationReadLock lock(*this, zel::RelationReadLock::kStep);
  if (lock.Result() < 0) return lock.Result();
  if (!CheckIndexOpen(IndexNo, false)) {
    TZelIndexFile* index = IndexNo >= 0 ? GetIndexFile(IndexNo) : nullptr;
    return FServices->SetLastError(err::kIndexCorrupt, {index ? index->Name() : u"Index#" + os::IntToStr(IndexNo)});
  }
  TZelIndexFile& index = *GetIndexFile(IndexNo);
  // Entries nobody could keep past this step are not copied.
  const uint64_t steady = SteadyMarkInStep();
  if (steady == 0) return int16_t(index.Naechster_Index(&Value));
  int32_t count = 0;
  const int32_t entryBytes = index.IndSize();
  const int32_t capacity = entryBytes > 0 ? RunBytes / entryBytes : 0;
  if (capacity < 1) return int16_t(index.Naechster_Index(&Value));
  const int32_t r = index.NextRun(&Value, Run, capacity, count);
  if (r == 0 && count > 0) {
    Count = count;
    EntryBytes = entryBytes;
    Steady = steady;
  }
  return int16_t(r);
}

int16_t TZelRelation::TestFilterRange(TZelIndexNo IndexNo, const TZelLongIndexInfo* RangeLower,
                                      const TZelLongIndexInfo* RangeUpper, const TZelLongIndexInfo& Test,
                                      TStrCmpOptions Options, bool* OnUpperKey, bool* OnLowerKey) {
  if (!CheckIndexOpen(IndexNo, false)) return 0;
  TZelIndexFile& index = *GetIndexFile(IndexNo);
  // A comparison ties (clears unique) only on equal keys, before the record
  // numbers are compared.
  bool unique = true;
  if (RangeUpper && index.EntryLess(RangeUpper, &Test, Options, unique, GeneralIndexLess())) return 1;
  if (RangeUpper && OnUpperKey) *OnUpperKey = !unique;
  unique = true;
  if (RangeLower && index.EntryLess(&Test, RangeLower, Options, unique, GeneralIndexLess())) return 1;
  if (RangeLower && OnLowerKey) *OnLowerKey = !unique;
  return 0;
}

int16_t TZelRelation::SortBookmarks(const String& IndexExpression, TZelBookmarkList& Bookmarks) {
  std::unique_ptr<TZelSortDef> def;
  const int16_t parsed = CalcIndexDefinition(IndexExpression, false, def);
  if (parsed < 0) return parsed;
  zel::RelationReadLock lock(*this);
  if (lock.Result() < 0) return lock.Result();
  TZelCalculation* calc = def->Calculation();
  TZelSorter& sorter = FServices->Sorter();
  int16_t result = 0;
  try {
    if (calc) calc->Prepare(FRltnIdx, TZelPrepareOptions());
    TZelEntryBuffer entry(*def);
    uint8_t* record = EnsureRecBuffer();
    sorter.InitSort();
    for (int32_t slot = Bookmarks.FindFirst(); slot >= 0; slot = Bookmarks.FindNext(slot)) {
      const int32_t recNo = Bookmarks.GetItem(slot);
      result = ReadRecord(recNo, record);
      // A record that cannot be read leaves the list as it was.
      if (result < 0) break;
      const int32_t keyLength = CalcIndexInfo(record, *def, recNo, entry.Info());
      sorter.ToSort(entry.Data(), std::clamp<int32_t>(keyLength + 4, 4, def->Size()));
    }
    if (result >= 0) {
      TVglFun less = IndexLessFunction();
      sorter.SortStart(0, [&](const void* A, int32_t, const void* B, int32_t, bool& MergeFlag, int32_t&, void*) {
        return less(A, B, def.get(), 0, MergeFlag);
      });
      Bookmarks.Clear();
      while (sorter.FromSort(entry.Data()) >= 0) Bookmarks.Append(entry.Info().DateiVerweis);
    }
    sorter.ExitSort();
  } catch (const EZelEngine& E) {
    sorter.ExitSort();
    result = FServices->SetLastError(E);
  }
  if (calc) calc->Unprepare();
  return result;
}

int16_t TZelRelation::InsertRecordIntoBookmarks(int32_t RecNo, TZelBookmarkList& Bookmarks, TZelIndexNo IndexNo) {
  Bookmarks.Compress();
  zel::RelationReadLock lock(*this);
  if (lock.Result() < 0) return 0;
  const TZelSortDef* def = OpenedIndexDef(IndexNo);
  if (!def) return -err::kIndexCorrupt;
  try {
    uint8_t* record = EnsureRecBuffer();
    TZelEntryBuffer key(*def), probe(*def);
    int16_t r = ReadRecord(RecNo, record);
    if (r < 0) return r;
    CalcIndexInfo(record, *def, RecNo, key.Info());
    int32_t low = 0, high = Bookmarks.Count();
    bool unique = true;
    while (low < high) {
      const int32_t middle = low + (high - low) / 2;
      const int32_t other = Bookmarks.GetItem(middle);
      r = ReadRecord(other, record);
      if (r < 0) return r;
      CalcIndexInfo(record, *def, other, probe.Info());
      if (IndexLess(probe.Data(), key.Data(), *def, 0, unique)) low = middle + 1;
      else high = middle;
    }
    Bookmarks.InsertAt(low, RecNo);
    return 0;
  } catch (const EZelEngine& E) {
    return FServices->SetLastError(E);
  }
}

int32_t TZelRelation::FindRecordId(int32_t RecordId) {
  // A relation without an id index resolves no record ids; the search itself
  // needs the record-id index.
  if (RecordId < 1 || FIdIndexNo < 0 || FInrIndexNo < 0 || !CheckIndexOpen(FInrIndexNo, false)) return 0;
  TZelIndexFile& index = *GetIndexFile(FInrIndexNo);
  const TZelSortDef& def = *index.IndexDef();
  TZelEntryBuffer key(def), found(def);
  CalcRecordIdIndexInfo(RecordId, 0, key.Info());
  std::copy_n(key.Data(), def.Size(), found.Data());
  if (index.Suche_Index(found.Data()) != 0) return 0;
  return TKxMemory::ReadInt32(found.Data(), 4) == RecordId ? found.Info().DateiVerweis : 0;
}
