// The table cursor: the object behind a table handle of the call interface.
//
// A cursor is one navigable view of one open table of a local session, with
// an accessor of its own (current record, record buffer, edit state, order),
// the user's marks, and a dirty flag that the accessor's notifications set
// when the table changes under it. The call interface keeps its cursors in
// the process-wide cursor table (`zelclient::Cursors()`); the SQL insert
// command makes cursors outside it (table handle 0) through the session's
// `CreateCursor` to copy records.
//
// Results are the call interface's codes (ZelCallInterface.h). Engine
// exceptions raised by the accessor are not caught here: the calls catch
// them and record them as the session's last error.
//
// A cursor is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/ZelSorter.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/foundation/services/ZelClientServices.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "platform/os/OsString.h"

class TZelLocalSession;
class TZelCatalog;
class TZelRelation;
class TZelAccessor;
struct TZelFieldSpec;
class TZelCondition;
class TZelSortDef;
struct TZelLongIndexInfo;

// What limits the records a cursor shows. An incremental filter is a
// condition the accessor tests while it walks; a static one is a record
// set computed up front (from a condition and/or a word filter) and walked
// as a bookmark list; a bookmarks filter walks an explicit list (the marks).
enum TZelFilterKind { tfkNone = 0, tfkIncremental = 1, tfkStatic = 2, tfkBookmarks = 3 };

// Told when a record of the cursor's table was deleted: session handle,
// table handle, the deleted record number and the record the table moved
// into the freed number (0 when none).
using TZelTableCallback = void (*)(int16_t SessHdl, int16_t TableHdl, int32_t DeletedRecNo, int32_t MovedRecNo);

class TZelCursor : public zel::TableCursorIntf {
 public:
  // Marks the size hint of the user's bookmark list.
  static constexpr int32_t kUserBookmarkHint = 10000;

  TZelCursor(int16_t TableHdl, const String& AccessorName, TZelRltnIdx RltnIdx, TZelLocalSession* Session);
  // A new cursor on the source's table with a clone of its accessor.
  static std::unique_ptr<TZelCursor> CreateClone(int16_t TableHdl, TZelCursor& Source);
  // Closes the cursor when it is still open (a pending append or edit is
  // cancelled).
  ~TZelCursor() override;
  TZelCursor(const TZelCursor&) = delete;
  TZelCursor& operator=(const TZelCursor&) = delete;

  // ---- lifetime ----------------------------------------------------------------------------
  void Open() override;
  virtual void Close();
  // Recomputes the cursor's record set (static filters, order, user range)
  // and clears the dirty flag; the cursor stays on its record when the new
  // set holds it (ZelCursorFilters.cpp).
  void Rebuild();

  // ---- information -------------------------------------------------------------------------
  TZelLocalSession* Session() const { return FSession; }
  TZelCatalog* GetCatalog() const;
  TZelRelation* GetRelation() const;
  TZelAccessor& Accessor() const { return *FAccessor; }
  TZelRltnIdx RltnIdx() const { return FRltnIdx; }
  int16_t DFNo() const { return FDFNo; }
  int16_t TableHdl() const { return FTableHdl; }
  void SetTableHdl(int16_t Value) { FTableHdl = Value; }
  int16_t PrimaryTableHdl() const { return FPrimaryTableHdl; }
  bool DirtyFlag() const { return FDirtyFlag; }
  // The next Refresh recomputes the record set (after an import).
  void MarkDirty() { FDirtyFlag = true; }
  TZelBookmarkList& UserBookmarks() { return *FUserBookmarks; }
  void SetOnChangeProc(TZelTableCallback Value) { FOnChangeProc = Value; }

