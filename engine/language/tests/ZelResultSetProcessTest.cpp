// A result set beside another process working on its base table: deletes
// made there reach the rows, and a writer there is kept out while Recalc
// reads.
//
// The other process is this test binary started afresh (ResultSetPeer below
// runs its side) and driven one byte at a time through two pipes; every
// wait for it is bounded.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "engine/language/sql/ZelResultSet.h"
#include "engine/language/tests/QueryPlanSupport.h"
#include "engine/storage/tests/ForkedChild.h"

using namespace plantest;

namespace {

constexpr const char* kPeerTableVar = "ZEL_RESULT_PEER_TABLE";
constexpr const char* kPeerPipesVar = "ZEL_RESULT_PEER_PIPES";

// Whether the table would let a writer in now: its write lock taken
// without waiting, and given back.
bool TryWrite(TZelBaseTable& Table) {
  const int16_t r = Table.BeginWrite(false);
  if (r < 0) return false;
  Table.EndWrite();
  return true;
}

// A calculated column that runs a test's step each time it is computed:
// Recalc of a sorted result computes every row's record under its locks.
class StepCalculation : public TZelCalculation {
 public:
  explicit StepCalculation(std::function<void()> Step) : TZelCalculation(u"step"), FStep(std::move(Step)) {
    FResultType = TZelDataType::GetDataType(ctInteger, true, 6);
  }
  TZelExpressionSyntax GetKind() const override { return tesVelmoSQL; }
  std::unique_ptr<TZelCalculation> Clone() const override { return std::make_unique<StepCalculation>(FStep); }
  void Prepare(TZelRltnIdx, TZelPrepareOptions) override {}
  void Unprepare() override {}
  bool IsSame(const TZelCalculation&) const override { return false; }
  void Calculate(TZelDataValue& Result) override {
    FStep();
    FResultType->SetInteger(Result, 0);
  }
  void Calculate(TZelRltnIdx, const void*, TZelDataValue& Result) override { Calculate(Result); }

 private:
  std::function<void()> FStep;
};

class ResultSetPeer : public BaseTableTest {};

// Protocol: 'd' n deletes record n; 't' tries a write without waiting
// ('k' let in, 'x' kept out) and then gives its locks back; each other
// command answers 'k' or 'x'. 'q' ends.
TEST_F(ResultSetPeer, ServesAnotherTest) {
  const char* table = std::getenv(kPeerTableVar);
  const char* pipes = std::getenv(kPeerPipesVar);
  if (!table || !pipes) GTEST_SKIP() << "started by the result-set process tests only";
  forktest::Channel channel;
  if (std::sscanf(pipes, "%d,%d", &channel.in, &channel.out) != 2) _exit(13);
  _exit([&] {
    Session other(2, 2002);
    int16_t r = 0;
    auto base = other.Open(os::Utf8ToString(table), 15, r);
    if (r != 0) return 10;
    TZelAccessor accessor(base.get(), u"peer");
    channel.Send('r');
    for (;;) {
      bool done = false;
      switch (channel.Receive()) {
        case 'd': {
          const int32_t recNo = channel.Receive();
          done = accessor.GotoRecord(recNo) == 0 && accessor.DeleteRecord() == 0;
          break;
        }
        case 't':
          done = TryWrite(*base);
          break;
        case 'q':
          base->Close();
          return 0;
        default:
          return 11;
      }
      // Locks go back at once: the parent is not to wait for this
      // process's delayed unlock.
      base->CheckUnlock(base->Now() + TZelBaseTable::kUnlockDelay);
      channel.Send(done ? 'k' : 'x');
    }
  }());
}

class ResultSetProcesses : public QueryPlanTest {
 protected:
  std::unique_ptr<forktest::Child> StartPeer() {
    // This process's locks on "b" go back before the peer works on it.
    ReleaseLocks();
    auto peer = forktest::ExecSelf("ResultSetPeer.*",
                                   {std::string(kPeerTableVar) + "=" + os::StringToUtf8(Path("b.zelt"))},
                                   kPeerPipesVar);
    EXPECT_EQ(peer->Receive(), 'r');
    return peer;
  }
  // The peer deletes these records of "b" in turn (the table moves its last
  // record into each) and ends.
  void PeerDeletes(std::initializer_list<int> RecNos) {
    auto peer = StartPeer();
    for (int recNo : RecNos) {
      ASSERT_TRUE(peer->Send('d'));
      ASSERT_TRUE(peer->Send(char(recNo)));
      ASSERT_EQ(peer->Receive(), 'k') << recNo;
    }
    ASSERT_TRUE(peer->Send('q'));
    EXPECT_EQ(peer->Wait(), 0);
  }
  void ReleaseLocks() {
    auto& b = dynamic_cast<TZelBaseTable&>(Rel(kB));
    b.CheckUnlock(b.Now() + TZelBaseTable::kUnlockDelay);
  }
  // A result over "b" showing BX and BZ, and a calculated column running
  // Step when there is one.
  std::unique_ptr<TZelResultSet> MakeOverB(std::function<void()> Step = nullptr) {
    auto rs = std::make_unique<TZelResultSet>(catalog_.get(), u"result");
    auto set = std::make_unique<TZelAccessorSet>(catalog_.get(), false);
    set->AddAccessor(std::make_unique<TZelAccessor>(&Rel(kB), u"rs"));
    set->SetPrimaryRltnIdx(kB);
    auto defs = std::make_unique<TZelColumnDefs>();
    std::vector<std::unique_ptr<TZelColumnOrigin>> origins;
    for (int16_t f = 1; f <= 2; ++f) {
      auto def = Rel(kB).GetColumnDef(f)->Clone();
      def->BaseRltnIdx = kB;
      def->BaseFieldNo = f;
      defs->Add(std::move(def));
      origins.push_back(std::make_unique<TZelColumnOrigin>(qckData));
    }
    if (Step) {
      defs->Add(u"Step", TZelDataType::GetDataType(ctInteger, true, 6), kColNullable | kColHasNullByte);
      origins.push_back(std::make_unique<TZelColumnOrigin>(qckCalculated, std::make_unique<StepCalculation>(Step)));
    }
    rs->SetSchema(std::move(defs), std::move(origins));
    TZelAccessorSet* raw = set.get();
    rs->SetAccessors(std::move(set));
    auto plan = std::make_unique<TZelQueryExecutionPlan>(catalog_.get());
    plan->InitFromRelation(raw, kB);
    rs->SetQueryExecutionPlan(std::move(plan));
    return rs;
  }
};

}  // namespace

