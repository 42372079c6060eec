#include "platform/data/DataSet.h"

#include <algorithm>
#include <cstring>

#include "platform/data/DataSource.h"
#include "platform/data/DataText.h"
#include "platform/data/ListSnapshot.h"

namespace {

bool IsEditState(TDataSetState s) { return s == dsEdit || s == dsInsert; }


// Field types that may stand for one another when a field is bound to a
// definition.
bool CompatibleTypes(TFieldType field, TFieldType def) {
  if (field == def) return true;
  auto group = [](TFieldType t) {
    switch (t) {
      case ftString:
      case ftFixedChar: return 1;
      case ftWideString:
      case ftFixedWideChar: return 2;
      case ftMemo:
      case ftFmtMemo: return 3;
      case ftBlob:
      case ftTypedBinary: return 4;
      case ftDateTime:
      case ftTimeStamp: return 5;
      default: return 100 + int(t);
    }
  };
  return group(field) == group(def);
}

// Types whose native form is as long as the field's size says.
bool HasSizedNativeForm(TFieldType t) {
  switch (t) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftBytes:
    case ftVarBytes:
    case ftGuid: return true;
    default: return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TDataSet::TDataSet(TComponent* owner)
    : TComponent(owner),
      fieldDefs_(std::make_unique<TFieldDefs>(this)),
      constraints_(std::make_unique<TCheckConstraints>(this)) {}

TDataSet::~TDataSet() {
  // Derived classes close in their own destructors (their virtuals are gone
  // here); this is the last line of defence for the ring's memory only.
  if (!buffers_.empty()) {
    // FreeRecordBuffer is pure virtual at this point: the derived class must
    // have closed. Dropping the pointers is all that is safe.
    buffers_.clear();
  }
  // Sources, lookup fields and connections forget this data set while it is
  // still one; the sources' links go inactive with them.
  RemoveFreeNotifications();
  // A source can still be on the list when its notification was removed for
  // another role the two have (RemoveFreeNotification stops both ways): it
  // must forget this data set all the same.
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) source->DataSetDestroyed();
  fields_.clear();
  blobFieldsListed_ = 0;
}

void TDataSet::Error(const String& message) const { DatabaseError(message, Name()); }

// ---------------------------------------------------------------------------
// Open and close

void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    DoBeforeOpen();
    state_ = dsOpening;
    defaultFields_ = fields_.empty();
    try {
      OpenCursor(false);
      AllocateBuffers(std::max(bufferCount_, 1));
      state_ = dsBrowse;
      ClearBuffers();
      InternalFirst();
      GetNextRecords();
      bof_ = true;
      eof_ = recordCount_ == 0;
    } catch (...) {
      state_ = dsInactive;
      try {
        CloseCursor();
      } catch (...) {
        // The open's own failure is the one to report.
      }
      defaultFields_ = false;
      throw;
    }
    modified_ = false;
    ClearBlobModified();
    DataEvent(deUpdateState);
    DoAfterOpen();
    DoAfterScroll();
  } else {
    if (!Destroying()) DoBeforeClose();
    SetState(dsInactive);
    CloseCursor();
    // The default fields went with the cursor; fields added from now on are
    // the caller's (an information query closes the cursor as well).
    defaultFields_ = false;
    if (!Destroying()) DoAfterClose();
  }
}

void TDataSet::OpenCursor(bool infoQuery) {
  if (infoQuery)
    InternalInitFieldDefs();
  else
    InternalOpen();
}

void TDataSet::CloseCursor() {
  FreeBuffers();
  InternalClose();
}

void TDataSet::InternalHandleException() { os::HandleCurrentException(); }

void TDataSet::CloseOnDestroy() {
  // A data set being destroyed closes without its close events: a handler
  // could veto (EAbort) or touch an object half gone, and the buffers and
  // the cursor must be freed whatever it does.
  SetDestroying();
  try {
    Close();
  } catch (...) {
    InternalHandleException();
  }
}

void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  // An information query: open the cursor only to read the definitions.
  try {
    OpenCursor(true);
  } catch (...) {
    try {
      CloseCursor();
    } catch (...) {
    }
    throw;
  }
  CloseCursor();
}

// ---------------------------------------------------------------------------
// The ring

void TDataSet::AllocateBuffers(int count) {
  FreeBuffers();
  bufferCount_ = count;
  buffers_.reserve(size_t(count) + 1);
  for (int i = 0; i <= count; ++i) buffers_.push_back(AllocRecordBuffer());
  ClearBuffers();
}