  int16_t GetCountFields() const;
  bool ValidField(int32_t FieldNo) const { return FieldNo >= 1 && FieldNo <= GetCountFields(); }
  int16_t GetDataType(int16_t FieldNo) const;
  // Ordinal of the value text of an enumeration column; 0 when unknown.
  int32_t GetEnumValue(int16_t FieldNo, const String& Value) const;
  int32_t GetRecordSize() const;
  uint8_t* GetRecordPtr();
  int32_t GetRecordNo() const;
  // -1 when counting would take 10000 records or more.
  int32_t GetRowCount();
  int32_t GetSequenceNo();
  bool IsSequenced() const;
  bool CanModify() const;
  bool IsEditingRecord(TZelRltnIdx RltnIdx, int32_t RecordNo) const;
  int16_t GetFieldSpec(int16_t FieldNo, TZelFieldSpec& Spec) const;
  int16_t GetLinkInfo(int16_t FieldNo, int32_t RecordId, String& Text) const;
  int32_t FindLinkedRecordId(int16_t FieldNo, const String& IdInfo, int16_t& MatchKind);

  // ---- navigation --------------------------------------------------------------------------
  int32_t First();
  int32_t Last();
  int32_t MoveBy(int32_t Delta);
  int32_t Next() { return MoveBy(1); }
  int32_t SetRecordNo(int32_t RecordNo);
  int32_t SetSequenceNo(int32_t N);
  // The first valid record whose key in the index (empty name: the current
  // index) agrees with the key of the record image KeyRecord on KeyFields
  // key columns (0 or less: all); its number, 0 when none, -16 for an
  // unknown index or, without a name, a cursor not in index order.
  int32_t LocateRec2(const String& IndexName, const void* KeyRecord, int16_t KeyFields, bool& Exact);
  // 1 when the record set was recomputed, else 0.
  int16_t Refresh(bool CheckNetwork);

  // ---- record transfer ---------------------------------------------------------------------
  // Buffer holds GetRecordSize() bytes.
  void GetRecord(void* Buffer);
  void SetRecord(const void* Buffer);

  // ---- editing -----------------------------------------------------------------------------
  virtual int16_t Append();
  virtual int16_t AppendDuplicate();
  virtual int16_t AppendConfirm();
  virtual int16_t AppendCancel();
  virtual int16_t Edit();
  virtual int16_t EditConfirm();
  virtual int16_t EditCancel();
  virtual int16_t DeleteRecord();

  // ---- blobs -------------------------------------------------------------------------------
  int32_t InitGetBlob(int16_t FieldNo, int32_t MaxSize, int16_t& BlobType);
  // Copies the first Size bytes of the prepared value and ends the read.
  int32_t PerformGetBlob(void* Buffer, int32_t Size);
  void DoneGetBlob();
  // Copies Size bytes from byte Start of the prepared value and keeps the
  // read open (a server hands a value out in pieces); -100 outside the
  // value or without a read.
  int16_t GetBlobPiece(int32_t Start, int32_t Size, void* Buffer);
  int16_t InitSetBlob(int16_t FieldNo, int32_t Size);
  int16_t SetBlobChunk(int32_t Start, int32_t Size, const void* Buffer);
  void DoneSetBlob();
  int16_t SetBlob(int16_t FieldNo, const void* Buffer, int32_t Size);

