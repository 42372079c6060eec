#include "engine/storage/trees/ZelBTree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelAssert.h"
#include "engine/foundation/services/ZelCommon.h"

namespace {

constexpr int32_t kMinPageSize = 256;

String PageText(int32_t PageNo) { return u"page " + os::IntToStr(PageNo); }

// Two items of one ascending whole-number key (what the compare's probe
// promises), compared in place as the function would: the key, then the
// number before it. Equal is set when the keys are equal.
bool Int32ItemLess(const void* X, const void* Y, bool& Equal) {
  const int32_t x = TKxMemory::ReadInt32(X, 4), y = TKxMemory::ReadInt32(Y, 4);
  if (x != y) return x < y;
  Equal = true;
  return TKxMemory::ReadInt32(X, 0) < TKxMemory::ReadInt32(Y, 0);
}

}  // namespace

TZelBTree::TZelBTree(TZelClientStorage* AStorage, TVglFun ALess, int16_t AOffset, uint16_t AVersion)
    : FOffset(AOffset), FVersion(AVersion), FStorage(AStorage), Less(std::move(ALess)) {
  SetFieldPositions();
}

TZelBTree::~TZelBTree() { Close(); }

void TZelBTree::SetItemSize(uint16_t ASize) { FKeySize = ASize; }

bool TZelBTree::IsOpen() const { return FStorage != nullptr && FStorage->IsOpen(); }

int32_t TZelBTree::GetHeaderSize() {
  if (FVersion < 4) return 14;
  if (FVersion <= 6) return 24;
  return 0;
}

int64_t TZelBTree::GetSize() { return FStorage->Size(); }

int64_t TZelBTree::MaxItemCount() { return static_cast<int64_t>(FStorage->PageCount()) * FPageCapacity; }

int32_t TZelBTree::GetHeight() {
  try {
    ReadHeader();
    return FHeight;
  } catch (const TreeFault&) {
    return 0;
  }
}

int64_t TZelBTree::CalcCapacity() {
  if (FVersion < 4) return 65535LL * FPageCapacity;
  return 2147483647LL;
}

int32_t TZelBTree::CalcPageSize(int32_t Version, int32_t MaxKeySize, int64_t Capacity) {
  const int64_t itemSize = static_cast<int64_t>(MaxKeySize) + (Version < 4 ? 2 : 4);
  const int64_t maxPageSize = MaxPageSizeFor(Version);
  const int64_t pageOverhead = Version < 4 ? 4 : 6;
  auto capacityOf = [&](int64_t PageSize) -> int64_t {
    if (Version >= 4) return 2147483647LL;
    return 65535LL * ((PageSize - pageOverhead) / itemSize);
  };
  int64_t pageSize = 4096;
  // Bounded so that an absurd key size cannot loop for ever; New refuses the
  // result when it is beyond the version's maximum.
  while (pageSize < itemSize + 8 && pageSize < (int64_t{1} << 30)) pageSize *= 2;
  while (pageSize / itemSize < 39 && pageSize * 2 <= maxPageSize) pageSize *= 2;
  while (capacityOf(pageSize) < 2 * Capacity && pageSize * 2 <= maxPageSize) pageSize *= 2;
  return static_cast<int32_t>(pageSize);
}

std::unique_ptr<TZelTreeBase> TZelBTree::Clone(TZelClientStorage* Storage) {
  auto tree = std::make_unique<TZelBTree>(Storage, Less.Function(), FOffset, FVersion);
  tree->SetItemSize(FKeySize);
  tree->SetInt32Probe(Less.GetInt32Probe());
  return tree;
}

void TZelBTree::SetFieldPositions() {
  if (IsSmallVersion()) {
    FItemCountOffset = 2;
    FDataOffset = 4;
    FChildSize = 2;
    FHeightOffset = static_cast<int16_t>(FOffset + 6);
    FPageCountOffset = static_cast<int16_t>(FOffset + 8);
    // Version 3 keeps its free-page head at the end of page 0.
    FNextPageOffset = HasFreeList() && FPageSize > 0 ? static_cast<int16_t>(FPageSize - 2) : int16_t{-1};
  } else {
    FItemCountOffset = 4;
    FDataOffset = 6;
    FChildSize = 4;
    FHeightOffset = static_cast<int16_t>(FOffset + 8);
    FPageCountOffset = static_cast<int16_t>(FOffset + 10);
    FNextPageOffset = static_cast<int16_t>(FOffset + 18);
  }
}

void TZelBTree::AllocWorkItems() {
  u.assign(static_cast<size_t>(FKeySize) + 4, 0);
  v.assign(static_cast<size_t>(FKeySize) + 4, 0);
  w.assign(static_cast<size_t>(FKeySize) + 4, 0);
  for (auto& path : FPaths) {
    for (auto& entry : path) {
      entry.PageNo = 0;
      if (!entry.Site) entry.Site = FStorage->CreatePageSite();
    }
  }
  FFingers[0].Height = FFingers[1].Height = 0;
}

void TZelBTree::Fault(int16_t Error) {
  FTreeError = Error;
  throw TreeFault{Error};
}

void TZelBTree::EnsureOpen() {
  if (!FUsable || !FHeaderPage) Fault(FTreeError != kTreeErrorNone ? FTreeError : kTreeErrorRead);
}

// ---------------------------------------------------------------------------
// Creating, opening, closing

void TZelBTree::New(int32_t PageSize, void* CompareParam) {
  Close();
  Modified();
  FCompareParam = CompareParam;
  if (FVersion < 1 || FVersion > 6 || FKeySize == 0 || PageSize < kMinPageSize ||
      PageSize > MaxPageSizeFor(FVersion) || FOffset < 0 || FOffset + GetHeaderSize() > PageSize ||
      FStorage->PageSize() < PageSize) {
    FTreeError = kTreeErrorInvalidSize;
    return;
  }
  const int32_t childSize = IsSmallVersion() ? 2 : 4;
  const int32_t dataOffset = IsSmallVersion() ? 4 : 6;
  const int32_t itemSize = FKeySize + childSize;
  const int32_t order = ((PageSize - dataOffset) / itemSize) / 2;
  if (order <= 0) {
    FTreeError = kTreeErrorInvalidSize;
    return;
  }
  try {
    FPageSize = PageSize;
    FItemSize = static_cast<uint16_t>(itemSize);
    FOrder = static_cast<int16_t>(order);
    FPageCapacity = static_cast<uint16_t>(2 * order);
    SetFieldPositions();
    FStorage->SetPageCount(1);
    FHeaderPage = FStorage->CreatePageSite();
    FHeaderPage->InitPage(0);
    FHeaderPage->Modify();
    uint8_t* p = FHeaderPage->GetMemory();
    const size_t o = static_cast<size_t>(FOffset);
    if (IsSmallVersion()) {
      TKxMemory::WriteInt16(p, o + 0, static_cast<int16_t>(FPageSize));
      TKxMemory::WriteInt16(p, o + 2, static_cast<int16_t>(FKeySize));
      TKxMemory::WriteInt16(p, o + 4, static_cast<int16_t>(FItemSize));
      TKxMemory::WriteInt16(p, o + 6, 0);
      TKxMemory::WriteUInt16(p, o + 8, 0);
      TKxMemory::WriteInt16(p, o + 10, FOrder);
      TKxMemory::WriteInt16(p, o + 12, static_cast<int16_t>(FPageCapacity));
      if (HasFreeList()) TKxMemory::WriteInt16(p, static_cast<size_t>(FNextPageOffset), 0);
    } else {
      TKxMemory::WriteInt32(p, o + 0, FPageSize);
      TKxMemory::WriteInt16(p, o + 4, static_cast<int16_t>(FKeySize));
      TKxMemory::WriteInt16(p, o + 6, static_cast<int16_t>(FItemSize));
      TKxMemory::WriteInt16(p, o + 8, 0);
      TKxMemory::WriteInt32(p, o + 10, 0);
      TKxMemory::WriteInt16(p, o + 14, FOrder);
      TKxMemory::WriteInt16(p, o + 16, static_cast<int16_t>(FPageCapacity));
      TKxMemory::WriteInt32(p, o + 18, 0);
    }
    AllocWorkItems();
    FUsable = true;
    FTreeError = kTreeErrorNone;
  } catch (const Exception&) {
    FTreeError = kTreeErrorWrite;
  }
}

