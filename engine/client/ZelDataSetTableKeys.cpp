// TZelTable: key editing, key search, ranges, moving to another
// component's record, table locks and the automatic-number counter.
#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCallInterfaceRelations.h"
#include "engine/client/ZelCallInterfaceTables.h"
#include "engine/client/ZelDataSet.h"
#include "engine/client/ZelDatabase.h"
#include "engine/foundation/text/KxStrUtils.h"
#include "platform/data/DataText.h"

using zelclient::FieldText;

namespace {

// Passed as the key-field count by GotoKey and GotoNearest. FindKey and SetRange pass the number
// of values they were given instead.
constexpr int16_t kAllKeyFields = 256;
// Length handed to the engine for index and access names. Each buffer declared with it has one
// more element, so a full name still ends in a zero.
constexpr int kAccessNameLen = 44;
constexpr int kKeyDescLen = 40;

// The items of a list split at Sep, each trimmed and without the quotes
// Open/Close around it.
std::vector<String> Unwrapped(const String& Text, char16_t Sep, char16_t Open, char16_t Close) {
  // Quotes are honoured in the split only when Open is a double quote. Trimming comes before the
  // Open/Close pair is stripped, and empty items are dropped. Example: "\"A\"; B;" gives A and B;
  // with braces, "{X},{Y}" gives X and Y.
  std::vector<String> items, result;
  SplitToStrings(Text, Sep, Open == u'"' ? u'"' : char16_t(0), items);
  for (String item : items) {
    item = os::Trim(item);
    if (item.size() >= 2 && item.front() == Open && item.back() == Close) item = item.substr(1, item.size() - 2);
    if (!item.empty()) result.push_back(item);
  }
  return result;
}

}  // namespace

// ---- key editing -------------------------------------------------------------------------------

void TZelDataSet::BeginKeyEditing(TKeyIndex Index, bool Clear) {
  // A key buffer is cleared only when it has been allocated. Once the state is dsSetKey, field
  // writes go into buffer Index instead of the record, until the state changes back.
  CheckBrowseMode();
  keyIndex_ = Index;
  if (Clear && keyBuffers_[Index]) InternalInitRecord(keyBuffers_[Index]);
  SetState(dsSetKey);
  DataEvent(deDataSetChange);
}

// Raises on a closed table before any state or key index is changed.
void TZelTable::StartKeyEditing(TKeyIndex Index, bool Clear) {
  CheckActive();
  BeginKeyEditing(Index, Clear);
}

// The Set forms clear the key buffer first; the Edit forms keep its values so single fields can be
// changed.
void TZelTable::SetKey() { StartKeyEditing(kiLookup, true); }
void TZelTable::EditKey() { StartKeyEditing(kiLookup, false); }
void TZelTable::SetRangeStart() { StartKeyEditing(kiRangeStart, true); }
void TZelTable::EditRangeStart() { StartKeyEditing(kiRangeStart, false); }
void TZelTable::SetRangeEnd() { StartKeyEditing(kiRangeEnd, true); }
void TZelTable::EditRangeEnd() { StartKeyEditing(kiRangeEnd, false); }

// Two sources are possible. A named index is looked up among the index definitions, under its real
// name if the given one is not found. An order set by IndexFieldNames is read back from the
// cursor's current access and its key description.
std::vector<String> TZelTable::ActiveIndexFields() {
  if (indexName_.empty() && indexFieldNames_.empty()) DatabaseError(u"This operation requires an active index.");
  if (!indexName_.empty()) {
    // Definitions are matched by the name without its extension, so "Orders.idx" and "Orders" find
    // the same one.
    const String name = zelds::IndexNameWithoutExtension(indexName_);
    indexDefs_->Update();
    TIndexDef* def = indexDefs_->Find(name);
    if (!def) {
      char16_t real[kAccessNameLen + 1] = {};
      if (ZelRltnGetRealIndexName(rltnHdl_, name.c_str(), real, kAccessNameLen) >= 0)
        def = indexDefs_->Find(zelds::IndexNameWithoutExtension(FieldText(real)));
    }
    // An unknown index gives an empty list, so PutKeyValues then raises for its first value.
    if (!def) return {};
    return Unwrapped(def->Fields(), u';', u'"', u'"');
  }
  char16_t access[kAccessNameLen + 1] = {};
  ZelCheckResult(ZelTableGetAccess(TableHandle(), access, kAccessNameLen), SessionHandle(),
                 u"Retrieven active index name");
  char16_t desc[kKeyDescLen + 1] = {};
  // The '$' marks are blanked before the list is split on ',' and the braces are stripped.
  ZelRltnGetIndexDesc(rltnHdl_, access, desc, kKeyDescLen, false, 0);
  String text = FieldText(desc);
  for (char16_t& c : text)
    if (c == u'$') c = u' ';
  return Unwrapped(text, u',', u'{', u'}');
}

