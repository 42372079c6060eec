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
