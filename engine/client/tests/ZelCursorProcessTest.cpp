// Two processes on one database through the table calls: record edit locks
// between processes, a change seen after a refresh, an editor killed while
// editing, and appends from both at once.
//
// The other process is this test binary started afresh (PeerProcess below
// runs its side) and driven one byte at a time through two pipes; every
// wait for it is bounded.
#include <cstdio>
#include <cstdlib>
#include <set>

#include "engine/client/ZelCursor.h"
#include "engine/client/tests/ClientTestSupport.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/tests/ForkedChild.h"

using namespace clienttest;
using namespace zelclient;

namespace {

constexpr const char* kPeerDirVar = "ZEL_CURSOR_PEER_DIR";
constexpr const char* kPeerPipesVar = "ZEL_CURSOR_PEER_PIPES";
constexpr int kEach = 1000;
constexpr int16_t kName = 1, kQty = 2;

TZelCursor& Cursor(int16_t T) { return static_cast<TZelCursor&>(*Cursors()->Get(T)); }

int16_t SetField(int16_t T, int16_t Field, const String& Text) {
  return Cursor(T).Accessor().SetAsStringW(Field, Text, false);
}
std::string Field(int16_t T, int16_t FieldNo) {
  String s;
  Cursor(T).Accessor().GetAsString(FieldNo, s);
  return A(s);
}

// Appends "<Prefix><q>" with Qty q for q in From..From + Count - 1; false
// at the first refused call.
bool AppendRange(int16_t T, const std::string& Prefix, int From, int Count) {
  for (int q = From; q < From + Count; ++q) {
    if (ZelTableAppend(T) != 0 || SetField(T, kName, U(Prefix + std::to_string(q))) < 0 ||
        SetField(T, kQty, U(std::to_string(q))) < 0 || ZelTableAppendConfirm(T) != 0)
      return false;
  }
  return true;
}

// Long lock waits for the appends of both processes at once: each one's
// writes hold the table until it has been idle for a moment.
void WaitLongForLocks() {
  TZelLockWaitSettings wait;
  wait.WaitStep = 1;
  wait.TryCount = 20000;
  SetZelLockWaitSettings(wait);
}

class CursorProcesses : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    sess_ = OpenSession(U(dir_.Path()));
    CreateTable(sess_, u"Goods");
    rltn_ = ZelSessOpenTable(sess_, u"Goods", u"", 15, 0, 0);
    ASSERT_GT(rltn_, 0) << LastError(sess_);
    auto* table = dynamic_cast<TZelBaseTable*>(Catalog(sess_).GetRelation(TZelCatalog::GetRltnIdx(rltn_)));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->CreateUserIndex(u"ByQty", u"Qty", true, 0, nullptr), 0) << LastError(sess_);
    t_ = ZelTableCreate(rltn_, u"mine");
    ASSERT_GT(t_, 0);
  }

  // The other process, once it has its cursor on Goods.
  std::unique_ptr<forktest::Child> StartPeer() {
    auto peer = forktest::ExecSelf("CursorPeerProcess.*", {std::string(kPeerDirVar) + "=" + dir_.Path()},
                                   kPeerPipesVar);
    EXPECT_EQ(peer->Receive(), 'r');
    return peer;
  }
  // Asks the peer to edit record RecNo; its answer.
  static char PeerEdits(forktest::Child& Peer, int32_t RecNo) {
    if (!Peer.Send('e') || !Peer.Send(char(RecNo))) return 0;
    return Peer.Receive();
  }

  int16_t sess_ = 0, rltn_ = 0, t_ = 0;
};

// The other side of the tests above; run by itself it skips.
class CursorPeerProcess : public ClientTest {};

