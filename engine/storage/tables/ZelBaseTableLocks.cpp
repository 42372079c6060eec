// Lock levels of the stored table, the delayed unlock, flushing, the reload
// after other sessions' changes, record edit locks and the transaction's
// rollback log.
//
// Counters nest inside one table object; FUnlockAction is the level this
// session holds in the lock file, which may be higher than the counters need
// (the delayed unlock) but never lower while a lock is counted.
#include <algorithm>
#include <exception>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "platform/os/OsRandom.h"
#include "platform/os/OsTime.h"

using namespace zel;

namespace {

// The unlock thread tries a busy table this often, this far apart.
constexpr int kUnlockTries = 3;
constexpr uint32_t kUnlockRetrySleep = 5;
// While the disk stays full, the unlock thread's retries of a failing flush
// double their spacing up to this many ticks: each try may write a journal
// up to the space that is left.
constexpr uint32_t kMaxFlushBackoff = 1000;

bool DrawEarlyRelease() { return os::Random(TZelBaseTable::kEarlyReleaseOdds) == 0; }

}  // namespace

// ---- the locking section -------------------------------------------------------------------

void TZelBaseTable::EnterLockingMutex() {
  FLockingMutex.lock();
  ++FLockingMutexCounter;
}

void TZelBaseTable::LeaveLockingMutex() {
  --FLockingMutexCounter;
  FLockingMutex.unlock();
}

bool TZelBaseTable::TryEnterLockingMutex() {
  if (!FLockingMutex.try_lock()) return false;
  ++FLockingMutexCounter;
  return true;
}

// ---- levels --------------------------------------------------------------------------------

TZelTableLockType TZelBaseTable::NeededLock() const {
  if (FWriteLocks > 0) return tltWrite;
  if (FUpgradeLocks > 0) return tltUpgrade;
  if (FReadLocks > 0) return tltRead;
  return tltNone;
}

void TZelBaseTable::StampUnlockTime() {
  FUnlockTime = Now();
  FUnlockActive = true;
}

// An upgrade or write level ends on every record written, and inside a
// transaction the kept write lock makes nearly every end a nested one: the
// draw is made only where what it draws can happen, as EndRead does.
bool TZelBaseTable::MayActOnDraw(bool Nested) const {
  // A nested end's draw flushes, which an operation under way defers to
  // its own end (Flush returns at once there).
  if (Nested) return FOperationDepth == 0 || FCommitting;
  // The last end's draw gives a waiting session what the counters no
  // longer need: with nothing to give (EarlyRelease would stop there) it
  // cannot lead anywhere.
  return FLockFile && NeededLock() < FUnlockAction;
}

bool TZelBaseTable::HasTableChanged() {
  if (!FLockFile) return false;
  return FLockFile->GetTableChangeCount() > FLockFile->SessionChangeCount() ||
         FLockFile->GetTableIndexCount() > GetIndexCount();
}

int16_t TZelBaseTable::ReloadAfterBegin(int16_t (TZelBaseTable::*End)()) {
  int16_t result;
  try {
    result = UpdateTable(FLockFile->GetTableChangeCount(), FLockFile->GetTableRecordCount(),
                         FLockFile->GetTableIndexCount());
  } catch (...) {
    // Left by an exception of no engine kind (out of memory), the Begin
    // fails as well: its lock goes back, or it would stay counted for good,
    // and the reload is owed to the next Begin, which may find the file
    // lock still held and the change count no longer new.
    FReloadOwed = true;
    EndOwnLock(End);
    throw;
  }
  if (result >= 0) return 0;
  // The caller is told the Begin failed, so it will not end the lock: it
  // goes back here, past the isolation rules (it belongs to no
  // transaction), and the error of the reload stays the one recorded.
  EndOwnLock(End);
  return result;
}

void TZelBaseTable::EndOwnLock(int16_t (TZelBaseTable::*End)()) {
  const bool closing = FClosing;
  FClosing = true;
  (this->*End)();
  FClosing = closing;
}

void TZelBaseTable::AdjustTableLock() {
  TZelTableLockingScope scope(*this);
  const TZelTableLockType needed = NeededLock();
  const TZelTableLockType held = FUnlockAction;
  if (held == tltWrite && needed < tltWrite) {
    // Pages that may not be written yet keep the write lock with them, and
    // so do pages that could not be written: released, it would let others
    // read the table without them, and our next flush would write them over
    // whatever the others changed meanwhile. The failure waits in
    // FWriteError for the next BeginWrite; the next lowering tries again.
    if (FOperationDepth > 0) return;
    if (Flush(true) < 0) return;
  }
  if (needed < held) {
    if (held == tltWrite) DropIdleRollbackLog();
    if (FLockFile) LowerFileLock(held, needed, false);
    FUnlockAction = needed;
    if (needed == tltNone) MarkWritable();
  }
}

