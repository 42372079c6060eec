// Key look-ups: a row is built in the relation's own record layout, so its
// key is computed exactly as the index computed the keys it holds.
#include "engine/language/sql/ZelKeyLookup.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/language/sql/ZelResultSet.h"
#include "engine/storage/files/ZelIndexFile.h"

namespace zel::sql {

TZelKeyLookup::TZelKeyLookup(TZelRelation& ARelation, TZelSortNo AIndex)
    : FRelation(ARelation), FIndex(AIndex), FResultSet(dynamic_cast<TZelResultSet*>(&ARelation) != nullptr) {
  if (FIndex < 0) return;
  if (FResultSet) {
    FKeyDef = FRelation.GetNativeSortDef();
  } else if (FIndex < 100 && FRelation.CheckIndexOpen(TZelIndexNo(FIndex), false)) {
    TZelIndexFile* file = FRelation.GetIndexFile(TZelIndexNo(FIndex));
    FKeyDef = file ? file->IndexDef() : nullptr;
  }
  if (FKeyDef && FKeyDef->LevelCount == 0) FKeyDef = nullptr;
  FRecord.assign(size_t(std::max(FRelation.GetRecordSize(), 1)), 0);
}

void TZelKeyLookup::Begin() { CheckResult(FRelation.InitRecord(FRecord.data(), false)); }

bool TZelKeyLookup::Put(int16_t Column, const TZelDataValue& Value, const TZelDataType* Type) {
  FRelation.SetValue(FRecord.data(), Column, Value, Type);
  if (Type->IsNull(Value)) return true;
  TZelValueGuard stored(Type);
  CheckResult(FRelation.GetValue(FRecord.data(), Column, stored.Value, Type));
  return !Type->IsNull(stored.Value) &&
         TZelDataType::Compare(Value, Type, stored.Value, Type, FRelation.GetColumnDef(Column)->StrCmpOptions()) ==
             cmpEqual;
}

bool TZelKeyLookup::Occurs() {
  if (!FKeyDef) return false;
  // A result set writes no more of a key than its definition's size; an
  // index file may fill the whole of its buffer. A look-up per row of the
  // outer query must not clear the largest key there is; a caller that
  // only asks for key ranges needs neither buffer.
  const size_t size = FResultSet ? size_t(std::max<int32_t>(FKeyDef->Size(), 8)) : sizeof(TZelLongIndexInfo);
  FSearch.assign(size, 0);
  FFound.assign(size, 0);
  auto& search = *reinterpret_cast<TZelLongIndexInfo*>(FSearch.data());
  auto& found = *reinterpret_cast<TZelLongIndexInfo*>(FFound.data());
  // A result set answers the last row not after the key; a table the first
  // entry at or after it.
  FRelation.CalcIndexInfo(FRecord.data(), *FKeyDef, FResultSet ? INT32_MAX : 0, search);
  const int16_t hit = FRelation.FindSortInfo(FIndex, search, found);
  // A row the search could not read may hold the key: no answer is sound.
  if (hit < 0 && FResultSet) CheckResult(hit);
  return hit > 0 && FRelation.IsSameIndexKey(search, found, *FKeyDef);
}

bool TZelKeyLookup::LeadingRange(int Fixed, TZelLongIndexInfo& Lower, TZelLongIndexInfo& Upper) {
  if (!FKeyDef || FResultSet) return false;
  CalcLeadingKeyRange(FRelation, FRecord.data(), *FKeyDef, Fixed, Lower, Upper);
  return true;
}

void CalcLeadingKeyRange(TZelRelation& Relation, uint8_t* Record, const TZelSortDef& Def, int Fixed,
                         TZelLongIndexInfo& Lower, TZelLongIndexInfo& Upper) {
  const int levels = std::clamp<int>(Def.LevelCount, 0, TZelSortDef::kMaxLevels);
  auto fillRest = [&](bool Lowest) {
    for (int i = std::max(Fixed, 0); i < levels; ++i) {
      const TZelSortLevel& level = Def.Items[size_t(i)];
      if (level.ColumnNo < 1 || level.ColumnNo > Relation.GetColumnCount()) continue;
      const TZelColumnDef& column = *Relation.GetColumnDef(level.ColumnNo);
      TZelValueGuard value(column.DataType);
      if (Lowest != level.Descending) column.DataType->GetMinimum(value.Value);
      else column.DataType->GetMaximum(value.Value);
      TZelRelation::StoreValue(Record, column.DataType->ColumnType(), column.Position, column.DataType, value.Value,
                               Relation.GetLevel(), column.HasNullByte(), column.Size);
    }
  };
  fillRest(true);
  Relation.CalcIndexInfo(Record, Def, 1, Lower);
  if (Fixed >= levels && !Def.IsCalculated) {
    // Every level is fixed: the two entries differ by their record number
    // alone (only the definition's entry size of a key is written).
    std::memcpy(Upper.Bytes(), Lower.Bytes(), size_t(std::clamp<int32_t>(Def.Size(), 4, kMaxIndexInfoSize)));
    Upper.DateiVerweis = INT32_MAX;
    return;
  }
  fillRest(false);
  Relation.CalcIndexInfo(Record, Def, INT32_MAX, Upper);
}

}  // namespace zel::sql
