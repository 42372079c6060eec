// Helpers of the export folder's tests. The application the tests need is
// made by `bxtest::EnsureQt` (report/engine/tests/BxTestSupport.h), defined
// in this folder's support source.
#pragma once

#include <string>

namespace exporttest {

// The standard output of a shell command.
std::string RunShell(const std::string& command);

}  // namespace exporttest
