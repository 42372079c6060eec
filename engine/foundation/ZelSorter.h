// Three small containers for sets and sequences of records, used by the
// query, cursor and full-text layers:
//
// - `TZelSorter` collects variable-size items, sorts them with the caller's
//   comparison and hands them back in order. Sorts nest: `InitSort` saves
//   the enclosing sort on the value stack (ZelStack.h) and `ExitSort`
//   restores it, so a comparison may itself run a sort. The services object
//   of each session owns one sorter over its stack.
// - `TZelBitArray` is a growable set of record numbers or positions: bit i
//   is bit (i mod 8) of byte (i div 8).
// - `TZelBookmarkList` is a list of positive record numbers with deleted
//   slots (entry 0), cheap to append to, to test and to sort.
//
// None of them is thread-safe; each belongs to one session, cursor or query.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/foundation/ZelStack.h"
#include "platform/os/OsString.h"

// One item of a sort: a copy of the caller's bytes, linked in two orders.
struct TZelSortElement {
  uint8_t* Inhalt = nullptr;      // the item's bytes (owned by the sorter)
  int32_t Size = 0;               // their count
  TZelSortElement* Rest = nullptr;  // next element in reading order
  TZelSortElement* Next = nullptr;  // next element in allocation order
};

// The four references of a running sort.
struct SList {
  TZelSortElement* Start = nullptr;   // first element in allocation order
  TZelSortElement* Anfang = nullptr;  // first element in reading order
  TZelSortElement* Aktuell = nullptr;  // next element to read
  TZelSortElement* Ende = nullptr;    // last element in reading order
  TZelSortElement* Last = nullptr;    // last element in allocation order (appends stay O(1))
};

// The comparison of a sort: true when item A goes before item B. MergeFlag
// is one Boolean of the running SortStart, false at its start, which the
// comparison may use as it likes (for instance to note equal items);
// Options are the ones given to SortStart; SortVar is the sorter's.
using TZelSortLess = std::function<bool(const void* A, int32_t SizeA, const void* B, int32_t SizeB,
                                        bool& MergeFlag, int32_t& Options, void* SortVar)>;

class TZelSorter {
 public:
  // Stack may be none: nested sorts then cannot be saved.
  explicit TZelSorter(TZelStack* Stack);
  TZelSorter(const TZelSorter&) = delete;
  TZelSorter& operator=(const TZelSorter&) = delete;
  // Frees the elements of the running sort.
  ~TZelSorter();

  // Saves the running sort on the stack (without a stack the running sort's
  // elements are freed: nothing else would own them) and starts an empty
  // one; SortVar points at the new sort list.
  void InitSort();
  // Frees the running sort and restores the one InitSort saved.
  void ExitSort();
  void InitSortVar(void* V) { SortVar = V; }

  // Appends a copy of Size bytes at V; it goes last in both orders. A
  // negative Size raises EKxPreconditionFailed.
  void ToSort(const void* V, int32_t Size);
  // An item of 2 * length + 2 bytes: the unsigned 16-bit length, then the
  // UTF-16 characters. A string longer than 65535 raises EKxPreconditionFailed.
  void WStrToSort(std::u16string_view S);

  // Sorts the reading order (a merge sort that deals the elements
  // alternately into two lists; not stable) and goes to the first element.
  void SortStart(int32_t Options, const TZelSortLess& Less);

  // Copies the current element's bytes to V (which must hold them), moves
  // on and answers their count; -1 and SortError when none is left.
  int32_t FromSort(void* V);
  // The byte count of the current element; -1 when none is left.
  int32_t CurrentSize() const;
  // The current element read as WStrToSort wrote it; moves on. With none
  // left, SortError is set and S stays as it was; an element too short for
  // its own length gives what it holds.
  void WStrFromSort(String& S);

  bool SortEmpty() const { return SortList.Aktuell == nullptr; }
  void ToStart() { SortList.Aktuell = SortList.Anfang; }
  // Frees every element; SortError false; nothing left to read.
  void ClearSort();

  TZelStack* Stack() const { return FStack; }

  SList SortList;
  void* SortVar = nullptr;
  bool SortError = false;
  int32_t SortReserve = 20000;

 private:
  TZelSortElement* MergeSort(TZelSortElement* List, bool& MergeFlag, int32_t& Options,
                             const TZelSortLess& Less);

  TZelStack* FStack;
};

class TZelBitArray {
 public:
  // (Length + 7) div 8 zero bytes. A negative length raises EListError.
  TZelBitArray(int32_t ALength, bool AAutoGrow);
  // A copy: same length, auto-grow flag and byte count; a copy of a wrapper
  // wraps the same bytes, any other copy has its own.
  TZelBitArray(const TZelBitArray& Other);
  TZelBitArray& operator=(const TZelBitArray&) = delete;
  ~TZelBitArray();

  std::unique_ptr<TZelBitArray> Clone() const { return std::make_unique<TZelBitArray>(*this); }
  // Wraps (Length + 8) div 8 foreign bytes that stay their owner's; the
  // length is Length + 1 and it never grows.
  static std::unique_ptr<TZelBitArray> CreateWrapper(int32_t ALength, uint8_t* Data);

