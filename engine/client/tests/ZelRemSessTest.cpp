// The remote session's frame against a scripted server: connecting, the
// requests as bytes, the replies into the caller's buffers, and what a late,
// wrong or damaged reply does.
#include "engine/client/ZelRemSess.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelNPipeComm.h"
#include "engine/client/tests/RemoteTestSupport.h"

using namespace remotetest;
using namespace zelclient;

namespace {

// Tests the session layer under the table requests against a scripted server: Initialize's
// exchange, the framing of session-level requests, the parsing of replies into caller buffers, the
// exceptions of the administration calls, and recovery from late, missing, mismatched and
// oversized replies. Each test gets its own temporary pipe directory. Open initializes local
// handle 3 and expects server session 5, and WithSession wraps a handler so that request 1 always
// gets that answer. ProgressSession reaches the protected BeginRequest, ExchangeWithProgress,
// Formatter and EndReply to drive the progress path. The last test swaps the scripted peer for a
// raw SOCK_SEQPACKET listener so it can send a reply beyond os::kMaxPipeMessage.
class RemoteSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { os::SetLocalPipeDirectory(dir_.Path()); }
  void TearDown() override { os::SetLocalPipeDirectory(""); }

  // A session on the scripted peer, opened as server session 5 under local
  // handle 3.
  std::unique_ptr<TZelRemoteSession> Open(int32_t Timeout = 5000) {
    auto s = std::make_unique<TZelRemoteSession>(u"shop@.");
    s->SetServerTimeout(Timeout);
    EXPECT_EQ(s->Initialize(3), 5);
    EXPECT_TRUE(s->GetIsOpen());
    return s;
  }
  // Answers request 1 with 5, and every other request from Other.
  static ScriptedPeer::Handler WithSession(ScriptedPeer::Handler Other) {
    // Other is captured by value, so the returned handler does not depend on the caller's copy.
    return [Other](const std::string& R) -> std::vector<std::string> {
      if (CodeOf(R) == 1) return {Bytes::Reply(1).i16(5)};
      return Other(R);
    };
  }

  os::ScopedTempDir dir_ {"zelpipe"};
};

// Stands in for the callers of the progress exchange, which come with the
// relation requests.
class ProgressSession : public TZelRemoteSession {
 public:
  using TZelRemoteSession::TZelRemoteSession;
  // The order is BeginRequest, the exchange (which hands each progress message to the callback
  // with the param 42), one i16 result read from Formatter, then EndReply. On a nonzero exchange
  // result it returns early, with neither the read nor EndReply.
  int16_t RunWithProgress(std::vector<std::pair<int32_t, int32_t>>& Seen) {
    BeginRequest(2023);
    const int16_t r = ExchangeWithProgress(
        [&](int32_t Done, int32_t Total, int32_t Param) -> int16_t {
          EXPECT_EQ(Param, 42);
          Seen.emplace_back(Done, Total);
          return 0;
        },
        42);
    if (r != 0) return r;
    const int16_t result = Formatter().ReadInt16();
    EndReply();
    return result;
  }
};

}  // namespace

