// Navigation of the accessor: the four raw steps of each order (record
// numbers, bookmarks, an index) under key ranges, the walks that apply the
// filter and keep the sequence number, sequence numbers and record counts
// on demand, and changes of order and range.
//
// Raw steps move only record number and key; a step that finds nothing
// answers -19 and leaves both. Record-number steps check the record count
// before asking the relation, whose own "not found" would be recorded as
// the session's last error. A relation numbered by record ids has gaps in
// its numbers: there the steps ask the relation for the neighbours,
// sequence numbers count the stored numbers, and a "not found" on the way
// is taken back.
#include <algorithm>
#include <climits>
#include <cstring>
#include <typeinfo>

#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/tables/ZelRelationReadLock.h"
#include "engine/storage/tables/ZelVirtualRelation.h"

using namespace zel;

namespace {

constexpr int16_t kNotFound = -err::kRecordNotFound;

// A tree step's answer as a step result: found, nothing (end or empty
// index), or an engine code.
int16_t TreeStepResult(int32_t R) {
  if (R == 0) return 0;
  if (R == 1 || R == -1) return kNotFound;
  return int16_t(R);
}

// The stored table whose records and index entries Relation reads
// unchanged: the table itself or a plain alias of it; none for a relation
// of another kind (one that reads its records its own way).
TZelBaseTable* StoredTableOf(TZelRelation* Relation) {
  while (Relation != nullptr && typeid(*Relation) == typeid(TZelVirtualRelation))
    Relation = static_cast<TZelVirtualRelation*>(Relation)->BaseRelation();
  if (Relation == nullptr || typeid(*Relation) != typeid(TZelBaseTable)) return nullptr;
  return static_cast<TZelBaseTable*>(Relation);
}

}  // namespace

bool TZelAccessor::HasRange() const {
  return Info(FRangeLowerBound)->DateiVerweis > 0 || Info(FRangeUpperBound)->DateiVerweis > 0;
}

bool TZelAccessor::KeyInRange(const TZelLongIndexInfo& Key, bool AtOrAfterLower, bool* OnUpperKey, bool* Inside,
                              bool AboveLower) {
  const TZelLongIndexInfo* lower = Info(FRangeLowerBound);
  const TZelLongIndexInfo* upper = Info(FRangeUpperBound);
  if (lower->DateiVerweis <= 0 && upper->DateiVerweis <= 0) return true;
  if (FCurrentAccessType != tatIndex) return RecordNoInRange(Key.DateiVerweis);
  // An entry the tree found at or after the lower bound is not below it:
  // the tree orders its entries as the range test compares them.
  const bool testLower = lower->DateiVerweis > 0 && !AtOrAfterLower;
  if (!testLower && upper->DateiVerweis <= 0) return true;
  bool onUpper = false, onLower = false;
  bool in;
  // An open index ordered by one 32-bit whole number is tested in place, as
  // its entry order compares (the key, then the record number, both signed):
  // every step of a walk tests its entry. Any other index, or one not open,
  // goes through the relation's test, which opens it or lets the entry pass.
  TZelIndexFile* index = FCurrentIndexNo >= 0 ? FRelation->GetIndexFile(FCurrentIndexNo) : nullptr;
  if (index && index->IsOpen && index->OrdersInt32Keys()) {
    const auto keyOf = [](const TZelLongIndexInfo& E) { return TKxMemory::ReadInt32(E.Key, 0); };
    const int32_t key = keyOf(Key);
    in = true;
    if (upper->DateiVerweis > 0) {
      const int32_t bound = keyOf(*upper);
      in = bound > key || (bound == key && upper->DateiVerweis >= Key.DateiVerweis);
      onUpper = in && bound == key;
    }
    if (in && testLower) {
      const int32_t bound = keyOf(*lower);
      in = !(key < bound || (key == bound && Key.DateiVerweis < lower->DateiVerweis));
      onLower = in && key == bound;
    }
  } else {
    in = FRelation->TestFilterRange(FCurrentIndexNo, testLower ? lower : nullptr,
                                    upper->DateiVerweis > 0 ? upper : nullptr, Key, 0, &onUpper, &onLower) == 0;
  }
  if (OnUpperKey) *OnUpperKey = onUpper;
  if (Inside)
    *Inside = in && upper->DateiVerweis > 0 && !onUpper && lower->DateiVerweis > 0 &&
              (testLower ? !onLower : AboveLower);
  return in;
}

bool TZelAccessor::CurrentIsJudged() const {
  const size_t bytes = size_t(KeyBytes());
  return FJudged.Valid && FCurrentAccessType == tatIndex && FJudged.IndexNo == FCurrentIndexNo &&
         FJudged.Key.size() == FCurrentIndexInfo.size() && bytes <= FCurrentIndexInfo.size() &&
         SameKeyBytes(FJudged.Key.data(), FCurrentIndexInfo.data(), bytes);
}

bool TZelAccessor::KnownOnUpperBound(bool& OnUpper) const {
  if (!FJudged.UpperKnown || !CurrentIsJudged()) return false;
  OnUpper = FJudged.OnUpper;
  return true;
}

bool TZelAccessor::RecordNoInRange(int32_t RecordNo) {
  const int32_t lower = Info(FRangeLowerBound)->DateiVerweis;
  const int32_t upper = Info(FRangeUpperBound)->DateiVerweis;
  return !(lower > 0 && RecordNo < lower) && !(upper > 0 && RecordNo > upper);
}

// ---- raw steps ---------------------------------------------------------------------------------------

int16_t TZelAccessor::RecordNoStep(int32_t RecNo) {
  FCurrentRecordNo = RecNo;
  FCurrentRecBufUpdated = false;
  if (FRelation->GetNativeSortDef()->LevelCount > 0) {
    if (UpdateRecBuf() < 0) Info(FCurrentIndexInfo)->DateiVerweis = RecNo;
  } else {
    Info(FCurrentIndexInfo)->DateiVerweis = RecNo;
  }
  return 0;
}

int16_t TZelAccessor::BookmarkSlotStep(int32_t Slot) {
  if (Slot < 0) return kNotFound;
  FBookmarkSlot = Slot;
  FCurrentRecordNo = FBookmarks->GetItem(Slot);
  FCurrentRecBufUpdated = false;
  Info(FCurrentIndexInfo)->DateiVerweis = FCurrentRecordNo;
  return 0;
}

