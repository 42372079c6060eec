#include "engine/storage/trees/ZelBPlusTree.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelAssert.h"
#include "engine/foundation/services/ZelCommon.h"

namespace {

constexpr int32_t kInnerItemOffset = 4;
constexpr int32_t kLeafItemOffset = 8;
constexpr int32_t kMinPageSize = 256;
// Slot entries are 16-bit offsets.
constexpr int32_t kMaxPageSize = 65536;

// Slot entries are read and shifted on every insert and delete: inline
// little-endian access keeps those loops tight.
inline uint16_t LoadU16(const uint8_t* P) {
  uint16_t value;
  std::memcpy(&value, P, 2);
  if constexpr (std::endian::native == std::endian::big) value = static_cast<uint16_t>((value >> 8) | (value << 8));
  return value;
}

inline void StoreU16(uint8_t* P, uint16_t Value) {
  if constexpr (std::endian::native == std::endian::big) Value = static_cast<uint16_t>((Value >> 8) | (Value << 8));
  std::memcpy(P, &Value, 2);
}

// Equal bytes, compared a word at a time: the caller's item was mostly just
// written by a copy, and a wide vector read over those fresh stores would
// wait for them to reach the cache.
inline bool SameBytes(const uint8_t* A, const uint8_t* B, size_t N) {
  auto word = [](const uint8_t* P) {
    uint64_t w;
    std::memcpy(&w, P, sizeof w);
    return w;
  };
  if (N < 8) {
    for (size_t i = 0; i < N; ++i)
      if (A[i] != B[i]) return false;
    return true;
  }
  // Whole words, the last one ending at the last byte (it may overlap the
  // one before).
  for (size_t i = 0; i + 8 < N; i += 8)
    if (word(A + i) != word(B + i)) return false;
  return word(A + N - 8) == word(B + N - 8);
}

// The end of a page holds its item count and slot directory, which every
// search reads first; their cache lines are asked for together, so their
// misses overlap instead of following one another. A prefetch never faults.
inline void PrefetchPageEnd(const uint8_t* P, int32_t PageSize) {
  constexpr int32_t kLine = 64, kLines = 8;
  for (int32_t back = kLine; back <= std::min(PageSize, kLine * kLines); back += kLine)
    __builtin_prefetch(P + PageSize - back);
}

[[noreturn]] void RaiseDamaged(TZelClientStorage* Storage) {
  RaiseEngineError(zel::err::kIndexCorrupt, Storage->Name());
}

// Checked access to the slot directory of one page. The count and the end
// of data are checked when the view is made; every start offset is checked
// when it is read, so no item position can leave the page. Once made, the
// view keeps its page sound through every change (debug builds assert it):
// the items end at or before the slot directory, and no slot is written
// outside it.
class SlottedPage {
 public:
  // Memory bytes from P on; Comparands (nullptr: the view hands out no
  // items to the less-than function).
  SlottedPage(uint8_t* P, int32_t PageSize, int32_t ItemOffset, TZelClientStorage* Storage, int64_t Memory,
              TZelBPlusComparands* Comparands)
      : FP(P), FSize(PageSize), FItemOffset(ItemOffset), FStorage(Storage), FMemory(Memory), FComparands(Comparands) {
    FCount = TKxMemory::ReadInt16(P, static_cast<size_t>(PageSize - 2));
    if (FCount < 0 || FCount > (PageSize - ItemOffset - 2) / 2) RaiseDamaged(Storage);
    FEnd = FCount == 0 ? ItemOffset : SlotValue(FCount);
    if (FEnd < ItemOffset || FEnd > FSize - 2 - 2 * FCount) RaiseDamaged(Storage);
  }

  int32_t Count() const { return FCount; }
  int32_t End() const { return FEnd; }
  // Start of item K (0 .. count; K = count gives the end of data). The
  // steps of a scan read a few starts each: inline, they share their work.
  [[gnu::always_inline]] int32_t Start(int32_t K) const {
    if (K <= 0) {
      if (K < 0) RaiseDamaged(FStorage);
      return FItemOffset;
    }
    if (K >= FCount) {
      if (K > FCount) RaiseDamaged(FStorage);
      return FEnd;
    }
    const int32_t s = SlotValue(K);
    if (s < FItemOffset || s > FEnd) RaiseDamaged(FStorage);
    return s;
  }
  [[gnu::always_inline]] int32_t Length(int32_t K) const {
    if (K < 0 || K >= FCount) RaiseDamaged(FStorage);
    const int32_t s = Start(K), e = Start(K + 1);
    if (e < s) RaiseDamaged(FStorage);
    return e - s;
  }
  [[gnu::always_inline]] uint8_t* Item(int32_t K) const { return FP + Start(K); }
  // Item K for the less-than function: in place when the memory after its
  // start holds the function's reach, else a copy in one of the two
  // buffers of the comparands.
  [[gnu::always_inline]] const uint8_t* Comparand(int32_t K, int Slot) const {
    return Comparand(K, Slot, InPlaceLimit());
  }
  // The last start of an item handed over in place; a search reads it once.
  int64_t InPlaceLimit() const { return FMemory - FComparands->ReachFor(FSize); }
  [[gnu::always_inline]] const uint8_t* Comparand(int32_t K, int Slot, int64_t InPlaceLimit) const {
    const int32_t start = Start(K);
    if (start <= InPlaceLimit) return FP + start;
    return CopyForCompare(K, Slot, FMemory - InPlaceLimit);
  }
  // Item K copied into comparand buffer Slot with Reach bytes of room.
  [[gnu::noinline]] const uint8_t* CopyForCompare(int32_t K, int Slot, int64_t Reach) const {
    const int32_t start = Start(K);
    std::vector<uint8_t>& copy = FComparands->Copies[static_cast<size_t>(Slot)];
    if (copy.size() < static_cast<size_t>(Reach)) copy.resize(static_cast<size_t>(Reach));
    std::memcpy(copy.data(), FP + start, static_cast<size_t>(Length(K)));
    return copy.data();
  }
  // A hint only: a damaged slot at worst asks for a useless line, as a
  // prefetch never faults.
  [[gnu::always_inline]] void PrefetchItem(int32_t K) const {
    if (K > 0 && K < FCount) __builtin_prefetch(FP + SlotValue(K));
  }
  int32_t Free() const { return FSize - 2 * FCount - FEnd - 2; }
  int32_t Fill() const { return (FEnd + 2 * FCount + 2) * 100 / FSize; }

  // Inserts an item of Length + TailLength bytes at K.
  void Insert(int32_t K, const void* Data, int32_t Length, const void* Tail, int32_t TailLength) {
    const int32_t total = Length + TailLength;
    if (K < 0 || K > FCount || total < 0 || Free() < total + 2) RaiseDamaged(FStorage);
    const int32_t st = Start(K);
    std::memmove(FP + st + total, FP + st, static_cast<size_t>(FEnd - st));
    // Entries K+1 .. count move one place down the directory and shift by
    // the new item's length.
    std::memmove(FP + SlotPos(FCount + 1), FP + SlotPos(FCount), static_cast<size_t>(2 * (FCount - K)));
    for (uint8_t *slot = FP + SlotPos(FCount + 1), *last = FP + SlotPos(K + 2); slot <= last; slot += 2)
      StoreU16(slot, static_cast<uint16_t>(LoadU16(slot) + total));
    SetSlot(K + 1, st + total);
    if (Length > 0) std::memcpy(FP + st, Data, static_cast<size_t>(Length));
    if (TailLength > 0) std::memcpy(FP + st + Length, Tail, static_cast<size_t>(TailLength));
    SetCount(FCount + 1);
    FEnd += total;
    ZEL_ASSERT(Sound());
  }

  void Delete(int32_t K) {
    const int32_t len = Length(K);
    const int32_t st = Start(K);
    ZEL_ASSERT(len >= 0 && st + len <= FEnd);
    std::memmove(FP + st, FP + st + len, static_cast<size_t>(FEnd - st - len));
    std::memmove(FP + SlotPos(FCount - 1), FP + SlotPos(FCount), static_cast<size_t>(2 * (FCount - 1 - K)));
    for (uint8_t *slot = FP + SlotPos(FCount - 1), *last = FP + SlotPos(K + 1); slot <= last; slot += 2)
      StoreU16(slot, static_cast<uint16_t>(LoadU16(slot) - len));
    SetCount(FCount - 1);
    FEnd = FCount == 0 ? FItemOffset : SlotValue(FCount);
    ZEL_ASSERT(Sound());
  }

