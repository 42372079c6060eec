#include "platform/os/OsRandom.h"

#include <pthread.h>

#include <atomic>

namespace os {

namespace {

std::mutex gSourceMutex;
std::unique_ptr<RandomSource> gSource;
// Whether a source is installed; without one, draws take no lock.
std::atomic<bool> gInstalled{false};

}  // namespace

uint32_t SeededRandom::Next(uint32_t range) {
  if (range == 0) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return uint32_t(std::uniform_int_distribution<uint64_t>(0, range - 1)(engine_));
}

namespace {

// The calling thread's generator state; 0 means not seeded yet.
thread_local uint64_t tState = 0;

// A child forked without exec starts as a copy of the forking thread, the
// only thread it has: it must not go on with the parent's sequence (two
// children would draw the same station number), so it seeds afresh.
void ForgetSeedInChild() { tState = 0; }

// The state is seeded on a thread's first draw, out of line: the seeding's
// random devices would otherwise give every draw their stack frame.
[[gnu::noinline]] uint64_t SeedOfThread() {
  static const bool forkHandled = pthread_atfork(nullptr, nullptr, &ForgetSeedInChild) == 0;
  (void)forkHandled;
  return ((uint64_t(std::random_device{}()) << 32) ^ std::random_device{}()) | 1;
}

// The default source: a generator per thread (splitmix64, seeded from the
// OS), because engine code draws on every table lock (the early release of
// an idle lock) and a shared, locked twister cost a sixth of a record walk.
uint64_t NextOfThread() {
  uint64_t& state = tState;
  if (state == 0) [[unlikely]]
    state = SeedOfThread();
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The high 32 bits of the thread's next number scaled into [0, range).
uint32_t DrawOfThread(uint32_t range) { return uint32_t(((NextOfThread() >> 32) * range) >> 32); }

// A draw from an installed source, under the lock; out of line, so that
// the common draw saves no registers for it. A source taken out between the
// caller's look at the flag and the lock leaves the default to draw.
[[gnu::noinline]] uint32_t DrawFromSource(uint32_t range) {
  std::lock_guard<std::mutex> lock(gSourceMutex);
  return gSource ? gSource->Next(range) : DrawOfThread(range);
}

}  // namespace

uint32_t Random(uint32_t range) {
  if (range == 0) return 0;
  if (gInstalled.load(std::memory_order_acquire)) [[unlikely]]
    return DrawFromSource(range);
  return DrawOfThread(range);
}

std::unique_ptr<RandomSource> SetRandomSource(std::unique_ptr<RandomSource> source) {
  std::lock_guard<std::mutex> lock(gSourceMutex);
  std::swap(gSource, source);
  gInstalled.store(gSource != nullptr, std::memory_order_release);
  return source;
}

}  // namespace os
