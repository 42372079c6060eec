// The adapters from the language's storage seam to the catalog and its
// accessor sets.
#include "engine/language/procedural/VrcStorageLinks.h"

#include "engine/foundation/services/ZelMessages.h"

namespace vrc {

// Answers 0 when the catalog holds no relation at the index, the same answer as for a name the
// relation lacks.
int16_t CatalogLink::FindColumn(TZelRltnIdx RltnIdx, const String& Name, bool CaseSensitive) const {
  TZelRelation* relation = FCatalog.GetRelation(RltnIdx);
  return relation ? relation->FindColumn(Name, CaseSensitive) : int16_t(0);
}

const TZelDataType* CatalogLink::GetColumnDataType(TZelRltnIdx RltnIdx, int16_t ColumnNo) const {
  TZelRelation* relation = FCatalog.GetRelation(RltnIdx);
  // Columns are numbered from 1 to the relation's column count; anything outside that range, such
  // as 0, answers none.
  if (!relation || ColumnNo < 1 || ColumnNo > relation->GetColumnCount()) return nullptr;
  return relation->GetColumnDef(ColumnNo)->DataType;
}

// Every accessor call below goes through here, so a relation the set lacks raises kInvalidAccess
// instead of reaching a null accessor.
TZelAccessor& AccessorSetLink::Accessor(TZelRltnIdx RltnIdx) const {
  TZelAccessor* accessor = FSet.GetAccessor(RltnIdx);
  if (!accessor) throw EZelEngine(zel::err::kInvalidAccess, {});
  return *accessor;
}

const void* AccessorSetLink::SwitchRecBuffer(TZelRltnIdx RltnIdx, const void* Buffer) {
  // The accessor reads the caller's record through it and never writes it.
  return Accessor(RltnIdx).SwitchRecBuffer(static_cast<uint8_t*>(const_cast<void*>(Buffer)));
}

// OldBuffer is the buffer SwitchRecBuffer answered; handing it back restores the accessor's own
// record.
void AccessorSetLink::UnswitchRecBuffer(TZelRltnIdx RltnIdx, const void* OldBuffer) {
  Accessor(RltnIdx).UnswitchRecBuffer(static_cast<uint8_t*>(const_cast<void*>(OldBuffer)));
}

const TZelDataType* AccessorSetLink::ColumnDataType(TZelRltnIdx RltnIdx, int16_t ColumnNo) const {
  TZelAccessor* accessor = FSet.GetAccessor(RltnIdx);
  // Checks against the accessor's relation, so a relation with no accessor in the set answers
  // none.
  if (!accessor || ColumnNo < 1 || ColumnNo > accessor->Relation()->GetColumnCount()) return nullptr;
  return accessor->Relation()->GetColumnDef(ColumnNo)->DataType;
}

void AccessorSetLink::GetValue(TZelRltnIdx RltnIdx, int16_t ColumnNo, TZelDataValue& Value) {
  const TZelDataType* type = ColumnDataType(RltnIdx, ColumnNo);
  // The column is checked first; a negative accessor answer r is raised as error -r, e.g. -5 as 5.
  if (!type) throw EZelEngine(zel::err::kInvalidAccess, {});
  if (const int16_t r = Accessor(RltnIdx).GetValue(ColumnNo, Value, type); r < 0) throw EZelEngine(int16_t(-r), {});
}

void AccessorSetLink::SetValue(TZelRltnIdx RltnIdx, int16_t ColumnNo, const TZelDataValue& Value,
                               const TZelDataType* DataType) {
  // There is no column check here: the accessor's own answer decides, and a negative one is raised
  // the same way.
  if (const int16_t r = Accessor(RltnIdx).SetValue(ColumnNo, Value, DataType); r < 0)
    throw EZelEngine(int16_t(-r), {});
}

}  // namespace vrc
