// The resources compiled into the register (the code lists, the pictures).
// A static library's resources are registered only when asked for.
#pragma once

namespace morvint {

// Registers them once per process; every reader calls it first.
void InitResources();

}  // namespace morvint
