// A small data set over a vector of rows, for the framework's tests. It does
// what an engine data set does, the simple way: rows are record images in the
// native forms of Fields.h, the cursor is an index (-1 before the first row,
// the row count after the last), bookmarks are 4-byte row ids, blob columns
// live beside the image and reach fields through streams. It logs the
// framework's calls so tests can check which overrides ran.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/data/DataSet.h"
#include "platform/data/DataSource.h"
#include "platform/data/DataText.h"
#include "platform/os/OsCodePage.h"

namespace memds {

// Describes one column. `size` is the length of string and byte types. `required` is passed to the
// field def, and `readOnly` becomes faReadOnly.
struct Column {
  String name;
  TFieldType type;
  int size = 0;
  bool required = false;
  bool readOnly = false;
};

// Gives the byte count of a value in the record image, not counting the one-byte null flag in
// front of it. Blobs and unlisted types give 0 because they take no room in the image. Example: a
// string of size 10 gives 11, and a wide string of size 5 gives 12.
inline int NativeSize(TFieldType type, int size) {
  switch (type) {
    case ftString:
    case ftFixedChar: return size + 1;
    case ftWideString:
    case ftFixedWideChar: return (size + 1) * 2;
    case ftGuid: return 39;
    case ftSmallint:
    case ftWord:
    case ftBoolean: return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime: return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
    case ftTimeStamp: return 8;
    case ftBytes: return size;
    case ftVarBytes: return size + 2;
    default: return 0;
  }
}

// Encodes a value in a column's native form (the contract of Fields.h).
inline std::vector<uint8_t> Encode(const Column& c, const Variant& v) {
  // The output is zero-filled, so text that is cut still ends in a terminator: the ANSI copy
  // leaves the last byte free and the wide copy the last two. Example: size 5 with "abcdefgh"
  // copies 5 bytes plus the zero.
  std::vector<uint8_t> out(size_t(NativeSize(c.type, c.size)), 0);
  // Copies a scalar's bytes to the front of the output; NativeSize already gives at least
  // sizeof(x) for every type passed to it.
  auto put = [&](const auto& x) { std::memcpy(out.data(), &x, sizeof(x)); };
  switch (c.type) {
    case ftString:
    case ftFixedChar:
    case ftGuid: {
      AnsiString a = os::StringToAnsi(v.AsString());
      std::memcpy(out.data(), a.data(), std::min(a.size(), out.size() - 1));
      break;
    }
    case ftWideString: {
      String s = v.AsString();
      std::memcpy(out.data(), s.data(), std::min(s.size() * 2, out.size() - 2));
      break;
    }
    case ftSmallint: put(int16_t(v.AsInteger())); break;
    case ftWord: put(uint16_t(v.AsInteger())); break;
    case ftBoolean: put(int16_t(v.AsBoolean() ? 1 : 0)); break;
    case ftInteger:
    case ftAutoInc: put(int32_t(v.AsInteger())); break;
    case ftLargeint: put(int64_t(v.AsInt64())); break;
    case ftFloat:
    case ftCurrency: put(v.AsDouble()); break;
    // The same forms the fields use: a day number for dates, milliseconds since midnight for
    // times, and a double of milliseconds for date-times.
    case ftDate: put(int32_t(DateTimeToTimeStamp(v.AsDateTime()).Date)); break;
    case ftTime: put(int32_t(DateTimeToTimeStamp(v.AsDateTime()).Time)); break;
    case ftDateTime:
    case ftTimeStamp: put(TimeStampToMSecs(DateTimeToTimeStamp(v.AsDateTime()))); break;
    // Bytes, VarBytes and other types stay all zero.
    default: break;
  }
  return out;
}

class TMemDataSet;

// A stream over one blob value of one record buffer.
class MemBlobStream : public TStream {
 public:
  MemBlobStream(TDataSet& ds, TField& field, std::vector<uint8_t>* data, TBlobStreamMode mode)
      : ds_(ds), field_(field), data_(data), write_(mode != bmRead) {
    if (write_ && data_) {
      data_->clear();
      wrote_ = true;  // opening for writing replaces the value
    }
  }
  // Marks the field modified and sends the field-change event only once the stream is done, so
  // listeners see the whole new value. An exception cannot be let out of a destructor, so it goes
  // to HandleCurrentException.
  ~MemBlobStream() override {
    if (!wrote_) return;
    try {
      static_cast<TBlobField&>(field_).SetModified(true);
      ds_.DataEvent(deFieldChange, &field_);
    } catch (...) {
      os::HandleCurrentException();
    }
  }
  int64_t Read(void* buffer, int64_t count) override {
    // Returns 0 at the end, and also when a Seek has put the position past the end.
    if (!data_ || count <= 0 || pos_ >= int64_t(data_->size())) return 0;
    int64_t n = std::min<int64_t>(count, int64_t(data_->size()) - pos_);
    std::memcpy(buffer, data_->data() + pos_, size_t(n));
    pos_ += n;
    return n;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (!data_ || !write_ || count <= 0) return 0;
    // Writing past the end grows the vector and zero-fills any gap: with size 2, position 5 and a
    // 1-byte write, the size becomes 6 and bytes 2 to 4 are zero.
    if (pos_ + count > int64_t(data_->size())) data_->resize(size_t(pos_ + count));
    std::memcpy(data_->data() + pos_, buffer, size_t(count));
    pos_ += count;
    wrote_ = true;
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t size = data_ ? int64_t(data_->size()) : 0;
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : size;
    // Negative results are clamped to 0. Positions past the end are allowed, and Write fills them
    // in.
    pos_ = std::max<int64_t>(0, base + offset);
    return pos_;
  }

