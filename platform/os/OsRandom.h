// The process's random source. Engine code that draws random numbers (station
// numbers, header signatures, initial vectors) takes them from here, so a test
// can install a seeded or scripted source and get the same bytes every run.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>

namespace os {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A uniformly drawn value in [0, range); 0 when range is 0.
  virtual uint32_t Next(uint32_t range) = 0;
};

// A seeded Mersenne twister behind a mutex.
class SeededRandom : public RandomSource {
 public:
  explicit SeededRandom(uint64_t seed) : engine_(seed) {}
  uint32_t Next(uint32_t range) override;

 private:
  std::mutex mutex_;
  std::mt19937_64 engine_;
};

// A draw from the installed source; without one, from a generator of the
// calling thread seeded from the OS.
uint32_t Random(uint32_t range);
// Installs a source and returns the previous one; nullptr restores the default.
std::unique_ptr<RandomSource> SetRandomSource(std::unique_ptr<RandomSource> source);

}  // namespace os
