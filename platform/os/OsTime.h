// Tick counts and sleeping.
//
// Ticks are 32-bit milliseconds from CLOCK_MONOTONIC. They wrap after about
// 49.7 days, so they are only ever compared by unsigned difference:
// `TicksSince(start) >= 10`, never `now > start + 10`.
#pragma once

#include <cstdint>

namespace os {

uint32_t GetTickCount();
// The same ticks from the clock's coarse reading, read without asking the
// hardware, for stamps taken at every step of a loop. It lags GetTickCount
// by at most CoarseTickLag() ticks (the kernel's tick, a few milliseconds).
uint32_t GetCoarseTickCount();
uint32_t CoarseTickLag();
inline uint32_t TicksBetween(uint32_t from, uint32_t to) { return to - from; }
inline uint32_t TicksSince(uint32_t from) { return GetTickCount() - from; }

void Sleep(uint32_t milliseconds);

}  // namespace os
