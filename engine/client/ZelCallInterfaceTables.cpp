// The table calls: each classifies its table handle, lets the cursor in the
// handle's slot do the work, or hands a remote handle's arguments to its
// remote session.
#include <cstring>
#include <vector>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCursor.h"
#include "engine/client/ZelLocalSession.h"
#include "engine/client/ZelRemSess.h"
#include "engine/client/ZelTableDispatch.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelBaseTable.h"

using namespace zelclient;

namespace {

// A cursor on a relation index of a local session: stored in the first
// free slot and opened, all under the cursor-table lock.
int16_t CreateCursorInSlot(TZelLocalSession& Session, TZelRltnIdx RltnIdx, const String& Name) {
  CursorTable* cursors = Cursors();
  if (!cursors) return kUnexpectedException;
  std::lock_guard<os::CriticalSection> lock(cursors->Lock());
  const int16_t handle = cursors->FindFreeSlot();
  if (handle == 0) return kOutOfMemory;
  auto cursor = std::make_unique<TZelCursor>(handle, Name, RltnIdx, &Session);
  TZelCursor* opened = cursor.get();
  cursors->Store(handle, std::move(cursor), Session.Handle(), &Session);
  try {
    opened->Open();
  } catch (...) {
    cursors->Take(handle);
    throw;
  }
  return handle;
}

}  // namespace

// ---- cursors ----------------------------------------------------------------------------------

int16_t zelclient::CreateSessionCursor(TZelLocalSession& Session, int16_t RltnHdl, const String& CursorName) {
  // What DispatchRelation asks of a handle, for the one session it may
  // belong to.
  if (RltnHdl <= 0 || TRelationList::GetSessionHandle(RltnHdl) != Session.Handle() || !Session.GetIsOpen() ||
      !GetRelationList().IsValidRltnHdl(RltnHdl) || !RelationOfHdl(RltnHdl))
    return kInvalidRelationHandle;
  return Guarded<int16_t>(Session.Services(), kEngineError, kUnexpectedException, [&]() -> int16_t {
    return CreateCursorInSlot(Session, TZelCatalog::GetRltnIdx(RltnHdl), CursorName);
  });
}

// DispatchRelation sorts the relation handle into a local or a remote one. A local handle runs the
// first lambda with its session and relation. A remote handle forwards the handle and the name to
// its remote session.
int16_t ZelTableCreate(int16_t RltnHdl, const char16_t* CursorName) {
  return DispatchRelation(
      RltnHdl,
      [&](TZelLocalSession& S, TZelRelation&) {
        // GetRltnIdx turns the public relation handle into the catalog index that the cursor
        // keeps. The new cursor's slot number is returned as the table handle.
        return CreateCursorInSlot(S, TZelCatalog::GetRltnIdx(RltnHdl), TextArg(CursorName));
      },
      [&](TZelRemoteSession& R) { return R.ZelTableCreate(RltnHdl, TextArg(CursorName)); });
}

