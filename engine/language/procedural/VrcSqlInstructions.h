// The procedural language's SQL instructions: an embedded SQL statement
// run with the active procedure's variables as its parameters, and the
// query of a SELECT INTO.
//
// The statement's text is fixed when the code compiles; values reach it
// only as bound parameters, never pasted into the text.
#pragma once

#include <memory>
#include <vector>

#include "engine/foundation/values/ZelData.h"
#include "platform/os/OsString.h"

class TZelCatalog;
class TZelSqlCommand;
class TVrcDbEnvironment;

namespace vrc {

// A variable the statement may name: its name, type and current value.
struct SqlVariable {
  String Name;
  const TZelDataType* Type = nullptr;
  const TZelDataValue* Value = nullptr;
};

// Runs the text as one SQL statement on the catalog: each variable is
// declared as a statement parameter (the first of a name wins; objects are
// left out) and set to its value, then the statement is prepared, run and
// unprepared. A negative answer raises engine error 9999: the statement's
// own error stays the session's last error.
void RunSqlText(TZelCatalog& Catalog, TVrcDbEnvironment* Environment, const String& Text,
                const std::vector<SqlVariable>& Variables);

// Runs a query built from procedural code (SELECT INTO) the same way: the
// value of its last row's first column, none without a row.
std::unique_ptr<zel::TZelValueGuard> RunSelectInto(TZelCatalog& Catalog, TVrcDbEnvironment* Environment,
                                                   std::unique_ptr<TZelSqlCommand> Query,
                                                   const std::vector<SqlVariable>& Variables);

}  // namespace vrc