  int32_t Length() const { return FLength; }
  // The bytes grow (zero) when needed and never shrink. A wrapper cannot
  // grow its foreign bytes: a length they do not hold raises EListError.
  void SetLength(int32_t Value);
  int32_t MaxBytes() const { return FByteCount; }
  bool AutoGrow() const { return FAutoGrow; }
  bool IsWrapper() const { return FWrapper; }
  uint8_t* Data() const { return FData; }

  // With auto-grow an Index at or beyond the length first grows it to twice
  // its value or to Index + 1, whichever is more. Without, an Index outside
  // 0..Length-1 raises EListError.
  void SetBit(int32_t Index) { AssignBit(Index, true); }
  void ResetBit(int32_t Index) { AssignBit(Index, false); }
  void AssignBit(int32_t Index, bool Value);
  // False for an Index outside the bytes.
  bool TestBit(int32_t Index) const;
  bool GetBit(int32_t Index) const { return TestBit(Index); }
  bool operator[](int32_t Index) const { return TestBit(Index); }

  void Clear();
  // Every bit up to the length set; bits of the last byte beyond the length
  // stay clear.
  void Fill();
  void InvertBits();
  // The 1 bits over all bytes.
  int32_t nBits() const;

 private:
  void GrowBytes(int32_t NewByteCount);

  bool FAutoGrow;
  int32_t FLength;
  uint8_t* FData = nullptr;
  int32_t FByteCount;
  bool FWrapper = false;
};

// Operations on two arrays, over the smaller byte count of the two, which
// they answer; B1 (or Dest) changes.
int32_t AndBitArray(TZelBitArray& B1, const TZelBitArray& B2);
int32_t OrBitArray(TZelBitArray& B1, const TZelBitArray& B2);
int32_t AndNotBitArray(TZelBitArray& B1, const TZelBitArray& B2);
int32_t OrNotBitArray(TZelBitArray& B1, const TZelBitArray& B2);
int32_t AssignBitArray(TZelBitArray& Dest, const TZelBitArray& Src);

class TZelBookmarkList {
 public:
  // The first capacity is always 1024 slots, whatever is asked.
  explicit TZelBookmarkList(int32_t ACapacity = 1024);
  TZelBookmarkList(const TZelBookmarkList&) = delete;
  TZelBookmarkList& operator=(const TZelBookmarkList&) = delete;

  int32_t Count() const { return FCount; }
  int32_t Size() const { return FSize; }
  int32_t Capacity() const { return FCapacity; }
  // Taken when above the current capacity; ignored otherwise.
  void SetCapacity(int32_t Value);

  // Record numbers must be above 0 (EListError otherwise). When every slot is
  // used the capacity doubles. InsertAt takes an Index in 0..Size and moves
  // the later slots up.
  void Append(int32_t RecNo);
  void InsertAt(int32_t Index, int32_t RecNo);
  // Count and size 0; the capacity stays.
  void Clear();

  // Slot of RecNo by linear search; -1 for RecNo 0 or less or when absent.
  int32_t Find(int32_t RecNo) const;
  void Delete(int32_t RecNo) { DeleteAt(Find(RecNo)); }
  // Nothing for an index outside the used slots or an empty slot; else the
  // slot becomes 0 and empty slots at the end are trimmed from the size.
  void DeleteAt(int32_t Index);
  // Deletes a present record number, appends an absent one.
  void Flip(int32_t RecNo);

  // Slots of live entries; -1 when there is none or Index is outside the
  // used slots.
  int32_t FindFirst() const;
  int32_t FindLast() const;
  int32_t FindNext(int32_t Index) const;
  int32_t FindPrev(int32_t Index) const;
  // The 0-based rank of RecNo among the live entries in slot order; -1
  // when absent.
  int32_t FindSequence(int32_t RecNo) const;

  // Slot access within 0..Size-1 (EListError outside). SetItem keeps Count
  // in step: writing 0 deletes the slot's entry, writing a record number
  // into an empty slot counts it; a negative value raises EListError.
  int32_t GetItem(int32_t Index) const;
  void SetItem(int32_t Index, int32_t Value);
  int32_t operator[](int32_t Index) const { return GetItem(Index); }

  // Squeezes empty slots out, keeping the order; the size becomes the count.
  void Compress();
  // Clears, then appends Other's live entries in slot order.
  void CopyFrom(const TZelBookmarkList& Other);
  // Clears, then appends i + 1 for each set bit i, ascending, over all of
  // the array's bytes.
  void CopyFromBitArray(const TZelBitArray& Bits);
  // Compress, then the entries ascending. Equal entries (which the engine
  // never makes) are sorted too.
  void Sort();
  // The live entries in slot order as signed 32-bit values: Buffer holds
  // Count * 4 bytes.
  void WriteTo(void* Buffer) const;
  // Capacity := size.
  void Shrink();

 private:
  void Grow();
  void CheckSlot(int32_t Index) const;
  void TrimSize();

  int32_t FCount = 0;
  int32_t FSize = 0;
  int32_t FCapacity = 0;
  std::unique_ptr<int32_t[]> FData;
};
