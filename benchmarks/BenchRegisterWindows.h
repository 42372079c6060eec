// The register started offscreen for the benchmarks that drive its own
// windows, and the thread's own time they measure beside the wall clock.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <ctime>
#include <memory>
#include <string>

#include <stdlib.h>

#include "app/Form1.h"
#include "app/RegisterProgram.h"
#include "benchmarks/BenchTempDir.h"
#include "platform/gui/GuiApplication.h"

namespace bench {

// On a loaded machine the wall clock also counts the time the process
// waited for a processor; the thread's own time is what the work cost.
inline double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// The register the benchmark started; main frees it before the engine stops
// (the forms close their tables).
inline std::unique_ptr<TApplication>& RegisterApplication() {
  static std::unique_ptr<TApplication> app;
  return app;
}

// Starts the register once, offscreen, over a data home of its own, so
// that its first start seeds the tables there; the main window shown. The
// engine must be started before.
inline void StartRegisterOnce(const char* Name) {
  std::unique_ptr<TApplication>& app = RegisterApplication();
  if (app) return;
  static TempDir home(std::string(Name) + "-home");
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("XDG_DATA_HOME", home.Path().c_str(), 1);
  static int argc = 1;
  static std::string name = Name;
  static char* argv[] = {name.data(), nullptr};
  gui::CreateQtApplication(argc, argv);
  app = std::make_unique<TApplication>(argc, argv);
  morvint::StartRegister(*app);
  Form1->Show();
  QApplication::processEvents();
}

// Runs the benchmarks named on the command line; false when an argument
// is not the library's. The caller frees the register afterwards, before
// the engines stop.
inline bool RunBenchmarks(int& argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return true;
}

}  // namespace bench
