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
#include "engine/foundation/services/ZelClientServices.h"
#include "engine/foundation/services/ZelCommon.h"
#include "platform/os/OsString.h"

class TZelLocalSession;
class TZelCatalog;
class TZelRelation;
class TZelAccessor;
struct TZelFieldSpec;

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
  // Recomputes the cursor's record set and clears the dirty flag.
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
  int16_t InitSetBlob(int16_t FieldNo, int32_t Size);
  int16_t SetBlobChunk(int32_t Start, int32_t Size, const void* Buffer);
  void DoneSetBlob();
  int16_t SetBlob(int16_t FieldNo, const void* Buffer, int32_t Size);

  // ---- copying -----------------------------------------------------------------------------
  int32_t ExportInto(TZelAccessor* Destination, const String& Selection, zel::ProgressCallback Progress,
                     bool Transaction, int32_t Mode, const std::vector<int32_t>& ColumnMap) override;

 protected:
  // After a post: keeps the cursor on a record its view holds.
  void Reposition();
  int16_t Confirm(int EditState);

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
  TZelRltnIdxSet FTableBrowseFiles{};
  TZelRltnIdxSet FBaseFiles{};
  // Size of the value a read transfer prepared; -1 when none is.
  int32_t FGetBlobSize = -1;
};