TEST_F(CursorPeerProcess, ServesAnotherTest) {
  const char* dir = std::getenv(kPeerDirVar);
  const char* pipes = std::getenv(kPeerPipesVar);
  if (!dir || !pipes) GTEST_SKIP() << "started by the CursorProcesses tests only";
  forktest::Channel channel;
  if (std::sscanf(pipes, "%d,%d", &channel.in, &channel.out) != 2) _exit(13);
  WaitLongForLocks();
  const int16_t sess = OpenSession(U(dir));
  const int16_t t = ZelTableCreate(ZelSessOpenTable(sess, u"Goods", u"", 15, 0, 0), u"peer");
  if (t <= 0) _exit(14);
  channel.Send('r');
  // Protocol: 'e' n edits record n, 'c' confirms the edit with the name
  // "peer", 'a' appends Qty 1001..2000; each answers 'k' or 'x'. 'q' ends.
  for (;;) {
    bool done = false;
    switch (channel.Receive()) {
      case 'e': {
        const int32_t recNo = channel.Receive();
        done = ZelTableSetRecNo(t, recNo) == recNo && ZelTableEdit(t) == 0;
        break;
      }
      case 'c':
        done = SetField(t, kName, u"peer") >= 0 && ZelTableEditConfirm(t) == 0;
        break;
      case 'a':
        done = AppendRange(t, "p", kEach + 1, kEach);
        break;
      case 'q':
        return;
      default:
        _exit(15);  // the test went away
    }
    channel.Send(done ? 'k' : 'x');
  }
}

}  // namespace

TEST_F(CursorProcesses, EditLocksRefreshAndAKilledEditor) {
  ASSERT_TRUE(AppendRange(t_, "r", 1, 3));
  auto peer = StartPeer();
  ASSERT_EQ(PeerEdits(*peer, 1), 'k');
  // The record the other process edits is refused once the locking time-out
  // ran out; another record is free.
  ASSERT_EQ(ZelSessSetSettings(sess_, false, false, false, 50), 0);
  ASSERT_EQ(ZelTableSetRecNo(t_, 1), 1);
  EXPECT_EQ(ZelTableEdit(t_), kTableAccessNotPossible);
  ASSERT_EQ(ZelTableSetRecNo(t_, 2), 2);
  EXPECT_EQ(ZelTableEdit(t_), 0) << LastError(sess_);
  EXPECT_EQ(ZelTableEditCancel(t_), 0);

  // Its confirmed change shows here after a refresh.
  ASSERT_TRUE(peer->Send('c'));
  ASSERT_EQ(peer->Receive(), 'k');
  ASSERT_EQ(ZelTableSetRecNo(t_, 1), 1);
  EXPECT_GE(ZelTableRefresh(t_, true), 0);
  EXPECT_EQ(Field(t_, kName), "peer");

  // Killed while editing, it leaves the record free to edit here.
  ASSERT_EQ(PeerEdits(*peer, 1), 'k');
  peer->Kill();
  ASSERT_EQ(ZelSessSetSettings(sess_, false, false, false, 5000), 0);
  ASSERT_EQ(ZelTableSetRecNo(t_, 1), 1);
  EXPECT_EQ(ZelTableEdit(t_), 0) << LastError(sess_);
  ASSERT_EQ(SetField(t_, kName, u"mine"), 0);
  EXPECT_EQ(ZelTableEditConfirm(t_), 0) << LastError(sess_);
  EXPECT_EQ(Field(t_, kName), "mine");
}

TEST_F(CursorProcesses, BothAppendAThousandAtOnce) {
  WaitLongForLocks();
  auto peer = StartPeer();
  ASSERT_TRUE(peer->Send('a'));
  EXPECT_TRUE(AppendRange(t_, "r", 1, kEach)) << LastError(sess_);
  ASSERT_EQ(peer->Receive(), 'k');
  ASSERT_TRUE(peer->Send('q'));
  EXPECT_EQ(peer->Wait(), 0);

  EXPECT_GE(ZelTableRefresh(t_, true), 0);
  std::multiset<int> seen;
  for (int32_t r = ZelTableFirst(t_); r >= 0; r = ZelTableMoveBy(t_, 1)) seen.insert(std::stoi(Field(t_, kQty)));
  ASSERT_EQ(seen.size(), size_t(2 * kEach));
  for (int q = 1; q <= 2 * kEach; ++q) EXPECT_EQ(seen.count(q), 1u) << q;

  // The table check finds nothing (its result is a temporary table in the
  // private directory).
  TZelNetParams params{};
  SetFieldText(params.PrivateDir, U(dir_.Path()));
  ASSERT_EQ(ZelSessSetNetParams(sess_, &params, sizeof params), 0);
  const int16_t findings = ZelSessCheckTable(sess_, rltn_, nullptr);
  ASSERT_GT(findings, 0) << LastError(sess_);
  EXPECT_EQ(ZelTableGetRowCount(findings), 0);
  EXPECT_EQ(ZelTableDelete(findings), 0);
}
