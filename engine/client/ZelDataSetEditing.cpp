// TZelDataSet: the write side. Inserting, adding whole records, editing,
// posting, cancelling and deleting through the cursor; field values
// encoded into the record image; link texts resolved to record ids.
#include <cmath>
#include <cstdint>
#include <cstring>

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

constexpr char16_t kRecordDeleted[] = u"This record has been deleted";

bool EditState(TDataSetState State) { return State == dsEdit || State == dsInsert; }

// An error about a value typed into a field: the field's name in front.
[[noreturn]] void FieldValueError(const TField& Field, const String& Text) {
  DatabaseError(Text, Field.DisplayName());
}

int64_t RoundedTicks(int32_t Ms, int Precision, const TField& Field) {
  int64_t ticks = int64_t(Ms) * kTicksPerMs;
  switch (Precision) {
    case 2:
      ticks = (ticks + 300000000) / 600000000 * 600000000;
      break;
    case 3:
      ticks = (ticks + 5000000) / 10000000 * 10000000;
      break;
    case 4:
      ticks = (ticks + 5000) / 10000 * 10000;
      break;
    default:
      FieldValueError(Field, u"This precision is not allowed for a VelmoDB time field");
  }
  ticks %= kTicksPerDay;
  if (ticks < 0) ticks += kTicksPerDay;
  return ticks;
}

// Writes a new record's id into its record-id column of Columns (the data
// set's column layouts): the last automatic-number column, as the relation
// counts it when it has two. False, nothing written, without one.
template <class Layouts>
bool PlaceRecordId(const Layouts& Columns, uint8_t* Buffer, int32_t Id, int Level) {
  decltype(&*Columns.begin()) own = nullptr;
  for (const auto& c : Columns)
    if (c.Type == dtAutoInc) own = &c;
  if (!own || zel::codec::ValueRoom(own->Size, own->NullByte) < 4) return false;
  WriteFieldInt32(Buffer, own->Position, own->Size, false, Id, Level, own->NullByte);
  return true;
}

// The characters of Text before its first zero, at most Most: a value
// typed into a wide text field is scanned for its end at every write. The
// value's buffer holds the field's whole room (Most characters), as every
// field writer hands it; four characters are tested at once while four more
// lie within that room, each group read from an 8-byte boundary, so that
// even a shorter buffer is never read across a page.
size_t BoundedWideLength(const char16_t* Text, size_t Most) {
  size_t n = 0;
  for (; n < Most && (reinterpret_cast<uintptr_t>(Text + n) & 7) != 0; ++n)
    if (Text[n] == 0) return n;
  for (; n + 4 <= Most; n += 4)
    if (TKxMemory::HasZeroUnit16(Text + n)) break;
  while (n < Most && Text[n]) ++n;
  return n;
}

}  // namespace

// ---- field values ------------------------------------------------------------------------------

zelds::TZelDataType TZelDataSet::FieldDataTypeZel(const TField& Field) const {
  const int no = Field.FieldNo();
  if (no < 1 || size_t(no) > columns_.size()) return dtUnknown;
  return columns_[size_t(no - 1)].Type;
}

void TZelDataSet::CheckWriteState() const {
  switch (State()) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      return;
    default:
      DatabaseError(data::msg::kNotEditing, Name());
  }
}

void TZelDataSet::SetFieldData(TField& Field, const void* Buffer) {
  const TDataSetState state = State();
  CheckWriteState();
  // Editing and inserting, the states every value typed is written in,
  // write the active buffer.
  TRecordBuffer record = state == dsEdit || state == dsInsert ? ActiveBuffer() : CurrentRecordBuffer();
  if (!record) DatabaseError(data::msg::kNotEditing, Name());
  if (Field.FieldNo() <= 0) {
    WriteCalcSlot(record + recordSize_, Field, Buffer);
  } else {
    if (state == dsCalcFields) DatabaseError(data::msg::kNotEditing, Name());
    if (Field.Required() && !Buffer) DatabaseErrorFmt(data::msg::kFieldRequired, {Field.DisplayName()});
    if (Field.ReadOnly() && state != dsSetKey && state != dsFilter)
      DatabaseErrorFmt(data::msg::kFieldReadOnly, {Field.DisplayName()});
    Field.Validate(Buffer);
    if (Field.FieldKind() != fkInternalCalc && size_t(Field.FieldNo()) <= columns_.size()) {
      try {
        EncodeField(columns_[size_t(Field.FieldNo() - 1)], Field, record, Buffer);
        if (state == dsInsert && record == insertBuffer_ && size_t(Field.FieldNo()) <= assignedSinceInsert_.size())
          assignedSinceInsert_[size_t(Field.FieldNo() - 1)] = 1;
      } catch (Exception& e) {
        if (!OnWriteFieldError) throw;
        TDataAction action = daFail;
        EDatabaseError error(e.Message());
        OnWriteFieldError(this, Field, error, action);
        if (action == daFail) throw;
        if (action == daAbort) throw EAbort();
        // daRetry: the field is skipped, the others go on.
        return;
      }
    }
  }
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) DataEvent(deFieldChange, &Field);
}

