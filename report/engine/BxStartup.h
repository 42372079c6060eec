// Report engine start-up and shut-down: the one place where the report
// engine's process-wide state is built and freed (today the expression
// unit's function library, process-wide environment and argument
// separator, the printer unit's state, and the units' facts of the system
// locale with the design-time colour scheme), instead of by static
// initialisers.
//
// A program calls `BxEngineStartup` once before it builds or runs a report
// and `BxEngineShutdown` when no report code runs any more. Calls nest: only
// the first start-up builds the state and only the matching last shut-down
// frees it, so a test fixture and a program may both start the engine. The
// register starts the report engine after it has set the application's
// title, which the process-wide environment publishes as "AppName".
#pragma once

void BxEngineStartup();
void BxEngineShutdown();

// True between the first start-up and the last shut-down.
bool BxEngineStarted();
