// Catalogs of several processes on one directory database: a posted record
// reaching another process, appends of two processes meeting in one table
// and its index, and a lock set refused whole while another process holds a
// member. Children are forked before this process starts its catalog's
// unlock thread, so no lock of a thread is copied held into a child.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "engine/storage/tests/CatalogTestSupport.h"
#include "engine/storage/tests/ForkedChild.h"

namespace {

using namespace catalogtest;
using forktest::Channel;
using forktest::Child;

class CatalogProcessTest : public CatalogFixture {
 protected:
  // In a forked child: a session of its own over the same directory, its
  // catalog open and the table t open in it; the index or a negative code.
  struct ChildCatalog {
    explicit ChildCatalog(CatalogProcessTest& Test, int16_t Hdl, const std::string& Table = "t")
        : session((FreePageManager(), Hdl), uint32_t(7000 + Hdl)), catalog(&session.services) {
      catalog.SetLocation(os::Utf8ToString(Test.dir_.Path()));
      catalog.Open();
      t = catalog.OpenTable(Test.Path(Table), String(), 15, true, false, false);
    }
    Session session;
    TZelCatalog catalog;
    TZelRltnIdx t = 0;
  };
  void SetUp() override {
    CatalogFixture::SetUp();
    ASSERT_EQ(Create("t.zelt", 6, {{u"N", ctInteger}}), 0);
  }
  static std::string Text(TZelAccessor& A) {
    String s;
    A.GetAsString(1, s);
    return os::StringToUtf8(s);
  }
  static int16_t Post(TZelAccessor& A, int32_t N) {
    if (const int16_t r = A.Append(); r != 0) return r;
    if (const int16_t r = A.SetAsStringA(1, std::to_string(N), false); r != 0) return r;
    return A.Post();
  }
};

// The other process, with the table open before the post, reads the record
// and then takes the write lock while this process keeps the table open:
// this process's unlock thread has given the lock file's lock back.
TEST_F(CatalogProcessTest, APostedRecordReachesAnotherProcess) {
  Child other([&](Channel& channel) {
    ChildCatalog c(*this, 2);
    if (c.t <= 0) return 2;
    channel.Send('o');
    if (channel.Receive() != 'p') return 3;
    // Reading under a read lock, as a statement does, brings the table up
    // to date.
    TZelRltnIdxSet set;
    IncludeRltnIdx(set, c.t);
    if (c.catalog.WaitReadFiles(set) != 0) return 4;
    TZelAccessor& a = *c.catalog.GetAccessor(c.t);
    if (a.First() != 0 || Text(a) != "42" || a.RecordCount() != 1) return 6;
    if (c.catalog.EndReadFiles(set) != 0) return 7;
    if (c.catalog.GetRelation(c.t)->WaitWrite() != 0) return 5;
    channel.Send('w');
    c.catalog.GetRelation(c.t)->EndWrite();
    c.catalog.Close();
    return 0;
  });
  catalog_->Open();
  const TZelRltnIdx t = Open("t");
  ASSERT_GT(t, 0) << session_->Error();
  ASSERT_EQ(other.Receive(), 'o');
  ASSERT_EQ(Post(*catalog_->GetAccessor(t), 42), 0) << session_->Error();
  ASSERT_TRUE(other.Send('p'));
  EXPECT_EQ(other.Receive(), 'w');
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_TRUE(catalog_->IsActiveRltnIdx(t));
}

// Two processes append 1,000 records each; every record is there once and
// the unique index on N lists exactly the records, in order.
TEST_F(CatalogProcessTest, TwoProcessesAppendToOneTable) {
  constexpr int kRecords = 1000;
  {
    int16_t r = 0;
    auto table = session_->Open(Path("t.zelt"), 15, r);
    ASSERT_EQ(r, 0) << session_->Error();
    ASSERT_GE(table->CreateIndex(u"ByN", u"N", true, 0, nullptr), 0) << session_->Error();
  }
  auto appender = [&](int16_t Hdl) {
    return [this, Hdl](Channel& channel) {
      ChildCatalog c(*this, Hdl);
      if (c.t <= 0) return 2;
      channel.Send('o');
      if (channel.Receive() != 'g') return 3;
      TZelAccessor& a = *c.catalog.GetAccessor(c.t);
      for (int i = 0; i < kRecords; ++i)
        if (Post(a, Hdl * 10000 + i) != 0) return 4;
      c.catalog.Close();
      return 0;
    };
  };
  Child one(appender(2)), two(appender(3));
  ASSERT_EQ(one.Receive(), 'o');
  ASSERT_EQ(two.Receive(), 'o');
  one.Send('g');
  two.Send('g');
  EXPECT_EQ(one.Wait(), 0);
  EXPECT_EQ(two.Wait(), 0);

  catalog_->Open();
  const TZelRltnIdx t = Open("t");
  ASSERT_GT(t, 0) << session_->Error();
  std::multiset<int> expected;
  for (int h : {2, 3})
    for (int i = 0; i < kRecords; ++i) expected.insert(h * 10000 + i);
  TZelAccessor& a = *catalog_->GetAccessor(t);
  EXPECT_EQ(a.RecordCount(), 2 * kRecords);
  std::multiset<int> stored;
  for (int16_t r = a.First(); r == 0; r = a.Next()) stored.insert(std::stoi(Text(a)));
  EXPECT_EQ(stored, expected);
  const TZelSortNo byN = Rel(t).FindIndex(u"N", TZelIndexFindOptions{tifoNoReverse});
  ASSERT_GE(byN, 0) << session_->Error();
  a.SetAccess(byN, false);
  std::vector<int> indexed;
  for (int16_t r = a.First(); r == 0; r = a.Next()) indexed.push_back(std::stoi(Text(a)));
  EXPECT_EQ(indexed, std::vector<int>(expected.begin(), expected.end()));
}

// Two processes, each keeping the table open, append in turn, one record a
// turn, to a table with a record id: each draws its id from the header
// the other has just written, so the ids are distinct and rise in the
// order of the posts (N is the post's turn).
TEST_F(CatalogProcessTest, AppendsInTurnDrawDistinctRisingIds) {
  constexpr int kTurns = 40;
  ASSERT_EQ(Create("ids.zelt", 6, {{u"Id", ctRecordId, 1}, {u"N", ctInteger}}), 0) << session_->Error();
  auto appender = [&](int16_t Hdl) {
    return [this, Hdl](Channel& channel) {
      ChildCatalog c(*this, Hdl, "ids");
      if (c.t <= 0) return 2;
      channel.Send('o');
      TZelAccessor& a = *c.catalog.GetAccessor(c.t);
      for (char order = channel.Receive(); order == 'p'; order = channel.Receive()) {
        const int32_t turn = int32_t(channel.Receive());
        if (a.Append() != 0 || a.SetAsStringA(2, std::to_string(turn), false) != 0 || a.Post() != 0) return 4;
        channel.Send('d');
      }
      c.catalog.Close();
      return 0;
    };
  };
  // The second process starts once the first has the table open: this test
  // is about the ids drawn in turn, not about two first opens at one moment.
  Child one(appender(2));
  ASSERT_EQ(one.Receive(), 'o');
  Child two(appender(3));
  ASSERT_EQ(two.Receive(), 'o');
  for (int turn = 0; turn < kTurns; ++turn) {
    Child& poster = turn % 2 == 0 ? one : two;
    ASSERT_TRUE(poster.Send('p'));
    ASSERT_TRUE(poster.Send(char(turn)));
    ASSERT_EQ(poster.Receive(), 'd') << "turn " << turn;
  }
  one.Send('e');
  two.Send('e');
  EXPECT_EQ(one.Wait(), 0);
  EXPECT_EQ(two.Wait(), 0);

  catalog_->Open();
  const TZelRltnIdx t = Open("ids");
  ASSERT_GT(t, 0) << session_->Error();
  TZelAccessor& a = *catalog_->GetAccessor(t);
  std::vector<std::pair<int, int>> stored;
  for (int16_t r = a.First(); r == 0; r = a.Next()) {
    String id, n;
    a.GetAsString(1, id);
    a.GetAsString(2, n);
    stored.emplace_back(std::stoi(os::StringToUtf8(id)), std::stoi(os::StringToUtf8(n)));
  }
  std::sort(stored.begin(), stored.end());
  std::vector<std::pair<int, int>> expected;
  for (int turn = 0; turn < kTurns; ++turn) expected.emplace_back(turn + 1, turn);
  EXPECT_EQ(stored, expected);
}

// Two processes open a new table with a record id at one moment, so that
// both find its record-id index still to be built: one builds it while the
// other waits and then takes it as built. Both opens succeed, the appends
// of both draw distinct ids, and the index lists every record. A row of
// new tables, as a meeting does not always fall inside the build. The
// opens run outside a transaction and inside one at repeatable read, where
// the read lock of the check that found the file missing would otherwise
// stay with the transaction and leave the build under a read lock.
TEST_F(CatalogProcessTest, FirstOpensOfANewTableAtOneMomentShareItsRecordIdIndex) {
  constexpr int kTables = 12, kRecords = 2;
  const TZelIsolationLevel levels[] = {tilNone, tilRepeatableRead};
  const auto tableName = [](TZelIsolationLevel Level, int K) {
    return "first" + std::to_string(int(Level)) + "_" + std::to_string(K);
  };
  for (const TZelIsolationLevel level : levels) {
    SCOPED_TRACE(int(level));
    const auto name = [&](int K) { return tableName(level, K); };
    for (int k = 0; k < kTables; ++k)
      ASSERT_EQ(Create(name(k) + ".zelt", 6, {{u"Id", ctRecordId, 1}, {u"N", ctInteger}}), 0) << session_->Error();
    // On each 'g' a child opens the next table and answers 'o' (or the
    // negated code of a refused open), appends, and answers 'd'.
    auto appender = [&](int16_t Hdl) {
      return [this, Hdl, name, level](Channel& channel) {
        ChildCatalog c(*this, Hdl);
        if (c.t <= 0) return 2;
        for (int k = 0; channel.Receive() == 'g'; ++k) {
          if (level != tilNone) {
            if (c.catalog.BeginTransaction() != 0) return 5;
            c.session.services.SetIsolationLevel(level);
          }
          const TZelRltnIdx t = c.catalog.OpenTable(Path(name(k)), String(), 15, true, false, false);
          if (t > 0 && c.catalog.EndTransaction(true) != 0) return 6;
          channel.Send(t > 0 ? 'o' : char(-t));
          if (t <= 0) return 3;
          TZelAccessor& a = *c.catalog.GetAccessor(t);
          for (int i = 0; i < kRecords; ++i)
            if (a.Append() != 0 || a.SetAsStringA(2, std::to_string(Hdl * 100 + i), false) != 0 || a.Post() != 0)
              return 4;
          channel.Send('d');
        }
        c.catalog.Close();
        return 0;
      };
    };
    Child one(appender(2)), two(appender(3));
    for (int k = 0; k < kTables; ++k) {
      ASSERT_TRUE(one.Send('g'));
      ASSERT_TRUE(two.Send('g'));
      ASSERT_EQ(one.Receive(), 'o') << name(k);
      ASSERT_EQ(two.Receive(), 'o') << name(k);
      ASSERT_EQ(one.Receive(), 'd') << name(k);
      ASSERT_EQ(two.Receive(), 'd') << name(k);
    }
    one.Send('e');
    two.Send('e');
    EXPECT_EQ(one.Wait(), 0);
    EXPECT_EQ(two.Wait(), 0);
  }

  catalog_->Open();
  std::vector<int> posted, ids(2 * kRecords);
  for (int h : {2, 3})
    for (int i = 0; i < kRecords; ++i) posted.push_back(h * 100 + i);
  for (int i = 0; i < 2 * kRecords; ++i) ids[size_t(i)] = i + 1;
  for (const TZelIsolationLevel level : levels)
    for (int k = 0; k < kTables; ++k) {
      const std::string name = tableName(level, k);
      const TZelRltnIdx t = Open(name);
      ASSERT_GT(t, 0) << name << ": " << session_->Error();
      TZelAccessor& a = *catalog_->GetAccessor(t);
      const auto walk = [&](int16_t Column) {
        std::vector<int> values;
        for (int16_t r = a.First(); r == 0; r = a.Next()) {
          String text;
          a.GetAsString(Column, text);
          values.push_back(std::stoi(os::StringToUtf8(text)));
        }
        return values;
      };
      std::vector<int> stored = walk(2), drawn = walk(1);
      std::sort(stored.begin(), stored.end());
      std::sort(drawn.begin(), drawn.end());
      EXPECT_EQ(stored, posted) << name;
      EXPECT_EQ(drawn, ids) << name;
      ASSERT_GE(Rel(t).InrIndexNo(), 0) << name;
      a.SetAccess(Rel(t).InrIndexNo(), false);
      EXPECT_EQ(walk(1), ids) << name;
    }
}

// Another process holds the write lock of the last member: the lock set
// fails after the injected short wait and leaves no lock on the others.
TEST_F(CatalogProcessTest, ALockSetBlockedByAnotherProcessFailsWhole) {
  for (const char* name : {"a.zelt", "b.zelt"}) ASSERT_EQ(Create(name, 6, {{u"N", ctInteger}}), 0);
  Child holder([&](Channel& channel) {
    ChildCatalog c(*this, 2);
    if (c.t <= 0) return 2;
    channel.Send('o');
    if (channel.Receive() != 'g') return 4;
    if (c.catalog.GetRelation(c.t)->WaitWrite() != 0) return 3;
    channel.Send('l');
    channel.Receive();
    c.catalog.GetRelation(c.t)->EndWrite();
    c.catalog.Close();
    return 0;
  });
  ASSERT_EQ(holder.Receive(), 'o');
  catalog_->Open();
  for (const char* name : {"a", "b", "t"}) ASSERT_GT(Open(name), 0) << session_->Error();
  ASSERT_TRUE(holder.Send('g'));
  ASSERT_EQ(holder.Receive(), 'l');
  SetZelLockWaitSettings({1, 20});
  TZelRltnIdxVector list;
  list.fill(-1);
  list[0] = 1;
  list[1] = 2;
  list[2] = 3;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_LT(catalog_->AcquireWriteLocks(list), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  for (TZelRltnIdx i : {1, 2, 3}) EXPECT_EQ(Rel(i).CountWriteLocks(), 0) << i;

  holder.Send('q');
  EXPECT_EQ(holder.Wait(), 0);
  SetZelLockWaitSettings({2, 2500});
  EXPECT_EQ(catalog_->AcquireWriteLocks(list), 0) << session_->Error();
  EXPECT_EQ(catalog_->ReleaseWriteLocks(list), 0);
}

// A lock set whose members lie in several of its bytes (at their edges too)
// takes the write lock of every member and of no other relation: another
// process is refused each member while the set holds it, and gets every
// table once the set has ended. Bits of no relation (0, 255) are passed over.
TEST_F(CatalogProcessTest, ALockSetLocksEveryMemberAcrossItsBytes) {
  constexpr int kTables = 20;
  const auto name = [](int K) { return "s" + std::to_string(K); };
  for (int k = 1; k <= kTables; ++k) ASSERT_EQ(Create(name(k) + ".zelt", 6, {{u"N", ctInteger}}), 0);
  // Positions in the opening order; the parent's tables are opened first
  // thing, so position k is relation index k.
  const std::set<int> members = {1, 7, 8, 15, 16, 17};
  Child other([&](Channel& channel) {
    ChildCatalog c(*this, 2);
    std::vector<TZelRltnIdx> opened;
    for (int k = 1; k <= kTables; ++k) {
      opened.push_back(c.catalog.OpenTable(Path(name(k)), String(), 15, true, false, false));
      if (opened.back() <= 0) return 2;
    }
    channel.Send('o');
    for (const char phase : {'h', 'e'}) {
      if (channel.Receive() != phase) return 3;
      // Refused quickly while held; waited for once the set has ended, as
      // the holder's unlock thread gives the lock file back in its time.
      SetZelLockWaitSettings(phase == 'h' ? TZelLockWaitSettings{1, 5} : TZelLockWaitSettings{2, 2500});
      for (const TZelRltnIdx index : opened) {
        TZelRelation* relation = c.catalog.GetRelation(index);
        const bool had = relation->WaitWrite() == 0;
        if (had) relation->EndWrite();
        channel.Send(had ? '1' : '0');
      }
    }
    c.catalog.Close();
    return 0;
  });
  ASSERT_EQ(other.Receive(), 'o');
  catalog_->Open();
  TZelRltnIdxSet set;
  IncludeRltnIdx(set, 0);
  IncludeRltnIdx(set, 255);
  for (int k = 1; k <= kTables; ++k) {
    ASSERT_EQ(Open(name(k)), k) << session_->Error();
    if (members.count(k)) IncludeRltnIdx(set, k);
  }
  const auto held = [&] {
    std::string counts;
    for (int k = 1; k <= kTables; ++k) counts += char('0' + Rel(k).CountWriteLocks());
    return counts;
  };
  const auto othersView = [&](char Phase) {
    other.Send(Phase);
    std::string had;
    for (int k = 1; k <= kTables; ++k) had += other.Receive();
    return had;
  };
  std::string memberMask;
  for (int k = 1; k <= kTables; ++k) memberMask += members.count(k) ? '1' : '0';
  std::string refused = memberMask;
  for (char& ch : refused) ch = ch == '1' ? '0' : '1';

  ASSERT_EQ(catalog_->WaitWriteFiles(set), 0) << session_->Error();
  EXPECT_EQ(held(), memberMask);
  EXPECT_EQ(othersView('h'), refused);
  EXPECT_EQ(catalog_->EndWriteFiles(set), 0);
  EXPECT_EQ(held(), std::string(kTables, '0'));
  EXPECT_EQ(othersView('e'), std::string(kTables, '1'));
  EXPECT_EQ(other.Wait(), 0);
}

// The process holding a table starts afresh, so another thread of this one
// inside the page manager at that moment (the unlock thread flushing a
// table, say) does not leave it a copy of the page manager locked for good.
TEST_F(CatalogProcessTest, ATableHolderStartedWhileAThreadIsInThePageManagerOpensTheTable) {
  TZelPageManager& pm = GetPageManager();
  std::promise<void> entered, leave;
  std::thread inside([&] {
    std::lock_guard lock(pm.CriticalSection());
    entered.set_value();
    leave.get_future().wait();
  });
  entered.get_future().wait();
  auto child = HoldTableOpen(Path("t.zelt"));
  const char opened = child->Receive();
  leave.set_value();
  inside.join();
  ASSERT_EQ(opened, 'o');
  child->Send('c');
  ASSERT_EQ(child->Receive(), 'd');
  EXPECT_EQ(child->Wait(), 0);
}

}  // namespace
