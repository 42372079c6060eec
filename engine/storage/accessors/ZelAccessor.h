// The accessor: a navigable view of one relation. It holds a current record
// in a buffer of its own, an order (record numbers, a bookmark list or one
// index of the relation, forwards or reversed), optional key ranges, an
// optional filter condition, and the state editing will use (a work buffer
// and the pending memo and blob contents). Every consumer of relation data
// (the catalog's default accessors, cursors, result sets, query plans, the
// procedural language) reads through one.
//
// The accessor listens to its relation: construction registers it, the
// destructor unregisters it, and the relation tells it when records are
// deleted, moved (the last record fills a deleted slot; other processes'
// moves arrive through the move file when a lock is taken) or changed, so it
// stays on the record it stood on.
//
// Positions: -1 before the first record, 0 the new record of a pending
// append, else a record number. Sequence numbers are 1-based positions in
// the current order, counting records the filter rejects; -1 means not yet
// computed (done on demand), -2 not computable.
//
// Step results: 0 success, -19 nothing there (the session's last error is
// left alone), other negative values engine codes.
//
// Members are spread over side files along their concerns:
//   ZelAccessor.cpp            life, record buffers, state saving, take-over,
//                              listener operations
//   ZelAccessorNavigation.cpp  raw steps, navigation, sequence numbers,
//                              record count, orders and ranges
//   ZelAccessorFields.cpp      typed field access, record ids, locating,
//                              bookmark-list operations
//   ZelAccessorBlobs.cpp       pending memo and blob entries, chunked
//                              transfers, memo and blob columns as values
//   ZelAccessorEditing.cpp     the edit cycle, record edit lock, writing
//                              records, copying records between accessors
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/foundation/KxUtils.h"
#include "engine/foundation/ZelSorter.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/storage/tables/ZelRelation.h"
#include "engine/storage/catalog/ZelRelationList.h"

enum TZelEditState { esBrowse, esAppend, esEdit };
enum TZelTakeOverMode { tomIgnore, tomMove, tomCopy };

class TZelAccessor;
class TZelBaseTable;
using TZelRecordDeletedEvent = std::function<void(TZelAccessor* Sender, int32_t DeletedRecordNo, int32_t MovedRecordNo)>;
using TZelRelationChangedEvent = std::function<void()>;
using TZelRelationEmptiedEvent = std::function<void()>;

class TZelAccessor : public TKxObjectWithInterfaces, public IRelationListener {
 public:
  // Access ids of the two orders that are not indexes.
  static constexpr TZelSortNo kRecordNoAccess = 100;
  static constexpr TZelSortNo kBookmarkAccess = 101;
  // Index number 255 (stored in a byte): no index.
  static constexpr TZelIndexNo kNoIndex = TZelIndexNo(-1);
  static constexpr int32_t kInitialBookmarkCapacity = 1000;
  // Filtered or bounded orders are counted by walking only below this many
  // records.
  static constexpr int32_t kMaxCountedRecords = 10000;

  TZelAccessor(TZelRelation* Relation, const String& Tag);
  // Another accessor of the same relation; only IsUnidirectional is taken.
  static std::unique_ptr<TZelAccessor> CreateClone(TZelAccessor& Accessor);
  ~TZelAccessor() override;
  TZelAccessor(const TZelAccessor&) = delete;
  TZelAccessor& operator=(const TZelAccessor&) = delete;

  // ---- properties ---------------------------------------------------------------------------
  const String& Name() const { return FName; }
  void SetName(const String& Value) { FName = Value; }
  TZelServices* Services() const { return FRelation->Services(); }
  bool ReadOnly() const { return FRelation->GetReadOnly(); }
  bool IsUnidirectional() const { return FIsUnidirectional; }
  void SetIsUnidirectional(bool Value) { FIsUnidirectional = Value; }
  static bool IsSequenced() { return true; }
  TZelRltnIdx RltnIdx() const { return FRelation->RltnIdx(); }
  TZelRelation* Relation() const { return FRelation; }
  // Record-number order: the relation's native definition; index order: the
  // index's; bookmarks: none.
  TZelSortDef* CurrentSortDef() const;
  TZelIndexNo CurrentIndexNo() const { return FCurrentIndexNo; }
  // Bytes of a key of the current order; -1 under tatNone (its buffers
  // then hold no key).
  int32_t IndexInfoSize() const;
  TZelAccessType AccessType() const { return FCurrentAccessType; }
  bool Reverse() const { return FReverse; }
  TZelEditState EditState() const { return FCurrentEditState; }
  int32_t RecordCount();
  int32_t RecordNo() const { return FCurrentRecordNo; }
  int32_t SequenceNo();
  TZelLongIndexInfo* CurrentIndexInfoPtr() { return Info(FCurrentIndexInfo); }
  TZelLongIndexInfo* GetCurrentIndexInfoPtr() { return CurrentIndexInfoPtr(); }
  TZelBlobDataList& PendingBlobs() { return FPendingBlobs; }
  bool IsFiltered() const { return FFilter != nullptr; }
  TZelBookmarkList& Bookmarks() { return *FBookmarks; }
  TZelFulltextResult* FullTextResult() const { return FFullTextResult.get(); }
  bool RecordDeletedFlag() const { return FRecordDeleted; }

