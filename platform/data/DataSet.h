// `TDataSet`: the data-set framework that the engine's tables and queries
// derive from and that data-aware controls bind to through `TDataSource`.
//
// What the framework does
//   A data set has a state (`dsInactive`, `dsBrowse`, `dsEdit`, `dsInsert` ...)
//   and a ring of record buffers that follows its cursor: `BufferCount`
//   buffers, the widest window any attached control asks for (a grid asks
//   for its visible rows), plus one spare buffer that is also `TempBuffer`.
//   `BufferRecordCount()` buffers hold records, in cursor order, and
//   `ActiveRecord()` is the one the user sees as current. Navigation, editing
//   and the events around them (Before/After..., OnNewRecord, OnCalcFields,
//   the error events) are implemented here once; a derived data set supplies
//   the records through the virtual operations below and never manages the
//   ring itself.
//
// What a derived data set supplies
//   Buffers:   AllocRecordBuffer, FreeRecordBuffer, InternalInitRecord,
//              GetRecordSize, ClearCalcFields
//   Cursor:    OpenCursor/InternalOpen, InternalClose, IsCursorOpen,
//              InternalInitFieldDefs, InternalHandleException
//   Fetching:  GetRecord(buffer, gmCurrent|gmNext|gmPrior, doCheck),
//              InternalFirst, InternalLast, InternalSetToRecord
//   Bookmarks: BookmarkSize (set at open), Get/SetBookmarkData,
//              Get/SetBookmarkFlag, InternalGotoBookmark, BookmarkValid,
//              CompareBookmarks
//   Values:    GetFieldData, SetFieldData (calculated fields included; see
//              ReadCalcSlot/WriteCalcSlot), CreateBlobStream
//   Writing:   InternalInsert, InternalAddRecord, InternalEdit, InternalPost,
//              InternalCancel, InternalDelete, InternalRefresh
//   Optional:  GetRecNo/SetRecNo, GetRecordCount, IsSequenced, GetCanModify,
//              FindRecord, GetCurrentRecord, Locate, Lookup, the filter
//              setters, UpdateIndexDefs, GetFieldClass, GetDataSource
//
// How the framework uses them
//   - Fetching: `GetRecord(buffer, gmNext)` appends to the ring (the cursor is
//     first put on the ring's last record), `gmPrior` inserts at the front
//     (cursor on the first), `gmCurrent` reads the cursor's record. A fetched
//     record's bookmark flag is bfCurrent; the data set computes its
//     calculated fields (`GetCalcFields(buffer)`) when it fetches it.
//   - Positioning (`UpdateCursorPos`): when the cursor is not known to stand
//     on the active buffer, the buffer's bookmark flag decides: bfCurrent and
//     bfInserted call `InternalSetToRecord(buffer)`, bfBOF `InternalFirst`,
//     bfEOF `InternalLast`.
//   - `CurrentRecord()` is the ring index the cursor stands on (-1: unknown).
//     It still holds the old index while `InternalSetToRecord` runs.
//   - Open: BeforeOpen; state dsOpening; `OpenCursor(false)` (which calls
//     `InternalOpen`: the data set sets BookmarkSize, updates FieldDefs,
//     creates default fields when `DefaultFields()`, binds the fields); the
//     buffers are allocated; `InternalFirst` and the ring is filled; state
//     dsBrowse; AfterOpen; AfterScroll. A failure closes the cursor again
//     (`CloseCursor` -> `InternalClose`) and leaves the data set inactive.
//   - Close: BeforeClose; state dsInactive; buffers freed; `InternalClose`;
//     AfterClose. A pending edit is dropped.
//   - First/Last: CheckBrowseMode, BeforeScroll, refill from
//     `InternalFirst`/`InternalLast`, deDataSetChange, AfterScroll.
//     Next/Prior/MoveBy: CheckBrowseMode, BeforeScroll, move within the ring or
//     fetch, deDataSetScroll, AfterScroll.
//     A move that finds a pending edit posts it (or cancels an untouched
//     record) first; each link then hears deCheckBrowseMode and
//     deUpdateRecord once, the end of editing once and one refill or scroll
//     for the move (a scroll becomes a refill after the post's Resync).
//     Derived moves (record numbers, keys, locate) hold a `TMoveNotice`.
//   - Insert: CheckBrowseMode, CheckCanModify, BeforeInsert, BeforeScroll; a
//     fresh buffer goes in at the active record (`InitRecord`: InternalInitRecord,
//     ClearCalcFields, flag bfInserted with the bookmark of the record it stands
//     before; bfBOF in an empty data set); `InternalInsert`; state dsInsert;
//     OnNewRecord; deDataSetChange; AfterInsert; AfterScroll. Append is the
//     same with the ring refilled backwards from a bfEOF buffer.
//     Values written by OnNewRecord do not count as a modification.
//     InsertRecord/AppendRecord: the same without InternalInsert, the values
//     set, then BeforePost, the required fields and `InternalAddRecord`
//     under OnPostError, state dsBrowse, Resync, AfterPost; a failure leaves
//     the insert state without InternalCancel.
//   - Edit: in an empty data set, Insert. Otherwise CheckBrowseMode,
//     CheckCanModify, BeforeEdit, `InternalEdit` (under OnEditError),
//     calculated fields, state dsEdit, deRecordChange, AfterEdit.
//   - Post: deUpdateRecord (controls write pending text); in dsEdit/dsInsert:
//     deCheckBrowseMode, BeforePost, required fields, `InternalPost` (under
//     OnPostError), state dsBrowse, Resync, AfterPost. A failure leaves the
//     data set in its edit state with the values as they were. In dsSetKey the
//     base does nothing: the derived data set ends key editing.
//   - Cancel (dsEdit/dsInsert): deCheckBrowseMode, BeforeCancel, (BeforeScroll
//     for an insert), `InternalCancel`, state dsBrowse, Resync, AfterCancel,
//     (AfterScroll).
//   - Delete: in dsInsert or dsSetKey it cancels. Otherwise CheckCanModify,
//     deCheckBrowseMode, BeforeDelete, BeforeScroll, `InternalDelete` (under
//     OnDeleteError), state dsBrowse, Resync, AfterDelete, AfterScroll. A
//     pending edit is not posted. An `EAbort` from BeforeDelete leaves
//     everything as it was.
//   - Error events: `InternalEdit`, `InternalPost` and `InternalDelete` run
//     under `CheckOperation`: an `EDatabaseError` goes to the handler with
//     daFail; daFail re-raises it, daAbort raises `EAbort`, daRetry runs the
//     operation again.
//   - Field writes: the data set's `SetFieldData` checks the state and the
//     field, calls `field.Validate(buffer)`, stores the value and announces
//     `DataEvent(deFieldChange, &field)` (not in dsCalcFields, dsFilter or
//     dsNewValue). The framework then marks the record modified, recomputes
//     the calculated fields (with AutoCalcFields), runs the field's OnChange
//     and tells the controls.
//   - Calculated fields: `GetCalcFields(buffer)` enters dsCalcFields with
//     `CalcBuffer()` = buffer, clears the area (`ClearCalcFields`), computes
//     the lookup fields and runs OnCalcFields. Each calculated or lookup field
//     has a slot at `Offset()` in an area of `CalcFieldsSize()` bytes that the
//     data set places in its buffers: one has-value byte, then DataSize bytes.
//
// Notifications
//   Data sources learn of every change through `DataEvent`; see
//   DataSource.h for what each link sees. `DisableControls` stops them (a
//   counter); the last `EnableControls` sends one deDataSetChange (or
//   deLayoutChange when the data set was closed or its fields changed) and,
//   when the state changed meanwhile, one deUpdateState first. Temporary
//   states (`SetTempState`) send nothing.
//
// Ownership
//   A data set is a component (platform/os/Components.h): a form or data
//   module that owns it frees it, or code holds it by std::unique_ptr with no
//   owner. It owns its fields (by std::unique_ptr, never through the owner
//   list), its field definitions and its constraints. Data sources, lookup
//   fields and connections only refer to it and register with its
//   `FreeNotification` to learn that it goes away; the data set tells them
//   at the start of its destructor, while it is still a data set, and its
//   sources tell their links. A derived data set calls `CloseOnDestroy()`
//   first in its destructor: the base destructor can no longer reach the
//   derived overrides that free the buffers and the cursor.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/data/CheckConstraints.h"
#include "platform/data/DataSetTypes.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/Fields.h"
#include "platform/data/Params.h"
#include "platform/os/Streams.h"
#include "platform/data/Variant.h"
#include "platform/os/Components.h"

