#include "engine/storage/pages/ZelPageMan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "engine/foundation/services/ZelStartup.h"
#include "engine/storage/tests/PageManFixture.h"

namespace {

using namespace pagetest;

// ---------------------------------------------------------------------------
// File-system registry

// A host file system that tells when it is closed and freed.
class WatchedFileSystem : public TKxOSFileSystem {
 public:
  WatchedFileSystem(int* closed, int* freed) : closed_(closed), freed_(freed) {}
  ~WatchedFileSystem() override { ++*freed_; }
  void Close() override { ++*closed_; }

 private:
  int* closed_;
  int* freed_;
};

using PageManRegistry = PageManTest;

TEST_F(PageManRegistry, AKnownNameGivesTheRegisteredFileSystem) {
  int closedA = 0, freedA = 0, closedB = 0, freedB = 0;
  auto a = std::make_unique<WatchedFileSystem>(&closedA, &freedA);
  TKxFileSystem* first = a.get();
  TKxFileSystem* registered = nullptr;
  EXPECT_TRUE(pm_->AddFileSystem(u"C:\\Data\\Shop", std::move(a), registered));
  EXPECT_EQ(registered, first);

  TKxFileSystem* second = nullptr;
  EXPECT_FALSE(pm_->AddFileSystem(u"c:\\data\\shop", std::make_unique<WatchedFileSystem>(&closedB, &freedB), second));
  EXPECT_EQ(second, first);  // the caller holds the registered one
  EXPECT_EQ(freedB, 1);      // the one passed in is gone

  EXPECT_EQ(pm_->GetFileSystem(u"C:\\DATA\\SHOP"), first);
  EXPECT_EQ(pm_->GetFileSystem(u"C:\\Other"), nullptr);

  // Three references (two registrations, one lookup): the third release
  // closes and frees.
  pm_->ReleaseFileSystem(first);
  pm_->ReleaseFileSystem(first);
  EXPECT_EQ(freedA, 0);
  EXPECT_EQ(pm_->GetFileSystem(u"C:\\Data\\Shop"), first);
  pm_->ReleaseFileSystem(first);
  pm_->ReleaseFileSystem(first);
  EXPECT_EQ(closedA, 1);
  EXPECT_EQ(freedA, 1);
  EXPECT_EQ(pm_->GetFileSystem(u"C:\\Data\\Shop"), nullptr);
}

TEST_F(PageManRegistry, ReleasingAnUnknownFileSystemIsAnError) {
  TKxOSFileSystem stranger;
  stranger.SetBaseDirectory(u"/srv/db");
  EXPECT_EQ(MessageOf<EZelPageManager>([&] { pm_->ReleaseFileSystem(&stranger); }),
            "Releasing file system: File system \"/srv/db\" not fond");
}

TEST_F(PageManRegistry, CacheLimitIsTheSumOfTheShares) {
  pm_->RegisterClient(1, 1024);
  pm_->RegisterClient(2, 512);
  EXPECT_EQ(pm_->CacheLimit(), 1536 * 1024);
  pm_->UnregisterClient(1, 1024);
  EXPECT_EQ(pm_->CacheLimit(), 512 * 1024);
  pm_->UnregisterClient(2, 4096);  // more than is left
  EXPECT_EQ(pm_->CacheLimit(), 0);
}

TEST(PageManSingleton, MadeOnFirstUseAndFreedAtShutDown) {
  ZelEngineStartup();
  TZelPageManager& pm = GetPageManager();
  EXPECT_EQ(&GetPageManager(), &pm);
  pm.RegisterClient(1, 100);
  ZelEngineShutdown();
  ZelEngineStartup();
  EXPECT_EQ(GetPageManager().CacheLimit(), 0);  // a new one
  ZelEngineShutdown();
}

// ---------------------------------------------------------------------------
// Opening and releasing storages

using PageManStorages = PageManTest;

TEST_F(PageManStorages, OpenFailures) {
  WritePatternFile("t.dat", 1, kTile);
  EXPECT_EQ(MessageOf<EZelPMStorageNotFound>([&] { pm_->OpenStorage(&fs_, u"none.dat", nullptr, false, false); }),
            "Storage \"none.dat\" not found");
  // Exclusive against shared, both ways.
  const int32_t shared = pm_->OpenStorage(&fs_, u"t.dat", nullptr, false, true);
  EXPECT_EQ(MessageOf<EZelPMStorageAccessDenied>([&] { pm_->OpenStorage(&fs_, u"T.DAT", nullptr, true, false); }),
            "Cannot open storage \"T.DAT\": May not be opened twice if one is exclusive");
  // A second shared open succeeds and keeps the first opener's read-only flag.
  EXPECT_EQ(pm_->OpenStorage(&fs_, u"t.dat", nullptr, false, false), shared);
  EXPECT_TRUE(pm_->Storage(shared)->ReadOnly());
  EXPECT_EQ(pm_->Storage(shared)->RefCounter(), 2);
  pm_->ReleaseStorage(kClient, shared);
  pm_->ReleaseStorage(kClient, shared);

  const int32_t exclusive = pm_->OpenStorage(&fs_, u"t.dat", nullptr, true, false);
  EXPECT_EQ(MessageOf<EZelPMStorageAccessDenied>([&] { pm_->OpenStorage(&fs_, u"t.dat", nullptr, false, false); }),
            "Cannot open storage \"t.dat\": May not be opened twice if one is exclusive");
  // The host refuses a second handle while the file is open exclusively.
  TKxOSFileSystem other;
  other.SetBaseDirectory(os::Utf8ToString(dir_));
  EXPECT_EQ(MessageOf<EZelPMStorageAccessDenied>([&] { pm_->OpenStorage(&other, u"t.dat", nullptr, false, false); }),
            "Cannot open storage \"t.dat\": " + os::StringToUtf8(fs_.GetErrorMessage(zel::kErrorSharingViolation)));
  pm_->ReleaseStorage(kClient, exclusive);
  EXPECT_EQ(pm_->OpenStorageCount(), 0);
}

// An open storage is found by the file it is, not by how its name is
// spelt: every spelling of one file reaches one cache and one set of open
// rules, and files whose names merely look alike stay apart.
TEST_F(PageManStorages, SpellingsOfOneFileShareOneStorage) {
  WritePatternFile("t.dat", 1, 2 * kTile);
  std::filesystem::create_directory(HostPath("sub"));
  std::filesystem::create_symlink("t.dat", HostPath("link.dat"));
  std::filesystem::create_symlink("../t.dat", HostPath("sub/up.dat"));
  pm_->RegisterClient(kClient, 1024);
  for (const char* spelling : {"./t.dat", "link.dat", "sub/../t.dat", "sub/up.dat", "T.DAT"}) {
    SCOPED_TRACE(spelling);
    auto plain = OpenClient("t.dat", 0, 1);
    auto other = OpenClient(spelling, 0, 2);
    EXPECT_EQ(other->StorageHdl(), plain->StorageHdl());
    EXPECT_EQ(pm_->OpenStorageCount(), 1);
    // One cache: a change made through one spelling is what the other reads,
    // before and after the flush.
    auto written = plain->ReadPage(1);
    written->WriteInt32(8, 0x5A5A1234);
    EXPECT_EQ(other->ReadPage(1)->ReadInt32(8), 0x5A5A1234);
    other->Flush();
    EXPECT_EQ(ReadHost("t.dat").substr(kTile + 8, 4), std::string("\x34\x12\x5A\x5A"));
    // One set of open rules: an exclusive open under any spelling is refused.
    EXPECT_EQ(MessageOf<EZelPMStorageAccessDenied>(
                  [&] { pm_->OpenStorage(&fs_, os::Utf8ToString(spelling), nullptr, true, false); }),
              std::string("Cannot open storage \"") + spelling + "\": May not be opened twice if one is exclusive");
    written.reset();
    plain->Close();
    other->Close();
    EXPECT_EQ(pm_->OpenStorageCount(), 0);
  }
  // And the other way round: held exclusively under one name, refused under another.
  const int32_t exclusive = pm_->OpenStorage(&fs_, u"link.dat", nullptr, true, false);
  EXPECT_EQ(MessageOf<EZelPMStorageAccessDenied>([&] { pm_->OpenStorage(&fs_, u"./t.dat", nullptr, false, true); }),
            "Cannot open storage \"./t.dat\": May not be opened twice if one is exclusive");
  pm_->ReleaseStorage(kClient, exclusive);
}

TEST_F(PageManStorages, NamesThatOnlyLookAlikeAreTwoStorages) {
  struct Case {
    const char* first;
    const char* second;
  } cases[] = {
      {"Masse.dat", "Ma\xC3\x9F" "e.dat"},            // ss and sharp s
      {"Cafe.dat", "Caf\xC3\xA9.dat"},                // an accent
      {"kor.dat", "k\xC3\xB6r.dat"},                  // o and o with diaeresis
      {"Tuz.dat", "T\xC5\xB1z.dat"},                  // u and u with double acute
  };
  pm_->RegisterClient(kClient, 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    WritePatternFile(c.first, 1, kTile);
    WritePatternFile(c.second, 2, kTile);
    auto first = OpenClient(c.first, 0, 1);
    auto second = OpenClient(c.second, 0, 2);
    EXPECT_NE(second->StorageHdl(), first->StorageHdl());
    EXPECT_EQ(uint8_t(first->ReadPage(0)->ReadInt8(5)), PatternByte(1, 5));
    EXPECT_EQ(uint8_t(second->ReadPage(0)->ReadInt8(5)), PatternByte(2, 5));
    // Exclusive on one does not stand in the way of the other.
    first->Close();
    TZelClientStorage exclusive(*pm_, nullptr, 3, &fs_);
    exclusive.SetName(os::Utf8ToString(c.first));
    exclusive.Open(false, true);
    EXPECT_NE(exclusive.StorageHdl(), second->StorageHdl());
    exclusive.Close();
    second->Close();
  }
}

TEST_F(PageManStorages, WrongEncryption) {
  WritePatternFile("plain.dat", 1, kTile);
  WritePatternFile("secret.dat", 2, kTile);
  TKxCryptor blowfish, otherKey, rijndael;
  blowfish.SetEncryptionMethod(emBlowfish);
  blowfish.SetKey(u"pass phrase");
  otherKey.SetEncryptionMethod(emBlowfish);
  otherKey.SetKey(u"another phrase");
  rijndael.SetEncryptionMethod(emRijndael);
  rijndael.SetKey(u"pass phrase");
  for (TKxCryptor* c : {&blowfish, &otherKey, &rijndael}) ASSERT_TRUE(c->Initialize());

  const int32_t plain = pm_->OpenStorage(&fs_, u"plain.dat", nullptr, false, false);
  const int32_t secret = pm_->OpenStorage(&fs_, u"secret.dat", &blowfish, false, false);
  struct Case {
    const char16_t* name;
    TKxCryptor* cryptor;
  } cases[] = {
      {u"plain.dat", &blowfish},   // encryption asked of a plain storage
      {u"secret.dat", nullptr},    // none asked of an encrypted one
      {u"secret.dat", &otherKey},  // another key
      {u"secret.dat", &rijndael},  // another cipher
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageOf<EZelPMStorageAccessDenied>([&] { pm_->OpenStorage(&fs_, c.name, c.cryptor, false, false); }),
              "Wrong encryption")
        << os::StringToUtf8(c.name);
  }
  TKxCryptor sameKey;
  sameKey.SetEncryptionMethod(emBlowfish);
  sameKey.SetKey(u"pass phrase");
  ASSERT_TRUE(sameKey.Initialize());
  EXPECT_EQ(pm_->OpenStorage(&fs_, u"secret.dat", &sameKey, false, false), secret);
  pm_->ReleaseStorage(kClient, secret);
  pm_->ReleaseStorage(kClient, secret);
  pm_->ReleaseStorage(kClient, plain);
}