void TDataSet::FreeBuffers() {
  for (auto& buffer : buffers_)
    if (buffer) FreeRecordBuffer(buffer);
  buffers_.clear();
  calcBuffer_ = nullptr;
  ClearBuffers();
}

void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

TRecordBuffer TDataSet::Buffers(int index) const {
  if (index < 0 || index >= int(buffers_.size()))
    throw EListError(os::Format(u"Buffer index out of bounds (%d)", index));
  return buffers_[size_t(index)];
}

TRecordBuffer TDataSet::TempBuffer() const {
  return buffers_.empty() ? nullptr : buffers_[size_t(bufferCount_)];
}

void TDataSet::SetBufferCount(int value) {
  value = std::max(value, 1);
  if (value == bufferCount_) return;
  if (buffers_.empty()) {
    bufferCount_ = value;
    return;
  }
  if (value > bufferCount_) {
    // New buffers go in before the spare; then fill them, forwards first.
    int add = value - bufferCount_;
    for (int i = 0; i < add; ++i)
      buffers_.insert(buffers_.begin() + bufferCount_, AllocRecordBuffer());
    bufferCount_ = value;
    // While a record is edited the cursor belongs to the edit: the new
    // buffers are filled at the next refill instead.
    if (recordCount_ > 0 && state_ == dsBrowse) {
      GetNextRecords();
      GetPriorRecords();  // keeps the active record on its record
    }
  } else {
    // Drop rows in front of the active record first, then from the end.
    int drop = bufferCount_ - value;
    int front = std::max(0, activeRecord_ - (value - 1));
    front = std::min(front, drop);
    for (int i = 0; i < front; ++i) {
      FreeRecordBuffer(buffers_[0]);
      buffers_.erase(buffers_.begin());
    }
    activeRecord_ -= front;
    recordCount_ = std::max(0, recordCount_ - front);
    if (currentRecord_ >= 0) currentRecord_ = currentRecord_ >= front ? currentRecord_ - front : -1;
    for (int i = front; i < drop; ++i) {
      // Remove the buffer just before the spare.
      size_t at = buffers_.size() - 2;
      FreeRecordBuffer(buffers_[at]);
      buffers_.erase(buffers_.begin() + long(at));
    }
    bufferCount_ = value;
    if (recordCount_ > value) recordCount_ = value;
    if (currentRecord_ >= recordCount_) currentRecord_ = -1;
  }
  if (Active()) DataEvent(deDataSetChange);
}

void TDataSet::UpdateBufferCount() {
  int wanted = 1;
  for (TDataSource* source : dataSources_)
    for (TDataLink* link : source->links_) wanted = std::max(wanted, link->BufferCount());
  SetBufferCount(wanted);
}

