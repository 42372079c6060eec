/*
 * TZelCursor wraps a TZelAccessor on one relation of a local session's catalog, adding the call
 * interface's record sets, user bookmarks, blob transfer state and change callback. Construction
 * resolves the relation and hooks the accessor's deletion, change and emptying callbacks; Open
 * must follow to set the file sets and build the record set, and Close cancels edits and drops
 * filters. Navigation and editing call the accessor and map its answers to call-interface codes.
 * Deletion notices set FDirtyFlag, which makes the next Refresh recompute the record sets. Blob
 * reads pair InitGetBlob with PerformGetBlob or GetBlobPiece through FGetBlobSize.
 */
#include "engine/client/ZelCursor.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelLocalSession.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/files/ZelIndexFile.h"
#include "engine/storage/tables/ZelRelation.h"

using namespace zelclient;
using namespace zel;

namespace {

// The accessor's answer when no record is there. StepResult maps it to kRecordDoesNotExist, and
// Reposition uses it to decide whether to try another direction.
constexpr int16_t kNoRecord = -19;
// Engine code of a break during a copy ("Operation canceled").
constexpr int16_t kOperationCanceled = err::kOperationCanceled;

// Memo, blob and wide-memo columns hold a block reference in the record, not their content.
bool IsBlobLike(int16_t Type) { return Type == ctMemo || Type == ctBlob || Type == ctWideMemo; }

}  // namespace

// ---- lifetime ------------------------------------------------------------------------------------

TZelCursor::TZelCursor(int16_t TableHdl, const String& AccessorName, TZelRltnIdx RltnIdx, TZelLocalSession* Session)
    : FSession(Session), FRltnIdx(RltnIdx), FTableHdl(TableHdl),
      FUserBookmarks(std::make_unique<TZelBookmarkList>(kUserBookmarkHint)) {
  TZelCatalog* catalog = GetCatalog();
  TZelRelation* relation = catalog ? catalog->GetRelation(RltnIdx) : nullptr;
  // A missing relation makes construction throw, so a constructed cursor's accessor was built on
  // an existing relation.
  if (!relation) throw EZelEngine(err::kInvalidParameterValue, String(u"RltnIdx"));
  FDFNo = catalog->CalcRltnHdl(RltnIdx);
  FAccessor = std::make_unique<TZelAccessor>(relation, AccessorName);
  // The hooks capture this, which is sound as long as the accessor owned by FAccessor dies with
  // the cursor.
  FAccessor->OnRecordDeleted = [this](TZelAccessor*, int32_t Deleted, int32_t Moved) { RecordDeleted(Deleted, Moved); };
  FAccessor->OnRelationChanged = [this] { RelationChanged(); };
  FAccessor->OnRelationEmptied = [this] { RelationEmptied(); };
}

std::unique_ptr<TZelCursor> TZelCursor::CreateClone(int16_t TableHdl, TZelCursor& Source) {
  // The fresh cursor's own accessor exists only to supply hooks bound to the new cursor. Its
  // accessor is then replaced by a clone of the source's.
  auto cursor = std::make_unique<TZelCursor>(TableHdl, Source.FAccessor->Name(), Source.FRltnIdx, Source.FSession);
  std::unique_ptr<TZelAccessor> clone = TZelAccessor::CreateClone(*Source.FAccessor);
  // The hooks are copied from the new cursor's accessor, not the source's, so notifications reach
  // the clone and not the cursor it was copied from.
  clone->OnRecordDeleted = cursor->FAccessor->OnRecordDeleted;
  clone->OnRelationChanged = cursor->FAccessor->OnRelationChanged;
  clone->OnRelationEmptied = cursor->FAccessor->OnRelationEmptied;
  cursor->FAccessor = std::move(clone);
  cursor->FBaseFiles = Source.FBaseFiles;
  return cursor;
}