TEST_F(PageManStorages, CreateFailureNamesTheFileAndTheError) {
  EXPECT_EQ(MessageOf<EZelPageManager>([&] { pm_->CreateStorage(&fs_, u"no/such/dir/x.dat", nullptr); }),
            "Cannot create storage no/such/dir/x.dat: Error 3");
  EXPECT_EQ(pm_->StorageSlotCount(), 0);  // nothing changed
}

TEST_F(PageManStorages, HandlesAndSlots) {
  std::vector<std::string> logged;
  pm_->SetLog([&](int16_t severity, const String& subsystem, const String& message) {
    logged.push_back(std::to_string(severity) + "|" + os::StringToUtf8(subsystem) + "|" + os::StringToUtf8(message));
  });
  pm_->RegisterClient(kClient, 1024);
  const int32_t a = pm_->CreateStorage(&fs_, u"a.dat", nullptr);
  const int32_t b = pm_->CreateStorage(&fs_, u"b.dat", nullptr);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  pm_->ReleaseStorage(kClient, a);
  EXPECT_EQ(pm_->Storage(a), nullptr);
  // Creating reuses the free slot; opening always appends.
  EXPECT_EQ(pm_->CreateStorage(&fs_, u"c.dat", nullptr), 1);
  EXPECT_EQ(pm_->OpenStorage(&fs_, u"a.dat", nullptr, false, false), 3);
  EXPECT_EQ(logged, (std::vector<std::string>{"2|Page Manager|There are 1 open storages",
                                              "2|Page Manager|There are 2 open storages",
                                              "1|Page Manager|Storage \"a.dat\" opened."}));
}

