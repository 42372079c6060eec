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

// ---- prepared statements run many times -------------------------------------------------------

class PreparedStatementLocks : public StatementLocks {
 protected:
  // A text with one integer parameter :v, prepared.
  std::unique_ptr<TZelStatement> Prepared(const String& Text) {
    auto statement = std::make_unique<TZelStatement>(catalog_.get());
    EXPECT_EQ(statement->SetText(Text), 0) << U(Text);
    EXPECT_EQ(statement->AddParameter(u"v", ctInteger, 0), 0);
    EXPECT_EQ(statement->Prepare(), 0) << U(Text) << ": " << session_->Error();
    return statement;
  }
  static int32_t RunWith(TZelStatement& Statement, int V) {
    const String text = os::Utf8ToString(std::to_string(V));
    if (const int16_t set = Statement.SetParamValue(u"v", text.c_str(), int32_t(text.size())); set < 0) return set;
    return Statement.Execute();
  }
  int32_t Count(const String& Table) {
    TZelStatement count(catalog_.get());
    if (count.SetText(u"SELECT * FROM " + Table) < 0 || count.Prepare() < 0 || count.Execute() < 0) return -1;
    return catalog_->GetRelation(count.ResultRltnIdx())->GetRecordCount();
  }
};

// Every run of a prepared statement takes its locks afresh: while another
// process holds the table's write lock a run is refused and leaves nothing
// locked; once it lets go, the same prepared statements run again.
TEST_F(PreparedStatementLocks, EveryRunLocksAgainstOtherProcesses) {
  auto child = HoldInOtherProcess("a.zelt");
  auto insert = Prepared(u"INSERT INTO a (x) VALUES (:v)");
  auto select = Prepared(u"SELECT x FROM a WHERE x >= :v");
  EXPECT_EQ(RunWith(*insert, 1), 1) << session_->Error();
  EXPECT_GE(RunWith(*select, 0), 0) << session_->Error();
  ExpectNothingLocked();
  ASSERT_TRUE(child->Send('w'));
  ASSERT_EQ(child->Receive(), 'l');
  const TZelLockWaitSettings saved = ZelLockWaitSettings();
  SetZelLockWaitSettings({1, 20});
  for (TZelStatement* statement : {insert.get(), select.get()}) {
    ClearError();
    EXPECT_EQ(RunWith(*statement, 2), -47);
    EXPECT_NE(LastError(), 0);
    ExpectNothingLocked();
  }
  SetZelLockWaitSettings(saved);
  child->Send('e');
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_EQ(RunWith(*insert, 3), 1) << session_->Error();
  EXPECT_EQ(RunWith(*select, 0), 0) << session_->Error();
  EXPECT_EQ(catalog_->GetRelation(select->ResultRltnIdx())->GetRecordCount(), 2);
  ExpectNothingLocked();
}

// Inside a transaction the runs lock and end their locks in step with the
// transaction's own: the rows stay, and nothing is counted after it.
TEST_F(PreparedStatementLocks, RunsInsideATransaction) {
  auto insert = Prepared(u"INSERT INTO a (x) VALUES (:v)");
  auto select = Prepared(u"SELECT x FROM a WHERE x >= :v");
  ASSERT_EQ(catalog_->BeginTransaction(), 0);
  for (int v = 1; v <= 5; ++v) EXPECT_EQ(RunWith(*insert, v), 1) << session_->Error();
  EXPECT_EQ(RunWith(*select, 3), 0);
  EXPECT_EQ(catalog_->GetRelation(select->ResultRltnIdx())->GetRecordCount(), 3);
  ASSERT_EQ(catalog_->EndTransaction(true), 0) << session_->Error();
  ExpectNothingLocked();
  EXPECT_EQ(Count(u"a"), 5);
}

// Another text prepared on the same statement locks its own tables.
TEST_F(PreparedStatementLocks, ANewTextLocksItsOwnTables) {
  auto statement = Prepared(u"INSERT INTO a (x) VALUES (:v)");
  EXPECT_EQ(RunWith(*statement, 1), 1);
  EXPECT_TRUE(RltnIdxInSet(statement->InvolvedRelations(), kA));
  ASSERT_EQ(statement->SetText(u"INSERT INTO b (y) VALUES (:v)"), 0);
  EXPECT_EQ(RunWith(*statement, 1), -46) << "unprepared by the new text";
  ASSERT_EQ(statement->Prepare(), 0);
  EXPECT_EQ(RunWith(*statement, 2), 1);
  EXPECT_FALSE(RltnIdxInSet(statement->InvolvedRelations(), kA));
  EXPECT_TRUE(RltnIdxInSet(statement->InvolvedRelations(), kB));
  EXPECT_EQ(Count(u"a"), 1);
  EXPECT_EQ(Count(u"b"), 1);
  ExpectNothingLocked();
}

