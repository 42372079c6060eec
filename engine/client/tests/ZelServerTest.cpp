// The database server: as a process against the call interface and raw
// requests, who may connect, and a seeded fuzz of both directions.
#include "engine/client/ZelServer.h"

#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelLocalSession.h"
#include "engine/client/ZelNPipeComm.h"
#include "engine/client/ZelRemSess.h"
#include "engine/client/ZelWireRecords.h"
#include "engine/client/tests/RemoteTestSupport.h"
#include "engine/foundation/KxUtils.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "platform/os/OsTempDir.h"

using namespace remotetest;
using namespace zelclient;

namespace {

// Tests the database server, run either as a separate process or as an in-process TZelServer, by
// driving it through the client call interface (ZelCreateSession, TZelRemoteSession) or by sending
// raw framed requests built with Bytes and comparing each reply byte for byte. The fixture points
// the local pipe directory at a fresh temporary directory before client startup, so each test's
// server and clients meet at the same socket path. Some tests fork children that make only system
// calls, to act as killed clients or as peers of another user (the uid in kOtherUser). Fuzz tests
// damage seed requests and check each reply against zelserver::ReplyLayout, and damage scripted
// replies to check that the client stays open.
constexpr uid_t kOtherUser = 65534;

// One request over a fresh raw connection to the server; the reply.
std::string Ask(os::LocalPipe& Pipe, const std::string& Request) {
  // Both the send and the wait are bounded at 5000 ms, so a server that never answers fails the
  // test instead of hanging it.
  Pipe.Send(Request.data(), Request.size(), 5000);
  const int32_t size = Pipe.WaitMessage(5000);
  // A negative size means no message arrived before the connection ended or the wait ran out; the
  // marker text then appears in the failing expectation.
  if (size < 0) return "<closed>";
  std::string reply(size_t(size), '\0');
  Pipe.Receive(reply.data(), reply.size());
  return reply;
}

std::unique_ptr<os::LocalPipe> Connect() {
  // Uses the same pipe name as TZelRemoteSession, resolved under the directory that SetUp
  // installed, with a 5000 ms connect limit.
  return os::LocalPipe::Connect(os::StringToUtf8(TZelRemoteSession::kPipeName), 5000);
}

// Runs Child in a forked process that may only make system calls; its exit
// status.
int InChild(const std::function<int()>& Child) {
  // The child may only make system calls because the parent is threaded. Only the child's exit
  // code reaches the parent; a child killed by a signal is reported as 100 plus the signal number,
  // so SIGKILL (9) gives 109.
  const pid_t pid = fork();
  // _exit leaves the child without running atexit handlers or static destructors copied from the
  // test process.
  if (pid == 0) _exit(Child());
  int status = 0;
  waitpid(pid, &status, 0);
  // Without a valid pid, waitpid fails and status stays 0; WIFEXITED(0) holds, so the result is 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

sockaddr_un AddressOf(const std::string& Path) {
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  // addr is value-initialised, and at most sizeof sun_path - 1 bytes are copied, so the last byte
  // stays zero. A path that is too long is cut short but always ends in a terminator.
  std::strncpy(addr.sun_path, Path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is set before ZelClientStartup and cleared only after ZelClientShutdown, so
    // the client layer runs with the temporary directory for the whole test.
    os::SetLocalPipeDirectory(pipeDir_.Path());
    ZelClientStartup();
  }
  void TearDown() override {
    ZelClientShutdown();
    os::SetLocalPipeDirectory("");
  }
  // The socket file the server creates in the temporary directory. Raw-socket tests connect to it,
  // the fake server binds it, and one test checks that it is gone after the server exits.
  std::string SocketPath() const { return pipeDir_.File("VelmoDBServer6"); }

  // A new directory for each test. It is a member, so it exists before SetUp runs and outlives
  // TearDown.
  os::ScopedTempDir pipeDir_ {"zelpipe"};
};

}  // namespace

TEST_F(ServerTest, SessionsThroughTheCallInterface) {
  // A real server process listening in this test's pipe directory. Every call below goes through
  // the pipe to it.
  ServerProcess server(pipeDir_.Path());
  ASSERT_TRUE(server.WaitUntilAccepting());
  // This local session comes first, so the remote sessions below get the handles after it.
  const int16_t local = ZelCreateSession(u"");  // takes local handle 1
  const int16_t a = ZelCreateSession(u"shop@.");
  const int16_t b = ZelCreateSession(u"stock@.");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(ZelSessHdlKind(a), kRemote);
  TZelRemoteSession* ra = RemoteSessionOfHdl(a);
  TZelRemoteSession* rb = RemoteSessionOfHdl(b);
  ASSERT_TRUE(ra && rb);
  // The server numbers sessions per server starting at 1, independent of local handles: a gets
  // server session 1 and b gets 2.
  EXPECT_EQ(ra->RemoteSessHdl(), 1);
  EXPECT_EQ(rb->RemoteSessHdl(), 2);
  EXPECT_EQ(ra->LocalSessHdl(), a);
  // The two numberings meet only through the translations.
  const struct {
    const char* what;
    int16_t got;
    int16_t expected;
  } forms[] = {
      {"a's table to server", TZelRemoteSession::ServerTableHdl(int16_t(a * 256 + 9)), 9},
      {"a's table from server", ra->ClientTableHdl(9), int16_t(a * 256 + 9)},
      {"b's table from server", rb->ClientTableHdl(9), int16_t(b * 256 + 9)},
      {"a's relation to server", ra->ServerRltnHdl(int16_t((a - 1) * 256 + 4)), 4},
      {"b's relation to server", rb->ServerRltnHdl(int16_t((b - 1) * 256 + 4)), 256 + 4},
      {"b's relation from server", rb->ClientRltnHdl(256 + 4), int16_t((b - 1) * 256 + 4)},
      {"a result stays", rb->ClientRltnHdl(kInvalidRelationHandle), kInvalidRelationHandle},
  };
  // Each translation is checked separately, labelled by its text, so one wrong mapping does not
  // hide the others.
  for (const auto& f : forms) EXPECT_EQ(f.got, f.expected) << f.what;

  EXPECT_EQ(ZelSessDelete(a), 0);
  // The server logs with its own numbering, so deleting a shows up as session 1. The wait lets the
  // local handle be checked only after the server has acted.
  EXPECT_TRUE(server.WaitForLog("session 1 deleted"));
  EXPECT_EQ(ZelSessHdlKind(a), kInvalid);
  EXPECT_EQ(ZelSessDelete(b), 0);
  EXPECT_EQ(ZelSessDelete(local), 0);
  // Stop returns the server process's exit status. Every session is deleted first, so the server
  // ends with none.
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(ServerTest, AdministrationAndItsTexts) {
  ServerProcess server(pipeDir_.Path());
  ASSERT_TRUE(server.WaitUntilAccepting());
  const int16_t h = ZelCreateSession(u"shop@.");
  ASSERT_GT(h, 0);
  TZelRemoteSession& s = *RemoteSessionOfHdl(h);
  // The remote session reports the server's home, which is the temporary home that ServerProcess
  // made, not the client's.
  EXPECT_EQ(os::StringToUtf8(s.GetHomeDirectory()), server.Home().Path());
  EXPECT_EQ(s.GetLogLevel(), 2);
  EXPECT_EQ(s.GetThreadCount(), 8);
  EXPECT_EQ(s.GetDatabaseNames(), u"");
  EXPECT_EQ(s.ZelGetVersion(), 8102);
  // Room for 40 characters plus the terminator, matching the length passed below.
  char16_t text[41];
  EXPECT_EQ(s.ZelGetErrorMsg(kCannotCreateSession, text, 40), 0);
  EXPECT_EQ(String(text), u"Could not create session");
  // Values inside the accepted range are stored on the server and read back. The refused cases
  // below show log level 5 and -1 and thread count 0 and 65 are rejected, while 3 and 64 are
  // taken.
  s.SetLogLevel(3);
  EXPECT_EQ(s.GetLogLevel(), 3);
  s.SetThreadCount(64);
  EXPECT_EQ(s.GetThreadCount(), 64);
  const struct {
    const char* what;
    std::function<void()> call;
    const char16_t* text;
  } refused[] = {
      {"home is fixed", [&] { s.SetHomeDirectory(u"/"); }, u"Cannot define home directory - value is invalid."},
      {"names are fixed", [&] { s.SetDatabaseNames(u"x"); }, u"Cannot define database names - value is invalid."},
      {"log level 5", [&] { s.SetLogLevel(5); }, u"Cannot define log level - value is invalid."},
      {"log level -1", [&] { s.SetLogLevel(-1); }, u"Cannot define log level - value is invalid."},
      {"thread count 0", [&] { s.SetThreadCount(0); }, u"Cannot define thread count - value is invalid."},
      {"thread count 65", [&] { s.SetThreadCount(65); }, u"Cannot define thread count - value is invalid."},
  };
  // Each refused setter must throw Exception with exactly the given text. A call that returns
  // normally is recorded as a failure, not skipped.
  for (const auto& c : refused) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.text) << c.what;
    }
  }
  // The refused calls changed nothing: the thread count is still the 64 set earlier, and the home
  // is unchanged.
  EXPECT_EQ(s.GetThreadCount(), 64);
  EXPECT_EQ(os::StringToUtf8(s.GetHomeDirectory()), server.Home().Path());
  EXPECT_EQ(ZelSessDelete(h), 0);
}