TEST_F(PageManStorages, AStorageOfTwoClientsKeepsItsTilesUntilTheSecondRelease) {
  WritePatternFile("t.dat", 1, 4 * kTile);
  pm_->RegisterClient(kClient, 1024);
  auto first = OpenClient("t.dat", 0, 1);
  auto second = OpenClient("t.dat", 0, 2);
  const int32_t hdl = first->StorageHdl();
  ASSERT_EQ(second->StorageHdl(), hdl);
  for (int page = 0; page < 4; ++page) first->ReadPage(page);
  EXPECT_EQ(pm_->CachedTileCount(hdl), 4);
  first->Close();
  EXPECT_EQ(pm_->CachedTileCount(hdl), 4);
  EXPECT_EQ(pm_->SpareTileCount(1), 0);
  second->Close();
  EXPECT_EQ(pm_->Storage(hdl), nullptr);
  EXPECT_EQ(pm_->SpareTileCount(1), 4);
  EXPECT_EQ(pm_->CacheSize(), 4 * kTile);  // spare tiles still count
}

// ---------------------------------------------------------------------------
// The cache limit

using PageManCache = PageManTest;

// A file system whose reads or writes can be made to fail, and that tells
// which byte ranges were read.
class FailingFileSystem : public TKxOSFileSystem {
 public:
  bool failReads = false;
  bool failWrites = false;
  std::vector<std::pair<int64_t, int32_t>> reads;  // position, count
  int32_t FileRead(int32_t h, void* b, int32_t c, int64_t p) override {
    reads.emplace_back(p, c);
    return failReads ? -1 : TKxOSFileSystem::FileRead(h, b, c, p);
  }
  int32_t FileWrite(int32_t h, const void* b, int32_t c, int64_t p) override {
    return failWrites ? -1 : TKxOSFileSystem::FileWrite(h, b, c, p);
  }
};

