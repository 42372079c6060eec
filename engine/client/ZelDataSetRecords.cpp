// TZelDataSet: record buffers, fetching records from the cursor, navigation,
// bookmarks, record numbers and counts, field values and the engine's
// change notices.
#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCallInterfaceRelations.h"
#include "engine/client/ZelDataSet.h"
#include "engine/client/ZelDatabase.h"
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "platform/os/Guid.h"
#include "platform/os/OsCodePage.h"

using namespace zelds;

namespace {

// Record info offsets within a buffer's info part.
constexpr int kInfoSequence = 0;
constexpr int kInfoFlag = 4;
constexpr int kInfoRecordNo = 5;
constexpr int kInfoDeleted = 9;

int32_t ReadInt32(const uint8_t* P) {
  int32_t v;
  std::memcpy(&v, P, 4);
  return v;
}
void WriteInt32(uint8_t* P, int32_t V) { std::memcpy(P, &V, 4); }

// UTF-16 text of at most MaxChars characters and its zero into Buffer.
void PutWideText(void* Buffer, std::u16string_view Text, int MaxChars) {
  const size_t n = std::min(Text.size(), size_t(std::max(MaxChars, 0)));
  auto* out = static_cast<char16_t*>(Buffer);
  std::memcpy(out, Text.data(), n * sizeof(char16_t));
  out[n] = 0;
}

// Stored UTF-16 text (Count little-endian units at Text) of at most
// MaxChars characters and its zero into Buffer, without a string between.
void PutStoredWideText(void* Buffer, const uint8_t* Text, int32_t Count, int MaxChars) {
  const size_t n = std::min(size_t(std::max(Count, 0)), size_t(std::max(MaxChars, 0)));
  auto* out = static_cast<char16_t*>(Buffer);
  for (size_t i = 0; i < n; ++i) out[i] = char16_t(TKxMemory::ReadUInt16(Text, 2 * i));
  out[n] = 0;
}

// Single-byte text of at most MaxChars characters and its zero.
void PutAnsiText(void* Buffer, std::string_view Text, int MaxChars) {
  const size_t n = std::min(Text.size(), size_t(std::max(MaxChars, 0)));
  auto* out = static_cast<char*>(Buffer);
  std::memcpy(out, Text.data(), n);
  out[n] = 0;
}

bool ValidPackedDate(int32_t Packed) {
  if (Packed <= 0) return false;
  int y = 0, m = 0, d = 0;
  DecodePackedDate(Packed, y, m, d);
  return TryEncodePackedDate(y, m, d) == Packed;
}

}  // namespace

// ---- record info -------------------------------------------------------------------------------

int32_t TZelDataSet::BufferSequenceNo(TRecordBuffer Buffer) const { return ReadInt32(Info(Buffer) + kInfoSequence); }
void TZelDataSet::SetBufferSequenceNo(TRecordBuffer Buffer, int32_t Value) const {
  WriteInt32(Info(Buffer) + kInfoSequence, Value);
}
int32_t TZelDataSet::BufferRecordNo(TRecordBuffer Buffer) const { return ReadInt32(Info(Buffer) + kInfoRecordNo); }
void TZelDataSet::SetBufferRecordNo(TRecordBuffer Buffer, int32_t Value) const {
  WriteInt32(Info(Buffer) + kInfoRecordNo, Value);
}
bool TZelDataSet::BufferDeleted(TRecordBuffer Buffer) const { return Info(Buffer)[kInfoDeleted] != 0; }
void TZelDataSet::SetBufferDeleted(TRecordBuffer Buffer, bool Value) const {
  Info(Buffer)[kInfoDeleted] = Value ? 1 : 0;
}
int32_t TZelDataSet::BufferBlobSlot(TRecordBuffer Buffer) const { return ReadInt32(Buffer + blobIndexOffset_); }
int32_t TZelDataSet::BufferRelationSlot(TRecordBuffer Buffer) const {
  return ReadInt32(Buffer + relationIndexOffset_);
}

