// The data-set components' shared ground: their exceptions (ZelDataSetErrors.h),
// condition literals, the
// mappings between the engine's column type codes, the components' column
// types and the framework's field types, list splitting, index
// specifications and the callbacks the engine calls back into; and the
// engine's data set `TZelDataSet`, the base of the table and query
// components (below the helpers).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/data/DataSet.h"
#include "platform/data/DataSetTypes.h"
#include "platform/data/DataSource.h"
#include "platform/data/IndexDefs.h"
#include "engine/client/ZelDataSetErrors.h"
#include "engine/foundation/files/KxCrypt.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Variant.h"
#include "platform/os/OsFormat.h"

class TDataSet;

namespace zelds {

// The components' column types. A stored value may carry a flag in bit 7;
// every test and mapping looks at the low 7 bits only.
enum TZelDataType : uint8_t {
  dtUnknown,
  dtString,
  dtInteger,
  dtSmallInt,
  dtFloat,
  dtByte,
  dtBoolean,
  dtDate,
  dtMemo,
  dtEnum,
  dtAutoInc,
  dtLink,
  dtBlob,
  dtTime,
  dtRelation,
  dtDateTime,
  dtWideString,
  dtWideMemo,
  dtLargeInt,
  dtGuid,
};
inline constexpr uint8_t kDataTypeMask = 0x7F;

}  // namespace zelds

// ---- values -------------------------------------------------------------------------------------

// Value as a literal of the engine's condition language for a column of the
// type DataTypeZel (time columns cut to Precision). Integer-like columns take
// only numbers; a value that is none raises EConvertError naming it and
// FieldName. Relation, blob and unknown columns have no literal
// (EDatabaseError).
String ZelValueToLiteral(const Variant& Value, uint8_t DataTypeZel, int Precision, const String& FieldName);

// The next top-level item of a comma list from Pos (1-based): commas inside
// single or double quotes do not split. True when the item is not empty.
bool ZelNextListItem(std::u16string_view Text, int& Pos, String& Item);
// A ';' list as a ',' list; an empty text or one in parentheses unchanged.
String ZelListToCommaText(const String& Text);

int16_t ZelDataTypeToColumnType(uint8_t DataType);
// The low byte mapped, the high byte kept; a code outside the table gives
// dtUnknown (read as null), never a type of another width.
uint16_t ZelColumnTypeToDataType(int16_t ColumnType);
TFieldType ZelDataTypeToFieldType(uint8_t DataType);
zelds::TZelDataType ZelFieldTypeToDataType(TFieldType FieldType);
// -99 for a field type no column takes.
int16_t ZelFieldTypeToColumnType(TFieldType FieldType);

// The engine's index text for the framework's index definition:
// "(Fields)" for an expression index, else "${Name}" items, "-${Name}" for
// the descending ones, joined by ",".
void MakeIndexSpec(const String& Fields, TIndexOptions Options, String& Spec, const String& DescFields);

// ---- callbacks ---------------------------------------------------------------------------------

using TZelProgressEvent = std::function<void(TDataSet* Sender, uint8_t PercentDone, bool& Stop)>;
using TZelPasswordEvent =
    std::function<void(void* Sender, const String& TableName, String& Key, bool& Retry)>;

// The data set whose long operation runs on this thread, with its progress
// handler; nullptr (and no handler) when none runs.
void ZelSetProgressDataSet(TDataSet* DataSet, TZelProgressEvent OnProgress = {});
TDataSet* ZelProgressDataSet();
// The engine's progress callback: the thread's handler asked with the
// percentage done; its Stop is the answer (non-zero stops).
int16_t ZelProgressCallback(int32_t Done, int32_t Total);
// The progress callback the full-text builds of a data set are given: the
// data set it reports to is the thread's progress data set, so it is the
// engine's progress callback itself (100 percent when Total is 0 or less,
// 1 when the handler set Stop).
inline constexpr auto ZelDataSetProgressCallback = &ZelProgressCallback;
// Makes DataSet the thread's progress data set for a scope.
struct ZelProgressScope {
  ZelProgressScope(TDataSet* DataSet, const TZelProgressEvent& Handler) { ZelSetProgressDataSet(DataSet, Handler); }
  ~ZelProgressScope() { ZelSetProgressDataSet(nullptr); }
  ZelProgressScope(const ZelProgressScope&) = delete;
  ZelProgressScope& operator=(const ZelProgressScope&) = delete;
};

// ---- the data set --------------------------------------------------------------------------------

class TZelDatabase;
class TZelFieldDefs;
class TZelForeignKeyDefs;

namespace zelds {
// Sizes and answers the data set's source files share: the engine's text
// limits for link indications and relation texts, its "no such record" and
// "no link indication" answers, and the slots a record cache starts with and
// grows by.
constexpr int kLinkTextLen = 255;
constexpr int kRelationTextLen = 8192;
constexpr int16_t kEndOfTable = -11;
constexpr int16_t kNoLinkInfo = -10;
constexpr int kCacheSlots = 100;

// What the database needs of an attached data set beyond the framework's:
// its cursor, its database name (automatic naming) and the two ways the
// engine tells it its records changed. The data set component implements
// it; data sets without it are only opened and closed.
class IZelDatabaseClient {
 public:
  virtual ~IZelDatabaseClient() = default;
  virtual int16_t TableHandle() const = 0;
  virtual String ClientDatabaseName() const = 0;
  virtual void SetClientDatabaseName(const String& Name) = 0;
  // Another cursor changed or removed records (RecordA, RecordB).
  virtual void RecordsChanged(int32_t RecordA, int32_t RecordB) = 0;
  // The cursor was refreshed: take its position and resynchronise.
  virtual void CursorRefreshed() = 0;
};

// Record buffers a data set keeps between a close and its next open: a
// query component is opened and closed for every run, and its ring would
// otherwise be allocated and freed whole each time. Each buffer handed out
// is remembered with its size, so one is only ever reused for a request of
// exactly that size; a buffer comes back zeroed. At most kMaxBytes are kept.
class TRecordBufferSpares {
 public:
  static constexpr size_t kMaxBytes = 64 * 1024;