TZelCursor::~TZelCursor() {
  // A cursor that was never opened, or was already closed, has nothing to undo.
  if (!FOpen) return;
  try {
    Close();
  } catch (...) {
    // A cursor freed with its session may meet a table already gone.
  }
}

void TZelCursor::Open() {
  // The browse set holds only the cursor's own relation; the base set adds its direct links.
  // Refresh checks both sets for updates.
  ClearRltnIdxSet(FTableBrowseFiles);
  IncludeRltnIdx(FTableBrowseFiles, FRltnIdx);
  FBaseFiles = GetRelation()->DirectLinkSet;
  IncludeRltnIdx(FBaseFiles, FRltnIdx);
  // FOpen is set before Rebuild, so a throw from Rebuild still lets the destructor close the
  // cursor.
  FOpen = true;
  Rebuild();
}

void TZelCursor::Close() {
  // FOpen is cleared first, so a destructor running after a throw from here does not call Close
  // again.
  FOpen = false;
  if (FAccessor->EditState() != esBrowse) FAccessor->Cancel();
  // The filter in force comes back to the user filter, which then goes.
  if (FActiveFilterKind != tfkNone) SetActiveFilter(tfkNone, nullptr, true, nullptr, {}, String());
  ClearUserFilter();
}

// ---- information ---------------------------------------------------------------------------------

TZelCatalog* TZelCursor::GetCatalog() const { return FSession ? FSession->Catalog() : nullptr; }
TZelRelation* TZelCursor::GetRelation() const { return FAccessor ? FAccessor->Relation() : nullptr; }
int16_t TZelCursor::GetCountFields() const { return GetRelation()->GetColumnCount(); }
int16_t TZelCursor::GetDataType(int16_t FieldNo) const {
  return ValidField(FieldNo) ? GetRelation()->GetDataType(FieldNo) : kUnknownColumn;
}
int32_t TZelCursor::GetEnumValue(int16_t FieldNo, const String& Value) const {
  if (!ValidField(FieldNo)) return kUnknownColumn;
  // An unknown enum text is clamped to 0.
  return std::max<int32_t>(GetRelation()->GetEnumValue(FieldNo, Value), 0);
}
int32_t TZelCursor::GetRecordSize() const { return GetRelation()->GetRecordSize(); }
uint8_t* TZelCursor::GetRecordPtr() { return FAccessor->RecordPtr(); }
int32_t TZelCursor::GetRecordNo() const { return FAccessor->RecordNo(); }
int32_t TZelCursor::GetRowCount() { return FAccessor->RecordCount(); }
int32_t TZelCursor::GetSequenceNo() { return FAccessor->SequenceNo(); }
bool TZelCursor::IsSequenced() const { return TZelAccessor::IsSequenced(); }
// Any of the three lowest rights bits makes the table count as modifiable.
bool TZelCursor::CanModify() const { return (GetRelation()->Rights() & 7) != 0; }
bool TZelCursor::IsEditingRecord(TZelRltnIdx RltnIdx, int32_t RecordNo) const {
  // True only for this relation, in edit state, on exactly that record number.
  return RltnIdx == FRltnIdx && FAccessor->EditState() == esEdit && FAccessor->RecordNo() == RecordNo;
}

int16_t TZelCursor::GetFieldSpec(int16_t FieldNo, TZelFieldSpec& Spec) const {
  if (!ValidField(FieldNo)) return kUnknownColumn;
  GetRelation()->GetFieldSpec(FieldNo, Spec);
  return 0;
}

int16_t TZelCursor::GetLinkInfo(int16_t FieldNo, int32_t RecordId, String& Text) const {
  if (!ValidField(FieldNo)) return kUnknownColumn;
  // Any negative answer from the relation becomes kUnknownColumn.
  return GetRelation()->GetLinkInfo(FieldNo, RecordId, Text) < 0 ? kUnknownColumn : int16_t(0);
}

