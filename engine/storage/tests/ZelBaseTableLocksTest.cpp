// Lock levels of the stored table: counting and isolation, the delayed
// unlock under an injected clock, sessions in other processes, the deferred
// flush error, reloads after other processes' changes, the rollback log, and the
// locking section itself.
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <filesystem>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/tables/ZelRelationReadLock.h"
#include "engine/storage/tests/BaseTableSupport.h"
#include "engine/storage/tests/ForkedChild.h"
#include "engine/storage/tests/KillingFileSystem.h"
#include "platform/os/OsTime.h"
#include "engine/testsupport/ZelTestSupport.h"

namespace {

using namespace basetabletest;
using forktest::Channel;
using forktest::Child;

// Always draws 0: every End call takes the one-in-3000 early release.
class ZeroRandom : public os::RandomSource {
 public:
  uint32_t Next(uint32_t) override { return 0; }
};

// Never draws 0: pages go out at the table's own flushes only.
class NoDraws : public os::RandomSource {
 public:
  uint32_t Next(uint32_t Range) override { return Range > 1 ? 1 : 0; }
};

// Host files whose writes fail (disk full) while `failures` is not 0: each
// failed write counts it down, -1 fails every write; the first `passes` of
// them get through first. With `only` set, only the writes to that file
// fail.
class FailingWrites : public TKxOSFileSystem {
 public:
  std::atomic<int> failures{0};
  std::atomic<int> passes{0};
  std::atomic<int> refused{0};  // writes failed so far
  String only;

  int32_t FileWrite(int32_t Handle, const void* Buffer, int32_t Count, int64_t Position) override {
    if (failures != 0 && (only.empty() || IsFileNamed(Handle, only))) {
      if (passes > 0) {
        --passes;
        return TKxOSFileSystem::FileWrite(Handle, Buffer, Count, Position);
      }
      if (failures > 0) --failures;
      ++refused;
      SetLastError(kErrorDiskFull);
      return -1;
    }
    return TKxOSFileSystem::FileWrite(Handle, Buffer, Count, Position);
  }
  // The session's host and data files go through these writes.
  void Serve(Session& S) {
    S.services.SetOSFileSystem(this);
    S.services.SetDataFileSystem(this);
  }
};

// Host files whose reads of the file `only` fail while `failing` is set.
class FailingReads : public TKxOSFileSystem {
 public:
  std::atomic<bool> failing{false};
  String only;

  int32_t FileRead(int32_t Handle, void* Buffer, int32_t Count, int64_t Position) override {
    if (failing && IsFileNamed(Handle, only)) {
      SetLastError(kErrorReadFault);
      return -1;
    }
    return TKxOSFileSystem::FileRead(Handle, Buffer, Count, Position);
  }
};

class TableLocks : public BaseTableTest {
 protected:
  void SetUp() override {
    BaseTableTest::SetUp();
    MakeTable();
  }
  // t made afresh, every file of the directory gone first: each round of
  // a kill loop starts from the same files.
  void RemakeTable() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) std::filesystem::remove_all(entry.path());
    MakeTable();
  }
  void MakeTable() {
    ASSERT_EQ(Create("t.zelt", 6, {{u"Id", ctInteger}, {u"Name", ctString, 20}}), 0) << session_->Error();
  }
  std::unique_ptr<TZelBaseTable> OpenT(Session& S, uint16_t Rights = 0x0F) {
    int16_t result = 0;
    auto table = S.Open(Path("t.zelt"), Rights, result);
    EXPECT_EQ(result, 0) << S.Error();
    table->SetTickSource([this] { return clock_.load(); });
    return table;
  }
  // Name opened in S with every right, under a write lock of its own when
  // Held (as a transaction holds one); nullptr when either fails (a child
  // process tells that by its exit code).
  std::unique_ptr<TZelBaseTable> OpenNamed(Session& S, const std::string& Name, bool Held = false) {
    int16_t result = 0;
    auto table = S.Open(Path(Name), 0x0F, result);
    if (result != 0 || (Held && table->BeginWrite(true) != 0)) return nullptr;
    return table;
  }
  // The move file's entries in order: each hole, then the record that moved
  // into it.
  static std::vector<int32_t> MoveEntries(const TZelBaseTable& Table) {
    std::ifstream in(os::StringToUtf8(TZelLockFile::MoveFileName(Table.GetLockFileBaseName(), 6, false)),
                     std::ios::binary);
    std::vector<int32_t> entries;
    for (int32_t value; in.read(reinterpret_cast<char*>(&value), sizeof value);) entries.push_back(value);
    return entries;
  }
  // The same entries as (hole, moved record) pairs, as a listener is told
  // them.
  static std::vector<std::pair<int32_t, int32_t>> MovePairs(const TZelBaseTable& Table) {
    const std::vector<int32_t> entries = MoveEntries(Table);
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (size_t i = 0; i + 1 < entries.size(); i += 2) pairs.emplace_back(entries[i], entries[i + 1]);
    return pairs;
  }
  // The ids of records 1 to Count (each record's id its number) in record
  // order once the Moves are made: a delete's hole is filled by the last
  // record.
  static std::vector<int32_t> Followed(int32_t Count, const std::vector<std::pair<int32_t, int32_t>>& Moves) {
    std::vector<int32_t> ids;
    for (int32_t id = 1; id <= Count; ++id) ids.push_back(id);
    for (const auto& [hole, moved] : Moves) {
      if (size_t(moved) != ids.size() || hole < 1 || size_t(hole) > ids.size()) {
        ADD_FAILURE() << "only the last record fills a hole: " << hole << " <- " << moved;
        break;
      }
      ids[size_t(hole) - 1] = ids.back();
      ids.pop_back();
    }
    return ids;
  }
  // The ids of the records in record order, read from the data file (the
  // caller holds a read lock); 0 for a record that cannot be read.
  static std::vector<int32_t> Ids(TZelBaseTable& Table) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> record = Record(Table);
    for (int32_t recNo = 1; recNo <= Table.GetRecordCount(); ++recNo) {
      int32_t id = 0;
      if (Table.DataFile()->ReadRecord(recNo, record.data()) < 0 || !Table.GetInt32(record.data(), 1, id)) id = 0;
      ids.push_back(id);
    }
    return ids;
  }
  // Appends a record with Id through the table: its answer.
  static int32_t AppendId(TZelBaseTable& Table, int32_t Id) {
    std::vector<uint8_t> record = Record(Table);
    Table.SetInt32(record.data(), 1, Id, false);
    return Table.AppendRecord(record.data(), {});
  }
  // A transaction of its own that appends Id and ends with a commit or a
  // rollback; 0, or the step that failed.
  static int AppendInTransaction(Session& S, TZelBaseTable& Table, int32_t Id, bool Commit) {
    S.services.SetIsolationLevel(tilReadCommited);
    if (Table.BeginWrite(true) != 0) return 1;
    const bool appended = AppendId(Table, Id) > 0;
    Table.EndWrite();
    S.services.SetIsolationLevel(tilNone);
    const int16_t ended = Commit ? Table.CommitModifications() : Table.UndoModifications();
    Table.EndWrite();
    return !appended ? 2 : ended != 0 ? 3 : 0;
  }
  // Commits ids 1 to 3, then runs a transaction that appends 4 (which a
  // flush writes with its log entry), appends 5 and deletes the record of
  // id 2 (the last record moves into its hole), ready to be rolled back
  // outside the transaction level. 0, or the step that went wrong.
  static int RunATransactionToRollBack(Session& S, TZelBaseTable& Table) {
    S.services.SetIsolationLevel(tilReadCommited);
    if (Table.BeginWrite(true) != 0) return 1;
    for (int32_t id = 1; id <= 3; ++id)
      if (AppendId(Table, id) <= 0) return 2;
    Table.EndWrite();
    S.services.SetIsolationLevel(tilNone);
    if (Table.CommitModifications() != 0) return 3;
    Table.EndWrite();
    S.services.SetIsolationLevel(tilReadCommited);
    if (Table.BeginWrite(true) != 0 || AppendId(Table, 4) <= 0 || Table.Flush(false) != 0 || AppendId(Table, 5) <= 0)
      return 4;
    std::vector<uint8_t> record = Record(Table);
    if (Table.ReadRecord(2, record.data()) != 0 || Table.DeleteRecord(record.data(), 2) != 0) return 5;
    Table.EndWrite();
    S.services.SetIsolationLevel(tilNone);
    return 0;
  }
  // The transaction of RunATransactionToRollBack rolled back while every
  // write fails. 0 when the rollback answers the write error and the
  // session reads ids 1 to 3 at once; else the step that went wrong.
  static int RollBackWithTheDiskFull(Session& S, TZelBaseTable& Table, FailingWrites& Data) {
    if (const int failed = RunATransactionToRollBack(S, Table); failed != 0) return failed;
    Data.failures = -1;
    if (Table.UndoModifications() != -err::kWriteFile) return 6;
    Table.EndWrite();
    if (Table.BeginRead(true) != 0) return 7;
    const bool undone = Ids(Table) == std::vector<int32_t>{1, 2, 3};
    Table.EndRead();
    return undone ? 0 : 8;
  }
  // Appends a record through the data file, under the write lock.
  static void Insert(TZelBaseTable& Table, int32_t Id) {
    std::vector<uint8_t> record = Record(Table);
    Table.SetInt32(record.data(), 1, Id, false);
    ASSERT_EQ(Table.BeginWrite(true), 0);
    ASSERT_GT(Table.DataFile()->InsertRecord(record.data()), 0);
    Table.EndWrite();
  }
  // Appends records 1 to Count and lets the unlock thread give the lock up:
  // a table at rest, which another process may lock.
  void InsertAtRest(TZelBaseTable& Table, int32_t Count) {
    for (int32_t id = 1; id <= Count; ++id) Insert(Table, id);
    Table.CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
    ASSERT_EQ(Table.UnlockAction(), tltNone);
  }
  // A child that opens t in a session of its own (which reads it, waiting
  // for a read lock) and exits 0 once it got in.
  std::function<int(Channel&)> OpenerInAnotherProcess() {
    return [this](Channel&) {
      FreePageManager();
      Session other(2, 2002);
      int16_t result = 0;
      auto t = other.Open(Path("t.zelt"), 0x0F, result);
      return result == 0 ? 0 : 2;
    };
  }
  // A child whose session does Work on t under a write lock of its own
  // (false: exits 2), then Step, the step these tests are about, dying at
  // its KillAt-th write, the writes of its lock and move files counted too;
  // exits 20 when Step got through first (and answered true). The table's
  // clock stands at kChildClock.
  static constexpr uint32_t kChildClock = 7;
  std::function<int(Channel&)> KilledInAStep(int KillAt, std::function<bool(TZelBaseTable&)> Work,
                                             std::function<bool(TZelBaseTable&)> Step) {
    return [this, KillAt, Work, Step](Channel&) {
      FreePageManager();
      os::SetRandomSource(std::make_unique<NoDraws>());
      Session s(2, 2002);
      killtest::KillingFileSystem& fs = KilledAtAWrite(s);
      int16_t r = 0;
      auto t = s.Open(Path("t.zelt"), 0x0F, r);
      if (r != 0) return 1;
      t->SetTickSource([] { return kChildClock; });
      if (t->BeginWrite(true) != 0 || !Work(*t)) return 2;
      t->EndWrite();
      fs.killAtWrite = fs.writes + KillAt;
      const bool done = Step(*t);
      fs.killAtWrite = 0;
      return done ? 20 : 3;
    };
  }
  // A child that deletes records 2 and 1 of t under the write lock and dies
  // at the KillAt-th write of the flush that follows.
  std::function<int(Channel&)> DeleterKilledInItsFlush(int KillAt) {
    return KilledInAStep(
        KillAt,
        [](TZelBaseTable& T) {
          std::vector<uint8_t> record = Record(T);
          for (int32_t recNo : {2, 1})
            if (T.DataFile()->ReadRecord(recNo, record.data()) < 0 || T.DeleteRecord(record.data(), recNo) != 0)
              return false;
          return true;
        },
        [](TZelBaseTable& T) { return T.Flush(true) == 0; });
  }
  // A child that appends records 7 and 8 to t and writes them to the files
  // under its write lock, then dies at the KillAt-th write of the lock's
  // release.
  std::function<int(Channel&)> AppenderKilledInItsRelease(int KillAt) {
    return KilledInAStep(
        KillAt,
        [](TZelBaseTable& T) { return AppendId(T, 7) >= 0 && AppendId(T, 8) >= 0 && T.Flush(true) == 0; },
        [](TZelBaseTable& T) {
          if (T.UnlockAction() != tltWrite) return false;  // the lock is still held
          T.CheckUnlock(kChildClock + TZelBaseTable::kUnlockDelay);
          return T.UnlockAction() == tltNone;
        });
  }
  // The session's host writes, its lock and move files' among them, go
  // through the returned file system, which can be told to die at one.
  static killtest::KillingFileSystem& KilledAtAWrite(Session& S) {
    auto owned = std::make_unique<killtest::KillingFileSystem>();
    killtest::KillingFileSystem& fs = *owned;
    S.services.SetLockFileSystem(std::move(owned));
    S.services.SetOSFileSystem(&fs);
    S.services.SetDataFileSystem(&fs);
    return fs;
  }
  // t opened at rest with records 1 to 6 and a listener on it, in a
  // session whose reads of t's move file fail while moveReads is told to.
  struct Watched {
    std::unique_ptr<TZelBaseTable> table;
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
    FailingReads* moveReads = nullptr;
  };
  void OpenWatched(Session& S, Watched& W) {
    auto reads = std::make_unique<FailingReads>();
    W.moveReads = reads.get();
    W.moveReads->only = TZelLockFile::MoveFileName(Path("t"), 6, false);
    S.services.SetLockFileSystem(std::move(reads));
    W.table = OpenT(S);
    ASSERT_NO_FATAL_FAILURE(InsertAtRest(*W.table, 6));
    W.table->AddAccessor(W.listener);
  }
  // A child whose own session finds the records Refused edited by another
  // session and the records Free free; exits 0 when all is so.
  std::function<int(Channel&)> EditChecker(std::vector<int32_t> Refused, std::vector<int32_t> Free) {
    return [this, Refused, Free](Channel&) {
      FreePageManager();
      Session s(2, 2002);
      int16_t r = 0;
      auto t = s.Open(Path("t.zelt"), 0x0F, r);
      if (r != 0) return 1;
      for (int32_t n : Refused)
        if (t->CheckEdit(n, nullptr) != -err::kRecordBeingEdited) return 10 + n;
      for (int32_t n : Free) {
        if (t->CheckEdit(n, nullptr) != 0) return 40 + n;
        t->EndEdit(n);
      }
      return 0;
    };
  }
  // Whether some session comes to wait for a lock on Table.
  static bool SomebodyWaits(TZelBaseTable& Table) {
    return zeltest::Eventually([&] {
      TZelTableUsage usage;
      Table.GetUsage(usage);
      return usage.WaitCount > 0;
    });
  }
  static int ReadersInFile(TZelBaseTable& Table) {
    TZelTableUsage usage;
    Table.GetUsage(usage);
    return usage.ReadCount;
  }

  std::atomic<uint32_t> clock_{1000};
};

// ---- counting and isolation ------------------------------------------------------------------

struct LevelCase {
  const char* Name;
  TZelIsolationLevel Isolation;
  uint16_t Rights;  // 0x10F: exclusive, no lock file
  // R/U/W begin with waiting, r/u/w end; a "-" after a begin: refused (-104).
  const char* Steps;
  int32_t Reads, Upgrades, Writes;
  TZelTableLockType Held;
  int32_t KeptReads, KeptWrites;
};

TEST_F(TableLocks, LockLevelsAndIsolationRules) {
  const LevelCase cases[] = {
      {"a read lock cannot be upgraded", tilNone, 0x0F, "RW-U-", 1, 0, 0, tltRead, 0, 0},
      {"upgrade first, then read and write", tilNone, 0x0F, "URW", 1, 1, 1, tltWrite, 0, 0},
      {"reads nest", tilNone, 0x0F, "RRr", 1, 0, 0, tltRead, 0, 0},
      {"a released read stays in the lock file", tilNone, 0x0F, "Rr", 0, 0, 0, tltRead, 0, 0},
      {"a released write stays in the lock file", tilNone, 0x0F, "Ww", 0, 0, 0, tltWrite, 0, 0},
      {"repeatable read keeps the last read", tilRepeatableRead, 0x0F, "RRrr", 1, 0, 0, tltRead, 1, 0},
      {"repeatable read turns the last upgrade into a read", tilRepeatableRead, 0x0F, "Uu", 1, 0, 0, tltUpgrade, 1,
       0},
      {"read committed keeps the last write", tilReadCommited, 0x0F, "WWww", 0, 0, 1, tltWrite, 0, 1},
      {"dirty read turns the last write into a read", tilDirtyRead, 0x0F, "Ww", 1, 0, 0, tltWrite, 1, 0},
      {"without lock file the isolation keeps nothing", tilReadCommited, 0x10F, "Ww", 0, 0, 0, tltWrite, 0, 0},
      {"without lock file every lock is granted", tilNone, 0x10F, "UWRww", 1, 1, 0, tltWrite, 0, 0},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.Name);
    session_->services.SetIsolationLevel(c.Isolation);
    auto table = OpenT(*session_, c.Rights);
    for (const char* p = c.Steps; *p; ++p) {
      const bool refused = p[1] == '-';
      int16_t r = 0;
      switch (*p) {
        case 'R': r = table->BeginRead(true); break;
        case 'U': r = table->BeginUpgrade(true); break;
        case 'W': r = table->BeginWrite(true); break;
        case 'r': r = table->EndRead(); break;
        case 'u': r = table->EndUpgrade(); break;
        case 'w': r = table->EndWrite(); break;
        default: continue;
      }
      EXPECT_EQ(r, refused ? -err::kTableLocked : 0) << *p << " " << session_->Error();
    }
    EXPECT_EQ(table->CountReadLocks(), c.Reads);
    EXPECT_EQ(table->CountUpgradeLocks(), c.Upgrades);
    EXPECT_EQ(table->CountWriteLocks(), c.Writes);
    EXPECT_EQ(table->UnlockAction(), c.Held);
    EXPECT_EQ(table->TransactionReadLocks(), c.KeptReads);
    EXPECT_EQ(table->TransactionWriteLocks(), c.KeptWrites);

    // The catalog ends the transaction: isolation none, commit, then the
    // kept locks end; the delayed unlock then gives everything back.
    session_->services.SetIsolationLevel(tilNone);
    EXPECT_EQ(table->CommitModifications(), 0);
    for (int32_t i = table->TransactionWriteLocks(); i > 0; --i) table->EndWrite();
    for (int32_t i = table->TransactionReadLocks(); i > 0; --i) table->EndRead();
    EXPECT_EQ(table->TransactionReadLocks(), 0);
    EXPECT_EQ(table->TransactionWriteLocks(), 0);
    EXPECT_EQ(table->CountReadLocks(), c.Reads - c.KeptReads);
    EXPECT_EQ(table->CountWriteLocks(), c.Writes - c.KeptWrites);
  }
}

