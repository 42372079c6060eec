// Table cursors of client processes on one database server started as a
// process: an edit in one process holds the record against another's edit
// until its locking time-out; a client killed while editing, or in the
// middle of a blob written in pieces, leaves nothing behind on the server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelRemSess.h"
#include "engine/client/tests/ClientTestSupport.h"
#include "engine/client/tests/RemoteTestSupport.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/storage/tests/ForkedChild.h"

using namespace remotetest;
using namespace zelclient;

namespace {

constexpr const char* kPipeDirVar = "ZEL_REMOTE_EDIT_PIPE_DIR";
constexpr const char* kPipesVar = "ZEL_REMOTE_EDIT_PIPES";

// One message exchanged on a raw pipe to the server: the reply's result.
int16_t Ask(os::LocalPipe& Pipe, const std::string& Request) {
  Pipe.Send(Request.data(), Request.size(), 5000);
  const int32_t size = Pipe.WaitMessage(5000);
  if (size < 6) return kCommunicationError;
  std::string reply(size_t(size), '\0');
  Pipe.Receive(reply.data(), reply.size());
  return int16_t(uint8_t(reply[4]) | (uint8_t(reply[5]) << 8));
}

// The other client process: a session on the server's "locks" database,
// a cursor on "Items" at its first record. Protocol: 'e' edits the record
// (answers 'k' or 'x'); 'b' starts a blob of 3 pieces on it by raw
// requests and sends only the first piece ('k' or 'x'); then it waits to
// be killed.
TEST(RemoteEditPeer, ServesAnotherTest) {
  const char* pipeDir = std::getenv(kPipeDirVar);
  const char* pipes = std::getenv(kPipesVar);
  if (!pipeDir || !pipes) GTEST_SKIP() << "started by the tests of this file only";
  forktest::Channel channel;
  if (std::sscanf(pipes, "%d,%d", &channel.in, &channel.out) != 2) _exit(13);
  os::SetLocalPipeDirectory(pipeDir);
  ZelClientStartup();
  const int16_t s = ZelCreateSession(u"locks@.");
  if (s <= 0 || ZelSessOpenDb(s, u"locks@.", u"", u"", 0, 0) != 0) _exit(14);
  const int16_t c = ZelTableCreate(ZelSessFindRltnHdl(s, u"Items"), u"Peer");
  if (c <= 0 || ZelTableFirst(c) < 0) _exit(15);
  channel.Send('r');
  for (;;) {
    switch (channel.Receive()) {
      case 'e':
        channel.Send(ZelTableEdit(c) == 0 ? 'k' : 'x');
        break;
      case 'b': {
        // Bytes as a client writes them, stopped after the first piece.
        std::unique_ptr<os::LocalPipe> pipe =
            os::LocalPipe::Connect(os::StringToUtf8(TZelRemoteSession::kPipeName), 5000);
        const int16_t sess = Ask(*pipe, Bytes::Request(1).zt(u"locks").i16(8102).i16(8101));
        bool ok = sess > 0 && Ask(*pipe, Bytes::Request(1001).i16(sess).zt(u"locks").zt(u"").zt(u"").i16(0)) == 0;
        const int16_t rltn = ok ? Ask(*pipe, Bytes::Request(1040).i16(sess).zt(u"Items")) : int16_t(0);
        const int16_t cursor = rltn > 0 ? Ask(*pipe, Bytes::Request(3000).i16(rltn).zt(u"Raw")) : int16_t(0);
        ok = cursor > 0 && Ask(*pipe, Bytes::Request(3020).i16(cursor)) >= 0 &&
             Ask(*pipe, Bytes::Request(3006).i16(cursor)) == 0 &&
             Ask(*pipe, Bytes::Request(3503).i16(cursor).i16(3).i32(70000)) == 0 &&
             Ask(*pipe, Bytes::Request(3504).i16(cursor).i32(0).i32(32768).raw(std::string(32768, 'p'))) == 0;
        channel.Send(ok ? 'k' : 'x');
        // Held open until the process is killed.
        pipe.release();
        break;
      }
      default:
        _exit(16);  // the test went away
    }
  }
}

TZelFieldSpec Column(const String& Name, int16_t Type, int32_t Param = 0) {
  TZelFieldSpec spec;
  SetFieldText(spec.Name, Name);
  spec.FldType = Type;
  spec.Param = Param;
  return spec;
}

class RemoteProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os::SetLocalPipeDirectory(pipeDir_.Path());
    ZelClientStartup();
    server_ = std::make_unique<ServerProcess>(pipeDir_.Path());
    ASSERT_TRUE(server_->WaitUntilAccepting());
    sess_ = ZelCreateSession(u"locks@.");
    ASSERT_GT(sess_, 0);
    ASSERT_EQ(ZelSessCreateDatabase(sess_, 0, u"locks", true, 0, u""), 0);
    ASSERT_EQ(ZelSessOpenDb(sess_, u"locks@.", u"", u"", 0, 0), 0);
    // Lock waits end after half a second.
    ASSERT_EQ(ZelSessSetSettings(sess_, false, false, true, 500), 0);
    const TZelFieldSpec fields[] = {Column(u"Id", zel::ctRecordId), Column(u"Name", zel::ctWideString, 20),
                                    Column(u"Pic", zel::ctBlob)};
    TZelTableInfo info;
    SetFieldText(info.FileName, u"Items");
    info.Level = 6;
    info.Capacity = 10;
    ASSERT_EQ(ZelSessCreateTable(sess_, &info, u"", 3, fields, 0, nullptr, 0, nullptr, 0, nullptr), 0);
    rltn_ = ZelSessOpenTable(sess_, u"Items", u"", 15, 0, 0);
    ASSERT_GT(rltn_, 0);
    cursor_ = ZelTableCreate(rltn_, u"Mine");
    ASSERT_GT(cursor_, 0);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(ZelTableAppend(cursor_), 0);
      ASSERT_EQ(ZelTableAppendConfirm(cursor_), 0);
    }
    ASSERT_EQ(ZelTableFirst(cursor_), 1);
  }
  void TearDown() override {
    peer_.reset();
    if (sess_ > 0) ZelSessDelete(sess_);
    // A server that could not be started leaves none to stop.
    if (server_) EXPECT_EQ(server_->Stop(), 0);
    ZelClientShutdown();
    os::SetLocalPipeDirectory("");
  }
  void StartPeer() {
    peer_ = forktest::ExecSelf("RemoteEditPeer.*", {std::string(kPipeDirVar) + "=" + pipeDir_.Path()}, kPipesVar);
    ASSERT_EQ(peer_->Receive(), 'r');
  }
  char Tell(char Step) { return peer_->Send(Step) ? peer_->Receive() : char(0); }
  // Kills the peer and waits until the server has deleted a session for it.
  void KillPeer() {
    const size_t deleted = Count(server_->Log(), "deleted");
    peer_->Kill();
    for (int i = 0; i < 1000 && Count(server_->Log(), "deleted") == deleted; ++i) usleep(5000);
    ASSERT_GT(Count(server_->Log(), "deleted"), deleted) << server_->Log();
  }
  static size_t Count(const std::string& Text, const std::string& Word) {
    size_t n = 0;
    for (size_t at = Text.find(Word); at != std::string::npos; at = Text.find(Word, at + 1)) ++n;
    return n;
  }

  os::ScopedTempDir pipeDir_{"zelpipe"};
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<forktest::Child> peer_;
  int16_t sess_ = 0, rltn_ = 0, cursor_ = 0;
};

}  // namespace