  // ---- filters (ZelCursorFilters.cpp) -------------------------------------------------------
  // A condition for the cursor's relation in a context and accessor set of
  // its own (both freed with it): on the cursor's own accessor (an
  // incremental filter) or the catalog's accessor of the relation. Mode bits
  // 16 and 32 give case-insensitive and wildcard comparisons, bit 64 local
  // formats with native wildcards. A text that does not parse or compile
  // raises the parser's or compiler's engine error; nothing is kept.
  std::unique_ptr<TZelCondition> CreateFilterCondition(const String& Source, TZelExpressionSyntax Syntax,
                                                       bool UseOwnAccessor, int32_t Mode);
  std::unique_ptr<TZelCondition> CreateFilterCondition(const String& Source, TZelExpressionSyntax Syntax,
                                                       bool UseOwnAccessor, TZelPrepareOptions Options);
  // Mode (low four bits) 1 a static filter, 15 an incremental one, each into
  // the user filter (User) or in force at once; 3, 6, 7 (whole value, user
  // only) remove the matching records from the marks, keep only the marked
  // ones that match, add the matching ones. Text nil: no condition. Other
  // modes do nothing.
  void SetUserSqlFilter(const String* Text, TZelExpressionSyntax Syntax, bool User, int32_t Mode);
  // A full-text word filter as a static filter, into the user filter or in
  // force; the mode is not used.
  void SetWordFilter(const String& Text, int32_t Mode, bool User);
  // The user filter comes into force; the user filter is then empty.
  int16_t ActivateFilter();
  // No filter in force; the one that was becomes the user filter again.
  void DeactivateFilter();
  void ClearUserFilter();
  // Installs a filter in force (see ZelCursorFilters.cpp); KeepUser first
  // hands the filter in force back to the user filter.
  void SetActiveFilter(TZelFilterKind Kind, std::unique_ptr<TZelCondition> Condition, bool KeepUser,
                       std::unique_ptr<TZelBookmarkList> Bookmarks, const std::vector<int16_t>& WordFilterColumns,
                       const String& WordFilter);
  void RecomputeActiveFilter();
  void RecomputeUserFilter();
  // Mode 1 adds the hits of the full-text search to List, 6 keeps only them.
  void ApplyWordFilter(const String& Text, const std::vector<int16_t>& Columns, int16_t Mode,
                       TZelBookmarkList& List);
  // Keeps the marks and the filter in force in step with a posted record.
  void UpdateSelectionsAfterPost(bool Appended);
  TZelFilterKind ActiveFilterKind() const { return FActiveFilterKind; }
  TZelFilterKind UserFilterKind() const { return FUserFilterKind; }
  TZelCondition* UserCondition() const { return FUserCondition.get(); }
  TZelCondition* ActiveCondition() const { return FActiveCondition.get(); }
  const String& Sorting() const { return FSorting; }
  // The word filter's columns: those of the table's first full-text index.
  std::vector<int16_t> WordFilterColumns() const;

  // ---- user range (ZelCursorFilters.cpp) ---------------------------------------------------------
  // Record images bound the current index's keys on the first LowerFields /
  // UpperFields key columns (0 or less: all), the rest open; -15 unless the
  // cursor walks an index. The cursor goes to its first record.
  int16_t SetUserRange(const void* LowerRecord, const void* UpperRecord, int16_t LowerFields, int16_t UpperFields);
  void ClearUserRange();
  // Puts the user's range on the accessor, then goes to the first record.
  void ApplyUserRange();
  bool HasUserRange() const { return !FUserRangeLower.empty(); }

  // ---- marks (ZelCursorFilters.cpp) ----------------------------------------------------------------
  // Record numbers outside 1..record count raise engine error 19.
  void AddMark(int32_t RecordNo);
  void RemoveMark(int32_t RecordNo);
  int16_t ToggleMark(int32_t RecordNo);
  int16_t Unmark();
  int16_t ClearMarks() { return Unmark(); }
  bool IsMarked(int32_t RecordNo) const;
  int32_t GetCountMarks() const { return FUserBookmarks->Count(); }
  void GetMarks(TZelBookmarkList& List) const { List.CopyFrom(*FUserBookmarks); }
  // Buffer holds GetCountMarks() 32-bit numbers; their count.
  int32_t GetMarks(void* Buffer) const;
  void ExchangeMarks(TZelAccessor& Accessor);
  int16_t SortMarks(const String& SortOrder);
  // To the next marked record in the cursor's order (backwards for a
  // negative Delta), from the first or last record with Restart: 1, or -11
  // when none is left, -31 when the table cannot be read now.
  int32_t GotoMark(int32_t Delta, bool Restart);
  // Deletes every marked record; Progress (done, total) answering 1 stops.
  int16_t DeleteMarkedRecords(zel::ProgressCallback Progress, bool Transaction);

