// Data sources and data links: how controls (and detail data sets) follow a
// data set.
//
// A `TDataSource` stands between one data set and any number of
// `TDataLink`s. The data set tells its sources every change
// (`TDataSet::DataEvent`); a source passes it on to its links while it is
// enabled and its data set is active, and a link turns it into calls of its
// virtual methods. Each change reaches each link exactly once:
//
//   state change (open, close, edit, insert, post, cancel ...)
//       -> ActiveChanged when the link becomes active or inactive,
//          EditingChanged when editing starts or ends
//   a field was written           -> RecordChanged(field)
//   Edit (the whole record)       -> RecordChanged(nullptr)
//   the ring was refilled         -> DataSetChanged
//   the data set scrolled         -> DataSetScrolled(distance)
//   fields added, removed, moved  -> LayoutChanged
//   before a post                 -> UpdateData (write your pending value)
//   leaving edit mode             -> CheckBrowseMode
//   a field asked for the focus   -> FocusControl(field)
//
// By default DataSetScrolled and LayoutChanged call DataSetChanged, which
// calls RecordChanged(nullptr).
//
// A link sees a window of the data set's ring: `BufferCount` rows (a grid
// sets its visible rows; the data set keeps the widest window asked for) of
// which `RecordCount` hold records and `ActiveRecord` is the current one.
// To paint row i, a control sets `ActiveRecord(i)`, reads the fields and sets
// it back; nothing is fetched or announced meanwhile.
//
// Lifetime: a source is a component (owned by a form or data module, or held
// by std::unique_ptr without an owner). It registers with its data set's
// free notification and forgets the data set when that is destroyed, so its
// links go inactive and never reach a data set that is gone; links and
// sources unhook from each other when either goes first.
#pragma once

#include <functional>
#include <vector>

#include "platform/data/DataSet.h"

class TDataLink;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr) : TComponent(owner) {}
  TDataSource(TComponent* owner, TDataSet* dataSet) : TComponent(owner) { SetDataSet(dataSet); }
  // A data set is a component too: `TDataSource(table)` would make the table
  // the source's owner. Say TDataSource(owner, table) (owner may be null).
  explicit TDataSource(TDataSet* dataSet) = delete;
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* value);
  // A disabled source tells its links nothing and shows them inactive.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // Whether a control may put the data set into edit mode by itself.
  bool AutoEdit() const { return autoEdit_; }
  void SetAutoEdit(bool value) { autoEdit_ = value; }
  // The data set's state as the links see it (dsInactive when disabled or
  // without an active data set).
  TDataSetState State() const { return state_; }
  // Puts a browsing data set into edit mode when AutoEdit allows.
  void Edit();
  // Whether this source's data set, or a master data set up its chain of
  // data sources, is `dataSet`.
  bool IsLinkedTo(const TDataSet* dataSet) const;

  int LinkCount() const { return int(links_.size()); }

  // Any change of the data or the current record (field: the written field
  // for a field change, else null).
  std::function<void(TDataSource&, TField*)> OnDataChange;
  std::function<void(TDataSource&)> OnStateChange;
  // Before a post: controls write their values.
  std::function<void(TDataSource&)> OnUpdateData;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, TField* field, int distance);
  void UpdateState();
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);
  void DataSetDestroyed();
  void FieldsDestroying();

  TDataSet* dataSet_ = nullptr;
  std::vector<TDataLink*> links_;
  bool enabled_ = true;
  bool autoEdit_ = true;
  TDataSetState state_ = dsInactive;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* value);
  TDataSet* DataSet() const;
  // The source is enabled and its data set active.
  bool Active() const { return active_; }
  // The data set is in dsEdit, dsInsert or dsSetKey.
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);

  int BufferCount() const { return bufferCount_; }
  void SetBufferCount(int value);
  // The current record's row in the link's window.
  int ActiveRecord() const;
  // Makes row `value` the data set's active record, for painting only.
  void SetActiveRecord(int value);
  // Rows of the window that hold records.
  int RecordCount() const;
  bool Bof() const;
  bool Eof() const;

  // Puts the data set into edit mode (through the source's AutoEdit rule)
  // unless the link is read-only; answers `Editing()`.
  bool Edit();
  // Runs UpdateData (never twice at once).
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  // `distance`: rows the link's window moved (positive: towards later records).
  virtual void DataSetScrolled(int distance) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* field) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* field) {}
  virtual void UpdateData() {}
  // The data set is about to free its fields. Sent even while its controls
  // are disabled, so no link keeps a field pointer past this: links drop
  // their fields here and find the new ones at the next layout change.
  virtual void FieldsDestroying() {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent event, TField* field, int distance);
  void UpdateState();
  void ResetWindow();
  int MoveWindow(int ringShift);

  TDataSource* source_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool readOnly_ = false;
  bool updating_ = false;
  int bufferCount_ = 1;
  int firstRecord_ = 0;  // ring index of the window's first row
};

// The link of a control that shows and edits one field (an edit, a memo, a
// label of a data-aware form). It finds the field by name whenever the data
// set opens or its fields change, and turns the link's notifications into
// four callbacks:
//   OnDataChange     show the field's value again (the record moved, the
//                    field changed, the data set opened or closed)
//   OnEditingChange  the data set entered or left edit mode
//   OnUpdateData     write the control's text into the field now (before a
//                    post), called only when the control said it changed it
//   OnActiveChange   the data set opened or closed
// A control calls `Edit` before the user's first keystroke changes anything
// (false: the key must be refused), `Modified` after it, and `Reset` to throw
// the user's change away (Esc).
class TFieldDataLink : public TDataLink {
 public:
  const String& FieldName() const { return fieldName_; }
  void SetFieldName(const String& value);
  // The bound field; null while inactive or when the name is not found.
  // Edit mode for the control's field: refused (false, no exception) when
  // the field or its data set cannot be changed, as a control just ignores
  // the key then.
  bool Edit() { return CanModify() && TDataLink::Edit(); }
  TField* Field() const { return field_; }
  // The field exists and may be written now (link, field and data set).
  bool CanModify() const;
  bool IsModified() const { return modified_; }
  void Modified() { modified_ = true; }
  void Reset();

  std::function<void()> OnDataChange;
  std::function<void()> OnEditingChange;
  std::function<void()> OnUpdateData;
  std::function<void()> OnActiveChange;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;
  void FieldsDestroying() override { field_ = nullptr; }

 private:
  void UpdateField();
  String fieldName_;
  TField* field_ = nullptr;
  bool modified_ = false;
};

// A link owned by a data set that follows a master (a detail table, a query
// with a data source). `DetailDataSet` names that data set.
class TDetailDataLink : public TDataLink {
 public:
  TDataSet* DetailDataSet() const { return GetDetailDataSet(); }

 protected:
  virtual TDataSet* GetDetailDataSet() const { return nullptr; }
};

// The link of a detail data set to its master: it resolves `FieldNames` in
// the master and calls OnMasterChange when the master moves or one of those
// fields changes, OnMasterDisable when the master goes away. Both fire only
// while the detail data set is active.
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}

  const String& FieldNames() const { return fieldNames_; }
  // A change re-resolves the fields (as if the link became active again).
  void SetFieldNames(const String& value);
  const std::vector<TField*>& Fields() const { return fields_; }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  TDataSet* GetDetailDataSet() const override { return detail_; }
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void FieldsDestroying() override { fields_.clear(); }

 private:
  TDataSet* detail_;
  String fieldNames_;
  std::vector<TField*> fields_;
};
