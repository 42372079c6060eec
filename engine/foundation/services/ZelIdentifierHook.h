// The identifier rules of the procedural language, as the layers below it
// reach them. The catalog checks new names, makes valid ones and rewrites
// index texts when a column is renamed; the rules belong to the
// language's scanner, which sits above storage. So the language layer hands
// its routines over here once (`InitVrcScanner`), and storage calls them
// through these forwarders.
//
// The hook is process-wide. Until the language layer has bound it, and again
// after the engine's shut-down has unbound it, every forwarder raises
// EKxPreconditionFailed: a rename must never go ahead with its
// index texts left unchanged.
#pragma once

#include "platform/os/OsString.h"

struct TZelIdentifierHook {
  bool (*IsValidIdentifier)(const String& Text) = nullptr;
  String (*MakeValidIdentifier)(const String& Text) = nullptr;
  String (*ReplaceIdentifier)(const String& Text, const String& OldName, const String& NewName) = nullptr;
};

// Binds the routines (copied); a hook with a routine missing, or none,
// unbinds.
void SetZelIdentifierHook(const TZelIdentifierHook* Hook);
bool ZelIdentifierHookBound();

namespace zel {

bool IsValidIdentifier(const String& Text);
String MakeValidIdentifier(const String& Text);
// Text with every name OldName replaced by NewName.
String ReplaceIdentifier(const String& Text, const String& OldName, const String& NewName);

}  // namespace zel
