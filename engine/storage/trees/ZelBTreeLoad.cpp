// Loading an empty B-tree from sorted items.
//
// Items inserted one by one in ascending order split every page in half and
// leave it half full, and each costs a search from the root. A load knows
// the items and their count before it writes: it picks the lowest height
// that holds them and spreads them evenly, so every page lies between half
// full and full (the fill inserts and deletes rely on) and is written once.
// The pages are numbered level by level from the root (page 1) and written
// in that order; the header is written last, so a load that fails part way
// leaves the tree empty.
#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelAssert.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/storage/trees/ZelBTree.h"

bool TZelBTree::BeginLoad() {
  FLoading = false;
  FLoadItems.clear();
  try {
    ReadHeader();
  } catch (const TreeFault&) {
    return false;
  }
  if (FHeight != 0 || FStorage->ReadOnly()) return false;
  FLoading = true;
  return true;
}

bool TZelBTree::LoadItem(const void* Item, int32_t ItemSize) {
  if (!FLoading) return false;
  const size_t key = FKeySize;
  const size_t at = FLoadItems.size();
  FLoadItems.resize(at + key, 0);
  uint8_t* item = FLoadItems.data() + at;
  const int32_t n = std::clamp<int32_t>(ItemSize, 0, FKeySize);
  if (n > 0) std::memcpy(item, Item, static_cast<size_t>(n));
  if (at > 0) {
    const uint8_t* last = item - key;
    // An equal item is taken once, as an insert takes it.
    if (!IsLess(last, item)) {
      const bool below = IsLess(item, last);
      FLoadItems.resize(at);
      return !below;
    }
  }
  return true;
}

void TZelBTree::EndLoad() {
  if (!FLoading) return;
  FLoading = false;
  Modified();
  struct Release {
    std::vector<uint8_t>& Items;
    ~Release() {
      Items.clear();
      Items.shrink_to_fit();
    }
  } release{FLoadItems};
  if (FLoadItems.empty()) return;
  try {
    WriteLoadedTree();
  } catch (const TreeFault&) {
    throw EZelEngine(zel::err::kWriteIndex, std::initializer_list<os::FormatArg>{});
  } catch (const EZelPageManager&) {
    throw EZelEngine(zel::err::kWriteIndex, std::initializer_list<os::FormatArg>{});
  }
}

int64_t TZelBTree::MostItems(int32_t Height) const {
  // (2m + 1)^h - 1: every page full.
  int64_t pages = 1;
  for (int32_t h = 0; h < Height; ++h) {
    if (pages > INT64_MAX / (2 * int64_t{FOrder} + 2)) return INT64_MAX / 2;
    pages *= 2 * int64_t{FOrder} + 1;
  }
  return pages - 1;
}

int64_t TZelBTree::FewestItems(int32_t Height) const {
  // (m + 1)^h - 1: every page half full.
  int64_t pages = 1;
  for (int32_t h = 0; h < Height; ++h) {
    if (pages > INT64_MAX / (int64_t{FOrder} + 2)) return INT64_MAX / 2;
    pages *= int64_t{FOrder} + 1;
  }
  return pages - 1;
}

void TZelBTree::WriteLoadedTree() {
  ReadHeader();
  if (FHeight != 0) Fault(kTreeErrorDamaged);
  const int64_t total = static_cast<int64_t>(FLoadItems.size() / FKeySize);
  int32_t height = 1;
  while (MostItems(height) < total) ++height;
  if (height > kMaxHeight) Fault(kTreeErrorInvalidSize);

  // The pages in page order: page i + 1 holds items [Lo, Lo + Count) of a
  // subtree of that height (its own items and those below it).
  struct Subtree {
    int64_t Lo;
    int64_t Count;
    int32_t Height;
  };
  std::vector<Subtree> pages{{0, total, height}};
  if (total / FOrder + 1 > MaxPageCount())
    throw EZelEngine(zel::err::kCapacityReached, FStorage->Name());
  const uint8_t* keys = FLoadItems.data();
  TZelStoragePageSite& site = *FPath[0].Site;
  auto putItem = [&](int32_t Index, int32_t Child, int64_t Key) {
    uint8_t* p = site.GetMemory();
    if (IsSmallVersion())
      TKxMemory::WriteInt16(p, ItemPos(Index), static_cast<int16_t>(Child));
    else
      TKxMemory::WriteInt32(p, ItemPos(Index), Child);
    std::memcpy(p + ItemPos(Index) + FChildSize, keys + Key * FKeySize, FKeySize);
  };
  for (size_t i = 0; i < pages.size(); ++i) {
    const Subtree tree = pages[i];
    const int32_t pageNo = static_cast<int32_t>(i + 1);
    if (pageNo > MaxPageCount()) throw EZelEngine(zel::err::kCapacityReached, FStorage->Name());
    site.InitPage(pageNo);
    ClearPage(site);
    if (tree.Height == 1) {
      ZEL_ASSERT(tree.Count >= 1 && tree.Count <= FPageCapacity);
      for (int32_t j = 1; j <= tree.Count; ++j) putItem(j, 0, tree.Lo + j - 1);
      SetCount(site, static_cast<int32_t>(tree.Count));
      continue;
    }
    // As few children as hold the items, at least half a page's worth
    // below the root; the items spread evenly, a separator between each
    // two children.
    const int64_t most = MostItems(tree.Height - 1);
    int64_t children = (tree.Count + 1 + most) / (most + 1);
    children = std::max<int64_t>(children, i == 0 ? 2 : int64_t{FOrder} + 1);
    const int64_t below = tree.Count - (children - 1);
    const int64_t share = below / children, extra = below % children;
    ZEL_ASSERT(children <= FPageCapacity + 1 && share >= FewestItems(tree.Height - 1));
    int64_t at = tree.Lo;
    for (int64_t c = 0; c < children; ++c) {
      const int64_t count = share + (c < extra ? 1 : 0);
      const int32_t childNo = static_cast<int32_t>(pages.size() + 1);
      if (c == 0) {
        SetChild0(site, childNo);
      } else {
        putItem(static_cast<int32_t>(c), childNo, at);
        ++at;
      }
      pages.push_back({at, count, tree.Height - 1});
      at += count;
    }
    SetCount(site, static_cast<int32_t>(children - 1));
  }
  site.UnloadPage();
  WritePageCount(static_cast<int32_t>(pages.size()));
  WriteFreeHead(0);
  WriteHeight(height);
}