TEST_F(ServerTest, RepliesInTheirLayouts) {
  ServerProcess server(pipeDir_.Path());
  ASSERT_TRUE(server.WaitUntilAccepting());
  // Every case shares this one connection, in order. Later cases depend on earlier ones, for
  // example "a second session" needs the session opened just before it.
  std::unique_ptr<os::LocalPipe> pipe = Connect();
  const struct {
    const char* what;
    std::string request;
    std::string reply;
  } cases[] = {
      {"old client", Bytes::Request(1).zt(u"db").i16(8101).i16(8101), Bytes::Reply(1).i16(kVersionMismatch)},
      {"a request before the session", Bytes::Request(1003).i16(1), Bytes::Reply(1003).i16(kInvalidSessionHandle)},
      {"session", Bytes::Request(1).zt(u"db").i16(8102).i16(8101), Bytes::Reply(1).i16(1)},
      {"a second session", Bytes::Request(1).zt(u"db").i16(8102).i16(8101), Bytes::Reply(1).i16(kCannotCreateSession)},
      {"version", Bytes::Request(2), Bytes::Reply(2).i16(8102)},
      {"message cut", Bytes::Request(3).i16(-106).i16(9), Bytes::Reply(3).i16(0).lp(u"A timeout")},
      {"message of no length", Bytes::Request(3).i16(-106).i16(-5), Bytes::Reply(3).i16(0).lp(u"")},
      {"closing no database", Bytes::Request(1002).i16(1), Bytes::Reply(1002).i16(0)},
      {"r32 and text, no database", Bytes::Request(1006).i16(1).i32(100),
       Bytes::Reply(1006).i32(kInvalidSessionHandle).i32(0)},
      {"sent by nothing, r16", Bytes::Request(1007).i16(1).i16(1), Bytes::Reply(1007).i16(kNotSupportedByServer)},
      {"sent by nothing, values after a condition", Bytes::Request(1033).i16(1).zt(u"ix"),
       Bytes::Reply(1033).i16(kNotSupportedByServer).zt(u"").i16(0).i16(0).i16(0).i64(0).i32(0)},
      {"unknown code", Bytes::Request(7777), Bytes::Reply(7777).i16(kNotSupportedByServer)},
      {"short request", Bytes::Request(3).i16(-106), Bytes::Reply(3).i16(kCommunicationError).i32(0)},
      {"request with junk", Bytes::Request(2).i8(0), Bytes::Reply(2).i16(kCommunicationError)},
      {"unterminated text", Bytes::Request(5).i32(9).i16('x'), Bytes::Reply(5).i16(kCommunicationError)},
      {"a reply sent as request", Bytes::Reply(2), Bytes::Reply(2).i16(kCommunicationError)},
      {"half a frame", Bytes().i16(1), Bytes::Reply(0).i16(kCommunicationError)},
      {"another session", Bytes::Request(1003).i16(2), Bytes::Reply(1003).i16(kInvalidSessionHandle)},
      {"own session", Bytes::Request(1003).i16(1), Bytes::Reply(1003).i16(0)},
  };
  // Each reply is compared whole, header included, so an extra or missing trailing value fails as
  // surely as a wrong result.
  for (const auto& c : cases) EXPECT_EQ(Ask(*pipe, c.request), c.reply) << c.what;
}

TEST_F(ServerTest, AKilledClientLeavesNoSession) {
  ServerProcess server(pipeDir_.Path());
  ASSERT_TRUE(server.WaitUntilAccepting());
  // This connection holds server session 1, so the forked client's session must be 2.
  std::unique_ptr<os::LocalPipe> first = Connect();
  ASSERT_EQ(Ask(*first, Bytes::Request(1).zt(u"db").i16(8102).i16(8101)), Bytes::Reply(1).i16(1).str());
  // The child reports its session number over this pipe; it may not use gtest or allocate after
  // the fork.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // Path and request are built before the fork, because the child of a threaded process may only
  // make system calls.
  const std::string path = SocketPath();
  const std::string request = Bytes::Request(1).zt(u"db").i16(8102).i16(8101);
  const pid_t child = fork();
  if (child == 0) {
    // Only system calls here: the child of a threaded process.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    const sockaddr_un addr = AddressOf(path);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
    char reply[16];
    // A session reply is 6 bytes: the 4-byte frame start and an Int16 result. Any other length
    // ends the child with status 3.
    if (send(fd, request.data(), request.size(), 0) < 0 || recv(fd, reply, sizeof reply, 0) != 6) _exit(3);
    // Byte 4 is the low byte of the little-endian session number; for 2 it is 2.
    const char session = reply[4];
    if (write(ready[1], &session, 1) != 1) _exit(4);
    // The child holds its connection open until it is killed, so only the kernel's cleanup ends
    // it.
    for (;;) pause();
  }
  // With its own write end closed, the parent's read returns 0 if the child dies before writing,
  // and the assertion fails instead of blocking.
  close(ready[1]);
  char session = 0;
  ASSERT_EQ(read(ready[0], &session, 1), 1);
  close(ready[0]);
  EXPECT_EQ(session, 2);
  // SIGKILL gives the client no chance to close its session; the server must notice the dropped
  // connection and delete session 2 by itself.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(server.WaitForLog("session 2 deleted"));
  // The slot is free again.
  std::unique_ptr<os::LocalPipe> third = Connect();
  // Server session numbers are reused: with session 1 still held by the first connection, the new
  // one gets 2 again.
  EXPECT_EQ(Ask(*third, Bytes::Request(1).zt(u"db").i16(8102).i16(8101)), Bytes::Reply(1).i16(2).str());
}

