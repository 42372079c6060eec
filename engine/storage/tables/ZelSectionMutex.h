// The stored table's locking section: a recursive mutex entered and left
// several times for every record read or written (a level asked for, an
// edit lock checked and ended, a record read, an operation). The library's
// recursive mutex costs two calls into the threads library and their own
// bookkeeping at each entry; here the owner's re-entry costs a comparison,
// a first entry one compare-and-swap, and its exit one exchange. Only a
// thread that finds the section taken waits, in the kernel, until the
// owner's last exit wakes it.
//
// Under ThreadSanitizer the section tells the sanitizer when it is taken and
// left, as the threads library's mutex does through its interceptors: the
// sanitizer then orders what the section guards by the section itself, names
// it in its reports and checks the order in which sections and other mutexes
// are taken (a lock-order inversion is a deadlock waiting to happen).
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__SANITIZE_THREAD__)
#define ZEL_SECTION_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEL_SECTION_TSAN 1
#endif
#endif
#ifdef ZEL_SECTION_TSAN
#include <sanitizer/tsan_interface.h>
#endif

class TZelSectionMutex {
 public:
#ifdef ZEL_SECTION_TSAN
  TZelSectionMutex() { __tsan_mutex_create(this, __tsan_mutex_write_reentrant); }
  ~TZelSectionMutex() { __tsan_mutex_destroy(this, 0); }
#else
  TZelSectionMutex() = default;
#endif
  TZelSectionMutex(const TZelSectionMutex&) = delete;
  TZelSectionMutex& operator=(const TZelSectionMutex&) = delete;

  void lock() {
    Annotate(kPreLock, 0);
    const void* self = ThreadTag();
    if (FOwner.load(std::memory_order_relaxed) == self) {
      ++FDepth;
    } else {
      int free = kFree;
      if (!FState.compare_exchange_strong(free, kTaken, std::memory_order_acquire, std::memory_order_relaxed))
        Wait();
      Own(self);
    }
    Annotate(kPostLock, 0);
  }

  bool try_lock() {
    Annotate(kPreLock, kTry);
    const void* self = ThreadTag();
    bool taken = true;
    if (FOwner.load(std::memory_order_relaxed) == self) {
      ++FDepth;
    } else {
      int free = kFree;
      taken = FState.compare_exchange_strong(free, kTaken, std::memory_order_acquire, std::memory_order_relaxed);
      if (taken) Own(self);
    }
    Annotate(kPostLock, taken ? kTry : kTryFailed);
    return taken;
  }

  // Only by the owner, once for each lock or granted try_lock.
  void unlock() {
    Annotate(kPreUnlock, 0);
    if (--FDepth == 0) {
      FOwner.store(nullptr, std::memory_order_relaxed);
      if (FState.exchange(kFree, std::memory_order_release) == kWaitedFor) FState.notify_one();
    }
    Annotate(kPostUnlock, 0);
  }

 private:
  // Free; taken with nobody waiting; taken, and someone may wait.
  static constexpr int kFree = 0, kTaken = 1, kWaitedFor = 2;

  // The sanitizer's notes; nothing without it.
  enum Note { kPreLock, kPostLock, kPreUnlock, kPostUnlock };
#ifdef ZEL_SECTION_TSAN
  static constexpr unsigned kTry = __tsan_mutex_try_lock;
  static constexpr unsigned kTryFailed = __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed;
  void Annotate(Note What, unsigned Flags) {
    Flags |= __tsan_mutex_write_reentrant;
    switch (What) {
      case kPreLock: __tsan_mutex_pre_lock(this, Flags); break;
      case kPostLock: __tsan_mutex_post_lock(this, Flags, 0); break;
      case kPreUnlock: __tsan_mutex_pre_unlock(this, 0); break;
      case kPostUnlock: __tsan_mutex_post_unlock(this, 0); break;
    }
  }
#else
  static constexpr unsigned kTry = 0, kTryFailed = 0;
  static void Annotate(Note, unsigned) {}
#endif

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
