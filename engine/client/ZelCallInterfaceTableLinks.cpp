// The table calls of links, locating, search and replace and the link
// tables of relation columns: each classifies its table handle and lets the
// cursor do the work (ZelCursorLinks.cpp).
#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCursor.h"
#include "engine/client/ZelLocalSession.h"
#include "engine/client/ZelTableDispatch.h"
#include "engine/foundation/services/ZelMessages.h"

using namespace zelclient;

namespace {

// Whether a handle names a cursor in this process's cursor table.
bool IsLocalCursor(int16_t TableHdl) {
  CursorTable* cursors = Cursors();
  // Cursors() may be null, and the handle is held within 1..kMaxHandle before Get, so a handle
  // outside the table's range answers false without a lookup.
  return cursors && TableHdl >= 1 && TableHdl <= CursorTable::kMaxHandle && cursors->Get(TableHdl) != nullptr;
}

}  // namespace

int16_t ZelTableLink(int16_t TableHdl, int16_t ParentTableHdl, int32_t ParentRecNo, const char16_t* StaticLink,
                     const char16_t* SortOrder) {
  return OnTable(TableHdl, [&](TZelCursor& C) -> int16_t {
    // Handle 0 skips the check and reaches SetLink as it stands; any other parent must be a cursor
    // of this process, else kInvalidTableHandle.
    if (ParentTableHdl != 0 && !IsLocalCursor(ParentTableHdl)) return kInvalidTableHandle;
    // Every negative answer from SetLink becomes kInvalidEquateJoin, so its own code is lost;
    // SetLink takes the sort order before the static link, the reverse of this call's arguments.
    return C.SetLink(ParentTableHdl, ParentRecNo, TextArg(SortOrder), TextArg(StaticLink)) < 0 ? kInvalidEquateJoin
                                                                                              : int16_t(0);
  },
      [&](TZelRemoteSession& R) { return R.ZelTableLink(TableHdl, ParentTableHdl, ParentRecNo, TextArg(StaticLink), TextArg(SortOrder)); });
}

int16_t ZelTableAppendLinked(int16_t TableHdl, int16_t PrimaryTableHdl) {
  return OnTable(TableHdl, [&](TZelCursor& C) -> int16_t {
    if (!IsLocalCursor(PrimaryTableHdl)) return kInvalidTableHandle;
    try {
      return C.AppendLinked(PrimaryTableHdl);
    } catch (const EZelEngine& E) {
      // A primary cursor of another session stands on another catalog.
      if (E.Code() != zel::err::kLinkAcrossDatabases) throw;
      // The error is kept as the last error of the cursor's session and answered as its code
      // negated; any other engine exception has already been rethrown.
      C.Session()->Services()->SetLastError(E);
      return int16_t(-zel::err::kLinkAcrossDatabases);
    }
  },
      [&](TZelRemoteSession& R) { return R.ZelTableAppendLinked(TableHdl, PrimaryTableHdl); });
}

int16_t ZelTableLocateRec3(int16_t TableHdl, const char16_t* Condition, int32_t Mode) {
  return DispatchTable<int16_t>(
      TableHdl,
      [&](TZelLocalSession&, zel::TableCursorIntf& C) {
        // DispatchTable is used directly, so the cursor interface is cast to TZelCursor here; Mode
        // is narrowed to int16_t only for the remote call.
        return static_cast<TZelCursor&>(C).Locate(TextArg(Condition), tesVelmoSQL, Mode);
      },
      [&](TZelRemoteSession& R) { return R.ZelTableLocateRec3(TableHdl, TextArg(Condition), int16_t(Mode)); },
      kInvalidSearchCondition,
      kInvalidSearchCondition);
}

int16_t ZelTableCheckReplacement(int16_t TableHdl, const char16_t* Replacement) {
  // The local path checks nothing and always answers 0; only a remote session's server is asked
  // about the replacement.
  return OnTable(TableHdl, [](TZelCursor&) -> int16_t { return 0; },
      [&](TZelRemoteSession& R) { return R.ZelTableCheckReplacement(TableHdl, TextArg(Replacement)); });
}

int32_t ZelTableReplace(int16_t TableHdl, const char16_t* Condition, const char16_t* Replacement,
                        zel::ProgressCallback Progress, bool Transaction) {
  return OnTable<int32_t>(
      TableHdl,
      [&](TZelCursor& C) {
        const String condition = TextArg(Condition);
        // An empty condition hands the cursor no condition; the progress callback reaches only the
        // local path.
        return C.SearchAndReplace(condition.empty() ? nullptr : &condition, TextArg(Replacement), Transaction,
                                  Progress);
      },
      [&](TZelRemoteSession& R) { return R.ZelTableReplace(TableHdl, TextArg(Condition), TextArg(Replacement), Transaction); },
      kCannotExecuteSql);
}

int16_t ZelTableCreateRelTable(int16_t TableHdl, const void* Record, int32_t BufferSize, const char16_t* Column) {
  return OnTable(TableHdl, [&](TZelCursor& C) -> int16_t {
    // A null record skips the size check; a given one must span a whole record, so with a record
    // size of 120 a BufferSize of 100 answers kBufferTooSmall.
    if (Record && BufferSize < C.GetRecordSize()) return kBufferTooSmall;
    return C.CreateRelTable(Record, TextArg(Column));
  },
      [&](TZelRemoteSession& R) { return R.ZelTableCreateRelTable(TableHdl, Record, BufferSize, TextArg(Column)); });
}

int16_t ZelTableChangeRelEntry(int16_t TableHdl, int32_t OwnerId, int32_t OldId, int32_t NewId) {
  // The three ids pass to the cursor unchecked, and its answer returns as it is.
  return OnTable(TableHdl, [&](TZelCursor& C) { return C.ChangeRelEntry(OwnerId, OldId, NewId); },
      [&](TZelRemoteSession& R) { return R.ZelTableChangeRelEntry(TableHdl, OwnerId, OldId, NewId); });
}
