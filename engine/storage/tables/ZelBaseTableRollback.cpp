// Undoing a transaction from the table's rollback log, recovering the log a
// dead session left behind, and discarding unwritten changes (`Undo`).
//
// The log's entries are kept in memory and written just before the pages
// that hold their changes (Flush): the log file holds the entries whose
// changes are in the table's files, so a session that died is undone by
// replaying its whole log. A replay itself writes no pages until it is
// complete; then the undone state is flushed together with the log's cut.
//
// A flush makes the log's change and the pages' as one step (the table's
// flush group, whose anchor journal carries the log's change): a writer
// killed inside a flush leaves neither entries whose changes never
// happened (their undo is no no-op: a delete that never happened would be
// undone by appending the record a second time) nor, after an undo, the
// undone entries beside the undone state.
// Should such entries still reach an undo (a log of an older build), the
// B+tree file tells by the record id: a deleted record still there is put
// back to its logged image, not appended again.
#include <algorithm>
#include <cstring>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/tables/ZelBaseTable.h"

using namespace zel;

namespace {

bool IsChainColumn(int16_t ColumnType) {
  return ColumnType == ctMemo || ColumnType == ctBlob || ColumnType == ctWideMemo;
}

}  // namespace

int16_t TZelBaseTable::UndoAction() {
  const int32_t recNo = FRedoLog->LastActionRecordNo();
  const int32_t count = FDataFile->GetRecordCount();
  const bool gapless = NumbersWithoutGaps();
  // The memo and blob values logged with the action: every chain column
  // of the table is logged, an empty value too, so none of them is a
  // leftover of an earlier action.
  TZelBlobDataList images;
  for (const TZelBlobData& blob : FRedoLog->LastActionBlobs())
    if (blob.FieldNo > 0 && blob.FieldNo <= GetColumnCount() && IsChainColumn(GetDataType(int16_t(blob.FieldNo))))
      images.push_back(blob);
  std::vector<uint8_t> current(static_cast<size_t>(GetRecordSize()));
  std::vector<uint8_t> image(FRedoLog->LastActionRecBuffer(), FRedoLog->LastActionRecBuffer() + GetRecordSize());
  // For the B+tree file: whether the logged record is there (1 or 0).
  const int32_t exists = gapless || recNo < 1 ? 1 : RecordExists(recNo);
  if (exists < 0) return int16_t(exists);
  // The record at recNo replaced by the logged image. The logged values go
  // into chains of their own; the record's current chains are freed by the
  // replace.
  auto putBack = [&]() -> int16_t {
    if (const int16_t r = ReadRecord(recNo, current.data()); r < 0) return r;
    for (int16_t col = 1; col <= GetColumnCount(); ++col) {
      if (!IsChainColumn(GetDataType(col))) continue;
      int32_t block = 0;
      GetBlockIdx(current.data(), col, block);
      SetBlockIdx(image.data(), col, block);
    }
    return ReplaceRecord(image.data(), current.data(), images, recNo);
  };
  switch (FRedoLog->LastActionKind()) {
    case takInsert: {
      // An insert whose record is gone already.
      if (recNo < 1 || (gapless && recNo > count) || exists == 0) return 0;
      if (const int16_t r = ReadRecord(recNo, current.data()); r < 0) return r;
      return DeleteRecord(current.data(), recNo);
    }
    case takUpdate: {
      if ((gapless && recNo > count) || exists == 0) return 0;
      return putBack();
    }
    default: {
      // A record id still there: the delete never reached the file (a
      // writer killed between the log's entries and their pages). The
      // record goes back to the logged image; an append would find its id
      // taken and the undo could never complete.
      if (!gapless && exists > 0) return putBack();
      // The delete freed the record's chains.
      for (int16_t col = 1; col <= GetColumnCount(); ++col)
        if (IsChainColumn(GetDataType(col))) SetBlockIdx(image.data(), col, 0);
      if (!gapless || count < recNo) {
        const int32_t r = AppendRecord(image.data(), images);
        return int16_t(std::min(r, 0));
      }
      // The last record moved into the hole: the deleted record goes back
      // into its place, and the moved one, with its chains, to the end.
      // That is a move like the first, and announced like it: whoever
      // followed the first one to the hole, or reads both from the move
      // file, is sent back to the end instead of staying on the deleted
      // record.
      if (const int16_t r = ReadRecord(recNo, current.data()); r < 0) return r;
      if (const int16_t r = ReplaceRecord(image.data(), current.data(), images, recNo); r < 0) return r;
      const int32_t end = AppendRecord(current.data(), {});
      if (end < 0) return int16_t(end);
      return AnnounceMove(recNo, end);
    }
  }
}

int16_t TZelBaseTable::UndoModifications() { return UndoLog(0, false); }

int16_t TZelBaseTable::UndoModifications(int64_t StopAt) { return UndoLog(StopAt, true); }

