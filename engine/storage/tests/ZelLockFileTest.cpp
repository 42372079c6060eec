#include "engine/storage/files/ZelLockFile.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/storage/tests/ForkedChild.h"
#include "engine/storage/tests/KillingFileSystem.h"
#include "engine/testsupport/ZelTestSupport.h"
#include "platform/os/OsTempDir.h"

namespace {

namespace fs = std::filesystem;

using forktest::Channel;
using forktest::kPipeTimeoutMs;
using forktest::Child;
using forktest::ReceiveByte;
using forktest::SendByte;

// ---------------------------------------------------------------------------

class LockFileTest : public zeltest::EngineTest {
 protected:
  void SetUp() override {
    zeltest::EngineTest::SetUp();
    saved_ = ZelLockWaitSettings();
    // Short steps keep every wait in these tests quick.
    SetZelLockWaitSettings({2, 50});
    fs_.SetBaseDirectory(os::Utf8ToString(dir_));
  }
  void TearDown() override {
    SetZelLockWaitSettings(saved_);
    zeltest::EngineTest::TearDown();
  }

  std::unique_ptr<TZelLockFile> Session(int64_t id, TKxFileSystem* fileSystem = nullptr) {
    auto file = std::make_unique<TZelLockFile>(fileSystem ? *fileSystem : fs_);
    file->SetSessionId(id);
    file->SetSessionName(u"S" + os::IntToStr(int(id)));
    file->LogIn(u"tab", 6, false);
    return file;
  }

