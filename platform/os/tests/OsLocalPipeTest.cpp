// The local pipe: which directories it trusts, messages whole and bounded,
// time-outs, and the listening end.
#include "platform/os/OsLocalPipe.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/OsTempDir.h"

namespace {

class LocalPipeTest : public ::testing::Test {
 protected:
  void TearDown() override { os::SetLocalPipeDirectory(""); }
  os::ScopedTempDir scratch_ {"zelpipe"};
};

std::string Message(os::LocalPipe& P) {
  const int32_t size = P.WaitMessage(5000);
  std::string m(size_t(size < 0 ? 0 : size), '\0');
  P.Receive(m.data(), m.size());
  return m;
}

}  // namespace

TEST_F(LocalPipeTest, RefusedDirectoriesAndNames) {
  const std::string real = scratch_.File("real");
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  const std::string open = scratch_.File("open");
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  const std::string link = scratch_.File("link");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  const std::string file = scratch_.File("file");
  ASSERT_EQ(close(creat(file.c_str(), 0600)), 0);
  const std::string foreign = scratch_.File("foreign");
  ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
  const bool canChown = geteuid() == 0 && chown(foreign.c_str(), 65534, 65534) == 0;

  const struct {
    const char* what;
    std::string dir;
    bool refused;
  } cases[] = {
      {"the user's 0700 directory", real, false},
      {"mode 0755", open, true},
      {"a symbolic link to a good directory", link, true},
      {"a file", file, true},
      {"missing", scratch_.File("missing"), true},
  };
  for (const auto& c : cases) {
    os::SetLocalPipeDirectory(c.dir);
    if (c.refused) {
      EXPECT_THROW(os::LocalPipePath("p"), os::PipeError) << c.what;
      EXPECT_THROW(os::LocalPipeListener("p"), os::PipeError) << c.what;
      EXPECT_THROW(os::LocalPipe::Connect("p", 100), os::PipeError) << c.what;
    } else {
      EXPECT_EQ(os::LocalPipePath("p"), c.dir + "/p") << c.what;
    }
  }
  if (canChown) {
    os::SetLocalPipeDirectory(foreign);
    EXPECT_THROW(os::LocalPipePath("p"), os::PipeError);
  }
  os::SetLocalPipeDirectory(real);
  for (const char* name : {"", ".", "..", "a/b"}) EXPECT_THROW(os::LocalPipePath(name), os::PipeError) << name;
}

TEST_F(LocalPipeTest, TheDefaultDirectoryIsMadePrivate) {
  os::SetLocalPipeDirectory("");
  const std::string path = os::LocalPipePath("p");
  const std::string dir = path.substr(0, path.size() - 2);
  struct stat st {};
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_NE(dir.find("zelpipe-" + std::to_string(geteuid())), std::string::npos);
}

TEST_F(LocalPipeTest, MessagesArriveWholeUpToTheLimit) {
  auto [a, b] = os::LocalPipe::Pair();
  const std::string big(300 * 1024, 'x');
  a->Send(big.data(), big.size(), 5000);
  b->Send(big.data(), big.size(), 5000);
  EXPECT_EQ(Message(*b), big);
  EXPECT_EQ(Message(*a), big);
  // One message stays one message, also an empty one.
  a->Send("", 0, 5000);
  a->Send("two", 3, 5000);
  EXPECT_EQ(b->WaitMessage(5000), 0);
  b->Drop();
  EXPECT_EQ(Message(*b), "two");
  const std::string tooLong(size_t(os::kMaxPipeMessage) + 1, 'y');
  try {
    a->Send(tooLong.data(), tooLong.size(), 5000);
    ADD_FAILURE() << "sent";
  } catch (const os::PipeError& e) {
    EXPECT_STREQ(e.what(), "Could not send the pipe message. Probably because it is too long.");
  }
}

