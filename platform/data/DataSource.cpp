/*
 * Wires a data set to its data-aware links through a source. The data set calls the source's
 * DataEvent and UpdateState, and the source filters them by its enabled flag and the data set's
 * state before forwarding them to each link. Each link keeps a window into the data set's ring
 * (firstRecord_, bufferCount_), which MoveWindow refits after every scroll, refill or layout
 * change. Links turn events into virtual calls: TFieldDataLink binds one field by name, and
 * TMasterDataLink resolves key fields and drives a detail data set. Attach and detach always pass
 * through UpdateState, so links see the old data set go before a new one appears.
 */
#include "platform/data/DataSource.h"

#include <algorithm>

#include "platform/data/ListSnapshot.h"

// ===========================================================================
// TDataSource

TDataSource::~TDataSource() {
  // Detaching the data set first drops the state to dsInactive, so each link's ActiveChanged runs
  // while the source is still whole.
  SetDataSet(nullptr);
  // This loops over a TListSnapshot rather than links_ itself, because each SetDataSource(nullptr)
  // calls RemoveLink, which erases from links_.
  for (TDataLink* link : TListSnapshot<TDataLink>(links_)) link->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* value) {
  if (value == dataSet_) return;
  if (dataSet_) {
    // Free notification is registered alongside AddDataSource, so a destroyed data set reaches
    // Notification and is forgotten without being called.
    dataSet_->RemoveFreeNotification(this);
    dataSet_->RemoveDataSource(this);
    // The links let go of the old data set (and the fields they hold of it)
    // before the new one shows, even when both are in the same state.
    dataSet_ = nullptr;
    UpdateState();
  }
  dataSet_ = value;
  if (dataSet_) {
    dataSet_->FreeNotification(this);
    dataSet_->AddDataSource(this);
  }
  UpdateState();
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Only the removal of the current data set matters. Other components' notifications are only
  // passed to the base class.
  if (operation == opRemove && dataSet_ && component == dataSet_) DataSetDestroyed();
}

void TDataSource::DataSetDestroyed() {
  // The data set is going: forget it without calling back into it.
  if (!dataSet_) return;
  dataSet_ = nullptr;
  UpdateState();
}

void TDataSource::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  UpdateState();
}

void TDataSource::Edit() {
  // The call is dropped silently when AutoEdit is off, the state is not dsBrowse (already editing,
  // inactive or disabled), or there is no data set.
  if (autoEdit_ && state_ == dsBrowse && dataSet_) dataSet_->Edit();
}

bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
  const TDataSource* source = this;
  // The guard caps the walk at 1000 hops, so a cycle of sources that point at each other's data
  // sets ends with false instead of looping.
  for (int guard = 0; source && guard < 1000; ++guard) {
    TDataSet* ds = source->DataSet();
    if (!ds) return false;
    if (ds == dataSet) return true;
    source = ds->GetDataSource();
  }
  return false;
}

void TDataSource::UpdateState() {
  TDataSetState state = enabled_ && dataSet_ ? dataSet_->State() : dsInactive;
  // While the data set is opening, links still see it as inactive. They become active only once it
  // reports a real state.
  if (state == dsOpening) state = dsInactive;
  // An unchanged state sends nothing, so repeated deUpdateState events cost nothing.
  if (state == state_) return;
  state_ = state;
  // Links are updated before OnStateChange fires, so the handler already sees links in their new
  // active and editing state.
  ForEachStillListed(links_, [](TDataLink* link) { link->UpdateState(); });
  if (OnStateChange) OnStateChange(*this);
}