// ---- buffers -----------------------------------------------------------------------------------

namespace zelds {

namespace {
// Takes entry I out of an unordered list.
TRecordBufferSpares::TBuffer TakeOut(std::vector<TRecordBufferSpares::TBuffer>& List, size_t I) {
  TRecordBufferSpares::TBuffer taken = std::move(List[I]);
  if (I + 1 != List.size()) List[I] = std::move(List.back());
  List.pop_back();
  return taken;
}
}  // namespace

uint8_t* TRecordBufferSpares::Take(size_t Size) {
  TBuffer buffer{nullptr, Size};
  for (size_t i = spares_.size(); i-- > 0;) {
    if (spares_[i].Size != Size) continue;
    buffer = TakeOut(spares_, i);
    spareBytes_ -= Size;
    std::memset(buffer.Bytes.get(), 0, Size);
    break;
  }
  if (!buffer.Bytes) buffer.Bytes.reset(new uint8_t[Size]());
  uint8_t* bytes = buffer.Bytes.get();
  out_.push_back(std::move(buffer));
  return bytes;
}

void TRecordBufferSpares::Give(uint8_t* Buffer) {
  // A ring is freed in its own order, a turn of the order it was made in,
  // so the search goes on from after the last buffer given back. A buffer
  // given back leaves an empty entry, keeping the others where they are
  // (moving the last one into the gap sent every later search past it, a
  // cost growing with the square of the ring). A null pointer would match
  // an empty entry and count it twice, emptying the list while buffers are
  // still out.
  if (!Buffer) return;
  const size_t count = out_.size();
  for (size_t step = 0; step < count; ++step) {
    const size_t i = (nextOut_ + step) % count;
    if (out_[i].Bytes.get() != Buffer) continue;
    TBuffer buffer = std::move(out_[i]);
    out_[i].Bytes.reset();
    nextOut_ = i + 1;
    if (++emptyOut_ == count) {
      out_.clear();
      nextOut_ = emptyOut_ = 0;
    } else if (emptyOut_ > 32 && emptyOut_ > count / 2) {
      // Given back while others stay out: the gaps go before they outnumber
      // the buffers still out.
      out_.erase(std::remove_if(out_.begin(), out_.end(), [](const TBuffer& B) { return !B.Bytes; }), out_.end());
      nextOut_ = emptyOut_ = 0;
    }
    if (spareBytes_ + buffer.Size > kMaxBytes) return;
    spareBytes_ += buffer.Size;
    spares_.push_back(std::move(buffer));
    return;
  }
}

}  // namespace zelds

TRecordBuffer TZelDataSet::AllocRecordBuffer() {
  uint8_t* buffer = bufferSpares_.Take(size_t(bufferSize_));
  WriteInt32(buffer + blobIndexOffset_, -1);
  WriteInt32(buffer + relationIndexOffset_, -1);
  return buffer;
}

void TZelDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  if (!Buffer) return;
  ReleaseBufferCaches(Buffer);
  bufferSpares_.Give(Buffer);
  Buffer = nullptr;
}

void TZelDataSet::ReleaseBufferCaches(TRecordBuffer Buffer) {
  // Every fetch and edit start releases them: a slot kept past a refetch
  // would show another record's values.
  const int32_t blob = BufferBlobSlot(Buffer);
  if (blob >= 0 && size_t(blob) < blobCache_.size()) blobCache_[size_t(blob)].clear();
  const int32_t relation = BufferRelationSlot(Buffer);
  if (relation >= 0 && size_t(relation) < relationCache_.size()) relationCache_[size_t(relation)].clear();
  WriteInt32(Buffer + blobIndexOffset_, -1);
  WriteInt32(Buffer + relationIndexOffset_, -1);
}