bool TZelBaseTable::LowerFileLock(TZelTableLockType Held, TZelTableLockType Needed, bool ForWaiters) {
  // Others may write from the moment the lock file lets the lock go, before
  // this call is back: records kept from before are stale by then. A walk
  // on another thread than this one (the unlock thread's) reads its block
  // without the locking section, so the mark moves first.
  if (Needed == tltNone) MarkWritable();
  try {
    if (ForWaiters) {
      if (!FLockFile->UnlockTableIfRequired(Held, Needed)) return false;
    } else {
      FLockFile->UnlockTable(Held, Needed);
    }
  } catch (...) {
    // Mostly the lock is kept, and the release is tried again later. A
    // release whose failure the lock file could not put back is gone there,
    // as far as the other sessions can tell: this session must not go on
    // as if it still held the lock, and asks for it again.
    FUnlockAction = FLockFile->TableLock();
    MarkWritable();
    throw;
  }
  FUnlockAction = Needed;
  return true;
}

// The grants run only inside BeginLevel, which holds the locking section
// for them: a walk takes a read lock at every step, and entering the
// section again there would only count the recursive mutex up and down.
int16_t TZelBaseTable::GrantRead(bool Wait) {
  try {
    bool changed = false;
    // Without a read level, and without the file lock kept since, the
    // table could be written meanwhile: records kept from before are stale
    // (RecordsSteady).
    if (FReadLocks == 0 && !KeepsOtherWritersOut()) MarkWritable();
    if (FReadLocks == 0 && FUpgradeLocks == 0 && FWriteLocks == 0 && FUnlockAction == tltNone) {
      if (FLockFile) {
        if (!FLockFile->LockTable(tltNone, tltRead, !Wait))
          return FServices->SetLastError(err::kTableLocked, std::vector<os::FormatArg>{});
        changed = HasTableChanged();
      }
      FUnlockAction = tltRead;
    }
    ++FReadLocks;
    if (ReloadDue(changed)) return ReloadAfterBegin(&TZelBaseTable::EndRead);
  } catch (const EZelEngine& e) {
    return FServices->SetLastError(e);
  }
  return 0;
}

int16_t TZelBaseTable::GrantUpgrade(bool Wait) {
  try {
    if (FReadLocks > 0 && FUpgradeLocks == 0 && FWriteLocks == 0)
      return FServices->SetLastError(err::kTableLocked, std::vector<os::FormatArg>{});
    bool changed = false;
    if (FUpgradeLocks == 0 && FWriteLocks == 0 && FUnlockAction <= tltRead) {
      if (FLockFile) {
        bool granted = false;
        if (Wait && FUnlockAction == tltRead) {
          granted = FLockFile->LockTable(tltRead, tltUpgrade, true);
          if (!granted) AdjustTableLock();
        }
        if (!granted) {
          if (!Wait || !FLockFile->LockTable(FUnlockAction, tltUpgrade, false))
            return FServices->SetLastError(err::kTableLocked, std::vector<os::FormatArg>{});
          changed = HasTableChanged();
        }
      }
      FUnlockAction = tltUpgrade;
    }
    ++FUpgradeLocks;
    MarkWritable();
    if (ReloadDue(changed)) return ReloadAfterBegin(&TZelBaseTable::EndUpgrade);
  } catch (const EZelEngine& e) {
    return FServices->SetLastError(e);
  }
  return 0;
}

int16_t TZelBaseTable::GrantWrite(bool Wait) {
  try {
    if (FWriteError > 0) {
      const int16_t code = FWriteError;
      FWriteError = 0;
      // The session is told and goes on with a new change: its flush is
      // tried after the usual delay again. (While a flush keeps failing,
      // every new write lock passes here first.)
      FFlushBackoff = 0;
      return FServices->SetLastError(code, {FStdName});
    }
    if (FReadLocks > 0 && FUpgradeLocks == 0 && FWriteLocks == 0)
      return FServices->SetLastError(err::kTableLocked, std::vector<os::FormatArg>{});
    bool changed = false;
    if (FWriteLocks == 0) {
      if (FUnlockAction != tltWrite) {
        if (FLockFile) {
          bool granted = false;
          if (FUnlockAction == tltRead) {
            granted = FLockFile->LockTable(tltRead, tltWrite, true);
            if (!granted) AdjustTableLock();
          }
          if (!granted) {
            if (!FLockFile->LockTable(FUnlockAction, tltWrite, !Wait))
              return FServices->SetLastError(err::kTableLocked, std::vector<os::FormatArg>{});
            changed = HasTableChanged();
          }
        }
        FUnlockAction = tltWrite;
      }
      const int16_t started = StartRollbackLog();
      if (started < 0) {
        // The write lock goes back at once: the counters do not hold it.
        AdjustTableLock();
        return started;
      }
    } else if (FLogEndDue) {
      // Nested in a write lock counted before (a transaction begun under
      // it): the log there belongs to a commit or a rollback whose pages
      // wait for a flush, and the new work must not log into it. It ends
      // first, as at an outermost lock, or the request is refused; the lock
      // counted before stays.
      if (const int16_t started = StartRollbackLog(); started < 0) return started;
    }
    ++FWriteLocks;
    MarkWritable();
    if (ReloadDue(changed)) return ReloadAfterBegin(&TZelBaseTable::EndWrite);
  } catch (const EZelEngine& e) {
    return FServices->SetLastError(e);
  }
  return 0;
}