// The handle is sorted by OnTable: a local cursor runs the first lambda, a remote handle goes to
// its remote session's ZelTableDelete.
int16_t ZelTableDelete(int16_t TableHdl) {
  return OnTable(TableHdl, [&](TZelCursor& C) -> int16_t {
    // Session, relation, temporary flag and index are read here, while the cursor still exists,
    // because the cursor and its accessor are destroyed at the reset below.
    TZelLocalSession* session = C.Session();
    TZelRelation* relation = C.GetRelation();
    const bool temporary = relation->Temporary;
    const TZelRltnIdx rltnIdx = C.RltnIdx();
    // Take empties the slot and hands over ownership, so from here the handle number is free for
    // the next cursor to be created.
    std::unique_ptr<zel::TableCursorIntf> cursor = Cursors()->Take(TableHdl);
    // Close cancels a pending edit and drops the filters. It also clears FOpen, so the destructor
    // run by the reset does not close the cursor a second time.
    static_cast<TZelCursor&>(*cursor).Close();
    cursor.reset();
    // The handle may be given to another cursor next: no cursor of the
    // session may still name it as its parent or primary cursor.
    {
      CursorTable& cursors = *Cursors();
      std::lock_guard<os::CriticalSection> lock(cursors.Lock());
      // Every handle up to the highest in use is checked under the cursor-table lock. Only cursors
      // of the same local session are told to forget the deleted handle.
      for (int16_t h = 1; h <= cursors.HighestHandle(); ++h)
        if (cursors.LocalSessionOf(h) == session)
          if (auto* other = dynamic_cast<TZelCursor*>(cursors.Get(h))) other->ForgetCursor(TableHdl);
    }
    // A temporary relation (a statement's result) that another still reads
    // beside the catalog's own accessor (its statement, another cursor) is
    // not let go by this cursor, nor is anything it reads: the sweep waits
    // for the last of them.
    TZelCatalog* catalog = session ? session->Catalog() : nullptr;
    // The sweep is skipped only when the catalog still maps this index to this relation and at
    // least two accessors remain on it. For example, the catalog's own accessor plus a statement's
    // gives 2, so nothing is closed.
    if (temporary && catalog &&
        !(catalog->GetRelation(rltnIdx) == relation && relation->GetCountAccessors() >= 2))
      catalog->CloseUnneededTables(true, false);
    // Deleting answers 0 whatever the sweep did.
    return 0;
  },
      [&](TZelRemoteSession& R) { return R.ZelTableDelete(TableHdl); });
}

int16_t ZelSessCheckTable(int16_t SessHdl, int16_t RltnHdl, zel::ProgressCallback Progress) {
  // DispatchSession sorts the session handle; the relation handle is then checked against that
  // session here, not by the dispatcher.
  return DispatchSession(
      SessHdl,
      [&](TZelLocalSession& S) -> int16_t {
        // A relation handle of another session names none of this one's.
        if (ZelRltnHdlKind(RltnHdl) != kLocal || LocalSessionOfRltnHdl(RltnHdl) != &S)
          return kInvalidRelationHandle;
        // CheckTable answers the catalog index of the result relation it built, or 0 or less when
        // it built none.
        const TZelRltnIdx result = S.Catalog()->CheckTable(TZelCatalog::GetRltnIdx(RltnHdl), Progress);
        if (result <= 0) return kEngineError;
        // The result relation gets a cursor of its own, and that cursor's handle is the answer.
        return CreateCursorInSlot(S, result, String(u"CheckDatabase_Result"));
      },
      [&](TZelRemoteSession& R) { return R.ZelSessCheckTable(SessHdl, RltnHdl); });
}

// ---- editing ----------------------------------------------------------------------------------