class TDataSource;
class TDefCollection;

using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;

  // The component `Name` is what error messages put in front ("Table1: ...").

  // --- State ---------------------------------------------------------------
  TDataSetState State() const { return state_; }
  bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // A field of the record being edited was written.
  bool Modified() const { return modified_; }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return bof_ && eof_; }
  bool CanModify() const { return GetCanModify(); }
  // The last FindFirst/FindNext/FindPrior/FindLast found a record.
  bool Found() const { return found_; }
  // The fields were made by the data set at open (no persistent fields).
  bool DefaultFields() const { return defaultFields_; }
  bool AutoCalcFields() const { return autoCalcFields_; }
  void SetAutoCalcFields(bool value) { autoCalcFields_ = value; }

  // --- Navigation -----------------------------------------------------------
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves by `distance` records; answers how far it moved (negative: back).
  int MoveBy(int distance);
  // Reads the records again around the current one.
  void Refresh();
  // Refills the ring from the cursor. rmExact: the cursor's record must be
  // readable (else "Record not found"); rmCenter: it becomes the middle row.
  void Resync(TResyncMode mode);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }

  // --- Editing -----------------------------------------------------------------
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Insert (Append), set the fields in order to `values` (Empty leaves a
  // field alone), Post. A failure cancels the new record and raises.
  void InsertRecord(const std::vector<Variant>& values);
  void AppendRecord(const std::vector<Variant>& values);
  // Posts pending changes (or cancels an untouched record) when editing.
  // The controls hear deCheckBrowseMode and deUpdateRecord once, the end of
  // editing once and the refill once.
  void CheckBrowseMode();
  // Asks the controls to write their pending values into the fields.
  void UpdateRecord();
  // Sets every field of the record being edited to null.
  void ClearFields();

  // --- Bookmarks ---------------------------------------------------------------
  // The current record's bookmark; empty when there is none.
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  TBookmark Bookmark() { return GetBookmark(); }
  void SetBookmark(const TBookmark& value) { GotoBookmark(value); }
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // -1, 0, 1 as `a` stands before, on or after `b`; the default compares bytes.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);
  int BookmarkSize() const { return bookmarkSize_; }

  // --- Record numbers --------------------------------------------------------
  int RecNo() { return GetRecNo(); }
  virtual void SetRecNo(int value);
  int RecordCount() { return GetRecordCount(); }
  virtual bool IsSequenced();

  // --- Fields --------------------------------------------------------------------
  int FieldCount() const { return int(fields_.size()); }
  TField& Fields(int index) const;
  TField* FindField(std::u16string_view fieldName) const;
  // Raises "Field 'X' not found".
  TField& FieldByName(std::u16string_view fieldName) const;
  TField* FieldByNumber(int fieldNo) const;
  // The fields of a ";"-separated list, in its order; a missing one raises.
  std::vector<TField*> GetFieldList(std::u16string_view fieldNames) const;
  std::vector<String> GetFieldNames() const;
  // One name: that field's value; several (";"): a variant array.
  Variant FieldValues(std::u16string_view fieldNames) const;
  void SetFieldValues(std::u16string_view fieldNames, const Variant& values);
  // Takes a persistent field (refused while open). Answers the field.
  TField& AddField(std::unique_ptr<TField> field);
  template <class F>
  F& AddField(const String& fieldName, TFieldKind kind = fkData, int size = -1) {
    auto field = std::make_unique<F>();
    field->SetFieldName(fieldName);
    field->SetFieldKind(kind);
    if (size >= 0) field->SetSize(size);
    return static_cast<F&>(AddField(std::move(field)));
  }
  // Gives a field back to the caller (refused while open).
  std::unique_ptr<TField> RemoveField(TField& field);
  TFieldDefs& FieldDefs() { return *fieldDefs_; }
  const TFieldDefs& FieldDefs() const { return *fieldDefs_; }
  // The definitions as one flat list. There are no nested (object) field
  // types here, so it is `FieldDefs` itself.
  TFieldDefs& FieldDefList() { return *fieldDefs_; }
  TCheckConstraints& Constraints() { return *constraints_; }
  int BlobFieldCount() const { return blobFieldCount_; }
  int CalcFieldsSize() const { return calcFieldsSize_; }
  int RecordSize() { return GetRecordSize(); }

  // --- Controls ---------------------------------------------------------------
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }
  // Whether a data event now reaches the attached data sources, and so
  // their links' and handlers' code.
  bool NotifiesSources() const { return disableCount_ == 0 && !dataSources_.empty(); }

  // --- The ring, for data links and controls -------------------------------
  int BufferCount() const { return bufferCount_; }
  int ActiveRecord() const { return activeRecord_; }
  // How many buffers of the ring hold records (the platform's ring
  // "RecordCount"; `RecordCount()` is the data set's record count).
  int BufferRecordCount() const { return recordCount_; }
  TRecordBuffer Buffers(int index) const;
  // The active buffer; null when the ring is empty. Inline: every field
  // read and written asks it.
  TRecordBuffer ActiveBuffer() const { return recordCount_ > 0 ? buffers_[size_t(activeRecord_)] : nullptr; }
  TRecordBuffer TempBuffer() const;
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }

  // --- Searching -------------------------------------------------------------
  // Moves to the first record whose `keyFields` (";"-list) equal
  // `keyValues` (a variant array for several fields). The default finds
  // nothing.
  virtual bool Locate(std::u16string_view keyFields, const Variant& keyValues,
                      TLocateOptions options);
  // The `resultFields` values of the first such record, without moving; Null
  // when none. The default answers Null.
  virtual Variant Lookup(std::u16string_view keyFields, const Variant& keyValues,
                         std::u16string_view resultFields);
  // Copies the active record's data into `buffer`; false when there is none.
  virtual bool GetCurrentRecord(TRecordBuffer buffer);

  // A stream over one blob field of the record of the current state. Write
  // modes need an editing state. A write stream replaces the value and, when
  // it is destroyed after writing, marks the field modified and announces
  // its change. The default raises "Dataset does not support blob fields".
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);

  // --- Filtering ---------------------------------------------------------------
  // The framework only keeps these; a derived data set applies them (and
  // calls OnFilterRecord in dsFilter state inside its GetRecord).
  const String& Filter() const { return filterText_; }
  virtual void SetFilterText(const String& value) { filterText_ = value; }
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value) { filtered_ = value; }
  TFilterOptions FilterOptions() const { return filterOptions_; }
  virtual void SetFilterOptions(TFilterOptions value) { filterOptions_ = value; }
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  virtual void SetOnFilterRecord(TFilterRecordEvent value) { onFilterRecord_ = std::move(value); }

  // --- Links -----------------------------------------------------------------------
  // The data source this data set takes its master values from (none here).
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // Whether this data set's master chain reaches `source`.
  bool IsLinkedTo(const TDataSource* source) const;

  // --- Provider support ----------------------------------------------------------
  // What a resolver that writes changes back through SQL asks of a data
  // set. Nothing in the framework calls these; the defaults describe a data
  // set that is not SQL-based.
  virtual int PSExecuteStatement(const String& sql, TParams* params) { return 0; }
  virtual TParams* PSGetParams() { return nullptr; }
  virtual void PSSetParams(const TParams& params) {}
  virtual String PSGetQuoteChar() { return u"\""; }
  virtual String PSGetTableName() { return String(); }
  virtual bool PSIsSQLBased() { return false; }
  virtual bool PSIsSQLSupported() { return false; }
  // The fields flagged pfInKey, joined with ";".
  virtual String PSGetKeyFields();
  // Brings the data set back to its first record for a new fetch.
  virtual void PSReset() {
    if (Active()) First();
  }

  // --- Notifications ----------------------------------------------------------
  // Announces a change to the fields and data sources; see the header text.
  // `field` for deFieldChange, deRecordChange, deFocusControl; `distance` for
  // deDataSetScroll.
  virtual void DataEvent(TDataEvent event, TField* field = nullptr, int distance = 0);
  // A definition collection of this data set changed.
  virtual void DefChanged(TDefCollection& defs) {}

  // Reads the field definitions: directly when the cursor is open, else by
  // opening the cursor for information only (`OpenCursor(true)`) and closing
  // it again. `TFieldDefs::Update` calls it. (`InternalOpen` updates the
  // definitions after its cursor is open, so `IsCursorOpen` must be true by
  // then.)
  void InitFieldDefs();
  // Reads the index definitions (`TIndexDefs::Update` calls it).
  virtual void UpdateIndexDefs() {}

  // --- Field data (the field classes call these) ------------------------------
  // Reads `field`'s native value of the record of the current state into
  // `buffer` (null: only ask whether there is one). False for null.
  virtual bool GetFieldData(const TField& field, void* buffer) = 0;
  virtual bool GetFieldData(const TField& field, void* buffer, bool nativeFormat) {
    return GetFieldData(field, buffer);
  }
  // A wide text field's value read straight from the record of the current
  // state, as GetFieldData and the field's cut at its size and first zero
  // would give it, without the native buffer between: 1 with `value` set,
  // 0 for null, -1 when the data set has no such read for the field (the
  // field then asks GetFieldData).
  virtual int GetWideFieldText(const TField& field, String& value) { return -1; }
  // Writes `field`'s native value (null `buffer`: null), as described above.
  virtual void SetFieldData(TField& field, const void* buffer) = 0;
  virtual void SetFieldData(TField& field, const void* buffer, bool nativeFormat) {
    SetFieldData(field, buffer);
  }
  // The field class the data set makes for a definition's type.
  virtual TFieldClass GetFieldClass(TFieldType fieldType) const;

  // --- Events -----------------------------------------------------------------------
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

 protected:
  // --- Buffers ----------------------------------------------------------------
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  // Empties a buffer for a new record.
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  // InternalInitRecord, ClearCalcFields, flag bfInserted.
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void ClearCalcFields(TRecordBuffer buffer) {}
  virtual int GetRecordSize() = 0;

  // --- Cursor -----------------------------------------------------------------
  // `infoQuery`: only the field definitions are wanted (InternalInitFieldDefs);
  // otherwise the cursor opens for use (InternalOpen).
  virtual void OpenCursor(bool infoQuery);
  // Frees the ring and calls InternalClose.
  virtual void CloseCursor();
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() = 0;
  virtual void InternalInitFieldDefs() = 0;
  // Reports an exception that cannot be raised (closing in the destructor).
  virtual void InternalHandleException();
  // Closes, reporting a failure through InternalHandleException instead of
  // raising. A derived data set calls it first in its destructor: from
  // ~TDataSet the derived virtuals can no longer be reached, so a data set
  // still open there cannot free its buffers or its cursor.
  void CloseOnDestroy();

  // --- Fetching -----------------------------------------------------------------
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalRefresh() {}
  virtual bool FindRecord(bool restart, bool goForward) { return false; }

  // --- Bookmarks -----------------------------------------------------------------
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) = 0;
  // Copies BookmarkSize bytes of the buffer's bookmark to / from `data`.
  virtual void GetBookmarkData(TRecordBuffer buffer, void* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  void SetBookmarkSize(int value) { bookmarkSize_ = value; }

  // --- Writing --------------------------------------------------------------------
  virtual void InternalInsert() {}
  // Adds a whole record held in `buffer` in one step: InsertRecord and
  // AppendRecord fill the buffer in the insert state (OnNewRecord, field
  // validation and calculated fields as for Insert, but without
  // InternalInsert), run BeforePost and the required-field check, then call
  // this under OnPostError in place of InternalPost. The default runs
  // InternalInsert and InternalPost (InternalCancel when the post fails).
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append);
  virtual void InternalEdit() {}
  virtual void InternalPost() {}
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;

  // --- Properties ---------------------------------------------------------------
  virtual int GetRecNo() { return -1; }
  virtual int GetRecordCount() { return -1; }
  virtual bool GetCanModify() const { return true; }

  // --- Calculated fields ----------------------------------------------------------
  void GetCalcFields(TRecordBuffer buffer);
  // Lookup fields, then OnCalcFields.
  virtual void CalculateFields(TRecordBuffer buffer);
  void SetCalcBuffer(TRecordBuffer buffer) { calcBuffer_ = buffer; }
  // Internal calculated fields (computed by the data set itself, stored in
  // the record) of `buffer`; nothing by default.
  virtual void RefreshInternalCalcFields(TRecordBuffer buffer) {}
  // The has-value byte and value of a calculated or lookup field's slot in a
  // calculated-fields area (`calcArea` points at the area's first byte).
  static bool ReadCalcSlot(const uint8_t* calcArea, const TField& field, void* buffer);
  static void WriteCalcSlot(uint8_t* calcArea, const TField& field, const void* buffer);

  // --- Ring control for derived classes ------------------------------------------
  int CurrentRecord() const { return currentRecord_; }
  void CursorPosChanged() { currentRecord_ = -1; }
  void UpdateCursorPos();
  void SetCurrentRecord(int index);
  void ClearBuffers();
  bool GetNextRecord();
  int GetNextRecords();
  bool GetPriorRecord();
  int GetPriorRecords();

  // --- State -----------------------------------------------------------------------
  void SetState(TDataSetState value);
  // Switches the state without telling anyone; answers the old state.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  void SetModified(bool value) { modified_ = value; }
  void SetFound(bool value) { found_ = value; }
  void SetBofEof(bool bof, bool eof) {
    bof_ = bof;
    eof_ = eof;
  }

  // --- Checks --------------------------------------------------------------------------
  void CheckActive() const;
  void CheckInactive() const;
  void CheckCanModify() const;
  // Raises "Field 'X' must have a value" for a required, writable data
  // field that is null.
  void CheckRequiredFields();
  // Whether a required field is null for CheckRequiredFields: the field's
  // own test, which a data set may answer more directly from its record.
  virtual bool RequiredFieldIsNull(const TField& field) { return field.IsNull(); }
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& onError);

  // --- Moves -------------------------------------------------------------------------
  // A move that may find a pending edit: constructing it ends the edit as
  // CheckBrowseMode does, without announcing the ring the post or cancel
  // refilled; the move's own refill or scroll (deDataSetChange or a
  // Resync) announces it, and when the move announced nothing (it failed),
  // the notice's end does. Key, locate and bookmark moves of a derived data
  // set hold one for their whole move.
  class TMoveNotice {
   public:
    explicit TMoveNotice(TDataSet& dataSet);
    ~TMoveNotice();
    TMoveNotice(const TMoveNotice&) = delete;
    TMoveNotice& operator=(const TMoveNotice&) = delete;

   private:
    TDataSet& dataSet_;
  };
  // True while a refilled ring has not been announced yet.
  bool RefillPending() const { return refillPending_; }

  // --- Fields ----------------------------------------------------------------------------
  void CreateFields();
  void DestroyFields();
  // Binding gives data fields their FieldNo from the definitions (a missing
  // definition or a different type raises), numbers the blob fields and lays
  // out the calculated-fields area. Unbinding resets all of that.
  void BindFields(bool binding);

  // --- Events ----------------------------------------------------------------------------
  virtual void DoBeforeOpen() { Fire(BeforeOpen); }
  virtual void DoAfterOpen() { Fire(AfterOpen); }
  virtual void DoBeforeClose() { Fire(BeforeClose); }
  virtual void DoAfterClose() { Fire(AfterClose); }
  virtual void DoBeforeInsert() { Fire(BeforeInsert); }
  virtual void DoAfterInsert() { Fire(AfterInsert); }
  virtual void DoBeforeEdit() { Fire(BeforeEdit); }
  virtual void DoAfterEdit() { Fire(AfterEdit); }
  virtual void DoBeforePost() { Fire(BeforePost); }
  virtual void DoAfterPost() { Fire(AfterPost); }
  virtual void DoBeforeCancel() { Fire(BeforeCancel); }
  virtual void DoAfterCancel() { Fire(AfterCancel); }
  virtual void DoBeforeDelete() { Fire(BeforeDelete); }
  virtual void DoAfterDelete() { Fire(AfterDelete); }
  virtual void DoBeforeScroll() { Fire(BeforeScroll); }
  virtual void DoAfterScroll() { Fire(AfterScroll); }
  virtual void DoOnNewRecord() { Fire(OnNewRecord); }
  virtual void DoOnCalcFields() { Fire(OnCalcFields); }

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;

  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  void AllocateBuffers(int count);
  void FreeBuffers();
  void SetBufferCount(int value);
  void UpdateBufferCount();
  void ActivateBuffers();
  // internalInsert false: InsertRecord/AppendRecord, which add the record
  // through InternalAddRecord.
  void BeginInsertAppend(bool append, bool internalInsert);
  void PostRecord();
  void CancelRecord();
  void EndEditForMove();
  void AnnounceRefill();
  // Resync's announcement, held back while a move ends an edit.
  void RefillDone();
  void AddRecordValues(const std::vector<Variant>& values, bool append);
  void CalcLookupValue(TField& field);
  void NotifySources(TDataEvent event, TField* field, int distance);
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  int FieldIndexOf(const TField* field) const;
  void MoveField(TField* field, int newIndex);
  void ClearBlobModified();
  // For painting: a data link shows row `index` of its window.
  void SetActiveRecordForLink(int index) { activeRecord_ = index; }
  [[noreturn]] void Error(const String& message) const;

  TDataSetState state_ = dsInactive;
  int tempStateDepth_ = 0;
  bool modified_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool found_ = false;
  bool defaultFields_ = false;
  bool autoCalcFields_ = true;
  int bookmarkSize_ = 0;

  // The ring: bufferCount_ buffers plus the spare at index bufferCount_.
  std::vector<TRecordBuffer> buffers_;
  int bufferCount_ = 0;
  int recordCount_ = 0;
  int activeRecord_ = 0;
  int currentRecord_ = -1;
  TRecordBuffer calcBuffer_ = nullptr;

  std::vector<std::unique_ptr<TField>> fields_;
  // How many of fields_ are blob fields (a field's class says it once for
  // all): kept by AddField, RemoveField and the clears of the list, so that
  // the change of state of a data set without blobs walks no fields.
  // (BlobFieldCount counts the bound data fields' blobs only.)
  int blobFieldsListed_ = 0;
  std::unique_ptr<TFieldDefs> fieldDefs_;
  std::unique_ptr<TCheckConstraints> constraints_;
  int calcFieldsSize_ = 0;
  int blobFieldCount_ = 0;

  std::vector<TDataSource*> dataSources_;
  int disableCount_ = 0;
  TDataSetState disableState_ = dsInactive;
  bool layoutChangedWhileDisabled_ = false;

  String filterText_;
  bool filtered_ = false;
  TFilterOptions filterOptions_;
  TFilterRecordEvent onFilterRecord_;

  // A move is ending an edit: Resync keeps its announcement (refillPending_).
  bool quietRefill_ = false;
  bool refillPending_ = false;
  // InsertRecord/AppendRecord: no InternalInsert was made, so leaving the
  // insert state calls no InternalCancel.
  bool addingRecord_ = false;
};
