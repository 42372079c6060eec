#include "platform/os/OsLocalPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/os/OsTempDir.h"

namespace os {

namespace {

std::mutex gDirLock;
std::string gDir;  // empty: the default

[[noreturn]] void RaiseErrno(const std::string& What) {
  throw PipeError(What + ": " + std::strerror(errno));
}

std::string DefaultDirectory() {
  return StringToUtf8(TempDirectory()) + "zelpipe-" + std::to_string(geteuid());
}

// A directory only this user can enter: no other user can put a socket of
// their own in it or swap the name for a link.
void CheckDirectory(const std::string& Dir) {
  struct stat st {};
  if (lstat(Dir.c_str(), &st) != 0) RaiseErrno("Pipe directory \"" + Dir + "\"");
  if (S_ISLNK(st.st_mode)) throw PipeError("Pipe directory \"" + Dir + "\" is a symbolic link");
  if (!S_ISDIR(st.st_mode)) throw PipeError("Pipe directory \"" + Dir + "\" is not a directory");
  if (st.st_uid != geteuid()) throw PipeError("Pipe directory \"" + Dir + "\" belongs to another user");
  if ((st.st_mode & 07777) != 0700) throw PipeError("Pipe directory \"" + Dir + "\" is not of mode 0700");
}

sockaddr_un AddressOf(const std::string& Path) {
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  if (Path.size() >= sizeof(addr.sun_path)) throw PipeError("Pipe path too long: " + Path);
  std::memcpy(addr.sun_path, Path.c_str(), Path.size() + 1);
  return addr;
}

int NewSocket() {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) RaiseErrno("Cannot create a pipe");
  return fd;
}

// Room for the largest message: the kernel refuses a message longer than
// the sender's buffer.
void RaiseSendBuffer(int Fd) {
  const int wanted = kMaxPipeMessage + 4096;
  setsockopt(Fd, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted);
}

void SetTimeout(int Fd, int Option, int TimeoutMs) {
  timeval tv {};
  if (TimeoutMs > 0) {
    tv.tv_sec = TimeoutMs / 1000;
    tv.tv_usec = (TimeoutMs % 1000) * 1000;
  } else {
    tv.tv_usec = 1000;  // 0 would wait for ever
  }
  setsockopt(Fd, SOL_SOCKET, Option, &tv, sizeof tv);
}

uid_t PeerUidOf(int Fd) {
  ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return uid_t(-1);
  return cred.uid;
}

}  // namespace

void SetLocalPipeDirectory(const std::string& Dir) {
  std::lock_guard<std::mutex> guard(gDirLock);
  gDir = Dir;
}

std::string LocalPipeDirectory() {
  std::lock_guard<std::mutex> guard(gDirLock);
  return gDir.empty() ? DefaultDirectory() : gDir;
}

std::string LocalPipePath(const std::string& Name) {
  if (Name.empty() || Name == "." || Name == ".." || Name.find('/') != std::string::npos ||
      Name.find('\0') != std::string::npos)
    throw PipeError("Invalid pipe name \"" + Name + "\"");
  std::string dir;
  bool isDefault;
  {
    std::lock_guard<std::mutex> guard(gDirLock);
    isDefault = gDir.empty();
    dir = isDefault ? DefaultDirectory() : gDir;
  }
  // mkdir never follows a link and fails on anything already there, which
  // the check then judges.
  if (isDefault && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) RaiseErrno("Pipe directory \"" + dir + "\"");
  CheckDirectory(dir);
  return dir + "/" + Name;
}

// ---- LocalPipe ----------------------------------------------------------------------------------

LocalPipe::LocalPipe(int Fd) : FFd(Fd) { RaiseSendBuffer(FFd); }

LocalPipe::~LocalPipe() { Close(); }

const char* LocalPipe::TooLongText() { return "Could not send the pipe message. Probably because it is too long."; }
const char* LocalPipe::TimeoutText() { return "Timeout while waiting for response"; }

std::unique_ptr<LocalPipe> LocalPipe::Connect(const std::string& Name, int TimeoutMs) {
  const std::string path = LocalPipePath(Name);
  const sockaddr_un addr = AddressOf(path);
  auto pipe = std::make_unique<LocalPipe>(NewSocket());
  // A full backlog makes connect wait; the send time-out bounds that wait.
  SetTimeout(pipe->FFd, SO_SNDTIMEO, TimeoutMs);
  if (connect(pipe->FFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EAGAIN || errno == EINPROGRESS) throw PipeTimeout(TimeoutText());
    RaiseErrno("Cannot open pipe \"" + path + "\"");
  }
  if (pipe->PeerUid() != geteuid()) throw PipeError("The pipe \"" + path + "\" is served by another user");
  return pipe;
}

std::pair<std::unique_ptr<LocalPipe>, std::unique_ptr<LocalPipe>> LocalPipe::Pair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) RaiseErrno("Cannot create a pipe pair");
  return {std::make_unique<LocalPipe>(fds[0]), std::make_unique<LocalPipe>(fds[1])};
}

void LocalPipe::Close() {
  if (FFd >= 0) {
    close(FFd);
    FFd = -1;
  }
}

uid_t LocalPipe::PeerUid() const { return FFd >= 0 ? PeerUidOf(FFd) : uid_t(-1); }

