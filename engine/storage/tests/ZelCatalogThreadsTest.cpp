// The catalog with more than one thread: two sessions on two threads working
// on one table of a single-file database (through one shared compound-file
// interface, and through interfaces of their own opened and closed while the
// other session reads and writes), first opens of new tables at one moment,
// and the unlock thread going on past a table whose release throws. The
// ThreadSanitizer run of the test script runs these.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "engine/foundation/files/KxCompoundFile.h"
#include "engine/storage/tests/CatalogTestSupport.h"
#include "engine/testsupport/ZelTestSupport.h"

namespace {

using namespace catalogtest;

// The table t (one number column N) in a compound file, its lock files beside
// it on the host.
class CatalogThreadsTest : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    compound_ = std::make_unique<TKxCompoundFileIntf>(Path("db.zeld"));
    compound_->NewFile();
    compound_->Open();
  }
  void TearDown() override {
    catalog_.reset();
    session_.reset();
    compound_->Close();
    CatalogFixture::TearDown();
  }
  // The session's tables live in the compound file (the shared interface
  // unless another is given), their lock files beside it on the host.
  void SingleFile(Session& S, TKxCompoundFileIntf* File = nullptr) {
    auto locks = std::make_unique<TKxOSFileSystem>();
    locks->SetBaseDirectory(os::Utf8ToString(dir_.Path()) + u"/");
    S.services.SetLockFileSystem(std::move(locks));
    S.services.SetDatabaseType(dbtSingleFile);
    S.services.SetDataFileSystem(File ? File : compound_.get());
  }
  // Makes t, then ends the fixture's session: the threads bring their own.
  void MakeTable() {
    SingleFile(*session_);
    {
      auto table = session_->NewTable(u"t.zelt");
      table->SetLevel(6);
      ASSERT_EQ(table->AddColumn(u"N", ctInteger, 0, 0, String(), String()), 0);
      TZelNamedDefs none;
      ASSERT_EQ(table->NewFile(compound_.get(), none, none, none), 0) << session_->Error();
    }
    catalog_.reset();
    session_.reset();
  }
  // Opens t in the session's catalog and appends the numbers From ..
  // From+Count-1, reading the last record after each post; every step that
  // fails counts.
  static void AppendAndRead(Session& S, int32_t From, int Count, std::atomic<int>& Failures) {
    TZelCatalog catalog(&S.services);
    catalog.Open();
    if (!catalog.IsSingleFile()) ++Failures;
    const TZelRltnIdx t = catalog.OpenTable(u"t", String(), 15, true, false, false);
    if (t <= 0) {
      ++Failures;
      return;
    }
    TZelAccessor& accessor = *catalog.GetAccessor(t);
    for (int i = 0; i < Count; ++i) {
      if (accessor.Append() != 0 || accessor.SetAsStringA(1, std::to_string(From + i), false) != 0 ||
          accessor.Post() != 0)
        ++Failures;
      if (accessor.Last() != 0) ++Failures;
    }
    catalog.Close();
  }
  // Every number in t, read by a new session through the shared interface.
  std::multiset<int32_t> Numbers() {
    session_ = std::make_unique<Session>(1, 1001);
    SingleFile(*session_);
    catalog_ = std::make_unique<TZelCatalog>(&session_->services);
    catalog_->Open();
    std::multiset<int32_t> seen;
    const TZelRltnIdx t = catalog_->OpenTable(u"t", String(), 15, true, false, false);
    EXPECT_GT(t, 0) << session_->Error();
    if (t <= 0) return seen;
    TZelAccessor& accessor = *catalog_->GetAccessor(t);
    for (int16_t r = accessor.First(); r == 0; r = accessor.Next()) {
      String text;
      accessor.GetAsString(1, text);
      seen.insert(std::stoi(os::StringToUtf8(text)));
    }
    return seen;
  }

  std::unique_ptr<TKxCompoundFileIntf> compound_;
};

