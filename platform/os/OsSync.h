// Critical sections and events as the engine uses them: a critical section
// may be entered again by the thread that holds it; an event is set, reset
// and waited on with a time-out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace os {

class CriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void Leave() { mutex_.unlock(); }

  // Satisfies BasicLockable, so std::lock_guard works with it.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mutex_;
};

class Event {
 public:
  explicit Event(bool manualReset = true, bool initiallySet = false)
      : manual_(manualReset), set_(initiallySet) {}
  void Set();
  void Reset();
  // True when the event was (or became) set within the time-out.
  bool WaitFor(uint32_t milliseconds);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool manual_;
  bool set_;
};

}  // namespace os