void TZelDataSet::InternalInitRecord(TRecordBuffer Buffer) {
  std::memset(Buffer, 0, size_t(recordSize_));
  ClearCalcFields(Buffer);
  ReleaseBufferCaches(Buffer);
  SetBufferSequenceNo(Buffer, -1);
  Info(Buffer)[kInfoFlag] = bfEOF;
  SetBufferRecordNo(Buffer, -1);
  SetBufferDeleted(Buffer, false);
}

void TZelDataSet::InitRecord(TRecordBuffer Buffer) {
  TDataSet::InitRecord(Buffer);
  insertBuffer_ = Buffer;
  // Every record added starts here: the flags are cleared in place (whole
  // words) unless the column count changed.
  if (assignedSinceInsert_.size() == columns_.size())
    std::fill(assignedSinceInsert_.begin(), assignedSinceInsert_.end(), uint8_t(0));
  else
    assignedSinceInsert_.assign(columns_.size(), uint8_t(0));
}

bool TZelDataSet::UnassignedRequiredText(const TColumnLayout& C, int FieldNo, const uint8_t* Record,
                                         const TField& Field) const {
  if (State() != dsInsert || Record != insertBuffer_ || !Field.Required() || C.NullByte) return false;
  if (C.Type != dtString && C.Type != dtWideString) return false;
  return size_t(FieldNo) > assignedSinceInsert_.size() || assignedSinceInsert_[size_t(FieldNo - 1)] == 0;
}

void TZelDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  if (CalcFieldsSize() > 0) std::memset(Buffer + recordSize_, 0, size_t(CalcFieldsSize()));
}

TRecordBuffer TZelDataSet::CurrentRecordBuffer() {
  switch (State()) {
    case dsBrowse:
      // An empty data set has no record: every field reads null.
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
      return ActiveBuffer();
    case dsSetKey:
      return keyBuffers_[keyIndex_];
    case dsCalcFields:
      return CalcBuffer();
    case dsFilter:
      return filterBuffer_;
    default:
      return nullptr;
  }
}

// ---- fetching ----------------------------------------------------------------------------------

void TZelDataSet::FetchRecord(TRecordBuffer Buffer) { FetchRecord(Buffer, ZelTableGetRecNo(handle_)); }

void TZelDataSet::FetchRecord(TRecordBuffer Buffer, int32_t recNo) {
  ReleaseBufferCaches(Buffer);
  const int16_t r = ZelTableGetRecord(handle_, Buffer, recordSize_);
  if (r < 0) ZelRaiseError(sessHdl_, u"Fetching records", r);
  SetBufferRecordNo(Buffer, recNo);
  SetBufferSequenceNo(Buffer, 0);
  TBookmarkFlag flag = recNo != 0 ? bfCurrent : bfInserted;
  if (outOfTable_ == ootBOT) flag = bfBOF;
  if (outOfTable_ == ootEOT) flag = bfEOF;
  Info(Buffer)[kInfoFlag] = flag;
  SetBufferDeleted(Buffer, false);
  GetCalcFields(Buffer);
}

TGetResult TZelDataSet::ReadRecordStep(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
  int32_t r = 0;
  TGetResult result = grOK;
  const bool afterPost = std::exchange(cursorAfterPost_, false);
  switch (GetMode) {
    case gmCurrent:
      if (afterPost) {
        // The post left the cursor on a record it checked: read it as it
        // was stored, without asking the engine to check it again.
        const int32_t recNo = ZelTableGetRecNo(handle_);
        if (recNo > 0) {
          outOfTable_ = ootNone;
          if (Buffer) FetchRecord(Buffer, recNo);
          return grOK;
        }
      }
      r = ZelTableMoveBy(handle_, 0);
      if (r < 0) result = r != kEndOfTable ? grError : outOfTable_ == ootBOT ? grBOF : grEOF;
      break;
    case gmNext:
      r = outOfTable_ == ootBOT ? ZelTableFirst(handle_) : ZelTableMoveBy(handle_, 1);
      if (r < 0) result = r == kEndOfTable ? grEOF : grError;
      break;
    case gmPrior:
      r = outOfTable_ == ootEOT ? ZelTableLast(handle_) : ZelTableMoveBy(handle_, -1);
      if (r < 0) result = r == kEndOfTable ? grBOF : grError;
      break;
  }
  if (result == grOK) {
    outOfTable_ = ootNone;
    if (Buffer) FetchRecord(Buffer);
    return grOK;
  }
  if (Buffer) InternalInitRecord(Buffer);
  if (DoCheck && result == grError) ZelRaiseError(sessHdl_, u"Fetching record", int16_t(r));
  return result;
}