TEST_F(ServerTest, APeerOfAnotherUserIsRefusedAtBothEnds) {
  // Switching to kOtherUser requires root; other users skip the test.
  if (geteuid() != 0) GTEST_SKIP() << "needs to switch to another user";
  const std::string path = SocketPath();
  {
    // The server closes, unread, a connection made as another user.
    ServerProcess server(pipeDir_.Path());
    ASSERT_TRUE(server.WaitUntilAccepting());
    const std::string request = Bytes::Request(2);
    EXPECT_EQ(InChild([&] {
                // Another user's credentials, still able to reach the socket.
                if (seteuid(kOtherUser) != 0) return 2;
                setfsuid(0);
                const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
                const sockaddr_un addr = AddressOf(path);
                if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return 3;
                // MSG_NOSIGNAL turns a write to a closed connection into an error rather than a
                // SIGPIPE that would kill the child with status 113.
                send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                char reply[16];
                // 0 means the connection ended with no reply, which is what the server must do; 1
                // means a reply came back.
                return recv(fd, reply, sizeof reply, 0) > 0 ? 1 : 0;
              }),
              0);
    // This user's connection is still served.
    std::unique_ptr<os::LocalPipe> pipe = Connect();
    // The refusal ends only the other user's connection; the server keeps serving its own user.
    EXPECT_EQ(Ask(*pipe, request), Bytes::Reply(2).i16(8102).str());
  }
  // The client refuses a server of another user: -106.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // Made before the fork: the child of a threaded process only makes
  // system calls.
  const std::string reply = Bytes::Reply(1).i16(1);
  const pid_t child = fork();
  if (child == 0) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    const sockaddr_un addr = AddressOf(path);
    // Removes any socket file left at the path, so bind can create a new one there.
    unlink(path.c_str());
    // Binding happens while still root, in the directory the server used.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
    // The group is dropped before the user, because setgid is no longer allowed once the uid is
    // not root.
    if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(3);
    // Linux records a listening socket's credentials at listen(), so listening only after the
    // switch makes this server appear as kOtherUser.
    if (listen(fd, 4) != 0) _exit(4);
    if (write(ready[1], "r", 1) != 1) _exit(5);
    for (;;) {
      const int c = accept(fd, nullptr, nullptr);
      // Every accepted connection gets the same session reply, and the child never reads, so the
      // client sees a well-formed answer from the wrong user.
      send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }
  close(ready[1]);
  char r;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  close(ready[0]);
  TZelRemoteSession s(u"db@.");
  // The client refuses the peer without opening the session.
  EXPECT_EQ(s.Initialize(1), kServerTimeout);
  EXPECT_FALSE(s.GetIsOpen());
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // The fake server never removes its socket file, so the test removes it.
  unlink(path.c_str());
}

TEST_F(ServerTest, TheServerEndsWithItsStarter) {
  ServerProcess server(pipeDir_.Path());
  ASSERT_TRUE(server.WaitUntilAccepting());
  // Closing the server's standard input is its signal to end; it exits 0 and logs "stopping".
  server.CloseInput();
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_NE(server.Log().find("stopping"), std::string::npos);
  EXPECT_NE(access(SocketPath().c_str(), F_OK), 0);  // its socket went with it
}

TEST_F(ServerTest, TheServerRefusesADirectoryOthersCouldReach) {
  // A symbolic link to the pipe directory. The server must refuse to use it as its pipe directory.
  const std::string link = pipeDir_.Path() + ".link";
  ASSERT_EQ(symlink(pipeDir_.Path().c_str(), link.c_str()), 0);
  TZelServerSettings settings;
  settings.PipeDirectory = link;
  settings.LogSink = [](const std::string&) {};
  TZelServer server(settings);
  // The in-process server reports the refusal by throwing os::PipeError from Start.
  EXPECT_THROW(server.Start(), os::PipeError);
  unlink(link.c_str());
  // The program says so and ends.
  ServerProcess program(pipeDir_.Path() + "/missing");
  EXPECT_EQ(program.WaitForExit(), 1);
  EXPECT_NE(program.Log().find("Pipe directory"), std::string::npos) << program.Log();
}

TEST_F(ServerTest, StopEndsAConnectionWhoseClientReadsNoReplies) {
  // Each reply of request 4 carries the home directory: 300,000 bytes.
  const size_t replySize = 300000;
  std::mutex lock;
  int requests = 0;
  std::vector<std::string> lines;
  TZelServerSettings settings;
  // 150,000 UTF-16 units at 2 bytes each give the 300,000-byte reply.
  settings.HomeDirectory = String(replySize / 2, u'h');
  // At level 4 each request is logged, and the sink counts lines that begin with "request 4 ".
  // rfind at position 0 can only match at the start.
  settings.LogLevel = 4;
  settings.LogSink = [&](const std::string& Line) {
    std::lock_guard<std::mutex> g(lock);
    lines.push_back(Line);
    if (Line.rfind("request 4 ", 0) == 0) ++requests;
  };
  // The kernel takes replies while what waits unread stays below the
  // server's send buffer, so the reply after these finds the pipe full.
  int fds[2];
  // A throwaway socket pair measures the send buffer the kernel actually grants for this request
  // size, which can be larger than asked.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  int buffer = os::kMaxPipeMessage + 4096;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  socklen_t length = sizeof buffer;
  getsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, &length);
  close(fds[0]);
  close(fds[1]);
  // The number of replies needed to fill the buffer, rounded up: a buffer of 700,000 bytes gives
  // (700000 + 299999) / 300000 = 3.
  const int taken = int((size_t(buffer) + replySize - 1) / replySize);

  TZelServer server(settings);
  server.Start();
  std::unique_ptr<os::LocalPipe> client = Connect();
  const std::string request = Bytes::Request(4);
  // The client sends three requests more than fill the buffer and reads none of the replies.
  for (int i = 0; i < taken + 3; ++i) client->Send(request.data(), request.size(), 5000);
  // Wait (bounded) until the server took the request whose reply cannot go.
  bool blocked = false;
  // Polls for up to 2000 × 5 ms, about 10 s. Logging more than taken requests means the server has
  // started one whose reply cannot be sent.
  for (int i = 0; i < 2000 && !blocked; ++i) {
    {
      std::lock_guard<std::mutex> g(lock);
      blocked = requests > taken;
    }
    if (!blocked) usleep(5000);
  }
  ASSERT_TRUE(blocked);
  // Stop is called while the server is stuck sending to a client that never reads; the connection
  // must still be gone afterwards.
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), 0);
  // The connection ended because the server stopped, not when its reply
  // waited out its time-out.
  std::lock_guard<std::mutex> g(lock);
  // No log line may mention a timeout, which shows the connection did not end by timing out.
  for (const std::string& line : lines) EXPECT_EQ(line.find("Timeout"), std::string::npos) << line;
}

TEST_F(ServerTest, ConnectionsOnTheirOwnThreadsAndAStopWhileTheyRun) {
  TZelServerSettings settings;
  settings.HomeDirectory = u"/home";
  // Six threads for four clients that come and go, and later for three that stay, run against one
  // in-process server.
  settings.ThreadCount = 6;
  settings.LogSink = [](const std::string&) {};
  TZelServer server(settings);
  server.Start();
  const std::string open = Bytes::Request(1).zt(u"db").i16(8102).i16(8101);
  // Clients that come and go, each with a session of its own.
  std::vector<std::thread> clients;
  std::atomic<int> wrong {0};
  for (int c = 0; c < 4; ++c)
    clients.emplace_back([&] {
      // Each client thread opens a new connection every round and asks for a session and the
      // version. On even rounds it deletes its session itself; on odd rounds it leaves the session
      // for the disconnect to remove.
      for (int round = 0; round < 10; ++round) {
        std::unique_ptr<os::LocalPipe> pipe = Connect();
        const std::string reply = Ask(*pipe, open);
        // The session is the little-endian Int16 at bytes 4 and 5, so bytes 03 00 give 3. Any
        // reply that is not 6 bytes gives 0 and counts as wrong.
        const int16_t session = reply.size() == 6 ? int16_t(uint8_t(reply[4]) | (uint8_t(reply[5]) << 8)) : 0;
        if (session <= 0) ++wrong;
        if (Ask(*pipe, Bytes::Request(2)) != Bytes::Reply(2).i16(8102).str()) ++wrong;
        if (round % 2 == 0 && Ask(*pipe, Bytes::Request(1003).i16(session)) != Bytes::Reply(1003).i16(0).str())
          ++wrong;
      }
    });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(wrong, 0);
  // Clients still connected, with sessions, when the server stops.
  std::vector<std::unique_ptr<os::LocalPipe>> staying;
  for (int c = 0; c < 3; ++c) {
    staying.push_back(Connect());
    // CodeOf gives the reply's code, which must echo the request code 1.
    EXPECT_EQ(CodeOf(Ask(*staying.back(), open)), 1);
  }
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), 0);
  // After Stop no handle from 1 to 100 is still a session, including those of the three connected
  // clients.
  for (int16_t h = 1; h <= 100; ++h) EXPECT_EQ(ZelSessHdlKind(h), kInvalid) << h;
  // Each remaining client sees its connection end (-1) and gets no further message.
  for (auto& pipe : staying) EXPECT_EQ(pipe->WaitMessage(5000), -1);
}

