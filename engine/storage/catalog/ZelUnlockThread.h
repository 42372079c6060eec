// The catalog's unlock thread: while the catalog is open it sweeps the
// catalog's relation slots every 5 ms and lets each stored table release
// table locks that have been idle long enough (the tables end their locks
// only logically and leave the lock file's lock in place for a while).
//
// It waits on a condition variable, so `Terminate` wakes it at once; it
// returns from `WaitFor` only after the sweep under way. Each sweep runs
// under the catalog's relation-list section, so no relation is registered or
// freed meanwhile. Nothing on its path touches the session's services (last
// error, log, value stack), which belong to the session's thread: every
// exception is caught per table and around the loop.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

class TZelCatalog;

class TZelUnlockThread {
 public:
  static constexpr int kSweepIntervalMs = 5;

  // Created suspended.
  explicit TZelUnlockThread(TZelCatalog& Catalog);
  // Terminates and waits.
  ~TZelUnlockThread();
  TZelUnlockThread(const TZelUnlockThread&) = delete;
  TZelUnlockThread& operator=(const TZelUnlockThread&) = delete;

  void Start();
  void Terminate();
  // Returns once the thread has ended (at once when it never started).
  void WaitFor();
  // Sweeps done so far (tests wait for one).
  uint64_t SweepCount();

 private:
  void Execute();

  TZelCatalog& FCatalog;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FTerminated = false;
  uint64_t FSweeps = 0;
  std::thread FThread;
};