// Reply's second argument selects the message kind; the case with 4 is the progress kind. Only a
// positive session number opens the session. Every other case leaves RemoteSessHdl at 0, and
// ConnectionId stays -1 in all cases.
TEST_F(RemoteSessionTest, InitializeAnswersAsTheServerDoes) {
  const struct {
    const char* what;
    std::string reply;
    int16_t expected;
    bool open;
  } cases[] = {
      {"session number", Bytes::Reply(1).i16(5), 5, true},
      {"zero", Bytes::Reply(1).i16(0), 0, false},
      {"versions refused", Bytes::Reply(1).i16(kVersionMismatch), kVersionMismatch, false},
      {"another code", Bytes::Reply(2).i16(5), kCommunicationError, false},
      {"a progress message", Bytes::Reply(1, 4).i32(1).i32(2), kCommunicationError, false},
      {"a reply of another kind", Bytes::Reply(1, 3).i16(5), kCommunicationError, false},
      {"frame only", Bytes::Reply(1), kCommunicationError, false},
      {"half a frame", Bytes().i16(2), kCommunicationError, false},
  };
  for (const auto& c : cases) {
    // Each case gets its own peer and session; the handler refers to c, which lives for the whole
    // iteration.
    ScriptedPeer peer([&](const std::string&) { return std::vector<std::string> {c.reply}; });
    TZelRemoteSession s(u"shop@.");
    s.SetServerTimeout(5000);
    EXPECT_EQ(s.Initialize(3), c.expected) << c.what;
    EXPECT_EQ(s.GetIsOpen(), c.open) << c.what;
    EXPECT_EQ(s.RemoteSessHdl(), c.open ? 5 : 0) << c.what;
    EXPECT_EQ(s.ConnectionId(), -1) << c.what;
    // A session that did not open holds no connection: its next request
    // fails at once.
    if (!c.open) {
      // The failed Initialize left no connection, so this request returns kServerTimeout without
      // being sent.
      EXPECT_EQ(s.ZelGetVersion(), kServerTimeout) << c.what;
    }
    s.Uninitialize();
    EXPECT_FALSE(s.GetIsOpen());
  }
}

TEST_F(RemoteSessionTest, InitializeWithoutAServer) {
  // No peer listens in the directory, so all three location forms fail with kServerTimeout and
  // stay closed.
  for (const char16_t* location : {u"shop@.", u"shop@elsewhere", u"shop@"}) {
    TZelRemoteSession s(location);
    EXPECT_EQ(s.Initialize(1), kServerTimeout);
    EXPECT_FALSE(s.GetIsOpen());
  }
}

TEST_F(RemoteSessionTest, AServerBehindARefusedDirectoryIsNotReached) {
  ScriptedPeer peer([](const std::string&) { return std::vector<std::string> {Bytes::Reply(1).i16(5)}; });
  // The same socket reached through a link, and through a directory others
  // may enter.
  const std::string link = dir_.Path() + ".link";
  // The link is a sibling of the temporary directory, so unlink removes only the link and not the
  // socket's directory.
  ASSERT_EQ(symlink(dir_.Path().c_str(), link.c_str()), 0);
  os::SetLocalPipeDirectory(link);
  TZelRemoteSession s(u"shop@.");
  EXPECT_EQ(s.Initialize(1), kServerTimeout);
  unlink(link.c_str());
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0750), 0);
  os::SetLocalPipeDirectory(dir_.Path());
  // With mode 0750 the real directory is refused too. Only at 0700 does the same session
  // initialize and get 5.
  EXPECT_EQ(s.Initialize(1), kServerTimeout);
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0700), 0);
  EXPECT_EQ(s.Initialize(1), 5);
  // A single request arrived, so the two refused attempts never reached the peer.
  EXPECT_TRUE(peer.Requests().size() == 1u);
}

// Each administration call is one request with its own code. Texts go as an i32 unit count
// followed by the units, with no terminator: "/h" is count 2, and "a;b" is count 3.
TEST_F(RemoteSessionTest, RequestsAreWrittenAsTheTablesGiveThem) {
  ScriptedPeer peer(WithSession([](const std::string& R) -> std::vector<std::string> {
    const int16_t code = CodeOf(R);
    // Code 3 answers with r16 plus text, while 4 and 10 answer with text only, so each parser
    // reads exactly what it expects.
    if (code == 3) return {Bytes::Reply(3).i16(0).lp(u"")};
    if (code == 4 || code == 10) return {Bytes::Reply(code).lp(u"")};
    return {Bytes::Reply(code).i16(0)};
  }));
  std::unique_ptr<TZelRemoteSession> s = Open();
  char16_t buffer[41];
  s->ZelGetVersion();
  s->ZelGetErrorMsg(-53, buffer, 40);
  s->GetHomeDirectory();
  s->SetHomeDirectory(u"/h");
  s->GetLogLevel();
  s->SetLogLevel(3);
  s->GetThreadCount();
  s->SetThreadCount(4);
  s->GetDatabaseNames();
  s->SetDatabaseNames(u"a;b");
  s->ZelSessDelete(3);
  const std::vector<std::string> expected = {
      Bytes::Request(1).zt(u"shop").i16(8102).i16(8101),
      Bytes::Request(2),
      Bytes::Request(3).i16(-53).i16(40),
      Bytes::Request(4),
      Bytes::Request(5).i32(2).i16('/').i16('h'),
      Bytes::Request(6),
      Bytes::Request(7).i16(3),
      Bytes::Request(8),
      Bytes::Request(9).i16(4),
      Bytes::Request(10),
      Bytes::Request(11).i32(3).i16('a').i16(';').i16('b'),
      // The server's session number, not the local handle.
      Bytes::Request(1003).i16(5),
  };
  EXPECT_EQ(peer.Requests(), expected);
  // Twelve requests, counting Initialize's.
  EXPECT_EQ(s->CountRequests(), int32_t(expected.size()));
}