  // Appends items From .. To - 1 of Source.
  void AppendFrom(const SlottedPage& Source, int32_t From, int32_t To) {
    const int32_t n = To - From;
    if (n <= 0) return;
    const int32_t srcStart = Source.Start(From), srcEnd = Source.Start(To);
    if (srcEnd < srcStart) RaiseDamaged(FStorage);
    const int32_t bytes = srcEnd - srcStart;
    if (Free() < bytes + 2 * n) RaiseDamaged(FStorage);
    // Each start offset must be checked before the bytes move.
    std::vector<int32_t> starts(static_cast<size_t>(n));
    for (int32_t j = 1; j <= n; ++j) {
      const int32_t s = Source.Start(From + j);
      if (s < srcStart || s > srcEnd) RaiseDamaged(FStorage);
      starts[static_cast<size_t>(j - 1)] = FEnd + (s - srcStart);
    }
    std::memmove(FP + FEnd, Source.FP + srcStart, static_cast<size_t>(bytes));
    for (int32_t j = 1; j <= n; ++j) SetSlot(FCount + j, starts[static_cast<size_t>(j - 1)]);
    SetCount(FCount + n);
    FEnd += bytes;
    ZEL_ASSERT(Sound());
  }

  // Keeps items 0 .. Count - 1.
  void Truncate(int32_t Count) {
    if (Count < 0 || Count > FCount) RaiseDamaged(FStorage);
    FEnd = Start(Count);
    SetCount(Count);
    ZEL_ASSERT(Sound());
  }

 private:
  size_t SlotPos(int32_t K) const {
    ZEL_ASSERT(K >= 0 && FSize - 2 - 2 * K >= FItemOffset);
    return static_cast<size_t>(FSize - 2 - 2 * K);
  }
  int32_t SlotValue(int32_t K) const { return LoadU16(FP + SlotPos(K)); }
  // Start offsets lie between the item offset and slot K itself.
  void SetSlot(int32_t K, int32_t Value) {
    ZEL_ASSERT(K >= 1 && Value >= FItemOffset && Value <= FSize - 2 - 2 * K);
    StoreU16(FP + SlotPos(K), static_cast<uint16_t>(Value));
  }
  void SetCount(int32_t Count) {
    ZEL_ASSERT(Count >= 0 && Count <= (FSize - FItemOffset - 2) / 2);
    FCount = Count;
    TKxMemory::WriteInt16(FP, static_cast<size_t>(FSize - 2), static_cast<int16_t>(Count));
  }

  // The items end at or before the slot directory.
  bool Sound() const { return FCount >= 0 && FEnd >= FItemOffset && FEnd <= FSize - 2 - 2 * FCount; }

  uint8_t* FP;
  int32_t FSize;
  int32_t FItemOffset;
  TZelClientStorage* FStorage;
  int64_t FMemory;
  TZelBPlusComparands* FComparands;
  int32_t FCount;
  int32_t FEnd;
};

// A view of the page of Site in the cache: the memory after it is the rest
// of its cache tile.
SlottedPage ViewOf(TZelStoragePageSite& Site, int32_t ItemOffset, TZelClientStorage* Storage,
                   TZelBPlusComparands* Comparands = nullptr) {
  uint8_t* p = Site.GetMemory();
  const int64_t memory = Site.StorageTile()->MemorySize() - Site.TileOffset();
  return SlottedPage(p, Storage->PageSize(), ItemOffset, Storage, memory, Comparands);
}

// The image of one page for the audits, which keep items of several pages
// at hand. The less-than function gets the stored bytes of an item at their
// place in the page, and may read a whole entry past an item that a damaged
// slot makes short; such a read runs into the page's own later bytes, and
// past the page end into the zeros that the image keeps after it (the
// function's reach), never out of memory.
class PageImage {
 public:
  PageImage(int32_t PageSize, int32_t ItemOffset, TZelClientStorage* Storage, const TZelBPlusComparands& Comparands)
      : FBytes(static_cast<size_t>(PageSize) + static_cast<size_t>(Comparands.ReachFor(PageSize)), 0),
        FPageSize(PageSize),
        FItemOffset(ItemOffset),
        FStorage(Storage) {}

  // Copies the page of Site; raises engine error 95 for a damaged slot
  // directory.
  SlottedPage Take(TZelStoragePageSite& Site) {
    std::memcpy(FBytes.data(), Site.GetMemory(), static_cast<size_t>(FPageSize));
    return SlottedPage(FBytes.data(), FPageSize, FItemOffset, FStorage, static_cast<int64_t>(FBytes.size()),
                       nullptr);
  }
  const uint8_t* Bytes() const { return FBytes.data(); }

 private:
  std::vector<uint8_t> FBytes;
  int32_t FPageSize;
  int32_t FItemOffset;
  TZelClientStorage* FStorage;
};

String PageText(int32_t PageNo) { return u"page " + os::IntToStr(PageNo); }

}  // namespace

// ---------------------------------------------------------------------------
// TZelBPlusPage

TZelBPlusPage::TZelBPlusPage(TZelClientStorage* AStorage, const TZelLessCall* AOnIsLess, void* AIsLessParameter,
                             uint16_t AItemOffset, TZelBPlusComparands* AComparands)
    : FStorage(AStorage),
      FOnIsLess(AOnIsLess),
      FIsLessParameter(AIsLessParameter),
      FStoragePage(AStorage->CreatePageSite()),
      FItemOffset(AItemOffset),
      FComparands(AComparands) {}

TZelBPlusPage::~TZelBPlusPage() = default;

int32_t TZelBPlusPage::GetKeySize(int32_t KeyIndex) { return ItemLength(KeyIndex); }

void TZelBPlusPage::SplitTo(TZelStoragePageSite& Dest, int32_t FirstMoved) {
  FStoragePage->Modify();
  Dest.Modify();
  SlottedPage self = ViewOf(*FStoragePage, FItemOffset, FStorage);
  SlottedPage dest = ViewOf(Dest, FItemOffset, FStorage);
  dest.AppendFrom(self, FirstMoved, self.Count());
  self.Truncate(FirstMoved);
}

void TZelBPlusPage::MergeFrom(TZelStoragePageSite& Source) {
  FStoragePage->Modify();
  SlottedPage self = ViewOf(*FStoragePage, FItemOffset, FStorage);
  SlottedPage source = ViewOf(Source, FItemOffset, FStorage);
  self.AppendFrom(source, 0, source.Count());
}

void TZelBPlusPage::InitializePage() {
  FStoragePage->Modify();
  uint8_t* p = FStoragePage->GetMemory();
  TKxMemory::WriteInt32(p, 0, 0);
  TKxMemory::WriteInt16(p, static_cast<size_t>(FStorage->PageSize() - 2), 0);
}

void TZelBPlusPage::CreatePage(int32_t PageNo) {
  FStoragePage->InitPage(PageNo);
  FStoragePage->Modify();
  // A new page may sit on a reused cache tile: clear it so that no stale
  // bytes reach the file.
  std::memset(FStoragePage->GetMemory(), 0, static_cast<size_t>(FStorage->PageSize()));
  InitializePage();
}

void TZelBPlusPage::LoadPage(int32_t PageNo) { FStoragePage->LoadPage(PageNo); }

void TZelBPlusPage::UnloadPage() { FStoragePage->UnloadPage(); }

int32_t TZelBPlusPage::GetItem(int32_t KeyIndex, void* Buffer, int32_t Size) {
  SlottedPage view = ViewOf(*FStoragePage, FItemOffset, FStorage);
  const int32_t length = view.Length(KeyIndex);
  const int32_t n = std::min(length, Size);
  if (n > 0 && Buffer != nullptr) std::memcpy(Buffer, view.Item(KeyIndex), static_cast<size_t>(n));
  return length;
}

void TZelBPlusPage::DeleteKey(int32_t KeyIndex) {
  FStoragePage->Modify();
  ViewOf(*FStoragePage, FItemOffset, FStorage).Delete(KeyIndex);
}

int32_t TZelBPlusPage::Count() { return ViewOf(*FStoragePage, FItemOffset, FStorage).Count(); }

int32_t TZelBPlusPage::ItemLength(int32_t KeyIndex) {
  return ViewOf(*FStoragePage, FItemOffset, FStorage).Length(KeyIndex);
}

const uint8_t* TZelBPlusPage::ItemPtr(int32_t KeyIndex) {
  return ViewOf(*FStoragePage, FItemOffset, FStorage).Item(KeyIndex);
}

const uint8_t* TZelBPlusPage::Comparand(int32_t KeyIndex, int Slot) {
  return ViewOf(*FStoragePage, FItemOffset, FStorage, FComparands).Comparand(KeyIndex, Slot);
}

int32_t TZelBPlusPage::ItemStart(int32_t KeyIndex) {
  return ViewOf(*FStoragePage, FItemOffset, FStorage).Start(KeyIndex);
}

int32_t TZelBPlusPage::Fill() { return ViewOf(*FStoragePage, FItemOffset, FStorage).Fill(); }