  TRecordBufferSpares() = default;
  TRecordBufferSpares(const TRecordBufferSpares&) = delete;
  TRecordBufferSpares& operator=(const TRecordBufferSpares&) = delete;

  // A zeroed buffer of Size bytes, to be given back through Give.
  uint8_t* Take(size_t Size);
  // Frees a buffer from Take, or keeps it for the next Take of its size;
  // anything else (null, a buffer not out) is left alone.
  void Give(uint8_t* Buffer);

  struct TBuffer {
    std::unique_ptr<uint8_t[]> Bytes;
    size_t Size;
  };

 private:
  // Handed out (owned here all the same, so none outlives the data set), in
  // the order made; an entry given back stays empty until all are back (or
  // the empty ones outnumber the rest). The search for a buffer given back
  // starts at nextOut_; emptyOut_ counts the empty entries.
  std::vector<TBuffer> out_;
  size_t nextOut_ = 0;
  size_t emptyOut_ = 0;
  std::vector<TBuffer> spares_;
  size_t spareBytes_ = 0;
};

}  // namespace zelds

enum TOutOfTableState { ootNone, ootBOT, ootEOT };
enum TZelBlobFormat : uint8_t { tbfUnknown, tbfBMP, tbfPCX, tbfWAV, tbfWMF, tbfGIF, tbfJPG, tbfPNG };
class TRelations;
enum TKeyIndex { kiLookup, kiRangeStart, kiRangeEnd };
enum TZelFilterMethod { tfeDefault, tfeAuto, tfeStatic, tfeIncremental };
enum TZelFlushMode { tfmDefault, tfmSecure, tfmFast };
// What a batch move (ZelBatchMove.h) moves between: the file formats, the
// five move modes, the direction seen from the engine's data set, and how
// link and relation values travel between two engine data sets.
enum TZelTableFormat { tffDBase, tffSDF, tffMyBase, tffZel };
enum TZelBatchMode { tbmAppend, tbmUpdate, tbmAppendUpdate, tbmCopy, tbmDelete };
enum TBatchMoveDirection { bmdImport, bmdExport };
enum TZelAdlBatchMode { tamIndication, tamRecordId };

using TResolveLinkEvent =
    std::function<void(TObject* Sender, int FieldNo, const String& LinkInfo, int32_t& RecordId, bool& Cancel)>;
using TZelWriteFieldErrorEvent =
    std::function<void(TObject* Sender, TField& Field, EDatabaseError& E, TDataAction& Action)>;

// The engine's data set: one engine cursor (a table handle of the call
// interface) and the framework's ring of record buffers filled from it.
// The table and query components derive from it and obtain the cursor in
// OpenCursor().
//
// A record buffer is laid out as
//   record image      RecordSize bytes, exactly as the cursor delivers it
//   calculated fields the framework's CalcFieldsSize bytes
//   blob cache index  32-bit, -1 = none
//   relation cache    32-bit, -1 = none
//   record info       16 bytes: +0 sequence number (32-bit), +4 bookmark
//                     flag, +5 record number (32-bit, the bookmark), +9
//                     deleted flag (1 = deleted by someone else)
// Field values are decoded from the record image on each read.
class TZelDataSet : public TDataSet, public zelds::IZelDatabaseClient {
 public:
  explicit TZelDataSet(TComponent* Owner = nullptr);
  ~TZelDataSet() override;

  // ---- its own virtual operations ----
  // Obtains the engine cursor and stores its table handle (SetTableHandle).
  // The base does nothing.
  virtual void OpenCursor();
  // Answers 0; nothing calls it.
  virtual int32_t Reserved() { return 0; }
  // Gives the cursor FilterText as its prepared filter (the mode from
  // FilterMethod and Options), switching the filter in force off and on
  // again around it while filtered; "Setting filter" when it does not
  // compile. The word filter is the table component's.
  virtual void ApplyFilter(const String& FilterText, const String& WordFilter, TFilterOptions Options);
  // Both reach the cursor only while filtered; otherwise the filter is
  // marked stale and applied when next needed.
  virtual void SetFilterW(const String& Value);
  virtual void SetWordFilter(const String& Value);

  // ---- properties ----
  const String& DatabaseName() const { return databaseName_; }
  // A trailing "\\" or "/" is dropped. An active data set closes, forgets
  // its database and opens again; a closed one forgets it.
  void SetDatabaseName(const String& Value);
  // Found by name, else made automatic; connected.
  TZelDatabase* Database() { return GetDatabase(); }
  TZelDatabase* GetDatabase();
  TZelFieldDefs& FieldDefsZel() const { return *fieldDefsZel_; }
  void SetFieldDefsZel(const TZelFieldDefs& Value);
  TZelForeignKeyDefs& ForeignKeyDefs() const { return *foreignKeyDefs_; }
  void SetForeignKeyDefs(const TZelForeignKeyDefs& Value);
  const String& FilterW() const { return filterW_; }
  const String& WordFilter() const { return wordFilter_; }
  TZelFilterMethod FilterMethod() const { return filterMethod_; }
  void SetFilterMethod(TZelFilterMethod Value) { filterMethod_ = Value; }
  bool ResolveAlways() const { return resolveAlways_; }
  void SetResolveAlways(bool Value) { resolveAlways_ = Value; }
  bool CacheBlobs() const { return cacheBlobs_; }
  void SetCacheBlobs(bool Value) { cacheBlobs_ = Value; }
  TZelProgressEvent OnProgress;
  TResolveLinkEvent OnResolveLink;
  TZelWriteFieldErrorEvent OnWriteFieldError;
  // The physical record number of the current record; setting moves there.
  int32_t RecordNo() { return GetRecordNo(); }
  void SetRecordNo(int32_t Value);
  int32_t GetRecordNo();
  // "6.1.8/8.1.2" from the call interface's version; writing is ignored.
  String Version() const;
  void SetVersion(const String&) {}
  int16_t Handle() const { return handle_; }