// The second read within the window asks nothing of the lock file: the
// read it holds is still there, and another session's write waits for the
// unlock thread.
TEST_F(TableLocks, AReadWithinTheWindowNeedsNoLockFileCall) {
  auto table = OpenT(*session_);
  ASSERT_EQ(table->BeginRead(true), 0);
  table->EndRead();
  EXPECT_EQ(ReadersInFile(*table), 1);
  ASSERT_EQ(table->BeginRead(false), 0);
  table->EndRead();
  Session other(2, 2002);
  auto writer = OpenT(other);
  EXPECT_EQ(writer->BeginWrite(false), -err::kTableLocked);
  table->CheckUnlock(clock_ + 9);
  EXPECT_EQ(ReadersInFile(*table), 1);
  table->CheckUnlock(clock_ + 10);
  EXPECT_EQ(ReadersInFile(*table), 0);
  EXPECT_EQ(writer->BeginWrite(false), 0) << other.Error();
  writer->EndWrite();
}

// Reading a record takes and ends its read lock inside the operation's
// locking section: it must leave the counters, the level held in the lock
// file and the delayed unlock as a BeginRead and EndRead of their own do,
// also where the isolation level keeps the read lock.
TEST_F(TableLocks, ARecordReadEndsItsLockAsBeginAndEndDo) {
  for (TZelIsolationLevel isolation : {tilNone, tilReadCommited, tilRepeatableRead}) {
    SCOPED_TRACE(int(isolation));
    struct State {
      int32_t Reads, Kept, Readers;
      TZelTableLockType Held;
      uint32_t Stamp;
    };
    auto state = [](TZelBaseTable& T) {
      return State{T.CountReadLocks(), T.TransactionReadLocks(), ReadersInFile(T), T.UnlockAction(), T.UnlockTime()};
    };
    State through[2];
    for (int way = 0; way < 2; ++way) {
      clock_ = 1000;
      session_->services.SetIsolationLevel(tilNone);
      auto table = OpenT(*session_);
      Insert(*table, 7);
      table->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
      ASSERT_EQ(ReadersInFile(*table), 0);
      session_->services.SetIsolationLevel(isolation);
      ++clock_;
      if (way == 0) {
        ASSERT_EQ(table->BeginRead(true), 0);
        table->EndRead();
      } else {
        std::vector<uint8_t> record = Record(*table);
        ASSERT_EQ(table->ReadRecord(1, record.data()), 0) << session_->Error();
      }
      through[way] = state(*table);
      table->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay - 1);
      EXPECT_EQ(ReadersInFile(*table), through[way].Readers);
      for (int32_t i = table->TransactionReadLocks(); i > 0; --i) {
        session_->services.SetIsolationLevel(tilNone);
        table->EndRead();
      }
      table->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
      EXPECT_EQ(ReadersInFile(*table), 0);
      session_->services.SetIsolationLevel(tilNone);
    }
    EXPECT_EQ(through[1].Reads, through[0].Reads);
    EXPECT_EQ(through[1].Kept, through[0].Kept);
    EXPECT_EQ(through[1].Readers, through[0].Readers);
    EXPECT_EQ(through[1].Held, through[0].Held);
    EXPECT_EQ(through[1].Stamp, through[0].Stamp);
    EXPECT_EQ(through[1].Readers, 1);
  }
}

// A record read takes and ends its read lock inside its operation's
// locking section without entering it again; the unlock thread takes the
// same section to give the lock back. With the clock moved past the delay
// after every step, each sweep finds a lock due while reads and writes go
// on: the ThreadSanitizer run shows lock state touched outside the section,
// and every read must still find its record.
TEST_F(TableLocks, ReadsAndWritesShareTheSectionWithTheUnlockThread) {
  auto table = OpenT(*session_);
  constexpr int32_t kRecords = 20;
  for (int32_t id = 1; id <= kRecords; ++id) Insert(*table, id);
  std::vector<uint8_t> record = Record(*table);
  int32_t added = 0;
  {
    UnlockThread unlocker({table.get()});
    const uint32_t start = os::GetTickCount();
    for (int step = 0; os::TicksSince(start) < 60; ++step) {
      const int32_t recNo = step % kRecords + 1;
      ASSERT_EQ(table->ReadRecord(recNo, record.data()), 0) << session_->Error();
      int32_t id = 0;
      ASSERT_TRUE(table->GetInt32(record.data(), 1, id));
      ASSERT_EQ(id, recNo);
      if (step % 16 == 0) {
        Insert(*table, 1000 + step);
        ++added;
      }
      clock_ += TZelBaseTable::kUnlockDelay;
    }
  }
  EXPECT_EQ(table->GetRecordCount(), kRecords + added);
  table->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
  EXPECT_EQ(ReadersInFile(*table), 0);
  EXPECT_EQ(table->UnlockAction(), tltNone);
}

// An index walk takes a read level at every step and holds the locking
// section over the step: the unlock thread sweeping meanwhile, and another
// session of this process asking for the write lock, must neither stall nor
// find the lock state torn (the ThreadSanitizer run); the writer gets in
// while the walk goes on (every step's end draws the early release here),
// and every walk finds the whole index in order.
TEST_F(TableLocks, IndexStepsShareTheSectionAndLetAWaitingWriterIn) {
  auto table = OpenT(*session_);
  constexpr int32_t kRecords = 20;
  for (int32_t id = kRecords; id >= 1; --id) Insert(*table, id);
  ASSERT_GE(table->CreateUserIndex(u"ById", u"Id", false, 0, nullptr), 0) << session_->Error();
  const TZelIndexNo byId = TZelIndexNo(table->GetIndexNo(u"ById"));
  ASSERT_TRUE(table->CheckIndexOpen(byId, false));
  table->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
  Session other(2, 2002);
  auto writer = OpenT(other);
  os::SetRandomSource(std::make_unique<ZeroRandom>());
  std::vector<uint8_t> entry(sizeof(TZelLongIndexInfo), 0);
  auto& info = *reinterpret_cast<TZelLongIndexInfo*>(entry.data());
  std::atomic<bool> walking{true};
  std::atomic<int> writes{0}, refused{0};
  {
    UnlockThread unlocker({table.get(), writer.get()});
    std::thread writing([&] {
      while (walking) {
        if (writer->BeginWrite(true) != 0) {
          ++refused;
          continue;
        }
        writer->EndWrite();
        ++writes;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    const uint32_t start = os::GetTickCount();
    while (os::TicksSince(start) < 300 || writes < 3) {
      std::vector<int32_t> ids;
      for (int16_t r = table->FindFirstIndexInfo(byId, info); r == 0; r = table->FindNextIndexInfo(byId, info))
        ids.push_back(info.DateiVerweis);
      ASSERT_EQ(ids.size(), size_t(kRecords)) << session_->Error();
      clock_ += TZelBaseTable::kUnlockDelay;
      if (os::TicksSince(start) > 20000) break;
    }
    walking = false;
    writing.join();
  }
  os::SetRandomSource(nullptr);
  EXPECT_GE(writes.load(), 3);
  EXPECT_EQ(refused.load(), 0);
  table->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
  EXPECT_EQ(table->UnlockAction(), tltNone);
}

// ---- the delayed unlock and the pages ------------------------------------------------------

struct DelayCase {
  const char* Name;
  uint32_t Start;
  uint16_t Rights;
  TZelIsolationLevel Isolation;
};

TEST_F(TableLocks, ModifiedPagesReachTheFileWhenTheWriteLockIsLowered) {
  const DelayCase cases[] = {
      {"lock file", 1000, 0x0F, tilNone},
      {"lock file across the tick wrap", 0xFFFFFFFA, 0x0F, tilNone},
      {"exclusive, read committed", 5000, 0x10F, tilReadCommited},
      {"exclusive across the wrap", 0xFFFFFFFF, 0x10F, tilRepeatableRead},
  };
  for (const DelayCase& c : cases) {
    SCOPED_TRACE(c.Name);
    clock_ = c.Start;
    session_->services.SetIsolationLevel(c.Isolation);
    auto table = OpenT(*session_, c.Rights);
    const auto before = ReadHost("t.zelt");
    Insert(*table, 42);
    table->CheckUnlock(c.Start + TZelBaseTable::kUnlockDelay - 1);
    EXPECT_EQ(ReadHost("t.zelt"), before);
    EXPECT_EQ(table->UnlockAction(), tltWrite);
    table->CheckUnlock(c.Start + TZelBaseTable::kUnlockDelay);
    EXPECT_NE(ReadHost("t.zelt"), before);
    EXPECT_EQ(table->UnlockAction(), tltNone);
    table->CommitModifications();
  }
}

// The one-in-3000 early release lowers the lock only for a waiting session.
TEST_F(TableLocks, TheEarlyReleaseWaitsForSomebodyWaiting) {
  os::SetRandomSource(std::make_unique<ZeroRandom>());
  auto table = OpenT(*session_);
  const auto before = ReadHost("t.zelt");
  Insert(*table, 1);
  EXPECT_EQ(table->UnlockAction(), tltWrite);
  EXPECT_EQ(ReadHost("t.zelt"), before);

  // A reader of another process now waits in its open.
  Child reader(OpenerInAnotherProcess());
  ASSERT_TRUE(SomebodyWaits(*table));
  // The next End call gives the table to it at once.
  ASSERT_EQ(table->BeginRead(true), 0);
  table->EndRead();
  EXPECT_EQ(table->UnlockAction(), tltNone);
  EXPECT_NE(ReadHost("t.zelt"), before);
  EXPECT_EQ(reader.Wait(), 0);
}

// A read level ended inside another (a walk's step, a record read inside a
// statement's level) draws the early release too while the lock held is
// more than the counters need (a write lock kept after a write): the
// waiting session gets the table lowered to a read lock without waiting
// for the statement's end, and the statement's level stays counted.
TEST_F(TableLocks, ANestedReadLevelsEndGivesAWaitingSessionTheWriteLockKept) {
  struct NestedCase {
    const char* Name;
    std::function<void(TZelBaseTable&)> Level;
  };
  const NestedCase cases[] = {
      {"read level",
       [](TZelBaseTable& T) {
         ASSERT_EQ(T.BeginRead(true), 0);
         T.EndRead();
       }},
      {"walk step",
       [](TZelBaseTable& T) {
         ASSERT_EQ(T.BeginStepRead(), 0);
         T.EndStepRead();
       }},
      {"record read",
       [](TZelBaseTable& T) {
         std::vector<uint8_t> record = Record(T);
         ASSERT_EQ(T.ReadRecord(1, record.data()), 0);
       }},
  };
  os::SetRandomSource(std::make_unique<ZeroRandom>());
  for (const NestedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto table = OpenT(*session_);
    Insert(*table, 1);
    ASSERT_EQ(table->UnlockAction(), tltWrite);
    const auto before = ReadHost("t.zelt");
    Child reader(OpenerInAnotherProcess());
    ASSERT_TRUE(SomebodyWaits(*table));
    ASSERT_EQ(table->BeginRead(true), 0);  // the statement's level
    c.Level(*table);
    EXPECT_EQ(table->UnlockAction(), tltRead);
    EXPECT_EQ(table->CountReadLocks(), 1);
    EXPECT_NE(ReadHost("t.zelt"), before);
    EXPECT_EQ(reader.Wait(), 0);
    table->EndRead();
    EXPECT_EQ(table->CountReadLocks(), 0);
    table->Close();
  }
  os::SetRandomSource(nullptr);
}

// A record operation ends its locks while it still holds its pages, which
// may not go out before it is over: a release drawn there is carried out
// when the operation ends, so that a writer posting again and again cannot
// keep a waiting session out until it happens to pause.
TEST_F(TableLocks, TheEarlyReleaseDrawnInsideARecordOperationComesAtItsEnd) {
  struct OperationCase {
    const char* Name;
    std::function<int32_t(TZelBaseTable&)> Run;
  };
  const OperationCase cases[] = {
      {"a record read",
       [](TZelBaseTable& T) {
         std::vector<uint8_t> record = Record(T);
         return int32_t(T.ReadRecord(1, record.data()));
       }},
      {"an append",
       [](TZelBaseTable& T) {
         std::vector<uint8_t> record = Record(T);
         T.SetInt32(record.data(), 1, 7, false);
         return T.AppendRecord(record.data(), {});
       }},
  };
  os::SetRandomSource(std::make_unique<ZeroRandom>());
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto table = OpenT(*session_);
    Insert(*table, 1);
    ASSERT_EQ(table->UnlockAction(), tltWrite);
    const auto before = ReadHost("t.zelt");
    Child reader(OpenerInAnotherProcess());
    ASSERT_TRUE(SomebodyWaits(*table));
    ASSERT_GE(c.Run(*table), 0) << session_->Error();
    EXPECT_EQ(table->UnlockAction(), tltNone);
    EXPECT_NE(ReadHost("t.zelt"), before);
    EXPECT_EQ(reader.Wait(), 0);
    table->Close();
  }
}

// A nested End's one-in-3000 draw writes the pages and keeps the lock: the
// end of a statement's write level inside a transaction, say. An End
// inside a record operation draws nothing there (its pages go out with the
// operation), and neither does the last End with nobody waiting.
TEST_F(TableLocks, ANestedEndsDrawWritesThePagesAndKeepsTheLock) {
  struct NestedCase {
    const char* Name;
    std::function<void(TZelBaseTable&)> End;
  };
  const NestedCase cases[] = {
      {"write in write", [](TZelBaseTable& T) {
         ASSERT_EQ(T.BeginWrite(true), 0);
         T.EndWrite();
       }},
      {"upgrade in upgrade", [](TZelBaseTable& T) {
         ASSERT_EQ(T.BeginUpgrade(true), 0);
         ASSERT_EQ(T.BeginUpgrade(true), 0);
         T.EndUpgrade();
         T.EndUpgrade();
       }},
  };
  for (const NestedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    os::SetRandomSource(std::make_unique<NoDraws>());
    auto table = OpenT(*session_);
    ASSERT_EQ(table->BeginWrite(true), 0);
    std::vector<uint8_t> record = Record(*table);
    table->SetInt32(record.data(), 1, 5, false);
    ASSERT_GT(table->DataFile()->InsertRecord(record.data()), 0);
    const auto before = ReadHost("t.zelt");
    os::SetRandomSource(std::make_unique<ZeroRandom>());
    c.End(*table);
    EXPECT_NE(ReadHost("t.zelt"), before);
    EXPECT_EQ(table->UnlockAction(), tltWrite);
    EXPECT_EQ(table->CountWriteLocks(), 1);
    table->EndWrite();
    os::SetRandomSource(std::make_unique<NoDraws>());
    table->Close();
  }
}

TEST_F(TableLocks, CheckUnlockOfAClosedTableDoesNothing) {
  auto table = OpenT(*session_);
  ASSERT_EQ(table->BeginRead(true), 0);
  table->EndRead();
  table->Close();
  table->CheckUnlock(clock_ + 100);
  EXPECT_FALSE(table->GetActive());
  EXPECT_EQ(table->CountReadLocks(), 0);
}

// ---- other processes -----------------------------------------------------------------------

TEST_F(TableLocks, ReadersShareTheTableAndAWaitingWriterKeepsNewReadersOut) {
  auto table = OpenT(*session_);
  table->SetTickSource(nullptr);
  ASSERT_EQ(table->BeginRead(true), 0);
  Child reader([&](Channel& channel) {
    FreePageManager();
    Session other(2, 2002);
    int16_t result = 0;
    auto t = other.Open(Path("t.zelt"), 0x0F, result);
    if (result != 0) return 2;
    const int16_t r = t->BeginRead(false);
    channel.Send(r == 0 ? 'r' : 'x');
    return 0;
  });
  EXPECT_EQ(reader.Receive(), 'r');
  EXPECT_EQ(reader.Wait(), 0);

  Session late(4, 4004);
  auto newcomer = OpenT(late);
  newcomer->SetTickSource(nullptr);
  Child writer([&](Channel& channel) {
    FreePageManager();
    Session other(3, 3003);
    int16_t result = 0;
    auto t = other.Open(Path("t.zelt"), 0x0F, result);
    if (result != 0) return 2;
    channel.Send('o');
    const int16_t r = t->BeginWrite(true);
    channel.Send(r == 0 ? 'w' : 'x');
    t->EndWrite();
    return 0;
  });
  ASSERT_EQ(writer.Receive(), 'o');
  ASSERT_TRUE(zeltest::Eventually([&] {
    TZelTableUsage usage;
    table->GetUsage(usage);
    return usage.WaitWriteCount > 0;
  }));
  EXPECT_EQ(newcomer->BeginRead(false), -err::kTableLocked);
  // Started only now that every child is forked: a child forked while the
  // thread holds a lock (the process random source's, the page manager's)
  // would wait for it for ever.
  UnlockThread unlocker({table.get()});
  table->EndRead();  // the unlock thread gives the read back after 10 ms
  EXPECT_EQ(writer.Receive(), 'w');
  EXPECT_EQ(writer.Wait(), 0);
}

TEST_F(TableLocks, AnExclusiveTableIsRefusedToEveryoneElse) {
  auto table = OpenT(*session_, 0x10F);
  Session second(2, 2002);
  int16_t result = 0;
  auto again = second.Open(Path("t.zelt"), 0x0F, result);
  EXPECT_EQ(result, -err::kNoWriteAccess);
  Child other([&](Channel&) {
    FreePageManager();
    Session s(3, 3003);
    int16_t r = 0;
    auto t = s.Open(Path("t.zelt"), 0x0F, r);
    return r == -err::kNoWriteAccess ? 0 : 1;
  });
  EXPECT_EQ(other.Wait(), 0);
}

TEST_F(TableLocks, TheExclusiveLockIsRefusedWhileAnotherSessionUsesTheTable) {
  auto table = OpenT(*session_);
  Child other([&](Channel& channel) {
    FreePageManager();
    Session s(2, 2002);
    int16_t r = 0;
    auto t = s.Open(Path("t.zelt"), 0x0F, r);
    channel.Send(r == 0 ? 'o' : 'x');
    channel.Receive();
    return 0;
  });
  ASSERT_EQ(other.Receive(), 'o');
  EXPECT_EQ(table->BeginExclusive(), -err::kTableInUse);
  EXPECT_NE(session_->services.LastErrorMsg().find(u"t"), String::npos);
  other.Send('q');
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_EQ(table->BeginExclusive(), 0) << session_->Error();
  table->EndExclusive();
}

TEST_F(TableLocks, AKilledProcessesLocksAreSwept) {
  Child holder([&](Channel& channel) {
    FreePageManager();
    Session s(2, 2002);
    int16_t r = 0;
    auto t = s.Open(Path("t.zelt"), 0x0F, r);
    if (r != 0 || t->BeginWrite(true) != 0) return 1;
    channel.Send('w');
    channel.Receive();
    return 0;
  });
  ASSERT_EQ(holder.Receive(), 'w');
  holder.Kill();
  SetZelLockWaitSettings({2, 20});
  auto table = OpenT(*session_);  // the open's read waits, then sweeps
  EXPECT_TRUE(table->GetActive());
  EXPECT_EQ(table->BeginWrite(true), 0) << session_->Error();
  table->EndWrite();
}

// A writer killed while it adds records, drawing an id for each, with and
// without a write lock of its own around them (as a transaction holds
// one): whatever of its work stands after the sweep, every record has an
// id of its own and the next id drawn is above all of them.
TEST_F(TableLocks, IdsDrawnBeforeAKillAreNotDrawnAgain) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held);
    const std::string name = held ? "ids_held.zelt" : "ids.zelt";
    ASSERT_EQ(Create(name, 6, {{u"Id", ctRecordId, 1}, {u"N", ctInteger}}), 0) << session_->Error();
    Child writer([&](Channel& channel) {
      FreePageManager();
      Session s(2, 2002);
      auto t = OpenNamed(s, name, held);
      if (!t) return 1;
      std::vector<uint8_t> record = Record(*t);
      for (int32_t i = 1;; ++i) {
        if (t->SetAutoNum(record.data()) != 0) return 3;
        t->SetInt32(record.data(), 2, i, false);
        if (t->AppendRecord(record.data(), {}) <= 0) return 4;
        // Some flushed: the writer goes on until it is killed.
        if (i % 500 == 0) t->Flush(false);
        if (i == 1500) channel.Send('a');
      }
    });
    ASSERT_EQ(writer.Receive(), 'a');
    writer.Kill();
    SetZelLockWaitSettings({2, 20});
    auto table = OpenNamed(*session_, name);
    ASSERT_TRUE(table) << session_->Error();
    ASSERT_EQ(table->BeginWrite(true), 0) << session_->Error();
    std::set<int32_t> ids;
    std::vector<uint8_t> record = Record(*table);
    for (int32_t no = 1; no <= table->GetLastRecordNo(); ++no) {
      if (table->ReadRecord(no, record.data()) < 0) continue;
      int32_t id = 0;
      table->GetRecordId(record.data(), id);
      EXPECT_TRUE(ids.insert(id).second) << "id " << id << " twice";
    }
    ASSERT_EQ(table->SetAutoNum(record.data()), 0) << session_->Error();
    int32_t next = 0;
    table->GetRecordId(record.data(), next);
    if (!ids.empty()) EXPECT_GT(next, *ids.rbegin());
    table->EndWrite();
    table->Close();
  }
}