  TZelRecordDeletedEvent OnRecordDeleted;
  TZelRelationChangedEvent OnRelationChanged;
  TZelRelationEmptiedEvent OnRelationEmptied;

  // ---- navigation (ZelAccessorNavigation.cpp) ---------------------------------------------------
  // First and Next walk as StepInBlocks tells.
  int16_t First();
  int16_t Last();
  // A failing step leaves record, sequence number and key where they were.
  int16_t Next();
  // First (FromStart) or Next. In a plain walk by record numbers (no
  // range, filter, reversal or record being appended) over a relation that
  // reads its records in blocks, while nobody can write the table between
  // the steps (a read lock held around the walk, or the table's lock-file
  // lock kept: TZelBaseTable::RecordsSteady), each step takes its record,
  // image and all, from a block read ahead, without a table operation of
  // its own. Each block asks for twice the records of the one before, up
  // to about 32 KB, so a walk that stops early reads little ahead.
  // Anywhere else it steps record by record, reading no image.
  int16_t StepInBlocks(bool FromStart);
  int16_t Prior();
  // 0 revalidates the current record; otherwise Next or Prior |Delta| times.
  int16_t MoveBy(int32_t Delta);
  int16_t GotoRecord(int32_t RecordNo);
  // For a reader about to go to these records by GotoRecord, one after
  // the other (a result's rows): their images read in one table
  // operation, at most about 32 KB of them, when the relation reads record
  // blocks. Each such GotoRecord then takes its record's image from there
  // instead of reading it later, while nobody can write the table between
  // (TZelBaseTable::RecordsSteady); otherwise it goes as it would have.
  // A read that fails leaves nothing ahead and no error behind.
  // False when none could be read so (the relation reads no blocks, or
  // the table gave no steady records): the reader had better not ask again
  // at every record.
  bool ReadRecordsAhead(const int32_t* RecNos, int32_t Count);
  // The most records ReadRecordsAhead reads at once once it has read for
  // the relation (INT32_MAX before): a reader need name no more.
  int32_t RecordsAheadRoom() const;
  // Whether ReadRecordsAhead may read anything: false once the relation
  // was found reading no record blocks.
  bool MayReadRecordsAhead() const { return FRelation != FRelationWithoutBlocks; }
  // Whether the next GotoRecord to RecNo finds it ahead (or the accessor
  // stands on it already).
  bool HasRecordAhead(int32_t RecNo) const { return RecNo == FCurrentRecordNo || NextAheadIs(RecNo); }
  // The record number reached, or the failure.
  int32_t GotoSequenceNo(int32_t N);
  void ToBoT();
  // Record-number order, before the first record, no filter, no bookmarks,
  // no full-text result.
  void Reset();
  bool IsValidRecord();
  // IndexInfo nil under index order: the key is computed from RecBuffer.
  bool IsValidRecord(int32_t RecordNo, const void* RecBuffer, const TZelLongIndexInfo* IndexInfo);

  // ---- order and ranges (ZelAccessorNavigation.cpp) ---------------------------------------------------
  // AccessId 100 record numbers, 101 bookmarks, else an index number
  // (EZelEngine 95 when it does not open).
  void SetAccess(TZelSortNo AccessId, bool Reverse);
  void SetAccess(TZelAccessType AccessType, TZelIndexNo IndexNo, bool Reverse);
  // Switches to the index the condition can be searched through (with its
  // bounds); false when it names none.
  bool SetBestAccess(TZelCondition& Condition);
  // Keys of the current order; nil unsets a bound.
  void SetRange(TZelIndexNo IndexNo, const TZelLongIndexInfo* LowerBound, const TZelLongIndexInfo* UpperBound);
  // Bounds from key texts (an empty text unsets that bound); 0 or the
  // conversion's negative code.
  int16_t SetRange(TZelIndexNo IndexNo, const String& Lower, char16_t Separator, const String& Upper);
  void ClearRange();
  void GetRange(TZelLongIndexInfo*& LowerBound, TZelLongIndexInfo*& UpperBound);
  bool HasRange() const;
  // Whether the current entry has the upper bound's key, as the range test
  // of the index step that took it found: false when that step is not known
  // (another way of positioning, another order or range since, no upper
  // bound), and the caller compares for itself.
  bool KnownOnUpperBound(bool& OnUpper) const;
  // Whether the index step that took the current entry found its key
  // strictly between the range's two bound keys: a reader need not compare
  // it again. False when unknown (another way of positioning, another order
  // or range since, a bound missing or not known to be passed).
  bool KeyInsideRangeBounds() const { return FJudged.Inside && CurrentIsJudged(); }
  // For a reader that most often stops at the first row it finds (an
  // EXISTS, a top count of one): a search that lands on the upper bound's
  // key leaves the look at the index's next entry (JudgeNextBeside) to the
  // Next that may follow, which then takes its own short read level for it.
  // Off, the search looks while its own level is held, cheaper for a reader
  // that goes on to the Next anyway.
  void SetLooksBesideOnNext(bool On) { FLooksBesideOnNext = On; }

