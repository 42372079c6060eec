// Starting the engine with its languages. The foundation and storage build
// their process-wide tables in `ZelEngineStartup`; the language's tables sit
// above them and follow in a fixed order: the data-function table, the
// procedural library, then the identifier rules bound to storage's hook (a
// catalog checks and renames names through it), the memory files and the
// system and IO classes that fill the library. Each hands its freeing to
// the engine's last shut-down.
//
// Calls nest as ZelEngineStartup's do; the first start-up after a full
// shut-down builds the language's tables again.
#pragma once

void VrcEngineStartup();
// ZelEngineShutdown: the last one frees the language's tables with the rest.
void VrcEngineShutdown();