void TZelDataSet::EncodeField(const TColumnLayout& C, TField& Field, uint8_t* Record, const void* Buffer) {
  const int32_t pos = C.Position, size = C.Size;
  const int level = tableLevel_;
  const bool nb = C.NullByte;
  const bool null = Buffer == nullptr;
  auto value = [Buffer](auto Zero) {
    decltype(Zero) v = Zero;
    if (Buffer) std::memcpy(&v, Buffer, sizeof v);
    return v;
  };
  switch (C.Type) {
    case dtString: {
      const char* text = null ? "" : static_cast<const char*>(Buffer);
      WriteFieldAnsiString(Record, pos, size, null, std::string_view(text, strnlen(text, size_t(Field.DataSize()))),
                           level, nb);
      break;
    }
    case dtInteger:
    case dtAutoInc:
      WriteFieldInt32(Record, pos, size, null, value(int32_t(0)), level, nb);
      break;
    case dtSmallInt:
      WriteFieldInt16(Record, pos, size, null, value(int16_t(0)), level, nb);
      break;
    case dtFloat:
      WriteFieldDouble(Record, pos, size, null, value(0.0), level, nb);
      break;
    case dtByte: {
      const int16_t v = value(int16_t(0));
      if (v < 0 || v > 255)
        FieldValueError(Field, os::Format(u"%d is not a valid value for field '%s'. The allowed range is 0 to 255", v,
                                          Field.DisplayName()));
      WriteFieldUInt8(Record, pos, size, null, uint8_t(v), level, nb);
      break;
    }
    case dtBoolean:
      WriteFieldUInt8(Record, pos, size, null, value(int16_t(0)) != 0 ? 1 : 0, level, nb);
      break;
    case dtDate:
      WriteFieldInt32(Record, pos, size, null, null ? 0 : DaysToPackedDate(TimeStampDateToDays(value(int32_t(0)))),
                      level, nb);
      break;
    case dtEnum: {
      const String name = null ? String() : String(static_cast<const char16_t*>(Buffer));
      if (name.empty()) {
        WriteFieldUInt8(Record, pos, size, true, 0, level, nb);
        break;
      }
      const int16_t ordinal = ZelTableGetEnumValue(handle_, int16_t(Field.FieldNo()), name.c_str());
      if (ordinal <= 0 || ordinal > 255)
        FieldValueError(Field, os::Format(u"'%s' is not a valid enumeration value for this field", name));
      WriteFieldUInt8(Record, pos, size, false, uint8_t(ordinal), level, nb);
      break;
    }
    case dtLink: {
      const String text = null ? String() : String(static_cast<const char16_t*>(Buffer));
      bool cancel = false;
      const int32_t id = ResolveLinkText(Field.FieldNo(), text, Field.DisplayName(), cancel);
      if (cancel)
        throw EConvertError(os::Format(u"\"%s\" is no valid entry for field \"%s\"", text, Field.DisplayName()));
      WriteFieldLink(Record, pos, size, id <= 0, id, level, nb);
      break;
    }
    case dtTime: {
      const TZelFieldDef* def = fieldDefsZel_->Find(Field.FieldName());
      const int precision = def ? def->Precision() : 4;
      const int64_t ticks = null ? 0 : RoundedTicks(value(int32_t(0)), precision, Field);
      WriteFieldTicks(Record, pos, size, null, ticks, level, nb);
      break;
    }
    case dtRelation:
      if (!null) WriteRelationText(CurrentRecordBuffer(), Field.FieldNo(), static_cast<const char16_t*>(Buffer));
      break;
    case dtDateTime: {
      TZelTimeStamp stamp;
      if (!null) stamp = TimeStampToZelTimeStamp(MSecsToTimeStamp(std::round(value(0.0))), false);
      WriteFieldTimeStamp(Record, pos, size, null, stamp, level, nb);
      break;
    }
    case dtWideString: {
      const auto* text = static_cast<const char16_t*>(Buffer);
      const size_t n = null ? 0 : BoundedWideLength(text, size_t(std::max(Field.DataSize() / 2, 0)));
      WriteFieldWideString(Record, pos, size, null, std::u16string_view(null ? u"" : text, n), level, nb);
      break;
    }
    case dtLargeInt:
      WriteFieldInt64(Record, pos, size, null, value(int64_t(0)), level, nb);
      break;
    case dtGuid: {
      const char* text = null ? "" : static_cast<const char*>(Buffer);
      const String guidText = os::AnsiToString(std::string_view(text, strnlen(text, size_t(Field.DataSize()))));
      zel::TGUID guid{};
      if (!guidText.empty() && !TryStringToGUID(guidText, guid))
        FieldValueError(Field, os::Format(data::msg::kInvalidGuidValue, guidText, Field.DisplayName()));
      WriteFieldGuid(Record, pos, size, guidText.empty(), guid, level, nb);
      break;
    }
    default:
      // Blobs travel through blob streams.
      break;
  }
}

