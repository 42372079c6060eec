// The accessor's life, its record buffers, saving and taking over its state,
// and what it does when its relation tells it about changes.
#include "engine/storage/accessors/ZelAccessor.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/ZelStack.h"
#include "engine/storage/tables/ZelDetachedRelation.h"

using namespace zel;

TZelAccessor::TZelAccessor(TZelRelation* Relation, const String& Tag)
    : FRelation(Relation),
      FTag(Tag),
      FBookmarks(std::make_unique<TZelBookmarkList>(kInitialBookmarkCapacity)) {
  const size_t size = size_t(std::max<int32_t>(FRelation->GetRecordSize(), 0));
  FOwnCurrentRecBuf.assign(size, 0);
  FOwnWorkRecBuf.assign(size, 0);
  FCurrentRecBuf = FOwnCurrentRecBuf.data();
  FWorkRecBuf = FOwnWorkRecBuf.data();
  FFields.resize(size_t(FRelation->GetColumnCount()));
  BindFields();
  ResizeKeyBuffers();
  // The relation lists its listeners as shared pointers; an accessor is
  // owned by whoever made it and takes itself off the list when it goes, so
  // the list's pointer owns nothing: one sharing no owner, which costs no
  // allocation (several accessors are made at every query's preparation).
  FRelation->AddAccessor(std::shared_ptr<IRelationListener>(std::shared_ptr<void>(),
                                                            static_cast<IRelationListener*>(this)));
}

std::unique_ptr<TZelAccessor> TZelAccessor::CreateClone(TZelAccessor& Accessor) {
  auto clone = std::make_unique<TZelAccessor>(Accessor.FRelation, Accessor.FTag);
  clone->FIsUnidirectional = Accessor.FIsUnidirectional;
  return clone;
}

TZelAccessor::~TZelAccessor() {
  // An accessor closed while it edits or appends would otherwise keep the
  // record edit lock (and the drawn record id) for as long as the relation
  // stays open.
  if (FCurrentEditState != esBrowse) try {
      Cancel();
    } catch (const std::exception&) {
      // A relation that cannot give the id back keeps a gap in its numbers.
    }
  FRelation->RemoveAccessor(this);
}

void TZelAccessor::RelationFreed() {
  if (FDetachedRelation) return;
  FDetachedRelation = std::make_unique<TZelDetachedRelation>(FRelation->Services());
  FRelation = FDetachedRelation.get();
  FCurrentRecordNo = -1;
  // The detached relation has no columns: no field is left to bind or to
  // read, whether or not the buffer was switched since the last read.
  FFields.clear();
  FFieldsStale = false;
}

TZelSortDef* TZelAccessor::CurrentSortDef() const {
  switch (FCurrentAccessType) {
    case tatRecordNo:
      return FRelation->GetNativeSortDef();
    case tatIndex: {
      TZelIndexFile* index = CurrentIndexFile();
      return index ? index->IndexDef() : nullptr;
    }
    default:
      return nullptr;
  }
}

int32_t TZelAccessor::IndexInfoSize() const {
  switch (FCurrentAccessType) {
    case tatRecordNo:
      return FRelation->GetNativeSortDef()->Size();
    case tatBookmarks:
      return 4;
    case tatIndex: {
      TZelIndexFile* index = CurrentIndexFile();
      return index ? index->IndSize() : 4;
    }
    default:
      return -1;
  }
}

// Key buffers hold at least the record reference, so an unset bound reads
// as one even under tatNone.
void TZelAccessor::ResizeKeyBuffers() {
  KeyNotEntry();
  FKeyBytes = std::max<int32_t>(IndexInfoSize(), 0);
  FJudged.Valid = false;
  const size_t size = size_t(std::max<int32_t>(FKeyBytes, 8));
  // The buffers only grow: a reading switches its accessor from record
  // order to its index and back at every run, and sizing every buffer to
  // each order in turn cleared them all twice a run. Keys are read and
  // written KeyBytes() long, so room beyond them is never read; the current
  // key and the bounds start empty in the new order all the same.
  if (size <= FCurrentIndexInfo.size()) {
    for (KeyBuffer* buffer : {&FCurrentIndexInfo, &FRangeLowerBound, &FRangeUpperBound})
      ClearKeyBytes(buffer->data(), buffer->size());
    return;
  }
  FCurrentIndexInfo.assign(size, 0);
  FRangeLowerBound.assign(size, 0);
  FRangeUpperBound.assign(size, 0);
  // Emptied, not freed: the next use clears one to the new size within the
  // memory it kept.
  for (KeyBuffer& buffer : FSortInfoWorkBuffers) buffer.clear();
}