TEST_F(PageManCache, TrimmingFreesTheUpperHalfOfTheFullestList) {
  struct Case {
    int spares;
    int limitKB;
    int left;
  } cases[] = {{1, 8, 0}, {2, 16, 1}, {3, 16, 1}, {4, 32, 2}};
  for (const Case& c : cases) {
    pm_ = std::make_unique<TZelPageManager>();
    pm_->RegisterClient(kClient, 64);
    WritePatternFile("t.dat", 1, int64_t(c.spares) * kTile);
    {
      auto cs = OpenClient("t.dat");
      for (int page = 0; page < c.spares; ++page) cs->ReadPage(page);
    }
    ASSERT_EQ(pm_->SpareTileCount(1), c.spares);
    ASSERT_EQ(pm_->CacheSize(), int64_t(c.spares) * kTile);
    pm_->UnregisterClient(kClient, 64 - c.limitKB);  // one round of trimming
    EXPECT_EQ(pm_->SpareTileCount(1), c.left) << c.spares;
    EXPECT_EQ(pm_->CacheSize(), int64_t(c.left) * kTile);
  }
}

// A lowered limit that trimming the spares cannot meet moves every clean,
// unpinned tile of the open storages to the spares, which are then
// trimmed; pinned and modified tiles stay cached, and so do their bytes.
TEST_F(PageManCache, LoweringTheLimitFreesEveryCleanUnpinnedTile) {
  pm_->RegisterClient(kClient, 1024);
  WritePatternFile("a.dat", 1, 8 * kTile);
  WritePatternFile("b.dat", 2, 8 * kTile);
  std::vector<std::unique_ptr<TZelClientStorage>> storages;
  std::vector<std::unique_ptr<TZelStoragePageSite>> pinned;
  for (const char* name : {"a.dat", "b.dat"}) {
    storages.push_back(OpenClient(name));
    TZelClientStorage& cs = *storages.back();
    for (int page = 0; page < 8; ++page) cs.ReadPage(page);
    // Page 1 stays pinned by a site; page 2 is changed and let go.
    pinned.push_back(cs.CreatePageSite());
    pinned.back()->LoadPage(1);
    auto writer = cs.CreatePageSite();
    writer->LoadPage(2);
    writer->WriteInt8(5, 77);
    writer->UnloadPage();
    ASSERT_EQ(pm_->CachedTileCount(cs.StorageHdl()), 8);
  }
  ASSERT_EQ(pm_->CacheSize(), 16 * kTile);
  ASSERT_EQ(pm_->SpareTileCount(1), 0);
  // Down to 64 KB: the twelve clean tiles go to the spares, which trimming
  // halves while they reach 70 % of the limit (12, 6, 3, 1).
  pm_->UnregisterClient(kClient, 1024 - 64);
  for (const auto& cs : storages) EXPECT_EQ(pm_->CachedTileCount(cs->StorageHdl()), 2);
  EXPECT_EQ(pm_->SpareTileCount(1), 1);
  EXPECT_EQ(pm_->CacheSize(), 5 * kTile);
  for (size_t s = 0; s < storages.size(); ++s) {
    const int fileId = int(s) + 1;
    EXPECT_EQ(pinned[s]->ReadInt8(9), int8_t(PatternByte(fileId, kTile + 9)));
    auto reader = storages[s]->CreatePageSite();
    reader->LoadPage(2);
    EXPECT_EQ(reader->ReadInt8(5), 77);
    reader->LoadPage(6);
    EXPECT_EQ(reader->ReadInt8(9), int8_t(PatternByte(fileId, 6 * kTile + 9)));
  }
}

