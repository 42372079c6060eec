// Tick counts and sleeping.
//
// Ticks are 32-bit milliseconds from CLOCK_MONOTONIC. They wrap after about
// 49.7 days, so they are only ever compared by unsigned difference:
// `TicksSince(start) >= 10`, never `now > start + 10`.
#pragma once

#include <cstdint>

namespace os {

uint32_t GetTickCount();
// The same ticks read from the clock the kernel keeps at its own tick (a few
// milliseconds apart), at a fraction of the cost: for stamps taken on every
// record, like the start of a delayed unlock, where a few milliseconds either
// way do not matter. Compare such stamps only with ticks of this clock.
uint32_t GetCoarseTickCount();
inline uint32_t TicksBetween(uint32_t from, uint32_t to) { return to - from; }
inline uint32_t TicksSince(uint32_t from) { return GetTickCount() - from; }

void Sleep(uint32_t milliseconds);

}  // namespace os