 private:
  TDataSet& ds_;
  TField& field_;
  // Points into the extras_ entry of a record buffer, so the stream must not outlive that buffer;
  // FreeRecordBuffer erases the entry.
  std::vector<uint8_t>* data_;
  bool write_;
  bool wrote_ = false;
  int64_t pos_ = 0;
};

class TMemDataSet : public TDataSet {
 public:
  explicit TMemDataSet(std::vector<Column> columns, String name = u"Mem",
                       TComponent* owner = nullptr)
      : TDataSet(owner), columns_(std::move(columns)) {
    // The name appears in error messages, such as "People: Lookup information ...".
    SetName(name);
  }
  ~TMemDataSet() override { CloseOnDestroy(); }

  // Adds a row of column values (Null or Empty for none); works open or closed
  // (an open data set sees it at its next fetch).
  void AddRow(const std::vector<Variant>& values) {
    Row row;
    row.id = nextId_++;
    // The layout is built here so that offsets are valid even before the first Open.
    BuildLayout();
    row.image.assign(size_t(recordSize_), 0);
    row.blobs.resize(columns_.size());
    for (size_t c = 0; c < columns_.size() && c < values.size(); ++c) {
      const Variant& v = values[c];
      // Skipped values keep a zero flag byte, which makes them null.
      if (VarIsClear(v)) continue;
      // Blob values go beside the image: a wide memo as UTF-16 with the low byte first, other blob
      // types as ANSI text in the process code page.
      if (IsBlobFieldType(columns_[c].type)) {
        String s = v.AsString();
        if (columns_[c].type == ftWideMemo) {
          for (char16_t ch : s) {
            row.blobs[c].push_back(uint8_t(ch & 0xFF));
            row.blobs[c].push_back(uint8_t(ch >> 8));
          }
        } else {
          AnsiString a = os::StringToAnsi(s);
          row.blobs[c].assign(a.begin(), a.end());
        }
        continue;
      }
      std::vector<uint8_t> bytes = Encode(columns_[c], v);
      // The flag byte comes first and marks the value non-null; the native bytes follow it.
      row.image[size_t(offsets_[c])] = 1;
      std::memcpy(row.image.data() + offsets_[c] + 1, bytes.data(), bytes.size());
    }
    // The AutoInc value is always the row id and overrides any value given, so the third row added
    // gets 3.
    if (autoIncColumn_ >= 0) {
      int32_t id = row.id;
      row.image[size_t(offsets_[size_t(autoIncColumn_)])] = 1;
      std::memcpy(row.image.data() + offsets_[size_t(autoIncColumn_)] + 1, &id, 4);
    }
    rows_.push_back(std::move(row));
  }