  std::string Host(const std::string& name) const { return dir_ + "/" + name; }
  bool HostExists(const std::string& name) const { return fs::exists(Host(name)); }
  std::string ReadHost(const std::string& name) const {
    std::ifstream in(Host(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void WriteHostAt(const std::string& name, int64_t offset, const void* data, size_t size) {
    std::fstream f(Host(name), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(static_cast<const char*>(data), std::streamsize(size));
  }

  static TZelTableUsage Usage(TZelLockFile& file) {
    TZelTableUsage usage;
    file.GetLockInfo(usage);
    return usage;
  }

  // A host whose writes to one file fail while told to: those that land
  // in [FailFrom, FailTo), once the first Passes of them got through, as
  // many as Failures says (-1: all), each landing its first Lands bytes
  // before it fails.
  class FailingWrites : public TKxOSFileSystem {
   public:
    std::string file;
    int32_t handle = -1;
    bool fail = false;
    int64_t FailFrom = 0;
    int64_t FailTo = std::numeric_limits<int64_t>::max();
    int32_t Passes = 0;
    int32_t Failures = -1;
    int32_t Lands = 0;
    int32_t failed = 0;  // writes failed so far
    int32_t OpenFile(const String& Path, int32_t Mode) override {
      const int32_t h = TKxOSFileSystem::OpenFile(Path, Mode);
      if (h >= 0 && HostPath(Path) == file) handle = h;
      return h;
    }
    int32_t FileWrite(int32_t Handle, const void* Buffer, int32_t Count, int64_t Position) override {
      if (!fail || Handle != handle || Position < FailFrom || Position >= FailTo || Failures == 0)
        return TKxOSFileSystem::FileWrite(Handle, Buffer, Count, Position);
      if (Passes > 0) {
        --Passes;
        return TKxOSFileSystem::FileWrite(Handle, Buffer, Count, Position);
      }
      if (Failures > 0) --Failures;
      ++failed;
      if (Lands > 0) TKxOSFileSystem::FileWrite(Handle, Buffer, std::min(Count, Lands), Position);
      SetLastError(zel::kErrorInvalidFunction);
      return -1;
    }
  };

  TZelLockWaitSettings saved_;
  os::ScopedTempDir tmp_{"zellock"};
  const std::string dir_ = tmp_.Path();
  TKxOSFileSystem fs_;
};

// The header mutex is waited for while another session holds it; a lock
// call that fails for another reason (here: the host answers that the call
// itself failed) raises 109 instead of being retried for ever.
TEST_F(LockFileTest, AFailingMutexLockRaises109InsteadOfWaiting) {
  class FailingLocks : public TKxOSFileSystem {
   public:
    bool fail = false;
    int32_t LockFile(int32_t Handle, bool ForWrite, int64_t Start, int64_t End) override {
      if (fail && Start == 0) {
        SetLastError(zel::kErrorInvalidFunction);
        return -1;
      }
      return TKxOSFileSystem::LockFile(Handle, ForWrite, Start, End);
    }
  } host;
  host.SetBaseDirectory(os::Utf8ToString(dir_));
  auto session = Session(1, &host);
  host.fail = true;
  try {
    session->LockTable(tltNone, tltRead, false);
    ADD_FAILURE() << "no error";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), zel::err::kUnknownNetworkError);
  }
  host.fail = false;
  EXPECT_TRUE(session->LockTable(tltNone, tltRead, true));
}

TEST_F(LockFileTest, FileNamesByLevelAndKind) {
  EXPECT_EQ(TZelLockFile::LockFileName(u"d/t", 6, false), u"d/t.zell");
  EXPECT_EQ(TZelLockFile::LockFileName(u"d/t", 2, true), u"d/t.rnt");
  EXPECT_EQ(TZelLockFile::LockFileName(u"d/t", 0, false), u"d/t.net");
  EXPECT_EQ(TZelLockFile::MoveFileName(u"d/t", 6, true), u"d/t.zelv");
  EXPECT_EQ(TZelLockFile::MoveFileName(u"d/t", 2, true), u"d/t.rmv");
  EXPECT_EQ(TZelLockFile::MoveFileName(u"d/t", 2, false), u"d/t.mov");
}

TEST_F(LockFileTest, LoginWritesHeaderAndSlotAndTheLastLogoutDeletesBothFiles) {
  auto a = Session(11);
  const std::string bytes = ReadHost("tab.zell");
  ASSERT_EQ(bytes.size(), 30u + 56u);
  EXPECT_EQ(TKxMemory::ReadUInt32(bytes.data(), 0), TZelLockFile::kTag);
  EXPECT_EQ(TKxMemory::ReadInt16(bytes.data(), 4), 7);
  EXPECT_EQ(TKxMemory::ReadInt16(bytes.data(), 26), 1);  // slots
  EXPECT_EQ(TKxMemory::ReadInt16(bytes.data(), 28), 1);  // sessions
  EXPECT_EQ(TKxMemory::ReadInt64(bytes.data(), 30), 11);
  EXPECT_EQ(TKxMemory::ReadBPAnsiString(bytes.data(), 38), "S11");
  EXPECT_EQ(uint8_t(bytes[30 + 55]), 255);
  EXPECT_TRUE(HostExists("tab.zelv"));

  auto b = Session(12);
  TZelTableUsage usage = Usage(*b);
  EXPECT_EQ(usage.UserCount, 2);
  ASSERT_EQ(usage.UserInfo.size(), 2u);
  EXPECT_EQ(usage.UserInfo[1].SessionName, u"S12");
  EXPECT_TRUE(usage.UserInfo[1].InUse);

  a->LogOut();
  EXPECT_TRUE(HostExists("tab.zell"));
  EXPECT_EQ(Usage(*b).UserCount, 1);
  // The freed slot is taken again by the next session.
  auto c = Session(13);
  EXPECT_EQ(Usage(*c).ItemCount, 2);
  c->LogOut();
  b->LogOut();
  EXPECT_FALSE(HostExists("tab.zell"));
  EXPECT_FALSE(HostExists("tab.zelv"));
}

TEST_F(LockFileTest, NamesAreCutToFortyCharacters) {
  TZelLockFile a(fs_);
  a.SetSessionId(1);
  a.SetSessionName(String(50, u'x'));
  a.LogIn(u"tab", 6, false);
  EXPECT_EQ(Usage(a).UserInfo[0].SessionName, String(40, u'x'));
}

TEST_F(LockFileTest, AForeignFileFailsLoginAndIsLeftAsItIs) {
  struct Case {
    uint32_t tag;
    int16_t version;
  } cases[] = {{0x12345678u, 7}, {TZelLockFile::kTag, 6}};
  for (const Case& c : cases) {
    uint8_t header[30] = {};
    TKxMemory::WriteUInt32(header, 0, c.tag);
    TKxMemory::WriteInt16(header, 4, c.version);
    std::ofstream(Host("tab.zell"), std::ios::binary).write(reinterpret_cast<char*>(header), 30);
    TZelLockFile a(fs_);
    a.SetSessionId(1);
    try {
      a.LogIn(u"tab", 6, false);
      ADD_FAILURE() << "login accepted a foreign file";
    } catch (const EZelEngine& e) {
      EXPECT_EQ(e.Code(), 185);
      EXPECT_NE(e.Message().find(u"tab.zell"), String::npos);
    }
    EXPECT_FALSE(a.IsLoggedIn());
    EXPECT_EQ(ReadHost("tab.zell"), std::string(reinterpret_cast<char*>(header), 30));
  }
}

TEST_F(LockFileTest, AnEmptyFileLeftByACrashedCreatorIsTakenOver) {
  std::ofstream(Host("tab.zell"), std::ios::binary).flush();
  auto a = Session(1);
  EXPECT_EQ(Usage(*a).UserCount, 1);
}

TEST_F(LockFileTest, LoginStartsOverWhenItsFileWasDeletedUnderIt) {
  // The race this mirrors: the last session deletes the lock file after we
  // opened it and before we locked it, and a third session makes a new one.
  // Our handle then reaches a file nobody else will ever look at.
  class DeletingFileSystem : public TKxOSFileSystem {
   public:
    std::string victim;
    bool done = false;
    int32_t OpenFile(const String& Path, int32_t Mode) override {
      const int32_t h = TKxOSFileSystem::OpenFile(Path, Mode);
      if (h >= 0 && !done && HostPath(Path) == victim) {
        done = true;
        ::unlink(victim.c_str());
        std::ofstream(victim, std::ios::binary).flush();  // the newcomer's empty file
      }
      return h;
    }
  } racing;
  racing.SetBaseDirectory(os::Utf8ToString(dir_));
  racing.victim = Host("tab.zell");

  auto first = Session(1);  // makes the file that will be pulled away
  auto second = Session(2, &racing);
  ASSERT_TRUE(racing.done);
  // The first session is left alone in the unlinked file; the second found
  // the file the name reaches now, where a third session meets it.
  auto third = Session(3);
  EXPECT_EQ(Usage(*third).UserCount, 2);
  EXPECT_EQ(Usage(*first).UserCount, 1);
}

TEST_F(LockFileTest, TableLockGrants) {
  auto a = Session(1);
  auto b = Session(2);
  // Readers share.
  EXPECT_TRUE(a->LockTable(tltNone, tltRead, true));
  EXPECT_TRUE(b->LockTable(tltNone, tltRead, true));
  EXPECT_EQ(Usage(*a).ReadCount, 2);
  // Write from read with another reader present: refused; upgrade: granted
  // (the read lock turns into the upgrade lock); a second upgrade: refused.
  EXPECT_FALSE(a->LockTable(tltRead, tltWrite, true));
  EXPECT_TRUE(a->LockTable(tltRead, tltUpgrade, true));
  EXPECT_EQ(a->TableLock(), tltUpgrade);
  EXPECT_FALSE(b->LockTable(tltRead, tltUpgrade, true));
  TZelTableUsage usage = Usage(*a);
  EXPECT_EQ(usage.ReadCount, 1);
  EXPECT_EQ(usage.UpgradeCount, 1);
  EXPECT_EQ(usage.UserInfo[0].TableLock, 2);
  // Alone with its upgrade lock a session may write.
  b->UnlockTable(tltRead, tltNone);
  EXPECT_TRUE(a->LockTable(tltUpgrade, tltWrite, true));
  usage = Usage(*a);
  EXPECT_EQ(usage.WriteCount, 1);
  EXPECT_EQ(usage.UpgradeCount, 0);
  EXPECT_EQ(usage.UserInfo[0].TableLock, -1);
  EXPECT_FALSE(b->LockTable(tltNone, tltRead, true));
  EXPECT_FALSE(b->LockTable(tltNone, tltUpgrade, true));
  // Stepping down from write to read lets readers in, not writers.
  a->UnlockTable(tltWrite, tltRead);
  EXPECT_TRUE(b->LockTable(tltNone, tltRead, true));
  EXPECT_FALSE(b->LockTable(tltRead, tltWrite, true));
  // From read to write when alone.
  a->UnlockTable(tltRead, tltNone);
  EXPECT_TRUE(b->LockTable(tltRead, tltWrite, true));
  EXPECT_EQ(b->TableLock(), tltWrite);
  // Requests that make no sense are refused.
  EXPECT_FALSE(a->LockTable(tltWrite, tltUpgrade, true));
  EXPECT_FALSE(a->LockTable(tltNone, tltNone, true));
}

TEST_F(LockFileTest, ARefusedRequestThatWaitsGivesUpAndLeavesNoWaiterBehind) {
  SetZelLockWaitSettings({2, 5});
  auto a = Session(1);
  auto b = Session(2);
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
  EXPECT_FALSE(b->LockTable(tltNone, tltRead, false));
  const TZelTableUsage usage = Usage(*a);
  EXPECT_EQ(usage.WaitCount, 0);
  EXPECT_EQ(usage.WaitWriteCount, 0);
  EXPECT_EQ(b->TableLock(), tltNone);
}

TEST_F(LockFileTest, ReleasingAnUpgradeOrWriteLockCountsAChange) {
  auto a = Session(1);
  auto b = Session(2);
  EXPECT_FALSE(a->CheckUpdate());
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
  a->UnlockTable(tltWrite, tltNone);
  EXPECT_FALSE(a->CheckUpdate());  // its own change
  EXPECT_TRUE(b->CheckUpdate());
  EXPECT_EQ(b->GetTableChangeCount(), 1);
  b->SetSessionChangeCount(b->GetTableChangeCount());  // b reloaded
  EXPECT_FALSE(b->CheckUpdate());
  // A read lock changes nothing.
  ASSERT_TRUE(a->LockTable(tltNone, tltRead, true));
  a->UnlockTable(tltRead, tltNone);
  EXPECT_FALSE(b->CheckUpdate());
  // An upgrade that becomes a write lock counts once for the upgrade and
  // once for the write.
  ASSERT_TRUE(a->LockTable(tltNone, tltUpgrade, true));
  ASSERT_TRUE(a->LockTable(tltUpgrade, tltWrite, true));
  a->UnlockTable(tltWrite, tltNone);
  EXPECT_TRUE(b->CheckUpdate());
  EXPECT_EQ(b->GetTableChangeCount(), 3);
  EXPECT_EQ(Usage(*b).UpdateCount, 3);
}

// The change check reads the header alone: the own slot it leaves unread
// keeps every lock its session holds, whatever the others write between.
TEST_F(LockFileTest, TheChangeCheckLeavesTheSessionsOwnLocksAsTheyWere) {
  auto a = Session(1);
  auto b = Session(2);
  ASSERT_TRUE(a->LockTable(tltNone, tltRead, true));
  ASSERT_TRUE(a->LockRecord(5));
  EXPECT_FALSE(a->CheckUpdate());
  ASSERT_TRUE(b->LockRecord(6));
  EXPECT_FALSE(a->CheckUpdate());
  const TZelTableUsage usage = Usage(*b);
  ASSERT_EQ(usage.UserInfo.size(), 2u);
  EXPECT_EQ(usage.UserInfo[0].EditRecNo, 5);
  EXPECT_EQ(usage.UserInfo[0].TableLock, 1);
  EXPECT_EQ(a->GetLockedRecord(), 5);
  EXPECT_EQ(a->TableLock(), tltRead);
  EXPECT_FALSE(b->LockRecord(5));
  EXPECT_FALSE(b->LockTable(tltNone, tltWrite, false));
  a->UnlockRecord(5);
  a->UnlockTable(tltRead, tltNone);
  EXPECT_TRUE(b->LockRecord(5));
  ASSERT_TRUE(b->LockTable(tltNone, tltWrite, true));
  b->UnlockTable(tltWrite, tltNone);
  EXPECT_TRUE(a->CheckUpdate());
  EXPECT_FALSE(b->CheckUpdate());
}

TEST_F(LockFileTest, UnlockTableIfRequiredOnlyForWaiters) {
  auto a = Session(1);
  ASSERT_TRUE(a->LockTable(tltNone, tltRead, true));
  EXPECT_FALSE(a->UnlockTableIfRequired(tltRead, tltNone));
  EXPECT_EQ(a->TableLock(), tltRead);
  EXPECT_EQ(a->ReadLockWaiters(), 0);
}

TEST_F(LockFileTest, RecordLocks) {
  auto a = Session(1);
  auto b = Session(2);
  EXPECT_TRUE(a->LockRecord(5));
  EXPECT_EQ(a->GetLockedRecord(), 5);
  EXPECT_FALSE(b->LockRecord(5));
  EXPECT_TRUE(b->LockRecord(6));
  EXPECT_EQ(Usage(*a).UserInfo[1].EditRecNo, 6);
  // The record moved: the edit lock moves with it.
  a->SwitchRecordLock(6, 2);
  EXPECT_FALSE(a->LockRecord(2));
  EXPECT_TRUE(a->LockRecord(6));
  b->UnlockRecord(2);
  EXPECT_TRUE(a->LockRecord(2));
  // Another session's write lock keeps record locks out; one's own does not.
  a->UnlockRecord(2);
  ASSERT_TRUE(b->LockTable(tltNone, tltWrite, true));
  EXPECT_FALSE(a->LockRecord(9));
  EXPECT_TRUE(b->LockRecord(9));
}

TEST_F(LockFileTest, ExclusiveOnlyForTheOnlySession) {
  auto a = Session(1);
  {
    auto b = Session(2);
    EXPECT_FALSE(a->LockExclusive());
    // The mutex was given back: b works on.
    EXPECT_TRUE(b->LockTable(tltNone, tltRead, true));
  }
  ASSERT_TRUE(a->LockExclusive());
  // The mutex is held: nobody else can even look at the header.
  const int32_t probe = fs_.OpenFile(u"tab.zell", TZelLockFile::kShareMode);
  ASSERT_GE(probe, 0);
  EXPECT_TRUE(fs_.IsRangeLocked(probe, 0, 4));
  EXPECT_TRUE(a->LockTable(tltNone, tltWrite, true));  // nested use is fine
  a->UnlockExclusive();
  EXPECT_FALSE(fs_.IsRangeLocked(probe, 0, 4));
  fs_.CloseFile(probe);
}

TEST_F(LockFileTest, IndexCountIsKeptInTheHeader) {
  auto a = Session(1);
  auto b = Session(2);
  a->WriteIndexCount(4);
  b->CheckUpdate();  // any operation reads the header afresh
  EXPECT_EQ(b->GetTableIndexCount(), 4);
  EXPECT_EQ(b->GetSessionCount(), 2);
  EXPECT_EQ(b->GetTableRecordCount(), 0);
}

TEST_F(LockFileTest, MovesAreSeenByTheOtherSessionsOnly) {
  auto a = Session(1);
  a->AddRecordMove(10, 3);
  auto b = Session(2);  // logs in after the first move
  a->AddRecordMove(12, 4);
  int32_t from = 0, to = 0;
  EXPECT_FALSE(a->ReadRecordMove(from, to));
  ASSERT_TRUE(b->ReadRecordMove(from, to));
  EXPECT_EQ(from, 12);
  EXPECT_EQ(to, 4);
  EXPECT_FALSE(b->ReadRecordMove(from, to));
  // The file holds (to, from) pairs.
  const std::string bytes = ReadHost("tab.zelv");
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(TKxMemory::ReadInt32(bytes.data(), 0), 3);
  EXPECT_EQ(TKxMemory::ReadInt32(bytes.data(), 4), 10);
}

TEST_F(LockFileTest, APartialMoveIsNeitherReadNorBuiltUpon) {
  auto a = Session(1);
  auto b = Session(2);
  // A crash in the middle of an append left 3 bytes.
  std::ofstream(Host("tab.zelv"), std::ios::binary | std::ios::app).write("\1\2\3", 3);
  int32_t from = 0, to = 0;
  EXPECT_FALSE(b->ReadRecordMove(from, to));
  a->AddRecordMove(7, 2);
  ASSERT_TRUE(b->ReadRecordMove(from, to));
  EXPECT_EQ(from, 7);
  EXPECT_EQ(to, 2);
  EXPECT_EQ(ReadHost("tab.zelv").size(), 8u);
}

TEST_F(LockFileTest, ASessionLoggingInAfterAPartialMoveReadsTheNextMovesWhole) {
  auto a = Session(1);
  // A crash in the middle of an append left 3 bytes before b logs in.
  std::ofstream(Host("tab.zelv"), std::ios::binary | std::ios::app).write("\1\2\3", 3);
  auto b = Session(2);
  a->AddRecordMove(7, 2);
  a->AddRecordMove(9, 4);
  int32_t from = 0, to = 0;
  ASSERT_TRUE(b->ReadRecordMove(from, to));
  EXPECT_EQ(from, 7);
  EXPECT_EQ(to, 2);
  ASSERT_TRUE(b->ReadRecordMove(from, to));
  EXPECT_EQ(from, 9);
  EXPECT_EQ(to, 4);
  EXPECT_FALSE(b->ReadRecordMove(from, to));
}

// Under the write lock the moves wait in memory; however the lock ends, the
// next session reads every one of them, in order, and a later write lock
// appends behind them. However many there are, none goes out on the way: a
// move on file before the pages that made them would outlive a kill
// between the two.
TEST_F(LockFileTest, MovesMadeUnderTheWriteLockAreAllThereWhenItEnds) {
  struct Case {
    const char* Name;
    std::function<void(std::unique_ptr<TZelLockFile>&)> End;
  };
  const Case cases[] = {
      {"unlocked", [](auto& a) { a->UnlockTable(tltWrite, tltNone); }},
      {"stepped down to read", [](auto& a) { a->UnlockTable(tltWrite, tltRead); }},
      {"written while held", [](auto& a) { a->WritePendingMoves(); }},
      {"logged out", [](auto& a) { a.reset(); }},
  };
  constexpr int32_t kMoves = 9000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(Host("tab.zelv"));
    auto a = Session(1);
    auto b = Session(2);
    // A crash in the middle of an append left 3 bytes: the first move goes
    // over them.
    std::ofstream(Host("tab.zelv"), std::ios::binary | std::ios::app).write("\1\2\3", 3);
    ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
    for (int32_t i = 0; i < kMoves; ++i) a->AddRecordMove(2 * kMoves - i, i + 1);
    EXPECT_EQ(ReadHost("tab.zelv").size(), size_t(3));
    c.End(a);
    int32_t from = 0, to = 0;
    for (int32_t i = 0; i < kMoves; ++i) {
      ASSERT_TRUE(b->ReadRecordMove(from, to)) << i;
      ASSERT_EQ(from, 2 * kMoves - i);
      ASSERT_EQ(to, i + 1);
    }
    EXPECT_FALSE(b->ReadRecordMove(from, to));
    EXPECT_EQ(ReadHost("tab.zelv").size(), size_t(kMoves) * 8);
    if (!a) a = Session(1);
    if (a->TableLock() == tltRead) a->UnlockTable(tltRead, tltNone);
    if (a->TableLock() == tltNone) ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
    a->AddRecordMove(40, 7);
    a->UnlockTable(tltWrite, tltNone);
    ASSERT_TRUE(b->ReadRecordMove(from, to));
    EXPECT_EQ(from, 40);
    EXPECT_EQ(to, 7);
    EXPECT_FALSE(b->ReadRecordMove(from, to));
    EXPECT_FALSE(a->ReadRecordMove(from, to));
  }
}

// A move write that fails (here after a part of it) is raised and keeps the
// write lock, so nobody reads a move file that lacks moves; the moves stay
// in memory and the next release writes them all at the same place.
TEST_F(LockFileTest, AFailedMoveWriteKeepsTheLockAndTheMovesForTheNextTry) {
  FailingWrites host;
  host.SetBaseDirectory(os::Utf8ToString(dir_));
  host.file = Host("tab.zelv");
  host.Lands = 12;
  auto a = Session(1, &host);
  auto b = Session(2);
  ASSERT_GE(host.handle, 0);
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
  for (int32_t i = 1; i <= 3; ++i) a->AddRecordMove(10 + i, i);
  host.fail = true;
  EXPECT_THROW(a->UnlockTable(tltWrite, tltNone), EZelEngine);
  EXPECT_EQ(a->TableLock(), tltWrite);
  EXPECT_FALSE(b->LockTable(tltNone, tltRead, true));
  host.fail = false;
  a->UnlockTable(tltWrite, tltNone);
  int32_t from = 0, to = 0;
  for (int32_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(b->ReadRecordMove(from, to)) << i;
    EXPECT_EQ(from, 10 + i);
    EXPECT_EQ(to, i);
  }
  EXPECT_FALSE(b->ReadRecordMove(from, to));
  EXPECT_EQ(ReadHost("tab.zelv").size(), size_t(3 * 8));
}

// A release whose entry cannot be written after its header was: the
// session keeps the write lock (the table tries the release again), so the
// header must go on counting it. Left free, another session would write
// beside it, and the retried release would then free that session's lock.
TEST_F(LockFileTest, AReleaseWhoseEntryCannotBeWrittenKeepsTheLockCounted) {
  FailingWrites host;
  host.SetBaseDirectory(os::Utf8ToString(dir_));
  host.file = Host("tab.zell");
  host.FailFrom = 30;  // the header is written, the session entries are not
  auto b = Session(2);  // the file exists: the failing session opens it
  auto a = Session(1, &host);
  auto c = Session(3);
  ASSERT_GE(host.handle, 0);
  ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
  host.fail = true;
  EXPECT_THROW(a->UnlockTable(tltWrite, tltNone), EZelEngine);
  EXPECT_EQ(a->TableLock(), tltWrite);
  EXPECT_FALSE(b->LockTable(tltNone, tltWrite, true));
  EXPECT_FALSE(b->LockTable(tltNone, tltRead, true));
  host.fail = false;
  a->UnlockTable(tltWrite, tltNone);
  EXPECT_EQ(a->TableLock(), tltNone);
  EXPECT_TRUE(b->CheckUpdate());
  // The lock is free once, and held by one writer at a time.
  ASSERT_TRUE(b->LockTable(tltNone, tltWrite, true));
  EXPECT_FALSE(c->LockTable(tltNone, tltWrite, true));
  EXPECT_FALSE(c->LockTable(tltNone, tltRead, true));
  EXPECT_EQ(Usage(*c).WriteCount, 1);
  b->UnlockTable(tltWrite, tltNone);
}

// A grant whose header cannot be written after the session's entry was:
// the request fails with the write error and the session holds what it
// held. Its entry must say so too, or the next sweep counts the lock it
// names, and every later writer (the session itself among them) waits for
// a lock nobody holds.
TEST_F(LockFileTest, AGrantWhoseHeaderCannotBeWrittenLeavesTheLockAsItWas) {
  struct Case {
    TZelTableLockType from, to;
  } cases[] = {{tltNone, tltRead},  {tltNone, tltUpgrade}, {tltNone, tltWrite},
               {tltRead, tltWrite}, {tltUpgrade, tltWrite}};
  const auto code = [](TZelTableLockType lock) { return lock == tltWrite ? -1 : int32_t(lock); };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.from) << " to " << int(c.to));
    FailingWrites host;
    host.SetBaseDirectory(os::Utf8ToString(dir_));
    host.file = Host("tab.zell");
    host.FailTo = TZelLockFile::kHeaderSize;  // the header only
    auto b = Session(2);  // the file exists: the failing session opens it
    auto a = Session(1, &host);
    ASSERT_GE(host.handle, 0);
    if (c.from != tltNone) ASSERT_TRUE(a->LockTable(tltNone, c.from, true));
    const int64_t seen = a->SessionChangeCount();
    host.fail = true;
    EXPECT_THROW(a->LockTable(c.from, c.to, true), EZelEngine);
    host.fail = false;
    EXPECT_EQ(a->TableLock(), c.from);
    EXPECT_EQ(a->SessionChangeCount(), seen);  // nothing was released
    // Another session's sweep counts the entries.
    EXPECT_FALSE(b->LockExclusive());
    const TZelTableUsage usage = Usage(*b);
    EXPECT_EQ(usage.UserInfo[1].TableLock, code(c.from));
    EXPECT_EQ(usage.ReadCount, c.from == tltRead ? 1 : 0);
    EXPECT_EQ(usage.UpgradeCount, c.from == tltUpgrade ? 1 : 0);
    EXPECT_EQ(usage.WriteCount, 0);
    // The request goes through once the header can be written, and the
    // lock is held by one session at a time.
    ASSERT_TRUE(a->LockTable(c.from, c.to, true));
    EXPECT_FALSE(b->LockTable(tltNone, tltWrite, true));
    a->UnlockTable(c.to, tltNone);
    ASSERT_TRUE(b->LockTable(tltNone, tltWrite, true));
    b->UnlockTable(tltWrite, tltNone);
  }
}