// Takes the entry in work buffer 1 when the search found one inside the
// range.
int16_t TZelAccessor::IndexKeyStep(int16_t Found, bool AtOrAfterLower, bool AboveLower) {
  if (Found != 0) return Found;
  TZelLongIndexInfo& entry = *GetIndexWorkInfo(1);
  const size_t bytes = size_t(KeyBytes());
  const auto take = [&] {
    CopyKeyBytes(FCurrentIndexInfo.data(), &entry, bytes);
    FCurrentRecordNo = entry.DateiVerweis;
    FCurrentRecBufUpdated = false;
    KeyIsEntry();
  };
  // A walk with no range pays nothing for the judgement: it is never valid
  // without one.
  if (!HasRange()) {
    take();
    return 0;
  }
  FJudged.Valid = false;
  const bool upperTested = Info(FRangeUpperBound)->DateiVerweis > 0;
  bool onUpper = false, inside = false;
  if (!KeyInRange(entry, AtOrAfterLower, upperTested ? &onUpper : nullptr, &inside, AboveLower)) return kNotFound;
  take();
  if (FJudged.Key.size() != FCurrentIndexInfo.size()) FJudged.Key.assign(FCurrentIndexInfo.size(), 0);
  CopyKeyBytes(FJudged.Key.data(), FCurrentIndexInfo.data(), bytes);
  FJudged.IndexNo = FCurrentIndexNo;
  FJudged.UpperKnown = upperTested;
  FJudged.OnUpper = onUpper;
  FJudged.Inside = inside;
  FJudged.NextPastRange = false;
  FJudged.BesideUnseen = false;
  FJudged.Valid = true;
  return 0;
}

int32_t TZelAccessor::CurrentBookmarkSlot() const {
  // The slot the last step took, while it still holds the record: steps
  // search the list only after it changed.
  if (FBookmarkSlot >= 0 && FBookmarkSlot < FBookmarks->Size() && FCurrentRecordNo > 0 &&
      FBookmarks->GetItem(FBookmarkSlot) == FCurrentRecordNo)
    return FBookmarkSlot;
  const int32_t hint = FCurrentSequenceNo - 1;
  if (hint >= 0 && hint < FBookmarks->Size() && FBookmarks->GetItem(hint) == FCurrentRecordNo) return hint;
  return FBookmarks->Find(FCurrentRecordNo);
}

int16_t TZelAccessor::FirstStep() {
  switch (FCurrentAccessType) {
    case tatRecordNo: {
      const int32_t count = FRelation->GetRecordCount();
      if (count <= 0) return kNotFound;
      const int32_t lower = Info(FRangeLowerBound)->DateiVerweis;
      const int32_t upper = Info(FRangeUpperBound)->DateiVerweis;
      int32_t r;
      if (FRelation->GetNumbersWithoutGaps()) {
        r = lower > 0 ? lower : FRelation->GetFirstRecordNo();
        if (r > count) return kNotFound;
      } else {
        // The first stored number at or above the bound.
        r = FRelation->QuietRecordNo([&] {
          return lower > 1 ? FRelation->GetNextRecordNo(lower - 1) : FRelation->GetFirstRecordNo();
        });
      }
      if (r <= 0 || (upper > 0 && r > upper)) return kNotFound;
      return RecordNoStep(r);
    }
    case tatBookmarks:
      return BookmarkSlotStep(FBookmarks->FindFirst());
    case tatIndex: {
      TZelLongIndexInfo& entry = *GetIndexWorkInfo(1);
      const TZelLongIndexInfo& lower = *Info(FRangeLowerBound);
      if (lower.DateiVerweis <= 0) return IndexKeyStep(TreeStepResult(FRelation->FindFirstIndexInfo(FCurrentIndexNo, entry)));
      // One short search, as a step of the index is: the table's locking
      // section held from the read level's begin to its end.
      zel::RelationReadLock lock(*FRelation, zel::RelationReadLock::kStep);
      if (!lock.Ok()) return lock.Result();
      const int16_t found = FRelation->FindSortInfo(FCurrentIndexNo, lower, entry);
      if (found < 0) return found;
      const int16_t r = IndexKeyStep(found == 0 ? kNotFound : 0, true);
      if (r == 0) {
        // Only an entry on the upper bound's key has a look to leave: for
        // any other the Next would take its extra read level for nothing.
        if (FLooksBesideOnNext)
          FJudged.BesideUnseen = FJudged.Valid && FJudged.UpperKnown && FJudged.OnUpper;
        else
          JudgeNextBeside();
      }
      return r;
    }
    default:
      return kNotFound;
  }
}

void TZelAccessor::JudgeNextBeside() {
  // Only an entry on the upper bound's key may be the range's last (every
  // entry of a one-key range is), and only while the search's page is at
  // hand: the tree hands out the next entry when it lies in the same page.
  if (!FJudged.Valid || !FJudged.UpperKnown || !FJudged.OnUpper) return;
  TZelIndexFile* index = FRelation->GetIndexFile(FCurrentIndexNo);
  TZelLongIndexInfo& next = *GetIndexWorkInfo(1);
  if (!index || !index->PeekNextBeside(FCurrentIndexInfo.data(), &next)) return;
  // The next entry lies above this one, so at or after the lower bound.
  // Trusted only while nobody can write the table (a statement's read lock
  // held beside this step's): the next entry stays the next.
  TZelBaseTable* table = StoredTableOf(FRelation);
  const uint64_t steady = table ? table->SteadyMarkInStep() : 0;
  if (steady == 0 || KeyInRange(next, true)) return;
  FJudged.NextPastRange = true;
  FJudged.SteadyTable = table;
  FJudged.Steady = steady;
}

int16_t TZelAccessor::LastStep() {
  switch (FCurrentAccessType) {
    case tatRecordNo: {
      const int32_t count = FRelation->GetRecordCount();
      if (count <= 0) return kNotFound;
      const int32_t lower = Info(FRangeLowerBound)->DateiVerweis;
      const int32_t upper = Info(FRangeUpperBound)->DateiVerweis;
      const int32_t r = LastRecordNoUpTo(upper, count);
      if (r <= 0 || (lower > 0 && r < lower)) return kNotFound;
      return RecordNoStep(r);
    }
    case tatBookmarks:
      return BookmarkSlotStep(FBookmarks->FindLast());
    case tatIndex: {
      TZelLongIndexInfo& entry = *GetIndexWorkInfo(1);
      const TZelLongIndexInfo& upper = *Info(FRangeUpperBound);
      ReadGuard lock(*FRelation);
      if (!lock.Ok()) return lock.Result();
      int16_t r;
      if (upper.DateiVerweis > 0) {
        // The first entry at or after the bound, else the last of all; one
        // step back when it lies above the bound.
        const int16_t found = FRelation->FindSortInfo(FCurrentIndexNo, upper, entry);
        if (found < 0) return found;
        r = found > 0 ? 0 : TreeStepResult(FRelation->FindLastIndexInfo(FCurrentIndexNo, entry));
      } else {
        r = TreeStepResult(FRelation->FindLastIndexInfo(FCurrentIndexNo, entry));
      }
      if (r != 0) return r;
      if (!KeyInRange(entry)) r = TreeStepResult(FRelation->FindPrevIndexInfo(FCurrentIndexNo, entry));
      return IndexKeyStep(r);
    }
    default:
      return kNotFound;
  }
}

