// The B-tree's bottom-up load: an empty tree built from ascending items page
// by page, instead of searching the tree and splitting pages for each one.
//
// Every level keeps its last page on a site. An item goes to the last leaf
// while it holds fewer than the fill; the first item past the fill is held
// back, and when another follows it goes up as the separator above a new
// leaf that starts with the follower (separators go up the same way, with
// the new page of their level as their child). A held-back item that
// nothing follows ends its page instead, so no last page is ever empty.
//
// At the end only the last page of each level may hold fewer than m items.
// Level by level from the leaves up, such a page is evened out with the page
// before it through their separator in the parent: both share the items
// when they are at least 2m + 1, else they become one page and the parent
// loses the separator (the next level up then evens out that parent). A
// root left without items gives way to its only child. Page 1, kept free
// from the start, takes the root, and the pages given up are filled from
// the end of the file, so the tree leaves no free page behind.
#include <algorithm>
#include <cstring>
#include <set>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/storage/trees/ZelBTree.h"

bool TZelBTree::BeginLoad() {
  Modified();
  if (FLoad) return false;
  try {
    ReadHeader();
  } catch (const TreeFault&) {
    return false;
  }
  if (FHeight != 0) return false;
  UnloadPath();
  auto load = std::make_unique<TLoad>();
  // Room for at least one more item in every page: a held-back item can
  // always end its page, and the last two pages of a level hold enough
  // items for two pages or few enough for one.
  load->Fill = std::clamp<int32_t>(int32_t(FPageCapacity) * kLoadFill / 100, FOrder, FPageCapacity - 1);
  load->Last.assign(FKeySize, 0);
  load->Work.assign(size_t(FKeySize) + 4, 0);
  try {
    // Page 1 is the root's, which is known only at the end.
    AllocPage(*FPath[0].Site);
    FPath[0].Site->UnloadPage();
  } catch (const TreeFault&) {
    ClearAfterFailure();
    throw EZelEngine(zel::err::kWriteIndex, std::initializer_list<os::FormatArg>{});
  } catch (...) {
    ClearAfterFailure();
    throw;
  }
  FLoad = std::move(load);
  return true;
}

bool TZelBTree::LoadItem(const void* Item, int32_t ItemSize) {
  if (!FLoad || FLoad->Failed) return false;
  TLoad& load = *FLoad;
  uint8_t* work = load.Work.data();
  std::fill(load.Work.begin(), load.Work.end(), 0);
  const int32_t n = std::clamp<int32_t>(ItemSize, 0, FKeySize);
  if (n > 0) std::memcpy(work + 4, Item, size_t(n));
  if (load.Count > 0) {
    if (IsLess(work + 4, load.Last.data())) return false;
    // An equal item is already there: an insert would drop it too.
    if (!IsLess(load.Last.data(), work + 4)) return true;
  }
  // The page limit is met before anything changes, so the load stays whole.
  if (int64_t(FPageCount) + LoadPagesNeeded() > MaxPageCount())
    throw EZelEngine(zel::err::kCapacityReached, FStorage->Name());
  try {
    LoadAppend(0, work);
  } catch (const TreeFault&) {
    load.Failed = true;
    throw EZelEngine(zel::err::kWriteIndex, std::initializer_list<os::FormatArg>{});
  } catch (...) {
    load.Failed = true;
    throw;
  }
  std::memcpy(load.Last.data(), work + 4, FKeySize);
  ++load.Count;
  return true;
}

void TZelBTree::EndLoad() {
  if (!FLoad) return;
  std::unique_ptr<TLoad> load = std::move(FLoad);
  Modified();
  try {
    if (load->Failed || load->Count == 0) {
      load.reset();
      ClearTree();
      return;
    }
    FinishLoad(*load);
  } catch (const TreeFault&) {
    load.reset();
    ClearAfterFailure();
    throw EZelEngine(zel::err::kWriteIndex, std::initializer_list<os::FormatArg>{});
  } catch (...) {
    load.reset();
    ClearAfterFailure();
    throw;
  }
}

void TZelBTree::ClearAfterFailure() {
  try {
    ClearTree();
  } catch (...) {
    // The first failure is the one to report.
  }
}