int16_t ZelTableAppend(int16_t TableHdl) {
  // A detail cursor appends its records linked to its primary cursor.
  // A server's cursor links its own appends. A cursor of its own appends
  // in the same call that asks: every record a data set adds comes here.
  int16_t primary = 0;
  // primary is set only by the local lambda. For a remote handle it stays 0, so the remote answer
  // r is returned unchanged.
  const int16_t r = OnTable(
      TableHdl,
      [&](TZelCursor& C) -> int16_t {
        primary = C.PrimaryTableHdl();
        // A detail cursor appends nothing here and answers 0. Its linked append follows below,
        // after OnTable has returned.
        return primary == 0 ? C.Append() : int16_t(0);
      },
      [&](TZelRemoteSession& R) { return R.ZelGenericInt16(3002, TableHdl); });
  // Its primary cursor was deleted: no key to take.
  if (primary == -1) return kCannotWriteRecord;
  // A positive primary handle sends the append to ZelTableAppendLinked, which fills in the key
  // values from the primary cursor's current record.
  if (primary > 0) return ZelTableAppendLinked(TableHdl, primary);
  return r;
}
int16_t ZelTableAppendConfirm(int16_t TableHdl) {
  // AppendConfirm answers kNotInEditMode unless the cursor is appending. Otherwise it posts,
  // updates the selections and repositions the cursor.
  return OnTable(TableHdl, [](TZelCursor& C) { return C.AppendConfirm(); },
      [&](TZelRemoteSession& R) { return R.ZelGenericInt16(3003, TableHdl); });
}
int16_t ZelTableAppendCancel(int16_t TableHdl) {
  // AppendCancel acts only while appending. In any other state it answers kNotInEditMode and
  // changes nothing.
  return OnTable(TableHdl, [](TZelCursor& C) { return C.AppendCancel(); },
      [&](TZelRemoteSession& R) { return R.ZelGenericInt16(3004, TableHdl); });
}
int16_t ZelTableAppendDuplicate(int16_t TableHdl) {
  // AppendDuplicate is refused with kCannotWriteRecord when the accessor's call fails.
  return OnTable(TableHdl, [](TZelCursor& C) { return C.AppendDuplicate(); },
      [&](TZelRemoteSession& R) { return R.ZelGenericInt16(3075, TableHdl); });
}
int16_t ZelTableEdit(int16_t TableHdl) {
  // Edit answers kTableAccessNotPossible when the accessor refuses to enter edit state.
  return OnTable(TableHdl, [](TZelCursor& C) { return C.Edit(); },
      [&](TZelRemoteSession& R) { return R.ZelGenericInt16(3006, TableHdl); });
}
int16_t ZelTableEditConfirm(int16_t TableHdl) {
  // EditConfirm requires edit state. During an append it answers kNotInEditMode, and the append
  // stays pending.
  return OnTable(TableHdl, [](TZelCursor& C) { return C.EditConfirm(); },
      [&](TZelRemoteSession& R) { return R.ZelGenericInt16(3007, TableHdl); });
}
int16_t ZelTableEditCancel(int16_t TableHdl) {
  // EditCancel cancels an append as well as an edit, and always answers 0 locally.
  return OnTable(TableHdl, [](TZelCursor& C) { return C.EditCancel(); },
      [&](TZelRemoteSession& R) { return R.ZelGenericInt16(3008, TableHdl); });
}
int16_t ZelTableDeleteRecord(int16_t TableHdl) {
  // Any failure of the accessor's delete is reported as kCannotDeleteRecord.
  return OnTable(TableHdl, [](TZelCursor& C) { return C.DeleteRecord(); },
      [&](TZelRemoteSession& R) { return R.ZelGenericInt16(3005, TableHdl); });
}

// ---- navigation -------------------------------------------------------------------------------