int16_t TZelBaseTable::UndoLog(int64_t StopAt, bool KeepLog) {
  TZelTableLockingScope scope(*this);
  if (!FRedoLog) return 0;
  // The log of a transaction that ended (a commit or a rollback) whose
  // pages are not all written yet holds nothing of the work now ending: it
  // waits for its flush.
  if (FLogEndDue) return FlushNow();
  // Under the dirty-read level the last EndWrite left the transaction a read
  // lock, which cannot be upgraded, and the undo has to write. It is the
  // transaction's own: it gives way to an upgrade lock, and is counted again
  // after the replay for the transaction's end.
  const int32_t kept = FWriteLocks == 0 && FUpgradeLocks == 0 && FReadLocks == FKeptReadLocks ? FKeptReadLocks : 0;
  if (kept > 0) {
    if (FLockFile && FUnlockAction == tltRead) {
      // The upgrade is waited for from the read lock, which stays until it
      // is granted: let go first (as a refused immediate upgrade does), it
      // would let in the writer of a session holding the upgrade lock, and
      // the replay would write back over that writer's changes.
      bool granted = false;
      try {
        granted = FLockFile->LockTable(tltRead, tltUpgrade, false);
      } catch (const EZelEngine& e) {
        return FServices->SetLastError(e);
      }
      if (!granted) return FServices->SetLastError(err::kTableLocked, std::vector<os::FormatArg>{});
      FUnlockAction = tltUpgrade;
    }
    FReadLocks = FKeptReadLocks = 0;
    const int16_t locked = BeginUpgrade(true);
    if (locked < 0) {
      FReadLocks = FKeptReadLocks = kept;
      return locked;
    }
  }
  const int16_t result = ReplayLog(StopAt, KeepLog);
  if (kept > 0) {
    EndOwnLock(&TZelBaseTable::EndUpgrade);
    // Inside a transaction that goes on, each replayed step's last EndWrite
    // kept a read lock of its own: only the transaction's one stays.
    FReadLocks = FReadLocks - FKeptReadLocks + kept;
    FKeptReadLocks = kept;
  }
  return result;
}

int16_t TZelBaseTable::ReplayLog(int64_t StopAt, bool KeepLog) {
  // A whole undo ends whatever the transaction became.
  if (!KeepLog) FTransactionBroken = false;
  const TZelServices::SavedError errorBefore = FServices->SaveLastError();
  // The pending entries go to the log's file first, and with them the
  // pages they belong to, so that the file again holds what the table's
  // files hold.
  const int16_t preFlushed = FlushNow();
  // When that flush fails, the undo goes on all the same: the replay reads
  // the pending entries from memory and undoes their changes in the pages
  // that hold them, and the undone state waits, with the log's cut, for the
  // first flush that gets through. Left as they were, the changes would be
  // written by that flush: a rolled-back transaction's, whose log the next
  // commit would end, or a failed statement's inside a transaction that
  // goes on, which its commit would keep.
  // The flush's failure is not the replay's: the write locks of the
  // replay's own steps must not be refused for it.
  const int16_t writeError = FWriteError;
  if (preFlushed < 0) FWriteError = 0;
  const int64_t end = FRedoLog->Position();
  // A position past the end (taken in a part undone since) stops at once.
  const int64_t stop = std::min(end, std::max<int64_t>(StopAt, TZelRedoLog::kHeaderSize));
  FRollingBack = true;
  // The moves the steps announce wait in memory with their pages.
  const size_t movesMark = FLockFile ? FLockFile->PendingMovesMark() : 0;
  // No page goes out between the steps (Flush waits for the depth).
  ++FOperationDepth;
  int16_t result = 0;
  try {
    while (result >= 0 && FRedoLog->Position() > stop && FRedoLog->ReadPriorAction()) result = UndoAction();
  } catch (const EZelEngine& e) {
    result = FServices->SetLastError(e);
  } catch (const EZelPageManager&) {
    result = FServices->SetLastError(err::kWriteFile, {FFileName});
  }
  --FOperationDepth;
  FRollingBack = false;
  if (result < 0) {
    // Half undone is worse than not at all: what the steps changed goes,
    // and the log stays whole on disk for the next try. A transaction that
    // goes on keeps logging behind its last entry. The moves the steps
    // announced go with their pages: what reaches the move file must match
    // the records as they stand, and the next try announces them again.
    // After a flush that failed, the transaction's own unwritten changes go
    // too, with their pending entries and moves: the files and the log on
    // disk hold the part a flush wrote, which the next writer's recovery
    // undoes, or a transaction that goes on logs behind. That transaction
    // lost changes of its own, or kept written ones of the undone part,
    // unless the unwritten part was exactly the undone one: it can no
    // longer be committed.
    Undo();
    if (preFlushed < 0) FWriteError = writeError;
    if (FLockFile) FLockFile->CutPendingMoves(preFlushed < 0 ? 0 : movesMark);
    if (!KeepLog) {
      FRedoLog.reset();
    } else if (preFlushed < 0) {
      FRedoLog->DropUnwritten();
      if (FRedoLog->Position() != stop) FTransactionBroken = true;
    } else {
      FRedoLog->CutBack(end);
    }
    return result;
  }
  // The undone entries go with the undone state, in its flush: a kill
  // leaves either both or neither, never an undone state whose log would
  // be undone again. Kept, the log goes on from the earlier position, even
  // from its start: the transaction's later changes must be logged as
  // well. Not kept, it is cut to its header there and erased afterwards.
  FRedoLog->CutBackLater(KeepLog ? stop : TZelRedoLog::kHeaderSize);
  const int16_t flushed = FlushNow();
  if (KeepLog) return std::min<int16_t>(flushed, 0);
  if (flushed < 0) {
    // The undone state is in memory only: the log, cut back with it, ends
    // with the first flush that gets through. No later work may log into
    // it meanwhile (StartRollbackLog flushes first), and a session that
    // dies leaves on disk the part of the transaction that a flush wrote,
    // with the entries that undo it. The rollback answers the failure
    // itself: the next write lock is not refused for it once more.
    FLogEndDue = true;
    FWriteError = 0;
    return flushed;
  }
  // The undone state and the cut landed together: the rollback is
  // complete, and the failure of its first flush is no failure of it.
  if (preFlushed < 0) FServices->RestoreLastError(errorBefore);
  EndRollbackLog();
  return 0;
}

