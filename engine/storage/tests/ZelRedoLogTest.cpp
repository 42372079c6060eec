#include "engine/storage/files/ZelRedoLog.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/files/KxCrypt.h"
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/testsupport/ZelTestSupport.h"
#include "platform/os/OsTempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kRecordSize = 12;

// One action as the reader hands it back.
struct Action {
  TZelTableActionKind kind;
  int32_t recordNo;
  std::string image;  // the before-image, empty for an insert
  TZelBlobDataList blobs;
};

class RedoLogTest : public zeltest::EngineTest {
 protected:
  void SetUp() override {
    zeltest::EngineTest::SetUp();
    fs_.SetBaseDirectory(os::Utf8ToString(dir_));
  }

  std::unique_ptr<TZelRedoLog> Log() { return std::make_unique<TZelRedoLog>(fs_, kRecordSize, false, 6, u"tab.zelt"); }

  static std::string Image(char c) { return std::string(kRecordSize, c); }

  static TZelBlobData Blob(int32_t fieldNo, AnsiString ansi, String wide = u"") {
    TZelBlobData b;
    b.FieldNo = fieldNo;
    b.AnsiData = std::move(ansi);
    b.WideData = std::move(wide);
    return b;
  }

  // Every action left in the log, newest first.
  static std::vector<Action> ReadAll(TZelRedoLog& log) {
    std::vector<Action> actions;
    while (log.ReadPriorAction()) {
      Action a{log.LastActionKind(), log.LastActionRecordNo(), "", {}};
      if (a.kind != takInsert) {
        a.image.assign(reinterpret_cast<const char*>(log.LastActionRecBuffer()), kRecordSize);
        a.blobs = log.LastActionBlobs();
      }
      actions.push_back(a);
    }
    return actions;
  }

  std::string Host(const std::string& name) const { return dir_ + "/" + name; }
  std::string ReadHost(const std::string& name) const {
    std::ifstream in(Host(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void WriteHost(const std::string& name, const std::string& bytes) {
    std::ofstream(Host(name), std::ios::binary | std::ios::trunc) << bytes;
  }

  os::ScopedTempDir tmp_{"zelredo"};
  const std::string dir_ = tmp_.Path();
  TKxOSFileSystem fs_;
};

TEST_F(RedoLogTest, FileNamesByLevelAndKind) {
  EXPECT_EQ(TZelRedoLog::LogFileName(u"d/tab.zelt", 6, false), u"d/tab.zelr");
  EXPECT_EQ(TZelRedoLog::LogFileName(u"d/tab.rel", 2, true), u"d/tab.rtr");
  EXPECT_EQ(TZelRedoLog::LogFileName(u"d/tab.dat", 2, false), u"d/tab.tra");
  EXPECT_EQ(TZelRedoLog::LogFileName(u"d/tab", 0, false), u"d/tab.tra");
}

TEST_F(RedoLogTest, ANewLogHasOnlyItsHeader) {
  auto log = Log();
  ASSERT_EQ(log->NewFile(), 0);
  EXPECT_FALSE(log->ReadPriorAction());
  log->Close();
  const std::string bytes = ReadHost("tab.zelr");
  ASSERT_EQ(bytes.size(), 8u);
  EXPECT_EQ(TKxMemory::ReadUInt32(bytes.data(), 0), TZelRedoLog::kMagic);
  EXPECT_EQ(TKxMemory::ReadInt32(bytes.data(), 4), 0);
}

TEST_F(RedoLogTest, ActionsComeBackNewestFirst) {
  auto log = Log();
  ASSERT_EQ(log->NewFile(), 0);
  const std::string one = Image('a'), two = Image('b');
  ASSERT_EQ(log->LogInsert(1), 0);
  ASSERT_EQ(log->LogUpdate(1, one.data(), {}), 0);
  ASSERT_EQ(log->LogDelete(2, two.data(), {}), 0);
  // Read back in this session, and again after opening the file afresh.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      log = Log();
      ASSERT_EQ(log->Open(), 0);
    }
    const std::vector<Action> actions = ReadAll(*log);
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0].kind, takDelete);
    EXPECT_EQ(actions[0].recordNo, 2);
    EXPECT_EQ(actions[0].image, two);
    EXPECT_EQ(actions[1].kind, takUpdate);
    EXPECT_EQ(actions[1].recordNo, 1);
    EXPECT_EQ(actions[1].image, one);
    EXPECT_EQ(actions[2].kind, takInsert);
    EXPECT_EQ(actions[2].recordNo, 1);
  }
  // The layout: header, then 9 + (9 + 12) + (9 + 12) bytes.
  log->Close();
  const std::string bytes = ReadHost("tab.zelr");
  ASSERT_EQ(bytes.size(), 8u + 9 + 21 + 21);
  EXPECT_EQ(bytes[8], 0);
  EXPECT_EQ(TKxMemory::ReadInt32(bytes.data(), 9), 1);
  EXPECT_EQ(TKxMemory::ReadInt32(bytes.data(), 13), 5);
  EXPECT_EQ(bytes[17], 1);
  EXPECT_EQ(TKxMemory::ReadInt32(bytes.data(), 17 + 5 + kRecordSize), 5 + kRecordSize);
}