// A slot written straight into the file, as a session of a process that
// died would have left it: nobody holds its liveness byte.
class LockFileFixtureTest : public LockFileTest {
 protected:
  void AddSlot(int32_t index, int64_t id, uint8_t tableLock, int32_t editRecNo) {
    uint8_t slot[55] = {};
    TKxMemory::WriteInt64(slot, 0, id);
    slot[49] = tableLock;
    TKxMemory::WriteInt32(slot, 51, editRecNo);
    WriteHostAt("tab.zell", 30 + index * 56, slot, sizeof slot);
    const uint8_t vital = 255;
    WriteHostAt("tab.zell", 30 + index * 56 + 55, &vital, 1);
  }
  void SetHeader(int16_t readLocks, int16_t writeLocks, int16_t items, int16_t sessions, int64_t changeCount = 0) {
    uint8_t b[30];
    const std::string bytes = ReadHost("tab.zell");
    std::copy(bytes.begin(), bytes.begin() + 30, b);
    TKxMemory::WriteInt64(b, 6, changeCount);
    TKxMemory::WriteInt16(b, 16, readLocks);
    TKxMemory::WriteInt16(b, 20, writeLocks);
    TKxMemory::WriteInt16(b, 26, items);
    TKxMemory::WriteInt16(b, 28, sessions);
    WriteHostAt("tab.zell", 0, b, 30);
  }
};

