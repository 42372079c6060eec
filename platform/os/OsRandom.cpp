#include "platform/os/OsRandom.h"

#include <atomic>

namespace os {

namespace {

std::mutex gSourceMutex;
std::unique_ptr<RandomSource> gSource;

RandomSource& Current() {
  if (!gSource) gSource = std::make_unique<SeededRandom>(std::random_device{}());
  return *gSource;
}

}  // namespace

uint32_t SeededRandom::Next(uint32_t range) {
  if (range == 0) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return uint32_t(std::uniform_int_distribution<uint64_t>(0, range - 1)(engine_));
}

uint32_t Random(uint32_t range) {
  std::lock_guard<std::mutex> lock(gSourceMutex);
  return Current().Next(range);
}

std::unique_ptr<RandomSource> SetRandomSource(std::unique_ptr<RandomSource> source) {
  std::lock_guard<std::mutex> lock(gSourceMutex);
  std::swap(gSource, source);
  return source;
}

}  // namespace os