// A DISTINCT query fills a table of its own on every run: each run locks
// it again, and a later run sees the rows written since.
TEST_F(PreparedStatementLocks, ADistinctQueryRunsAgain) {
  auto insert = Prepared(u"INSERT INTO a (x) VALUES (:v)");
  auto distinct = Prepared(u"SELECT DISTINCT x FROM a WHERE x >= :v");
  for (const int v : {1, 2, 2, 3}) EXPECT_EQ(RunWith(*insert, v), 1);
  for (const auto& [from, expected] : {std::pair{1, 3}, std::pair{3, 1}, std::pair{4, 0}}) {
    ASSERT_GE(RunWith(*distinct, from), 0) << session_->Error();
    TZelRelation* result = catalog_->GetRelation(distinct->ResultRltnIdx());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetRecordCount(), expected) << from;
    EXPECT_EQ(result->CountReadLocks() + result->CountWriteLocks(), 0);
  }
  EXPECT_EQ(RunWith(*insert, 7), 1);
  ASSERT_GE(RunWith(*distinct, 4), 0);
  EXPECT_EQ(catalog_->GetRelation(distinct->ResultRltnIdx())->GetRecordCount(), 1);
  ExpectNothingLocked();
}

// A table a prepared statement reads or writes can be neither altered nor
// dropped: the change is refused, the statements go on running, and once
// they are gone the change is made and a new preparation sees it.
TEST_F(PreparedStatementLocks, TablesInUseStayUnchangedBetweenRuns) {
  auto insert = Prepared(u"INSERT INTO a (x) VALUES (:v)");
  auto select = Prepared(u"SELECT y FROM b WHERE y >= :v");
  EXPECT_EQ(RunWith(*insert, 1), 1);
  EXPECT_EQ(RunWith(*select, 0), 0);
  for (const char16_t* text : {u"ALTER TABLE a ADD z INTEGER", u"DROP TABLE b"}) {
    ClearError();
    EXPECT_EQ(Run(text), -60) << U(text);
    EXPECT_EQ(LastError(), 175) << U(text) << ": " << session_->Error();
  }
  EXPECT_EQ(RunWith(*insert, 2), 1) << session_->Error();
  EXPECT_EQ(RunWith(*select, 0), 0) << session_->Error();
  EXPECT_EQ(Count(u"a"), 2);
  EXPECT_EQ(Table(u"a")->GetColumnCount(), 1);
  insert.reset();
  select.reset();
  RunOk(u"ALTER TABLE a ADD z INTEGER");
  RunOk(u"DROP TABLE b");
  auto again = Prepared(u"INSERT INTO a (x, z) VALUES (:v, :v)");
  EXPECT_EQ(RunWith(*again, 3), 1) << session_->Error();
  TZelStatement gone(catalog_.get());
  ASSERT_EQ(gone.SetText(u"SELECT y FROM b"), 0);
  EXPECT_LT(gone.Prepare(), 0);
  EXPECT_EQ(Table(u"a")->CountReadLocks() + Table(u"a")->CountWriteLocks(), 0);
}

}  // namespace

