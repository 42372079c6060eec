// The engines' start and stop, apart from the rest of the start-up: the
// call interface's headers and the report engine's (which the forms' units
// bring) cannot meet in one unit, as their file-mode names do.
#include "app/RegisterProgram.h"
#include "engine/client/ZelCallInterface.h"
#include "report/export/BxExportUnit.h"

namespace morvint {

EngineScope::EngineScope() {
  ZelClientStartup();
  BxExportStartup();
}

EngineScope::~EngineScope() {
  BxExportShutdown();
  ZelClientShutdown();
}

}  // namespace morvint
