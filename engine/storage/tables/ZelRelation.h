// The relation: the abstract table-like object everything with rows and
// columns derives from (stored tables, query results, alias relations).
// Accessors, cursors and the query engine only ever talk to this interface.
//
// A relation owns its column definitions and one scratch record buffer, knows
// its session's services, its relation index and handle (ZelRelationList.h),
// and tells the accessors that listen to it when records or the whole
// relation change.
//
// Record buffers are RecordSize bytes; column n occupies Size bytes at
// Position of its definition, laid out by the record field codec
// (ZelFieldCodec.h). The typed access below hands the codec (buffer,
// position, size, table level, has-null-byte) and never reads or writes
// outside the column: a column too small for its value's form reads as NULL
// and takes no value.
//
// Members are spread over side files along their concerns:
//   ZelRelation.cpp        life, column information, listeners, errors
//   ZelRelationValues.cpp  typed getters and setters, typed values, text
//   ZelRelationFields.cpp  the generic copy of a column and the comparisons
//   ZelRelationIndexNames.cpp  index kinds, numbers, names and file names
//   ZelRelationIndexDefs.cpp   index definitions from text and their checks
//   ZelRelationKeys.cpp        building and comparing index entries
//   ZelRelationKeyText.cpp     index entries from text and back
//   ZelRelationIndexLookups.cpp  searches and steps over an index
//   ZelRelationLinks.cpp       record ids, link and relation columns
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/foundation/values/KxDateUtils.h"
#include "engine/foundation/KxUtils.h"
#include "engine/foundation/services/ZelClientServices.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/foundation/values/ZelNamedDefs.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/storage/files/ZelIndexFile.h"
#include "platform/os/OsFormat.h"
#include "platform/os/OsString.h"

class TKxFileSystem;
class TZelEncryption;
class TZelFulltextResult;
class TZelRelation;
class TZelBookmarkList;
class TBulkInsertInfo;
namespace zel::relation {
struct Column;
}

// Whether the key of a calculated index carries a null byte: its result
// type's, or above level 5 when the calculation is not made yet.
bool CalculatedKeyHasNullByte(const TZelSortDef& Def, int TableLevel);
// The bytes a string key part of Column holds besides its characters: the
// null byte and the length prefix. A prefix part shorter than that cannot
// hold its layout.
int32_t KeyPartHeaderSize(const TZelColumnDef& Column);
// The mask part of a fast relation index (a relation table's link index
// whose entries carry the main record's number and a 16-bit mask): no
// column holds it, so a record gives it as 0. Its column -1 reads back from
// an index file as 0x7FFF.
inline bool IsRelationMaskLevel(const TZelSortLevel& Level) {
  return (Level.ColumnNo == -1 || Level.ColumnNo == 0x7FFF) && Level.ColumnType == uint8_t(zel::ctSmallInt) &&
         Level.Size == 2;
}
// Key parts that no column of the record holds: the relation-table part
// (type 25, a record number) and the mask part.
inline bool IsRecordlessKeyPart(const TZelSortLevel& Level) {
  return Level.ColumnType == 25 || IsRelationMaskLevel(Level);
}
// Whether Def is the fast form (`CreateFastRelIndex`) of the link index
// whose first level is Plain's: that level, then a relation-table part,
// then optionally the mask part.
bool IsFastRelIndexOf(const TZelSortDef& Def, const TZelSortDef& Plain);
// One string key part as index entries hold it (Code ctString or
// ctWideString, Size bytes in the key, laid out for a column of ColumnSize
// bytes in a table of TableLevel): negative, 0 or positive. The part's
// characters are counted by its length prefix, never searched for an end.
// Scratch holds copies of UTF-16 parts too long for the stack; it grows to
// the longest part seen, so comparisons do not allocate.
int CompareKeyStringPart(const uint8_t* P1, const uint8_t* P2, int Code, int32_t Size, int32_t ColumnSize,
                         bool HasNullByte, int TableLevel, int Locale, TStrCmpOptions Options,
                         std::u16string (&Scratch)[2]);

// Index numbers as orders: 100 is a relation's native order.
using TZelSortNo = int16_t;
using TZelColumnNoList = std::vector<int16_t>;
using TZelColumnArray = std::vector<int16_t>;

enum TZelAccessType { tatRecordNo, tatBookmarks, tatIndex, tatNone };
enum TCursorColumnKind { qckData, qckCalculated, qckAggregate };

// One column as the call interface describes it. Texts are zero-terminated
// UTF-16 arrays.
struct TZelFieldSpec {
  int16_t No = 0;
  char16_t Name[41] = {};
  uint8_t Options = 0;
  char16_t RangeOrFormula[256] = {};
  char16_t SelectOrLink[2001] = {};
  int16_t FldType = 0;
  int32_t Param = 0;
  int16_t InternalPosition = 0;
  int16_t InternalSize = 0;
};

// The slot an index number names after the index in slot From moved to
// slot To and the slots between moved by one towards From; a negative
// number (none) stays.
inline TZelIndexNo MovedIndexNo(TZelIndexNo No, TZelIndexNo From, TZelIndexNo To) {
  if (No < 0) return No;
  if (No == From) return To;
  if (From < To && No > From && No <= To) return TZelIndexNo(No - 1);
  if (To < From && No >= To && No < From) return TZelIndexNo(No + 1);
  return No;
}

// Accessors and alias relations listen to a relation through this.
class IRelationListener {
 public:
  virtual ~IRelationListener() = default;
  virtual String GetTag() = 0;
  // Record RecNo is gone; the record that had number MovedRecNo now has
  // number RecNo (MovedRecNo 0 when nothing moved).
  virtual void RecordDeleted(int32_t RecNo, int32_t MovedRecNo) = 0;
  virtual void RecordChanged(int32_t RecNo) = 0;
  virtual void RelationChanged() = 0;
  virtual void RelationEmptied() = 0;
  virtual void CanRemoveIndex(TZelIndexNo IndexNo, bool& Allowed) = 0;
  virtual void IndexRemoved(TZelIndexNo IndexNo) = 0;
  // The index in slot From now has slot To, the slots between moved by one
  // towards From (MovedIndexNo): a number held must follow.
  virtual void IndexMoved(TZelIndexNo From, TZelIndexNo To) {}
  virtual bool IsEditing(int32_t RecNo) = 0;
  // The relation is being freed while the listener still listens; the
  // listener must not reach it afterwards.
  virtual void RelationFreed() {}
};

using TCheckReferentialIntegrityEvent =
    std::function<int16_t(TZelRelation* Relation, TZelForeignKeyDef* Rule, const void* NewRecBuffer)>;
using TExecuteReferentialIntegrityRulesEvent = std::function<int16_t(
    TZelRelation* Relation, const void* NewRecBuffer, const void* OrigRecBuffer, bool Before)>;

// Generic representations of GetRecordField.
enum : int16_t {
  kGenStored = 0,
  kGenInt32 = 1,
  kGenDouble = 2,
  kGenAnsiZ = 3,
  kGenAnsiCounted = 4,
  kGenWideZ = 5,
  kGenInt64 = 6,
};

class TZelRelation {
 public:
  explicit TZelRelation(TZelServices* Services);
  virtual ~TZelRelation();
  TZelRelation(const TZelRelation&) = delete;
  TZelRelation& operator=(const TZelRelation&) = delete;