TEST_F(RemoteSessionTest, RepliesFillTheCallersBuffers) {
  ScriptedPeer peer(WithSession([](const std::string& R) -> std::vector<std::string> {
    switch (CodeOf(R)) {
      case 2: return {Bytes::Reply(2).i16(8102)};
      case 3: return {Bytes::Reply(3).i16(0).lp(u"Could not create session")};
      case 4: return {Bytes::Reply(4).lp(u"/srv/home")};
      case 6: return {Bytes::Reply(6).i16(2)};
      case 8: return {Bytes::Reply(8).i16(16)};
      case 10: return {Bytes::Reply(10).lp(u"shop;stock")};
      case 1003: return {Bytes::Reply(1003).i16(-105)};
    }
    return {};
  }));
  std::unique_ptr<TZelRemoteSession> s = Open();
  EXPECT_EQ(s->ZelGetVersion(), 8102);
  char16_t buffer[11];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // The maximum of 9 keeps "Could not" and writes a terminator at index 9, ahead of the remaining
  // '#'.
  EXPECT_EQ(s->ZelGetErrorMsg(-53, buffer, 9), 0);
  EXPECT_EQ(String(buffer), u"Could not");
  EXPECT_EQ(s->GetHomeDirectory(), u"/srv/home");
  EXPECT_EQ(s->GetLogLevel(), 2);
  EXPECT_EQ(s->GetThreadCount(), 16);
  EXPECT_EQ(s->GetDatabaseNames(), u"shop;stock");
  // The server's -105 is passed back unchanged.
  EXPECT_EQ(s->ZelSessDelete(3), -105);
}

TEST_F(RemoteSessionTest, DamagedRepliesGive108AndLeaveTheBuffers) {
  // A count of 30 units followed by only 5, a missing text, a negative count, and a one-byte
  // result are each rejected as a whole.
  const std::string replies[] = {
      Bytes::Reply(3).i16(0).i32(30).wide(u"short"),  // the text ends early
      Bytes::Reply(3).i16(0),                          // no text at all
      Bytes::Reply(3).i16(0).i32(-1),                  // a negative count
      Bytes::Reply(3).i8(1),                           // half a result
  };
  for (const std::string& reply : replies) {
    ScriptedPeer peer(WithSession([&](const std::string&) { return std::vector<std::string> {reply}; }));
    std::unique_ptr<TZelRemoteSession> s = Open();
    char16_t buffer[8] = u"intact";
    EXPECT_EQ(s->ZelGetErrorMsg(-53, buffer, 7), kCommunicationError);
    // Nothing is copied from a damaged reply, not even its readable part.
    EXPECT_EQ(String(buffer), u"intact");
  }
}

