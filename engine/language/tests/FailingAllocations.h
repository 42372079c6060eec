// Allocation failures on demand, for the tests of what an out-of-memory
// does: this test binary's global operator new (FailingAllocations.cpp)
// throws std::bad_alloc at the allocation a test arms, on the arming
// thread only, once.
#pragma once

#include <cstdint>

namespace failalloc {

// While one lives, the allocation numbered Countdown (0: the next one) of
// this thread fails; Triggered tells whether it came.
class FailOneAllocation {
 public:
  explicit FailOneAllocation(int64_t Countdown);
  ~FailOneAllocation();
  FailOneAllocation(const FailOneAllocation&) = delete;
  FailOneAllocation& operator=(const FailOneAllocation&) = delete;
  bool Triggered() const;
};

}  // namespace failalloc
