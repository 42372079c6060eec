// Field access of the accessor (typed values, texts, raw 32-bit fields and
// record ids of the record in use), finding records by key, and the filter,
// bookmark-list and common-record operations built on walks.
#include <algorithm>
#include <cstring>

#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/storage/accessors/ZelAccessor.h"

using namespace zel;

// ---- fields ----------------------------------------------------------------------------------------

int16_t TZelAccessor::GetValue(int16_t FieldNo, TZelDataValue& Value, const TZelDataType* DataType) {
  if (IsChainColumn(FieldNo)) return GetChainValue(FieldNo, Value, DataType);
  return FRelation->GetValue(RecordPtr(), FieldNo, Value, DataType);
}

int16_t TZelAccessor::SetValue(int16_t FieldNo, const TZelDataValue& Value, const TZelDataType* DataType) {
  if (IsChainColumn(FieldNo)) return SetChainValue(FieldNo, Value, DataType);
  return FRelation->SetValue(RecordPtr(), FieldNo, Value, DataType);
}

int16_t TZelAccessor::PutFieldValue(int16_t FieldNo, const TZelDataValue& Value, const TZelDataType* DataType) {
  if (!IsWorkRecordCurrent() && !FCurrentRecBufUpdated) UpdateRecBuf();
  // A memo or blob lives outside the record: its value waits for the post.
  if (IsChainColumn(FieldNo)) return SetChainValue(FieldNo, Value, DataType, true);
  return FRelation->PutValue(RecordPtr(), FieldNo, Value, DataType);
}

bool TZelAccessor::PutWholeNumber(int16_t FieldNo, int64_t Value) {
  if (FieldNo < 1 || FieldNo > FRelation->GetColumnCount()) return false;
  if (!IsWorkRecordCurrent() && !FCurrentRecBufUpdated && UpdateRecBuf() < 0) return false;
  return FRelation->SetWholeNumberInInt32Column(RecordPtr(), FieldNo, Value);
}

int16_t TZelAccessor::GetFieldValue(int16_t Test, int16_t FieldNo, TZelDataValue& Value) {
  // The key of an index order holds some columns already: no record read.
  if (Test != 3 && FCurrentAccessType == tatIndex && FCurrentRecordNo > 0 && !IsWorkRecordCurrent() &&
      FRelation->GetValueFromIndex(FCurrentIndexNo, *Info(FCurrentIndexInfo), FieldNo, Value))
    return 0;
  const int16_t r = GetValue(FieldNo, Value, FRelation->GetColumnDef(FieldNo)->DataType);
  return Test == 3 ? r : 1;
}

int16_t TZelAccessor::GetAsString(int16_t FieldNo, AnsiString& S) {
  if (IsChainColumn(FieldNo)) return GetChainText(FieldNo, &S, nullptr);
  return FRelation->GetAsStringA(RecordPtr(), FieldNo, S);
}

int16_t TZelAccessor::GetAsString(int16_t FieldNo, String& S) {
  if (IsChainColumn(FieldNo)) return GetChainText(FieldNo, nullptr, &S);
  return FRelation->GetAsStringW(RecordPtr(), FieldNo, S);
}

int16_t TZelAccessor::SetAsStringA(int16_t FieldNo, std::string_view S, bool Undefined) {
  if (IsChainColumn(FieldNo)) return SetMemo(FieldNo, Undefined ? AnsiString() : AnsiString(S));
  return FRelation->SetAsStringA(RecordPtr(), FieldNo, S, Undefined);
}

int16_t TZelAccessor::SetAsStringW(int16_t FieldNo, std::u16string_view S, bool Undefined) {
  if (IsChainColumn(FieldNo)) return SetWideMemo(FieldNo, Undefined ? String() : String(S));
  return FRelation->SetAsStringW(RecordPtr(), FieldNo, S, Undefined);
}

bool TZelAccessor::ReadInt32(int16_t ColumnNo, int32_t& Value) {
  const TZelColumnDef& def = *FRelation->GetColumnDef(ColumnNo);
  return ReadFieldInt32(RecordPtr(), def.Position, def.Size, Value, FRelation->GetLevel(),
                        FRelation->GetHasNullByte(ColumnNo));
}

void TZelAccessor::WriteInt32(int16_t ColumnNo, int32_t Value, bool IsNull) {
  const TZelColumnDef& def = *FRelation->GetColumnDef(ColumnNo);
  WriteFieldInt32(RecordPtr(), def.Position, def.Size, IsNull, Value, FRelation->GetLevel(),
                  FRelation->GetHasNullByte(ColumnNo));
}