int32_t TZelBPlusPage::FreeBytes() { return ViewOf(*FStoragePage, FItemOffset, FStorage).Free(); }

bool TZelBPlusPage::IsLessItems(const void* X, const void* Y) {
  bool equal = false;
  return (*FOnIsLess)(X, Y, FIsLessParameter, 0, equal);
}

int32_t TZelBPlusPage::UpperBound(const void* Key) {
  PrefetchPageEnd(FStoragePage->GetMemory(), FStorage->PageSize());
  SlottedPage view = ViewOf(*FStoragePage, FItemOffset, FStorage, FComparands);
  // What every step reads, in registers for the whole search.
  const TZelLessCall::Raw raw = FOnIsLess->RawFunction();
  void* const param = FIsLessParameter;
  const int64_t inPlaceLimit = view.InPlaceLimit();
  int32_t lo = -1, hi = view.Count();
  while (lo + 1 < hi) {
    const int32_t mid = (lo + hi) / 2;
    // The items either next probe may read are asked for now, so their
    // misses overlap this compare instead of following it.
    view.PrefetchItem((lo + mid) / 2);
    view.PrefetchItem((mid + hi) / 2);
    const uint8_t* item = view.Comparand(mid, 0, inPlaceLimit);
    bool equal = false;
    const bool less = raw != nullptr ? raw(Key, item, param, 0, equal) : (*FOnIsLess)(Key, item, param, 0, equal);
    // A jump, not arithmetic: the predicted way starts the next probe's
    // read before the compare ends.
    if (less)
      hi = mid;
    else
      lo = mid;
  }
  return lo + 1;
}

void TZelBPlusPage::InsertItem(int32_t KeyIndex, const void* Data, int32_t Length, const void* Tail,
                               int32_t TailLength) {
  FStoragePage->Modify();
  ViewOf(*FStoragePage, FItemOffset, FStorage).Insert(KeyIndex, Data, Length, Tail, TailLength);
}

// ---------------------------------------------------------------------------
// TZelBPlusInnerPage

TZelBPlusInnerPage::TZelBPlusInnerPage(TZelClientStorage* AStorage, const TZelLessCall* AOnIsLess,
                                       void* AIsLessParameter, TZelBPlusComparands* AComparands)
    : TZelBPlusPage(AStorage, AOnIsLess, AIsLessParameter, kInnerItemOffset, AComparands) {}

int32_t TZelBPlusInnerPage::GetKeySize(int32_t KeyIndex) {
  const int32_t length = ItemLength(KeyIndex) - 4;
  if (length < 0) RaiseDamaged(FStorage);
  return length;
}

bool TZelBPlusInnerPage::CanInsert(int32_t KeySize) { return FreeBytes() >= KeySize + 6; }

bool TZelBPlusInnerPage::CanMerge(int32_t ParentKeySize, TZelStoragePageSite& Source) {
  SlottedPage left = ViewOf(*FStoragePage, FItemOffset, FStorage);
  SlottedPage right = ViewOf(Source, FItemOffset, FStorage);
  const int64_t need = static_cast<int64_t>(left.End()) + (right.End() - FItemOffset) +
                       2 * (left.Count() + right.Count()) + 2 + ParentKeySize + 6;
  return FStorage->PageSize() >= need;
}

void TZelBPlusInnerPage::InsertKey(int32_t KeyIndex, const void* Key, int32_t KeySize, int32_t Child) {
  uint8_t child[4];
  TKxMemory::WriteInt32(child, 0, Child);
  InsertItem(KeyIndex, Key, KeySize, child, 4);
}

int32_t TZelBPlusInnerPage::GetChildPageNo(int32_t KeyIndex) {
  const uint8_t* p = FStoragePage->GetMemory();
  if (KeyIndex == 0) return TKxMemory::ReadInt32(p, 0);
  SlottedPage view = ViewOf(*FStoragePage, FItemOffset, FStorage);
  if (view.Length(KeyIndex - 1) < 4) RaiseDamaged(FStorage);
  return TKxMemory::ReadInt32(p, static_cast<size_t>(view.Start(KeyIndex) - 4));
}

void TZelBPlusInnerPage::SetChildPageNo(int32_t PageNo) {
  FStoragePage->Modify();
  TKxMemory::WriteInt32(FStoragePage->GetMemory(), 0, PageNo);
}

int32_t TZelBPlusInnerPage::FindFollowUpPage(const void* Key) { return GetChildPageNo(UpperBound(Key)); }

// ---------------------------------------------------------------------------
// TZelBPlusLeafPage

TZelBPlusLeafPage::TZelBPlusLeafPage(TZelClientStorage* AStorage, const TZelLessCall* AOnIsLess, void* AIsLessParameter,
                                     uint16_t AValueSize, TZelBPlusComparands* AComparands)
    : TZelBPlusPage(AStorage, AOnIsLess, AIsLessParameter, kLeafItemOffset, AComparands),
      FValueSize(AValueSize),
      FWorkPageSite(AStorage->CreatePageSite()) {}

int32_t TZelBPlusLeafPage::GetKeySize(int32_t KeyIndex) {
  const int32_t length = ItemLength(KeyIndex) - FValueSize;
  if (length < 0) RaiseDamaged(FStorage);
  return length;
}

void TZelBPlusLeafPage::MergeFrom(TZelStoragePageSite& Source) {
  TZelBPlusPage::MergeFrom(Source);
  SetNextLeaf(TKxMemory::ReadInt32(Source.GetMemory(), 4));
}

bool TZelBPlusLeafPage::CanInsert(int32_t KeySize) { return FreeBytes() >= KeySize + FValueSize + 2; }

bool TZelBPlusLeafPage::CanMerge(int32_t ParentKeySize, TZelStoragePageSite& Source) {
  SlottedPage left = ViewOf(*FStoragePage, FItemOffset, FStorage);
  SlottedPage right = ViewOf(Source, FItemOffset, FStorage);
  const int64_t need =
      static_cast<int64_t>(left.End()) + (right.End() - FItemOffset) + 2 * (left.Count() + right.Count()) + 2;
  return FStorage->PageSize() >= need;
}

void TZelBPlusLeafPage::InitializePage() {
  FStoragePage->Modify();
  uint8_t* p = FStoragePage->GetMemory();
  TKxMemory::WriteInt32(p, 0, 0);
  TKxMemory::WriteInt32(p, 4, 0);
  TKxMemory::WriteInt16(p, static_cast<size_t>(FStorage->PageSize() - 2), 0);
}

void TZelBPlusLeafPage::InsertKey(int32_t KeyIndex, const void* Key, int32_t KeySize, int32_t Child) {
  InsertItem(KeyIndex, Key, KeySize + FValueSize, nullptr, 0);
}

int32_t TZelBPlusLeafPage::GetKey(int32_t KeyIndex, void* Buffer, int32_t Size) {
  const int32_t length = GetKeySize(KeyIndex);
  const int32_t n = std::min(length, Size);
  if (n > 0 && Buffer != nullptr) std::memcpy(Buffer, ItemPtr(KeyIndex), static_cast<size_t>(n));
  return length;
}

int32_t TZelBPlusLeafPage::NextLeaf() { return TKxMemory::ReadInt32(FStoragePage->GetMemory(), 4); }

void TZelBPlusLeafPage::SetNextLeaf(int32_t PageNo) {
  FStoragePage->Modify();
  TKxMemory::WriteInt32(FStoragePage->GetMemory(), 4, PageNo);
}

void TZelBPlusLeafPage::SetPrevLeaf(int32_t PageNo) {
  FStoragePage->Modify();
  TKxMemory::WriteInt32(FStoragePage->GetMemory(), 0, PageNo);
}

void TZelBPlusLeafPage::SetPrevLeafOf(int32_t LeafPageNo, int32_t PrevPageNo) {
  FWorkPageSite->LoadPage(LeafPageNo);
  FWorkPageSite->Modify();
  TKxMemory::WriteInt32(FWorkPageSite->GetMemory(), 0, PrevPageNo);
  FWorkPageSite->UnloadPage();
}

// ---------------------------------------------------------------------------
// TZelBPlusTree: life cycle and header

TZelBPlusTree::TZelBPlusTree(TZelClientStorage* AStorage, TVglFun AOnIsLess, uint16_t AOffset)
    : FStorage(AStorage), FOffset(AOffset), FOnIsLess(std::move(AOnIsLess)) {}

TZelBPlusTree::TZelBPlusTree(const TZelBPlusTree& Source, TZelClientStorage* AStorage)
    : FStorage(AStorage),
      FOffset(Source.FOffset),
      FOnIsLess(Source.FOnIsLess),
      FDistinctLead(Source.FDistinctLead),
      FFirstPageNo(Source.FFirstPageNo) {}