TEST_F(RedoLogTest, ValuesComeBackWithTheirAction) {
  auto log = Log();
  ASSERT_EQ(log->NewFile(), 0);
  const std::string image = Image('u');
  const TZelBlobDataList blobs = {Blob(3, "memo text"), Blob(0, "unused entry"), Blob(1, "", u"wide \u0151"),
                                  Blob(5, "")};
  ASSERT_EQ(log->LogUpdate(4, image.data(), blobs), 0);
  log = Log();
  ASSERT_EQ(log->Open(), 0);
  ASSERT_TRUE(log->ReadPriorAction());
  EXPECT_EQ(log->LastActionKind(), takUpdate);
  EXPECT_EQ(log->LastActionRecordNo(), 4);
  const TZelBlobDataList& read = log->LastActionBlobs();
  ASSERT_EQ(read.size(), 5u);
  EXPECT_EQ(read[0].FieldNo, 1);
  EXPECT_EQ(read[0].WideData, u"wide \u0151");
  EXPECT_EQ(read[1].FieldNo, 0);
  EXPECT_EQ(read[2].FieldNo, 3);
  EXPECT_EQ(read[2].AnsiData, "memo text");
  EXPECT_EQ(read[4].FieldNo, 5);
  EXPECT_EQ(read[4].AnsiData, "");
  EXPECT_FALSE(log->ReadPriorAction());
  log->Close();
  // An empty value is an Ansi entry of length 5; wide text takes 2 bytes a
  // character.
  const std::string bytes = ReadHost("tab.zelr");
  const size_t last = bytes.size() - 9;
  EXPECT_EQ(bytes[last], 3);
  EXPECT_EQ(TKxMemory::ReadInt32(bytes.data(), last + 1), 5);
  EXPECT_EQ(TKxMemory::ReadInt32(bytes.data(), last + 5), 5);
  const size_t wide = last - (9 + 12);
  EXPECT_EQ(bytes[wide], 4);
  EXPECT_EQ(TKxMemory::ReadInt32(bytes.data(), wide + 5 + 12), 5 + 12);
}

TEST_F(RedoLogTest, OpenRefusesWhatIsNoLog) {
  auto log = Log();
  EXPECT_LT(log->Open(), 0);  // missing
  EXPECT_FALSE(log->HeaderMissing());
  // A file shorter than the header never held an action: nothing to undo.
  const struct {
    std::string bytes;
    bool headerMissing;
  } cases[] = {
      {"not a rollback log", false},
      {"", true},
      {"\xB0", true},
      {std::string("\xB0\xC0\xD0\xE0\0\0\0", 7), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    log->Close();
    WriteHost("tab.zelr", c.bytes);
    EXPECT_EQ(log->Open(), -1);
    EXPECT_EQ(log->HeaderMissing(), c.headerMissing);
  }
}

// Kept between transactions, a log is emptied (not cut to its header, which
// would call for an index rebuild after a crash) and started again in place.
TEST_F(RedoLogTest, AClearedLogHoldsNothingAndRestartsAsANewOne) {
  auto log = Log();
  ASSERT_EQ(log->NewFile(), 0);
  ASSERT_EQ(log->LogInsert(1), 0);
  ASSERT_EQ(log->LogUpdate(2, Image('a').data(), {}), 0);
  ASSERT_EQ(log->Clear(), 0);
  EXPECT_EQ(ReadHost("tab.zelr").size(), 0u);
  EXPECT_FALSE(log->ReadPriorAction());
  // Still held: nobody else opens it meanwhile.
  auto other = Log();
  EXPECT_NE(other->Open(), 0);
  EXPECT_FALSE(other->HeaderMissing());

  ASSERT_EQ(log->Restart(), 0);
  EXPECT_EQ(log->Position(), TZelRedoLog::kHeaderSize);
  ASSERT_EQ(log->LogInsert(3), 0);
  log->Close();
  auto reader = Log();
  ASSERT_EQ(reader->Open(), 0);
  const std::vector<Action> actions = ReadAll(*reader);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, takInsert);
  EXPECT_EQ(actions[0].recordNo, 3);
}