int32_t TZelCursor::FindLinkedRecordId(int16_t FieldNo, const String& IdInfo, int16_t& MatchKind) {
  MatchKind = 0;
  if (!ValidField(FieldNo)) return kUnknownColumn;
  TZelRelation* relation = GetRelation();
  const int16_t type = relation->GetDataType(FieldNo);
  TZelServices& services = *FSession->Services();
  // Only link and relation columns lead to another table. Any other type records an error naming
  // the field, as in #4, and answers kUnknownColumn.
  if (type != ctLink && type != ctRelation) {
    services.SetLastError(err::kInvalidParameterValue, {os::FormatArg(u"#" + os::IntToStr(FieldNo))});
    return kUnknownColumn;
  }
  auto* def = dynamic_cast<TZelAdlColumnDef*>(relation->GetColumnDef(FieldNo));
  if (!def) return kUnknownColumn;
  // A link column's target is LinkedRltnIdx; a relation column's is RelatedRltnIdx.
  const TZelRltnIdx target = type == ctLink ? def->LinkedRltnIdx : def->RelatedRltnIdx;
  TZelRelation* linked = target > 0 ? GetCatalog()->GetRelation(target) : nullptr;
  if (!linked) {
    services.SetLastError(err::kTableNotFound, {os::FormatArg(def->LinkedTable)});
    return -1;
  }
  const int32_t id = linked->FindIdInfo(IdInfo, MatchKind);
  // A negative lookup becomes kRecordDoesNotExist; zero and positive ids pass through unchanged.
  return id < 0 ? kRecordDoesNotExist : id;
}

// ---- navigation ------------------------------------------------------------------------------------

namespace {
int32_t StepResult(int16_t Result, int32_t Success) {
  // For example, First answering 0 gives Success (1), kNoRecord gives kRecordDoesNotExist, and any
  // other negative gives kReadError.
  if (Result >= 0) return Success;
  return Result == kNoRecord ? kRecordDoesNotExist : kReadError;
}
}  // namespace

int32_t TZelCursor::First() {
  Refresh(true);
  return StepResult(FAccessor->First(), 1);
}

int32_t TZelCursor::Last() {
  Refresh(true);
  return StepResult(FAccessor->Last(), 1);
}

int32_t TZelCursor::MoveBy(int32_t Delta) {
  // The accessor steps |Delta| times; the smallest value has no magnitude.
  if (Delta == std::numeric_limits<int32_t>::min()) Delta = -std::numeric_limits<int32_t>::max();
  return StepResult(FAccessor->MoveBy(Delta), 0);
}

int32_t TZelCursor::SetRecordNo(int32_t RecordNo) {
  if (RecordNo < -1) return kRecordDoesNotExist;
  // -1 is the place before the first record, which is always reachable.
  if (RecordNo == -1) {
    FAccessor->ToBoT();
    return 0;
  }
  const int32_t previous = FAccessor->RecordNo();
  // Success needs the accessor to land on that exact number with a valid record. A number hidden
  // by a filter, where the accessor stops elsewhere, counts as failure.
  if (RecordNo > 0 && FAccessor->GotoRecord(RecordNo) >= 0 && FAccessor->RecordNo() == RecordNo &&
      FAccessor->IsValidRecord())
    return RecordNo;
  // On failure the previous record is restored, or the cursor moves before the first record when
  // there was none or it is gone. Asking for 0 also takes this path.
  if (previous > 0) {
    if (FAccessor->GotoRecord(previous) < 0) FAccessor->ToBoT();
  } else {
    FAccessor->ToBoT();
  }
  return kRecordDoesNotExist;
}

int32_t TZelCursor::SetSequenceNo(int32_t N) {
  if (N < 1) return kRecordDoesNotExist;
  const int32_t previous = FAccessor->RecordNo();
  if (FAccessor->GotoSequenceNo(N) > 0 && FAccessor->SequenceNo() == N) return N;
  // The accessor stops at the last record for a number past the end; the
  // cursor refuses that number and stays, as it does for record numbers.
  if (previous <= 0 || FAccessor->GotoRecord(previous) < 0) FAccessor->ToBoT();
  return kRecordDoesNotExist;
}