// Ids drawn for records not (yet) added are drawn all the same: another
// process that opens the table afterwards goes on above them, whether the
// drawing process held a write lock around its draws or not.
TEST_F(TableLocks, IdsDrawnWithoutARecordAreNotDrawnAgainByAnotherProcess) {
  for (const int16_t level : {int16_t(4), int16_t(6)})
    for (const bool held : {false, true}) {
      SCOPED_TRACE(std::to_string(level) + (held ? " held" : ""));
      const std::string name = "drawn" + std::to_string(level) + (held ? "h" : "") + ".zelt";
      ASSERT_EQ(Create(name, level, {{u"Id", ctRecordId, 1}, {u"N", ctInteger}}), 0) << session_->Error();
      Child drawer([&](Channel&) {
        FreePageManager();
        Session s(2, 2002);
        auto t = OpenNamed(s, name, held);
        if (!t) return 1;
        std::vector<uint8_t> record = Record(*t);
        for (int32_t expected = 1; expected <= 3; ++expected) {
          int32_t id = 0;
          if (t->SetAutoNum(record.data()) != 0 || t->GetRecordId(record.data(), id) < 0 || id != expected) return 3;
        }
        if (held) t->EndWrite();
        t->Close();
        return 0;
      });
      ASSERT_EQ(drawer.Wait(), 0);
      auto table = OpenNamed(*session_, name);
      ASSERT_TRUE(table) << session_->Error();
      std::vector<uint8_t> record = Record(*table);
      ASSERT_EQ(table->SetAutoNum(record.data()), 0) << session_->Error();
      int32_t next = 0;
      table->GetRecordId(record.data(), next);
      EXPECT_EQ(next, 4);
      table->Close();
    }
}

// Host files whose process dies at the first write after a flush journal
// is complete: the journal holds the flush, nothing of it is in place.
class DiesAfterTheJournal : public TKxOSFileSystem {
 public:
  int32_t FileWrite(int32_t Handle, const void* Buffer, int32_t Count, int64_t Position) override {
    if (journalDone_) raise(SIGKILL);
    const int32_t written = TKxOSFileSystem::FileWrite(Handle, Buffer, Count, Position);
    journalDone_ = Position == 0 && Count >= 8 && std::memcmp(Buffer, "ZelJrnl1", 8) == 0;
    return written;
  }

 private:
  bool journalDone_ = false;
};

// A writer killed in a flush leaves its journal; a session that had the
// table open all along completes that flush when its lock protocol sweeps
// the dead writer, before it reads a page.
TEST_F(TableLocks, AWriterKilledInAFlushHasItsFlushCompletedByTheSweep) {
  auto table = OpenT(*session_);
  ASSERT_EQ(table->BeginRead(true), 0);
  EXPECT_EQ(table->GetRecordCount(), 0);
  table->EndRead();
  table->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);  // the kept read lock goes
  const auto before = ReadHost("t.zelt");
  Child writer([&](Channel& channel) {
    FreePageManager();
    Session s(2, 2002);
    DiesAfterTheJournal dying;
    s.services.SetDataFileSystem(&dying);
    s.services.SetOSFileSystem(&dying);
    int16_t r = 0;
    auto t = s.Open(Path("t.zelt"), 0x0F, r);
    if (r != 0) return 1;
    Insert(*t, 42);
    if (t->BeginWrite(true) != 0) return 2;
    channel.Send('w');
    t->Flush(false);
    return 3;
  });
  ASSERT_EQ(writer.Receive(), 'w');
  ASSERT_EQ(writer.Wait(), -1);  // killed in the flush
  const std::string journal = std::filesystem::canonical(dir_.File("t.zelt")).string() + ".jnl";
  ASSERT_TRUE(std::filesystem::exists(journal));
  EXPECT_EQ(ReadHost("t.zelt"), before);
  SetZelLockWaitSettings({2, 20});
  ASSERT_EQ(table->BeginRead(true), 0) << session_->Error();
  EXPECT_NE(ReadHost("t.zelt"), before);
  std::ifstream in(journal, std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  EXPECT_NE(std::string(magic, 8), "ZelJrnl1");
  EXPECT_EQ(table->GetRecordCount(), 1);
  table->EndRead();
}

// ---- the deferred flush error ----------------------------------------------------------------

TEST_F(TableLocks, AFailedDelayedFlushIsReportedByTheNextBeginWrite) {
  Child child([&](Channel&) {
    FreePageManager();
    Session s(2, 2002);
    int16_t r = 0;
    auto t = s.Open(Path("t.zelt"), 0x0F, r);
    if (r != 0) return 1;
    uint32_t clock = 100;
    t->SetTickSource([&] { return clock; });
    std::vector<uint8_t> record = Record(*t);
    if (t->BeginWrite(true) != 0) return 2;
    for (int i = 0; i < 2000; ++i)
      if (t->DataFile()->InsertRecord(record.data()) < 0) return 3;
    t->EndWrite();
    // No byte more may reach the file.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{rlim_t(std::filesystem::file_size(dir_.File("t.zelt"))),
                       rlim_t(std::filesystem::file_size(dir_.File("t.zelt")))};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
    // On the unlock thread, as the catalog runs it: the failure is kept
    // for the session, whose services that thread must not touch.
    s.services.ClearLastError();
    std::thread([&] { t->CheckUnlock(clock + TZelBaseTable::kUnlockDelay); }).join();
    if (t->WriteError() != err::kWriteFile) return 5;
    if (s.services.LastErrorCode() != 0) return 9;
    if (t->BeginWrite(true) != -err::kWriteFile) return 6;
    if (s.services.LastErrorCode() != err::kWriteFile) return 7;
    return t->WriteError() == 0 ? 0 : 8;
  });
  EXPECT_EQ(child.Wait(), 0);
}

// A write lock whose pages could not be written stays held: released, it
// would let another process read the table without them, and the next
// flush would write them over whatever that process changed meanwhile.
// Whether the page write fails or the move write before it (once; the
// retry at the release would get through), and whether the unlock thread
// lowers the lock or an early release for a waiting session does, the
// other process gets in only after a flush got through, and reads the
// changes.
TEST_F(TableLocks, AWriteLockWhoseFlushFailsIsKeptUntilAFlushGetsThrough) {
  struct FailCase {
    const char* Name;
    bool MoveFile;  // else the table's own files
    bool Early;     // else the unlock thread
  };
  const FailCase cases[] = {{"pages, unlock thread", false, false},
                            {"pages, early release", false, true},
                            {"moves, unlock thread", true, false},
                            {"moves, early release", true, true}};
  int32_t id = 0;
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.Name);
    os::SetRandomSource(std::make_unique<NoDraws>());
    FailingWrites data;
    Session w(3, 3003);
    data.Serve(w);
    auto lockFiles = std::make_unique<FailingWrites>();
    FailingWrites& locks = *lockFiles;
    w.services.SetLockFileSystem(std::move(lockFiles));
    auto t = OpenT(w);
    locks.only = TZelLockFile::MoveFileName(t->GetLockFileBaseName(), 6, false);
    for (int i = 0; i < 3; ++i) Insert(*t, ++id);
    std::vector<uint8_t> record = Record(*t);
    ASSERT_EQ(t->ReadRecord(1, record.data()), 0);
    ASSERT_EQ(t->DeleteRecord(record.data(), 1), 0) << w.Error();  // the last record moves to 1
    const int32_t count = t->GetRecordCount();
    ASSERT_EQ(t->UnlockAction(), tltWrite);
    if (c.MoveFile)
      locks.failures = 1;
    else
      data.failures = -1;

    Child reader([&](Channel& channel) {
      FreePageManager();
      SetZelLockWaitSettings({2, 30000});
      Session s(2, 2002);
      int16_t r = 0;
      auto other = s.Open(Path("t.zelt"), 0x0F, r);
      if (r != 0 || other->BeginRead(true) != 0) return 1;
      channel.Send(char(other->GetRecordCount()));
      other->EndRead();
      return 0;
    });
    ASSERT_TRUE(SomebodyWaits(*t));
    if (c.Early) {
      os::SetRandomSource(std::make_unique<ZeroRandom>());
      ASSERT_EQ(t->BeginRead(true), 0);
      t->EndRead();
      os::SetRandomSource(std::make_unique<NoDraws>());
    } else {
      t->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
    }
    EXPECT_EQ(t->WriteError(), err::kWriteFile);
    EXPECT_EQ(t->UnlockAction(), tltWrite);
    TZelTableUsage usage;
    t->GetUsage(usage);
    EXPECT_EQ(usage.WriteCount, 1);

    // The unlock thread tries again once its back-off after the failure
    // has passed (a second at most).
    data.failures = 0;
    t->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay + 1000);
    EXPECT_EQ(t->UnlockAction(), tltNone);
    EXPECT_EQ(reader.Receive(), char(count));
    EXPECT_EQ(reader.Wait(), 0);
    t->Close();
  }
}

// A flush that gets through supersedes the failure before it, and a commit
// whose own flush failed is completed by the first flush that gets through
// afterwards. Either way the next transaction starts a log of its own: its
// rollback undoes its rows and leaves the committed ones.
TEST_F(TableLocks, AFlushThatGetsThroughLeavesNoFailureForTheNextTransaction) {
  struct ChainCase {
    const char* Name;
    bool CommitFails;  // else a flush fails and its retry gets through before the commit
  };
  const ChainCase cases[] = {{"retry before the commit", false}, {"the commit's flush fails", true}};
  int32_t id = 0;
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.Name);
    os::SetRandomSource(std::make_unique<NoDraws>());
    FailingWrites data;
    Session w(3, 3003);
    data.Serve(w);
    auto t = OpenT(w);
    auto append = [&] { return AppendId(*t, ++id); };
    ASSERT_EQ(t->BeginRead(true), 0);
    std::vector<int32_t> committed = Ids(*t);
    t->EndRead();

    w.services.SetIsolationLevel(tilReadCommited);
    ASSERT_EQ(t->BeginWrite(true), 0) << w.Error();
    for (int i = 0; i < 2; ++i) {
      ASSERT_GT(append(), 0) << w.Error();
      committed.push_back(id);
    }
    t->EndWrite();
    data.failures = -1;
    if (!c.CommitFails) {
      EXPECT_EQ(t->Flush(false), -err::kWriteFile);
      data.failures = 0;
      EXPECT_EQ(t->Flush(false), 0) << w.Error();
      EXPECT_EQ(t->WriteError(), 0);
    }
    w.services.SetIsolationLevel(tilNone);
    EXPECT_EQ(t->CommitModifications(), c.CommitFails ? -err::kWriteFile : 0) << w.Error();
    t->EndWrite();
    if (c.CommitFails) {
      data.failures = 0;
      EXPECT_EQ(t->Flush(false), 0) << w.Error();
    }

    w.services.SetIsolationLevel(tilReadCommited);
    ASSERT_EQ(t->BeginWrite(true), 0) << w.Error();
    ASSERT_GT(append(), 0) << w.Error();
    t->EndWrite();
    w.services.SetIsolationLevel(tilNone);
    EXPECT_EQ(t->UndoModifications(), 0) << w.Error();
    t->EndWrite();
    ASSERT_EQ(t->BeginRead(true), 0);
    EXPECT_EQ(Ids(*t), committed);
    t->EndRead();
    t->Close();
  }
}