int32_t TZelAccessor::GetRecordId() {
  int32_t id = 0;
  FRelation->GetRecordId(RecordPtr(), id);
  return id;
}

int16_t TZelAccessor::GetRecordId(int32_t& RecordId) { return FRelation->GetRecordId(RecordPtr(), RecordId); }

int16_t TZelAccessor::SetRecordId(int32_t RecordId) { return FRelation->SetRecordId(RecordPtr(), RecordId); }

// ---- locating ----------------------------------------------------------------------------------------

int16_t TZelAccessor::LocateRecord(TZelIndexNo IndexNo, const String& IndexString, char16_t Separator) {
  if (!FRelation->CheckIndexOpen(IndexNo, false)) return -err::kIndexCorrupt;
  const TZelSortDef& def = *FRelation->GetIndexFile(IndexNo)->IndexDef();
  // Entry buffers of the index's size, kept for the next look-up.
  const size_t bytes = size_t(std::max<int32_t>(def.Size(), 8));
  FLookupKey.assign(bytes, 0);
  FLookupFound.assign(bytes, 0);
  TZelLongIndexInfo& key = *Info(FLookupKey);
  TZelLongIndexInfo& found = *Info(FLookupFound);
  if (FRelation->StringToIndex(IndexNo, IndexString, 0, Separator, key) < 0) return 0;
  int16_t r;
  {
    ReadGuard lock(*FRelation);
    if (!lock.Ok()) return lock.Result();
    r = FRelation->FindSortInfo(IndexNo, key, found);
  }
  // FindSortInfo answers 3 for an entry of the same key (1: the next key
  // above it): its compare is not made again.
  if (r != 3) return r < 0 ? r : 0;
  if (FCurrentAccessType == tatIndex && FCurrentIndexNo == IndexNo) {
    // The entry found is the key of this order: no record read.
    std::memcpy(FCurrentIndexInfo.data(), FLookupFound.data(), size_t(KeyBytes()));
    FCurrentRecordNo = found.DateiVerweis;
    FCurrentSequenceNo = -1;
    FCurrentRecBufUpdated = false;
    KeyIsEntry();
    FRecordDeleted = false;
    return 1;
  }
  return GotoRecord(found.DateiVerweis) < 0 ? 0 : 1;
}

int32_t TZelAccessor::LocateRecord2(TZelIndexNo IndexNo, const TZelLongIndexInfo& IndexInfo, bool& Exact,
                                    int16_t IndexItemCount) {
  ReadGuard lock(*FRelation);
  if (!lock.Ok()) return 0;
  if (!FRelation->CheckIndexOpen(IndexNo, false)) return 0;
  const TZelSortDef& def = *FRelation->GetIndexFile(IndexNo)->IndexDef();
  Position saved(*this);
  std::vector<uint8_t> entryBytes(size_t(std::max<int32_t>(def.Size(), 8)), 0);
  auto& entry = *reinterpret_cast<TZelLongIndexInfo*>(entryBytes.data());
  int16_t r = FRelation->FindSortInfo(IndexNo, IndexInfo, entry) > 0 ? 0 : -1;
  while (r == 0) {
    // Every entry agrees in no levels at least: no compare for that.
    const bool agrees = IndexItemCount <= 0 || FRelation->FindSortKeyDiff(entry, IndexInfo, def) >= IndexItemCount;
    if (Exact && !agrees) break;
    // A record that cannot be read ends the search, its read error the
    // session's last error: going to it reads it in index order, the filter
    // reads it otherwise. A record the entry no longer names is passed over.
    const int16_t went = GotoRecord(entry.DateiVerweis);
    if (went < 0 && went != -err::kRecordNotFound) break;
    if (went == 0) {
      if (ReadForFilter() < 0) break;
      if (IsValidRecord()) {
        if (!Exact) Exact = agrees;
        return FCurrentRecordNo;
      }
    }
    r = FRelation->FindNextIndexInfo(IndexNo, entry) == 0 ? 0 : -1;
  }
  saved.Restore();
  FCurrentRecBufUpdated = false;
  return 0;
}