// Taking a message in one step: its whole size also when it was cut, an
// empty one, a time-out that follows the caller's value each time (the
// socket keeps the last one set), and a closed end.
TEST_F(LocalPipeTest, ReceiveMessageTakesOneWholeMessage) {
  auto [a, b] = os::LocalPipe::Pair();
  char buffer[8] = {};
  a->Send("0123456789", 10, 5000);
  EXPECT_EQ(b->ReceiveMessage(buffer, 4, 5000), 10);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  a->Send("", 0, 5000);
  a->Send("ab", 2, 5000);
  EXPECT_EQ(b->ReceiveMessage(buffer, sizeof buffer, 5000), 0);
  EXPECT_EQ(b->ReceiveMessage(buffer, sizeof buffer, 5000), 2);
  EXPECT_THROW(b->ReceiveMessage(buffer, sizeof buffer, 0), os::PipeTimeout);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(b->ReceiveMessage(buffer, sizeof buffer, 150), os::PipeTimeout);
  EXPECT_THROW(b->WaitMessage(150), os::PipeTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  a->Send("c", 1, 5000);
  a->Close();
  EXPECT_EQ(b->ReceiveMessage(buffer, sizeof buffer, 5000), 1);
  EXPECT_EQ(b->ReceiveMessage(buffer, sizeof buffer, 5000), -1);
}

// A send waits no longer than the caller's time-out of this call, also when
// the socket kept a longer one from the call before (the time-out is set
// on the socket only when it changes).
TEST_F(LocalPipeTest, ASendIntoAFullPipeWaitsTheTimeOutOfThisCall) {
  auto [a, b] = os::LocalPipe::Pair();
  const std::string big(300 * 1024, 'x');
  a->Send(big.data(), big.size(), 5000);
  for (int sent = 1;; ++sent) {
    ASSERT_LT(sent, 100) << "the pipe never filled";
    try {
      a->Send(big.data(), big.size(), 50);
    } catch (const os::PipeTimeout&) {
      break;
    }
  }
  // Room for one message again, taken by a send of a long time-out.
  char head[4];
  ASSERT_EQ(b->ReceiveMessage(head, sizeof head, 5000), int32_t(big.size()));
  a->Send(big.data(), big.size(), 5000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(a->Send(big.data(), big.size(), 150), os::PipeTimeout);
  EXPECT_THROW(a->Send(big.data(), big.size(), 0), os::PipeTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(LocalPipeTest, WaitsEndAndClosedEnds) {
  auto [a, b] = os::LocalPipe::Pair();
  EXPECT_THROW(b->WaitMessage(200), os::PipeTimeout);
  a->Close();
  EXPECT_FALSE(a->IsOpen());
  a->Close();
  EXPECT_EQ(b->WaitMessage(5000), -1);
  EXPECT_THROW(b->Send("x", 1, 100), os::PipeError);
  EXPECT_FALSE(b->IsOpen());  // a pipe whose other end is gone closes
  EXPECT_THROW(a->Send("x", 1, 100), os::PipeError);
}

TEST_F(LocalPipeTest, ListenerSocketAndStaleSockets) {
  os::SetLocalPipeDirectory(scratch_.Path());
  EXPECT_THROW(os::LocalPipe::Connect("srv", 200), os::PipeError);  // none listening
  {
    os::LocalPipeListener listener("srv");
    struct stat st {};
    ASSERT_EQ(lstat(listener.Path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto client = os::LocalPipe::Connect("srv", 5000);
    auto served = listener.Accept(5000);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->PeerUid(), geteuid());
    EXPECT_EQ(client->PeerUid(), geteuid());
    client->Send("hi", 2, 5000);
    EXPECT_EQ(Message(*served), "hi");
    EXPECT_EQ(listener.Accept(0), nullptr);  // nobody waiting
    // A second server on the same pipe is refused (its probe is a
    // connection the first one sees end at once).
    EXPECT_THROW(os::LocalPipeListener("srv"), os::PipeError);
  }
  // The listener removed its socket; a socket left behind by a server that
  // died is replaced, and a file of another kind is never removed.
  const std::string stale = scratch_.File("srv");
  EXPECT_NE(access(stale.c_str(), F_OK), 0);
  {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", stale.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  ASSERT_EQ(access(stale.c_str(), F_OK), 0);
  {
    os::LocalPipeListener again("srv");
    auto client = os::LocalPipe::Connect("srv", 5000);
    EXPECT_TRUE(again.Accept(5000));
  }
  ASSERT_EQ(close(creat(scratch_.File("plain").c_str(), 0600)), 0);
  EXPECT_THROW(os::LocalPipeListener("plain"), os::PipeError);
  EXPECT_EQ(access(scratch_.File("plain").c_str(), F_OK), 0);
}

TEST_F(LocalPipeTest, ASecondServerBesideABusyOneIsRefusedAtOnce) {
  os::SetLocalPipeDirectory(scratch_.Path());
  os::LocalPipeListener first("busy");
  // Connections the first server has not accepted yet fill its queue.
  std::vector<std::unique_ptr<os::LocalPipe>> waiting;
  for (int i = 0; i < 256; ++i) {
    try {
      waiting.push_back(os::LocalPipe::Connect("busy", 50));
    } catch (const os::PipeTimeout&) {
      break;
    }
  }
  ASSERT_LT(waiting.size(), 256u);
  // The probe of the second finds a live server, not a stale socket.
  EXPECT_THROW(os::LocalPipeListener("busy"), os::PipeError);
  EXPECT_TRUE(first.Accept(5000));
}

TEST_F(LocalPipeTest, AnEndThatStopsSendingReadsAsClosed) {
  os::SetLocalPipeDirectory(scratch_.Path());
  os::LocalPipeListener listener("half");
  // A peer that shuts its sending side but keeps the connection, as a
  // client done with its requests may.
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", listener.Path().c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  auto served = listener.Accept(5000);
  ASSERT_TRUE(served);
  ASSERT_EQ(send(fd, "last", 4, MSG_NOSIGNAL), 4);
  ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
  // What it sent still arrives; after that the end reads as closed, never
  // as an endless run of empty messages.
  EXPECT_EQ(Message(*served), "last");
  EXPECT_EQ(served->WaitMessage(5000), -1);
  close(fd);
}