int32_t TZelDataSet::ResolveLinkText(int FieldNo, const String& Text, const String& DisplayName, bool& Cancel) {
  Cancel = false;
  if (Text.empty()) return 0;
  int16_t match = 0;
  int32_t id = ZelTableFindLinkedRecordId(handle_, int16_t(FieldNo), Text.c_str(), match);
  if (id < 0 && id != kEndOfTable) ZelRaiseError(sessHdl_, u"Finding linked record", int16_t(id));
  if (id < 0) {
    id = 0;
    match = 0;
  }
  if (match < 2 || resolveAlways_) {
    Cancel = true;
    if (OnResolveLink) OnResolveLink(this, FieldNo, Text, id, Cancel);
  }
  (void)DisplayName;
  return id;
}

// ---- public helpers ----------------------------------------------------------------------------

int32_t TZelDataSet::GetLinkData(const TField& Field) {
  if (FieldDataTypeZel(Field) != dtLink) DatabaseErrorFmt(u"Field %s is not a link field", {Field.FieldName()});
  TRecordBuffer record = CurrentRecordBuffer();
  if (!record) return 0;
  const TColumnLayout& c = columns_[size_t(Field.FieldNo() - 1)];
  int32_t id = 0;
  ReadFieldLink(record, c.Position, c.Size, id, tableLevel_, c.NullByte);
  return id;
}

void TZelDataSet::SetLinkData(TField& Field, int32_t RecordId) {
  if (FieldDataTypeZel(Field) != dtLink) DatabaseErrorFmt(u"Field %s is not a link field", {Field.FieldName()});
  // As for any field value: outside the edit states the buffer shows a
  // record as stored, and a change there would be lost unseen.
  CheckWriteState();
  if (Field.ReadOnly() && State() != dsSetKey && State() != dsFilter)
    DatabaseErrorFmt(data::msg::kFieldReadOnly, {Field.DisplayName()});
  TRecordBuffer record = CurrentRecordBuffer();
  if (!record) DatabaseError(data::msg::kNotEditing, Name());
  const TColumnLayout& c = columns_[size_t(Field.FieldNo() - 1)];
  WriteFieldLink(record, c.Position, c.Size, false, RecordId, tableLevel_, c.NullByte);
  DataEvent(deFieldChange, &Field);
}

int16_t TZelDataSet::GetEnumValue(int16_t FieldNo, const String& EnumStr) {
  const int16_t r = ZelTableGetEnumValue(handle_, FieldNo, EnumStr.c_str());
  if (r < 0) ZelRaiseErrorFmt(sessHdl_, u"Retrieving enumeration value %s", {EnumStr}, r);
  return r;
}

void TZelDataSet::WriteRecord() {
  TRecordBuffer buffer = ActiveBuffer();
  if (!buffer) return;
  const int16_t r = ZelTableSetRecord(handle_, buffer, recordSize_);
  if (r < 0) ZelRaiseError(sessHdl_, u"Writing record", r);
  WriteBlobs(buffer);
}