TEST_F(PageManCache, WithoutClientsEveryAllocationTrimsAndLogsButSucceeds) {
  int overLimit = 0;
  pm_->SetLog([&](int16_t severity, const String&, const String& message) {
    if (message == u"Cache size is over limit (0) but cannot be reduced") {
      EXPECT_EQ(severity, 2);
      ++overLimit;
    }
  });
  WritePatternFile("t.dat", 1, 3 * kTile);
  auto cs = OpenClient("t.dat");
  auto site = cs->CreatePageSite();
  for (int page = 0; page < 3; ++page) {
    site->LoadPage(page);
    EXPECT_EQ(site->ReadInt8(5), int8_t(PatternByte(1, int64_t(page) * kTile + 5)));
  }
  EXPECT_EQ(overLimit, 3);
  // The site's tile is pinned; every other one went to the spares and was
  // freed by the next allocation.
  EXPECT_EQ(pm_->SpareTileCount(1), 0);
  EXPECT_EQ(pm_->CacheSize(), kTile);
}

TEST_F(PageManCache, RandomLoadsStayWithinTheLimitAndKeepEveryPage) {
  constexpr int kFiles = 3;
  constexpr int kPagesPerFile = 100;  // 2.4 MB of pages under a 1 MB limit
  pm_->RegisterClient(kClient, 1024);
  std::vector<std::unique_ptr<TZelClientStorage>> storages;
  std::vector<std::string> shadow;  // what each file must read as
  for (int f = 0; f < kFiles; ++f) {
    const std::string name = "f" + std::to_string(f) + ".dat";
    WritePatternFile(name, f, int64_t(kPagesPerFile) * kTile);
    storages.push_back(OpenClient(name));
    shadow.push_back(Pattern(f, 0, int64_t(kPagesPerFile) * kTile));
  }
  std::vector<std::unique_ptr<TZelStoragePageSite>> sites;
  for (auto& cs : storages) sites.push_back(cs->CreatePageSite());

  std::mt19937 random(20240611);
  int64_t largest = 0;
  for (int load = 0; load < 100000; ++load) {
    const int f = int(random() % kFiles);
    const int page = int(random() % kPagesPerFile);
    TZelStoragePageSite& site = *sites[size_t(f)];
    site.LoadPage(page);
    const char* expected = shadow[size_t(f)].data() + int64_t(page) * kTile;
    ASSERT_EQ(std::memcmp(site.GetMemory(), expected, kTile), 0) << "file " << f << " page " << page;
    if (random() % 8 == 0) {  // some pages change and are flushed now and then
      const int32_t offset = int32_t(random() % (kTile / 4)) * 4;
      const int32_t value = int32_t(random());
      site.WriteInt32(offset, value);
      std::memcpy(shadow[size_t(f)].data() + int64_t(page) * kTile + offset, &value, 4);
    }
    // Modified tiles cannot leave the cache; flushing keeps them few.
    if (load % 100 == 99)
      for (auto& cs : storages) cs->Flush();
    largest = std::max(largest, pm_->CacheSize());
  }
  EXPECT_LE(largest, pm_->CacheLimit());
  for (int f = 0; f < kFiles; ++f) {
    sites[size_t(f)].reset();
    storages[size_t(f)]->Flush();
    storages[size_t(f)]->Close();
    EXPECT_EQ(ReadHost("f" + std::to_string(f) + ".dat"), shadow[size_t(f)]) << "file " << f;
  }
}

