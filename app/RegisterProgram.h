// The register's start, in the order the program has always done it:
// the application object, the visual style, the title, then the windows
// and the data module, and the message loop.
//
// The engines the register stands on are started first and stopped last:
// the database engine with its languages, and the report engine with its
// export filters (the register exports reports).
#pragma once

#include "platform/gui/GuiApplication.h"

namespace morvint {

constexpr const char16_t* kStyleName = u"Iceberg Classico";
constexpr const char16_t* kApplicationTitle = u"Morvintódok jegyzéke";

// Holds both engines started for its lifetime.
class EngineScope {
 public:
  EngineScope();
  ~EngineScope();
  EngineScope(const EngineScope&) = delete;
  EngineScope& operator=(const EngineScope&) = delete;
};

// The style (its error dialog when it cannot be applied), the title and
// the forms, all hidden; `Form1` becomes the main window.
void StartRegister(TApplication& App);

// The whole program: engines, application, StartRegister, the message
// loop; the exit code.
int RunRegister(int argc, char** argv);

}  // namespace morvint