TEST_F(ServerTest, AClientThatStopsSendingGetsItsRepliesAndIsLetGo) {
  TZelServerSettings settings;
  settings.LogSink = [](const std::string&) {};
  TZelServer server(settings);
  server.Start();
  // A raw socket lets the client close its sending side, which LocalPipe does not offer.
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  const sockaddr_un addr = AddressOf(SocketPath());
  ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  const timeval wait {5, 0};
  // A 5 s receive limit makes a missing reply or missing close fail the test instead of hanging
  // it.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const std::string request = Bytes::Request(1).zt(u"db").i16(8102).i16(8101);
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  // After the request the client closes only its sending side; the server must still send the
  // reply already owed.
  ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
  char reply[16];
  EXPECT_EQ(recv(fd, reply, sizeof reply, 0), 6);  // its session
  // Then the end of the connection, not answers to empty requests.
  EXPECT_EQ(recv(fd, reply, sizeof reply, 0), 0);
  close(fd);
  server.Stop();
  // The session opened on the dropped connection, server number 1, was removed with it.
  EXPECT_EQ(ZelSessHdlKind(1), kInvalid);
}

// ---- fuzz ---------------------------------------------------------------------------------------

namespace {

// Whether Reply is a whole reply of Code in its layout.
bool InLayout(const std::string& Reply, int16_t Code) {
  TKxMemoryStream s;
  // The reply is copied into a memory stream and read from the start, so the formatter sees only
  // this reply.
  s.Write(Reply.data(), int64_t(Reply.size()));
  s.SetPosition(0);
  TZelFormatter f(&s);
  try {
    // A reply frame starts with the Int16 2 and then the request's code; anything else is not a
    // reply to this request.
    if (f.ReadInt16() != 2 || f.ReadInt16() != Code) return false;
    const char* layout = zelserver::ReplyLayout(Code);
    // The first layout letter gives the result width, 'h' for Int16 and 'i' for Int32; any other
    // letter means there is no result. Each later letter is one value, so a layout such as "hw"
    // means an Int16 result and then one Int16.
    const int32_t result = *layout == 'h' ? f.ReadInt16() : *layout == 'i' ? f.ReadInt32() : 0;
    // A blob piece's bytes follow its result raw.
    if (Code == 3501 && result >= 0) return true;
    for (const char* p = layout + 1; *p; ++p) {
      switch (*p) {
        case 'w': f.ReadInt16(); break;
        case 'i': f.ReadInt32(); break;
        case 'q': f.ReadInt64(); break;
        case 'b': f.ReadByte(); break;
        case 'z': f.GetPWideChar(); break;
        case 'a': f.ReadAnsiString(); break;
        case 'l': f.ReadWideString(); break;
        default: f.ReadLPData(nullptr, 0); break;
      }
    }
  } catch (const EZelFormatterError&) {
    // Any read past the end of the reply throws, which means the reply is shorter than its layout.
    return false;
  }
  // A reply must also have no bytes left over after its last value.
  return f.Remaining() == 0;
}

}  // namespace

TEST_F(ServerTest, FuzzRequestsAlwaysGetAReplyOfTheirLayout) {
  TZelServerSettings settings;
  // The home directory does not exist, so requests that touch files take their failure paths.
  settings.HomeDirectory = u"/nonexistent-home";
  settings.LogSink = [](const std::string&) {};
  // The server is never started: requests go straight to TZelServerConnection::HandleRequest.
  TZelServer server(settings);
  const std::vector<std::string> seeds = {
      Bytes::Request(1).zt(u"db").i16(8102).i16(8101),
      Bytes::Request(2),
      Bytes::Request(3).i16(-53).i16(200),
      Bytes::Request(4),
      Bytes::Request(5).lp(u"/x"),
      Bytes::Request(6),
      Bytes::Request(7).i16(2),
      Bytes::Request(8),
      Bytes::Request(9).i16(2),
      Bytes::Request(10),
      Bytes::Request(11).lp(u"a;b"),
      Bytes::Request(1003).i16(1),
      Bytes::Request(1006).i16(1).i32(100),
      Bytes::Request(1055).i16(1),
      Bytes::Request(3025).i16(1).i16(1),
  };
  // Each damaged request still travels through a real pipe pair, so its size is the size of the
  // message received.
  auto [client, end] = os::LocalPipe::Pair();
  std::mt19937 rng(FuzzSeed(20261213));
  auto connection = std::make_unique<TZelServerConnection>(server);
  // The same stream is passed on every run and the whole of it is taken as the answer, so each
  // reply must replace the one before.
  TKxMemoryStream reply;
  std::vector<uint8_t> buffer;
  const int runs = FuzzRuns(3000);
  for (int run = 0; run < runs; ++run) {
    // A new connection every 64 runs; the old one is destroyed along with any session or state the
    // damaged requests left behind.
    if (run % 64 == 0) connection = std::make_unique<TZelServerConnection>(server);
    const std::string request = Mutate(seeds[rng() % seeds.size()], rng);
    client->Send(request.data(), request.size(), 5000);
    const int32_t size = end->WaitMessage(5000);
    buffer.resize(size_t(size));
    end->Receive(buffer.data(), buffer.size());
    connection->HandleRequest(buffer.data(), size, reply);
    const std::string answer(static_cast<const char*>(reply.Memory()), size_t(reply.GetSize()));
    // A request shorter than 4 bytes carries no code, and its reply is expected with code 0, as in
    // the "half a frame" case.
    const int16_t code = request.size() >= 4 ? CodeOf(request) : int16_t(0);
    ASSERT_TRUE(InLayout(answer, code)) << "run " << run << ", code " << code;
  }
  connection.reset();
  // Once the last connection is gone, server session 1 no longer exists.
  EXPECT_EQ(ZelSessHdlKind(1), kInvalid);  // every session went with its connection
}

TEST_F(ServerTest, FuzzRepliesEndInAValueOrAClearError) {
  std::mt19937 rng(FuzzSeed(1213));
  std::mutex lock;
  ScriptedPeer peer([&](const std::string& R) -> std::vector<std::string> {
    const int16_t code = CodeOf(R);
    // The session request always gets an undamaged reply, so Initialize below returns 5.
    if (code == 1) return {Bytes::Reply(1).i16(5)};
    std::string values;
    // Each code gets values of its own reply shape (a result and a text for 3, a path list for 4
    // and 10, an Int16 otherwise), which are then damaged.
    switch (code) {
      case 3: values = Bytes().i16(0).lp(u"message"); break;
      case 4:
      case 10: values = Bytes().lp(u"/home;names"); break;
      default: values = Bytes().i16(7); break;
    }
    // The random generator is shared with the test body and the peer may run on another thread, so
    // the mutation happens under the lock.
    std::lock_guard<std::mutex> g(lock);
    // The frame stays whole: a frame that is wrong is a reply still owed,
    // which the frame's own tests cover.
    return {Bytes::Reply(code).raw(Mutate(values, rng))};
  });
  TZelRemoteSession s(u"db@.");
  s.SetServerTimeout(5000);
  // The time-out bounds every call below. Initialize returns the scripted session number 5.
  ASSERT_EQ(s.Initialize(1), 5);
  const int runs = FuzzRuns(600);
  char16_t buffer[17];
  for (int run = 0; run < runs; ++run) {
    // Filling the buffer with '#' shows whether a call wrote into it.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    switch (run % 5) {
      case 0: {
        // A communication error must leave the buffer untouched. Any other result must leave a
        // terminated text of at most 16 characters inside the 17 slots.
        const int16_t r = s.ZelGetErrorMsg(-53, buffer, 16);
        if (r == kCommunicationError) {
          EXPECT_EQ(buffer[0], u'#') << run;
        } else {
          EXPECT_LE(std::char_traits<char16_t>::length(buffer), 16u) << run;
        }
        break;
      }
      case 1:
        try {
          // A damaged text either comes back no longer than a pipe message or is turned into a
          // "Communication error" exception.
          EXPECT_LE(s.GetHomeDirectory().size(), size_t(os::kMaxPipeMessage)) << run;
        } catch (const Exception& e) {
          EXPECT_EQ(e.Message(), u"Communication error") << run;
        }
        break;
      case 2: EXPECT_LE(s.GetDatabaseNames().size(), size_t(os::kMaxPipeMessage)) << run; break;
      case 3: s.ZelGetVersion(); break;
      default:
        try {
          s.GetThreadCount();
        } catch (const Exception& e) {
          // A damaged Int16 may be read as an engine error or refused as a communication error;
          // both are allowed, any other text is not.
          EXPECT_TRUE(e.Message() == u"VelmoDB error" || e.Message() == u"Communication error") << run;
        }
        break;
    }
    // No damaged reply may close the session, whichever request it answered.
    ASSERT_TRUE(s.GetIsOpen()) << run;
  }
}