  void Assign(const TPersistent& Source) override;
  // Marks the current record modified, so that a following Post writes it.
  void Invalidate();

  // ---- selections (the cursor's marks) ----
  void AddToSelection(int32_t RecordNo);
  void AddToSelection(const String& Filter);
  void RemoveFromSelection(int32_t RecordNo);
  void RemoveFromSelection(const String& Filter);
  // Keeps only the marked records that satisfy Filter.
  void IntersectSelection(const String& Filter);
  void ClearSelection();
  bool IsSelected(int32_t RecordNo);
  // Shows the marked records (Filtered on).
  void ActivateSelection();

  // ---- searching and conditions ----
  // The condition is built from the key fields (each a field of the data
  // set) and the values as checked literals; the engine finds the record.
  bool Locate(std::u16string_view KeyFields, const Variant& KeyValues, TLocateOptions Options) override;
  // The located record is read into a buffer of the lookup's own, the
  // cursor put back; the ring and the position stay. Null when none is
  // found, and for a lookup started inside a lookup of this data set.
  Variant Lookup(std::u16string_view KeyFields, const Variant& KeyValues, std::u16string_view ResultFields) override;
  // Runs "Field:=Expression;" for each pair (Fields a comma list,
  // Expressions split at top-level commas) on the records that satisfy
  // Filter; the number of records visited.
  int32_t Replace(const String& Filter, const String& Fields, const String& Expressions);
  // The expression's value for the current record.
  Variant CalcExpression(const String& Expression);
  // Whether the current record satisfies Condition.
  bool IsConditionValid(const String& Condition);
  // Writes every record the data set shows to FileName in Format through a
  // batch move, this data set's OnProgress reporting; the records written.
  int32_t SaveToFile(const String& FileName, TZelTableFormat Format);

  // ---- editing ----
  // Hands the active buffer's image and its modified blobs to the cursor.
  void WriteRecord();
  // Appends a copy of the current record (stored by the next Post even when
  // no field changes).
  void AppendCopy();
  // Lets a procedure on the engine side see the record as edited.
  void BeginStoredProcedure();
  // The linked record id of a link field in the current record (0: none);
  // "Field %s is not a link field" for another field.
  int32_t GetLinkData(const TField& Field);
  void SetLinkData(TField& Field, int32_t RecordId);
  // The ordinal of an enumeration value of field FieldNo.
  int16_t GetEnumValue(int16_t FieldNo, const String& EnumStr);
  // The column type of a field's definition (dtUnknown for a field without
  // a column).
  zelds::TZelDataType FieldDataTypeZel(const TField& Field) const;

  // ---- blobs ----
  std::unique_ptr<TStream> CreateBlobStream(TField& Field, TBlobStreamMode Mode) override;
  // Makes the blob field of the active record name FileName (relative to
  // the database directory, which it must lie in) instead of holding data.
  void LinkBlob(TField& Field, const String& FileName);
  // The file name a linked blob of the active record names; empty for an
  // embedded value.
  String GetLinkedBlobFileName(TField& Field);

  // ---- the framework's data set ----
  bool BookmarkValid(const TBookmark& Bookmark) override;
  int CompareBookmarks(const TBookmark& B1, const TBookmark& B2) override;
  void SetRecNo(int Value) override;
  bool IsSequenced() override;
  bool GetCurrentRecord(TRecordBuffer Buffer) override;
  void PSReset() override;
  bool GetFieldData(const TField& Field, void* Buffer) override;
  int GetWideFieldText(const TField& Field, String& Value) override;
  bool RequiredFieldIsNull(const TField& Field) override;
  void SetFieldData(TField& Field, const void* Buffer) override;
  TFieldClass GetFieldClass(TFieldType FieldType) const override;
  void Post() override;
  void Cancel() override;
  // The framework's filter properties: Filter forwards to FilterW; the
  // options and Filtered reach the cursor; switching Filtered on and a new
  // handler while filtered set the filtered record count back to unknown.
  void SetFilterText(const String& Value) override { SetFilterW(Value); }
  void SetFilterOptions(TFilterOptions Value) override;
  void SetFiltered(bool Value) override;
  void SetOnFilterRecord(TFilterRecordEvent Value) override;

  // ---- what the database asks of it ----
  int16_t TableHandle() const override { return handle_; }
  String ClientDatabaseName() const override { return databaseName_; }
  void SetClientDatabaseName(const String& Name) override { SetDatabaseName(Name); }
  // The engine's change notice: record A is gone, record B now has number A.
  void RecordsChanged(int32_t RecordA, int32_t RecordB) override;
  void CursorRefreshed() override;

