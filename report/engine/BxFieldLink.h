// The data binding of the data-bound printables that print a field of the
// current record (rich text, pictures): the data set, kept with a
// destruction notice so a data set freed first is forgotten, the field's
// name, and the field itself, looked up when a run prepares the control.
// A data set's default field objects die when it closes and come back new
// when it opens (a query the run reopens with new parameters): such a field
// is fetched again by its number whenever it is asked for.
#pragma once

#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"

namespace bx {

class TBxFieldLink {
 public:
  // `owner` is the control: it receives the data set's destruction notice
  // and passes it on to `Forget`.
  explicit TBxFieldLink(TComponent& owner) : owner_(owner) {}

  TDataSet* DataSet() const { return data_set_; }
  void SetDataSet(TDataSet* value) {
    if (value == data_set_) return;
    if (data_set_) data_set_->RemoveFreeNotification(&owner_);
    data_set_ = value;
    field_ = nullptr;
    if (data_set_) data_set_->FreeNotification(&owner_);
  }
  const String& DataField() const { return data_field_; }
  void SetDataField(const String& value) {
    data_field_ = value;
    field_ = nullptr;
  }
  // The bound field during a run, else null.
  TField* Field() const {
    if (!field_ || !default_field_) return field_;
    return data_set_ && field_no_ >= 0 && field_no_ < data_set_->FieldCount() ? &data_set_->Fields(field_no_)
                                                                              : nullptr;
  }
  // Without a data set there is no field.
  TField* Lookup() {
    field_ = data_set_ ? data_set_->FindField(data_field_) : nullptr;
    field_no_ = field_ ? field_->Index() : -1;
    default_field_ = field_ && data_set_->DefaultFields();
    return field_;
  }
  void Drop() { field_ = nullptr; }
  // The field's display label, or `fallback` when it has none to find.
  String Label(const String& fallback) const {
    TField* field = field_ ? Field() : data_set_ ? data_set_->FindField(data_field_) : nullptr;
    return field ? field->DisplayLabel() : fallback;
  }
  // A data set that goes away takes its field with it.
  void Forget(TComponent* component) {
    if (component != data_set_ || !data_set_) return;
    data_set_ = nullptr;
    field_ = nullptr;
  }

 private:
  TComponent& owner_;
  TDataSet* data_set_ = nullptr;
  String data_field_;
  // Only a mark while the data set uses default fields: `Field` then
  // answers the field at `field_no_`.
  TField* field_ = nullptr;
  int field_no_ = -1;
  bool default_field_ = false;
};

}  // namespace bx