// ---------------------------------------------------------------------------

int32_t TZelBTree::LoadPagesNeeded() const {
  const std::vector<TLoadLevel>& levels = FLoad->Levels;
  int32_t needed = 0;
  for (size_t j = 0;; ++j) {
    if (j == levels.size()) return needed + 1;
    const TLoadLevel& level = levels[j];
    if (CountOf(level.Site->GetMemory()) < FLoad->Fill || !level.HasPending) return needed;
    ++needed;
  }
}

int32_t TZelBTree::LoadNewPage(TLoadLevel& Level, int32_t Child0) {
  const int32_t pageNo = AllocPage(*Level.Site);
  SetChild0(*Level.Site, Child0);
  SetCount(*Level.Site, 0);
  return pageNo;
}

// Appends Work (child, key) to the last page of Level.
void TZelBTree::LoadAppend(size_t Level, const uint8_t* Work) {
  std::vector<TLoadLevel>& levels = FLoad->Levels;
  if (Level == levels.size()) {
    // The level below just got its second page: a new top level above it.
    TLoadLevel fresh;
    fresh.Site = FStorage->CreatePageSite();
    fresh.Pending.assign(size_t(FKeySize) + 4, 0);
    fresh.FirstPage = LoadNewPage(fresh, Level == 0 ? 0 : levels[Level - 1].FirstPage);
    WorkToItem(*fresh.Site, 1, Work);
    SetCount(*fresh.Site, 1);
    levels.push_back(std::move(fresh));
    return;
  }
  TLoadLevel& level = levels[Level];
  TZelStoragePageSite& site = *level.Site;
  const int32_t count = CountOf(site.GetMemory());
  if (count < FLoad->Fill) {
    site.Modify();
    WorkToItem(site, count + 1, Work);
    SetCount(site, count + 1);
    return;
  }
  if (!level.HasPending) {
    std::memcpy(level.Pending.data(), Work, level.Pending.size());
    level.HasPending = true;
    return;
  }
  // The held-back item separates the full page from a new one that starts
  // with Work and takes over the held-back item's child as its child 0.
  std::vector<uint8_t> up = level.Pending;
  level.HasPending = false;
  const int32_t pageNo = LoadNewPage(level, TKxMemory::ReadInt32(up.data(), 0));
  WorkToItem(site, 1, Work);
  SetCount(site, 1);
  TKxMemory::WriteInt32(up.data(), 0, pageNo);
  LoadAppend(Level + 1, up.data());
}

void TZelBTree::FinishLoad(TLoad& Load) {
  for (TLoadLevel& level : Load.Levels) {
    if (!level.HasPending) continue;
    TZelStoragePageSite& site = *level.Site;
    const int32_t count = CountOf(site.GetMemory());
    site.Modify();
    WorkToItem(site, count + 1, level.Pending.data());
    SetCount(site, count + 1);
    level.HasPending = false;
  }
  std::vector<int32_t> freed;
  EvenOutLastPages(Load, freed);
  const int32_t height = int32_t(Load.Levels.size());
  if (height > kMaxHeight) Fault(kTreeErrorDamaged);
  TZelStoragePageSite& root = *Load.Levels.back().Site;
  TZelStoragePageSite& first = *FPath[0].Site;
  first.LoadPage(1);
  first.Modify();
  first.CopyFrom(root, 0, FPageSize, 0);
  first.UnloadPage();
  freed.push_back(root.PageNo());
  for (TLoadLevel& level : Load.Levels) level.Site.reset();
  WriteHeight(height);
  WriteFreeHead(0);
  CompactPages(freed);
  UnloadPath();
}

