// Engine start-up and shut-down: the one place where the process-wide tables
// of the engine are built and freed, in a fixed order, instead of by static
// initialisers spread over units.
//
// A program calls `ZelEngineStartup` once before any engine code runs and
// `ZelEngineShutdown` when no engine code runs any more. Calls nest: only the
// first start-up builds the tables and only the matching last shut-down frees
// them, so a test fixture and a program may both start the engine.
#pragma once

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