TEST_F(RemoteSessionTest, AdministrationRaisesItsTexts) {
  struct Case {
    const char* what;
    std::function<void(TZelRemoteSession&)> call;
    const char16_t* text;
  };
  // A call that returns normally records a failure; an Exception's message must match the case's
  // text.
  auto expectRaises = [](TZelRemoteSession& S, const Case& C) {
    try {
      C.call(S);
      ADD_FAILURE() << C.what << ": nothing raised";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), C.text) << C.what;
    }
  };
  // Every request answered with a negative result.
  ScriptedPeer peer(WithSession([](const std::string& R) -> std::vector<std::string> {
    // Every code is answered with -1. The setters raise their own "value is invalid" texts, and
    // the getters raise a general error text.
    return {Bytes::Reply(CodeOf(R)).i16(-1)};
  }));
  std::unique_ptr<TZelRemoteSession> s = Open();
  const Case negative[] = {
      {"set home", [](TZelRemoteSession& S) { S.SetHomeDirectory(u"x"); },
       u"Cannot define home directory - value is invalid."},
      {"get log level", [](TZelRemoteSession& S) { S.GetLogLevel(); }, u"VelmoDB error"},
      {"set log level", [](TZelRemoteSession& S) { S.SetLogLevel(9); }, u"Cannot define log level - value is invalid."},
      {"get thread count", [](TZelRemoteSession& S) { S.GetThreadCount(); }, u"VelmoDB error"},
      {"set thread count", [](TZelRemoteSession& S) { S.SetThreadCount(0); },
       u"Cannot define thread count - value is invalid."},
      {"set database names", [](TZelRemoteSession& S) { S.SetDatabaseNames(u"x"); },
       u"Cannot define database names - value is invalid."},
  };
  for (const Case& c : negative) expectRaises(*s, c);
  // A failed exchange: the connection is gone.
  s->Uninitialize();
  const Case failed[] = {
      {"get home", [](TZelRemoteSession& S) { S.GetHomeDirectory(); }, u"Communication error"},
      {"set home", [](TZelRemoteSession& S) { S.SetHomeDirectory(u"x"); }, u"Communication error"},
      {"get log level", [](TZelRemoteSession& S) { S.GetLogLevel(); }, u"Communication error"},
      {"set log level", [](TZelRemoteSession& S) { S.SetLogLevel(1); }, u"Cannot define log level."},
      {"get thread count", [](TZelRemoteSession& S) { S.GetThreadCount(); }, u"Communication error"},
      {"set thread count", [](TZelRemoteSession& S) { S.SetThreadCount(1); },
       u"Cannot define thread count - communication problem."},
      {"set database names", [](TZelRemoteSession& S) { S.SetDatabaseNames(u"x"); }, u"Communication error"},
  };
  for (const Case& c : failed) expectRaises(*s, c);
  // Database names after a failed exchange: empty, nothing raised.
  EXPECT_EQ(s->GetDatabaseNames(), u"");
}

TEST_F(RemoteSessionTest, ALateReplyIsDroppedBeforeTheNextRequest) {
  Gate gate;
  int calls = 0;
  ScriptedPeer peer(WithSession([&](const std::string&) -> std::vector<std::string> {
    ++calls;
    // With the 200 timeout the first call gives up while the handler is blocked. Opening the gate
    // then lets the peer send 101.
    if (calls == 1) gate.Wait();  // answers only after the client gave up
    return {Bytes::Reply(2).i16(int16_t(100 + calls))};
  }));
  std::unique_ptr<TZelRemoteSession> s = Open(200);
  EXPECT_EQ(s->ZelGetVersion(), kServerTimeout);
  gate.Open();
  s->SetServerTimeout(5000);
  // The late 101 answers the same code, yet it is not this request's reply.
  EXPECT_EQ(s->ZelGetVersion(), 102);
  EXPECT_TRUE(s->GetIsOpen());
}

TEST_F(RemoteSessionTest, AnOwedReplyThatNeverComesClosesTheSession) {
  ScriptedPeer peer(WithSession([](const std::string&) { return std::vector<std::string> {}; }));
  // The first call times out and stays open with its reply owed. The second call waits for that
  // reply first, times out again, and closes the session before sending.
  std::unique_ptr<TZelRemoteSession> s = Open(200);
  EXPECT_EQ(s->ZelGetVersion(), kServerTimeout);
  EXPECT_TRUE(s->GetIsOpen());
  EXPECT_EQ(s->ZelGetVersion(), kServerTimeout);
  EXPECT_FALSE(s->GetIsOpen());
  EXPECT_EQ(peer.Requests().size(), 2u);  // the second request was never sent
}

