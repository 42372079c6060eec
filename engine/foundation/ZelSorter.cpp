/*
 * Implements three record containers. A sorter copies caller bytes into elements linked in two
 * chains: the allocation chain, which only frees, and the reading chain, which a recursive merge
 * sort relinks and a cursor walks; nested sorts save and restore the sorter's state as raw bytes
 * on a value stack, so InitSort and ExitSort must pair up. A bit array keeps bit i in byte i/8,
 * either in its own buffer or in caller bytes. A bookmark list stores positive record numbers in
 * slots, marks deletions with 0 and trims trailing zeros from its size.
 */
#include "engine/foundation/ZelSorter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/foundation/KxUtils.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsFormat.h"

namespace {

// Formats Value into Template and throws EListError; being noreturn, a call can end a branch
// without a following return.
[[noreturn]] void RaiseIndexError(const char16_t* Template, int64_t Value) {
  throw EListError(os::Format(Template, Value));
}

}  // namespace

// ---- TZelSorter -------------------------------------------------------------------------

TZelSorter::TZelSorter(TZelStack* Stack) : FStack(Stack) {}

// Only the running sort's elements are freed; lists saved by InitSort are reached again only
// through ExitSort.
TZelSorter::~TZelSorter() { ClearSort(); }

void TZelSorter::InitSort() {
  if (FStack) {
    // The struct goes onto the stack as raw bytes, pointers included, so after the reset below the
    // pushed copy is the only owner of those elements.
    FStack->Push(&SortList, int32_t(sizeof SortList));
    FStack->Push(&SortVar, int32_t(sizeof SortVar));
    FStack->Push(&SortError, int32_t(sizeof SortError));
    // The saved elements now belong to the enclosing sort.
    SortList = SList{};
  } else {
    // Without a stack nothing could hold the old elements, so they are freed before the new sort
    // starts.
    ClearSort();
  }
  SortError = false;
  // The comparison receives SortVar, so by default it sees this sorter's list until InitSortVar
  // points it elsewhere.
  SortVar = &SortList;
}

void TZelSorter::ExitSort() {
  ClearSort();
  if (!FStack) return;
  // The three entries InitSort pushed must be on top, in this order;
  // anything else means the pushes and pops did not pair up, and popping
  // would hand foreign bytes to the pointers below.
  CheckPrecondition(FStack->StackGetTopSize() == int32_t(sizeof SortError),
                    u"ExitSort without a matching InitSort");
  // Pops run in reverse push order: error flag, then SortVar, then the list.
  FStack->Pop(&SortError, int32_t(sizeof SortError));
  CheckPrecondition(FStack->StackGetTopSize() == int32_t(sizeof SortVar), u"ExitSort without a matching InitSort");
  FStack->Pop(&SortVar, int32_t(sizeof SortVar));
  CheckPrecondition(FStack->StackGetTopSize() == int32_t(sizeof SortList),
                    u"ExitSort without a matching InitSort");
  FStack->Pop(&SortList, int32_t(sizeof SortList));
}

void TZelSorter::ToSort(const void* V, int32_t Size) {
  CheckPrecondition(Size >= 0 && (Size == 0 || V != nullptr), u"ToSort: invalid item");
  // A zero Size still allocates one byte, so Inhalt is never null and delete[] in ClearSort works
  // the same for every element.
  auto bytes = std::make_unique<uint8_t[]>(size_t(Size > 0 ? Size : 1));
  if (Size > 0) std::memcpy(bytes.get(), V, size_t(Size));
  auto* e = new TZelSortElement;
  e->Inhalt = bytes.release();
  e->Size = Size;
  // The first element is start and end of both chains at once.
  if (!SortList.Start) {
    SortList.Start = SortList.Last = e;
    SortList.Anfang = SortList.Ende = e;
  } else {
    // Next links allocation order for ClearSort; Rest links reading order, which MergeSort later
    // relinks.
    SortList.Last->Next = e;
    SortList.Last = e;
    SortList.Ende->Rest = e;
    SortList.Ende = e;
  }
  // Only a sort with nothing left to read jumps to the new element; one being read keeps its
  // position and reaches the new item at the end.
  if (!SortList.Aktuell) SortList.Aktuell = e;
}

