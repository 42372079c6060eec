#include "platform/os/OsTime.h"

#include <chrono>
#include <thread>

namespace os {

uint32_t GetTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  return uint32_t(ms);
}

uint32_t GetCoarseTickCount() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return GetTickCount();
  uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  return uint32_t(ms);
}

uint32_t CoarseTickLag() {
  static const uint32_t lag = [] {
    timespec res{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0) return uint32_t(0);
    // Whole ticks, rounded up, plus one for the cut to milliseconds.
    return uint32_t((uint64_t(res.tv_sec) * 1000000000u + uint64_t(res.tv_nsec) + 999999u) / 1000000u) + 1;
  }();
  return lag;
}

void Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace os