bool TZelBaseTable::NoLocksCounted() const {
  return FReadLocks == 0 && FUpgradeLocks == 0 && FWriteLocks == 0 && FExclusiveLocks == 0;
}

int16_t TZelBaseTable::BeginLevel(bool Wait, int16_t (TZelBaseTable::*Grant)(bool), int16_t (TZelBaseTable::*End)()) {
  TZelTableLockingScope scope(*this);
  return BeginLevelInSection(Wait, Grant, End);
}

int16_t TZelBaseTable::BeginLevelInSection(bool Wait, int16_t (TZelBaseTable::*Grant)(bool),
                                           int16_t (TZelBaseTable::*End)()) {
  const bool outermost = NoLocksCounted();
  FRefusedForDeadLog = false;
  const int16_t result = (this->*Grant)(Wait);
  // A sweep inside the request found a dead session. Its recovery takes
  // locks and writes the table, which must not happen inside the request
  // nor under locks an outer request holds: the outermost request gives
  // back what it got, recovers, and asks again.
  // A write request that found a dead writer's log was refused for it; a
  // request refused for anything else (it may not wait) ends here.
  if (!outermost || !FRecoveryDue || FRecovering || !FDataFile || (result < 0 && !FRefusedForDeadLog))
    return result;
  if (result >= 0) EndOwnLock(End);
  RecoverDue();
  return (this->*Grant)(Wait);
}

int16_t TZelBaseTable::BeginRead(bool Wait) {
  TZelTableLockingScope scope(*this);
  return BeginReadInSection(Wait);
}
int16_t TZelBaseTable::BeginStepRead() {
  // A walk takes a read level at every step: the section entered once for
  // the level's begin, the step and its end, as an operation's record read
  // holds it.
  // Left by an exception, the section is given back too: held by this
  // thread, it would shut the unlock thread out of the table for good.
  EnterLockingMutex();
  int16_t result;
  try {
    result = BeginReadInSection(true);
  } catch (...) {
    LeaveLockingMutex();
    throw;
  }
  if (result < 0) LeaveLockingMutex();
  return result;
}

void TZelBaseTable::EndStepRead() {
  EndReadInSection();
  LeaveLockingMutex();
}

bool TZelBaseTable::WriteLockCoversLevels() {
  // Beneath a write lock a read or upgrade level takes no file lock, finds
  // the records steady already, and its end gives nothing away (the write
  // lock is still needed): counting it would only cost its begin and end.
  TZelTableLockingScope scope(*this);
  return WriteLockHeldClean();
}

int16_t TZelBaseTable::BeginUpgrade(bool Wait) {
  return BeginLevel(Wait, &TZelBaseTable::GrantUpgrade, &TZelBaseTable::EndUpgrade);
}
int16_t TZelBaseTable::BeginWrite(bool Wait) {
  return BeginLevel(Wait, &TZelBaseTable::GrantWrite, &TZelBaseTable::EndWrite);
}

int16_t TZelBaseTable::BeginExclusive() {
  TZelTableLockingScope scope(*this);
  try {
    bool changed = false;
    if (FExclusiveLocks == 0) {
      if (FLockFile) {
        if (!FLockFile->LockExclusive()) return FServices->SetLastError(err::kTableInUse, {FStdName});
        changed = HasTableChanged();
      }
      FUnlockActive = false;
      AdjustTableLock();
    }
    ++FExclusiveLocks;
    MarkWritable();
    if (ReloadDue(changed)) return ReloadAfterBegin(&TZelBaseTable::EndExclusive);
  } catch (const EZelEngine& e) {
    return FServices->SetLastError(e);
  }
  return 0;
}

void TZelBaseTable::EarlyRelease() {
  // Another session waits for the table: give it what the counters no
  // longer need now instead of after the idle time. Nobody waiting, the
  // lock stays and nobody sleeps.
  if (!FLockFile) return;
  const TZelTableLockType needed = NeededLock();
  const TZelTableLockType held = FUnlockAction;
  if (needed >= held || FLockFile->ReadLockWaiters() <= 0) return;
  if (held == tltWrite && FOperationDepth > 0) {
    // The operation's pages may not go out before it is over, and its own
    // End calls come while it still runs: the release waits for its end
    // (otherwise a session posting without pause would never give way).
    FEarlyReleaseDue = true;
    return;
  }
  FEarlyReleaseDue = false;
  if (held == tltWrite) {
    // Unwritten pages keep the write lock (see AdjustTableLock); the waiting
    // session goes on waiting.
    if (Flush(true) < 0) return;
    DropIdleRollbackLog();
  }
  if (!LowerFileLock(held, needed, true)) return;
  os::Sleep(ZelLockWaitSettings().WaitStep);
}