void TZelSorter::WStrToSort(std::u16string_view S) {
  CheckPrecondition(S.size() <= 0xFFFF, u"WStrToSort: string longer than 65535 characters");
  std::vector<uint8_t> item(2 + 2 * S.size());
  // Little-endian length then characters: "ab" gives 6 bytes 02 00 61 00 62 00.
  item[0] = uint8_t(S.size());
  item[1] = uint8_t(S.size() >> 8);
  for (size_t i = 0; i < S.size(); ++i) {
    item[2 + 2 * i] = uint8_t(S[i]);
    item[3 + 2 * i] = uint8_t(S[i] >> 8);
  }
  ToSort(item.data(), int32_t(item.size()));
}

// Recursion relinks only Rest; Next is left intact, so ClearSort still reaches every element. Each
// level halves the list, so the depth is about log2 of the count.
TZelSortElement* TZelSorter::MergeSort(TZelSortElement* List, bool& MergeFlag, int32_t& Options,
                                       const TZelSortLess& Less) {
  if (!List || !List->Rest) return List;
  // Deal the elements alternately into two lists: first, second, first, ...
  TZelSortElement* heads[2] = {nullptr, nullptr};
  TZelSortElement* tails[2] = {nullptr, nullptr};
  // Dealing e1..e5 gives heads[0] = e1, e3, e5 and heads[1] = e2, e4.
  int side = 0;
  for (TZelSortElement* e = List; e;) {
    TZelSortElement* next = e->Rest;
    // Cutting Rest here makes each dealt list end in null for the recursive calls.
    e->Rest = nullptr;
    if (tails[side]) tails[side]->Rest = e;
    else heads[side] = e;
    tails[side] = e;
    side ^= 1;
    e = next;
  }
  TZelSortElement* a = MergeSort(heads[0], MergeFlag, Options, Less);
  TZelSortElement* b = MergeSort(heads[1], MergeFlag, Options, Less);
  // Merge: the second list's head goes first only when it is less than the
  // first list's head.
  TZelSortElement* head = nullptr;
  TZelSortElement* tail = nullptr;
  while (a && b) {
    TZelSortElement* taken;
    // On equal items Less(b, a) is false, so a is taken; because dealing interleaved the input,
    // equal items can still come out in a different order.
    if (Less(b->Inhalt, b->Size, a->Inhalt, a->Size, MergeFlag, Options, SortVar)) {
      taken = b;
      b = b->Rest;
    } else {
      taken = a;
      a = a->Rest;
    }
    if (tail) tail->Rest = taken;
    else head = taken;
    tail = taken;
  }
  // One list is exhausted; the remainder is already sorted and is attached whole.
  TZelSortElement* rest = a ? a : b;
  if (tail) tail->Rest = rest;
  else head = rest;
  return head;
}

void TZelSorter::SortStart(int32_t Options, const TZelSortLess& Less) {
  // A new flag for each SortStart; Options is passed by reference, so a comparison that changes it
  // affects the later comparisons of this sort.
  bool mergeFlag = false;
  SortList.Anfang = MergeSort(SortList.Anfang, mergeFlag, Options, Less);
  // MergeSort does not report its tail, so Ende is found by walking; later ToSort calls append
  // after it.
  TZelSortElement* last = SortList.Anfang;
  while (last && last->Rest) last = last->Rest;
  SortList.Ende = last;
  SortList.Aktuell = SortList.Anfang;
}

// V must hold e->Size bytes; CurrentSize tells the caller how many before the copy.
int32_t TZelSorter::FromSort(void* V) {
  TZelSortElement* e = SortList.Aktuell;
  if (!e) {
    SortError = true;
    return -1;
  }
  // An empty item copies nothing but is still consumed and answers 0, which differs from the -1 of
  // an exhausted sort.
  if (e->Size > 0) std::memcpy(V, e->Inhalt, size_t(e->Size));
  SortList.Aktuell = e->Rest;
  return e->Size;
}

int32_t TZelSorter::CurrentSize() const { return SortList.Aktuell ? SortList.Aktuell->Size : -1; }