int32_t TZelCursor::LocateRec2(const String& IndexName, const void* KeyRecord, int16_t KeyFields, bool& Exact) {
  TZelRelation& relation = *GetRelation();
  int32_t indexNo;
  if (IndexName.empty()) {
    // An empty name uses the current index, and only while the cursor walks an index.
    if (FAccessor->AccessType() != tatIndex) return kIndexDoesNotExist;
    indexNo = FAccessor->CurrentIndexNo();
  } else {
    indexNo = relation.GetIndexNo(IndexName);
    if (indexNo < 0) return kIndexDoesNotExist;
  }
  const TZelIndexNo index = TZelIndexNo(indexNo);
  if (!relation.CheckIndexOpen(index, false)) return kIndexDoesNotExist;
  const TZelSortDef& def = *relation.GetIndexFile(index)->IndexDef();
  const int16_t levels = def.LevelCount;
  // A count of 0 or less, or one beyond the index's levels, means all levels; for example, 5 on a
  // three-level index becomes 3.
  if (KeyFields <= 0 || KeyFields > levels) KeyFields = levels;
  // The buffer is zeroed and sized to the index key with at least 8 bytes, plus 8 more.
  // CalcIndexInfo fills it with the key built from KeyRecord.
  std::vector<uint8_t> key(size_t(std::max<int32_t>(def.Size(), 8)) + 8, 0);
  relation.CalcIndexInfo(KeyRecord, def, 0, *reinterpret_cast<TZelLongIndexInfo*>(key.data()));
  return FAccessor->LocateRecord2(index, *reinterpret_cast<const TZelLongIndexInfo*>(key.data()), Exact, KeyFields);
}

int16_t TZelCursor::Refresh(bool CheckNetwork) {
  if (CheckNetwork) {
    TZelCatalog* catalog = GetCatalog();
    TZelRltnIdxSet files = FTableBrowseFiles;
    UnionRltnIdxSet(files, FBaseFiles);
    // Every catalog index of both sets is checked in turn, from 1 through 254.
    for (int idx = NextRltnIdxInSet(files, 0); idx > 0 && idx <= 254; idx = NextRltnIdxInSet(files, idx)) {
      if (TZelRelation* relation = catalog->GetRelation(TZelRltnIdx(idx))) relation->CheckUpdate();
    }
  }
  // The record buffer is invalidated on every refresh, so the next read fetches the record again.
  FAccessor->InvalidateRecBuf();
  // A clean cursor answers 0; only a cursor marked dirty recomputes its sets.
  if (!FDirtyFlag) return 0;
  // The static record sets are computed again; a linked cursor's link
  // decides its whole set.
  if (Linked()) {
    Rebuild();
  } else {
    // A set that cannot be computed now (a record its condition cannot be
    // worked out on, a table another process holds) keeps the one before,
    // still walked; the next refresh tries again.
    try {
      RecomputeUserFilter();
      RecomputeActiveFilter();
    } catch (const EZelEngine& E) {
      FSession->Services()->SetLastError(E);
      return kEngineError;
    }
    FDirtyFlag = false;
  }
  return 1;
}

// ---- record transfer ---------------------------------------------------------------------------------

void TZelCursor::GetRecord(void* Buffer) {
  FAccessor->GetRecord(Buffer);
  // In browse state the copy is returned as read; marks are added only while editing or appending.
  if (FAccessor->EditState() == esBrowse) return;
  TZelRelation* relation = GetRelation();
  for (const int16_t col : ChainColumns()) {
    int32_t ref = 0;
    relation->GetBlockIdx(Buffer, col, ref);
    // Tells the caller that the column has new content not yet written.
    if (ref < 1 && FAccessor->HasPendingBlob(col)) relation->SetBlockIdx(Buffer, col, -1);
  }
}