void TZelBaseTable::GiveWayForRecordsAhead(int32_t Records) {
  // Drawn as if each record past the first had ended a read level of its
  // own, as a walk record by record does.
  if (Records <= 1 || !FLockFile || os::Random(kEarlyReleaseOdds) >= uint32_t(Records - 1)) return;
  TZelTableLockingScope scope(*this);
  try {
    if (!FClosing && NeededLock() < FUnlockAction) EarlyRelease();
  } catch (const EZelEngine& e) {
    FServices->SetLastError(e);
  }
}

void TZelBaseTable::EarlyReleaseAfterOperation() {
  if (!FEarlyReleaseDue || FOperationDepth > 0) return;
  FEarlyReleaseDue = false;
  if (FClosing) return;
  // Called from an operation's end, which may not throw.
  try {
    EarlyRelease();
  } catch (const EZelEngine& e) {
    FServices->SetLastError(e);
  } catch (...) {
    // The lock stays; the unlock thread lowers it after the delay.
  }
}

int16_t TZelBaseTable::EndRead() {
  TZelTableLockingScope scope(*this);
  return EndReadInSection();
}

int16_t TZelBaseTable::EndReadInSection() {
  // Ended inside another read level (a walk's step within a statement's
  // level), a level is no transaction's to keep and leaves the counters
  // needing the file lock as they did: where no early release could give
  // anything away either, it is counted down and its end stamped, as the
  // general way does.
  if (FReadLocks > 1 && !(FLockFile && NeededLock() < FUnlockAction)) {
    --FReadLocks;
    FKeptReadLocks = std::min(FKeptReadLocks, FReadLocks);
    FUnlockTime = Now();
    return 0;
  }
  return EndReadLevel();
}

int16_t TZelBaseTable::EndReadLevel() {
  try {
    if (FReadLocks <= 0) return 0;
    const bool keep = !FClosing && FReadLocks == 1 && FWriteLocks == 0 && FLockFile &&
                      FServices->GetIsolationLevel() == tilRepeatableRead;
    if (keep) {
      FKeptReadLocks = std::max(FKeptReadLocks, 1);
    } else {
      --FReadLocks;
      FKeptReadLocks = std::min(FKeptReadLocks, FReadLocks);
      // The last read level gone, other processes and sessions may write
      // the table before this one takes a lock again, unless the file lock
      // kept keeps them out (its lowering raises the mark then): a walk
      // going on without one must not read on from records kept from
      // before.
      if (FReadLocks == 0 && !KeepsOtherWritersOut()) MarkWritable();
    }
    // The draw only where an early release could give something back: a
    // walk ends a read lock at every step.
    if (!FClosing && FLockFile && NeededLock() < FUnlockAction && DrawEarlyRelease()) EarlyRelease();
    FUnlockTime = Now();
  } catch (const EZelEngine& e) {
    FServices->SetLastError(e);
  }
  return 0;
}

int16_t TZelBaseTable::EndUpgrade() {
  TZelTableLockingScope scope(*this);
  try {
    if (FUpgradeLocks <= 0) return 0;
    if (!FClosing && FUpgradeLocks == 1 && FWriteLocks == 0 && FLockFile &&
        FServices->GetIsolationLevel() == tilRepeatableRead) {
      ++FReadLocks;
      ++FKeptReadLocks;
    }
    --FUpgradeLocks;
    if (!FClosing && MayActOnDraw(FUpgradeLocks > 0) && DrawEarlyRelease()) {
      if (FUpgradeLocks > 0)
        Flush(false);
      else
        EarlyRelease();
    }
    FUnlockTime = Now();
  } catch (const EZelEngine& e) {
    FServices->SetLastError(e);
  }
  return 0;
}

int16_t TZelBaseTable::EndWrite() {
  TZelTableLockingScope scope(*this);
  try {
    if (FWriteLocks <= 0) return 0;
    const TZelIsolationLevel isolation = FServices->GetIsolationLevel();
    bool keep = false;
    if (!FClosing && FWriteLocks == 1 && FLockFile) {
      if (isolation == tilDirtyRead) {
        ++FReadLocks;
        ++FKeptReadLocks;
      } else if (isolation == tilReadCommited || isolation == tilRepeatableRead) {
        keep = true;
        FKeptWriteLocks = 1;
      }
    }
    if (!keep) {
      --FWriteLocks;
      FKeptWriteLocks = std::min(FKeptWriteLocks, FWriteLocks);
    }
    if (!FClosing && MayActOnDraw(FWriteLocks > 0) && DrawEarlyRelease()) {
      if (FWriteLocks > 0)
        Flush(false);
      else
        EarlyRelease();
    }
    FUnlockTime = Now();
  } catch (const EZelEngine& e) {
    FServices->SetLastError(e);
  }
  return 0;
}

