// The accessor set: slots by relation index, the order, the primary
// relation, filling from the catalog and the easy state on a value stack.
#include "engine/storage/accessors/ZelAccessorSet.h"

#include <algorithm>

#include "engine/storage/catalog/ZelCatalog.h"

// The catalog pointer is kept, not owned; the set starts with no slots, an all-zero order, count 0
// and no primary (index 0).
TZelAccessorSet::TZelAccessorSet(TZelCatalog* Catalog, bool IsDefault) : FCatalog(Catalog), FDefault(IsDefault) {}

std::unique_ptr<TZelAccessorSet> TZelAccessorSet::CreateWithAccessor(TZelCatalog* Catalog, TZelAccessor* Accessor) {
  auto set = std::make_unique<TZelAccessorSet>(Catalog, false);
  // The raw pointer now belongs to the set, so whoever owns the accessor must call ForgetAll
  // before the set is cleared or destroyed; since the set is empty, AddAccessor makes this
  // accessor primary.
  set->AddAccessor(std::unique_ptr<TZelAccessor>(Accessor));
  return set;
}

TZelAccessorSet::~TZelAccessorSet() { Clear(); }

// The catalog turns the primary index into a handle; with no primary it is asked for index 0.
int16_t TZelAccessorSet::PrimaryRltnHdl() const { return FCatalog->CalcRltnHdl(FPrimaryRltnIdx); }

TZelRltnIdxSet TZelAccessorSet::RltnIdxSet() const {
  TZelRltnIdxSet set;
  // Bounded by both the count and the vector size, so entries past the count (for instance after
  // ForgetAll zeroed it) never enter the set.
  for (int32_t i = 0; i < FAccessorCount && i < kRltnIdxVectorSize; ++i) IncludeRltnIdx(set, FRltnIdxVector[size_t(i)]);
  return set;
}

void TZelAccessorSet::AddAccessor(std::unique_ptr<TZelAccessor> Accessor) {
  const TZelRltnIdx index = Accessor->RltnIdx();
  // Index 0 and indexes above kSlots are refused, and the accessor is then freed as its unique_ptr
  // goes out of scope.
  if (index < 1 || index > kSlots) return;
  if (FAccessorCount == 0) FPrimaryRltnIdx = index;
  // Slots grow only to the index taken: index 5 in an empty set gives six slots, 0..5, and
  // HighestSlot 5.
  if (FAccessors.size() <= size_t(index)) FAccessors.resize(size_t(index) + 1);
  FAccessors[size_t(index)] = std::move(Accessor);
  // With the order full, the accessor is still stored and reachable by GetAccessor, but not by
  // position or RltnIdxSet.
  if (FAccessorCount < kRltnIdxVectorSize) FRltnIdxVector[size_t(FAccessorCount++)] = index;
}

void TZelAccessorSet::DeleteAccessor(TZelRltnIdx RltnIdx) {
  if (RltnIdx < 1 || RltnIdx > kSlots) return;
  // An index absent from the order yields AccessorCount, which fails the test, so only its slot is
  // freed.
  const int32_t pos = RltnPosFromRltnIdx(RltnIdx);
  if (pos < FAccessorCount) {
    // Later entries move one down and the last is zeroed: with 3,5,7 and 5 deleted, the order
    // becomes 3,7,0 and the count 2.
    std::copy(FRltnIdxVector.begin() + pos + 1, FRltnIdxVector.end(), FRltnIdxVector.begin() + pos);
    FRltnIdxVector.back() = 0;
    --FAccessorCount;
  }
  if (size_t(RltnIdx) < FAccessors.size()) FAccessors[size_t(RltnIdx)].reset();
}

void TZelAccessorSet::Clear() {
  for (auto& accessor : FAccessors) accessor.reset();
  FAccessors.clear();
  FRltnIdxVector.fill(0);
  FAccessorCount = 0;
  FPrimaryRltnIdx = 0;
}

void TZelAccessorSet::ForgetAll() {
  // release keeps each accessor alive for its owner; FPrimaryRltnIdx and the order entries are
  // left as they were.
  for (auto& accessor : FAccessors) accessor.release();
  FAccessors.clear();
  FAccessorCount = 0;
}

