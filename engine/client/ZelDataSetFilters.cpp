// TZelDataSet: the condition side. The engine evaluates every condition:
// the data set hands the cursor condition texts (filters, selections,
// locate conditions, replacements) and walks what the cursor shows, with
// the framework's OnFilterRecord on top.
#include <exception>
#include <memory>

#include "engine/client/ZelBatchMove.h"
#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCallInterfaceProcedural.h"
#include "engine/client/ZelCallInterfaceTables.h"
#include "engine/client/ZelDataSet.h"
#include "engine/client/ZelDataSetDefs.h"
#include "engine/client/ZelDatabase.h"
#include "platform/data/DataText.h"

using namespace zelds;

namespace {

// Condition texts compile into token strings of this size.
constexpr int32_t kTokenBufferSize = 1024;
constexpr int16_t kInvalidSearchCondition = -44;

// The escape character of a partial locate's like pattern.
constexpr char16_t kLikeEscape = u'\\';

// Text whose "%", "_" and escape characters match only themselves in a
// like pattern escaped with kLikeEscape.
String LikeLiteralText(const String& Text) {
  String out;
  out.reserve(Text.size() + 4);
  for (char16_t c : Text) {
    if (c == u'%' || c == u'_' || c == kLikeEscape) out += kLikeEscape;
    out += c;
  }
  return out;
}

}  // namespace

// ---- applying the filter ---------------------------------------------------------------------

int16_t TZelDataSet::FilterMode(TFilterOptions Options, TZelFilterMethod Method) {
  int16_t mode = Method == tfeIncremental ? 0x4F : 0x41;
  if (Options.Contains(foCaseInsensitive)) mode |= 0x10;
  if (!Options.Contains(foNoPartialCompare)) mode |= 0x20;
  return mode;
}

void TZelDataSet::ApplyFilter(const String& FilterText, const String& WordFilter, TFilterOptions Options) {
  const int16_t mode = FilterMode(Options);
  const bool filtered = Filtered();
  if (filtered && (!filterW_.empty() || !wordFilter_.empty())) ZelTableActivateFilter(handle_, false);
  const int16_t r = ZelTableSetSQLFilter(handle_, FilterText.c_str(), mode, true);
  // The reason a text failed with is read now: the call that puts the
  // filter back in force starts without it.
  const std::exception_ptr failure = r < 0 ? ZelCaptureErrorFmt(sessHdl_, u"Setting filter", {}, r) : nullptr;
  // A text that does not compile left the prepared filter as it was: the
  // earlier filter goes back in force.
  if (filtered && (!FilterText.empty() || !WordFilter.empty())) ZelTableActivateFilter(handle_, true);
  // The cursor may have moved while its record set was rebuilt.
  CursorPosChanged();
  if (failure) std::rethrow_exception(failure);
  filterUpdated_ = true;
  // The records the handler is asked about are others now.
  filteredCount_ = -1;
}

void TZelDataSet::ApplyFilterIfStale() {
  if (!filterUpdated_) ApplyFilter(filterW_, wordFilter_, FilterOptions());
}

// ---- the filter properties ------------------------------------------------------------------

void TZelDataSet::FilterChanging(bool Differs, const String& FilterText, const String& WordFilter,
                                 TFilterOptions Options) {
  CheckBrowseMode();
  if (!Differs) return;
  if (Filtered())
    ApplyFilter(FilterText, WordFilter, Options);
  else
    filterUpdated_ = false;
}

void TZelDataSet::SetFilterW(const String& Value) {
  const bool active = Active();
  if (active) FilterChanging(Value != filterW_, Value, wordFilter_, FilterOptions());
  TDataSet::SetFilterText(Value);
  filterW_ = Value;
  if (active && Filtered()) First();
}

void TZelDataSet::SetWordFilter(const String& Value) {
  const bool active = Active();
  if (active) FilterChanging(Value != wordFilter_, Filter(), Value, FilterOptions());
  wordFilter_ = Value;
  if (active && Filtered()) First();
}

void TZelDataSet::SetFilterOptions(TFilterOptions Value) {
  const bool active = Active();
  if (active) FilterChanging(Value != FilterOptions(), Filter(), wordFilter_, Value);
  TDataSet::SetFilterOptions(Value);
  if (active && Filtered()) First();
}

