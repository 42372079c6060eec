// The definition collections of the data-set components: the tables a
// database opens at connect, the engine's view of a data set's field
// definitions (paired item by item with the framework's), and a table's
// foreign keys and full-text indexes.
#pragma once

#include <functional>

#include "engine/client/ZelDataSet.h"
#include "platform/data/Collections.h"
#include "platform/data/FieldDefs.h"

// ---- tables opened at connect ---------------------------------------------------------------------

class TZelBaseTableDef : public TNamedItem {
 public:
  bool UseEditLocks() const { return useEditLocks_; }
  // A new value reaches the engine at once while the owning database is
  // connected.
  void SetUseEditLocks(bool Value);
  void Assign(const TPersistent& Source) override;

 private:
  bool useEditLocks_ = true;
};

class TZelBaseTableDefs : public TOwnedCollection {
 public:
  explicit TZelBaseTableDefs(TPersistent* Owner) : TOwnedCollection(Owner) {}
  TZelBaseTableDef& Items(int Index) const { return static_cast<TZelBaseTableDef&>(TCollection::Items(Index)); }
  TZelBaseTableDef& AddTableDef(const String& Name);
  // Ignoring case; -1 / nullptr when none.
  int IndexOf(std::u16string_view Name) const;
  TZelBaseTableDef* Find(std::u16string_view Name) const;
  // Set by the owning database: applies an item's new UseEditLocks while it
  // is connected.
  std::function<void(TZelBaseTableDef&)> OnEditLocksChanged;

 protected:
  std::unique_ptr<TCollectionItem> CreateItem() const override;
};

// ---- field definitions --------------------------------------------------------------------------

class TZelFieldDefs;

// The engine's side of one framework field definition. The pair is found
// through the framework item's collection ID; freeing this item frees it.
class TZelFieldDef : public TCollectionItem {
 public:
  ~TZelFieldDef() override;

  // The paired framework definition; "FieldDef does not exist." when it has
  // been freed.
  TFieldDef& BaseDef() const;
  int32_t FieldDefId() const { return fieldDefId_; }

  int16_t InitialFieldNo = 0;
  String CalcExpression;
  // Collation (text types), value names (enumerations), the indication
  // (automatic numbers), the linked table and its display (links, relations).
  String Spec;
  int16_t BufPosition = 0;
  int16_t BufSize = 0;
  uint16_t Options = 0;
  bool HasNullIndicator() const { return (Options & 0x08) != 0; }
  bool IsSpecial() const { return (Options & 0x40) != 0; }

  // Follows the framework type when that has been changed to one of
  // another mapping.
  zelds::TZelDataType DataTypeZel() const;
  void SetDataTypeZel(uint8_t Value);

  String Name() const { return BaseDef().Name(); }
  void SetName(const String& Value) { BaseDef().SetName(Value); }
  TFieldType DataType() const { return BaseDef().DataType(); }
  void SetDataType(TFieldType Value) { BaseDef().SetDataType(Value); }
  int Size() const { return BaseDef().Size(); }
  void SetSize(int Value) { BaseDef().SetSize(Value); }
  int Precision() const { return BaseDef().Precision(); }
  void SetPrecision(int Value) { BaseDef().SetPrecision(Value); }
  bool Required() const { return BaseDef().Required(); }
  void SetRequired(bool Value) { BaseDef().SetRequired(Value); }
  bool Nullable() const { return !Required(); }
  void SetNullable(bool Value) { SetRequired(!Value); }
  TFieldAttributes Attributes() const { return BaseDef().Attributes(); }
  void SetAttributes(TFieldAttributes Value) { BaseDef().SetAttributes(Value); }
  bool InternalCalcField() const { return BaseDef().InternalCalcField(); }
  void SetInternalCalcField(bool Value) { BaseDef().SetInternalCalcField(Value); }
  int FieldNo() const { return BaseDef().FieldNo(); }
  void SetFieldNo(int Value) { BaseDef().SetFieldNo(Value); }
  String DisplayName() const override;
  // The framework definition's position; setting it moves the pair too.
  int Index() const { return BaseDef().Index(); }
  void SetIndex(int Value);

  void Assign(const TPersistent& Source) override;

 private:
  friend class TZelFieldDefs;
  TFieldDefs* base_ = nullptr;
  int32_t fieldDefId_ = -1;
  mutable zelds::TZelDataType dataTypeZel_ = zelds::dtUnknown;
};

class TZelFieldDefs : public TOwnedCollection {
 public:
  TZelFieldDefs(TPersistent* Owner, TFieldDefs& BaseFieldDefs);
  ~TZelFieldDefs() override;