int32_t ZelTableFirst(int16_t TableHdl) {
  // First refreshes the cursor, checking the tables for updates, before it moves. It answers 1 on
  // success, kRecordDoesNotExist on an empty set and kReadError for other failures.
  return OnTable<int32_t>(TableHdl, [](TZelCursor& C) { return C.First(); },
      [&](TZelRemoteSession& R) { return R.ZelGenericInt32(3019, TableHdl); }, kReadError);
}
int32_t ZelTableLast(int16_t TableHdl) {
  // Last works like First, refreshing before it moves and answering 1 on success.
  return OnTable<int32_t>(TableHdl, [](TZelCursor& C) { return C.Last(); },
      [&](TZelRemoteSession& R) { return R.ZelGenericInt32(3020, TableHdl); }, kReadError);
}
int32_t ZelTableMoveBy(int16_t TableHdl, int32_t Delta) {
  // MoveBy answers 0 on success and does not refresh first. The smallest int32 is narrowed by one
  // so that the accessor can step its magnitude.
  return OnTable<int32_t>(TableHdl, [&](TZelCursor& C) { return C.MoveBy(Delta); },
      [&](TZelRemoteSession& R) { return R.ZelTableMoveBy(TableHdl, Delta); }, kReadError);
}
int32_t ZelTableGetRecNo(int16_t TableHdl) {
  // GetRecNo passes on the accessor's current record number unchanged.
  return OnTable<int32_t>(TableHdl, [](TZelCursor& C) { return C.GetRecordNo(); },
      [&](TZelRemoteSession& R) { return R.ZelGenericInt32(3022, TableHdl); });
}
int32_t ZelTableSetRecNo(int16_t TableHdl, int32_t RecordNo) {
  // SetRecNo with -1 moves before the first record and answers 0. A number it cannot land on
  // exactly restores the previous position and answers kRecordDoesNotExist.
  return OnTable<int32_t>(TableHdl, [&](TZelCursor& C) { return C.SetRecordNo(RecordNo); },
      [&](TZelRemoteSession& R) { return R.ZelTableSetRecNo(TableHdl, RecordNo); });
}
int32_t ZelTableGetSequenceNo(int16_t TableHdl) {
  return OnTable<int32_t>(TableHdl, [](TZelCursor& C) { return C.GetSequenceNo(); },
      [&](TZelRemoteSession& R) { return R.ZelGenericInt32(3110, TableHdl); });
}
int32_t ZelTableSetSequenceNo(int16_t TableHdl, int32_t SequenceNo) {
  // SetSequenceNo refuses numbers below 1, and numbers past the end, instead of stopping at the
  // last record.
  return OnTable<int32_t>(TableHdl, [&](TZelCursor& C) { return C.SetSequenceNo(SequenceNo); },
      [&](TZelRemoteSession& R) { return R.ZelTableSetSequenceNo(TableHdl, SequenceNo); });
}
int32_t ZelTableGetRowCount(int16_t TableHdl) {
  // GetRowCount is the accessor's record count for the cursor.
  return OnTable<int32_t>(TableHdl, [](TZelCursor& C) { return C.GetRowCount(); },
      [&](TZelRemoteSession& R) { return R.ZelGenericInt32(3015, TableHdl); });
}
int16_t ZelTableIsSequenced(int16_t TableHdl) {
  // IsSequenced answers 1 or 0 locally.
  return OnTable(TableHdl, [](TZelCursor& C) -> int16_t { return C.IsSequenced() ? 1 : 0; },
      [&](TZelRemoteSession& R) { return R.ZelGenericInt16(3098, TableHdl); });
}
int16_t ZelTableRefresh(int16_t TableHdl, bool CheckNetwork) {
  // Refresh answers 0 when the cursor had nothing to recompute, 1 after recomputing, and
  // kEngineError when a record set could not be recomputed.
  return OnTable(TableHdl, [&](TZelCursor& C) { return C.Refresh(CheckNetwork); },
      [&](TZelRemoteSession& R) { return R.ZelTableRefresh(TableHdl, CheckNetwork); });
}

// ---- records and information ------------------------------------------------------------------

int16_t ZelTableGetRecordSize(int16_t TableHdl) {
  // The cursor's record size is an int32_t; this call answers it as an int16_t.
  return OnTable(TableHdl, [](TZelCursor& C) { return int16_t(C.GetRecordSize()); },
      [&](TZelRemoteSession& R) { return R.ZelGenericInt16(3085, TableHdl); });
}

int16_t ZelTableGetRecord(int16_t TableHdl, void* Buffer, int32_t BufferSize) {
  return OnTable(TableHdl, [&](TZelCursor& C) -> int16_t {
    // Both buffer checks run before any byte is copied, so a buffer smaller than the record is
    // left untouched.
    if (!Buffer || BufferSize < C.GetRecordSize()) return kBufferTooSmall;
    // While the cursor edits or appends, GetRecord marks blob columns that have unwritten content
    // with -1 in the caller's copy.
    C.GetRecord(Buffer);
    return 0;
  },
      [&](TZelRemoteSession& R) { return R.ZelTableGetRecord(TableHdl, Buffer, BufferSize); });
}

int16_t ZelTableSetRecord(int16_t TableHdl, const void* Buffer, int32_t BufferSize) {
  return OnTable(TableHdl, [&](TZelCursor& C) -> int16_t {
    // SetRecord keeps the cursor's own memo and blob references, so the caller's bytes for those
    // columns are ignored.
    if (!Buffer || BufferSize < C.GetRecordSize()) return kBufferTooSmall;
    C.SetRecord(Buffer);
    return 0;
  },
      [&](TZelRemoteSession& R) { return R.ZelTableSetRecord(TableHdl, Buffer, BufferSize); });
}