// Every session shares the one compound-file interface, opened before the
// sessions start and closed after they end. Each session appends records
// numbered by its handle and reads the last record through its default
// accessor meanwhile; afterwards every record is there exactly once.
TEST_F(CatalogThreadsTest, TwoSessionsAppendToOneTableOfACompoundFile) {
  constexpr int kRecords = 150;
  ASSERT_NO_FATAL_FAILURE(MakeTable());
  std::atomic<int> failures{0};
  auto work = [&](int16_t Hdl) {
    Session s(Hdl, uint32_t(5000 + Hdl));
    SingleFile(s);
    AppendAndRead(s, Hdl * 10000, kRecords, failures);
  };
  std::thread one([&] { work(1); });
  std::thread two([&] { work(2); });
  one.join();
  two.join();
  EXPECT_EQ(failures.load(), 0);

  std::multiset<int32_t> expected;
  for (int h : {1, 2})
    for (int i = 0; i < kRecords; ++i) expected.insert(h * 10000 + i);
  EXPECT_EQ(Numbers(), expected);
}

// As a session of the client does, each session opens an interface of its
// own for every round and closes it afterwards, while the other session's
// thread is inside its reads and writes: an interface opened while no other
// is open starts the shared engine, the last one closed ends it. Opening and
// closing an interface takes the list of engines before the engine's
// section, which a session never holds when it opens or closes one, so no
// order is crossed.
TEST_F(CatalogThreadsTest, SessionsOpenAndCloseInterfacesOfTheirOwnWhileTheOtherWorks) {
  constexpr int kRounds = 10;
  constexpr int kRecords = 20;
  ASSERT_NO_FATAL_FAILURE(MakeTable());
  compound_->Close();
  std::atomic<int> failures{0};
  auto work = [&](int16_t Hdl) {
    for (int round = 0; round < kRounds; ++round) {
      TKxCompoundFileIntf file(Path("db.zeld"));
      file.Open();
      {
        Session s(Hdl, uint32_t(5000 + Hdl));
        SingleFile(s, &file);
        AppendAndRead(s, Hdl * 10000 + round * 100, kRecords, failures);
      }
      file.Close();
    }
  };
  std::thread one([&] { work(1); });
  std::thread two([&] { work(2); });
  one.join();
  two.join();
  EXPECT_EQ(failures.load(), 0);

  compound_->Open();
  std::multiset<int32_t> expected;
  for (int h : {1, 2})
    for (int round = 0; round < kRounds; ++round)
      for (int i = 0; i < kRecords; ++i) expected.insert(h * 10000 + round * 100 + i);
  EXPECT_EQ(Numbers(), expected);
}

// Two sessions on two threads open a new table with a record id at one
// moment, a row of tables in turn: both find the record-id index to be
// built inside the one compound file, one builds it while the other waits
// for it. Every open succeeds and the posts of both draw distinct ids.
TEST_F(CatalogThreadsTest, FirstOpensOfANewTableAtOneMomentShareItsRecordIdIndex) {
  constexpr int kTables = 8;
  SingleFile(*session_);
  for (int k = 0; k < kTables; ++k) {
    auto table = session_->NewTable(os::Utf8ToString("ids" + std::to_string(k) + ".zelt"));
    table->SetLevel(6);
    ASSERT_EQ(table->AddColumn(u"Id", ctRecordId, 1, 0, String(), String()), 0) << session_->Error();
    ASSERT_EQ(table->AddColumn(u"N", ctInteger, 0, 0, String(), String()), 0);
    TZelNamedDefs none;
    ASSERT_EQ(table->NewFile(compound_.get(), none, none, none), 0) << session_->Error();
  }
  catalog_.reset();
  session_.reset();
  std::atomic<int> failures{0};
  std::atomic<int> arrived{0};
  auto work = [&](int16_t Hdl) {
    Session s(Hdl, uint32_t(5000 + Hdl));
    SingleFile(s);
    TZelCatalog catalog(&s.services);
    catalog.Open();
    for (int k = 0; k < kTables; ++k) {
      // Both threads start each open together.
      ++arrived;
      while (arrived.load() < 2 * (k + 1)) std::this_thread::yield();
      const TZelRltnIdx t =
          catalog.OpenTable(os::Utf8ToString("ids" + std::to_string(k)), String(), 15, true, false, false);
      if (t <= 0) {
        ++failures;
        continue;
      }
      TZelAccessor& a = *catalog.GetAccessor(t);
      if (a.Append() != 0 || a.SetAsStringA(2, std::to_string(Hdl), false) != 0 || a.Post() != 0) ++failures;
    }
    catalog.Close();
  };
  std::thread one([&] { work(1); });
  std::thread two([&] { work(2); });
  one.join();
  two.join();
  EXPECT_EQ(failures.load(), 0);

  session_ = std::make_unique<Session>(1, 1001);
  SingleFile(*session_);
  catalog_ = std::make_unique<TZelCatalog>(&session_->services);
  catalog_->Open();
  for (int k = 0; k < kTables; ++k) {
    const TZelRltnIdx t =
        catalog_->OpenTable(os::Utf8ToString("ids" + std::to_string(k)), String(), 15, true, false, false);
    ASSERT_GT(t, 0) << k << ": " << session_->Error();
    TZelAccessor& a = *catalog_->GetAccessor(t);
    std::set<int> ids;
    for (int16_t r = a.First(); r == 0; r = a.Next()) {
      String text;
      a.GetAsString(1, text);
      ids.insert(std::stoi(os::StringToUtf8(text)));
    }
    EXPECT_EQ(ids, (std::set<int>{1, 2})) << k;
  }
}