TEST_F(PageManCache, TheLongestUnusedTileMakesRoomForTheNextOne) {
  WritePatternFile("t.dat", 1, 6 * kTile);
  FailingFileSystem counting;
  counting.SetBaseDirectory(os::Utf8ToString(dir_));
  pm_->RegisterClient(kClient, 40);  // four tiles; a fifth would reach the limit
  TZelClientStorage cs(*pm_, nullptr, kClient, &counting);
  cs.SetName(u"t.dat");
  cs.Open(false, false);
  auto site = cs.CreatePageSite();
  // Each step: the page loaded, and whether the file was read for it.
  const struct {
    int page;
    bool read;
  } steps[] = {{0, true}, {1, true}, {2, true}, {3, true}, {0, false},
               {4, true},  // tile 1 was unused longest: it goes
               {1, true},  // then tile 2, not tile 0, used since
               {0, false}, {2, true}, {0, false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.page);
    counting.reads.clear();
    site->LoadPage(step.page);
    EXPECT_EQ(counting.reads.size(), step.read ? 1u : 0u);
    EXPECT_EQ(site->ReadInt8(9), int8_t(PatternByte(1, int64_t(step.page) * kTile + 9)));
    // The memory of the tile that went is reused, not freed and allocated.
    EXPECT_LE(pm_->CacheSize(), 4 * kTile);
    EXPECT_EQ(pm_->SpareTileCount(1), 0);
  }
}

