// zelserver: the database server that remote sessions talk to.
//
//   zelserver --home DIR [--pipe-dir DIR] [--log-level 0-4] [--threads 1-64]
//
// Serves the pipe "VelmoDBServer6" in the pipe directory (by default the
// user's own directory under the temporary directory) until it receives
// SIGTERM or SIGINT, or until its standard input closes: a starter that
// ends, however it ends, takes the server with it.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelServer.h"
#include "platform/os/OsString.h"

namespace {

int Usage(const char* Problem) {
  std::fprintf(stderr, "zelserver: %s\nusage: zelserver --home DIR [--pipe-dir DIR] [--log-level 0-4] [--threads 1-64]\n",
               Problem);
  return 2;
}

bool ParseNumber(const char* Text, long Min, long Max, int16_t& Out) {
  char* end = nullptr;
  const long value = std::strtol(Text, &end, 10);
  if (!*Text || *end || value < Min || value > Max) return false;
  Out = int16_t(value);
  return true;
}

bool IsDirectory(const std::string& Path) {
  struct stat st {};
  return stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Waits for SIGTERM, SIGINT or the end of standard input.
void WaitForEnd(int SignalFd) {
  char buffer[256];
  for (;;) {
    pollfd fds[2] = {{SignalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) return;
    if (fds[1].revents & POLLIN) {
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  TZelServerSettings settings;
  std::string home;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage(("missing value of " + option).c_str());
    const char* value = argv[++i];
    if (option == "--home") {
      home = value;
    } else if (option == "--pipe-dir") {
      settings.PipeDirectory = value;
    } else if (option == "--log-level") {
      if (!ParseNumber(value, 0, TZelServer::kMaxLogLevel, settings.LogLevel)) return Usage("invalid log level");
    } else if (option == "--threads") {
      if (!ParseNumber(value, TZelServer::kMinThreads, TZelServer::kMaxThreads, settings.ThreadCount))
        return Usage("invalid thread count");
    } else {
      return Usage(("unknown option " + option).c_str());
    }
  }
  if (home.empty()) return Usage("no home directory");
  if (!IsDirectory(home)) return Usage("the home directory does not exist");
  settings.HomeDirectory = os::Utf8ToString(home);

  // Every thread inherits the mask, so the signals reach only the
  // descriptor read here.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd < 0) return Usage("cannot watch signals");

  ZelClientStartup();
  int status = 0;
  {
    TZelServer server(settings);
    try {
      server.Start();
      WaitForEnd(signalFd);
      server.Log(1, "stopping");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zelserver: %s\n", e.what());
      status = 1;
    }
    server.Stop();
  }
  ZelClientShutdown();
  close(signalFd);
  return status;
}
