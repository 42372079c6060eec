// The statement's locking: the relations its commands touch are collected
// once each, written tables are write-locked and then read tables
// read-locked for the whole run, and every lock ends afterwards, also when
// another process refuses one. Schema commands lock nothing themselves
// here, and are refused while another process has their table open.
//
// Queries and writing commands come later; a small command here reports
// the relations it would touch and writes down the locks it runs under.
#include <gtest/gtest.h>

#include <vector>

#include "engine/language/tests/StatementSupport.h"
#include "engine/storage/tests/ForkedChild.h"

namespace {

using namespace stmttest;
using zel::sql::TZelCommand;
using zel::sql::TZelTouchedRelations;

struct LocksSeen {
  TZelRltnIdx Rltn;
  int32_t Read, Write;
};

class TouchingCommand : public zel::sql::TZelDmlCommand {
 public:
  TouchingCommand(TZelCatalog* Catalog, std::vector<TZelRltnIdx> Reads, std::vector<TZelRltnIdx> Writes,
                  std::vector<TZelRltnIdx> Managed, std::vector<LocksSeen>* Seen)
      : TZelDmlCommand(Catalog, std::unique_ptr<TZelSqlCommand>()), FReads(std::move(Reads)),
        FWrites(std::move(Writes)), FManaged(std::move(Managed)), FSeen(Seen) {}
  int16_t SetupContext() override { return 0; }
  void GetTouchedRelations(TZelTouchedRelations& Touched) override {
    TZelDmlCommand::GetTouchedRelations(Touched);
    for (TZelRltnIdx r : FReads) Touched.AddRead(r);
    for (TZelRltnIdx w : FWrites) Touched.AddWrite(w);
    for (TZelRltnIdx m : FManaged) Touched.AddManaged(m);
  }
  int32_t Execute() override {
    for (TZelRltnIdx r = 1; r <= 2; ++r) {
      TZelRelation* relation = FCatalog->GetRelation(r);
      FSeen->push_back({r, relation->CountReadLocks(), relation->CountWriteLocks()});
    }
    return 1;
  }