void TDataSet::SetCurrentRecord(int index) {
  if (currentRecord_ == index || index < 0 || index >= recordCount_) return;
  TRecordBuffer buffer = buffers_[size_t(index)];
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

bool TDataSet::GetNextRecord() {
  if (recordCount_ > 0) SetCurrentRecord(recordCount_ - 1);
  // Slot recordCount_ is free (or the spare when the ring is full).
  TRecordBuffer buffer = buffers_[size_t(recordCount_)];
  if (GetRecord(buffer, gmNext, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else if (recordCount_ < bufferCount_) {
    ++recordCount_;
  } else {
    // Full: the first buffer becomes the spare.
    std::rotate(buffers_.begin(), buffers_.begin() + 1, buffers_.end());
    if (activeRecord_ > 0) --activeRecord_;
  }
  currentRecord_ = recordCount_ - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  TRecordBuffer buffer = buffers_[size_t(recordCount_)];
  if (GetRecord(buffer, gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  // The new buffer goes to the front; when full, the last one becomes the spare.
  std::rotate(buffers_.begin(), buffers_.begin() + recordCount_,
              buffers_.begin() + recordCount_ + 1);
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else {
    if (recordCount_ < bufferCount_) ++recordCount_;
    if (activeRecord_ < recordCount_ - 1) ++activeRecord_;
  }
  currentRecord_ = 0;
  return true;
}

int TDataSet::GetNextRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++n;
  return n;
}

void TDataSet::Resync(TResyncMode mode) {
  CheckActive();
  int wantBefore = mode.Contains(rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
  TRecordBuffer buffer = buffers_[size_t(recordCount_)];
  if (mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(buffer, gmCurrent, true) != grOK) Error(data::msg::kRecordNotFound);
  } else if (GetRecord(buffer, gmCurrent, false) != grOK &&
             GetRecord(buffer, gmNext, false) != grOK &&
             GetRecord(buffer, gmPrior, false) != grOK) {
    ClearBuffers();
    RefillDone();
    return;
  }
  std::swap(buffers_[0], buffers_[size_t(recordCount_)]);
  ActivateBuffers();
  int before = 0;
  while (before < wantBefore && recordCount_ < bufferCount_ && GetPriorRecord()) ++before;
  // (GetPriorRecord keeps activeRecord_ on the cursor's record: it is `before` now.)
  GetNextRecords();
  // Near the end the window is filled from the front instead; each record
  // put in front moves the active record down with its record.
  GetPriorRecords();
  RefillDone();
}

void TDataSet::RefillDone() {
  if (quietRefill_)
    refillPending_ = true;
  else
    DataEvent(deDataSetChange);
}

// ---------------------------------------------------------------------------
// Navigation

void TDataSet::First() {
  TMoveNotice notice(*this);
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    DataEvent(deDataSetChange);
    throw;
  }
  bof_ = true;
  eof_ = recordCount_ == 0;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

void TDataSet::Last() {
  TMoveNotice notice(*this);
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange);
    throw;
  }
  activeRecord_ = std::max(recordCount_ - 1, 0);
  eof_ = true;
  bof_ = recordCount_ == 0;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  TMoveNotice notice(*this);
  int moved = 0;
  DoBeforeScroll();
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    int shift = 0;
    while (distance > 0) {
      if (activeRecord_ < recordCount_ - 1) {
        ++activeRecord_;
      } else {
        bool full = recordCount_ == bufferCount_;
        if (!GetNextRecord()) {
          eof_ = true;
          break;
        }
        if (full) ++shift;
        activeRecord_ = recordCount_ - 1;
      }
      --distance;
      ++moved;
    }
    while (distance < 0) {
      if (activeRecord_ > 0) {
        --activeRecord_;
      } else {
        if (!GetPriorRecord()) {
          bof_ = true;
          break;
        }
        --shift;
        activeRecord_ = 0;
      }
      ++distance;
      --moved;
    }
    // After a pending edit was posted the ring was refilled: the links
    // take the whole ring once instead of a scroll.
    if (refillPending_)
      DataEvent(deDataSetChange);
    else
      DataEvent(deDataSetScroll, nullptr, shift);
  }
  DoAfterScroll();
  return moved;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
}

// ---------------------------------------------------------------------------
// Bookmarks

TBookmark TDataSet::GetBookmark() {
  if (!Active() || recordCount_ == 0 || bookmarkSize_ <= 0) return {};
  TRecordBuffer buffer = ActiveBuffer();
  if (GetBookmarkFlag(buffer) != bfCurrent) return {};
  TBookmark bm(static_cast<size_t>(bookmarkSize_));
  GetBookmarkData(buffer, bm.data());
  return bm;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  TMoveNotice notice(*this);
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  return a < b ? -1 : (b < a ? 1 : 0);
}

void TDataSet::SetRecNo(int) {}

bool TDataSet::IsSequenced() { return false; }

// ---------------------------------------------------------------------------
// Editing

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::BeginInsertAppend(bool append, bool internalInsert) {
  TMoveNotice notice(*this);
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
  if (!append) {
    // A fresh buffer goes in at the active record; when the ring is full its
    // last buffer becomes the spare, and comes back if anything fails.
    const int oldCount = recordCount_, oldActive = activeRecord_, oldCurrent = currentRecord_;
    const bool oldBof = bof_, oldEof = eof_;
    const bool wasEmpty = recordCount_ == 0;
    const int at = wasEmpty ? 0 : activeRecord_;
    TBookmark before;
    if (!wasEmpty) {
      before.resize(size_t(std::max(bookmarkSize_, 0)));
      if (!before.empty()) GetBookmarkData(buffers_[size_t(at)], before.data());
    }
    TRecordBuffer buffer = buffers_[size_t(recordCount_)];
    std::rotate(buffers_.begin() + at, buffers_.begin() + recordCount_,
                buffers_.begin() + recordCount_ + 1);
    if (recordCount_ < bufferCount_) ++recordCount_;
    activeRecord_ = at;
    if (currentRecord_ >= at) currentRecord_ = currentRecord_ + 1 < recordCount_ ? currentRecord_ + 1 : -1;
    bof_ = false;
    eof_ = false;
    try {
      InitRecord(buffer);
      if (wasEmpty)
        SetBookmarkFlag(buffer, bfBOF);
      else if (!before.empty())
        SetBookmarkData(buffer, before.data());
      if (internalInsert) InternalInsert();
    } catch (...) {
      std::rotate(buffers_.begin() + at, buffers_.begin() + at + 1, buffers_.begin() + oldCount + 1);
      recordCount_ = oldCount;
      activeRecord_ = oldActive;
      currentRecord_ = oldCurrent;
      bof_ = oldBof;
      eof_ = oldEof;
      throw;
    }
  } else {
    ClearBuffers();
    try {
      TRecordBuffer buffer = buffers_[0];
      InitRecord(buffer);
      SetBookmarkFlag(buffer, bfEOF);
      recordCount_ = 1;
      activeRecord_ = 0;
      currentRecord_ = -1;
      bof_ = false;
      eof_ = true;
      GetPriorRecords();
      activeRecord_ = recordCount_ - 1;
      if (internalInsert) InternalInsert();
    } catch (...) {
      // The ring no longer shows what it showed: read it again.
      ClearBuffers();
      try {
        Resync({});
      } catch (...) {
      }
      throw;
    }
  }
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    try {
      if (internalInsert) InternalCancel();
    } catch (...) {
    }
    SetState(dsBrowse);
    Resync({});
    throw;
  }
  // Defaults set by OnNewRecord are not the user's changes.
  modified_ = false;
  DataEvent(deDataSetChange);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Insert() { BeginInsertAppend(false, true); }

void TDataSet::Append() { BeginInsertAppend(true, true); }

void TDataSet::Edit() {
  if (IsEditState(state_)) return;
  if (Active() && recordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  UpdateCursorPos();
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange);
  DoAfterEdit();
}

void TDataSet::UpdateRecord() {
  CheckActive();
  if (!IsEditState(state_) && state_ != dsSetKey) Error(data::msg::kNotEditing);
  DataEvent(deUpdateRecord);
}

void TDataSet::Post() {
  UpdateRecord();
  if (!IsEditState(state_)) return;
  DataEvent(deCheckBrowseMode);
  PostRecord();
}

void TDataSet::PostRecord() {
  DoBeforePost();
  CheckRequiredFields();
  UpdateCursorPos();
  CheckOperation([this] { InternalPost(); }, OnPostError);
  SetState(dsBrowse);
  Resync({});
  DoAfterPost();
}

void TDataSet::Cancel() {
  if (!IsEditState(state_)) return;
  DataEvent(deCheckBrowseMode);
  CancelRecord();
}

void TDataSet::CancelRecord() {
  DoBeforeCancel();
  const bool wasInsert = state_ == dsInsert;
  if (wasInsert) DoBeforeScroll();
  UpdateCursorPos();
  if (!addingRecord_) InternalCancel();
  SetState(dsBrowse);
  Resync({});
  DoAfterCancel();
  if (wasInsert) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) Error(data::msg::kDataSetEmpty);
  CheckCanModify();
  DataEvent(deCheckBrowseMode);
  DoBeforeDelete();
  DoBeforeScroll();
  UpdateCursorPos();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  SetState(dsBrowse);
  Resync({});
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::AddRecordValues(const std::vector<Variant>& values, bool append) {
  // The values go into a fresh buffer in the insert state, as for Insert,
  // but the record reaches the data set whole through InternalAddRecord.
  BeginInsertAppend(append, false);
  addingRecord_ = true;
  try {
    int n = std::min<int>(int(values.size()), FieldCount());
    for (int i = 0; i < n; ++i)
      if (!values[size_t(i)].IsEmpty()) fields_[size_t(i)]->SetAsVariant(values[size_t(i)]);
    UpdateRecord();
    DataEvent(deCheckBrowseMode);
    DoBeforePost();
    CheckRequiredFields();
    TRecordBuffer buffer = ActiveBuffer();
    // Handed on by reference: a capture this size would be copied to the
    // heap at every record added.
    const auto add = [this, buffer, append] { InternalAddRecord(buffer, append); };
    CheckOperation(std::cref(add), OnPostError);
    addingRecord_ = false;
    SetState(dsBrowse);
    Resync({});
    DoAfterPost();
  } catch (...) {
    // Nothing was inserted through the data set: leaving the insert state
    // cancels nothing there.
    if (IsEditState(state_)) {
      try {
        Cancel();
      } catch (...) {
      }
    }
    addingRecord_ = false;
    throw;
  }
}

void TDataSet::InternalAddRecord(TRecordBuffer, bool) {
  InternalInsert();
  try {
    InternalPost();
  } catch (...) {
    try {
      InternalCancel();
    } catch (...) {
    }
    throw;
  }
}

void TDataSet::InsertRecord(const std::vector<Variant>& values) { AddRecordValues(values, false); }

void TDataSet::AppendRecord(const std::vector<Variant>& values) { AddRecordValues(values, true); }

void TDataSet::CheckBrowseMode() {
  EndEditForMove();
  AnnounceRefill();
}

void TDataSet::EndEditForMove() {
  CheckActive();
  DataEvent(deCheckBrowseMode);
  switch (state_) {
    case dsEdit:
    case dsInsert: {
      UpdateRecord();
      // The controls were told once above; the refill the post or cancel
      // makes is announced by the move that follows (or AnnounceRefill).
      quietRefill_ = true;
      try {
        if (modified_)
          PostRecord();
        else
          CancelRecord();
      } catch (...) {
        quietRefill_ = false;
        throw;
      }
      quietRefill_ = false;
      break;
    }
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::AnnounceRefill() {
  if (refillPending_) DataEvent(deDataSetChange);
}

TDataSet::TMoveNotice::TMoveNotice(TDataSet& dataSet) : dataSet_(dataSet) { dataSet.EndEditForMove(); }

TDataSet::TMoveNotice::~TMoveNotice() {
  try {
    dataSet_.AnnounceRefill();
  } catch (...) {
    // A control failing to repaint must not hide the move's own outcome.
  }
}

void TDataSet::ClearFields() {
  if (!IsEditState(state_)) Error(data::msg::kNotEditing);
  for (auto& field : fields_)
    if (field->FieldKind() == fkData && !field->ReadOnly()) field->Clear();
}

void TDataSet::CheckOperation(const std::function<void()>& operation,
                              const TDataSetErrorEvent& onError) {
  for (;;) {
    try {
      operation();
      return;
    } catch (EDatabaseError& e) {
      if (!onError) throw;
      TDataAction action = daFail;
      onError(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
      // daRetry: run it again.
    }
  }
}

void TDataSet::CheckRequiredFields() {
  for (auto& field : fields_) {
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData &&
        RequiredFieldIsNull(*field)) {
      field->FocusControl();
      DatabaseErrorFmt(data::msg::kFieldRequired, {field->DisplayName()});
    }
  }
}

// ---------------------------------------------------------------------------
// State

void TDataSet::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  modified_ = false;
  ClearBlobModified();
  DataEvent(deUpdateState);
}

TDataSetState TDataSet::SetTempState(TDataSetState value) {
  TDataSetState old = state_;
  state_ = value;
  ++tempStateDepth_;
  return old;
}

void TDataSet::RestoreState(TDataSetState value) {
  state_ = value;
  if (tempStateDepth_ > 0) --tempStateDepth_;
}

void TDataSet::CheckActive() const {
  if (!Active()) Error(data::msg::kDataSetClosed);
}

void TDataSet::CheckInactive() const {
  if (Active()) Error(data::msg::kDataSetOpen);
}

void TDataSet::CheckCanModify() const {
  if (!GetCanModify()) Error(data::msg::kDataSetReadOnly);
}

void TDataSet::ClearBlobModified() {
  // Every change of state runs this: a data set without blob fields walks
  // none, and the virtual test comes first, so fields that are no blobs
  // cost no type look-up (which compares type names).
  if (blobFieldsListed_ == 0) return;
  for (auto& field : fields_)
    if (field->IsBlob())
      if (auto* blob = dynamic_cast<TBlobField*>(field.get())) blob->SetModified(false);
}

// ---------------------------------------------------------------------------
// Calculated fields

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (!buffer) return;
  if (calcFieldsSize_ <= 0) return;
  TDataSetState saved = SetTempState(dsCalcFields);
  TRecordBuffer savedCalc = calcBuffer_;
  try {
    calcBuffer_ = buffer;
    ClearCalcFields(buffer);
    CalculateFields(buffer);
  } catch (...) {
    calcBuffer_ = savedCalc;
    RestoreState(saved);
    throw;
  }
  calcBuffer_ = savedCalc;
  RestoreState(saved);
}

void TDataSet::CalculateFields(TRecordBuffer) {
  for (auto& field : fields_)
    if (field->FieldKind() == fkLookup) CalcLookupValue(*field);
  DoOnCalcFields();
}

void TDataSet::CalcLookupValue(TField& field) {
  TDataSet* lookup = field.LookupDataSet();
  if (!lookup || !lookup->Active()) return;
  Variant keys = FieldValues(field.KeyFields());
  bool anyNull = keys.IsArray() ? std::any_of(keys.Items().begin(), keys.Items().end(),
                                              [](const Variant& v) { return VarIsClear(v); })
                                : VarIsClear(keys);
  if (anyNull) return;  // the slot stays empty: null
  field.SetAsVariant(lookup->Lookup(field.LookupKeyFields(), keys, field.LookupResultField()));
}

bool TDataSet::ReadCalcSlot(const uint8_t* calcArea, const TField& field, void* buffer) {
  if (!calcArea) return false;
  const uint8_t* slot = calcArea + field.Offset();
  if (slot[0] == 0) return false;
  if (buffer && field.DataSize() > 0) std::memcpy(buffer, slot + 1, size_t(field.DataSize()));
  return true;
}

void TDataSet::WriteCalcSlot(uint8_t* calcArea, const TField& field, const void* buffer) {
  if (!calcArea) return;
  uint8_t* slot = calcArea + field.Offset();
  slot[0] = buffer ? 1 : 0;
  if (field.DataSize() > 0) {
    if (buffer)
      std::memcpy(slot + 1, buffer, size_t(field.DataSize()));
    else
      std::memset(slot + 1, 0, size_t(field.DataSize()));
  }
}

// ---------------------------------------------------------------------------
// Fields

TField& TDataSet::Fields(int index) const {
  if (index < 0 || index >= FieldCount())
    DatabaseErrorFmt(data::msg::kFieldIndexError, {index, FieldCount() - 1}, Name());
  return *fields_[size_t(index)];
}

TField* TDataSet::FindField(std::u16string_view fieldName) const {
  for (auto& field : fields_)
    if (data::SameText(field->FieldName(), fieldName)) return field.get();
  return nullptr;
}

TField& TDataSet::FieldByName(std::u16string_view fieldName) const {
  TField* field = FindField(fieldName);
  if (!field) DatabaseErrorFmt(data::msg::kFieldNotFound, {String(fieldName)}, Name());
  return *field;
}

TField* TDataSet::FieldByNumber(int fieldNo) const {
  for (auto& field : fields_)
    if (field->FieldNo() == fieldNo && fieldNo > 0) return field.get();
  return nullptr;
}

std::vector<TField*> TDataSet::GetFieldList(std::u16string_view fieldNames) const {
  std::vector<TField*> list;
  for (const String& name : data::SplitFieldNames(fieldNames)) list.push_back(&FieldByName(name));
  return list;
}

std::vector<String> TDataSet::GetFieldNames() const {
  std::vector<String> names;
  for (auto& field : fields_) names.push_back(field->FieldName());
  return names;
}

Variant TDataSet::FieldValues(std::u16string_view fieldNames) const {
  std::vector<TField*> list = GetFieldList(fieldNames);
  if (list.size() == 1) return list[0]->AsVariant();
  std::vector<Variant> values;
  for (TField* field : list) values.push_back(field->AsVariant());
  return Variant::Array(std::move(values));
}

void TDataSet::SetFieldValues(std::u16string_view fieldNames, const Variant& values) {
  std::vector<TField*> list = GetFieldList(fieldNames);
  if (list.size() == 1 && !values.IsArray()) {
    list[0]->SetAsVariant(values);
    return;
  }
  for (size_t i = 0; i < list.size(); ++i) list[i]->SetAsVariant(values[int(i)]);
}

TField& TDataSet::AddField(std::unique_ptr<TField> field) {
  if (!field) throw EListError(u"No field to add");
  if (Active()) Error(data::msg::kFieldBindingBusy);
  if (!field->FieldName().empty() && FindField(field->FieldName()))
    DatabaseErrorFmt(data::msg::kDuplicateFieldName, {field->FieldName()}, Name());
  field->dataSet_ = this;
  if (field->IsBlob()) ++blobFieldsListed_;
  fields_.push_back(std::move(field));
  DataEvent(deFieldListChange);
  return *fields_.back();
}

std::unique_ptr<TField> TDataSet::RemoveField(TField& field) {
  if (Active()) Error(data::msg::kFieldBindingBusy);
  int i = FieldIndexOf(&field);
  if (i < 0) throw EListError(u"The field does not belong to this dataset");
  std::unique_ptr<TField> owned = std::move(fields_[size_t(i)]);
  fields_.erase(fields_.begin() + i);
  if (owned->IsBlob()) --blobFieldsListed_;
  owned->dataSet_ = nullptr;
  DataEvent(deFieldListChange);
  return owned;
}

int TDataSet::FieldIndexOf(const TField* field) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].get() == field) return int(i);
  return -1;
}