TEST_F(LockFileFixtureTest, ADeadWritersSlotIsSweptWhenTheWaitRunsOut) {
  SetZelLockWaitSettings({2, 3});
  auto a = Session(1);
  AddSlot(1, 77, tltWrite, 5);
  SetHeader(0, 1, 2, 2);
  int hijacks = 0;
  bool mutexFreeDuringHijack = false;
  a->SetOnHijack([&] {
    ++hijacks;
    // The table's recovery runs outside the mutex.
    const int32_t probe = fs_.OpenFile(u"tab.zell", TZelLockFile::kShareMode);
    mutexFreeDuringHijack = probe >= 0 && !fs_.IsRangeLocked(probe, 0, 4);
    fs_.CloseFile(probe);
  });
  EXPECT_FALSE(a->LockTable(tltNone, tltRead, true));  // immediate: no sweep
  EXPECT_TRUE(a->LockTable(tltNone, tltRead, false));
  EXPECT_EQ(hijacks, 1);
  EXPECT_TRUE(mutexFreeDuringHijack);
  const TZelTableUsage usage = Usage(*a);
  EXPECT_EQ(usage.WriteCount, 0);
  EXPECT_EQ(usage.ReadCount, 1);
  EXPECT_EQ(usage.UserCount, 1);
  EXPECT_FALSE(usage.UserInfo[1].InUse);
  EXPECT_EQ(usage.UserInfo[1].EditRecNo, 0);
}

