// The Qt application the drawing and report benchmarks need, made once per
// program: offscreen unless the environment names a platform.
#pragma once

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include <stdlib.h>

namespace bench {

// Program names the benchmark ("bench_report_run").
inline void EnsureQt(const char* program) {
  if (QGuiApplication::instance()) return;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[64];
  std::snprintf(name, sizeof name, "%s", program);
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);
}

}  // namespace bench