void TDataSet::MoveField(TField* field, int newIndex) {
  int i = FieldIndexOf(field);
  if (i < 0) return;
  newIndex = std::clamp(newIndex, 0, FieldCount() - 1);
  if (newIndex == i) return;
  auto owned = std::move(fields_[size_t(i)]);
  fields_.erase(fields_.begin() + i);
  fields_.insert(fields_.begin() + newIndex, std::move(owned));
  DataEvent(deLayoutChange);
}

TFieldClass TDataSet::GetFieldClass(TFieldType fieldType) const {
  switch (fieldType) {
    case ftString:
    case ftFixedChar: return &NewField<TStringField>;
    case ftWideString:
    case ftFixedWideChar: return &NewField<TWideStringField>;
    case ftGuid: return &NewField<TGuidField>;
    case ftSmallint: return &NewField<TSmallintField>;
    case ftInteger: return &NewField<TIntegerField>;
    case ftWord: return &NewField<TWordField>;
    case ftAutoInc: return &NewField<TAutoIncField>;
    case ftLargeint: return &NewField<TLargeintField>;
    case ftFloat: return &NewField<TFloatField>;
    case ftCurrency: return &NewField<TCurrencyField>;
    case ftBoolean: return &NewField<TBooleanField>;
    case ftDate: return &NewField<TDateField>;
    case ftTime: return &NewField<TTimeField>;
    case ftDateTime: return &NewField<TDateTimeField>;
    case ftTimeStamp: return &NewField<TTimeStampField>;
    case ftBytes: return &NewField<TBytesField>;
    case ftVarBytes: return &NewField<TVarBytesField>;
    case ftBlob:
    case ftTypedBinary: return &NewField<TBlobField>;
    case ftMemo:
    case ftFmtMemo: return &NewField<TMemoField>;
    case ftWideMemo: return &NewField<TWideMemoField>;
    case ftGraphic: return &NewField<TGraphicField>;
    default: return nullptr;
  }
}

