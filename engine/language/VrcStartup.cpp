/*
 * Starts the language engine on top of the foundation engine, and shuts it down by shutting down
 * the foundation engine.
 */
#include "engine/language/VrcStartup.h"

#include "engine/foundation/services/ZelStartup.h"
#include "engine/language/VrcLibrary.h"
#include "engine/language/VrcScanner.h"
#include "engine/language/ZelDataFuncs.h"

void VrcEngineStartup() {
  // The foundation engine starts first, then the data functions, the library and the scanner, in
  // that order.
  ZelEngineStartup();
  InitZelDataFuncs();
  InitVrcLibrary();
  InitVrcScanner();
}

void VrcEngineShutdown() { ZelEngineShutdown(); }