TZelBPlusTree::~TZelBPlusTree() { Close(); }

std::unique_ptr<TZelTreeBase> TZelBPlusTree::Clone(TZelClientStorage* Storage) {
  return std::make_unique<TZelBPlusTree>(*this, Storage);
}

void TZelBPlusTree::Damaged() const { RaiseDamaged(FStorage); }

void TZelBPlusTree::New(int32_t PageSize, void* CompareParam) {
  if (PageSize < kMinPageSize || PageSize > kMaxPageSize || PageSize != FStorage->PageSize() ||
      FOffset + kHeaderSize > PageSize || FFirstPageNo < 1)
    RaiseEngineError(zel::err::kInvalidIndexSpecification, FStorage->Name());
  Close();
  auto site = FStorage->CreatePageSite();
  site->InitPage(0);
  site->Modify();
  uint8_t* p = site->GetMemory();
  const size_t o = FOffset;
  TKxMemory::WriteInt32(p, o + 0, FFirstPageNo);
  TKxMemory::WriteInt16(p, o + 4, 0);
  TKxMemory::WriteInt32(p, o + 6, 0);
  TKxMemory::WriteInt32(p, o + 10, 0);
  TKxMemory::WriteInt32(p, o + 14, PageSize);
  TKxMemory::WriteInt32(p, o + 18, 0);
  site->UnloadPage();
  FStorage->Flush();
  site.reset();
  Open(CompareParam);
}

void TZelBPlusTree::Open(void* CompareParam) {
  Close();
  FIsLessParam = CompareParam;
  FWorkPageSite = FStorage->CreatePageSite();
  FHeaderPageSite = FStorage->CreatePageSite();
  FHeaderPageSite->LoadPage(0);
  FValueSize = 0;
  FPages.clear();
  FPages.reserve(10);
}

void TZelBPlusTree::Close() {
  Modified();
  FLoad.reset();
  DropPages();
  FHeaderPageSite.reset();
  FWorkPageSite.reset();
}

void TZelBPlusTree::DropPages() {
  FPages.clear();
  FPos.clear();
}

void TZelBPlusTree::ReadHeader() {
  if (!FHeaderPageSite) Damaged();
  if (FOffset + kHeaderSize > FStorage->PageSize()) Damaged();
  // The site stays on page 0; a tile made stale (Undo, another process)
  // is read again by GetMemory.
  if (FHeaderPageSite->PageNo() != 0) FHeaderPageSite->LoadPage(0);
  const uint8_t* p = FHeaderPageSite->GetMemory();
  const size_t o = FOffset;
  // Every step of a scan reads the header: bytes the same as those last
  // checked, with nothing written to them since, hold the same values.
  if (FHeaderChecked && SameBytes(p + o, FCheckedHeader.data(), kHeaderSize) && FPageSize == FStorage->PageSize() &&
      static_cast<int32_t>(FPos.size()) == FHeight && static_cast<int32_t>(FPages.size()) <= FHeight)
    return;
  FHeaderChecked = false;
  FPageCount = TKxMemory::ReadInt32(p, o + 0);
  FHeight = TKxMemory::ReadInt16(p, o + 4);
  FRoot = TKxMemory::ReadInt32(p, o + 6);
  FFreeHead = TKxMemory::ReadInt32(p, o + 10);
  FPageSize = TKxMemory::ReadInt32(p, o + 14);
  FItemCount = TKxMemory::ReadInt32(p, o + 18);
  // The pages must be the storage's pages, every level needs a page of its
  // own, and the root and the free head must be pages of the tree.
  if (FPageSize != FStorage->PageSize() || FPageSize < kMinPageSize || FPageSize > kMaxPageSize ||
      FPageCount < FFirstPageNo || FHeight < 0 || FHeight > kMaxHeight || FHeight > FPageCount - FFirstPageNo ||
      (FHeight > 0 && (FRoot < FFirstPageNo || FRoot >= FPageCount)) || FFreeHead < 0 ||
      (FFreeHead != 0 && FFreeHead < FFirstPageNo) || FFreeHead >= FPageCount || FItemCount < 0)
    Damaged();
  if (static_cast<int32_t>(FPages.size()) > FHeight) FPages.resize(static_cast<size_t>(FHeight));
  FPos.resize(static_cast<size_t>(FHeight), 0);
  std::memcpy(FCheckedHeader.data(), p + o, kHeaderSize);
  FHeaderChecked = true;
}

void TZelBPlusTree::WriteHeaderInt32(int32_t Offset, int32_t Value) {
  FHeaderChecked = false;
  FHeaderPageSite->Modify();
  TKxMemory::WriteInt32(FHeaderPageSite->GetMemory(), static_cast<size_t>(FOffset + Offset), Value);
}

void TZelBPlusTree::WriteHeight(int32_t Value) {
  FHeaderChecked = false;
  FHeaderPageSite->Modify();
  TKxMemory::WriteInt16(FHeaderPageSite->GetMemory(), static_cast<size_t>(FOffset + 4), static_cast<int16_t>(Value));
  FHeight = Value;
}

// A header field as stored, unchecked (0 when there is no header to read).
int32_t TZelBPlusTree::RawHeaderField(int32_t Offset, bool Int16) {
  if (!FHeaderPageSite || FOffset + kHeaderSize > FStorage->PageSize()) return 0;
  FHeaderPageSite->LoadPage(0);
  const uint8_t* p = FHeaderPageSite->GetMemory();
  return Int16 ? TKxMemory::ReadInt16(p, static_cast<size_t>(FOffset + Offset))
               : TKxMemory::ReadInt32(p, static_cast<size_t>(FOffset + Offset));
}

int32_t TZelBPlusTree::GetHeight() { return RawHeaderField(4, true); }

int64_t TZelBPlusTree::GetItemCount() { return RawHeaderField(18, false); }

int32_t TZelBPlusTree::GetPageSize() { return RawHeaderField(14, false); }

int32_t TZelBPlusTree::PageCount() { return RawHeaderField(0, false); }

void TZelBPlusTree::Flush() {
  FStorage->Flush();
  const int32_t pageCount = PageCount();
  if (pageCount >= 1 && FStorage->PageCount() != pageCount) {
    FStorage->SetPageCount(pageCount);
    FStorage->Flush();
  }
}

void TZelBPlusTree::Undo() {
  Modified();
  FStorage->Undo();
}

void TZelBPlusTree::Update() {
  Modified();
  if (FWorkPageSite) FWorkPageSite->UnloadPage();
  if (FHeaderPageSite) FHeaderPageSite->UnloadPage();
  DropPages();
  FStorage->Invalidate();
  if (FHeaderPageSite) FHeaderPageSite->LoadPage(0);
}

void TZelBPlusTree::UpdateDir() { FStorage->UpdateDir(); }

void TZelBPlusTree::Preload() {
  ReadHeader();
  for (int32_t pageNo = FFirstPageNo; pageNo < FPageCount; ++pageNo) FWorkPageSite->LoadPage(pageNo);
}

void TZelBPlusTree::Clear() {
  if (!FHeaderPageSite) Damaged();
  FHeaderPageSite->LoadPage(0);
  Modified();
  DropPages();
  FWorkPageSite->UnloadPage();
  WriteHeight(0);
  WriteRoot(FFirstPageNo);
  WriteFreeHead(0);
  WritePageCount(FFirstPageNo);
  WriteItemCount(0);
  FStorage->SetPageCount(FFirstPageNo);
}

// ---------------------------------------------------------------------------
// Levels and descent

int32_t TZelBPlusTree::CheckedPageNo(int32_t PageNo) const {
  if (PageNo < FFirstPageNo || PageNo >= FPageCount) Damaged();
  return PageNo;
}

std::unique_ptr<TZelBPlusPage> TZelBPlusTree::MakePage(bool Leaf) {
  if (Leaf) return std::make_unique<TZelBPlusLeafPage>(FStorage, &FOnIsLess, FIsLessParam, FValueSize, &FComparands);
  return std::make_unique<TZelBPlusInnerPage>(FStorage, &FOnIsLess, FIsLessParam, &FComparands);
}

TZelBPlusPage& TZelBPlusTree::PageAt(int32_t Level, int32_t PageNo) {
  CheckedPageNo(PageNo);
  const bool leaf = Level == FHeight - 1;
  if (static_cast<int32_t>(FPages.size()) <= Level) FPages.resize(static_cast<size_t>(Level) + 1);
  auto& page = FPages[static_cast<size_t>(Level)];
  if (!page || page->IsLeaf() != leaf) page = MakePage(leaf);
  page->LoadPage(PageNo);
  return *page;
}