TEST_F(RedoLogTest, ATornLastActionIsDroppedAtEveryByte) {
  // Complete actions, then the one a crash will tear: an update with its
  // values, then (separately) an insert.
  auto log = Log();
  ASSERT_EQ(log->NewFile(), 0);
  const std::string one = Image('1'), two = Image('2');
  ASSERT_EQ(log->LogInsert(7), 0);
  ASSERT_EQ(log->LogDelete(3, one.data(), {Blob(2, "old memo")}), 0);
  const int64_t complete = log->Position();
  ASSERT_EQ(log->LogUpdate(5, two.data(), {Blob(1, "x"), Blob(2, "", u"yz")}), 0);
  const int64_t full = log->Position();
  log->Close();
  const std::string whole = ReadHost("tab.zelr");
  ASSERT_EQ(int64_t(whole.size()), full);

  auto expectOnlyTheCompleteActions = [&](const std::string& bytes, const std::string& what) {
    WriteHost("tab.zelr", bytes);
    auto reader = Log();
    ASSERT_EQ(reader->Open(), 0) << what;
    EXPECT_EQ(reader->Position(), complete) << what;
    const std::vector<Action> actions = ReadAll(*reader);
    ASSERT_EQ(actions.size(), 2u) << what;
    EXPECT_EQ(actions[0].kind, takDelete) << what;
    EXPECT_EQ(actions[0].image, one) << what;
    EXPECT_EQ(actions[0].blobs[1].AnsiData, "old memo") << what;
    EXPECT_EQ(actions[1].kind, takInsert) << what;
    EXPECT_EQ(actions[1].recordNo, 7) << what;
  };
  // The torn action was written with its mark first; cut it anywhere.
  std::string torn = whole;
  torn[size_t(complete)] = char(0xFF);
  for (int64_t cut = complete + 1; cut < full; ++cut)
    expectOnlyTheCompleteActions(torn.substr(0, size_t(cut)), "cut at " + std::to_string(cut));
  // All its bytes arrived but not its kind.
  expectOnlyTheCompleteActions(torn, "unfinished");
  // And the whole log reads complete.
  WriteHost("tab.zelr", whole);
  auto reader = Log();
  ASSERT_EQ(reader->Open(), 0);
  EXPECT_EQ(ReadAll(*reader).size(), 3u);
}

TEST_F(RedoLogTest, AnActionIsCompleteOnlyOnceItsKindIsWritten) {
  // A file system that loses the one-byte write which finishes an action,
  // as a crash right before it would.
  class LosingFileSystem : public TKxOSFileSystem {
   public:
    bool lose = false;
    int32_t FileWrite(int32_t Handle, const void* Buffer, int32_t Count, int64_t Position) override {
      if (lose && Count == 1) {
        SetLastError(zel::kErrorWriteFault);
        return -1;
      }
      return TKxOSFileSystem::FileWrite(Handle, Buffer, Count, Position);
    }
  } losing;
  losing.SetBaseDirectory(os::Utf8ToString(dir_));
  const std::string image = Image('i');
  {
    TZelRedoLog log(losing, kRecordSize, false, 6, u"tab.zelt");
    ASSERT_EQ(log.NewFile(), 0);
    ASSERT_EQ(log.LogInsert(1), 0);
    losing.lose = true;
    EXPECT_LT(log.LogUpdate(2, image.data(), {Blob(1, "value")}), 0);
  }
  auto reader = Log();
  ASSERT_EQ(reader->Open(), 0);
  const std::vector<Action> actions = ReadAll(*reader);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, takInsert);
}

