// The table calls: each classifies its table handle, lets the cursor in the
// handle's slot do the work, and answers a remote handle with -107 until
// the server protocol exists.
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

int16_t ZelTableCreate(int16_t RltnHdl, const char16_t* CursorName) {
  return DispatchRelation(
      RltnHdl,
      [&](TZelLocalSession& S, TZelRelation&) {
        return CreateCursorInSlot(S, TZelCatalog::GetRltnIdx(RltnHdl), TextArg(CursorName));
      },
      [](TZelRemoteSession&) -> int16_t { return kNotSupportedByServer; });
}

int16_t ZelTableDelete(int16_t TableHdl) {
  return OnCursor(TableHdl, [&](TZelCursor& C) -> int16_t {
    TZelLocalSession* session = C.Session();
    const bool temporary = C.GetRelation()->Temporary;
    std::unique_ptr<zel::TableCursorIntf> cursor = Cursors()->Take(TableHdl);
    static_cast<TZelCursor&>(*cursor).Close();
    cursor.reset();
    // The handle may be given to another cursor next: no cursor of the
    // session may still name it as its parent or primary cursor.
    {
      CursorTable& cursors = *Cursors();
      std::lock_guard<os::CriticalSection> lock(cursors.Lock());
      for (int16_t h = 1; h <= CursorTable::kMaxHandle; ++h)
        if (cursors.LocalSessionOf(h) == session)
          if (auto* other = dynamic_cast<TZelCursor*>(cursors.Get(h))) other->ForgetCursor(TableHdl);
    }
    if (temporary && session && session->Catalog()) session->Catalog()->CloseUnneededTables(true, false);
    return 0;
  });
}

int16_t ZelSessCheckTable(int16_t SessHdl, int16_t RltnHdl, zel::ProgressCallback Progress) {
  return DispatchSession(
      SessHdl,
      [&](TZelLocalSession& S) -> int16_t {
        // A relation handle of another session names none of this one's.
        if (ZelRltnHdlKind(RltnHdl) != kLocal || LocalSessionOfRltnHdl(RltnHdl) != &S)
          return kInvalidRelationHandle;
        const TZelRltnIdx result = S.Catalog()->CheckTable(TZelCatalog::GetRltnIdx(RltnHdl), Progress);
        if (result <= 0) return kEngineError;
        return CreateCursorInSlot(S, result, String(u"CheckDatabase_Result"));
      },
      [&](TZelRemoteSession& R) { return R.ZelSessCheckTable(SessHdl, RltnHdl); });
}

// ---- editing ----------------------------------------------------------------------------------

int16_t ZelTableAppend(int16_t TableHdl) {
  // A detail cursor appends its records linked to its primary cursor.
  const int16_t primary = OnCursor(TableHdl, [](TZelCursor& C) { return C.PrimaryTableHdl(); });
  // Its primary cursor was deleted: no key to take.
  if (primary == -1) return kCannotWriteRecord;
  if (primary > 0) return ZelTableAppendLinked(TableHdl, primary);
  return OnCursor(TableHdl, [](TZelCursor& C) { return C.Append(); });
}
int16_t ZelTableAppendConfirm(int16_t TableHdl) {
  return OnCursor(TableHdl, [](TZelCursor& C) { return C.AppendConfirm(); });
}
int16_t ZelTableAppendCancel(int16_t TableHdl) {
  return OnCursor(TableHdl, [](TZelCursor& C) { return C.AppendCancel(); });
}
int16_t ZelTableAppendDuplicate(int16_t TableHdl) {
  return OnCursor(TableHdl, [](TZelCursor& C) { return C.AppendDuplicate(); });
}
int16_t ZelTableEdit(int16_t TableHdl) {
  return OnCursor(TableHdl, [](TZelCursor& C) { return C.Edit(); });
}
int16_t ZelTableEditConfirm(int16_t TableHdl) {
  return OnCursor(TableHdl, [](TZelCursor& C) { return C.EditConfirm(); });
}
int16_t ZelTableEditCancel(int16_t TableHdl) {
  return OnCursor(TableHdl, [](TZelCursor& C) { return C.EditCancel(); });
}
int16_t ZelTableDeleteRecord(int16_t TableHdl) {
  return OnCursor(TableHdl, [](TZelCursor& C) { return C.DeleteRecord(); });
}

// ---- navigation -------------------------------------------------------------------------------

