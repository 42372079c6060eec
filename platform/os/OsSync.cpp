/*
 * An Event is a flag under a mutex; WaitFor reads it under the lock, so a Set made before the wait
 * is not missed.
 */
#include "platform/os/OsSync.h"

#include <chrono>

namespace os {

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
  }
  // Notifying after the lock is released lets woken waiters take the mutex at once.
  changed_.notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

bool Event::WaitFor(uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  bool ok = changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return set_; });
  if (ok && !manual_) set_ = false;  // an auto-reset event lets one waiter through
  return ok;
}

}  // namespace os