bool TZelDataSet::AcceptRecord(TRecordBuffer Buffer) {
  bool accept = true;
  const TDataSetState saved = SetTempState(dsFilter);
  TRecordBuffer savedBuffer = filterBuffer_;
  filterBuffer_ = Buffer;
  try {
    OnFilterRecord()(*this, accept);
  } catch (...) {
    filterBuffer_ = savedBuffer;
    RestoreState(saved);
    throw;
  }
  filterBuffer_ = savedBuffer;
  RestoreState(saved);
  return accept;
}

TGetResult TZelDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
  for (;;) {
    const TGetResult result = ReadRecordStep(Buffer, GetMode, DoCheck);
    if (result != grOK || !Filtered() || !OnFilterRecord() || !Buffer) return result;
    if (AcceptRecord(Buffer)) return grOK;
    if (GetMode == gmCurrent) return grError;
  }
}

// ---- navigation --------------------------------------------------------------------------------

void TZelDataSet::InternalFirst() {
  cursorAfterPost_ = false;
  ZelTableFirst(handle_);
  outOfTable_ = ootBOT;
}

void TZelDataSet::InternalLast() {
  cursorAfterPost_ = false;
  if (State() == dsInsert)
    ZelTableSetRecNo(handle_, 0);
  else
    ZelTableLast(handle_);
  outOfTable_ = ootEOT;
}

void TZelDataSet::InternalSetToRecord(TRecordBuffer Buffer) {
  cursorAfterPost_ = false;
  const int32_t target = BufferRecordNo(Buffer);
  if (ZelTableGetRecNo(handle_) == target) return;
  if (target == 0) {
    ZelTableSetRecNo(handle_, 0);
  } else {
    // A relative move is cheaper than finding the record again.
    int32_t delta;
    if (CurrentRecord() < 0)
      delta = ActiveRecord();
    else if (CurrentRecord() < BufferRecordCount())
      delta = ActiveRecord() - CurrentRecord();
    else
      delta = ActiveRecord() - BufferRecordCount();
    if (ZelTableMoveBy(handle_, delta) < 0 || ZelTableGetRecNo(handle_) != target)
      ZelTableSetRecNo(handle_, target);
  }
  outOfTable_ = ZelTableGetRecNo(handle_) == target ? ootNone : ootEOT;
}

void TZelDataSet::InternalRefresh() { ZelTableRefresh(handle_, true); }

bool TZelDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  if (!Active() || IsEmpty() || !ActiveBuffer() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  return ZelTableGetRecord(handle_, Buffer, recordSize_) == 0;
}

// ---- bookmarks ---------------------------------------------------------------------------------

TBookmarkFlag TZelDataSet::GetBookmarkFlag(TRecordBuffer Buffer) {
  const uint8_t flag = Info(Buffer)[kInfoFlag];
  return flag <= bfInserted ? TBookmarkFlag(flag) : bfEOF;
}

void TZelDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) { Info(Buffer)[kInfoFlag] = Value; }

void TZelDataSet::GetBookmarkData(TRecordBuffer Buffer, void* Data) {
  std::memcpy(Data, Info(Buffer) + kInfoRecordNo, 4);
}

void TZelDataSet::SetBookmarkData(TRecordBuffer Buffer, const void* Data) {
  std::memcpy(Info(Buffer) + kInfoRecordNo, Data, 4);
}