 protected:
  // ---- for the table and query components ----
  void SetTableHandle(int16_t Value) { handle_ = Value; }
  // The database's directory: "\\" for a single-file database, its
  // Location for a directory database, else DatabaseName.
  String DatabaseDirectory();
  // A table name joined to the database directory with one separator; an
  // absolute name stands alone.
  String DatabasePath(const String& TableName);
  void AttachDatabase();
  void DetachDatabase();
  // Told before the data set stops being its database's client.
  virtual void DatabaseDetaching() {}
  void DeleteCursor();
  int16_t SessionHandle() const { return sessHdl_; }
  TOutOfTableState OutOfTableState() const { return outOfTable_; }
  void SetOutOfTableState(TOutOfTableState Value) { outOfTable_ = Value; }
  // The record buffer that field reads and writes of the current state use;
  // nullptr when there is none.
  TRecordBuffer CurrentRecordBuffer();
  int RecordImageSize() const { return recordSize_; }
  int TableLevel() const { return tableLevel_; }
  // The table component's own value before it opens (the open table's after).
  void SetTableLevelValue(int Value) { tableLevel_ = Value; }
  // The key buffers (search key, range start, range end), made and freed by
  // the table component while it is open.
  TRecordBuffer& KeyBuffer(TKeyIndex Index) { return keyBuffers_[Index]; }
  // Key editing: posts a pending edit, makes Index the current key index
  // (its buffer emptied with Clear) and enters the set-key state.
  void BeginKeyEditing(TKeyIndex Index, bool Clear);
  // After Post or Cancel in the set-key state.
  void EndKeyEditing();
  TKeyIndex CurrentKeyIndex() const { return keyIndex_; }
  void SetCurrentKeyIndex(TKeyIndex Value) { keyIndex_ = Value; }
  // Whether the cursor holds the current filter text; ApplyFilterIfStale
  // gives it (FilterW, WordFilter, FilterOptions) when it does not.
  bool FilterUpdated() const { return filterUpdated_; }
  void SetFilterUpdated(bool Value) { filterUpdated_ = Value; }
  void ApplyFilterIfStale();
  // The mode byte ApplyFilter hands the cursor.
  int16_t FilterMode(TFilterOptions Options) const { return FilterMode(Options, filterMethod_); }
  static int16_t FilterMode(TFilterOptions Options, TZelFilterMethod Method);
  // Moves the cursor (marked records only with UseMarks; from the first or
  // last with FromStart, else by Direction) until OnFilterRecord, when
  // assigned, accepts the record, which is fetched into Buffer; the last
  // engine answer.
  int32_t MoveWithRecordFilter(int32_t Direction, bool FromStart, bool UseMarks, TRecordBuffer Buffer);

  // The parts of a buffer's record info.
  int32_t BufferSequenceNo(TRecordBuffer Buffer) const;
  void SetBufferSequenceNo(TRecordBuffer Buffer, int32_t Value) const;
  int32_t BufferRecordNo(TRecordBuffer Buffer) const;
  void SetBufferRecordNo(TRecordBuffer Buffer, int32_t Value) const;
  bool BufferDeleted(TRecordBuffer Buffer) const;
  void SetBufferDeleted(TRecordBuffer Buffer, bool Value) const;
  int32_t BufferBlobSlot(TRecordBuffer Buffer) const;
  int32_t BufferRelationSlot(TRecordBuffer Buffer) const;