 private:
  std::vector<TZelRltnIdx> FReads, FWrites, FManaged;
  std::vector<LocksSeen>* FSeen;
};

class StatementLocks : public StatementTest {
 protected:
  static constexpr TZelRltnIdx kA = 1, kB = 2;
  void SetUp() override {
    StatementTest::SetUp();
    RunOk(u"CREATE TABLE a (x INTEGER)");
    RunOk(u"CREATE TABLE b (y INTEGER)");
    ASSERT_EQ(catalog_->FindRltnIdx(u"a"), kA);
    ASSERT_EQ(catalog_->FindRltnIdx(u"b"), kB);
  }
  void Add(TZelStatement& Statement, std::vector<TZelRltnIdx> Reads, std::vector<TZelRltnIdx> Writes,
           std::vector<TZelRltnIdx> Managed = {}) {
    Statement.Commands().Add(
        std::make_unique<TouchingCommand>(catalog_.get(), std::move(Reads), std::move(Writes), std::move(Managed), &seen_));
  }
  void ExpectNothingLocked() {
    for (TZelRltnIdx r : {kA, kB}) {
      EXPECT_EQ(catalog_->GetRelation(r)->CountReadLocks(), 0) << r;
      EXPECT_EQ(catalog_->GetRelation(r)->CountWriteLocks(), 0) << r;
    }
  }
  // Another process with the table open: it answers 'o' once open, then on
  // 'w' takes a write lock and answers 'l'; on 'e' it ends. Forked while
  // this process runs no catalog thread (the catalog is closed for it).
  std::unique_ptr<forktest::Child> HoldInOtherProcess(const std::string& File) {
    CloseCatalog();
    auto child = std::make_unique<forktest::Child>([&](forktest::Channel& channel) {
      Session other(2, 2002);
      int16_t r = 0;
      auto held = other.Open(Path(File), 15, r);
      if (r != 0) return 10;
      channel.Send('o');
      char next = channel.Receive();
      if (next == 'w') {
        if (held->WaitWrite() < 0) return 12;
        channel.Send('l');
        next = channel.Receive();
      }
      if (next != 'e') return 11;
      held->Close();
      return 0;
    });
    EXPECT_EQ(child->Receive(), 'o');
    OpenCatalog();
    return child;
  }
  std::vector<LocksSeen> seen_;
};

TEST_F(StatementLocks, TwoWritersOfOneTableLockItOnce) {
  TZelStatement statement(catalog_.get());
  Add(statement, {}, {kA});
  Add(statement, {}, {kA});
  ASSERT_EQ(statement.Prepare(), 0) << session_->Error();
  TZelTouchedRelations touched;
  statement.Commands().GetTouchedRelations(touched);
  EXPECT_EQ(touched.WriteCount, 1);
  EXPECT_EQ(touched.ReadCount, 0);
  EXPECT_EQ(touched.Write[0], kA);
  EXPECT_EQ(touched.Write[1], 0);
  // The rows of both commands add up.
  EXPECT_EQ(statement.Execute(), 2) << session_->Error();
  ASSERT_EQ(seen_.size(), 4u);
  EXPECT_EQ(seen_[0].Write, 1);
  EXPECT_EQ(seen_[2].Write, 1);
  EXPECT_EQ(seen_[1].Read + seen_[1].Write, 0);
  ExpectNothingLocked();
  EXPECT_TRUE(RltnIdxInSet(statement.InvolvedRelations(), kA));
  EXPECT_FALSE(RltnIdxInSet(statement.InvolvedRelations(), kB));
}

TEST_F(StatementLocks, AWrittenAndReadTableStandsInBothLists) {
  TZelStatement statement(catalog_.get());
  Add(statement, {}, {kA});
  Add(statement, {kA, kB}, {});
  ASSERT_EQ(statement.Prepare(), 0) << session_->Error();
  TZelTouchedRelations touched;
  statement.Commands().GetTouchedRelations(touched);
  EXPECT_EQ(touched.WriteCount, 1);
  EXPECT_EQ(touched.ReadCount, 2);
  EXPECT_EQ(statement.Execute(), 2) << session_->Error();
  ASSERT_EQ(seen_.size(), 4u);
  EXPECT_EQ(seen_[0].Write, 1);
  EXPECT_EQ(seen_[0].Read, 1);
  EXPECT_EQ(seen_[1].Read, 1);
  EXPECT_EQ(seen_[1].Write, 0);
  ExpectNothingLocked();
  // Again: the locks are taken afresh each run.
  EXPECT_EQ(statement.Execute(), 2);
  ExpectNothingLocked();
}

// A relation a command locks itself stays out of the statement's locks.
TEST_F(StatementLocks, ManagedRelationsStayOut) {
  TZelStatement statement(catalog_.get());
  Add(statement, {kB}, {kA}, {kA});
  Add(statement, {kA}, {}, {});
  ASSERT_EQ(statement.Prepare(), 0);
  EXPECT_EQ(statement.Execute(), 2);
  EXPECT_EQ(seen_[0].Read + seen_[0].Write, 0);
  EXPECT_EQ(seen_[1].Read, 1);
  ExpectNothingLocked();
  EXPECT_TRUE(RltnIdxInSet(statement.InvolvedRelations(), kA));
}

// Another process holds a write lock: the run is refused and leaves
// nothing locked, the write lock it took first included.
TEST_F(StatementLocks, ALockAnotherProcessHoldsRefusesTheRun) {
  const TZelLockWaitSettings saved = ZelLockWaitSettings();
  SetZelLockWaitSettings({1, 20});
  auto child = HoldInOtherProcess("b.zelt");
  ASSERT_EQ(catalog_->OpenTable(Path("a"), String(), 15, true, false, false), kA) << session_->Error();
  ASSERT_EQ(catalog_->OpenTable(Path("b"), String(), 15, true, false, false), kB) << session_->Error();
  ASSERT_TRUE(child->Send('w'));
  ASSERT_EQ(child->Receive(), 'l');
  for (const bool writing : {true, false}) {
    TZelStatement statement(catalog_.get());
    if (writing)
      Add(statement, {}, {kA, kB});
    else
      Add(statement, {kB}, {kA});
    ASSERT_EQ(statement.Prepare(), 0);
    ClearError();
    EXPECT_EQ(statement.Execute(), -47);
    EXPECT_NE(LastError(), 0) << "a refused lock leaves its error";
    EXPECT_TRUE(seen_.empty());
    ExpectNothingLocked();
  }
  child->Send('e');
  EXPECT_EQ(child->Wait(), 0);
  SetZelLockWaitSettings(saved);
}

// ALTER and DROP need the table alone: while another process has it open
// they are refused with 103 and nothing changes.
TEST_F(StatementLocks, SchemaChangesWaitForOtherProcesses) {
  auto child = HoldInOtherProcess("a.zelt");
  const auto files = Files();
  for (const char16_t* text : {u"ALTER TABLE a ADD z INTEGER", u"DROP TABLE a"}) {
    ClearError();
    EXPECT_EQ(Run(text), -60) << U(text);
    EXPECT_EQ(LastError(), 103) << U(text) << ": " << session_->Error();
    EXPECT_EQ(Files(), files);
  }
  child->Send('e');
  EXPECT_EQ(child->Wait(), 0);
  RunOk(u"ALTER TABLE a ADD z INTEGER");
  RunOk(u"DROP TABLE a");
  EXPECT_FALSE(Files().count("a.zelt"));
}

}  // namespace