void LocalPipe::Send(const void* Data, size_t Size, int TimeoutMs) {
  if (FFd < 0) throw PipeError("The pipe is not connected");
  if (Size > size_t(kMaxPipeMessage)) throw PipeError(TooLongText());
  SetTimeoutOnce(SO_SNDTIMEO, TimeoutMs, FSendTimeoutMs);
  ssize_t sent;
  do {
    sent = send(FFd, Data, Size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    if (errno == EMSGSIZE) throw PipeError(TooLongText());
    if (errno == EAGAIN) throw PipeTimeout(TimeoutText());
    if (errno == EPIPE || errno == ECONNRESET) {
      // The other end is gone for good.
      const int saved = errno;
      Close();
      errno = saved;
    }
    RaiseErrno("Cannot send the pipe message");
  }
  if (size_t(sent) != Size) throw PipeError(TooLongText());
}

void LocalPipe::SetTimeoutOnce(int Option, int TimeoutMs, int& Current) {
  if (TimeoutMs == Current) return;
  SetTimeout(FFd, Option, TimeoutMs);
  Current = TimeoutMs;
}

bool LocalPipe::HungUp() const {
  // POLLRDHUP too: an end that only stopped sending raises no POLLHUP.
  pollfd p {FFd, POLLIN | POLLRDHUP, 0};
  int ready;
  do {
    ready = poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (p.revents & (POLLHUP | POLLRDHUP));
}

namespace {
// One recv that waits at most the socket's receive time-out, or not at all
// for a time-out of 0 or less; the message's whole size (MSG_TRUNC).
ssize_t ReceiveWithin(int Fd, void* Data, size_t Size, int Flags, int TimeoutMs) {
  if (TimeoutMs <= 0) Flags |= MSG_DONTWAIT;
  ssize_t size;
  do {
    size = recv(Fd, Data, Size, Flags | MSG_TRUNC);
  } while (size < 0 && errno == EINTR);
  return size;
}
}  // namespace

int32_t LocalPipe::WaitMessage(int TimeoutMs) {
  if (FFd < 0) throw PipeError("The pipe is not connected");
  if (TimeoutMs > 0) SetTimeoutOnce(SO_RCVTIMEO, TimeoutMs, FReceiveTimeoutMs);
  const ssize_t size = ReceiveWithin(FFd, nullptr, 0, MSG_PEEK, TimeoutMs);
  if (size < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) throw PipeTimeout(TimeoutText());
    if (errno == ECONNRESET) return -1;
    RaiseErrno("Cannot read the pipe");
  }
  // A closed end (or one that stopped sending) reads as an empty message
  // that never goes away; a real empty message comes without a hang-up.
  if (size == 0 && HungUp()) return -1;
  return int32_t(size > INT32_MAX ? INT32_MAX : size);
}

int32_t LocalPipe::Receive(void* Data, size_t Size) {
  if (FFd < 0) throw PipeError("The pipe is not connected");
  const ssize_t size = ReceiveWithin(FFd, Data, Size, 0, 0);
  if (size < 0) {
    if (errno == ECONNRESET) return -1;
    RaiseErrno("Cannot read the pipe");
  }
  return int32_t(size > INT32_MAX ? INT32_MAX : size);
}

int32_t LocalPipe::ReceiveMessage(void* Data, size_t Size, int TimeoutMs) {
  if (FFd < 0) throw PipeError("The pipe is not connected");
  if (TimeoutMs > 0) SetTimeoutOnce(SO_RCVTIMEO, TimeoutMs, FReceiveTimeoutMs);
  const ssize_t size = ReceiveWithin(FFd, Data, Size, 0, TimeoutMs);
  if (size < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) throw PipeTimeout(TimeoutText());
    if (errno == ECONNRESET) return -1;
    RaiseErrno("Cannot read the pipe");
  }
  if (size == 0 && HungUp()) return -1;
  return int32_t(size > INT32_MAX ? INT32_MAX : size);
}

// ---- LocalPipeListener --------------------------------------------------------------------------

LocalPipeListener::LocalPipeListener(const std::string& Name) : FPath(LocalPipePath(Name)) {
  const sockaddr_un addr = AddressOf(FPath);
  struct stat st {};
  if (lstat(FPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) throw PipeError("\"" + FPath + "\" is not a pipe");
    // A socket left by a server that ended: replace it, unless one listens.
    // The probe never waits: a full queue (EAGAIN) is a live server too.
    const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) RaiseErrno("Cannot create a pipe");
    const bool live = connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN;
    close(probe);
    if (live) throw PipeError("Another server listens on \"" + FPath + "\"");
    unlink(FPath.c_str());
  }
  FFd = NewSocket();
  if (bind(FFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || chmod(FPath.c_str(), 0600) != 0 ||
      listen(FFd, 16) != 0) {
    const int saved = errno;
    close(FFd);
    FFd = -1;
    errno = saved;
    RaiseErrno("Cannot listen on \"" + FPath + "\"");
  }
}

LocalPipeListener::~LocalPipeListener() {
  if (FFd >= 0) {
    close(FFd);
    unlink(FPath.c_str());
  }
}

std::unique_ptr<LocalPipe> LocalPipeListener::Accept(int TimeoutMs) {
  pollfd p {FFd, POLLIN, 0};
  const int ready = poll(&p, 1, TimeoutMs < 0 ? 0 : TimeoutMs);
  if (ready <= 0) return nullptr;
  const int fd = accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  if (PeerUidOf(fd) != geteuid()) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<LocalPipe>(fd);
}

}  // namespace os
