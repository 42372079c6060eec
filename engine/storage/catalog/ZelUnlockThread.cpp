// The unlock thread's loop.
#include "engine/storage/catalog/ZelUnlockThread.h"

#include <chrono>
#include <exception>

#include "engine/storage/catalog/ZelCatalog.h"

// Stores the catalog only; no thread runs until Start.
TZelUnlockThread::TZelUnlockThread(TZelCatalog& Catalog) : FCatalog(Catalog) {}

TZelUnlockThread::~TZelUnlockThread() {
  // Terminate first, else join would wait on a loop that never ends.
  Terminate();
  WaitFor();
}

void TZelUnlockThread::Start() {
  // A second Start finds the thread joinable and does nothing.
  if (!FThread.joinable()) FThread = std::thread([this] { Execute(); });
}

void TZelUnlockThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FTerminated = true;
  }
  FWake.notify_all();
}

void TZelUnlockThread::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

uint64_t TZelUnlockThread::SweepCount() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FSweeps;
}

void TZelUnlockThread::Execute() {
  std::unique_lock<std::mutex> lock(FMutex);
  while (!FTerminated) {
    FWake.wait_for(lock, std::chrono::milliseconds(kSweepIntervalMs), [this] { return FTerminated; });
    if (FTerminated) break;
    // Unlocked during the sweep so Terminate and SweepCount do not wait for it.
    lock.unlock();
    try {
      FCatalog.SweepUnlocks();
    } catch (...) {
      // Nobody to report to; the next sweep tries again.
    }
    lock.lock();
    // Counted after every sweep, one that threw included.
    ++FSweeps;
  }
}
