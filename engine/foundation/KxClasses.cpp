/*
 * Keeps fixed-size items as raw bytes in three containers. TDynArray stores them contiguously in
 * one realloc'd buffer that doubles when full; FindItem uses a linear scan or a binary search
 * depending on the sort order, and Insert only uses it to refuse a duplicate before appending.
 * TKxStack pushes and pops at the array's end. TDoubleLinkedList gives each item its own block
 * holding the links and the item bytes. It tracks a current node together with a position counter
 * that every navigation call keeps in step, and Sort relinks nodes without copying any item.
 */
#include "engine/foundation/KxClasses.h"

#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/foundation/KxUtils.h"

// ---------------------------------------------------------------------------
// TDynArray

TDynArray::TDynArray(int32_t ACapacity, int32_t ItemSize) : FItemSize(ItemSize > 0 ? ItemSize : 1) {
  // FCapacity is still 0 here, so a capacity of 0 returns at once and leaves FList null until the
  // first Grow.
  SetCapacity(ACapacity);
}

TDynArray::~TDynArray() { std::free(FList); }

void TDynArray::SetCapacity(int32_t Value) {
  // A negative capacity is clipped to 0, which frees the buffer.
  if (Value < 0) Value = 0;
  if (Value == FCapacity) return;
  if (Value == 0) {
    std::free(FList);
    FList = nullptr;
  } else {
    // realloc keeps the first items up to the smaller of the two sizes; example: 4 items of 12
    // bytes need 48 bytes. On failure the old block is still valid and FList is left unchanged
    // before the throw.
    void* grown = std::realloc(FList, size_t(Value) * size_t(FItemSize));
    if (!grown) throw std::bad_alloc();
    FList = static_cast<char*>(grown);
  }
  FCapacity = Value;
  // Shrinking below the count drops the items past the new end.
  if (FCount > FCapacity) FCount = FCapacity;
}

// Doubles the capacity; an array made with capacity 0 grows to 1 first
// instead of staying full for ever.
void TDynArray::Grow() {
  // INT32_MAX / 2 is the largest capacity that still doubles within int32_t.
  if (FCapacity > INT32_MAX / 2) throw std::bad_alloc();
  SetCapacity(FCapacity > 0 ? FCapacity * 2 : 1);
}

int32_t TDynArray::Append() {
  // The index is taken before the count grows, so Append answers the new last index.
  if (FCount == FCapacity) Grow();
  return FCount++;
}

void TDynArray::InsertAt(int32_t Index, const void* Item) {
  assert(Index >= 0 && Index <= FCount);
  if (FCount == FCapacity) Grow();
  char* at = FList + size_t(Index) * size_t(FItemSize);
  // The regions overlap, hence memmove. Example: count 3 and Index 1 move the two items at 1 and 2
  // up to 2 and 3.
  std::memmove(at + FItemSize, at, size_t(FCount - Index) * size_t(FItemSize));
  std::memcpy(at, Item, size_t(FItemSize));
  ++FCount;
}

void TDynArray::Insert(const void* Item) {
  // Without a sort order no duplicate check is made; the index FindItem finds is not used.
  if (FSortOrder != dasoNone) {
    int32_t index;
    if (FindItem(Item, index) && !FDuplicates) throw EListError(u"Duplicates not allowed.");
  }
  PutItem(Append(), Item);
}

void TDynArray::Delete(int32_t Index) {
  assert(Index >= 0 && Index < FCount);
  char* at = FList + size_t(Index) * size_t(FItemSize);
  // Moves the Count - Index - 1 items after Index down one place over it.
  std::memmove(at, at + FItemSize, size_t(FCount - Index - 1) * size_t(FItemSize));
  --FCount;
}

void TDynArray::GetItem(int32_t Index, void* Item) const {
  std::memcpy(Item, GetItemAddr(Index), size_t(FItemSize));
}

void TDynArray::PutItem(int32_t Index, const void* Item) {
  std::memcpy(GetItemAddr(Index), Item, size_t(FItemSize));
}

