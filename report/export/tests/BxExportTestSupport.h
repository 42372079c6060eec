// Helpers of the export folder's tests.
#pragma once

#include <string>

namespace exporttest {

// Makes the process's widget application once (offscreen unless a
// platform is set).
void EnsureQt();

// The standard output of a shell command.
std::string RunShell(const std::string& command);

}  // namespace exporttest