namespace {

// One request answered by a connection, as bytes.
std::string Serve(TZelServerConnection& C, const std::string& Request) {
  TKxMemoryStream reply;
  // Returns the whole reply stream as bytes, header included, for comparing with Bytes::Reply
  // values.
  C.HandleRequest(reinterpret_cast<const uint8_t*>(Request.data()), int32_t(Request.size()), reply);
  return std::string(static_cast<const char*>(reply.Memory()), size_t(reply.GetSize()));
}

// The Int16 result of a reply.
int16_t ResultOf(const std::string& Reply) {
  // Reads the little-endian Int16 at bytes 4 and 5, after the frame's 4 bytes. Replies shorter
  // than 6 bytes give 0, which tests treat as no handle.
  return Reply.size() < 6 ? int16_t(0) : int16_t(uint8_t(Reply[4]) | (uint8_t(Reply[5]) << 8));
}

// A connection with a session on an open database "db" of the home, a
// table "T" (Id, Qty, Pic) open as relation R with one record, a statement
// ST and a cursor T.
struct FuzzSetup {
  std::unique_ptr<TZelServerConnection> C;
  int16_t S = 0, R = 0, ST = 0, T = 0;
  explicit FuzzSetup(TZelServer& Server) : C(std::make_unique<TZelServerConnection>(Server)) {
    // Each later request depends on the handle from this one. No result is checked here; tests
    // assert the handles are positive instead.
    S = ResultOf(Serve(*C, Bytes::Request(1).zt(u"db").i16(8102).i16(8101)));
    Serve(*C, Bytes::Request(1000).i16(S).i16(0).zt(u"db").i16(1).i16(0).zt(u""));
    Serve(*C, Bytes::Request(1001).i16(S).zt(u"db").zt(u"").zt(u"").i16(0));
    // The table request lists three field descriptions of the same shape for Id, Qty and Pic, then
    // one entry named "Pos" with the text "Qty >= 0".
    Serve(*C, Bytes::Request(1031)
                  .i16(S)
                  .lp(u"T")
                  .i16(6)
                  .lp(u"")
                  .i16(0)
                  .i32(100)
                  .zt(u"")
                  .i16(3)
                  .i16(0).zt(u"Id").i8(0).zt(u"").zt(u"").i16(zel::ctRecordId).i32(0).i16(0).i16(0)
                  .i16(0).zt(u"Qty").i8(0).zt(u"").zt(u"").i16(zel::ctInteger).i32(0).i16(0).i16(0)
                  .i16(0).zt(u"Pic").i8(0).zt(u"").zt(u"").i16(zel::ctBlob).i32(0).i16(0).i16(0)
                  .i16(0)
                  .i16(1).i16(0).zt(u"Pos").zt(u"Qty >= 0")
                  .i16(0));
    R = ResultOf(Serve(*C, Bytes::Request(1040).i16(S).zt(u"T")));
    // If request 1040 gives no relation for T, request 1011 is tried for it instead.
    if (R <= 0) R = ResultOf(Serve(*C, Bytes::Request(1011).i16(S).zt(u"T").zt(u"").i16(15).i16(0).i16(0)));
    ST = ResultOf(Serve(*C, Bytes::Request(1042).i16(S)));
    // The cursor is opened from relation R, so it is only valid if R is.
    T = ResultOf(Serve(*C, Bytes::Request(3000).i16(R).zt(u"F")));
    // A record to walk, edit and hand blobs out of.
    Serve(*C, Bytes::Request(3002).i16(T));
    Serve(*C, Bytes::Request(3003).i16(T));
  }
};

// A server on a home of its own that logs nowhere, whose connections are
// handed requests directly.
struct QuietServer {
  // Static because Server is built from Home's path during member initialisation.
  static TZelServerSettings SettingsFor(const os::ScopedTempDir& Home) {
    TZelServerSettings settings;
    settings.HomeDirectory = os::Utf8ToString(Home.Path());
    settings.LogSink = [](const std::string&) {};
    return settings;
  }
  os::ScopedTempDir Home{"zelhome"};
  // Home is declared before Server, so the directory exists when the server is built and is
  // removed only after the server is destroyed.
  TZelServer Server{SettingsFor(Home)};
};

// Every session, relation and statement request with the setup's handles.
std::vector<std::string> DeclaredSeeds(const FuzzSetup& F) {
  // Rn keeps only the low byte of R, for requests that take the relation's number without its
  // session part; R = 260 gives Rn = 4.
  const int16_t S = F.S, R = F.R, Rn = int16_t(F.R % 256), ST = F.ST;
  // One field description, reused inside the table and structure requests below.
  const Bytes field = Bytes().i16(1).i16(1).zt(u"Id").i8(0).zt(u"").zt(u"").i16(zel::ctRecordId).i32(0).i16(0).i16(0);
  return {
      Bytes::Request(1000).i16(S).i16(0).zt(u"db2").i16(1).i16(0).zt(u""),
      Bytes::Request(1001).i16(S).zt(u"db").zt(u"").zt(u"").i16(0),
      Bytes::Request(1002).i16(S),
      Bytes::Request(1004).i16(S),
      Bytes::Request(1006).i16(S).i32(100),
      Bytes::Request(1007).i16(S).i16(1),
      Bytes::Request(1008).i16(S).i16(R),
      Bytes::Request(1009).i16(S).i16(100),
      Bytes::Request(1010).i16(S).i16(100),
      Bytes::Request(1011).i16(S).zt(u"T").zt(u"").i16(15).i16(0).i16(0),
      Bytes::Request(1012).i16(S).zt(u"T").zt(u"U").zt(u""),
      Bytes::Request(1013).i16(S).i32(4096).i32(512),
      Bytes::Request(1015).i16(S),
      Bytes::Request(1016).i16(S),
      Bytes::Request(1017).i16(S),
      Bytes::Request(1018).i16(S).zt(u"T"),
      Bytes::Request(1019).i16(S).lp(u"L"),
      Bytes::Request(1020).i16(S),
      Bytes::Request(1021).i16(S).zt(u"U").zt(u""),
      Bytes::Request(1022).i16(S).zt(u"T"),
      Bytes::Request(1023).i16(S).i16(R),
      Bytes::Request(1024).i16(S),
      Bytes::Request(1025).i16(S).zt(u"db2").zt(u""),
      Bytes::Request(1026).i16(S),
      Bytes::Request(1027).i16(S),
      Bytes::Request(1028).i16(S).zt(u"U"),
      Bytes::Request(1029).i16(S).zt(u"a").zt(u"b").zt(u"c"),
      Bytes::Request(1030).i16(S).i32(1).i16(1).i16(0).zt(u"Qty > 1").i32(256),
      Bytes::Request(1031).i16(S).lp(u"V").i16(6).lp(u"").i16(0).i32(10).zt(u"").raw(field).i16(1).i16(1).zt(u"PK")
          .zt(u"Id").i16(0).i16(1).zt(u"R").zt(u"T").zt(u"Id").zt(u"Id").i16(0).i16(0).i16(0),
      Bytes::Request(1032).i16(R).zt(u"Id"),
      Bytes::Request(1033).i16(R).zt(u"ix"),
      Bytes::Request(1039).i16(S).zt(u"").zt(u"").i32(7).zt(u"st").zt(u"").i32(1000),
      Bytes::Request(1040).i16(S).zt(u"T"),
      Bytes::Request(1041).i16(S).i16(1).i16(0).i16(1).i32(100),
      Bytes::Request(1042).i16(S),
      Bytes::Request(1050).i16(S).i16(0).i32(1).i32(2).i16(1).lp(u"Qty + 1").i32(256),
      Bytes::Request(1054).i16(S).i16(1),
      Bytes::Request(1055).i16(S),
      Bytes::Request(1056).i16(S).i32(1).raw("d"),
      Bytes::Request(1057).i16(S).i16(0).zt(u"backup"),
      Bytes::Request(2000).i16(Rn).i16(40).i16(1),
      Bytes::Request(2001).i16(Rn).i16(40).i16(40),
      Bytes::Request(2004).i16(R).zt(u"T").i16(6).zt(u"").i8(0).i32(100).zt(u"").raw(field).i16(0).i16(0).i16(0),
      Bytes::Request(2005).i16(R),
      Bytes::Request(2006).i16(R).i16(0),
      Bytes::Request(2007).i16(R),
      Bytes::Request(2008).i16(R).i16(1),
      Bytes::Request(2009).i16(R).i16(100),
      Bytes::Request(2010).i16(R).i16(100),
      Bytes::Request(2011).i16(R).zt(u"ix").i16(100).i16(1).i16(0),
      Bytes::Request(2012).i16(R).zt(u"ix").zt(u"Qty").i16(0),
      Bytes::Request(2013).i16(R).zt(u"ix"),
      Bytes::Request(2015).i16(Rn),
      Bytes::Request(2016).i16(R).zt(u"ft"),
      Bytes::Request(2017).i16(R),
      Bytes::Request(2018).i16(R).i16(1),
      Bytes::Request(2019).i16(R).i16(R).i16(40).i16(40),
      Bytes::Request(2020).i16(Rn).zt(u"ix"),
      Bytes::Request(2021).i16(Rn),
      Bytes::Request(2022).i16(R).zt(u"W").zt(u"R").zt(u"F").zt(u"").zt(u"").i8(0).zt(u"").i32(0).i32(0).i8(0)
          .i8(0).i8(0).i8(0).i8(0).i32(0).i32(0).i32(0),
      Bytes::Request(2023).i16(R).zt(u"ft").zt(u"Qty").zt(u"").zt(u""),
      Bytes::Request(2024).i16(R).zt(u"ft"),
      Bytes::Request(2025).i16(R),
      Bytes::Request(2026).i16(R).i16(R).i16(40),
      Bytes::Request(2027).i16(R),
      Bytes::Request(2028).i16(R),
      Bytes::Request(2030).i16(Rn).zt(u"Qty").i16(40),
      Bytes::Request(2033).i16(R).i8(1),
      Bytes::Request(4000).i16(ST),
      Bytes::Request(4001).i16(ST),
      Bytes::Request(4002).i16(ST).i16(1),
      Bytes::Request(4003).i16(ST),
      Bytes::Request(4004).i16(ST).lp(u"SELECT Qty FROM T WHERE Qty > :p"),
      Bytes::Request(4005).i16(ST).zt(u"p").i16(zel::ctInteger).i16(0),
      Bytes::Request(4006).i16(ST).zt(u"p").zt(u"3").i32(1),
      Bytes::Request(4007).i16(ST).i16(0),
      Bytes::Request(4008).i16(ST),
      Bytes::Request(4009).i16(ST),
      Bytes::Request(4010).i16(ST),
      Bytes::Request(4011).i16(ST),
  };
}

// Every table request and blob piece with the setup's handles.
std::vector<std::string> TableSeeds(const FuzzSetup& F) {
  const int16_t R = F.R, T = F.T;
  // 64 bytes of 0x01 used where a request carries a record or key image.
  const std::string record(64, '\x01');
  TZelFullTextSearch search;
  // The search's expression is filled before RecordImage serialises it for request 3072.
  SetFieldText(search.Expression, u"word");
  return {
      Bytes::Request(3000).i16(R).zt(u"c"),
      Bytes::Request(3001).i16(T),
      Bytes::Request(3002).i16(T),
      Bytes::Request(3003).i16(T),
      Bytes::Request(3004).i16(T),
      Bytes::Request(3005).i16(T),
      Bytes::Request(3006).i16(T),
      Bytes::Request(3007).i16(T),
      Bytes::Request(3008).i16(T),
      Bytes::Request(3009).i16(T).i16(2).zt(u"id"),
      Bytes::Request(3010).i16(T),
      Bytes::Request(3011).i16(T),
      Bytes::Request(3014).i16(T),
      Bytes::Request(3015).i16(T),
      Bytes::Request(3019).i16(T),
      Bytes::Request(3020).i16(T),
      Bytes::Request(3021).i16(T).i32(1),
      Bytes::Request(3022).i16(T),
      Bytes::Request(3023).i16(T).zt(u"Qty > 1").i16(7),
      Bytes::Request(3024).i16(T).i32(1),
      Bytes::Request(3025).i16(T).i16(2),
      Bytes::Request(3027).i16(T).zt(u"i"),
      Bytes::Request(3028).i16(T).i16(T),
      Bytes::Request(3029).i16(T).i16(T).zt(u"").i32(4).i32(4).i32(0).i16(0).i16(0),
      Bytes::Request(3030).i16(T),
      Bytes::Request(3031).i16(T),
      Bytes::Request(3032).i16(T),
      Bytes::Request(3033).i16(T).zt(u"").i32(1).i32(1),
      Bytes::Request(3034).i16(T).i32(4).i32(0).i32(1),
      Bytes::Request(3035).i16(T).i32(64).i32(64).raw(record).i32(64).raw(record).i16(1).i16(1),
      Bytes::Request(3036).i16(T).i16(3).i32(4).wide(u"ab"),
      Bytes::Request(3037).i16(T).zt(u"ft").zt(u"w").i16(1),
      Bytes::Request(3038).i16(T).i32(4).i32(0),
      Bytes::Request(3039).i16(T).i16(2),
      Bytes::Request(3040).i16(T).i16(1).i16(0),
      Bytes::Request(3041).i16(T).i32(1),
      Bytes::Request(3042).i16(T).i32(1).i16(1),
      Bytes::Request(3043).i16(T).zt(u"Copy").i32(2).i32(4).i16(2).i16(1).zt(u"Qty > 0"),
      Bytes::Request(3045).i16(T).i16(2).i16(40),
      Bytes::Request(3046).i16(T).i16(2).i16(40).i16(40),
      Bytes::Request(3049).i16(T).i16(0),
      Bytes::Request(3050).i16(T).zt(u"Nummer").i16(0),
      Bytes::Request(3051).i16(T).i16(3).i32(100),
      Bytes::Request(3052).i16(T),
      Bytes::Request(3053).i16(T).i16(40),
      Bytes::Request(3054).i16(T),
      Bytes::Request(3055).i16(T).zt(u"Qty := 1;"),
      Bytes::Request(3056).i16(T).zt(u"Qty > 0").zt(u"Qty := Qty + 1;").i16(0),
      Bytes::Request(3057).i16(T),
      Bytes::Request(3058).i16(T).zt(u"ix").zt(u"k").i16(1),
      Bytes::Request(3059).i16(T).zt(u"").i32(64).i32(64).raw(record).i16(1).i8(0),
      Bytes::Request(3060).i16(T),
      Bytes::Request(3061).i16(T),
      Bytes::Request(3062).i16(T).i16(1),
      Bytes::Request(3063).i16(T),
      Bytes::Request(3064).i16(T).i16(40).i16(1),
      Bytes::Request(3065).i16(T).i32(1),
      Bytes::Request(3066).i16(T).zt(u"Qty"),
      Bytes::Request(3067).i16(T).i32(64).i32(64).raw(record).zt(u"Qty"),
      Bytes::Request(3068).i16(T).i16(R).i16(1).zt(u"").zt(u""),
      Bytes::Request(3069).i16(T).i32(3).raw("tok").lp(u"src").i32(64),
      Bytes::Request(3070).i16(T).i32(1).i32(0).i32(2),
      Bytes::Request(3071).i16(T),
      Bytes::Request(3072).i16(T).i32(1636).raw(zelwire::RecordImage(search)).i16(0),
      Bytes::Request(3073).i16(T).i16(T).i32(1).zt(u"").zt(u""),
      Bytes::Request(3074).i16(T).i16(1).i32(100),
      Bytes::Request(3075).i16(T),
      Bytes::Request(3085).i16(T),
      Bytes::Request(3086).i16(T).i32(64),
      Bytes::Request(3088).i16(T).i32(64).i32(64).raw(record),
      Bytes::Request(3089).i16(T),
      Bytes::Request(3090).i16(T).i16(2).zt(u"v"),
      Bytes::Request(3093).i16(T),
      Bytes::Request(3094).i16(T).i16(2),
      Bytes::Request(3096).i16(T).i32(1),
      Bytes::Request(3098).i16(T),
      Bytes::Request(3100).i16(T).i16(1),
      Bytes::Request(3108).i16(T).zt(u"").i16(0),
      Bytes::Request(3109).i16(T).zt(u"Qty > 0").i16(15).i16(0),
      Bytes::Request(3110).i16(T),
      Bytes::Request(3111).i16(T).i32(1),
      Bytes::Request(3112).i16(T).lp(u"Qty"),
      Bytes::Request(3115).i16(T),
      Bytes::Request(3116).i16(T).i16(2).i32(1).i16(40),
      Bytes::Request(3117).i16(T).i16(1),
      Bytes::Request(3118).i16(T).zt(u"Qty > 0").i16(5),
      Bytes::Request(3119).i16(T).zt(u"Qty"),
      Bytes::Request(3500).i16(T).i16(3).i32(0),
      Bytes::Request(3501).i16(T).i32(0).i32(2),
      Bytes::Request(3502).i16(T),
      Bytes::Request(3503).i16(T).i16(3).i32(70000),
      Bytes::Request(3504).i16(T).i32(0).i32(4).raw("\x01\x02\x03\x04"),
      Bytes::Request(3505).i16(T),
  };
}

// The declared requests and the blob pieces.
std::vector<std::string> AllSeeds(const FuzzSetup& F) {
  // The declared seeds come first, then the table and blob seeds; the order only affects which
  // index rng picks.
  std::vector<std::string> seeds = DeclaredSeeds(F);
  const std::vector<std::string> tables = TableSeeds(F);
  seeds.insert(seeds.end(), tables.begin(), tables.end());
  return seeds;
}

}  // namespace