int32_t ZelTableGetAutoNo(int16_t TableHdl) {
  return OnTable<int32_t>(TableHdl, [](TZelCursor& C) -> int32_t {
    TZelRelation* relation = C.GetRelation();
    // A relation without a record-id column answers 0.
    if (!relation->HasRecordId()) return 0;
    int32_t id = 0;
    // The id is read from the accessor's current record buffer.
    relation->GetRecordId(C.GetRecordPtr(), id);
    return id;
  },
      [&](TZelRemoteSession& R) { return R.ZelTableGetAutoNo(TableHdl); });
}

int16_t ZelTableSetAutoNo(int16_t TableHdl, int32_t RecordId) {
  return OnTable(TableHdl, [&](TZelCursor& C) -> int16_t {
    TZelRelation* relation = C.GetRelation();
    // Only stored tables take an id; views and results answer kInvalidTableHandle. A stored table
    // without an id column answers 0 with nothing set.
    if (!dynamic_cast<TZelBaseTable*>(relation)) return kInvalidTableHandle;
    if (relation->HasRecordId()) relation->SetRecordId(C.GetRecordPtr(), RecordId);
    return 0;
  },
      [&](TZelRemoteSession& R) { return R.ZelTableSetAutoNo(TableHdl, RecordId); });
}

int16_t ZelTableGetNumFields(int16_t TableHdl) {
  return OnTable(TableHdl, [](TZelCursor& C) { return C.GetCountFields(); },
      [&](TZelRemoteSession& R) { return R.ZelTableGetNumFields(TableHdl); });
}

int16_t ZelTableGetFieldSpec(int16_t TableHdl, int16_t FieldNo, TZelFieldSpec* Spec, int32_t SpecSize) {
  return OnTable(TableHdl, [&](TZelCursor& C) -> int16_t {
    // The field is checked before the buffer, so a bad field number with a null Spec still answers
    // kUnknownColumn.
    if (!C.ValidField(FieldNo)) return kUnknownColumn;
    if (!Spec || SpecSize < int32_t(sizeof(TZelFieldSpec))) return kBufferTooSmall;
    return C.GetFieldSpec(FieldNo, *Spec);
  },
      [&](TZelRemoteSession& R) { return R.ZelTableGetFieldSpec(TableHdl, FieldNo, Spec, SpecSize); });
}

int16_t ZelTableGetDataType(int16_t TableHdl, int16_t FieldNo) {
  // GetDataType answers kUnknownColumn for a field outside the relation's columns.
  return OnTable(TableHdl, [&](TZelCursor& C) { return C.GetDataType(FieldNo); },
      [&](TZelRemoteSession& R) { return R.ZelTableGetDataType(TableHdl, FieldNo); });
}

int16_t ZelTableGetFieldNo(int16_t TableHdl, const char16_t* ColumnName) {
  return OnTable(TableHdl, [&](TZelCursor& C) -> int16_t {
    // Read in place: a client asks for its columns by name at every result.
    const std::u16string_view name = ColumnName ? std::u16string_view(ColumnName) : std::u16string_view();
    // A qualified name belongs to a query's columns, never a table's.
    if (name.find(u'.') != std::u16string_view::npos) return 0;
    // FindColumn answers a negative number for an unknown name, which is clamped to 0. So 0 means
    // "no such column", as it does for a qualified name such as A.B.
    return std::max<int16_t>(C.GetRelation()->FindColumn(name, false), 0);
  },
      [&](TZelRemoteSession& R) { return R.ZelTableGetFieldNo(TableHdl, TextArg(ColumnName)); });
}

int16_t ZelTableGetEnumValue(int16_t TableHdl, int16_t FieldNo, const char16_t* Value) {
  // An unknown enum text is clamped to 0; a bad field number answers kUnknownColumn.
  return OnTable(TableHdl, [&](TZelCursor& C) { return int16_t(C.GetEnumValue(FieldNo, TextArg(Value))); },
      [&](TZelRemoteSession& R) { return R.ZelTableGetEnumValue(TableHdl, FieldNo, TextArg(Value)); });
}