  int RowCount() const { return int(rows_.size()); }
  // The overrides the framework called, in order.
  const std::vector<String>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  int CallCount(const String& name) const {
    return int(std::count(calls_.begin(), calls_.end(), name));
  }

  // Test hooks.
  std::function<void()> OnInternalPost;  // throw to make a post fail
  std::function<void()> OnInternalEdit;
  std::function<void()> OnInternalDelete;
  int UniqueColumn = -1;  // posts refuse a duplicate value in this column
  bool ReadOnlyTable = false;

  // Searching without moving, as an engine data set does through its cursor.
  bool Locate(std::u16string_view keyFields, const Variant& keyValues,
              TLocateOptions options) override {
    // Scan leaves the ring and cursor alone, so a miss returns false without any scroll events. A
    // hit fires the scroll events around the move and resynchronises with the found row in the
    // centre.
    CheckBrowseMode();
    int found = Scan(keyFields, keyValues, options, nullptr, nullptr);
    if (found < 0) return false;
    DoBeforeScroll();
    cursor_ = found;
    Resync({rmExact, rmCenter});
    DoAfterScroll();
    return true;
  }

  Variant Lookup(std::u16string_view keyFields, const Variant& keyValues,
                 std::u16string_view resultFields) override {
    // Stays Null when no row matches, which is how a lookup key without a match ends up null.
    Variant result = Variant::Null();
    Scan(keyFields, keyValues, {}, &resultFields, &result);
    return result;
  }

  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override {
    // Write modes are refused outside edit and insert states; only reading works while browsing.
    if (mode != bmRead && State() != dsEdit && State() != dsInsert)
      DatabaseError(data::msg::kNotEditing, Name());
    TRecordBuffer rec = StateBuffer();
    std::vector<uint8_t>* data = nullptr;
    // A calculated field, or a state with no buffer, gets no vector. A data field's column index
    // is its field number minus 1.
    if (rec && field.FieldNo() > 0) data = &extras_[rec][size_t(field.FieldNo() - 1)];
    return std::make_unique<MemBlobStream>(*this, field, data, mode);
  }

  bool BookmarkValid(const TBookmark& bm) override {
    // A bookmark stays valid only while its row exists. nextId_ only grows, so the id of a deleted
    // row never comes back.
    return bm.size() == 4 && IndexOfId(IdOf(bm)) >= 0;
  }

  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override {
    if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
    int x = IndexOfId(IdOf(a)), y = IndexOfId(IdOf(b));
    // Compares the rows' current positions, not their ids, so the order follows inserts.
    return x < y ? -1 : x > y ? 1 : 0;
  }

  void SetRecNo(int value) override {
    CheckBrowseMode();
    // Record numbers are 1-based: 1 is the first row.
    if (value < 1 || value > RowCount()) DatabaseError(u"Record not found", Name());
    DoBeforeScroll();
    cursor_ = value - 1;
    Resync({rmExact, rmCenter});
    DoAfterScroll();
  }

  bool IsSequenced() override { return true; }

  bool GetFieldData(const TField& field, void* buffer) override {
    TRecordBuffer rec = StateBuffer();
    if (!rec) return false;
    // Calculated fields read from the calculated area that follows the record image.
    if (field.FieldNo() <= 0) return ReadCalcSlot(rec + recordSize_, field, buffer);
    size_t col = size_t(field.FieldNo() - 1);
    // An empty blob counts as null, which is why a cleared blob reads as null.
    if (IsBlobFieldType(columns_[col].type)) return !extras_[rec][col].empty();
    const uint8_t* at = rec + offsets_[col];
    // A null flag byte means a null value. A null buffer argument only asks whether the field is
    // null.
    if (at[0] == 0) return false;
    if (buffer) std::memcpy(buffer, at + 1, size_t(NativeSize(columns_[col].type, columns_[col].size)));
    return true;
  }