  // ---- filter, bookmarks, full text (ZelAccessorFields.cpp) ---------------------------------------------
  void SetFilter(std::unique_ptr<TZelCondition> Filter);
  // Swaps the accessor's filter with Filter.
  void ExchangeFilter(std::unique_ptr<TZelCondition>& Filter);
  TZelCondition* Filter() const { return FFilter.get(); }
  void SetBookmarks(std::unique_ptr<TZelBookmarkList> Bookmarks);
  void ExchangeBookmarks(std::unique_ptr<TZelBookmarkList>& Bookmarks);
  // Under bookmark order the sequence number is computed again.
  void BookmarksChanged();
  // Nil (empty text) sorts by record number; else the relation orders the
  // list by that key.
  int16_t SortBookmarks(const String& SortOrder);
  void AppendBookmarks(TZelCondition* Condition, TZelAccessor* ReferenceAccessor, TZelBookmarkList& Bookmarks);
  void IntersectBookmarks(TZelCondition* Condition, TZelBookmarkList& Bookmarks);
  void RemoveBookmarks(TZelCondition* Condition, TZelBookmarkList& Bookmarks);
  void AddFullTextResult(std::unique_ptr<TZelFulltextResult> Result) { FFullTextResult = std::move(Result); }
  void ClearFullTextResults() { FFullTextResult.reset(); }

  // ---- locating (ZelAccessorFields.cpp) ---------------------------------------------------------------
  // 1 when a record with exactly that key became current, 0 when none has
  // it, -95 when the index does not open.
  int16_t LocateRecord(TZelIndexNo IndexNo, const String& IndexString, char16_t Separator);
  // The first valid record at or after IndexInfo, or 0 (the position kept).
  int32_t LocateRecord2(TZelIndexNo IndexNo, const TZelLongIndexInfo& IndexInfo, bool& Exact,
                        int16_t IndexItemCount);
  bool FindFirstCommonRecord(TZelAccessor& Accessor, bool Move);

  // ---- state (ZelAccessor.cpp) ------------------------------------------------------------------------
  // Order, key, bounds, buffer flag, sequence and record number on the
  // services' value stack.
  void Push();
  void Pop();
  void TakeOver(TZelAccessor& Accessor, TZelTakeOverMode Mode);

  // ---- record buffer (ZelAccessor.cpp) ------------------------------------------------------------------
  // The work buffer while the current record is the work record; else the
  // current buffer, re-read when stale (a read error ignored).
  uint8_t* RecordPtr();
  // The same, raising the engine error of a failed read.
  uint8_t* RecordPtrExc();
  uint8_t* GetRecordPtr() { return RecordPtr(); }
  uint8_t* GetRecordPtrExc() { return RecordPtrExc(); }
  // 0 when RecordPtr answers the current record's own bytes (the work
  // record, or its image read now or before); else the error of the read
  // that failed, recorded as the session's last error, the buffer still
  // holding the bytes of the record read before.
  int16_t ReadRecordImage();
  int16_t UpdateRecBuf();
  void InvalidateRecBuf() { FCurrentRecBufUpdated = false; }
  void GetRecord(void* Buffer);
  void SetRecord(const void* Buffer);
  // Puts a caller's buffer (record-size bytes, staying the caller's) in the
  // place of the one in use and answers the replaced buffer.
  uint8_t* SwitchRecBuffer(uint8_t* Buffer);
  void UnswitchRecBuffer(uint8_t* Buffer);
  // Key work buffer Index (0 and up) of the current order's size. Asked
  // several times at every step of a walk: a buffer that has the size is
  // answered here; making or resizing one goes out of line.
  TZelLongIndexInfo* GetIndexWorkInfo(int Index) {
    if (Index >= 0 && size_t(Index) < FSortInfoWorkBuffers.size()) {
      KeyBuffer& buffer = FSortInfoWorkBuffers[size_t(Index)];
      if (buffer.size() == FCurrentIndexInfo.size()) return Info(buffer);
    }
    return PrepareIndexWorkInfo(Index);
  }

  // ---- fields (ZelAccessorFields.cpp) ----------------------------------------------------------------------
  // Refers into the current buffer; memo, blob, relation and wide-memo
  // columns hold nothing. Bound again here, not at every buffer switch: a
  // filter or calculation switches twice per record and reads no bound
  // field.
  TZelDataValue& GetField(int16_t FieldNo) {
    if (FFieldsStale) BindFields();
    return FFields.at(size_t(FieldNo - 1));
  }
  int16_t GetDataType(int16_t ColumnNo) const { return FRelation->GetDataType(ColumnNo); }
  int16_t GetValue(int16_t FieldNo, TZelDataValue& Value, const TZelDataType* DataType);
  int16_t SetValue(int16_t FieldNo, const TZelDataValue& Value, const TZelDataType* DataType);
  int16_t PutFieldValue(int16_t FieldNo, const TZelDataValue& Value, const TZelDataType* DataType);
  // PutFieldValue of a whole number (not a null) into a 32-bit INTEGER
  // column where it fits, without a value record; false, nothing written,
  // for any other column or number, which PutFieldValue then takes.
  bool PutWholeNumber(int16_t FieldNo, int64_t Value);
  // 0 when the value came from the current key, 1 from the record (Test 3:
  // always from the record, GetValue's result).
  int16_t GetFieldValue(int16_t Test, int16_t FieldNo, TZelDataValue& Value);
  int16_t GetAsString(int16_t FieldNo, AnsiString& S);
  int16_t GetAsString(int16_t FieldNo, String& S);
  int16_t SetAsStringA(int16_t FieldNo, std::string_view S, bool Undefined);
  int16_t SetAsStringW(int16_t FieldNo, std::u16string_view S, bool Undefined);
  bool ReadInt32(int16_t ColumnNo, int32_t& Value);
  void WriteInt32(int16_t ColumnNo, int32_t Value, bool IsNull);
  int32_t GetRecordId();
  int16_t GetRecordId(int32_t& RecordId);
  int16_t SetRecordId(int32_t RecordId);