void TDataSet::CreateFields() {
  TFieldDefs& defs = *fieldDefs_;
  for (int i = 0; i < defs.Count(); ++i) {
    const TFieldDef& def = defs.Items(i);
    if (def.Attributes().Contains(faHiddenCol)) continue;
    def.CreateField(*this);
  }
}

void TDataSet::DestroyFields() {
  // Links drop their field pointers now, even with controls disabled (a
  // repaint in between must not reach a freed field); other data sets'
  // lookup fields and controls rebind at the layout change that the close
  // or the enable sends.
  for (TDataSource* source : dataSources_) source->FieldsDestroying();
  fields_.clear();
  blobFieldsListed_ = 0;
  DataEvent(deFieldListChange);
}

void TDataSet::BindFields(bool binding) {
  calcFieldsSize_ = 0;
  blobFieldCount_ = 0;
  for (auto& fieldPtr : fields_) {
    TField& field = *fieldPtr;
    if (!binding) {
      field.fieldNo_ = 0;
      field.offset_ = 0;
      continue;
    }
    if (field.FieldKind() == fkData || field.FieldKind() == fkInternalCalc) {
      const TFieldDef* def = fieldDefs_->Find(field.FieldName());
      if (!def) DatabaseErrorFmt(data::msg::kFieldNotFound, {field.DisplayName()}, Name());
      if (!CompatibleTypes(field.DataType(), def->DataType()))
        DatabaseErrorFmt(data::msg::kFieldTypeMismatch,
                         {field.DisplayName(), FieldTypeName(field.DataType()),
                          FieldTypeName(def->DataType())},
                         Name());
      // Text and byte values travel in a buffer of the field's size, filled
      // and read by the data set in the column's size: they must agree.
      if (HasSizedNativeForm(def->DataType()) && def->Size() > 0 && field.Size() != def->Size())
        DatabaseErrorFmt(data::msg::kFieldSizeMismatch,
                         {field.DisplayName(), field.Size(), def->Size()}, Name());
      field.fieldNo_ = def->FieldNo();
      field.offset_ = field.IsBlob() ? blobFieldCount_++ : 0;
    } else if (field.FieldKind() == fkCalculated || field.FieldKind() == fkLookup) {
      if (field.FieldKind() == fkLookup &&
          (!field.LookupDataSet() || field.KeyFields().empty() ||
           field.LookupKeyFields().empty() || field.LookupResultField().empty()))
        DatabaseErrorFmt(data::msg::kLookupInfoError, {field.DisplayName()}, Name());
      field.fieldNo_ = -1;
      field.offset_ = calcFieldsSize_;
      calcFieldsSize_ += field.DataSize() + 1;
    }
  }
}

