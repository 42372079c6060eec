// The catalog's lock sets: read or write locks on several relations taken
// all or none, ended and released; and the sweep of the unlock thread.
#include <array>

#include "engine/foundation/KxUtils.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "platform/os/OsTime.h"

namespace {

// The relation indexes of a lock set, kept on the stack: a set's locks are
// also ended through it, which must work when memory has run out.
class Entries {
 public:
  void Add(TZelRltnIdx Index) {
    if (FCount < FItems.size()) FItems[FCount++] = Index;
  }
  operator std::span<const TZelRltnIdx>() const { return {FItems.data(), FCount}; }

 private:
  // Only the first FCount are ever read: a lock set taken for every outer
  // row of a correlated subquery clears no more than it fills.
  std::array<TZelRltnIdx, TZelCatalog::kMaxRltnIdx> FItems;
  size_t FCount = 0;
};

// The entries of a relation list: read in order, at most its size, ended by
// the first negative entry, zeros skipped.
Entries ListEntries(const TZelRltnIdxVector& List) {
  Entries entries;
  for (const TZelRltnIdx index : List) {
    if (index < 0) break;
    if (index > 0) entries.Add(index);
  }
  return entries;
}

Entries SetEntries(const TZelRltnIdxSet& Set) {
  // In rising order; a statement's set holds a few relations, and a
  // reading takes and ends its locks at every run, so the walk passes over
  // empty stretches of the set a word at a time.
  Entries entries;
  for (int i = NextRltnIdxInSet(Set, 0); i >= 1 && i <= TZelCatalog::kMaxRltnIdx; i = NextRltnIdxInSet(Set, i))
    entries.Add(TZelRltnIdx(i));
  return entries;
}

}  // namespace

int16_t TZelCatalog::LockAll(std::span<const TZelRltnIdx> Entries, bool Write) {
  for (size_t n = 0; n < Entries.size(); ++n) {
    TZelRelation* relation = GetRelation(Entries[n]);
    const int16_t result = !relation ? int16_t(-87) : Write ? relation->WaitWrite() : relation->WaitRead();
    if (result >= 0) continue;
    for (size_t k = n; k-- > 0;) {
      TZelRelation* locked = GetRelation(Entries[k]);
      if (Write)
        locked->EndWrite();
      else
        locked->EndRead();
    }
    return result;
  }
  return 0;
}

int16_t TZelCatalog::EndAll(std::span<const TZelRltnIdx> Entries, bool Write, bool StopAtFailure) {
  for (const TZelRltnIdx index : Entries) {
    TZelRelation* relation = GetRelation(index);
    if (!relation) continue;
    const int16_t result = Write ? relation->EndWrite() : relation->EndRead();
    if (result != 0 && StopAtFailure) return result;
  }
  return 0;
}

int16_t TZelCatalog::AcquireReadLocks(const TZelRltnIdxVector& List) { return LockAll(ListEntries(List), false); }
int16_t TZelCatalog::AcquireWriteLocks(const TZelRltnIdxVector& List) { return LockAll(ListEntries(List), true); }
int16_t TZelCatalog::WaitReadFiles(const TZelRltnIdxSet& Set) { return LockAll(SetEntries(Set), false); }
int16_t TZelCatalog::WaitWriteFiles(const TZelRltnIdxSet& Set) { return LockAll(SetEntries(Set), true); }
bool TZelCatalog::ReadFilesHeld(const TZelRltnIdxSet& Set) {
  const Entries entries = SetEntries(Set);
  const std::span<const TZelRltnIdx> span = entries;
  if (span.empty()) return false;
  for (const TZelRltnIdx index : span) {
    TZelRelation* relation = GetRelation(index);
    if (!relation || relation->CountReadLocks() <= 0) return false;
  }
  return true;
}
int16_t TZelCatalog::ReleaseReadLocks(const TZelRltnIdxVector& List) {
  EndAll(ListEntries(List), false, false);
  return 0;
}
int16_t TZelCatalog::ReleaseWriteLocks(const TZelRltnIdxVector& List) {
  EndAll(ListEntries(List), true, false);
  return 0;
}
int16_t TZelCatalog::EndReadFiles(const TZelRltnIdxSet& Set) { return EndAll(SetEntries(Set), false, true); }
int16_t TZelCatalog::EndWriteFiles(const TZelRltnIdxSet& Set) { return EndAll(SetEntries(Set), true, true); }

void TZelCatalog::SweepUnlocks() {
  if (!FRelationListSync) return;
  Guard lock(*FRelationListSync);
  // The clock the tables stamp their reads with.
  const uint32_t ticks = os::GetCoarseTickCount();
  for (TZelRltnIdx i = 1; i <= kMaxRltnIdx; ++i) {
    try {
      if (auto* table = dynamic_cast<TZelBaseTable*>(GetRelation(i))) table->CheckUnlock(ticks);
    } catch (...) {
      // One table's failure does not stop the sweep.
    }
  }
}