  // ---- memo and blob values (ZelAccessorBlobs.cpp) --------------------------------------------------------
  // The value is read whole (or taken from the pending entry being edited);
  // the size in bytes (blob: without its 2-byte type, which goes to
  // BlobType); a chunk transfer starts when the size is above 0. -168 for a
  // column that holds no memo or blob.
  int32_t InitGetBlob(int16_t FieldNo, int32_t MaxSize, int16_t& BlobType);
  // Copies Size bytes from byte Start of the value; -49 (nothing copied)
  // outside a read transfer or past the value's end.
  int16_t GetBlobChunk(int32_t Start, int32_t Size, void* Data);
  void DoneGetBlob();
  // The value (at most MaxLen bytes, characters for wide memos; a negative
  // MaxLen: all); its size, or 0 or a negative code with Data emptied.
  int32_t GetMemo(int16_t FieldNo, AnsiString& Data, int32_t MaxLen);
  // The 2-byte blob type followed by the data.
  int32_t GetBlob(int16_t FieldNo, AnsiString& Data, int32_t MaxLen);
  int32_t GetWideMemo(int16_t FieldNo, String& Data, int32_t MaxLen);
  int32_t GetBlobSize(int16_t FieldNo);
  int16_t GetBlobType(int16_t FieldNo);
  // Sizes the column's pending entry to Size bytes; a write transfer starts
  // when Size is above 0.
  int16_t InitSetBlob(int16_t FieldNo, int32_t Size);
  // -49 (nothing copied) outside a write transfer or past the entry's end.
  int16_t SetBlobChunk(int32_t Start, int32_t Size, const void* Data);
  void DoneSetBlob();
  int16_t SetMemo(int16_t FieldNo, const AnsiString& Data);
  // Data starts with the 2-byte blob type.
  int16_t SetBlob(int16_t FieldNo, const AnsiString& Data);
  int16_t SetWideMemo(int16_t FieldNo, const String& Data);
  bool HasPendingBlob(int16_t FieldNo) const;

  // ---- editing (ZelAccessorEditing.cpp) -------------------------------------------------------------------
  // Results: 0 or a negative engine code (the error recorded; Post in
  // esBrowse gives -19 without one).
  int16_t Append();
  // Append, then the values of the record that was current (record ids
  // excepted).
  int16_t AppendDuplicate();
  // Takes the record edit lock, retrying until the services' LockingTimeout.
  int16_t Edit();
  // A failed post keeps state, work copy and pending blobs.
  int16_t Post();
  void Cancel();
  // RecordPtr as a new record (with calculations), then current.
  int16_t AppendRecord();
  // RecordPtr over the current record; OrigRecBuffer holds it as stored.
  int16_t ReplaceRecord(const void* OrigRecBuffer);
  int16_t DeleteRecord();
  // RecordPtr and the pending blobs over record RecordNo (0: appended),
  // without calculations or locks.
  int16_t WriteTo(int32_t RecordNo);
  int16_t InitRecord(bool Preset);
  int16_t AssignRecordFrom(TZelAccessor& Source, bool CopyRecordId);
  int16_t AssignRecordFrom(TZelAccessor& Source, const TZelTransferVector& Mapping, bool CopyRecordId);
  int16_t TransferRecordFrom(TZelAccessor& Source, const TZelTransferVector& Mapping);
  int32_t WorkRecordNo() const { return FWorkRecordNo; }
  int32_t WorkRecordId() const { return FWorkRecordId; }

  // ---- listener operations (ZelAccessor.cpp) -----------------------------------------------------------
  String GetTag() override { return FTag; }
  void RecordDeleted(int32_t RecNo, int32_t MovedRecNo) override;
  void RecordChanged(int32_t RecNo) override;
  void RelationChanged() override;
  void RelationEmptied() override;
  void CanRemoveIndex(TZelIndexNo IndexNo, bool& Allowed) override;
  void IndexRemoved(TZelIndexNo IndexNo) override;
  void IndexMoved(TZelIndexNo From, TZelIndexNo To) override;
  bool IsEditing(int32_t RecNo) override;
  // Leaves the freed relation for an inert one of its own: later use
  // answers an error.
  void RelationFreed() override;
  bool IsDetached() const { return FDetachedRelation != nullptr; }