// Kept out of line, as GetIndexWorkInfo means it: inlined into its callers it
// made each of them save registers and grow its frame on every step.
[[gnu::noinline]] TZelLongIndexInfo* TZelAccessor::PrepareIndexWorkInfo(int Index) {
  if (Index < 0) throw EKxPreconditionFailed(String(u"GetIndexWorkInfo: negative index"));
  if (size_t(Index) >= FSortInfoWorkBuffers.size()) FSortInfoWorkBuffers.resize(size_t(Index) + 1);
  KeyBuffer& buffer = FSortInfoWorkBuffers[size_t(Index)];
  if (buffer.size() != FCurrentIndexInfo.size()) buffer.assign(FCurrentIndexInfo.size(), 0);
  return Info(buffer);
}

bool TZelAccessor::KeyStillEntry() const {
  return FKeyEntryRecordNo > 0 && FKeyEntryRecordNo == FCurrentRecordNo && FKeyEntryIndexNo == FCurrentIndexNo &&
         FKeyEntryNotices == FNotices && Info(FCurrentIndexInfo)->DateiVerweis == FCurrentRecordNo;
}

void TZelAccessor::CalcCurrentKey(int32_t RecNo, const void* Buffer) {
  // The key becomes another record's or the same record's as it is now:
  // either way no longer the entry a step took (GotoRecord back to that
  // record changes only the key's record number).
  KeyNotEntry();
  TZelLongIndexInfo& key = *Info(FCurrentIndexInfo);
  TZelSortDef* def = CurrentSortDef();
  if (def && def->LevelCount > 0 && RecNo > 0) {
    FRelation->CalcIndexInfo(Buffer, *def, RecNo, key);
    key.DateiVerweis = RecNo;
  } else {
    key.DateiVerweis = std::max(RecNo, 0);
  }
}

void TZelAccessor::BindFields() {
  for (int16_t col = 1; col <= int16_t(FFields.size()); ++col) {
    TZelDataValue& field = FFields[size_t(col - 1)];
    const TZelColumnDef& def = *FRelation->GetColumnDef(col);
    switch (def.ColumnType()) {
      case ctMemo:
      case ctBlob:
      case ctRelation:
      case ctWideMemo:
        field = TZelDataValue{};
        field.ColumnType = ctNull;
        break;
      default:
        def.DataType->SetReference(field, FCurrentRecBuf + def.Position);
    }
  }
  FFieldsStale = false;
}

// ---- record buffer -------------------------------------------------------------------------------

int16_t TZelAccessor::UpdateRecBuf() {
  if (FCurrentRecordNo <= 0) {
    ClearBlobDataList(FPendingBlobs);
    const int16_t r = FRelation->InitRecord(FCurrentRecBuf, false);
    FCurrentRecBufUpdated = true;
    return std::min<int16_t>(r, 0);
  }
  if (FStepRecord && FStepRecord->RecNo == FCurrentRecordNo && TakeStepRecord()) {
    // Read by the index step that reached it: key and record of one read
    // level, and nobody could have written the table since.
    FReadsAtStep = true;
  } else {
    const int16_t r = FRelation->ReadRecord(FCurrentRecordNo, FCurrentRecBuf);
    if (r < 0) return r;
    FCurrentRecBufUpdated = true;
    FReadsAtStep = FCurrentAccessType == tatIndex;
  }
  // Checked after the read: a reload at its read level tells of the change.
  if (FCurrentAccessType == tatIndex && !KeyStillEntry()) CalcCurrentKey(FCurrentRecordNo, FCurrentRecBuf);
  return 0;
}

uint8_t* TZelAccessor::RecordPtr() {
  if (IsWorkRecordCurrent()) return FWorkRecBuf;
  if (!FCurrentRecBufUpdated) UpdateRecBuf();
  return FCurrentRecBuf;
}

int16_t TZelAccessor::ReadRecordImage() {
  if (IsWorkRecordCurrent() || FCurrentRecBufUpdated) return 0;
  return UpdateRecBuf();
}

uint8_t* TZelAccessor::RecordPtrExc() {
  if (IsWorkRecordCurrent()) return FWorkRecBuf;
  if (FCurrentRecBufUpdated) return FCurrentRecBuf;
  if (const int16_t r = UpdateRecBuf(); r < 0) RaiseReadError(r);
  return FCurrentRecBuf;
}