void TZelBPlusTree::Descend(const void* Key) {
  DropCursor();
  FPos.assign(static_cast<size_t>(FHeight), 0);
  int32_t pageNo = FRoot;
  for (int32_t level = 0; level < FHeight - 1; ++level) {
    auto& inner = static_cast<TZelBPlusInnerPage&>(PageAt(level, pageNo));
    const int32_t i = inner.UpperBound(Key);
    FPos[static_cast<size_t>(level)] = i;
    pageNo = inner.GetChildPageNo(i);
  }
  TZelBPlusPage& leaf = PageAt(FHeight - 1, pageNo);
  FPos[static_cast<size_t>(FHeight - 1)] = leaf.UpperBound(Key);
}

void TZelBPlusTree::DescendEdge(int32_t Level, int32_t PageNo, bool Leftmost) {
  DropCursor();
  for (; Level < FHeight; ++Level) {
    TZelBPlusPage& page = PageAt(Level, PageNo);
    const int32_t pos = Leftmost ? 0 : page.Count();
    FPos[static_cast<size_t>(Level)] = pos;
    if (Level < FHeight - 1) PageNo = static_cast<TZelBPlusInnerPage&>(page).GetChildPageNo(pos);
  }
}

bool TZelBPlusTree::NextLeaf(int64_t& Budget) {
  for (;;) {
    int32_t level = FHeight - 2;
    for (; level >= 0; --level) {
      TZelBPlusInnerPage& inner = Inner(level);
      int32_t& pos = FPos[static_cast<size_t>(level)];
      if (pos < inner.Count()) {
        ++pos;
        DescendEdge(level + 1, inner.GetChildPageNo(pos), true);
        break;
      }
    }
    if (level < 0) return false;
    if (--Budget < 0) Damaged();
    if (Leaf().Count() > 0) return true;
  }
}

bool TZelBPlusTree::PrevLeaf(int64_t& Budget) {
  for (;;) {
    int32_t level = FHeight - 2;
    for (; level >= 0; --level) {
      int32_t& pos = FPos[static_cast<size_t>(level)];
      if (pos > 0) {
        --pos;
        DescendEdge(level + 1, Inner(level).GetChildPageNo(pos), false);
        break;
      }
    }
    if (level < 0) return false;
    if (--Budget < 0) Damaged();
    if (Leaf().Count() > 0) return true;
  }
}

bool TZelBPlusTree::Present(const void* Key) {
  const int32_t a = FPos[static_cast<size_t>(FHeight - 1)];
  return a > 0 && !Leaf().IsLessItems(Leaf().Comparand(a - 1, 0), Key);
}

bool TZelBPlusTree::Locate(const void* Key) {
  Descend(Key);
  if (Present(Key)) return true;
  if (FPos[static_cast<size_t>(FHeight - 1)] != 0) return false;
  // Every item of this leaf is above the key. A run of equal items longer
  // than a leaf can leave copies of the key at the end of the previous leaf
  // (such a run cannot be split between unequal items).
  int64_t budget = FPageCount;
  if (!PrevLeaf(budget)) return false;
  return Present(Key);
}

// ---------------------------------------------------------------------------
// Pages

// A page for a split or a new root: the free-list head when there is one
// (last freed, first reused), else a page appended to the file. Taking
// freed pages back keeps an index under insert/delete churn near the size
// of its live items; the caller initialises the page.
int32_t TZelBPlusTree::NewPageNo() {
  if (FFreeHead != 0) {
    const int32_t pageNo = CheckedPageNo(FFreeHead);
    FWorkPageSite->LoadPage(pageNo);
    const int32_t next = TKxMemory::ReadInt32(FWorkPageSite->GetMemory(), 0);
    FWorkPageSite->UnloadPage();
    // A link outside the tree or back to the page itself is damage; taking
    // such a page would write over a page the tree still uses.
    if (next != 0) CheckedPageNo(next);
    if (next == pageNo) Damaged();
    for (const auto& page : FPages)
      if (page && page->PageNo() == pageNo) Damaged();
    WriteFreeHead(next);
    return pageNo;
  }
  if (FPageCount == 2147483647) throw EZelEngine(zel::err::kCapacityReached, FStorage->Name());
  const int32_t pageNo = FPageCount;
  WritePageCount(FPageCount + 1);
  return pageNo;
}

void TZelBPlusTree::FreePage(int32_t PageNo) {
  if (FWorkPageSite->PageNo() == PageNo) FWorkPageSite->UnloadPage();
  for (auto& page : FPages)
    if (page && page->PageNo() == PageNo) page->UnloadPage();
  if (PageNo == FPageCount - 1) {
    WritePageCount(FPageCount - 1);
    FStorage->SetPageCount(FPageCount);
    return;
  }
  FWorkPageSite->LoadPage(PageNo);
  FWorkPageSite->Modify();
  TKxMemory::WriteInt32(FWorkPageSite->GetMemory(), 0, FFreeHead);
  FWorkPageSite->UnloadPage();
  WriteFreeHead(PageNo);
}

// ---------------------------------------------------------------------------
// Insert

// Split index for a full page about to take an item of NewSize key bytes at
// Pos: the first item whose end reaches the byte middle (Pos itself when
// that is the item just before Pos). The result must leave room for the new
// item on its side, keep both halves non-empty, and in a leaf not separate
// two equal items; the nearest index that does is taken when the first
// choice does not.
int32_t TZelBPlusTree::ChooseSplit(TZelBPlusPage& Page, int32_t Pos, int32_t NewSize) {
  const bool leaf = Page.IsLeaf();
  const int32_t count = Page.Count();
  const int32_t itemOffset = leaf ? kLeafItemOffset : kInnerItemOffset;
  const int32_t end = Page.ItemStart(count);
  const int32_t middle = (end + itemOffset) / 2;
  int32_t k = count - 1;
  for (int32_t i = 0; i < count; ++i)
    if (Page.ItemStart(i + 1) >= middle) {
      k = i;
      break;
    }
  if (k == Pos - 1) k = Pos;

  const int32_t usable = FPageSize - itemOffset - 2;
  const int32_t need = leaf ? NewSize + FValueSize + 2 : NewSize + 6;
  int32_t lo, hi;
  if (leaf) {
    lo = 1;
    hi = count - 1;
  } else if (count >= 3) {
    lo = 1;
    hi = count - 2;
  } else {
    lo = 0;
    hi = count - 1;
  }
  auto fits = [&](int32_t c) {
    const int32_t left = Page.ItemStart(c) - itemOffset + 2 * c;
    const int32_t right = leaf ? end - Page.ItemStart(c) + 2 * (count - c)
                               : end - Page.ItemStart(c + 1) + 2 * (count - c - 1);
    return (Pos <= c ? left : right) + need <= usable;
  };
  auto separates = [&](int32_t c) { return !leaf || Page.IsLessItems(Page.Comparand(c - 1, 0), Page.Comparand(c, 1)); };
  int32_t fallback = -1;
  for (int32_t d = 0; d <= count; ++d) {
    for (int32_t c : {k + d, k - d}) {
      if (c < lo || c > hi) continue;
      if (!fits(c)) continue;
      if (separates(c)) return c;
      if (fallback < 0) fallback = c;
      if (d == 0) break;
    }
  }
  if (fallback < 0) Damaged();
  return fallback;
}

bool TZelBPlusTree::Insert(const void* Item, int32_t ItemSize) {
  Modified();
  ReadHeader();
  // The count after 0x7FFFFFFF cannot be stored: refused before any page
  // changes.
  if (FItemCount == INT32_MAX) RaiseEngineError(zel::err::kCapacityReached, FStorage->Name());
  if (ItemSize < 0 || ItemSize + FValueSize > MaxItemSize())
    RaiseEngineError(zel::err::kIndexDataTooLarge, FStorage->Name());
  if (FHeight == 0) {
    const int32_t pageNo = NewPageNo();
    WriteHeight(1);
    WriteRoot(pageNo);
    FPages.clear();
    FPages.push_back(MakePage(true));
    FPos.assign(1, 0);
    FPages[0]->CreatePage(pageNo);
    FPages[0]->InsertKey(0, Item, ItemSize, 0);
  } else {
    Descend(Item);
    InsertAt(FHeight - 1, FPos[static_cast<size_t>(FHeight - 1)], Item, ItemSize, 0);
  }
  WriteItemCount(FItemCount + 1);
  return true;
}