void TZelDataSet::InternalGotoBookmark(const TBookmark& Bookmark) {
  cursorAfterPost_ = false;
  if (Bookmark.size() != 4) DatabaseError(data::msg::kRecordNotFound, Name());
  const int32_t r = ZelTableSetRecNo(handle_, ReadInt32(Bookmark.data()));
  if (r < 0) ZelRaiseError(sessHdl_, u"Going to bookmark", int16_t(r));
  outOfTable_ = ootNone;
}

bool TZelDataSet::BookmarkValid(const TBookmark& Bookmark) {
  if (Bookmark.size() != 4 || handle_ <= 0) return false;
  const int32_t recNo = ReadInt32(Bookmark.data());
  return recNo >= 1 && recNo <= ZelRltnRecordCount(ZelTableGetRltnHdl(handle_));
}

int TZelDataSet::CompareBookmarks(const TBookmark& B1, const TBookmark& B2) {
  if (B1.empty() && B2.empty()) return 0;
  if (B1.empty()) return 1;
  if (B2.empty()) return -1;
  if (B1.size() != 4 || B2.size() != 4) return TDataSet::CompareBookmarks(B1, B2);
  const int16_t r = ZelTableCompareBookmarks(handle_, u"", ReadInt32(B1.data()), ReadInt32(B2.data()));
  if (r < 0) ZelRaiseError(sessHdl_, u"Comparing bookmarks", r);
  return r - 1;
}

// ---- record numbers and counts -----------------------------------------------------------------

bool TZelDataSet::IsSequenced() { return ZelTableIsSequenced(handle_) == 1; }

int TZelDataSet::GetRecNo() {
  CheckActive();
  bool unknown = false;
  for (int i = 0; i < BufferRecordCount(); ++i)
    if (BufferSequenceNo(Buffers(i)) == 0) unknown = true;
  if (unknown) {
    if (!IsSequenced()) {
      for (int i = 0; i < BufferRecordCount(); ++i) SetBufferSequenceNo(Buffers(i), BufferRecordNo(Buffers(i)));
    } else {
      UpdateCursorPos();
      const int32_t first = ZelTableGetSequenceNo(handle_);
      for (int i = 0; i < BufferRecordCount(); ++i) SetBufferSequenceNo(Buffers(i), first + (i - ActiveRecord()));
    }
  }
  TRecordBuffer buffer = CurrentRecordBuffer();
  return buffer ? BufferSequenceNo(buffer) : -1;
}

void TZelDataSet::MovedToRecord(int32_t Answer, int32_t Value) {
  if (Answer == Value) {
    outOfTable_ = ootNone;
    Resync({rmExact, rmCenter});
    DoAfterScroll();
    return;
  }
  // The cursor may stand anywhere now: the next move positions it again.
  CursorPosChanged();
  if (Answer < 0 && Answer != kEndOfTable)
    ZelRaiseErrorFmt(sessHdl_, u"Setting to record number %d", {Value}, int16_t(Answer));
  DatabaseErrorFmt(u"Record %d not found", {Value});
}

void TZelDataSet::SetRecNo(int Value) {
  if (!IsSequenced()) {
    SetRecordNo(Value);
    return;
  }
  CheckActive();
  TMoveNotice notice(*this);
  DoBeforeScroll();
  MovedToRecord(ZelTableSetSequenceNo(handle_, Value), Value);
}

int32_t TZelDataSet::GetRecordNo() {
  CheckActive();
  if (State() == dsInsert) return 0;
  if (IsEmpty()) return -1;
  TRecordBuffer buffer = CurrentRecordBuffer();
  return buffer ? BufferRecordNo(buffer) : -1;
}