void* TDynArray::GetItemAddr(int32_t Index) const {
  assert(Index >= 0 && Index < FCount);
  return FList + size_t(Index) * size_t(FItemSize);
}

int32_t TDynArray::Compare(const void* item, const void* key) const {
  // memcmp compares bytes in memory order, so for multi-byte numbers the result follows their byte
  // layout rather than their value.
  if (FCompareProc) return FCompareProc(item, key);
  return std::memcmp(item, key, size_t(FItemSize));
}

int32_t TDynArray::IndexOf(const void* Item) const {
  for (int32_t i = 0; i < FCount; ++i)
    if (Compare(GetItemAddr(i), Item) == 0) return i;
  return -1;
}

bool TDynArray::FindItem(const void* Item, int32_t& Index) const {
  if (FSortOrder == dasoNone) {
    Index = IndexOf(Item);
    if (Index >= 0) return true;
    Index = FCount;
    return false;
  }
  // Binary search over 0..Count-1; it needs the items to be ordered as Compare sees them.
  int32_t lo = 0, hi = FCount - 1, mid = 0;
  while (lo <= hi) {
    mid = lo + (hi - lo) / 2;
    int32_t c = Compare(GetItemAddr(mid), Item);
    if (c == 0) {
      Index = mid;
      return true;
    }
    // c < 0 means the item at mid compares below the key, so the search goes on to the right.
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  // Example: for items 10, 20, 30, searching for 25 ends with Index 2, and searching for 35 also
  // ends with Index 2.
  Index = mid;
  return false;
}

// ---------------------------------------------------------------------------
// TKxStack

void TKxStack::Pop() {
  assert(Count() > 0);
  // The top is the last item of the array.
  Delete(Count() - 1);
}

void* TKxStack::Top() const { return Count() > 0 ? GetItemAddr(Count() - 1) : nullptr; }

// ---------------------------------------------------------------------------
// TDoubleLinkedList

// A node is one block: the links, then the item's bytes.
struct TDoubleLinkedList::Node {
  Node* Prev;
  Node* Next;
  // Aligned to max_align_t so the item bytes suit any type; Insert allocates offsetof(Node, Item)
  // + ItemSize, so the item may run past the declared single byte.
  alignas(std::max_align_t) unsigned char Item[1];
};

void* TDoubleLinkedList::ItemOf(Node* n) { return n ? n->Item : nullptr; }

TDoubleLinkedList::TDoubleLinkedList(int32_t ItemSize) : FItemSize(ItemSize > 0 ? ItemSize : 1) {}

TDoubleLinkedList::~TDoubleLinkedList() { Clear(); }

void* TDoubleLinkedList::Data() const { return ItemOf(FCurrent); }

void TDoubleLinkedList::Insert(const void* Item) {
  // One block per node, freed with std::free in Delete.
  void* block = std::malloc(offsetof(Node, Item) + size_t(FItemSize));
  if (!block) throw std::bad_alloc();
  Node* n = static_cast<Node*>(block);
  std::memcpy(n->Item, Item, size_t(FItemSize));
  // The new node takes the current node's place and the current node moves one on, so the current
  // item's position grows by one.
  if (FCurrent) {
    n->Next = FCurrent;
    n->Prev = FCurrent->Prev;
    if (n->Prev)
      n->Prev->Next = n;
    else
      FFirst = n;
    FCurrent->Prev = n;
    ++FCount;
    ++FPosition;
  } else {
    n->Next = nullptr;
    n->Prev = FLast;
    if (FLast)
      FLast->Next = n;
    else
      FFirst = n;
    FLast = n;
    ++FCount;
    FPosition = FCount;
  }
}

void TDoubleLinkedList::Delete() {
  assert(FCurrent);
  Node* n = FCurrent;
  if (n->Prev)
    n->Prev->Next = n->Next;
  else
    FFirst = n->Next;
  if (n->Next)
    n->Next->Prev = n->Prev;
  else
    FLast = n->Prev;
  // The next node slides into the deleted node's position, so FPosition stays. After the last node
  // is deleted FCurrent becomes null, and since the count has dropped, the position then equals
  // Count.
  FCurrent = n->Next;
  --FCount;
  std::free(n);
}

void TDoubleLinkedList::First() {
  FPosition = 0;
  FCurrent = FFirst;
}

void TDoubleLinkedList::Last() {
  FCurrent = FLast;
  // On an empty list the position is 0 and there is no current node.
  FPosition = FCount > 0 ? FCount - 1 : 0;
}

void TDoubleLinkedList::Next() {
  if (!FCurrent) {
    First();
    return;
  }
  FCurrent = FCurrent->Next;
  ++FPosition;
}

void TDoubleLinkedList::Previous() {
  if (!FCurrent) {
    Last();
    return;
  }
  FCurrent = FCurrent->Prev;
  if (FCurrent)
    --FPosition;
  else
    FPosition = FCount;
}

void TDoubleLinkedList::SetPosition(int32_t Value) {
  // Stepping towards a place that does not exist would never end.
  if (Value < 0) Value = 0;
  if (Value > FCount) Value = FCount;
  if (Value == 0) {
    First();
    return;
  }
  // Every other value, Count included, is reached by stepping. Example: Count 5, position 1, Value
  // 3 takes two Next calls.
  if (Value == FCount - 1) {
    Last();
    return;
  }
  while (FPosition != Value) {
    if (FPosition < Value)
      Next();
    else
      Previous();
  }
}

void TDoubleLinkedList::Clear() {
  // Each Delete moves the current node on to the next one, so deleting from First frees every
  // node.
  First();
  while (FCurrent) Delete();
  FPosition = 0;
}

void TDoubleLinkedList::Sort(TDoubleLinkedListCompare CompareFunc, void* Context) {
  if (!FFirst) return;
  // Top-down merge sort on node counts. The split recurses only log2(n)
  // levels deep; merging walks iteratively, so long lists cannot exhaust the
  // stack.
  struct Sorter {
    TDoubleLinkedListCompare compare;
    void* context;

    Node* Merge(Node* a, Node* b) const {
      // A dummy head on the stack collects the merged run; the Prev it gives the first real node
      // is reset to null further down.
      Node head{};
      Node* tail = &head;
      while (a && b) {
        // Ties keep the first run first: the sort is stable.
        if (compare(context, a->Item, b->Item)) {
          // true means a must come after b, so b is taken.
          tail->Next = b;
          b->Prev = tail;
          b = b->Next;
        } else {
          tail->Next = a;
          a->Prev = tail;
          a = a->Next;
        }
        tail = tail->Next;
      }
      Node* rest = a ? a : b;
      tail->Next = rest;
      if (rest) rest->Prev = tail;
      Node* first = head.Next;
      first->Prev = nullptr;
      return first;
    }

    Node* Run(Node* first, int32_t n) const {
      if (n < 2) return first;
      int32_t half = n / 2;
      Node* lastOfFirst = first;
      // Walks half - 1 links. Example: n 5 gives half 2, so the runs are nodes 1..2 and 3..5.
      for (int32_t i = 1; i < half; ++i) lastOfFirst = lastOfFirst->Next;
      Node* second = lastOfFirst->Next;
      lastOfFirst->Next = nullptr;
      second->Prev = nullptr;
      return Merge(Run(first, half), Run(second, n - half));
    }
  };
  // Sorts exactly FCount nodes starting at FFirst.
  FFirst = Sorter{CompareFunc, Context}.Run(FFirst, FCount);
  Node* last = FFirst;
  // Merging does not track the tail, so the last node is found again by walking FCount - 1 links.
  for (int32_t i = 1; i < FCount; ++i) last = last->Next;
  FLast = last;
  // Resets both the position and the current node, whose old position means nothing after
  // relinking.
  First();
}