// A writer that died inside the release of its write lock, or inside a
// logout that gave one up, left the header and its entry each as it got to
// them. Whichever of the two it wrote, the lock comes free to the others
// and tells them the table changed: the writer's pages were in the files.
TEST_F(LockFileFixtureTest, AWriterDeadInsideItsReleaseLeavesAChangeForTheOthers) {
  SetZelLockWaitSettings({2, 3});
  struct Case {
    const char* name;
    int64_t id;  // the dead writer's entry: 0 once freed
    uint8_t entryLock;
    int16_t headerWriteLocks;
    int64_t headerChangeCount;
  } cases[] = {
      {"the header written, the entry not", 77, tltWrite, 0, 1},
      {"the entry written, the header not", 77, tltNone, 1, 0},
      {"a logout's entry freed, the header not", 0, tltNone, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = Session(1);
    AddSlot(1, c.id, c.entryLock, 0);
    SetHeader(0, c.headerWriteLocks, 2, 2, c.headerChangeCount);
    ASSERT_TRUE(a->LockTable(tltNone, tltRead, false));
    EXPECT_TRUE(a->CheckUpdate());
    a->SetSessionChangeCount(a->GetTableChangeCount());  // a reloaded
    a->UnlockTable(tltRead, tltNone);
    // Swept, the file counts the live sessions' locks only, and the dead
    // writer's lock, released once, asks for no second reload.
    ASSERT_TRUE(a->LockExclusive());
    a->UnlockExclusive();
    const TZelTableUsage usage = Usage(*a);
    EXPECT_EQ(usage.WriteCount, 0);
    EXPECT_EQ(usage.UserCount, 1);
    EXPECT_FALSE(a->CheckUpdate());
    a->LogOut();
    EXPECT_FALSE(HostExists("tab.zell"));
  }
}

// A change of the session's own lock whose write fails, at every write it
// makes: once (the session puts back what it held at once) or from then on
// (it cannot: what it believes it holds must still be counted, and its
// next call sets the file right). Afterwards a sweep of the entries finds
// what the session believes, nobody counted as waiting, and the change of
// a dead writer the wait swept away still to be reloaded.
TEST_F(LockFileFixtureTest, AnOwnLockChangeWhoseWriteFailsLeavesTheFileSayingWhatTheSessionHolds) {
  SetZelLockWaitSettings({2, 3});
  struct Case {
    const char* name;
    TZelTableLockType dead;  // a dead session's lock in the way, and swept
    TZelTableLockType from, to;
    bool release;
  } cases[] = {
      {"a wait for the write lock that sweeps a dead writer", tltWrite, tltNone, tltWrite, false},
      {"a wait for the read lock that sweeps a dead writer", tltWrite, tltNone, tltRead, false},
      // The lock held before the wait is given up only with the grant.
      {"an upgrade lock raised to write after a wait for a dead reader", tltRead, tltUpgrade, tltWrite, false},
      {"a read lock raised to write after a wait for a dead reader", tltRead, tltRead, tltWrite, false},
      {"the release of the write lock", tltNone, tltWrite, tltNone, true},
      {"a write lock lowered to read", tltNone, tltWrite, tltRead, true},
  };
  const auto code = [](TZelTableLockType lock) { return lock == tltWrite ? -1 : int32_t(lock); };
  for (const Case& c : cases) {
    for (const bool once : {true, false}) {
      for (int32_t passes = 0;; ++passes) {
        SCOPED_TRACE(testing::Message() << c.name << (once ? ", failing once" : ", failing from then on")
                                        << " after " << passes << " writes");
        FailingWrites host;
        host.SetBaseDirectory(os::Utf8ToString(dir_));
        host.file = Host("tab.zell");
        auto b = Session(2);  // slot 0; the file exists: the failing session opens it
        auto a = Session(1, &host);  // slot 1
        ASSERT_GE(host.handle, 0);
        if (c.from != tltNone) ASSERT_TRUE(a->LockTable(tltNone, c.from, true));
        const bool deadWriter = c.dead == tltWrite;
        if (deadWriter) {
          AddSlot(2, 77, tltWrite, 0);
          SetHeader(0, 1, 3, 3);
        } else if (c.dead == tltRead) {
          AddSlot(2, 77, tltRead, 0);
          SetHeader(c.from == tltRead ? 2 : 1, 0, 3, 3);
        }
        host.Passes = passes;
        host.Failures = once ? 1 : -1;
        host.fail = true;
        try {
          if (c.release)
            a->UnlockTable(c.from, c.to);
          else
            a->LockTable(c.from, c.to, false);
        } catch (const EZelEngine&) {
        }
        host.fail = false;
        const bool failed = host.failed > 0;
        const TZelTableLockType held = a->TableLock();
        EXPECT_TRUE(held == c.from || held == c.to) << int(held);
        // What the session believes it holds keeps everybody else out.
        const TZelTableUsage counted = Usage(*b);
        if (held == tltWrite) EXPECT_EQ(counted.WriteCount, 1);
        if (held == tltRead) EXPECT_GE(counted.ReadCount, 1);
        if (held == tltUpgrade) EXPECT_EQ(counted.UpgradeCount, 1);
        if (!once) a->CheckUpdate();  // its next call
        EXPECT_FALSE(b->LockExclusive());  // sweeps
        const TZelTableUsage usage = Usage(*b);
        EXPECT_EQ(usage.UserInfo[1].TableLock, code(held));
        EXPECT_EQ(usage.WriteCount, held == tltWrite ? 1 : 0);
        EXPECT_EQ(usage.ReadCount, held == tltRead ? 1 : 0);
        EXPECT_EQ(usage.UpgradeCount, held == tltUpgrade ? 1 : 0);
        EXPECT_EQ(usage.WaitCount, 0);
        EXPECT_EQ(usage.WaitWriteCount, 0);
        EXPECT_EQ(usage.UserCount, 2);
        if (deadWriter) EXPECT_TRUE(a->CheckUpdate());
        // From here on the lock is the one session's at a time.
        if (held != tltNone) a->UnlockTable(held, tltNone);
        ASSERT_TRUE(a->LockTable(tltNone, tltWrite, true));
        EXPECT_FALSE(b->LockTable(tltNone, tltRead, true));
        a->UnlockTable(tltWrite, tltNone);
        ASSERT_TRUE(b->LockTable(tltNone, tltWrite, true));
        b->UnlockTable(tltWrite, tltNone);
        if (!failed) break;
      }
    }
  }
}

TEST_F(LockFileFixtureTest, ADeadEditorsRecordIsFreedAfterTwoTries) {
  auto a = Session(1);
  AddSlot(1, 77, tltNone, 5);
  SetHeader(0, 0, 2, 2);
  EXPECT_TRUE(a->LockRecord(5));
  EXPECT_EQ(Usage(*a).UserCount, 1);
}

TEST_F(LockFileFixtureTest, InconsistentLiveLocksAreANetworkError) {
  SetZelLockWaitSettings({2, 2});
  auto a = Session(1);
  // Two live sessions (their liveness bytes held here) that claim a read
  // and a write lock at once.
  AddSlot(1, 77, tltWrite, 0);
  AddSlot(2, 78, tltRead, 0);
  SetHeader(1, 1, 3, 3);
  const int32_t holder = fs_.OpenFile(u"tab.zell", TZelLockFile::kShareMode);
  ASSERT_GE(holder, 0);
  ASSERT_NE(fs_.LockFile(holder, true, 30 + 56 + 55, 30 + 56 + 56), 0);
  ASSERT_NE(fs_.LockFile(holder, true, 30 + 112 + 55, 30 + 112 + 56), 0);
  try {
    a->LockTable(tltNone, tltRead, false);
    ADD_FAILURE() << "no error";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 109);
  }
  // The mutex was given back and the request no longer counts as waiting.
  const TZelTableUsage usage = Usage(*a);
  EXPECT_EQ(usage.WaitCount, 0);
  EXPECT_EQ(usage.UserInfo[0].TableLock, 0);
  EXPECT_FALSE(a->LockExclusive());  // the sweep fails again: false, not raised
  fs_.CloseFile(holder);
}