const std::vector<int16_t>& TZelCursor::ChainColumns() {
  TZelRelation* relation = GetRelation();
  const TZelColumnDefs& columns = relation->ColumnDefs();
  // The cache is reused while the column definitions are the same object with the same layout
  // stamp. Any change to either rebuilds the list.
  if (FChainColumnsOf == &columns && FChainColumnsStamp == columns.LayoutStamp()) return FChainColumns;
  FChainColumns.clear();
  for (int16_t col = 1; col <= relation->GetColumnCount(); ++col)
    if (IsBlobLike(relation->GetDataType(col))) FChainColumns.push_back(col);
  FChainColumnsOf = &columns;
  FChainColumnsStamp = columns.LayoutStamp();
  return FChainColumns;
}

void TZelCursor::SetRecord(const void* Buffer) {
  // Memo and blob references change only through the blob calls: a stale
  // or made-up reference from a caller's buffer would otherwise be posted,
  // two records then sharing a chain or one naming a freed chain. A current
  // record that cannot be read refuses the write with its read error, also
  // on a table without such columns.
  uint8_t* own = FAccessor->RecordPtrExc();
  const std::vector<int16_t>& chains = ChainColumns();
  if (chains.empty()) {
    FAccessor->SetRecord(Buffer);
    return;
  }
  TZelRelation* relation = GetRelation();
  std::vector<std::pair<int16_t, int32_t>> refs;
  for (const int16_t col : chains) {
    int32_t ref = 0;
    // The cursor's own references are saved before the caller's bytes overwrite them.
    relation->GetBlockIdx(own, col, ref);
    refs.emplace_back(col, ref);
  }
  FAccessor->SetRecord(Buffer);
  // The record pointer is fetched again after SetRecord, not reused, before the saved references
  // are written back.
  own = FAccessor->RecordPtrExc();
  for (const auto& [col, ref] : refs) relation->SetBlockIdx(own, col, ref);
}

// ---- editing --------------------------------------------------------------------------------------------

int16_t TZelCursor::Append() { return FAccessor->Append() < 0 ? kCannotWriteRecord : int16_t(0); }

int16_t TZelCursor::AppendDuplicate() { return FAccessor->AppendDuplicate() < 0 ? kCannotWriteRecord : int16_t(0); }

int16_t TZelCursor::Confirm(int EditState) {
  // The state must match the confirm that was called; for example, EditConfirm during an append
  // answers kNotInEditMode.
  if (FAccessor->EditState() != EditState) return kNotInEditMode;
  if (FAccessor->Post() < 0) return kCannotWriteRecord;
  // The selections are updated before repositioning, told whether the post was an append.
  UpdateSelectionsAfterPost(EditState == esAppend);
  Reposition();
  return 0;
}

int16_t TZelCursor::AppendConfirm() { return Confirm(esAppend); }
int16_t TZelCursor::EditConfirm() { return Confirm(esEdit); }

int16_t TZelCursor::AppendCancel() {
  if (FAccessor->EditState() != esAppend) return kNotInEditMode;
  FAccessor->Cancel();
  return 0;
}

int16_t TZelCursor::Edit() { return FAccessor->Edit() < 0 ? kTableAccessNotPossible : int16_t(0); }

int16_t TZelCursor::EditCancel() {
  if (FAccessor->EditState() != esBrowse) FAccessor->Cancel();
  return 0;
}

int16_t TZelCursor::DeleteRecord() { return FAccessor->DeleteRecord() < 0 ? kCannotDeleteRecord : int16_t(0); }

void TZelCursor::Reposition() {
  // A valid current record is kept. Otherwise the cursor tries the next record, then the prior,
  // then the first, and finally the place before the first.
  if (FAccessor->RecordNo() > 0 && FAccessor->IsValidRecord()) return;
  if (FAccessor->Next() != kNoRecord) return;
  if (FAccessor->Prior() != kNoRecord) return;
  if (FAccessor->First() != kNoRecord) return;
  FAccessor->ToBoT();
}

// ---- blobs ----------------------------------------------------------------------------------------------

