// Engine start-up and shut-down: the one place where the process-wide tables
// of the engine are built and freed, in a fixed order, instead of by static
// initialisers spread over units.
//
// A program calls `ZelEngineStartup` once before any engine code runs and
// `ZelEngineShutdown` when no engine code runs any more. Calls nest: only the
// first start-up builds the tables and only the matching last shut-down frees
// them, so a test fixture and a program may both start the engine.
#pragma once

#include <cstdint>

void ZelEngineStartup();
void ZelEngineShutdown();

// True between the first start-up and the last shut-down.
bool ZelEngineStarted();

// Tables of the layers above the foundation (the storage layer's page
// manager, ...) cannot be built or freed from here, which knows nothing of
// them: such a layer makes its table on first use and hands its freeing
// routine over once. The last shut-down runs the routines handed over, newest
// first, before it frees the foundation's own tables; they are then
// forgotten, and a later first use hands its routine over again. A routine
// handed over twice runs once. It must not call back into start-up or
// shut-down.
void ZelAtEngineShutdown(void (*Free)());

// Wait settings of the tables' lock files, one set per process. Every wait
// of the lock-file protocol sleeps about one step (between half a step and
// one and a half, drawn at random so that processes do not retry in step),
// and a table-lock request gives up after TryCount steps. The start-up sets
// 5 ms and 20000 div 5 tries; tests shorten them so that waits stay quick.
struct TZelLockWaitSettings {
  uint32_t WaitStep = 5;
  int32_t TryCount = 20000 / 5;
};
TZelLockWaitSettings ZelLockWaitSettings();
void SetZelLockWaitSettings(const TZelLockWaitSettings& Value);
