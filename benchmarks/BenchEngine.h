// The engine side's session for a benchmark: the engine started, one
// session's services on the host file system (locks through a file system
// of their own), and the page manager's client registered with the cache
// budget both sides share. Undone in reverse when the benchmark's side ends;
// tables and accessors must be gone by then.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/storage/pages/ZelPageMan.h"

namespace bench {

class EngineSession {
 public:
  EngineSession(int32_t CacheKB, int32_t StationId) : FCacheKB(CacheKB) {
    ZelEngineStartup();
    FServices = std::make_unique<TZelServices>(1);
    FServices->SetOSFileSystem(&FFileSystem);
    FServices->SetDataFileSystem(&FFileSystem);
    FServices->SetLockFileSystem(std::make_unique<TKxOSFileSystem>());
    FServices->SetStationId(StationId);
    GetPageManager().RegisterClient(1, FCacheKB);
  }
  ~EngineSession() {
    GetPageManager().UnregisterClient(1, FCacheKB);
    FServices.reset();
    ZelEngineShutdown();
  }
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  TZelServices& Services() { return *FServices; }
  TKxOSFileSystem& FileSystem() { return FFileSystem; }

 private:
  int32_t FCacheKB;
  TKxOSFileSystem FFileSystem;
  std::unique_ptr<TZelServices> FServices;
};

}  // namespace bench