TEST_F(RedoLogTest, ATornFirstActionLeavesAnEmptyLog) {
  auto log = Log();
  ASSERT_EQ(log->NewFile(), 0);
  ASSERT_EQ(log->LogInsert(9), 0);
  log->Close();
  std::string bytes = ReadHost("tab.zelr");
  bytes[8] = char(0xFF);
  for (size_t cut = 9; cut <= bytes.size(); ++cut) {
    WriteHost("tab.zelr", bytes.substr(0, cut));
    auto reader = Log();
    ASSERT_EQ(reader->Open(), 0);
    EXPECT_FALSE(reader->ReadPriorAction()) << cut;
  }
}

TEST_F(RedoLogTest, DamageInsideTheLogStopsTheReadAfterTheNewerActions) {
  auto log = Log();
  ASSERT_EQ(log->NewFile(), 0);
  const std::string image = Image('d');
  ASSERT_EQ(log->LogInsert(1), 0);
  const int64_t second = log->Position();
  ASSERT_EQ(log->LogUpdate(2, image.data(), {}), 0);
  ASSERT_EQ(log->LogInsert(3), 0);
  log->Close();
  std::string bytes = ReadHost("tab.zelr");
  bytes[size_t(second)] = 9;  // the update's kind
  WriteHost("tab.zelr", bytes);
  auto reader = Log();
  ASSERT_EQ(reader->Open(), 0);
  // Never the older insert before the newer ones: the newest comes back,
  // then the damage is reported.
  ASSERT_TRUE(reader->ReadPriorAction());
  EXPECT_EQ(reader->LastActionRecordNo(), 3);
  try {
    reader->ReadPriorAction();
    ADD_FAILURE() << "damage not reported";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 2);
  }
}

TEST_F(RedoLogTest, EncryptedLogsKeepImagesAndValuesOutOfSight) {
  TZelFastEncryption encryption(0x5A17C0DE);
  auto log = Log();
  log->SetEncryption(&encryption);
  ASSERT_EQ(log->NewFile(), 0);
  const std::string secret = "SECRETRECORD";
  ASSERT_EQ(log->LogUpdate(1, secret.data(), {Blob(1, "SECRETMEMO")}), 0);
  log->Close();
  const std::string bytes = ReadHost("tab.zelr");
  EXPECT_EQ(bytes.find("SECRET"), std::string::npos);
  auto reader = Log();
  reader->SetEncryption(&encryption);
  ASSERT_EQ(reader->Open(), 0);
  const std::vector<Action> actions = ReadAll(*reader);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].image, secret);
  EXPECT_EQ(actions[0].blobs[0].AnsiData, "SECRETMEMO");
}

TEST_F(RedoLogTest, EraseDeletesTheFile) {
  auto log = Log();
  ASSERT_EQ(log->NewFile(), 0);
  ASSERT_EQ(log->LogInsert(1), 0);
  log->Erase();
  EXPECT_FALSE(fs::exists(Host("tab.zelr")));
}

// Between the close and the delete another session may open the file (and
// then the delete leaves it there): it must find no action to undo, or it
// would undo a committed transaction.
TEST_F(RedoLogTest, EraseEmptiesTheFileBeforeItLetsItGo) {
  class SizeAtDelete : public TKxOSFileSystem {
   public:
    bool DeleteFile(const String& Name) override {
      std::error_code ec;
      size = int64_t(fs::file_size(HostPath(Name), ec));
      return TKxOSFileSystem::DeleteFile(Name);
    }
    int64_t size = -1;
  } files;
  files.SetBaseDirectory(os::Utf8ToString(dir_));
  TZelRedoLog log(files, kRecordSize, false, 6, u"tab.zelt");
  ASSERT_EQ(log.NewFile(), 0);
  ASSERT_EQ(log.LogInsert(1), 0);
  log.Erase();
  EXPECT_EQ(files.size, 0);
  EXPECT_FALSE(fs::exists(Host("tab.zelr")));
}

}  // namespace