void TZelAccessor::RaiseReadError(int16_t Result) {
  if (std::unique_ptr<EZelEngine> recorded = Services()->CreateLastErrorExc()) throw *recorded;
  throw EZelEngine(int16_t(-Result), {FRelation->GetName()});
}

void TZelAccessor::GetRecord(void* Buffer) {
  std::memcpy(Buffer, RecordPtrExc(), size_t(FRelation->GetRecordSize()));
}

void TZelAccessor::SetRecord(const void* Buffer) {
  std::memcpy(RecordPtr(), Buffer, size_t(FRelation->GetRecordSize()));
}

uint8_t* TZelAccessor::SwitchRecBuffer(uint8_t* Buffer) {
  uint8_t* old;
  if (IsWorkRecordCurrent()) {
    old = FWorkRecBuf;
    FWorkRecBuf = Buffer;
  } else {
    old = FCurrentRecBuf;
    FCurrentRecBuf = Buffer;
    FCurrentRecBufUpdated = true;
    FFieldsStale = true;
  }
  return old;
}

void TZelAccessor::UnswitchRecBuffer(uint8_t* Buffer) {
  if (IsWorkRecordCurrent()) {
    FWorkRecBuf = Buffer;
    return;
  }
  if (Buffer != FCurrentRecBuf) FCurrentRecBufUpdated = false;
  FCurrentRecBuf = Buffer;
  FFieldsStale = true;
}

// ---- position ------------------------------------------------------------------------------------

void TZelAccessor::Position::SaveKey() {
  CopyKeyBytes(FAccessor.GetIndexWorkInfo(kSavedKeyBuffers + FSlot), FAccessor.FCurrentIndexInfo.data(),
               FAccessor.FCurrentIndexInfo.size());
}

void TZelAccessor::Position::RestoreKey() {
  TZelAccessor& a = FAccessor;
  CopyKeyBytes(a.FCurrentIndexInfo.data(), a.GetIndexWorkInfo(kSavedKeyBuffers + FSlot), a.FCurrentIndexInfo.size());
}

int32_t& TZelAccessor::Position::KeyRecordNo() {
  return FWholeKey ? FAccessor.GetIndexWorkInfo(kSavedKeyBuffers + FSlot)->DateiVerweis : FKeyRecordNo;
}

void TZelAccessor::Position::Follow(int32_t Before, int32_t RecNo, int32_t MovedRecNo) {
  TZelAccessor& a = FAccessor;
  FSequenceNo = -1;
  FBufferUpdated = false;
  if (RecNo == 0) {
    FRecordNo = -1;
    KeyRecordNo() = 0;
  } else if (FRecordNo == RecNo && Before == RecNo) {
    // The saved record is gone: where the notification put the accessor.
    FRecordNo = a.FCurrentRecordNo;
    if (FWholeKey) {
      SaveKey();
    } else {
      FKeyRecordNo = Info(a.FCurrentIndexInfo)->DateiVerweis;
    }
  } else if (MovedRecNo > 0 && FRecordNo == MovedRecNo) {
    FRecordNo = RecNo;
    KeyRecordNo() = RecNo;
  }
}

// ---- state ---------------------------------------------------------------------------------------

void TZelAccessor::Push() {
  TZelStack& stack = Services()->Stack();
  const int32_t keyBytes = KeyBytes();
  stack.Push(FRangeUpperBound.data(), keyBytes);
  stack.Push(FRangeLowerBound.data(), keyBytes);
  stack.Push(FCurrentIndexInfo.data(), keyBytes);
  const uint8_t indexNo = uint8_t(FCurrentIndexNo);
  const uint8_t accessType = uint8_t(FCurrentAccessType);
  const uint8_t reverse = FReverse ? 1 : 0;
  const uint8_t updated = FCurrentRecBufUpdated ? 1 : 0;
  stack.Push(&indexNo, 1);
  stack.Push(&accessType, 1);
  stack.Push(&reverse, 1);
  stack.Push(&updated, 1);
  stack.Push(&FCurrentSequenceNo, 4);
  stack.Push(&FCurrentRecordNo, 4);
}