int16_t TZelAccessor::NextStep() {
  if (FCurrentRecordNo == 0) return kNotFound;
  int16_t r = kNotFound;
  if (FCurrentRecordNo < 0) {
    r = FirstStep();
  } else {
    switch (FCurrentAccessType) {
      case tatRecordNo: {
        const int32_t upper = Info(FRangeUpperBound)->DateiVerweis;
        int32_t next;
        if (FRelation->GetNumbersWithoutGaps()) {
          if (FCurrentRecordNo >= FRelation->GetRecordCount()) break;
          next = FRelation->GetNextRecordNo(FCurrentRecordNo);
        } else {
          next = FRelation->QuietRecordNo([&] { return FRelation->GetNextRecordNo(FCurrentRecordNo); });
        }
        if (next > 0 && !(upper > 0 && next > upper)) r = RecordNoStep(next);
        break;
      }
      case tatBookmarks: {
        const int32_t slot = CurrentBookmarkSlot();
        r = BookmarkSlotStep(slot < 0 ? FBookmarks->FindFirst() : FBookmarks->FindNext(slot));
        break;
      }
      case tatIndex: {
        // The tree's next entry lies above an accepted one, so above the
        // lower bound too, and strictly above it when the accepted one was
        // strictly inside. From one that may lie on the lower bound's key
        // (the first of a walk, one on that key) and below the upper bound's,
        // the next is compared with the lower bound all the same: else no
        // row of a walk begun at the lower bound would ever be known to lie
        // strictly inside.
        const bool fromJudged = FJudged.Valid && CurrentIsJudged();
        if (fromJudged && FJudged.BesideUnseen) {
          // The look the search left to this step, in a read level of its
          // own: the tree's cursor is trusted only where it still stands on
          // this entry in a page as it is now.
          FJudged.BesideUnseen = false;
          zel::RelationReadLock lock(*FRelation, zel::RelationReadLock::kStep);
          if (!lock.Ok()) return lock.Result();
          JudgeNextBeside();
        }
        if (fromJudged && FJudged.UpperKnown && FJudged.OnUpper && FJudged.NextPastRange &&
            FJudged.SteadyTable->RecordsSteady(FJudged.Steady))
          break;
        const bool aboveLower = fromJudged && FJudged.Inside;
        const bool mayBeInside = fromJudged && !aboveLower && FJudged.UpperKnown && !FJudged.OnUpper;
        TZelLongIndexInfo& entry = *GetIndexWorkInfo(1);
        CopyKeyBytes(&entry, FCurrentIndexInfo.data(), size_t(KeyBytes()));
        r = IndexKeyStep(TreeStepResult(IndexTreeStep(entry, true)), fromJudged && !mayBeInside, aboveLower);
        break;
      }
      default:
        break;
    }
  }
  if (r == kNotFound && FWorkRecordNo == 0) {
    // Behind the last record of the order lies the record being appended.
    FCurrentRecordNo = 0;
    FCurrentRecBufUpdated = false;
    return 0;
  }
  return r;
}

int16_t TZelAccessor::PriorStep() {
  if (FCurrentRecordNo < 0) return LastStep();
  switch (FCurrentAccessType) {
    case tatRecordNo: {
      const int32_t lower = Info(FRangeLowerBound)->DateiVerweis;
      int32_t prior;
      if (FCurrentRecordNo == 0) {
        prior = FRelation->GetRecordCount();
        const int32_t upper = Info(FRangeUpperBound)->DateiVerweis;
        if (!FRelation->GetNumbersWithoutGaps()) {
          prior = prior <= 0 ? 0 : LastRecordNoUpTo(upper, prior);
        } else if (upper > 0) {
          prior = std::min(prior, upper);
        }
      } else if (FCurrentRecordNo <= 1) {
        prior = 0;
      } else if (FRelation->GetNumbersWithoutGaps()) {
        prior = FRelation->GetPrevRecordNo(FCurrentRecordNo);
      } else {
        prior = FRelation->QuietRecordNo([&] { return FRelation->GetPrevRecordNo(FCurrentRecordNo); });
      }
      if (prior <= 0 || (lower > 0 && prior < lower)) return kNotFound;
      return RecordNoStep(prior);
    }
    case tatBookmarks: {
      if (FCurrentRecordNo == 0) return BookmarkSlotStep(FBookmarks->FindLast());
      const int32_t slot = CurrentBookmarkSlot();
      return BookmarkSlotStep(slot < 0 ? FBookmarks->FindLast() : FBookmarks->FindPrev(slot));
    }
    case tatIndex: {
      if (FCurrentRecordNo == 0) return LastStep();
      TZelLongIndexInfo& entry = *GetIndexWorkInfo(1);
      std::memcpy(&entry, FCurrentIndexInfo.data(), size_t(KeyBytes()));
      return IndexKeyStep(TreeStepResult(IndexTreeStep(entry, false)));
    }
    default:
      return kNotFound;
  }
}

// ---- the filter ------------------------------------------------------------------------------------------

int16_t TZelAccessor::FilterTest() {
  if (FCurrentRecordNo == 0 || !FFilter) return 1;
  return FilterTest(RecordPtr());
}

int16_t TZelAccessor::ReadForFilter() {
  if (!FFilter || FCurrentRecordNo <= 0) return 0;
  return ReadRecordImage();
}

int16_t TZelAccessor::FilterTest(const void* RecBuffer) {
  if (!FFilter) return 1;
  try {
    return FFilter->Evaluate(RltnIdx(), RecBuffer) ? 1 : 0;
  } catch (const EZelEngine& e) {
    return int16_t(-e.Code());
  }
}

// ---- navigation -------------------------------------------------------------------------------------------

// A walk that takes no blocks goes to its steps straight, without the frame
// of StepInBlocks: a result set's cursor steps here at every row.
int16_t TZelAccessor::First() { return WalksRecordByRecord() ? WalkFirst() : StepInBlocks(true); }

int16_t TZelAccessor::Next() {
  if (!WalksRecordByRecord()) return StepInBlocks(false);
  // A forward walk in record-number order with nothing between the records
  // (no filter, range or record being appended) over a relation numbered
  // without gaps: from a stored record, the step WalkNext takes is to the
  // relation's next number while one lies below the count. Taken here
  // without the saved position, the filter's questions and the step's
  // dispatch, which only a failing or filtered step needs; every other case
  // (the end, a number the relation refuses) goes the whole way, from the
  // position nothing here changed.
  if (FCurrentRecordNo > 0 && FRelation == FRelationWithoutBlocks && BlockWalkFits() &&
      FRelation->GetNumbersWithoutGaps() && FCurrentRecordNo < FRelation->GetRecordCount()) {
    if (const int32_t next = FRelation->GetNextRecordNo(FCurrentRecordNo); next > 0) {
      RecordNoStep(next);
      FCurrentSequenceNo = FCurrentSequenceNo > 0 ? FCurrentSequenceNo + 1 : -1;
      FRecordDeleted = false;
      return 0;
    }
  }
  return WalkNext();
}