// A tile pinned again while it waits to make room stays in the list, only
// marked; when its turn comes it must be passed over, pinned or modified,
// and never lose its bytes under the site that holds it.
TEST_F(PageManCache, ATilePinnedOrModifiedWhileWaitingIsPassedOver) {
  WritePatternFile("t.dat", 1, 8 * kTile);
  FailingFileSystem counting;
  counting.SetBaseDirectory(os::Utf8ToString(dir_));
  pm_->RegisterClient(kClient, 40);  // four tiles
  TZelClientStorage cs(*pm_, nullptr, kClient, &counting);
  cs.SetName(u"t.dat");
  cs.Open(false, false);
  auto walker = cs.CreatePageSite();
  auto holder = cs.CreatePageSite();
  walker->LoadPage(0);
  walker->LoadPage(1);  // tile 0 now waits first in the list
  holder->LoadPage(0);  // and is pinned again there
  holder->WriteInt8(5, 77);
  for (int page : {2, 3, 4, 5, 6, 7, 2, 3, 4, 5, 6, 7}) {
    walker->LoadPage(page);
    EXPECT_EQ(walker->ReadInt8(9), int8_t(PatternByte(1, int64_t(page) * kTile + 9)));
  }
  EXPECT_EQ(holder->ReadInt8(5), 77);
  EXPECT_EQ(holder->ReadInt8(9), int8_t(PatternByte(1, 9)));
  holder->UnloadPage();  // modified: it still cannot make room
  for (int page : {2, 3, 4, 5, 6, 7}) walker->LoadPage(page);
  counting.reads.clear();
  walker->LoadPage(0);
  EXPECT_TRUE(counting.reads.empty());
  EXPECT_EQ(walker->ReadInt8(5), 77);
  EXPECT_LE(pm_->CacheSize(), 4 * kTile);
  cs.Flush();
  EXPECT_EQ(ReadHost("t.dat")[5], char(77));
}

// ---------------------------------------------------------------------------
// Tiles on disk

using PageManTiles = PageManTest;

TEST_F(PageManTiles, EncryptedStorageHoldsCipherTextOnDiskAndPlainBytesInTheCache) {
  TKxCryptor cryptor;
  cryptor.SetEncryptionMethod(emFast);
  cryptor.SetKey(u"key;12345");
  pm_->RegisterClient(kClient, 1024);
  auto cs = std::make_unique<TZelClientStorage>(*pm_, &cryptor, kClient, &fs_);
  cs->SetName(u"e.idx");
  cs->SetPageSize(2 * kTile);  // two tiles per page, each encrypted on its own
  cs->NewStorage();
  auto site = cs->NewPage(0);
  const std::string plain = Pattern(9, 0, 2 * kTile);
  site->CopyFrom(plain.data(), 0, 2 * kTile, 0);
  cs->Flush();
  EXPECT_EQ(std::memcmp(site->GetMemory(), plain.data(), plain.size()), 0);  // the cache stays plain

  std::string expected = plain;
  auto encryption = cryptor.CreateEncryption();
  encryption->EncryptBlock(expected.data(), kTile);
  encryption->EncryptBlock(expected.data() + kTile, kTile);
  EXPECT_EQ(ReadHost("e.idx"), expected);
}

TEST_F(PageManTiles, ReadFailureIsAnError) {
  WritePatternFile("t.dat", 1, kTile);
  FailingFileSystem failing;
  failing.SetBaseDirectory(os::Utf8ToString(dir_));
  TZelClientStorage cs(*pm_, nullptr, kClient, &failing);
  cs.SetName(u"t.dat");
  cs.Open(false, false);
  failing.failReads = true;
  auto site = cs.CreatePageSite();
  EXPECT_EQ(MessageOf<EZelPageManager>([&] { site->LoadPage(0); }), "Loading tile: Cannot read tile from storage");
  EXPECT_EQ(pm_->CachedTileCount(cs.StorageHdl()), 0);
  failing.failReads = false;
  site->LoadPage(0);
  EXPECT_EQ(site->ReadInt8(1), int8_t(PatternByte(1, 1)));
}

TEST_F(PageManTiles, WriteFailureLeavesTheTileModifiedAtTheFront) {
  WritePatternFile("t.dat", 1, 2 * kTile);
  FailingFileSystem failing;
  failing.SetBaseDirectory(os::Utf8ToString(dir_));
  TZelClientStorage cs(*pm_, nullptr, kClient, &failing);
  cs.SetName(u"t.dat");
  cs.Open(false, false);
  auto page0 = cs.ReadPage(0);
  auto page1 = cs.ReadPage(1);
  page0->WriteInt32(0, 0x11111111);
  page1->WriteInt32(0, 0x22222222);
  failing.failWrites = true;
  EXPECT_EQ(MessageOf<EZelPageManager>([&] { cs.Flush(); }), "Saving tile: Cannot write tile to storage");
  EXPECT_TRUE(page1->StorageTile()->IsModified());  // the front one, untouched
  EXPECT_TRUE(page0->StorageTile()->IsModified());
  failing.failWrites = false;
  cs.Flush();
  EXPECT_FALSE(page0->StorageTile()->IsModified());
  EXPECT_FALSE(page1->StorageTile()->IsModified());
  const std::string disk = ReadHost("t.dat");
  EXPECT_EQ(disk.substr(0, 4), std::string("\x11\x11\x11\x11"));
  EXPECT_EQ(disk.substr(kTile, 4), std::string("\x22\x22\x22\x22"));
}

