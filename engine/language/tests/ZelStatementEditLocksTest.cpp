// A writing statement beside another process that edits a record of its
// table. The statement holds the table's write lock, under which its own
// record locks need no trip to the lock file; a record the other process
// took before still refuses the statement, which then changes nothing.
#include <gtest/gtest.h>

#include "engine/language/tests/StatementSupport.h"
#include "engine/storage/tests/ForkedChild.h"

namespace {

using namespace stmttest;

class StatementEditLocks : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    RunOk(u"CREATE TABLE t (k INTEGER, v INTEGER)");
    for (int k = 1; k <= 5; ++k) RunOk(u"INSERT INTO t VALUES (" + os::IntToStr(k) + u", 0)");
  }
  // The values of v in record order.
  std::vector<int32_t> Values() {
    TZelAccessor a(Table(u"t"), u"check");
    std::vector<int32_t> values;
    for (int16_t r = a.First(); r == 0; r = a.Next()) {
      int32_t v = -1;
      a.ReadInt32(2, v);
      values.push_back(v);
    }
    return values;
  }
};

// The other process edits record 3 ('l'), lets it go on 'u' ('k') and ends
// on 'e'. An UPDATE that meets record 3 waits no longer than the locking
// time-out, fails (the record being edited) and leaves every record as it
// was; one that leaves record 3 out runs; once the record is free, every
// record changes.
TEST_F(StatementEditLocks, ARecordAnotherProcessEditsRefusesTheUpdate) {
  CloseCatalog();
  forktest::Child holder([&](forktest::Channel& channel) {
    Session other(2, 2002);
    int16_t r = 0;
    auto t = other.Open(Path("t.zelt"), 15, r);
    if (r != 0 || t->CheckEdit(3, nullptr) != 0) return 10;
    channel.Send('l');
    if (channel.Receive() != 'u') return 11;
    t->EndEdit(3);
    channel.Send('k');
    if (channel.Receive() != 'e') return 12;
    t->Close();
    return 0;
  });
  ASSERT_EQ(holder.Receive(), 'l');
  OpenCatalog();
  session_->services.SetLockingTimeout(0);

  ClearError();
  EXPECT_EQ(Run(u"UPDATE t SET v = v + 1"), -60);
  EXPECT_EQ(LastError(), err::kRecordBeingEdited);
  EXPECT_EQ(Values(), (std::vector<int32_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(Run(u"UPDATE t SET v = v + 1 WHERE k <> 3"), 4) << session_->Error();
  ClearError();
  EXPECT_EQ(Run(u"UPDATE t SET v = v + 10 WHERE k >= 3"), -60);
  EXPECT_EQ(LastError(), err::kRecordBeingEdited);
  EXPECT_EQ(Values(), (std::vector<int32_t>{1, 1, 0, 1, 1}));

  ASSERT_TRUE(holder.Send('u'));
  ASSERT_EQ(holder.Receive(), 'k');
  EXPECT_EQ(Run(u"UPDATE t SET v = v + 1"), 5) << session_->Error();
  EXPECT_EQ(Values(), (std::vector<int32_t>{2, 2, 1, 2, 2}));
  holder.Send('e');
  EXPECT_EQ(holder.Wait(), 0);
}

}  // namespace