// Switches to key buffer Index and state dsSetKey, so that FieldByName writes into the key and not
// the record. Both are put back on success and on error. Example: index fields [Name, City] with
// values {"X"} set only Name; three values raise "Active index has only 2 fields".
void TZelTable::PutKeyValues(TKeyIndex Index, const std::vector<Variant>& Values) {
  const std::vector<String> fields = ActiveIndexFields();
  const TKeyIndex savedIndex = CurrentKeyIndex();
  SetCurrentKeyIndex(Index);
  const TDataSetState saved = SetTempState(dsSetKey);
  try {
    for (size_t i = 0; i < Values.size(); ++i) {
      if (i >= fields.size()) DatabaseErrorFmt(u"Active index has only %d fields", {int(fields.size())});
      FieldByName(fields[i]).SetAsVariant(Values[i]);
    }
  } catch (...) {
    RestoreState(saved);
    SetCurrentKeyIndex(savedIndex);
    throw;
  }
  RestoreState(saved);
  SetCurrentKeyIndex(savedIndex);
}

// ---- key search ----------------------------------------------------------------------------------

bool TZelTable::LocateKey(bool Exact, int16_t Fields, const char16_t* Context) {
  // A positive result counts as found and zero as not found. A negative result raises with
  // Context.
  bool exact = Exact;
  const int32_t r = ZelTableLocateRec2(TableHandle(), indexName_.c_str(), KeyBuffer(kiLookup), RecordImageSize(),
                                       Fields, exact);
  if (r < 0) ZelRaiseError(SessionHandle(), Context, int16_t(r));
  return r > 0;
}

bool TZelTable::GotoKey() {
  CheckActive();
  // The move notice covers the whole search. When nothing is found, the method returns false
  // without DoAfterScroll, but the cursor position is already marked changed.
  TMoveNotice notice(*this);
  DoBeforeScroll();
  CursorPosChanged();
  if (indexName_.empty()) DatabaseError(u"GotoKey needs an active index");
  // Uses the lookup buffer as SetKey or EditKey left it, matched exactly on every key field.
  if (!LocateKey(true, kAllKeyFields, u"Searching record by key")) return false;
  SetOutOfTableState(ootNone);
  Resync({rmExact, rmCenter});
  DoAfterScroll();
  return true;
}

bool TZelTable::FindKey(const std::vector<Variant>& KeyValues) {
  CheckActive();
  TMoveNotice notice(*this);
  DoBeforeScroll();
  CursorPosChanged();
  if (indexName_.empty()) DatabaseError(u"GotoKey needs an active index");
  PutKeyValues(kiLookup, KeyValues);
  // Only as many key fields as values are compared; a single value {42} matches on the first key
  // field alone.
  if (!LocateKey(true, int16_t(KeyValues.size()), u"Searching record by key")) return false;
  SetOutOfTableState(ootNone);
  Resync({rmExact, rmCenter});
  DoAfterScroll();
  return true;
}

// Searches inexactly. With no match, the cursor goes to the last record.
void TZelTable::GotoNearest() {
  CheckActive();
  {
    TMoveNotice notice(*this);
    DoBeforeScroll();
    CursorPosChanged();
    // An order set by IndexFieldNames passes the empty name: the call
    // interface takes the cursor's current index.
    if (LocateKey(false, kAllKeyFields, u"Searching nearest record")) {
      SetOutOfTableState(ootNone);
      Resync({rmCenter});
      DoAfterScroll();
      return;
    }
  }
  // Runs after the notice's block has ended, so Last sends its own scroll events.
  Last();
}

