// The local pipe: message-mode connections between processes of one user.
//
// A pipe "NAME" is a Unix-domain SOCK_SEQPACKET socket named NAME in the
// pipe directory. Sequenced packets keep message boundaries, so one send is
// one message at the other end, and a reader learns a waiting message's size
// before it takes it (nothing is ever cut silently). This is the one unit
// that makes socket calls.
//
// Only the user who runs the process may take part: the pipe directory must
// be a real directory of that user with mode 0700 (never a symbolic link),
// the socket file has mode 0600, and both ends check the other's
// credentials. Every socket is close-on-exec and no send raises SIGPIPE.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace os {

// A failed pipe operation, with the system's or the pipe's own text.
class PipeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The time-out of a wait for a message or of a send.
class PipeTimeout : public PipeError {
 public:
  using PipeError::PipeError;
};

// The largest message either end sends or takes: a table's usage image
// (276,032 bytes) with its frame and room to spare. Both ends raise their
// send buffer to fit it.
inline constexpr int32_t kMaxPipeMessage = 393216;

// The pipe directory: by default "zelpipe-<uid>" in the temporary directory,
// made on first use. A process setting, so tests and the server can point
// it elsewhere; an empty text restores the default.
void SetLocalPipeDirectory(const std::string& Dir);
std::string LocalPipeDirectory();

// The socket path of the pipe Name after checking the directory (made when
// it is the default and missing). Raises PipeError for a directory that is a
// symbolic link, not a directory, not the user's or not of mode 0700, and
// for a name that is empty, "." or "..", or holds "/".
std::string LocalPipePath(const std::string& Name);

// One end of a connection. Not locked: one thread uses it at a time.
class LocalPipe {
 public:
  explicit LocalPipe(int Fd);
  ~LocalPipe();
  LocalPipe(const LocalPipe&) = delete;
  LocalPipe& operator=(const LocalPipe&) = delete;

  // Connects to the pipe Name within TimeoutMs. Raises PipeError when there
  // is no such pipe, the directory is refused, the time runs out or the
  // server runs as another user.
  static std::unique_ptr<LocalPipe> Connect(const std::string& Name, int TimeoutMs);
  // A connected pair in this process (tests and in-process peers).
  static std::pair<std::unique_ptr<LocalPipe>, std::unique_ptr<LocalPipe>> Pair();

  bool IsOpen() const { return FFd >= 0; }
  // Closes once; a second call does nothing.
  void Close();
  // The user id of the other end when it connected or listened.
  uid_t PeerUid() const;

  // Sends Data as one message within TimeoutMs. Raises PipeError with the
  // "too long" text for a message above kMaxPipeMessage or one the kernel
  // will not take whole, and with the system's text for other failures.
  void Send(const void* Data, size_t Size, int TimeoutMs);
  // Waits at most TimeoutMs for a message. Its size; -1 when the other end
  // closed. Raises PipeError with the time-out text when none came.
  int32_t WaitMessage(int TimeoutMs);
  // Takes the waiting message into Data (at most Size bytes; the rest of a
  // longer one is dropped). The message's whole size; -1 when closed.
  int32_t Receive(void* Data, size_t Size);
  // WaitMessage and Receive in one step, and in one system call: waits at
  // most TimeoutMs for a message and takes it into Data (at most Size
  // bytes; the rest of a longer one is dropped). The message's whole size;
  // -1 when the other end closed. Raises PipeError with the time-out text
  // when none came.
  int32_t ReceiveMessage(void* Data, size_t Size, int TimeoutMs);
  // Drops the waiting message.
  void Drop() { Receive(nullptr, 0); }

  static const char* TooLongText();
  static const char* TimeoutText();

 private:
  // Sets a socket time-out only when it changes: a request and its reply
  // are a system call each way, nothing more.
  void SetTimeoutOnce(int Option, int TimeoutMs, int& Current);
  // Whether the other end closed (or stopped sending), without waiting.
  bool HungUp() const;

  int FFd = -1;
  // The time-outs set on the socket; none yet.
  int FSendTimeoutMs = INT32_MIN;
  int FReceiveTimeoutMs = INT32_MIN;
};

// The listening end of a pipe.
class LocalPipeListener {
 public:
  // Listens on the pipe Name; a stale socket nobody listens on is replaced.
  // Raises PipeError when the directory is refused or another server
  // listens there.
  explicit LocalPipeListener(const std::string& Name);
  ~LocalPipeListener();
  LocalPipeListener(const LocalPipeListener&) = delete;
  LocalPipeListener& operator=(const LocalPipeListener&) = delete;

  const std::string& Path() const { return FPath; }
  // The next connection within TimeoutMs, or none. A connection of another
  // user is closed unread and none is answered for it.
  std::unique_ptr<LocalPipe> Accept(int TimeoutMs);

 private:
  std::string FPath;
  int FFd = -1;
};

}  // namespace os
