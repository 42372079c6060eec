// The alias relation's own operations: opening with copies of the base
// relation's columns, closing, and relaying the base's notifications.
#include <algorithm>

#include "engine/storage/tables/ZelVirtualRelation.h"

// BaseRelation must be non-null: the alias registers on it here, before any open, so it hears the
// base's notices from construction on.
TZelVirtualRelation::TZelVirtualRelation(TZelServices* Services, TZelRelation* BaseRelation, const String& Name)
    : TZelRelation(Services), FName(Name), FBaseRelation(BaseRelation) {
  // Not owned: the listener entry must not free the alias.
  FBaseRelation->AddAccessor(
      std::shared_ptr<IRelationListener>(static_cast<IRelationListener*>(this), [](IRelationListener*) {}));
}

TZelVirtualRelation::~TZelVirtualRelation() {
  // A base that sent RelationFreed has already cleared FBaseRelation, so nothing is removed from a
  // relation that is gone.
  if (FBaseRelation) FBaseRelation->RemoveAccessor(static_cast<IRelationListener*>(this));
}

int16_t TZelVirtualRelation::DoOpen(bool) {
  // Clearing first keeps a reopen from adding the base's columns twice; the loop runs from 1 to
  // the count inclusive, so the clones keep the base's column numbers.
  ClearDefinitions();
  for (int16_t i = 1; i <= FBaseRelation->GetColumnCount(); ++i)
    FColumnDefs->Add(FBaseRelation->GetColumnDef(i)->Clone());
  FRights = FBaseRelation->Rights();
  FRecordIdFieldNo = FBaseRelation->RecordIdFieldNo();
  FHasMemo = FBaseRelation->HasMemo();
  FHasBlob = FBaseRelation->HasBlob();
  FIdIndexNo = FBaseRelation->IdIndexNo();
  FInrIndexNo = FBaseRelation->InrIndexNo();
  FPrimIndexNo = FBaseRelation->PrimIndexNo();
  // At least one byte even when the record size is 0.
  FRecBuffer = std::make_unique<uint8_t[]>(size_t(std::max<int32_t>(GetRecordSize(), 1)));
  FIsOpen = true;
  return 0;
}

int16_t TZelVirtualRelation::Close() {
  const int16_t r = TZelRelation::Close();
  // A close the base class refuses leaves the alias active.
  if (r == 0) FIsOpen = false;
  return r;
}

void TZelVirtualRelation::CanRemoveIndex(TZelIndexNo IndexNo, bool& Allowed) {
  // Every accessor is handed the same Allowed flag in turn, so what one sets is what the next one
  // sees.
  for (int32_t i = 0; i < GetCountAccessors(); ++i) GetClientAccessor(i)->CanRemoveIndex(IndexNo, Allowed);
}

void TZelVirtualRelation::IndexRemoved(TZelIndexNo IndexNo) {
  for (int32_t i = 0; i < GetCountAccessors(); ++i) GetClientAccessor(i)->IndexRemoved(IndexNo);
}

void TZelVirtualRelation::IndexMoved(TZelIndexNo From, TZelIndexNo To) {
  for (int32_t i = 0; i < GetCountAccessors(); ++i) GetClientAccessor(i)->IndexMoved(From, To);
}

bool TZelVirtualRelation::IsEditing(int32_t RecNo) {
  // True at the first accessor editing RecNo; with no accessors the answer is false.
  for (int32_t i = 0; i < GetCountAccessors(); ++i)
    if (GetClientAccessor(i)->IsEditing(RecNo)) return true;
  return false;
}