void TZelBTree::Open(void* CompareParam) {
  Close();
  Modified();
  FCompareParam = CompareParam;
  try {
    FHeaderPage = FStorage->CreatePageSite();
    FHeaderPage->LoadPage(0);
    if (FVersion < 1 || FVersion > 6 || FOffset < 0 || FOffset + GetHeaderSize() > FStorage->PageSize()) {
      FTreeError = kTreeErrorDamaged;
      return;
    }
    const uint8_t* p = FHeaderPage->GetMemory();
    const size_t o = static_cast<size_t>(FOffset);
    int32_t pageSize, keySize, itemSize, order, capacity;
    if (IsSmallVersion()) {
      pageSize = TKxMemory::ReadInt16(p, o + 0);
      keySize = TKxMemory::ReadInt16(p, o + 2);
      itemSize = TKxMemory::ReadInt16(p, o + 4);
      order = TKxMemory::ReadInt16(p, o + 10);
      capacity = TKxMemory::ReadInt16(p, o + 12);
    } else {
      pageSize = TKxMemory::ReadInt32(p, o + 0);
      keySize = TKxMemory::ReadInt16(p, o + 4);
      itemSize = TKxMemory::ReadInt16(p, o + 6);
      order = TKxMemory::ReadInt16(p, o + 14);
      capacity = TKxMemory::ReadInt16(p, o + 16);
    }
    const int32_t childSize = IsSmallVersion() ? 2 : 4;
    const int32_t dataOffset = IsSmallVersion() ? 4 : 6;
    // A header whose sizes do not describe pages that fit is damaged: the
    // item positions derived from it would lie outside the page.
    if (pageSize < kMinPageSize || pageSize > MaxPageSizeFor(FVersion) || keySize < 1 ||
        itemSize != keySize + childSize || order < 1 || capacity != 2 * order ||
        static_cast<int64_t>(dataOffset) + static_cast<int64_t>(capacity) * itemSize > pageSize ||
        FOffset + GetHeaderSize() > pageSize) {
      FTreeError = kTreeErrorDamaged;
      FHeaderPage.reset();
      return;
    }
    FPageSize = pageSize;
    FKeySize = static_cast<uint16_t>(keySize);
    FItemSize = static_cast<uint16_t>(itemSize);
    FOrder = static_cast<int16_t>(order);
    FPageCapacity = static_cast<uint16_t>(capacity);
    SetFieldPositions();
    FStorage->SetPageSize(FPageSize);
    FHeaderPage->LoadPage(0);
    AllocWorkItems();
    FUsable = true;
    FTreeError = kTreeErrorNone;
    ReadHeader();
    if (FPageCount != 0 && FStorage->PageCount() < FPageCount + 1) {
      FTreeError = kTreeErrorRead;
      FUsable = false;
    }
  } catch (const TreeFault&) {
    FUsable = false;
  } catch (const Exception&) {
    FTreeError = kTreeErrorRead;
    FUsable = false;
  }
}

void TZelBTree::Close() {
  Modified();
  FTreeError = kTreeErrorNone;
  FUsable = false;
  for (auto& path : FPaths) {
    for (auto& entry : path) {
      entry.Site.reset();
      entry.PageNo = 0;
    }
  }
  FFingers[0].Height = FFingers[1].Height = 0;
  for (auto& site : FWalkSites) site.reset();
  FHeaderPage.reset();
  u.clear();
  v.clear();
  w.clear();
}

void TZelBTree::Preload() {
  try {
    ReadHeader();
  } catch (const TreeFault&) {
    RaiseEngineError(zel::err::kIndexCorrupt, FStorage->Name());
  }
  for (int32_t pageNo = 1; pageNo <= FPageCount; ++pageNo) FHeaderPage->LoadPage(pageNo);
  FHeaderPage->LoadPage(0);
}

void TZelBTree::Flush() {
  if (FStorage->ReadOnly()) return;
  FStorage->Flush();
  if (FTreeError != kTreeErrorNone) return;
  // The catalog's unlock thread flushes a table while its session may still
  // walk this tree under a read lock, outside the table's section: the
  // header is read through a page site of the flush's own, leaving the
  // tree's header fields and sites to the walk.
  try {
    if (!FUsable || !FHeaderPage || FStorage->PageSize() != FPageSize) return;
    HeaderFigures h;
    try {
      const std::unique_ptr<TZelStoragePageSite> site = FStorage->CreatePageSite();
      site->LoadPage(0);
      h = ParseHeader(site->GetMemory());
    } catch (const EZelPageManager&) {
      // Unreadable, the header is the next operation's to report.
      return;
    }
    if (!PlausibleHeader(h)) return;
    if (FStorage->PageCount() != h.PageCount + 1) {
      FStorage->SetPageCount(h.PageCount + 1);
      FStorage->Flush();
    }
  } catch (const Exception&) {
    FTreeError = kTreeErrorWrite;
  }
}

void TZelBTree::Undo() {
  Modified();
  FStorage->Undo();
}

void TZelBTree::UnloadPath() {
  DropCursor();
  for (auto& path : FPaths) {
    for (auto& entry : path) {
      if (entry.Site) entry.Site->UnloadPage();
      entry.PageNo = 0;
    }
  }
  FFingers[0].Height = FFingers[1].Height = 0;
  for (auto& site : FWalkSites)
    if (site) site->UnloadPage();
}

void TZelBTree::Update() {
  Modified();
  UnloadPath();
  FStorage->Invalidate();
}

void TZelBTree::UpdateDir() { FStorage->UpdateDir(); }

void TZelBTree::Clear() {
  Modified();
  try {
    ReadHeader();
  } catch (const TreeFault&) {
    // A damaged header is exactly what a clear repairs; it only needs a
    // usable tree.
    if (!FUsable || !FHeaderPage) RaiseEngineError(zel::err::kIndexCorrupt, FStorage->Name());
  }
  UnloadPath();
  WritePageCount(0);
  WriteHeight(0);
  WriteFreeHead(0);
}

// ---------------------------------------------------------------------------
// Header and page access

TZelBTree::HeaderFigures TZelBTree::ParseHeader(const uint8_t* Page) const {
  HeaderFigures h;
  h.Height = TKxMemory::ReadInt16(Page, static_cast<size_t>(FHeightOffset));
  if (IsSmallVersion()) {
    h.PageCount = TKxMemory::ReadUInt16(Page, static_cast<size_t>(FPageCountOffset));
    h.FreeHead = HasFreeList() ? TKxMemory::ReadInt16(Page, static_cast<size_t>(FNextPageOffset)) : 0;
  } else {
    h.PageCount = TKxMemory::ReadInt32(Page, static_cast<size_t>(FPageCountOffset));
    h.FreeHead = TKxMemory::ReadInt32(Page, static_cast<size_t>(FNextPageOffset));
  }
  return h;
}

// Every level holds at least one page, the root is page 1 and never free.
bool TZelBTree::PlausibleHeader(const HeaderFigures& H) const {
  return H.Height >= 0 && H.Height <= kMaxHeight && H.PageCount >= 0 && H.PageCount <= MaxPageCount() &&
         H.Height <= H.PageCount && (H.Height != 0 || H.PageCount == 0) && H.FreeHead >= 0 && H.FreeHead != 1 &&
         H.FreeHead <= H.PageCount;
}

void TZelBTree::ReadHeader() {
  EnsureOpen();
  if (FStorage->PageSize() != FPageSize) Fault(kTreeErrorDamaged);
  try {
    FHeaderPage->LoadPage(0);
  } catch (const EZelPageManager&) {
    Fault(kTreeErrorRead);
  }
  const HeaderFigures h = ParseHeader(FHeaderPage->GetMemory());
  FHeight = h.Height;
  FPageCount = h.PageCount;
  FFreeHead = h.FreeHead;
  if (!PlausibleHeader(h)) Fault(kTreeErrorDamaged);
}

void TZelBTree::WriteHeight(int32_t Value) {
  FHeaderPage->Modify();
  TKxMemory::WriteInt16(FHeaderPage->GetMemory(), static_cast<size_t>(FHeightOffset), static_cast<int16_t>(Value));
  FHeight = Value;
}

void TZelBTree::WritePageCount(int32_t Value) {
  FHeaderPage->Modify();
  if (IsSmallVersion())
    TKxMemory::WriteUInt16(FHeaderPage->GetMemory(), static_cast<size_t>(FPageCountOffset),
                           static_cast<uint16_t>(Value));
  else
    TKxMemory::WriteInt32(FHeaderPage->GetMemory(), static_cast<size_t>(FPageCountOffset), Value);
  FPageCount = Value;
}

void TZelBTree::WriteFreeHead(int32_t Value) {
  FFreeHead = Value;
  if (!HasFreeList()) return;
  FHeaderPage->Modify();
  if (IsSmallVersion())
    TKxMemory::WriteInt16(FHeaderPage->GetMemory(), static_cast<size_t>(FNextPageOffset), static_cast<int16_t>(Value));
  else
    TKxMemory::WriteInt32(FHeaderPage->GetMemory(), static_cast<size_t>(FNextPageOffset), Value);
}

uint8_t* TZelBTree::LoadTreePage(TZelStoragePageSite& Site, int32_t PageNo) {
  if (PageNo < 1 || PageNo > FPageCount) Fault(kTreeErrorDamaged);
  try {
    Site.LoadPage(PageNo);
  } catch (const EZelPageManager&) {
    Fault(kTreeErrorRead);
  }
  uint8_t* p = Site.GetMemory();
  const int32_t count = CountOf(p);
  if (count < 0 || count > FPageCapacity) Fault(kTreeErrorDamaged);
  return p;
}