  void SetFieldData(TField& field, const void* buffer) override {
    TDataSetState s = State();
    // Writes are allowed in edit and insert states, and also in the calculation and filter states
    // so that handlers can write calculated fields.
    if (s != dsEdit && s != dsInsert && s != dsCalcFields && s != dsFilter)
      DatabaseError(data::msg::kNotEditing, Name());
    TRecordBuffer rec = StateBuffer();
    if (field.FieldNo() <= 0) {
      WriteCalcSlot(rec + recordSize_, field, buffer);
    } else {
      // In the calculation state only calculated fields may be written; data fields are refused.
      if (s == dsCalcFields) DatabaseError(data::msg::kNotEditing, Name());
      if (field.Required() && !buffer)
        DatabaseErrorFmt(data::msg::kFieldRequired, {field.DisplayName()});
      if (field.ReadOnly()) DatabaseErrorFmt(data::msg::kFieldReadOnly, {field.DisplayName()});
      // Validation runs before anything is stored, so a value that OnValidate refuses never
      // reaches the record.
      field.Validate(buffer);
      size_t col = size_t(field.FieldNo() - 1);
      uint8_t* at = rec + offsets_[col];
      int n = NativeSize(columns_[col].type, columns_[col].size);
      // A null write clears the flag and zeroes the value's bytes, so no earlier bytes stay
      // behind.
      at[0] = buffer ? 1 : 0;
      if (buffer)
        std::memcpy(at + 1, buffer, size_t(n));
      else
        std::memset(at + 1, 0, size_t(n));
    }
    // Change events are sent only for writes made while editing or inserting, not for writes made
    // during calculation or filtering.
    if (s != dsCalcFields && s != dsFilter) DataEvent(deFieldChange, &field);
  }

  using TDataSet::CurrentRecord;

 protected:
  TRecordBuffer AllocRecordBuffer() override {
    // The buffer holds the record image, then the calculated area, then 5 info bytes. For People:
    // NAME takes 1+11 bytes and CITY 1+4, so the image is 17 bytes; with the 54-byte calculated
    // area and the 5 info bytes the buffer is 76. Blob bytes are kept in extras_, keyed by the
    // buffer pointer.
    size_t size = size_t(recordSize_ + CalcFieldsSize() + kInfoSize);
    TRecordBuffer b = new uint8_t[size]();
    extras_[b].resize(columns_.size());
    return b;
  }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    // The entry is erased before the memory is freed, so no stale pointer key is left in the map.
    extras_.erase(buffer);
    delete[] buffer;
    buffer = nullptr;
  }
  void InternalInitRecord(TRecordBuffer buffer) override {
    // Zeroing every flag byte makes every field null; the blob vectors are emptied as well.
    std::memset(buffer, 0, size_t(recordSize_ + CalcFieldsSize() + kInfoSize));
    for (auto& b : extras_[buffer]) b.clear();
  }
  void ClearCalcFields(TRecordBuffer buffer) override {
    std::memset(buffer + recordSize_, 0, size_t(CalcFieldsSize()));
  }
  int GetRecordSize() override { return recordSize_; }

  void InternalOpen() override {
    calls_.push_back(u"InternalOpen");
    open_ = true;
    // Marking the field defs out of date makes Update rebuild them from the columns.
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    // Default fields are created only when no persistent fields exist; otherwise the existing
    // fields are only bound to columns.
    if (DefaultFields()) CreateFields();
    BindFields(true);
    SetBookmarkSize(4);
    BuildLayout();
    cursor_ = -1;
  }
  void InternalClose() override {
    calls_.push_back(u"InternalClose");
    // Persistent fields outlive Close; only default fields are destroyed.
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    open_ = false;
  }
  bool IsCursorOpen() override { return open_; }
  void InternalInitFieldDefs() override {
    calls_.push_back(u"InternalInitFieldDefs");
    FieldDefs().Clear();
    for (const Column& c : columns_) {
      TFieldDef& d = FieldDefs().Add(c.name, c.type, c.size, c.required);
      // AutoInc columns are always read-only, because their value comes from the row id.
      if (c.readOnly || c.type == ftAutoInc) d.SetAttributes(d.Attributes() + TFieldAttributes{faReadOnly});
    }
  }
  void InternalHandleException() override { calls_.push_back(u"InternalHandleException"); }