// A unit of work marks the log's position before the write lock it holds
// starts the log (as the catalog's statement and cascade units do). Right
// after a commit or a rollback that could not write its pages, that start
// completes the commit or the rollback and the unit logs into a log of its
// own: its mark must still undo exactly what the unit wrote, and its commit
// must commit nothing the rollback took back. So also when the statement's
// write lock nests in one the session held through the failed commit.
TEST_F(TableLocks, AUnitStartedAfterAFailedEndUndoesItsOwnRows) {
  struct EndCase {
    const char* Name;
    bool Commit;  // the transaction before the unit, else it rolls back
    bool Held;    // under a write lock the session holds throughout
  };
  const EndCase cases[] = {{"after a failed commit", true, false},
                           {"after a failed rollback", false, false},
                           {"after a failed commit, under a held write lock", true, true}};
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const char* left : {"t.zelt", "t.zelr"}) std::filesystem::remove(dir_.File(left));
    ASSERT_EQ(Create("t.zelt", 6, {{u"Id", ctInteger}, {u"Name", ctString, 20}}), 0) << session_->Error();
    os::SetRandomSource(std::make_unique<NoDraws>());
    FailingWrites data;
    Session w(3, 3003);
    data.Serve(w);
    auto t = OpenT(w);
    auto append = [&](int32_t Id) { return AppendId(*t, Id); };
    if (!c.Commit) ASSERT_EQ(AppendInTransaction(w, *t, 1, true), 0) << w.Error();
    if (c.Held) ASSERT_EQ(t->BeginWrite(true), 0) << w.Error();
    w.services.SetIsolationLevel(tilReadCommited);
    ASSERT_EQ(c.Held ? t->EnsureRollbackLog() : t->BeginWrite(true), 0) << w.Error();
    for (int32_t id = c.Commit ? 1 : 2; id <= 3; ++id) ASSERT_GT(append(id), 0) << w.Error();
    if (!c.Held) t->EndWrite();
    data.failures = -1;
    w.services.SetIsolationLevel(tilNone);
    EXPECT_EQ(c.Commit ? t->CommitModifications() : t->UndoModifications(), -err::kWriteFile);
    if (!c.Held) t->EndWrite();
    data.failures = 0;

    // The statement's write lock (a failed commit is still told once; a
    // rollback told its failure itself), then its unit.
    if (c.Commit) EXPECT_EQ(t->BeginWrite(true), -err::kWriteFile);
    ASSERT_EQ(t->BeginWrite(true), 0) << w.Error();
    w.services.SetIsolationLevel(tilReadCommited);
    const int64_t mark = t->RollbackLogPosition();
    ASSERT_EQ(t->EnsureRollbackLog(), 0) << w.Error();
    ASSERT_GT(append(4), 0) << w.Error();
    EXPECT_EQ(t->UndoModifications(mark), 0) << w.Error();
    w.services.SetIsolationLevel(tilNone);
    EXPECT_EQ(t->CommitModifications(), 0) << w.Error();
    while (t->CountWriteLocks() > 0) t->EndWrite();
    ASSERT_EQ(t->BeginRead(true), 0);
    EXPECT_EQ(Ids(*t), c.Commit ? (std::vector<int32_t>{1, 2, 3}) : (std::vector<int32_t>{1}));
    t->EndRead();
    t->Close();
  }
}

// A rollback whose flush fails answers the write error, and the session
// reads the rows of before the transaction at once. The undone state and
// the log's end wait for the first flush that gets through, whether the
// unlock thread's or the next transaction's (which logs into a log of its
// own): other sessions never see the rolled-back rows, and none of them
// comes back with the next commit. A session that dies before any flush
// gets through leaves a log that the next open undoes.
TEST_F(TableLocks, ARollbackWhoseFlushFailsIsCompletedByTheFirstFlushThatGetsThrough) {
  enum class Then { UnlockThread, NextTransaction, Dies };
  struct HealCase {
    const char* Name;
    Then How;
  };
  const HealCase cases[] = {{"the unlock thread flushes", Then::UnlockThread},
                            {"the next transaction flushes", Then::NextTransaction},
                            {"the session dies", Then::Dies}};
  for (const HealCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const char* left : {"t.zelt", "t.zelr"}) std::filesystem::remove(dir_.File(left));
    ASSERT_EQ(Create("t.zelt", 6, {{u"Id", ctInteger}, {u"Name", ctString, 20}}), 0) << session_->Error();
    os::SetRandomSource(std::make_unique<NoDraws>());
    const std::vector<int32_t> before{1, 2, 3}, after{1, 2, 3, 6};
    if (c.How == Then::Dies) {
      Child dying([&](Channel& channel) {
        FreePageManager();
        FailingWrites data;
        Session s(2, 2002);
        data.Serve(s);
        int16_t r = 0;
        auto t = s.Open(Path("t.zelt"), 0x0F, r);
        channel.Send(char(r != 0 ? 100 : RollBackWithTheDiskFull(s, *t, data)));
        channel.Receive();
        return 0;
      });
      ASSERT_EQ(dying.Receive(), 0);
      dying.Kill();
      SetZelLockWaitSettings({2, 20});  // the dead writer's lock is swept soon
      auto t = OpenT(*session_);
      ASSERT_EQ(t->BeginRead(true), 0) << session_->Error();
      EXPECT_EQ(Ids(*t), before);
      t->EndRead();
      EXPECT_EQ(AppendInTransaction(*session_, *t, 6, true), 0) << session_->Error();
      EXPECT_EQ(AppendInTransaction(*session_, *t, 7, false), 0) << session_->Error();
      ASSERT_EQ(t->BeginRead(true), 0);
      EXPECT_EQ(Ids(*t), after);
      t->EndRead();
      t->Close();
      continue;
    }
    FailingWrites data;
    Session w(3, 3003);
    data.Serve(w);
    auto t = OpenT(w);
    ASSERT_EQ(RollBackWithTheDiskFull(w, *t, data), 0) << w.Error();
    data.failures = 0;
    auto readByAnotherSession = [&](const std::vector<int32_t>& Expected) {
      t->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay + 1000);
      EXPECT_EQ(t->UnlockAction(), tltNone);
      EXPECT_FALSE(std::filesystem::exists(dir_.File("t.zelr")));
      auto other = OpenT(*session_);
      ASSERT_EQ(other->BeginRead(true), 0) << session_->Error();
      EXPECT_EQ(Ids(*other), Expected);
      other->EndRead();
      other->Close();
    };
    if (c.How == Then::UnlockThread) readByAnotherSession(before);
    EXPECT_EQ(AppendInTransaction(w, *t, 6, true), 0) << w.Error();
    EXPECT_EQ(AppendInTransaction(w, *t, 7, false), 0) << w.Error();
    ASSERT_EQ(t->BeginRead(true), 0);
    EXPECT_EQ(Ids(*t), after);
    t->EndRead();
    readByAnotherSession(after);
    t->Close();
  }
}

// Between a rollback that could not write its pages and the flush that
// gets through, the undone state is in this session's memory only: another
// session is kept out (the write lock stays) instead of reading the files,
// which may still hold part of the rolled-back transaction.
TEST_F(TableLocks, AnotherSessionWaitsOutARollbackThatCouldNotWriteItsPages) {
  os::SetRandomSource(std::make_unique<NoDraws>());
  SetZelLockWaitSettings({2, 20});
  FailingWrites data;
  Session w(3, 3003);
  data.Serve(w);
  auto t = OpenT(w);
  ASSERT_EQ(RollBackWithTheDiskFull(w, *t, data), 0) << w.Error();
  t->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay + 1000);
  EXPECT_EQ(t->UnlockAction(), tltWrite);
  Session other(2, 2002);
  int16_t opened = 0;
  auto read = other.Open(Path("t.zelt"), 0x0F, opened);
  if (opened == 0) {
    EXPECT_EQ(read->BeginRead(true), -err::kTableLocked);
    read->Close();
  } else {
    EXPECT_EQ(opened, -err::kTableLocked);
  }
  data.failures = 0;
  t->CheckUnlock(clock_ + 2 * (TZelBaseTable::kUnlockDelay + 1000));
  EXPECT_EQ(t->UnlockAction(), tltNone);
  read = other.Open(Path("t.zelt"), 0x0F, opened);
  ASSERT_EQ(opened, 0) << other.Error();
  ASSERT_EQ(read->BeginRead(true), 0) << other.Error();
  EXPECT_EQ(Ids(*read), (std::vector<int32_t>{1, 2, 3}));
  read->EndRead();
  read->Close();
  t->Close();
}

// A rollback whose first flush fails and whose last one gets through is
// complete when it answers: 0, no error left behind, its log ended. One
// whose flushes all fail answers that failure itself; once the disk has
// room again, the next write lock (whose flush ends the log) is granted,
// not refused for the failure the rollback told already.
TEST_F(TableLocks, ARollbackAnswersItsOwnFlushesOnly) {
  struct FailCase {
    const char* Name;
    int Failures;
    int16_t Rollback;
  };
  const FailCase cases[] = {{"its first flush fails", 1, 0},
                            {"its flushes fail until the disk has room", -1, -err::kWriteFile}};
  os::SetRandomSource(std::make_unique<NoDraws>());
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.Name);
    RemakeTable();
    FailingWrites data;
    Session w(3, 3003);
    data.Serve(w);
    auto t = OpenT(w);
    ASSERT_EQ(RunATransactionToRollBack(w, *t), 0) << w.Error();
    data.failures = c.Failures;
    w.services.ClearLastError();
    EXPECT_EQ(t->UndoModifications(), c.Rollback);
    t->EndWrite();
    EXPECT_GT(data.refused, 0);
    if (c.Rollback == 0) {
      EXPECT_EQ(w.Error(), "");
      EXPECT_FALSE(t->HasRollbackLog());
    }
    data.failures = 0;
    w.services.ClearLastError();
    ASSERT_EQ(t->BeginWrite(true), 0) << w.Error();
    EXPECT_GT(AppendId(*t, 6), 0) << w.Error();
    t->EndWrite();
    EXPECT_EQ(t->Flush(true), 0) << w.Error();
    EXPECT_FALSE(t->HasRollbackLog());
    ASSERT_EQ(t->BeginRead(true), 0);
    EXPECT_EQ(Ids(*t), (std::vector<int32_t>{1, 2, 3, 6}));
    t->EndRead();
    t->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay + 1000);
    EXPECT_EQ(t->UnlockAction(), tltNone);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("t.zelr")));
    auto other = OpenT(*session_);
    ASSERT_EQ(other->BeginRead(true), 0) << session_->Error();
    EXPECT_EQ(Ids(*other), (std::vector<int32_t>{1, 2, 3, 6}));
    other->EndRead();
    other->Close();
    t->Close();
  }
}

// Host files that fail as FailingWrites do and kill the process at the
// KillAt-th write counted in Writes, which the lock files' system shares.
struct SharedWriteCount {
  int writes = 0;
  int killAt = 0;  // 0: never
};
class FailingKilledWrites : public FailingWrites {
 public:
  explicit FailingKilledWrites(SharedWriteCount& Count) : count_(Count) {}
  int32_t FileWrite(int32_t Handle, const void* Buffer, int32_t Count, int64_t Position) override {
    if (++count_.writes == count_.killAt) raise(SIGKILL);
    return FailingWrites::FileWrite(Handle, Buffer, Count, Position);
  }

 private:
  SharedWriteCount& count_;
};

// A writer whose rollback could not write its pages (undone in memory, the
// log's cut waiting) is killed at each write once the disk has room again:
// in the flush that writes the undone state with the cut, in the log's end,
// and in the next transaction's commit. Whatever landed, the next open
// reads the rows of before the rolled-back transaction, plus the next
// transaction's row only when that commit got through.
TEST_F(TableLocks, AWriterKilledAfterAFailedRollbackLeavesThePreTransactionRows) {
  SetZelLockWaitSettings({2, 20});  // the dead writer's lock is swept soon
  const std::vector<int32_t> before{1, 2, 3}, after{1, 2, 3, 6};
  for (int killAt = 1;; ++killAt) {
    SCOPED_TRACE(::testing::Message() << "killed at write " << killAt);
    ASSERT_LT(killAt, 300) << "the writer never gets through";
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) std::filesystem::remove_all(entry.path());
    ASSERT_EQ(Create("t.zelt", 6, {{u"Id", ctInteger}, {u"Name", ctString, 20}}), 0) << session_->Error();
    Child writer([&](Channel&) {
      FreePageManager();
      os::SetRandomSource(std::make_unique<NoDraws>());
      SharedWriteCount count;
      Session s(2, 2002);
      auto locks = std::make_unique<FailingKilledWrites>(count);
      FailingKilledWrites data(count);
      s.services.SetLockFileSystem(std::move(locks));
      data.Serve(s);
      int16_t r = 0;
      auto t = s.Open(Path("t.zelt"), 0x0F, r);
      if (r != 0) return 1;
      if (const int failed = RollBackWithTheDiskFull(s, *t, data); failed != 0) return 10 + failed;
      data.failures = 0;
      count.killAt = count.writes + killAt;
      if (t->Flush(true) != 0) return 2;
      if (t->HasRollbackLog()) return 3;
      if (AppendInTransaction(s, *t, 6, true) != 0) return 4;
      count.killAt = 0;
      return 20;
    });
    const int result = writer.Wait();
    ASSERT_TRUE(result == -1 || result == 20) << result;
    auto t = OpenT(*session_);
    ASSERT_EQ(t->BeginRead(true), 0) << session_->Error();
    const std::vector<int32_t> ids = Ids(*t);
    t->EndRead();
    if (result == 20)
      EXPECT_EQ(ids, after);
    else
      EXPECT_TRUE(ids == before || ids == after) << ::testing::PrintToString(ids);
    // The next writer gets in, and its commit and rollback hold.
    EXPECT_EQ(AppendInTransaction(*session_, *t, 7, true), 0) << session_->Error();
    EXPECT_EQ(AppendInTransaction(*session_, *t, 8, false), 0) << session_->Error();
    ASSERT_EQ(t->BeginRead(true), 0);
    std::vector<int32_t> expected = ids;
    expected.push_back(7);
    EXPECT_EQ(Ids(*t), expected);
    t->EndRead();
    t->Close();
    if (result == 20) break;
  }
}

// A transaction begun while its session still counts a write lock (taken
// before, and not ended) nests in that lock. Right after a commit that could
// not write its pages, it must not log into that commit's log, where its
// rollback would find nothing of its own and the log's end would commit its
// rows: it completes the commit first and logs into a log of its own, or,
// while the disk stays full, it is refused with the write error.
TEST_F(TableLocks, ATransactionUnderAHeldWriteLockNeverLogsIntoAFailedCommitsLog) {
  struct HeldCase {
    const char* Name;
    bool Healed;  // the disk has room again when the transaction begins
  };
  const HeldCase cases[] = {{"the disk has room again", true}, {"the disk is still full", false}};
  int32_t id = 0;
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.Name);
    os::SetRandomSource(std::make_unique<NoDraws>());
    FailingWrites data;
    Session w(3, 3003);
    data.Serve(w);
    auto t = OpenT(w);
    ASSERT_EQ(t->BeginRead(true), 0);
    std::vector<int32_t> committed = Ids(*t);
    t->EndRead();
    // A write lock the session holds throughout, taken outside any
    // transaction; the first transaction's log starts under it.
    ASSERT_EQ(t->BeginWrite(true), 0) << w.Error();
    w.services.SetIsolationLevel(tilReadCommited);
    ASSERT_EQ(t->EnsureRollbackLog(), 0) << w.Error();
    for (int i = 0; i < 2; ++i) {
      ASSERT_GT(AppendId(*t, ++id), 0) << w.Error();
      committed.push_back(id);
    }
    data.failures = -1;
    w.services.SetIsolationLevel(tilNone);
    EXPECT_EQ(t->CommitModifications(), -err::kWriteFile);
    if (c.Healed) data.failures = 0;

    w.services.SetIsolationLevel(tilReadCommited);
    EXPECT_EQ(t->BeginWrite(true), -err::kWriteFile);  // the failure, told once
    if (!c.Healed) {
      EXPECT_EQ(t->BeginWrite(true), -err::kWriteFile);
      EXPECT_EQ(t->CountWriteLocks(), 1);
      data.failures = 0;
      // The flush that refused it failed as any flush does: told once.
      EXPECT_EQ(t->BeginWrite(true), -err::kWriteFile);
    }
    ASSERT_EQ(t->BeginWrite(true), 0) << w.Error();
    ASSERT_GT(AppendId(*t, ++id), 0) << w.Error();
    t->EndWrite();
    w.services.SetIsolationLevel(tilNone);
    EXPECT_EQ(t->UndoModifications(), 0) << w.Error();
    EXPECT_EQ(t->CountWriteLocks(), 1);
    t->EndWrite();
    ASSERT_EQ(t->BeginRead(true), 0);
    EXPECT_EQ(Ids(*t), committed);
    t->EndRead();
    t->Close();
  }
}

// Records written under a write lock the session holds (a copy's) count
// no lock of their own, and leave none behind; a flush that failed under
// that lock is told by the next write all the same, once, and the write
// after it goes through.
TEST_F(TableLocks, WritesUnderAHeldWriteLockTellAFailedFlushOnce) {
  os::SetRandomSource(std::make_unique<NoDraws>());
  FailingWrites data;
  Session w(3, 3003);
  data.Serve(w);
  auto t = OpenT(w);
  ASSERT_EQ(t->BeginWrite(true), 0) << w.Error();
  ASSERT_GT(AppendId(*t, 1), 0) << w.Error();
  ASSERT_GT(AppendId(*t, 2), 0) << w.Error();
  EXPECT_EQ(t->CountWriteLocks(), 1);
  std::vector<uint8_t> record = Record(*t);
  ASSERT_EQ(t->ReadRecord(1, record.data()), 0) << w.Error();
  ASSERT_EQ(t->DeleteRecord(record.data(), 1), 0) << w.Error();
  data.failures = -1;
  EXPECT_LT(t->Flush(false), 0);
  EXPECT_EQ(t->WriteError(), err::kWriteFile);
  data.failures = 0;
  EXPECT_EQ(AppendId(*t, 3), -err::kWriteFile);
  EXPECT_EQ(t->WriteError(), 0);
  ASSERT_GT(AppendId(*t, 4), 0) << w.Error();
  EXPECT_EQ(t->CountWriteLocks(), 1);
  t->EndWrite();
  EXPECT_EQ(t->CountWriteLocks(), 0);
  ASSERT_EQ(t->BeginRead(true), 0);
  EXPECT_EQ(Ids(*t), (std::vector<int32_t>{2, 4}));
  t->EndRead();
  t->Close();
}