uint8_t* TZelBTree::LoadPathPage(int32_t Level, int32_t PageNo) {
  DropCursor();
  // A page met again further down its own path is a cycle in a damaged
  // file: the two levels would change one page under each other, and an
  // insert could then place an item past the page's capacity.
  for (int32_t level = 1; level < Level; ++level)
    if (FPath[static_cast<size_t>(level)].PageNo == PageNo) Fault(kTreeErrorDamaged);
  PathEntry& entry = FPath[static_cast<size_t>(Level)];
  uint8_t* p = LoadTreePage(*entry.Site, PageNo);
  entry.PageNo = PageNo;
  return p;
}

int32_t TZelBTree::CountOf(const uint8_t* Page) const {
  return TKxMemory::ReadInt16(Page, static_cast<size_t>(FItemCountOffset));
}

void TZelBTree::SetCount(TZelStoragePageSite& Site, int32_t Count) {
  ZEL_ASSERT(Count >= 0 && Count <= FPageCapacity);
  TKxMemory::WriteInt16(Site.GetMemory(), static_cast<size_t>(FItemCountOffset), static_cast<int16_t>(Count));
}

int32_t TZelBTree::Child0(const uint8_t* Page) const {
  return IsSmallVersion() ? TKxMemory::ReadInt16(Page, 0) : TKxMemory::ReadInt32(Page, 0);
}

void TZelBTree::SetChild0(TZelStoragePageSite& Site, int32_t Child) {
  if (IsSmallVersion())
    TKxMemory::WriteInt16(Site.GetMemory(), 0, static_cast<int16_t>(Child));
  else
    TKxMemory::WriteInt32(Site.GetMemory(), 0, Child);
}

int32_t TZelBTree::ItemChild(const uint8_t* Page, int32_t Index) const {
  return IsSmallVersion() ? TKxMemory::ReadInt16(Page, ItemPos(Index)) : TKxMemory::ReadInt32(Page, ItemPos(Index));
}

int32_t TZelBTree::ChildAt(const uint8_t* Page, int32_t K) const {
  return K == 1 ? Child0(Page) : ItemChild(Page, K - 1);
}

int32_t TZelBTree::CheckedChild(int32_t Child) {
  if (Child < 1 || Child > FPageCount) Fault(kTreeErrorDamaged);
  return Child;
}

void TZelBTree::ItemToWork(const uint8_t* Page, int32_t Index, uint8_t* Work) const {
  ZEL_ASSERT(Index >= 1 && Index <= FPageCapacity);
  TKxMemory::WriteInt32(Work, 0, ItemChild(Page, Index));
  std::memcpy(Work + 4, ItemKey(Page, Index), FKeySize);
}

void TZelBTree::WorkToItem(TZelStoragePageSite& Site, int32_t Index, const uint8_t* Work) {
  ZEL_ASSERT(Index >= 1 && Index <= FPageCapacity);
  uint8_t* p = Site.GetMemory();
  const int32_t child = TKxMemory::ReadInt32(Work, 0);
  if (IsSmallVersion())
    TKxMemory::WriteInt16(p, ItemPos(Index), static_cast<int16_t>(child));
  else
    TKxMemory::WriteInt32(p, ItemPos(Index), child);
  std::memcpy(p + ItemPos(Index) + FChildSize, Work + 4, FKeySize);
}

void TZelBTree::MoveItems(TZelStoragePageSite& Site, int32_t From, int32_t To, int32_t Count) {
  if (Count <= 0) return;
  ZEL_ASSERT(From >= 1 && To >= 1 && std::max(From, To) + Count - 1 <= FPageCapacity);
  uint8_t* p = Site.GetMemory();
  std::memmove(p + ItemPos(To), p + ItemPos(From), static_cast<size_t>(Count) * FItemSize);
}

void TZelBTree::CopyItems(TZelStoragePageSite& Dest, int32_t DestIndex, TZelStoragePageSite& Source,
                          int32_t SourceIndex, int32_t Count) {
  if (Count <= 0) return;
  ZEL_ASSERT(DestIndex >= 1 && SourceIndex >= 1 && std::max(DestIndex, SourceIndex) + Count - 1 <= FPageCapacity);
  std::memmove(Dest.GetMemory() + ItemPos(DestIndex), Source.GetMemory() + ItemPos(SourceIndex),
               static_cast<size_t>(Count) * FItemSize);
}

void TZelBTree::CopyOut(const uint8_t* Key, void* Buffer, int32_t Size) const {
  const int32_t n = std::min<int32_t>(Size, FKeySize);
  if (n > 0 && Buffer != nullptr) std::memcpy(Buffer, Key, static_cast<size_t>(n));
}

TZelStoragePageSite& TZelBTree::WalkSite(int32_t Level) {
  auto& site = FWalkSites[static_cast<size_t>(Level)];
  if (!site) site = FStorage->CreatePageSite();
  return *site;
}

// ---------------------------------------------------------------------------
// Search

bool TZelBTree::IsLess(const void* X, const void* Y) { return Less(X, Y, FCompareParam, 0, FUnique); }

// What every step of a page search reads, in registers for the whole
// search: the comparison (items of one ascending whole-number key compared
// here, as the function would: key, then the number before it) and where
// the page's items lie.
struct TZelBTree::TPageItems {
  TPageItems(TZelBTree& Tree, const uint8_t* Page)
      : tree(Tree),
        raw(Tree.Less.RawFunction()),
        param(Tree.FCompareParam),
        int32Keys(Tree.Less.OrdersInt32Keys(param)),
        first(Tree.ItemKey(Page, 1)),
        stride(Tree.FItemSize) {}
  bool Below(const void* X, const void* Y) const {
    if (int32Keys) return Int32ItemLess(X, Y, tree.FUnique);
    return raw != nullptr ? raw(X, Y, param, 0, tree.FUnique) : tree.Less(X, Y, param, 0, tree.FUnique);
  }
  const uint8_t* Item(int32_t Index) const { return first + (Index - 1) * stride; }

  TZelBTree& tree;
  const TZelLessCall::Raw raw;
  void* const param;
  const bool int32Keys;
  const uint8_t* const first;
  const ptrdiff_t stride;
};

int32_t TZelBTree::SearchPage(const uint8_t* Page, const void* Key, bool& Equal, bool TryLast) {
  Equal = false;
  const int32_t count = CountOf(Page);
  if (count <= 0) return 0;
  const TPageItems items(*this, Page);
  const auto less = [&](const void* X, const void* Y) { return items.Below(X, Y); };
  const auto item = [&](int32_t Index) { return items.Item(Index); };
  // Every item below Key: the halving below would answer the same count.
  if (TryLast && less(item(count), Key)) return count;
  int32_t lo = 1, hi = count, rounds = 0;
  // Whether item hi is known not to be below Key: then only one more
  // compare tells an equal item from a greater one.
  bool hiNotBelow = false;
  while (lo < hi) {
    if (++rounds > 100) Fault(kTreeErrorDamaged);
    const int32_t mid = (lo + hi) / 2;
    // The next probe is one of these two: their items arrive while this
    // compare runs (a prefetch never faults; both lie inside the page).
    __builtin_prefetch(item((lo + mid) / 2));
    __builtin_prefetch(item((mid + 1 + hi) / 2));
    if (less(item(mid), Key)) {
      lo = mid + 1;
    } else {
      hi = mid;
      hiNotBelow = true;
    }
  }
  const int32_t p = hi;
  // Every item below Key: p is the last one.
  if (!hiNotBelow && less(item(p), Key)) return p;
  if (less(Key, item(p))) return p - 1;
  Equal = true;
  return p;
}

int32_t TZelBTree::SearchPageNear(const uint8_t* Page, const void* Key, bool& Equal, int32_t Hint) {
  Equal = false;
  const int32_t count = CountOf(Page);
  if (count <= 0) return 0;
  const TPageItems items(*this, Page);
  const auto less = [&](const void* X, const void* Y) { return items.Below(X, Y); };
  const auto item = [&](int32_t Index) { return items.Item(Index); };
  // Lo is an item below Key (0: none known), hi one not below it (count + 1:
  // none known). The hint's item and up to two more towards Key bracket a
  // neighbouring key; a key farther off costs these three compares more
  // than the halving alone.
  int32_t lo = 0, hi = count + 1;
  const int32_t at = std::clamp<int32_t>(Hint, 1, count);
  if (less(item(at), Key)) {
    lo = at;
    for (int step = 0; step < 2 && lo < count; ++step) {
      if (!less(item(lo + 1), Key)) {
        hi = lo + 1;
        break;
      }
      ++lo;
    }
  } else {
    hi = at;
    for (int step = 0; step < 2 && hi > 1; ++step) {
      if (less(item(hi - 1), Key)) {
        lo = hi - 1;
        break;
      }
      --hi;
    }
  }
  int32_t rounds = 0;
  while (hi - lo > 1) {
    if (++rounds > 100) Fault(kTreeErrorDamaged);
    const int32_t mid = lo + (hi - lo) / 2;
    if (less(item(mid), Key))
      lo = mid;
    else
      hi = mid;
  }
  // Items 1 .. lo are below Key, hi = lo + 1 is the first not below it.
  if (hi > count || less(Key, item(hi))) return lo;
  Equal = true;
  return hi;
}