int16_t TZelAccessor::WalkFirst() {
  Position saved(*this);
  int16_t r = FReverse ? LastStep() : FirstStep();
  if (r < 0) return r;
  int32_t sequence = 1;
  // A record that cannot be read ends the walk with its read error: judged
  // on the buffer, it would pass or fail on another record's bytes. A
  // condition that raises on a record read skips it.
  for (;;) {
    if (const int16_t read = ReadForFilter(); read < 0) {
      saved.Restore();
      return read;
    }
    if (FilterTest() > 0) break;
    r = FReverse ? PriorStep() : NextStep();
    if (r < 0) {
      saved.Restore();
      return r;
    }
    ++sequence;
  }
  FCurrentSequenceNo = sequence;
  FRecordDeleted = false;
  return 0;
}

int16_t TZelAccessor::Last() {
  Position saved(*this);
  int16_t r = FReverse ? FirstStep() : LastStep();
  if (r < 0) return r;
  int32_t sequence = OrderCount();
  // As in First: a record that cannot be read ends the walk.
  for (;;) {
    if (const int16_t read = ReadForFilter(); read < 0) {
      saved.Restore();
      return read;
    }
    if (FilterTest() > 0) break;
    r = FReverse ? NextStep() : PriorStep();
    if (r < 0) {
      saved.Restore();
      return r;
    }
    if (sequence > 0) --sequence;
  }
  FCurrentSequenceNo = sequence;
  FRecordDeleted = false;
  return 0;
}

int16_t TZelAccessor::WalkNext() {
  Position saved(*this);
  for (;;) {
    const int16_t r = FReverse ? PriorStep() : NextStep();
    if (r < 0) {
      saved.Restore();
      return r;
    }
    FCurrentSequenceNo = FCurrentSequenceNo > 0 ? FCurrentSequenceNo + 1 : -1;
    const int16_t read = ReadForFilter();
    const int16_t accepted = read < 0 ? read : FilterTest();
    if (accepted < 0) {
      saved.Restore();
      return accepted;
    }
    if (accepted > 0) break;
  }
  FRecordDeleted = false;
  return 0;
}

// ---- walks by blocks ------------------------------------------------------------------------------------

namespace {

// The first block of a walk is small, for a reader that stops after a few
// rows (EXISTS, a top count); each next one doubles up to about 32 KB.
constexpr int32_t kReadAheadFirstRecords = 16;
constexpr int32_t kReadAheadBytes = 32768;

// The stored table a relation walked by blocks reads: see StoredTableOf; a
// table whose records cannot be read in blocks is walked by its own reads.
TZelBaseTable* BlockTableOf(TZelRelation* Relation) {
  TZelBaseTable* table = StoredTableOf(Relation);
  if (table == nullptr || !table->ReadsRecordBlocks() || !table->GetNumbersWithoutGaps() ||
      table->GetNativeSortDef()->LevelCount > 0)
    return nullptr;
  return table;
}

}  // namespace

bool TZelAccessor::BlockWalkFits() const {
  return FCurrentAccessType == tatRecordNo && !FReverse && !FFilter && FWorkRecordNo < 0 && !HasRange();
}

bool TZelAccessor::WalksRecordByRecord() const {
  // A relation that reads no blocks (a result set, say) is told once: its
  // cursors walk it step by step without a block of their own, and without
  // asking first how they walk.
  return FRelation == FRelationWithoutBlocks || !BlockWalkFits();
}

int16_t TZelAccessor::StepInBlocks(bool FromStart) {
  if (WalksRecordByRecord()) return FromStart ? WalkFirst() : WalkNext();
  if (!FReadAhead || FReadAhead->Relation != FRelation) {
    TZelBaseTable* table = BlockTableOf(FRelation);
    if (table == nullptr) {
      FRelationWithoutBlocks = FRelation;
      return FromStart ? WalkFirst() : WalkNext();
    }
    if (!FReadAhead) FReadAhead = std::make_unique<ReadAhead>();
    *FReadAhead = ReadAhead();
    FReadAhead->Relation = FRelation;
    FReadAhead->Table = table;
  }
  ReadAhead& ahead = *FReadAhead;
  int32_t next;
  if (FromStart) {
    ahead.Refused = false;
    ahead.Wanted = kReadAheadFirstRecords;
    // An empty table's "no first record" would be recorded as the
    // session's last error: the plain step tells the end.
    if (ahead.Table->GetRecordCount() <= 0) return WalkFirst();
    next = ahead.Table->GetFirstRecordNo();
    if (next <= 0) return WalkFirst();
  } else {
    // Before the first record, or on the record being appended: the plain
    // step knows where that leads. From any stored record, moved there by
    // blocks or otherwise, the next one in this order is the number after.
    if (ahead.Refused || FCurrentRecordNo <= 0) return WalkNext();
    next = FCurrentRecordNo + 1;
  }
  TZelBaseTable& table = *ahead.Table;
  if (next < ahead.First || next >= ahead.First + ahead.Count || !table.RecordsSteady(ahead.Steady)) {
    ahead.Count = 0;
    // The end of the records, and any failure, as the plain step tells it.
    const int32_t count = table.GetRecordCount();
    if (ahead.Refused || next > count) return FromStart ? WalkFirst() : WalkNext();
    const int32_t size = ahead.Size = std::max<int32_t>(table.GetRecordSize(), 1);
    // A walk begun elsewhere (a record gone to, then Next) starts small too.
    if (ahead.Wanted <= 0) ahead.Wanted = kReadAheadFirstRecords;
    const int32_t n = std::min(ahead.Wanted, count - next + 1);
    ahead.Wanted = std::min(ahead.Wanted * 2, std::max<int32_t>(1, kReadAheadBytes / size));
    if (ahead.Bytes.size() < size_t(n) * size_t(size)) ahead.Bytes.resize(size_t(n) * size_t(size));
    // A block that cannot be read is no error of the walk: the plain steps
    // read its records one by one and meet what failed themselves.
    const TZelServices::SavedError errorBefore = Services()->SaveLastError();
    if (table.ReadSteadyRecords(next, n, ahead.Bytes.data(), ahead.Steady) < 0 || ahead.Steady == 0) {
      Services()->RestoreLastError(errorBefore);
      ahead.Refused = true;
      return FromStart ? WalkFirst() : WalkNext();
    }
    ahead.First = next;
    ahead.Count = n;
  }
  const size_t size = size_t(ahead.Size);
  std::memcpy(FCurrentRecBuf, ahead.Bytes.data() + size_t(next - ahead.First) * size, size);
  FCurrentRecordNo = next;
  FCurrentRecBufUpdated = true;
  Info(FCurrentIndexInfo)->DateiVerweis = next;
  FCurrentSequenceNo = FromStart ? 1 : FCurrentSequenceNo > 0 ? FCurrentSequenceNo + 1 : -1;
  FRecordDeleted = false;
  return 0;
}