int32_t ZelTableFirst(int16_t TableHdl) {
  return OnCursor<int32_t>(TableHdl, [](TZelCursor& C) { return C.First(); }, kReadError);
}
int32_t ZelTableLast(int16_t TableHdl) {
  return OnCursor<int32_t>(TableHdl, [](TZelCursor& C) { return C.Last(); }, kReadError);
}
int32_t ZelTableMoveBy(int16_t TableHdl, int32_t Delta) {
  return OnCursor<int32_t>(TableHdl, [&](TZelCursor& C) { return C.MoveBy(Delta); }, kReadError);
}
int32_t ZelTableGetRecNo(int16_t TableHdl) {
  return OnCursor<int32_t>(TableHdl, [](TZelCursor& C) { return C.GetRecordNo(); });
}
int32_t ZelTableSetRecNo(int16_t TableHdl, int32_t RecordNo) {
  return OnCursor<int32_t>(TableHdl, [&](TZelCursor& C) { return C.SetRecordNo(RecordNo); });
}
int32_t ZelTableGetSequenceNo(int16_t TableHdl) {
  return OnCursor<int32_t>(TableHdl, [](TZelCursor& C) { return C.GetSequenceNo(); });
}
int32_t ZelTableSetSequenceNo(int16_t TableHdl, int32_t SequenceNo) {
  return OnCursor<int32_t>(TableHdl, [&](TZelCursor& C) { return C.SetSequenceNo(SequenceNo); });
}
int32_t ZelTableGetRowCount(int16_t TableHdl) {
  return OnCursor<int32_t>(TableHdl, [](TZelCursor& C) { return C.GetRowCount(); });
}
int16_t ZelTableIsSequenced(int16_t TableHdl) {
  return OnCursor(TableHdl, [](TZelCursor& C) -> int16_t { return C.IsSequenced() ? 1 : 0; });
}
int16_t ZelTableRefresh(int16_t TableHdl, bool CheckNetwork) {
  return OnCursor(TableHdl, [&](TZelCursor& C) { return C.Refresh(CheckNetwork); });
}

// ---- records and information ------------------------------------------------------------------

int16_t ZelTableGetRecordSize(int16_t TableHdl) {
  return OnCursor(TableHdl, [](TZelCursor& C) { return int16_t(C.GetRecordSize()); });
}

int16_t ZelTableGetRecord(int16_t TableHdl, void* Buffer, int32_t BufferSize) {
  return OnCursor(TableHdl, [&](TZelCursor& C) -> int16_t {
    if (!Buffer || BufferSize < C.GetRecordSize()) return kBufferTooSmall;
    C.GetRecord(Buffer);
    return 0;
  });
}

int16_t ZelTableSetRecord(int16_t TableHdl, const void* Buffer, int32_t BufferSize) {
  return OnCursor(TableHdl, [&](TZelCursor& C) -> int16_t {
    if (!Buffer || BufferSize < C.GetRecordSize()) return kBufferTooSmall;
    C.SetRecord(Buffer);
    return 0;
  });
}

int32_t ZelTableGetAutoNo(int16_t TableHdl) {
  return OnCursor<int32_t>(TableHdl, [](TZelCursor& C) -> int32_t {
    TZelRelation* relation = C.GetRelation();
    if (!relation->HasRecordId()) return 0;
    int32_t id = 0;
    relation->GetRecordId(C.GetRecordPtr(), id);
    return id;
  });
}

int16_t ZelTableSetAutoNo(int16_t TableHdl, int32_t RecordId) {
  return OnCursor(TableHdl, [&](TZelCursor& C) -> int16_t {
    TZelRelation* relation = C.GetRelation();
    if (!dynamic_cast<TZelBaseTable*>(relation)) return kInvalidTableHandle;
    if (relation->HasRecordId()) relation->SetRecordId(C.GetRecordPtr(), RecordId);
    return 0;
  });
}

int16_t ZelTableGetNumFields(int16_t TableHdl) {
  return OnCursor(TableHdl, [](TZelCursor& C) { return C.GetCountFields(); });
}

int16_t ZelTableGetFieldSpec(int16_t TableHdl, int16_t FieldNo, TZelFieldSpec* Spec, int32_t SpecSize) {
  return OnCursor(TableHdl, [&](TZelCursor& C) -> int16_t {
    if (!C.ValidField(FieldNo)) return kUnknownColumn;
    if (!Spec || SpecSize < int32_t(sizeof(TZelFieldSpec))) return kBufferTooSmall;
    return C.GetFieldSpec(FieldNo, *Spec);
  });
}