  // ---- virtual operations, in slot order -------------------------------------
  virtual void ClearDefinitions();
  virtual String GetDirectory() { return String(); }
  virtual TZelEncryption* GetEncryption() { return nullptr; }
  virtual bool GetActive() = 0;
  virtual bool GetReadOnly() = 0;
  virtual bool GetExclusive() = 0;
  // File name with extension, without directory.
  virtual String GetFullName() = 0;
  // File name without directory and extension.
  virtual String GetName() = 0;
  virtual int16_t GetLevel() = 0;
  virtual int32_t GetRecordSize() = 0;
  virtual int32_t GetRecordCount() = 0;
  virtual int32_t GetConstraintCount() = 0;
  virtual TZelCheckDef* GetConstraint(int32_t Index) = 0;
  virtual int32_t GetIntegrityRuleCount() = 0;
  virtual TZelForeignKeyDef* GetIntegrityRule(int32_t Index) = 0;
  virtual void IndexRemoved(TZelIndexNo) {}
  virtual int16_t DoOpen(bool Force) = 0;
  virtual void UpdateColumnInfo();
  virtual int16_t DoClose() { return 0; }
  virtual int16_t InitIndex(const String& IndexName, TZelSortDef* IndexDef) = 0;
  virtual int16_t GetFirstIndexNo() { return 0; }
  virtual int16_t GetLastIndexNo() { return FLastIndexNo; }
  virtual int16_t GetIndexCount() { return int16_t(FLastIndexNo + 1); }
  // nullptr for a free index slot.
  virtual TZelIndexFile* GetIndexFile(TZelIndexNo Index) = 0;
  virtual int16_t BeginRead(bool Wait) = 0;
  // A read level (waited for) around one short step, an index step of a
  // walk: a plain read lock here. A relation whose lock levels run in a
  // section of their own may keep it from the begin to the end, so a step
  // enters it once instead of twice. EndStepRead only after a begin that
  // succeeded.
  virtual int16_t BeginStepRead() { return BeginRead(true); }
  virtual void EndStepRead() { EndRead(); }
  // Whether a write lock this process holds on the relation already gives
  // all a read or upgrade level of one short step would (and nothing is owed
  // at its begin or end), so the step may go without taking one. A relation
  // that does not count its locks so says no.
  virtual bool WriteLockCoversLevels() { return false; }
  virtual int16_t BeginUpgrade(bool Wait) = 0;
  virtual int16_t BeginWrite(bool Wait) = 0;
  virtual int16_t BeginExclusive() = 0;
  virtual int16_t NewIndex(const String& IndexName, TZelSortDef* IndexDef, int32_t Capacity,
                           zel::ProgressCallback ProgFun) = 0;
  virtual int16_t RemoveInd(TZelIndexNo IndexNo) = 0;
  virtual void IndexAdded() {}
  // Counts the times an index left its slot or another index came into an
  // occupied one (a drop, a move, the slots read afresh): an index number
  // kept across such a change may name another index, or none. A reader
  // that keeps numbers (a prepared plan) compares it before it reads again.
  // Adding an index into a free slot changes no number anyone holds. 0 for
  // a relation that never reassigns its slots.
  virtual uint64_t IndexSlotChanges() { return 0; }
  // The services' lock-file file system.
  virtual TKxFileSystem* GetIndexFileSystem(TZelIndexKind Kind);
  virtual int32_t GetBlobLength(int16_t FieldNo, int32_t BlockIdx) = 0;
  virtual int32_t GetMemoLength(int16_t FieldNo, int32_t BlockIdx) = 0;
  virtual int16_t ReadMemoString(int16_t FieldNo, int32_t BlockIdx, int32_t MaxLen, bool SupressCrLf,
                                 AnsiString& MemoStr) = 0;
  virtual int16_t GetBlobType(int16_t FieldNo, int32_t BlockIdx) = 0;
  virtual int16_t ReadBlobData(int16_t FieldNo, int32_t BlockIdx, AnsiString& BlobData) = 0;
  virtual int16_t ReadBlobDataWide(int16_t FieldNo, int32_t BlockIdx, String& BlobData) = 0;
  // The sort definition of the physical order.
  virtual TZelSortDef* GetNativeSortDef() = 0;
  // CalcStdTableName(TableName) equals the standard name under the engine's
  // name comparison.
  virtual bool IsSameTableName(const String& TableName);
  virtual int16_t Check(TZelRelation* ReportRelation, zel::ProgressCallback ProgFun) = 0;
  virtual bool CanRealDelete() = 0;
  // Recomputes the standard name; 0.
  virtual int16_t OpenForTranslate();
  // Prepares every check constraint's condition for this relation; an engine
  // error of one preparation is swallowed. 0.
  virtual int16_t Setup(bool Force);
  virtual int16_t Close();
  virtual int16_t CloseForTranslate() { return 0; }
  virtual int32_t ClearDat() = 0;
  virtual int16_t Flush(bool NewFileSize) = 0;
  virtual int16_t Undo() = 0;
  virtual String GetBlobBaseDir(int16_t FieldNo) = 0;
  virtual int16_t GetBaseField(int16_t AFieldNo, String& TableName, String& ColumnName) = 0;
  virtual int32_t GetCapacity() = 0;
  // Column number 1..n of a name: exact when CaseSensitive, else under the
  // engine's name comparison; the first match wins; 0 when none.
  virtual int16_t FindColumn(std::u16string_view S, bool CaseSensitive);
  virtual String GetPhysicalColumnName(int16_t AFieldNo);
  // The work key buffer 0 or 1 of an open index; EZelEngine 9999 when the
  // index is not open.
  virtual TZelLongIndexInfo* GetIndexWorkInfo(TZelSortNo AccessId, int WorkInfoIndex);
  virtual int16_t MoveIndex(TZelIndexNo IndexNoFrom, TZelIndexNo IndexNoTo) = 0;
  // -187: only relations with a native sort key answer it.
  virtual int16_t GetNativeSortInfo(int32_t RecordNo, TZelLongIndexInfo& SortInfo);
  virtual int32_t GetFirstRecordNo() = 0;
  virtual int32_t GetNextRecordNo(int32_t RecNo) = 0;
  virtual int32_t GetPrevRecordNo(int32_t RecNo) = 0;
  virtual int32_t GetLastRecordNo() = 0;
  // Whether record numbers run 1..record count without gaps; a table
  // numbered by its record ids answers false once ids were deleted or
  // skipped, and only its neighbour steps find the stored numbers.
  virtual bool GetNumbersWithoutGaps() { return true; }
  // Whether an appended record is stored as the image it was given (a
  // stored table, which numbers it and leaves the rest); other relations
  // keep their records their own way.
  virtual bool StoresAppendedImages() const { return false; }
  // Whether RecNo is the number of a stored record.
  virtual bool IsRecordNo(int32_t RecNo) { return RecNo >= 1 && RecNo <= GetRecordCount(); }
  // Runs a record-number look-up (a neighbour step, a read) whose "not
  // found" is an answer to the caller, not an error of the session: that
  // error is taken back when none was recorded before. Other errors stay.
  template <class LookUp>
  auto QuietRecordNo(LookUp L) {
    const bool clean = FServices->LastErrorCode() == 0;
    auto r = L();
    if (clean && FServices->LastErrorCode() == zel::err::kRecordNotFound) FServices->ClearLastError();
    return r;
  }
  virtual int16_t SetAutoNum(void* RecBuffer) = 0;
  virtual int16_t AdjustRecordId(void* RecBuffer) = 0;
  virtual int16_t CancelAutoNum(int32_t RecordId) = 0;
  virtual int16_t ReadRecord(int32_t RecNo, void* RecBuffer) = 0;
  // ReadRecord for an edit, whose record is to be replaced next: a
  // relation may keep what it needs to spare the replace another read.
  virtual int16_t ReadRecordToReplace(int32_t RecNo, void* RecBuffer) { return ReadRecord(RecNo, RecBuffer); }
  // Whether ReadRecords reads records of consecutive numbers in one
  // operation (a scan in record-number order then reads them in blocks).
  virtual bool ReadsRecordBlocks() { return false; }
  // Whether every change of a record reaches the listeners as a notice
  // (RecordChanged, RecordDeleted, RelationChanged, also for another
  // session's change when the relation takes it up): a listener may then
  // keep what it derived from a record until the next notice.
  virtual bool TellsEveryChange() { return false; }
  // Count records numbered First, First + 1, ... into RecBuffer, one after
  // another; 0 or the first failing read's answer.
  virtual int16_t ReadRecords(int32_t First, int32_t Count, void* RecBuffer);
  virtual int16_t InitRecord(void* RecBuffer, bool Preset) = 0;
  virtual int32_t AppendRecord(const void* RecBuffer, const TZelBlobDataList& Blobs) = 0;
  virtual int16_t ReplaceRecord(const void*, const void*, const TZelBlobDataList&, int32_t) { return 0; }
  // Deletes record RecNo as it is stored; RecBuffer may be null (an
  // accessor's delete hands none), and no relation reads it.
  virtual int16_t DeleteRecord(const void* RecBuffer, int32_t RecNo) = 0;
  // Computes the calculated columns.
  virtual int16_t BerechneFormeln(void* ARecordPtr, const TZelCalculationPurposes& Purposes) = 0;
  virtual int32_t ReadNextRecordId() = 0;
  virtual int16_t WriteMemoString(void* ARecordPtr, int32_t FieldNo, const AnsiString& MemoStr) = 0;
  virtual int16_t WriteBlobData(void* ARecordPtr, int32_t FieldNo, const AnsiString& BlobData) = 0;
  virtual int16_t WriteBlobDataWide(void* ARecordPtr, int32_t FieldNo, const String& BlobData) = 0;
  virtual int16_t DoGetLinkString(int32_t RecordId, String& Str) = 0;
  virtual int16_t FindFtIndexNo(const TZelColumnNoList& ColumnNos) = 0;
  virtual String GetRealIndexName(const String& IndexName) = 0;
  virtual int16_t GetFullTextIndexNo(const String& IndexName) = 0;
  virtual int16_t SearchFullText(const TZelColumnNoList& Columns, const String& SearchExpression,
                                 TZelFulltextResult* FulltextResult, int16_t Mode,
                                 zel::ProgressCallback ProgressFun) = 0;
  virtual int32_t NetUsers() = 0;
  virtual int32_t CountReadLocks() = 0;
  virtual int32_t CountWriteLocks() = 0;
  virtual int16_t CheckUpdate() = 0;
  virtual int16_t EndRead() = 0;
  virtual int16_t EndUpgrade() = 0;
  virtual int16_t EndWrite() = 0;
  virtual int16_t EndExclusive() = 0;
  virtual int16_t CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor) = 0;
  virtual int16_t SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) = 0;
  virtual int16_t EndEdit(int32_t RecordNo) = 0;
  virtual int16_t UpdateTable(int64_t TableChangeCount, int32_t RecordCount, int16_t IndexCount) = 0;

  // ---- life ------------------------------------------------------------------
  // Clears IsRelFile and opens the storage; a failure closes the relation
  // again and is answered. Afterwards the standard name is set and every
  // link column's linked table is a standard table name.
  int16_t Open(bool Force);

  // The file name without directory, and without an extension ".dat" or
  // ".zelt" (any case); other extensions stay.
  static String CalcStdTableName(std::u16string_view TableName);

  // ---- column information (columns count from 1) -------------------------------
  int16_t GetColumnCount() const { return int16_t(FColumnDefs->Count()); }
  int16_t ColumnCount() const { return GetColumnCount(); }
  TZelColumnDefs& ColumnDefs() { return *FColumnDefs; }
  // EListError for a number outside 1..ColumnCount.
  TZelColumnDef* GetColumnDef(int32_t ColumnNo) const { return FColumnDefs->GetColumnDef(ColumnNo - 1); }
  int16_t GetDataType(int32_t FieldNo) const { return GetColumnDef(FieldNo)->DataType->ColumnType(); }
  const String& GetFieldName(int32_t FieldNo) const { return GetColumnDef(FieldNo)->Name; }
  int32_t GetFieldPos(int32_t FieldNo) const { return GetColumnDef(FieldNo)->Position; }
  int16_t GetFieldSize(int32_t FieldNo) const { return GetColumnDef(FieldNo)->Size; }
  bool GetHasNullByte(int32_t FieldNo) const { return IsOptionSet(FieldNo, zel::kColHasNullByte); }
  bool GetCalculated(int32_t FieldNo) const { return IsOptionSet(FieldNo, zel::kColCalcOnWrite); }
  bool IsOptionSet(int32_t FieldNo, uint16_t Option) const { return (GetColumnDef(FieldNo)->Options & Option) != 0; }
  // Ordinal of a value name of an enumeration column; 0 when none.
  int32_t GetEnumValue(int32_t FieldNo, const String& Str) const;
  // Value name of an ordinal 1..n; empty otherwise.
  String GetEnumString(int32_t FieldNo, int32_t Value) const;
  // Linked table of a link or relation column, else empty.
  String GetLinkedTableName(int32_t FieldNo) const;
  void GetFieldSpec(int32_t FieldNo, TZelFieldSpec& FieldSpec);
  static void ConvertColumnDefToFieldSpec(int32_t FieldNo, TZelColumnDef& ColumnDef, int TableLevel,
                                          TZelFieldSpec& FieldSpec);
  void ColumnDefChanged() { FColumnDefs->ColumnDefChanged(); }
  int16_t GetRltnHdl() const;
  void SetRltnIdx(TZelRltnIdx Value) { FRltnIdx = Value; }
  TZelRltnIdx RltnIdx() const { return FRltnIdx; }
  void SetRights(uint16_t Value) { FRights = Value; }
  uint16_t Rights() const { return FRights; }
  int16_t ActivateEditLocks(bool Value) {
    FUseEditLocks = Value;
    return 0;
  }
  bool UseEditLocks() const { return FUseEditLocks; }
  int16_t CopyField(const void*, TZelColumnDef*, int, void*, int32_t) { return 0; }

  // ---- lock shortcuts --------------------------------------------------------------
  int16_t CheckRead() { return BeginRead(false); }
  int16_t CheckUpgrade() { return BeginUpgrade(false); }
  int16_t CheckWrite() { return BeginWrite(false); }
  int16_t WaitRead() { return BeginRead(true); }
  int16_t WaitUpgrade() { return BeginUpgrade(true); }
  int16_t WaitWrite() { return BeginWrite(true); }
  int16_t CheckExclusive() { return BeginExclusive(); }

  // ---- listeners -----------------------------------------------------------------------
  // A listener lives while it is listed. Notifications walk the listeners
  // listed when they start, so a listener may remove itself (or others)
  // while notified; one removed meanwhile is not told, and lives on until
  // the outermost notification ends.
  void AddAccessor(std::shared_ptr<IRelationListener> Accessor);
  void RemoveAccessor(IRelationListener* Accessor);
  IRelationListener* GetClientAccessor(int32_t Idx) const { return FClientAccessors.at(size_t(Idx)).get(); }
  int32_t GetCountAccessors() const { return int32_t(FClientAccessors.size()); }
  // False suppresses notifications (nesting); the true that ends the
  // suppression first sends RelationChanged.
  void EnableNotifications(bool Enabled);
  void NotifyRelationChanged();
  void NotifyRelationEmptied();
  void NotifyRecordMoved(int32_t RecNo, int32_t MovedRecNo);
  void NotifyRecordChanged(int32_t RecNo);

  // ---- other ----------------------------------------------------------------------------
  bool HasCalculationPurpose(const TZelCalculationPurposes& Purposes) const {
    return (FCalculationPurposes.Bits() & Purposes.Bits()) != 0;
  }
  static EZelEngine CreateEngineError(int16_t Code, std::initializer_list<os::FormatArg> Args);
  static EZelEngine CreateInternalError();
  // Records the session's last error; -9999 (the error is recorded).
  int16_t SetErrorInfo(int16_t Code, std::initializer_list<os::FormatArg> Args);

  // ---- properties --------------------------------------------------------------------------
  TZelServices* Services() const { return FServices; }
  const String& StdName() const { return FStdName; }
  bool HasAuto() const { return FRecordIdFieldNo > 0; }
  bool HasRecordId() const { return FRecordIdFieldNo > 0; }
  bool HasMemo() const { return FHasMemo; }
  bool HasBlob() const { return FHasBlob; }
  int16_t RecordIdFieldNo() const { return FRecordIdFieldNo; }
  TZelCalculationPurposes CalculationPurposes() const { return FCalculationPurposes; }
  // The id-index expression of the record-id column; empty without one.
  String IdIndexExpression() const;
  bool IdUnique() const;
  TZelIndexNo InrIndexNo() const { return FInrIndexNo; }
  TZelIndexNo IdIndexNo() const { return FIdIndexNo; }
  TZelIndexNo PrimIndexNo() const { return FPrimIndexNo; }
  const TZelRltnIdxSet& BaseRelations() const { return FBaseRelations; }
  uint8_t* RecBuffer() const { return FRecBuffer.get(); }
  // The scratch buffer of RecordSize bytes, made on first use.
  uint8_t* EnsureRecBuffer();
  TCheckReferentialIntegrityEvent OnCheckReferentialIntegrity;
  TExecuteReferentialIntegrityRulesEvent OnExecuteInsertIntegrityRules;
  TExecuteReferentialIntegrityRulesEvent OnExecuteUpdateIntegrityRules;
  TExecuteReferentialIntegrityRulesEvent OnExecuteDeleteIntegrityRules;

  // ---- typed column access on a caller's record buffer --------------------------------------
  // Getters answer true when the column holds a value, false for NULL (and
  // for a column too small for the value's form). Setters store NULL when
  // Undefined is true; they answer false and write nothing when the column
  // is too small for the value's form.
  bool GetAnsiString(const void* Buffer, int16_t FieldNo, AnsiString& Value);
  bool SetAnsiString(void* Buffer, int16_t FieldNo, std::string_view Value, bool Undefined);
  bool GetWideString(const void* Buffer, int16_t FieldNo, String& Value);
  bool SetWideString(void* Buffer, int16_t FieldNo, std::u16string_view Value, bool Undefined);
  bool GetInt16(const void* Buffer, int16_t FieldNo, int16_t& Value);
  bool SetInt16(void* Buffer, int16_t FieldNo, int16_t Value, bool Undefined);
  bool GetInt32(const void* Buffer, int16_t FieldNo, int32_t& Value);
  bool SetInt32(void* Buffer, int16_t FieldNo, int32_t Value, bool Undefined);
  // A whole number written into a 32-bit INTEGER column as its own value,
  // when the column is one and the number fits; false leaves the caller to
  // the general store, which reports what this does not take.
  bool SetWholeNumberInInt32Column(void* Buffer, int16_t FieldNo, int64_t Value);
  bool GetInt64(const void* Buffer, int16_t FieldNo, int64_t& Value);
  bool SetInt64(void* Buffer, int16_t FieldNo, int64_t Value, bool Undefined);
  bool GetUInt8(const void* Buffer, int16_t FieldNo, uint8_t& Value);
  bool SetUInt8(void* Buffer, int16_t FieldNo, uint8_t Value, bool Undefined);
  bool GetBoolean(const void* Buffer, int16_t FieldNo, bool& Value);
  bool SetBoolean(void* Buffer, int16_t FieldNo, bool Value, bool Undefined);
  // Below level 2 in the old 48-bit real form.
  bool GetDouble(const void* Buffer, int16_t FieldNo, double& Value);
  bool SetDouble(void* Buffer, int16_t FieldNo, double Value, bool Undefined);
  bool GetGuid(const void* Buffer, int16_t FieldNo, zel::TGUID& Value);
  bool SetGuid(void* Buffer, int16_t FieldNo, const zel::TGUID& Value, bool Undefined);
  // A NULL link is stored as 0.
  bool GetLink(const void* Buffer, int16_t FieldNo, int32_t& Value);
  bool SetLink(void* Buffer, int16_t FieldNo, int32_t Value, bool Undefined);
  // Time columns, in 100-ns ticks.
  bool GetTicks(const void* Buffer, int16_t FieldNo, int64_t& Value);
  bool SetTicks(void* Buffer, int16_t FieldNo, int64_t Value, bool Undefined);
  bool GetTimeStamp(const void* Buffer, int16_t FieldNo, TZelTimeStamp& Value);
  bool SetTimeStamp(void* Buffer, int16_t FieldNo, const TZelTimeStamp& Value, bool Undefined);
  // The raw first block index of a memo or blob column; 4 and 0.
  int16_t GetBlockIdx(const void* Buffer, int16_t FieldNo, int32_t& Value);
  int16_t SetBlockIdx(void* Buffer, int16_t FieldNo, int32_t Value);

  // ---- generic and typed values ------------------------------------------------------------------
  // Copies a column into Buffer (BufferLength bytes, never written past) in
  // a generic representation; Indicator 1 for a value, 0 for NULL. -14 for a
  // combination without a representation or a buffer too small for it.
  int16_t GetRecordField(const void* ARecordPtr, int32_t FieldNo, int16_t GenericType, void* Buffer,
                         int32_t BufferLength, int32_t& Indicator);
  // The column's value, converted to DataType, into Value; 0.
  int16_t GetValue(const void* Buffer, int32_t FieldNo, TZelDataValue& Value, const TZelDataType* DataType);
  // Checked store of a typed value; 0 or a negative code (recorded).
  int16_t PutValue(void* Buffer, int32_t FieldNo, const TZelDataValue& DataValue, const TZelDataType* DataType);
  // Unchecked store through StoreValue; a failure is also recorded.
  int16_t SetValue(void* Buffer, int32_t FieldNo, const TZelDataValue& Value, const TZelDataType* DataType);
  // Stores Value (of DataType) into the column laid out by the arguments;
  // 0, or -81 for a value outside the column type's range (nothing is
  // recorded and the column stays unchanged).
  static int16_t StoreValue(void* Buffer, int16_t ColumnType, int32_t Position, const TZelDataType* DataType,
                            const TZelDataValue& Value, int Level, bool HasNullByte, int32_t Size);
  // StoreValue's store of a text column of one-byte characters from the
  // characters themselves (S, in the column's code page, is changed).
  static int16_t StoreAnsiText(void* Buffer, int32_t Position, AnsiString& S, bool IsNull, int Level,
                               bool HasNullByte, int32_t Size);

  // Text of a column; 1 for a value, 0 for none.
  int16_t GetAsStringA(const void* Buffer, int32_t FieldNo, AnsiString& S);
  int16_t GetAsStringW(const void* Buffer, int32_t FieldNo, String& S);
  // A column from text; no text (std::nullopt) stands for nil. 0 or a
  // negative code (recorded).
  int16_t SetAsStringA(void* Buffer, int32_t FieldNo, std::optional<std::string_view> S, bool Undefined);
  int16_t SetAsStringW(void* Buffer, int32_t FieldNo, std::optional<std::u16string_view> S, bool Undefined);

  bool RecordFieldsEqual(const void* RecordPtr1, const void* RecordPtr2);
  // Stored field forms of one column type: negative, 0 or positive.
  int16_t CompareFields(const void* Value1, const void* Value2, int16_t DataType, int32_t DataSize1,
                        int32_t DataSize2, int16_t FieldSize, bool HasNullByte, int LocaleId,
                        TStrCmpOptions Options);
  static int16_t CompareRawValues(const void* Value1, const void* Value2, int16_t DataType, int32_t DataSize1,
                                  int32_t DataSize2, int16_t FieldSize, bool HasNullByte, int LocaleId,
                                  TStrCmpOptions Options);
  // Whether a column of TypeA can be joined with one of TypeB (one way).
  static bool CanCompareColumnTypes(int16_t TypeA, int16_t TypeB);
  // Display name of a column type code ("Int16", ...); empty for none.
  static String ColumnTypeName(int16_t ColumnType);
  // Whether a column of ColumnType in a table of Level holds its data type's
  // stored form, which the type then reads where it lies. Below level 2 a
  // float keeps the 48-bit real form and a text its characters in the OEM
  // code page, which their types do not read: GetValue reads those.
  static bool KeepsTypeForm(int16_t ColumnType, int Level);

  // ---- memo and blob through a record buffer --------------------------------------------------------
  int32_t GetBlobLength(const void* ARecordPtr, int16_t FieldNo);
  int16_t GetBlobType(const void* ARecordPtr, int16_t FieldNo);
  int32_t GetMemoLength(const void* ARecordPtr, int16_t FieldNo);
  int16_t ReadBlobData(const void* ARecordPtr, int16_t FieldNo, AnsiString& BlobData);
  int16_t ReadBlobDataWide(const void* ARecordPtr, int16_t FieldNo, String& BlobData);
  int16_t ReadMemoString(const void* ARecordPtr, int16_t FieldNo, AnsiString& MemoStr, int32_t MaxLen,
                         bool SupressCrLf);

  // ---- record ids and links -----------------------------------------------------------------------------
  // 4 and the id; -1 and 0x80000000 without a record-id column.
  int16_t GetRecordId(const void* Buffer, int32_t& RecordId);
  // -1 without a record-id column; an id below 1 is stored as NULL; 0.
  int16_t SetRecordId(void* Buffer, int32_t RecordId);
  // ---- record ids and links (ZelRelationLinks.cpp) ------------------------------------------
  // The record id of record RecordNo, read into the relation's own buffer
  // under a read lock; -64 without a record-id column.
  int32_t ReadRecordId(int32_t RecordNo);
  // The record id of the record whose id-index key is IdInfo (items split
  // at ","): MatchKind 2 for the same key, 1 for the following entry (its
  // record read into the own buffer and its id answered), 0 for none (0).
  // -64 without id index, -19 for a text that is no key.
  int32_t FindIdInfo(const String& IdInfo, int16_t& MatchKind);
  // The display text of the record a link or relation column refers to.
  int16_t GetLinkInfo(int16_t FieldNo, int32_t RecordId, String& LinkInfo);
  // A link column from text: the linked record whose id-index key is
  // exactly Str, else a new linked record with that key. An empty Str
  // stores a NULL link. 0 or a negative code.
  virtual int16_t SetLinkFromText(void* Buffer, int32_t ColumnNo, const String& Str);
  // A relation column from text: for each "/" item the related record of
  // that key (appended when there is none) is paired with the buffer's
  // record in the relation table, unless the pair is there already.
  virtual int16_t SetRelationFromText(void* Buffer, int32_t ColumnNo, const String& Text);

  // ---- index names, kinds, numbers and limits (ZelRelationIndexNames.cpp) ----------------------
  // Limits by table level: index slots, key levels of one index, bytes of one
  // entry, characters of an index expression.
  int16_t GetMaxIndexCount() { return GetLevel() <= 3 ? 15 : 50; }
  int16_t GetMaxIndLevelCount() { return GetLevel() <= 3 ? 10 : 256; }
  int32_t GetMaxIndSize() { return GetLevel() <= 3 ? 512 : 32767; }
  int16_t GetMaxIndexExpressionLength() { return GetLevel() <= 3 ? 40 : 255; }
  // The kind an index name gives at this table level.
  TZelIndexKind GetIndexKind(const String& IndexName);
  // A system index name's number: -1 record id, -2 id, -3 primary key, 1..9
  // link index n; -9999 for any other name. GetSysIndexName is the inverse
  // (empty for a number without a name).
  int16_t GetSysIndexType(const String& IndexName);
  String GetSysIndexName(int16_t IndexType);
  // Temporary index names, and the number read back from one (-1 when the
  // name holds none).
  String CalcTempIndexName(int32_t I);
  int32_t GetTempIndexNumber(const String& IndexName);
  // The slot of an index name; a negative result records error 36.
  virtual int16_t GetIndexNo(const String& IndexName);
  // 0: -1; -3, -2, -1: the primary, id and record-id index; n > 0: the
  // largest of those three + n.
  TZelIndexNo GetSysIndexNo(int16_t IndexType);
  // The file of an index. A name that would leave the table's directory
  // raises EZelEngine 176.
  virtual String CalcIndexFileName(const String& IndexName);
  // The link table of a relation column. A column name that would leave the
  // table's directory raises EZelEngine 173.
  static String CalcRelTableFileName(const String& TableStdName, const String& RelationColumnName, int Level);
  virtual String CalcRelTableFileName(const String& RelFieldName);
  // The key text of an index that opens (empty otherwise), or of any
  // definition over this relation's columns.
  String GetIndexSpecification(TZelIndexNo IndexNo, bool Readable, bool FieldNumbers, int WithSize, bool Reverse);
  String CalcIndexSpecification(const TZelSortDef& IndexDef, bool Readable, bool FieldNumbers, int WithSize,
                                bool Reverse);

  // ---- the index set (ZelRelationIndexSet.cpp) ---------------------------------------------------
  // Bulk builds sort their entries in batches of at most this many bytes.
  static constexpr int32_t kBulkBatchBytes = 41943040;
  // The lowest free slot; 255 when every slot is taken.
  int16_t FindFreeIndexNo();
  // The index that serves an order: equal to IndexDef (tifoExact) or
  // covering it, opening indexes on the way unless tifoNoOpen; with
  // tifoCreate a temporary index when none does. The relation itself
  // answers 100 (its native order, with tifoIncludeSpecial) or -1.
  virtual TZelSortNo FindIndex(const TZelSortDef& IndexDef, TZelIndexFindOptions Options, bool& Reverse);
  // The same for an index text: -6 when no index serves it, or the
  // negated code of a text that is no definition.
  TZelSortNo FindIndex(const String& SortOrder, TZelIndexFindOptions Options, bool& Reverse);
  // The public text form: every failure is -1.
  TZelSortNo FindIndex(const String& SortOrder, TZelIndexFindOptions Options);
  TZelSortNo FindIndex(const TZelSortDef& IndexDef);
  // A new index of an index text, or of a definition (which stays
  // the caller's); its slot or a negated code.
  int16_t CreateIndex(const String& IndexName, const String& IndexSpec, bool Unique, int32_t Capacity,
                      zel::ProgressCallback ProgFun);
  int16_t CreateIndex(const TZelSortDef& IndexDef, int32_t Capacity, zel::ProgressCallback ProgFun);
  // A temporary index of the definition under the first free temporary
  // name; its slot or a negated code.
  int16_t CreateTempIndex(std::unique_ptr<TZelSortDef> IndexDef);
  // Builds the tree of an index from every record: a new file, or with
  // Repair the open file emptied and filled again. The bulk insert's result.
  virtual int16_t ErzeugeIndexFile(TZelIndexNo IndexNo, int32_t Capacity, bool Repair,
                                   zel::ProgressCallback ProgFun);
  // True when the slot holds an index file that is open, after opening one
  // that is not; false for a free slot or a file that does not open.
  virtual bool CheckIndexOpen(TZelIndexNo IndexNo, bool CheckSize);
  // The same, raising EZelEngine 9999 (the error recorded) for false.
  void CheckIndexOpen(TZelIndexNo IndexNo);
  // Opens an index on first use. A system index whose file is missing,
  // damaged or of another definition is rebuilt; any other index that does
  // not fit is marked lost (error 95 on every later open). 0 or a negated
  // code.
  virtual int16_t OpenIndex(TZelIndexNo IndexNo);
  // Closes the index, frees its slot and deletes its file.
  virtual int16_t DeleteIndexFile(TZelIndexNo IndexNo);
  // 0 when the index may be removed; -34 (automatic, or no index right for a
  // lasting index) or -116 (an accessor refuses). Nothing is recorded.
  int16_t CheckRemoveIndex(TZelIndexNo IndexNo);
  // Deletes removable temporary indexes and lost system indexes under the
  // exclusive lock; false when that lock is refused.
  bool DropUnusedIndexes();
  void SetBulkBatchBytes(int32_t Value) { FBulkBatchBytes = Value; }
  int32_t BulkBatchBytes() const { return FBulkBatchBytes; }

  // ---- index definitions (ZelRelationIndexDefs.cpp) -----------------------------------------------
  // An index text ("(expression)" or a column list) as a completed
  // definition; 0, or the negated code of the recorded error (IndexDef none).
  int16_t CalcIndexDefinition(const String& IndexSpecification, bool Unique, std::unique_ptr<TZelSortDef>& IndexDef);
  // Completes a definition from its source: levels, flags and entry size.
  int16_t CalcIndexDefinition(TZelSortDef& IndexDef);
  // Whether a definition fits this relation; a failure is recorded.
  bool CheckIndexDefinition(const TZelSortDef& IndexDefinition);
  static bool CanIndexColumnType(int16_t ColumnType);
  // Forces a calculation's result onto a type a key can hold; false when
  // none can.
  bool AdjustCalculationResultType(TZelCalculation& Calculation);
  // The definition of system index N (see GetSysIndexType); none when the
  // relation has nothing to index for it.
  std::unique_ptr<TZelSortDef> BuildSysIndexDef(int16_t N);

  // ---- index entries (ZelRelationKeys.cpp) ----------------------------------------------------------
  // Builds the entry of a record; answers the key's length. Only the
  // definition's entry size (Size) of IndexInfo is written.
  int32_t CalcIndexInfo(const void* RecBuffer, const TZelSortDef& IndexDef, int32_t RecordNo,
                        TZelLongIndexInfo& IndexInfo);
  int32_t CalcIndexInfoH(const void* RecBuffer, const TZelSortDef& IndexDef, int32_t RecordNo,
                         TZelLongIndexInfo& IndexInfo);
  // Whether key part Level is its column's stored bytes copied unchanged
  // (a number column as wide as the level), so that a new value in that
  // column changes only those bytes of an entry CalcIndexInfo built:
  // Position and Count name them in the record. False where building the
  // part does more (a calculated key, a text, a relation or mask level, a
  // null byte a table below level 4 clears).
  bool KeyPartCopiesColumn(const TZelSortDef& IndexDef, int Level, int32_t& Position, int32_t& Count);
  int32_t CalcIndexInfoC(const void* RecBuffer, const TZelSortDef& IndexDef, int32_t RecordNo,
                         TZelLongIndexInfo& IndexInfo);
  static int16_t CalcRecordIdIndexInfo(int32_t RecordId, int32_t RecordNo, TZelLongIndexInfo& IndexInfo);
  // The order of index entries X and Y (record number, then the key parts):
  // by the levels, then by record number, when Unique becomes false. Runs on
  // every tree step and allocates nothing (see FKeyText).
  bool IndexLess(const void* X, const void* Y, const TZelSortDef& IndexDef, TStrCmpOptions Options, bool& Unique);
  // IndexLess as the less-than function of trees (the definition is the
  // tree's compare parameter) and of the sorter.
  TVglFun IndexLessFunction();
  // IndexLess as a plain callable: what an index file's entry compare falls
  // back to when it has no prepared order (`TZelIndexFile::EntryLess`).
  auto GeneralIndexLess() {
    return [this](const void* X, const void* Y, const TZelSortDef& Def, TStrCmpOptions Options, bool& Unique) {
      return IndexLess(X, Y, Def, Options, Unique);
    };
  }
  // The number of leading levels whose key parts are equal.
  int FindSortKeyDiff(const TZelLongIndexInfo& Value1, const TZelLongIndexInfo& Value2, const TZelSortDef& SortDef);
  bool IsSameIndexKey(const TZelLongIndexInfo& Value1, const TZelLongIndexInfo& Value2, const TZelSortDef& SortDef);
  bool IsSameIndexInfo(const TZelLongIndexInfo& Value1, const TZelLongIndexInfo& Value2, const TZelSortDef& SortDef);
  // Every key column of the record is NULL.
  bool IsSortInfoNull(const void* RecordPtr, const TZelSortDef& SortDef);
  // Full-text dictionary keys: a zero-terminated UTF-16 word, then an int32.
  static int CompareFTKeys(const void* Key1, int32_t Offset1, const void* Key2, int32_t Offset2, void* CompareInfo);
  // Two signed 32-bit keys; negative, 0 or positive.
  static int DataFileOnCompareKeys(const void* Key1, const void* Key2);
  // The 1-based level that holds column FieldNo whole, Pos the sum of the
  // level sizes before it; -1 (Pos -1 for a calculated index) when none.
  int16_t FindIndexField(int16_t FieldNo, TZelIndexNo IndexNo, int32_t& Pos);
  // The value of column FieldNo taken from an entry of the index, assigned
  // to Value (of the column's type); false when the entry does not hold it.
  bool GetValueFromIndex(TZelIndexNo IndexNo, const TZelLongIndexInfo& IndexInfo, int16_t FieldNo,
                         TZelDataValue& Value);

  // ---- entries from text and back (ZelRelationKeyText.cpp) -------------------------------------------
  // The entry of a key text, items split at Separator; missing items become
  // bounds (RecordNo 1 lower, 0x7FFFFFFF upper). -28 when the index is not
  // open; an item that does not convert gives its recorded error.
  int16_t StringToIndex(TZelIndexNo IndexNo, const String& Str, int32_t RecordNo, char16_t Separator,
                        TZelLongIndexInfo& IndexInfo);
  // Fills the levels after LevelCount with bounds through the relation's
  // own record buffer.
  int16_t CompleteIndexInfo(TZelLongIndexInfo& IndexInfo, TZelIndexNo IndexNo, int16_t LevelCount, bool Upper);
  // The key parts back into their columns of Buffer.
  int16_t WriteIndexInfo(TZelIndexNo IndexNo, const TZelLongIndexInfo& IndexInfo, void* Buffer);
  // A range bound: a key text for tatIndex, else a record number (+46 for a
  // text that is none).
  int16_t CalcRangeInfo(TZelAccessType AccessType, TZelIndexNo IndexNo, const String& IndStr,
                        TZelLongIndexInfo& IndexInfo, char16_t Separator, bool First);
  // The display text of a record's key.
  int16_t IndString(const void* RecBuffer, TZelIndexNo IndexNo, String& Str);

  // ---- searches over an index (ZelRelationIndexLookups.cpp) -------------------------------------------
  // The record number of the entry with the record's key; 0 when none.
  int32_t LocateRecord(const void* RecBuffer, TZelIndexNo IndexNo);
  // 3 the key with a record number was found, 1 a following entry, 0 none.
  virtual int16_t FindSortInfo(TZelSortNo AccessId, const TZelLongIndexInfo& SearchInfo,
                               TZelLongIndexInfo& FoundInfo);
  // Steps of the index under a read lock; the tree's navigation result.
  virtual int16_t FindFirstIndexInfo(TZelIndexNo IndexNo, TZelLongIndexInfo& Value);
  virtual int16_t FindNextIndexInfo(TZelIndexNo IndexNo, TZelLongIndexInfo& Value);
  virtual int16_t FindLastIndexInfo(TZelIndexNo IndexNo, TZelLongIndexInfo& Value);
  virtual int16_t FindPrevIndexInfo(TZelIndexNo IndexNo, TZelLongIndexInfo& Value);
  // FindNextIndexInfo (Forward) or FindPrevIndexInfo that, where the
  // relation can, also reads the record of the entry it reaches into
  // RecBuffer in the same read level, for a walker that reads every record
  // it steps on: one level a record instead of two. Steady, as
  // TZelBaseTable::ReadSteadyRecords gives it, is nonzero only when the
  // record was read and nobody can write the table until the mark moves;
  // zero, RecBuffer holds nothing to use. A record that cannot be read so
  // leaves no error: the walker's own read meets it.
  virtual int16_t StepIndexReading(TZelIndexNo IndexNo, TZelLongIndexInfo& Value, bool Forward, void* RecBuffer,
                                   uint64_t& Steady) {
    Steady = 0;
    return Forward ? FindNextIndexInfo(IndexNo, Value) : FindPrevIndexInfo(IndexNo, Value);
  }
  // FindNextIndexInfo that, where the relation can, also copies the entries
  // that follow the answer in the index's page into Run (as many as RunBytes
  // hold, each the index's entry size, EntryBytes; the answer first), for a walker
  // that keeps them for its next steps. Steady, as SteadyMarkInStep gives
  // it, is nonzero only when Run holds Count entries and nobody can write
  // the table, its index entries included, until the mark moves; zero, Run
  // holds nothing to use.
  virtual int16_t StepIndexRun(TZelIndexNo IndexNo, TZelLongIndexInfo& Value, uint8_t* Run, int32_t RunBytes,
                               int32_t& Count, int32_t& EntryBytes, uint64_t& Steady) {
    Count = 0;
    EntryBytes = 0;
    Steady = 0;
    return FindNextIndexInfo(IndexNo, Value);
  }
  // 1 when Test lies outside the given bounds (none: not given), else 0.
  // OnUpperKey, when given with an upper bound, learns whether an accepted
  // Test has the upper bound's key (record numbers aside); OnLowerKey, when
  // given with a lower bound, the same of the lower bound's key.
  int16_t TestFilterRange(TZelIndexNo IndexNo, const TZelLongIndexInfo* RangeLower,
                          const TZelLongIndexInfo* RangeUpper, const TZelLongIndexInfo& Test, TStrCmpOptions Options,
                          bool* OnUpperKey = nullptr, bool* OnLowerKey = nullptr);
  // Reorders the list by the key of an index text.
  int16_t SortBookmarks(const String& IndexExpression, TZelBookmarkList& Bookmarks);
  // Inserts RecNo into a list ordered by the index at its key's place.
  int16_t InsertRecordIntoBookmarks(int32_t RecNo, TZelBookmarkList& Bookmarks, TZelIndexNo IndexNo);
  // The record number of the record with that id (record-id index); 0 when
  // none.
  int32_t FindRecordId(int32_t RecordId);

 protected:
  // ---- the index set's hooks (ZelRelationIndexSet.cpp) -------------------------------------------
  // The definition an automatic index must have; none when it cannot be
  // told (the index is then checked only against the columns).
  virtual std::unique_ptr<TZelSortDef> AutomaticIndexDef(TZelIndexNo IndexNo);
  // Reads a stored record for an index build, without the record layer's
  // extras; the record number or a negated code.
  virtual int32_t ReadRecordForIndex(int32_t RecNo, void* RecBuffer) { return ReadRecord(RecNo, RecBuffer); }
  // The lock an automatic index is rebuilt under when its open finds the
  // file missing or unfit. It is called with the read lock of that check
  // still held and takes it over: here the rebuild stays under it. Write
  // says which lock was taken, for EndIndexRebuild; a failure holds none.
  virtual int16_t BeginIndexRebuild(bool& Write) {
    Write = false;
    return 0;
  }
  virtual void EndIndexRebuild(bool /*Write*/) { EndRead(); }
  // A copy of a definition ready for keys of this relation: a calculated
  // one prepared, its result type adjusted and its level taken from it.
  // EZelEngine 98 for a result no key can hold.
  std::unique_ptr<TZelSortDef> PrepareIndexDefCopy(const TZelSortDef& IndexDef);
  // The slot of the index of that name; -1 (nothing recorded) when none.
  int16_t FindIndexByName(const String& IndexName);
  // Hands out the next entry of a bulk build in key order (a source of
  // TZelIndexFile::BulkInsert).
  bool BulkInsertFeed(TBulkInsertInfo& Info, void* Buffer, bool& FirstBatch, int32_t& ItemSize);

 private:
  // Opens the file of an index and checks its definition against the
  // columns and, when given, against Expected; -28 (the index closed and
  // lost) when it does not fit, else the open's result.
  int32_t OpenAndCheckIndex(TZelIndexFile& Index, const TZelSortDef* Expected);
  // Rebuilds an automatic index from Definition; 0 or a negated code.
  int32_t RebuildIndex(TZelIndexNo IndexNo, std::unique_ptr<TZelSortDef> Definition);
  // The rebuild of an automatic index whose open failed, called under the
  // read lock of that open: the file is opened again under the rebuild's
  // lock and built only when it still does not fit. 0 or a negated code;
  // a failure leaves the index lost.
  int32_t RebuildIndexAtOpen(TZelIndexNo IndexNo, const TZelSortDef* Expected);

 public:

  // Public fields the stored table and the catalog set.
  bool IsRelFile = false;
  bool HasLinkField = false;
  bool Temporary = false;
  TZelRltnIdxSet DirectLinkSet;
  // While set, a unique key refuses a duplicate with -30 alone: no message,
  // no last error, no log line. For loops that drop duplicates on purpose
  // (DISTINCT, and a transfer told to skip them, UNION's among them): a
  // message per dropped row cost more than the row itself and left a failure
  // behind a statement that succeeded. Set it only around such a loop
  // (TZelQuietDuplicates).
  bool QuietDuplicates = false;

  // Where a column's 32-bit whole number lies in the records of one column
  // layout and level, for a reader that reads or writes it at every record
  // (describing the column afresh each time cost more than the read).
  struct TInt32Place {
    const TZelColumnDefs* Defs = nullptr;  // none until worked out
    uint64_t Stamp = 0;
    int16_t FieldNo = 0;
    int16_t Level = 0;
    int32_t Pos = 0;
    int32_t Size = 0;
    bool NullByte = false;
    // Whether the column has room for the 4-byte form beside its null byte.
    bool Fits = false;
  };
  // FieldNo's place, Known kept while the column list's layout, the column
  // and the level stay, else worked out again into it.
  const TInt32Place& Int32Place(TInt32Place& Known, int16_t FieldNo) {
    if (Known.Defs == FColumnDefs.get() && Known.Stamp == FColumnDefs->LayoutStamp() && Known.FieldNo == FieldNo &&
        Known.Level == GetLevel())
      return Known;
    return FindInt32Place(Known, FieldNo);
  }

 protected:
  // Records the error and answers its negated code.
  int16_t RecordError(int16_t Code, std::initializer_list<os::FormatArg> Args);
  // Records error 81 for Value of DataType stored into a column of ColumnType.
  int16_t RecordRangeError(const TZelDataValue& Value, const TZelDataType* DataType, int16_t ColumnType);
  // SetValue for a column already described (PutValue has it at hand).
  int16_t SetColumnValue(void* Buffer, const zel::relation::Column& C, const TZelDataValue& Value,
                         const TZelDataType* DataType);
  // Puts a new column list in place of the relation's.
  void ReplaceColumnDefs(std::unique_ptr<TZelColumnDefs> ColumnDefs) {
    FColumnDefs = std::move(ColumnDefs);
    FIdPlace = TInt32Place();
    FFirstDatesOf = nullptr;
  }

  int32_t FNotificationDisableCount = 0;
  std::vector<std::shared_ptr<IRelationListener>> FClientAccessors;
  // Notices under way (a listener told may cause another), and the
  // listeners removed meanwhile, kept until the outermost one ends.
  int32_t FNoticeDepth = 0;
  std::vector<std::shared_ptr<IRelationListener>> FLeftDuringNotice;
  TZelServices* FServices;
  String FStdName;
  std::unique_ptr<TZelColumnDefs> FColumnDefs;
  uint16_t FRights = 0;
  bool FUseEditLocks = true;
  int16_t FRecordIdFieldNo = 0;
  bool FHasMemo = false;
  bool FHasBlob = false;
  TZelCalculationPurposes FCalculationPurposes;
  std::unique_ptr<uint8_t[]> FRecBuffer;
  TZelIndexNo FInrIndexNo = -1;
  TZelIndexNo FIdIndexNo = -1;
  TZelIndexNo FPrimIndexNo = -1;
  int16_t FLastIndexNo = -1;
  TZelRltnIdxSet FBaseRelations;
  bool FUpdating = false;
  TZelRltnIdx FRltnIdx = 0;
  int32_t FBulkBatchBytes = kBulkBatchBytes;

  // While set, the memo and blob reads through the buffer Record give the
  // values Chains holds for its columns (the other chain columns read as
  // stored): a record being written has its chains written only once its
  // checks pass, and the checks must see the values it brings.
  void SetPendingChains(const void* Record, const TZelBlobDataList* Chains) {
    FPendingRecord = Record;
    FPendingChains = Chains;
  }

 private:
  const void* FPendingRecord = nullptr;
  const TZelBlobDataList* FPendingChains = nullptr;
  const TZelBlobData* PendingChain(const void* ARecordPtr, int16_t FieldNo) const;
  // IndexLess's copies of UTF-16 key parts longer than its stack buffers
  // (stored parts need not be aligned); they grow to the longest part seen
  // and are reused, so comparisons do not allocate.
  std::u16string FKeyText[2];
  // StringToIndex's scratch record, which the values of a key text pass
  // through; kept so that a look-up by text does not allocate one each time.
  std::vector<uint8_t> FKeyTextRecord;
  // The characters of a key text's item for a one-byte text column, in its
  // code page, kept for the same reason.
  AnsiString FKeyTextChars;
  // The keys of two entries (after their record numbers) level by level:
  // the first difference, negative, 0 or positive; EqualLevels the number of
  // leading levels found equal.
  int CompareKeys(const uint8_t* Key1, const uint8_t* Key2, const TZelSortDef& Def, TStrCmpOptions Options,
                  int& EqualLevels);
  // Builds key part Level (from 0) of a record into Part, which has Room
  // bytes; answers the part's stored size.
  int32_t BuildKeyPart(const uint8_t* RecBuffer, const TZelSortDef& Def, int Level, uint8_t* Part, int32_t Room);
  // The index definition of an index that opens; none (error 95 recorded
  // with the index's name) otherwise.
  const TZelSortDef* OpenedIndexDef(TZelIndexNo IndexNo);
  // The record number a relation-table key part stands for.
  int32_t RelationKeyRecordNo(const uint8_t* RecBuffer, const TZelSortLevel& Level);

  template <class F>
  void NotifyAll(F Call);

  const TInt32Place& FindInt32Place(TInt32Place& Known, int16_t FieldNo);
  // Where the record-id column's value lies: every record added reads and
  // writes its id several times.
  TInt32Place FIdPlace;

 protected:
  // The columns a new record starts with a first date in (dates and time
  // stamps that take no null), kept while the column list's layout stays.
  const std::vector<int16_t>& FirstDateColumns();

 private:
  const TZelColumnDefs* FFirstDatesOf = nullptr;
  uint64_t FFirstDatesStamp = 0;
  std::vector<int16_t> FFirstDateColumns;
};

// Makes a relation refuse duplicates quietly for the scope's life.
class TZelQuietDuplicates {
 public:
  explicit TZelQuietDuplicates(TZelRelation& Relation) : FRelation(Relation) { FRelation.QuietDuplicates = true; }
  ~TZelQuietDuplicates() { FRelation.QuietDuplicates = false; }
  TZelQuietDuplicates(const TZelQuietDuplicates&) = delete;
  TZelQuietDuplicates& operator=(const TZelQuietDuplicates&) = delete;

 private:
  TZelRelation& FRelation;
};