// Every session, relation, table and statement request and blob piece,
// damaged, on a connection with an open database: each gets a whole reply
// of its layout and nothing breaks. ZEL_FUZZ_RUNS=1000000 for the long run.
TEST_F(ServerTest, FuzzTheDeclaredRequests) {
  QuietServer quiet;
  TZelServer& server = quiet.Server;
  std::mt19937 rng(FuzzSeed(20261214));
  // Held by pointer so it can be replaced every 200 runs.
  auto setup = std::make_unique<FuzzSetup>(server);
  // Without all four handles the seeds would name nothing and the fuzz would test only refusals.
  ASSERT_GT(setup->S, 0);
  ASSERT_GT(setup->R, 0);
  ASSERT_GT(setup->ST, 0);
  ASSERT_GT(setup->T, 0);
  std::vector<std::string> seeds = AllSeeds(*setup);
  // Undamaged, each is answered in its layout.
  for (const std::string& seed : seeds) ASSERT_TRUE(InLayout(Serve(*setup->C, seed), CodeOf(seed))) << CodeOf(seed);
  const int runs = FuzzRuns(2000);
  for (int run = 0; run < runs; ++run) {
    // At runs 199, 399 and so on the old connection is destroyed before a new one is set up,
    // freeing its session first. The seeds are rebuilt because the new handles can differ.
    if (run % 200 == 199) {
      // A fresh connection on the same database, as the requests may have
      // closed or deleted what the seeds name.
      setup.reset();
      setup = std::make_unique<FuzzSetup>(server);
      seeds = AllSeeds(*setup);
    }
    const std::string request = Mutate(seeds[rng() % seeds.size()], rng);
    const std::string answer = Serve(*setup->C, request);
    const int16_t code = request.size() >= 4 ? CodeOf(request) : int16_t(0);
    // The run and code are reported so a failure can be replayed with the same seed.
    ASSERT_TRUE(InLayout(answer, code)) << "run " << run << ", code " << code;
  }
  setup.reset();
  // Destroying the last connection leaves no server session 1.
  EXPECT_EQ(ZelSessHdlKind(1), kInvalid);
}