  // ---- overrides ----
  void OpenCursor(bool InfoQuery) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return handle_ > 0; }
  void InternalInitFieldDefs() override;
  void InternalHandleException() override {}
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& Buffer) override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void InitRecord(TRecordBuffer Buffer) override;
  void ClearCalcFields(TRecordBuffer Buffer) override;
  int GetRecordSize() override { return recordSize_; }
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  void GetBookmarkData(TRecordBuffer Buffer, void* Data) override;
  void SetBookmarkData(TRecordBuffer Buffer, const void* Data) override;
  void InternalGotoBookmark(const TBookmark& Bookmark) override;
  void InternalInsert() override;
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  bool FindRecord(bool Restart, bool GoForward) override;
  int GetRecNo() override;
  int GetRecordCount() override;
  bool GetCanModify() const override { return canModify_; }
  void RefreshInternalCalcFields(TRecordBuffer) override {}
  void Notification(TComponent* Component, TOperation Operation) override;

 private:
  friend class TZelBlobStream;
  // One blob field's value cached for a record buffer.
  struct TBlobInfo {
    std::vector<uint8_t> Data;
    bool Loaded = false;
    bool Modified = false;
  };

  // What a field read needs of a column, taken from its definition at open.
  struct TColumnLayout {
    zelds::TZelDataType Type = zelds::dtUnknown;
    int32_t Position = 0;
    int32_t Size = 0;
    bool NullByte = false;
    String Name;
    std::vector<String> EnumNames;
  };

  // One step of GetRecord without the filter.
  TGetResult ReadRecordStep(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck);
  void FetchRecord(TRecordBuffer Buffer);
  // FetchRecord of the record the cursor stands on, its number known.
  void FetchRecord(TRecordBuffer Buffer, int32_t RecNo);
  // Whether the refill after a post reads the record with no other code
  // run in between (see cursorAfterPost_).
  bool PostIsReadAtOnce() const;
  void ReleaseBufferCaches(TRecordBuffer Buffer);
  bool AcceptRecord(TRecordBuffer Buffer);
  void MovedToRecord(int32_t Answer, int32_t Value);
  void BuildColumnLayouts();
  bool ReadColumn(const TColumnLayout& Column, int FieldNo, const uint8_t* Record, const TField& Field,
                  void* Buffer);
  // An empty required text of the new record that nothing has assigned
  // since the insert: it reads as null, so the required check sees it.
  bool UnassignedRequiredText(const TColumnLayout& Column, int FieldNo, const uint8_t* Record,
                              const TField& Field) const;
  bool ReadLinkText(int FieldNo, int32_t Id, const TField& Field, void* Buffer);
  uint8_t* Info(TRecordBuffer Buffer) const { return Buffer + infoOffset_; }

  // Searching.
  String LocateCondition(std::u16string_view KeyFields, const Variant& KeyValues, TLocateOptions Options);
  bool LocateRecord(std::u16string_view KeyFields, const Variant& KeyValues, TLocateOptions Options,
                    TRecordBuffer Buffer);
  void Select(int16_t Result, const char16_t* Context) const;
  // A filter property of an open data set changes: applied at once while
  // filtered, else marked stale.
  void FilterChanging(bool Differs, const String& FilterText, const String& WordFilter, TFilterOptions Options);
  void ReadRingAgain();

  // Writing.
  void EncodeField(const TColumnLayout& Column, TField& Field, uint8_t* Record, const void* Buffer);
  int32_t ResolveLinkText(int FieldNo, const String& Text, const String& DisplayName, bool& Cancel);
  void CacheCopiedBlobs(TRecordBuffer Buffer);
  void WriteBlobs(TRecordBuffer Buffer);
  void WriteRelationLinks(TRecordBuffer Buffer);
  [[noreturn]] void RaiseDeleted() const;
  // The states in which values may be written (fields, write streams);
  // raises "Dataset not in edit or insert mode" otherwise.
  void CheckWriteState() const;

  // The blob cache.
  TBlobInfo& BlobEntry(TRecordBuffer Buffer, const TField& Field);
  void WriteBlobBytes(TRecordBuffer Buffer, const TField& Field, int64_t Position, const void* Data, int64_t Count);
  // The directory linked blob names are relative to, and a name checked
  // to lie inside it (symbolic links resolved).
  String LinkBaseDirectory();
  String LinkedFilePath(const String& Name, bool MustExist);

 protected:
  // The blob cache for the table and query components: a value stored as
  // read, and the value of a buffer's blob field (read once from the
  // engine).
  void StoreBlobValue(TRecordBuffer Buffer, const TField& Field, std::vector<uint8_t> Value);
  const std::vector<uint8_t>& BlobValue(TRecordBuffer Buffer, const TField& Field);

 private:
  std::vector<uint8_t> ReadBlobBytes(TRecordBuffer Buffer, const TField& Field, int16_t& ColumnType);

  // The relation cache.
  TRelations& FieldRelations(TRecordBuffer Buffer, int FieldNo);
  bool ReadRelationText(TRecordBuffer Buffer, int FieldNo, const TField& Field, void* Out);
  void WriteRelationText(TRecordBuffer Buffer, int FieldNo, const String& Text);

  // One column as the field definitions were last built from the cursor:
  // the cursor's field spec and what the two definitions became.
  struct TBuiltDef {
    int16_t FldType = 0;
    uint8_t SpecOptions = 0;
    int32_t Param = 0;
    int16_t Position = 0, Size = 0;
    String SpecName, RangeOrFormula, SelectOrLink;
    int BaseId = -1, ZelId = -1;
    String Name;
    TFieldType DataType = ftUnknown;
    zelds::TZelDataType DataTypeZel = zelds::dtUnknown;
    int DefSize = 0, Precision = 0, FieldNo = 0;
    TFieldAttributes Attributes;
    bool InternalCalc = false;
    int16_t InitialFieldNo = 0, BufPosition = 0, BufSize = 0;
    uint16_t Options = 0;
    String Spec, CalcExpression;
  };
  // Whether the definitions are still the ones built from the cursor's
  // field specs as they are now (see builtDefs_).
  bool FieldDefsStillBuilt(int16_t Count, int32_t RecordSize);
  void RememberBuiltDefs(int32_t RecordSize);

  std::unique_ptr<TZelFieldDefs> fieldDefsZel_;
  // The field definitions' last build, so that opening again (a query run
  // anew over its kept statement) keeps them instead of making them again.
  // What keeps this valid: the definitions follow from the cursor's field
  // specs and record size alone, and every spec is read again and compared
  // at each open; the definitions themselves are compared with what the
  // build left (collection IDs, which are never given twice, and every
  // value the build sets), so a change by anyone in between, a new table
  // layout (ALTER TABLE, another statement text) or a failed build (which
  // empties this first) makes them again.
  std::vector<TBuiltDef> builtDefs_;
  int32_t builtRecordSize_ = -1;
  std::unique_ptr<TZelForeignKeyDefs> foreignKeyDefs_;
  String databaseName_, filterW_, wordFilter_;
  TZelFilterMethod filterMethod_ = tfeDefault;
  bool resolveAlways_ = false;
  bool cacheBlobs_ = true;
  // Record size, the offsets of a buffer's parts and its whole size.
  int recordSize_ = 0;
  int blobIndexOffset_ = 0, relationIndexOffset_ = 0, infoOffset_ = 0, bufferSize_ = 0;
  zelds::TRecordBufferSpares bufferSpares_;
  // The blob and relation caches: slots of 100 each, grown by 100; an
  // empty slot is free.
  std::vector<std::vector<TBlobInfo>> blobCache_;
  std::vector<std::vector<std::unique_ptr<TRelations>>> relationCache_;
  // Set whenever a slot of either cache is reached for filling (only
  // BlobEntry and FieldRelations fill one); until then, since the last
  // close, every slot is empty and a close has none to clear.
  bool cacheSlotsTaken_ = false;
  // The record the cursor stood on when Insert began (0: none), where a
  // cancelled insert goes back to.
  int32_t insertReturnRecNo_ = 0;
  // A post of this data set has just been confirmed: the cursor was left
  // on a valid record (or off the table), so the re-read that follows
  // need not ask the engine to check its place first. Any other read or
  // move of the cursor, and every change notice, clears it; it is not set
  // when code of the data set's sources could run before that re-read.
  bool cursorAfterPost_ = false;
  // The new record's buffer and which of its columns were given a value
  // since the insert. A required text column keeps no null marker, so its
  // untouched empty value would otherwise pass as a value.
  TRecordBuffer insertBuffer_ = nullptr;
  // (Whole bytes: every field write of an insert sets one.)
  std::vector<uint8_t> assignedSinceInsert_;
  int32_t filteredCount_ = -1;
  std::vector<uint8_t> fieldBuffer_;
  int32_t copyBaseRecordNo_ = 0;
  int tableLevel_ = 0;
  bool canModify_ = false;
  // Whether the cursor numbers records in sequence, read at open for the
  // change notices (they may not call the engine).
  bool sequenced_ = false;
  int16_t handle_ = 0;
  int16_t sessHdl_ = 0;
  TZelDatabase* database_ = nullptr;
  TOutOfTableState outOfTable_ = ootNone;
  bool filterUpdated_ = false;
  // A Lookup of this data set is running (a lookup inside it gives Null).
  bool inLookup_ = false;
  TRecordBuffer keyBuffers_[3] = {nullptr, nullptr, nullptr};
  TKeyIndex keyIndex_ = kiLookup;
  TRecordBuffer filterBuffer_ = nullptr;
  std::vector<TColumnLayout> columns_;
};