void TZelAccessor::Pop() {
  TZelStack& stack = Services()->Stack();
  stack.Pop(&FCurrentRecordNo, 4);
  stack.Pop(&FCurrentSequenceNo, 4);
  uint8_t updated = 0, reverse = 0, accessType = 0, indexNo = 0;
  stack.Pop(&updated, 1);
  stack.Pop(&reverse, 1);
  stack.Pop(&accessType, 1);
  stack.Pop(&indexNo, 1);
  FReverse = reverse != 0;
  FCurrentAccessType = TZelAccessType(accessType);
  FCurrentIndexNo = TZelIndexNo(indexNo);
  ResizeKeyBuffers();
  const int32_t keyBytes = KeyBytes();
  KeyNotEntry();
  stack.Pop(FCurrentIndexInfo.data(), keyBytes);
  stack.Pop(FRangeLowerBound.data(), keyBytes);
  stack.Pop(FRangeUpperBound.data(), keyBytes);
  // The record may have changed while it was away.
  FCurrentRecBufUpdated = false;
}

void TZelAccessor::TakeOver(TZelAccessor& Accessor, TZelTakeOverMode Mode) {
  const int32_t size = FRelation->GetRecordSize();
  if (!Accessor.IsWorkRecordCurrent() && !Accessor.FCurrentRecBufUpdated) Accessor.UpdateRecBuf();
  FCurrentRecordNo = Accessor.FCurrentRecordNo;
  FCurrentSequenceNo = Accessor.FCurrentSequenceNo;
  FCurrentRecBufUpdated = Accessor.FCurrentRecBufUpdated;
  std::memcpy(FCurrentRecBuf, Accessor.FCurrentRecBuf, size_t(size));
  FPendingBlobs = Accessor.FPendingBlobs;
  KeyNotEntry();
  if (Mode == tomIgnore) {
    // The own order stays: its key follows the record taken over, and the
    // other order's sequence number means nothing here.
    if (FCurrentAccessType != Accessor.FCurrentAccessType || FCurrentIndexNo != Accessor.FCurrentIndexNo ||
        FReverse != Accessor.FReverse || HasRange() || Accessor.HasRange())
      FCurrentSequenceNo = -1;
    if (FCurrentRecBufUpdated) CalcCurrentKey(FCurrentRecordNo, FCurrentRecBuf);
    return;
  }
  FWorkRecordNo = Accessor.FWorkRecordNo;
  FWorkRecordId = Accessor.FWorkRecordId;
  std::memcpy(FWorkRecBuf, Accessor.FWorkRecBuf, size_t(size));
  FCurrentEditState = Accessor.FCurrentEditState;
  FIsUnidirectional = Accessor.FIsUnidirectional;
  FCurrentAccessType = Accessor.FCurrentAccessType;
  FCurrentIndexNo = Accessor.FCurrentIndexNo;
  FReverse = Accessor.FReverse;
  FCurrentIndexInfo = Accessor.FCurrentIndexInfo;
  FKeyBytes = Accessor.FKeyBytes;
  FRangeLowerBound = Accessor.FRangeLowerBound;
  FRangeUpperBound = Accessor.FRangeUpperBound;
  FJudged.Valid = false;
  FSortInfoWorkBuffers.clear();
  if (Mode == tomCopy) {
    FBookmarks->CopyFrom(*Accessor.FBookmarks);
  } else {
    FBookmarks = std::move(Accessor.FBookmarks);
    Accessor.FBookmarks = std::make_unique<TZelBookmarkList>(kInitialBookmarkCapacity);
    // The other accessor's sequence number under its bookmarks means nothing
    // for the empty list.
    if (Accessor.FCurrentAccessType == tatBookmarks) Accessor.ToBoT();
  }
}

// ---- listener operations -----------------------------------------------------------------------------