int16_t TZelAccessor::Prior() {
  Position saved(*this);
  for (;;) {
    const int16_t r = FReverse ? NextStep() : PriorStep();
    if (r < 0) {
      saved.Restore();
      return r;
    }
    FCurrentSequenceNo = FCurrentSequenceNo > 1 ? FCurrentSequenceNo - 1 : -1;
    const int16_t read = ReadForFilter();
    const int16_t accepted = read < 0 ? read : FilterTest();
    if (accepted < 0) {
      saved.Restore();
      return accepted;
    }
    if (accepted > 0) break;
  }
  FRecordDeleted = false;
  return 0;
}

int16_t TZelAccessor::MoveBy(int32_t Delta) {
  if (Delta == 0) {
    if (FCurrentRecordNo > FRelation->GetRecordCount() && FRelation->GetNumbersWithoutGaps()) ToBoT();
    if (FCurrentRecordNo == -1) return kNotFound;
    // A record the filter cannot read is not left for the next one as if
    // it had failed the filter: its read error is the answer.
    if (const int16_t read = ReadForFilter(); read < 0) return read;
    if (IsValidRecord()) return 0;
    const int16_t r = MoveBy(1);
    return r == kNotFound ? Last() : r;
  }
  for (int32_t i = 0; i < std::abs(int64_t(Delta)); ++i) {
    const int16_t r = Delta < 0 ? Prior() : Next();
    if (r < 0) return r;
  }
  return 0;
}

int16_t TZelAccessor::GotoRecord(int32_t RecordNo) {
  // The next record read ahead, the table steady since: its read found it
  // among the records (only tables numbered without gaps are read ahead,
  // and their records are those up to the count), and nothing can have
  // changed the count while the mark stands. Else the relation is asked.
  const bool ahead = RecordNo > 0 && NextAheadIs(RecordNo) && FRecordsAhead->Table->RecordsSteady(FRecordsAhead->Steady);
  if (RecordNo < -1 || (RecordNo > 0 && !ahead && !FRelation->IsRecordNo(RecordNo))) return kNotFound;
  if (RecordNo == -1) {
    ToBoT();
    return 0;
  }
  if (RecordNo == FCurrentRecordNo) {
    FRecordDeleted = false;
    return 0;
  }
  if (RecordNo == 0) {
    if (FWorkRecordNo != 0) return kNotFound;
    FCurrentRecordNo = 0;
    FCurrentSequenceNo = -2;
    FCurrentRecBufUpdated = false;
    FRecordDeleted = false;
    return 0;
  }
  FCurrentRecordNo = RecordNo;
  FCurrentSequenceNo = -1;
  FCurrentRecBufUpdated = false;
  Info(FCurrentIndexInfo)->DateiVerweis = RecordNo;
  if (ahead) {
    TakeNextAhead();
    if (FCurrentAccessType == tatIndex) CalcCurrentKey(RecordNo, FCurrentRecBuf);
  } else if (FCurrentAccessType == tatIndex ||
             (FCurrentAccessType == tatRecordNo && FRelation->GetNativeSortDef()->LevelCount > 0)) {
    if (const int16_t r = UpdateRecBuf(); r < 0) return r;
  }
  FRecordDeleted = false;
  return 0;
}

int16_t TZelAccessor::IndexTreeStep(TZelLongIndexInfo& Entry, bool Forward) {
  // A walker that read the record of its last step (or went to one and
  // read it) is taken to read the next one too: the step reads it in its
  // own read level. One that left such a record unread steps plainly again
  // until it reads one.
  StepRecord* step = FStepRecord.get();
  if (step && step->RecNo != 0) {
    step->RecNo = 0;
    FReadsAtStep = false;
  }
  if (FReadsAtStep && (!step || step->Relation != FRelation)) {
    if (!step) FStepRecord = std::make_unique<StepRecord>();
    step = FStepRecord.get();
    step->Relation = FRelation;
    step->Table = BlockTableOf(FRelation);
  }
  if (!FReadsAtStep || !step->Table)
    return Forward ? ForwardIndexStep(Entry) : FRelation->FindPrevIndexInfo(FCurrentIndexNo, Entry);
  step->Size = std::max<int32_t>(step->Table->GetRecordSize(), 1);
  if (step->Bytes.size() < size_t(step->Size)) step->Bytes.resize(size_t(step->Size));
  uint64_t steady = 0;
  const int16_t r = FRelation->StepIndexReading(FCurrentIndexNo, Entry, Forward, step->Bytes.data(), steady);
  if (r == 0 && steady != 0) {
    step->RecNo = Entry.DateiVerweis;
    step->Steady = steady;
  }
  return r;
}

namespace {

// The first run of a walk is small; each next one doubles up to about a
// leaf page of small entries.
constexpr int32_t kFirstRunEntries = 16;
constexpr int32_t kMaxRunEntries = 512;

}  // namespace

bool TZelAccessor::TakeRunEntry(TZelLongIndexInfo& Entry) {
  EntryRun& run = *FEntryRun;
  if (run.Next <= 0 || run.Next >= run.Count || run.Relation != FRelation || run.IndexNo != FCurrentIndexNo)
    return false;
  const size_t bytes = size_t(run.EntryBytes);
  const uint8_t* at = run.Entries.data() + size_t(run.Next) * bytes;
  // The walk must stand where the run left it: a walker moved elsewhere
  // (a search, a record gone to) steps from there.
  if (!SameKeyBytes(&Entry, at - bytes, bytes)) return false;
  if (!run.Table->RecordsSteady(run.Steady) || run.Table->IndexSlotChanges() != run.SlotChanges) {
    run.Count = run.Next = 0;
    return false;
  }
  CopyKeyBytes(&Entry, at, bytes);
  ++run.Next;
  return true;
}

