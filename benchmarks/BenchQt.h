// The Qt application the drawing and report benchmarks need, made once
// (offscreen unless QT_QPA_PLATFORM says otherwise).
#pragma once

#include <QGuiApplication>
#include <cstdlib>

namespace bench {

inline void EnsureQt() {
  if (QGuiApplication::instance()) return;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);
}

}  // namespace bench