int16_t ZelTableGetDataType(int16_t TableHdl, int16_t FieldNo) {
  return OnCursor(TableHdl, [&](TZelCursor& C) { return C.GetDataType(FieldNo); });
}

int16_t ZelTableGetFieldNo(int16_t TableHdl, const char16_t* ColumnName) {
  return OnCursor(TableHdl, [&](TZelCursor& C) -> int16_t {
    const String name = TextArg(ColumnName);
    // A qualified name belongs to a query's columns, never a table's.
    if (name.find(u'.') != String::npos) return 0;
    return std::max<int16_t>(C.GetRelation()->FindColumn(name, false), 0);
  });
}

int16_t ZelTableGetEnumValue(int16_t TableHdl, int16_t FieldNo, const char16_t* Value) {
  return OnCursor(TableHdl, [&](TZelCursor& C) { return int16_t(C.GetEnumValue(FieldNo, TextArg(Value))); });
}

int16_t ZelTableGetRltnHdl(int16_t TableHdl) {
  return OnCursor(TableHdl, [](TZelCursor& C) { return C.DFNo(); });
}

int16_t ZelTableGetRltnName(int16_t TableHdl, char16_t* Buffer, int16_t MaxLen, bool Full) {
  return OnCursor(TableHdl, [&](TZelCursor& C) -> int16_t {
    TZelRelation* relation = C.GetRelation();
    CopyText(Full ? relation->GetFullName() : relation->GetName(), Buffer, MaxLen);
    return 0;
  });
}

int16_t ZelTableGetRltnVersion(int16_t TableHdl) {
  return OnCursor(TableHdl, [](TZelCursor& C) { return C.GetRelation()->GetLevel(); });
}

int16_t ZelTableCanModify(int16_t TableHdl) {
  return OnCursor(TableHdl, [](TZelCursor& C) -> int16_t { return C.CanModify() ? 1 : 0; });
}

// ---- blobs and links --------------------------------------------------------------------------

int32_t ZelTableInitGetBlob(int16_t TableHdl, int16_t FieldNo, int32_t MaxSize, int16_t& BlobType) {
  BlobType = 0;
  return OnCursor<int32_t>(TableHdl, [&](TZelCursor& C) { return C.InitGetBlob(FieldNo, MaxSize, BlobType); });
}

int16_t ZelTablePerformGetBlob(int16_t TableHdl, void* Buffer, int32_t Size) {
  return OnCursor(TableHdl, [&](TZelCursor& C) -> int16_t {
    if (Size > 0 && !Buffer) {
      C.DoneGetBlob();
      return kBufferTooSmall;
    }
    const int32_t r = C.PerformGetBlob(Buffer, Size);
    return r < 0 ? int16_t(r) : int16_t(0);
  });
}

int16_t ZelTableSetBlob(int16_t TableHdl, int16_t FieldNo, const void* Buffer, int32_t Size) {
  return OnCursor(TableHdl, [&](TZelCursor& C) -> int16_t {
    if (Size > 0 && !Buffer) return kBufferTooSmall;
    return C.SetBlob(FieldNo, Buffer, Size);
  });
}

int32_t ZelTableFindLinkedRecordId(int16_t TableHdl, int16_t FieldNo, const char16_t* IdInfo, int16_t& MatchKind) {
  MatchKind = 0;
  return OnCursor<int32_t>(TableHdl,
                           [&](TZelCursor& C) { return C.FindLinkedRecordId(FieldNo, TextArg(IdInfo), MatchKind); });
}

int16_t ZelTableGetLinkInfo1(int16_t TableHdl, int16_t FieldNo, int32_t RecordId, char16_t* Buffer,
                             int16_t MaxLen) {
  return OnCursor(TableHdl, [&](TZelCursor& C) -> int16_t {
    String text;
    const int16_t r = C.GetLinkInfo(FieldNo, RecordId, text);
    if (r == 0) CopyText(text, Buffer, MaxLen);
    return r;
  });
}

int32_t ZelTableLocateRec2(int16_t TableHdl, const char16_t* IndexName, const void* KeyRecord, int32_t KeySize,
                           int16_t KeyFields, bool& Exact) {
  return OnCursor<int32_t>(TableHdl, [&](TZelCursor& C) -> int32_t {
    if (!KeyRecord || KeySize < C.GetRecordSize()) return kBufferTooSmall;
    return C.LocateRec2(TextArg(IndexName), KeyRecord, KeyFields, Exact);
  });
}

// ---- table locks ------------------------------------------------------------------------------