  TFieldDefs& BaseFieldDefs() const { return base_; }
  int Count() const { return base_.Count(); }
  // The pair of the framework definition at Index, made when it has none.
  TZelFieldDef& Items(int Index) const { return GetFieldDef(Index); }
  TZelFieldDef& GetFieldDef(int Index) const;
  void SetFieldDef(int Index, const TZelFieldDef& Def) { GetFieldDef(Index).Assign(Def); }
  TZelFieldDef* Find(std::u16string_view Name) const;
  // "Field %s not found" when there is none.
  TZelFieldDef& FieldByName(const String& Name) const;
  int IndexOf(std::u16string_view Name) const { return base_.IndexOf(Name); }
  void MoveFieldDef(int Index, int NewIndex);

  TZelFieldDef& Add(const String& Name, uint8_t DataTypeZel, int Size = 0);
  TZelFieldDef& Add(const String& Name, uint8_t DataTypeZel, bool Required, int Size);
  TZelFieldDef& Add(const String& Name, uint8_t DataTypeZel, bool Required, const String& Collation, int Size);

  // From engine or framework definitions, or another collection.
  void Assign(const TPersistent& Source) override;

 protected:
  std::unique_ptr<TCollectionItem> CreateItem() const override;

 private:
  friend class TZelFieldDef;
  // A new item paired with the framework definition of that ID, or with a
  // new framework definition when Id is -1.
  TZelFieldDef& AddPaired(int32_t Id) const;
  TZelFieldDef* PairOf(int32_t Id) const;
  // Drops items whose framework definition has been freed.
  void DropOrphans() const;
  // Empties both collections.
  void ClearBoth();

  TFieldDefs& base_;
};

// The value as a condition literal for the column Def describes (its type,
// time precision and name).
String ZelValueToLiteral(const Variant& Value, const TZelFieldDef& Def);

// ---- foreign keys and full-text indexes -----------------------------------------------------------

enum TZelForeignKeyAction { tiaReject, tiaSetNull, tiaSetDefault, tiaCascade };

namespace zelds {
class TZelForeignKeyDef : public TNamedItem {
 public:
  String ParentTableName, ParentFields, ChildFields;
  TZelForeignKeyAction UpdateAction = tiaReject;
  TZelForeignKeyAction DeleteAction = tiaReject;
  void Assign(const TPersistent& Source) override;
};
}  // namespace zelds

class TZelForeignKeyDefs : public TDefCollection {
 public:
  TZelForeignKeyDefs(TDataSet* DataSet, TPersistent* Owner) : TDefCollection(DataSet, Owner) {}
  zelds::TZelForeignKeyDef& IntegrityRule(int Index) const {
    return static_cast<zelds::TZelForeignKeyDef&>(Items(Index));
  }
  void SetIntegrityRule(int Index, const zelds::TZelForeignKeyDef& Def) { IntegrityRule(Index).Assign(Def); }
  zelds::TZelForeignKeyDef& Add() { return static_cast<zelds::TZelForeignKeyDef&>(TCollection::Add()); }
  zelds::TZelForeignKeyDef& Add(const String& ParentTableName, const String& ParentFields,
                                const String& ChildFields, TZelForeignKeyAction UpdateAction,
                                TZelForeignKeyAction DeleteAction);

 protected:
  std::unique_ptr<TCollectionItem> CreateItem() const override;
};

enum TZelFulltextIndexOption { tfoUpdateDictionary };
using TZelFulltextIndexOptions = os::SetOf<TZelFulltextIndexOption>;

class TZelFulltextIndexDef : public TNamedItem {
 public:
  String Fields, Separators, Dictionary;
  TZelFulltextIndexOptions Options;
  int16_t MinRelevance = 0;
  void Assign(const TPersistent& Source) override;
};

class TZelFulltextIndexDefs : public TDefCollection {
 public:
  TZelFulltextIndexDefs(TDataSet* DataSet, TPersistent* Owner) : TDefCollection(DataSet, Owner) {}
  TZelFulltextIndexDef& FulltextIndexDef(int Index) const {
    return static_cast<TZelFulltextIndexDef&>(Items(Index));
  }
  void SetFulltextIndexDef(int Index, const TZelFulltextIndexDef& Def) { FulltextIndexDef(Index).Assign(Def); }
  TZelFulltextIndexDef& Add() { return static_cast<TZelFulltextIndexDef&>(TCollection::Add()); }
  TZelFulltextIndexDef& Add(const String& Fields, const String& Dictionary, TZelFulltextIndexOptions Options,
                            int16_t MinRelevance);
  // Of a table component's definitions: read again from the table when
  // they are not up to date.
  void Update();

 protected:
  std::unique_ptr<TCollectionItem> CreateItem() const override;
};