void TZelSorter::WStrFromSort(String& S) {
  TZelSortElement* e = SortList.Aktuell;
  if (!e) {
    SortError = true;
    return;
  }
  SortList.Aktuell = e->Rest;
  String out;
  if (e->Size >= 2) {
    // The declared length is clamped to what the bytes hold: Size 6 declaring 5 characters gives
    // min(5, 2) = 2.
    size_t length = size_t(e->Inhalt[0] | (e->Inhalt[1] << 8));
    length = std::min(length, size_t(e->Size - 2) / 2);
    out.resize(length);
    for (size_t i = 0; i < length; ++i)
      out[i] = char16_t(e->Inhalt[2 + 2 * i] | (e->Inhalt[3 + 2 * i] << 8));
  }
  S = std::move(out);
}

void TZelSorter::ClearSort() {
  // Walks Next from Start, the chain MergeSort never relinks, so every element is freed whatever
  // the reading order.
  TZelSortElement* e = SortList.Start;
  while (e) {
    TZelSortElement* next = e->Next;
    delete[] e->Inhalt;
    delete e;
    e = next;
  }
  SortList = SList{};
  SortError = false;
}

// ---- TZelBitArray --------------------------------------------------------------------------

namespace {

// Rounds up to whole bytes: 0 gives 0, 8 gives 1, 9 gives 2; the 64-bit parameter lets callers
// pass Length + 1 at INT32_MAX without overflow.
int32_t BytesFor(int64_t Bits) { return int32_t((Bits + 7) / 8); }

}  // namespace

TZelBitArray::TZelBitArray(int32_t ALength, bool AAutoGrow) : FAutoGrow(AAutoGrow), FLength(0), FByteCount(0) {
  if (ALength < 0) RaiseIndexError(u"Bit array length out of range (%d)", ALength);
  FByteCount = BytesFor(ALength);
  // At least one byte, so FData is never null for length 0, while FByteCount stays 0.
  FData = new uint8_t[size_t(FByteCount > 0 ? FByteCount : 1)]();
  FLength = ALength;
}

TZelBitArray::TZelBitArray(const TZelBitArray& Other)
    : FAutoGrow(Other.FAutoGrow), FLength(Other.FLength), FByteCount(Other.FByteCount), FWrapper(Other.FWrapper) {
  if (FWrapper) {
    FData = Other.FData;
  } else {
    FData = new uint8_t[size_t(FByteCount > 0 ? FByteCount : 1)]();
    if (FByteCount > 0) std::memcpy(FData, Other.FData, size_t(FByteCount));
  }
}

TZelBitArray::~TZelBitArray() {
  if (!FWrapper) delete[] FData;
}

std::unique_ptr<TZelBitArray> TZelBitArray::CreateWrapper(int32_t ALength, uint8_t* Data) {
  if (ALength < 0 || ALength == INT32_MAX) RaiseIndexError(u"Bit array length out of range (%d)", ALength);
  auto bits = std::unique_ptr<TZelBitArray>(new TZelBitArray(0, false));
  // The one-byte buffer from the constructor is replaced by the caller's bytes, which the
  // destructor will not free.
  delete[] bits->FData;
  bits->FData = Data;
  bits->FWrapper = true;
  // The length is one more than given, so bit ALength is addressable: ALength 15 gives length 16
  // over 2 bytes. INT32_MAX is refused above because the +1 would not fit.
  bits->FLength = ALength + 1;
  bits->FByteCount = BytesFor(int64_t(ALength) + 1);
  return bits;
}

void TZelBitArray::GrowBytes(int32_t NewByteCount) {
  if (NewByteCount <= FByteCount) return;
  if (FWrapper) RaiseIndexError(u"A wrapped bit array cannot grow to %d bytes", NewByteCount);
  // The () zero-fills, so bits in new bytes read as clear; a wrapper raises only when growth is
  // actually needed.
  auto* data = new uint8_t[size_t(NewByteCount)]();
  if (FByteCount > 0) std::memcpy(data, FData, size_t(FByteCount));
  delete[] FData;
  FData = data;
  FByteCount = NewByteCount;
}

void TZelBitArray::SetLength(int32_t Value) {
  if (Value < 0) RaiseIndexError(u"Bit array length out of range (%d)", Value);
  // Shrinking keeps the bytes and their bits; TestBit still reads bits past the new length within
  // FByteCount.
  GrowBytes(BytesFor(Value));
  FLength = Value;
}