void TZelBPlusTree::InsertAt(int32_t Level, int32_t Pos, const void* Key, int32_t KeySize, int32_t Child) {
  TZelBPlusPage* page = FPages[static_cast<size_t>(Level)].get();
  if (page->CanInsert(KeySize)) {
    page->InsertKey(Pos, Key, KeySize, Child);
    return;
  }
  const bool leaf = page->IsLeaf();
  const int32_t k = ChooseSplit(*page, Pos, KeySize);
  const int32_t separatorSize = page->GetKeySize(k);
  // The separator only moves into the parent, uncompared: an exact copy.
  std::vector<uint8_t> separator(page->ItemPtr(k), page->ItemPtr(k) + separatorSize);

  if (Level == 0) {
    // A full root gets a new inner root above it.
    const int32_t rootNo = NewPageNo();
    auto root = MakePage(false);
    root->CreatePage(rootNo);
    static_cast<TZelBPlusInnerPage&>(*root).SetChildPageNo(page->PageNo());
    FPages.insert(FPages.begin(), std::move(root));
    FPos.insert(FPos.begin(), 0);
    WriteHeight(FHeight + 1);
    WriteRoot(rootNo);
    Level = 1;
  }
  const int32_t rightNo = NewPageNo();
  const int32_t heightBefore = FHeight;
  InsertAt(Level - 1, FPos[static_cast<size_t>(Level - 1)], separator.data(), separatorSize, rightNo);
  Level += FHeight - heightBefore;

  FWorkPageSite->InitPage(rightNo);
  FWorkPageSite->Modify();
  uint8_t* right = FWorkPageSite->GetMemory();
  std::memset(right, 0, static_cast<size_t>(FPageSize));
  int32_t insertPos = Pos;
  if (leaf) {
    auto& left = static_cast<TZelBPlusLeafPage&>(*page);
    const int32_t oldNext = left.NextLeaf();
    TKxMemory::WriteInt32(right, 0, left.PageNo());
    TKxMemory::WriteInt32(right, 4, oldNext);
    left.SplitTo(*FWorkPageSite, k);
    if (oldNext != 0) left.SetPrevLeafOf(CheckedPageNo(oldNext), rightNo);
    left.SetNextLeaf(rightNo);
    if (Pos > k) insertPos = Pos - k;
  } else {
    auto& left = static_cast<TZelBPlusInnerPage&>(*page);
    TKxMemory::WriteInt32(right, 0, left.GetChildPageNo(k + 1));
    left.SplitTo(*FWorkPageSite, k + 1);
    left.DeleteKey(k);
    if (Pos > k) insertPos = Pos - k - 1;
  }
  if (Pos > k) page->LoadPage(rightNo);
  page->InsertKey(insertPos, Key, KeySize, Child);
}

// ---------------------------------------------------------------------------
// Load from sorted items

bool TZelBPlusTree::BeginLoad() {
  Modified();
  ReadHeader();
  if (FHeight != 0) return false;
  DropPages();
  FWorkPageSite->UnloadPage();
  FLoad = std::make_unique<TLoad>();
  return true;
}

bool TZelBPlusTree::WithinLoadFill(TZelBPlusPage& Page, int32_t ItemBytes) {
  const int32_t count = Page.Count();
  const int64_t used = int64_t(Page.ItemStart(count)) + 2 * int64_t(count) + 2;
  return (used + ItemBytes + 2) * 100 <= int64_t(FPageSize) * kLoadFill;
}

bool TZelBPlusTree::LoadItem(const void* Item, int32_t ItemSize) {
  if (!FLoad) return false;
  if (FItemCount + FLoad->Count == INT32_MAX) RaiseEngineError(zel::err::kCapacityReached, FStorage->Name());
  if (ItemSize < 0 || ItemSize + FValueSize > MaxItemSize())
    RaiseEngineError(zel::err::kIndexDataTooLarge, FStorage->Name());
  Modified();
  TLoad& load = *FLoad;
  bool equal = false;
  // The less-than function may read a whole entry behind either item: the
  // last one is kept with that room.
  if (load.Count > 0 && FOnIsLess(Item, load.Last.data(), FIsLessParam, 0, equal)) return false;
  if (load.Pages.empty()) {
    const int32_t pageNo = NewPageNo();
    auto first = MakePage(true);
    first->CreatePage(pageNo);
    load.Pages.push_back(std::move(first));
    load.FirstPages.push_back(pageNo);
  }
  auto& leaf = static_cast<TZelBPlusLeafPage&>(*load.Pages[0]);
  // A run of equal items stays in one leaf while it fits, as a split keeps
  // it: searches look for a copy in the previous leaf only then.
  const bool stays =
      leaf.Count() == 0 || (leaf.CanInsert(ItemSize) && (WithinLoadFill(leaf, ItemSize + FValueSize) ||
                                                         !FOnIsLess(load.Last.data(), Item, FIsLessParam, 0, equal)));
  if (!stays) {
    // The new leaf joins the load only once the level above holds its
    // separator: a failure on the way leaves the load as it was.
    const int32_t rightNo = NewPageNo();
    auto right = MakePage(true);
    right->CreatePage(rightNo);
    static_cast<TZelBPlusLeafPage&>(*right).SetPrevLeaf(leaf.PageNo());
    LoadSeparator(1, Item, ItemSize, rightNo);
    leaf.SetNextLeaf(rightNo);
    load.Pages[0] = std::move(right);
  }
  auto& last = static_cast<TZelBPlusLeafPage&>(*load.Pages[0]);
  last.InsertKey(last.Count(), Item, ItemSize, 0);
  const size_t reach = size_t(std::max(FComparands.ReachFor(FPageSize), ItemSize));
  if (load.Last.size() < reach) load.Last.resize(reach);
  std::memcpy(load.Last.data(), Item, size_t(ItemSize));
  std::memset(load.Last.data() + ItemSize, 0, load.Last.size() - size_t(ItemSize));
  ++load.Count;
  return true;
}

void TZelBPlusTree::LoadSeparator(size_t Level, const void* Key, int32_t KeySize, int32_t Child) {
  TLoad& load = *FLoad;
  if (Level == load.Pages.size()) {
    // The level below just got its second page: a new top level whose
    // child 0 is that level's first page.
    const int32_t pageNo = NewPageNo();
    auto top = MakePage(false);
    top->CreatePage(pageNo);
    static_cast<TZelBPlusInnerPage&>(*top).SetChildPageNo(load.FirstPages[Level - 1]);
    load.Pages.push_back(std::move(top));
    load.FirstPages.push_back(pageNo);
  }
  auto& page = static_cast<TZelBPlusInnerPage&>(*load.Pages[Level]);
  if (page.Count() == 0 || (page.CanInsert(KeySize) && WithinLoadFill(page, KeySize + 4))) {
    page.InsertKey(page.Count(), Key, KeySize, Child);
    return;
  }
  // The page is full: the separator goes up, its child starts the next
  // page of this level, as an inner split leaves them. That page joins the
  // load only once the level above holds the separator, as a new leaf does.
  const int32_t rightNo = NewPageNo();
  auto right = MakePage(false);
  right->CreatePage(rightNo);
  static_cast<TZelBPlusInnerPage&>(*right).SetChildPageNo(Child);
  LoadSeparator(Level + 1, Key, KeySize, rightNo);
  load.Pages[Level] = std::move(right);
}

void TZelBPlusTree::EndLoad() {
  if (!FLoad) return;
  std::unique_ptr<TLoad> load = std::move(FLoad);
  Modified();
  if (load->Count > 0) {
    WriteHeight(int32_t(load->Pages.size()));
    WriteRoot(load->Pages.back()->PageNo());
    WriteItemCount(FItemCount + load->Count);
  }
  for (auto& page : load->Pages) page->UnloadPage();
}

// ---------------------------------------------------------------------------
// Delete

bool TZelBPlusTree::Delete(const void* Key) {
  Modified();
  ReadHeader();
  if (FHeight == 0) return false;
  if (!Locate(Key)) return false;
  Leaf().DeleteKey(FPos[static_cast<size_t>(FHeight - 1)] - 1);
  WriteItemCount(std::max(FItemCount - 1, 0));
  if (Leaf().Fill() < 30) Rebalance(FHeight - 1);
  return true;
}

bool TZelBPlusTree::Replace(const void* Item, int32_t ItemSize) {
  Modified();
  ReadHeader();
  if (FHeight == 0 || !Locate(Item)) return false;
  TZelBPlusLeafPage& leaf = Leaf();
  const int32_t k = FPos[static_cast<size_t>(FHeight - 1)] - 1;
  if (leaf.ItemLength(k) != ItemSize) return false;
  const int32_t start = leaf.ItemStart(k);
  leaf.Site().Modify();
  std::memcpy(leaf.Site().GetMemory() + start, Item, static_cast<size_t>(ItemSize));
  return true;
}

