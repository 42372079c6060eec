// What the remote session's and the server's tests share: messages written
// byte by byte, a scripted server peer in a thread, and the server program
// started as a process on scratch directories.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/client/ZelRemSess.h"
#include "platform/os/OsLocalPipe.h"
#include "platform/os/OsString.h"
#include "platform/os/OsTempDir.h"

extern char** environ;

namespace remotetest {

// A message written value by value, little-endian, as the tables give it.
class Bytes {
 public:
  Bytes& i8(uint8_t V) {
    s_.push_back(char(V));
    return *this;
  }
  Bytes& i16(int32_t V) { return i8(uint8_t(V)).i8(uint8_t(uint32_t(V) >> 8)); }
  Bytes& i32(int64_t V) { return i16(int32_t(V & 0xFFFF)).i16(int32_t((uint64_t(V) >> 16) & 0xFFFF)); }
  Bytes& i64(int64_t V) { return i32(int64_t(uint64_t(V) & 0xFFFFFFFF)).i32(int64_t(uint64_t(V) >> 32)); }
  Bytes& raw(const std::string& B) {
    s_ += B;
    return *this;
  }
  Bytes& wide(std::u16string_view T) {
    for (char16_t c : T) i16(c);
    return *this;
  }
  Bytes& zt(std::u16string_view T) { return wide(T).i16(0); }
  Bytes& lp(std::u16string_view T) { return i32(int64_t(T.size())).wide(T); }
  // A reply frame: kind 2 and the code.
  static Bytes Reply(int16_t Code, int16_t Kind = 2) { return Bytes().i16(Kind).i16(Code); }
  static Bytes Request(int16_t Code) { return Bytes().i16(1).i16(Code); }
  const std::string& str() const { return s_; }
  operator std::string() const { return s_; }

 private:
  std::string s_;
};

inline int16_t CodeOf(const std::string& Message) {
  return Message.size() < 4 ? int16_t(0) : int16_t(uint8_t(Message[2]) | (uint8_t(Message[3]) << 8));
}

// A gate a peer waits at until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A server that answers from a script: Handler gets each request and answers
// the messages to send back (none, one, or several). Listens in the pipe
// directory the test set.
class ScriptedPeer {
 public:
  using Handler = std::function<std::vector<std::string>(const std::string& Request)>;

  explicit ScriptedPeer(Handler H)
      : handler_(std::move(H)),
        listener_(os::StringToUtf8(TZelRemoteSession::kPipeName)),
        thread_([this] { Run(); }) {}
  ~ScriptedPeer() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> g(m_);
    return requests_;
  }

 private:
  void Run() {
    std::unique_ptr<os::LocalPipe> pipe;
    while (!stop_) {
      if (!pipe || !pipe->IsOpen()) {
        pipe = listener_.Accept(20);
        continue;
      }
      int32_t size;
      try {
        size = pipe->WaitMessage(20);
      } catch (const os::PipeTimeout&) {
        continue;
      }
      if (size < 0) {
        pipe.reset();
        continue;
      }
      std::string request(size_t(size), '\0');
      pipe->Receive(request.data(), request.size());
      {
        std::lock_guard<std::mutex> g(m_);
        requests_.push_back(request);
      }
      try {
        for (const std::string& reply : handler_(request)) pipe->Send(reply.data(), reply.size(), 5000);
      } catch (const os::PipeError&) {
        pipe.reset();
      }
    }
  }

