// Running embedded SQL statements for the machine.
#include "engine/language/procedural/VrcSqlInstructions.h"

#include <algorithm>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/language/procedural/VrcObjects.h"
#include "engine/language/sql/ZelStatement.h"

namespace vrc {

namespace {

void Check(int32_t Result) {
  if (Result < 0) throw EZelEngine(zel::err::kAlreadyRecorded, {});
}

// Declares the variables as the statement's parameters, prepares and runs
// it; it stays prepared, so that its result can be read.
void PrepareAndRun(zel::sql::TZelStatement& Statement, const std::vector<SqlVariable>& Variables) {
  std::vector<const SqlVariable*> declared;
  for (const SqlVariable& variable : Variables) {
    // An object has no value a statement could read.
    if (!variable.Type || !variable.Value || dynamic_cast<const TVrcClass*>(variable.Type)) continue;
    if (Statement.AddParameter(variable.Name, 0, 0) == 0) declared.push_back(&variable);
  }
  // Set before Prepare too: a parameter takes its value's type, which the
  // statement's expressions are typed by.
  for (const SqlVariable* variable : declared)
    Check(Statement.SetParamValue(variable->Name, *variable->Value, variable->Type));
  Check(Statement.Prepare());
  // Preparing may retype a parameter by the column it meets, which empties
  // it: the values go in again.
  for (const SqlVariable* variable : declared)
    Check(Statement.SetParamValue(variable->Name, *variable->Value, variable->Type));
  if (const int32_t result = Statement.Execute(); result < 0) {
    Statement.Unprepare();
    Check(result);
  }
}

}  // namespace

void RunSqlText(TZelCatalog& Catalog, TVrcDbEnvironment* Environment, const String& Text,
                const std::vector<SqlVariable>& Variables) {
  zel::sql::TZelStatement statement(&Catalog);
  if (Environment) statement.SetDbEnvironment(Environment);
  Check(statement.SetText(Text));
  PrepareAndRun(statement, Variables);
  statement.Unprepare();
}

std::unique_ptr<zel::TZelValueGuard> RunSelectInto(TZelCatalog& Catalog, TVrcDbEnvironment* Environment,
                                                   std::unique_ptr<TZelSqlCommand> Query,
                                                   const std::vector<SqlVariable>& Variables) {
  zel::sql::TZelStatement statement(&Catalog);
  if (Environment) statement.SetDbEnvironment(Environment);
  statement.SetRequestedCursorType(zel::sql::tctStatic);
  statement.SetSqlCommand(std::move(Query));
  PrepareAndRun(statement, Variables);
  std::unique_ptr<zel::TZelValueGuard> value;
  int16_t failure = 0;
  TZelRelation* result = Catalog.GetRelation(statement.ResultRltnIdx());
  if (!result || result->GetColumnCount() < 1) {
    failure = -zel::err::kInvalidAccess;
  } else {
    TZelAccessor rows(result, u"SelectInto");
    if (const int16_t r = rows.Last(); r == 0) {
      const TZelDataType* type = result->GetColumnDef(1)->DataType;
      value = std::make_unique<zel::TZelValueGuard>(type);
      failure = std::min<int16_t>(rows.GetValue(1, value->Value, type), 0);
    } else if (r != -zel::err::kRecordNotFound) {
      // Not found: no row, which leaves the target as it was.
      failure = std::min<int16_t>(r, -1);
    }
  }
  statement.Unprepare();
  if (failure < 0) throw EZelEngine(int16_t(-failure), {});
  return value;
}

}  // namespace vrc
