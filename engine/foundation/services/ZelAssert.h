// Debug-only checks of the engine's own invariants: a lock a helper must run
// under, a position a page operation must stay inside. `ZEL_ASSERT(Cond)`
// aborts with the file, the line and the condition's text when Cond is false;
// in a release build (NDEBUG) it compiles to nothing and Cond is not
// evaluated.
//
// Only for what earlier code guarantees. Input from outside (a file, a
// message, a caller's argument) is checked with the engine's errors and never
// with an assertion, which a release build would not make.
#pragma once

#ifdef NDEBUG
#define ZEL_ASSERT(Cond) static_cast<void>(0)
#else
#define ZEL_ASSERT(Cond) ((Cond) ? static_cast<void>(0) : ::zel::AssertionFailed(#Cond, __FILE__, __LINE__))
#endif

namespace zel {

// Writes "Assertion failed: <Condition> (<File>:<Line>)" to the standard
// error and aborts.
[[noreturn]] void AssertionFailed(const char* Condition, const char* File, int Line);

}  // namespace zel
