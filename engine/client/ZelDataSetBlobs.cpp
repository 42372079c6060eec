// TZelDataSet: the blob cache and blob streams, linked blob files, the
// relation cache with its link-table writes, and the field classes the
// data set makes.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCallInterfaceRelations.h"
#include "engine/client/ZelDataSet.h"
#include "engine/client/ZelDatabase.h"
#include "engine/foundation/KxUtils.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/foundation/values/ZelData.h"
#include "platform/os/OsCodePage.h"

using namespace zelds;

namespace {


// Reads the little-endian 16-bit word at At and At+1. The caller must already know that both bytes
// exist.
uint16_t Word(const std::vector<uint8_t>& V, size_t At) { return uint16_t(V[At] | (V[At + 1] << 8)); }

// A slot index for a buffer: the first free slot, the list growing when
// every slot is taken.
template <class Slot>
int32_t FreeSlot(std::vector<Slot>& Slots) {
  for (size_t i = 0; i < Slots.size(); ++i)
    if (Slots[i].empty()) return int32_t(i);
  const size_t first = Slots.size();
  // Growing adds kCacheSlots empty slots at once and hands out the first of them. A full list of N
  // slots therefore returns N and leaves the rest for later buffers.
  Slots.resize(first + kCacheSlots);
  return int32_t(first);
}

// Raises the data set error for the field and never returns, so callers use it as a guard before
// indexing.
[[noreturn]] void DamagedBlob(const TField& Field) {
  DatabaseErrorFmt(u"The blob value of field '%s' is damaged", {Field.DisplayName()});
}

// Where a linked value's name ends: after the header word, the length word
// and the name, which must lie inside the value.
size_t LinkedNameEnd(const std::vector<uint8_t>& Value, const TField& Field) {
  if (Value.size() < 4) DamagedBlob(Field);
  // Layout of a linked value: word 0 is the header, word 2 the name length, then the name bytes.
  // For example, {1,0,3,0,'a','b','c'} gives end 7. Fewer than 4 bytes, or a length that runs past
  // the value, raises the damaged-blob error.
  const size_t end = 4 + size_t(Word(Value, 2));
  if (end > Value.size()) DamagedBlob(Field);
  return end;
}

// std::filesystem and std::ifstream get the path as UTF-8.
std::string HostPath(const String& Path) { return os::StringToUtf8(Path); }

}  // namespace

// ---- the blob cache ----------------------------------------------------------------------------

TZelDataSet::TBlobInfo& TZelDataSet::BlobEntry(TRecordBuffer Buffer, const TField& Field) {
  // The slot number lives as 4 raw bytes at blobIndexOffset_ inside the record buffer. A negative
  // or out-of-range number means the buffer has no slot yet, so a free one is taken and written
  // back into the buffer.
  int32_t slot = BufferBlobSlot(Buffer);
  // A buffer may keep its slot number past a close: the slot is filled
  // again either way.
  cacheSlotsTaken_ = true;
  if (slot < 0 || size_t(slot) >= blobCache_.size()) {
    slot = FreeSlot(blobCache_);
    std::memcpy(Buffer + blobIndexOffset_, &slot, 4);
  }
  std::vector<TBlobInfo>& entries = blobCache_[size_t(slot)];
  // The slot's entry list is grown to cover every blob field and at least this field's Offset,
  // which is the index into the list.
  const size_t count = size_t(std::max(BlobFieldCount(), Field.Offset() + 1));
  if (entries.size() < count) entries.resize(count);
  // A negative Offset cannot index the list and is reported as damage.
  if (Field.Offset() < 0) DamagedBlob(Field);
  return entries[size_t(Field.Offset())];
}

// Replaces the cached bytes and marks them loaded, so BlobValue no longer reads the table.
// Modified is not set here; callers that change the value set it themselves.
void TZelDataSet::StoreBlobValue(TRecordBuffer Buffer, const TField& Field, std::vector<uint8_t> Value) {
  TBlobInfo& entry = BlobEntry(Buffer, Field);
  entry.Data = std::move(Value);
  entry.Loaded = true;
}