int16_t TZelAccessor::ForwardIndexStep(TZelLongIndexInfo& Entry) {
  if (FEntryRun && FEntryRun->Count > 0 && TakeRunEntry(Entry)) return 0;
  if (!FEntryRun) FEntryRun = std::make_unique<EntryRun>();
  EntryRun& run = *FEntryRun;
  // Whether this step goes on with the walk of the step before: from the
  // last entry of a run used up, or from the entry a plain step answered.
  const size_t keyBytes = size_t(std::max<int32_t>(KeyBytes(), 0));
  const bool fromRunEnd = run.Count > 0 && run.Next == run.Count && run.Relation == FRelation &&
                          run.IndexNo == FCurrentIndexNo &&
                          SameKeyBytes(&Entry, run.Entries.data() + size_t(run.Count - 1) * size_t(run.EntryBytes),
                                       size_t(run.EntryBytes));
  const bool fromPlain = !fromRunEnd && run.Last.size() == keyBytes && run.Relation == FRelation &&
                         run.IndexNo == FCurrentIndexNo && SameKeyBytes(&Entry, run.Last.data(), keyBytes);
  run.Count = run.Next = 0;
  TZelBaseTable* table = (fromRunEnd || fromPlain) ? StoredTableOf(FRelation) : nullptr;
  if (table == nullptr) {
    // The walk's first step, or a relation of another kind: a plain step.
    run.Relation = FRelation;
    run.IndexNo = FCurrentIndexNo;
    run.Wanted = 0;
    const int16_t r = FRelation->FindNextIndexInfo(FCurrentIndexNo, Entry);
    if (r == 0)
      run.Last.assign(reinterpret_cast<const uint8_t*>(&Entry), reinterpret_cast<const uint8_t*>(&Entry) + keyBytes);
    else
      run.Last.clear();
    return r;
  }
  run.Last.clear();
  run.Wanted = fromRunEnd ? std::min(std::max(run.Wanted, kFirstRunEntries) * 2, kMaxRunEntries) : kFirstRunEntries;
  // Before the step: a slot changed after it would be missed.
  const uint64_t slotChanges = table->IndexSlotChanges();
  // An entry is at most the key's size.
  const size_t room = size_t(run.Wanted) * keyBytes;
  if (run.Entries.size() < room) run.Entries.resize(room);
  int32_t count = 0, entryBytes = 0;
  uint64_t steady = 0;
  const int16_t r =
      FRelation->StepIndexRun(FCurrentIndexNo, Entry, run.Entries.data(), int32_t(room), count, entryBytes, steady);
  if (r == 0 && steady != 0 && count > 0 && entryBytes > 0 && size_t(entryBytes) <= keyBytes &&
      size_t(count) * size_t(entryBytes) <= run.Entries.size()) {
    run.Table = table;
    run.Steady = steady;
    run.SlotChanges = slotChanges;
    run.EntryBytes = entryBytes;
    run.Count = count;
    run.Next = 1;
  } else if (r == 0) {
    // Nothing kept: the next step goes on plainly from this one.
    run.Last.assign(reinterpret_cast<const uint8_t*>(&Entry), reinterpret_cast<const uint8_t*>(&Entry) + keyBytes);
  }
  return r;
}

bool TZelAccessor::TakeStepRecord() {
  StepRecord& step = *FStepRecord;
  step.RecNo = 0;
  if (step.Relation != FRelation || !step.Table->RecordsSteady(step.Steady)) return false;
  std::memcpy(FCurrentRecBuf, step.Bytes.data(), size_t(step.Size));
  FCurrentRecBufUpdated = true;
  return true;
}

bool TZelAccessor::ReadRecordsAhead(const int32_t* RecNos, int32_t Count) {
  if (FRelation == FRelationWithoutBlocks || Count <= 0) return false;
  if (!FRecordsAhead || FRecordsAhead->Relation != FRelation) {
    TZelBaseTable* table = BlockTableOf(FRelation);
    if (table == nullptr) {
      FRelationWithoutBlocks = FRelation;
      return false;
    }
    if (!FRecordsAhead) FRecordsAhead = std::make_unique<RecordsAhead>();
    *FRecordsAhead = RecordsAhead();
    FRecordsAhead->Relation = FRelation;
    FRecordsAhead->Table = table;
  }
  RecordsAhead& ahead = *FRecordsAhead;
  ahead.Count = ahead.Next = 0;
  const int32_t size = ahead.Size = std::max<int32_t>(ahead.Table->GetRecordSize(), 1);
  const int32_t n = std::min(Count, std::max<int32_t>(1, kReadAheadBytes / size));
  ahead.RecNos.assign(RecNos, RecNos + n);
  if (ahead.Bytes.size() < size_t(n) * size_t(size)) ahead.Bytes.resize(size_t(n) * size_t(size));
  // Records that cannot be read are no error of the reader's: its own
  // reads meet what failed themselves.
  const TZelServices::SavedError errorBefore = Services()->SaveLastError();
  const int32_t read = ahead.Table->ReadSteadyRecordList(ahead.RecNos.data(), n, ahead.Bytes.data(), ahead.Steady);
  Services()->RestoreLastError(errorBefore);
  if (read > 0 && ahead.Steady != 0) ahead.Count = read;
  return ahead.Count > 0;
}

int32_t TZelAccessor::RecordsAheadRoom() const {
  if (!FRecordsAhead || FRecordsAhead->Relation != FRelation) return INT32_MAX;
  return std::max<int32_t>(1, kReadAheadBytes / std::max<int32_t>(FRecordsAhead->Table->GetRecordSize(), 1));
}

void TZelAccessor::TakeNextAhead() {
  RecordsAhead& ahead = *FRecordsAhead;
  const size_t size = size_t(ahead.Size);
  std::memcpy(FCurrentRecBuf, ahead.Bytes.data() + size_t(ahead.Next) * size, size);
  ++ahead.Next;
  FCurrentRecBufUpdated = true;
}

int32_t TZelAccessor::GotoSequenceNo(int32_t N) {
  // Plain record-number order without gaps: the sequence number is the
  // record number.
  if (FCurrentAccessType == tatRecordNo && !FReverse && !FFilter && !HasRange() &&
      FRelation->GetNumbersWithoutGaps()) {
    const int16_t r = GotoRecord(N);
    return r < 0 ? r : FCurrentRecordNo;
  }
  if (FCurrentAccessType == tatBookmarks && !FReverse && !FFilter) {
    int32_t slot = FBookmarks->FindFirst();
    for (int32_t i = 1; i < N && slot >= 0; ++i) slot = FBookmarks->FindNext(slot);
    if (N < 1 || BookmarkSlotStep(slot) < 0) return kNotFound;
    FCurrentSequenceNo = N;
    FRecordDeleted = false;
    return FCurrentRecordNo;
  }
  ReadGuard lock(*FRelation);
  if (!lock.Ok()) return lock.Result();
  int16_t r;
  const int32_t count = N <= 1 ? 0 : RecordCount();
  if (N <= 1) {
    r = First();
  } else if (count >= 0 && N >= count) {
    r = Last();
  } else {
    // The shortest walk: from the first record, from the last, or from
    // here. A known sequence number counts steps only without a filter.
    int64_t distance = N - 1;
    int start = 0;
    if (count >= 0 && count - N < distance) {
      distance = count - N;
      start = 1;
    }
    if (!FFilter && FCurrentRecordNo > 0 && SequenceNo() > 0 && std::abs(int64_t(N) - FCurrentSequenceNo) < distance)
      start = 2;
    switch (start) {
      case 0:
        r = First();
        if (r == 0) r = MoveBy(N - 1);
        break;
      case 1:
        r = Last();
        if (r == 0) r = MoveBy(N - count);
        break;
      default:
        r = MoveBy(N - FCurrentSequenceNo);
    }
  }
  return r < 0 ? r : FCurrentRecordNo;
}

void TZelAccessor::ToBoT() {
  FCurrentRecordNo = -1;
  FCurrentSequenceNo = -1;
  FCurrentRecBufUpdated = false;
  Info(FCurrentIndexInfo)->DateiVerweis = 0;
  // A walk begun again takes no entries of the last one: their table may
  // have gone and come back at the same place since.
  if (FEntryRun) {
    FEntryRun->Count = FEntryRun->Next = 0;
    FEntryRun->Last.clear();
  }
}