int16_t TZelBaseTable::EndExclusive() {
  TZelTableLockingScope scope(*this);
  if (FExclusiveLocks <= 0) return 0;
  if (FExclusiveLocks == 1) {
    Flush(true);
    if (FLockFile) FLockFile->UnlockExclusive();
    StampUnlockTime();
  }
  --FExclusiveLocks;
  return 0;
}

// ---- delayed unlock and flush ----------------------------------------------------------------

void TZelBaseTable::CheckUnlock(uint32_t Ticks) {
  // These three are atomics: read here without the section, and again
  // inside it, where they hold still.
  auto due = [&] {
    return FUnlockActive.load() && FUnlockAction.load() != tltNone &&
           Ticks - FUnlockTime.load() >= kUnlockDelay + FFlushBackoff.load();
  };
  if (!due()) return;
  for (int attempt = 0; attempt < kUnlockTries; ++attempt) {
    if (attempt > 0) os::Sleep(kUnlockRetrySleep);
    if (!TryEnterLockingMutex()) continue;
    // The session's services belong to its own thread: a flush that
    // fails here is kept in FWriteError only.
    FOnUnlockThread = true;
    try {
      if (GetActive() && due()) {
        AdjustTableLock();
        if (FUnlockAction == tltWrite && NeededLock() < tltWrite && FWriteError > 0) {
          // The flush failed and the write lock stays: the next try waits
          // twice as long as this one did, counted from now.
          FFlushBackoff = std::min(std::max(2 * FFlushBackoff.load(), kUnlockDelay), kMaxFlushBackoff - kUnlockDelay);
          FUnlockTime = Ticks;
        }
      }
    } catch (...) {
      // The unlock thread has nobody to report to; the lock stays and the
      // next sweep tries again. Whatever was thrown, the section is left:
      // held by this thread it would shut the session out of the table.
    }
    FOnUnlockThread = false;
    LeaveLockingMutex();
    return;
  }
}

int16_t TZelBaseTable::Flush(bool) {
  TZelTableLockingScope scope(*this);
  if (!FDataFile) return 0;
  // Between the steps of an operation the files keep what they had: an
  // operation's pages go out whole, after its log entry.
  if (FOperationDepth > 0 && !FCommitting) return 0;
  auto failed = [this] {
    FWriteError = err::kWriteFile;
    if (FOnUnlockThread) return int16_t(-err::kWriteFile);
    return FServices->SetLastError(err::kWriteFile, {FDataFile->FileName()});
  };
  // A word reaches its dictionary's files before any full-text page that
  // names it.
  if (HasFullText() && FlushDictionaries() < 0) return failed();
  try {
    // The files' flushes are deferred into one group and reach the disk
    // together: a kill leaves every file at this flush or every file at the
    // last one, never the data file new and an index or a memo chain old.
    TZelFlushGroup group(FDataFile->Storage());
    // The record moves made under the write lock go in the same step as
    // the pages that made them: a move on file whose pages never landed
    // sends the other sessions after a record that did not move, a page
    // without its move leaves them on a record that did. Where the group
    // cannot carry them (no journal, or a move file the journal's replay
    // may not write: it lies in another folder) they go first, as they
    // always did there.
    const bool movesInGroup = FLockFile && !FLockFile->PendingMoves().empty() && group.Collecting() &&
                              !MoveHostPathForFlush().empty();
    if (FLockFile && !movesInGroup) FLockFile->WritePendingMoves();
    if (movesInGroup)
      group.AddHostFileWrite(FLockFile->MoveFileSystem(), FLockFile->MoveFileHandle(), FLockFile->MoveHostPath(),
                             FLockFile->PendingMovesAt(), FLockFile->PendingMoves(), -1);
    // The rollback log's change (its pending entries, or the cut after an
    // undo) is made in the same step, so the log on disk always describes
    // what the files hold: no entry whose change never landed, no undone
    // entry left after its undo landed. Files that keep no journal (a
    // compound file commits as a whole) take the log's entries first
    // (write-ahead) and a cut after the pages.
    const bool logInGroup = FRedoLog && group.Collecting();
    if (logInGroup) {
      TZelRedoLog::TChange change;
      if (FRedoLog->PrepareChange(change) != 0) return failed();
      // Where flushes wait for the disk, so does the block the group's
      // byte will complete: it must not be missing after a power cut.
      if (change.WrittenAhead && FDataFile->Storage().PageManager().SyncFlushes() &&
          !FRedoLog->Sync())
        return failed();
      if (!change.Empty()) {
        if (FRedoLog->HostPath().empty())
          FRedoLog->SetHostPath(TZelFlushGroup::HostPathOf(RollbackLogFileSystem(), FRedoLog->FileName()));
        group.AddHostFileWrite(RollbackLogFileSystem(), FRedoLog->Handle(), FRedoLog->HostPath(), change.Position,
                               std::move(change.Bytes), change.NewSize);
      }
    } else if (FRedoLog && !FRedoLog->CutDue() && FRedoLog->WritePending() != 0) {
      return failed();
    }
    if (FDataFile->WritePages() < 0) return failed();
    if (FBlob && FBlob->IsOpen()) FBlob->Flush();
    if (FMemo && FMemo->IsOpen()) FMemo->Flush();
    for (auto& index : FIndexFiles)
      if (index && index->IsOpen && index->Flush() < 0) return failed();
    for (auto& index : FFullTextIndexes)
      if (index && index->IsOpen()) index->Flush();
    group.Commit();
    if (movesInGroup) FLockFile->PendingMovesLanded();
    if (logInGroup) FRedoLog->ChangeMade();
    else if (FRedoLog && FRedoLog->CutDue() && FRedoLog->WritePending() != 0) return failed();
  } catch (const EZelPageManager&) {
    return failed();
  } catch (const EZelEngine&) {
    // A full-text index whose file cannot be written.
    return failed();
  }
  // Every modified page is written: an earlier failure no longer holds,
  // and a commit that waited for this flush is complete.
  FWriteError = 0;
  if (FFlushBackoff.load(std::memory_order_relaxed) != 0) FFlushBackoff.store(0, std::memory_order_relaxed);
  if (FLogEndDue) {
    FLogEndDue = false;
    EndRollbackLog();
  }
  if (!(FRights & kRightDeepFlush) && ++FFlushCounter < kFlushesPerDirUpdate) return 0;
  SyncFiles();
  FFlushCounter = 0;
  return 0;
}

