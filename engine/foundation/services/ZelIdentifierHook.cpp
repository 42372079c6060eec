/*
 * Keeps one process-wide identifier hook behind a mutex. SetZelIdentifierHook stores either a copy
 * or a cleared hook, and each zel forwarder copies the hook under the lock and then calls the
 * routine outside it.
 */
#include "engine/foundation/services/ZelIdentifierHook.h"

#include <mutex>

#include "engine/foundation/KxUtils.h"

namespace {

// Read on every call from any thread; bound and unbound rarely.
std::mutex gHookLock;
TZelIdentifierHook gHook;

// Copying under the lock lets the routine run unlocked, and a concurrent unbind cannot clear it
// mid-call. Testing only IsValidIdentifier is enough, because SetZelIdentifierHook stores all
// three routines or none.
TZelIdentifierHook BoundHook() {
  TZelIdentifierHook hook;
  {
    std::lock_guard lock(gHookLock);
    hook = gHook;
  }
  if (!hook.IsValidIdentifier)
    throw EKxPreconditionFailed(u"The identifier rules of the procedural language are not bound");
  return hook;
}

}  // namespace

void SetZelIdentifierHook(const TZelIdentifierHook* Hook) {
  std::lock_guard lock(gHookLock);
  const bool complete =
      Hook && Hook->IsValidIdentifier && Hook->MakeValidIdentifier && Hook->ReplaceIdentifier;
  gHook = complete ? *Hook : TZelIdentifierHook{};
}

bool ZelIdentifierHookBound() {
  std::lock_guard lock(gHookLock);
  return gHook.IsValidIdentifier != nullptr;
}

namespace zel {

bool IsValidIdentifier(const String& Text) { return BoundHook().IsValidIdentifier(Text); }

String MakeValidIdentifier(const String& Text) { return BoundHook().MakeValidIdentifier(Text); }

String ReplaceIdentifier(const String& Text, const String& OldName, const String& NewName) {
  return BoundHook().ReplaceIdentifier(Text, OldName, NewName);
}

}  // namespace zel
