// Hints of controls and menu items: "short|long". The short part is the
// tooltip, the long part goes to the status bar. Without a "|" both parts are
// the whole text.
#pragma once

#include "platform/os/OsString.h"

String GetShortHint(const String& hint);
String GetLongHint(const String& hint);
