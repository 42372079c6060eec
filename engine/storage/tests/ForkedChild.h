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

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace forktest {

// Only a failing test waits this long; a sanitized child on a machine loaded
// far beyond its cores took over 20 s to send its first byte, so the bound is
// generous rather than tight.
inline constexpr int kPipeTimeoutMs = 60000;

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
  // is killed and answers -1, so a hung child fails the test. The pause
  // between looks grows from a fifth of a millisecond to ten: most children
  // end within a few milliseconds, and a fixed 10 ms pause made each wait
  // last at least that long (the kill loops wait hundreds of times).
  int Wait() {
    int status = 0;
    for (long waitedUs = 0, pauseUs = 200;; waitedUs += pauseUs, pauseUs = std::min(2 * pauseUs, 10000L)) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (done < 0 || waitedUs >= 1000L * kPipeTimeoutMs) {
        Kill();
        return -1;
      }
      usleep(useconds_t(pauseUs));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Its exit code when it had ended before the kill, else -1.
  int Kill() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  Channel channel_;
};

// Writes N as ten digits, with nothing that allocates (between fork and exec).
inline void PutTenDigits(char* At, int N) {
  for (int i = 9; i >= 0; --i, N /= 10) At[i] = char('0' + N % 10);
}

// This test binary started afresh as a child, running the cases Filter
// names, with Vars ("NAME=value") added to its environment and its two pipe
// ends in PipesVar as "in,out" (read them with sscanf "%d,%d"). A fresh
// process, not a fork that runs on: the caller may have threads (a
// catalog's unlock thread), and a fork copies every lock as they hold it.
inline std::unique_ptr<Child> ExecSelf(const std::string& Filter, const std::vector<std::string>& Vars,
                                       const char* PipesVar) {
  // Everything exec needs is made here; the child only fills in the pipes.
  struct Exec {
    std::vector<std::string> env;
    std::vector<char*> envp;
    std::string self = "/proc/self/exe", filter;
    std::vector<char*> argv;
  };
  auto exec = std::make_shared<Exec>();
  exec->filter = "--gtest_filter=" + Filter;
  // Without the caller's test flags: a report file named there would be
  // written over by the child's run.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "GTEST_", 6) != 0) exec->env.emplace_back(*e);
  for (const std::string& v : Vars) exec->env.push_back(v);
  exec->env.push_back(std::string(PipesVar) + "=0000000000,0000000000");
  for (std::string& e : exec->env) exec->envp.push_back(e.data());
  exec->envp.push_back(nullptr);
  exec->argv = {exec->self.data(), exec->filter.data(), nullptr};
  const size_t skip = std::strlen(PipesVar) + 1;
  return std::make_unique<Child>([exec, skip](Channel& C) {
    char* pipes = exec->env.back().data() + skip;
    PutTenDigits(pipes, C.in);
    PutTenDigits(pipes + 11, C.out);
    // Its report lines would mix with the test's own.
    if (const int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, 1);
    execve(exec->self.c_str(), exec->argv.data(), exec->envp.data());
    return 12;
  });
}

}  // namespace forktest