const std::string& TZelBaseTable::MoveHostPathForFlush() {
  if (!FLockFile->MoveHostPathKnown()) {
    // The journal lies beside the data file; its replay writes only files
    // in its own folder.
    std::string moves = TZelFlushGroup::HostPathOf(FLockFile->MoveFileSystem(), FLockFile->MoveFilePath());
    const std::string data = TZelFlushGroup::HostPathOf(*FDataFile->GetFileSystem(), FDataFile->FileName());
    const auto folder = [](const std::string& Path) { return Path.substr(0, Path.rfind('/') + 1); };
    if (moves.empty() || data.empty() || folder(moves) != folder(data)) moves.clear();
    FLockFile->SetMoveHostPath(std::move(moves));
  }
  return FLockFile->MoveHostPath();
}

int16_t TZelBaseTable::FlushNow() {
  const bool committing = FCommitting;
  FCommitting = true;
  const int16_t result = Flush(true);
  FCommitting = committing;
  return result;
}

void TZelBaseTable::SyncFiles() {
  // The directory update makes what was written durable: an fsync of each
  // file. Storages stay open as they are (a reopen would fail on read-only
  // files and lose the exclusive open).
  auto sync = [](TZelClientStorage& Storage) {
    if (!Storage.IsOpen()) return;
    TZelPageManager& pm = Storage.PageManager();
    std::lock_guard<TKxCriticalSection> lock(pm.CriticalSection());
    if (TZelStorage* storage = pm.Storage(Storage.StorageHdl())) storage->FileSystem()->SyncFile(storage->FileHdl());
  };
  sync(FDataFile->Storage());
  for (auto& index : FIndexFiles)
    if (index && index->IsOpen) sync(index->Storage());
  for (auto& index : FFullTextIndexes)
    if (index && index->IsOpen()) sync(index->Storage());
  if (FBlob) sync(FBlob->Storage());
  if (FMemo) sync(FMemo->Storage());
}

// ---- reload after other sessions' changes -----------------------------------------------------

int16_t TZelBaseTable::CheckUpdate() {
  if (!FLockFile) return 0;
  TZelTableLockingScope scope(*this);
  try {
    // While this session keeps its lock-file lock between lock levels no
    // writer can have come in since that lock was taken, and taking it
    // caught up with every change before: the header need not be read
    // again (a lock-file entry and release, two file-lock calls, at every
    // new cursor over the table).
    if (!FReloadOwed && KeepsOtherWritersOut() &&
        FLockFile->SessionChangeCount() == FLockFile->GetTableChangeCount())
      return 0;
    if (!FLockFile->CheckUpdate() && !FReloadOwed) return 0;
    const int16_t result = UpdateTable(FLockFile->GetTableChangeCount(), FLockFile->GetTableRecordCount(),
                                       FLockFile->GetTableIndexCount());
    if (result < 0) return result;
  } catch (const EZelEngine& e) {
    return FServices->SetLastError(e);
  }
  return 1;
}