void TZelDataSet::SetFiltered(bool Value) {
  if (!Active()) {
    TDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (Value == Filtered()) return;
  if (Value) {
    filteredCount_ = -1;
    ApplyFilterIfStale();
    Select(ZelTableActivateFilter(handle_, true), u"Setting filter");
  } else {
    Select(ZelTableActivateFilter(handle_, false), u"Setting filter");
  }
  CursorPosChanged();
  TDataSet::SetFiltered(Value);
  First();
}

void TZelDataSet::SetOnFilterRecord(TFilterRecordEvent Value) {
  if (!Active()) {
    TDataSet::SetOnFilterRecord(std::move(Value));
    return;
  }
  CheckBrowseMode();
  TDataSet::SetOnFilterRecord(std::move(Value));
  if (Filtered()) {
    filteredCount_ = -1;
    First();
  }
}

// ---- selections -----------------------------------------------------------------------------

void TZelDataSet::Select(int16_t Result, const char16_t* Context) const {
  if (Result < 0) ZelRaiseError(sessHdl_, Context, Result);
}

void TZelDataSet::AddToSelection(int32_t RecordNo) {
  CheckActive();
  Select(ZelTableAddMark(handle_, RecordNo), u"Adding to selection");
}

void TZelDataSet::AddToSelection(const String& Filter) {
  CheckActive();
  Select(ZelTableSetSQLFilter(handle_, Filter.c_str(), 7, true), u"Adding to selection");
}

void TZelDataSet::RemoveFromSelection(int32_t RecordNo) {
  CheckActive();
  Select(ZelTableRemoveMark(handle_, RecordNo), u"Removing record from selection");
}

void TZelDataSet::RemoveFromSelection(const String& Filter) {
  CheckActive();
  Select(ZelTableSetSQLFilter(handle_, Filter.c_str(), 3, true), u"Removing from selection");
}

void TZelDataSet::IntersectSelection(const String& Filter) {
  CheckActive();
  Select(ZelTableSetSQLFilter(handle_, Filter.c_str(), 6, true), u"Intersecting selection");
}

void TZelDataSet::ClearSelection() {
  CheckActive();
  Select(ZelTableUnmark(handle_), u"Clearing selection");
}

bool TZelDataSet::IsSelected(int32_t RecordNo) {
  CheckActive();
  const int16_t r = ZelTableIsMarked(handle_, RecordNo);
  Select(r, u"Testing selection");
  return r > 0;
}

void TZelDataSet::ActivateSelection() {
  CheckActive();
  if (!Filtered()) {
    SetFiltered(true);
    return;
  }
  Select(ZelTableActivateFilter(handle_, true), u"Activating selection");
  filteredCount_ = -1;
  CursorPosChanged();
  First();
}

// ---- moves under the record-level filter ------------------------------------------------------

int32_t TZelDataSet::MoveWithRecordFilter(int32_t Direction, bool FromStart, bool UseMarks, TRecordBuffer Buffer) {
  for (;;) {
    int32_t r;
    if (UseMarks)
      r = ZelTableGotoMark(handle_, Direction, FromStart);
    else if (FromStart)
      r = Direction < 1 ? ZelTableLast(handle_) : ZelTableFirst(handle_);
    else
      r = ZelTableMoveBy(handle_, Direction);
    FromStart = false;
    if (r < 0 || !OnFilterRecord()) return r;
    outOfTable_ = ootNone;
    FetchRecord(Buffer);
    if (AcceptRecord(Buffer)) return r;
  }
}

bool TZelDataSet::FindRecord(bool Restart, bool GoForward) {
  TMoveNotice notice(*this);
  DoBeforeScroll();
  SetFound(false);
  UpdateCursorPos();
  CursorPosChanged();
  ApplyFilterIfStale();
  const bool useMarks = !filterW_.empty() || !wordFilter_.empty();
  bool found;
  if (Filtered()) {
    if (Restart) {
      if (GoForward)
        InternalFirst();
      else
        InternalLast();
    }
    found = GetRecord(TempBuffer(), GoForward ? gmNext : gmPrior, true) == grOK;
  } else {
    const int32_t r = MoveWithRecordFilter(GoForward ? 1 : -1, Restart, useMarks, TempBuffer());
    found = r >= 0;
    if (!found) outOfTable_ = GoForward ? ootEOT : ootBOT;
  }
  if (found) {
    outOfTable_ = ootNone;
    Resync({rmExact, rmCenter});
    SetFound(true);
  } else {
    // Back to the record the user sees.
    UpdateCursorPos();
  }
  DoAfterScroll();
  return found;
}

// ---- locate and lookup ----------------------------------------------------------------------

String TZelDataSet::LocateCondition(std::u16string_view KeyFields, const Variant& KeyValues,
                                    TLocateOptions Options) {
  // Every name must be a column of the data set before anything is built.
  const std::vector<String> names = data::SplitFieldNames(KeyFields);
  std::vector<const TZelFieldDef*> defs;
  for (const String& name : names) {
    const TZelFieldDef* def = fieldDefsZel_->Find(name);
    if (!def) DatabaseErrorFmt(data::msg::kFieldNotFound, {name}, Name());
    defs.push_back(def);
  }
  if (defs.empty()) DatabaseErrorFmt(data::msg::kFieldNotFound, {String(KeyFields)}, Name());
  String condition;
  for (size_t i = 0; i < defs.size(); ++i) {
    const TZelFieldDef& def = *defs[i];
    const Variant& value = KeyValues.IsArray() ? KeyValues[int(i)] : KeyValues;
    const String name = def.Name();
    const uint8_t type = def.DataTypeZel() & kDataTypeMask;
    String term;
    if (VarIsClear(value)) {
      term = u" " + name + u" is null";
    } else if (type == dtEnum) {
      term = u" " + name + u" = " + ZelValueToLiteral(value, type, def.Precision(), name);
    } else if ((type == dtString || type == dtWideString) && Options.Contains(loPartialKey)) {
      // The value matches as a prefix: its own wild cards are escaped.
      term = u"$" + name + u" like " +
             ZelValueToLiteral(Variant(LikeLiteralText(VarToStr(value)) + u"%"), type, def.Precision(), name) +
             u" escape '" + kLikeEscape + u"'";
    } else {
      term = u"$" + name + u"=" + ZelValueToLiteral(value, type, def.Precision(), name);
    }
    if (i > 0) condition += u" and ";
    condition += term;
  }
  return condition;
}

bool TZelDataSet::LocateRecord(std::u16string_view KeyFields, const Variant& KeyValues, TLocateOptions Options,
                               TRecordBuffer Buffer) {
  const String condition = LocateCondition(KeyFields, KeyValues, Options);
  int32_t mode = Filtered() && OnFilterRecord() ? 1 : 5;
  if (Options.Contains(loPartialKey)) mode |= 0x20;
  if (Options.Contains(loCaseInsensitive)) mode |= 0x10;
  bool found;
  if ((mode & 0x0F) == 5) {
    const int16_t r = ZelTableLocateRec3(handle_, condition.c_str(), mode);
    if (r < 0) ZelRaiseErrorFmt(sessHdl_, u"Locating in dataset %s", {Name()}, r);
    found = r > 0;
  } else {
    // The matching records are marked, then walked as the handler sees them.
    const int16_t r = ZelTableSetSQLFilter(handle_, condition.c_str(), int16_t(mode), true);
    if (r < 0) ZelRaiseErrorFmt(sessHdl_, u"Locating in dataset %s", {Name()}, r);
    found = MoveWithRecordFilter(1, true, true, Buffer) >= 0;
  }
  if (found) outOfTable_ = ootNone;
  return found;
}

bool TZelDataSet::Locate(std::u16string_view KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  TMoveNotice notice(*this);
  CursorPosChanged();
  DoBeforeScroll();
  const bool found = LocateRecord(KeyFields, KeyValues, Options, TempBuffer());
  if (found) {
    Resync({rmExact, rmCenter});
    DoAfterScroll();
  }
  return found;
}

Variant TZelDataSet::Lookup(std::u16string_view KeyFields, const Variant& KeyValues,
                            std::u16string_view ResultFields) {
  // A lookup field of this data set computed on the located record asks
  // again: records that refer to each other in a cycle end here.
  if (inLookup_) return Variant::Null();
  // Computing its own fields the data set is in a state of its own, with
  // nothing to post.
  if (State() == dsCalcFields || State() == dsFilter)
    CheckActive();
  else
    CheckBrowseMode();
  CursorPosChanged();
  // The record is read into a buffer of the lookup's own: the framework may
  // be filling its spare buffer right now (a lookup field on this data set
  // computed while the ring fills).
  struct Scratch {
    TZelDataSet& D;
    TRecordBuffer Buffer;
    int32_t RecNo;
    TOutOfTableState State;
    ~Scratch() {
      D.FreeRecordBuffer(Buffer);
      // The cursor goes back where it was, so a fill in progress goes on.
      if (RecNo > 0 && ZelTableGetRecNo(D.handle_) != RecNo) ZelTableSetRecNo(D.handle_, RecNo);
      D.outOfTable_ = State;
      D.inLookup_ = false;
    }
  } scratch{*this, AllocRecordBuffer(), ZelTableGetRecNo(handle_), outOfTable_};
  inLookup_ = true;
  Variant result = Variant::Null();
  if (LocateRecord(KeyFields, KeyValues, TLocateOptions(), scratch.Buffer)) {
    const TDataSetState saved = SetTempState(dsCalcFields);
    const TRecordBuffer savedCalc = CalcBuffer();
    SetCalcBuffer(scratch.Buffer);
    try {
      if (GetRecord(scratch.Buffer, gmCurrent, true) == grOK) result = FieldValues(ResultFields);
    } catch (...) {
      SetCalcBuffer(savedCalc);
      RestoreState(saved);
      throw;
    }
    SetCalcBuffer(savedCalc);
    RestoreState(saved);
  }
  return result;
}

// ---- search and replace, conditions ----------------------------------------------------------

int32_t TZelDataSet::Replace(const String& Filter, const String& Fields, const String& Expressions) {
  CheckActive();
  std::vector<String> fields;
  {
    size_t start = 0;
    for (;;) {
      const size_t comma = Fields.find(u',', start);
      const String item = os::Trim(std::u16string_view(Fields).substr(start, comma - start));
      if (!item.empty()) fields.push_back(item);
      if (comma == String::npos) break;
      start = comma + 1;
    }
  }
  std::vector<String> expressions;
  {
    int pos = 1;
    String item;
    while (ZelNextListItem(Expressions, pos, item)) expressions.push_back(item);
  }
  if (fields.size() != expressions.size()) DatabaseError(u"Number of fields differs from number of expressions");
  String assignment;
  for (size_t i = 0; i < fields.size(); ++i) assignment += fields[i] + u":=" + expressions[i] + u";";

  int16_t r = ZelTableCheckReplacement(handle_, assignment.c_str());
  if (r < 0) ZelRaiseErrorFmt(sessHdl_, u"Checking replacement expression %s", {assignment}, r);
  std::vector<uint8_t> tokens(size_t(kTokenBufferSize), 0);
  r = ZelSessTokenizeSelection(sessHdl_, &handle_, 1, 0, tokens.data(), filterW_.c_str(), kTokenBufferSize);
  if (r < 0) ZelRaiseErrorFmt(sessHdl_, u"Checking filter expression %s", {Filter}, r);

  ZelSetProgressDataSet(this, OnProgress);
  int32_t answer = 0;
  try {
    answer = ZelTableReplace(handle_, Filter.c_str(), assignment.c_str(), &ZelProgressCallback, false);
    if (answer < 0) ZelRaiseErrorFmt(sessHdl_, u"Replacing %s", {assignment}, int16_t(answer));
  } catch (...) {
    ZelSetProgressDataSet(nullptr);
    ReadRingAgain();
    throw;
  }
  ZelSetProgressDataSet(nullptr);
  ReadRingAgain();
  return answer;
}

void TZelDataSet::ReadRingAgain() {
  // The replacement walked the table on another accessor: the cursor is put
  // back on the record the user sees before the ring is read around it.
  CursorPosChanged();
  UpdateCursorPos();
  Resync({});
}

Variant TZelDataSet::CalcExpression(const String& Expression) {
  CheckActive();
  // Evaluated on the record the user sees.
  CursorPosChanged();
  UpdateCursorPos();
  Variant value;
  ZelEvaluateFreeExpression(sessHdl_, {handle_}, 0, value, Expression);
  return value;
}

bool TZelDataSet::IsConditionValid(const String& Condition) {
  CheckActive();
  std::vector<uint8_t> tokens(size_t(kTokenBufferSize), 0);
  int16_t r = ZelSessTokenizeSelection(sessHdl_, &handle_, 1, 0, tokens.data(), Condition.c_str(), kTokenBufferSize);
  if (r != 0)
    ZelRaiseErrorFmt(sessHdl_, u"Evaluating condition '%s'", {Condition}, r < 0 ? r : kInvalidSearchCondition);
  CursorPosChanged();
  UpdateCursorPos();
  r = ZelCheckCondition(sessHdl_, 0, &handle_, 1, tokens.data(), kTokenBufferSize);
  if (r < 0) ZelRaiseErrorFmt(sessHdl_, u"Evaluating condition '%s'", {Condition}, r);
  return r == 0;
}

// ---- saving to a file ---------------------------------------------------------------------------------

int32_t TZelDataSet::SaveToFile(const String& FileName, TZelTableFormat Format) {
  TZelBatchMove move;
  move.SetZelDataSet(this);
  move.SetFileName(FileName);
  move.SetDirection(bmdExport);
  move.SetFileType(Format);
  move.SetMode(tbmCopy);
  // A text file needs a separator, which no caller of this call can give:
  // the comma, with values quoted so that a comma inside one survives.
  if (Format == tffSDF) {
    move.SetSeparator(',');
    move.SetQuote('"');
  }
  move.OnProgress = OnProgress;
  move.Execute();
  return move.MovedCount();
}