// ---------------------------------------------------------------------------
// Controls and notifications

void TDataSet::DisableControls() {
  if (disableCount_++ == 0) {
    disableState_ = state_;
    layoutChangedWhileDisabled_ = false;
  }
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ > 0) return;
  if (disableState_ != state_) NotifySources(deUpdateState, nullptr, 0);
  if (Active())
    NotifySources(layoutChangedWhileDisabled_ ? deLayoutChange : deDataSetChange, nullptr, 0);
}

void TDataSet::DataEvent(TDataEvent event, TField* field, int distance) {
  if (event == deDataSetChange || event == deLayoutChange) refillPending_ = false;
  if (event == deFieldChange) {
    if (state_ == dsCalcFields || state_ == dsFilter || state_ == dsNewValue ||
        state_ == dsInternalCalc)
      return;
    if (field && (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc))
      modified_ = true;
    if (state_ != dsSetKey) {
      if (autoCalcFields_ && calcFieldsSize_ > 0 && field && field->FieldKind() == fkData && IsEditState(state_))
        GetCalcFields(ActiveBuffer());
      if (field) field->Change();
    }
  }
  if (tempStateDepth_ > 0) return;
  if (disableCount_ == 0) {
    if (!dataSources_.empty()) NotifySources(event, field, distance);
  } else if (event == deLayoutChange || event == deFieldListChange ||
             (event == deUpdateState && state_ == dsInactive)) {
    layoutChangedWhileDisabled_ = true;
  }
}

