/*
 * Keeps two parallel collections of field definitions. Each TZelFieldDef is paired by ID with a
 * framework TFieldDef in base_, which holds name, type, size and attributes, while the pair adds
 * its own type, calculation expression, spec and options. Pairs are made together with a new
 * framework definition, or later by GetFieldDef for framework definitions that lack one; pairs
 * whose framework definition is gone are dropped first. Deleting a pair deletes its framework
 * definition while base_ is set. The file also holds the named table items with an edit-lock flag,
 * and the foreign key and full-text index definitions, whose Assign copies run inside one
 * collection update.
 */
#include "engine/client/ZelDataSetDefs.h"

#include "engine/client/ZelDataSet.h"
#include "platform/data/DataText.h"

using namespace zelds;

namespace {

// Runs Body between the collection's begin and end update (none without a
// collection).
template <class F>
void InUpdate(TCollection* Collection, F&& Body) {
  // Begin and end stay balanced when Body throws: the update is ended and the exception passed on.
  if (Collection) Collection->BeginUpdate();
  try {
    Body();
  } catch (...) {
    if (Collection) Collection->EndUpdate();
    throw;
  }
  if (Collection) Collection->EndUpdate();
}

bool IsTextType(uint8_t Type) {
  // Only the bits inside kDataTypeMask count, so flag bits do not change the result.
  switch (Type & kDataTypeMask) {
    case dtString:
    case dtMemo:
    case dtWideString:
    case dtWideMemo:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- tables opened at connect ---------------------------------------------------------------------

void TZelBaseTableDef::SetUseEditLocks(bool Value) {
  // The callback runs only on a real change, and only when the item's collection has
  // OnEditLocksChanged set.
  if (Value == useEditLocks_) return;
  useEditLocks_ = Value;
  auto* defs = static_cast<TZelBaseTableDefs*>(Collection());
  if (defs && defs->OnEditLocksChanged) defs->OnEditLocksChanged(*this);
}

void TZelBaseTableDef::Assign(const TPersistent& Source) {
  // Copying from the same type sets the flag directly, so it raises no callback.
  if (const auto* other = dynamic_cast<const TZelBaseTableDef*>(&Source)) {
    SetName(other->Name());
    useEditLocks_ = other->useEditLocks_;
    return;
  }
  TNamedItem::Assign(Source);
}

TZelBaseTableDef& TZelBaseTableDefs::AddTableDef(const String& Name) {
  auto& def = static_cast<TZelBaseTableDef&>(Add());
  def.SetName(Name);
  return def;
}

int TZelBaseTableDefs::IndexOf(std::u16string_view Name) const {
  // Names match case-insensitively on DisplayName, and the first match wins.
  for (int i = 0; i < Count(); ++i)
    if (data::SameText(Items(i).DisplayName(), Name)) return i;
  return -1;
}

TZelBaseTableDef* TZelBaseTableDefs::Find(std::u16string_view Name) const {
  const int i = IndexOf(Name);
  return i < 0 ? nullptr : &Items(i);
}

std::unique_ptr<TCollectionItem> TZelBaseTableDefs::CreateItem() const {
  return std::make_unique<TZelBaseTableDef>();
}

// ---- field definitions --------------------------------------------------------------------------

TZelFieldDef::~TZelFieldDef() {
  // Without base_, the framework definition is left alone.
  if (!base_) return;
  if (TCollectionItem* pair = base_->FindItemID(fieldDefId_)) base_->Delete(pair->Index());
}

TFieldDef& TZelFieldDef::BaseDef() const {
  // The framework definition is looked up by ID each time, so deleting or reordering it there is
  // noticed.
  TCollectionItem* pair = base_ ? base_->FindItemID(fieldDefId_) : nullptr;
  if (!pair) DatabaseError(u"FieldDef does not exist.");
  return static_cast<TFieldDef&>(*pair);
}

TZelDataType TZelFieldDef::DataTypeZel() const {
  const TFieldType platform = BaseDef().DataType();
  // The stored type is kept while it still converts to the framework's current type. Once the
  // framework type has changed, the stored type is recomputed from it.
  if (platform != ZelDataTypeToFieldType(dataTypeZel_)) dataTypeZel_ = ZelFieldTypeToDataType(platform);
  return dataTypeZel_;
}

void TZelFieldDef::SetDataTypeZel(uint8_t Value) {
  BaseDef().SetDataType(ZelDataTypeToFieldType(Value));
  // The stored type loses its flag bits; the framework gets the converted type.
  dataTypeZel_ = TZelDataType(Value & kDataTypeMask);
}

String TZelFieldDef::DisplayName() const { return BaseDef().DisplayName(); }

void TZelFieldDef::SetIndex(int Value) {
  // Both collections move the item to the same index.
  BaseDef().SetIndex(Value);
  TCollectionItem::SetIndex(Value);
}

void TZelFieldDef::Assign(const TPersistent& Source) {
  if (const auto* zel = dynamic_cast<const TZelFieldDef*>(&Source)) {
    InUpdate(Collection(), [&] {
      TFieldDef& def = BaseDef();
      const TFieldDef& from = zel->BaseDef();
      def.SetName(from.Name());
      def.SetDataType(from.DataType());
      // The stored type is copied after SetDataType, so it need not be recomputed from the
      // framework type.
      dataTypeZel_ = zel->DataTypeZel();
      def.SetSize(from.Size());
      def.SetPrecision(from.Precision());
      def.SetAttributes(from.Attributes());
      def.SetInternalCalcField(from.InternalCalcField());
      InitialFieldNo = zel->InitialFieldNo;
      CalcExpression = zel->CalcExpression;
      Spec = zel->Spec;
      Options = zel->Options;
    });
    return;
  }
  if (const auto* from = dynamic_cast<const TFieldDef*>(&Source)) {
    InUpdate(Collection(), [&] {
      TFieldDef& def = BaseDef();
      def.SetName(from->Name());
      def.SetDataType(from->DataType());
      dataTypeZel_ = ZelFieldTypeToDataType(from->DataType());
      def.SetSize(from->Size());
      def.SetPrecision(from->Precision());
      def.SetAttributes(from->Attributes());
      def.SetInternalCalcField(from->InternalCalcField());
      // A framework source carries no spec; auto-increment fields are given "$1".
      if (dataTypeZel_ == dtAutoInc) Spec = u"$1";
    });
    return;
  }
  TCollectionItem::Assign(Source);
}

TZelFieldDefs::TZelFieldDefs(TPersistent* Owner, TFieldDefs& BaseFieldDefs)
    : TOwnedCollection(Owner), base_(BaseFieldDefs) {}

TZelFieldDefs::~TZelFieldDefs() {
  // The owner takes both collections down; the framework's may already be
  // gone, so the items leave their pairs alone.
  for (int i = 0; i < TCollection::Count(); ++i) static_cast<TZelFieldDef&>(TCollection::Items(i)).base_ = nullptr;
}

std::unique_ptr<TCollectionItem> TZelFieldDefs::CreateItem() const {
  auto item = std::make_unique<TZelFieldDef>();
  // Each item made through Add gets a new framework definition and is paired with it by ID.
  item->base_ = &base_;
  item->fieldDefId_ = base_.AddFieldDef().ID();
  return item;
}

TZelFieldDef& TZelFieldDefs::AddPaired(int32_t Id) const {
  auto* self = const_cast<TZelFieldDefs*>(this);
  // A negative Id makes a new pair through Add and CreateItem. Otherwise the item is paired with
  // the existing framework definition of that Id. The const_cast lets const lookups such as
  // GetFieldDef create pairs.
  if (Id < 0) return static_cast<TZelFieldDef&>(self->TCollection::Add());
  auto item = std::make_unique<TZelFieldDef>();
  item->base_ = &base_;
  item->fieldDefId_ = Id;
  return static_cast<TZelFieldDef&>(self->AddItem(std::move(item)));
}

TZelFieldDef* TZelFieldDefs::PairOf(int32_t Id) const {
  for (int i = 0; i < TCollection::Count(); ++i) {
    auto& item = static_cast<TZelFieldDef&>(TCollection::Items(i));
    if (item.fieldDefId_ == Id) return &item;
  }
  return nullptr;
}

void TZelFieldDefs::DropOrphans() const {
  auto* self = const_cast<TZelFieldDefs*>(this);
  // Runs backwards so that a deletion does not skip the next item.
  for (int i = TCollection::Count() - 1; i >= 0; --i) {
    auto& item = static_cast<TZelFieldDef&>(TCollection::Items(i));
    if (!base_.FindItemID(item.fieldDefId_)) self->Delete(i);
  }
}

TZelFieldDef& TZelFieldDefs::GetFieldDef(int Index) const {
  // Index is the framework collection's index. The pair is found or created, and its type is
  // brought in line before it is returned.
  DropOrphans();
  const TFieldDef& def = base_.Items(Index);
  TZelFieldDef* pair = PairOf(def.ID());
  if (!pair) pair = &AddPaired(def.ID());
  pair->DataTypeZel();
  return *pair;
}

TZelFieldDef* TZelFieldDefs::Find(std::u16string_view Name) const {
  // Lookup goes by the framework collection's names.
  const int i = base_.IndexOf(Name);
  return i < 0 ? nullptr : &GetFieldDef(i);
}

TZelFieldDef& TZelFieldDefs::FieldByName(const String& Name) const {
  TZelFieldDef* def = Find(Name);
  if (!def) DatabaseErrorFmt(u"Field %s not found", {Name});
  return *def;
}

void TZelFieldDefs::MoveFieldDef(int Index, int NewIndex) { GetFieldDef(Index).SetIndex(NewIndex); }

TZelFieldDef& TZelFieldDefs::Add(const String& Name, uint8_t DataTypeZel, int Size) {
  return Add(Name, DataTypeZel, false, String(), Size);
}

TZelFieldDef& TZelFieldDefs::Add(const String& Name, uint8_t DataTypeZel, bool Required, int Size) {
  return Add(Name, DataTypeZel, Required, String(), Size);
}

TZelFieldDef& TZelFieldDefs::Add(const String& Name, uint8_t DataTypeZel, bool Required, const String& Collation,
                                 int Size) {
  TZelFieldDef* def = nullptr;
  InUpdate(this, [&] {
    def = &AddPaired(-1);
    try {
      def->SetName(Name);
      def->SetDataTypeZel(DataTypeZel);
      if (Size > 0) def->SetSize(Size);
      def->SetRequired(Required);
      // The collation goes into Spec only for text types.
      if (IsTextType(DataTypeZel)) def->Spec = Collation;
    } catch (...) {
      // A half-made item is deleted, and its destructor removes its framework definition too.
      Delete(def->TCollectionItem::Index());
      throw;
    }
  });
  return *def;
}

void TZelFieldDefs::ClearBoth() {
  // The framework's definitions without a pair yet count too.
  Clear();
  base_.Clear();
}

void TZelFieldDefs::Assign(const TPersistent& Source) {
  if (const auto* zel = dynamic_cast<const TZelFieldDefs*>(&Source)) {
    if (&zel->base_ == &base_) {
      // Clearing would free the source's own definitions: copy them first.
      TFieldDefs snapshotBase(nullptr);
      TZelFieldDefs snapshot(nullptr, snapshotBase);
      snapshot.Assign(*zel);
      Assign(snapshot);
      return;
    }
    InUpdate(this, [&] {
      ClearBoth();
      // Each source item yields a new pair with a new framework definition.
      for (int i = 0; i < zel->Count(); ++i) {
        const TZelFieldDef& from = zel->Items(i);
        TZelFieldDef& def = AddPaired(-1);
        def.SetDataTypeZel(from.DataTypeZel());
        def.Assign(from);
      }
    });
    return;
  }
  if (const auto* platform = dynamic_cast<const TFieldDefs*>(&Source)) {
    // The same self-copy guard, for the framework collection itself.
    if (platform == &base_) {
      TFieldDefs snapshot(nullptr);
      snapshot.Assign(base_);
      Assign(snapshot);
      return;
    }
    InUpdate(this, [&] {
      ClearBoth();
      for (int i = 0; i < platform->Count(); ++i) {
        const TFieldDef& from = platform->Items(i);
        TZelFieldDef& def = AddPaired(-1);
        // Each pair's type is derived from the framework type of its source item.
        def.SetDataTypeZel(ZelFieldTypeToDataType(from.DataType()));
        def.Assign(from);
      }
    });
    return;
  }
  TOwnedCollection::Assign(Source);
}

String ZelValueToLiteral(const Variant& Value, const TZelFieldDef& Def) {
  // Uses the definition's own type, precision and name.
  return ZelValueToLiteral(Value, Def.DataTypeZel(), Def.Precision(), Def.Name());
}

// ---- foreign keys and full-text indexes -----------------------------------------------------------

void TZelForeignKeyDef::Assign(const TPersistent& Source) {
  const auto* other = dynamic_cast<const TZelForeignKeyDef*>(&Source);
  if (!other) {
    // Any other source goes to the base named-item copy.
    TNamedItem::Assign(Source);
    return;
  }
  InUpdate(Collection(), [&] {
    SetName(other->Name());
    ParentTableName = other->ParentTableName;
    ParentFields = other->ParentFields;
    ChildFields = other->ChildFields;
    UpdateAction = other->UpdateAction;
    DeleteAction = other->DeleteAction;
  });
}

TZelForeignKeyDef& TZelForeignKeyDefs::Add(const String& ParentTableName, const String& ParentFields,
                                           const String& ChildFields, TZelForeignKeyAction UpdateAction,
                                           TZelForeignKeyAction DeleteAction) {
  // The new item comes from CreateItem as a TZelForeignKeyDef.
  TZelForeignKeyDef& def = Add();
  def.ParentTableName = ParentTableName;
  def.ParentFields = ParentFields;
  def.ChildFields = ChildFields;
  def.UpdateAction = UpdateAction;
  def.DeleteAction = DeleteAction;
  return def;
}

std::unique_ptr<TCollectionItem> TZelForeignKeyDefs::CreateItem() const {
  return std::make_unique<TZelForeignKeyDef>();
}

void TZelFulltextIndexDef::Assign(const TPersistent& Source) {
  const auto* other = dynamic_cast<const TZelFulltextIndexDef*>(&Source);
  if (!other) {
    TNamedItem::Assign(Source);
    return;
  }
  InUpdate(Collection(), [&] {
    SetName(other->Name());
    Fields = other->Fields;
    Separators = other->Separators;
    Dictionary = other->Dictionary;
    Options = other->Options;
    MinRelevance = other->MinRelevance;
  });
}

TZelFulltextIndexDef& TZelFulltextIndexDefs::Add(const String& Fields, const String& Dictionary,
                                                 TZelFulltextIndexOptions Options, int16_t MinRelevance) {
  TZelFulltextIndexDef& def = Add();
  def.Fields = Fields;
  def.Dictionary = Dictionary;
  def.Options = Options;
  def.MinRelevance = MinRelevance;
  return def;
}

void TZelFulltextIndexDefs::Update() {
  // Only a table component knows where its definitions come from.
  auto* table = dynamic_cast<TZelTable*>(DataSet());
  // Runs only once: after the first load SetUpdated blocks later calls, and a collection without a
  // table is never marked.
  if (Updated() || !table) return;
  table->UpdateIndexDefs();
  SetUpdated(true);
}

std::unique_ptr<TCollectionItem> TZelFulltextIndexDefs::CreateItem() const {
  return std::make_unique<TZelFulltextIndexDef>();
}