TZelBTree::SearchResult TZelBTree::SearchTree(const void* Key) {
  // Keys that keep growing (appends) go down the right edge again at one
  // compare a page: cheaper than checking a finger.
  if (FHeight >= 2 && !FLastSearchAtRightEdge && TriesFingers()) {
    bool above = false;
    // Searches that take turns between two places (a deleted entry and the
    // entry of the record moving into its hole) find the other finger
    // fitting every time: while they do, it is tried first.
    if (FOtherFingerFirst && FingerFits(*FOtherFinger, *FOtherPath.Entries, Key, above)) {
      FFingerMisses = 0;
      SwapPaths();
      return SearchFingerLeaf(Key, above);
    }
    if (FingerFits(*FFinger, *FPath.Entries, Key, above)) {
      FOtherFingerFirst = false;
      FFingerMisses = 0;
      return SearchFingerLeaf(Key, above);
    }
    // The current path is kept as the other finger whatever comes: a full
    // search goes down the other path's sites.
    const bool other = !FOtherFingerFirst && FingerFits(*FOtherFinger, *FOtherPath.Entries, Key, above);
    SwapPaths();
    FOtherFingerFirst = other;
    if (other) {
      FFingerMisses = 0;
      return SearchFingerLeaf(Key, above);
    }
    if (FFingerMisses < kFingerMissRun) ++FFingerMisses;
  }
  int32_t pageNo = 1;
  const bool tryLast = FLastSearchAtRightEdge;
  // Whether every page so far had all its items below Key.
  bool edge = true;
  FLastSearchAtRightEdge = false;
  for (int32_t level = 1; level <= FHeight; ++level) {
    const uint8_t* p = LoadPathPage(level, pageNo);
    bool equal = false;
    const int32_t r = SearchPage(p, Key, equal, tryLast && edge);
    FPos[static_cast<size_t>(level)] = r;
    if (equal) {
      FFoundLevel = level;
      SetFinger();
      return SearchResult::Found;
    }
    edge = edge && r == CountOf(p);
    if (level < FHeight) pageNo = CheckedChild(ChildAt(p, r + 1));
  }
  FFoundLevel = FHeight;
  FLastSearchAtRightEdge = edge;
  SetFinger();
  return SearchResult::NotFound;
}

bool TZelBTree::TriesFingers() {
  // Look-ups of values in no order (a correlated subquery's, one for every
  // outer row) land far from both fingers every time: checking them costs
  // a page load and two compares each, for nothing.
  if (FFingerMisses < kFingerMissRun) return true;
  return ++FFingerRest % kFingerRetry == 0;
}

void TZelBTree::SetFinger() {
  // A search that ended in an inner page leaves no finger: its path stops
  // above the leaves. Nor does one down the right edge: the next search
  // takes the edge again without a finger.
  FFinger->Height = FFoundLevel == FHeight && !FLastSearchAtRightEdge ? FHeight : 0;
  for (int32_t level = 1; level < FFinger->Height; ++level) {
    const auto l = static_cast<size_t>(level);
    FFinger->Pages[l] = FPath[l].PageNo;
    FFinger->Pos[l] = FPos[l];
  }
  if (FFinger->Height > 0) FFinger->Pos[static_cast<size_t>(FHeight)] = FPos[static_cast<size_t>(FHeight)];
}

bool TZelBTree::FingerFits(TFinger& Finger, TPathEntries& Path, const void* Key, bool& Above) {
  if (Finger.Height != FHeight || FHeight < 2 || Finger.Pages[1] != 1) return false;
  // The pages above the leaf as they are now (read again where their tiles
  // were), each still leading at the finger's place to the next one: then
  // the items either side of those places are the leaf's bounds now.
  const uint8_t* pages[kMaxHeight + 1];
  for (int32_t level = 1; level < FHeight; ++level) {
    const auto l = static_cast<size_t>(level);
    // A page the tree no longer holds, or one that cannot be read, is the
    // full search's to meet: the finger only does not fit.
    if (!Path[l].Site || Finger.Pages[l] < 1 || Finger.Pages[l] > FPageCount) return false;
    try {
      Path[l].Site->LoadPage(Finger.Pages[l]);
    } catch (const EZelPageManager&) {
      Path[l].PageNo = std::max(Path[l].Site->PageNo(), 0);
      return false;
    }
    Path[l].PageNo = Finger.Pages[l];
    const uint8_t* p = Path[l].Site->GetMemory();
    const int32_t count = CountOf(p);
    const int32_t pos = Finger.Pos[l];
    if (count > FPageCapacity || pos < 0 || pos > count) return false;
    if (level + 1 < FHeight && ChildAt(p, pos + 1) != Finger.Pages[l + 1]) return false;
    pages[l] = p;
  }
  // The nearest items below and above the leaf's place along the path.
  const uint8_t* below = nullptr;
  const uint8_t* above = nullptr;
  for (int32_t level = FHeight - 1; level >= 1 && (below == nullptr || above == nullptr); --level) {
    const auto l = static_cast<size_t>(level);
    const int32_t pos = Finger.Pos[l];
    if (below == nullptr && pos >= 1) below = ItemKey(pages[l], pos);
    if (above == nullptr && pos < CountOf(pages[l])) above = ItemKey(pages[l], pos + 1);
  }
  const bool int32Keys = Less.OrdersInt32Keys(FCompareParam);
  const auto less = [&](const void* X, const void* Y) {
    return int32Keys ? Int32ItemLess(X, Y, FUnique) : IsLess(X, Y);
  };
  // Strictly between: an item equal to a bound is that inner item.
  if (below != nullptr && !less(below, Key)) return false;
  if (above != nullptr && !less(Key, above)) return false;
  Above = above != nullptr;
  return true;
}

TZelBTree::SearchResult TZelBTree::SearchFingerLeaf(const void* Key, bool Above) {
  const int32_t leafLevel = FHeight;
  for (int32_t level = 1; level < leafLevel; ++level) {
    const auto l = static_cast<size_t>(level);
    FPath[l].PageNo = FFinger->Pages[l];
    FPos[l] = FFinger->Pos[l];
  }
  const auto parent = static_cast<size_t>(leafLevel - 1);
  const int32_t leafNo = CheckedChild(ChildAt(FPath[parent].Site->GetMemory(), FPos[parent] + 1));
  const uint8_t* p = LoadPathPage(leafLevel, leafNo);
  // Keys that keep growing stay on the right edge: the last item first.
  const bool tryLast = FLastSearchAtRightEdge && !Above;
  bool equal = false;
  auto& hint = FFinger->Pos[static_cast<size_t>(leafLevel)];
  const int32_t r = tryLast ? SearchPage(p, Key, equal, true) : SearchPageNear(p, Key, equal, hint);
  hint = r;
  FPos[static_cast<size_t>(leafLevel)] = r;
  FFoundLevel = leafLevel;
  FLastSearchAtRightEdge = !equal && !Above && r == CountOf(p);
  return equal ? SearchResult::Found : SearchResult::NotFound;
}

void TZelBTree::SwapPaths() {
  DropCursor();
  // Each path's page numbers name where its sites stand (FingerFits keeps
  // the other path's so as it moves them), so the names alone change.
  std::swap(FPath.Entries, FOtherPath.Entries);
  std::swap(FFinger, FOtherFinger);
}

void TZelBTree::SetHint(const void* Key) {
  FHintSet = true;
  FHintStamp = FModCount;
  FHintHeader = {FHeight, FPageCount, FFreeHead};
  std::copy_n(FPos.begin(), static_cast<size_t>(FHeight) + 1, FHintPos.begin());
  for (int32_t level = 1; level <= FHeight; ++level)
    FHintPages[static_cast<size_t>(level)] = FPath[static_cast<size_t>(level)].Site->GetStamp();
  FHintKey.assign(static_cast<const uint8_t*>(Key), static_cast<const uint8_t*>(Key) + FKeySize);
}

bool TZelBTree::HintPathUnchanged() const {
  for (int32_t level = 1; level <= FHeight; ++level) {
    const PathEntry& entry = FPath[static_cast<size_t>(level)];
    if (entry.Site->PageNo() != entry.PageNo || !entry.Site->Unchanged(FHintPages[static_cast<size_t>(level)]))
      return false;
  }
  return true;
}