 protected:
  using KeyBuffer = std::vector<uint8_t>;
  TZelLongIndexInfo* PrepareIndexWorkInfo(int Index);
  // A walk copies and compares keys at every step; most are 8 to 16 bytes
  // (a record number and a small key), which two overlapping words cover
  // without a library call.
  static void CopyKeyBytes(void* To, const void* From, size_t Bytes) {
    if (Bytes < 8 || Bytes > 16) {
      std::memcpy(To, From, Bytes);
      return;
    }
    const auto* from = static_cast<const uint8_t*>(From);
    auto* to = static_cast<uint8_t*>(To);
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + Bytes - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + Bytes - 8, &tail, 8);
  }
  static void ClearKeyBytes(void* To, size_t Bytes) {
    if (Bytes < 8 || Bytes > 16) {
      std::memset(To, 0, Bytes);
      return;
    }
    auto* to = static_cast<uint8_t*>(To);
    const uint64_t zero = 0;
    std::memcpy(to, &zero, 8);
    std::memcpy(to + Bytes - 8, &zero, 8);
  }
  static bool SameKeyBytes(const void* X, const void* Y, size_t Bytes) {
    if (Bytes < 8 || Bytes > 16) return std::memcmp(X, Y, Bytes) == 0;
    const auto* x = static_cast<const uint8_t*>(X);
    const auto* y = static_cast<const uint8_t*>(Y);
    uint64_t x1, y1, x2, y2;
    std::memcpy(&x1, x, 8);
    std::memcpy(&y1, y, 8);
    std::memcpy(&x2, x + Bytes - 8, 8);
    std::memcpy(&y2, y + Bytes - 8, 8);
    return ((x1 ^ y1) | (x2 ^ y2)) == 0;
  }
  static TZelLongIndexInfo* Info(KeyBuffer& Buffer) { return reinterpret_cast<TZelLongIndexInfo*>(Buffer.data()); }
  static const TZelLongIndexInfo* Info(const KeyBuffer& Buffer) {
    return reinterpret_cast<const TZelLongIndexInfo*>(Buffer.data());
  }

  // Ends a read lock of the relation when the scope ends. A short step of
  // the accessor's own may go without one where a write lock held on the
  // relation gives all the level would (WhereWriteLockCovers).
  class ReadGuard {
   public:
    enum Skip { WhereWriteLockCovers };
    explicit ReadGuard(TZelRelation& Relation) : FRelation(Relation), FResult(Relation.WaitRead()) {}
    ReadGuard(TZelRelation& Relation, Skip)
        : FRelation(Relation), FCovered(Relation.WriteLockCoversLevels()), FResult(FCovered ? 0 : Relation.WaitRead()) {}
    ~ReadGuard() {
      if (FResult >= 0 && !FCovered) FRelation.EndRead();
    }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    bool Ok() const { return FResult >= 0; }
    int16_t Result() const { return FResult; }

   private:
    TZelRelation& FRelation;
    bool FCovered = false;
    int16_t FResult;
  };

  // What a failing step puts back, for the life of the object. Saves nest;
  // each level keeps its key in a work buffer of its own, so a step
  // allocates nothing. A key that is the record number alone (record
  // numbers without a native sort, bookmarks) is kept in the object
  // instead: a result's reader saves its position at every row it reads.
  // A step's lock can bring the relation's news (another process's deletes
  // and moves): saved positions follow it as the current one does
  // (Follow), so a failing step does not undo it.
  class Position {
   public:
    explicit Position(TZelAccessor& Accessor)
        : FAccessor(Accessor),
          FRecordNo(Accessor.FCurrentRecordNo),
          FSequenceNo(Accessor.FCurrentSequenceNo),
          FKeyRecordNo(Info(Accessor.FCurrentIndexInfo)->DateiVerweis),
          FBufferUpdated(Accessor.FCurrentRecBufUpdated),
          FWholeKey(Accessor.FKeyBytes > int32_t(sizeof(int32_t))),
          FSlot(Accessor.FSaveDepth++),
          FOuter(Accessor.FSavedPositions) {
      Accessor.FSavedPositions = this;
      if (FWholeKey) SaveKey();
    }
    ~Position() {
      --FAccessor.FSaveDepth;
      FAccessor.FSavedPositions = FOuter;
    }
    Position(const Position&) = delete;
    Position& operator=(const Position&) = delete;
    void Restore() {
      TZelAccessor& a = FAccessor;
      // A step that moved on read other records into the buffer.
      a.FCurrentRecBufUpdated = FBufferUpdated && FRecordNo == a.FCurrentRecordNo && a.FCurrentRecBufUpdated;
      a.FCurrentRecordNo = FRecordNo;
      a.FCurrentSequenceNo = FSequenceNo;
      a.KeyNotEntry();
      if (FWholeKey) {
        RestoreKey();
      } else {
        Info(a.FCurrentIndexInfo)->DateiVerweis = FKeyRecordNo;
      }
    }
    int32_t RecordNo() const { return FRecordNo; }
    // After RecordDeleted (RecNo, MovedRecNo) moved the accessor from
    // record Before; RecNo 0: the relation was emptied.
    void Follow(int32_t Before, int32_t RecNo, int32_t MovedRecNo);
    Position* Outer() const { return FOuter; }

   private:
    void SaveKey();
    void RestoreKey();
    // The saved key's record reference (the whole key when !FWholeKey).
    int32_t& KeyRecordNo();

    TZelAccessor& FAccessor;
    int32_t FRecordNo;
    int32_t FSequenceNo;
    int32_t FKeyRecordNo;
    bool FBufferUpdated;
    // The key holds more than the record number: kept in work buffer
    // kSavedKeyBuffers + FSlot.
    bool FWholeKey;
    int FSlot;
    Position* FOuter;
  };
  // Work buffer of the key IsValidRecord computes for a record given
  // without one.
  static constexpr int kRecordKeyBuffer = 2;
  // Work buffers from this index on keep saved keys.
  static constexpr int kSavedKeyBuffers = 4;

  // ---- raw steps (ZelAccessorNavigation.cpp) -------------------------------------------------------------
  int16_t FirstStep();
  int16_t LastStep();
  int16_t NextStep();
  int16_t PriorStep();
  int16_t RecordNoStep(int32_t RecNo);
  // Visits what First and Next visit in a plain walk by record numbers,
  // each record with its image, reading the images a block at a time; the
  // walk ends where Next's last failing step leaves it. False, visiting
  // nothing, when the walk is another (an index or bookmark order,
  // backwards, a filter of the accessor's own, a work record among the
  // records) or the relation does not read record blocks.
  template <class Visit>
  bool ScanRecordBlocks(Visit V);
  // StepInBlocks' block: the records read ahead and what keeps them valid.
  struct ReadAhead {
    // The table the relation reads (itself, or the one an alias stands
    // for), found once per relation; none when it reads no blocks.
    TZelRelation* Relation = nullptr;
    TZelBaseTable* Table = nullptr;
    std::vector<uint8_t> Bytes;
    int32_t First = 0;
    int32_t Count = 0;
    int32_t Wanted = 0;
    int32_t Size = 0;
    uint64_t Steady = 0;
    // The table gave no steady block (a lock held that lets this session
    // write, no lock keeping other writers out, or a read that failed):
    // steps go their own way until the walk restarts.
    bool Refused = false;
  };
  // ReadRecordsAhead's records, taken by GotoRecord from Next on.
  struct RecordsAhead {
    TZelRelation* Relation = nullptr;
    TZelBaseTable* Table = nullptr;
    std::vector<int32_t> RecNos;
    std::vector<uint8_t> Bytes;
    int32_t Count = 0;
    int32_t Next = 0;
    int32_t Size = 0;
    uint64_t Steady = 0;
  };
  bool NextAheadIs(int32_t RecNo) const {
    return FRecordsAhead && FRecordsAhead->Next < FRecordsAhead->Count &&
           FRecordsAhead->RecNos[size_t(FRecordsAhead->Next)] == RecNo && FRecordsAhead->Relation == FRelation;
  }
  // GotoRecord's image from the next of the records ahead, once it knows
  // that is the record it goes to and the table is steady since.
  void TakeNextAhead();
  std::unique_ptr<RecordsAhead> FRecordsAhead;
  // The record an index step read with its entry, for a walker that reads
  // the records it steps on (IndexTreeStep).
  struct StepRecord {
    TZelRelation* Relation = nullptr;  // set up for this relation
    TZelBaseTable* Table = nullptr;    // its stored table; nullptr: none read
    std::vector<uint8_t> Bytes;
    int32_t Size = 0;
    int32_t RecNo = 0;  // the record in Bytes, 0 none (or taken)
    uint64_t Steady = 0;
  };
  std::unique_ptr<StepRecord> FStepRecord;
  // Whether the walker read the record of its last index step.
  bool FReadsAtStep = false;
  // The entries a forward walk of an index took along from the leaf page
  // of its step, for a walker that reads no record at its steps: its next
  // steps hand them out without a search while they hold (TakeRunEntry).
  // A run is taken from the second step of a walk on, the first small:
  // a link read or EXISTS stops after an entry or two.
  struct EntryRun {
    TZelRelation* Relation = nullptr;
    TZelBaseTable* Table = nullptr;
    TZelIndexNo IndexNo = TZelIndexNo(-1);
    // Nobody wrote the table while Table->RecordsSteady(Steady), and no
    // index slot changed while its IndexSlotChanges() is SlotChanges.
    uint64_t Steady = 0;
    uint64_t SlotChanges = 0;
    int32_t EntryBytes = 0;
    int32_t Count = 0;  // entries in Entries
    int32_t Next = 0;   // the next to hand out; the one before is where the walk stands
    int32_t Wanted = 0;
    std::vector<uint8_t> Entries;
    // The entry the last forward step answered without a run: a step from
    // it goes on with the same walk.
    std::vector<uint8_t> Last;
  };
  std::unique_ptr<EntryRun> FEntryRun;
  // The next entry of the run into Entry when Entry is where the run's walk
  // stands and nothing changed since the run was read.
  bool TakeRunEntry(TZelLongIndexInfo& Entry);
  // A forward step of an index walk that reads no record at its steps.
  int16_t ForwardIndexStep(TZelLongIndexInfo& Entry);
  // The tree's next (Forward) or prior entry into Entry, reading the record
  // it names with it while the walker reads the records it steps on.
  int16_t IndexTreeStep(TZelLongIndexInfo& Entry, bool Forward);
  // The step's record as the current image, unless the table may have
  // changed since it was read.
  bool TakeStepRecord();
  // Whether StepInBlocks may walk the current order by blocks.
  bool BlockWalkFits() const;
  // Whether StepInBlocks would step record by record (the order, or the
  // relation, takes no blocks).
  bool WalksRecordByRecord() const;
  // The relation StepInBlocks found reading no record blocks.
  TZelRelation* FRelationWithoutBlocks = nullptr;
  // First and Next record by record: the steps of the order, each record
  // read only for the filter.
  int16_t WalkFirst();
  int16_t WalkNext();
  // Visits (with no image) what First and Next visit; a failing step
  // other than the end raises its error.
  template <class Visit>
  void WalkRecords(Visit V);
  int16_t BookmarkSlotStep(int32_t Slot);
  // AtOrAfterLower: the entry was searched from the range's lower bound,
  // so only the upper one is left to test.
  int16_t IndexKeyStep(int16_t Found, bool AtOrAfterLower = false, bool AboveLower = false);
  // The slot of the current record in the bookmark list; -1 when absent.
  int32_t CurrentBookmarkSlot() const;
  // OnUpperKey: as TZelRelation::TestFilterRange tells it. Inside: whether
  // the key lies strictly between both bound keys (AboveLower: the key is
  // known to lie above the lower bound's key without a test).
  bool KeyInRange(const TZelLongIndexInfo& Key, bool AtOrAfterLower = false, bool* OnUpperKey = nullptr,
                  bool* Inside = nullptr, bool AboveLower = false);
  // Whether the current entry is the one the last index step accepted, under
  // the same order and range.
  bool CurrentIsJudged() const;
  // The range test of a walk by record numbers, which needs only the number.
  bool RecordNoInRange(int32_t RecordNo);
  // After a search found an entry on the upper bound's key: whether the
  // index's next entry, when the tree has it at hand, lies above the range
  // (JudgedEntry::NextPastRange).
  void JudgeNextBeside();
  // 1 accepted, 0 rejected, negative: the evaluation's engine code.
  int16_t FilterTest();
  int16_t FilterTest(const void* RecBuffer);
  // 0 when the filter can judge the current record (no filter, the work
  // record, or its image read); else the error of the read that failed,
  // the buffer then holding the bytes of the record read before.
  int16_t ReadForFilter();
  // Raises the error a read or step answered (Result, negative): the one
  // recorded for the session, else Result's own.
  [[noreturn]] void RaiseReadError(int16_t Result);
  // The entries of the order (within the range, filter ignored); -1 when it
  // cannot be told. ForwardPosition: the current record's 1-based place in
  // the unreversed order; 0 or less when it cannot be told.
  int32_t OrderCount();
  int32_t ForwardPosition();
  int32_t IndexPosition(const TZelLongIndexInfo& Key);
  // Record-number order: the last record number at or below Upper (none
  // set: the last of all), Count being the relation's record count.
  int32_t LastRecordNoUpTo(int32_t Upper, int32_t Count);
  // How many stored record numbers lie in Lower..Upper (a bound of 0 or
  // less is open), for relations numbered with gaps.
  int32_t StoredRecordNos(int32_t Lower, int32_t Upper);
  int32_t CountByWalking();

  // ---- blob helpers (ZelAccessorBlobs.cpp) -------------------------------------------------------------
  static bool IsChainType(int16_t ColumnType);
  bool IsChainColumn(int16_t FieldNo) const;
  // The column's pending entry, or nullptr.
  TZelBlobData* FindPendingBlob(int16_t FieldNo);
  // The column's entry, a free one reused before the list grows.
  TZelBlobData& AddPendingBlob(int16_t FieldNo);
  // The value of a chain column into Entry: pending, or read whole from the
  // record in use under a read lock.
  int16_t ReadChainValue(int16_t FieldNo, TZelBlobData& Entry);
  int16_t GetChainValue(int16_t FieldNo, TZelDataValue& Value, const TZelDataType* DataType);
  // RefuseEmpty: a NOT NULL column refuses a value that would store nothing
  // (null or empty), as a column kept in the record refuses a null.
  int16_t SetChainValue(int16_t FieldNo, const TZelDataValue& Value, const TZelDataType* DataType,
                        bool RefuseEmpty = false);
  int16_t GetChainText(int16_t FieldNo, AnsiString* Ansi, String* Wide);
  void ClearPendingBlobs();

  // ---- editing helpers (ZelAccessorEditing.cpp) ---------------------------------------------------
  // Buffer becomes a new record with defaults, record id and calculations.
  int16_t NewWorkRecord(uint8_t* Buffer);
  int32_t HighestRecordNo();
  int16_t CopyColumn(TZelAccessor& Source, int16_t SourceColumn, int16_t DestinationColumn);
  // -49 or -83 (recorded) for a vector the two relations cannot follow.
  int16_t CheckMapping(TZelAccessor& Source, const TZelTransferVector& Mapping);

  // ---- helpers (ZelAccessor.cpp) ---------------------------------------------------------------------
  void ResizeKeyBuffers();
  // The current key from the record in Buffer (record number RecNo).
  void CalcCurrentKey(int32_t RecNo, const void* Buffer);
  // The current key is the entry the index just gave for the current
  // record: reading that record need not compute its key again while no
  // change notice came in between (a record written, moved or reloaded).
  // Whatever else writes the key buffer forgets the mark.
  void KeyIsEntry() {
    FKeyEntryRecordNo = FRelation->TellsEveryChange() ? FCurrentRecordNo : 0;
    FKeyEntryIndexNo = FCurrentIndexNo;
    FKeyEntryNotices = FNotices;
  }
  void KeyNotEntry() { FKeyEntryRecordNo = 0; }
  bool KeyStillEntry() const;
  void BindFields();
  bool IsWorkRecordCurrent() const { return FWorkRecordNo >= 0 && FCurrentRecordNo == FWorkRecordNo; }
  // The current order's key size, kept when the order is set: every key
  // copy asks it, and asking the index file went through a virtual look-up.
  int32_t KeyBytes() const { return FKeyBytes; }
  TZelIndexFile* CurrentIndexFile() const { return FRelation->GetIndexFile(FCurrentIndexNo); }

  TZelRelation* FRelation;
  // Set once the relation was freed under the accessor; FRelation then
  // points here.
  std::unique_ptr<TZelRelation> FDetachedRelation;
  String FName;
  String FTag;
  bool FIsUnidirectional = false;
  TZelAccessType FCurrentAccessType = tatRecordNo;
  TZelIndexNo FCurrentIndexNo = kNoIndex;
  bool FReverse = false;
  bool FLooksBesideOnNext = false;
  std::unique_ptr<TZelCondition> FFilter;
  std::unique_ptr<TZelBookmarkList> FBookmarks;
  std::unique_ptr<TZelFulltextResult> FFullTextResult;
  KeyBuffer FRangeLowerBound;
  KeyBuffer FRangeUpperBound;
  int32_t FCurrentRecordNo = -1;
  int32_t FCurrentSequenceNo = -1;
  bool FCurrentRecBufUpdated = false;
  std::vector<uint8_t> FOwnCurrentRecBuf;
  uint8_t* FCurrentRecBuf = nullptr;
  std::vector<TZelDataValue> FFields;
  // The current buffer was switched since FFields were bound.
  bool FFieldsStale = false;
  int32_t FWorkRecordNo = -1;
  int32_t FWorkRecordId = 0;
  std::vector<uint8_t> FOwnWorkRecBuf;
  uint8_t* FWorkRecBuf = nullptr;
  TZelBlobDataList FPendingBlobs;
  int32_t FSavedRecordNo = -1;
  TZelEditState FCurrentEditState = esBrowse;
  bool FRecordDeleted = false;
  KeyBuffer FCurrentIndexInfo;
  // KeyIsEntry's mark: the record, order and notice count it was set at.
  int32_t FKeyEntryRecordNo = 0;
  TZelIndexNo FKeyEntryIndexNo = kNoIndex;
  uint32_t FKeyEntryNotices = 0;
  // Counts the relation's change notices to this accessor.
  uint32_t FNotices = 0;
  // IndexInfoSize() (0 for none) of the order the key buffers were sized
  // for: set with them in ResizeKeyBuffers.
  int32_t FKeyBytes = 0;
  std::vector<KeyBuffer> FSortInfoWorkBuffers;
  // The entry the last index step accepted inside the range, and what the
  // range test found of it. A Next from it needs no lower-bound test (the
  // tree's next entry lies above it), and a reader of the walk asks whether
  // it lies on the upper bound's key without comparing again (a key
  // comparison under a language's collation is the costly part of a step).
  // Trusted only while the current key keeps these bytes under the same
  // order; setting a range, the key buffers or a saved state forgets it.
  struct JudgedEntry {
    bool Valid = false;
    bool UpperKnown = false;
    bool OnUpper = false;
    // Strictly between both bound keys (KeyInsideRangeBounds).
    bool Inside = false;
    // The search that found it saw the next entry of the index beside it
    // lie above the range: a Next needs no step while nobody could write
    // the stored table since (SteadyTable->RecordsSteady(Steady)).
    bool NextPastRange = false;
    // Found by a search that left the look beside it to the Next
    // (SetLooksBesideOnNext), which has not looked yet.
    bool BesideUnseen = false;
    TZelBaseTable* SteadyTable = nullptr;
    uint64_t Steady = 0;
    TZelIndexNo IndexNo = 0;
    KeyBuffer Key;
  };
  JudgedEntry FJudged;
  int FSaveDepth = 0;
  // Slot of the last bookmark step (CurrentBookmarkSlot checks it).
  int32_t FBookmarkSlot = -1;
  Position* FSavedPositions = nullptr;
  std::unique_ptr<ReadAhead> FReadAhead;
  // Look-up keys of any index, reused.
  KeyBuffer FLookupKey;
  KeyBuffer FLookupFound;
  int16_t FBlobTransferFieldNo = 0;
  bool FBlobTransferWriting = false;
  bool FBlobTransferTransient = false;
  // The value of a read transfer that has no pending entry; kept apart from
  // the pending entries so that it is never posted with them.
  TZelBlobData FTransientBlob;
};
