// The register's start-up time: spawn to the main window's first paint with
// the three tables open, as a user waits for it. Each iteration starts the
// harness program (app/probe: the program's own start-up code, linked like
// the program), which prints "painted" once the main window's first paint
// is done; the time runs from the spawn to that line.
//
// - Warm: a seeded data directory whose files are cached (one start run
//   before timing and discarded).
// - FirstStart: an empty data directory each time, so the start builds the
//   three tables from the shipped lists before it opens them.
//
// Offscreen unless QT_QPA_PLATFORM names another platform (run it under
// Xvfb with QT_QPA_PLATFORM=xcb for a real X server). No peer does this
// work, so there is no SQLite side here. The figures to read are the
// medians of the repetitions.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "benchmarks/BenchTempDir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Runs the harness with XDG_DATA_HOME at `home` and answers the seconds
// from its spawn to its "painted" line; checks that it opened the tables.
double StartOnce(const std::string& home) {
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  const char* probe = MORVINT_PROBE;
  char* argv[] = {const_cast<char*>(probe), const_cast<char*>("start"), nullptr};
  pid_t pid;
  const auto started = Clock::now();
  if (posix_spawn(&pid, probe, &actions, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string text;
  double seconds = -1;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, size_t(n));
    if (seconds < 0 && text.find("painted\n") != std::string::npos)
      seconds = std::chrono::duration<double>(Clock::now() - started).count();
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (seconds < 0 || text.find("counts -1") != std::string::npos || text.find("counts 0 ") != std::string::npos)
    throw std::runtime_error("the register did not start with its tables: " + text);
  return seconds;
}

void EnsurePlatform() {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void BM_RegisterStartWarm(benchmark::State& state) {
  EnsurePlatform();
  bench::TempDir home("morvint-bench");
  StartOnce(home.Path());  // seeds, and leaves the files cached
  StartOnce(home.Path());  // the discarded warm run
  for (auto _ : state) state.SetIterationTime(StartOnce(home.Path()));
}
BENCHMARK(BM_RegisterStartWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5);

void BM_RegisterFirstStart(benchmark::State& state) {
  EnsurePlatform();
  for (auto _ : state) {
    bench::TempDir home("morvint-bench");
    state.SetIterationTime(StartOnce(home.Path()));
  }
}
BENCHMARK(BM_RegisterFirstStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