void TZelDataSet::AppendCopy() {
  // The cursor may stand on another record of the ring: the copy is of
  // the current one.
  CheckActive();
  UpdateCursorPos();
  copyBaseRecordNo_ = ZelTableGetRecNo(handle_);
  try {
    Append();
    SetModified(true);
  } catch (...) {
    copyBaseRecordNo_ = 0;
    throw;
  }
  copyBaseRecordNo_ = 0;
}

void TZelDataSet::BeginStoredProcedure() {
  CheckActive();
  UpdateCursorPos();
  if (EditState(State())) WriteRecord();
}

// ---- the framework's editing steps ---------------------------------------------------------------

void TZelDataSet::RaiseDeleted() const { DatabaseError(kRecordDeleted); }

void TZelDataSet::InternalInsert() {
  cursorAfterPost_ = false;
  int16_t r;
  if (copyBaseRecordNo_ > 0) {
    ZelTableSetRecNo(handle_, copyBaseRecordNo_);
    r = ZelTableAppendDuplicate(handle_);
  } else {
    r = ZelTableAppend(handle_);
  }
  if (r < 0) ZelRaiseErrorFmt(sessHdl_, u"Inserting record into dataset %s", {Name()}, r);
  TRecordBuffer buffer = ActiveBuffer();
  // The record the new one stands before: a cancelled insert goes back there.
  const TBookmarkFlag flag = GetBookmarkFlag(buffer);
  insertReturnRecNo_ = flag == bfEOF || flag == bfBOF ? 0 : std::max(BufferRecordNo(buffer), 0);
  ReleaseBufferCaches(buffer);
  ZelTableGetRecord(handle_, buffer, recordSize_);
  SetBufferSequenceNo(buffer, 0);
  SetBufferRecordNo(buffer, 0);
  SetBufferDeleted(buffer, false);
  // A copy's blob values are pending in the cursor only until it is next
  // positioned: they go into the cache now and are written at post.
  if (copyBaseRecordNo_ > 0) CacheCopiedBlobs(buffer);
  GetCalcFields(buffer);
}

void TZelDataSet::CacheCopiedBlobs(TRecordBuffer Buffer) {
  for (int i = 0; i < FieldCount(); ++i) {
    TField& field = Fields(i);
    if (!field.IsBlob() || field.FieldNo() <= 0) continue;
    const zelds::TZelDataType type = FieldDataTypeZel(field);
    if (type != dtMemo && type != dtBlob && type != dtWideMemo) continue;
    int16_t columnType = 0;
    std::vector<uint8_t> value = ReadBlobBytes(Buffer, field, columnType);
    if (value.empty()) continue;
    StoreBlobValue(Buffer, field, std::move(value));
    BlobEntry(Buffer, field).Modified = true;
  }
}

void TZelDataSet::InternalAddRecord(TRecordBuffer Buffer, bool) {
  cursorAfterPost_ = false;
  int16_t r = ZelTableAppend(handle_);
  if (r < 0) ZelRaiseError(sessHdl_, u"Adding record", r);
  // A refused record leaves nothing pending: the drawn id goes back.
  try {
    // The record takes the engine's id, whatever the buffer holds: into
    // the buffer when the data set knows the id's column, else put back
    // after the buffer was handed over (a call more for every record).
    const int32_t id = ZelTableGetAutoNo(handle_);
    const bool placed = id > 0 && PlaceRecordId(columns_, Buffer, id, tableLevel_);
    r = ZelTableSetRecord(handle_, Buffer, recordSize_);
    if (r >= 0 && id > 0 && !placed) r = ZelTableSetAutoNo(handle_, id);
    if (r >= 0) WriteBlobs(Buffer);
    if (r >= 0) r = ZelTableAppendConfirm(handle_);
    if (r < 0) ZelRaiseError(sessHdl_, u"Adding record", r);
  } catch (...) {
    ZelTableAppendCancel(handle_);
    outOfTable_ = ootNone;
    CursorPosChanged();
    throw;
  }
  // The record's own id is known now: its relation links follow it. A
  // record without changed links needs nothing read back: the refill
  // after the post reads the record as stored.
  if (BufferRelationSlot(Buffer) >= 0) {
    ZelTableGetRecord(handle_, Buffer, recordSize_);
    WriteRelationLinks(Buffer);
  }
  filteredCount_ = -1;
  outOfTable_ = ootNone;
  cursorAfterPost_ = PostIsReadAtOnce();
}