void TZelBTree::EvenOutLastPages(TLoad& Load, std::vector<int32_t>& Freed) {
  std::vector<TLoadLevel>& levels = Load.Levels;
  const size_t workSize = size_t(FKeySize) + 4;
  TZelStoragePageSite& left = *FPath[0].Site;
  for (size_t j = 0; j + 1 < levels.size(); ++j) {
    TZelStoragePageSite& right = *levels[j].Site;
    TZelStoragePageSite& parent = *levels[j + 1].Site;
    const int32_t k = CountOf(right.GetMemory());
    if (k >= FOrder) continue;
    const int32_t c = CountOf(parent.GetMemory());
    if (c < 1) Fault(kTreeErrorDamaged);
    LoadTreePage(left, ChildAt(parent.GetMemory(), c));
    const int32_t s = CountOf(left.GetMemory());
    // Both pages' items and the separator between them, in key order, each
    // with the child on its right.
    const int32_t n = s + 1 + k;
    std::vector<uint8_t> items(size_t(n) * workSize);
    auto at = [&](int32_t I) { return items.data() + size_t(I) * workSize; };
    for (int32_t i = 1; i <= s; ++i) ItemToWork(left.GetMemory(), i, at(i - 1));
    ItemToWork(parent.GetMemory(), c, at(s));
    TKxMemory::WriteInt32(at(s), 0, Child0(right.GetMemory()));
    for (int32_t i = 1; i <= k; ++i) ItemToWork(right.GetMemory(), i, at(s + i));
    left.Modify();
    right.Modify();
    parent.Modify();
    if (n <= FPageCapacity) {
      // One page: the parent loses the separator, and the left page is now
      // the last of its level.
      for (int32_t i = 1; i <= n; ++i) WorkToItem(left, i, at(i - 1));
      SetCount(left, n);
      SetCount(parent, c - 1);
      Freed.push_back(right.PageNo());
      right.LoadPage(left.PageNo());
      continue;
    }
    const int32_t l = n / 2;
    for (int32_t i = 1; i <= l; ++i) WorkToItem(left, i, at(i - 1));
    SetCount(left, l);
    std::memcpy(parent.GetMemory() + ItemPos(c) + FChildSize, at(l) + 4, FKeySize);
    SetChild0(right, TKxMemory::ReadInt32(at(l), 0));
    for (int32_t i = l + 1; i < n; ++i) WorkToItem(right, i - l, at(i));
    SetCount(right, n - 1 - l);
  }
  left.UnloadPage();
  // A root left without items gives way to its only child.
  while (levels.size() > 1 && CountOf(levels.back().Site->GetMemory()) == 0) {
    Freed.push_back(levels.back().Site->PageNo());
    levels.pop_back();
  }
}

void TZelBTree::CompactPages(std::vector<int32_t>& Freed) {
  std::set<int32_t> holes(Freed.begin(), Freed.end());
  TZelStoragePageSite& moving = *FPath[0].Site;
  while (!holes.empty()) {
    const int32_t last = FPageCount;
    if (holes.erase(last) == 0) {
      // The last page moves into the lowest hole; the search for its first
      // item passes its parent, which then names the hole.
      const int32_t hole = *holes.begin();
      holes.erase(holes.begin());
      const uint8_t* p = LoadTreePage(moving, last);
      if (CountOf(p) < 1) Fault(kTreeErrorDamaged);
      std::memcpy(v.data() + 4, ItemKey(p, 1), FKeySize);
      if (SearchTree(v.data() + 4) != SearchResult::Found || FFoundLevel < 2 ||
          FPath[size_t(FFoundLevel)].PageNo != last)
        Fault(kTreeErrorDamaged);
      TZelStoragePageSite& parent = *FPath[size_t(FFoundLevel - 1)].Site;
      parent.Modify();
      SetChildAt(parent, FPos[size_t(FFoundLevel - 1)] + 1, hole);
      UnloadPath();
      moving.LoadPage(last);
      moving.MovePage(hole);
      moving.Modify();
      moving.UnloadPage();
    }
    WritePageCount(last - 1);
  }
}

void TZelBTree::SetChildAt(TZelStoragePageSite& Site, int32_t K, int32_t Child) {
  if (K == 1) {
    SetChild0(Site, Child);
    return;
  }
  uint8_t* p = Site.GetMemory();
  if (IsSmallVersion())
    TKxMemory::WriteInt16(p, ItemPos(K - 1), static_cast<int16_t>(Child));
  else
    TKxMemory::WriteInt32(p, ItemPos(K - 1), Child);
}

void TZelBTree::ClearTree() {
  UnloadPath();
  WritePageCount(0);
  WriteHeight(0);
  WriteFreeHead(0);
}
