// The SQL command trees' error. A command tree (a query, a function node,
// a CASE) raises `ESqlCommand` while it prepares or prints itself; callers
// that turn engine errors into results treat it like any `EZelEngine`.
#pragma once

#include <initializer_list>

#include "engine/foundation/services/ZelCommon.h"

class ESqlCommand : public EZelEngine {
 public:
  ESqlCommand(int16_t ACode, std::initializer_list<os::FormatArg> Args) : EZelEngine(ACode, Args) {}
  ESqlCommand(int16_t ACode, const String& ADescription) : EZelEngine(ACode, ADescription) {}
};