int32_t TZelCursor::InitGetBlob(int16_t FieldNo, int32_t MaxSize, int16_t& BlobType) {
  BlobType = 0;
  // FGetBlobSize stays -1 unless the accessor accepts the read, so a failed init leaves no read
  // pending.
  FGetBlobSize = -1;
  if (!ValidField(FieldNo)) return kUnknownColumn;
  const int32_t size = FAccessor->InitGetBlob(FieldNo, MaxSize, BlobType);
  if (size < 0) return kEngineError;
  FGetBlobSize = size;
  return size;
}

int32_t TZelCursor::PerformGetBlob(void* Buffer, int32_t Size) {
  // The pending size is taken and cleared on entry, so one PerformGetBlob uses up the read. With
  // 100 bytes available, a Size of 120 fails, and a Size of 0 reads nothing and answers 0.
  const int32_t available = FGetBlobSize;
  FGetBlobSize = -1;
  int32_t result = Size;
  if (available < 0 || Size < 0 || Size > available) {
    FSession->Services()->SetLastError(err::kInvalidParameterValue, {String(u"Size")});
    result = kEngineError;
  } else if (Size > 0 && FAccessor->GetBlobChunk(0, Size, Buffer) < 0) {
    result = kEngineError;
  }
  // The accessor's read is ended on every path.
  FAccessor->DoneGetBlob();
  return result;
}

int16_t TZelCursor::GetBlobPiece(int32_t Start, int32_t Size, void* Buffer) {
  // The sum is taken in 64 bits so that it cannot wrap. With 100 bytes, Start 90 and Size 20 fail.
  // The pending size is kept, so further pieces can follow.
  if (FGetBlobSize < 0 || Start < 0 || Size < 0 || int64_t(Start) + Size > FGetBlobSize) {
    FSession->Services()->SetLastError(err::kInvalidParameterValue, {String(u"Start")});
    return kEngineError;
  }
  return Size > 0 && FAccessor->GetBlobChunk(Start, Size, Buffer) < 0 ? kEngineError : int16_t(0);
}

void TZelCursor::DoneGetBlob() {
  FGetBlobSize = -1;
  FAccessor->DoneGetBlob();
}

int16_t TZelCursor::InitSetBlob(int16_t FieldNo, int32_t Size) {
  if (!ValidField(FieldNo)) return kUnknownColumn;
  // Blob content is written only while the record is being edited or appended.
  if (FAccessor->EditState() == esBrowse) return kNotInEditMode;
  const int16_t type = GetRelation()->GetDataType(FieldNo);
  if (!IsBlobLike(type)) return kUnknownColumn;
  // A wide memo holds two-byte characters, so an odd size such as 5 is refused.
  if (type == ctWideMemo && Size % 2 != 0) return kUnknownColumn;
  return FAccessor->InitSetBlob(FieldNo, Size) < 0 ? kEngineError : int16_t(0);
}

int16_t TZelCursor::SetBlobChunk(int32_t Start, int32_t Size, const void* Buffer) {
  return FAccessor->SetBlobChunk(Start, Size, Buffer) < 0 ? kEngineError : int16_t(0);
}

void TZelCursor::DoneSetBlob() { FAccessor->DoneSetBlob(); }

int16_t TZelCursor::SetBlob(int16_t FieldNo, const void* Buffer, int32_t Size) {
  const int16_t r = InitSetBlob(FieldNo, Size);
  // A failed init, or a size of 0 or less, ends here with no chunk written.
  if (r < 0 || Size < 1) return r;
  const int16_t chunk = SetBlobChunk(0, Size, Buffer);
  DoneSetBlob();
  return chunk;
}

// ---- notifications --------------------------------------------------------------------------------------