bool TZelBTree::HintFits(const void* Key) {
  if (!FHintSet || FHintStamp != FModCount || FHeight < 1 ||
      FHintHeader != std::array<int32_t, 3>{FHeight, FPageCount, FFreeHead} || FPath[1].PageNo != 1)
    return false;
  // Pages no site has changed since the search are still the path it took,
  // and the key it searched for still ends there.
  const bool unchanged = HintPathUnchanged();
  if (unchanged && FHintKey.size() == FKeySize && std::memcmp(FHintKey.data(), Key, FKeySize) == 0) {
    std::copy_n(FHintPos.begin(), static_cast<size_t>(FHeight) + 1, FPos.begin());
    return true;
  }
  // Otherwise the path must still be a path of the tree as it is now
  // (another tree object on the file may have changed its pages): every
  // page loaded afresh and each one the child the position above it leads
  // to. The neighbours below then read the pages as they are.
  for (int32_t level = 1; level <= FHeight && !unchanged; ++level) {
    const PathEntry& entry = FPath[static_cast<size_t>(level)];
    if (!entry.Site || entry.Site->PageNo() != entry.PageNo) return false;
    const uint8_t* p = LoadTreePage(*entry.Site, entry.PageNo);
    const int32_t count = CountOf(p);
    const int32_t pos = FHintPos[static_cast<size_t>(level)];
    if (pos < 0 || pos > count) return false;
    if (level < FHeight && ChildAt(p, pos + 1) != FPath[static_cast<size_t>(level + 1)].PageNo) return false;
  }
  // The neighbours of the leaf position in key order: the item before it
  // and the one after it, in the leaf or else in the nearest page above.
  const uint8_t* below = nullptr;
  const uint8_t* above = nullptr;
  for (int32_t level = FHeight; level >= 1 && (below == nullptr || above == nullptr); --level) {
    const uint8_t* p = FPath[static_cast<size_t>(level)].Site->GetMemory();
    const int32_t pos = FHintPos[static_cast<size_t>(level)];
    if (below == nullptr && pos >= 1) below = ItemKey(p, pos);
    if (above == nullptr && pos < CountOf(p)) above = ItemKey(p, pos + 1);
  }
  const bool int32Keys = Less.OrdersInt32Keys(FCompareParam);
  const auto less = [&](const void* X, const void* Y) {
    return int32Keys ? Int32ItemLess(X, Y, FUnique) : IsLess(X, Y);
  };
  if (below != nullptr && !less(below, Key)) return false;
  if (above != nullptr && !less(Key, above)) return false;
  std::copy_n(FHintPos.begin(), static_cast<size_t>(FHeight) + 1, FPos.begin());
  return true;
}

// Descends from the page on the path at Level (already loaded) to a leaf
// through the first or the last child of each page; answers the leaf's
// count.
int32_t TZelBTree::DescendToLeaf(int32_t Level, bool Leftmost) {
  DropCursor();
  const uint8_t* p = FPath[static_cast<size_t>(Level)].Site->GetMemory();
  for (;;) {
    const int32_t count = CountOf(p);
    FPos[static_cast<size_t>(Level)] = Leftmost ? 0 : count;
    if (Level >= FHeight) return count;
    const int32_t child = CheckedChild(ChildAt(p, Leftmost ? 1 : count + 1));
    ++Level;
    p = LoadPathPage(Level, child);
  }
}

// ---------------------------------------------------------------------------
// Pages

void TZelBTree::ClearPage(TZelStoragePageSite& Site) {
  // New pages are cleared so that no stale bytes of a reused cache tile end
  // up in the file.
  Site.Modify();
  std::memset(Site.GetMemory(), 0, static_cast<size_t>(FPageSize));
}

int32_t TZelBTree::AllocPage(TZelStoragePageSite& Site) {
  if (HasFreeList() && FFreeHead != 0) {
    const int32_t pageNo = FFreeHead;
    const uint8_t* p = LoadTreePage(Site, pageNo);
    const int32_t next = -Child0(p);
    if (CountOf(p) != 0 || next < 0 || next == 1 || next > FPageCount) Fault(kTreeErrorDamaged);
    WriteFreeHead(next);
    ClearPage(Site);
    return pageNo;
  }
  if (FPageCount >= MaxPageCount()) throw EZelEngine(zel::err::kCapacityReached, FStorage->Name());
  const int32_t pageNo = FPageCount + 1;
  try {
    Site.InitPage(pageNo);
  } catch (const EZelPageManager&) {
    Fault(kTreeErrorRead);
  }
  WritePageCount(pageNo);
  ClearPage(Site);
  return pageNo;
}

void TZelBTree::FreePage(TZelStoragePageSite& Site) {
  Site.Modify();
  SetCount(Site, 0);
  if (HasFreeList()) {
    SetChild0(Site, -FFreeHead);
    WriteFreeHead(Site.PageNo());
  } else {
    SetChild0(Site, 0);
  }
}

// ---------------------------------------------------------------------------
// Insert

bool TZelBTree::Insert(const void* Item, int32_t ItemSize) {
  try {
    ReadHeader();
  } catch (const TreeFault&) {
    Modified();
    throw EZelEngine(zel::err::kWriteIndex, std::initializer_list<os::FormatArg>{});
  }
  std::fill(u.begin(), u.end(), 0);
  const int32_t n = std::clamp<int32_t>(ItemSize, 0, FKeySize);
  if (n > 0) std::memcpy(u.data() + 4, Item, static_cast<size_t>(n));
  // Whether the entry goes in last, after the tree's last item.
  bool hinted = false, onEdge = false;
  try {
    if (FHeight > 0) {
      hinted = HintFits(u.data() + 4);
      if (!hinted) hinted = onEdge = EdgeFits(u.data() + 4);
    }
  } catch (const TreeFault&) {
    hinted = onEdge = false;
  }
  Modified();

  if (FHeight == 0) {
    try {
      TZelStoragePageSite& site = *FPath[1].Site;
      site.InitPage(1);
      WritePageCount(1);
      WriteHeight(1);
      WriteFreeHead(0);
      ClearPage(site);
      FPath[1].PageNo = 1;
      WorkToItem(site, 1, u.data());
      SetCount(site, 1);
    } catch (const TreeFault&) {
      throw Exception(u"BTree error while inserting item in root page");
    } catch (const Exception&) {
      throw Exception(u"BTree error while inserting item in root page");
    }
    return true;
  }

  SearchResult found = SearchResult::NotFound;
  try {
    if (!hinted) {
      found = SearchTree(u.data() + 4);
      onEdge = FLastSearchAtRightEdge;
    }
  } catch (const TreeFault&) {
    throw Exception(u"BTree error while searching start node for insertion");
  }
  if (found == SearchResult::Found) return false;
  try {
    if (!InsertAtLevel(FHeight) && onEdge) SetEdge();
  } catch (const TreeFault&) {
    throw EZelEngine(zel::err::kWriteIndex, std::initializer_list<os::FormatArg>{});
  }
  return true;
}

void TZelBTree::SetEdge() {
  // The entry went in last without a split: the path is the right edge.
  for (int32_t level = 1; level <= FHeight; ++level)
    FEdgePageNos[static_cast<size_t>(level)] = FPath[static_cast<size_t>(level)].PageNo;
  FEdgeHeight = FHeight;
  FEdgeSet = true;
}

bool TZelBTree::EdgeFits(const void* Key) {
  if (!FEdgeSet || FEdgeHeight != FHeight || FEdgePageNos[1] != 1) return false;
  // The path as the tree is now (pages of one tile share its stamp, so a
  // write beside a page tells nothing): each page above the leaf still
  // leads on through its last child to the next page of the path, so the
  // leaf is the tree's last one, and Key lies above its last item.
  const uint8_t* p = nullptr;
  int32_t count = 0;
  for (int32_t level = 1; level <= FHeight; ++level) {
    const auto l = static_cast<size_t>(level);
    PathEntry& entry = FPath[l];
    if (!entry.Site) return false;
    p = LoadTreePage(*entry.Site, FEdgePageNos[l]);
    entry.PageNo = FEdgePageNos[l];
    count = CountOf(p);
    FPos[l] = count;
    if (level < FHeight && ChildAt(p, count + 1) != FEdgePageNos[l + 1]) return false;
  }
  if (count < 1) return false;
  const bool int32Keys = Less.OrdersInt32Keys(FCompareParam);
  const uint8_t* last = ItemKey(p, count);
  if (!(int32Keys ? Int32ItemLess(last, Key, FUnique) : IsLess(last, Key))) return false;
  FFoundLevel = FHeight;
  FLastSearchAtRightEdge = true;
  return true;
}

