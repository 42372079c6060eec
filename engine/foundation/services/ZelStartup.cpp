#include "engine/foundation/services/ZelStartup.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/foundation/files/KxCompoundFile.h"
#include "engine/foundation/files/KxMemoryFile.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/foundation/services/ZelMessages.h"

namespace {

std::mutex gStartupLock;
int gStartCount = 0;
std::vector<void (*)()> gShutdownSteps;  // in the order they were handed in

std::mutex gLockWaitLock;  // the settings are read by every lock-file wait
TZelLockWaitSettings gLockWaitSettings;

void ResetLockWaitSettings() {
  std::lock_guard lock(gLockWaitLock);
  gLockWaitSettings = TZelLockWaitSettings{};
}

// The tables in the order later ones may rely on earlier ones; shut-down
// frees them in reverse.
void BuildTables() {
  LoadErrorMessages();
  CreateSharedCompoundFiles();
  CreateDataTypeList();
  ResetLockWaitSettings();
  CreateMemoryFileSystem();
}

void FreeTables() {
  // The upper layers' tables go first: they may still use the foundation's.
  while (!gShutdownSteps.empty()) {
    void (*step)() = gShutdownSteps.back();
    gShutdownSteps.pop_back();
    step();
  }
  FreeMemoryFileSystem();
  ResetLockWaitSettings();
  FreeDataTypeList();
  FreeSharedCompoundFiles();
  FreeErrorMessages();
}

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

void ZelAtEngineShutdown(void (*Free)()) {
  std::lock_guard lock(gStartupLock);
  if (std::find(gShutdownSteps.begin(), gShutdownSteps.end(), Free) == gShutdownSteps.end())
    gShutdownSteps.push_back(Free);
}

TZelLockWaitSettings ZelLockWaitSettings() {
  std::lock_guard lock(gLockWaitLock);
  return gLockWaitSettings;
}

void SetZelLockWaitSettings(const TZelLockWaitSettings& Value) {
  std::lock_guard lock(gLockWaitLock);
  gLockWaitSettings = Value;
}