int16_t ZelTableGetRltnHdl(int16_t TableHdl) {
  // DFNo is the relation handle the cursor computed from its catalog index when it was
  // constructed.
  return OnTable(TableHdl, [](TZelCursor& C) { return C.DFNo(); },
      [&](TZelRemoteSession& R) { return R.ZelTableGetRltnHdl(TableHdl); });
}

int16_t ZelTableGetRltnName(int16_t TableHdl, char16_t* Buffer, int16_t MaxLen, bool Full) {
  return OnTable(TableHdl, [&](TZelCursor& C) -> int16_t {
    TZelRelation* relation = C.GetRelation();
    // CopyText writes into Buffer, bounded by MaxLen. Full picks the full name over the short one.
    CopyText(Full ? relation->GetFullName() : relation->GetName(), Buffer, MaxLen);
    return 0;
  },
      [&](TZelRemoteSession& R) { return R.ZelTableGetRltnName(TableHdl, Buffer, MaxLen, Full); });
}

int16_t ZelTableGetRltnVersion(int16_t TableHdl) {
  // The relation's level is answered as its version.
  return OnTable(TableHdl, [](TZelCursor& C) { return C.GetRelation()->GetLevel(); },
      [&](TZelRemoteSession& R) { return R.ZelTableGetRltnVersion(TableHdl); });
}

int16_t ZelTableCanModify(int16_t TableHdl) {
  // CanModify is answered as 1 or 0.
  return OnTable(TableHdl, [](TZelCursor& C) -> int16_t { return C.CanModify() ? 1 : 0; },
      [&](TZelRemoteSession& R) { return R.ZelGenericInt16(3093, TableHdl); });
}

// ---- blobs and links --------------------------------------------------------------------------

int32_t ZelTableInitGetBlob(int16_t TableHdl, int16_t FieldNo, int32_t MaxSize, int16_t& BlobType) {
  // BlobType is cleared before dispatch, so it reads 0 when neither branch sets it.
  BlobType = 0;
  // InitGetBlob records the blob's size on the cursor. The next PerformGetBlob or GetBlobPiece is
  // checked against that size.
  return OnTable<int32_t>(TableHdl, [&](TZelCursor& C) { return C.InitGetBlob(FieldNo, MaxSize, BlobType); },
      [&](TZelRemoteSession& R) { return R.ZelTableInitGetBlob(TableHdl, FieldNo, MaxSize, BlobType); });
}

int16_t ZelTablePerformGetBlob(int16_t TableHdl, void* Buffer, int32_t Size) {
  return OnTable(TableHdl, [&](TZelCursor& C) -> int16_t {
    // A null buffer for a non-empty read still ends the pending read, so the next InitGetBlob
    // starts clean.
    if (Size > 0 && !Buffer) {
      C.DoneGetBlob();
      return kBufferTooSmall;
    }
    const int32_t r = C.PerformGetBlob(Buffer, Size);
    // PerformGetBlob answers the byte count on success, which this call reports as 0.
    return r < 0 ? int16_t(r) : int16_t(0);
  },
      [&](TZelRemoteSession& R) { return R.ZelTablePerformGetBlob(TableHdl, Buffer, Size); });
}

int16_t ZelTableSetBlob(int16_t TableHdl, int16_t FieldNo, const void* Buffer, int32_t Size) {
  return OnTable(TableHdl, [&](TZelCursor& C) -> int16_t {
    // A null buffer is allowed only with a size of 0 or less. SetBlob then stops after
    // InitSetBlob, with no chunk written.
    if (Size > 0 && !Buffer) return kBufferTooSmall;
    return C.SetBlob(FieldNo, Buffer, Size);
  },
      [&](TZelRemoteSession& R) { return R.ZelTableSetBlob(TableHdl, FieldNo, Buffer, Size); });
}

int32_t ZelTableFindLinkedRecordId(int16_t TableHdl, int16_t FieldNo, const char16_t* IdInfo, int16_t& MatchKind) {
  // MatchKind is cleared before dispatch, so it reads 0 when no branch sets it.
  MatchKind = 0;
  return OnTable<int32_t>(TableHdl,
                           [&](TZelCursor& C) { return C.FindLinkedRecordId(FieldNo, TextArg(IdInfo), MatchKind); },
      [&](TZelRemoteSession& R) { return R.ZelTableFindLinkedRecordId(TableHdl, FieldNo, TextArg(IdInfo), MatchKind); });
}

