// The catalog's database properties (encryption, single file, decimal
// character) and the look-ups the language and cursors ask for: enumeration
// values, column chains, and the relations a set reaches in the link model.
#include "engine/foundation/files/KxCompoundFile.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/catalog/ZelCatalog.h"

using zel::ctEnum;

TZelEncryptionMethod TZelCatalog::DbEncryptionMethod() const {
  if (!IsOpen() || FManagementLevel != tmlManaged) return temNone;
  auto* table = dynamic_cast<TZelBaseTable*>(GetRelation(1));
  const TZelEncryptionMethod method = table ? table->GetEncryptionMethod() : temDefault;
  return method == temDefault ? temNone : method;
}

bool TZelCatalog::IsSingleFile() const {
  return dynamic_cast<TKxCompoundFileIntf*>(FServices->DataFileSystem()) != nullptr;
}

int32_t TZelCatalog::GetEnumValue(const String& Name, const TZelRltnIdxSet& AllowedRltnIdxs,
                                  TZelRltnIdx PrimaryRltnIdx) const {
  auto valueIn = [&](TZelRltnIdx RltnIdx) -> int32_t {
    TZelRelation* relation = GetRelation(RltnIdx);
    if (!relation) return 0;
    for (int16_t c = 1; c <= relation->GetColumnCount(); ++c)
      if (relation->GetDataType(c) == ctEnum)
        if (const int32_t value = relation->GetEnumValue(c, Name); value != 0) return value;
    return 0;
  };
  if (const int32_t value = valueIn(PrimaryRltnIdx); value != 0) return value;
  for (TZelRltnIdx i = 1; i <= kMaxRltnIdx; ++i)
    if (RltnIdxInSet(AllowedRltnIdxs, i))
      if (const int32_t value = valueIn(i); value != 0) return value;
  return 0;
}

TZelRltnIdxSet TZelCatalog::AllFiles(const TZelAdlModel& AdlModel, const TZelRltnIdxSet& RltnSet) {
  TZelRltnIdxSet result = RltnSet;
  const TZelRltnIdx root = AdlModel.PrimaryRltnIdx();
  for (int i = NextRltnIdxInSet(RltnSet, 0); i > 0 && i <= kMaxRltnIdx; i = NextRltnIdxInSet(RltnSet, i)) {
    // A tree has no cycle; the step limit only keeps a damaged model from
    // looping.
    auto r = TZelRltnIdx(i);
    for (int steps = 0; r > 0 && r != root && steps <= kMaxRltnIdx; ++steps) {
      IncludeRltnIdx(result, r);
      r = AdlModel.GetParentRltnIdx(r);
    }
  }
  return result;
}

bool TZelCatalog::TestChain(const void* Chain, int32_t Count) const {
  if (!Chain || Count < 0) return false;
  const auto* bytes = static_cast<const uint8_t*>(Chain);
  for (int32_t n = 0; n <= Count; ++n) {
    const uint8_t* entry = bytes + size_t(n) * 3;
    TZelRelation* relation = GetRelation(GetRltnIdx(int16_t(entry[0])));
    const auto column = int16_t(uint16_t(entry[1]) | uint16_t(entry[2]) << 8);
    if (!relation || column < 1 || column > relation->GetColumnCount()) return false;
  }
  return true;
}