int16_t ZelTableLock(int16_t TableHdl, int16_t LockType, bool TimeOut) {
  return OnCursor(TableHdl, [&](TZelCursor& C) -> int16_t {
    TZelRelation& relation = *C.GetRelation();
    int16_t r;
    if (LockType == 1)
      r = TimeOut ? relation.WaitRead() : relation.CheckRead();
    else
      r = TimeOut ? relation.WaitWrite() : relation.CheckWrite();
    return r < 0 ? kTableLocked : int16_t(0);
  });
}

int16_t ZelTableUnlock(int16_t TableHdl, int16_t LockType) {
  return OnCursor(TableHdl, [&](TZelCursor& C) -> int16_t {
    TZelRelation& relation = *C.GetRelation();
    if (LockType == 1) {
      if (relation.CountReadLocks() > 0) relation.EndRead();
    } else if (relation.CountWriteLocks() > 0) {
      relation.EndWrite();
    }
    return 0;
  });
}

int16_t ZelTableSetOnChange(int16_t TableHdl, TZelTableCallback Callback) {
  if (TableHdl < 1 || TableHdl > CursorTable::kMaxHandle) return kInvalidTableHandle;
  return OnCursor(TableHdl, [&](TZelCursor& C) -> int16_t {
    C.SetOnChangeProc(Callback);
    return 0;
  });
}

// ---- the cursor's stored table ------------------------------------------------------------------

namespace {

// A call on the stored table under a cursor: -17 for any other relation.
template <class Fn>
int16_t OnCursorTable(int16_t TableHdl, Fn&& F) noexcept {
  return OnCursor(TableHdl, [&](TZelCursor& C) -> int16_t {
    auto* table = dynamic_cast<TZelBaseTable*>(C.GetRelation());
    return table ? F(C, *table) : kInvalidRelationHandle;
  });
}

}  // namespace

int16_t ZelTableGetUsage(int16_t TableHdl, TZelTableUsage* Usage) {
  return OnCursorTable(TableHdl, [&](TZelCursor&, TZelBaseTable& T) -> int16_t {
    if (!Usage) return kBufferTooSmall;
    TZelTableUsage usage;
    T.GetUsage(usage);
    *Usage = std::move(usage);
    return 0;
  });
}

namespace {

// Write locks taken on tables, given back however the scope ends.
class WriteLocks {
 public:
  WriteLocks() = default;
  WriteLocks(const WriteLocks&) = delete;
  WriteLocks& operator=(const WriteLocks&) = delete;
  ~WriteLocks() {
    for (TZelRelation* table : FHeld) table->EndWrite();
  }
  // Waits for the lock; its refusal (nothing held for it) otherwise.
  int16_t Take(TZelRelation& Table) {
    const int16_t r = Table.WaitWrite();
    if (r >= 0) FHeld.push_back(&Table);
    return r;
  }

 private:
  std::vector<TZelRelation*> FHeld;
};

}  // namespace

int16_t ZelTableEmpty(int16_t TableHdl) {
  return OnCursor(TableHdl, [](TZelCursor& C) -> int16_t {
    if (!C.CanModify()) return kTableReadOnly;
    TZelRelation& relation = *C.GetRelation();
    // The link tables of the relation columns hold the links of the
    // records: they go with them, or the record ids, counted from 1 again,
    // would give the next records the links of the old ones. All are locked
    // first, so that a refusal leaves every record and link as it was. (A
    // view empties the table under it, whose columns it need not show.)
    std::vector<TZelBaseTable*> links;
    if (dynamic_cast<TZelBaseTable*>(&relation)) links = RelationLinkTables(*C.Session()->Catalog(), relation);
    WriteLocks locks;
    TZelRelation* failed = nullptr;
    int32_t r = 0;
    for (TZelBaseTable* link : links)
      if ((r = locks.Take(*link)) < 0) {
        failed = link;
        break;
      }
    if (!failed && (r = relation.ClearDat()) < 0) failed = &relation;
    for (size_t i = 0; !failed && i < links.size(); ++i)
      if ((r = links[i]->ClearDat()) < 0) failed = links[i];
    if (!failed) return 0;
    // The engine's reason, told with the table it concerns.
    failed->Services()->SetLastError(int16_t(-r), {failed->GetName()});
    return kEngineError;
  });
}

int16_t ZelTableSetNextRecordId(int16_t TableHdl, int16_t, int32_t Value) {
  return OnCursorTable(TableHdl, [&](TZelCursor&, TZelBaseTable& T) { return T.SetNextRecordId(Value); });
}
