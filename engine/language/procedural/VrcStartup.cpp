/*
 * Brings the engine up in dependency order: foundation and storage first, then each language
 * table; shut-down is left entirely to the engine's own.
 */
#include "engine/language/procedural/VrcStartup.h"

#include "engine/foundation/services/ZelStartup.h"
#include "engine/language/procedural/VrcLibrary.h"
#include "engine/language/procedural/VrcFile.h"
#include "engine/language/procedural/VrcScanner.h"
#include "engine/language/procedural/VrcSystem.h"
#include "engine/language/expressions/ZelDataFuncs.h"

void VrcEngineStartup() {
  ZelEngineStartup();
  InitZelDataFuncs();
  InitVrcLibrary();
  InitVrcScanner();
  InitVrcFile();
  // Fills the library that InitVrcLibrary created, so it has to run after it.
  InitVrcSystem(GetVrcLibrary());
}

void VrcEngineShutdown() { ZelEngineShutdown(); }
