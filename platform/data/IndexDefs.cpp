/*
 * Stores index descriptions and finds one that can serve a field list. Every setter and Assign end
 * with Changed(false), so each edit is reported once. TIndexDefs makes its items through
 * CreateItem, adds named ones, and fills itself from its data set on demand.
 */
#include "platform/data/IndexDefs.h"

#include "platform/data/DataSet.h"
#include "platform/data/DataText.h"

void TIndexDef::SetFields(const String& value) {
  fields_ = value;
  Changed(false);
}

void TIndexDef::SetDescFields(const String& value) {
  descFields_ = value;
  Changed(false);
}

void TIndexDef::SetCaseInsFields(const String& value) {
  caseInsFields_ = value;
  Changed(false);
}

void TIndexDef::SetExpression(const String& value) {
  expression_ = value;
  Changed(false);
}

void TIndexDef::SetOptions(TIndexOptions value) {
  options_ = value;
  Changed(false);
}

// A source of another kind goes to the base class; a TIndexDef source has its fields copied
// directly, so Changed fires once rather than once per setter.
void TIndexDef::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TIndexDef*>(&source);
  if (!other) {
    TNamedItem::Assign(source);
    return;
  }
  SetName(other->Name());
  fields_ = other->fields_;
  descFields_ = other->descFields_;
  caseInsFields_ = other->caseInsFields_;
  expression_ = other->expression_;
  source_ = other->source_;
  options_ = other->options_;
  Changed(false);
}

// Without an owner, the data set owns the collection.
TIndexDefs::TIndexDefs(TDataSet* dataSet, TPersistent* owner)
    : TDefCollection(dataSet, owner ? owner : dataSet) {}

std::unique_ptr<TCollectionItem> TIndexDefs::CreateItem() const {
  return std::make_unique<TIndexDef>();
}

TIndexDef& TIndexDefs::AddIndexDef() { return static_cast<TIndexDef&>(TCollection::Add()); }

TIndexDef& TIndexDefs::Add(const String& name, const String& fields, TIndexOptions options) {
  TIndexDef& def = AddIndexDef();
  // If the item refuses the name, the new item is deleted before the exception goes on, so a
  // failed Add leaves the count unchanged.
  try {
    def.SetName(name);
  } catch (...) {
    Delete(def.Index());
    throw;
  }
  // For an expression index the text is stored as an expression, not as a field list.
  if (options.Contains(ixExpression))
    def.SetExpression(fields);
  else
    def.SetFields(fields);
  def.SetOptions(options);
  return def;
}

TIndexDef* TIndexDefs::GetIndexForFields(std::u16string_view fields, bool caseInsensitive) const {
  std::vector<String> wanted = data::SplitFieldNames(fields);
  if (wanted.empty()) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    TIndexDef& def = Items(i);
    if (def.Options().Contains(ixExpression)) continue;
    if (caseInsensitive != def.Options().Contains(ixCaseInsensitive)) continue;
    std::vector<String> have = data::SplitFieldNames(def.Fields());
    // This is a prefix match: the wanted "A;B" matches an index on "a;b;c" but not an index on "A"
    // alone.
    if (have.size() < wanted.size()) continue;
    bool match = true;
    for (size_t k = 0; k < wanted.size() && match; ++k) match = data::SameText(have[k], wanted[k]);
    if (match) return &def;
  }
  return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(std::u16string_view fields) const {
  TIndexDef* def = GetIndexForFields(fields, false);
  // Indexes without ixCaseInsensitive are tried first; a case-insensitive one is used only when
  // none of those fits.
  if (!def) def = GetIndexForFields(fields, true);
  if (!def) DatabaseError(os::Format(u"No index for fields '%s'", fields));
  return *def;
}

void TIndexDefs::Update() {
  // While Updated is set, or when there is no data set, nothing is read again. The flag is set
  // only after UpdateIndexDefs returns, so a call that throws leaves it clear.
  if (Updated() || !DataSet()) return;
  DataSet()->UpdateIndexDefs();
  SetUpdated(true);
}