// Rows of BZ 10, 20, .., 100 in records 1..10. The other process deletes
// records 3 and 5 (the table moves its last records into them) and then the
// last one, 8: the result then names exactly the surviving records, each
// row still on the record with its own BZ.
TEST_F(ResultSetProcesses, AnotherProcessDeletesBaseRecords) {
  for (int i = 1; i <= 10; ++i) Append(kB, {i, i * 10});
  auto rs = MakeOverB();
  ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
  ASSERT_EQ(rs->GetRecordCount(), 10);

  PeerDeletes({3, 5, 8});

  // The next read under the table's read lock meets the other process's
  // changes, and the row maintenance follows them.
  std::map<int32_t, int32_t> byRecord;  // record number -> BZ, as stored now
  for (int32_t r = 1; r <= Rel(kB).GetRecordCount(); ++r) {
    ASSERT_EQ(Acc(kB).GotoRecord(r), 0);
    byRecord[r] = *Column(kB, 2);
  }
  ASSERT_EQ(byRecord.size(), 7u);
  std::vector<uint8_t> buffer(size_t(rs->GetRecordSize()));
  std::map<int32_t, int32_t> seen;
  for (int32_t row = 1; row <= rs->GetRecordCount(); ++row) {
    ASSERT_EQ(rs->ReadRecord(row, buffer.data()), 0) << "row " << row << " of " << rs->GetRecordCount() << " record " << rs->Row(row)[0];
    int32_t bz = 0;
    ASSERT_TRUE(rs->GetInt32(buffer.data(), 2, bz));
    const int32_t recNo = rs->Row(row)[0];
    EXPECT_EQ(byRecord[recNo], bz) << "row " << row << " record " << recNo;
    seen[recNo] = bz;
  }
  EXPECT_EQ(seen, byRecord);
}

// A reader going through the rows in order reads their base records ahead;
// the other process's deletes and moves between two of its reads are seen
// at the next, not the images read before them.
TEST_F(ResultSetProcesses, RecordsReadAheadGiveWayToAnotherProcesssDeletes) {
  for (int i = 1; i <= 10; ++i) Append(kB, {i, i * 10});
  auto rs = MakeOverB();
  ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
  std::vector<uint8_t> buffer(size_t(rs->GetRecordSize()));
  ASSERT_EQ(rs->ReadRecord(1, buffer.data()), 0) << session_->Error();

  PeerDeletes({3, 5, 8});

  // Row 1 again (its record stays), then the rest in order: every row as
  // its record holds it now.
  for (int32_t row = 1; row <= rs->GetRecordCount(); ++row) {
    ASSERT_EQ(rs->ReadRecord(row, buffer.data()), 0) << "row " << row;
    const int32_t recNo = rs->Row(row)[0];
    int32_t bz = 0;
    ASSERT_TRUE(rs->GetInt32(buffer.data(), 2, bz));
    ASSERT_EQ(Acc(kB).GotoRecord(recNo), 0);
    EXPECT_EQ(*Column(kB, 2), bz) << "row " << row << " record " << recNo;
  }
  EXPECT_EQ(rs->GetRecordCount(), 7);
}

// While Recalc reads "b" under its read lock, a writer in another process
// is kept out; once Recalc is done it gets in.
TEST_F(ResultSetProcesses, AWriterElsewhereIsKeptOutWhileRecalcReads) {
  for (int i = 1; i <= 3; ++i) Append(kB, {i, i * 10});
  auto peer = StartPeer();
  // Asked from inside Recalc, while it computes its first row.
  char during = 0;
  auto rs = MakeOverB([&] {
    if (during == 0 && peer->Send('t')) during = peer->Receive();
  });
  ASSERT_EQ(rs->SetSortOrder(u"BZ"), 0);
  ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
  EXPECT_EQ(during, 'x');
  ReleaseLocks();
  ASSERT_TRUE(peer->Send('t'));
  EXPECT_EQ(peer->Receive(), 'k');
  ASSERT_TRUE(peer->Send('q'));
  EXPECT_EQ(peer->Wait(), 0);
}