  // Loops so that a row rejected by the filter is passed over in the direction of travel. With
  // gmCurrent, a rejection returns grError instead. The cursor stops at -1 before the first row
  // and at the row count after the last.
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
    const int n = RowCount();
    for (;;) {
      switch (mode) {
        case gmNext:
          if (cursor_ < n - 1) {
            ++cursor_;
          } else {
            cursor_ = n;
            return grEOF;
          }
          break;
        case gmPrior:
          if (cursor_ > n) cursor_ = n;
          if (cursor_ > 0) {
            --cursor_;
          } else {
            cursor_ = -1;
            return grBOF;
          }
          break;
        case gmCurrent:
          if (cursor_ < 0) return grBOF;
          if (cursor_ >= n) return grEOF;
          break;
      }
      Load(buffer, cursor_);
      if (Filtered() && OnFilterRecord()) {
        bool accept = true;
        // The filter handler reads fields through StateBuffer, which returns filterBuffer_ in
        // dsFilter, so it sees the candidate row. The state is restored even when the handler
        // throws.
        TDataSetState saved = SetTempState(dsFilter);
        filterBuffer_ = buffer;
        try {
          OnFilterRecord()(*this, accept);
        } catch (...) {
          RestoreState(saved);
          throw;
        }
        RestoreState(saved);
        if (!accept) {
          if (mode == gmCurrent) return grError;
          continue;
        }
      }
      // Calculated fields are computed only for rows that pass the filter.
      GetCalcFields(buffer);
      return grOK;
    }
  }

  void InternalFirst() override {
    calls_.push_back(u"InternalFirst");
    cursor_ = -1;
  }
  void InternalLast() override {
    calls_.push_back(State() == dsInsert ? u"InternalLast(insert)" : u"InternalLast");
    cursor_ = RowCount();
  }
  void InternalSetToRecord(TRecordBuffer buffer) override {
    calls_.push_back(u"InternalSetToRecord");
    // An id that no longer matches a row leaves the cursor where it was.
    int i = IndexOfId(InfoId(buffer));
    if (i >= 0) cursor_ = i;
  }

  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override {
    // The bookmark flag is info byte 4, after the 4-byte row id.
    return TBookmarkFlag(buffer[recordSize_ + CalcFieldsSize() + 4]);
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override {
    buffer[recordSize_ + CalcFieldsSize() + 4] = uint8_t(value);
  }
  void GetBookmarkData(TRecordBuffer buffer, void* data) override {
    // Bookmark data is the row id held in the first four info bytes.
    std::memcpy(data, buffer + recordSize_ + CalcFieldsSize(), 4);
  }
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override {
    std::memcpy(buffer + recordSize_ + CalcFieldsSize(), data, 4);
  }
  void InternalGotoBookmark(const TBookmark& bookmark) override {
    int i = bookmark.size() == 4 ? IndexOfId(IdOf(bookmark)) : -1;
    if (i < 0) DatabaseError(u"Bookmark not found", Name());
    cursor_ = i;
  }

  void InternalInsert() override { calls_.push_back(u"InternalInsert"); }
  void InternalEdit() override {
    calls_.push_back(u"InternalEdit");
    if (OnInternalEdit) OnInternalEdit();
  }
  void InternalCancel() override { calls_.push_back(u"InternalCancel"); }
  void InternalPost() override {
    calls_.push_back(u"InternalPost");
    // The hook runs before anything is stored, so a hook that throws leaves the rows as they were.
    if (OnInternalPost) OnInternalPost();
    TRecordBuffer rec = ActiveBuffer();
    int self = State() == dsEdit ? IndexOfId(InfoId(rec)) : -1;
    if (UniqueColumn >= 0) {
      size_t c = size_t(UniqueColumn);
      // The comparison covers the flag byte as well as the value, so two nulls also count as
      // duplicates. When editing, the row being edited is not compared with itself.
      int n = NativeSize(columns_[c].type, columns_[c].size) + 1;
      for (int i = 0; i < RowCount(); ++i)
        if (i != self &&
            std::memcmp(rows_[size_t(i)].image.data() + offsets_[c], rec + offsets_[c], size_t(n)) == 0)
          DatabaseError(u"Key violation", Name());
    }
    Row row;
    row.image.assign(rec, rec + recordSize_);
    row.blobs = extras_[rec];
    // An edit replaces the row in place and keeps its id, so bookmarks to it stay valid.
    if (State() == dsEdit) {
      row.id = rows_[size_t(self)].id;
      rows_[size_t(self)] = std::move(row);
      cursor_ = self;
      return;
    }
    row.id = nextId_++;
    if (autoIncColumn_ >= 0) {
      row.image[size_t(offsets_[size_t(autoIncColumn_)])] = 1;
      std::memcpy(row.image.data() + offsets_[size_t(autoIncColumn_)] + 1, &row.id, 4);
    }
    int at = RowCount();
    // An inserted record goes in front of the row whose id its info slot holds. A BOF record goes
    // to the front, and any other record is appended at the end.
    if (GetBookmarkFlag(rec) == bfInserted) {
      int before = IndexOfId(InfoId(rec));
      if (before >= 0) at = before;
    } else if (GetBookmarkFlag(rec) == bfBOF) {
      at = 0;
    }
    rows_.insert(rows_.begin() + at, std::move(row));
    cursor_ = at;
  }
  void InternalDelete() override {
    calls_.push_back(u"InternalDelete");
    if (OnInternalDelete) OnInternalDelete();
    // Deletes the row under the cursor; the cursor keeps its index.
    if (cursor_ >= 0 && cursor_ < RowCount()) rows_.erase(rows_.begin() + cursor_);
  }
  void InternalRefresh() override { calls_.push_back(u"InternalRefresh"); }

  int GetRecNo() override {
    TRecordBuffer rec = ActiveBuffer();
    // A record being inserted has number 0, and -1 means there is no active buffer.
    if (!rec || State() == dsInsert) return rec ? 0 : -1;
    int i = IndexOfId(InfoId(rec));
    return i < 0 ? -1 : i + 1;
  }
  int GetRecordCount() override {
    CheckActive();
    return RowCount();
  }
  bool GetCanModify() const override { return !ReadOnlyTable; }

 private:
  static constexpr int kInfoSize = 5;  // int32 row id, one byte bookmark flag
  struct Row {
    int32_t id = 0;
    std::vector<uint8_t> image;
    std::vector<std::vector<uint8_t>> blobs;
  };

  // Each non-blob column gets its flag byte plus its native size. Blob columns get an offset but
  // no room. For People: NAME is at 0, CITY at 12, and the record size is 17. The size is at least
  // 1, even when every column is a blob.
  void BuildLayout() {
    offsets_.clear();
    int at = 0;
    autoIncColumn_ = -1;
    for (size_t c = 0; c < columns_.size(); ++c) {
      offsets_.push_back(at);
      if (columns_[c].type == ftAutoInc) autoIncColumn_ = int(c);
      if (!IsBlobFieldType(columns_[c].type)) at += 1 + NativeSize(columns_[c].type, columns_[c].size);
    }
    recordSize_ = std::max(at, 1);
  }

  TRecordBuffer StateBuffer() {
    switch (State()) {
      // A browse state with no rows has no buffer, so reads there see null.
      case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
      case dsEdit:
      case dsInsert: return ActiveBuffer();
      case dsCalcFields: return CalcBuffer();
      case dsFilter: return filterBuffer_;
      default: return nullptr;
    }
  }

  // Copies the image, the row id and a bfCurrent flag into the buffer, and copies the row's blobs
  // beside it. The calculated area is left for GetCalcFields.
  void Load(TRecordBuffer buffer, int index) {
    const Row& row = rows_[size_t(index)];
    std::memcpy(buffer, row.image.data(), size_t(recordSize_));
    std::memcpy(buffer + recordSize_ + CalcFieldsSize(), &row.id, 4);
    SetBookmarkFlag(buffer, bfCurrent);
    extras_[buffer] = row.blobs;
    // Rows added before a blob vector existed still get one vector per column.
    extras_[buffer].resize(columns_.size());
  }

  static int32_t IdOf(const TBookmark& bm) {
    int32_t id;
    std::memcpy(&id, bm.data(), 4);
    return id;
  }
  int32_t InfoId(TRecordBuffer buffer) {
    int32_t id;
    std::memcpy(&id, buffer + recordSize_ + CalcFieldsSize(), 4);
    return id;
  }
  int IndexOfId(int32_t id) const {
    for (size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i].id == id) return int(i);
    return -1;
  }

  // Finds the first row whose key fields match; with `resultFields` reads
  // those into `result`. Runs in dsCalcFields on the temporary buffer, so the
  // ring and the cursor stay as they are.
  int Scan(std::u16string_view keyFields, const Variant& keyValues, TLocateOptions options,
           std::u16string_view* resultFields, Variant* result) {
    CheckActive();
    std::vector<TField*> keys = GetFieldList(keyFields);
    TRecordBuffer tb = TempBuffer();
    TDataSetState saved = SetTempState(dsCalcFields);
    TRecordBuffer savedCalc = CalcBuffer();
    SetCalcBuffer(tb);
    int found = -1;
    try {
      for (int i = 0; i < RowCount() && found < 0; ++i) {
        Load(tb, i);
        bool match = true;
        for (size_t k = 0; k < keys.size() && match; ++k) {
          // A single key with a non-array value is compared as is; otherwise the key uses element
          // k of the array.
          const Variant& want = keys.size() == 1 && !keyValues.IsArray() ? keyValues : keyValues[int(k)];
          Variant have = keys[k]->AsVariant();
          if (want.VarType() == varString && have.VarType() == varString) {
            String a = have.AsString(), b = want.AsString();
            bool ci = options.Contains(loCaseInsensitive);
            match = options.Contains(loPartialKey) ? data::StartsWith(a, b, ci)
                                                   : (ci ? data::SameText(a, b) : a == b);
          } else {
            match = VarSameValue(have, want);
          }
        }
        if (match) {
          found = i;
          // The result is read while the buffer still holds the matching row.
          if (resultFields) *result = FieldValues(*resultFields);
        }
      }
    } catch (...) {
      SetCalcBuffer(savedCalc);
      RestoreState(saved);
      throw;
    }
    SetCalcBuffer(savedCalc);
    RestoreState(saved);
    return found;
  }

  std::vector<Column> columns_;
  std::vector<Row> rows_;
  std::vector<int> offsets_;
  int recordSize_ = 1;
  int autoIncColumn_ = -1;
  int32_t nextId_ = 1;
  // The cursor runs from -1, before the first row, to the row count, after the last.
  int cursor_ = -1;
  bool open_ = false;
  TRecordBuffer filterBuffer_ = nullptr;
  // Blob bytes of each allocated buffer, one vector per column, even for columns that are not
  // blobs.
  std::map<TRecordBuffer, std::vector<std::vector<uint8_t>>> extras_;
  std::vector<String> calls_;
};

