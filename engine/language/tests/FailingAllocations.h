// Allocation failures on demand, for the tests of what an out-of-memory
// does: this test binary's global operator new (FailingAllocations.cpp)
// throws std::bad_alloc at the allocation a test arms, on the arming
// thread only, once; it can also watch the sizes asked for.
#pragma once

#include <cstddef>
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

// While one lives, this thread's allocations are watched: the largest size
// asked for is kept, and a request above Refused fails with std::bad_alloc
// without being made, so a test can tell an oversized set was asked for
// without the machine having to hold it.
class WatchAllocationSizes {
 public:
  explicit WatchAllocationSizes(std::size_t Refused);
  ~WatchAllocationSizes();
  WatchAllocationSizes(const WatchAllocationSizes&) = delete;
  WatchAllocationSizes& operator=(const WatchAllocationSizes&) = delete;
  std::size_t Largest() const;
};

}  // namespace failalloc