  Handler handler_;
  os::LocalPipeListener listener_;
  std::atomic<bool> stop_ {false};
  std::mutex m_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

inline std::string ReadWholeFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The server program on scratch home and pipe directories (or on the home
// directory Home names, as a server started again would be). The test
// process keeps the server's standard input open; the server's standard
// error goes to a log file, which must hold no sanitizer report.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& PipeDir, int Threads = 8, const std::string& Home = std::string())
      : home_("zelhome"), pipeDir_(PipeDir), log_(home_.File("server.log")) {
    const char* helperDir = std::getenv("ZEL_TEST_HELPER_DIR");
    const std::string program = std::string(helperDir ? helperDir : ".") + "/zelserver";
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string threads = std::to_string(Threads);
    const std::string home = Home.empty() ? home_.Path() : Home;
    std::vector<std::string> args = {program,   "--home",        home, "--pipe-dir", pipeDir_,
                                     "--threads", threads.c_str(), "--log-level", "2"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    stdin_ = in[1];
    if (rc != 0) throw std::runtime_error("cannot start " + program);
  }
  ~ServerProcess() { Stop(); }

  // Waits (bounded) until the server accepts a connection.
  bool WaitUntilAccepting() {
    for (int i = 0; i < 2000; ++i) {
      try {
        os::LocalPipe::Connect(os::StringToUtf8(TZelRemoteSession::kPipeName), 1000);
        return true;
      } catch (const os::PipeError&) {
        usleep(5000);
      }
    }
    return false;
  }
  // Waits (bounded) until the log holds Text.
  bool WaitForLog(const std::string& Text) {
    for (int i = 0; i < 2000; ++i) {
      if (Log().find(Text) != std::string::npos) return true;
      usleep(5000);
    }
    return false;
  }
  // Stops the server by its process id; its exit status.
  int Stop() { return End(true); }
  // Kills the server at once, as a crash or a kill -9 would end it; its
  // exit status.
  int Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    return End(false);
  }
  // Waits for a server that ends by itself; its exit status.
  int WaitForExit() { return End(false); }
  int End(bool Terminate) {
    if (pid_ > 0) {
      if (Terminate) kill(pid_, SIGTERM);
      // Bounded, so a server that does not end fails the test instead of
      // hanging the suite.
      int status = 0;
      pid_t ended = 0;
      for (int i = 0; i < 4000 && ended == 0; ++i) {
        ended = waitpid(pid_, &status, WNOHANG);
        if (ended == 0) usleep(5000);
      }
      if (ended == 0) {
        ADD_FAILURE() << "the server did not end";
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      pid_ = -1;
      CloseInput();
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      const std::string log = Log();
      EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
      EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
    }
    return status_;
  }
  // Closes the server's standard input, as a starter that ends does.
  void CloseInput() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  std::string Log() const { return ReadWholeFile(log_); }
  const os::ScopedTempDir& Home() const { return home_; }
  pid_t Pid() const { return pid_; }

 private:
  os::ScopedTempDir home_;
  std::string pipeDir_;
  std::string log_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int status_ = -1;
};

// The number of fuzz runs: a few in the suite; set ZEL_FUZZ_RUNS for a long
// run, e.g. ZEL_FUZZ_RUNS=1000000 ./engine_client_tests --gtest_filter='*Fuzz*'

inline int FuzzRuns(int Short) {
  const char* runs = std::getenv("ZEL_FUZZ_RUNS");
  return runs ? std::atoi(runs) : Short;
}

// The fuzz's random seed: the test's own unless ZEL_FUZZ_SEED gives one, so
// a long run can be split over processes with different seeds, e.g.
//   ZEL_FUZZ_SEED=2 ZEL_FUZZ_RUNS=300000 ./engine_client_tests --gtest_filter='*FuzzTheDeclared*'
// A failure names its run, which the same seed repeats.
inline uint32_t FuzzSeed(uint32_t Default) {
  const char* seed = std::getenv("ZEL_FUZZ_SEED");
  return seed ? uint32_t(std::strtoul(seed, nullptr, 10)) : Default;
}

// A damaged copy of a message: bits flipped, cut, grown, a length at its
// extremes, a zero, a run repeated.
inline std::string Mutate(std::string M, std::mt19937& Rng) {
  const int steps = 1 + int(Rng() % 3);
  for (int i = 0; i < steps; ++i) {
    switch (Rng() % 6) {
      case 0:
        if (!M.empty()) M[Rng() % M.size()] ^= char(1 << (Rng() % 8));
        break;
      case 1:
        if (!M.empty()) M.resize(Rng() % M.size());
        break;
      case 2:
        for (int n = int(Rng() % 8); n > 0; --n) M.push_back(char(Rng()));
        break;
      case 3:
        if (M.size() >= 4) {
          // A length or count at its extremes.
          static const int32_t extremes[] = {-1, INT32_MAX, INT32_MIN, 0x40000000, 65536, 0};
          const int32_t v = extremes[Rng() % 6];
          const size_t at = Rng() % (M.size() - 3);
          std::memcpy(&M[at], &v, 4);
        }
        break;
      case 4:
        if (!M.empty()) M[Rng() % M.size()] = 0;
        break;
      default:
        if (!M.empty()) M.insert(Rng() % M.size(), M.substr(Rng() % M.size(), Rng() % 16));
        break;
    }
  }
  return M;
}

}  // namespace remotetest