int TZelDataSet::GetRecordCount() {
  CheckActive();
  if (!Filtered() || !OnFilterRecord()) return ZelTableGetRowCount(handle_);
  if (filteredCount_ >= 0) return filteredCount_;
  // One pass over the records the handler accepts, from the start, and back.
  struct Scratch {
    TZelDataSet& Owner;
    TRecordBuffer Buffer;
    ~Scratch() { Owner.FreeRecordBuffer(Buffer); }
  } scratch{*this, AllocRecordBuffer()};
  const int32_t recNo = ZelTableGetRecNo(handle_);
  const TOutOfTableState state = outOfTable_;
  outOfTable_ = ootBOT;
  int32_t count = 0;
  try {
    while (GetRecord(scratch.Buffer, gmNext, true) == grOK) ++count;
  } catch (...) {
    if (ZelTableSetRecNo(handle_, recNo) != recNo) CursorPosChanged();
    outOfTable_ = state;
    throw;
  }
  if (ZelTableSetRecNo(handle_, recNo) != recNo) CursorPosChanged();
  outOfTable_ = state;
  filteredCount_ = count;
  return count;
}

// ---- field values ------------------------------------------------------------------------------

bool TZelDataSet::GetFieldData(const TField& Field, void* Buffer) {
  const int no = Field.FieldNo();
  if (no <= 0) {
    switch (State()) {
      case dsBrowse:
      case dsEdit:
      case dsInsert:
      case dsCalcFields:
      case dsBlockRead:
        break;
      default:
        return false;
    }
    TRecordBuffer record = CurrentRecordBuffer();
    return record && ReadCalcSlot(record + recordSize_, Field, Buffer);
  }
  if (size_t(no) > columns_.size()) return false;
  TRecordBuffer record = CurrentRecordBuffer();
  if (!record) return false;
  return ReadColumn(columns_[size_t(no - 1)], no, record, Field, Buffer);
}

int TZelDataSet::GetWideFieldText(const TField& Field, String& Value) {
  // A text column of the record read as ReadColumn and the field would:
  // at most the field's size, up to its first zero. Other columns (an
  // enumeration, a link) and calculated fields take the general path.
  const int no = Field.FieldNo();
  if (no <= 0 || size_t(no) > columns_.size()) return -1;
  const TColumnLayout& c = columns_[size_t(no - 1)];
  if (c.Type != dtWideString) return -1;
  const TRecordBuffer record = CurrentRecordBuffer();
  if (!record) return 0;
  const uint8_t* text = nullptr;
  int32_t count = 0;
  if (!ReadFieldWidePtr(record, c.Position, c.Size, text, count, tableLevel_, c.NullByte)) return 0;
  if (count == 0 && UnassignedRequiredText(c, no, record, Field)) return 0;
  const size_t most = size_t(std::max(std::min({count, Field.DataSize() / 2 - 1, Field.Size()}), 0));
  // The first zero unit, looked for four units at a time.
  size_t length = 0;
  for (; length + 4 <= most; length += 4)
    if (TKxMemory::HasZeroUnit16(text + 2 * length)) break;
  while (length < most && TKxMemory::ReadUInt16(text, 2 * length) != 0) ++length;
  Value.resize(length);
  if constexpr (std::endian::native == std::endian::little) {
    // The stored units are little-endian already: one copy.
    std::memcpy(Value.data(), text, length * sizeof(char16_t));
  } else {
    for (size_t i = 0; i < length; ++i) Value[i] = char16_t(TKxMemory::ReadUInt16(text, 2 * i));
  }
  return 1;
}

bool TZelDataSet::RequiredFieldIsNull(const TField& Field) {
  // Every post asks this of each required field: the column is tested in
  // the record image, as GetFieldData would, without the field's layers.
  // A blob field (its test looks at its cache) and a field whose OnValidate
  // runs (it answers from the value being written) ask the field.
  const int no = Field.FieldNo();
  if (no <= 0 || size_t(no) > columns_.size() || Field.IsBlob() || Field.Validating() || Field.DataSet() != this)
    return Field.IsNull();
  // A post's states (insert, edit) read the active buffer, as
  // CurrentRecordBuffer answers them.
  const TDataSetState state = State();
  const TRecordBuffer record = state == dsInsert || state == dsEdit ? ActiveBuffer() : CurrentRecordBuffer();
  if (!record) return true;
  const TColumnLayout& c = columns_[size_t(no - 1)];
  switch (c.Type) {
    case dtInteger:
    case dtAutoInc:
    case dtSmallInt:
    case dtFloat:
    case dtLargeInt: {
      // A number is null only by its indicator: ReadColumn's answer without
      // reading the value.
      const int32_t at = zel::codec::IndicatorOffset(c.Position, c.Size, tableLevel_, c.NullByte);
      return at >= 0 && record[at] == 0;
    }
    default:
      return !ReadColumn(c, no, record, Field, nullptr);
  }
}