bool TZelAccessor::FindFirstCommonRecord(TZelAccessor& Accessor, bool Move) {
  ReadGuard lock(*FRelation);
  if (!lock.Ok()) throw EZelEngine(err::kUnknownError, {});
  Position saved(*this);
  Position otherSaved(Accessor);
  bool found = false;
  int16_t r = Accessor.First();
  for (; r == 0; r = Accessor.Next()) {
    if (Accessor.RecordNo() <= 0) continue;
    // A record that cannot be read ends the search, as a failed step does.
    if ((r = Accessor.ReadRecordImage()) < 0) break;
    if (IsValidRecord(Accessor.RecordNo(), Accessor.RecordPtr(), nullptr)) {
      found = true;
      break;
    }
  }
  if (r < 0 && r != -err::kRecordNotFound) {
    otherSaved.Restore();
    saved.Restore();
    // The error the walk met stays the session's: a record it could not
    // read is told as that read's error.
    RaiseReadError(r);
  }
  if (found && Move) {
    GotoRecord(Accessor.RecordNo());
  } else {
    saved.Restore();
  }
  return found;
}

// ---- filter and bookmarks -------------------------------------------------------------------------------

void TZelAccessor::SetFilter(std::unique_ptr<TZelCondition> Filter) {
  FFilter = std::move(Filter);
  if (FCurrentRecordNo > 0) FCurrentSequenceNo = -1;
}

void TZelAccessor::ExchangeFilter(std::unique_ptr<TZelCondition>& Filter) {
  std::swap(FFilter, Filter);
  if (FCurrentRecordNo > 0) FCurrentSequenceNo = -1;
}

void TZelAccessor::SetBookmarks(std::unique_ptr<TZelBookmarkList> Bookmarks) {
  FBookmarks = Bookmarks ? std::move(Bookmarks) : std::make_unique<TZelBookmarkList>(kInitialBookmarkCapacity);
  BookmarksChanged();
}

void TZelAccessor::ExchangeBookmarks(std::unique_ptr<TZelBookmarkList>& Bookmarks) {
  if (!Bookmarks) Bookmarks = std::make_unique<TZelBookmarkList>(kInitialBookmarkCapacity);
  std::swap(FBookmarks, Bookmarks);
  BookmarksChanged();
}

void TZelAccessor::BookmarksChanged() {
  if (FCurrentAccessType == tatBookmarks && FCurrentRecordNo > 0) FCurrentSequenceNo = -1;
}

int16_t TZelAccessor::SortBookmarks(const String& SortOrder) {
  int16_t r = 0;
  if (SortOrder.empty())
    FBookmarks->Sort();
  else
    r = FRelation->SortBookmarks(SortOrder, *FBookmarks);
  BookmarksChanged();
  return r;
}

namespace {

// Walks an accessor's own relation in record-number order at the end of a
// bookmark operation, also when an exception passes.
struct RecordOrderGuard {
  TZelAccessor& Accessor;
  ~RecordOrderGuard() { Accessor.SetAccess(TZelAccessor::kRecordNoAccess, false); }
};

}  // namespace

// Where a block cannot be read, each of its records is visited with no image
// (nullptr): the visit reads the record itself if it needs it.
template <class Visit>
bool TZelAccessor::ScanRecordBlocks(Visit V) {
  if (FCurrentAccessType != tatRecordNo || FReverse || FFilter || FWorkRecordNo >= 0 ||
      !FRelation->ReadsRecordBlocks() || !FRelation->GetNumbersWithoutGaps() ||
      FRelation->GetNativeSortDef()->LevelCount > 0)
    return false;
  // The numbers FirstStep and NextStep would step through.
  const int32_t count = FRelation->GetRecordCount();
  const int32_t lower = Info(FRangeLowerBound)->DateiVerweis;
  const int32_t upper = Info(FRangeUpperBound)->DateiVerweis;
  const int32_t first = count <= 0 ? 0 : lower > 0 ? lower : FRelation->GetFirstRecordNo();
  const int32_t last = upper > 0 ? std::min(upper, count) : count;
  if (first <= 0 || first > last) return true;
  const int32_t size = std::max<int32_t>(FRelation->GetRecordSize(), 1);
  // About 32 KB a block: each block is one table operation.
  const int32_t perBlock = std::max<int32_t>(1, 32768 / size);
  std::vector<uint8_t> block(size_t(perBlock) * size_t(size));
  for (int32_t start = first; start <= last; start += perBlock) {
    const int32_t n = std::min(perBlock, last - start + 1);
    // A block that cannot be read is walked record by record: the visit
    // gets no image and reads the record itself when it needs one. When
    // every record of it could be read, the block's failure was no error
    // of the scan: the last error is put back as it was before.
    const TZelServices::SavedError errorBefore = Services()->SaveLastError();
    const bool read = FRelation->ReadRecords(start, n, block.data()) >= 0;
    for (int32_t i = 0; i < n; ++i) {
      FCurrentRecordNo = start + i;
      FCurrentRecBufUpdated = false;
      Info(FCurrentIndexInfo)->DateiVerweis = FCurrentRecordNo;
      FCurrentSequenceNo = FCurrentRecordNo - first + 1;
      FRecordDeleted = false;
      V(read ? block.data() + size_t(i) * size_t(size) : nullptr);
    }
    if (!read) Services()->RestoreLastError(errorBefore);
  }
  // Next's step past the last record fails and keeps the accessor there.
  Next();
  return true;
}

