// Running embedded SQL statements for the machine.
#include "engine/language/procedural/VrcSqlInstructions.h"

#include "engine/foundation/services/ZelMessages.h"
#include "engine/language/procedural/VrcObjects.h"
#include "engine/language/sql/ZelStatement.h"

namespace vrc {

void RunSqlText(TZelCatalog& Catalog, TVrcDbEnvironment* Environment, const String& Text,
                const std::vector<SqlVariable>& Variables) {
  zel::sql::TZelStatement statement(&Catalog);
  if (Environment) statement.SetDbEnvironment(Environment);
  const auto check = [](int32_t Result) {
    if (Result < 0) throw EZelEngine(zel::err::kAlreadyRecorded, {});
  };
  check(statement.SetText(Text));
  std::vector<const SqlVariable*> declared;
  for (const SqlVariable& variable : Variables) {
    // An object has no value a statement could read.
    if (!variable.Type || !variable.Value || dynamic_cast<const TVrcClass*>(variable.Type)) continue;
    if (statement.AddParameter(variable.Name, 0, 0) == 0) declared.push_back(&variable);
  }
  // Set before Prepare too: a parameter takes its value's type, which the
  // statement's expressions are typed by.
  for (const SqlVariable* variable : declared)
    check(statement.SetParamValue(variable->Name, *variable->Value, variable->Type));
  check(statement.Prepare());
  // Preparing may retype a parameter by the column it meets, which empties
  // it: the values go in again.
  for (const SqlVariable* variable : declared)
    check(statement.SetParamValue(variable->Name, *variable->Value, variable->Type));
  const int32_t result = statement.Execute();
  statement.Unprepare();
  check(result);
}

}  // namespace vrc