TEST_F(LockFileFixtureTest, AFileCutInsideASlotKeepsTheWholeSlots) {
  auto a = Session(1);
  SetHeader(0, 0, 3, 1);  // claims three slots; the file holds one
  std::ofstream(Host("tab.zell"), std::ios::binary | std::ios::app).write("\0\0\0\0\0", 5);
  ASSERT_TRUE(a->LockExclusive());
  a->UnlockExclusive();
  EXPECT_EQ(Usage(*a).ItemCount, 1);
  EXPECT_EQ(ReadHost("tab.zell").size(), 30u + 56u);
}

// ---------------------------------------------------------------------------
// Several processes

class LockFileProcessTest : public LockFileTest {
 protected:
  // A session of a child process, on a file system of its own.
  std::unique_ptr<TZelLockFile> ChildSession(TKxOSFileSystem& fileSystem, int64_t id) {
    fileSystem.SetBaseDirectory(os::Utf8ToString(dir_));
    return Session(id, &fileSystem);
  }
};

TEST_F(LockFileProcessTest, TwoProcessesReadTogether) {
  auto a = Session(1);
  ASSERT_TRUE(a->LockTable(tltNone, tltRead, true));
  Child child([&](Channel& parent) {
    TKxOSFileSystem fileSystem;
    auto b = ChildSession(fileSystem, 2);
    if (!b->LockTable(tltNone, tltRead, true)) return 1;
    parent.Send('r');
    return parent.Receive() == 'q' ? 0 : 2;
  });
  ASSERT_EQ(child.Receive(), 'r');
  const TZelTableUsage usage = Usage(*a);
  EXPECT_EQ(usage.ReadCount, 2);
  EXPECT_EQ(usage.UserCount, 2);
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
  // The child logged out: its read lock went with it.
  EXPECT_EQ(Usage(*a).ReadCount, 1);
}

