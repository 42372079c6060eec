// The engine side's session for a benchmark: the engine started, one
// session's services on the host file system (locks through a file system
// of their own), and the page manager's client registered with the cache
// budget both sides share. Undone in reverse when the benchmark's side ends;
// tables and accessors must be gone by then.
//
// EngineCatalog is the database as a program has it: a catalog over a
// directory holding the cache budget, its tables opened shared with their
// lock files (and a rollback log under a transaction), the unlock thread
// ending idle locks and writing pages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/pages/ZelPageMan.h"
#include "platform/os/OsString.h"

namespace bench {

// Ends a benchmark whose step failed, with the engine's reason: a figure
// taken after a failed step would time the wrong work.
[[noreturn]] inline void Fail(TZelServices& Services, const char* Step) {
  std::fprintf(stderr, "%s: %s\n", Step, os::StringToUtf8(Services.LastErrorMsg()).c_str());
  std::abort();
}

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

class EngineCatalog {
 public:
  EngineCatalog(const std::string& Dir, int32_t CacheKB) {
    FCatalog = std::make_unique<TZelCatalog>(&FSession.Services());
    FCatalog->SetLocation(os::Utf8ToString(Dir));
    FCatalog->SetCacheSize(CacheKB);
    FCatalog->Open();
  }
  ~EngineCatalog() { FCatalog.reset(); }
  EngineCatalog(const EngineCatalog&) = delete;
  EngineCatalog& operator=(const EngineCatalog&) = delete;

  // The table at Path (without extension) opened shared, as a program
  // opens it.
  TZelRltnIdx OpenShared(const std::string& Path) {
    const TZelRltnIdx r =
        FCatalog->OpenTable(os::Utf8ToString(Path), String(), TZelCatalog::kRightsAll, true, false, false);
    if (r <= 0) std::abort();
    return r;
  }

  TZelCatalog& Catalog() { return *FCatalog; }
  TZelServices& Services() { return FSession.Services(); }
  TKxOSFileSystem& FileSystem() { return FSession.FileSystem(); }

 private:
  EngineSession FSession{0, 1};  // the catalog holds the cache budget
  std::unique_ptr<TZelCatalog> FCatalog;
};

}  // namespace bench