TEST_F(PageManTiles, HalfATileIsReadForAPageOfHalfATileAndTheRestBeforeTheTileIsWritten) {
  constexpr int32_t kPage = kTile / 2;
  WritePatternFile("t.dat", 1, 3 * kTile);
  FailingFileSystem counting;
  counting.SetBaseDirectory(os::Utf8ToString(dir_));
  pm_->RegisterClient(kClient, 1024);
  TZelClientStorage cs(*pm_, nullptr, kClient, &counting);
  cs.SetName(u"t.dat");
  cs.SetPageSize(kPage);
  cs.Open(false, false);
  using Reads = std::vector<std::pair<int64_t, int32_t>>;

  // Page 3 is the second half of tile 1: only it is read; the site moving to
  // page 2 on the same tile reads the first half then, and page 3 again
  // nothing.
  auto site = cs.ReadPage(3);
  EXPECT_EQ(counting.reads, (Reads{{kTile + kPage, kPage}}));
  EXPECT_FALSE(pm_->IsTileLoaded(cs.StorageHdl(), 1));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(site->GetMemory()), kPage), Pattern(1, kTile + kPage, kPage));
  site->LoadPage(2);
  site->LoadPage(3);
  EXPECT_EQ(counting.reads, (Reads{{kTile + kPage, kPage}, {kTile, kPage}}));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(site->GetMemory()), kPage), Pattern(1, kTile + kPage, kPage));
  EXPECT_TRUE(pm_->IsTileLoaded(cs.StorageHdl(), 1));

  // Page 5 changes while page 4, the first half of its tile, was never read:
  // the flush reads it, and a failed read leaves the tile modified.
  site->LoadPage(5);
  site->WriteInt32(8, 0x55555555);
  counting.failReads = true;
  EXPECT_EQ(MessageOf<EZelPageManager>([&] { cs.Flush(); }), "Loading tile: Cannot read tile from storage");
  EXPECT_TRUE(site->StorageTile()->IsModified());
  counting.failReads = false;
  cs.Flush();
  std::string expected = Pattern(1, 0, 3 * kTile);
  std::memcpy(expected.data() + 5 * kPage + 8, "\x55\x55\x55\x55", 4);
  EXPECT_EQ(ReadHost("t.dat"), expected);
}

TEST_F(PageManTiles, ASiteWhoseOtherHalfFailedToLoadNeverShowsItsFormerPage) {
  constexpr int32_t kPage = kTile / 2;
  // The pattern repeats every half tile: here the halves of tile 1 differ.
  std::string bytes = Pattern(1, 0, 2 * kTile);
  std::fill(bytes.begin() + kTile + kPage, bytes.end(), 'B');
  WriteHost("t.dat", bytes);
  FailingFileSystem failing;
  failing.SetBaseDirectory(os::Utf8ToString(dir_));
  pm_->RegisterClient(kClient, 1024);
  TZelClientStorage cs(*pm_, nullptr, kClient, &failing);
  cs.SetName(u"t.dat");
  cs.SetPageSize(kPage);
  cs.Open(false, false);
  // Page 2 is read alone; moving to page 3, the other half of its tile,
  // fails: the site must not be left on page 2's bytes under page 3's number.
  auto site = cs.ReadPage(2);
  failing.failReads = true;
  EXPECT_THROW(site->LoadPage(3), EZelPageManager);
  EXPECT_THROW(site->ReadInt8(0), EZelPageManager);
  failing.failReads = false;
  site->LoadPage(3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(site->GetMemory()), kPage), bytes.substr(kTile + kPage));
}

}  // namespace