void TZelBPlusTree::Rebalance(int32_t Level) {
  if (Level == 0) {
    TZelBPlusPage& root = *FPages[0];
    if (root.Count() > 0) return;
    const int32_t pageNo = root.PageNo();
    FPages.erase(FPages.begin());
    FPos.erase(FPos.begin());
    WriteHeight(FHeight - 1);
    WriteRoot(FHeight > 0 ? FPages[0]->PageNo() : 0);
    FreePage(pageNo);
    return;
  }
  TZelBPlusInnerPage& parent = Inner(Level - 1);
  const int32_t i = FPos[static_cast<size_t>(Level - 1)];
  const int32_t count = parent.Count();
  int32_t merged = -1;
  if (i < count && TryMerge(Level, i))
    merged = i;
  else if (i > 0 && i <= count && TryMerge(Level, i - 1))
    merged = i - 1;
  if (merged < 0) return;
  parent.DeleteKey(merged);
  if (parent.Fill() < 50) Rebalance(Level - 1);
}

// Merges children Left and Left + 1 of the parent of Level into child Left.
bool TZelBPlusTree::TryMerge(int32_t Level, int32_t Left) {
  TZelBPlusInnerPage& parent = Inner(Level - 1);
  const int32_t leftNo = CheckedPageNo(parent.GetChildPageNo(Left));
  const int32_t rightNo = CheckedPageNo(parent.GetChildPageNo(Left + 1));
  if (leftNo == rightNo || leftNo == parent.PageNo() || rightNo == parent.PageNo()) Damaged();
  TZelBPlusPage& left = PageAt(Level, leftNo);
  FWorkPageSite->LoadPage(rightNo);
  const int32_t separatorSize = parent.GetKeySize(Left);
  if (!left.CanMerge(separatorSize, *FWorkPageSite)) return false;
  if (!left.IsLeaf())
    left.InsertKey(left.Count(), parent.ItemPtr(Left), separatorSize,
                   TKxMemory::ReadInt32(FWorkPageSite->GetMemory(), 0));
  left.MergeFrom(*FWorkPageSite);
  FreePage(rightNo);
  return true;
}

// ---------------------------------------------------------------------------
// Navigation

int32_t TZelBPlusTree::AnswerAt(int32_t Pos, void* Buffer, int32_t Size) {
  const int32_t length = Leaf().GetItem(Pos, Buffer, Size);
  SetCursor(Pos, length, Buffer != nullptr && length <= Size);
  return 0;
}

void TZelBPlusTree::SetCursor(int32_t Pos, int32_t Length, bool WholeItem) {
  // Only an item handed out whole can be recognised when it comes back.
  if (!WholeItem) {
    DropCursor();
    return;
  }
  FCursorPos = Pos;
  FCursorLength = Length;
  FCursorStamp = FModCount;
  FCursorHeader = {FPageCount, FHeight, FRoot, FFreeHead, FItemCount};
}

bool TZelBPlusTree::HeaderAsAtCursor() const {
  // Field by field: a compare of the whole array would read the fields
  // just stored as one wide word.
  return FCursorHeader[0] == FPageCount && FCursorHeader[1] == FHeight && FCursorHeader[2] == FRoot &&
         FCursorHeader[3] == FFreeHead && FCursorHeader[4] == FItemCount;
}

int32_t TZelBPlusTree::AnswerKey(int32_t Pos, void* Buffer, int32_t Size) {
  // A key without its value part is not the whole item: no cursor then.
  if (FValueSize == 0) return AnswerAt(Pos, Buffer, Size);
  Leaf().GetKey(Pos, Buffer, Size);
  return 0;
}

bool TZelBPlusTree::CursorValid() {
  return FCursorPos >= 0 && FCursorStamp == FModCount && HeaderAsAtCursor() &&
         static_cast<int32_t>(FPages.size()) == FHeight && FPages.back() && FPages.back()->IsLeaf() &&
         FPages.back()->PageNo() >= 1;
}

namespace {

// Whether item Pos of a leaf holds the Length bytes of Item.
bool HoldsItem(const SlottedPage& Leaf, int32_t Pos, int32_t Length, const void* Item) {
  // The caller's item is known to hold as many bytes as it was handed;
  // another tree object may since have stored a longer item here.
  return Pos < Leaf.Count() && Leaf.Length(Pos) == Length &&
         SameBytes(Leaf.Item(Pos), static_cast<const uint8_t*>(Item), static_cast<size_t>(Length));
}

}  // namespace

bool TZelBPlusTree::CursorOn(const void* Item) {
  return CursorValid() && HoldsItem(ViewOf(Leaf().Site(), kLeafItemOffset, FStorage), FCursorPos, FCursorLength, Item);
}

int32_t TZelBPlusTree::StepForward(const void* Item, void* Buffer, int32_t Size) {
  if (!CursorValid()) return kNotFromCursor;
  // Copies equal to Item may follow it, in this leaf or the next ones. An
  // item whose lead differs from Item's is no copy: in a sound tree it
  // sorts above Item, and it is handed out without a compare. The step only
  // goes forward along the leaf chain, so even a damaged tree hands out no
  // item twice.
  int32_t k = FCursorPos + 1;
  int64_t budget = FPageCount;
  bool equal = false;
  const int32_t lead = FDistinctLead > 0 && FDistinctLead <= FCursorLength ? FDistinctLead : 0;
  const auto* itemLead = static_cast<const uint8_t*>(Item);
  for (bool first = true;; first = false) {
    // One checked view of the leaf serves the whole step.
    const SlottedPage view = ViewOf(Leaf().Site(), kLeafItemOffset, FStorage, &FComparands);
    if (first && !HoldsItem(view, FCursorPos, FCursorLength, Item)) return kNotFromCursor;
    for (const int32_t count = view.Count(); k < count; ++k) {
      const bool distinct =
          lead > 0 && view.Length(k) >= lead && !SameBytes(view.Item(k), itemLead, static_cast<size_t>(lead));
      if (!distinct && !FOnIsLess(Item, view.Comparand(k, 0), FIsLessParam, 0, equal)) continue;
      const uint8_t* item = view.Item(k);
      const int32_t length = view.Length(k);
      const int32_t n = std::min(length, Size);
      if (n > 0 && Buffer != nullptr) std::memcpy(Buffer, item, static_cast<size_t>(n));
      SetCursor(k, length, Buffer != nullptr && length <= Size);
      return 0;
    }
    const int32_t next = Leaf().NextLeaf();
    if (next == 0) {
      DropCursor();
      return 1;
    }
    if (--budget < 0) Damaged();
    // The leaf chain leads on; the inner levels of the path are left
    // behind, which nothing reads before the next descent.
    FCursorPos = -1;
    PageAt(FHeight - 1, CheckedPageNo(next));
    k = 0;
  }
}

int32_t TZelBPlusTree::FindFirst(void* Buffer, int32_t MaxSize) {
  ReadHeader();
  if (FHeight == 0) return 1;
  DescendEdge(0, FRoot, true);
  int64_t budget = FPageCount;
  if (Leaf().Count() == 0 && !NextLeaf(budget)) return 1;
  return AnswerAt(0, Buffer, MaxSize);
}

int32_t TZelBPlusTree::FindLast(void* Buffer, int32_t MaxSize) {
  ReadHeader();
  if (FHeight == 0) return 1;
  DescendEdge(0, FRoot, false);
  int64_t budget = FPageCount;
  if (Leaf().Count() == 0 && !PrevLeaf(budget)) return 1;
  return AnswerAt(Leaf().Count() - 1, Buffer, MaxSize);
}

int32_t TZelBPlusTree::FindNext(const void* Item, void* Buffer, int32_t Size) {
  ReadHeader();
  if (FHeight == 0) return -1;
  const int32_t stepped = StepForward(Item, Buffer, Size);
  if (stepped != kNotFromCursor) return stepped;
  if (!Locate(Item)) return -1;
  const int32_t a = FPos[static_cast<size_t>(FHeight - 1)];
  if (a < Leaf().Count()) return AnswerAt(a, Buffer, Size);
  int64_t budget = FPageCount;
  if (!NextLeaf(budget)) return 1;
  return AnswerAt(0, Buffer, Size);
}

int32_t TZelBPlusTree::FindPrev(const void* Item, void* Buffer, int32_t Size) {
  ReadHeader();
  if (FHeight == 0) return -1;
  // Equal items may be stored several times, over several leaves: the
  // answer is the last item before all of them, as FindNext answers the
  // first item after them. The cursor serves while that lies in its leaf.
  if (CursorOn(Item)) {
    for (int32_t k = FCursorPos - 1; k >= 0; --k)
      if (Leaf().IsLessItems(Leaf().Comparand(k, 0), Item)) return AnswerAt(k, Buffer, Size);
  }
  if (!Locate(Item)) return -1;
  // The path stands after the last copy of Item.
  int32_t k = FPos[static_cast<size_t>(FHeight - 1)] - 1;
  int64_t budget = FPageCount;
  for (;;) {
    while (k > 0) {
      --k;
      if (Leaf().IsLessItems(Leaf().Comparand(k, 0), Item)) return AnswerAt(k, Buffer, Size);
    }
    FPos[static_cast<size_t>(FHeight - 1)] = 0;
    if (!PrevLeaf(budget)) return 1;
    k = Leaf().Count();
  }
}