// Counts and handles from the wire are checked before anything is made or
// reached: a count that is negative or past the message is malformed
// (-108), a handle of another session names nothing.
TEST_F(ServerTest, CountsAndHandlesFromTheWire) {
  QuietServer quiet;
  TZelServer& server = quiet.Server;
  // Two connections on one server: each b handle is valid on the server but must be refused on a's
  // connection.
  FuzzSetup a(server);
  FuzzSetup b(server);
  ASSERT_GT(a.R, 0);
  ASSERT_GT(b.ST, 0);
  const int16_t S = a.S;
  const struct {
    const char* what;
    std::string request;
    std::string reply;
  } cases[] = {
      {"field count negative",
       Bytes::Request(1031).i16(S).lp(u"N").i16(6).lp(u"").i16(0).i32(1).zt(u"").i16(-1).i16(0).i16(0).i16(0),
       Bytes::Reply(1031).i16(kCommunicationError)},
      {"field count past the message",
       Bytes::Request(1031).i16(S).lp(u"N").i16(6).lp(u"").i16(0).i32(1).zt(u"").i16(30000).i16(0).i16(0).i16(0),
       Bytes::Reply(1031).i16(kCommunicationError)},
      {"handle count negative", Bytes::Request(1030).i16(S).i32(-5).i16(0).zt(u"").i32(64),
       Bytes::Reply(1030).i16(kCommunicationError).i32(0)},
      {"handle count past the message", Bytes::Request(1030).i16(S).i32(0x40000000).i16(0).zt(u"").i32(64),
       Bytes::Reply(1030).i16(kCommunicationError).i32(0)},
      {"a handle that is no cursor", Bytes::Request(1030).i16(S).i32(1).i16(200).i16(0).zt(u"1 = 1").i32(64),
       Bytes::Reply(1030).i16(kInvalidTableHandle).i32(0)},
      {"token handles and count apart", Bytes::Request(1050).i16(S).i16(0).i32(3).i32(4).i16(1).i16(2).lp(u"1").i32(64),
       Bytes::Reply(1050).i16(kCommunicationError).i32(0)},
      {"another session's number", Bytes::Request(1002).i16(b.S), Bytes::Reply(1002).i16(kInvalidSessionHandle)},
      {"another session's relation", Bytes::Request(2005).i16(b.R), Bytes::Reply(2005).i16(kInvalidRelationHandle)},
      {"relation number 0", Bytes::Request(2015).i16(0),
       Bytes::Reply(2015).i16(kInvalidRelationHandle).zt(u"").i16(0).zt(u"").i8(0).i32(0)},
      {"relation number negative", Bytes::Request(2000).i16(-1).i16(10).i16(0),
       Bytes::Reply(2000).i16(kInvalidRelationHandle).i32(0)},
      {"another connection's statement", Bytes::Request(4008).i16(b.ST),
       Bytes::Reply(4008).i32(kInvalidStatementHandle)},
      {"statement 0", Bytes::Request(4000).i16(0), Bytes::Reply(4000).i16(kInvalidStatementHandle).i32(0).i32(0)},
      {"a name that is a path", Bytes::Request(1022).i16(S).zt(u"../T"), Bytes::Reply(1022).i16(kDatabaseNotFound)},
      // The name is used up to its zero: it is checked so.
      {"a parent step hidden behind a zero",
       Bytes::Request(1031).i16(S).lp(std::u16string_view(u"..\0x", 4)).i16(6).lp(u"").i16(0).i32(1).zt(u"")
           .i16(1).i16(0).zt(u"Id").i8(0).zt(u"").zt(u"").i16(zel::ctRecordId).i32(0).i16(0).i16(0)
           .i16(0).i16(0).i16(0),
       Bytes::Reply(1031).i16(kDatabaseNotFound)},
      {"a text larger than asked", Bytes::Request(2000).i16(a.R % 256).i16(-7).i16(0),
       Bytes::Reply(2000).i16(0).i32(0)},
      // ---- table requests ----
      {"another connection's cursor", Bytes::Request(3022).i16(b.T), Bytes::Reply(3022).i32(kInvalidTableHandle)},
      {"cursor 0", Bytes::Request(3025).i16(0).i16(2),
       Bytes::Reply(3025).i16(kInvalidTableHandle).i16(0).zt(u"").i8(0).zt(u"").zt(u"").i16(0).i32(0).i16(0).i16(0)},
      {"a cursor's high byte is not its own", Bytes::Request(3014).i16(0x0700 + a.T), Bytes::Reply(3014).i16(3)},
      {"a parent cursor of another connection", Bytes::Request(3073).i16(a.T).i16(b.T).i32(1).zt(u"").zt(u""),
       Bytes::Reply(3073).i16(kInvalidTableHandle)},
      {"a record shorter than it says", Bytes::Request(3088).i16(a.T).i32(4096).i32(2).raw("ab"),
       Bytes::Reply(3088).i16(kBufferTooSmall)},
      {"a record length past the message", Bytes::Request(3088).i16(a.T).i32(4096).i32(4096).raw("ab"),
       Bytes::Reply(3088).i16(kCommunicationError)},
      {"keys of two sizes", Bytes::Request(3035).i16(a.T).i32(64).i32(64).raw(std::string(64, 'a')).i32(1).raw("b")
           .i16(1).i16(1),
       Bytes::Reply(3035).i16(kBufferTooSmall)},
      {"a record asked past a reply", Bytes::Request(3086).i16(a.T).i32(-1), Bytes::Reply(3086).i16(kBufferTooSmall).i32(0)},
      {"an export target that is a path", Bytes::Request(3043).i16(a.T).zt(u"../out").i32(0).i32(0).zt(u""),
       Bytes::Reply(3043).i32(kDatabaseNotFound)},
      {"an export map and count apart", Bytes::Request(3043).i16(a.T).zt(u"out").i32(3).i32(2).i16(1).zt(u""),
       Bytes::Reply(3043).i32(kCommunicationError)},
      {"a wide blob: not carried", Bytes::Request(3051).i16(a.T).i16(3).i32(10), Bytes::Reply(3051).i32(-107)},
      {"a piece without a read", Bytes::Request(3501).i16(a.T).i32(0).i32(10), Bytes::Reply(3501).i16(kEngineError)},
      {"a piece of another connection's cursor", Bytes::Request(3501).i16(b.T).i32(0).i32(0),
       Bytes::Reply(3501).i16(kInvalidTableHandle)},
      {"a blob past the limit", Bytes::Request(3503).i16(a.T).i16(3).i32(zelserver::kMaxBlobSize + 1),
       Bytes::Reply(3503).i16(kEngineError)},
      // Outside an edit the cursor refuses any size.
      {"a blob of a negative size", Bytes::Request(3503).i16(a.T).i16(3).i32(-5),
       Bytes::Reply(3503).i16(kNotInEditMode)},
      {"a piece without a write", Bytes::Request(3504).i16(a.T).i32(0).i32(2).raw("ab"),
       Bytes::Reply(3504).i16(kEngineError)},
  };
  // All cases go to a's connection in order; they are built to leave a's session, relation and
  // cursor usable for the next case.
  for (const auto& c : cases) EXPECT_EQ(Serve(*a.C, c.request), c.reply) << c.what;
}