// A step that fails (a record a filter of the accessor's own could not
// read, say) ends the walk with its error, not as if the records ended.
template <class Visit>
void TZelAccessor::WalkRecords(Visit V) {
  int16_t r = First();
  for (; r == 0 && FCurrentRecordNo > 0; r = Next()) V(nullptr);
  if (r < 0 && r != -err::kRecordNotFound) RaiseReadError(r);
}

void TZelAccessor::AppendBookmarks(TZelCondition* Condition, TZelAccessor* ReferenceAccessor,
                                   TZelBookmarkList& Bookmarks) {
  ReadGuard lock(*FRelation);
  if (!lock.Ok()) RaiseReadError(lock.Result());
  RecordOrderGuard order{*this};
  if (!Condition || !SetBestAccess(*Condition)) SetAccess(kRecordNoAccess, false);
  // A record that cannot be read ends the scan with its read error: judged
  // on the buffer's bytes, it would be taken or left for another record's.
  auto visit = [&](const uint8_t* Record) {
    if (Condition || ReferenceAccessor) {
      if (!Record) Record = RecordPtrExc();
      if (Condition && !Condition->Evaluate(RltnIdx(), Record)) return;
      if (ReferenceAccessor && !ReferenceAccessor->IsValidRecord(FCurrentRecordNo, Record, nullptr)) return;
    }
    Bookmarks.Append(FCurrentRecordNo);
  };
  if (ScanRecordBlocks(visit)) return;
  WalkRecords(visit);
}

void TZelAccessor::RemoveBookmarks(TZelCondition* Condition, TZelBookmarkList& Bookmarks) {
  ReadGuard lock(*FRelation);
  if (!lock.Ok()) RaiseReadError(lock.Result());
  RecordOrderGuard order{*this};
  if (!Condition || !SetBestAccess(*Condition)) SetAccess(kRecordNoAccess, false);
  auto visit = [&](const uint8_t* Record) {
    if (!Condition || Condition->Evaluate(RltnIdx(), Record ? Record : RecordPtrExc())) Bookmarks.Delete(FCurrentRecordNo);
  };
  if (ScanRecordBlocks(visit)) return;
  WalkRecords(visit);
}

void TZelAccessor::IntersectBookmarks(TZelCondition* Condition, TZelBookmarkList& Bookmarks) {
  ReadGuard lock(*FRelation);
  if (!lock.Ok()) RaiseReadError(lock.Result());
  // The list walked is the caller's; the own one comes back at the end.
  struct ListGuard {
    TZelAccessor& Accessor;
    std::unique_ptr<TZelBookmarkList> Own;
    ~ListGuard() {
      Accessor.FBookmarks.release();
      Accessor.FBookmarks = std::move(Own);
      Accessor.SetAccess(kRecordNoAccess, false);
    }
  };
  ListGuard guard{*this, std::move(FBookmarks)};
  FBookmarks.reset(&Bookmarks);
  SetAccess(kBookmarkAccess, false);
  // A slot is emptied only after the walk left it, so Prior still finds
  // the record it stands on. A record that cannot be read ends the walk
  // with its read error: judged on the buffer, it would be kept or dropped
  // for another record's bytes.
  int16_t r = Last();
  while (r == 0 && FCurrentRecordNo > 0) {
    const bool drop = Condition && !Condition->Evaluate(RltnIdx(), RecordPtrExc());
    const int32_t slot = CurrentBookmarkSlot();
    r = Prior();
    if (drop) FBookmarks->DeleteAt(slot);
  }
  if (r < 0 && r != -err::kRecordNotFound) RaiseReadError(r);
}