int16_t ZelTableGetLinkInfo1(int16_t TableHdl, int16_t FieldNo, int32_t RecordId, char16_t* Buffer,
                             int16_t MaxLen) {
  return OnTable(TableHdl, [&](TZelCursor& C) -> int16_t {
    String text;
    const int16_t r = C.GetLinkInfo(FieldNo, RecordId, text);
    // Buffer is written only when the cursor found the link text; on error it keeps its contents.
    if (r == 0) CopyText(text, Buffer, MaxLen);
    return r;
  },
      [&](TZelRemoteSession& R) { return R.ZelTableGetLinkInfo1(TableHdl, FieldNo, RecordId, Buffer, MaxLen); });
}

int32_t ZelTableLocateRec2(int16_t TableHdl, const char16_t* IndexName, const void* KeyRecord, int32_t KeySize,
                           int16_t KeyFields, bool& Exact) {
  return OnTable<int32_t>(TableHdl, [&](TZelCursor& C) -> int32_t {
    // The key is a whole record image, so it must be at least the record size.
    if (!KeyRecord || KeySize < C.GetRecordSize()) return kBufferTooSmall;
    return C.LocateRec2(TextArg(IndexName), KeyRecord, KeyFields, Exact);
  },
      [&](TZelRemoteSession& R) { return R.ZelTableLocateRec2(TableHdl, TextArg(IndexName), KeyRecord, KeySize, KeyFields, Exact); });
}

// ---- table locks ------------------------------------------------------------------------------

int16_t ZelTableLock(int16_t TableHdl, int16_t LockType, bool TimeOut) {
  return OnTable(TableHdl, [&](TZelCursor& C) -> int16_t {
    TZelRelation& relation = *C.GetRelation();
    int16_t r;
    // LockType 1 asks for a read lock, and any other value for a write lock. TimeOut chooses
    // waiting over a single check.
    if (LockType == 1)
      r = TimeOut ? relation.WaitRead() : relation.CheckRead();
    else
      r = TimeOut ? relation.WaitWrite() : relation.CheckWrite();
    // Every negative lock answer becomes kTableLocked.
    return r < 0 ? kTableLocked : int16_t(0);
  },
      [&](TZelRemoteSession& R) { return R.ZelTableLock(TableHdl, LockType, TimeOut); });
}

int16_t ZelTableUnlock(int16_t TableHdl, int16_t LockType) {
  return OnTable(TableHdl, [&](TZelCursor& C) -> int16_t {
    TZelRelation& relation = *C.GetRelation();
    if (LockType == 1) {
      // A lock is ended only when one of that kind is counted. An unlock without a lock changes
      // nothing and answers 0.
      if (relation.CountReadLocks() > 0) relation.EndRead();
    } else if (relation.CountWriteLocks() > 0) {
      relation.EndWrite();
    }
    return 0;
  },
      [&](TZelRemoteSession& R) { return R.ZelTableUnlock(TableHdl, LockType); });
}

int16_t ZelTableSetOnChange(int16_t TableHdl, TZelTableCallback Callback) {
  // The range is checked here. OnCursor is given no remote lambda, so only a local cursor takes
  // the callback.
  if (TableHdl < 1 || TableHdl > CursorTable::kMaxHandle) return kInvalidTableHandle;
  return OnCursor(TableHdl, [&](TZelCursor& C) -> int16_t {
    // The callback is called from RecordDeleted with the session handle, this handle, the deleted
    // record number and the moved record number.
    C.SetOnChangeProc(Callback);
    return 0;
  });
}

// ---- the cursor's stored table ------------------------------------------------------------------