TEST_F(RemoteSessionTest, WrongRepliesLeaveTheRightOneOwed) {
  const struct {
    const char* what;
    std::vector<std::string> first;
  } cases[] = {
      {"progress message", {Bytes::Reply(2, 4).i32(1).i32(2), Bytes::Reply(2).i16(1)}},
      {"another code", {Bytes::Reply(7).i16(1), Bytes::Reply(2).i16(1)}},
      {"another kind", {Bytes::Reply(2, 1).i16(1), Bytes::Reply(2).i16(1)}},
      {"empty message", {std::string(), Bytes::Reply(2).i16(1)}},
  };
  for (const auto& c : cases) {
    int calls = 0;
    ScriptedPeer peer(WithSession([&](const std::string&) -> std::vector<std::string> {
      // The first request gets a wrong message followed by the right reply 1; each later request
      // gets 2.
      return ++calls == 1 ? c.first : std::vector<std::string> {Bytes::Reply(2).i16(2)};
    }));
    std::unique_ptr<TZelRemoteSession> s = Open();
    // The wrong message fails the first call, and the 1 that follows it is dropped as owed before
    // the second request, which returns 2.
    EXPECT_LT(s->ZelGetVersion(), 0) << c.what;
    EXPECT_EQ(s->ZelGetVersion(), 2) << c.what;
  }
}

TEST_F(RemoteSessionTest, ProgressMessagesReachTheCallback) {
  ScriptedPeer peer(WithSession([](const std::string&) -> std::vector<std::string> {
    // Two messages of the progress kind, each carrying done and total, then the final reply 7. The
    // callback must see them in order.
    return {Bytes::Reply(2023, 4).i32(1).i32(10), Bytes::Reply(2023, 4).i32(10).i32(10), Bytes::Reply(2023).i16(7)};
  }));
  ProgressSession s(u"shop@.");
  s.SetServerTimeout(5000);
  ASSERT_EQ(s.Initialize(3), 5);
  std::vector<std::pair<int32_t, int32_t>> seen;
  EXPECT_EQ(s.RunWithProgress(seen), 7);
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>> {{1, 10}, {10, 10}}));
}

TEST_F(RemoteSessionTest, LargeMessagesBothWaysAndTheTooLongOne) {
  // The peer answers 0 only when the request is 4 header bytes + 4 count bytes + 300,000 text
  // bytes, so success proves the whole text travelled in one message.
  const String big(150000, u'x');  // 300,000 bytes on the wire
  ScriptedPeer peer(WithSession([&](const std::string& R) -> std::vector<std::string> {
    if (CodeOf(R) == 10) return {Bytes::Reply(10).lp(big)};
    return {Bytes::Reply(CodeOf(R)).i16(R.size() == 4 + 4 + big.size() * 2 ? 0 : -1)};
  }));
  std::unique_ptr<TZelRemoteSession> s = Open();
  EXPECT_NO_THROW(s->SetDatabaseNames(big));
  EXPECT_EQ(s->GetDatabaseNames(), big);
  try {
    // 250,000 units make 500,000 bytes, which this session does not send. The call raises the
    // communication text, and the session stays usable.
    s->SetHomeDirectory(String(250000, u'y'));
    ADD_FAILURE() << "sent";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Communication error");
  }
  // The session goes on.
  EXPECT_EQ(s->GetDatabaseNames(), big);
}

TEST_F(RemoteSessionTest, AServerThatEndsGives106) {
  auto peer = std::make_unique<ScriptedPeer>(WithSession([](const std::string&) { return std::vector<std::string> {}; }));
  std::unique_ptr<TZelRemoteSession> s = Open();
  // Destroying the peer ends the server; the next request gets kServerTimeout and closes the
  // session.
  peer.reset();
  EXPECT_EQ(s->ZelGetVersion(), kServerTimeout);
  EXPECT_FALSE(s->GetIsOpen());
}