int16_t TZelBaseTable::UpdateTable(int64_t TableChangeCount, int32_t, int16_t IndexCount) {
  if (!GetActive() || FUpdating) return 0;
  MarkWritable();
  FUpdating = true;
  const int16_t locked = BeginRead(true);
  if (locked < 0) {
    FUpdating = false;
    FReloadOwed = true;
    return locked;
  }
  int16_t result = 0;
  try {
    FDataFile->Invalidate();
    if (int32_t(FDataFile->IndexNames().size()) < IndexCount) {
      FDataFile->ReadIndexNames();
      InitIndexesFromNames();
    }
    for (auto& index : FIndexFiles)
      if (index && index->IsOpen) index->Update();
    for (auto& index : FFullTextIndexes)
      if (index && index->IsOpen()) index->Update();
    if (FMemo && FMemo->IsOpen()) FMemo->Update();
    if (FBlob && FBlob->IsOpen()) FBlob->Update();
    if (FLockFile) {
      FLockFile->SetSessionChangeCount(TableChangeCount);
      FollowRecordMoves();
    }
    NotifyRelationChanged();
  } catch (const EZelEngine& e) {
    result = FServices->SetLastError(e);
  } catch (const EZelPageManager& e) {
    result = FServices->SetLastError(err::kReadFile, {FFileName});
  } catch (...) {
    // Out of memory or the like, half-way: owed again, and the reload's own
    // read level ended, before the caller hears of it.
    FReloadOwed = true;
    FUpdating = false;
    EndRead();
    throw;
  }
  // The data file was let go of what it held, and the moves may be read
  // in part: a failed reload is made again by the next lock, whatever the
  // lock file says (the change count has been taken).
  FReloadOwed = result < 0;
  FUpdating = false;
  EndRead();
  return result;
}

void TZelBaseTable::FollowRecordMoves() {
  int32_t from = 0, to = 0;
  while (FLockFile->ReadRecordMove(from, to)) {
    if (from <= 0 || to <= 0) throw EZelEngine(err::kUnknownError, {});
    NotifyRecordMoved(to, from);
  }
}

// ---- record edit locks -----------------------------------------------------------------------

int16_t TZelBaseTable::CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor) {
  TZelTableLockingScope scope(*this);
  if (!FUseEditLocks) {
    ++FEditLocks;
    return 0;
  }
  const auto edited = [this] {
    return FServices->SetLastError(err::kRecordBeingEdited, std::vector<os::FormatArg>{});
  };
  for (int32_t i = 0; i < GetCountAccessors(); ++i) {
    IRelationListener* accessor = GetClientAccessor(i);
    if (accessor != ExcludedAccessor && accessor->IsEditing(RecordNo)) return edited();
  }
  try {
    if (FEditLocks > 0) {
      if (FLockFile && FLockFile->GetLockedRecord() != RecordNo) return edited();
    } else if (FLockFile && !FLockFile->LockRecord(RecordNo)) {
      return edited();
    }
  } catch (const EZelEngine& e) {
    return FServices->SetLastError(e);
  }
  ++FEditLocks;
  return 0;
}

int16_t TZelBaseTable::EndEdit(int32_t RecordNo) {
  TZelTableLockingScope scope(*this);
  if (FEditLocks <= 0) return 0;
  try {
    if (FEditLocks == 1 && FUseEditLocks && FLockFile) FLockFile->UnlockRecord(RecordNo);
  } catch (const EZelEngine& e) {
    FServices->SetLastError(e);
  }
  --FEditLocks;
  return 0;
}

int16_t TZelBaseTable::SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) {
  TZelTableLockingScope scope(*this);
  try {
    if (FLockFile) FLockFile->SwitchRecordLock(RecNoFrom, RecNoTo);
  } catch (const EZelEngine& e) {
    return FServices->SetLastError(e);
  }
  return 0;
}

// ---- the transaction's rollback log ---------------------------------------------------------

TKxFileSystem& TZelBaseTable::RollbackLogFileSystem() const {
  // In a single-file database the log of a table inside the compound file
  // is named like its lock file, beside the compound file on the host: it
  // belongs to the lock files' file system, not the compound file's.
  if (FServices->DataBaseType() == dbtSingleFile && ExtractFileDirCompat(FFileName).empty() &&
      FServices->LockFileSystem())
    return *FServices->LockFileSystem();
  return *FDataFile->GetFileSystem();
}

std::unique_ptr<TZelRedoLog> TZelBaseTable::MakeRedoLog() {
  // The log is named after the base name; the placeholder extension is
  // replaced by the log's own.
  auto log = std::make_unique<TZelRedoLog>(RollbackLogFileSystem(), GetRecordSize(), IsRelFile, FLevel,
                                           GetRollbackLogBaseName() + u".x");
  const TKxEncryptionMethod method = FCryptor->EncryptionMethod();
  if (method != emNone && method != emProtection) log->SetEncryption(FCryptor->Encryption());
  return log;
}