// A commit that could not write its pages under a write lock the session
// holds leaves its log waiting for a flush. The next transaction's first
// record, written straight under that lock, must not log into it: its
// rollback takes back that record only, and the committed ones stay.
TEST_F(TableLocks, ARecordUnderAHeldWriteLockAfterAFailedCommitStartsItsOwnLog) {
  os::SetRandomSource(std::make_unique<NoDraws>());
  FailingWrites data;
  Session w(3, 3003);
  data.Serve(w);
  auto t = OpenT(w);
  ASSERT_EQ(t->BeginWrite(true), 0) << w.Error();
  w.services.SetIsolationLevel(tilReadCommited);
  ASSERT_EQ(t->EnsureRollbackLog(), 0) << w.Error();
  ASSERT_GT(AppendId(*t, 1), 0) << w.Error();
  ASSERT_GT(AppendId(*t, 2), 0) << w.Error();
  data.failures = -1;
  w.services.SetIsolationLevel(tilNone);
  EXPECT_EQ(t->CommitModifications(), -err::kWriteFile);
  data.failures = 0;

  w.services.SetIsolationLevel(tilReadCommited);
  EXPECT_EQ(AppendId(*t, 3), -err::kWriteFile);  // the failure, told once
  ASSERT_GT(AppendId(*t, 4), 0) << w.Error();
  w.services.SetIsolationLevel(tilNone);
  EXPECT_EQ(t->UndoModifications(), 0) << w.Error();
  EXPECT_EQ(t->CountWriteLocks(), 1);
  t->EndWrite();
  ASSERT_EQ(t->BeginRead(true), 0);
  EXPECT_EQ(Ids(*t), (std::vector<int32_t>{1, 2}));
  t->EndRead();
  t->Close();
}

// The unlock thread's flush that completes a failed commit ends its log,
// while the session's catalog asks for the log and its position (a unit it
// starts or ends) without holding any lock of the table: those questions
// wait for the section the unlock thread works in, and never meet a log
// that is being freed. (The ThreadSanitizer run shows a read outside it.)
TEST_F(TableLocks, TheUnlockThreadEndsAFailedCommitsLogWhileTheSessionAsksForIt) {
  os::SetRandomSource(std::make_unique<NoDraws>());
  FailingWrites data;
  Session w(3, 3003);
  data.Serve(w);
  auto t = OpenT(w);
  for (int32_t round = 1; round <= 8; ++round) {
    SCOPED_TRACE(round);
    w.services.SetIsolationLevel(tilReadCommited);
    ASSERT_EQ(t->BeginWrite(true), 0) << w.Error();
    ASSERT_GT(AppendId(*t, round), 0) << w.Error();
    t->EndWrite();
    data.failures = -1;
    w.services.SetIsolationLevel(tilNone);
    ASSERT_EQ(t->CommitModifications(), -err::kWriteFile);
    t->EndWrite();
    data.failures = 0;
    clock_ += 2 * 1000;  // past the delay and any back-off
    std::thread unlocker([&] {
      while (t->UnlockAction() != tltNone) t->CheckUnlock(clock_);
    });
    int64_t position = 0;
    while (t->UnlockAction() != tltNone) {
      if (t->HasRollbackLog()) position += t->RollbackLogPosition();
    }
    unlocker.join();
    EXPECT_EQ(position, 0);  // a failed commit's log is nobody's to mark
    EXPECT_FALSE(t->HasRollbackLog());
    EXPECT_EQ(t->WriteError(), 0);
  }
  ASSERT_EQ(t->BeginRead(true), 0);
  EXPECT_EQ(Ids(*t), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  t->EndRead();
  t->Close();
}

// While the disk stays full, the unlock thread's retries of the flush space
// out to about a second apart instead of one every sweep; a success, or a
// new change, brings the usual delay back.
TEST_F(TableLocks, TheUnlockThreadBacksOffAFlushThatKeepsFailing) {
  os::SetRandomSource(std::make_unique<NoDraws>());
  FailingWrites data;
  Session w(3, 3003);
  data.Serve(w);
  auto t = OpenT(w);
  // Sweeps every 5 ms for Ms milliseconds; the times of those that tried a
  // write, from the start.
  auto sweep = [&](uint32_t Ms) {
    std::vector<uint32_t> tries;
    const uint32_t start = clock_;
    for (uint32_t ms = 0; ms <= Ms; ms += 5) {
      clock_ = start + ms;
      const int before = data.refused;
      t->CheckUnlock(clock_);
      if (data.refused > before) tries.push_back(ms);
    }
    return tries;
  };
  auto firstTry = [&](uint32_t Ms) {
    const std::vector<uint32_t> tries = sweep(Ms);
    return tries.empty() ? UINT32_MAX : tries.front();
  };
  Insert(*t, 1);
  data.failures = -1;
  const std::vector<uint32_t> tries = sweep(6000);
  ASSERT_GE(tries.size(), 3u);
  EXPECT_LE(tries.size(), 16u);
  EXPECT_EQ(tries.front(), TZelBaseTable::kUnlockDelay);
  for (size_t i = 1; i < tries.size(); ++i) EXPECT_LE(tries[i] - tries[i - 1], 1100u) << i;
  EXPECT_GE(tries.back() - tries[tries.size() - 2], 500u);
  EXPECT_EQ(t->UnlockAction(), tltWrite);

  // A new change: the deferred failure is reported once, then the write
  // goes on, and its flush is tried at the usual delay.
  EXPECT_EQ(t->BeginWrite(true), -err::kWriteFile);
  ASSERT_NO_FATAL_FAILURE(Insert(*t, 2));
  EXPECT_EQ(firstTry(100), TZelBaseTable::kUnlockDelay);

  // Space again: the next retry gets through, and the change after it is
  // flushed at the usual delay.
  data.failures = 0;
  sweep(1100);
  ASSERT_EQ(t->UnlockAction(), tltNone);
  Insert(*t, 3);
  data.failures = -1;
  EXPECT_EQ(firstTry(100), TZelBaseTable::kUnlockDelay);
  data.failures = 0;
  t->Close();
}

// Under the dirty-read level the last EndWrite leaves a read lock for the
// transaction. Its rollback must still be able to write the table back,
// whether the unlock thread has lowered the lock-file lock to read or not,
// and a statement undone inside the transaction leaves it its one read lock.
TEST_F(TableLocks, ADirtyReadTransactionRollsBackAfterItsLastEndWrite) {
  struct DirtyCase {
    const char* Name;
    bool Lowered;  // the unlock thread lowered the lock to read first
    bool GoesOn;   // undone inside the transaction, which then commits
  };
  const DirtyCase cases[] = {{"write lock still held", false, false},
                             {"lowered to read", true, false},
                             {"undone inside the transaction", true, true}};
  auto t = OpenT(*session_);
  ASSERT_NO_FATAL_FAILURE(InsertAtRest(*t, 2));
  for (const DirtyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    session_->services.SetIsolationLevel(tilDirtyRead);
    ASSERT_EQ(t->BeginWrite(true), 0) << session_->Error();
    std::vector<uint8_t> record = Record(*t);
    t->SetInt32(record.data(), 1, 3, false);
    ASSERT_GT(t->AppendRecord(record.data(), {}), 0) << session_->Error();
    ASSERT_EQ(t->ReadRecord(1, record.data()), 0);
    ASSERT_EQ(t->DeleteRecord(record.data(), 1), 0) << session_->Error();
    t->EndWrite();
    if (c.Lowered) {
      clock_ += TZelBaseTable::kUnlockDelay;
      t->CheckUnlock(clock_);
      ASSERT_EQ(t->UnlockAction(), tltRead);
    }
    if (c.GoesOn) {
      EXPECT_EQ(t->UndoModifications(int64_t(0)), 0) << session_->Error();
      EXPECT_EQ(t->CountReadLocks(), 1);
      EXPECT_EQ(t->TransactionReadLocks(), 1);
      session_->services.SetIsolationLevel(tilNone);
      EXPECT_EQ(t->CommitModifications(), 0) << session_->Error();
    } else {
      // As the catalog ends the transaction.
      session_->services.SetIsolationLevel(tilNone);
      EXPECT_EQ(t->UndoModifications(), 0) << session_->Error();
    }
    EXPECT_EQ(t->CountWriteLocks(), 0);
    EXPECT_EQ(t->TransactionReadLocks(), 1);
    t->EndRead();
    EXPECT_EQ(t->CountReadLocks(), 0);
    ASSERT_EQ(t->BeginRead(true), 0);
    EXPECT_EQ(Ids(*t), (std::vector<int32_t>{1, 2}));
    t->EndRead();
  }
}

// The read lock a dirty-read transaction kept keeps every writer out, and so
// must its rollback's wait for the upgrade: while another session holds
// the upgrade lock, a read lock let go would let that session write records
// the replay then writes back over.
TEST_F(TableLocks, ADirtyReadRollbackWaitsForItsUpgradeWithoutLettingAWriterIn) {
  auto t = OpenT(*session_);
  ASSERT_NO_FATAL_FAILURE(InsertAtRest(*t, 2));
  session_->services.SetIsolationLevel(tilDirtyRead);
  ASSERT_EQ(t->BeginWrite(true), 0) << session_->Error();
  std::vector<uint8_t> record = Record(*t);
  t->SetInt32(record.data(), 1, 3, false);
  ASSERT_GT(t->AppendRecord(record.data(), {}), 0) << session_->Error();
  t->EndWrite();
  clock_ += TZelBaseTable::kUnlockDelay;
  t->CheckUnlock(clock_);
  ASSERT_EQ(t->UnlockAction(), tltRead);

  Session other(4, 4004);
  auto u = OpenT(other);
  ASSERT_EQ(u->BeginUpgrade(true), 0) << other.Error();
  session_->services.SetIsolationLevel(tilNone);
  std::atomic<int> undone{1};
  std::thread rollback([&] { undone = t->UndoModifications(); });
  EXPECT_TRUE(SomebodyWaits(*u));
  EXPECT_EQ(u->BeginWrite(false), -err::kTableLocked);
  if (u->CountWriteLocks() > 0) u->EndWrite();
  u->EndUpgrade();
  clock_ += TZelBaseTable::kUnlockDelay;
  u->CheckUnlock(clock_);
  rollback.join();
  EXPECT_EQ(undone, 0) << session_->Error();
  EXPECT_EQ(t->TransactionReadLocks(), 1);
  t->EndRead();
  ASSERT_EQ(t->BeginRead(true), 0);
  EXPECT_EQ(Ids(*t), (std::vector<int32_t>{1, 2}));
  t->EndRead();
}

// A table closed while its last flush fails gives its write lock up at the
// logout. What an earlier flush under that lock put into the files is
// there all the same: a session that kept the table open must reload
// before it reads, as after any release of a write lock.
TEST_F(TableLocks, AWriteLockGivenUpAtCloseAfterAFailedFlushCountsAsAChange) {
  auto table = OpenT(*session_);
  ASSERT_NO_FATAL_FAILURE(InsertAtRest(*table, 3));
  ASSERT_EQ(table->GetRecordCount(), 3);

  Child writer([&](Channel&) {
    FreePageManager();
    os::SetRandomSource(std::make_unique<NoDraws>());
    FailingWrites data;
    Session s(2, 2002);
    data.Serve(s);
    int16_t r = 0;
    auto t = s.Open(Path("t.zelt"), 0x0F, r);
    if (r != 0 || t->BeginWrite(true) != 0) return 1;
    std::vector<uint8_t> record = Record(*t);
    t->SetInt32(record.data(), 1, 4, false);
    if (t->DataFile()->InsertRecord(record.data()) < 0) return 2;
    if (t->Flush(true) != 0 || t->UnlockAction() != tltWrite) return 3;  // written, the lock still held
    t->SetInt32(record.data(), 1, 5, false);
    if (t->DataFile()->InsertRecord(record.data()) < 0) return 4;
    t->EndWrite();
    data.failures = -1;
    t->Close();
    return s.services.LastErrorCode() == err::kWriteFile ? 0 : 5;
  });
  ASSERT_EQ(writer.Wait(), 0);

  ASSERT_EQ(table->BeginRead(true), 0) << session_->Error();
  EXPECT_EQ(table->GetRecordCount(), 4);
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{1, 2, 3, 4}));
  table->EndRead();
}

// ---- reload after another process's change --------------------------------------------------

// A release of the write lock whose header let the lock go, after which
// no write of the lock file gets through, so that it cannot count the lock
// again: the other sessions go by the header, so the table no longer holds
// the lock either. Its next lock sets its entry in the file right, and its
// next write asks for the lock again instead of writing beside the session
// that took it meanwhile.
TEST_F(TableLocks, AReleaseTheLockFileCannotPutBackLeavesTheLockToTheOthers) {
  auto failing = std::make_unique<FailingWrites>();
  FailingWrites& lockWrites = *failing;
  lockWrites.only = TZelLockFile::LockFileName(Path("t"), 6, false);
  session_->services.SetLockFileSystem(std::move(failing));
  auto table = OpenT(*session_);
  ASSERT_EQ(table->BeginWrite(true), 0) << session_->Error();
  ASSERT_GT(AppendId(*table, 1), 0);
  table->EndWrite();
  ASSERT_EQ(table->UnlockAction(), tltWrite);
  lockWrites.passes = 1;  // the release's header
  lockWrites.failures = -1;
  table->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
  lockWrites.failures = 0;
  ASSERT_GT(lockWrites.refused, 0);
  EXPECT_EQ(table->UnlockAction(), tltNone);
  ASSERT_EQ(table->BeginRead(false), 0) << session_->Error();
  table->EndRead();
  table->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);

  Session other(2, 2002);
  auto writer = OpenT(other);
  ASSERT_EQ(writer->BeginWrite(false), 0) << other.Error();
  EXPECT_EQ(table->BeginWrite(false), -err::kTableLocked);
  writer->EndWrite();
  writer->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
  ASSERT_EQ(table->BeginWrite(false), 0) << session_->Error();
  EXPECT_EQ(writer->BeginRead(false), -err::kTableLocked);
  table->EndWrite();
}

TEST_F(TableLocks, AChangeByAnotherProcessMakesBeginReadReload) {
  auto table = OpenT(*session_);
  auto listener = std::make_shared<RecordingListener>();
  table->AddAccessor(listener);
  ASSERT_EQ(table->BeginRead(true), 0);
  EXPECT_EQ(table->GetRecordCount(), 0);
  table->EndRead();
  table->CheckUnlock(clock_ + 10);
  EXPECT_EQ(listener->Changed, 0);

  Child writer([&](Channel&) {
    FreePageManager();
    Session s(2, 2002);
    int16_t r = 0;
    auto t = s.Open(Path("t.zelt"), 0x0F, r);
    if (r != 0) return 1;
    uint32_t clock = 7;
    t->SetTickSource([&] { return clock; });
    std::vector<uint8_t> record = Record(*t);
    if (t->BeginWrite(true) != 0) return 2;
    for (int i = 1; i <= 5; ++i) {
      t->SetInt32(record.data(), 1, i, false);
      if (t->DataFile()->InsertRecord(record.data()) < 0) return 3;
    }
    // As a delete does: the last record moves into the hole of record 3.
    t->DataFile()->ReadRecord(5, record.data());
    t->DataFile()->WriteRecord(3, record.data());
    t->DataFile()->DeleteRecord(3);
    t->LockFile()->AddRecordMove(5, 3);
    t->EndWrite();
    t->CheckUnlock(clock + TZelBaseTable::kUnlockDelay);
    return t->UnlockAction() == tltNone ? 0 : 4;
  });
  ASSERT_EQ(writer.Wait(), 0);

  EXPECT_EQ(table->CheckUpdate(), 1);
  EXPECT_EQ(table->GetRecordCount(), 4);
  EXPECT_EQ(listener->Moves, (std::vector<std::pair<int32_t, int32_t>>{{3, 5}}));
  EXPECT_EQ(listener->Changed, 1);
  EXPECT_EQ(table->CheckUpdate(), 0);
  std::vector<uint8_t> record = Record(*table);
  ASSERT_EQ(table->BeginRead(true), 0);
  EXPECT_EQ(listener->Changed, 1);  // nothing new
  ASSERT_GE(table->DataFile()->ReadRecord(3, record.data()), 0);
  int32_t id = 0;
  EXPECT_TRUE(table->GetInt32(record.data(), 1, id));
  EXPECT_EQ(id, 5);
  table->EndRead();
}

// Another writer's change reaches a new cursor (CheckUpdate) of a session
// that keeps its read lock between levels and answers from memory while it
// does: nothing can be written while the lock is kept (an immediate write
// is refused), a change made once it is lowered is reloaded by the next
// cursor, and one made before a read level that keeps the lock again is
// reloaded by that level's grant, so a cursor made under the kept lock
// sees it too. The writer is another session of this process, through its
// own table object, or another process.
TEST_F(TableLocks, AnotherWritersChangeReachesANewCursorWhetherTheReadLockIsKeptOrLowered) {
  // Append: Id appended and every lock given back; otherwise an immediate
  // write lock, which must be refused. 0 when it went so.
  auto act = [this](bool Append, int32_t Id) {
    Session s(2, 2002);
    auto t = OpenNamed(s, "t.zelt");
    if (!t) return 1;
    uint32_t clock = 7;
    t->SetTickSource([&] { return clock; });
    if (!Append) return t->BeginWrite(false) == -err::kTableLocked ? 0 : 2;
    if (t->BeginWrite(true) != 0) return 3;
    const bool appended = AppendId(*t, Id) > 0;
    t->EndWrite();
    t->CheckUnlock(clock + TZelBaseTable::kUnlockDelay);
    return appended && t->UnlockAction() == tltNone ? 0 : 4;
  };
  for (const bool process : {false, true}) {
    SCOPED_TRACE(process ? "another process" : "another session of this process");
    if (process) RemakeTable();
    auto run = [&](bool Append, int32_t Id) {
      if (!process) return act(Append, Id);
      Child writer([&](Channel&) {
        FreePageManager();
        return act(Append, Id);
      });
      return writer.Wait();
    };
    auto table = OpenT(*session_);
    ASSERT_EQ(table->BeginRead(true), 0);
    table->EndRead();
    ASSERT_EQ(table->UnlockAction(), tltRead);
    EXPECT_EQ(run(false, 0), 0) << "a write while the read lock is kept";
    EXPECT_EQ(table->CheckUpdate(), 0);

    table->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
    ASSERT_EQ(table->UnlockAction(), tltNone);
    ASSERT_EQ(run(true, 1), 0);
    EXPECT_EQ(table->CheckUpdate(), 1) << "a change made after the lock was lowered";
    EXPECT_EQ(table->GetRecordCount(), 1);

    table->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
    ASSERT_EQ(table->UnlockAction(), tltNone);
    ASSERT_EQ(run(true, 2), 0);
    ASSERT_EQ(table->BeginRead(true), 0);
    table->EndRead();
    ASSERT_EQ(table->UnlockAction(), tltRead);
    EXPECT_EQ(table->CheckUpdate(), 0) << "the grant of the kept lock reloaded already";
    EXPECT_EQ(table->GetRecordCount(), 2);
  }
}