namespace {

// A call on the stored table under a cursor: -17 for any other relation.
template <class Fn, class RemoteFn>
int16_t OnCursorTable(int16_t TableHdl, Fn&& F, RemoteFn&& Remote) noexcept {
  return OnTable(
      TableHdl,
      [&](TZelCursor& C) -> int16_t {
        auto* table = dynamic_cast<TZelBaseTable*>(C.GetRelation());
        // Views and query results have no stored table behind them and answer
        // kInvalidRelationHandle.
        return table ? F(C, *table) : kInvalidRelationHandle;
      },
      Remote);
}

}  // namespace

int16_t ZelTableGetUsage(int16_t TableHdl, TZelTableUsage* Usage) {
  return OnCursorTable(TableHdl, [&](TZelCursor&, TZelBaseTable& T) -> int16_t {
    // A null Usage is refused before GetUsage runs.
    if (!Usage) return kBufferTooSmall;
    TZelTableUsage usage;
    T.GetUsage(usage);
    *Usage = std::move(usage);
    return 0;
  },
      [&](TZelRemoteSession& R) { return R.ZelTableGetUsage(TableHdl, Usage); });
}

namespace {

// Write locks taken on tables, given back however the scope ends.
class WriteLocks {
 public:
  WriteLocks() = default;
  WriteLocks(const WriteLocks&) = delete;
  WriteLocks& operator=(const WriteLocks&) = delete;
  // Every lock recorded by Take is ended when the object goes, on a normal return or on an
  // exception.
  ~WriteLocks() {
    for (TZelRelation* table : FHeld) table->EndWrite();
  }
  // Waits for the lock; its refusal (nothing held for it) otherwise.
  int16_t Take(TZelRelation& Table) {
    const int16_t r = Table.WaitWrite();
    // Only granted locks are recorded, so a refused lock is never ended here.
    if (r >= 0) FHeld.push_back(&Table);
    return r;
  }

 private:
  std::vector<TZelRelation*> FHeld;
};

}  // namespace

int16_t ZelTableEmpty(int16_t TableHdl) {
  return OnTable(TableHdl, [](TZelCursor& C) -> int16_t {
    // A cursor without modify rights is refused before any lock is taken.
    if (!C.CanModify()) return kTableReadOnly;
    TZelRelation& relation = *C.GetRelation();
    // The link tables of the relation columns hold the links of the
    // records: they go with them, or the record ids, counted from 1 again,
    // would give the next records the links of the old ones. All are locked
    // first, so that a refusal leaves every record and link as it was. (A
    // view empties the table under it, whose columns it need not show.)
    std::vector<TZelBaseTable*> links;
    // Link tables are gathered only for a stored table. For any other relation the list stays
    // empty and only the relation itself is cleared.
    if (dynamic_cast<TZelBaseTable*>(&relation)) links = RelationLinkTables(*C.Session()->Catalog(), relation);
    WriteLocks locks;
    TZelRelation* failed = nullptr;
    int32_t r = 0;
    // The links are locked in list order. At the first refusal the loop stops, and the locks
    // already held are released by WriteLocks' destructor.
    for (TZelBaseTable* link : links)
      if ((r = locks.Take(*link)) < 0) {
        failed = link;
        break;
      }
    // The relation is cleared first and then each link; the first negative answer stops the
    // remaining clears.
    if (!failed && (r = relation.ClearDat()) < 0) failed = &relation;
    for (size_t i = 0; !failed && i < links.size(); ++i)
      if ((r = links[i]->ClearDat()) < 0) failed = links[i];
    if (!failed) return 0;
    // The engine's reason, told with the table it concerns.
    failed->Services()->SetLastError(int16_t(-r), {failed->GetName()});
    return kEngineError;
  },
      [&](TZelRemoteSession& R) { return R.ZelTableEmpty(TableHdl); });
}

int16_t ZelTableSetNextRecordId(int16_t TableHdl, int16_t FieldNo, int32_t Value) {
  // FieldNo is used only on the remote path; a local stored table sets the next record id
  // directly.
  return OnCursorTable(
      TableHdl, [&](TZelCursor&, TZelBaseTable& T) { return T.SetNextRecordId(Value); },
      [&](TZelRemoteSession& R) { return R.ZelTableSetNextRecordId(TableHdl, FieldNo, Value); });
}