void TZelTable::FindNearest(const std::vector<Variant>& KeyValues) {
  CheckActive();
  // Browse mode is checked before the key buffer is written, so a pending edit raises instead of
  // being overwritten by the key state.
  CheckBrowseMode();
  PutKeyValues(kiLookup, KeyValues);
  GotoNearest();
}

// ---- ranges ----------------------------------------------------------------------------------------

int16_t TZelTable::SetCursorRange(int16_t StartFields, int16_t EndFields) {
  // Reads both range buffers. A negative result raises. Zero makes the callers move to the first
  // record; any other non-negative result leaves the cursor where the engine put it.
  const int16_t r = ZelTableSetRange(TableHandle(), KeyBuffer(kiRangeStart), KeyBuffer(kiRangeEnd),
                                     RecordImageSize(), StartFields, EndFields);
  ZelCheckResult(r, SessionHandle(), u"Setting range");
  return r;
}

void TZelTable::ApplyRange() {
  CheckActive();
  CheckBrowseMode();
  // Passes 0 for both field counts, where SetRange passes the number of values given.
  if (SetCursorRange(0, 0) == 0) First();
}

void TZelTable::SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues) {
  CheckActive();
  CheckBrowseMode();
  // PutKeyValues puts the current key index back after each call, so filling the start buffer does
  // not disturb filling the end one.
  PutKeyValues(kiRangeStart, StartValues);
  PutKeyValues(kiRangeEnd, EndValues);
  if (SetCursorRange(int16_t(StartValues.size()), int16_t(EndValues.size())) == 0) First();
}

void TZelTable::CancelRange() {
  CheckActive();
  CheckBrowseMode();
  // The engine cursor is brought to the shown record before the range goes, so the resync keeps
  // that record.
  UpdateCursorPos();
  ZelTableClearRange(TableHandle());
  Resync({});
}

// ---- another component's record, locks, counters -------------------------------------------------

void TZelTable::GotoCurrent(TZelTable& Table) {
  // Both tables must be in browse mode and name the same table of the same database. This table's
  // cursor is refreshed and set to the other component's record number, then resynced.
  CheckActive();
  CheckBrowseMode();
  Table.CheckBrowseMode();
  if (!data::SameText(DatabaseName(), Table.DatabaseName()) || !data::SameText(ShortName(), Table.ShortName()))
    DatabaseError(u"Source and destination tables are incompatible");
  Table.UpdateCursorPos();
  const int32_t recNo = ZelTableGetRecNo(Table.TableHandle());
  ZelTableRefresh(TableHandle(), false);
  const int32_t r = ZelTableSetRecNo(TableHandle(), recNo);
  CursorPosChanged();
  // An end-of-table answer does not raise here. It reaches the comparison below, which raises
  // "Record not found" unless r equals recNo.
  if (r < 0 && r != zelds::kEndOfTable)
    ZelRaiseErrorFmt(SessionHandle(), u"Setting to record number %d", {recNo}, int16_t(r));
  if (r != recNo) DatabaseErrorFmt(u"Record %d not found", {recNo});
  SetOutOfTableState(ootNone);
  TMoveNotice notice(*this);
  DoBeforeScroll();
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

void TZelTable::LockTable(TLockType LockType) {
  CheckActive();
  // ltWriteLock maps to 2 and every other type to 1. UnlockTable uses the same mapping, so an
  // unlock must be given the type the lock was given.
  const int16_t r = ZelTableLock(TableHandle(), LockType == ltWriteLock ? 2 : 1, true);
  if (r < 0) ZelRaiseErrorFmt(SessionHandle(), u"Locking table %s", {tableName_}, r);
}

void TZelTable::UnlockTable(TLockType LockType) {
  CheckActive();
  const int16_t r = ZelTableUnlock(TableHandle(), LockType == ltWriteLock ? 2 : 1);
  if (r < 0) ZelRaiseErrorFmt(SessionHandle(), u"Unlocking table %s", {tableName_}, r);
}

void TZelTable::SetNextAutoIncValue(int FieldNo, int32_t Value) {
  CheckActive();
  // FieldNo is narrowed to int16_t for the engine.
  ZelCheckResult(ZelTableSetNextRecordId(TableHandle(), int16_t(FieldNo), Value), SessionHandle(),
                 u"Setting AutoInc value");
}