namespace {

// Prepared queries with subqueries, correlated or not, and an UPDATE whose
// SET subquery is correlated run many times: the answers follow the rows
// written between runs (a result's look-up keys are not kept past it) and
// every run ends its locks.
TEST_F(PreparedStatementLocks, SubqueriesFollowWritesBetweenRuns) {
  auto insertA = Prepared(u"INSERT INTO a (x) VALUES (:v)");
  auto insertB = Prepared(u"INSERT INTO b (y) VALUES (:v)");
  for (int v = 1; v <= 70; ++v) ASSERT_EQ(RunWith(*insertA, v), 1);
  for (int v = 1; v <= 70; v += 2) ASSERT_EQ(RunWith(*insertB, v), 1);
  auto correlated = Prepared(u"SELECT x FROM a WHERE x >= :v AND x IN (SELECT y FROM b WHERE b.y <= a.x)");
  auto plain = Prepared(u"SELECT x FROM a WHERE x >= :v AND x IN (SELECT y FROM b)");
  auto update = Prepared(u"UPDATE a SET x = (SELECT COUNT(*) FROM b WHERE b.y = a.x) WHERE x = :v");
  for (const auto& [from, expected] : {std::pair{1, 35}, std::pair{60, 5}}) {
    for (TZelStatement* statement : {correlated.get(), plain.get()}) {
      ASSERT_GE(RunWith(*statement, from), 0) << session_->Error();
      EXPECT_EQ(catalog_->GetRelation(statement->ResultRltnIdx())->GetRecordCount(), expected) << from;
    }
  }
  EXPECT_EQ(RunWith(*insertB, 70), 1);
  for (TZelStatement* statement : {correlated.get(), plain.get()}) {
    ASSERT_GE(RunWith(*statement, 60), 0) << session_->Error();
    EXPECT_EQ(catalog_->GetRelation(statement->ResultRltnIdx())->GetRecordCount(), 6);
  }
  EXPECT_EQ(RunWith(*update, 3), 1) << session_->Error();
  EXPECT_EQ(RunWith(*update, 4), 1) << session_->Error();
  EXPECT_EQ(RunWith(*update, 0), 1) << session_->Error() << "the row of 4 counted none";
  ExpectNothingLocked();
}

// While another process holds the write lock of a subquery's table, every
// run is refused, correlated or not (a correlated subquery locks its table
// itself when it runs, in the middle of its outer command), and leaves
// nothing locked; once it lets go, the same prepared statements run.
TEST_F(PreparedStatementLocks, SubqueryTablesAreLockedOnEveryRun) {
  auto child = HoldInOtherProcess("b.zelt");
  auto insert = Prepared(u"INSERT INTO a (x) VALUES (:v)");
  for (int v = 1; v <= 5; ++v) ASSERT_EQ(RunWith(*insert, v), 1);
  auto correlated = Prepared(u"SELECT x FROM a WHERE x >= :v AND x IN (SELECT y FROM b WHERE b.y <= a.x)");
  auto plain = Prepared(u"SELECT x FROM a WHERE x >= :v AND x IN (SELECT y FROM b)");
  auto update = Prepared(u"UPDATE a SET x = (SELECT COUNT(*) FROM b WHERE b.y = a.x) WHERE x = :v");
  for (TZelStatement* statement : {correlated.get(), plain.get(), update.get()})
    EXPECT_GE(RunWith(*statement, 0), 0) << session_->Error();
  ASSERT_TRUE(child->Send('w'));
  ASSERT_EQ(child->Receive(), 'l');
  const TZelLockWaitSettings saved = ZelLockWaitSettings();
  SetZelLockWaitSettings({1, 20});
  for (TZelStatement* statement : {correlated.get(), plain.get(), update.get()}) {
    ClearError();
    EXPECT_LT(RunWith(*statement, 2), 0);
    EXPECT_NE(LastError(), 0);
    ExpectNothingLocked();
  }
  SetZelLockWaitSettings(saved);
  child->Send('e');
  EXPECT_EQ(child->Wait(), 0);
  for (TZelStatement* statement : {correlated.get(), plain.get(), update.get()})
    EXPECT_GE(RunWith(*statement, 2), 0) << session_->Error();
  ExpectNothingLocked();
}

// Writes whose subquery reads the table being written: every row the
// condition names at the start is written, however many look-ups the
// subquery's result answers from kept keys, and a prepared write run again
// sees the rows as the last run left them.
TEST_F(PreparedStatementLocks, WritesWithASubqueryOverTheirOwnTable) {
  auto insert = Prepared(u"INSERT INTO a (x) VALUES (:v)");
  for (int v = 1; v <= 70; ++v) ASSERT_EQ(RunWith(*insert, v), 1);
  auto raise = Prepared(u"UPDATE a SET x = x + 100 WHERE x IN (SELECT x FROM a WHERE x > :v)");
  EXPECT_EQ(RunWith(*raise, 10), 60) << session_->Error();
  EXPECT_EQ(RunWith(*raise, 150), 20) << session_->Error();
  auto below = Prepared(u"SELECT x FROM a WHERE x IN (SELECT x FROM a WHERE x < :v)");
  ASSERT_GE(RunWith(*below, 200), 0) << session_->Error();
  EXPECT_EQ(catalog_->GetRelation(below->ResultRltnIdx())->GetRecordCount(), 50);
  auto remove = Prepared(u"DELETE FROM a WHERE x IN (SELECT x FROM a WHERE x > :v)");
  EXPECT_EQ(RunWith(*remove, 200), 20) << session_->Error();
  EXPECT_EQ(RunWith(*remove, 5), 45) << session_->Error();
  EXPECT_EQ(Count(u"a"), 5);
  ExpectNothingLocked();
}

}  // namespace