// A relation column's links for one record: what the link table holds
// (OldRecordId, -1 for a link not stored yet) and what the record wants
// (NewRecordId, 0 = remove), with the linked record's indication.
class TRelation {
 public:
  int32_t OldRecordId = -1;
  int32_t NewRecordId = 0;
  String Indication;
};

class TRelations : public TObject {
 public:
  int Count() const { return int(items_.size()); }
  TRelation* Items(int Index) const { return items_[size_t(Index)].get(); }
  // Frees every item and leaves empty entries.
  void Clear();
  // The indications of the links kept, joined with "/".
  String Text() const;
  String GetText() const { return Text(); }
  void RemoveAllLinks();
  void SetLink(int Index, int32_t RecordId, const String& Indication);

 private:
  std::vector<std::unique_ptr<TRelation>> items_;
};

// A stream over one blob field's value cached for a record buffer. Writes
// go to the cache; the engine sees them at the next post.
class TZelBlobStream : public TStream {
 public:
  TZelBlobStream(TField& Field, TBlobStreamMode Mode);
  ~TZelBlobStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t) override {}
  // Count bytes from the start of the value as UTF-16 (at most the value's
  // length); answers the characters given.
  int ReadWideString(String& Buffer, int64_t Count);

  TZelBlobFormat Format() const { return format_; }
  void SetFormat(TZelBlobFormat Value) { format_ = Value; }
  bool Embedded() const { return embedded_; }
  void SetEmbedded(bool Value) { embedded_ = Value; }
  int64_t StartPos() const { return startPos_; }

 private:
  const std::vector<uint8_t>& Value() const;

  TZelDataSet* dataSet_ = nullptr;
  TField& field_;
  TRecordBuffer buffer_ = nullptr;
  bool readOnly_ = true, opened_ = false, modified_ = false, isBlob_ = false;
  int64_t startPos_ = 0, position_ = 0;
  TZelBlobFormat format_ = tbfUnknown;
  bool embedded_ = true;
};

// ---- field classes -----------------------------------------------------------------------------------

// Text fields whose AsInteger is the linked record id of a link column.
class TZelStringField : public TStringField {
 protected:
  int32_t GetAsInteger() const override;

 public:
  void SetAsInteger(int32_t Value) override;
};

class TZelWideStringField : public TWideStringField {
 protected:
  int32_t GetAsInteger() const override;

 public:
  void SetAsInteger(int32_t Value) override;
};

class TZelLargeIntField : public TLargeintField {
 protected:
  void SetVarValue(const Variant& Value) override;
};

// A blob field whose texts are UTF-16 for a wide-memo column.
class TZelBlobField : public TBlobField {
 public:
  void SetAsString(const String& Value) override;
  void SetAsWideString(const String& Value) override;

 protected:
  String GetAsString() const override;
  String GetAsWideString() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;

 private:
  bool WideMemo() const;
};

// ---- the table component ---------------------------------------------------------------------------

class TZelFulltextIndexDefs;
class TZelTable;
struct TZelTableInfo;
struct TZelTableUsage;

enum TZelTableOpenMode { tomDefault, tomForce };

// The link of a detail table to its master data source: an engine-level
// link to another table of the engine (IsAdlLink) or a filter built from
// the master's field values.
class TZelMasterDataLink : public TMasterDataLink {
 public:
  using TMasterDataLink::TMasterDataLink;
  bool IsAdlLink = false;
};

namespace zelds {
// An index name without its extension ".ind" or ".zeli" (any case).
String IndexNameWithoutExtension(const String& Name);
// A table name's file-name part ("/" and "\\" both separate) without a
// ".dat" or ".zelt" extension (any case).
String TableBaseName(const String& TableName);
// Text with every From replaced by To.
String ReplacedChar(String Text, char16_t From, char16_t To);
}  // namespace zelds

