// The SELECT command's set operations.
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/language/sql/ZelStatement.h"
#include "engine/storage/catalog/ZelCatalog.h"

namespace zel::sql {

int16_t TZelQuery::SplitSetOperation() {
  return FCatalog->Services()->SetLastError(err::kNotSupported, {u"UNION, EXCEPT and INTERSECT"});
}
void TZelQuery::ReplaceSplitNames() {}
TZelRltnIdx TZelQuery::SideRltnIdx(TZelSqlTablePrimitive*) { return 0; }
void TZelQuery::GetSetOperationTouches(TZelTouchedRelations&) {}
int16_t TZelQuery::PrepareSetOperation() { return -187; }
int16_t TZelQuery::ExecuteSetOperation() { return -187; }
int16_t TZelQuery::ExecuteUnion() { return -187; }
int16_t TZelQuery::ExecuteExceptIntersect(bool, bool) { return -187; }

}  // namespace zel::sql
