// The engine's generic containers of fixed-size items: a growable array, a
// stack built on it, and a doubly linked list with a current position and a
// stable merge sort.
//
// Items are raw bytes of ItemSize each, copied in and out; the containers
// never run constructors or destructors, so they hold trivially copyable
// records only. Like the rest of the engine's containers they check no
// indexes: callers stay within 0..Count-1 and pop or delete only when there
// is an item (debug builds assert it).
#pragma once

#include <cstdint>
#include <functional>

// A routine (item address, key address) answering below, equal to or above 0.
using TDynArrayCompareProc = std::function<int32_t(const void* Item, const void* Key)>;

enum TDynArraySortOrder { dasoNone, dasoAscending, dasoDescending };

class TDynArray {
 public:
  // Room for ACapacity items; count 0, no sort order, no duplicates.
  TDynArray(int32_t ACapacity, int32_t ItemSize);
  TDynArray(const TDynArray&) = delete;
  TDynArray& operator=(const TDynArray&) = delete;
  virtual ~TDynArray();

  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value) { FAutoSize = Value; }
  int32_t Capacity() const { return FCapacity; }
  // Reallocates to Value items; items beyond a smaller capacity are lost.
  void SetCapacity(int32_t Value);
  const TDynArrayCompareProc& CompareProc() const { return FCompareProc; }
  void SetCompareProc(TDynArrayCompareProc Value) { FCompareProc = std::move(Value); }
  int32_t Count() const { return FCount; }
  bool Duplicates() const { return FDuplicates; }
  void SetDuplicates(bool Value) { FDuplicates = Value; }
  int32_t ItemSize() const { return FItemSize; }
  void* List() const { return FList; }
  TDynArraySortOrder SortOrder() const { return FSortOrder; }
  void SetSortOrder(TDynArraySortOrder Value) { FSortOrder = Value; }

  // Makes room for one more item at the end and answers its index; its bytes
  // are not initialised.
  int32_t Append();
  // Moves Index..Count-1 up by one and copies Item in at Index.
  void InsertAt(int32_t Index, const void* Item);
  // With a sort order an equal item already present raises EListError
  // "Duplicates not allowed." unless duplicates are allowed; the item is
  // appended at the end in every other case.
  virtual void Insert(const void* Item);
  virtual void Delete(int32_t Index);
  void GetItem(int32_t Index, void* Item) const;
  void PutItem(int32_t Index, const void* Item);
  void* GetItemAddr(int32_t Index) const;
  // The first index whose item compares equal to Item, else -1. Without a
  // compare routine items are compared byte by byte.
  virtual int32_t IndexOf(const void* Item) const;
  // Without a sort order: IndexOf, and Index = Count when not found. With
  // one: binary search; not found leaves Index at the last middle examined
  // (0 for an empty array).
  bool FindItem(const void* Item, int32_t& Index) const;
  // Count 0, memory kept.
  void Clear() { FCount = 0; }

 protected:
  int32_t Compare(const void* item, const void* key) const;
  void Grow();

 private:
  bool FAutoSize = true;
  int32_t FCapacity = 0;
  TDynArrayCompareProc FCompareProc;
  int32_t FCount = 0;
  bool FDuplicates = false;
  int32_t FItemSize;
  char* FList = nullptr;
  TDynArraySortOrder FSortOrder = dasoNone;
};

// A stack of fixed-size items: Push makes room on top, the caller fills it
// through Top.
class TKxStack : public TDynArray {
 public:
  TKxStack(int32_t ACapacity, int32_t ItemSize) : TDynArray(ACapacity, ItemSize) {}
  void Push() { Append(); }
  void Pop();
  // The topmost item; an empty stack has none (nullptr).
  void* Top() const;
};

// Answers true when ItemA must come after ItemB.
using TDoubleLinkedListCompare = bool (*)(void* Context, const void* ItemA, const void* ItemB);

// A doubly linked list of fixed-size items with a current node. Positions run
// from 0 to Count - 1; Count stands for the place after the last node, where
// there is no current node.
class TDoubleLinkedList {
 public:
  explicit TDoubleLinkedList(int32_t ItemSize);
  TDoubleLinkedList(const TDoubleLinkedList&) = delete;
  TDoubleLinkedList& operator=(const TDoubleLinkedList&) = delete;
  virtual ~TDoubleLinkedList();

  int32_t ItemSize() const { return FItemSize; }
  int32_t Count() const { return FCount; }
  int32_t Position() const { return FPosition; }
  // 0 goes to First, Count - 1 to Last, anything else steps there. A value
  // outside 0..Count is clipped to it.
  void SetPosition(int32_t Value);
  // The current item, nullptr when there is no current node.
  void* Data() const;
  bool Empty() const { return FFirst == nullptr; }

  // A copy of Item before the current node (whose position grows by one), or
  // at the end when there is none (the position is then Count).
  void Insert(const void* Item);
  // Removes the current node, which must exist; the next one becomes current
  // at the same position.
  void Delete();
  void First();
  void Last();
  // After the end: to First. Otherwise one node on; past the last node there
  // is no current node and the position is Count.
  void Next();
  // After the end: to Last. Otherwise one node back; from position 0 to
  // after the end.
  void Previous();
  void Clear();
  // Stable merge sort; afterwards the list is at First.
  void Sort(TDoubleLinkedListCompare CompareFunc, void* Context);

 private:
  struct Node;
  static void* ItemOf(Node* n);

  int32_t FItemSize;
  Node* FFirst = nullptr;
  Node* FLast = nullptr;
  Node* FCurrent = nullptr;
  int32_t FCount = 0;
  int32_t FPosition = 0;
};