bool TZelDataSet::ReadColumn(const TColumnLayout& C, int FieldNo, const uint8_t* Record, const TField& Field,
                             void* Buffer) {
  const int32_t pos = C.Position, size = C.Size;
  const int level = tableLevel_;
  const bool nb = C.NullByte;
  switch (C.Type) {
    case dtString: {
      // Read in place: a null test (no buffer) copies nothing.
      const char* text = nullptr;
      int32_t count = 0;
      if (!ReadFieldAnsiPtr(Record, pos, size, text, count, level, nb)) return false;
      if (count == 0 && UnassignedRequiredText(C, FieldNo, Record, Field)) return false;
      if (Buffer) PutAnsiText(Buffer, std::string_view(text, size_t(count)), Field.DataSize() - 1);
      return true;
    }
    case dtInteger:
    case dtAutoInc: {
      int32_t value = 0;
      if (!ReadFieldInt32(Record, pos, size, value, level, nb)) return false;
      if (Buffer) std::memcpy(Buffer, &value, 4);
      return true;
    }
    case dtSmallInt: {
      int16_t value = 0;
      if (!ReadFieldInt16(Record, pos, size, value, level, nb)) return false;
      if (Buffer) std::memcpy(Buffer, &value, 2);
      return true;
    }
    case dtFloat: {
      double value = 0;
      if (!ReadFieldDouble(Record, pos, size, value, level, nb)) return false;
      if (Buffer) std::memcpy(Buffer, &value, 8);
      return true;
    }
    case dtByte:
    case dtBoolean: {
      uint8_t byte = 0;
      if (!ReadFieldUInt8(Record, pos, size, byte, level, nb)) return false;
      // Both are 16-bit fields: the byte zero-extended, a flag as 0 or 1.
      const int16_t value = C.Type == dtBoolean ? int16_t(byte != 0) : int16_t(byte);
      if (Buffer) std::memcpy(Buffer, &value, 2);
      return true;
    }
    case dtDate: {
      int32_t packed = 0;
      if (!ReadFieldInt32(Record, pos, size, packed, level, nb) || !ValidPackedDate(packed)) return false;
      const int32_t days = DaysToTimeStampDate(PackedDateToDays(packed));
      if (Buffer) std::memcpy(Buffer, &days, 4);
      return true;
    }
    case dtEnum: {
      uint8_t value = 0;
      if (!ReadFieldEnum(Record, pos, size, value, level, nb)) return false;
      // A value outside the list is no name at all.
      if (value < 1 || value > C.EnumNames.size()) return false;
      if (Buffer) PutWideText(Buffer, C.EnumNames[value - 1], Field.DataSize() / 2 - 1);
      return true;
    }
    case dtLink: {
      int32_t id = 0;
      if (!ReadFieldLink(Record, pos, size, id, level, nb) || id <= 0) return false;
      return ReadLinkText(FieldNo, id, Field, Buffer);
    }
    case dtTime: {
      int64_t ticks = 0;
      if (!ReadFieldTicks(Record, pos, size, ticks, level, nb)) return false;
      const int64_t ms = ticks / kTicksPerMs;
      if (ms < 0 || ms >= kMsPerDay) return false;
      if (Buffer) {
        const int32_t value = int32_t(ms);
        std::memcpy(Buffer, &value, 4);
      }
      return true;
    }
    case dtDateTime: {
      TZelTimeStamp stamp;
      if (!ReadFieldTimeStamp(Record, pos, size, stamp, level, nb)) return false;
      double ms = -1;
      if (ValidPackedDate(stamp.Date) && stamp.Time >= 0 && stamp.Time < kMsPerDay)
        ms = TimeStampToMSecs(ZelTimeStampToTimeStamp(stamp));
      if (ms < 0) {
        if (Buffer) std::memset(Buffer, 0, 8);
        return false;
      }
      if (Buffer) std::memcpy(Buffer, &ms, 8);
      return true;
    }
    case dtWideString: {
      const uint8_t* text = nullptr;
      int32_t count = 0;
      if (!ReadFieldWidePtr(Record, pos, size, text, count, level, nb)) return false;
      if (count == 0 && UnassignedRequiredText(C, FieldNo, Record, Field)) return false;
      if (Buffer) PutStoredWideText(Buffer, text, count, Field.DataSize() / 2 - 1);
      return true;
    }
    case dtLargeInt: {
      int64_t value = 0;
      if (!ReadFieldInt64(Record, pos, size, value, level, nb)) return false;
      if (Buffer) std::memcpy(Buffer, &value, 8);
      return true;
    }
    case dtGuid: {
      zel::TGUID guid;
      if (!ReadFieldGuid(Record, pos, size, guid, level, nb)) return false;
      if (Buffer) PutAnsiText(Buffer, os::StringToAnsi(GUIDToString(guid)), Field.DataSize() - 1);
      return true;
    }
    case dtMemo:
    case dtBlob:
    case dtWideMemo: {
      int32_t reference = 0;
      return ReadFieldInt32(Record, pos, size, reference, level, nb) && reference != 0;
    }
    case dtRelation:
      return ReadRelationText(const_cast<uint8_t*>(Record), FieldNo, Field, Buffer);
    default:
      return false;
  }
}