TEST_F(LockFileProcessTest, AWriterWaitsForReadersAndKeepsNewReadersOut) {
  // The writer must not give up while the test takes its steps.
  SetZelLockWaitSettings({2, 5000});
  auto reader = Session(1);
  auto latecomer = Session(3);
  ASSERT_TRUE(reader->LockTable(tltNone, tltRead, true));
  Child writer([&](Channel& parent) {
    TKxOSFileSystem fileSystem;
    auto w = ChildSession(fileSystem, 2);
    parent.Send('l');
    if (!w->LockTable(tltNone, tltWrite, false)) return 1;
    parent.Send('w');
    if (parent.Receive() != 'q') return 2;
    w->UnlockTable(tltWrite, tltNone);
    return 0;
  });
  ASSERT_EQ(writer.Receive(), 'l');
  ASSERT_TRUE(zeltest::Eventually([&] { return Usage(*reader).WaitWriteCount == 1; }));
  TZelTableUsage usage = Usage(*reader);
  EXPECT_EQ(usage.WaitCount, 1);
  EXPECT_EQ(usage.UserInfo[2].SessionName, u"S2");  // the writer's slot
  // A new reader is turned away while the writer waits...
  EXPECT_FALSE(latecomer->LockTable(tltNone, tltRead, true));
  // ...and the writer gets in as soon as the reader leaves.
  reader->UnlockTable(tltRead, tltNone);
  ASSERT_EQ(writer.Receive(), 'w');
  usage = Usage(*reader);
  EXPECT_EQ(usage.WriteCount, 1);
  EXPECT_EQ(usage.WaitCount, 0);
  EXPECT_EQ(usage.WaitWriteCount, 0);
  EXPECT_FALSE(latecomer->LockTable(tltNone, tltRead, true));
  writer.Send('q');
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_TRUE(latecomer->LockTable(tltNone, tltRead, true));
  EXPECT_TRUE(latecomer->CheckUpdate());  // the writer's release counted
}