// A delete stores the record count at its flush only: until then the
// count field (in pages this process shares) still counts the records
// before the deletes, and the slots past the new count keep the records
// that moved. Another session of this process is kept out until the
// writer's flush, then reads the new count and records (a dirty reader
// once the lock is lowered to read, before the transaction ends); a
// transaction rolled back (also after a flush between its deletes) leaves
// the six.
TEST_F(TableLocks, AnotherSessionReadsDeletesOnlyWithTheirCount) {
  const struct {
    TZelIsolationLevel level;
    bool commit;
    bool flushBetween;
  } cases[] = {{tilNone, true, false},          {tilNone, true, true},
               {tilReadCommited, true, false},  {tilReadCommited, false, false},
               {tilReadCommited, false, true},  {tilDirtyRead, true, false},
               {tilDirtyRead, false, true},     {tilRepeatableRead, true, true},
               {tilRepeatableRead, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "isolation " << int(c.level) << (c.commit ? " commit" : " rollback")
                                      << (c.flushBetween ? ", a flush between the deletes" : ""));
    RemakeTable();
    {
      Session s(2, 2002);
      auto t = OpenNamed(s, "t.zelt");
      ASSERT_TRUE(t);
      for (int32_t id = 1; id <= 6; ++id) ASSERT_GT(AppendId(*t, id), 0);
      t->Close();
    }
    auto reader = OpenT(*session_);
    ASSERT_EQ(reader->BeginRead(true), 0);
    ASSERT_EQ(reader->GetRecordCount(), 6);
    reader->EndRead();
    reader->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);

    Session s(2, 2002);
    s.services.SetIsolationLevel(c.level);
    auto writer = OpenT(s);
    ASSERT_EQ(writer->BeginWrite(true), 0);
    std::vector<uint8_t> record = Record(*writer);
    // Record 2's hole takes id 6, record 1's then id 5.
    for (const int32_t recNo : {2, 1}) {
      ASSERT_EQ(writer->ReadRecord(recNo, record.data()), 0);
      ASSERT_EQ(writer->DeleteRecord(record.data(), recNo), 0) << s.Error();
      if (c.flushBetween && recNo == 2) ASSERT_EQ(writer->Flush(false), 0);
    }
    ASSERT_EQ(writer->GetRecordCount(), 4);
    EXPECT_EQ(reader->BeginRead(false), -err::kTableLocked);
    writer->EndWrite();
    if (c.level == tilDirtyRead) {
      // Lowered to read, the flush lets the others read the deletes before
      // the transaction ends.
      writer->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
      ASSERT_EQ(writer->UnlockAction(), tltRead);
      ASSERT_EQ(reader->BeginRead(true), 0) << session_->Error();
      EXPECT_EQ(Ids(*reader), (std::vector<int32_t>{5, 6, 3, 4}));
      reader->EndRead();
      reader->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
      s.services.SetIsolationLevel(tilNone);
      ASSERT_EQ(c.commit ? writer->CommitModifications() : writer->UndoModifications(), 0) << s.Error();
      writer->EndRead();
    } else if (c.level != tilNone) {
      EXPECT_EQ(reader->BeginRead(false), -err::kTableLocked) << "the transaction keeps its write lock";
      s.services.SetIsolationLevel(tilNone);
      ASSERT_EQ(c.commit ? writer->CommitModifications() : writer->UndoModifications(), 0) << s.Error();
      writer->EndWrite();
    }
    writer->CheckUnlock(clock_ + 2 * TZelBaseTable::kUnlockDelay);
    const std::vector<int32_t> expected = c.commit ? std::vector<int32_t>{5, 6, 3, 4} : std::vector<int32_t>{1, 2, 3, 4, 5, 6};
    auto sorted = [](std::vector<int32_t> Ids) {
      std::sort(Ids.begin(), Ids.end());
      return Ids;
    };
    ASSERT_EQ(reader->BeginRead(true), 0) << session_->Error();
    EXPECT_EQ(reader->GetRecordCount(), int32_t(expected.size()));
    if (c.commit)
      EXPECT_EQ(Ids(*reader), expected);
    else
      EXPECT_EQ(sorted(Ids(*reader)), expected);
    reader->EndRead();
    writer->Close();
    reader->Close();
    auto after = OpenT(*session_);
    ASSERT_EQ(after->BeginRead(true), 0);
    EXPECT_EQ(sorted(Ids(*after)), sorted(expected));
    after->EndRead();
  }
}

TEST_F(TableLocks, BeginReadReloadsWhatAnotherProcessWrote) {
  auto table = OpenT(*session_);
  auto listener = std::make_shared<RecordingListener>();
  table->AddAccessor(listener);
  Child writer([&](Channel&) {
    FreePageManager();
    Session s(2, 2002);
    int16_t r = 0;
    auto t = s.Open(Path("t.zelt"), 0x0F, r);
    if (r != 0) return 1;
    std::vector<uint8_t> record = Record(*t);
    if (t->BeginWrite(true) != 0) return 2;
    for (int i = 0; i < 3; ++i)
      if (t->DataFile()->InsertRecord(record.data()) < 0) return 3;
    t->EndWrite();
    t->Close();
    return 0;
  });
  ASSERT_EQ(writer.Wait(), 0);
  ASSERT_EQ(table->BeginRead(true), 0);
  EXPECT_EQ(table->GetRecordCount(), 3);
  EXPECT_EQ(listener->Changed, 1);
  table->EndRead();
}

// A reload that fails (a move of record 0 in the move file) fails the
// BeginRead that ran it; the read lock it took is not left counted.
TEST_F(TableLocks, AFailedReloadLeavesNoLockCounted) {
  auto table = OpenT(*session_);
  Session other(2, 2002);
  auto writer = OpenT(other);
  ASSERT_EQ(writer->BeginWrite(true), 0);
  writer->LockFile()->AddRecordMove(0, 3);
  writer->EndWrite();
  writer->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
  ASSERT_EQ(writer->UnlockAction(), tltNone);

  EXPECT_EQ(table->BeginRead(true), -err::kUnknownError);
  EXPECT_EQ(table->CountReadLocks(), 0);
  ASSERT_EQ(table->BeginRead(true), 0) << session_->Error();
  EXPECT_EQ(table->CountReadLocks(), 1);
  table->EndRead();
  EXPECT_EQ(table->CountReadLocks(), 0);
}

// A table whose reload runs out of memory (std::bad_alloc, no engine
// error) while Fail is set.
class ReloadRunsOutOfMemory : public TZelBaseTable {
 public:
  using TZelBaseTable::TZelBaseTable;
  bool Fail = false;
  int16_t UpdateTable(int64_t TableChangeCount, int32_t RecordCount, int16_t IndexCount) override {
    if (Fail) throw std::bad_alloc();
    return TZelBaseTable::UpdateTable(TableChangeCount, RecordCount, IndexCount);
  }
};

// The read level of a walk's step, left by an exception of no engine kind
// (a reload after another session's change running out of memory): the
// locking section is given back on the way out, or the unlock thread could
// never lower the table's lock again; nor is the read level left counted,
// which would keep the table's read lock in the lock file for good.
TEST_F(TableLocks, AStepReadLevelLeftByAnExceptionLeavesTheSection) {
  ReloadRunsOutOfMemory table(&session_->services);
  table.SetFileName(Path("t.zelt"));
  table.SetRights(0x0F);
  ASSERT_EQ(table.Open(false), 0) << session_->Error();
  table.SetTickSource([this] { return clock_.load(); });
  table.CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
  ASSERT_EQ(table.UnlockAction(), tltNone);
  Session other(2, 2002);
  auto writer = OpenT(other);
  Insert(*writer, 1);
  writer->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
  ASSERT_EQ(writer->UnlockAction(), tltNone);

  table.Fail = true;
  EXPECT_THROW(zel::RelationReadLock(table, zel::RelationReadLock::kStep), std::bad_alloc);
  bool entered = false;
  std::thread([&] {
    entered = table.TryEnterLockingMutex();
    if (entered) table.LeaveLockingMutex();
  }).join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(table.CountReadLocks(), 0);
  EXPECT_THROW(table.BeginRead(true), std::bad_alloc);
  EXPECT_EQ(table.CountReadLocks(), 0);
  table.Fail = false;
  ASSERT_EQ(table.BeginRead(true), 0) << session_->Error();
  EXPECT_EQ(table.GetRecordCount(), 1);
  table.EndRead();
  table.Close();
}

// A reload that runs out of memory half-way (here a listener told of the
// change): the table is not left marked as reloading, which would skip
// every later reload and read stale pages, nor with the reload's read lock
// counted; the next lock reloads and sees the other session's record.
TEST_F(TableLocks, AReloadLeftByAnExceptionIsMadeAgainByTheNextLock) {
  class ThrowsOnChange : public RecordingListener {
   public:
    bool Fail = false;
    void RelationChanged() override {
      if (Fail) throw std::bad_alloc();
    }
  };
  auto table = OpenT(*session_);
  auto listener = std::make_shared<ThrowsOnChange>();
  table->AddAccessor(listener);
  Session other(2, 2002);
  auto writer = OpenT(other);
  Insert(*writer, 1);
  writer->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);

  listener->Fail = true;
  EXPECT_THROW(table->BeginRead(true), std::bad_alloc);
  EXPECT_EQ(table->CountReadLocks(), 0);
  listener->Fail = false;
  table->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);  // its idle read lock let go
  Insert(*writer, 2);
  writer->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
  ASSERT_EQ(table->BeginRead(true), 0) << session_->Error();
  EXPECT_EQ(table->GetRecordCount(), 2);
  table->EndRead();
  EXPECT_EQ(table->CountReadLocks(), 0);
  table->RemoveAccessor(listener.get());
}

// A scan that cannot take its read lock says so: an empty list with no
// error would pass for "no record qualifies" (an UPDATE or DELETE would
// report 0 rows as a success).
TEST_F(TableLocks, BookmarkScansRefusedTheirReadLockFailWithItsError) {
  // The reload after another session's change fails (a listener told of
  // the change cannot follow it), and the read lock with it.
  class RefusesChange : public RecordingListener {
   public:
    bool Fail = false;
    void RelationChanged() override {
      if (Fail) throw EZelEngine(err::kReadFile, {u"t.zelt"});
    }
  };
  auto owned = OpenT(*session_);
  TZelBaseTable& table = *owned;
  auto listener = std::make_shared<RefusesChange>();
  table.AddAccessor(listener);
  Session other(2, 2002);
  auto writer = OpenT(other);
  for (int32_t id : {1, 2, 3}) Insert(*writer, id);
  writer->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);

  TZelAccessor accessor(&table, u"scan");
  const std::vector<std::pair<const char*, std::function<void(TZelBookmarkList&)>>> scans = {
      {"append", [&](TZelBookmarkList& L) { accessor.AppendBookmarks(nullptr, nullptr, L); }},
      {"remove", [&](TZelBookmarkList& L) { accessor.RemoveBookmarks(nullptr, L); }},
      {"intersect", [&](TZelBookmarkList& L) { accessor.IntersectBookmarks(nullptr, L); }},
  };
  listener->Fail = true;
  for (const auto& [name, scan] : scans) {
    SCOPED_TRACE(name);
    TZelBookmarkList list;
    list.Append(2);
    EXPECT_THROW(scan(list), EZelEngine);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(table.CountReadLocks(), 0);
  }
  listener->Fail = false;
  TZelBookmarkList all;
  accessor.AppendBookmarks(nullptr, nullptr, all);
  EXPECT_EQ(all.Count(), 3);
  table.RemoveAccessor(listener.get());
}

// A lock file that fails while the table closes: the table closes all the
// same, and holds nothing that a reopen would take for a lock.
TEST_F(TableLocks, ACloseWhoseLockFileFailsStillCloses) {
  auto table = OpenT(*session_);
  ASSERT_EQ(table->BeginRead(true), 0);
  table->EndRead();
  ASSERT_EQ(table->UnlockAction(), tltRead);  // kept for the idle time
  const std::string lockFile =
      os::StringToUtf8(TZelLockFile::LockFileName(table->GetLockFileBaseName(), 6, false));
  std::filesystem::resize_file(lockFile, 0);
  EXPECT_NO_THROW(table->Close());
  EXPECT_FALSE(table->GetActive());
  EXPECT_EQ(table->UnlockAction(), tltNone);
  EXPECT_EQ(table->LockFile(), nullptr);
}

// ---- edit locks ----------------------------------------------------------------------------

TEST_F(TableLocks, EditLocksOfAccessorsAndSessions) {
  auto table = OpenT(*session_);
  auto editing = std::make_shared<RecordingListener>();
  editing->Editing = 4;
  table->AddAccessor(editing);
  EXPECT_EQ(table->CheckEdit(4, nullptr), -err::kRecordBeingEdited);
  EXPECT_EQ(table->CheckEdit(4, editing.get()), 0);
  EXPECT_EQ(table->CheckEdit(5, nullptr), -err::kRecordBeingEdited);  // this session holds record 4
  EXPECT_EQ(table->CheckEdit(4, editing.get()), 0);
  EXPECT_EQ(table->CountEditLocks(), 2);

  Session other(2, 2002);
  auto second = OpenT(other);
  EXPECT_EQ(second->CheckEdit(4, nullptr), -err::kRecordBeingEdited);
  table->SwitchEdit(4, 9);
  EXPECT_EQ(second->CheckEdit(4, nullptr), 0);
  second->EndEdit(4);
  table->EndEdit(9);
  table->EndEdit(9);
  EXPECT_EQ(second->CheckEdit(9, nullptr), 0);
  second->EndEdit(9);

  table->ActivateEditLocks(false);
  EXPECT_EQ(table->CheckEdit(4, nullptr), 0);
  table->EndEdit(4);
}

// ---- edit locks under the write lock -----------------------------------------------------------
//
// While a session holds the write lock nobody else can take a record lock,
// so its own edit locks are settled in memory and reach its slot when the
// write lock ends; a lock another session took before stays in force.

// Another process holds record 3 from before our write lock: under the
// write lock record 3 stays refused, others are granted, and once that
// process lets record 3 go (which it may while we write) it is ours.
TEST_F(TableLocks, AnEditLockTakenBeforeTheWriteLockStillRefusesItsRecord) {
  auto table = OpenT(*session_);
  Child holder([&](Channel& channel) {
    FreePageManager();
    Session other(2, 2002);
    int16_t r = 0;
    auto t = other.Open(Path("t.zelt"), 0x0F, r);
    if (r != 0 || t->CheckEdit(3, nullptr) != 0) return 1;
    channel.Send('l');
    if (channel.Receive() != 'u') return 2;
    t->EndEdit(3);
    channel.Send('k');
    return channel.Receive() == 'e' ? 0 : 3;
  });
  ASSERT_EQ(holder.Receive(), 'l');
  ASSERT_EQ(table->BeginWrite(true), 0);
  ASSERT_EQ(table->LockFile()->TableLock(), tltWrite);
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(table->CheckEdit(2, nullptr), 0);
    table->EndEdit(2);
    EXPECT_EQ(table->CheckEdit(3, nullptr), -err::kRecordBeingEdited) << pass;
    EXPECT_EQ(table->CountEditLocks(), 0);
  }
  EXPECT_EQ(table->CheckEdit(4, nullptr), 0);
  table->EndEdit(4);
  ASSERT_TRUE(holder.Send('u'));
  ASSERT_EQ(holder.Receive(), 'k');
  EXPECT_EQ(table->CheckEdit(3, nullptr), 0);
  EXPECT_EQ(table->LockFile()->GetLockedRecord(), 3);
  table->EndEdit(3);
  table->EndWrite();
  holder.Send('e');
  EXPECT_EQ(holder.Wait(), 0);
}

// Edit locks taken, ended and moved under the write lock, some kept past
// its end: once the write lock is released, another process finds exactly
// the record still edited refused.
TEST_F(TableLocks, EditLocksUnderTheWriteLockReachTheLockFileWhenItEnds) {
  struct EditCase {
    const char* Name;
    // E n: edit lock on n; e n: its end; S n m: the record moved from n to
    // m; W: write lock; w: its end and release.
    const char* Steps;
    std::vector<int32_t> Refused, Free;
  };
  const EditCase cases[] = {
      {"edited past the write lock", "W E 7 w", {7}, {8}},
      {"ended under the write lock", "W E 7 e 7 w", {}, {7}},
      {"taken before, ended under it", "E 5 W e 5 E 6 w", {6}, {5}},
      {"taken before, kept", "E 5 W w", {5}, {6}},
      {"moved under the write lock", "W E 9 S 9 3 w", {3}, {9}},
      {"several one after another", "W E 1 e 1 E 2 e 2 E 4 w", {4}, {1, 2}},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto table = OpenT(*session_);
    std::istringstream steps(c.Steps);
    for (std::string step; steps >> step;) {
      int32_t n = 0, m = 0;
      if (step == "E") {
        steps >> n;
        ASSERT_EQ(table->CheckEdit(n, nullptr), 0);
      } else if (step == "e") {
        steps >> n;
        table->EndEdit(n);
      } else if (step == "S") {
        steps >> n >> m;
        ASSERT_EQ(table->SwitchEdit(n, m), 0);
      } else if (step == "W") {
        ASSERT_EQ(table->BeginWrite(true), 0);
      } else {
        table->EndWrite();
        table->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
        ASSERT_EQ(table->UnlockAction(), tltNone);
      }
    }
    Child other(EditChecker(c.Refused, c.Free));
    EXPECT_EQ(other.Wait(), 0);
    while (table->CountEditLocks() > 0) table->EndEdit(table->LockFile()->GetLockedRecord());
    table->Close();
  }
}