int64_t TZelBaseTable::LogPositionInSection() const {
  // The log of a transaction waiting for its flush belongs to no running
  // work: the next log start ends it, and a mark taken in it would lie past
  // everything written after.
  return FRedoLog && !FLogEndDue ? FRedoLog->Position() : 0;
}

int64_t TZelBaseTable::RollbackLogPosition() {
  TZelTableLockingScope scope(*this);
  return LogPositionInSection();
}

bool TZelBaseTable::HasRollbackLog() {
  TZelTableLockingScope scope(*this);
  return FRedoLog != nullptr;
}

int16_t TZelBaseTable::RecoverRollbackLog() {
  if (!GetActive() || FRedoLog) return 0;
  auto log = MakeRedoLog();
  // Held by a live session, the log does not open; one that is no rollback
  // log is closed again with its object.
  if (log->Open() != 0) {
    // A file without a header holds nothing to undo, but left there it
    // would refuse every writer as a dead one's log. It goes only under the
    // write lock (the recovery a refused writer makes): a writer creating
    // its log has the file without a header for a moment, and holds that
    // lock while it does.
    if (log->HeaderMissing() && FUnlockAction == tltWrite) log->Erase();
    return 0;
  }
  // The undo needs the index objects, which an open has not loaded yet.
  if (GetLastIndexNo() < 0 && TZelBaseTable::Setup(false) < 0)
    return FServices->SetLastError(EZelEngine(err::kAlreadyRecorded, {}));
  FRedoLog = std::move(log);
  const TZelIsolationLevel saved = FServices->GetIsolationLevel();
  FServices->SetIsolationLevel(tilNone);
  // The files of a flush that died or failed halfway may each be old or
  // new: the replay frees no chain (a chain it would free may be free
  // already; at worst blocks stay unused) and leaves the indexes, which are
  // made again from the records afterwards.
  FRecoveryReplay = true;
  // The replayed log is cut back to its header, not erased: until the
  // indexes are made again, an empty log still tells the next open to
  // make them.
  int16_t result = UndoLog(0, true);
  FRecoveryReplay = false;
  FServices->SetIsolationLevel(saved);
  if (result >= 0) {
    const uint16_t rights = FRights;
    FRights |= kRightIndex;
    result = std::min<int16_t>(0, RegenIndex(nullptr));
    if (result >= 0) result = RebuildFullTextAfterRecovery();
    FRights = rights;
    if (result >= 0) result = std::min<int16_t>(0, FlushNow());
  }
  if (result >= 0) FRedoLog->Erase();
  // A log that could not be undone stays on disk for the next try.
  FRedoLog.reset();
  return result;
}

void TZelBaseTable::RecoverDue() {
  FRecoveryDue = false;
  FRecovering = true;
  // The recovery's write lock starts no log of its own.
  const TZelIsolationLevel saved = FServices->GetIsolationLevel();
  FServices->SetIsolationLevel(tilNone);
  if (BeginWrite(true) >= 0) {
    RecoverStorages();
    RecoverRollbackLog();
    // The recovery's own lock belongs to no transaction.
    EndOwnLock(&TZelBaseTable::EndWrite);
  }
  FServices->SetIsolationLevel(saved);
  FRecovering = false;
}

int16_t TZelBaseTable::Undo() {
  TZelTableLockingScope scope(*this);
  if (FDataFile) FDataFile->Undo();
  if (FMemo && FMemo->IsOpen()) FMemo->Undo();
  if (FBlob && FBlob->IsOpen()) FBlob->Undo();
  for (auto& index : FIndexFiles)
    if (index && index->IsOpen) index->Undo();
  for (auto& index : FFullTextIndexes)
    if (index && index->IsOpen()) {
      index->StartScan();
      index->Undo();
    }
  return 0;
}
