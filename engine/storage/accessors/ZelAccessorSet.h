// A set of accessors of one catalog: at most one per relation index, an
// order of those indexes and a primary relation. The catalog keeps one
// default set with an accessor for every open relation; statements, query
// plans, cursors and the procedural language make their own, filled from
// the catalog's relations (`Populate`) or holding accessors that belong to
// someone else (`CreateWithAccessor`, then `ForgetAll` before the set goes).
// Expressions and conditions find columns and current records through a
// set.
//
// The set owns what it holds: `DeleteAccessor`, `Clear` and the destructor
// free the accessors; `ForgetAll` only drops them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/ZelStack.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/storage/accessors/ZelAccessor.h"

class TZelCatalog;

class TZelAccessorSet {
 public:
  static constexpr int kSlots = 254;

  TZelAccessorSet(TZelCatalog* Catalog, bool IsDefault);
  // Not default, holding the one accessor (someone else's), which becomes
  // primary.
  static std::unique_ptr<TZelAccessorSet> CreateWithAccessor(TZelCatalog* Catalog, TZelAccessor* Accessor);
  ~TZelAccessorSet();
  TZelAccessorSet(const TZelAccessorSet&) = delete;
  TZelAccessorSet& operator=(const TZelAccessorSet&) = delete;

  TZelCatalog* Catalog() const { return FCatalog; }
  bool IsDefault() const { return FDefault; }
  const TZelRltnIdxVector& RltnIdxVector() const { return FRltnIdxVector; }
  int32_t AccessorCount() const { return FAccessorCount; }
  TZelRltnIdx PrimaryRltnIdx() const { return FPrimaryRltnIdx; }
  void SetPrimaryRltnIdx(TZelRltnIdx Value) { FPrimaryRltnIdx = Value; }
  TZelAccessor* PrimaryAccessor() const { return FPrimaryRltnIdx > 0 ? GetAccessor(FPrimaryRltnIdx) : nullptr; }
  int16_t PrimaryRltnHdl() const;
  // The first AccessorCount entries of the order.
  TZelRltnIdxSet RltnIdxSet() const;

  // Takes the accessor under its relation index and appends the index to
  // the order; the first accessor of an empty set becomes primary.
  void AddAccessor(std::unique_ptr<TZelAccessor> Accessor);
  // Drops the index from the order (the count drops only when it was in
  // it) and frees the accessor stored under it.
  void DeleteAccessor(TZelRltnIdx RltnIdx);
  // Frees every accessor; count and primary 0.
  void Clear();
  // Drops every accessor without freeing it; order and primary stay.
  void ForgetAll();
  // Both asked for every row a result reads: answered in line.
  TZelAccessor* GetAccessor(TZelRltnIdx RltnIdx) const {
    return RltnIdx >= 1 && RltnIdx <= HighestSlot() ? FAccessors[size_t(RltnIdx)].get() : nullptr;
  }
  // The accessor of the order entry at a 0-based position; nullptr outside.
  TZelAccessor* GetAccessorAt(int32_t Position) const {
    if (Position < 0 || Position >= kRltnIdxVectorSize) return nullptr;
    return GetAccessor(FRltnIdxVector[size_t(Position)]);
  }
  // Position in the order (all entries searched); AccessorCount when absent.
  int32_t RltnPosFromRltnIdx(TZelRltnIdx RltnIdx) const;
  void SetOrder(const TZelRltnIdxVector& Vector) { FRltnIdxVector = Vector; }

  // Clear, then a new accessor with the tag, on its first record, for every
  // relation the catalog has a default accessor for; the primary index
  // afterwards.
  void Populate(TZelRltnIdx PrimaryRltnIdx, const String& AccessorTag);
  // Every accessor takes over position, buffer and state of the catalog's
  // default accessor of its relation.
  void Initialize();
  // The column among the set's relations; with DeepSearch also a column of
  // any relation of the catalog reached through a result column of the set
  // derived from it.
  bool FindField(const String& FieldName, bool DeepSearch, int16_t& FieldNo, TZelRltnIdx& RltnIdx,
                 bool CaseSensitive) const;

  // Primary index, order, every accessor's position, count; popped in the
  // reverse order.
  void PushEasyState(TZelStack& Stack);
  void PopEasyState(TZelStack& Stack);

 private:
  TZelCatalog* FCatalog;
  bool FDefault;
  // The highest relation index a slot exists for (0 with none).
  TZelRltnIdx HighestSlot() const { return TZelRltnIdx(FAccessors.empty() ? 0 : FAccessors.size() - 1); }

  // By relation index, slot 0 unused; only as long as the highest index
  // taken. A statement makes several sets at every preparation, and a set of
  // every slot was a block so large that each one's allocation and clean-up
  // cost more than its few accessors.
  std::vector<std::unique_ptr<TZelAccessor>> FAccessors;
  TZelRltnIdxVector FRltnIdxVector{};
  int32_t FAccessorCount = 0;
  TZelRltnIdx FPrimaryRltnIdx = 0;
};