// Inserts u after position FPos[Level] of the path page at Level, splitting
// full pages upwards.
bool TZelBTree::InsertAtLevel(int32_t Level) {
  const int32_t m = FOrder;
  for (;;) {
    TZelStoragePageSite& left = *FPath[static_cast<size_t>(Level)].Site;
    const int32_t r = FPos[static_cast<size_t>(Level)];
    const int32_t count = CountOf(left.GetMemory());
    if (count < FPageCapacity) {
      left.Modify();
      MoveItems(left, r + 1, r + 2, count - r);
      WorkToItem(left, r + 1, u.data());
      SetCount(left, count + 1);
      return Level != FHeight;
    }

    // Split the 2m + 1 items into m left, m right and the middle one, v,
    // which goes up with the new right page as its child.
    TZelStoragePageSite& right = *FPath[0].Site;
    const int32_t rightNo = AllocPage(right);
    left.Modify();
    const uint8_t* lp = left.GetMemory();
    if (r > m) {
      const int32_t r2 = r - m;
      ItemToWork(lp, m + 1, v.data());
      CopyItems(right, 1, left, m + 2, r2 - 1);
      WorkToItem(right, r2, u.data());
      CopyItems(right, r2 + 1, left, m + r2 + 1, m - r2);
    } else if (r == m) {
      v = u;
      CopyItems(right, 1, left, m + 1, m);
    } else {
      ItemToWork(lp, m, v.data());
      MoveItems(left, r + 1, r + 2, m - 1 - r);
      WorkToItem(left, r + 1, u.data());
      CopyItems(right, 1, left, m + 1, m);
    }
    SetCount(left, m);
    SetCount(right, m);
    SetChild0(right, TKxMemory::ReadInt32(v.data(), 0));
    TKxMemory::WriteInt32(v.data(), 0, rightNo);
    u = v;

    if (Level == 1) {
      // The root stays page 1: its left half moves to a new page and page 1
      // becomes a root of one item above the two halves.
      TZelStoragePageSite& moved = *FPath[0].Site;
      const int32_t movedNo = AllocPage(moved);
      moved.CopyFrom(left, 0, FPageSize, 0);
      ClearPage(left);
      SetChild0(left, movedNo);
      WorkToItem(left, 1, u.data());
      SetCount(left, 1);
      WriteHeight(FHeight + 1);
      return true;
    }
    --Level;
  }
}

// ---------------------------------------------------------------------------
// Delete

bool TZelBTree::Delete(const void* Key) {
  Modified();
  try {
    ReadHeader();
    if (FHeight == 0) return false;
    if (SearchTree(Key) == SearchResult::NotFound) return false;
    const int32_t d = FFoundLevel;
    const int32_t r = FPos[static_cast<size_t>(d)];
    TZelStoragePageSite& found = *FPath[static_cast<size_t>(d)].Site;
    int32_t leafPos = r;
    if (d < FHeight) {
      // An inner item is replaced by the smallest key of its right subtree,
      // which is then deleted from its leaf.
      int32_t child = CheckedChild(ItemChild(found.GetMemory(), r));
      for (int32_t level = d + 1; level <= FHeight; ++level) {
        const uint8_t* p = LoadPathPage(level, child);
        FPos[static_cast<size_t>(level)] = 0;
        if (level < FHeight) child = CheckedChild(Child0(p));
      }
      const uint8_t* leaf = FPath[static_cast<size_t>(FHeight)].Site->GetMemory();
      if (CountOf(leaf) < 1) Fault(kTreeErrorDamaged);
      std::memcpy(u.data() + 4, ItemKey(leaf, 1), FKeySize);
      found.Modify();
      std::memcpy(found.GetMemory() + ItemPos(r) + FChildSize, u.data() + 4, FKeySize);
      leafPos = 1;
    }
    RemoveFromLevel(leafPos);
    return true;
  } catch (const TreeFault&) {
    throw EZelEngine(zel::err::kIndexDelete, FStorage->Name());
  }
}

bool TZelBTree::ReplaceInPlace(const void* Key, const void* Item, int32_t ItemSize) {
  // The search below takes the path the cursor and the insert hint stand on.
  DropCursor();
  try {
    ReadHeader();
    if (FHeight == 0 || SearchTree(Key) != SearchResult::Found || FFoundLevel != FHeight) return false;
    TZelStoragePageSite& leaf = *FPath[static_cast<size_t>(FHeight)].Site;
    const uint8_t* p = leaf.GetMemory();
    const int32_t count = CountOf(p);
    const int32_t pos = FPos[static_cast<size_t>(FHeight)];
    if (pos < 1 || pos > count) return false;
    // Below its least fill a leaf borrows or merges (a root leaf never).
    if (FHeight > 1 && count - 1 < FOrder) return false;
    // Key's neighbours in key order: in the leaf, else in the nearest page
    // above on the path.
    const uint8_t* below = pos > 1 ? ItemKey(p, pos - 1) : nullptr;
    const uint8_t* above = pos < count ? ItemKey(p, pos + 1) : nullptr;
    for (int32_t level = FHeight - 1; level >= 1 && (below == nullptr || above == nullptr); --level) {
      const uint8_t* q = FPath[static_cast<size_t>(level)].Site->GetMemory();
      const int32_t at = FPos[static_cast<size_t>(level)];
      if (below == nullptr && at >= 1) below = ItemKey(q, at);
      if (above == nullptr && at < CountOf(q)) above = ItemKey(q, at + 1);
    }
    // The item as Insert makes it: zero child, key bytes zero-filled.
    const int32_t n = std::clamp<int32_t>(ItemSize, 0, FKeySize);
    TKxMemory::WriteInt32(u.data(), 0, 0);
    if (n > 0) std::memcpy(u.data() + 4, Item, static_cast<size_t>(n));
    std::fill(u.begin() + 4 + n, u.end(), 0);
    const bool int32Keys = Less.OrdersInt32Keys(FCompareParam);
    const auto less = [&](const void* X, const void* Y) {
      return int32Keys ? Int32ItemLess(X, Y, FUnique) : IsLess(X, Y);
    };
    if (below != nullptr && !less(below, u.data() + 4)) return false;
    if (above != nullptr && !less(u.data() + 4, above)) return false;
    Modified();
    leaf.Modify();
    WorkToItem(leaf, pos, u.data());
    return true;
  } catch (const TreeFault&) {
    return false;
  }
}

// Removes item Pos from the leaf on the path and restores the page fill
// from the leaf upwards.
void TZelBTree::RemoveFromLevel(int32_t Pos) {
  const int32_t m = FOrder;
  int32_t level = FHeight;
  {
    TZelStoragePageSite& leaf = *FPath[static_cast<size_t>(level)].Site;
    const int32_t count = CountOf(leaf.GetMemory());
    leaf.Modify();
    MoveItems(leaf, Pos + 1, Pos, count - Pos);
    SetCount(leaf, count - 1);
  }
  while (level > 1) {
    TZelStoragePageSite& page = *FPath[static_cast<size_t>(level)].Site;
    const int32_t count = CountOf(page.GetMemory());
    if (count >= m) return;

    TZelStoragePageSite& parent = *FPath[static_cast<size_t>(level - 1)].Site;
    const uint8_t* pp = parent.GetMemory();
    const int32_t parentCount = CountOf(pp);
    const int32_t r = FPos[static_cast<size_t>(level - 1)];
    if (parentCount < 1 || r > parentCount) Fault(kTreeErrorDamaged);
    const bool rightNeighbour = r == 0;
    const int32_t sep = rightNeighbour ? 1 : r;
    const int32_t neighbourNo =
        CheckedChild(rightNeighbour ? ItemChild(pp, 1) : (r == 1 ? Child0(pp) : ItemChild(pp, r - 1)));
    TZelStoragePageSite& neighbour = *FPath[0].Site;
    if (neighbourNo == page.PageNo() || neighbourNo == parent.PageNo()) Fault(kTreeErrorDamaged);
    const uint8_t* np = LoadTreePage(neighbour, neighbourNo);
    const int32_t neighbourCount = CountOf(np);

    page.Modify();
    neighbour.Modify();
    parent.Modify();
    if (count + neighbourCount < 2 * m) {
      // Merge: the separator and the right page's items join the left page
      // and the right page is freed.
      TZelStoragePageSite& into = rightNeighbour ? page : neighbour;
      TZelStoragePageSite& from = rightNeighbour ? neighbour : page;
      const int32_t intoCount = CountOf(into.GetMemory());
      const int32_t fromCount = CountOf(from.GetMemory());
      ItemToWork(pp, sep, w.data());
      TKxMemory::WriteInt32(w.data(), 0, Child0(from.GetMemory()));
      WorkToItem(into, intoCount + 1, w.data());
      CopyItems(into, intoCount + 2, from, 1, fromCount);
      SetCount(into, intoCount + 1 + fromCount);
      FreePage(from);
      MoveItems(parent, sep + 1, sep, parentCount - sep);
      SetCount(parent, parentCount - 1);
      if (level - 1 == 1) {
        if (parentCount - 1 == 0) {
          // The root lost its last item: its only child moves up to page 1.
          parent.CopyFrom(into, 0, FPageSize, 0);
          FreePage(into);
          WriteHeight(FHeight - 1);
        }
        return;
      }
      --level;
      continue;
    }

    // Rotate one item through the parent.
    if (rightNeighbour) {
      ItemToWork(pp, 1, w.data());
      TKxMemory::WriteInt32(w.data(), 0, Child0(np));
      WorkToItem(page, count + 1, w.data());
      SetCount(page, count + 1);
      ItemToWork(np, 1, v.data());
      std::memcpy(parent.GetMemory() + ItemPos(1) + FChildSize, v.data() + 4, FKeySize);
      SetChild0(neighbour, TKxMemory::ReadInt32(v.data(), 0));
      MoveItems(neighbour, 2, 1, neighbourCount - 1);
      SetCount(neighbour, neighbourCount - 1);
    } else {
      ItemToWork(pp, r, w.data());
      TKxMemory::WriteInt32(w.data(), 0, Child0(page.GetMemory()));
      MoveItems(page, 1, 2, count);
      WorkToItem(page, 1, w.data());
      SetCount(page, count + 1);
      ItemToWork(np, neighbourCount, v.data());
      std::memcpy(parent.GetMemory() + ItemPos(r) + FChildSize, v.data() + 4, FKeySize);
      SetChild0(page, TKxMemory::ReadInt32(v.data(), 0));
      SetCount(neighbour, neighbourCount - 1);
    }
    return;
  }
}