// A lock file system whose byte-range locks on one table's lock file throw
// (something that is no std::exception) while armed.
class ThrowingLockFileSystem : public TKxOSFileSystem {
 public:
  int32_t OpenFile(const String& Path, int32_t Mode) override {
    return Note(Path, TKxOSFileSystem::OpenFile(Path, Mode));
  }
  int32_t CreateNewFile(const String& Path, int32_t Mode) override {
    return Note(Path, TKxOSFileSystem::CreateNewFile(Path, Mode));
  }
  int32_t Note(const String& Path, int32_t Handle) {
    if (Path.size() > 7 && Path.substr(Path.size() - 7) == u"/a.zell") victim_ = Handle;
    return Handle;
  }
  int32_t LockFile(int32_t Handle, bool ForWrite, int64_t Start, int64_t End) override {
    if (armed_ && Handle == victim_) {
      ++throws_;
      throw 7;
    }
    return TKxOSFileSystem::LockFile(Handle, ForWrite, Start, End);
  }
  std::atomic<bool> armed_{false};
  std::atomic<int32_t> victim_{-1};
  std::atomic<int> throws_{0};
};

// A table whose release throws does not stop the sweep: the next table is
// still released in it, the thread keeps sweeping, and the throwing table is
// released once it can be and stays usable by its session.
TEST_F(CatalogFixture, TheUnlockThreadGoesOnPastAThrowingTable) {
  auto owned = std::make_unique<ThrowingLockFileSystem>();
  ThrowingLockFileSystem& locks = *owned;
  session_->services.SetLockFileSystem(std::move(owned));
  for (const char* name : {"a.zelt", "b.zelt"}) ASSERT_EQ(Create(name, 6, {{u"N", ctInteger}}), 0);
  catalog_->Open();
  ASSERT_EQ(Open("a"), 1) << session_->Error();
  ASSERT_EQ(Open("b"), 2) << session_->Error();
  auto& a = static_cast<TZelBaseTable&>(Rel(1));
  auto& b = static_cast<TZelBaseTable&>(Rel(2));
  ASSERT_GE(locks.victim_.load(), 0);
  ASSERT_EQ(a.WaitWrite(), 0);
  ASSERT_EQ(b.WaitWrite(), 0);
  locks.armed_ = true;
  a.EndWrite();
  b.EndWrite();
  EXPECT_TRUE(zeltest::Eventually([&] { return b.UnlockAction() == tltNone; }));
  EXPECT_TRUE(zeltest::Eventually([&] { return locks.throws_.load() >= 2; }));
  EXPECT_NE(a.UnlockAction(), tltNone);
  const uint64_t sweeps = catalog_->UnlockThread()->SweepCount();
  EXPECT_TRUE(zeltest::Eventually([&] { return catalog_->UnlockThread()->SweepCount() > sweeps + 2; }));

  locks.armed_ = false;
  EXPECT_TRUE(zeltest::Eventually([&] { return a.UnlockAction() == tltNone; }));
  EXPECT_EQ(a.WaitWrite(), 0) << session_->Error();
  a.EndWrite();
  catalog_->Close();
}

}  // namespace