void TZelCursor::RecordDeleted(int32_t DeletedRecNo, int32_t MovedRecNo) {
  // The deleted record's bookmark is removed first.
  FUserBookmarks->Delete(DeletedRecNo);
  if (MovedRecNo > 0) {
    // The table moved that record into the freed number.
    const int32_t slot = FUserBookmarks->Find(MovedRecNo);
    // For example, when record 3 is deleted and record 10 moves into number 3, a bookmark on 10
    // becomes 3.
    if (slot >= 0) FUserBookmarks->SetItem(slot, DeletedRecNo);
  }
  // The cursor is marked dirty, so the next Refresh recomputes its record sets.
  FDirtyFlag = true;
  if (FOnChangeProc) FOnChangeProc(FSession ? FSession->Handle() : int16_t(0), FTableHdl, DeletedRecNo, MovedRecNo);
}

void TZelCursor::RelationEmptied() { FUserBookmarks->Clear(); }

// ---- copying --------------------------------------------------------------------------------------------

int32_t TZelCursor::ExportInto(TZelAccessor* Destination, const String&, zel::ProgressCallback Progress, bool,
                               int32_t Mode, const std::vector<int32_t>& ColumnMap) {
  TZelServices& services = *FSession->Services();
  FSession->SetCtrlU(false);
  TZelRelation& source = *GetRelation();
  TZelRelation& target = *Destination->Relation();
  const int32_t total = source.GetRecordCount();
  if (Progress) Progress(0, total);

  // Every mapped column but automatic ids, each copied as UTF-16 text.
  TZelTransferVector mapping;
  // Entry i of ColumnMap names the source column for target column i+1. For example, {2, 0, 5}
  // copies source 2 into target 1 and source 5 into target 3, and leaves target 2 alone.
  for (size_t i = 0; i < ColumnMap.size() && i < size_t(target.GetColumnCount()); ++i) {
    const int32_t from = ColumnMap[i];
    const int16_t to = int16_t(i + 1);
    if (from <= 0 || from > source.GetColumnCount() || target.GetDataType(to) == ctRecordId) continue;
    mapping.Add(int16_t(from), to);
  }

  // The target's write lock is taken before the source's read lock. When the read lock is refused,
  // the write lock is given back before returning.
  int32_t result = target.WaitWrite();
  if (result < 0) return result;
  const int16_t read = source.WaitRead();
  if (read < 0) {
    target.EndWrite();
    return read;
  }
  int32_t copied = 0;
  result = 0;
  int16_t step = FAccessor->First();
  for (; step == 0; step = FAccessor->Next()) {
    if (FSession->UserBreak()) {
      services.SetLastError(kOperationCanceled, {});
      result = -kOperationCanceled;
      break;
    }
    // Any mode other than 1 walks the records, still checking for a break, but copies none.
    if (Mode != 1) continue;
    // A record that cannot be read ends the copy with its read error: the
    // buffer still holds the record before it, whose values would be copied
    // in its place.
    int16_t r = 0;
    try {
      FAccessor->RecordPtrExc();
    } catch (const EZelEngine& E) {
      // The engine code is negated so that it joins the negative results below.
      r = int16_t(-E.Code());
    }
    if (r >= 0) r = Destination->Append();
    if (r >= 0) r = Destination->TransferRecordFrom(*FAccessor, mapping);
    if (r >= 0) r = Destination->Post();
    if (r < 0) {
      // A destination left in edit or append state is cancelled, so the half-made record is not
      // posted.
      if (Destination->EditState() != esBrowse) Destination->Cancel();
      result = r;
      break;
    }
    ++copied;
    // Each record reported; an answer other than 0 ends the copy there.
    if (Progress && Progress(copied, total) != 0) break;
  }
  // A step that fails (a record a filter could not read) is no end of the
  // records: the copy would pass for the whole table.
  if (result == 0 && step < 0 && step != kNoRecord) result = step;
  // The locks are released and the target flushed on every path that got past locking.
  source.EndRead();
  target.Flush(true);
  target.EndWrite();
  FSession->SetCtrlU(false);
  if (result < 0) return result;
  // The answer is the number of records copied, which is 0 for a mode that copies nothing.
  return copied;
}