int16_t TZelBaseTable::StartRollbackLog() {
  if (Temporary || FServices->GetIsolationLevel() == tilNone || !FDataFile) return 0;
  if (FLogEndDue) {
    // The log of a transaction whose commit or rollback could not write
    // its pages: a new transaction logging behind it would undo that one as
    // well, or commit what it rolled back. Its flush gets through first
    // (which ends that log) or nothing starts.
    if (const int16_t flushed = FlushNow(); flushed < 0) return flushed;
  }
  if (FRedoLog) return 0;
  if (FIdleRedoLog) {
    // The last transaction's file, held since: nobody else can have made a
    // log in the meantime.
    std::unique_ptr<TZelRedoLog> idle = std::move(FIdleRedoLog);
    const auto model = MakeRedoLog();
    if (idle->RecordSize() == model->RecordSize() && idle->Encryption() == model->Encryption() &&
        idle->FileName() == model->FileName() && idle->Restart() == 0) {
      idle->SetBuffered(true);
      FRedoLog = std::move(idle);
      return 0;
    }
    idle->Erase();
  }
  auto log = MakeRedoLog();
  TKxFileSystem& fs = RollbackLogFileSystem();
  const String name = log->FileName();
  if (fs.FileExists(name)) {
    // A log is there already. Held by a live session, it is that
    // session's running transaction; left by a dead one, it holds what
    // must be undone first. Neither may be overwritten.
    const int32_t handle = fs.OpenFile(name, fmOpenReadWrite | fmShareExclusive);
    if (!TKxFileSystem::IsValidHandle(handle)) {
      if (fs.GetLastError() == kErrorSharingViolation)
        return FServices->SetLastError(err::kTableLocked, std::vector<os::FormatArg>{});
      return FServices->SetLastError(err::kCannotOpenFile, {name});
    }
    fs.CloseFile(handle);
    // Left by a dead writer. Its undo changes the table, which must not
    // happen inside this request, nor under an operation that has made its
    // checks already: the request is refused, and the outermost request
    // (this one or the next) recovers and asks again.
    FRecoveryDue = true;
    FRefusedForDeadLog = true;
    return FServices->SetLastError(err::kTableLocked, std::vector<os::FormatArg>{});
  }
  if (log->NewFile() != 0) return FServices->SetLastError(err::kWriteFile, {name});
  log->SetBuffered(true);
  FRedoLog = std::move(log);
  return 0;
}

void TZelBaseTable::RecoverStorages() {
  // Each replay holds the journal's live byte, the right to write that
  // file, and leaves a journal a live writer is still writing alone.
  bool replayed = false;
  auto recover = [&replayed](TZelClientStorage& Storage) {
    if (Storage.IsOpen() && !Storage.ReadOnly() && Storage.Recover()) replayed = true;
  };
  if (FDataFile) recover(FDataFile->Storage());
  for (const auto& index : FIndexFiles)
    if (index) recover(index->Storage());
  for (const auto& index : FFullTextIndexes)
    if (index) recover(index->Storage());
  if (FMemo) recover(FMemo->Storage());
  if (FBlob) recover(FBlob->Storage());
  if (!replayed) return;
  // The headers the files keep in memory are older than the replayed pages.
  if (FDataFile) FDataFile->Invalidate();
  for (auto& index : FIndexFiles)
    if (index && index->IsOpen) index->Update();
  for (auto& index : FFullTextIndexes)
    if (index && index->IsOpen()) index->Update();
  if (FMemo && FMemo->IsOpen()) FMemo->Update();
  if (FBlob && FBlob->IsOpen()) FBlob->Update();
  // The replay wrote the dead writer's moves with its pages, behind what
  // this session has read. One that cannot be read is reported and left
  // to the reload that the next lock owes (the request that recovers asks
  // again right after): the recovery itself has to finish, and its lock
  // has to go, but nothing may read the replayed files by the numbers from
  // before the moves.
  if (FLockFile) {
    try {
      FollowRecordMoves();
    } catch (const EZelEngine& e) {
      FServices->SetLastError(e);
      FReloadOwed = true;
    }
  }
}

int16_t TZelBaseTable::CommitModifications() {
  TZelTableLockingScope scope(*this);
  if (!FRedoLog) return 0;
  if (FTransactionBroken) {
    // Part of a failed statement could not be undone: committed, the
    // transaction would keep what is left of it and miss changes of its
    // own. It is taken back whole.
    UndoLog(0, false);
    return FServices->SetLastError(err::kWriteFile, {FFileName});
  }
  // Every page of the transaction reaches the files before its log goes,
  // so a crash never leaves part of it with nothing to undo it.
  const int16_t flushed = FlushNow();
  if (flushed < 0 || FWriteError > 0) {
    // The log stays: the files may hold part of the transaction. The
    // first flush that gets through completes the commit and ends it.
    FLogEndDue = true;
    return flushed < 0 ? flushed : FServices->SetLastError(err::kWriteFile, {FFileName});
  }
  EndRollbackLog();
  return 0;
}

void TZelBaseTable::EndRollbackLog() {
  FTransactionBroken = false;
  std::unique_ptr<TZelRedoLog> log = std::move(FRedoLog);
  if (!log) return;
  DropIdleRollbackLog();
  if (FUnlockAction == tltWrite && log->Clear() == 0) {
    FIdleRedoLog = std::move(log);
    return;
  }
  log->Erase();
}

void TZelBaseTable::DropIdleRollbackLog() {
  if (!FIdleRedoLog) return;
  FIdleRedoLog->Erase();
  FIdleRedoLog.reset();
}