bool TZelDataSet::ReadLinkText(int FieldNo, int32_t Id, const TField& Field, void* Buffer) {
  char16_t text[kLinkTextLen + 1] = {};
  const int16_t r = ZelTableGetLinkInfo1(handle_, int16_t(FieldNo), Id, text, kLinkTextLen);
  text[kLinkTextLen] = 0;
  String value;
  if (r == kNoLinkInfo)
    value = u"(" + os::IntToStr(Id) + u")";
  else if (r < 0)
    ZelRaiseError(sessHdl_, u"Reading Data", r);
  else
    value = text;
  if (Buffer) PutWideText(Buffer, value, std::min(kLinkTextLen, Field.DataSize() / 2 - 1));
  return true;
}

TFieldClass TZelDataSet::GetFieldClass(TFieldType FieldType) const {
  switch (FieldType) {
    case ftString:
      return &NewField<TZelStringField>;
    case ftWideString:
      return &NewField<TZelWideStringField>;
    case ftLargeint:
      return &NewField<TZelLargeIntField>;
    case ftBlob:
      return &NewField<TZelBlobField>;
    default:
      return TDataSet::GetFieldClass(FieldType);
  }
}

// ---- changes by others -------------------------------------------------------------------------

void TZelDataSet::RecordsChanged(int32_t RecordA, int32_t RecordB) {
  cursorAfterPost_ = false;
  if (!Active()) return;
  // Runs inside another engine call: only the ring is touched.
  for (int i = 0; i < BufferRecordCount(); ++i) {
    TRecordBuffer buffer = Buffers(i);
    const int32_t recNo = BufferRecordNo(buffer);
    if (recNo == RecordA) {
      SetBufferDeleted(buffer, true);
    } else if (RecordB > 0 && recNo == RecordB) {
      SetBufferRecordNo(buffer, RecordA);
      if (!sequenced_) SetBufferSequenceNo(buffer, RecordA);
    }
  }
}

void TZelDataSet::CursorRefreshed() {
  cursorAfterPost_ = false;
  if (!Active() || State() != dsBrowse) return;
  UpdateCursorPos();
  Resync({});
}
