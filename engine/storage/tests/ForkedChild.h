// A forked child process that talks to the test through two pipes, one
// byte at a time, for the tests where locking between processes is the
// point. Every wait for the other side is bounded, so a broken protocol
// fails the test instead of hanging it.
//
// Fork only while this process runs no other thread (no catalog open, no
// unlock thread): the child gets every lock as the other threads held it
// at the fork (the allocator's, the page manager's) and waits on it for
// good. A child needed beside running threads execs a fresh process, as
// HoldTableOpen's does.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace forktest {

inline constexpr int kPipeTimeoutMs = 20000;

inline bool SendByte(int fd, char c) { return write(fd, &c, 1) == 1; }

inline char ReceiveByte(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, kPipeTimeoutMs) != 1) return 0;
  char c = 0;
  return read(fd, &c, 1) == 1 ? c : 0;
}

struct Channel {
  int in = -1, out = -1;
  bool Send(char c) const { return SendByte(out, c); }
  char Receive() const { return ReceiveByte(in); }
};

class Child {
 public:
  // Body runs in the child; its answer is the exit code. The child ends
  // with _exit, so nothing of the test process runs twice.
  explicit Child(std::function<int(Channel&)> body) {
    int toChild[2], toParent[2];
    if (pipe(toChild) != 0 || pipe(toParent) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(toChild[1]);
      close(toParent[0]);
      Channel channel{toChild[0], toParent[1]};
      int code = 90;
      try {
        code = body(channel);
      } catch (...) {
        code = 91;
      }
      _exit(code);
    }
    close(toChild[0]);
    close(toParent[1]);
    channel_ = Channel{toParent[0], toChild[1]};
  }
  ~Child() {
    if (pid_ > 0) Kill();
    close(channel_.in);
    close(channel_.out);
  }
  bool Send(char c) const { return channel_.Send(c); }
  char Receive() const { return channel_.Receive(); }
  // The child's exit code; a child still running after the pipe timeout
  // is killed and answers -1, so a hung child fails the test.
  int Wait() {
    int status = 0;
    for (int waited = 0;; waited += 10) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (done < 0 || waited >= kPipeTimeoutMs) {
        Kill();
        return -1;
      }
      usleep(10 * 1000);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  Channel channel_;
};

}  // namespace forktest