TEST_F(RemoteSessionTest, HandleForms) {
  ScriptedPeer peer(WithSession([](const std::string&) { return std::vector<std::string> {}; }));
  // ServerTableHdl is static and keeps the low byte (0x0305 gives 5). ClientTableHdl puts the
  // local 3 in the high byte, replacing any high byte already there, and keeps 0 and negative
  // codes. The relation forms change only the high byte, between 0x02 and 0x04.
  std::unique_ptr<TZelRemoteSession> s = Open();  // local 3, server 5
  const struct {
    const char* what;
    int16_t (*form)(const TZelRemoteSession&, int16_t);
    int16_t in;
    int16_t out;
  } cases[] = {
      {"table to server", [](const TZelRemoteSession&, int16_t h) { return TZelRemoteSession::ServerTableHdl(h); },
       0x0305, 5},
      {"table -1 to server", [](const TZelRemoteSession&, int16_t h) { return TZelRemoteSession::ServerTableHdl(h); },
       -1, -1},
      {"table to client", [](const TZelRemoteSession& S, int16_t h) { return S.ClientTableHdl(h); }, 7, 0x0307},
      {"table high byte dropped", [](const TZelRemoteSession& S, int16_t h) { return S.ClientTableHdl(h); }, 0x0507,
       0x0307},
      {"table code kept", [](const TZelRemoteSession& S, int16_t h) { return S.ClientTableHdl(h); }, -101, -101},
      {"table 0 kept", [](const TZelRemoteSession& S, int16_t h) { return S.ClientTableHdl(h); }, 0, 0},
      {"relation to server", [](const TZelRemoteSession& S, int16_t h) { return S.ServerRltnHdl(h); }, 0x0204,
       0x0404},
      {"relation to client", [](const TZelRemoteSession& S, int16_t h) { return S.ClientRltnHdl(h); }, 0x0404,
       0x0204},
      {"relation code kept", [](const TZelRemoteSession& S, int16_t h) { return S.ClientRltnHdl(h); }, -17, -17},
  };
  for (const auto& c : cases) EXPECT_EQ(c.form(*s, c.in), c.out) << c.what;
}

TEST_F(RemoteSessionTest, AReplyLongerThanThePipeCarriesIsDropped) {
  // A peer whose send buffer takes more than this client's limit.
  const std::string path = dir_.File("VelmoDBServer6");
  // A raw listener is needed because the oversized reply must leave the peer as a single
  // SOCK_SEQPACKET message.
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  // snprintf cuts the path to fit sun_path; the temporary path has to be short enough for bind to
  // reach the right file.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  std::thread peer([&] {
    const int fd = accept(listener, nullptr, nullptr);
    const int size = 2 * os::kMaxPipeMessage;
    // A send buffer twice the limit lets the reply of kMaxPipeMessage units (twice the limit in
    // bytes) go out as one packet.
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    char request[64];
    const std::string replies[] = {
        Bytes::Reply(1).i16(5),
        Bytes::Reply(10).lp(String(size_t(os::kMaxPipeMessage), u'n')),  // twice the limit
        Bytes::Reply(10).lp(u"after"),
    };
    for (const std::string& reply : replies) {
      // Requests here are small, and 64 bytes holds each of them. A closed client ends the loop.
      if (recv(fd, request, sizeof request, 0) <= 0) break;
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    // Holds the socket open until the session closes it when s leaves scope, so no reply is cut
    // short by the peer closing first.
    recv(fd, request, sizeof request, 0);  // until the client closes
    close(fd);
  });
  {
    std::unique_ptr<TZelRemoteSession> s = Open();
    // The oversized reply fails this exchange, and GetDatabaseNames returns empty as it does for
    // any failed exchange.
    EXPECT_EQ(s->GetDatabaseNames(), u"");  // the -108 of a failed exchange
    // The long reply was this request's own: nothing is owed, and the next
    // request is answered at once.
    EXPECT_EQ(s->GetDatabaseNames(), u"after");
  }
  // The join comes after the block, where s closes its connection and releases the peer's final
  // recv.
  peer.join();
  close(listener);
}