// A blob transfer driven from the wire, piece by piece: every offset and
// length is held to the value being written or read, whatever else comes
// between the pieces.
TEST_F(ServerTest, BlobPiecesStayInsideTheirValue) {
  QuietServer quiet;
  TZelServer& server = quiet.Server;
  FuzzSetup a(server);
  FuzzSetup b(server);
  // Every step uses a's cursor; one step uses b's cursor to show another connection's write is
  // refused.
  const int16_t T = a.T;
  // The blob column takes its 2-byte type first: 10 bytes hold 8 of value.
  const std::string value = std::string("\x07\x00", 2) + "abcdefgh";
  const struct {
    const char* what;
    std::string request;
    std::string reply;
  } steps[] = {
      {"edit", Bytes::Request(3006).i16(T), Bytes::Reply(3006).i16(0)},
      {"begin a write of 10", Bytes::Request(3503).i16(T).i16(3).i32(10), Bytes::Reply(3503).i16(0)},
      {"a piece past the size", Bytes::Request(3504).i16(T).i32(8).i32(4).raw("wxyz"),
       Bytes::Reply(3504).i16(kEngineError)},
      {"a piece at a negative offset", Bytes::Request(3504).i16(T).i32(-1).i32(4).raw("wxyz"),
       Bytes::Reply(3504).i16(kEngineError)},
      {"a piece whose end overflows", Bytes::Request(3504).i16(T).i32(0x7fffffff).i32(4).raw("wxyz"),
       Bytes::Reply(3504).i16(kEngineError)},
      {"another connection's write", Bytes::Request(3504).i16(b.T).i32(0).i32(4).raw("wxyz"),
       Bytes::Reply(3504).i16(kInvalidTableHandle)},
      {"the whole value", Bytes::Request(3504).i16(T).i32(0).i32(10).raw(value), Bytes::Reply(3504).i16(0)},
      {"end the write", Bytes::Request(3505).i16(T), Bytes::Reply(3505).i16(0)},
      {"begin a read", Bytes::Request(3500).i16(T).i16(3).i32(0), Bytes::Reply(3500).i32(8).i16(7)},
      {"a piece past the end", Bytes::Request(3501).i16(T).i32(4).i32(5), Bytes::Reply(3501).i16(kEngineError)},
      {"a piece at a negative offset", Bytes::Request(3501).i16(T).i32(-4).i32(4),
       Bytes::Reply(3501).i16(kEngineError)},
      {"a piece whose end overflows", Bytes::Request(3501).i16(T).i32(0x7ffffff0).i32(0x20),
       Bytes::Reply(3501).i16(kEngineError)},
      {"a piece past the named limit", Bytes::Request(3501).i16(T).i32(0).i32(zelserver::kMaxBlobPiece + 1),
       Bytes::Reply(3501).i16(kEngineError)},
      {"the last half", Bytes::Request(3501).i16(T).i32(4).i32(4), Bytes::Reply(3501).i16(0).raw("efgh")},
      // A write begun meanwhile ends the read: its pieces are refused.
      {"a write between", Bytes::Request(3503).i16(T).i16(3).i32(0), Bytes::Reply(3503).i16(0)},
      {"a piece of the ended read", Bytes::Request(3501).i16(T).i32(0).i32(4), Bytes::Reply(3501).i16(kEngineError)},
      {"end the read", Bytes::Request(3502).i16(T), Bytes::Reply(3502).i16(0)},
      {"a piece after the end", Bytes::Request(3504).i16(T).i32(0).i32(2).raw("ab"),
       Bytes::Reply(3504).i16(kEngineError)},
      {"cancel", Bytes::Request(3008).i16(T), Bytes::Reply(3008).i16(0)},
  };
  // The steps run in order on one cursor: a step's expected reply depends on the write or read the
  // earlier steps began or ended.
  for (const auto& s : steps) EXPECT_EQ(Serve(*a.C, s.request), s.reply) << s.what;
}

// The open request carries no cache size. A server session that opened its
// database with none would read every page a request touches from the file
// again; it gets the engine's default share of the page cache.
TEST_F(ServerTest, ADatabaseOpenedThroughTheServerHasAPageCache) {
  QuietServer quiet;
  FuzzSetup setup(quiet.Server);
  ASSERT_GT(setup.R, 0);
  // The server runs in this process, so the local session behind the server's relation can be
  // looked up directly.
  TZelLocalSession* session = LocalSessionOfRltnHdl(setup.R);
  ASSERT_NE(session, nullptr);
  // The catalog of a database opened through the server must get the engine's default cache size,
  // not zero.
  EXPECT_EQ(session->Catalog()->CacheSize(), TZelCatalog::kDefaultCacheSize);
}
