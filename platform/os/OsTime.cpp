/*
 * Reads millisecond ticks from the monotonic clocks, truncated to 32 bits, and sleeps the calling
 * thread.
 */
#include "platform/os/OsTime.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace os {

namespace {

uint32_t TicksOf(clockid_t Clock) {
  timespec ts{};
  clock_gettime(Clock, &ts);
  // For example 5 s and 250000000 ns give 5250 ms; the cast keeps the low 32 bits, so ticks wrap.
  uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  return uint32_t(ms);
}

}  // namespace

uint32_t GetTickCount() { return TicksOf(CLOCK_MONOTONIC); }

uint32_t GetCoarseTickCount() { return TicksOf(CLOCK_MONOTONIC_COARSE); }

void Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace os