  // ---- order and access (ZelCursorFilters.cpp) -----------------------------------------------------
  // An empty name: record-number order; -16 for an index that does not
  // exist or open; 0 (nothing done) when the order is the one in use.
  int16_t SetIndex(const String& IndexName, bool Reverse);
  // An index of every level of the order, either way round (made when none
  // is); -18 when the text is no order of this table, SetIndex's error when
  // the new order's record set cannot be built. Nil: record-number order.
  int16_t SetSortOrder(const String* SortOrder);
  // "Nummer" (or empty), "Markierung" (the marks, with SwitchMarks) or an
  // index name; -15 for any other.
  int16_t SetAccess(const String& AccessName, bool SwitchMarks);
  // "Nummer", "Markierung" or the current index's name.
  String GetAccessName() const;
  // 0 when First comes before Second in the order of the named index (empty:
  // the current one), 1 when equal, 2 when after; -16 without such an index.
  int16_t CompareBookmarks(const String& IndexName, int32_t First, int32_t Second);

  // ---- links, locate, search and replace (ZelCursorLinks.cpp) -------------------------------------
  // Links the cursor to a record of a parent cursor of the same session and
  // rebuilds its record set; a parent handle of 0 unlinks it. A failure
  // puts back the link and the record set the cursor had; the engine's
  // error is then the last error and its negated code the answer, else 0.
  int16_t SetLink(int16_t ParentTableHdl, int32_t ParentRecNo, const String& SortOrder, const String& StaticLink);
  // Whether the cursor shows the records linked to a parent record; a
  // parent cursor that was deleted leaves it linked to nothing.
  bool Linked() const { return FParentTableHdl != 0; }
  // A new record with the key values of the primary cursor's current record
  // (same session); -25 when the append is refused.
  int16_t AppendLinked(int16_t PrimaryTableHdl);
  // Enters the two temporary static links through a relation column
  // (optionally written "$name") of a relation; -154 (recorded) when the
  // column is no relation column.
  int16_t AppendRelTableLinks(TZelRltnIdx RltnIdx, const String& Column);
  // 1 when a record the cursor shows satisfies the condition (mode 5: the
  // cursor then stands on it), 0 when none does. Mode bits 16, 32 and 64:
  // case-insensitive, wildcard and local-format comparisons. Raises the
  // parser's or compiler's error for a text that does not prepare.
  int16_t Locate(const String& Text, TZelExpressionSyntax Syntax, int32_t Mode);
  // Runs the procedural statements on every record of the table that
  // satisfies the condition (nil: every record), under a write lock; the
  // number of records visited. Progress gets (done mod 10000, 10000) every
  // 1000 records and (10000, 10000) at the end; answering non-zero stops.
  // Raises on a failure; the records changed before it stay changed.
  int32_t SearchAndReplace(const String* Condition, const String& Replacement, bool Transaction,
                           zel::ProgressCallback Progress);
  // A cursor on the link table of a relation column, restricted to the
  // links of the record id in Record (nil: the cursor's record); its handle
  // or a negative code.
  int16_t CreateRelTable(const void* Record, const String& Column);
  // Appends, replaces or deletes one link of a link-table cursor's table.
  int16_t ChangeRelEntry(int32_t OwnerId, int32_t OldId, int32_t NewId);
  // Called when the cursor of a handle is deleted: a link to it is cut.
  void ForgetCursor(int16_t TableHdl);
  void SetPrimaryTableHdl(int16_t Value) { FPrimaryTableHdl = Value; }

  // ---- copying -----------------------------------------------------------------------------
  int32_t ExportInto(TZelAccessor* Destination, const String& Selection, zel::ProgressCallback Progress,
                     bool Transaction, int32_t Mode, const std::vector<int32_t>& ColumnMap) override;