int32_t TZelAccessorSet::RltnPosFromRltnIdx(TZelRltnIdx RltnIdx) const {
  for (int32_t i = 0; i < kRltnIdxVectorSize; ++i)
    if (FRltnIdxVector[size_t(i)] == RltnIdx) return i;
  return FAccessorCount;
}

void TZelAccessorSet::Populate(TZelRltnIdx PrimaryRltnIdx, const String& AccessorTag) {
  Clear();
  // Every relation with a catalog default accessor gets a new one; AddAccessor makes the first
  // added primary, and the assignment after the loop overrides that.
  for (TZelRltnIdx i = 1; i <= kSlots; ++i) {
    if (!FCatalog->GetAccessor(i)) continue;
    auto accessor = std::make_unique<TZelAccessor>(FCatalog->GetRelation(i), AccessorTag);
    accessor->First();
    AddAccessor(std::move(accessor));
  }
  FPrimaryRltnIdx = PrimaryRltnIdx;
}

void TZelAccessorSet::Initialize() {
  for (TZelRltnIdx i = 1; i <= HighestSlot(); ++i)
    if (TZelAccessor* own = GetAccessor(i); own)
      if (TZelAccessor* def = FCatalog->GetAccessor(i); def && def != own) own->TakeOver(*def, tomCopy);
}

bool TZelAccessorSet::FindField(const String& FieldName, bool DeepSearch, int16_t& FieldNo, TZelRltnIdx& RltnIdx,
                                bool CaseSensitive) const {
  if (FCatalog->FindField(FieldName, RltnIdxSet(), CaseSensitive, FieldNo, RltnIdx)) return true;
  if (!DeepSearch) return false;
  int16_t baseField = 0;
  TZelRltnIdx baseRltn = 0;
  // Deep search finds the column in any legal file of the catalog, then walks the set's order for
  // a column derived from it; the first column whose base relation and base field both match wins.
  if (!FCatalog->FindField(FieldName, FCatalog->LegalFiles(), CaseSensitive, baseField, baseRltn)) return false;
  for (int32_t p = 0; p < FAccessorCount; ++p) {
    TZelAccessor* accessor = GetAccessorAt(p);
    if (!accessor) continue;
    TZelRelation* relation = accessor->Relation();
    for (int16_t c = 1; c <= relation->GetColumnCount(); ++c) {
      const TZelColumnDef* def = relation->GetColumnDef(c);
      if (def->BaseRltnIdx == baseRltn && def->BaseFieldNo == baseField) {
        FieldNo = c;
        RltnIdx = accessor->RltnIdx();
        return true;
      }
    }
  }
  return false;
}

void TZelAccessorSet::PushEasyState(TZelStack& Stack) {
  // Push order is primary, order, accessors from low to high index, then count; PopEasyState reads
  // them back in exactly the reverse order, so both must change together.
  Stack.Push(&FPrimaryRltnIdx, sizeof(FPrimaryRltnIdx));
  Stack.Push(FRltnIdxVector.data(), int32_t(sizeof(FRltnIdxVector)));
  for (TZelRltnIdx i = 1; i <= HighestSlot(); ++i)
    if (TZelAccessor* accessor = GetAccessor(i)) accessor->Push();
  Stack.Push(&FAccessorCount, sizeof(FAccessorCount));
}

void TZelAccessorSet::PopEasyState(TZelStack& Stack) {
  Stack.Pop(&FAccessorCount, sizeof(FAccessorCount));
  // Highest index first, mirroring the push loop; this relies on the slots being the same as when
  // the state was pushed.
  for (TZelRltnIdx i = HighestSlot(); i >= 1; --i)
    if (TZelAccessor* accessor = GetAccessor(i)) accessor->Pop();
  Stack.Pop(FRltnIdxVector.data(), int32_t(sizeof(FRltnIdxVector)));
  Stack.Pop(&FPrimaryRltnIdx, sizeof(FPrimaryRltnIdx));
}