TEST_F(LockFileProcessTest, AKilledProcessIsSweptAndItsLocksFreed) {
  SetZelLockWaitSettings({2, 5});
  auto a = Session(1);
  int hijacks = 0;
  a->SetOnHijack([&] { ++hijacks; });
  Child doomed([&](Channel& parent) {
    TKxOSFileSystem fileSystem;
    auto d = ChildSession(fileSystem, 2);
    if (!d->LockTable(tltNone, tltWrite, true) || !d->LockRecord(7)) return 1;
    parent.Send('w');
    parent.Receive();  // held here until killed
    return 0;
  });
  ASSERT_EQ(doomed.Receive(), 'w');
  EXPECT_FALSE(a->LockTable(tltNone, tltRead, true));
  doomed.Kill();
  EXPECT_EQ(Usage(*a).UserCount, 2);  // nobody has swept yet
  EXPECT_TRUE(a->LockTable(tltNone, tltRead, false));
  EXPECT_EQ(hijacks, 1);
  EXPECT_TRUE(a->LockRecord(7));
  const TZelTableUsage usage = Usage(*a);
  EXPECT_EQ(usage.UserCount, 1);
  EXPECT_EQ(usage.WriteCount, 0);
  EXPECT_EQ(usage.ReadCount, 1);
  EXPECT_FALSE(usage.UserInfo[1].InUse);
  // The dead session's slot is reused.
  auto b = Session(3);
  EXPECT_EQ(Usage(*b).ItemCount, 2);
}

// A waiter that stops waiting, granted or not, killed at any write that
// stopping makes: nobody is kept waiting by the wait of a dead session or
// by a lock it never got (the sweep would free them, but only once a wait
// ran out). Killed before any of them, it died waiting, which is the
// sweep's to clear. Set ZEL_LOCK_KILL_LOOPS to a number to run the loop
// that many times.
TEST_F(LockFileProcessTest, AWaiterKilledWhileItStopsWaitingKeepsNobodyWaiting) {
  const char* loops = std::getenv("ZEL_LOCK_KILL_LOOPS");
  const int rounds = loops ? std::max(1, std::atoi(loops)) : 1;
  constexpr int kStartWrites = 2;  // the entry names the wait, the header counts it
  for (const bool granted : {true, false}) {
    for (int round = 0; round < rounds; ++round) {
      for (int killAt = kStartWrites + 2;; ++killAt) {
        SCOPED_TRACE(testing::Message() << (granted ? "granted" : "given up") << ", killed at write " << killAt);
        ASSERT_LT(killAt, 20) << "the wait never ended";
        auto reader = Session(1);
        auto latecomer = Session(3);
        ASSERT_TRUE(reader->LockTable(tltNone, tltRead, true));
        Child waiter([&](Channel&) {
          // Granted: it waits until the reader leaves; else it gives up.
          SetZelLockWaitSettings({2, granted ? 5000 : 3});
          killtest::KillingFileSystem fileSystem(dir_);
          auto w = Session(2, &fileSystem);
          fileSystem.killAtWrite = fileSystem.writes + killAt;
          const bool got = w->LockTable(tltNone, tltWrite, false);
          fileSystem.killAtWrite = 0;
          if (got != granted) return 1;
          if (got) w->UnlockTable(tltWrite, tltNone);
          return 20;
        });
        if (granted) {
          ASSERT_TRUE(zeltest::Eventually([&] { return Usage(*reader).WaitWriteCount == 1; }));
          reader->UnlockTable(tltRead, tltNone);
        }
        const int exit = waiter.Wait();
        ASSERT_TRUE(exit == 20 || exit == -1) << exit;
        if (!granted) reader->UnlockTable(tltRead, tltNone);
        EXPECT_TRUE(latecomer->LockTable(tltNone, tltRead, true));
        latecomer->UnlockTable(tltRead, tltNone);
        EXPECT_TRUE(latecomer->LockTable(tltNone, tltWrite, true));
        latecomer->UnlockTable(tltWrite, tltNone);
        if (exit == 20) break;
      }
    }
  }
}

TEST_F(LockFileProcessTest, AChangeInOneProcessIsSeenInTheOther) {
  auto a = Session(1);
  EXPECT_FALSE(a->CheckUpdate());
  Child changer([&](Channel& parent) {
    TKxOSFileSystem fileSystem;
    auto c = ChildSession(fileSystem, 2);
    if (!c->LockTable(tltNone, tltWrite, true)) return 1;
    c->UnlockTable(tltWrite, tltNone);
    if (c->CheckUpdate()) return 2;  // its own change
    parent.Send('c');
    return parent.Receive() == 'q' ? 0 : 3;
  });
  ASSERT_EQ(changer.Receive(), 'c');
  EXPECT_TRUE(a->CheckUpdate());
  EXPECT_EQ(a->GetTableChangeCount(), 1);
  changer.Send('q');
  EXPECT_EQ(changer.Wait(), 0);
}

TEST_F(LockFileProcessTest, ProcessesThatLogInAndOutAtOnceKeepEverySlot) {
  // Each round starts without a lock file, so all children race to create
  // it, and ends with all of them logging out at once, racing to delete it.
  constexpr int kChildren = 4;
  constexpr int kRounds = 4;
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(std::make_unique<Child>([&, i](Channel& parent) {
      TKxOSFileSystem fileSystem;
      fileSystem.SetBaseDirectory(os::Utf8ToString(dir_));
      for (int round = 0; round < kRounds; ++round) {
        if (parent.Receive() != 'g') return 1;
        TZelLockFile file(fileSystem);
        file.SetSessionId(100 + i);
        file.LogIn(u"tab", 6, false);
        parent.Send('l');
        if (parent.Receive() != 'o') return 2;
        file.LogOut();
        parent.Send('o');
      }
      return 0;
    }));
  }
  for (int round = 0; round < kRounds; ++round) {
    for (auto& c : children) c->Send('g');
    for (auto& c : children) ASSERT_EQ(c->Receive(), 'l');
    {
      auto observer = Session(1);
      EXPECT_EQ(Usage(*observer).UserCount, kChildren + 1) << "round " << round;
    }
    for (auto& c : children) c->Send('o');
    for (auto& c : children) ASSERT_EQ(c->Receive(), 'o');
  }
  for (auto& c : children) EXPECT_EQ(c->Wait(), 0);
}

}  // namespace