void TDataSet::NotifySources(TDataEvent event, TField* field, int distance) {
  // Most events of a data set no control shows reach nobody: no copy then.
  if (dataSources_.empty()) return;
  // A notified control may unhook a source; walk a copy and skip the gone.
  ForEachStillListed(dataSources_, [&](TDataSource* source) { source->DataEvent(event, field, distance); });
}

void TDataSet::AddDataSource(TDataSource* source) {
  if (std::find(dataSources_.begin(), dataSources_.end(), source) == dataSources_.end())
    dataSources_.push_back(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), source),
                     dataSources_.end());
  UpdateBufferCount();
}

bool TDataSet::IsLinkedTo(const TDataSource* source) const {
  const TDataSet* ds = this;
  // A chain longer than this is a loop that is already there.
  for (int guard = 0; ds && guard < 1000; ++guard) {
    TDataSource* s = ds->GetDataSource();
    if (!s) return false;
    if (s == source) return true;
    ds = s->DataSet();
  }
  return false;
}

// ---------------------------------------------------------------------------
// Defaults of the optional virtuals

bool TDataSet::Locate(std::u16string_view, const Variant&, TLocateOptions) { return false; }

Variant TDataSet::Lookup(std::u16string_view, const Variant&, std::u16string_view) {
  return Variant::Null();
}

bool TDataSet::GetCurrentRecord(TRecordBuffer) { return false; }

String TDataSet::PSGetKeyFields() {
  String keys;
  for (auto& field : fields_) {
    if (!field->ProviderFlags().Contains(pfInKey)) continue;
    if (!keys.empty()) keys += u';';
    keys += field->FieldName();
  }
  return keys;
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField&, TBlobStreamMode) {
  Error(data::msg::kNoBlobStreams);
}
