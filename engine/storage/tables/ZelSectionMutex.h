// The stored table's locking section: a recursive mutex entered and left
// several times for every record read or written (a level asked for, an
// edit lock checked and ended, a record read, an operation). The library's
// recursive mutex costs two calls into the threads library and their own
// bookkeeping at each entry; here the owner's re-entry costs a comparison,
// a first entry one compare-and-swap, and its exit one exchange. Only a
// thread that finds the section taken waits, in the kernel, until the
// owner's last exit wakes it.
#pragma once

#include <atomic>
#include <cstdint>

class TZelSectionMutex {
 public:
  TZelSectionMutex() = default;
  TZelSectionMutex(const TZelSectionMutex&) = delete;
  TZelSectionMutex& operator=(const TZelSectionMutex&) = delete;

  void lock() {
    const void* self = ThreadTag();
    if (FOwner.load(std::memory_order_relaxed) == self) {
      ++FDepth;
      return;
    }
    int free = kFree;
    if (!FState.compare_exchange_strong(free, kTaken, std::memory_order_acquire, std::memory_order_relaxed))
      Wait();
    Own(self);
  }

  bool try_lock() {
    const void* self = ThreadTag();
    if (FOwner.load(std::memory_order_relaxed) == self) {
      ++FDepth;
      return true;
    }
    int free = kFree;
    if (!FState.compare_exchange_strong(free, kTaken, std::memory_order_acquire, std::memory_order_relaxed))
      return false;
    Own(self);
    return true;
  }

  // Only by the owner, once for each lock or granted try_lock.
  void unlock() {
    if (--FDepth > 0) return;
    FOwner.store(nullptr, std::memory_order_relaxed);
    if (FState.exchange(kFree, std::memory_order_release) == kWaitedFor) FState.notify_one();
  }

 private:
  // Free; taken with nobody waiting; taken, and someone may wait.
  static constexpr int kFree = 0, kTaken = 1, kWaitedFor = 2;

  // A thread's own address, told from every other live thread's. Only the
  // owner writes its own tag into FOwner and takes it out again before the
  // section is free, so a thread reads its own tag there only while it
  // holds the section.
  static const void* ThreadTag() {
    static thread_local char tag;
    return &tag;
  }

  void Own(const void* Self) {
    FOwner.store(Self, std::memory_order_relaxed);
    FDepth = 1;
  }

  // Marks the section waited for, so that the owner's exit wakes a waiter,
  // and sleeps until it is free; the thread that takes it leaves the mark,
  // as others may still wait.
  void Wait() {
    while (FState.exchange(kWaitedFor, std::memory_order_acquire) != kFree)
      FState.wait(kWaitedFor, std::memory_order_relaxed);
  }

  std::atomic<int> FState{kFree};
  std::atomic<const void*> FOwner{nullptr};
  uint32_t FDepth = 0;
};