void TDataSource::DataEvent(TDataEvent event, TField* field, int distance) {
  // deUpdateState is handled even while inactive, because it is how an inactive source learns the
  // data set has opened.
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  // Every other event is dropped while the source shows dsInactive.
  if (state_ == dsInactive) return;
  ForEachStillListed(links_, [&](TDataLink* link) { link->DataEvent(event, field, distance); });
  switch (event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      // The field is passed only for deFieldChange. A deRecordChange that names a field still
      // gives OnDataChange null.
      if (OnDataChange) OnDataChange(*this, event == deFieldChange ? field : nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

void TDataSource::FieldsDestroying() {
  // There is no state check here, so links drop field pointers even while the source is disabled
  // or inactive.
  for (TDataLink* link : links_) link->FieldsDestroying();
}

void TDataSource::AddLink(TDataLink* link) {
  links_.push_back(link);
  // The data set recomputes its ring size from its links' buffer counts whenever a link is added
  // or removed.
  if (dataSet_) dataSet_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  if (dataSet_) dataSet_->UpdateBufferCount();
}

// ===========================================================================
// TDataLink

TDataLink::~TDataLink() {
  // source_ is nulled before RemoveLink and UpdateState is skipped, since ActiveChanged and the
  // other virtuals would only reach base versions now.
  if (source_) {
    // No notifications from a destructor: the derived part is gone.
    TDataSource* source = source_;
    source_ = nullptr;
    source->RemoveLink(this);
  }
}

void TDataLink::SetDataSource(TDataSource* value) {
  if (value == source_) return;
  if (source_) {
    source_->RemoveLink(this);
    // Let go of the old data set first, even when the new source shows
    // one in the same state.
    source_ = nullptr;
    // With source_ null, UpdateState makes the link inactive, so ActiveChanged runs for the old
    // data set before the new source is attached.
    UpdateState();
  }
  source_ = value;
  if (source_) source_->AddLink(this);
  UpdateState();
}

TDataSet* TDataLink::DataSet() const { return source_ ? source_->DataSet() : nullptr; }

void TDataLink::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  readOnly_ = value;
  UpdateState();
}

void TDataLink::SetBufferCount(int value) {
  // Zero or negative values become 1, so a window always has at least one row.
  value = std::max(value, 1);
  if (value == bufferCount_) return;
  bufferCount_ = value;
  TDataSet* ds = DataSet();
  if (ds) ds->UpdateBufferCount();
  if (active_) {
    // Refits the window to its new size around the active record.
    MoveWindow(0);
  }
}

int TDataLink::ActiveRecord() const {
  TDataSet* ds = DataSet();
  if (!active_ || !ds) return 0;
  return ds->ActiveRecord() - firstRecord_;
}

void TDataLink::SetActiveRecord(int value) {
  TDataSet* ds = DataSet();
  if (!active_ || !ds) return;
  int index = firstRecord_ + value;
  // A row outside the ring's filled buffers is ignored. For example, with 6 buffered records and
  // firstRecord_ 4, value 2 reaches index 6 and is rejected.
  if (index < 0 || index >= ds->BufferRecordCount()) return;
  ds->SetActiveRecordForLink(index);
}

int TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (!active_ || !ds) return 0;
  // Example: with 10 buffered records, firstRecord_ 7 and bufferCount_ 5, the result is clamp(3,
  // 0, 5) = 3 rows.
  return std::clamp(ds->BufferRecordCount() - firstRecord_, 0, bufferCount_);
}

bool TDataLink::Bof() const {
  TDataSet* ds = DataSet();
  // An inactive link reports both Bof and Eof, so a control sees an empty data set.
  return !active_ || !ds || ds->Bof();
}

bool TDataLink::Eof() const {
  TDataSet* ds = DataSet();
  return !active_ || !ds || ds->Eof();
}

bool TDataLink::Edit() {
  if (!readOnly_ && source_) source_->Edit();
  // editing_ changes only through UpdateState, so the result is true only if the state change
  // already reached this link.
  return editing_;
}

void TDataLink::UpdateRecord() {
  // updating_ blocks re-entry and, in DataEvent, suppresses RecordChanged for fields written
  // during UpdateData.
  if (updating_) return;
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    // The flag is cleared before rethrowing, so a failed post does not leave the link deaf to
    // later updates.
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::ResetWindow() {
  // This starts from ring index 0, not the old window, when the link becomes active.
  firstRecord_ = 0;
  MoveWindow(0);
}

int TDataLink::MoveWindow(int ringShift) {
  TDataSet* ds = DataSet();
  if (!ds) return 0;
  // Keep showing the same records as far as possible...
  int keep = firstRecord_ - ringShift;
  // keep is where the old first row now sits after the ring moved by ringShift records.
  int first = keep;
  int active = ds->ActiveRecord();
  int count = ds->BufferRecordCount();
  // ...with the active record inside the window...
  if (active < first) first = active;
  if (active >= first + bufferCount_) first = active - bufferCount_ + 1;
  // ...and the window as full as the ring allows.
  if (first + bufferCount_ > count) first = std::max(0, count - bufferCount_);
  if (first < 0) first = 0;
  firstRecord_ = first;
  // Returns how far the window moved relative to the records it showed. Example: firstRecord_ 4,
  // ringShift 2, so keep is 2. With active record 8 and 5 rows, first becomes 4, and with 10
  // records it stays, so the result is 2.
  return first - keep;
}

void TDataLink::UpdateState() {
  bool active = source_ && source_->State() != dsInactive;
  if (active != active_) {
    active_ = active;
    // The window is reset before ActiveChanged, so the override sees a valid RecordCount and
    // ActiveRecord.
    if (active_) ResetWindow();
    ActiveChanged();
  }
  // A read-only or inactive link never reports editing, whatever the data set's state.
  bool editing = active_ && !readOnly_ &&
                 (source_->State() == dsEdit || source_->State() == dsInsert ||
                  source_->State() == dsSetKey);
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

void TDataLink::DataEvent(TDataEvent event, TField* field, int distance) {
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(field);
      break;
    case deDataSetChange:
      MoveWindow(0);
      DataSetChanged();
      break;
    case deDataSetScroll:
      // The override receives the window's actual movement, not the ring's raw scroll distance.
      DataSetScrolled(MoveWindow(distance));
      break;
    case deLayoutChange:
    case deFieldListChange:
      MoveWindow(0);
      LayoutChanged();
      break;
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(field);
      break;
    default:
      break;
  }
}

// ===========================================================================
// TFieldDataLink

void TFieldDataLink::SetFieldName(const String& value) {
  if (value == fieldName_) return;
  fieldName_ = value;
  UpdateField();
}

bool TFieldDataLink::CanModify() const { return !ReadOnly() && field_ && field_->CanModify(); }

void TFieldDataLink::Reset() { RecordChanged(nullptr); }

void TFieldDataLink::UpdateField() {
  // The field is looked up only while active. An inactive link, or one without a data set, binds
  // null.
  TField* found = Active() && DataSet() ? DataSet()->FindField(fieldName_) : nullptr;
  field_ = found;
  // Rebinding discards any pending user change and asks the control to redisplay.
  modified_ = false;
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange();
}

void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

void TFieldDataLink::RecordChanged(TField* field) {
  // Null means the whole record changed. A change to another field is ignored, so the control
  // keeps its pending text.
  if (field && field != field_) return;
  modified_ = false;
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::UpdateData() {
  // OnUpdateData runs only after Modified was called. modified_ is cleared even when there is no
  // field or no callback.
  if (!modified_) return;
  if (field_ && OnUpdateData) OnUpdateData();
  modified_ = false;
}

// ===========================================================================
// TMasterDataLink

void TMasterDataLink::SetFieldNames(const String& value) {
  if (value == fieldNames_) return;
  fieldNames_ = value;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // Fields are always re-resolved from scratch, so a FieldNames or layout change never leaves
  // stale pointers.
  fields_.clear();
  if (Active() && DataSet()) {
    fields_ = DataSet()->GetFieldList(fieldNames_);
  }
  // No callback fires while the detail data set is missing or inactive.
  if (!detail_ || !detail_->Active()) return;
  if (Active() && !fields_.empty()) {
    if (OnMasterChange) OnMasterChange();
  } else {
    // This also fires when the master is active but FieldNames resolves to no fields.
    if (OnMasterDisable) OnMasterDisable();
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (detail_ && detail_->Active()) detail_->CheckBrowseMode();
}

void TMasterDataLink::LayoutChanged() { ActiveChanged(); }

void TMasterDataLink::RecordChanged(TField* field) {
  // Key entry in the master (dsSetKey) must not move the detail.
  if (!DataSource() || DataSource()->State() == dsSetKey) return;
  if (!detail_ || !detail_->Active() || fields_.empty()) return;
  // A single-field change reaches the detail only if it is one of the link fields. Null (the whole
  // record) always passes.
  if (field && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  if (OnMasterChange) OnMasterChange();
}