TEST_F(RemoteProcessesTest, AnEditHoldsTheRecordUntilItsProcessIsKilled) {
  StartPeer();
  ASSERT_EQ(Tell('e'), 'k');
  // The other process holds the record: this edit waits out its time-out.
  EXPECT_EQ(ZelTableEdit(cursor_), kTableAccessNotPossible) << clienttest::LastError(sess_);
  // Another record is free.
  ASSERT_EQ(ZelTableMoveBy(cursor_, 1), 0);
  EXPECT_EQ(ZelTableEdit(cursor_), 0);
  EXPECT_EQ(ZelTableEditCancel(cursor_), 0);
  // The editing client dies: the server deletes its session, and the
  // record is free.
  KillPeer();
  ASSERT_EQ(ZelTableFirst(cursor_), 1);
  EXPECT_EQ(ZelTableEdit(cursor_), 0) << clienttest::LastError(sess_);
  EXPECT_EQ(ZelTableEditConfirm(cursor_), 0);
}

TEST_F(RemoteProcessesTest, AClientKilledInABlobWriteLeavesNoTransferOpen) {
  StartPeer();
  ASSERT_EQ(Tell('b'), 'k');
  KillPeer();
  // The record the peer was writing is free, holds no blob, and the table
  // checks clean.
  ASSERT_EQ(ZelTableLast(cursor_), 1);
  EXPECT_EQ(ZelTableEdit(cursor_), 0) << clienttest::LastError(sess_);
  EXPECT_EQ(ZelTableEditCancel(cursor_), 0);
  int16_t type = 0;
  EXPECT_EQ(ZelTableInitGetBlob(cursor_, 3, 0, type), 0);
  EXPECT_EQ(ZelTablePerformGetBlob(cursor_, nullptr, 0), 0);
  EXPECT_EQ(ZelRltnRecordCount(rltn_), 2);
  // With the server ended, the table checks clean (the check's result
  // table goes to a private directory, which only a local session names).
  EXPECT_EQ(ZelSessDelete(sess_), 0);
  sess_ = 0;
  EXPECT_EQ(server_->Stop(), 0);
  os::ScopedTempDir priv("zelpriv");
  const int16_t local = ZelCreateSession(u"");
  const String db = os::Utf8ToString(server_->Home().File("locks"));
  ASSERT_EQ(ZelSessOpenDb(local, db.c_str(), u"", u"", 0, 0), 0);
  TZelNetParams params{};
  SetFieldText(params.PrivateDir, os::Utf8ToString(priv.Path()));
  ASSERT_EQ(ZelSessSetNetParams(local, &params, sizeof params), 0);
  const int16_t check = ZelSessCheckTable(local, ZelSessFindRltnHdl(local, u"Items"), nullptr);
  ASSERT_GT(check, 0) << clienttest::LastError(local);
  EXPECT_EQ(ZelTableGetRowCount(check), 0);
  EXPECT_EQ(ZelTableDelete(check), 0);
  EXPECT_EQ(ZelSessDelete(local), 0);
}

