// The catalog with more than one thread: two sessions on two threads working
// on one table of a single-file database, and the unlock thread going on
// past a table whose release throws. The ThreadSanitizer run of the test
// script runs these.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "engine/foundation/files/KxCompoundFile.h"
#include "engine/storage/tests/CatalogTestSupport.h"

namespace {

using namespace catalogtest;

// Every session of the database shares the one compound-file interface,
// opened before the sessions start and closed after they end: an interface
// is never opened or closed while another thread reads or writes the file,
// so the compound file's lock order (list of engines before an engine's
// section) is never crossed.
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
  // The session's tables live in the compound file, their lock files beside
  // it on the host.
  void SingleFile(Session& S) {
    auto locks = std::make_unique<TKxOSFileSystem>();
    locks->SetBaseDirectory(os::Utf8ToString(dir_.Path()) + u"/");
    S.services.SetLockFileSystem(std::move(locks));
    S.services.SetDatabaseType(dbtSingleFile);
    S.services.SetDataFileSystem(compound_.get());
  }

  std::unique_ptr<TKxCompoundFileIntf> compound_;
};

// Each session appends records numbered by its handle and reads the last
// record through its default accessor meanwhile; afterwards every record is
// there exactly once.
TEST_F(CatalogThreadsTest, TwoSessionsAppendToOneTableOfACompoundFile) {
  constexpr int kRecords = 150;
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

  auto work = [&](int16_t Hdl, std::atomic<int>& Failures) {
    Session s(Hdl, uint32_t(5000 + Hdl));
    SingleFile(s);
    TZelCatalog catalog(&s.services);
    catalog.Open();
    EXPECT_TRUE(catalog.IsSingleFile());
    const TZelRltnIdx t = catalog.OpenTable(u"t", String(), 15, true, false, false);
    if (t <= 0) {
      ++Failures;
      return;
    }
    TZelAccessor& accessor = *catalog.GetAccessor(t);
    for (int i = 0; i < kRecords; ++i) {
      if (accessor.Append() != 0 || accessor.SetAsStringA(1, std::to_string(Hdl * 10000 + i), false) != 0 ||
          accessor.Post() != 0)
        ++Failures;
      if (accessor.Last() != 0) ++Failures;
    }
    catalog.Close();
  };
  std::atomic<int> failures{0};
  std::thread one([&] { work(1, failures); });
  std::thread two([&] { work(2, failures); });
  one.join();
  two.join();
  EXPECT_EQ(failures.load(), 0);

  session_ = std::make_unique<Session>(1, 1001);
  SingleFile(*session_);
  catalog_ = std::make_unique<TZelCatalog>(&session_->services);
  catalog_->Open();
  const TZelRltnIdx t = catalog_->OpenTable(u"t", String(), 15, true, false, false);
  ASSERT_GT(t, 0) << session_->Error();
  std::multiset<std::string> seen;
  TZelAccessor& accessor = *catalog_->GetAccessor(t);
  for (int16_t r = accessor.First(); r == 0; r = accessor.Next()) {
    String text;
    accessor.GetAsString(1, text);
    seen.insert(os::StringToUtf8(text));
  }
  std::multiset<std::string> expected;
  for (int h : {1, 2})
    for (int i = 0; i < kRecords; ++i) expected.insert(std::to_string(h * 10000 + i));
  EXPECT_EQ(seen, expected);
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

bool WaitUntil(const std::function<bool()>& Done) {
  for (int i = 0; i < 1000; ++i) {
    if (Done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return Done();
}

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
  EXPECT_TRUE(WaitUntil([&] { return b.UnlockAction() == tltNone; }));
  EXPECT_TRUE(WaitUntil([&] { return locks.throws_.load() >= 2; }));
  EXPECT_NE(a.UnlockAction(), tltNone);
  const uint64_t sweeps = catalog_->UnlockThread()->SweepCount();
  EXPECT_TRUE(WaitUntil([&] { return catalog_->UnlockThread()->SweepCount() > sweeps + 2; }));

  locks.armed_ = false;
  EXPECT_TRUE(WaitUntil([&] { return a.UnlockAction() == tltNone; }));
  EXPECT_EQ(a.WaitWrite(), 0) << session_->Error();
  a.EndWrite();
  catalog_->Close();
}

}  // namespace