// A data link that records every notification and can read the rows of its
// window, the way a grid paints them.
class RecordingLink : public TDataLink {
 public:
  std::vector<String> events;
  int Count(const String& name) const { return int(std::count(events.begin(), events.end(), name)); }
  void Clear() { events.clear(); }
  // Moves the link's active record through its window, reads the field as text for each record and
  // restores the active record. An inactive link gives an empty list.
  std::vector<String> Column(const String& fieldName) {
    std::vector<String> out;
    if (!Active()) return out;
    TField& f = DataSet()->FieldByName(fieldName);
    int saved = ActiveRecord();
    for (int i = 0; i < RecordCount(); ++i) {
      SetActiveRecord(i);
      out.push_back(f.AsString());
    }
    SetActiveRecord(saved);
    return out;
  }
  int lastScroll = 0;

 protected:
  void ActiveChanged() override { events.push_back(u"ActiveChanged"); }
  void CheckBrowseMode() override { events.push_back(u"CheckBrowseMode"); }
  void DataSetChanged() override { events.push_back(u"DataSetChanged"); }
  void DataSetScrolled(int distance) override {
    // Keeps the distance of the last scroll so tests can check it.
    lastScroll = distance;
    events.push_back(u"DataSetScrolled");
  }
  void EditingChanged() override { events.push_back(u"EditingChanged"); }
  void FocusControl(TField* field) override { events.push_back(u"FocusControl:" + field->FieldName()); }
  void LayoutChanged() override { events.push_back(u"LayoutChanged"); }
  void RecordChanged(TField* field) override {
    events.push_back(field ? u"RecordChanged:" + field->FieldName() : u"RecordChanged");
  }
  void UpdateData() override { events.push_back(u"UpdateData"); }
};

}  // namespace memds
