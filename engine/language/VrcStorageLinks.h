// The storage seam of the language answered by the storage layer's own
// objects: a catalog as the environment's `TVrcCatalogLink` and an accessor
// set as the context's `TVrcAccessorSetLink`. The language sits above
// storage, so the catalog and the set cannot implement the two interfaces
// themselves; these adapters forward every call and own nothing.
#pragma once

#include "engine/language/VrcContext.h"
#include "engine/storage/ZelAccessorSet.h"
#include "engine/storage/ZelCatalog.h"

namespace vrc {

class CatalogLink : public TVrcCatalogLink {
 public:
  explicit CatalogLink(TZelCatalog& Catalog) : FCatalog(Catalog) {}

  TZelRltnIdx FindRltnIdx(const String& TableName) const override { return FCatalog.FindRltnIdx(TableName); }
  bool FindField(const String& FieldName, const TZelRltnIdxSet& RltnIdxs, bool CaseSensitive, int16_t& FieldNo,
                 TZelRltnIdx& RltnIdx) const override {
    return FCatalog.FindField(FieldName, RltnIdxs, CaseSensitive, FieldNo, RltnIdx);
  }
  int32_t GetEnumValue(const String& Name, const TZelRltnIdxSet& AllowedRltnIdxs,
                       TZelRltnIdx PrimaryRltnIdx) const override {
    return FCatalog.GetEnumValue(Name, AllowedRltnIdxs, PrimaryRltnIdx);
  }
  TZelRltnIdxSet LegalFiles() const override { return FCatalog.LegalFiles(); }
  // 0 for a relation index the catalog does not hold.
  int16_t FindColumn(TZelRltnIdx RltnIdx, const String& Name, bool CaseSensitive) const override;
  // None for a relation or column the catalog does not hold.
  const TZelDataType* GetColumnDataType(TZelRltnIdx RltnIdx, int16_t ColumnNo) const override;

 private:
  TZelCatalog& FCatalog;
};

// Record buffers are switched on, and column values read from and written
// to, the set's accessor of each relation; a failing accessor call raises
// its engine error.
class AccessorSetLink : public TVrcAccessorSetLink {
 public:
  explicit AccessorSetLink(TZelAccessorSet& Set) : FSet(Set) {}

  TZelRltnIdx PrimaryRltnIdx() const override { return FSet.PrimaryRltnIdx(); }
  void SetPrimaryRltnIdx(TZelRltnIdx RltnIdx) override { FSet.SetPrimaryRltnIdx(RltnIdx); }
  const void* SwitchRecBuffer(TZelRltnIdx RltnIdx, const void* Buffer) override;
  void UnswitchRecBuffer(TZelRltnIdx RltnIdx, const void* OldBuffer) override;
  const TZelDataType* ColumnDataType(TZelRltnIdx RltnIdx, int16_t ColumnNo) const override;
  void GetValue(TZelRltnIdx RltnIdx, int16_t ColumnNo, TZelDataValue& Value) override;
  void SetValue(TZelRltnIdx RltnIdx, int16_t ColumnNo, const TZelDataValue& Value,
                const TZelDataType* DataType) override;

 private:
  // The set's accessor of the relation; engine error 87 when it has none.
  TZelAccessor& Accessor(TZelRltnIdx RltnIdx) const;

  TZelAccessorSet& FSet;
};

}  // namespace vrc