// ---------------------------------------------------------------------------
// Navigation

int32_t TZelBTree::AnswerAt(int32_t Level, int32_t Pos, void* Buffer, int32_t Size) {
  CopyOut(ItemKey(FPath[static_cast<size_t>(Level)].Site->GetMemory(), Pos), Buffer, Size);
  FPos[static_cast<size_t>(Level)] = Pos;
  // Only an item handed out whole can be recognised when it comes back.
  if (Buffer != nullptr && Size >= FKeySize) {
    FCursorLevel = Level;
    FCursorPos = Pos;
    FCursorStamp = FModCount;
    FCursorHeader = {FHeight, FPageCount, FFreeHead};
  }
  return 0;
}

bool TZelBTree::CursorOn(const void* Item) {
  if (FCursorLevel < 1 || FCursorLevel > FHeight || FCursorStamp != FModCount ||
      FCursorHeader != std::array<int32_t, 3>{FHeight, FPageCount, FFreeHead} || FPath[1].PageNo != 1)
    return false;
  for (int32_t level = 1; level <= FCursorLevel; ++level) {
    const PathEntry& entry = FPath[static_cast<size_t>(level)];
    if (!entry.Site || entry.Site->PageNo() != entry.PageNo) return false;
    const uint8_t* p = entry.Site->GetMemory();
    const int32_t count = CountOf(p);
    if (count < 0 || count > FPageCapacity) return false;
    if (level == FCursorLevel)
      return FCursorPos >= 1 && FCursorPos <= count &&
             std::memcmp(ItemKey(p, FCursorPos), Item, FKeySize) == 0;
    const int32_t pos = FPos[static_cast<size_t>(level)];
    if (pos < 0 || pos > count || ChildAt(p, pos + 1) != FPath[static_cast<size_t>(level + 1)].PageNo) return false;
  }
  return false;
}

int32_t TZelBTree::FindFirst(void* Buffer, int32_t MaxSize) {
  try {
    ReadHeader();
    if (FHeight == 0) return 1;
    LoadPathPage(1, 1);
    if (DescendToLeaf(1, true) == 0) {
      if (FHeight > 1) Fault(kTreeErrorDamaged);
      return 1;
    }
    return AnswerAt(FHeight, 1, Buffer, MaxSize);
  } catch (const TreeFault&) {
    throw Exception(u"FindFirst");
  }
}

int32_t TZelBTree::FindLast(void* Buffer, int32_t MaxSize) {
  try {
    ReadHeader();
    if (FHeight == 0) return 1;
    LoadPathPage(1, 1);
    const int32_t count = DescendToLeaf(1, false);
    if (count == 0) {
      if (FHeight > 1) Fault(kTreeErrorDamaged);
      return 1;
    }
    return AnswerAt(FHeight, count, Buffer, MaxSize);
  } catch (const TreeFault&) {
    throw Exception(u"FindLast");
  }
}

// The successor of the item at the end of the current path's leaf: the
// first parent item above it, going up.
int32_t TZelBTree::NextFrom(void* Buffer, int32_t Size) {
  for (int32_t level = FHeight - 1; level >= 1; --level) {
    const uint8_t* p = FPath[static_cast<size_t>(level)].Site->GetMemory();
    const int32_t pos = FPos[static_cast<size_t>(level)] + 1;
    if (pos <= CountOf(p)) return AnswerAt(level, pos, Buffer, Size);
  }
  return 1;
}

int32_t TZelBTree::PrevFrom(void* Buffer, int32_t Size) {
  for (int32_t level = FHeight - 1; level >= 1; --level) {
    const int32_t pos = FPos[static_cast<size_t>(level)];
    if (pos >= 1) return AnswerAt(level, pos, Buffer, Size);
  }
  return 1;
}

int32_t TZelBTree::FindNext(const void* Item, void* Buffer, int32_t Size) {
  try {
    ReadHeader();
    if (FHeight == 0) return -1;
    int32_t d, r;
    if (CursorOn(Item)) {
      d = FCursorLevel;
      r = FCursorPos;
    } else {
      if (SearchTree(Item) == SearchResult::NotFound) return -1;
      d = FFoundLevel;
      r = FPos[static_cast<size_t>(d)];
    }
    DropCursor();
    const uint8_t* p = FPath[static_cast<size_t>(d)].Site->GetMemory();
    if (d < FHeight) {
      // The leftmost item under the item's right child.
      FPos[static_cast<size_t>(d)] = r;
      const int32_t child = CheckedChild(ItemChild(p, r));
      LoadPathPage(d + 1, child);
      if (DescendToLeaf(d + 1, true) == 0) Fault(kTreeErrorDamaged);
      return AnswerAt(FHeight, 1, Buffer, Size);
    }
    if (r < CountOf(p)) return AnswerAt(d, r + 1, Buffer, Size);
    return NextFrom(Buffer, Size);
  } catch (const TreeFault&) {
    throw Exception(u"FindNext");
  }
}

bool TZelBTree::PeekNextBeside(const void* Item, void* Buffer, int32_t Size) {
  // Only a leaf's next item lies beside it: an inner item's successor is
  // in a leaf below. The cursor check makes sure the path still holds the
  // pages it was read from and Item is where the cursor stands.
  try {
    if (FCursorLevel != FHeight || Size < FKeySize || !CursorOn(Item)) return false;
    const uint8_t* p = FPath[static_cast<size_t>(FHeight)].Site->GetMemory();
    if (FCursorPos >= CountOf(p)) return false;
    CopyOut(ItemKey(p, FCursorPos + 1), Buffer, Size);
    return true;
  } catch (const TreeFault&) {
    return false;
  }
}

int32_t TZelBTree::FindNextRun(const void* Item, uint8_t* Buffer, int32_t Capacity, int32_t& Count) {
  Count = 0;
  if (Capacity < 1) return -1;
  const int32_t r = FindNext(Item, Buffer, FKeySize);
  if (r != 0) return r;
  Count = 1;
  // An answer in an inner page stands alone: the next item lies below it.
  if (FCursorLevel != FHeight) return 0;
  const uint8_t* p = FPath[static_cast<size_t>(FHeight)].Site->GetMemory();
  const int32_t first = FCursorPos;
  const int32_t last = std::min(CountOf(p), first + Capacity - 1);
  for (int32_t i = first + 1; i <= last; ++i)
    std::memcpy(Buffer + static_cast<size_t>(i - first) * FKeySize, ItemKey(p, i), FKeySize);
  if (last > first) {
    Count = last - first + 1;
    AnswerAt(FHeight, last, Buffer + static_cast<size_t>(last - first) * FKeySize, FKeySize);
  }
  return 0;
}

int32_t TZelBTree::FindPrev(const void* Item, void* Buffer, int32_t Size) {
  try {
    ReadHeader();
    if (FHeight == 0) return -1;
    int32_t d, r;
    if (CursorOn(Item)) {
      d = FCursorLevel;
      r = FCursorPos;
    } else {
      if (SearchTree(Item) == SearchResult::NotFound) return -1;
      d = FFoundLevel;
      r = FPos[static_cast<size_t>(d)];
    }
    DropCursor();
    const uint8_t* p = FPath[static_cast<size_t>(d)].Site->GetMemory();
    if (d < FHeight) {
      // The rightmost item under the item's left child.
      FPos[static_cast<size_t>(d)] = r - 1;
      const int32_t child = CheckedChild(ChildAt(p, r));
      LoadPathPage(d + 1, child);
      const int32_t count = DescendToLeaf(d + 1, false);
      if (count == 0) Fault(kTreeErrorDamaged);
      return AnswerAt(FHeight, count, Buffer, Size);
    }
    if (r > 1) return AnswerAt(d, r - 1, Buffer, Size);
    return PrevFrom(Buffer, Size);
  } catch (const TreeFault&) {
    throw Exception(u"FindPrev");
  }
}