int32_t TZelBPlusTree::Find(const void* Key, void* Buffer, int32_t Size) {
  ReadHeader();
  if (FHeight == 0) return 1;
  // One descent answers nearly every lookup: the upper bound in the leaf
  // is either just after a copy of the key or at the first item above it.
  Descend(Key);
  int32_t a = FPos[static_cast<size_t>(FHeight - 1)];
  if (a == 0) {
    // Every item of this leaf is above the key; a run of equal items
    // longer than a leaf may have left copies at the end of the previous
    // one. Rare: the key then sorts below the leaf's separator.
    const int32_t leafNo = Leaf().PageNo();
    int64_t budget = FPageCount;
    if (PrevLeaf(budget) && Present(Key)) return AnswerKey(FPos[static_cast<size_t>(FHeight - 1)] - 1, Buffer, Size);
    if (Leaf().PageNo() != leafNo) {
      Descend(Key);
      a = FPos[static_cast<size_t>(FHeight - 1)];
    }
  } else if (Present(Key)) {
    return AnswerKey(a - 1, Buffer, Size);
  }
  if (a < Leaf().Count()) return AnswerAt(a, Buffer, Size);
  int64_t budget = FPageCount;
  if (!NextLeaf(budget)) return 1;
  return AnswerAt(0, Buffer, Size);
}

int32_t TZelBPlusTree::CalcItemSequenceNo(const void* Key) {
  ReadHeader();
  if (FHeight == 0) return 0;
  DescendEdge(0, FRoot, true);
  int32_t pageNo = Leaf().PageNo();
  int32_t result = 1;
  int64_t budget = FPageCount;
  bool equal = false;
  while (pageNo != 0) {
    if (--budget < 0) Damaged();
    FWorkPageSite->LoadPage(CheckedPageNo(pageNo));
    SlottedPage view = ViewOf(*FWorkPageSite, kLeafItemOffset, FStorage, &FComparands);
    for (int32_t k = 0; k < view.Count(); ++k) {
      const uint8_t* item = view.Comparand(k, 0);
      if (FOnIsLess(item, Key, FIsLessParam, 0, equal))
        ++result;
      else
        return FOnIsLess(Key, item, FIsLessParam, 0, equal) ? 0 : result;
    }
    pageNo = TKxMemory::ReadInt32(FWorkPageSite->GetMemory(), 4);
  }
  return 0;
}

void TZelBPlusTree::Check(int32_t& ItemCount, int32_t& WrongOrderCount) {
  ItemCount = 0;
  WrongOrderCount = 0;
  ReadHeader();
  if (FHeight == 0) return;
  DescendEdge(0, FRoot, true);
  int64_t budget = FPageCount;
  // Two images: the last item of one leaf is compared with the first of
  // the next.
  PageImage images[2] = {PageImage(FPageSize, kLeafItemOffset, FStorage, FComparands),
                         PageImage(FPageSize, kLeafItemOffset, FStorage, FComparands)};
  int current = 0;
  const uint8_t* prev = nullptr;
  bool equal = false;
  do {
    const SlottedPage view = images[current].Take(Leaf().Site());
    for (int32_t k = 0; k < view.Count(); ++k) {
      view.Length(k);  // checks the item's bounds
      const uint8_t* item = view.Item(k);
      if (prev != nullptr && !FOnIsLess(prev, item, FIsLessParam, 0, equal)) ++WrongOrderCount;
      prev = item;
      ++ItemCount;
    }
    current = 1 - current;
  } while (NextLeaf(budget));
}

String TZelBPlusTree::CheckPages() {
  try {
    ReadHeader();
  } catch (const EZelEngine&) {
    return u"tree header is damaged";
  }
  if (FHeight == 0) return String();
  std::vector<uint8_t> seen(static_cast<size_t>(FPageCount), 0);
  std::vector<int32_t> leaves;
  std::vector<int32_t> nextLinks;
  std::vector<std::unique_ptr<TZelStoragePageSite>> sites;
  for (int32_t i = 0; i < FHeight; ++i) sites.push_back(FStorage->CreatePageSite());
  int64_t total = 0;
  String defect;
  bool equal = false;
  auto less = [&](const void* X, const void* Y) { return FOnIsLess(X, Y, FIsLessParam, 0, equal); };

  std::vector<PageImage> images;
  for (int32_t i = 0; i < FHeight; ++i)
    images.emplace_back(FPageSize, i == FHeight - 1 ? kLeafItemOffset : kInnerItemOffset, FStorage, FComparands);

  // Keys are the stored bytes in the image of their level, which holds
  // still while the levels below are audited.
  std::function<void(int32_t, int32_t, const uint8_t*, const uint8_t*)> audit =
      [&](int32_t PageNo, int32_t Level, const uint8_t* Low, const uint8_t* High) {
        if (!defect.empty()) return;
        if (PageNo < FFirstPageNo || PageNo >= FPageCount) {
          defect = u"child page number " + os::IntToStr(PageNo) + u" outside the tree";
          return;
        }
        if (seen[static_cast<size_t>(PageNo)]) {
          defect = PageText(PageNo) + u" is reached twice";
          return;
        }
        seen[static_cast<size_t>(PageNo)] = 1;
        TZelStoragePageSite& site = *sites[static_cast<size_t>(Level)];
        PageImage& image = images[static_cast<size_t>(Level)];
        const bool leaf = Level == FHeight - 1;
        std::vector<const uint8_t*> keys;
        std::vector<int32_t> children;
        try {
          site.LoadPage(PageNo);
          const SlottedPage view = image.Take(site);
          for (int32_t k = 0; k < view.Count(); ++k) {
            const int32_t length = view.Length(k) - (leaf ? 0 : 4);
            if (length < 0) {
              defect = PageText(PageNo) + u": inner item without a child";
              return;
            }
            keys.push_back(view.Item(k));
            if (!leaf) children.push_back(TKxMemory::ReadInt32(view.Item(k), static_cast<size_t>(length)));
          }
        } catch (const EZelEngine&) {
          defect = PageText(PageNo) + u" has a damaged slot directory";
          return;
        } catch (const Exception&) {
          defect = PageText(PageNo) + u" cannot be read";
          return;
        }
        const uint8_t* p = image.Bytes();
        for (size_t k = 0; k < keys.size(); ++k) {
          const uint8_t* key = keys[k];
          if (k > 0 && less(key, keys[k - 1])) {
            defect = PageText(PageNo) + u": items out of order at " + os::IntToStr(static_cast<int64_t>(k));
            return;
          }
          if ((Low && less(key, Low)) || (High && less(High, key))) {
            defect = PageText(PageNo) + u": item " + os::IntToStr(static_cast<int64_t>(k)) +
                     u" outside its parent's bounds";
            return;
          }
        }
        if (leaf) {
          leaves.push_back(PageNo);
          nextLinks.push_back(TKxMemory::ReadInt32(p, 4));
          total += static_cast<int64_t>(keys.size());
          return;
        }
        children.insert(children.begin(), TKxMemory::ReadInt32(p, 0));
        for (size_t c = 0; c < children.size(); ++c)
          audit(children[c], Level + 1, c == 0 ? Low : keys[c - 1], c == keys.size() ? High : keys[c]);
      };
  audit(FRoot, 0, nullptr, nullptr);
  if (!defect.empty()) return defect;

  for (size_t i = 0; i < leaves.size(); ++i) {
    const int32_t expected = i + 1 < leaves.size() ? leaves[i + 1] : 0;
    if (nextLinks[i] != expected)
      return u"leaf " + PageText(leaves[i]) + u" links to " + os::IntToStr(nextLinks[i]) + u" instead of " +
             os::IntToStr(expected);
  }
  if (total != FItemCount)
    return u"the header counts " + os::IntToStr(FItemCount) + u" items, the leaves hold " + os::IntToStr(total);

  int32_t pageNo = FFreeHead;
  TZelStoragePageSite& site = *sites[0];
  while (pageNo != 0) {
    if (pageNo < FFirstPageNo || pageNo >= FPageCount || seen[static_cast<size_t>(pageNo)])
      return u"free list reaches " + PageText(pageNo) + u" again or outside the tree";
    seen[static_cast<size_t>(pageNo)] = 1;
    try {
      site.LoadPage(pageNo);
    } catch (const Exception&) {
      return u"free " + PageText(pageNo) + u" cannot be read";
    }
    pageNo = TKxMemory::ReadInt32(site.GetMemory(), 0);
  }
  for (int32_t n = FFirstPageNo; n < FPageCount; ++n)
    if (!seen[static_cast<size_t>(n)]) return PageText(n) + u" is neither in the tree nor free";
  return String();
}