void TZelAccessor::Reset() {
  SetAccess(kRecordNoAccess, false);
  ToBoT();
  FFilter.reset();
  FBookmarks->Clear();
  FFullTextResult.reset();
}

bool TZelAccessor::IsValidRecord() {
  if (FCurrentRecordNo < 0) return false;
  // Only a filter, or a key range over the key reading the record brings up
  // to date, looks at the record: otherwise it is not read (a post's
  // repositioning asks this of every record it writes).
  if (!FFilter && !(FCurrentAccessType == tatIndex && HasRange()))
    return IsValidRecord(FCurrentRecordNo, nullptr, Info(FCurrentIndexInfo));
  // A record that cannot be read is not taken on another record's bytes.
  if (ReadForFilter() < 0) return false;
  uint8_t* record = RecordPtr();
  return IsValidRecord(FCurrentRecordNo, record, Info(FCurrentIndexInfo));
}

bool TZelAccessor::IsValidRecord(int32_t RecordNo, const void* RecBuffer, const TZelLongIndexInfo* IndexInfo) {
  if (RecordNo < 0 || (RecordNo > 0 && !FRelation->IsRecordNo(RecordNo))) return false;
  if (RecordNo == 0) return true;
  switch (FCurrentAccessType) {
    case tatBookmarks:
      if (FBookmarks->Find(RecordNo) < 0) return false;
      break;
    case tatIndex:
      if (!IndexInfo && HasRange()) {
        // A record of another walk: its key in this order, from its buffer.
        TZelSortDef* def = CurrentSortDef();
        if (!def) return false;
        TZelLongIndexInfo* key = GetIndexWorkInfo(kRecordKeyBuffer);
        FRelation->CalcIndexInfo(RecBuffer, *def, RecordNo, *key);
        IndexInfo = key;
      }
      if (IndexInfo && !KeyInRange(*IndexInfo)) return false;
      break;
    case tatRecordNo:
      // A full key would be 32 KB to clear on every post's repositioning.
      if (!RecordNoInRange(RecordNo)) return false;
      break;
    default:
      break;
  }
  return FilterTest(RecBuffer) > 0;
}

// ---- sequence numbers and counts -----------------------------------------------------------------------

int32_t TZelAccessor::LastRecordNoUpTo(int32_t Upper, int32_t Count) {
  if (FRelation->GetNumbersWithoutGaps()) return Upper > 0 ? std::min(Upper, Count) : FRelation->GetLastRecordNo();
  return FRelation->QuietRecordNo([&] {
    return Upper > 0 && Upper < INT32_MAX ? FRelation->GetPrevRecordNo(Upper + 1) : FRelation->GetLastRecordNo();
  });
}

int32_t TZelAccessor::StoredRecordNos(int32_t Lower, int32_t Upper) {
  // Numbers with gaps have no arithmetic: the stored ones are stepped over.
  ReadGuard lock(*FRelation);
  if (!lock.Ok()) return 0;
  int32_t count = 0;
  FRelation->QuietRecordNo([&] {
    int32_t r = Lower > 1 ? FRelation->GetNextRecordNo(Lower - 1) : FRelation->GetFirstRecordNo();
    for (; r > 0 && (Upper <= 0 || r <= Upper); r = FRelation->GetNextRecordNo(r)) ++count;
    return r;
  });
  return count;
}

int32_t TZelAccessor::IndexPosition(const TZelLongIndexInfo& Key) {
  TZelIndexFile* index = CurrentIndexFile();
  if (!index || !index->IsOpen || !index->BTree) return 0;
  try {
    return index->BTree->CalcItemSequenceNo(&Key);
  } catch (const std::exception&) {
    return 0;
  }
}

int32_t TZelAccessor::ForwardPosition() {
  if (FCurrentRecordNo <= 0) return 0;
  switch (FCurrentAccessType) {
    case tatRecordNo: {
      const int32_t lower = Info(FRangeLowerBound)->DateiVerweis;
      if (FRelation->GetNumbersWithoutGaps()) return FCurrentRecordNo - (lower > 0 ? lower : 1) + 1;
      return StoredRecordNos(lower, FCurrentRecordNo);
    }
    case tatBookmarks:
      return FBookmarks->FindSequence(FCurrentRecordNo) + 1;
    case tatIndex: {
      ReadGuard lock(*FRelation);
      if (!lock.Ok() || Info(FCurrentIndexInfo)->DateiVerweis <= 0) return 0;
      const int32_t position = IndexPosition(*Info(FCurrentIndexInfo));
      if (position <= 0 || Info(FRangeLowerBound)->DateiVerweis <= 0) return position;
      Position saved(*this);
      const int32_t first = FirstStep() == 0 ? IndexPosition(*Info(FCurrentIndexInfo)) : 0;
      saved.Restore();
      return first > 0 ? position - first + 1 : 0;
    }
    default:
      return 0;
  }
}

int32_t TZelAccessor::OrderCount() {
  switch (FCurrentAccessType) {
    case tatRecordNo: {
      const int32_t count = FRelation->GetRecordCount();
      const int32_t lower = Info(FRangeLowerBound)->DateiVerweis;
      const int32_t upper = Info(FRangeUpperBound)->DateiVerweis;
      if (!FRelation->GetNumbersWithoutGaps()) return HasRange() ? StoredRecordNos(lower, upper) : count;
      const int32_t first = lower > 0 ? lower : 1;
      const int32_t last = upper > 0 ? std::min(upper, count) : count;
      return std::max(last - first + 1, 0);
    }
    case tatBookmarks:
      return FBookmarks->Count();
    case tatIndex: {
      TZelIndexFile* index = CurrentIndexFile();
      if (!index || !FRelation->CheckIndexOpen(FCurrentIndexNo, false)) return -1;
      if (!HasRange()) return index->ItemCount();
      ReadGuard lock(*FRelation);
      if (!lock.Ok()) return -1;
      Position saved(*this);
      int32_t result = 0;
      if (FirstStep() == 0) {
        const int32_t first = IndexPosition(*Info(FCurrentIndexInfo));
        const int32_t last = LastStep() == 0 ? IndexPosition(*Info(FCurrentIndexInfo)) : 0;
        result = first > 0 && last > 0 ? last - first + 1 : -1;
      }
      saved.Restore();
      return result;
    }
    default:
      return 0;
  }
}

int32_t TZelAccessor::SequenceNo() {
  if (FCurrentSequenceNo != -1 || FCurrentRecordNo < 0) return FCurrentSequenceNo;
  if (FCurrentRecordNo == 0) return FCurrentSequenceNo = -2;
  const int32_t position = ForwardPosition();
  if (position <= 0) return FCurrentSequenceNo = -2;
  if (!FReverse) return FCurrentSequenceNo = position;
  const int32_t count = OrderCount();
  return FCurrentSequenceNo = count > 0 ? count - position + 1 : -2;
}

