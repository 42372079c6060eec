/*
 * Reports a failed engine assertion on the standard error and ends the process with abort.
 */
#include "engine/foundation/services/ZelAssert.h"

#include <cstdio>
#include <cstdlib>

namespace zel {

void AssertionFailed(const char* Condition, const char* File, int Line) {
  std::fprintf(stderr, "Assertion failed: %s (%s:%d)\n", Condition, File, Line);
  // Flushed first, because abort may not flush the stream.
  std::fflush(stderr);
  std::abort();
}

}  // namespace zel