void TZelAccessor::RecordDeleted(int32_t RecNo, int32_t MovedRecNo) {
  ++FNotices;
  const int32_t before = FCurrentRecordNo;
  if (RecNo == FCurrentRecordNo) {
    FCurrentRecBufUpdated = false;
    switch (FCurrentAccessType) {
      case tatRecordNo: {
        const int32_t count = FRelation->GetRecordCount();
        if (count <= 0) {
          ToBoT();
          break;
        }
        if (!FRelation->GetNumbersWithoutGaps()) {
          // Numbers with gaps: the next stored number, else the one before.
          const int32_t other = FRelation->QuietRecordNo([&] {
            const int32_t next = FRelation->GetNextRecordNo(RecNo);
            return next > 0 ? next : FRelation->GetPrevRecordNo(RecNo);
          });
          if (other <= 0) {
            ToBoT();
            break;
          }
          FCurrentRecordNo = other;
          Info(FCurrentIndexInfo)->DateiVerweis = FCurrentRecordNo;
          break;
        }
        const int32_t next = FRelation->CanRealDelete() ? RecNo : RecNo + 1;
        FCurrentRecordNo = std::min(next, count);
        Info(FCurrentIndexInfo)->DateiVerweis = FCurrentRecordNo;
        break;
      }
      case tatBookmarks: {
        const int32_t slot = FBookmarks->Find(RecNo);
        int32_t other = slot >= 0 ? FBookmarks->FindNext(slot) : -1;
        if (other < 0 && slot >= 0) other = FBookmarks->FindPrev(slot);
        if (other < 0) {
          ToBoT();
        } else {
          FCurrentRecordNo = FBookmarks->GetItem(other);
          Info(FCurrentIndexInfo)->DateiVerweis = FCurrentRecordNo;
        }
        break;
      }
      case tatIndex: {
        TZelLongIndexInfo& key = *Info(FCurrentIndexInfo);
        key.DateiVerweis = 0;
        int16_t found = 0;
        {
          ReadGuard lock(*FRelation);
          if (lock.Ok()) found = FRelation->FindSortInfo(FCurrentIndexNo, key, key);
        }
        const TZelLongIndexInfo* upper = Info(FRangeUpperBound);
        if (found > 0 && !(upper->DateiVerweis > 0 && !KeyInRange(key))) {
          FCurrentRecordNo = key.DateiVerweis;
        } else if (Last() < 0) {
          ToBoT();
        }
        break;
      }
      default:
        ToBoT();
    }
  }
  // Positions after the deleted record shifted: computed again on demand.
  FCurrentSequenceNo = -1;
  if (MovedRecNo > 0) {
    if (FCurrentRecordNo == MovedRecNo) {
      FCurrentRecordNo = RecNo;
      Info(FCurrentIndexInfo)->DateiVerweis = RecNo;
    }
    if (FWorkRecordNo == MovedRecNo) FWorkRecordNo = RecNo;
  }
  FBookmarks->Delete(RecNo);
  if (MovedRecNo > 0) {
    const int32_t slot = FBookmarks->Find(MovedRecNo);
    if (slot >= 0) FBookmarks->SetItem(slot, RecNo);
  }
  for (Position* p = FSavedPositions; p; p = p->Outer()) p->Follow(before, RecNo, MovedRecNo);
  if (OnRecordDeleted) OnRecordDeleted(this, RecNo, MovedRecNo);
}

void TZelAccessor::RecordChanged(int32_t RecNo) {
  ++FNotices;
  if (RecNo == FCurrentRecordNo) FCurrentRecBufUpdated = false;
  if (OnRelationChanged) OnRelationChanged();
}

void TZelAccessor::RelationChanged() {
  ++FNotices;
  FCurrentRecBufUpdated = false;
  if (OnRelationChanged) OnRelationChanged();
}

void TZelAccessor::RelationEmptied() {
  ++FNotices;
  if (OnRelationEmptied) OnRelationEmptied();
  ToBoT();
  for (Position* p = FSavedPositions; p; p = p->Outer()) p->Follow(-1, 0, 0);
  FBookmarks->Clear();
  FFullTextResult.reset();
}

void TZelAccessor::CanRemoveIndex(TZelIndexNo IndexNo, bool& Allowed) {
  if (FCurrentAccessType == tatIndex && FCurrentIndexNo == IndexNo) Allowed = false;
}

void TZelAccessor::IndexRemoved(TZelIndexNo IndexNo) {
  ++FNotices;
  if (FCurrentAccessType == tatIndex && FCurrentIndexNo == IndexNo) {
    SetAccess(kRecordNoAccess, false);
  } else if (FCurrentAccessType == tatIndex && FCurrentIndexNo > IndexNo && !CurrentIndexFile()) {
    // Only a relation that closes the gap moves later indexes down; the
    // stored table keeps every index in its slot, and the number must keep
    // naming the index this order walks.
    --FCurrentIndexNo;
  }
}

void TZelAccessor::IndexMoved(TZelIndexNo From, TZelIndexNo To) {
  ++FNotices;
  // The order walks the same index in its new slot.
  if (FCurrentAccessType == tatIndex) FCurrentIndexNo = MovedIndexNo(FCurrentIndexNo, From, To);
}

bool TZelAccessor::IsEditing(int32_t RecNo) { return FCurrentEditState == esEdit && FWorkRecordNo == RecNo; }