int32_t TZelAccessor::CountByWalking() {
  ReadGuard lock(*FRelation);
  if (!lock.Ok()) return -1;
  // The walk ends where it started, also when an exception passes.
  struct PopGuard {
    TZelAccessor& Accessor;
    bool Deleted;
    ~PopGuard() {
      Accessor.Pop();
      Accessor.FRecordDeleted = Deleted;
    }
  };
  Push();
  PopGuard guard{*this, FRecordDeleted};
  int32_t count = 0;
  int16_t r = First();
  for (; r == 0 && FCurrentRecordNo != 0; r = Next()) ++count;
  // A walk ended by a record it could not read has no count to tell.
  return r < 0 && r != kNotFound ? -1 : count;
}

int32_t TZelAccessor::RecordCount() {
  const bool walk = FFilter || (FCurrentAccessType == tatIndex && HasRange());
  if (!walk) {
    switch (FCurrentAccessType) {
      case tatRecordNo:
        return HasRange() ? OrderCount() : FRelation->GetRecordCount();
      case tatBookmarks:
        return FBookmarks->Count();
      case tatIndex:
        return OrderCount();
      default:
        return 0;
    }
  }
  if (FRelation->GetRecordCount() >= kMaxCountedRecords) return -1;
  return CountByWalking();
}

// ---- order and ranges ---------------------------------------------------------------------------------------

void TZelAccessor::SetAccess(TZelSortNo AccessId, bool Reverse) {
  if (AccessId == kRecordNoAccess) {
    FCurrentAccessType = tatRecordNo;
    FCurrentIndexNo = kNoIndex;
    FReverse = Reverse;
    ResizeKeyBuffers();
    Info(FCurrentIndexInfo)->DateiVerweis = std::max(FCurrentRecordNo, 0);
    if (FRelation->GetNativeSortDef()->LevelCount > 0 && FCurrentRecordNo > 0) UpdateRecBuf();
    FCurrentSequenceNo =
        FCurrentRecordNo > 0 && !Reverse && FRelation->GetNumbersWithoutGaps() ? FCurrentRecordNo : -1;
    return;
  }
  if (AccessId == kBookmarkAccess) {
    FCurrentAccessType = tatBookmarks;
    FCurrentIndexNo = kNoIndex;
    FReverse = Reverse;
    ResizeKeyBuffers();
    Info(FCurrentIndexInfo)->DateiVerweis = std::max(FCurrentRecordNo, 0);
    const int32_t rank = FBookmarks->FindSequence(FCurrentRecordNo) + 1;
    if (rank < 1) {
      if (First() < 0) ToBoT();
    } else {
      FCurrentSequenceNo = Reverse ? -1 : rank;
    }
    return;
  }
  const bool isIndexNo = AccessId >= 0 && AccessId <= INT8_MAX;
  if (!isIndexNo || !FRelation->CheckIndexOpen(TZelIndexNo(AccessId), false)) {
    TZelIndexFile* index = isIndexNo ? FRelation->GetIndexFile(TZelIndexNo(AccessId)) : nullptr;
    throw EZelEngine(err::kIndexCorrupt, {index ? index->Name() : u"Index#" + os::IntToStr(AccessId)});
  }
  FCurrentAccessType = tatIndex;
  FCurrentIndexNo = TZelIndexNo(AccessId);
  FReverse = Reverse;
  ResizeKeyBuffers();
  FCurrentSequenceNo = -1;
  Info(FCurrentIndexInfo)->DateiVerweis = 0;
  if (FCurrentRecordNo > 0) {
    FCurrentRecBufUpdated = false;
    UpdateRecBuf();
  }
}

void TZelAccessor::SetAccess(TZelAccessType AccessType, TZelIndexNo IndexNo, bool Reverse) {
  if (AccessType == tatRecordNo || IndexNo == kNoIndex) return SetAccess(kRecordNoAccess, Reverse);
  if (AccessType == tatBookmarks || uint8_t(IndexNo) == 254) return SetAccess(kBookmarkAccess, Reverse);
  SetAccess(TZelSortNo(IndexNo), Reverse);
}

bool TZelAccessor::SetBestAccess(TZelCondition& Condition) {
  // The condition writes whole keys, whatever the index's size.
  auto lower = std::make_unique<TZelLongIndexInfo>();
  auto upper = std::make_unique<TZelLongIndexInfo>();
  bool reverse = false;
  const int indexNo = Condition.FindBestIndexAndBounds(RltnIdx(), *lower, *upper, reverse);
  if (indexNo < 0) return false;
  SetAccess(TZelSortNo(indexNo), reverse);
  SetRange(FCurrentIndexNo, lower.get(), upper.get());
  return true;
}

void TZelAccessor::SetRange(TZelIndexNo, const TZelLongIndexInfo* LowerBound, const TZelLongIndexInfo* UpperBound) {
  const size_t bytes = size_t(KeyBytes());
  FJudged.Valid = false;
  ClearKeyBytes(FRangeLowerBound.data(), FRangeLowerBound.size());
  ClearKeyBytes(FRangeUpperBound.data(), FRangeUpperBound.size());
  if (LowerBound) CopyKeyBytes(FRangeLowerBound.data(), LowerBound, bytes);
  if (UpperBound) CopyKeyBytes(FRangeUpperBound.data(), UpperBound, bytes);
  if (FCurrentRecordNo > 0) FCurrentSequenceNo = -1;
}

int16_t TZelAccessor::SetRange(TZelIndexNo, const String& Lower, char16_t Separator, const String& Upper) {
  auto lower = std::make_unique<TZelLongIndexInfo>();
  auto upper = std::make_unique<TZelLongIndexInfo>();
  const String* texts[2] = {&Lower, &Upper};
  TZelLongIndexInfo* keys[2] = {lower.get(), upper.get()};
  for (int i = 0; i < 2; ++i) {
    if (texts[i]->empty()) continue;
    const int16_t r =
        FRelation->CalcRangeInfo(FCurrentAccessType, FCurrentIndexNo, *texts[i], *keys[i], Separator, i == 0);
    if (r != 0) return int16_t(-std::abs(r));
  }
  SetRange(FCurrentIndexNo, Lower.empty() ? nullptr : lower.get(), Upper.empty() ? nullptr : upper.get());
  return 0;
}

void TZelAccessor::ClearRange() { SetRange(FCurrentIndexNo, nullptr, nullptr); }

void TZelAccessor::GetRange(TZelLongIndexInfo*& LowerBound, TZelLongIndexInfo*& UpperBound) {
  LowerBound = Info(FRangeLowerBound)->DateiVerweis > 0 ? Info(FRangeLowerBound) : nullptr;
  UpperBound = Info(FRangeUpperBound)->DateiVerweis > 0 ? Info(FRangeUpperBound) : nullptr;
}