// One stored table of a database shown as a data set: which table to open
// and how, its definition (columns, indexes, checks, foreign keys) as
// collections, and the operations that create, restructure, empty, rename
// and delete its files. Table names follow the call interface's path rules:
// "/" and "\" both separate, a name beginning with either is absolute.
class TZelTable : public TZelDataSet {
 public:
  explicit TZelTable(TComponent* Owner = nullptr);
  ~TZelTable() override;

  // ---- properties ----
  const String& TableName() const { return tableName_; }
  // Refused while open; a change announces itself to the data sources.
  void SetTableName(const String& Value);
  TZelEncryptionMethod EncryptionMethod() const { return encryptionMethod_; }
  void SetEncryptionMethod(TZelEncryptionMethod Value) { encryptionMethod_ = Value; }
  const String& Password() const { return password_; }
  void SetPassword(const String& Value) { password_ = Value; }
  int16_t RltnHdl() const { return rltnHdl_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool Value);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool Value);
  // 1 to 6; the open table's own level while open.
  int TableLevel() const { return TZelDataSet::TableLevel(); }
  void SetTableLevel(int Value);
  // The order: an index by name (its ".ind" or ".zeli" dropped) or a ";"
  // list of columns. Setting one clears the other; while a cursor exists the
  // order changes at once and the current record stays current.
  const String& IndexName() const { return indexName_; }
  void SetIndexName(const String& Value);
  const String& IndexFieldNames() const { return indexFieldNames_; }
  void SetIndexFieldNames(const String& Value);
  TIndexDefs& IndexDefs() const { return *indexDefs_; }
  void SetIndexDefs(const TIndexDefs& Value);
  TZelFulltextIndexDefs& FulltextIndexDefs() const { return *fulltextIndexDefs_; }
  // Copies the definitions (the component keeps owning its collection).
  void SetFulltextIndexDefs(const TZelFulltextIndexDefs& Value);
  const String& FulltextIndexName() const { return fulltextIndexName_; }
  void SetFulltextIndexName(const String& Value) { fulltextIndexName_ = Value; }
  bool StoreDefs() const { return storeDefs_; }
  void SetStoreDefs(bool Value) { storeDefs_ = Value; }
  TZelTable* FullTextTable() const { return fullTextTable_; }
  void SetFullTextTable(TZelTable* Value);
  const String& LangDriver() const { return langDriver_; }
  void SetLangDriver(const String& Value) { langDriver_ = Value; }
  const String& Collation() const { return collation_; }
  void SetCollation(const String& Value) { collation_ = Value; }
  int32_t Capacity() const { return capacity_; }
  void SetCapacity(int32_t Value) { capacity_ = Value; }
  TZelFlushMode FlushMode() const { return flushMode_; }
  void SetFlushMode(TZelFlushMode Value) { flushMode_ = Value; }
  TZelTableOpenMode OpenMode() const { return openMode_; }
  void SetOpenMode(TZelTableOpenMode Value) { openMode_ = Value; }

  // ---- the table file ----
  // Creates the table from FieldDefsZel, IndexDefs, Constraints and
  // ForeignKeyDefs (closed data set only); its secondary indexes follow.
  void CreateTable();
  // Gives the open table the current definitions; the data set is open
  // again afterwards, also when the restructure fails.
  void AlterTable();
  void RepairTable() { AlterTable(); }
  // Removes every record, open or not.
  void EmptyTable();
  // Removes the records the filter shows (every record without a filter);
  // on a detail of an open master, only the records it shows.
  void DeleteAll();
  void DeleteTable();
  // A new name in the same directory.
  void RenameTable(const String& NewTableName);
  void GetUsage(TZelTableUsage& Usage);
  bool Exists();
  String TableFileName();
  // The name without directory and without ".dat" or ".zelt", upper-cased.
  String ShortName() const;

  // ---- full-text indexes ----
  // The old kind, for tables below level 4: a keyword table
  // "<TableName>_Keywords" and the relation column RelationField to it
  // (both made when the column is missing), then filled into FullTextTable.
  void AddFulltextIndex(const String& Fields, const String& RelationField, int32_t Limit,
                        const String& CounterIndexFileName);
  // An index of the table's own (levels 4 and above) over Fields (";" or
  // "," between names) with the words kept in Dictionary.
  void AddFulltextIndex2(const String& Name, const String& Fields, const String& AdditionalSeparators,
                         const String& Dictionary);
  // Fills the old kind's keyword table FullTextTable (assigned and open).
  void UpdateFulltextIndex(const String& Fields, const String& RelationField, int32_t Limit,
                           const String& CounterIndexFileName);
  // Rebuilds the full-text index Name.
  void UpdateFulltextIndex(const String& Name);
  // Below level 4 FulltextIndexName names the relation column: its keyword
  // table is deleted and the column removed; above, the index is deleted.
  void DeleteFulltextIndex(const String& FulltextIndexName);

  // ---- indexes ----
  void GetIndexNames(std::vector<String>& List);
  void AddIndex(const String& Name, const String& Fields, TIndexOptions Options, const String& DescFields = String());
  void DeleteIndex(const String& Name);
  void UpdateIndex(const String& Name);
  void UpdateIndexDefs() override;

  // ---- keys and ranges ----
  // Key editing of the search key (SetKey empties it first); Post or
  // Cancel ends it.
  void SetKey();
  void EditKey();
  // The record whose index fields equal the search key; false (and no
  // move) when there is none. Needs IndexName.
  bool GotoKey();
  // The first record at or after the search key, else the last record.
  void GotoNearest();
  // The values go to the leading fields of the active index; only those
  // are compared.
  bool FindKey(const std::vector<Variant>& KeyValues);
  void FindNearest(const std::vector<Variant>& KeyValues);
  void SetRangeStart();
  void EditRangeStart();
  void SetRangeEnd();
  void EditRangeEnd();
  void ApplyRange();
  void SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues);
  void CancelRange();
  // Moves to the record Table shows, Table naming the same table.
  void GotoCurrent(TZelTable& Table);
  void LockTable(TLockType LockType);
  void UnlockTable(TLockType LockType);
  void SetNextAutoIncValue(int FieldNo, int32_t Value);
  // Moves the records of ASource into this table in AMode through a batch
  // move, this table's OnProgress reporting; the records moved.
  int32_t BatchMove(TDataSet& ASource, TZelBatchMode AMode);

  // ---- master and detail ----
  TDataSource* MasterSource() const { return masterSource_; }
  // "Circular datalinks are not allowed" for a source that leads back here.
  void SetMasterSource(TDataSource* Value);
  // While open: empty for an engine-level link, else the link's fields.
  String MasterFields() const;
  void SetMasterFields(const String& Value);
  const String& DetailFields() const { return detailFields_; }
  void SetDetailFields(const String& Value);
  TZelMasterDataLink& MasterLink() const { return *masterLink_; }
  TDataSource* GetDataSource() const override;

  void Assign(const TPersistent& Source) override;
  String PSGetKeyFields() override;

 protected:
  // The inherited filter, then the word filter: through the keyword table
  // below level 4, through the table's full-text index above.
  void ApplyFilter(const String& FilterText, const String& WordFilter, TFilterOptions Options) override;
  // A new detail record takes the master's values.
  void InternalInsert() override;
  void OpenCursor() override;
  using TZelDataSet::OpenCursor;
  void InternalOpen() override;
  void InternalClose() override;
  // Only when the cursor may and ReadOnly is off.
  bool GetCanModify() const override;
  void Notification(TComponent* Component, TOperation Operation) override;

 private:
  // Opens the table's relation as the open does (with the retry without
  // rights); raises when it fails.
  int16_t OpenRelationHandle();
  // The engine cursor on the open relation, tagged with the component.
  void CreateCursor();
  // Applies IndexFieldNames, else IndexName, to the cursor.
  void ApplyOrder();
  void ApplyIndexName();
  void ApplyIndexFieldNames();
  // Stores the new order and, while a cursor exists, applies it; a refused
  // order leaves both properties as they were.
  void ChangeOrder(const String& NewIndexName, const String& NewIndexFieldNames);
  // The order changed while a cursor exists: apply it and stay on the
  // active record.
  void OrderChanged();
  void ReadTableInfo();
  void ReadChecks();
  void ReadForeignKeys();
  void ReadFulltextIndexDefs();
  void ReadIndexDefs();
  void FreeKeyBuffers();
  // Runs Read with a cursor: the open one, or one opened for an
  // information query and closed again.
  template <class Read>
  void WithCursor(Read&& Run);
  // The definition records of CreateTable and AlterTable.
  struct TDefinitionRecords;
  void BuildDefinitionRecords(TDefinitionRecords& Records) const;
  // Makes the secondary indexes and the full-text indexes the definitions
  // hold on the new table.
  void CreateSecondaryIndexes();
  // The keyword-table word filter of tables below level 4.
  void ApplyKeywordFilter(const String& FilterText, const String& WordFilter);
  // Makes one index on the open relation Rltn, this table reporting the
  // progress.
  void CreateIndexOn(int16_t Rltn, const String& Name, const String& Fields, const String& Expression,
                     TIndexOptions Options, const String& DescFields);
  // Sets the cursor's user filter to FilterW in the static mode (the
  // cursor then marks the records it shows) or back in the incremental one.
  int16_t SetCursorFilter(bool Static);

  // Keys.
  void StartKeyEditing(TKeyIndex Index, bool Clear);
  // The field names of the active index, in order.
  std::vector<String> ActiveIndexFields();
  // Values into the leading fields of the active index in a key buffer.
  void PutKeyValues(TKeyIndex Index, const std::vector<Variant>& Values);
  // Searches the index for the search key; Fields 256 means all of them.
  bool LocateKey(bool Exact, int16_t Fields, const char16_t* Context);
  int16_t SetCursorRange(int16_t StartFields, int16_t EndFields);

  // Master and detail.
  void SetupMasterLink();
  void LinkToMaster();
  void MasterChanged();
  void MasterDisabled();
  // The engine-level link text between Master's table and this one.
  String LinkExpression(TZelTable& Master);
  // The first automatic-number column of an open table (empty when the
  // table is not open or has none).
  String AutoIncColumn(const String& TableName);
  // The index text of IndexName (empty without one).
  String IndexSpecification();

  std::unique_ptr<TZelMasterDataLink> masterLink_;
  TDataSource* masterSource_ = nullptr;
  String masterFields_, detailFields_;

  String tableName_, password_, indexName_, indexFieldNames_, fulltextIndexName_, langDriver_, collation_;
  TZelEncryptionMethod encryptionMethod_ = temDefault;
  int16_t rltnHdl_ = 0;
  bool readOnly_ = false, exclusive_ = false, storeDefs_ = false;
  std::unique_ptr<TIndexDefs> indexDefs_;
  std::unique_ptr<TZelFulltextIndexDefs> fulltextIndexDefs_;
  TZelTable* fullTextTable_ = nullptr;
  int32_t capacity_ = 10000000;
  TZelFlushMode flushMode_ = tfmDefault;
  TZelTableOpenMode openMode_ = tomDefault;
};
