// The global allocation functions of this test binary: malloc and free, with
// one failure a test can arm (FailingAllocations.h). Every non-aligned form
// is replaced, so that each block is freed by the family that made it.
#include "engine/language/tests/FailingAllocations.h"

#include <cstdlib>
#include <new>

namespace {

// -1: nothing armed.
thread_local int64_t tCountdown = -1;
thread_local bool tTriggered = false;
// 0: sizes not watched.
thread_local std::size_t tRefused = 0;
thread_local std::size_t tLargest = 0;

void* Allocate(std::size_t Size) {
  if (tRefused > 0) {
    if (Size > tLargest) tLargest = Size;
    if (Size > tRefused) throw std::bad_alloc();
  }
  if (tCountdown == 0) {
    tCountdown = -1;
    tTriggered = true;
    throw std::bad_alloc();
  }
  if (tCountdown > 0) --tCountdown;
  if (void* p = std::malloc(Size ? Size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace failalloc {

FailOneAllocation::FailOneAllocation(int64_t Countdown) {
  tTriggered = false;
  tCountdown = Countdown;
}
FailOneAllocation::~FailOneAllocation() { tCountdown = -1; }
bool FailOneAllocation::Triggered() const { return tTriggered; }

WatchAllocationSizes::WatchAllocationSizes(std::size_t Refused) {
  tLargest = 0;
  tRefused = Refused > 0 ? Refused : 1;
}
WatchAllocationSizes::~WatchAllocationSizes() { tRefused = 0; }
std::size_t WatchAllocationSizes::Largest() const { return tLargest; }

}  // namespace failalloc

void* operator new(std::size_t Size) { return Allocate(Size); }
void* operator new[](std::size_t Size) { return Allocate(Size); }
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(Size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t Size, const std::nothrow_t& Tag) noexcept { return operator new(Size, Tag); }
void operator delete(void* P) noexcept { std::free(P); }
void operator delete[](void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }
void operator delete[](void* P, std::size_t) noexcept { std::free(P); }
void operator delete(void* P, const std::nothrow_t&) noexcept { std::free(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { std::free(P); }