int32_t TZelBTree::Find(const void* Key, void* Buffer, int32_t Size) {
  try {
    ReadHeader();
    if (FHeight == 0) return -1;
    if (SearchTree(Key) == SearchResult::Found) return AnswerAt(FFoundLevel, FPos[static_cast<size_t>(FFoundLevel)], Buffer, Size);
    // A read leaves the tree as it is: its end position stays good for an
    // insert until the next change.
    SetHint(Key);
    const uint8_t* leaf = FPath[static_cast<size_t>(FHeight)].Site->GetMemory();
    const int32_t r = FPos[static_cast<size_t>(FHeight)];
    const int32_t count = CountOf(leaf);
    if (r < count) return AnswerAt(FHeight, r + 1, Buffer, Size);
    if (count == 0) return 1;
    return NextFrom(Buffer, Size);
  } catch (const TreeFault&) {
    return -1;
  }
}

// ---------------------------------------------------------------------------
// Sequence numbers and checks

int64_t TZelBTree::CountSubtree(int32_t PageNo, int32_t Level, int64_t& Budget) {
  if (--Budget < 0) Fault(kTreeErrorDamaged);
  TZelStoragePageSite& site = WalkSite(Level);
  const uint8_t* p = LoadTreePage(site, CheckedChild(PageNo));
  const int32_t count = CountOf(p);
  int64_t total = count;
  if (Level < FHeight)
    for (int32_t k = 1; k <= count + 1; ++k) total += CountSubtree(ChildAt(p, k), Level + 1, Budget);
  return total;
}

int32_t TZelBTree::CalcItemSequenceNo(const void* Key) {
  try {
    ReadHeader();
    if (FPageCount == 0 || FHeight == 0) return 0;
    const SearchResult found = SearchTree(Key);
    if (FPageCount > 1000) {
      // Large trees are estimated from the root instead of counted.
      const int32_t r = FPos[1];
      const int32_t c = CountOf(FPath[1].Site->GetMemory());
      if (c == 0) return 0;
      const double estimate = static_cast<double>(FPageCount) * 1.5 * FOrder * r / c;
      return static_cast<int32_t>(std::nearbyint(estimate)) + 1;
    }
    if (found == SearchResult::NotFound) return 0;
    const int32_t d = FFoundLevel;
    int64_t budget = static_cast<int64_t>(FPageCount) + 1;
    int64_t rank = 1;
    for (int32_t level = 1; level <= d; ++level) {
      const uint8_t* p = FPath[static_cast<size_t>(level)].Site->GetMemory();
      const int32_t pos = FPos[static_cast<size_t>(level)];
      // Children 1 .. pos lie wholly before the path (at the found level,
      // child pos is the left child of the found item).
      if (level < FHeight)
        for (int32_t k = 1; k <= pos; ++k) rank += CountSubtree(ChildAt(p, k), level + 1, budget);
      rank += level < d ? pos : pos - 1;
    }
    return static_cast<int32_t>(std::min<int64_t>(rank, 2147483647));
  } catch (const TreeFault&) {
    return 0;
  }
}

void TZelBTree::WalkInOrder(int32_t PageNo, int32_t Level, int64_t& Budget, std::vector<uint8_t>& Prev,
                            bool& HavePrev, int32_t& ItemCount, int32_t& WrongOrder) {
  if (--Budget < 0) Fault(kTreeErrorDamaged);
  TZelStoragePageSite& site = WalkSite(Level);
  const uint8_t* p = LoadTreePage(site, CheckedChild(PageNo));
  const int32_t count = CountOf(p);
  for (int32_t i = 1; i <= count + 1; ++i) {
    if (Level < FHeight) WalkInOrder(ChildAt(p, i), Level + 1, Budget, Prev, HavePrev, ItemCount, WrongOrder);
    if (i > count) break;
    const uint8_t* key = ItemKey(p, i);
    if (HavePrev && !IsLess(Prev.data(), key)) ++WrongOrder;
    std::memcpy(Prev.data(), key, FKeySize);
    HavePrev = true;
    ++ItemCount;
  }
}

void TZelBTree::Check(int32_t& ItemCount, int32_t& WrongOrderCount) {
  ItemCount = 0;
  WrongOrderCount = 0;
  try {
    ReadHeader();
    if (FHeight == 0) return;
    std::vector<uint8_t> prev(FKeySize);
    bool havePrev = false;
    int64_t budget = static_cast<int64_t>(FPageCount) + 1;
    WalkInOrder(1, 1, budget, prev, havePrev, ItemCount, WrongOrderCount);
  } catch (const TreeFault&) {
    RaiseEngineError(zel::err::kIndexCorrupt, FStorage->Name());
  }
}

String TZelBTree::CheckPages() {
  try {
    ReadHeader();
  } catch (const TreeFault&) {
    return u"tree header is damaged";
  }
  if (FHeight == 0) return FPageCount == 0 ? String() : u"empty tree with pages";
  std::vector<uint8_t> seen(static_cast<size_t>(FPageCount) + 1, 0);
  String defect;
  std::vector<uint8_t> low(FKeySize), high(FKeySize);

  // Depth-first audit with the key bounds each subtree must respect.
  std::function<void(int32_t, int32_t, const uint8_t*, const uint8_t*)> audit =
      [&](int32_t PageNo, int32_t Level, const uint8_t* Low, const uint8_t* High) {
        if (!defect.empty()) return;
        if (PageNo < 1 || PageNo > FPageCount) {
          defect = u"child page number " + os::IntToStr(PageNo) + u" outside the tree";
          return;
        }
        if (seen[static_cast<size_t>(PageNo)]) {
          defect = PageText(PageNo) + u" is reached twice";
          return;
        }
        seen[static_cast<size_t>(PageNo)] = 1;
        TZelStoragePageSite& site = WalkSite(Level);
        try {
          site.LoadPage(PageNo);
        } catch (const Exception&) {
          defect = PageText(PageNo) + u" cannot be read";
          return;
        }
        const uint8_t* p = site.GetMemory();
        const int32_t count = CountOf(p);
        if (count < 0 || count > FPageCapacity) {
          defect = PageText(PageNo) + u" has " + os::IntToStr(count) + u" items";
          return;
        }
        if (PageNo != 1 && count < FOrder) {
          defect = PageText(PageNo) + u" holds " + os::IntToStr(count) + u" items, fewer than the order";
          return;
        }
        if (PageNo == 1 && count == 0 && FHeight > 1) {
          defect = u"inner root without items";
          return;
        }
        // Copies of the page's keys: the recursion moves no site of this
        // level, but the bounds handed down must outlive it.
        std::vector<uint8_t> keys(static_cast<size_t>(count) * FKeySize);
        std::vector<int32_t> children(static_cast<size_t>(count) + 1);
        for (int32_t i = 1; i <= count; ++i) std::memcpy(&keys[(i - 1) * FKeySize], ItemKey(p, i), FKeySize);
        for (int32_t k = 1; k <= count + 1; ++k) children[k - 1] = ChildAt(p, k);
        for (int32_t i = 1; i <= count; ++i) {
          const uint8_t* key = &keys[(i - 1) * FKeySize];
          if (i > 1 && !IsLess(key - FKeySize, key)) {
            defect = PageText(PageNo) + u": items out of order at " + os::IntToStr(i);
            return;
          }
          if ((Low && !IsLess(Low, key)) || (High && !IsLess(key, High))) {
            defect = PageText(PageNo) + u": item " + os::IntToStr(i) + u" outside its parent's bounds";
            return;
          }
        }
        if (Level == FHeight) {
          for (int32_t k = 1; k <= count + 1; ++k)
            if (children[k - 1] != 0) {
              defect = u"leaf " + PageText(PageNo) + u" has a child";
              return;
            }
          return;
        }
        for (int32_t k = 1; k <= count + 1; ++k) {
          const uint8_t* lo = k == 1 ? Low : &keys[(k - 2) * FKeySize];
          const uint8_t* hi = k == count + 1 ? High : &keys[(k - 1) * FKeySize];
          audit(children[k - 1], Level + 1, lo, hi);
        }
      };
  audit(1, 1, nullptr, nullptr);
  if (!defect.empty()) return defect;

  if (HasFreeList()) {
    int32_t pageNo = FFreeHead;
    while (pageNo != 0) {
      if (pageNo < 1 || pageNo > FPageCount || seen[static_cast<size_t>(pageNo)])
        return u"free list reaches " + PageText(pageNo) + u" again or outside the tree";
      seen[static_cast<size_t>(pageNo)] = 1;
      TZelStoragePageSite& site = WalkSite(0);
      try {
        site.LoadPage(pageNo);
      } catch (const Exception&) {
        return u"free " + PageText(pageNo) + u" cannot be read";
      }
      const uint8_t* p = site.GetMemory();
      if (CountOf(p) != 0) return u"free " + PageText(pageNo) + u" holds items";
      pageNo = -Child0(p);
    }
    for (int32_t pageNo2 = 1; pageNo2 <= FPageCount; ++pageNo2)
      if (!seen[static_cast<size_t>(pageNo2)]) return PageText(pageNo2) + u" is neither in the tree nor free";
  }
  return String();
}
