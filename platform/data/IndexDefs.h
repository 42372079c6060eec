// Index definitions of a table: name, fields (";"-separated), descending
// fields, expression and options. A table data set fills them when asked
// (`TIndexDefs::Update` -> `TDataSet::UpdateIndexDefs`) and uses them to
// create and choose indexes.
#pragma once

#include "platform/data/Collections.h"
#include "platform/data/DataSetTypes.h"

class TIndexDef : public TNamedItem {
 public:
  TIndexDef() = default;

  const String& Fields() const { return fields_; }
  void SetFields(const String& value);
  const String& DescFields() const { return descFields_; }
  void SetDescFields(const String& value);
  const String& CaseInsFields() const { return caseInsFields_; }
  void SetCaseInsFields(const String& value);
  const String& Expression() const { return expression_; }
  void SetExpression(const String& value);
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions value);
  const String& Source() const { return source_; }
  void SetSource(const String& value) { source_ = value; }

  void Assign(const TPersistent& source) override;

 private:
  String fields_, descFields_, caseInsFields_, expression_, source_;
  TIndexOptions options_;
};

class TIndexDefs : public TDefCollection {
 public:
  explicit TIndexDefs(TDataSet* dataSet, TPersistent* owner = nullptr);

  TIndexDef& Items(int index) const { return static_cast<TIndexDef&>(TCollection::Items(index)); }
  TIndexDef& AddIndexDef();
  TIndexDef& Add(const String& name, const String& fields, TIndexOptions options);
  TIndexDef* Find(std::u16string_view name) const {
    return static_cast<TIndexDef*>(TDefCollection::Find(name));
  }
  // The first index whose fields begin with `fields` (";"-list, ignoring
  // case); an expression index never matches. Null when none.
  TIndexDef* GetIndexForFields(std::u16string_view fields, bool caseInsensitive) const;
  // The same, raising `EDatabaseError` "No index for fields 'X'" when none.
  TIndexDef& FindIndexForFields(std::u16string_view fields) const;
  // Reads the definitions from the data set unless they are up to date.
  void Update();

 protected:
  using TDefCollection::Update;  // the collection's per-item hook, beside Update() above
  std::unique_ptr<TCollectionItem> CreateItem() const override;
};
