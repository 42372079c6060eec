// The language's storage seam and the storage layer's answer to it. The
// environment and the context reach the catalog and an accessor set through
// two narrow interfaces, `TVrcCatalogLink` and `TVrcAccessorSetLink`,
// holding exactly the look-ups, record-buffer switches and column values
// the language needs. The language sits above storage, so the catalog and
// the set cannot implement them themselves: `vrc::CatalogLink` and
// `vrc::AccessorSetLink` forward every call to the storage layer's own
// objects and own nothing. They are the one adapter of each; tests give
// stand-ins of the interfaces where no catalog exists.
#pragma once

#include <cstdint>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/storage/accessors/ZelAccessorSet.h"
#include "engine/storage/catalog/ZelCatalog.h"

// The catalog's look-ups the environment and the context condition use.
class TVrcCatalogLink {
 public:
  virtual ~TVrcCatalogLink() = default;
  // The relation index of an open table; below 1 when there is none.
  virtual TZelRltnIdx FindRltnIdx(const String& TableName) const = 0;
  // A column among the relations of the set; the name may be qualified with
  // its table name ("Table.Column").
  virtual bool FindField(const String& FieldName, const TZelRltnIdxSet& RltnIdxs, bool CaseSensitive,
                         int16_t& FieldNo, TZelRltnIdx& RltnIdx) const = 0;
  // The value of an enumeration value name in an enumeration column of the
  // primary relation first, then of the allowed ones; 0 when none has it.
  virtual int32_t GetEnumValue(const String& Name, const TZelRltnIdxSet& AllowedRltnIdxs,
                               TZelRltnIdx PrimaryRltnIdx) const = 0;
  // Every open relation.
  virtual TZelRltnIdxSet LegalFiles() const = 0;
  // The relation's column number of a name (0 when none) and a column's type.
  virtual int16_t FindColumn(TZelRltnIdx RltnIdx, const String& Name, bool CaseSensitive) const = 0;
  virtual const TZelDataType* GetColumnDataType(TZelRltnIdx RltnIdx, int16_t ColumnNo) const = 0;
};

// What the context classes need of a set of table accessors.
class TVrcAccessorSetLink {
 public:
  virtual ~TVrcAccessorSetLink() = default;
  // The storage layer's set behind the link, when there is one: SQL
  // expression trees bind their columns to its accessors.
  virtual TZelAccessorSet* ZelAccessorSet() const { return nullptr; }
  virtual TZelRltnIdx PrimaryRltnIdx() const = 0;
  virtual void SetPrimaryRltnIdx(TZelRltnIdx RltnIdx) = 0;
  // Puts Buffer in place of the record of the relation's accessor and
  // answers the buffer replaced; UnswitchRecBuffer puts that one back.
  virtual const void* SwitchRecBuffer(TZelRltnIdx RltnIdx, const void* Buffer) = 0;
  virtual void UnswitchRecBuffer(TZelRltnIdx RltnIdx, const void* OldBuffer) = 0;
  // The column values the procedural machine reads (p-code 14) and writes
  // (store kind 14) on the relation's accessor. ColumnDataType answers none
  // for a relation or column the set does not have; GetValue fills an empty
  // record of that type.
  virtual const TZelDataType* ColumnDataType(TZelRltnIdx RltnIdx, int16_t ColumnNo) const { return nullptr; }
  virtual void GetValue(TZelRltnIdx RltnIdx, int16_t ColumnNo, TZelDataValue& Value) {}
  virtual void SetValue(TZelRltnIdx RltnIdx, int16_t ColumnNo, const TZelDataValue& Value,
                        const TZelDataType* DataType) {}
};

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
  explicit AccessorSetLink(TZelAccessorSet* Set) : FSet(*Set) {}

  // SQL expression trees in a context over this link bind their columns to
  // the set's accessors.
  TZelAccessorSet* ZelAccessorSet() const override { return &FSet; }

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

// The name expression code first knew the accessor-set link by.
using TVrcAccessorSetAdapter = vrc::AccessorSetLink;
