// The flush journal against processes killed at chosen points of a flush
// and of a replay: the file always opens at the last flushed state or the
// new one, never between.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <chrono>
#include <functional>
#include <thread>

#include "engine/storage/tests/ForkedChild.h"
#include "engine/storage/tests/KillingFileSystem.h"
#include "engine/storage/tests/PageManFixture.h"

namespace {

using namespace pagetest;
using killtest::KillingFileSystem;

constexpr int kTiles = 4;

// Runs `child` in a forked process; true when the process was killed.
bool KilledIn(const std::function<void()>& child) {
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      child();
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class PageManJournal : public PageManTest {
 protected:
  void SetUp() override {
    PageManTest::SetUp();
    WritePatternFile("t.dat", 1, kTiles * kTile);  // the last flushed state
    pm_->RegisterClient(kClient, 1024);
  }
  bool JournalExists() { return std::filesystem::exists(HostPath("t.dat.jnl")); }
  // The journal holds a flush not completed yet: its header is in place.
  bool JournalPending() { return ReadHost("t.dat.jnl").starts_with("ZelJrnl1"); }

  // In a child: opens t.dat through `fs`, gives every tile the bytes of file
  // 2 and flushes (the writes: journal records, journal header, the four
  // tiles in place, the journal's header cleared).
  static void RewriteAll(TKxFileSystem& fs, TKxCryptor* cryptor = nullptr, const String& name = u"t.dat") {
    TZelPageManager pm;
    pm.RegisterClient(kClient, 1024);
    TZelClientStorage cs(pm, cryptor, kClient, &fs);
    cs.SetName(name);
    cs.Open(false, false);
    const std::string next = Pattern(2, 0, kTiles * kTile);
    for (int tile = 0; tile < kTiles; ++tile) cs.ReadPage(tile)->CopyFrom(next.data(), tile * kTile, kTile, 0);
    cs.Flush();
  }
  // Opens t.dat read-write in a page manager of its own, which replays.
  static void OpenOnce(TKxFileSystem& fs) {
    TZelPageManager pm;
    TZelClientStorage cs(pm, nullptr, kClient, &fs);
    cs.SetName(u"t.dat");
    cs.Open(false, false);
  }
};

TEST_F(PageManJournal, AKilledFlushOpensAsTheOldOrTheNewStateNeverBetween) {
  struct Case {
    const char* what;
    int killAtWrite;
    int32_t partial;
    bool pending;      // the journal counts after the kill
    int expectedFile;  // whose pattern the file holds after a reopen
  } cases[] = {
      {"while writing the journal's records", 1, kTile + 100, false, 1},
      {"while writing the journal's header", 2, 20, true, 1},
      {"right after the journal", 3, 0, true, 2},
      {"in the middle of a tile in place", 3, kTile / 2, true, 2},
      {"between two tiles in place", 5, 0, true, 2},
      {"before the journal's header is cleared", 7, 0, true, 2},
      {"while the journal's header is cleared", 7, 4, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WritePatternFile("t.dat", 1, kTiles * kTile);
    ASSERT_TRUE(KilledIn([&] {
      KillingFileSystem fs(dir_);
      fs.killAtWrite = c.killAtWrite;
      fs.partial = c.partial;
      RewriteAll(fs);
    }));
    EXPECT_EQ(JournalPending(), c.pending);
    auto cs = OpenClient("t.dat");
    EXPECT_FALSE(JournalPending());
    EXPECT_EQ(cs->PageCount(), kTiles);
    std::string seen(kTiles * kTile, '\0');
    for (int tile = 0; tile < kTiles; ++tile) cs->ReadPage(tile)->CopyTo(0, seen.data(), kTile, tile * kTile);
    EXPECT_TRUE(seen == Pattern(c.expectedFile, 0, kTiles * kTile));
    cs->Close();
    EXPECT_FALSE(JournalExists());  // the last one out deletes it
  }
}

// The journal file keeps the length of the largest flush; a shorter one
// written over it is replayed by its own length.
TEST_F(PageManJournal, AShortFlushOverALongerJournalReplaysItself) {
  ASSERT_TRUE(KilledIn([&] {
    KillingFileSystem fs(dir_);
    TZelPageManager pm;
    pm.RegisterClient(kClient, 1024);
    TZelClientStorage storage(pm, nullptr, kClient, &fs);
    storage.SetName(u"t.dat");
    storage.Open(false, false);
    const std::string next = Pattern(2, 0, kTiles * kTile);
    for (int tile = 0; tile < kTiles; ++tile) storage.ReadPage(tile)->CopyFrom(next.data(), tile * kTile, kTile, 0);
    storage.Flush();  // four tiles, completed
    storage.ReadPage(1)->WriteInt32(16, 0x01020304);
    fs.writes = 0;
    fs.killAtWrite = 3;  // after the one-tile journal
    storage.Flush();
  }));
  EXPECT_GT(ReadHost("t.dat.jnl").size(), size_t(2 * kTile));
  auto cs = OpenClient("t.dat");
  EXPECT_FALSE(JournalExists());  // replayed at the open
  EXPECT_EQ(cs->ReadPage(1)->ReadInt32(16), 0x01020304);
  EXPECT_EQ(uint8_t(cs->ReadPage(2)->ReadInt8(16)), PatternByte(2, 2 * kTile + 16));
}

TEST_F(PageManJournal, AReplayThatIsKilledRunsAgain) {
  ASSERT_TRUE(KilledIn([&] {
    KillingFileSystem fs(dir_);
    fs.killAtWrite = 4;  // the second tile in place
    RewriteAll(fs);
  }));
  // The replay writes the four tiles and clears the header; it dies in the
  // third tile, then in the clearing.
  ASSERT_TRUE(KilledIn([&] {
    KillingFileSystem fs(dir_);
    fs.killAtWrite = 3;
    fs.partial = 1000;
    OpenOnce(fs);
  }));
  ASSERT_TRUE(KilledIn([&] {
    KillingFileSystem fs(dir_);
    fs.killAtWrite = 5;
    OpenOnce(fs);
  }));
  EXPECT_TRUE(JournalPending());
  OpenClient("t.dat")->Close();
  EXPECT_FALSE(JournalExists());
  EXPECT_TRUE(ReadHost("t.dat") == Pattern(2, 0, kTiles * kTile));
}

TEST_F(PageManJournal, ReadOnlyOpenOfAFileWithAJournalIsRefused) {
  ASSERT_TRUE(KilledIn([&] {
    KillingFileSystem fs(dir_);
    fs.killAtWrite = 3;
    RewriteAll(fs);
  }));
  EXPECT_EQ(MessageOf<EZelPMStorageAccessDenied>([&] { pm_->OpenStorage(&fs_, u"t.dat", nullptr, false, true); }),
            "Cannot open storage \"t.dat\": An interrupted flush must be completed first; open the storage for "
            "writing once");
  EXPECT_EQ(pm_->OpenStorageCount(), 0);
  // Opened for writing, the flush is completed; then readers are welcome.
  OpenClient("t.dat")->Close();
  const int32_t reader = pm_->OpenStorage(&fs_, u"t.dat", nullptr, false, true);
  pm_->ReleaseStorage(kClient, reader);
  EXPECT_TRUE(ReadHost("t.dat") == Pattern(2, 0, kTiles * kTile));
}

TEST_F(PageManJournal, AnEncryptedStoragesJournalHoldsCipherText) {
  auto cryptor = [] {
    auto c = std::make_unique<TKxCryptor>();
    c->SetEncryptionMethod(emBlowfish);
    c->SetKey(u"pass phrase");
    c->Initialize();
    return c;
  };
  // Start from the encrypted form of file 1.
  {
    auto c = cryptor();
    TZelClientStorage cs(*pm_, c.get(), kClient, &fs_);
    cs.SetName(u"t.dat");
    cs.NewStorage();
    const std::string first = Pattern(1, 0, kTiles * kTile);
    for (int tile = 0; tile < kTiles; ++tile) cs.NewPage(tile)->CopyFrom(first.data(), tile * kTile, kTile, 0);
    cs.Flush();
  }
  ASSERT_TRUE(KilledIn([&] {
    KillingFileSystem fs(dir_);
    fs.killAtWrite = 3;
    auto c = cryptor();
    RewriteAll(fs, c.get());
  }));
  const std::string journal = ReadHost("t.dat.jnl");
  ASSERT_GT(journal.size(), size_t(kTiles * kTile));
  EXPECT_EQ(journal.find(Pattern(2, kTile, 64)), std::string::npos);  // no clear text of any tile
  auto c = cryptor();
  auto cs = OpenClient("t.dat", 0, kClient, c.get());
  EXPECT_EQ(uint8_t(cs->ReadPage(3)->ReadInt8(77)), PatternByte(2, 3 * kTile + 77));
  cs->Close();
}

TEST_F(PageManJournal, ANewStorageDropsTheJournalOfTheFileItReplaces) {
  ASSERT_TRUE(KilledIn([&] {
    KillingFileSystem fs(dir_);
    fs.killAtWrite = 3;
    RewriteAll(fs);
  }));
  TZelClientStorage fresh(*pm_, nullptr, kClient, &fs_);
  fresh.SetName(u"t.dat");
  fresh.NewStorage();
  EXPECT_FALSE(JournalExists());
  fresh.Close();
  EXPECT_EQ(OpenClient("t.dat")->PageCount(), 0);
}

// A session that outlives the killed writer completes its flush when told
// that the writer died, and sees the new bytes instead of its cached ones.
TEST_F(PageManJournal, RecoverReplaysForASessionThatHasTheFileOpen) {
  auto cs = OpenClient("t.dat");
  auto site = cs->ReadPage(2);
  EXPECT_EQ(uint8_t(site->ReadInt8(9)), PatternByte(1, 2 * kTile + 9));
  EXPECT_FALSE(cs->Recover());  // nothing to do
  ASSERT_TRUE(KilledIn([&] {
    KillingFileSystem fs(dir_);
    fs.killAtWrite = 4;
    RewriteAll(fs);
  }));
  EXPECT_TRUE(cs->Recover());
  EXPECT_FALSE(JournalPending());
  EXPECT_EQ(uint8_t(site->ReadInt8(9)), PatternByte(2, 2 * kTile + 9));
  EXPECT_EQ(uint8_t(cs->ReadPage(3)->ReadInt8(9)), PatternByte(2, 3 * kTile + 9));
}

// The last process to close a storage deletes its journal; one that opened
// the journal just before that deletion must not go on writing its flushes
// into a file nobody else can find.
TEST_F(PageManJournal, AJournalDeletedUnderAnOpenStorageIsMadeAgain) {
  ASSERT_TRUE(KilledIn([&] {
    KillingFileSystem fs(dir_);
    TZelPageManager pm;
    pm.RegisterClient(kClient, 1024);
    TZelClientStorage cs(pm, nullptr, kClient, &fs);
    cs.SetName(u"t.dat");
    cs.Open(false, false);
    cs.ReadPage(0)->WriteInt32(0, 7);
    cs.Flush();  // the journal is open from here on
    std::filesystem::remove(dir_ + "/t.dat.jnl");  // as another process's last close would
    const std::string next = Pattern(2, 0, kTiles * kTile);
    for (int tile = 0; tile < kTiles; ++tile) cs.ReadPage(tile)->CopyFrom(next.data(), tile * kTile, kTile, 0);
    fs.writes = 0;
    fs.killAtWrite = 5;  // between two tiles in place
    cs.Flush();
  }));
  EXPECT_TRUE(JournalPending());
  OpenClient("t.dat")->Close();
  EXPECT_TRUE(ReadHost("t.dat") == Pattern(2, 0, kTiles * kTile));
}

// Two processes open a file whose writer died in a flush: one replays, the
// other waits for it instead of reading pages the replay has not written
// yet.
TEST_F(PageManJournal, AnOpenerWaitsForAReplayUnderWay) {
  ASSERT_TRUE(KilledIn([&] {
    KillingFileSystem fs(dir_);
    fs.killAtWrite = 4;  // one tile in place, three to go
    RewriteAll(fs);
  }));
  const int32_t replayer = fs_.OpenFile(u"t.dat.jnl", fmOpenReadWrite | fmShareDenyNone);
  ASSERT_GE(replayer, 0);
  ASSERT_GT(fs_.LockFile(replayer, true, TZelPageManager::kJournalLiveByte, TZelPageManager::kJournalLiveByte + 1),
            0);
  std::thread done([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fs_.CloseFile(replayer);  // its replay over (here: given up)
  });
  auto cs = OpenClient("t.dat");
  done.join();
  EXPECT_EQ(uint8_t(cs->ReadPage(3)->ReadInt8(5)), PatternByte(2, 3 * kTile + 5));
  cs->Close();
  EXPECT_TRUE(ReadHost("t.dat") == Pattern(2, 0, kTiles * kTile));
}

// The sweep that calls Recover may have found a dead reader while this
// session holds unflushed changes: with nothing to replay they stay.
TEST_F(PageManJournal, RecoverWithNothingToReplayKeepsUnflushedChanges) {
  auto cs = OpenClient("t.dat");
  cs->ReadPage(1)->WriteInt32(40, 0x0A0B0C0D);
  EXPECT_FALSE(cs->Recover());
  cs->Flush();
  cs->Close();
  EXPECT_EQ(OpenClient("t.dat")->ReadPage(1)->ReadInt32(40), 0x0A0B0C0D);
}

// A journal whose writer is alive (it holds the journal's live byte) is not
// touched by another opener, and keeps readers out.
TEST_F(PageManJournal, AJournalBeingWrittenIsLeftAlone) {
  const std::string unfinished = "ZelJrnl1 and the rest still to come";
  WriteHost("t.dat.jnl", unfinished);
  const int32_t held = fs_.OpenFile(u"t.dat.jnl", fmOpenReadWrite | fmShareDenyNone);
  ASSERT_GE(held, 0);
  ASSERT_NE(fs_.LockFile(held, true, TZelPageManager::kJournalLiveByte, TZelPageManager::kJournalLiveByte + 1), 0);
  OpenClient("t.dat")->Close();
  EXPECT_EQ(ReadHost("t.dat.jnl"), unfinished);
  EXPECT_NE(MessageOf<EZelPMStorageAccessDenied>([&] { pm_->OpenStorage(&fs_, u"t.dat", nullptr, false, true); })
                .find("An interrupted flush"),
            std::string::npos);
  fs_.CloseFile(held);
  OpenClient("t.dat")->Close();
  EXPECT_FALSE(JournalExists());
  EXPECT_TRUE(ReadHost("t.dat") == Pattern(1, 0, kTiles * kTile));
}

// The journal holds copies of the storage's bytes: nobody the storage keeps
// out may read them.
TEST_F(PageManJournal, TheJournalHasTheStoragesPermissions) {
  for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0604)}) {
    SCOPED_TRACE(mode);
    WritePatternFile("t.dat", 1, kTiles * kTile);
    ASSERT_EQ(chmod(HostPath("t.dat").c_str(), mode), 0);
    ASSERT_TRUE(KilledIn([&] {
      KillingFileSystem fs(dir_);
      fs.killAtWrite = 3;  // the journal complete, nothing in place
      RewriteAll(fs);
    }));
    struct stat st;
    ASSERT_EQ(stat(HostPath("t.dat.jnl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
    OpenClient("t.dat")->Close();
  }
}

// The journal lies beside the file itself, named as the file is on disk:
// whoever opens the file under any spelling finds the journal of a flush
// cut short through another, and never the journal of another file.
TEST_F(PageManJournal, TheJournalIsFoundUnderEverySpellingAndOnlyForItsFile) {
  ASSERT_EQ(symlink("t.dat", HostPath("link.dat").c_str()), 0);
  ASSERT_TRUE(KilledIn([&] {
    KillingFileSystem fs(dir_);
    fs.killAtWrite = 3;
    RewriteAll(fs, nullptr, u"link.dat");
  }));
  EXPECT_FALSE(std::filesystem::exists(HostPath("link.dat.jnl")));
  EXPECT_TRUE(JournalPending());
  EXPECT_NE(MessageOf<EZelPMStorageAccessDenied>([&] { pm_->OpenStorage(&fs_, u"t.dat", nullptr, false, true); })
                .find("An interrupted flush"),
            std::string::npos);
  OpenClient("t.dat")->Close();
  EXPECT_FALSE(JournalExists());
  EXPECT_TRUE(ReadHost("t.dat") == Pattern(2, 0, kTiles * kTile));

  // "T.dat" is another file: its cut flush is not replayed into "t.dat",
  // nor is "t.dat" refused to readers for it.
  WritePatternFile("t.dat", 1, kTiles * kTile);
  WritePatternFile("T.dat", 3, kTiles * kTile);
  ASSERT_TRUE(KilledIn([&] {
    KillingFileSystem fs(dir_);
    fs.killAtWrite = 3;
    RewriteAll(fs, nullptr, u"T.dat");
  }));
  ASSERT_TRUE(ReadHost("T.dat.jnl").starts_with("ZelJrnl1"));
  pm_->ReleaseStorage(kClient, pm_->OpenStorage(&fs_, u"t.dat", nullptr, false, true));
  {
    // A flush of "t.dat" neither takes "T.dat"'s journal for its own nor
    // writes over it.
    auto cs = OpenClient("t.dat");
    cs->ReadPage(0)->WriteInt32(0, PatternByte(1, 0) | PatternByte(1, 1) << 8 | PatternByte(1, 2) << 16 |
                                       PatternByte(1, 3) << 24);
    cs->Flush();
    cs->Close();
  }
  EXPECT_TRUE(ReadHost("t.dat") == Pattern(1, 0, kTiles * kTile));
  EXPECT_TRUE(ReadHost("T.dat.jnl").starts_with("ZelJrnl1"));
  OpenClient("T.dat")->Close();
  EXPECT_TRUE(ReadHost("T.dat") == Pattern(2, 0, kTiles * kTile));
  EXPECT_FALSE(std::filesystem::exists(HostPath("T.dat.jnl")));
}


// ---- group flushes -------------------------------------------------------------------------------

// Two files flushed as one group: t.dat (the anchor, whose marker is
// t.dat.jng) and u.dat.
class PageManGroupFlush : public PageManJournal {
 protected:
  void SetUp() override {
    PageManJournal::SetUp();
    WritePatternFile("u.dat", 11, kTiles * kTile);
  }
  // Gives each file every tile of its pattern and flushes them in one group
  // (in a child: journal records and header of t.dat, then of u.dat, the
  // marker, the four tiles of t.dat and of u.dat in place, the two
  // journals' headers cleared, the marker cleared).
  // With WithLogWrite the group also writes "new" at byte 4 of w.log and
  // cuts it to 7 bytes (its file write goes in place before the tiles).
  static void RewriteGroup(TKxFileSystem& fs, const std::vector<std::pair<String, int>>& Files,
                           bool WithLogWrite = false) {
    TZelPageManager pm;
    pm.RegisterClient(kClient, 1024);
    std::vector<std::unique_ptr<TZelClientStorage>> storages;
    for (const auto& [name, id] : Files) {
      auto cs = std::make_unique<TZelClientStorage>(pm, nullptr, kClient, &fs);
      cs->SetName(name);
      cs->Open(false, false);
      const std::string next = Pattern(id, 0, kTiles * kTile);
      for (int tile = 0; tile < kTiles; ++tile) cs->ReadPage(tile)->CopyFrom(next.data(), tile * kTile, kTile, 0);
      storages.push_back(std::move(cs));
    }
    TZelFlushGroup group(*storages.front());
    const int32_t log = WithLogWrite ? fs.OpenFile(u"w.log", fmOpenReadWrite | fmShareDenyNone) : -1;
    if (WithLogWrite) group.AddFileWrite(fs, log, u"w.log", 4, {'n', 'e', 'w'}, 7);
    for (auto& cs : storages) cs->Flush();
    group.Commit();
    if (WithLogWrite) fs.CloseFile(log);
  }
  // The pattern the file holds when opened now (replaying what it must):
  // Old, New or 0 for anything else.
  int StateOf(const std::string& Name, int Old, int New) {
    auto cs = OpenClient(Name);
    std::string seen(kTiles * kTile, '\0');
    for (int tile = 0; tile < kTiles; ++tile) cs->ReadPage(tile)->CopyTo(0, seen.data(), kTile, tile * kTile);
    cs->Close();
    return seen == Pattern(Old, 0, kTiles * kTile) ? Old : seen == Pattern(New, 0, kTiles * kTile) ? New : 0;
  }
  bool Exists(const std::string& Name) { return std::filesystem::exists(HostPath(Name)); }
};

TEST_F(PageManGroupFlush, AKilledGroupOpensWithEveryFileOldOrEveryFileNew) {
  struct Case {
    const char* what;
    int killAtWrite;
    int32_t partial;
    bool committed;
  } cases[] = {
      {"while writing the first journal", 1, kTile + 100, false},
      {"while writing the second journal's header", 4, 20, false},
      {"with every journal complete, before the marker", 5, 0, false},
      {"while writing the marker", 5, 20, false},
      {"right after the marker", 6, 0, true},
      {"in the middle of the first file's tiles in place", 8, kTile / 2, true},
      {"in the second file's tiles in place", 11, 0, true},
      {"between the two journals' clearing", 15, 0, true},
      {"before the marker is cleared", 16, 0, true},
  };
  for (const Case& c : cases) {
    // Either file may be opened first: each opener asks the marker alone.
    for (bool anchorFirst : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.what << (anchorFirst ? ", t.dat opened first" : ", u.dat opened first"));
      WritePatternFile("t.dat", 1, kTiles * kTile);
      WritePatternFile("u.dat", 11, kTiles * kTile);
      ASSERT_TRUE(KilledIn([&] {
        KillingFileSystem fs(dir_);
        fs.killAtWrite = c.killAtWrite;
        fs.partial = c.partial;
        RewriteGroup(fs, {{u"t.dat", 2}, {u"u.dat", 12}});
      }));
      const int t = c.committed ? 2 : 1, u = c.committed ? 12 : 11;
      if (anchorFirst) {
        EXPECT_EQ(StateOf("t.dat", 1, 2), t);
        EXPECT_EQ(StateOf("u.dat", 11, 12), u);
      } else {
        EXPECT_EQ(StateOf("u.dat", 11, 12), u);
        EXPECT_EQ(StateOf("t.dat", 1, 2), t);
      }
      EXPECT_FALSE(Exists("t.dat.jnl"));
      EXPECT_FALSE(Exists("u.dat.jnl"));
    }
  }
}

// A write of another file (a table's rollback log) rides in the anchor's
// journal: killed at any write of the group, it is made exactly when the
// group's pages are, by the writer or by whoever completes the group.
TEST_F(PageManGroupFlush, AFileWriteLandsExactlyWithTheGroupsPages) {
  for (int killAt = 1;; ++killAt) {
    SCOPED_TRACE(::testing::Message() << "killed at write " << killAt);
    ASSERT_LT(killAt, 40);
    WritePatternFile("t.dat", 1, kTiles * kTile);
    WritePatternFile("u.dat", 11, kTiles * kTile);
    WriteHost("w.log", "old-old-old");
    const bool killed = KilledIn([&] {
      KillingFileSystem fs(dir_);
      fs.killAtWrite = killAt;
      RewriteGroup(fs, {{u"t.dat", 2}, {u"u.dat", 12}}, true);
    });
    // The anchor's journal carries the write: its opener makes it.
    const int t = StateOf("t.dat", 1, 2);
    EXPECT_NE(t, 0);
    EXPECT_EQ(ReadHost("w.log"), t == 2 ? "old-new" : "old-old-old");
    EXPECT_EQ(StateOf("u.dat", 11, 12), t == 2 ? 12 : 11);
    if (!killed) break;
  }
}

// A file write is replayed only into a file beside the journal that holds
// it. A table copied elsewhere with a committed journal (a backup taken
// after a kill) names the original's log in that journal: opening the copy
// must not write into the original's folder; the copy's open is refused and
// the original keeps its log and its own pending journal.
TEST_F(PageManGroupFlush, AFileWriteIsReplayedOnlyBesideItsJournal) {
  WriteHost("w.log", "old-old-old");
  ASSERT_TRUE(KilledIn([&] {
    KillingFileSystem fs(dir_);
    fs.killAtWrite = 6;  // right after the marker: the log's write not made yet
    RewriteGroup(fs, {{u"t.dat", 2}, {u"u.dat", 12}}, true);
  }));
  std::filesystem::create_directory(HostPath("copy"));
  for (const char* name : {"t.dat", "u.dat", "t.dat.jnl", "u.dat.jnl", "t.dat.jng", "w.log"})
    std::filesystem::copy_file(HostPath(name), HostPath(std::string("copy/") + name));
  bool refused = false;
  try {
    OpenClient("copy/t.dat")->Close();
  } catch (const EZelPageManager&) {
    refused = true;
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(ReadHost("w.log"), "old-old-old");
  EXPECT_EQ(ReadHost("copy/w.log"), "old-old-old");
  // The original completes its own group as before.
  EXPECT_EQ(StateOf("t.dat", 1, 2), 2);
  EXPECT_EQ(ReadHost("w.log"), "old-new");
  EXPECT_EQ(StateOf("u.dat", 11, 12), 12);
}

// A member nobody opens after the kill (an index opened later, or never)
// keeps its committed journal while later groups of the other files are
// flushed: the next group completes the group the marker names before it
// writes a marker of its own.
TEST_F(PageManGroupFlush, AMemberOpenedOnlyAfterALaterGroupGetsItsCommittedState) {
  WritePatternFile("v.dat", 21, kTiles * kTile);
  ASSERT_TRUE(KilledIn([&] {
    KillingFileSystem fs(dir_);
    fs.killAtWrite = 8;  // committed; t.dat half written, u.dat not at all
    RewriteGroup(fs, {{u"t.dat", 2}, {u"u.dat", 12}});
  }));
  RewriteGroup(fs_, {{u"t.dat", 3}, {u"v.dat", 22}});
  EXPECT_FALSE(Exists("u.dat.jnl"));  // replayed by that flush
  EXPECT_EQ(StateOf("u.dat", 11, 12), 12);
  EXPECT_EQ(StateOf("t.dat", 2, 3), 3);
  EXPECT_EQ(StateOf("v.dat", 21, 22), 22);
}

// The same while the member is open in the flushing process, with tiles
// cached from before the kill: its journal is replayed through its
// storage, whose cached tiles then go.
TEST_F(PageManGroupFlush, AMemberOpenHereIsCompletedThroughItsStorage) {
  auto u = OpenClient("u.dat");
  EXPECT_EQ(uint8_t(u->ReadPage(1)->ReadInt8(5)), PatternByte(11, kTile + 5));
  ASSERT_TRUE(KilledIn([&] {
    KillingFileSystem fs(dir_);
    fs.killAtWrite = 8;
    RewriteGroup(fs, {{u"t.dat", 2}, {u"u.dat", 12}});
  }));
  WritePatternFile("v.dat", 21, kTiles * kTile);
  auto t = OpenClient("t.dat");
  auto v = OpenClient("v.dat");
  t->ReadPage(0)->WriteInt32(0, 7);
  v->ReadPage(0)->WriteInt32(0, 8);
  {
    TZelFlushGroup group(*t);
    t->Flush();
    v->Flush();
    group.Commit();
  }
  EXPECT_EQ(uint8_t(u->ReadPage(1)->ReadInt8(5)), PatternByte(12, kTile + 5));
  t->Close();
  v->Close();
  u->Close();
  EXPECT_FALSE(Exists("u.dat.jnl"));
  EXPECT_EQ(StateOf("u.dat", 11, 12), 12);
}

// A group in which one file changed writes that file's own journal alone;
// the marker is made only for a flush of two or more files, and goes when
// the anchor is closed.
TEST_F(PageManGroupFlush, OneChangedFileNeedsNoMarker) {
  auto t = OpenClient("t.dat");
  auto u = OpenClient("u.dat");
  t->ReadPage(1)->WriteInt32(0, 5);
  {
    TZelFlushGroup group(*t);
    t->Flush();
    u->Flush();
    group.Commit();
  }
  EXPECT_FALSE(Exists("t.dat.jng"));
  t->ReadPage(1)->WriteInt32(0, 6);
  u->ReadPage(1)->WriteInt32(0, 6);
  {
    TZelFlushGroup group(*t);
    t->Flush();
    u->Flush();
    // Deferred: nothing reached the files yet.
    EXPECT_EQ(ReadHost("t.dat").substr(kTile, 4), std::string("\x05\0\0\0", 4));
    group.Commit();
  }
  EXPECT_TRUE(Exists("t.dat.jng"));
  EXPECT_EQ(ReadHost("u.dat").substr(kTile, 4), std::string("\x06\0\0\0", 4));
  u->Close();
  t->Close();
  EXPECT_FALSE(Exists("t.dat.jng"));
}

// An opener of a file takes its journal's live byte for a moment to look
// for a flush left behind; a flush of another process that comes just
// then waits for it instead of failing its commit.
TEST_F(PageManGroupFlush, AFlushWaitsOutAnotherProcessOpeningTheFiles) {
  forktest::Child opener([&](forktest::Channel& channel) {
    bool told = false;
    for (pollfd stop{channel.in, POLLIN, 0}; poll(&stop, 1, 0) == 0;) {
      for (const char16_t* name : {u"t.dat", u"u.dat"}) {
        TZelPageManager pm;
        TZelClientStorage cs(pm, nullptr, kClient, &fs_);
        cs.SetName(name);
        cs.Open(false, false);
        cs.Close();
      }
      if (!told) told = channel.Send('r');
    }
    return 0;
  });
  ASSERT_EQ(opener.Receive(), 'r');
  auto t = OpenClient("t.dat");
  auto u = OpenClient("u.dat");
  int failed = 0;
  std::string first;
  for (int32_t round = 1; round <= 300; ++round) {
    try {
      t->ReadPage(1)->WriteInt32(0, round);
      t->Flush();  // alone, through its own journal
      t->ReadPage(2)->WriteInt32(0, round);
      u->ReadPage(2)->WriteInt32(0, round);
      TZelFlushGroup group(*t);
      t->Flush();
      u->Flush();
      group.Commit();
    } catch (const std::exception& e) {
      if (failed++ == 0) first = e.what();
    }
  }
  opener.Send('s');
  EXPECT_EQ(opener.Wait(), 0);
  EXPECT_EQ(failed, 0) << first;
  u->Close();
  t->Close();
  EXPECT_EQ(ReadHost("t.dat").substr(2 * kTile, 4), std::string("\x2C\x01\0\0", 4));
  EXPECT_EQ(ReadHost("u.dat").substr(2 * kTile, 4), std::string("\x2C\x01\0\0", 4));
}

// A live byte another process holds through a whole flush (a writer) still
// refuses the flush after the few short tries, with the same error, and
// the changes wait in the cache for the next flush instead of being lost.
TEST_F(PageManGroupFlush, ALiveByteHeldThroughoutStillRefusesTheFlush) {
  struct Case {
    const char* held;
    bool group;
  };
  for (const Case c : {Case{"t.dat.jnl", false}, Case{"t.dat.jnl", true}, Case{"u.dat.jnl", true},
                       Case{"t.dat.jng", true}}) {
    SCOPED_TRACE(std::string(c.held) + (c.group ? " in a group" : " alone"));
    auto t = OpenClient("t.dat");
    auto u = OpenClient("u.dat");
    t->ReadPage(1)->WriteInt32(0, 0x51);
    u->ReadPage(1)->WriteInt32(0, 0x52);
    if (!Exists(c.held)) WriteHost(c.held, "");
    const int32_t holder = fs_.OpenFile(os::Utf8ToString(c.held), fmOpenReadWrite | fmShareDenyNone);
    ASSERT_GE(holder, 0);
    ASSERT_GT(fs_.LockFile(holder, true, TZelPageManager::kJournalLiveByte, TZelPageManager::kJournalLiveByte + 1),
              0);
    auto flush = [&] {
      if (!c.group) return t->Flush();
      TZelFlushGroup group(*t);
      t->Flush();
      u->Flush();
      group.Commit();
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(MessageOf<std::exception>(flush).find("is being flushed by another process"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    fs_.CloseFile(holder);
    flush();
    u->Close();
    t->Close();
    EXPECT_EQ(ReadHost("t.dat").substr(kTile, 4), std::string("\x51\0\0\0", 4));
    if (c.group) EXPECT_EQ(ReadHost("u.dat").substr(kTile, 4), std::string("\x52\0\0\0", 4));
    WritePatternFile("t.dat", 1, kTiles * kTile);
    WritePatternFile("u.dat", 11, kTiles * kTile);
  }
}

}  // namespace