void TZelDataSet::InternalEdit() {
  cursorAfterPost_ = false;
  TRecordBuffer buffer = ActiveBuffer();
  if (BufferDeleted(buffer)) RaiseDeleted();
  const int32_t recNo = BufferRecordNo(buffer);
  if (ZelTableSetRecNo(handle_, recNo) != recNo) {
    CursorPosChanged();
    RaiseDeleted();
  }
  const int16_t r = ZelTableEdit(handle_);
  if (r < 0) ZelRaiseError(sessHdl_, u"Entering record", r);
  // Edits start from the locked, current version of the record.
  outOfTable_ = ootNone;
  FetchRecord(buffer);
}

void TZelDataSet::InternalPost() {
  filteredCount_ = -1;
  TRecordBuffer buffer = ActiveBuffer();
  if (State() == dsEdit) {
    const int32_t recNo = BufferRecordNo(buffer);
    if (ZelTableGetRecNo(handle_) != recNo) ZelTableSetRecNo(handle_, recNo);
    int16_t r = ZelTableSetRecord(handle_, buffer, recordSize_);
    if (r >= 0) {
      WriteBlobs(buffer);
      r = ZelTableEditConfirm(handle_);
    }
    if (r < 0) ZelRaiseErrorFmt(sessHdl_, u"Writing record to dataset %s", {Name()}, r);
  } else {
    int16_t r = ZelTableSetRecord(handle_, buffer, recordSize_);
    if (r >= 0) {
      WriteBlobs(buffer);
      r = ZelTableAppendConfirm(handle_);
    }
    if (r < 0) ZelRaiseErrorFmt(sessHdl_, u"Appending record to dataset %s", {Name()}, r);
    outOfTable_ = ootNone;
  }
  // Links go to the link table only once the record is stored.
  WriteRelationLinks(buffer);
  cursorAfterPost_ = PostIsReadAtOnce();
}

bool TZelDataSet::PostIsReadAtOnce() const {
  // Between the post and the refill that reads the record stands only the
  // change to the browse state. A source told of it runs its links' and
  // handlers' code there, which may move or refresh the cursor, or raise
  // and leave the refill undone: the place is checked again then.
  return !NotifiesSources();
}

void TZelDataSet::InternalCancel() {
  cursorAfterPost_ = false;
  if (State() == dsEdit) {
    const int16_t r = ZelTableEditCancel(handle_);
    if (r < 0) ZelRaiseError(sessHdl_, u"Cancelling record", r);
    return;
  }
  TRecordBuffer buffer = ActiveBuffer();
  if (buffer) ZelTableSetRecord(handle_, buffer, recordSize_);
  const int16_t r = ZelTableAppendCancel(handle_);
  if (r < 0) ZelRaiseError(sessHdl_, u"Cancelling Record", r);
  outOfTable_ = ootNone;
  const int32_t back = insertReturnRecNo_;
  insertReturnRecNo_ = 0;
  if (back > 0 && ZelTableSetRecNo(handle_, back) == back) return;
  if (ZelTableLast(handle_) < 0) outOfTable_ = ootEOT;
}

void TZelDataSet::InternalDelete() {
  cursorAfterPost_ = false;
  if (!canModify_) DatabaseError(data::msg::kDataSetReadOnly, Name());
  TRecordBuffer buffer = ActiveBuffer();
  if (buffer && BufferDeleted(buffer)) RaiseDeleted();
  if (State() == dsEdit) ZelTableEditCancel(handle_);
  const int16_t r = ZelTableDeleteRecord(handle_);
  if (r < 0) ZelRaiseError(sessHdl_, u"Deleting record", r);
  filteredCount_ = -1;
  if (ZelTableGetRowCount(handle_) == 0) outOfTable_ = ootEOT;
}

void TZelDataSet::Post() {
  const bool keys = State() == dsSetKey;
  TDataSet::Post();
  if (keys) EndKeyEditing();
}

void TZelDataSet::Cancel() {
  const bool keys = State() == dsSetKey;
  TDataSet::Cancel();
  if (keys) EndKeyEditing();
}

void TZelDataSet::EndKeyEditing() {
  DataEvent(deCheckBrowseMode);
  SetState(dsBrowse);
  DataEvent(deDataSetChange);
}