 protected:
  // The record numbers linked to the parent record, in the sort order;
  // nullptr when the link model places no parent above the cursor's
  // relation (the cursor then shows every record). Raises on a failure,
  // with the link model as it was.
  std::unique_ptr<TZelBookmarkList> LinkToParent();
  // Enters the cursor's static link text, split into its parts, as
  // temporary links of the link model (raises on a failure).
  void EnterStaticLink(const String& LeftTable, const String& LeftIndex, const String& RightTable,
                       const String& RightIndex, TZelRltnIdx ParentRltnIdx);
  // The parent or primary cursor of a handle; engine error 16 for one of
  // another session, nullptr for none.
  TZelCursor* PeerCursor(int16_t TableHdl) const;
  // After a post: keeps the cursor on a record its view holds.
  void Reposition();
  // A new empty list of the user's size hint.
  static std::unique_ptr<TZelBookmarkList> NewMarks();
  // The static result of a condition and word filter, sorted by Sorting.
  std::unique_ptr<TZelBookmarkList> ComputeStaticList(TZelCondition* Condition, const String& WordFilter,
                                                      const std::vector<int16_t>& Columns);
  // The list becomes the accessor's, walked as a static filter.
  void InstallActiveList(std::unique_ptr<TZelBookmarkList> List);
  // Sorted by Sorting, or by record number without one.
  void SortList(TZelBookmarkList& List);
  // The key definition of the sort order; none for no order or a
  // calculated one.
  std::unique_ptr<TZelSortDef> KeySortDef();
  // The access that serves Sorting: the index found (made when none does),
  // or record numbers without a sort order; engine error 6 when none can.
  int16_t SortingAccess(bool& Reverse);
  void AccessBySorting();
  // The catalog's accessor of the relation.
  TZelAccessor& CatalogAccessor() const;
  // Puts Record into List at its place in the sort order (an edited record
  // moves there), or at the end.
  void InsertIntoList(TZelBookmarkList& List, int32_t Record, bool Appended);
  int16_t Confirm(int EditState);
  // The relation's memo and blob columns, found again only when its column
  // list changed: every record transfer asks, most tables have none.
  const std::vector<int16_t>& ChainColumns();

  // ---- notifications from the accessor ----------------------------------------------------------
  void RecordDeleted(int32_t DeletedRecNo, int32_t MovedRecNo);
  void RelationChanged() { FDirtyFlag = true; }
  void RelationEmptied();

  TZelLocalSession* FSession;
  TZelRltnIdx FRltnIdx;
  int16_t FDFNo = 0;
  std::unique_ptr<TZelAccessor> FAccessor;
  TZelTableCallback FOnChangeProc = nullptr;
  bool FDirtyFlag = false;
  bool FOpen = false;
  int16_t FTableHdl;
  int16_t FParentTableHdl = 0;
  int16_t FPrimaryTableHdl = 0;
  int32_t FParentRecNo = 0;
  String FStaticLink;
  String FSorting;
  std::unique_ptr<TZelBookmarkList> FUserBookmarks;
  TZelFilterKind FActiveFilterKind = tfkNone;
  // A static filter's condition; an incremental one lives in the accessor.
  std::unique_ptr<TZelCondition> FActiveCondition;
  String FActiveWordFilter;
  std::vector<int16_t> FActiveWordFilterColumns;
  TZelFilterKind FUserFilterKind = tfkNone;
  std::unique_ptr<TZelCondition> FUserCondition;
  String FUserWordFilter;
  std::vector<int16_t> FUserWordFilterColumns;
  // Keys of the user range on index FUserRangeIndex; empty: no range.
  std::vector<uint8_t> FUserRangeLower;
  std::vector<uint8_t> FUserRangeUpper;
  int32_t FUserRangeIndex = -1;
  TZelRltnIdxSet FTableBrowseFiles{};
  TZelRltnIdxSet FBaseFiles{};
  // Size of the value a read transfer prepared; -1 when none is.
  int32_t FGetBlobSize = -1;
  // ChainColumns' answer and the column list and stamp it was found for.
  std::vector<int16_t> FChainColumns;
  const TZelColumnDefs* FChainColumnsOf = nullptr;
  uint64_t FChainColumnsStamp = 0;
};