const std::vector<uint8_t>& TZelDataSet::BlobValue(TRecordBuffer Buffer, const TField& Field) {
  {
    // The cached bytes are returned when present. Otherwise the value is read from the table, a
    // linked value is expanded, and the result is cached. The returned reference points into the
    // cache.
    TBlobInfo& entry = BlobEntry(Buffer, Field);
    if (entry.Loaded) return entry.Data;
  }
  int16_t type = 0;
  std::vector<uint8_t> value = ReadBlobBytes(Buffer, Field, type);
  // Only blob columns carry the 2-byte header. Bit 0 of its low byte marks a linked value, whose
  // stored bytes hold a file name rather than the content.
  if (type == zel::ctBlob && value.size() >= 2 && (value[0] & 1) != 0) {
    // A linked value: the named file's content follows the name.
    const size_t end = LinkedNameEnd(value, Field);
    // Anything after the name is dropped before the file is appended. The cached value then reads:
    // header, length, name, file bytes.
    value.resize(end);
    const AnsiString name(reinterpret_cast<const char*>(value.data()) + 4, end - 4);
    // With MustExist true, LinkedFilePath raises an error for a missing file or one outside the
    // database directory.
    const String path = LinkedFilePath(os::AnsiToString(name), true);
    std::ifstream in(HostPath(path), std::ios::binary);
    if (!in) DatabaseErrorFmt(u"Linked blob file \"%s\" does not exist.", {path});
    value.insert(value.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  StoreBlobValue(Buffer, Field, std::move(value));
  // The entry is looked up again instead of reusing the reference taken before the read.
  return BlobEntry(Buffer, Field).Data;
}

std::vector<uint8_t> TZelDataSet::ReadBlobBytes(TRecordBuffer Buffer, const TField& Field, int16_t& ColumnType) {
  // The column type is returned through ColumnType. Memo and wide memo values come back as raw
  // bytes. Other blobs get the 16-bit blob type as a little-endian prefix, so a 5-byte blob of
  // type 3 becomes {3,0, five data bytes}. A zero size gives an empty vector with no prefix.
  const int16_t no = int16_t(Field.FieldNo());
  ColumnType = ZelTableGetDataType(handle_, no);
  // The cursor reads the buffer's record and goes back where it stood; a
  // new record is the cursor's own.
  const int32_t recNo = BufferRecordNo(Buffer);
  const int32_t here = ZelTableGetRecNo(handle_);
  // A record number of 0 or less marks a buffer without a stored record; the cursor is then read
  // where it stands.
  const bool move = recNo > 0 && here != recNo;
  // Back restores the cursor in its destructor, so the position comes back on every exit,
  // including the errors raised below. If the old record cannot be reached again, CursorPosChanged
  // tells the data set.
  struct Back {
    TZelDataSet& Ds;
    bool Moved;
    int32_t Here;
    ~Back() {
      if (Moved && ZelTableSetRecNo(Ds.handle_, Here) != Here) Ds.CursorPosChanged();
    }
  } back{*this, move, here};
  if (move && ZelTableSetRecNo(handle_, recNo) != recNo) ZelRaiseError(sessHdl_, u"Reading blob", -11);
  int16_t blobType = 0;
  const int32_t size = ZelTableInitGetBlob(handle_, no, -1, blobType);
  // Negative sizes are error codes and are passed on to ZelRaiseError.
  if (size < 0) ZelRaiseError(sessHdl_, u"Reading blob", int16_t(size));
  std::vector<uint8_t> value;
  if (size == 0) return value;
  if (ColumnType == zel::ctMemo || ColumnType == zel::ctWideMemo) {
    value.resize(size_t(size));
    const int16_t r = ZelTablePerformGetBlob(handle_, value.data(), size);
    if (r < 0) ZelRaiseError(sessHdl_, u"Reading memo", r);
    return value;
  }
  value.resize(size_t(size) + 2);
  value[0] = uint8_t(blobType & 0xFF);
  value[1] = uint8_t((blobType >> 8) & 0xFF);
  const int16_t r = ZelTablePerformGetBlob(handle_, value.data() + 2, size);
  if (r < 0) ZelRaiseError(sessHdl_, u"Reading blob", r);
  return value;
}

void TZelDataSet::WriteBlobBytes(TRecordBuffer Buffer, const TField& Field, int64_t Position, const void* Data,
                                 int64_t Count) {
  // Writes Count bytes at Position and resizes the value to end exactly at Position+Count, so
  // bytes past the write are dropped. For example, a 10-byte value with 3 bytes written at 2
  // becomes 5 bytes. The entry is marked loaded but not modified.
  TBlobInfo& entry = BlobEntry(Buffer, Field);
  entry.Data.resize(size_t(Position + Count));
  entry.Loaded = true;
  if (Count > 0) std::memcpy(entry.Data.data() + Position, Data, size_t(Count));
}

void TZelDataSet::WriteBlobs(TRecordBuffer Buffer) {
  // Pushes every modified cached blob of the buffer's slot to the table. Each Modified flag is
  // cleared only after its own write succeeds, so an error leaves that entry and later ones
  // marked. A buffer without a slot has nothing to write.
  const int32_t slot = BufferBlobSlot(Buffer);
  if (slot < 0 || size_t(slot) >= blobCache_.size()) return;
  std::vector<TBlobInfo>& entries = blobCache_[size_t(slot)];
  for (int i = 0; i < FieldCount(); ++i) {
    TField& field = Fields(i);
    // Skipped: non-blob fields, fields without a table column (FieldNo 0 or less), and fields
    // whose entry was never created in this slot.
    if (!field.IsBlob() || field.FieldNo() <= 0 || size_t(field.Offset()) >= entries.size()) continue;
    TBlobInfo& entry = entries[size_t(field.Offset())];
    if (!entry.Modified) continue;
    const zelds::TZelDataType type = FieldDataTypeZel(field);
    if (type != dtMemo && type != dtBlob && type != dtWideMemo) continue;
    // Wide memo data is UTF-16 at two bytes per character, so an odd byte count cannot be stored.
    if (type == dtWideMemo && entry.Data.size() % 2 != 0)
      DatabaseErrorFmt(u"Wide memo \"%s\" is invalid, must have even number of bytes.",
                       {field.Name().empty() ? field.FieldName() : field.Name()});
    // The table call takes an int32 length, so a larger value is refused as damaged.
    if (entry.Data.size() > size_t(std::numeric_limits<int32_t>::max())) DamagedBlob(field);
    const int16_t r =
        ZelTableSetBlob(handle_, int16_t(field.FieldNo()), entry.Data.data(), int32_t(entry.Data.size()));
    if (r < 0) ZelRaiseError(sessHdl_, u"Writing blob", r);
    entry.Modified = false;
  }
}

std::unique_ptr<TStream> TZelDataSet::CreateBlobStream(TField& Field, TBlobStreamMode Mode) {
  // Writable streams need the data set in a write state; read streams do not.
  if (Mode != bmRead) CheckWriteState();
  return std::make_unique<TZelBlobStream>(Field, Mode);
}

// ---- linked blobs ------------------------------------------------------------------------------

String TZelDataSet::LinkBaseDirectory() {
  // A single-file database keeps linked files in the directory of its Location file. Other kinds
  // use Location itself as the directory. Without a database, the data set's database name is
  // used.
  if (database_) {
    const String location = database_->Location();
    return database_->DatabaseType() == zelds::dbtSingleFile ? ExtractFileDirCompat(location) : location;
  }
  return databaseName_;
}

String TZelDataSet::LinkedFilePath(const String& Name, bool MustExist) {
  namespace fs = std::filesystem;
  // Resolves Name against the database directory and returns the canonical path. Backslashes
  // become slashes first, so stored names resolve the same on each host.
  String base = LinkBaseDirectory();
  if (base.empty()) base = u".";
  String name = Name;
  for (char16_t& c : name)
    if (c == u'\\') c = u'/';
  const String full = ExpandRelativePath(base, name);
  // Table content names the file: it must stay inside the database
  // directory, symbolic links followed.
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(fs::path(HostPath(base)), ec);
  const fs::path file = fs::weakly_canonical(fs::path(HostPath(full)), ec);
  // lexically_relative gives an empty path when no relative form exists, and one starting with
  // ".." when the file lies above root. Both are rejected, as are an absolute result and any
  // filesystem error. For example, base /db with name ../x.bin gives ../x.bin and is refused.
  const fs::path inside = file.lexically_relative(root);
  if (ec || inside.empty() || *inside.begin() == ".." || inside.is_absolute())
    DatabaseErrorFmt(u"Linked blob file \"%s\" lies outside the database directory", {full});
  // is_regular_file also refuses directories.
  if (MustExist && !fs::is_regular_file(file, ec))
    DatabaseErrorFmt(u"Linked blob file \"%s\" does not exist.", {full});
  return os::Utf8ToString(file.string());
}

void TZelDataSet::LinkBlob(TField& Field, const String& FileName) {
  namespace fs = std::filesystem;
  // Turns the field's value into a link and does not read the file. The stored value is header
  // word 1 (linked, bit 0 set), a 2-byte length, then the path relative to the database directory
  // with forward slashes, in the ANSI code page. For example, "pics/a.png" becomes {1,0,10,0}
  // followed by the 10 name bytes.
  if (FileName.empty()) DatabaseError(u"Blob file name to link must not be empty");
  if (State() != dsEdit && State() != dsInsert) DatabaseError(data::msg::kNotEditing, Name());
  String base = LinkBaseDirectory();
  if (base.empty()) base = u".";
  // MustExist is false, so a file that does not exist yet can be linked; the directory check still
  // applies.
  const String path = LinkedFilePath(IsAbsolutePath(FileName) ? FileName : FileName, false);
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(fs::path(HostPath(base)), ec);
  const AnsiString relative =
      os::StringToAnsi(os::Utf8ToString(fs::path(HostPath(path)).lexically_relative(root).generic_string()));
  // The length must fit the 16-bit length word.
  if (relative.size() > 0xFFFF) DatabaseError(u"Blob file name to link is too long");
  std::vector<uint8_t> value{1, 0, uint8_t(relative.size() & 0xFF), uint8_t(relative.size() >> 8)};
  value.insert(value.end(), relative.begin(), relative.end());
  TRecordBuffer buffer = ActiveBuffer();
  StoreBlobValue(buffer, Field, std::move(value));
  // Both the cache entry and the field are marked modified so WriteBlobs stores the link, and then
  // a field change event is raised.
  BlobEntry(buffer, Field).Modified = true;
  if (auto* blob = dynamic_cast<TBlobField*>(&Field)) blob->SetModified(true);
  DataEvent(deFieldChange, &Field);
}

String TZelDataSet::GetLinkedBlobFileName(TField& Field) {
  // Returns the linked file name of the active record's blob field. It returns an empty string for
  // other types, when there is no active buffer, or for an embedded value. A value not yet cached
  // is read from the table without being cached.
  TRecordBuffer buffer = ActiveBuffer();
  if (!buffer || FieldDataTypeZel(Field) != dtBlob) return String();
  std::vector<uint8_t> raw;
  TBlobInfo& entry = BlobEntry(buffer, Field);
  if (entry.Loaded) {
    raw = entry.Data;
  } else {
    int16_t type = 0;
    raw = ReadBlobBytes(buffer, Field, type);
  }
  // A value of 4 bytes or fewer cannot hold a name.
  if (raw.size() <= 4 || (raw[0] & 1) == 0) return String();
  const size_t end = LinkedNameEnd(raw, Field);
  return os::AnsiToString(std::string_view(reinterpret_cast<const char*>(raw.data()) + 4, end - 4));
}

// ---- the stream --------------------------------------------------------------------------------

TZelBlobStream::TZelBlobStream(TField& Field, TBlobStreamMode Mode) : field_(Field) {
  // A field of another data set leaves the stream closed as well.
  dataSet_ = dynamic_cast<TZelDataSet*>(Field.DataSet());
  if (!dataSet_) return;
  buffer_ = dataSet_->CurrentRecordBuffer();
  // Without a record the stream stays closed: reads give nothing.
  if (!buffer_) return;
  isBlob_ = dataSet_->FieldDataTypeZel(Field) == dtBlob;
  if (Mode != bmRead) {
    // Checked before the value is emptied, which a refused stream must keep.
    if (Field.ReadOnly()) DatabaseErrorFmt(data::msg::kFieldReadOnly, {Field.DisplayName()});
    if (dataSet_->State() != dsEdit && dataSet_->State() != dsInsert)
      DatabaseError(data::msg::kNotEditing, dataSet_->Name());
    // A writable stream starts from an empty value, so writing replaces the whole content. It
    // counts as embedded with an unknown format until Write puts the header in.
    embedded_ = true;
    format_ = tbfUnknown;
    dataSet_->StoreBlobValue(buffer_, Field, {});
    readOnly_ = false;
    modified_ = true;
  } else {
    const std::vector<uint8_t>& value = dataSet_->BlobValue(buffer_, Field);
    if (isBlob_ && !value.empty()) {
      if (value.size() < 2) DamagedBlob(Field);
      // An even header means embedded data and an odd one a linked name. The format is
      // (header+1)/2, and numbers above tbfPNG become tbfUnknown. For example, header 4 is
      // embedded with format 2, and header 3 is linked with format 2.
      const uint16_t header = Word(value, 0);
      embedded_ = header % 2 == 0;
      const int format = (header + 1) / 2;
      format_ = format <= tbfPNG ? TZelBlobFormat(format) : tbfUnknown;
      // Reading starts after the header word or after the linked name, so the stream shows only
      // the content.
      startPos_ = embedded_ ? 2 : int64_t(LinkedNameEnd(value, Field));
    }
    position_ = startPos_;
    readOnly_ = true;
  }
  opened_ = true;
}

TZelBlobStream::~TZelBlobStream() {
  // Only a stream that changed something reports: the field and the cache entry are marked
  // modified and a field change event is raised. Exceptions go to the OS handler because a
  // destructor must not throw.
  if (!opened_ || !modified_) return;
  try {
    if (auto* blob = dynamic_cast<TBlobField*>(&field_)) blob->SetModified(true);
    dataSet_->BlobEntry(buffer_, field_).Modified = true;
    dataSet_->DataEvent(deFieldChange, &field_);
  } catch (...) {
    os::HandleCurrentException();
  }
}

// Each call goes through BlobValue, which loads the value on first use.
const std::vector<uint8_t>& TZelBlobStream::Value() const { return dataSet_->BlobValue(buffer_, field_); }

// The size counts every stored byte, header and linked name included.
int64_t TZelBlobStream::GetSize() { return opened_ ? int64_t(Value().size()) : 0; }

int64_t TZelBlobStream::Read(void* Buffer, int64_t Count) {
  if (!opened_ || Count <= 0) return 0;
  const std::vector<uint8_t>& value = Value();
  const int64_t size = int64_t(value.size());
  // Nothing before the data (a header or a linked name) or past its end.
  if (position_ < startPos_ || position_ >= size) return 0;
  const int64_t n = std::min(Count, size - position_);
  std::memcpy(Buffer, value.data() + position_, size_t(n));
  position_ += n;
  return n;
}

int64_t TZelBlobStream::Write(const void* Buffer, int64_t Count) {
  if (!opened_ || readOnly_ || Count <= 0) return 0;
  // Writes may not start inside the header or name area.
  if (position_ < startPos_ || position_ < 0)
    DatabaseErrorFmt(u"Cannot write before the data of blob field '%s'", {field_.DisplayName()});
  // The first write of a blob at position 0 puts in the header word: 2*format-1, plus 1 when
  // embedded, which is the reverse of the constructor's decoding. Format 2 embedded gives 4. Data
  // then follows at 2.
  if (position_ == 0 && isBlob_) {
    const int header = 2 * int(format_) - 1 + (embedded_ ? 1 : 0);
    const uint8_t word[2] = {uint8_t(header & 0xFF), uint8_t((header >> 8) & 0xFF)};
    dataSet_->WriteBlobBytes(buffer_, field_, 0, word, 2);
    position_ = 2;
  }
  // The limit matches the int32 length that WriteBlobs hands to the table.
  if (position_ + Count > std::numeric_limits<int32_t>::max())
    DatabaseErrorFmt(u"The blob value of field '%s' is too large", {field_.DisplayName()});
  dataSet_->WriteBlobBytes(buffer_, field_, position_, Buffer, Count);
  position_ += Count;
  modified_ = true;
  // The field and entry are marked modified at each write, not only when the stream closes.
  if (auto* blob = dynamic_cast<TBlobField*>(&field_)) blob->SetModified(true);
  dataSet_->BlobEntry(buffer_, field_).Modified = true;
  return Count;
}

int64_t TZelBlobStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // Offsets from the beginning count from the data start and offsets from the end from the full
  // stored size. The result is relative to the data start. For example, an embedded blob with 8
  // data bytes stores 10, so Seek(0, soEnd) sets position 10 and returns 8. No range check is made
  // here; Read and Write deal with out-of-range positions.
  switch (Origin) {
    case soBeginning:
      position_ = startPos_ + Offset;
      break;
    case soCurrent:
      position_ += Offset;
      break;
    case soEnd:
      position_ = GetSize() + Offset;
      break;
  }
  return position_ - startPos_;
}

int TZelBlobStream::ReadWideString(String& Buffer, int64_t Count) {
  // Copies up to Count bytes from the start of the value, not from the stream position, as UTF-16
  // units. An odd byte count rounds up: 5 bytes give 3 characters, the last holding one copied
  // byte and a zero. The character count is returned.
  Buffer.clear();
  if (!opened_ || Count <= 0) return 0;
  const std::vector<uint8_t>& value = Value();
  const size_t bytes = size_t(std::min<int64_t>(Count, int64_t(value.size())));
  const size_t chars = (bytes + 1) / 2;
  Buffer.assign(chars, u'\0');
  if (bytes > 0) std::memcpy(Buffer.data(), value.data(), bytes);
  return int(chars);
}

// ---- relations ---------------------------------------------------------------------------------

void TRelations::Clear() {
  // Each item is reset but the list keeps its length, so indexes stay valid.
  for (auto& item : items_) item.reset();
}

String TRelations::Text() const {
  // Joins by '/' the indications of items with a positive NewRecordId, for example "A/C" when the
  // middle item is unlinked.
  String text;
  for (const auto& item : items_) {
    if (!item || item->NewRecordId <= 0 || item->Indication.empty()) continue;
    if (!text.empty()) text += u'/';
    text += item->Indication;
  }
  return text;
}

void TRelations::RemoveAllLinks() {
  // Only NewRecordId is cleared; OldRecordId remains, so WriteRelationLinks can still remove the
  // stored link.
  for (auto& item : items_)
    if (item) item->NewRecordId = 0;
}

void TRelations::SetLink(int Index, int32_t RecordId, const String& Indication) {
  // Grows the list to include Index and creates the item on demand; a negative Index is ignored.
  if (Index < 0) return;
  if (size_t(Index) >= items_.size()) items_.resize(size_t(Index) + 1);
  auto& item = items_[size_t(Index)];
  if (!item) item = std::make_unique<TRelation>();
  item->NewRecordId = RecordId;
  item->Indication = Indication;
}

namespace {

// The indication of a linked record through a cursor's link column.
String LinkIndication(int16_t Table, int16_t FieldNo, int32_t Id, int16_t SessHdl) {
  // The extra element leaves room for the terminator written below.
  char16_t text[kLinkTextLen + 1] = {};
  const int16_t r = ZelTableGetLinkInfo1(Table, FieldNo, Id, text, kLinkTextLen);
  // When there is no indication text, the id in parentheses stands in, for example "(42)".
  if (r == kNoLinkInfo) return u"(" + os::IntToStr(Id) + u")";
  if (r < 0) ZelRaiseError(SessHdl, u"Reading Data", r);
  text[kLinkTextLen] = 0;
  return text;
}

// A cursor on a relation column's link table, limited to one record's
// links, deleted when it goes.
struct RelTable {
  int16_t Handle;
  RelTable(int16_t Table, const uint8_t* Record, int32_t Size, const String& Column, int16_t SessHdl)
      : Handle(ZelTableCreateRelTable(Table, Record, Size, Column.c_str())) {
    // A zero handle carries no error code, so -10 is reported for it.
    if (Handle <= 0) ZelRaiseError(SessHdl, u"Creating access to relations", Handle < 0 ? Handle : int16_t(-10));
  }
  // The cursor is deleted when the object leaves scope, also when an exception passes. Copying is
  // disabled so the handle is deleted only once.
  ~RelTable() { ZelTableDelete(Handle); }
  RelTable(const RelTable&) = delete;
  RelTable& operator=(const RelTable&) = delete;
};

}  // namespace

TRelations& TZelDataSet::FieldRelations(TRecordBuffer Buffer, int FieldNo) {
  // Works like BlobEntry, using the relation slot at relationIndexOffset_. FieldNo counts from 1,
  // indexes the list at FieldNo-1, and the list grows with ten spare entries. A field's links are
  // loaded from its link table once and then served from the cache.
  int32_t slot = BufferRelationSlot(Buffer);
  // A buffer may keep its slot number past a close: the slot is filled
  // again either way.
  cacheSlotsTaken_ = true;
  if (slot < 0 || size_t(slot) >= relationCache_.size()) {
    slot = FreeSlot(relationCache_);
    std::memcpy(Buffer + relationIndexOffset_, &slot, 4);
  }
  auto& entries = relationCache_[size_t(slot)];
  if (entries.size() < size_t(FieldNo)) entries.resize(size_t(FieldNo) + 10);
  std::unique_ptr<TRelations>& relations = entries[size_t(FieldNo - 1)];
  if (relations) return *relations;
  auto loaded = std::make_unique<TRelations>();
  const TColumnLayout& column = columns_[size_t(FieldNo - 1)];
  RelTable links(handle_, Buffer, recordSize_, column.Name, sessHdl_);
  TZelFieldSpec spec;
  // Field 2 of the link table holds the linked record's id. Its spec gives the position, size, and
  // null flag used below.
  ZelCheckResult(ZelTableGetFieldSpec(links.Handle, 2, &spec, int32_t(sizeof spec)), sessHdl_,
                 u"Creating access to relations");
  // At least 8 bytes are allocated even if the reported record size is smaller.
  std::vector<uint8_t> record(size_t(std::max<int16_t>(ZelTableGetRecordSize(links.Handle), 8)));
  int index = 0;
  // Iteration stops when a move fails or a record cannot be read.
  for (int32_t r = ZelTableFirst(links.Handle); r >= 0; r = ZelTableMoveBy(links.Handle, 1)) {
    if (ZelTableGetRecord(links.Handle, record.data(), int32_t(record.size())) < 0) break;
    int32_t id = 0;
    ReadFieldInt32(record.data(), spec.InternalPosition, std::min<int32_t>(spec.InternalSize, int32_t(record.size())),
                   id, ZelTableGetRltnVersion(links.Handle), (spec.Options & 0x08) != 0);
    loaded->SetLink(index, id, LinkIndication(links.Handle, 2, id, sessHdl_));
    // Loaded links start with OldRecordId equal to NewRecordId, so only later changes are written
    // back.
    loaded->Items(index)->OldRecordId = id;
    ++index;
  }
  relations = std::move(loaded);
  return *relations;
}

bool TZelDataSet::ReadRelationText(TRecordBuffer Buffer, int FieldNo, const TField& Field, void* Out) {
  // Returns false when no record is linked. With Out given, at most kRelationTextLen characters
  // are written, and no more than DataSize allows after one terminator. For example, DataSize 42
  // allows 20 characters and then a zero.
  const String text = FieldRelations(Buffer, FieldNo).Text();
  if (text.empty()) return false;
  if (Out) {
    const size_t n = std::min<size_t>(text.size(), size_t(std::min(kRelationTextLen, Field.DataSize() / 2 - 1)));
    auto* out = static_cast<char16_t*>(Out);
    std::memcpy(out, text.data(), n * 2);
    out[n] = 0;
  }
  return true;
}

void TZelDataSet::WriteRelationText(TRecordBuffer Buffer, int FieldNo, const String& Text) {
  // Replaces the links with the records named in Text, split on '/'; empty pieces, as in "A//B",
  // are skipped. The old ids stay in the items, so WriteRelationLinks can remove links that are
  // gone.
  TRelations& relations = FieldRelations(Buffer, FieldNo);
  relations.RemoveAllLinks();
  int index = 0;
  size_t start = 0;
  while (start < Text.size()) {
    size_t end = Text.find(u'/', start);
    if (end == String::npos) end = Text.size();
    const String piece = Text.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    bool cancel = false;
    const int32_t id = ResolveLinkText(FieldNo, piece, String(), cancel);
    // An entry that cannot be resolved ends the list, without an error.
    if (cancel) break;
    relations.SetLink(index++, id, LinkIndication(handle_, int16_t(FieldNo), id, sessHdl_));
  }
}

void TZelDataSet::WriteRelationLinks(TRecordBuffer Buffer) {
  // Writes each changed link of the relation columns that were loaded into the cache; columns
  // never loaded are left untouched.
  const int32_t slot = BufferRelationSlot(Buffer);
  if (slot < 0 || size_t(slot) >= relationCache_.size()) return;
  auto& entries = relationCache_[size_t(slot)];
  // The record's own id: its (last) automatic number.
  int32_t own = 0;
  for (const TColumnLayout& c : columns_)
    if (c.Type == dtAutoInc) ReadFieldInt32(Buffer, c.Position, c.Size, own, tableLevel_, c.NullByte);
  for (size_t i = 0; i < entries.size() && i < columns_.size(); ++i) {
    if (!entries[i] || columns_[i].Type != dtRelation) continue;
    TRelations& relations = *entries[i];
    RelTable links(handle_, Buffer, recordSize_, columns_[i].Name, sessHdl_);
    for (int k = 0; k < relations.Count(); ++k) {
      TRelation* item = relations.Items(k);
      // Pairs with equal old and new ids, or with both 0 or less, need no write. After a write the
      // new id becomes the old one.
      if (!item || item->OldRecordId == item->NewRecordId) continue;
      if (item->OldRecordId <= 0 && item->NewRecordId <= 0) continue;
      const int16_t r = ZelTableChangeRelEntry(links.Handle, own, item->OldRecordId, item->NewRecordId);
      if (r < 0) ZelRaiseError(sessHdl_, u"Writing relation links", r);
      item->OldRecordId = item->NewRecordId;
    }
  }
}

// ---- field classes -----------------------------------------------------------------------------

namespace {
TZelDataSet* LinkDataSet(const TField& Field) {
  // Returns the data set only for link-type fields; other fields get nullptr and keep the base
  // class behaviour.
  auto* ds = dynamic_cast<TZelDataSet*>(Field.DataSet());
  return ds && ds->FieldDataTypeZel(Field) == dtLink ? ds : nullptr;
}
}  // namespace

int32_t TZelStringField::GetAsInteger() const {
  // For link fields the integer comes from the data set's GetLinkData rather than the base string
  // conversion; SetAsInteger mirrors this.
  if (TZelDataSet* ds = LinkDataSet(*this)) return ds->GetLinkData(*this);
  return TStringField::GetAsInteger();
}
void TZelStringField::SetAsInteger(int32_t Value) {
  if (TZelDataSet* ds = LinkDataSet(*this)) return ds->SetLinkData(*this, Value);
  TStringField::SetAsInteger(Value);
}
int32_t TZelWideStringField::GetAsInteger() const {
  if (TZelDataSet* ds = LinkDataSet(*this)) return ds->GetLinkData(*this);
  return TWideStringField::GetAsInteger();
}
void TZelWideStringField::SetAsInteger(int32_t Value) {
  if (TZelDataSet* ds = LinkDataSet(*this)) return ds->SetLinkData(*this, Value);
  TWideStringField::SetAsInteger(Value);
}

// Any variant is converted with AsInt64 before it is stored.
void TZelLargeIntField::SetVarValue(const Variant& Value) { SetAsLargeInt(Value.AsInt64()); }

bool TZelBlobField::WideMemo() const {
  // True only for fields of a TZelDataSet whose column is a wide memo.
  auto* ds = dynamic_cast<TZelDataSet*>(DataSet());
  return ds && ds->FieldDataTypeZel(*this) == dtWideMemo;
}

String TZelBlobField::GetAsString() const { return WideMemo() ? GetAsWideString() : TBlobField::GetAsString(); }

void TZelBlobField::SetAsString(const String& Value) {
  if (WideMemo())
    SetAsWideString(Value);
  else
    TBlobField::SetAsString(Value);
}

String TZelBlobField::GetAsWideString() const {
  std::unique_ptr<TStream> stream = OpenStream(bmRead);
  // Through a TZelBlobStream the UTF-16 bytes are read directly; any other stream type falls back
  // to the base conversion.
  auto* blob = dynamic_cast<TZelBlobStream*>(stream.get());
  if (!blob) return TBlobField::GetAsWideString();
  String text;
  blob->ReadWideString(text, blob->Size());
  return text;
}

void TZelBlobField::SetAsWideString(const String& Value) {
  // Opening for writing empties the value, so an empty Value leaves an empty blob. Resetting the
  // stream runs its destructor, which raises the field change event before the method returns.
  std::unique_ptr<TStream> stream = OpenStream(bmWrite);
  if (!Value.empty()) stream->WriteBuffer(Value.data(), int64_t(Value.size() * 2));
  SetModified(true);
  stream.reset();
}

Variant TZelBlobField::GetAsVariant() const {
  if (IsNull()) return Variant::Null();
  return Variant(WideMemo() ? GetAsWideString() : GetAsString());
}

void TZelBlobField::SetVarValue(const Variant& Value) {
  // The framework has one string kind: every string goes through AsWideString.
  if (Value.VarType() == varString)
    SetAsWideString(Value.AsString());
  else
    TBlobField::SetVarValue(Value);
}