void TZelBitArray::AssignBit(int32_t Index, bool Value) {
  if (Index < 0) RaiseIndexError(u"Bit index out of range (%d)", Index);
  if (Index >= FLength) {
    if (!FAutoGrow) RaiseIndexError(u"Bit index out of range (%d)", Index);
    // Length 10 with Index 12 grows to max(20, 13) = 20; Index 50 grows to 51; the result is
    // clamped to INT32_MAX.
    int64_t grown = std::max<int64_t>(2 * int64_t(FLength), int64_t(Index) + 1);
    SetLength(int32_t(std::min<int64_t>(grown, INT32_MAX)));
  }
  // Index 13 is byte 1, mask 0x20.
  uint8_t mask = uint8_t(1u << (Index % 8));
  if (Value) FData[Index / 8] |= mask;
  else FData[Index / 8] &= uint8_t(~mask);
}

bool TZelBitArray::TestBit(int32_t Index) const {
  // Reading past the bytes answers false instead of raising.
  if (Index < 0 || Index / 8 >= FByteCount) return false;
  return (FData[Index / 8] >> (Index % 8)) & 1;
}

void TZelBitArray::Clear() {
  if (FByteCount > 0) std::memset(FData, 0, size_t(FByteCount));
}

void TZelBitArray::Fill() {
  if (FByteCount == 0) return;
  std::memset(FData, 0xFF, size_t(FByteCount));
  int r = FLength % 8;
  // Length 13 has 2 bytes and r = 5, so the last byte becomes 0x1F.
  if (r != 0) FData[FByteCount - 1] = uint8_t(0xFF >> (8 - r));
}

void TZelBitArray::InvertBits() {
  // Every byte is inverted, including bits past the length in the last byte, and nBits then counts
  // them.
  for (int32_t i = 0; i < FByteCount; ++i) FData[i] = uint8_t(~FData[i]);
}

int32_t TZelBitArray::nBits() const {
  int32_t n = 0;
  for (int32_t i = 0; i < FByteCount; ++i) n += std::popcount(FData[i]);
  return n;
}

namespace {

template <class Op>
int32_t CombineBits(TZelBitArray& B1, const TZelBitArray& B2, Op op) {
  // Neither array grows; bytes of B1 beyond n keep their values.
  int32_t n = std::min(B1.MaxBytes(), B2.MaxBytes());
  uint8_t* d = B1.Data();
  const uint8_t* s = B2.Data();
  for (int32_t i = 0; i < n; ++i) d[i] = op(d[i], s[i]);
  return n;
}

}  // namespace

int32_t AndBitArray(TZelBitArray& B1, const TZelBitArray& B2) {
  return CombineBits(B1, B2, [](uint8_t a, uint8_t b) { return uint8_t(a & b); });
}
int32_t OrBitArray(TZelBitArray& B1, const TZelBitArray& B2) {
  return CombineBits(B1, B2, [](uint8_t a, uint8_t b) { return uint8_t(a | b); });
}
int32_t AndNotBitArray(TZelBitArray& B1, const TZelBitArray& B2) {
  return CombineBits(B1, B2, [](uint8_t a, uint8_t b) { return uint8_t(a & ~b); });
}
int32_t OrNotBitArray(TZelBitArray& B1, const TZelBitArray& B2) {
  return CombineBits(B1, B2, [](uint8_t a, uint8_t b) { return uint8_t(a | ~b); });
}
int32_t AssignBitArray(TZelBitArray& Dest, const TZelBitArray& Src) {
  // Only the common bytes are copied; Dest keeps its length and any extra bytes.
  return CombineBits(Dest, Src, [](uint8_t, uint8_t b) { return b; });
}

// ---- TZelBookmarkList ----------------------------------------------------------------------

// Slots at and above the size are never read: they are not cleared. Every
// cursor and accessor makes a list, mostly never used: the slots are taken
// at the first insert, not here (a statement makes a result cursor on each
// run, and the 4 KB went through the allocator's slow path each time).
TZelBookmarkList::TZelBookmarkList(int32_t) : FCapacity(1024) {}

void TZelBookmarkList::SetCapacity(int32_t Value) {
  if (Value <= FCapacity) return;
  // New slots stay uninitialised; only the FSize used slots are copied, and while FData is still
  // null FSize is 0 so the copy is skipped.
  auto data = std::make_unique_for_overwrite<int32_t[]>(size_t(Value));
  if (FSize > 0) std::memcpy(data.get(), FData.get(), size_t(FSize) * sizeof(int32_t));
  FData = std::move(data);
  FCapacity = Value;
}