// However the write lock ends, its slot then shows the record still edited
// (7, taken under it) and not the one ended under it (5, taken before):
// stepped down to the upgrade or read lock by the unlock thread, given to a
// waiting process at once, or with the table closed (nothing edited any more).
TEST_F(TableLocks, EveryWayTheWriteLockEndsWritesTheEditLock) {
  struct EndCase {
    const char* Name;
    std::function<void(TZelBaseTable&)> Before;  // after E 5, before the write lock
    std::function<void(TZelBaseTable&)> End;     // once the write lock's counters are down
    bool ChildWaitsFirst;
    std::vector<int32_t> Refused, Free;
  };
  const auto unlockThread = [this](TZelTableLockType Expected) {
    return [this, Expected](TZelBaseTable& T) {
      T.CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
      EXPECT_EQ(T.UnlockAction(), Expected);
    };
  };
  const EndCase cases[] = {
      {"stepped down to upgrade", [](TZelBaseTable& T) { ASSERT_EQ(T.BeginUpgrade(true), 0); },
       unlockThread(tltUpgrade), false, {7}, {5, 8}},
      {"stepped down to read", nullptr, unlockThread(tltRead), false, {7}, {5, 8}},
      {"given to a waiting process",
       [](TZelBaseTable&) { os::SetRandomSource(std::make_unique<ZeroRandom>()); },
       [](TZelBaseTable& T) {
         ASSERT_TRUE(SomebodyWaits(T));
         ASSERT_EQ(T.BeginRead(true), 0);
         T.EndRead();
         EXPECT_EQ(T.UnlockAction(), tltNone);
       },
       true, {7}, {5, 8}},
      {"closed", nullptr, [](TZelBaseTable& T) { T.Close(); }, false, {}, {5, 7, 8}},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto table = OpenT(*session_);
    ASSERT_EQ(table->CheckEdit(5, nullptr), 0);
    if (c.Before) c.Before(*table);
    ASSERT_EQ(table->BeginWrite(true), 0);
    table->EndEdit(5);
    ASSERT_EQ(table->CheckEdit(7, nullptr), 0);
    const bool stepToRead = std::string(c.Name) == "stepped down to read";
    if (stepToRead) {
      ASSERT_EQ(table->BeginRead(true), 0);
    }
    table->EndWrite();
    ASSERT_EQ(table->UnlockAction(), tltWrite);
    auto checker = EditChecker(c.Refused, c.Free);
    std::unique_ptr<Child> other;
    if (c.ChildWaitsFirst) other = std::make_unique<Child>(checker);
    c.End(*table);
    if (!other) other = std::make_unique<Child>(checker);
    EXPECT_EQ(other->Wait(), 0);
    os::SetRandomSource(nullptr);
    if (!table->GetActive()) continue;
    table->EndEdit(7);
    if (stepToRead) table->EndRead();
    if (table->UnlockAction() == tltUpgrade) table->EndUpgrade();
    table->Close();
  }
}

// A process that dies holding the write lock and an edit lock it took under
// it (so never written to its slot) leaves the record free after the sweep.
TEST_F(TableLocks, AnEditLockOfAWriterThatDiedGoesWithIt) {
  auto table = OpenT(*session_);
  Child writer([&](Channel& channel) {
    FreePageManager();
    Session s(2, 2002);
    int16_t r = 0;
    auto t = s.Open(Path("t.zelt"), 0x0F, r);
    if (r != 0 || t->BeginWrite(true) != 0 || t->CheckEdit(3, nullptr) != 0) return 1;
    channel.Send('w');
    if (channel.Receive() != 'x') return 2;
    _exit(0);  // no logout, no unlock
  });
  ASSERT_EQ(writer.Receive(), 'w');
  EXPECT_EQ(table->CheckEdit(3, nullptr), -err::kRecordBeingEdited);
  ASSERT_TRUE(writer.Send('x'));
  ASSERT_EQ(writer.Wait(), 0);
  EXPECT_EQ(table->CheckEdit(3, nullptr), 0) << session_->Error();
  table->EndEdit(3);
  EXPECT_EQ(table->CheckEdit(4, nullptr), 0);
  table->EndEdit(4);
}

// Deletes under the write lock move the last records into their holes: the
// move file holds every move, so another process renumbers its accessors
// after them, and an edit lock that process held on a moved record follows
// the record.
TEST_F(TableLocks, DeletesLeaveEveryMoveForAnotherProcess) {
  auto table = OpenT(*session_);
  ASSERT_NO_FATAL_FAILURE(InsertAtRest(*table, 6));
  auto listener = std::make_shared<RecordingListener>();
  table->AddAccessor(listener);
  ASSERT_EQ(table->CheckEdit(6, nullptr), 0);  // the record that moves first
  Child deleter([&](Channel&) {
    FreePageManager();
    Session s(2, 2002);
    int16_t r = 0;
    auto t = s.Open(Path("t.zelt"), 0x0F, r);
    if (r != 0) return 1;
    uint32_t clock = 7;
    t->SetTickSource([&] { return clock; });
    std::vector<uint8_t> record = Record(*t);
    if (t->BeginWrite(true) != 0) return 2;
    for (int32_t recNo : {2, 1}) {
      if (t->DataFile()->ReadRecord(recNo, record.data()) < 0) return 3;
      if (t->DeleteRecord(record.data(), recNo) != 0) return 4;
    }
    // The other process's lock went with its record, from 6 to 2.
    if (t->CheckEdit(2, nullptr) != -err::kRecordBeingEdited) return 5;
    if (t->CheckEdit(6, nullptr) != 0) return 6;
    t->EndEdit(6);
    t->EndWrite();
    t->CheckUnlock(clock + TZelBaseTable::kUnlockDelay);
    return t->UnlockAction() == tltNone ? 0 : 7;
  });
  ASSERT_EQ(deleter.Wait(), 0);

  const std::vector<int32_t> entries = MoveEntries(*table);
  // Each entry: the hole, then the record that moved into it.
  EXPECT_EQ(entries, (std::vector<int32_t>{2, 6, 1, 5}));

  EXPECT_EQ(table->CheckUpdate(), 1);
  EXPECT_EQ(listener->Moves, (std::vector<std::pair<int32_t, int32_t>>{{2, 6}, {1, 5}}));
  EXPECT_EQ(table->GetRecordCount(), 4);
  EXPECT_EQ(table->LockFile()->GetLockedRecord(), 2);
  std::vector<uint8_t> record = Record(*table);
  ASSERT_EQ(table->BeginRead(true), 0);
  ASSERT_GE(table->DataFile()->ReadRecord(2, record.data()), 0);
  int32_t id = 0;
  EXPECT_TRUE(table->GetInt32(record.data(), 1, id));
  EXPECT_EQ(id, 6);
  table->EndRead();
  table->EndEdit(2);
}

// The moves of a write lock may wait in memory, but never behind the pages
// that made them: once a flush has put the deletes on disk, the move file
// holds their moves, the lock still held.
TEST_F(TableLocks, AFlushUnderTheWriteLockWritesTheMovesMadeSoFar) {
  auto table = OpenT(*session_);
  for (int32_t id = 1; id <= 6; ++id) Insert(*table, id);
  const auto entries = [&] { return MoveEntries(*table); };
  ASSERT_EQ(table->BeginWrite(true), 0);
  std::vector<uint8_t> record = Record(*table);
  for (int32_t recNo : {2, 1}) {
    ASSERT_GE(table->DataFile()->ReadRecord(recNo, record.data()), 0);
    ASSERT_EQ(table->DeleteRecord(record.data(), recNo), 0) << session_->Error();
  }
  ASSERT_EQ(table->Flush(true), 0) << session_->Error();
  EXPECT_EQ(table->LockFile()->TableLock(), tltWrite);
  EXPECT_EQ(entries(), (std::vector<int32_t>{2, 6, 1, 5}));
  table->EndWrite();
}

// A writer killed under its write lock: the deletes it committed stay, and
// the move file holds their moves; a delete made after the commit died with
// the process and its pages, and so did its move, so no other session is
// ever sent after a record that did not move.
TEST_F(TableLocks, AWriterKilledAfterACommitLeavesTheMovesOfWhatLandedOnly) {
  auto table = OpenT(*session_);
  ASSERT_NO_FATAL_FAILURE(InsertAtRest(*table, 6));
  Child deleter([&](Channel& channel) {
    FreePageManager();
    // Pages and moves go out at the commit only, never at a drawn early
    // flush.
    os::SetRandomSource(std::make_unique<NoDraws>());
    Session s(2, 2002);
    int16_t r = 0;
    auto t = s.Open(Path("t.zelt"), 0x0F, r);
    if (r != 0) return 1;
    std::vector<uint8_t> record = Record(*t);
    auto remove = [&](int32_t RecNo) {
      return t->DataFile()->ReadRecord(RecNo, record.data()) >= 0 && t->DeleteRecord(record.data(), RecNo) == 0;
    };
    s.services.SetIsolationLevel(tilReadCommited);
    if (t->BeginWrite(true) != 0 || !remove(2) || !remove(1)) return 2;
    t->EndWrite();
    s.services.SetIsolationLevel(tilNone);
    if (t->CommitModifications() != 0) return 3;
    t->EndWrite();
    // The write lock is still held (the delayed unlock): this move waits.
    s.services.SetIsolationLevel(tilReadCommited);
    if (t->BeginWrite(true) != 0 || !remove(3)) return 4;
    channel.Send('d');
    channel.Receive();
    return 0;
  });
  ASSERT_EQ(deleter.Receive(), 'd');
  deleter.Kill();

  const std::vector<int32_t> entries = MoveEntries(*table);
  EXPECT_EQ(entries, (std::vector<int32_t>{2, 6, 1, 5}));

  // The sweep of the next lock frees the dead writer's lock and takes back
  // what it did not commit.
  SetZelLockWaitSettings({2, 20});
  table->Close();
  table = OpenT(*session_);
  ASSERT_EQ(table->BeginRead(true), 0) << session_->Error();
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{5, 6, 3, 4}));
  table->EndRead();
}

// A writer killed while it still holds the write lock, after its deletes
// reached the files: a session that kept the table open all along reloads
// when its sweep frees the dead writer's lock (the release that never came
// would have told it), and follows the moves the writer made.
TEST_F(TableLocks, ASessionThatKeptTheTableOpenReloadsAfterAWriterKilledUnderItsLock) {
  auto table = OpenT(*session_);
  ASSERT_NO_FATAL_FAILURE(InsertAtRest(*table, 6));
  ASSERT_EQ(table->GetRecordCount(), 6);
  auto listener = std::make_shared<RecordingListener>();
  table->AddAccessor(listener);
  Child deleter([&](Channel& channel) {
    FreePageManager();
    os::SetRandomSource(std::make_unique<NoDraws>());
    Session s(2, 2002);
    int16_t r = 0;
    auto t = s.Open(Path("t.zelt"), 0x0F, r);
    if (r != 0 || t->BeginWrite(true) != 0) return 1;
    std::vector<uint8_t> record = Record(*t);
    for (int32_t recNo : {2, 1})
      if (t->DataFile()->ReadRecord(recNo, record.data()) < 0 || t->DeleteRecord(record.data(), recNo) != 0) return 2;
    t->EndWrite();
    if (t->Flush(true) != 0 || t->UnlockAction() != tltWrite) return 3;  // written, the lock still held
    channel.Send('d');
    channel.Receive();
    return 0;
  });
  ASSERT_EQ(deleter.Receive(), 'd');
  deleter.Kill();

  SetZelLockWaitSettings({2, 20});  // the dead writer's lock is swept soon
  ASSERT_EQ(table->BeginRead(true), 0) << session_->Error();
  EXPECT_EQ(table->GetRecordCount(), 4);
  EXPECT_EQ(listener->Moves, (std::vector<std::pair<int32_t, int32_t>>{{2, 6}, {1, 5}}));
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{5, 6, 3, 4}));
  table->EndRead();
  // Read from the files by a fresh open, the same.
  table->Close();
  table = OpenT(*session_);
  EXPECT_EQ(table->GetRecordCount(), 4);
}

// A delete undone puts the moved record back at the end: the move file
// says so after the original move, so that a session renumbering by the
// file (whether it read the first move before the undo or reads both
// after it) finds each record where it is.
TEST_F(TableLocks, AnUndoneDeleteLogsTheMoveBack) {
  auto table = OpenT(*session_);
  ASSERT_NO_FATAL_FAILURE(InsertAtRest(*table, 5));
  auto listener = std::make_shared<RecordingListener>();
  table->AddAccessor(listener);

  Session other(2, 2002);
  auto writer = OpenT(other);
  auto writerListener = std::make_shared<RecordingListener>();
  writer->AddAccessor(writerListener);
  other.services.SetIsolationLevel(tilReadCommited);
  ASSERT_EQ(writer->BeginWrite(true), 0) << other.Error();
  std::vector<uint8_t> record = Record(*writer);
  ASSERT_EQ(writer->ReadRecord(3, record.data()), 0);
  ASSERT_EQ(writer->DeleteRecord(record.data(), 3), 0) << other.Error();
  writer->EndWrite();  // kept: read committed
  ASSERT_EQ(writer->UndoModifications(), 0) << other.Error();
  other.services.SetIsolationLevel(tilNone);
  writer->EndWrite();
  writer->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
  ASSERT_EQ(writer->UnlockAction(), tltNone);

  const std::vector<std::pair<int32_t, int32_t>> both{{3, 5}, {5, 3}};
  EXPECT_EQ(MoveEntries(*table), (std::vector<int32_t>{3, 5, 5, 3}));
  EXPECT_EQ(writerListener->Moves, both);
  EXPECT_EQ(table->CheckUpdate(), 1);
  EXPECT_EQ(listener->Moves, both);
  // Each record followed through the moves is the one with its id (the
  // deleted one is gone for this session: it comes back as a new record).
  ASSERT_EQ(table->BeginRead(true), 0);
  for (int32_t id = 1; id <= 5; ++id) {
    int32_t at = id;
    for (const auto& [hole, moved] : listener->Moves)
      if (at == hole)
        at = 0;
      else if (at == moved)
        at = hole;
    if (at == 0) continue;
    ASSERT_GE(table->DataFile()->ReadRecord(at, record.data()), 0);
    int32_t found = 0;
    EXPECT_TRUE(table->GetInt32(record.data(), 1, found));
    EXPECT_EQ(found, id);
  }
  table->EndRead();
}