namespace {

// A buffered log whose block was written ahead for a flush group that then
// failed, and whose last entry was then taken back (the operation reverted):
// the next group's change must leave the file ending at its block, or the
// taken-back entry, still in the file behind it, chains onto the log and a
// recovery undoes an action that was never made.
TEST_F(RedoLogTest, AGroupsChangeEndsTheFileAtItsBlock) {
  auto log = Log();
  ASSERT_EQ(log->NewFile(), 0);
  log->SetBuffered(true);
  ASSERT_EQ(log->LogInsert(5), 0);
  const int64_t afterFirst = log->Position();
  ASSERT_EQ(log->LogInsert(6), 0);
  TZelRedoLog::TChange change;
  ASSERT_EQ(log->PrepareChange(change), 0);  // its group fails: nothing made
  ASSERT_EQ(log->CutBack(afterFirst), 0);
  ASSERT_EQ(log->PrepareChange(change), 0);
  // What the group makes with its pages.
  if (!change.Bytes.empty())
    ASSERT_EQ(fs_.FileWrite(log->Handle(), change.Bytes.data(), int32_t(change.Bytes.size()), change.Position),
              int32_t(change.Bytes.size()));
  if (change.NewSize >= 0) fs_.SetFileSize(log->Handle(), change.NewSize);
  log->ChangeMade();
  log->Close();
  log = Log();
  ASSERT_EQ(log->Open(), 0);
  const std::vector<Action> actions = ReadAll(*log);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].recordNo, 5);
}

// A rollback whose flush failed reads the entries that never reached the
// file from memory, newest first and behind those a flush wrote, with their
// images and values; the file still ends where that flush left it.
TEST_F(RedoLogTest, PendingEntriesAreReadBackBehindTheWrittenOnes) {
  auto log = Log();
  ASSERT_EQ(log->NewFile(), 0);
  log->SetBuffered(true);
  ASSERT_EQ(log->LogInsert(1), 0);
  ASSERT_EQ(log->WritePending(), 0);
  const size_t written = ReadHost("tab.zelr").size();
  ASSERT_EQ(log->LogUpdate(2, Image('u').data(), {Blob(1, "memo")}), 0);
  ASSERT_EQ(log->LogDelete(3, Image('d').data(), {}), 0);
  const std::vector<Action> actions = ReadAll(*log);
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0].kind, takDelete);
  EXPECT_EQ(actions[0].image, Image('d'));
  EXPECT_EQ(actions[1].kind, takUpdate);
  EXPECT_EQ(actions[1].image, Image('u'));
  ASSERT_GE(actions[1].blobs.size(), 1u);
  EXPECT_EQ(actions[1].blobs[0].AnsiData, "memo");
  EXPECT_EQ(actions[2].kind, takInsert);
  EXPECT_EQ(actions[2].recordNo, 1);
  EXPECT_EQ(ReadHost("tab.zelr").size(), written);
}

// Entries whose pages were discarded go, and with them a cut not made
// yet: the log is again what its file holds and goes on behind it.
TEST_F(RedoLogTest, DroppingTheUnwrittenPartGoesBackToTheFile) {
  for (const bool cutDue : {false, true}) {
    SCOPED_TRACE(cutDue ? "a cut was due" : "entries were pending");
    auto log = Log();
    ASSERT_EQ(log->NewFile(), 0);
    log->SetBuffered(true);
    ASSERT_EQ(log->LogInsert(1), 0);
    const int64_t first = log->Position();
    ASSERT_EQ(log->LogInsert(2), 0);
    ASSERT_EQ(log->WritePending(), 0);
    const int64_t written = log->Position();
    if (cutDue) {
      log->CutBackLater(first);
      ASSERT_TRUE(log->CutDue());
    }
    ASSERT_EQ(log->LogInsert(3), 0);
    log->DropUnwritten();
    EXPECT_FALSE(log->CutDue());
    EXPECT_FALSE(log->HasPending());
    EXPECT_EQ(log->Position(), written);
    ASSERT_EQ(log->LogInsert(4), 0);
    ASSERT_EQ(log->WritePending(), 0);
    std::vector<int32_t> numbers;
    for (const Action& action : ReadAll(*log)) numbers.push_back(action.recordNo);
    EXPECT_EQ(numbers, (std::vector<int32_t>{4, 2, 1}));
  }
}

}  // namespace