void TZelBookmarkList::Grow() {
  // Capacity 0 arises after Shrink of an empty list; the guard below keeps the doubling within
  // int32.
  if (FCapacity == 0) {
    SetCapacity(1024);
    return;
  }
  if (FCapacity > INT32_MAX / 2) throw EListError(u"Bookmark list too long");
  SetCapacity(FCapacity * 2);
}

void TZelBookmarkList::Append(int32_t RecNo) { InsertAt(FSize, RecNo); }

void TZelBookmarkList::InsertAt(int32_t Index, int32_t RecNo) {
  // Record numbers must be positive because 0 marks an empty slot.
  if (RecNo <= 0) RaiseIndexError(u"Invalid record number (%d)", RecNo);
  if (Index < 0 || Index > FSize) RaiseIndexError(u"List index out of bounds (%d)", Index);
  // The constructor sets capacity 1024 without slots, so the first insert allocates them here;
  // Grow runs only when the slots are full or the capacity is 0.
  if (FSize == FCapacity) Grow();
  else if (!FData) FData = std::make_unique_for_overwrite<int32_t[]>(size_t(FCapacity));
  int32_t* d = FData.get();
  // memmove because source and target overlap.
  if (Index < FSize) std::memmove(d + Index + 1, d + Index, size_t(FSize - Index) * sizeof(int32_t));
  d[Index] = RecNo;
  ++FSize;
  ++FCount;
}

// Old values stay in the slots but are never read, since every loop stops at FSize.
void TZelBookmarkList::Clear() {
  FCount = 0;
  FSize = 0;
}

int32_t TZelBookmarkList::Find(int32_t RecNo) const {
  if (RecNo <= 0) return -1;
  for (int32_t i = 0; i < FSize; ++i)
    if (FData[size_t(i)] == RecNo) return i;
  return -1;
}

void TZelBookmarkList::TrimSize() {
  while (FSize > 0 && FData[size_t(FSize - 1)] == 0) --FSize;
}

void TZelBookmarkList::DeleteAt(int32_t Index) {
  // An already empty slot is ignored, so FCount is not decremented twice.
  if (Index < 0 || Index >= FSize || FData[size_t(Index)] == 0) return;
  FData[size_t(Index)] = 0;
  --FCount;
  TrimSize();
}

void TZelBookmarkList::Flip(int32_t RecNo) {
  // For RecNo 0 or less Find answers -1 and Append raises EListError.
  int32_t index = Find(RecNo);
  if (index >= 0) DeleteAt(index);
  else Append(RecNo);
}

int32_t TZelBookmarkList::FindFirst() const {
  for (int32_t i = 0; i < FSize; ++i)
    if (FData[size_t(i)] != 0) return i;
  return -1;
}

int32_t TZelBookmarkList::FindLast() const {
  for (int32_t i = FSize - 1; i >= 0; --i)
    if (FData[size_t(i)] != 0) return i;
  return -1;
}

int32_t TZelBookmarkList::FindNext(int32_t Index) const {
  if (Index < 0 || Index >= FSize) return -1;
  for (int32_t i = Index + 1; i < FSize; ++i)
    if (FData[size_t(i)] != 0) return i;
  return -1;
}

int32_t TZelBookmarkList::FindPrev(int32_t Index) const {
  if (Index < 0 || Index >= FSize) return -1;
  for (int32_t i = Index - 1; i >= 0; --i)
    if (FData[size_t(i)] != 0) return i;
  return -1;
}

int32_t TZelBookmarkList::FindSequence(int32_t RecNo) const {
  if (RecNo <= 0) return -1;
  int32_t rank = 0;
  for (int32_t i = 0; i < FSize; ++i) {
    int32_t v = FData[size_t(i)];
    // Slots [4, 0, 9, 2] give rank 2 for RecNo 2: the empty slot is not counted.
    if (v == RecNo) return rank;
    if (v != 0) ++rank;
  }
  return -1;
}

void TZelBookmarkList::CheckSlot(int32_t Index) const {
  if (Index < 0 || Index >= FSize) RaiseIndexError(u"List index out of bounds (%d)", Index);
}