// An undo that fails part way is undone itself, and the moves its steps
// announced go with their pages: the move file never holds a move the
// records did not make, and the next try announces each move once. The
// log is one a dead session left: the newest entry, the delete of record
// 3, undoes (its record comes back, the one that filled the hole moves to
// the end); the older one names no record, and its step fails.
TEST_F(TableLocks, AnUndoThatFailsPartWayLeavesNoMoveBehind) {
  auto table = OpenT(*session_);
  ASSERT_NO_FATAL_FAILURE(InsertAtRest(*table, 5));
  std::vector<uint8_t> image = Record(*table);
  table->SetInt32(image.data(), 1, 9, false);
  auto leaveLog = [&](bool WithFailingStep) {
    TZelRedoLog log(session_->fs, int32_t(image.size()), false, 6, Path("t.zelt"));
    ASSERT_EQ(log.NewFile(), 0);
    if (WithFailingStep) ASSERT_EQ(log.LogUpdate(0, image.data(), {}), 0);
    ASSERT_EQ(log.LogDelete(3, image.data(), {}), 0);
  };
  auto ids = [&] {
    EXPECT_EQ(table->BeginRead(true), 0);
    std::vector<int32_t> result = Ids(*table);
    table->EndRead();
    table->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);  // the next recovery needs the write lock
    return result;
  };

  ASSERT_NO_FATAL_FAILURE(leaveLog(true));
  Session other(2, 2002);
  {
    int16_t result = 0;
    auto failed = other.Open(Path("t.zelt"), 0x0F, result);
    EXPECT_LT(result, 0) << "the log cannot be undone";
  }
  EXPECT_EQ(MoveEntries(*table), (std::vector<int32_t>{}));
  EXPECT_EQ(ids(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(std::filesystem::exists(dir_.File("t.zelr")));

  ASSERT_NO_FATAL_FAILURE(leaveLog(false));
  auto recovered = OpenT(other);
  EXPECT_EQ(MoveEntries(*table), (std::vector<int32_t>{6, 3}));
  EXPECT_EQ(ids(), (std::vector<int32_t>{1, 2, 9, 4, 5, 3}));
}

// A writer killed at each write of a flush in turn, after it deleted two
// records: the move file holds the moves of exactly what landed. A session
// that follows the moves from the records as they were finds each record
// where the files hold it, whether the flush's pages were replayed by the
// sweep or dropped. (Moves written before the pages sent the others after
// records that never moved when the kill came between.)
TEST_F(TableLocks, AWriterKilledInsideAFlushLeavesTheMovesOfWhatLanded) {
  SetZelLockWaitSettings({2, 20});  // the dead writer's lock is swept soon
  for (int killAt = 1;; ++killAt) {
    SCOPED_TRACE(::testing::Message() << "killed at write " << killAt);
    ASSERT_LT(killAt, 200) << "the flush never gets through";
    ASSERT_NO_FATAL_FAILURE(RemakeTable());
    auto table = OpenT(*session_);
    ASSERT_NO_FATAL_FAILURE(InsertAtRest(*table, 6));
    auto listener = std::make_shared<RecordingListener>();
    table->AddAccessor(listener);
    Child writer(DeleterKilledInItsFlush(killAt));
    const int result = writer.Wait();
    ASSERT_TRUE(result == -1 || result == 20) << result;

    // The records as they were, renumbered by the moves in the file once
    // the sweep has replayed what the dead writer's flush committed.
    ASSERT_EQ(table->BeginRead(true), 0) << session_->Error();
    ASSERT_EQ(MoveEntries(*table).size() % 2, 0u);
    const std::vector<int32_t> followed = Followed(6, MovePairs(*table));
    EXPECT_EQ(Ids(*table), followed);
    table->EndRead();
    // This session was told each move, also those a replay of the flush
    // put on file during its sweep.
    EXPECT_EQ(listener->Moves, MovePairs(*table));
    if (result == 20) {
      EXPECT_EQ(followed, (std::vector<int32_t>{5, 6, 3, 4}));
      break;
    }
  }
}

// A writer killed at each write of its write lock's release in turn, after
// the records it appended reached the files: a session that kept the table
// open all along reads them at its next lock, whichever write the kill came
// at. (A release that freed the writer's entry before it raised the change
// count left, killed between the two, a lock the sweep found free and
// nothing that told the others to reload.)
TEST_F(TableLocks, AWriterKilledInsideItsReleaseLeavesWhatItWroteSeenByTheOthers) {
  SetZelLockWaitSettings({2, 20});  // the dead writer's lock is swept soon
  for (int killAt = 1;; ++killAt) {
    SCOPED_TRACE(::testing::Message() << "killed at write " << killAt);
    ASSERT_LT(killAt, 50) << "the release never gets through";
    ASSERT_NO_FATAL_FAILURE(RemakeTable());
    auto table = OpenT(*session_);
    ASSERT_NO_FATAL_FAILURE(InsertAtRest(*table, 6));
    Child writer(AppenderKilledInItsRelease(killAt));
    const int result = writer.Wait();
    ASSERT_TRUE(result == -1 || result == 20) << result;

    ASSERT_EQ(table->BeginRead(true), 0) << session_->Error();
    EXPECT_EQ(Ids(*table), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    table->EndRead();
    if (result == 20) break;
  }
}

// A sweep's recovery replays a writer killed inside its flush but cannot
// read the moves the replay put on file: the table still takes the replayed
// files, the recovery's write lock goes, and no exception leaves the lock
// request.
TEST_F(TableLocks, ARecoveryThatCannotReadTheReplayedMovesStillTakesTheReplayedFiles) {
  SetZelLockWaitSettings({2, 20});  // the dead writer's lock is swept soon
  for (int killAt = 1;; ++killAt) {
    SCOPED_TRACE(::testing::Message() << "killed at write " << killAt);
    ASSERT_LT(killAt, 200) << "the flush never gets through";
    ASSERT_NO_FATAL_FAILURE(RemakeTable());
    Session sweeper(3, 2003);
    Watched watched;
    ASSERT_NO_FATAL_FAILURE(OpenWatched(sweeper, watched));
    auto& [table, listener, moveReads] = watched;
    Child writer(DeleterKilledInItsFlush(killAt));
    const int result = writer.Wait();
    ASSERT_TRUE(result == -1 || result == 20) << result;

    moveReads->failing = true;
    int16_t begun = 0;
    EXPECT_NO_THROW(begun = table->BeginRead(true));
    // Pages and moves land together: the files hold one record less for
    // each move on file.
    const auto moves = MovePairs(*table);
    if (begun == 0) {
      EXPECT_EQ(table->GetRecordCount(), int32_t(6 - moves.size()));
      // Nothing is read by the numbers from before the moves.
      EXPECT_EQ(listener->Moves, moves);
      table->EndRead();
    }
    moveReads->failing = false;
    // Once they can be read, the moves reach the accessors before the
    // records do.
    ASSERT_EQ(table->BeginRead(true), 0) << sweeper.Error();
    EXPECT_EQ(listener->Moves, moves);
    EXPECT_EQ(Ids(*table), Followed(6, moves));
    table->EndRead();
    table->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
    EXPECT_EQ(table->UnlockAction(), tltNone) << "a lock stayed behind";
    if (result == 20) break;
  }
}

// A reload whose moves cannot be read has taken the files as the moves left
// them, numbered anew: read by the numbers the session knew, a moved record
// would be read at its old place. So it fails, and every lock after it
// tries it again (also a lock the session still holds in the lock file
// asks nothing there) until the moves are read and the accessors told.
TEST_F(TableLocks, AReloadWhoseMovesCannotBeReadIsTriedAgainAtEveryLock) {
  Session reader(3, 2003);
  Watched watched;
  ASSERT_NO_FATAL_FAILURE(OpenWatched(reader, watched));
  auto& [table, listener, moveReads] = watched;

  auto writer = OpenT(*session_);
  ASSERT_EQ(writer->BeginWrite(true), 0) << session_->Error();
  std::vector<uint8_t> record = Record(*writer);
  for (int32_t recNo : {2, 1}) {
    ASSERT_EQ(writer->ReadRecord(recNo, record.data()), 0);
    ASSERT_EQ(writer->DeleteRecord(record.data(), recNo), 0) << session_->Error();
  }
  writer->EndWrite();
  writer->CheckUnlock(clock_ + TZelBaseTable::kUnlockDelay);
  ASSERT_EQ(writer->UnlockAction(), tltNone);
  const std::vector<std::pair<int32_t, int32_t>> moves{{2, 6}, {1, 5}};
  ASSERT_EQ(MovePairs(*table), moves);

  moveReads->failing = true;
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(table->BeginRead(true), -err::kReadFile) << "attempt " << attempt;
    EXPECT_TRUE(listener->Moves.empty());
  }
  EXPECT_EQ(table->CheckUpdate(), -err::kReadFile);
  moveReads->failing = false;
  ASSERT_EQ(table->BeginRead(true), 0) << reader.Error();
  EXPECT_EQ(listener->Moves, moves);
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{5, 6, 3, 4}));
  table->EndRead();
  EXPECT_EQ(table->CheckUpdate(), 0);
}

// ---- the rollback log ----------------------------------------------------------------------

TEST_F(TableLocks, TheRollbackLogIsNeverTakenFromAnotherSession) {
  auto table = OpenT(*session_);
  Session other(2, 2002);
  other.services.SetIsolationLevel(tilReadCommited);
  auto second = OpenT(other);
  session_->services.SetIsolationLevel(tilReadCommited);
  ASSERT_EQ(table->BeginWrite(true), 0);
  EXPECT_TRUE(table->HasRollbackLog());
  EXPECT_TRUE(std::filesystem::exists(dir_.File("t.zelr")));
  table->EndWrite();  // kept: read committed

  // The write lock goes while the transaction's log stays (as under dirty
  // read). Another session that now writes must not take over that log.
  session_->services.SetIsolationLevel(tilNone);
  table->EndWrite();
  table->CheckUnlock(clock_ + 10);
  ASSERT_EQ(table->UnlockAction(), tltNone);
  EXPECT_EQ(second->BeginWrite(true), -err::kTableLocked);
  EXPECT_FALSE(second->HasRollbackLog());
  EXPECT_EQ(second->UnlockAction(), tltNone);  // the write lock went back
  EXPECT_EQ(second->CountWriteLocks(), 0);

  table->CommitModifications();
  EXPECT_FALSE(std::filesystem::exists(dir_.File("t.zelr")));
  EXPECT_EQ(second->BeginWrite(true), 0) << other.Error();
  EXPECT_TRUE(second->HasRollbackLog());
  other.services.SetIsolationLevel(tilNone);
  second->CommitModifications();
  second->EndWrite();
  second->EndWrite();
}

TEST_F(TableLocks, ARefusedBeginWriteStartsNoRollbackLog) {
  auto table = OpenT(*session_);
  ASSERT_EQ(table->BeginRead(true), 0);
  Session other(2, 2002);
  other.services.SetIsolationLevel(tilReadCommited);
  auto second = OpenT(other);
  EXPECT_EQ(second->BeginWrite(false), -err::kTableLocked);
  EXPECT_FALSE(second->HasRollbackLog());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("t.zelr")));
  table->EndRead();
}

// A log that a dead session left holds changes to undo: it is recovered
// first, and only then does a new one start.
TEST_F(TableLocks, ALogLeftByADeadSessionIsNotOverwritten) {
  Child dying([&](Channel& channel) {
    FreePageManager();
    Session s(2, 2002);
    s.services.SetIsolationLevel(tilReadCommited);
    int16_t r = 0;
    auto t = s.Open(Path("t.zelt"), 0x0F, r);
    if (r != 0 || t->BeginWrite(true) != 0) return 1;
    std::vector<uint8_t> record = Record(*t);
    const int32_t n = t->DataFile()->InsertRecord(record.data());
    channel.Send(n > 0 ? 'w' : 'x');
    channel.Receive();
    return 0;
  });
  ASSERT_EQ(dying.Receive(), 'w');
  dying.Kill();
  ASSERT_TRUE(std::filesystem::exists(dir_.File("t.zelr")));
  {
    // Put an action into the log, as the dead writer's insert would have.
    TZelRedoLog log(session_->fs, 27, false, 6, Path("t.zelt"));
    ASSERT_EQ(log.Open(), 0);
    ASSERT_EQ(log.LogInsert(1), 0);
  }
  const auto logBefore = ReadHost("t.zelr");
  SetZelLockWaitSettings({2, 20});  // the dead writer's lock is swept soon
  session_->services.SetIsolationLevel(tilReadCommited);
  auto table = OpenT(*session_);
  ASSERT_EQ(table->BeginWrite(true), 0) << session_->Error();
  // The insert never reached the table's files: nothing to take back, and
  // the new transaction's log starts empty.
  EXPECT_EQ(table->GetRecordCount(), 0);
  EXPECT_EQ(ReadHost("t.zelr").size(), size_t(TZelRedoLog::kHeaderSize));
  EXPECT_NE(ReadHost("t.zelr"), logBefore);
  session_->services.SetIsolationLevel(tilNone);
  table->CommitModifications();
  table->EndWrite();
}

// One committed transaction of one insert, as the catalog runs it.
void Transaction(Session& S, TZelBaseTable& Table, int32_t Id) {
  S.services.SetIsolationLevel(tilReadCommited);
  std::vector<uint8_t> record = std::vector<uint8_t>(size_t(Table.GetRecordSize()), 0);
  Table.SetInt32(record.data(), 1, Id, false);
  ASSERT_EQ(Table.BeginWrite(true), 0) << S.Error();
  ASSERT_TRUE(Table.HasRollbackLog());
  ASSERT_GT(Table.DataFile()->InsertRecord(record.data()), 0);
  Table.EndWrite();  // kept until the transaction ends
  S.services.SetIsolationLevel(tilNone);
  ASSERT_EQ(Table.CommitModifications(), 0) << S.Error();
  Table.EndWrite();
}

// A session that keeps the write lock between transactions keeps its log
// file too, emptied; the file goes before the lock does, so the next
// writer starts a log of its own.
TEST_F(TableLocks, TheLogIsKeptBetweenTransactionsOnlyWhileTheWriteLockIs) {
  auto table = OpenT(*session_);
  Session other(2, 2002);
  auto second = OpenT(other);
  Transaction(*session_, *table, 1);
  ASSERT_EQ(table->UnlockAction(), tltWrite);
  ASSERT_TRUE(std::filesystem::exists(dir_.File("t.zelr")));
  EXPECT_EQ(std::filesystem::file_size(dir_.File("t.zelr")), 0u);

  other.services.SetIsolationLevel(tilReadCommited);
  EXPECT_EQ(second->BeginWrite(false), -err::kTableLocked);
  EXPECT_FALSE(second->HasRollbackLog());
  other.services.SetIsolationLevel(tilNone);

  Transaction(*session_, *table, 2);  // in the kept file
  EXPECT_EQ(std::filesystem::file_size(dir_.File("t.zelr")), 0u);
  table->CheckUnlock(clock_ + 10);
  ASSERT_EQ(table->UnlockAction(), tltNone);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("t.zelr")));

  Transaction(other, *second, 3);
  EXPECT_EQ(second->GetRecordCount(), 3);
  second->CheckUnlock(clock_ + 10);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("t.zelr")));
}

// A writer killed while it keeps its log file: between two transactions
// the file is empty and the table is as the last commit left it; inside a
// transaction run in the kept file the log holds that transaction's
// appends only, and the next opener takes back exactly those, keeping
// what the earlier commit wrote. Either way the next writer gets in.
TEST_F(TableLocks, AWriterKilledWhileItKeepsItsLogLeavesExactlyWhatItCommitted) {
  struct KillCase {
    const char* Name;
    bool SecondCommitted;
    int32_t RecordsAfter;
  };
  const KillCase cases[] = {{"between two transactions", true, 3}, {"inside the second transaction", false, 2}};
  for (const KillCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const char* left : {"t.zelt", "t.zelr"}) std::filesystem::remove(dir_.File(left));
    ASSERT_NO_FATAL_FAILURE(MakeTable());
    Child dying([&](Channel& channel) {
      FreePageManager();
      Session s(2, 2002);
      int16_t r = 0;
      auto t = s.Open(Path("t.zelt"), 0x0F, r);
      if (r != 0) return 1;
      auto append = [&](int32_t Id) { return AppendId(*t, Id) > 0; };
      auto commit = [&] {
        t->EndWrite();
        s.services.SetIsolationLevel(tilNone);
        const bool committed = t->CommitModifications() == 0;
        t->EndWrite();
        return committed && std::filesystem::file_size(dir_.File("t.zelr")) == 0;
      };
      s.services.SetIsolationLevel(tilReadCommited);
      bool ok = t->BeginWrite(true) == 0 && append(1) && append(2) && commit();
      s.services.SetIsolationLevel(tilReadCommited);
      ok = ok && t->BeginWrite(true) == 0 && append(3);
      if (c.SecondCommitted)
        ok = ok && commit();
      else
        ok = ok && t->Flush(true) >= 0;  // the append and its log entry in the files
      channel.Send(ok && t->GetRecordCount() == 3 ? 'w' : 'x');
      channel.Receive();
      return 0;
    });
    ASSERT_EQ(dying.Receive(), 'w');
    dying.Kill();
    if (c.SecondCommitted)
      EXPECT_EQ(std::filesystem::file_size(dir_.File("t.zelr")), 0u);
    else
      EXPECT_GT(std::filesystem::file_size(dir_.File("t.zelr")), size_t(TZelRedoLog::kHeaderSize));
    SetZelLockWaitSettings({2, 20});  // the dead writer's lock is swept soon
    auto table = OpenT(*session_);
    ASSERT_EQ(table->GetRecordCount(), c.RecordsAfter);
    std::vector<uint8_t> record = Record(*table);
    for (int32_t no = 1; no <= c.RecordsAfter; ++no) {
      ASSERT_EQ(table->ReadRecord(no, record.data()), 0);
      int32_t id = 0;
      ASSERT_TRUE(table->GetInt32(record.data(), 1, id));
      EXPECT_EQ(id, no);
    }
    Transaction(*session_, *table, 4);
    EXPECT_EQ(table->GetRecordCount(), c.RecordsAfter + 1);
    table->CheckUnlock(clock_ + 10);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("t.zelr")));
    table->Close();
  }
}

// A log file without its whole header (emptied between transactions, or a
// writer killed before its header was in) held no action: the next writer
// clears it away instead of being refused for good.
TEST_F(TableLocks, ALogWithoutItsHeaderLeftByADeadWriterIsClearedAway) {
  struct LeftLog {
    std::string Bytes;
    uint16_t Rights;  // shared through the lock file, or exclusive without one
  };
  const LeftLog cases[] = {{"", 0x0F},
                           {std::string("\xB0\xC0", 2), 0x0F},
                           {std::string("\xB0\xC0\xD0\xE0\0\0\0", 7), 0x0F},
                           {"", 0x10F}};
  int32_t id = 0;
  for (const LeftLog& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Bytes.size() << " bytes, rights " << c.Rights);
    std::ofstream(dir_.File("t.zelr"), std::ios::binary | std::ios::trunc) << c.Bytes;
    auto table = OpenT(*session_, c.Rights);
    Transaction(*session_, *table, ++id);
    EXPECT_EQ(table->GetRecordCount(), id);
    table->CheckUnlock(clock_ + 10);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("t.zelr")));
  }
}

// The locking section itself: the owner enters it again and again, nobody
// else gets in until its last exit, and threads that find it taken wait and
// are let in one at a time (a lost wake-up hangs the test, two owners at
// once lose increments of the plain counter; the ThreadSanitizer run sees
// the same counter).
TEST(TableSection, OneOwnerReentersOthersWaitForItsLastExit) {
  TZelSectionMutex section;
  auto othersGetIn = [&] {
    bool in = false;
    std::thread([&] {
      in = section.try_lock();
      if (in) section.unlock();
    }).join();
    return in;
  };
  section.lock();
  ASSERT_TRUE(section.try_lock());
  section.lock();
  EXPECT_FALSE(othersGetIn());
  section.unlock();
  section.unlock();
  EXPECT_FALSE(othersGetIn());
  section.unlock();
  EXPECT_TRUE(othersGetIn());

  constexpr int kThreads = 6, kRounds = 20000;
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<TZelSectionMutex> outer(section);
        std::lock_guard<TZelSectionMutex> inner(section);
        const int64_t seen = counter;
        if (i % 64 == 0) std::this_thread::yield();
        counter = seen + 1;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, int64_t(kThreads) * kRounds);
  EXPECT_TRUE(othersGetIn());
}

}  // namespace
