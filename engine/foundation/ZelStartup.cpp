#include "engine/foundation/ZelStartup.h"

#include <mutex>

#include "engine/foundation/ZelMessages.h"

namespace {

std::mutex gStartupLock;
int gStartCount = 0;

// The tables in the order later ones may rely on earlier ones; shut-down
// frees them in reverse.
void BuildTables() { LoadErrorMessages(); }

void FreeTables() { FreeErrorMessages(); }

}  // namespace

void ZelEngineStartup() {
  std::lock_guard lock(gStartupLock);
  if (gStartCount++ == 0) BuildTables();
}

void ZelEngineShutdown() {
  std::lock_guard lock(gStartupLock);
  if (gStartCount == 0) return;
  if (--gStartCount == 0) FreeTables();
}

bool ZelEngineStarted() {
  std::lock_guard lock(gStartupLock);
  return gStartCount > 0;
}