int32_t TZelBookmarkList::GetItem(int32_t Index) const {
  CheckSlot(Index);
  return FData[size_t(Index)];
}

void TZelBookmarkList::SetItem(int32_t Index, int32_t Value) {
  CheckSlot(Index);
  if (Value < 0) RaiseIndexError(u"Invalid record number (%d)", Value);
  int32_t& slot = FData[size_t(Index)];
  if (slot != 0 && Value == 0) --FCount;
  if (slot == 0 && Value != 0) ++FCount;
  slot = Value;
  // Only writing 0 can leave empty slots at the end, so only then is the size trimmed.
  if (Value == 0) TrimSize();
}

void TZelBookmarkList::Compress() {
  // Equal count and size mean no empty slot; otherwise entries move down in place, since k never
  // passes i.
  if (FCount == FSize) return;
  int32_t k = 0;
  for (int32_t i = 0; i < FSize; ++i)
    if (FData[size_t(i)] != 0) FData[size_t(k++)] = FData[size_t(i)];
  FSize = k;
}

void TZelBookmarkList::CopyFrom(const TZelBookmarkList& Other) {
  // Clearing first would lose the entries of a self-copy, so the list is compressed instead.
  if (&Other == this) {
    Compress();
    return;
  }
  Clear();
  for (int32_t i = 0; i < Other.FSize; ++i)
    if (Other.FData[size_t(i)] != 0) Append(Other.FData[size_t(i)]);
}

void TZelBookmarkList::CopyFromBitArray(const TZelBitArray& Bits) {
  Clear();
  const uint8_t* data = Bits.Data();
  for (int32_t b = 0; b < Bits.MaxBytes(); ++b) {
    if (data[b] == 0) continue;
    for (int bit = 0; bit < 8; ++bit)
      if ((data[b] >> bit) & 1) Append(b * 8 + bit + 1);
  }
}

namespace {

// A partition sort with the median of the first, middle and last entry as
// pivot. The Hoare partition moves past equal entries, so equal record
// numbers cannot stall it; the smaller side is sorted by recursion and the
// larger one by the loop, so the depth stays logarithmic.
void SortRange(int32_t* a, int32_t lo, int32_t hi) {
  while (lo < hi) {
    int32_t mid = lo + (hi - lo + 1) / 2;
    int32_t x = a[lo], y = a[mid], z = a[hi];
    // Median of three: x=7, y=2, z=5 gives max(min(7,2), min(max(7,2), 5)) = max(2, 5) = 5.
    int32_t pivot = std::max(std::min(x, y), std::min(std::max(x, y), z));
    int32_t i = lo, j = hi;
    while (i <= j) {
      while (a[i] < pivot) ++i;
      while (a[j] > pivot) --j;
      if (i <= j) {
        std::swap(a[i], a[j]);
        ++i;
        --j;
      }
    }
    // Recursing on the smaller side and looping on the larger keeps the depth logarithmic.
    if (j - lo < hi - i) {
      SortRange(a, lo, j);
      lo = i;
    } else {
      SortRange(a, i, hi);
      hi = j;
    }
  }
}

}  // namespace

void TZelBookmarkList::Sort() {
  Compress();
  // After Compress the size equals FCount, so 0..FCount-1 covers every slot.
  if (FCount > 1) SortRange(FData.get(), 0, FCount - 1);
}

void TZelBookmarkList::WriteTo(void* Buffer) const {
  auto* out = static_cast<uint8_t*>(Buffer);
  for (int32_t i = 0; i < FSize; ++i) {
    int32_t v = FData[size_t(i)];
    if (v == 0) continue;
    // memcpy writes each value in native byte order and lets Buffer be unaligned.
    std::memcpy(out, &v, sizeof v);
    out += sizeof v;
  }
}

void TZelBookmarkList::Shrink() {
  if (FCapacity == FSize) return;
  // An empty list releases its array and gets capacity 0; the next insert then goes through Grow
  // to 1024.
  auto data = FSize > 0 ? std::make_unique<int32_t[]>(size_t(FSize)) : nullptr;
  if (FSize > 0) std::memcpy(data.get(), FData.get(), size_t(FSize) * sizeof(int32_t));
  FData = std::move(data);
  FCapacity = FSize;
}
